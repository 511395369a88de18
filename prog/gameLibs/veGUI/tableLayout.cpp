// Table layout: "tr" rows of "td"/"th" cells on a grid. Column widths and row heights are gathered from
// the cells, widened by springs, handed to the rows and cells and to the table element, which reports the
// running offsets used to place them.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/calculator.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>

#include <string.h>

namespace vegui
{
namespace
{
enum : int
{
  POSITION_FIXED_CELL = 5,
  POSITION_FIXED_ROW = 6,
};

// (size, spacing) per column or row.
typedef Tab<IPoint2> SpanTab;

bool is_row(const Object *o) { return o->finalProps.cmpiProp(PROPID_TAG, "tr"); }
// Both td and th take up a column, but spring_cells() and the free-space step of recalcTableSize()
// accept td only.
bool is_cell(const Object *o) { return o->finalProps.cmpiProp(PROPID_TAG, "td") || o->finalProps.cmpiProp(PROPID_TAG, "th"); }
bool is_hidden(const Object *o) { return (o->stProps.stFlags & OBJFLAG_HIDE) != 0; }

int eval_or(Object *o, int prop_id, int def)
{
  int v;
  return o->evalProp(prop_id, v) ? v : def;
}

void set_own_and_final(Object *o, int prop_id, const char *s)
{
  o->props.setProp(prop_id, s);
  o->finalProps.setProp(prop_id, s);
}

void no_re(Object *table, const char *fn, Object *row, int idx)
{
  table->scene->errorMessageF(ObjScene::MSG_ERROR, "%s trying to access gui object 0x%p (%d) with no re", fn, (void *)row, idx);
}

// Counts the spacing after the last entry too: (40, 2) and (30, 2) give 74.
int span_sum(const SpanTab &t)
{
  int s = 0;
  for (const IPoint2 &p : t)
    s += p.x + p.y;
  return s;
}

// Keeps the largest size and the largest spacing separately: (40, 2) followed by (30, 5) leaves
// (40, 5). Missing entries up to idx are created as zeros first, so rows may have different
// numbers of cells.
void grow_to(SpanTab &t, intptr_t idx, int size, int spacing)
{
  while (t.size() <= idx)
    t.push_back(IPoint2(0, 0));
  if (size > t[idx].x)
    t[idx].x = size;
  if (spacing > t[idx].y)
    t[idx].y = spacing;
}

// Gives rows the content width and their heights, and cells their column widths and the row height (as
// static sizes, which the elements take over non-fixed ones), then measures the cells' contents.
void set_table_size(Object *table, int width, const SpanTab &cols, const SpanTab &rows)
{
  intptr_t r = 0;
  for (intptr_t i = 0; i < table->children.size(); i++)
  {
    Object *row = table->children[i];
    if (!is_row(row))
      continue;
    IRenderElem *re = row->rendElem;
    if (!re)
    {
      no_re(table, "setTableSize", row, (int)i);
      continue;
    }
    int rowH = r < rows.size() ? rows[r].x : 0;
    // Counts only rows that have an element, as recalcTableSize() does when it fills rows, so both
    // indices name the same row.
    r++;
    if (re->flags & IRenderElem::RE_AUTO_W)
      re->width = width;
    if (re->flags & IRenderElem::RE_AUTO_H)
      re->height = rowH;
    re->afterSizeRecalc(row);
    intptr_t c = 0;
    for (Object *cell : row->children)
    {
      if (!is_cell(cell))
        continue;
      int colW = c < cols.size() ? cols[c].x : 0;
      c++; // a cell without element keeps its column
      if (!cell->rendElem)
        continue;
      // The sizes must be in stProps before updateData() runs, and the children are measured only
      // after that, against the cell's new box.
      cell->stProps.setProp(PROPID_WIDTH, colW);
      cell->stProps.setProp(PROPID_HEIGHT, rowH);
      cell->rendElem->updateData(cell);
      cell->recalcChildSizeRelative();
      cell->recalcChildSizeAbsolute();
      cell->rendElem->afterSizeRecalc(cell);
    }
  }
}

// Width springs of cells: each column is represented by its heaviest spring cell; the free width is shared
// by the weights (scaled whenever they sum to 1 or more). True when a column grew.
bool spring_cells(Object *table, SpanTab &cols)
{
  // Works in two evaluations. The row's spring is first 100, so strToInt() yields a cell's weight
  // and raises OBJFLAG_SPRING_W if the width is a spring; then the row gets the real unit and the
  // same text yields a width. Two columns of weight 100 and 300 free pixels give 300 * 100 / 200 =
  // 150 as the unit.
  Calculator *calc = table->scene->calc;
  Tab<Object *> springs(tmpmem);
  Tab<int> springCol(tmpmem);
  Tab<int> weight(tmpmem);
  for (intptr_t i = 0; i < cols.size(); i++)
    weight.push_back(0);
  for (Object *row : table->children)
  {
    if (!is_row(row) || !row->rendElem)
      continue;
    row->stProps.setProp(PROPID_WIDTH_SPRING, 100);
    int c = 0;
    for (Object *cell : row->children)
    {
      if (!is_cell(cell))
        continue;
      int col = c++;
      const char *w = cell->finalProps.getProp(PROPID_WIDTH);
      if (!w || !cell->finalProps.cmpiProp(PROPID_TAG, "td"))
        continue;
      // Cleared first so that the test after strToInt() sees only what this evaluation set, not a
      // flag from an earlier pass.
      cell->stProps.stFlags &= ~OBJFLAG_SPRING_W;
      int v = calc->strToInt(w, cell);
      if (!(cell->stProps.stFlags & OBJFLAG_SPRING_W))
        continue;
      cell->stProps.setProp(PROPID_SPRING_X, v);
      springs.push_back(cell);
      springCol.push_back(col);
      if (col < weight.size() && v > weight[col])
        weight[col] = v;
    }
  }
  if (!springs.size())
    return false;
  int sum = 0;
  for (int w : weight)
    sum += w;
  int freeW = table->rendElem->getSize().x - span_sum(cols);
  if (freeW < 0)
    freeW = 0;
  // The 64-bit product keeps a large free width from overflowing. A sum of 0 would divide by zero,
  // so below 1 the free width itself is the unit.
  int unit = sum >= 1 ? (int)((int64_t)freeW * 100 / sum) : freeW;
  bool changed = false;
  for (intptr_t i = springs.size() - 1; i >= 0; i--)
  {
    Object *cell = springs[i];
    if (!cell->parent)
    {
      VES_ASSERT_FAIL("parentObj");
      continue;
    }
    cell->parent->stProps.setProp(PROPID_WIDTH_SPRING, unit);
    int v = calc->strToInt(cell->finalProps.getProp(PROPID_WIDTH), cell);
    int col = springCol[i];
    // Columns only grow: a computed width below what the column already has is ignored.
    if (col < cols.size() && v > cols[col].x)
      cols[col].x = v, changed = true;
  }
  return changed;
}

// Height springs of rows: the free height of the table is shared by the rows' weights.
bool spring_rows(Object *table, SpanTab &rows)
{
  Calculator *calc = table->scene->calc;
  Tab<Object *> springs(tmpmem);
  Tab<int> springRow(tmpmem);
  // The same two evaluations as in spring_cells(), but the spring sits on the table, the parent of
  // the rows, and each sprung row adds its own weight. Weights 100 and 200 with 90 free give a
  // unit of 90 * 100 / 300 = 30.
  table->stProps.setProp(PROPID_HEIGHT_SPRING, 100);
  int sum = 0, r = 0;
  for (Object *row : table->children)
  {
    if (!is_row(row) || !row->rendElem)
      continue;
    int idx = r++;
    const char *h = row->finalProps.getProp(PROPID_HEIGHT);
    if (!h)
      continue;
    row->stProps.stFlags &= ~OBJFLAG_SPRING_H;
    int v = calc->strToInt(h, row);
    if (!(row->stProps.stFlags & OBJFLAG_SPRING_H))
      continue;
    row->stProps.setProp(PROPID_SPRING_Y, v);
    springs.push_back(row);
    springRow.push_back(idx);
    sum += v;
  }
  if (!springs.size())
    return false;
  int freeH = table->rendElem->getSize().y - span_sum(rows);
  if (freeH < 0)
    freeH = 0;
  table->stProps.setProp(PROPID_HEIGHT_SPRING, sum >= 1 ? (int)((int64_t)freeH * 100 / sum) : freeH);
  bool changed = false;
  for (intptr_t i = springs.size() - 1; i >= 0; i--)
  {
    int v = calc->strToInt(springs[i]->finalProps.getProp(PROPID_HEIGHT), springs[i]);
    int idx = springRow[i];
    if (idx < rows.size() && v > rows[idx].x)
      rows[idx].x = v, changed = true;
  }
  return changed;
}

int query(IRenderElem *re, int kind, int idx)
{
  int out = 0;
  return re->specDataIo(kind, &idx, &out) ? out : 0;
}
} // namespace

// Needs the table's own element to exist. Measures the cells, settles the table's size, gives free
// space to springs and only then passes the spans to the element, from which recalcTablePos()
// reads offsets back; so this has to run before it.
IPoint2 Object::recalcTableSize()
{
  IRenderElem *re = rendElem;
  int rowSpacing = 0, cellSpacing = 0, v;
  if (evalProp(PROPID_CELLSPACING, v))
    rowSpacing = cellSpacing = v;
  else
  {
    rowSpacing = eval_or(this, PROPID_TR_INCSIZE, 0);
    cellSpacing = eval_or(this, PROPID_TD_INCSIZE, 0);
  }
  const char *cellPadding = finalProps.getProp(PROPID_CELLPADDING);
  // Taken on entry because RE_AUTO_W and RE_AUTO_H are cleared in re->flags below, while the
  // decisions have to rest on the flags the table came with.
  const uint32_t ownFlags = re->flags;

  SpanTab cols(tmpmem), rows(tmpmem);
  for (intptr_t i = 0; i < children.size(); i++)
  {
    Object *row = children[i];
    if (!is_row(row))
      continue;
    // Rows are not sized through recalcSize, which would create their elements.
    if (row->stProps.stFlags & OBJFLAG_NEED_RENDELEM)
      row->renderCreate();
    set_own_and_final(row, PROPID_WIDTH, "pw");
    IRenderElem *rre = row->rendElem;
    if (!rre)
    {
      no_re(this, "recalcTableSize", row, (int)i);
      continue;
    }
    rre->updateData(row);
    bool rowHidden = is_hidden(row);
    bool rowFixedH = (rre->flags & IRenderElem::RE_FIXED_H) != 0;
    // An auto row starts from 0 and grows to its tallest cell. One with a height of 20 that is not
    // fixed grows to 30 for a cell of 30, while a fixed one stays at 20. A hidden row stays at 0.
    int rowH = (rowHidden || (rre->flags & IRenderElem::RE_AUTO_H)) ? 0 : rre->height;
    int rowSp = eval_or(row, PROPID_INCSIZE, rowSpacing);
    intptr_t c = 0;
    for (Object *cell : row->children)
    {
      if (!is_cell(cell))
        continue;
      if (cellPadding && !cell->finalProps.getProp(PROPID_PADDING))
        set_own_and_final(cell, PROPID_PADDING, cellPadding);
      // The sizes given by the previous pass must not hold the new measure.
      cell->stProps.delProp(PROPID_WIDTH);
      cell->stProps.delProp(PROPID_HEIGHT);
      IPoint2 sz = cell->recalcSize(false);
      IRenderElem *cre = cell->rendElem;
      int w = cre && (cre->flags & IRenderElem::RE_FIXED_W) ? cre->getBoxSize().x : sz.x;
      int sp = eval_or(cell, PROPID_INCSIZE, cellSpacing);
      if (rowHidden || is_hidden(cell))
        w = sp = 0;
      // Hidden cells are entered with zeros rather than skipped, so the cells after them keep
      // their column.
      grow_to(cols, c++, w, sp);
      if (!rowHidden && !is_hidden(cell) && !rowFixedH && sz.y > rowH)
        rowH = sz.y;
    }
    rows.push_back(IPoint2(rowH, rowSp));
  }

  int padX = re->paddingL + re->paddingR, padY = re->paddingT + re->paddingB;
  int W = span_sum(cols), H = span_sum(rows);
  // Spans (40, 2) and (30, 2) with a padding of 5 on either side make an auto width of 84. A table
  // that only overflows keeps its width and just records the 74 it needs.
  if (ownFlags & (IRenderElem::RE_AUTO_W | IRenderElem::RE_OVERFLOW_X))
  {
    if (ownFlags & IRenderElem::RE_AUTO_W)
    {
      re->width = W + padX;
      re->flags &= ~IRenderElem::RE_AUTO_W;
    }
    stProps.setProp(PROPID_NEED_SIZE_X, W);
  }
  if (ownFlags & (IRenderElem::RE_AUTO_H | IRenderElem::RE_OVERFLOW_Y))
  {
    if (ownFlags & IRenderElem::RE_AUTO_H)
    {
      re->height = H + padY;
      re->flags &= ~IRenderElem::RE_AUTO_H;
    }
    stProps.setProp(PROPID_NEED_SIZE_Y, H);
  }

  // A fixed table hands its free space to the columns and rows that have no size of their own.
  if (ownFlags & IRenderElem::RE_FIXED_W)
  {
    // One td per column is enough to stretch it, since spring_cells() lets the heaviest cell speak
    // for the column. The last td is picked, and a column in which any td is fixed or already
    // sprung is left alone.
    Tab<Object *> lastTd(tmpmem);
    Tab<uint8_t> sized(tmpmem);
    for (Object *row : children)
    {
      if (!is_row(row))
        continue;
      intptr_t c = 0;
      for (Object *cell : row->children)
      {
        if (!is_cell(cell))
          continue;
        while (lastTd.size() <= c)
          lastTd.push_back(nullptr), sized.push_back(0);
        const char *tag = cell->props.getProp(PROPID_TAG);
        if (tag && strcmp(tag, "td") == 0)
        {
          lastTd[c] = cell;
          IRenderElem *cre = cell->rendElem;
          if ((cre && (cre->flags & IRenderElem::RE_FIXED_W)) || (cell->stProps.stFlags & OBJFLAG_SPRING_W))
            sized[c] = 1;
        }
        c++;
      }
    }
    for (intptr_t c = 0; c < lastTd.size(); c++)
      if (lastTd[c] && !sized[c])
        set_own_and_final(lastTd[c], PROPID_WIDTH, "fw");
  }
  if (ownFlags & IRenderElem::RE_FIXED_H)
    for (Object *ch : children)
      if ((!ch->rendElem || !(ch->rendElem->flags & IRenderElem::RE_FIXED_H)) &&
          !(ch->stProps.stFlags & OBJFLAG_SPRING_H))
        set_own_and_final(ch, PROPID_HEIGHT, "fh");

  // Hands out the measured sizes; this is repeated below, with the new column sum as row width,
  // only if a spring enlarged something.
  set_table_size(this, W, cols, rows);
  bool grew = spring_cells(this, cols);
  // spring_rows() stands first in the expression so that it runs even if the columns grew; the
  // other way round || would skip it.
  grew = spring_rows(this, rows) || grew;
  if (grew)
    set_table_size(this, span_sum(cols), cols, rows);

  re->specDataIo(RETABLE_IN_COLUMNS, &cols, nullptr);
  re->specDataIo(RETABLE_IN_ROWS, &rows, nullptr);
  re->afterSizeRecalc(this);
  return re->getBoxSize();
}

void Object::recalcTablePos(const IPoint2 &origin)
{
  IRenderElem *re = rendElem;
  const int fixedRows = eval_or(this, PROPID_FIXED_ROWS, 0), fixedCols = eval_or(this, PROPID_FIXED_COLS, 0);
  IPoint2 rowOfs(0, 0);
  int rowSpSum = 0, r = 0, idx = 0;
  for (intptr_t i = 0; i < children.size(); i++)
  {
    Object *row = children[i];
    if (!is_row(row))
      continue;
    // This counts all tr children, while idx advances only for rows with an element, matching the
    // entries handed to the table element.
    const bool fixedRow = r++ < fixedRows;
    if (fixedRow)
      row->stProps.setProp(PROPID_POSITION, POSITION_FIXED_ROW);
    IRenderElem *rre = row->rendElem;
    if (!rre)
    {
      no_re(this, "recalcTablePos", row, (int)i);
      continue;
    }
    rre->updatePos(origin + rowOfs, row, -1, -1);
    if (fixedRow)
      rre->x += rowOfs.x, rre->y += rowOfs.y;
    // A row or column answers three requests: the base gives where the next one starts, + 1 the
    // lead before its contents, + 2 its spacing.
    const int lead = query(re, RETABLE_OUT_ROW_FIRST + 1, idx);
    // The sum arrives holding the previous row's spacing and takes on this row's. With spacings 4
    // and 6 the first row grows by 4 / 2 = 2 and the second by (4 + 6) / 2 = 5. Columns do the
    // same with colSpSum.
    rowSpSum += query(re, RETABLE_OUT_ROW_FIRST + 2, idx);

    // Cells: each starts at the previous column's separator and grows to the next one.
    const int fc = fixedRow ? 0 : fixedCols;
    const IPoint2 rowPos(rre->x, rre->y);
    IPoint2 cellOfs(0, 0);
    int colSpSum = 0, c = 0;
    for (Object *cell : row->children)
    {
      if (!is_cell(cell))
        continue;
      const int col = c++;
      IRenderElem *cre = cell->rendElem;
      // fc is 0 in a fixed row, so its cells are not marked as well: the row itself is already
      // fixed.
      if (col < fc)
        cell->stProps.setProp(PROPID_POSITION, POSITION_FIXED_CELL);
      const int colSp = query(re, RETABLE_OUT_COL_FIRST + 2, col);
      if (cre)
      {
        cre->updatePos(rowPos + cellOfs, cell, -1, -1);
        if (col < fc)
          cre->x += cellOfs.x, cre->y += cellOfs.y;
        cell->recalcChildPos(IPoint2(rowPos.x + cellOfs.x + query(re, RETABLE_OUT_COL_FIRST + 1, col), cre->y + lead));
        cre->height += rowSpSum / 2;
        cre->width += (colSpSum + colSp) / 2;
      }
      // A cell without element still holds its column.
      cellOfs.x = query(re, RETABLE_OUT_COL_FIRST, col);
      colSpSum = colSp;
    }

    // Assigned, not added: the element reports running offsets, so idx must still name the row
    // just placed.
    rowOfs.y = query(re, RETABLE_OUT_ROW_FIRST, idx);
    rre->height += rowSpSum / 2;
    rowSpSum = query(re, RETABLE_OUT_ROW_FIRST + 2, idx);
    idx++; // the row table holds the rows that have an element
  }
}
} // namespace vegui
