// Acquiring, resetting and destroying all input devices at once.
#include <startup/vestaStartupHooks.h>
#include <humanInput/hiJoystick.h>
#include <workCycle/vestaWindowLayer.h>
#include <osApiWrappers/critSec.h>

using HumanInput::IGenJoystick;
using HumanInput::IGenJoystickClassDrv;
using HumanInput::IGenJoystickClient;
using HumanInput::IGenKeyboard;
using HumanInput::IGenKeyboardClassDrv;
using HumanInput::IGenKeyboardClient;
using HumanInput::IGenPointing;
using HumanInput::IGenPointingClassDrv;
using HumanInput::IGenPointingClient;

// The input globals belong to the input layer above this room; when the program has no input layer
// linked they resolve to null and every driver counts as absent.
extern HumanInput::IGenKeyboardClassDrv *global_cls_drv_kbd __attribute__((weak));
extern HumanInput::IGenPointingClassDrv *global_cls_drv_pnt __attribute__((weak));
extern HumanInput::IGenJoystickClassDrv *global_cls_drv_joy __attribute__((weak));
extern WinCritSec global_cls_drv_update_cs __attribute__((weak));
extern bool vgs_app_active __attribute__((weak));
namespace HumanInput
{
extern KeyboardRawState raw_state_kbd __attribute__((weak));
extern PointingRawState raw_state_pnt __attribute__((weak));
} // namespace HumanInput

namespace
{
template <class T>
T *present(T *const *global)
{
  return global ? *global : nullptr;
}

// Holds the drivers' update lock for a scope, when there is one.
struct UpdateLock
{
  void *cs = &global_cls_drv_update_cs ? (void *)global_cls_drv_update_cs : nullptr;
  UpdateLock()
  {
    if (cs)
      enter_critical_section(cs);
  }
  ~UpdateLock()
  {
    if (cs)
      leave_critical_section(cs);
  }
  UpdateLock(const UpdateLock &) = delete;
  UpdateLock &operator=(const UpdateLock &) = delete;
};

// Alt and Windows keys: their releases must not look like shortcuts of an active window.
bool is_system_key(int k) { return k == 56 || k == 184 || k == 219 || k == 220; }

// The position stays: the pointer has not moved.
void clear_pointing_state(HumanInput::PointingRawState &rs)
{
  rs.buttons = 0;
  rs.deltaX = rs.deltaY = 0;
  rs.wheelDelta = 0;
  for (HumanInput::PointingRawState::Touch &t : rs.touches)
    t.x = t.y = 0.0f;
}

// Devices hand out their states read-only; a reset is the one writer from outside.
template <class T>
T &writable(const T &rs)
{
  return const_cast<T &>(rs);
}

void reset_keyboards(bool notify)
{
  IGenKeyboardClassDrv *drv = present(&global_cls_drv_kbd);
  for (int i = drv ? drv->getDeviceCount() - 1 : -1; i >= 0; i--)
  {
    IGenKeyboard *kbd = drv->getDevice(i);
    if (!kbd)
      continue;
    HumanInput::KeyboardRawState &rs = writable(kbd->getRawState());
    if (IGenKeyboardClient *client = notify ? kbd->getClient() : nullptr)
      for (int k = 0; k < 256; k++)
      {
        if (!rs.isKeyDown(k))
          continue;
        rs.clrKeyDown(k);
        const bool hide_active = is_system_key(k) && &vgs_app_active && vgs_app_active;
        if (hide_active)
          vgs_app_active = false;
        client->gkcButtonUp(kbd, k);
        if (hide_active)
          vgs_app_active = true;
      }
    rs.reset();
  }
  if (&HumanInput::raw_state_kbd)
    HumanInput::raw_state_kbd.reset();
}

void reset_pointing(bool notify)
{
  IGenPointingClassDrv *drv = present(&global_cls_drv_pnt);
  for (int i = drv ? drv->getDeviceCount() - 1 : -1; i >= 0; i--)
  {
    IGenPointing *pnt = drv->getDevice(i);
    if (!pnt)
      continue;
    HumanInput::PointingRawState &rs = writable(pnt->getRawState());
    if (IGenPointingClient *client = notify ? pnt->getClient() : nullptr)
      for (int b = 0; b < 32; b++)
        if (rs.buttons & (1u << b))
        {
          rs.buttons &= ~(1u << b);
          client->gmcMouseButtonUp(pnt, b);
        }
    clear_pointing_state(rs);
  }
  if (&HumanInput::raw_state_pnt)
    clear_pointing_state(HumanInput::raw_state_pnt);
}

void reset_joysticks(bool notify)
{
  UpdateLock lock;
  IGenJoystickClassDrv *drv = present(&global_cls_drv_joy);
  for (int i = drv ? drv->getDeviceCount() - 1 : -1; i >= 0; i--)
  {
    IGenJoystick *joy = drv->getDevice(i);
    if (!joy)
      continue;
    HumanInput::JoystickRawState &rs = writable(joy->getRawState());
    if (IGenJoystickClient *client = notify ? joy->getClient() : nullptr)
    {
      rs.buttons.reset();
      client->stateChanged(joy, i);
    }
    rs.reset(); // hats centred: a hat at 0 reads as held up

  }
}
} // namespace

void acquire_all_inpdev()
{
  UpdateLock lock;
  if (IGenKeyboardClassDrv *kbd = present(&global_cls_drv_kbd))
    kbd->acquireDevices();
  if (IGenPointingClassDrv *pnt = present(&global_cls_drv_pnt))
    pnt->acquireDevices();
  if (IGenJoystickClassDrv *joy = present(&global_cls_drv_joy))
    joy->acquireDevices();
}

void reset_all_inpdev(bool notify)
{
  reset_keyboards(notify);
  reset_pointing(notify);
  reset_joysticks(notify);
}

void destroy_all_inpdev()
{
  if (IGenKeyboardClassDrv *kbd = present(&global_cls_drv_kbd))
    kbd->destroy();
  if (IGenPointingClassDrv *pnt = present(&global_cls_drv_pnt))
    pnt->destroy();
  if (IGenJoystickClassDrv *joy = present(&global_cls_drv_joy))
    joy->destroy();
  if (&global_cls_drv_kbd)
    global_cls_drv_kbd = nullptr;
  if (&global_cls_drv_pnt)
    global_cls_drv_pnt = nullptr;
  if (&global_cls_drv_joy)
    global_cls_drv_joy = nullptr;
}
