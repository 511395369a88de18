// Frame slots on the software driver with the validation layer: command buffers in batches of ten, the
// fence states, deferred destruction, recycled semaphores and the descriptor-cache purge of each mode.
#include "presentTestEnv.h"
#include <vestaTest/checkCapture.h>
#include <stdio.h>
#include <set>

using namespace drv3d_vulkan;
using namespace vk_present_test;
using vesta_test::CheckCapture;

namespace
{
// Wraps two entries of the device's function table: each call is noted and then passed to the
// saved original, so pools and buffers are still really made. The members are static because a
// Vulkan entry is a plain function pointer with no room for an object.
struct CountingShims
{
  static inline PFN_vkCreateCommandPool realCreatePool = nullptr;
  static inline PFN_vkAllocateCommandBuffers realAllocate = nullptr;
  static inline std::vector<uint32_t> poolFlags;
  static inline std::vector<uint32_t> batchSizes;
  static VKAPI_ATTR VkResult VKAPI_CALL createPool(VkDevice d, const VkCommandPoolCreateInfo *ci, const VkAllocationCallbacks *a,
    VkCommandPool *out)
  {
    poolFlags.push_back(ci->flags);
    return realCreatePool(d, ci, a, out);
  }
  static VKAPI_ATTR VkResult VKAPI_CALL allocate(VkDevice d, const VkCommandBufferAllocateInfo *ai, VkCommandBuffer *out)
  {
    batchSizes.push_back(ai->commandBufferCount);
    return realAllocate(d, ai, out);
  }
  static void install(VulkanDevice &vk)
  {
    // The lists outlive a test, so they start empty here; the originals are saved before the table
    // is changed. A second install on the same table would save the shims as the originals, and
    // they would call themselves without end.
    poolFlags.clear();
    batchSizes.clear();
    realCreatePool = vk.vkCreateCommandPool;
    realAllocate = vk.vkAllocateCommandBuffers;
    vk.vkCreateCommandPool = &createPool;
    vk.vkAllocateCommandBuffers = &allocate;
  }
};

// Writes down the calls a slot makes, in order, as text that a test can compare whole. The object
// handle is left out since its value differs from run to run: a drop of kind 0 with mask 7 reads
// "drop 0 7".
struct RecordingPipelines final : PipelineManagerServices
{
  std::vector<std::string> calls;
  void processRemovals(Device &) override { calls.push_back("processRemovals"); }
  void dropDescriptorSetsReferring(DescriptorHandleKind kind, uint64_t, uint32_t kinds) override
  {
    calls.push_back("drop " + std::to_string(kind) + " " + std::to_string(kinds));
  }
  void resetDescriptorSetCaches() override { calls.push_back("reset"); }
};

struct LavapipeFrames : ::testing::Test
{
  PresentEnv env;
  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    ASSERT_TRUE(env.up(0, 0));
  }
  void TearDown() override
  {
    // The device goes first and the oracle is asked last, so that messages raised while objects
    // are destroyed count too.
    env.down();
    env.oracle.expectClean();
  }
  VulkanDevice &vk() { return env.dev.device; }

  Image *makeImage(uint32_t size)
  {
    ImageInfo ii;
    ii.width = ii.height = size;
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    return env.dev.createImage(ii);
  }
  // Gives the slot's fence real work to finish: the buffer holds only the barrier from
  // beginCommands. With presenting false no semaphore is taken from the slot, so the semaphore
  // counts in the tests stay their own.
  void submitEmpty(FrameInfo &f)
  {
    VkCommandBuffer cmd = env.beginCommands(f);
    vk().vkEndCommandBuffer(cmd);
    env.submit(f, cmd, false);
  }
};

TEST_F(LavapipeFrames, PoolFlagsAndCommandBuffersInBatchesOfTen)
{
  // Installed after SetUp has made the environment's own two slots, so only the pools and batches
  // of a and b are counted.
  CountingShims::install(vk());
  FrameInfo a, b;
  ThreadedFence *fa = a.init(vk(), env.dev.queues[QUEUE_GRAPHICS].family, true);
  b.init(vk(), env.dev.queues[QUEUE_GRAPHICS].family, false);
  // In Vulkan's flags 1 is a transient pool, and 3 adds the right to reset single command buffers.
  // Slot a, without that right, can only get its buffers back by a reset of the whole pool; its
  // beginFrame below is given true as well.
  EXPECT_EQ(CountingShims::poolFlags, (std::vector<uint32_t>{1, 3}));
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(fa, a.frameDone);
  EXPECT_EQ(fa->state.load(), (uint32_t)ThreadedFence::SIGNALED);
  EXPECT_EQ(a.freeCommandBuffers.size(), 10u);
  EXPECT_TRUE(a.pendingCommandBuffers.empty());

  std::set<VkCommandBuffer> seen;
  // Ten buffers come from the batch made by init; the eleventh finds the free list empty and
  // brings a second batch. The set proves that no buffer is handed out twice.
  for (int i = 0; i < 11; ++i)
    seen.insert(a.allocateCommandBuffer(vk()));
  EXPECT_EQ(seen.size(), 11u);
  // One batch each from the init of a and of b, then the one for a's eleventh buffer.
  EXPECT_EQ(CountingShims::batchSizes, (std::vector<uint32_t>{10, 10, 10}));
  EXPECT_EQ(a.pendingCommandBuffers.size(), 11u);

  // The next start of the slot returns them all; a steady frame allocates nothing more.
  int64_t waited = -1;
  a.beginFrame(env.dev, nullptr, 3, true, 0, 0, waited);
  EXPECT_EQ(waited, 0);
  // Both of a's batches are free again: the 11 that were handed out and the 9 left over from the
  // second batch.
  EXPECT_EQ(a.freeCommandBuffers.size(), 20u);
  for (int i = 0; i < 11; ++i)
    a.allocateCommandBuffer(vk());
  EXPECT_EQ(CountingShims::batchSizes.size(), 3u);
  b.beginFrame(env.dev, nullptr, 3, false, 0, 0, waited);
  // These slots are locals that env.down() does not know, so they must be shut down by hand while
  // the device still exists.
  a.shutdown(env.dev, nullptr);
  b.shutdown(env.dev, nullptr);
}

TEST_F(LavapipeFrames, FenceStatesDecideWhetherTheStartWaits)
{
  FrameInfo &f = env.frames[0];
  int64_t waited = -1;
  f.beginFrame(env.dev, nullptr, 2, false, 0, 0, waited);
  EXPECT_EQ(waited, 0) << "a signalled fence does not block";

  submitEmpty(f);
  EXPECT_EQ(f.frameDone->state.load(), (uint32_t)ThreadedFence::SUBMITTED);
  f.beginFrame(env.dev, nullptr, 2, false, 0, 0, waited);
  // Either the status query already saw it done, or the start waited for it.
  EXPECT_EQ(f.frameDone->state.load(), (uint32_t)ThreadedFence::SIGNALED);
  // The state is the driver's own note; this asks Vulkan itself, so a state set to SIGNALED
  // without the work being done would show.
  EXPECT_EQ(vk().vkGetFenceStatus(vk().device, f.frameDone->fence), VK_SUCCESS);
  // Either outcome is right, depending on how fast the queue was; the next test forces the waiting
  // path.
  EXPECT_GE(waited, 0);
}

TEST_F(LavapipeFrames, PendingFenceMakesTheStartWait)
{
  FrameInfo &f = env.frames[0];
  submitEmpty(f);
  // Let the recording side's view say "submitted" while the status query is not asked first.
  vk().vkWaitForFences(vk().device, 1, &f.frameDone->fence, VK_TRUE, UINT64_MAX);
  static PFN_vkGetFenceStatus real = nullptr;
  real = vk().vkGetFenceStatus;
  // The work is already finished, but the query now denies it, so the slot can learn of the
  // completion only by waiting. That makes the path the same on every run, whatever the machine's
  // speed.
  vk().vkGetFenceStatus = [](VkDevice, VkFence) -> VkResult { return VK_NOT_READY; };
  int64_t waited = -1;
  f.beginFrame(env.dev, nullptr, 2, false, 0, 0, waited);
  // Put back before the checks, because the teardown uses the same function table.
  vk().vkGetFenceStatus = real;
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(f.frameDone->state.load(), (uint32_t)ThreadedFence::SIGNALED);
}

// The message goes to stderr because that is where EXPECT_EXIT looks for its pattern. It returns
// true, unlike the handler in connect_x11, whose false lets the retries go on.
bool print_fatal(const char *msg, const char *, const char *, int)
{
  fprintf(stderr, "%s\n", msg);
  return true;
}

// The statement runs in a child process, so the handler and the timeout of 20000 us (20 ms) do not
// reach the other tests. The Device is never initialised and has no entry points to call.
TEST(FrameFence, NeverSubmittedIsFatal)
{
  // No Vulkan call happens before the verdict: the state alone says the fence was never handed to a queue.
  EXPECT_EXIT(
    {
      vgs_fatal_handler = &print_fatal;
      FrameInfo::neverSubmittedTimeoutUs = 20000;
      Device dev;
      FrameInfo f;
      f.frameDone = new ThreadedFence;
      f.frameDone->state = ThreadedFence::NOT_SUBMITTED;
      int64_t waited = -1;
      f.beginFrame(dev, nullptr, 2, false, 0, 0, waited);
    },
    testing::ExitedWithCode(1), "vulkan: waited fence was never submitted");
}

TEST_F(LavapipeFrames, ObjectsDieWhenTheirSlotComesRound)
{
  FrameInfo &f = env.frames[0];
  Image *img = makeImage(16);
  ImageViewState vs;
  vs.setFormat(img->getFormat());
  // Without a view there would be nothing for a descriptor set to name; this one accounts for the
  // "drop 0 7" expected below.
  ASSERT_NE(env.dev.getImageView(img, vs), VK_NULL_HANDLE);
  Buffer *buf = env.dev.createBuffer(256, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
  // Counted after both objects exist, so each count must fall by exactly one when the slot starts
  // again.
  const uint32_t images = env.dev.resPool<Image>().liveCount(), buffers = env.dev.resPool<Buffer>().liveCount();
  f.imagesToDelete.push_back(img);
  f.buffersToDelete.push_back(buf);
  AsyncCompletionState *event = new AsyncCompletionState;
  // The slot only completes a sync event and leaves it to its owner, hence the delete at the end
  // of the test. The state pushed to completionStatesToDelete is the slot's to free.
  f.syncEvents.push_back(event);
  f.completionStatesToDelete.push_back(new AsyncCompletionState);
  // The true asks the slot to track the semaphore, which puts it on the pending list; the one
  // taken with false is not listed, so the count below is 1 and not 2.
  VkSemaphore sem = f.allocSemaphore(vk(), true);
  VkSemaphore untracked = f.allocSemaphore(vk(), false);
  EXPECT_EQ(f.pendingSemaphores.size(), 1u);

  RecordingPipelines pipelines;
  submitEmpty(f);
  int64_t waited = -1;
  f.beginFrame(env.dev, &pipelines, 0, false, 0, 0, waited);
  EXPECT_EQ(env.dev.resPool<Image>().liveCount(), images - 1);
  EXPECT_EQ(env.dev.resPool<Buffer>().liveCount(), buffers - 1);
  EXPECT_EQ(event->state.load(), AsyncCompletionState::COMPLETED);
  EXPECT_TRUE(f.syncEvents.empty());
  EXPECT_TRUE(f.completionStatesToDelete.empty());
  // Mode 0: the sets naming the image's view and the buffer are dropped before they die; no reset.
  EXPECT_EQ(pipelines.calls, (std::vector<std::string>{"drop 0 7", "drop 2 7", "processRemovals"}));
  // The tracked semaphore comes back; the untracked one stays the caller's.
  EXPECT_EQ(f.allocSemaphore(vk(), false), sem);
  // Both were last handed out untracked, so the slot's shutdown will not destroy them and the test
  // has to.
  vk().vkDestroySemaphore(vk().device, untracked, nullptr);
  vk().vkDestroySemaphore(vk().device, sem, nullptr);
  delete event;
}

TEST_F(LavapipeFrames, DescriptorCachesArePurgedPerMode)
{
  // What each mode does to the caches when one image with one view dies: mode 0 drops just the
  // sets that name the view, 1 and 2 reset everything, and 3 touches no cache. The removals are
  // processed last in each case.
  struct Case
  {
    DescriptorSetMode mode;
    std::vector<std::string> calls;
  } cases[] = {
    {0, {"drop 0 7", "processRemovals"}},
    {1, {"reset", "processRemovals"}},
    {2, {"reset", "processRemovals"}},
    {3, {"processRemovals"}},
  };
  // Nothing is submitted on this slot, so its fence stays signalled and the four starts in a row
  // need no GPU work.
  FrameInfo &f = env.frames[1];
  for (const Case &c : cases)
  {
    Image *img = makeImage(8);
    ImageViewState vs;
    vs.setFormat(img->getFormat());
    env.dev.getImageView(img, vs);
    f.imagesToDelete.push_back(img);
    RecordingPipelines pipelines;
    int64_t waited = -1;
    f.beginFrame(env.dev, &pipelines, c.mode, false, 0, 0, waited);
    EXPECT_EQ(pipelines.calls, c.calls) << "mode " << c.mode;
  }
}

TEST_F(LavapipeFrames, ShutdownReleasesEverythingTheSlotHolds)
{
  FrameInfo &f = env.frames[1];
  for (int i = 0; i < 3; ++i)
    f.allocSemaphore(vk(), true);
  f.allocateCommandBuffer(vk());
  f.imagesToDelete.push_back(makeImage(4));
  f.completionStatesToDelete.push_back(new AsyncCompletionState);
  // This submission may still be running when shutdown is called, as the test does no waiting of
  // its own. Vulkan forbids destroying a command pool while its buffers are pending.
  submitEmpty(f);
  f.shutdown(env.dev, nullptr);
  EXPECT_EQ(f.frameDone, nullptr);
  EXPECT_EQ(f.commandPool, VK_NULL_HANDLE);
  EXPECT_TRUE(f.readySemaphores.empty() && f.pendingSemaphores.empty());
  EXPECT_TRUE(f.imagesToDelete.empty());
  // Leaks would show as validation messages when the device goes; the slot is made anew for the teardown.
  f.init(vk(), env.dev.queues[QUEUE_GRAPHICS].family, false);
}
} // namespace

namespace
{
TEST_F(LavapipeFrames, TimestampsOfTheFrameAreReadAtItsNextStart)
{
  if (!env.dev.physicalDeviceInfo.properties.limits.timestampComputeAndGraphics)
    GTEST_SKIP() << "no timestamps on this queue";
  TimestampQueryPool pool;
  VkQueryPoolCreateInfo qci = vk_struct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
  qci.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qci.queryCount = 2;
  ASSERT_EQ(vk().vkCreateQueryPool(vk().device, &qci, nullptr, &pool.pool), VK_SUCCESS);
  FrameInfo &f = env.frames[0];
  VkCommandBuffer cmd = env.beginCommands(f);
  // Vulkan requires a query to be reset before it is written. Both are reset but only query 1 is
  // written, so query 0 never gets a result.
  vk().vkCmdResetQueryPool(cmd, pool.pool, 0, 2);
  vk().vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool.pool, 1);
  vk().vkEndCommandBuffer(cmd);
  env.submit(f, cmd, false);
  // Names query 1 alone; the next start of the slot must store that value in the pool and leave
  // values[0] at zero.
  f.pendingTimestamps.push_back({&pool, 1});
  int64_t waited = -1;
  f.beginFrame(env.dev, nullptr, 3, false, 0, 0, waited);
  EXPECT_NE(pool.values[1], 0u);
  EXPECT_EQ(pool.values[0], 0u);
  EXPECT_TRUE(f.pendingTimestamps.empty());
  // The start above has seen the frame's fence signalled, so the pool is no longer in use; it must
  // go before TearDown destroys the device.
  vk().vkDestroyQueryPool(vk().device, pool.pool, nullptr);
}
} // namespace
