// "grid": row and cell selection by mouse over a table-like object (children are rows, their children cells).
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stringHashTable.h>
#include <humanInput/hiPointing.h>

namespace vegui
{
// A row's selection is held twice, as the CHECKED bit in stFlags2 and as the "selected" property,
// while a cell has the property alone. The row index of the last plain or Ctrl click is kept on
// the grid object as the anchor from which a Shift click spans its range.
class GridBhv final : public IBehaviour
{
public:
  static constexpr uint32_t CHECKED = 0x10000000;
  static constexpr int INSIDE_ROUTE = 0x20000000;

  GridBhv() { overriddenSlots = BHV_SLOT_MOUSE_L_BTN; }

  bool init() override
  {
    if (!setBehaviourId("grid"))
      return false;
    eventMask = BHV_MASK_GRID;
    anchorPid = add_prop_name_id("table_grid_elemnt_selected_ind");
    return true;
  }

  int mouseLBtn(Object *obj, short x, short y, bool up, int state) override
  {
    // Only the press acts: with the release as well, a Ctrl click on a selected cell would deselect its row
    // and select it again at once.
    if (up || !(state & INSIDE_ROUTE))
      return 6;
    const HumanInput::KeyboardRawState &kbd = HumanInput::raw_state_kbd;
    const bool shift = kbd.isKeyDown(42) || kbd.isKeyDown(54);
    const bool ctrl = kbd.isKeyDown(29) || kbd.isKeyDown(157);
    // The presence of the property is what counts, not its value.
    const bool multiple = obj->finalProps.getProp(PROPID_MULTIPLE) != nullptr;
    const int n = (int)obj->children.size();

    // A false result means no anchor was found, and the click then goes through the plain pass
    // below.
    if (multiple && shift && rangeClick(obj, x, y, n))
      return 6;

    const bool keepOthers = multiple && ctrl;
    for (int i = n - 1; i >= 0; i--)
    {
      Object *row = obj->children[i];
      if (row->pointInObj(x, y, false))
      {
        // The range code does not store an anchor, so repeated Shift clicks keep spanning from
        // this same row.
        obj->stProps.setProp(anchorPid, i);
        select(row, true);
        row->stProps.stFlags2 |= CHECKED;
        for (int j = (int)row->children.size() - 1; j >= 0; j--)
        {
          Object *cell = row->children[j];
          // Cells away from the pointer are cleared, which leaves the selection on the cell that
          // was hit.
          if (!cell->pointInObj(x, y, false))
            select(cell, false);
          else if (ctrl && cell->props.getProp(PROPID_SELECTED))
          {
            // Ctrl on an already selected cell undoes the row selection made just above. The loop
            // has to stop here, or the remaining cells would be examined after the row was
            // cleared.
            select(row, false);
            row->stProps.stFlags2 &= ~CHECKED;
            clearCells(row);
            break;
          }
          else
            select(cell, true);
        }
      }
      else
      {
        if (!keepOthers && (row->stProps.stFlags2 & CHECKED))
        {
          select(row, false);
          row->stProps.stFlags2 &= ~CHECKED;
        }
        // Cells are cleared even when Ctrl keeps the other rows, so selected cells stay within the
        // clicked row.
        clearCells(row);
      }
    }
    return 6;
  }

  int onAttach(Object *) override { return 0; }
  void onDetach(Object *) override {}
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

private:
  int anchorPid = -1;

  static void markChanged(Object *o)
  {
    o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    o->scene->markChanged();
  }
  // Deselecting stores null instead of a "no" value, because the tests here look at whether the
  // property is present.
  static void select(Object *o, bool on)
  {
    if (on)
      o->props.setProp(PROPID_SELECTED, BSID_yes);
    else
      o->props.setProp(PROPID_SELECTED, (const char *)nullptr);
    markChanged(o);
  }
  static void clearCells(Object *row)
  {
    for (int j = (int)row->children.size() - 1; j >= 0; j--)
      select(row->children[j], false);
  }

  // Shift click: true when done, false when there is no anchor and the click goes on as a plain one.
  bool rangeClick(Object *obj, short x, short y, int n)
  {
    int anchor = (int)obj->stProps.getProp(anchorPid, -1);
    // Rows may have been removed since the anchor was stored: anchor 7 with 4 rows becomes 3. With
    // no rows it becomes -1, and the method returns false.
    if (anchor > n - 1)
      anchor = n - 1;
    int hit = -1;
    for (int i = n - 1; i >= 0; i--)
    {
      Object *row = obj->children[i];
      if (row->pointInObj(x, y, false))
      {
        select(row, true);
        row->stProps.stFlags2 |= CHECKED;
        hit = i;
      }
      else if (anchor < 0 && row->props.getProp(PROPID_SELECTED))
      {
        // Without a stored anchor, the selected row with the highest index, other than the one
        // clicked, serves as the anchor for this click.
        select(row, false);
        anchor = i;
      }
      else
      {
        row->stProps.stFlags2 &= ~CHECKED;
        markChanged(row);
      }
      clearCells(row);
    }
    if (anchor < 0)
      return false;
    // The click met no row: the CHECKED bits are already cleared by the loop, and there is no
    // range to mark.
    if (hit < 0)
      return true;
    // The range runs either way and includes both ends: anchor 5 and hit 2 mark rows 2, 3, 4 and
    // 5.
    const int lo = anchor < hit ? anchor : hit, hi = anchor < hit ? hit : anchor;
    for (int i = lo; i <= hi; i++)
    {
      Object *row = obj->children[i];
      row->stProps.stFlags2 |= CHECKED;
      for (int j = (int)row->children.size() - 1; j >= 0; j--)
      {
        Object *cell = row->children[j];
        // Within the range, a cell stays selected only in the clicked row and under the pointer.
        select(cell, i == hit && cell->pointInObj(x, y, false));
      }
    }
    return true;
  }
};

namespace
{
// Static storage keeps the object alive for as long as its registered pointer may be used.
GridBhv bhv_grid;
} // namespace

void register_std_behaviour_grid() { register_gui_behaviour(&bhv_grid); }
} // namespace vegui
