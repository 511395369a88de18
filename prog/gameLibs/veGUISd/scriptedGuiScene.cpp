// The scripted GUI scene host: its scene, the handlers that object properties name, the queues of script
// actions and the content operations that keep the handlers in step with the tree.
#include <veGUISd/ves_guiSdBind.h>

#include <veGUI/calculator.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>

#include <drv3d/vestaFrameNo.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <sdplus/sdoradivVM.h>
#include <sdplus/sdplus.h>
#include <sdplus/sdvestaErr.h>
#include <sdstdlib/sdstdaux.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <memory>
#include <string>

using vegui::Object;
using vegui::ObjScene;

// Receives the text that report() formats. It is static, so a replacement serves every host, and a
// replacement that returns lets the reporting method carry on to its own error return.
ScriptedGuiScene::ErrorHandler ScriptedGuiScene::sdErrorHandler = &ScriptedGuiScene::defaultErrorHandler;
bool ScriptedGuiScene::shouldRobustLoadDataBlocks = false;

// Goes through "%s" so that percent signs inside the message, for example from a file name, are
// not taken as format directives.
void ScriptedGuiScene::defaultErrorHandler(const char *text) { VES_FATAL("%s", text ? text : ""); }

namespace
{
void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so a message longer than 1023 characters is cut rather than
// overrun. The handler gets a pointer to this stack buffer and must copy the text if it wants to
// keep it after returning.
void report(const char *fmt, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  ScriptedGuiScene::sdErrorHandler(buf);
}

// Turns on a static DataBlock flag for the length of one load. The member initializer reads the
// old value before the constructor body sets the flag, so scopes can nest and each one puts back
// what it found, also when the load leaves by an exception.
struct SimpleStringScope
{
  bool prev = DataBlock::allowSimpleString;
  SimpleStringScope() { DataBlock::allowSimpleString = true; }
  ~SimpleStringScope() { DataBlock::allowSimpleString = prev; }
};

// Parses a markup file with simple strings allowed. A null name is loaded as an empty one, and
// success is judged by the block's validity alone, so callers need to test the result before using
// blk.
bool load_blk_file(DataBlock &blk, const char *file_name)
{
  SimpleStringScope ss;
  blk.setRobustLoad(ScriptedGuiScene::shouldRobustLoadDataBlocks);
  blk.load(file_name ? file_name : "");
  return blk.isValid();
}

bool load_blk_text(DataBlock &blk, const char *text, int size)
{
  SimpleStringScope ss;
  blk.setRobustLoad(ScriptedGuiScene::shouldRobustLoadDataBlocks);
  blk.loadText(text, size);
  return blk.isValid();
}

// Yields printable text for log lines: a null object and an object without an id both give
// "<null>", so the result can go straight to a %s.
const char *obj_id(Object *obj)
{
  const char *id = obj ? obj->props.getProp(vegui::PROPID_ID) : nullptr;
  return id ? id : "<null>";
}

// Raises the flag at most once per round of changes. onFirstMarkChanged runs on the step from
// unchanged to changed and sees the flag still clear; further marks do nothing until a
// recalculation resets it.
void mark_scene_changed(ObjScene *s)
{
  if (!s->isChanged)
  {
    s->onFirstMarkChanged();
    s->isChanged = true;
  }
}
} // namespace

// Host

ScriptedGuiScene::ScriptedGuiScene(int str_table_size) : handlerGroups(uimem), strTableSize(str_table_size)
{
  // Starts as a script null so that selfInstance is a well-formed value before a real instance is
  // stored in it.
  selfInstance._type = OT_NULL;
  selfInstance._unVal.pUserPointer = nullptr;
  for (int i = 0; i < EVENT_COUNT; i++)
  {
    // Sound property names are registered up front, one per event, with an empty event name
    // standing in where none exists. onGuiEvent can then index sndPropIds by event id without any
    // string work.
    const char *ev = vegui::get_event_name_by_id(i);
    std::string name = std::string("snd_") + (ev ? ev : "");
    sndPropIds[i] = vegui::add_prop_name_id(name.c_str());
  }
}

// Order matters here. closeScene needs the magic still intact because it calls checkAlive, and the
// act tokens are marked before the memory goes, so that every act() frame still on the stack
// learns that its host is gone.
ScriptedGuiScene::~ScriptedGuiScene()
{
  if (magic == MAGIC)
    closeScene();
  // Empties the batch that an act() further up the stack is walking, which releases its script
  // references now. That loop works on a copy of the current action and tests its token before it
  // looks at the batch again.
  if (runningDelayedActions)
  {
    std::vector<Action>().swap(*runningDelayedActions);
    runningDelayedActions = nullptr;
  }
  // act() calls can nest, each linking its token to the previous one, so the whole chain is marked
  // and not just the innermost.
  for (ActToken *t = actToken; t; t = t->prev)
    t->destroyed = true;
  magic = DEAD_MAGIC;
  std::vector<Action>().swap(suspendedActions);
  std::vector<Action>().swap(delayedActions);
  freeGroups();
}

// Public operations call this before touching members. The fatal handler may return, so the false
// result must still be honoured by the caller.
bool ScriptedGuiScene::checkAlive() const
{
  if (magic == MAGIC)
    return true;
  VES_FATAL("SdoradivError: attempt to use deleted gui scene!");
  return false;
}

// Leaves exactly one value on the script stack in both cases, so callers can count on a fixed
// stack depth.
void ScriptedGuiScene::pushSelf(HSDORADIVVM v) const
{
  if (hasSelfInstance)
    sd_pushobject(v, selfInstance);
  else
    sd_pushnull(v);
}

// The groups own their handler records and are owned by handlerGroups, so records go first, then
// groups, then the table. Afterwards the table is empty, which makes onGuiEvent return false and
// makes handler collection bind nothing until a scene load rebuilds it.
void ScriptedGuiScene::freeGroups()
{
  for (EventHandlerGroup *g : handlerGroups)
  {
    for (EventHandler *h : *g)
      delete h;
    delete g;
  }
  handlerGroups.clear_and_shrink();
}

int ScriptedGuiScene::handlerCount() const
{
  int n = 0;
  for (EventHandlerGroup *g : handlerGroups)
    n += (int)g->size();
  return n;
}

// Does nothing if a scene already exists. Otherwise it creates one and copies in the settings kept
// on the host (updates flag, error handler, input callback), which is why those setters work
// before any scene is loaded and survive a reload.
void ScriptedGuiScene::allocScene()
{
  if (scene)
    return;
  const DataBlock *settings = nullptr;
  if (vgs_get_game_params)
    if (const DataBlock *gp = vgs_get_game_params())
      settings = gp->getBlockByName(gp->getNameId("guiSettings"), -1, true);
  scene = new ObjScene(settings, strTableSize);
  lastScene = scene;
  scene->userEventNotify = this;
  scene->owner = this;
  scene->updatesEnabled = updatesEnabled;
  VES_ASSERT(scene->customObjectRemover == NULL);
  scene->customObjectRemover = this;
  if (errorHandler)
    scene->errorHandler = errorHandler;
  if (inputCallback)
    scene->inputCallback = inputCallback;
}

// Applies styles and layout at once. The work itself may mark the scene changed again, so a second
// pass follows in that case; if it is still marked after two, the flag stays set for a later
// update instead of looping on.
void ScriptedGuiScene::forceApply(ObjScene *s)
{
  for (int pass = 0; pass < 2; pass++)
  {
    if (!s->updatesEnabled)
    {
      // With updates switched off the request is remembered in the flag, and
      // setUpdatesEnabled(true, true) or a later applyPendingChanges picks it up.
      s->isChanged = true;
      return;
    }
    s->isChanged = false;
    s->applyCss(true);
    s->recalc();
    if (!s->isChanged)
      return;
  }
}

// An invalid block is refused before anything is closed, so the current scene stays. Past that
// point the old scene is gone: if the markup fails to load, the host keeps a freshly allocated
// scene with no handler groups, and events go unhandled.
bool ScriptedGuiScene::loadSceneFromDataBlock(const DataBlock &blk, const SdoradivObject &handlers)
{
  if (!checkAlive())
    return false;
  VES_ASSERT_RETURN(blk.isValid(), false);
  closeScene();
  allocScene();
  if (!scene->loadScene(blk, nullptr, ""))
    return false;
  VES_ASSERTF_RETURN(scene->root, false, "scene->getRoot()");
  // One group is made per event, so the position in handlerGroups is the event id. They are built
  // after loading, so events raised while the markup loads find an empty table and are ignored.
  freeGroups();
  handlerGroups.reserve(EVENT_COUNT);
  for (int i = 0; i < EVENT_COUNT; i++)
    handlerGroups.push_back(new EventHandlerGroup(uimem));
  // Styles are applied before handlers are collected because the handler names are read from
  // finalProps.
  scene->root->applyCss(true, false);
  forceApply(scene);
  if (!handlers.IsNull() && scene && scene->root)
    collectEventHandlers(scene->root, handlers);
  return true;
}

void ScriptedGuiScene::loadSceneFromText(const char *data, int size, const SdoradivObject &handlers)
{
  if (!checkAlive())
    return;
  VES_ASSERT_RETURN(data);
  VES_ASSERT(size >= 0);
  // The size is checked before parsing, so a negative one ends in the error report without
  // reaching loadText. Text that does not parse also leaves the current scene in place.
  DataBlock blk(tmpmem);
  bool ok = size >= 0 && load_blk_text(blk, data, size);
  if (!ok || !loadSceneFromDataBlock(blk, handlers))
    report("Error loading scene");
}

void ScriptedGuiScene::loadScene(const char *file_name, const SdoradivObject &handlers)
{
  if (!checkAlive())
    return;
  DataBlock blk(tmpmem);
  // The || stops at a file that fails to parse, so the old scene is closed only once the new
  // markup is known to be valid.
  if (!load_blk_file(blk, file_name) || !loadSceneFromDataBlock(blk, handlers))
    report("Failed to load GUI markup from '%s'", file_name ? file_name : "");
}

// Handlers are freed first, so events raised while the scene is being deleted find no groups and
// run no script. The delayed queue is cleared last, which also drops anything queued during the
// teardown.
void ScriptedGuiScene::closeScene()
{
  if (!checkAlive())
    return;
  freeGroups();
  if (HSDORADIVVM v = SdoradivVM::_VM)
  {
    // Logs the script call stack to show who closed the scene. The first byte is zeroed beforehand
    // and the last one afterwards, so the text stays terminated whatever was written in between.
    char stack[1024];
    stack[0] = 0;
    sdvesta_printcallstack(v, stack, sizeof(stack), true);
    stack[sizeof(stack) - 1] = 0;
    debug("%s: %s", "closeScene", stack);
    debug_flush(false);
  }
  if (scene)
  {
    // The member is cleared before the delete, so code called back from the scene's destructor
    // sees a host without a scene instead of one half destroyed.
    ObjScene *s = scene;
    scene = nullptr;
    if (lastScene == s)
      lastScene = nullptr;
    delete s;
  }
  clearDelayed();
}

// One tick runs in a fixed order: the scene, the delayed actions, the suspended actions if a flush
// was asked for, then a due recalculation. Each step that can run script is followed by a test of
// the token, since members may not be touched once the host is destroyed.
void ScriptedGuiScene::act(float dt)
{
  // On the heap: the host keeps its address while handlers run, and a handler may destroy the host.
  std::unique_ptr<ActToken> held(new ActToken);
  ActToken &token = *held;
  token.prev = actToken;
  actToken = &token;
  if (scene)
    scene->act(dt);
  if (token.destroyed)
    return;

  // a detached list: handlers may queue more (for the next act) or destroy the host
  std::vector<Action> running;
  // The swap leaves delayedActions empty for new entries. An action that queues itself again
  // therefore runs once per act and cannot keep this loop going for ever.
  running.swap(delayedActions);
  runningDelayedActions = &running;
  for (size_t i = 0; i < running.size(); i++)
  {
    // A copy, because the destructor may empty the batch while this very action is running.
    Action a = running[i];
    // Deferred calls carry no event context: the object is null, the initializer unknown and the
    // text empty, even if the action came from a delayed object handler.
    callHandlerFunc(a, nullptr, vegui::INITIALIZER_UNKNOWN, "", "<unknown delayed>");
    if (token.destroyed)
      return;
  }
  // The vector is local, so the pointer to it must be cleared before it goes out of scope.
  runningDelayedActions = nullptr;
  running.clear();

  if (suspendedFlushRequested)
  {
    // Unlike the delayed batch, this list is walked in place and its size is read anew each round,
    // so an action that performs another suspended one has it run in the same flush.
    for (size_t i = 0; i < suspendedActions.size(); i++)
    {
      Action a = suspendedActions[i];
      callHandlerFunc(a, nullptr, vegui::INITIALIZER_UNKNOWN, "", "<unknown suspended>");
      if (token.destroyed)
        return;
    }
    suspendedActions.clear();
    suspendedFlushRequested = false;
  }

  // A recalcFrameNo of -1 means that nothing is waiting. A request made in frame 100 stores 101
  // and is served by the first act() in frame 101 or later, then the slot is cleared.
  if (recalcFrameNo >= 0 && uint32_t(vesta_frame_no) >= uint32_t(recalcFrameNo))
  {
    VES_ASSERT(objToRecalc);
    // the object may have died since it was named
    if (objToRecalc && Object::isLiveObject(objToRecalc) && objToRecalc->isValid())
    {
      objToRecalc->markFullChanged();
      if (objToRecalc->scene)
        mark_scene_changed(objToRecalc->scene);
    }
    recalcFrameNo = -1;
    objToRecalc = nullptr;
  }
  // Reached only while the host is alive. The early returns above skip it because actToken then
  // belongs to a destroyed object.
  actToken = token.prev;
}

void ScriptedGuiScene::setErrorHandler(ObjScene::IErrorHandler *h)
{
  errorHandler = h;
  if (scene)
    scene->errorHandler = h;
}

void ScriptedGuiScene::setInputCallback(ObjScene::IInputCallback *cb)
{
  inputCallback = cb;
  if (scene)
    scene->inputCallback = cb;
}

// There is a single slot: a second call before the recalculation replaces the object of the first.
// The pointer is not owned, and act() checks that the object still lives before using it.
void ScriptedGuiScene::recalcOnNextFrame(Object *obj)
{
  if (!checkAlive() || !obj)
    return;
  objToRecalc = obj;
  recalcFrameNo = int(vesta_frame_no + 1);
}

// The flag is kept on the host for future scenes and passed to the current one. Turning updates on
// applies pending changes immediately only with apply_now; otherwise they stay marked.
void ScriptedGuiScene::setUpdatesEnabled(bool enable, bool apply_now)
{
  if (!checkAlive())
    return;
  updatesEnabled = enable;
  if (!scene)
    return;
  scene->updatesEnabled = enable;
  if (enable && apply_now && scene->isChanged)
    forceApply(scene);
}

// Same two-pass scheme as forceApply, but it does nothing for an unchanged scene unless forced.
// With force the first pass runs regardless, and the second still depends on whether the first one
// left the scene marked.
void ScriptedGuiScene::applyPendingChanges(bool force)
{
  if (!checkAlive() || !scene)
    return;
  for (int pass = 0; pass < 2; pass++)
  {
    if (!scene->isChanged && !force)
      return;
    if (!scene->updatesEnabled)
    {
      scene->isChanged = true;
      return;
    }
    scene->isChanged = false;
    scene->applyCss(true);
    scene->recalc();
    if (!scene->isChanged)
      return;
  }
}

// Evaluates a size expression to whole units and gives 0 when there is no scene or the text does
// not parse, so a failure cannot be told from a real zero.
int ScriptedGuiScene::calcString(const char *expr, Object *obj)
{
  if (!scene || !scene->strTable || !scene->calc)
    return 0;
  const char *pooled = scene->strTable->addStr(expr);
  if (!pooled)
    return 0;
  const short *idx = scene->calc->parseStrToCoefs(pooled);
  if (!idx || idx[0] < 0)
    return 0;
  const vegui::Calculator::PpCoefs &c = scene->calc->getCoefs(idx[0]);
  // With flags set the value depends on an object and is computed from it; without an object only
  // the constant part c.c is used.
  float x = (c.flags && obj) ? c.calcMore(obj) : c.c;
  // Rounds to nearest with halves going up: 2.5 becomes 3 and -2.5 becomes -2. A plain cast would
  // cut toward zero.
  return (int)floorf(x + 0.5f);
}

void ScriptedGuiScene::initCursor(const char *cursor_blk_file, const char *cursor_name)
{
  if (!checkAlive())
    return;
  if (!scene)
  {
    logerr("initCursor(%s, %s) called with no loaded gui scene", cursor_blk_file, cursor_name);
    return;
  }
  DataBlock blk(tmpmem);
  blk.load(cursor_blk_file ? cursor_blk_file : "");
  scene->loadCursorData(&blk);
  scene->setCursor(cursor_name, false);
}

void ScriptedGuiScene::setCursorSizeMul(float k)
{
  if (checkAlive() && scene)
    scene->setCursorSizeMul(k);
}
void ScriptedGuiScene::showCursor(bool on)
{
  if (checkAlive() && scene)
    scene->showCursor(on);
}
// The multiplier is static in ObjScene, so it is shared by all scenes, although this call is
// ignored while the host has none.
void ScriptedGuiScene::setPatternSizeMul(float k)
{
  if (checkAlive() && scene)
    ObjScene::setPatternSizeMul(k);
}
void ScriptedGuiScene::sleepKeyRepeat(bool on)
{
  if (checkAlive() && scene)
    scene->sleepKeyRepeat(on);
}
// Sends a press followed at once by a release at the same point. 1 << btn turns the button index
// into a bit, so button 0 gives 1 and button 2 gives 4, while the release passes 0. Coordinates
// are narrowed to short and must fit its range.
void ScriptedGuiScene::simulateMouseClick(int x, int y, int btn)
{
  if (!checkAlive() || !scene)
    return;
  scene->onMouseEvent(vegui::IEV_MOUSE_DOWN, btn, short(x), short(y), 1 << btn);
  scene->onMouseEvent(vegui::IEV_MOUSE_UP, btn, short(x), short(y), 0);
}
void ScriptedGuiScene::simulateMouseBtnDown(int x, int y, int btn)
{
  if (checkAlive() && scene)
    scene->onMouseEvent(vegui::IEV_MOUSE_DOWN, btn, short(x), short(y), 1 << btn);
}
void ScriptedGuiScene::simulateMouseBtnUp(int x, int y, int btn)
{
  if (checkAlive() && scene)
    scene->onMouseEvent(vegui::IEV_MOUSE_UP, btn, short(x), short(y), 0);
}
void ScriptedGuiScene::markObjectAttached(Object *obj)
{
  if (checkAlive() && scene)
    scene->markObjectDetached(obj, false);
}
void ScriptedGuiScene::markObjectDetached(Object *obj)
{
  if (checkAlive() && scene)
    scene->markObjectDetached(obj, true);
}
// Returns -1 when nothing was started because the host has no scene or no block was given;
// otherwise the scene's own result is passed on.
int ScriptedGuiScene::loadSceneDetached(Object *obj, const DataBlock *blk, bool async)
{
  if (!checkAlive() || !scene || !blk)
    return -1;
  return scene->loadSceneDetached(obj, *blk, async);
}
int ScriptedGuiScene::applyPendingChangesForDetached(Object *obj, bool async)
{
  if (!checkAlive() || !scene)
    return -1;
  return scene->applyPendingChangesForDetached(obj, async);
}
// Compares against the last detached job id, so job 5 counts as done once that id is 5 or higher.
// This relies on ids growing in the order the jobs finish.
bool ScriptedGuiScene::isAsyncJobDone(int job_id)
{
  if (!checkAlive() || !scene)
    return false;
  return scene->lastDetachedJobId >= job_id;
}
void ScriptedGuiScene::updateTooltip(Object *obj)
{
  if (checkAlive() && scene)
    scene->updateTooltipForObj(obj);
}
void ScriptedGuiScene::blockSceneInput(const char *cursor_name)
{
  if (checkAlive() && scene)
    scene->blockSceneInput(cursor_name);
}
void ScriptedGuiScene::unblockSceneInput()
{
  if (checkAlive() && scene)
    scene->unblockSceneInput();
}
const char *ScriptedGuiScene::getConstantValue(const char *name) { return scene ? scene->getConstantValue(name) : nullptr; }
// Styles are reapplied only if the file loaded; a failed load returns false without triggering
// that work.
bool ScriptedGuiScene::addCssFromFile(const char *file_name)
{
  if (!scene)
    return false;
  bool ok = scene->loadCss(file_name, nullptr);
  if (ok)
    scene->applyCssChanges();
  return ok;
}
void ScriptedGuiScene::deselectCurObj()
{
  if (scene)
    scene->selectTrg(nullptr, false, true);
}
bool ScriptedGuiScene::isInObjSceneAct() { return scene && scene->inAct; }
void ScriptedGuiScene::updateMousePosition()
{
  if (scene)
    scene->needMouseUpdate = true;
}
void ScriptedGuiScene::playSound(const char *name)
{
  if (soundPlayer && name && *name)
    soundPlayer->play(name);
}
void ScriptedGuiScene::setUseGamepadCursorControl(bool on) { ObjScene::setUseGamepadCursorControl(on); }

// Handler binding

void ScriptedGuiScene::buildPropIds(PropId (&ids)[EVENT_COUNT])
{
  // Both ids come from one buffer: for an event called "click" it holds "_on_click", and skipping
  // the first character gives "on_click". The ids are looked up and not registered, so a name no
  // markup has used yet comes back negative, and the table must be built after the markup is
  // loaded.
  for (int i = 0; i < EVENT_COUNT; i++)
  {
    char buf[256];
    const char *ev = vegui::get_event_name_by_id(i);
    // an event without a name gives a property name nothing registers
    snprintf(buf, sizeof(buf), "_on_%s", ev ? ev : "\x01");
    buf[sizeof(buf) - 1] = 0;
    ids[i].onId = vegui::get_prop_name_id(buf + 1);
    ids[i].delayedOnId = vegui::get_prop_name_id(buf);
  }
}

// Entry point that builds the id table once and hands it to the recursion. Null handlers bind
// nothing at all, not even names starting with "::" that would not need the table.
void ScriptedGuiScene::collectEventHandlers(Object *obj, const SdoradivObject &handlers)
{
  if (handlers.IsNull() || !obj)
    return;
  PropId ids[EVENT_COUNT];
  buildPropIds(ids);
  collectEventHandlersImpl(obj, handlers, ids);
}

// Walks the subtree and adds at most one record per object and event. It does not look for
// existing records, so a caller that binds an object again must free the old ones first, as
// replaceContent does.
void ScriptedGuiScene::collectEventHandlersImpl(Object *obj, const SdoradivObject &handlers, const PropId *ids)
{
  for (int i = 0; i < EVENT_COUNT && i < (int)handlerGroups.size(); i++)
  {
    // Neither spelling of this event is known as a property name, so no object can carry it.
    if (ids[i].onId < 0 && ids[i].delayedOnId < 0)
      continue;
    const char *val = ids[i].onId >= 0 ? obj->finalProps.getProp(ids[i].onId) : nullptr;
    bool delayed = false;
    // The delayed spelling is consulted only when the plain one is absent; an object with both
    // gets an immediate handler.
    if (!val && ids[i].delayedOnId >= 0)
    {
      val = obj->finalProps.getProp(ids[i].delayedOnId);
      delayed = val != nullptr;
    }
    if (!val)
      continue;

    // Chooses where the function is looked up. "fire" is taken from handlers, "::fire" from the
    // root table, and "::menu.fire" from the root's table "menu". Only the first dot splits, so
    // "::a.b.c" looks in "a" for a single key "b.c". The chosen table also becomes the function's
    // environment when it is called.
    SdoradivObject env = handlers;
    std::string name = val;
    if (strncmp(val, "::", 2) == 0)
    {
      env = *SdoradivVM::GetRootTable();
      const char *rest = val + 2;
      const char *dot = strchr(rest, '.');
      if (dot)
      {
        std::string table(rest, dot - rest);
        env = env.GetValue(table.c_str());
        name = dot + 1;
      }
      else
        name = rest;
    }
    SdoradivObject fn;
    // A missing table leaves fn null, so it ends in the same report as a missing function.
    if (!env.IsNull())
      fn = env.GetValue(name.c_str());
    if (fn.IsNull())
    {
      report("Missing function '%s'", val);
      // One bad name does not stop the rest: the remaining events and the children are still
      // bound.
      continue;
    }
    EventHandler *h = new EventHandler;
    h->obj = obj;
    h->func.vm = SdoradivVM::_VM;
    h->func.object = env;
    h->func.func = fn;
    h->delayed = delayed;
    // Keeps the property text as written, including any "::" prefix, so log messages show what the
    // markup says.
    h->name = val;
    handlerGroups[i]->push_back(h);
  }
  for (intptr_t c = 0; c < (intptr_t)obj->children.size(); c++)
    collectEventHandlersImpl(obj->children[c], handlers, ids);
  // An object attached as a clone is not reached through children, so its tree is bound
  // separately.
  if (obj->scene)
    if (Object *attached = obj->scene->getClonedObject(obj, 0))
      collectEventHandlersImpl(attached, handlers, ids);
}

// Finds the record for this object and event and runs or queues it. Returns true if a handler was
// found and false otherwise, whatever the script itself did.
bool ScriptedGuiScene::onGuiEvent(int event_id, Object *obj, void *data, vegui::InitializerType init)
{
  if (handlerGroups.empty())
    return false;
  VES_ASSERT_RETURN(event_id >= 0 && event_id < handlerGroups.count(), false);

  // Sounds are played for events caused by input, not for those raised by code, and before the
  // handler lookup, so an object needs no handler to make one.
  if (soundPlayer && init == vegui::INITIALIZER_INPUT && event_id <= 29 && obj)
    if (const char *snd = obj->finalProps.getProp(sndPropIds[event_id]))
      if (*snd)
        soundPlayer->play(snd);

  EventHandlerGroup &g = *handlerGroups[event_id];
  const char *text = "";
  if (event_id == vegui::EVENT_LINK_CLICK || event_id == vegui::EVENT_LINK_RCLICK)
  {
    // For link events the data pointer is read as a string and passed to the handler as its text
    // argument.
    if (!g.empty() && data)
      text = (const char *)data;
  }
  else
  {
    if (event_id == vegui::EVENT_DBL_CLICK && obj && (obj->stProps.stFlags & vegui::OBJFLAG_DISABLED))
      return false;
    // A right click whose data is an empty string is dropped without running a handler, whereas
    // null data lets it through.
    if (event_id == vegui::EVENT_R_CLICK && data && *(const char *)data == 0)
      return false;
  }

  for (EventHandler *h : g)
  {
    if (h->obj != obj)
      continue;
    if (h->delayed)
    {
      // Only the function and its environment are queued, not the object or the text. The event
      // counts as handled now, though the script runs in a later step of act().
      delayedActions.push_back(h->func);
      return true;
    }
    // the call may free the record
    Action fn = h->func;
    std::string name = h->name.c_str() ? h->name.c_str() : "";
    // The loop must end right after this call, since the script may have closed the scene or
    // removed elements and so changed or freed the group being iterated.
    callHandlerFunc(fn, obj, init, text, name.c_str());
    return true;
  }
  return false;
}

// Calls a script function with as many arguments as it declares, in the order object, initializer,
// text. It runs on the current SdoradivVM::_VM rather than on fn.vm, and it is meant to leave the
// script stack at the height it had on entry.
void ScriptedGuiScene::callHandlerFunc(const Action &fn, Object *obj, vegui::InitializerType init, const char *text,
  const char *name)
{
  HSDORADIVVM v = SdoradivVM::_VM;
  if (!v)
  {
    logerr("SdoradivVM::GetVMPtr()=NULL in callHandlerFunc(%s, %s)", name, text);
    return;
  }
  const SDInteger prevTop = sd_gettop(v);
  // The closure goes first and its environment second, so index -2 is the closure in the query
  // below and the environment is already in place as the first call argument.
  sd_pushobject(v, fn.func.GetObjectHandle());
  sd_pushobject(v, fn.object.GetObjectHandle());
  SDInteger nparams = 0, nfreevars = 0;
  if (SD_FAILED(sd_getclosureinfo(v, -2, &nparams, &nfreevars)))
  {
    debug("incorrect type of call handler func %s, object = %p, id = %s", name, (const void *)obj, obj_id(obj));
    if (SD_FAILED(sd_getclosureinfo(v, -2, &nparams, &nfreevars)))
    {
      sd_settop(v, prevTop);
      VES_ASSERT(SD_SUCCEEDED(sd_getclosureinfo(v, -2, &nparams, &nfreevars)));
      return;
    }
  }
  // The parameter count includes the hidden "this". A function (obj, init) reports 3, which gives
  // declared = 2, and the call below then passes 3 values: the environment, the object and the
  // initializer.
  const SDInteger declared = nparams - 1;
  if (declared < 0 || declared > 3)
  {
    sd_settop(v, prevTop);
    report("Callback function must have not more than 3 parameters. callHandlerFunc(%s, %s)", name, text);
    return;
  }
  try
  {
    if (declared >= 1)
      push_vegui_object(v, obj);
    if (declared >= 2)
      sd_pushinteger(v, (SDInteger)init);
    if (declared >= 3)
      sd_pushstring(v, text, -1);
  }
  catch (...)
  {
    // Pushing arguments may throw; the stack is put back before the exception goes on, otherwise
    // the closure and environment would stay on it.
    sd_settop(v, prevTop);
    throw;
  }
  if (SD_FAILED(sd_call(v, declared + 1, SDFalse, SDTrue)))
    debug("failed to call handler func %s, object = %p, id = %s", name, (const void *)obj, obj_id(obj));
  // The call consumes its arguments but leaves the closure, which is removed here.
  sd_pop(v, 1);
  VES_ASSERT(sd_gettop(v) == prevTop);
  sd_settop(v, prevTop);
}

// Copies the records of one object only; its children are not visited.
void ScriptedGuiScene::cloneObjectEventHandlers(Object *new_obj, Object *src_obj)
{
  for (EventHandlerGroup *g : handlerGroups)
    for (intptr_t i = (intptr_t)g->size() - 1; i >= 0; i--)
    {
      EventHandler *src = (*g)[i];
      if (src->obj != src_obj)
        continue;
      EventHandler *h = new EventHandler;
      h->obj = new_obj;
      h->func = src->func;
      h->delayed = src->delayed;
      h->name = src->name;
      g->push_back(h);
    }
}

void ScriptedGuiScene::freeEventHandlers(Object *obj)
{
  // Walks backwards so that erasing an entry does not shift those still to be visited.
  for (EventHandlerGroup *g : handlerGroups)
    for (intptr_t i = (intptr_t)g->size() - 1; i >= 0; i--)
      if ((*g)[i]->obj == obj)
      {
        delete (*g)[i];
        g->erase(i);
      }
  for (intptr_t c = 0; c < (intptr_t)obj->children.size(); c++)
    if (obj->children[c]->isValid())
      freeEventHandlers(obj->children[c]);
}

void ScriptedGuiScene::onUserDataDelete(Object *obj)
{
  // The stored pointer is cast without a check, so user data set on an object must be a
  // GuiUserData created with new.
  if (obj && obj->getUserData())
    delete (GuiUserData *)obj->getUserData();
}

// Queues a call for the next act(). Only script closures are accepted, so a native function is
// reported as invalid and not queued.
void ScriptedGuiScene::performDelayed(const SdoradivObject &self, const SdoradivObject &func)
{
  if (!checkAlive())
    return;
  VES_ASSERT(!self.IsNull());
  VES_ASSERT(!func.IsNull());
  if (self.IsNull() || func.IsNull() || func.GetType() != OT_CLOSURE)
  {
    if (SdoradivVM::_VM)
      sdstd_printcallstack(SdoradivVM::_VM);
    report("%s: invalid obj (type = %d) or func (type = %d)", "performDelayed", (int)self.GetType(), (int)func.GetType());
    return;
  }
  delayedActions.push_back(Action{SdoradivVM::_VM, self, func});
}

// Touches the delayed queue alone: suspended actions stay, as does a batch that act() has already
// detached.
void ScriptedGuiScene::clearDelayed()
{
  if (checkAlive())
    delayedActions.clear();
}

void ScriptedGuiScene::performSuspended(const SdoradivObject &self, const SdoradivObject &func)
{
  if (!checkAlive())
    return;
  if (self.IsNull() || func.IsNull() || func.GetType() != OT_CLOSURE)
  {
    report("%s: invalid obj (type = %d) or func (type = %d) for performSuspended", "performSuspended",
      (int)self.GetType(), (int)func.GetType());
    return;
  }
  suspendedActions.push_back(Action{SdoradivVM::_VM, self, func});
  // Adding an action withdraws a flush that has not run yet. After perform, flush, perform, both
  // actions wait until flushSuspendedActions is called again.
  suspendedFlushRequested = false;
}

// Only sets a request; the actions run inside a later act(), not within this call.
void ScriptedGuiScene::flushSuspendedActions()
{
  if (checkAlive())
    suspendedFlushRequested = true;
}

// Content

Object *ScriptedGuiScene::getObjectById(const char *id)
{
  VES_ASSERT_RETURN(scene, nullptr);
  // A null or empty id means the scene root, which lets script callers address the whole scene
  // without naming it.
  if (!id || !*id)
    return scene->root;
  Object *o = scene->root ? scene->findObject(id, scene->root, vegui::PROPID_ID) : nullptr;
  if (!o)
    report("Object with id = '%s' not found", id);
  return o;
}

// Accepts either an id string or an object proxy at the given index. An id that is not found is
// reported by getObjectById; the report below covers other types, missing arguments and proxies
// whose object is gone.
Object *ScriptedGuiScene::getObjectFromSdStack(HSDORADIVVM v, int idx)
{
  if (idx <= sd_gettop(v) && sd_gettype(v, idx) == OT_STRING)
  {
    const SDChar *id = nullptr;
    sd_getstring(v, idx, &id);
    return getObjectById(id);
  }
  if (idx <= sd_gettop(v))
    if (vegui::ProxyObject *p = get_vegui_proxy(v, idx))
      if (p->obj)
        return p->obj;
  report("SdoradivError: can't get gui object");
  return nullptr;
}

// Parses the file once and builds count elements from the same block, returning the last one. With
// count below 1 the file is still read, so a bad file is reported, but nothing is created and the
// result is null.
Object *ScriptedGuiScene::createMultiElementsByObject(Object *parent, const char *blk_file, const char *tag, int count,
  const SdoradivObject &handlers)
{
  if (!checkAlive())
    return nullptr;
  if (!parent)
  {
    report("Bad parent for createElementByObject");
    return nullptr;
  }
  DataBlock blk(tmpmem);
  if (!load_blk_file(blk, blk_file))
  {
    report("Failed to load '%s'", blk_file ? blk_file : "");
    return nullptr;
  }
  if (count < 1)
    return nullptr;
  // Work goes through the parent's own scene and not through the host's member.
  ObjScene *s = parent->scene;
  Object *last = nullptr;
  for (int i = 0; i < count; i++)
  {
    Object *o = s->createObject(parent, -1, -1);
    // The object is listed as loading until it has been added to its parent, and the push and pop
    // must stay paired around these steps.
    s->loadingObjs.push_back(o);
    o->loadBlk(blk, tag);
    s->loadCssStyle(o);
    s->replConstInObj(o);
    s->addObject(parent, o, -1);
    s->loadingObjs.pop_back();
    forceApply(s);
    // the table is built after loading: the markup may bring the first "on_" names
    collectEventHandlers(o, handlers);
    last = o;
  }
  return last;
}

Object *ScriptedGuiScene::createElementByObject(Object *parent, const char *blk_file, const char *tag,
  const SdoradivObject &handlers)
{
  return createMultiElementsByObject(parent, blk_file, tag, 1, handlers);
}

Object *ScriptedGuiScene::createElement(Object *parent, const char *tag, const SdoradivObject &handlers)
{
  if (!checkAlive())
    return nullptr;
  if (!parent)
  {
    report("Bad parent for createElement");
    return nullptr;
  }
  ObjScene *s = parent->scene;
  // The block stays empty: the element gets its tag and styles but no content. The steps otherwise
  // follow createMultiElementsByObject.
  DataBlock blk(tmpmem);
  Object *o = s->createObject(parent, -1, -1);
  s->loadingObjs.push_back(o);
  o->loadBlk(blk, tag);
  s->loadCssStyle(o);
  s->replConstInObj(o);
  s->addObject(parent, o, -1);
  s->loadingObjs.pop_back();
  forceApply(s);
  collectEventHandlers(o, handlers);
  return o;
}

// Script arguments: 2 is the object or its id, 3 the markup text, 4 an optional handler table.
// Existing children keep their records; only the new ones are bound.
SDInteger ScriptedGuiScene::addWithBlk(HSDORADIVVM v, bool prepend)
{
  if (!checkAlive())
    return 0;
  Object *obj = getObjectFromSdStack(v, 2);
  if (!obj)
    return 0;
  const SDChar *blkText = nullptr;
  VES_ASSERT_RETURN(SD_SUCCEEDED(sd_getstring(v, 3, &blkText)), 0);
  intptr_t n = (intptr_t)obj->children.size();
  obj->setContentFromStringEx2(blkText, nullptr, false, false, prepend, true);
  if (obj->scene)
    forceApply(obj->scene);
  if (sd_gettop(v) > 3 && sd_gettype(v, 4) != OT_NULL)
  {
    SdoradivObject handlers;
    handlers.AttachToStackObject(4);
    PropId ids[EVENT_COUNT];
    buildPropIds(ids);
    // The new children are found by count. With 3 children before and 5 after, added is 2:
    // appending binds indexes 3 and 4, prepending 0 and 1. Binding the whole object instead would
    // give the older children duplicate records.
    intptr_t added = (intptr_t)obj->children.size() - n;
    intptr_t from = prepend ? 0 : n;
    for (intptr_t i = from; i < from + added && i < (intptr_t)obj->children.size(); i++)
      collectEventHandlersImpl(obj->children[i], handlers, ids);
  }
  return 0;
}

SDInteger ScriptedGuiScene::appendWithBlk(HSDORADIVVM v) { return addWithBlk(v, false); }
SDInteger ScriptedGuiScene::prependWithBlk(HSDORADIVVM v) { return addWithBlk(v, true); }

Object *ScriptedGuiScene::loadModal(const char *insert_in_id, const char *blk_file, const char *tag,
  const SdoradivObject &handlers)
{
  if (!checkAlive())
    return nullptr;
  VES_ASSERT_RETURN(scene, nullptr);
  // A null or empty id selects the root. The result is tested only after the file is read, so a
  // wrong id and a bad file can both be reported in one call.
  Object *insert_in = getObjectById(insert_in_id);
  DataBlock blk(tmpmem);
  if (!load_blk_file(blk, blk_file))
  {
    report("Failed to load '%s'", blk_file ? blk_file : "");
    return nullptr;
  }
  VES_ASSERT_RETURN(insert_in, nullptr);
  Object *modal = scene->loadModal(blk, tag, insert_in);
  if (modal)
    collectEventHandlers(modal, handlers);
  return modal;
}

void ScriptedGuiScene::destroyElement(Object *obj)
{
  if (!checkAlive() || !obj)
    return;
  // Existence is checked by pointer before obj is dereferenced, so an element already removed from
  // the scene is ignored.
  if (scene && !scene->isObjExist(obj, scene->root))
    return;
  VES_ASSERTF_RETURN(obj->parent, , "obj->getParent()");
  // Records go before the object, so no handler is left pointing at deleted memory and none runs
  // for the element while it is being deleted. The root has no parent and is turned away above.
  freeEventHandlers(obj);
  obj->scene->delObject(obj->parent, obj, false);
}

// The list may hold both a parent and its child. Whichever comes later in the list is deleted
// first, and if that took the other with it, the liveness and existence checks skip the dead
// pointer when its turn comes.
void ScriptedGuiScene::deleteObjectsFromScene(const Tab<Object *> &objs)
{
  for (intptr_t i = (intptr_t)objs.size() - 1; i >= 0; i--)
  {
    Object *o = objs[i];
    if (!o || !Object::isLiveObject(o) || !o->isValid())
      continue;
    if (!scene || !scene->isObjExist(o, scene->root))
      continue;
    if (!o->parent || !o->parent->isValid())
      continue;
    freeEventHandlers(o);
    mark_scene_changed(scene);
    scene->delObject(o->parent, o, false);
  }
}

// Frees the records of obj and its subtree, swaps the content, then binds again starting at obj
// itself. With null handlers nothing is bound, so obj also loses the handlers it had before the
// call.
void ScriptedGuiScene::replaceContent(Object *obj, const DataBlock &blk, const SdoradivObject &handlers)
{
  VES_ASSERTF_RETURN(obj, , "obj MUST NOT be NULL in replaceContent");
  VES_ASSERT_RETURN(blk.isValid());
  freeEventHandlers(obj);
  obj->setContentEx2(blk, nullptr, false, true, false);
  if (obj->scene)
    forceApply(obj->scene);
  collectEventHandlers(obj, handlers);
}

void ScriptedGuiScene::replaceContent(Object *obj, const char *text, int size, const SdoradivObject &handlers)
{
  VES_ASSERT_RETURN(text);
  VES_ASSERT(size >= 0);
  VES_ASSERTF_RETURN(obj, , "obj MUST NOT be NULL in replaceContent, text=%s", text);
  DataBlock blk(tmpmem);
  // The text is parsed before the old content is touched, so a parse error leaves both the content
  // and its handlers as they were.
  if (size >= 0 && load_blk_text(blk, text, size))
    replaceContent(obj, blk, handlers);
  else
    report("replaceContent: Failed to load blk from text.");
}

void ScriptedGuiScene::replaceContent(Object *obj, const char *blk_file, const SdoradivObject &handlers)
{
  VES_ASSERTF_RETURN(obj, , "obj MUST NOT be NULL in replaceContent, markup_fn=%s", blk_file ? blk_file : "");
  DataBlock blk(tmpmem);
  if (load_blk_file(blk, blk_file))
    replaceContent(obj, blk, handlers);
  else
    report("Failed to load '%s'", blk_file ? blk_file : "");
}

namespace
{
// A missing optional argument yields a null object, which the collecting code treats as "bind
// nothing".
SdoradivObject opt_handlers(HSDORADIVVM v, SDInteger idx)
{
  SdoradivObject h;
  if (idx <= sd_gettop(v))
    h.AttachToStackObject((int)idx);
  return h;
}
} // namespace

SDInteger ScriptedGuiScene::replaceContentSd(HSDORADIVVM v)
{
  if (!checkAlive())
    return 0;
  Object *obj = getObjectFromSdStack(v, 2);
  if (!obj)
    return 0;
  const SDChar *markupFn = nullptr;
  VES_ASSERT_RETURN(SD_SUCCEEDED(sd_getstring(v, 3, &markupFn)), 0);
  replaceContent(obj, markupFn, opt_handlers(v, 4));
  return 0;
}

// Argument 3 is the markup itself and 4 its size in bytes, which moves the optional handler table
// to 5.
SDInteger ScriptedGuiScene::replaceContentFromTextSd(HSDORADIVVM v)
{
  if (!checkAlive())
    return 0;
  Object *obj = getObjectFromSdStack(v, 2);
  if (!obj)
    return 0;
  const SDChar *markupFn = nullptr;
  SDInteger size = 0;
  VES_ASSERT_RETURN(SD_SUCCEEDED(sd_getstring(v, 3, &markupFn)), 0);
  VES_ASSERT_RETURN(SD_SUCCEEDED(sd_getinteger(v, 4, &size)), 0);
  replaceContent(obj, markupFn, (int)size, opt_handlers(v, 5));
  return 0;
}

SDInteger ScriptedGuiScene::replaceContentFromDataBlockSd(HSDORADIVVM v)
{
  if (!checkAlive())
    return 0;
  Object *obj = getObjectFromSdStack(v, 2);
  if (!obj)
    return 0;
  // The stack height is tested first, so a missing argument ends in the same script error as one
  // of the wrong type.
  DataBlock *blk = sd_gettop(v) >= 3 ? (DataBlock *)SdPlus::sdplus_rawgetinstanceup(v, 3, SdPlus::ClassType<DataBlock>::type())
                                     : nullptr;
  if (!blk)
    return sd_throwerror(v, "GetInstance: Invalid argument type");
  replaceContent(obj, *blk, opt_handlers(v, 4));
  return 0;
}

// The error value from sd_throwerror has to be returned for the script to see the failure. A scene
// that fails to load raises no script error, since the result of loadSceneFromDataBlock is not
// passed on.
SDInteger ScriptedGuiScene::loadSceneFromDataBlockSd(HSDORADIVVM v)
{
  if (!checkAlive())
    return 0;
  DataBlock *blk = sd_gettop(v) >= 2 ? (DataBlock *)SdPlus::sdplus_rawgetinstanceup(v, 2, SdPlus::ClassType<DataBlock>::type())
                                     : nullptr;
  if (!blk)
    return sd_throwerror(v, "GetInstance: Invalid argument type");
  loadSceneFromDataBlock(*blk, opt_handlers(v, 3));
  return 0;
}
