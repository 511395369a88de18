/*
 * Points the evdev call table at thin wrappers over the real system calls and the engine's clock.
 * The writable tables start as copies of the constant ones, so assigning those back restores the
 * defaults.
 */
#include "evdevIo.h"

#include <kernel/vestaTime.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HumanInput
{
static int sys_open(const char *path, int flags) { return ::open(path, flags | O_CLOEXEC); }
static int sys_close(int fd) { return ::close(fd); }
static int sys_stat(const char *path, struct stat *st) { return ::stat(path, st); }
static int sys_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }

static int64_t sys_usec()
{
  // Fixed by the first call, so the count starts near zero.
  static const int64_t start = ref_time_ticks();
  return ref_time_delta_to_usec(ref_time_ticks() - start);
}
static int sys_msec() { return get_time_msec(); }

const EvdevIo evdev_system_io = {&sys_open, &sys_close, &sys_stat, &sys_ioctl};
EvdevIo evdev_io = evdev_system_io;
const EvdevClock evdev_system_clock = {&sys_msec, &sys_usec};
EvdevClock evdev_clock = evdev_system_clock;
} // namespace HumanInput
