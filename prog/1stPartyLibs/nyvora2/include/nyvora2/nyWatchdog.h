#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <nyvora2/nyLocks.h>
#include <nyvora2/nyThread.h>

// Ends the process when its owner stops setting secondsSincePing to 0 for more than limitSeconds
// timer ticks (one a second). With onTerminate set the process exits with status 100 after calling
// it; otherwise onExpire runs and the process traps (SIGILL), so that a crash handler sees it.
class NyWatchdog : public NyBetterThread
{
public:
  explicit NyWatchdog(unsigned limitSeconds);
  ~NyWatchdog() override;

  void action() override;

  NyTimer timer;
  std::atomic<uint32_t> secondsSincePing{0};
  uint32_t limitSeconds;
  std::atomic<bool> counting{true};
  std::function<void()> onTerminate;
  std::function<void()> onExpire;

private:
  bool timerStarted = false;
};
