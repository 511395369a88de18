#pragma once
// Least forms of the key state, the GUI joystick list, the mouse pointer and the gamepad cursor that the
// scene's input dispatch talks to; each keeps only what the dispatch reads back.

#include <humanInput/hiJoystick.h>
#include <math/ipoint2.h>
#include <stdint.h>
#include <wchar.h>

class DataBlock;

// Switch of the input trace lines; nothing in this system turns it on.
extern bool vgs_trace_inpdev_line;

namespace vegui
{
class ObjScene;
class Object;

// One key combination of a hot-key table, and the process-wide held-key state.
struct AccessKey
{
  static constexpr int MAX_CODES = 4;
  static constexpr uint16_t END = 0xFF00; // high byte 0xFF ends an entry early
  enum
  {
    DEV_KBD = 1,
    DEV_MOUSE = 2,
    DEV_JOY = 3,
  };
  uint16_t codes[MAX_CODES] = {END, END, END, END};

  int count() const;
  static uint16_t code(int dev, int key) { return (uint16_t)((dev << 8) | (key & 0xFF)); }

  static void setMouseState(int btns);
  static int getMouseState();
  static bool isMouseBtnDown(int btn);
  static void onKbdKeyDown(int key, int shifts, wchar_t ch);
  static void onKbdKeyUp(int key, int shifts);
  static wchar_t getKeyChar(int key);
  static void onKbdClrSymbol(int key);
  static bool isKbdKeyDown(int key);
  // A combined keyboard code (above 239) against a key; no combined codes are known yet.
  static bool cmpKbdKeyInternal(int code, int key);
  static void onJoyKeyDown(int joy_num, int btn);
  static void onJoyKeyUp(int joy_num, int btn);
  // Held virtual keys of a joystick; none are tracked yet.
  static HumanInput::ButtonBits getKeys(int joy_num);
  static HumanInput::ButtonBits getJoyRealKeys(int joy_num, int code);
  static bool isJoyVirtualKeyPressed(int joy_num, int code);
  static void resetState();
};

// The joysticks the GUI joystick input reads; a queued pointer is used only while it is listed here.
void register_gui_joystick(HumanInput::IGenJoystick *joy);
void unregister_gui_joystick(HumanInput::IGenJoystick *joy);
bool is_gui_joystick_registered(HumanInput::IGenJoystick *joy);

// The mouse pointer: keeps the cursor it is told and draws nothing.
class MousePointer
{
public:
  bool loadData(const DataBlock *) { return true; }
  void setSizeMul(float m) { sizeMul = m; }
  bool setCursor(const char *name, bool /*force*/)
  {
    curName = name;
    curIdx = -1;
    return true;
  }
  bool setCursor(int idx, bool /*force*/)
  {
    curName = nullptr;
    curIdx = idx;
    return true;
  }
  void render(const IPoint2 &) {}

  bool hidden = false;
  int normalIdx = 0;
  int curIdx = 0;
  const char *curName = nullptr;
  float sizeMul = 1.f;
};

// The gamepad cursor: its act does nothing yet.
class GamepadCursorController
{
public:
  static GamepadCursorController &get();
  void act(ObjScene &, float) {}
  // Whether the pointer is being moved to a new target; never, yet.
  bool isMovingToTarget() const { return false; }

  static bool isDirPadProcessed;
  static bool canControlMouse;
};
} // namespace vegui
