// The GUI joystick input over fake evdev pads, read by the evdev class driver behind the composite as the
// launcher arranges it, over the stand-in libudev.
#include "deviceFixture.h"
#include "joystickClassDriver.h"
#include "stubUdevEnv.h"
#include "../veguiTestEnv.h"
#include <veGUI/accessKey.h>
#include <veGUI/guiScene.h>
#include <coreUtil/fastNameMap.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiJoyCreate.h>
#include <kernel/vestaProcess.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

static const bool stub_udev_first = hid_test::use_library_dir(STUB_UDEV_DIR);

namespace
{
using namespace HumanInput;
using hid_test::ev;
using hid_test::frame;
using hid_test::Pad;
using hid_test::StubUdev;
using Lines = std::vector<std::string>;
const char *const JOY = "ID_INPUT_JOYSTICK=1\nID_MODEL=Pad";

std::vector<int> bits_of(const ButtonBits &b)
{
  std::vector<int> r;
  for (int i : b) r.push_back(i);
  return r;
}

// The host's joystick client: every state change goes to the scene. A scene without a root hands the
// events straight to its input callback, which writes them down.
struct Host : IGenJoystickClient, vegui::ObjScene::IInputCallback
{
  vegui::ObjScene *scene = nullptr;
  Lines got;
  void attached(IGenJoystick *) override {}
  void detached(IGenJoystick *) override {}
  void stateChanged(IGenJoystick *j, int) override { EXPECT_TRUE(scene->onJoystickStateChanged(j)); }
  void onMouseCallback(vegui::InputEvent, int, short, short, int) override {}
  void onKbdCallback(vegui::InputEvent, int, int, wchar_t) override {}
  void onJoystickCallback(IGenJoystick *, int joy, int ev, int btn, const ButtonBits &, bool gui) override
  {
    got.push_back(std::to_string(joy) + (ev == vegui::IEV_JOY_DOWN ? " down " : " up ") + std::to_string(btn) +
                  (gui ? " gui" : ""));
  }
  Lines take()
  {
    Lines l;
    l.swap(got);
    return l;
  }
};

class EvdevPads : public hid_test::DeviceFixture
{
protected:
  IGenJoystickClassDrv *prevJoy = nullptr;
  std::unique_ptr<vegui::ObjScene> scene;
  Host host;

  void SetUp() override
  {
    DeviceFixture::SetUp();
    StubUdev::get().reset();
    stg_joy = JoystickSettings();
    init_main_thread_id();
    prevJoy = global_cls_drv_joy;
    scene.reset(new vegui::ObjScene(nullptr, 1 << 16));
    scene->inputCallback = &host;
    host.scene = scene.get();
  }
  void TearDown() override
  {
    vegui::clear_devices();
    if (drv)
    {
      drv->useDefClient(nullptr);
      drv->destroy();
    }
    vegui::set_joystick_autorepeat(0, 0, 0);
    scene.reset();
    global_cls_drv_joy = prevJoy;
    StubUdev::get().reset();
    DeviceFixture::TearDown();
  }
  IGenJoystickClassDrv *drv = nullptr;
  // The evdev class driver alone over the plugged pads, pad 0 the default joystick; its hold times follow
  // the test's clock.
  void startDriver(int pads)
  {
    drv = createJoystickClassDriver(false, true);
    drv->refreshDeviceList();
    drv->enable(true);
    ASSERT_EQ(drv->getDeviceCount(), pads);
    global_cls_drv_joy = drv;
    drv->enableAutoDefaultJoystick(false);
    drv->setDefaultJoystick(drv->getDevice(0));
    vegui::register_device_joystick(true, nullptr);
    ASSERT_EQ(vegui::AccessKey::getJoystickCount(), pads);
    drv->useDefClient(&host);
  }
  void update(int ms = 10)
  {
    clock.advanceMs(ms);
    drv->updateDevices();
  }
  void plug(Pad pad, const std::string &path)
  {
    nodes.add(hid_test::make_pad(pad, path));
    StubUdev::get().enumAdd(("/sys/class/input/" + path.substr(path.rfind('/') + 1)).c_str(), path.c_str(), JOY);
  }
  void send(const char *path, std::vector<input_event> evs) { node(path).write(frame(evs)); }
  static int64_t code(const char *n) { return vegui::AccessKey::devKeyMap->getStrId(n); }
};

class BehindComposite : public EvdevPads
{
protected:
  CompositeJoystickClassDriver *comp = nullptr;
  void SetUp() override
  {
    EvdevPads::SetUp();
    plug(Pad::X360, "/dev/input/event1");
    comp = CompositeJoystickClassDriver::create();
    comp->addClassDrv(createJoystickClassDriver(false, true), true);
    comp->updateDevices();
    ASSERT_EQ(comp->getDeviceCount(), 1);
    ASSERT_GT(comp->getDevice(0)->getButtonCount(), 27);
    global_cls_drv_joy = comp;
    vegui::register_device_joystick(true, nullptr);
    comp->useDefClient(&host);
  }
  void TearDown() override
  {
    comp->useDefClient(nullptr);
    vegui::clear_devices();
    comp->destroy();
    EvdevPads::TearDown();
  }
  void updateComp(int ms = 10)
  {
    clock.advanceMs(ms);
    comp->updateDevices();
  }
};
} // namespace

TEST_F(BehindComposite, NamesAndRealButtonsOfTheVirtualButtons)
{
  ASSERT_NE(vegui::AccessKey::devKeyMap, nullptr);
  EXPECT_EQ(vegui::AccessKey::devKeyMap->size(), 42);
  EXPECT_EQ(code("J:LS"), 776);
  EXPECT_EQ(code("j:dpad.up"), 792);
  ASSERT_EQ(vegui::AccessKey::getJoystickCount(), 1);
  EXPECT_EQ(bits_of(vegui::AccessKey::getJoyRealKeys(0, 0)), (std::vector<int>{0, 20}));
  EXPECT_EQ(bits_of(vegui::AccessKey::getJoyRealKeys(0, 8)), (std::vector<int>{6, 26}));
  EXPECT_EQ(bits_of(vegui::AccessKey::getJoyRealKeys(0, 24)), (std::vector<int>{0}));
  // The pad's own names for the buttons the virtual buttons are built from.
  IGenJoystick *j = comp->getDevice(0);
  EXPECT_STREQ(j->getButtonName(26), "L3.Centered");
  EXPECT_STREQ(j->getButtonName(20), "LS.Up");
  EXPECT_STREQ(j->getButtonName(12), "CROSS");
}

TEST_F(BehindComposite, PadButtonsBecomeGuiEventsAndAxesAloneNone)
{
  // L3 with the stick centred is the centred click, 26: J:L.Thumb and J:LS.
  send("/dev/input/event1", {ev(EV_KEY, BTN_THUMBL, 1)});
  updateComp();
  EXPECT_EQ(host.take(), (Lines{"0 down 26 gui"}));
  vegui::AccessKey::onJoyKeyDown(0, 26); // as the frame pass does with the event
  EXPECT_TRUE(vegui::AccessKey::isJoyVirtualKeyPressed(0, 8));
  send("/dev/input/event1", {ev(EV_KEY, BTN_THUMBL, 0)});
  updateComp();
  EXPECT_EQ(host.take(), (Lines{"0 up 26 gui"}));
  vegui::AccessKey::onJoyKeyUp(0, 26);

  // A small stick move changes only axes.
  send("/dev/input/event1", {ev(EV_ABS, ABS_X, 1000)});
  updateComp();
  EXPECT_TRUE(host.take().empty());

  // The left stick pushed up is LS.Up, 20: J:D.Up answers, J:Dpad.Up does not.
  send("/dev/input/event1", {ev(EV_ABS, ABS_X, 0), ev(EV_ABS, ABS_Y, -32000)});
  updateComp();
  EXPECT_EQ(host.take(), (Lines{"0 down 20 gui"})) << "evdev's negative Y is up";
  vegui::AccessKey::onJoyKeyDown(0, 20);
  EXPECT_TRUE(vegui::AccessKey::isJoyVirtualKeyPressed(0, 0));
  EXPECT_TRUE(vegui::AccessKey::isJoyVirtualKeyPressed(0, 18));
  EXPECT_FALSE(vegui::AccessKey::isJoyVirtualKeyPressed(0, 24));
}

TEST_F(EvdevPads, AutoRepeatNeedsNotifications)
{
  plug(Pad::X360, "/dev/input/event1");
  startDriver(1);
  vegui::set_joystick_autorepeat(500, 100, 1u << 12);
  send("/dev/input/event1", {ev(EV_KEY, BTN_SOUTH, 1)});
  update();
  EXPECT_EQ(host.take(), (Lines{"0 down 12 gui"}));
  // Each step: time passed, whether the stick moves (a notification), the events expected.
  struct Step
  {
    int ms;
    bool notify;
    Lines want;
  };
  const Step steps[] = {
      {300, true, {}},
      {300, false, {}}, // past the start delay, but nothing changed: no notification, no repeat
      {10, true, {"0 down 12 gui"}},
      {50, true, {}},
      {60, true, {"0 down 12 gui"}},
      {1000, true, {"0 down 12 gui"}},
  };
  int x = 0, i = 0;
  for (const Step &s : steps)
  {
    SCOPED_TRACE("step " + std::to_string(i++));
    if (s.notify) send("/dev/input/event1", {ev(EV_ABS, ABS_X, x += 10)});
    update(s.ms);
    EXPECT_EQ(host.take(), s.want) << "hold " << drv->getDevice(0)->getRawState().holdTimeMs[12];
  }
  send("/dev/input/event1", {ev(EV_KEY, BTN_SOUTH, 0)});
  update();
  EXPECT_EQ(host.take(), (Lines{"0 up 12 gui"}));
}

TEST_F(EvdevPads, ASecondPadThatIsNotTheDefaultGivesPlainKinds)
{
  plug(Pad::X360, "/dev/input/event1");
  plug(Pad::X360, "/dev/input/event2");
  startDriver(2);
  send("/dev/input/event2", {ev(EV_KEY, BTN_SOUTH, 1)});
  update();
  send("/dev/input/event1", {ev(EV_KEY, BTN_EAST, 1)});
  update();
  EXPECT_EQ(host.take(), (Lines{"1 down 12", "0 down 13 gui"}));
  send("/dev/input/event2", {ev(EV_ABS, ABS_X, 1000)});
  update();
  EXPECT_TRUE(host.take().empty()) << "axes alone";
}
