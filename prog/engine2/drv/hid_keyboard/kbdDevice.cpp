#include "kbdDevice.h"

#include <kernel/vestaLog.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XKBrules.h>
#include <dlfcn.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>

bool vgs_inpdev_rawinput_kbd_inited = false;

namespace HumanInput
{
namespace
{
// Users' machines have only the versioned name; the unversioned one comes with the -dev package.
const char *const default_xkbfile_names[] = {"libxkbfile.so.1", "libxkbfile.so", nullptr};

// The current layout name, shared by every device.
char layout_name[3];

wchar_t printable(intptr_t c) { return c < 32 || c == 127 ? 0 : wchar_t(c); }

void free_var_defs(XkbRF_VarDefsRec &vd)
{
  free(vd.model);
  free(vd.layout);
  free(vd.variant);
  free(vd.options);
  if (vd.extra_values)
    for (int i = 0; i < vd.num_extra; i++)
      free(vd.extra_values[i]);
  free(vd.extra_names);
  free(vd.extra_values);
}
} // namespace

const char *const *xkbfile_lib_names = default_xkbfile_names;

void GenericKeyboardDevice::setClient(IGenKeyboardClient *cli)
{
  swap_device_client(client, cli, this);
}

void GenericKeyboardDevice::resetKeys()
{
  memset(state.keyBits, 0, sizeof(state.keyBits));
  state.modifierBits = 0;
  raw_state_kbd.reset();
}

void GenericKeyboardDevice::onKeyDown(int key, wchar_t chr)
{
  const bool repeat = state.isKeyDown(key);
  state.setKeyDown(key);
  raw_state_kbd.setKeyDown(key);
  const uint32_t bit = 1u << key_to_shift_bit[key & 0xFF];
  state.modifierBits |= bit;
  raw_state_kbd.modifierBits |= bit;
  if (client)
    client->gkcButtonDown(this, key, repeat, chr);
}

void GenericKeyboardDevice::onKeyUp(int key)
{
  state.clrKeyDown(key);
  raw_state_kbd.clrKeyDown(key);
  const uint32_t bit = 1u << key_to_shift_bit[key & 0xFF];
  state.modifierBits &= ~bit;
  raw_state_kbd.modifierBits &= ~bit;
  if (client)
    client->gkcButtonUp(this, key);
}

void GenericKeyboardDevice::onLayoutChanged()
{
  if (client)
    client->gkcLayoutChanged(this, layout);
}

void GenericKeyboardDevice::onLocksChanged()
{
  if (client)
    client->gkcLocksChanged(this, locks);
}

WinKeyboardDevice::WinKeyboardDevice()
{
  add_wnd_proc_component(this);
  debug_ctx("init start");
  display = XOpenDisplay(nullptr);
  if (!display)
    debug("Can't open display. Layout/locks handlers disabled");
  else
  {
    for (const char *const *name = xkbfile_lib_names; *name && !xkbfile; name++)
      xkbfile = dlopen(*name, RTLD_LAZY);
    if (!xkbfile)
      debug("Library libxkbfile.so not found. Layout/locks handlers disabled");
    else if (!(getNamesProp = (GetNamesProp)dlsym(xkbfile, "XkbRF_GetNamesProp")))
    {
      debug("Function XkbRF_GetNamesProp not found. Layout/locks handlers disabled");
      dlclose(xkbfile);
      xkbfile = nullptr;
    }
  }
  vgs_inpdev_rawinput_kbd_inited = true;
  debug_ctx("init done");
}

WinKeyboardDevice::~WinKeyboardDevice()
{
  if (display)
    XCloseDisplay(display);
  if (xkbfile)
    dlclose(xkbfile);
  del_wnd_proc_component(this);
  if (client)
    client->detached(this);
}

bool WinKeyboardDevice::readLayout(char out[3])
{
  if (!getNamesProp || !display)
    return false;
  char *rules = nullptr;
  XkbRF_VarDefsRec vd;
  memset(&vd, 0, sizeof(vd));
  bool found = false;
  if (getNamesProp(display, &rules, &vd) && vd.layout)
  {
    XkbStateRec st;
    memset(&st, 0, sizeof(st));
    XkbGetState(display, XkbUseCoreKbd, &st);
    const char *p = vd.layout;
    for (int g = st.group; g > 0 && p; g--)
    {
      p = strchr(p, ',');
      if (p)
        p++;
    }
    if (p)
    {
      size_t len = strcspn(p, ",");
      if (len > 2)
        len = 2;
      memcpy(out, p, len);
      out[len] = 0;
      found = true;
    }
  }
  free(rules);
  free_var_defs(vd);
  return found;
}

void WinKeyboardDevice::updateLayout(bool force)
{
  char now[3];
  if (!readLayout(now))
    return;
  if (strcmp(now, layout_name) != 0)
  {
    memcpy(layout_name, now, sizeof(layout_name));
    layout = layout_name;
    onLayoutChanged();
  }
  else if (force)
    onLayoutChanged();
}

void WinKeyboardDevice::enableLayoutChangeTracking(bool on)
{
  trackLayout = on;
  if (!on || !getNamesProp)
    return;
  char now[3];
  if (readLayout(now))
  {
    memcpy(layout_name, now, sizeof(layout_name));
    layout = layout_name;
  }
  onLayoutChanged();
}

bool WinKeyboardDevice::readLocks(unsigned &out)
{
  if (!display)
    return false;
  out = 0;
  XkbGetIndicatorState(display, XkbUseCoreKbd, &out);
  return true;
}

void WinKeyboardDevice::checkLocks()
{
  unsigned now;
  if (readLocks(now) && now != locks)
  {
    locks = now;
    onLocksChanged();
  }
}

void WinKeyboardDevice::updateLocks(bool force)
{
  unsigned now;
  if (!readLocks(now))
    return;
  const bool changed = now != locks;
  locks = now;
  if (changed || force)
    onLocksChanged();
}

void WinKeyboardDevice::enableLocksChangeTracking(bool on)
{
  trackLocks = on;
  if (!on || !display)
    return;
  readLocks(locks);
  onLocksChanged();
}

int WinKeyboardDevice::process(void *, unsigned msg, uintptr_t wparam, intptr_t lparam, intptr_t &)
{
  switch (msg)
  {
    case VWM_KEYDOWN: onKeyDown(unix_hid_key_to_scancode[wparam & 0xFF], printable(lparam)); break;
    case VWM_KEYUP:
      onKeyUp(unix_hid_key_to_scancode[wparam & 0xFF]);
      if (trackLayout)
        updateLayout(false);
      if (trackLocks)
        checkLocks();
      break;
    case VWM_CHAR: onKeyDown(0, printable(intptr_t(wparam))); break;
    case VWM_ACTIVATE:
      if (wparam)
      {
        if (trackLayout)
          updateLayout(false);
        if (trackLocks)
          checkLocks();
      }
      else
      {
        // A focus switch (Alt+Tab) leaves these down: the window never sees their release.
        for (int key : {0x0F, 0x38, 0xB8})
          if (state.isKeyDown(key))
            onKeyUp(key);
      }
      break;
  }
  return PROCEED_OTHER_COMPONENTS;
}

bool WinKeyboardClassDriver::init()
{
  stg_kbd.isEnabled = false;
  build_key_tables();
  refreshDeviceList();
  if (device)
    enable(true);
  return true;
}

void WinKeyboardClassDriver::enable(bool on)
{
  enabled = on;
  stg_kbd.isEnabled = on;
}

void WinKeyboardClassDriver::destroyDevices()
{
  unacquireDevices();
  delete device;
  device = nullptr;
  stg_kbd.hasDevice = false;
}

void WinKeyboardClassDriver::destroy()
{
  destroyDevices();
  delete this;
}

void WinKeyboardClassDriver::refreshDeviceList()
{
  destroyDevices();
  const bool was = enabled;
  enable(false);
  device = new WinKeyboardDevice;
  stg_kbd.hasDevice = device != nullptr;
  enable(was);
  if (device)
    device->setClient(defClient);
  acquireDevices();
}

void WinKeyboardClassDriver::useDefClient(IGenKeyboardClient *cli)
{
  defClient = cli;
  if (device)
    device->setClient(cli);
}

IGenKeyboardClassDrv *createWinKeyboardClassDriver()
{
  init_key_to_shift_bit();
  raw_state_kbd.reset();
  WinKeyboardClassDriver *drv = new WinKeyboardClassDriver;
  if (drv->init())
    return drv;
  drv->destroy();
  return nullptr;
}
} // namespace HumanInput
