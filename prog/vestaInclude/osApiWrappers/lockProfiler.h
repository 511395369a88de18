#pragma once

#include <stdint.h>

// Lock-wait kinds reported to vesta_profiler_reg_lock_time.
enum
{
  VES_LOCK_KIND_CRITSEC = 0,
  VES_LOCK_KIND_SPINLOCK = 1,
  VES_LOCK_KIND_RWLOCK = 3,
  VES_LOCK_KIND_MAIN_THREAD_ACTION = 5,
  VES_LOCK_KIND_SLEEP = 6,
};

// Optional profiler hook: (wait label, kind, microseconds waited). Null unless a profiler installs it;
// read without a lock before and after the wait.
extern void (*vesta_profiler_reg_lock_time)(const char *label, int kind, uint32_t usec);
