// The unused-variant report against a golden text, and the variant code decoders.
#include "dumpTestUtil.h"
#include "shaderVariantInfo.h"

#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

using namespace shaderbindump;
using shdump_test::DumpBuf;
using vesta_test::CheckCapture;

namespace
{
// These are positions in the intervals list of report_description, so the two must keep the same
// order.
enum
{
  I_MODE_L, // local "mode_l": 3 values
  I_GQ,     // global "gq": 2 values
  I_2SIDED, // mode: 2 values
};

// One entry of passes becomes one pass. Two passes also need a dynamic variant to choose between
// them, so the 2SIDED interval is added as a piece with multiplier 1; a single pass has no pieces.
mkshdump::CodeDesc code(std::vector<std::vector<mkshdump::ShRefDesc>> passes, bool selected)
{
  mkshdump::CodeDesc c;
  for (auto &refs : passes)
  {
    mkshdump::PassDesc p;
    p.refs = refs;
    c.passes.push_back(p);
  }
  // Only a mark in the description; SetUp turns it into CODEFLAG_SELECTED once the dump is loaded.
  c.codeFlags = selected ? 0x1 : 0;
  c.dyn.mapType = 0;
  if (passes.size() == 2)
    c.dyn.pieces = {{I_2SIDED, 1}};
  return c;
}

mkshdump::DumpDesc report_description()
{
  mkshdump::DumpDesc d;
  // Sizes are in words of 4 bytes: the vertex programs take 1K, 2K, 256 bytes and 8K. The report
  // prints whole K, so a pixel program of 10 words shows as 0K.
  d.vprCode = {std::vector<uint32_t>(256), std::vector<uint32_t>(512), std::vector<uint32_t>(64), std::vector<uint32_t>(2048)};
  d.fshCode = {std::vector<uint32_t>(300), std::vector<uint32_t>(1024), std::vector<uint32_t>(10), std::vector<uint32_t>(700)};
  d.globals = {mkshdump::int_var("gq", 0)};
  // One bound more than splits needed would add a value: two bounds make three values, 0 to 2, and
  // one bound makes two.
  d.intervals = {{"mode_l", 1, 0, {0.5f, 1.5f}}, {"gq", 2, 0, {0.5f}}, {"", 0, 0, {0.5f}}};
  using R = mkshdump::ShRefDesc;
  R v0f0{0, 0}, v1f0{1, 0}, v1f2{1, 2}, v2f3{2, 3}, c1{0xFFFF, 1};

  mkshdump::ClassDesc a;
  a.name = "a_used_all";
  a.locals = {mkshdump::int_var("mode_l", 0)};
  a.code = {code({{v0f0}}, true)};

  mkshdump::ClassDesc b;
  b.name = "b_mixed";
  b.locals = {mkshdump::int_var("mode_l", 0)};
  b.st.mapType = 1;
  // A variant code is the sum of value * multiplier, here mode_l + 3 * gq, which gives codes 0 to
  // 5.
  b.st.pieces = {{I_MODE_L, 1}, {I_GQ, 3}};
  // One entry for each code: codes 0 and 5 lead to index 0, codes 1 and 3 to index 1, code 4 to
  // index 2, and code 2 has 0xFFFE.
  b.st.mapData = {0, 1, 0xFFFE, 1, 2, 0};
  b.code = {code({{v1f0}, {v0f0}}, true), code({{v1f2}}, false), code({{v0f0, c1}}, true)};

  mkshdump::ClassDesc c;
  c.name = "c_unused";
  c.code = {code({{v1f2, v0f0}}, false)};

  mkshdump::ClassDesc q;
  q.name = "d_qlookup";
  q.locals = {mkshdump::int_var("mode_l", 0)};
  q.st.mapType = 3;
  q.st.pieces = {{I_MODE_L, 1}};
  // Two keys, then their two indices. A key covers the codes from itself up to the next key, so
  // codes 0 and 1 give index 0 and code 2 gives index 1.
  q.st.mapData = {0, 2, 0, 1};
  mkshdump::CodeDesc q0 = code({{v2f3}, {v0f0}}, true);
  q0.dyn.mapType = 2;
  q0.dyn.pieces = {{I_MODE_L, 1}};
  // Three keys, then three indices, matched exactly: code 0 gives 0, code 1 gives 0xFFFE and code
  // 2 gives 1.
  q0.dyn.mapData = {0, 1, 2, 0, 0xFFFE, 1};
  q.code = {q0, code({{c1}}, true)};

  // The position here is the number in brackets in the report: c_unused is shader[2].
  d.classes = {a, b, c, q};
  return d;
}

struct VariantReport : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  DumpBuf buf;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    buf.assign(mkshdump::write_dump(report_description()));
    ASSERT_TRUE(shBinDump.loadData(buf.data(), (int)buf.size, true));
    // created programs: vertex 0, pixel 0 and 1; selected variants by the description's flag
    shBinDump.vprId[0] = 5;
    shBinDump.fshId[0] = 6;
    shBinDump.fshId[1] = 0x10000007;
    for (auto &cls : shBinDump.classes)
      for (auto &c : cls.code)
        if (c.codeFlags & 1)
          c.codeFlags |= ShaderCode::CODEFLAG_SELECTED;
    // Drops what loading logged, so report() holds only the output of the call under test.
    CheckCapture::clear();
  }
  void TearDown() override
  {
    shBinDump.clear();
    hooks.restore();
  }
  // Joins the debug lines only, so errors and warnings do not show up in the compared text.
  static std::string report()
  {
    std::string s;
    for (auto &l : CheckCapture::logs)
      if (l.first == LOGLEVEL_DEBUG)
      {
        s += l.second;
        if (l.second.rfind("dumping unused", 0) == 0 || l.second.rfind("total unused", 0) == 0)
          s += "\n"; // whole lines; every other piece ends its own lines
      }
    return s;
  }
};

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string, so
// the comparison fails instead of crashing.
std::string golden(const char *name)
{
  std::ifstream f(std::string(VESTA_TEST_SRC_DIR) + "/golden/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
} // namespace

TEST_F(VariantReport, WholeReportMatchesTheGolden)
{
  dump_unused_shader_variants();
  std::string got = report();
  // With the variable set, the present output becomes the golden text. The temporary stream closes
  // at the end of the statement, so the comparison below reads the new file and passes.
  if (getenv("SHADERS_WRITE_GOLDEN"))
    std::ofstream(std::string(VESTA_TEST_SRC_DIR) + "/golden/unused_variants.txt", std::ios::binary) << got;
  EXPECT_EQ(got, golden("unused_variants.txt"));
}

TEST_F(VariantReport, ClassLevelLines)
{
  dumpUnusedVariants(*shBinDump.findShaderClass("a_used_all"));
  EXPECT_EQ(report(), "--- shader[0] a_used_all (0K/1K in 0/1 VS, 0K/1K in 0/1 PS)\n");
  CheckCapture::clear();
  // programs created for another class are not counted as unused here
  dumpUnusedVariants(*shBinDump.findShaderClass("c_unused"));
  // Of the two passes only vertex 1, 512 words or 2K, and pixel 2, 40 bytes, count; vertex 0 and
  // pixel 0 have been created.
  EXPECT_EQ(report(), "--- unused shader[2] c_unused (2K in 1 VS, 0K in 1 PS)\n");
}

TEST_F(VariantReport, Decoders)
{
  const ShaderClass &b = *shBinDump.findShaderClass("b_mixed");
  // 5 = 2 + 3 * 1, so mode_l is 2 and gq is 1.
  EXPECT_EQ(decodeVariantStr(b.stVariants.codePieces, 5), "mode_l=2 gq=1 ");
  EXPECT_EQ(decodeVariantStr(b.stVariants.codePieces, 0), "mode_l=0 gq=0 ");
  // a mode interval's number (2SIDED is 0) is read as a name id, as for the others
  EXPECT_EQ(decodeVariantStr(b.code[0].dynVariants.codePieces, 1), "gq=1 ");
  const ShaderClass &a = *shBinDump.findShaderClass("a_used_all");
  EXPECT_EQ(decodeVariantStr(a.stVariants.codePieces, 0), ""); // no pieces: one code, 0

  EXPECT_EQ(getVariantCodesForIdx(b.stVariants, 0), (std::vector<int>{0, 5}));
  EXPECT_EQ(getVariantCodesForIdx(b.stVariants, 1), (std::vector<int>{1, 3}));
  // 0xFFFE is looked up like any other index and gives the code that carries it.
  EXPECT_EQ(getVariantCodesForIdx(b.stVariants, 0xFFFE), (std::vector<int>{2}));
  EXPECT_EQ(getVariantCodesForIdx(a.stVariants, 0), (std::vector<int>{0}));
  EXPECT_EQ(getVariantCodesForIdx(a.stVariants, 1), std::vector<int>{}); // EQUAL: the index equal to N
  const ShaderClass &q = *shBinDump.findShaderClass("d_qlookup");
  EXPECT_EQ(getVariantCodesForIdx(q.stVariants, 0), (std::vector<int>{0, 1}));
  EXPECT_EQ(getVariantCodesForIdx(q.stVariants, 1), (std::vector<int>{2})); // the last key covers itself
  EXPECT_EQ(getVariantCodesForIdx(q.code[0].dynVariants, 0), (std::vector<int>{0}));
  EXPECT_EQ(getVariantCodesForIdx(q.code[0].dynVariants, 1), (std::vector<int>{2}));
  // A copy, so the map type can be changed without touching the loaded dump. A type the decoder
  // does not know yields no codes.
  VariantTable odd = q.stVariants;
  odd.mapType = 7;
  EXPECT_EQ(getVariantCodesForIdx(odd, 0), std::vector<int>{});

  // Lines come in the order of the codes, 1 and then 3.
  EXPECT_EQ(decodeStaticVariants(b, 1), "  mode_l=1 gq=0 \n  mode_l=0 gq=1 \n");
  EXPECT_EQ(decodeStaticVariants(b, 7), "");
  EXPECT_EQ(decodeStaticVariants(q, 1), "  mode_l=2 \n");
}

TEST_F(VariantReport, DecodersMayRunTogether)
{
  const ShaderClass &b = *shBinDump.findShaderClass("b_mixed");
  std::vector<std::thread> t;
  // One element for each thread. Threads write to separate ints and leave the checking to the end,
  // after they have finished.
  std::vector<int> bad(4, 0);
  for (int i = 0; i < 4; i++)
    t.emplace_back([&, i] {
      for (int k = 0; k < 500; k++)
      {
        // Neighbouring threads ask for different indices at the same step, so a result kept in
        // shared storage could show up as a wrong text.
        unsigned v = (unsigned)(k + i) % 2;
        std::string s = decodeStaticVariants(b, v);
        bad[i] += s != (v ? "  mode_l=1 gq=0 \n  mode_l=0 gq=1 \n" : "  mode_l=0 gq=0 \n  mode_l=2 gq=1 \n");
      }
    });
  // All threads are joined before bad is read and before the objects they refer to go away.
  for (auto &x : t)
    x.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}
