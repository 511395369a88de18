#pragma once

// The VeZ2 texture pack: a 16-byte prefix, an index dump (three tables of names, DEZo headers and data
// records, every offset counted from the dump's first byte) and the texture data at absolute offsets.
// All integers little-endian. The checks here are what every reader applies before trusting the index.

#include <lib3d/dezoFormat.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace vez2
{
constexpr uint32_t LABEL = 0x325A6556u; // "VeZ2"
constexpr uint32_t VERSION = 2;
constexpr uint32_t NAME_REC_SZ = 8;
constexpr uint32_t HDR_REC_SZ = 32;
constexpr uint32_t TEX_REC_SZ = 24;
constexpr uint32_t NO_NAME_BIT = 0x80000000u;
constexpr uint32_t MAX_NAME_LEN = 1024; // longer names are taken for a broken index

struct FileHeader
{
  uint32_t label;
  uint32_t version;
  uint32_t spare;
  uint32_t dumpSize;
};
static_assert(sizeof(FileHeader) == 16, "VeZ2 prefix");

// One table of the dump: offset and count; the other 8 bytes are free for writers.
struct Slice
{
  uint32_t ofs;
  uint32_t count;
  uint32_t unused[2];
};
static_assert(sizeof(Slice) == 16, "VeZ2 slice");

// The three slices; the tables may start right behind them.
struct DumpHead
{
  Slice names, hdrs, recs;
};
static_assert(sizeof(DumpHead) == 48, "VeZ2 dump head");

struct Rec
{
  uint64_t tex;    // zero in the file
  int32_t texId;   // -1 in the file
  uint32_t ofs;    // absolute file offset of the texture data
  uint32_t packedDataSize;
  uint32_t unused;
};
static_assert(sizeof(Rec) == TEX_REC_SZ, "VeZ2 record");

inline uint32_t rd32(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A table of cnt entries of rec bytes at ofs lies inside [0, size); an empty table needs no room.
inline bool table_inside(uint64_t ofs, uint64_t cnt, uint64_t rec, uint64_t size)
{
  return cnt == 0 || (ofs <= size && cnt <= (size - ofs) / rec);
}

// Name of entry i, or null for an entry with the no-name bit. The index must have passed check_index.
inline const char *name_at(const uint8_t *dump, uint32_t i)
{
  const uint32_t o = rd32(dump + rd32(dump) + (uint64_t)i * NAME_REC_SZ);
  return (o & NO_NAME_BIT) ? nullptr : (const char *)dump + o;
}

// Checks an index dump of dump_size bytes read from a pack of file_size bytes: the tables, the names (ended
// within the dump, strictly ascending), the DEZo headers (16 levels at most, stored sizes that fit their
// records) and the records (data inside the file). Null when it can be trusted; otherwise the reason,
// written to err.
inline const char *check_index(const uint8_t *dump, uint32_t dump_size, uint64_t file_size, char *err, size_t err_sz)
{
  auto fail = [&](const char *fmt, auto... a) {
    snprintf(err, err_sz, fmt, a...);
    return (const char *)err;
  };
  if (dump_size < sizeof(DumpHead))
    return fail("index of %u bytes is shorter than its table list", dump_size);
  if ((uint64_t)dump_size + sizeof(FileHeader) > file_size)
    return fail("index of %u bytes runs past the end of the %llu-byte file", dump_size, (unsigned long long)file_size);
  DumpHead dh;
  memcpy(&dh, dump, sizeof(dh));
  const uint32_t cnt = dh.recs.count;
  if (dh.names.count != cnt || dh.hdrs.count != cnt)
    return fail("table sizes differ (names %u, headers %u, records %u)", dh.names.count, dh.hdrs.count, cnt);
  if (!table_inside(dh.names.ofs, cnt, NAME_REC_SZ, dump_size))
    return fail("name table (%u entries at %u) runs past the index", cnt, dh.names.ofs);
  if (!table_inside(dh.hdrs.ofs, cnt, HDR_REC_SZ, dump_size))
    return fail("header table (%u entries at %u) runs past the index", cnt, dh.hdrs.ofs);
  if (!table_inside(dh.recs.ofs, cnt, TEX_REC_SZ, dump_size))
    return fail("record table (%u entries at %u) runs past the index", cnt, dh.recs.ofs);
  const char *prev = nullptr;
  for (uint32_t i = 0; i < cnt; i++)
  {
    const uint32_t o = rd32(dump + dh.names.ofs + (uint64_t)i * NAME_REC_SZ);
    if (!(o & NO_NAME_BIT))
    {
      if (o >= dump_size)
        return fail("name %u at %u lies outside the index", i, o);
      const size_t scan = dump_size - o < MAX_NAME_LEN ? dump_size - o : MAX_NAME_LEN;
      if (!memchr(dump + o, 0, scan))
        return fail("name %u at %u has no end", i, o);
      const char *n = (const char *)dump + o;
      if (prev && strcmp(prev, n) >= 0)
        return fail("names are not sorted ('%s' before '%s')", prev, n);
      prev = n;
    }
    dezo::Header h;
    memcpy(&h, dump + dh.hdrs.ofs + (uint64_t)i * HDR_REC_SZ, sizeof(h));
    Rec r;
    memcpy(&r, dump + dh.recs.ofs + (uint64_t)i * TEX_REC_SZ, sizeof(r));
    const char *nm = (o & NO_NAME_BIT) ? "" : (const char *)dump + o;
    if (h.levels > dezo::MAX_LEVELS)
      return fail("texture %u '%s' has %u levels", i, nm, (unsigned)h.levels);
    if ((uint64_t)r.ofs + r.packedDataSize > file_size)
      return fail("data of texture %u '%s' (%u bytes at %u) runs past the end of the file", i, nm, r.packedDataSize, r.ofs);
    const uint64_t stored = h.compressionType() == dezo::Header::FLG_COMPR_ZSTD ||
                                h.compressionType() == dezo::Header::FLG_COMPR_LZMA ||
                                h.compressionType() == dezo::Header::FLG_COMPR_OODLE ||
                                h.compressionType() == dezo::Header::FLG_COMPR_ZLIB
                              ? h.packedSz
                              : h.memSz;
    if (stored > r.packedDataSize)
      return fail("texture %u '%s' needs %llu bytes but its record holds %u", i, nm, (unsigned long long)stored, r.packedDataSize);
    if (h.memSz > 0x7FFFFFFFu)
      return fail("texture %u '%s' is %u bytes unpacked", i, nm, h.memSz);
  }
  return nullptr;
}
} // namespace vez2
