#pragma once

namespace vegui
{
// Events the GUI raises itself; names added later get the next ids.
enum
{
  EVENT_CLICK = 0,
  EVENT_CLICK_REPEAT = 1,
  EVENT_PUSHED = 2,
  EVENT_SELECT = 3,
  EVENT_ACTIVATE = 4,
  EVENT_DEACTIVATE = 5,
  EVENT_CHANGE_VALUE = 6,
  EVENT_LINK_CLICK = 7,
  EVENT_LINK_RCLICK = 8,
  EVENT_END_EDIT = 9,
  EVENT_CANCEL_EDIT = 10,
  EVENT_ANIM_FINISH = 11,
  EVENT_DRAG_START = 12,
  EVENT_DRAG_DROP = 13,
  EVENT_DRAG_DROP_CANCEL = 14,
  EVENT_R_CLICK = 15,
  EVENT_DBL_CLICK = 16,
  EVENT_HOVER = 17,
  EVENT_UNHOVER = 18,
  EVENT_SET_FOCUS = 19,
  EVENT_TOOLTIP_OPEN = 20,
  EVENT_TOOLTIP_CLOSE = 21,
  EVENT_WRAP_UP = 22,
  EVENT_WRAP_DOWN = 23,
  EVENT_WRAP_LEFT = 24,
  EVENT_WRAP_RIGHT = 25,
  EVENT_MOUSE_ENTER = 26,
  EVENT_MOUSE_LEAVE = 27,
  EVENT_FIXED_COUNT_ = 28,
};

// Registers the fixed event names; names already present keep their ids.
void init_scene_events();
int add_event_name_id(const char *name);
int get_event_name_id(const char *name);
const char *get_event_name_by_id(int id);
int get_event_names_count();
void clear_scene_events();
} // namespace vegui
