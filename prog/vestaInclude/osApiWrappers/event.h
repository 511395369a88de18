#pragma once

#include <pthread.h>

// Auto-reset event: one successful wait consumes one signal; signals do not accumulate.
struct _os_event_t
{
  pthread_mutex_t mutex;
  pthread_cond_t cond; // bound to the monotonic clock
  volatile int signalled;
};
typedef _os_event_t os_event_t;

enum
{
  OS_WAIT_OK = 0,
  OS_WAIT_TIMEOUTED = 110, // ETIMEDOUT
};

// Mind the inverted time-out convention of os_event_wait: 0 waits without limit, 0xFFFFFFFF does not wait.
#define OS_WAIT_INFINITE 0u
#define OS_WAIT_IGNORE   0xFFFFFFFFu

void os_event_create(os_event_t *e, const char *name = nullptr); // a failure is fatal
int os_event_destroy(os_event_t *e);                             // 0; -1 null or cond failed; -2 mutex failed
int os_event_set(os_event_t *e);                                 // 0 or POSIX code; -1 null
int os_event_wait(os_event_t *e, unsigned timeout_ms);           // OS_WAIT_OK, OS_WAIT_TIMEOUTED, POSIX code; -1 null
