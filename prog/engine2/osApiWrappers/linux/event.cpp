// Auto-reset events: a flag under a mutex and a condition variable on the monotonic clock.
#include <osApiWrappers/event.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include "lockDeadline.h"
#include <errno.h>
#include <time.h>

void os_event_create(os_event_t *e, const char *name)
{
  VES_ASSERT_RETURN(e);
  int r = pthread_mutex_init(&e->mutex, nullptr);
  if (r == 0)
  {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock os_event_wait reads for its deadline; the default is CLOCK_REALTIME, which
    // would not match those values.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    r = pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (r != 0)
      pthread_mutex_destroy(&e->mutex);
  }
  e->signalled = 0;
  if (r != 0)
    VES_FATAL("failed to create os event '%s' with error %d (0x%x)", name ? name : "", r, r);
}

// Returns -1 for null or when the condition variable cannot be destroyed, leaving the mutex
// intact, and -2 when only the mutex fails.
int os_event_destroy(os_event_t *e)
{
  if (!e)
    return -1;
  if (pthread_cond_destroy(&e->cond) != 0)
    return -1;
  if (pthread_mutex_destroy(&e->mutex) != 0)
    return -2;
  return 0;
}

int os_event_set(os_event_t *e)
{
  if (!e)
    return -1;
  int r = pthread_mutex_lock(&e->mutex);
  if (r != 0)
    return r;
  // Signals do not add up: two sets before a wait release one wait.
  if (e->signalled)
    return pthread_mutex_unlock(&e->mutex);
  e->signalled = 1;
  pthread_mutex_unlock(&e->mutex);
  // The flag was stored under the mutex, so a waiter cannot miss it between its test and its
  // sleep. Signalling after the unlock lets the woken thread take the mutex sooner.
  return pthread_cond_signal(&e->cond);
}

int os_event_wait(os_event_t *e, unsigned timeout_ms)
{
  if (!e)
    return -1;
  int r = pthread_mutex_lock(&e->mutex);
  if (r != 0)
    return r;

  // A pending signal is consumed whatever the timeout, so OS_WAIT_IGNORE acts as a poll that also
  // resets the event.
  if (e->signalled)
  {
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return OS_WAIT_OK;
  }
  if (timeout_ms == OS_WAIT_IGNORE)
  {
    pthread_mutex_unlock(&e->mutex);
    return OS_WAIT_TIMEOUTED;
  }

  if (timeout_ms == OS_WAIT_INFINITE)
  {
    for (;;)
    {
      r = pthread_cond_wait(&e->cond, &e->mutex);
      if (e->signalled)
      {
        if (r == 0)
          e->signalled = 0; // otherwise the flag stays for the next wait
        break;
      }
      if (r != 0)
        break;
      // spurious wake-up: wait again
    }
    pthread_mutex_unlock(&e->mutex);
    return r;
  }

  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The deadline is absolute and computed once, so spurious wake-ups do not lengthen the wait.
  timespec deadline = ves_deadline_after_ms(now, timeout_ms);
  for (;;)
  {
    r = pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    if (r != 0)
      break; // a time-out leaves the flag alone: a signal arriving right now serves the next wait
    if (e->signalled)
    {
      e->signalled = 0;
      break;
    }
  }
  pthread_mutex_unlock(&e->mutex);
  return r;
}
