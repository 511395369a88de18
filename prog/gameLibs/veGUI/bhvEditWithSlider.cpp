// The edit+slider composite: a generated "slider" child kept in step with a buddy edit found by "name". The
// partners keep each other's uid in static "obj", so that a partner deleted first reads as unlinked.
#include <veGUI/bhvEdit.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>

#include <initializer_list>

#include <stdlib.h>

namespace vegui
{
namespace
{
// Set only while the behaviour itself sends to its slider or sends an event again.
bool shortcut_guard = false, event_guard = false;

// Scoped flag: set on construction and cleared however the scope is left. It writes false rather
// than the former value, so one flag must not be guarded again inside a scope that already guards
// it.
struct Guard
{
  bool &flag;
  explicit Guard(bool &f) : flag(f) { flag = true; }
  ~Guard() { flag = false; }
};

void mark_obj_changed(Object *obj)
{
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  obj->scene->markChanged();
}

// Takes the resolved value of one object and stores it as the raw value of the other, so a
// generated child starts from what the composite itself ended up with.
void copy_final(Object *from, Object *to, int pid)
{
  to->props.setProp(pid, from->finalProps.getProp(pid));
}

// Reads the raw text, not the final one; a missing text counts as 0.
int text_int(Object *o)
{
  return o->props.getPropInt(PROPID_TEXT, 0);
}
} // namespace

EditWithSliderBhv::EditWithSliderBhv()
{
  overriddenSlots = BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_SHORTCUT;
}

bool EditWithSliderBhv::init()
{
  if (!setBehaviourId("edit+slider")) return false;
  eventMask = BHV_MASK_EDIT_SLIDER;
  buddyPid = add_prop_name_id("buddy");
  validTextPid = add_prop_name_id(":edit_with_slider_valid_text");
  return true;
}

// The partner is looked up by uid on each call instead of being kept as a pointer, so callers must
// be ready for null. A stored 0 means no link.
Object *EditWithSliderBhv::buddyOf(Object *obj)
{
  return edit_internal::find_by_uid(obj, (unsigned)obj->stProps.getProp(PROPID_OBJ, 0));
}

// The buddy has to be found before anything is built: on failure the method returns
// BHV_ATTACH_RETRY with no link written and no child made. The start value then goes to both
// sides: with "value" 5, the buddy's text and the slider's PROPID_VAR both become 5; without
// "value" both become 0.
int EditWithSliderBhv::onAttach(Object *obj)
{
  ObjScene *s = obj->scene;
  s->errorMessage(ObjScene::MSG_INFO, "attached EditSlider");
  const char *name = obj->finalProps.getProp(buddyPid);
  if (!name) s->errorMessage(ObjScene::MSG_ERROR, "[edit+slider][error]: 'buddy' is not set");
  Object *buddy = name && s->root ? s->findObject(name, nullptr, PROPID_NAME) : nullptr;
  if (!buddy)
  {
    s->errorMessageF(ObjScene::MSG_ERROR, "[edit+slider][error]: can't find obj with name: '%s'", name ? name : "");
    return BHV_ATTACH_RETRY;
  }
  // The link is written on both partners, and onDetach has to undo both.
  obj->stProps.setProp(PROPID_OBJ, buddy->uid);
  buddy->stProps.setProp(PROPID_OBJ, obj->uid);

  Object *slider = s->createObject(obj, -1, -1);
  // Old children must go before the new slider is inserted, because the other methods take
  // children[0] to be the slider.
  edit_internal::destroy_children(obj);
  edit_internal::insert_generated_child(obj, slider);

  const int v = obj->finalProps.getPropInt(PROPID_VALUE, 0);
  buddy->props.setPropInt(PROPID_TEXT, v);
  mark_obj_changed(buddy);
  report_changed(buddy);

  slider->props.setPropInt2(PROPID_POS, 0, 0);
  slider->props.setProp(PROPID_TAG, "slider");
  slider->props.setSingleBehaviour("slider");
  copy_final(obj, slider, PROPID_FONT);
  copy_final(obj, slider, PROPID_COLOR);
  slider->props.setProp(PROPID_NOTIFY, BSID_1);
  for (int pid : {PROPID_STEP, PROPID_VALUE, PROPID_MAX, PROPID_MIN, PROPID_FLOW}) copy_final(obj, slider, pid);
  slider->props.setProp(PROPID_SIZE, "pw,ph");
  slider->stProps.setProp(PROPID_VAR, v);
  mark_obj_changed(slider);
  report_changed(slider);

  obj->props.setProp(PROPID_INTERACTIVE, BSID_yes);
  if (ObjScene::isShortcutOnHover)
  {
    obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes);
    mark_obj_changed(obj);
  }
  obj->applyCss(true, false);
  s->markChanged();
  return 6;
}

void EditWithSliderBhv::onDetach(Object *obj)
{
  obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
  if (ObjScene::isShortcutOnHover)
  {
    obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
    mark_obj_changed(obj);
  }
  // The buddy is reached through obj's own link, so this has to come before that link is zeroed. A
  // buddy that no longer exists gives null and is skipped.
  if (Object *buddy = buddyOf(obj)) buddy->stProps.setProp(PROPID_OBJ, 0);
  obj->stProps.setProp(PROPID_OBJ, 0);
  edit_internal::destroy_children(obj);
}

// Carries values both ways between the partners; the event together with its sender decides the
// direction. Without a buddy nothing is handled, but a missing slider still leaves the text checks
// working.
int EditWithSliderBhv::receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType init)
{
  // The flag is static and so shared by all objects of this behaviour: while one of them sends
  // under the guard, an event reaching any of them stops here.
  if (event_guard) return 18;
  Object *buddy = buddyOf(obj);
  Object *slider = obj->children.empty() ? nullptr : obj->children[0];
  if (ev == EVENT_ACTIVATE) return buddy ? 10 : 0;
  if ((ev != EVENT_CHANGE_VALUE && ev != EVENT_END_EDIT) || !buddy || !sender) return 0;

  if (ev == EVENT_CHANGE_VALUE && sender == buddy)
  {
    const char *t = buddy->props.getProp(PROPID_TEXT);
    if (!edit_internal::is_integer_text(t))
    {
      // Puts back the last accepted text, raw and final alike: after "12" was accepted, typing
      // "12x" brings "12" back.
      const char *last = obj->props.getProp(validTextPid);
      buddy->props.setProp(PROPID_TEXT, last);
      buddy->finalProps.setProp(PROPID_TEXT, last);
      return 10;
    }
    // Remembered for the next refusal; an accepted empty text is stored as null.
    obj->props.setProp(validTextPid, t && *t ? t : nullptr);
    int v = text_int(buddy);
    if (slider)
    {
      // A slider that reports its new value during this send is turned away at the top. Otherwise
      // its answer could rewrite the text while the user is still typing.
      Guard g(event_guard);
      obj->sendEvent(slider, BHV_EVENT_SET_VALUE, init, &v);
    }
    return 10;
  }
  if (ev == EVENT_CHANGE_VALUE && sender == slider)
  {
    const int v = (int)slider->stProps.getProp(PROPID_VAR, 0);
    buddy->props.setPropInt(PROPID_TEXT, v);
    buddy->finalProps.setPropInt(PROPID_TEXT, v);
    obj->scene->markChanged();
    obj->stProps.setProp(PROPID_VAR, v);
    // The event goes out last, after text and PROPID_VAR agree, and obj is not touched afterwards,
    // since a handler may delete it. The guard keeps the event from being handled here again.
    Guard g(event_guard);
    obj->autoSendEvent(EVENT_CHANGE_VALUE, init, nullptr, nullptr, nullptr, 7, -1);
    return 10;
  }
  if (ev == EVENT_END_EDIT && sender == buddy)
  {
    // Editing is over, so there is no earlier text left to go back to.
    obj->props.setProp(validTextPid, (const char *)nullptr);
    int v = text_int(buddy);
    // Sent without the guard, unlike the send during typing: a change the slider reports now takes
    // the slider branch above, which rewrites the text and sends the event on. As handlers may run
    // there, obj is checked for being alive before it is written.
    if (slider) obj->sendEvent(slider, BHV_EVENT_SET_VALUE, init, &v);
    if (Object::isLiveObject(obj)) obj->stProps.setProp(PROPID_VAR, v);
    return 10;
  }
  if (ev == EVENT_END_EDIT && sender == slider)
  {
    Guard g(event_guard);
    obj->autoSendEvent(EVENT_END_EDIT, init, nullptr, nullptr, nullptr, 7, -1);
    return 10;
  }
  return 0;
}

// Hands the shortcut to the slider and returns the slider's answer. The guard ends the recursion
// if the scene offers the same shortcut to this behaviour again during the call; that inner call
// returns 0.
int EditWithSliderBhv::processShortcut(Object *obj, int sc, bool pressed)
{
  if (shortcut_guard || obj->children.empty()) return 0;
  int res = 0;
  Guard g(shortcut_guard);
  obj->scene->sendShortcutToBhv(obj->children[0], sc, pressed, &res);
  return res;
}

// Integers go through the slider and strings through the buddy edit, so both partners must exist
// before any command is looked at.
int EditWithSliderBhv::onCmd(Object *obj, int cmd, int type, void *data)
{
  Object *buddy = buddyOf(obj);
  if (!buddy)
  {
    obj->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' 'edit' not found", getBhvNameSlow());
    return 0;
  }
  if (obj->children.empty())
  {
    obj->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' has to be attached first", getBhvNameSlow());
    return 0;
  }
  Object *slider = obj->children[0];
  // These commands are answered quietly here, before the warning for unsupported ones at the end.
  if (cmd >= 6 && cmd <= 18) return 0;
  if (cmd == 19 || cmd == 20) return 1;
  if (cmd == 0 && type == VALUE_TYPE_INT && data)
  {
    int v = *(const int *)data;
    // No guard here, so that a change reported by the slider can still reach receiveEvent and
    // update the buddy's text.
    obj->sendEvent(slider, BHV_EVENT_SET_VALUE, INITIALIZER_INTERNAL_EVENT, &v);
    return 1;
  }
  if (cmd == 0 && type == VALUE_TYPE_STR)
  {
    set_value_str(buddy, (const char *)data);
    return 1;
  }
  if (cmd == 1 && type == VALUE_TYPE_INT && data)
  {
    *(int *)data = (int)slider->stProps.getProp(PROPID_VAR, 0);
    return 1;
  }
  if (cmd == 1 && type == VALUE_TYPE_STR) return get_value_str(buddy, (const char **)data);
  obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd, type);
  return 0;
}

EditWithSliderBhv &edit_with_slider_behaviour()
{
  // Built on the first call and alive until the program ends, so the pointer given to the
  // registration stays valid.
  static EditWithSliderBhv bhv;
  return bhv;
}

void register_std_behaviour_edit_with_slider()
{
  register_gui_behaviour(&edit_with_slider_behaviour());
}
} // namespace vegui
