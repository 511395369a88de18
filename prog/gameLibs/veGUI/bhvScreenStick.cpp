// "screenStick": an on-screen analogue stick. The ring (first child) jumps under the pointer at the press,
// the knob (second child) follows the pointer inside the ring's ellipse, and the deflection is published as
// the float static properties ":x-axis" and ":y-axis".
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>

#include <math.h>

namespace vegui
{
namespace
{
enum : int
{
  NOT_ORDINARY_ROUTE = 0x60000000,
  POINTER_NO_CAPTURE = 0x10000000,
  AFTER_LAYOUT = 0x10000 | 0x200000,
};

void mark_obj(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

void set_pos(Object *o, int x, int y)
{
  o->props.setPropInt2(PROPID_POS, x, y);
  o->finalProps.setPropInt2(PROPID_POS, x, y);
  mark_obj(o);
}

long double clampl(long double v, long double lo, long double hi) { return v < lo ? lo : (v > hi ? hi : v); }
} // namespace

class ScreenStickBhv final : public IBehaviour
{
public:
  ScreenStickBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN | BHV_SLOT_MOUSE_MOVE; }

  bool init() override
  {
    if (!setBehaviourId("screenStick"))
      return false;
    eventMask = BHV_MASK_SCREEN_STICK;
    yAxisId = add_prop_name_id(":y-axis");
    xAxisId = add_prop_name_id(":x-axis");
    pressed = false;
    ring = knob = nullptr;
    return true;
  }

  int onAttach(Object *obj) override
  {
    pressed = false;
    if (obj->children.size() < 2)
      return 0;
    ring = obj->children[0];
    knob = obj->children[1];
    setAxes(obj, 0, 0);
    return 2;
  }

  void afterRecalc(Object *obj, int what) override
  {
    if (what & AFTER_LAYOUT)
      cacheSizes(obj);
  }

  int mouseLBtn(Object *obj, short x, short y, bool up, int btns) override
  {
    ObjScene *s = obj->scene;
    if (!up)
    {
      if (btns & NOT_ORDINARY_ROUTE)
        return 0;
      // A stick without its ring and knob never drives another stick's children.
      if (!takeChildren(obj))
        return 0;
      cacheSizes(obj);
      if (!(btns & POINTER_NO_CAPTURE))
        s->mouseCaptureReq = obj;
      const IPoint2 root = s->getRootSize();
      centreX = x;
      if (centreX < halfW)
        centreX = halfW;
      if (centreX > root.x - halfW)
        centreX = root.x - halfW;
      centreY = y;
      if (centreY < halfH)
        centreY = halfH;
      if (centreY > root.y - halfH)
        centreY = root.y - halfH;
      pressed = true;
      long double ox, oy;
      knobOffset(x - centreX, y - centreY, ox, oy);
      if (IRenderElem *re = ring->rendElem)
        set_pos(ring, centreX - re->width / 2 - areaX, centreY - re->height / 2 - areaY);
      placeKnob(ox, oy);
      setAxes(obj, ox, oy);
      return 6;
    }
    if (s->mouseCaptureObj == obj)
      s->mouseCaptureReq = nullptr;
    else if (!(btns & POINTER_NO_CAPTURE))
      return 0;
    if (!takeChildren(obj))
      return 0;
    cacheSizes(obj);
    pressed = false;
    IRenderElem *rre = ring->rendElem, *kre = knob->rendElem;
    if (rre && kre)
      set_pos(knob, rre->x + rre->width / 2 - kre->width / 2 - areaX, rre->y + rre->height / 2 - kre->height / 2 - areaY);
    setAxes(obj, 0, 0);
    return 6;
  }

  int mouseMove(Object *obj, short x, short y, int) override
  {
    if (!pressed || !takeChildren(obj))
      return 0;
    cacheSizes(obj);
    long double ox, oy;
    knobOffset(x - centreX, y - centreY, ox, oy);
    placeKnob(ox, oy);
    setAxes(obj, ox, oy);
    return 0;
  }

  void onDetach(Object *) override {}
  void timerEvent(Object *, float) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  // The ring and knob of the stick the input is for, so that a layout pass of another stick cannot make this
  // one drive that stick's children or use its sizes; false for an object without both.
  bool takeChildren(Object *obj)
  {
    if (obj->children.size() < 2)
      return false;
    ring = obj->children[0];
    knob = obj->children[1];
    return true;
  }

  void cacheSizes(Object *obj)
  {
    if (obj->children.size() < 2)
      return;
    ring = obj->children[0];
    knob = obj->children[1];
    if (ring->rendElem)
    {
      halfW = ring->rendElem->width / 2;
      halfH = ring->rendElem->height / 2;
    }
    if (obj->rendElem)
    {
      const IPoint2 a = obj->getScreenPos();
      areaX = a.x;
      areaY = a.y;
    }
  }

  // Inside the box spanned by the ring's half sizes along the pointer's direction the offset keeps that
  // direction; beyond it each coordinate is cut on its own.
  void knobOffset(int dx, int dy, long double &ox, long double &oy) const
  {
    const long double a = atan2l((long double)dy, (long double)dx);
    const long double lx = halfW * fabsl(cosl(a)), ly = halfH * fabsl(sinl(a));
    ox = clampl(dx, -lx, lx);
    oy = clampl(dy, -ly, ly);
  }

  void placeKnob(long double ox, long double oy)
  {
    IRenderElem *re = knob->rendElem;
    if (!re)
      return;
    const int kx = (int)(centreX - areaX + ox - re->width / 2), ky = (int)(centreY - areaY + oy - re->height / 2);
    set_pos(knob, kx, ky);
  }

  // Before the first layout the ring has no size: the axes stay at rest.
  void setAxes(Object *obj, long double ox, long double oy)
  {
    const float xa = halfW ? (float)clampl(-ox / halfW, -1, 1) : 0.f;
    const float ya = halfH ? (float)clampl(-oy / halfH, -1, 1) : 0.f;
    obj->stProps.setProp(xAxisId, pack_float_prop(xa));
    obj->stProps.setProp(yAxisId, pack_float_prop(ya));
  }

  bool pressed = false;
  int yAxisId = -1, xAxisId = -1;
  int halfW = 0, halfH = 0;
  int centreX = 0, centreY = 0;
  Object *ring = nullptr;
  Object *knob = nullptr;
  int areaX = 0, areaY = 0;
};

namespace
{
ScreenStickBhv bhv_screen_stick;
} // namespace

void register_std_behaviour_screen_stick() { register_gui_behaviour(&bhv_screen_stick); }
} // namespace vegui
