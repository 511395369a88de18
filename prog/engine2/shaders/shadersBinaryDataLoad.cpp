// Reading, checking and patching the compiled shader dump; the lookups that need the dump alone.
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include "stateBlockStCode.h"
#include "shStateBlock.h"

#include <drv3d/d3dDriverInfo.h>
#include <drv3d/timestampDriver.h>
#include <ioSys/fileIo.h>
#include <ioSys/genIo.h>
#include <ioSys/zlibIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaFiles.h>

#include <stdio.h>
#include <string.h>
#include <utility>
#include <vector>

using namespace shaderbindump;

namespace shaderbindump
{
ScriptedShadersBinDump shBinDump;
ScriptedShadersBinDump shBinDumpExp;

namespace
{
// Backing store for the two public pointers below. initAfterLoad refills the vectors, which may
// move their memory, so it sets the pointers again each time.
std::vector<int16_t> glob_var_interval_idx;
std::vector<uint8_t> glob_interval_norm_values;
} // namespace
int16_t *globVarIntervalIdx = nullptr;
uint8_t *globIntervalNormValues = nullptr;
// Points into the memory of the dump that last ran initAfterLoad, and is null where that dump has
// no block of the name.
const ShaderBlock *nullBlock[3] = {};
uint32_t blockStateWord = 0;
} // namespace shaderbindump

namespace
{
constexpr uint32_t HEADER_SIZE = 16;
// 16 header bytes and the 0xF0 bytes of DumpTables end at 0x100, where the 16-byte slice of block
// support lists follows: 0x110 in all.
constexpr uint32_t FIXED_END = 0x110; // header plus the fixed part
constexpr uint32_t SUPPORT_LISTS_OFS = 0x100;
// deflate cannot expand data more than about 1032 times: a larger claimed length is not a real dump
constexpr uint64_t MAX_INFLATE_RATIO = 1032;
constexpr int DRV_CMD_DUMP_CHANGE = 49;

// Sent with 1 while the old tables are still filled and with 0 once the new ones are complete, so
// the driver does not see a half-built dump.
void notify_driver(ScriptedShadersBinDump *d, bool before_change)
{
  d3d::driver_command(DRV_CMD_DUMP_CHANGE, d, (void *)(intptr_t)(before_change ? 1 : 0), nullptr);
}

// A 16-byte aligned block for a dump; raw is what the heap frees.
struct DumpBlock
{
  // May differ from data, which is the aligned address inside the same allocation; freeing must
  // use this one.
  void *raw = nullptr;
  void *data = nullptr;

  explicit DumpBlock(uint32_t size) { data = inimem->allocAligned(size, 16, raw); }
  // Covers the early returns of the loaders as well as an exception thrown while a packed dump is
  // being read.
  ~DumpBlock()
  {
    if (raw)
      inimem->free(raw);
  }
  DumpBlock(const DumpBlock &) = delete;
  DumpBlock &operator=(const DumpBlock &) = delete;
  void *get() const { return data; }
  // Gives up ownership and returns the heap's address, not the aligned one. That is the value
  // ownedData must hold for clear() to free.
  void *release()
  {
    void *r = raw;
    raw = data = nullptr;
    return r;
  }
};

// Turns the stored offsets of one dump into pointers. Every table that holds pointers or run-time
// state is claimed byte by byte, so no two of them overlap and nothing is patched twice; plain data
// may be shared but must not overlap a claimed table.
enum class Use
{
  PLAIN,         // read-only data, may be shared
  CLAIM,         // holds pointers or run-time state: no overlap at all
  CHECKED_LATER, // lies inside a claimed table; check_indices places it
};

struct Patcher
{
  uint8_t *base;
  uint32_t size;
  // One byte for each byte of the dump, 1 where a claimed table lies.
  std::vector<uint8_t> claimed;
  // Offset and length of the plain ranges. They are kept for plainClear, because a table claimed
  // later may still overlap them.
  std::vector<std::pair<uint32_t, uint32_t>> plain;
  const char *error = nullptr;

  Patcher(uint8_t *b, uint32_t sz) : base(b), size(sz), claimed(sz, 0) {}

  // Keeps the first reason and returns false, so that a check can fail with a single return
  // statement.
  bool bad(const char *why)
  {
    if (!error)
      error = why;
    return false;
  }
  uint32_t ofsOf(const void *p) const { return uint32_t((const uint8_t *)p - base); }
  // Comparing ofs with size first keeps the subtraction from wrapping. In a dump of 0x200 bytes,
  // offset 0x1F0 has room for 16 bytes, not for 17. Alignment is tested on the offset alone, which
  // is enough because loadData insists on a 16-byte aligned base.
  bool inRange(uint32_t ofs, uint64_t bytes, size_t align) const
  {
    return ofs % align == 0 && ofs <= size && bytes <= size - ofs;
  }
  // Expects a range that inRange has accepted. All bytes are tested before the first is marked.
  bool claim(const void *p, uint64_t bytes)
  {
    uint32_t ofs = ofsOf(p);
    for (uint64_t i = 0; i < bytes; i++)
      if (claimed[ofs + i])
        return bad("tables overlap");
    memset(&claimed[ofs], 1, bytes);
    return true;
  }
  bool use(const void *p, uint64_t bytes, Use how)
  {
    if (!bytes || how == Use::CHECKED_LATER)
      return true;
    if (how == Use::CLAIM)
      return claim(p, bytes);
    plain.emplace_back(ofsOf(p), (uint32_t)bytes);
    return true;
  }
  // Meaningful only after the last claim. Plain ranges may overlap each other, just not a claimed
  // table.
  bool plainClear()
  {
    for (auto &r : plain)
      for (uint32_t i = 0; i < r.second; i++)
        if (claimed[r.first + i])
          return bad("data overlaps a table");
    return true;
  }

  // The stored offset and count occupy the same 16 bytes as the pointer and count that replace
  // them, so they are copied out first. With a count of 0 the offset is ignored, and after a range
  // error the slice is left empty.
  template <class T>
  bool slice(Slice<T> &s, Use how)
  {
    uint32_t raw[2];
    memcpy(raw, &s, sizeof(raw));
    s.ptr = nullptr;
    s.cnt = 0;
    if (raw[1] == 0)
      return true;
    // Computed in 64 bits: a count of 0x20000000 with 16-byte records would wrap to 0 in 32 bits
    // and pass the range check.
    uint64_t bytes = uint64_t(raw[1]) * sizeof(T);
    if (!inRange(raw[0], bytes, alignof(T)))
      return bad("a table lies outside the dump");
    s.ptr = (T *)(base + raw[0]);
    s.cnt = raw[1];
    return use(s.ptr, bytes, how);
  }
  // A negative offset is a valid "none" and gives a null pointer with true, so callers that need a
  // target must test the pointer themselves.
  template <class T>
  bool ref(Ref<T> &r, uint64_t bytes, size_t align, Use how)
  {
    int32_t ofs;
    memcpy(&ofs, &r, sizeof(ofs));
    r.ptr = nullptr;
    if (ofs < 0)
      return true;
    if (!inRange((uint32_t)ofs, bytes, align))
      return bad("a reference lies outside the dump");
    r.ptr = (T *)(base + ofs);
    return use(r.ptr, bytes, how);
  }
  // Unlike ref, a missing name is an error. The terminator must lie inside the dump, which lets
  // later strcmp calls run without a length.
  bool name(Ref<const char> &r)
  {
    int32_t ofs;
    memcpy(&ofs, &r, sizeof(ofs));
    r.ptr = nullptr;
    if (ofs < 0 || (uint32_t)ofs >= size)
      return bad("a name lies outside the dump");
    const void *end = memchr(base + ofs, 0, size - ofs);
    if (!end)
      return bad("a name is not terminated");
    r.ptr = (const char *)(base + ofs);
    return use(r.ptr, (const uint8_t *)end - (base + ofs) + 1, Use::PLAIN);
  }
  // A u16 list ended by 0xFFFF.
  bool list16(Ref<uint16_t> &r)
  {
    // A null pointer can mean "no list" or a failed check; error is still unset in the first case,
    // which is accepted.
    if (!ref(r, 2, 2, Use::CHECKED_LATER) || !r.ptr)
      return error == nullptr;
    uint32_t ofs = ofsOf(r.ptr);
    // The scan stops at the end of the dump. The recorded length includes the end mark: 3, 7,
    // 0xFFFF takes 6 bytes.
    for (uint32_t n = 0; ofs + n * 2 + 2 <= size; n++)
      if (r.ptr[n] == 0xFFFF)
        return use(r.ptr, (n + 1) * 2, Use::PLAIN);
    return bad("a list is not terminated");
  }

  bool varValue(Var &v, Use how)
  {
    // Value sizes by type number: 4 bytes for int and real, 16 for the others. Types from texture
    // upwards are aligned to 8, since TexValue holds a pointer.
    static const uint8_t bytes[] = {4, 4, 16, 16, 16, 16};
    if (v.type > SHVT_INT4)
      return bad("unknown variable type");
    if (!ref(v.value, bytes[v.type], v.type >= SHVT_TEXTURE ? 8 : 4, how))
      return false;
    // valRef dereferences without a test, so a variable with no storage is refused here.
    return v.value.ptr ? true : bad("a variable has no value");
  }
  bool table(VariantTable &t) { return slice(t.mapData, Use::PLAIN) && slice(t.codePieces, Use::PLAIN); }
};

// Number of codes of a variant table (the last piece is the most significant).
uint64_t code_count(const ScriptedShadersBinDump &d, const VariantTable &t)
{
  // With no pieces there is the single code 0. Otherwise the last piece sets the range: an
  // interval with 2 thresholds has 3 values, and with a totalMul of 4 that gives 12 codes, 0 to
  // 11. The interval id must have been checked before the call.
  if (t.codePieces.empty())
    return 1;
  const auto &last = t.codePieces[t.codePieces.size() - 1];
  return uint64_t(d.intervals[last.intervalId].boundCount + 1) * last.totalMul;
}

// The two highest 16-bit values are markers, not indices, and are accepted whatever the count.
bool valid_variant(uint32_t idx, uint32_t target_count) { return idx < target_count || idx >= VARIANT_EMPTY; }

bool check_table(Patcher &p, const ScriptedShadersBinDump &d, const VariantTable &t, uint32_t target_count)
{
  for (auto &piece : t.codePieces)
  {
    // Has to come before code_count, which indexes the intervals with this id.
    if (piece.intervalId >= d.intervals.size())
      return p.bad("a variant table names an unknown interval");
    // A zero in the last piece would make the code count 0, and the range checks below would then
    // pass without looking at anything.
    if (piece.totalMul == 0)
      return p.bad("a variant table has a zero multiplier");
  }
  uint64_t codes = code_count(d, t);
  switch (t.mapType)
  {
    case VariantTable::MAPTYPE_EQUAL:
      // With this map type findVariant returns the code itself, so there must be a variant for
      // each code.
      if (codes > target_count)
        return p.bad("a variant table maps past its variants");
      return true;
    case VariantTable::MAPTYPE_LOOKUP:
      if (t.mapData.size() < codes)
        return p.bad("a lookup table is shorter than its codes");
      for (uint64_t i = 0; i < codes; i++)
        if (!valid_variant(t.mapData[(uint32_t)i], target_count))
          return p.bad("a variant table maps past its variants");
      return true;
    case VariantTable::MAPTYPE_QDIRECT:
    case VariantTable::MAPTYPE_QLOOKUP:
    {
      // The first half of mapData holds the keys and the second half their values. The values
      // alone are checked as indices; a code that matches no key gives VARIANT_NONE.
      uint32_t n = t.mapData.size() / 2;
      if (t.mapData.size() % 2)
        return p.bad("a key table has no value for its last key");
      for (uint32_t i = 0; i < n; i++)
        if (!valid_variant(t.mapData[n + i], target_count))
          return p.bad("a variant table maps past its variants");
      return true;
    }
    default: return p.bad("unknown variant map type");
  }
}

bool check_shref(Patcher &p, const ScriptedShadersBinDump &d, const ShaderCode::ShRef &r)
{
  // 0xFFFF stands for "none"; other ids must be inside their table. stcodeId and stblkcodeId both
  // index stcode.
  auto ok = [](uint16_t id, uint32_t n) { return id == ShaderCode::INVALID_FSH_VPR_ID || id < n; };
  if (!ok(r.vprId, d.vprCode.size()) || !ok(r.fshId, d.fshCode.size()) || !ok(r.stcodeId, d.stcode.size()) ||
      !ok(r.stblkcodeId, d.stcode.size()) || !ok(r.renderStateId, d.renderStates.size()))
    return p.bad("a shader reference names an unknown table entry");
  return true;
}

// Indices checked once, after patching, against the tables they index.
bool check_indices(Patcher &p, const ScriptedShadersBinDump &d, const Slice<Slice<Ref<uint16_t>>> &support)
{
  // A program id is used for the code and for its handle alike, so the paired tables must have the
  // same length for one range check to cover both.
  if (d.vprId.size() != d.vprCode.size() || d.fshId.size() != d.fshCode.size())
    return p.bad("program handle tables differ from the program tables");
  for (auto &cod : d.stcode)
  {
    const char *why = nullptr;
    if (!check_stcode_operands(cod, d, why))
      return p.bad(why);
  }
  for (auto &v : d.globVars.v)
    if (v.nameId >= d.varMap.size())
      return p.bad("a variable names an unknown name");
  for (uint32_t g : d.gvMap)
    if ((g & 0xFFFF) >= d.varMap.size() || (g >> 16) >= d.globVars.v.size())
      return p.bad("the global variable map names an unknown variable");
  for (uint32_t i = 0; i < d.blockNames.size(); i++)
  {
    const ShaderBlock &b = d.blocks[i];
    // A block may go without code, marked by -1, but not without a name.
    if ((b.codeIndex != -1 && (b.codeIndex < 0 || (uint32_t)b.codeIndex >= d.stcode.size())) || b.nameIndex < 0 ||
        (uint32_t)b.nameIndex >= d.blockNames.size())
      return p.bad("a block names an unknown table entry");
  }
  for (auto &cls : d.classes)
  {
    if (!check_table(p, d, cls.stVariants, cls.code.size()))
      return false;
    for (auto &v : cls.localVars.v)
      if (v.nameId >= d.varMap.size())
        return p.bad("a variable names an unknown name");
    // Init code comes in pairs of words, the first being the index of a local variable; an odd
    // count would leave a pair without its second word.
    if (cls.initCode.size() % 2)
      return p.bad("an init code list is cut short");
    for (uint32_t i = 0; i < cls.initCode.size(); i += 2)
      if (cls.initCode[i] >= cls.localVars.v.size())
        return p.bad("an init code names an unknown variable");
    // Passes are checked once here, through the class's storage. The codes below then need to
    // prove only that their own passes are a run of these.
    for (auto &pass : cls.passStorage)
    {
      for (auto &r : pass.shRef)
        if (r.ptr && !check_shref(p, d, *r.ptr))
          return false;
      for (auto &c : pass.globVarCapture)
        if (c.globIdx < 0 || (uint32_t)c.globIdx >= d.globVars.v.size())
          return p.bad("a capture names an unknown global variable");
    }
    for (auto &code : cls.code)
    {
      if (!check_table(p, d, code.dynVariants, code.passes.size()))
        return false;
      // Only records of passStorage had their offsets turned into pointers, so a code's run must
      // stay inside it and start on a record. Passes are 64 bytes: a start 128 bytes in is pass 2,
      // one 96 bytes in is refused.
      if (code.passes.size() &&
          (code.passes.begin() < cls.passStorage.begin() || code.passes.end() > cls.passStorage.end() ||
            ((const uint8_t *)code.passes.begin() - (const uint8_t *)cls.passStorage.begin()) % sizeof(ShaderCode::Passes)))
        return p.bad("a code's passes lie outside its class");
      for (uint32_t m : code.stVarMap)
        if ((m & 0xFFFF) >= cls.localVars.v.size())
          return p.bad("a variable map names an unknown variable");
      if (code.initCode.size() % 2)
        return p.bad("an init code list is cut short");
      if (code.suppBlocks.ptr)
      {
        // The references a code uses were patched as part of the support lists, so its run of one
        // reference per pass must fit in a single list. The alignment tested in patch_dump puts
        // its start on an entry.
        bool inside = false;
        for (auto &lists : support)
          if (code.suppBlocks.ptr >= lists.begin() && code.suppBlocks.ptr + code.passes.size() <= lists.end())
            inside = true;
        if (!inside)
          return p.bad("block support lists lie outside their table");
      }
    }
  }
  return true;
}

// Steps 4 to 7 of the load: every offset of the dump becomes a pointer, then every index is checked.
bool patch_dump(ScriptedShadersBinDump &d, uint8_t *base, uint32_t size, const char *&error)
{
  Patcher p(base, size);
  auto done = [&](bool ok) {
    error = p.error;
    return ok;
  };
  // The fixed part is read from the copy in the object; the file's own bytes there stay as stored.
  if (!p.slice(d.renderStates, Use::PLAIN) || !p.slice(d.stcode, Use::CLAIM) || !p.slice(d.vprCode, Use::CLAIM) || !p.slice(d.fshCode, Use::CLAIM) ||
      !p.slice(d.vprId, Use::CLAIM) || !p.slice(d.fshId, Use::CLAIM) || !p.slice(d.intervals, Use::CLAIM) || !p.slice(d.varMap, Use::CLAIM) ||
      !p.slice(d.globVars.v, Use::CLAIM) || !p.slice(d._resvTable, Use::PLAIN) || !p.slice(d.gvMap, Use::PLAIN) ||
      !p.slice(d.classNames, Use::CLAIM) || !p.slice(d.classes, Use::CLAIM) || !p.slice(d.blockNames, Use::CLAIM))
    return done(false);
  // The block table is stored as a bare offset with no count; its length is that of blockNames,
  // which therefore has to be patched first. A zero word means no table.
  uint64_t blocksWord;
  memcpy(&blocksWord, &d.blocks, 8);
  d.blocks = nullptr;
  if (blocksWord != 0)
  {
    uint32_t ofs = uint32_t(blocksWord);
    uint64_t bytes = uint64_t(d.blockNames.size()) * sizeof(ShaderBlock);
    if (!p.inRange(ofs, bytes, alignof(ShaderBlock)))
      return done(p.bad("the block table lies outside the dump"));
    d.blocks = (ShaderBlock *)(base + ofs);
    if (!p.claim(d.blocks, bytes))
      return done(false);
  }
  else if (!d.blockNames.empty())
    return done(p.bad("blocks are named but have no records"));

  // Block support lists: the slice at 0x100 is read, not kept.
  Slice<Slice<Ref<uint16_t>>> support;
  // This slice lies just past the tables copied into the object. Its lists are patched in place,
  // so the suppBlocks pointers set further down reach finished references.
  memcpy(&support, base + SUPPORT_LISTS_OFS, sizeof(support));
  if (!p.slice(support, Use::CLAIM))
    return done(false);
  for (auto &lists : support)
  {
    if (!p.slice(lists, Use::CLAIM))
      return done(false);
    for (auto &r : lists)
      if (!p.list16(r))
        return done(false);
  }

  // The inner slices sit inside the outer tables claimed above, which is what guarantees that each
  // is patched once.
  for (auto *codes : {&d.stcode, &d.vprCode, &d.fshCode})
    for (auto &s : *codes)
      if (!p.slice(s, Use::PLAIN))
        return done(false);
  for (auto &iv : d.intervals)
  {
    if (!p.ref(iv.bounds, uint64_t(iv.boundCount) * 4, 4, Use::PLAIN))
      return done(false);
    // normalizeValue reads boundCount thresholds without testing the pointer.
    if (iv.boundCount && !iv.bounds.ptr)
      return done(p.bad("an interval has no thresholds"));
  }
  for (auto *names : {&d.varMap, &d.classNames, &d.blockNames})
    for (auto &n : *names)
      if (!p.name(n))
        return done(false);
  // Global values are written at run time and so may not share bytes with anything. Local
  // variables' values are taken as plain data below and may be shared.
  for (auto &v : d.globVars.v)
    if (!p.varValue(v, Use::CLAIM))
      return done(false);
  for (uint32_t i = 0; i < d.blockNames.size(); i++)
    if (!p.list16(d.blocks[i].acceptedCodes))
      return done(false);

  for (auto &cls : d.classes)
  {
    if (!p.slice(cls.code, Use::CLAIM) || !p.table(cls.stVariants) || !p.slice(cls.localVars.v, Use::CLAIM))
      return done(false);
    for (auto &v : cls.localVars.v)
      if (!p.varValue(v, Use::PLAIN))
        return done(false);
    if (!p.slice(cls._resvSlice, Use::PLAIN))
      return done(false);
    if (cls.nameId < 0 || (uint32_t)cls.nameId >= d.classNames.size())
      return done(p.bad("a class names an unknown class name"));
    // The name's stored bytes are not used: the pointer is taken from classNames, whose entries
    // were patched and checked above.
    cls.name.ptr = d.classNames[cls.nameId].ptr;
    if (!p.slice(cls.passStorage, Use::CLAIM))
      return done(false);
    for (auto &pass : cls.passStorage)
    {
      for (auto &r : pass.shRef)
        if (!p.ref(r, sizeof(ShaderCode::ShRef), alignof(ShaderCode::ShRef), Use::PLAIN))
          return done(false);
      if (!p.slice(pass.dynVarCode, Use::PLAIN) || !p.slice(pass.globVarCapture, Use::PLAIN))
        return done(false);
    }
    if (!p.slice(cls.initCode, Use::PLAIN))
      return done(false);
    for (auto &code : cls.code)
    {
      // a code's passes are a run of its class's pass storage
      if (!p.table(code.dynVariants) || !p.slice(code.passes, Use::CHECKED_LATER) || !p.slice(code.stVarMap, Use::PLAIN) ||
          !p.slice(code.channel, Use::PLAIN) || !p.slice(code.initCode, Use::PLAIN))
        return done(false);
      // The file gives no count here; there is one reference per pass. Just the range is tested
      // now, and check_indices later ties it to a support list.
      uint64_t bytes = uint64_t(code.passes.size()) * sizeof(Ref<uint16_t>);
      int32_t ofs;
      memcpy(&ofs, &code.suppBlocks, sizeof(ofs));
      code.suppBlocks.ptr = nullptr;
      if (ofs >= 0)
      {
        if (!p.inRange((uint32_t)ofs, bytes, alignof(Ref<uint16_t>)))
          return done(p.bad("a reference lies outside the dump"));
        code.suppBlocks.ptr = (Ref<uint16_t> *)(base + ofs);
      }
    }
  }
  // Both steps need everything before them: plainClear the full set of claims, check_indices the
  // finished pointers. If a plain range overlaps a table, the indices are not read at all.
  return done(p.plainClear() && check_indices(p, d, support));
}
} // namespace

ScriptedShadersBinDump::ScriptedShadersBinDump()
{
  memset(static_cast<DumpTables *>(this), 0, sizeof(DumpTables));
  ownedData = nullptr;
  notOwned = 0;
}

void ScriptedShadersBinDump::clear()
{
  // Sent before the memory goes, while the driver can still read the tables.
  notify_driver(this, true);
  // A clone, or a dump on the caller's memory, just forgets its pointers. The reset below makes a
  // second clear() harmless, as there is nothing left to free.
  if (ownedData && !notOwned)
    inimem->free(ownedData);
  memset(static_cast<DumpTables *>(this), 0, sizeof(DumpTables));
  ownedData = nullptr;
  notOwned = 0;
}

void ScriptedShadersBinDump::cloneFrom(const ScriptedShadersBinDump &other)
{
  // Copies the pointers, not the data, so the clone is usable only as long as the source's memory
  // is. Marking it as not owned keeps clear() from freeing that memory twice.
  static_cast<DumpTables &>(*this) = other;
  ownedData = other.ownedData;
  notOwned = 1;
}

bool ScriptedShadersBinDump::load(IGenLoad &crd, int size)
{
  clear();
  uint32_t hdr[4];
  if (crd.tryRead(hdr, sizeof(hdr)) != (int)sizeof(hdr))
    return false;
  if (hdr[0] != MAGIC_VSPS || (hdr[1] != KIND_DUMP && hdr[1] != KIND_DMPZ))
  {
    VES_FATAL("can't load shaders, header %d %d", (int)hdr[0], (int)hdr[1]);
    return false;
  }
  // Tested before the subtraction below, which would wrap for a size under 16.
  if (size < (int)HEADER_SIZE)
    return false;
  // For a packed file, the last header word is the length of the whole unpacked dump, which brings
  // its own plain header.
  uint32_t length = hdr[1] == KIND_DUMP ? (uint32_t)size : hdr[3];
  uint64_t packed = uint64_t(size) - HEADER_SIZE;
  // Checked before the block is allocated, so that a damaged length does not cause a huge
  // allocation. 1000 packed bytes may claim up to 1032064 bytes.
  if (hdr[1] == KIND_DMPZ && (length < FIXED_END || length > 0x7FFFFFFFu || length > packed * MAX_INFLATE_RATIO + 64))
  {
    logerr("[SH] packed shader dump claims %u bytes from %u packed", length, (unsigned)packed);
    return false;
  }
  DumpBlock block(length);
  if (hdr[1] == KIND_DUMP)
  {
    // The header has already been read from the stream, so it is put back in front: loadData
    // expects the complete file.
    memcpy(block.get(), hdr, sizeof(hdr));
    int rest = size - (int)HEADER_SIZE;
    if (crd.tryRead((uint8_t *)block.get() + HEADER_SIZE, rest) != rest)
      return false;
  }
  else
  {
    ZlibLoadCB z(crd, (int)packed, false, false);
    z.read(block.get(), (int)length); // a short or broken stream throws
    z.close();
  }
  if (!loadData(block.get(), (int)length, false))
    return false;
  // loadData leaves ownedData null, so the block still frees the memory if it fails. Ownership
  // moves to the dump only after success.
  ownedData = block.release();
  return true;
}

bool ScriptedShadersBinDump::loadData(const void *data, int size, bool not_owned)
{
  clear();
  // A smaller buffer could not hold the header, the tables and the support slice, which are all
  // read without further size tests.
  if (!data || size < (int)FIXED_END)
    return false;
  uint8_t *base = (uint8_t *)data;
  uint32_t hdr[4];
  memcpy(hdr, base, sizeof(hdr));
  // The last header word counts the bytes after the header: a dump of 0x5010 bytes must say
  // 0x5000. The sum is made in 64 bits so that a large value cannot wrap round to a match.
  if (hdr[0] != MAGIC_VSPS || hdr[1] != KIND_DUMP || hdr[2] != DUMP_VERSION || uint64_t(hdr[3]) + HEADER_SIZE != (uint64_t)size)
    return false;
  if ((uintptr_t)base % 16)
  {
    logerr("[SH] shader dump at %p is not 16-byte aligned", data);
    return false;
  }
  // The fixed tables are patched in this copy, while the records they point to are patched in the
  // buffer itself.
  memcpy(static_cast<DumpTables *>(this), base + HEADER_SIZE, sizeof(DumpTables));
  ownedData = nullptr;
  notOwned = not_owned ? 1 : 0;
  const char *error = nullptr;
  if (!patch_dump(*this, base, (uint32_t)size, error))
  {
    logerr("[SH] broken shader dump: %s", error ? error : "?");
    // Some pointers may already be set, so the tables are emptied. The buffer may be partly
    // patched too, so the same bytes can't be loaded a second time.
    memset(static_cast<DumpTables *>(this), 0, sizeof(DumpTables));
    notOwned = 0;
    return false;
  }
  // The derived tables are built before the driver is told, so that it finds the dump complete.
  initAfterLoad();
  notify_driver(this, false);
  return true;
}

void ScriptedShadersBinDump::initAfterLoad()
{
  static const char *const nullNames[3] = {"!frame", "!scene", "!obj"};
  blockStateWord = 0;
  for (int layer = 0; layer < 3; layer++)
  {
    int id = mapbinarysearch::bfindStrId(blockNames, nullNames[layer]);
    nullBlock[layer] = id >= 0 && blocks ? &blocks[id] : nullptr;
    // Gathers the layer values of the null blocks that exist, giving the state word to start from.
    if (nullBlock[layer])
      blockStateWord |= nullBlock[layer]->layerValue;
  }
  if (this == &shBinDump)
    shaders_internal::size_block_init_code(); // every block id has its entry before any block code runs
  VES_ASSERT(globVars.v.size() < 0x2000);
  VES_ASSERT(varMap.size() < 0x2000);

  // Both tables start from neutral values: -1 for a variable with no global interval and 0 for an
  // interval with no usable value.
  glob_var_interval_idx.assign(globVars.v.size(), -1);
  glob_interval_norm_values.assign(intervals.size(), 0);
  globVarIntervalIdx = glob_var_interval_idx.data();
  globIntervalNormValues = glob_interval_norm_values.data();

  for (uint32_t i = 0; i < intervals.size(); i++)
  {
    const Interval &iv = intervals[i];
    if (iv.type != Interval::TYPE_GLOBAL)
      continue;
    // gvMap is sorted by its low 16 bits
    int lo = 0, hi = (int)gvMap.size() - 1, g = -1;
    while (lo <= hi)
    {
      int mid = (lo + hi) / 2;
      uint32_t key = gvMap[mid] & 0xFFFF;
      if (key == iv.nameId)
      {
        g = int(gvMap[mid] >> 16);
        break;
      }
      if (key < iv.nameId)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    if (g < 0 || (uint32_t)g >= globVars.v.size())
      continue; // a global interval of an unknown variable stays at 0
    // Reads the variable's current value, so a dump put back after a failed reload gets tables
    // that match what it holds now, not what its file contained.
    const Var &v = globVars.v[g];
    float val;
    switch (v.type)
    {
      case SHVT_INT: val = (float)v.valRef<int32_t>(); break;
      case SHVT_REAL: val = v.valRef<float>(); break;
      case SHVT_TEXTURE: val = 0; break;
      // Colours, buffers and int4 values have no single number to place in an interval, so their
      // interval keeps 0 and the variable keeps -1.
      default: continue;
    }
    // When two intervals name the same variable, the later one is kept here, though each gets its
    // own normalised value.
    glob_var_interval_idx[g] = (int16_t)i;
    // With thresholds 1 and 2.5, a value of 2 gives 1, the index of the first threshold above it;
    // a value of 3 gives 2.
    glob_interval_norm_values[i] = (uint8_t)iv.normalizeValue(val);
  }
}

const ShaderClass *ScriptedShadersBinDump::findShaderClass(const char *name) const
{
  // The position in classNames serves as the index in classes, so the two lists must run in the
  // same order.
  int id = mapbinarysearch::bfindStrId(classNames, name);
  return id >= 0 && (uint32_t)id < classes.size() ? &classes[id] : nullptr;
}

int mapbinarysearch::bfindStrId(const Slice<Ref<const char>> &names, const char *name)
{
  int n = (int)names.size();
  if (n == 0 || !name)
    return -1;
  int c = strcmp(name, names[0].ptr);
  if (c < 0)
    return -1;
  if (c == 0)
    return 0;
  if (n == 1)
    return -1;
  c = strcmp(name, names[n - 1].ptr);
  if (c > 0)
    return -1;
  if (c == 0)
    return n - 1;
  // Both ends have been compared, so the name now lies strictly between names[lo] and names[hi],
  // and stays so. Looking for "b" in "a", "c", "e": mid 1 moves hi to 1, then mid is 0, equal to
  // lo, and the name is absent.
  int lo = 0, hi = n - 1;
  for (;;)
  {
    int mid = (lo + hi) / 2;
    c = strcmp(name, names[mid].ptr);
    if (c == 0)
      return mid;
    if (mid == lo)
      return -1;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
}

int VarList::findVar(int name_id) const
{
  for (uint32_t i = 0; i < v.size(); i++)
    if (v[i].nameId == name_id)
      return (int)i;
  return -1;
}

unsigned VariantTable::qfindDirectVariant(unsigned code) const
{
  // Keys must ascend for the search to work. With mapData 2, 5, 9, 0, 1, 3, code 5 is key 1 and
  // gives value 1, while code 6 has no key and gives VARIANT_NONE.
  uint32_t n = mapData.size() / 2;
  int lo = 0, hi = (int)n - 1;
  while (lo <= hi)
  {
    int mid = (lo + hi) / 2;
    if (mapData[mid] == code)
      return mapData[n + mid];
    if (mapData[mid] < code)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return VARIANT_NONE;
}

// Key i covers the codes from key i up to key i+1 - 1; the last key covers itself.
unsigned VariantTable::qfindIntervalVariant(unsigned code) const
{
  uint32_t n = mapData.size() / 2;
  if (n == 0 || code < mapData[0] || code > mapData[n - 1])
    return VARIANT_NONE;
  // The last key has no successor to bound it, so it is answered here and the loop can rely on
  // code being below mapData[hi].
  if (code == mapData[n - 1])
    return mapData[n + n - 1];
  uint32_t lo = 0, hi = n - 1; // mapData[lo] <= code < mapData[hi]
  while (hi - lo > 1)
  {
    uint32_t mid = (lo + hi) / 2;
    if (mapData[mid] <= code)
      lo = mid;
    else
      hi = mid;
  }
  // With mapData 0, 4, 10, 2, 7, 2, code 6 falls under key 4 and gives 7; code 10 gives 2 and code
  // 11 VARIANT_NONE.
  return mapData[n + lo];
}

unsigned VariantTable::findVariant(unsigned code) const
{
  switch (mapType)
  {
    // No range test here: check_table made sure that the codes this table's pieces can form are
    // all valid indices.
    case MAPTYPE_EQUAL: return code;
    case MAPTYPE_LOOKUP: return code < mapData.size() ? mapData[code] : VARIANT_NONE;
    case MAPTYPE_QDIRECT: return qfindDirectVariant(code);
    case MAPTYPE_QLOOKUP: return qfindIntervalVariant(code);
    default: return VARIANT_NONE;
  }
}

void shaders_bindump_filename(char (&buf)[516], const char *src_filename, int level, uint32_t driver_code)
{
  static const char *const models[11] = {"ps11", "ps11", "ps13", "ps14", "ps20", "ps2b", "ps2a", "ps30", "ps40", "ps41", "ps50"};
  // Left empty for a level out of range, which load_shaders_bindump takes as a failure.
  buf[0] = 0;
  const char *verStr = level >= 0 && level <= 10 ? models[level] : nullptr;
  VES_ASSERT(verStr);
  if (!verStr)
    return;
  // Packs the first character into the lowest byte: "GL33" becomes 0x33334C47.
  auto code = [](const char (&t)[5]) { return uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24; };
  // The driver's mark goes right after the prefix. Prefix "game" at level 8 gives
  // game.ps40.shdump.bin by default and gameSpirV.ps40.shdump.bin for the "VULK" code.
  const char *pattern = "%s.%s.shdump.bin";
  if (driver_code == code("GL33") || driver_code == code("GLE3"))
    pattern = "%sGL.%s.shdump.bin";
  else if (driver_code == code("DX12"))
    pattern = "%sDX12.%s.shdump.bin";
  else if (driver_code == code("VULK"))
    pattern = "%sSpirV.%s.shdump.bin";
  else if (driver_code == 0x34535000)
    pattern = "%sPS4.%s.shdump.bin";
  else if (driver_code == 0x35535000)
    pattern = "%sPS5.%s.shdump.bin";
  else if (driver_code == 0x4C544D00)
    pattern = "%sMTL.%s.shdump.bin";
  snprintf(buf, sizeof(buf), pattern, src_filename ? src_filename : "", verStr);
}

bool load_shaders_bindump(const char *src_filename, int level, ScriptedShadersBinDump &target)
{
  char name[516];
  shaders_bindump_filename(name, src_filename, level, d3d::get_driver_code());
  shaders_internal::init_stateblocks();
  if (!name[0])
    return false;

  // An image in ROFS is preferred to a file on disk. It replaces the target outright: loadData
  // clears the target first, so a broken image leaves it empty, while the file path below keeps
  // the old dump until the new one is accepted.
  GenSlice<const char> image = rofs_get_file_data(name);
  if (image.ptr)
  {
    debug("[SH] Loading precompiled shaders from ROFS::'%s'...[%p]", name, image.ptr);
    // Patching writes pointers and run-time state: the image's bytes are copied, never patched.
    if (image.cnt < (intptr_t)FIXED_END || image.cnt > 0x7FFFFFFF)
    {
      target.clear();
      return false;
    }
    DumpBlock copy((uint32_t)image.cnt);
    memcpy(copy.get(), image.ptr, image.cnt);
    if (!target.loadData(copy.get(), (int)image.cnt, false))
      return false;
    // As in load(), the copy stays with the block until loadData has succeeded.
    target.ownedData = copy.release();
    return true;
  }

  if (!shaders_internal::shader_reload_allowed && target.classes.size())
  {
    VES_FATAL("shader reload is disabled by project");
    return false;
  }

  FullFileLoadCB crd;
  // A missing file leaves the target untouched and returns false, which is what lets the start-up
  // loop go on to a lower level.
  if (!crd.open(name, VF_READ | VF_QUIET_MISSING))
  {
    debug("[SH] Precompiled shader file '%s' not found", name);
    return false;
  }
  // prev takes over the pointers and the ownership by plain copy. The target must then be
  // overwritten with a fresh object; otherwise the clear() inside load() would free the memory
  // prev still uses.
  ScriptedShadersBinDump prev = target;
  target = ScriptedShadersBinDump();

  debug("[SH] Loading precompiled shaders from '%s'...", name);
  bool ok = false;
  try
  {
    int64_t len = vf_length(crd.fileHandle);
    // The length is passed on as an int, so a failed query or a file beyond 0x7FFFFFFF bytes is
    // refused first.
    ok = len >= 0 && len <= 0x7FFFFFFF && target.load(crd, (int)len);
  }
  catch (const IGenLoad::LoadException &)
  {
    debug("[SH] exception while loading %s!", name);
  }
  if (ok)
  {
    debug("[SH] Precompiled shaders from '%s' loaded OK", name);
    // By now the target is the new dump, and the old one must stay allocated until the materials
    // have moved over; only then is it freed.
    if (shaders_internal::reload_shaders_materials(prev))
    {
      prev.clear();
      return true;
    }
  }
  // Frees whatever the failed load left behind, then hands the old dump and its ownership back.
  target.clear();
  target = prev;
  if (target.classes.size())
  {
    // The interval tables and null block pointers may have been rebuilt for the rejected dump,
    // whose memory is gone, so they are made again for the old one.
    target.initAfterLoad();
    return false;
  }
  // Reached only when there was no earlier dump to fall back on.
  debug("[SH] Invalid '%s' version", name);
  VES_FATAL("Invalid '%s' version - recompile shaders!", name);
  return false;
}

bool load_shaders_bindump(const char *src_filename, int level, bool sec_dump_for_exp)
{
  VES_ASSERT(!sec_dump_for_exp);
  return load_shaders_bindump(src_filename, level, sec_dump_for_exp ? shBinDumpExp : shBinDump);
}

void unload_shaders_bindump(bool sec_dump_for_exp)
{
  VES_ASSERT(!sec_dump_for_exp);
  (sec_dump_for_exp ? shBinDumpExp : shBinDump).clear();
  resetInvalidVariantMarks();
}
