#include "bc7Decode.h"

#include <drv3d/genmip.h>
#include <drv3d/texMemMgr.h>
#include <math/dxtDecompress.h>
#include <vestaTest/tempDir.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>
#include <dlfcn.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

// Mesa's lavapipe is the oracle of the BC7 decoder: the same blocks blitted (nearest) from a BC7 image into
// an RGBA8 image must give the same bytes.
// The loader and the software driver keep some allocations until exit.
extern "C" const char *__lsan_default_suppressions()
{
  return "leak:libvulkan.so\nleak:libvulkan_lvp.so\nleak:libLLVM\n";
}

namespace
{
const char *const LVP_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

#define LVP_CHECK(x) ASSERT_EQ((x), VK_SUCCESS) << #x

struct LvpDevice
{
  VkInstance inst = VK_NULL_HANDLE;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;

  void start()
  {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    LVP_CHECK(vkCreateInstance(&ici, nullptr, &inst));
    uint32_t n = 1;
    VkResult r = vkEnumeratePhysicalDevices(inst, &n, &phys);
    ASSERT_TRUE(r == VK_SUCCESS || r == VK_INCOMPLETE);
    ASSERT_EQ(n, 1u);
    uint32_t nf = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &nf, nullptr);
    std::vector<VkQueueFamilyProperties> fams(nf);
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &nf, fams.data());
    for (family = 0; family < nf && !(fams[family].queueFlags & VK_QUEUE_GRAPHICS_BIT); family++)
      ;
    ASSERT_LT(family, nf);
    float prio = 1.f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &prio;
    VkPhysicalDeviceFeatures feats{};
    feats.textureCompressionBC = VK_TRUE;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.pEnabledFeatures = &feats;
    LVP_CHECK(vkCreateDevice(phys, &dci, nullptr, &dev));
    vkGetDeviceQueue(dev, family, 0, &queue);
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.queueFamilyIndex = family;
    LVP_CHECK(vkCreateCommandPool(dev, &pci, nullptr, &pool));
  }
  ~LvpDevice()
  {
    if (dev)
    {
      vkDeviceWaitIdle(dev);
      vkDestroyCommandPool(dev, pool, nullptr);
      vkDestroyDevice(dev, nullptr);
    }
    if (inst) vkDestroyInstance(inst, nullptr);
  }
  uint32_t memType(uint32_t bits, VkMemoryPropertyFlags want)
  {
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(phys, &mp);
    for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
      if ((bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & want) == want) return i;
    return UINT32_MAX;
  }
};

struct LvpBuffer
{
  VkDevice dev = VK_NULL_HANDLE;
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  void *map = nullptr;
  ~LvpBuffer()
  {
    if (dev)
    {
      vkDestroyBuffer(dev, buf, nullptr);
      vkFreeMemory(dev, mem, nullptr);
    }
  }
};

struct LvpImage
{
  VkDevice dev = VK_NULL_HANDLE;
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  ~LvpImage()
  {
    if (dev)
    {
      vkDestroyImage(dev, img, nullptr);
      vkFreeMemory(dev, mem, nullptr);
    }
  }
};

void lvp_make_buffer(LvpDevice &d, size_t size, LvpBuffer &b)
{
  VkBufferCreateInfo bci{};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = size;
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  LVP_CHECK(vkCreateBuffer(d.dev, &bci, nullptr, &b.buf));
  b.dev = d.dev;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.dev, b.buf, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = d.memType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  ASSERT_NE(mai.memoryTypeIndex, UINT32_MAX);
  LVP_CHECK(vkAllocateMemory(d.dev, &mai, nullptr, &b.mem));
  LVP_CHECK(vkBindBufferMemory(d.dev, b.buf, b.mem, 0));
  LVP_CHECK(vkMapMemory(d.dev, b.mem, 0, VK_WHOLE_SIZE, 0, &b.map));
}

void lvp_make_image(LvpDevice &d, VkFormat fmt, int w, int h, LvpImage &im)
{
  VkImageCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = fmt;
  ici.extent = {(uint32_t)w, (uint32_t)h, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  LVP_CHECK(vkCreateImage(d.dev, &ici, nullptr, &im.img));
  im.dev = d.dev;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d.dev, im.img, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = d.memType(req.memoryTypeBits, 0);
  LVP_CHECK(vkAllocateMemory(d.dev, &mai, nullptr, &im.mem));
  LVP_CHECK(vkBindImageMemory(d.dev, im.img, im.mem, 0));
}

void lvp_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to)
{
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Uploads the blocks, blits them into RGBA8 and reads the pixels back (R, G, B, A bytes).
void lvp_decode(LvpDevice &d, VkFormat fmt, int w, int h, const std::vector<unsigned char> &blocks,
                std::vector<unsigned char> &rgba)
{
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(d.phys, fmt, &fp);
  ASSERT_TRUE(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT) << "format " << fmt;
  LvpBuffer up, down;
  lvp_make_buffer(d, blocks.size(), up);
  lvp_make_buffer(d, (size_t)w * h * 4, down);
  if (testing::Test::HasFatalFailure()) return;
  memcpy(up.map, blocks.data(), blocks.size());
  LvpImage bc, out;
  lvp_make_image(d, fmt, w, h, bc);
  lvp_make_image(d, VK_FORMAT_R8G8B8A8_UNORM, w, h, out);
  if (testing::Test::HasFatalFailure()) return;
  VkCommandBufferAllocateInfo cai{};
  cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cai.commandPool = d.pool;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = 1;
  VkCommandBuffer cb;
  LVP_CHECK(vkAllocateCommandBuffers(d.dev, &cai, &cb));
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  LVP_CHECK(vkBeginCommandBuffer(cb, &bi));
  lvp_barrier(cb, bc.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  lvp_barrier(cb, out.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
  vkCmdCopyBufferToImage(cb, up.buf, bc.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  lvp_barrier(cb, bc.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkImageBlit blit{};
  blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = blit.dstOffsets[1] = {w, h, 1};
  vkCmdBlitImage(cb, bc.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                 VK_FILTER_NEAREST);
  lvp_barrier(cb, out.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  vkCmdCopyImageToBuffer(cb, out.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, down.buf, 1, &copy);
  LVP_CHECK(vkEndCommandBuffer(cb));
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  LVP_CHECK(vkQueueSubmit(d.queue, 1, &si, VK_NULL_HANDLE));
  LVP_CHECK(vkQueueWaitIdle(d.queue));
  vkFreeCommandBuffers(d.dev, d.pool, 1, &cb);
  rgba.assign((const unsigned char *)down.map, (const unsigned char *)down.map + (size_t)w * h * 4);
}

// Our decoder over a w x h image of blocks, row by row, as R, G, B, A bytes.
std::vector<unsigned char> decode_ours(const std::vector<unsigned char> &blocks, int w, int h, int *failed = nullptr)
{
  std::vector<unsigned char> out((size_t)w * h * 4);
  const int bw = (w + 3) / 4, bh = (h + 3) / 4;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx)
    {
      unsigned char px[64];
      if (!decode_bc7_block(&blocks[((size_t)by * bw + bx) * 16], px) && failed) ++*failed;
      for (int y = 0; y < 4 && by * 4 + y < h; ++y)
        for (int x = 0; x < 4 && bx * 4 + x < w; ++x)
          memcpy(&out[((size_t)(by * 4 + y) * w + bx * 4 + x) * 4], px + (y * 4 + x) * 4, 4);
    }
  return out;
}

std::vector<unsigned char> random_blocks(size_t count, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<unsigned char> b(count * 16);
  for (unsigned char &c : b) c = (unsigned char)rng();
  return b;
}

void start_lavapipe(LvpDevice &d)
{
  if (!getenv("VK_ICD_FILENAMES") && !getenv("VK_DRIVER_FILES"))
  {
    ASSERT_TRUE(std::filesystem::exists(LVP_ICD)) << "lavapipe (mesa-vulkan-drivers) is needed";
    setenv("VK_ICD_FILENAMES", LVP_ICD, 1);
    setenv("VK_DRIVER_FILES", LVP_ICD, 1);
  }
  // Kept loaded, so the leak report can still name the driver's frames after the instance is gone.
  dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  d.start();
}

void expect_like_mesa(LvpDevice &d, const std::vector<unsigned char> &blocks, int w, int h)
{
  std::vector<unsigned char> mesa;
  lvp_decode(d, VK_FORMAT_BC7_UNORM_BLOCK, w, h, blocks, mesa);
  if (testing::Test::HasFatalFailure()) return;
  const std::vector<unsigned char> ours = decode_ours(blocks, w, h);
  int mismatches = 0;
  for (int i = 0; i < w * h && mismatches < 8; ++i)
    if (memcmp(&ours[(size_t)i * 4], &mesa[(size_t)i * 4], 4) != 0)
    {
      const int bx = (i % w) / 4, by = (i / w) / 4;
      const unsigned char *o = &ours[(size_t)i * 4], *m = &mesa[(size_t)i * 4];
      ADD_FAILURE() << "pixel " << i % w << "," << i / w << " mode byte " << (int)blocks[((size_t)by * (w / 4) + bx) * 16]
                    << ": ours " << (int)o[0] << " " << (int)o[1] << " " << (int)o[2] << " " << (int)o[3] << ", mesa "
                    << (int)m[0] << " " << (int)m[1] << " " << (int)m[2] << " " << (int)m[3];
      ++mismatches;
    }
}
} // namespace

TEST(Bc7Decode, RandomBlocksAndEveryModeMatchLavapipe)
{
  LvpDevice d;
  start_lavapipe(d);
  if (HasFatalFailure()) return;
  // 4,096 random blocks: half of them mode 0, a few of mode 7 and the reserved mode.
  expect_like_mesa(d, random_blocks(64 * 64, 7), 256, 256);

  // Blocks of every mode in turn (the lowest mode bit set, the rest random), every ninth of the reserved mode.
  std::vector<unsigned char> modes = random_blocks(16 * 16, 11);
  for (size_t i = 0; i < 256; ++i)
  {
    const unsigned m = i % 9;
    unsigned char &b0 = modes[i * 16];
    b0 = m == 8 ? 0 : (unsigned char)((b0 & ~((2u << m) - 1)) | (1u << m));
  }
  int failed = 0;
  const std::vector<unsigned char> ours = decode_ours(modes, 64, 64, &failed);
  EXPECT_EQ(failed, 28) << "only the reserved mode fails";
  for (size_t i = 8; i < 256; i += 9)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
      {
        const size_t px = ((i / 16) * 4 + y) * 64 + (i % 16) * 4 + x;
        EXPECT_EQ(0, ours[px * 4] | ours[px * 4 + 1] | ours[px * 4 + 2] | ours[px * 4 + 3]) << "reserved block " << i;
      }
  expect_like_mesa(d, modes, 64, 64);
}

// By hand: ./drv3d_commonCode_bc7_tests --gtest_also_run_disabled_tests --gtest_filter='*Hundred*'
TEST(Bc7Decode, DISABLED_HundredThousandRandomBlocksMatchLavapipe)
{
  LvpDevice d;
  start_lavapipe(d);
  if (HasFatalFailure()) return;
  expect_like_mesa(d, random_blocks(500 * 200, 2024), 2000, 800);
}
