#pragma once
// Least forms of the GUI joystick list, the mouse pointer and the gamepad cursor that the
// scene's input dispatch talks to; each keeps only what the dispatch reads back.

#include <veGUI/accessKey.h>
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
