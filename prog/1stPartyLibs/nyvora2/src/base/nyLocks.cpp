#include <nyvora2/nyLocks.h>
#include <nyvora2/nySystem.h>

#include "nyWallDeadline.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sys/time.h>
#include <unordered_map>

namespace
{
// Every set() of any event wakes the waiters on several events, which look at theirs again. Never
// destroyed: an event may be set while the process's statics go.
std::mutex &anySetLock()
{
  static std::mutex *m = new std::mutex;
  return *m;
}
std::condition_variable &anySet()
{
  static std::condition_variable *c = new std::condition_variable;
  return *c;
}

timespec deadlineAfter(int ms)
{
  timeval now;
  gettimeofday(&now, nullptr);
  return ny_wall_deadline(now, ms);
}

// Tick functions run on threads the system starts for each expiry; a timer being destroyed
// must wait for them. The registry knows the live timers and counts the running ticks of each.
struct TimerRegistry
{
  std::mutex mutex;
  std::condition_variable idle;
  std::unordered_map<const NyTimer *, int> running;
};

TimerRegistry &timerRegistry()
{
  static TimerRegistry *reg = new TimerRegistry; // never destroyed: timers may outlive static destruction
  return *reg;
}
} // namespace

// ---- NyCriticalSection

NyCriticalSection::NyCriticalSection()
{
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

NyCriticalSection::~NyCriticalSection() { pthread_mutex_destroy(&mutex); }

void NyCriticalSection::lock() const { pthread_mutex_lock(&mutex); }

void NyCriticalSection::unlock() const { pthread_mutex_unlock(&mutex); }

// ---- NyEvent

NyEvent::NyEvent() : flag(false)
{
  pthread_cond_init(&cond, nullptr);
  pthread_mutex_init(&mutex, nullptr);
}

NyEvent::~NyEvent()
{
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

bool NyEvent::check() const
{
  pthread_mutex_lock(&mutex);
  bool res = flag;
  pthread_mutex_unlock(&mutex);
  return res;
}

bool NyEvent::wait(int ms) const
{
  pthread_mutex_lock(&mutex);
  if (ms < 0)
  {
    // Loop: a spurious wake-up must not end an unlimited wait.
    while (!flag)
      pthread_cond_wait(&cond, &mutex);
  }
  else if (!flag)
  {
    timespec deadline = deadlineAfter(ms);
    while (!flag)
      if (pthread_cond_timedwait(&cond, &mutex, &deadline) == ETIMEDOUT)
        break;
  }
  bool res = flag;
  pthread_mutex_unlock(&mutex);
  return res;
}

void NyEvent::set()
{
  pthread_mutex_lock(&mutex);
  flag = true;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
  // Taken once the flag is up: a waiter between its look and its wait holds the lock, so it is woken.
  {
    std::lock_guard<std::mutex> g(anySetLock());
  }
  anySet().notify_all();
}

void NyEvent::reset()
{
  pthread_mutex_lock(&mutex);
  flag = false;
  pthread_mutex_unlock(&mutex);
}

int NyEvent::waitMultiple(const NyEvent *const *events, int count, int timeout)
{
  if (!events || count <= 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout < 0 ? 0 : timeout);
  std::unique_lock<std::mutex> g(anySetLock());
  for (;;)
  {
    for (int i = 0; i < count; i++)
      if (events[i] && events[i]->check())
        return i;
    if (timeout < 0)
      anySet().wait(g);
    else if (anySet().wait_until(g, deadline) == std::cv_status::timeout)
    {
      for (int i = 0; i < count; i++)
        if (events[i] && events[i]->check())
          return i;
      return -1;
    }
  }
}

// ---- NyTimer

NyTimer::NyTimer() : period(0), fired(false), timer(nullptr), tickCount(0)
{
  pthread_cond_init(&cond, nullptr);
  pthread_mutex_init(&mutex, nullptr);
  TimerRegistry &reg = timerRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  reg.running[this] = 0;
}

NyTimer::~NyTimer()
{
  stop();
  // No new tick can start once this timer left the registry; wait for those still running.
  TimerRegistry &reg = timerRegistry();
  {
    std::unique_lock<std::mutex> guard(reg.mutex);
    reg.idle.wait(guard, [&] { return reg.running[this] == 0; });
    reg.running.erase(this);
  }
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

bool NyTimer::arm()
{
  itimerspec spec;
  spec.it_value.tv_sec = period / 1000;
  spec.it_value.tv_nsec = long(period % 1000) * 1000000L;
  spec.it_interval = spec.it_value;
  return timer_settime(timer, 0, &spec, nullptr) == 0;
}

bool NyTimer::start(unsigned ms)
{
  period = ms;
  if (!timer)
  {
    sigevent sev = {};
    sev.sigev_notify = SIGEV_THREAD;
    sev.sigev_notify_function = &NyTimer::timerProcLinux;
    sev.sigev_value.sival_ptr = this;
    sev.sigev_signo = 0;
    sev.sigev_notify_attributes = nullptr;
    timer_t handle = nullptr;
    if (timer_create(CLOCK_REALTIME, &sev, &handle) != 0 || !handle)
      return false;
    timer = handle;
  }
  return arm();
}

void NyTimer::timerProcLinux(union sigval value)
{
  NyTimer *self = static_cast<NyTimer *>(value.sival_ptr);
  if (!self)
    return;
  TimerRegistry &reg = timerRegistry();
  {
    std::lock_guard<std::mutex> guard(reg.mutex);
    auto it = reg.running.find(self);
    if (it == reg.running.end())
      return; // a late expiry of a timer that is gone
    it->second++;
  }
  pthread_mutex_lock(&self->mutex);
  self->fired = true;
  self->tickCount++;
  pthread_cond_signal(&self->cond);
  pthread_mutex_unlock(&self->mutex);
  {
    std::lock_guard<std::mutex> guard(reg.mutex);
    if (--reg.running[self] == 0)
      reg.idle.notify_all();
  }
}

bool NyTimer::check() const
{
  pthread_mutex_lock(&mutex);
  bool res = fired;
  fired = false;
  pthread_mutex_unlock(&mutex);
  return res;
}

bool NyTimer::wait(int ms) const
{
  pthread_mutex_lock(&mutex);
  const uint64_t startCount = tickCount;
  if (ms < 0)
  {
    while (tickCount == startCount)
      pthread_cond_wait(&cond, &mutex);
  }
  else
  {
    timespec deadline = deadlineAfter(ms);
    while (tickCount == startCount)
      if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0)
        break;
  }
  bool ticked = tickCount != startCount;
  pthread_mutex_unlock(&mutex);
  return ticked;
}

void NyTimer::stop()
{
  if (timer)
  {
    timer_delete(timer);
    timer = nullptr;
  }
}

bool NyTimer::reset()
{
  if (!timer)
    return false;
  return arm();
}
