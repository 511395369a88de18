#pragma once
// The graphics, compute and transfer queues: their choice among the queue families and the queues the device keeps.
#include "vulkan_api.h"
#include "vulkan_device_core.h"
#include "vulkan_loader.h"
#include <baseUtil/tab.h>
#include <osApiWrappers/critSec.h>
#include <stdint.h>

namespace drv3d_vulkan
{
enum DeviceQueueType : uint32_t
{
  QUEUE_GRAPHICS = 0,
  QUEUE_COMPUTE = 1,
  QUEUE_TRANSFER = 2,
  QUEUE_COUNT = 3,
};

// One distinct queue; roles that share it share its submission lock.
class DeviceQueue
{
public:
  DeviceQueue(VkQueue q, uint32_t family, uint32_t index, uint32_t timestamp_bits) :
    handle(q), family(family), index(index), timestampBits(timestamp_bits)
  {}
  // Submits under the queue's lock; a failure is fatal.
  void submit(VulkanDevice &device, const VkSubmitInfo *submits, uint32_t count, VkFence fence);

  WinCritSec lock;
  VkQueue handle;
  uint32_t family;
  uint32_t index;
  uint32_t timestampBits;
};

struct DeviceQueueCreateInfoList
{
  uint32_t count = 0;
  VkDeviceQueueCreateInfo info[QUEUE_COUNT] = {};
};

class DeviceQueueGroup
{
public:
  struct Info
  {
    struct Queue
    {
      uint32_t family = 0;
      uint32_t index = 0;
      uint32_t timestampBits = 0;
    };
    Queue group[QUEUE_COUNT];
    bool computeCanPresent = false;

    bool init(VulkanInstance &vk, VkPhysicalDevice pd, VkSurfaceKHR surface, const Tab<VkQueueFamilyProperties> &families);
  };

  DeviceQueueGroup() = default;
  DeviceQueueGroup(VulkanDevice &device, const Info &info);
  DeviceQueueGroup(DeviceQueueGroup &&o) noexcept;
  DeviceQueueGroup &operator=(DeviceQueueGroup &&o) noexcept;
  DeviceQueueGroup(const DeviceQueueGroup &) = delete;
  DeviceQueueGroup &operator=(const DeviceQueueGroup &) = delete;
  ~DeviceQueueGroup() { tidy(); }

  void tidy();
  DeviceQueue &operator[](DeviceQueueType t) { return *queues[t]; }
  DeviceQueue *get(DeviceQueueType t) const { return queues[t]; }
  bool canComputeDisplay() const { return computeCanPresent; }

private:
  DeviceQueue *queues[QUEUE_COUNT] = {};
  bool computeCanPresent = false;
};

DeviceQueueCreateInfoList build_queue_create_info(const DeviceQueueGroup::Info &info, const float *priorities);
} // namespace drv3d_vulkan
