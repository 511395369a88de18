// The evdev class driver over the stand-in libudev and fake nodes: enumeration, hot-plug, acceptance,
// the default joystick, timing and chaining; and the same driver as a member of the composite.
#include "deviceFixture.h"
#include "joystickClassDriver.h"
#include "stubUdevEnv.h"

#include "support/scriptedJoystickDriver.h"

#include <humanInput/hiJoyCreate.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace HumanInput;
using hid_test::ev;
using hid_test::FakeEvdevNode;
using hid_test::frame;
using hid_test::Pad;
using hid_test::StubUdev;
using vesta_test::CheckCapture;

namespace
{
const char *const JOY = "ID_INPUT_JOYSTICK=1\nID_MODEL=Pad";

class ClassDriver : public hid_test::DeviceFixture
{
protected:
  std::vector<IGenJoystickClassDrv *> drivers;

  void SetUp() override
  {
    DeviceFixture::SetUp();
    StubUdev::get().reset();
    stg_joy = JoystickSettings();
  }
  void TearDown() override
  {
    for (IGenJoystickClassDrv *d : drivers)
      d->destroy();
    drivers.clear();
    EXPECT_EQ(nodes.openCount(), 0);
    EXPECT_EQ(StubUdev::get().liveObjects(), 2); // the shared context and monitor; every device was released
    StubUdev::get().reset();
    DeviceFixture::TearDown();
  }
  HidJoystickClassDriver *make(bool exclude = false, bool remap = true)
  {
    IGenJoystickClassDrv *d = createJoystickClassDriver(exclude, remap);
    EXPECT_NE(d, nullptr);
    drivers.push_back(d);
    return static_cast<HidJoystickClassDriver *>(d);
  }
  void destroy(IGenJoystickClassDrv *d)
  {
    drivers.erase(std::find(drivers.begin(), drivers.end(), d));
    d->destroy();
  }
  FakeEvdevNode &plug(Pad pad, const std::string &path, uint16_t product = 0x028e)
  {
    return nodes.add(hid_test::make_pad(pad, path, 0x045e, product));
  }
  static void enumerate(const std::string &path, const char *props = JOY)
  {
    StubUdev::get().enumAdd(("/sys/class/input/" + path.substr(path.rfind('/') + 1)).c_str(), path.c_str(), props);
  }
  static void monitor(const char *action, const std::string &path, const char *props = JOY)
  {
    ASSERT_EQ(StubUdev::get().monitorPush(action, ("/sys/x/" + path).c_str(), path.c_str(), props), 0);
  }
  // Unplugging as the machine does it: the node goes, then udev reports the removal.
  void unplug(const std::string &path)
  {
    nodes.remove(path);
    monitor("remove", path);
  }
};

TEST_F(ClassDriver, InitQueuesTheEnumerationAndTheRefreshCreatesTheDevices)
{
  plug(Pad::X360, "/dev/input/event1");
  plug(Pad::GENERIC, "/dev/input/event2");
  plug(Pad::X360, "/dev/input/event3");
  enumerate("/dev/input/event1");
  enumerate("/dev/input/event2");
  enumerate("/dev/input/event3", "ID_INPUT_KEYBOARD=1"); // not a joystick to udev
  HidJoystickClassDriver *drv = make();
  EXPECT_EQ(drv->getDeviceCount(), 0);
  EXPECT_FALSE(stg_joy.enabled);
  EXPECT_TRUE(drv->isDeviceConfigChanged());
  EXPECT_EQ(nodes.openCount(), 0);

  drv->refreshDeviceList();
  EXPECT_FALSE(drv->isDeviceConfigChanged());
  ASSERT_EQ(drv->getDeviceCount(), 1); // the flight stick is no X360 pad and is dropped again
  IGenJoystick *pad = drv->getDevice(0);
  EXPECT_STREQ(pad->getDeviceID(), "045E:028E");
  EXPECT_EQ(pad->getClient(), nullptr);
  EXPECT_EQ(drv->getDevice(-1), nullptr);
  EXPECT_EQ(drv->getDevice(1), nullptr);
  EXPECT_EQ(drv->getDeviceByUserId(0), pad);
  EXPECT_EQ(drv->getDeviceByUserId(1), nullptr);
  EXPECT_EQ(nodes.openCount(), 1);

  // The monitor reports the same pad again while the driver is still disabled: the known device takes
  // the new description and is opened again.
  static_cast<HidJoystickDevice *>(pad)->setConnected(false);
  EXPECT_EQ(nodes.openCount(), 0);
  node("/dev/input/event1").name = "Renamed Pad";
  monitor("add", "/dev/input/event1");
  drv->updateDevices();
  EXPECT_TRUE(drv->isDeviceConfigChanged());
  drv->refreshDeviceList();
  ASSERT_EQ(drv->getDeviceCount(), 1);
  EXPECT_EQ(drv->getDevice(0), pad);
  EXPECT_STREQ(pad->getName(), "Renamed Pad");
  EXPECT_TRUE(pad->isConnected());
  EXPECT_EQ(nodes.openCount(), 1);
  EXPECT_EQ(pad->getButtonCount(), 29); // the tables stay
}

TEST_F(ClassDriver, AcceptanceByRemapAndExcludeFlags)
{
  FakeEvdevNode &locked = plug(Pad::X360, "/dev/input/event3");
  plug(Pad::X360, "/dev/input/event1");
  plug(Pad::GENERIC, "/dev/input/event2");
  enumerate("/dev/input/event1");
  enumerate("/dev/input/event2");
  struct Case
  {
    bool exclude, remap;
    int devices;
    const char *first;
  } cases[] = {
    {false, true, 1, "045E:028E"},  // X360 pads only
    {true, true, 0, nullptr},       // X360 pads excluded and nothing else wanted
    {false, false, 2, "045E:028E"}, // everything, unmapped
    {true, false, 2, "045E:028E"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.exclude) + std::to_string(c.remap));
    HidJoystickClassDriver *drv = make(c.exclude, c.remap);
    drv->refreshDeviceList();
    EXPECT_EQ(drv->getDeviceCount(), c.devices);
    for (int i = 0; i < drv->getDeviceCount(); i++)
      EXPECT_FALSE(static_cast<HidJoystickDevice *>(drv->getDevice(i))->isRemappedAsX360() && c.exclude);
    destroy(drv);
  }

  // A node that turns unreadable between udev's report and the refresh gives a device without controls:
  // kept only when nothing is remapped.
  StubUdev::get().reset();
  enumerate("/dev/input/event3");
  HidJoystickClassDriver *remapping = make(false, true), *plain = make(false, false);
  locked.readable = false;
  CheckCapture::clear();
  remapping->refreshDeviceList();
  plain->refreshDeviceList();
  EXPECT_EQ(remapping->getDeviceCount(), 0);
  ASSERT_EQ(plain->getDeviceCount(), 1);
  EXPECT_EQ(plain->getDevice(0)->getButtonCount(), 0);
  EXPECT_TRUE(plain->getDevice(0)->isConnected());
  // The second init's enumeration was queued on both drivers, so the remapping one tried twice.
  EXPECT_EQ(int(CheckCapture::asserts.size()), 3);
  EXPECT_TRUE(CheckCapture::hasAssert("jfd >= 0"));
}

TEST_F(ClassDriver, UnplugAndReplugBeforeARefresh)
{
  plug(Pad::X360, "/dev/input/event1");
  enumerate("/dev/input/event1");
  HidJoystickClassDriver *drv = make();
  drv->refreshDeviceList();
  drv->enable(true);
  hid_test::RecordingClient cli;
  drv->useDefClient(&cli);
  IGenJoystick *old = drv->getDevice(0);
  EXPECT_EQ(old->getClient(), &cli);

  unplug("/dev/input/event1");
  drv->updateDevices();
  EXPECT_EQ(nodes.openCount(), 0); // closed at once
  EXPECT_FALSE(old->isConnected());
  EXPECT_EQ(drv->getDeviceCount(), 1); // the object goes at the refresh
  plug(Pad::X360, "/dev/input/event1");
  monitor("add", "/dev/input/event1");
  drv->updateDevices();
  EXPECT_TRUE(drv->isDeviceConfigChanged());

  drv->refreshDeviceList();
  ASSERT_EQ(drv->getDeviceCount(), 1);
  IGenJoystick *now = drv->getDevice(0);
  EXPECT_TRUE(now->isConnected());
  EXPECT_EQ(now->getClient(), nullptr); // a new object, without the client
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "joystick Fake Pad removed"), 1);
  EXPECT_EQ(nodes.openCount(), 1);
}

TEST_F(ClassDriver, AutoDefaultIsTheFirstDeviceWhoseButtonsChangeAndItsRemovalClearsIt)
{
  plug(Pad::X360, "/dev/input/event1");
  FakeEvdevNode &second = plug(Pad::X360, "/dev/input/event2");
  enumerate("/dev/input/event1");
  enumerate("/dev/input/event2");
  HidJoystickClassDriver *drv = make();
  drv->refreshDeviceList();
  drv->enable(true);
  hid_test::RecordingClient cli;
  drv->useDefClient(&cli);
  cli.calls.clear();

  second.write(frame({ev(EV_ABS, ABS_RX, 9000)})); // an axis alone picks no default
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), nullptr);
  second.write(frame({ev(EV_KEY, BTN_SOUTH, 1)}));
  cli.calls.clear();
  drv->updateDevices();
  IGenJoystick *def = drv->getDefaultJoystick();
  ASSERT_EQ(def, drv->getDevice(1));
  EXPECT_THAT(cli.calls, ::testing::ElementsAre("stateChanged Fake Pad 0", "stateChanged Fake Pad 1"));
  EXPECT_TRUE(raw_state_joy.buttons.get(12));
  EXPECT_EQ(raw_state_joy.rx, 9000);

  // The default goes away: it is cleared before the device is deleted.
  unplug("/dev/input/event2");
  drv->updateDevices();
  drv->refreshDeviceList();
  EXPECT_EQ(drv->getDefaultJoystick(), nullptr);
  EXPECT_EQ(drv->getDeviceCount(), 1);
  EXPECT_FALSE(raw_state_joy.buttons.get(12));
  EXPECT_EQ(raw_state_joy.povValues[0], -1);
  drv->updateDevices();
  node("/dev/input/event1").write(frame({ev(EV_KEY, BTN_EAST, 1)}));
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), drv->getDevice(0));
  EXPECT_TRUE(raw_state_joy.buttons.get(13));

  // Without the automatic default nothing is picked.
  drv->setDefaultJoystick(nullptr);
  drv->enableAutoDefaultJoystick(false);
  node("/dev/input/event1").write(frame({ev(EV_KEY, BTN_EAST, 0)}));
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), nullptr);
}

TEST_F(ClassDriver, IdenticalPadsOnTwoNodesAreTwoDevicesAndRemovalKeepsTheOrder)
{
  for (const char *p : {"/dev/input/event1", "/dev/input/event2", "/dev/input/event3"})
    plug(Pad::X360, p), enumerate(p);
  HidJoystickClassDriver *drv = make();
  drv->refreshDeviceList();
  ASSERT_EQ(drv->getDeviceCount(), 3);
  IGenJoystick *a = drv->getDevice(0), *c = drv->getDevice(2);
  unplug("/dev/input/event2");
  monitor("remove", "/dev/input/event9"); // not ours: ignored
  monitor("change", "/dev/input/event1");
  drv->updateDevices();
  drv->refreshDeviceList();
  ASSERT_EQ(drv->getDeviceCount(), 2);
  EXPECT_EQ(drv->getDevice(0), a);
  EXPECT_EQ(drv->getDevice(1), c);

  // A change record alone is no configuration change.
  monitor("change", "/dev/input/event1");
  drv->updateDevices();
  EXPECT_FALSE(drv->isDeviceConfigChanged());
}

TEST_F(ClassDriver, EveryLiveDriverGetsEveryEvent)
{
  plug(Pad::X360, "/dev/input/event1");
  HidJoystickClassDriver *one = make(), *two = make();
  monitor("add", "/dev/input/event1");
  one->updateDevices(); // one poll reads the event for both
  EXPECT_TRUE(one->isDeviceConfigChanged());
  EXPECT_TRUE(two->isDeviceConfigChanged());
  one->refreshDeviceList();
  two->refreshDeviceList();
  EXPECT_EQ(one->getDeviceCount(), 1);
  EXPECT_EQ(two->getDeviceCount(), 1);
  EXPECT_NE(one->getDevice(0), two->getDevice(0));
  EXPECT_EQ(nodes.openCount(), 2);
  unplug("/dev/input/event1");
  two->updateDevices();
  EXPECT_EQ(nodes.openCount(), 0);
}

TEST_F(ClassDriver, IntervalIsWholeMillisecondsTruncated)
{
  plug(Pad::X360, "/dev/input/event1");
  enumerate("/dev/input/event1");
  HidJoystickClassDriver *drv = make();
  drv->refreshDeviceList();
  drv->enable(true);
  node("/dev/input/event1").write(frame({ev(EV_KEY, BTN_SOUTH, 1)}));
  clock.usec += 5000;
  drv->updateDevices(); // the press
  const int64_t steps[] = {1999, 2999, 999, 1000};
  const int expect[] = {1, 3, 3, 4};
  for (int i = 0; i < 4; i++)
  {
    clock.usec += steps[i];
    drv->updateDevices();
    EXPECT_EQ(drv->getDevice(0)->getRawState().holdTimeMs[12], expect[i]);
  }
  drv->enable(false);
  EXPECT_FALSE(stg_joy.enabled);
  clock.usec += 100000;
  drv->updateDevices(); // disabled: no device update
  EXPECT_EQ(drv->getDevice(0)->getRawState().holdTimeMs[12], 4);
}

TEST_F(ClassDriver, SortsByDeviceIdWhenAsked)
{
  plug(Pad::X360, "/dev/input/event1", 0x0b00);
  plug(Pad::X360, "/dev/input/event2", 0x0a00);
  enumerate("/dev/input/event1");
  enumerate("/dev/input/event2");
  stg_joy.sortDevicesById = true;
  HidJoystickClassDriver *drv = make();
  drv->refreshDeviceList();
  ASSERT_EQ(drv->getDeviceCount(), 2);
  EXPECT_STREQ(drv->getDevice(0)->getDeviceID(), "045E:0A00");
  EXPECT_STREQ(drv->getDevice(1)->getDeviceID(), "045E:0B00");
}

TEST_F(ClassDriver, ChainsToASecondaryDriver)
{
  plug(Pad::X360, "/dev/input/event1");
  enumerate("/dev/input/event1");
  HidJoystickClassDriver *drv = make();
  drv->refreshDeviceList();
  hid_test::ScriptedJoystickDriver sec;
  sec.add("steam", "Steam", 4);
  EXPECT_EQ(drv->setSecondaryClassDrv(&sec), nullptr);
  EXPECT_EQ(drv->getDeviceCount(), 2);
  EXPECT_EQ(drv->getDevice(1), sec.getDevice(0));
  EXPECT_EQ(drv->getDevice(2), nullptr);
  sec.configChanged = true;
  EXPECT_TRUE(drv->isDeviceConfigChanged());
  drv->enable(true);
  drv->updateDevices();
  EXPECT_THAT(sec.calls, ::testing::ElementsAre("enable(1)", "updateDevices"));
  EXPECT_EQ(drv->setSecondaryClassDrv(nullptr), &sec);
  EXPECT_EQ(drv->getDeviceCount(), 1);
}

TEST_F(ClassDriver, DestroyClosesEveryNodeAndClearsTheMirror)
{
  plug(Pad::X360, "/dev/input/event1");
  enumerate("/dev/input/event1");
  HidJoystickClassDriver *drv = make();
  drv->refreshDeviceList();
  drv->enable(true);
  node("/dev/input/event1").write(frame({ev(EV_KEY, BTN_SOUTH, 1)}));
  drv->updateDevices();
  EXPECT_TRUE(raw_state_joy.buttons.get(12));
  stg_joy.devicesPresent = true;
  destroy(drv);
  EXPECT_EQ(nodes.openCount(), 0);
  EXPECT_FALSE(raw_state_joy.buttons.get(12));
  EXPECT_FALSE(stg_joy.devicesPresent);
  EXPECT_TRUE(HidJoystickClassDriver::udev_users.empty());
}

// The launcher's arrangement: the evdev driver as a gamepad member of the composite.
class WithComposite : public ClassDriver
{
protected:
  CompositeJoystickClassDriver *comp = nullptr;
  void SetUp() override
  {
    ClassDriver::SetUp();
    init_main_thread_id();
    vd_init_local_conv(); // the case tables that start-up fills
    comp = CompositeJoystickClassDriver::create();
  }
  void TearDown() override
  {
    comp->destroy(); // destroys the member
    drivers.clear();
    ClassDriver::TearDown();
  }
  HidJoystickClassDriver *member()
  {
    auto *d = static_cast<HidJoystickClassDriver *>(createJoystickClassDriver(false, true));
    comp->addClassDrv(d, true);
    return d;
  }
  IGenJoystick &joy() { return *comp->getDevice(0); }
};

TEST_F(WithComposite, HotPlugReachesTheCompositeAtItsNextUpdate)
{
  plug(Pad::X360, "/dev/input/event1");
  enumerate("/dev/input/event1");
  member();
  EXPECT_EQ(joy().getButtonCount(), 0);
  hid_test::RecordingClient cli;
  comp->useDefClient(&cli);

  comp->updateDevices(); // the member's refresh, then the rebuild
  EXPECT_TRUE(comp->isDeviceConfigChanged());
  EXPECT_TRUE(stg_joy.enabled);
  ASSERT_EQ(joy().getButtonCount(), 29);
  EXPECT_STREQ(joy().getButtonName(12), "CROSS");
  EXPECT_STREQ(joy().getAxisName(0), "L.Thumb.h");

  // The monitor repeats the enumerated pad and reports a change of it: still one device, one record.
  monitor("add", "/dev/input/event1");
  monitor("change", "/dev/input/event1");
  comp->updateDevices();
  EXPECT_EQ(joy().getButtonCount(), 29);
  EXPECT_EQ(comp->getRealDeviceCount(true), 1);

  node("/dev/input/event1").write(frame({ev(EV_KEY, BTN_SOUTH, 1)}));
  cli.calls.clear();
  comp->updateDevices();
  EXPECT_TRUE(joy().getButtonState(12));
  EXPECT_THAT(cli.calls, ::testing::Contains("stateChanged CompositeJoystick 0"));

  // Unplugged and plugged back before the composite's next update: one record, the same ids.
  unplug("/dev/input/event1");
  plug(Pad::X360, "/dev/input/event1");
  monitor("add", "/dev/input/event1");
  comp->updateDevices();
  EXPECT_EQ(joy().getButtonCount(), 29);
  EXPECT_EQ(comp->getRealDeviceCount(true), 1);
  EXPECT_FALSE(joy().getButtonState(12));

  // A second identical pad follows with prefixed names.
  plug(Pad::X360, "/dev/input/event2");
  monitor("add", "/dev/input/event2");
  comp->updateDevices();
  EXPECT_EQ(joy().getButtonCount(), 58);
  EXPECT_STREQ(joy().getButtonName(29 + 12), "C2:CROSS");
  node("/dev/input/event2").write(frame({ev(EV_KEY, BTN_EAST, 1)}));
  comp->updateDevices();
  EXPECT_TRUE(joy().getButtonState(29 + 13));

  // Both gone: the composite has no controls left.
  unplug("/dev/input/event1");
  unplug("/dev/input/event2");
  comp->updateDevices();
  EXPECT_EQ(joy().getButtonCount(), 0);
  EXPECT_FALSE(joy().isConnected());
}
} // namespace
