#pragma once

#include <baseUtil/tab.h>
#include <stdint.h>

namespace HumanInput
{
class IGenJoystick;
struct ButtonBits;
} // namespace HumanInput

namespace vegui
{
class Object;

enum InitializerType : int
{
  INITIALIZER_UNKNOWN = 0,
  INITIALIZER_INPUT = 1,
  INITIALIZER_INTERNAL_EVENT = 2,
  INITIALIZER_INIT = 3,
};
enum BhvNotifys : int
{
  BHVNOTIFY_STRING_VALUE_SET = 0,
  BHVNOTIFY_SCROLL_UPDATED = 1,
};

// Event-mask bits: which slots the scene calls for a behaviour.
enum : uint32_t
{
  EV_MOUSE_L_BTN = 0x1,
  EV_MOUSE_EXT_BTN = 0x2,
  EV_MOUSE_MOVE = 0x4,
  EV_MOUSE_WHEEL = 0x8,
  EV_MOUSE_UNOWNED = 0x10,
  EV_MOUSE_OUTSIDE = 0x20,
  EV_MOUSE_HOVER = 0x40,
  EV_MOUSE_DBL_CLICK = 0x80,
  EV_JOYSTICK = 0x100,
  EV_GESTURE_1 = 0x200,
  EV_GESTURE_2 = 0x400,
  EV_KBD_UP = 0x1000,
  EV_KBD_DOWN = 0x2000,
  EV_ACCESS_KEY = 0x4000,
  EV_TIMER = 0x8000,
  EV_AFTER_CHILDREN_POS = 0x10000,
  EV_PROCESS_ACCESS_KEYS = 0x20000,
  EV_CHILD_LAYOUT = 0x40000,
  EV_INSERT_REMOVE = 0x80000,
  EV_CMD = 0x100000,
  EV_AFTER_MOVE = 0x200000,
  EV_RENDER = 0x800000,
  EV_AFTER_POS = 0x1000000,
  EV_CHILD_ENABLE = 0x4000000,
  EV_FOCUS_KILL = 0x8000000,
  EV_FOCUS_SET = 0x10000000,
  EV_SHORTCUT = 0x20000000,
  EV_HIT_TEST = 0x40000000,
  EV_CSS_APPLIED = 0x80000000,

  // Older names the object core uses.
  BHV_EV_TIMER = EV_TIMER,
  BHV_EV_LAYOUT_CHILD_FILTER = EV_CHILD_LAYOUT,
  BHV_EV_VALUE_PROTOCOL = EV_CMD,
  BHV_EV_SHIFT_EVENTS = EV_AFTER_MOVE,
  BHV_EV_RENDER = EV_RENDER,
  BHV_EV_HIT_TEST = EV_HIT_TEST,
  BHV_EV_CSS_APPLIED = EV_CSS_APPLIED,
};

// Masks the standard behaviours set in their init.
enum : uint32_t
{
  BHV_MASK_ACCESSKEY = 0x20000,
  BHV_MASK_BUTTON = 0x280070b3,
  BHV_MASK_INCREMENT = 0x8000,
  BHV_MASK_BARSTRIP = 0x20100000,
  BHV_MASK_CHECK = 0x20104031,
  BHV_MASK_DROPDOWN_SELECT = 0x699940ff,
  BHV_MASK_EDIT = 0x3891b001,
  BHV_MASK_EDIT_SLIDER = 0x20100000,
  BHV_MASK_EDIT_SPIN = 0x20110008,
  BHV_MASK_SELECT = 0x381b20b7,
  BHV_MASK_MOVEOBJ = 0x1,
  BHV_MASK_SIZEOBJ = 0x1,
  BHV_MASK_WINDOW_SIZE = 0xc5,
  BHV_MASK_PROGRESS = 0x110000,
  BHV_MASK_RADIOBUTTON = 0x20104001,
  BHV_MASK_SCROLLBAR = 0x20110109,
  BHV_MASK_LISTBOX_SLIDE = 0x219b00bf,
  BHV_MASK_SLIDER = 0xa0100089,
  BHV_MASK_SLIDINGLIST = 0x20180000,
  BHV_MASK_SPIN = 0x20110008,
  BHV_MASK_TABS = 0x180001,
  BHV_MASK_TABSTRIP = 0x20100000,
  BHV_MASK_TEXTAREA = 0x100003,
  BHV_MASK_SLIDING_BAR = 0x180000,
  BHV_MASK_FLOW = 0x10000,
  BHV_MASK_DROPDOWN = 0x840a1,
  BHV_MASK_POPUP = 0x11,
  BHV_MASK_CONTEX_MENU = 0x200940a3,
  BHV_MASK_GRID = 0x11,
  BHV_MASK_NAVIGATOR = 0x20000000,
  BHV_MASK_SPINNER_LISTBOX = 0x289900bf,
  BHV_MASK_DROPRIGHT_SELECT = 0x619f40ff,
  BHV_MASK_OVERFLOW = 0x1000000,
  BHV_MASK_MENU = 0x388080ff,
  BHV_MASK_TOUCH_AREA = 0,
  BHV_MASK_SCREEN_STICK = 0x210005,
  BHV_MASK_DRAGGABLE = 0x11,
  BHV_MASK_DRAG = 0,
  BHV_MASK_DRAG_DROP = 0x40,
};

// Slots that have a default in IEventHandler. C++ cannot tell whether a class replaced a virtual, so each
// behaviour lists the ones it overrides and the scene never calls the others.
enum : uint32_t
{
  BHV_SLOT_MOUSE_L_BTN = 1u << 0,
  BHV_SLOT_MOUSE_EXT_BTN = 1u << 1,
  BHV_SLOT_MOUSE_WHEEL = 1u << 2,
  BHV_SLOT_MOUSE_MOVE = 1u << 3,
  BHV_SLOT_MOUSE_HOVER = 1u << 4,
  BHV_SLOT_KBD_EVENT = 1u << 5,
  BHV_SLOT_JOYSTICK_EVENT = 1u << 6,
  BHV_SLOT_GESTURE_EVENT = 1u << 7,
  BHV_SLOT_NOTIFY_EVENT = 1u << 8,
  BHV_SLOT_RECEIVE_EVENT = 1u << 9,
  BHV_SLOT_ON_ACCESS_KEY = 1u << 10,
  BHV_SLOT_PROCESS_ACCESS_KEYS = 1u << 11,
  BHV_SLOT_PROCESS_SHORTCUT = 1u << 12,
  BHV_SLOT_ON_CHILD_ENABLE = 1u << 13,
  BHV_SLOT_ON_CSS_APPLIED = 1u << 14,
  BHV_SLOTS_ALL = (1u << 15) - 1,
};

// Ids of the internal events that travel only between behaviours.
enum
{
  BHV_EVENT_OBJ_RESET = 28,
  BHV_EVENT_SET_VALUE = 31,
  BHV_EVENT_HIDE_POPUP = 33,
  BHV_EVENT_SELECT_FIRST = 34,
  BHV_EVENT_SELECT_LAST = 35,
  BHV_EVENT_KEY_PUSH = 36,
};

// Result bits of the slots.
enum
{
  BHV_RES_TAKEN = 0x1,
  BHV_RES_STOP_CONSUME = 0x2,
  BHV_RES_CONSUME = 0x4,
  BHV_RES_STOP = 0x8,
  BHV_RES_STOP_SHORTCUT = 0x100,
  BHV_RES_STOP_WALK = 10, // exactly this value, for focus and notify walks
  BHV_ATTACH_RESTART = 0x82,
  BHV_ATTACH_RETRY = 0x22,
  BHV_ATTACH_PENDING = 0x0A,
};

// What a behaviour answers to the GUI, in slot order. Slots with a body are the defaults the scene skips.
class IEventHandler
{
public:
  virtual int mouseLBtn(Object *, short /*x*/, short /*y*/, bool /*up*/, int /*btns*/) { return 0; }
  virtual int mouseExtBtn(Object *, short /*x*/, short /*y*/, int /*btn_bit*/, bool /*up*/, int /*btns*/) { return 0; }
  virtual int mouseWheel(Object *, short /*x*/, short /*y*/, bool /*up*/, int /*btns*/) { return 0; }
  virtual int mouseMove(Object *, short /*x*/, short /*y*/, int /*btns*/) { return 0; }
  virtual int mouseHover(Object *, bool /*over*/) { return 0; }
  virtual int kbdEvent(Object *, int /*ev_mask*/, int /*key*/) { return 0; }
  virtual int joystickEvent(Object *, HumanInput::IGenJoystick *, int /*btn*/, bool /*up*/, const HumanInput::ButtonBits &) { return 0; }
  virtual int gestureEvent(Object *, int /*ev_mask*/, int /*value*/) { return 0; }
  virtual int onAttach(Object *) = 0;
  virtual void onDetach(Object *) = 0;
  virtual void timerEvent(Object *, float /*dt*/) = 0;
  virtual int notifyEvent(Object *, BhvNotifys, Object * /*sender*/, InitializerType) { return 0; }
  virtual int receiveEvent(Object *, int /*ev*/, Object * /*sender*/, void * /*data*/, InitializerType) { return 0; }
  virtual void afterRecalc(Object *, int /*code*/) = 0;
  virtual int onAccessKey(Object *, bool /*released*/) { return 0; }
  virtual int processAccessKeys(Object *, int /*ak_idx*/, bool /*released*/) { return 0; }
  virtual void clearHotKeys(Object *) = 0;
  virtual void regHotKeys(Object *) = 0;
  virtual int processShortcut(Object *, int /*sc_idx*/, bool /*pressed*/) { return 0; }
  virtual int onInsert(Object *, Object * /*child*/, int /*index*/) = 0;
  virtual int onRemove(Object *, int /*index*/) = 0;
  virtual int onCmd(Object *, int /*cmd*/, int /*type*/, void * /*data*/) = 0;
  virtual bool render(Object *, int /*opacity*/, Tab<Object *> & /*popups*/) = 0;
  virtual int onFocus(Object *, Object * /*focus_obj*/, int /*ev_bit*/) = 0;
  virtual void onChildEnable(Object *) {}
  virtual void onCssApplied(Object *) {}

protected:
  ~IEventHandler() = default;
};

// A registered behaviour: one shared instance per kind, keeping per-object state in the object's properties.
class IBehaviour : public IEventHandler
{
public:
  // Binds the name (setBehaviourId) and caches property ids; false keeps the behaviour unregistered.
  virtual bool init() = 0;

  uint32_t getEventMask() const { return eventMask; }
  int getBehaviourId() const { return bhvId; }
  bool overrides(uint32_t slot) const { return (overriddenSlots & slot) != 0; }

  // Finds or adds the name; false (id unchanged) when a registered behaviour already holds it.
  bool setBehaviourId(const char *name);
  const char *getBhvNameSlow() const;
  static int addBhvNameId(const char *name);
  static int getBhvNameId(const char *name);

  // ORs the mask into the object's common mask.
  void setEvents(Object *obj);
  // Adds bits to this behaviour's shared mask and the object's common mask; asking for the timer bit enters
  // the object into its scene's timers once.
  void setEvents(Object *obj, unsigned bits);
  // Removes bits from the shared mask, so for every object of this behaviour.
  void delEvents(Object *obj, unsigned bits);
  // Glides the pointer onto the object while the gamepad cursor may control the mouse.
  static void setMouseOnObj(Object *obj);

  // While non-zero the scene offers this behaviour no shortcuts.
  uint8_t skipShortcuts = 0;

protected:
  ~IBehaviour() = default;

  uint32_t eventMask = 0;
  int bhvId = -1;
  uint32_t overriddenSlots = 0;
};
} // namespace vegui
