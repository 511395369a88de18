#pragma once
// A logical device with its memory pool and resource manager on the software driver, checked by the
// validation layer, plus what tests need to run a few command buffers of their own on its queue.
#include "device.h"
#include "device_memory.h"
#include "device_resource.h"
#include "resource_manager.h"
#include "vkTestInstance.h"
#include <gpuSupport/gpuTestEnv.h>
#include <startup/vestaSettings.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <functional>
#include <vector>

namespace vk_test
{
// Captures log lines and fatal errors for a scope; failed checks still reach the validation oracle.
struct LogAndFatalCapture
{
  vesta_test::CheckCaptureHooks hooks;
  LogAndFatalCapture()
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    vgs_assertion_handler = hooks.prevAssert;
  }
  ~LogAndFatalCapture() { hooks.restore(); }
};

struct LavapipeDevice : ::testing::Test
{
  vesta_gpu_test::ValidationOracle oracle;
  VestaSettingsBlkHolder holder;
  TestInstance t;
  drv3d_vulkan::Device dev;
  drv3d_vulkan::DeviceContextServices *contextServices = nullptr;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  bool up = false;

  // Extra settings text inside the vulkan block (the layers and sinks of the oracle come first).
  virtual const char *extraVulkanSettings() const { return ""; }
  // Device extensions and feature structures (a pNext chain) a test needs besides the defaults; false
  // when the device cannot give them.
  virtual bool extendDevice(std::vector<const char *> & /*extensions*/, void *& /*features*/) { return true; }

  void SetUp() override
  {
    using namespace drv3d_vulkan;
    VESTA_REQUIRE_VULKAN();
    std::string text = std::string("vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; "
                                   "layers{VK_LAYER_KHRONOS_validation:b=yes;} ") +
                       extraVulkanSettings() + "}";
    t.settings.loadText(text.c_str(), (int)text.size());
    ASSERT_TRUE(t.bringUp());
    // The software driver keeps some allocations of submitted work until exit; keeping it and the
    // layer mapped lets the leak checker name them (and its suppressions apply).
    for (const char *lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
      dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    std::vector<PhysicalDeviceSet> sets = collect_physical_devices(t.st.instance);
    ASSERT_FALSE(sets.empty());
    dev.physicalDeviceInfo = std::move(sets[0]);
    const float priority = 1.f;
    VkDeviceQueueCreateInfo q = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkPhysicalDeviceFeatures features = {};
    features.samplerAnisotropy = dev.physicalDeviceInfo.features.samplerAnisotropy;
    features.imageCubeArray = dev.physicalDeviceInfo.features.imageCubeArray;
    features.occlusionQueryPrecise = dev.physicalDeviceInfo.features.occlusionQueryPrecise;
    VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &q;
    dci.pEnabledFeatures = &features;
    std::vector<const char *> extensions;
    void *chain = nullptr;
    if (!extendDevice(extensions, chain))
      GTEST_SKIP() << "the software driver lacks what this test needs";
    dci.enabledExtensionCount = (uint32_t)extensions.size();
    dci.ppEnabledExtensionNames = extensions.empty() ? nullptr : extensions.data();
    dci.pNext = chain;
    ASSERT_TRUE(dev.device.init(&t.st.instance, dev.physicalDeviceInfo.device, dci));
    dev.memory = std::make_unique<DeviceMemoryPool>(dev.device);
    dev.memory->init(dev.physicalDeviceInfo.memoryProperties);
    set_device(&dev);
    dev.init(dev.resourceLock, dev.physicalDeviceInfo, *dev.memory);
    dev.context = contextServices;
    dev.device.vkGetDeviceQueue(dev.device.device, 0, 0, &queue);
    VkCommandPoolCreateInfo pci = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    ASSERT_EQ(dev.device.vkCreateCommandPool(dev.device.device, &pci, nullptr, &pool), VK_SUCCESS);
    up = true;
  }
  void TearDown() override
  {
    using namespace drv3d_vulkan;
    if (pool)
      dev.device.vkDestroyCommandPool(dev.device.device, pool, nullptr);
    if (up)
    {
      dev.destroyPipelineCache();
      dev.shutdownDeviceServices();
      dev.context = nullptr;
      dev.shutdown();
      EXPECT_EQ(dev.memory->allocationCount, dev.memory->freeCount);
      dev.memory.reset();
      set_device(nullptr);
    }
    dev.device.shutdown();
    t.release();
    oracle.expectClean();
  }

  // Records a primary command buffer, submits it and waits for its fence.
  void submitAndWait(const std::function<void(VkCommandBuffer)> &record)
  {
    using namespace drv3d_vulkan;
    VkCommandBufferAllocateInfo ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(dev.device.vkAllocateCommandBuffers(dev.device.device, &ai, &cb), VK_SUCCESS);
    VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    dev.device.vkBeginCommandBuffer(cb, &bi);
    record(cb);
    dev.device.vkEndCommandBuffer(cb);
    VkFenceCreateInfo fci = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(dev.device.vkCreateFence(dev.device.device, &fci, nullptr, &fence), VK_SUCCESS);
    VkSubmitInfo si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    EXPECT_EQ(dev.device.vkQueueSubmit(queue, 1, &si, fence), VK_SUCCESS);
    EXPECT_EQ(dev.device.vkWaitForFences(dev.device.device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    dev.device.vkDestroyFence(dev.device.device, fence, nullptr);
    dev.device.vkFreeCommandBuffers(dev.device.device, pool, 1, &cb);
  }

  VkShaderModule shaderModule(const uint32_t *words, size_t bytes)
  {
    using namespace drv3d_vulkan;
    VkShaderModuleCreateInfo ci = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    ci.codeSize = bytes;
    ci.pCode = words;
    VkShaderModule m = VK_NULL_HANDLE;
    EXPECT_EQ(dev.device.vkCreateShaderModule(dev.device.device, &ci, nullptr, &m), VK_SUCCESS);
    return m;
  }

  template <class T>
  void destroy(T *r)
  {
    WinAutoLock lock(dev.resourceLock);
    drv3d_vulkan::ResourceAlgorithm<T>(*r).freeVulkanResource();
    dev.resPool<T>().free(r);
  }
};
} // namespace vk_test
