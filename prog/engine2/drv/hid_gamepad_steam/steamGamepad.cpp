// Steam controllers as joysticks: the pads and the class driver that polls controller indexes 0..3.
#include "steamGamepad.h"
#include "steamControllerState.h"

#include <baseUtil/watchdog.h>
#include <humanInput/hiJoyCreate.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <memory/vestaMem.h>
#include <steam/steamapi.h>

#include <new>
#include <string.h>

namespace HumanInput
{
const char *const SteamGamepadDevice::buttonName[BUTTONS_NUM] = {"D.Up", "D.Down", "D.Left", "D.Right", "Start", "Select",
  "L3", "R3", "L1", "R1", "0x0400", "0x0800", "CROSS", "CIRCLE", "SQUARE", "TRIANGLE", "L2", "R2", "LS.Right", "LS.Left",
  "LS.Up", "LS.Down", "RS.Right", "RS.Left", "RS.Up", "RS.Down", "L3.Centered", "R3.Centered"};
const char *const SteamGamepadDevice::axisName[AXES_NUM] = {"L.Thumb.h", "L.Thumb.v", "R.Thumb.h", "R.Thumb.v", "L.Trigger",
  "R.Trigger"};
// Indexed by controller index, not by place in the device list, so a pad keeps its name when a
// lower index stops answering.
const char *const SteamGamepadClassDriver::gamepadName[4] = {"Controller 1", "Controller 2", "Controller 3", "Controller 4"};
int SteamGamepadDevice::lastKeyPressedTime = 0;

template <class T, class... A>
static T *ini_new(A &&...a)
{
  // The object lives in inimem, so it has to go through ini_delete, which runs the destructor and
  // frees to the same heap; plain delete would not match.
  return new (inimem->alloc(sizeof(T))) T(static_cast<A &&>(a)...);
}
template <class T>
static void ini_delete(T *p)
{
  if (!p)
    return;
  p->~T();
  inimem->free(p);
}

SteamGamepadDevice::SteamGamepadDevice(int pad_idx, const char *n, int o) : ord(uint16_t(o)), padIdx(uint16_t(pad_idx)), name(n)
{
  // The order follows axisName. The pointers lead into this object's own state, so a copied or
  // moved pad would read the axes of the old one. Scale 1 and offset 0 give raw values until
  // setAxisLimits is called.
  int *values[AXES_NUM] = {&state.x, &state.y, &state.rx, &state.ry, &state.slider[0], &state.slider[1]};
  for (int i = 0; i < AXES_NUM; i++)
    axes[i] = {values[i], 1.0f, 0.0f};
  debug("inited gamepad %s", name);
}

SteamGamepadDevice::~SteamGamepadDevice()
{
  // The client is told while the pad still exists, so that it can drop its pointer.
  if (client)
    client->detached(this);
}

bool SteamGamepadDevice::getDeviceDesc(DataBlock &blk) const
{
  blk.clearData();
  blk.setBool("xinputDev", true);
  blk.setBool("steamDev", true);
  return true;
}

void SteamGamepadDevice::setClient(IGenJoystickClient *cli)
{
  swap_device_client(client, cli, this);
}

// Virtual buttons come last, so leaving them out just shortens the range. The names and ids of all
// 28 stay available through the lookups below.
int SteamGamepadDevice::getButtonCount() const { return stg_joy.disableVirtualButtons ? REAL_BUTTONS_NUM : BUTTONS_NUM; }
const char *SteamGamepadDevice::getButtonName(int idx) const { return idx >= 0 && idx < BUTTONS_NUM ? buttonName[idx] : nullptr; }
const char *SteamGamepadDevice::getAxisName(int idx) const { return idx >= 0 && idx < AXES_NUM ? axisName[idx] : nullptr; }

int SteamGamepadDevice::getButtonId(const char *n) const
{
  for (int i = 0; n && i < BUTTONS_NUM; i++)
    if (strcmp(buttonName[i], n) == 0)
      return i;
  return -1;
}

int SteamGamepadDevice::getAxisId(const char *n) const
{
  for (int i = 0; n && i < AXES_NUM; i++)
    if (strcmp(axisName[i], n) == 0)
      return i;
  return -1;
}

void SteamGamepadDevice::setAxisLimits(int axis_id, float min_val, float max_val)
{
  VES_ASSERT_RETURN(axis_id>=0 && axis_id<AXES_NUM);
  Axis &a = axes[axis_id];
  if (axis_id < 4)
  {
    // Sticks: -32000..32000 onto the limits.
    a.k = (max_val - min_val) * (1.0f / 64000.0f);
    // The offset puts raw 0 in the middle of the limits. For 0..100, k is 100/64000 and b is 50,
    // so raw -32000 gives 0, raw 0 gives 50 and raw 32000 gives 100.
    a.b = min_val + 32000.0f * a.k;
  }
  else
  {
    // Triggers read 0 or 128: a fully pulled one reaches the upper limit.
    a.k = (max_val - min_val) * (1.0f / 128.0f);
    // A released trigger is the lower limit. For -1..1, k is 2/128, so raw 0 gives -1 and raw 128
    // gives 1.
    a.b = min_val;
  }
}

bool SteamGamepadDevice::getButtonState(int btn_id) const
{
  VES_ASSERT_RETURN(btn_id>=0 && btn_id<BUTTONS_NUM, false);
  return state.buttons.get(unsigned(btn_id));
}

float SteamGamepadDevice::getAxisPos(int axis_id) const
{
  VES_ASSERT_RETURN(axis_id>=0 && axis_id<AXES_NUM, 0.0f);
  return float(*axes[axis_id].v) * axes[axis_id].k + axes[axis_id].b;
}

int SteamGamepadDevice::getAxisPosRaw(int axis_id) const
{
  VES_ASSERT_RETURN(axis_id>=0 && axis_id<AXES_NUM, 0);
  return *axes[axis_id].v;
}

void SteamGamepadDevice::doRumble(float left, float right)
{
  // Nothing is sent here: updateState sends the stored strengths. A strength of 0.5 becomes 32767,
  // and one that comes to 0 sends no pulse.
  rumbleLeft = uint16_t(int(left * 65535.0f));
  rumbleRight = uint16_t(int(right * 65535.0f));
}

bool SteamGamepadDevice::isConnected() { return steamapi::get_controller_state(padIdx, nullptr, nullptr); }

static bool any_of_first(const ButtonBits &b, int count)
{
  // Set bits come in ascending order, so the lowest one decides: if it is not below count, no
  // other is. An empty set falls through to false.
  for (int i : b)
    return i < count;
  return false;
}

// Sends the rumble, works out the auto-repeat, reads the controller and then brings the previous
// buttons, hold times, global state and client up to date. A failed read or a repeated packet
// returns false without calling the client.
bool SteamGamepadDevice::updateState(int dt_ms, bool is_default, bool has_default)
{
  const int now = get_time_msec();
  // Copied before the read, which clears and refills state.buttons.
  const ButtonBits old = state.buttons;

  // The strength is the pulse length; the pulse is sent again at every update until the rumble stops.
  if (rumbleLeft)
    steamapi::trigger_haptic_pulse(padIdx, steamapi::LEFT_PAD, rumbleLeft);
  if (rumbleRight)
    steamapi::trigger_haptic_pulse(padIdx, steamapi::RIGHT_PAD, rumbleRight);

  // The test uses the buttons from before the read, so the update that sees the release can still
  // raise the flag; the next one cannot.
  const bool repeat = old != ButtonBits::ZERO && now > lastKeyPressedTime + stg_joy.repeatPeriodMs;
  if (repeat)
    lastKeyPressedTime = now;

  // The query answers true for a repeated packet too, so comparing the numbers is what shows
  // whether new data came.
  const unsigned packetBefore = lastPacketNum;
  if (!steamapi::get_controller_state(padIdx, &state, &lastPacketNum))
    return false;

  state.autoRepeat = repeat;
  // This must stay after the read: the centred-click rule looks at the older buttonsLast while the
  // state is being filled.
  state.buttonsLast = old;
  if (is_default)
  {
    raw_state_joy.autoRepeat = repeat;
    raw_state_joy.buttonsLast = old;
  }

  // With no new packet, buttons and buttonsLast are equal, so nothing counts as pressed or
  // released. Held buttons still gain time, and the global copy needs just those times.
  if (lastPacketNum == packetBefore)
  {
    for (int b : state.buttonsLast)
      state.holdTimeMs[b] = int16_t(state.holdTimeMs[b] + dt_ms);
    if (is_default)
      memcpy(raw_state_joy.holdTimeMs, state.holdTimeMs, sizeof(state.holdTimeMs));
    return false;
  }

  const ButtonBits pressed = state.getNewButtonsClicked();
  // The clock is set so that the first repeat waits for the delay and later ones for the period.
  // With delay 300 and period 100, a press at 1000 sets 1200, and the repeat comes once now passes
  // 1300.
  if (pressed != ButtonBits::ZERO)
    lastKeyPressedTime = now + stg_joy.repeatDelayMs - stg_joy.repeatPeriodMs;
  for (int b : pressed)
    state.holdTimeMs[b] = 0;
  // Buttons held before this read gain the elapsed time, even those just released, so a released
  // button keeps its full hold time. New presses are not in buttonsLast and stay at 0.
  for (int b : state.buttonsLast)
    state.holdTimeMs[b] = int16_t(state.holdTimeMs[b] + dt_ms);

  if (is_default)
  {
    // The global copy is written before the client is called, so a client that reads it finds the
    // new state.
    raw_state_joy = state;
    if (client)
      client->stateChanged(this, ord);
    vesta_demo_reset_idle_timer();
  }
  else
  {
    if (client)
      client->stateChanged(this, ord);
    // A pad that is not the default resets the idle timer just for a real button pressed or
    // released. Stick directions and centred clicks start at index 18 and do not count.
    if (has_default &&
        (any_of_first(pressed, REAL_BUTTONS_NUM) || any_of_first(state.getButtonsReleased(), REAL_BUTTONS_NUM)))
      vesta_demo_reset_idle_timer();
  }
  return state.buttons != state.buttonsLast;
}

SteamGamepadClassDriver::SteamGamepadClassDriver() : JoystickClassDrvBase(false), lastUpdateTicks(ref_time_ticks()) {}

SteamGamepadClassDriver::~SteamGamepadClassDriver()
{
  setDefaultJoystick(nullptr);
  destroyDevices();
  shutdownController();
}

bool SteamGamepadClassDriver::init(const char *vdf_path)
{
  // Cleared first, so that a failed start leaves joysticks disabled.
  stg_joy.enabled = false;
  if (!steamapi::is_running() || !steamapi::init_controller(vdf_path))
    return false;
  controllerInited = true;
  refreshDeviceList();
  if (getDeviceCount() >= 1)
    enable(true);
  return true;
}

// The pads only: the controller interface stays up across refreshes and is shut down with the driver.
void SteamGamepadClassDriver::destroyDevices()
{
  // The default may be one of the pads deleted below, so it is dropped first and cannot be left
  // pointing at freed memory.
  setDefaultJoystick(nullptr);
  for (int i = 0; i < deviceCount; i++)
  {
    ini_delete(devices[i]);
    devices[i] = nullptr;
  }
  deviceCount = 0;
}

void SteamGamepadClassDriver::shutdownController()
{
  // The flag makes a second call harmless: destroy() calls this and then the destructor does so
  // again. After a failed init there is nothing to shut down.
  if (!controllerInited)
    return;
  controllerInited = false;
  steamapi::shutdown_controller();
}

int SteamGamepadClassDriver::pollMask()
{
  int mask = 0;
  for (unsigned i = 0; i < 4; i++)
  {
    // Shifting before the test puts index 0 in the highest bit: controllers 0 and 2 give binary
    // 1010, which is 10. refreshDeviceList must build padMask the same way, or every poll would
    // look like a change.
    mask <<= 1;
    if (steamapi::get_controller_state(i, nullptr, nullptr))
      mask |= 1;
  }
  return mask;
}

void SteamGamepadClassDriver::enable(bool on)
{
  enabled = on;
  stg_joy.enabled = on;
  // Restarting the clock keeps a disabled stretch out of the next dt_ms.
  lastUpdateTicks = ref_time_ticks();
  if (secondary)
    secondary->enable(on);
}

void SteamGamepadClassDriver::acquireDevices()
{
  if (secondary)
    secondary->acquireDevices();
}

void SteamGamepadClassDriver::unacquireDevices()
{
  if (secondary)
    secondary->unacquireDevices();
}

void SteamGamepadClassDriver::destroy()
{
  setDefaultJoystick(nullptr);
  destroyDevices();
  shutdownController();
  stg_joy.devicesPresent = false;
  if (secondary)
    secondary->destroy();
  // Cleared before the object deletes itself, because the destructor calls setDefaultJoystick
  // again and the secondary driver is already destroyed. Nothing may touch a member after
  // ini_delete.
  secondary = nullptr;
  ini_delete(this);
}

void SteamGamepadClassDriver::refreshDeviceList()
{
  destroyDevices();
  // Saved first, because enable(false) overwrites the member.
  const bool wasEnabled = enabled;
  enable(false);
  debug("SteamGamepadClassDriver::refreshDeviceList");

  // Built afresh, so that it equals what the next poll sees.
  padMask = 0;
  for (int i = 0; i < 4; i++)
  {
    padMask <<= 1;
    if (steamapi::get_controller_state(unsigned(i), nullptr, nullptr))
    {
      // The first argument is the controller index and the last the place in the list. With
      // controllers 0 and 2 answering, controller 2 gets index 2 and place 1.
      devices[deviceCount] = ini_new<SteamGamepadDevice>(i, gamepadName[i], deviceCount);
      deviceCount++;
      padMask |= 1;
    }
  }
  debug("deviceNum=%d", deviceCount);

  if (secondary)
  {
    secondary->refreshDeviceList();
    secondary->setDefaultJoystick(defaultJoystick);
  }
  if (getDeviceCount() < 1)
  {
    stg_joy.devicesPresent = false;
    stg_joy.enabled = false;
  }
  else
  {
    stg_joy.devicesPresent = true;
    enable(wasEnabled);
  }

  // The pads are new and have no client yet, so the remembered one is attached before their first
  // update.
  useDefClient(client);
  lastUpdateTicks = ref_time_ticks();
  for (int i = 0; i < deviceCount; i++)
    devices[i]->updateState(0, devices[i] == defaultJoystick, defaultJoystick != nullptr);
  deviceConfigChanged = false;
}

int SteamGamepadClassDriver::getDeviceCount() const { return deviceCount + (secondary ? secondary->getDeviceCount() : 0); }

void SteamGamepadClassDriver::updateDevices()
{
  // Steam may block in its calls; that is no freeze of ours.
  const int64_t threshold = watchdog_set_option(WATCHDOG_OPTION_TRIG_THRESHOLD, 0, 1);

  const int dt_ms = get_time_usec(lastUpdateTicks) / 1000;
  lastUpdateTicks = ref_time_ticks();

  const int mask = pollMask();
  // A change is just flagged here. The pads stay as they are until refreshDeviceList runs, so
  // pointers to them survive this call.
  if (mask != padMask)
  {
    deviceConfigChanged = true;
    padMask = mask;
  }

  if (!defaultJoystick && autoDefault)
  {
    for (int i = 0; i < deviceCount; i++)
    {
      SteamGamepadDevice *pad = devices[i];
      // All pads are updated even after one has become the default. The first whose buttons
      // changed wins, and its client is called a second time, now with the default set.
      if (pad->updateState(dt_ms, false, defaultJoystick != nullptr) && !defaultJoystick)
      {
        setDefaultJoystick(pad);
        if (IGenJoystickClient *cli = pad->getClient())
          cli->stateChanged(pad, i);
      }
    }
  }
  else
    for (int i = 0; i < deviceCount; i++)
      devices[i]->updateState(dt_ms, devices[i] == defaultJoystick, defaultJoystick != nullptr);

  if (secondary)
  {
    // The secondary driver is updated inside the raised watchdog setting too, and its default is
    // taken over just when this driver has none.
    secondary->updateDevices();
    if (!defaultJoystick)
      setDefaultJoystick(secondary->getDefaultJoystick());
  }

  watchdog_set_option(WATCHDOG_OPTION_TRIG_THRESHOLD, threshold, 1);
}

IGenJoystick *SteamGamepadClassDriver::getDevice(int idx) const
{
  if (idx >= 0 && idx < deviceCount)
    return devices[idx];
  // The secondary driver's devices follow the own pads: with two pads, index 3 is its device 1.
  if (secondary && idx >= deviceCount)
    return secondary->getDevice(idx - deviceCount);
  return nullptr;
}

IGenJoystick *SteamGamepadClassDriver::getDeviceByUserId(unsigned short user_id) const
{
  for (int i = 0; i < deviceCount; i++)
    if (devices[i]->getUserId() == user_id)
      return devices[i];
  return secondary ? secondary->getDeviceByUserId(user_id) : nullptr;
}

void SteamGamepadClassDriver::useDefClient(IGenJoystickClient *cli)
{
  client = cli;
  for (int i = 0; i < deviceCount; i++)
    devices[i]->setClient(cli);
  if (secondary)
    secondary->useDefClient(cli);
}
} // namespace HumanInput

HumanInput::IGenJoystickClassDrv *HumanInput::createSteamJoystickClassDriver(const char *vdf_path)
{
  SteamGamepadClassDriver *drv = ini_new<SteamGamepadClassDriver>();
  if (drv->init(vdf_path))
    return drv;
  // init has failed, so controllerInited is false and the destructor does not shut down an
  // interface that was not started.
  ini_delete(drv);
  return nullptr;
}
