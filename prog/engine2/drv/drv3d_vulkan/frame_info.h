#pragma once
// One frame in flight: its command pool and buffers, its fence, its semaphores and the objects whose
// destruction or completion waits until the GPU has finished the frame.
#include "completion_state.h"
#include "fence_manager.h"
#include "pipeline_manager_services.h"
#include "vulkan_api.h"
#include "vulkan_device_core.h"
#include <atomic>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
class Device;
class Image;
class Buffer;
class RaytraceAccelerationStructure;
struct TimestampQueryPool;

// A shader module whose destruction waits for the frame; the module handle is its first member.
struct ShaderModuleRecord
{
  VkShaderModule module = VK_NULL_HANDLE;
};

struct FrameTimestamp
{
  TimestampQueryPool *pool = nullptr;
  uint32_t index = 0;
};

class FrameInfo
{
public:
  // Command buffers come from the pool this many at a time.
  static constexpr uint32_t COMMAND_BUFFER_BATCH = 10;
  // How long a frame start waits for a fence nobody submitted before it gives up.
  static inline int64_t neverSubmittedTimeoutUs = 19999999;

  VkCommandPool commandPool = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> freeCommandBuffers;
  std::vector<VkCommandBuffer> pendingCommandBuffers;
  std::vector<Image *> imagesToEvict;
  std::vector<Image *> imagesToDelete;
  std::vector<Buffer *> buffersToDelete;
  ThreadedFence *frameDone = nullptr;
  std::vector<VkSemaphore> readySemaphores;
  std::vector<VkSemaphore> pendingSemaphores;
  std::vector<FrameTimestamp> pendingTimestamps;
  std::vector<AsyncCompletionState *> syncEvents;
  std::vector<AsyncCompletionState *> completionStatesToDelete;
  std::vector<RaytraceAccelerationStructure *> bottomLevelToDelete;
  std::vector<RaytraceAccelerationStructure *> topLevelToDelete;
  std::vector<ShaderModuleRecord *> shaderModulesToDelete;

  ThreadedFence *init(VulkanDevice &device, uint32_t queue_family_index, bool reset_command_pools);
  VkCommandBuffer allocateCommandBuffer(VulkanDevice &device);
  VkSemaphore allocSemaphore(VulkanDevice &device, bool track);
  // pipelines may be null while no pipeline manager exists.
  void beginFrame(Device &device, PipelineManagerServices *pipelines, DescriptorSetMode descriptor_mode, bool reset_command_pool,
    uint32_t command_buffer_reset_flags, uint32_t pool_reset_flags, int64_t &waited);
  void shutdown(Device &device, PipelineManagerServices *pipelines);

private:
  void waitFrameFence(VulkanDevice &device, int64_t &waited);
  void deleteImages(Device &device);
  void deleteBuffers(Device &device, PipelineManagerServices *drop_from);
  void deleteAccelerationStructures(Device &device, PipelineManagerServices *drop_from);
  void destroyShaderModules(VulkanDevice &device);
  void freeCompletionStates();
};
} // namespace drv3d_vulkan
