// The device's pipeline cache on the software driver: made at start-up from the cache file, its data
// written at release and accepted again by the driver, later caches merged; validation stays quiet.
#include "lavapipeDevice.h"
#include "shaders/pipeline_cache_file.h"
#include <osApiWrappers/basePath.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/tempDir.h>

#include <cache_probe.h>

#include <unistd.h>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// A device context that accepts pipeline caches and does nothing else. Returning true tells the
// device that the cache was taken, and from then on whoever holds the context must destroy the
// handles in the list.
struct TakingContext final : DeviceContextServices
{
  std::vector<VkPipelineCache> taken;
  void destroyBuffer(Buffer *) override {}
  void destroyImage(Image *) override {}
  void copyBufferToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *, bool) override {}
  void uploadBuffer(Buffer *, Buffer *, VkDeviceSize, VkDeviceSize, VkDeviceSize) override {}
  uint32_t currentFrameIndex() const override { return 0; }
  void copyImageToHostCopyBuffer(Image *, Buffer *, uint32_t, const VkBufferImageCopy *) override {}
  void copyHostCopyToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *) override {}
  bool addPipelineCache(VkPipelineCache cache) override
  {
    taken.push_back(cache);
    return true;
  }
};

// Runs each test in a temporary folder of its own, so the relative cache file name finds no file
// from another test. The folder is entered before the device starts and left after the device is
// gone, so whatever the device reads or writes by a relative name in between stays inside it.
struct LavapipePipelineCache : vk_test::LavapipeDevice
{
  vesta_test::TempDir dir{"vkpcache"};
  std::string oldCwd;

  void SetUp() override
  {
    char buf[4096];
    oldCwd = getcwd(buf, sizeof(buf));
    ASSERT_EQ(chdir(dir.root.c_str()), 0);
    // SetUp runs for every test, but a static local is initialised once per process, so the base
    // path is added a single time.
    static bool cwdBase = vd_add_base_path(""); // relative names resolve against the working folder
    (void)cwdBase;
    LavapipeDevice::SetUp();
  }
  void TearDown() override
  {
    // The device goes first, while the temporary folder is still the working folder; leaving it
    // then lets the folder be removed without being in use.
    LavapipeDevice::TearDown();
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
  }

  // A compute pipeline made through the device's cache fills it with something to keep.
  void buildPipeline()
  {
    VkShaderModule m = shaderModule(cache_probe, sizeof(cache_probe));
    VkDescriptorSetLayoutBinding b = {};
    b.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    b.descriptorCount = 1;
    b.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutCreateInfo dl = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    dl.bindingCount = 1;
    dl.pBindings = &b;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    ASSERT_EQ(dev.device.vkCreateDescriptorSetLayout(dev.device.device, &dl, nullptr, &setLayout), VK_SUCCESS);
    VkPipelineLayoutCreateInfo pl = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &setLayout;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(dev.device.vkCreatePipelineLayout(dev.device.device, &pl, nullptr, &layout), VK_SUCCESS);
    VkComputePipelineCreateInfo ci = vk_struct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    ci.stage = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = m;
    ci.stage.pName = "main";
    ci.layout = layout;
    VkPipeline pipe = VK_NULL_HANDLE;
    // A failure is recorded without leaving the function, so the objects below are still
    // destroyed. Destroying a null pipeline is allowed.
    EXPECT_EQ(dev.device.vkCreateComputePipelines(dev.device.device, dev.pipelineCache, 1, &ci, nullptr, &pipe), VK_SUCCESS);
    // The pipeline is not needed any longer: what the driver kept from building it stays in the
    // device's cache, and that is what gets saved.
    dev.device.vkDestroyPipeline(dev.device.device, pipe, nullptr);
    dev.device.vkDestroyPipelineLayout(dev.device.device, layout, nullptr);
    dev.device.vkDestroyDescriptorSetLayout(dev.device.device, setLayout, nullptr);
    dev.device.vkDestroyShaderModule(dev.device.device, m, nullptr);
  }
  // The key under which this driver's data is stored in the cache file, copied as the 16 bytes
  // that Vulkan reports.
  PipelineCacheFile::UUID uuid() const
  {
    PipelineCacheFile::UUID u;
    memcpy(u.data, dev.physicalDeviceInfo.properties.pipelineCacheUUID, 16);
    return u;
  }
};
} // namespace

TEST_F(LavapipePipelineCache, SavedDataIsAcceptedAgainAtTheNextStart)
{
  vk_test::LogAndFatalCapture capture;
  // No file yet: an empty cache, nothing logged as an error.
  load_pipeline_cache_file(dev);
  ASSERT_NE(dev.pipelineCache, VK_NULL_HANDLE);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: loaded pipeline cache with size 0"), 1);
  buildPipeline();
  save_pipeline_cache_file(dev);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vk: extracting & saving pipeline cache..."), 1);

  PipelineCacheFile stored;
  // Read back from the temporary folder through a separate object, so the checks see what reached
  // the disk.
  stored.load("cache/vulkan.bin");
  ASSERT_EQ(stored.entries.size(), 1u);
  EXPECT_EQ(stored.entries[0].uuid, uuid());
  const intptr_t size = stored.entries[0].data.size();
  ASSERT_GT(size, 0);

  // The next start takes the stored data as its initial data; the driver and the layer accept it.
  dev.destroyPipelineCache();
  // Drops the messages of the first load, so that the counts below belong to the second one.
  CheckCapture::clear();
  // The old cache was destroyed just above, so this load makes a new one from the stored data
  // instead of merging into an existing one.
  load_pipeline_cache_file(dev);
  ASSERT_NE(dev.pipelineCache, VK_NULL_HANDLE);
  // The logged size must equal the stored size; a rejected entry would show up as size 0.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: loaded pipeline cache with size " + std::to_string(size)), 1);
  buildPipeline();
}

TEST_F(LavapipePipelineCache, LaterCachesAreMergedOrHandedToTheContext)
{
  // An empty file is enough here, as the test follows the handles and not the contents.
  PipelineCacheFile file;
  dev.loadPipelineCache(file);
  VkPipelineCache first = dev.pipelineCache;
  ASSERT_NE(first, VK_NULL_HANDLE);
  // Without a context that takes it, the device merges the new cache itself.
  dev.loadPipelineCache(file);
  // Merging goes into the existing cache, so its handle must not change: pipelines go on being
  // built with it.
  EXPECT_EQ(dev.pipelineCache, first);

  TakingContext taking;
  dev.context = &taking;
  dev.loadPipelineCache(file);
  // The pointer is reset before the context leaves scope, so the device's tear-down does not reach
  // a dead object.
  dev.context = nullptr;
  ASSERT_EQ(taking.taken.size(), 1u);
  EXPECT_NE(taking.taken[0], first);
  // The context accepted this cache, so the device no longer destroys it and the test has to,
  // while the device still exists.
  dev.device.vkDestroyPipelineCache(dev.device.device, taking.taken[0], nullptr);
  EXPECT_EQ(dev.pipelineCache, first);
}

TEST_F(LavapipePipelineCache, DataOfAnotherDeviceIsNotUsed)
{
  PipelineCacheFile file;
  PipelineCacheFile::UUID other = uuid();
  // Flipping all bits of one byte always changes it, so the key is sure to differ from this
  // device's.
  other.data[0] ^= 0xFF;
  const uint8_t junk[64] = {1, 2, 3};
  // The data is no valid cache, but it is stored under the other key and so must not reach the
  // driver; the logged size of 0 shows that.
  file.storeCacheFor(other, junk, sizeof(junk));
  {
    vk_test::LogAndFatalCapture capture;
    dev.loadPipelineCache(file);
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: loaded pipeline cache with size 0"), 1);
  }
  // Without a cache nothing is stored.
  dev.destroyPipelineCache();
  // A new file object, because the first one already holds the junk entry and could not show that
  // nothing was added.
  PipelineCacheFile out;
  dev.storePipelineCache(out);
  EXPECT_TRUE(out.entries.empty());
}
