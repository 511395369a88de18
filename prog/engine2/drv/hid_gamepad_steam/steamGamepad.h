/*
 * Polls Steam controllers and passes their buttons and axes on to joystick clients. The class
 * driver owns the pads, rebuilds them in refreshDeviceList and updates them in updateDevices,
 * where a change in which controllers answer just sets a flag that a refresh clears. Each pad
 * reads its controller through get_controller_state, keeps the last packet number to spot repeats,
 * and calls its client on new packets. The default pad's state is also copied to the global
 * raw_state_joy. Pointers to pads end with the next refresh.
 */
#pragma once
// Steam controllers 0..3 as joysticks: each answering controller is a pad of 28 buttons (18 real ones,
// stick directions and centred clicks) and 6 axes.

#include <humanInput/hiJoystick.h>
#include <joystickClassDrvBase.h>

#include <stdint.h>

namespace HumanInput
{
class SteamGamepadDevice final : public IGenJoystick
{
public:
  // The real buttons take indexes 0 to 17 and the virtual ones 18 to 27; getButtonCount and the
  // idle-timer test rely on that split.
  static constexpr int BUTTONS_NUM = 28, AXES_NUM = 6, REAL_BUTTONS_NUM = 18;
  static const char *const buttonName[BUTTONS_NUM];
  static const char *const axisName[AXES_NUM];
  // The auto-repeat clock, shared by every pad.
  static int lastKeyPressedTime;

  SteamGamepadDevice(int pad_idx, const char *name, int ord);
  ~SteamGamepadDevice();

  // Whether the buttons changed.
  bool updateState(int dt_ms, bool is_default, bool has_default);
  int padIndex() const { return padIdx; }

  const char *getName() const override { return name; }
  const char *getDeviceID() const override { return "steam"; }
  bool getDeviceDesc(DataBlock &blk) const override;
  // The controller index, so it can have gaps, unlike the place in the device list.
  unsigned short getUserId() const override { return padIdx; }
  const JoystickRawState &getRawState() const override { return state; }
  void setClient(IGenJoystickClient *cli) override;
  IGenJoystickClient *getClient() const override { return client; }
  int getButtonCount() const override;
  const char *getButtonName(int idx) const override;
  int getAxisCount() const override { return AXES_NUM; }
  const char *getAxisName(int idx) const override;
  int getPovHatCount() const override { return 0; }
  const char *getPovHatName(int) const override { return nullptr; }
  int getButtonId(const char *name) const override;
  int getAxisId(const char *name) const override;
  int getPovHatId(const char *) const override { return -1; }
  void setAxisLimits(int axis_id, float min_val, float max_val) override;
  bool getButtonState(int btn_id) const override;
  float getAxisPos(int axis_id) const override;
  int getAxisPosRaw(int axis_id) const override;
  int getPovHatAngle(int) const override { return -1; }
  void doRumble(float left, float right) override;
  bool isConnected() override;

private:
  uint16_t ord, padIdx;
  // Starts at the highest number, so a controller whose first packet is 0 is read as new.
  unsigned lastPacketNum = ~0u;
  IGenJoystickClient *client = nullptr;
  JoystickRawState state;
  // Kept as a pointer and not copied; the driver passes entries of its static gamepadName.
  const char *name;
  struct Axis
  {
    // Points at a value inside state; the position is v * k + b.
    int *v;
    float k, b;
  } axes[AXES_NUM];
  uint16_t rumbleLeft = 0, rumbleRight = 0;
};

class SteamGamepadClassDriver final : public JoystickClassDrvBase
{
public:
  static const char *const gamepadName[4];

  SteamGamepadClassDriver();
  ~SteamGamepadClassDriver();
  bool init(const char *vdf_path);
  void destroyDevices();

  void enable(bool on) override;
  void acquireDevices() override;
  void unacquireDevices() override;
  void destroy() override;
  void refreshDeviceList() override;
  int getDeviceCount() const override;
  void updateDevices() override;
  IGenJoystick *getDevice(int idx) const override;
  IGenJoystick *getDeviceByUserId(unsigned short user_id) const override;
  void useDefClient(IGenJoystickClient *cli) override;

private:
  // Bit (3 - i) for each answering controller index i.
  static int pollMask();
  void shutdownController();

  // The first deviceCount entries are owned pads without gaps; the rest are null.
  SteamGamepadDevice *devices[4] = {};
  int padMask = 0;
  int deviceCount = 0;
  IGenJoystickClient *client = nullptr;
  int64_t lastUpdateTicks = 0;
  bool enabled = false;
  // This driver's own init of the controller interface succeeded and was not yet undone.
  bool controllerInited = false;
};
} // namespace HumanInput
