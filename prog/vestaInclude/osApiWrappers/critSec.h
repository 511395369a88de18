#pragma once

#include <pthread.h>

// Storage of a critical section; the free functions take its address as void*.
struct VesCritSecStorage
{
  pthread_mutex_t mutex; // recursive
  volatile int lockCount; // depth of the current holder; changed atomically so that others may read it
};

void create_critical_section(void *cc, const char *name = nullptr);
void destroy_critical_section(void *cc);
void enter_critical_section(void *cc, const char *wait_label = nullptr);
void leave_critical_section(void *cc);
bool try_enter_critical_section(void *cc);
bool try_timed_enter_critical_section(void *cc, int timeout_ms, const char *wait_label = nullptr);
// Releases every level the caller holds and returns how many; multi_enter takes them back.
int full_leave_critical_section(void *cc);
void multi_enter_critical_section(void *cc, int enter_cnt);

// Recursive critical section object; its address is the storage, so it may be passed to the functions above.
class WinCritSec
{
public:
  explicit WinCritSec(const char *name = nullptr) { create_critical_section(&critSec, name); }
  ~WinCritSec() { destroy_critical_section(&critSec); }
  WinCritSec(const WinCritSec &) = delete;
  WinCritSec &operator=(const WinCritSec &) = delete;

  void lock(const char *wait_label = nullptr) { enter_critical_section(&critSec, wait_label); }
  bool tryLock() { return try_enter_critical_section(&critSec); }
  void unlock() { leave_critical_section(&critSec); }
  int lockCount() const { return __atomic_load_n(&critSec.lockCount, __ATOMIC_RELAXED); }

  operator void *() { return &critSec; }

protected:
  VesCritSecStorage critSec;
};

// Scoped lock over a WinCritSec (or any critical-section storage).
class WinAutoLock
{
public:
  explicit WinAutoLock(void *cc, const char *wait_label = nullptr) : cs(cc) { enter_critical_section(cs, wait_label); }
  explicit WinAutoLock(WinCritSec &cc, const char *wait_label = nullptr) : WinAutoLock((void *)cc, wait_label) {}
  ~WinAutoLock() { unlockFinal(); }
  WinAutoLock(const WinAutoLock &) = delete;
  WinAutoLock &operator=(const WinAutoLock &) = delete;

  void unlockFinal()
  {
    if (cs)
      leave_critical_section(cs);
    cs = nullptr;
  }

private:
  void *cs;
};
