// The force-feedback switch and the on-screen keyboard provider hooks.
#include <vestaTest/inputDoubles.h>
#include <humanInput/hiIme.h>
#include <humanInput/hiJoystick.h>
#include <ioSys/dataBlock.h>

#include <gtest/gtest.h>
#include <string>

using namespace HumanInput;

// The -1 answers matter because 0 is a valid button or axis index, so a zero default would read as
// a real pairing.
TEST(JoystickDefaults, AnswerNothing)
{
  vesta_test::FakeJoystick joy;
  JoyFfCreateParams p;
  EXPECT_TRUE(joy.fxEnabled);
  EXPECT_EQ(joy.getPairedButtonForAxis(0), -1);
  EXPECT_EQ(joy.getPairedAxisForButton(0), -1);
  EXPECT_EQ(joy.getJointAxisForAxis(0), -1);
  EXPECT_EQ(joy.createConditionFx(0, p), nullptr);
  EXPECT_EQ(joy.createConstForceFx(p, 1), nullptr);
  EXPECT_EQ(joy.createPeriodicFx(0, p), nullptr);
  EXPECT_EQ(joy.createRampForceFx(p, 0, 1), nullptr);
  EXPECT_FALSE(joy.isStickDeadZoneSetupSupported());
  EXPECT_EQ(joy.getStickDeadZoneScale(0), 0.0f);
  EXPECT_EQ(joy.getStickDeadZoneAbs(1), 0.0f);
  EXPECT_FALSE(joy.isRemoteController());
  vesta_test::FakeJoystickDrv<> drv(1);
  EXPECT_FALSE(drv.isStickDeadZoneSetupSupported());
  EXPECT_EQ(drv.getStickDeadZoneScale(0, true), 0.0f);
  EXPECT_EQ(drv.getStickDeadZoneAbs(0, false, &joy), 0.0f);
}

// The driver lives on this test's stack while the global points at it, so the pointer has to be
// cleared before the test ends.
TEST(EnableJoyFx, SetsEveryDeviceOfTheGlobalDriver)
{
  // ASSERT stops the test here if a driver is still registered, before the code below could
  // overwrite it.
  ASSERT_EQ(global_cls_drv_joy, nullptr);
  enableJoyFx(false); // nothing to do, nothing to crash on

  vesta_test::FakeJoystickDrv<> drv(3);
  global_cls_drv_joy = &drv;
  // Switching off comes first because a fresh device starts with effects on; checking true first
  // would pass even if the call did nothing.
  enableJoyFx(false);
  for (auto &j : drv.devs)
    EXPECT_FALSE(j.fxEnabled);
  enableJoyFx(true);
  for (auto &j : drv.devs)
    EXPECT_TRUE(j.fxEnabled);
  global_cls_drv_joy = nullptr;
}

namespace
{
// What the provider was last given. Nothing resets it, so the test compares running totals.
struct Shown
{
  std::string hint;
  bool passw = false;
  void *user = nullptr;
  int calls = 0;
};
Shown shown;
std::string finished_text;
// Counts the callbacks, and its address doubles as the user token that must come through
// unchanged.
int finished = 0;

bool provider(const DataBlock &params, ime_finish_cb_t finish, void *user)
{
  shown.calls++;
  shown.hint = params.getStr("hint", "");
  shown.passw = params.getBool("optPassw", false);
  shown.user = user;
  // The callback runs before the provider returns, so the test can check the typed text straight
  // after the call.
  finish(user, "typed", 1);
  return true;
}
void on_finish(void *user, const char *text, int)
{
  EXPECT_EQ(user, &finished);
  finished_text = text;
  finished++;
}
} // namespace

TEST(ScreenKeyboard, ProviderRegisteredAndCleared)
{
  DataBlock params;
  params.setStr("hint", "name");
  params.setBool("optPassw", true);

  EXPECT_FALSE(isImeAvailable());
  // Without a provider the call reports false and must leave the finish callback alone, which the
  // zero count confirms.
  EXPECT_FALSE(showScreenKeyboard_IME(params, &on_finish, &finished));
  EXPECT_EQ(finished, 0);

  reg_cb_show_ime_steam(&provider);
  EXPECT_TRUE(isImeAvailable());
  EXPECT_TRUE(showScreenKeyboard_IME(params, &on_finish, &finished));
  EXPECT_EQ(shown.calls, 1);
  EXPECT_EQ(shown.hint, "name");
  EXPECT_TRUE(shown.passw);
  EXPECT_EQ(shown.user, &finished);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(finished_text, "typed");

  // Registering null removes the provider. Both counters staying at 1 shows that neither the old
  // provider nor the callback ran again.
  reg_cb_show_ime_steam(nullptr);
  EXPECT_FALSE(isImeAvailable());
  EXPECT_FALSE(showScreenKeyboard_IME(params, &on_finish, &finished));
  EXPECT_EQ(shown.calls, 1);
  EXPECT_EQ(finished, 1);
}
