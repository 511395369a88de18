#pragma once

// Pointing devices and keyboards: the common class-driver base, their class drivers, devices and clients,
// raw states and settings. Interfaces have no virtual destructors: a class driver ends with destroy(),
// which frees its devices.

#include <humanInput/hiDecl.h>
#include <humanInput/hiGlobals.h>

#include <stdint.h>
#include <string.h>
#include <wchar.h>

namespace HumanInput
{
// Gestures: no device of this system reports them.
struct Gesture
{
  enum State
  {
    STATE_BEGIN,
    STATE_UPDATE,
    STATE_END,
  };
};

struct PointingRawState
{
  static constexpr int MAX_TOUCHES = 32;
  struct Touch
  {
    float x, y;
    uint32_t lastTimeMs; // milliseconds since start-up
    float startX, startY;
    uint32_t startTimeMs;
    float deltaX, deltaY; // last movement; accumulated in the global state
    float maxDistance;    // from the start point
    int serial;
    int sourceKind;
  };

  uint32_t buttons; // bit n: button n is down
  float x, y;       // screen (render target) pixels
  float deltaX, deltaY, wheelDelta; // accumulated until the consumer clears them
  Touch touches[MAX_TOUCHES];
  uint32_t activeTouchMask;
};

struct KeyboardRawState
{
  enum
  {
    LSHIFT_BIT = 1u << 0,
    RSHIFT_BIT = 1u << 1,
    LCTRL_BIT = 1u << 2,
    RCTRL_BIT = 1u << 3,
    LALT_BIT = 1u << 4,
    RALT_BIT = 1u << 5,
    OTHER_KEY_BIT = 1u << 31, // any other key is down
    SHIFT_BITS = LSHIFT_BIT | RSHIFT_BIT,
    CTRL_BITS = LCTRL_BIT | RCTRL_BIT,
    ALT_BITS = LALT_BIT | RALT_BIT,
  };
  uint32_t keyBits[256 / 32]; // key k: bit k % 32 of word k / 32
  uint32_t modifierBits;

  bool isKeyDown(int k) const { return (keyBits[(k >> 5) & 7] >> (k & 31)) & 1u; }
  void setKeyDown(int k) { keyBits[(k >> 5) & 7] |= 1u << (k & 31); }
  void clrKeyDown(int k) { keyBits[(k >> 5) & 7] &= ~(1u << (k & 31)); }
  void reset() { memset(this, 0, sizeof(*this)); }
};

struct PointingSettings
{
  bool hasDevice = false;
  bool isEnabled = false;
  bool noRelativeWrap = false; // relative movement keeps the pointer where it is
  bool touchScreen = false;
  bool joyEmulatesMouseButton = true; // joystick button 17 acts as the left button
  int dragThreshold = 8;              // pixels before a drag starts
  // Tuning values that no part of this program reads.
  float xSens = 1.0f, ySens = 1.0f, wheelSens = 1.0f;
  int touchHoldMs = 2000, tapMaxMs = 100;
  float tapMaxDist = 100.0f, swipeMinDist = 300.0f, swipeTimeScale = 0.2f;
};

struct KeyboardSettings
{
  bool hasDevice = false;
  bool isEnabled = false;
  bool reserved = true; // kept for the record's layout; nothing reads it
};

extern PointingRawState raw_state_pnt;
extern KeyboardRawState raw_state_kbd;
extern PointingSettings stg_pnt;
extern KeyboardSettings stg_kbd;

class IGenHidClassDrv
{
public:
  virtual void enable(bool on) = 0;
  virtual void acquireDevices() = 0;
  virtual void unacquireDevices() = 0;
  virtual void destroy() = 0; // frees the devices and the driver
  virtual void refreshDeviceList() = 0;
  virtual int getDeviceCount() const = 0;
  virtual void updateDevices() = 0;
};

class IGenPointingClient
{
public:
  virtual void attached(IGenPointing *mouse) = 0;
  virtual void detached(IGenPointing *mouse) = 0;
  virtual void gmcMouseMove(IGenPointing *mouse, float dx, float dy) = 0;
  virtual void gmcMouseButtonDown(IGenPointing *mouse, int btn_idx) = 0;
  virtual void gmcMouseButtonUp(IGenPointing *mouse, int btn_idx) = 0;
  virtual void gmcMouseWheel(IGenPointing *mouse, int scroll) = 0; // 100 per step, positive away from the user
  virtual void gmcTouchBegan(IGenPointing *, int /*touch_idx*/, const PointingRawState::Touch &) {}
  virtual void gmcTouchMoved(IGenPointing *, int /*touch_idx*/, const PointingRawState::Touch &) {}
  virtual void gmcTouchEnded(IGenPointing *, int /*touch_idx*/, const PointingRawState::Touch &) {}
  virtual void gmcGesture(IGenPointing *, Gesture::State, const Gesture &) {}
};

class IGenKeyboardClient
{
public:
  virtual void attached(IGenKeyboard *kbd) = 0;
  virtual void detached(IGenKeyboard *kbd) = 0;
  // repeat: the key was already down; chr 0: the key gives no character.
  virtual void gkcButtonDown(IGenKeyboard *kbd, int btn_idx, bool repeat, wchar_t chr) = 0;
  virtual void gkcButtonUp(IGenKeyboard *kbd, int btn_idx) = 0;
  virtual void gkcLayoutChanged(IGenKeyboard *, const char * /*layout*/) {}
  virtual void gkcLocksChanged(IGenKeyboard *, unsigned /*locks*/) {}
  virtual void gkcMagicCtrlAltEnd() = 0;
  virtual void gkcMagicCtrlAltF() = 0;
};

class IGenPointing
{
public:
  virtual const char *getName() const = 0;
  virtual const PointingRawState &getRawState() const = 0;
  // Same client: nothing; otherwise detached to the old one, attached to the new one.
  virtual void setClient(IGenPointingClient *cli) = 0;
  virtual IGenPointingClient *getClient() const = 0;
  virtual void fetchLastState() {}
  virtual int getBtnCount() const = 0;
  virtual const char *getBtnName(int idx) const = 0;
  virtual void setRelativeMovementMode(bool on) = 0;
  virtual bool getRelativeMovementMode() = 0;
  virtual void setClipRect(int l, int t, int r, int b) = 0; // screen pixels
  virtual void setPosition(int x, int y) = 0;
  virtual void setMouseCapture(void *wnd) = 0;
  virtual void releaseMouseCapture() = 0;
  virtual bool isPointerOverWindow() = 0;
  virtual void hideMouseCursor(bool hide) = 0;
  virtual bool isMouseCursorHidden() = 0;
  virtual bool isLeftHanded() const = 0;
};

class IGenKeyboard
{
public:
  virtual const char *getName() const = 0;
  virtual const KeyboardRawState &getRawState() const = 0;
  virtual void setClient(IGenKeyboardClient *cli) = 0;
  virtual IGenKeyboardClient *getClient() const = 0;
  virtual void enableIme(bool /*on*/) {}
  virtual bool isImeEnabled() const { return true; }
  virtual bool isImeActive() const { return false; }
  virtual void enableLayoutChangeTracking(bool) {}
  virtual void enableLocksChangeTracking(bool) {}
  virtual void resetKeys() = 0;
  virtual int getKeyCount() const = 0;
  virtual const char *getKeyName(int key) const = 0;
};

class IGenPointingClassDrv : public IGenHidClassDrv
{
public:
  virtual IGenPointing *getDevice(int idx) const = 0;
  // The client of every device, present and future.
  virtual void useDefClient(IGenPointingClient *cli) = 0;
};

class IGenKeyboardClassDrv : public IGenHidClassDrv
{
public:
  virtual IGenKeyboard *getDevice(int idx) const = 0;
  virtual bool isDeviceConfigChanged() const = 0;
  virtual void useDefClient(IGenKeyboardClient *cli) = 0;
};
} // namespace HumanInput
