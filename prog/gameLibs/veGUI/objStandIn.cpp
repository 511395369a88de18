// Style application, events and modal state of an object in their least form: final properties follow the
// own properties, the matching rules in list order and the inline style; modal levels count up and down.
// The object's style, event and modal sources take their place.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/cssEntry.h>
#include <veGUI/propNames.h>

namespace vegui
{
void Object::applyCss(bool reset, bool force)
{
  props.copyTo(finalProps);
  GenSlice<CssEntry *const> rules = scene->getCss(props.getPropBsId(PROPID_TAG));
  for (intptr_t i = 0; i < rules.size(); i++)
    if (rules[i]->matches(this))
      finalProps.addProps(rules[i]->props);
  finalProps.addProps(styleProps);
  stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  for (Object *c : children)
    c->applyCss(reset, force);
}

bool Object::testCssCaseSensitivity() { return true; }

bool Object::sendEvent(Object *target, int ev, InitializerType init, void *data)
{
  bool any = false;
  for (IBehaviour *b : target->behaviours)
    any |= b->receiveEvent(target, ev, this, data, init) != 0;
  return any;
}

void Object::clearDevices()
{
  for (Object *c : children)
    c->clearDevices();
  for (IBehaviour *b : behaviours)
    b->clearHotKeys(this);
}

void Object::resetHotkeys()
{
  for (Object *c : children)
    c->resetHotkeys();
  for (IBehaviour *b : behaviours)
    b->regHotKeys(this);
}

void Object::incModalDisable()
{
  if (scene->focusedObj == this)
    scene->selectTrg(nullptr, true, true);
  modalCounter++;
  for (Object *c : children)
    c->incModalDisable();
}

void Object::decModalDisable()
{
  if (modalCounter > 0)
    modalCounter--;
  for (Object *c : children)
    c->decModalDisable();
}

void Object::doModal()
{
  while (modalCounter > 0)
  {
    modalCounter--;
    for (Object *c : children)
      c->decModalDisable();
  }
  if (!parent)
    return;
  if (scene->focusedObj == parent)
    scene->selectTrg(nullptr, true, true);
  parent->modalCounter++;
  for (Object *c : parent->children)
    if (c != this)
      c->incModalDisable();
}

void Object::delModal()
{
  if (!parent)
    return;
  if (parent->modalCounter > 0)
    parent->modalCounter--;
  for (Object *c : parent->children)
    if (c != this)
    {
      if (c->modalCounter > 0)
        c->modalCounter--;
      for (Object *g : c->children)
        g->decModalDisable();
    }
}
} // namespace vegui
