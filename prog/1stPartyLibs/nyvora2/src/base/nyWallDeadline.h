#pragma once

#include <sys/time.h>
#include <time.h>

// Absolute wall-clock deadline ms milliseconds after now, nanoseconds kept below one second.
inline timespec ny_wall_deadline(const timeval &now, int ms)
{
  timespec ts;
  ts.tv_sec = now.tv_sec + ms / 1000;
  long nsec = long(ms % 1000) * 1000000L + long(now.tv_usec) * 1000L;
  if (nsec >= 1000000000L)
  {
    ts.tv_sec += 1;
    nsec -= 1000000000L;
  }
  ts.tv_nsec = nsec;
  return ts;
}
