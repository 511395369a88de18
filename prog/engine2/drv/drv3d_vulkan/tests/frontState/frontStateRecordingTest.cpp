// The front state's flushes into a recording device context in immediate mode: the binding, pass,
// viewport and stencil calls the replay receives for the d3d calls made before a draw.
#include "context/recordingTarget.h"
#include "frontStateEnv.h"
#include "swapchain.h"
#include <drv3d/d3dBinding.h>
#include <drv3d/timestampDriver.h>
#include <drv3d/vestaFrameNo.h>

using namespace front_test;
using ctx_test::line;
using ctx_test::only;
using ctx_test::RecordingContext;
using vesta_test::CheckCapture;

namespace
{
// The d3d calls change the global front state, flush() drives it into a recording context, and the
// context hands back one text line per replayed call. Tests compare these with lines built by
// line() from the same arguments.
struct FrontRecording : FrontFixture
{
  RecordingContext rc{0}; // immediate: every record replays at once
  // The same object the d3d calls write to, so a test may mix those calls with direct changes to
  // the state.
  State &s = api_state.state;
  Swapchain &sc = rc.dev.swapchain;

  void SetUp() override
  {
    // The base fixture resets the front state and installs the fake sampler lookup, both of which
    // the flushes rely on.
    FrontFixture::SetUp();
    // The back buffer's size comes from here, and with it the viewport of a pass on the swapchain.
    sc.activeMode.extent = {640, 480};
    sc.activeMode.colorFormat.setIndex(0);
    // Drops whatever setting up the context recorded, so that a test starts with an empty list.
    rc.target.take();
  }

  // Lines of one graphics flush (non-indexed unless asked).
  std::vector<std::string> flush(bool indexed = false)
  {
    rc.target.take();
    // Constant uploads need the device's temporary buffers; the GPU program covers them.
    s.dirty &= ~(1ull << DirtyState::CS_CONST_REGISTERS | 1ull << DirtyState::PS_CONST_REGISTERS |
                 1ull << DirtyState::VS_CONST_REGISTERS);
    // The two null arguments stand in for what constant uploads would need, which is why the
    // constant bits are removed first.
    s.flushGraphics(*rc.ctx, sc, nullptr, nullptr, indexed);
    return rc.target.take();
  }
  // The line expected when t is bound. It reads the texture's image, view and sampler state at the
  // time of the call, so build it after the last change to the texture.
  static std::string sampled(uint32_t stage, uint32_t slot, BaseTex *t, bool const_depth = false)
  {
    return line("setSampledTexture", stage, slot, t->tex.image, t->getViewInfo(), fake_sampler(t->samplerState), const_depth,
      (VkImageView)(uintptr_t)0x1000);
  }
  // The line for a slot bound to nothing: null image, sampler and view, where a real binding is
  // expected to carry the view handle 0x1000.
  static std::string empty(uint32_t stage, uint32_t slot)
  {
    return line("setSampledTexture", stage, slot, (Image *)nullptr, ImageViewState(), (SamplerInfo *)nullptr, false,
      (VkImageView)VK_NULL_HANDLE);
  }
  // Everything flushed once, so that the next flush shows only what changed since.
  void settle()
  {
    flush();
    flush();
  }
};
} // namespace

TEST_F(FrontRecording, TheFirstFlushBeginsAPassOnTheBackBufferWithEveryState)
{
  const std::vector<std::string> l = flush();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(only(l, "beginPass").size(), 1u);
  // All ones is the render state after a reset, and it is recorded once although no d3d call has
  // set one.
  EXPECT_EQ(only(l, "setRenderState"), std::vector<std::string>{line("setRenderState", 0xFFFFFFFFu)});
  EXPECT_FALSE(s.isDirty(DirtyState::FRAMEBUFFER));
  // A graphics flush leaves the ray tracing and compute program bits to the flushes that use them.
  EXPECT_EQ(s.dirty, 1ull << DirtyState::RAYTRACE_PROGRAM | 1ull << DirtyState::COMPUTE_PROGRAM | 1ull << DirtyState::INDEX_BUFFER)
    << "a non-indexed draw keeps the index buffer pending";
  // No viewport was set, so it is taken from the 640x480 back buffer.
  EXPECT_EQ(s.viewport.w, 640u);
  EXPECT_EQ(s.viewport.h, 480u);
  EXPECT_TRUE(flush().empty()) << "nothing changed, nothing recorded";
}

TEST_F(FrontRecording, TheSameBindTwiceRecordsOnce)
{
  BaseTex *a = tex(RES3D_TEX, 0, 16, 16);
  BaseTex *b = tex(RES3D_TEX, 0, 16, 16);
  settle();
  d3d::set_tex(STAGE_PS, 0, a);
  EXPECT_EQ(only(flush(), "setSampledTexture"), std::vector<std::string>{sampled(STAGE_PS, 0, a)});
  d3d::set_tex(STAGE_PS, 0, a);
  EXPECT_TRUE(flush().empty());
  // Two changes before one flush: the slot is dirty, but what is recorded is its content at the
  // flush, so b never appears.
  d3d::set_tex(STAGE_PS, 0, b);
  d3d::set_tex(STAGE_PS, 0, a);
  EXPECT_EQ(only(flush(), "setSampledTexture"), std::vector<std::string>{sampled(STAGE_PS, 0, a)}) << "different and back";
}

TEST_F(FrontRecording, ATextureAttachedAsTargetIsBoundEmptyUntilTheTargetMoves)
{
  BaseTex *rt = tex(RES3D_TEX, TEXCF_RTARGET, 32, 32);
  BaseTex *other = tex(RES3D_TEX, TEXCF_RTARGET, 32, 32);
  settle();
  s.requestedTargets.setColor(2, rt, 0, 0);
  // The target set is changed directly, without a d3d call, so the bit that makes the flush look
  // at it must be raised by hand.
  s.markDirty(DirtyState::FRAMEBUFFER);
  d3d::set_tex(STAGE_PS, 5, rt);
  std::vector<std::string> l = flush();
  // A texture cannot be rendered to and sampled in the same pass here, so the target wins and the
  // slot is bound empty.
  EXPECT_EQ(only(l, "setSampledTexture"), std::vector<std::string>{empty(STAGE_PS, 5)});
  // The slot is remembered as a conflict. Its dirty bit is gone after the flush, so this mask is
  // what lets a later change of targets bind the texture after all.
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterConflicts, 1u << 5);

  s.requestedTargets.setColor(2, other, 0, 0);
  s.markDirty(DirtyState::FRAMEBUFFER);
  l = flush();
  EXPECT_EQ(only(l, "beginPass").size(), 1u) << "a new pass for the new targets";
  EXPECT_EQ(only(l, "setSampledTexture"), std::vector<std::string>{sampled(STAGE_PS, 5, rt)}) << "without a second set_tex";
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterConflicts, 0u);
}

TEST_F(FrontRecording, ArrayLayersConflictOnlyInsideTheSampledRange)
{
  BaseTex *arr = tex(RES3D_ARRTEX, TEXCF_RTARGET, 8, 8, 6);
  settle();
  // Mip 0 of layer 3 is the attached part; the views below are tested against exactly that.
  s.requestedTargets.setColor(0, arr, 0, 3);
  s.markDirty(DirtyState::FRAMEBUFFER);
  flush();
  ImageViewState whole = arr->getViewInfo();
  ASSERT_EQ(whole.getArrayBase(), 0u);
  ASSERT_EQ(whole.getArrayCount(), 6u);
  // Layers 0 to 5 include layer 3, and the view starts at mip 0, so this one overlaps.
  EXPECT_TRUE(s.hasResourceConflictWithFramebuffer(arr, whole, false, false));
  ImageViewState layer4 = whole;
  // Layer 4 alone misses the attached layer 3, so the texture may be sampled while another of its
  // layers is rendered to.
  layer4.setArrayBase(4);
  layer4.setArrayCount(1);
  EXPECT_FALSE(s.hasResourceConflictWithFramebuffer(arr, layer4, false, false));
  ImageViewState mip1 = whole;
  mip1.setMipBase(1);
  EXPECT_FALSE(s.hasResourceConflictWithFramebuffer(arr, mip1, false, false)) << "another mip";
  // The view is the one that conflicted above; a texture created without the render target flag is
  // ruled out before its view matters.
  BaseTex *plain = tex(RES3D_ARRTEX, 0, 8, 8, 6);
  EXPECT_FALSE(s.hasResourceConflictWithFramebuffer(plain, whole, false, false)) << "not a render target";

  d3d::set_tex(STAGE_PS, 1, arr);
  EXPECT_EQ(only(flush(), "setSampledTexture"), std::vector<std::string>{empty(STAGE_PS, 1)});
}

// Depth that the pass cannot write may be sampled at the same time, bound with the read-only flag.
// Once it is writable the slot has to be empty.
TEST_F(FrontRecording, AReadOnlyDepthTargetIsSampledReadOnlyAWritableOneEmpty)
{
  BaseTex *depth = tex(RES3D_TEX, TEXCF_RTARGET | TEXFMT_DEPTH24, 32, 32);
  settle();
  d3d::set_tex(STAGE_PS, 2, depth);
  d3d::set_depth(depth, true);
  std::vector<std::string> l = flush();
  EXPECT_EQ(only(l, "setSampledTexture"), std::vector<std::string>{sampled(STAGE_PS, 2, depth, true)});
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterConflicts, 0u);

  d3d::set_depth(depth, false);
  // Going through null makes the next bind a change and marks the slot; repeating the same texture
  // would not.
  d3d::set_tex(STAGE_PS, 2, nullptr);
  d3d::set_tex(STAGE_PS, 2, depth);
  EXPECT_EQ(only(flush(), "setSampledTexture"), std::vector<std::string>{empty(STAGE_PS, 2)});
}

// Attaching depth read-only has to mark slots that already hold the texture, because their binding
// must switch to the read-only form.
TEST_F(FrontRecording, ReadOnlyDepthRescanMarksViewsFromMipZeroCoveringTheLayer)
{
  BaseTex *arr = tex(RES3D_ARRTEX, TEXCF_RTARGET | TEXFMT_DEPTH24, 8, 8, 4, 2);
  BaseTex *fromMip1 = tex(RES3D_ARRTEX, TEXCF_RTARGET | TEXFMT_DEPTH24, 8, 8, 4, 2);
  // Limits sampling to mip 1, which the depth target at mip 0 does not touch.
  fromMip1->texmiplevel(1, 1);
  d3d::set_tex(STAGE_VS, 0, arr);
  d3d::set_tex(STAGE_PS, 3, fromMip1);
  settle();
  d3d::set_depth(arr, 2, true);
  // Slot 0 holds a view of all four layers from mip 0, so it covers layer 2 and is marked.
  EXPECT_EQ(s.stageResources[STAGE_VS].tRegisterDirty, 1u);
  d3d::set_depth(fromMip1, 2, true);
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterDirty, 0u) << "a view from mip 1 is left alone";
  // Detaching depth clears its use but not the read-only flag, so that flag means nothing unless
  // depth is in use.
  d3d::set_depth(nullptr, false);
  EXPECT_FALSE(s.requestedTargets.isDepthUsed());
  EXPECT_TRUE(s.requestedTargets.used & Driver3dRenderTarget::DEPTH_READONLY) << "the read-only bit stays";
}

TEST_F(FrontRecording, StencilOverrideIsDroppedByARenderStateChange)
{
  settle();
  s.stencilRefOverride = 5;
  s.markDirty(DirtyState::STENCIL_REF);
  EXPECT_EQ(only(flush(), "setStencilRefOverride"), std::vector<std::string>{line("setStencilRefOverride", 5u)});

  // What set_render_state does: a new state, and the override back to "none".
  s.stencilRefOverride = STENCIL_REF_NO_OVERRIDE;
  s.renderState = 7;
  s.markDirty(DirtyState::STENCIL_REF);
  s.markDirty(DirtyState::RENDER_STATE);
  std::vector<std::string> l = flush();
  EXPECT_EQ(only(l, "setRenderState"), std::vector<std::string>{line("setRenderState", 7u)});
  EXPECT_TRUE(only(l, "setStencilRefOverride").empty()) << "the render state carries its own reference";

  // The value is the same 5 as before, but the override was dropped in between, so it must be
  // recorded again.
  s.stencilRefOverride = 5;
  s.markDirty(DirtyState::STENCIL_REF);
  EXPECT_EQ(only(flush(), "setStencilRefOverride"), std::vector<std::string>{line("setStencilRefOverride", 5u)});
}

TEST_F(FrontRecording, ATargetAtMip2GivesItsViewportUnlessSetviewFollows)
{
  BaseTex *rt = tex(RES3D_TEX, TEXCF_RTARGET, 256, 128, 1, 3);
  settle();
  s.requestedTargets.setColor(0, rt, 2, 0);
  s.markDirty(DirtyState::FRAMEBUFFER);
  s.markDirty(DirtyState::VIEWPORT_FROM_TARGETS);
  ViewportState want;
  // A 256x128 texture is 64x32 at mip 2 (256 >> 2 and 128 >> 2), and that is the viewport
  // expected.
  want.w = 64;
  want.h = 32;
  std::vector<std::string> l = flush();
  EXPECT_EQ(only(l, "updateViewport"), std::vector<std::string>{line("updateViewport", want)});
  ASSERT_EQ(only(l, "beginPass").size(), 1u);
  EXPECT_EQ(only(l, "beginPass")[0].compare(0, 10, "beginPass "), 0);

  // setview after the target change: the caller's viewport stands.
  s.requestedTargets.setColor(0, rt, 1, 0);
  s.markDirty(DirtyState::FRAMEBUFFER);
  s.viewport.w = 10;
  s.viewport.h = 10;
  s.markDirty(DirtyState::VIEWPORT);
  want.w = want.h = 10;
  EXPECT_EQ(only(flush(), "updateViewport"), std::vector<std::string>{line("updateViewport", want)});
}

// While a texture's data is not resident, its stub is bound in its place; the slot itself keeps
// the real texture.
TEST_F(FrontRecording, AnEvictedTextureIsSampledAsItsStubUntilResidentAndRebound)
{
  BaseTex *stub = tex(RES3D_TEX, 0, 4, 4);
  TexQualityAndUsageControl::texStub = {stub};
  BaseTex *t = tex(RES3D_TEX, 0, 64, 64, 1, 7);
  t->tex.image = image(64, 64, 7, 1, 0, true); // managed and not resident
  // Index into the stub list set above, so entry 0 is the 4x4 texture.
  t->tql.stubIdx = 0;
  settle();
  d3d::set_tex(STAGE_PS, 4, t);
  EXPECT_EQ(only(flush(), "setSampledTexture"), std::vector<std::string>{sampled(STAGE_PS, 4, stub)});

  t->tex.image = image(64, 64, 7, 1, 0, false);
  // Bits for all four stages. They bring about the rebind without another set_tex, since the slot
  // itself is no longer dirty.
  t->stageRebindMask = 15; // what loading data into it does
  EXPECT_EQ(only(flush(), "setSampledTexture"), std::vector<std::string>{sampled(STAGE_PS, 4, t)});
  // The texture is bound in the pixel stage alone, so the other stages keep their bits for a later
  // flush.
  EXPECT_EQ(t->stageRebindMask, 15u & ~(1u << STAGE_PS)) << "the pixel stage's bit is taken";
}

TEST_F(FrontRecording, ASamplerChangeOfABoundTextureRebindsAtTheNextFlushOfThatStage)
{
  BaseTex *t = tex(RES3D_TEX, 0, 16, 16);
  d3d::set_tex(STAGE_PS, 3, t);
  settle();
  // Changes the sampler state of a texture already in a slot. No set_tex follows, so the flush
  // must find the slot through the texture's pending rebind.
  t->texaddr(TEXADDR_CLAMP);
  const std::vector<std::string> l = only(flush(), "setSampledTexture");
  EXPECT_EQ(l, std::vector<std::string>{sampled(STAGE_PS, 3, t)}) << "no other t slot was dirty";
  EXPECT_EQ(fake_sampler(t->samplerState)->state, t->samplerState);
  EXPECT_TRUE(flush().empty());
}

TEST_F(FrontRecording, ClearingASlotThatHoldsAnotherKindUnbindsIt)
{
  settle();
  StageResources &r = s.stageResources[STAGE_PS];
  Sbuffer *fakeBuffer = reinterpret_cast<Sbuffer *>(uintptr_t(0x1000));
  // Puts a buffer straight into a texture slot, leaving the slot clean, to show that the next call
  // looks at more than the texture pointer.
  r.tRegisterBuffers[6] = fakeBuffer;
  r.tRegisterDirty = 0;
  d3d::set_tex(STAGE_PS, 6, nullptr);
  // The slot held no texture before either, so a comparison of textures alone would miss the
  // change and leave the buffer bound.
  EXPECT_EQ(r.tRegisterDirty, 1u << 6);
  EXPECT_EQ(r.tRegisterBuffers[6], nullptr);
  EXPECT_EQ(only(flush(), "setStorageReadOnlyBuffer").size(), 1u) << "the stale buffer is unbound";
  d3d::set_tex(STAGE_PS, 6, nullptr);
  EXPECT_EQ(r.tRegisterDirty, 0u) << "null into an empty slot raises nothing";
}

// A target set restored from a copy may claim a slot that holds no texture. The flush must log
// that slot and not follow its null pointer.
TEST_F(FrontRecording, ASavedTargetSetWithAHoleIsRefusedNotRead)
{
  BaseTex *rt = tex(RES3D_TEX, TEXCF_RTARGET, 32, 32);
  settle();
  Driver3dRenderTarget saved;
  saved.setColor(0, rt, 0, 0);
  saved.used |= 1u << 3; // slot 3 used without a texture
  s.requestedTargets = saved;
  s.markDirty(DirtyState::FRAMEBUFFER);
  flush();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "render target slot 3 is marked used but has no texture"), 1);
}

TEST_F(FrontRecording, AFrameEndPutsTheBackBufferBackAndRebindsEverything)
{
  BaseTex *rt = tex(RES3D_TEX, TEXCF_RTARGET, 32, 32);
  settle();
  s.requestedTargets.setColor(0, rt, 0, 0);
  s.markDirty(DirtyState::FRAMEBUFFER);
  flush();
  // Ends the frame as a present would: back buffer as target, all bits dirty, and a new pass
  // forced even if the next frame uses the same targets.
  s.onFrameEnd();
  EXPECT_TRUE(s.requestedTargets.isBackBufferColor());
  EXPECT_EQ(s.dirty, DirtyState::ALL);
  EXPECT_TRUE(s.passFlags & PASS_FORCE_NEW);
}

// A clear happens when a pass begins, so it needs a new pass even on the same targets. That
// restart must neither resolve the target nor count as a switch of passes.
TEST_F(FrontRecording, AClearWithUnchangedTargetsBeginsANewPassWithoutResolving)
{
  BaseTex *rt = tex(RES3D_TEX, TEXCF_RTARGET | TEXCF_MIPS_AFTER_RENDER, 32, 32, 1, 3);
  s.requestedTargets.setColor(0, rt, 0, 0);
  s.markDirty(DirtyState::FRAMEBUFFER);
  settle();
  const uint32_t passesBefore = Stat3D::g_draw_stat.val[4];
  for (int i = 0; i < 2; ++i)
  {
    // The flag asks for the clear and the dirty bit makes the flush look at the pass; both are set
    // again on each round.
    s.passFlags |= PASS_CLEAR_COLOR;
    s.markDirty(DirtyState::FRAMEBUFFER);
    const std::vector<std::string> l = flush();
    EXPECT_EQ(only(l, "endPass").size(), 1u) << i;
    ASSERT_EQ(only(l, "beginPass").size(), 1u) << i;
    // The text after the last space is the final argument of beginPass, the clear flags.
    EXPECT_EQ(only(l, "beginPass")[0].substr(only(l, "beginPass")[0].rfind(' ')), " 1") << "colour clear";
    EXPECT_TRUE(only(l, "resolveFrambufferImage").empty()) << i;
  }
  EXPECT_EQ(Stat3D::g_draw_stat.val[4], passesBefore) << "no target change, no counted pass";

  // Moving off a target whose mips follow rendering resolves it.
  s.requestedTargets.setBackbufColor();
  s.markDirty(DirtyState::FRAMEBUFFER);
  const std::vector<std::string> l = flush();
  EXPECT_EQ(only(l, "resolveFrambufferImage"), std::vector<std::string>{line("resolveFrambufferImage", 0u, rt->tex.image)});
  EXPECT_EQ(Stat3D::g_draw_stat.val[4], passesBefore + 1);
}

TEST_F(FrontRecording, ProgramSwitchesAreCountedAndComputeFlushesItsOwnStage)
{
  BaseTex *rt = tex(RES3D_TEX, TEXCF_RTARGET, 32, 32);
  settle();
  // The counters are global and keep running, so the checks use differences from this snapshot.
  const DrawStatSingle before = Stat3D::g_draw_stat;
  s.graphicsProgram = 8;
  s.markDirty(DirtyState::GRAPHICS_PROGRAM);
  EXPECT_EQ(only(flush(), "setGraphicsPipeline"), std::vector<std::string>{line("setGraphicsPipeline", 8)});
  DrawStatSingle d = DrawStatSingle::diff(Stat3D::g_draw_stat, before);
  // One switch of the graphics program adds one to both of these counters.
  EXPECT_EQ(d.val[5], 1u);
  EXPECT_EQ(d.val[6], 1u);

  // Compute: the stage's slots bind whatever the targets are, and only its own bits go.
  s.requestedTargets.setColor(0, rt, 0, 0);
  d3d::set_tex(STAGE_CS, 2, rt);
  s.computeProgram = 5;
  s.markDirty(DirtyState::COMPUTE_PROGRAM);
  s.markDirty(DirtyState::SCISSOR);
  rc.target.take();
  s.flushCompute(*rc.ctx, nullptr, nullptr);
  const std::vector<std::string> l = rc.target.take();
  EXPECT_EQ(only(l, "setComputePipeline"), std::vector<std::string>{line("setComputePipeline", 5)});
  EXPECT_EQ(only(l, "setSampledTexture"), std::vector<std::string>{sampled(STAGE_CS, 2, rt)}) << "no conflict test for compute";
  EXPECT_FALSE(s.isDirty(DirtyState::COMPUTE_PROGRAM));
  // The scissor belongs to graphics, so its bit must outlast the compute flush or the next draw
  // would miss the change.
  EXPECT_TRUE(s.isDirty(DirtyState::SCISSOR));
  EXPECT_EQ(DrawStatSingle::diff(Stat3D::g_draw_stat, before).val[7], 1u);

  s.raytraceProgram = 6;
  s.markDirty(DirtyState::RAYTRACE_PROGRAM);
  rc.target.take();
  // Ray tracing follows the same rule: its program bit is taken and the graphics bits stay.
  s.flushRaytrace(*rc.ctx, nullptr, nullptr);
  EXPECT_EQ(only(rc.target.take(), "setRaytracePipeline"), std::vector<std::string>{line("setRaytracePipeline", 6)});
  EXPECT_FALSE(s.isDirty(DirtyState::RAYTRACE_PROGRAM));
  EXPECT_TRUE(s.isDirty(DirtyState::SCISSOR));
}
