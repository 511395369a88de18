#pragma once
// Flow axes: lines run along `a` and stack across `c`; a vertical flow exchanges x and y, left and top,
// right and bottom, and the line and column breaks.
#include <veGUI/guiObject.h>
#include <veGUI/renderElem.h>

namespace vegui
{
struct FlowAxes
{
  bool vertical;
  int a, c;
  explicit FlowAxes(bool v) : vertical(v), a(v ? 1 : 0), c(v ? 0 : 1) {}
  int lineOf(const Object *o) const { return vertical ? o->colN : o->lineN; }
  int colOf(const Object *o) const { return vertical ? o->lineN : o->colN; }
  int leadMargin(const IRenderElem *e) const { return vertical ? e->marginT : e->marginL; }
  int trailMargin(const IRenderElem *e) const { return vertical ? e->marginB : e->marginR; }
  int crossLeadMargin(const IRenderElem *e) const { return vertical ? e->marginL : e->marginT; }
  int crossTrailMargin(const IRenderElem *e) const { return vertical ? e->marginR : e->marginB; }
};
} // namespace vegui
