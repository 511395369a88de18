#pragma once

// Configuration block: a tree of named blocks with ordered typed parameters. All blocks of one tree
// share one name map and string pool (DataBlockNM), so names are compared as small integer ids.

#include <stdint.h>
#include <math/point2.h>
#include <math/point3.h>
#include <math/point4.h>
#include <math/ipoint2.h>
#include <math/ipoint3.h>
#include <math/color.h>
#include <math/tmatrix.h>

class IMemAlloc;
class IGenLoad;
class IGenSave;
class String;
template <class T>
class Tab;
class HashNameMapBucketsConv;
class BaseNameMap;
class DataBlockNM;
class HashNameMap;
class RoDataBlock;
struct DataBlockPriv;

// Plain growable array of the block record: data, 64-bit count, owning allocator, 64-bit capacity.
// Elements are moved as raw bytes.
template <class T>
struct DataBlockTab
{
  T *dptr = nullptr;
  int64_t used = 0;
  IMemAlloc *mem = nullptr;
  int64_t total = 0;

  explicit DataBlockTab(IMemAlloc *m) : mem(m) {}
  DataBlockTab(const DataBlockTab &) = delete;
  DataBlockTab &operator=(const DataBlockTab &) = delete;

  int count() const { return (int)used; }
  int capacity() const { return (int)total; }
  T *data() { return dptr; }
  const T *data() const { return dptr; }
  T &operator[](int i) { return dptr[i]; }
  const T &operator[](int i) const { return dptr[i]; }
  IMemAlloc *getAllocator() const { return mem; }
};

class DataBlock
{
public:
  enum ParamType : int
  {
    TYPE_NONE = 0,
    TYPE_STRING = 1,
    TYPE_INT = 2,
    TYPE_REAL = 3,
    TYPE_POINT2 = 4,
    TYPE_POINT3 = 5,
    TYPE_POINT4 = 6,
    TYPE_IPOINT2 = 7,
    TYPE_IPOINT3 = 8,
    TYPE_BOOL = 9,
    TYPE_E3DCOLOR = 10,
    TYPE_MATRIX = 11,
    TYPE_INT64 = 12,
    TYPE_COUNT = 13,
  };

  // One param record: type in the low 4 bits of the word, signed 28-bit name id above; then the
  // 32-bit value (number, pool reference of a string, or first word of a complex run).
  struct Param
  {
    uint32_t nameIdAndType = 0xFFFFFFF0u;
    union
    {
      int32_t i;
      uint32_t u;
      float r;
    } value = {0};

    int type() const { return int(nameIdAndType & 15u); }
    int nameId() const { return int32_t(nameIdAndType) >> 4; }
    void setType(int t) { nameIdAndType = (nameIdAndType & ~15u) | (uint32_t(t) & 15u); }
    void setNameId(int id) { nameIdAndType = (uint32_t(id) << 4) | (nameIdAndType & 15u); }
  };

  // Record array of one block; its storage comes from the allocator of the tree's name map.
  class ParamsTab
  {
  public:
    Param *dptr = nullptr;
    DataBlockNM *nm = nullptr;
    int32_t num = 0;
    int32_t total = 0;

    explicit ParamsTab(DataBlockNM *m) : nm(m) {}
    ParamsTab(const ParamsTab &) = delete;
    ParamsTab &operator=(const ParamsTab &) = delete;
    ~ParamsTab() { clear(); }

    int count() const { return num; }
    int capacity() const { return total; }
    Param *data() { return dptr; }
    const Param *data() const { return dptr; }
    Param &operator[](int i) { return dptr[i]; }
    const Param &operator[](int i) const { return dptr[i]; }

    int appendOne(int step);
    int insertOneAt(int at, int step);
    void erase(int at, int n);
    void clear();
    void areserve(int n);
    void shrink();

  private:
    IMemAlloc *allocator() const;
  };

  class IErrorReporterPipe
  {
  public:
    virtual void reportError(const char *error_text, bool serious_err) = 0;
  };
  class IFileNotify
  {
  public:
    virtual void onFileLoaded(const char *fname) = 0;
  };
  class IIncludeFileResolver
  {
  public:
    virtual bool resolveIncludeFile(String &inout_fname) = 0;
  };

  // Installs a reporter pipe for the calling thread for the scope's lifetime; scopes nest.
  struct InstallReporterRAII
  {
    IErrorReporterPipe *prev = nullptr;
    explicit InstallReporterRAII(IErrorReporterPipe *rep);
    ~InstallReporterRAII();
    InstallReporterRAII(const InstallReporterRAII &) = delete;
    InstallReporterRAII &operator=(const InstallReporterRAII &) = delete;
  };

  // Unpacks packed_sz bytes of crd (positioned right after the 12-byte packed header) into the
  // unpacked_sz bytes of dst.
  typedef void (*UnpackHandler)(void *dst, int unpacked_sz, IGenLoad &crd, int packed_sz);

  // Process-wide settings.
  static int defaultHashBucketSizeExp;
  static bool fatalOnMissingVar;
  static bool fatalOnBadVarType;
  static bool fatalOnLoadFailed;
  static bool fatalOnMissingFile;
  static bool allowMultiLineStr;
  static bool parseCommentsAsParams;
  static bool parseIncludesAsParams;
  static bool logMissingParameters;
  static bool allowVarTypeChange;
  static bool singleBlockChecking;
  static bool strongTypeChecking;
  static bool allowSimpleString;
  static UnpackHandler unpackHandler;

  static IFileNotify *fnotify;
  static IIncludeFileResolver *fresolve;

  // Stand-in for a missing sub-block: reads give defaults, writes are refused.
  static DataBlock emptyBlock;

  // Root block; a null allocator means the inimem heap. The tree's name map gets
  // 64 << (hash_bucket_exp & 7) buckets.
  explicit DataBlock(IMemAlloc *allocator = nullptr, unsigned hash_bucket_exp = (unsigned)defaultHashBucketSizeExp);
  // Empty sub-block of the parent's tree, not yet attached (see addBlock(DataBlock*)).
  explicit DataBlock(const DataBlock *parent);
  // Root block loaded from a file (see load); the outcome is in isValid().
  explicit DataBlock(const char *filename, IMemAlloc *allocator = nullptr,
    unsigned hash_bucket_exp = (unsigned)defaultHashBucketSizeExp);
  // Deep copy of params and subtree that shares the source's name map, name and flags.
  DataBlock(const DataBlock &from);
  ~DataBlock();

  DataBlock &operator=(const DataBlock &) = delete;

  static void setFileNotify(IFileNotify *n);
  static void setIncludeResolver(IIncludeFileResolver *r);
  static void setRootIncludeResolver(const char *root);
  static const char *resolveType(int type);

  // Structure.
  int addBlock(DataBlock *blk);
  void setBlockName(const char *name);
  const char *resolveFilename(bool hide_mem_names = false) const;
  void compact();

  bool isValid() const { return valid; }
  bool isRobustLoad() const { return robustLoad; }
  void setRobustLoad(bool on) { robustLoad = on ? 1u : 0u; }
  bool isBinaryOnly() const { return binaryOnly; }
  void setBinaryOnly(bool on) { binaryOnly = on ? 1u : 0u; }
  int getAllocStep() const { return (int)allocStep; }
  int getHashBucketSizeExp() const { return (int)hashBucketSizeExp; }
  IMemAlloc *getAllocator() const { return blocks.getAllocator(); }
  DataBlockNM *getNameMap() const { return nameMap; }

  // Whole-tree operations.
  DataBlock *addBlock(const char *name);
  DataBlock *addNewBlock(const DataBlock *blk, const char *as_name = nullptr);
  void appendParamsFrom(const DataBlock *blk);
  void setParamsFrom(const DataBlock *blk);
  void setFrom(const DataBlock *from);
  // Copies of a read-only image block: its params only (sub-blocks stay), or params and whole subtree.
  void setParamsFrom(const RoDataBlock &blk);
  void setFrom(const RoDataBlock &blk);
  void changeBlockName(const char *name);
  void changeParamName(int param_idx, const char *name);
  void reset();
  void setSharedNameMapAndClearData(DataBlock *name_map_source);

  // Appends a param of the given type from its text form; -1 for an invalid text or a type conflict
  // with an existing param of that name. Line and file name serve only the messages.
  int addParam(const char *name, int type, const char *value, int line, const char *filename);

  // Text form.
  void saveText(IGenSave &cwr, int level) const;
  bool saveToTextStream(IGenSave &cwr) const;
  bool saveToTextFile(const char *filename) const;

  // JSON export: params and sub-blocks sharing a name become arrays; a subtree goes on one line while the
  // params and sub-blocks along each of its paths stay within the budgets (a matrix counts 4 params).
  // unquoted_names writes identifier-like keys bare (relaxed JSON).
  struct JsonCtx
  {
    int level;
    int paramBudget;
    int blockBudget;
    bool unquotedNames;
    bool oneLine;
  };
  bool exportToJsonTextStream(IGenSave &cwr, bool unquoted_names, int param_budget, int block_budget) const;
  void exportJsonText(IGenSave &cwr, JsonCtx &ctx) const;

  // Binary form (version 3; little_endian = false writes the big-endian flavour).
  void saveToStream(IGenSave &cwr, bool little_endian = true) const;
  bool saveToBinaryFile(const char *filename, bool little_endian = true) const;
  bool doLoadFromStream(IGenLoad &crd, bool little_endian, int version);

  // Loading front-end: file by name (with its variants and patch), any stream form, or text.
  bool load(const char *filename);
  bool loadFromStream(IGenLoad &crd, const char *filename = nullptr, unsigned hint_size = 128);
  bool loadText(const char *text, int text_len, const char *filename = nullptr);
  bool loadText(Tab<char> &text, const char *filename = nullptr);

  // Sub-blocks, names and equality.
  DataBlock *addNewBlock(const char *name);
  bool removeBlock(int i);
  bool removeBlock(const char *name);
  void clearData();
  int getNameId(const char *name) const;
  const char *getName(int name_id) const;
  bool operator==(const DataBlock &rhs) const;
  bool operator!=(const DataBlock &rhs) const { return !(*this == rhs); }

  // Reading structure.
  int blockCount() const { return blocks.count(); }
  DataBlock *getBlock(int i) { return (i >= 0 && i < blocks.count()) ? blocks[i] : nullptr; }
  const DataBlock *getBlock(int i) const { return (i >= 0 && i < blocks.count()) ? blocks[i] : nullptr; }
  const char *getBlockName() const { return getName(nameId); }
  int getBlockNameId() const { return nameId; }
  int blockCountById(int name_id) const;
  int findBlock(int name_id, int start_after = -1) const;
  DataBlock *getBlockByName(int name_id, int start_after = -1, bool expect_single = false);
  const DataBlock *getBlockByName(int name_id, int start_after = -1, bool expect_single = false) const;
  int paramCount() const { return params.count(); }
  int paramCountById(int name_id) const;
  int getParamType(int i) const;
  int getParamNameId(int i) const;
  const char *getParamName(int i) const { return getName(getParamNameId(i)); }
  int findParam(int name_id, int start_after = -1) const;

  // Getters: by index, with a default (by name id or name), and strict by name.
#define VESTA_DATABLOCK_GETTERS(X, T)                                 \
  T get##X(int i) const;                                              \
  T get##X##ByNameId(int name_id, T def) const;                       \
  T get##X(const char *name, T def) const;                            \
  T get##X(const char *name) const;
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

  // Writers: by index, by name id (finding or appending), by name, append with a type check,
  // append by name id without one.
#define VESTA_DATABLOCK_SETTERS(X, T)                      \
  bool set##X(int i, T v);                                 \
  int set##X##ByNameId(int name_id, T v);                  \
  int set##X(const char *name, T v);                       \
  int add##X(const char *name, T v);                       \
  int addNew##X##ByNameId(int name_id, T v);
  VESTA_DATABLOCK_SETTERS(Str, const char *)
  VESTA_DATABLOCK_SETTERS(Int, int)
  VESTA_DATABLOCK_SETTERS(Bool, bool)
  VESTA_DATABLOCK_SETTERS(Real, float)
  VESTA_DATABLOCK_SETTERS(Point2, const Point2 &)
  VESTA_DATABLOCK_SETTERS(Point3, const Point3 &)
  VESTA_DATABLOCK_SETTERS(Point4, const Point4 &)
  VESTA_DATABLOCK_SETTERS(IPoint2, const IPoint2 &)
  VESTA_DATABLOCK_SETTERS(IPoint3, const IPoint3 &)
  VESTA_DATABLOCK_SETTERS(E3dcolor, E3DCOLOR)
  VESTA_DATABLOCK_SETTERS(Tm, const TMatrix &)
  VESTA_DATABLOCK_SETTERS(Int64, int64_t)
#undef VESTA_DATABLOCK_SETTERS

  bool removeParam(int i);
  bool removeParam(const char *name);

public:
  DataBlockNM *nameMap = nullptr;
  DataBlockTab<DataBlock *> blocks;
  ParamsTab params;
  DataBlockTab<uint32_t> complexParams;
  int32_t nameId = -1;
  uint32_t valid : 1;
  uint32_t isRoot : 1;
  uint32_t subBlock : 1;
  uint32_t sharedNameMap : 1;
  uint32_t robustLoad : 1;
  uint32_t binaryOnly : 1;
  uint32_t allocStep : 5;
  uint32_t hashBucketSizeExp : 3;
  uint32_t flagsReserved : 18;

  // Sorted set of the distinct string values of a tree, with the summed size of their table entries.
  class StringValMap;

private:
  friend struct DataBlockPriv;
  friend class DataBlockParser;

  bool load(IGenLoad &crd, const char *const *strings, int string_count, const BaseNameMap *v1_names,
    bool little_endian, const HashNameMapBucketsConv *conv, int version, int depth);
  void save(IGenSave &cwr, const StringValMap &strings, bool little_endian) const;
  void fillNameMap(StringValMap &strings) const;

  struct EmptyBlockTag
  {};
  explicit DataBlock(EmptyBlockTag);
};

// Expands "#name" include names to "<root>/name".
class GenericRootIncludeFileResolver : public DataBlock::IIncludeFileResolver
{
public:
  GenericRootIncludeFileResolver();
  ~GenericRootIncludeFileResolver();
  GenericRootIncludeFileResolver(const GenericRootIncludeFileResolver &) = delete;
  GenericRootIncludeFileResolver &operator=(const GenericRootIncludeFileResolver &) = delete;

  bool resolveIncludeFile(String &inout_fname) override;
  void setRoot(const char *root);
  const char *getRoot() const;

private:
  String *rootPtr; // engine String on strmem, kept out of line to keep this header light
};

extern GenericRootIncludeFileResolver gen_root_inc_resv;
