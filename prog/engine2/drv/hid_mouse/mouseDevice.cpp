/*
 * Turns window messages into mouse state and client calls, with a class driver that owns the
 * single device. The device reads movement and position from the pointer calls, converts window
 * pixels to driver screen pixels, and updates its own state and the shared raw_state_pnt before it
 * calls the client. Reading the position also sets the over-window flag, which decides whether
 * presses and wheel turns are reported. The driver creates, replaces and deletes the device, hands
 * it the default client and can add clicks from a joystick button.
 */
#include "mouseDevice.h"
#include "mouseApi.h"

#include <humanInput/hiJoystick.h>
#include <humanInput/hiMouse.h>
#include <drv3d/d3dDriverInfo.h>
#include <kernel/vestaLog.h>

bool vgs_inpdev_rawinput_mouse_inited = false;

namespace HumanInput
{
namespace
{
// The window's client size (at least 1 x 1) and the driver's screen size (0: no scaling).
struct Scale
{
  int cw = 1, ch = 1, sw = 1, sh = 1;
  MouseRect client = {0, 0, 0, 0};
  Scale()
  {
    mouse_api_GetClientRect(win32_get_main_wnd(), client);
    // An empty rectangle, or the inverted one of a window wholly off the root, counts as 1 so that
    // readScreenPos can divide by it.
    cw = client.right - client.left > 0 ? client.right - client.left : 1;
    ch = client.bottom - client.top > 0 ? client.bottom - client.top : 1;
    d3d::get_screen_size(sw, sh);
  }
  bool scaled() const { return sw != 0 && sh != 0; }
};
} // namespace

void GenericMouseDevice::setClient(IGenPointingClient *cli)
{
  swap_device_client(client, cli, this);
}

const char *GenericMouseDevice::getBtnName(int idx) const
{
  static const char *const names[BTN_COUNT] = {"LMB", "RMB", "MMB", "M4B", "M5B", "MWUp", "MWDown"};
  if (idx < 0 || idx >= BTN_COUNT)
    return nullptr;
  if (leftHanded && idx < 2)
    idx ^= 1;
  return names[idx];
}

bool GenericMouseDevice::clipMouse()
{
  const float x0 = state.x, y0 = state.y;
  if (state.x < clipLeft)
    state.x = float(clipLeft);
  if (state.x > clipRight)
    state.x = float(clipRight);
  if (state.y < clipTop)
    state.y = float(clipTop);
  if (state.y > clipBottom)
    state.y = float(clipBottom);
  return state.x != x0 || state.y != y0;
}

void GenericMouseDevice::setClipRect(int l, int t, int r, int b)
{
  clipLeft = l, clipTop = t, clipRight = r, clipBottom = b;
  if (clipMouse())
    setPosition(int(state.x), int(state.y));
}

void GenericMouseDevice::hideMouseCursor(bool hide)
{
  mouse_api_hide_cursor(hide);
  // Kept so that process can restore this choice on activation; deactivation and setOverWindow
  // change the cursor without touching it.
  cursorHidden = hide;
}

WinMouseDevice::WinMouseDevice()
{
  debug_ctx("init start");
  add_wnd_proc_component(this);
  vgs_inpdev_rawinput_mouse_inited = true;
  const ScreenPos p = readScreenPos();
  state.x = raw_state_pnt.x = float(p.x);
  state.y = raw_state_pnt.y = float(p.y);
  hideMouseCursor(true); // the GUI draws its own
  debug_ctx("init done");
}

WinMouseDevice::~WinMouseDevice()
{
  del_wnd_proc_component(this);
  if (client)
    client->detached(this);
}

WinMouseDevice::ScreenPos WinMouseDevice::readScreenPos()
{
  MousePoint p;
  mouse_api_GetCursorPosRel(p, win32_get_main_wnd());
  const Scale s;
  // Over the window is decided in window pixels: the screen position may be larger than the window.
  overWindow = p.x >= 0 && p.x <= s.client.right && p.y >= 0 && p.y <= s.client.bottom;
  if (!s.scaled())
    return {p.x, p.y};
  // Integer scaling: in a window 800 wide with a driver screen of 1600, x 200 becomes 1600 * 200 /
  // 800 = 400. warpTo does the reverse, and rounding can shift a position on the round trip: 401
  // comes back as 400.
  return {s.sw * p.x / s.cw, s.sh * p.y / s.ch};
}

void WinMouseDevice::setOverWindow(bool over)
{
  if (over == overWindow)
    return;
  overWindow = over;
  mouse_api_hide_cursor(over);
}

void WinMouseDevice::warpTo(ScreenPos p)
{
  const Scale s;
  MousePoint w = {p.x, p.y};
  if (s.scaled())
    w = {s.cw * p.x / s.sw, s.ch * p.y / s.sh};
  mouse_api_SetCursorPosRel(win32_get_main_wnd(), w);
}

// Moves a pointer that gets close to a clip edge to the opposite side, so that relative movement
// has room to go on. With the clip from 0 to 1024, l is 5, r is 1019 and px is 1013: x 2 becomes 2
// + 1013 = 1015, and x 1019 becomes 5 + 1014 % 1013 = 6.
void WinMouseDevice::wrapInsideClip(ScreenPos &p)
{
  const int l = clipLeft + 5, t = clipTop + 5, r = clipRight - 5, b = clipBottom - 5;
  if (p.x >= l && p.x < r && p.y >= t && p.y < b)
    return;
  const int px = (clipRight - 6) - l, py = (clipBottom - 6) - t;
  // Lifts a coordinate below the edge to l or above first, because % of a negative difference
  // would not be positive; the second test also keeps px above 0 for the division.
  if (p.x < l && l < clipRight - 6)
    p.x += ((l - p.x) / px + 1) * px;
  if (p.y < t && t < clipBottom - 6)
    p.y += ((t - p.y) / py + 1) * py;
  p.x = l + (p.x - l) % (px > 1 ? px : 1);
  p.y = t + (p.y - t) % (py > 1 ? py : 1);

  const bool wasOver = overWindow;
  warpTo(p);
  p = readScreenPos();
  const bool nowOver = overWindow;
  // readScreenPos has already overwritten the flag; with the old value back, setOverWindow sees
  // the change and switches the cursor.
  overWindow = wasOver;
  setOverWindow(nowOver);
}

void WinMouseDevice::fetchLastState()
{
  const ScreenPos p = readScreenPos();
  state.x = float(p.x);
  state.y = float(p.y);
}

void WinMouseDevice::setRelativeMovementMode(bool on)
{
  relativeMode = on;
  if (!on)
    return; // nothing confines the pointer on this platform
  MouseRect wr;
  mouse_api_GetWindowRect(win32_get_main_wnd(), wr);
  if (vgs_inpdev_rawinput_mouse_inited)
  {
    const int cx = (wr.left + wr.right) / 2, cy = (wr.top + wr.bottom) / 2;
    const MouseRect centre = {cx - 1, cy - 1, cx + 1, cy + 1};
    mouse_api_ClipCursor(&centre);
  }
  else
    mouse_api_SetCursorPosRel(win32_get_main_wnd(), {(clipRight - clipLeft) / 2, (clipBottom - clipTop) / 2});
}

void WinMouseDevice::setPosition(int x, int y)
{
  state.x = float(x);
  state.y = float(y);
  clipMouse();
  raw_state_pnt.x = state.x;
  raw_state_pnt.y = state.y;
  const bool wasOver = overWindow;
  warpTo({int(state.x), int(state.y)});
  const ScreenPos p = readScreenPos();
  const bool nowOver = overWindow;
  overWindow = wasOver;
  setOverWindow(nowOver);
  state.x = raw_state_pnt.x = float(p.x);
  state.y = raw_state_pnt.y = float(p.y);
  // The deltas are 0 because a set position isn't movement; the target stored by the warp keeps
  // the jump out of the next delta too.
  if (client)
    client->gmcMouseMove(this, 0, 0);
}

bool WinMouseDevice::isPointerOverWindow()
{
  if (overWindow)
    return true;
  if (relativeMode)
    return vgs_inpdev_rawinput_mouse_inited || !stg_pnt.touchScreen;
  return false;
}

int WinMouseDevice::process(void *, unsigned msg, uintptr_t wparam, intptr_t, intptr_t &)
{
  if (msg == VWM_ACTIVATE)
  {
    if (wparam == 1 || wparam == 2)
    {
      setRelativeMovementMode(relativeMode);
      mouse_api_hide_cursor(cursorHidden);
    }
    else
      mouse_api_hide_cursor(false);
    return PROCEED_OTHER_COMPONENTS;
  }
  if (msg < VWM_MOUSEMOVE || msg > VWM_WHEEL)
    return PROCEED_OTHER_COMPONENTS;

  int dx = 0, dy = 0;
  mouse_api_get_deltas(dx, dy);
  // A button or wheel message that finds the pointer moved reports the move first, so the client
  // has the new position before the press.
  if (msg == VWM_MOUSEMOVE || dx || dy)
  {
    raw_state_pnt.deltaX += float(dx);
    raw_state_pnt.deltaY += float(dy);
    ScreenPos p = readScreenPos();
    if (relativeMode && !stg_pnt.touchScreen && !stg_pnt.noRelativeWrap)
      wrapInsideClip(p);
    state.x = float(p.x);
    state.y = float(p.y);
    if (overWindow)
      clipMouse();
    raw_state_pnt.x = state.x;
    raw_state_pnt.y = state.y;
    if (client)
      client->gmcMouseMove(this, float(dx), float(dy));
  }

  // Button indexes past the button word are not buttons.
  const uint32_t bit = wparam < 32 ? 1u << wparam : 0u;
  switch (msg)
  {
    case VWM_BUTTONDOWN:
      state.buttons |= bit;
      raw_state_pnt.buttons = state.buttons;
      // Presses count only over the window, while releases go out regardless, so a drag that ends
      // outside still ends for the client.
      if (bit && client && overWindow)
        client->gmcMouseButtonDown(this, int(wparam));
      break;
    case VWM_BUTTONUP:
      state.buttons &= ~bit;
      raw_state_pnt.buttons = state.buttons;
      if (bit && client)
        client->gmcMouseButtonUp(this, int(wparam));
      break;
    case VWM_WHEEL:
    {
      raw_state_pnt.buttons = state.buttons;
      wheelAccum += int(intptr_t(wparam));
      const float step = float(int16_t(wparam & 0xFFFF));
      state.wheelDelta += step;
      raw_state_pnt.wheelDelta += step;
      // Small steps add up until the total reaches 10 either way: 4, 4 and 4 send one call with
      // 12. Outside the window the total is kept for later; without a client it is dropped.
      if (wheelAccum >= 10 || wheelAccum <= -10)
      {
        if (!client)
          wheelAccum = 0;
        else if (overWindow)
        {
          client->gmcMouseWheel(this, wheelAccum);
          wheelAccum = 0;
        }
      }
      break;
    }
    default: raw_state_pnt.buttons = state.buttons; break;
  }
  return PROCEED_OTHER_COMPONENTS;
}

void WinMouseClassDriver::createDevice()
{
  device = new WinMouseDevice;
  stg_pnt.hasDevice = device != nullptr;
}

bool WinMouseClassDriver::init()
{
  refreshDeviceList();
  enable(true);
  return true;
}

void WinMouseClassDriver::enable(bool on)
{
  enabled = on;
  stg_pnt.isEnabled = on;
}

void WinMouseClassDriver::destroyDevices()
{
  unacquireDevices();
  delete device;
  device = nullptr;
  stg_pnt.hasDevice = false;
}

void WinMouseClassDriver::destroy()
{
  // The driver's own destructor doesn't delete the device, so it must go first.
  destroyDevices();
  delete this;
}

void WinMouseClassDriver::refreshDeviceList()
{
  destroyDevices();
  // enable(false) clears the flag, so its old value is kept aside and put back once the new device
  // exists.
  const bool was = enabled;
  enable(false);
  createDevice();
  enable(was);
  if (device)
    device->setClient(defClient);
  acquireDevices();
}

void WinMouseClassDriver::useDefClient(IGenPointingClient *cli)
{
  defClient = cli;
  if (device)
    device->setClient(cli);
}

void WinMouseClassDriver::onButtonDown(int btn_idx)
{
  raw_state_pnt.buttons |= 1u << (btn_idx & 31);
  if (defClient)
    defClient->gmcMouseButtonDown(device, btn_idx);
}

void WinMouseClassDriver::onButtonUp(int btn_idx)
{
  raw_state_pnt.buttons &= ~(1u << (btn_idx & 31));
  if (defClient)
    defClient->gmcMouseButtonUp(device, btn_idx);
}

void WinMouseClassDriver::updateDevices()
{
  if (device)
    device->update();
  constexpr int EMULATED_BIT = 0x20000; // joystick button 17
  if (stg_pnt.joyEmulatesMouseButton)
  {
    const int j = int(raw_state_joy.buttons.bits[0]);
    // Acts on changes of bit 17 alone: a held button gives one press, and other joystick buttons
    // give nothing.
    if (j != lastJoyButtons)
    {
      if ((j & EMULATED_BIT) && !(lastJoyButtons & EMULATED_BIT))
        onButtonDown(0);
      else if (!(j & EMULATED_BIT) && (lastJoyButtons & EMULATED_BIT))
        onButtonUp(0);
      lastJoyButtons = j;
    }
  }
  else
  {
    // Emulation was switched off while the button was held: send the release that would otherwise
    // not come.
    if (lastJoyButtons & EMULATED_BIT)
      onButtonUp(0);
    lastJoyButtons = 0;
  }
}

void WinMouseClassDriver::start()
{
  // Needs a driver without a device, since createDevice overwrites the pointer without deleting
  // the old one.
  enable(false);
  createDevice();
  enable(false);
  if (device)
    device->setClient(defClient);
  acquireDevices();
  if (device)
    enable(true);
}

IGenPointingClassDrv *createWinMouseClassDriver()
{
  // Cleared before start, because the device's constructor writes the pointer position into it.
  raw_state_pnt = {};
  WinMouseClassDriver *drv = new WinMouseClassDriver;
  drv->start();
  return drv;
}
} // namespace HumanInput
