/*
 * Picks a queue for graphics, compute and transfer work, describes these queues for device
 * creation and owns the resulting queue objects. Info::init runs first and records a family and
 * index per role, build_queue_create_info turns them into create infos, and once the device exists
 * the DeviceQueueGroup constructor fetches the handles. Roles may land on one queue; they then
 * hold the same DeviceQueue pointer and thus the same lock, so tidy has to delete such an object
 * once.
 */
#include "device_queue.h"
#include "vulkan_check.h"
#include <kernel/vestaLog.h>
#include <vector>

namespace drv3d_vulkan
{
namespace
{
const char *const role_names[QUEUE_COUNT] = {"graphics", "compute", "transfer"};
const VkQueueFlags role_flags[QUEUE_COUNT] = {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
  VK_QUEUE_COMPUTE_BIT, VK_QUEUE_TRANSFER_BIT};

// Stands for one queue, not one family: a family with queueCount 4 gives four entries. An entry is
// removed when a role takes it.
struct Candidate
{
  uint32_t family, index, timestampBits;
  VkQueueFlags flags;
};

// A failed query counts as not being able to present.
bool can_present(VulkanInstance &vk, VkPhysicalDevice pd, uint32_t family, VkSurfaceKHR surface)
{
  VkBool32 supported = VK_FALSE;
  if (VULKAN_FAIL(vk.vkGetPhysicalDeviceSurfaceSupportKHR(pd, family, surface, &supported)))
    return false;
  return supported == VK_TRUE;
}
} // namespace

// Vulkan requires that access to a VkQueue is synchronised by the caller, hence the lock around
// the call. It is released before the error handling, so the command stream dump does not run
// under it.
void DeviceQueue::submit(VulkanDevice &device, const VkSubmitInfo *submits, uint32_t count, VkFence fence)
{
  VkResult rc;
  {
    WinAutoLock l(lock);
    rc = device.vkQueueSubmit(handle, count, submits, fence);
  }
  if (vulkan_check_result(rc, "device.vkQueueSubmit(handle, submits.count(), submits.ptr(), fence)", __FILE__, __LINE__) < 0)
  {
    debugCommandStream();
    VES_FATAL("device.vkQueueSubmit(handle, submits.count(), submits.ptr(), fence) failed");
  }
}

// Roles choose in the order graphics, compute, transfer, each from the queues left over. Compute
// and transfer fall back to sharing, so the sole cause of failure is that no graphics queue can
// present to the surface.
bool DeviceQueueGroup::Info::init(VulkanInstance &vk, VkPhysicalDevice pd, VkSurfaceKHR surface,
  const Tab<VkQueueFamilyProperties> &families)
{
  std::vector<Candidate> candidates;
  for (uint32_t f = 0; f < (uint32_t)families.size(); ++f)
  {
    VkQueueFlags flags = families[f].queueFlags;
    // Graphics and compute queues can always transfer, whether the family says so or not.
    if (flags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT))
      flags |= VK_QUEUE_TRANSFER_BIT;
    for (uint32_t i = 0; i < families[f].queueCount; ++i)
      candidates.push_back({f, i, families[f].timestampValidBits, flags});
  }

  bool found[QUEUE_COUNT] = {};
  for (uint32_t role = 0; role < QUEUE_COUNT; ++role)
  {
    debug("Vulkan: selecting %s queue...", role_names[role]);
    const VkQueueFlags required = role_flags[role];
    int best = -1, bestExtra = 0;
    for (int c = 0; c < (int)candidates.size(); ++c)
    {
      if ((candidates[c].flags & required) != required)
        continue;
      if (role == QUEUE_GRAPHICS && !can_present(vk, pd, candidates[c].family, surface))
        continue;
      // Since the required bits are all set, the exclusive or leaves the surplus abilities. For
      // the transfer role a pure transfer family scores 0, compute with transfer 1, graphics with
      // both 2, so the most specialised queue wins. On a tie the strict comparison below keeps the
      // lowest family and index.
      int extra = __builtin_popcount(candidates[c].flags ^ required);
      if (best < 0 || extra < bestExtra)
      {
        best = c;
        bestExtra = extra;
      }
    }
    if (best >= 0)
    {
      group[role] = {candidates[best].family, candidates[best].index, candidates[best].timestampBits};
      // Taking the queue off the list makes the next role find another one. With a single
      // universal family of two queues, graphics gets index 0, compute index 1, and transfer finds
      // nothing and shares with compute.
      candidates.erase(candidates.begin() + best);
      found[role] = true;
      debug("Vulkan: using family %u index %u as %s queue...", group[role].family, group[role].index, role_names[role]);
    }
    else
      debug("Vulkan: no dedicated queue as %s queue found...", role_names[role]);
  }
  if (!found[QUEUE_GRAPHICS])
    return false;
  if (!found[QUEUE_COMPUTE])
  {
    group[QUEUE_COMPUTE] = group[QUEUE_GRAPHICS];
    debug("Vulkan: sharing %s queue as %s queue", "graphics", "compute");
  }
  if (!found[QUEUE_TRANSFER])
  {
    const uint32_t from = found[QUEUE_COMPUTE] ? QUEUE_COMPUTE : QUEUE_GRAPHICS;
    group[QUEUE_TRANSFER] = group[from];
    debug("Vulkan: sharing %s queue as %s queue", role_names[from], "transfer");
  }
  // Asked after the sharing above, so that the answer fits the family compute really ends up with.
  computeCanPresent = can_present(vk, pd, group[QUEUE_COMPUTE].family, surface);
  debug("Vulkan: compute queue can display: %s", computeCanPresent ? "yes" : "no");
  return true;
}

// Vulkan accepts one create info per family, so roles of the same family are folded together.
// Queues are requested from index 0 up, which makes the count the highest index plus one: indices
// 0 and 1 of family 0 give one entry with queueCount 2. All entries point to the same priorities,
// which must hold at least the largest queueCount and outlive device creation.
DeviceQueueCreateInfoList build_queue_create_info(const DeviceQueueGroup::Info &info, const float *priorities)
{
  DeviceQueueCreateInfoList list;
  for (const DeviceQueueGroup::Info::Queue &q : info.group)
  {
    VkDeviceQueueCreateInfo *existing = nullptr;
    for (uint32_t i = 0; i < list.count; ++i)
      if (list.info[i].queueFamilyIndex == q.family)
        existing = &list.info[i];
    if (existing)
    {
      if (existing->queueCount < q.index + 1)
        existing->queueCount = q.index + 1;
      continue;
    }
    VkDeviceQueueCreateInfo &ci = list.info[list.count++];
    ci = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    ci.queueFamilyIndex = q.family;
    ci.queueCount = q.index + 1;
    ci.pQueuePriorities = priorities;
  }
  return list;
}

// The device must have been created with the queues named in info. Checking neighbours plus
// graphics against transfer covers all three pairs, so each distinct queue gets exactly one
// DeviceQueue.
DeviceQueueGroup::DeviceQueueGroup(VulkanDevice &device, const Info &info) : computeCanPresent(info.computeCanPresent)
{
  auto same = [&](uint32_t a, uint32_t b) {
    return info.group[a].family == info.group[b].family && info.group[a].index == info.group[b].index;
  };
  for (uint32_t role = 0; role < QUEUE_COUNT; ++role)
  {
    if (!queues[role])
    {
      const Info::Queue &q = info.group[role];
      VkQueue handle = VK_NULL_HANDLE;
      device.vkGetDeviceQueue(device.device, q.family, q.index, &handle);
      queues[role] = new DeviceQueue(handle, q.family, q.index, q.timestampBits);
    }
    if (role + 1 < QUEUE_COUNT && !queues[role + 1] && same(role, role + 1))
      queues[role + 1] = queues[role];
    if (role == QUEUE_GRAPHICS && !queues[QUEUE_TRANSFER] && same(QUEUE_GRAPHICS, QUEUE_TRANSFER))
      queues[QUEUE_TRANSFER] = queues[QUEUE_GRAPHICS];
  }
}

// The source is left without queues, so its destructor deletes nothing.
DeviceQueueGroup::DeviceQueueGroup(DeviceQueueGroup &&o) noexcept : computeCanPresent(o.computeCanPresent)
{
  for (uint32_t i = 0; i < QUEUE_COUNT; ++i)
  {
    queues[i] = o.queues[i];
    o.queues[i] = nullptr;
  }
  o.computeCanPresent = false;
}

DeviceQueueGroup &DeviceQueueGroup::operator=(DeviceQueueGroup &&o) noexcept
{
  if (this != &o)
  {
    // The queues held so far are deleted first, or they would leak. The self-assignment test above
    // keeps this from destroying the very queues about to be moved.
    tidy();
    for (uint32_t i = 0; i < QUEUE_COUNT; ++i)
    {
      queues[i] = o.queues[i];
      o.queues[i] = nullptr;
    }
    computeCanPresent = o.computeCanPresent;
    o.computeCanPresent = false;
  }
  return *this;
}

void DeviceQueueGroup::tidy()
{
  for (uint32_t i = 0; i < QUEUE_COUNT; ++i)
  {
    DeviceQueue *q = queues[i];
    if (!q)
      continue;
    // Every role that shares the object is cleared before the delete, otherwise a later turn of
    // the loop would delete it again. The VkQueue itself needs no destroy call, as it belongs to
    // the VkDevice.
    for (uint32_t j = i; j < QUEUE_COUNT; ++j)
      if (queues[j] == q)
        queues[j] = nullptr;
    delete q;
  }
}
} // namespace drv3d_vulkan
