// Spin locks over POSIX spin locks on a 32-bit word.
#include <osApiWrappers/spinlock.h>
#include <osApiWrappers/lockProfiler.h>
#include <kernel/vestaTime.h>
#include <pthread.h>
#include <type_traits>

// The wrappers below cast the lock pointer to pthread_spinlock_t, which relies on that type being
// a plain int word.
static_assert(std::is_same_v<pthread_spinlock_t, volatile int>, "spin lock word must be the POSIX spin lock");

int os_spinlock_init(os_spinlock_t *lock) { return pthread_spin_init((pthread_spinlock_t *)lock, PTHREAD_PROCESS_PRIVATE); }
int os_spinlock_destroy(os_spinlock_t *lock) { return pthread_spin_destroy((pthread_spinlock_t *)lock); }

int os_spinlock_lock(os_spinlock_t *lock, const char *wait_label)
{
  bool profiled = vesta_profiler_reg_lock_time != nullptr;
  int64_t t0 = profiled ? ref_time_ticks() : 0;
  int r = pthread_spin_lock((pthread_spinlock_t *)lock);
  // The hook runs while the spin lock is held, so other threads keep spinning until it returns.
  if (profiled)
    if (auto hook = vesta_profiler_reg_lock_time)
      hook(wait_label, VES_LOCK_KIND_SPINLOCK, (uint32_t)get_time_usec(t0));
  return r;
}

// True means the lock was taken and must be released with os_spinlock_unlock; a busy lock gives
// false without spinning.
bool os_spinlock_trylock(os_spinlock_t *lock) { return pthread_spin_trylock((pthread_spinlock_t *)lock) == 0; }
int os_spinlock_unlock(os_spinlock_t *lock) { return pthread_spin_unlock((pthread_spinlock_t *)lock); }
