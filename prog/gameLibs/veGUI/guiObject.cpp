/*
 * Runs the life of GUI tree nodes, their stashed properties, behaviours, searches and hit tests.
 * The constructor enters an object in a table of live addresses under ObjScene::critSec and the
 * destructor takes it out, so a pointer can be judged without reading through it. A parent deletes
 * its children, while a script proxy may outlive its object and then holds a null pointer.
 * pushProps and popProps keep older properties as a chain hanging from stProps, and the destructor
 * frees what is left of it.
 */
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/guiUtils.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <unordered_map>

namespace vegui
{
int32_t Object::objectIdCounter = 0;

namespace
{
// Live objects by address, so that the live check never has to read a destroyed object. The last uids
// that died are kept (bounded) only to name them in the report.
struct LiveObjects
{
  std::unordered_map<const Object *, uint32_t> live;
  struct Dead
  {
    const Object *addr;
    uint32_t uid;
  };
  static constexpr int DEAD_KEPT = 256;
  Dead dead[DEAD_KEPT] = {};
  int deadNext = 0;

  int64_t deadUid(const Object *o) const
  {
    // Walks the ring from the newest entry back, so an address that was used and freed twice gives
    // its latest uid. With deadNext 0 the first slot looked at is 255. A result of -1 means the
    // address is no longer remembered.
    for (int i = 1; i <= DEAD_KEPT; i++)
    {
      const Dead &d = dead[(deadNext - i + DEAD_KEPT) % DEAD_KEPT];
      if (d.addr == o)
        return d.uid;
    }
    return -1;
  }
};
LiveObjects &live_objects()
{
  static LiveObjects *l = new LiveObjects; // outlives every static object that may still be destroyed
  return *l;
}

[[noreturn]] void report_dead(int64_t uid)
{
  VES_FATAL("ERROR: object with id = %d [%d] has been deleted or not exist!", (int)uid,
    (int)__atomic_load_n(&Object::objectIdCounter, __ATOMIC_ACQUIRE));
  __builtin_trap(); // a use of a destroyed object must not go on
}
} // namespace

// Stores the parent but doesn't join its children list. The caller must push the object there, or
// the parent will not delete it.
Object::Object(ObjScene &s, Object *par, int line_n, int col_n) :
  scene(&s),
  parent(par),
  children(uimem),
  springObjs(uimem),
  flowLines(uimem),
  styleProps(s.strTable),
  props(s.strTable),
  finalProps(s.strTable),
  behaviours(uimem),
  lineN((int16_t)line_n),
  colN((int16_t)col_n)
{
  stProps.stFlags = ObjStProps::BIT_OBJ_CHANGED;
  uint32_t id = (uint32_t)__atomic_add_fetch(&objectIdCounter, 1, __ATOMIC_ACQ_REL);
  uid = id;
  VES_ASSERT(id>0);
  // The uid comes from an atomic counter, but the table is a plain map and needs the lock.
  WinAutoLock lock(ObjScene::critSec);
  live_objects().live[this] = uid;
}

// Judges by address alone: if a new object now sits at the address of a destroyed one, the answer
// is true. Compare uids where that matters.
bool Object::isLiveObject(const Object *obj)
{
  if (!obj)
    return false;
  WinAutoLock lock(ObjScene::critSec);
  return live_objects().live.count(obj) != 0;
}

void Object::validate() const
{
  {
    // The table is asked before any field is read, and the lock ends with this block.
    WinAutoLock lock(ObjScene::critSec);
    LiveObjects &l = live_objects();
    auto it = l.live.find(this);
    if (it == l.live.end())
      report_dead(l.deadUid(this));
  }
  // Alive, so its own fields may be read.
  static constexpr const char *wm_check = "debug_watermark == _MAKE4C('VGUI')";
  if (debug_watermark != WATERMARK &&
      vesta_assert_failed(false, __FILE__, __LINE__, __func__, wm_check, "%s failed for 0x%p, watermark=0x%x", wm_check,
        (const void *)this, debug_watermark))
    VES_DEBUG_BREAK();
  // A uid above the counter was not handed out by the constructor, so the memory isn't a sound
  // object.
  if ((int64_t)uid > (int64_t)__atomic_load_n(&objectIdCounter, __ATOMIC_ACQUIRE))
    report_dead(uid);
}

Object::~Object()
{
  // Comes first so that a second delete stops here, before any reference is dropped twice.
  validate();

  // Both pointers may name the same element, which then gets a single delRef.
  if (prevRendElem && prevRendElem != rendElem)
    prevRendElem->delRef();
  prevRendElem = nullptr;
  if (rendElem)
    rendElem->delRef();
  rendElem = nullptr;

  // Render elements are already gone and rendElem is null, so onDetach must cope with that. The
  // scene, the children and the user data are still in place.
  for (IBehaviour *b : behaviours)
    b->onDetach(this);

  if (userData && scene->userEventNotify)
    scene->userEventNotify->onUserDataDelete(this);
  userData = nullptr;

  scene->removeObjDependences(this, true);

  while (!children.empty())
  {
    Object *c = children.back();
    // The child leaves the list before it is deleted, so nothing that walks this list meanwhile
    // meets a half-destroyed object.
    children.pop_back();
    delete c;
  }

  // Frees stashes that were pushed but not popped: first everything below the top one, then the
  // top pair itself.
  int64_t st_ptr = stProps.getProp(PROPID_LASTSTPROPSPTR, 0);
  int64_t dyn_ptr = stProps.getProp(PROPID_LASTDYNPROPSPTR, 0);
  if (st_ptr)
    clearAllPropsPtr((ObjStProps *)(intptr_t)st_ptr);
  delete (ObjDynProps *)(intptr_t)dyn_ptr;
  delete (ObjStProps *)(intptr_t)st_ptr;

  // The proxy is not deleted, as scripts may still hold it. The last onRelease does that.
  if (scriptProxy)
    scriptProxy->obj = nullptr;
  scriptProxy = nullptr;

  debug_watermark = 0xFFFFFFFFu;

  {
    WinAutoLock lock(ObjScene::critSec);
    LiveObjects &l = live_objects();
    l.live.erase(this);
    l.dead[l.deadNext] = {this, uid};
    l.deadNext = (l.deadNext + 1) % LiveObjects::DEAD_KEPT;
  }
  scene = nullptr;
}

// Each call hands out one reference, which must be given back through onRelease.
ProxyObject *Object::proxy()
{
  if (scriptProxy)
  {
    scriptProxy->refCount++;
    return scriptProxy;
  }
  scriptProxy = new ProxyObject;
  scriptProxy->obj = this;
  scriptProxy->refCount = 1;
  return scriptProxy;
}

void ProxyObject::onRelease(void *ptr, long /*size*/)
{
  VES_ASSERT_RETURN(ptr);
  ProxyObject *p = (ProxyObject *)ptr;
  if (--p->refCount > 0)
    return;
  // Clearing the link makes the next proxy() call build a new one instead of returning freed
  // memory.
  if (p->obj)
    p->obj->scriptProxy = nullptr;
  delete p;
}

void Object::setUserData(void *data)
{
  // The listener is called while the old pointer is still set, so it can read and free it. Setting
  // the same pointer again also calls it.
  if (userData && scene->userEventNotify)
    scene->userEventNotify->onUserDataDelete(this);
  userData = data;
}

// Property stashes

void Object::pushProps()
{
  ObjDynProps *dyn = new ObjDynProps(props.strTable);
  ObjStProps *st = new ObjStProps;
  props.copyTo(*dyn);
  // Copied before the new pointers are set, so the copy still points to the previous stash. After
  // two pushes stProps leads to the second stash, and that one to the first.
  stProps.copyTo(*st);
  // The line and column are fields, not properties, so they travel in the stash as two extra
  // entries.
  st->setProp(PROPID_LINEN, lineN);
  st->setProp(PROPID_COLN, colN);
  stProps.setProp(PROPID_LASTDYNPROPSPTR, (int64_t)(intptr_t)dyn);
  stProps.setProp(PROPID_LASTSTPROPSPTR, (int64_t)(intptr_t)st);
}

void Object::popProps()
{
  validate();
  int64_t dyn_ptr = stProps.getProp(PROPID_LASTDYNPROPSPTR, 0);
  if (stProps.findRow(PROPID_LASTDYNPROPSPTR) < 0 || !dyn_ptr)
  {
    scene->errorMessageF(ObjScene::MSG_ERROR, "no props to pop: %p", (const void *)this);
    return;
  }
  ObjDynProps *dyn = (ObjDynProps *)(intptr_t)dyn_ptr;
  ObjStProps *st = (ObjStProps *)(intptr_t)stProps.getProp(PROPID_LASTSTPROPSPTR, 0);
  dyn->copyTo(props);
  delete dyn;
  scene->removeEffectDependences(this, true);
  if (st)
  {
    int v;
    if (st->getPropEx(PROPID_LINEN, v))
      lineN = (int16_t)v;
    if (st->getPropEx(PROPID_COLN, v))
      colN = (int16_t)v;
    // The two extra entries must not reach the live properties.
    st->delProp(PROPID_LINEN);
    st->delProp(PROPID_COLN);
    // Focus may have moved since the push, so the present flag wins over the stashed one.
    st->stFlags = (st->stFlags & ~OBJFLAG_FOCUSED) | (stProps.stFlags & OBJFLAG_FOCUSED);
    // Brings back the pointers to the stash below, if there is one, so the next pop finds it.
    st->copyTo(stProps);
    delete st;
  }
  else
  {
    stProps.delProp(PROPID_LASTDYNPROPSPTR);
    stProps.delProp(PROPID_LASTSTPROPSPTR);
  }
}

// Frees everything below st but not st itself, which is left to the caller. For a chain A, B, C a
// call on A deletes C, then B. The recursion must come before the deletes, because the pointers
// are read from the stash being freed.
void Object::clearAllPropsPtr(ObjStProps *st)
{
  if (!st)
    return;
  ObjDynProps *dyn = (ObjDynProps *)(intptr_t)st->getProp(PROPID_LASTDYNPROPSPTR, 0);
  ObjStProps *next = (ObjStProps *)(intptr_t)st->getProp(PROPID_LASTSTPROPSPTR, 0);
  clearAllPropsPtr(next);
  delete dyn;
  delete next;
}

void Object::copyPropsToFinal()
{
  props.copyTo(finalProps);
  for (Object *c : children)
    c->copyPropsToFinal();
}

// Moves the strings of this object, of its whole chain of stashes and then of its children. The
// first failure stops the walk, so after false part of the tree has been handled and part has not.
bool Object::regatherStrTable()
{
  if (!props.changeStrTable() || !finalProps.changeStrTable() || !styleProps.changeStrTable())
    return false;
  for (ObjStProps *st = &stProps;;)
  {
    ObjDynProps *dyn = (ObjDynProps *)(intptr_t)st->getProp(PROPID_LASTDYNPROPSPTR, 0);
    if (!dyn)
      break;
    if (!dyn->changeStrTable())
      return false;
    st = (ObjStProps *)(intptr_t)st->getProp(PROPID_LASTSTPROPSPTR, 0);
    if (!st)
      break;
  }
  for (Object *c : children)
    if (!c->regatherStrTable())
      return false;
  return true;
}

// Behaviours

void Object::updateBhvCommonMask()
{
  // pointInObj and the gamepad cursor trust this mask, so it must be rebuilt after the behaviour
  // list changes.
  uint32_t m = 0;
  for (IBehaviour *b : behaviours)
    m |= b->getEventMask();
  bhvCommonMask = m;
}

// Doesn't call onDetach. Callers do that first, while the list still exists.
void Object::dropBehaviours()
{
  stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  behaviours.clear();
  scene->markChanged();
}

void Object::updateData()
{
  for (IBehaviour *b : behaviours)
    b->onDetach(this);
  if (!behaviours.empty())
    dropBehaviours();
}

// A boolean query of the value-protocol behaviours: the answer starts true and a behaviour may clear it.
bool Object::cmdAllBhv(int cmd)
{
  bool answer = true;
  send_cmd_to_bhv(this, cmd, VALUE_TYPE_BOOL, &answer, BHV_ID_ALL);
  return answer;
}

void Object::markFullChanged()
{
  // A behaviour that answers no keeps the whole subtree unmarked, not only this object.
  if (!cmdAllBhv(GUI_CMD_FULL_CHANGE_QUERY))
    return;
  stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  if (ObjScene::updateRendElemOnMarkFullChanged && rendElem)
    rendElem->update(this);
  for (Object *c : children)
    c->markFullChanged();
}

// Only asks the behaviours; the answer is dropped and no flag is set.
void Object::markHiddenObjChanged() { cmdAllBhv(GUI_CMD_FULL_CHANGE_QUERY); }

// Tree queries

Object *Object::findObject(const char *name, int prop_id, bool recursive)
{
  // Direct children are tried before going deeper, so a near match wins over one deep in an
  // earlier branch. The getProp test rules out children that lack the property.
  for (Object *c : children)
    if (c->finalProps.cmpiProp(prop_id, name) && c->finalProps.getProp(prop_id))
      return c;
  if (recursive)
    for (Object *c : children)
      if (Object *o = c->findObject(name, prop_id, true))
        return o;
  return nullptr;
}

// Compares o but doesn't read through it, so a pointer to a destroyed object may be passed. The
// object itself doesn't count as its own descendant.
bool Object::isObjExist(Object *o)
{
  for (Object *c : children)
    if (c == o)
      return true;
  for (Object *c : children)
    if (c->isObjExist(o))
      return true;
  return false;
}

Object *Object::findObjByUid(unsigned id)
{
  for (Object *c : children)
    if (c->uid == id)
      return c;
  for (Object *c : children)
    if (Object *o = c->findObjByUid(id))
      return o;
  return nullptr;
}

void Object::bringToTop()
{
  // The last child is the top one, as in getObjUnderPos, where later children win.
  if (!parent || parent->children.empty() || parent->children.back() == this)
    return;
  intptr_t i = parent->children.find(this);
  if (i < 0)
    return;
  parent->children.erase(i);
  parent->children.push_back(this);
}

static intptr_t find_from_end(const Tab<Object *> &t, const Object *o)
{
  for (intptr_t i = t.size() - 1; i >= 0; i--)
    if (t[i] == o)
      return i;
  return -1;
}

void Object::swapObject(Object *other)
{
  Object *objs[2] = {this, other};
  // Noted before the preparation and onDetach calls, which could change the lists.
  bool had_bhv[2] = {!behaviours.empty(), !other->behaviours.empty()};
  for (Object *o : objs)
  {
    scene->childPrepareForDel(o, true);
    for (IBehaviour *b : o->behaviours)
      b->onDetach(o);
  }
  intptr_t i1 = parent ? find_from_end(parent->children, this) : -1;
  intptr_t i2 = other->parent ? find_from_end(other->parent->children, other) : -1;
  // Both places must be found or neither object moves, though the behaviours have been detached by
  // then either way. The indexes are taken before any write, so two children of one parent swap
  // correctly as well.
  if (i1 >= 0 && i2 >= 0)
  {
    Object *p1 = parent, *p2 = other->parent;
    p1->children[i1] = other;
    p2->children[i2] = this;
    parent = p2;
    other->parent = p1;
  }
  for (int k = 0; k < 2; k++)
    if (had_bhv[k])
      objs[k]->dropBehaviours();
}

static constexpr uint32_t UNDER_POS_SKIP = OBJFLAG_POPUP | OBJFLAG_HIDE | OBJFLAG_NONE | OBJFLAG_DISABLED;

Object *Object::getObjUnderPos(short x, short y)
{
  if (modalCounter > 0)
    return nullptr;
  Object *found = nullptr;
  for (Object *c : children)
  {
    if (c->stProps.stFlags & UNDER_POS_SKIP)
      continue;
    Object *d = c->getObjUnderPos(x, y);
    // A descendant is preferred to its parent, even where the parent itself isn't hit, and a later
    // child replaces an earlier find. Flagged children are skipped with everything below them.
    if (d && !(d->stProps.stFlags & UNDER_POS_SKIP) && d->hitTest(x, y))
      found = d;
    else if (c->hitTest(x, y))
      found = c;
  }
  return found;
}

// Geometry

bool Object::hitTest(int x, int y)
{
  if (!rendElem || (stProps.stFlags & OBJFLAG_HIDE))
    return false;
  // x and y are local copies here, so turning them into the view's own coordinates doesn't affect
  // the caller.
  if (viewTmIdx >= 0)
    scene->convertToLocal(viewTmIdx, x, y);
  return rendElem->pointInObj(x, y);
}

bool Object::touchIncHitTest(int x, int y)
{
  if (!rendElem || (stProps.stFlags & OBJFLAG_HIDE))
    return false;
  if (viewTmIdx >= 0)
    scene->convertToLocal(viewTmIdx, x, y);
  return rendElem->squareCrossObj(x, y, scene->touchMargin);
}

bool Object::pointInObj(short x, short y, bool skip_own)
{
  if (!skip_own && hitTest(x, y))
    return true;
  // The common mask spares the loop for objects where no behaviour tests hits itself.
  if (!(bhvCommonMask & BHV_EV_HIT_TEST))
    return false;
  int32_t pt[2] = {x, y};
  for (IBehaviour *b : behaviours)
    if ((b->getEventMask() & BHV_EV_HIT_TEST) && b->onCmd(this, GUI_CMD_POINT_IN_OBJ, 0, pt))
      return true;
  return false;
}

IPoint2 Object::getScreenPos() const { return rendElem ? IPoint2(rendElem->x, rendElem->y) : IPoint2(-1, -1); }

Point2 Object::getCenterCoord() const
{
  if (!rendElem)
    return Point2(0, 0);
  int px = 50, py = 50;
  finalProps.getPropInt2(PROPID_MOUSE_POINTER_ANCHOR, px, py);
  // The anchor is in percent: x 100, width 200 and anchor 25 give 150.
  return Point2(px * 0.01f * rendElem->width + rendElem->x, py * 0.01f * rendElem->height + rendElem->y);
}

bool Object::isInteractive() const
{
  if ((stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE)) || (stProps.stFlags2 & OBJFLAG2_UNDER_WINDOW) || modalCounter > 0)
    return false;
  if (finalProps.cmpProp(PROPID_ENABLE, BSID_no) || finalProps.cmpProp(PROPID_SKIP_NAVIGATION, BSID_yes))
    return false;
  // Navigation is opt-in: an object without the interactive property set to yes is left out.
  return finalProps.cmpProp(PROPID_INTERACTIVE, BSID_yes);
}
} // namespace vegui
