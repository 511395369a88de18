// DataBlock reading: walking and finding sub-blocks and params, typed getters by index, with a
// default, and strict by name.

#include "blkPriv.h"

// Empty slots in the array are skipped, so the result can be smaller than the number of slots. An
// id that no sub-block uses gives 0.
int DataBlock::blockCountById(int name_id) const
{
  int n = 0;
  for (int i = 0; i < blocks.count(); i++)
    if (blocks[i] && blocks[i]->nameId == name_id)
      n++;
  return n;
}

// Passing each result back as start_after walks the sub-blocks of one name in array order until -1
// ends the walk. A negative start_after begins at slot 0, while 2 begins at slot 3.
int DataBlock::findBlock(int name_id, int start_after) const
{
  // start_after + 1 must not overflow for a start at or past the end
  if (start_after >= blocks.count())
    return -1;
  int from = start_after < 0 ? 0 : start_after + 1;
  for (int i = from; i < blocks.count(); i++)
    if (blocks[i] && blocks[i]->nameId == name_id)
      return i;
  return -1;
}

const DataBlock *DataBlock::getBlockByName(int name_id, int start_after, bool expect_single) const
{
  // The scan for a second block is a diagnostic that runs only on request, with the checking flag
  // on and an assertion handler installed. It covers the whole array whatever start_after is,
  // stops at the second match, and leaves the lookup below unchanged.
  if (expect_single && singleBlockChecking && vgs_assertion_handler)
  {
    int cnt = 0;
    for (int i = 0; i < blocks.count(); i++)
      if (blocks[i] && blocks[i]->nameId == name_id && ++cnt >= 2)
      {
        VES_ASSERTF(cnt<2, "BLK: more than one block '%s' in <%s>", getName(name_id), resolveFilename(false));
        break;
      }
  }
  int i = findBlock(name_id, start_after);
  return i < 0 ? nullptr : blocks[i];
}

// Casting the const away is sound here because this overload runs on a non-const tree whose array
// holds non-const pointers.
DataBlock *DataBlock::getBlockByName(int name_id, int start_after, bool expect_single)
{
  return const_cast<DataBlock *>(static_cast<const DataBlock *>(this)->getBlockByName(name_id, start_after, expect_single));
}

int DataBlock::paramCountById(int name_id) const
{
  int n = 0;
  for (int i = 0; i < params.count(); i++)
    if (params[i].nameId() == name_id)
      n++;
  return n;
}

// An index out of range answers TYPE_NONE instead of asserting, so callers can probe without
// checking the count first.
int DataBlock::getParamType(int i) const { return (i >= 0 && i < params.count()) ? params[i].type() : TYPE_NONE; }

int DataBlock::getParamNameId(int i) const { return (i >= 0 && i < params.count()) ? params[i].nameId() : -1; }

int DataBlock::findParam(int name_id, int start_after) const
{
  // getNameId gives -1 for a name the map doesn't hold. Rejecting it here is what turns an unknown
  // name into a missing param for the getters below.
  if (name_id == -1)
    return -1;
  // This test also keeps start_after + 1 from overflowing for a value such as INT_MAX.
  if (start_after >= params.count())
    return -1;
  int from = start_after < 0 ? 0 : start_after + 1;
  for (int i = from; i < params.count(); i++)
    if (params[i].nameId() == name_id)
      return i;
  return -1;
}

// Raw values.

template <class T>
T DataBlockPriv::readValue(const DataBlock &b, const DataBlock::Param &p)
{
  // The value word is read according to T: a string holds a pool reference, small types hold the
  // value itself, and complex types hold the index of their first word in complexParams. Callers
  // must match the param type to T first, or a number would be taken for a reference or an index.
  if constexpr (std::is_same_v<T, const char *>)
    return b.nameMap->getStr(p.value.u);
  else if constexpr (std::is_same_v<T, int>)
    return p.value.i;
  else if constexpr (std::is_same_v<T, float>)
    return p.value.r;
  else if constexpr (std::is_same_v<T, bool>)
    return (p.value.u & 0xFFu) != 0;
  else if constexpr (std::is_same_v<T, E3DCOLOR>)
    return E3DCOLOR(p.value.u);
  else
  {
    // complex: copy the written words of the run; a run outside the array reads as the failure value
    T v = blkpriv::Tr<T>::idxFail();
    constexpr int words = blkpriv::Tr<T>::WRITTEN;
    static_assert(sizeof(T) == words * 4, "complex value layout");
    // Widening to 64 bits keeps the sum from wrapping for a huge index. With used = 5, a
    // three-word value at 2 passes (2 + 3 <= 5), while one at 3 would end at 6 and leaves v at the
    // failure value.
    if (int64_t(p.value.u) + words <= b.complexParams.used)
      memcpy((void *)&v, b.complexParams.dptr + p.value.u, sizeof(T));
    return v;
  }
}

static inline int64_t int64_of(const DataBlock &b, const DataBlock::Param &p)
{
  return DataBlockPriv::readValue<int64_t>(b, p);
}

static inline bool fits_int32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// An exact type match is read directly; otherwise only int and int64 stand in for each other. Any
// other mismatch gives the same failure value as a bad index, without a report, so a caller that
// must tell them apart has to ask getParamType.
template <class T>
T DataBlockPriv::getByIndex(const DataBlock &b, int i)
{
  using R = blkpriv::Tr<T>;
  if (i < 0 || i >= b.params.count())
    return R::idxFail();
  const DataBlock::Param &p = b.params[i];
  if (p.type() == R::TYPE)
    return readValue<T>(b, p);
  if constexpr (std::is_same_v<T, int>)
  {
    if (p.type() == DataBlock::TYPE_INT64)
    {
      int64_t v = int64_of(b, p);
      // A stored 7 comes back as 7, but 5000000000 doesn't fit in 32 bits, so it is reported and
      // read as 0 rather than cut to its low half.
      if (fits_int32(v))
        return int(v);
      BLK_REPORT(b, false, "getInt() for int64=0x%X%08X", unsigned(uint64_t(v) >> 32), unsigned(uint64_t(v) & 0xFFFFFFFFu));
      return 0;
    }
  }
  if constexpr (std::is_same_v<T, int64_t>)
  {
    if (p.type() == DataBlock::TYPE_INT)
      return int64_t(p.value.i);
  }
  return R::idxFail();
}

// Only the first param of the name is considered. If its type doesn't fit, the default is returned
// even when a later param of the same name would match.
template <class T>
T DataBlockPriv::getByNameId(const DataBlock &b, int name_id, T def)
{
  using R = blkpriv::Tr<T>;
  int i = b.findParam(name_id);
  if (i < 0)
  {
    if (DataBlock::logMissingParameters)
      logwarn("BLK param missing: datablock='%s', param='%s'", b.getBlockName(), b.getName(name_id));
    return def;
  }
  const DataBlock::Param &p = b.params[i];
  if (p.type() == R::TYPE)
    return readValue<T>(b, p);
  if constexpr (std::is_same_v<T, int>)
  {
    if (p.type() == DataBlock::TYPE_INT64)
    {
      int64_t v = int64_of(b, p);
      // Unlike the getter by index, a value too large for int falls back to the caller's default,
      // not to 0.
      if (fits_int32(v))
        return int(v);
      BLK_REPORT(b, DataBlock::strongTypeChecking, "getInt() for 0x%X%08X", unsigned(uint64_t(v) >> 32),
        unsigned(uint64_t(v) & 0xFFFFFFFFu));
      return def;
    }
  }
  if constexpr (std::is_same_v<T, int64_t>)
  {
    // Widening an int to int64 can't lose anything, so it needs no range check or report.
    if (p.type() == DataBlock::TYPE_INT)
      return int64_t(p.value.i);
  }
  BLK_REPORT(b, DataBlock::strongTypeChecking, "BLK param wrong type: block='%s', param='%s' %s expected (type %d!=%d) in file<%s>",
    b.getBlockName(), b.getName(name_id), DataBlock::resolveType(R::TYPE), int(R::TYPE), p.type(), fileName(b));
  return def;
}

// There is no default to fall back on, so a missing param and a wrong type both report and return
// strictFail. The int and int64 exchange of the other getters doesn't apply: asking for an int
// fails on a stored int64 even if the value is small.
template <class T>
T DataBlockPriv::getStrict(const DataBlock &b, const char *name)
{
  using R = blkpriv::Tr<T>;
  int id = b.getNameId(name);
  int i = b.findParam(id);
  if (i < 0)
  {
    BLK_REPORT(b, DataBlock::fatalOnMissingVar, "BLK param missing: block='%s', param='%s' in file <%s>", b.getBlockName(), name,
      fileName(b));
    return R::strictFail();
  }
  const DataBlock::Param &p = b.params[i];
  if (p.type() == R::TYPE)
    return readValue<T>(b, p);
  BLK_REPORT(b, DataBlock::fatalOnBadVarType, "BLK type error: block='%s', param='%s' (%s expected) in file <%s>", b.getBlockName(),
    name, DataBlock::resolveType(R::TYPE), fileName(b));
  return R::strictFail();
}

// X becomes part of the method name and T picks the template instance, giving four getters per
// type. The two by-name forms differ: with a default, an unknown name yields that default, while
// without one the lookup goes through getStrict.
#define VESTA_DATABLOCK_GETTERS(X, T)                                                                                     \
  T DataBlock::get##X(int i) const { return DataBlockPriv::getByIndex<T>(*this, i); }                                   \
  T DataBlock::get##X##ByNameId(int name_id, T def) const { return DataBlockPriv::getByNameId<T>(*this, name_id, def); } \
  T DataBlock::get##X(const char *name, T def) const { return DataBlockPriv::getByNameId<T>(*this, getNameId(name), def); } \
  T DataBlock::get##X(const char *name) const { return DataBlockPriv::getStrict<T>(*this, name); }

// A new value type needs a line here, a blkpriv::Tr specialization and, if it isn't a complex
// type, its own branch in readValue.
VESTA_DATABLOCK_GETTERS(Str, const char *)
VESTA_DATABLOCK_GETTERS(Int, int)
VESTA_DATABLOCK_GETTERS(Bool, bool)
VESTA_DATABLOCK_GETTERS(Real, float)
VESTA_DATABLOCK_GETTERS(Point2, Point2)
VESTA_DATABLOCK_GETTERS(Point3, Point3)
VESTA_DATABLOCK_GETTERS(Point4, Point4)
VESTA_DATABLOCK_GETTERS(IPoint2, IPoint2)
VESTA_DATABLOCK_GETTERS(IPoint3, IPoint3)
VESTA_DATABLOCK_GETTERS(E3dcolor, E3DCOLOR)
VESTA_DATABLOCK_GETTERS(Tm, TMatrix)
VESTA_DATABLOCK_GETTERS(Int64, int64_t)
#undef VESTA_DATABLOCK_GETTERS
