#pragma once

// The joystick class drivers as the application creates them.

#include <humanInput/hiJoystick.h>

#include <stdint.h>

namespace HumanInput
{
class CompositeJoystickDevice;

// Localised texts for the composite's control names. kind: 0 a whole name, 1 a device name, 2 the
// "Axis" part, 3 the "POV" part, 4 the "Button" part. An empty answer keeps the name as it is.
class ICompositeLocalization
{
public:
  virtual const char *getLocalizedName(int kind, const char *name) = 0;
};

// Merges the devices of up to four other joystick drivers (its members) into one device.
class CompositeJoystickClassDriver : public IGenJoystickClassDrv
{
public:
  static constexpr int MAX_CLASS_DRV = 4;

  static CompositeJoystickClassDriver *create();
  bool init() { return true; }

  // A null or repeated driver is ignored; a fifth one is refused.
  void addClassDrv(IGenJoystickClassDrv *drv, bool gamepad);
  void refreshCompositeDevicesList();
  // Forgets every record, so ids are handed out afresh.
  void resetDevicesList();
  void setLocClient(ICompositeLocalization *loc, bool refresh);
  ICompositeLocalization *getLocClient() const { return locClient; }
  // -1: every device.
  void setRumbleTargetRealDevIdx(int idx);

  // records: the number of records, disconnected ones included; else the members' device count.
  int getRealDeviceCount(bool records) const;
  const char *getRealDeviceName(int real_dev_idx) const;
  const char *getRealDeviceID(int real_dev_idx) const;
  bool getRealDeviceDesc(int real_dev_idx, DataBlock &blk) const;
  const char *getNativeAxisName(int axis_id) const;
  const char *getNativeButtonName(int btn_id) const;
  int remapAbsButtonId(int abs_id, int &real_dev_idx) const;
  int remapAbsAxisId(int abs_id, int &real_dev_idx) const;
  int remapAbsPovHatId(int abs_id, int &real_dev_idx) const;
  int remapRelButtonId(int rel_id, int real_dev_idx) const;
  int remapRelAxisId(int rel_id, int real_dev_idx) const;
  int remapRelPovHatId(int rel_id, int real_dev_idx) const;
  bool isAxisDigital(int axis_id) const;
  void destroyDevices() { unacquireDevices(); }
  bool isGamepadPresent() const { return gamepadPresent; }

  void enable(bool on) override;
  void acquireDevices() override;
  void unacquireDevices() override;
  void destroy() override;
  void refreshDeviceList() override {}
  int getDeviceCount() const override { return 1; }
  void updateDevices() override;

  IGenJoystick *getDevice(int idx) const override;
  IGenJoystick *getDeviceByUserId(unsigned short user_id) const override;
  bool isDeviceConfigChanged() const override { return deviceConfigChanged; }
  void useDefClient(IGenJoystickClient *cli) override;
  IGenJoystick *getDefaultJoystick() override;
  void setDefaultJoystick(IGenJoystick *) override {}
  void enableAutoDefaultJoystick(bool) override {}
  IGenJoystickClassDrv *setSecondaryClassDrv(IGenJoystickClassDrv *drv) override;
  bool isStickDeadZoneSetupSupported() const override { return true; }
  float getStickDeadZoneScale(int stick_idx, bool main_dev) const override;
  void setStickDeadZoneScale(int stick_idx, bool main_dev, float scale) override;
  float getStickDeadZoneAbs(int stick_idx, bool main_dev, IGenJoystick *joy = nullptr) const override;

  struct Slot
  {
    IGenJoystickClassDrv *drv = nullptr;
    bool gamepad = false;
  };

protected:
  CompositeJoystickClassDriver();
  ~CompositeJoystickClassDriver();

  Slot classDrv[MAX_CLASS_DRV];
  IGenJoystickClient *client = nullptr;
  CompositeJoystickDevice *compositeDevice = nullptr;
  int64_t lastUpdateTicks = 0;
  bool enabled = false;
  bool deviceConfigChanged = false;
  bool gamepadPresent = false;
  ICompositeLocalization *locClient = nullptr;
  float stickDeadZoneScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
};

IGenJoystickClassDrv *createSteamJoystickClassDriver(const char *vdf_path);
// The evdev driver; null when it cannot start.
IGenJoystickClassDrv *createJoystickClassDriver(bool exclude_xinput, bool remap_360);
} // namespace HumanInput
