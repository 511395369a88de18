// Array textures: slices from loaded packs, other factories or loose DEZo files, checked against each
// other when declared; the driver's array texture is made on the first reference and filled slice by
// slice, at once on a worker thread or through a small load queue drained by the per-frame loading.
#include "ringQueue.h"
#include "texPackInternal.h"

#include <3d/dezoArrayTex.h>
#include <3d/dezoLoadQueue.h>
#include <3d/texFactory.h>
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <3d/texPackMgr2.h>
#include <3d/ves_textureIDHolder.h>
#include <baseUtil/tab.h>
#include <drv3d/baseTexture.h>
#include <drv3d/timestampDriver.h>
#include <ioSys/fileIo.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <lib3d/dezoFormat.h>
#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/vestaFiles.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string.h>
#include <string>
#include <vector>

using texpack2_internal::PackHandle;

namespace
{
constexpr int LOAD_TAG = vesta_log_tag("LOAD");
// Bounds both the record table and the load queue's capacity.
constexpr int MAX_REC = 128;
constexpr unsigned ARR_JOB_TAG = 0x54727241u;
constexpr uint32_t DEZO_LABEL = 0x6F5A4544u;
// Cube, volume, generated chains, system-memory copies, paired bases and arrays cannot be slices.
constexpr uint32_t BAD_SLICE_FLAGS = 0x237800u;
// A texture that keeps references but never gets its driver texture (a failed creation) is given up.
constexpr int MAX_TEX_WAIT_USEC = 1000000;

// Tells where a slice's pixels come from. Loading tries the sources in a fixed order: the base
// pack, then the factory of a managed name, then a file, and zeros when nothing is set. A slice
// with hqPack gets that part in a second pass.
struct SliceRec
{
  std::string name; // file or managed name; empty for a pack slice and an empty slice
  PackHandle bqPack = nullptr, hqPack = nullptr;
  int bqIdx = -1, hqIdx = -1;
  bool fromFactory = false;
};

// Guarded by the recLock of the same index. A freed record keeps its place in the table with tid
// -1 until a new name takes it over.
struct ArrayTexRec
{
  std::vector<SliceRec> slices;
  dezo::Header hdr{}; // label 0: no slice gave a header, no texture
  int tid = -1;       // quality-half-1 id, -1 free
  int texq = -1;      // chosen at creation or load
};

// The id travels with the index so that the consumer can notice a record that was freed or given
// to another texture while the entry waited.
struct LoadQueueRec
{
  int recIdx, tid;
};

// Maps both halves of an id to one record, 6 and 7 to index 3, and gives null for a negative id or
// an index past the table. It takes no lock.
ManagedD3dResRec *managed_rec(int id)
{
  if (id < 0 || (id >> 1) >= texmgr_internal::managed_tex_list.count())
    return nullptr;
  return &texmgr_internal::managed_tex_list[id >> 1];
}

// Managed id of a registered name; never adds it.
int registered_id(const char *name, int texq)
{
  texmgr_internal::acquire_texmgr_lock();
  // The half is passed by address, and the id is built from whatever value the lookup leaves
  // there. The `false` is what keeps an unknown name from being added.
  const int idx = texmgr_internal::find_texture_rec(name, false, &texq);
  texmgr_internal::release_texmgr_lock();
  return idx < 0 ? BAD_TEXTUREID : texmgr_internal::idx_to_texid(idx, texq);
}

// critSec lets one addTex run at a time, and recLock[i] guards rec[i]. Other threads scan the
// records below recCount without critSec, so a slot must be ready before the count includes it.
class ArrayTexFactory final : public TextureFactory
{
public:
  ~ArrayTexFactory() override { loadQueue.free(); }
  // Neither quality nor priority can be changed through this factory, and false tells the registry
  // so.
  bool changeTextureQuality(int, int) override { return false; }
  bool setTextureLoadPriority(int, int) override { return false; }
  BaseTexture *createTexture(int tid) override;
  void releaseTexture(BaseTexture *t, int) override
  {
    if (t)
      t->destroy();
  }
  void onUnregisterTexture(int tid) override;

  int addTex(const char *name, GenSlice<const char *const> names);
  bool loadArrTexData(int ri, BaseTexture *t, bool lock);
  void addLoadQueueRec(int tid, int ri);
  bool processOneQueueItem();
  int findRec(int tid);

  // Never moves: other threads keep record addresses.
  ArrayTexRec rec[MAX_REC];
  std::atomic<int> recCount{0};
  std::mutex recLock[MAX_REC];
  std::recursive_mutex critSec;
  texmgr_internal::RingQueue<LoadQueueRec, true> loadQueue;
};
ArrayTexFactory arr_tex_factory;

// Drains the whole queue, not just the entry it was added for, so a later job may find nothing to
// do. It deletes itself on release and must therefore be made with new.
struct ProcessQueueJob final : cpujobs::IJob
{
  void doJob() override
  {
    d3d::driver_command(20, nullptr, nullptr, nullptr);
    while (arr_tex_factory.processOneQueueItem())
      ;
    d3d::driver_command(21, nullptr, nullptr, nullptr);
  }
  void releaseJob() override { delete this; }
  unsigned getJobTag() override { return ARR_JOB_TAG; }
};

const char *lin(const dezo::Header &h) { return (h.flags & dezo::Header::FLG_LINEAR_SPACE) ? " G1" : ""; }

// Locks one record at a time, so the index may be out of date as soon as it is returned; a caller
// that depends on it checks the tid again under the lock. Searching for -1 finds the first freed
// record. Do not call it while holding a recLock: the mutex is not recursive, and the thread would
// wait for itself.
int ArrayTexFactory::findRec(int tid)
{
  for (int i = 0, n = recCount.load(); i < n; i++)
  {
    std::lock_guard<std::mutex> g(recLock[i]);
    if (rec[i].tid == tid)
      return i;
  }
  return -1;
}

// Declares a new array texture or replaces the slices of an existing one. All slices are resolved
// and compared in locals first, and the record is changed after that, so a bad slice returns -1
// and leaves an existing array as it was.
int ArrayTexFactory::addTex(const char *name, GenSlice<const char *const> names)
{
  std::lock_guard<std::recursive_mutex> cs(critSec);
  // The queue gets its storage with the first declaration, and again if it was freed in between.
  if (!loadQueue.size())
    loadQueue.allocate(MAX_REC, LoadQueueRec{-1, -1});
  const int n = (int)names.size();
  const int tid = registered_id(name, 1);
  // For an unregistered name tid is -1, so this search yields a freed record to reuse, if there is
  // one.
  const int found = findRec(tid);
  const int refs = tid >= 0 ? get_managed_res_refcount(tid, -1) : 0;
  // A driver texture in use has a fixed number of slices, so the count may change only while
  // nothing references it.
  if (found >= 0 && tid != -1 && refs > 0 && (int)rec[found].slices.size() != n)
  {
    VES_FATAL_X("add_managed_array_texture(%s): trying to replace existing array texID with refcount=%d (%d slices -> %d slices", name,
      refs, (int)rec[found].slices.size(), n);
    return -1;
  }
  // Reusing a freed record is possible even with the table at MAX_REC, since then `found` is not
  // negative.
  if (found < 0 && recCount.load() >= MAX_REC)
  {
    VES_FATAL_X("add_managed_array_texture(%s): too many tex used %d", name, recCount.load());
    return -1;
  }
  // The name is registered but has no array record, so it belongs to another kind of texture.
  if (found < 0 && tid != -1)
  {
    VES_FATAL_X("add_managed_array_texture(%s): trying to replace existing non-array-tex texID=%d", name, tid);
    return -1;
  }
  dezo::Header ref{};
  bool haveRef = false;
  const char *refName = n ? names[0] : "";
  if (found >= 0 && tid != -1)
  {
    std::lock_guard<std::mutex> g(recLock[found]);
    // A referenced texture keeps its format, so its own header becomes the reference for the new
    // slices. For an unreferenced one the first slice with a header sets the format afresh.
    if (rec[found].hdr.label && refs > 0)
    {
      ref = rec[found].hdr;
      haveRef = true;
    }
  }

  std::vector<SliceRec> sl(n);
  for (int j = 0; j < n; j++)
  {
    const char *s = names[j];
    if (!s || !*s)
      continue; // a zero slice
    dezo::Header h{};
    bool got = false;
    std::string look = s;
    // A name with '*' is looked up as it stands, one containing ".dezo" is opened as a file, and
    // the others get a '*' first: "ui/tex" is looked up as "ui/tex*".
    if (!strchr(s, '*'))
    {
      if (strstr(s, ".dezo"))
      {
        FullFileLoadCB crd;
        if (!crd.open(s, VF_READ | VF_QUIET_MISSING))
        {
          VES_FATAL_X("add_managed_array_texture(%s): failed to open %s", name, s);
          return -1;
        }
        // Just the header is needed for the comparison. The file is opened again when the slice is
        // loaded.
        if (crd.tryRead(&h, sizeof(h)) != (int)sizeof(h) || h.label != DEZO_LABEL)
        {
          VES_FATAL_X("add_managed_array_texture(%s): %s is not DEZo", name, s);
          return -1;
        }
        sl[j].name = s;
        got = true;
      }
      else
        look += "*"; // pack textures are registered with their '*'
    }
    if (!got)
    {
      const int id = registered_id(look.c_str(), -1);
      ManagedD3dResRec *mr = managed_rec(id);
      if (id < 0 || !mr)
      {
        VES_FATAL_X("add_managed_array_texture(%s): failed to resolve %s", name, look.c_str());
        return -1;
      }
      const std::string texname = mr->name ? mr->name : "";
      TextureFactory *f = mr->factory;
      SliceRec &r = sl[j];
      texpack2_internal::find_slice(f, texname.c_str(), r.bqPack, r.bqIdx, r.hqPack, r.hqIdx);
      std::string path;
      uint32_t ofs;
      // The high-quality part and the base together describe one texture, so their headers are
      // merged. The path and offset are not used here, and loading asks for them again.
      if (r.bqPack && r.hqPack)
      {
        dezo::Header bh;
        texpack2_internal::slice_source(r.hqPack, r.hqIdx, h, path, ofs);
        texpack2_internal::slice_source(r.bqPack, r.bqIdx, bh, path, ofs);
        // This must come before the sum below, while `levels` still counts the high-quality part
        // alone. With 2 levels there, 8 in the base and a skip of 0, the skip becomes 2 and the
        // total 10. The limit of 15 is what the field can hold.
        if (h.lqSkip < h.levels)
          h.lqSkip = std::min<unsigned>(h.levels, 15);
        h.levels = (uint8_t)std::min(h.levels + bh.levels, (int)dezo::MAX_LEVELS);
        h.flags &= ~dezo::Header::FLG_SPLIT_HQ_PART;
      }
      else if (r.bqPack)
        texpack2_internal::slice_source(r.bqPack, r.bqIdx, h, path, ofs);
      else
      {
        // No base pack has the texture, so its factory has to supply the whole DEZo image. Only
        // the header is kept now, and the data is fetched again on loading.
        Tab<char> data;
        if (!f || !f->getTextureDEZo(registered_id(texname.c_str(), -1), data))
        {
          VES_FATAL_X("add_managed_array_texture(%s): failed to find %s in texpacks", name, texname.c_str());
          return -1;
        }
        if (data.size() < (intptr_t)sizeof(h))
        {
          VES_FATAL_X("add_managed_array_texture(%s): factory->getTextureDEZo() returns bad data for %s", name, texname.c_str());
          return -1;
        }
        memcpy(&h, data.data(), sizeof(h));
        r.fromFactory = true;
        r.name = texname;
      }
    }
    if (h.flags & BAD_SLICE_FLAGS)
    {
      VES_FATAL_X("add_managed_array_texture(%s): hdr(%s) bad flags=%08X", name, s, h.flags);
      return -1;
    }
    // Later slices must agree with the reference in format, size, high-quality levels and the
    // linear flag. Extra mip levels are allowed but missing ones are not: against a reference of 8
    // levels, 10 pass and 7 fail.
    if (!haveRef)
    {
      ref = h;
      haveRef = true;
      refName = s;
    }
    else if (h.d3dFormat != ref.d3dFormat || h.w != ref.w || h.h != ref.h || h.levels < ref.levels ||
             h.hqPartLevels != ref.hqPartLevels || ((h.flags ^ ref.flags) & dezo::Header::FLG_LINEAR_SPACE))
    {
      VES_FATAL_X("add_managed_array_texture(%s): r.hdr(%s) {f=%08X %dx%d l=%d,%d%s} != r.hdr(%s) {f=%08X %dx%d l=%d;%d%s}", name, refName,
        ref.d3dFormat, ref.w, ref.h, ref.levels, ref.hqPartLevels, lin(ref), s, h.d3dFormat, h.w, h.h, h.levels, h.hqPartLevels, lin(h));
      return -1;
    }
  }
  // Turns the slice header into that of the array, with empty slices counted in the depth. The
  // sizes are zeroed because they belong to one slice's file; left in, they could make equal
  // formats look different in the comparison further down.
  ref.flags |= dezo::Header::FLG_ARRAY;
  ref.depth = (uint16_t)n;
  ref.memSz = ref.packedSz = 0;

  if (tid == -1 || found < 0)
  {
    // Half 1 is asked for because records are stored and searched under the odd id.
    const int newTid = add_managed_texture(name, this, 1);
    if (newTid < 0)
    {
      VES_FATAL_X("add_managed_array_texture(%s): failed to add texture ID", name);
      return -1;
    }
    int idx = found;
    if (idx < 0)
    {
      idx = recCount.load();
      // The slot is cleared before the count makes it visible to scans. This lock has to end with
      // the block, since the next one takes the same mutex. In between, tid is -1, so a search for
      // a real id passes the slot by.
      std::lock_guard<std::mutex> g(recLock[idx]);
      rec[idx] = ArrayTexRec{};
      recCount.store(idx + 1);
    }
    std::lock_guard<std::mutex> g(recLock[idx]);
    rec[idx].slices = std::move(sl);
    rec[idx].hdr = ref;
    rec[idx].tid = newTid;
    rec[idx].texq = -1;
    return newTid;
  }

  std::unique_lock<std::mutex> g(recLock[found]);
  ArrayTexRec &r = rec[found];
  bool reload = false;
  if (memcmp(&r.hdr, &ref, sizeof(ref)) != 0)
  {
    // Another format: the driver texture cannot be reused; an unreferenced one is dropped and made anew.
    VES_ASSERTF(get_managed_res_refcount(tid, -1) <= 0, "discard_unused_managed_texture(%s tid=%d)", name, tid);
    logmessage(LOAD_TAG, "arrTex: discard unused ridx = %d tid = %d", found, tid);
    // The registry is called without the record lock: a callback that takes it, as
    // onUnregisterTexture does, would otherwise wait for this very thread.
    g.unlock();
    discard_unused_managed_texture(tid);
    g.lock();
  }
  else
  {
    ManagedD3dResRec *mr = managed_rec(tid);
    // The format is unchanged and a driver texture exists, so that texture is refilled in place.
    // Without one, the next creation loads the new slices anyway.
    reload = !texmgr_internal::dbg_texq_only_stubs && ref.label && mr && mr->res();
  }
  r.slices = std::move(sl);
  r.hdr = ref;
  // Makes the next creation or load choose the quality again.
  r.texq = -1;
  // Must precede the queueing: when the ring is full, addLoadQueueRec processes an entry on this
  // thread, and that locks a record.
  g.unlock();
  if (reload)
    addLoadQueueRec(tid, found);
  return tid;
}

BaseTexture *ArrayTexFactory::createTexture(int tid)
{
  // Either half may be asked for, but records hold the odd id, so 6 becomes 7.
  tid = tid < 0 ? -1 : (tid | 1);
  const int q = get_texq(tid, vgs_tex_quality);
  const char *texName = get_managed_res_name(tid);
  const int i = findRec(tid);
  if (i < 0)
  {
    logerr("add_managed_array_texture createTex(%d), rec.count()=%d", tid, recCount.load());
    for (int k = 0, n = recCount.load(); k < n; k++)
    {
      std::lock_guard<std::mutex> g(recLock[k]);
      logerr("  rec[%d] tid=%d slice=%d", k, rec[k].tid, (int)rec[k].slices.size());
    }
    VES_FATAL_X("add_managed_array_texture(%s): internal error 1", texName ? texName : "");
    return nullptr;
  }
  std::unique_lock<std::mutex> g(recLock[i]);
  ArrayTexRec &r = rec[i];
  // No slice has given a header, so there is no format to create a texture from. This is a quiet
  // null, not a fatal error.
  if (!r.hdr.label)
    return nullptr;
  if (r.texq < 0)
    r.texq = q;
  const uint32_t code = dezo::driver_calls.get_driver_code();
  const int stubIdx = code == 0x34535000u || code == 0x35535000u || code == 0x33334C47u ? -1 : 0;
  BaseTexture *t = dezo::driver_calls.alloc_dezo_tex(r.hdr, 0x400, r.texq, 0, texName, nullptr, stubIdx);
  if (!t)
  {
    VES_FATAL_X("add_managed_array_texture(%s): d3d::alloc_dezo_tex() failed", texName);
    return nullptr;
  }
  if (t->restype() != RES3D_ARRTEX)
  {
    VES_FATAL_X("add_managed_array_texture(%s): d3d::alloc_dezo_tex() returned restype=%d instead of %d", texName, t->restype(),
      (int)RES3D_ARRTEX);
    t->destroy();
    return nullptr;
  }
  if (texmgr_internal::dbg_texq_only_stubs)
    return t;
  if (is_main_thread())
  {
    // Filled later by the queue, never on the main thread; until then the texture is not loaded.
    const int rt = r.tid;
    // Marked before the entry is queued, so that a worker finishing quickly cannot have its result
    // overwritten by a late mark.
    if (ManagedD3dResRec *mr = managed_rec(rt))
      std::atomic_ref<uint8_t>(mr->ldPending).store(1);
    // The lock is released for the same reason as in addTex. A worker may now take the entry
    // before this function has returned and the registry has stored the texture, which is why
    // processOneQueueItem waits for it to appear.
    g.unlock();
    addLoadQueueRec(rt, i);
    return t;
  }
  // On other threads the slices are read right here, with the record lock already held, hence
  // false. On failure nobody else knows the texture yet, so it is destroyed here.
  if (!loadArrTexData(i, t, false))
  {
    t->destroy();
    return nullptr;
  }
  return t;
}

// Fills the texture in two passes: every slice's base first, reported as level 0, then the
// high-quality parts, reported as level 1. With `lock` false the caller must hold recLock[ri]
// already. The lock is kept for the whole load, so the slice list cannot be replaced meanwhile.
bool ArrayTexFactory::loadArrTexData(int ri, BaseTexture *t, bool lock)
{
  std::unique_lock<std::mutex> g(recLock[ri], std::defer_lock);
  if (lock)
    g.lock();
  ArrayTexRec &r = rec[ri];
  if (r.texq < 0)
    r.texq = get_texq(r.tid, vgs_tex_quality);
  const char *nm = get_managed_res_name(r.tid);
  const std::string texName = nm ? nm : "";
  t->setReqQualityLevel(1);
  std::vector<char> zeros;
  auto fail = [&](const char *what, int j) {
    VES_FATAL_X("add_managed_array_texture(%s): %s(%d%s) failed", texName.c_str(), "loadDEZoToSlice", j, what);
    return false;
  };
  // Looks the source up at load time, because the pack may have gone since the array was declared.
  // The header comes from the pack, so reading starts at the slice's data.
  auto from_pack = [&](PackHandle p, int idx, int j) {
    dezo::Header h;
    std::string path;
    uint32_t ofs;
    if (!texpack2_internal::slice_source(p, idx, h, path, ofs))
      return false; // the pack was released since
    FullFileLoadCB crd;
    if (!crd.open(path.c_str(), VF_READ | VF_QUIET_MISSING))
      VES_ASSERT_FAIL("crd.fileHandle!=NULL");
    crd.seekto((int)ofs);
    return t->loadDEZoToSlice(j, h, crd, r.texq);
  };
  for (int j = 0; j < (int)r.slices.size(); j++)
  {
    const SliceRec &s = r.slices[j];
    bool ok = false;
    // The readers may throw on damaged or short data. That becomes an ordinary failure, so the
    // exception does not leave the loader.
    try
    {
      if (s.bqPack)
      {
        if (!from_pack(s.bqPack, s.bqIdx, j))
          return fail(".bq", j);
        continue;
      }
      if (s.fromFactory)
      {
        const int id = registered_id(s.name.c_str(), -1);
        ManagedD3dResRec *mr = managed_rec(id);
        Tab<char> data;
        // The size is checked before the header is read from the same memory.
        if (!mr || !mr->factory || !mr->factory->getTextureDEZo(id, data) || data.size() < (intptr_t)sizeof(dezo::Header))
        {
          VES_FATAL_X("add_managed_array_texture(%s): getTextureDEZo(%d) failed", texName.c_str(), j);
          return false;
        }
        InPlaceMemLoadCB crd(data.data(), (int)data.size());
        dezo::Header h;
        crd.read(&h, sizeof(h));
        ok = t->loadDEZoToSlice(j, h, crd, r.texq);
      }
      else if (!s.name.empty())
      {
        FullFileLoadCB crd;
        dezo::Header h;
        ok = crd.open(s.name.c_str(), VF_READ | VF_QUIET_MISSING) && crd.tryRead(&h, sizeof(h)) == (int)sizeof(h) &&
             t->loadDEZoToSlice(j, h, crd, r.texq);
      }
      else
      {
        // An empty slice is loaded like the others, from a block of zeros described by the array's
        // own header.
        dezo::Header h = r.hdr;
        h.flags &= 0x1FDFFFFFu;
        // Summed in 64 bits so that large mip chains do not wrap around, then limited to what the
        // reader's int size can express.
        uint64_t sz = 0;
        for (int l = 0; l < h.levels; l++)
          sz += (uint64_t)h.getSurfaceSz(l);
        h.memSz = (uint32_t)std::min<uint64_t>(sz, 0x7FFFFFFF);
        // The zero block is kept for the rest of the loop: further empty slices use the same
        // header and need no new allocation.
        if (zeros.size() < h.memSz)
          zeros.resize(std::max<size_t>(h.memSz, zeros.empty() ? 64 : zeros.capacity() * 3 / 2));
        InPlaceMemLoadCB crd(zeros.data(), (int)h.memSz);
        ok = t->loadDEZoToSlice(j, h, crd, r.texq);
      }
    }
    catch (const IGenLoad::LoadException &)
    {
      ok = false;
    }
    if (!ok)
      return fail("", j);
  }
  // The order is record lock first, then registry lock. Level 0 is reported once all the bases are
  // in, so the texture counts as loaded at low quality while the second pass runs.
  texmgr_internal::acquire_texmgr_lock();
  texmgr_internal::mark_texture_rec_updated(r.tid >> 1, 0);
  texmgr_internal::release_texmgr_lock();
  // Slices without a high-quality pack are complete after the first pass and are skipped.
  for (int j = 0; j < (int)r.slices.size(); j++)
    if (const SliceRec &s = r.slices[j]; s.hqPack)
    {
      bool ok = false;
      try
      {
        ok = from_pack(s.hqPack, s.hqIdx, j);
      }
      catch (const IGenLoad::LoadException &)
      {
      }
      if (!ok)
        return fail(".hq", j);
    }
  texmgr_internal::acquire_texmgr_lock();
  texmgr_internal::mark_texture_rec_updated(r.tid >> 1, 1);
  texmgr_internal::release_texmgr_lock();
  return true;
}

// Queues a refill and adds a job for it. Call it without holding a recLock, because a full ring
// makes this thread process an entry itself.
void ArrayTexFactory::addLoadQueueRec(int tid, int ri)
{
  logmessage(LOAD_TAG, "arrTex: addToQueue tid = %d rec = %d", tid, ri);
  // With no storage allocated there is nothing to push to: the request is dropped with an
  // assertion instead of looping forever.
  VES_ASSERTF_RETURN(loadQueue.size(), , "attempt to push to empty queue");
  for (bool relieved = false; !loadQueue.tryPush(LoadQueueRec{ri, tid});)
  {
    if (!relieved)
    {
      // A full ring: this thread makes room itself.
      logmessage(LOAD_TAG, "%s: loadQueue.size()=%d", "addLoadQueueRec", (int)loadQueue.count());
      processOneQueueItem();
      relieved = true;
    }
    debug("queue is full!");
    // After helping once, the thread yields and retries until another one has made room.
    sleep_msec(0);
  }
  // Without a job manager the entry stays in the ring until process_one_array_tex_queue_item takes
  // it.
  if (texmgr_internal::reload_jobmgr_id >= 0)
    cpujobs::add_job(texmgr_internal::reload_jobmgr_id, new ProcessQueueJob, false, true);
}

// Returns true when an entry was taken, even one that was then skipped, so callers can repeat it
// until it returns false.
bool ArrayTexFactory::processOneQueueItem()
{
  LoadQueueRec e;
  if (!loadQueue.size() || !loadQueue.pop(e))
    return false;
  // The ring's filler value {-1, -1} ends the draining, while a real index without an id is merely
  // skipped.
  if (e.tid == -1)
    return e.recIdx != -1;
  if (e.recIdx < 0 || e.recIdx >= recCount.load())
    return true;
  ManagedD3dResRec *mr = managed_rec(e.tid);
  {
    // The lock covers just the check. Holding it through the wait below would block a
    // createTexture on the same record, and loadArrTexData takes it itself.
    std::lock_guard<std::mutex> g(recLock[e.recIdx]);
    logmessage(LOAD_TAG, "arrTex: process_one_queue_item r.tid=%d r.recIdx=%d rec[r.recIdx].tid=%d d3dRes=%p rc=%d", e.tid, e.recIdx,
      rec[e.recIdx].tid, mr ? (void *)mr->res() : nullptr, mr ? mr->refs() : 0);
    if (rec[e.recIdx].tid != e.tid || !mr)
      return true; // freed or reused meanwhile
  }
  // Creation may still run on another thread.
  const int64_t t0 = ref_time_ticks();
  // The entry can be taken before the new texture is stored in its record. The wait ends when the
  // texture appears, when the last reference goes, or after 1,000,000 microseconds, logged as 1000
  // ms.
  while (!mr->res() && mr->refs() > 0)
  {
    if (get_time_usec(t0) > MAX_TEX_WAIT_USEC)
    {
      logerr("arrTex: tid=%d has references but no texture after %d ms, not loaded", e.tid, MAX_TEX_WAIT_USEC / 1000);
      return true;
    }
    sleep_msec(0);
  }
  if (!mr->res())
  {
    logmessage(LOAD_TAG, "arrTex: skip loading discarded r.tid=%d", e.tid);
    return true;
  }
  // This reference keeps the texture from being released while its slices are read.
  BaseTexture *t = acquire_managed_tex(e.tid);
  const bool ld = t && loadArrTexData(e.recIdx, t, true);
  release_managed_res(e.tid);
  VES_ASSERTF(ld, "loadArrTexData(%s tid=%d)", get_managed_res_name(e.tid), e.tid);
  return true;
}

// Gives the record up for reuse. recCount stays as it is, because queued entries and scans on
// other threads refer to records by index; an entry still waiting is dropped when its id no longer
// matches.
void ArrayTexFactory::onUnregisterTexture(int tid)
{
  tid = tid < 0 ? -1 : (tid | 1);
  for (int i = recCount.load() - 1; i >= 0; i--)
  {
    std::lock_guard<std::mutex> g(recLock[i]);
    if (rec[i].tid != tid)
      continue;
    rec[i].hdr.label = 0;
    rec[i].tid = -1;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<SliceRec>().swap(rec[i].slices);
    return;
  }
}
} // namespace

// This call and the next behave alike: whether an array is created or updated depends on the name
// being registered already, not on which of the two is used.
int add_managed_array_texture(const char *name, GenSlice<const char *const> slice_names)
{
  return arr_tex_factory.addTex(name, slice_names);
}
int update_managed_array_texture(const char *name, GenSlice<const char *const> slice_names)
{
  return arr_tex_factory.addTex(name, slice_names);
}

namespace texmgr_internal
{
bool process_one_array_tex_queue_item() { return arr_tex_factory.processOneQueueItem(); }

// Refills the referenced array textures on the calling thread, bypassing the queue. A failure is
// logged, and the loop goes on with the next record.
void reload_array_textures()
{
  for (int i = 0, n = arr_tex_factory.recCount.load(); i < n; i++)
  {
    int tid;
    {
      // The id is copied and the lock released, because the load below takes the same lock.
      std::lock_guard<std::mutex> g(arr_tex_factory.recLock[i]);
      tid = arr_tex_factory.rec[i].tid;
    }
    if (tid < 0 || get_managed_res_refcount(tid, 2) <= 0)
      continue;
    const char *name = get_managed_res_name(tid);
    logmessage(LOAD_TAG, "reloading array tex: %s", name);
    BaseTexture *t = acquire_managed_tex(tid);
    if (!t || !arr_tex_factory.loadArrTexData(i, t, true))
      logerr("failed to reload array tex: %s", name);
    release_managed_res(tid);
  }
}

// After this, queueing a refill raises the assertion in addLoadQueueRec until the next addTex
// allocates the ring again.
void term_array_tex_queue() { arr_tex_factory.loadQueue.free(); }

void reset_array_textures_for_tests()
{
  // Keeps addTex out while the records are cleared. The count is reset last, after the slots it
  // covers are empty.
  std::lock_guard<std::recursive_mutex> cs(arr_tex_factory.critSec);
  for (int i = 0; i < MAX_REC; i++)
  {
    std::lock_guard<std::mutex> g(arr_tex_factory.recLock[i]);
    arr_tex_factory.rec[i] = ArrayTexRec{};
  }
  arr_tex_factory.recCount.store(0);
  arr_tex_factory.loadQueue.free();
}
// Counts the slots handed out so far, freed ones included, so it does not drop when a texture is
// unregistered.
int array_tex_record_count() { return arr_tex_factory.recCount.load(); }
// size() is the ring's capacity, 0 while it has no storage, and count() is the number of waiting
// entries.
int array_tex_queue_count() { return arr_tex_factory.loadQueue.size() ? (int)arr_tex_factory.loadQueue.count() : 0; }
} // namespace texmgr_internal
