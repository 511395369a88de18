// Without a Steam client the launcher's Steam glue is harmless and leaves URLs to the desktop.

#include "src/steamGlue.h"

#include <steam/steamapi.h>

#include <gtest/gtest.h>

TEST(SteamGlue, WithoutSteamEverythingIsANoOp)
{
  steam_glue::init(480);
  EXPECT_FALSE(steamapi::is_running());
  steam_glue::update();
  EXPECT_FALSE(steam_glue::open_url_in_overlay("https://127.0.0.1/news"));
  EXPECT_FALSE(steam_glue::open_url_in_overlay(nullptr));
  steam_glue::shutdown();
}
