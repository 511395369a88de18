#pragma once
// The Linux joystick class driver: evdev devices found and hot-plugged through one shared UDev. Hot-plug
// events queue on every live driver and take effect at the owner's next refreshDeviceList.
#include "udevMonitor.h"

#include <humanInput/hiJoystick.h>
#include <joystickClassDrvBase.h>

#include <vector>

namespace HumanInput
{
class HidJoystickDevice;

class HidJoystickClassDriver final : public JoystickClassDrvBase
{
public:
  struct UDevAction
  {
    UDev::Device device;
    int action;
  };

  static UDev udev;
  static std::vector<HidJoystickClassDriver *> udev_users;
  static void on_device_action(const UDev::Device &dev, UDev::Action action, void *user);

  HidJoystickClassDriver(bool exclude_x360, bool remap_x360);
  ~HidJoystickClassDriver();
  HidJoystickClassDriver(const HidJoystickClassDriver &) = delete;
  HidJoystickClassDriver &operator=(const HidJoystickClassDriver &) = delete;

  bool init();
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
  void onDeviceAction(const UDev::Device &dev, int action);
  int findDevice(const UDev::Device &dev) const;

  std::vector<HidJoystickDevice *> devices;
  IGenJoystickClient *client = nullptr;
  int64_t lastUpdateUsec = 0;
  bool enabled = false;
  bool remapX360;
  bool excludeX360;
  std::vector<UDevAction> pendingActions;
};
} // namespace HumanInput
