/*
 * The helpers carry a shader dump through a round trip: rich_description extends the GUI
 * description, the writer turns it into bytes, DumpBuf holds them while the loader patches them in
 * place, and expect_dump_equals checks the loaded tables field by field. The description keeps its
 * own order while the loaded dump is sorted by name, so classes and blocks are sorted on a copy
 * before they are compared. A loaded dump points into its DumpBuf, which therefore has to outlive
 * it.
 */
#pragma once
// Shared pieces of the shader dump tests: the GUI's compiled SPIR-V, writable 16-aligned copies of a
// dump, and a comparison of a loaded dump with the description it was written from.
#include "shadersBinaryData.h"
#include "shdumpWriter.h"

#include <gtest/gtest.h>

#include <string.h>
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace shdump_test
{
// The path is built from SHDUMP_DIR. A file that can't be opened gives an empty vector and no
// error, and trailing bytes that don't fill a 32-bit word are dropped: 10 bytes give 2 words.
inline std::vector<uint32_t> read_spirv(const char *name)
{
  std::ifstream f(std::string(SHDUMP_DIR) + "/" + name, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> w(b.size() / 4);
  memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

// Without full only the two default shaders are filled in. With it the optional features are
// switched on, and so are the globals that rich_description builds on, such as gui_write_to_z,
// which one of its intervals names.
inline mkshdump::GuiOptions gui_options(bool full)
{
  mkshdump::GuiOptions o;
  o.vertexSpirv = read_spirv("gui_default.vert.spv");
  o.pixelSpirv = read_spirv("gui_default.frag.spv");
  if (full)
  {
    o.blur = o.fontEffects = o.colorMatrix = o.mask = true;
    o.blurSpirv = read_spirv("gui_blur.frag.spv");
    o.globals = {{"gui_write_to_z", 0}, {"gui_test_depth", 0}, {"gui_user_const_ps_no", 8}, {"gui_user_const_vs_no", 40}};
  }
  return o;
}

// Writable memory that the loader may patch: 16-byte aligned.
struct DumpBuf
{
  // The element type is what gives the alignment; a byte vector would promise none. Its length is
  // rounded up, so the real byte count is kept in size and is the one to pass to the loader.
  std::vector<std::max_align_t> words;
  size_t size = 0;

  DumpBuf() = default;
  explicit DumpBuf(const std::vector<uint8_t> &bytes) { assign(bytes); }
  void assign(const std::vector<uint8_t> &bytes)
  {
    size = bytes.size();
    // Rounds up and adds one element, so data() is not null even for an empty dump, and the bytes
    // after the end are zero. With 16-byte elements, 20 bytes give (20 + 15) / 16 + 1 = 3
    // elements.
    words.assign((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1, std::max_align_t{});
    if (size)
      memcpy(words.data(), bytes.data(), size);
  }
  uint8_t *data() { return (uint8_t *)words.data(); }
};

// Copies the slice so that EXPECT_EQ compares length and contents in one step and prints both
// sides on failure.
template <class T>
std::vector<T> vec(const shaderbindump::Slice<T> &s)
{
  return std::vector<T>(s.begin(), s.end());
}

// An empty slice must also have a null pointer, not just a zero count.
inline void expect_words(const shaderbindump::Slice<uint32_t> &s, const std::vector<uint32_t> &want, const char *what)
{
  EXPECT_EQ(vec(s), want) << what;
  if (want.empty())
  {
    EXPECT_EQ(s.ptr, nullptr) << what;
  }
}

// The ASSERT_EQ on the piece count returns from this helper only; the caller goes on with its next
// check. It has to stay before the loop, which indexes both lists with the same i.
inline void expect_table(const shaderbindump::VariantTable &t, const mkshdump::VariantTableDesc &want)
{
  EXPECT_EQ(t.mapType, want.mapType);
  EXPECT_EQ(vec(t.mapData), want.mapData);
  ASSERT_EQ(t.codePieces.size(), want.pieces.size());
  for (size_t i = 0; i < want.pieces.size(); i++)
  {
    EXPECT_EQ(t.codePieces[i].intervalId, want.pieces[i].interval);
    EXPECT_EQ(t.codePieces[i].totalMul, want.pieces[i].totalMul);
  }
}

// Variables are compared by position, so the loader has to keep the order in which the description
// lists them.
inline void expect_vars(const ScriptedShadersBinDump &d, const shaderbindump::VarList &l, const std::vector<mkshdump::VarDesc> &want)
{
  ASSERT_EQ(l.v.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
  {
    const auto &v = l.v[i];
    EXPECT_STREQ(shaderbindump::var_name(d, v.nameId), want[i].name.c_str());
    EXPECT_EQ(v.type, want[i].type);
    EXPECT_EQ(v.isPublic != 0, want[i].isPublic);
    // Types up to VT_REAL hold one 4-byte value; the later ones are compared as 16 bytes.
    // Comparing 16 bytes for a real would read into whatever follows its value.
    size_t n = want[i].type <= mkshdump::VT_REAL ? 4 : 16;
    EXPECT_EQ(memcmp(v.value.ptr, want[i].value.data(), n), 0) << want[i].name;
  }
}

// Every table of the loaded dump against the description.
inline void expect_dump_equals(const ScriptedShadersBinDump &d, const mkshdump::DumpDesc &want)
{
  using namespace shaderbindump;
  ASSERT_EQ(d.renderStates.size(), want.renderStates.size());
  for (size_t i = 0; i < want.renderStates.size(); i++)
    EXPECT_EQ(memcmp(d.renderStates[i].bytes, want.renderStates[i].data(), 24), 0);
  auto expectCode = [&](const Slice<Slice<uint32_t>> &s, const std::vector<std::vector<uint32_t>> &w, const char *what) {
    ASSERT_EQ(s.size(), w.size()) << what;
    for (size_t i = 0; i < w.size(); i++)
      expect_words(s[i], w[i], what);
  };
  expectCode(d.stcode, want.stcode, "stcode");
  expectCode(d.vprCode, want.vprCode, "vprCode");
  expectCode(d.fshCode, want.fshCode, "fshCode");
  // Each shader has one id entry, and right after loading all of them are -1: loading alone
  // assigns no program.
  EXPECT_EQ(vec(d.vprId), std::vector<int32_t>(want.vprCode.size(), -1));
  EXPECT_EQ(vec(d.fshId), std::vector<int32_t>(want.fshCode.size(), -1));
  EXPECT_GE(d.maxRegCount, 8u);

  std::vector<std::string> names = mkshdump::var_names(want);
  ASSERT_EQ(d.varMap.size(), names.size());
  // The position in varMap is the name id that variables and intervals refer to, so the order
  // matters as much as the text.
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_STREQ(d.varMap[i].ptr, names[i].c_str());

  ASSERT_EQ(d.intervals.size(), want.intervals.size());
  for (size_t i = 0; i < want.intervals.size(); i++)
  {
    const Interval &iv = d.intervals[i];
    const auto &w = want.intervals[i];
    EXPECT_EQ(iv.type, w.type);
    EXPECT_EQ(iv.boundCount, w.bounds.size());
    EXPECT_EQ(std::vector<float>(iv.bounds.ptr, iv.bounds.ptr + iv.boundCount), w.bounds);
    // nameId has two meanings: for type 0 it is the mode number itself, for the other types an
    // index into the variable names. Looking a mode up as a name would give an unrelated string.
    if (w.type == 0)
    {
      EXPECT_EQ(iv.nameId, w.mode);
    }
    else
    {
      EXPECT_STREQ(var_name(d, iv.nameId), w.var.c_str());
    }
  }

  expect_vars(d, d.globVars, want.globals);
  ASSERT_EQ(d.gvMap.size(), want.globals.size());
  for (uint32_t i = 0; i < d.gvMap.size(); i++)
  {
    // An entry packs the global's index in the high 16 bits and its name id in the low 16:
    // 0x00020005 is global 2 with name id 5. The index is asserted before it is used on the next
    // line.
    uint32_t g = d.gvMap[i] >> 16;
    ASSERT_LT(g, d.globVars.v.size());
    EXPECT_EQ(d.gvMap[i] & 0xFFFF, d.globVars.v[g].nameId);
    if (i)
    {
      // Name ids must rise strictly, so the map is sorted and a global listed twice fails here.
      EXPECT_LT(d.gvMap[i - 1] & 0xFFFF, d.gvMap[i] & 0xFFFF);
    }
  }

  std::vector<mkshdump::ClassDesc> classes = want.classes;
  // The dump holds classes in strcmp order, whatever order the description added them in. The sort
  // works on a copy and leaves want as it was.
  std::sort(classes.begin(), classes.end(), [](auto &a, auto &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
  ASSERT_EQ(d.classes.size(), classes.size());
  ASSERT_EQ(d.classNames.size(), classes.size());
  for (size_t c = 0; c < classes.size(); c++)
  {
    const ShaderClass &cls = d.classes[c];
    const auto &w = classes[c];
    SCOPED_TRACE(w.name);
    EXPECT_STREQ(d.classNames[c].ptr, w.name.c_str());
    EXPECT_STREQ(cls.name.ptr, w.name.c_str());
    EXPECT_EQ(cls.nameId, (int)c);
    EXPECT_EQ(cls.vprArrayStart, w.vprArrayStart);
    // The lookup has to return the address of the record in the table, not just an equal class.
    EXPECT_EQ(d.findShaderClass(w.name.c_str()), &cls);
    expect_table(cls.stVariants, w.st);
    expect_vars(d, cls.localVars, w.locals);
    EXPECT_EQ(vec(cls.initCode), w.initCode);
    ASSERT_EQ(cls.code.size(), w.code.size());
    // Follows the class's pass storage through its codes: each code's passes must start where the
    // previous code's ended. For a_first, with two codes of two passes, the runs start at 0 and 2
    // and the end check below expects 4.
    const ShaderCode::Passes *pass = cls.passStorage.begin();
    for (size_t k = 0; k < w.code.size(); k++)
    {
      const ShaderCode &code = cls.code[k];
      const auto &wc = w.code[k];
      expect_table(code.dynVariants, wc.dyn);
      EXPECT_EQ(vec(code.stVarMap), wc.stVarMap);
      EXPECT_EQ(vec(code.initCode), wc.initCode);
      EXPECT_EQ(code.varSize, wc.varSize);
      EXPECT_EQ(code.lmOfs, wc.lmOfs);
      EXPECT_EQ(code.codeFlags, wc.codeFlags);
      EXPECT_EQ(code.vertexStride, wc.vertexStride);
      ASSERT_EQ(code.channel.size(), wc.channels.size());
      for (size_t i = 0; i < wc.channels.size(); i++)
        EXPECT_EQ(memcmp(&code.channel[i], &wc.channels[i], 24), 0);
      ASSERT_EQ(code.passes.size(), wc.passes.size());
      if (!wc.passes.empty())
      {
        EXPECT_EQ(code.passes.begin(), pass); // a run of the class's pass storage
      }
      pass += wc.passes.size();
      for (size_t p = 0; p < wc.passes.size(); p++)
      {
        const auto &pr = code.passes[p];
        const auto &wp = wc.passes[p];
        // A pass has four reference slots however many the description fills. The unused ones must
        // be null, which is what users test before they read a slot.
        for (size_t r = 0; r < 4; r++)
        {
          if (r >= wp.refs.size())
          {
            EXPECT_EQ(pr.shRef[r].ptr, nullptr);
            continue;
          }
          ASSERT_NE(pr.shRef[r].ptr, nullptr);
          const auto &s = *pr.shRef[r].ptr;
          const auto &ws = wp.refs[r];
          EXPECT_EQ(s.vprId, ws.vpr);
          EXPECT_EQ(s.fshId, ws.fsh);
          EXPECT_EQ(s.stcodeId, ws.stcode);
          EXPECT_EQ(s.stblkcodeId, ws.stblkcode);
          EXPECT_EQ(s.renderStateId, ws.renderState);
        }
        expect_words(pr.dynVarCode, wp.dynVarCode, "dynVarCode");
        ASSERT_EQ(pr.globVarCapture.size(), wp.globVarCapture.size());
        for (size_t i = 0; i < wp.globVarCapture.size(); i++)
        {
          EXPECT_EQ(pr.globVarCapture[i].globIdx, wp.globVarCapture[i].first);
          EXPECT_EQ(pr.globVarCapture[i].ofs, wp.globVarCapture[i].second);
        }
      }
      // Without support lists the whole table is null. Otherwise there is one list for each pass,
      // ended by 0xFFFF.
      if (wc.suppBlocks.empty())
      {
        EXPECT_EQ(code.suppBlocks.ptr, nullptr);
      }
      else
      {
        ASSERT_NE(code.suppBlocks.ptr, nullptr);
        for (size_t p = 0; p < wc.suppBlocks.size(); p++)
        {
          std::vector<uint16_t> l;
          for (const uint16_t *x = code.suppBlocks.ptr[p].ptr; *x != 0xFFFF; x++)
            l.push_back(*x);
          EXPECT_EQ(l, wc.suppBlocks[p]);
        }
      }
    }
    EXPECT_EQ(pass, cls.passStorage.end());
  }

  std::vector<mkshdump::BlockDesc> blocks = want.blocks;
  // Blocks are stored by name too: "!scene", "!frame", "global_frame" in the description load as
  // "!frame", "!scene", "global_frame", and nameIndex below must equal that position.
  std::sort(blocks.begin(), blocks.end(), [](auto &a, auto &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
  ASSERT_EQ(d.blockNames.size(), blocks.size());
  // blocks is a bare pointer without a count of its own. It is null when there are no blocks, and
  // its length is that of blockNames.
  EXPECT_EQ(d.blocks == nullptr, blocks.empty());
  for (size_t i = 0; i < blocks.size(); i++)
  {
    const ShaderBlock &b = d.blocks[i];
    EXPECT_STREQ(d.blockNames[i].ptr, blocks[i].name.c_str());
    EXPECT_EQ(b.layerMask, blocks[i].layerMask);
    EXPECT_EQ(b.layerValue, blocks[i].layerValue);
    EXPECT_EQ(b.requiredMask, blocks[i].requiredMask);
    EXPECT_EQ(b.codeIndex, blocks[i].codeIndex);
    EXPECT_EQ(b.nameIndex, (int16_t)i);
    std::vector<uint16_t> acc;
    // The list has no length, only the 0xFFFF end mark, so a block that accepts nothing still
    // needs a list holding just the mark.
    for (const uint16_t *x = b.acceptedCodes.ptr; *x != 0xFFFF; x++)
      acc.push_back(*x);
    EXPECT_EQ(acc, blocks[i].accepted);
  }
}

// A description that uses every table: blocks, support lists, captures, mode and global intervals.
inline mkshdump::DumpDesc rich_description()
{
  // Starts from the full GUI dump and appends, so the indices of the GUI's own globals, intervals
  // and code stay valid.
  mkshdump::DumpDesc d = mkshdump::gui_description(gui_options(true));
  d.globals.push_back(mkshdump::real_var("fog_density", 0.3f));
  // The full dump's mask globals with values of their own.
  for (mkshdump::VarDesc &g : d.globals)
    if (g.name == "mask_tex")
      g = mkshdump::tex_var("mask_tex", 7);
    else if (g.name == "mask_matrix_line_0")
    {
      g = mkshdump::color_var("mask_matrix_line_0", 1, 2, 3, 4);
      g.isPublic = true;
    }
  // The variant tables below name intervals by index. If fog_density is number 2, as the map
  // comment below takes it, number 4 is the mode interval pushed two after it, so the order of
  // these pushes matters.
  d.intervals.push_back({"fog_density", 2, 0, {0.25f, 0.5f}});
  d.intervals.push_back({"gui_write_to_z", 2, 0, {0.5f}});
  d.intervals.push_back({"", 0, 1, {0.5f}}); // REAL2SIDED
  d.stcode.push_back({0x11223344});
  d.blocks = {{"!scene", 0x0C, 0x04, 0, -1, {0, 4}}, {"!frame", 0x03, 0x01, 0x0C, 2, {0x01}}, {"global_frame", 0x03, 0x02, 0, -1, {}}};

  mkshdump::ClassDesc extra;
  // Added after the GUI's classes although its name sorts early, so the comparison depends on the
  // sort by name.
  extra.name = "a_first";
  extra.vprArrayStart = 12;
  extra.locals = {mkshdump::real_var("fade", 0.75f), mkshdump::tex_var("tex", 3)};
  // The words come in pairs, and the first of a pair is the index of a local: 1 is "tex".
  extra.initCode = {1, 0x10 | (2 << 8)};
  extra.st.pieces = {{2, 1}};
  extra.st.mapType = 3; // QLOOKUP over the fog interval's three values
  extra.st.mapData = {0, 2, 0, 1};
  for (int k = 0; k < 2; k++)
  {
    mkshdump::CodeDesc c;
    c.dyn.pieces = {{4, 1}};
    c.dyn.mapType = 1; // LOOKUP
    // The interval has one bound and so two values: 0 picks pass 1, the full one, and 1 picks
    // 0xFFFE, which is no variant.
    c.dyn.mapData = {1, 0xFFFE};
    mkshdump::PassDesc empty;
    mkshdump::PassDesc full;
    // The order is vertex shader, pixel shader, dynamic code, static block code, render state,
    // with 0xFFFF for none. Two references leave the other two slots of the pass null, and the
    // empty pass leaves all four.
    full.refs = {{0, 0, 0, 0xFFFF, 1}, {0xFFFF, 0, 0xFFFF, 0xFFFF, 0}};
    full.dynVarCode = {5, 6, 7};
    full.globVarCapture = {{0, 0}, {4, 16}};
    c.passes = {empty, full};
    // A word holds the local's index in the low half and its byte offset in the high half. "fade"
    // takes 4 bytes at 0 and "tex" 16 bytes at 4, which makes the varSize of 20 below.
    c.stVarMap = {0, 1 | (4 << 16)};
    c.varSize = 20;
    c.lmOfs = 3;
    c.codeFlags = 0x11;
    c.vertexStride = 12;
    c.channels = {{0, 0, 0x20000, 0, 0, 0}};
    c.initCode = {16, 0x10};
    // Only the second code gets support lists, one for each of its two passes, so both the null
    // table and a filled one are covered.
    if (k == 1)
      c.suppBlocks = {{1, 2}, {0x0C}};
    extra.code.push_back(c);
  }
  d.classes.push_back(extra);
  return d;
}
} // namespace shdump_test
