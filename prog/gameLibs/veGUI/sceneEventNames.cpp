/*
 * Keeps one shared map between scene event names and integer ids. init_scene_events enters the
 * built-in names in an order that must give the ids of the EVENT_ constants, and add_event_name_id
 * runs it before adding a further name while the map is still small. The remaining functions look
 * up, count or clear entries of the same map.
 */
#include <veGUI/sceneEventNames.h>
#include <coreUtil/fastNameMap.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>

namespace vegui
{
// Built on first use, so it works even when called during static initialisation; that is why the
// memory manager is forced up first and tmpmem stands in while uimem is null.
static FastNameMapEx &scene_ev_names()
{
  static FastNameMapEx *m = [] {
    vesta_force_init_memmgr();
    IMemAlloc *a = uimem ? uimem : tmpmem;
    return new FastNameMapEx(a, true, a);
  }();
  return *m;
}

void init_scene_events()
{
  // Ids follow from the order of insertion, so a new built-in event needs its line at the place
  // that matches its constant.
  FastNameMapEx &sceneEvNames = scene_ev_names();
  VES_VERIFY(EVENT_CLICK == sceneEvNames.addNameId("click"));
  VES_VERIFY(EVENT_CLICK_REPEAT == sceneEvNames.addNameId("click_repeat"));
  VES_VERIFY(EVENT_PUSHED == sceneEvNames.addNameId("pushed"));
  VES_VERIFY(EVENT_SELECT == sceneEvNames.addNameId("select"));
  VES_VERIFY(EVENT_ACTIVATE == sceneEvNames.addNameId("activate"));
  VES_VERIFY(EVENT_DEACTIVATE == sceneEvNames.addNameId("deactivate"));
  VES_VERIFY(EVENT_CHANGE_VALUE == sceneEvNames.addNameId("change_value"));
  VES_VERIFY(EVENT_LINK_CLICK == sceneEvNames.addNameId("link_click"));
  VES_VERIFY(EVENT_LINK_RCLICK == sceneEvNames.addNameId("link_rclick"));
  VES_VERIFY(EVENT_END_EDIT == sceneEvNames.addNameId("end_edit"));
  VES_VERIFY(EVENT_CANCEL_EDIT == sceneEvNames.addNameId("cancel_edit"));
  VES_VERIFY(EVENT_ANIM_FINISH == sceneEvNames.addNameId("anim_finish"));
  VES_VERIFY(EVENT_DRAG_START == sceneEvNames.addNameId("drag_start"));
  VES_VERIFY(EVENT_DRAG_DROP == sceneEvNames.addNameId("drag_drop"));
  VES_VERIFY(EVENT_DRAG_DROP_CANCEL == sceneEvNames.addNameId("drag_drop_cancel"));
  VES_VERIFY(EVENT_R_CLICK == sceneEvNames.addNameId("r_click"));
  VES_VERIFY(EVENT_DBL_CLICK == sceneEvNames.addNameId("dbl_click"));
  VES_VERIFY(EVENT_HOVER == sceneEvNames.addNameId("hover"));
  VES_VERIFY(EVENT_UNHOVER == sceneEvNames.addNameId("unhover"));
  VES_VERIFY(EVENT_SET_FOCUS == sceneEvNames.addNameId("set_focus"));
  VES_VERIFY(EVENT_TOOLTIP_OPEN == sceneEvNames.addNameId("tooltip_open"));
  VES_VERIFY(EVENT_TOOLTIP_CLOSE == sceneEvNames.addNameId("tooltip_close"));
  VES_VERIFY(EVENT_WRAP_UP == sceneEvNames.addNameId("wrap_up"));
  VES_VERIFY(EVENT_WRAP_DOWN == sceneEvNames.addNameId("wrap_down"));
  VES_VERIFY(EVENT_WRAP_LEFT == sceneEvNames.addNameId("wrap_left"));
  VES_VERIFY(EVENT_WRAP_RIGHT == sceneEvNames.addNameId("wrap_right"));
  VES_VERIFY(EVENT_MOUSE_ENTER == sceneEvNames.addNameId("mouse_enter"));
  VES_VERIFY(EVENT_MOUSE_LEAVE == sceneEvNames.addNameId("mouse_leave"));
}

int add_event_name_id(const char *name)
{
  if (!name)
    return -1;
  // Built-in names must precede custom ones, or a custom name would take an id reserved for a
  // constant. Below 30 names the registration is repeated, which relies on addNameId giving a
  // known name its existing id.
  if (scene_ev_names().nameCount() < 30)
    init_scene_events();
  return scene_ev_names().addNameId(name);
}

// A lookup does not fill the map: before registration, or after a clear, built-in names are
// unknown too.
int get_event_name_id(const char *name) { return name ? scene_ev_names().getNameId(name) : -1; }

const char *get_event_name_by_id(int id)
{
  FastNameMapEx &m = scene_ev_names();
  if (id < 0 || id >= m.nameCount())
    return nullptr;
  // Compares stored ids instead of indexing by id, so the map's order does not matter.
  for (int i = 0; i < m.nameCount(); i++)
    if (m[i].id == id)
      return m[i].name;
  return nullptr;
}

int get_event_names_count() { return scene_ev_names().nameCount(); }

void clear_scene_events() { scene_ev_names().clear(); }
} // namespace vegui
