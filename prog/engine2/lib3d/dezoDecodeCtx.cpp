/*
 * Decodes packed textures on two to eight worker threads fed from a fixed pool of jobs, two per
 * worker. A loading thread takes a job with allocJob, fills it with initJob and hands it over with
 * pushJob; a worker runs doJob and then sets done, which puts the job back in the pool. The
 * reference on a base texture outlives the run and is given back when the job is next taken or the
 * context is torn down. set_decoder_workers_count replaces the whole context, so it first waits
 * until no pack pass is using it.
 */
#include "dezoDecodeCtx.h"
#include "texPackInternal.h"

#include <3d/dezoLoadQueue.h>
#include <3d/texMgrInternal.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/timestampDriver.h>
#include <ioSys/memIo.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <lib3d/dezoFormat.h>
#include <memory/vestaMem.h>

#include <new>
#include <stdio.h>

DEZoDecodeCtx *dCtx = nullptr;
std::atomic<int> dezo_factory_uses_dctx{0};
uint32_t DEZoDecodeCtx::prioWorkerUsedMask[DEZoDecodeCtx::PRIO_COUNT] = {};
OSSpinlock DEZoDecodeCtx::prioMaskSL[DEZoDecodeCtx::PRIO_COUNT];

namespace
{
// Reads caller-owned memory in place and names the texture in driver messages.
class NamedInPlaceMemLoadCB final : public InPlaceMemLoadCB
{
public:
  NamedInPlaceMemLoadCB(const void *data, int size, const char *name) : InPlaceMemLoadCB(data, size), targetName(name) {}
  const char *getTargetName() override { return targetName; }

private:
  const char *targetName;
};

// Undoes both counts kept on a base texture, the manager's reference and the record's btUsage. The
// id is reset so that a second call does nothing. The record index is the id without its lowest
// bit: ids 10 and 11 both mean record 5.
void release_base_ref(int &base_id)
{
  if (base_id == BAD_TEXTUREID)
    return;
  release_managed_res(base_id);
  {
    OSSpinlockScopedLock g(texmgr_internal::rec_lock);
    const int idx = base_id >> 1;
    if (idx < texmgr_internal::managed_tex_list.count())
      texmgr_internal::managed_tex_list[idx].btUsage--;
  }
  base_id = BAD_TEXTUREID;
}

// Smallest power of two that is at least twice the worker count: 3 workers have 6 jobs and get 8
// slots.
uint32_t queue_size_for(int workers)
{
  uint32_t s = 1;
  while (s < uint32_t(workers * 2))
    s <<= 1;
  return s;
}
} // namespace

// Only the data buffer passes to the job. The header, names and state pointers are borrowed and
// must stay valid until the job is done.
void DEZoDecodeCtx::TexCreateJob::initJob(BaseTexture *t, const dezo::Header *h, char *d, int sz, const char *name,
  const char *pack, int qid, int *ld, int *hq_ld, int tex_id, int base_tex_id, int priority)
{
  tex = t;
  hdr = h;
  data = d;
  dataSz = sz;
  texName = name;
  packPath = pack;
  qId = qid;
  ldState = ld;
  hqLdState = hq_ld;
  texId = tex_id;
  baseTexId = base_tex_id;
  prio = priority;
  loaded = false;
}

void DEZoDecodeCtx::TexCreateJob::doJob()
{
  // The base may still be decoding on another worker, so the job polls for its system-memory copy.
  // The wait has no time limit: the base's load must not depend on this job finishing.
  // High-quality parts skip it.
  if ((hdr->flags & dezo::Header::FLG_NEED_PAIRED_BASETEX) && !hqLdState)
    if (BaseTexture *bt = dezo::driver_calls.get_paired_basetex(tex))
    {
      const int64_t t0 = ref_time_ticks();
      int sz = 0;
      while (!dezo::driver_calls.get_tex_sysmem_copy_data(bt, sz))
        sleep_msec(1);
      const int us = get_time_usec(t0);
      if (us > 1000)
        logwarn("'%s' decoding stalled for %d usec to wait for basetex", texName, us);
    }

  char metaName[516];
  const int len = snprintf(metaName, sizeof(metaName), "%s/%s", packPath ? packPath : "", texName ? texName : "");
  // The unsigned compare catches a cut-off name and a negative snprintf result alike. Path and
  // name together may have 514 characters, as the slash and the terminator take the other two.
  VES_ASSERT((unsigned)len < (unsigned)sizeof(metaName));

  NamedInPlaceMemLoadCB crd(data, dataSz, metaName);
  d3d::driver_command(13, nullptr, nullptr, nullptr);
  loaded = dezo::driver_calls.load_dezo_tex_contents(tex, *hdr, crd, qId);
  d3d::driver_command(14, nullptr, nullptr, nullptr);
  if (!loaded)
    logerr("error loading tex '%s' from pack '%s'", texName, packPath);

  // a texture that did not decode keeps what it showed before and stays not loaded
  if (loaded && ldState)
  {
    VES_ASSERTF(std::atomic_ref<int>(*ldState).load() == 0, "%s ld=%d", texName, *ldState);
    std::atomic_ref<int>(*ldState).store(1);
  }
  if (loaded && hqLdState)
    std::atomic_ref<int>(*hqLdState).store(0);
  // The base reference is dropped when the job is taken again, on the loading thread rather than here.
  if (!hqLdState)
    baseTexId = texpack2_internal::reset_basetex_ref(tex, texId, false);

  // Freed whether or not the load worked. The null pointer keeps set_decoder_workers_count from
  // freeing the buffer a second time.
  tmpmem->free(data);
  data = nullptr;
  texName = packPath = nullptr;
  if (loaded && texId != BAD_TEXTUREID)
  {
    texmgr_internal::acquire_texmgr_lock();
    texmgr_internal::mark_texture_rec_updated(texId >> 1, hqLdState ? 0 : 1);
    texmgr_internal::release_texmgr_lock();
  }
}

DEZoDecodeCtx::DecThread::DecThread() : VeThread("DEZO decoder", 0x20000, 0) { os_event_create(&event, "DEZO decoder"); }

DEZoDecodeCtx::DecThread::~DecThread()
{
  // The thread has to be over before its event is destroyed, because execute waits on that event.
  terminate(true, -1, &event);
  os_event_destroy(&event);
}

void DEZoDecodeCtx::DecThread::execute()
{
  while (!isTerminating())
  {
    os_event_wait(&event, OS_WAIT_INFINITE);
    if (isTerminating())
      return;
    bool inRun = false;
    TexCreateJob *job = nullptr;
    // One wake-up may stand for several jobs, so the worker goes on until the queue is empty. A
    // worker that finds nothing sends no driver commands and waits again.
    while (ctx->queue.pop(job))
    {
      if (!inRun)
        d3d::driver_command(20, nullptr, nullptr, nullptr);
      inRun = true;
      VES_ASSERT(job->done.load(std::memory_order_acquire) == 0);
      job->doJob();
      if (job->prio >= 0 && job->prio < PRIO_COUNT)
      {
        // The masks are static and shared by all workers, hence one lock per priority. Worker 3
        // sets bit 0x8.
        OSSpinlockScopedLock g(prioMaskSL[job->prio]);
        prioWorkerUsedMask[job->prio] |= 1u << idx;
      }
      // Must be the last access to the job: from here allocJob may hand it to another texture. The
      // release store pairs with the acquire load there.
      job->done.store(1, std::memory_order_release);
      if (isTerminating())
        break;
    }
    if (inRun)
      d3d::driver_command(21, nullptr, nullptr, nullptr);
  }
}

// Returns null when every job is taken or running. The lock keeps two loading threads from taking
// the same one.
DEZoDecodeCtx::TexCreateJob *DEZoDecodeCtx::allocJob()
{
  OSSpinlockScopedLock g(jobsLock);
  for (int i = 0; i < count * 2; i++)
  {
    TexCreateJob &j = jobs[i];
    if (!j.done.load(std::memory_order_acquire))
      continue;
    release_base_ref(j.baseTexId);
    j.done.store(0, std::memory_order_relaxed);
    return &j;
  }
  return nullptr;
}

// After a failure the job is still taken, with done at 0, and remains the caller's to deal with.
bool DEZoDecodeCtx::pushJob(TexCreateJob *j)
{
  if (!queue.tryPush(j))
    return false;
  wakeUp();
  return true;
}

void DEZoDecodeCtx::wakeUp()
{
  for (int i = 0; i < count; i++)
    VES_VERIFY(os_event_set(&workers[i]->event) == 0);
}

int dezo::get_decoder_workers_count() { return dCtx ? dCtx->count : 0; }

// Below 2 removes the context, above 8 means 8. After a change it returns the former count; when
// nothing has to change, the current one. The wait for pack passes is at most 0.1 s on the main
// thread and 1 s elsewhere.
int dezo::set_decoder_workers_count(int n)
{
  if (dezo_factory_uses_dctx.load())
  {
    const int64_t t0 = ref_time_ticks();
    const int limitUs = is_main_thread() ? 100000 : 1000000;
    while (dezo_factory_uses_dctx.load() && get_time_usec(t0) < limitUs)
      sleep_msec(1);
    const int us = get_time_usec(t0);
    if (us > 2000)
      logwarn("dezo::set_decoder_workers_count(%d) waited %d usec for dezo_factory_uses_dctx==0 (%d)", n, us,
        dezo_factory_uses_dctx.load());
    VES_ASSERTF_RETURN(!dezo_factory_uses_dctx.load(), get_decoder_workers_count(), "dezo_factory_uses_dctx=%d",
      dezo_factory_uses_dctx.load());
  }

  int target;
  int prev = 0;
  if (DEZoDecodeCtx *c = dCtx)
  {
    prev = c->count;
    if (n < 2)
    {
      if (!c->count)
        return 0;
      target = 0;
    }
    else if (n > DEZoDecodeCtx::MAX_WORKERS)
    {
      if (c->count == DEZoDecodeCtx::MAX_WORKERS)
        return DEZoDecodeCtx::MAX_WORKERS;
      target = DEZoDecodeCtx::MAX_WORKERS;
    }
    else if (n == c->count)
      return n;
    else
      target = n;

    // Unpublished first, then the workers are stopped, and only then are jobs and buffers freed,
    // since a running worker still uses them.
    dCtx = nullptr;
    for (int i = 0; i < c->count; i++)
      c->workers[i]->terminate(true, -1, &c->workers[i]->event);
    for (int i = 0; i < c->count * 2; i++)
      release_base_ref(c->jobs[i].baseTexId);
    // A buffer is still set only in jobs that never ran, because doJob clears it.
    for (int i = 0; i < c->count * 2; i++)
      if (c->jobs[i].data)
        tmpmem->free(c->jobs[i].data);
    delete[] c->jobs;
    for (DEZoDecodeCtx::DecThread *&w : c->workers)
    {
      delete w;
      w = nullptr;
    }
    delete c;
    if (!target)
    {
      debug("dezo::set_decoder_workers_count(%d), removed", n);
      return prev;
    }
  }
  else
  {
    if (n < 2)
      return 0;
    target = n < DEZoDecodeCtx::MAX_WORKERS ? n : DEZoDecodeCtx::MAX_WORKERS;
  }

  DEZoDecodeCtx *c = new DEZoDecodeCtx;
  // All eight thread objects are created, but only the first target ones are started.
  for (DEZoDecodeCtx::DecThread *&w : c->workers)
    w = new DEZoDecodeCtx::DecThread;
  c->count = target;
  c->queue.allocate(queue_size_for(target), nullptr);
  c->jobs = new DEZoDecodeCtx::TexCreateJob[target * 2];
  for (int i = 0; i < target; i++)
  {
    // The context and index must be set before the start, as execute reads both.
    c->workers[i]->ctx = c;
    c->workers[i]->idx = i;
    c->workers[i]->start();
  }
  // Published last, when queue, jobs and workers are ready for use.
  dCtx = c;
  logmessage(vesta_log_tag("LOAD"), "dezo::set_decoder_workers_count(%d), reinit", target);
  return prev;
}
