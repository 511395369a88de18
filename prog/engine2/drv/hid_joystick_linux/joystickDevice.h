#pragma once
// One joystick behind one evdev node. The state is read by queries on every update (ranges of every
// axis and hat, the key bitmap), never from the event stream; pads that fit are laid out as X360 pads.
#include "udevMonitor.h"

#include <humanInput/hiJoystick.h>

#include <vector>

namespace HumanInput
{
extern const char *const joyXboxButtonName[28];
extern const char *const joyXboxAxisName[7];

class HidJoystickDevice final : public IGenJoystick
{
public:
  static constexpr int NO_AXIS = 63, NO_KEY = 767;
  static constexpr int X360_BUTTONS = 28, X360_AXES = 7;

  struct AbsInfo
  {
    int value, minimum, maximum, fuzz, flat, resolution;
  };
  struct AxisData
  {
    int code = NO_AXIS;
    AbsInfo absInfo = {}; // value: the normalised position after an update
    float kMin = -1.0f, kMax = 1.0f;
    char *name = nullptr;
    bool valid = false;
  };
  struct PovHatData : AxisData
  {
    char *axisNameH = nullptr, *axisNameV = nullptr;
  };
  struct ButtonData
  {
    int code = NO_KEY;
    char *name = nullptr;
    bool present = false;
  };

  // Millisecond time of the last press or repeat, shared by every device.
  static int lastKeyPressedTime;

  HidJoystickDevice(const UDev::Device &dev, bool remap_x360);
  ~HidJoystickDevice();
  HidJoystickDevice(const HidJoystickDevice &) = delete;
  HidJoystickDevice &operator=(const HidJoystickDevice &) = delete;

  // False without doing anything when not connected; else whether the buttons changed.
  bool updateState(int dt_msec, bool def);
  void updateDevice(const UDev::Device &dev);
  void setConnected(bool on);
  bool isRemappedAsX360() const { return remappedAsX360; }
  const UDev::Device &getDesc() const { return desc; }
  int getVirtualPOVAxis(int hat_id, int axis) const;

  const char *getName() const override { return desc.name ? desc.name : ""; }
  const char *getDeviceID() const override { return deviceId; }
  bool getDeviceDesc(DataBlock &) const override { return false; }
  unsigned short getUserId() const override { return 0; }
  const JoystickRawState &getRawState() const override { return state; }
  void setClient(IGenJoystickClient *cli) override;
  IGenJoystickClient *getClient() const override { return client; }
  int getButtonCount() const override { return int(buttonList.size()); }
  const char *getButtonName(int idx) const override;
  int getAxisCount() const override { return int(axisList.size() + 2 * povHatList.size()); }
  const char *getAxisName(int idx) const override;
  int getPovHatCount() const override { return int(povHatList.size()); }
  const char *getPovHatName(int idx) const override;
  int getButtonId(const char *name) const override;
  int getAxisId(const char *name) const override;
  int getPovHatId(const char *name) const override;
  void setAxisLimits(int axis_id, float min_val, float max_val) override;
  bool getButtonState(int btn_id) const override;
  float getAxisPos(int axis_id) const override;
  int getAxisPosRaw(int axis_id) const override;
  int getPovHatAngle(int hat_id) const override;
  bool isConnected() override { return connected; }

private:
  bool queryAbs(int code, AbsInfo &out) const;
  int normalise(const AxisData &a, const AbsInfo &q) const;
  void clearTables();

  UDev::Device desc;
  IGenJoystickClient *client = nullptr;
  JoystickRawState state;
  bool connected = false;
  bool remappedAsX360 = false;
  std::vector<ButtonData> buttonList;
  std::vector<AxisData> axisList;
  std::vector<PovHatData> povHatList;
  int fd = -1;
  char deviceId[10] = {};
};
} // namespace HumanInput
