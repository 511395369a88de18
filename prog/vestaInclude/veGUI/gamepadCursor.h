#pragma once
// The gamepad cursor: the left stick moves the pointer, and the direction pad (or the arrow keys) jumps it
// to the nearest interactive object in that direction, gliding there.

#include <baseUtil/tab.h>
#include <math/point2.h>

namespace HumanInput
{
class IGenPointing;
class IGenJoystick;
class IGenKeyboard;
} // namespace HumanInput

namespace vegui
{
class ObjScene;
class Object;

// Tells whether a proposed pointer position is over something that should slow the pointer.
class IGamepadCursorTracer
{
public:
  virtual bool isSticky(int x, int y) = 0;

  ObjScene *scene = nullptr;
  int curX = 0, curY = 0;

protected:
  ~IGamepadCursorTracer() = default;
};

class GamepadCursorController
{
public:
  enum
  {
    DIR_UP,
    DIR_DOWN,
    DIR_LEFT,
    DIR_RIGHT,
  };

  GamepadCursorController();
  ~GamepadCursorController();
  GamepadCursorController(const GamepadCursorController &) = delete;
  GamepadCursorController &operator=(const GamepadCursorController &) = delete;

  void act(ObjScene &scene, float dt);
  void setMouseTargetObj(Object *obj, bool external, bool initial);
  bool dirPadNavigate(ObjScene *scene, float dt, HumanInput::IGenPointing *mouse, HumanInput::IGenJoystick *joy,
    HumanInput::IGenKeyboard *kbd);
  static int calculateCurrentSector(float angle);
  static float calc_coord_dist(float p, float a, float b, int pct, float size, bool wrap, bool forward, bool centre);
  void registerTracer(IGamepadCursorTracer *t);
  void clearTracers();
  bool isMovingToTarget() const { return moving; }

  Tab<IGamepadCursorTracer *> tracers;
  int speedScale = 400;
  float fracX = 0, fracY = 0;
  float hoverTime = 0;
  float dirPadTimer = 0;
  bool mouseLastUsed = true;
  bool moving = false;
  bool moveFinished = false;
  float moveTime = 0;
  Point2 target = Point2(0, 0);
  int sector = -1;

  static bool canControlMouse;
  static bool debugObjects;
  static bool isDirPadProcessed;

private:
  void navigate(ObjScene &scene, HumanInput::IGenPointing *mouse, int dir);
};
} // namespace vegui
