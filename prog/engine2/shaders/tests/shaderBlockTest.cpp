// Shader blocks selected by name on their layers, and the block state word that follows them.
#include "blockTestEnv.h"
#include "cachedStateBlock.h"

using namespace block_test;
using namespace shaderbindump;
using vesta_test::CheckCapture;

namespace
{
struct ShaderBlocks : Env
{
  // Ids by layer: frame, scene, object. The ids and the state word are separate records and can
  // disagree, so the tests compare both.
  static std::vector<int> current() { return {ShaderGlobal::getBlock(0), ShaderGlobal::getBlock(1), ShaderGlobal::getBlock(2)}; }
};
} // namespace

TEST_F(ShaderBlocks, SelectingResettingAndChangingTheWord)
{
  load();
  const int fa = id("frame_a"), fb = id("frame_b"), sa = id("scene_a"), oa = id("obj_a");
  enum Op
  {
    SET,
    RESET,
    CHANGE
  };
  // The steps build on each other: each starts from the word and ids the previous one left, so
  // reordering or removing one changes the later expectations.
  struct Step
  {
    const char *what;
    Op op;
    const char *block;
    int layer;
    unsigned word; // for CHANGE
    // Two bits per layer, the frame lowest. All ones means not set and 0 is the null value. 0x35
    // is 11 01 01: object not set, scene_a (1), frame_a (1).
    unsigned wantWord;
    std::vector<int> wantCurrent;
  } steps[] = {
    {"frame marks the later layers not set", SET, "frame_a", 0, 0, 0x3D, {fa, -1, -1}},
    {"scene accepted under frame_a", SET, "scene_a", 1, 0, 0x35, {fa, sa, -1}},
    {"object accepted under scene_a", SET, "obj_a", 2, 0, 0x15, {fa, sa, oa}},
    {"a new frame keeps the later ids", SET, "frame_b", 0, 0, 0x3E, {fb, sa, oa}},
    {"resetting the scene resets the object", RESET, nullptr, 1, 0, 0x02, {fb, -1, -1}},
    {"layer -1 applies without an id", SET, "scene_b", -1, 0, 0x3A, {fb, -1, -1}},
    {"a null frame field resets all three", CHANGE, nullptr, 0, 0x3C, 0x00, {-1, -1, -1}},
    {"a word selects layer by layer, lower id first", CHANGE, nullptr, 0, 0x15, 0x15, {fa, sa, oa}},
    {"the same word changes nothing", CHANGE, nullptr, 0, 0x15, 0x15, {fa, sa, oa}},
    {"resetting the object leaves the others", RESET, nullptr, 2, 0, 0x05, {fa, sa, -1}},
    {"resetting the frame resets all", RESET, nullptr, 0, 0, 0x00, {-1, -1, -1}},
  };
  EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0u);
  for (const Step &s : steps)
  {
    SCOPED_TRACE(s.what);
    if (s.op == SET)
      ShaderGlobal::setBlock(id(s.block), s.layer, false);
    else if (s.op == RESET)
      ShaderGlobal::setBlock(-1, s.layer, false);
    else
      ShaderGlobal::changeStateWord(s.word);
    EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), s.wantWord);
    EXPECT_EQ(current(), s.wantCurrent);
  }
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(ShaderBlocks, CompatibilityAndDecoding)
{
  // The description has to be changed before load() for the extra block to be found by name.
  desc.blocks.push_back(desc.blocks[2]); // "frame_a" again, with the null value
  desc.blocks.back().name = "frame_zero";
  desc.blocks.back().layerValue = 0;
  load();
  ShaderGlobal::setBlock(id("frame_a"), 0, false);
  ShaderGlobal::setBlock(id("scene_a"), 1, false);
  EXPECT_TRUE(ShaderGlobal::checkBlockCompatible(id("obj_a"), 2));
  EXPECT_TRUE(ShaderGlobal::checkBlockCompatible(id("obj_a"), -1));
  EXPECT_FALSE(ShaderGlobal::checkBlockCompatible(id("obj_a"), 1)) << "another layer's block";
  EXPECT_TRUE(ShaderGlobal::checkBlockCompatible(-1, 2));
  EXPECT_TRUE(ShaderGlobal::checkBlockCompatible(id("obj_b"), 2)) << "no requirement";
  // The id of scene_a survives this call while its field in the word becomes 3. The checks below
  // fail because compatibility follows the word, not the remembered ids.
  ShaderGlobal::setBlock(id("frame_b"), 0, false); // the scene field is all ones now
  EXPECT_EQ(ShaderGlobal::getBlock(1), id("scene_a"));
  EXPECT_FALSE(ShaderGlobal::checkBlockCompatible(id("obj_a"), 2));
  EXPECT_FALSE(ShaderGlobal::checkBlockCompatible(id("scene_a"), 1));

  // decodeBlock looks only at the layer's own two bits. 0x08 on layer 1 is 2, scene_b; 0x30 on
  // layer 2 is 3, not set, reported as -3.
  struct Case
  {
    unsigned word;
    int layer;
    int want;
  } cases[] = {
    {0x00, 0, -1}, // the null value wins over frame_zero
    {0x01, 0, id("frame_a")}, // lower id than zz_frame_a2
    {0x03, 0, -3},
    {0x08, 1, id("scene_b")},
    {0x30, 2, -3},
    {0x20, 2, id("obj_b")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ShaderGlobal::decodeBlock(c.word, c.layer), c.want) << std::hex << c.word << " layer " << c.layer;
  EXPECT_TRUE(CheckCapture::asserts.empty());
  ShaderGlobal::decodeBlock(0, 3);
  EXPECT_TRUE(CheckCapture::hasAssert("layer>=0 && layer<shaderbindump::MAX_BLOCK_LAYERS"));
}

TEST_F(ShaderBlocks, RefusalsLeaveWordAndCodeAlone)
{
  // Each block gets code that sets a constant, so that running it would leave a trace in what
  // select() returns.
  const std::vector<uint32_t> code = {imm(0, 1.f), makeOp2(SHCOD_FSH_CONST, 0, 0)};
  load({{"frame_a", code}, {"frame_b", code}, {"scene_a", code}});
  ShaderGlobal::setBlock(id("frame_b"), 0, false);
  // Three separate refusals: a scene whose required frame is not current, a block from another
  // layer, and a layer that does not exist. The required mask is 3 shifted by twice the layer, so
  // 000C for layer 1.
  struct Case
  {
    const char *block;
    int layer;
    const char *fatal;
  } cases[] = {
    {"scene_a", 1, "block <scene_a> cannot be set when stateWord=003E\n\ncurrent blocks=(frame_b:NULL:NULL)\n"},
    {"frame_a", 1, "block <frame_a> doesn't belong to layer #1, block mask=0003, required=000C"},
    {"frame_a", 5, "shader block layer is invalid = 5"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.fatal);
    CheckCapture::clear();
    EXPECT_EQ(select(c.block, c.layer), "") << "no code ran";
    EXPECT_TRUE(CheckCapture::fatalContains(c.fatal));
    EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0x3Eu);
    EXPECT_EQ(current(), (std::vector<int>{id("frame_b"), -1, -1}));
  }
  CheckCapture::clear();
  // The wrong layer is reported, yet the id is still returned.
  EXPECT_EQ(ShaderGlobal::getBlockId("frame_a", 2), id("frame_a"));
  EXPECT_TRUE(CheckCapture::fatalContains("block <frame_a> doesn't belong to layer #2, block mask=0003, required=0030"));
  CheckCapture::clear();
  ShaderGlobal::setBlock(-1, 3, false);
  EXPECT_TRUE(CheckCapture::hasAssert("layer>=0 && layer<shaderbindump::MAX_BLOCK_LAYERS"));
  EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0x3Eu);
}

TEST_F(ShaderBlocks, LayerWithoutNullBlock)
{
  // In this description the object layer has no null block, so its field can be neither marked as
  // not set nor selected.
  desc = layered_desc(false);
  load();
  EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0u);
  EXPECT_EQ(ShaderGlobal::decodeBlock(0x10, 2), -2);
  ShaderGlobal::setBlock(id("frame_a"), 0, false);
  // 0x0D is 00 11 01: the scene field is marked, the object field stays 0.
  EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0x0Du) << "only layers with a null block are marked";
  ShaderGlobal::setBlock(id("scene_a"), 1, false);
  select("obj_b", 2);
  EXPECT_TRUE(CheckCapture::fatalContains("shader block no nullblock in layer = 2"));
  EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0x05u);
  // 0x25 is 10 01 01. The frame and scene fields already match, and the object field asking for 2
  // is not taken over.
  ShaderGlobal::changeStateWord(0x25); // stops at the layer without a null block
  EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0x05u);
  ShaderGlobal::setBlock(-1, 1, false);
  EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0x01u);
}

TEST_F(ShaderBlocks, BeforeAnyDumpAndAround)
{
  EXPECT_EQ(ShaderGlobal::getBlock(0), -1);
  // With no dump loaded, selecting and looking up do nothing and report no fatal.
  ShaderGlobal::setBlock(3, 0, true);
  EXPECT_EQ(ShaderGlobal::getCurBlockStateWord(), 0u);
  EXPECT_EQ(ShaderGlobal::getBlockId("frame_a"), -1);
  EXPECT_TRUE(CheckCapture::fatals.empty());

  // The return value is the previous setting, hence false here and true on the next call, which
  // also restores the default for later tests.
  EXPECT_FALSE(ShaderGlobal::enableAutoBlockChange(true));
  EXPECT_TRUE(autoBlockStateWordChange);
  EXPECT_TRUE(ShaderGlobal::enableAutoBlockChange(false));

  load();
  // An arbitrary cached index. It survives setBlock when the last argument is false and is dropped
  // when it is true.
  shaders_internal::cached_state_block = 5;
  ShaderGlobal::setBlock(id("frame_a"), 0, false);
  EXPECT_EQ(shaders_internal::cached_state_block, 5u);
  ShaderGlobal::setBlock(id("frame_b"), 0, true);
  EXPECT_EQ(shaders_internal::cached_state_block, shaders_internal::NO_CACHED_STATE_BLOCK);
  EXPECT_EQ(ShaderGlobal::getBlock(7), -1);
  EXPECT_EQ(ShaderGlobal::getBlockId("no such block"), -1);
}
