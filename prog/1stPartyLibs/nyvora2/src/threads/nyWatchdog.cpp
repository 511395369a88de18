#include <nyvora2/nyWatchdog.h>

#include <unistd.h>

#include <nyvora2/nyDebug.h>

NyWatchdog::NyWatchdog(unsigned limit) : NyBetterThread("Watchdog thread"), limitSeconds(limit)
{
  timerStarted = timer.start(1000);
  if (!timerStarted)
    NyDebug::out("Watchdog timer could not be started");
}

NyWatchdog::~NyWatchdog()
{
  // The body waits on the timer: it must end before the timer goes.
  stopEvent.set();
  finishedEvent.wait(-1);
}

void NyWatchdog::action()
{
  // Without ticks the body would wait for ever and block the destructor.
  if (stopEvent.check() || !timerStarted)
    return;
  for (;;)
  {
    timer.wait(-1);
    if (counting)
      ++secondsSincePing;
    if (stopEvent.check())
      return;
    uint32_t seconds = secondsSincePing;
    if (seconds > limitSeconds)
    {
      NyDebug::push("Watchdog hasn't been pinged for %u seconds", seconds);
      if (onTerminate)
      {
        NyDebug::push("Process terminated");
        onTerminate();
        _exit(100);
      }
      if (onExpire)
        onExpire();
      // An invalid instruction: delivered as SIGILL, which the crash handler catches like any crash.
      __builtin_trap();
    }
  }
}
