#pragma once

// The game's resource packs as its pack list names them: game resource packs ("GRP2": a header with
// resource names and offsets, then the data) and DEZo texture packs ("VeZ2"). Only header areas are
// read; each is checked before anything in it is trusted. A resource or texture of a new pack is then
// looked up by name among the installed packs.

#include <baseUtil/dynTab.h>
#include <baseUtil/vestaString.h>
#include <lib3d/dezoFormat.h>

#include <stdint.h>
#include <utility>
#include <vector>

// Progress and cancellation of a pack patch run; the launcher's manifest update implements it.
class IGameResPatchProgressBar
{
public:
  virtual void setStage(int stage) = 0;
  virtual void setPromilleDone(int promille) = 0;
  virtual bool isCancelled() = 0;
  virtual bool ignoreResFile(const char * /*pack_path*/) { return false; }

protected:
  ~IGameResPatchProgressBar() = default;
};

namespace respack
{
constexpr uint32_t GRP2_MAGIC = 0x32505247; // "GRP2"
constexpr uint32_t VEZ2_MAGIC = 0x325A6556; // "VeZ2"
constexpr uint32_t VEZ2_VERSION = 2;
constexpr int PREFIX_SZ = 16;
constexpr int TABLE_DESC_SZ = 16;
constexpr int GRP_RES_REC_SZ = 12;
constexpr int GRP_REF_REC_SZ = 24;
constexpr int DXP_NAME_REC_SZ = 8;
constexpr int DXP_HDR_REC_SZ = 32;
constexpr int DXP_TEX_REC_SZ = 24;
constexpr int MAX_NAME_SCAN = 2048;
constexpr const char *CACHE_SUFFIX = "cache.bin";
} // namespace respack

// What both kinds of pack keep: the header area as stored and where the pack lives.
struct ResPackBinData
{
  std::vector<uint8_t> hdr; // prefix and dump as on disk (GRP2: zero-padded to 16 bytes)
  int64_t packSize = 0;     // installed: the file's length; from the cache image: what the header implies
  String fname;
  std::vector<uint32_t> nameOfs; // where each name starts inside hdr
  uint32_t dumpSz = 0;

  uint32_t dumpSize() const { return dumpSz; }
  const char *name(int i) const { return reinterpret_cast<const char *>(hdr.data()) + nameOfs[size_t(i)]; }
  int nameCount() const { return int(nameOfs.size()); }
};

struct GrpBinData : ResPackBinData
{
  struct Res
  {
    int64_t ofs = 0, size = 0;
    int nameId = -1;
  };
  std::vector<Res> res;

  // The name of a resource, null when it has none.
  const char *resName(int i) const;
  // Index of the first resource of that name (case-sensitive), -1 when none; the map is built once.
  int findName(const char *name) const;

  // Looks the name up in the preferred pack, else in the others in order; true when the found
  // resource has the wanted size.
  static bool findRes(const DynTab<GrpBinData> &packs, int preferred, const char *name, int64_t size, int &pack_idx,
    int &res_idx);

private:
  mutable std::vector<std::pair<uint32_t, int>> nameMap; // (name offset, resource), sorted by name
  mutable bool nameMapBuilt = false;
};

struct DxpBinData : ResPackBinData
{
  struct Tex
  {
    int64_t ofs = 0, size = 0;
  };
  std::vector<Tex> tex; // per name, in name order
  uint32_t hdrTableOfs = 0; // where the DEZo headers start inside hdr

  dezo::Header texHeader(int i) const;
  // First texture whose name begins with the base name, -1 when none.
  int findBaseName(const char *base) const;

  // Finds the texture by its base name, the preferred pack first; true when format and dimensions agree.
  static bool findTex(const DynTab<DxpBinData> &packs, int preferred, const char *base, const dezo::Header &h,
    int64_t size, int &pack_idx, int &tex_idx);
};

// Reads the pack list and appends an entry for every listed pack that could be read. With a confining
// folder, packs whose path leads outside it are left out. False when the list cannot be loaded or the
// caller cancelled. A pack shorter than its prefix or its dump ends the call with the stream exception.
bool load_packs(const char *list_fn, const char *base_folder, DynTab<GrpBinData> &grp, DynTab<DxpBinData> &dxp,
  bool from_cache, IGameResPatchProgressBar *pb, const char *confine_root = nullptr);

bool corrupted(ResPackBinData &e, int code);

// Whether the path text stays inside the folder once "." and ".." parts are resolved. Links are not
// resolved: a link inside the game folder was made by its owner, not by a downloaded list.
bool res_path_inside(const char *path, const char *folder);

// Whether nothing but a regular file (or nothing at all) stands at the path, links followed: a pipe or
// device there would hold a reader for good, and is taken as a damaged file.
bool res_not_special(const char *path);

extern int patch_update_game_resources_verbose;
