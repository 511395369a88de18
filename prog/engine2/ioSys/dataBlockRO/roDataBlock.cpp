// Loading and lookups of read-only block images. Images come from files, so every offset, count and id
// is checked against the image before it is turned into a pointer.
#include <ioSys/roDataBlock.h>
#include <ioSys/dataBlock.h>
#include <ioSys/genIo.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <string.h>
#include <vector>

// It has no name table and zero counts, so name lookups answer -1 or null and typed getters return
// their defaults.
RoDataBlock RoDataBlock::emptyBlock = {nullptr, 0, nullptr, 0, nullptr, -1, 0};

namespace
{
constexpr int BLOCK_REC_SIZE = 48;
constexpr int PARAM_REC_SIZE = 8;
constexpr int NAME_TAB_SIZE = 16;
constexpr int NAME_ENTRY_SIZE = 8;
// Bounds the recursion of patchData, which goes one call deeper for each level of blocks.
constexpr int MAX_DEPTH = 256;

inline uint32_t rd_u32(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline int32_t rd_s32(const uint8_t *p) { return (int32_t)rd_u32(p); }

// Bytes that a value of an offset type occupies; 0 for types stored in the value word, -1 for unknown types.
int value_size(int type)
{
  switch (type)
  {
    case DataBlock::TYPE_INT:
    case DataBlock::TYPE_REAL:
    case DataBlock::TYPE_BOOL:
    case DataBlock::TYPE_E3DCOLOR: return 0;
    case DataBlock::TYPE_STRING: return 1; // at least the terminator; the loader adds one after the image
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

// Checks the image before anything is patched. Regions that patching rewrites (block records, the name
// table and its entries) must not overlap each other, and the param records must not overlap them, so that
// what was checked stays true after patching. Values are read only; the extra terminator after the image
// keeps every string inside the allocation.
class ImageChecker
{
public:
  ImageChecker(const uint8_t *d, int64_t sz) : data(d), size(sz), written(size_t((sz + 7) / 8), 0) {}

  // Returns null for an accepted image, otherwise the reason for refusing it. Names come first
  // because blocks and params are checked against nameCount; inside precedes mark because mark
  // indexes the flags without a bounds test.
  const char *check()
  {
    if (size < BLOCK_REC_SIZE)
      return "image smaller than a block record";
    tableOfs = rd_s32(data + 32);
    if (tableOfs < 0)
      return "root block without a name table";
    if (tableOfs % 8 || !inside(tableOfs, NAME_TAB_SIZE) || !mark(tableOfs, NAME_TAB_SIZE))
      return "bad name table offset";
    nameCount = rd_s32(data + tableOfs + 4);
    int64_t arr = rd_u32(data + tableOfs);
    if (nameCount < 0)
      return "bad name count";
    if (nameCount > 0 && (arr % 8 || !inside(arr, int64_t(nameCount) * NAME_ENTRY_SIZE) ||
                           !mark(arr, int64_t(nameCount) * NAME_ENTRY_SIZE)))
      return "bad name entry array";
    for (int i = 0; i < nameCount; i++)
    {
      // A negative offset stands for a null name. Starting inside the image is enough, since the
      // terminator that load adds ends a name reaching the last byte.
      int32_t s = rd_s32(data + arr + int64_t(i) * NAME_ENTRY_SIZE);
      if (s >= 0 && s >= size)
        return "name outside the image";
    }
    // A table at byte 40 fills units 5 and 6 and the root fills 0 to 5, so the shared unit 5 is
    // caught here.
    if (!mark(0, BLOCK_REC_SIZE))
      return "root record overlaps the name table";

    struct Item
    {
      int64_t ofs;
      int depth;
    };
    std::vector<Item> stack{{0, 0}};
    while (!stack.empty())
    {
      Item it = stack.back();
      stack.pop_back();
      if (const char *err = checkBlock(it.ofs, it.depth, stack))
        return err;
    }
    // Must wait until the loop above has marked all block records: the first overlap query builds
    // the prefix sums, and later marks would not show in them.
    for (const ParamRun &run : paramRuns)
      if (const char *err = checkParams(run))
        return err;
    return nullptr;
  }

private:
  struct ParamRun
  {
    int64_t ofs;
    int32_t count;
    bool hasTable;
  };

  const uint8_t *data;
  int64_t size;
  std::vector<uint8_t> written; // one flag per 8-byte unit
  std::vector<int64_t> writtenPrefix;
  std::vector<ParamRun> paramRuns;
  int32_t tableOfs = -1;
  int32_t nameCount = 0;

  // Comparing len with size - ofs avoids a sum that could overflow for large values.
  bool inside(int64_t ofs, int64_t len) const { return ofs >= 0 && len >= 0 && ofs <= size && len <= size - ofs; }
  // Marks an 8-aligned region as rewritten by patching; false when it overlaps one marked before.
  bool mark(int64_t ofs, int64_t len)
  {
    for (int64_t u = ofs / 8; u < (ofs + len + 7) / 8; u++)
    {
      if (written[size_t(u)])
        return false;
      written[size_t(u)] = 1;
    }
    return true;
  }
  bool overlapsWritten(int64_t ofs, int64_t len)
  {
    if (writtenPrefix.empty())
    {
      writtenPrefix.resize(written.size() + 1, 0);
      for (size_t u = 0; u < written.size(); u++)
        writtenPrefix[u + 1] = writtenPrefix[u] + written[u];
    }
    if (len <= 0)
      return false;
    // Param records are only 4-aligned, so a run may begin mid-unit: offset 52 with length 8 gives
    // u0 = 6 and u1 = 8, covering units 6 and 7.
    int64_t u0 = ofs / 8, u1 = (ofs + len + 7) / 8;
    return writtenPrefix[size_t(u1)] != writtenPrefix[size_t(u0)];
  }

  template <class Stack>
  const char *checkBlock(int64_t ofs, int depth, Stack &stack)
  {
    const uint8_t *rec = data + ofs;
    int32_t nt = rd_s32(rec + 32);
    // One table has to serve the whole image, because load turns names into pointers for the
    // root's table alone.
    if (nt >= 0 && nt != tableOfs)
      return "block with a name table of its own";
    int32_t nameId = rd_s32(rec + 40);
    if (nameId < -1 || nameId >= nameCount)
      return "block name id outside the name table";

    int32_t pc = rd_s32(rec + 4);
    int64_t po = rd_u32(rec + 0);
    if (pc < 0)
      return "negative param count";
    if (pc > 0)
    {
      if (po % 4 || !inside(po, int64_t(pc) * PARAM_REC_SIZE))
        return "param records outside the image";
      // Runs are stored but not marked, so two blocks may share the same param records.
      paramRuns.push_back({po, pc, nt >= 0});
    }

    int32_t bc = rd_s32(rec + 20);
    int64_t bo = rd_u32(rec + 16);
    if (bc < 0)
      return "negative sub-block count";
    if (bc > 0)
    {
      if (depth + 1 > MAX_DEPTH)
        return "blocks nested too deep";
      if (bo % 8 || !inside(bo, int64_t(bc) * BLOCK_REC_SIZE))
        return "sub-block records outside the image";
      // Marking also stops loops: a block that lists itself, an ancestor or another block's
      // children hits marked units, so no record is walked or patched twice.
      if (!mark(bo, int64_t(bc) * BLOCK_REC_SIZE))
        return "sub-block records overlap other records";
      for (int32_t i = bc - 1; i >= 0; i--)
        stack.push_back({bo + int64_t(i) * BLOCK_REC_SIZE, depth + 1});
    }
    return nullptr;
  }

  const char *checkParams(const ParamRun &run)
  {
    if (overlapsWritten(run.ofs, int64_t(run.count) * PARAM_REC_SIZE))
      return "param records overlap block records or names";
    for (int32_t i = 0; i < run.count; i++)
    {
      const uint8_t *p = data + run.ofs + int64_t(i) * PARAM_REC_SIZE;
      uint16_t nameId, type;
      memcpy(&nameId, p + 4, 2);
      memcpy(&type, p + 6, 2);
      // With an empty table even id 0 is refused, so a block with params needs at least one name.
      if (nameId >= nameCount)
        return "param name id outside the name table";
      int vs = value_size(type);
      if (vs <= 0)
        continue; // in-word values; unknown types are skipped by their readers
      if (!run.hasTable)
        return "param value in a block without a name table";
      // Values are addressed by a signed distance from the name table, as in valuePtr: a table at
      // 96 and a word of -48 give byte 48.
      int64_t at = int64_t(tableOfs) + rd_s32(p);
      if (!inside(at, vs))
        return "param value outside the image";
    }
    return nullptr;
  }
};

const char *safe_name(const char *s) { return s ? s : ""; }
} // namespace

// An sz of -1 means that the size comes first in the stream. The image is read, checked and only
// then patched in the same memory, so the returned root is also the start of a tmpmem allocation.
// Refused images are logged and give null.
RoDataBlock *RoDataBlock::load(IGenLoad &crd, int sz)
{
  if (sz == -1)
    crd.read(&sz, 4);
  if (sz < BLOCK_REC_SIZE)
  {
    logerr("RO BLK image of %d bytes is too small", sz);
    return nullptr;
  }
  int64_t total = crd.getTargetDataSize();
  // A negative total skips this test. With 100 bytes in the stream and 4 already read, 96 passes
  // and 97 is refused.
  if (total >= 0 && int64_t(sz) > total - crd.tell())
  {
    logerr("RO BLK image of %d bytes is larger than its stream '%s'", sz, crd.getTargetName());
    return nullptr;
  }
  uint8_t *mem = (uint8_t *)tmpmem->tryAlloc(size_t(sz) + 1);
  if (!mem)
  {
    logerr("RO BLK image of %d bytes: out of memory", sz);
    return nullptr;
  }
  try
  {
    crd.read(mem, sz);
  }
  catch (...)
  {
    tmpmem->free(mem);
    throw;
  }
  mem[sz] = 0;
  ImageChecker checker(mem, sz);
  if (const char *err = checker.check())
  {
    logerr("bad RO BLK image '%s': %s", crd.getTargetName(), err);
    tmpmem->free(mem);
    return nullptr;
  }

  RoDataBlock *root = (RoDataBlock *)mem;
  root->patchData(mem);

  // The table still holds offsets here. Offset and count are read before the fields over the same
  // bytes are assigned, and each 8-byte entry below is likewise read before its pointer replaces
  // it.
  uint8_t *tab = (uint8_t *)root->nameMap;
  uint32_t arr = rd_u32(tab);
  int32_t cnt = rd_s32(tab + 4);
  root->nameMap->count = cnt;
  root->nameMap->names = cnt ? (const char **)(mem + arr) : nullptr;
  for (int32_t i = 0; i < cnt; i++)
  {
    int32_t so = rd_s32(mem + arr + int64_t(i) * NAME_ENTRY_SIZE);
    root->nameMap->names[i] = so < 0 ? nullptr : (const char *)mem + so;
  }
  return root;
}

// Must run once per record, since a second pass would take pointers for offsets. All words go into
// locals first because the fields lie over them: an 8-byte pointer stored at byte 0 would cover
// the count at byte 4.
void RoDataBlock::patchData(void *base)
{
  uint8_t *b = (uint8_t *)base;
  uint8_t *rec = (uint8_t *)this;
  const uint32_t po = rd_u32(rec + 0), bo = rd_u32(rec + 16);
  const int32_t pc = rd_s32(rec + 4), bc = rd_s32(rec + 20), nt = rd_s32(rec + 32);

  nameMap = nt < 0 ? nullptr : (NameMap *)(b + nt);
  blockCnt = bc;
  blocks = bc ? (RoDataBlock *)(b + bo) : nullptr;
  paramCnt = pc;
  params = pc ? (Param *)(b + po) : nullptr;
  for (int32_t i = 0; i < bc; i++)
    blocks[i].patchData(base);
}

// Binary search that needs the names in ascending strcmp order. Both ends are tested first, so in
// the loop the name lies strictly between names[lo] and names[hi]. Among a, c, e, g, i, a search
// for g tries index 2, then matches at 3.
int RoDataBlock::getNameId(const char *name) const
{
  if (!name || !nameMap || nameMap->count <= 0)
    return -1;
  const char *const *names = nameMap->names;
  const int n = (int)nameMap->count;
  int c = strcmp(name, safe_name(names[0]));
  if (c <= 0)
    return c == 0 ? 0 : -1;
  c = strcmp(name, safe_name(names[n - 1]));
  if (c >= 0)
    return c == 0 ? n - 1 : -1;
  int lo = 0, hi = n - 1;
  while (hi - lo > 1)
  {
    int mid = lo + (hi - lo) / 2;
    c = strcmp(name, safe_name(names[mid]));
    if (c == 0)
      return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return -1;
}

const char *RoDataBlock::getName(int name_id) const
{
  if (!nameMap || name_id < 0 || name_id >= nameMap->count)
    return nullptr;
  return nameMap->names[name_id];
}

// The 64-bit index lets start_after be INT_MAX without overflow; values below -1 start from the
// first block.
const RoDataBlock *RoDataBlock::getBlockByName(int name_id, int start_after) const
{
  for (int64_t i = start_after < -1 ? 0 : int64_t(start_after) + 1; i < blockCnt; i++)
    if (blocks[i].nameId == name_id)
      return &blocks[i];
  return nullptr;
}

RoDataBlock *RoDataBlock::getBlockByName(int name_id, int start_after)
{
  return const_cast<RoDataBlock *>(static_cast<const RoDataBlock *>(this)->getBlockByName(name_id, start_after));
}

// To walk params that share a name, pass the last result back: with matches at 2 and 5, -1 gives
// 2, 2 gives 5 and 5 gives -1.
int RoDataBlock::findParam(int name_id, int start_after) const
{
  if (name_id < 0)
    return -1;
  for (int64_t i = start_after < -1 ? 0 : int64_t(start_after) + 1; i < paramCnt; i++)
    if (params[i].nameId == name_id)
      return (int)i;
  return -1;
}

// Callers must have checked the index, the type and nameMap first, since the word of an in-place
// type is not an offset.
const void *RoDataBlock::valuePtr(int i) const { return (const char *)nameMap + int32_t(params[i].v); }

#define RO_CHECKED_PARAM(i, TYPE, def)                                             \
  if ((i) < 0 || (i) >= paramCnt || params[i].type != DataBlock::TYPE || !nameMap) \
    return def;

const char *RoDataBlock::getStr(int i) const
{
  RO_CHECKED_PARAM(i, TYPE_STRING, nullptr)
  return (const char *)valuePtr(i);
}

int RoDataBlock::getInt(int i) const
{
  if (i < 0 || i >= paramCnt || params[i].type != DataBlock::TYPE_INT)
    return 0;
  return int32_t(params[i].v);
}

float RoDataBlock::getReal(int i) const
{
  if (i < 0 || i >= paramCnt || params[i].type != DataBlock::TYPE_REAL)
    return 0.f;
  float f;
  memcpy(&f, &params[i].v, 4);
  return f;
}

bool RoDataBlock::getBool(int i) const
{
  if (i < 0 || i >= paramCnt || params[i].type != DataBlock::TYPE_BOOL)
    return false;
  // Only the low byte decides, so a word of 0x100 reads as false.
  return (params[i].v & 0xFFu) != 0;
}

E3DCOLOR RoDataBlock::getE3dcolor(int i) const
{
  if (i < 0 || i >= paramCnt || params[i].type != DataBlock::TYPE_E3DCOLOR)
    return E3DCOLOR(0u);
  return E3DCOLOR(params[i].v);
}

// Zeroing first makes a wrong index or type return zeros. The value is copied with memcpy because
// the checker demands no alignment of it.
#define RO_COMPLEX_GETTER(T, NAME, TYPE)  \
  T RoDataBlock::NAME(int i) const        \
  {                                       \
    T v;                                  \
    memset((void *)&v, 0, sizeof(v));     \
    RO_CHECKED_PARAM(i, TYPE, v)          \
    memcpy((void *)&v, valuePtr(i), sizeof(v)); \
    return v;                             \
  }
// The size of T has to match what value_size gives for its type, or the copy would reach past the
// checked range.
RO_COMPLEX_GETTER(Point2, getPoint2, TYPE_POINT2)
RO_COMPLEX_GETTER(Point3, getPoint3, TYPE_POINT3)
RO_COMPLEX_GETTER(Point4, getPoint4, TYPE_POINT4)
RO_COMPLEX_GETTER(IPoint2, getIPoint2, TYPE_IPOINT2)
RO_COMPLEX_GETTER(IPoint3, getIPoint3, TYPE_IPOINT3)
RO_COMPLEX_GETTER(TMatrix, getTm, TYPE_MATRIX)
RO_COMPLEX_GETTER(int64_t, getInt64, TYPE_INT64)
#undef RO_COMPLEX_GETTER
#undef RO_CHECKED_PARAM
