/*
 * Loads the header areas of the packs named in a list and answers lookups by name among them. For
 * each listed path, load_packs builds the file name and opens it, read_pack copies prefix and dump
 * into hdr, and parse_grp or parse_dxp checks the tables and fills names and records. Ranges that
 * make no sense are then zeroed by neutralize before the entry joins its table. The lookups index
 * hdr without checking again, so they rely on an entry having passed its parser and staying
 * unchanged afterwards.
 */
#include "gameResPacks.h"

#include <ioSys/dataBlock.h>
#include <ioSys/fileIo.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/vestaDirectoryUtils.h>

#include <algorithm>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>

using namespace respack;

// Nonzero adds log lines on size, format and dimension mismatches; lookup results do not depend on
// it.
int patch_update_game_resources_verbose = 0;

namespace
{
// Copies bytewise because offsets taken from a file need not be aligned. There is no bounds check
// here: callers must first have proved that the four bytes lie inside b.
uint32_t rd32(const std::vector<uint8_t> &b, uint64_t at)
{
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
int16_t rd16(const std::vector<uint8_t> &b, uint64_t at)
{
  int16_t v;
  memcpy(&v, b.data() + at, 2);
  return v;
}

// A table of cnt records of rec bytes at ofs lies inside [lo, hi); an empty table needs no room.
bool table_inside(uint64_t ofs, uint64_t cnt, uint64_t rec, uint64_t lo, uint64_t hi)
{
  // Dividing the room by rec avoids the overflow that cnt * rec could suffer, and testing ofs <=
  // hi first keeps hi - ofs from wrapping. With hi = 116, ofs = 100 and rec = 12, the 16 bytes
  // left hold one record, so cnt = 2 is refused.
  return cnt == 0 || (ofs >= lo && ofs <= hi && cnt <= (hi - ofs) / rec);
}

// A name at ofs (inside [lo, hi)) ends with a NUL within the scan limit.
bool name_inside(const std::vector<uint8_t> &b, uint64_t ofs, uint64_t lo, uint64_t hi)
{
  if (ofs < lo || ofs >= hi)
    return false;
  // The scan stops at hi even when the limit reaches further, so memchr stays inside the dump.
  // Once this passes, the lookups may use plain strcmp on the name.
  uint64_t end = std::min<uint64_t>(hi, ofs + MAX_NAME_SCAN);
  return memchr(b.data() + ofs, 0, size_t(end - ofs)) != nullptr;
}

// Rounds up to a multiple of 16: 33 gives 48, and 48 stays 48. Meant for values that are not
// negative.
int64_t align16(int64_t v) { return (v + 15) & ~int64_t(15); }

// Checks the GRP2 dump in e.hdr (file offsets; the dump spans [16, 16 + D)) and fills names and resources.
// 0, or the code of the first failed check.
int parse_grp(GrpBinData &e, uint32_t d)
{
  const std::vector<uint8_t> &b = e.hdr;
  const uint64_t lo = PREFIX_SZ, hi = PREFIX_SZ + uint64_t(d);
  // Three table descriptors of 16 bytes open the dump. With at least 48 bytes present, the
  // descriptor reads below need no checks of their own.
  if (d < 3 * TABLE_DESC_SZ)
    return 228;
  const uint64_t namesOfs = rd32(b, lo), namesCnt = rd32(b, lo + 4);
  if (!table_inside(namesOfs, namesCnt, 4, lo, hi))
    return 228;
  e.nameOfs.resize(size_t(namesCnt));
  for (uint64_t i = 0; i < namesCnt; i++)
  {
    uint32_t o = rd32(b, namesOfs + i * 4);
    if (o == 0xFFFFFFFFu || !name_inside(b, o, lo, hi))
      return 231;
    e.nameOfs[size_t(i)] = o;
  }
  const uint64_t resOfs = rd32(b, lo + TABLE_DESC_SZ), resCnt = rd32(b, lo + TABLE_DESC_SZ + 4);
  if (!table_inside(resOfs, resCnt, GRP_RES_REC_SZ, lo, hi))
    return 234;
  e.res.resize(size_t(resCnt));
  for (uint64_t i = 0; i < resCnt; i++)
  {
    uint64_t at = resOfs + i * GRP_RES_REC_SZ;
    int nameId = rd16(b, at + 8);
    // The id is a signed 16-bit value where -1 means no name; anything lower, or at or above the
    // name count, fails the pack. resName and findName index nameOfs on the strength of this.
    if (nameId < -1 || nameId >= int64_t(namesCnt))
      return 237;
    // Only the offset is stored here. The size stays 0 until load_packs derives it from the next
    // resource's offset.
    e.res[size_t(i)].ofs = rd32(b, at + 4);
    e.res[size_t(i)].nameId = nameId;
  }
  const uint64_t refOfs = rd32(b, lo + 2 * TABLE_DESC_SZ), refCnt = rd32(b, lo + 2 * TABLE_DESC_SZ + 4);
  if (!table_inside(refOfs, refCnt, GRP_REF_REC_SZ, lo, hi))
    return 241;
  // References are checked but not kept: a bad one rejects the whole pack, though no lookup uses
  // them.
  for (uint64_t i = 0; i < refCnt; i++)
  {
    uint64_t at = refOfs + i * GRP_REF_REC_SZ;
    int n1 = rd16(b, at + 4), n2 = rd16(b, at + 6);
    if (n1 < -1 || n1 >= int64_t(namesCnt))
      return 245;
    if (n2 < -1 || n2 >= int64_t(namesCnt))
      return 247;
    if (!table_inside(rd32(b, at + 8), rd32(b, at + 12), 2, lo, hi))
      return 250;
  }
  return 0;
}

// The same for a VeZ2 dump, whose offsets count from the start of the dump.
int parse_dxp(DxpBinData &e, uint32_t d)
{
  const std::vector<uint8_t> &b = e.hdr;
  const uint64_t base = PREFIX_SZ, hi = uint64_t(d);
  if (d < 3 * TABLE_DESC_SZ)
    return 373;
  const uint64_t namesOfs = rd32(b, base), cnt = rd32(b, base + 4);
  if (!table_inside(namesOfs, cnt, DXP_NAME_REC_SZ, 0, hi))
    return 373;
  e.nameOfs.resize(size_t(cnt));
  for (uint64_t i = 0; i < cnt; i++)
  {
    // Read as signed, so an offset with the top bit set turns negative and is refused.
    int32_t o = int32_t(rd32(b, base + namesOfs + i * DXP_NAME_REC_SZ));
    if (o < 0 || !name_inside(b, base + uint64_t(o), base, base + hi))
      return 376;
    // Adding the prefix size turns the dump offset into an offset inside hdr, which lets name()
    // serve both kinds of pack alike.
    e.nameOfs[size_t(i)] = uint32_t(base + uint64_t(o));
  }
  // Every named texture needs its header and its record.
  const uint64_t hdrOfs = rd32(b, base + TABLE_DESC_SZ);
  // The room is checked against the name count, so index i is valid in the names, the headers and
  // the records together.
  if (!table_inside(hdrOfs, cnt, DXP_HDR_REC_SZ, 0, hi))
    return 380;
  const uint64_t recOfs = rd32(b, base + 2 * TABLE_DESC_SZ);
  if (!table_inside(recOfs, cnt, DXP_TEX_REC_SZ, 0, hi))
    return 383;
  e.hdrTableOfs = uint32_t(base + hdrOfs);
  e.tex.resize(size_t(cnt));
  for (uint64_t i = 0; i < cnt; i++)
  {
    uint64_t at = base + recOfs + i * DXP_TEX_REC_SZ;
    e.tex[size_t(i)].ofs = rd32(b, at + 12);
    // The size is signed and may be negative at this point; neutralize zeroes such a texture
    // later.
    e.tex[size_t(i)].size = int32_t(rd32(b, at + 16));
  }
  return 0;
}

// Data that would overlap the header area, run backwards or past the pack's end is not trusted.
template <class Rec>
void neutralize(const ResPackBinData &e, Rec &r, int i, const char *name, const char *kind, int64_t hdr_end)
{
  // With hdr_end = 64 and packSize = 1000, a record at 900 of 100 bytes passes, while one of 101
  // bytes is zeroed. The sums are 64-bit, so 32-bit values from the file cannot overflow them.
  if (r.ofs >= hdr_end && r.size >= 0 && r.ofs + r.size <= e.packSize)
    return;
  if (r.ofs == 0 && r.size == 0)
    return;
  logwarn("%s: corrupted %s %d <%s>  ofs=%d sz=%d", e.fname.str(), kind, i, name ? name : "", r.ofs, r.size);
  // The record is emptied rather than removed, because its index must keep matching the name and
  // header tables.
  r.ofs = r.size = 0;
}

void copy_cut(char *dst, size_t cap, const char *src)
{
  snprintf(dst, cap, "%s", src ? src : "");
}

// Compares whole path parts: "a/../b" counts, "a/..b" does not. Empty parts from doubled slashes
// are stepped over.
bool has_parent_part(const char *p)
{
  for (const char *c = p; *c;)
  {
    const char *e = strchr(c, '/');
    size_t n = e ? size_t(e - c) : strlen(c);
    if (n == 2 && c[0] == '.' && c[1] == '.')
      return true;
    c += n + (e ? 1 : 0);
  }
  return false;
}

bool lexically_inside(const char *path, const char *folder)
{
  // Simplification works in place, so both strings are copied first.
  char p[VESTA_MAX_PATH], f[VESTA_MAX_PATH];
  copy_cut(p, sizeof(p), path);
  copy_cut(f, sizeof(f), folder);
  vd_simplify_fname_c(p);
  vd_simplify_fname_c(f);
  // What simplification leaves of ".." climbs above the start.
  if (has_parent_part(p) || has_parent_part(f))
    return false;
  size_t n = strlen(f);
  // Drops trailing slashes so that "game/" and "game" compare alike; n > 1 leaves the root "/" as
  // it is.
  while (n > 1 && f[n - 1] == '/')
    f[--n] = 0;
  // For the current folder there is no prefix to compare: every relative path left at this point
  // is inside it.
  if (n == 0 || strcmp(f, ".") == 0)
    return p[0] != '/';
  if (strcmp(f, "/") == 0)
    return p[0] == '/';
  // The character after the prefix must be a slash or the end, otherwise "game2/a" would count as
  // inside "game".
  return strncmp(p, f, n) == 0 && (p[n] == '/' || p[n] == 0);
}

} // namespace

bool res_path_inside(const char *path, const char *folder)
{
  return path && folder && lexically_inside(path, folder);
}

bool res_not_special(const char *path)
{
  struct stat st;
  // A failed stat counts as acceptable and leaves it to the caller's open to fail.
  if (!path || stat(path, &st) != 0)
    return true;
  if (S_ISREG(st.st_mode))
    return true;
  logwarn("%s is no regular file", path);
  return false;
}

// Frees the header and names but leaves the record tables filled, so the entry must be dropped
// afterwards, as load_packs does. The result is always false.
bool corrupted(ResPackBinData &e, int code)
{
  logwarn("file is corrupted: %s (%d)", e.fname.str(), code);
  e.hdr.clear();
  e.hdr.shrink_to_fit();
  e.nameOfs.clear();
  return false;
}

// ---- lookups ----

const char *GrpBinData::resName(int i) const
{
  int id = res[size_t(i)].nameId;
  return id >= 0 && id < nameCount() ? name(id) : nullptr;
}

// The first call builds the map, even for a null name; hdr, res and nameOfs must not change after
// that. Since it writes mutable fields, first calls on one pack must not run in parallel.
int GrpBinData::findName(const char *n) const
{
  if (!nameMapBuilt)
  {
    nameMap.clear();
    for (int i = 0; i < int(res.size()); i++)
      if (res[size_t(i)].nameId >= 0)
        nameMap.emplace_back(nameOfs[size_t(res[size_t(i)].nameId)], i);
    const char *base = reinterpret_cast<const char *>(hdr.data());
    // Stable by name, so that of two resources with one name the first keeps it.
    std::stable_sort(nameMap.begin(), nameMap.end(),
      [base](const auto &a, const auto &b) { return strcmp(base + a.first, base + b.first) < 0; });
    nameMapBuilt = true;
  }
  if (!n)
    return -1;
  const char *base = reinterpret_cast<const char *>(hdr.data());
  // Finds the first of equal names, which the stable sort made the lowest index: if resources 2
  // and 5 share a name, the answer is 2.
  auto it = std::lower_bound(nameMap.begin(), nameMap.end(), n,
    [base](const std::pair<uint32_t, int> &a, const char *key) { return strcmp(base + a.first, key) < 0; });
  return it != nameMap.end() && strcmp(base + it->first, n) == 0 ? it->second : -1;
}

// The first pack holding the name decides. If its size differs the answer is false and later packs
// are not tried, yet pack_idx and res_idx are set. They stay untouched only when the name is null
// or found nowhere.
bool GrpBinData::findRes(const DynTab<GrpBinData> &packs, int preferred, const char *name, int64_t size, int &pack_idx,
  int &res_idx)
{
  auto result = [&](int p, int r) {
    pack_idx = p;
    res_idx = r;
    const GrpBinData &g = packs[p];
    int64_t found = g.res[size_t(r)].size;
    if (found != size && patch_update_game_resources_verbose)
      debug("res %-40s differs: %7d != %7d, found at %s:%d (%s)", name, size, found, g.fname.str(), r, g.resName(r));
    return found == size;
  };
  if (!name)
    return false;
  if (preferred >= 0 && preferred < packs.size())
  {
    int r = packs[preferred].findName(name);
    if (r >= 0)
      return result(preferred, r);
  }
  for (int p = 0; p < int(packs.size()); p++)
  {
    if (p == preferred)
      continue;
    int r = packs[p].findName(name);
    if (r >= 0)
    {
      debug("moved res: %s  sz=%d", name, size);
      return result(p, r);
    }
  }
  debug("new res: %s  sz=%d", name, size);
  return false;
}

// Copied out because the table may be unaligned. i must be below nameCount(), the count parse_dxp
// checked the table for.
dezo::Header DxpBinData::texHeader(int i) const
{
  dezo::Header h;
  memcpy(&h, hdr.data() + hdrTableOfs + size_t(i) * DXP_HDR_REC_SZ, sizeof(h));
  return h;
}

// A binary search on the first len characters, so the names must be stored in strcmp order, which
// parse_dxp does not verify. For "a_1", "b_1", "b_2", "c_1" and base "b", hi falls to 2 and then
// 1, lo rises to 1, and the result is 1.
int DxpBinData::findBaseName(const char *base) const
{
  if (!base)
    return -1;
  size_t len = strlen(base);
  int lo = 0, hi = nameCount();
  while (lo < hi)
  {
    int mid = lo + (hi - lo) / 2;
    if (strncmp(name(mid), base, len) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < nameCount() && strncmp(name(lo), base, len) == 0 ? lo : -1;
}

// Unlike findRes, a different size does not make the answer false; it is only logged. The caller
// has to cope with a source texture shorter or longer than the wanted one.
bool DxpBinData::findTex(const DynTab<DxpBinData> &packs, int preferred, const char *base, const dezo::Header &h,
  int64_t size, int &pack_idx, int &tex_idx)
{
  auto result = [&](int p, int t) {
    pack_idx = p;
    tex_idx = t;
    const DxpBinData &d = packs[p];
    dezo::Header o = d.texHeader(t);
    int64_t found = d.tex[size_t(t)].size;
    if (patch_update_game_resources_verbose && found != size)
      debug("tex %-40s differs: %7d != %7d, found at %s:%d (%s)", base, size, found, d.fname.str(), t, d.name(t));
    bool same = o.d3dFormat == h.d3dFormat && o.w == h.w && o.h == h.h;
    if (patch_update_game_resources_verbose && !same)
      debug("tex %-40s differs: %4dx%-4x, %08X != %4dx%-4x, %08X", base, h.w, h.h, h.d3dFormat, o.w, o.h, o.d3dFormat);
    return same;
  };
  if (!base)
    return false;
  if (preferred >= 0 && preferred < packs.size())
  {
    int t = packs[preferred].findBaseName(base);
    if (t >= 0)
      return result(preferred, t);
  }
  for (int p = 0; p < int(packs.size()); p++)
  {
    if (p == preferred)
      continue;
    int t = packs[p].findBaseName(base);
    if (t >= 0)
    {
      debug("moved tex: %s  sz=%d", base, size);
      return result(p, t);
    }
  }
  debug("new tex: %s  sz=%d", base, size);
  return false;
}

// ---- loading ----

namespace
{
// Reads one listed pack's prefix and dump; false when it is no pack of the wanted kind (or is
// dropped as corrupted). Short reads throw the stream exception.
template <class Entry>
bool read_pack(FullFileLoadCB &crd, Entry &e, bool grp, bool from_cache)
{
  uint8_t prefix[PREFIX_SZ];
  crd.read(prefix, PREFIX_SZ);
  // GRP2: magic, (unused), dump size, data size; VeZ2: magic, version, (unused), dump size.
  uint32_t magic, ver, d, s;
  memcpy(&magic, prefix, 4);
  memcpy(&ver, prefix + 4, 4);
  memcpy(&d, prefix + (grp ? 8 : 12), 4);
  memcpy(&s, prefix + 12, 4);
  const int64_t fileLen = crd.getTargetDataSize();
  // A wrong magic or version returns false and costs only this pack, whereas the exceptions below
  // leave load_packs altogether.
  if (grp ? magic != GRP2_MAGIC : (magic != VEZ2_MAGIC || ver != VEZ2_VERSION))
    return false;
  // An installed GRP2 pack must be exactly its data size plus the prefix: 1000 in the field means
  // a file of 1016 bytes. A cache image is not held to that length.
  if (grp && !from_cache && fileLen != int64_t(s) + PREFIX_SZ)
    return false;
  // A dump longer than the file cannot be read; say so before allocating for it.
  if (fileLen >= 0 && int64_t(d) > fileLen - PREFIX_SZ)
    throw IGenLoad::LoadException("pack header beyond the end of the file", PREFIX_SZ);
  // Leaves space for the 16-byte prefix and up to 15 bytes of padding, so the length of hdr still
  // fits an int.
  if (d > uint32_t(INT_MAX) - 32)
    throw IGenLoad::LoadException("pack header too large", PREFIX_SZ);
  // For a dump of 20 bytes, GRP2 gets 48 bytes of header area and VeZ2 gets 36. The zero fill
  // supplies the padding. This length is also the lowest offset neutralize accepts for data.
  const int64_t area = grp ? align16(PREFIX_SZ + int64_t(d)) : PREFIX_SZ + int64_t(d);
  e.hdr.assign(size_t(area), 0);
  memcpy(e.hdr.data(), prefix, PREFIX_SZ);
  crd.read(e.hdr.data() + PREFIX_SZ, int(d));
  e.dumpSz = d;
  // For a VeZ2 cache image this is only the image's own length; load_packs replaces it once the
  // textures are known.
  e.packSize = grp && from_cache ? int64_t(s) + PREFIX_SZ : fileLen;
  return true;
}
} // namespace

// Entries are appended to whatever the tables hold, and those added before a cancellation stay
// there. A pack that is unopenable, of the wrong kind or corrupted is skipped without making the
// result false.
bool load_packs(const char *list_fn, const char *base_folder, DynTab<GrpBinData> &grp, DynTab<DxpBinData> &dxp,
  bool from_cache, IGameResPatchProgressBar *pb, const char *confine_root)
{
  DataBlock list;
  if (!list_fn || !res_not_special(list_fn) || !list.load(list_fn))
  {
    logerr("cannot load res pack list: %s", list_fn ? list_fn : "");
    return false;
  }
  char base[VESTA_MAX_PATH];
  if (base_folder)
    copy_cut(base, sizeof(base), base_folder);
  else
    vd_get_fname_location(base, list_fn);
  vd_simplify_fname_c(base);
  if (!*base)
    copy_cut(base, sizeof(base), "./");
  // The slash is needed because list entries are joined directly onto base.
  if (strlen(base) + 1 < sizeof(base))
    vd_append_slash_c(base);

  // Negative when the list does not know the name; the loops then do nothing and the call succeeds
  // with no packs.
  const int packId = list.getNameId("pack");
  for (int kind = 0; kind < 2; kind++)
  {
    const bool isGrp = kind == 1;
    const DataBlock *b = list.getBlockByName(list.getNameId(isGrp ? "gameResPacks" : "dezoTexPacks"));
    for (int i = 0; b && packId >= 0 && i < b->paramCount(); i++)
    {
      if (b->getParamNameId(i) != packId || b->getParamType(i) != DataBlock::TYPE_STRING)
        continue;
      if (pb && pb->isCancelled())
        return false;
      char path[VESTA_MAX_PATH];
      snprintf(path, sizeof(path), "%s%s", base, b->getStr(i));
      // Tested before the callback and the open, so a path outside the root reaches neither.
      if (confine_root && !res_path_inside(path, confine_root))
      {
        logwarn("pack %s is outside %s, skipped", path, confine_root);
        continue;
      }
      if (pb && pb->ignoreResFile(path))
      {
        debug("skipped %s", path);
        continue;
      }
      std::string openName(path);
      // The suffix follows the name directly, "a.grp" becoming "a.grpcache.bin". fname keeps the
      // plain path, which is where the pack itself belongs.
      if (from_cache)
        openName += CACHE_SUFFIX;
      FullFileLoadCB crd;
      if (!res_not_special(openName.c_str()) || !crd.open(openName.c_str(), VF_READ | VF_QUIET_MISSING))
      {
        debug("failed to open %s", openName.c_str());
        continue;
      }
      int code = 0;
      if (isGrp)
      {
        GrpBinData e;
        e.fname = path;
        if (!read_pack(crd, e, true, from_cache))
          continue;
        if ((code = parse_grp(e, e.dumpSize())) != 0)
        {
          corrupted(e, code);
          continue;
        }
        // Each resource runs to the start of the next and the last to the end of the pack: offsets
        // 64 and 100 in a pack of 160 bytes give sizes 36 and 60. Offsets that go backwards give a
        // negative size, which the next loop zeroes.
        for (size_t r = 0; r < e.res.size(); r++)
          e.res[r].size = (r + 1 < e.res.size() ? e.res[r + 1].ofs : e.packSize) - e.res[r].ofs;
        for (size_t r = 0; r < e.res.size(); r++)
          neutralize(e, e.res[r], int(r), e.resName(int(r)), "res", int64_t(e.hdr.size()));
        grp.push_back(std::move(e));
      }
      else
      {
        DxpBinData e;
        e.fname = path;
        if (!read_pack(crd, e, false, from_cache))
          continue;
        if ((code = parse_dxp(e, e.dumpSize())) != 0)
        {
          corrupted(e, code);
          continue;
        }
        if (from_cache)
        {
          // No file to measure: the pack ends where its last texture does, and never inside its header.
          int64_t end = int64_t(e.hdr.size());
          // With a header of 112 bytes and textures of 50 bytes at 112 and 40 bytes at 168, the
          // end moves from 112 to 162 to 208. A pack without textures ends at its header.
          for (const DxpBinData::Tex &t : e.tex)
            end = std::max(end, t.ofs + t.size);
          e.packSize = end;
        }
        for (size_t t = 0; t < e.tex.size(); t++)
          neutralize(e, e.tex[t], int(t), e.name(int(t)), "tex", int64_t(e.hdr.size()));
        dxp.push_back(std::move(e));
      }
    }
  }
  debug("loaded %d grp(s) and %d dxp(s) from %s", int(grp.size()), int(dxp.size()), list_fn);
  return true;
}
