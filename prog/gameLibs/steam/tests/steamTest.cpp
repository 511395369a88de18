// The Steam layer against a stand-in libsteam_api.so that records what it is asked.

#include <steam/steamapi.h>
#include "fakeSteamState.h"

#include <coreUtil/localization.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/logCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace steamworks;

namespace
{
steamapi::show_ime_cb_t registered_keyboard = nullptr;
int keyboard_registrations = 0;
void register_keyboard(steamapi::show_ime_cb_t p)
{
  registered_keyboard = p;
  keyboard_registrations++;
}

struct ImeResult
{
  int calls = 0;
  void *user = nullptr;
  std::string text;
  int status = 0;
};
ImeResult ime;
void ime_finish(void *user, const char *text, int status)
{
  ime.calls++;
  ime.user = user;
  ime.text = text ? text : "(null)";
  ime.status = status;
}

class Steam : public ::testing::Test
{
protected:
  FakeSteamState *st = nullptr;
  LogCapture log;

  void SetUp() override
  {
    // Held open by the test so the stand-in's state survives the layer's own load and close.
    static void *lib = dlopen("libsteam_api.so", RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reset = (void (*)())dlsym(lib, "fakesteam_reset");
    auto get = (FakeSteamState * (*)()) dlsym(lib, "fakesteam_state");
    ASSERT_TRUE(reset && get);
    reset();
    st = get();
    registered_keyboard = nullptr;
    keyboard_registrations = 0;
    ime = ImeResult{};
    steamapi::register_screen_keyboard = register_keyboard;
    unsetenv("SteamTenfoot");
    set_default_lang_override(nullptr);
  }
  void TearDown() override
  {
    steamapi::shutdown();
    steamapi::register_screen_keyboard = nullptr;
    unsetenv("SteamTenfoot");
  }
  void start()
  {
    steamapi::init(0);
    ASSERT_TRUE(steamapi::is_running());
  }
};

TEST_F(Steam, InitLearnsIdentityDlcAndLanguageAndRegistersCallbacks)
{
  st->dlcs = {{10, true, true, true}, {11, false, true, true}, {12, true, false, true}, {13, true, true, false}};
  st->language = "schinese";
  start();
  EXPECT_EQ(steamapi::get_app_id(), 480);
  EXPECT_EQ(steamapi::get_my_id(), 76561197960287930ull);
  EXPECT_STREQ(steamapi::get_my_name(), "Tester");
  ASSERT_NE(steamapi::get_dlc_list(), nullptr);
  EXPECT_THAT(std::vector<uint32_t>(steamapi::get_dlc_list()->begin(), steamapi::get_dlc_list()->end()), ElementsAre(10u, 11u));
  EXPECT_THAT(st->registerOrder, ElementsAre(163, 304, 331, 714, 1101, 1102, 1103));
  EXPECT_EQ(registered_keyboard, &steamapi::show_ime);
  EXPECT_STREQ(get_default_lang(), "Chinese");
  EXPECT_STREQ(steamapi::get_current_game_language(), "schinese");

  EXPECT_EQ(log.count("Running from steam - appId 480"), 1);
  EXPECT_EQ(log.count("Unique Steam ID 22202 (76561197960287930), name Tester"), 1);
  EXPECT_EQ(log.count("SteamApps()->GetDLCCount() = 4"), 1);
  EXPECT_EQ(log.count("Steam DLC found: AppId 10"), 1);
  EXPECT_EQ(log.count("Steam DLC available: AppId 10"), 1);
  EXPECT_EQ(log.count("Steam DLC available: AppId 11"), 0);
  EXPECT_EQ(log.count("Steam DLC installed: AppId 11"), 1);
  EXPECT_EQ(log.count("Steam DLC installed: AppId 12"), 0);
  EXPECT_EQ(log.count("Steam DLC found: AppId 13"), 0);
}

TEST_F(Steam, SteamIdLineCarriesLowBitsAndWholeId)
{
  st->steamId = (uint64_t(1) << 32) | 5;
  st->personaName = "";
  start();
  EXPECT_EQ(log.count("Unique Steam ID 5 (4294967301), name "), 1);
  EXPECT_STREQ(steamapi::get_my_name(), "");
}

TEST_F(Steam, FailedSteamInitLeavesEverythingOff)
{
  st->initResult = false;
  steamapi::init(0);
  EXPECT_EQ(log.count("Running NOT from steam"), 1);
  EXPECT_FALSE(steamapi::is_running());
  EXPECT_EQ(steamapi::get_dlc_list(), nullptr);
  EXPECT_EQ(registered_keyboard, nullptr);
  EXPECT_EQ(keyboard_registrations, 0);
  EXPECT_STREQ(steamapi::get_current_game_language(), "");
  EXPECT_FALSE(steamapi::is_overlay_enabled());
  int state = -1, size = -1;
  char buf[16];
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 2);
  steamapi::update();
  EXPECT_EQ(st->runCallbacksCalls, 0);
  EXPECT_TRUE(st->registered.empty());
}

TEST_F(Steam, MissingUtilitiesIsFatal)
{
  st->utilsNull = true;
  auto prev = vgs_fatal_handler;
  vgs_fatal_handler = vesta_test::CheckCapture::onFatal;
  vesta_test::CheckCapture::clear();
  steamapi::init(0);
  vgs_fatal_handler = prev;
  EXPECT_TRUE(vesta_test::CheckCapture::fatalContains("SteamUtils() returned NULL"));
  EXPECT_FALSE(steamapi::is_running());
}

TEST_F(Steam, ShutdownUnregistersInReverseAndAllowsAFreshStart)
{
  start();
  steamapi::shutdown();
  EXPECT_THAT(st->unregisterOrder, ElementsAre(1103, 1102, 1101, 714, 331, 304, 163));
  EXPECT_EQ(st->shutdownCalls, 1);
  EXPECT_EQ(registered_keyboard, nullptr);
  EXPECT_FALSE(steamapi::is_running());
  EXPECT_EQ(steamapi::get_app_id(), 0);
  st->appId = 481;
  start(); // the symbols bound from the closed library are looked up again
  EXPECT_EQ(steamapi::get_app_id(), 481);
}

TEST_F(Steam, LanguageMapping)
{
  const char *cases[][2] = {{"english", "English"}, {"latam", "Spanish"}, {"schinese", "Chinese"}, {"Schinese", "Schinese"},
    {"tchinese", "TChinese"}, {"koreana", "Korean"}, {"brazilian", "Portuguese"}, {"", ""}};
  for (auto &c : cases)
    EXPECT_STREQ(steamapi::remap_steam_lang_to_vesta(c[0]), c[1]) << c[0];
  std::string long_name(100, 'x');
  EXPECT_EQ(strlen(steamapi::remap_steam_lang_to_vesta(long_name.c_str())), 63u);
}

TEST_F(Steam, OverlayQueriesAndNotificationPosition)
{
  EXPECT_FALSE(steamapi::is_overlay_active());
  start();
  st->needsPresent = true;
  EXPECT_TRUE(steamapi::is_overlay_enabled());
  EXPECT_TRUE(steamapi::is_overlay_need_redraw());
  const int cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 3}};
  for (auto &c : cases)
  {
    steamapi::set_overlay_notification_position(steamapi::OverlayNotificationPosition(c[0]));
    EXPECT_EQ(st->notificationPosition, c[1]) << c[0];
  }
  st->post(GameOverlayActivated_t{1});
  EXPECT_FALSE(steamapi::is_overlay_active()) << "callbacks arrive only through update";
  steamapi::update();
  EXPECT_TRUE(steamapi::is_overlay_active());
  st->post(GameOverlayActivated_t{0});
  steamapi::update();
  EXPECT_FALSE(steamapi::is_overlay_active());
  EXPECT_EQ(st->sizeMismatches, 0);
}

TEST_F(Steam, BigPictureShowsSettingsFirstUnlessAWebPageWasOpened)
{
  DataBlock opts;
  opts.setStr("hint", "Name");
  setenv("SteamTenfoot", "0", 1);
  start();
  EXPECT_FALSE(steamapi::is_big_picture_active());
  setenv("SteamTenfoot", "1", 1);
  EXPECT_TRUE(steamapi::is_big_picture_active());
  EXPECT_FALSE(steamapi::show_ime(opts, ime_finish, &ime));
  EXPECT_THAT(st->overlayDialogs, ElementsAre("Settings"));
  EXPECT_EQ(st->textInputCalls, 0);
  EXPECT_TRUE(steamapi::show_ime(opts, ime_finish, &ime));
  EXPECT_EQ(st->textInputCalls, 1);

  steamapi::shutdown();
  start(); // the flag is not reset by shutdown: it belongs to the process
  st->overlayDialogs.clear();
  steamapi::open_web("https://127.0.0.1/x");
  EXPECT_THAT(st->webPages, ElementsAre("https://127.0.0.1/x"));
}

TEST_F(Steam, OpenWebSuppressesTheSettingsPage)
{
  start();
  setenv("SteamTenfoot", "yes", 1);
  steamapi::open_web("https://127.0.0.1/page");
  DataBlock opts;
  opts.setInt("maxChars", 5);
  EXPECT_TRUE(steamapi::show_ime(opts, ime_finish, &ime));
  EXPECT_TRUE(st->overlayDialogs.empty());
  EXPECT_EQ(st->textInputCalls, 1);
}

TEST_F(Steam, ShowImeOptionsDoubleStartAndRelease)
{
  start();
  DataBlock opts;
  opts.setBool("optPassw", true);
  opts.setBool("optMultiLine", true);
  opts.setInt("maxChars", 16);
  opts.setStr("hint", "Password");
  int other = 0;
  EXPECT_TRUE(steamapi::show_ime(opts, ime_finish, &ime));
  EXPECT_EQ(st->lastInputMode, k_EGamepadTextInputModePassword);
  EXPECT_EQ(st->lastLineMode, k_EGamepadTextInputLineModeMultipleLines);
  EXPECT_EQ(st->lastCharMax, 16u);
  EXPECT_EQ(st->lastDescription, "Password");

  EXPECT_TRUE(steamapi::show_ime(opts, ime_finish, &ime));
  EXPECT_EQ(st->textInputCalls, 1);
  auto warnings = log.texts(LOGLEVEL_WARN);
  EXPECT_THAT(warnings, ElementsAre("IME double start prevented"));

  DataBlock empty;
  EXPECT_FALSE(steamapi::show_ime(empty, nullptr, &other)) << "another user's release";
  EXPECT_TRUE(steamapi::show_ime(empty, nullptr, &ime));
  EXPECT_FALSE(steamapi::show_ime(empty, nullptr, &ime)) << "nothing pending any more";

  DataBlock defaults;
  defaults.setStr("unrelated", "x");
  st->showTextInputResult = false;
  EXPECT_FALSE(steamapi::show_ime(defaults, ime_finish, &ime));
  EXPECT_EQ(st->lastInputMode, k_EGamepadTextInputModeNormal);
  EXPECT_EQ(st->lastLineMode, k_EGamepadTextInputLineModeSingleLine);
  EXPECT_EQ(st->lastCharMax, 512u);
  EXPECT_EQ(st->lastDescription, "");
  EXPECT_TRUE(steamapi::show_ime(defaults, ime_finish, &ime)) << "a refused input stays in progress";
}

TEST_F(Steam, DismissedTextInputReportsTextAndStatus)
{
  start();
  DataBlock opts;
  opts.setInt("maxChars", 100);
  struct Case
  {
    bool submitted;
    std::string entered;
    bool enteredOk;
    const char *text;
    int status;
  } cases[] = {
    {false, "ignored", true, "", -1},
    {true, "hello", true, "hello", 1},
    {true, std::string(300, 'y'), true, nullptr, 1},
    {true, "abc", false, "", 1},
  };
  for (const Case &c : cases)
  {
    ime = ImeResult{};
    ASSERT_TRUE(steamapi::show_ime(opts, ime_finish, &ime));
    st->enteredText = c.entered;
    st->enteredTextOk = c.enteredOk;
    st->post(GamepadTextInputDismissed_t{c.submitted, uint32_t(c.entered.size())});
    steamapi::update();
    EXPECT_EQ(ime.calls, 1);
    EXPECT_EQ(ime.user, &ime);
    EXPECT_EQ(ime.text, c.text ? c.text : c.entered);
    EXPECT_EQ(ime.status, c.status);
  }
  // The slot is free again: a dismissal with nothing pending calls nobody.
  ime = ImeResult{};
  st->post(GamepadTextInputDismissed_t{true, 3});
  steamapi::update();
  EXPECT_EQ(ime.calls, 0);
}

TEST_F(Steam, AuthTicketFlow)
{
  int state = -1, size = -1;
  char buf[64];
  steamapi::begin_auth(); // not running: nothing
  start();
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 2) << "no ticket asked for yet";

  steamapi::begin_auth();
  EXPECT_EQ(log.count("GetAuthSessionTicket returned 7"), 1);
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 0);
  st->post(GetAuthSessionTicketResponse_t{8, k_EResultOK}); // another ticket
  steamapi::update();
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 0);
  st->post(GetAuthSessionTicketResponse_t{7, k_EResultOK});
  steamapi::update();
  EXPECT_EQ(log.count("GetAuthSessionTicketResponse : hTicket 7, result 1"), 1);
  EXPECT_EQ(log.count("Ticket received, sz = 12"), 1);
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(std::string(buf, size_t(size)), "TICKET-BYTES");
  size = -1;
  steamapi::get_auth_result(state, buf, 11, size);
  EXPECT_EQ(state, 2) << "a ticket longer than the buffer";
  EXPECT_EQ(size, -1);
  st->post(GetAuthSessionTicketResponse_t{7, 5}); // after the state left 0: no change
  steamapi::update();
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 1);
  steamapi::end_auth();
  EXPECT_THAT(st->cancelledTickets, ElementsAre(7u));

  steamapi::begin_auth();
  st->post(GetAuthSessionTicketResponse_t{7, 2});
  steamapi::update();
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 2);
  st->nextTicketHandle = 0;
  steamapi::begin_auth();
  steamapi::get_auth_result(state, buf, sizeof(buf), size);
  EXPECT_EQ(state, 2);
}

TEST_F(Steam, UserNamesFriendsAndCorruptContent)
{
  EXPECT_FALSE(steamapi::request_name_by_steamid(5));
  EXPECT_STREQ(steamapi::get_name_by_steamid(5), "");
  start();
  EXPECT_STREQ(steamapi::get_name_by_steamid(42), "name_42");
  EXPECT_FALSE(steamapi::request_name_by_steamid(0));
  EXPECT_TRUE(steamapi::request_name_by_steamid(42));
  EXPECT_TRUE(steamapi::request_name_by_steamid(42));
  EXPECT_THAT(st->requestedUsers, ElementsAre(42u)) << "asked once, with the name-only flag";
  st->post(PersonaStateChange_t{43, 1});
  steamapi::update();
  EXPECT_TRUE(steamapi::request_name_by_steamid(42));
  st->post(PersonaStateChange_t{42, 1});
  steamapi::update();
  EXPECT_FALSE(steamapi::request_name_by_steamid(42));
  EXPECT_TRUE(steamapi::request_name_by_steamid(42)) << "forgotten: a new request";
  st->requestUserInfoResult = false;
  EXPECT_FALSE(steamapi::request_name_by_steamid(44)) << "the name is known already";

  st->friends = {100, 18446744073709551615ull};
  DynTab<SimpleString> list;
  list.push_back(SimpleString("existing"));
  steamapi::get_friends(list);
  ASSERT_EQ(list.size(), 3);
  EXPECT_STREQ(list[0].str(), "existing");
  EXPECT_STREQ(list[1].str(), "100");
  EXPECT_STREQ(list[2].str(), "18446744073709551615");

  steamapi::mark_content_corrupt(true);
  EXPECT_EQ(st->markCorrupt, 1);
}

// ---- achievements and statistics -------------------------------------------------------------------

TEST_F(Steam, UnlockBeforeRequestFailsAndQueuesNothing)
{
  EXPECT_FALSE(steamapi::unlock_achievement("A"));
  start();
  EXPECT_FALSE(steamapi::unlock_achievement("A"));
  steamapi::update();
  EXPECT_TRUE(st->setAchievements.empty());
}

TEST_F(Steam, QueuedAchievementsAreSentOnceStatsArrive)
{
  start();
  steamapi::init_achievements();
  EXPECT_EQ(st->requestStatsCalls, 1);
  EXPECT_EQ(log.count("Steam: calling RequestCurrentStats"), 1);
  EXPECT_TRUE(steamapi::unlock_achievement("FIRST"));
  EXPECT_TRUE(steamapi::unlock_achievement("SECOND"));
  EXPECT_TRUE(steamapi::unlock_achievement(nullptr));
  steamapi::update();
  EXPECT_TRUE(st->setAchievements.empty()) << "still waiting for the statistics";
  EXPECT_FALSE(steamapi::is_achievement_list_received());

  st->post(UserStatsReceived_t{999, k_EResultOK, CSteamID{1}}); // another game
  steamapi::update();
  EXPECT_FALSE(steamapi::is_achievement_list_received());

  st->post(UserStatsReceived_t{480, k_EResultOK, CSteamID{1}});
  steamapi::update();
  EXPECT_EQ(log.count("Received stats and achievements from Steam\n"), 1);
  EXPECT_TRUE(steamapi::is_achievement_list_received());
  EXPECT_THAT(st->setAchievements, ElementsAre("FIRST", "SECOND", ""));
  EXPECT_EQ(st->storeStatsCalls, 1);
  steamapi::update();
  EXPECT_EQ(st->storeStatsCalls, 1) << "the queue is empty again";

  EXPECT_TRUE(steamapi::unlock_achievement("DIRECT"));
  EXPECT_EQ(log.count("Steam: SetAchievement(DIRECT) OK"), 1);
  EXPECT_EQ(st->storeStatsCalls, 1) << "a direct unlock does not store";
  st->setAchievementResult = false;
  EXPECT_FALSE(steamapi::unlock_achievement("REFUSED"));
  EXPECT_EQ(log.count("Steam: SetAchievement(REFUSED) failed"), 1);

  st->achieved = {"FIRST"};
  EXPECT_TRUE(steamapi::is_achievement_unlocked("FIRST"));
  EXPECT_FALSE(steamapi::is_achievement_unlocked("SECOND"));
}

TEST_F(Steam, FailedStatsKeepTheQueueAndRefuseUnlocks)
{
  start();
  steamapi::init_achievements();
  EXPECT_TRUE(steamapi::unlock_achievement("Q"));
  st->post(UserStatsReceived_t{480, 2, CSteamID{1}});
  steamapi::update();
  EXPECT_EQ(log.count("StatsReceived - failed, 2\n"), 1);
  EXPECT_FALSE(steamapi::is_achievement_list_received());
  EXPECT_TRUE(st->setAchievements.empty());
  EXPECT_FALSE(steamapi::unlock_achievement("LATER"));
  // A new request and a good answer send what was queued before.
  steamapi::init_achievements();
  st->post(UserStatsReceived_t{480, k_EResultOK, CSteamID{1}});
  steamapi::update();
  EXPECT_THAT(st->setAchievements, ElementsAre("Q"));
}

TEST_F(Steam, StatsNeedReceivedStatistics)
{
  start();
  int32_t v = 77;
  EXPECT_FALSE(steamapi::get_stat("kills", v));
  EXPECT_EQ(v, 77);
  EXPECT_FALSE(steamapi::set_stat("kills", 3));
  EXPECT_FALSE(steamapi::flush_user_stats());
  steamapi::init_achievements();
  st->post(UserStatsReceived_t{480, k_EResultOK, CSteamID{1}});
  steamapi::update();
  EXPECT_TRUE(steamapi::set_stat("kills", 3));
  EXPECT_EQ(log.count("Steam:setStat kills:3 OK"), 1);
  EXPECT_TRUE(steamapi::get_stat("kills", v));
  EXPECT_EQ(v, 3);
  st->setStatResult = false;
  EXPECT_FALSE(steamapi::set_stat("deaths", 1));
  EXPECT_EQ(log.count("Steam:setStat  deaths:1  failed"), 1);
  EXPECT_TRUE(steamapi::flush_user_stats());
  EXPECT_EQ(log.count("Steam: StoreStats() OK"), 1);
  st->storeStatsResult = false;
  EXPECT_FALSE(steamapi::flush_user_stats());
  EXPECT_EQ(log.count("Steam: StoreStats() failed"), 1);

  st->post(UserStatsStored_t{480, k_EResultOK});
  st->post(UserStatsStored_t{480, 3});
  UserAchievementStored_t a{};
  a.m_nGameID = 480;
  memset(a.m_rgchAchievementName, 'N', sizeof(a.m_rgchAchievementName)); // no terminator from Steam
  st->post(a);
  st->post(UserStatsStored_t{1, 3});
  steamapi::update();
  EXPECT_EQ(log.count("Stored stats for Steam\n"), 1);
  EXPECT_EQ(log.count("Steam: StatsStored - failed, 3\n"), 1);
  EXPECT_EQ(log.count("Steam: got achievment: " + std::string(128, 'N')), 1);
  EXPECT_EQ(st->sizeMismatches, 0);
}

TEST_F(Steam, StatsRequestNeedsALoggedOnUser)
{
  st->loggedOn = false;
  start();
  steamapi::init_achievements();
  EXPECT_EQ(st->requestStatsCalls, 0);
  EXPECT_FALSE(steamapi::unlock_achievement("A"));
}

TEST_F(Steam, ControllerFunctionsCallTheInterfaceOnce)
{
  start();
  st->controllerInitResult = false;
  EXPECT_FALSE(steamapi::init_controller("pads.vdf"));
  st->controllerInitResult = true;
  EXPECT_TRUE(steamapi::init_controller("pads.vdf"));
  steamapi::trigger_haptic_pulse(3, steamapi::RIGHT_PAD, 900);
  steamapi::trigger_haptic_pulse(1, steamapi::LEFT_PAD, 5);
  steamapi::shutdown_controller();
  EXPECT_THAT(st->controllerLog, ElementsAre("init pads.vdf", "init pads.vdf", "pulse 3 1 900", "pulse 1 0 5", "shutdown"));

  // Without the interface every function answers nothing.
  st->controllerNull = true;
  st->controllerLog.clear();
  EXPECT_FALSE(steamapi::init_controller("pads.vdf"));
  st->controllers[1].answers = true;
  steamapi::SteamControllerRecord rec = {};
  EXPECT_FALSE(steamapi::read_controller(1, &rec));
  EXPECT_FALSE(steamapi::read_controller(1, nullptr));
  steamapi::trigger_haptic_pulse(0, steamapi::LEFT_PAD, 1);
  steamapi::shutdown_controller();
  EXPECT_TRUE(st->controllerLog.empty());
  EXPECT_EQ(st->stateQueries, 0);
}

TEST_F(Steam, ControllerReadCopiesTheWholeRecord)
{
  start();
  FakeSteamState::Controller &pad = st->controllers[2];
  pad.answers = true;
  pad.st.unPacketNum = 0xfffffffeu;
  pad.st.ulButtons = 0x8000000100180080ull; // bits above the low 32 too
  pad.st.sLeftPadX = -32768;
  pad.st.sLeftPadY = 32767;
  pad.st.sRightPadX = -1;
  pad.st.sRightPadY = 1;

  steamapi::SteamControllerRecord rec = {};
  EXPECT_TRUE(steamapi::read_controller(2, &rec));
  EXPECT_EQ(rec.packetNum, 0xfffffffeu);
  EXPECT_EQ(rec.buttons, 0x8000000100180080ull);
  EXPECT_EQ(rec.leftPadX, -32768);
  EXPECT_EQ(rec.leftPadY, 32767);
  EXPECT_EQ(rec.rightPadX, -1);
  EXPECT_EQ(rec.rightPadY, 1);
  EXPECT_EQ(st->stateQueries, 1);

  // Who does not answer leaves the caller's record alone; without a record only the answer comes back.
  struct Case
  {
    const char *what;
    unsigned idx;
    bool withRecord;
    bool answer;
  } cases[] = {
    {"not answering", 0, true, false},
    {"index beyond the four", 4, true, false},
    {"answer only", 2, false, true},
    {"answer only, not answering", 3, false, false},
  };
  for (const Case &c : cases)
  {
    const int queries = st->stateQueries;
    steamapi::SteamControllerRecord r = {7, 9, 1, 2, 3, 4};
    EXPECT_EQ(steamapi::read_controller(c.idx, c.withRecord ? &r : nullptr), c.answer) << c.what;
    EXPECT_EQ(st->stateQueries, queries + 1) << c.what << ": one query of the interface";
    EXPECT_EQ(r.packetNum, 7u) << c.what;
    EXPECT_EQ(r.buttons, 9u) << c.what;
    EXPECT_EQ(r.rightPadY, 4) << c.what;
  }
}
} // namespace
