#pragma once

// VeZ2 texture packs: loading one registers every texture it holds as a managed texture served by the
// pack's own factory; the data is read from the pack when a texture is made. A base texture ("name*") may
// keep its top levels in a separate part ("name$hq*") of the same or another pack.

#include <stdint.h>

template <class T>
class Tab;

namespace dezo
{
struct DEZoDataPublicHdr;

// Result codes of load_tex_pack2 / release_tex_pack2.
enum
{
  PACK_LOADED = 0,
  PACK_EMPTY = 1,      // loaded but registered nothing (freed again) / unloaded
  PACK_ADDREF = 2,     // already loaded, reference added
  PACK_STILL_REF = 3,  // released, still referenced
  PACK_FAILED = 4,
};

// False only for PACK_FAILED. patch lets the pack replace textures already registered.
bool load_tex_pack2(const char *pack_fname, int *ret_code = nullptr, bool patch = false);
bool release_tex_pack2(const char *pack_fname, int *ret_code = nullptr);

// Load priority of high-quality parts, 0..2.
extern int hq_tex_priority;

// The decompressed size of a pack texture's data (for a generated chain: every level it will have), or -1;
// with full_quality a linked high-quality part counts too.
int read_dezo_header(const char *tex_name, DEZoDataPublicHdr &hdr, bool full_quality);
// Reads the whole data (the high-quality part's levels, then the base's) in forward order.
bool read_dezo_contents(const char *tex_name, Tab<char> &data, DEZoDataPublicHdr &hdr);
} // namespace dezo

namespace texpack2
{
// Loaded packs and their references, for tests and dumps.
int loaded_pack_count();
int pack_ref_count(const char *pack_fname); // -1 when not loaded
// Pack index and record of a managed texture; -1 when no pack serves it.
int find_tex_rec(int tex_id, int *rec_idx);
// The record's data offset, its managed id and whether it is a linked high-quality part.
struct RecInfo
{
  int texId;
  uint32_t ofs, size;
  bool isHQ;
  int hqPack, hqRec; // the base's linked part, -1 none
};
bool rec_info(int pack_idx, int rec_idx, RecInfo &out);
// Index of name in a sorted table of count names (null entries read as ""), -1 when absent.
int name_id(const char *const *names, int count, const char *name);
} // namespace texpack2
