// Diagnostics of the loaded dump: invalid-variant marks, class listings as goldens over generated dumps
// (the same text from a read-only image and from disk), opcode and type names, debug class selection.
#include "dumpTestUtil.h"
#include "shaderDumpInfo.h"

#include <memory/vestaMem.h>
#include <osApiWrappers/romFsMount.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <fstream>
#include <iterator>
#include <string>

using namespace shaderbindump;
using vesta_test::CheckCapture;

namespace
{
// The tests load into the program-wide shBinDump and change the debug selection and the
// invalid-variant marks, so teardown has to undo all three. The capture hooks go back last, so
// output from the cleanup itself is still captured.
struct DumpInfo : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  shdump_test::DumpBuf bytes; // outlives the loaded dump
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    // The selection is a pointer into shBinDump.classes, so it is stepped back before the dump is
    // cleared. Each call moves one class down and the call at class 0 gives null, which ends the
    // loop.
    while (shClassUnderDebug)
      debug_prev_shader();
    resetInvalidVariantMarks();
    shBinDump.clear();
    hooks.restore();
  }
  // Joins the captured debug records with nothing between them, so an expected text must not count
  // on line breaks that the messages lack. Records of other levels are left out.
  static std::string debugText()
  {
    std::string s;
    for (auto &l : CheckCapture::logs)
      if (l.first == LOGLEVEL_DEBUG)
        s += l.second;
    return s;
  }
};

std::string golden_path(const char *name) { return std::string(VESTA_TEST_SRC_DIR) + "/golden/" + name; }
// A file that can't be opened gives an empty string, so a missing golden shows up as a failed
// comparison. Binary mode keeps the line ends byte for byte.
std::string golden(const char *name)
{
  std::ifstream f(golden_path(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The rich description with a QLOOKUP over keys 0, 10 and 20 and a pass without a first reference.
mkshdump::DumpDesc listing_description()
{
  mkshdump::DumpDesc d = shdump_test::rich_description();
  d.intervals.push_back({"fog_density", 2, 0, std::vector<float>(24, 0.f)});
  for (size_t i = 0; i < 24; i++)
    d.intervals.back().bounds[i] = float(i);
  mkshdump::ClassDesc c;
  c.name = "q_table";
  // The piece refers to its interval by index, so this line needs fog_density to be the last one
  // pushed.
  c.st.pieces = {{(uint16_t)(d.intervals.size() - 1), 1}};
  c.st.mapType = 3;
  // The first half holds the sorted keys and the second half their values, here indexes into
  // c.code. Codes 0 to 9 give 0, codes 10 to 19 give 1, and key 20 gives 1.
  c.st.mapData = {0, 10, 20, 0, 1, 1};
  c.locals = {mkshdump::int_var("q_int", -3)};
  c.initCode = {0, 0x7 | (5 << 8)};
  for (int k = 0; k < 2; k++)
  {
    mkshdump::CodeDesc code;
    mkshdump::PassDesc p;
    // Code 0 leaves its references at the default and so supplies the pass without a first
    // reference. Code 1 fills them in.
    if (k == 1)
      p.refs = {{0, 0, 0xFFFF, 0xFFFF, 0}};
    code.passes = {p};
    code.stVarMap = {0 | (8 << 16)};
    c.code.push_back(code);
  }
  d.classes.push_back(c);
  return d;
}

// Clearing first drops the load messages, which name the source file and would make the image and
// disk texts differ. The classes come in table order, then the global variables.
std::string listing_of_loaded()
{
  CheckCapture::clear();
  for (const ShaderClass &cls : shBinDump.classes)
    dumpShaderInfo(cls);
  dumpVars(shBinDump.globVars);
  std::string s;
  for (auto &l : CheckCapture::logs)
    if (l.first == LOGLEVEL_DEBUG)
      s += l.second;
  return s;
}
} // namespace

TEST_F(DumpInfo, MarksAreKeptPerClassOnce)
{
  EXPECT_FALSE(hasShaderInvalidVariants(0));
  // The result tells whether the mark is new, so the same triple gives true once and false after
  // that.
  EXPECT_TRUE(markInvalidVariant(10, 3, 0xFFFF));
  EXPECT_FALSE(markInvalidVariant(10, 3, 0xFFFF));
  EXPECT_TRUE(hasShaderInvalidVariants(10));
  // Marking class 10 must not make the classes below it look marked.
  for (int i = 0; i < 10; i++)
    EXPECT_FALSE(hasShaderInvalidVariants(i)) << i;
  // a sorted set: many marks in any order are each new once
  const uint16_t codes[] = {9, 1, 7, 3, 5, 0xFFFF, 0x8000, 2};
  for (uint16_t c : codes)
    EXPECT_TRUE(markInvalidVariant(2, c, 1)) << c;
  for (uint16_t c : codes)
    EXPECT_FALSE(markInvalidVariant(2, c, 1)) << c;
  // Both codes form the key: (1, 2) is new although (1, 1) is already marked for class 2.
  EXPECT_TRUE(markInvalidVariant(2, 1, 2));
  // A negative class index is accepted by both calls, has no marks and can't be given one.
  EXPECT_FALSE(hasShaderInvalidVariants(-1));
  EXPECT_FALSE(markInvalidVariant(-1, 0, 0));
  resetInvalidVariantMarks();
  EXPECT_FALSE(hasShaderInvalidVariants(10));
  EXPECT_TRUE(markInvalidVariant(10, 3, 0xFFFF)); // listed again after a reset
}

TEST_F(DumpInfo, ClassListingsMatchTheGoldenFromImageAndDisk)
{
  std::vector<uint8_t> plain = mkshdump::write_dump(listing_description());
  VirtualRomFsSingleFile *img =
    VirtualRomFsSingleFile::make_mem_data(tmpmem, plain.data(), (int)plain.size(), "li/gameSpirV.ps50.shdump.bin", true);
  add_rofs(img);
  ASSERT_TRUE(load_shaders_bindump("li/game", 10, shBinDump));
  std::string fromImage = listing_of_loaded();
  // The next load comes from disk, where replacing a loaded dump is refused unless reloads are
  // allowed, so the dump must be empty by then.
  shBinDump.clear();
  remove_rofs(img);
  img->release();

  vesta_test::TempDir t;
  std::string prefix = t.path("disk");
  std::ofstream(prefix + "SpirV.ps50.shdump.bin", std::ios::binary).write((const char *)plain.data(), plain.size());
  ASSERT_TRUE(load_shaders_bindump(prefix.c_str(), 10, shBinDump));
  std::string fromDisk = listing_of_loaded();

  // With the variable set, the golden is rewritten before it is compared, so the next check can't
  // fail on content in that run. The temporary stream closes at the end of the statement, so the
  // read below sees the whole text.
  if (getenv("SHADERS_WRITE_GOLDEN"))
    std::ofstream(golden_path("class_listing.txt"), std::ios::binary) << fromDisk;
  EXPECT_EQ(fromDisk, golden("class_listing.txt"));
  EXPECT_EQ(fromImage, fromDisk);
  // the QLOOKUP rows show ranges, and the last key has no row of its own
  EXPECT_NE(fromDisk.find("     0..9    ->     0:   0 "), std::string::npos);
  EXPECT_NE(fromDisk.find("    10..19   ->     1:   10 "), std::string::npos);
  EXPECT_EQ(fromDisk.find("  20.."), std::string::npos);
  // a pass without a first reference lists -1 for entry 0
  EXPECT_NE(fromDisk.find("shref[0]=(v-1,p-1,s-1,s-1)"), std::string::npos);
}

TEST_F(DumpInfo, VariableListingByType)
{
  mkshdump::DumpDesc d;
  d.globals = {mkshdump::int_var("a_int", -7), mkshdump::real_var("b_real", 0.5f), mkshdump::color_var("c_col", 1, 0.5f, 0.25f, 0),
    mkshdump::tex_var("d_tex", 12)};
  d.globals[1].isPublic = true;
  mkshdump::VarDesc buf = mkshdump::tex_var("e_buf", 4);
  // The buffer variable is built as a texture variable and then retyped, so only the type decides
  // between "tex(4)" and "buf(4)".
  buf.type = mkshdump::VT_BUFFER;
  d.globals.push_back(buf);
  d.classes.push_back({});
  d.classes[0].name = "c";
  d.classes[0].code.emplace_back();
  d.classes[0].code[0].passes.emplace_back();
  bytes.assign(mkshdump::write_dump(d));
  ASSERT_TRUE(shBinDump.loadData(bytes.data(), (int)bytes.size, true));
  // Leaves only the output of dumpVars for the exact comparison below.
  CheckCapture::clear();
  dumpVars(shBinDump.globVars);
  EXPECT_EQ(debugText(), "  0: a_int[0]= int(-7)\n"
                         "  1: public b_real[1]= real(0.500)\n"
                         "  2: c_col[2]= color4((1.000000, 0.500000, 0.250000, 0.000000))\n"
                         "  3: d_tex[3]= tex(12)\n"
                         "  4: e_buf[4]= buf(4)\n");
}

TEST_F(DumpInfo, OpcodeAndTypeNames)
{
  const std::pair<int, const char *> ops[] = {{0, "GET_GVEC"}, {4, "GET_GINT(real)"}, {18, "VPR_ARRAY"}, {36, "CALL_FUNCTION"},
    {52, "STENCIL/ON"}, {56, "STATIC_BLOCK"}, {57, "BLK_ICODE_LEN"}, {67, "GET_GBUF"}};
  for (auto &o : ops)
    EXPECT_STREQ(ShUtils::shcod_tokname(o.first), o.second);
  // Known opcodes must be named without logging anything.
  EXPECT_TRUE(CheckCapture::logs.empty());
  // Values inside the opcode range that have no name, values past its end and a negative one. The
  // log is cleared in each round so that the count of one belongs to that opcode alone.
  for (int op : {48, 50, 54, 55, 62, 68, 255, -1})
  {
    CheckCapture::clear();
    EXPECT_STREQ(ShUtils::shcod_tokname(op), "?") << op;
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "unkonwn <" + std::to_string(op) + ">"), 1) << op;
  }

  // The type sits in the bits from 16 up and the low bits must be zero: 0x30000 is float4, while
  // 0x30001 is unknown. 0x80000 and 0x110000 are gaps between or after known types.
  const std::pair<int, const char *> types[] = {{0x00000, "float1"}, {0x30000, "float4"}, {0x70000, "short4"}, {0x80000, "???"},
    {0x90000, "short2n"}, {0x100000, "half4"}, {0x110000, "???"}, {0x30001, "???"}, {-1, "???"}};
  for (auto &t : types)
    EXPECT_STREQ(ShUtils::channel_type_name(t.first), t.second) << std::hex << t.first;
  EXPECT_STREQ(ShUtils::channel_usage_name(4), "lightmap");
  EXPECT_STREQ(ShUtils::channel_usage_name(6), "???");
  EXPECT_STREQ(ShUtils::shader_var_type_name(5), "int4");
  EXPECT_STREQ(ShUtils::shader_var_type_name(6), "???");
  EXPECT_STREQ(ShUtils::fsh_version(0), "ffp");
  EXPECT_STREQ(ShUtils::fsh_version(10), "5.0");
  // Checked before the call with 11, so that the assert found afterwards must come from that call.
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_EQ(ShUtils::fsh_version(11), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("ver"));
}

TEST_F(DumpInfo, DebugSelectionStepsThroughClassesAndBackToNone)
{
  bytes.assign(mkshdump::write_dump(shdump_test::rich_description()));
  ASSERT_TRUE(shBinDump.loadData(bytes.data(), (int)bytes.size, true));
  ASSERT_GE(shBinDump.classes.size(), 2u);
  debug_prev_shader(); // nothing selected: nothing happens
  EXPECT_EQ(shClassUnderDebug, nullptr);
  debug_next_shader();
  EXPECT_EQ(shClassUnderDebug, &shBinDump.classes[0]);
  debug_next_shader();
  EXPECT_EQ(shClassUnderDebug, &shBinDump.classes[1]);
  debug_prev_shader();
  EXPECT_EQ(shClassUnderDebug, &shBinDump.classes[0]);
  debug_prev_shader();
  EXPECT_EQ(shClassUnderDebug, nullptr);
  std::string c0 = shBinDump.classes[0].name.ptr, c1 = shBinDump.classes[1].name.ptr;
  // Four messages for five calls: the first step back had nothing selected and logged nothing.
  // Stepping back to a class uses a shorter wording than stepping forward, and stepping back from
  // class 0 reports the deselection.
  EXPECT_EQ(debugText(), "Selected shader for debug: '" + c0 + "'Selected shader for debug: '" + c1 + "'Selected shader: '" + c0 +
                           "'Deselected shader for debug");
  // at the last class next does nothing
  for (size_t i = 0; i < shBinDump.classes.size() + 2; i++)
    debug_next_shader();
  EXPECT_EQ(shClassUnderDebug, &shBinDump.classes[shBinDump.classes.size() - 1]);
}
