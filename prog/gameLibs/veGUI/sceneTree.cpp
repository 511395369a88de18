// Operations of the scene on its object tree: creation, insertion, moves, clones, deletion, the object pool,
// modal levels, behaviour attachment, dependences of removed objects, effect registration and searches.
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/behaviour.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/tooltip.h>
#include <veGUI/guiUtils.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <memory/vestaMem.h>

namespace vegui
{
// Keeps the scene's object tree consistent while objects are created, inserted, moved, cloned and
// deleted. Insertion and removal first ask the parent's behaviours, which may do the work
// themselves; otherwise the parent's behaviours are detached before its child list changes. The
// scene holds raw pointers to objects in lists for rendering, hover, timers, effects and
// attachment, so removeObjDependences has to clear them before an object goes away. The pool puts
// off deletion until act, and runBehAttach works through attachments, keeping those that need
// another try. Modal levels save the focus by uid and bring it back when they close.
enum
{
  EV_CONTENTS_DELETE = 28, // the object goes or its contents are replaced
  EV_HIDE_POPUP = 33,
  BHV_EV_CHILD_INSERT_REMOVE = 0x80000,
  VALUE_CMD_CHILDREN_COUNT = 3,
  VALUE_CMD_GET_CHILD = 4,
  VALUE_CMD_GET_CLONED = 23,
  ATTACH_DROP = 0x82,
  ATTACH_RETRY = 0x22,
  ATTACH_KEEP = 0x0A,
  OBJFLAG2_DEPS_CLEARED = 0x20000000, // cleared with the hover bits when an object leaves
};

// A check reported under the given condition text.
#define SCENE_CHECK(expr, text)                                                            \
  do                                                                                       \
  {                                                                                        \
    if (!(expr) && vesta_assert_failed(false, __FILE__, __LINE__, __func__, text, nullptr)) \
      VES_DEBUG_BREAK();                                                                   \
  } while (0)

// Makes room for one more element and does nothing while there is some. With first at 16 the
// capacity goes 16, 24, 36.
template <class T>
static void grow_for_one(Tab<T> &t, intptr_t first)
{
  if (t.size() == t.capacity())
    t.reserve(t.capacity() < first ? first : t.capacity() + t.capacity() / 2);
}

// Gives the last position of the object, or -1 if it is absent.
static intptr_t find_from_end(const Tab<Object *> &t, const Object *o)
{
  for (intptr_t i = t.size() - 1; i >= 0; i--)
    if (t[i] == o)
      return i;
  return -1;
}

// Object pool

ObjectPool::ObjectPool(ObjScene &s) : scene(s), entities(uimem), pendingDeletes(uimem), freeSlots(uimem) {}

// reset works through the scene, so the scene must still be alive here.
ObjectPool::~ObjectPool()
{
  reset();
  entities.clear_and_shrink();
  pendingDeletes.clear_and_shrink();
  freeSlots.clear_and_shrink();
}

// The pool owns the object from here on. Nothing checks for duplicates: an object must be added
// once, or reset would delete it twice.
void ObjectPool::addEntity(Object *e)
{
  VES_ASSERT_RETURN(e);
  e->stProps.stFlags |= OBJFLAG_POOL_ENTITY;
  if (!freeSlots.empty())
  {
    // Slots freed by delEntity are filled first, which keeps the list from growing and leaves the
    // other positions as they are.
    int32_t slot = freeSlots.back();
    freeSlots.pop_back();
    entities[slot] = e;
  }
  else
    entities.push_back(e);
}

// Takes the object out at once but leaves its deletion to act, so code still running on it can
// finish. A second call finds no slot and does nothing, so the object is not queued twice.
void ObjectPool::delEntity(Object *e)
{
  VES_ASSERT_RETURN(e);
  intptr_t i = find_from_end(entities, e);
  if (i < 0)
    return;
  entities[i] = nullptr;
  scene.removeObjDependences(e, true);
  e->parent = nullptr;
  pendingDeletes.push_back(e);
  grow_for_one(freeSlots, 16);
  freeSlots.push_back((int32_t)i);
}

void ObjectPool::act()
{
  while (!pendingDeletes.empty())
  {
    // The queue is emptied before the deletions, because a destructor may queue further objects;
    // the outer loop then takes those as well.
    Tab<Object *> batch(tmpmem);
    batch = pendingDeletes;
    pendingDeletes.clear();
    for (Object *o : batch)
      delete o;
  }
}

void ObjectPool::reset()
{
  // All entities are cut loose from the scene before the first is deleted, so no scene list leads
  // to a dead one during the second loop. Free slots are null: the first loop tests for that, and
  // delete accepts it.
  for (Object *e : entities)
    if (e)
    {
      e->parent = nullptr;
      scene.removeObjDependences(e, true);
    }
  for (Object *e : entities)
    delete e;
  entities.clear();
  freeSlots.clear();
  // Objects queued earlier by delEntity are no longer in entities and must be deleted separately.
  act();
}

void ObjectPool::clearDevices()
{
  for (Object *e : entities)
    if (e)
      e->clearDevices();
}

void ObjectPool::resetHotkeys()
{
  for (Object *e : entities)
    if (e)
      e->resetHotkeys();
}

// Creation and insertion

Object *ObjScene::createObject(Object *parent, int line_n, int col_n) { return new Object(*this, parent, line_n, col_n); }

static void update_window_obj(ObjScene &s, Object *obj)
{
  if (!obj->finalProps.cmpProp(PROPID_WINDOW_PANEL, BSID_yes))
    return;
  if (s.windowObjs.find(obj) < 0)
    s.windowObjs.push_back(obj);
}

// Inserts obj at index, or at the end if index is negative or beyond the child count. A behaviour
// of the parent may take over the insertion through onInsert; then the parent link, child list and
// modal counter are left to it.
void ObjScene::addObject(Object *parent, Object *obj, int index)
{
  // The base is used up by the first child that takes it. With base 10, a line of 3 becomes 13 and
  // an unset line, -1, becomes 10; -2 keeps an object out of this.
  if (parent->childLineBase != -1 && obj->lineN != -2)
  {
    obj->lineN = obj->lineN == -1 ? parent->childLineBase : (int16_t)(obj->lineN + parent->childLineBase);
    parent->childLineBase = -1;
  }
  if (parent->childColBase != -1 && obj->colN != -2)
  {
    obj->colN = obj->colN == -1 ? parent->childColBase : (int16_t)(obj->colN + parent->childColBase);
    parent->childColBase = -1;
  }

  // Style and constants are in place before onInsert, so a behaviour that takes the object over
  // sees its properties filled in.
  obj->loadCssStyle();
  replConstInObj(obj);

  if (parent->bhvCommonMask & BHV_EV_CHILD_INSERT_REMOVE)
    for (intptr_t i = parent->behaviours.size() - 1; i >= 0; i--)
    {
      IBehaviour *b = parent->behaviours[i];
      // Behaviours are asked from last to first, and the first to accept ends the insertion here.
      if (!(b->getEventMask() & BHV_EV_CHILD_INSERT_REMOVE) || !b->onInsert(parent, obj, index))
        continue;
      obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
      obj->applyCss(true, false);
      update_window_obj(*this, obj);
      markChanged();
      needMouseUpdate = true;
      takeMouseCapture();
      return;
    }

  // The parent's behaviours are detached while they can still see the old child list.
  resetBehaviours(parent);
  obj->parent = parent;
  if (parent->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED))
    obj->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
  if (parent->modalCounter != 0)
    while (parent->modalCounter > obj->modalCounter)
      obj->incModalDisable();

  if (index < 0 || index > parent->children.size())
    parent->children.push_back(obj);
  else
    parent->children.insert(index, 1, &obj);
  parent->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  markChanged();
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  // Styling clears the bit again, so the object is checked before it.
  SCENE_CHECK(obj->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED,
    "inObj->stProps.testBits(ObjStProps::BIT_OBJ_CHANGED)");
  obj->applyCss(true, false);

  if (obj->finalProps.cmpProp(PROPID_WINDOW_PANEL, BSID_yes) && windowObjs.find(obj) < 0)
    windowObjs.push_back(obj);

  SCENE_CHECK(isChanged != 0, "isChanged != 0");
  markChanged();
  needMouseUpdate = true;
  takeMouseCapture();
}

// Places obj right behind after. If after is not a child of parent, obj goes to the front: found
// at 2 it gives index 3, not found it gives 0.
void ObjScene::insObject(Object *parent, Object *obj, Object *after)
{
  intptr_t i = find_from_end(parent->children, after);
  addObject(parent, obj, i < 0 ? 0 : (int)(i + 1));
}

// The index counts in the list after obj has been taken out. Moving A to index 2 in A, B, C gives
// B, C, A. new_parent must lie outside the subtree of obj.
bool ObjScene::moveObjectTo(Object *obj, Object *new_parent, int index)
{
  removeObjDependences(obj, true);
  // Descendants are registered with the scene on their own, so each of them has to be cut loose
  // too.
  for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    childPrepareForDel(obj->children[i], true);
  if (Object *p = obj->parent)
  {
    resetBehaviours(p);
    intptr_t i = p->children.find(obj);
    if (i >= 0)
      p->children.erase(i);
    SCENE_CHECK(isChanged != 0, "isChanged != 0");
    SCENE_CHECK(p->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED, "parent->stProps.testBits(ObjStProps::BIT_OBJ_CHANGED)");
    // The parent did not list the object. The move is given up, though its dependences and the
    // parent's behaviours are already gone.
    if (i < 0)
      return false;
  }
  addObject(new_parent, obj, index);
  return true;
}

void ObjScene::addNewLine(Object *obj, int line_n)
{
  // -2 in either field marks an object that takes no new line number.
  if (!obj || obj->lineN == -2 || obj->colN == -2)
    return;
  obj->lineN = (int16_t)line_n;
}

// The bits of what choose the parts: 1 properties, 2 state, 4 effect registration, 8 children,
// 0x10 event handlers. A value of 9 copies properties through the whole subtree but no state. The
// clone knows new_parent but is not added to its child list here; that is up to the caller.
Object *ObjScene::cloneObject(Object *src, Object *new_parent, unsigned what)
{
  Object *dst = createObject(new_parent, -1, -1);
  if (what & 1)
  {
    src->props.copyTo(dst->props);
    src->finalProps.copyTo(dst->finalProps);
  }
  if (what & 2)
    src->stProps.copyTo(dst->stProps);
  if ((what & 4) && (src->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE))
    effectObj.push_back(dst);
  if ((what & 0x10) && userEventNotify)
    userEventNotify->cloneObjectEventHandlers(dst, src);
  if (what & 8)
  {
    // The list gets its full size first, so clones land at the index of their source although the
    // loop runs backwards.
    dst->children.resize(src->children.size());
    for (intptr_t i = src->children.size() - 1; i >= 0; i--)
      dst->children[i] = cloneObject(src->children[i], dst, what);
  }
  dst->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  markChanged();
  return dst;
}

// Deletion

static void send_delete_event(Object *o)
{
  o->sendEvent(o, EV_CONTENTS_DELETE, INITIALIZER_INTERNAL_EVENT, nullptr);
  for (intptr_t i = o->children.size() - 1; i >= 0; i--)
    send_delete_event(o->children[i]);
}

// The full removal: behaviours of the parent may do it through onRemove, otherwise the child's
// subtree gets the delete event, the child's behaviours are detached and it is destroyed. Returns
// false only if no behaviour took it and the index is out of range.
bool ObjScene::delObject(Object *parent, int index)
{
  if (parent->bhvCommonMask & BHV_EV_CHILD_INSERT_REMOVE)
    for (intptr_t i = parent->behaviours.size() - 1; i >= 0; i--)
    {
      IBehaviour *b = parent->behaviours[i];
      if ((b->getEventMask() & BHV_EV_CHILD_INSERT_REMOVE) && b->onRemove(parent, index))
      {
        takeMouseCapture();
        return true;
      }
    }
  if (index < 0 || index >= parent->children.size())
    return false;
  resetBehaviours(parent);
  Object *child = parent->children[index];
  send_delete_event(child);
  for (IBehaviour *b : child->behaviours)
    b->onDetach(child);
  // Detached already: the destructor must not call them again.
  child->behaviours.clear();
  // Taken out of the list before deletion, so the parent never lists a dead child.
  parent->children.erase(index);
  delete child;
  SCENE_CHECK(isChanged != 0, "isChanged != 0");
  SCENE_CHECK(parent->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED, "parent->stProps.testBits(ObjStProps::BIT_OBJ_CHANGED)");
  takeMouseCapture();
  return true;
}

// Without direct this goes through the removal by index. With direct the object is erased and
// deleted at once: no delete event is sent, onRemove is not asked and the parent keeps its
// behaviours. Either way obj must be an immediate child; a deeper descendant passes the first test
// but returns false.
bool ObjScene::delObject(Object *parent, Object *obj, bool direct)
{
  if (!parent || (obj != parent && !parent->isObjExist(obj)))
    return false;
  intptr_t i = find_from_end(parent->children, obj);
  if (!direct)
    return i >= 0 && delObject(parent, (int)i);
  if (i < 0)
  {
    markChanged();
    return false;
  }
  parent->children.erase(i);
  delete obj;
  markChanged();
  return true;
}

bool ObjScene::delObjectChilds(Object *obj)
{
  if (obj->bhvCommonMask & BHV_EV_CHILD_INSERT_REMOVE)
    for (intptr_t i = obj->behaviours.size() - 1; i >= 0; i--)
    {
      IBehaviour *b = obj->behaviours[i];
      // Index -1 asks the behaviour to remove all children.
      if ((b->getEventMask() & BHV_EV_CHILD_INSERT_REMOVE) && b->onRemove(obj, -1))
      {
        takeMouseCapture();
        return true;
      }
    }
  resetBehaviours(obj);
  while (!obj->children.empty())
  {
    Object *c = obj->children.back();
    // Each child leaves the list before it is deleted, so its destructor cannot come across itself
    // there.
    obj->children.pop_back();
    delete c;
  }
  needMouseUpdate = true;
  SCENE_CHECK(isChanged != 0, "isChanged != 0");
  SCENE_CHECK(obj->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED, "obj->stProps.testBits(ObjStProps::BIT_OBJ_CHANGED)");
  takeMouseCapture();
  return true;
}

// Only queues the object, once however often it is asked for. The root and other objects without a
// parent are refused.
bool ObjScene::delObjectDelayed(Object *obj)
{
  if (!obj || !obj->parent)
    return false;
  if (delayedDelete.find(obj) < 0)
    delayedDelete.push_back(obj);
  return true;
}

// Modal levels

Object *ObjScene::loadModal(DataBlock &blk, const char *block_name, Object *insert_in)
{
  if (!blk.isValid())
    return nullptr;
  VES_ASSERT_RETURN(insert_in, nullptr);
  VES_ASSERT_RETURN(block_name, nullptr);
  // Objects behind the new dialog lose hover, press and focus marks now, since a locked object is
  // skipped by the mouse walk and would not be cleared there.
  for (Object *h : hoveredObjs)
  {
    h->stProps.stFlags2 &= ~(OBJFLAG2_HOVERED | OBJFLAG2_PRESSED | OBJFLAG2_MOUSE_OVER | OBJFLAG2_DEPS_CLEARED);
    h->stProps.stFlags &= ~OBJFLAG_FOCUSED;
    h->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  }
  hoveredObjs.clear();
  // Read before loading, which may move the focus.
  Object *focus = focusedObj;

  ObjScene &s = *insert_in->scene;
  Object *obj = s.createObject(insert_in, -1, -1);
  // The object is listed as loading until it is in the tree; each push needs the pop below.
  s.loadingObjs.push_back(obj);
  obj->loadBlk(blk, block_name);
  obj->loadCssStyle();
  s.replConstInObj(obj);
  // Written to both sets, so the value holds whether it is read from the object's own properties
  // or the computed ones.
  obj->props.setProp(PROPID_ORDER_POPUP, BSID_yes);
  obj->finalProps.setProp(PROPID_ORDER_POPUP, BSID_yes);
  obj->stProps.stFlags |= OBJFLAG_POPUP;
  s.addObject(insert_in, obj, -1);
  s.loadingObjs.pop_back();

  grow_for_one(modalSelSaver, 16);
  // The uid is saved rather than the pointer, because the object may be destroyed while the dialog
  // is open. -1 stands for no focus.
  modalSelSaver.push_back(focus ? (int32_t)focus->uid : -1);
  obj->doModal();
  modalDepth++;
  takeMouseCapture();
  return obj;
}

void ObjScene::doModal(Object *obj, Object *focus_to)
{
  grow_for_one(modalSelSaver, 16);
  // Saved before focus_to is selected, so closing returns to the object focused before the dialog.
  // Each level adds one entry here and one to modalDepth.
  modalSelSaver.push_back(focusedObj ? (int32_t)focusedObj->uid : -1);
  obj->doModal();
  if (focus_to)
    selectTrg(focus_to, true, true);
  modalDepth++;
  takeMouseCapture();
}

void ObjScene::delModal(Object *obj)
{
  // Read before the call below, which may change the counter.
  int c = obj->modalCounter;
  obj->delModal();
  // A level that is itself locked by another one gives up its entry without moving the focus. Only
  // an unlocked one restores the saved object.
  if (c != 0)
  {
    SCENE_CHECK(modalSelSaver.size(), "modalSelSaver.count()");
    intptr_t at = modalDepth - 1;
    if (at >= 0 && at < modalSelSaver.size())
      modalSelSaver.erase(at);
  }
  else if (!modalSelSaver.empty())
  {
    int32_t uid = modalSelSaver.back();
    modalSelSaver.pop_back();
    if (uid >= 0)
    {
      Object *found = nullptr;
      // The root is compared separately from the search below it. If the object no longer exists,
      // found stays null and the selection is cleared.
      if (root)
        found = root->uid == (uint32_t)uid ? root : root->findObjByUid((unsigned)uid);
      selectTrg(found, true, false);
    }
  }
  modalDepth--;
}

// Behaviour attachment

int ObjScene::runBehAttach(Tab<ObjBehaviourPair> &list, bool &attached)
{
  if (list.empty())
    return 0;
  markChanged();
  int result = 0;
  for (intptr_t i = list.size() - 1; i >= 0; i--)
  {
    Object *obj = list[i].obj;
    IBehaviour *bhv = list[i].bhv;
    if (sliceRecorder)
      sliceRecorder->onSliceOp(SLICE_RUN_BEH_ATTACH, obj, bhv, 0, 0);
    int r = bhv->onAttach(obj);
    // Taken after onAttach, because that call may grow the list and move its entries.
    ObjBehaviourPair &p = list[i];
    result |= r;
    // The three answers share bit 0x02, so whole masks are compared: 0x22 masked with 0x82 leaves
    // 0x02 and is not a drop.
    if ((r & ATTACH_DROP) == ATTACH_DROP)
    {
      // Every attachment of the object goes, from the list being run too, and the run goes on below them.
      intptr_t below = 0;
      // Entries of the object below i are about to vanish, so i must move down by their number.
      // With i at 5 and two of them below, the three others end up at 0 to 2, i becomes 3, and the
      // loop step goes on at 2.
      for (intptr_t j = 0; j < i; j++)
        if (list[j].obj == obj)
          below++;
      clrAttachBehObj(obj);
      // If the list being run is pendingAttaches, the call above has already erased the entries.
      if (&list != &pendingAttaches)
        for (intptr_t j = list.size() - 1; j >= 0; j--)
          if (list[j].obj == obj)
            list.erase(j);
      i -= below;
      continue;
    }
    if ((r & ATTACH_RETRY) == ATTACH_RETRY)
    {
      // Stops at 255 so that the counter cannot wrap to 0, which would read as no failed attempt.
      if (p.attempts < 255)
        p.attempts++;
      if (&list != &pendingAttaches)
      {
        bool present = false;
        for (const ObjBehaviourPair &q : pendingAttaches)
          if (q.obj == obj && q.bhv == bhv)
            present = true;
        // One pending entry per pair of object and behaviour is enough; a second would attach it
        // twice.
        if (!present)
        {
          if (pendingAttaches.size() == pendingAttaches.capacity())
            pendingAttaches.reserve(pendingAttaches.capacity() + 32);
          ObjBehaviourPair np = {obj, bhv, p.attempts};
          pendingAttaches.push_back(np);
        }
      }
      continue;
    }
    if ((r & ATTACH_KEEP) == ATTACH_KEEP)
      continue;
    bhv->regHotKeys(obj);
    // Callers test this mask before walking the behaviours, so the new behaviour's events must be
    // in it.
    obj->bhvCommonMask |= bhv->getEventMask();
    // Reads the entry, so it has to come before the erase.
    reportBehaviourAttachError(list, (int)i);
    list.erase(i);
    attached = true;
  }
  return result;
}

void ObjScene::clrAttachBehObj(Object *obj)
{
  for (intptr_t i = pendingAttaches.size() - 1; i >= 0; i--)
    if (pendingAttaches[i].obj == obj)
    {
      reportBehaviourAttachError(pendingAttaches, (int)i);
      pendingAttaches.erase(i);
    }
}

// Logs how many tries an attachment took; one that worked the first time is not mentioned. 255 is
// the counter's ceiling, hence the separate wording for it.
void ObjScene::reportBehaviourAttachError(const Tab<ObjBehaviourPair> &list, int i)
{
  const ObjBehaviourPair &p = list[i];
  if (p.attempts == 0)
    return;
  int id = p.bhv->getBehaviourId();
  const char *name = get_behaviour_name_slow(id);
  if (!name)
    name = "";
  if (p.attempts == 255)
    errorMessageF(MSG_WARNING, "[beh] error attaching behaviour[%d]:'%s' for object:[%p] more than 255 times", id, name,
      (void *)p.obj);
  else
    errorMessageF(MSG_WARNING, "[beh] error attaching behaviour[%d]:'%s' for object:[%p] %d times", id, name,
      (void *)p.obj, (int)p.attempts);
}

void ObjScene::resetBehaviours(Object *obj)
{
  // Waiting attachments go as well, or a later run would attach them to an object that was just
  // reset.
  clrAttachBehObj(obj);
  for (IBehaviour *b : obj->behaviours)
    b->onDetach(obj);
  obj->behaviours.clear();
  obj->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  markChanged();
}

// Dependences

void ObjScene::removeObjDependences(Object *obj, bool unregister_effect)
{
  VES_ASSERT_RETURN(obj);
  for (intptr_t i = rendObjs.size() - 1; i >= 0; i--)
    if (rendObjs[i] == obj)
      rendObjs.erase(i);
  // An object locked less deeply than its parent is the one that opened a modal level: with the
  // parent at 1, the object at 0 and a depth of 1, the level is closed. This comes before the
  // focus test, since delModal may select an object, and obj must not keep the focus.
  if (obj->parent && obj->modalCounter < obj->parent->modalCounter && obj->modalCounter < modalDepth &&
      !(obj->stProps.stFlags & OBJFLAG_POOL_ENTITY))
    delModal(obj);
  if (obj == focusedObj)
    focusedObj = nullptr;
  if (obj == mouseCaptureObj)
    mouseCaptureObj = nullptr;
  if (obj == mouseCaptureReq)
    mouseCaptureReq = nullptr;
  intptr_t h = hoveredObjs.find(obj);
  if (h >= 0)
    hoveredObjs.erase(h);
  removeEffectDependences(obj, unregister_effect);
  obj->stProps.stFlags2 &= ~(OBJFLAG2_HOVERED | OBJFLAG2_PRESSED | OBJFLAG2_MOUSE_OVER | OBJFLAG2_DEPS_CLEARED);
  obj->stProps.stFlags &= ~OBJFLAG_FOCUSED;
  obj->stProps.stFlags |= OBJFLAG_DETACHED_DEPS;
  clrAttachBehObj(obj);
  for (intptr_t i = timers.size() - 1; i >= 0; i--)
  {
    if (i >= timers.size())
    {
      SCENE_CHECK(false, "timers.count() > i");
      continue;
    }
    if (timers[i].obj == obj)
      timers.erase(i);
  }
  if (tooltip)
  {
    // The tooltip may refer to the object in several ways; its contents are cleared only if they
    // belong to obj.
    tooltip->unHover(obj);
    if (obj == tooltip->obj || obj == tooltip->multiObj)
      tooltip->clearData();
  }
}

static void prepare_subtree(ObjScene &s, Object *obj, bool unregister_effect)
{
  s.removeObjDependences(obj, unregister_effect);
  for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    prepare_subtree(s, obj->children[i], unregister_effect);
}

void ObjScene::childPrepareForDel(Object *obj, bool unregister_effect)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_CHILD_PREPARE_FOR_DEL, obj, nullptr, unregister_effect, 0);
  // The recursion is in a helper so that the recorder gets one entry for the whole subtree, not
  // one per object.
  prepare_subtree(*this, obj, unregister_effect);
}

static bool has_bhv(Object *o, IBehaviour *b) { return o->behaviours.find(b) >= 0; }

void ObjScene::removeObjBehaviourDependences(Object *obj, IBehaviour *bhv)
{
  for (Object *c : obj->children)
    removeObjBehaviourDependences(c, bhv);
  // Detaches all behaviours of the object, not just bhv, because resetBehaviours has no finer
  // choice.
  if (has_bhv(obj, bhv))
    resetBehaviours(obj);
}

void ObjScene::removeBehaviourDependences(IBehaviour *bhv)
{
  // Pool entities are not reached from the root, so they are visited on their own; freed slots are
  // null.
  for (Object *e : objectPool.entities)
    if (e)
      removeObjBehaviourDependences(e, bhv);
  if (root)
    removeObjBehaviourDependences(root, bhv);
}

// Effects

bool ObjScene::regEffectObj(Object *obj, bool reset)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_REG_EFFECT_OBJ, obj, nullptr, reset, 0);
  if (!effectsMgr || !effectsMgr->possibleReg(obj))
    return false;
  if (obj->stProps.stFlags & OBJFLAG_EFFECT_RUNNING)
    effectsMgr->resetEffect(obj, reset ? 1 : 2);
  else
  {
    obj->stProps.stFlags |= OBJFLAG_EFFECT_RUNNING;
    // The running bit and membership in effectObj belong together. An object that is listed
    // without the bit is a fatal error.
    if (effectObj.find(obj) >= 0)
      VES_FATAL("[effects]: registered object is already exist in pool!");
    effectObj.push_back(obj);
    if (reset)
      effectsMgr->resetEffect(obj, 1);
  }
  return effectsMgr->startEffect(obj);
}

void ObjScene::delEffectObj(int index)
{
  if (index < 0 || index >= effectObj.size() || !effectObj[index])
  {
    VES_FATAL("unregister effect fail: %d in %d %p", index, (int)effectObj.size(),
      (void *)(index >= 0 && index < effectObj.size() ? effectObj[index] : nullptr));
    SCENE_CHECK(false, "(effectObj.count() > ind) && effectObj[ind]");
    return;
  }
  // The bit is cleared while the slot can still be read, and then the slot goes.
  effectObj[index]->stProps.stFlags &= ~OBJFLAG_EFFECT_RUNNING;
  effectObj.erase(index);
}

void ObjScene::removeEffectDependences(Object *obj, bool unregister)
{
  if (!(obj->stProps.stFlags & OBJFLAG_EFFECT_RUNNING))
    return;
  intptr_t i = effectObj.find(obj);
  if (i < 0)
    return;
  if (effectsMgr)
  {
    // A transition is reset in mode 3 rather than stopped.
    if (obj->stProps.stFlags & OBJFLAG_TRANSITION)
      effectsMgr->resetEffect(obj, 3);
    else
      effectsMgr->stopEffect(obj);
  }
  // Without unregister the object stays in effectObj with its running bit and loses only the
  // active bit.
  if (unregister)
    delEffectObj((int)i);
  else
    obj->stProps.stFlags &= ~OBJFLAG_EFFECT_ACTIVE;
}

void ObjScene::resetEffect(Object *obj, int mode)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_RESET_EFFECT, obj, nullptr, mode, 0);
  if (effectsMgr)
    effectsMgr->resetEffect(obj, mode);
}

void ObjScene::stopEffect(Object *obj)
{
  if (effectsMgr)
    effectsMgr->stopEffect(obj);
}

void ObjScene::pauseEffect(Object *obj, bool pause)
{
  if (pause)
    obj->stProps.stFlags |= OBJFLAG_EFFECT_PAUSED;
  else
    obj->stProps.stFlags &= ~OBJFLAG_EFFECT_PAUSED;
}

// Searches and child access

Object *ObjScene::findObject(const char *id, Object *start_from_obj, int prop_id)
{
  if (!start_from_obj)
    start_from_obj = root;
  VES_ASSERT_RETURN(start_from_obj, nullptr);
  if (!start_from_obj->isValid())
    return nullptr;
  return start_from_obj->findObject(id, prop_id, true);
}

static void search_prop(Object *o, int prop_id, Tab<Object *> &out)
{
  // Children are searched first, so matches come out deepest first and an object follows its
  // descendants.
  for (Object *c : o->children)
    search_prop(c, prop_id, out);
  if (o->finalProps.findRow(prop_id) >= 0)
    out.push_back(o);
}

// Appends to out without clearing it. An unknown property name, or a scene with no root and no
// start given, adds nothing.
void ObjScene::searchObjects(const char *prop_name, Tab<Object *> &out, Object *start)
{
  int id = prop_name ? get_prop_name_id(prop_name) : -1;
  if (!start)
    start = root;
  if (id < 0 || !start)
    return;
  search_prop(start, id, out);
}

bool ObjScene::isObjExist(Object *obj, Object *start)
{
  if (!start)
    start = root;
  if (!start)
    return false;
  return obj == start || start->isObjExist(obj);
}

Object *ObjScene::findObjByUid(unsigned uid, Object *start)
{
  // All bits set is what -1 becomes, the value stored for no object, so it must not match one.
  if (uid == 0xFFFFFFFFu)
    return nullptr;
  if (!start)
    start = root;
  if (!start)
    return nullptr;
  return start->uid == uid ? start : start->findObjByUid(uid);
}

int ObjScene::getObjInd(Object *parent, Object *obj) { return (int)find_from_end(parent->children, obj); }

int ObjScene::getChildrenCount(Object *obj)
{
  int n = 0;
  // A behaviour that answers overrides the plain child count.
  if (send_cmd_to_bhv(obj, VALUE_CMD_CHILDREN_COUNT, VALUE_TYPE_INT, &n, BHV_ID_ALL))
    return n;
  return (int)obj->children.size();
}

// Asks the value-protocol behaviours for a child; the slot holds the index's address going in, the child after.
static bool ask_child(Object *obj, int cmd, int index, Object *&out)
{
  void *slot = &index;
  if (!send_cmd_to_bhv(obj, cmd, VALUE_TYPE_INT, &slot, BHV_ID_ALL))
    return false;
  out = (Object *)slot;
  return true;
}

Object *ObjScene::getChild(Object *obj, int index)
{
  if (index < 0)
    return nullptr;
  Object *o = nullptr;
  // Behaviours are asked before the upper bound is tested, because they may number children
  // differently from the child list.
  if (ask_child(obj, VALUE_CMD_GET_CHILD, index, o))
    return o;
  return index < obj->children.size() ? obj->children[index] : nullptr;
}

Object *ObjScene::getClonedObject(Object *obj, int index)
{
  if (index < 0)
    return nullptr;
  Object *o = nullptr;
  // Only a behaviour can answer this; there is no fallback to the child list.
  return ask_child(obj, VALUE_CMD_GET_CLONED, index, o) ? o : nullptr;
}

// Tooltip, popups, drag

void ObjScene::hideTooltipForObj(Object *obj)
{
  if (sliceRecorder)
    sliceRecorder->onSliceOp(SLICE_HIDE_TOOLTIP_FOR_OBJ, obj, nullptr, 0, 0);
  if (tooltip)
    tooltip->unHover(obj);
}

void ObjScene::updateTooltipForObj(Object *obj)
{
  if (tooltip)
    tooltip->updateObj(obj);
}

void ObjScene::removeTooltip()
{
  if (tooltip)
    tooltip->clearData();
}

void ObjScene::hidePopupForObj(Object *obj, InitializerType init, bool all)
{
  // Climbs from obj to the root and names obj as the source at each level. A behaviour that
  // answers with 0x2 ends the climb, unless all is set.
  for (Object *o = obj; o; o = o->parent)
    for (intptr_t i = o->behaviours.size() - 1; i >= 0; i--)
      if (((o->behaviours[i]->overrides(BHV_SLOT_RECEIVE_EVENT) ? o->behaviours[i]->receiveEvent(o, EV_HIDE_POPUP, obj, nullptr, init) : 0) & 0x2) && !all)
        return;
}

void ObjScene::setDragElem(Object *obj)
{
  dragElem = obj;
  // The uid is kept beside the pointer, so the dragged object can be recognised without reading
  // through it; -1 means no drag.
  dragElemUid = obj ? (int32_t)obj->uid : -1;
}
} // namespace vegui
