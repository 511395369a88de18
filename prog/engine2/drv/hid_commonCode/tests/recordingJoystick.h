/*
 * Gives tests a joystick whose raw state they write directly and a driver that owns a fixed row of
 * such joysticks. A test builds the driver with a device count, fetches devices by index, and
 * edits the state or reads back the client pointer. Names, counts and lookups answer with
 * constants, so only the raw state and the client carry information. Updating and refreshing do
 * nothing, so values change only when somebody writes them.
 */
#pragma once
// A joystick and its class driver that do nothing but hold a state and record what their client hears.
#include <humanInput/hiJoystick.h>

#include <string>
#include <vector>

namespace hid_test
{
struct RecordingJoystick : HumanInput::IGenJoystick
{
  HumanInput::JoystickRawState state;
  HumanInput::IGenJoystickClient *client = nullptr;
  const char *getName() const override { return "rec"; }
  const char *getDeviceID() const override { return "rec"; }
  bool getDeviceDesc(DataBlock &) const override { return false; }
  unsigned short getUserId() const override { return 0; }
  // Hands out a reference, so a later write to the state shows through one obtained earlier.
  const HumanInput::JoystickRawState &getRawState() const override { return state; }
  // Only the pointer is stored: the client is not owned and is not told about the change, so it
  // must outlive its use here.
  void setClient(HumanInput::IGenJoystickClient *cli) override { client = cli; }
  HumanInput::IGenJoystickClient *getClient() const override { return client; }
  int getButtonCount() const override { return 0; }
  const char *getButtonName(int) const override { return nullptr; }
  int getAxisCount() const override { return 0; }
  const char *getAxisName(int) const override { return nullptr; }
  int getPovHatCount() const override { return 0; }
  const char *getPovHatName(int) const override { return nullptr; }
  int getButtonId(const char *) const override { return -1; }
  int getAxisId(const char *) const override { return -1; }
  int getPovHatId(const char *) const override { return -1; }
  void setAxisLimits(int, float, float) override {}
  bool getButtonState(int) const override { return false; }
  float getAxisPos(int) const override { return 0; }
  int getAxisPosRaw(int) const override { return 0; }
  int getPovHatAngle(int) const override { return -1; }
  bool isConnected() override { return true; }
};

struct RecordingJoystickDrv : HumanInput::IGenJoystickClassDrv
{
  std::vector<RecordingJoystick> devs;
  explicit RecordingJoystickDrv(int n) : devs(size_t(n)) {}
  void enable(bool) override {}
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() const override { return int(devs.size()); }
  void updateDevices() override {}
  HumanInput::IGenJoystick *getDevice(int i) const override
  {
    // The method is const but must return a mutable device, hence the cast. The pointer leads into
    // the vector's storage, so resizing devs invalidates it.
    return i >= 0 && i < int(devs.size()) ? const_cast<RecordingJoystick *>(&devs[size_t(i)]) : nullptr;
  }
  HumanInput::IGenJoystick *getDeviceByUserId(unsigned short) const override { return nullptr; }
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(HumanInput::IGenJoystickClient *) override {}
  // The default is the first device, or null when the driver was built with none;
  // setDefaultJoystick does not alter this.
  HumanInput::IGenJoystick *getDefaultJoystick() override { return getDevice(0); }
  void setDefaultJoystick(HumanInput::IGenJoystick *) override {}
  void enableAutoDefaultJoystick(bool) override {}
  HumanInput::IGenJoystickClassDrv *setSecondaryClassDrv(HumanInput::IGenJoystickClassDrv *) override { return nullptr; }
};
} // namespace hid_test
