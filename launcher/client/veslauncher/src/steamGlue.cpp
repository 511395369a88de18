/*
 * Forwards to steamapi and adds one decision: whether a URL can go to the overlay.
 */
#include "steamGlue.h"

#include <humanInput/hiIme.h>
#include <steam/steamapi.h>

namespace steam_glue
{
void init(int steam_app_id)
{
  // Steam start-up offers its overlay keyboard through this hook.
  steamapi::register_screen_keyboard = &HumanInput::reg_cb_show_ime_steam;
  steamapi::init(steam_app_id);
  steamapi::set_overlay_notification_position(steamapi::BOTTOM_LEFT);
}

void update() { steamapi::update(); }

void shutdown() { steamapi::shutdown(); }

bool open_url_in_overlay(const char *url)
{
  // The pointer is tested before it is read, so null and empty URLs both give false without asking
  // Steam.
  if (!url || !*url || !steamapi::is_running() || !steamapi::is_overlay_enabled())
    return false;
  steamapi::open_web(url);
  return true;
}
} // namespace steam_glue
