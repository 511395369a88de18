// Element draws against recorded driver calls: state blocks applied only when they change, the pass's
// dynamic code on every draw, indexed and non-indexed draws, compute dispatches, and the rebuild and
// defragmentation of the state-block tables.
#include "blockTestEnv.h"
#include "cachedStateBlock.h"
#include "scriptSMat.h"

#include <memory/vestaMem.h>
#include <shaders/shaderMaterial.h>

#include <memory>

using namespace block_test;
using namespace mkshdump;
using shaderbindump::shBinDump;
using vesta_test::CheckCapture;

namespace
{
// Program number that elem() gives to the passes, seen as prog(7) in the expected traces.
constexpr int PROG = 7;
// Byte offsets of the locals in an element's variable storage. Each takes a 16-byte slot, so the
// three need a varSize of 48. The static and dynamic code read the colour by the same offset that
// stVarMap stores it at.
constexpr uint32_t OFS_COL = 0, OFS_SEL = 16, OFS_TEX = 32;

// Adds program, draw and dispatch calls to the recorder of the block tests. Each call appends one
// word and a space to the shared trace, so the tests compare order as well as arguments, and
// returns true so that the caller sees it succeed.
stcode_driver::Calls draw_calls()
{
  stcode_driver::Calls c = recording_calls();
  c.setProgram = [](int p) {
    trace += "prog(" + std::to_string(p) + ") ";
    return true;
  };
  c.drawBase = [](int type, int first, int n, uint32_t inst, uint32_t first_inst) {
    trace += "draw(" + std::to_string(type) + "," + std::to_string(first) + "," + std::to_string(n) + "," + std::to_string(inst) +
             "," + std::to_string(first_inst) + ") ";
    return true;
  };
  c.drawIndBase = [](int type, int first, int n, int base, uint32_t inst, uint32_t first_inst) {
    trace += "drawind(" + std::to_string(type) + "," + std::to_string(first) + "," + std::to_string(n) + "," + std::to_string(base) +
             "," + std::to_string(inst) + "," + std::to_string(first_inst) + ") ";
    return true;
  };
  c.dispatch = [](uint32_t x, uint32_t y, uint32_t z, int) {
    trace += "dispatch(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ") ";
    return true;
  };
  // The buffer is ignored and only the offset recorded, which lets a test pass a null buffer.
  c.dispatchIndirect = [](Sbuffer *, uint32_t ofs, int) {
    trace += "dispatch_indirect(" + std::to_string(ofs) + ") ";
    return true;
  };
  return c;
}

// "drawn": the local "sel" picks pass 0 (static constant from the colour, dynamic constant), pass 1
// (no dynamic code), pass 2 (static code with an instruction an element may not record) or nothing.
// "comp": a compute class whose "sel" 1 has no variant.
DumpDesc draw_description()
{
  DumpDesc d;
  d.maxRegCount = 8;
  IntervalDesc sel;
  sel.var = "sel";
  // Three bounds cut the selector into four values: sel = 2 lies above 0.5 and 1.5 but below 2.5,
  // so it gives value 2.
  sel.bounds = {0.5f, 1.5f, 2.5f};
  IntervalDesc csel = sel;
  csel.bounds = {0.5f};
  d.intervals = {sel, csel};
  // The third code below reads this global, which a static block may not do.
  d.globals = {real_var("g_real", 1)};
  d.vprCode = {{1, 2, 3}};
  d.fshCode = {{4, 5, 6}};
  d.renderStates = {gui_render_state(false), gui_render_state(true)};
  // 0: dynamic, the colour to pixel constant 1
  d.stcode.push_back({makeOp2(SHCOD_GET_VEC, 0, OFS_COL), makeOp2(SHCOD_FSH_CONST, 1, 0)});
  // 1: static, the colour to pixel constant 0
  d.stcode.push_back({makeOp3(SHCOD_STATIC_BLOCK, 0, 0, 1), 0, makeOp2(SHCOD_GET_VEC, 0, OFS_COL), makeOp2(SHCOD_FSH_CONST, 0, 0)});
  // 2: static, but reads a global
  d.stcode.push_back({makeOp3(SHCOD_STATIC_BLOCK, 0, 0, 1), 0, makeOp2(SHCOD_GET_GREAL, 0, 0), makeOp2(SHCOD_FSH_CONST, 0, 0)});

  ClassDesc c;
  c.name = "drawn";
  c.locals = {color_var("col", 0, 0, 0, 0), int_var("sel", 0), tex_var("tex")};
  CodeDesc code;
  code.dyn.pieces = {{0, 1}};
  code.dyn.mapType = 1;
  // Indexed by the selector's value: 0, 1 and 2 pick the pass of that number, and 3 gives 0xFFFE,
  // no variant.
  code.dyn.mapData = {0, 1, 2, 0xFFFE};
  PassDesc p0, p1, p2;
  // The fields are vertex shader, pixel shader, dynamic code, static block code and render state.
  // This pass has dynamic code 0 and static code 1; the next one has 0xFFFF for no dynamic code,
  // and the third uses static code 2.
  p0.refs = {ShRefDesc{0, 0, 0, 1, 1}};
  p1.refs = {ShRefDesc{0, 0, 0xFFFF, 1, 1}};
  p2.refs = {ShRefDesc{0, 0, 0, 2, 0}};
  code.passes = {p0, p1, p2};
  // The low half is the index in c.locals and the high half the byte offset, so the order of the
  // locals above matters.
  code.stVarMap = {0u | OFS_COL << 16, 1u | OFS_SEL << 16, 2u | OFS_TEX << 16};
  code.varSize = 48;
  c.code = {code};
  d.classes.push_back(c);

  // "blocked": its pass supports only the frame block "frame_a".
  ClassDesc b = c;
  b.name = "blocked";
  // Without a dynamic table the selector plays no part and the single pass is used.
  b.code[0].dyn = {};
  b.code[0].passes = {p1};
  // The one list belongs to the one pass. Its value 1 is the layerValue of "frame_a" under
  // layerMask 3, so the state word 0 of "!frame" is not accepted.
  b.code[0].suppBlocks = {{1}};
  d.classes.push_back(b);
  BlockDesc nullFrame, frameA;
  nullFrame.name = "!frame";
  nullFrame.layerMask = 3;
  frameA.name = "frame_a";
  frameA.layerMask = 3;
  frameA.layerValue = 1;
  d.blocks = {nullFrame, frameA};

  ClassDesc k;
  k.name = "comp";
  k.locals = {color_var("col", 0, 0, 0, 0), int_var("sel", 0)};
  CodeDesc kc;
  kc.dyn.pieces = {{1, 1}};
  kc.dyn.mapType = 1;
  // The compute class uses the second interval, with one bound: selector 0 gives pass 0 and
  // selector 1 no variant.
  kc.dyn.mapData = {0, 0xFFFE};
  PassDesc kp;
  // A compute pass has no vertex shader; its program sits in the pixel shader slot. It has dynamic
  // code 0 but no static block code.
  kp.refs = {ShRefDesc{0xFFFF, 0, 0, 0xFFFF, 0}};
  kc.passes = {kp};
  kc.stVarMap = {0u | OFS_COL << 16, 1u | OFS_SEL << 16};
  kc.varSize = 32;
  k.code = {kc};
  d.classes.push_back(k);
  return d;
}

// Materials are reference counted, so the owning pointer gives back a reference instead of
// deleting the object.
struct Unref
{
  void operator()(ScriptedShaderMaterial *m) const { m->delRef(); }
};
using MatPtr = std::unique_ptr<ScriptedShaderMaterial, Unref>;

// Each test gets a freshly loaded dump, empty state-block tables and a recording driver. All of
// these are global, so whatever SetUp or a test changes has to be put back in TearDown.
struct ElemDraw : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  DumpDesc desc = draw_description();
  // The loaded dump points into this memory. As a member it lives until after TearDown, which
  // clears the dump first.
  shdump_test::DumpBuf buf;
  std::vector<MatPtr> mats;

  void SetUp() override
  {
    vd_init_local_conv();
    init_main_thread_id();
    CheckCapture::clear();
    hooks.install();
    // The recorder is in place before the dump and the hooks are set up. The trace is cleared as
    // the last step, so a test starts with an empty one.
    stcode_driver::calls = draw_calls();
    shaders_internal::reset_stateblock_tables();
    buf.assign(write_dump(desc));
    ASSERT_TRUE(shBinDump.loadData(buf.data(), (int)buf.size, true));
    shaders_internal::install_shader_var_hooks();
    shaders_internal::install_mat_elem_hooks();
    trace.clear();
  }
  void TearDown() override
  {
    // Automatic block change and the current blocks outlive a test, and the last test leaves both
    // changed.
    ShaderGlobal::enableAutoBlockChange(false);
    ShaderGlobal::setBlock(-1, 0, false);
    shaderbindump::blockStateWord = 0;
    // The materials are released while the hooks, the block tables and the dump their elements
    // refer to are still there. Clearing the dump first would leave them pointing at tables that
    // are gone.
    mats.clear();
    shaders_internal::mat_elem_hooks = {};
    shaders_internal::reset_stateblock_tables();
    shBinDump.clear();
    shaderbindump::resetInvalidVariantMarks();
    stcode_driver::calls = stcode_driver::driver_calls();
    hooks.restore();
  }
  // The name id comes from the description, not from a global registry. The flag marks it as a
  // name without a global variable, which is true of the class locals set with it.
  int var(const char *name) const { return var_name_id(desc, name) | VariableMap::NOT_GVAR; }

  // An element of the class with the colour's red and the selector; its programs are given, as the
  // driver would make them.
  ScriptedShaderElement *elem(const char *cls, float red, int sel)
  {
    MaterialData m;
    m.shaderClassName = str_dup(cls, strmem);
    auto *mat = static_cast<ScriptedShaderMaterial *>(new_shader_material(m));
    // An unknown class gives null, which is why the tests assert the pointer before they use it.
    if (!mat)
      return nullptr;
    // Takes the reference that Unref gives back. Without it the fixture would release one it never
    // held.
    mat->addRef();
    mats.emplace_back(mat);
    EXPECT_TRUE(mat->set_color4_param(var("col"), Color4(red, 0, 0, 1)));
    EXPECT_TRUE(mat->set_int_param(var("sel"), sel));
    // Made after the parameters are set, so that the element starts with the given colour and
    // selector.
    ScriptedShaderElement *e = mat->make_elem(false, "test");
    if (e)
      for (auto &p : e->passes)
        if (p.pr == -2)
          p.pr = PROG;
    return e;
  }
  // Returns the calls of one setStates without the trailing space. The result of setStates is
  // dropped, so tests that care about it call setStates themselves.
  static std::string draw(ScriptedShaderElement *e)
  {
    trace.clear();
    e->setStates();
    if (!trace.empty())
      trace.pop_back();
    return trace;
  }
};
} // namespace

TEST_F(ElemDraw, StateBlockIsAppliedOnlyWhenItChanges)
{
  ScriptedShaderElement *a = elem("drawn", 0.5f, 0), *b = elem("drawn", 0.25f, 0);
  ASSERT_TRUE(a && b);
  // Makes the first step apply its block whatever was cached before.
  ShaderElement::invalidate_cached_state_block();
  struct Step
  {
    ScriptedShaderElement *e;
    bool invalidate;
    // The middle number of const is the register: 0 is written by the static block, 1 by the
    // dynamic code. The register 0 call therefore shows whether the block was applied.
    const char *calls;
  } steps[] = {
    {a, false, "prog(7) const(1,0,1)=0.5 const(1,1,1)=0.5"},
    {a, false, "prog(7) const(1,1,1)=0.5"}, // same block: only the dynamic code runs again
    {b, false, "prog(7) const(1,0,1)=0.25 const(1,1,1)=0.25"},
    {a, false, "prog(7) const(1,0,1)=0.5 const(1,1,1)=0.5"}, // A, B, A: A's block again
    {a, true, "prog(7) const(1,0,1)=0.5 const(1,1,1)=0.5"},  // invalidated in between
  };
  for (const Step &s : steps)
  {
    if (s.invalidate)
      ShaderElement::invalidate_cached_state_block();
    EXPECT_EQ(draw(s.e), s.calls);
  }
  // The colour is part of the recorded block, so two colours can't share one.
  EXPECT_NE(a->passes[0].v, b->passes[0].v);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, ""), 0);
}

TEST_F(ElemDraw, PassWithoutDynamicCodeSetsProgramAndBlockOnly)
{
  ScriptedShaderElement *e = elem("drawn", 0.5f, 1);
  ASSERT_TRUE(e);
  ShaderElement::invalidate_cached_state_block();
  EXPECT_EQ(draw(e), "prog(7) const(1,0,1)=0.5");
  // The block is still the cached one and there is no dynamic code, so only the program is left.
  EXPECT_EQ(draw(e), "prog(7)");
}

TEST_F(ElemDraw, EmptyVariantDrawsNothing)
{
  // Selector 3 maps to 0xFFFE. The element is still created; drawing it does nothing and the
  // variant query returns -1.
  ScriptedShaderElement *e = elem("drawn", 0.5f, 3);
  ASSERT_TRUE(e);
  trace.clear();
  EXPECT_FALSE(e->setStates());
  e->render(0, 4, 0, 2, 0, 4);
  EXPECT_EQ(trace, "");
  int pr = 0, blk = 0;
  shaders::RenderStateId rs;
  uint16_t cs = 0, ts = 0;
  EXPECT_EQ(e->getDynamicVariantStates(pr, blk, rs, cs, ts), -1);
}

TEST_F(ElemDraw, RenderDrawsIndexedOrFromTheFirstVertex)
{
  ScriptedShaderElement *e = elem("drawn", 0.5f, 1);
  ASSERT_TRUE(e);
  // Applies the block beforehand, so that the renders below record only the program and the draw.
  e->setStates();
  struct Case
  {
    // The index start decides the kind of draw: -1 draws from the first vertex, while 0 is a valid
    // start and draws indexed.
    int firstVertex, numVertices, firstIndex, prims, baseVertex, type;
    const char *call;
  } cases[] = {
    {3, 999, -1, 2, 5, 4, "draw(4,3,2,1,0)"}, // the vertex count and base vertex play no part
    {3, 4, 6, 2, 5, 4, "drawind(4,6,2,5,1,0)"},
    {0, 0, 0, 1, 0, 5, "drawind(5,0,1,0,1,0)"},
  };
  for (const Case &c : cases)
  {
    trace.clear();
    e->render(c.firstVertex, c.numVertices, c.firstIndex, c.prims, c.baseVertex, c.type);
    EXPECT_EQ(trace, std::string("prog(7) ") + c.call + " ") << c.call;
  }
}

TEST_F(ElemDraw, DynamicVariantStatesNameTheRecordedBlock)
{
  ScriptedShaderElement *e = elem("drawn", 0.5f, 0);
  ASSERT_TRUE(e);
  trace.clear();
  // The start values can't be mistaken for results, so an output left unwritten is noticed.
  int pr = 0, blk = -5;
  shaders::RenderStateId rs;
  uint16_t cs = 99, ts = 99;
  EXPECT_EQ(get_dynamic_variant_states(*e, pr, blk, rs, cs, ts), 0);
  EXPECT_EQ(trace, "") << "nothing is applied";
  EXPECT_EQ(pr, PROG);
  ASSERT_GE(blk, 0);
  EXPECT_EQ(blk, e->passes[0].v);
  const ShaderStateBlock &b = ShaderStateBlock::blocks[blk];
  EXPECT_EQ(uint32_t(rs), b.renderState);
  EXPECT_EQ(cs, b.constState);
  EXPECT_EQ(ts, b.texState);
  // the block takes the dump's render state record of the pass (alpha blending)
  shaders::RenderState want;
  memcpy(&want, shBinDump.renderStates[1].bytes, sizeof(want));
  shaders::RenderState got = shaders::render_states::get(rs);
  EXPECT_EQ(memcmp(&got, &want, sizeof(want)), 0);
  // The numbers returned by the query can be handed back to apply that same variant.
  EXPECT_TRUE(set_states_for_variant(*e, 0, pr, blk));
}

TEST_F(ElemDraw, IllegalStaticInstructionGivesAnEmptyBlockOfItsOwn)
{
  // Both have the same colour, so only the static code of pass 2 differs. Its third word, after
  // the two header words, reads a global; that is the index=2 in the message.
  ScriptedShaderElement *ok = elem("drawn", 0.5f, 0), *bad = elem("drawn", 0.5f, 2);
  ASSERT_TRUE(ok && bad);
  draw(ok);
  const int used = ok->passes[0].v;
  EXPECT_EQ(draw(bad), "prog(7) const(1,1,1)=0.5") << "no static state, the dynamic code still runs";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "recordEmulatedStateBlock: illegal instruction 1 GET_GREAL (index=2)"), 1);
  const int v = bad->passes[2].v;
  // Recording failed, yet the pass gets a real index, so later draws don't record it again. The
  // repeated draw below therefore adds no second message.
  ASSERT_GE(v, 0);
  EXPECT_NE(v, used) << "not another pass's block";
  EXPECT_EQ(ShaderStateBlock::blocks[v].renderState, ShaderStateBlock::NO_RENDER_STATE);
  draw(bad);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "illegal instruction"), 1) << "one message per recording";
}

TEST_F(ElemDraw, ReplacingATextureWithItselfStillDropsTheBlocks)
{
  ScriptedShaderElement *e = elem("drawn", 0.5f, 0);
  ASSERT_TRUE(e);
  ASSERT_TRUE(mats.back()->set_texture_param(var("tex"), 5));
  // The element made by elem() predates the texture, so a new one is made to pick it up.
  e = mats.back()->make_elem(false, "test");
  ASSERT_TRUE(e->hasTexture(5));
  draw(e);
  const int blk = e->passes[0].v;
  ASSERT_GE(blk, 0);
  const int deleted = ShaderStateBlock::deleted_blocks;
  EXPECT_TRUE(e->replaceTexture(5, 5));
  // -2 means that no block is recorded. The pass was the block's only user, so its count falls to
  // 0 and it is counted as deleted.
  EXPECT_EQ(e->passes[0].v, -2);
  EXPECT_EQ(ShaderStateBlock::blocks[blk].refCount, 0);
  EXPECT_EQ(ShaderStateBlock::deleted_blocks, deleted + 1);
  EXPECT_EQ(shaders_internal::cached_state_block, shaders_internal::NO_CACHED_STATE_BLOCK) << "the dropped block was the cached one";
}

TEST_F(ElemDraw, ComputeWithoutVariantIsNotDispatched)
{
  // Selector 1 has no variant for this class. The direct and the indirect dispatch each report it,
  // hence the two messages.
  ScriptedShaderElement *none = elem("comp", 0.5f, 1);
  ASSERT_TRUE(none);
  trace.clear();
  EXPECT_FALSE(none->dispatchCompute(2, 3, 4));
  EXPECT_FALSE(none->dispatchComputeIndirect(nullptr, 16));
  EXPECT_EQ(trace, "");
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "shader 'comp': no compute variant for code 1, nothing dispatched"), 2);

  // A valid variant binds its program (none here: no driver runs) and dispatches.
  shBinDump.fshId[0] = 9 | 0x10000000;
  // Created after the program id is set, so that the element finds a program. The id is put back
  // to -1 below, before TearDown sees it.
  ScriptedShaderElement *one = elem("comp", 0.5f, 0);
  ASSERT_TRUE(one);
  trace.clear();
  EXPECT_TRUE(one->dispatchCompute(2, 3, 4));
  // Compares from the first constant on and leaves out the calls that bind the program.
  EXPECT_EQ(trace.substr(trace.find("const")), "const(1,1,1)=0.5 dispatch(2,3,4) ");
  shBinDump.fshId[0] = -1;
  CheckCapture::asserts.clear();
}

TEST_F(ElemDraw, RebuildSharesEqualBlocksAgain)
{
  ScriptedShaderElement *a = elem("drawn", 0.5f, 0), *b = elem("drawn", 0.5f, 0), *c = elem("drawn", 0.75f, 0);
  ASSERT_TRUE(a && b && c);
  // The first two have the same colour and end up with one block; the third has its own.
  draw(a), draw(b), draw(c);
  EXPECT_EQ(a->passes[0].v, b->passes[0].v);
  // leave holes: a colour change records another block, the old one stays deleted
  rebuild_shaders_stateblocks();
  for (auto *e : {a, b, c})
    EXPECT_EQ(e->passes[0].v, -2);
  ASSERT_EQ(ShaderStateBlock::blocks.size(), 1u);
  EXPECT_EQ(ShaderStateBlock::blocks[0].renderState, ShaderStateBlock::NO_RENDER_STATE);
  EXPECT_EQ(ShaderStateBlock::deleted_blocks, 0);
  // Drawn in another order than before, so the numbers change: block 0 is the empty one, c records
  // 1, a records 2 and b shares 2, which makes its count 2.
  draw(c), draw(a), draw(b);
  EXPECT_EQ(c->passes[0].v, 1) << "renumbered after the empty block";
  EXPECT_EQ(a->passes[0].v, 2);
  EXPECT_EQ(b->passes[0].v, 2);
  EXPECT_EQ(ShaderStateBlock::blocks[2].refCount, 2);
}

TEST_F(ElemDraw, DefragRebuildsPastHalfDeletedOrWhenForced)
{
  // Ten blocks each time. Five deleted is exactly half and not enough, six is. Force needs at
  // least one deleted block, so forcing with none changes nothing.
  struct Case
  {
    int deleted;
    bool force, rebuilt;
  } cases[] = {{5, false, false}, {6, false, true}, {1, true, true}, {0, true, false}, {10, false, true}};
  for (const Case &c : cases)
  {
    shaders_internal::reset_stateblock_tables();
    for (int i = 0; i < 10; i++)
      ShaderStateBlock::blocks.push_back({ShaderStateBlock::NO_RENDER_STATE, 0, 0, uint16_t(i < c.deleted ? 0 : 1)});
    // The counter is kept apart from the blocks, so it has to be set to match the zero reference
    // counts pushed above.
    ShaderStateBlock::deleted_blocks = c.deleted;
    defrag_shaders_stateblocks(c.force);
    EXPECT_EQ(ShaderStateBlock::blocks.size(), c.rebuilt ? 1u : 10u) << c.deleted << " deleted, force " << c.force;
  }
}

TEST_F(ElemDraw, PreCreatedBlocksAreUsedByTheDraw)
{
  ScriptedShaderElement *e = elem("drawn", 0.5f, 0);
  ASSERT_TRUE(e);
  // Records the blocks of all three passes, not just the selected one. That includes the pass with
  // the illegal instruction, whose message is cleared at the end.
  e->preCreateStateBlocks();
  for (auto &p : e->passes)
    EXPECT_GE(p.v, 0);
  const size_t n = ShaderStateBlock::blocks.size();
  ShaderElement::invalidate_cached_state_block();
  EXPECT_EQ(draw(e), "prog(7) const(1,0,1)=0.5 const(1,1,1)=0.5");
  // No block was added, so the draw used the one recorded beforehand.
  EXPECT_EQ(ShaderStateBlock::blocks.size(), n);
  CheckCapture::logs.clear();
}

TEST_F(ElemDraw, UnsupportedBlockStateIsReportedOrFollowedWhenAsked)
{
  ScriptedShaderElement *e = elem("blocked", 0.5f, 0);
  ASSERT_TRUE(e);
  // Clears the frame layer, so the state word is 0, which the pass's support list doesn't contain.
  ShaderGlobal::setBlock(-1, 0, false);
  EXPECT_TRUE(e->setStates()) << "reported, then drawn all the same";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "shader <blocked>[S:0/D:0] doesn't support stateWord=0000\n\ncurrent blocks=(NULL:NULL:NULL)"), 1);

  CheckCapture::logs.clear();
  ShaderGlobal::enableAutoBlockChange(true);
  EXPECT_TRUE(e->setStates());
  // The pass's only supported code is 1, the value of "frame_a", so that block becomes current and
  // nothing is reported.
  EXPECT_EQ(ShaderGlobal::getBlock(0), ShaderGlobal::getBlockId("frame_a")) << "the word follows the pass";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "doesn't support"), 0);
  CheckCapture::logs.clear();
}
