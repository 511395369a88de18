// The scene's tooltip: arming on hover, showing after the delay, and placement inside the screen area.
#include <veGUI/tooltip.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/calculator.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>
#include <memory/vestaMem.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

namespace vegui
{
namespace
{
// Arms a tooltip when the pointer enters an object, opens it after a delay and draws it near the
// pointer. hoverSteps() records the object, copies its text and sets TF_ARMED; timer() counts up
// to show(), and render() then places and draws it until clearData() resets the state. What is
// drawn is either obj, the one text object shared by all plain tooltips, or multiObj, a child of
// the hovered object named by a text such as "$name". hoverUid and shownUid tie the state to an
// object, so calls about other objects leave it alone.
constexpr int POSITION_ABSOLUTE = 2;

// Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
int round_px(float v) { return (int)floorf(v + 0.5f); }

// Milliseconds of a numeric property text; 0 when absent.
float prop_ms(const Object *o, int prop_id)
{
  const char *s = o->finalProps.getProp(prop_id);
  return s ? (float)atof(s) : 0.f;
}

void send_event(ObjScene &s, int ev, Object *o)
{
  if (s.userEventNotify)
    s.userEventNotify->onGuiEvent(ev, o, nullptr, INITIALIZER_INPUT);
}
} // namespace

ToolTip::ToolTip(ObjScene &s) : scene(s)
{
  obj = s.createObject(nullptr, -1, -1);
  obj->props.setProp(PROPID_RE_TYPE, "textarea");
  obj->props.setProp(PROPID_TAG, "tooltip");
  obj->props.setSingleBehaviour("textarea");
  obj->props.setProp(PROPID_BORDER, (int)BSID_yes);
  obj->props.setProp(PROPID_BG_COLOR, "#FFFFFFFF");
}

ToolTip::~ToolTip()
{
  // Dropped without hideMulti(), so destruction sends no close event.
  multiObj = nullptr;
  delete obj;
  obj = nullptr;
  freeText();
}

void ToolTip::freeText()
{
  if (text)
    strmem->free(text);
  text = nullptr;
}

void ToolTip::afterCssApply()
{
  const char *t = obj->finalProps.getProp(PROPID_TIMEOUT);
  // Property times are in milliseconds, the members in seconds: no timeout gives 150, so 0.15. It
  // must be set before updateTimerFromObj(), which falls back on it.
  defaultDelay = (t ? (float)atof(t) : 150.f) * 0.001f;
  updateTimerFromObj(multiObj ? multiObj : obj);
  if (!obj->finalProps.getProp(PROPID_MAX_WIDTH))
  {
    obj->props.setProp(PROPID_MAX_WIDTH, "sw");
    obj->finalProps.setProp(PROPID_MAX_WIDTH, "sw");
  }
  updateScreenOffset(multiObj ? multiObj : obj);
}

void ToolTip::updateTimerFromObj(Object *o)
{
  float ms = prop_ms(o, PROPID_TOOLTIP_TIMEOUT);
  // Zero, a negative number and text that is no number count as absent and take the default delay.
  delay = ms > 0 ? ms * 0.001f : defaultDelay;
}

void ToolTip::updateScreenOffset(Object *o)
{
  rootPos = scene.getRootPos();
  IPoint2 rs = scene.getRootSize();
  int dx = 0, dy = 0;
  const char *s = o->finalProps.getProp(PROPID_TOOLTIP_SCREEN_OFFSET);
  if (s && scene.calc)
  {
    float v;
    if (scene.calc->calcComponent(s, 0, o, v))
      dx = round_px(v);
    if (scene.calc->calcComponent(s, 1, o, v))
      dy = round_px(v);
  }
  // The offset shrinks the area from both sides: a root at 0 that is 1920 wide, with dx 20, gives
  // left 20 and right 1900. A component that cannot be computed stays 0.
  left = rootPos.x + dx;
  right = rootPos.x + rs.x - dx;
  top = rootPos.y + dy;
  bottom = rootPos.y + rs.y - dy;
}

bool ToolTip::hoverOnObj(Object *o, int, int)
{
  // Repeated hover calls for the same object end here, so they do not restart the delay.
  if (o->uid == hoverUid)
    return true;
  if (!o->finalProps.getProp(PROPID_TOOLTIP))
    return false;
  return hoverSteps(o);
}

bool ToolTip::hoverSteps(Object *o)
{
  const char *tip = o->finalProps.getProp(PROPID_TOOLTIP);
  // updateObj() comes here without the check in hoverOnObj(), so the property may be gone.
  if (!tip)
    tip = "";
  Object *multi = nullptr;
  // Declared at this level because tip may point into it until str_dup() copies the text below.
  char missing[1024];
  if (tip[0] == '$')
  {
    const char *name = tip + 1;
    // Looks at direct children alone and takes the first whose tag matches, ignoring case.
    for (Object *c : o->children)
    {
      const char *tag = c->finalProps.getProp(PROPID_TAG);
      if (tag && strcasecmp(tag, name) == 0)
      {
        multi = c;
        break;
      }
    }
    if (!multi)
    {
      scene.errorMessageF(ObjScene::MSG_ERROR, "[ToolTip]: can't find tooltip object '%s'", name);
      snprintf(missing, sizeof(missing), "<can't find tooltip object '%s'>", name);
      tip = missing;
    }
  }

  if (o->rendElem)
  {
    objPos = IPoint2(o->rendElem->x, o->rendElem->y);
    objSize = IPoint2(o->rendElem->width, o->rendElem->height);
  }
  else
    objPos = objSize = IPoint2(0, 0);
  updateTimerFromObj(o);
  hoverUid = o->uid;

  // The text is copied when the object changes; for the same object the earlier copy stays. A
  // "$name" text is copied as it stands, so the emptiness test below also passes for an object
  // tooltip.
  if (o->uid != shownUid)
  {
    freeText();
    if (!*tip)
    {
      shownUid = o->uid;
      clearData();
      return true;
    }
    text = str_dup(tip, strmem);
    shownUid = o->uid;
  }
  if (!text || !*text)
  {
    clearData();
    return true;
  }

  // Also called with null, which closes the object tooltip of the previously hovered object.
  setMultiTooltip(multi);
  elapsed = 0;
  flags |= TF_HIDDEN | TF_ARMED;

  if (const char *f = o->finalProps.getProp(PROPID_TOOLTIP_FLOAT))
  {
    static constexpr struct
    {
      const char *name;
      // Bits: top 1, bottom 2, left 4, right 8. The group words are sums, so "horizontal" is 4 + 8
      // = 12.
      int flags;
    } kw[] = {{"none", 0}, {"all", 15}, {"horizontal", 12}, {"vertical", 3}, {"top", 1}, {"bottom", 2}, {"left", 4},
      {"right", 8}};
    for (auto &k : kw)
      if (strcasecmp(f, k.name) == 0)
      {
        floatFlags = k.flags;
        break;
      }
  }

  Object *target = multi ? multi : obj;
  if (multi)
  {
    multi->stProps.stFlags |= OBJFLAG_TOOLTIP_STAGE | OBJFLAG_NO_RENDLIST;
    multi->props.setProp(PROPID_POSITION, (int)BSID_root);
    // Kept hidden while the delay runs; the first draw removes this value.
    multi->props.setProp(PROPID_DISPLAY, (int)BSID_hide);
  }
  target->props.setProp(PROPID_MIN_WIDTH, (const char *)nullptr);
  target->finalProps.setProp(PROPID_MIN_WIDTH, (const char *)nullptr);
  target->stProps.delProp(PROPID_MAX_WIDTH);
  target->stProps.delProp(PROPID_MIN_WIDTH);
  updateScreenOffset(target);
  return true;
}

void ToolTip::show()
{
  // Clearing TF_ARMED makes timer() open the tooltip once per arming, and clearing TF_PREPARED
  // makes render() lay out multiObj anew.
  flags &= ~(TF_HIDDEN | TF_PREPARED | TF_ARMED);
  set_value_str(obj, text ? text : "");
  obj->stProps.stFlags |= OBJFLAG_TOOLTIP_OBJ;
  if (multiObj)
  {
    send_event(scene, EVENT_TOOLTIP_OPEN, multiObj);
    // Revealed by the first draw.
    if (multiObj)
      multiObj->props.setProp(PROPID_DISPLAY, (int)BSID_hide);
  }
  // The text object lives outside the tree, so no frame pass makes its element.
  if (!obj->rendElem || (obj->stProps.stFlags & OBJFLAG_NEED_RENDELEM))
    obj->renderCreate();
  obj->recalcSize(true);
  obj->recalcPos(IPoint2(0, 0), -1, -1, true);
  // Laid out at (0, 0), the element's position is just the shift that its own style asks for;
  // calculateTooltipPos() adds it to the pointer.
  if (obj->rendElem)
    elemOffset = IPoint2(obj->rendElem->x, obj->rendElem->y);
}

void ToolTip::timer(float dt)
{
  elapsed += dt;
  if (elapsed > delay && (flags & TF_ARMED))
    show();
}

void ToolTip::render(const IPoint2 &pointer)
{
  if (flags & TF_HIDDEN)
    return;
  bool first = false;
  if (multiObj && !(flags & TF_PREPARED))
  {
    Object *m = multiObj;
    m->props.setProp(PROPID_DISPLAY, (const char *)nullptr);
    m->markFullChanged();
    m->applyCss(true, false);
    m->renderCreate();
    m->recalcSize(true);
    m->recalcPos(IPoint2(0, 0), -1, -1, true);
    m->recalcSize(true);
    flags |= TF_PREPARED;
    // Forces the position to be written below even if it equals lpos from an earlier showing.
    first = true;
  }

  Object *shown = multiObj ? multiObj : obj;
  // Tested after the preparation, since until then multiObj still carries the hide value from
  // show().
  if ((shown->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE | OBJFLAG_DISABLED)) || shown->modalCounter > 0)
  {
    clearData();
    return;
  }

  IPoint2 pos = calculateTooltipPos(pointer);
  if (multiObj)
  {
    Object *m = multiObj;
    // Positions other than absolute count from the root: with the root at x 100, screen x 340
    // becomes 240.
    if (m->stProps.getProp(PROPID_POSITION, 0) != POSITION_ABSOLUTE)
      pos = pos - rootPos;
    if (first || pos != lpos)
    {
      m->props.setPropInt2(PROPID_POS, pos.x, pos.y);
      m->finalProps.setPropInt2(PROPID_POS, pos.x, pos.y);
      lpos = pos;
      m->recalcPos(IPoint2(0, 0), -1, -1, true);
    }
    Tab<Object *> popups;
    m->render(popups, RENDER_STAGE_TOOLTIP);
    return;
  }

  IRenderElem *re = obj->rendElem;
  if (!re)
    return;
  re->x = pos.x;
  re->y = pos.y;
  re->renderBg(100);
  re->setViewPort();
  if (re->testViewPort())
    re->renderText(100);
  // Outside the condition, because setViewPort() has run even when the text is skipped.
  re->restoreViewPort();
  re->renderFg(100);
}

IPoint2 ToolTip::calculateTooltipPos(const IPoint2 &pointer)
{
  Object *shown = multiObj ? multiObj : obj;
  const int W = shown->rendElem ? shown->rendElem->width : 0, H = shown->rendElem ? shown->rendElem->height : 0;
  const int ox = elemOffset.x, oy = elemOffset.y, cx = pointer.x, cy = pointer.y;
  const int L = left, T = top, R = right, B = bottom;
  const int oL = objPos.x, oT = objPos.y, oR = objPos.x + objSize.x, oB = objPos.y + objSize.y;
  int x = cx + ox, y = cy + oy;

  // Floating applies when the tooltip at the pointer would reach past the object's right edge.
  // Sides are tried in the order right, left, below, above. One without room is dropped, but the
  // last one left is used anyway, clamped to the area. With "horizontal", object 100 to 200, W 150
  // and area 0 to 300, right needs 350 and left needs -50, so x becomes 0.
  if (floatFlags && oR < x + W)
  {
    int f = floatFlags;
    bool done = false;
    if (f & FLOAT_RIGHT)
    {
      if (oR + W < R)
        x = oR, done = true;
      else if (f == FLOAT_RIGHT)
        x = R - W, done = true;
      else
        f &= ~FLOAT_RIGHT;
    }
    if (!done && (f & FLOAT_LEFT))
    {
      if (oL - W > L)
        x = oL - W, done = true;
      else if (f == FLOAT_LEFT)
        x = L, done = true;
      else
        f &= ~FLOAT_LEFT;
    }
    if (!done && (f & FLOAT_BELOW))
    {
      if (oB + H < B)
        y = oB, done = true;
      else if (f == FLOAT_BELOW)
        y = B - H, done = true;
      else
        f &= ~FLOAT_BELOW;
    }
    if (!done && (f & FLOAT_ABOVE))
    {
      if (oT - H > T)
        y = oT - H;
      else if (f == FLOAT_ABOVE)
        y = T;
    }
  }

  auto maxi = [](int a, int b) { return a > b ? a : b; };
  // The lower bound is applied last, so a tooltip larger than the area keeps its top left corner
  // in view. With B 600 and H 50, y 580 moves to 550.
  if (x + W <= R)
  {
    x = maxi(L, x);
    y = y + H > B ? maxi(T, B - H) : maxi(T, y);
  }
  else if (y + H <= B)
  {
    x = maxi(L, R - W);
    y = maxi(T, y);
  }
  else
  {
    // Both edges overflow, so it goes left of the pointer with the shift mirrored: cx 950, ox 10
    // and W 200 give 740.
    const int xl = cx - ox - W;
    if (xl >= L)
    {
      x = xl;
      y = maxi(T, B - H);
    }
    else if (R - W > L)
    {
      x = R - W;
      const int ya = cy - oy - H;
      if (H >= B || ya >= T)
        y = maxi(T, ya);
      else if (cy < B / 2)
        y = maxi(T, B - H);
      else
        y = T;
    }
    else
    {
      x = L;
      y = maxi(T, B - H);
    }
  }
  return IPoint2(x, y);
}

void ToolTip::hideMulti(Object *m)
{
  m->props.setProp(PROPID_DISPLAY, (int)BSID_hide);
  m->props.setProp(PROPID_ORDER_POPUP, (int)BSID_EMPTY);
  m->finalProps.setProp(PROPID_ORDER_POPUP, (int)BSID_EMPTY);
  m->stProps.stFlags &= ~OBJFLAG_POPUP;
  m->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  scene.markChanged();
  // Sent last, when the object is already marked hidden.
  send_event(scene, EVENT_TOOLTIP_CLOSE, m);
}

void ToolTip::setMultiTooltip(Object *o)
{
  if (multiObj)
    hideMulti(multiObj);
  multiObj = o;
  flags &= ~TF_PREPARED;
}

void ToolTip::clearData()
{
  flags |= TF_HIDDEN;
  flags &= ~TF_ARMED;
  freeText();
  floatFlags = 0;
  hoverUid = shownUid = 0;
  objSize = objPos = IPoint2(0, 0);
  Object *m = multiObj;
  // Cleared before hideMulti() sends the close event, so a handler that calls back finds no open
  // object tooltip.
  multiObj = nullptr;
  if (m)
    hideMulti(m);
  flags &= ~TF_PREPARED;
}

void ToolTip::unHover(Object *o)
{
  if (o && (o->uid == hoverUid || o->uid == shownUid))
    clearData();
}

// Refreshes an armed or open tooltip at once, without the delay. clearData() resets shownUid
// first, so hoverSteps() copies the new text instead of keeping the old one.
void ToolTip::updateObj(Object *o)
{
  if (!o || (o->uid != hoverUid && o->uid != shownUid))
    return;
  clearData();
  hoverSteps(o);
  // A tooltip whose text became empty closes, as hovering the object would.
  if (!text || !*text)
  {
    clearData();
    return;
  }
  show();
}
} // namespace vegui
