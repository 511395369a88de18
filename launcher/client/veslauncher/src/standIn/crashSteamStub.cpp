/*
 * Empty weak definitions let the program link without crash reporting or Steam: a strong
 * definition wins at link time, and until then both queries answer false.
 */
#include "crashSteamStub.h"

__attribute__((weak)) void enable_breakpad() {}
__attribute__((weak)) void reconfigure_breakpad(const char *, const char *) {}
__attribute__((weak)) void shutdown_breakpad() {}

namespace steamapi
{
__attribute__((weak)) bool init(int32_t) { return false; }
__attribute__((weak)) void shutdown() {}
__attribute__((weak)) void set_overlay_notification_position(OverlayNotificationPosition) {}
__attribute__((weak)) bool is_big_picture_active() { return false; }
} // namespace steamapi
