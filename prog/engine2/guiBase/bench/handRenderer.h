// A minimal hand-written Vulkan renderer of GUI vertices, the peer the GUI benchmarks measure against: one
// pipeline on the GUI's own shaders, one sampled texture, one persistently mapped vertex buffer and a
// readback of the target each frame, so it waits for the GPU the way the measured side does.
#pragma once

#include "gpu/guiGpuDump.h"

#include <gui/ves_stdGuiRender.h>

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <functional>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace hand_vk
{
using StdGuiRender::GuiVertex;

// This list is expanded twice, once to declare a pointer member per function and once in create to
// load it, so a new function needs just one entry. vkCreateInstance is not here because it has to
// be fetched before an instance exists. vkGetDeviceProcAddr must be, since the device list is
// loaded through it.
#define HAND_INSTANCE_FUNCS(X)                                                                                                   \
  X(vkDestroyInstance)                                                                                                           \
  X(vkEnumeratePhysicalDevices)                                                                                                  \
  X(vkGetPhysicalDeviceProperties)                                                                                               \
  X(vkGetPhysicalDeviceQueueFamilyProperties)                                                                                    \
  X(vkGetPhysicalDeviceMemoryProperties) X(vkCreateDevice) X(vkGetDeviceProcAddr)
// Loaded with vkGetDeviceProcAddr once the device exists, which gives the driver's own entry
// points and avoids the loader's dispatch on each call.
#define HAND_DEVICE_FUNCS(X)                                                                                                     \
  X(vkDestroyDevice)                                                                                                             \
  X(vkGetDeviceQueue)                                                                                                            \
  X(vkDeviceWaitIdle)                                                                                                            \
  X(vkQueueSubmit)                                                                                                               \
  X(vkCreateImageView)                                                                                                           \
  X(vkDestroyImageView) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer) X(vkDestroyFramebuffer)              \
      X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout)                      \
          X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout)       \
              X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets)         \
                  X(vkCreateSampler) X(vkDestroySampler) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)      \
                      X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements)                 \
                          X(vkBindBufferMemory) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkCreateCommandPool)        \
                              X(vkDestroyCommandPool) X(vkAllocateCommandBuffers) X(vkResetCommandBuffer)                        \
                                  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkCmdPipelineBarrier)                          \
                                      X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBeginRenderPass)                \
                                          X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets)                  \
                                              X(vkCmdBindVertexBuffers) X(vkCmdBindIndexBuffer) X(vkCmdDrawIndexed)              \
                                                  X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)

// Value initialisation zeroes pNext, flags and the other fields, so callers set just the fields
// that differ from zero.
template <class T> inline T info(VkStructureType type)
{
  T v{};
  v.sType = type;
  return v;
}

// Owns the whole Vulkan state of the hand-written side. create builds everything once, frame draws
// and waits, and destroy must be called by the owner, even after a failed create, as there is no
// destructor. One command buffer and one fence serve the upload and all frames, so a submission
// has to finish before the next is recorded. That wait is also what lets the CPU rewrite the
// mapped vertices without a second copy.
struct HandRenderer
{
  // What a benchmark draws: the target's size, the sampled texture, the quads of a frame and how many of
  // them go into one draw (0: all in one).
  struct Setup
  {
    // maxQuads sizes the vertex and index buffers, so it is a hard limit on what build may write.
    // With 10,000 quads and 200 per draw, a frame takes 50 draws.
    uint32_t width = 0, height = 0, maxQuads = 0, quadsPerDraw = 0;
    VkFormat texFormat = VK_FORMAT_B8G8R8A8_UNORM;
    uint32_t texWidth = 0, texHeight = 0;
    // Borrowed, not copied into the setup: create reads texelBytes bytes from here, so the memory
    // has to live until create returns. The rows must be tightly packed; 16 x 16 texels of 4 bytes
    // are 1,024 bytes.
    const void *texels = nullptr;
    size_t texelBytes = 0;
    // Writes the frame's quads (at most maxQuads), returns their count.
    std::function<uint32_t(GuiVertex *out, int frame)> build;
  };
  Setup setup;
  void *lib = nullptr;
  PFN_vkGetInstanceProcAddr gipa = nullptr;
#define DECLARE_FN(f) PFN_##f f = nullptr;
  // The members carry the names of the Vulkan functions, so calls inside this struct go through
  // the loaded pointers and the program need not link against the Vulkan library.
  HAND_INSTANCE_FUNCS(DECLARE_FN)
  HAND_DEVICE_FUNCS(DECLARE_FN)
#undef DECLARE_FN
  VkInstance inst = VK_NULL_HANDLE;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkPhysicalDeviceMemoryProperties mem{};
  // Both lists own their handles. An entry is added as soon as the object exists, so destroy can
  // free what a half-finished create left behind.
  std::vector<VkDeviceMemory> memories;
  std::vector<VkBuffer> buffers;
  VkImage target = VK_NULL_HANDLE, texture = VK_NULL_HANDLE;
  VkImageView targetView = VK_NULL_HANDLE, textureView = VK_NULL_HANDLE;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer fb = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayouts[2] = {};
  VkDescriptorPool pool = VK_NULL_HANDLE;
  // These belong to the pool and go away with it; destroy does not free them one by one.
  VkDescriptorSet sets[2] = {};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkShaderModule modules[2] = {};
  VkCommandPool cmdPool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // Plain references to entries of the buffers list, which does the freeing; destroying them here
  // as well would free them twice.
  VkBuffer vb = VK_NULL_HANDLE, ib = VK_NULL_HANDLE, readback = VK_NULL_HANDLE;
  // Points straight into the mapped memory of vb, and setup.build writes the frame's quads here.
  GuiVertex *vertices = nullptr;
  // Points into the mapped readback buffer, width * height pixels without row padding. The next
  // frame overwrites it and destroy ends its life.
  const uint32_t *readPixels = nullptr;
  std::string error;

  // Returns false so that a failing step can record its reason and leave in one statement.
  bool fail(const std::string &why)
  {
    error = why;
    return false;
  }
  // Finds the first memory type that the resource allows and that has all wanted properties, or
  // -1. With bits 0b1010 only types 1 and 3 qualify; if type 1 is not host visible but type 3 is,
  // asking for host visible memory gives 3. With want 0 the first allowed type is taken.
  int memoryType(uint32_t bits, VkMemoryPropertyFlags want)
  {
    for (uint32_t i = 0; i < mem.memoryTypeCount; i++)
      if ((bits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & want) == want) return (int)i;
    return -1;
  }
  // Makes one allocation per resource, which is then bound at offset 0, so no alignment has to be
  // worked out. That suits a handful of resources; Vulkan limits the number of allocations.
  VkDeviceMemory allocate(VkMemoryRequirements req, VkMemoryPropertyFlags want)
  {
    auto ai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    const int type = memoryType(req.memoryTypeBits, want);
    VkDeviceMemory m = VK_NULL_HANDLE;
    if (type < 0) return VK_NULL_HANDLE;
    ai.memoryTypeIndex = (uint32_t)type;
    if (vkAllocateMemory(dev, &ai, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    memories.push_back(m);
    return m;
  }
  // A host-visible, coherent buffer mapped for its lifetime.
  VkBuffer hostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, void **mapped)
  {
    auto bi = info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bi.size = size;
    bi.usage = usage;
    VkBuffer b = VK_NULL_HANDLE;
    if (vkCreateBuffer(dev, &bi, nullptr, &b) != VK_SUCCESS) return VK_NULL_HANDLE;
    // Recorded before the memory is found, so the buffer is still destroyed if a later step fails
    // and the caller gets a null handle.
    buffers.push_back(b);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(dev, b, &req);
    // Coherent memory needs no flush after CPU writes and no invalidate before CPU reads, which is
    // why none appear in frame.
    VkDeviceMemory m = allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    // The mapping is never undone by hand; freeing the memory ends it.
    if (!m || vkBindBufferMemory(dev, b, m, 0) != VK_SUCCESS || vkMapMemory(dev, m, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS)
      return VK_NULL_HANDLE;
    return b;
  }
  // Success shows in view, not in the returned handle: if memory or the view fails, the image is
  // still returned so that destroy can release it, and view stays null.
  VkImage image(VkFormat fmt, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageView &view)
  {
    auto ii = info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = fmt;
    ii.extent = {w, h, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    VkImage img = VK_NULL_HANDLE;
    if (vkCreateImage(dev, &ii, nullptr, &img) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev, img, &req);
    // No property is asked for, because the CPU never maps an image; its contents go in and out
    // through buffers.
    VkDeviceMemory m = allocate(req, 0);
    if (!m || vkBindImageMemory(dev, img, m, 0) != VK_SUCCESS) return img;
    auto vi = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vi.image = img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = fmt;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCreateImageView(dev, &vi, nullptr, &view);
    return img;
  }
  // Records a layout change of the image's single mip level and layer into cmd, so it has to be
  // called between begin and end of the command buffer. ss and src describe the work that must
  // finish, ds and dst the work that has to wait for it.
  void barrier(VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags ss,
               VkPipelineStageFlags ds)
  {
    auto b = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = src, b.dstAccessMask = dst, b.oldLayout = from, b.newLayout = to;
    // States that the image does not change queue families; there is one queue in use.
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, ss, ds, 0, 0, nullptr, 0, nullptr, 1, &b);
  }
  // Blocks until the GPU has finished cmd. Because of this wait the command buffer can be reset
  // and the mapped buffers rewritten by the next frame.
  bool submitAndWait()
  {
    auto si = info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    if (vkQueueSubmit(queue, 1, &si, fence) != VK_SUCCESS || vkWaitForFences(dev, 1, &fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS)
      return false;
    // A fence must be unsignalled when it is submitted, so it is reset here for the next call.
    vkResetFences(dev, 1, &fence);
    return true;
  }

  // Each step needs handles from the ones before it: loader, instance, device, command buffer,
  // images and texture upload, descriptors, render pass, pipeline, then geometry. A failure
  // returns at once with error set and the finished parts left in the members for destroy.
  bool create(Setup s)
  {
    setup = std::move(s);
    const uint32_t W = setup.width, H = setup.height, QUADS = setup.maxQuads;
    lib = dlopen("libvulkan.so.1", RTLD_NOW);
    if (!lib || !(gipa = (PFN_vkGetInstanceProcAddr)dlsym(lib, "vkGetInstanceProcAddr"))) return fail("no Vulkan loader");
    // vkCreateInstance is one of the few functions that may be looked up with a null instance; the
    // others are loaded once inst exists.
    auto createInstance = (PFN_vkCreateInstance)gipa(VK_NULL_HANDLE, "vkCreateInstance");
    auto app = info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_0;
    auto ici = info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.pApplicationInfo = &app;
    if (!createInstance || createInstance(&ici, nullptr, &inst) != VK_SUCCESS) return fail("vkCreateInstance");
#define LOAD_INSTANCE(f) f = (PFN_##f)gipa(inst, #f);
    HAND_INSTANCE_FUNCS(LOAD_INSTANCE)
#undef LOAD_INSTANCE
    uint32_t n = 0;
    // The first call asks for the count alone, the second fills the array of that size.
    vkEnumeratePhysicalDevices(inst, &n, nullptr);
    std::vector<VkPhysicalDevice> devs(n);
    vkEnumeratePhysicalDevices(inst, &n, devs.data());
    if (devs.empty()) return fail("no device");
    // The first device is the fallback if no name contains llvmpipe; if several do, the last one
    // wins.
    phys = devs[0];
    for (VkPhysicalDevice d : devs) // the software driver, as the renderer side uses
    {
      VkPhysicalDeviceProperties p;
      vkGetPhysicalDeviceProperties(d, &p);
      if (strstr(p.deviceName, "llvmpipe")) phys = d;
    }
    vkGetPhysicalDeviceMemoryProperties(phys, &mem);
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, nullptr);
    std::vector<VkQueueFamilyProperties> fams(n);
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, fams.data());
    // The empty loop stops at the first family with graphics support, or at n if there is none.
    // Such a family can also run the copies, and nothing is presented, so one queue is enough.
    for (family = 0; family < n && !(fams[family].queueFlags & VK_QUEUE_GRAPHICS_BIT); family++)
      ;
    if (family == n) return fail("no graphics queue");
    float prio = 1;
    auto qci = info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &prio;
    auto dci = info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    if (vkCreateDevice(phys, &dci, nullptr, &dev) != VK_SUCCESS) return fail("vkCreateDevice");
#define LOAD_DEVICE(f) f = (PFN_##f)vkGetDeviceProcAddr(dev, #f);
    HAND_DEVICE_FUNCS(LOAD_DEVICE)
#undef LOAD_DEVICE
    vkGetDeviceQueue(dev, family, 0, &queue);

    auto cpi = info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Without this flag vkResetCommandBuffer would not be allowed on buffers from the pool, and
    // frame resets the same one each time.
    cpi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpi.queueFamilyIndex = family;
    auto cai = info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    // With its flags zero the fence starts unsignalled, as the first submission requires.
    auto fci = info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (vkCreateCommandPool(dev, &cpi, nullptr, &cmdPool) != VK_SUCCESS ||
        vkCreateFence(dev, &fci, nullptr, &fence) != VK_SUCCESS)
      return fail("command pool");
    cai.commandPool = cmdPool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(dev, &cai, &cmd) != VK_SUCCESS) return fail("command buffer");

    // The format has to equal the one in the render pass attachment. Its bytes are blue, green,
    // red, alpha, so on a little-endian machine a read pixel has the form 0xAARRGGBB. The transfer
    // usage is for the readback copy.
    target =
        image(VK_FORMAT_B8G8R8A8_UNORM, W, H, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, targetView);
    texture = image(setup.texFormat, setup.texWidth, setup.texHeight, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    textureView);
    // The views are tested and not the images, because a non-null image may still lack memory.
    if (!targetView || !textureView) return fail("images");

    // The texture's texels, uploaded once.
    void *staging = nullptr;
    // The staging buffer is needed for the upload alone, but it stays in the buffers list until
    // destroy.
    VkBuffer stage = hostBuffer(setup.texelBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &staging);
    void *rb = nullptr;
    // Four bytes per pixel with no row padding, 262,144 bytes for 256 x 256; frame's copy relies
    // on this layout.
    readback = hostBuffer(W * H * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &rb);
    readPixels = (const uint32_t *)rb;
    if (!stage || !readback) return fail("buffers");
    memcpy(staging, setup.texels, setup.texelBytes);
    auto begin = info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vkBeginCommandBuffer(cmd, &begin);
    // Starting from UNDEFINED drops the old contents, which is fine for a new image and leaves no
    // earlier write to wait for. The copy then needs the transfer layout.
    barrier(texture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The row length and image height left at zero mean that the buffer's rows are tightly packed.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {setup.texWidth, setup.texHeight, 1};
    vkCmdCopyBufferToImage(cmd, stage, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // Makes the copied texels visible to fragment shader reads and moves the image into the layout
    // that the descriptor names further down.
    barrier(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    vkEndCommandBuffer(cmd);
    if (!submitAndWait()) return fail("texture upload");

    auto si = info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // The image has a single mip level, so shrinking relies on this filter alone. When 16 texels
    // cover 8 pixels, the first pixel centre lands at texel coordinate 1.0, midway between the
    // centres 0.5 and 1.5, and gives the average of two texels.
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(dev, &si, nullptr, &sampler) != VK_SUCCESS) return fail("sampler");

    // Constants: the vertex stage's register 0 maps quarter pixels to device coordinates.
    void *vsc = nullptr, *psc = nullptr;
    // Sized as 160 registers of four floats, 2,560 bytes; the pixel stage gets 80 registers, 1,280
    // bytes.
    VkBuffer vsBuf = hostBuffer(160 * 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &vsc);
    VkBuffer psBuf = hostBuffer(80 * 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &psc);
    if (!vsBuf || !psBuf) return fail("constant buffers");
    // Scale in the first two values, offset in the last two. With W = 256 the right edge is 1,024
    // quarter pixels, and 1,024 * 0.5 / 256 - 1 = 1; position 0 gives -1. The y scale is positive
    // because device y points down in Vulkan.
    const float vp[4] = {0.5f / W, 0.5f / H, -1, -1};
    // The buffer is cleared before vp is copied into its first 16 bytes; the other order would
    // wipe the mapping.
    memset(vsc, 0, 160 * 16);
    memcpy(vsc, vp, sizeof(vp));
    memset(psc, 0, 80 * 16);

    // The vertex stage has descriptor set 0 and the pixel stage set 1; the binding numbers are
    // fixed by the shaders that are loaded below.
    VkDescriptorSetLayoutBinding vsBind{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
    // The pixel stage's texture, constants, second font texture and mask; zero constants leave the last two
    // unused, so they show the same texture.
    VkDescriptorSetLayoutBinding psBind[4] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    auto dsl = info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    dsl.bindingCount = 1;
    dsl.pBindings = &vsBind;
    vkCreateDescriptorSetLayout(dev, &dsl, nullptr, &setLayouts[0]);
    // The same info struct serves both layouts, as Vulkan has read it by the time each call
    // returns.
    dsl.bindingCount = 4;
    dsl.pBindings = psBind;
    vkCreateDescriptorSetLayout(dev, &dsl, nullptr, &setLayouts[1]);
    // Exactly what the two sets use: one uniform buffer in each and three image samplers in set 1.
    // A new binding needs a larger count here too.
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3}};
    auto dpi = info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    dpi.maxSets = 2;
    dpi.poolSizeCount = 2;
    dpi.pPoolSizes = sizes;
    auto dai = info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    if (vkCreateDescriptorPool(dev, &dpi, nullptr, &pool) != VK_SUCCESS) return fail("descriptor pool");
    dai.descriptorPool = pool;
    dai.descriptorSetCount = 2;
    dai.pSetLayouts = setLayouts;
    if (vkAllocateDescriptorSets(dev, &dai, sets) != VK_SUCCESS) return fail("descriptor sets");
    VkDescriptorBufferInfo vsInfo{vsBuf, 0, VK_WHOLE_SIZE}, psInfo{psBuf, 0, VK_WHOLE_SIZE};
    VkDescriptorImageInfo texInfo{sampler, textureView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet writes[5];
    // Binding 0 is left from the zeroed struct, so the first two writes do not set dstBinding.
    for (VkWriteDescriptorSet &w : writes)
      w = info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET), w.descriptorCount = 1;
    writes[0].dstSet = sets[0], writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, writes[0].pBufferInfo = &vsInfo;
    writes[1].dstSet = sets[1], writes[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
    writes[1].pImageInfo = &texInfo;
    writes[2].dstSet = sets[1], writes[2].dstBinding = 1, writes[2].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[2].pBufferInfo = &psInfo;
    // Bindings 2 and 3 go into writes 3 and 4, since bindings 0 and 1 of this set already took
    // writes 1 and 2.
    for (uint32_t b = 2; b < 4; b++)
      writes[b + 1].dstSet = sets[1], writes[b + 1].dstBinding = b,
                 writes[b + 1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, writes[b + 1].pImageInfo = &texInfo;
    // Done once, before the sets are first bound; frames change vertex data and no descriptors, so
    // the sets stay as they are.
    vkUpdateDescriptorSets(dev, 5, writes, 0, nullptr);

    VkAttachmentDescription att{};
    att.format = VK_FORMAT_B8G8R8A8_UNORM;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    // Clearing on load goes with the UNDEFINED initial layout: the previous frame's pixels may be
    // thrown away because none of them are kept.
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The render pass itself leaves the image ready to be copied from, so frame needs no barrier
    // between the pass and the copy.
    att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    // Makes the copy after the pass wait for the colour writes and see them. Without it the
    // readback could start on unfinished pixels.
    VkSubpassDependency dep{0,
                            VK_SUBPASS_EXTERNAL,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT,
                            0};
    auto rpi = info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rpi.attachmentCount = 1;
    rpi.pAttachments = &att;
    rpi.subpassCount = 1;
    rpi.pSubpasses = &sub;
    rpi.dependencyCount = 1;
    rpi.pDependencies = &dep;
    if (vkCreateRenderPass(dev, &rpi, nullptr, &pass) != VK_SUCCESS) return fail("render pass");
    auto fbi = info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fbi.renderPass = pass;
    fbi.attachmentCount = 1;
    fbi.pAttachments = &targetView;
    fbi.width = W, fbi.height = H, fbi.layers = 1;
    if (vkCreateFramebuffer(dev, &fbi, nullptr, &fb) != VK_SUCCESS) return fail("framebuffer");

    // The GUI's own shaders read their inputs at locations 0, 3, 8 and 9.
    const char *spv[2] = {"/gui_default.vert.spv", "/gui_default.frag.spv"};
    for (int i = 0; i < 2; i++)
    {
      // An empty result is treated as a failed load below; codeSize is in bytes, hence four times
      // the word count.
      std::vector<uint32_t> words = gui_gpu::spirv_words(std::string(SHDUMP_DIR) + spv[i]);
      auto smi = info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
      smi.codeSize = words.size() * 4;
      smi.pCode = words.data();
      if (words.empty() || vkCreateShaderModule(dev, &smi, nullptr, &modules[i]) != VK_SUCCESS) return fail("shader modules");
    }
    // The order in setLayouts gives the set numbers, so index 0 is the vertex stage's set and
    // index 1 the pixel stage's.
    auto pli = info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pli.setLayoutCount = 2;
    pli.pSetLayouts = setLayouts;
    if (vkCreatePipelineLayout(dev, &pli, nullptr, &layout) != VK_SUCCESS) return fail("pipeline layout");
    VkPipelineShaderStageCreateInfo stages[2];
    for (int i = 0; i < 2; i++)
    {
      stages[i] = info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
      stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
      stages[i].module = modules[i];
      stages[i].pName = "main";
    }
    VkVertexInputBindingDescription binding{0, sizeof(GuiVertex), VK_VERTEX_INPUT_RATE_VERTEX};
    // Four attributes of 4 bytes each at offsets 0, 4, 8 and 12. They must follow the member order
    // of GuiVertex, while the stride comes from sizeof. The SINT formats pass coordinates on as
    // whole numbers; the colour is turned into values from 0 to 1.
    VkVertexInputAttributeDescription attrs[4] = {{0, 0, VK_FORMAT_R16G16_SINT, 0},
                                                  {3, 0, VK_FORMAT_B8G8R8A8_UNORM, 4},
                                                  {8, 0, VK_FORMAT_R16G16_SINT, 8},
                                                  {9, 0, VK_FORMAT_R16G16_SINT, 12}};
    auto vis = info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vis.vertexBindingDescriptionCount = 1;
    vis.pVertexBindingDescriptions = &binding;
    vis.vertexAttributeDescriptionCount = 4;
    vis.pVertexAttributeDescriptions = attrs;
    auto ias = info<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    ias.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Viewport and scissor are fixed in the pipeline, so frame sets neither; another target size
    // needs a new pipeline.
    VkViewport viewport{0, 0, float(W), float(H), 0, 1};
    VkRect2D scissor{{0, 0}, {W, H}};
    auto vps = info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    vps.viewportCount = vps.scissorCount = 1;
    vps.pViewports = &viewport;
    vps.pScissors = &scissor;
    auto rs = info<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, the winding order of the quads does not matter.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1;
    auto ms = info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Ordinary alpha blending: a source alpha of 200 / 255 = 0.784 keeps 0.216 of what is below.
    // Alpha uses the same factors, so over an opaque pixel it becomes 0.784 * 0.784 + 0.216 =
    // 0.831 and does not stay 1, which shows in a comparison of the read pixels.
    VkPipelineColorBlendAttachmentState blend{VK_TRUE,
                                              VK_BLEND_FACTOR_SRC_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                              VK_BLEND_OP_ADD,
                                              VK_BLEND_FACTOR_SRC_ALPHA,
                                              VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                              VK_BLEND_OP_ADD,
                                              0xF};
    auto cbs = info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cbs.attachmentCount = 1;
    cbs.pAttachments = &blend;
    auto gpi = info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gpi.stageCount = 2;
    gpi.pStages = stages;
    gpi.pVertexInputState = &vis;
    gpi.pInputAssemblyState = &ias;
    gpi.pViewportState = &vps;
    gpi.pRasterizationState = &rs;
    gpi.pMultisampleState = &ms;
    gpi.pColorBlendState = &cbs;
    gpi.layout = layout;
    gpi.renderPass = pass;
    // No depth or stencil state is given because the render pass has no such attachment, so quads
    // simply cover each other in draw order.
    if (vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gpi, nullptr, &pipeline) != VK_SUCCESS) return fail("pipeline");

    void *vbp = nullptr, *ibp = nullptr;
    vb = hostBuffer(QUADS * 4 * sizeof(GuiVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vbp);
    // Six 32-bit indices per quad, 240,000 bytes for 10,000 quads; the type has to agree with the
    // one in vkCmdBindIndexBuffer.
    ib = hostBuffer(QUADS * 6 * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, &ibp);
    if (!vb || !ib) return fail("vertex buffers");
    vertices = (GuiVertex *)vbp;
    uint32_t *ind = (uint32_t *)ibp;
    // Two triangles share the diagonal from the first to the third corner: quad 1 has vertices 4
    // to 7 and gets 4, 5, 6 and 4, 6, 7. The pattern never depends on the frame, so it is written
    // once for maxQuads.
    for (uint32_t q = 0; q < QUADS; q++)
    {
      const uint32_t v = q * 4;
      const uint32_t six[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
      memcpy(ind + q * 6, six, sizeof(six));
    }
    return true;
  }

  // Rebuilds the vertices, records the commands anew, submits them and waits for the result. It
  // needs a successful create, and returns false if the submission or the wait fails.
  bool frame(int n)
  {
    const uint32_t W = setup.width, H = setup.height;
    // The vertices can be overwritten here because the previous call waited for its GPU work. A
    // quadsPerDraw of 0 makes the whole frame one draw; if build returns 0 as well, per is 0 but
    // the draw loop does not run.
    const uint32_t quads = setup.build(vertices, n), per = setup.quadsPerDraw ? setup.quadsPerDraw : quads;
    vkResetCommandBuffer(cmd, 0);
    auto begin = info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    VkClearValue clear{};
    // Opaque black; the other three components are zero from the initialisation.
    clear.color.float32[3] = 1;
    auto rbi = info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    rbi.renderPass = pass;
    rbi.framebuffer = fb;
    rbi.renderArea = {{0, 0}, {W, H}};
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 2, sets, 0, nullptr);
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
    vkCmdBindIndexBuffer(cmd, ib, 0, VK_INDEX_TYPE_UINT32);
    // Steps through the shared index buffer. With 10,000 quads and 200 per draw this gives 50
    // draws of 1,200 indices, starting at 0, 1,200, 2,400 and so on; the min shortens the last
    // draw when the count does not divide evenly.
    for (uint32_t first = 0; first < quads; first += per)
      vkCmdDrawIndexed(cmd, std::min(per, quads - first) * 6, 1, first * 6, 0, 0);
    vkCmdEndRenderPass(cmd);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {W, H, 1};
    // Has to stand outside the render pass, where copies are allowed and the target has reached
    // the layout named here.
    vkCmdCopyImageToBuffer(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &copy);
    vkEndCommandBuffer(cmd);
    if (!submitAndWait()) return false;
    // The volatile read forces a real access to the mapped result, so the compiler cannot drop it
    // from the measured work.
    benchmark::DoNotOptimize(*(volatile const uint32_t *)readPixels);
    return true;
  }

  // Works after a create that stopped anywhere, since unset handles are null and skipped. It does
  // not clear the handles, so it is meant to be called once.
  void destroy()
  {
    if (dev)
    {
      // Vulkan objects must not be destroyed while the GPU still uses them, for example after a
      // wait that failed.
      vkDeviceWaitIdle(dev);
      if (pipeline) vkDestroyPipeline(dev, pipeline, nullptr);
      if (layout) vkDestroyPipelineLayout(dev, layout, nullptr);
      for (VkShaderModule m : modules)
        if (m) vkDestroyShaderModule(dev, m, nullptr);
      if (fb) vkDestroyFramebuffer(dev, fb, nullptr);
      if (pass) vkDestroyRenderPass(dev, pass, nullptr);
      // Destroying the pool also releases the two descriptor sets.
      if (pool) vkDestroyDescriptorPool(dev, pool, nullptr);
      for (VkDescriptorSetLayout l : setLayouts)
        if (l) vkDestroyDescriptorSetLayout(dev, l, nullptr);
      if (sampler) vkDestroySampler(dev, sampler, nullptr);
      // Views go before the images they refer to, and the images and buffers before the memory
      // they are bound to.
      for (VkImageView v : {targetView, textureView})
        if (v) vkDestroyImageView(dev, v, nullptr);
      for (VkImage i : {target, texture})
        if (i) vkDestroyImage(dev, i, nullptr);
      for (VkBuffer b : buffers) vkDestroyBuffer(dev, b, nullptr);
      for (VkDeviceMemory m : memories) vkFreeMemory(dev, m, nullptr);
      if (fence) vkDestroyFence(dev, fence, nullptr);
      // The command buffer is freed together with its pool.
      if (cmdPool) vkDestroyCommandPool(dev, cmdPool, nullptr);
      vkDestroyDevice(dev, nullptr);
    }
    if (inst) vkDestroyInstance(inst, nullptr);
    // The library goes last, because the function pointers used above lead into it.
    if (lib) dlclose(lib);
  }
};

// Frame times of frames 1..frames after a first untimed one; the pixels of one more frame go to last.
inline std::vector<double> hand_frames(HandRenderer::Setup setup, int frames, std::vector<uint32_t> &last, std::string &error)
{
  std::vector<double> times;
  HandRenderer h;
  // Frame 0 is left out of the times, so first-use costs do not count. create and this frame must
  // both succeed before timing starts.
  if (h.create(std::move(setup)) && h.frame(0))
    for (int i = 1; i <= frames; i++)
    {
      // The time covers building the quads, recording, submitting, the wait for the GPU and the
      // first read of the result.
      const auto t0 = std::chrono::steady_clock::now();
      if (!h.frame(i))
      {
        error = "frame";
        // Times taken before the failure are kept and returned, so a caller may get a shorter list
        // together with a set error.
        break;
      }
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  else
    error = h.error;
  // The pixels are copied out before destroy because readPixels points into memory that it frees.
  // Frame number frames + 1 is drawn untimed, so taking the picture does not affect the samples.
  if (!times.empty() && h.frame(frames + 1)) last.assign(h.readPixels, h.readPixels + size_t(h.setup.width) * h.setup.height);
  h.destroy();
  return times;
}

} // namespace hand_vk
