// The DEZo load queue: textures made from their header only get their data here, on the thread that
// drains the queue (per-frame loading, reload callbacks).
#include "ringQueue.h"

#include <3d/dezoLoadQueue.h>
#include <3d/texMgrInternal.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dTextures.h>
#include <ioSys/fileIo.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <lib3d/dezoFormat.h>
#include <memory/vestaMem.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace dezo
{
DriverCalls driver_calls;
// Points the table at the real driver. Loading code goes through the table, so its entries can be
// exchanged and put back with this call.
void reset_driver_calls()
{
  driver_calls.get_driver_code = &d3d::get_driver_code;
  driver_calls.get_tex_sysmem_copy_data = &d3d::get_tex_sysmem_copy_data;
  driver_calls.get_paired_basetex = &d3d::get_paired_basetex;
  driver_calls.update_paired_basetex = &d3d::update_paired_basetex;
  driver_calls.load_dezo_tex_contents = &d3d::load_dezo_tex_contents;
  driver_calls.create_dezo_tex = [](IGenLoad &crd, int flg, int q, int levels, const char *name, BaseTexture *base) {
    return d3d::create_dezo_tex(crd, flg, q, levels, name, base);
  };
  driver_calls.alloc_dezo_tex = [](const Header &hdr, int flg, int q, int levels, const char *name, BaseTexture *base, int stub) {
    return d3d::alloc_dezo_tex(hdr, flg, q, levels, name, base, stub);
  };
  driver_calls.create_dds_tex = &d3d::create_dds_tex;
}
// Fills the table during static initialisation. It has to stay below driver_calls, which is
// thereby constructed first.
static struct DriverCallsInit
{
  DriverCallsInit() { reset_driver_calls(); }
} driver_calls_init;
} // namespace dezo

namespace
{
using namespace texmgr_internal;

constexpr uint32_t DRIVER_CODE_STUB = 0x42555453u; // "STUB"

// Copied as plain data, so copying takes no references. Of all copies of an entry exactly one may
// reach drop_rec.
struct DEZoLoadQueueRec
{
  BaseTexture *tex;
  int texId;
  char *fname; // strmem, owned by the entry
  int ql;
  int baseTexId; // the entry holds one reference on it
  int baseWaits; // drains spent waiting for the base texture's system-memory copy
};
constexpr DEZoLoadQueueRec EMPTY_REC = {nullptr, -1, nullptr, -1, -1, 0};

RingQueue<DEZoLoadQueueRec, true> dezo_load_queue;

// Producers that found the queue full wait here for a drained entry.
std::mutex full_mtx;
std::condition_variable full_cv;
std::atomic<int> full_waiters{0};

// Requests whose base texture was not ready, retried first by the next drain.
std::mutex retry_mtx;
std::vector<DEZoLoadQueueRec> retry_list;

// The thread that last began a drain. Together with the per-thread depth below it tells who must
// not wait for room in the queue.
std::atomic<std::thread::id> drainer_thread{};
thread_local int tls_draining = 0;

// True for a thread that would be waiting for itself if it blocked on a full queue.
bool on_draining_thread()
{
  return tls_draining > 0 || is_main_thread() || drainer_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void drop_rec(DEZoLoadQueueRec &r)
{
  if (r.baseTexId != BAD_TEXTUREID)
    release_managed_res(r.baseTexId);
  if (r.fname)
    strmem->free(r.fname);
  r = EMPTY_REC;
}

void add_bt_usage(int id, int delta)
{
  const int idx = id >> 1;
  OSSpinlockScopedLock g(rec_lock);
  if (id >= 0 && idx < managed_tex_list.count())
    managed_tex_list[idx].btUsage += delta;
}

// The fence pairs with the one in push_rec: either the producer sees the freed slot or this thread
// sees the waiter. Notifying under the mutex keeps the wake-up from falling between the producer's
// failed push and its wait.
void after_pop()
{
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (full_waiters.load(std::memory_order_relaxed))
  {
    std::lock_guard<std::mutex> g(full_mtx);
    full_cv.notify_all();
  }
}

// One request; a base texture that is not ready sends it to retry (the entry keeps its base reference).
void handle_rec(DEZoLoadQueueRec r, std::vector<DEZoLoadQueueRec> &retry)
{
  if (!r.tex)
    return drop_rec(r);

  // The entry holds no reference on its texture, so one is taken for the load. The count is tested
  // first because acquiring an unreferenced record could create the texture anew.
  BaseTexture *cur = nullptr;
  if (r.texId != BAD_TEXTUREID && get_managed_res_refcount(r.texId) > 0)
    cur = acquire_managed_tex(r.texId);
  if (cur != r.tex)
  {
    // released or replaced since it was queued
    if (cur)
      release_managed_res(r.texId);
    return drop_rec(r);
  }

  BaseTexture *base = nullptr;
  if (r.baseTexId != BAD_TEXTUREID)
  {
    // Marks the base as in use for as long as this request works with it; each way out below takes
    // the mark back.
    add_bt_usage(r.baseTexId, 1);
    base = acquire_managed_tex(r.baseTexId);
    int sz = 0;
    // Without the base's copy the contents cannot be decoded yet. The stub driver is let through,
    // so its requests do not wait for a copy.
    if (base && !dezo::driver_calls.get_tex_sysmem_copy_data(base, sz) &&
        dezo::driver_calls.get_driver_code() != DRIVER_CODE_STUB)
    {
      release_managed_res(r.baseTexId);
      add_bt_usage(r.baseTexId, -1);
      release_managed_res(r.texId);
      // Counts the drains that met this request too early, so a base that never becomes ready
      // cannot keep it for ever.
      if (++r.baseWaits >= dezo::MAX_BASE_WAIT_DRAINS)
      {
        logerr("dropped DEZo load of '%s': base texture <%s> got no system-memory copy in %d drains", r.fname ? r.fname : "",
          get_managed_res_name(r.baseTexId), r.baseWaits);
        return drop_rec(r);
      }
      retry.push_back(r);
      return;
    }
  }

  FullFileLoadCB crd;
  // A missing file is passed over quietly: the request is dropped and the texture stays without
  // its contents.
  if (r.fname && crd.open(r.fname, VF_READ | VF_QUIET_MISSING))
  {
    dezo::Header hdr;
    bool ok = crd.tryRead(&hdr, sizeof(hdr)) == (int)sizeof(hdr) && hdr.label == dezo::LABEL;
    if (ok)
    {
      if (base)
        dezo::driver_calls.update_paired_basetex(r.tex, base);
      ok = dezo::driver_calls.load_dezo_tex_contents(r.tex, hdr, crd, r.ql);
    }
    if (!ok)
      logerr("failed to load DEZo contents: %s", r.fname);
    crd.close();
  }

  if (base)
    release_managed_res(r.baseTexId);
  if (r.baseTexId != BAD_TEXTUREID)
    add_bt_usage(r.baseTexId, -1);
  release_managed_res(r.texId);
  drop_rec(r);
}

// Requests are gathered in a local list and added here in one go, so retry_mtx is not held while
// textures load.
void keep_for_retry(std::vector<DEZoLoadQueueRec> &retry)
{
  if (retry.empty())
    return;
  std::lock_guard<std::mutex> g(retry_mtx);
  retry_list.insert(retry_list.end(), retry.begin(), retry.end());
  retry.clear();
}

// Takes over the entry: it is queued, or dropped if there is no queue. When the queue is full, a
// draining thread makes room itself and any other thread sleeps.
void push_rec(const DEZoLoadQueueRec &rec)
{
  if (!dezo_load_queue.size())
  {
    VES_ASSERTF(dezo_load_queue.size(), "attempt to push to empty queue");
    DEZoLoadQueueRec r = rec;
    return drop_rec(r);
  }
  while (!dezo_load_queue.tryPush(rec))
  {
    if (on_draining_thread())
    {
      // nobody else would make room: handle the oldest request here
      DEZoLoadQueueRec r;
      if (dezo_load_queue.pop(r))
      {
        after_pop();
        std::vector<DEZoLoadQueueRec> retry;
        tls_draining++;
        handle_rec(r, retry);
        tls_draining--;
        keep_for_retry(retry);
      }
      continue;
    }
    std::unique_lock<std::mutex> l(full_mtx);
    // The waiter has to be counted before the push is tried again, otherwise a drain could free a
    // slot without seeing anyone to wake.
    full_waiters.fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool pushed = false;
    while (dezo_load_queue.size() && !(pushed = dezo_load_queue.tryPush(rec)))
      full_cv.wait(l);
    full_waiters.fetch_sub(1);
    if (pushed)
      return;
    if (!dezo_load_queue.size())
    {
      // Unlocked first so that the texture manager is not called with full_mtx held.
      l.unlock();
      DEZoLoadQueueRec r = rec;
      return drop_rec(r);
    }
  }
}
} // namespace

// Requests left in an earlier queue are dropped, not loaded. The result is one less than the
// ring's size, so 63 for a ring of 64 slots, or 0 if there is no queue.
int dezo::init_dezo_load_queue(int size)
{
  term_dezo_load_queue();
  dezo_load_queue.allocate(size > 0 ? uint32_t(size) : 0u, EMPTY_REC);
  return dezo_load_queue.size() ? int(dezo_load_queue.size() - 1) : 0;
}

void dezo::term_dezo_load_queue()
{
  // requests still queued give their references back
  dezo_load_queue.forEachQueued([](DEZoLoadQueueRec &r) { drop_rec(r); });
  {
    std::lock_guard<std::mutex> g(retry_mtx);
    for (DEZoLoadQueueRec &r : retry_list)
      drop_rec(r);
    retry_list.clear();
  }
  {
    std::lock_guard<std::mutex> g(full_mtx);
    // Freed under full_mtx so that producers asleep in push_rec wake to a size of 0 and drop their
    // requests instead of waiting on.
    dezo_load_queue.free();
    full_cv.notify_all();
  }
}

// Takes its own reference on the base and its own copy of the name, so the caller may release both
// at once. The texture itself is not held; handle_rec checks later that it is still the record's
// current one.
void dezo::enqueue_dezo_load(BaseTexture *tex, const char *fname, int ql, int base_tex_id)
{
  if (base_tex_id != BAD_TEXTUREID)
    acquire_managed_tex(base_tex_id);
  if (!fname)
    fname = "";
  DEZoLoadQueueRec rec = {tex, get_managed_res_id(fname, def_texq), *fname ? str_dup(fname, strmem) : nullptr, ql, base_tex_id,
    0};
  push_rec(rec);
}

// Loads what is queued on the calling thread and returns how many requests it looked at, dropped
// and postponed ones included: 2 retried and 3 queued give 5.
int dezo::process_dezo_load_queue()
{
  drainer_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  tls_draining++;
  std::vector<DEZoLoadQueueRec> waiting, retry;
  {
    std::lock_guard<std::mutex> g(retry_mtx);
    // The list is swapped out so that each postponed request is tried once per drain; those still
    // not ready go to the next one.
    waiting.swap(retry_list);
  }
  int handled = 0;
  for (DEZoLoadQueueRec &r : waiting)
  {
    handle_rec(r, retry);
    handled++;
  }
  DEZoLoadQueueRec r;
  while (dezo_load_queue.pop(r))
  {
    after_pop();
    handle_rec(r, retry);
    handled++;
  }
  tls_draining--;
  keep_for_retry(retry);
  return handled;
}

// Requests a running drain has already taken out are in neither list and are not counted.
int dezo::dezo_load_queue_pending()
{
  std::lock_guard<std::mutex> g(retry_mtx);
  return int(dezo_load_queue.count() + retry_list.size());
}
