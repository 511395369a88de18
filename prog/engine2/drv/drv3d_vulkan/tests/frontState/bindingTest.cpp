// The d3d binding calls that need no device: dirty bits only on change, register counts, constant
// registers, slot limits and the refused calls.
#include "frontStateEnv.h"
#include <drv3d/d3dBinding.h>
#include <drv3d/vestaFrameNo.h>
#include <math/color.h>

using namespace front_test;
using vesta_test::CheckCapture;

using Binding = FrontFixture;

// The table is a sequence, since each call is judged against the count the previous one left.
// Going from 160 to 256 raises the bit; 300 registers after 4096 round to 512, a smaller count,
// and raise nothing.
TEST_F(Binding, RegisterCountsRoundUpToPowersOfTwoAndOnlyGrowingRaisesTheBit)
{
  State &s = api_state.state;
  const struct
  {
    bool vs;
    // n is the requested size and count the result: raised to a minimum of 160 for vertex or 128
    // for compute, rounded up to a power of two beyond that, and capped at 4096.
    int n, count;
    bool raised;
  } rows[] = {
    {true, 1, 160, false},  {true, 200, 256, true}, {true, 5000, 4096, true}, {true, 300, 512, false},
    {true, 0, 160, false},  {false, 0, 128, true},  {false, 100, 128, false}, {false, 129, 256, true},
    {false, 4096, 4096, true},
  };
  for (const auto &r : rows)
  {
    // Clears the bits but not the counts, so growth is still measured from the row before.
    s.dirty = 0;
    const int got = r.vs ? d3d::set_vs_constbuffer_size(r.n) : d3d::set_cs_constbuffer_size(r.n);
    EXPECT_EQ(got, r.count) << r.vs << " " << r.n;
    EXPECT_EQ(s.isDirty(r.vs ? DirtyState::VS_CONST_REGISTERS : DirtyState::CS_CONST_REGISTERS), r.raised) << r.vs << " " << r.n;
  }
  // Neither of the two setters may touch the pixel stage's count.
  EXPECT_EQ(s.constRegisterCount[STAGE_PS], 80u);
  CheckCapture::clear();
  d3d::set_vs_constbuffer_size(-1);
  EXPECT_TRUE(CheckCapture::hasAssert("required_size >= 0"));
}

TEST_F(Binding, ConstantsCopyFromTheFirstDifferingWordAndStayInsideTheRegisters)
{
  State &s = api_state.state;
  float regs[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  s.dirty = 0;
  // Three registers from 10 fill 10 to 12, so the last word of the source, 12, lands in [12][3].
  d3d::set_const(STAGE_VS, 10, regs, 3);
  EXPECT_TRUE(s.isDirty(DirtyState::VS_CONST_REGISTERS));
  EXPECT_EQ(s.vsConstRegisters[12][3], 12.f);
  s.dirty = 0;
  d3d::set_const(STAGE_VS, 10, regs, 3);
  EXPECT_FALSE(s.isDirty(DirtyState::VS_CONST_REGISTERS)) << "equal data";
  d3d::set_const(STAGE_VS, 10, regs, 0);
  EXPECT_FALSE(s.isDirty(DirtyState::VS_CONST_REGISTERS)) << "no registers";
  // The changed array goes to the pixel stage this time, and the vertex stage's bit must stay
  // down.
  regs[2][3] = 99;
  d3d::set_const(STAGE_PS, 0, regs, 3);
  EXPECT_TRUE(s.isDirty(DirtyState::PS_CONST_REGISTERS));
  EXPECT_FALSE(s.isDirty(DirtyState::VS_CONST_REGISTERS));

  // Past the stage's registers: the rest is dropped and logged, nothing beyond the array is written.
  CheckCapture::clear();
  // Register 79 is the last of 80: the first source register is written there and the other two
  // are dropped.
  d3d::set_const(STAGE_PS, 79, regs, 3);
  EXPECT_EQ(s.psConstRegisters[79][0], 1.f);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "beyond the stage's 80 registers"), 1);
  // Starting at the count itself leaves no register to write, yet it is logged like a partial
  // overrun.
  d3d::set_const(STAGE_CS, 4096, regs, 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "beyond the stage's 4096 registers"), 1);
  // An invalid stage is refused with false, unlike an overrun, which is cut short.
  EXPECT_FALSE(d3d::set_const(3, 0, regs, 1));
  EXPECT_TRUE(CheckCapture::hasAssert("stage < STAGE_MAX"));
}

TEST_F(Binding, TexturesMarkTheirSlotOnChangeAndOnAPendingRebind)
{
  State &s = api_state.state;
  BaseTex *t = tex(RES3D_TEX, 0, 8, 8);
  StageResources &r = s.stageResources[STAGE_VS];
  // Slot 31 is the highest one, and the expected mask is built in 64 bits.
  d3d::set_tex(STAGE_VS, 31, t);
  EXPECT_EQ(r.tRegisterDirty, 1ull << 31);
  r.tRegisterDirty = 0;
  // A pending rebind would mark the slot even for the same texture, so it has to go too before the
  // repeat can show that nothing changed.
  t->stageRebindMask = 0;
  d3d::set_tex(STAGE_VS, 31, t);
  EXPECT_EQ(r.tRegisterDirty, 0u);
  t->texlod(1.f);
  d3d::set_tex(STAGE_VS, 31, t);
  EXPECT_EQ(r.tRegisterDirty, 1ull << 31) << "same texture with a changed sampler";

  CheckCapture::clear();
  // An index or stage out of range asserts but still returns true, so the return value does not
  // tell a caller that nothing was bound.
  EXPECT_TRUE(d3d::set_tex(STAGE_VS, 32, t));
  EXPECT_TRUE(d3d::set_tex(4, 0, t));
  EXPECT_TRUE(CheckCapture::hasAssert("index < array_size(target.tRegisterTextures)"));
  EXPECT_TRUE(CheckCapture::hasAssert("stage < array_size(stageResources)"));

  // Storage textures: the view is part of the binding.
  BaseTex *rw = tex(RES3D_ARRTEX, TEXCF_UNORDERED, 8, 8, 4);
  StageResources &cs = s.stageResources[STAGE_CS];
  // The last two arguments are the array layer and the mip level; the layer shows up as the view's
  // array base.
  d3d::set_rwtex(STAGE_CS, 2, rw, 1, 0);
  EXPECT_EQ(cs.uRegisterDirty, 1u << 2);
  EXPECT_EQ(cs.uRegisterViews[2].getArrayBase(), 1u);
  cs.uRegisterDirty = 0;
  d3d::set_rwtex(STAGE_CS, 2, rw, 1, 0);
  EXPECT_EQ(cs.uRegisterDirty, 0u);
  d3d::set_rwtex(STAGE_CS, 2, rw, 2, 0);
  EXPECT_EQ(cs.uRegisterDirty, 1u << 2) << "another layer";
}

TEST_F(Binding, StreamsIndexBufferDeclarationAndBlendFactorRaiseTheirBitsOnce)
{
  State &s = api_state.state;
  // Made-up addresses that are stored and compared. Nothing may read through them.
  Sbuffer *a = reinterpret_cast<Sbuffer *>(uintptr_t(0x100)), *b = reinterpret_cast<Sbuffer *>(uintptr_t(0x200));
  s.dirty = 0;
  // Offset 16 and stride 32. A new buffer and a new stride have separate bits, so both are raised
  // here.
  d3d::setvsrc_ex(1, a, 16, 32);
  EXPECT_EQ(s.dirty, 1ull << (DirtyState::VERTEX_BUFFER_0 + 1) | 1ull << (DirtyState::VERTEX_STRIDE_0 + 1));
  s.dirty = 0;
  d3d::setvsrc_ex(1, a, 16, 32);
  // The other buffer at the same stride raises the buffer's bit alone.
  d3d::setvsrc_ex(1, b, 16, 32);
  EXPECT_EQ(s.dirty, 1ull << (DirtyState::VERTEX_BUFFER_0 + 1));
  s.dirty = 0;
  d3d::setvsrc_ex(1, nullptr, 0, 0);
  EXPECT_EQ(s.dirty, 1ull << (DirtyState::VERTEX_BUFFER_0 + 1));
  EXPECT_EQ(s.vertexStrides[1], 32u) << "a null stream keeps its stride";
  s.dirty = 0;
  d3d::setvsrc_ex(1, nullptr, 0, 0);
  EXPECT_EQ(s.dirty, 0u);
  CheckCapture::clear();
  // Stream 4 is the first invalid one. The bits are not cleared after it, so the index buffer
  // check below also proves that this call raised none.
  d3d::setvsrc_ex(4, a, 0, 4);
  EXPECT_TRUE(CheckCapture::hasAssert("stream < MAX_VERTEX_INPUT_STREAMS"));

  d3d::setind(a);
  d3d::setind(a);
  EXPECT_EQ(s.dirty, 1ull << DirtyState::INDEX_BUFFER);
  s.dirty = 0;
  d3d::setvdecl(3);
  d3d::setvdecl(3);
  EXPECT_EQ(s.dirty, 1ull << DirtyState::INPUT_LAYOUT);
  s.dirty = 0;
  d3d::set_blend_factor(E3DCOLOR(0x11223344u));
  d3d::set_blend_factor(E3DCOLOR(0x11223344u));
  EXPECT_EQ(s.dirty, 1ull << DirtyState::BLEND_CONSTANT);
  // The state still holds the made-up index buffer address, so it is dropped before anything can
  // use it.
  s.clearBindings();
}

TEST_F(Binding, RefusedCallsReportAndBindNothing)
{
  State &s = api_state.state;
  // An offset or size makes no sense without a buffer, so a null buffer is accepted only when both
  // are zero.
  EXPECT_FALSE(d3d::set_const_buffer(STAGE_PS, 0, nullptr, 16, 0));
  EXPECT_TRUE(CheckCapture::hasAssert("!consts_offset && !consts_size"));
  EXPECT_EQ(s.stageResources[STAGE_PS].bRegisterDirty, 0u);
  CheckCapture::clear();
  EXPECT_TRUE(d3d::set_const_buffer(STAGE_PS, 8, nullptr));
  EXPECT_TRUE(CheckCapture::hasAssert("index < array_size(target.bRegisterBuffers)"));
  CheckCapture::clear();
  // Five words with a null pointer break two rules at once, and both must be reported.
  d3d::set_immediate_const(STAGE_PS, nullptr, 5);
  EXPECT_TRUE(CheckCapture::hasAssert("num_words <= 4"));
  EXPECT_TRUE(CheckCapture::hasAssert("data || !num_words"));
  // Lambdas without captures convert to function pointers, which lets the three calls share one
  // table.
  const struct
  {
    uint32_t (*call)();
    const char *msg;
  } bindless[] = {
    {[] { return d3d::register_bindless_resource(nullptr); }, "d3d::register_bindless_resource called on API without support"},
    {[] { return d3d::unregister_bindless_resource(nullptr, 1); }, "d3d::unregister_bindless_resource called on API without support"},
    {[] { return d3d::register_bindless_sampler(nullptr); }, "d3d::register_bindless_sampler called on API without support"},
  };
  for (auto &b : bindless)
  {
    CheckCapture::clear();
    EXPECT_EQ(b.call(), 0u);
    ASSERT_EQ(CheckCapture::asserts.size(), 1u);
    EXPECT_EQ(CheckCapture::asserts[0].msg, b.msg);
  }
}

// Once a texture is removed, no slot or target may still point at it, and what was cleared must be
// marked so that the next flush unbinds it.
TEST_F(Binding, FreedTexturesLeaveTargetsAndEveryStage)
{
  State &s = api_state.state;
  BaseTex *rt = tex(RES3D_TEX, TEXCF_RTARGET, 8, 8);
  BaseTex *plain = tex(RES3D_TEX, 0, 8, 8);
  // The same texture is attached as colour and depth, in the requested and the active set, so that
  // all of these places have to be searched.
  s.requestedTargets.setColor(1, rt, 0, 0);
  s.requestedTargets.setDepth(rt, 0, false);
  s.activeTargets = s.requestedTargets;
  for (uint32_t stage = 0; stage < 4; ++stage)
  {
    d3d::set_tex(stage, 7, rt);
    d3d::set_rwtex(stage, 3, rt, 0, 0);
    // Binding raised these bits itself; cleared here, they can later come from the removal alone.
    s.stageResources[stage].tRegisterDirty = s.stageResources[stage].uRegisterDirty = 0;
  }
  s.dirty = 0;
  remove_tex_from_states(rt);
  EXPECT_TRUE(s.isDirty(DirtyState::FRAMEBUFFER));
  EXPECT_FALSE(s.requestedTargets.isColorUsed(1));
  EXPECT_FALSE(s.requestedTargets.isDepthUsed());
  EXPECT_FALSE(s.activeTargets.isColorUsed(1));
  for (uint32_t stage = 0; stage < 4; ++stage)
  {
    EXPECT_EQ(s.stageResources[stage].tRegisterTextures[7], nullptr);
    EXPECT_EQ(s.stageResources[stage].tRegisterDirty, 1u << 7);
    EXPECT_EQ(s.stageResources[stage].uRegisterDirty, 1u << 3);
  }
  s.dirty = 0;
  // Attached by hand without the render target flag, which is what the removal goes by when it
  // decides whether to search the targets.
  s.requestedTargets.setColor(0, plain, 0, 0);
  remove_tex_from_states(plain);
  EXPECT_FALSE(s.isDirty(DirtyState::FRAMEBUFFER)) << "not a render target: the targets are not looked at";
}

// With streaming on, set_tex stamps the texture with the current frame, 40; with it off, the old
// stamp of 39 stays.
TEST_F(Binding, BindingUnderStreamingRefreshesTheUseFrame)
{
  BaseTex *t = tex(RES3D_TEX, 0, 8, 8);
  vesta_frame_no = 40;
  t->tql.lastFrameUsed = 39;
  d3d::set_tex(STAGE_PS, 0, t);
  EXPECT_EQ(t->getLFU(), 39u) << "streaming is off";
  tql::streaming_enabled = true;
  d3d::set_tex(STAGE_PS, 1, t);
  EXPECT_EQ(t->getLFU(), 40u);
  // These are globals that the fixture does not reset, so the test puts them back itself.
  tql::streaming_enabled = false;
  vesta_frame_no = 0;
}
