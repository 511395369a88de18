/*
 * Turns the settings block into the device's configuration flags and answers capability questions
 * from the physical device's features, limits and enabled extensions. get_device_config builds a
 * Config, configure copies it into the device, and hasConfig reads it from there. The caps
 * functions edit a description the caller has already filled, mostly taking away what the GPU
 * lacks. The format and image checks ask the driver through device.instance, so they need that
 * pointer set.
 */
#include "device.h"
#include "vulkan_check.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <algorithm>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
struct ConfigKey
{
  // A bit position, not a mask: COMMAND_MARKERS is 13 and ends up as 0x2000 in the flags.
  Device::Config::Bits bit;
  const char *key;
  bool def;
};
// Row order is free because each row carries its own bit. The two execution mode bits have no row,
// since they come from the executionMode string.
const ConfigKey config_keys[] = {
  {Device::Config::ALLOW_DEDICATED_IMAGE_MEMORY, "allowDedicatedImageMemory", false},
  {Device::Config::ALWAYS_USE_DEDICATED_MEMORY_FOR_RENDER_TARGETS, "alwaysUseDedicatedMemoryForRenderTargets", true},
  {Device::Config::RESET_DESCRIPTOR_SETS_ON_FRAME_START, "resetDescriptorSetsOnFrameStart", false},
  {Device::Config::REUSE_DESCRIPTOR_SETS, "reuseDescriptorSets", false},
  {Device::Config::RESET_COMMAND_POOLS, "resetCommandPools", true},
  {Device::Config::RESET_COMMANDS_RELEASE_TO_SYSTEM, "resetCommandsReleasesToSystem", false},
  {Device::Config::USE_ASYNC_BUFFER_COPY, "useAsyncBufferCopy", true},
  {Device::Config::USE_ASYNC_IMAGE_COPY, "useAsyncImageCopy", true},
  {Device::Config::DISABLE_RENDER_TO_3D_IMAGE, "disableRenderTo3DImage", false},
  {Device::Config::OPTIMIZE_BUFFER_UPLOADS, "optimizeBufferUploads", true},
  {Device::Config::FLUSH_AND_WAIT_ON_DRAW_AND_DISPATCH, "flushAndWaitAfterEachDrawAndDispatch", false},
  {Device::Config::COMMAND_MARKERS, "commandMarkers", false},
  {Device::Config::ALLOW_COHERENT_MEMORY, "allowCoherentMemory", true},
  {Device::Config::FORCE_GPU_HIGH_POWER_STATE_ON_WAIT, "forceGPUHighPowerStateOnWait", false},
  {Device::Config::UPDATE_DESCRIPTOR_SETS, "updateDescriptorSets", true},
};

// Unknown types give an empty string rather than null, because the result is passed to a %s.
const char *image_type_name(VkImageType t)
{
  switch (t)
  {
    case VK_IMAGE_TYPE_1D: return "1D";
    case VK_IMAGE_TYPE_2D: return "2D";
    case VK_IMAGE_TYPE_3D: return "3D";
    default: return "";
  }
}
} // namespace

Device::Config get_device_config(const DataBlock *vulkan_blk)
{
  const DataBlock &blk = vulkan_blk ? *vulkan_blk : DataBlock::emptyBlock;
  Device::Config cfg;
  // With every key absent, bits 1, 4, 6, 7, 9, 14 and 16 are set, which is 0x142D2; the default
  // threaded mode then adds bit 12 for 0x152D2.
  for (const ConfigKey &k : config_keys)
    if (blk.getBool(k.key, k.def))
      cfg.flags |= uint64_t(1) << k.bit;
  // The default of 65536 texels is one 256x256 image.
  cfg.dedicatedImageMemoryTexelCountThreshold = (uint32_t)blk.getInt("dedicatedImageMemoryTexelCountThreshold", 65536);
  cfg.memoryStatisticsPeriodSeconds = (uint32_t)blk.getInt("memoryStatisticsPeriodSeconds", 60);

  // At most one mode bit gets set, and immediate mode is the absence of both. The comparison is
  // exact, so a misspelt or differently cased value warns and runs as immediate, not as the
  // threaded default.
  const char *mode = blk.getStr("executionMode", "threaded");
  if (strcmp(mode, "threaded") == 0)
    cfg.flags |= uint64_t(1) << Device::Config::EXECUTE_THREADED;
  else if (strcmp(mode, "deferred") == 0)
    cfg.flags |= uint64_t(1) << Device::Config::EXECUTE_DEFERRED;
  else if (strcmp(mode, "immediate") != 0)
    logwarn("Vulkan: config 'exectionMode' can only be %s, %s or %s, but found %s", "immediate", "deferred", "threaded", mode);

  if (cfg.has(Device::Config::EXECUTE_THREADED))
    debug("Vulkan: threaded execution mode selected");
  else if (cfg.has(Device::Config::EXECUTE_DEFERRED))
    debug("Vulkan: deferred execution mode selected");
  else
    debug("Vulkan: immediate execution mode selected");
  return cfg;
}

void Device::configure(const Config &cfg, const PhysicalDeviceSet &set)
{
  DriverInfo info;
  if (set.vendor == D3D_VENDOR_ATI)
    amd::get_driver_info(info);
  else if (set.vendor == D3D_VENDOR_NVIDIA)
    nvidia::get_driver_info(info);
  configFlags = cfg.flags;
  dedicatedImageMemoryTexelCountThreshold = cfg.dedicatedImageMemoryTexelCountThreshold;
  // Widened before multiplying: a 32-bit product would wrap from 4295 seconds on. The default 60
  // becomes 60000000.
  memoryStatisticsPeriodUs = uint64_t(cfg.memoryStatisticsPeriodSeconds) * 1000000ull;
  if (cfg.memoryStatisticsPeriodSeconds)
    debug("vulkan: logging memory usage every %lu seconds", (unsigned long)cfg.memoryStatisticsPeriodSeconds);
}

// Independent blending is the one hard requirement: without it the result is false and the
// features stay untouched. Otherwise they are narrowed in place to the ones copied below.
bool check_and_update_device_features(VkPhysicalDeviceFeatures &features)
{
  if (!features.independentBlend)
    return false;
  // Starts with everything off, so a feature the driver begins to use must be copied here too, or
  // it stays off even on a GPU that has it.
  VkPhysicalDeviceFeatures kept = {};
  kept.imageCubeArray = features.imageCubeArray;
  kept.independentBlend = features.independentBlend;
  kept.geometryShader = features.geometryShader;
  kept.multiDrawIndirect = features.multiDrawIndirect;
  kept.drawIndirectFirstInstance = features.drawIndirectFirstInstance;
  kept.depthClamp = features.depthClamp;
  kept.fillModeNonSolid = features.fillModeNonSolid;
  kept.depthBounds = features.depthBounds;
  kept.samplerAnisotropy = features.samplerAnisotropy;
  kept.textureCompressionASTC_LDR = features.textureCompressionASTC_LDR;
  kept.textureCompressionBC = features.textureCompressionBC;
  kept.fragmentStoresAndAtomics = features.fragmentStoresAndAtomics;
  features = kept;
  return true;
}

// Must run on a filled description after the device is created, since it masks and lowers existing
// values and asks for enabled extensions. Entries 32 and 34 to 36 are the exception: they are
// overwritten whatever they held.
void Device::adjustCaps(Driver3dDesc &desc) const
{
  const VkPhysicalDeviceFeatures &f = physicalDeviceInfo.features;
  const VkPhysicalDeviceLimits &l = physicalDeviceInfo.properties.limits;
  uint32_t &w1 = desc.word(1), &w2 = desc.word(2);
  w1 &= ~(1u << 26);
  if (!f.samplerAnisotropy)
    w1 &= ~((1u << 3) | (1u << 31));
  w2 &= ~1u;
  if (!(l.framebufferNoAttachmentsSampleCounts > 1))
    w2 &= ~(1u << 6);
  if (!f.depthBounds)
    w2 &= ~(1u << 16);
  if (!hasConditionalRender())
    w2 &= ~(1u << 20);
  if (!f.drawIndirectFirstInstance)
    w2 &= ~(1u << 25);
  if (!device.hasExtension<ConservativeRasterizationEXT>())
    w2 &= ~(1u << 26);
  if (!f.multiDrawIndirect)
    w2 &= ~(1u << 31);

  // Limits are unsigned; one above the largest positive field value would turn the field negative.
  auto atMost = [&](int pos, uint64_t limit) {
    uint32_t cap = (uint32_t)std::min<uint64_t>(limit, 0x7FFFFFFF);
    // Compared as unsigned, so a negative entry counts as larger than any cap. With a limit of
    // 16384, -1 becomes 16384 while 4096 stays as it is.
    if ((uint32_t)desc.at(pos) > cap)
      desc.at(pos) = (int32_t)cap;
  };
  atMost(9, l.maxImageDimension2D);
  atMost(10, l.maxImageDimension2D);
  atMost(12, l.maxImageDimensionCube);
  atMost(14, l.maxImageDimension3D);
  if (desc.at(15) < 0)
    desc.at(15) = 0;
  atMost(16, l.maxVertexInputAttributes);
  atMost(17, l.maxDescriptorSetSampledImages);
  atMost(18, l.maxPerStageDescriptorSampledImages);
  atMost(19, l.maxClipDistances);
  atMost(20, l.maxVertexInputBindings);
  atMost(21, l.maxVertexInputBindingStride);
  // The Vulkan limit is in bytes and this entry in 16-byte units: 65536 bytes give 4096.
  atMost(22, l.maxUniformBufferRange / 16);
  atMost(23, 10);
  atMost(24, l.maxDrawIndexedIndexValue);
  atMost(25, l.maxDrawIndexedIndexValue);
  // Bits 6 to 8 survive if already set, bit 9 only with fragment stores; all other bits are
  // cleared.
  desc.word(28) &= f.fragmentStoresAndAtomics ? 0x3C0u : 0x1C0u;
  desc.word(29) &= 3u;
  atMost(30, l.maxColorAttachments);
  desc.at(32) = (int32_t)physicalDeviceInfo.WarpSize;
  const bool raytrace = physicalDeviceInfo.maxRecursionDepth > 0 && device.hasExtension<RaytracingNV>();
  // Clears bits 4 to 8 in any case and bit 0 without ray tracing. Being a mask, it keeps a bit 0
  // that is already set but cannot turn it on.
  desc.word(33) &= 0xFFFFFE0Eu | (raytrace ? 1u : 0u);
  desc.at(34) = (int32_t)physicalDeviceInfo.topAccelerationInstanceElementSize;
  desc.at(35) = (int32_t)physicalDeviceInfo.shaderHeaderSize;
  desc.at(36) = (int32_t)physicalDeviceInfo.maxRecursionDepth;
}

void Device::fillMobileCaps(Driver3dDesc &desc) const
{
  uint32_t &traits = desc.word(39);
  switch (physicalDeviceInfo.vendor)
  {
    case D3D_VENDOR_ARM: traits |= 0x1 | 0x8; break;
    case D3D_VENDOR_QCOMM: traits |= 0xF; break;
    case D3D_VENDOR_IMGTEC: traits |= 0x8; break;
    default: break;
  }
  // Tests the combined word, so bit 3 counts even if it was set before this call. The bit cleared
  // here is the one adjustCaps clears without depth bounds; both only clear it, so their order
  // does not matter.
  if (traits & 0x8)
    desc.word(2) &= ~(1u << 16);
}

bool Device::hasGpuTimestamps() const
{
  const DeviceQueue *graphics = queues.get(QUEUE_GRAPHICS);
  // The limit alone is not enough: the graphics queue must exist and report a non-zero number of
  // timestamp bits.
  return physicalDeviceInfo.properties.limits.timestampComputeAndGraphics && graphics && graphics->timestampBits != 0;
}

uint64_t Device::getGpuTimestampFrequency() const
{
  // timestampPeriod is nanoseconds per tick, so a period of 40 gives 25000000 ticks per second;
  // any fraction is cut off.
  return (uint64_t)(1e9 / (double)physicalDeviceInfo.properties.limits.timestampPeriod);
}

uint32_t Device::getMinimalBufferAlignment() const
{
  const VkPhysicalDeviceLimits &l = physicalDeviceInfo.properties.limits;
  // Vulkan requires these limits to be powers of two, so the largest is a multiple of the others
  // and satisfies them all: 256, 64, 16 and 16 give 256.
  uint64_t a = std::max({(uint64_t)l.minUniformBufferOffsetAlignment, (uint64_t)l.nonCoherentAtomSize,
    (uint64_t)l.minTexelBufferOffsetAlignment, (uint64_t)l.minStorageBufferOffsetAlignment});
  return a ? (uint32_t)a : 1;
}

bool Device::shouldUsePool(const VkImageCreateInfo &ici) const
{
  // With this extension the answer is settled here; the configuration flags and the threshold
  // matter only without it.
  if (device.hasExtension<GetMemoryRequirements2KHR>())
    return false;
  if (!hasConfig(Config::ALLOW_DEDICATED_IMAGE_MEMORY))
    return true;
  // Comes before the size test, so even a small colour or depth target stays out of the pool.
  if (hasConfig(Config::ALWAYS_USE_DEDICATED_MEMORY_FOR_RENDER_TARGETS) &&
      (ici.usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)))
    return false;
  // Only the top level counts, without mips or array layers, and a depth of 0 counts as 1. At the
  // default threshold 256x256 is pooled and 257x256 is not.
  uint32_t texels = ici.extent.width * ici.extent.height * (ici.extent.depth ? ici.extent.depth : 1);
  return texels <= dedicatedImageMemoryTexelCountThreshold;
}

bool Device::checkFormatSupport(VkFormat format, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
  VkImageCreateFlags flags) const
{
  VkImageFormatProperties props = {};
  VulkanInstance &vk = *device.instance;
  if (VULKAN_FAIL(
        vk.vkGetPhysicalDeviceImageFormatProperties(physicalDeviceInfo.device, format, type, tiling, usage, flags, &props)))
    return false;
  // A cube needs six layers, one per face, which a successful query does not promise by itself.
  if (flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT)
    return props.maxArrayLayers >= 6;
  return true;
}

VkFormatFeatureFlags Device::getFormatFeatures(VkFormat format) const
{
  VkFormatProperties props = {};
  device.instance->vkGetPhysicalDeviceFormatProperties(physicalDeviceInfo.device, format, &props);
  // Describes optimal tiling only; the answer does not hold for linear images or buffers.
  return props.optimalTilingFeatures;
}

bool Device::checkImageCreate(const VkImageCreateInfo &ici, FormatStore format) const
{
  const char *head = "Vulkan: image create check failed, for image w=%u, h=%u, d=%u, fmt=%s, type=%s, tilling=%s, usage=%u, "
                     "flags=%u, because ";
  const char *fmtName = format.getNameString();
  const char *typeName = image_type_name(ici.imageType);
  const char *tilingName = ici.tiling == VK_IMAGE_TILING_LINEAR ? "linear" : "optimal";
  // Head and tail form one format string: the head consumes the first eight arguments, so a tail
  // may use at most two %u, value first and then limit. It returns false so that a failed check
  // can log and leave in one statement.
  auto report = [&](const char *tail, uint32_t value = 0, uint32_t limit = 0) {
    String text(0, "%s%s", head, tail);
    debug(text.str(), ici.extent.width, ici.extent.height, ici.extent.depth, fmtName, typeName, tilingName, (uint32_t)ici.usage,
      (uint32_t)ici.flags, value, limit);
    return false;
  };
  VkImageFormatProperties props = {};
  // Negative results are errors in Vulkan, and props is meaningful only after success, so this has
  // to precede the limit checks.
  if (vulkan_check_result(device.instance->vkGetPhysicalDeviceImageFormatProperties(physicalDeviceInfo.device, ici.format,
                            ici.imageType, ici.tiling, ici.usage, ici.flags, &props),
        "vkGetPhysicalDeviceImageFormatProperties(...)", __FILE__, __LINE__) < 0)
    return report("vkGetPhysicalDeviceImageFormatProperties failed");
  if (ici.extent.width > props.maxExtent.width)
    return report("image width %u exceeds limit of %u", ici.extent.width, props.maxExtent.width);
  if (ici.imageType != VK_IMAGE_TYPE_1D && ici.extent.height > props.maxExtent.height)
    return report("image height %u exceeds limit of %u", ici.extent.height, props.maxExtent.height);
  if (ici.imageType == VK_IMAGE_TYPE_3D && ici.extent.depth > props.maxExtent.depth)
    return report("image depth %u exceeds limit of %u", ici.extent.depth, props.maxExtent.depth);
  if (ici.arrayLayers > props.maxArrayLayers)
    return report("image array layers %u exceeds limit of %u", ici.arrayLayers, props.maxArrayLayers);
  if (ici.mipLevels > props.maxMipLevels)
    return report("image mip map levels %u exceeds limit of %u", ici.mipLevels, props.maxMipLevels);
  return true;
}

uint32_t Device::getCurrentAvailableMemoryKb(VulkanInstance &vk) { return physicalDeviceInfo.getCurrentAvailableMemoryKb(vk); }
} // namespace drv3d_vulkan
