// Block state code: the static part recorded once into shared, counted state blocks and applied at
// every selection, the dynamic part sent at once, and the blocks' references dropped.
#include "blockTestEnv.h"
#include "cachedStateBlock.h"

#include <algorithm>
#include <random>

using namespace block_test;
using namespace shaderbindump;
using namespace shaders_internal;
using vesta_test::CheckCapture;

namespace
{
struct StateBlocks : Env
{
  // Applies state block sb directly, without selecting a shader block, and returns what was sent.
  // The last character, the separator after the final record, is cut off.
  static std::string applyTrace(int sb)
  {
    trace.clear();
    ShaderStateBlock::blocks[sb].apply();
    if (!trace.empty())
      trace.pop_back();
    return trace;
  }
};

// g_real is raised by one wherever this runs.
std::vector<uint32_t> bump_real() // global 0
{
  // Reads global 0 into register 0, puts 1 in register 1, adds them and writes the sum back. This
  // turns the variable into a counter of how often a piece of code ran.
  return {makeOp2(SHCOD_GET_GREAL, 0, 0), imm1(1, 1.f), makeOp3(SHCOD_ADD_REAL, 0, 0, 1), makeOp2(SHCOD_SET_GREAL, 0, 0)};
}
} // namespace

TEST_F(StateBlocks, StaticPartIsRecordedOnceAndAppliedAtEverySelection)
{
  // pixel constants 2-3, vertex constants 5; cull 2; then a dynamic vertex register 40
  std::vector<uint32_t> code = cat(static_part(0, 1, 2, 2, 5, 0,
                                     cat(bump_real(), {imm(4, 3.f), makeOp2(SHCOD_FSH_CONST, 3, 4), imm(4, 7.f),
                                                        makeOp2(SHCOD_VPR_CONST, 5, 4), makeOp2_8_16(SHCOD_CULL, 0, 2)})),
    cat(bump_real(), {imm(8, 9.f), makeOp2(SHCOD_VPR_CONST, 40, 8)}));
  load({{"frame_a", code}});
  const int blk = id("frame_a");
  ASSERT_EQ(block_init_code.size(), shBinDump.blockNames.size());
  // -1 means nothing is recorded yet: recording happens at the first selection, not at load.
  EXPECT_EQ(block_init_code[blk], -1);

  for (int pass = 0; pass < 2; pass++)
  {
    // Stage 1 is pixel and 2 is vertex, followed by first register and count. Pixel constant 2
    // lies in the range but is never written, so it goes out as 0; constant 3 gets 3. Register 40
    // comes last because the dynamic part runs after the recorded block is applied.
    EXPECT_EQ(select("frame_a", 0), "const(1,2,2)=0|3 const(2,5,1)=7 const(2,40,1)=9") << pass;
    ASSERT_EQ(ShaderStateBlock::blocks.size(), 1u);
    EXPECT_EQ(ShaderStateBlock::blocks[0].refCount, 1) << "a second selection does not record again";
    EXPECT_EQ(block_init_code[blk], 0);
    EXPECT_EQ(shaders::render_states::get(shaders::render_states::get_current()).cullMode, 2u);
  }
  // the static bump ran once, the dynamic one at each selection
  EXPECT_EQ(ShaderGlobal::get_real_fast(varId("g_real")), 2.5f + 3.f);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(StateBlocks, EqualStaticPartsShareOneStateBlockUntilDropped)
{
  std::vector<uint32_t> code = static_part(0, 0, 1, 0, 0, 0, {imm(0, 1.f), makeOp2(SHCOD_FSH_CONST, 0, 0)});
  std::vector<uint32_t> other = static_part(0, 0, 1, 0, 0, 0, {imm(0, 2.f), makeOp2(SHCOD_FSH_CONST, 0, 0)});
  load({{"frame_a", code}, {"frame_b", code}, {"scene_b", other}});
  select("frame_a", 0);
  select("frame_b", 0);
  select("scene_b", 1);
  // Sharing goes by content: frame_a and frame_b record the same words and use entry 0 with count
  // 2, while scene_b differs in one constant and gets entry 1.
  ASSERT_EQ(ShaderStateBlock::blocks.size(), 2u);
  EXPECT_EQ(ShaderStateBlock::blocks[0].refCount, 2);
  EXPECT_EQ(ShaderStateBlock::blocks[1].refCount, 1);
  EXPECT_EQ(block_init_code[id("frame_a")], block_init_code[id("frame_b")]);
  EXPECT_EQ(ConstStates::all.size(), 2u);

  cached_state_block = 1;
  close_shader_block_stateblocks(false);
  EXPECT_EQ(ShaderStateBlock::blocks[0].refCount, 0);
  EXPECT_EQ(ShaderStateBlock::blocks[1].refCount, 0);
  EXPECT_EQ(ShaderStateBlock::deleted_blocks, 2) << "each state block counts once, when its last holder leaves";
  EXPECT_EQ(cached_state_block, NO_CACHED_STATE_BLOCK);
  for (int e : block_init_code)
    EXPECT_EQ(e, -1);
  ASSERT_EQ(block_init_code.size(), shBinDump.blockNames.size()) << "without free the cache keeps its size";

  // a state block without holders is refused, whatever it held
  EXPECT_EQ(applyTrace(0), "");
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "trying to apply deleted/broken state block, refCount = 0"), 1);

  // the next selection records again into the same entry
  EXPECT_EQ(select("frame_a", 0), "const(1,0,1)=1");
  // The old entry is found by its content and its count goes from 0 back to 1, so no third block
  // appears.
  EXPECT_EQ(ShaderStateBlock::blocks.size(), 2u);
  EXPECT_EQ(ShaderStateBlock::blocks[0].refCount, 1);

  // true also gives up the cache itself; id() with any name, even an unknown one, brings it back
  // to one entry per block.
  close_shader_block_stateblocks(true);
  EXPECT_TRUE(block_init_code.empty());
  id("nothing such");
  EXPECT_EQ(block_init_code.size(), shBinDump.blockNames.size()) << "a look-up sizes the cache again";
}

TEST_F(StateBlocks, ReferenceCountSaturatesAndDropsFromTheTop)
{
  std::vector<uint32_t> code = static_part(0, 0, 0, 0, 0, 0, {});
  load({{"frame_a", code}});
  select("frame_a", 0);
  // The count is set by hand to one below the 16-bit limit: the first recording takes it to 0xFFFF
  // and the second leaves it there.
  ShaderStateBlock::blocks[0].refCount = 0xFFFE;
  // The words after the length word are passed; with an empty body these are just the two header
  // words, so the content equals entry 0.
  EXPECT_EQ(record_state_block(code.data() + 1, 2, "x"), 0);
  EXPECT_EQ(ShaderStateBlock::blocks[0].refCount, 0xFFFF);
  EXPECT_EQ(record_state_block(code.data() + 1, 2, "x"), 0);
  EXPECT_EQ(ShaderStateBlock::blocks[0].refCount, 0xFFFF);
  // frame_a is the one block whose cache entry points here, so one reference goes, from 0xFFFF to
  // 0xFFFE. The two recordings made by hand have no cache entry that would drop them.
  close_shader_block_stateblocks(false);
  EXPECT_EQ(ShaderStateBlock::blocks[0].refCount, 0xFFFE);
  EXPECT_EQ(ShaderStateBlock::deleted_blocks, 0);
}

TEST_F(StateBlocks, TexturesAreHeldByIdAndResolvedWhenApplied)
{
  struct Case
  {
    const char *what;
    std::vector<uint32_t> vsSlots;
    // The vertex range runs from the lowest to the highest slot written: 3 and 7 give base 3 and
    // count 7 - 3 + 1 = 5, with slots 4 to 6 bound as null. Without vertex textures the base stays
    // at 16, one past the last slot.
    uint8_t vsCount, vsBase;
    std::string applied;
  } cases[] = {
    {"no vertex texture", {}, 0, 16, "tex(1,3)=obj"},
    {"one vertex slot", {2}, 1, 2, "tex(1,3)=obj tex(2,2)=obj"},
    {"slots 3 and 7", {3, 7}, 5, 3, "tex(1,3)=obj tex(2,3)=obj tex(2,4)=null tex(2,5)=null tex(2,6)=null tex(2,7)=obj"},
  };
  FakeTexture *t = new FakeTexture;
  const int tid = register_managed_tex("blk_tex", t);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    desc = layered_desc();
    desc.stcode.clear();
    // pixel textures 2 and 3 from base 2; slot 3 gets g_tex
    std::vector<uint32_t> body = {makeOp2(SHCOD_GET_GTEX, 0, 1), makeOp2(SHCOD_TEXTURE, 3, 0)};
    for (uint32_t s : c.vsSlots)
      body.push_back(makeOp2(SHCOD_TEXTURE_VS, s, 0));
    load({{"frame_a", static_part(2, 0, 0, 0, 0, 2, body)}});
    // The variable must be set before the selection, because recording reads its texture id at
    // that point.
    ASSERT_TRUE(ShaderGlobal::set_texture(varId("g_tex"), tid));
    EXPECT_EQ(select("frame_a", 0), "tex(1,2)=null " + c.applied);
    const StateRange &r = TexStates::all[ShaderStateBlock::blocks[block_init_code[id("frame_a")]].texState];
    EXPECT_EQ(r.psCount, 2);
    EXPECT_EQ(r.psBase, 2);
    EXPECT_EQ(r.vsCount, c.vsCount);
    EXPECT_EQ(r.vsBase, c.vsBase);
    // The table stores ids, pixel slots first: start + 0 is slot 2, which was never written, and
    // start + 1 is slot 3.
    EXPECT_EQ(TexStates::data[r.start + 1], tid);

    // once the variable lets the texture go, the block binds nothing in its place
    ASSERT_TRUE(ShaderGlobal::set_texture(varId("g_tex"), BAD_TEXTUREID));
    // The count is 0 although the state block is still recorded: the block keeps a bare id and
    // holds no reference, so applying it has to look the object up again.
    EXPECT_EQ(get_managed_res_refcount(tid), 0);
    std::string none = select("frame_a", 0);
    EXPECT_EQ(none.find("obj"), std::string::npos) << none;

    ShaderGlobal::setBlock(-1, 0, false);
    close_shader_block_stateblocks(true);
    reset_stateblock_tables();
    shBinDump.clear();
  }
  EXPECT_TRUE(unregister_managed_res(tid));
  t->destroy();
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(StateBlocks, ConstantBufferMode)
{
  // Static because a lambda used as a plain function pointer cannot capture. made counts the
  // buffers asked for, and refuse turns the maker into a failing one.
  static int made = 0;
  static bool refuse = false;
  Sbuffer *(*driverMaker)(int) = create_static_cbuf;
  create_static_cbuf = [](int n) -> Sbuffer * {
    made++;
    return refuse ? nullptr : new LockBuffer(n);
  };
  // two constants addressed as registers 2048 and 2049
  std::vector<uint32_t> code = static_part(0, 2, 0, 0xFF, 0xFF, 0,
    {imm(0, 5.f), makeOp2(SHCOD_VPR_CONST, 2048, 0), imm(0, 6.f), makeOp2(SHCOD_VPR_CONST, 2049, 0)});
  // Both constant bases are 0xFF and there are no pixel constants, which selects the constant
  // buffer. Registers from 2048 on address it by index, so 2049 is its second constant.
  load({{"frame_a", code}, {"frame_b", code}});

  EXPECT_EQ(select("frame_a", 0), "cbuf(2,1)=obj cbuf(1,1)=obj");
  ASSERT_EQ(ConstStates::allConstBuf.size(), 1u);
  const std::vector<float> &stored = static_cast<LockBuffer *>(ConstStates::allConstBuf[0])->data;
  EXPECT_EQ(stored, (std::vector<float>{5, 5, 5, 5, 6, 6, 6, 6}));
  EXPECT_EQ(select("frame_b", 0), "cbuf(2,1)=obj cbuf(1,1)=obj");
  EXPECT_EQ(made, 1) << "an equal constant state keeps its buffer";

  // the driver refuses: logged at each recording, and every application fails the buffer check
  close_shader_block_stateblocks(false);
  // Emptying the tables forces new recordings; otherwise the equal constant state would be found
  // with its buffer and refuse would have no effect.
  reset_stateblock_tables();
  refuse = true;
  EXPECT_EQ(select("frame_a", 0), "");
  EXPECT_EQ(select("frame_b", 0), "");
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "Could not create Sbuffer for const buf."), 2);
  EXPECT_TRUE(CheckCapture::hasAssert("psCount != 0 || vsBase != 0xff || psBase != 0xff"));
  refuse = false;
  create_static_cbuf = driverMaker;
}

TEST_F(StateBlocks, RenderStateWordsFillTheRecordedState)
{
  struct Case
  {
    const char *what;
    // A colour write carries a target in its high byte and a mask in its low byte. 0x0207 changes
    // nibble 1 to 7 and leaves the others at F, giving 0xFFFFFF7F; target byte 0 sets all eight
    // nibbles, so 0x0003 gives 0x33333333.
    std::vector<uint32_t> words;
    bool (*check)(const shaders::RenderState &);
  } cases[] = {
    {"stencil on 1,1,3", {makeOp3(SHCOD_STENCIL_ON, 4, 9, 1), 1u | 3u << 16},
      [](const shaders::RenderState &s) {
        // The stencil operands 1, 1 and 3 are stored one lower, as 0, 0 and 2.
        return s.stencilFunc == 4 && s.stencilRef == 9 && s.stencilFailOp == 0 && s.stencilDepthFailOp == 0 && s.stencilPassOp == 2;
      }},
    {"colour write of target 1", {makeOp2_8_16(SHCOD_COLORWRITE, 0, 0x0207)},
      [](const shaders::RenderState &s) { return s.colorWriteMask == 0xFFFFFF7Fu; }},
    {"colour write of all targets", {makeOp2_8_16(SHCOD_COLORWRITE, 0, 0x0003)},
      [](const shaders::RenderState &s) { return s.colorWriteMask == 0x33333333u; }},
    {"blend, alpha blend and depth",
      {makeOp2(SHCOD_BLEND, 5, 6), makeOp2(SHCOD_ABLEND, 2, 1), makeOp2_8_16(SHCOD_ZWRITE, 0, 0), makeOp2_8_16(SHCOD_ZTEST, 0, 0)},
      [](const shaders::RenderState &s) {
        return s.blendEnable && s.srcBlend == 5 && s.dstBlend == 6 && s.separateAlphaBlend && s.srcAlphaBlend == 2 &&
               s.dstAlphaBlend == 1 && !s.depthWrite && !s.depthTest;
      }},
    {"depth biases from registers", {imm1(0, 2.f), makeOp2_8_16(SHCOD_ZBIAS, 0, 0), makeOp2_8_16(SHCOD_SLOPEZBIAS, 0, 0)},
      [](const shaders::RenderState &s) { return s.depthBias == 2.f * -0.001f && s.slopeDepthBias == -2.f; }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    desc = layered_desc();
    desc.stcode.clear();
    load({{"frame_a", static_part(0, 0, 0, 0, 0, 0, c.words)}});
    select("frame_a", 0);
    EXPECT_TRUE(c.check(shaders::render_states::get(shaders::render_states::get_current())));
    ShaderGlobal::setBlock(-1, 0, false);
    close_shader_block_stateblocks(true);
    shBinDump.clear();
  }
}

TEST_F(StateBlocks, FaultsInBlockCode)
{
  struct Case
  {
    const char *what;
    std::vector<uint32_t> code;
    // The whole trace of the first selection. After an illegal instruction in the static part none
    // of that part is sent, not even constant 0 written before it. With base 4 and count 1, a
    // write to pixel constant 5 is refused and constant 4 goes out as 0.
    std::string sent;
    // A null assertion or fatal means that none may occur, while a null err is simply not checked.
    const char *err, *assertion, *fatal;
    // A static length that runs past the code is never recorded, so it is tried and logged at both
    // selections, hence the 2 in that row.
    int errAfterTwo = 1; // a recording is made once, and a code's division is reported once
  } cases[] = {
    {"length word without a static header skips its words",
      {makeOp2_8_16(SHCOD_BLK_ICODE_LEN, 0, 2), imm(0, 1.f), makeOp2(SHCOD_FSH_CONST, 1, 0), imm(0, 2.f),
        makeOp2(SHCOD_FSH_CONST, 3, 0)},
      "const(1,3,1)=2", nullptr, nullptr, nullptr},
    {"illegal in the static part ends the recording; the dynamic part still runs",
      cat(static_part(0, 0, 1, 0, 0, 0, {imm(0, 1.f), makeOp2(SHCOD_FSH_CONST, 0, 0), makeOp2(SHCOD_CS_CONST, 0, 0)}),
        {imm(0, 4.f), makeOp2(SHCOD_FSH_CONST, 9, 0)}),
      "const(1,9,1)=4", "frame_a: exec_stcode: illegal instruction 63 CS_CONST (index=4)", nullptr, nullptr},
    {"illegal in the dynamic part", {makeOp2(SHCOD_GET_VEC, 0, 0)}, "", nullptr, nullptr,
      "frame_a: exec_stcode: illegal instruction 9 GET_VEC (index=0)"},
    {"pixel constant outside its range", static_part(0, 0, 1, 4, 0, 0, {imm(0, 1.f), makeOp2(SHCOD_FSH_CONST, 5, 0)}),
      "const(1,4,1)=0", nullptr, "ind >= pscBase && ind < pscBase + pscCnt", nullptr},
    {"vertex texture slot 16", static_part(0, 0, 0, 0, 0, 0, {makeOp2(SHCOD_TEXTURE_VS, 16, 0)}), "", nullptr,
      "ind >= 0 && ind < MAX_VS_TEX", nullptr},
    {"dynamic division by zero writes the dividend", {imm1(0, 6.f), makeOp3(SHCOD_DIV_REAL, 4, 0, 1), makeOp2(SHCOD_FSH_CONST, 0, 4)},
      "const(1,0,1)=6", "frame_a: divide by zero [real] while exec shader code. stopped at operand #1", nullptr, nullptr},
    {"static length past the code", {makeOp2_8_16(SHCOD_BLK_ICODE_LEN, 0, 9), imm(0, 1.f)}, "", "longer than the code", nullptr,
      nullptr, 2},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    desc = layered_desc();
    desc.stcode.clear();
    load({{"frame_a", c.code}});
    CheckCapture::clear();
    EXPECT_EQ(select("frame_a", 0), c.sent);
    if (c.err)
    {
      EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, c.err), 1);
    }
    if (c.assertion)
    {
      EXPECT_TRUE(CheckCapture::hasAssert(c.assertion));
    }
    else
    {
      EXPECT_TRUE(CheckCapture::asserts.empty());
    }
    if (c.fatal)
    {
      EXPECT_TRUE(CheckCapture::fatalContains(c.fatal));
    }
    else
    {
      EXPECT_TRUE(CheckCapture::fatals.empty());
    }
    select("frame_a", 0);
    if (c.err)
    {
      EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, c.err), c.errAfterTwo);
    }
    ShaderGlobal::setBlock(-1, 0, false);
    close_shader_block_stateblocks(true);
    reset_stateblock_tables();
    shBinDump.clear();
  }
}

TEST_F(StateBlocks, RandomBlockCodesStayInsideTheirBounds)
{
  Sbuffer *(*driverMaker)(int) = create_static_cbuf;
  create_static_cbuf = [](int n) -> Sbuffer * { return new LockBuffer(n); };
  load({{"frame_a", {}}});
  const int blk = id("frame_a");
  // The fixed seed lets a failing run be repeated with the same build. No result is predicted per
  // iteration: the runs have to return, and the totals at the end have to be reached.
  std::mt19937 rng(20261218);
  auto small = [&](uint32_t lim) { return uint32_t(rng() % lim); };
  int refused = 0, sent = 0, recorded = 0;
  for (int iter = 0; iter < 3000; iter++)
  {
    std::vector<uint32_t> body(1 + small(12));
    for (uint32_t &w : body)
    {
      // The first two forms pair a random opcode with small operands; the third fills the upper 24
      // bits at random, so operands far out of range come up too.
      uint32_t o = small(72);
      switch (small(3))
      {
        case 0: w = makeOp2(o, small(70), small(70)); break;
        case 1: w = makeOp3(o, small(70), small(70), small(6)); break;
        default: w = o | uint32_t(rng()) << 8; break;
      }
    }
    std::vector<uint32_t> code = body;
    // Odd iterations put a static part in front, its body a random prefix of the same words,
    // possibly empty or whole. About a quarter of these use the constant buffer form, with both
    // bases 0xFF and no pixel constants.
    if (iter % 2)
    {
      uint32_t ps = small(4), vs = small(4), psc = small(4);
      bool cbuf = small(4) == 0;
      code = cat(static_part(ps, vs, cbuf ? 0 : psc, cbuf ? 0xFF : small(8), cbuf ? 0xFF : small(8), small(8),
                   std::vector<uint32_t>(body.begin(), body.begin() + small((uint32_t)body.size() + 1))),
        body);
    }
    trace.clear();
    exec_stcode(Slice<uint32_t>{code.data(), code.size()}, blk);
    recorded += block_init_code[blk] >= 0;
    refused += CheckCapture::logsWith(LOGLEVEL_ERR, "bad operand") + CheckCapture::logsWith(LOGLEVEL_ERR, "illegal instruction");
    sent += !trace.empty();
    // Without this drop frame_a would stay recorded, and later iterations would not record their
    // own static part.
    close_shader_block_stateblocks(false);
    CheckCapture::clear();
  }
  EXPECT_GT(refused, 100); // the edges were reached
  EXPECT_GT(sent, 100);
  EXPECT_GT(recorded, 1000);
  reset_stateblock_tables();
  create_static_cbuf = driverMaker;
}

TEST_F(StateBlocks, SharingFollowsAReferenceModelOverRandomSequences)
{
  auto content = [](float v) { return static_part(0, 0, 1, 0, 0, 0, {imm(0, v), makeOp2(SHCOD_FSH_CONST, 0, 0)}); };
  struct Blk
  {
    const char *name;
    // Blocks with equal content share a state block even across layers: frame_a and zz_frame_a2
    // use content 0, frame_b and obj_b use content 1.
    int layer, content;
  } blks[] = {{"frame_a", 0, 0}, {"frame_b", 0, 1}, {"zz_frame_a2", 0, 0}, {"scene_b", 1, 2}, {"obj_b", 2, 1}};
  std::vector<std::pair<std::string, std::vector<uint32_t>>> codes;
  for (const Blk &b : blks)
    codes.push_back({b.name, content(float(b.content + 1))});
  load(codes);

  // the model: which blocks hold a recording, the holders per content, the order contents were first made
  bool held[5] = {};
  int holders[3] = {}, deleted = 0;
  // Not emptied on a close, because an entry keeps its index after its holders have gone; a
  // position in made is the index in ShaderStateBlock::blocks.
  std::vector<int> made;
  std::mt19937 rng(74);
  for (int step = 0; step < 10000; step++)
  {
    if (rng() % 8 == 0)
    {
      close_shader_block_stateblocks(rng() % 2 == 0);
      // A close counts a content once if it has holders, however many blocks held it. Whether the
      // cache is freed as well makes no difference to the model.
      for (int c = 0; c < 3; c++)
        deleted += holders[c] > 0;
      for (bool &h : held)
        h = false;
      for (int &h : holders)
        h = 0;
    }
    else
    {
      const int k = int(rng() % 5);
      if (!held[k])
      {
        held[k] = true;
        if (std::find(made.begin(), made.end(), blks[k].content) == made.end())
          made.push_back(blks[k].content);
        holders[blks[k].content]++;
      }
      ShaderGlobal::setBlock(id(blks[k].name), blks[k].layer, false);
    }
    ASSERT_EQ(ShaderStateBlock::blocks.size(), made.size()) << step;
    for (size_t s = 0; s < made.size(); s++)
      ASSERT_EQ(ShaderStateBlock::blocks[s].refCount, holders[made[s]]) << step;
    ASSERT_EQ(ShaderStateBlock::deleted_blocks, deleted) << step;
  }
  // A selection after a close must record again before it applies, so it never meets an entry
  // whose count is 0.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "deleted/broken"), 0);
}
