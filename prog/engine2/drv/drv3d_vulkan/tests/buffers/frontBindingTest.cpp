// Generic buffers in the front state: what destroying, discarding and read-write binding do to the
// bindings, the immediate constant buffers, and the index buffer through a flush.
#include "bufferTestEnv.h"
#include "context/recordingTarget.h"
#include "swapchain.h"
#include <drv3d/d3dBinding.h>
#include <drv3d/timestampDriver.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

using namespace buf_test;
using vesta_test::CheckCapture;

namespace
{
// Combines the five bind flags, so one buffer can sit in index, vertex, constant, read-only and
// read-write slots together and a single drop has to clear them all.
constexpr uint32_t ALL_BINDS = SBCF_BIND_VERTEX | SBCF_BIND_INDEX | SBCF_BIND_CONSTANT | SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED;

// Failed checks go to CheckCapture, so a test can provoke one and then search for its condition
// text. SetUp lets the base fixture build its device first, and TearDown restores the hooks before
// the base takes the device down.
struct FrontBuffers : BufferDevice
{
  vesta_test::CheckCaptureHooks hooks;
  // The d3d:: calls write into this same global state, so a test can read slots and dirty bits
  // directly after them.
  State &s = api_state.state;
  void SetUp() override
  {
    BufferDevice::SetUp();
    CheckCapture::clear();
    hooks.install();
    vgs_assertion_handler = &CheckCapture::onAssert;
  }
  void TearDown() override
  {
    hooks.restore();
    BufferDevice::TearDown();
  }
};
} // namespace

TEST_F(FrontBuffers, ADestroyedBufferIsUnboundWhereverItWasAndLogged)
{
  GenericBufferInterface *b = make(16, 16, ALL_BINDS, "everywhere");
  // The read-write binding has to come first: set_rwbuffer takes a buffer out of its read-only
  // slots, so after set_buffer it would empty slot 5 of STAGE_VS again.
  d3d::set_rwbuffer(STAGE_CS, 1, b);
  d3d::setind(b);
  d3d::setvsrc_ex(2, b, 32, 16);
  d3d::set_const_buffer(STAGE_PS, 3, b);
  d3d::set_buffer(STAGE_VS, 5, b);
  // Binding set these bits already. Clearing them makes sure that what is found after the drop was
  // marked by the drop.
  for (StageResources &r : s.stageResources)
    r.bRegisterDirty = r.tRegisterDirty = r.uRegisterDirty = 0;
  s.dirty = 0;
  drop(b);
  // The stage in each line is the numeric STAGE_ value: 0 for STAGE_CS, 1 for STAGE_PS, 2 for
  // STAGE_VS. Each line is expected exactly once, at debug level.
  for (const char *line : {"Active index buffer was deleted...", "Active vertex buffer (slot 2) deleted...",
         "Active const buffer (stage 1, slot 3) deleted...", "Active texture buffer (stage 2, slot 5) deleted...",
         "Active storage buffer (stage 0, slot 1) deleted..."})
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, line), 1) << line;
  EXPECT_EQ(s.indexBuffer, nullptr);
  EXPECT_EQ(s.vertexBuffers[2], nullptr);
  // Bound above with offset 32, so a zero here shows that the offset is reset together with the
  // slot.
  EXPECT_EQ(s.vertexOffsets[2], 0u);
  // Vertex streams have consecutive dirty bits from VERTEX_BUFFER_0, so stream 2 is found at + 2.
  // Comparing the whole mask also shows that no unrelated state was marked.
  EXPECT_EQ(s.dirty, 1ull << DirtyState::INDEX_BUFFER | 1ull << (DirtyState::VERTEX_BUFFER_0 + 2));
  EXPECT_EQ(s.stageResources[STAGE_PS].bRegisterBuffers[3], nullptr);
  EXPECT_EQ(s.stageResources[STAGE_PS].bRegisterDirty, 1u << 3);
  EXPECT_EQ(s.stageResources[STAGE_VS].tRegisterBuffers[5], nullptr);
  EXPECT_EQ(s.stageResources[STAGE_VS].tRegisterDirty, 1u << 5);
  EXPECT_EQ(s.stageResources[STAGE_CS].uRegisterBuffers[1], nullptr);
  EXPECT_EQ(s.stageResources[STAGE_CS].uRegisterDirty, 1u << 1);
}

TEST_F(FrontBuffers, ADiscardMarksTheBindingsOfItsKindsOnly)
{
  GenericBufferInterface *b = make(1, 256, SBCF_DYNAMIC | SBCF_CPU_ACCESS_WRITE | SBCF_BIND_VERTEX | SBCF_BIND_SHADER_RES, "dyn vb");
  d3d::setind(b);
  d3d::setvsrc_ex(1, b, 0, 8);
  d3d::set_buffer(STAGE_PS, 9, b);
  // Only the masks read below are cleared; both were marked by the binding calls above.
  s.stageResources[STAGE_PS].tRegisterDirty = 0;
  s.dirty = 0;
  void *p = nullptr;
  ASSERT_EQ(b->lock(0, 0, &p, VBLOCK_WRITEONLY | VBLOCK_DISCARD), 1);
  b->unlock();
  // The index bit is expected although the buffer was created with the vertex flag and without
  // SBCF_BIND_INDEX.
  EXPECT_EQ(s.dirty, 1ull << DirtyState::INDEX_BUFFER | 1ull << (DirtyState::VERTEX_BUFFER_0 + 1));
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterDirty, 1u << 9);
  EXPECT_EQ(s.vertexBuffers[1], b) << "nothing is unbound";
}

TEST_F(FrontBuffers, ReadWriteBindingTakesTheBufferOutOfEveryReadOnlySlot)
{
  GenericBufferInterface *b = make(4, 64, SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED, "rw");
  // One slot in the stage that gets the read-write binding and one in another stage, to show that
  // the search for read-only slots covers more than the bound stage.
  d3d::set_buffer(STAGE_PS, 4, b);
  d3d::set_buffer(STAGE_CS, 30, b);
  for (StageResources &r : s.stageResources)
    r.tRegisterDirty = 0;
  d3d::set_rwbuffer(STAGE_CS, 0, b);
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterBuffers[4], nullptr);
  EXPECT_EQ(s.stageResources[STAGE_PS].tRegisterDirty, 1u << 4);
  EXPECT_EQ(s.stageResources[STAGE_CS].tRegisterDirty, 1ull << 30);
  EXPECT_EQ(s.stageResources[STAGE_CS].uRegisterBuffers[0], b);
  EXPECT_EQ(s.stageResources[STAGE_CS].uRegisterDirty, 1u);
  CheckCapture::clear();
  GenericBufferInterface *plain = make(4, 64, SBCF_BIND_VERTEX, "plain");
  // A buffer with neither the shader-resource nor the unordered flag fails the check, whose
  // condition is matched as text below.
  d3d::set_rwbuffer(STAGE_CS, 1, plain);
  EXPECT_TRUE(CheckCapture::hasAssert("buffer->getFlags() & (SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED)"));
  s.clearBindings();
}

TEST_F(FrontBuffers, ImmediateConstantsGoThroughSlotSevenAndNullUnbindsIt)
{
  ASSERT_TRUE(init_immediate_cb());
  const uint32_t words[3] = {0x11, 0x22, 0x33};
  ASSERT_TRUE(d3d::set_immediate_const(STAGE_VS, words, 3));
  Sbuffer *cb = s.stageResources[STAGE_VS].bRegisterBuffers[7];
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->getFlags(), (int)(SBCF_DYNAMIC | SBCF_CPU_ACCESS_WRITE | SBCF_BIND_CONSTANT));
  EXPECT_STREQ(static_cast<GenericBufferInterface *>(cb)->getStatName(), "_immediate_cb_vs");
  Buffer *buf = static_cast<GenericBufferInterface *>(cb)->getBuffer();
  // The bytes can be compared only through a host mapping. They lie in the current discard block,
  // not necessarily at the start of the buffer.
  if (buf->hasMappedMemory())
  {
    EXPECT_EQ(memcmp(buf->getMappedOffset(buf->getCurrentDiscardOffset()), words, sizeof(words)), 0);
  }
  s.stageResources[STAGE_VS].bRegisterDirty = 0;
  EXPECT_TRUE(d3d::set_immediate_const(STAGE_VS, nullptr, 0));
  EXPECT_EQ(s.stageResources[STAGE_VS].bRegisterBuffers[7], nullptr);
  EXPECT_EQ(s.stageResources[STAGE_VS].bRegisterDirty, 1u << 7);
  s.stageResources[STAGE_VS].bRegisterDirty = 0;
  // Unbinding an empty slot must not mark it, otherwise each redundant null call would cost
  // another descriptor update.
  d3d::set_immediate_const(STAGE_VS, nullptr, 0);
  EXPECT_EQ(s.stageResources[STAGE_VS].bRegisterDirty, 0u) << "already empty";
  // This stage takes no immediate constants, so the call reports failure even with valid data.
  EXPECT_FALSE(d3d::set_immediate_const(STAGE_RAYTRACE, words, 1));
  term_immediate_cb();
  exec.submit();
}

TEST_F(FrontBuffers, TheIndexBufferWaitsForTheNextIndexedDraw)
{
  ctx_test::RecordingContext rc(0);
  Swapchain &sc = rc.dev.swapchain;
  sc.activeMode.extent = {64, 64};
  GenericBufferInterface *ib = make(1, 64, SBCF_BIND_INDEX | SBCF_INDEX32, "ib32");
  // Returns the index buffer lines of one flush. Older lines are drained first, and the mask keeps
  // the index bit as it stands without setting it, so a second flush sees what the first left
  // behind. The prefix compared is the 14 characters of "setIndexBuffer".
  auto flush = [&](bool indexed) {
    rc.target.take();
    s.dirty &= 1ull << DirtyState::INDEX_BUFFER; // the rest was flushed before
    s.flushGraphics(*rc.ctx, sc, nullptr, nullptr, indexed);
    std::vector<std::string> r;
    for (const std::string &l : rc.target.take())
      if (l.compare(0, 14, "setIndexBuffer") == 0)
        r.push_back(l);
    return r;
  };
  s.passFlags = 0;
  d3d::setind(ib);
  EXPECT_TRUE(flush(false).empty());
  EXPECT_TRUE(s.isDirty(DirtyState::INDEX_BUFFER)) << "kept for the indexed draw";
  const std::vector<std::string> l = flush(true);
  ASSERT_EQ(l.size(), 1u);
  // SBCF_INDEX32 at creation selects the type, which the recorder prints as its Vulkan number;
  // VK_INDEX_TYPE_UINT32 is 1.
  EXPECT_NE(l[0].find(" " + std::to_string((int)VK_INDEX_TYPE_UINT32)), std::string::npos) << l[0];
  EXPECT_FALSE(s.isDirty(DirtyState::INDEX_BUFFER));

  // An indexed draw with the bit set and no buffer is reported and binds nothing.
  d3d::setind(nullptr);
  CheckCapture::clear();
  EXPECT_TRUE(flush(true).empty());
  EXPECT_TRUE(CheckCapture::hasAssert("indexBuffer != nullptr"));
  s.clearBindings();
}

TEST_F(FrontBuffers, ConstantRegistersUploadAsOneBlockPerStage)
{
  // Declared before ctx, which keeps a pointer to it, so the target outlives the context.
  ctx_test::RecordingTarget target;
  auto ctx = std::make_unique<DeviceContext>(dev);
  ctx->setReplayTarget(&target);
  ctx->initExecutionMode(0);
  ctx->initTempBuffersConfiguration();
  Swapchain &sc = dev.swapchain;
  float vsRegs[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  float psRegs[1][4] = {{9, 10, 11, 12}};
  // Two registers from 158 fill 158 and 159, the last two of the 160 uploaded for the vertex
  // stage. The pixel stage sets one register and still uploads its 80.
  d3d::set_const(STAGE_VS, 158, vsRegs, 2);
  d3d::set_const(STAGE_PS, 0, psRegs, 1);
  // Leaves just the two register bits, so the flush should record exactly two lines.
  s.dirty = 1ull << DirtyState::VS_CONST_REGISTERS | 1ull << DirtyState::PS_CONST_REGISTERS;
  // The statistics are a running total, so the flush is measured as a difference.
  const DrawStatSingle before = Stat3D::g_draw_stat;
  s.flushGraphics(*ctx, sc, nullptr, nullptr, false);
  std::vector<std::string> lines = target.take();
  ASSERT_EQ(lines.size(), 2u);
  const DrawStatSingle d = DrawStatSingle::diff(Stat3D::g_draw_stat, before);
  EXPECT_EQ(d.val[8], 1u);
  EXPECT_EQ(d.val[9], 1u);
  // "setConstRegisterBuffer stage handle offset size": vertex first with its 160 registers, then pixel with 80.
  char handle[32];
  unsigned stage = 0, offset = 0, size = 0;
  ASSERT_EQ(sscanf(lines[0].c_str(), "setConstRegisterBuffer %u %31s %u %u", &stage, handle, &offset, &size), 4) << lines[0];
  EXPECT_EQ(stage, (unsigned)STAGE_VS);
  EXPECT_EQ(size, 160u * 16);
  // Both stages are expected to share one temporary buffer: 2560 bytes for vertex and 1280 for
  // pixel.
  const std::vector<TempBufferManager::Entry> temps = ctx->getTempBufferManager(TempBufferManager::TYPE_CONST).getBuffers();
  ASSERT_EQ(temps.size(), 1u);
  Buffer *temp = temps[0].buffer;
  // Formatted by the recorder's own helper, so the handles can be compared as text.
  std::string tempHandle;
  ctx_test::append_arg(tempHandle, temp->getHandle());
  EXPECT_EQ(std::string(handle), tempHandle);
  if (temp->hasMappedMemory())
  {
    // The recorded offset counts from the start of the Vulkan buffer, while the mapping starts at
    // this object's bufOffset, which is therefore subtracted. Register 158 then lies 158 * 16 =
    // 2528 bytes into the block.
    const uint8_t *p = temp->getMappedOffset(0) + (offset - temp->bufOffset);
    EXPECT_EQ(memcmp(p + 158 * 16, vsRegs, sizeof(vsRegs)), 0);
  }
  ASSERT_EQ(sscanf(lines[1].c_str(), "setConstRegisterBuffer %u %31s %u %u", &stage, handle, &offset, &size), 4) << lines[1];
  EXPECT_EQ(stage, (unsigned)STAGE_PS);
  EXPECT_EQ(size, 80u * 16);
  EXPECT_FALSE(s.isDirty(DirtyState::VS_CONST_REGISTERS));
  ctx->shutdownWorker();
  ctx.reset();
  s.clearBindings();
}
