// The sizing, placing and property reading every render element shares.
#include <veGUI/renderElem.h>
#include <veGUI/rendElemUtils.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/calculator.h>
#include <veGUI/propNames.h>

#include <string.h>

namespace vegui
{
// Works out the size, margins, paddings, position and overflow flags that render elements share.
// updateData turns properties into a width and height, updatePos adds the object's relative
// position and the margins to an origin, and update refreshes the overflow flags; each returns
// whether its results changed. The results stay in the element, and updatePos copies the parent's
// box from there, so a parent has to be sized and placed before its children.
static void read_margins_paddings(IRenderElem &re, Object *obj)
{
  read_offsets_ext(obj, PROPID_MARGIN, PROPID_MARGIN_LEFT, PROPID_MARGIN_TOP, PROPID_MARGIN_RIGHT, PROPID_MARGIN_BOTTOM,
    PROPID_MARGIN_X, PROPID_MARGIN_Y, re.marginL, re.marginT, re.marginR, re.marginB);
  read_offsets_ext(obj, PROPID_PADDING, PROPID_PADDING_LEFT, PROPID_PADDING_TOP, PROPID_PADDING_RIGHT,
    PROPID_PADDING_BOTTOM, PROPID_PADDING_X, PROPID_PADDING_Y, re.paddingL, re.paddingT, re.paddingR, re.paddingB);
}

// One size value: false when absent or unparsable.
static bool read_size(Object *obj, int pid, int &out)
{
  out = 0;
  const char *s = obj->finalProps.getProp(pid);
  float v;
  if (!s || !obj->scene->calc->calcComponent(s, 0, obj, v))
    return false;
  out = Calculator::round(v);
  return true;
}

bool IRenderElem::updateData(Object *obj)
{
  const int32_t oldW = width, oldH = height;
  const Indentions oldM = margins(), oldP = paddings();
  read_margins_paddings(*this, obj);
  flags &= ~(RE_FIXED_H | RE_FIXED_W | RE_AUTO_H | RE_AUTO_W);
  // A size property replaces width and height altogether; those two are read only when it is
  // absent.
  if (const char *s = obj->finalProps.getProp(PROPID_SIZE))
  {
    Calculator *calc = obj->scene->calc;
    float w;
    if (!calc->calcComponent(s, 0, obj, w))
    {
      width = height = 0;
      flags |= RE_AUTO_W;
    }
    else
    {
      float h;
      width = Calculator::round(w);
      height = calc->calcComponent(s, 1, obj, h) ? Calculator::round(h) : 0;
      flags |= width > 0 ? RE_FIXED_W : RE_AUTO_W;
      flags |= height > 0 ? RE_FIXED_H : RE_AUTO_H;
    }
  }
  else
  {
    read_size(obj, PROPID_HEIGHT, height);
    flags |= height > 0 ? RE_FIXED_H : RE_AUTO_H;
    read_size(obj, PROPID_WIDTH, width);
    flags |= width > 0 ? RE_FIXED_W : RE_AUTO_W;
  }

  if (flags & (RE_AUTO_W | RE_AUTO_H))
  {
    // An axis without a positive size asks the object for one. Success clears the auto flag but
    // does not set the fixed one, so the static sizes below can still replace the result.
    IPoint2 implied = obj->calcObjSize();
    if ((flags & RE_AUTO_W) && implied.x != 0)
      width = implied.x, flags &= ~RE_AUTO_W;
    if ((flags & RE_AUTO_H) && implied.y > 0)
      height = implied.y, flags &= ~RE_AUTO_H;
  }

  // Tables and springs write these static sizes.
  int st;
  // Zero is a valid static size here; a negative one is ignored.
  if (!(flags & RE_FIXED_W) && obj->stProps.getPropEx(PROPID_WIDTH, st) && st >= 0)
    width = st, flags &= ~RE_AUTO_W;
  if (!(flags & RE_FIXED_H) && obj->stProps.getPropEx(PROPID_HEIGHT, st) && st >= 0)
    height = st, flags &= ~RE_AUTO_H;

  // The maximum is applied last and wins a conflict: 50 with a minimum of 100 and a maximum of 80
  // gives 80. A maximum of 0 or less means no limit.
  auto limit = [&](int32_t &d, int pmin, int pmax) {
    int mn = readMultiVal(obj, pmin);
    if (d < mn)
      d = mn;
    int mx = readMultiVal(obj, pmax);
    if (mx > 0 && mx < d)
      d = mx;
  };
  if (!(flags & RE_AUTO_W))
    limit(width, PROPID_MIN_WIDTH, PROPID_MAX_WIDTH);
  if (!(flags & RE_AUTO_H))
    limit(height, PROPID_MIN_HEIGHT, PROPID_MAX_HEIGHT);

  // Again: the margins and paddings may refer to the size just found.
  read_margins_paddings(*this, obj);
  const Indentions m = margins(), p = paddings();
  return width != oldW || height != oldH || memcmp(&m, &oldM, sizeof(m)) != 0 || memcmp(&p, &oldP, sizeof(p)) != 0;
}

bool IRenderElem::updatePos(const IPoint2 &origin, Object *obj, int margin_x, int margin_y)
{
  IPoint2 rel = obj->calcObjPos(false, &origin);
  // A margin of -1 selects the element's own margin, and other negative values count as 0.
  int nx = origin.x + rel.x + (margin_x != -1 ? (margin_x > 0 ? margin_x : 0) : marginL);
  int ny = origin.y + rel.y + (margin_y != -1 ? (margin_y > 0 ? margin_y : 0) : marginT);
  // Without a parent element the object's own box stands in, still at its previous position
  // because x and y are stored further down.
  const IRenderElem *p = obj->parent && obj->parent->rendElem ? obj->parent->rendElem : this;
  parentPos = IPoint2(p->x, p->y);
  parentSize = IPoint2(p->width, p->height);
  bool changed = nx != x || ny != y;
  x = nx, y = ny;
  return changed;
}

bool IRenderElem::update(Object *obj)
{
  // Leaves all flags as they were, including the overflow ones.
  if (flags & RE_SKIP_UPDATE)
    return false;
  const uint32_t old = flags;
  const char *ov = obj->finalProps.getProp(PROPID_OVERFLOW);
  if (ov && !strcmp(ov, "hidden"))
    flags |= RE_CLIP;
  else
    flags &= ~RE_CLIP;
  int v;
  if (obj->stProps.getPropEx(PROPID_OVERFLOW_X, v) && v != 0)
    flags |= RE_OVERFLOW_X;
  else
    flags &= ~RE_OVERFLOW_X;
  if (obj->stProps.getPropEx(PROPID_OVERFLOW_Y, v) && v != 0)
    flags |= RE_OVERFLOW_Y;
  else
    flags &= ~RE_OVERFLOW_Y;
  return flags != old;
}
} // namespace vegui
