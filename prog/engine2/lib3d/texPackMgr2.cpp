// VeZ2 texture packs: the process-wide pack list, loading (index checks, registration, linking of split
// high-quality parts), release, the record lookup and the two DEZo readers over the loaded packs.
#include <3d/dezoLoadQueue.h>
#include <3d/texFactory.h>
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <3d/texPackMgr2.h>
#include <3d/ves_textureIDHolder.h>
#include <baseUtil/tab.h>
#include <drv3d/baseTexture.h>
#include <ioSys/fileIo.h>
#include <ioSys/lzmaIo.h>
#include <ioSys/oodleIo.h>
#include <ioSys/zlibIo.h>
#include <ioSys/zstdIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <lib3d/dezoFormat.h>
#include <lib3d/vez2Format.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <ioSys/dataBlock.h>

#include <algorithm>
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
int hq_tex_priority = 0;
}

namespace
{
constexpr int DXP_PRIO_COUNT = 3;
constexpr int LOAD_TAG = vesta_log_tag("LOAD");

struct Pack;

struct RtProps
{
  Pack *hqPart = nullptr;
  int hqRecId = -1;
  uint8_t prio = 0;
  uint8_t ldState = 0; // 0 not loaded, 1 loaded, 255 held
  uint8_t savedHqPartLevels = 0;
  uint8_t flags = 0; // 0x40 this record is a high-quality part, 0x80 the linked part generates its mips
};

class PackFactory final : public TextureFactory
{
public:
  explicit PackFactory(Pack *p) : pack(p) {}
  bool changeTextureQuality(int, int) override { return false; }
  bool setTextureLoadPriority(int, int) override { return false; }
  BaseTexture *createTexture(int id) override;
  void releaseTexture(BaseTexture *t, int) override
  {
    if (t)
      t->destroy();
  }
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
  std::vector<vez2::Rec> recs;
  std::vector<RtProps> props;
  std::string realPath;
  bool empty = false; // registered nothing
  std::recursive_mutex fileLock;
  PackFactory factory{this};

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

struct TexPackRegRec
{
  std::string name;
  Pack *pack;
  int refCount;
};

// Re-entrant on the same thread for both sides: lookups may run inside a load.
std::recursive_mutex tex_packs_lock;
std::vector<TexPackRegRec> tex_packs;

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

BaseTexture *PackFactory::createTexture(int id)
{
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
  int i = -1;
  Pack *p = nullptr;
  for (TexPackRegRec &e : tex_packs)
    if (e.pack == pack)
      p = pack;
  if (!p || (p = find_tex_in_pack(id, i)) != pack)
    return nullptr;
  const dezo::Header h = p->hdr(i);
  if (const char *why = dezo::validate_header(h))
  {
    logerr("cannot load %s from %s: %s", p->name(i), p->realPath.c_str(), why);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> fg(p->fileLock);
  FullFileLoadCB crd;
  if (!crd.open(p->realPath.c_str(), VF_READ))
    return nullptr;
  BaseTexture *t = dezo::driver_calls.alloc_dezo_tex(h, 0, vgs_tex_quality, 0, p->name(i), nullptr, -1);
  if (!t)
    return nullptr;
  bool ok = false;
  try
  {
    crd.seekto((int)p->recs[i].ofs);
    ok = dezo::driver_calls.load_dezo_tex_contents(t, h, crd, vgs_tex_quality);
  }
  catch (const IGenLoad::LoadException &e)
  {
    logerr("cannot load %s from %s: %s", p->name(i), p->realPath.c_str(), e.excDesc);
  }
  if (!ok)
  {
    t->destroy();
    return nullptr;
  }
  p->props[i].ldState = 1;
  return t;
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
    if (r && r->factory == &p->factory && !(p->props[i].flags & 0x40))
    {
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
  const DataBlock *s = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *d = s ? s->getBlockByName(s->getNameId("debug")) : nullptr;
  return !d || d->getBool("checkPacksConsistency", true);
}

void link_hq_part(Pack *p, int i, bool patch, int &registered)
{
  const char *name = p->name(i);
  dezo::Header ph = p->hdr(i);
  if (ph.levels == 0 && !patch)
    return;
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
      bh.uqSkip = old.uqSkip - old.levels;
      bpack->setHdr(bi, bh);
      unlink_hq(bpack, bi);
    }
    else
      logerr("tex name[%d] conflict: '%s' (%s and %s:%d)", i, name, p->realPath.c_str(), bp.hqPart->realPath.c_str(), bp.hqRecId);
  }
  if (ph.levels == 0 || bp.hqPart)
  {
    texmgr_internal::release_texmgr_lock();
    return;
  }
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
  pp.ldState = 255;
  pp.flags = (pp.flags | 0x40) & ~0x80;
  p->recs[i].texId = get_managed_texture_id(baseId, 1);
  if (ManagedD3dResRec *r = managed_rec(baseId); r && r->res())
    logwarn("  %s already created, hq changes may not apply", bpack->name(bi));
  texmgr_internal::release_texmgr_lock();
  registered++;
}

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
    unregister_managed_res(old);
  }
  const int id = add_managed_texture(name, &p->factory, 1);
  if (id < 0)
    return;
  p->recs[i].texId = id;
  p->props[i].savedHqPartLevels = p->hdr(i).hqPartLevels;
  if (ManagedD3dResRec *r = managed_rec(id); r && r->name && strcmp(r->name, name) != 0)
  {
    logwarn("texMgr: fix %s -> %s", r->name, name);
    r->setName(name);
  }
  registered++;
  if (reuse)
  {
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
  p->empty = registered == 0;
}

// Reads, checks and registers a pack; null when it cannot be used.
Pack *make_pack(const char *path, bool patch)
{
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
    memcpy(&p->recs[i], p->recBytes + (size_t)i * vez2::TEX_REC_SZ, sizeof(vez2::Rec));
    p->recs[i].tex = 0;
    p->recs[i].texId = -1;
  }
  p->props.resize(p->count);
  init_tex(p.get(), patch);
  return p.release();
}

void destroy_pack(Pack *p)
{
  TextureFactory::onTexFactoryDeleted(&p->factory);
  delete p;
}

TexPackRegRec *find_listed(const char *name)
{
  for (TexPackRegRec &e : tex_packs)
    if (vd_fname_equal(e.name.c_str(), name))
      return &e;
  return nullptr;
}
} // namespace

namespace dezo
{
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

bool release_tex_pack2(const char *pack_fname, int *ret_code)
{
  int dummy;
  int &code = ret_code ? *ret_code : dummy;
  if (!pack_fname || !*pack_fname)
  {
    code = PACK_FAILED;
    return false;
  }
  std::lock_guard<std::recursive_mutex> g(tex_packs_lock);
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
  Pack *p = e->pack;
  tex_packs.erase(tex_packs.begin() + (e - tex_packs.data()));
  // Links from other packs to this one's parts, and from its bases to other packs' parts, go with it.
  for (TexPackRegRec &o : tex_packs)
    for (int i = 0; i < o.pack->count; i++)
      if (o.pack->props[i].hqPart == p)
      {
        dezo::Header bh = o.pack->hdr(i);
        bh.hqPartLevels = o.pack->props[i].savedHqPartLevels;
        o.pack->setHdr(i, bh);
        o.pack->props[i].hqPart = nullptr;
        o.pack->props[i].hqRecId = -1;
        o.pack->props[i].flags &= ~0x80;
      }
  for (int i = 0; i < p->count; i++)
    if (p->props[i].hqPart && p->props[i].hqPart != p)
      p->props[i].hqPart->recs[p->props[i].hqRecId].texId = -1;
  unregister_pack_textures(p);
  destroy_pack(p);
  code = PACK_EMPTY;
  return true;
}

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
      h.levels = (uint8_t)std::min(h.levels + base.levels, 255);
      h.memSz += base.memSz;
    }
    fill_public_header(out, h);
    const uint64_t sz = texture_data_size(h);
    return sz > 0x7FFFFFFF ? -1 : (int)sz;
  }
  return -1;
}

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
  for (size_t k = 0; p->props[rec_idx].hqPart && k < tex_packs.size(); k++)
    if (tex_packs[k].pack == p->props[rec_idx].hqPart)
      out.hqPack = (int)k;
  return true;
}
} // namespace texpack2
