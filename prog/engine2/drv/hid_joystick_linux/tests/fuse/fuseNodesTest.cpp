// The room's unchanged code on fake nodes served through FUSE: real open, ioctl and close calls,
// input_event records written to the node files, and hot-plug through the stand-in libudev.
#include "fuseNodes.h"
#include "joystickClassDriver.h"
#include "joystickDevice.h"
#include "pads.h"
#include "stubUdevEnv.h"

#include <humanInput/hiJoyCreate.h>
#include <memory/vestaMem.h>
#include <vestaTest/checkCapture.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace HumanInput;
using hid_test::ev;
using hid_test::FakeEvdevNode;
using hid_test::frame;
using hid_test::Pad;
using hid_test::StubUdev;

// The initializer is there for its call, which runs during static initialization, so the directory
// is chosen before a test body first needs libudev.
static const bool stub_udev_first = hid_test::use_library_dir(STUB_UDEV_DIR);

namespace
{
// The node name ties the helpers together: plug() creates the node, desc() points a device at its
// path and send() changes its state from outside, so all three must get the same name.
class OverFuse : public ::testing::Test
{
protected:
  hid_test::FuseNodes fuse;
  hid_test::ManualClock clock;
  vesta_test::CheckCaptureHooks hooks;

  void SetUp() override
  {
    // TearDown still runs after a skip, so restore() and stop() are also called when nothing was
    // installed or mounted.
    if (access("/dev/fuse", R_OK | W_OK) != 0 || !fuse.start())
      GTEST_SKIP() << "FUSE cannot be mounted here";
    // Device code makes its calls through this global table, so the system entries must be in
    // place before a device is built.
    evdev_io = evdev_system_io;
    StubUdev::get().reset();
    vesta_test::CheckCapture::clear();
    hooks.install();
    HidJoystickDevice::lastKeyPressedTime = 0;
    raw_state_joy.reset();
  }
  void TearDown() override
  {
    hooks.restore();
    fuse.stop();
  }
  FakeEvdevNode &plug(Pad pad, const char *name) { return fuse.add(hid_test::make_pad(pad, name)); }
  // Records go to the node file with write(2), as a test tool would send them.
  void send(const char *name, const std::vector<input_event> &evs)
  {
    const int fd = ::open(fuse.path(name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A failed ASSERT leaves only send(); the test body goes on.
    ASSERT_EQ(::write(fd, evs.data(), evs.size() * sizeof(input_event)), ssize_t(evs.size() * sizeof(input_event)));
    ::close(fd);
  }
  UDev::Device desc(const char *name)
  {
    UDev::Device d;
    d.devnode = str_dup(fuse.path(name).c_str(), strmem);
    d.name = str_dup("Fake Pad", strmem);
    // Both pad kinds get these same ids, so a GENERIC pad that stays unmapped is not told apart by
    // this descriptor.
    d.inputId[1] = 0x045e, d.inputId[2] = 0x028e;
    d.type = UDev::JOYSTICK;
    return d;
  }
};

TEST_F(OverFuse, EachUpdateMakesOneIoctlPerAxisTwoPerHatAndOneForTheKeys)
{
  struct Case
  {
    Pad pad;
    bool remap;
    // An update should cost axes + 2 * hats + 1 requests: 10, 9 and 4 for the three cases.
    // Remapping gives the X360 pad its seventh axis, R+L.Trigger.
    int axes, hats;
  } cases[] = {{Pad::X360, true, 7, 1}, {Pad::X360, false, 6, 1}, {Pad::GENERIC, true, 3, 0}};
  int k = 0;
  for (const Case &c : cases)
  {
    const std::string name = "event" + std::to_string(k++);
    FakeEvdevNode &n = plug(c.pad, name.c_str());
    HidJoystickDevice d(desc(name.c_str()), c.remap);
    EXPECT_EQ(d.isRemappedAsX360(), c.remap && c.pad == Pad::X360);
    for (int i = 0; i < 3; i++)
    {
      send(name.c_str(), frame({ev(EV_ABS, ABS_X, 100 * i), ev(EV_KEY, BTN_SOUTH, i & 1)}));
      // Read after the constructor's own queries, so the difference covers updateState() alone.
      const int before = n.ioctlCalls;
      d.updateState(16, false);
      EXPECT_EQ(n.ioctlCalls - before, c.axes + 2 * c.hats + 1);
    }
  }
}

TEST_F(OverFuse, StateWrittenToTheNodeFileReachesTheDevice)
{
  plug(Pad::X360, "event1");
  HidJoystickDevice d(desc("event1"), true);
  ASSERT_TRUE(d.isRemappedAsX360());
  EXPECT_EQ(d.getButtonCount(), 29);
  EXPECT_STREQ(d.getAxisName(6), "R+L.Trigger");
  // Hat X 1 with hat Y -1 is right and up together, hence 4500 for 45 degrees. ABS_Y changes sign
  // on the way: -20000 reads back as 20000, with LS.Up set.
  send("event1", frame({ev(EV_KEY, BTN_SOUTH, 1), ev(EV_ABS, ABS_HAT0X, 1), ev(EV_ABS, ABS_HAT0Y, -1), ev(EV_ABS, ABS_Y, -20000)}));
  EXPECT_TRUE(d.updateState(16, false));
  EXPECT_TRUE(d.getButtonState(12));
  EXPECT_EQ(d.getPovHatAngle(0), 4500);
  EXPECT_TRUE(d.getButtonState(0));  // D.Up
  EXPECT_TRUE(d.getButtonState(3));  // D.Right
  EXPECT_TRUE(d.getButtonState(20)); // LS.Up
  EXPECT_EQ(d.getAxisPosRaw(1), 20000);
  // FUSE delivers the release after close() has returned, so the count is waited for, not read
  // once.
  EXPECT_TRUE(fuse.waitOpenFiles(1));
  d.setConnected(false);
  EXPECT_TRUE(fuse.waitOpenFiles(0));
}

TEST_F(OverFuse, HotPlugThroughTheStandInUdev)
{
  plug(Pad::X360, "event1");
  const char *props = "ID_INPUT_JOYSTICK=1\nID_MODEL=Pad";
  StubUdev::get().enumAdd("/sys/a", fuse.path("event1").c_str(), props);
  IGenJoystickClassDrv *drv = createJoystickClassDriver(false, true);
  ASSERT_NE(drv, nullptr);
  drv->refreshDeviceList();
  ASSERT_EQ(drv->getDeviceCount(), 1);
  drv->enable(true);
  send("event1", frame({ev(EV_KEY, BTN_EAST, 1)}));
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), drv->getDevice(0));
  EXPECT_TRUE(raw_state_joy.buttons.get(13));

  // A second pad arrives, the first one goes.
  plug(Pad::X360, "event2");
  ASSERT_EQ(StubUdev::get().monitorPush("add", "/sys/b", fuse.path("event2").c_str(), props), 0);
  // The node goes while the driver still holds it open; updateDevices() then has to close it on
  // the queued event.
  fuse.remove("event1");
  ASSERT_EQ(StubUdev::get().monitorPush("remove", "/sys/a", fuse.path("event1").c_str(), props), 0);
  drv->updateDevices();
  EXPECT_TRUE(fuse.waitOpenFiles(0)); // the removed pad's node is closed at once; the new one is not open yet
  drv->refreshDeviceList();
  ASSERT_EQ(drv->getDeviceCount(), 1);
  // The removed pad was the default, and event2 has sent no input yet.
  EXPECT_EQ(drv->getDefaultJoystick(), nullptr);
  EXPECT_TRUE(fuse.waitOpenFiles(1));
  drv->destroy();
  EXPECT_TRUE(fuse.waitOpenFiles(0));
}
} // namespace
