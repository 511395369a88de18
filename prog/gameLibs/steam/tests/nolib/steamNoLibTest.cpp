// Without libsteam_api.so every query gives its "not under Steam" answer and nothing is registered.

#include <steam/steamapi.h>

#include <ioSys/dataBlock.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>

namespace
{
int registrations = 0;
void register_keyboard(steamapi::show_ime_cb_t) { registrations++; }

TEST(SteamWithoutLibrary, AnswersAsNotRunningUnderSteam)
{
  LogCapture log;
  steamapi::register_screen_keyboard = register_keyboard;
  steamapi::init(480);
  EXPECT_EQ(log.count("Running NOT from steam - couldn't load library libsteam_api.so"), 1);
  EXPECT_EQ(registrations, 0);
  EXPECT_FALSE(steamapi::is_running());
  EXPECT_EQ(steamapi::get_app_id(), 0);
  EXPECT_EQ(steamapi::get_my_id(), 0u);
  EXPECT_STREQ(steamapi::get_my_name(), "");
  EXPECT_FALSE(steamapi::is_overlay_active());
  EXPECT_FALSE(steamapi::is_overlay_enabled());
  EXPECT_FALSE(steamapi::is_overlay_need_redraw());
  EXPECT_FALSE(steamapi::is_big_picture_active());
  steamapi::set_overlay_notification_position(steamapi::BOTTOM_LEFT);
  steamapi::open_web("https://127.0.0.1/");
  DataBlock opts;
  opts.setStr("hint", "x");
  EXPECT_FALSE(steamapi::show_ime(DataBlock(), nullptr, &opts));
  EXPECT_FALSE(steamapi::show_ime(opts, [](void *, const char *, int) {}, &opts));
  steamapi::begin_auth();
  int state = -1, size = -1;
  char buf[8];
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 2);
  steamapi::end_auth();
  EXPECT_STREQ(steamapi::get_name_by_steamid(1), "");
  EXPECT_FALSE(steamapi::request_name_by_steamid(1));
  DynTab<SimpleString> friends;
  steamapi::get_friends(friends);
  EXPECT_EQ(friends.size(), 0);
  EXPECT_EQ(steamapi::get_dlc_list(), nullptr);
  EXPECT_STREQ(steamapi::get_current_game_language(), "");
  steamapi::mark_content_corrupt(false);
  steamapi::init_achievements();
  EXPECT_FALSE(steamapi::unlock_achievement("A"));
  EXPECT_FALSE(steamapi::is_achievement_list_received());
  EXPECT_FALSE(steamapi::is_achievement_unlocked("A"));
  EXPECT_FALSE(steamapi::set_stat("s", 1));
  int32_t v = 9;
  EXPECT_FALSE(steamapi::get_stat("s", v));
  EXPECT_EQ(v, 9);
  EXPECT_FALSE(steamapi::flush_user_stats());
  EXPECT_FALSE(steamapi::init_controller("x.vdf"));
  steamapi::SteamControllerRecord rec = {};
  EXPECT_FALSE(steamapi::read_controller(0, &rec));
  steamapi::trigger_haptic_pulse(0, steamapi::LEFT_PAD, 100);
  steamapi::shutdown_controller();
  EXPECT_FALSE(steamapi::SteamAPI_Init());
  EXPECT_EQ(steamapi::SteamUtils(), nullptr);
  steamapi::SteamAPI_RunCallbacks();
  steamapi::update();
  steamapi::shutdown();
  EXPECT_EQ(registrations, 1) << "shutdown withdraws the keyboard (null) even so";
}
} // namespace
