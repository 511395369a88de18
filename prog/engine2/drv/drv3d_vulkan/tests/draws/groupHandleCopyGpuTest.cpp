// Shader group handles copied into a buffer on the software driver's real buffers: straight into host-
// mapped memory, or through staging space of the temporary buffers and a buffer copy right behind.
#include "context/recordingTarget.h"
#include "lavapipeDevice.h"

#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using ctx_test::RecordingTarget;

namespace
{
// The context works with real buffers but replays into a recording target, so a test checks either
// the commands still in the stream or the text lines the target took down.
struct GroupHandleCopy : vk_test::LavapipeDevice
{
  RecordingTarget target;
  std::unique_ptr<DeviceContext> ctx;
  std::vector<Buffer *> owned;

  // Deferred execution keeps the commands in the stream, where stream() can read them; with no
  // flag set they run at once. The target and the mode are in place before the first command.
  void start(bool immediate)
  {
    dev.configFlags = immediate ? 0 : 1ull << Device::Config::EXECUTE_DEFERRED;
    ctx = std::make_unique<DeviceContext>(dev);
    ctx->setReplayTarget(&target);
    ctx->initExecutionMode(dev.configFlags);
    ctx->initTempBuffersConfiguration();
  }
  // The block is the size of one discard range and discards is their number. The buffer belongs to
  // the fixture and is destroyed in finish.
  Buffer *buffer(DeviceMemoryClass cls, uint32_t block, uint32_t discards)
  {
    Buffer *b = dev.createBuffer(block, cls, discards, false, false);
    owned.push_back(b);
    return b;
  }
  TempBufferManager &staging() { return ctx->getTempBufferManager(TempBufferManager::TYPE_USER_BUFFER_STAGING); }
  // The context goes, and with it every buffer the test and the temporary buffers made.
  void finish()
  {
    if (ctx)
    {
      // The temporary buffers are taken out while the context, which holds their managers, still
      // exists. The worker is stopped before the context goes, and the buffers are destroyed after
      // it. A second call finds no context and an empty list, so a test may call this before
      // TearDown does.
      std::vector<Buffer *> temp;
      for (uint32_t t = 0; t < TempBufferManager::TYPE_COUNT; ++t)
        ctx->getTempBufferManager(t).takeAll(temp);
      owned.insert(owned.end(), temp.begin(), temp.end());
      ctx->shutdownWorker();
      ctx.reset();
    }
    for (Buffer *b : owned)
      destroy(b);
    owned.clear();
  }
  void TearDown() override
  {
    // Destroying the buffers needs the device, so this runs before the base fixture's TearDown.
    finish();
    LavapipeDevice::TearDown();
  }
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> stream()
  {
    // Copies every record with its kind, command_size(kind) bytes each, so the result can be
    // indexed and does not point into the stream.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> r;
    ctx->currentWork().commandStream.forEach(
      [&](uint8_t kind, const uint8_t *rec) { r.push_back({kind, std::vector<uint8_t>(rec, rec + command_size(kind))}); });
    return r;
  }
};

template <class T>
T as(const std::vector<uint8_t> &bytes)
{
  // Copies the bytes into a proper object rather than casting a pointer into the vector. On a size
  // mismatch the check fails and only the shorter length is copied, so nothing is read or written
  // past the end.
  T v = {};
  EXPECT_EQ(bytes.size(), sizeof(T));
  memcpy((void *)&v, bytes.data(), std::min(bytes.size(), sizeof(T)));
  return v;
}
} // namespace

TEST_F(GroupHandleCopy, AHostMappedTargetTakesOneCommandADeviceLocalOneACopyRightBehind)
{
  struct Case
  {
    const char *name;
    bool mapped;
  };
  const Case cases[] = {{"host-mapped", true}, {"device-local", false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    start(false);
    Buffer *dst = buffer(c.mapped ? DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER : DeviceMemoryClass::DEVICE_RESIDENT_BUFFER,
      256, 3);
    ASSERT_NE(dst, nullptr);
    // Block 1 of three blocks of 256 bytes: the target address then differs from the buffer's
    // start, and a forgotten discard offset shows.
    dst->currentDiscardIndex = 1;
    // The software driver maps every memory type; what counts is whether the buffer has a host mapping.
    uint8_t *mapping = dst->mappedPointer;
    if (!c.mapped)
      dst->mappedPointer = nullptr;
    ASSERT_EQ(dst->hasMappedMemory(), c.mapped);
    // Something already in the stream and something after: the pair stays together between them.
    ctx->dispatch(1, 1, 1);
    ctx->copyRaytraceShaderGroupHandlesToMemory(ProgramID(6), 1, 2, 64, dst, 32);
    ctx->dispatch(2, 2, 2);
    // The real mapping is put back before finish destroys the buffer.
    dst->mappedPointer = mapping;
    auto s = stream();
    // Dispatch, handle copy, dispatch; the device-local target has the buffer copy as one more
    // command.
    ASSERT_EQ(s.size(), c.mapped ? 3u : 4u);
    EXPECT_EQ(s[1].first, command_kind<CmdCopyRaytraceShaderGroupHandlesToMemory>);
    const auto handles = as<CmdCopyRaytraceShaderGroupHandlesToMemory>(s[1].second);
    EXPECT_EQ(handles.program, ProgramID(6));
    EXPECT_EQ(handles.firstGroup, 1u);
    EXPECT_EQ(handles.groupCount, 2u);
    EXPECT_EQ(handles.size, 64u);
    if (c.mapped)
    {
      // Block 1 starts at byte 256 and the requested offset is 32, so the handles go to byte 288
      // of the mapping.
      EXPECT_EQ(handles.ptr, (void *)(mapping + 256 + 32));
      EXPECT_TRUE(staging().getBuffers().empty());
    }
    else
    {
      const std::vector<TempBufferManager::Entry> space = staging().getBuffers();
      ASSERT_EQ(space.size(), 1u);
      Buffer *tmp = space[0].buffer;
      EXPECT_EQ(space[0].used, 64u);
      EXPECT_EQ(handles.ptr, (void *)tmp->getMappedOffset(tmp->getCurrentDiscardOffset()));
      ASSERT_EQ(s[2].first, command_kind<CmdCopyBuffer>);
      const auto copy = as<CmdCopyBuffer>(s[2].second);
      EXPECT_EQ(copy.source.buffer, tmp);
      // The copy has to name the block that the handles were written to, the one current when the
      // command was recorded.
      EXPECT_EQ(copy.source.discardIndex, tmp->currentDiscardIndex);
      EXPECT_EQ(copy.sourceOffset, 0u);
      EXPECT_EQ(copy.dest.buffer, dst);
      // Here the block is given by index and size, so destOffset stays the caller's 32; the 256
      // must not be added again.
      EXPECT_EQ(copy.dest.discardIndex, 1u);
      EXPECT_EQ(copy.dest.size, 256u);
      EXPECT_EQ(copy.destOffset, 32u);
      EXPECT_EQ(copy.dataSize, 64u);
    }
    EXPECT_EQ(s.back().first, command_kind<CmdDispatch>);
    // The staging buffer is given back as soon as both commands are recorded.
    EXPECT_EQ(staging().heldCount.load(), 0);
    // The next case starts with a new context and empty staging buffers.
    finish();
  }
}

TEST_F(GroupHandleCopy, SecondStagedCopyTakesTheNextRangeOfTheStagingBuffer)
{
  start(false);
  Buffer *dst = buffer(DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 512, 1);
  dst->mappedPointer = nullptr;
  ctx->copyRaytraceShaderGroupHandlesToMemory(ProgramID(2), 0, 1, 32, dst, 0);
  ctx->copyRaytraceShaderGroupHandlesToMemory(ProgramID(2), 1, 1, 32, dst, 32);
  auto s = stream();
  // Two commands per call: handle copies at 0 and 2, buffer copies at 1 and 3.
  ASSERT_EQ(s.size(), 4u);
  const auto a = as<CmdCopyRaytraceShaderGroupHandlesToMemory>(s[0].second), b = as<CmdCopyRaytraceShaderGroupHandlesToMemory>(s[2].second);
  // In deferred mode neither copy has run yet, so the second call must not reuse the first 32
  // bytes; they still have to reach the target.
  EXPECT_EQ((uint8_t *)b.ptr - (uint8_t *)a.ptr, 32);
  EXPECT_EQ(as<CmdCopyBuffer>(s[3].second).sourceOffset, 32u);
  EXPECT_EQ(as<CmdCopyBuffer>(s[3].second).destOffset, 32u);
  EXPECT_EQ(staging().getFrameUsage(), 64u);
}

TEST_F(GroupHandleCopy, ImmediateModeRunsTheHandleCopyAndTheBufferCopyAtOnce)
{
  start(true);
  Buffer *dst = buffer(DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 256, 1);
  dst->mappedPointer = nullptr;
  ctx->copyRaytraceShaderGroupHandlesToMemory(ProgramID(6), 0, 2, 64, dst, 16);
  EXPECT_TRUE(ctx->currentWork().commandStream.empty());
  const std::vector<TempBufferManager::Entry> space = staging().getBuffers();
  ASSERT_EQ(space.size(), 1u);
  Buffer *tmp = space[0].buffer;
  std::string ptr, src, dstHandle;
  // The pointers are turned into text by the recording target's own helper, so they match the
  // lines it writes.
  ctx_test::append_arg(ptr, (void *)tmp->getMappedOffset(tmp->getCurrentDiscardOffset()));
  ctx_test::append_arg(src, (void *)tmp->getHandle());
  ctx_test::append_arg(dstHandle, (void *)dst->getHandle());
  // Order matters: the handles must be in staging memory before the copy reads them, and Vulkan
  // allows a buffer copy only outside a render pass. Both offsets count from the start of the
  // underlying buffer, so bufOffset is added, with 16 more for the target.
  const std::vector<std::string> expected = {"copyRaytraceShaderGroupHandlesToMemory 6 0 2 64 " + ptr, "endPassAndPrepare CopyBuffer",
    "copyBuffer " + src + " " + dstHandle + " " + std::to_string(tmp->bufOffset) + " " + std::to_string(dst->bufOffset + 16) + " 64"};
  EXPECT_EQ(target.take(), expected);
  EXPECT_EQ(staging().heldCount.load(), 0);
}
