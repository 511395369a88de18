#pragma once
// The few system calls this room makes on device nodes, and its clock. Real syscalls and the engine's
// clock by default; tests point them at fake nodes and a clock of their own.
#include <stdint.h>

struct stat;

namespace HumanInput
{
struct EvdevIo
{
  int (*open)(const char *path, int flags);
  int (*close)(int fd);
  int (*stat)(const char *path, struct stat *st);
  int (*ioctl)(int fd, unsigned long request, void *arg);
};
extern EvdevIo evdev_io;
extern const EvdevIo evdev_system_io;

struct EvdevClock
{
  int (*nowMsec)();      // the engine's millisecond clock
  int64_t (*nowUsec)();  // monotonic microseconds, for update intervals
};
extern EvdevClock evdev_clock;
extern const EvdevClock evdev_system_clock;
} // namespace HumanInput
