// Samplers, typed buffer views, occlusion (survey) and timestamp queries, and debug names.
#include "api_state.h"
#include "device.h"
#include "vulkan_check.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <algorithm>
#include <math.h>
#include <string.h>

namespace drv3d_vulkan
{
// Creates and caches samplers, attaches typed views to buffers, hands out occlusion and timestamp
// queries, names objects for debugging tools, and tears all of this down at shutdown. Queries come
// from pools of 64 with one 64-bit occupancy word per pool, and a survey id is the pool index
// times 64 plus the bit. Survey state is guarded by surveyLock and timestamp slots by
// timestampLock. Making a survey pool takes resourceLock inside surveyLock, so the two must not be
// taken in the opposite order.
static bool fatal_on_fail(VkResult r, const char *call_text, const char *fatal_text)
{
  // Errors are negative in Vulkan, so positive status codes such as VK_NOT_READY count as success
  // here.
  if (vulkan_check_result(r, call_text, __FILE__, __LINE__) >= 0)
    return false;
  debugCommandStream();
  VES_FATAL("%s", fatal_text);
  return true;
}

// Returns the sampler pair for a packed state, building it on first use. The low 32 bits are the
// LOD bias as a float, and the fields above hold filters, address modes, anisotropy and border
// colour. Entries are separate heap objects, so a returned pointer stays valid while the list
// grows, until shutdown deletes it.
SamplerInfo *Device::getSampler(SamplerState state)
{
  // The key is the raw state, before any clamping, so two states that end up with the same device
  // settings still get separate entries.
  for (SamplerInfo *s : samplers)
    if (s->state == state)
      return s;

  VkSamplerCreateInfo sci = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  float bias;
  const uint32_t biasBits = (uint32_t)state;
  // Copies the bit pattern. A cast would convert the integer's value to a float instead.
  memcpy(&bias, &biasBits, sizeof(bias));
  sci.magFilter = sci.minFilter = ((state >> 33) & 1) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  sci.mipmapMode = ((state >> 32) & 1) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sci.addressModeU = (VkSamplerAddressMode)((state >> 34) & 7);
  sci.addressModeV = (VkSamplerAddressMode)((state >> 37) & 7);
  sci.addressModeW = (VkSamplerAddressMode)((state >> 40) & 7);
  // Mirror-once needs its extension; a device without it samples the edge texels instead.
  if (!hasMirrorOnceAddressing())
  {
    bool clamped = false;
    for (VkSamplerAddressMode *m : {&sci.addressModeU, &sci.addressModeV, &sci.addressModeW})
      if (*m == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE)
      {
        *m = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        clamped = true;
      }
    // The exchange returns the old value, so the warning is logged once even if several samplers
    // are clamped.
    if (clamped && !mirrorOnceMissingReported.exchange(true))
      logwarn("vulkan: the device has no mirror-once addressing, clamping to the edge instead");
  }
  // The device's limits bound what the state may ask for.
  const VkPhysicalDeviceLimits &lim = physicalDeviceInfo.properties.limits;
  const float maxBias = lim.maxSamplerLodBias;
  // std::clamp would let a NaN through, as every comparison with it is false, so NaN is replaced
  // by zero first.
  sci.mipLodBias = isnan(bias) ? 0.f : std::clamp(bias, -maxBias, maxBias);
  // The field is a power of two: 4 asks for 16x, which a device limit of 8 cuts to 8x. The inner
  // max keeps a limit below 1 from pulling the value under 1.
  float aniso = (float)(1u << ((state >> 43) & 7));
  if (aniso > 1.f)
    aniso = std::min(aniso, std::max(lim.maxSamplerAnisotropy, 1.f));
  sci.maxAnisotropy = aniso;
  sci.anisotropyEnable = aniso > 1.f && hasAnisotropicSampling() ? VK_TRUE : VK_FALSE;
  if (!sci.anisotropyEnable)
    sci.maxAnisotropy = 1.f;
  sci.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  sci.minLod = -1000.f;
  sci.maxLod = 1000.f;
  sci.borderColor = (VkBorderColor)((state >> 46) & 7);
  sci.unnormalizedCoordinates = VK_FALSE;

  SamplerInfo *info = new SamplerInfo;
  info->state = state;
  sci.compareEnable = VK_FALSE;
  fatal_on_fail(device.vkCreateSampler(device.device, &sci, nullptr, &info->sampler[0]),
    "device.vkCreateSampler(device.get(), &sci, __null, ptr(info->sampler[0]))",
    "device.vkCreateSampler(device.get(), &sci, NULL, ptr(info->sampler[0])) failed");
  // The second sampler reuses the same create info, so the order matters: the plain one has to be
  // created before these two changes. The compare variant keeps the min and mag filters but always
  // picks the nearest mip.
  sci.compareEnable = VK_TRUE;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  fatal_on_fail(device.vkCreateSampler(device.device, &sci, nullptr, &info->sampler[1]),
    "device.vkCreateSampler(device.get(), &sci, __null, ptr(info->sampler[1]))",
    "device.vkCreateSampler(device.get(), &sci, NULL, ptr(info->sampler[1])) failed");
  grow_by_half(samplers, 8);
  samplers.push_back(info);
  return info;
}

// Gives the buffer one texel view per discard block, replacing any set it had. Either refusal
// below returns before buffer->views is touched.
void Device::addBufferView(Buffer *buffer, FormatStore format)
{
  const uint32_t size = buffer->desc.dataSize();
  const uint32_t elem = format.getBytesPerPixelBlock();
  if ((size % elem) != 0 &&
      vesta_assert_failed(false, __FILE__, __LINE__, __func__, "(buffer->dataSize() % format.getBytesPerPixelBlock()) == 0",
        "invalid view of buffer, buffer has a size of %u, format (%s) element size is %u which leaves %u dangling bytes", size,
        format.getNameString(), elem, size % elem))
    VES_DEBUG_BREAK();
  const VkPhysicalDeviceLimits &lim = physicalDeviceInfo.properties.limits;
  // A view longer than the texel limit would be invalid: the buffer is left without views instead.
  const uint64_t maxSize = (uint64_t)lim.maxTexelBufferElements * elem;
  if (size > maxSize)
  {
    logerr("too big buffer view (%u bytes max while asking for %u)", (uint32_t)std::min<uint64_t>(maxSize, ~0u), size);
    return;
  }
  // Every buffer carries both texel usages, so a view format needs both texel-buffer features.
  const VkFormatFeatureFlags texel = VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT | VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT;
  VkFormatProperties props = {};
  device.instance->vkGetPhysicalDeviceFormatProperties(physicalDeviceInfo.device, format.asVkFormat(), &props);
  if ((props.bufferFeatures & texel) != texel)
  {
    logerr("vulkan: format %s has no texel buffer support, buffer view not made", format.getNameString());
    return;
  }
  std::vector<VkBufferView> views(buffer->desc.discardCount, VK_NULL_HANDLE);
  for (uint32_t d = 0; d < buffer->desc.discardCount; ++d)
  {
    VkBufferViewCreateInfo bvci = vk_struct<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
    bvci.buffer = buffer->getHandle();
    bvci.format = format.asVkFormat();
    // Discard blocks lie one after another from the buffer's own offset: with offset 256 and size
    // 1024, block 2 starts at 2304.
    bvci.offset = buffer->bufOffset + (VkDeviceSize)d * size;
    bvci.range = size;
    fatal_on_fail(device.vkCreateBufferView(device.device, &bvci, nullptr, &views[d]),
      "device.vkCreateBufferView(device.get(), &bvci, __null, ptr(views[d]))",
      "device.vkCreateBufferView(device.get(), &bvci, NULL, ptr(views[d])) failed");
  }
  // The old views go once the new set is complete. They are destroyed at once, not deferred, so no
  // submitted work may still be using them.
  for (VkBufferView v : buffer->views)
    if (v)
      device.vkDestroyBufferView(device.device, v, nullptr);
  buffer->views = std::move(views);
}

// Appends one pool of 64 queries, matching the 64 bits of the state words. The caller,
// createSurvey, holds surveyLock and has just added the occupancy word with the same index.
void Device::createSurveyPoolImpl()
{
  SurveyPool pool;
  VkQueryPoolCreateInfo qpci = vk_struct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
  qpci.queryType = VK_QUERY_TYPE_OCCLUSION;
  qpci.queryCount = 64;
  fatal_on_fail(device.vkCreateQueryPool(device.device, &qpci, nullptr, &pool.pool),
    "device.vkCreateQueryPool(device.get(), &qpci, __null, ptr(pool.pool))",
    "device.vkCreateQueryPool(device.get(), &qpci, NULL, ptr(pool.pool)) failed");
  pool.resultBuffer = createBuffer(256, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER, 1, false, false);
  setBufName(pool.resultBuffer, "survey query pool");
  surveyPools.push_back(pool);
}

// Takes the lowest free bit of the first word that has one. If word 1 holds binary 0111, bit 3 is
// free and the id is 1 * 64 + 3 = 67.
uint32_t Device::createSurvey()
{
  WinAutoLock lock(surveyLock);
  // Full words must be skipped, because __builtin_ctzll is undefined for zero, which is what
  // inverting a full word gives.
  for (uint32_t w = 0; w < surveySlots.size(); ++w)
    if (surveySlots[w] != ~0ull)
    {
      const uint32_t bit = (uint32_t)__builtin_ctzll(~surveySlots[w]);
      surveySlots[w] |= 1ull << bit;
      // A recycled id may still carry the marks of its previous owner, and getSurveyResult would
      // then read that owner's query.
      surveyPools[w].issued &= ~(1ull << bit);
      surveyPools[w].submitted &= ~(1ull << bit);
      return w * 64 + bit;
    }
  // The id is computed before the push, while size() is still the index of the new word. Pushing 1
  // marks bit 0 as taken for this caller.
  const uint32_t id = (uint32_t)surveySlots.size() * 64;
  surveySlots.push_back(1);
  createSurveyPoolImpl();
  return id;
}

// Frees the id for reuse and nothing more: the query pool stays until shutdown, and ids beyond the
// last word are ignored.
void Device::deleteSurvey(uint32_t id)
{
  WinAutoLock lock(surveyLock);
  if (id / 64 < surveySlots.size())
    surveySlots[id / 64] &= ~(1ull << (id % 64));
}

// Once both marks are cleared, getSurveyResult answers visible without asking the device until
// they are set again.
void Device::resetSurveyStateImpl(uint32_t id)
{
  if (id / 64 < surveyPools.size())
  {
    surveyPools[id / 64].issued &= ~(1ull << (id % 64));
    surveyPools[id / 64].submitted &= ~(1ull << (id % 64));
  }
}

void Device::markSurveySubmitted(uint32_t id)
{
  WinAutoLock lock(surveyLock);
  if (id / 64 < surveyPools.size())
    surveyPools[id / 64].submitted |= 1ull << (id % 64);
}

// Tells whether any sample passed, blocking until the device has the result. Unknown ids and
// queries that are not ready report true, so the caller draws rather than wrongly culls.
bool Device::getSurveyResult(uint32_t id)
{
  if (id == ~0u)
    return true;
  VkQueryPool pool;
  {
    // The lock covers just the lookup. The pool handle is copied out because surveyPools may
    // reallocate afterwards, and waiting under the lock would stall every other survey call.
    WinAutoLock lock(surveyLock);
    if (id / 64 >= surveyPools.size())
      return true;
    const SurveyPool &sp = surveyPools[id / 64];
    const uint64_t bit = 1ull << (id % 64);
    // Nothing measured counts as visible; a query not yet submitted is not ready, and waiting for it could
    // never end.
    if (!(sp.issued & bit) || !(sp.submitted & bit))
      return true;
    pool = sp.pool;
  }
  uint32_t result = 0;
  const uint32_t query = id % 64;
  fatal_on_fail(device.vkGetQueryPoolResults(device.device, pool, query, 1, sizeof(result), &result, 0, VK_QUERY_RESULT_WAIT_BIT),
    "device.vkGetQueryPoolResults(device.get(), surveyPool[poolIndex].pool, surveyId, 1, sizeof(result), &result, 0, "
    "VK_QUERY_RESULT_WAIT_BIT)",
    "device.vkGetQueryPoolResults(device.get(), surveyPool[poolIndex].pool, surveyId, 1, sizeof(result), &result, 0, "
    "VK_QUERY_RESULT_WAIT_BIT) failed");
  return result != 0;
}

// Returns a pool pointer and a slot from the first pool with a free bit, adding a pool when all
// are full. Pools sit behind unique_ptr, so pointers already handed out survive growth of the
// vector.
TimestampQueryRef Device::createTimestampQuery()
{
  WinAutoLock lock(timestampLock);
  TimestampQueryPool *pool = nullptr;
  for (std::unique_ptr<TimestampQueryPool> &p : timestampPools)
    if (p->occupancy != ~0ull)
    {
      pool = p.get();
      break;
    }
  if (!pool)
  {
    timestampPools.emplace_back(new TimestampQueryPool);
    std::unique_ptr<TimestampQueryPool> *poolRef = &timestampPools.back();
    VkQueryPoolCreateInfo qpci = vk_struct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    qpci.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qpci.queryCount = 64;
    fatal_on_fail(device.vkCreateQueryPool(device.device, &qpci, nullptr, &(*poolRef)->pool),
      "device.vkCreateQueryPool(device.get(), &qpci, nullptr, ptr((*poolRef)->pool))",
      "device.vkCreateQueryPool(device.get(), &qpci, nullptr, ptr((*poolRef)->pool)) failed");
    pool = poolRef->get();
  }
  const uint32_t slot = (uint32_t)__builtin_ctzll(~pool->occupancy);
  pool->occupancy |= 1ull << slot;
  // Clears whatever an earlier user of this slot left behind before the slot is handed out.
  __atomic_store_n(&pool->values[slot], 0, __ATOMIC_SEQ_CST);
  return {pool, slot};
}

// Passes the name to whichever debug extensions are present, possibly both. Each has its own
// object type enum, hence the two type parameters.
static void name_object(Device &dev, VkDebugReportObjectTypeEXT report_type, VkObjectType utils_type, uint64_t handle,
  const char *name)
{
  if (dev.device.hasExtension<DebugMarkerEXT>())
  {
    VkDebugMarkerObjectNameInfoEXT info = vk_struct<VkDebugMarkerObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_MARKER_OBJECT_NAME_INFO_EXT);
    info.objectType = report_type;
    info.object = handle;
    info.pObjectName = name;
    dev.device.vkDebugMarkerSetObjectNameEXT(dev.device.device, &info);
  }
  VulkanInstance &inst = api_state.instance;
  if (inst.hasExtension<DebugUtilsEXT>() && inst.vkSetDebugUtilsObjectNameEXT)
  {
    VkDebugUtilsObjectNameInfoEXT info = vk_struct<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
    info.objectType = utils_type;
    info.objectHandle = handle;
    info.pObjectName = name;
    inst.vkSetDebugUtilsObjectNameEXT(dev.device.device, &info);
  }
}

void Device::setTexName(Image *img, const char *name)
{
  img->setDebugName(name);
  name_object(*this, VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_EXT, VK_OBJECT_TYPE_IMAGE, img->getBaseHandle(), img->getDebugName());
}

// Takes resourceLock even when the caller already holds it, as setupDummyResources does.
void Device::setBufName(Buffer *buf, const char *name)
{
  buf->setDebugName(name);
  WinAutoLock lock(resourceLock);
  name_object(*this, VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT, VK_OBJECT_TYPE_BUFFER, buf->getBaseHandle(), buf->getDebugName());
}

// Releases what the services above created, plus the dummy, scratch and transfer resources. Query
// pools and samplers are destroyed at once, so the device must have finished with them before this
// runs.
void Device::shutdownDeviceServices()
{
  {
    WinAutoLock lock(resourceLock);
    // With a context the release goes through it, otherwise the Vulkan resource and the pool
    // object are freed directly. Resetting the pointer makes a second call do nothing.
    auto dropBuffer = [&](Buffer *&b) {
      if (!b)
        return;
      if (context)
        context->destroyBuffer(b);
      else
      {
        ResourceAlgorithm<Buffer>(*b).freeVulkanResource();
        resPool<Buffer>().free(b);
      }
      b = nullptr;
    };
    auto dropImage = [&](Image *&img) {
      if (!img)
        return;
      if (context)
        context->destroyImage(img);
      else
      {
        ResourceAlgorithm<Image>(*img).freeVulkanResource();
        resPool<Image>().free(img);
      }
      img = nullptr;
    };
    dropBuffer(dummyBuffer);
    dropBuffer(raytraceScratchBuffer);
    dropBuffer(transferBuffer3DEmul);
    transferBuffer3DEmulSize = 0;
    for (Image **img : {&dummy2D, &dummy2DStorage, &dummy3D, &dummy3DStorage})
      dropImage(*img);
  }
  for (SamplerInfo *s : samplers)
  {
    for (VkSampler h : s->sampler)
      if (h)
        device.vkDestroySampler(device.device, h, nullptr);
    delete s;
  }
  // Swapping with an empty vector also releases the storage, which clear() would keep.
  // dummySampler pointed at one of the deleted entries, so it has to be reset as well.
  std::vector<SamplerInfo *>().swap(samplers);
  dummySampler = nullptr;
  for (SurveyPool &p : surveyPools)
  {
    device.vkDestroyQueryPool(device.device, p.pool, nullptr);
    if (p.resultBuffer)
    {
      WinAutoLock lock(resourceLock);
      ResourceAlgorithm<Buffer>(*p.resultBuffer).freeVulkanResource();
      resPool<Buffer>().free(p.resultBuffer);
    }
  }
  // Both lists are emptied together, because a survey id indexes them with the same word number.
  surveyPools.clear();
  surveySlots.clear();
  for (std::unique_ptr<TimestampQueryPool> &p : timestampPools)
    device.vkDestroyQueryPool(device.device, p->pool, nullptr);
  // This frees the pool objects, so any TimestampQueryRef still held is dangling from here on.
  timestampPools.clear();
  timestampQueryObjects.freeAll();
  renderPassManager.unloadAll(device);
}
} // namespace drv3d_vulkan
