#pragma once
// The Vulkan API as the driver sees it: types and function-pointer types only. The driver never links
// the loader; every entry point is resolved at run time (vulkan_loader.h, vulkan_device_core.h).
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES 1
#endif
#include <vulkan/vulkan_core.h>

// The Xlib surface extension names three Xlib types; they are declared here exactly as Xlib does, so
// that the driver's headers do not pull Xlib's macros (None, Bool, Status...) into every file.
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xlib.h>

// A zeroed Vulkan structure with its type set.
template <class T>
inline T vk_struct(VkStructureType type)
{
  T v = {};
  v.sType = type;
  return v;
}

// A barrier over one buffer range, for either queue family.
inline VkBufferMemoryBarrier buffer_barrier(VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size, VkAccessFlags src,
  VkAccessFlags dst)
{
  VkBufferMemoryBarrier b = vk_struct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = buffer;
  b.offset = offset;
  b.size = size;
  return b;
}
