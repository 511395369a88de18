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

// Event-mask bits of behaviours that the object core reads.
enum : uint32_t
{
  BHV_EV_TIMER = 0x8000,
  BHV_EV_LAYOUT_CHILD_FILTER = 0x40000,
  BHV_EV_VALUE_PROTOCOL = 0x100000,
  BHV_EV_SHIFT_EVENTS = 0x200000,
  BHV_EV_RENDER = 0x800000,
  BHV_EV_HIT_TEST = 0x40000000,
  BHV_EV_CSS_APPLIED = 0x80000000,
};

// What a behaviour answers to the GUI. Every default does nothing and answers 0 or false.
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
  virtual int onAttach(Object *) { return 0; }
  virtual void onDetach(Object *) {}
  virtual void timerEvent(Object *, float /*dt*/) {}
  virtual int notifyEvent(Object *, BhvNotifys, Object * /*sender*/, InitializerType) { return 0; }
  virtual int receiveEvent(Object *, int /*ev*/, Object * /*sender*/, void * /*data*/, InitializerType) { return 0; }
  virtual void afterRecalc(Object *, int /*code*/) {}
  virtual void onAccessKey(Object *, bool /*released*/) {}
  virtual int processAccessKeys(Object *, int /*ak_idx*/, bool /*released*/) { return 0; }
  virtual void clearHotKeys(Object *) {}
  virtual void regHotKeys(Object *) {}
  virtual int processShortcut(Object *, int /*sc_idx*/, bool /*pressed*/) { return 0; }
  virtual bool onInsert(Object *, Object * /*child*/, int /*index*/) { return false; }
  virtual bool onRemove(Object *, int /*index*/) { return false; }
  virtual bool onCmd(Object *, int /*cmd*/, int /*type*/, void * /*data*/) { return false; }
  virtual bool render(Object *, int /*opacity*/, Tab<Object *> & /*popups*/) { return false; }
  virtual int onFocus(Object *, Object * /*focus_obj*/, int /*ev_bit*/) { return 0; }
  virtual void onChildEnable(Object *) {}
  virtual void onCssApplied(Object *) {}

protected:
  ~IEventHandler() = default;
};

// A registered behaviour: one shared instance per kind, keeping per-object state in the object's properties.
class IBehaviour : public IEventHandler
{
public:
  virtual bool init() { return true; }

  uint32_t getEventMask() const { return eventMask; }
  int getBehaviourId() const { return bhvId; }
  void setBehaviourId(int id) { bhvId = id; }

  // ORs the mask into the object's common mask.
  void setEvents(Object *obj);
  // Adds bits to this behaviour's mask and the object's common mask; asking for the timer bit enters the
  // object into its scene's timers.
  void setEvents(Object *obj, unsigned bits);
  // Glides the pointer onto the object while the gamepad cursor may control the mouse.
  static void setMouseOnObj(Object *obj);

protected:
  ~IBehaviour() = default;

  uint32_t eventMask = 0;
  int bhvId = -1;
};
} // namespace vegui
