// VeZ2 texture packs: the process-wide pack list, loading (index checks, registration, linking of split
// high-quality parts), release, the record lookup, the two DEZo readers over the loaded packs, and the
// streaming of pack textures: creation, queued data loaded in file order, quality changes and release.
#include "dezoDecodeCtx.h"
#include "texPackInternal.h"
#include <3d/dezoLoadQueue.h>
#include <3d/texFactory.h>
#include <3d/texMgr.h>
#include <3d/texMetaData.h>
#include <3d/texMgrInternal.h>
#include <3d/texPackMgr2.h>
#include <3d/ves_textureIDHolder.h>
#include <baseUtil/delayedAction.h>
#include <baseUtil/genSlice.h>
#include <baseUtil/tab.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/timestampDriver.h>
#include <drv3d/baseTexture.h>
#include <ioSys/fileIo.h>
#include <ioSys/memIo.h>
#include <ioSys/seqRead.h>
#include <ioSys/lzmaIo.h>
#include <ioSys/oodleIo.h>
#include <ioSys/zlibIo.h>
#include <ioSys/zstdIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/asyncRead.h>
#include <osApiWrappers/cpuJobs.h>
#include <lib3d/dezoFormat.h>
#include <lib3d/vez2Format.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <ioSys/dataBlock.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string.h>
#include <strings.h>
#include <vector>

using texmgr_internal::managed_tex_list;

namespace dezo
{
// Takes textures from a pack's index to pixels on the device. load_tex_pack2 registers the names
// with the pack's factory; the first reference reaches PackFactory::createTexture, which allocates
// the texture and puts its record in toLoad. perform_delayed_load later fills the queued textures,
// through decoder jobs or on its own thread, and releaseTexture takes them apart. Packs, records
// and managed ids are tied together by texId, texs and the hqPart links. Work that finds a pack
// lock busy is kept for later, in cqr or as a delayed action, because callers may already hold
// locks that come after it.
int hq_tex_priority = 0;
}

namespace
{
// Priorities run from 0 to 2 and index the per-priority arrays; calls that take prio_flags carry
// the priority in the low byte.
constexpr int DXP_PRIO_COUNT = 3;
constexpr int LOAD_TAG = vesta_log_tag("LOAD");
constexpr unsigned ASYNC_LOAD_TAG = 0x54416C64u;

struct Pack;

// Streaming state of one record. The link to a high-quality part is stored on the base's record,
// while the part's own record is recognised by its flag and shares the base's managed id.
struct RtProps
{
  Pack *hqPart = nullptr;
  int hqRecId = -1;
  uint8_t prio = 0;
  int ldState = 0; // 0 not loaded (may load when queued), 1 loaded, 255 held; int for the decoder jobs
  // The part level count as the pack file gave it. Linking and creation may zero the one in the
  // header, so unlinking restores it from here.
  uint8_t savedHqPartLevels = 0;
  // 0-3 quality id chosen at creation, 0x10 the part is needed at level 1, 0x20 at level 0,
  // 0x40 this record is a high-quality part, 0x80 the linked part generates its mips
  uint8_t flags = 0;
};
enum : uint8_t
{
  RT_QID_MASK = 0x0F,
  RT_HQ_AT_1 = 0x10,
  RT_HQ_AT_0 = 0x20,
  RT_IS_HQ = 0x40,
  RT_HQ_GENMIP = 0x80,
};

// Each pack embeds its own factory, so the factory pointer in a managed record also tells which
// pack serves it.
class PackFactory final : public TextureFactory
{
public:
  explicit PackFactory(Pack *p) : pack(p) {}
  bool changeTextureQuality(int id, int ql) override;
  bool setTextureLoadPriority(int id, int prio) override;
  BaseTexture *createTexture(int id) override;
  void releaseTexture(BaseTexture *t, int id) override;
  Pack *pack;
};

// One loaded pack: the index as read (checked), per-record state and its factory.
struct Pack
{
  std::unique_ptr<uint8_t[]> dump;
  uint32_t dumpSize = 0;
  uint64_t fileSize = 0;
  std::vector<const char *> names;
  dezo::Header *hdrs = nullptr; // inside dump, 32-byte entries (offsets were checked, alignment is not assumed)
  uint8_t *recBytes = nullptr;
  int count = 0;
  // A texId of -1 means that the record serves no managed texture, and the lookups by id pass over
  // it.
  std::vector<vez2::Rec> recs;
  std::vector<RtProps> props;
  std::string realPath;
  bool empty = false; // registered nothing
  bool dying = false; // being destroyed: textures handed back are simply destroyed
  // Serialises the synchronous reads of read_part, which opens the file for itself; streaming goes
  // through dataHandle instead.
  std::recursive_mutex fileLock;
  // Guards toLoad, texs, props and texture creation. Taken after tex_packs_lock, before the texmgr lock.
  std::recursive_mutex packLock;
  std::vector<int> toLoad;          // record indices waiting for data
  std::atomic<int> toLoadCnt{0};    // toLoad.size(), for checks made without the lock
  std::vector<BaseTexture *> texs;  // per record; a part's entry is its base's texture
  std::vector<dezo::Header> jobHdr; // stable header copies handed to decoder jobs
  std::recursive_mutex cqrLock;
  // Holds at most one entry per id, since a newer request overwrites the older one. cqr_total is
  // the sum over the packs and must change together with this list.
  std::vector<std::pair<int, int>> cqr; // deferred quality changes (id, quality)
  int dataHandle = 0;                   // asynchronous-read handle of the pack, 0 until first load
  int dataSize = 0;
  PackFactory factory{this};

  // Gives a copy, so a change reaches the pack only when setHdr writes it back.
  dezo::Header hdr(int i) const
  {
    dezo::Header h;
    memcpy(&h, (const uint8_t *)hdrs + (size_t)i * vez2::HDR_REC_SZ, sizeof(h));
    return h;
  }
  void setHdr(int i, const dezo::Header &h) { memcpy((uint8_t *)hdrs + (size_t)i * vez2::HDR_REC_SZ, &h, sizeof(h)); }
  int nameId(const char *n) const { return texpack2::name_id(names.data(), count, n ? n : ""); }
  const char *name(int i) const { return names[i] ? names[i] : ""; }
};

// One entry per loaded path, with refCount counting the load calls. The pack is held by pointer,
// so growth of the list does not move it.
struct TexPackRegRec
{
  std::string name;
  Pack *pack;
  int refCount;
};

// Re-entrant on the same thread for both sides: lookups may run inside a load.
std::recursive_mutex tex_packs_lock;
std::vector<TexPackRegRec> tex_packs;

// Null means an index outside the table. A freed record is still returned, so callers test its
// name or factory before relying on it.
ManagedD3dResRec *managed_rec(int id)
{
  if (id < 0 || (id >> 1) >= managed_tex_list.count())
    return nullptr;
  return &managed_tex_list[id >> 1];
}

// Managed id of a registered name; unlike get_managed_res_id it never adds the name.
int registered_id(const char *name, int texq)
{
  texmgr_internal::acquire_texmgr_lock();
  const int idx = texmgr_internal::find_texture_rec(name, false, &texq);
  texmgr_internal::release_texmgr_lock();
  return idx < 0 ? BAD_TEXTUREID : texmgr_internal::idx_to_texid(idx, texq);
}

// Pack and record index of a managed texture: only the first pack whose factory serves it is searched.
Pack *find_tex_in_pack(int id, int &rec_idx)
{
  rec_idx = -1;
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  ManagedD3dResRec *r = managed_rec(id);
  if (!r || !r->factory || tex_packs.empty())
    return nullptr;
  for (TexPackRegRec &e : tex_packs)
    if (&e.pack->factory == r->factory)
    {
      const int i = e.pack->nameId(r->name);
      if (i >= 0 && i < e.pack->count && e.pack->recs[i].texId != -1)
      {
        rec_idx = i;
        return e.pack;
      }
      return nullptr;
    }
  return nullptr;
}

// A pack that is being loaded is not in tex_packs yet, so its own records are searched first
// through making. That lets a part find a base that came in the same pack. When nothing serves the
// id, pack is null and the result is -1.
int find_rec_any(int id, Pack *making, Pack *&pack)
{
  pack = nullptr;
  int idx = -1;
  if (making)
    if (ManagedD3dResRec *r = managed_rec(id); r && r->factory == &making->factory)
    {
      const int i = making->nameId(r->name);
      if (i >= 0 && making->recs[i].texId != -1)
      {
        pack = making;
        return i;
      }
    }
  pack = find_tex_in_pack(id, idx);
  return idx;
}

// Reads size bytes of one entry's data through the decoder its header names. Broken input throws the
// stream layer's load exception after the decoder is closed.
void read_entry(IGenLoad &src, const dezo::Header &h, char *dst, int size)
{
  // The decoders take a signed size, so a packed size such as 0x90000000 is cut to 0x7FFFFFFF
  // instead of turning negative.
  const int packed = (int)std::min<uint32_t>(h.packedSz, 0x7FFFFFFF);
  switch (h.compressionType())
  {
    case dezo::Header::FLG_COMPR_ZSTD:
    {
      ZstdLoadCB z(src, packed, false);
      z.read(dst, size);
      z.ceaseReading();
      break;
    }
    case dezo::Header::FLG_COMPR_LZMA:
    {
      BufferedLzmaLoadCB z(src, packed, false);
      z.read(dst, size);
      z.ceaseReading();
      break;
    }
    case dezo::Header::FLG_COMPR_ZLIB:
    {
      ZlibLoadCB z(src, packed, false, false);
      z.read(dst, size);
      z.ceaseReading();
      break;
    }
    case dezo::Header::FLG_COMPR_OODLE:
    {
      OodleLoadCB z(src, packed, (int)h.memSz);
      z.read(dst, size);
      break;
    }
    default: src.read(dst, size); break;
  }
}

// Appends one entry's forward-ordered data to data; returns the header copy after forwarding.
dezo::Header read_part(Pack *p, int i, Tab<char> &data)
{
  dezo::Header h = p->hdr(i);
  std::lock_guard<std::recursive_mutex> g(p->fileLock);
  FullFileLoadCB crd;
  const bool opened = crd.open(p->realPath.c_str(), VF_READ);
  if (!opened)
    VES_ASSERT_FAIL("fcrd.fileHandle"); // the seek below then fails with the stream's load error
  const intptr_t at = data.size();
  data.resize(at + (intptr_t)h.memSz);
  crd.seekto((int)p->recs[i].ofs);
  read_entry(crd, h, data.data() + at, (int)h.memSz);
  dezo_forward_mips_inplace(h, data.data() + at, (int)h.memSz);
  return h;
}

// Drops every managed texture the pack still serves.
void unregister_pack_textures(Pack *p)
{
  for (int i = 0; i < p->count; i++)
  {
    const int id = p->recs[i].texId;
    if (id == -1)
      continue;
    ManagedD3dResRec *r = managed_rec(id);
    // A part's record shares the id of its base, so it is just detached; unregistering it would
    // take the base's texture away. A record that another factory serves by now is left alone too.
    if (r && r->factory == &p->factory && !(p->props[i].flags & 0x40))
    {
      // With data still pending, releaseTexture may refuse to give the texture back, so the mark
      // is cleared first.
      r->ldPending = 0;
      unregister_managed_res(id);
    }
    p->recs[i].texId = -1;
  }
}

// Unlinks a base's high-quality part: the part's record no longer serves it.
void unlink_hq(Pack *base, int bi)
{
  RtProps &bp = base->props[bi];
  if (bp.hqPart && bp.hqRecId >= 0)
    bp.hqPart->recs[bp.hqRecId].texId = -1;
  bp.hqPart = nullptr;
  bp.hqRecId = -1;
  bp.flags &= ~0x80;
}

bool checks_consistency()
{
  // Without settings, or without the debug block, the check is on.
  const DataBlock *s = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *d = s ? s->getBlockByName(s->getNameId("debug")) : nullptr;
  return !d || d->getBool("checkPacksConsistency", true);
}

// Registered textures by kind; they only grow (releases do not subtract).
struct TexStat
{
  int cnt = 0;
  uint64_t mem = 0, disk = 0;
  // With n = 0 the sizes are added and the count stays, which is how a part joins the split
  // statistics without counting as one more texture.
  void add(const dezo::Header &h, int n = 1)
  {
    cnt += n;
    mem += h.memSz;
    disk += h.packedSz;
  }
};
TexStat stat_split_base, stat_split_hq, stat_genmip, stat_difftex, stat_mip0, stat_other;

// The order of the tests decides: a diff texture that also generates its mips counts as a diff
// texture.
TexStat &stat_of(const dezo::Header &h)
{
  if (h.flags & dezo::Header::FLG_NEED_PAIRED_BASETEX)
    return stat_difftex;
  if (h.isGenMip())
    return stat_genmip;
  return h.levels == 1 ? stat_mip0 : stat_other;
}

// Links one high-quality part to its base. The base may be in this pack or in one loaded earlier,
// and it must have the format and size that the part's last level leads to. On success the base's
// record points at the part, and the part's record takes the base's id.
void link_hq_part(Pack *p, int i, bool patch, int &registered)
{
  const char *name = p->name(i);
  dezo::Header ph = p->hdr(i);
  // A part with no levels has nothing to link. In a patch it still goes on, because there it
  // removes the part that the base has now.
  if (ph.levels == 0 && !patch)
    return;
  // The part's name gives the base's name: "rock$hq*" belongs to "rock*".
  const char *hq = strstr(name, "$hq*");
  std::string baseName = std::string(name, hq - name) + "*";
  const int baseId = registered_id(baseName.c_str(), 1);
  Pack *bpack = nullptr;
  const int bi = baseId < 0 ? -1 : find_rec_any(baseId, p, bpack);
  if (!bpack)
  {
    if (ph.levels)
    {
      const ManagedD3dResRec *r = managed_rec(baseId);
      logmessage(LOAD_TAG, "skip - no base found %s %d(%p)", name, bi, (void *)(r ? r->factory : nullptr));
    }
    return;
  }
  texmgr_internal::acquire_texmgr_lock();
  RtProps &bp = bpack->props[bi];
  dezo::Header bh = bpack->hdr(bi);
  if (bp.hqPart)
  {
    if (patch)
    {
      const dezo::Header old = bp.hqPart->hdr(bp.hqRecId);
      bh.hqPartLevels = bp.savedHqPartLevels;
      bh.lqSkip = old.lqSkip;
      bh.mqSkip = old.mqSkip;
      // Reverses the sum made at linking. A base with uqSkip 1 and a part of 2 levels gave the
      // part 3, and 3 - 2 restores 1. The other two skips were copied unchanged and are copied
      // back.
      bh.uqSkip = old.uqSkip - old.levels;
      bpack->setHdr(bi, bh);
      unlink_hq(bpack, bi);
    }
    else
      logerr("tex name[%d] conflict: '%s' (%s and %s:%d)", i, name, p->realPath.c_str(), bp.hqPart->realPath.c_str(), bp.hqRecId);
  }
  // Reached with a link still in place when the name conflicts outside a patch: the part linked
  // first stays.
  if (ph.levels == 0 || bp.hqPart)
  {
    texmgr_internal::release_texmgr_lock();
    return;
  }
  // The base must continue the part's mip chain: a 2048x1024 part with 2 levels needs a 512x256
  // base. The lower limit of 1 covers narrow textures, where 4x1 shifted by 2 gives 1x1.
  const int pw = std::max(1, ph.w >> ph.levels), phh = std::max(1, ph.h >> ph.levels);
  if (bh.d3dFormat != ph.d3dFormat || bh.w != pw || bh.h != phh)
  {
    texmgr_internal::release_texmgr_lock();
    logwarn("skip - non-matching base %dx%d lev=%d/%d fmt=%X for %s (%s) %dx%d lev=%d fmt=%X", bh.w, bh.h, bh.levels, bh.hqPartLevels,
      bh.d3dFormat, name, p->realPath.c_str(), ph.w, ph.h, ph.levels, ph.d3dFormat);
    return;
  }
  if (bh.hqPartLevels != ph.levels)
  {
    logwarn("fixed - non-matching hqPartLevels (%d!=%d) for %s (%s)", ph.levels, bh.hqPartLevels, name, p->realPath.c_str());
    bh.hqPartLevels = ph.levels;
  }
  // The skips are read from the part's header once the two are combined, so the base's values move
  // over. uqSkip grows by the part's levels because the combined chain starts that much higher.
  ph.lqSkip = bh.lqSkip;
  ph.mqSkip = bh.mqSkip;
  ph.uqSkip = bh.uqSkip + bh.hqPartLevels;
  if (!(bh.flags & (dezo::Header::FLG_SPLIT_HQ_PART | dezo::Header::FLG_PVRTC_ASTC_SIZES)))
    bh.hqPartLevels = 0;
  bpack->setHdr(bi, bh);
  p->setHdr(i, ph);
  bp.hqPart = p;
  bp.hqRecId = i;
  bp.flags = (bp.flags & ~0x80) | (ph.isGenMip() ? 0x80 : 0);
  RtProps &pp = p->props[i];
  pp.prio = (uint8_t)dezo::hq_tex_priority;
  // Held from the start: the part is not read until queue_hq_part or the loading of its base sets
  // the state to 0.
  pp.ldState = 255;
  pp.flags = (pp.flags | 0x40) & ~0x80;
  // Gives the part's record the base's id in half 1, so that it counts as served and its load
  // messages and updates reach the base's managed record.
  p->recs[i].texId = get_managed_texture_id(baseId, 1);
  if (ManagedD3dResRec *r = managed_rec(baseId); r && r->res())
    logwarn("  %s already created, hq changes may not apply", bpack->name(bi));
  texmgr_internal::release_texmgr_lock();
  registered++;
  // From here on the base counts as a split base, no longer as what its own header made it.
  const dezo::Header ob = bpack->hdr(bi);
  TexStat &was = stat_of(ob);
  was.cnt--;
  was.mem -= ob.memSz;
  was.disk -= ob.packedSz;
  stat_split_base.add(ob);
  stat_split_hq.add(ph, 0);
}

// Registers a base texture under its name. A name that is already taken stays with its first pack
// unless this is a patch, which replaces the old record if it has no references, and carries its
// high-quality part over if that still fits.
void register_base(Pack *p, int i, bool patch, int &registered)
{
  const char *name = p->names[i];
  Pack *reuse = nullptr;
  int reuseIdx = -1;
  const int old = registered_id(name, -1);
  if (old >= 0)
  {
    if (!patch)
    {
      logmessage(LOAD_TAG, "tex name[%d] conflict: '%s'", i, name);
      return;
    }
    // A texture in use cannot change its pack, so the patch skips it. Selector 2 asks for the
    // references of both halves together.
    if (int rc = get_managed_res_refcount(old, 2); rc > 0)
    {
      logerr("  %s already created, DxP patch changes may conflict, rc=%d", name, rc);
      return;
    }
    Pack *op = nullptr;
    const int oi = find_rec_any(old, nullptr, op);
    if (!op)
      logerr("%s is registered as non-DxP texture!", name);
    else
    {
      RtProps &opr = op->props[oi];
      // The old link is cut before the old record goes. The part is kept for the new base only
      // when format and size still match; otherwise the new base stands alone.
      if (opr.hqPart)
      {
        Pack *hp = opr.hqPart;
        const int hi = opr.hqRecId;
        unlink_hq(op, oi);
        const dezo::Header nb = p->hdr(i), ph = hp->hdr(hi);
        if (nb.d3dFormat == ph.d3dFormat && nb.w == std::max(1, ph.w >> ph.levels) && nb.h == std::max(1, ph.h >> ph.levels))
        {
          reuse = hp;
          reuseIdx = hi;
        }
        else
          logwarn("skip HQ re-apply after BQ patch - non-matching base %dx%d lev=%d/%d fmt=%X for %s (%s) %dx%d lev=%d fmt=%X", nb.w, nb.h,
            nb.levels, nb.hqPartLevels, nb.d3dFormat, name, p->realPath.c_str(), ph.w, ph.h, ph.levels, ph.d3dFormat);
      }
      op->recs[oi].texId = -1;
    }
    // Frees the name, so that the call below can add it again with this pack's factory.
    unregister_managed_res(old);
  }
  const int id = add_managed_texture(name, &p->factory, 1);
  if (id < 0)
    return;
  p->recs[i].texId = id;
  p->props[i].savedHqPartLevels = p->hdr(i).hqPartLevels;
  // nameId compares with strcmp, so a managed record with another spelling of the name would not
  // be found again by createTexture.
  if (ManagedD3dResRec *r = managed_rec(id); r && r->name && strcmp(r->name, name) != 0)
  {
    logwarn("texMgr: fix %s -> %s", r->name, name);
    r->setName(name);
  }
  registered++;
  stat_of(p->hdr(i)).add(p->hdr(i));
  if (reuse)
  {
    // Repeats for the kept part what link_hq_part does: the new base's skips go to the part, with
    // uqSkip raised by the part's levels, and the part's record takes the new id.
    dezo::Header bh = p->hdr(i), ph = reuse->hdr(reuseIdx);
    ph.lqSkip = bh.lqSkip;
    ph.mqSkip = bh.mqSkip;
    ph.uqSkip = bh.uqSkip + ph.levels;
    reuse->setHdr(reuseIdx, ph);
    reuse->recs[reuseIdx].texId = get_managed_texture_id(id, 1);
    p->props[i].hqPart = reuse;
    p->props[i].hqRecId = reuseIdx;
    if (!(bh.flags & (dezo::Header::FLG_SPLIT_HQ_PART | dezo::Header::FLG_PVRTC_ASTC_SIZES)))
    {
      bh.hqPartLevels = 0;
      p->setHdr(i, bh);
    }
    logmessage(LOAD_TAG, "patch: tex <%s> route to %s, reuse HQ from %s", name, p->realPath.c_str(), reuse->realPath.c_str());
  }
}

void init_tex(Pack *p, bool patch)
{
  VES_ASSERT(dezo::hq_tex_priority >= 0 && dezo::hq_tex_priority < DXP_PRIO_COUNT);
  // The value goes into the records' prio and from there indexes the counters, so it must be in
  // range even where the assertion does not stop the program.
  dezo::hq_tex_priority = std::clamp(dezo::hq_tex_priority, 0, DXP_PRIO_COUNT - 1);
  int registered = 0;
  // Bases first: "$" sorts before "*", so a part would otherwise come before its base of the same pack.
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < p->count; i++)
    {
      const char *name = p->names[i];
      if (!name || !*name)
        continue; // an entry without a name serves nothing
      const bool hq = strstr(name, "$hq*") != nullptr;
      if (pass == 1 && hq)
        link_hq_part(p, i, patch, registered);
      else if (pass == 0 && !hq && !strstr(name, "$tq*"))
        register_base(p, i, patch, registered);
    }
  // load_tex_pack2 reads this to destroy a pack that serves nothing instead of listing it.
  p->empty = registered == 0;
}

// Reads, checks and registers a pack; null when it cannot be used.
Pack *make_pack(const char *path, bool patch)
{
  // The index can come from a small copy mounted in memory under the pack's path plus "cache.bin".
  // The texture data is still read from the pack file.
  const std::string cacheName = std::string(path) + "cache.bin";
  const bool cached = rofs_get_file_data(cacheName.c_str()).ptr != nullptr;
  FullFileLoadCB crd;
  if (!crd.open(cached ? cacheName.c_str() : path, VF_READ | VF_QUIET_MISSING))
    return nullptr;
  if (cached && checks_consistency())
  {
    // A fatal handler that returns leaves the pack file itself to read from.
    bool useCache = false;
    FullFileLoadCB pf;
    if (!pf.open(path, VF_READ | VF_QUIET_MISSING))
      VES_FATAL_X("'%s' not found", path);
    else
    {
      // The copy must match the beginning of the pack byte for byte: a 4096-byte copy is compared
      // with the first 4096 bytes. A pack with fewer bytes than the copy fails as well.
      std::vector<char> a((size_t)std::max<int64_t>(crd.getTargetDataSize(), 0)), b(a.size());
      const int got = pf.tryRead(b.data(), (int)b.size());
      const int have = crd.tryRead(a.data(), (int)a.size());
      if (got < (int)b.size())
        VES_FATAL_X("inconsistent cache for %s (short dxp)", path);
      else if (have != got || memcmp(a.data(), b.data(), a.size()) != 0)
        VES_FATAL_X("inconsistent cache for %s (dxp header differs)", path);
      else
        useCache = true;
    }
    if (useCache)
      crd.seekto(0);
    else
    {
      crd.close();
      if (!crd.open(path, VF_READ | VF_QUIET_MISSING))
        return nullptr;
    }
  }
  const char *real = vf_get_real_name(path);
  if (!real)
  {
    logerr("missing <%s> (while %s presents in hdr-cache vrom)", path, cacheName.c_str());
    return nullptr;
  }
  std::unique_ptr<Pack> p(new Pack);
  p->realPath = real;
  {
    FullFileLoadCB df;
    if (!df.open(p->realPath.c_str(), VF_READ | VF_QUIET_MISSING))
      return nullptr;
    p->fileSize = (uint64_t)std::max<int64_t>(df.getTargetDataSize(), 0);
  }
  vez2::FileHeader fh{};
  if (crd.tryRead(&fh, sizeof(fh)) != (int)sizeof(fh))
  {
    logerr("bad DXP '%s': shorter than its %d-byte header", p->realPath.c_str(), (int)sizeof(fh));
    return nullptr;
  }
  if (fh.label != vez2::LABEL || fh.version != vez2::VERSION)
  {
    logmessage(LOAD_TAG, "bad DXP header 0x%x 0x%x 0x%x 0x%x at '%s'", fh.label, fh.version, fh.spare, fh.dumpSize, p->realPath.c_str());
    return nullptr;
  }
  // The index's own size is checked against the pack before anything is allocated for it.
  const int64_t srcSize = crd.getTargetDataSize();
  // The sums are made in 64 bits, since a dumpSize near 0xFFFFFFFF would wrap in 32 and pass. A
  // negative source size skips the second test.
  if ((uint64_t)fh.dumpSize + sizeof(fh) > p->fileSize || (srcSize >= 0 && (uint64_t)fh.dumpSize + sizeof(fh) > (uint64_t)srcSize))
  {
    logerr("bad DXP '%s': index of %u bytes runs past the end of the file", p->realPath.c_str(), fh.dumpSize);
    return nullptr;
  }
  p->dumpSize = fh.dumpSize;
  p->dump.reset(new (std::nothrow) uint8_t[std::max<uint32_t>(fh.dumpSize, 1)]);
  if (!p->dump || crd.tryRead(p->dump.get(), (int)fh.dumpSize) != (int)fh.dumpSize)
  {
    logerr("bad DXP '%s': index of %u bytes cannot be read", p->realPath.c_str(), fh.dumpSize);
    return nullptr;
  }
  char err[256];
  if (const char *why = vez2::check_index(p->dump.get(), p->dumpSize, p->fileSize, err, sizeof(err)))
  {
    logerr("bad DXP '%s': %s", p->realPath.c_str(), why);
    return nullptr;
  }
  vez2::DumpHead dh;
  memcpy(&dh, p->dump.get(), sizeof(dh));
  p->count = (int)dh.recs.count;
  p->names.resize(p->count);
  for (int i = 0; i < p->count; i++)
    p->names[i] = vez2::name_at(p->dump.get(), i);
  p->hdrs = reinterpret_cast<dezo::Header *>(p->dump.get() + dh.hdrs.ofs);
  p->recBytes = p->dump.get() + dh.recs.ofs;
  p->recs.resize(p->count);
  for (int i = 0; i < p->count; i++)
  {
    // tex and texId have run-time meaning here, so whatever the file stored in them is replaced.
    memcpy(&p->recs[i], p->recBytes + (size_t)i * vez2::TEX_REC_SZ, sizeof(vez2::Rec));
    p->recs[i].tex = 0;
    p->recs[i].texId = -1;
  }
  // These vectors get their final size here and must not be resized later: decoder jobs hold
  // pointers to ldState in props and to the copies in jobHdr.
  p->props.resize(p->count);
  p->texs.assign(p->count, nullptr);
  p->jobHdr.resize(p->count);
  init_tex(p.get(), patch);
  return p.release();
}

// The result points into tex_packs and is good until the list changes, so callers keep
// tex_packs_lock while they use it.
TexPackRegRec *find_listed(const char *name)
{
  for (TexPackRegRec &e : tex_packs)
    if (vd_fname_equal(e.name.c_str(), name))
      return &e;
  return nullptr;
}

// ---- Streaming -------------------------------------------------------------------------------------

std::atomic<int> pending_tex_count[DXP_PRIO_COUNT];
std::atomic<int> processing_tex_data[DXP_PRIO_COUNT];      // the claim of a priority and its stop request
std::atomic<int> processing_scheduled[DXP_PRIO_COUNT];     // asynchronous jobs queued, not finished
std::atomic<int> loaded_tex_cnt[DXP_PRIO_COUNT];
// Above zero while a thread is inside perform_delayed_load at that priority; a thread that finds
// it so takes its own step back and waits.
std::atomic<int> entrance_cnt[DXP_PRIO_COUNT];
FastSeqReader *prio_reader[DXP_PRIO_COUNT];
std::vector<FastSeqReader::Range> prio_ranges[DXP_PRIO_COUNT];
// shutdown_tex_pack2_data waits for this to reach zero before it takes the packs apart.
std::atomic<int> delayed_load_entered{0};
std::atomic<int> cqr_total{0};
// Counts the queued and running load jobs per job manager; managers numbered 64 and up are not
// counted or limited.
std::atomic<int> jobs_in_flight[64];
std::atomic<int> attempts_usec{0}; // fixed by the first contended release
OSSpinlock mode_lock;
dezo::StreamingMode strm_mode = dezo::MultiDecoders;
std::vector<int> forced_lq, forced_mq; // sorted ids, under the texmgr lock
std::atomic<int> forced_cnt{0};

bool in_sorted(const std::vector<int> &v, int id) { return std::binary_search(v.begin(), v.end(), id); }

// Quality 0 skips no levels, 1 and 2 use mqSkip and lqSkip, and anything higher uses uqSkip.
int skip_for_q(const dezo::Header &h, int q) { return q <= 0 ? 0 : q == 1 ? h.mqSkip : q == 2 ? h.lqSkip : h.uqSkip; }

void set_ld_pending(ManagedD3dResRec *r, uint8_t v)
{
  if (r)
    std::atomic_ref<uint8_t>(r->ldPending).store(v);
}
uint8_t ld_pending(ManagedD3dResRec *r) { return r ? std::atomic_ref<uint8_t>(r->ldPending).load() : 0; }
int ld_state(Pack *p, int i) { return std::atomic_ref<int>(p->props[i].ldState).load(); }
void set_ld_state(Pack *p, int i, int v) { std::atomic_ref<int>(p->props[i].ldState).store(v); }

// The base's part is linked, the texture wants at least the base and the part is needed at that level.
bool need_hq_part(Pack *p, int i, BaseTexture *t)
{
  const RtProps &pr = p->props[i];
  if (!pr.hqPart || !t)
    return false;
  const int l = t->getReqQualityLevel();
  return l >= 0 && (pr.flags & (l >= 1 ? RT_HQ_AT_1 : RT_HQ_AT_0));
}

// Under the pack lock.
void to_load_add(Pack *p, int i, int state)
{
  set_ld_state(p, i, state);
  if (texmgr_internal::dbg_texq_only_stubs)
    return;
  p->toLoad.push_back(i);
  p->toLoadCnt.store((int)p->toLoad.size());
  pending_tex_count[p->props[i].prio]++;
}

// Under the pack lock: forgets the queue (the pack goes away).
void drop_queue(Pack *p)
{
  for (int i : p->toLoad)
    pending_tex_count[p->props[i].prio]--;
  p->toLoad.clear();
  p->toLoadCnt.store(0);
}

// Queues the part with the base's texture as its target, so that both fill the same texture. With
// the hold, the entry waits in state 255 until the base has loaded and sets it to 0. A part that
// is not needed is held without being queued. The part's pack lock must be taken.
void queue_hq_part(Pack *base, int bi, BaseTexture *t, bool hold_until_base)
{
  const RtProps &bp = base->props[bi];
  Pack *hp = bp.hqPart;
  const int hi = bp.hqRecId;
  if (need_hq_part(base, bi, t))
  {
    hp->texs[hi] = t;
    to_load_add(hp, hi, hold_until_base ? 255 : 0);
  }
  else
    set_ld_state(hp, hi, 255);
}

// Retries the queueing of a part whose pack was locked. It stores packs and record numbers, not
// the texture, because the texture may be replaced before the action runs; the link is checked
// again then.
struct DelayedHqTexCreate final : DelayedAction
{
  Pack *hq, *base;
  int hqRec, baseRec;
  DelayedHqTexCreate(Pack *h, Pack *b, int hr, int br) : hq(h), base(b), hqRec(hr), baseRec(br) {}
  void performAction() override;
};

bool pack_alive(Pack *p)
{
  for (TexPackRegRec &e : tex_packs)
    if (e.pack == p)
      return true;
  return false;
}

void DelayedHqTexCreate::performAction()
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  if (!pack_alive(hq) || !pack_alive(base) || base->props[baseRec].hqPart != hq || base->props[baseRec].hqRecId != hqRec)
    return; // a pack went meanwhile
  // Only tries the lock: when the pack is still busy, a copy of the action is posted and the
  // delayed-action thread goes on.
  const bool now = hq->packLock.try_lock();
  logmessage(LOAD_TAG, "[%s] delayed HQ tex create pack=%p[%d] (%s:%s)", now ? "now" : "later", (void *)&hq->factory, hqRec,
    hq->realPath.c_str(), hq->name(hqRec));
  if (!now)
  {
    add_delayed_action_buffered(new DelayedHqTexCreate(*this));
    return;
  }
  std::lock_guard<std::recursive_mutex> bg(base->packLock);
  BaseTexture *t = base->texs[baseRec];
  const RtProps &bp = base->props[baseRec];
  // By now the base may have loaded already, and then nothing would come later to lift the hold.
  // So the part is held only while the base is still in state 0.
  queue_hq_part(base, baseRec, t, (bp.flags & RT_HQ_AT_1) && !(bp.flags & RT_HQ_GENMIP) && ld_state(base, baseRec) == 0);
  hq->packLock.unlock();
}

// The separate part follows its base: queued (held until the base is in), or held when not wanted.
void schedule_hq_ref_loading(Pack *p, int i, BaseTexture *t)
{
  if (texmgr_internal::dbg_texq_only_stubs)
    return;
  const RtProps &pr = p->props[i];
  if (!pr.hqPart || !(pr.flags & RT_HQ_AT_1))
    return;
  Pack *hp = pr.hqPart;
  // The caller may hold the base's pack lock, while DelayedHqTexCreate takes the part's lock first
  // and then the base's. Waiting here could leave two threads blocked on each other, so a busy
  // lock turns into a delayed action.
  if (!hp->packLock.try_lock())
  {
    add_delayed_action(new DelayedHqTexCreate(hp, p, pr.hqRecId, i));
    return;
  }
  // A part that generates its own mips does not depend on the base's data and is queued free at
  // once.
  queue_hq_part(p, i, t, (pr.flags & RT_HQ_AT_1) && !(pr.flags & RT_HQ_GENMIP));
  hp->packLock.unlock();
}

// Finishes a release that found the part's pack locked. The managed record is empty by then, so
// this action owns the texture and must destroy it, even if the pack has gone.
struct DelayedHqTexRelease final : DelayedAction
{
  Pack *hq;
  int hqRec;
  BaseTexture *tex;
  DelayedHqTexRelease(Pack *h, int r, BaseTexture *t) : hq(h), hqRec(r), tex(t) {}
  void performAction() override
  {
    std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
    if (!pack_alive(hq))
    {
      tex->destroy();
      return;
    }
    const bool now = hq->packLock.try_lock();
    logmessage(LOAD_TAG, "[%s] delayed HQ tex release tex=%p  pack=%p[%d] (%s:%s)", now ? "now" : "later", (void *)tex,
      (void *)&hq->factory, hqRec, hq->realPath.c_str(), hq->name(hqRec));
    if (!now)
    {
      add_delayed_action_buffered(new DelayedHqTexRelease(*this));
      return;
    }
    // A new texture may have taken the entry since the action was posted, and that one must stay.
    if (hq->texs[hqRec] == tex)
    {
      hq->texs[hqRec] = nullptr;
      texpack2_internal::reset_basetex_ref(tex, hq->recs[hqRec].texId, true);
    }
    hq->packLock.unlock();
    tex->destroy();
  }
};

// The record's current texture, when the managed resource is one.
BaseTexture *managed_tex(ManagedD3dResRec *r)
{
  D3dResource *res = r ? r->res() : nullptr;
  return res && res->restype() < RES3D_SBUF ? static_cast<BaseTexture *>(res) : nullptr;
}

// ---- Difference textures -----------------------------------------------------------------------
// A diff texture decodes against the level 0 its base keeps in system memory. The driver holds the pairing;
// values 1..255 stand for "paired, base not known yet". Whoever pairs holds one reference on the base and
// counts itself in the base's btUsage until the pairing is reset.

BaseTexture *stub_basetex = nullptr;
std::mutex stub_basetex_lock;
// Managed ids whose texture this thread is creating: a base that is one of them would create itself again.
thread_local std::vector<int> creating_ids;

bool is_basetex_placeholder(BaseTexture *bt) { return (uintptr_t)bt >= 1 && (uintptr_t)bt <= 255; }

void add_bt_usage(int base_id, int d)
{
  OSSpinlockScopedLock g(texmgr_internal::rec_lock);
  if (ManagedD3dResRec *r = managed_rec(base_id))
    r->btUsage += d;
}

// The 1x1 texture handed to the driver so that it makes a paired texture before the base is known.
BaseTexture *get_stub_basetex()
{
  std::lock_guard<std::mutex> g(stub_basetex_lock);
  if (!stub_basetex)
  {
    uint8_t img[sizeof(dezo::Header) + 32] = {};
    dezo::Header h;
    memset(&h, 0, sizeof(h));
    h.label = dezo::LABEL;
    h.d3dFormat = 21; // A8R8G8B8
    h.flags = 0x11;
    h.w = h.h = 1;
    h.levels = 1;
    h.bitsPerPixel = 32;
    h.memSz = 4;
    memcpy(img, &h, sizeof(h));
    InPlaceMemLoadCB crd(img, (int)sizeof(img));
    stub_basetex = dezo::driver_calls.create_dezo_tex(crd, 0x600010, 0, 1, "defBT", nullptr);
    if (!stub_basetex)
      logerr("failed to create the stub basetex: %s", d3d::get_last_error());
  }
  return stub_basetex;
}

// Managed id (quality half 1) of the base named by a diff texture's metadata; -1 when it is not registered.
int base_tex_id(const char *base_name)
{
  std::string n(base_name ? base_name : "");
  n += "*";
  return registered_id(n.c_str(), 1);
}

// Compares record numbers without the quality bit, so either half of a texture being created is
// recognised.
bool creating(int id)
{
  for (int c : creating_ids)
    if ((c >> 1) == (id >> 1))
      return true;
  return false;
}

// Does nothing for a base whose wanted level already reaches ql. Otherwise it asks for level 1,
// even when ql is 0.
void force_base_tex_load(int ql, BaseTexture *base, int base_id)
{
  if (ql < 0 || !base || base->getReqQualityLevel() >= ql)
    return;
  if (ManagedD3dResRec *r = managed_rec(base_id); r && r->factory)
    r->factory->changeTextureQuality(base_id, 1);
}

// References the base and pairs t with it; null, holding nothing, when the base gives no texture.
BaseTexture *pair_with_base(BaseTexture *t, int base_id)
{
  add_bt_usage(base_id, 1);
  BaseTexture *bt = acquire_managed_tex(base_id);
  if (!bt)
  {
    release_managed_res(base_id);
    add_bt_usage(base_id, -1);
    return nullptr;
  }
  dezo::driver_calls.update_paired_basetex(t, bt);
  return bt;
}

// Whether base_id may serve as the base of the texture of id (it is not the texture, nor one being made).
bool base_usable(int base_id, int id, const char *name, const char *base_name)
{
  // A chain of bases that leads back to a texture in creation would recurse without end, so such a
  // base is refused.
  if ((base_id >> 1) == (id >> 1) || creating(base_id))
  {
    logerr("texMgr: basetex %s* of %s is the texture itself or depends on it", base_name, name);
    return false;
  }
  return true;
}
} // namespace

namespace texpack2_internal
{
// The base is found again through the texture's own managed name, so this must run while the
// record of tex_id still has its name. An unpaired texture, or one with the placeholder, gives
// BAD_TEXTUREID and changes nothing, so a repeated call does not release twice.
int reset_basetex_ref(BaseTexture *tex, int tex_id, bool release)
{
  BaseTexture *bt = tex ? dezo::driver_calls.get_paired_basetex(tex) : nullptr;
  if (!bt || is_basetex_placeholder(bt))
    return BAD_TEXTUREID;
  ManagedD3dResRec *r = managed_rec(tex_id);
  const char *name = r && r->name ? r->name : "";
  const char *bn = TextureMetaData::decodeBaseTexName(name);
  if (!bn)
  {
    logerr("failed to decode baseTexName for tid=%d %s", tex_id, name);
    return BAD_TEXTUREID;
  }
  // Unpaired before the release, since the last reference may let the base be destroyed.
  dezo::driver_calls.update_paired_basetex(tex, nullptr);
  const int base_id = base_tex_id(bn);
  if (release && base_id != BAD_TEXTUREID)
  {
    release_managed_res(base_id);
    add_bt_usage(base_id, -1);
  }
  return base_id;
}
} // namespace texpack2_internal

namespace
{
using texpack2_internal::reset_basetex_ref;

// Applies a wanted quality when the pack's state allows; false to try again later.
bool change_req_ql(Pack *p, int id, int ql, bool &changed)
{
  changed = false;
  ManagedD3dResRec *r = managed_rec(id);
  if (!r || r->factory != &p->factory || !r->name)
    return true;
  const int i = p->nameId(r->name);
  if (i < 0 || p->recs[i].texId == -1 || r->refs() == 0)
    return true;
  // Requests other than 0 and 1 become -1, no quality. A request for 1 falls to 0 when
  // can_load_hq_part refuses the texture.
  int w = ql == 0 ? 0 : ql == 1 ? 1 : -1;
  if (ql == 1 && texmgr_internal::can_load_hq_part)
    w = texmgr_internal::can_load_hq_part(get_managed_texture_id(id, 1)) ? 1 : 0;
  BaseTexture *t = managed_tex(r);
  if (!t || t->getReqQualityLevel() == w)
    return true;
  std::unique_lock<std::recursive_mutex> pl(p->packLock, std::try_to_lock);
  if (!pl.owns_lock())
    return false;
  RtProps &pr = p->props[i];
  if (w >= 0)
  {
    // The record's data is still queued or being read for an earlier level, so the new one has to
    // wait.
    if (ld_pending(r))
      return false;
    if (pr.hqPart && (pr.flags & (w == 1 ? RT_HQ_AT_1 : RT_HQ_AT_0)))
    {
      // State 0 means that the part may be read at this moment; the level must not change under
      // it.
      std::unique_lock<std::recursive_mutex> hl(pr.hqPart->packLock, std::try_to_lock);
      if (!hl.owns_lock() || ld_state(pr.hqPart, pr.hqRecId) == 0)
        return false;
    }
  }
  // Checked again under the lock, because another thread may have released the texture or applied
  // the level meanwhile.
  if (p->texs[i] != t || t->getReqQualityLevel() == w)
    return true;
  // The wanted level is only raised here: a texture that holds level 1 and is asked for 0 keeps
  // what it has.
  if (t->getCurQualityLevel() < w)
    t->setReqQualityLevel(w);
  changed = true;
  const int cur = t->getCurQualityLevel();
  if (w >= 0 && cur != w)
  {
    // Decides whether the part's data alone brings the texture to the level. That is ruled out
    // while nothing is loaded and some reference is not from a diff texture: with 3 references and
    // btUsage 2 the base is loaded too, with 2 and 2 the part is enough.
    const bool partOnly = pr.hqPart &&
                          (!(pr.flags & RT_HQ_AT_1) ? (w < 1 && (pr.flags & RT_HQ_AT_0))
                                                    : ((pr.flags & RT_HQ_GENMIP) && (w > 0 || (pr.flags & RT_HQ_AT_0)))) &&
                          !(cur < 0 && r->btUsage < r->refs());
    if (partOnly)
      set_ld_pending(r, 0);
    else
    {
      set_ld_pending(r, 1);
      to_load_add(p, i, 0);
    }
    schedule_hq_ref_loading(p, i, t);
  }
  else
    set_ld_pending(r, 0);
  return true;
}

void process_change_quality_requests(Pack *p)
{
  std::lock_guard<std::recursive_mutex> g(p->cqrLock);
  // Runs from the end, so that an erase moves only entries that were already visited.
  for (int k = (int)p->cqr.size() - 1; k >= 0; k--)
  {
    bool changed;
    if (change_req_ql(p, p->cqr[k].first, p->cqr[k].second, changed))
    {
      p->cqr.erase(p->cqr.begin() + k);
      cqr_total--;
    }
  }
}

// Tries the deferred quality changes of the listed packs and posts itself again while some remain.
// The attempt number travels in the pointer argument: null is attempt 0, 99 still posts 100, and
// 100 is the last.
void global_process_change_quality_requests(void *attempt)
{
  {
    std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
    for (TexPackRegRec &e : tex_packs)
      process_change_quality_requests(e.pack);
  }
  const intptr_t a = (intptr_t)attempt;
  // With data pending at priority 0 or the high-quality priority no repeat is needed, as the
  // loading pass works through the requests itself.
  if (cqr_total.load() && !pending_tex_count[0].load() && !pending_tex_count[dezo::hq_tex_priority].load() && a <= 99)
    add_delayed_callback_buffered(&global_process_change_quality_requests, (void *)(a + 1));
}

// Background quality loading is paused only where a reload job manager runs it.
struct PauseBkgLoading
{
  bool paused = false, interrupted = false;
  void pause()
  {
    const int mgr = texmgr_internal::reload_jobmgr_id;
    if (mgr < 0 || paused)
      return;
    paused = true;
    // New loads are disabled first, then waiting jobs are removed, then the claims are cleared,
    // which ends a running load after its current texture.
    texmgr_internal::texq_load_disabled = true;
    cpujobs::remove_jobs_by_tag(mgr, ASYNC_LOAD_TAG);
    processing_tex_data[0].store(0);
    if (dezo::hq_tex_priority != 0)
      processing_tex_data[dezo::hq_tex_priority].store(0);
    const int64_t t0 = ref_time_ticks();
    while (cpujobs::is_job_manager_busy(mgr))
    {
      // The main thread gives up after 30 ms and enables loading again, leaving interrupted false;
      // other threads wait until the manager is idle.
      if (is_main_thread() && get_time_usec(t0) > 30000)
      {
        logwarn("failed to interrupt_texq_loading() from main thread");
        texmgr_internal::texq_load_disabled = false;
        return;
      }
      sleep_msec(1);
    }
    cpujobs::reset_job_queue(mgr);
    interrupted = true;
  }
  void finish()
  {
    if (!paused)
      return;
    // The deferred changes are tried while loading is still disabled, when the pack locks are most
    // likely free.
    if (cqr_total.load())
      global_process_change_quality_requests(nullptr);
    if (interrupted)
      texmgr_internal::texq_load_disabled = false;
    paused = interrupted = false;
  }
};

// Waits for the priority's jobs and takes back the base references its finished jobs hold.
void take_finished_jobs_of(int prio)
{
  for (;;)
  {
    bool busy = false;
    std::vector<int> bases;
    {
      OSSpinlockScopedLock g(dCtx->jobsLock);
      for (int k = 0; k < dCtx->count * 2; k++)
      {
        DEZoDecodeCtx::TexCreateJob &j = dCtx->jobs[k];
        if (j.prio != prio)
          continue;
        // The acquire load pairs with the release store that ends a job, so its other fields can
        // be read safely. Clearing baseTexId hands the reference to this thread, and it is
        // released once.
        if (!j.done.load(std::memory_order_acquire))
          busy = true;
        else if (j.baseTexId != BAD_TEXTUREID)
        {
          bases.push_back(j.baseTexId);
          j.baseTexId = BAD_TEXTUREID;
        }
      }
    }
    // Released outside the spin lock: the last reference hands the base back to its factory.
    for (int id : bases)
    {
      release_managed_res(id);
      add_bt_usage(id, -1);
    }
    if (!busy)
      return;
    sleep_msec(1);
  }
}

// When a part is linked, it is the part that decodes against the paired base, so a base record
// with a part does not count. Without one, the record counts if it holds the data for level 1
// itself.
bool is_diff_tex(Pack *p, int i)
{
  return (p->hdr(i).flags & dezo::Header::FLG_NEED_PAIRED_BASETEX) && !p->props[i].hqPart &&
         (p->props[i].flags & (RT_HQ_AT_1 | RT_IS_HQ));
}

bool has_sysmem_copy(BaseTexture *bt)
{
  int sz = 0;
  return bt && !is_basetex_placeholder(bt) && dezo::driver_calls.get_tex_sysmem_copy_data(bt, sz) != nullptr;
}

// Under the pack lock: diff textures of the batch get their base; those whose base has no system copy yet,
// and will not get it earlier in this batch, go back to the queue for a later pass.
void pair_diff_textures(Pack *p, std::vector<int> &local, int prio)
{
  for (size_t k = 0; k < local.size();)
  {
    const int i = local[k];
    BaseTexture *t = p->texs[i];
    BaseTexture *bt = t && is_diff_tex(p, i) ? dezo::driver_calls.get_paired_basetex(t) : nullptr;
    if (!bt)
    {
      k++;
      continue;
    }
    const char *bn = TextureMetaData::decodeBaseTexName(p->name(i));
    int baseId = bn ? base_tex_id(bn) : BAD_TEXTUREID;
    // The texture was created before its base could be referenced; the base is taken now and asked
    // for level 1, so that it gets its system copy.
    if (is_basetex_placeholder(bt))
    {
      if (!bn)
        logerr("failed to decode baseTexName for tid=%d %s", p->recs[i].texId, p->name(i));
      else if (baseId != BAD_TEXTUREID && base_usable(baseId, p->recs[i].texId, p->name(i), bn))
      {
        bt = pair_with_base(t, baseId);
        force_base_tex_load(1, bt, baseId);
      }
    }
    if (bt && !is_basetex_placeholder(bt) && has_sysmem_copy(bt))
    {
      k++;
      continue;
    }
    if (bt && !is_basetex_placeholder(bt) && bt->getReqQualityLevel() == -1)
      force_base_tex_load(1, bt, baseId);
    // The base's own record loading earlier in this batch gives it its copy in time.
    const int bi = bn ? p->nameId(get_managed_res_name(baseId)) : -1;
    // The batch is in file order, so only entries before position k are loaded before this one; a
    // base further back does not help.
    if (bi >= 0 && p->recs[bi].texId >= 0 && (p->recs[bi].texId >> 1) == (baseId >> 1) &&
        std::find(local.begin(), local.begin() + k, bi) != local.begin() + k)
    {
      k++;
      continue;
    }
    logwarn("repost <%s> for later loading (paired basetex <%s*> not ready yet)", p->name(i), bn ? bn : "");
    VES_ASSERT(prio == dezo::hq_tex_priority || !(p->props[i].flags & RT_IS_HQ));
    // The record goes to the pack's queue, not to this batch, so a later pass finds it. After the
    // erase, k already points at the next record.
    p->toLoad.push_back(i);
    pending_tex_count[prio]++;
    local.erase(local.begin() + k);
  }
  p->toLoadCnt.store((int)p->toLoad.size());
}

// One pass over one pack's queue at the priority in the low byte; true when a batch was processed.
bool perform_delayed_load(Pack *p, int prio_flags)
{
  if (p->toLoadCnt.load() == 0 || texmgr_internal::dbg_texq_only_stubs)
    return false;
  const int prio = prio_flags & 0xFF;
  VES_ASSERT_RETURN(prio >= 0 && prio < DXP_PRIO_COUNT, false);
  const int64_t tEnter = ref_time_ticks();
  // One thread at a time per priority. A latecomer takes its count back and looks again every 10
  // ms; it leaves when the queue is empty, warns once after 100 ms and gives up after 100 seconds.
  for (bool warned = false; entrance_cnt[prio].fetch_add(1) != 0;)
  {
    entrance_cnt[prio].fetch_sub(1);
    sleep_msec(10);
    if (p->toLoadCnt.load() == 0)
      return false;
    const int us = get_time_usec(tEnter);
    if (!warned && us > 100000)
    {
      logwarn("simultaneous call to performDelayedLoad() stalled thread at least for %d msec", us / 1000);
      warned = true;
    }
    if (us > 100000000)
    {
      VES_ASSERT_FAIL("tex_pack2_perform_delayed_data_loading() is VERY busy");
      return false;
    }
  }
  const int64_t t0 = ref_time_ticks();
  std::unique_lock<std::recursive_mutex> pl(p->packLock);
  // Decoder jobs pay off from two queued records on. Priority 0 uses them unless the flag forbids
  // it; other priorities need the flag and the multi-decoder mode.
  bool useDec = p->toLoad.size() > 1 && dCtx &&
                ((!(prio_flags & dezo::LOAD_NO_DECODERS_AT_0) && prio == 0) ||
                  ((prio_flags & dezo::LOAD_DECODERS_ANY_PRIO) && dezo::get_streaming_mode() == dezo::MultiDecoders));
  // useDec may be switched off when a buffer cannot be allocated, while jobs of this batch still
  // run. The first decision is kept so that the counters and the final wait match the start.
  const bool countedDec = useDec;
  delayed_load_entered++;
  if (countedDec)
    dezo_factory_uses_dctx++;
  // Returns after this point must go through leave, or the entry counters stay raised: later loads
  // would then stall and shutdown would not end.
  auto leave = [&](bool r) {
    if (countedDec)
      dezo_factory_uses_dctx--;
    delayed_load_entered--;
    entrance_cnt[prio].fetch_sub(1);
    return r;
  };

  // Applied before the queue is filtered, so that the filter sees the wanted levels of now.
  process_change_quality_requests(p);
  std::vector<int> &q = p->toLoad;
  // Ordered by file offset, so that the reader moves forward and records close together can share
  // a range.
  std::stable_sort(q.begin(), q.end(), [p](int a, int b) { return p->recs[a].ofs < p->recs[b].ofs; });
  // Drops records whose texture wants no quality any more, and repeats, which the sort has put
  // side by side: records 3, 3, 7 become 3, 7. The pending count falls with each one dropped.
  for (int k = (int)q.size() - 1, lastKept = -1; k >= 0; k--)
  {
    BaseTexture *t = p->texs[q[k]];
    if ((t && t->getReqQualityLevel() < 0) || q[k] == lastKept)
    {
      pending_tex_count[p->props[q[k]].prio]--;
      q.erase(q.begin() + k);
    }
    else
      lastKept = q[k];
  }
  p->toLoadCnt.store((int)q.size());
  std::vector<int> local;
  // Takes the records that may load now. Held ones stay queued, such as a part that waits for its
  // base.
  for (int k = 0; k < (int)q.size();)
    if (p->props[q[k]].prio == prio && ld_state(p, q[k]) == 0)
    {
      local.push_back(q[k]);
      q.erase(q.begin() + k);
      pending_tex_count[prio]--;
    }
    else
      k++;
  p->toLoadCnt.store((int)q.size());
  pair_diff_textures(p, local, prio);
  if (local.empty())
    return leave(false);

  if (!p->dataHandle)
  {
    p->dataHandle = vfa_open_for_read(p->realPath.c_str());
    p->dataSize = p->dataHandle ? vfa_file_length(p->dataHandle) : 0;
    if (!p->dataHandle)
    {
      VES_FATAL_X("Can't open TexPack '%s'", p->realPath.c_str());
      // The records stay unloaded; a later quality change or reload queues them again.
      for (int i : local)
        set_ld_pending(managed_rec(p->recs[i].texId), 0);
      return leave(false);
    }
  }
  if (!prio_reader[prio])
    prio_reader[prio] = new FastSeqReader;
  FastSeqReader &rd = *prio_reader[prio];
  std::vector<FastSeqReader::Range> &rg = prio_ranges[prio];
  rg.clear();
  for (int i : local)
  {
    const int32_t s = (int32_t)p->recs[i].ofs, e = (int32_t)(p->recs[i].ofs + p->recs[i].packedDataSize);
    // Ranges less than 32 KB apart are joined, since reading over a small gap beats seeking:
    // 0-1000 and 30000-40000 become 0-40000. The maximum keeps the end right when one record lies
    // inside the range before it.
    if (!rg.empty() && s <= rg.back().end + 0x7FFF)
      rg.back().end = std::max(rg.back().end, e);
    else
      rg.push_back({s, e});
  }
  static const int chunk = vfa_chunk_size(p->realPath.c_str());
  rd.assignFile(p->dataHandle, p->realPath.c_str(), p->dataSize, chunk, 32);
  rd.ranges = GenSlice<const FastSeqReader::Range>(rg.data(), (intptr_t)rg.size());

  int64_t packedTotal = 0, memTotal = 0;
  size_t k = 0;
  // Clearing the claim stops the batch between two textures; the records not reached are put back
  // below.
  for (; k < local.size() && processing_tex_data[prio].load(); k++)
  {
    const int i = local[k];
    BaseTexture *t = p->texs[i];
    ManagedD3dResRec *r = managed_rec(p->recs[i].texId);
    const dezo::Header h = p->hdr(i);
    if (!t)
    {
      logwarn("skip loading tex %s at %p (hq=%d), all references released", p->name(i), (void *)(uintptr_t)p->recs[i].ofs,
        (int)(h.flags & dezo::Header::FLG_SPLIT_HQ_PART));
      continue;
    }
    if (t->getReqQualityLevel() < 0)
    {
      // A base whose diff textures still want it keeps loading: they decode against its system copy.
      const uint32_t f = h.flags;
      if (!((f & (dezo::Header::FLG_GENMIP_BOX | dezo::Header::FLG_GENMIP_KAISER)) && (f & dezo::Header::FLG_KEEP_SYSMEM_COPY)) ||
          has_sysmem_copy(t) || !r || r->halfRefs(1) <= 0)
        continue;
      logmessage(LOAD_TAG, "restore ql=1 to get sysMemCopy: %s", p->name(i));
      t->setReqQualityLevel(1);
    }
    try
    {
      rd.seekto((int)p->recs[i].ofs);
    }
    catch (const IGenLoad::LoadException &e)
    {
      logerr("error loading tex %s: %s", p->name(i), e.excDesc);
      set_ld_pending(r, 0);
      continue;
    }
    loaded_tex_cnt[prio]++;
    const int qid = p->props[i].flags & RT_QID_MASK;
    // While the part is still to come, the texture is neither marked complete nor unpaired after
    // the base's data.
    const bool needHq = need_hq_part(p, i, t);
    const int sz = (int)p->recs[i].packedDataSize;
    // A diff texture whose base is decoding in this batch waits for the batch's jobs, then loads (or is
    // delayed) by the serial rules below: a base that never gets its copy must not hold a decoder forever.
    bool baseMissing = false;
    if (useDec && is_diff_tex(p, i))
      if (BaseTexture *bt = dezo::driver_calls.get_paired_basetex(t); bt && !has_sysmem_copy(bt))
      {
        take_finished_jobs_of(prio);
        baseMissing = !has_sysmem_copy(bt);
      }
    if (useDec && !baseMissing)
    {
      DEZoDecodeCtx::TexCreateJob *job;
      while (!(job = dCtx->allocJob()))
        sleep_msec(1);
      // The buffer is freed here if the read fails. After pushJob it belongs to the job, and this
      // loop does not touch it again.
      char *buf = (char *)tmpmem->tryAlloc(std::max(sz, 1));
      if (!buf)
      {
        VES_ASSERT_FAIL("%s allocation of %dK failed, fallback to serial load", p->name(i), sz >> 10);
        // The slot from allocJob must be marked done even though no job was pushed, or the wait at
        // the end of the batch could count it as running. The rest of the batch is then loaded
        // serially.
        job->done.store(1, std::memory_order_release);
        useDec = false;
      }
      else
      {
        bool read = true;
        try
        {
          rd.read(buf, sz);
        }
        catch (const IGenLoad::LoadException &e)
        {
          logerr("error loading tex %s: %s", p->name(i), e.excDesc);
          read = false;
        }
        if (!read)
        {
          tmpmem->free(buf);
          job->done.store(1, std::memory_order_release);
          set_ld_pending(r, 0);
          continue;
        }
        // The job gets a pointer to the header, and h ends with this loop step, so the copy in the
        // pack is used.
        p->jobHdr[i] = h;
        job->initJob(t, &p->jobHdr[i], buf, sz, p->name(i), p->realPath.c_str(), qid, &p->props[i].ldState,
          needHq ? &p->props[i].hqPart->props[p->props[i].hqRecId].ldState : nullptr, p->recs[i].texId, BAD_TEXTUREID, prio);
        while (!dCtx->pushJob(job))
          sleep_msec(1);
        packedTotal += sz;
        memTotal += h.memSz;
        continue;
      }
    }
    if ((prio_flags & dezo::LOAD_SLEEP_PER_TEX) && texmgr_internal::dbg_texq_load_sleep_ms > 0)
      sleep_msec(texmgr_internal::dbg_texq_load_sleep_ms);
    const int st0 = ld_state(p, i);
    // The record was put on hold after it was taken; the wanted level goes back to the loaded one,
    // so that the texture does not wait for data that is not coming.
    if (st0 == 255)
    {
      t->setReqQualityLevel(t->getCurQualityLevel());
      continue;
    }
    if (is_diff_tex(p, i))
      if (BaseTexture *bt = dezo::driver_calls.get_paired_basetex(t); bt && !has_sysmem_copy(bt))
      {
        logerr("error loading diff-tex %s: base-tex is not loaded; load delayed", p->name(i));
        const char *bn = TextureMetaData::decodeBaseTexName(p->name(i));
        const int baseId = bn ? base_tex_id(bn) : BAD_TEXTUREID;
        ManagedD3dResRec *br = managed_rec(baseId);
        logerr("  basetex id=%d <%s*> refCount=%d btUsage=%d", baseId, bn ? bn : "", get_managed_res_refcount(baseId, 2),
          br ? (int)br->btUsage : 0);
        // Queued again with its pending count, so that a following pass tries it once the base may
        // have its copy.
        q.push_back(i);
        p->toLoadCnt.store((int)q.size());
        pending_tex_count[prio]++;
        continue;
      }
    bool ok = false;
    try
    {
      ok = dezo::driver_calls.load_dezo_tex_contents(t, h, rd, qid);
    }
    catch (const IGenLoad::LoadException &e)
    {
      logerr("error loading tex %s: %s", p->name(i), e.excDesc);
    }
    if (!ok)
    {
      // Not marked loaded: a later quality change or reload queues it again (and pairs it again).
      logerr("error loading tex %s", p->name(i));
      set_ld_pending(r, 0);
      if (!needHq)
        reset_basetex_ref(t, p->recs[i].texId, true);
      continue;
    }
    // The state was 0 when the record was taken. 255 is expected just for a texture with generated
    // mips that is loaded by itself for its system copy.
    const int st = ld_state(p, i);
    if (st == 255 && (h.flags & (dezo::Header::FLG_GENMIP_BOX | dezo::Header::FLG_GENMIP_KAISER)))
      logmessage(LOAD_TAG, "loaded lone HQ get sysMemCopy: %s", p->name(i));
    else if (st != 0)
      VES_ASSERT_FAIL("%s ld=%d", p->name(i), st);
    set_ld_state(p, i, 1);
    // Lifts the hold on the part: its levels may be read now that the base's are in.
    if (needHq)
      set_ld_state(p->props[i].hqPart, p->props[i].hqRecId, 0);
    if (r)
    {
      texmgr_internal::acquire_texmgr_lock();
      // Passes 0 while the part is missing and 1 when the texture has everything it needs.
      texmgr_internal::mark_texture_rec_updated(p->recs[i].texId >> 1, needHq ? 0 : 1);
      texmgr_internal::release_texmgr_lock();
    }
    // Nothing more is decoded against the base, so its reference is given back. With a part still
    // to come the pairing stays until the part has loaded.
    if (!needHq)
      reset_basetex_ref(t, p->recs[i].texId, true);
    packedTotal += sz;
    memTotal += h.memSz;
  }
  // With five records and a stop at k = 2, records 2, 3 and 4 return to the queue and the pending
  // count rises by three.
  if (k < local.size())
  {
    for (size_t j = k; j < local.size(); j++)
    {
      q.push_back(local[j]);
      pending_tex_count[prio]++;
    }
    p->toLoadCnt.store((int)q.size());
    logmessage(LOAD_TAG, "performDelayedLoad(%d) interrupted, pending=%d", prio, (int)(local.size() - k));
  }
  // The reader's ranges point into rg, so they are cleared before a later batch rebuilds that
  // vector.
  rd.reset();
  rd.ranges = {};
  // Jobs write to textures and states of this pack, so they must finish while its lock is still
  // held.
  if (countedDec)
    take_finished_jobs_of(prio);
  // Requests that arrived during the batch were deferred because of the lock or the pending data;
  // now they can go through.
  process_change_quality_requests(p);
  const int us = std::max(get_time_usec(t0), 1);
  // Bytes per microsecond equal megabytes per second: 5,000,000 bytes in 100,000 usec print as 50.
  // us is at least 1, so the division holds.
  logmessage(LOAD_TAG, "(%s).performDelayedLoad(%d): %d usec (%dK of %dK range in %d areas), %.2f Mb/s (unp. %dM)", p->realPath.c_str(),
    prio, us, (int)(packedTotal >> 10), (int)((rg.back().end - rg.front().start) >> 10), (int)rg.size(), double(packedTotal) / us,
    (int)(memTotal >> 20));
  return leave(true);
}

struct AsyncLoadPendingTexJob final : cpujobs::IJob
{
  int prioFlags, mgr;
  AsyncLoadPendingTexJob(int pf, int m) : prioFlags(pf), mgr(m) {}
  bool ran = false;
  void doJob() override
  {
    d3d::driver_command(20, nullptr, nullptr, nullptr);
    dezo::tex_pack2_perform_delayed_data_loading(prioFlags);
    d3d::driver_command(21, nullptr, nullptr, nullptr);
  }
  // Lowers the two counts that tex_pack2_perform_delayed_data_loading_async raised, then deletes
  // the job, which must not be touched afterwards.
  void releaseJob() override
  {
    if (mgr >= 0 && mgr < 64)
      jobs_in_flight[mgr]--;
    processing_scheduled[prioFlags & 0xFF]--;
    delete this;
  }
  unsigned getJobTag() override { return ASYNC_LOAD_TAG; }
};

// The pack must be off tex_packs already. dying is set first, because onTexFactoryDeleted may hand
// textures back and releaseTexture then destroys them without its usual checks. The lock guards
// end in their own blocks, since the mutexes are deleted with the pack.
void destroy_pack(Pack *p)
{
  {
    std::lock_guard<std::recursive_mutex> g(p->packLock);
    p->dying = true;
    drop_queue(p);
  }
  {
    std::lock_guard<std::recursive_mutex> g(p->cqrLock);
    cqr_total -= (int)p->cqr.size();
    p->cqr.clear();
  }
  TextureFactory::onTexFactoryDeleted(&p->factory);
  if (p->dataHandle)
    vfa_close(p->dataHandle);
  delete p;
}

// Makes the texture object without its pixels, chooses the first quality level and queues the
// record for loading. Size and skips come from the part's header, with the base's levels added,
// when a part is linked. Null is returned after an error was reported.
BaseTexture *PackFactory::createTexture(int id)
{
  Pack *p = pack;
  ManagedD3dResRec *r = managed_rec(id);
  const char *name = r ? r->name : nullptr;
  VES_ASSERT_RETURN(name && *name, nullptr);
  const int i = p->nameId(name);
  if (i < 0)
  {
    VES_FATAL_X("not found %s", name);
    return nullptr;
  }
  TextureMetaData tmd;
  tmd.decode(name, nullptr);
  dezo::Header h = p->hdr(i);
  if (const char *why = dezo::validate_header(h))
  {
    logerr("cannot load %s from %s: %s", p->name(i), p->realPath.c_str(), why);
    return nullptr;
  }
  int q = vgs_tex_quality;
  // The counter saves the texmgr lock while both forced lists are empty.
  if (forced_cnt.load())
    q = get_texq(id, q);
  std::unique_lock<std::recursive_mutex> pl(p->packLock, std::defer_lock);
  {
    // The header and the need for the part are read under the lock: another thread may link or load.
    PauseBkgLoading pause;
    if (!pl.try_lock())
    {
      // A batch holds the lock until it ends, so the main thread stops background loading instead
      // of waiting for all of it.
      if (is_main_thread())
        pause.pause();
      pl.lock();
    }
    pause.finish();
  }
  RtProps &pr = p->props[i];
  // Keeps the marks in the high bits and writes the quality id into the low four. Both need bits
  // start set, which for a texture without a separate part means that its own record has those
  // levels.
  pr.flags = (pr.flags & 0xF0) | (q & RT_QID_MASK) | RT_HQ_AT_1 | RT_HQ_AT_0;
  if (pr.hqPart)
  {
    const dezo::Header base = h;
    // The texture is allocated at the part's full size with the levels of both: a part of 2 levels
    // and a base of 9 give 11, cut at MAX_LEVELS.
    h = pr.hqPart->hdr(pr.hqRecId);
    const int u = h.levels;
    texmgr_internal::process_hq_part_combined(h, u);
    h.flags &= ~dezo::Header::FLG_SPLIT_HQ_PART;
    h.levels = (uint8_t)std::min(base.levels + u, (int)dezo::MAX_LEVELS);
    if (vgs_tex_quality < 3)
      h.uqSkip = 0; // the mip-bias group nibble; packs here have group 0
    const int s = skip_for_q(h, q);
    pr.flags &= ~(RT_HQ_AT_1 | RT_HQ_AT_0);
    // The part is needed if the quality skips fewer levels than the part has. With 2 part levels,
    // a skip of 1 still needs it and a skip of 3 does not. The skip is limited so that the last
    // level remains.
    if (std::min(s, h.levels - 1) < u)
      pr.flags |= RT_HQ_AT_1;
    if (texmgr_internal::get_lq_skip_levels_for_qid(q) < u)
      pr.flags |= RT_HQ_AT_0;
  }
  else
  {
    if (vgs_tex_quality <= 2)
      h.uqSkip = 0;
    if (h.hqPartLevels)
    {
      // The part's pack is not loaded: the base stands alone.
      pr.flags &= ~(RT_HQ_AT_1 | RT_HQ_AT_0);
      if (!(h.flags & (dezo::Header::FLG_SPLIT_HQ_PART | dezo::Header::FLG_PVRTC_ASTC_SIZES)))
      {
        // The skips were counted from the top of the full chain, so the missing part's levels are
        // taken off: a skip of 3 with 2 part levels becomes 1, and one of 1 becomes 0. This
        // changes the local copy, not the pack's header.
        h.lqSkip = (uint8_t)std::max(0, h.lqSkip - h.hqPartLevels);
        h.mqSkip = (uint8_t)std::max(0, h.mqSkip - h.hqPartLevels);
        h.hqPartLevels = 0;
      }
    }
  }
  if (BaseTexture *have = p->texs[i])
    return have; // another thread made it
  // A diff texture is made paired (with a stand-in base) only when its base is registered.
  BaseTexture *stub = nullptr;
  int baseId = BAD_TEXTUREID;
  if ((h.flags & dezo::Header::FLG_NEED_PAIRED_BASETEX) && tmd.baseTex && *tmd.baseTex && (pr.flags & RT_HQ_AT_1))
  {
    baseId = base_tex_id(tmd.baseTex);
    if (baseId == BAD_TEXTUREID)
      logerr("texMgr: failed to resolve basetex: %s* (for %s)", tmd.baseTex, name);
    else if (!base_usable(baseId, id, name, tmd.baseTex))
      baseId = BAD_TEXTUREID;
    else
      stub = get_stub_basetex();
  }
  BaseTexture *t = dezo::driver_calls.alloc_dezo_tex(h, 1024, q, 0, name, stub, tmd.stubTexIdx);
  if (!t)
  {
    VES_FATAL_X("d3d::alloc_dezo_tex(%s) failed with error '%s'", name, d3d::get_last_error());
    return nullptr;
  }
  const bool paired = dezo::driver_calls.get_paired_basetex(t) != nullptr;
  if (paired)
    dezo::driver_calls.update_paired_basetex(t, nullptr);
  apply_gen_tex_props(t, tmd, true);
  t->setTexId(id);
  int L;
  if (texmgr_internal::texq_load_on_demand)
    L = -1;
  else
  {
    const int half = id & 1, m = texmgr_internal::max_allowed_q;
    // acquire has not counted this call's half yet, so with both halves empty the id decides.
    // Otherwise the better half in use wins. The limit applies in each case: half 1 with a limit
    // of 0 gives 0.
    if (r->halfRefs(0) + r->halfRefs(1) == 0)
      L = std::min(half, m);
    else if (r->halfRefs(1) > 0 || half == 1)
      L = std::min(1, m);
    else
      L = std::min(0, m);
  }
  t->setReqQualityLevel(L == 0 ? 0 : L == 1 ? 1 : -1);
  p->texs[i] = t;
  if (L >= 0)
  {
    if (paired && baseId != BAD_TEXTUREID && (pr.flags & RT_HQ_AT_1) && (!pr.hqPart || need_hq_part(p, i, t)))
    {
      // The base is referenced (and so created) now, so that its data is queued with or before ours.
      creating_ids.push_back(id);
      if (BaseTexture *bt = pair_with_base(t, baseId))
        force_base_tex_load(t->getReqQualityLevel(), bt, baseId);
      // Removed by position, so nested creations must each take off their own entry before they
      // return.
      creating_ids.pop_back();
    }
    set_ld_pending(r, 1);
    to_load_add(p, i, 0);
  }
  pl.unlock();
  schedule_hq_ref_loading(p, i, t);
  return t;
}

// Applies the quality now or remembers it. A finished request also removes an older deferred one
// for the same id, which would otherwise bring back an outdated level later.
bool PackFactory::changeTextureQuality(int id, int ql)
{
  bool changed = false;
  const bool done = change_req_ql(pack, id, ql, changed);
  std::lock_guard<std::recursive_mutex> g(pack->cqrLock);
  auto it = std::find_if(pack->cqr.begin(), pack->cqr.end(), [id](const std::pair<int, int> &e) { return e.first == id; });
  if (done)
  {
    if (it != pack->cqr.end())
    {
      pack->cqr.erase(it);
      cqr_total--;
    }
  }
  else if (it != pack->cqr.end())
    it->second = ql;
  else
  {
    pack->cqr.emplace_back(id, ql);
    cqr_total++;
  }
  return changed;
}

bool PackFactory::setTextureLoadPriority(int id, int prio)
{
  ManagedD3dResRec *r = managed_rec(id);
  const int i = r && r->name ? pack->nameId(r->name) : -1;
  if (i < 0)
    return false;
  VES_ASSERT_RETURN(prio >= 0 && prio < DXP_PRIO_COUNT, false);
  std::lock_guard<std::recursive_mutex> g(pack->packLock);
  if (pack->props[i].prio == prio)
    return false;
  // The pending counts are kept by the record's priority, so a change while it is queued would
  // take it off the wrong count.
  VES_ASSERT(std::find(pack->toLoad.begin(), pack->toLoad.end(), i) == pack->toLoad.end());
  pack->props[i].prio = (uint8_t)prio;
  return true;
}

// Destroys a texture that has no users left. If the pack stays locked, or the texture has gained a
// user or waits for data, it is left in its record with a warning, and a later discard can try
// again.
void PackFactory::releaseTexture(BaseTexture *tex, int id)
{
  Pack *p = pack;
  if (p->dying)
  {
    // The pack goes: its records are detached and their textures simply destroyed.
    for (BaseTexture *&t : p->texs)
      if (t == tex)
        t = nullptr;
    if (tex)
    {
      reset_basetex_ref(tex, id, true);
      tex->destroy();
    }
    return;
  }
  ManagedD3dResRec *r = managed_rec(id);
  // The caller may hold the texmgr lock, which comes after the pack lock, so this waits for a
  // limited time instead of blocking.
  std::unique_lock<std::recursive_mutex> pl(p->packLock, std::try_to_lock);
  PauseBkgLoading pause;
  if (!pl.owns_lock())
  {
    if (is_main_thread())
      pause.pause();
    int lim = attempts_usec.load();
    if (!lim)
    {
      // 10 ms when the main thread comes first, 200 ms otherwise. The exchange keeps the first
      // value, and reading it back makes racing threads use the same one.
      int want = is_main_thread() ? 10000 : 200000;
      attempts_usec.compare_exchange_strong(lim, want);
      lim = attempts_usec.load();
    }
    const int64_t t0 = ref_time_ticks();
    while (!pl.try_lock() && get_time_usec(t0) < lim)
      sleep_msec(1);
    if (!pl.owns_lock())
    {
      // Only the record's own texture is lowered: the id may have no record, or the call no texture.
      if (r && tex && managed_tex(r) == tex && ld_pending(r) != 1 && r->refs() == 0)
        tex->setReqQualityLevel(-1);
      logwarn("[%d].%s t=%p can't be released right now, discarded", id, r && r->name ? r->name : "", (void *)tex);
      pause.finish();
      return;
    }
    pause.finish();
  }
  const int i = r && r->name ? p->nameId(r->name) : -1;
  if (i < 0)
  {
    VES_FATAL_X("not found %s", r && r->name ? r->name : "");
    return;
  }
  texmgr_internal::rec_lock.lock();
  if (!r->res())
  {
    texmgr_internal::rec_lock.unlock();
    return;
  }
  // Checked again under rec_lock: a new reference, another texture in the record or data still
  // awaited in on-demand mode keeps the texture.
  if (managed_tex(r) == tex && r->refs() == 0 &&
      (!r->ldPending || !texmgr_internal::texq_load_on_demand || texmgr_internal::dbg_texq_only_stubs))
  {
    // Both pointers go before the texture is destroyed, so a load still queued finds no texture
    // and skips the record.
    p->texs[i] = nullptr;
    r->setRes(nullptr);
    texmgr_internal::mark_texture_rec_updated(id >> 1, -1);
    texmgr_internal::rec_lock.unlock();
    if (Pack *hp = p->props[i].hqPart)
    {
      const int hi = p->props[i].hqRecId;
      // The part's entry points at the same texture. If the part's pack is busy, the delayed
      // action clears the entry and destroys the texture, so this call must not.
      if (!hp->packLock.try_lock())
      {
        add_delayed_action(new DelayedHqTexRelease(hp, hi, tex));
        return;
      }
      if (hp->texs[hi] == tex)
        hp->texs[hi] = nullptr;
      hp->packLock.unlock();
    }
    reset_basetex_ref(tex, id, true);
    tex->destroy();
    return;
  }
  const int pend = r->ldPending, rc = r->refs();
  texmgr_internal::rec_lock.unlock();
  logwarn("[%d].%s t=%p can't be released right now: ldPending=%d refcount=%d", id, r->name, (void *)tex, pend, rc);
}
} // namespace

namespace dezo
{
// Runs the loading for one priority on the calling thread and returns true if this call processed
// a batch. The two other load queues are worked off first, whatever the priority.
bool tex_pack2_perform_delayed_data_loading(int prio_flags)
{
  process_dezo_load_queue();
  while (texmgr_internal::process_one_array_tex_queue_item())
    ;
  const int prio = prio_flags & 0xFF;
  VES_ASSERT_RETURN(prio >= 0 && prio < DXP_PRIO_COUNT, false);
  PauseBkgLoading pause;
  // A plain priority 0 call with decoders at hand takes precedence: background loading is paused
  // for its length, unless there is nothing to load.
  if (prio_flags == 0 && dCtx && texmgr_internal::reload_jobmgr_id >= 0)
  {
    if (!pending_tex_count[0].load())
      return false;
    pause.pause();
  }
  bool any = false;
  int expected = 0;
  const int64_t t0 = ref_time_ticks();
  // The exchange from 0 to 1 claims the priority, and clearing the value is also the request to
  // stop. The thread that does not get the claim waits for the other and returns false.
  if (!processing_tex_data[prio].compare_exchange_strong(expected, 1))
  {
    // Another thread loads this priority: wait for it, load nothing here.
    while (processing_tex_data[prio].load())
      sleep_msec(1);
    const int us = get_time_usec(t0);
    if (us > 1000)
      logwarn("simultaneous call to tex_pack2_perform_delayed_data_loading(%d) stalled thread for %d msec", prio, us / 1000);
  }
  else
  {
    if (pending_tex_count[prio].load() > 0)
    {
      loaded_tex_cnt[prio] = 0;
      {
        OSSpinlockScopedLock g(DEZoDecodeCtx::prioMaskSL[prio]);
        DEZoDecodeCtx::prioWorkerUsedMask[prio] = 0;
      }
      std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
      // One pass can open work for the next: a loaded base lifts the hold on its part, and a diff
      // texture sent back finds its base ready. The limit of 8 ends this when records keep
      // returning.
      for (int pass = 0; pass < 8; pass++)
      {
        for (size_t k = 0; k < tex_packs.size() && processing_tex_data[prio].load(); k++)
          any |= perform_delayed_load(tex_packs[k].pack, prio_flags);
        if (!pending_tex_count[prio].load() || !processing_tex_data[prio].load())
          break;
        logwarn("tex_pack2_perform_delayed_data_loading(%d): do another pass (%d), pending=%d", prio, pass + 1,
          pending_tex_count[prio].load());
      }
      processing_tex_data[prio].store(0);
      const int us = get_time_usec(t0);
      if (us > 10)
      {
        // Each bit stands for a worker that took part, so the number of set bits is the number of
        // workers used.
        const uint32_t mask = DEZoDecodeCtx::prioWorkerUsedMask[prio];
        if (mask)
          logmessage(LOAD_TAG, "%s(%d): decoded %d tex (using %d jobs of %d) for %d usec", __FUNCTION__, prio, loaded_tex_cnt[prio].load(),
            __builtin_popcount(mask), dCtx ? dCtx->count : 1, us);
        else
          logmessage(LOAD_TAG, "%s(%d): decoded %d tex (serial mode) for %d usec", __FUNCTION__, prio, loaded_tex_cnt[prio].load(), us);
      }
    }
    else
      processing_tex_data[prio].store(0);
  }
  pause.finish();
  return any;
}

bool tex_pack2_perform_delayed_data_loading_async(int prio_flags, int jobmgr_id, bool prepend, int max_jobs_in_flight)
{
  const int prio = prio_flags & 0xFF;
  VES_ASSERT_RETURN(prio >= 0 && prio < DXP_PRIO_COUNT, false);
  VES_ASSERT_RETURN(jobmgr_id >= 0, false);
  if (jobmgr_id < 64)
  {
    // Adds first and takes back if the limit was reached: with a limit of 1 the first caller sees
    // 0 and goes on, the second sees 1 and returns false.
    if (jobs_in_flight[jobmgr_id].fetch_add(1) >= max_jobs_in_flight)
    {
      jobs_in_flight[jobmgr_id]--;
      return false;
    }
  }
  // Counted until the job is released, which keeps should_start_load_prio from asking for a second
  // job meanwhile.
  processing_scheduled[prio]++;
  return cpujobs::add_job(jobmgr_id, new AsyncLoadPendingTexJob(prio_flags, jobmgr_id), prepend, true);
}

// Asks a running load to stop after its current texture and does not wait for it. True means that
// the priority was claimed.
bool cease_delayed_data_loading(int prio)
{
  VES_ASSERT_RETURN(prio >= 0 && prio < DXP_PRIO_COUNT, false);
  return processing_tex_data[prio].exchange(0) != 0;
}

StreamingMode set_streaming_mode(StreamingMode mode)
{
  OSSpinlockScopedLock g(mode_lock);
  const StreamingMode prev = strm_mode;
  strm_mode = mode;
  if (prev != mode)
    logmessage(LOAD_TAG, "dezo::set_streaming_mode() -> %s",
      mode == MultiDecoders ? "MultiDecoders" : mode == BackgroundSerial ? "BackgroundSerial" : "?");
  return prev;
}

StreamingMode get_streaming_mode()
{
  OSSpinlockScopedLock g(mode_lock);
  return strm_mode;
}

static void forced_add(std::vector<int> &v, int id)
{
  if (id == BAD_TEXTUREID)
    return;
  texmgr_internal::acquire_texmgr_lock();
  // Kept sorted and free of repeats, because get_texq looks ids up by binary search.
  auto it = std::lower_bound(v.begin(), v.end(), id);
  if (it == v.end() || *it != id)
    v.insert(it, id);
  forced_cnt.store((int)(forced_lq.size() + forced_mq.size()));
  texmgr_internal::release_texmgr_lock();
}
static void forced_reset(std::vector<int> &v)
{
  texmgr_internal::acquire_texmgr_lock();
  v.clear();
  forced_cnt.store((int)(forced_lq.size() + forced_mq.size()));
  texmgr_internal::release_texmgr_lock();
}
void reset_lq_tex_list() { forced_reset(forced_lq); }
void reset_mq_tex_list() { forced_reset(forced_mq); }
void add_texname_to_lq_tex_list(int tex_id) { forced_add(forced_lq, tex_id); }
void add_texname_to_mq_tex_list(int tex_id) { forced_add(forced_mq, tex_id); }

// Queues the data of referenced textures again and discards those without references. A valid prio
// moves the records to that priority; another value leaves theirs. High-quality parts are passed
// over in the loop and follow through their base.
void reload_active_textures(int prio)
{
  PauseBkgLoading pause;
  pause.pause();
  {
    std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
    int before[DXP_PRIO_COUNT];
    for (int k = 0; k < DXP_PRIO_COUNT; k++)
      before[k] = pending_tex_count[k].load();
    for (TexPackRegRec &e : tex_packs)
    {
      Pack *p = e.pack;
      std::lock_guard<std::recursive_mutex> pl(p->packLock);
      bool first = true;
      for (int i = 0; i < p->count; i++)
      {
        BaseTexture *t = p->texs[i];
        const int id = p->recs[i].texId;
        if (!t || id == -1 || (p->props[i].flags & RT_IS_HQ))
          continue;
        const int rc = get_managed_res_refcount(id, 2);
        if (rc > 0)
        {
          if (prio >= 0 && prio < DXP_PRIO_COUNT)
            p->props[i].prio = (uint8_t)prio;
          if (first)
            logmessage(LOAD_TAG, "reload %s:", p->realPath.c_str());
          first = false;
          logmessage(LOAD_TAG, "  [%4d] (%5d, %s) ref=%d (L:%d F:%d)", i, id, p->name(i), rc, get_managed_res_refcount(id, 0),
            get_managed_res_refcount(id, 1));
          set_ld_pending(managed_rec(id), 1);
          to_load_add(p, i, 0);
          schedule_hq_ref_loading(p, i, t);
        }
        else
          discard_unused_managed_texture(id);
      }
    }
    for (int k = 0; k < DXP_PRIO_COUNT; k++)
      if (pending_tex_count[k].load() != before[k])
        logmessage(LOAD_TAG, "should reload prio=%d", k);
  }
  pause.finish();
  texmgr_internal::reload_array_textures();
}

void dump_registered_tex_distribution()
{
  auto m = [](uint64_t v) { return (int)(v >> 20); };
  logmessage(LOAD_TAG,
    "--- DEZo distribution (memSz, diskSz) ---\n"
    "SPLIT   cnt=%5d lqSz=(%5dM, %4dM) hqSz=(%5dM, %4dM)\n"
    "GENMIP  cnt=%5d   sz=(%5dM, %4dM)\n"
    "DIFFTEX cnt=%5d   sz=(%5dM, %4dM)\n"
    "MIP0    cnt=%5d   sz=(%5dM, %4dM)\n"
    "other   cnt=%5d   sz=(%5dM, %4dM)\n\n",
    stat_split_base.cnt, m(stat_split_base.mem), m(stat_split_base.disk), m(stat_split_hq.mem), m(stat_split_hq.disk), stat_genmip.cnt,
    m(stat_genmip.mem), m(stat_genmip.disk), stat_difftex.cnt, m(stat_difftex.mem), m(stat_difftex.disk), stat_mip0.cnt, m(stat_mip0.mem),
    m(stat_mip0.disk), stat_other.cnt, m(stat_other.mem), m(stat_other.disk));
}

// The order matters: the claims are cleared so that loads stop, background work is ended, and the
// last load is waited out before packs, readers and decoder workers go.
void shutdown_tex_pack2_data()
{
  for (std::atomic<int> &f : processing_tex_data)
    f.store(0);
  if (texmgr_internal::stop_bkg_tex_loading)
    texmgr_internal::stop_bkg_tex_loading(1);
  while (delayed_load_entered.load())
    sleep_msec(10);
  {
    std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
    // Pairings go first: their base references keep textures of other packs alive.
    if (d3d::is_inited())
      for (TexPackRegRec &e : tex_packs)
        for (int i = 0; i < e.pack->count; i++)
          if (BaseTexture *t = e.pack->texs[i])
            reset_basetex_ref(t, e.pack->recs[i].texId, true);
    std::vector<TexPackRegRec> packs;
    // With the list empty, delayed actions that still run find their packs gone and leave them
    // alone.
    packs.swap(tex_packs);
    for (TexPackRegRec &e : packs)
      unregister_pack_textures(e.pack);
    // A second loop, because releasing a base reaches into the pack of its part; no pack may be
    // deleted until the textures of all of them are unregistered.
    for (TexPackRegRec &e : packs)
      destroy_pack(e.pack);
  }
  for (int k = 0; k < DXP_PRIO_COUNT; k++)
  {
    delete prio_reader[k];
    prio_reader[k] = nullptr;
    std::vector<FastSeqReader::Range>().swap(prio_ranges[k]);
  }
  if (dCtx)
    set_decoder_workers_count(0);
  term_dezo_load_queue();
  texmgr_internal::term_array_tex_queue();
  std::lock_guard<std::mutex> g(stub_basetex_lock);
  if (stub_basetex)
    stub_basetex->destroy();
  stub_basetex = nullptr;
}
} // namespace dezo

// Quality 2 and above stays as it is. An id in forced_lq gives 2; one in forced_mq turns 0 into 1
// and has no effect on 1. An id in both lists gives 2.
int get_texq(int tex_id, int q)
{
  texmgr_internal::acquire_texmgr_lock();
  int r = q;
  if (q == 1)
    r = in_sorted(forced_lq, tex_id) ? 2 : 1;
  else if (q < 1)
    r = in_sorted(forced_lq, tex_id) ? 2 : in_sorted(forced_mq, tex_id) ? 1 : q;
  texmgr_internal::release_texmgr_lock();
  return r;
}

bool is_managed_texture_incomplete(int tex_id)
{
  if (tex_id < 0 || texmgr_internal::dbg_texq_only_stubs)
    return false;
  const char *name = get_managed_res_name(tex_id);
  if (!name || !strchr(name, '*'))
    return false;
  // The pack list before the texmgr lock, as the loaders take them.
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  texmgr_internal::acquire_texmgr_lock();
  int i = -1;
  Pack *p = find_tex_in_pack(tex_id, i);
  // The file announced part levels but no part is linked, so the texture stops at its base.
  const bool r = p && p->props[i].savedHqPartLevels && !p->props[i].hqPart;
  texmgr_internal::release_texmgr_lock();
  return r;
}

namespace texmgr_internal
{
int get_pending_tex_prio(int prio)
{
  VES_ASSERT_RETURN(prio >= 0 && prio < DXP_PRIO_COUNT, 0);
  return pending_tex_count[prio].load();
}
// Asks for a load only when there is something pending that no running or scheduled job will take.
bool should_start_load_prio(int prio)
{
  VES_ASSERT_RETURN(prio >= 0 && prio < DXP_PRIO_COUNT, false);
  return pending_tex_count[prio].load() > 0 && !processing_tex_data[prio].load() && !processing_scheduled[prio].load();
}
} // namespace texmgr_internal

namespace dezo
{
// A path that is already loaded gains a reference, whatever patch says. A pack that registers
// nothing is destroyed at once and still counts as success, with PACK_EMPTY as the code. The list
// lock is held throughout, so two threads cannot load the same pack twice.
bool load_tex_pack2(const char *pack_fname, int *ret_code, bool patch)
{
  int dummy;
  int &code = ret_code ? *ret_code : dummy;
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  if (TexPackRegRec *e = pack_fname && *pack_fname ? find_listed(pack_fname) : nullptr)
  {
    e->refCount++;
    code = PACK_ADDREF;
    return true;
  }
  Pack *p = pack_fname && *pack_fname ? make_pack(pack_fname, patch) : nullptr;
  if (!p)
  {
    code = PACK_FAILED;
    return false;
  }
  if (!p->empty)
  {
    tex_packs.push_back(TexPackRegRec{pack_fname, p, 1});
    code = PACK_LOADED;
    return true;
  }
  unregister_pack_textures(p);
  destroy_pack(p);
  code = PACK_EMPTY;
  return true;
}

// Drops one load reference and takes the pack apart with the last one. PACK_EMPTY then means that
// it is gone, and PACK_STILL_REF that other loads keep it.
bool release_tex_pack2(const char *pack_fname, int *ret_code)
{
  int dummy;
  int &code = ret_code ? *ret_code : dummy;
  if (!pack_fname || !*pack_fname)
  {
    code = PACK_FAILED;
    return false;
  }
  // Loaders hold the list while they run: background loading is stopped first rather than waited out.
  std::unique_lock<std::recursive_mutex> g(tex_packs_lock, std::try_to_lock);
  if (!g.owns_lock())
  {
    PauseBkgLoading pause;
    pause.pause();
    g.lock();
    pause.finish();
  }
  TexPackRegRec *e = find_listed(pack_fname);
  if (!e)
  {
    code = PACK_FAILED;
    return false;
  }
  if (--e->refCount > 0)
  {
    code = PACK_STILL_REF;
    return true;
  }
  // Saved before the erase, which ends e. Once off the list, the pack is not found by lookups or
  // by loads that start later.
  Pack *p = e->pack;
  tex_packs.erase(tex_packs.begin() + (e - tex_packs.data()));
  // Links from other packs to this one's parts, and from its bases to other packs' parts, go with it.
  for (TexPackRegRec &o : tex_packs)
    for (int i = 0; i < o.pack->count; i++)
      if (o.pack->props[i].hqPart == p)
      {
        // The base in the other pack gets its part level count back, so that createTexture treats
        // it as a base whose part is missing.
        dezo::Header bh = o.pack->hdr(i);
        bh.hqPartLevels = o.pack->props[i].savedHqPartLevels;
        o.pack->setHdr(i, bh);
        o.pack->props[i].hqPart = nullptr;
        o.pack->props[i].hqRecId = -1;
        o.pack->props[i].flags &= ~0x80;
      }
  for (int i = 0; i < p->count; i++)
    if (Pack *hp = p->props[i].hqPart; hp && hp != p)
    {
      // The part stays in its pack but no longer serves this pack's texture: it must not load into it.
      const int hi = p->props[i].hqRecId;
      std::lock_guard<std::recursive_mutex> hl(hp->packLock);
      hp->recs[hi].texId = -1;
      hp->texs[hi] = nullptr;
      set_ld_state(hp, hi, 255);
      // Repeats the search because the record may be queued more than once, and the pending count
      // must fall for each entry.
      auto &q = hp->toLoad;
      for (auto it = std::find(q.begin(), q.end(), hi); it != q.end(); it = std::find(q.begin(), q.end(), hi))
      {
        pending_tex_count[hp->props[hi].prio]--;
        q.erase(it);
      }
      hp->toLoadCnt.store((int)q.size());
    }
  unregister_pack_textures(p);
  destroy_pack(p);
  code = PACK_EMPTY;
  return true;
}

// Fills the public header and returns the size of the texture data in bytes, or -1 when no pack
// serves the name or the size exceeds an int. With full_quality and a linked part it describes
// both together.
int read_dezo_header(const char *tex_name, DEZoDataPublicHdr &out, bool full_quality)
{
  const int id = get_managed_res_id(tex_name, -1);
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  ManagedD3dResRec *r = managed_rec(id);
  if (!r || !r->factory)
    return -1;
  const char *name = r->name ? r->name : "";
  for (TexPackRegRec &e : tex_packs)
  {
    Pack *p = e.pack;
    if (&p->factory != r->factory)
      continue;
    const int i = p->nameId(name);
    if (i < 0)
    {
      logerr("%s id=%d not found in pack %s", name, id >> 1, e.name.c_str());
      continue;
    }
    Header h = p->hdr(i);
    const RtProps &pr = p->props[i];
    if (full_quality && pr.hqPart)
    {
      const Header base = h;
      h = pr.hqPart->hdr(pr.hqRecId);
      // Part and base levels add up, with a cap of 255 for the 8-bit field: 2 and 9 give 11.
      h.levels = (uint8_t)std::min(h.levels + base.levels, 255);
      h.memSz += base.memSz;
    }
    fill_public_header(out, h);
    const uint64_t sz = texture_data_size(h);
    return sz > 0x7FFFFFFF ? -1 : (int)sz;
  }
  return -1;
}

// Collects the texture's data in one buffer, the part's upper levels first and the base's behind
// them, and describes the whole in out. False leaves data empty.
bool read_dezo_contents(const char *tex_name, Tab<char> &data, DEZoDataPublicHdr &out)
{
  data.clear();
  const int id = get_managed_res_id(tex_name, -1);
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  ManagedD3dResRec *r = managed_rec(id);
  if (!r || !r->factory)
    return false;
  const char *name = r->name ? r->name : "";
  Pack *p = nullptr;
  int i = -1;
  for (TexPackRegRec &e : tex_packs)
    if (&e.pack->factory == r->factory && (i = e.pack->nameId(name)) >= 0)
    {
      p = e.pack;
      break;
    }
  if (!p)
  {
    VES_ASSERT_FAIL("%s id=%d not found in packs", name, id >> 1);
    return false;
  }
  bool haveHq = false;
  if (const RtProps &pr = p->props[i]; pr.hqPart)
  {
    const Header hh = pr.hqPart->hdr(pr.hqRecId);
    fill_public_header(out, hh);
    const Header fwd = read_part(pr.hqPart, pr.hqRecId, data);
    out.flags = fwd.flags;
    // A part that generates its mips is complete by itself, so the base's data is not added.
    if (hh.isGenMip())
      return true;
    haveHq = true;
  }
  const Header bh = p->hdr(i);
  if (!haveHq)
    fill_public_header(out, bh);
  else
    out.levels = (uint8_t)std::min(out.levels + bh.levels, 255);
  const Header fwd = read_part(p, i, data);
  out.flags = fwd.flags;
  return true;
}
} // namespace dezo

namespace texpack2
{
// Binary search over names sorted by strcmp, with null entries read as empty strings; returns -1
// when the name is absent. The two ends are tested first.
int name_id(const char *const *names, int count, const char *name)
{
  auto nm = [&](int i) { return names[i] ? names[i] : ""; };
  if (count <= 0)
    return -1;
  int c = strcmp(name, nm(0));
  if (c < 0)
    return -1;
  if (c == 0)
    return 0;
  if (count == 1)
    return -1;
  const int last = count - 1;
  c = strcmp(name, nm(last));
  if (c > 0)
    return -1;
  if (c == 0)
    return last;
  // The name lies strictly between the ends, and each step keeps it so. With 5 names and a match
  // at 3, mid is 2, then 3. When mid equals lo, nothing is left between them.
  int lo = 0, hi = last;
  for (;;)
  {
    const int mid = (lo + hi) / 2;
    c = strcmp(name, nm(mid));
    if (c == 0)
      return mid;
    if (lo == mid)
      return -1;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
}

int loaded_pack_count()
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  return (int)tex_packs.size();
}

int pack_ref_count(const char *pack_fname)
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  TexPackRegRec *e = find_listed(pack_fname);
  return e ? e->refCount : -1;
}

// The result is a position in the list and holds until a pack is loaded or released.
int find_tex_rec(int tex_id, int *rec_idx)
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  int i = -1;
  Pack *p = find_tex_in_pack(tex_id, i);
  if (rec_idx)
    *rec_idx = i;
  for (size_t k = 0; p && k < tex_packs.size(); k++)
    if (tex_packs[k].pack == p)
      return (int)k;
  return -1;
}

bool rec_info(int pack_idx, int rec_idx, RecInfo &out)
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  if (pack_idx < 0 || pack_idx >= (int)tex_packs.size())
    return false;
  Pack *p = tex_packs[pack_idx].pack;
  if (rec_idx < 0 || rec_idx >= p->count)
    return false;
  out.texId = p->recs[rec_idx].texId;
  out.ofs = p->recs[rec_idx].ofs;
  out.size = p->recs[rec_idx].packedDataSize;
  out.isHQ = (p->props[rec_idx].flags & 0x40) != 0;
  out.hqPack = -1;
  out.hqRec = p->props[rec_idx].hqRecId;
  // hqPack stays -1 when no part is linked; otherwise it is the list position of the pack that has
  // the part.
  for (size_t k = 0; p->props[rec_idx].hqPart && k < tex_packs.size(); k++)
    if (tex_packs[k].pack == p->props[rec_idx].hqPart)
      out.hqPack = (int)k;
  return true;
}

int rec_ld_state(int pack_idx, int rec_idx)
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  if (pack_idx < 0 || pack_idx >= (int)tex_packs.size() || rec_idx < 0 || rec_idx >= tex_packs[pack_idx].pack->count)
    return -1;
  return ld_state(tex_packs[pack_idx].pack, rec_idx);
}

bool rec_queued(int pack_idx, int rec_idx)
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  if (pack_idx < 0 || pack_idx >= (int)tex_packs.size())
    return false;
  Pack *p = tex_packs[pack_idx].pack;
  std::lock_guard<std::recursive_mutex> pl(p->packLock);
  return std::find(p->toLoad.begin(), p->toLoad.end(), rec_idx) != p->toLoad.end();
}

int deferred_quality_changes() { return cqr_total.load(); }

// Returns the number of ranges in the last batch of that priority, which may exceed max_pairs;
// pairs must have room for twice max_pairs values.
int last_read_ranges(int prio, uint32_t *pairs, int max_pairs)
{
  if (prio < 0 || prio >= DXP_PRIO_COUNT)
    return 0;
  const std::vector<FastSeqReader::Range> &r = prio_ranges[prio];
  for (int k = 0; k < (int)r.size() && k < max_pairs; k++)
  {
    pairs[k * 2] = (uint32_t)r[k].start;
    pairs[k * 2 + 1] = (uint32_t)r[k].end;
  }
  return (int)r.size();
}

// The thread that locks must also unlock, and the pack must keep its list position in between,
// because unlock_pack finds it by index.
bool lock_pack(int pack_idx)
{
  Pack *p = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
    if (pack_idx < 0 || pack_idx >= (int)tex_packs.size())
      return false;
    p = tex_packs[pack_idx].pack;
  }
  p->packLock.lock();
  return true;
}

void unlock_pack(int pack_idx)
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  if (pack_idx >= 0 && pack_idx < (int)tex_packs.size())
    tex_packs[pack_idx].pack->packLock.unlock();
}
} // namespace texpack2

namespace texpack2_internal
{
bool find_slice(TextureFactory *f, const char *texname, PackHandle &bq, int &bq_idx, PackHandle &hq, int &hq_idx)
{
  bq = hq = nullptr;
  bq_idx = hq_idx = -1;
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  for (TexPackRegRec &e : tex_packs)
  {
    Pack *p = e.pack;
    if (&p->factory != f)
      continue;
    const int k = p->nameId(texname);
    if (k < 0)
      continue;
    bq = p;
    bq_idx = k;
    hq = p->props[k].hqPart;
    // The part's index has meaning only with a part linked and is -1 otherwise.
    hq_idx = hq ? p->props[k].hqRecId : -1;
  }
  return bq != nullptr;
}

bool slice_source(PackHandle h, int idx, dezo::Header &hdr, std::string &path, uint32_t &ofs)
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  // The handle is compared with the listed packs before anything is read through it, so one kept
  // from a released pack gives false.
  for (TexPackRegRec &e : tex_packs)
    if (e.pack == h)
    {
      if (idx < 0 || idx >= e.pack->count)
        return false;
      hdr = e.pack->hdr(idx);
      path = e.pack->realPath;
      ofs = e.pack->recs[idx].ofs;
      return true;
    }
  return false;
}
} // namespace texpack2_internal
