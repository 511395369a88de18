// Without a Steam client the launcher's Steam glue is harmless and leaves URLs to the desktop.

#include "src/steamGlue.h"

#include <humanInput/hiIme.h>
#include <steam/steamapi.h>

#include <gtest/gtest.h>

TEST(SteamGlue, WithoutSteamEverythingIsANoOp)
{
  steam_glue::init(480);
  EXPECT_FALSE(steamapi::is_running());
  // the overlay keyboard would be registered with the input layer; without Steam there is none
  EXPECT_EQ(steamapi::register_screen_keyboard, &HumanInput::reg_cb_show_ime_steam);
  EXPECT_FALSE(HumanInput::isImeAvailable());
  steam_glue::update();
  EXPECT_FALSE(steam_glue::open_url_in_overlay("https://127.0.0.1/news"));
  EXPECT_FALSE(steam_glue::open_url_in_overlay(nullptr));
  steam_glue::shutdown();
}
