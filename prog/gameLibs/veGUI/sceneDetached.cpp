// Detached content: a subtree loaded, styled and laid out apart from the live tree, under job ids, and the
// input blocking that goes with it. Queued work runs on the main thread at the start of the next act: the
// loading and layout code touch the string pool, the calculator, the style rules and the attach hooks,
// none of which is safe off the main thread.
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/mousePointer.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaTime.h>
#include <memory/vestaMem.h>

namespace vegui
{
PerfCounters perf_counters;

struct ObjScene::DetachedJob
{
  enum Kind
  {
    LOAD,
    APPLY,
  };
  Kind kind;
  Object *obj;
  DataBlock *blk; // LOAD only: the scene's own copy
  int32_t id;
};

namespace
{
bool owned_by(const ObjScene *s, const Object *obj) { return obj && obj->isValid() && obj->scene == s; }

void load_content(Object *obj, const DataBlock &blk) { obj->setContentEx2(blk, nullptr, true, true, false); }

void set_missing_int(Object *obj, int pid, int v)
{
  if (obj->props.getProp(pid)) return;
  obj->props.setPropInt(pid, v);
  obj->finalProps.setPropInt(pid, v);
}

void apply_changes(ObjScene &s, Object *obj)
{
  // The detached mark keeps the scene's own passes away; this pass is meant for the object, so the mark is
  // lifted while it runs (a style call without force would skip a marked object).
  const uint32_t locked = obj->stProps.stFlags & OBJFLAG_CSS_LOCKED;
  obj->stProps.stFlags &= ~OBJFLAG_CSS_LOCKED;
  int64_t t0 = ref_time_ticks();
  obj->applyCss(true, false);
  perf_counters.cssTimeUs += get_time_usec(t0);
  perf_counters.cssCount++;

  if (!obj->props.getProp(PROPID_POS))
  {
    obj->props.setPropInt2(PROPID_POS, s.rootPos.x, s.rootPos.y);
    obj->finalProps.setPropInt2(PROPID_POS, s.rootPos.x, s.rootPos.y);
  }
  set_missing_int(obj, PROPID_HEIGHT, s.rootSize.y);
  set_missing_int(obj, PROPID_WIDTH, s.rootSize.x);
  if (IRenderElem *e = obj->rendElem)
  {
    e->flags |= IRenderElem::RE_FIXED_H | IRenderElem::RE_FIXED_W;
    e->flags &= ~(IRenderElem::RE_AUTO_H | IRenderElem::RE_AUTO_W);
  }

  t0 = ref_time_ticks();
  obj->recalcSize(false);
  obj->recalcPos(s.rootPos, 0, 0, false);
  perf_counters.layoutTimeUs += get_time_usec(t0);
  perf_counters.layoutCount++;
  obj->stProps.stFlags |= locked;
}
} // namespace

void ObjScene::markObjectDetached(Object *obj, bool detached)
{
  if (!owned_by(this, obj)) return;
  if (detached)
    obj->stProps.stFlags |= OBJFLAG_CSS_LOCKED;
  else
    obj->stProps.stFlags &= ~OBJFLAG_CSS_LOCKED;
}

int ObjScene::loadSceneDetached(Object *obj, const DataBlock &blk, bool async)
{
  if (!owned_by(this, obj)) return -1;
  if (!async)
  {
    load_content(obj, blk);
    lastDetachedJobId = 0;
    return -1;
  }
  DetachedJob *j = new DetachedJob{DetachedJob::LOAD, obj, new DataBlock(blk), nextDetachedJobId++};
  detachedJobs.push_back(j);
  return j->id;
}

int ObjScene::applyPendingChangesForDetached(Object *obj, bool async)
{
  if (!owned_by(this, obj)) return -1;
  if (!async)
  {
    apply_changes(*this, obj);
    lastDetachedJobId = 0;
    return -1;
  }
  DetachedJob *j = new DetachedJob{DetachedJob::APPLY, obj, nullptr, nextDetachedJobId++};
  detachedJobs.push_back(j);
  return j->id;
}

void ObjScene::runDetachedJobs()
{
  // Jobs queued while these run wait for the next act.
  if (detachedJobs.empty()) return;
  Tab<DetachedJob *> jobs(detachedJobs);
  detachedJobs.clear();
  for (DetachedJob *j : jobs)
  {
    // An object deleted since the request is not touched; its job still counts as done.
    if (owned_by(this, j->obj))
    {
      if (j->kind == DetachedJob::LOAD)
        load_content(j->obj, *j->blk);
      else
        apply_changes(*this, j->obj);
    }
    lastDetachedJobId = j->id;
    delete j->blk;
    delete j;
  }
}

void ObjScene::dropDetachedJobs()
{
  for (DetachedJob *j : detachedJobs)
  {
    delete j->blk;
    delete j;
  }
  detachedJobs.clear_and_shrink();
}

void ObjScene::blockSceneInput(const char *cursor_name)
{
  inputBlockCount++;
  if (mousePointer && cursor_name) mousePointer->setCursor(cursor_name, false);
}

void ObjScene::unblockSceneInput()
{
  // A count already at 0 stays there, so an extra call cannot block input for good.
  if (inputBlockCount > 0) inputBlockCount--;
  if (inputBlockCount <= 0 && mousePointer) mousePointer->setCursor((const char *)nullptr, false);
}
} // namespace vegui
