// Binary BLK: version 3 written in either byte order; versions 1 to 3 read. Layout: signature,
// header word (always little-endian), body length, compact name map, sorted string table, records.

#include "blkFmtPriv.h"
#include <baseUtil/hashNameMap.h>
#include <baseUtil/nameMap.h>
#include <ioSys/genIo.h>
#include <ioSys/fileIo.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t BBF_SIGNATURE = 0x46424200u; // bytes 00 42 42 46
// Exclusive limit on a prefixed length. The three-byte prefix has 22 bits for it, and staying
// under 0x300000 keeps the first byte at 0xEF or lower.
constexpr uint32_t MAX_PREFIXED_LEN = 0x300000;
// Fills the whole 24-bit id field of a param header, so the largest id that can be stored is
// 0xFFFFFE.
constexpr uint32_t NO_NAME24 = 0xFFFFFFu;

inline uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }
// Memory order is taken to be little-endian: with le set the word passes through unchanged,
// otherwise its bytes are reversed.
inline uint32_t to_file32(uint32_t v, bool le) { return le ? v : bswap32(v); }
inline uint32_t from_file32(const unsigned char *p, bool le)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return le ? v : bswap32(v);
}
inline uint16_t from_file16(const unsigned char *p, bool le)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return le ? v : __builtin_bswap16(v);
}

void put32(IGenSave &cwr, uint32_t v, bool le)
{
  v = to_file32(v, le);
  cwr.write(&v, 4);
}
void put16(IGenSave &cwr, unsigned v, bool le)
{
  uint16_t w = uint16_t(v);
  if (!le)
    w = __builtin_bswap16(w);
  cwr.write(&w, 2);
}
uint32_t get32(IGenLoad &crd, bool le)
{
  unsigned char b[4];
  crd.read(b, 4);
  return from_file32(b, le);
}

int prefix_size(uint32_t len) { return len < 0x80 ? 1 : len < 0x4000 ? 2 : 3; }
// The top bits of the first byte tell the prefix size: 0xxxxxxx is one byte, 10xxxxxx two,
// 11xxxxxx three, with the high bits of the length first whatever the file's byte order. Length
// 300 (0x12C) becomes 81 2C, and load_string_table gets it back as (0x01 << 8) | 0x2C.
void put_prefix(IGenSave &cwr, uint32_t len)
{
  unsigned char b[3];
  int n;
  if (len < 0x80)
    b[0] = (unsigned char)len, n = 1;
  else if (len < 0x4000)
    b[0] = (unsigned char)(0x80 | (len >> 8)), b[1] = (unsigned char)len, n = 2;
  else
    b[0] = (unsigned char)(0xC0 | (len >> 16)), b[1] = (unsigned char)(len >> 8), b[2] = (unsigned char)len, n = 3;
  cwr.write(b, n);
}

// Bytes of the value of one param in a record; -1 for a type that can't be stored.
int value_size(int type)
{
  switch (type)
  {
    case DataBlock::TYPE_STRING:
    case DataBlock::TYPE_INT:
    case DataBlock::TYPE_REAL:
    case DataBlock::TYPE_E3DCOLOR: return 4;
    // A bool takes no value bytes because its value travels in bit 31 of the param header.
    case DataBlock::TYPE_BOOL: return 0;
    case DataBlock::TYPE_POINT2:
    case DataBlock::TYPE_IPOINT2:
    case DataBlock::TYPE_INT64: return 8;
    case DataBlock::TYPE_POINT3:
    case DataBlock::TYPE_IPOINT3: return 12;
    case DataBlock::TYPE_POINT4: return 16;
    case DataBlock::TYPE_MATRIX: return 48;
    default: return -1;
  }
}

// Rotates the color left by one byte, so 0xAABBCCDD in memory is stored as 0xBBCCDDAA;
// color_from_file rotates it back.
inline uint32_t color_to_file(uint32_t mem) { return (mem << 8) | (mem >> 24); }
inline uint32_t color_from_file(uint32_t f) { return (f >> 8) | (f << 24); }
} // namespace

// Sorted set of the distinct string values of a tree; a string's position in it is the index that
// records store. Call add() for every string, then finish() once, and only then indexOf(). It
// holds bare pointers, so the added strings must stay in place until the records are written.
class DataBlock::StringValMap
{
public:
  std::vector<const char *> strs;
  int64_t entriesSize = 0; // prefixes and bytes of all entries
  bool tooLong = false;

  void add(const char *s) { strs.push_back(s ? s : ""); }
  void finish()
  {
    // Sorting comes first because unique() drops only adjacent duplicates and indexOf() searches
    // by halving. Adding "b", "a", "b" leaves "a", "b" with entriesSize 4: one prefix byte and one
    // character each.
    std::sort(strs.begin(), strs.end(), [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    strs.erase(std::unique(strs.begin(), strs.end(), [](const char *a, const char *b) { return strcmp(a, b) == 0; }), strs.end());
    entriesSize = 0;
    for (const char *s : strs)
    {
      size_t len = strlen(s);
      // Only noted here; saveToStream turns the flag into a refusal before it writes anything.
      if (len >= MAX_PREFIXED_LEN)
        tooLong = true;
      entriesSize += int64_t(len) + prefix_size(uint32_t(len));
    }
  }
  int indexOf(const char *s) const
  {
    auto it = std::lower_bound(strs.begin(), strs.end(), s, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    return (it != strs.end() && strcmp(*it, s) == 0) ? int(it - strs.begin()) : -1;
  }
};

// Collects the string values of this block and its whole subtree. The order of the walk doesn't
// matter, as finish() sorts them.
void DataBlock::fillNameMap(StringValMap &strings) const
{
  for (int i = 0; i < params.count(); i++)
    if (params[i].type() == TYPE_STRING)
      strings.add(blkfmt::param_str(*this, params[i]));
  for (int i = 0; i < blocks.count(); i++)
    if (blocks[i])
      blocks[i]->fillNameMap(strings);
}

// Checks the limits of the record layout before anything is written, so that a tree the format
// can't hold is refused rather than written wrong.
static const char *check_limits(const DataBlock &b)
{
  // Both counts are stored in 16 bits, so 65535 is the most a block can hold of either.
  if (b.paramCount() > 0xFFFF)
    return "too many params in one block";
  if (b.blockCount() > 0xFFFF)
    return "too many sub-blocks in one block";
  for (int i = 0; i < b.paramCount(); i++)
  {
    // Id 0xFFFFFF is refused too, since it would read back as "no name".
    if (b.getParamNameId(i) > int(NO_NAME24) - 1)
      return "name id too large";
    if (value_size(b.getParamType(i)) < 0)
      return "param of unknown type";
  }
  for (int i = 0; i < b.blockCount(); i++)
    if (const char *err = check_limits(*b.getBlock(i)))
      return err;
  return nullptr;
}

// Writes one record: the two counts, all param headers, all param values in the same order, then
// each sub-block as its name id followed by its own record. Every string in the subtree must
// already be in the finished map.
void DataBlock::save(IGenSave &cwr, const StringValMap &strings, bool le) const
{
  int np = params.count(), nb = blocks.count();
  VES_ASSERT(np <= 0xFFFF && nb <= 0xFFFF);
  put16(cwr, unsigned(np), le);
  put16(cwr, unsigned(nb), le);

  // headers and values each go out in one write
  std::vector<uint32_t> words;
  words.reserve(size_t(np) * 2);
  for (int i = 0; i < np; i++)
  {
    const Param &p = params[i];
    int id = p.nameId();
    // Low 24 bits hold the name id, the bits from 24 up the type. The reader masks the type with
    // 15, so bit 31 is free to carry a bool's value.
    uint32_t h = (id < 0 ? NO_NAME24 : (uint32_t(id) & NO_NAME24)) | (uint32_t(p.type()) << 24);
    if (p.type() == TYPE_BOOL && (p.value.u & 0xFFu))
      h |= 0x80000000u;
    words.push_back(to_file32(h, le));
  }
  for (int i = 0; i < np; i++)
  {
    const Param &p = params[i];
    switch (p.type())
    {
      case TYPE_STRING:
      {
        int idx = strings.indexOf(blkfmt::param_str(*this, p));
        VES_ASSERT(idx >= 0);
        words.push_back(to_file32(uint32_t(idx < 0 ? 0 : idx), le));
        break;
      }
      case TYPE_INT:
      case TYPE_REAL: words.push_back(to_file32(p.value.u, le)); break;
      case TYPE_E3DCOLOR: words.push_back(to_file32(color_to_file(p.value.u), le)); break;
      case TYPE_BOOL: break;
      case TYPE_INT64:
      {
        uint32_t w[2];
        blkfmt::param_words(*this, p, w, 2);
        // The 64-bit value is swapped as a whole, not word by word, so a big-endian file has the
        // high word first: 0x0000000100000002 goes out as 00 00 00 01 00 00 00 02.
        uint64_t v = uint64_t(w[0]) | (uint64_t(w[1]) << 32);
        if (!le)
          v = __builtin_bswap64(v);
        memcpy(w, &v, 8);
        words.push_back(w[0]);
        words.push_back(w[1]);
        break;
      }
      default:
      {
        // Twelve words are enough for the largest value, the 48-byte matrix.
        uint32_t w[12];
        int n = value_size(p.type()) / 4;
        if (n <= 0)
          break;
        blkfmt::param_words(*this, p, w, n);
        for (int k = 0; k < n; k++)
          words.push_back(to_file32(w[k], le));
        break;
      }
    }
  }
  if (!words.empty())
    cwr.write(words.data(), int(words.size() * 4));

  for (int i = 0; i < nb; i++)
  {
    const DataBlock *b = blocks[i];
    // Block ids take a full word, so a nameless block (-1) is stored as 0xFFFFFFFF, not as the
    // 24-bit marker used for params.
    put32(cwr, uint32_t(b->nameId), le);
    b->save(cwr, strings, le);
  }
}

// Writes the whole file image at the current position of cwr. All limits are checked before the
// first byte, so a refused tree leaves the stream untouched. The target must support seeking back,
// because the body length is filled in last.
void DataBlock::saveToStream(IGenSave &cwr, bool le) const
{
  if (!isRoot || sharedNameMap || !nameMap)
  {
    // a child or a root on another tree's map: write a copy that owns just the names it uses
    DataBlock tmp(tmpmem, hashBucketSizeExp);
    tmp.setFrom(this);
    tmp.saveToStream(cwr, le);
    return;
  }

  StringValMap strings;
  fillNameMap(strings);
  strings.finish();
  const char *err = check_limits(*this);
  if (!err && strings.tooLong)
    err = "string value of 0x300000 bytes or more";
  if (!err && strings.entriesSize >= 0x40000000)
    err = "string table too large";
  // Looks at every name in the map, including names that no param or block of this tree uses.
  for (const Tab<char *> &bk : nameMap->buckets)
    for (const char *s : bk)
      if (!err && strlen(s) >= MAX_PREFIXED_LEN)
        err = "name of 0x300000 bytes or more";
  if (err)
  {
    BLK_REPORT(*this, false, "BLK binary save failed: %s, <%s>", err, DataBlockPriv::fileName(*this));
    return;
  }

  uint64_t poolBytes = 0;
  for (const StrPoolPage *page = nameMap->strPool; page; page = page->next)
    poolBytes += page->used;
  // Rounds the used bytes plus 4 up to whole kilobytes: 1020 bytes give 1, 1021 give 2.
  uint32_t poolKb = nameMap->strPool ? uint32_t((poolBytes + 4 + 1023) / 1024) : 0;
  VES_ASSERT(poolKb < 0x7FFF);
  if (poolKb > 0x7FFE)
    poolKb = 0x7FFE; // only a size hint for the reader
  // Version in the low bits, pool size in bits 16 to 30, big-endian flag in bit 31. The cap of
  // 0x7FFE above keeps the pool size from running into the flag.
  uint32_t hdr = 3u | (poolKb << 16) | (le ? 0u : 0x80000000u);

  int start = cwr.tell();
  // The third word is a placeholder for the body length, patched once the end is known.
  uint32_t lead[3] = {BBF_SIGNATURE, hdr, 0};
  cwr.write(lead, 12);
  nameMap->saveCompact(cwr, le);

  if (strings.strs.empty())
    put32(cwr, 0, le);
  else
  {
    uint32_t n = uint32_t(strings.strs.size());
    // The code in the top two bits of the size word gives the width of the count that follows: 1,
    // 2 or 4 bytes. It is never 0 for a table that has strings, so a zero word can stand for an
    // empty one.
    uint32_t code = n < 0x100 ? 1 : n < 0x10000 ? 2 : 3;
    int width = code == 3 ? 4 : int(code);
    put32(cwr, uint32_t(strings.entriesSize) | (code << 30), le);
    if (code == 1)
    {
      unsigned char c = (unsigned char)n;
      cwr.write(&c, 1);
    }
    else if (code == 2)
      put16(cwr, n, le);
    else
      put32(cwr, n, le);
    for (const char *s : strings.strs)
    {
      uint32_t len = uint32_t(strlen(s));
      put_prefix(cwr, len);
      if (len)
        cwr.write(s, int(len));
    }
    static const char zeros[4] = {0, 0, 0, 0};
    // Pads the count and entries together to a multiple of 4. A one-byte count with 6 bytes of
    // entries makes 7, so one zero byte follows; load_string_table repeats the same sum to skip
    // it.
    int pad = int((4 - (uint64_t(width) + uint64_t(strings.entriesSize)) % 4) % 4);
    if (pad)
      cwr.write(zeros, pad);
  }

  save(cwr, strings, le);

  int end = cwr.tell();
  cwr.seekto(start + 8);
  // The length leaves out the 12 lead bytes: with start 0 and end 100, 88 is stored. The seek
  // afterwards puts the stream back behind the data for whatever the caller writes next.
  put32(cwr, uint32_t(end - (start + 8) - 4), le);
  cwr.seekto(end);
}

bool DataBlock::saveToBinaryFile(const char *filename, bool le) const
{
  // A tree the format can't hold writes nothing: find that out before the file is truncated, so
  // that the old file survives and the caller hears of the failure.
  DynamicMemGeneralSaveCB mem(tmpmem, 0, 4096);
  saveToStream(mem, le);
  // saveToStream returns nothing, so an empty buffer is the sign that it refused the tree.
  if (mem.size() == 0)
    return false;
  FullFileSaveCB cwr(filename);
  if (!cwr.fileHandle)
    return false;
  try
  {
    cwr.write(mem.data(), mem.size());
    // Closing inside the try lets a SaveException raised here count as a failed save as well.
    cwr.close();
  }
  catch (const IGenSave::SaveException &)
  {
    // the old file stays; the caller hears of the failure
    cwr.close();
    return false;
  }
  return true;
}

// Reads one record and, by recursion, its sub-blocks. False means malformed data and may leave the
// block partly filled; doLoadFromStream then marks the tree invalid. v1_names is set only for
// version 1, whose ids refer to a separate map.
bool DataBlock::load(IGenLoad &crd, const char *const *strings, int string_count, const BaseNameMap *v1_names, bool le,
  const HashNameMapBucketsConv *conv, int version, int depth)
{
  if (depth > blkfmt::MAX_NESTING)
    return false;
  unsigned char cnt[4];
  crd.read(cnt, 4);
  int np = from_file16(cnt, le), nb = from_file16(cnt + 2, le);

  // Name id as stored -> id in this tree's map; -1 for no name, -2 for an unknown id.
  auto map_id = [&](uint32_t stored, uint32_t no_name) -> int {
    if (stored == no_name)
      return -1;
    if (stored >= NO_NAME24)
      return -2;
    if (v1_names)
    {
      // Version 1 ids are resolved by text: the name is looked up in the file's map and added to
      // this tree's map, which may give it another id.
      const char *n = v1_names->getName(int(stored));
      return n ? addNameId(nameMap, n) : -2;
    }
    int id = int(stored);
    if (conv && !conv->empty())
      id = conv->doConvert(id);
    return (id >= 0 && nameMap->getName(id)) ? id : -2;
  };
  auto string_at = [&](uint32_t idx, const char *&out) -> bool {
    // Before version 3 an index of all ones stands for the empty string; in version 3 it falls to
    // the range check below.
    if (version < 3 && idx == 0xFFFFFFFFu)
    {
      out = "";
      return true;
    }
    if (idx >= uint32_t(string_count))
      return false;
    out = strings[idx] ? strings[idx] : "";
    return true;
  };

  // counts are only trusted as far as the stream can back them
  int64_t total = crd.getTargetDataSize();
  // A stream of unknown size reports a negative total, and the checks against rest then let any
  // count through.
  int64_t rest = total >= 0 ? total - crd.tell() : INT64_MAX;
  // A param needs at least its 4-byte header and a sub-block at least 8 bytes, its name id plus
  // two 16-bit counts. A block claiming 1000 params with 3000 bytes left is refused before
  // anything is reserved for them.
  if (int64_t(np) * 4 > rest || int64_t(nb) * 8 > rest)
    return false;
  params.areserve(np);
  std::vector<unsigned char> buf;
  if (version >= 3)
  {
    buf.resize(size_t(np) * 4);
    if (np)
      crd.read(buf.data(), np * 4);
  }
  int valueBytes = 0;
  for (int i = 0; i < np; i++)
  {
    uint32_t h;
    if (version >= 3)
      h = from_file32(buf.data() + i * 4, le);
    else
      h = get32(crd, le);
    int type = int((h >> 24) & 15u);
    int vs = value_size(type);
    if (type == TYPE_NONE || vs < 0)
      return false;
    int id = map_id(h & NO_NAME24, NO_NAME24);
    if (id == -2)
      return false;
    int pi = params.appendOne(allocStep);
    if (pi < 0)
      return false;
    Param &p = params[pi];
    p.setNameId(id);
    p.setType(type);
    p.value.u = 0;
    if (type == TYPE_BOOL)
      p.value.u = (h >> 31) ? 1u : 0u;
    else if (int words = blkpriv::complex_words(type))
      p.value.u = DataBlockPriv::appendRun(*this, words);
    // Sums the value bytes so that version 3 can read them in one go. At most 65535 params of 48
    // bytes come to about 3 MB, well within an int.
    valueBytes += vs;

    if (version < 3 && vs > 0)
    {
      // older versions keep each value right after its header
      unsigned char v[48];
      crd.read(v, vs);
      const char *s = nullptr;
      if (type == TYPE_STRING)
      {
        if (!string_at(from_file32(v, le), s))
          return false;
        params[pi].value.u = nameMap->strDup(s, 0);
        continue;
      }
      const unsigned char *q = v;
      Param &pp = params[pi];
      if (type == TYPE_INT || type == TYPE_REAL)
        pp.value.u = from_file32(q, le);
      else if (type == TYPE_E3DCOLOR)
        pp.value.u = color_from_file(from_file32(q, le));
      else if (type == TYPE_INT64)
      {
        uint64_t x;
        memcpy(&x, q, 8);
        if (!le)
          x = __builtin_bswap64(x);
        memcpy(complexParams.dptr + pp.value.u, &x, 8);
      }
      else
        for (int k = 0; k < vs / 4; k++)
          complexParams.dptr[pp.value.u + uint32_t(k)] = from_file32(q + k * 4, le);
    }
  }

  // Second pass for version 3, matching save(): values follow in header order with no gaps. The
  // sum is zero when all params are bools, and nothing is read then.
  if (version >= 3 && valueBytes)
  {
    if (valueBytes > rest)
      return false;
    buf.resize(size_t(valueBytes));
    crd.read(buf.data(), valueBytes);
    const unsigned char *q = buf.data();
    // The params of this record are the last np in the array, so indexing from here holds even if
    // the block had some before.
    int first = params.count() - np;
    for (int i = 0; i < np; i++)
    {
      Param &p = params[first + i];
      int type = p.type();
      switch (type)
      {
        case TYPE_STRING:
        {
          const char *s = nullptr;
          if (!string_at(from_file32(q, le), s))
            return false;
          params[first + i].value.u = nameMap->strDup(s, 0);
          break;
        }
        case TYPE_INT:
        case TYPE_REAL: p.value.u = from_file32(q, le); break;
        case TYPE_E3DCOLOR: p.value.u = color_from_file(from_file32(q, le)); break;
        case TYPE_BOOL: break;
        case TYPE_INT64:
        {
          uint64_t x;
          memcpy(&x, q, 8);
          if (!le)
            x = __builtin_bswap64(x);
          memcpy(complexParams.dptr + p.value.u, &x, 8);
          break;
        }
        default:
          for (int k = 0, n = value_size(type) / 4; k < n; k++)
            complexParams.dptr[p.value.u + uint32_t(k)] = from_file32(q + k * 4, le);
          break;
      }
      q += value_size(type);
    }
  }

  if (nb > 0 && blocks.total < blocks.used + nb)
  {
    blocks.dptr = (DataBlock **)blocks.mem->realloc(blocks.dptr, size_t(blocks.used + nb) * sizeof(DataBlock *));
    blocks.total = blocks.used + nb;
  }
  for (int i = 0; i < nb; i++)
  {
    // Here only 0xFFFFFFFF means no name; a stored 0xFFFFFF is rejected as an unknown id.
    int id = map_id(get32(crd, le), 0xFFFFFFFFu);
    if (id == -2)
      return false;
    DataBlock *blk = addNewBlock((const char *)nullptr);
    if (!blk)
      return false;
    // The block is added without a name and gets its id directly, since map_id has already
    // translated it.
    blk->nameId = id;
    if (!blk->load(crd, strings, string_count, v1_names, le, conv, version, depth + 1))
      return false;
  }
  return true;
}

// Reads the version 3 string table into one buffer, each string terminated in place.
static bool load_string_table(IGenLoad &crd, bool le, std::unique_ptr<char[]> &bytes, std::vector<const char *> &strs)
{
  uint32_t w = get32(crd, le);
  if (!w)
    return true;
  // The upper two bits are the count width code, the lower 30 the byte size of all entries,
  // without count and padding.
  uint32_t size = w & 0x3FFFFFFFu, code = w >> 30;
  if (code == 0 || size > 0x10000000u)
    return false;
  uint32_t n;
  int width;
  if (code == 1)
  {
    unsigned char c;
    crd.read(&c, 1);
    n = c, width = 1;
  }
  else if (code == 2)
  {
    unsigned char c[2];
    crd.read(c, 2);
    n = from_file16(c, le), width = 2;
  }
  else
    n = get32(crd, le), width = 4;
  // every entry takes at least its prefix byte; and never allocate more than the stream still holds
  if (n > 0x4000000u || n > size)
    return false;
  int64_t total = crd.getTargetDataSize();
  if (total >= 0 && int64_t(size) > total - crd.tell())
    return false;

  bytes.reset(new char[size_t(size) + 1]);
  if (size && crd.tryRead(bytes.get(), int(size)) != int(size))
    return false;
  bytes[size] = 0;
  int pad = int((4 - (uint64_t(width) + size) % 4) % 4);
  if (pad)
  {
    char z[4];
    crd.read(z, pad);
  }

  strs.resize(n);
  unsigned char *b = (unsigned char *)bytes.get();
  uint32_t ofs = 0;
  for (uint32_t i = 0; i < n; i++)
  {
    if (ofs >= size)
      return false;
    uint32_t len, k;
    unsigned c = b[ofs];
    if (c < 0x80)
      len = c, k = 1;
    else if (c < 0xC0)
    {
      if (ofs + 2 > size)
        return false;
      len = ((c & 0x3Fu) << 8) | b[ofs + 1], k = 2;
    }
    else
    {
      if (ofs + 3 > size)
        return false;
      len = ((c & 0x3Fu) << 16) | (uint32_t(b[ofs + 1]) << 8) | b[ofs + 2], k = 3;
    }
    if (uint64_t(ofs) + k + len > size)
      return false;
    // slide the bytes over the prefix so that the terminator fits in place
    memmove(b + ofs, b + ofs + k, len);
    // The prefix takes at least one byte, so the terminator stays inside its own entry: 02 'a' 'b'
    // becomes 'a' 'b' 0, and the next entry at offset 3 is untouched.
    b[ofs + len] = 0;
    strs[i] = (const char *)b + ofs;
    ofs += k + len;
  }
  return true;
}

// Reads names, then strings, then records, as they lie in the stream; the first stage that fails
// stops the rest. Any version other than 1 to 3 counts as a failure.
bool DataBlock::doLoadFromStream(IGenLoad &crd, bool le, int version)
{
  bool ok = false;
  if (version == 3)
  {
    HashNameMapBucketsConv conv;
    // strs points into this buffer, so it has to live until load() has returned.
    std::unique_ptr<char[]> bytes;
    std::vector<const char *> strs;
    ok = nameMap->loadCompact(crd, le, conv) && load_string_table(crd, le, bytes, strs) &&
         load(crd, strs.data(), int(strs.size()), nullptr, le, &conv, 3, 0);
  }
  else if (version == 2 || version == 1)
  {
    HashNameMapBucketsConv conv;
    BaseNameMap v1names(tmpmem);
    bool namesOk = version == 2 ? nameMap->load(crd, le, conv) : v1names.load(crd, le);
    BaseNameMap strMap(tmpmem);
    if (namesOk && strMap.load(crd, le))
    {
      std::vector<const char *> strs(size_t(strMap.nameCount()));
      // A null from getName() is acceptable here, as load() reads it as an empty string.
      for (int i = 0; i < strMap.nameCount(); i++)
        strs[size_t(i)] = strMap.getName(i);
      ok = load(crd, strs.data(), int(strs.size()), version == 1 ? &v1names : nullptr, le, &conv, version, 0);
    }
  }
  if (!ok)
    valid = 0;
  return ok;
}
