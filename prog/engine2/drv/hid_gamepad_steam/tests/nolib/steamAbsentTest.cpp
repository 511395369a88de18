// Without libsteam_api.so there is no Steam member: the factory answers null, and a composite put
// together as the launcher does has the evdev member alone.
#include "support/scriptedJoystickDriver.h"

#include "steamControllerState.h"

#include <humanInput/hiJoyCreate.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <steam/steamapi.h>

#include <gtest/gtest.h>

using namespace HumanInput;

namespace
{
TEST(SteamGamepadWithoutSteam, FactoryAnswersNullAndTheCompositeKeepsTheOtherMember)
{
  init_main_thread_id();
  vd_init_local_conv();
  steamapi::init(480);
  ASSERT_FALSE(steamapi::is_running());
  stg_joy.enabled = true;
  EXPECT_EQ(createSteamJoystickClassDriver("launcher_steam_controller.vdf"), nullptr);
  EXPECT_FALSE(stg_joy.enabled);
  // The layer's functions answer nothing without the library.
  EXPECT_FALSE(steamapi::init_controller("x.vdf"));
  JoystickRawState st;
  unsigned packet = 0;
  EXPECT_FALSE(steamapi::get_controller_state(0, &st, &packet));
  steamapi::trigger_haptic_pulse(0, steamapi::LEFT_PAD, 100);
  steamapi::shutdown_controller();

  // The evdev member's place is taken by a scripted driver.
  hid_test::ScriptedJoystickDriver evdev;
  evdev.add("045E:028E", "Pad", 11, 8, 1);
  CompositeJoystickClassDriver *comp = CompositeJoystickClassDriver::create();
  comp->addClassDrv(createSteamJoystickClassDriver("launcher_steam_controller.vdf"), true);
  comp->addClassDrv(&evdev, true);
  EXPECT_EQ(comp->getRealDeviceCount(true), 1);
  EXPECT_EQ(comp->getRealDeviceCount(false), 1);
  EXPECT_STREQ(comp->getRealDeviceID(0), "045E:028E");
  EXPECT_EQ(comp->getDevice(0)->getButtonCount(), 11);
  EXPECT_TRUE(comp->isGamepadPresent());
  comp->updateDevices();
  EXPECT_EQ(evdev.calls.front(), "updateDevices");
  comp->destroy();
  EXPECT_EQ(evdev.calls.back(), "destroy");
}
} // namespace
