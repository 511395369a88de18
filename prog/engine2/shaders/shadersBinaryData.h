#pragma once
// The compiled shader dump in memory. The records below are the file's own bytes: loading turns every
// stored offset into a pointer in place, so each record keeps its file size on a 64-bit build.
#include <stddef.h>
#include <stdint.h>

class IGenLoad;

namespace shaderbindump
{
// File form: u32 offset, u32 count, 8 unread bytes. Loaded: pointer (null for count 0) and count.
template <class T>
struct Slice
{
  T *ptr;
  uint64_t cnt;

  uint32_t size() const { return (uint32_t)cnt; }
  bool empty() const { return cnt == 0; }
  T *data() const { return ptr; }
  T &operator[](uint32_t i) const { return ptr[i]; }
  T *begin() const { return ptr; }
  T *end() const { return ptr + cnt; }
};
static_assert(sizeof(Slice<int>) == 16);

// File form: signed 32-bit offset in the low half (negative: none), 4 unread bytes. Loaded: pointer.
template <class T>
struct Ref
{
  T *ptr;

  T *get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};
static_assert(sizeof(Ref<int>) == 8);

enum : int
{
  SHVT_INT = 0,
  SHVT_REAL = 1,
  SHVT_COLOR4 = 2,
  SHVT_TEXTURE = 3,
  SHVT_BUFFER = 4,
  SHVT_INT4 = 5,
};

enum : uint32_t
{
  MAGIC_VSPS = 0x53505356,
  KIND_DUMP = 0x706D7564,
  KIND_DMPZ = 0x5A706D64,
  DUMP_VERSION = 0x38000000,
};

constexpr uint32_t VARIANT_NONE = 0xFFFF;  // the code has no variant
constexpr uint32_t VARIANT_EMPTY = 0xFFFE; // the variant draws nothing

// The render state record, kept as bytes until the render-state system reads it.
struct RenderStateRecord
{
  uint8_t bytes[24];
};

struct Interval
{
  enum : uint8_t
  {
    TYPE_MODE = 0,
    TYPE_LOCAL = 1,
    TYPE_GLOBAL = 2,
  };
  enum : uint16_t
  {
    MODE_2SIDED = 0,
    MODE_REAL2SIDED = 1,
    MODE_LIGHTING = 2,
  };
  Ref<float> bounds;
  uint16_t nameId;
  uint8_t type;
  uint8_t boundCount;
  uint32_t _resv;

  int getValCount() const { return boundCount + 1; }
  // Index of the first threshold above v, boundCount when none is.
  int normalizeValue(float v) const
  {
    for (int i = 0; i < boundCount; i++)
      if (bounds.ptr[i] > v)
        return i;
    return boundCount;
  }
};
static_assert(sizeof(Interval) == 16);

struct Var
{
  Ref<void> value;
  uint16_t nameId;
  uint8_t type;
  uint8_t isPublic;
  uint32_t _resv;

  template <class T>
  T &valRef() const
  {
    return *(T *)value.ptr;
  }
};
static_assert(sizeof(Var) == 16);

// Storage of a texture or buffer variable.
struct TexValue
{
  int32_t id;
  int32_t _resv;
  void *obj;
};
static_assert(sizeof(TexValue) == 16);

struct VarList
{
  Slice<Var> v;

  int size() const { return (int)v.size(); }
  // Index of the first record named by the name id, -1 when none is.
  int findVar(int name_id) const;
};
static_assert(sizeof(VarList) == 16);

struct VariantTable
{
  enum : int32_t
  {
    MAPTYPE_EQUAL = 0,
    MAPTYPE_LOOKUP = 1,
    MAPTYPE_QDIRECT = 2,
    MAPTYPE_QLOOKUP = 3,
  };
  struct IntervalBind
  {
    uint16_t intervalId;
    uint16_t totalMul;
  };
  Slice<uint16_t> mapData;
  Slice<IntervalBind> codePieces;
  int32_t mapType;
  int32_t _resv;

  unsigned qfindDirectVariant(unsigned code) const;
  unsigned qfindIntervalVariant(unsigned code) const;
  // The variant index of a code by the table's map type; VARIANT_NONE when it has none.
  unsigned findVariant(unsigned code) const;
};
static_assert(sizeof(VariantTable) == 40);

struct ShaderChannelId
{
  int32_t u, ui, t, vbu, vbui, mod;
};
static_assert(sizeof(ShaderChannelId) == 24);

struct ShaderCode
{
  static constexpr uint16_t INVALID_FSH_VPR_ID = 0xFFFF;
  static constexpr int16_t CODEFLAG_SELECTED = int16_t(0x8000);

  struct ShRef
  {
    uint16_t vprId, fshId, stcodeId, stblkcodeId, renderStateId;
  };
  static_assert(sizeof(ShRef) == 10);
  struct GlobVarCapture
  {
    int32_t globIdx, ofs;
  };
  struct Passes
  {
    Ref<ShRef> shRef[4];
    Slice<uint32_t> dynVarCode;
    Slice<GlobVarCapture> globVarCapture;
  };
  static_assert(sizeof(Passes) == 64);

  VariantTable dynVariants;
  Slice<Passes> passes;
  Slice<uint32_t> stVarMap;
  Slice<ShaderChannelId> channel;
  Slice<uint32_t> initCode;
  int16_t varSize;
  int16_t lmOfs;
  int16_t codeFlags;
  int16_t vertexStride;
  Ref<Ref<uint16_t>> suppBlocks;
};
static_assert(sizeof(ShaderCode) == 120);

struct ShaderClass
{
  Slice<ShaderCode> code;
  VariantTable stVariants;
  VarList localVars;
  Slice<uint8_t> _resvSlice;
  Ref<const char> name;
  int32_t nameId;
  int32_t vprArrayStart;
  Slice<ShaderCode::Passes> passStorage;
  Slice<uint32_t> initCode;
};
static_assert(sizeof(ShaderClass) == 136);

struct ShaderBlock
{
  uint16_t layerMask;
  uint16_t layerValue;
  uint16_t requiredMask;
  uint16_t _resv0;
  int16_t codeIndex;
  int16_t nameIndex;
  uint32_t _resv1;
  Ref<uint16_t> acceptedCodes;
};
static_assert(sizeof(ShaderBlock) == 24);

// Bytes 0x010 to 0x0FF of the file.
struct DumpTables
{
  Slice<RenderStateRecord> renderStates;
  Slice<Slice<uint32_t>> stcode;
  Slice<Slice<uint32_t>> vprCode;
  Slice<Slice<uint32_t>> fshCode;
  Slice<int32_t> vprId;
  Slice<int32_t> fshId;
  Slice<Interval> intervals;
  Slice<Ref<const char>> varMap;
  VarList globVars;
  Slice<uint8_t> _resvTable;
  Slice<uint32_t> gvMap;
  uint32_t _resvWord;
  uint32_t maxRegCount;
  Slice<Ref<const char>> classNames;
  Slice<ShaderClass> classes;
  Slice<Ref<const char>> blockNames;
  ShaderBlock *blocks;
};
static_assert(sizeof(DumpTables) == 0x100 - 0x10);
} // namespace shaderbindump

// A loaded dump. A plain object: the destructor frees nothing, clear() does.
class ScriptedShadersBinDump : public shaderbindump::DumpTables
{
public:
  void *ownedData;
  int32_t notOwned;

  ScriptedShadersBinDump();

  // A plain or packed dump from the stream; size is the whole file's. On success the dump owns its memory.
  bool load(IGenLoad &crd, int size);
  // A complete plain dump in writable memory: checked, patched in place and kept. With not_owned the
  // memory stays the caller's and is never freed.
  bool loadData(const void *data, int size, bool not_owned);
  void initAfterLoad();
  void cloneFrom(const ScriptedShadersBinDump &other);
  void clear();

  const shaderbindump::ShaderClass *findShaderClass(const char *name) const;
};

namespace shaderbindump
{
extern ScriptedShadersBinDump shBinDump;
extern ScriptedShadersBinDump shBinDumpExp;

// Derived tables of the last dump that ran initAfterLoad.
extern int16_t *globVarIntervalIdx;        // per global variable: its global interval, -1 none
extern uint8_t *globIntervalNormValues;    // per interval: normalised value of a global interval
extern const ShaderBlock *nullBlock[3];     // "!frame", "!scene", "!obj"
extern uint32_t blockStateWord;

// Name of a variable name id, "" for an id outside varMap.
inline const char *var_name(const ScriptedShadersBinDump &d, int name_id)
{
  return name_id >= 0 && (uint32_t)name_id < d.varMap.size() ? d.varMap[name_id].ptr : "";
}

void resetInvalidVariantMarks();
} // namespace shaderbindump

namespace mapbinarysearch
{
// Index of the name in a strcmp-sorted list, -1 when absent.
int bfindStrId(const shaderbindump::Slice<shaderbindump::Ref<const char>> &names, const char *name);
} // namespace mapbinarysearch

// Loads the dump for the name prefix, the running driver and the level (0 to 10) into the given dump.
bool load_shaders_bindump(const char *src_filename, int level, ScriptedShadersBinDump &target);
bool load_shaders_bindump(const char *src_filename, int level, bool sec_dump_for_exp = false);
void unload_shaders_bindump(bool sec_dump_for_exp = false);
// The file name the loader looks for (prefix, level and running driver), empty for a bad level.
void shaders_bindump_filename(char (&buf)[516], const char *src_filename, int level, uint32_t driver_code);

