// Joystick stand-ins: the composite driver and the Steam and evdev drivers find no device.
#include <humanInput/hiJoyCreate.h>
#include <humanInput/hiJoystick.h>
#include <memory/vestaMem.h>

#include <new>
#include <vector>

namespace
{
// No joystick devices: the composite's default joystick exists and stays disconnected.
struct NoJoystick final : HumanInput::IGenJoystick
{
  HumanInput::JoystickRawState state;
  HumanInput::IGenJoystickClient *client = nullptr;
  const char *getName() const override { return "composite"; }
  const char *getDeviceID() const override { return "composite"; }
  bool getDeviceDesc(DataBlock &) const override { return false; }
  unsigned short getUserId() const override { return 0; }
  const HumanInput::JoystickRawState &getRawState() const override { return state; }
  void setClient(HumanInput::IGenJoystickClient *cli) override
  {
    if (cli == client)
      return;
    if (client)
      client->detached(this);
    client = cli;
    if (client)
      client->attached(this);
  }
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
  float getAxisPos(int) const override { return 0.0f; }
  int getAxisPosRaw(int) const override { return 0; }
  int getPovHatAngle(int) const override { return -1; }
  bool isConnected() override { return false; }
};

// A driver that finds no device.
struct NoDeviceJoystickDrv : HumanInput::IGenJoystickClassDrv
{
  void enable(bool on) override { HumanInput::stg_joy.enabled = on; }
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() const override { return 0; }
  void updateDevices() override {}
  HumanInput::IGenJoystick *getDevice(int) const override { return nullptr; }
  HumanInput::IGenJoystick *getDeviceByUserId(unsigned short) const override { return nullptr; }
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(HumanInput::IGenJoystickClient *) override {}
  HumanInput::IGenJoystick *getDefaultJoystick() override { return nullptr; }
  void setDefaultJoystick(HumanInput::IGenJoystick *) override {}
  void enableAutoDefaultJoystick(bool) override {}
  HumanInput::IGenJoystickClassDrv *setSecondaryClassDrv(HumanInput::IGenJoystickClassDrv *) override { return nullptr; }
};

struct EmptyJoystickDrv final : NoDeviceJoystickDrv
{
  void destroy() override { delete this; }
};

// The evdev driver's place: made on the start-up heap, and dropped when it cannot start.
struct EvdevJoystickDrv final : NoDeviceJoystickDrv
{
  EvdevJoystickDrv(bool, bool) {}
  bool init() { return true; }
  void destroy() override
  {
    this->~EvdevJoystickDrv();
    inimem->free(this);
  }
};

struct CompositeJoystickDrv final : HumanInput::CompositeJoystickClassDriver
{
  std::vector<HumanInput::IGenJoystickClassDrv *> sources;
  NoJoystick composite;

  ~CompositeJoystickDrv()
  {
    for (HumanInput::IGenJoystickClassDrv *d : sources)
      d->destroy();
  }
  bool addClassDrv(HumanInput::IGenJoystickClassDrv *drv, bool) override
  {
    if (!drv)
      return false;
    sources.push_back(drv);
    return true;
  }
  void enable(bool on) override { HumanInput::stg_joy.enabled = on; }
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override
  {
    if (global_cls_composite_drv_joy == this)
      global_cls_composite_drv_joy = nullptr;
    delete this;
  }
  void refreshDeviceList() override {}
  int getDeviceCount() const override { return 1; }
  void updateDevices() override {}
  HumanInput::IGenJoystick *getDevice(int idx) const override
  {
    return idx == 0 ? const_cast<NoJoystick *>(&composite) : nullptr;
  }
  HumanInput::IGenJoystick *getDeviceByUserId(unsigned short) const override { return nullptr; }
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(HumanInput::IGenJoystickClient *cli) override { composite.setClient(cli); }
  HumanInput::IGenJoystick *getDefaultJoystick() override { return &composite; }
  void setDefaultJoystick(HumanInput::IGenJoystick *) override {}
  void enableAutoDefaultJoystick(bool) override {}
  HumanInput::IGenJoystickClassDrv *setSecondaryClassDrv(HumanInput::IGenJoystickClassDrv *) override { return nullptr; }
};
} // namespace

HumanInput::CompositeJoystickClassDriver *HumanInput::CompositeJoystickClassDriver::create()
{
  return new CompositeJoystickDrv;
}
HumanInput::IGenJoystickClassDrv *HumanInput::createSteamJoystickClassDriver(const char *) { return new EmptyJoystickDrv; }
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
