/*
 * Builds the logical device class by inheriting one small struct of function pointers per device
 * extension. The X-macro lists name the entry points once: applied with VULKAN_DECLARE_FN_ they
 * become null member pointers, applied with VULKAN_VISIT_FN_ they become a walk over those same
 * pointers and their names. An extension's position in the VulkanDevice type list is also its bit
 * in extensionBits and its index in ExtensionNames. Pointers are fetched through the loader that
 * the instance refers to, so the instance must be initialised before the device.
 */
#pragma once
// The logical device's entry points, loaded through vkGetDeviceProcAddr and grouped by device extension,
// and the choice of device extensions.
#include "vulkan_api.h"
#include "vulkan_loader.h"
#include "util/static_tab.h"
#include <baseUtil/tab.h>
#include <stdint.h>

class DataBlock;

namespace drv3d_vulkan
{
// Used for an extension from which no entry point is loaded. Such a group holds only its name, so
// its bit in extensionBits is the one record that it is present.
#define VK_NO_FUNCS(X)
#define VK_SWAPCHAIN_FUNCS(X) \
  X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)
#define VK_DEBUG_MARKER_FUNCS(X)                                                                                        \
  X(vkDebugMarkerSetObjectTagEXT) X(vkDebugMarkerSetObjectNameEXT) X(vkCmdDebugMarkerBeginEXT) X(vkCmdDebugMarkerEndEXT) \
  X(vkCmdDebugMarkerInsertEXT)
#define VK_MEMREQ2_FUNCS(X) \
  X(vkGetImageMemoryRequirements2KHR) X(vkGetBufferMemoryRequirements2KHR) X(vkGetImageSparseMemoryRequirements2KHR)
#define VK_DESC_TEMPLATE_FUNCS(X) \
  X(vkCreateDescriptorUpdateTemplateKHR) X(vkDestroyDescriptorUpdateTemplateKHR) X(vkUpdateDescriptorSetWithTemplateKHR)
#define VK_RAYTRACING_NV_FUNCS(X)                                                                                             \
  X(vkCreateAccelerationStructureNV) X(vkDestroyAccelerationStructureNV) X(vkGetAccelerationStructureMemoryRequirementsNV)     \
  X(vkBindAccelerationStructureMemoryNV) X(vkCmdBuildAccelerationStructureNV) X(vkCmdCopyAccelerationStructureNV)             \
  X(vkCmdTraceRaysNV) X(vkCreateRayTracingPipelinesNV) X(vkGetRayTracingShaderGroupHandlesNV)                                 \
  X(vkGetAccelerationStructureHandleNV) X(vkCmdWriteAccelerationStructuresPropertiesNV) X(vkCompileDeferredNV)
#define VK_COND_RENDER_FUNCS(X) X(vkCmdBeginConditionalRenderingEXT) X(vkCmdEndConditionalRenderingEXT)
#define VK_CHECKPOINT_FUNCS(X) X(vkCmdSetCheckpointNV) X(vkGetQueueCheckpointDataNV)
#define VK_BUFFER_MARKER_FUNCS(X) X(vkCmdWriteBufferMarkerAMD)

// Each line defines a struct that becomes a base of VulkanDevice. No two groups may list the same
// entry point, because the inherited member name would then be ambiguous; ExtensionName is shared
// by every group, so it has to be qualified, as in SwapchainKHR::ExtensionName. The order of these
// lines carries no meaning; the order in VulkanDevice does.
VULKAN_DECLARE_EXTENSION(SwapchainKHR, "VK_KHR_swapchain", VK_SWAPCHAIN_FUNCS)
VULKAN_DECLARE_EXTENSION(DebugMarkerEXT, "VK_EXT_debug_marker", VK_DEBUG_MARKER_FUNCS)
VULKAN_DECLARE_EXTENSION(DedicatedAllocationNV, "VK_NV_dedicated_allocation", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(NegativeViewportHeightAMD, "VK_AMD_negative_viewport_height", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(Maintenance1KHR, "VK_KHR_maintenance1", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(Maintenance2KHR, "VK_KHR_maintenance2", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(GetMemoryRequirements2KHR, "VK_KHR_get_memory_requirements2", VK_MEMREQ2_FUNCS)
VULKAN_DECLARE_EXTENSION(DedicatedAllocationKHR, "VK_KHR_dedicated_allocation", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(DescriptorUpdateTemplateKHR, "VK_KHR_descriptor_update_template", VK_DESC_TEMPLATE_FUNCS)
VULKAN_DECLARE_EXTENSION(ImageFormatListKHR, "VK_KHR_image_format_list", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(RaytracingNV, "VK_NV_ray_tracing", VK_RAYTRACING_NV_FUNCS)
VULKAN_DECLARE_EXTENSION(ConditionalRenderingEXT, "VK_EXT_conditional_rendering", VK_COND_RENDER_FUNCS)
VULKAN_DECLARE_EXTENSION(DiagnosticCheckpointsNV, "VK_NV_device_diagnostic_checkpoints", VK_CHECKPOINT_FUNCS)
VULKAN_DECLARE_EXTENSION(BufferMarkerAMD, "VK_AMD_buffer_marker", VK_BUFFER_MARKER_FUNCS)
VULKAN_DECLARE_EXTENSION(ImagelessFramebufferKHR, "VK_KHR_imageless_framebuffer", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(ShaderDrawParametersKHR, "VK_KHR_shader_draw_parameters", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(ConservativeRasterizationEXT, "VK_EXT_conservative_rasterization", VK_NO_FUNCS)
VULKAN_DECLARE_EXTENSION(MemoryBudgetEXT, "VK_EXT_memory_budget", VK_NO_FUNCS)
// Enabled beside the table above whenever the device offers it: mirror-once samplers need it.
constexpr const char *SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME = "VK_KHR_sampler_mirror_clamp_to_edge";

// The macros paste each name into a PFN_ type, a member and a lookup string, so the spelling must
// match the Vulkan command exactly. A name added here gains its member and its visit in
// forEachCoreFunction with no other edit.
#define VK_DEVICE_CORE_FUNCS(X)                                                                                               \
  X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkQueueSubmit) X(vkDeviceWaitIdle) X(vkAllocateMemory) X(vkFreeMemory)            \
  X(vkMapMemory) X(vkUnmapMemory) X(vkInvalidateMappedMemoryRanges) X(vkFlushMappedMemoryRanges) X(vkBindBufferMemory)       \
  X(vkBindImageMemory) X(vkGetBufferMemoryRequirements) X(vkGetImageMemoryRequirements) X(vkCreateFence) X(vkDestroyFence)    \
  X(vkResetFences) X(vkGetFenceStatus) X(vkWaitForFences) X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateQueryPool)    \
  X(vkDestroyQueryPool) X(vkGetQueryPoolResults) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkCreateImage) X(vkDestroyImage)     \
  X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineCache)       \
  X(vkDestroyPipelineCache) X(vkGetPipelineCacheData) X(vkMergePipelineCaches) X(vkCreateGraphicsPipelines)                  \
  X(vkDestroyPipeline) X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateSampler) X(vkDestroySampler)           \
  X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool)        \
  X(vkResetDescriptorPool) X(vkAllocateDescriptorSets) X(vkFreeDescriptorSets) X(vkUpdateDescriptorSets)                     \
  X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateCommandPool)         \
  X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)                          \
  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkCmdBindPipeline) X(vkCmdSetViewport)             \
  X(vkCmdSetScissor) X(vkCmdSetLineWidth) X(vkCmdSetDepthBias) X(vkCmdSetBlendConstants) X(vkCmdSetDepthBounds)              \
  X(vkCmdSetStencilCompareMask) X(vkCmdSetStencilWriteMask) X(vkCmdSetStencilReference) X(vkCmdBindDescriptorSets)           \
  X(vkCmdBindIndexBuffer) X(vkCmdBindVertexBuffers) X(vkCmdDraw) X(vkCmdDrawIndexed) X(vkCmdCopyBuffer) X(vkCmdCopyImage)    \
  X(vkCmdBlitImage) X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdClearColorImage)                              \
  X(vkCmdClearDepthStencilImage) X(vkCmdClearAttachments) X(vkCmdPipelineBarrier) X(vkCmdBeginQuery) X(vkCmdEndQuery)        \
  X(vkCmdResetQueryPool) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCreateEvent) X(vkResetEvent) X(vkSetEvent)       \
  X(vkGetEventStatus) X(vkDestroyEvent) X(vkCmdSetEvent) X(vkCmdResetEvent) X(vkCmdWaitEvents) X(vkCmdUpdateBuffer)          \
  X(vkCmdDispatch) X(vkCreateComputePipelines) X(vkCreateBufferView) X(vkDestroyBufferView) X(vkCmdDispatchIndirect)         \
  X(vkCmdDrawIndirect) X(vkCmdDrawIndexedIndirect) X(vkCmdFillBuffer) X(vkCmdWriteTimestamp) X(vkCmdCopyQueryPoolResults)

// The groups are direct bases, so extension commands are called as plain members of the device. A
// type may appear only once in Exts, and at most 64 fit because each takes one bit of
// extensionBits.
template <class... Exts>
class VulkanDeviceCore : public Exts...
{
public:
  static constexpr int ExtensionCount = sizeof...(Exts);
  // Entry i belongs to bit i of extensionBits. The names have static storage, so lists may keep
  // these pointers without copying the text.
  static constexpr const char *ExtensionNames[ExtensionCount] = {Exts::ExtensionName...};

  // Not owned. resolve reaches the loader through it, so it has to be set before any lookup and
  // stay alive while lookups are made.
  VulkanInstance *instance = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  // One bit per group, numbered by position in Exts. Test it through hasExtension instead of
  // testing a group's pointers, since groups declared with VK_NO_FUNCS have none.
  uint64_t extensionBits = 0;
  VK_DEVICE_CORE_FUNCS(VULKAN_DECLARE_FN_)

  template <class E>
  static constexpr uint64_t extensionBit()
  {
    // For VulkanDevice, SwapchainKHR is at position 0 and gives 1, while RaytracingNV is at
    // position 10 and gives 1024. The 64-bit cast comes before the shift so that positions above
    // 31 would still be valid.
    return uint64_t(1) << TypeIndex<E, Exts...>::value;
  }
  // Asking for a type outside Exts does not compile, because TypeIndex has no definition for an
  // exhausted list.
  template <class E>
  bool hasExtension() const
  {
    return (extensionBits & extensionBit<E>()) != 0;
  }

  bool init(VulkanInstance *vk_instance, VkPhysicalDevice pd, const VkDeviceCreateInfo &dci);
  void extensionInit(const VkDeviceCreateInfo &dci);
  void shutdown();

  // Passes each pointer by reference together with its command name, in list order, so the visitor
  // can fill or clear it. The pointer type differs from call to call, so f needs a generic first
  // parameter such as auto &fn.
  template <class F>
  void forEachCoreFunction(F &&f)
  {
    VK_DEVICE_CORE_FUNCS(VULKAN_VISIT_FN_)
  }

private:
  // vkGetDeviceProcAddr yields pointers bound to this one device and null for a command it does
  // not offer. Both instance and device must be set first, and the result must not be used with
  // another device or after this one is destroyed.
  template <class Fn>
  Fn resolve(const char *name)
  {
    return (Fn)instance->loader->vkGetDeviceProcAddr(device, name);
  }
  // The index is a template argument because it has to select a base class at compile time, which
  // a run-time loop counter could not do.
  template <int I>
  void clearGroup()
  {
    using E = std::tuple_element_t<I, std::tuple<Exts...>>;
    // Runs whether or not the bit is set, so a group that was only partly filled ends with null
    // pointers too. For a group without entry points the walk is empty and only the bit changes.
    static_cast<E &>(*this).forEachFunction([](auto &fn, const char *) { fn = nullptr; });
    extensionBits &= ~(uint64_t(1) << I);
  }
};

using VulkanDevice = VulkanDeviceCore<SwapchainKHR, DebugMarkerEXT, DedicatedAllocationNV, NegativeViewportHeightAMD, Maintenance1KHR,
  Maintenance2KHR, GetMemoryRequirements2KHR, DedicatedAllocationKHR, DescriptorUpdateTemplateKHR, ImageFormatListKHR, RaytracingNV,
  ConditionalRenderingEXT, DiagnosticCheckpointsNV, BufferMarkerAMD, ImagelessFramebufferKHR, ShaderDrawParametersKHR,
  ConservativeRasterizationEXT, MemoryBudgetEXT>;
// 18 for the list above. It is the capacity of the fixed tables below, enough for each known
// extension once. Names from outside that list, such as the mirror-clamp one, are not counted
// here, which is why the creation list is a growing Tab.
constexpr uint32_t DEVICE_EXTENSION_COUNT = VulkanDevice::ExtensionCount;

StaticTab<const char *, DEVICE_EXTENSION_COUNT> get_enabled_device_extensions(const DataBlock *extensions_blk);
uint32_t fill_device_extension_list(Tab<const char *> &out, const StaticTab<const char *, DEVICE_EXTENSION_COUNT> &wanted,
  const Tab<VkExtensionProperties> &offered);
// Appends the name when the device offers it and the list lacks it; the pointer goes into the device's record.
void append_offered_device_extension(Tab<const char *> &list, const Tab<VkExtensionProperties> &offered, const char *name);
uint32_t remove_mutual_exclusive_extensions(const char **names, uint32_t count);
bool has_all_required_extension(const char *const *names, uint32_t count);
bool device_has_all_required_extensions(const VulkanDevice &core, void (*report)(const char *name));
} // namespace drv3d_vulkan
