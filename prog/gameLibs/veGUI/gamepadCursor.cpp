// The gamepad cursor: stick motion with a dead zone, a power curve and a slow-down over sticky objects,
// direction-pad jumps to the nearest interactive object, and the glide onto a target.
#include <veGUI/gamepadCursor.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/behaviour.h>
#include <veGUI/guiUtils.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/guiRenderSeam.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiPointing.h>
#include <humanInput/hiJoystick.h>
#include <humanInput/hiJoyCreate.h>
#include <consoleProc/console.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <math.h>

extern bool vgs_app_active;

namespace vegui
{
bool GamepadCursorController::canControlMouse = true;
bool GamepadCursorController::debugObjects = false;
bool GamepadCursorController::isDirPadProcessed = false;

static constexpr float GLIDE_TIME = 0.08f;

namespace
{
const char *prop_or_empty(Object *o, int pid)
{
  const char *s = o->finalProps.getProp(pid);
  return s ? s : "";
}

// The anchor is a percentage of the object's width and height, 50 and 50 when the property can't
// be read. Reading into a and b first keeps the default whole if the read fails.
void anchor_of(Object *o, int &ax, int &ay)
{
  ax = ay = 50;
  int a = 0, b = 0;
  if (o->finalProps.getPropInt2(PROPID_MOUSE_POINTER_ANCHOR, a, b)) ax = a, ay = b;
}
} // namespace

GamepadCursorController::GamepadCursorController() : tracers(midmem) {}
GamepadCursorController::~GamepadCursorController() { clearTracers(); }

GamepadCursorController *ObjScene::getGamepadCursorController()
{
  // One controller serves all scenes, so the glide target, hover time and pad timer are shared
  // between them.
  static GamepadCursorController c;
  return &c;
}

// Keeps bare pointers and ignores a repeat. clearTracers drops the pointers without deleting the
// tracers, so their owner must keep them alive while they are listed.
void GamepadCursorController::registerTracer(IGamepadCursorTracer *t)
{
  for (IGamepadCursorTracer *x : tracers)
    if (x == t) return;
  if (tracers.capacity() == 0) tracers.reserve(8);
  tracers.push_back(t);
}

void GamepadCursorController::clearTracers() { tracers.clear_and_shrink(); }

// Splits the circle into eight sectors. An angle of 0 gives 4; an angle of pi gives 8, which the
// remainder folds back to 0 so that both ends of the atan2 range share a sector.
int GamepadCursorController::calculateCurrentSector(float angle)
{
  return int((angle + (float)M_PI) * 4.f / (float)M_PI) % 8;
}

float GamepadCursorController::calc_coord_dist(float p, float a, float b, int pct, float size, bool wrap, bool forward,
  bool centre)
{
  if (centre)
    a = b = (a + b) * pct * 0.01f;
  else if (a <= p && p <= b)
    return 0;
  // Without wrapping the result is the distance to the nearer edge.
  if (!wrap) return fminf(fabsf(a - p), fabsf(b - p));
  // Wrapping uses a loop of one and a half screens, so going round costs more than the plain way.
  // With size 1000, forward from 900 to an edge at 100 gives 100 - 900 + 1500 = 700, while from
  // 100 to 900 gives 800. Adding l keeps the fmodf argument from going negative for points on the
  // screen.
  float l = 1.5f * size;
  return forward ? fmodf(a - p + l, l) : fmodf(p - b + l, l);
}

void GamepadCursorController::setMouseTargetObj(Object *obj, bool external, bool initial)
{
  // While mouseLastUsed is set only an initial target is accepted, so pad jumps and behaviours
  // don't pull the pointer away.
  if (!obj || (mouseLastUsed && !initial)) return;
  if (debugObjects)
    debug("GamepadCursor: (%s%s) setMouseTargetObj to: %s, %s", external ? "external" : "internal", initial ? " initial" : "",
      prop_or_empty(obj, PROPID_TAG), prop_or_empty(obj, PROPID_ID));
  if (!obj->rendElem)
  {
    if (debugObjects) debug("Object without render element!");
    return;
  }
  ObjScene &scene = *obj->scene;
  // The focus stays if it is on obj or on one of its ancestors; otherwise the scene's selection is
  // reset before the glide.
  bool keep = false;
  for (Object *o = obj; o && !keep; o = o->parent)
    keep = o == scene.focusedObj;
  if (!keep) scene.selectTrg(nullptr, true, true);

  int ax, ay;
  anchor_of(obj, ax, ay);
  const IRenderElem *e = obj->rendElem;
  float x = e->x + ax * 0.01f * e->width, y = e->y + ay * 0.01f * e->height;
  float sw = gui_renderer()->screenWidth(), sh = gui_renderer()->screenHeight();
  // An anchor may lie off the screen: x 1800 with width 400 and anchor 50 gives 2000, which
  // becomes 1920 on a screen that wide.
  target = Point2(fminf(fmaxf(x, 0.f), sw), fminf(fmaxf(y, 0.f), sh));
  moving = true;
  // A new target during a glide restarts the time from wherever the pointer is then.
  moveTime = 0;
}

void IBehaviour::setMouseOnObj(Object *obj)
{
  if (GamepadCursorController::canControlMouse && obj) ObjScene::getGamepadCursorController()->setMouseTargetObj(obj, true, false);
}

void GamepadCursorController::act(ObjScene &scene, float dt)
{
  using namespace HumanInput;
  IGenPointing *mouse = global_cls_drv_pnt ? global_cls_drv_pnt->getDevice(0) : nullptr;
  if (!vgs_app_active || !mouse) return;

  if (moving)
  {
    // A new glide cancels a finish that has not been announced yet.
    moveFinished = false;
    float rest = GLIDE_TIME - moveTime;
    if (dt >= rest)
    {
      mouse->setPosition((int)target.x, (int)target.y);
      moving = false;
      // Objects are told on a later call, not in this one, and only if no new glide has begun by
      // then.
      moveFinished = true;
    }
    else
    {
      // The step is a share of the way still left, which keeps the speed even: with dt 0.02 the
      // shares are 1/4, 1/3 and 1/2, each a quarter of the whole way, and the last step lands on
      // the target.
      float k = dt / rest;
      const PointingRawState &st = mouse->getRawState();
      mouse->setPosition((int)(k * target.x + (1 - k) * st.x), (int)(k * target.y + (1 - k) * st.y));
      moveTime += dt;
    }
  }
  else if (moveFinished)
  {
    moveFinished = false;
    // Behaviours may change the hover set while they answer.
    Tab<Object *> hovered(scene.hoveredObjs);
    for (int i = 0; i < (int)hovered.size(); i++)
    {
      Object *o = hovered[i];
      if (!o || !o->isValid()) continue;
      if (debugObjects)
        debug("GamepadCursor: onFinish move hovered object [%d]: %s, %s", i, prop_or_empty(o, PROPID_TAG),
          prop_or_empty(o, PROPID_ID));
      // The common mask joins the masks of the object's behaviours, so one test passes over
      // objects where none asked for this event.
      if (!(o->bhvCommonMask & 0x100000)) continue;
      if (send_cmd_to_bhv(o, 24, VALUE_TYPE_STR, nullptr, BHV_ID_ALL) && debugObjects)
        debug("GamepadCursor: onFinish move object event receiver: %s, %s", prop_or_empty(o, PROPID_TAG),
          prop_or_empty(o, PROPID_ID));
    }
  }

  // Placed after the glide on purpose: a glide already begun still ends when control is off or the
  // console is open. Only the stick and the pad stop here.
  if (!canControlMouse || console::is_visible()) return;

  IGenJoystick *joy = nullptr;
  // When the composite driver exists it alone decides: with stg_joy disabled there is no joystick,
  // and the plain driver is not asked.
  if (global_cls_composite_drv_joy)
    joy = stg_joy.enabled ? global_cls_composite_drv_joy->getDefaultJoystick() : nullptr;
  else if (global_cls_drv_joy)
    joy = global_cls_drv_joy->getDefaultJoystick();
  IGenKeyboard *kbd = global_cls_drv_kbd ? global_cls_drv_kbd->getDevice(0) : nullptr;
  if (!joy && !kbd) return;

  const ObjScene::Config &cfg = ObjScene::config;
  float x = joy ? joy->getAxisPosRaw(cfg.gamepadCursorAxisH) * (1.f / 32000.f) : 0.f;
  // The sign is turned because screen y grows downwards.
  float y = joy ? joy->getAxisPosRaw(cfg.gamepadCursorAxisV) * (-1.f / 32000.f) : 0.f;

  // The pad is tried before the stick switch is checked, so jumps work with stick control off. A
  // held direction takes the whole frame and the stick is not read further.
  if (dirPadNavigate(&scene, dt, mouse, joy, kbd) || !ObjScene::useGamepadCursorControl) return;

  float r = sqrtf(x * x + y * y);
  if (r < cfg.gamepadCursorDeadZone)
  {
    // No real sector is -1, so the next push counts as a new direction.
    sector = -1;
    hoverTime = 0;
    return;
  }
  float angle = (x == 0 && y == 0) ? 0.f : atan2f(y, x);
  // Speed starts from zero at the rim of the dead zone instead of jumping. With a zone of 0.2 and
  // r 0.6, n is 0.4 / 0.8 = 0.5, and a gamepadCursorNonLin of 1 makes k 0.25. The cap is needed
  // because a diagonal push can give r above 1.
  float n = fminf((r - cfg.gamepadCursorDeadZone) / (1 - cfg.gamepadCursorDeadZone), 1.f);
  float k = powf(n, 1 + cfg.gamepadCursorNonLin);
  int sec = calculateCurrentSector(angle);
  if (sec != sector)
  {
    hoverTime = 0;
    sector = sec;
  }

  float sw = gui_renderer()->screenWidth(), sh = gui_renderer()->screenHeight();
  float v = dt * cfg.gamepadCursorSpeed * speedScale;
  const PointingRawState &st = mouse->getRawState();
  int cx = (int)st.x, cy = (int)st.y;
  // A trial position at full speed, used only to ask the tracers what the pointer is about to
  // enter.
  float px = st.x + v * cosf(angle) * k * sw / 1920.f, py = st.y + v * sinf(angle) * k * sh / 1080.f;
  float m = 1;
  for (IGamepadCursorTracer *t : tracers)
  {
    t->scene = &scene;
    t->curX = cx;
    t->curY = cy;
    // The first sticky tracer ends the loop, so hoverTime grows at most once per frame.
    if (!t->isSticky((int)px, (int)py)) continue;
    if (hoverTime < cfg.gamepadCursorHoverMaxTime)
    {
      float f = hoverTime / cfg.gamepadCursorHoverMaxTime;
      // Speed rises from the minimum to the maximum factor over the hover time. With a time of 1
      // and factors 0.2 and 0.8, half way gives 0.5. Once the time is up m stays 1, so a sticky
      // object can't hold the pointer for good.
      m = f * cfg.gamepadCursorHoverMaxMul + (1 - f) * cfg.gamepadCursorHoverMinMul;
      hoverTime += dt;
    }
    break;
  }

  float dx = sw * v * m * cosf(angle) * k / 1920.f, dy = sh * v * m * sinf(angle) * k / 1080.f;
  // The pointer moves in whole pixels, so the lost fractions are saved and a full pixel is paid
  // out on the next frame. With dx at 0.4 the saved sum goes 0.4, 0.8, 1.2; the fourth frame moves
  // by 1 and keeps 0.6. Without this a slow push would not move the pointer.
  float dx2 = dx + truncf(fracX), dy2 = dy + truncf(fracY);
  fracX = (fracX - truncf(fracX)) + (dx2 - truncf(dx2));
  fracY = (fracY - truncf(fracY)) + (dy2 - truncf(dy2));
  mouse->setPosition(cx + (int)truncf(dx2), cy + (int)truncf(dy2));
}

bool GamepadCursorController::dirPadNavigate(ObjScene *scene, float dt, HumanInput::IGenPointing *mouse,
  HumanInput::IGenJoystick *joy, HumanInput::IGenKeyboard *keyboard)
{
  VES_ASSERT_RETURN((joy || keyboard) && mouse, false);
  if (!scene || isDirPadProcessed) return false;

  static const int joyBtn[4] = {0, 1, 2, 3};
  static const int joyStickBtn[4] = {20, 21, 19, 18};
  static const int keys[4] = {200, 208, 203, 205};
  int dir = -1;
  for (int d = 0; d < 4 && dir < 0; d++)
  {
    bool on = false;
    // The second set of buttons counts only while the stick doesn't drive the pointer, so one push
    // can't do both.
    if (joy) on = joy->getButtonState(joyBtn[d]) || (!ObjScene::useGamepadCursorControl && joy->getButtonState(joyStickBtn[d]));
    if (!on && keyboard) on = keyboard->getRawState().isKeyDown(keys[d]);
    if (on) dir = d;
  }
  if (dir < 0)
  {
    dirPadTimer = 0;
    return false;
  }
  // Sets the repeat rate of a held direction. The first call jumps and starts the timer; later
  // calls only add dt until it passes 1. With dt 0.25 the jumps come on calls 1 and 6. True is
  // returned while waiting too, so the stick stays out.
  if (dirPadTimer > 0 && dirPadTimer <= 1)
  {
    dirPadTimer += dt;
    return true;
  }
  dirPadTimer = (dirPadTimer <= 0 ? dirPadTimer : 0) + dt;
  navigate(*scene, mouse, dir);
  return true;
}

void GamepadCursorController::navigate(ObjScene &scene, HumanInput::IGenPointing *mouse, int dir)
{
  const HumanInput::PointingRawState &st = mouse->getRawState();
  float px = st.x, py = st.y;
  float sw = gui_renderer()->screenWidth(), sh = gui_renderer()->screenHeight();
  bool vertical = dir == DIR_UP || dir == DIR_DOWN;

  Object *best = nullptr;
  float bestScore = 1e9f;
  Tab<Object *> objs(scene.rendObjs);
  for (Object *o : objs)
  {
    const IRenderElem *e = o->rendElem;
    // The object under the pointer is skipped, so a press leads away from it.
    if (!e || !o->isInteractive() || o->hitTest((int)px, (int)py)) continue;
    IPoint2 vpos, vsize;
    // Less than 60 percent visible means the object is not a candidate.
    if (get_visible_part(o, vpos, vsize) < 0.6f) continue;
    float l = (float)e->x, t = (float)e->y, r = (float)(e->x + e->width), b = (float)(e->y + e->height);
    if (!(t < sh && b > 0 && r > 0 && l < sw)) continue;

    // The wrong side is left out of the choice, so a closer object behind cannot stop the move.
    bool wrong = false;
    switch (dir)
    {
      case DIR_LEFT: wrong = l > px; break;
      case DIR_RIGHT: wrong = !(l > px); break;
      case DIR_UP: wrong = t > py; break;
      case DIR_DOWN: wrong = !(t > py); break;
    }
    if (wrong) continue;

    int ax, ay;
    anchor_of(o, ax, ay);
    float score;
    if (vertical)
    {
      // With the pointer level with the object, the edge distance would be 0 and say nothing, so a
      // point between the edges is used.
      bool centre = py >= t && py <= b;
      float dx = calc_coord_dist(px, l, r, ax, sw, false, false, centre);
      float dy = calc_coord_dist(py, t, b, ay, sh, true, dir == DIR_DOWN, centre);
      // Being off the line costs six times as much as distance ahead. Moving down, dx 10 and dy
      // 100 score about 117. With dx 100 and dy 50 the score is about 602, and as dx is over 60 it
      // becomes about 13010, so such an object loses to nearly any other that lies ahead.
      score = sqrtf(dy * dy + 36 * dx * dx);
      if (dx > 1.2f * dy) score = 5 * score + 10000;
    }
    else
    {
      bool centre = px >= l && px <= r;
      float dx = calc_coord_dist(px, l, r, ax, sw, true, dir == DIR_RIGHT, centre);
      float dy = calc_coord_dist(py, t, b, ay, sh, false, false, centre);
      score = sqrtf(36 * dy * dy + dx * dx);
      if (dy > 1.2f * dx) score = 5 * score + 10000;
    }
    if (score > 0 && score < bestScore)
    {
      bestScore = score;
      best = o;
    }
  }
  // Goes through as an internal, non-initial target, so it is ignored while mouseLastUsed is set.
  if (best && best->rendElem) setMouseTargetObj(best, false, false);
}
} // namespace vegui
