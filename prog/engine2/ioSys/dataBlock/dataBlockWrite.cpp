// DataBlock writing: setters by index, name id and name, adders, removal, and the type-conflict rules.

#include "blkPriv.h"
#include <memory/vestaMem.h>

// Blocks whose map has no pool (only the empty block) can hold no names or strings: refuse every
// write there instead of touching shared state.
bool DataBlockPriv::refuseWrite(const DataBlock &b) { return !b.nameMap || !b.nameMap->strPool; }

// Capacity is counted in 32-bit words and grows by half, or straight to the need if that is
// larger: from 16, a need of 18 gives 24, and a need of 40 gives 40. The array may move, so
// pointers into it must be taken again afterwards.
void DataBlockPriv::growComplex(DataBlock &b, int64_t needed)
{
  DataBlockTab<uint32_t> &c = b.complexParams;
  if (needed <= c.total)
    return;
  int64_t ncap = c.total ? c.total + c.total / 2 : 16;
  if (ncap < needed)
    ncap = needed;
  c.dptr = (uint32_t *)c.mem->realloc(c.dptr, size_t(ncap) * 4);
  c.total = ncap;
}

// Reserves words at the end and returns the index of the first. They hold no defined value until
// writeRunValue fills them.
uint32_t DataBlockPriv::appendRun(DataBlock &b, int words)
{
  DataBlockTab<uint32_t> &c = b.complexParams;
  growComplex(b, c.used + words);
  uint32_t at = uint32_t(c.used);
  c.used += words;
  return at;
}

uint32_t DataBlockPriv::insertRunFor(DataBlock &b, int i, int words)
{
  // The run goes just before the run of the next complex param, so that runs stay in param order and
  // a later removal (which shifts only the runs behind it) keeps every value intact.
  DataBlockTab<uint32_t> &c = b.complexParams;
  int64_t at = c.used;
  // The search starts behind i, as the param itself has no run yet. If no complex param follows,
  // the run goes to the end.
  for (int j = i + 1; j < b.params.count(); j++)
    if (blkpriv::is_complex(b.params[j].type()))
    {
      at = b.params[j].value.u;
      break;
    }
  if (at > c.used)
    at = c.used;
  growComplex(b, c.used + words);
  // Example: an int64 has its run at 0, the int at i = 1 is to become an int64, and a Point3
  // follows with its run at 2, so used is 5. The new run takes index 2, three words move from 2 to
  // 4, and used becomes 7.
  memmove(c.dptr + at + words, c.dptr + at, size_t(c.used - at) * 4);
  c.used += words;
  // Runs behind the gap have moved, so their params must follow; in the example the Point3 now
  // points to 4.
  for (int j = i + 1; j < b.params.count(); j++)
    if (blkpriv::is_complex(b.params[j].type()))
      b.params[j].value.u += uint32_t(words);
  return uint32_t(at);
}

template <class T>
void DataBlockPriv::writeRunValue(DataBlock &b, uint32_t first_word, const T &v)
{
  static_assert(sizeof(T) == blkpriv::Tr<T>::WRITTEN * 4, "complex value layout");
  // A run that would reach past the used words is left unwritten, matching readValue, which gives
  // the failure value for it.
  if (int64_t(first_word) + blkpriv::Tr<T>::WRITTEN <= b.complexParams.used)
    memcpy(b.complexParams.dptr + first_word, (const void *)&v, sizeof(T));
}

// The value word must already be valid for T: a string write looks at the old reference, a bool
// write keeps the upper bits, and a complex write follows the stored index.
template <class T>
void DataBlockPriv::writeRecordValue(DataBlock &b, DataBlock::Param &p, T v)
{
  if constexpr (std::is_same_v<T, const char *>)
  {
    // the same pointer as the current text changes nothing
    if (v == b.nameMap->getStr(p.value.u))
      return;
    // Handing over the old reference lets the pool reuse the slot. Replacing "abcdef" with "abc"
    // overwrites it in place and keeps the reference, so a pointer got earlier from getStr then
    // shows the new text. Null or empty text gives reference 0.
    p.value.u = b.nameMap->strDup(v, p.value.u);
  }
  else if constexpr (std::is_same_v<T, int>)
    p.value.i = v;
  else if constexpr (std::is_same_v<T, float>)
    p.value.r = v;
  else if constexpr (std::is_same_v<T, bool>)
    p.value.u = (p.value.u & ~0xFFu) | (v ? 1u : 0u);
  else if constexpr (std::is_same_v<T, E3DCOLOR>)
    p.value.u = v.u;
  else
    writeRunValue<T>(b, p.value.u, v);
}

template <class T>
void DataBlockPriv::storeValue(DataBlock &b, int i, T v)
{
  writeRecordValue<T>(b, b.params[i], v);
}

template <class T>
int DataBlockPriv::appendParam(DataBlock &b, int name_id, T v)
{
  using R = blkpriv::Tr<T>;
  // If no slot can be had, the block is left without a new param or run.
  int i = b.params.appendOne(b.allocStep);
  if (i < 0)
    return -1;
  DataBlock::Param &p = b.params[i];
  p.setNameId(name_id);
  p.setType(R::TYPE);
  // Clearing the word gives a bool write zero upper bits. Strings below pass 0 as the old
  // reference, so each new param gets its own copy and a later overwrite in place can't change
  // another param.
  p.value.u = 0;
  if constexpr (blkpriv::is_complex(R::TYPE))
  {
    // The newest param is the last one, so a run at the end keeps runs in param order, which
    // insertRunFor and removeParam rely on.
    uint32_t at = appendRun(b, blkpriv::complex_words(R::TYPE));
    b.params[i].value.u = at;
    writeRunValue<T>(b, at, v);
  }
  else if constexpr (std::is_same_v<T, const char *>)
    p.value.u = b.nameMap->strDup(v, 0);
  else
    writeRecordValue<T>(b, p, v);
  return i;
}

static void report_indexed_conflict(const DataBlock &b, int i, int requested)
{
  int stored = b.params[i].type();
  BLK_REPORT(b, DataBlock::fatalOnBadVarType, "BLK param #%d (%s) conflicting type %d (%s) != %d (%s) in file <%s>", i,
    b.getParamName(i), stored, DataBlock::resolveType(stored), requested, DataBlock::resolveType(requested),
    DataBlockPriv::fileName(b));
}

static void report_named_conflict(const DataBlock &b, const char *name, int stored)
{
  BLK_REPORT(b, DataBlock::fatalOnBadVarType, "BLK param '%s' already exists with type: %s in file <%s>", name,
    DataBlock::resolveType(stored), DataBlockPriv::fileName(b));
}

// The param keeps its index in each successful case. Only int and int64 may replace each other;
// allowVarTypeChange isn't consulted here, so any other type difference is reported and nothing
// changes.
template <class T>
bool DataBlockPriv::setByIndex(DataBlock &b, int i, T v)
{
  using R = blkpriv::Tr<T>;
  BLK_CHECK_NOT_EMPTY(b, false);
  if (i < 0 || i >= b.params.count() || refuseWrite(b))
    return false;
  DataBlock::Param &p = b.params[i];
  if (p.type() == R::TYPE)
  {
    storeValue<T>(b, i, v);
    return true;
  }
  if constexpr (std::is_same_v<T, int>)
    if (p.type() == DataBlock::TYPE_INT64)
    {
      // the old run stays in place, unused, so no other param moves
      p.setType(DataBlock::TYPE_INT);
      p.value.i = v;
      return true;
    }
  if constexpr (std::is_same_v<T, int64_t>)
    if (p.type() == DataBlock::TYPE_INT)
    {
      // An int has no run, so two words are made for it first. Appending them at the end instead
      // would break the run order whenever a complex param follows.
      uint32_t at = insertRunFor(b, i, 2);
      DataBlock::Param &q = b.params[i];
      q.setType(DataBlock::TYPE_INT64);
      q.value.u = at;
      writeRunValue<int64_t>(b, at, v);
      return true;
    }
  report_indexed_conflict(b, i, R::TYPE);
  return false;
}

// The first param of the name decides: none means append, the same type means overwrite in place,
// and another type means convert or refuse. The returned index is where the value now lies, or -1.
template <class T>
int DataBlockPriv::setByNameId(DataBlock &b, int name_id, T v)
{
  using R = blkpriv::Tr<T>;
  BLK_CHECK_NOT_EMPTY(b, -1);
  if (refuseWrite(b))
    return -1;
  int paramNameId = name_id;
  VES_ASSERT(-1 != paramNameId);
  int found = b.findParam(name_id);
  if (found < 0)
    return appendParam<T>(b, name_id, v);
  int stored = b.params[found].type();
  if (stored == R::TYPE)
  {
    storeValue<T>(b, found, v);
    return found;
  }
  // Int and int64 always convert into each other; other type changes need the global flag.
  bool convert = DataBlock::allowVarTypeChange;
  if constexpr (std::is_same_v<T, int>)
    convert = convert || stored == DataBlock::TYPE_INT64;
  if constexpr (std::is_same_v<T, int64_t>)
    convert = convert || stored == DataBlock::TYPE_INT;
  if (!convert)
  {
    report_named_conflict(b, nameOrNone(b, name_id), stored);
    return -1;
  }

  // Replace: all params of the name go, last first; the new one takes the place of the first of them
  // (types held in the record) or goes to the end with its run (complex types).
  for (int j = b.params.count() - 1; j >= found; j--)
    if (b.params[j].nameId() == name_id)
      b.removeParam(j);
  // Example with names a, x, b, x where x changes type: found is 1, and removing 3 and then 1
  // leaves a, b. A string is inserted at 1, giving a, x, b, while a Point3 is appended, giving a,
  // b, x, and the result is 2. Indices held by callers may therefore be stale after a conversion.
  if constexpr (blkpriv::is_complex(R::TYPE))
    return appendParam<T>(b, name_id, v);
  else
  {
    int i = b.params.insertOneAt(found, 8);
    DataBlock::Param &p = b.params[i];
    p.setNameId(name_id);
    p.setType(R::TYPE);
    p.value.u = 0;
    if constexpr (std::is_same_v<T, const char *>)
      p.value.u = b.nameMap->strDup(v, 0);
    else
      writeRecordValue<T>(b, p, v);
    return i;
  }
}

template <class T>
int DataBlockPriv::setByName(DataBlock &b, const char *name, T v)
{
  BLK_CHECK_NAMEMAP(b, -1);
  // The name goes to the map first; on the empty block addNameId reports the missing pool and adds
  // nothing, and setByNameId then refuses the write.
  return setByNameId<T>(b, addNameId(b.nameMap, name), v);
}

// Always appends, so one name can hold several values, and existing ones are never overwritten.
// The first param of the name fixes which types may join it.
template <class T>
int DataBlockPriv::add(DataBlock &b, const char *name, T v)
{
  using R = blkpriv::Tr<T>;
  BLK_CHECK_NAMEMAP(b, -1);
  BLK_CHECK_NOT_EMPTY(b, -1);
  if (refuseWrite(b))
    return -1;
  int id = addNameId(b.nameMap, name);
  if (id != -1)
  {
    int found = b.findParam(id);
    if (found >= 0)
    {
      int stored = b.params[found].type();
      bool ok = stored == R::TYPE;
      // Int and int64 count as one type here, so a list of ints can also take a value beyond 32
      // bits.
      if constexpr (std::is_same_v<T, int> || std::is_same_v<T, int64_t>)
        ok = ok || stored == DataBlock::TYPE_INT || stored == DataBlock::TYPE_INT64;
      if (!ok)
      {
        report_named_conflict(b, name, stored);
        return -1;
      }
    }
  }
  return appendParam<T>(b, id, v);
}

// Skips the type check that add makes, so params of one name can end up with different types.
// Readers by name see only the first of them.
template <class T>
int DataBlockPriv::addNewByNameId(DataBlock &b, int name_id, T v)
{
  BLK_CHECK_NAMEMAP(b, -1);
  BLK_CHECK_NOT_EMPTY(b, -1);
  if (refuseWrite(b))
    return -1;
  int paramNameId = name_id;
  VES_ASSERT(-1 != paramNameId);
  return appendParam<T>(b, name_id, v);
}

bool DataBlock::removeParam(int i)
{
  // The cast turns a negative index into a huge one, so a single comparison rejects both ends.
  if ((unsigned)i >= (unsigned)params.count())
    return false;
  Param &p = params[i];
  // Zero words means the value lies in the record and no run has to be closed up. For a string
  // only the record goes; its text stays in the shared pool.
  int words = blkpriv::complex_words(p.type());
  if (words)
  {
    VES_ASSERT((uint32_t)params[i].value.i < (uint32_t)complexParams.count());
    int64_t at = p.value.u;
    if (at < complexParams.used)
    {
      int64_t n = words;
      if (n > complexParams.used - at)
        n = complexParams.used - at;
      // Example: runs of 2, 3 and 4 words start at 0, 2 and 5, with used = 9. Removing the middle
      // one moves four words from 5 to 2, used becomes 6, and the last param's index drops from 5
      // to 2.
      memmove(complexParams.dptr + at, complexParams.dptr + at + n, size_t(complexParams.used - at - n) * 4);
      complexParams.used -= n;
      for (int j = i + 1; j < params.count(); j++)
        if (blkpriv::is_complex(params[j].type()))
          params[j].value.u -= uint32_t(n);
    }
  }
  // The record is erased last because p and the loop above still depend on the old positions.
  params.erase(i, 1);
  return true;
}

bool DataBlock::removeParam(const char *name)
{
  if (!name || !nameMap)
    return false;
  int id = getNameId(name);
  if (id < 0)
    return false;
  bool removed = false;
  // Going backwards keeps the indices still to be visited valid while records are erased.
  for (int i = params.count() - 1; i >= 0; i--)
    if (params[i].nameId() == id)
    {
      removeParam(i);
      removed = true;
    }
  return removed;
}

// T is the stored type and V is how the caller passes it, by reference for the larger structs. T
// is spelled out in each call so that the instance matches the getters' type.
#define VESTA_DATABLOCK_SETTERS(X, T, V)                                                                      \
  bool DataBlock::set##X(int i, V v) { return DataBlockPriv::setByIndex<T>(*this, i, v); }                    \
  int DataBlock::set##X##ByNameId(int name_id, V v) { return DataBlockPriv::setByNameId<T>(*this, name_id, v); } \
  int DataBlock::set##X(const char *name, V v) { return DataBlockPriv::setByName<T>(*this, name, v); }        \
  int DataBlock::add##X(const char *name, V v) { return DataBlockPriv::add<T>(*this, name, v); }              \
  int DataBlock::addNew##X##ByNameId(int name_id, V v) { return DataBlockPriv::addNewByNameId<T>(*this, name_id, v); }

VESTA_DATABLOCK_SETTERS(Str, const char *, const char *)
VESTA_DATABLOCK_SETTERS(Int, int, int)
VESTA_DATABLOCK_SETTERS(Bool, bool, bool)
VESTA_DATABLOCK_SETTERS(Real, float, float)
VESTA_DATABLOCK_SETTERS(Point2, Point2, const Point2 &)
VESTA_DATABLOCK_SETTERS(Point3, Point3, const Point3 &)
VESTA_DATABLOCK_SETTERS(Point4, Point4, const Point4 &)
VESTA_DATABLOCK_SETTERS(IPoint2, IPoint2, const IPoint2 &)
VESTA_DATABLOCK_SETTERS(IPoint3, IPoint3, const IPoint3 &)
VESTA_DATABLOCK_SETTERS(E3dcolor, E3DCOLOR, E3DCOLOR)
VESTA_DATABLOCK_SETTERS(Tm, TMatrix, const TMatrix &)
VESTA_DATABLOCK_SETTERS(Int64, int64_t, int64_t)
#undef VESTA_DATABLOCK_SETTERS
