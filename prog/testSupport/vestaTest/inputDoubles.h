/*
 * Stands in for mouse, keyboard and joystick hardware behind the humanInput interfaces. A test
 * writes a device's public state, and getRawState() returns a reference to that same object, so
 * the next read sees the change. Devices store the client they are given but send it nothing
 * themselves; events arrive only when a test or a derived type calls the client. The drivers own
 * their devices by value, hand out pointers into that storage, and take the device type as a
 * template parameter so a derived double can be plugged in.
 */
#pragma once
// Input devices and class drivers that only hold a state the test writes, and clients that write down
// what they hear as lines of text ("down 0", "wheel 100"). Tests derive from them to watch one operation.
#include <humanInput/hiJoystick.h>

#include <string>
#include <vector>

namespace vesta_test
{
// A mixin for doubles that need a call log. Lines stay in call order and repeats are kept, so a
// test can compare the whole vector or clear it between steps.
struct InputTrace
{
  std::vector<std::string> calls;
  void note(const std::string &s) { calls.push_back(s); }
  // Lines that begin with the prefix.
  std::vector<std::string> only(const std::string &prefix) const
  {
    std::vector<std::string> r;
    // The match is on characters, not words: "down" finds "down 0" and "down 1", and "down 1"
    // would also find "down 12". An empty prefix returns all lines.
    for (const std::string &c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0)
        r.push_back(c);
    return r;
  }
};

// Each callback stores the device before it adds its line, so after an event lastDevice and
// calls.back() describe the same call.
struct RecordingPointingClient : HumanInput::IGenPointingClient, InputTrace
{
  HumanInput::IGenPointing *lastDevice = nullptr;
  void attached(HumanInput::IGenPointing *m) override { lastDevice = m, note("attached"); }
  // The pointer is kept on detach too, so a test can check which device let go. It does not show
  // that a device is still attached.
  void detached(HumanInput::IGenPointing *m) override { lastDevice = m, note("detached"); }
  // The movement deltas are dropped; a test that needs them has to override this method.
  void gmcMouseMove(HumanInput::IGenPointing *m, float, float) override { lastDevice = m, note("move"); }
  void gmcMouseButtonDown(HumanInput::IGenPointing *m, int b) override { lastDevice = m, note("down " + std::to_string(b)); }
  void gmcMouseButtonUp(HumanInput::IGenPointing *m, int b) override { lastDevice = m, note("up " + std::to_string(b)); }
  void gmcMouseWheel(HumanInput::IGenPointing *m, int s) override { lastDevice = m, note("wheel " + std::to_string(s)); }
};

// Apart from state and client, the answers are constants: setters such as
// setRelativeMovementMode() and hideMouseCursor() are ignored, and their getters keep returning
// false.
struct FakePointing : HumanInput::IGenPointing
{
  HumanInput::PointingRawState state = {};
  HumanInput::IGenPointingClient *client = nullptr;
  const char *getName() const override { return "fake"; }
  const HumanInput::PointingRawState &getRawState() const override { return state; }
  // Only stores the pointer, without calling attached() or detached(). A test that expects those
  // lines must derive and send them.
  void setClient(HumanInput::IGenPointingClient *cli) override { client = cli; }
  HumanInput::IGenPointingClient *getClient() const override { return client; }
  int getBtnCount() const override { return 0; }
  const char *getBtnName(int) const override { return nullptr; }
  void setRelativeMovementMode(bool) override {}
  bool getRelativeMovementMode() override { return false; }
  void setClipRect(int, int, int, int) override {}
  void setPosition(int, int) override {}
  void setMouseCapture(void *) override {}
  void releaseMouseCapture() override {}
  bool isPointerOverWindow() override { return true; }
  void hideMouseCursor(bool) override {}
  bool isMouseCursorHidden() override { return false; }
  bool isLeftHanded() const override { return false; }
};

// Reports 256 keys but has no name for any of them, so getKeyName() gives null even for an index
// in range.
struct FakeKeyboard : HumanInput::IGenKeyboard
{
  HumanInput::KeyboardRawState state = {};
  HumanInput::IGenKeyboardClient *client = nullptr;
  const char *getName() const override { return "fake"; }
  const HumanInput::KeyboardRawState &getRawState() const override { return state; }
  void setClient(HumanInput::IGenKeyboardClient *cli) override { client = cli; }
  HumanInput::IGenKeyboardClient *getClient() const override { return client; }
  // The one operation here that changes state: keys the test has set are lost once the tested code
  // calls it.
  void resetKeys() override { state.reset(); }
  int getKeyCount() const override { return 256; }
  const char *getKeyName(int) const override { return nullptr; }
};

// Buttons, axes and hats are reported as absent, and the per-item getters return constants without
// looking at state. Values written to state are therefore seen through getRawState() only; a
// double whose getters should agree with it must override them.
struct FakeJoystick : HumanInput::IGenJoystick
{
  HumanInput::JoystickRawState state;
  HumanInput::IGenJoystickClient *client = nullptr;
  const char *getName() const override { return "fake"; }
  const char *getDeviceID() const override { return "fake"; }
  bool getDeviceDesc(DataBlock &) const override { return false; }
  unsigned short getUserId() const override { return 0; }
  const HumanInput::JoystickRawState &getRawState() const override { return state; }
  void setClient(HumanInput::IGenJoystickClient *cli) override { client = cli; }
  HumanInput::IGenJoystickClient *getClient() const override { return client; }
  int getButtonCount() const override { return 0; }
  const char *getButtonName(int) const override { return nullptr; }
  int getAxisCount() const override { return 0; }
  const char *getAxisName(int) const override { return nullptr; }
  int getPovHatCount() const override { return 0; }
  const char *getPovHatName(int) const override { return nullptr; }
  // Name lookups find nothing, in line with the zero counts above.
  int getButtonId(const char *) const override { return -1; }
  int getAxisId(const char *) const override { return -1; }
  int getPovHatId(const char *) const override { return -1; }
  void setAxisLimits(int, float, float) override {}
  bool getButtonState(int) const override { return false; }
  float getAxisPos(int) const override { return 0.0f; }
  int getAxisPosRaw(int) const override { return 0; }
  int getPovHatAngle(int) const override { return -1; }
  bool isConnected() override { return true; }
};

// A class driver over a fixed list of devices; the operations a test does not watch do nothing.
template <class Base, class Iface, class Dev>
struct FakeClassDrvBase : Base
{
  // getDevice() returns addresses of these elements, so growing or shrinking the vector after a
  // pointer has been handed out can leave that pointer dangling.
  std::vector<Dev> devs;
  // Default-constructs the devices in place, so Dev needs a default constructor. The count must
  // not be negative, since the cast would turn it into a huge size; 0 gives a driver with no
  // devices.
  explicit FakeClassDrvBase(int count = 1) : devs(size_t(count)) {}
  void enable(bool) override {}
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() const override { return int(devs.size()); }
  void updateDevices() override {}
  Iface *getDevice(int i) const override
  {
    // The interface asks for a mutable device from a const method, hence the cast. With two
    // devices, 0 and 1 give pointers, while -1 and 2 give null.
    return i >= 0 && i < int(devs.size()) ? const_cast<Dev *>(&devs[size_t(i)]) : nullptr;
  }
};

// The inherited constructor lets FakePointingDrv<>(2) make two devices; without an argument there
// is one.
template <class Dev = FakePointing>
struct FakePointingDrv : FakeClassDrvBase<HumanInput::IGenPointingClassDrv, HumanInput::IGenPointing, Dev>
{
  using FakeClassDrvBase<HumanInput::IGenPointingClassDrv, HumanInput::IGenPointing, Dev>::FakeClassDrvBase;
  void useDefClient(HumanInput::IGenPointingClient *) override {}
};

// Reports an unchanged device configuration, so code that polls for changes never sees one here.
template <class Dev = FakeKeyboard>
struct FakeKeyboardDrv : FakeClassDrvBase<HumanInput::IGenKeyboardClassDrv, HumanInput::IGenKeyboard, Dev>
{
  using FakeClassDrvBase<HumanInput::IGenKeyboardClassDrv, HumanInput::IGenKeyboard, Dev>::FakeClassDrvBase;
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(HumanInput::IGenKeyboardClient *) override {}
};

// Lookup by user id finds nothing, even though FakeJoystick reports id 0; devices are reached by
// index or as the default joystick.
template <class Dev = FakeJoystick>
struct FakeJoystickDrv : FakeClassDrvBase<HumanInput::IGenJoystickClassDrv, HumanInput::IGenJoystick, Dev>
{
  using FakeClassDrvBase<HumanInput::IGenJoystickClassDrv, HumanInput::IGenJoystick, Dev>::FakeClassDrvBase;
  HumanInput::IGenJoystick *getDeviceByUserId(unsigned short) const override { return nullptr; }
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(HumanInput::IGenJoystickClient *) override {}
  // The default is the first device, whatever setDefaultJoystick() was given, and null when the
  // driver was made with count 0. The this-> is needed because the base class depends on the
  // template parameter.
  HumanInput::IGenJoystick *getDefaultJoystick() override { return this->getDevice(0); }
  void setDefaultJoystick(HumanInput::IGenJoystick *) override {}
  void enableAutoDefaultJoystick(bool) override {}
  HumanInput::IGenJoystickClassDrv *setSecondaryClassDrv(HumanInput::IGenJoystickClassDrv *) override { return nullptr; }
};
} // namespace vesta_test
