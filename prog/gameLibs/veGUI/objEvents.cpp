// Notifications and events from an object to its behaviours, its ancestors and the host; hot-key walks;
// modal disabling.
#include <veGUI/guiObject.h>
#include <veGUI/guiUtils.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/propNames.h>
#include <kernel/vestaAssert.h>

namespace vegui
{
namespace
{
// The modal-state command of the value protocol, asked of the behaviours last to first until one answers.
void send_modal_cmd(Object *o, int value) { send_cmd_to_bhv(o, GUI_CMD_MODAL_DISABLE, VALUE_TYPE_INT, &value, BHV_ID_ALL); }

// The object that the static "notify" levels above start lead to, or null past the root.
Object *climb(Object *start, const Object *o)
{
  // Zero levels give start itself. With 2, an event starting at the parent goes to the parent's
  // grandparent; running past the root ends the loop with null.
  int levels = (int)o->stProps.getProp(PROPID_NOTIFY, 0);
  Object *t = start;
  for (int i = 0; i < levels && t; i++)
    t = t->parent;
  return t;
}

// The parent alone: its children are left to the caller.
void disable_alone(Object *o)
{
  ObjScene *scene = o->scene;
  if (scene->focusedObj == o)
    scene->selectTrg(nullptr, true, true);
  o->modalCounter++;
  send_modal_cmd(o, 1);
  scene->hideTooltipForObj(o);
}

void lower_counter(Object *o)
{
  // The floor at zero absorbs a lowering without a matching raise. The 0 sent next means one level
  // was removed, not that the object is free: an outer modal may still hold the counter above
  // zero.
  o->modalCounter = o->modalCounter > 0 ? o->modalCounter - 1 : 0;
  send_modal_cmd(o, 0);
}
} // namespace

// Own behaviours are told first and their answers ignored. The ancestor's behaviours follow in
// order until one answers 10, which ends the delivery.
void Object::sendNotify(BhvNotifys n, InitializerType init)
{
  for (intptr_t i = 0; i < behaviours.size(); i++)
    if (behaviours[i]->overrides(BHV_SLOT_NOTIFY_EVENT))
      behaviours[i]->notifyEvent(this, n, this, init);
  Object *target = parent ? climb(parent, this) : nullptr;
  scene->errorMessageF(ObjScene::MSG_INFO, "%p.sendNotify to %p", (const void *)this, (const void *)target);
  if (!target)
    return;
  for (intptr_t i = 0; i < target->behaviours.size(); i++)
    if ((target->behaviours[i]->overrides(BHV_SLOT_NOTIFY_EVENT) ? target->behaviours[i]->notifyEvent(target, n, this, init) : 0) == 10)
      break;
}

// Each behaviour of the target is called even after one has answered; the result only says whether
// some answer was nonzero.
bool Object::sendEvent(Object *target, int ev, InitializerType init, void *data)
{
  bool any = false;
  for (intptr_t i = 0; i < target->behaviours.size(); i++)
    any |= (target->behaviours[i]->overrides(BHV_SLOT_RECEIVE_EVENT) ? target->behaviours[i]->receiveEvent(target, ev, this, data, init) : 0) != 0;
  return any;
}

bool Object::autoSendEvent(int ev, InitializerType init, void *data, Object *from, Object *sender, int opt, int user_ev)
{
  if (opt == SEND_EVENT_AUTO)
  {
    // A tilda drops the event, the not-sharp value keeps it from the host, and other values send
    // it to both the ancestor and the host.
    const char *mode = finalProps.getProp(PROPID_NOTIFY);
    if (mode == finalProps.getBuiltinStr(BSID_TILDA))
      return false;
    opt = mode == finalProps.getBuiltinStr(BSID_NOTSHARP) ? SEND_EVENT_TO_PARENT : SEND_EVENT_TO_PARENT | SEND_EVENT_TO_USER;
  }
  if (opt & SEND_EVENT_TO_SELF)
    for (intptr_t i = 0; i < behaviours.size(); i++)
      if (behaviours[i]->overrides(BHV_SLOT_RECEIVE_EVENT))
        behaviours[i]->receiveEvent(this, ev, this, data, init);
  if (opt & SEND_EVENT_TO_PARENT)
  {
    // from replaces only the starting point; the number of levels still comes from this object.
    // With no target the call ends here, and the host is not told either.
    Object *target = from ? from : parent;
    if (!target)
      return false;
    target = climb(target, this);
    if (!target)
      return false;
    Object *by = sender ? sender : this;
    // Bit 2 in an answer consumes the event: 3 stops it before the host, 1 lets it go on.
    for (intptr_t i = 0; i < target->behaviours.size(); i++)
      if ((target->behaviours[i]->overrides(BHV_SLOT_RECEIVE_EVENT) ? target->behaviours[i]->receiveEvent(target, ev, by, data, init) : 0) & 2)
        return true;
  }
  // A user_ev of 0 or more replaces the code the host sees. The result stays false, as true is
  // kept for an event consumed by an ancestor.
  if ((opt & SEND_EVENT_TO_USER) && scene->userEventNotify)
    scene->userEventNotify->onGuiEvent(user_ev >= 0 ? user_ev : ev, this, data, init);
  return false;
}

void Object::clearDevices()
{
  for (intptr_t i = 0; i < children.size(); i++)
    children[i]->clearDevices();
  for (intptr_t i = 0; i < behaviours.size(); i++)
    behaviours[i]->clearHotKeys(this);
}

void Object::resetHotkeys()
{
  for (intptr_t i = 0; i < children.size(); i++)
    children[i]->resetHotkeys();
  for (intptr_t i = 0; i < behaviours.size(); i++)
    behaviours[i]->regHotKeys(this);
}

void Object::incModalDisable()
{
  disable_alone(this);
  stProps.stFlags2 &= ~(OBJFLAG2_MOUSE_OVER | OBJFLAG2_HOVERED);
  for (intptr_t i = 0; i < children.size(); i++)
    children[i]->incModalDisable();
}

void Object::decModalDisable()
{
  lower_counter(this);
  for (intptr_t i = 0; i < children.size(); i++)
    children[i]->decModalDisable();
}

void Object::doModal()
{
  // A press that started outside must not stay captured behind the modal object.
  if (Object *cap = scene->mouseCaptureObj)
  {
    IPoint2 p = scene->getLastCursorPos();
    for (intptr_t i = cap->behaviours.size() - 1; i >= 0; i--)
      if ((cap->behaviours[i]->getEventMask() & 0x1) && cap->behaviours[i]->overrides(BHV_SLOT_MOUSE_L_BTN))
        cap->behaviours[i]->mouseLBtn(cap, (short)p.x, (short)p.y, true, 0);
  }
  // Undoes disabling inherited from earlier modals: a counter of 2 takes two rounds, each lowering
  // this object and its descendants by one.
  while (modalCounter > 0)
  {
    modalCounter--;
    send_modal_cmd(this, 0);
    for (intptr_t i = 0; i < children.size(); i++)
      children[i]->decModalDisable();
  }
  if (!parent)
    return;
  Object *prnt = parent;
  // The parent is disabled without recursion, which would also reach this object; the siblings are
  // then disabled with their subtrees.
  disable_alone(prnt);
  for (intptr_t i = 0; i < prnt->children.size(); i++)
    if (prnt->children[i] != this)
      prnt->children[i]->incModalDisable();
}

void Object::delModal()
{
  validate();
  if (!parent)
    return;
  Object *prnt = parent;
  prnt->validate();
  lower_counter(prnt);
  // The count is fixed before the siblings are notified, so the check in the loop can tell when
  // the list has become shorter.
  const intptr_t n = prnt->children.size();
  for (intptr_t i = 0; i < n; i++)
  {
    // A behaviour answering the modal command may have removed siblings.
    if (!(prnt->children.size() > i))
    {
      if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "prnt->childrenCount() > i", nullptr))
        VES_DEBUG_BREAK();
      break;
    }
    Object *s = prnt->children[i];
    if (s == this)
      continue;
    s->validate();
    // Together with the loop below this lowers the sibling's whole subtree, matching the counters
    // raised by incModalDisable.
    lower_counter(s);
    for (intptr_t k = 0; k < s->children.size(); k++)
      s->children[k]->decModalDisable();
  }
}
} // namespace vegui
