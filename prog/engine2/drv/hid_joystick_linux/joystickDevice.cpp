/*
 * Opens one evdev node, builds tables of its hats, axes and buttons from the kernel's capability
 * bits, and polls current values by ioctl instead of reading queued events. The constructor tries
 * a fixed X360 layout if asked and otherwise lists the controls in code order. updateState then
 * normalises the axes, derives buttons and hat angles, and tells the client when something
 * changed. The getters only return what the last poll stored. The tables are not rebuilt on
 * reconnection, so control indices hold for the object's lifetime.
 */
#include "joystickDevice.h"
#include "evdevIo.h"

#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>

#include <fcntl.h>
#include <linux/input.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace HumanInput
{
const char *const joyXboxButtonName[28] = {"D.Up", "D.Down", "D.Left", "D.Right", "Start", "Select", "L3", "R3", "L1", "R1",
  "0x0400", "0x0800", "CROSS", "CIRCLE", "SQUARE", "TRIANGLE", "L2", "R2", "LS.Right", "LS.Left", "LS.Up", "LS.Down",
  "RS.Right", "RS.Left", "RS.Up", "RS.Down", "L3.Centered", "R3.Centered"};
const char *const joyXboxAxisName[7] = {"L.Thumb.h", "L.Thumb.v", "R.Thumb.h", "R.Thumb.v", "L.Trigger", "R.Trigger",
  "R+L.Trigger"};

namespace
{
constexpr int NO_KEY = HidJoystickDevice::NO_KEY, NO_AXIS = HidJoystickDevice::NO_AXIS;
// Slots with NO_KEY have no key code of their own: updateState fills the D-pad from the first hat,
// and L2, R2 and the stick directions from axes. BTN_NORTH and BTN_WEST stand at SQUARE and
// TRIANGLE because the Linux header defines them as aliases of BTN_X and BTN_Y.
const int x360KeyMap[28] = {NO_KEY, NO_KEY, NO_KEY, NO_KEY, BTN_START, BTN_SELECT, BTN_THUMBL, BTN_THUMBR, BTN_TL, BTN_TR,
  NO_KEY, NO_KEY, BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, NO_KEY, NO_KEY, NO_KEY, NO_KEY, NO_KEY, NO_KEY, NO_KEY, NO_KEY,
  NO_KEY, NO_KEY, NO_KEY, NO_KEY};
// Each row gives the preferred axis code and the one to try when the device lacks it.
const int x360AxisMap[7][2] = {{ABS_X, NO_AXIS}, {ABS_Y, NO_AXIS}, {ABS_RX, NO_AXIS}, {ABS_RY, NO_AXIS}, {ABS_Z, ABS_BRAKE},
  {ABS_RZ, ABS_GAS}, {ABS_X, ABS_X}};
// Indexed by X360 axis slot, in normalised units; 0 means no dead zone, as no value is both above
// and below zero.
const int axis_dead_thres[7] = {7849, 7849, 8689, 8689, 3000, 3000, 0};

// Positions in joyXboxButtonName and x360KeyMap, so all three must change together. Each stick's
// directions take four consecutive slots in the order right, left, up, down.
enum
{
  B_L2 = 16,
  B_R2 = 17,
  B_LS_RIGHT = 18,
  B_L3 = 6,
  B_R3 = 7,
  B_L3_CENTERED = 26,
  B_R3_CENTERED = 27,
  B_D_UP = 0,
  B_D_DOWN = 1,
  B_D_LEFT = 2,
  B_D_RIGHT = 3,
};
constexpr int KEY_BYTES = (KEY_MAX + 1) / 8; // 96
// Just over half of RANGE; the fraction means 16383 stays off and 16384 switches on, with no equal
// case.
constexpr double STICK_THRES = 16383.5;
constexpr int RANGE = 32000;

const char *std_axis_name(int code)
{
  switch (code)
  {
    case 0: return "X Axis";
    case 1: return "Y Axis";
    case 2: return "Z Axis";
    case 3: return "Rx Axis";
    case 4: return "Ry Axis";
    case 5: return "Rz Axis";
    case 6: return "Throttle";
    case 7: return "Rudder";
    case 16: return "Hot0 X";
    case 17: return "Hot0 Y";
    default: return nullptr;
  }
}

// Code 304, for example, is bit 0 of byte 38.
bool bit(const unsigned char *bits, int code) { return (bits[code / 8] >> (code % 8)) & 1; }
char *dup_str(const char *s) { return str_dup(s, strmem); }
void free_str(char *&s)
{
  if (s)
    strmem->free(s);
  s = nullptr;
}
bool name_eq(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

void clear_bit(ButtonBits &b, int i) { b.bits[i / 32] &= ~(1u << (i % 32)); }
bool any_bit(const ButtonBits &b) { return b != ButtonBits::ZERO; }

// The angle of a hat pair (vertical positive up), hundredths of a degree clockwise from up.
int hat_angle(int h, int v)
{
  // Centred is -1 because 0 already means up. Right with up (1, 1) gives 4500, which is 45
  // degrees.
  if (h == 0)
    return v == 0 ? -1 : v == -1 ? 18000 : 0;
  if (h == 1)
    return v == 0 ? 9000 : v == 1 ? 4500 : v == -1 ? 13500 : 0;
  if (h == -1)
    return v == 0 ? 27000 : v == 1 ? 31500 : v == -1 ? 22500 : 0;
  return 0;
}
} // namespace

// Static, so all joysticks share one auto-repeat timer.
int HidJoystickDevice::lastKeyPressedTime = 0;

HidJoystickDevice::HidJoystickDevice(const UDev::Device &dev, bool remap_x360) : desc(dev), remappedAsX360(remap_x360)
{
  debug("added joystick: <%s> %04LX:%04LX (%s)", getName(), desc.inputId[1], desc.inputId[2], desc.devnode ? desc.devnode : "");
  snprintf(deviceId, sizeof(deviceId), "%04X:%04X", desc.inputId[1], desc.inputId[2]);

  const int jfd = desc.devnode ? evdev_io.open(desc.devnode, O_RDONLY) : -1;
  fd = jfd;
  VES_ASSERT(jfd >= 0);

  unsigned char keyBits[KEY_BYTES] = {}, absBits[(ABS_MAX + 1) / 8] = {};
  // Both capability queries must succeed, or the tables stay empty.
  if (evdev_io.ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(keyBits)), keyBits) >= 0 &&
      evdev_io.ioctl(fd, EVIOCGBIT(EV_ABS, sizeof(absBits)), absBits) >= 0)
  {
    char buf[64];
    for (int h = 0; h < JoystickRawState::MAX_POV_HATS; h++)
    {
      // Hat axes come in pairs of neighbouring codes, so hat 1 uses ABS_HAT0X + 2 and + 3. A hat
      // counts only if both halves exist and can be read.
      const int code = ABS_HAT0X + 2 * h;
      AbsInfo q;
      if (!bit(absBits, code) || !bit(absBits, code + 1) || !queryAbs(code, q))
        continue;
      PovHatData p;
      p.code = code, p.absInfo = q, p.valid = true;
      // Numbered by hats found, so a device that has only hat 1 still calls it POV1.
      const int n = int(povHatList.size()) + 1;
      snprintf(buf, sizeof(buf), "POV%d", n), p.name = dup_str(buf);
      snprintf(buf, sizeof(buf), "POV%d_H", n), p.axisNameH = dup_str(buf);
      snprintf(buf, sizeof(buf), "POV%d_V", n), p.axisNameV = dup_str(buf);
      povHatList.push_back(p);
      debug("joystick has povHat '%s'. val: %d min: %d max: %d fuzz: %d flat: %d res: %d", p.name, q.value, q.minimum,
        q.maximum, q.fuzz, q.flat, q.resolution);
    }

    if (remappedAsX360)
    {
      // An entry is added even for an absent control, so that slot numbers match the fixed layout.
      // updateState relies on this when it reads axisList[0] to [5] directly.
      for (int i = 0; i < X360_AXES; i++)
      {
        AxisData a;
        a.name = dup_str(joyXboxAxisName[i]);
        const int primary = x360AxisMap[i][0], alt = x360AxisMap[i][1];
        AbsInfo q;
        if (bit(absBits, primary) && queryAbs(primary, q))
          a.code = primary, a.absInfo = q, a.valid = true;
        else
        {
          a.code = alt;
          a.valid = alt != NO_AXIS && bit(absBits, alt) && queryAbs(alt, q);
          if (a.valid)
            a.absInfo = q;
        }
        axisList.push_back(a);
      }
      for (int i = 0; i < X360_BUTTONS; i++)
      {
        ButtonData b;
        b.code = x360KeyMap[i];
        b.name = dup_str(joyXboxButtonName[i]);
        b.present = b.code != NO_KEY && bit(keyBits, b.code);
        buttonList.push_back(b);
      }
      // The layout needs a hat, the left stick, both triggers, Start, Select, L1, R1 and the four
      // face buttons. The right stick and the stick clicks may be missing.
      static const int needAxes[] = {0, 1, 4, 5}, needButtons[] = {4, 5, 8, 9, 12, 13, 14, 15};
      bool fits = !povHatList.empty();
      for (int i : needAxes)
        fits = fits && axisList[i].valid;
      for (int i : needButtons)
        fits = fits && buttonList[i].present;
      if (!fits)
      {
        // Undo the attempt so the passes below list every control plainly. The hats stay, as both
        // layouts use them.
        remappedAsX360 = false;
        for (AxisData &a : axisList)
          free_str(a.name);
        for (ButtonData &b : buttonList)
          free_str(b.name);
        axisList.clear();
        buttonList.clear();
      }
    }

    for (int code = 0; code < ABS_MAX; code++)
    {
      // Hats are already in povHatList. In the X360 layout the codes it covers are skipped too, so
      // other axes follow the fixed slots.
      if ((code >= ABS_HAT0X && code <= ABS_HAT3Y) || !bit(absBits, code))
        continue;
      if (remappedAsX360 && (code <= ABS_RZ || code == ABS_GAS || code == ABS_BRAKE))
        continue;
      AbsInfo q;
      if (!queryAbs(code, q))
        continue;
      AxisData a;
      a.code = code, a.absInfo = q, a.valid = true;
      // The number is the position in the list, not a count of unnamed axes: after two named axes
      // the next unnamed one is Axis3.
      const int n = int(axisList.size()) + 1;
      if (const char *std = std_axis_name(code))
        a.name = dup_str(std);
      else
        snprintf(buf, sizeof(buf), "Axis%d", n), a.name = dup_str(buf);
      axisList.push_back(a);
      debug("joystick has axis '%s'. val: %d min: %d max: %d fuzz: %d flat: %d res: %d", a.name, q.value, q.minimum, q.maximum,
        q.fuzz, q.flat, q.resolution);
    }

    // Codes below 256 are keyboard keys; the kernel's button codes start there.
    for (int code = 256; code < KEY_MAX; code++)
    {
      if (!bit(keyBits, code))
        continue;
      if (remappedAsX360)
      {
        bool mapped = false;
        for (int k : x360KeyMap)
          mapped = mapped || k == code;
        if (mapped)
          continue;
      }
      ButtonData b;
      b.code = code, b.present = true;
      snprintf(buf, sizeof(buf), "Button%d", int(buttonList.size()) + 1);
      b.name = dup_str(buf);
      buttonList.push_back(b);
    }
    debug("joystick has %d axes", int(axisList.size()));
    if (!povHatList.empty())
      debug("joystick has %d pov hats", int(povHatList.size()));
    debug("joystick has %d buttons", int(buttonList.size()));
  }
  else
    remappedAsX360 = false; // no controls: nothing to lay out

  // Rounded up to whole 64-bit words. Relative axes are only logged.
  unsigned char relBits[(REL_MAX + 1 + 63) / 64 * 8] = {};
  if (evdev_io.ioctl(fd, EVIOCGBIT(EV_REL, sizeof(relBits)), relBits) >= 0)
    for (int code = 0; code < REL_MAX; code++)
      if (bit(relBits, code))
        debug("joystick has relative axis %d", code);

  connected = true;
  client = nullptr;
  state.reset();
  // Seeds the state with the current positions and replaces the raw axis values from the queries
  // above with normalised ones. It needs connected set, and with no client yet nobody is notified.
  updateState(0, false);
}

void HidJoystickDevice::clearTables()
{
  for (AxisData &a : axisList)
    free_str(a.name);
  for (PovHatData &p : povHatList)
    free_str(p.name), free_str(p.axisNameH), free_str(p.axisNameV);
  for (ButtonData &b : buttonList)
    free_str(b.name);
  axisList.clear();
  povHatList.clear();
  buttonList.clear();
}

HidJoystickDevice::~HidJoystickDevice()
{
  if (fd >= 0)
    evdev_io.close(fd);
  fd = -1;
  clearTables();
}

bool HidJoystickDevice::queryAbs(int code, AbsInfo &out) const
{
  input_absinfo ai;
  // On failure out is left untouched, so callers must not read it after a false result.
  if (fd < 0 || evdev_io.ioctl(fd, EVIOCGABS(code), &ai) < 0)
    return false;
  out = AbsInfo{ai.value, ai.minimum, ai.maximum, ai.fuzz, ai.flat, ai.resolution};
  return true;
}

// The queried value mapped linearly onto the axis's target range; exact up to the truncation toward zero,
// since the quotient's rounding error is far below the distance of a non-integral result to an integer.
int HidJoystickDevice::normalise(const AxisData &a, const AbsInfo &q) const
{
  // For a plain axis of 0 to 255, the value 191 gives -32000 + 191 * 64000 / 255 = 15937.25,
  // stored as 15937.
  int lo = -RANGE, from = q.minimum, to = q.maximum;
  if (remappedAsX360)
  {
    // Swapping the ends flips the axis and makes span and pos negative: on -32768 to 32767, the
    // value -32768 gives pos equal to span and so reads 32000.
    if (a.code == ABS_Y || a.code == ABS_RY)
      from = q.maximum, to = q.minimum; // up is positive
    else if (a.code == ABS_Z || a.code == ABS_RZ)
      lo = 0;
  }
  const int hi = RANGE;
  const int64_t span = int64_t(to) - from, pos = int64_t(q.value) - from;
  if (span == 0) // a degenerate range reads as the lower end
    return lo;
  // Values outside the reported range are clamped. The tests depend on the sign of span because a
  // flipped axis counts downwards.
  if (span > 0 ? pos <= 0 : pos >= 0)
    return lo;
  if (span > 0 ? pos >= span : pos <= span)
    return hi;
  const double r = lo + double(pos * (hi - lo)) / double(span);
  return int(r); // toward zero
}

bool HidJoystickDevice::updateState(int dt_msec, bool def)
{
  // A disconnected device keeps its last state and reports no change.
  if (!connected)
    return false;
  const int now = evdev_clock.nowMsec();

  // The buttons here are still those of the previous poll, so a repeat needs something already
  // held.
  if (any_bit(state.buttons) && now > lastKeyPressedTime + stg_joy.repeatPeriodMs)
  {
    state.autoRepeat = true;
    lastKeyPressedTime = now;
  }
  else
    state.autoRepeat = false;
  if (def)
    raw_state_joy.autoRepeat = state.autoRepeat;

  // Remember the eight axis fields now, to be compared once the poll has written them.
  int *fields[8] = {&state.x, &state.y, &state.z, &state.rx, &state.ry, &state.rz, &state.slider[0], &state.slider[1]};
  int oldFields[8];
  for (int i = 0; i < 8; i++)
    oldFields[i] = *fields[i];
  bool changed = false;

  for (size_t i = 0; i < axisList.size(); i++)
  {
    AxisData &a = axisList[i];
    AbsInfo q;
    // An axis that cannot be read keeps its previous value.
    if (a.code == NO_AXIS || !queryAbs(a.code, q))
      continue;
    int v = normalise(a, q);
    // Inside the dead zone the value becomes 0, and outside it is not rescaled: on the left stick
    // 7848 reads 0 while 7849 stays 7849.
    if (remappedAsX360 && i < X360_AXES && v > -axis_dead_thres[i] && v < axis_dead_thres[i])
      v = 0;
    // absInfo.value holds the normalised position from here on, which is what the getters and the
    // X360 block below read.
    if (v != a.absInfo.value)
      a.absInfo.value = v, changed = true;
  }

  int hat0h = 0, hat0v = 0;
  for (size_t i = 0; i < povHatList.size(); i++)
  {
    AbsInfo qh, qv;
    if (!queryAbs(povHatList[i].code, qh) || !queryAbs(povHatList[i].code + 1, qv))
      continue;
    // The kernel's hat axes grow rightwards and downwards; the angle wants up positive.
    const int h = qh.value, v = -qv.value;
    const int angle = hat_angle(h, v);
    state.povValuesLast[i] = state.povValues[i];
    state.povValues[i] = angle;
    changed = changed || state.povValuesLast[i] != angle;
    // Only the first hat drives the D-pad buttons.
    if (i == 0)
      hat0h = int16_t(h), hat0v = int16_t(v);
  }

  // Save the old set before clearing it; press detection, hold times and centred clicks all
  // compare against it.
  state.buttonsLast = state.buttons;
  state.buttons.reset();
  unsigned char keys[KEY_BYTES] = {};
  // This returns the keys held right now, so a press and release between two polls goes unseen. If
  // the call fails, all these buttons read as released.
  if (fd >= 0 && evdev_io.ioctl(fd, EVIOCGKEY(sizeof(keys)), keys) >= 0)
    for (size_t i = 0; i < buttonList.size() && i < size_t(ButtonBits::FULL_SZ); i++)
      if (buttonList[i].code != NO_KEY && bit(keys, buttonList[i].code))
        state.buttons.set(unsigned(i));

  if (remappedAsX360)
  {
    state.x = axisList[0].absInfo.value;
    state.y = axisList[1].absInfo.value;
    state.rx = axisList[2].absInfo.value;
    state.ry = axisList[3].absInfo.value;
    state.slider[0] = axisList[4].absInfo.value;
    state.slider[1] = axisList[5].absInfo.value;

    const int sticks[2][2] = {{state.x, state.y}, {state.rx, state.ry}};
    bool centred[2];
    for (int s = 0; s < 2; s++)
    {
      // The left stick starts at slot 18 and the right at 22, so right stick up is 22 + 2 = 24.
      const int base = B_LS_RIGHT + 4 * s, x = sticks[s][0], y = sticks[s][1];
      if (x > STICK_THRES)
        state.buttons.set(base);
      if (x < -STICK_THRES)
        state.buttons.set(base + 1);
      if (y > STICK_THRES)
        state.buttons.set(base + 2);
      if (y < -STICK_THRES)
        state.buttons.set(base + 3);
      centred[s] = fabs(double(x)) <= STICK_THRES && fabs(double(y)) <= STICK_THRES;
    }
    if (state.slider[0] > STICK_THRES)
      state.buttons.set(B_L2);
    if (state.slider[1] > STICK_THRES)
      state.buttons.set(B_R2);

    const int click[2] = {B_L3, B_R3}, centredClick[2] = {B_L3_CENTERED, B_R3_CENTERED};
    // A click that begins with the stick centred is reported as the centred button instead, and
    // stays so until release even if the stick then moves. A click that begins off centre stays a
    // plain click when the stick returns, because buttonsLast already holds it.
    for (int s = 0; s < 2; s++)
      if (state.buttons.get(click[s]) && ((centred[s] && !state.buttonsLast.get(click[s])) || state.buttonsLast.get(centredClick[s])))
      {
        clear_bit(state.buttons, click[s]);
        state.buttons.set(centredClick[s]);
      }

    if (hat0h > 0)
      state.buttons.set(B_D_RIGHT);
    if (hat0h < 0)
      state.buttons.set(B_D_LEFT);
    if (hat0v > 0)
      state.buttons.set(B_D_UP);
    if (hat0v < 0)
      state.buttons.set(B_D_DOWN);
  }

  const ButtonBits &pressed = state.getNewButtonsClicked();
  // Shifts the timer so the first repeat waits for the delay and later ones for the period. With a
  // delay of 500 and a period of 100, a press at 1000 stores 1400, and the test above passes once
  // now exceeds 1500.
  if (any_bit(pressed))
    lastKeyPressedTime = now + stg_joy.repeatDelayMs - stg_joy.repeatPeriodMs;

  const bool buttonsChanged = state.buttons != state.buttonsLast;
  if (buttonsChanged)
  {
    for (int i : pressed)
      state.holdTimeMs[i] = 0;
    changed = true;
  }
  // Walks the previous set, so a new press starts at 0 and a button released in this poll still
  // gains its last interval. With steps of 16 ms, a button goes 0, 16, then 32 on release.
  for (int i : state.buttonsLast)
    state.holdTimeMs[i] = int16_t(uint16_t(state.holdTimeMs[i]) + uint16_t(dt_msec));

  for (int i = 0; i < 8; i++)
    changed = changed || *fields[i] != oldFields[i];

  if (changed)
  {
    if (def)
      raw_state_joy = state;
    // Runs after raw_state_joy is filled, so a client reading it for the default device sees the
    // new state.
    if (client)
      client->stateChanged(this, 0);
  }
  else if (def)
    memcpy(raw_state_joy.holdTimeMs, state.holdTimeMs, sizeof(state.holdTimeMs));
  // The class driver uses this result to choose a default device, so axis movement alone must not
  // return true.
  return changed && buttonsChanged;
}

// Does not touch the descriptor; the caller follows with setConnected(true), which opens the new
// node if none is open.
void HidJoystickDevice::updateDevice(const UDev::Device &dev) { desc = dev; }

void HidJoystickDevice::setConnected(bool on)
{
  connected = on;
  // Repeated calls with the same value neither reopen nor close anything. If the open fails, the
  // device goes back to disconnected.
  if (on && fd < 0)
  {
    fd = desc.devnode ? evdev_io.open(desc.devnode, O_RDONLY) : -1;
    if (fd < 0)
    {
      debug("failed to open joystick device %s", desc.devnode ? desc.devnode : "");
      connected = false;
    }
  }
  else if (!on && fd >= 0)
  {
    evdev_io.close(fd);
    fd = -1;
  }
}

void HidJoystickDevice::setClient(IGenJoystickClient *cli)
{
  // Setting the same client again must not send it a detached and attached pair.
  if (cli == client)
    return;
  if (client)
    client->detached(this);
  client = cli;
  if (client)
    client->attached(this);
}

const char *HidJoystickDevice::getButtonName(int idx) const
{
  if (idx < 0 || idx >= getButtonCount())
    return nullptr;
  return buttonList[idx].name ? buttonList[idx].name : "";
}

const char *HidJoystickDevice::getAxisName(int idx) const
{
  const int real = int(axisList.size());
  if (idx < 0 || idx >= getAxisCount())
    return nullptr;
  if (idx < real)
    return axisList[idx].name ? axisList[idx].name : "";
  // After the real axes each hat adds two, horizontal then vertical: with 6 real axes, index 9 is
  // the vertical axis of the second hat.
  const PovHatData &p = povHatList[(idx - real) / 2];
  const char *n = (idx - real) % 2 ? p.axisNameV : p.axisNameH;
  return n ? n : "";
}

const char *HidJoystickDevice::getPovHatName(int idx) const
{
  if (idx < 0 || idx >= getPovHatCount())
    return nullptr;
  return povHatList[idx].name ? povHatList[idx].name : "";
}

int HidJoystickDevice::getButtonId(const char *name) const
{
  // The first match wins when names repeat, and a null name is compared as an empty string.
  for (size_t i = 0; i < buttonList.size(); i++)
    if (name_eq(buttonList[i].name, name))
      return int(i);
  return -1;
}

int HidJoystickDevice::getAxisId(const char *name) const
{
  for (size_t i = 0; i < axisList.size(); i++)
    if (name_eq(axisList[i].name, name))
      return int(i);
  for (size_t h = 0; h < povHatList.size(); h++)
  {
    if (name_eq(povHatList[h].axisNameH, name))
      return int(axisList.size() + 2 * h);
    if (name_eq(povHatList[h].axisNameV, name))
      return int(axisList.size() + 2 * h + 1);
  }
  return -1;
}

int HidJoystickDevice::getPovHatId(const char *name) const
{
  for (size_t i = 0; i < povHatList.size(); i++)
    if (name_eq(povHatList[i].name, name))
      return int(i);
  return -1;
}

void HidJoystickDevice::setAxisLimits(int axis_id, float min_val, float max_val)
{
  // Limits apply to real axes only; indices of hat axes are ignored.
  if (axis_id < 0 || axis_id >= int(axisList.size()))
    return;
  axisList[axis_id].kMin = min_val;
  axisList[axis_id].kMax = max_val;
}

bool HidJoystickDevice::getButtonState(int btn_id) const
{
  return btn_id >= 0 && btn_id < ButtonBits::FULL_SZ && state.buttons.get(unsigned(btn_id));
}

int HidJoystickDevice::getPovHatAngle(int hat_id) const
{
  // An invalid hat reads the same as a centred one, -1.
  if (hat_id < 0 || hat_id >= getPovHatCount() || hat_id >= JoystickRawState::MAX_POV_HATS)
    return -1;
  return state.povValues[hat_id];
}

int HidJoystickDevice::getVirtualPOVAxis(int hat_id, int axis) const
{
  if ((axis != 0 && axis != 1) || hat_id < 0 || hat_id >= getPovHatCount())
    return 0;
  const int a = getPovHatAngle(hat_id);
  if (a < 0)
    return 0;
  // Turns the clockwise angle from up into the usual anticlockwise angle from the right. Up-right,
  // 4500, becomes 45 degrees and gives 22627 on both axes; up gives 0 and 32000.
  const double r = M_PI / 2 - a * M_PI / 18000.0;
  return int((axis == 0 ? cos(r) : sin(r)) * RANGE);
}

float HidJoystickDevice::getAxisPos(int axis_id) const
{
  const int real = int(axisList.size());
  if (axis_id >= 0 && axis_id < real)
  {
    const AxisData &a = axisList[axis_id];
    const int p = a.absInfo.value;
    // The ends return the limits exactly, without float rounding. Between them, 16000 with limits
    // -1 and 1 gives -1 + 2 * 48000 / 64000 = 0.5.
    if (p <= -RANGE)
      return a.kMin;
    if (p >= RANGE)
      return a.kMax;
    return a.kMin + (a.kMax - a.kMin) * float(p + RANGE) / float(2 * RANGE);
  }
  // Hat axes ignore kMin and kMax and return values from -32000 to 32000.
  if (axis_id >= real && axis_id < getAxisCount())
    return float(getVirtualPOVAxis((axis_id - real) / 2, (axis_id - real) % 2));
  return 0.0f;
}

int HidJoystickDevice::getAxisPosRaw(int axis_id) const
{
  const int real = int(axisList.size());
  // The value is the normalised one with any dead zone applied, not the kernel's own reading.
  if (axis_id >= 0 && axis_id < real)
    return axisList[axis_id].absInfo.value;
  if (axis_id >= real && axis_id < getAxisCount())
    return getVirtualPOVAxis((axis_id - real) / 2, (axis_id - real) % 2);
  return 0;
}
} // namespace HumanInput
