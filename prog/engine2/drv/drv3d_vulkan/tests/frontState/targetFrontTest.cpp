// Render targets, viewport, clears, draws and the frame end through the d3d calls, recorded by an
// immediate recording context: what reaches the replay, the front state's fields and the statistics.
#include "context/recordingTarget.h"
#include "front_access.h"
#include "frontStateEnv.h"
#include "screen_update.h"
#include "swapchain.h"
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/sbuffer.h>
#include <drv3d/timestampDriver.h>
#include <math/color.h>

using namespace front_test;
using ctx_test::line;
using ctx_test::only;
using ctx_test::RecordingContext;
using vesta_test::CheckCapture;

namespace
{
// Tests drive the d3d calls and compare the recorded lines with the fields of the global state
// behind s. Since that state is shared between tests, SetUp brings it to a settled point and
// TearDown removes the mode that would disturb the next test.
struct TargetFront : FrontFixture
{
  RecordingContext rc{0};
  State &s = api_state.state;

  void SetUp() override
  {
    FrontFixture::SetUp();
    set_device(&rc.dev);
    // This size is the back buffer size the tests expect later, both from get_target_size and as
    // the far corner of a blit.
    rc.dev.swapchain.activeMode.extent = {640, 480};
    rc.dev.swapchain.activeMode.colorFormat.setIndex(0);
    // Settled: the first flush's pass and bindings are behind us.
    s.dirty &= ~(1ull << DirtyState::CS_CONST_REGISTERS | 1ull << DirtyState::PS_CONST_REGISTERS |
                 1ull << DirtyState::VS_CONST_REGISTERS);
    s.flushGraphics(*rc.ctx, rc.dev.swapchain, nullptr, nullptr, false);
    rc.target.take();
  }
  void TearDown() override
  {
    // A test that stops early on an ASSERT can leave the sequential mode on. With the flag left in
    // the global state, later tests would see slot 0 requests land in other slots.
    s.passFlags &= ~PASS_SEQUENTIAL_TARGETS;
    set_device(nullptr);
    FrontFixture::TearDown();
  }
  // Reading also empties the record, which is why some tests call this only to discard earlier
  // lines.
  std::vector<std::string> lines() { return rc.target.take(); }
};
} // namespace

TEST_F(TargetFront, AClearWithOnlyTheIgnoredBitsDoesNothing)
{
  s.dirty = 0;
  EXPECT_TRUE(d3d::clearview(8 | 16 | 32, E3DCOLOR(0xFF00FF00), 1.f, 0));
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(s.dirty, 0u);
}

TEST_F(TargetFront, TwoClearsWithTheSameTargetsEndAndBeginThePassTwice)
{
  // The mip flag makes this a target that a frame end would resolve, so the missing resolve below
  // shows that the targets counted as unchanged.
  BaseTex *t = tex(RES3D_TEX, TEXCF_RTARGET | TEXCF_MIPS_AFTER_RENDER, 64, 64);
  d3d::set_render_target(0, t, 0, false);
  d3d::clearview(::CLEAR_TARGET, E3DCOLOR(0xFF102030), 0.f, 0);
  // The first clear starts the pass on the new targets. Its lines are dropped so that the counts
  // below cover just the two repeated clears.
  lines();
  d3d::clearview(::CLEAR_TARGET, E3DCOLOR(0xFF102030), 0.f, 0);
  // The stencil value 0x1FF is wider than the field, and its low 8 bits, 0xFF, are what is kept.
  d3d::clearview(::CLEAR_TARGET | ::CLEAR_ZBUFFER | ::CLEAR_STENCIL, E3DCOLOR(0xFF405060), 0.5f, 0x1FF);
  const std::vector<std::string> l = lines();
  EXPECT_EQ(only(l, "endPass").size(), 2u);
  EXPECT_EQ(only(l, "beginPass").size(), 2u);
  EXPECT_TRUE(only(l, "resolveFrambufferImage").empty()) << "unchanged targets resolve nothing";
  EXPECT_EQ(s.clearStencil, 0xFF);
  // Outside the sequential mode a colour clear writes every slot's colour, in contrast to the next
  // test, where only the last filled slot receives it.
  for (const E3DCOLOR &c : s.clearColors)
    EXPECT_EQ(c.u, 0xFF405060u);
  EXPECT_EQ(s.passFlags & (PASS_CLEAR_COLOR | PASS_CLEAR_DEPTH | PASS_CLEAR_STENCIL), 0u) << "taken by the pass";
}

// Command 46 turns the mode on and gives the first slot. From then on each request for slot 0
// fills the next slot, so with a start of 2 the textures land in 2 and 3, and lastColorSlot
// follows. Command 47 ends the mode and carries out the waiting clear.
TEST_F(TargetFront, SequentialTargetsFillSlotsInOrderAndDeferTheClear)
{
  BaseTex *a = tex(RES3D_TEX, TEXCF_RTARGET, 32, 32);
  BaseTex *b = tex(RES3D_TEX, TEXCF_RTARGET, 32, 32);
  int set = 0;
  EXPECT_EQ(driver_command(46, (void *)(uintptr_t)0x102, &set, nullptr), 0) << "the slot is the low 8 bits";
  EXPECT_EQ(set, 1);
  d3d::set_render_target(0, a, 0, false);
  d3d::set_render_target(0, b, 0, false);
  EXPECT_EQ(s.requestedTargets.color[2].tex, a);
  EXPECT_EQ(s.requestedTargets.color[3].tex, b);
  EXPECT_EQ(s.lastColorSlot, 3);
  lines();
  // Kept for comparison, because a clear in this mode drops its depth part: neither the depth flag
  // nor the depth value may change.
  const float depthBefore = s.clearDepth;
  d3d::clearview(::CLEAR_TARGET | ::CLEAR_ZBUFFER, E3DCOLOR(0xFFAABBCC), 0.25f, 0);
  EXPECT_TRUE(lines().empty()) << "the pass that ends the mode takes the clear";
  EXPECT_EQ(s.clearColors[3].u, 0xFFAABBCCu);
  // Slot 2 was filled earlier and keeps its own colour, as the clear belongs to the target set
  // last.
  EXPECT_NE(s.clearColors[2].u, 0xFFAABBCCu);
  EXPECT_EQ(s.passFlags & PASS_CLEAR_DEPTH, 0u);
  EXPECT_EQ(s.clearDepth, depthBefore);
  EXPECT_TRUE(s.passFlags & PASS_CLEAR_COLOR);
  // 47 begins the pass on both targets with the colour clear, then ends it (null argument).
  EXPECT_EQ(driver_command(47, nullptr, nullptr, nullptr), 0);
  const std::vector<std::string> l = lines();
  const std::vector<std::string> begins = only(l, "beginPass");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(only(l, "setFramebufferClearValues").size(), 1u);
  EXPECT_EQ(l.back(), "endPass");
  // The pass has used up the colour clear and the mode is off, so a later pass does not clear
  // again.
  EXPECT_FALSE(s.passFlags & (PASS_SEQUENTIAL_TARGETS | PASS_CLEAR_COLOR));
  EXPECT_EQ(driver_command(13, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(driver_command(49, nullptr, nullptr, nullptr), 0);
}

TEST_F(TargetFront, TargetSlotsAndTheirDepthAndViewport)
{
  BaseTex *t = tex(RES3D_TEX, TEXCF_RTARGET, 128, 64);
  d3d::set_render_target(1, t, 0, false);
  // The bits are reset after slot 1 is bound, so the exact comparison below sees the effect of
  // unbinding it and nothing else.
  s.dirty = 0;
  d3d::set_render_target(1, nullptr, 0, false);
  EXPECT_FALSE(s.requestedTargets.isColorUsed(1));
  EXPECT_TRUE(s.requestedTargets.isDepthUsed());
  EXPECT_EQ(s.dirty, 1ull << DirtyState::FRAMEBUFFER) << "slot 1 leaves depth and viewport alone";
  // Slot 0 is the one that rules depth and viewport: with a last argument of false it drops the
  // depth target, and with true it selects the back buffer depth.
  d3d::set_render_target(0, t, 0, false);
  EXPECT_FALSE(s.requestedTargets.isDepthUsed());
  EXPECT_TRUE(s.isDirty(DirtyState::VIEWPORT_FROM_TARGETS));
  d3d::set_render_target(0, t, 0, true);
  EXPECT_TRUE(s.requestedTargets.isBackBufferDepth());

  // An explicit viewport stands until slot 0 changes.
  d3d::setview(4, 4, 16, 16, 0.f, 1.f);
  d3d::set_render_target(2, t, 0, false);
  int x, y, w, h;
  float zn, zf;
  d3d::getview(x, y, w, h, zn, zf);
  EXPECT_EQ(w, 16);
  // Level 1 of the 128x64 texture is 64x32, and the viewport read back is that full size from the
  // origin, not the earlier 16x16 one.
  d3d::set_render_target(0, t, 1, false);
  d3d::getview(x, y, w, h, zn, zf);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);

  d3d::set_render_target();
  // 0x101 marks colour slot 0 and the depth target as used. The texture in slot 2 is still stored
  // but no longer marked, so an entry means something only together with its used bit.
  EXPECT_EQ(s.requestedTargets.used, 0x101u);
  EXPECT_EQ(s.requestedTargets.color[2].tex, t) << "the entries of slots 1 to 7 stay";
  EXPECT_TRUE(s.requestedTargets.isBackBufferColor());
}

// The size comes from colour slot 0 when it is in use, and otherwise from the depth target. Each
// is taken at its bound level: 512x256 at level 1 is 256x128, and 100x50 at level 2 is 25x12, with
// the half pixel dropped.
TEST_F(TargetFront, TargetSizeReadsSlotZeroElseTheDepthAtItsMip)
{
  BaseTex *depth = tex(RES3D_TEX, TEXCF_RTARGET | TEXFMT_DEPTH24, 512, 256);
  BaseTex *color = tex(RES3D_TEX, TEXCF_RTARGET, 100, 50);
  Driver3dRenderTarget rt;
  rt.depth.set(depth, 1, 0);
  rt.used = Driver3dRenderTarget::DEPTH;
  d3d::set_render_target(rt);
  int w = 0, h = 0;
  d3d::get_target_size(w, h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  rt.setColor(0, color, 2, 0);
  d3d::set_render_target(rt);
  d3d::get_target_size(w, h);
  EXPECT_EQ(w, 25);
  EXPECT_EQ(h, 12);
  d3d::set_render_target();
  d3d::get_target_size(w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Shifting 100x50 by 10 would give zero, so both sides are held at 1.
  d3d::get_render_target_size(w, h, color, 10);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  Driver3dRenderTarget back;
  d3d_get_render_target(back);
  EXPECT_TRUE(back.isBackBufferColor());
}

TEST_F(TargetFront, NegativeViewportOriginsAndSlotsPastTheTableAreReported)
{
  // Each negative coordinate raises its own assert, and the stored origin becomes 0 instead of -1.
  d3d::setview(-1, -2, 10, 10, 0.f, 1.f);
  EXPECT_TRUE(CheckCapture::hasAssert("x >= 0"));
  EXPECT_TRUE(CheckCapture::hasAssert("y >= 0"));
  EXPECT_EQ(s.viewport.x, 0);
  CheckCapture::clear();
  BaseTex *t = tex(RES3D_TEX, TEXCF_RTARGET, 8, 8);
  const Driver3dRenderTarget before = s.requestedTargets;
  // 8 is the first index past the table, whose slots run from 0 to 7. Binding and unbinding are
  // both refused there, and the comparison with the copy shows that no entry was touched.
  d3d::set_render_target(8, t, 0, false);
  d3d::set_render_target(9, nullptr, 0, false);
  EXPECT_EQ(CheckCapture::asserts.size(), 2u);
  EXPECT_TRUE(CheckCapture::hasAssert("index < MAX_SIMRT"));
  EXPECT_TRUE(s.requestedTargets == before);
}

TEST_F(TargetFront, ScissorAndStencilMarkOnlyChanges)
{
  d3d::setscissor(1, 2, 3, 4);
  s.dirty = 0;
  // The repeated rectangle must raise no bit, which is why the exact comparison after setstencil
  // finds the stencil bit alone.
  d3d::setscissor(1, 2, 3, 4);
  d3d::setstencil(7);
  EXPECT_EQ(s.dirty, 1ull << DirtyState::STENCIL_REF);
  s.dirty = 0;
  d3d::setstencil(7);
  EXPECT_EQ(s.dirty, 0u);
}

TEST_F(TargetFront, PrimitiveCountsBecomeElementCountsAndTopologies)
{
  const struct
  {
    int type;
    int prims;
    uint32_t elements;
  } cases[] = {{1, 5, 5}, {2, 5, 10}, {3, 5, 6}, {4, 5, 15}, {5, 5, 7}, {6, 5, 7}, {4, 0, 0}};
  // With n primitives the element counts are n, 2n, n + 1, 3n, n + 2 and n + 2 for types 1 to 6.
  // Five line strip segments need 6 vertices, and five strip triangles need 7. Zero primitives of
  // a list still record a draw of 0 elements.
  for (const auto &c : cases)
  {
    lines();
    ASSERT_TRUE(d3d::draw_base(c.type, 3, c.prims, 1, 0));
    const std::vector<std::string> l = lines();
    // The Vulkan topology is the type minus one, so the type numbers 1 to 6 must keep the order of
    // the Vulkan enumeration.
    EXPECT_EQ(only(l, "flushGrahpicsState"), std::vector<std::string>{line("flushGrahpicsState", (VkPrimitiveTopology)(c.type - 1))});
    EXPECT_EQ(only(l, "draw"), std::vector<std::string>{line("draw", c.elements, 1u, 3u, 0u)}) << c.type;
  }
  // The values on either side of the valid types 1 to 6 are refused before anything is recorded,
  // the state flush included.
  for (int bad : {0, 7})
    EXPECT_FALSE(d3d::draw_base(bad, 0, 1, 1, 0));
  EXPECT_TRUE(lines().empty());
}

TEST_F(TargetFront, IndexedDrawsRecordANegativeBaseVertexAsZero)
{
  // The test sets no index buffer, so the pending bit is cleared before the draws flush the state.
  s.clearDirty(DirtyState::INDEX_BUFFER);
  lines();
  // Two triangles become 6 indices from start index 6, with 3 instances from instance 1. The base
  // vertex -5 is recorded as 0, while the 4 of the next draw passes unchanged.
  d3d::drawind_base(PRIM_TRILIST, 6, 2, -5, 3, 1);
  d3d::drawind_base(PRIM_TRILIST, 0, 1, 4, 1, 0);
  EXPECT_EQ(only(lines(), "drawIndexed"),
    (std::vector<std::string>{line("drawIndexed", 6u, 3u, 6u, 0, 1u), line("drawIndexed", 3u, 1u, 0u, 4, 0u)}));
  d3d::drawind_base(PRIM_TRILIST, 0, 1, 0, 0, 0);
  EXPECT_TRUE(CheckCapture::hasAssert("num_instances > 0"));
}

TEST_F(TargetFront, DrawsCountCallsPrimitivesAndInstances)
{
  // The counters are global and keep growing, so the test works on the difference from this copy.
  const DrawStatSingle before = Stat3D::g_draw_stat;
  d3d::draw_base(PRIM_TRILIST, 0, 4, 3, 0);
  d3d::draw_base(PRIM_TRISTRIP, 0, 2, 1, 0);
  const DrawStatSingle d = DrawStatSingle::diff(Stat3D::g_draw_stat, before);
  EXPECT_EQ(d.val[1], 2u);
  // 4 triangles drawn 3 times are 12, and the strip adds 2, which makes 14.
  EXPECT_EQ(d.tri, 14u);
  // The second draw has a single instance and adds nothing here, so the sum is 3 and not 4.
  EXPECT_EQ(d.val[10], 3u) << "only instanced draws add instances";
}

namespace
{
// Only its flags are asked.
struct FlagsOnlyBuffer final : Sbuffer
{
  int flags;
  explicit FlagsOnlyBuffer(int f) : flags(f) {}
  // Empty because the tests keep these buffers on the stack and nothing may free them.
  void destroy() override {}
  int restype() const override { return 0; }
  int ressize() const override { return 0; }
  int discardReadableFlag() override { return 0; }
  int lock(uint32_t, uint32_t, void **, int) override { return 0; }
  int unlock() override { return 0; }
  // The one answer that matters: the indirect calls test these bits before they accept the buffer.
  int getFlags() const override { return flags; }
  int getElementSize() const override { return 1; }
  int getNumElements() const override { return 0; }
  bool copyTo(Sbuffer *) override { return false; }
  bool copyTo(Sbuffer *, uint32_t, uint32_t, uint32_t) override { return false; }
  bool updateData(uint32_t, uint32_t, const void *, uint32_t) override { return false; }
};
} // namespace

// A null buffer or a missing flag makes the call assert, return false and record nothing. Indirect
// dispatch asks for two flags, so a buffer with just the indirect one is still refused.
TEST_F(TargetFront, IndirectArgumentsMustBeUsable)
{
  FlagsOnlyBuffer plainBuffer(SBCF_BIND_VERTEX), *plain = &plainBuffer;
  EXPECT_FALSE(d3d::draw_indirect(PRIM_TRILIST, nullptr));
  EXPECT_TRUE(CheckCapture::hasAssert("args != nullptr"));
  EXPECT_FALSE(d3d::multi_draw_indexed_indirect(PRIM_TRILIST, plain, 1, 20));
  EXPECT_TRUE(CheckCapture::hasAssert("args->getFlags() & SBCF_MISC_DRAWINDIRECT"));
  EXPECT_FALSE(d3d::dispatch_indirect(nullptr));
  // Three refused calls gave exactly three asserts, so each call stops at its first failed check.
  ASSERT_EQ(CheckCapture::asserts.size(), 3u);
  EXPECT_EQ(CheckCapture::asserts[2].msg, "dispatch_indirect with nullptr buffer is invalid");
  FlagsOnlyBuffer notUnordered(SBCF_MISC_DRAWINDIRECT);
  EXPECT_FALSE(d3d::dispatch_indirect(&notUnordered));
  EXPECT_TRUE(CheckCapture::hasAssert("args->getFlags() & SBCF_BIND_UNORDERED"));
  EXPECT_TRUE(lines().empty());
}

// A null texture stands for the back buffer, which is recorded as a null image and takes its size
// from the swapchain. Without rectangles the blit covers the whole 64x32 source and the whole
// 640x480 target.
TEST_F(TargetFront, AStretchWithoutRectanglesCopiesWholeLevelZero)
{
  BaseTex *src = tex(RES3D_TEX, 0, 64, 32);
  ASSERT_TRUE(d3d::stretch_rect(src, nullptr));
  VkImageBlit r = {};
  r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.srcOffsets[1] = {64, 32, 1};
  r.dstOffsets[1] = {640, 480, 1};
  EXPECT_EQ(only(lines(), "blitImage"), std::vector<std::string>{line("blitImage", src->tex.image, (Image *)nullptr, r)});
  const RectInt from = {1, 2, 3, 4}, to = {5, 6, 7, 8};
  d3d::stretch_rect(nullptr, src, &from, &to);
  // A rectangle's first two numbers become the near corner and its last two the far corner, with
  // no width or height computed. The depth range stays 0 to 1.
  r.srcOffsets[0] = {1, 2, 0};
  r.srcOffsets[1] = {3, 4, 1};
  r.dstOffsets[0] = {5, 6, 0};
  r.dstOffsets[1] = {7, 8, 1};
  EXPECT_EQ(only(lines(), "blitImage"), std::vector<std::string>{line("blitImage", (Image *)nullptr, src->tex.image, r)});
}

namespace
{
// Stands in for the device context and writes down the three calls that make up a frame end, in
// one list so that their order can be compared. The other services do nothing.
struct FrameEndServices final : DeviceContextServices
{
  std::vector<std::string> calls;
  void copyImageToHostCopyBuffer(Image *, Buffer *, uint32_t, const VkBufferImageCopy *) override {}
  void copyHostCopyToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *) override {}
  void destroyBuffer(Buffer *) override {}
  void destroyImage(Image *) override {}
  void copyBufferToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *, bool) override {}
  void uploadBuffer(Buffer *, Buffer *, VkDeviceSize, VkDeviceSize, VkDeviceSize) override {}
  uint32_t currentFrameIndex() const override { return 0; }
  void endPass() override { calls.push_back("endPass"); }
  void resolveFramebufferImage(uint32_t slot, Image *) override { calls.push_back("resolve " + std::to_string(slot)); }
  void present() override { calls.push_back("present"); }
};
} // namespace

TEST_F(TargetFront, TheFrameEndResolvesMipTargetsAndStartsOnTheBackBuffer)
{
  BaseTex *mips = tex(RES3D_TEX, TEXCF_RTARGET | TEXCF_MIPS_AFTER_RENDER, 32, 32);
  BaseTex *plain = tex(RES3D_TEX, TEXCF_RTARGET, 32, 32);
  d3d::set_render_target(0, plain, 0, false);
  d3d::set_render_target(1, mips, 0, false);
  // The clear begins a pass on the two targets, so the frame end has a pass to end and active
  // targets to go through.
  d3d::clearview(::CLEAR_TARGET, E3DCOLOR(0), 0.f, 0);
  FrameEndServices fe;
  Device dev;
  dev.swapchain.activeMode.extent = {640, 480};
  // The services object is on the stack and is only lent to this device. It is declared before the
  // device, so it also outlives it.
  dev.context = &fe;
  set_device(&dev);
  // The pass ends before slot 1 is resolved, and the present comes last. Slot 0 has no mip flag
  // and gets no resolve.
  const std::vector<std::string> frame = {"endPass", "resolve 1", "present"};
  EXPECT_FALSE(d3d::update_screen(false));
  EXPECT_EQ(fe.calls, frame);
  EXPECT_TRUE(s.requestedTargets.isBackBufferColor());
  EXPECT_TRUE(s.requestedTargets.isBackBufferDepth());
  EXPECT_EQ(s.requestedTargets.used, 0x101u);
  EXPECT_EQ(s.dirty, DirtyState::ALL);
  EXPECT_TRUE(s.passFlags & PASS_FORCE_NEW);
  // Reactivation skips exactly one frame.
  fe.calls.clear();
  EXPECT_TRUE(d3d::update_screen(true));
  EXPECT_TRUE(fe.calls.empty());
  EXPECT_TRUE(d3d::update_screen(true));
  // The second call passes true again and still presents. No resolve appears, because the previous
  // frame end left the back buffer as the target.
  EXPECT_EQ(fe.calls, (std::vector<std::string>{"endPass", "present"}));
  // The pointer to the local services is dropped and the fixture's device goes back in, so nothing
  // global refers to locals of this test.
  dev.context = nullptr;
  set_device(&rc.dev);
}

TEST_F(TargetFront, PoolCountsWithoutBuffersInUseSplitNothing)
{
  // The -7 is a marker: it must come back unchanged, which shows that these calls leave the other
  // output arguments unwritten.
  int tex = -1, vb = -1, ib = -1, other = -7;
  d3d::get_max_used_res_entries(tex, other, other, other, vb, ib, other);
  EXPECT_EQ(vb, 0);
  EXPECT_EQ(ib, 0);
  EXPECT_EQ(other, -7);
  d3d::get_cur_used_res_entries(tex, other, other, other, vb, ib, other);
  EXPECT_EQ(vb + ib, 0);
  EXPECT_GE(tex, 0);
}
