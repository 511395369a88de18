// The scene of the driver's quad benchmark written by hand against Vulkan, as the yardstick the driver
// is measured by: a 640x480 window, one render pass that clears, one pipeline, one descriptor set with
// the 64x64 checker texture, one textured quad, presented without waiting for vertical blank. Each
// frame is recorded anew, as the driver records its frames, with two frames in flight.
// Built into the quad scene benchmark; alone it is a benchmark program of its own.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>
// Xlib's macros clash with other names: include it after the rest.
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

#include <textured_quad_fs.h>
#include <textured_quad_vs.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace minimal_quad
{
namespace
{
// The texture has TEX / CELL = 8 cells on each side. IN_FLIGHT sizes every per-frame array in
// Scene and is the divisor that picks a frame's slot.
constexpr uint32_t W = 640, H = 480, TEX = 64, CELL = 8, IN_FLIGHT = 2;

// Each list is expanded twice, once to declare the pointers in Vk and once to load them in start,
// so a new entry point needs adding in one place only. vkGetDeviceProcAddr belongs here because
// the device list is loaded through it.
#define MINIMAL_QUAD_INSTANCE_FUNCS(X)                                                                                           \
  X(vkDestroyInstance)                                                                                                           \
  X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)               \
      X(vkCreateDevice) X(vkGetDeviceProcAddr) X(vkCreateXlibSurfaceKHR) X(vkDestroySurfaceKHR)                                  \
          X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                   \
              X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR)
// These are fetched with vkGetDeviceProcAddr once the device exists, so none of them may be called
// before that point in start.
#define MINIMAL_QUAD_DEVICE_FUNCS(X)                                                                                             \
  X(vkDestroyDevice)                                                                                                             \
  X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR)            \
      X(vkAcquireNextImageKHR) X(vkQueuePresentKHR) X(vkQueueSubmit) X(vkCreateImageView) X(vkDestroyImageView)                  \
          X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateShaderModule)    \
              X(vkDestroyShaderModule) X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines)         \
                  X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)  \
                      X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)        \
                          X(vkDestroySampler) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)                 \
                              X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements)         \
                                  X(vkBindBufferMemory) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory)      \
                                      X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkAllocateCommandBuffers)                 \
                                          X(vkResetCommandBuffer) X(vkBeginCommandBuffer) X(vkEndCommandBuffer)                  \
                                              X(vkCmdPipelineBarrier) X(vkCmdCopyBufferToImage) X(vkCmdBeginRenderPass)          \
                                                  X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets)          \
                                                      X(vkCmdBindVertexBuffers) X(vkCmdDraw) X(vkCreateFence) X(vkDestroyFence)  \
                                                          X(vkWaitForFences) X(vkResetFences) X(vkCreateSemaphore)               \
                                                              X(vkDestroySemaphore) X(vkQueueWaitIdle)

// A create-info with its type set and everything else zero.
template <class T> T info(VkStructureType type)
{
  // Value initialisation zeroes pNext, flags and all counts, so callers set only the fields that
  // differ from zero.
  T v{};
  v.sType = type;
  return v;
}

// For vkCmdDraw this gives "PFN_vkCmdDraw vkCmdDraw = nullptr;", a member with the same name as
// the API function.
#define MINIMAL_QUAD_DECLARE(name) PFN_##name name = nullptr;

// Table of Vulkan entry points found at run time, so the program needs no link to the Vulkan
// loader and can report failure where there is none. It fills in three steps: the loader's own
// functions, then the instance list, then the device list.
struct Vk
{
  void *lib = nullptr;
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  PFN_vkCreateInstance vkCreateInstance = nullptr;
  MINIMAL_QUAD_INSTANCE_FUNCS(MINIMAL_QUAD_DECLARE)
  MINIMAL_QUAD_DEVICE_FUNCS(MINIMAL_QUAD_DECLARE)
};

// For use in functions that return bool: it prints the failing call and returns false from the
// caller. Positive codes such as VK_INCOMPLETE count as failures too, which is why the device
// enumeration and the present test their results themselves. The do/while makes it one statement,
// so it can stand in an if without braces.
#define CHECK(call)                                                                                                              \
  do                                                                                                                             \
  {                                                                                                                              \
    const VkResult r_ = (call);                                                                                                  \
    if (r_ != VK_SUCCESS)                                                                                                        \
    {                                                                                                                            \
      fprintf(stderr, "minimal quad: %s failed: %d\n", #call, (int)r_);                                                          \
      return false;                                                                                                              \
    }                                                                                                                            \
  } while (0)

// Owns every object of the scene. The order of use is start, then frame with a rising index, then
// stop, which must be called even when start fails because there is no destructor. Handles start
// out null and are stored as they are created, so stop can clean up after a start that ended
// halfway.
struct Scene
{
  Vk vk;
  Display *display = nullptr;
  Window window = 0;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  // Filled in start before any allocation, since memoryType searches it.
  VkPhysicalDeviceMemoryProperties memProps = {};
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  // The one queue family used for both drawing and presenting; the command pool is created for it
  // as well.
  uint32_t family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_B8G8R8A8_UNORM;
  // FIFO is the mode every Vulkan surface must offer, so it stays as the fallback when
  // makeSwapchain finds neither of the others.
  VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
  std::vector<VkImage> swapImages;
  std::vector<VkImageView> swapViews;
  // One for each swapchain image, in the same order, so the index returned by the acquire selects
  // the right one.
  std::vector<VkFramebuffer> framebuffers;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
  // The array index is the set number in the shaders: [0] is empty, [1] holds the texture binding.
  VkDescriptorSetLayout setLayouts[2] = {};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  // Allocated from the pool and released with it, so stop does not free it separately.
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkImage tex = VK_NULL_HANDLE;
  VkDeviceMemory texMem = VK_NULL_HANDLE;
  VkImageView texView = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkBuffer vb = VK_NULL_HANDLE, staging = VK_NULL_HANDLE;
  VkDeviceMemory vbMem = VK_NULL_HANDLE, stagingMem = VK_NULL_HANDLE;
  VkCommandPool cmdPool = VK_NULL_HANDLE;
  // One for each frame in flight. The first also records the texture upload in makeResources,
  // before any frame uses it.
  VkCommandBuffer cmds[IN_FLIGHT] = {};
  // Each is signalled when the submission of its slot has finished on the GPU, which is when the
  // slot's command buffer may be recorded again.
  VkFence fences[IN_FLIGHT] = {};
  // For each slot, acquired makes the drawing wait for the swapchain image, and rendered makes the
  // present wait for the drawing.
  VkSemaphore acquired[IN_FLIGHT] = {}, rendered[IN_FLIGHT] = {};

  // Opens the system's Vulkan loader and fetches the two functions that work without an instance.
  // On failure vk.lib may already be set; stop closes it.
  bool loadLoader()
  {
    vk.lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!vk.lib) return false;
    vk.vkGetInstanceProcAddr = (PFN_vkGetInstanceProcAddr)dlsym(vk.lib, "vkGetInstanceProcAddr");
    if (!vk.vkGetInstanceProcAddr) return false;
    // vkCreateInstance is a global command, so it is looked up with a null instance; the instance
    // list has to wait until one exists.
    vk.vkCreateInstance = (PFN_vkCreateInstance)vk.vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance");
    return vk.vkCreateInstance != nullptr;
  }

  // Returns the first memory type that the resource allows and that has all wanted properties, or
  // -1. With bits = 0b110, type 1 only host visible and type 2 host visible and coherent, a
  // request for both properties gives 2. A want of 0 accepts the first allowed type.
  int32_t memoryType(uint32_t bits, VkMemoryPropertyFlags want) const
  {
    for (uint32_t i = 0; i < memProps.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (memProps.memoryTypes[i].propertyFlags & want) == want) return (int32_t)i;
    return -1;
  }

  // Creates a buffer in host-visible memory and fills it at once. The data must hold at least size
  // bytes. Both handles go straight into the caller's members, so they can still be destroyed if a
  // later step fails.
  bool buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer &out, VkDeviceMemory &mem, const void *data)
  {
    VkBufferCreateInfo bci = info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bci.size = size;
    bci.usage = usage;
    CHECK(vk.vkCreateBuffer(device, &bci, nullptr, &out));
    VkMemoryRequirements req;
    vk.vkGetBufferMemoryRequirements(device, out, &req);
    // Coherent memory makes the memcpy below visible to the device without an explicit flush.
    const int32_t type =
        memoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (type < 0) return false;
    VkMemoryAllocateInfo mai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // The required size can be larger than the requested one because of alignment, so the
    // allocation uses req.size while the mapping covers only size.
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = (uint32_t)type;
    CHECK(vk.vkAllocateMemory(device, &mai, nullptr, &mem));
    CHECK(vk.vkBindBufferMemory(device, out, mem, 0));
    void *p = nullptr;
    CHECK(vk.vkMapMemory(device, mem, 0, size, 0, &p));
    memcpy(p, data, size);
    vk.vkUnmapMemory(device, mem);
    return true;
  }

  // Builds everything in dependency order: loader, window, instance, surface, device, then the
  // scene's own objects. It returns false at the first failure and leaves what exists so far for
  // stop.
  bool start()
  {
    if (!loadLoader()) return false;
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, W, H, 0, 0, 0);
    XMapWindow(display, window);
    // Waits until the X server has processed the requests, so the window exists there before a
    // Vulkan surface is made on it.
    XSync(display, False);

    const char *instExt[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XLIB_SURFACE_EXTENSION_NAME};
    VkApplicationInfo app = info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "minimal quad";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici = info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = 2;
    ici.ppEnabledExtensionNames = instExt;
    CHECK(vk.vkCreateInstance(&ici, nullptr, &instance));
// The # operator turns the name into the lookup string, so member, pointer type and string cannot
// drift apart.
#define MINIMAL_QUAD_LOAD_INSTANCE(name) vk.name = (PFN_##name)vk.vkGetInstanceProcAddr(instance, #name);
    MINIMAL_QUAD_INSTANCE_FUNCS(MINIMAL_QUAD_LOAD_INSTANCE)

    uint32_t n = 1;
    // With n = 1 on input only the first device is returned. VK_INCOMPLETE then just says that
    // there are more, and counts as success; n becomes 0 when there is none.
    VkResult r = vk.vkEnumeratePhysicalDevices(instance, &n, &gpu);
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) return false;
    vk.vkGetPhysicalDeviceMemoryProperties(gpu, &memProps);
    VkXlibSurfaceCreateInfoKHR sci = info<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
    sci.dpy = display;
    sci.window = window;
    // The surface must exist before a queue family is chosen, because present support is asked for
    // a family and a surface together.
    CHECK(vk.vkCreateXlibSurfaceKHR(instance, &sci, nullptr, &surface));

    uint32_t familyCount = 0;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(gpu, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vk.vkGetPhysicalDeviceQueueFamilyProperties(gpu, &familyCount, families.data());
    bool found = false;
    for (uint32_t i = 0; i < familyCount && !found; ++i)
    {
      VkBool32 present = VK_FALSE;
      vk.vkGetPhysicalDeviceSurfaceSupportKHR(gpu, i, surface, &present);
      // Takes the first family that can both draw and present. One queue then does everything, so
      // images never change owner between families.
      if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) family = i, found = true;
    }
    if (!found) return false;
    const float priority = 1.f;
    VkDeviceQueueCreateInfo qci = info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char *devExt[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo dci = info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = devExt;
    CHECK(vk.vkCreateDevice(gpu, &dci, nullptr, &device));
#define MINIMAL_QUAD_LOAD_DEVICE(name) vk.name = (PFN_##name)vk.vkGetDeviceProcAddr(device, #name);
    MINIMAL_QUAD_DEVICE_FUNCS(MINIMAL_QUAD_LOAD_DEVICE)
    vk.vkGetDeviceQueue(device, family, 0, &queue);

    // The order matters: the pipeline needs the render pass made with the swapchain, and the
    // descriptor set needs the layout made with the pipeline. The && stops at the first step that
    // fails.
    return makeSwapchain() && makePipeline() && makeResources() && makeFrames();
  }

  // Picks format and present mode, creates the swapchain, and builds the render pass with a view
  // and a framebuffer for each image. The chosen format goes into the swapchain, the pass and the
  // views, which have to agree.
  bool makeSwapchain()
  {
    VkSurfaceCapabilitiesKHR caps;
    CHECK(vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &caps));
    uint32_t n = 0;
    // The first call returns only the count, the second fills the array; the same pattern serves
    // the present modes and the swapchain images below.
    vk.vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    vk.vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &n, formats.data());
    // The surface's first format is the fallback. The loop replaces format and colour space
    // together, because they are valid only as a listed pair.
    VkColorSpaceKHR space = formats.empty() ? VK_COLOR_SPACE_SRGB_NONLINEAR_KHR : formats[0].colorSpace;
    format = formats.empty() ? VK_FORMAT_B8G8R8A8_UNORM : formats[0].format;
    for (const VkSurfaceFormatKHR &f : formats)
      if (f.format == VK_FORMAT_B8G8R8A8_UNORM) format = f.format, space = f.colorSpace;
    vk.vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    // In the loop below the last match wins: if both modes are offered the result is immediate,
    // with only mailbox it is mailbox, and with neither presentMode keeps FIFO.
    vk.vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &n, modes.data());
    // No waiting for vertical blank: immediate, else mailbox (as the driver chooses).
    for (VkPresentModeKHR want : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR})
      if (std::find(modes.begin(), modes.end(), want) != modes.end()) presentMode = want;
    VkSwapchainCreateInfoKHR sci = info<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    sci.surface = surface;
    // At least two images, or more if the surface demands it, but not above its maximum, where 0
    // means no limit. A minimum of 1 with maximum 0 gives 2; a minimum of 3 with maximum 8 gives
    // 3.
    sci.minImageCount = std::max(caps.minImageCount, 2u);
    if (caps.maxImageCount) sci.minImageCount = std::min(sci.minImageCount, caps.maxImageCount);
    sci.imageFormat = format;
    sci.imageColorSpace = space;
    // The same fixed size as the window, the framebuffers and the pipeline's viewport; a change
    // has to reach all of them, which W and H ensure.
    sci.imageExtent = {W, H};
    sci.imageArrayLayers = 1;
    sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    sci.preTransform = caps.currentTransform;
    sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    sci.presentMode = presentMode;
    sci.clipped = VK_TRUE;
    CHECK(vk.vkCreateSwapchainKHR(device, &sci, nullptr, &swapchain));
    // The driver may create more images than asked for, so the real count is read back.
    vk.vkGetSwapchainImagesKHR(device, swapchain, &n, nullptr);
    swapImages.resize(n);
    vk.vkGetSwapchainImagesKHR(device, swapchain, &n, swapImages.data());

    VkAttachmentDescription att = {};
    att.format = format;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The old contents may be thrown away because the pass clears the image; this also lets a
    // fresh image and a presented one go through the same pass.
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass itself moves the image to the present layout at its end, so frame records no
    // barrier for it.
    att.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    // The acquire's semaphore is waited at the colour output stage: the pass's layout change waits too.
    VkSubpassDependency dep = {};
    dep.srcSubpass = VK_SUBPASS_EXTERNAL;
    dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo rpci = info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rpci.attachmentCount = 1;
    rpci.pAttachments = &att;
    rpci.subpassCount = 1;
    rpci.pSubpasses = &sub;
    rpci.dependencyCount = 1;
    rpci.pDependencies = &dep;
    CHECK(vk.vkCreateRenderPass(device, &rpci, nullptr, &pass));
    for (VkImage img : swapImages)
    {
      VkImageViewCreateInfo vci = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
      vci.image = img;
      vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vci.format = format;
      vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView view;
      CHECK(vk.vkCreateImageView(device, &vci, nullptr, &view));
      // Stored right after creation, so a failing framebuffer call does not lose the view.
      swapViews.push_back(view);
      VkFramebufferCreateInfo fci = info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
      fci.renderPass = pass;
      fci.attachmentCount = 1;
      fci.pAttachments = &view;
      fci.width = W;
      fci.height = H;
      fci.layers = 1;
      VkFramebuffer fb;
      CHECK(vk.vkCreateFramebuffer(device, &fci, nullptr, &fb));
      framebuffers.push_back(fb);
    }
    return true;
  }

  // All state is fixed in the pipeline with no dynamic state, so frame only has to bind it.
  // makeSwapchain must have run, as the render pass is part of the pipeline.
  bool makePipeline()
  {
    VkShaderModuleCreateInfo smci = info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // The size is in bytes and comes from the array type in the generated header; a pointer in its
    // place would give the wrong size.
    smci.codeSize = sizeof(textured_quad_vs);
    smci.pCode = textured_quad_vs;
    CHECK(vk.vkCreateShaderModule(device, &smci, nullptr, &vs));
    smci.codeSize = sizeof(textured_quad_fs);
    smci.pCode = textured_quad_fs;
    CHECK(vk.vkCreateShaderModule(device, &smci, nullptr, &fs));

    // The fragment stage's texture is in set 1 (set 0 belongs to the vertex stage, empty here).
    VkDescriptorSetLayoutCreateInfo empty =
        info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    CHECK(vk.vkCreateDescriptorSetLayout(device, &empty, nullptr, &setLayouts[0]));
    VkDescriptorSetLayoutBinding b = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo one =
        info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    one.bindingCount = 1;
    one.pBindings = &b;
    CHECK(vk.vkCreateDescriptorSetLayout(device, &one, nullptr, &setLayouts[1]));
    VkPipelineLayoutCreateInfo plci = info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    // The layout lists both sets so that the texture's layout lands at index 1, where frame binds
    // the set.
    plci.setLayoutCount = 2;
    plci.pSetLayouts = setLayouts;
    CHECK(vk.vkCreatePipelineLayout(device, &plci, nullptr, &layout));

    VkPipelineShaderStageCreateInfo stages[2] = {
        info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
        info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs;
    stages[1].pName = "main";
    // Each vertex is four floats, 4 * 4 = 16 bytes, read as one vec4 at location 0. This has to
    // match the verts array in makeResources.
    VkVertexInputBindingDescription vib = {0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription via = {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    VkPipelineVertexInputStateCreateInfo vi =
        info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &vib;
    vi.vertexAttributeDescriptionCount = 1;
    vi.pVertexAttributeDescriptions = &via;
    VkPipelineInputAssemblyStateCreateInfo ia =
        info<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    // As a strip, the four vertices make two triangles without an index buffer.
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    VkViewport viewport = {0.f, 0.f, (float)W, (float)H, 0.f, 1.f};
    VkRect2D scissor = {{0, 0}, {W, H}};
    VkPipelineViewportStateCreateInfo vps =
        info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    vps.viewportCount = 1;
    vps.pViewports = &viewport;
    vps.scissorCount = 1;
    vps.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo rs =
        info<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // No culling, so the winding of the quad does not matter.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.f;
    VkPipelineMultisampleStateCreateInfo ms =
        info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend = {};
    // Enables writes to all four channels; the zeroed default would write none. Blending stays
    // off.
    blend.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cb =
        info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    VkGraphicsPipelineCreateInfo gpci = info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gpci.stageCount = 2;
    gpci.pStages = stages;
    gpci.pVertexInputState = &vi;
    gpci.pInputAssemblyState = &ia;
    gpci.pViewportState = &vps;
    gpci.pRasterizationState = &rs;
    gpci.pMultisampleState = &ms;
    // No depth-stencil state is given, which is allowed because the subpass has no depth
    // attachment.
    gpci.pColorBlendState = &cb;
    gpci.layout = layout;
    gpci.renderPass = pass;
    CHECK(vk.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gpci, nullptr, &pipeline));
    return true;
  }

  // Creates the command buffers, the vertex buffer, the texture with its one-time upload, and the
  // descriptor set that refers to it. It needs the queue family and setLayouts[1] from the earlier
  // steps.
  bool makeResources()
  {
    VkCommandPoolCreateInfo cpci = info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Lets frame reset one command buffer on its own while the other slot's is still in use.
    cpci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpci.queueFamilyIndex = family;
    CHECK(vk.vkCreateCommandPool(device, &cpci, nullptr, &cmdPool));
    VkCommandBufferAllocateInfo cbai = info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cbai.commandPool = cmdPool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = IN_FLIGHT;
    CHECK(vk.vkAllocateCommandBuffers(device, &cbai, cmds));

    // The quad (y down in Vulkan's clip space) and the checker, each cell its own colour.
    const float verts[4][4] = {
        {-0.5f, -0.5f, 0.f, 0.f}, {0.5f, -0.5f, 1.f, 0.f}, {-0.5f, 0.5f, 0.f, 1.f}, {0.5f, 0.5f, 1.f, 1.f}};
    // The vertices are in strip order: upper left, upper right, lower left, lower right.
    if (!buffer(sizeof(verts), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vb, vbMem, verts)) return false;
    std::vector<uint8_t> texels(TEX * TEX * 4);
    for (uint32_t y = 0; y < TEX; ++y)
      for (uint32_t x = 0; x < TEX; ++x)
      {
        const uint32_t cx = x / CELL, cy = y / CELL;
        uint8_t *p = &texels[(y * TEX + x) * 4];
        // The bytes are in B, G, R, A order to suit the image format. Texel x = 20, y = 9 lies in
        // cell cx = 2, cy = 1: the sum 3 is odd, so blue is 0xF0, green 1 * 32 + 16 = 48 and red 2
        // * 32 + 16 = 80. The highest cell, 7, gives 240, which still fits a byte.
        p[0] = ((cx + cy) & 1) ? 0xF0 : 0x10, p[1] = (uint8_t)(cy * 32 + 16), p[2] = (uint8_t)(cx * 32 + 16), p[3] = 0xFF;
      }
    if (!buffer(texels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging, stagingMem, texels.data())) return false;

    VkImageCreateInfo ici = info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_B8G8R8A8_UNORM;
    ici.extent = {TEX, TEX, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer destination for the upload, sampled for the draw.
    ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    CHECK(vk.vkCreateImage(device, &ici, nullptr, &tex));
    VkMemoryRequirements req;
    vk.vkGetImageMemoryRequirements(device, tex, &req);
    // Device-local memory is preferred; if the image allows no such type, the next line takes the
    // first type it does allow.
    int32_t type = memoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) type = memoryType(req.memoryTypeBits, 0);
    VkMemoryAllocateInfo mai = info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = (uint32_t)type;
    CHECK(vk.vkAllocateMemory(device, &mai, nullptr, &texMem));
    CHECK(vk.vkBindImageMemory(device, tex, texMem, 0));

    // The upload, once: to transfer layout, copy, to shader-read layout.
    VkCommandBuffer c = cmds[0];
    VkCommandBufferBeginInfo bi = info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    CHECK(vk.vkBeginCommandBuffer(c, &bi));
    VkImageMemoryBarrier imb = info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // Set explicitly because the zero from info would name queue family 0 instead of meaning that
    // no ownership moves.
    imb.srcQueueFamilyIndex = imb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    imb.image = tex;
    imb.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // The new image has no contents worth keeping, so nothing has to be waited for or preserved.
    imb.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    imb.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    imb.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vk.vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                            &imb);
    // Row length and image height stay 0, which means the texels are tightly packed, as the loop
    // above wrote them.
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {TEX, TEX, 1};
    vk.vkCmdCopyBufferToImage(c, staging, tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    imb.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    imb.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // Makes the copy's writes available before the fragment shader reads the texture, and changes
    // the layout between the two.
    imb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    imb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vk.vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr,
                            1, &imb);
    CHECK(vk.vkEndCommandBuffer(c));
    VkSubmitInfo si = info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &c;
    CHECK(vk.vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE));
    // Waiting for the queue takes the place of a fence here: afterwards cmds[0] is free for the
    // first frame and the image can be sampled. The staging buffer is kept until stop.
    CHECK(vk.vkQueueWaitIdle(queue));

    VkImageViewCreateInfo vci = info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vci.image = tex;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = VK_FORMAT_B8G8R8A8_UNORM;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    CHECK(vk.vkCreateImageView(device, &vci, nullptr, &texView));
    VkSamplerCreateInfo smp = info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // Nearest filtering keeps the edges between the cells sharp.
    smp.magFilter = smp.minFilter = VK_FILTER_NEAREST;
    smp.addressModeU = smp.addressModeV = smp.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    smp.maxLod = 1.f;
    CHECK(vk.vkCreateSampler(device, &smp, nullptr, &sampler));

    // Room for exactly one set with one descriptor; a second texture or set needs both this and
    // maxSets raised.
    VkDescriptorPoolSize ps = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo dpci = info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    dpci.maxSets = 1;
    dpci.poolSizeCount = 1;
    dpci.pPoolSizes = &ps;
    CHECK(vk.vkCreateDescriptorPool(device, &dpci, nullptr, &pool));
    VkDescriptorSetAllocateInfo dsai = info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    dsai.descriptorPool = pool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &setLayouts[1];
    CHECK(vk.vkAllocateDescriptorSets(device, &dsai, &set));
    // The layout named here must be the one the second barrier left the image in.
    VkDescriptorImageInfo dii = {sampler, texView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w = info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &dii;
    // Written once before the first frame and not changed afterwards, so both frames in flight can
    // share the set.
    vk.vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
    return true;
  }

  bool makeFrames()
  {
    for (uint32_t i = 0; i < IN_FLIGHT; ++i)
    {
      VkFenceCreateInfo fci = info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
      // Created signalled because frame starts by waiting on it; otherwise the first use of each
      // slot would wait for ever.
      fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      CHECK(vk.vkCreateFence(device, &fci, nullptr, &fences[i]));
      VkSemaphoreCreateInfo sci = info<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
      CHECK(vk.vkCreateSemaphore(device, &sci, nullptr, &acquired[i]));
      CHECK(vk.vkCreateSemaphore(device, &sci, nullptr, &rendered[i]));
    }
    return true;
  }

  // Records, submits and presents one frame. Indices 0, 1, 2, 3 use slots 0, 1, 0, 1, so the CPU
  // gets at most two frames ahead of the GPU. False means the scene cannot go on.
  bool frame(uint32_t index)
  {
    const uint32_t slot = index % IN_FLIGHT;
    // Until this fence is signalled, the slot's command buffer may still be executing and must not
    // be reset.
    CHECK(vk.vkWaitForFences(device, 1, &fences[slot], VK_TRUE, UINT64_MAX));
    uint32_t image = 0;
    // The returned image index does not depend on the slot: slot picks the command buffer, fence
    // and semaphores, image picks the framebuffer.
    CHECK(vk.vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, acquired[slot], VK_NULL_HANDLE, &image));
    // Reset only after the acquire has succeeded, so a failed acquire leaves the fence signalled
    // rather than waiting for a submission that never comes.
    CHECK(vk.vkResetFences(device, 1, &fences[slot]));
    VkCommandBuffer c = cmds[slot];
    CHECK(vk.vkResetCommandBuffer(c, 0));
    VkCommandBufferBeginInfo bi = info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    CHECK(vk.vkBeginCommandBuffer(c, &bi));
    VkClearValue clear = {};
    clear.color = {{0x30 / 255.f, 0x50 / 255.f, 0xA0 / 255.f, 1.f}};
    VkRenderPassBeginInfo rpbi = info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    rpbi.renderPass = pass;
    rpbi.framebuffer = framebuffers[image];
    rpbi.renderArea = {{0, 0}, {W, H}};
    rpbi.clearValueCount = 1;
    rpbi.pClearValues = &clear;
    vk.vkCmdBeginRenderPass(c, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
    vk.vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    // The first set is 1, the fragment stage's; the empty set 0 needs no binding.
    vk.vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 1, 1, &set, 0, nullptr);
    const VkDeviceSize offset = 0;
    vk.vkCmdBindVertexBuffers(c, 0, 1, &vb, &offset);
    vk.vkCmdDraw(c, 4, 1, 0, 0);
    vk.vkCmdEndRenderPass(c);
    CHECK(vk.vkEndCommandBuffer(c));
    // Only colour output waits for the image, so vertex work may start earlier. It is the same
    // stage as the source of the render pass's dependency, which chains the layout change behind
    // the semaphore.
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si = info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &acquired[slot];
    si.pWaitDstStageMask = &waitStage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &c;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &rendered[slot];
    // Signals the slot's fence on completion; the wait at the top of the frame two calls later
    // depends on it.
    CHECK(vk.vkQueueSubmit(queue, 1, &si, fences[slot]));
    VkPresentInfoKHR pi = info<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &rendered[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain;
    pi.pImageIndices = &image;
    const VkResult r = vk.vkQueuePresentKHR(queue, &pi);
    // A suboptimal swapchain has still presented the image, so it counts as success.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return false;
    return true;
  }

  // Tears down in reverse dependency order. Vulkan's destroy functions ignore null handles, so
  // members that start never reached need no checks; only the device, surface, instance, display
  // and library are tested.
  void stop()
  {
    if (device)
    {
      // Up to two frames may still be running, and nothing they use may be destroyed before they
      // finish.
      vk.vkDeviceWaitIdle(device);
      for (uint32_t i = 0; i < IN_FLIGHT; ++i)
      {
        vk.vkDestroyFence(device, fences[i], nullptr);
        vk.vkDestroySemaphore(device, acquired[i], nullptr);
        vk.vkDestroySemaphore(device, rendered[i], nullptr);
      }
      // Frees the command buffers along with the pool.
      vk.vkDestroyCommandPool(device, cmdPool, nullptr);
      vk.vkDestroyDescriptorPool(device, pool, nullptr);
      vk.vkDestroySampler(device, sampler, nullptr);
      vk.vkDestroyImageView(device, texView, nullptr);
      vk.vkDestroyImage(device, tex, nullptr);
      vk.vkFreeMemory(device, texMem, nullptr);
      vk.vkDestroyBuffer(device, staging, nullptr);
      vk.vkFreeMemory(device, stagingMem, nullptr);
      vk.vkDestroyBuffer(device, vb, nullptr);
      vk.vkFreeMemory(device, vbMem, nullptr);
      vk.vkDestroyPipeline(device, pipeline, nullptr);
      vk.vkDestroyPipelineLayout(device, layout, nullptr);
      for (VkDescriptorSetLayout l : setLayouts) vk.vkDestroyDescriptorSetLayout(device, l, nullptr);
      vk.vkDestroyShaderModule(device, vs, nullptr);
      vk.vkDestroyShaderModule(device, fs, nullptr);
      // Framebuffers go before the views they refer to, and the views before the swapchain that
      // owns the images.
      for (VkFramebuffer fb : framebuffers) vk.vkDestroyFramebuffer(device, fb, nullptr);
      for (VkImageView v : swapViews) vk.vkDestroyImageView(device, v, nullptr);
      vk.vkDestroyRenderPass(device, pass, nullptr);
      vk.vkDestroySwapchainKHR(device, swapchain, nullptr);
      vk.vkDestroyDevice(device, nullptr);
    }
    // The surface is destroyed after its swapchain and before the instance, and the X window after
    // both.
    if (surface) vk.vkDestroySurfaceKHR(instance, surface, nullptr);
    if (instance) vk.vkDestroyInstance(instance, nullptr);
    if (display)
    {
      XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
    // Last, because every function pointer used above leads through this library.
    if (vk.lib) dlclose(vk.lib);
  }
};
} // namespace

// Frame times (ms, present to present) of the scene drawn for the given number of frames; empty when
// it cannot run here. present_mode receives the present mode used.
std::vector<double> run_frames(uint32_t frames, VkPresentModeKHR &present_mode)
{
  // Stays empty when start fails; present_mode is then left as the caller set it.
  std::vector<double> times;
  Scene s;
  if (s.start())
  {
    present_mode = s.presentMode;
    // Reserved up front so that growing the vector does not disturb the measured times.
    times.reserve(frames);
    // The clock starts after the setup. Each entry runs from the end of one frame call to the end
    // of the next, so it includes any waiting for a fence or an image.
    auto last = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < frames; ++i)
    {
      if (!s.frame(i))
      {
        // A failure halfway drops all times, so the caller sees either a full set or none.
        times.clear();
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
  }
  // Runs on every path, also after a failed start, as Scene does not clean up by itself.
  s.stop();
  return times;
}
} // namespace minimal_quad

#ifndef VESTA_MINIMAL_QUAD_IN_SCENE_BENCH

static void BM_MinimalVulkanQuad(benchmark::State &state)
{
  for (auto _ : state)
  {
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    // Setup and teardown fall within the benchmark's own time, so the figure to read is the
    // median_ms counter.
    std::vector<double> t = minimal_quad::run_frames(2000, mode);
    if (t.empty())
    {
      state.SkipWithError("no X display or Vulkan driver");
      return;
    }
    // Puts the middle element in place without a full sort: for 2000 times that is index 1000, the
    // upper of the two middle values. A median keeps a few slow frames from shifting the result.
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    state.counters["median_ms"] = t[t.size() / 2];
  }
}
// A single iteration is enough, since it already draws 2000 frames and each further one would
// overwrite the counter.
BENCHMARK(BM_MinimalVulkanQuad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
#endif
