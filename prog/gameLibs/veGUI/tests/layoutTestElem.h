/*
 * Turns an object's layout properties into a size and a position during the scene's size and
 * position passes. updateData() must run first: it reads the offsets and settles width and height,
 * leaving the automatic flags on an axis with no known size. updatePos() then places the element
 * using the margins stored there. Values are read as expressions through the scene's calculator
 * and rounded to whole numbers.
 */
#pragma once
// The render element of the layout tests. It sizes and places itself by the rules of the base element:
// margins and paddings from the offset properties, "size" or "height"/"width", the size implied by opposite
// edges, static sizes, min/max limits; placement at origin + calcObjPos + the collapsed margin; box sizes
// with the positive margins.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/calculator.h>
#include <vector>

namespace vegui_test
{
using namespace vegui;

// Stands for an offset that isn't given. An "all sides" or axis property that is present but has
// no components yields it, and as a second component it counts as missing.
static constexpr int OFS_NONE = -1000;

// Up to four rounded values of a pooled expression list; the count of present components.
inline int read_values(Object *o, const char *s, int v[4])
{
  Calculator *calc = o->scene->calc;
  const short *idx = calc->parseStrToCoefs(s);
  int n = 0;
  // The list of components ends at the first negative index. Entries of v past the returned count
  // keep their old contents, so callers must look at the count first.
  for (int i = 0; i < 4 && idx[i] >= 0; i++, n++)
  {
    float f = 0;
    calc->calcComponent(s, i, o, f);
    v[i] = Calculator::round(f);
  }
  return n;
}

// Later sources override earlier ones: the property for all sides, then the x and y pairs, then
// the single sides. With margin "10" and a left margin of 3, left is 3 and the other three stay
// 10.
inline void read_offsets_ext(Object *o, int all, int l, int t, int r, int b, int px, int py, int16_t &ol, int16_t &ot,
  int16_t &orr, int16_t &ob)
{
  int L = 0, T = 0, R = 0, B = 0, v[4];
  if (const char *s = o->finalProps.getProp(all))
  {
    int n = read_values(o, s, v);
    if (n >= 2 && v[1] == OFS_NONE)
      n = 1;
    if (n == 0)
      L = T = R = B = OFS_NONE;
    else if (n == 1)
      L = T = R = B = v[0];
    else if (n == 2)
      L = R = v[0], T = B = v[1];
    else if (n == 3)
      L = v[0], T = v[1], R = v[2], B = v[1];
    else
      L = v[0], T = v[1], R = v[2], B = v[3];
  }
  auto axis = [&](int pid, int &a, int &z) {
    if (const char *s = o->finalProps.getProp(pid))
    {
      int n = read_values(o, s, v);
      if (n == 0)
        a = z = OFS_NONE;
      else
        a = v[0], z = (n >= 2 && v[1] != OFS_NONE) ? v[1] : v[0];
    }
  };
  axis(px, L, R);
  axis(py, T, B);
  auto side = [&](int pid, int &d) {
    if (const char *s = o->finalProps.getProp(pid))
      d = read_values(o, s, v) ? v[0] : 0;
  };
  side(l, L), side(t, T), side(r, R), side(b, B);
  ol = (int16_t)L, ot = (int16_t)T, orr = (int16_t)R, ob = (int16_t)B;
}

struct LayoutElem : IRenderElem
{
  int updates = 0;

  void readOffsets(Object *o)
  {
    vegui_test::read_offsets_ext(o, PROPID_MARGIN, PROPID_MARGIN_LEFT, PROPID_MARGIN_TOP, PROPID_MARGIN_RIGHT, PROPID_MARGIN_BOTTOM,
      PROPID_MARGIN_X, PROPID_MARGIN_Y, marginL, marginT, marginR, marginB);
    vegui_test::read_offsets_ext(o, PROPID_PADDING, PROPID_PADDING_LEFT, PROPID_PADDING_TOP, PROPID_PADDING_RIGHT,
      PROPID_PADDING_BOTTOM, PROPID_PADDING_X, PROPID_PADDING_Y, paddingL, paddingT, paddingR, paddingB);
  }
  bool updateData(Object *o) override
  {
    updates++;
    readOffsets(o);
    // Flags of the previous pass must go first, or an axis that was fixed once would stay fixed
    // after its property is removed.
    flags &= ~(RE_FIXED_H | RE_FIXED_W | RE_AUTO_H | RE_AUTO_W);
    int v[4];
    auto one = [&](int pid, int &out, uint32_t fixed, uint32_t aut) {
      out = 0;
      if (const char *s = o->finalProps.getProp(pid))
        out = read_values(o, s, v) ? v[0] : 0;
      flags |= out > 0 ? fixed : aut;
    };
    if (const char *s = o->finalProps.getProp(PROPID_SIZE))
    {
      // With "size" present, "width" and "height" aren't read at all. A single component sets the
      // width: "100" gives a fixed width of 100 and a height of 0 that stays automatic.
      int n = read_values(o, s, v);
      width = n >= 1 ? v[0] : 0;
      height = n >= 2 ? v[1] : 0;
      flags |= width > 0 ? RE_FIXED_W : RE_AUTO_W;
      flags |= height > 0 ? RE_FIXED_H : RE_AUTO_H;
    }
    else
    {
      one(PROPID_HEIGHT, height, RE_FIXED_H, RE_AUTO_H);
      one(PROPID_WIDTH, width, RE_FIXED_W, RE_AUTO_W);
    }
    if (flags & (RE_AUTO_W | RE_AUTO_H))
    {
      IPoint2 implied = o->calcObjSize();
      // An implied size clears the automatic flag but doesn't set the fixed one, so a static size
      // below can still replace it.
      if ((flags & RE_AUTO_W) && implied.x != 0)
        width = implied.x, flags &= ~RE_AUTO_W;
      if ((flags & RE_AUTO_H) && implied.y > 0)
        height = implied.y, flags &= ~RE_AUTO_H;
    }
    int st;
    if (!(flags & RE_FIXED_W) && o->stProps.getPropEx(PROPID_WIDTH, st) && st >= 0)
      width = st, flags &= ~RE_AUTO_W;
    if (!(flags & RE_FIXED_H) && o->stProps.getPropEx(PROPID_HEIGHT, st) && st >= 0)
      height = st, flags &= ~RE_AUTO_H;
    // The maximum is applied last and wins over a larger minimum: 50 with limits 100 and 80
    // becomes 100, then 80. A maximum of 0 or less means no limit. Automatic axes skip this, as
    // their size isn't settled yet.
    auto limit = [&](int32_t &d, int pmin, int pmax) {
      int mn = readMultiVal(o, pmin), mx = readMultiVal(o, pmax);
      if (d < mn)
        d = mn;
      if (mx > 0 && mx < d)
        d = mx;
    };
    if (!(flags & RE_AUTO_W))
      limit(width, PROPID_MIN_WIDTH, PROPID_MAX_WIDTH);
    if (!(flags & RE_AUTO_H))
      limit(height, PROPID_MIN_HEIGHT, PROPID_MAX_HEIGHT);
    // Read again now that width and height have changed, so an offset expression that refers to
    // them gets the new values.
    readOffsets(o);
    return true;
  }
  bool updatePos(const IPoint2 &origin, Object *o, int mx, int my) override
  {
    IPoint2 rel = o->calcObjPos(false, &origin);
    int ox = x, oy = y;
    // A margin argument of -1 means none was passed and the element's own margin is used. Other
    // negative values count as 0.
    x = origin.x + rel.x + (mx != -1 ? (mx > 0 ? mx : 0) : marginL);
    y = origin.y + rel.y + (my != -1 ? (my > 0 ? my : 0) : marginT);
    return ox != x || oy != y;
  }
  IPoint2 getSize() override { return IPoint2(width - paddingL - paddingR, height - paddingT - paddingB); }
  IPoint2 getBoxSize() override
  {
    // Negative margins don't shrink the box: width 100 with margins -5 and 10 gives 110.
    auto pos = [](int v) { return v > 0 ? v : 0; };
    return IPoint2(width + pos(marginL) + pos(marginR), height + pos(marginT) + pos(marginB));
  }
};
} // namespace vegui_test
