#pragma once

// Input devices as the rest of the engine sees them: raw states, device and client interfaces, and the
// global class drivers (null when absent). A small stand-in that the real keyboard, mouse and joystick
// drivers fill in.

#include <stdint.h>
#include <string.h>

namespace HumanInput
{
// 256 key bits followed by the modifier word.
struct KeyboardRawState
{
  uint32_t bitMask[256 / 32];
  int shifts;

  bool isKeyDown(int k) const { return (bitMask[(k >> 5) & 7] >> (k & 31)) & 1u; }
  void setKeyDown(int k) { bitMask[(k >> 5) & 7] |= 1u << (k & 31); }
  void clrKeyDown(int k) { bitMask[(k >> 5) & 7] &= ~(1u << (k & 31)); }
  void reset()
  {
    memset(bitMask, 0, sizeof(bitMask));
    shifts = 0;
  }
};

struct PointingRawState
{
  static constexpr int MAX_TOUCHES = 32;
  struct Mouse
  {
    uint32_t buttons; // one bit per button
    float x, y;
    float deltaX, deltaY;
    int deltaZ; // wheel
  } mouse;
  struct Touch
  {
    float x, y;
    float x0, y0;
    uint32_t touchOriginator;
    uint32_t t0;
  } touch[MAX_TOUCHES];
  int touchesActive;
};

// 256 button bits among axes and hats.
struct JoystickRawState
{
  static constexpr int MAX_POV_HATS = 4;
  int x, y, z, rx, ry, rz;
  int slider[2];
  int povValues[MAX_POV_HATS];
  uint32_t buttons[256 / 32];

  void clearButtons() { memset(buttons, 0, sizeof(buttons)); }
};

extern KeyboardRawState raw_state_kbd;
extern PointingRawState raw_state_pnt;
} // namespace HumanInput

class IGenKeyboard;
class IGenPointing;
class IGenJoystick;

class IGenKeyboardClient
{
public:
  virtual void gkcButtonUp(IGenKeyboard *kbd, int btn_idx) = 0;
};

class IGenPointingClient
{
public:
  virtual void gmcMouseButtonUp(IGenPointing *mouse, int btn_idx) = 0;
};

class IGenJoystickClient
{
public:
  virtual void stateChanged(IGenJoystick *joy, int joy_ord_id) = 0;
};

class IGenKeyboard
{
public:
  virtual HumanInput::KeyboardRawState &getRawState() = 0;
  virtual IGenKeyboardClient *getClient() const = 0;
};

class IGenPointing
{
public:
  virtual HumanInput::PointingRawState &getRawState() = 0;
  virtual IGenPointingClient *getClient() const = 0;
};

class IGenJoystick
{
public:
  virtual HumanInput::JoystickRawState &getRawState() = 0;
  virtual IGenJoystickClient *getClient() const = 0;
  virtual bool isConnected() { return true; }
};

class IGenKeyboardClassDrv
{
public:
  virtual void acquireDevices() = 0;
  virtual void destroy() = 0;
  virtual int getDeviceCount() const = 0;
  virtual IGenKeyboard *getDevice(int idx) const = 0;
};

class IGenPointingClassDrv
{
public:
  virtual void acquireDevices() = 0;
  virtual void destroy() = 0;
  virtual int getDeviceCount() const = 0;
  virtual IGenPointing *getDevice(int idx) const = 0;
  // Polled once per act of the work cycle.
  virtual void updateDevices() {}
};

class IGenJoystickClassDrv
{
public:
  virtual void acquireDevices() = 0;
  virtual void destroy() = 0;
  virtual int getDeviceCount() const = 0;
  virtual IGenJoystick *getDevice(int idx) const = 0;
  virtual IGenJoystick *getDefaultJoystick() { return getDeviceCount() > 0 ? getDevice(0) : nullptr; }
  // Polled once per act of the work cycle.
  virtual void updateDevices() {}
};

extern IGenKeyboardClassDrv *global_cls_drv_kbd;
extern IGenPointingClassDrv *global_cls_drv_pnt;
extern IGenJoystickClassDrv *global_cls_drv_joy;
// Held while class drivers update their devices, and while all devices are acquired or joysticks reset.
// A critical-section storage (see osApiWrappers/critSec.h).
extern void *global_cls_drv_update_cs;
