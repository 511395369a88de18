#pragma once

// Internals shared by the DataBlock sources: value traits of the twelve types, the complex-run
// helpers and the error reporting rule.

#include <ioSys/dataBlock.h>
#include <ioSys/dataBlockNM.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>
#include <string.h>
#include <baseUtil/vestaString.h>

extern thread_local DataBlock::IErrorReporterPipe *tls_reporter;

namespace blkpriv
{
// Words that a complex type keeps in complexParams; 0 for types held in the record.
constexpr int complex_words(int type)
{
  switch (type)
  {
    case DataBlock::TYPE_POINT2:
    case DataBlock::TYPE_IPOINT2:
    case DataBlock::TYPE_INT64: return 2;
    case DataBlock::TYPE_POINT3:
    case DataBlock::TYPE_POINT4:
    case DataBlock::TYPE_IPOINT3: return 4;
    case DataBlock::TYPE_MATRIX: return 12;
    default: return 0;
  }
}
constexpr bool is_complex(int type) { return complex_words(type) != 0; }

// Value traits: the type id, the words written into a run (Point3/IPoint3 leave the fourth alone),
// and the results of failed reads.
template <class T>
struct Tr;

template <>
struct Tr<const char *>
{
  static constexpr int TYPE = DataBlock::TYPE_STRING;
  static constexpr int WRITTEN = 0;
  static const char *idxFail() { return nullptr; }
  static const char *strictFail() { return nullptr; }
};
template <>
struct Tr<int>
{
  static constexpr int TYPE = DataBlock::TYPE_INT;
  static constexpr int WRITTEN = 0;
  static int idxFail() { return 0; }
  static int strictFail() { return 0; }
};
template <>
struct Tr<float>
{
  static constexpr int TYPE = DataBlock::TYPE_REAL;
  static constexpr int WRITTEN = 0;
  static float idxFail() { return 0.f; }
  static float strictFail() { return 0.f; }
};
template <>
struct Tr<bool>
{
  static constexpr int TYPE = DataBlock::TYPE_BOOL;
  static constexpr int WRITTEN = 0;
  static bool idxFail() { return false; }
  static bool strictFail() { return false; }
};
template <>
struct Tr<E3DCOLOR>
{
  static constexpr int TYPE = DataBlock::TYPE_E3DCOLOR;
  static constexpr int WRITTEN = 0;
  static E3DCOLOR idxFail() { return E3DCOLOR(0u); }
  static E3DCOLOR strictFail() { return E3DCOLOR(0u); }
};
template <>
struct Tr<Point2>
{
  static constexpr int TYPE = DataBlock::TYPE_POINT2;
  static constexpr int WRITTEN = 2;
  static Point2 idxFail() { return Point2(0, 0); }
  static Point2 strictFail() { return Point2(0, 0); }
};
template <>
struct Tr<Point3>
{
  static constexpr int TYPE = DataBlock::TYPE_POINT3;
  static constexpr int WRITTEN = 3;
  static Point3 idxFail() { return Point3(0, 0, 0); }
  static Point3 strictFail() { return Point3(0, 0, 0); }
};
template <>
struct Tr<Point4>
{
  static constexpr int TYPE = DataBlock::TYPE_POINT4;
  static constexpr int WRITTEN = 4;
  static Point4 idxFail() { return Point4(0, 0, 0, 0); }
  static Point4 strictFail() { return Point4(0, 0, 0, 0); }
};
template <>
struct Tr<IPoint2>
{
  static constexpr int TYPE = DataBlock::TYPE_IPOINT2;
  static constexpr int WRITTEN = 2;
  static IPoint2 idxFail() { return IPoint2(0, 0); }
  static IPoint2 strictFail() { return IPoint2(0, 0); }
};
template <>
struct Tr<IPoint3>
{
  static constexpr int TYPE = DataBlock::TYPE_IPOINT3;
  static constexpr int WRITTEN = 3;
  static IPoint3 idxFail() { return IPoint3(0, 0, 0); }
  static IPoint3 strictFail() { return IPoint3(0, 0, 0); }
};
template <>
struct Tr<TMatrix>
{
  static constexpr int TYPE = DataBlock::TYPE_MATRIX;
  static constexpr int WRITTEN = 12;
  static TMatrix idxFail() { return TMatrix::IDENT; }
  static TMatrix strictFail() { return TMatrix::ZERO; }
};
template <>
struct Tr<int64_t>
{
  static constexpr int TYPE = DataBlock::TYPE_INT64;
  static constexpr int WRITTEN = 2;
  static int64_t idxFail() { return 0; }
  static int64_t strictFail() { return 0; }
};

// Delivers one error text by the block reporting rule: a thread's pipe gets everything; otherwise
// robust blocks stay silent, fatal texts end the program and the rest are logged as errors.
void deliver_error(const char *text, bool fatal, const char *file, int line);

template <class... A>
inline void report(const DataBlock &b, bool fatal, const char *file, int line, const char *fmt, const A &...a)
{
  if (b.robustLoad && !tls_reporter)
    return;
  String text;
  vesta_with_safe_args([&](const VestaSafeArg *args, int n) { return text.vprintf(0, fmt, args, n); }, a...);
  deliver_error(text.str(), fatal, file, line);
}
} // namespace blkpriv

// A check reported with the condition text of the member it stands for.
#define BLK_CHECK_RETURN(expr, text, ret)                                                 \
  do                                                                                      \
  {                                                                                       \
    if (__builtin_expect(!(expr), 0))                                                     \
    {                                                                                     \
      if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, text, nullptr))        \
        VES_DEBUG_BREAK();                                                                \
      return ret;                                                                         \
    }                                                                                     \
  } while (0)
#define BLK_CHECK_NOT_EMPTY(b, ret) BLK_CHECK_RETURN(&(b) != &DataBlock::emptyBlock, "this != &emptyBlock", ret)
#define BLK_CHECK_NAMEMAP(b, ret)   BLK_CHECK_RETURN((b).nameMap, "nameMap", ret)

#define BLK_REPORT(blk, fatal, ...) blkpriv::report(blk, fatal, __FILE__, __LINE__, __VA_ARGS__)

// Friend of DataBlock holding the typed read and write families.
struct DataBlockPriv
{
  static const char *fileName(const DataBlock &b) { return b.resolveFilename(false); }
  static const char *nameOrNone(const DataBlock &b, int id)
  {
    const char *n = b.getName(id);
    return n ? n : "<none>";
  }

  // Raw value of a param of type T (the caller checked the type).
  template <class T>
  static T readValue(const DataBlock &b, const DataBlock::Param &p);
  template <class T>
  static void writeRecordValue(DataBlock &b, DataBlock::Param &p, T v);
  template <class T>
  static void writeRunValue(DataBlock &b, uint32_t first_word, const T &v);

  // Makes room for a complex run that belongs to the param at index i, keeping the runs in param
  // order, and answers the first word of the run.
  static uint32_t insertRunFor(DataBlock &b, int i, int words);
  static uint32_t appendRun(DataBlock &b, int words);
  static void growComplex(DataBlock &b, int64_t needed);

  static bool refuseWrite(const DataBlock &b);
  template <class T>
  static int appendParam(DataBlock &b, int name_id, T v);
  template <class T>
  static bool setByIndex(DataBlock &b, int i, T v);
  template <class T>
  static int setByNameId(DataBlock &b, int name_id, T v);
  template <class T>
  static int setByName(DataBlock &b, const char *name, T v);
  template <class T>
  static int add(DataBlock &b, const char *name, T v);
  template <class T>
  static int addNewByNameId(DataBlock &b, int name_id, T v);
  template <class T>
  static void storeValue(DataBlock &b, int i, T v);

  template <class T>
  static T getByIndex(const DataBlock &b, int i);
  template <class T>
  static T getByNameId(const DataBlock &b, int name_id, T def);
  template <class T>
  static T getStrict(const DataBlock &b, const char *name);

  static void destroyBlock(DataBlock *blk, IMemAlloc *mem);
  static void releaseNameMap(DataBlock &b);
};
