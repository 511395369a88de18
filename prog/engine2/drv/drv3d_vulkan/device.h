#pragma once
// The logical device: the chosen physical device's description, the device core and its queues, the
// configuration read from the settings and the capability queries the rest of the driver asks.
#include "device_context_services.h"
#include "device_queue.h"
#include "driver_desc.h"
#include "fence_manager.h"
#include "format_store.h"
#include "physical_device_set.h"
#include "render_pass.h"
#include "resource_manager.h"
#include "shaders/pipeline_manager.h"
#include "swapchain.h"
#include "vulkan_device_core.h"
#include <atomic>
#include <memory>
#include <vector>
#include <osApiWrappers/critSec.h>
#include <stdint.h>

class DataBlock;

namespace drv3d_vulkan
{
class PipelineCacheFile;
class DeviceContext;
struct SwapchainMode;
using SamplerState = uint64_t;

struct SamplerInfo
{
  VkSampler sampler[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE}; // plain, comparison
  SamplerState state = 0;
};

struct SurveyPool
{
  VkQueryPool pool = VK_NULL_HANDLE;
  uint64_t issued = 0;    // begun since the last reset
  uint64_t submitted = 0; // the begin and end reached the GPU
  Buffer *resultBuffer = nullptr;
};

struct TimestampQueryPool
{
  VkQueryPool pool = VK_NULL_HANDLE;
  uint64_t occupancy = 0;
  uint64_t values[64] = {};
};

struct TimestampQueryRef
{
  TimestampQueryPool *pool = nullptr;
  uint32_t index = 0;
};

// A query the front end allocates from the device's pool.
struct TimestampQuery
{
  uint32_t state = 0; // 0 while the result is not taken, 1 once taken
  TimestampQueryRef ref;
  uint64_t result = 0;
};

struct ImageInfo
{
  VkImageType type = VK_IMAGE_TYPE_2D;
  uint32_t width = 1, height = 1, depth = 1;
  VkImageUsageFlags usage = 0;
  uint16_t arrays = 1;
  uint8_t mips = 1;
  FormatStore format;
  VkImageCreateFlags flags = 0;
  uint8_t memFlags = 0;
};

union DummyDescriptor
{
  VkDescriptorBufferInfo buffer;
  VkDescriptorImageInfo image;
  VkBufferView texelBuffer;
};

// Has no effect on this platform.
struct ScopedGPUPowerState
{
  explicit ScopedGPUPowerState(bool) {}
  ~ScopedGPUPowerState() {}
};

// The device is also the resource manager, at the start of its state.
class Device : public ResourceManager
{
public:
  struct Config
  {
    enum Bits : uint32_t
    {
      ALLOW_DEDICATED_IMAGE_MEMORY = 0,
      ALWAYS_USE_DEDICATED_MEMORY_FOR_RENDER_TARGETS = 1,
      RESET_DESCRIPTOR_SETS_ON_FRAME_START = 2,
      REUSE_DESCRIPTOR_SETS = 3,
      RESET_COMMAND_POOLS = 4,
      RESET_COMMANDS_RELEASE_TO_SYSTEM = 5,
      USE_ASYNC_BUFFER_COPY = 6,
      USE_ASYNC_IMAGE_COPY = 7,
      DISABLE_RENDER_TO_3D_IMAGE = 8,
      OPTIMIZE_BUFFER_UPLOADS = 9,
      FLUSH_AND_WAIT_ON_DRAW_AND_DISPATCH = 10,
      EXECUTE_DEFERRED = 11,
      EXECUTE_THREADED = 12,
      COMMAND_MARKERS = 13,
      ALLOW_COHERENT_MEMORY = 14,
      FORCE_GPU_HIGH_POWER_STATE_ON_WAIT = 15,
      UPDATE_DESCRIPTOR_SETS = 16,
    };
    uint64_t flags = 0;
    uint32_t dedicatedImageMemoryTexelCountThreshold = 65536;
    uint32_t memoryStatisticsPeriodSeconds = 60;

    bool has(Bits b) const { return (flags >> b) & 1; }
  };

  Device();
  ~Device();
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  // Creates the logical device and everything that hangs off it; false (with what it made released) when
  // this physical device cannot be used.
  bool init(VulkanInstance &vk, const Config &cfg, const PhysicalDeviceSet &set, const VkDeviceCreateInfo &dci,
    const SwapchainMode &swapchain_mode, const DeviceQueueGroup::Info &queue_info);
  using ResourceManager::init;
  // Releases everything that needs the VkDevice and destroys it; nothing without a device.
  void shutdown();
  // For the exit after a fatal error: the worker takes no more work, and neither this call nor the
  // destructor waits for, submits to or destroys anything of the device. The context is kept, not freed.
  void abandonAtExit();
  // The device context made by init, or null before the first init.
  DeviceContext *getContext() const { return ownContext.get(); }

  PhysicalDeviceSet physicalDeviceInfo;
  VulkanDevice device;
  DeviceQueueGroup queues;

  uint64_t configFlags = 0;
  uint32_t dedicatedImageMemoryTexelCountThreshold = 0;
  uint64_t memoryStatisticsPeriodUs = 0;
  int64_t lastMemoryStatTime = 0;
  uint32_t memoryConfiguration = 0; // set by the memory pool
  std::unique_ptr<DeviceMemoryPool> memory;
  WinCritSec resourceLock{"vulkan resources"};
  DeviceContextServices *context = nullptr;
  FenceManager fenceManager;

  // Presentation, and what the next queue submission waits on (filled by the swapchain's acquire).
  Swapchain swapchain{this};
  std::vector<VkSemaphore> pendingWaitSemaphores;
  std::vector<VkPipelineStageFlags> pendingWaitStages;

  // Samplers, buffer views, queries and names.
  std::vector<SamplerInfo *> samplers;
  std::vector<SurveyPool> surveyPools;
  std::vector<uint64_t> surveySlots;
  WinCritSec surveyLock{"vulkan surveys"};
  std::vector<std::unique_ptr<TimestampQueryPool>> timestampPools;
  WinCritSec timestampLock{"vulkan timestamps"};
  ObjectPool<TimestampQuery> timestampQueryObjects;

  SamplerInfo *getSampler(SamplerState state);
  void addBufferView(Buffer *buffer, FormatStore format);
  uint32_t createSurvey();
  void deleteSurvey(uint32_t id);
  bool getSurveyResult(uint32_t id);
  void resetSurveyStateImpl(uint32_t id);
  void markSurveySubmitted(uint32_t id);
  void createSurveyPoolImpl();
  TimestampQueryRef createTimestampQuery();
  void setTexName(Image *img, const char *name);
  void setBufName(Buffer *buf, const char *name);
  void shutdownDeviceServices();

  // Resource creation.
  Image *dummy2D = nullptr, *dummy2DStorage = nullptr, *dummy3D = nullptr, *dummy3DStorage = nullptr;
  Buffer *dummyBuffer = nullptr;
  SamplerInfo *dummySampler = nullptr;
  DummyDescriptor dummyDescriptorTable[20] = {};
  Buffer *raytraceScratchBuffer = nullptr;
  WinCritSec rtBuildLock{"vulkan rt build"};
  // Buffer markers of the command stream (VK_AMD_buffer_marker with commandMarkers).
  Buffer *markerBuffer = nullptr;
  // Staging of rendered slices into 3D images where the device cannot render into them.
  Buffer *emulation3DTransferBuffer = nullptr;
  uint64_t emulation3DTransferBufferSize = 0;
  // Events the execution side created; destroyed at shutdown.
  std::vector<VkEvent> events;

  Image *createImage(const ImageInfo &ii);
  Buffer *createBuffer(uint32_t size, DeviceMemoryClass cls, uint32_t discard_count, bool force_dedicated, bool temporary);
  VkImageView getImageView(Image *img, ImageViewState state);
  // The image of a texture around a Vulkan image made elsewhere; the texture itself is the front end's.
  Image *wrapVKImage(VkImage image, uint32_t barrier, uint32_t width, uint32_t height, const char *name, uint32_t flags);
  void tryCreateDummyImage(const ImageDescription::TrimmedCreateInfo &ci, const char *name, Image *&result);
  void setupDummyResources();
  RaytraceAccelerationStructure *createRaytraceAccelerationStructure(uint32_t instance_count, uint32_t flags);
  RaytraceAccelerationStructure *createRaytraceAccelerationStructure(const RaytraceGeometryDescription *geometry, uint32_t count,
    uint32_t flags);
  void ensureRoomForRaytraceBuildScratchBuffer(VkDeviceSize size);

  // Render pass classes and their framebuffers (executing side), and the buffer through which rendering
  // into 3D images is copied slice by slice; it only grows.
  RenderPassManager renderPassManager;
  Buffer *transferBuffer3DEmul = nullptr;
  uint32_t transferBuffer3DEmulSize = 0;

  // The device's pipeline cache: the first one loaded becomes it, later ones are merged into it.
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;
  void loadPipelineCache(PipelineCacheFile &file);
  void storePipelineCache(PipelineCacheFile &file);
  void destroyPipelineCache();
  // Every pipeline and pipeline layout; touched by the executing side only.
  PipelineManager pipelineManager;

  void configure(const Config &cfg, const PhysicalDeviceSet &set);
  bool hasConfig(Config::Bits b) const { return (configFlags >> b) & 1; }

  void adjustCaps(Driver3dDesc &desc) const;
  void fillMobileCaps(Driver3dDesc &desc) const;

  bool isInitialized() const { return device.device != VK_NULL_HANDLE; }
  uint32_t getDeviceVendor() const { return physicalDeviceInfo.vendor; }
  bool hasGeometryShader() const { return physicalDeviceInfo.features.geometryShader; }
  bool hasFragmentShaderUAV() const { return physicalDeviceInfo.features.fragmentStoresAndAtomics; }
  bool hasDepthBoundsTest() const { return physicalDeviceInfo.features.depthBounds; }
  // Set by the first pipeline that had to leave out the depth bounds test a render state asked for.
  mutable std::atomic<bool> depthBoundsMissingReported{false};
  // Set by the first sampler that had to clamp in place of mirror-once addressing.
  std::atomic<bool> mirrorOnceMissingReported{false};
  bool hasAnisotropicSampling() const { return physicalDeviceInfo.features.samplerAnisotropy; }
  // Whether the device was created with the mirror-once extension (enabled beside the extension table).
  std::atomic<bool> mirrorOnceAddressing{false};
  bool hasMirrorOnceAddressing() const { return mirrorOnceAddressing.load(std::memory_order_relaxed); }
  bool hasDepthClamp() const { return physicalDeviceInfo.features.depthClamp; }
  bool hasImageCubeArray() const { return physicalDeviceInfo.features.imageCubeArray; }
  bool hasMultiDrawIndirect() const { return physicalDeviceInfo.features.multiDrawIndirect; }
  bool hasDrawIndirectFirstInstance() const { return physicalDeviceInfo.features.drawIndirectFirstInstance; }
  bool hasConditionalRender() const
  {
    return physicalDeviceInfo.conditionalRendering && device.hasExtension<ConditionalRenderingEXT>();
  }
  bool hasImagelessFramebuffer() const
  {
    return physicalDeviceInfo.imagelessFramebuffer && device.hasExtension<ImagelessFramebufferKHR>() &&
           device.hasExtension<Maintenance2KHR>();
  }
  bool hasForcedSampleCount() const { return physicalDeviceInfo.properties.limits.framebufferNoAttachmentsSampleCounts > 1; }
  bool hasRaytraceSupport() const { return device.hasExtension<RaytracingNV>(); }
  bool canRenderTo3D() const { return !hasConfig(Config::DISABLE_RENDER_TO_3D_IMAGE) && device.hasExtension<Maintenance1KHR>(); }
  bool hasGpuTimestamps() const;
  uint64_t getGpuTimestampFrequency() const;
  uint32_t getDeviceMemoryConfiguration() const { return memoryConfiguration; }

  uint32_t getMinimalBufferAlignment() const;
  bool shouldUsePool(const VkImageCreateInfo &ici) const;
  bool checkFormatSupport(VkFormat format, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
    VkImageCreateFlags flags) const;
  VkFormatFeatureFlags getFormatFeatures(VkFormat format) const;
  bool checkImageCreate(const VkImageCreateInfo &ici, FormatStore format) const;
  uint32_t getCurrentAvailableMemoryKb(VulkanInstance &vk);

private:
  // Undoes a failed init after the device core exists, so the next candidate starts from nothing.
  void abandonInit(bool resources_up);
  // Last member: destroyed first, while everything it releases into still exists.
  std::unique_ptr<DeviceContext> ownContext;
  bool abandoned = false;
};

// The driver's one device. Whoever brings a device up sets it until the driver state holds the device.
Device &get_device();
void set_device(Device *dev);

Device::Config get_device_config(const DataBlock *vulkan_blk);
// Start-up: the device's pipeline cache from the configured cache file (deleted when damaged).
void load_pipeline_cache_file(Device &dev);
// Release: the device's cache data written to the configured cache file, also when reading it throws.
void save_pipeline_cache_file(Device &dev);
bool check_and_update_device_features(VkPhysicalDeviceFeatures &features);

// Vendor driver information; nothing is known about these drivers here.
struct DriverInfo
{};
namespace nvidia
{
inline bool get_driver_info(DriverInfo &) { return false; }
} // namespace nvidia
namespace amd
{
inline bool get_driver_info(DriverInfo &) { return false; }
} // namespace amd
} // namespace drv3d_vulkan
