#pragma once

#include <cstdint>
#include <pthread.h>
#include <signal.h>
#include <time.h>

// Recursive lock. lock()/unlock() are const so that const objects can guard their state;
// it also satisfies the BasicLockable shape used by std::lock_guard.
class NyCriticalSection
{
public:
  NyCriticalSection();
  ~NyCriticalSection();
  NyCriticalSection(const NyCriticalSection &) = delete;
  NyCriticalSection &operator=(const NyCriticalSection &) = delete;

  void lock() const;
  void unlock() const;

private:
  mutable pthread_mutex_t mutex;
};

// Manual-reset event: once set, every waiter sees it until reset().
class NyEvent
{
public:
  NyEvent();
  ~NyEvent();
  NyEvent(const NyEvent &) = delete;
  NyEvent &operator=(const NyEvent &) = delete;

  bool check() const;
  // Waits at most ms milliseconds (negative: without limit); returns the state at the end.
  bool wait(int ms) const;
  void set();
  void reset();

  // Waits for any of the events (woken by every set) for at most timeout whole seconds (negative: without limit).
  // Returns the lowest index of a set event, or -1 on time-out or bad arguments.
  static int waitMultiple(const NyEvent *const *events, int count, int timeout);

private:
  mutable pthread_cond_t cond;
  mutable pthread_mutex_t mutex;
  bool flag;
};

// Periodic timer; each tick sets the fired mark and wakes one waiter.
class NyTimer
{
public:
  NyTimer();
  ~NyTimer(); // waits for a tick function that is still running
  NyTimer(const NyTimer &) = delete;
  NyTimer &operator=(const NyTimer &) = delete;

  bool start(unsigned ms);
  // Whether a tick happened since the last check; clears the mark.
  bool check() const;
  // Waits for the next tick (earlier ticks do not count) at most ms milliseconds (negative: no limit).
  bool wait(int ms) const;
  void stop();
  // Restarts the running period from now; false when the timer is not running.
  bool reset();

  static void timerProcLinux(union sigval value);

private:
  bool arm();

  uint32_t period;
  mutable bool fired;
  mutable pthread_cond_t cond;
  mutable pthread_mutex_t mutex;
  timer_t timer;
  uint64_t tickCount; // lets wait() tell a real tick from a spurious wake-up
};
