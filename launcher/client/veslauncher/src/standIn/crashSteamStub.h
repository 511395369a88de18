#pragma once

// What start-up and shutdown call of crash reporting and of the Steam layer. The definitions here are weak
// stand-ins that do nothing; the real ones replace them (delete this pair of files then).

#include <stdint.h>

void enable_breakpad();
void reconfigure_breakpad(const char *product, const char *version);
void shutdown_breakpad();

namespace steamapi
{
enum OverlayNotificationPosition
{
  TopLeft = 0,
  TopRight = 1,
  BottomLeft = 2,
  BottomRight = 3,
};
bool init(int32_t app_id);
void shutdown();
void set_overlay_notification_position(OverlayNotificationPosition pos);
bool is_big_picture_active();
} // namespace steamapi
