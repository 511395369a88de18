// The device's pipeline cache: made from the cache file's entry for this device, read back at release.
#include "device.h"
#include "physical_device_set.h"
#include "shaders/pipeline_cache_file.h"
#include "vulkan_check.h"

#include <kernel/vestaLog.h>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// Loading and storing build their key here, so data stored under one pipelineCacheUUID is looked
// up again under that same UUID. The copy length comes from the destination array, which therefore
// must not be larger than the Vulkan UUID field.
PipelineCacheFile::UUID device_uuid(const Device &dev)
{
  PipelineCacheFile::UUID uuid;
  memcpy(uuid.data, dev.physicalDeviceInfo.properties.pipelineCacheUUID, sizeof(uuid.data));
  return uuid;
}

// An empty configured name asks for no cache file at all: nothing is read, deleted or written.
bool pipeline_cache_file_configured()
{
  // A missing setting gives null and still counts as configured; a name that is present but empty
  // turns the file off.
  const char *name = vulkan_settings()->getStr("cachefile", nullptr);
  return !name || *name;
}
} // namespace

// Can be called again once a cache exists: the first cache made becomes pipelineCache, a later one
// goes to the context or is merged into it.
void Device::loadPipelineCache(PipelineCacheFile &file)
{
  Tab<uint8_t> data(tmpmem);
  file.getCacheFor(device_uuid(*this), data);
  VkPipelineCacheCreateInfo ci = {};
  ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  ci.initialDataSize = (size_t)data.size();
  // With no entry for this device both size and pointer are empty, which makes Vulkan create an
  // empty cache.
  ci.pInitialData = data.size() ? data.data() : nullptr;
  VkPipelineCache cache = VK_NULL_HANDLE;
  VkResult r = device.vkCreatePipelineCache(device.device, &ci, nullptr, &cache);
  if (vulkan_check_result(r, "device.vkCreatePipelineCache(device.get(), &pcci, nullptr, ptr(cache))", __FILE__, __LINE__) < 0 &&
      ci.initialDataSize)
  {
    // Data the driver refuses costs the cache, not the start-up.
    ci.initialDataSize = 0;
    ci.pInitialData = nullptr;
    r = device.vkCreatePipelineCache(device.device, &ci, nullptr, &cache);
    vulkan_check_result(r, "device.vkCreatePipelineCache(device.get(), &pcci, nullptr, ptr(cache))", __FILE__, __LINE__);
  }
  // r holds the result of the last attempt, so this return is reached when the creation without
  // data failed too. pipelineCache keeps its old value.
  if (r < 0)
    return;
  debug("vulkan: loaded pipeline cache with size %u", (uint32_t)ci.initialDataSize);
  if (pipelineCache == VK_NULL_HANDLE)
  {
    pipelineCache = cache;
    return;
  }
  // A true result means the context has taken the new cache over, so it is neither merged nor
  // destroyed here.
  if (context && context->addPipelineCache(cache))
    return;
  // Merging copies the entries into pipelineCache, so the source can be destroyed afterwards. A
  // failed merge is reported and costs just the added entries.
  vulkan_check_result(device.vkMergePipelineCaches(device.device, pipelineCache, 1, &cache),
    "device.vkMergePipelineCaches(device.get(), pipelineCache, 1, &cache)", __FILE__, __LINE__);
  device.vkDestroyPipelineCache(device.device, cache, nullptr);
}

void Device::storePipelineCache(PipelineCacheFile &file)
{
  if (pipelineCache == VK_NULL_HANDLE)
    return;
  size_t size = 0;
  // A failed size query counts as nothing to store.
  if (vulkan_check_result(device.vkGetPipelineCacheData(device.device, pipelineCache, &size, nullptr),
        "device.vkGetPipelineCacheData(device.get(), pipelineCache, &size, nullptr)", __FILE__, __LINE__) < 0)
    size = 0;
  debug("vk: extracting pipeline cache data of size %u Kb from driver", (uint32_t)(size / 1024));
  if (!size)
    return;
  Tab<uint8_t> data(tmpmem);
  data.resize((intptr_t)size);
  // size is read and written by the call: it goes in as the room in data and comes back as the
  // bytes written, which is the length passed to storeCacheFor.
  VkResult r = device.vkGetPipelineCacheData(device.device, pipelineCache, &size, data.data());
  // VK_INCOMPLETE would hand on a cut cache: keep only complete data.
  if (vulkan_check_result(r, "device.vkGetPipelineCacheData(device.get(), pipelineCache, &size, data.data())", __FILE__,
        __LINE__) != VK_SUCCESS)
    return;
  file.storeCacheFor(device_uuid(*this), data.data(), size);
}

void Device::destroyPipelineCache()
{
  if (pipelineCache != VK_NULL_HANDLE)
    device.vkDestroyPipelineCache(device.device, pipelineCache, nullptr);
  // Resetting the handle makes a second call harmless and lets loadPipelineCache adopt a new
  // cache.
  pipelineCache = VK_NULL_HANDLE;
}

void load_pipeline_cache_file(Device &dev)
{
  PipelineCacheFile file;
  if (pipeline_cache_file_configured())
    file.load(nullptr);
  dev.loadPipelineCache(file);
}

// Has to run before destroyPipelineCache, because storePipelineCache returns at once when the
// handle is null.
void save_pipeline_cache_file(Device &dev)
{
  debug("vk: extracting & saving pipeline cache...");
  if (!pipeline_cache_file_configured())
    return;
  PipelineCacheFile file;
  try
  {
    dev.storePipelineCache(file);
  }
  catch (...)
  {
    // The file is written on the error path as well, then the exception goes on to the caller.
    file.store();
    throw;
  }
  file.store();
}
} // namespace drv3d_vulkan
