// Recursive critical sections over POSIX mutexes, with an optional lock-wait profiler hook.
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/lockProfiler.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaTime.h>
#include "lockDeadline.h"
#include <errno.h>
#include <string.h>

// Null means no profiling. The waiting functions test it before taking a start time and read it
// again afterwards, so it may be set or cleared while a thread is blocked.
void (*vesta_profiler_reg_lock_time)(const char *label, int kind, uint32_t usec) = nullptr;

static inline VesCritSecStorage *storage(void *cc) { return (VesCritSecStorage *)cc; }

// The caller must still hold the mutex. A count of 0 or less here means there were more leaves
// than enters, which the assertion reports.
static inline void lock_count_decrement(VesCritSecStorage *p)
{
  int cnt = __atomic_load_n(&p->lockCount, __ATOMIC_RELAXED);
  if (cnt <= 0 && vesta_assert_failed(false, __FILE__, __LINE__, "decrement", "lockcount::ref(p)>0",
                    "unlock not-locked CC? lockCount=%d", cnt))
    VES_DEBUG_BREAK();
  __atomic_sub_fetch(&p->lockCount, 1, __ATOMIC_RELEASE);
}

static inline void lock_count_increment(VesCritSecStorage *p) { __atomic_add_fetch(&p->lockCount, 1, __ATOMIC_ACQUIRE); }

void create_critical_section(void *cc, const char * /*name*/)
{
  VES_ASSERT_RETURN(cc && "critical section is NULL!");
  VesCritSecStorage *p = storage(cc);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The recursive type lets the owning thread lock again without deadlocking, but every lock then
  // needs its own unlock. lockCount mirrors that depth.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int r = pthread_mutex_init(&p->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  p->lockCount = 0;
  if (r != 0)
    VES_FATAL("pthread_mutex_create failed: 0x%08X", r);
}

void destroy_critical_section(void *cc)
{
  if (!cc)
    return;
  VesCritSecStorage *p = storage(cc);
  int r = pthread_mutex_destroy(&p->mutex);
  if (r != 0)
    VES_FATAL("pthread_mutex_destroy failed: 0x%08X\n", r);
  memset((void *)&p->mutex, 0, sizeof(p->mutex));
  p->lockCount = 0;
}

void enter_critical_section(void *cc, const char *wait_label)
{
  VES_ASSERT_RETURN(cc && "critical section is NULL!");
  VesCritSecStorage *p = storage(cc);
  bool profiled = vesta_profiler_reg_lock_time != nullptr;
  int64_t t0 = profiled ? ref_time_ticks() : 0;
  pthread_mutex_lock(&p->mutex);
  lock_count_increment(p);
  // The pointer is copied once, so clearing it between the test and the call cannot lead to a null
  // call. The hook runs with the mutex held.
  if (profiled)
    if (auto hook = vesta_profiler_reg_lock_time)
      hook(wait_label, VES_LOCK_KIND_CRITSEC, (uint32_t)get_time_usec(t0));
}

void leave_critical_section(void *cc)
{
  VES_ASSERT_RETURN(cc && "critical section is NULL!");
  VesCritSecStorage *p = storage(cc);
  // The count goes down before the unlock, because another thread may own the mutex and change the
  // count right after it.
  lock_count_decrement(p);
  pthread_mutex_unlock(&p->mutex);
}

bool try_enter_critical_section(void *cc)
{
  VES_ASSERT_RETURN(cc && "critical section is NULL!", false);
  VesCritSecStorage *p = storage(cc);
  if (pthread_mutex_trylock(&p->mutex) != 0)
    return false;
  lock_count_increment(p);
  return true;
}

bool try_timed_enter_critical_section(void *cc, int timeout_ms, const char *wait_label)
{
  VES_ASSERT_RETURN(cc && "critical section is NULL!", false);
  VesCritSecStorage *p = storage(cc);
  bool profiled = vesta_profiler_reg_lock_time != nullptr;
  int64_t t0 = profiled ? ref_time_ticks() : 0;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // pthread_mutex_timedlock expects an absolute CLOCK_REALTIME time. For 1500 ms from 10.7 s the
  // sum is 11 s plus 1200000000 ns, carried to 12.2 s. Zero or negative timeouts give a deadline
  // of now, so a busy mutex fails at once.
  timespec deadline = ves_deadline_after_ms(now, timeout_ms > 0 ? (unsigned)timeout_ms : 0u);
  bool locked = pthread_mutex_timedlock(&p->mutex, &deadline) == 0;
  if (locked)
    lock_count_increment(p);
  if (profiled)
    if (auto hook = vesta_profiler_reg_lock_time)
      hook(wait_label, VES_LOCK_KIND_CRITSEC, (uint32_t)get_time_usec(t0));
  return locked;
}

// Returns the depth given up, so that multi_enter_critical_section can restore it: three enters
// return 3. The caller must own the section, since the count does not say which thread holds it.
int full_leave_critical_section(void *cc)
{
  VES_ASSERT_RETURN(cc && "critical section is NULL!", 0);
  VesCritSecStorage *p = storage(cc);
  // Read once before the loop, because after the last unlock the count may already belong to
  // another thread.
  int n = __atomic_load_n(&p->lockCount, __ATOMIC_RELAXED);
  for (int i = 0; i < n; i++)
  {
    lock_count_decrement(p);
    pthread_mutex_unlock(&p->mutex);
  }
  return n > 0 ? n : 0;
}

void multi_enter_critical_section(void *cc, int enter_cnt)
{
  VES_ASSERT_RETURN(cc && "critical section is NULL!");
  VES_ASSERT_RETURN(enter_cnt > 0);
  VesCritSecStorage *p = storage(cc);
  for (int i = 0; i < enter_cnt; i++)
  {
    // Only the first pass can block; later ones re-enter a mutex this thread already owns.
    pthread_mutex_lock(&p->mutex);
    lock_count_increment(p);
  }
}
