#pragma once

// Spin lock over one 32-bit word, process-private.
typedef volatile int os_spinlock_t;

int os_spinlock_init(os_spinlock_t *lock);
int os_spinlock_destroy(os_spinlock_t *lock);
int os_spinlock_lock(os_spinlock_t *lock, const char *wait_label = nullptr);
bool os_spinlock_trylock(os_spinlock_t *lock);
int os_spinlock_unlock(os_spinlock_t *lock);

class OSSpinlock
{
public:
  OSSpinlock() { os_spinlock_init(&word); }
  ~OSSpinlock() { os_spinlock_destroy(&word); }
  OSSpinlock(const OSSpinlock &) = delete;
  OSSpinlock &operator=(const OSSpinlock &) = delete;

  void lock(const char *wait_label = nullptr) { os_spinlock_lock(&word, wait_label); }
  bool tryLock() { return os_spinlock_trylock(&word); }
  void unlock() { os_spinlock_unlock(&word); }

private:
  os_spinlock_t word;
};

class OSSpinlockScopedLock
{
public:
  explicit OSSpinlockScopedLock(OSSpinlock &l, const char *wait_label = nullptr) : sl(l) { sl.lock(wait_label); }
  ~OSSpinlockScopedLock() { sl.unlock(); }
  OSSpinlockScopedLock(const OSSpinlockScopedLock &) = delete;
  OSSpinlockScopedLock &operator=(const OSSpinlockScopedLock &) = delete;

private:
  OSSpinlock &sl;
};
