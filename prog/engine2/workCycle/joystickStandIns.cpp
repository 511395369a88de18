// Joystick stand-in: the evdev driver finds no device.
#include <humanInput/hiJoyCreate.h>
#include <humanInput/hiJoystick.h>
#include <memory/vestaMem.h>

#include <new>

namespace
{
// A driver that finds no device.
struct NoDeviceJoystickDrv : HumanInput::IGenJoystickClassDrv
{
  // The one call with a lasting effect: the flag is kept in the shared joystick settings, not in
  // the driver.
  void enable(bool on) override { HumanInput::stg_joy.enabled = on; }
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void refreshDeviceList() override {}
  // Agrees with the null device getters below, so a loop over the devices has nothing to visit.
  int getDeviceCount() const override { return 0; }
  void updateDevices() override {}
  HumanInput::IGenJoystick *getDevice(int) const override { return nullptr; }
  HumanInput::IGenJoystick *getDeviceByUserId(unsigned short) const override { return nullptr; }
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(HumanInput::IGenJoystickClient *) override {}
  HumanInput::IGenJoystick *getDefaultJoystick() override { return nullptr; }
  void setDefaultJoystick(HumanInput::IGenJoystick *) override {}
  void enableAutoDefaultJoystick(bool) override {}
  // The given driver is not kept, and null says that there was no earlier one.
  HumanInput::IGenJoystickClassDrv *setSecondaryClassDrv(HumanInput::IGenJoystickClassDrv *) override { return nullptr; }
};

// The evdev driver's place: made on the start-up heap, and dropped when it cannot start.
struct EvdevJoystickDrv final : NoDeviceJoystickDrv
{
  EvdevJoystickDrv(bool, bool) {}
  bool init() { return true; }
  // The object was built by placement new in inimem memory, so it is destroyed and freed by hand;
  // delete would use the wrong heap. The driver must not be touched afterwards.
  void destroy() override
  {
    this->~EvdevJoystickDrv();
    inimem->free(this);
  }
};
} // namespace

// The caller receives the driver and ends it with destroy(). If init fails, the object is taken
// down here and null is returned.
HumanInput::IGenJoystickClassDrv *HumanInput::createJoystickClassDriver(bool exclude_xinput, bool remap_360)
{
  void *mem = inimem->alloc(sizeof(EvdevJoystickDrv));
  EvdevJoystickDrv *drv = new (mem) EvdevJoystickDrv(exclude_xinput, remap_360);
  if (drv->init())
    return drv;
  drv->~EvdevJoystickDrv();
  inimem->free(mem);
  return nullptr;
}
