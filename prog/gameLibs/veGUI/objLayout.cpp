// Object layout: the size pass measures children in lines to find automatic sizes, the position pass places
// them. Vertical flows run the same code with the axes exchanged.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/calculator.h>
#include <veGUI/stringHashTable.h>
#include <kernel/vestaAssert.h>
#include <veGUI/guiUtils.h>
#include "objLayoutAxes.h"

namespace vegui
{
// Computes sizes and then positions, keeping both in the render elements. recalcSize measures
// in-flow children through recalcChildSizeRelative, settles automatic sizes and then measures
// absolute children, which may depend on them. Children with spring sizes wait in springObjs and
// flowLines until the space left over is known. recalcPos needs the finished sizes: it places the
// element, walks the children line by line and then shifts lines for alignment. Both passes must
// break lines and collapse margins by the same rules, or positions stop matching the measured
// sizes.
enum : int
{
  // These numbers equal the modes that style application stores under PROPID_POSITION, and
  // calcObjSize relies on their order when it tests the range from relative to fixed.
  POSITION_STATIC = 0,
  POSITION_RELATIVE = 1,
  POSITION_ABSOLUTE = 2,
  POSITION_ROOT = 3,
  POSITION_FIXED = 4,
};
enum : int
{
  LAYOUT_EV_BEFORE_CHILDREN = 0x1000000,
  LAYOUT_EV_AFTER_CHILDREN = 0x10000,
  LAYOUT_EV_SHIFTED = 0x200000,
};

static int position_of(const Object *o) { return (int)o->stProps.getProp(PROPID_POSITION, POSITION_STATIC); }
static bool is_vertical_flow(const Object *o)
{
  // 8 and 32 are the vertical values stored by style application; the others, including 1 for no
  // flow, run horizontally.
  int f = (int)o->stProps.getProp(PROPID_FLOW, 4);
  return f == 8 || f == 32;
}

// An expression in finalProps wins over the stored number. A stored value that is missing or not
// positive reads as -1, which recalcSize takes as no limit.
int IRenderElem::readMultiVal(Object *obj, int prop_id)
{
  if (const char *s = obj->finalProps.getProp(prop_id))
    return obj->scene->calc->strToInt(s, obj);
  int64_t v = obj->stProps.getProp(prop_id, 0);
  return v <= 0 ? -1 : (int)v;
}

// value is set to 0 even on failure; the result tells a missing property from one that evaluates
// to 0.
bool Object::evalProp(int prop_id, int &value)
{
  const char *s = finalProps.getProp(prop_id);
  value = 0;
  if (!s)
    return false;
  value = scene->calc->strToInt(s, this);
  return true;
}

void Object::sendLayoutEvent(int code)
{
  if (!(bhvCommonMask & (uint32_t)code))
    return;
  for (IBehaviour *b : behaviours)
    if (b->getEventMask() & (uint32_t)code)
      b->afterRecalc(this, code);
}

IBehaviour *Object::layoutChildFilter() const
{
  if (!(bhvCommonMask & BHV_EV_LAYOUT_CHILD_FILTER))
    return nullptr;
  for (IBehaviour *b : behaviours)
    if (b->getEventMask() & BHV_EV_LAYOUT_CHILD_FILTER)
      return b;
  return nullptr;
}

// type is 0 in the size pass and 1 in the position pass; without a filter each child passes.
static bool child_passes(Object *parent, IEventHandler *filter, Object *child, int type)
{
  return !filter || filter->onCmd(parent, BHV_EV_LAYOUT_CHILD_FILTER, type, child);
}

// Evaluating the size expressions sets the spring flags again where a spring term occurs; forms without
// one have no effect, so only spring forms are evaluated.
static void eval_size_props(Object *c)
{
  c->stProps.stFlags &= ~(OBJFLAG_SPRING_W | OBJFLAG_SPRING_H);
  Calculator *calc = c->scene->calc;
  auto eval = [&](const char *s, int comps) {
    if (!s)
      return;
    const short *idx = calc->parseStrToCoefs(s);
    for (int i = 0; i < comps; i++)
      if (idx[i] >= 0)
      {
        const Calculator::PpCoefs &f = calc->getCoefs(idx[i]);
        if (f.flags & (Calculator::PpCoefs::F_FW | Calculator::PpCoefs::F_FH))
          f.calcMore(c);
      }
  };
  eval(c->finalProps.getProp(PROPID_WIDTH), 1);
  eval(c->finalProps.getProp(PROPID_HEIGHT), 1);
  eval(c->finalProps.getProp(PROPID_SIZE), 2);
}

// Measures the object and its descendants and returns the box it takes in the parent's line.
// Locked objects measured without force, popups and objects without a render element return zero.
IPoint2 Object::recalcSize(bool force)
{
  if ((stProps.stFlags & OBJFLAG_CSS_LOCKED) && !force)
    return IPoint2(0, 0);
  if (!(stProps.stFlags & OBJFLAG_TOOLTIP_OBJ))
    for (IBehaviour *b : behaviours)
      if (b->getEventMask() & BHV_EV_TIMER)
        scene->timers.push_back(ObjScene::TimerEntry{this, b, 0});
  if (stProps.stFlags & OBJFLAG_NEED_RENDELEM)
    renderCreate();
  IRenderElem *re = rendElem;
  if (!re)
    return IPoint2(0, 0);

  stProps.stFlags &= ~OBJFLAG_DETACHED_DEPS;
  re->updateData(this);
  re->flags &= ~IRenderElem::RE_SKIP_UPDATE;

  if (stProps.stFlags & OBJFLAG_TABLE)
    return children.size() ? recalcTableSize() : IPoint2(0, 0);

  bool tmpW = false, tmpH = false;
  // A zero size is replaced by the minimum while the children are measured, so sizes that depend
  // on the parent have a value to work from. With a minimum of 200 the children see 200, and the
  // width goes back to 0 afterwards.
  if (re->width == 0)
  {
    int mw = re->readMultiVal(this, PROPID_MIN_WIDTH);
    if (mw > 0)
      re->width = mw, tmpW = true;
  }
  if (re->height == 0)
  {
    int mh = re->readMultiVal(this, PROPID_MIN_HEIGHT);
    if (mh > 0)
      re->height = mh, tmpH = true;
  }
  IPoint2 sz = recalcChildSizeRelative();
  int scrollOfs = get_scroll_cont_area_offset(this);
  sz.x += scrollOfs;
  sz.y += scrollOfs;
  if (tmpW)
    re->width = 0;
  if (tmpH)
    re->height = 0;

  int padX = re->paddingL + re->paddingR, padY = re->paddingT + re->paddingB;
  // A minimum includes padding, so a raised size gets none added later. Content 50 with padding 20
  // and minimum 100 gives 70 and becomes 100; content 90 gives 110, stays 90 here and reaches 110
  // when the padding is added.
  bool raisedW = false, raisedH = false;
  if (!(re->flags & IRenderElem::RE_FIXED_W))
  {
    int mw = re->readMultiVal(this, PROPID_MIN_WIDTH);
    if (sz.x + padX < mw)
      sz.x = mw, raisedW = true;
  }
  if (!(re->flags & IRenderElem::RE_FIXED_H))
  {
    int mh = re->readMultiVal(this, PROPID_MIN_HEIGHT);
    if (sz.y + padY < mh)
      sz.y = mh, raisedH = true;
  }
  bool autoW = (re->flags & IRenderElem::RE_AUTO_W) != 0;
  bool autoH = (re->flags & IRenderElem::RE_AUTO_H) != 0;
  if (autoW)
  {
    if (!raisedW)
      sz.x += padX;
    // A width of zero or more already in the element is added to the content: 110 plus 30 gives
    // 140, cut to 120 by a maximum of 120. A maximum below 1 sets no limit.
    int nw = re->width >= 0 ? sz.x + re->width : sz.x;
    int mx = re->readMultiVal(this, PROPID_MAX_WIDTH);
    if (mx >= 1 && nw > mx)
      nw = mx;
    re->width = nw;
    re->flags &= ~IRenderElem::RE_AUTO_W;
  }
  if (autoH)
  {
    if (!raisedH)
      sz.y += padY;
    int nh = re->height >= 0 ? sz.y + re->height : sz.y;
    int mx = re->readMultiVal(this, PROPID_MAX_HEIGHT);
    if (mx >= 1 && nh > mx)
      nh = mx;
    re->height = nh;
    re->flags &= ~IRenderElem::RE_AUTO_H;
  }

  // Records the content's own extent: the scroll offset and, unless the size is fixed, the padding
  // come off again. With an automatic width, content 100, offset 10 and padding 20 arrive as 130
  // and are stored as 100. Without children the text size is used.
  if (re->flags & IRenderElem::RE_OVERFLOW_X)
  {
    if (!children.size())
      stProps.setProp(PROPID_NEED_SIZE_X, stProps.getProp(PROPID_TEXT_SIZE_X, 0));
    else
      stProps.setProp(PROPID_NEED_SIZE_X,
        sz.x - scrollOfs - ((re->flags & IRenderElem::RE_FIXED_W) ? 0 : padX));
  }
  else
    stProps.delProp(PROPID_NEED_SIZE_X);
  if (re->flags & IRenderElem::RE_OVERFLOW_Y)
  {
    if (!children.size())
    {
      int ty;
      if (stProps.getPropEx(PROPID_TEXT_SIZE_Y, ty))
        stProps.setProp(PROPID_NEED_SIZE_Y, ty);
    }
    else
      stProps.setProp(PROPID_NEED_SIZE_Y,
        sz.y - scrollOfs - ((re->flags & IRenderElem::RE_FIXED_H) ? 0 : padY));
  }
  else
    stProps.delProp(PROPID_NEED_SIZE_Y);

  // Must follow the sizing above, since absolute children may resolve their expressions against
  // this element's size.
  recalcChildSizeAbsolute();

  if (stProps.stFlags & OBJFLAG_POPUP)
  {
    re->afterSizeRecalc(this);
    return IPoint2(0, 0);
  }
  if (autoW)
    re->width += calcIntervalsSize();
  re->afterSizeRecalc(this);
  return re->getBoxSize();
}

// Sums lengths along the lines and takes the largest thickness within each line, working in axes a
// (along) and c (across); the result is turned back to screen axes at the end.
IPoint2 Object::recalcChildSizeRelative()
{
  const FlowAxes ax(is_vertical_flow(this));
  IBehaviour *filter = layoutChildFilter();
  IRenderElem *re = rendElem;
  int totalThick = 0, lineLen = 0, lineThick = 0, contentLen = 0;
  int prevTrail = 0, carriedLead = 0, lineMaxLead = 0;

  for (intptr_t i = 0; i < children.size(); i++)
  {
    Object *c = children[i];
    int pos = position_of(c);
    if (pos == POSITION_ABSOLUTE || pos == POSITION_ROOT || !child_passes(this, filter, c, 0) ||
        (c->stProps.stFlags & OBJFLAG_HIDE))
      continue;
    // A brk of zero or more starts a new line and adds that much space before it, unless the gap
    // is -2, which marks a child outside the lines.
    int brk = ax.lineOf(c), gap = ax.colOf(c);
    if (brk >= 0 && gap != -2)
    {
      // springCount is a running end index into springObjs, not a count per line: lines with two
      // springs and one spring store 2 and 3.
      flowLines.push_back(FlowLine{(int32_t)springObjs.size(), lineLen, lineThick});
      totalThick += lineThick + (brk >= 1 ? brk : 0);
      lineLen = lineThick = 0;
      prevTrail = 0;
      carriedLead = lineMaxLead;
      lineMaxLead = 0;
    }

    eval_size_props(c);
    int along, across;
    if (c->stProps.stFlags & (OBJFLAG_SPRING_W | OBJFLAG_SPRING_H))
    {
      // A spring child adds only its margins now. Its size waits for calc_spring_obj, which knows
      // what the other children left over; the early recalcSize is there to create the element
      // whose margins are read.
      springObjs.push_back(c);
      if (!c->rendElem)
        c->recalcSize(false);
      IRenderElem *ce = c->rendElem;
      if (!ce)
        continue;
      int lead = ax.leadMargin(ce), lead2 = ax.crossLeadMargin(ce);
      // Touching margins collapse to the larger one. With a previous trail of 8, a lead of 10 and
      // a trail of 4, this child adds 4 + 2 = 6.
      along = ax.trailMargin(ce) + (lead > prevTrail ? lead - prevTrail : 0);
      across = ax.crossTrailMargin(ce) + (lead2 > carriedLead ? lead2 - carriedLead : 0);
    }
    else if (pos == POSITION_FIXED)
    {
      // A fixed child is measured but takes no room in the line; only its cross margin takes part
      // in collapsing.
      c->recalcSize(false);
      if (c->rendElem)
      {
        int lead2 = ax.crossLeadMargin(c->rendElem);
        lineMaxLead = lead2 > lineMaxLead ? lead2 : lineMaxLead;
      }
      continue;
    }
    else
    {
      IPoint2 box = c->recalcSize(false);
      IRenderElem *ce = c->rendElem;
      if (!ce)
      {
        if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "child[i]->re != NULL", nullptr))
          VES_DEBUG_BREAK();
        continue;
      }
      int lead = ax.leadMargin(ce), lead2 = ax.crossLeadMargin(ce);
      // The smaller of the two touching margins comes off the box: box 100, gap 5, previous trail
      // 8 and lead 10 give 97.
      along = box[ax.a] + (gap >= 0 ? gap : 0) - (prevTrail < lead ? prevTrail : lead);
      across = box[ax.c] - (carriedLead < lead2 ? carriedLead : lead2);
    }
    IRenderElem *ce = c->rendElem;

    if (pos == POSITION_RELATIVE && re)
    {
      // The offset may depend on this element's size, which can still be unset, so a provisional
      // size made from the child and the padding is set for the call and taken back afterwards.
      int savedW = re->width, savedH = re->height;
      if (re->width < 1)
        re->width = re->paddingL + re->paddingR + ce->width;
      if (re->height < 1)
        re->height = re->paddingT + re->paddingB + ce->height;
      IPoint2 ofs = c->calcObjPos(false, nullptr);
      int minAlong = re->readMultiVal(this, ax.vertical ? PROPID_MIN_HEIGHT : PROPID_MIN_WIDTH);
      bool held = minAlong > 0 && minAlong <= along && re->getBoxSize()[ax.a] < along;
      if (!held)
      {
        along += ofs[ax.a];
        across += ofs[ax.c];
      }
      re->width = savedW, re->height = savedH;
    }

    lineLen += along;
    lineThick = across > lineThick ? across : lineThick;
    if (!(c->stProps.stFlags & OBJFLAG_POPUP) && lineLen > contentLen)
      contentLen = lineLen;
    prevTrail = ax.trailMargin(ce);
    int lead2 = ax.crossLeadMargin(ce);
    lineMaxLead = lead2 > lineMaxLead ? lead2 : lineMaxLead;
  }

  // The last line has no break after it to close it, so its thickness is added here; its record is
  // pushed below only when there are springs to read it.
  int thick = totalThick + lineThick;
  if (springObjs.size())
  {
    flowLines.push_back(FlowLine{(int32_t)springObjs.size(), lineLen, lineThick});
    IPoint2 s = ax.vertical ? calcSpringObjV(thick) : calcSpringObjH(thick);
    contentLen += s[ax.a];
    thick += s[ax.c];
  }
  // Both lists are scratch data of one measurement; a leftover entry would shift the indices of
  // the next.
  springObjs.clear();
  flowLines.clear();
  IPoint2 r;
  r[ax.a] = contentLen;
  r[ax.c] = thick;
  return r;
}

// Springs of one flow direction; `ax` names the axis along the lines. The result is in screen axes.
static IPoint2 calc_spring_obj(Object *o, const FlowAxes &ax, int used)
{
  // Works in two steps per axis. With the spring unit set to 100, evaluating a size yields its
  // weight, 100 for a full spring and 50 for a half one; then the unit is set to the free space,
  // scaled by the weights, and real sizes come out.
  IRenderElem *re = o->rendElem;
  if (!re)
    return IPoint2(0, 0);
  Calculator *calc = o->scene->calc;
  const int alongSpring = ax.vertical ? PROPID_HEIGHT_SPRING : PROPID_WIDTH_SPRING;
  const int acrossSpring = ax.vertical ? PROPID_WIDTH_SPRING : PROPID_HEIGHT_SPRING;
  const uint32_t alongFlag = ax.vertical ? OBJFLAG_SPRING_H : OBJFLAG_SPRING_W;
  const uint32_t acrossFlag = ax.vertical ? OBJFLAG_SPRING_W : OBJFLAG_SPRING_H;
  const int alongProp = ax.vertical ? PROPID_HEIGHT : PROPID_WIDTH;
  const int acrossProp = ax.vertical ? PROPID_WIDTH : PROPID_HEIGHT;
  const int weightProp = ax.vertical ? PROPID_SPRING_Y : PROPID_SPRING_X;
  auto eval = [&](Object *c, int prop) {
    const char *s = c->finalProps.getProp(prop);
    return s ? calc->strToInt(s, c) : 0;
  };

  // Across the lines: the tallest spring of each line weighs in.
  o->stProps.setProp(acrossSpring, 100);
  int sumAcross = 0;
  intptr_t first = 0;
  for (const FlowLine &ln : o->flowLines)
  {
    int mx = 0;
    for (intptr_t i = first; i < ln.springCount; i++)
      if (o->springObjs[i]->stProps.stFlags & acrossFlag)
      {
        int v = eval(o->springObjs[i], acrossProp);
        mx = v > mx ? v : mx;
      }
    sumAcross += mx;
    first = ln.springCount;
  }
  int freeAcross = re->getSize()[ax.c] - used;
  if (freeAcross < 0)
    freeAcross = 0;
  // Weights of 100 or more share the space: 300 free and a sum of 200 give a unit of 150. A
  // smaller sum leaves the unit whole, so a lone half spring takes half the space. The 64-bit
  // product avoids overflow.
  if (sumAcross > 99)
    freeAcross = (int)((int64_t)freeAcross * 100 / sumAcross);
  o->stProps.setProp(acrossSpring, freeAcross);

  int maxAlong = 0, exceed = 0;
  first = 0;
  // Each line has its own free length, so the unit is set again per line, and the line's springs
  // must be measured before the next one replaces it.
  for (const FlowLine &ln : o->flowLines)
  {
    o->stProps.setProp(alongSpring, 100);
    int sum = 0;
    for (intptr_t i = first; i < ln.springCount; i++)
    {
      Object *c = o->springObjs[i];
      if (c->stProps.stFlags & alongFlag)
      {
        int v = eval(c, alongProp);
        c->stProps.setProp(weightProp, v);
        sum += v;
      }
    }
    int freeAlong = re->getSize()[ax.a] - ln.length;
    if (freeAlong < 0)
      freeAlong = 0;
    if (sum > 99)
      freeAlong = (int)((int64_t)freeAlong * 100 / sum);
    o->stProps.setProp(alongSpring, freeAlong);
    int lineAlong = 0, tallest = 0;
    for (intptr_t i = first; i < ln.springCount; i++)
    {
      IPoint2 box = o->springObjs[i]->recalcSize(false);
      lineAlong += box[ax.a];
      tallest = box[ax.c] > tallest ? box[ax.c] : tallest;
    }
    maxAlong = lineAlong > maxAlong ? lineAlong : maxAlong;
    // The line's thickness is part of used already, so only the excess is returned: a spring 40
    // thick in a line of 30 adds 10.
    if (tallest > ln.thickness)
      exceed += tallest - ln.thickness;
    first = ln.springCount;
  }
  IPoint2 r;
  r[ax.a] = maxAlong;
  r[ax.c] = exceed;
  return r;
}

IPoint2 Object::calcSpringObjH(int used) { return calc_spring_obj(this, FlowAxes(false), used); }
IPoint2 Object::calcSpringObjV(int used) { return calc_spring_obj(this, FlowAxes(true), used); }

void Object::recalcChildSizeAbsolute()
{
  IBehaviour *filter = layoutChildFilter();
  for (intptr_t i = 0; i < children.size(); i++)
  {
    Object *c = children[i];
    int pos = position_of(c);
    if ((pos != POSITION_ABSOLUTE && pos != POSITION_ROOT) || !child_passes(this, filter, c, 0) ||
        (c->stProps.stFlags & OBJFLAG_HIDE))
      continue;
    eval_size_props(c);
    c->recalcSize(false);
  }
}

int Object::calcIntervalsSize()
{
  int sum = 0, v;
  for (Object *c : children)
    if (c->evalProp(PROPID_INTERVAL, v))
      sum += v;
  return sum;
}

// Derives a size from two opposite edges, so an axis lacking either one gives 0, as does a static
// object. A base of 500 with left 20 and right 30 gives 450; rounding happens once, on the
// difference.
IPoint2 Object::calcObjSize()
{
  int pos = position_of(this);
  if (pos < POSITION_RELATIVE || pos > POSITION_FIXED)
    return IPoint2(0, 0);
  Calculator *calc = scene->calc;
  auto axis = [&](int bsid, int lead, int trail) {
    const char *l = finalProps.getProp(lead), *t = finalProps.getProp(trail);
    if (!l || !t)
      return 0;
    float base, tv, lv;
    calc->calcComponent(get_builtin_string(scene->strTable, bsid), 0, this, base);
    calc->calcComponent(t, 0, this, tv);
    calc->calcComponent(l, 0, this, lv);
    return Calculator::round(base - tv - lv);
  };
  return IPoint2(axis(BSID_pw_w, PROPID_LEFT, PROPID_RIGHT), axis(BSID_ph_h, PROPID_TOP, PROPID_BOTTOM));
}

// Sources are tried in order: the stored position of an absolute object, the position expression,
// the centre, then the edges per axis. A static object gets zero unless forced. The size pass
// gives a null origin, as positions are not settled yet.
IPoint2 Object::calcObjPos(bool force, const IPoint2 *origin)
{
  int pos = position_of(this);
  if (pos == POSITION_ABSOLUTE)
  {
    int a, b;
    if (stProps.getProp2x16(PROPID_POS, a, b))
      return IPoint2(a, b);
  }
  if (pos == POSITION_STATIC && !force)
    return IPoint2(0, 0);
  Calculator *calc = scene->calc;
  if (const char *p = finalProps.getProp(PROPID_POS))
    return calc->strToIPoint2(p, this);
  IRenderElem *pe = parent ? parent->rendElem : nullptr;
  if (const char *cen = finalProps.getProp(PROPID_CENTER))
  {
    int bsid = pos == POSITION_ROOT ? BSID_sw_w_d2_sh_h_d2 : BSID_pw_w_d2_ph_h_d2;
    IPoint2 r = calc->diffStrToIPoint2(get_builtin_string(scene->strTable, bsid), cen, this);
    if (pos == POSITION_RELATIVE && origin && pe)
      r = r + IPoint2(pe->x, pe->y) - *origin;
    return r;
  }
  IPoint2 r(0, 0);
  auto axis = [&](int i, int lead, int trail, int bsid_root, int bsid) {
    // The leading edge wins when both are given. A trailing edge is subtracted from the base, so
    // 500 with right 30 gives 470; a relative object then also adds the parent's padding.
    if (const char *l = finalProps.getProp(lead))
      r[i] = calc->strToInt(l, this);
    else if (const char *t = finalProps.getProp(trail))
    {
      r[i] = calc->diffStrToInt(get_builtin_string(scene->strTable, pos == POSITION_ROOT ? bsid_root : bsid), t, this);
      if (pos == POSITION_RELATIVE && pe)
      {
        r[i] += i == 0 ? pe->paddingL : pe->paddingT;
        if (origin)
          r[i] += (i == 0 ? pe->x : pe->y) - (*origin)[i];
      }
    }
  };
  axis(0, PROPID_LEFT, PROPID_RIGHT, BSID_sw_w, BSID_pw_w);
  axis(1, PROPID_TOP, PROPID_BOTTOM, BSID_sh_h, BSID_ph_h);
  return r;
}

IPoint2 Object::recalcPos(const IPoint2 &origin, int margin_x, int margin_y, bool force)
{
  IRenderElem *re = rendElem;
  if (!re || ((stProps.stFlags & OBJFLAG_CSS_LOCKED) && !force))
    return IPoint2(0, 0);
  // A root object ignores the origin passed in and starts from the scene's own one.
  const IPoint2 &o = position_of(this) == POSITION_ROOT ? scene->rootPos : origin;
  // Must come before the children are placed, as they start from the element's x and y.
  re->updatePos(o, this, margin_x, margin_y);
  if (rotRef >= -1)
  {
    const char *rc = finalProps.getProp(PROPID_ROTATION_CENTRE);
    if (!rc)
      rc = get_builtin_string(scene->strTable, BSID_w_d2_h_d2);
    scene->calc->calcComponent(rc, 0, this, rotCentreX);
    scene->calc->calcComponent(rc, 1, this, rotCentreY);
  }
  if (stProps.stFlags & OBJFLAG_TABLE)
  {
    if (!children.size())
      return IPoint2(0, 0);
    sendLayoutEvent(LAYOUT_EV_BEFORE_CHILDREN);
    recalcTablePos(IPoint2(re->x + re->paddingL, re->y + re->paddingT));
    sendLayoutEvent(LAYOUT_EV_AFTER_CHILDREN);
    return IPoint2(re->width, re->height);
  }
  sendLayoutEvent(LAYOUT_EV_BEFORE_CHILDREN);
  recalcChildPos(IPoint2(re->x, re->y));
  sendLayoutEvent(LAYOUT_EV_AFTER_CHILDREN);
  return (stProps.stFlags & OBJFLAG_POPUP) ? IPoint2(0, 0) : re->getBoxSize();
}

void Object::recalcChildPos(const IPoint2 &origin)
{
  IRenderElem *re = rendElem;
  if (!re)
    return;
  const FlowAxes ax(is_vertical_flow(this));
  IBehaviour *filter = layoutChildFilter();
  IPoint2 cur(origin.x + re->paddingL, origin.y + re->paddingT);
  const int lineStart = cur[ax.a];
  int lineThick = 0, lineGap = 0, prevTrail = 0, carriedLead = 0, lineMaxLead = 0;

  for (intptr_t i = 0; i < children.size(); i++)
  {
    Object *c = children[i];
    if (!child_passes(this, filter, c, 1) || (c->stProps.stFlags & OBJFLAG_HIDE))
      continue;
    IPoint2 adv(0, 0);
    if (!(c->stProps.stFlags & OBJFLAG_POPUP))
      if (const char *p = c->finalProps.getProp(PROPID_POS))
        adv = scene->calc->strToIPoint2(p, c);
    int brk = ax.lineOf(c), gap = ax.colOf(c);
    if (brk >= 0 && gap != -2)
    {
      if (brk > lineGap)
        lineGap = brk;
      cur[ax.a] = lineStart;
      cur[ax.c] += lineThick + lineGap;
      lineThick = lineGap = 0;
      prevTrail = 0;
      carriedLead = lineMaxLead;
      lineMaxLead = 0;
    }
    else if (brk > lineGap)
      lineGap = brk;
    if (gap >= 1)
      cur[ax.a] += gap;
    int interval;
    if (c->evalProp(PROPID_INTERVAL, interval))
      cur[ax.a] += interval;

    // Such a child is placed from the parent's corner, and its box does not advance the cursor.
    bool outOfLine = c->lineN == -2 || c->colN == -2;
    IRenderElem *ce = c->rendElem;
    int lead = ce ? ax.leadMargin(ce) : 0, lead2 = ce ? ax.crossLeadMargin(ce) : 0;
    if (!(c->stProps.stFlags & OBJFLAG_CSS_LOCKED))
    {
      IPoint2 m;
      // Only the part of the lead beyond the previous trail is passed as margin. With lead 10,
      // previous trail 8 and an advance of 100 the margin is 2 and the cursor moves 92, since the
      // child before already counted the 8.
      m[ax.a] = lead > prevTrail ? lead - prevTrail : 0;
      m[ax.c] = lead2 > carriedLead ? lead2 - carriedLead : 0;
      adv = adv + c->recalcPos(outOfLine ? origin : cur, m.x, m.y, false);
    }
    if (outOfLine)
      continue;
    cur[ax.a] += adv[ax.a] - (lead > prevTrail ? prevTrail : lead);
    int t = adv[ax.c] - (lead2 > carriedLead ? carriedLead : lead2);
    lineThick = t > lineThick ? t : lineThick;
    if (ce)
    {
      prevTrail = ax.trailMargin(ce);
      lineMaxLead = lead2 > lineMaxLead ? lead2 : lineMaxLead;
    }
  }
  recalcChildFlowAlign(ax.vertical, filter);
}

void Object::recalcChildFlowAlign(bool vertical, IEventHandler *filter)
{
  int align = (int)stProps.getProp(PROPID_FLOW_ALIGN, 0);
  IRenderElem *re = rendElem;
  if (!align || !re)
    return;
  const FlowAxes ax(vertical);
  auto placed = [&](Object *c) {
    return !(c->stProps.stFlags & OBJFLAG_HIDE) && (!filter || filter->onCmd(this, BHV_EV_LAYOUT_CHILD_FILTER, 1, c));
  };
  auto movable = [&](Object *c) { return c->rendElem && position_of(c) != POSITION_ROOT && placed(c); };
  const int edge = (ax.vertical ? re->y + re->height - re->paddingB : re->x + re->width - re->paddingR);
  // Lines are taken from last to first; each range runs from start up to, but not including, end.
  intptr_t end = children.size();
  while (end > 0)
  {
    // A line starts where placement starts one; hidden and refused children break no line there.
    intptr_t start = end - 1;
    while (start > 0 && !(ax.lineOf(children[start]) >= 0 && ax.colOf(children[start]) != -2 && placed(children[start])))
      start--;
    Object *last = nullptr;
    for (intptr_t i = end - 1; i >= start && !last; i--)
      if (movable(children[i]) && children[i]->lineN != -2 && children[i]->colN != -2)
        last = children[i];
    if (last)
    {
      IRenderElem *le = last->rendElem;
      int lastEnd = ax.vertical ? le->y + le->height + le->marginB : le->x + le->width + le->marginR;
      // With the inner edge at 400 and the line ending at 300 the shift is 100, or 50 for
      // centring. A line that runs past the edge gives a negative shift and moves back.
      int shift = edge - lastEnd;
      if (align == 1)
        shift /= 2;
      if (shift)
      {
        IPoint2 d(0, 0);
        d[ax.a] = shift;
        for (intptr_t i = start; i < end; i++)
          if (movable(children[i]))
            children[i]->offsetFlowPos(d);
      }
    }
    end = start;
  }
}

// Element positions are not relative to the parent, so a shift must go down to the descendants
// too. A root object keeps its place, and its subtree with it.
void Object::offsetFlowPos(const IPoint2 &delta)
{
  IRenderElem *re = rendElem;
  if (!re || (stProps.stFlags & OBJFLAG_HIDE) || position_of(this) == POSITION_ROOT)
    return;
  re->x += delta.x;
  re->y += delta.y;
  for (Object *c : children)
    c->offsetFlowPos(delta);
  sendLayoutEvent(LAYOUT_EV_SHIFTED);
}

// Shifts the descendants while the object itself stays in place.
void Object::moveChildsPos(const IPoint2 &delta)
{
  for (Object *c : children)
    c->offsetFlowPos(delta);
}
} // namespace vegui
