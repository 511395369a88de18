/*
 * Decodes block-compressed data by letting the Vulkan driver do it, so that a test can compare
 * other decoders with the result. LvpDevice::start() must succeed first; lvp_decode() then makes
 * its own buffers and images, records upload, blit and readback into one command buffer, and waits
 * for the queue before it copies the pixels out. Failures are gtest fatal assertions, which only
 * leave the current function, so callers check for them before using a result. Buffers and images
 * free themselves and must be gone before the LvpDevice they came from.
 */
#pragma once

// A lavapipe device driven through the Vulkan loader directly, as a decoding oracle for block-compressed
// formats: blocks are uploaded into an image of the format and blitted (nearest, same size) into RGBA8.
// The test program links the loader itself and gives the loader's and Mesa's leaks to LSan.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace vestatest
{
const char *const LVP_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// ASSERT_EQ returns from the enclosing function without a value, so this can only be used in
// functions returning void. The failure message carries the text of the call.
#define LVP_CHECK(x) ASSERT_EQ((x), VK_SUCCESS) << #x

// Owns the instance, device and command pool. Handles start as null, so the destructor copes with
// a start() that stopped halfway.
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
    // Room for one device only: if the system has more, the loader fills in the first and returns
    // VK_INCOMPLETE, which is accepted below. With no device n becomes 0 and the second assertion
    // fails.
    uint32_t n = 1;
    VkResult r = vkEnumeratePhysicalDevices(inst, &n, &phys);
    ASSERT_TRUE(r == VK_SUCCESS || r == VK_INCOMPLETE);
    ASSERT_EQ(n, 1u);
    uint32_t nf = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &nf, nullptr);
    std::vector<VkQueueFamilyProperties> fams(nf);
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &nf, fams.data());
    // Stops at the first family with graphics support, which vkCmdBlitImage requires of its queue.
    // If none has it, family ends up equal to nf and the assertion after the loop fails.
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
    // BC formats may only be used when this feature is enabled; a device without it makes
    // vkCreateDevice fail here instead of during a decode.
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
      // Objects must not be destroyed while the queue still uses them. The pool goes before its
      // device, and the device before the instance.
      vkDeviceWaitIdle(dev);
      vkDestroyCommandPool(dev, pool, nullptr);
      vkDestroyDevice(dev, nullptr);
    }
    if (inst) vkDestroyInstance(inst, nullptr);
  }
  // Finds the first memory type that the resource allows (bit i of bits stands for type i) and
  // that has all the wanted properties. With bits 0b110, type 0 is skipped; if type 1 lacks a
  // wanted flag and type 2 has it, the result is 2. UINT32_MAX means no match, and want 0 accepts
  // the first allowed type.
  uint32_t memType(uint32_t bits, VkMemoryPropertyFlags want)
  {
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(phys, &mp);
    for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
      if ((bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & want) == want) return i;
    return UINT32_MAX;
  }
};

// Owns its handles, so it is passed by reference; a copy would destroy them twice. A null dev
// marks an empty object.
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
      // Freeing the memory also ends the mapping, so no separate unmap is needed.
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

inline void lvp_make_buffer(LvpDevice &d, size_t size, LvpBuffer &b)
{
  VkBufferCreateInfo bci{};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = size;
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  LVP_CHECK(vkCreateBuffer(d.dev, &bci, nullptr, &b.buf));
  // Set as soon as the buffer exists, so the destructor cleans up if a later step fails; the
  // memory handle may still be null then, which vkFreeMemory ignores.
  b.dev = d.dev;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.dev, b.buf, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  // Host-visible memory can be mapped, and coherent memory needs no explicit flush or invalidate
  // around the CPU's accesses.
  mai.memoryTypeIndex = d.memType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  ASSERT_NE(mai.memoryTypeIndex, UINT32_MAX);
  LVP_CHECK(vkAllocateMemory(d.dev, &mai, nullptr, &b.mem));
  LVP_CHECK(vkBindBufferMemory(d.dev, b.buf, b.mem, 0));
  LVP_CHECK(vkMapMemory(d.dev, b.mem, 0, VK_WHOLE_SIZE, 0, &b.map));
}

inline void lvp_make_image(LvpDevice &d, VkFormat fmt, int w, int h, LvpImage &im)
{
  VkImageCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = fmt;
  ici.extent = {(uint32_t)w, (uint32_t)h, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  // Optimal tiling has a layout private to the driver, so pixels go in and out through buffer
  // copies rather than a mapping.
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  LVP_CHECK(vkCreateImage(d.dev, &ici, nullptr, &im.img));
  im.dev = d.dev;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d.dev, im.img, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  // No property is demanded because the CPU never maps an image.
  mai.memoryTypeIndex = d.memType(req.memoryTypeBits, 0);
  LVP_CHECK(vkAllocateMemory(d.dev, &mai, nullptr, &im.mem));
  LVP_CHECK(vkBindImageMemory(d.dev, im.img, im.mem, 0));
}

// Records a layout change that also orders transfer work: writes before it finish and become
// visible to transfer reads and writes after it. It covers the single mip level and layer that
// lvp_make_image() creates.
inline void lvp_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to)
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
inline void lvp_decode(LvpDevice &d, VkFormat fmt, int w, int h, const std::vector<unsigned char> &blocks,
                std::vector<unsigned char> &rgba)
{
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(d.phys, fmt, &fp);
  // Blit support is optional per format, so it is checked before anything is allocated.
  ASSERT_TRUE(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT) << "format " << fmt;
  LvpBuffer up, down;
  lvp_make_buffer(d, blocks.size(), up);
  lvp_make_buffer(d, (size_t)w * h * 4, down);
  // An assertion inside the helpers returned only from the helper; without this check the memcpy
  // could write through a null mapping. It also stops when the running test had already failed
  // fatally.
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
  // UNDEFINED lets the driver discard the old contents, which is fine because both images are
  // overwritten completely.
  lvp_barrier(cb, bc.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  lvp_barrier(cb, out.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // Row length and image height stay 0, meaning tightly packed data. The same region serves the
  // upload and the readback, as both images are w by h. For 8x8 in a format with 8-byte 4x4
  // blocks, that is 4 blocks or 32 bytes up and 256 bytes down.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
  vkCmdCopyBufferToImage(cb, up.buf, bc.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  lvp_barrier(cb, bc.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkImageBlit blit{};
  blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Offsets [0] stay zero, so both rectangles cover the full image and each texel lands on its own
  // position without scaling.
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
  // The pixels are complete only after this wait, and the local buffers and images may be
  // destroyed only then.
  LVP_CHECK(vkQueueWaitIdle(d.queue));
  vkFreeCommandBuffers(d.dev, d.pool, 1, &cb);
  rgba.assign((const unsigned char *)down.map, (const unsigned char *)down.map + (size_t)w * h * 4);
}
} // namespace vestatest
