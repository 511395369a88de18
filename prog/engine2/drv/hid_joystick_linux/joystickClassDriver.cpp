/*
 * Keeps the list of evdev joysticks and polls them, with an optional secondary driver chained
 * behind it. Device events arrive through the static callback, wait in each live driver's
 * pendingActions, and change the list only in refreshDeviceList. updateDevices polls udev first,
 * then reads each device and settles which one is the default. Every driver registers itself in
 * udev_users on construction and must leave it before its memory goes.
 */
#include "joystickClassDriver.h"
#include "evdevIo.h"
#include "joystickDevice.h"

#include <humanInput/hiJoyCreate.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>

#include <algorithm>
#include <ctype.h>
#include <new>
#include <string.h>

namespace HumanInput
{
UDev HidJoystickClassDriver::udev(&HidJoystickClassDriver::on_device_action, nullptr);
std::vector<HidJoystickClassDriver *> HidJoystickClassDriver::udev_users;

static bool same_str(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }
static bool same_device(const UDev::Device &a, const UDev::Device &b)
{
  // The model is compared as well as the node, since a node path can be reused by a different
  // device.
  return same_str(a.devnode, b.devnode) && same_str(a.model, b.model);
}
static bool name_has_stick(const char *name)
{
  if (!name)
    return false;
  static const char word[] = "stick";
  for (const char *p = name; *p; p++)
  {
    size_t i = 0;
    while (word[i] && p[i] && tolower((unsigned char)p[i]) == word[i])
      i++;
    if (!word[i])
      return true;
  }
  return false;
}

HidJoystickClassDriver::HidJoystickClassDriver(bool exclude_x360, bool remap_x360) :
  JoystickClassDrvBase(true), lastUpdateUsec(evdev_clock.nowUsec()), remapX360(remap_x360), excludeX360(exclude_x360)
{
  // The callback walks this list, so from here on the driver receives device events.
  udev_users.push_back(this);
}

HidJoystickClassDriver::~HidJoystickClassDriver()
{
  // Unregister first, so the shared callback can no longer reach a driver whose devices are being
  // deleted.
  udev_users.erase(std::remove(udev_users.begin(), udev_users.end(), this), udev_users.end());
  raw_state_joy.reset();
  defaultJoystick = nullptr;
  if (secondary)
  {
    secondary->setDefaultJoystick(nullptr);
    secondary->unacquireDevices();
  }
  for (HidJoystickDevice *d : devices)
    delete d;
  devices.clear();
  pendingActions.clear();
}

bool HidJoystickClassDriver::init()
{
  // Failure to start udev is the only error; finding no joystick still succeeds, with
  // stg_joy.enabled left false.
  if (!udev.init())
    return false;
  stg_joy.enabled = false;
  udev.enumerateDevices();
  for (size_t i = 1; i < devices.size(); i++)
    if (name_has_stick(devices[i]->getName()))
      std::swap(devices[0], devices[i]);
  if (getDeviceCount() > 0)
    enable(true);
  return true;
}

void HidJoystickClassDriver::on_device_action(const UDev::Device &dev, UDev::Action action, void *)
{
  for (HidJoystickClassDriver *drv : udev_users)
  {
    drv->pendingActions.push_back(UDevAction{dev, int(action)});
    drv->deviceConfigChanged = true;
    // Closing the descriptor at once stops polling of a vanished node, while pointers to the
    // object stay valid until the queued removal is applied.
    if (action == UDev::REMOVE)
    {
      const int i = drv->findDevice(dev);
      if (i >= 0)
        drv->devices[size_t(i)]->setConnected(false); // the node goes now, the object at the refresh
    }
  }
}

int HidJoystickClassDriver::findDevice(const UDev::Device &dev) const
{
  for (size_t i = 0; i < devices.size(); i++)
    if (same_device(devices[i]->getDesc(), dev))
      return int(i);
  return -1;
}

void HidJoystickClassDriver::refreshDeviceList()
{
  deviceConfigChanged = false;
  // Applying may not queue more (no udev calls here), but take the queue first all the same.
  std::vector<UDevAction> actions;
  actions.swap(pendingActions);
  for (const UDevAction &a : actions)
    onDeviceAction(a.device, a.action);
  if (stg_joy.sortDevicesById)
    std::sort(devices.begin(), devices.end(), [](HidJoystickDevice *a, HidJoystickDevice *b) {
      // Devices with equal IDs are ordered by address, which keeps the comparison a strict
      // ordering as std::sort requires.
      const int c = strcmp(a->getDeviceID(), b->getDeviceID());
      return c != 0 ? c < 0 : std::less<HidJoystickDevice *>()(a, b);
    });
}

void HidJoystickClassDriver::onDeviceAction(const UDev::Device &dev, int action)
{
  if (dev.type != UDev::JOYSTICK)
    return;
  const int i = findDevice(dev);
  if (action == UDev::ADD)
  {
    // A known device keeps its object, and so its tables and client; only the description and the
    // connection are renewed.
    if (i >= 0)
    {
      devices[size_t(i)]->updateDevice(dev);
      devices[size_t(i)]->setConnected(true);
      return;
    }
    HidJoystickDevice *d = new HidJoystickDevice(dev, remapX360);
    // Ask the device, not remapX360: its constructor drops the remapping when the controls do not
    // fit the layout. With remapX360 set and excludeX360 clear, only pads that fit are kept; with
    // remapX360 clear, no device is remapped and all are kept.
    const bool remapped = d->isRemappedAsX360();
    if ((remapped && !excludeX360) || (!remapped && !remapX360))
      devices.push_back(d);
    else
      delete d;
    return;
  }
  if (i < 0)
    return;
  HidJoystickDevice *d = devices[size_t(i)];
  debug("joystick %s removed", d->getName());
  // The default must never point at a deleted device.
  if (defaultJoystick == d)
    setDefaultJoystick(nullptr);
  devices.erase(devices.begin() + i);
  delete d;
}

void HidJoystickClassDriver::updateDevices()
{
  udev.poll();
  if (!enabled)
    return;
  const int64_t now = evdev_clock.nowUsec();
  const int dt = int((now - lastUpdateUsec) / 1000);
  lastUpdateUsec = now;

  if (defaultJoystick)
  {
    // Every device is read, but only the default one writes raw_state_joy.
    for (HidJoystickDevice *d : devices)
      d->updateState(dt, d == defaultJoystick);
  }
  else if (autoDefault)
  {
    for (size_t i = 0; i < devices.size(); i++)
    {
      HidJoystickDevice *d = devices[i];
      // updateState returns true only for a button change, so moving a stick does not claim the
      // default. The loop runs on after a match, so the remaining devices are still read in this
      // pass.
      if (d->updateState(dt, false) && !defaultJoystick)
      {
        setDefaultJoystick(d);
        if (IGenJoystickClient *c = d->getClient())
          c->stateChanged(d, int(i));
      }
    }
  }
  else
    for (HidJoystickDevice *d : devices)
      d->updateState(dt, false);

  if (secondary)
  {
    secondary->updateDevices();
    // The secondary's choice is taken only while this driver has no default, so a local device
    // wins.
    if (!defaultJoystick)
      setDefaultJoystick(secondary->getDefaultJoystick());
  }
}

int HidJoystickClassDriver::getDeviceCount() const
{
  return int(devices.size()) + (secondary ? secondary->getDeviceCount() : 0);
}

IGenJoystick *HidJoystickClassDriver::getDevice(int idx) const
{
  if (idx < 0)
    return nullptr;
  if (idx < int(devices.size()))
    return devices[size_t(idx)];
  // Own devices come first and the secondary's follow: with two own devices, index 3 is the
  // secondary's index 1.
  return secondary ? secondary->getDevice(idx - int(devices.size())) : nullptr;
}

IGenJoystick *HidJoystickClassDriver::getDeviceByUserId(unsigned short user_id) const
{
  for (HidJoystickDevice *d : devices)
    if (d->getUserId() == user_id)
      return d;
  return secondary ? secondary->getDeviceByUserId(user_id) : nullptr;
}

void HidJoystickClassDriver::useDefClient(IGenJoystickClient *cli)
{
  client = cli;
  for (HidJoystickDevice *d : devices)
    d->setClient(cli);
  if (secondary)
    secondary->useDefClient(cli);
}

void HidJoystickClassDriver::enable(bool on)
{
  enabled = on;
  stg_joy.enabled = on;
  // updateDevices does not advance this time while disabled, so restarting it here keeps the idle
  // period out of the next hold-time step.
  lastUpdateUsec = evdev_clock.nowUsec();
  if (secondary)
    secondary->enable(on);
}

void HidJoystickClassDriver::acquireDevices()
{
  if (secondary)
    secondary->acquireDevices();
}

void HidJoystickClassDriver::unacquireDevices()
{
  if (secondary)
    secondary->unacquireDevices();
}

void HidJoystickClassDriver::destroyDevices()
{
  // Drop the default before the deletes, or it would point at a freed device.
  setDefaultJoystick(nullptr);
  unacquireDevices();
  for (HidJoystickDevice *d : devices)
    delete d;
  devices.clear();
}

void HidJoystickClassDriver::destroy()
{
  destroyDevices();
  stg_joy.devicesPresent = false;
  if (secondary)
    secondary->destroy();
  // Cleared because the destructor would otherwise call into the secondary just destroyed.
  secondary = nullptr;
  // The object was placed in inimem memory by createJoystickClassDriver, so it is destroyed and
  // freed by hand; no member may be touched afterwards.
  this->~HidJoystickClassDriver();
  inimem->free(this);
}

IGenJoystickClassDrv *createJoystickClassDriver(bool exclude_xinput, bool remap_360)
{
  void *mem = inimem->alloc(sizeof(HidJoystickClassDriver));
  HidJoystickClassDriver *drv = new (mem) HidJoystickClassDriver(exclude_xinput, remap_360);
  if (drv->init())
    return drv;
  // The destructor has to run before the free, because the constructor already put the driver in
  // udev_users.
  drv->~HidJoystickClassDriver();
  inimem->free(mem);
  return nullptr;
}
} // namespace HumanInput
