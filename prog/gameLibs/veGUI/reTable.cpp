// The table element: keeps the column and row spans its layout hands in, answers the layout's queries about
// them and draws the separator lines between them.
#include <veGUI/stdRendElemsExt.h>
#include "reInternal.h"
#include <veGUI/guiRenderSeam.h>

namespace vegui
{
using namespace re_internal;

// Turns (size, spacing) pairs into running end positions, which both the layout queries and the
// line drawing read. With (100, 4) and (50, 6) the ends are 100 and 154: an end includes the gaps
// before it but not its own. specDataIo has to receive the spans first, since a query on an empty
// list returns false and renderFg then draws no lines. Separators sit halfway into a gap in both
// places, so the two formulas must change together.
static void set_spans(Tab<TableSpan> &spans, const Tab<IPoint2> &in)
{
  spans.resize(in.size());
  for (intptr_t i = 0; i < in.size(); i++)
  {
    spans[i].spacing = in[i].y;
    spans[i].end = i ? spans[i - 1].end + spans[i - 1].spacing + in[i].x : in[i].x;
  }
}

bool RendElemTable::specDataIo(int kind, const void *in, void *out)
{
  if (kind == RETABLE_IN_COLUMNS || kind == RETABLE_IN_ROWS)
  {
    if (!in)
      return false;
    set_spans(kind == RETABLE_IN_COLUMNS ? columns : rows, *(const Tab<IPoint2> *)in);
    return true;
  }
  if (kind < RETABLE_OUT_COL_FIRST || kind > RETABLE_OUT_ROW_LAST || !in || !out)
    return false;
  const Tab<TableSpan> &s = kind >= RETABLE_OUT_ROW_FIRST ? rows : columns;
  const int idx = *(const int *)in;
  if (idx < 0 || idx >= (int)s.size())
    return false;
  const bool last = idx == (int)s.size() - 1;
  int &r = *(int *)out;
  // Relies on the three column queries and then the three row queries having consecutive codes in
  // the same order. With (100, 4) and (50, 6), index 0 gives separator 102 and following gap 4,
  // and index 1 gives preceding half gap 2.
  switch ((kind - RETABLE_OUT_COL_FIRST) % 3)
  {
    case 0: r = last ? s[idx].end : s[idx].end + s[idx].spacing / 2; break; // the separator
    case 1: r = idx ? s[idx - 1].spacing / 2 : 0; break;                   // half the spacing before
    default: r = last ? 0 : s[idx].spacing; break;                         // the spacing after
  }
  return true;
}

void RendElemTable::renderFg(int alpha)
{
  if (width == 0 || height == 0 || !(flags & RE_BORDER))
    return;
  E3DCOLOR c = borderColor;
  if (alpha != 100 && c.u)
    c = scale_color(c, alpha, 100);
  if (!c.u)
    return;
  IGuiRenderer *gui = gui_renderer();
  gui->setAlphaBlend(1);
  gui->setColor(c.u);
  gui->setTexture(-1);
  const int colEnd = columns.empty() ? 0 : columns.back().end, rowEnd = rows.empty() ? 0 : rows.back().end;
  const Point2 t0(0, 0), t1(1, 1);
  // The last span has no separator, so n rows give n - 1 lines.
  for (intptr_t i = 0; i + 1 < rows.size(); i++)
  {
    const float ly = (float)(y + paddingT + rows[i].end + rows[i].spacing / 2);
    gui->renderRectT((float)x, ly, (float)(x + paddingL + paddingR + colEnd), ly + 1, t0, t1);
  }
  for (intptr_t i = 0; i + 1 < columns.size(); i++)
  {
    const float lx = (float)(x + paddingL + columns[i].end + columns[i].spacing / 2);
    gui->renderRectT(lx, (float)y, lx + 1, (float)(y + paddingT + paddingB + rowEnd), t0, t1);
  }
}
} // namespace vegui
