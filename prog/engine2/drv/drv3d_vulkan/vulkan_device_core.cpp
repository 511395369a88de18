#include "vulkan_device_core.h"
#include "vulkan_check.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <algorithm>
#include <string.h>
#include <utility>

namespace drv3d_vulkan
{
template <class... Exts>
bool VulkanDeviceCore<Exts...>::init(VulkanInstance *vk_instance, VkPhysicalDevice pd, const VkDeviceCreateInfo &dci)
{
  instance = vk_instance;
  if (vulkan_check_result(vk_instance->vkCreateDevice(pd, &dci, nullptr, &device),
        "vk_instance->vkCreateDevice(pd, &dci, nullptr, ptr(device))", __FILE__, __LINE__) < 0)
  {
    device = VK_NULL_HANDLE;
    return false;
  }
  bool ok = true;
  forEachCoreFunction([&](auto &fn, const char *name) {
    if (!ok)
      return;
    fn = resolve<std::remove_reference_t<decltype(fn)>>(name);
    ok = fn != nullptr;
  });
  if (!ok)
  {
    // The destroy entry point comes first in the table, so the half-made device can always be destroyed.
    shutdown();
    return false;
  }
  extensionInit(dci);
  return true;
}

template <class... Exts>
void VulkanDeviceCore<Exts...>::extensionInit(const VkDeviceCreateInfo &dci)
{
  int bit = 0;
  (
    [&] {
      Exts &group = *this;
      bool enabled = extension_list_has(dci.ppEnabledExtensionNames, dci.enabledExtensionCount, Exts::ExtensionName);
      if (enabled)
        group.forEachFunction([&](auto &fn, const char *name) {
          fn = resolve<std::remove_reference_t<decltype(fn)>>(name);
          enabled = enabled && fn != nullptr;
        });
      if (enabled)
        extensionBits |= uint64_t(1) << bit;
      else
        extensionBits &= ~(uint64_t(1) << bit);
      ++bit;
    }(),
    ...);
}

template <class... Exts>
void VulkanDeviceCore<Exts...>::shutdown()
{
  [this]<size_t... I>(std::index_sequence<I...>) { (clearGroup<ExtensionCount - 1 - int(I)>(), ...); }(
    std::make_index_sequence<ExtensionCount>{});
  if (device && vkDestroyDevice)
    vkDestroyDevice(device, nullptr);
  device = VK_NULL_HANDLE;
  forEachCoreFunction([](auto &fn, const char *) { fn = nullptr; });
}

template class VulkanDeviceCore<SwapchainKHR, DebugMarkerEXT, DedicatedAllocationNV, NegativeViewportHeightAMD, Maintenance1KHR,
  Maintenance2KHR, GetMemoryRequirements2KHR, DedicatedAllocationKHR, DescriptorUpdateTemplateKHR, ImageFormatListKHR, RaytracingNV,
  ConditionalRenderingEXT, DiagnosticCheckpointsNV, BufferMarkerAMD, ImagelessFramebufferKHR, ShaderDrawParametersKHR,
  ConservativeRasterizationEXT, MemoryBudgetEXT>;

StaticTab<const char *, DEVICE_EXTENSION_COUNT> get_enabled_device_extensions(const DataBlock *extensions_blk)
{
  StaticTab<const char *, DEVICE_EXTENSION_COUNT> list;
  for (const char *name : VulkanDevice::ExtensionNames)
    list.push_back(name);
  if (extensions_blk)
    for (int i = 0; i < extensions_blk->paramCount(); ++i)
    {
      if (extensions_blk->getBool(i))
        continue;
      const char *name = extensions_blk->getParamName(i);
      for (uint32_t j = 0; j < list.size(); ++j)
        if (strcmp(list[j], name) == 0)
        {
          std::move(list.begin() + j + 1, list.end(), list.begin() + j);
          list.resize(list.size() - 1);
          break;
        }
    }
  return list;
}

static bool has_name(const char *const *names, uint32_t count, const char *name)
{
  for (uint32_t i = 0; i < count; ++i)
    if (strcmp(names[i], name) == 0)
      return true;
  return false;
}

static uint32_t remove_name(const char **names, uint32_t count, const char *name)
{
  for (uint32_t i = 0; i < count; ++i)
    if (strcmp(names[i], name) == 0)
    {
      names[i] = names[count - 1];
      return count - 1;
    }
  return count;
}

uint32_t remove_mutual_exclusive_extensions(const char **names, uint32_t count)
{
  std::sort(names, names + count);
  count = uint32_t(std::unique(names, names + count) - names);
  if (has_name(names, count, Maintenance1KHR::ExtensionName) && has_name(names, count, NegativeViewportHeightAMD::ExtensionName))
    count = remove_name(names, count, NegativeViewportHeightAMD::ExtensionName);
  if (has_name(names, count, DedicatedAllocationKHR::ExtensionName) &&
      has_name(names, count, GetMemoryRequirements2KHR::ExtensionName))
    count = remove_name(names, count, DedicatedAllocationNV::ExtensionName);
  return count;
}

uint32_t fill_device_extension_list(Tab<const char *> &out, const StaticTab<const char *, DEVICE_EXTENSION_COUNT> &wanted,
  const Tab<VkExtensionProperties> &offered)
{
  out.resize(DEVICE_EXTENSION_COUNT);
  debug("Vulkan: Device Extensions...");
  uint32_t count = 0;
  for (const VkExtensionProperties &e : offered)
  {
    if (has_name(wanted.data(), wanted.size(), e.extensionName) && count < DEVICE_EXTENSION_COUNT)
    {
      debug("Vulkan: ...recognized %s v %u...", e.extensionName, e.specVersion);
      out[count++] = e.extensionName;
    }
    else
      debug("Vulkan: ...unrecognized %s v %u...", e.extensionName, e.specVersion);
  }
  for (const char *name : wanted)
  {
    bool found = false;
    for (const VkExtensionProperties &e : offered)
      found = found || strcmp(e.extensionName, name) == 0;
    if (!found)
      debug("Vulkan: ...missing %s...", name);
  }
  return remove_mutual_exclusive_extensions(out.data(), count);
}

void append_offered_device_extension(Tab<const char *> &list, const Tab<VkExtensionProperties> &offered, const char *name)
{
  if (extension_list_has(list.data(), (uint32_t)list.size(), name))
    return;
  for (const VkExtensionProperties &e : offered)
    if (strcmp(e.extensionName, name) == 0)
    {
      list.push_back(e.extensionName);
      return;
    }
}

bool has_all_required_extension(const char *const *names, uint32_t count)
{
  return (has_name(names, count, Maintenance1KHR::ExtensionName) || has_name(names, count, NegativeViewportHeightAMD::ExtensionName)) &&
         has_name(names, count, ShaderDrawParametersKHR::ExtensionName);
}

bool device_has_all_required_extensions(const VulkanDevice &core, void (*report)(const char *name))
{
  bool ok = true;
  if (!core.hasExtension<NegativeViewportHeightAMD>() && !core.hasExtension<Maintenance1KHR>())
  {
    if (report)
    {
      report(Maintenance1KHR::ExtensionName);
      report(NegativeViewportHeightAMD::ExtensionName);
    }
    ok = false;
  }
  if (!core.hasExtension<ShaderDrawParametersKHR>())
  {
    if (report)
      report(ShaderDrawParametersKHR::ExtensionName);
    ok = false;
  }
  return ok;
}
} // namespace drv3d_vulkan
