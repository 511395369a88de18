// Generic buffers through the real device context on the software driver, in every execution mode:
// written, copied and read back through uploads, temporary upload space, ordered copies and downloads.
#include "buffer.h"
#include "device_context/execution_context.h"
#include "present/presentTestEnv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace drv3d_vulkan;
using namespace vk_present_test;

namespace
{
uint64_t mode_flags(uint32_t mode)
{
  if (mode == DeviceContext::EXECUTION_MODE_THREADED)
    return 1ull << Device::Config::EXECUTE_THREADED;
  if (mode == DeviceContext::EXECUTION_MODE_DEFERRED)
    return 1ull << Device::Config::EXECUTE_DEFERRED;
  // Immediate mode is the absence of both flags.
  return 0;
}

// Steps of 13 wrap in a byte and repeat only after 256 elements, so data shifted by a few bytes
// does not compare equal. Seed 1 gives 1, 14, 27 and so on.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = (uint8_t)(seed + i * 13);
  return v;
}

// Runs each test on a real window, swapchain and context, with the execution mode as the test
// parameter. Buffers from make() belong to the fixture and are deleted in TearDown().
struct BuffersThroughContext : ::testing::TestWithParam<uint32_t>
{
  std::unique_ptr<vesta_gpu_test::ShimLayer> shim;
  PresentEnv env;
  std::unique_ptr<DeviceContext> ctx;
  std::vector<GenericBufferInterface *> made;

  // Memory the host cannot map, so that data goes through staging buffers and downloads.
  virtual bool deviceLocalOnly() const { return false; }

  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
    // The shim has to be in place before env.up() brings up the device; the fail() call below then
    // proves that it was really loaded.
    if (deviceLocalOnly())
    {
      vesta_gpu_test::ShimLayer::Options o;
      o.splitMemory = true;
      shim = std::make_unique<vesta_gpu_test::ShimLayer>(VESTA_VK_TEST_SHIM_DIR, VESTA_VK_TEST_SHIM_LIB, o);
    }
    ASSERT_TRUE(env.up(32, 32));
    if (shim)
    {
      ASSERT_TRUE(shim->fail(nullptr, 0, 0, 0)) << "the shim layer was not loaded";
    }
    // Set before the swapchain and the context start, since the context takes its execution mode
    // from these same flags.
    env.dev.configFlags = mode_flags(GetParam());
    ASSERT_TRUE(env.dev.swapchain.init(env.windowMode()));
    ctx = std::make_unique<DeviceContext>(env.dev);
    ctx->initExecutionMode(env.dev.configFlags);
    ctx->initFrameStates();
    ctx->makeReadyForFrame();
    ASSERT_EQ(env.dev.context, ctx.get());
  }
  // Also runs after a skipped or failed SetUp(), when there may be no context and no buffers.
  void TearDown() override
  {
    // Buffers go while the context is still alive, ahead of the wait that lets outstanding work
    // finish.
    for (GenericBufferInterface *b : made)
      delete b;
    if (ctx)
    {
      ctx->wait();
      SwapchainMode none = env.dev.swapchain.activeMode;
      none.surface = VK_NULL_HANDLE;
      // When the active mode uses the environment's own surface, the handle is cleared here, so
      // that env.down() no longer finds it after the swapchain has switched to no surface.
      if (env.dev.swapchain.activeMode.surface == env.surface)
        env.surface = VK_NULL_HANDLE;
      ctx->changeSwapchainMode(none);
      ctx->shutdownSwapchain();
      ctx->wait();
      // The worker stops only after the swapchain is gone and the second wait has drained the work
      // this caused. The fences and device services follow once the context itself is destroyed.
      ctx->shutdownWorker();
      ctx->shutdownFrameStates();
      ctx.reset();
      env.dev.fenceManager.shutdown(env.dev.device);
      env.dev.shutdownDeviceServices();
    }
    env.down();
    // Checked after env.down(), so that complaints raised during the teardown count too.
    env.oracle.expectClean();
    shim.reset();
  }
  GenericBufferInterface *make(uint32_t flags, uint32_t size, const char *name)
  {
    // The size is given in bytes but stored as 4-byte elements, so it should be a multiple of 4: a
    // size of 10 would make an 8-byte buffer.
    made.push_back(new GenericBufferInterface(4, size / 4, flags, FormatStore(), name));
    return made.back();
  }
  // A read lock of a shader-writable buffer makes the GPU's writes visible and waits for them.
  static std::vector<uint8_t> readBack(GenericBufferInterface *b, uint32_t ofs, uint32_t n)
  {
    void *p = nullptr;
    // Stays empty when the lock fails, which turns a failed read into a mismatch in the caller's
    // comparison.
    std::vector<uint8_t> r;
    if (b->lock(ofs, n, &p, VBLOCK_READONLY) && p)
    {
      // The bytes are copied out before the unlock, as the pointer belongs to the lock.
      r.assign((const uint8_t *)p, (const uint8_t *)p + n);
      b->unlock();
    }
    return r;
  }
};
} // namespace

TEST_P(BuffersThroughContext, WrittenCopiedAndReadBack)
{
  const uint32_t n = 4096;
  GenericBufferInterface *src = make(SBCF_BIND_SHADER_RES, n, "src");
  GenericBufferInterface *dst = make(SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED, n, "dst");
  std::vector<uint8_t> first = pattern(n, 1), second = pattern(512, 90);
  void *p = nullptr;
  ASSERT_EQ(src->lock(0, n, &p, VBLOCK_WRITEONLY), 1);
  memcpy(p, first.data(), n);
  src->unlock();
  ASSERT_TRUE(src->copyTo(dst));
  EXPECT_EQ(readBack(dst, 0, n), first);

  // Later writes go through temporary upload space and an ordered copy.
  ASSERT_TRUE(src->updateData(1024, 512, second.data(), 0));
  ASSERT_TRUE(src->copyTo(dst, 2048, 1024, 512));
  // Only bytes 2048 to 2559 of dst change: copyTo() takes the destination offset first, then the
  // source offset 1024 and the size 512. The rest must still hold the first pattern.
  std::vector<uint8_t> expected = first;
  memcpy(expected.data() + 2048, second.data(), 512);
  EXPECT_EQ(readBack(dst, 0, n), expected);
}

TEST_P(BuffersThroughContext, DiscardedDynamicBufferIsCopiedFromItsCurrentBlock)
{
  GenericBufferInterface *ring = make(SBCF_DYNAMIC | SBCF_CPU_ACCESS_WRITE | SBCF_BIND_CONSTANT, 256, "ring");
  GenericBufferInterface *dst = make(SBCF_BIND_SHADER_RES | SBCF_BIND_UNORDERED, 256, "dst");
  for (uint8_t frame = 0; frame < 6; ++frame)
  {
    // Seeds 0, 31, 62 up to 155 make every byte differ from the previous frame's, so a copy taken
    // from a stale block cannot pass.
    std::vector<uint8_t> data = pattern(256, (uint8_t)(frame * 31));
    ASSERT_TRUE(ring->updateData(0, 256, data.data(), VBLOCK_DISCARD));
    ASSERT_TRUE(ring->copyTo(dst));
    EXPECT_EQ(readBack(dst, 0, 256), data) << "frame " << (int)frame;
    ctx->present();
  }
}

struct BuffersThroughContextOnDeviceLocalMemory : BuffersThroughContext
{
  bool deviceLocalOnly() const override { return true; }
};

TEST_P(BuffersThroughContextOnDeviceLocalMemory, StagedUploadsCopiesAndDownloads)
{
  const uint32_t n = 8192;
  GenericBufferInterface *src = make(SBCF_BIND_SHADER_RES, n, "src");
  GenericBufferInterface *dst = make(SBCF_BIND_SHADER_RES, n, "dst");
  // Guards the premise of the test: with mapped memory the staging path would not be exercised.
  ASSERT_FALSE(src->getBuffer()->hasMappedMemory());
  std::vector<uint8_t> first = pattern(n, 3), second = pattern(1000, 120);
  void *p = nullptr;
  ASSERT_EQ(src->lock(0, n, &p, VBLOCK_WRITEONLY), 1);
  memcpy(p, first.data(), n);
  src->unlock();
  ASSERT_TRUE(src->copyTo(dst));
  EXPECT_EQ(readBack(dst, 0, n), first);

  ASSERT_TRUE(src->updateData(4000, 1000, second.data(), 0));
  ASSERT_TRUE(src->copyTo(dst, 100, 4000, 1000));
  std::vector<uint8_t> expected = first;
  // The 1000 bytes written at 4000 in src land at 100 in dst, so mixing up the two offsets would
  // show.
  memcpy(expected.data() + 100, second.data(), 1000);
  EXPECT_EQ(readBack(dst, 0, n), expected);

  // A read-back requested a frame earlier is collected without waiting.
  EXPECT_EQ(dst->lock(0, n, nullptr, VBLOCK_READONLY), 0);
  // The null-pointer lock above only requests the data. Presenting and waiting let that download
  // finish before the real read.
  ctx->present();
  ctx->wait();
  EXPECT_EQ(readBack(dst, 0, n), expected);
}

const auto all_modes = ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
  DeviceContext::EXECUTION_MODE_THREADED);
// Test names must be unique within a suite. The name follows the raw value: 0 and 1 have their
// own, and anything else reads as threaded.
std::string mode_name(const ::testing::TestParamInfo<uint32_t> &i)
{
  return i.param == 0 ? "Immediate" : i.param == 1 ? "Deferred" : "Threaded";
}
// A derived fixture does not inherit the tests of its base, so each suite is instantiated
// separately and runs its own tests once per mode.
INSTANTIATE_TEST_SUITE_P(Modes, BuffersThroughContext, all_modes, mode_name);
INSTANTIATE_TEST_SUITE_P(Modes, BuffersThroughContextOnDeviceLocalMemory, all_modes, mode_name);
