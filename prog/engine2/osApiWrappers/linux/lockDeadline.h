#pragma once

#include <time.h>

// now + ms, with the nanoseconds carried into the seconds.
inline timespec ves_deadline_after_ms(const timespec &now, unsigned ms)
{
  timespec t;
  t.tv_sec = now.tv_sec + (time_t)(ms / 1000);
  long ns = now.tv_nsec + (long)(ms % 1000) * 1000000L;
  if (ns > 999999999L)
  {
    t.tv_sec += ns / 1000000000L;
    ns %= 1000000000L;
  }
  t.tv_nsec = ns;
  return t;
}
