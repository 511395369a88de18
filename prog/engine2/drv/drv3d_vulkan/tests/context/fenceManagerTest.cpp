// The fence pool: golden Vulkan call counts on a fake function table and the same counts on lavapipe,
// slot blocks and hints, and the fate of a fence returned before it signalled.
#include "fence_manager.h"
#include "physical_device_set.h"
#include "vkTestInstance.h"
#include <gpuSupport/gpuTestEnv.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
struct Counts
{
  int create = 0, reset = 0, wait = 0, destroy = 0;
  bool operator==(const Counts &) const = default;
};
Counts counts;
PFN_vkCreateFence realCreate = nullptr;
PFN_vkResetFences realReset = nullptr;
PFN_vkWaitForFences realWait = nullptr;
PFN_vkDestroyFence realDestroy = nullptr;
uint64_t nextFake = 0x100;

VKAPI_ATTR VkResult VKAPI_CALL count_create(VkDevice d, const VkFenceCreateInfo *ci, const VkAllocationCallbacks *a, VkFence *f)
{
  counts.create++;
  if (realCreate)
    return realCreate(d, ci, a, f);
  *f = (VkFence)nextFake++;
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL count_reset(VkDevice d, uint32_t n, const VkFence *f)
{
  counts.reset++;
  return realReset ? realReset(d, n, f) : VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL count_wait(VkDevice d, uint32_t n, const VkFence *f, VkBool32 all, uint64_t t)
{
  counts.wait++;
  return realWait ? realWait(d, n, f, all, t) : VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL count_destroy(VkDevice d, VkFence f, const VkAllocationCallbacks *a)
{
  counts.destroy++;
  if (realDestroy)
    realDestroy(d, f, a);
}

void install_counters(VulkanDevice &dev)
{
  realCreate = dev.vkCreateFence;
  realReset = dev.vkResetFences;
  realWait = dev.vkWaitForFences;
  realDestroy = dev.vkDestroyFence;
  dev.vkCreateFence = &count_create;
  dev.vkResetFences = &count_reset;
  dev.vkWaitForFences = &count_wait;
  dev.vkDestroyFence = &count_destroy;
  counts = {};
}

// What the execution side and the waiting recorder do with a lent fence: submit it, wait, mark it.
struct Gpu
{
  VulkanDevice &dev;
  VkQueue queue = VK_NULL_HANDLE;
  void submit(ThreadedFence *f)
  {
    if (queue)
    {
      VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
      ASSERT_EQ(dev.vkQueueSubmit(queue, 1, &si, f->fence), VK_SUCCESS);
    }
    f->setState(ThreadedFence::SUBMITTED);
  }
  void waitDone(ThreadedFence *f)
  {
    if (queue)
    {
      ASSERT_EQ(realWait(dev.device, 1, &f->fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    }
    f->setState(ThreadedFence::SIGNALED);
  }
};

// A frame loop and the edge cases, the same on both backends; returns the manager's own Vulkan calls.
Counts run_script(VulkanDevice &dev, VkQueue queue)
{
  Gpu gpu{dev, queue};
  FenceManager fm;
  counts = {};
  for (int frame = 0; frame < 20; ++frame)
  {
    ThreadedFence *f = fm.alloc(dev, false);
    EXPECT_EQ(f->getState(), ThreadedFence::NOT_SUBMITTED);
    gpu.submit(f);
    gpu.waitDone(f);
    fm.free(f);
  }
  // Reuse in steady state: one fence created, every later frame reset it.
  EXPECT_EQ(counts, (Counts{1, 19, 0, 0}));
  // A signalled fence asked for while one is returned: that one, unchanged, without a reset.
  ThreadedFence *s = fm.alloc(dev, true);
  EXPECT_EQ(s->getState(), ThreadedFence::SIGNALED);
  EXPECT_EQ(counts, (Counts{1, 19, 0, 0}));
  // None returned: a new one, created signalled.
  ThreadedFence *s2 = fm.alloc(dev, true);
  EXPECT_NE(s2, s);
  EXPECT_EQ(s2->getState(), ThreadedFence::SIGNALED);
  fm.free(s);
  fm.free(s2);
  EXPECT_EQ(fm.returnedCount(), 2u);
  fm.shutdown(dev);
  EXPECT_EQ(fm.returnedCount(), 0u);
  return counts;
}
} // namespace

TEST(FenceManager, GoldenCallCountsOnTheFakeTable)
{
  VulkanDevice dev;
  dev.device = (VkDevice)(uintptr_t)0xDE;
  install_counters(dev);
  realCreate = nullptr;
  realReset = nullptr;
  realWait = nullptr;
  realDestroy = nullptr;
  EXPECT_EQ(run_script(dev, VK_NULL_HANDLE), (Counts{2, 19, 0, 2}));
}

TEST(FenceManager, BlocksOfSixtyFourAndTheHint)
{
  VulkanDevice dev;
  install_counters(dev);
  realCreate = nullptr;
  realReset = nullptr;
  realWait = nullptr;
  realDestroy = nullptr;
  FenceManager fm;
  std::vector<ThreadedFence *> lent;
  for (int i = 0; i < 64; ++i)
    lent.push_back(fm.alloc(dev, true));
  EXPECT_EQ(fm.blockCount(), 1u);
  EXPECT_EQ(fm.firstFreeBlockHint(), 1u); // the only block is full: the hint points past it
  lent.push_back(fm.alloc(dev, true));
  EXPECT_EQ(fm.blockCount(), 2u);
  EXPECT_EQ(fm.firstFreeBlockHint(), 1u);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(lent[i + 0] - lent[0], i); // stable slots inside a block
  for (ThreadedFence *f : lent)
    fm.free(f);
  fm.shutdown(dev);
  EXPECT_EQ(counts.destroy, 65);
  // Slots given back are used again from the hinted block without new blocks.
  for (int i = 0; i < 65; ++i)
    fm.alloc(dev, false);
  EXPECT_EQ(fm.blockCount(), 2u);
  fm.shutdown(dev);
}

TEST(FenceManager, ReturnedFenceInWrongStateIsNotReused)
{
  VulkanDevice dev;
  install_counters(dev);
  realCreate = nullptr;
  realReset = nullptr;
  realWait = nullptr;
  realDestroy = nullptr;
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  CheckCapture::clear();
  FenceManager fm;
  ThreadedFence *f = fm.alloc(dev, false);
  f->setState(ThreadedFence::SUBMITTED);
  fm.free(f); // never waited for
  hooks.restore();
  EXPECT_TRUE(CheckCapture::hasAssert("fence->isSignaled()"));
  bool msg = false;
  for (auto &a : CheckCapture::asserts)
    msg |= a.msg == "vulkan: fence should be signaled when pushed back into pool!";
  EXPECT_TRUE(msg);
  EXPECT_EQ(fm.returnedCount(), 0u);
  // A caller asking for a signalled fence must not get it: it is waited for and destroyed instead.
  ThreadedFence *g = fm.alloc(dev, true);
  EXPECT_EQ(g->getState(), ThreadedFence::SIGNALED);
  EXPECT_EQ(counts, (Counts{2, 0, 1, 1}));
  fm.free(g);
  fm.shutdown(dev);
}

TEST(FenceManager, SameCountsOnLavapipe)
{
  VESTA_REQUIRE_VULKAN();
  vesta_gpu_test::ValidationOracle oracle;
  vk_test::TestInstance t;
  oracle.writeSettings(t.settings);
  ASSERT_TRUE(t.bringUp());
  std::vector<PhysicalDeviceSet> sets = collect_physical_devices(t.st.instance);
  ASSERT_FALSE(sets.empty());
  const float priority = 1.f;
  VkDeviceQueueCreateInfo q = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  q.queueCount = 1;
  q.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &q;
  VulkanDevice dev;
  ASSERT_TRUE(dev.init(&t.st.instance, sets[0].device, dci));
  VkQueue queue = VK_NULL_HANDLE;
  dev.vkGetDeviceQueue(dev.device, 0, 0, &queue);
  ASSERT_NE(queue, VK_NULL_HANDLE);
  install_counters(dev);
  EXPECT_EQ(run_script(dev, queue), (Counts{2, 19, 0, 2}));

  // A submitted fence returned without a wait is waited for before it is destroyed.
  FenceManager fm;
  Gpu gpu{dev, queue};
  vesta_test::CheckCaptureHooks hooks;
  ThreadedFence *f = fm.alloc(dev, false);
  gpu.submit(f);
  hooks.install();
  fm.free(f);
  hooks.restore();
  fm.shutdown(dev);
  EXPECT_EQ(f->fence, VK_NULL_HANDLE);
  dev.vkDeviceWaitIdle(dev.device);
  dev.shutdown();
  t.release();
  oracle.expectClean();
}
