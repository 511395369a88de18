// The edit+spin composite: a generated edit box and a "Spin" child side by side; the spin's value, clamped to
// "min" and "max", is written into the edit box, and an edit text that is not an integer is refused.
#include <veGUI/bhvEdit.h>
#include <veGUI/bhvUtils.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>

#include <initializer_list>

namespace vegui
{
namespace
{
void mark_obj_changed(Object *obj)
{
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  obj->scene->markChanged();
}

void copy_final(Object *from, Object *to, int pid)
{
  to->props.setProp(pid, from->finalProps.getProp(pid));
}

// Writes raw and final text together so that the two cannot disagree until the styles are next
// applied.
void set_text_int(Object *o, int v)
{
  o->props.setPropInt(PROPID_TEXT, v);
  o->finalProps.setPropInt(PROPID_TEXT, v);
}

// Calls the scene's user handler directly, and does nothing if none is set. The handler may delete
// obj, so callers either stop using it afterwards or check that it is still alive.
void notify_user(Object *obj, int ev, InitializerType init)
{
  if (ObjScene::IUserEventNotify *u = obj->scene->userEventNotify) u->onGuiEvent(ev, obj, nullptr, init);
}

// Raw and final "size"; marks the child for a new layout when it changed.
void set_size(Object *o, int w, int h)
{
  bool changed = o->props.setPropInt2(PROPID_SIZE, w, h);
  // With |= both writes take place; a short-circuit || would skip the final value whenever the raw
  // one had changed.
  changed |= o->finalProps.setPropInt2(PROPID_SIZE, w, h);
  if (changed) mark_obj_changed(o);
}
} // namespace

EditWithSpinBhv::EditWithSpinBhv()
{
  overriddenSlots = BHV_SLOT_MOUSE_WHEEL | BHV_SLOT_RECEIVE_EVENT | BHV_SLOT_PROCESS_SHORTCUT;
}

bool EditWithSpinBhv::init()
{
  if (!setBehaviourId("edit+spin")) return false;
  eventMask = BHV_MASK_EDIT_SPIN;
  upPid = add_prop_name_id("shortcutUp");
  downPid = add_prop_name_id("shortcutDown");
  validTextPid = add_prop_name_id(":edit_with_spin_valid_text");
  spinSizePid = add_prop_name_id("spinSize");
  return true;
}

// A bound that is absent does not limit. With "min" 0 and "max" 10, 12 gives 10, -3 gives 0 and 7
// stays 7. "max" is tested first and returns at once, so the result is not checked against "min"
// after that.
int EditWithSpinBhv::clampValue(Object *obj, int x)
{
  if (obj->finalProps.getProp(PROPID_MAX))
  {
    const int mx = obj->finalProps.getPropInt(PROPID_MAX, 0);
    if (x > mx) return mx;
  }
  if (obj->finalProps.getProp(PROPID_MIN))
  {
    const int mn = obj->finalProps.getPropInt(PROPID_MIN, 0);
    if (x < mn) return mn;
  }
  return x;
}

// Builds both children anew from the composite's final properties and gives them the same start
// value, 0 if "value" is absent.
int EditWithSpinBhv::onAttach(Object *obj)
{
  ObjScene *s = obj->scene;
  s->errorMessage(ObjScene::MSG_INFO, "attached EditSpin");
  const int v = obj->finalProps.getPropInt(PROPID_VALUE, 0);
  obj->stProps.setProp(PROPID_VAR, v);

  Object *edit = s->createObject(obj, -1, -1);
  Object *spin = s->createObject(obj, -1, -1);
  edit_internal::destroy_children(obj);
  // The order of insertion is a rule for the whole class: children[0] is the edit box and
  // children[1] the spin.
  edit_internal::insert_generated_child(obj, edit);
  edit_internal::insert_generated_child(obj, spin);

  edit->props.setPropInt2(PROPID_POS, 0, 0);
  edit->props.setProp(PROPID_NOTIFY, BSID_SHARP);
  edit->props.setProp(PROPID_POSITION, BSID_absolute);
  edit->props.setProp(PROPID_RE_TYPE, "edit");
  edit->props.setProp(PROPID_TAG, "SpinEditBox");
  copy_final(obj, edit, PROPID_FONT);
  edit->props.setPropInt(PROPID_TEXT, v);
  copy_final(obj, edit, PROPID_COLOR);

  spin->props.setProp(PROPID_POS, "pw-w,0");
  spin->props.setProp(PROPID_POSITION, BSID_absolute);
  spin->props.setPropInt(PROPID_VALUE, v);
  spin->props.setSingleBehaviour("Spin");
  spin->props.setProp(PROPID_TAG, "Spin");
  copy_final(obj, spin, PROPID_FONT);
  copy_final(obj, spin, PROPID_COLOR);
  spin->stProps.setProp(PROPID_VAR, v);

  // The children are reported once their properties are complete, not while they are still being
  // filled in.
  for (Object *c : {edit, spin})
  {
    mark_obj_changed(c);
    report_changed(c);
  }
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

void EditWithSpinBhv::onDetach(Object *obj)
{
  obj->props.setProp(PROPID_INTERACTIVE, BSID_no);
  if (ObjScene::isShortcutOnHover)
  {
    obj->props.setProp(PROPID_SHORTCUT_ON_HOVER, BSID_no);
    mark_obj_changed(obj);
  }
  // The shortcut ids live on obj, not on the children, so destroying the children would not remove
  // them.
  clearHotKeys(obj);
  edit_internal::destroy_children(obj);
}

// Shares the width between the children after each layout. For an object of 200 by 30 without
// "spinSize", the spin gets 15 by 30 and the edit box 185 by 30. set_size asks for another layout
// only when a size differs, so the passes come to rest once the sizes are stable.
void EditWithSpinBhv::afterRecalc(Object *obj, int)
{
  IRenderElem *re = obj->rendElem;
  if (!re || obj->children.size() != 2) return;
  int w = 0, h = 0;
  // A missing or unreadable "spinSize" counts as 0,0, and a zero in either place means that this
  // measure is derived.
  if (spinSizePid < 0 || !obj->finalProps.getPropInt2(spinSizePid, w, h)) w = h = 0;
  // The height has to be settled first, because the default width is half of it: "20,0" in an
  // object 30 high gives 20 by 30.
  if (h == 0) h = re->height;
  if (w == 0) w = h / 2;
  set_size(obj->children[1], w, h);
  set_size(obj->children[0], re->width - w, re->height);
}

// Deletes the ids instead of zeroing them, so that processShortcut reads its default of -1, which
// means no shortcut.
void EditWithSpinBhv::clearHotKeys(Object *obj)
{
  obj->stProps.delProp(upPid);
  obj->stProps.delProp(downPid);
}

void EditWithSpinBhv::regHotKeys(Object *obj)
{
  const char *up = obj->finalProps.getProp(upPid), *down = obj->finalProps.getProp(downPid);
  obj->stProps.setProp(upPid, obj->scene->regShortcut(up ? up : "Up"));
  obj->stProps.setProp(downPid, obj->scene->regShortcut(down ? down : "Down"));
}

// Common end of a spin event and a shortcut step; needs both children. The clamped value is
// written back to the spin as well as to the text: at "max" 10, a step to 11 ends as 10 in both.
// The user is notified even if clamping left the old value.
void EditWithSpinBhv::spinChanged(Object *obj, InitializerType init)
{
  Object *edit = obj->children[0], *spin = obj->children[1];
  const int v = clampValue(obj, (int)spin->stProps.getProp(PROPID_VAR, 0));
  spin->stProps.setProp(PROPID_VAR, v);
  set_text_int(edit, v);
  notify_user(obj, EVENT_CHANGE_VALUE, init);
  // The handler just called may have deleted obj, hence the check before its scene is used.
  if (Object::isLiveObject(obj)) obj->scene->markChanged();
}

// The step is 1 up or 1 down, and up wins if the shortcut belongs to both groups. A shortcut of
// neither group gets 0, leaving it unhandled here.
int EditWithSpinBhv::processShortcut(Object *obj, int sc, bool pressed)
{
  ObjScene *s = obj->scene;
  const int up = (int)obj->stProps.getProp(upPid, -1), down = (int)obj->stProps.getProp(downPid, -1);
  const int step = up != -1 && s->isShortcutInGroup(up, sc) ? 1 : down != -1 && s->isShortcutInGroup(down, sc) ? -1 : 0;
  if (!step || obj->children.size() < 2) return 0;
  // The release is answered like the press but changes nothing, so one press makes one step.
  if (!pressed) return 2;
  Object *spin = obj->children[1];
  // The sum may pass a bound for a moment; spinChanged clamps it before it reaches the text or the
  // user.
  spin->stProps.setProp(PROPID_VAR, spin->stProps.getProp(PROPID_VAR, 0) + step);
  spinChanged(obj, INITIALIZER_INPUT);
  return 2;
}

// The wheel is passed to the spin wherever the pointer is over the composite. A change event from
// the spin then comes back through receiveEvent.
int EditWithSpinBhv::mouseWheel(Object *obj, short x, short y, bool up, int btns)
{
  if (obj->children.size() < 2) return 0;
  return obj->scene->mouseWheelEventSendTo(obj->children[1], x, y, up, btns);
}

// Text changes are checked while typing, but clamped and passed to the spin only when editing
// ends. With "min" 10, a user typing 12 must first be able to enter 1.
int EditWithSpinBhv::receiveEvent(Object *obj, int ev, Object *sender, void *, InitializerType init)
{
  if (obj->children.size() < 2 || !sender) return 0;
  Object *edit = obj->children[0], *spin = obj->children[1];
  if (ev == EVENT_ACTIVATE) return sender == edit ? 10 : 0;
  if (ev == EVENT_CHANGE_VALUE && sender == edit)
  {
    const char *t = edit->props.getProp(PROPID_TEXT);
    if (!edit_internal::is_integer_text(t))
    {
      // The refused text is replaced by the last accepted one, or by null if there is none.
      const char *last = obj->props.getProp(validTextPid);
      edit->props.setProp(PROPID_TEXT, last);
      edit->finalProps.setProp(PROPID_TEXT, last);
      return 10;
    }
    obj->props.setProp(validTextPid, t && *t ? t : nullptr);
    obj->scene->markChanged();
    return 10;
  }
  if (ev == EVENT_CHANGE_VALUE && sender == spin)
  {
    spinChanged(obj, init);
    return 10;
  }
  if (ev == EVENT_END_EDIT && sender == edit)
  {
    // The remembered text serves a single edit session and is dropped at its end.
    obj->props.setProp(validTextPid, (const char *)nullptr);
    // With "max" 100, a text of 150 becomes 100 in the spin and in the edit box before the user is
    // told.
    const int v = clampValue(obj, edit->props.getPropInt(PROPID_TEXT, 0));
    spin->stProps.setProp(PROPID_VAR, v);
    set_text_int(edit, v);
    obj->scene->markChanged();
    notify_user(obj, EVENT_CHANGE_VALUE, init);
    return 10;
  }
  return 0;
}

// Needs both children. An integer is clamped and written to both of them, a string goes to the
// edit box, and an integer is read back from the spin, so text still being typed does not show in
// it.
int EditWithSpinBhv::onCmd(Object *obj, int cmd, int type, void *data)
{
  if (obj->children.size() < 2)
  {
    obj->scene->errorMessageF(ObjScene::MSG_ERROR, "behaviour: '%s' has to be attached first", getBhvNameSlow());
    return 0;
  }
  Object *edit = obj->children[0], *spin = obj->children[1];
  if (cmd >= 6 && cmd <= 18) return 0;
  if (cmd == 19 || cmd == 20) return 1;
  if (cmd == 0 && type == VALUE_TYPE_INT && data)
  {
    const int v = clampValue(obj, *(const int *)data);
    spin->stProps.setProp(PROPID_VAR, v);
    set_text_int(edit, v);
    notify_user(obj, EVENT_CHANGE_VALUE, INITIALIZER_INTERNAL_EVENT);
    return 1;
  }
  if (cmd == 0 && type == VALUE_TYPE_STR)
  {
    set_value_str(edit, (const char *)data);
    // Setting the text may run handlers that delete obj, so it is checked before the notification
    // uses it.
    if (Object::isLiveObject(obj)) notify_user(obj, EVENT_CHANGE_VALUE, INITIALIZER_INTERNAL_EVENT);
    return 1;
  }
  if (cmd == 1 && type == VALUE_TYPE_INT && data)
  {
    *(int *)data = (int)spin->stProps.getProp(PROPID_VAR, 0);
    return 1;
  }
  if (cmd == 1 && type == VALUE_TYPE_STR) return get_value_str(edit, (const char **)data);
  obj->scene->errorMessageF(ObjScene::MSG_WARNING, "behaviour: '%s' unsupported cmd: %d, type: %d", getBhvNameSlow(), cmd, type);
  return 0;
}

EditWithSpinBhv &edit_with_spin_behaviour()
{
  // One instance serves all objects; values belonging to a single object are therefore kept in
  // that object's properties.
  static EditWithSpinBhv bhv;
  return bhv;
}

void register_std_behaviour_edit_with_spin()
{
  register_gui_behaviour(&edit_with_spin_behaviour());
}
} // namespace vegui
