// References on managed resources per quality half: the first makes the resource through the record's
// factory, the factory hears the wanted quality as halves gain and lose users, and the last one gives
// the resource back (or ends a record whose unregistering waited).
#include <3d/texMgrInternal.h>

#include <3d/texFactory.h>
#include <drv3d/baseTexture.h>
#include <drv3d/sbuffer.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>

using namespace texmgr_internal;

namespace
{
// Counts references on managed records and decides when their factory has to act. acquire checks
// the record, then either counts a user on the resource it holds or, with the locks dropped, has
// the factory create one and installs it. release_managed_res undoes that, and the step to zero
// leads into discard_unused_managed_texture and, for a record marked removed,
// unregister_managed_res. The counts are atomic, and a half's change is kept inside the total's:
// the total goes up before the half and down after it. The texmgr lock is taken before rec_lock.
std::atomic_ref<int> half_count(ManagedD3dResRec &r, int h) { return std::atomic_ref<int>(r.qRefCount[h]); }
std::atomic_ref<int> total_count(ManagedD3dResRec &r) { return std::atomic_ref<int>(r.refCount); }
BaseTexture *as_tex(D3dResource *res) { return res && res->restype() < RES3D_SBUF ? static_cast<BaseTexture *>(res) : nullptr; }

// Takes a reference on id; refuse (when given) decides from the resource whether the reference stays.
D3dResource *acquire(int id, bool (*refuse)(int id, D3dResource *res))
{
  // An id carries the quality half in its lowest bit and the record index above it: id 13 is half
  // 1 of record 6. Negative ids give index -1 and end in a null result.
  const int texq = id < 0 ? 0 : id & 1;
  const int idx = id < 0 ? -1 : id >> 1;
  acquire_texmgr_lock();
  const int n = managed_tex_list.count();
  if (idx >= n)
    VES_ASSERT(id >= -1 && id < managed_tex_list.count());
  if (idx < 0 || idx >= n)
  {
    release_texmgr_lock();
    return nullptr;
  }
  ManagedD3dResRec &r = managed_tex_list[idx];
  if (r.removed)
  {
    const char *name = r.name;
    release_texmgr_lock();
    VES_FATAL("[TEXMGR] trying to get removed tex %d (%s)", idx, name);
    return nullptr;
  }
  if (!r.name)
  {
    release_texmgr_lock();
    return nullptr;
  }

  // The count and the resource are read together, so a concurrent last release cannot take the
  // resource out between them.
  rec_lock.lock();
  D3dResource *res = r.res();
  if (res)
  {
    if (refuse && refuse(id, res))
    {
      rec_lock.unlock();
      release_texmgr_lock();
      return nullptr;
    }
    total_count(r).fetch_add(1);
    int before = half_count(r, texq).fetch_add(1);
    rec_lock.unlock();
    if (before == 0 && r.factory)
      r.factory->changeTextureQuality(id, quality_on_take(r, texq));
    release_texmgr_lock();
    return res;
  }
  if (!r.factory)
  {
    rec_lock.unlock();
    const char *name = r.name;
    const bool gone = r.factoryGone;
    release_texmgr_lock();
    if (gone)
      logerr("cannot get res <%s>: its factory was deleted", name);
    else
      VES_FATAL("cannot get res: d3dRes & factory is NULL!\nname=<%s>", name);
    return nullptr;
  }
  // The total goes up before the locks are dropped, so an unregister meanwhile sees a user and
  // just marks the record. The half is counted after creation: PackFactory::createTexture reads
  // two empty halves as the sign that the wanted level comes from the id itself.
  total_count(r).fetch_add(1);
  r.ldPending = 0;
  r.ldLev = -1;
  rec_lock.unlock();

  // The factory runs without the texmgr lock, because a pack factory takes its pack lock, which
  // comes before the texmgr lock in the lock order.
  TextureFactory *f = r.factory;
  release_texmgr_lock();
  BaseTexture *made = f->createTexture(id);
  acquire_texmgr_lock();

  ManagedD3dResRec &rr = managed_tex_list[idx]; // the table may have grown meanwhile
  rec_lock.lock();
  D3dResource *prev = rr.res();
  apply_mip_bias_rules(made, rr.name);
  // The exchange succeeds on an empty record and on one that already holds this very texture, as
  // when the factory gave two threads the same one. If a different resource is there it fails, and
  // this call's texture is destroyed once the locks are released.
  D3dResource *expected = prev == made ? made : nullptr;
  bool installed = std::atomic_ref<D3dResource *>(rr.d3dRes).compare_exchange_strong(expected, made);
  BaseTexture *lost = nullptr;
  if (installed)
    mark_texture_rec_updated(idx, !rr.ldPending && made && made->getReqQualityLevel() >= 0 ? 1 : -1);
  else
    lost = made; // another thread installed its own meanwhile
  res = rr.res();
  if (refuse && res && refuse(id, res))
  {
    // A resource of the wrong kind keeps no reference of this call.
    total_count(rr).fetch_sub(1);
    rec_lock.unlock();
    release_texmgr_lock();
    if (lost)
      lost->destroy();
    return nullptr;
  }
  int before = half_count(rr, texq).fetch_add(1);
  // A texture installed into an empty record was created for this id's half. One that was already
  // there was not, so the first user of the half has the factory told here.
  if (installed && prev == made && before == 0 && rr.factory)
  {
    TextureFactory *cur = rr.factory;
    rec_lock.unlock();
    cur->changeTextureQuality(id, quality_on_take(rr, texq));
  }
  else
    rec_lock.unlock();
  release_texmgr_lock();
  if (lost)
    lost->destroy();
  // When creation gave no texture this is null, yet the reference stays counted and needs its
  // release.
  return res;
}

bool not_texture(int id, D3dResource *res)
{
  if (res->restype() < RES3D_SBUF)
    return false;
  VES_ASSERT_FAIL("non-tex res in acquire_managed_tex(%d), type=%d", id, res->restype());
  return true;
}

bool not_managed_buffer(int id, D3dResource *res)
{
  int t = res->restype();
  if (t != RES3D_SBUF)
  {
    VES_ASSERTF(t == RES3D_SBUF, "non-buf res in acquire_managed_buf(%d), type=%d", id, t);
    return true;
  }
  Sbuffer *buf = static_cast<Sbuffer *>(res);
  if ((buf->getFlags() & SBCF_BIND_MASK) != SBCF_BIND_INDEX && (buf->getFlags() & SBCF_BIND_MASK) != SBCF_BIND_VERTEX)
    return false;
  VES_ASSERTF((buf->getFlags() & SBCF_BIND_MASK) != SBCF_BIND_INDEX && (buf->getFlags() & SBCF_BIND_MASK) != SBCF_BIND_VERTEX,
    "ibuf/vbuf res in acquire_managed_buf(%d)", id);
  return true;
}
} // namespace

D3dResource *acquire_managed_res(int id) { return acquire(id, nullptr); }
BaseTexture *acquire_managed_tex(int id) { return static_cast<BaseTexture *>(acquire(id, &not_texture)); }
Sbuffer *acquire_managed_buf(int id) { return static_cast<Sbuffer *>(acquire(id, &not_managed_buffer)); }

void release_managed_res(int id)
{
  if (id < 0)
    return;
  const int texq = id & 1, idx = id >> 1;
  {
    OSSpinlockScopedLock g(rec_lock);
    if (idx >= managed_tex_list.count())
    {
      VES_ASSERT(id >= -1 && id < managed_tex_list.count());
      return;
    }
  }
  ManagedD3dResRec &r = managed_tex_list[idx];

  // Further references on a half that keeps users: two atomic operations, no factory call.
  std::atomic_ref<int> half = half_count(r, texq);
  // The last reference of a half is left to the slow path, because losing it changes what the
  // factory should supply. With a count of 3 the loop writes 2 and returns; with 1 it does not
  // run. A failed exchange reloads c and tests it again.
  for (int c = half.load(); c > 1;)
    if (half.compare_exchange_weak(c, c - 1))
    {
      total_count(r).fetch_sub(1);
      return;
    }

  if (!r.name)
  {
    VES_FATAL("trying to free removed texture %d", idx);
    return;
  }
  TextureFactory *f = r.factory;
  if (half.load() <= 0)
  {
    if (f)
    {
      VES_FATAL("trying to release texture '%s' q%d with refcount = %d/%d!", r.name, texq, half.load(), r.refs());
      return;
    }
    logerr("trying to release texture '%s' with refcount = %d!", r.name, half.load());
    if (r.refs() <= 0)
      return;
  }
  half.fetch_sub(1);
  // The value comes from the subtraction itself, so of two threads dropping the last references
  // just one sees zero and cleans up.
  int left = total_count(r).fetch_sub(1) - 1;
  if (left != 0 && f)
    f->changeTextureQuality(id, left < 0 ? -1 : quality_on_drop(r));
  if (left == 0 && f)
  {
    rec_lock.lock();
    // A texture that is not discarded stays in its record, and the next acquire finds it there
    // without creating it again.
    bool discard = should_release_tex(as_tex(r.res())) || r.removed;
    rec_lock.unlock();
    if (discard)
      discard_unused_managed_texture(id);
  }
  if (left == 0 && r.removed)
    unregister_managed_res(id);
}

int get_managed_res_refcount(int id, int which)
{
  if (id < 0 || (id >> 1) >= managed_tex_list.count())
    return -1;
  ManagedD3dResRec &r = managed_tex_list[id >> 1];
  if (!r.name)
    return -1;
  // A negative selector means the half named by the id, 0 and 1 name a half, and TEXID_QSUM or
  // above gives the total.
  if (which < 0)
    return r.halfRefs(id & 1);
  return which < TEXID_QSUM ? r.halfRefs(which) : r.refs();
}

void discard_unused_managed_texture(int id)
{
  if (id < 0)
    return;
  const int idx = id >> 1;
  if (idx >= managed_tex_list.count())
  {
    VES_ASSERT(idx >= -1 && idx < managed_tex_list.count());
    return;
  }
  ManagedD3dResRec &r = managed_tex_list[idx];
  rec_lock.lock();
  D3dResource *res = r.res();
  TextureFactory *f = r.factory;
  // Tested under rec_lock, since another thread may have taken a reference after the count reached
  // zero.
  if (r.refs() != 0 || !f || !res)
  {
    rec_lock.unlock();
    return;
  }
  BaseTexture *tex = as_tex(res);
  if (!tex)
  {
    r.setRes(nullptr);
    mark_texture_rec_updated(idx, -1);
    rec_lock.unlock();
    return;
  }
  // A texture without a managed id is taken out of the record here. One with an id stays until the
  // factory removes it, as PackFactory::releaseTexture does when nothing holds it back.
  if (tex->getTexId() < 0)
  {
    r.setRes(nullptr);
    mark_texture_rec_updated(idx, -1);
  }
  rec_lock.unlock();
  f->releaseTexture(tex, id);
}

bool unregister_managed_res(int id)
{
  if (id < 0 || (id >> 1) >= managed_tex_list.count())
    return false;
  const int idx = id >> 1;
  acquire_texmgr_lock();
  ManagedD3dResRec &r = managed_tex_list[idx];
  if (!r.name)
  {
    release_texmgr_lock();
    VES_FATAL("remove already removed texture %d", idx);
    return false;
  }
  int refs = r.refs();
  // The mark makes the last release_managed_res call this function again, and by then the count is
  // zero.
  if (refs > 0)
  {
    r.removed = 1;
    release_texmgr_lock();
    return false;
  }
  if (refs < 0)
  {
    logerr("trying to unregister texture '%s' with refcount = %d!", r.name, refs);
    release_texmgr_lock();
    return false;
  }
  // The resource goes back while the record still has its name and factory, because a pack factory
  // finds its entry by that name.
  if (r.res() && r.factory)
    discard_unused_managed_texture(id);
  if (r.factory)
    r.factory->onUnregisterTexture(id);
  remove_from_managed_tex_map(idx);
  rec_lock.lock();
  r.setName(nullptr);
  r.setRes(nullptr);
  r.factory = nullptr;
  r.removed = 0;
  mark_texture_rec_updated(idx, -1);
  // The emptied record becomes the head of the free list, which is chained through nextFree.
  r.nextFree = first_free;
  first_free = idx;
  rec_lock.unlock();
  release_texmgr_lock();
  return true;
}

bool change_managed_texture(int id, BaseTexture *tex, TextureFactory *factory)
{
  if (id < 0 || (id >> 1) >= managed_tex_list.count())
    return false;
  const int idx = id >> 1;
  ManagedD3dResRec &r = managed_tex_list[idx];
  rec_lock.lock();
  if (!r.name)
  {
    rec_lock.unlock();
    return false;
  }
  TextureFactory *oldF = r.factory;
  BaseTexture *oldTex = as_tex(r.res());
  r.setRes(tex);
  r.factory = factory;
  apply_mip_bias_rules(tex, r.name);
  rec_lock.unlock();
  if (oldF && oldTex)
    oldF->releaseTexture(oldTex, idx_to_texid(idx, def_texq));
  return true;
}

void texmgr_before_device_reset(bool full_reset)
{
  if (!full_reset)
    return;
  int changed = 0;
  acquire_texmgr_lock();
  for (int i = 0, n = managed_tex_list.count(); i < n; i++)
  {
    ManagedD3dResRec &r = managed_tex_list[i];
    D3dResource *res = r.res();
    if (!r.factory || !res || r.ldLev == -1)
      continue;
    BaseTexture *tex = as_tex(res);
    if (!tex || tex->getTexId() >= 0)
    {
      r.ldLev = -1;
      changed++;
    }
  }
  release_texmgr_lock();
  debug("texmgr: reset ldState for %d managed textures", changed);
}
