/*
 * Plays a scripted sequence of joystick frames and logs calls in the order they happen. A test
 * adds devices, queues one function per frame, and each updateDevices runs the next one, which may
 * press buttons, write axes or plug and unplug devices. Plugging changes only a pending list and
 * raises a flag; the visible list follows when refreshDeviceList is called. Devices write to their
 * driver's log, so device and driver calls form one sequence.
 */
#pragma once
// A joystick class driver whose devices a test scripts: their IDs, names, control counts, states and
// hot-plugging, frame by frame. It records the calls it and its devices get, so it can stand as a member
// of the real composite driver.

#include <humanInput/hiJoystick.h>
#include <ioSys/dataBlock.h>

#include <functional>
#include <memory>
#include <stdio.h>
#include <string>
#include <vector>

namespace hid_test
{
struct ScriptedJoystick final : HumanInput::IGenJoystick
{
  std::string id = "scripted", name = "Scripted";
  std::vector<std::string> buttonNames, axisNames, povNames;
  // Scripts write this record directly, and the getters for buttons, axes and hats read from it.
  HumanInput::JoystickRawState state;
  HumanInput::IGenJoystickClient *client = nullptr;
  bool connected = true;
  // Also feeds the dead zone answer: user 2 and stick 1 give 10 * 3 + 1 = 31.
  unsigned short userId = 0;
  // Points into the driver and is not owned. With null, notes are dropped. A device kept by a
  // shared pointer must not log after its driver is gone.
  std::vector<std::string> *log = nullptr; // the driver's call log

  // n controls named "<prefix>0", "<prefix>1", ...
  static std::vector<std::string> names(const char *prefix, int n)
  {
    std::vector<std::string> r;
    for (int i = 0; i < n; i++)
      r.push_back(prefix + std::to_string(i));
    return r;
  }
  // The device name goes in front, as in "Pad.doRumble(1,0)", which separates device entries from
  // the driver's own in the shared log.
  void note(const std::string &s)
  {
    if (log)
      log->push_back(name + "." + s);
  }
  // Button 40 is bit 8 of word 1. Releasing indexes the word directly, so b must lie in 0 to 255.
  // Only the current buttons change; buttonsLast is left to the script.
  void press(int b, bool down = true)
  {
    if (down)
      state.buttons.set(unsigned(b));
    else
      state.buttons.bits[b / 32] &= ~(1u << (b % 32));
  }

  const char *getName() const override { return name.c_str(); }
  const char *getDeviceID() const override { return id.c_str(); }
  bool getDeviceDesc(DataBlock &out) const override
  {
    // Clearing first keeps whatever the caller's block held before from mixing with the answer.
    out.clearData();
    out.setStr("scriptedName", name.c_str());
    return true;
  }
  unsigned short getUserId() const override { return userId; }
  const HumanInput::JoystickRawState &getRawState() const override { return state; }
  void setClient(HumanInput::IGenJoystickClient *cli) override
  {
    swap_device_client(client, cli, this);
  }
  HumanInput::IGenJoystickClient *getClient() const override { return client; }
  static const char *at(const std::vector<std::string> &v, int i)
  {
    // The text belongs to the string in the vector, so the pointer holds only until that name is
    // changed or removed.
    return i >= 0 && i < int(v.size()) ? v[size_t(i)].c_str() : nullptr;
  }
  static int find(const std::vector<std::string> &v, const char *n)
  {
    // A null name ends the loop at once and gives -1, before it could reach the string comparison.
    // With duplicate names the lowest index wins.
    for (size_t i = 0; n && i < v.size(); i++)
      if (v[i] == n)
        return int(i);
    return -1;
  }
  int getButtonCount() const override { return int(buttonNames.size()); }
  const char *getButtonName(int i) const override { return at(buttonNames, i); }
  int getAxisCount() const override { return int(axisNames.size()); }
  const char *getAxisName(int i) const override { return at(axisNames, i); }
  int getPovHatCount() const override { return int(povNames.size()); }
  const char *getPovHatName(int i) const override { return at(povNames, i); }
  int getButtonId(const char *n) const override { return find(buttonNames, n); }
  int getAxisId(const char *n) const override { return find(axisNames, n); }
  int getPovHatId(const char *n) const override { return find(povNames, n); }
  void setAxisLimits(int a, float lo, float hi) override
  {
    char b[96];
    // %g drops trailing zeros, so limits of -1.0f and 0.5f are logged as "-1,0.5"; expected
    // strings must be written that way.
    snprintf(b, sizeof(b), "setAxisLimits(%d,%g,%g)", a, lo, hi);
    note(b);
  }
  bool getButtonState(int b) const override { return state.buttons.get(unsigned(b)); }
  // Axis i reads x, y, z, rx, ry, rz, slider 0, slider 1.
  int rawAxis(int a) const
  {
    const int v[8] = {state.x, state.y, state.z, state.rx, state.ry, state.rz, state.slider[0], state.slider[1]};
    // The bound is the eight values of the record, not the number of named axes, so an axis
    // without a name still reads its value.
    return a >= 0 && a < 8 ? v[a] : 0;
  }
  float getAxisPos(int a) const override { return float(rawAxis(a)); }
  int getAxisPosRaw(int a) const override { return rawAxis(a); }
  // An index outside the four hats answers -1, the same as a centred hat, since 0 is a direction.
  int getPovHatAngle(int h) const override { return h >= 0 && h < 4 ? state.povValues[h] : -1; }
  void doRumble(float l, float r) override
  {
    char b[64];
    snprintf(b, sizeof(b), "doRumble(%g,%g)", l, r);
    note(b);
  }
  void setLight(bool set, unsigned char r, unsigned char g, unsigned char bl) override
  {
    char b[64];
    snprintf(b, sizeof(b), "setLight(%d,%d,%d,%d)", int(set), r, g, bl);
    note(b);
  }
  bool isConnected() override { return connected; }
  bool isStickDeadZoneSetupSupported() const override { return true; }
  void setStickDeadZoneScale(int stick, float scale) override
  {
    char b[64];
    snprintf(b, sizeof(b), "setStickDeadZoneScale(%d,%g)", stick, scale);
    note(b);
  }
  // 10 + the stick: tells which device answered.
  float getStickDeadZoneAbs(int stick) const override { return 10.0f * float(userId + 1) + float(stick); }
};

// Owns its devices through shared pointers, so one device can be in the visible and the pending
// list at the same time.
struct ScriptedJoystickDriver final : HumanInput::IGenJoystickClassDrv
{
  // The devices the driver reports, and those it will report after its next refreshDeviceList.
  std::vector<std::shared_ptr<ScriptedJoystick>> devs, pending;
  // Run one per updateDevices, in order: the frames of the script.
  std::vector<std::function<void(ScriptedJoystickDriver &)>> frames;
  // Index of the next frame to run; it stops at the end of the script.
  size_t frame = 0;
  // Raised by plug and unplug, lowered by refreshDeviceList.
  bool configChanged = false;
  // The driver's own answer on dead zone support, set by the test; each device answers true
  // regardless.
  bool deadZones = false;
  std::vector<std::string> calls;
  // Optional flag owned by the test, which can still be read after the driver itself is gone.
  bool *destroyed = nullptr;

  // A device present from the start.
  ScriptedJoystick &add(const char *id, const char *name, int buttons, int axes = 0, int povs = 0)
  {
    auto d = make(id, name, buttons, axes, povs);
    devs.push_back(d);
    // Replaces the whole pending list, so a device plugged but not yet refreshed would be lost.
    // Add the starting devices before any hot-plugging.
    pending = devs;
    return *d;
  }
  // Hot-plugging: the device arrives (or leaves) at the next refresh, which the driver asks for.
  ScriptedJoystick &plug(const char *id, const char *name, int buttons, int axes = 0, int povs = 0)
  {
    auto d = make(id, name, buttons, axes, povs);
    // Only the pending list grows here, so device count and indices stay as they were until the
    // refresh. The returned device can already be prepared.
    pending.push_back(d);
    configChanged = true;
    return *d;
  }
  // The device is matched by address, not by ID. It stays in devs, and so stays alive, until the
  // refresh; after that the reference may no longer be valid.
  void unplug(const ScriptedJoystick &d)
  {
    for (size_t i = 0; i < pending.size(); i++)
      if (pending[i].get() == &d)
      {
        pending.erase(pending.begin() + long(i));
        // Leaving the loop right after the erase means the shifted list is not walked any further.
        break;
      }
    configChanged = true;
  }
  // Does no range check, unlike getDevice, so the index must be below the current device count.
  ScriptedJoystick &dev(int i) { return *devs[size_t(i)]; }

  std::shared_ptr<ScriptedJoystick> make(const char *id, const char *name, int buttons, int axes, int povs)
  {
    auto d = std::make_shared<ScriptedJoystick>();
    d->id = id;
    d->name = name;
    // Control names carry the device name: "Pad" with two buttons gets "Pad.b0" and "Pad.b1".
    // Devices with different names can then be told apart by their controls.
    d->buttonNames = ScriptedJoystick::names((std::string(name) + ".b").c_str(), buttons);
    d->axisNames = ScriptedJoystick::names((std::string(name) + ".a").c_str(), axes);
    d->povNames = ScriptedJoystick::names((std::string(name) + ".h").c_str(), povs);
    d->log = &calls;
    return d;
  }

  void enable(bool on) override { calls.push_back(on ? "enable(1)" : "enable(0)"); }
  void acquireDevices() override { calls.push_back("acquireDevices"); }
  void unacquireDevices() override { calls.push_back("unacquireDevices"); }
  // The test owns the driver; destroy only says that it happened.
  void destroy() override
  {
    calls.push_back("destroy");
    if (destroyed)
      *destroyed = true;
  }
  void refreshDeviceList() override
  {
    calls.push_back("refreshDeviceList");
    // The pointers are copied, not the devices, so a joystick that stays plugged in keeps its
    // address, state and client. The pending list remains as the base for the next change.
    devs = pending;
    configChanged = false;
  }
  int getDeviceCount() const override { return int(devs.size()); }
  void updateDevices() override
  {
    calls.push_back("updateDevices");
    // The index moves on before the frame runs. Once the script is used up, further updates are
    // only logged.
    if (frame < frames.size())
      frames[frame++](*this);
  }
  HumanInput::IGenJoystick *getDevice(int i) const override
  {
    return i >= 0 && i < int(devs.size()) ? devs[size_t(i)].get() : nullptr;
  }
  HumanInput::IGenJoystick *getDeviceByUserId(unsigned short) const override { return nullptr; }
  bool isDeviceConfigChanged() const override { return configChanged; }
  void useDefClient(HumanInput::IGenJoystickClient *cli) override
  {
    // Reaches only the devices visible now; one that arrives with a later refresh has no client
    // until it is given one.
    for (auto &d : devs)
      d->setClient(cli);
  }
  HumanInput::IGenJoystick *getDefaultJoystick() override { return nullptr; }
  void setDefaultJoystick(HumanInput::IGenJoystick *) override {}
  void enableAutoDefaultJoystick(bool) override {}
  HumanInput::IGenJoystickClassDrv *setSecondaryClassDrv(HumanInput::IGenJoystickClassDrv *) override { return nullptr; }
  bool isStickDeadZoneSetupSupported() const override { return deadZones; }
  void setStickDeadZoneScale(int stick, bool main_dev, float scale) override
  {
    char b[64];
    // The driver's version logs three arguments and no device name, so it cannot be mistaken for
    // the two-argument entry of a device.
    snprintf(b, sizeof(b), "setStickDeadZoneScale(%d,%d,%g)", stick, int(main_dev), scale);
    calls.push_back(b);
  }
};
} // namespace hid_test
