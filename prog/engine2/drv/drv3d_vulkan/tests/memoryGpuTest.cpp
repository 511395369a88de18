// The memory pool and sub-allocators on the software driver, checked by the validation layer.
#include "device.h"
#include "device_memory.h"
#include "suballocators.h"
#include "vkTestInstance.h"
#include <gpuSupport/gpuTestEnv.h>
#include <startup/vestaSettings.h>

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;

namespace
{
struct LavapipeMemory : ::testing::Test
{
  void SetUp() override { VESTA_REQUIRE_VULKAN(); }
};
} // namespace

TEST_F(LavapipeMemory, PoolAndAllocatorsAllocateAndFree)
{
  vesta_gpu_test::ValidationOracle oracle;
  VestaSettingsBlkHolder holder;
  vk_test::TestInstance t;
  // The oracle's settings have to be in place before bringUp, or its messages would not be
  // collected.
  oracle.writeSettings(t.settings);
  ASSERT_TRUE(t.bringUp());
  std::vector<PhysicalDeviceSet> sets = collect_physical_devices(t.st.instance);
  ASSERT_FALSE(sets.empty());
  Device dev;
  dev.physicalDeviceInfo = std::move(sets[0]);
  // The queue description holds a pointer to this value, so it must live until the device is
  // created.
  const float priority = 1.f;
  VkDeviceQueueCreateInfo q = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  q.queueCount = 1;
  q.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &q;
  ASSERT_TRUE(dev.device.init(&t.st.instance, dev.physicalDeviceInfo.device, dci));
  {
    // The pool sits in an inner block so that it is gone before the device it allocates from is
    // shut down.
    DeviceMemoryPool pool(dev.device);
    pool.init(dev.physicalDeviceInfo.memoryProperties);
    // The software driver's single heap has one type that serves every class.
    for (uint32_t c = 0; c < (uint32_t)DeviceMemoryClass::COUNT; ++c)
      EXPECT_EQ(pool.classTypes((DeviceMemoryClass)c), (std::vector<uint32_t>{0})) << c;

    DeviceMemory m = pool.allocate(DeviceMemoryClassAllocationInfo{1 << 20, ~0u, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER});
    ASSERT_TRUE(m);
    // Host-visible memory comes back already mapped. Writing the full 1 MiB shows that the mapping
    // covers the allocation.
    if (pool.types[m.memType].flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
    {
      ASSERT_NE(m.pointer, nullptr);
      memset(m.pointer, 0x5A, 1 << 20);
    }
    pool.free(m);

    // Each allocator gets the same eight requests, from 4096 to 32768 bytes, aligned to 256.
    for (uint32_t method : {(uint32_t)DEDICATED, (uint32_t)POW2_MIXED, (uint32_t)FREE_LIST_MIXED, (uint32_t)RING_MIXED})
    {
      std::unique_ptr<AbstractAllocator> a(create_allocator(method, pool));
      // The device's granularity has to be known before init, since an allocator may derive its
      // smallest block from it.
      a->initBase(0, dev.physicalDeviceInfo.properties.limits.bufferImageGranularity);
      a->init();
      std::vector<ResourceMemory> held(8);
      for (size_t i = 0; i < held.size(); ++i)
      {
        AllocationDesc d;
        d.reqs.requirements = {4096 * (i + 1), 256, ~0u};
        ASSERT_TRUE(a->alloc(held[i], d)) << allocation_method_name(method);
        EXPECT_EQ(held[i].offset % 256, 0u);
      }
      // A lower bound only, as the methods differ in how many requests share one device
      // allocation.
      EXPECT_GE(a->getStats().vkAllocs, 1u);
      for (ResourceMemory &r : held)
        a->free(r);
      a->shutdown();
    }
    pool.printStats();
    EXPECT_EQ(pool.allocationCount, pool.freeCount);
  }
  dev.device.shutdown();
  t.release();
  // Asked last, when pool, device and instance are gone, so that memory left allocated would be
  // reported as well.
  oracle.expectClean();
}
