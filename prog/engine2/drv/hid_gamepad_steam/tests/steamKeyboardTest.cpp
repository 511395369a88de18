// The Steam overlay keyboard offered to the input layer, registered through the Steam layer's hook as
// the launcher does, over the stand-in libsteam_api.so.
#include "fakeSteamState.h"

#include <humanInput/hiIme.h>
#include <ioSys/dataBlock.h>
#include <steam/steamapi.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

namespace
{
struct ImeResult
{
  int calls = 0;
};
ImeResult ime;
void ime_finish(void *, const char *, int) { ime.calls++; }

class SteamKeyboard : public ::testing::Test
{
protected:
  FakeSteamState *st = nullptr;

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
    ime = ImeResult{};
    unsetenv("SteamTenfoot"); // big picture would show its settings page first
  }
  void TearDown() override
  {
    steamapi::shutdown();
    steamapi::register_screen_keyboard = nullptr;
  }
  void start()
  {
    steamapi::init(0);
    ASSERT_TRUE(steamapi::is_running());
  }
};

TEST_F(SteamKeyboard, OverlayKeyboardReachesTheInputLayer)
{
  steamapi::register_screen_keyboard = &HumanInput::reg_cb_show_ime_steam;
  DataBlock opts;
  opts.setStr("hint", "Name");
  EXPECT_FALSE(HumanInput::isImeAvailable());
  start();
  EXPECT_TRUE(HumanInput::isImeAvailable());
  EXPECT_TRUE(HumanInput::showScreenKeyboard_IME(opts, ime_finish, &ime));
  EXPECT_EQ(st->textInputCalls, 1);
  EXPECT_EQ(st->lastDescription, "Name");
  steamapi::shutdown();
  EXPECT_FALSE(HumanInput::isImeAvailable());
  EXPECT_FALSE(HumanInput::showScreenKeyboard_IME(opts, ime_finish, &ime));
  EXPECT_EQ(st->textInputCalls, 1);
}
} // namespace
