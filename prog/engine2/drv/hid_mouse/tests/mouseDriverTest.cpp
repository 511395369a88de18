// The mouse class driver and device without a window: clients, names, the joystick button that acts as
// the left button, and the touch table.
#include "mouseDevice.h"
#include <humanInput/hiJoystick.h>
#include <humanInput/hiMouse.h>
#include <d3dDouble.h>
#include <vestaTest/inputDoubles.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

using namespace HumanInput;
using vesta_test::RecordingPointingClient;

namespace
{
struct MouseDriver : testing::Test
{
  IGenPointingClassDrv *drv = nullptr;
  void SetUp() override
  {
    workcycle_test::d3d_double().reset();
    stg_pnt = PointingSettings();
    raw_state_joy.reset();
    drv = createWinMouseClassDriver();
  }
  void TearDown() override
  {
    if (drv)
      drv->destroy();
    stg_pnt = PointingSettings();
    raw_state_joy.reset();
  }
};
} // namespace

TEST_F(MouseDriver, OneEnabledDeviceNamedAsOnWindows)
{
  EXPECT_EQ(drv->getDeviceCount(), 1);
  EXPECT_TRUE(stg_pnt.hasDevice);
  EXPECT_TRUE(stg_pnt.isEnabled);
  IGenPointing *dev = drv->getDevice(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(drv->getDevice(1), nullptr);
  EXPECT_STREQ(dev->getName(), "Mouse@RawInput");
  EXPECT_EQ(dev->getBtnCount(), 7);
  const char *names[] = {"LMB", "RMB", "MMB", "M4B", "M5B", "MWUp", "MWDown"};
  for (int i = 0; i < 7; i++)
    EXPECT_STREQ(dev->getBtnName(i), names[i]) << i;
  EXPECT_EQ(dev->getBtnName(7), nullptr);
  EXPECT_EQ(dev->getBtnName(-1), nullptr);
  EXPECT_FALSE(dev->isLeftHanded());
  EXPECT_TRUE(dev->isMouseCursorHidden()); // built hidden: the GUI draws its own cursor
  EXPECT_FALSE(dev->getRelativeMovementMode());

  drv->enable(false); // events flow while disabled too; only the settings mirror it
  EXPECT_FALSE(stg_pnt.isEnabled);
  drv->destroy();
  drv = nullptr;
  EXPECT_FALSE(stg_pnt.hasDevice);
}

TEST_F(MouseDriver, LogsItsStart)
{
  drv->destroy();
  LogCapture log;
  drv = createWinMouseClassDriver();
  EXPECT_EQ(log.count("init start"), 1);
  EXPECT_EQ(log.count("init done"), 1);
  EXPECT_TRUE(vgs_inpdev_rawinput_mouse_inited);
}

namespace
{
// A generic device as a left-handed user has it.
struct LeftHanded final : GenericMouseDevice
{
  LeftHanded() { leftHanded = true; }
  const char *getName() const override { return "left"; }
  void setRelativeMovementMode(bool) override {}
  bool getRelativeMovementMode() override { return false; }
  void setPosition(int, int) override {}
  bool isPointerOverWindow() override { return true; }
};
} // namespace

TEST(GenericMouse, LeftHandedSwapsTheFirstTwoNames)
{
  LeftHanded dev;
  EXPECT_STREQ(dev.getBtnName(0), "RMB");
  EXPECT_STREQ(dev.getBtnName(1), "LMB");
  EXPECT_STREQ(dev.getBtnName(2), "MMB");
  EXPECT_EQ(dev.getBtnName(7), nullptr);
}

TEST_F(MouseDriver, ClientsHearAttachAndDetachOnce)
{
  RecordingPointingClient a, b;
  IGenPointing *dev = drv->getDevice(0);

  drv->useDefClient(&a); // handed to the current device at once
  EXPECT_EQ(a.calls, std::vector<std::string>{"attached"});
  EXPECT_EQ(a.lastDevice, dev);
  EXPECT_EQ(dev->getClient(), &a);
  dev->setClient(&a); // the same client: nothing
  EXPECT_EQ(a.calls.size(), 1u);

  dev->setClient(&b);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"attached", "detached"}));
  EXPECT_EQ(b.calls, std::vector<std::string>{"attached"});
  dev->setClient(nullptr); // detached only
  EXPECT_EQ(b.calls, (std::vector<std::string>{"attached", "detached"}));
  EXPECT_EQ(dev->getClient(), nullptr);

  // a later device gets the default client too; the replaced one lets its client go
  a.calls.clear();
  dev->setClient(&a);
  a.calls.clear();
  drv->refreshDeviceList();
  EXPECT_EQ(a.calls, (std::vector<std::string>{"detached", "attached"}));
  EXPECT_EQ(drv->getDevice(0)->getClient(), &a);
  EXPECT_TRUE(stg_pnt.hasDevice);
  EXPECT_TRUE(stg_pnt.isEnabled); // the enabled state survives the refresh

  a.calls.clear();
  drv->destroy();
  drv = nullptr;
  EXPECT_EQ(a.calls, std::vector<std::string>{"detached"});
}

TEST_F(MouseDriver, JoystickButtonActsAsTheLeftButton)
{
  RecordingPointingClient cli;
  drv->useDefClient(&cli);
  cli.calls.clear();
  struct Row
  {
    uint32_t word; // joystick buttons 0..31
    bool emulate;
    std::vector<std::string> heard;
    bool leftDown;
  } rows[] = {
    {0, true, {}, false},
    {0x20000, true, {"down 0"}, true},
    {0x20001, true, {}, true},  // another button: no change of the emulated one
    {0x20000, true, {}, true},
    {0x1, true, {"up 0"}, false},
    {0x1, true, {}, false},
    {0x20000, true, {"down 0"}, true},
    {0x20000, false, {"up 0"}, false}, // switched off while held: one release
    {0x20000, false, {}, false},
    {0x0, false, {}, false},
    {0x20000, true, {"down 0"}, true}, // back on: the held button counts as a new press
    {0x0, true, {"up 0"}, false},
  };
  int i = 0;
  for (const Row &r : rows)
  {
    raw_state_joy.buttons.bits[0] = r.word;
    stg_pnt.joyEmulatesMouseButton = r.emulate;
    cli.calls.clear();
    drv->updateDevices();
    EXPECT_EQ(cli.calls, r.heard) << "row " << i;
    EXPECT_EQ((raw_state_pnt.buttons & 1u) != 0, r.leftDown) << "row " << i;
    if (!r.heard.empty())
    {
      EXPECT_EQ(cli.lastDevice, drv->getDevice(0));
    }
    i++;
  }
  drv->useDefClient(nullptr);
}

namespace
{
struct TouchClient : RecordingPointingClient
{
  void gmcTouchBegan(IGenPointing *, int n, const PointingRawState::Touch &t) override
  {
    note("began " + std::to_string(n) + " serial " + std::to_string(t.serial));
  }
  void gmcTouchMoved(IGenPointing *, int n, const PointingRawState::Touch &) override { note("moved " + std::to_string(n)); }
  void gmcTouchEnded(IGenPointing *, int n, const PointingRawState::Touch &) override { note("ended " + std::to_string(n)); }
};
} // namespace

TEST(Touches, TableOfThirtyTwoIds)
{
  PointingRawState rs = {};
  raw_state_pnt = {};
  TouchClient cli;

  EXPECT_FALSE(hid::gpcm_TouchBegan(rs, nullptr, &cli, 1, 1, 0, 0)); // id 0 is never a touch
  EXPECT_EQ(rs.activeTouchMask, 0u);
  EXPECT_TRUE(cli.calls.empty());

  EXPECT_TRUE(hid::gpcm_TouchBegan(rs, nullptr, &cli, 10, 20, 1000, 3)); // the first active touch
  const int serial0 = rs.touches[0].serial;
  EXPECT_EQ(cli.calls, std::vector<std::string>{"began 0 serial " + std::to_string(serial0)});
  EXPECT_EQ(rs.touches[0].sourceKind, 3);
  EXPECT_EQ(rs.touches[0].startX, 10);
  EXPECT_EQ(rs.touches[0].y, 20);
  for (int id = 1001; id < 1032; id++)
    EXPECT_FALSE(hid::gpcm_TouchBegan(rs, nullptr, &cli, 0, 0, id, 0)) << id; // not the first any more
  EXPECT_EQ(rs.activeTouchMask, 0xFFFFFFFFu);
  EXPECT_EQ(rs.touches[31].serial, serial0 + 31); // counter + 1 at each begin

  // a 33rd id: refused, nothing changes
  const PointingRawState before = rs;
  cli.calls.clear();
  EXPECT_FALSE(hid::gpcm_TouchBegan(rs, nullptr, &cli, 5, 5, 2000, 0));
  EXPECT_EQ(memcmp(&rs, &before, sizeof(rs)), 0);
  EXPECT_TRUE(cli.calls.empty());

  // moves: unknown ids and id 0 do nothing; the global deltas add up
  hid::gpcm_TouchMoved(rs, nullptr, &cli, 50, 50, 2000);
  hid::gpcm_TouchMoved(rs, nullptr, &cli, 50, 50, 0);
  EXPECT_TRUE(cli.calls.empty());
  hid::gpcm_TouchMoved(rs, nullptr, &cli, 13, 24, 1000);
  hid::gpcm_TouchMoved(rs, nullptr, &cli, 15, 24, 1000);
  hid::gpcm_TouchMoved(rs, nullptr, &cli, 15, 24, 1000); // no movement: no call
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"moved 0", "moved 0"}));
  EXPECT_EQ(rs.touches[0].deltaX, 0);
  EXPECT_EQ(raw_state_pnt.touches[0].deltaX, 5);
  EXPECT_EQ(raw_state_pnt.touches[0].deltaY, 4);
  EXPECT_FLOAT_EQ(rs.touches[0].maxDistance, hypotf(5, 4)); // (15, 24) from the start (10, 20)
  cli.calls.clear();

  // the end frees the slot for a new id, which takes the first free entry
  hid::gpcm_TouchEnded(rs, nullptr, &cli, 15, 24, 1000);
  EXPECT_EQ(cli.calls, std::vector<std::string>{"ended 0"});
  EXPECT_EQ(rs.activeTouchMask, 0xFFFFFFFEu);
  EXPECT_EQ(raw_state_pnt.activeTouchMask, 0xFFFFFFFEu);
  EXPECT_FALSE(hid::gpcm_TouchBegan(rs, nullptr, &cli, 0, 0, 3000, 0));
  EXPECT_NE(rs.activeTouchMask & 1u, 0u);

  for (int id = 1001; id < 1032; id++)
    hid::gpcm_TouchEnded(rs, nullptr, nullptr, 0, 0, id, true);
  hid::gpcm_TouchEnded(rs, nullptr, nullptr, 0, 0, 3000, true);
  EXPECT_EQ(rs.activeTouchMask, 0u);
  EXPECT_TRUE(hid::gpcm_TouchBegan(rs, nullptr, nullptr, 0, 0, 4000, 0)); // first again
  hid::gpcm_TouchEnded(rs, nullptr, nullptr, 0, 0, 4000, true);
}
