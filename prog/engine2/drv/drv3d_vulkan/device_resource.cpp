/*
 * Carries buffers, images and acceleration structures through creation, memory binding, eviction
 * and destruction. ResourceAlgorithm drives creation: it describes the request, creates the Vulkan
 * object, asks for its memory needs, allocates and then binds, and on release it destroys the
 * object before giving the memory back. A resource refers to its memory by memoryId and looks the
 * record up in the resource manager, which is reached through get_device. Images can also lose
 * their memory and regain it, with their contents parked in a host buffer meanwhile; the other two
 * types treat eviction as fatal.
 */
#include "device_resource.h"
#include "api_state.h"
#include "device.h"
#include "device_memory.h"
#include "resource_manager.h"
#include "vulkan_check.h"
#include <drv3d/texMemMgr.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
static Device *current_device = nullptr;
// A device set by whoever brings one up on its own (tests) comes before the driver state's.
Device &get_device() { return current_device ? *current_device : api_state.device; }
// Null switches back to api_state.device. The pointer is merely kept, so the device must outlive
// its use here.
void set_device(Device *dev) { current_device = dev; }

// Resource

ResourceMemory &Resource::getMemory() const
{
  VK_CHECK_COND(memoryId != NO_MEMORY, "memoryId != -1");
  return get_device().getMemory(memoryId);
}

// Memory already held is given back first, so a failed call leaves the resource without its old
// memory too. An id can also come back whose record is not valid: memoryId is then set while
// resident stays false, so having an id does not prove having memory.
bool Resource::tryAllocMemory(const AllocationDesc &desc)
{
  ResourceManager &rm = get_device();
  if (memoryId != NO_MEMORY)
  {
    rm.freeMemory(memoryId);
    memoryId = NO_MEMORY;
  }
  memoryId = rm.allocMemory(desc);
  resident = memoryId != NO_MEMORY && rm.getMemory(memoryId).isValid();
  return resident;
}

// Tries to place the resource inside an existing Vulkan object, before one of its own is created.
// Dedicated memory is tied to a single object and rules this out. handleShared records the
// outcome, and freeVulkanResource relies on it to leave a shared handle alone.
bool Resource::tryReuseHandle(const AllocationDesc &desc)
{
  if (!desc.handleReuse || desc.forceDedicated || desc.reqs.prefersDedicated || desc.reqs.requiresDedicated)
    return false;
  handleShared = tryAllocMemory(desc);
  return handleShared;
}

// Counterpart of evictMemory: asks for memory again under the memoryId kept through the eviction,
// and reports whether it was granted.
bool Resource::restoreResidency()
{
  resident = get_device().aliasAcquire(memoryId);
  return resident;
}

// Unlike freeMemory this keeps memoryId, because restoreResidency needs it to get memory again.
void Resource::evictMemory()
{
  get_device().aliasRelease(memoryId);
  resident = 0;
}

// Clearing the id makes a second call stop at the check instead of freeing the same memory twice.
void Resource::freeMemory()
{
  VK_CHECK_COND_RETURN(memoryId != NO_MEMORY, "memoryId != -1");
  get_device().freeMemory(memoryId);
  memoryId = NO_MEMORY;
}

const char *Resource::resTypeString(ResourceType type)
{
  switch (type)
  {
    case RESOURCE_BUFFER: return "buffer";
    case RESOURCE_IMAGE: return "image";
    case RESOURCE_ACCELERATION_STRUCTURE: return "as";
    default: return "unknown";
  }
}

void Resource::printStatLog() const
{
  // The memory record is looked up just for managed resources with an id, since getMemory requires
  // one.
  if (managed && memoryId != NO_MEMORY)
  {
    const ResourceMemory &m = getMemory();
    debug("vulkan:   res %p:%p [%s:%s] memid %i [%i-%i:%uK]{%08lX}", this, (void *)(uintptr_t)handle,
      resTypeString(resType), getDebugName(), (int)memoryId, (int)m.memType, (int)m.method, (uint32_t)(m.size / 1024),
      (unsigned long)m.allocatorIndex);
  }
  else
    debug("vulkan:   res %p:%p [%s:%s] %s", this, (void *)(uintptr_t)handle, resTypeString(resType), getDebugName(),
      managed ? "no memory" : "not managed/extern");
}

// The name tells whom the buffer serves: an image called sky gives "image (sky) staging buf".
void Resource::setStagingDebugName(const Resource *served)
{
  if (served)
    debugName = String(0, "%s (%s) staging buf", resTypeString(served->resType), served->getDebugName()).str();
  else
    debugName = "unknown staging buf";
}

// Last stop when an allocation failed and the resource cannot exist without memory. Logs one heap
// and the statistics before the fatal message, so the log shows what used the memory.
void Resource::reportOutOfMemory(const AllocationDesc &desc)
{
  Device &dev = get_device();
  DeviceMemoryPool &pool = dev.memoryPool();
  const std::vector<uint32_t> &types = pool.classTypes(desc.memoryClass);
  for (uint32_t t : types)
    if (t < pool.types.size() && pool.types[t].heap)
    {
      const DeviceMemoryPool::Heap &h = *pool.types[t].heap;
      // A limit of 0 means that no limit is set, and the heap size is printed as the budget
      // instead.
      logerr("vulkan: out of memory in heap %u for %llu bytes of %s (in use %llu, budget %llu)", h.index,
        (unsigned long long)desc.reqs.requirements.size, memory_class_name(desc.memoryClass), (unsigned long long)h.inUse,
        (unsigned long long)(h.limit ? h.limit : h.size));
      // One line is enough: the search ends at the first memory type of the class that has a heap.
      break;
    }
  dev.printStats(true, true);
  VES_FATAL("vulkan: Out of memory. Try lowering graphics settings and/or closing other memory consuming applications");
}

// Creation and destruction

template <class T>
ResourceAlgorithm<T>::ResourceAlgorithm(T &r) : res(r)
{
  VK_CHECK_COND(res.getResType() == T::ImplType, "res.getResType() == res.getImplType()");
}

// Creates the Vulkan object and gives it memory. Unmanaged resources return at once, as their
// handle comes from elsewhere. A managed one must not have a handle yet, or the old object would
// be lost.
template <class T>
void ResourceAlgorithm<T>::allocVulkanResource()
{
  if (!res.isManaged())
    return;
  VK_CHECK_COND_RETURN(!res.getBaseHandle(), "!res.getBaseHandle()");
  AllocationDesc desc;
  desc.obj = &res;
  // Fills in what is known before any Vulkan object exists, which is all that the attempt to share
  // a handle has to go by.
  res.desc.fillAllocationDesc(desc);
  if (res.tryReuseHandle(desc))
  {
    res.reuseHandle();
    return;
  }
  // From here the resource has its own object, so the allocation must not ask for a shared handle
  // any more.
  desc.handleReuse = 0;
  res.createVulkanObject();
  // The driver's real size, alignment and memory types replace the estimate made before the object
  // existed.
  desc.reqs = res.getMemoryReq();
  // An evictable resource survives a failed allocation: it keeps its object and is set up to
  // receive memory later. For the others the failure ends in the out of memory report.
  if (res.tryAllocMemory(desc))
  {
    // The test for 0 comes first to avoid a modulo by zero when no alignment was given.
    VK_CHECK_COND(desc.reqs.requirements.alignment == 0 || (res.getMemory().offset % desc.reqs.requirements.alignment) == 0,
      "(res.getMemory().offset % allocDsc.reqs.requirements.alignment) == 0");
    res.bindMemory();
  }
  else if (res.isEvictable())
    res.nonResidentCreation();
  else
    Resource::reportOutOfMemory(desc);
}

// Order matters here. shutdown runs before the managed test, so views on an external handle are
// dropped as well. The object is destroyed while memoryId is still valid, which
// Buffer::destroyVulkanObject needs to report its size, and the memory is freed last. A shared
// handle is left alone because other users depend on it.
template <class T>
void ResourceAlgorithm<T>::freeVulkanResource()
{
  res.shutdown();
  if (!res.isManaged())
    return;
  VK_CHECK_COND(res.getBaseHandle(), "res.getBaseHandle()");
  if (!res.isHandleShared() && res.getBaseHandle())
  {
    res.destroyVulkanObject();
    VK_CHECK_COND(!res.getBaseHandle(), "!res.getBaseHandle()");
  }
  if (res.getMemoryId() != Resource::NO_MEMORY)
    res.freeMemory();
}

// The template bodies live in this .cpp, so each resource type needs its instantiation here; a new
// type without one fails at link time.
template struct ResourceAlgorithm<Image>;
template struct ResourceAlgorithm<Buffer>;
template struct ResourceAlgorithm<RaytraceAccelerationStructure>;

// Memory requirements

namespace
{
// Buffers and images ask the same way: the plain query without the requirements-2 extension, else the
// extended one with the dedicated-allocation answer chained when that extension is there too.
template <class Info, class Handle, class Plain, class Extended>
MemoryRequirementInfo query_memory_requirements(Handle handle, VkStructureType info_type, Handle Info::*handle_field, Plain plain,
  Extended extended)
{
  VulkanDevice &dev = get_device().device;
  MemoryRequirementInfo ret;
  if (!dev.hasExtension<GetMemoryRequirements2KHR>())
  {
    plain(dev, handle, &ret.requirements);
    return ret;
  }
  VkMemoryDedicatedRequirements ded = vk_struct<VkMemoryDedicatedRequirements>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS);
  VkMemoryRequirements2 req2 = vk_struct<VkMemoryRequirements2>(VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2);
  const bool dedicated = dev.hasExtension<DedicatedAllocationKHR>();
  // A structure may be chained when its extension is present, so the dedicated query is left off
  // otherwise.
  if (dedicated)
    req2.pNext = &ded;
  Info info = vk_struct<Info>(info_type);
  // The member pointer selects the buffer or image field, which lets one body serve both info
  // structures.
  info.*handle_field = handle;
  extended(dev, &info, &req2);
  ret.requirements = req2.memoryRequirements;
  // Guarded by the same flag as the chaining: without the extension the driver never filled ded,
  // and the answer is false.
  ret.prefersDedicated = dedicated && ded.prefersDedicatedAllocation;
  ret.requiresDedicated = dedicated && ded.requiresDedicatedAllocation;
  return ret;
}
} // namespace

MemoryRequirementInfo get_memory_requirements(VkBuffer buf)
{
  return query_memory_requirements(buf, VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2, &VkBufferMemoryRequirementsInfo2::buffer,
    [](VulkanDevice &dev, VkBuffer b, VkMemoryRequirements *r) { dev.vkGetBufferMemoryRequirements(dev.device, b, r); },
    [](VulkanDevice &dev, const VkBufferMemoryRequirementsInfo2 *info, VkMemoryRequirements2 *r) {
      dev.vkGetBufferMemoryRequirements2KHR(dev.device, info, r);
    });
}

MemoryRequirementInfo get_memory_requirements(VkImage img)
{
  return query_memory_requirements(img, VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2, &VkImageMemoryRequirementsInfo2::image,
    [](VulkanDevice &dev, VkImage i, VkMemoryRequirements *r) { dev.vkGetImageMemoryRequirements(dev.device, i, r); },
    [](VulkanDevice &dev, const VkImageMemoryRequirementsInfo2 *info, VkMemoryRequirements2 *r) {
      dev.vkGetImageMemoryRequirements2KHR(dev.device, info, r);
    });
}

// The type selects which need is asked for: the structure itself, the scratch space for a build or
// that for an update. The entry point belongs to the ray tracing extension, so both callers test
// for that extension first.
static VkMemoryRequirements as_requirements(VkAccelerationStructureNV as, VkAccelerationStructureMemoryRequirementsTypeNV type)
{
  VulkanDevice &dev = get_device().device;
  VkAccelerationStructureMemoryRequirementsInfoNV info =
    vk_struct<VkAccelerationStructureMemoryRequirementsInfoNV>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_MEMORY_REQUIREMENTS_INFO_NV);
  info.type = type;
  info.accelerationStructure = as;
  VkMemoryRequirements2 req2 = vk_struct<VkMemoryRequirements2>(VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2);
  dev.vkGetAccelerationStructureMemoryRequirementsNV(dev.device, &info, &req2);
  return req2.memoryRequirements;
}

// Without the ray tracing extension the result keeps its default values and no query is made.
MemoryRequirementInfo get_memory_requirements(VkAccelerationStructureNV as)
{
  MemoryRequirementInfo ret;
  if (get_device().device.hasExtension<RaytracingNV>())
    ret.requirements = as_requirements(as, VK_ACCELERATION_STRUCTURE_MEMORY_REQUIREMENTS_TYPE_OBJECT_NV);
  return ret;
}

MemoryRequirementInfo get_scratch_memory_requirements(VkAccelerationStructureNV as)
{
  MemoryRequirementInfo ret;
  if (!get_device().device.hasExtension<RaytracingNV>())
    return ret;
  ret.requirements = as_requirements(as, VK_ACCELERATION_STRUCTURE_MEMORY_REQUIREMENTS_TYPE_BUILD_SCRATCH_NV);
  VkMemoryRequirements upd = as_requirements(as, VK_ACCELERATION_STRUCTURE_MEMORY_REQUIREMENTS_TYPE_UPDATE_SCRATCH_NV);
  // One scratch area serves both builds and updates, so the larger need counts: 64 KB for a build
  // and 16 KB for an update give 64 KB. Alignment and memory types remain those of the build
  // query.
  ret.requirements.size = std::max(ret.requirements.size, upd.size);
  return ret;
}

// Descriptions

void ImageDescription::fillAllocationDesc(AllocationDesc &d) const
{
  // The size stays empty, as it is known only once the image exists and getMemoryReq has asked the
  // driver. With handleReuse at 0, tryReuseHandle refuses and that path is taken.
  d.reqs = {};
  d.memoryClass = DeviceMemoryClass::DEVICE_RESIDENT_IMAGE;
  d.forceDedicated = (memFlags & MEM_DEDICATED) ? 1 : 0;
  d.handleReuse = 0;
  d.temporary = 0;
}

void BufferDescription::fillAllocationDesc(AllocationDesc &d) const
{
  d.reqs = {};
  // All discard blocks lie in one allocation: a block size of 256 with three blocks asks for 768
  // bytes. The cast comes before the multiplication so that the product is formed in 64 bits.
  d.reqs.requirements.size = (VkDeviceSize)blockSize * discardCount;
  d.reqs.requirements.alignment = get_device().getMinimalBufferAlignment();
  d.memoryClass = memoryClass;
  d.forceDedicated = forceDedicated;
  d.temporary = temporary;
  // A buffer may ask to share a handle unless it must have memory of its own.
  d.handleReuse = !forceDedicated;
}

void RaytraceASDescription::fillAllocationDesc(AllocationDesc &d) const
{
  d.reqs = {};
  d.memoryClass = DeviceMemoryClass::DEVICE_RESIDENT_ACCELERATION_STRUCTURE;
  d.forceDedicated = d.handleReuse = d.temporary = 0;
}

// Buffer

Buffer::Buffer(const BufferDescription &d, bool is_managed) : Resource(RESOURCE_BUFFER, is_managed), desc(d)
{
  // At least one block must exist: with 0 the size would be 0 and the modulo in onDiscard would
  // divide by zero.
  if (desc.discardCount < 1)
    desc.discardCount = 1;
  // A release frame of 0 marks a block as free from frame 1 on, because onDiscard asks for a frame
  // greater than it.
  blockReleaseFrames.assign(desc.discardCount, 0);
  blockWorkMarks.assign(desc.discardCount, 0);
}

// The usage does not depend on the single buffer's description. The bits added below belong to
// extensions and are set when those are present.
VkBufferUsageFlags Buffer::getBufferUsage()
{
  VulkanDevice &dev = get_device().device;
  VkBufferUsageFlags usage = 0x1FF;
  if (dev.hasExtension<ConditionalRenderingEXT>())
    usage |= VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT;
  if (dev.hasExtension<RaytracingNV>())
    usage |= VK_BUFFER_USAGE_RAY_TRACING_BIT_NV;
  return usage;
}

void Buffer::createVulkanObject()
{
  VulkanDevice &dev = get_device().device;
  VkBufferCreateInfo bci = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  bci.size = getTotalSize();
  bci.usage = getBufferUsage();
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Declared outside the branch because bci.pNext may point to it until vkCreateBuffer has
  // returned.
  VkDedicatedAllocationBufferCreateInfoNV nv =
    vk_struct<VkDedicatedAllocationBufferCreateInfoNV>(VK_STRUCTURE_TYPE_DEDICATED_ALLOCATION_BUFFER_CREATE_INFO_NV);
  if (dev.hasExtension<DedicatedAllocationNV>() && desc.forceDedicated)
  {
    nv.dedicatedAllocation = VK_TRUE;
    bci.pNext = &nv;
  }
  VkBuffer ret = VK_NULL_HANDLE;
  VkResult r = vulkan_check_result(dev.vkCreateBuffer(dev.device, &bci, nullptr, &ret),
    "dev.vkCreateBuffer(dev.get(), &bci, __null, ptr(ret))", __FILE__, __LINE__);
  if (r < 0)
  {
    debugCommandStream();
    VES_FATAL("dev.vkCreateBuffer(dev.get(), &bci, NULL, ptr(ret)) failed");
  }
  setHandle((uint64_t)ret);
}

MemoryRequirementInfo Buffer::getMemoryReq() const
{
  VK_CHECK_COND(getBaseHandle(), "getBaseHandle()");
  return get_memory_requirements(getHandle());
}

// Rounds up to whole 4 KB pages before converting: 4096 bytes count as 4, 5000 bytes as two pages
// and thus 8.
static int buffer_kb(const ResourceMemory &m) { return (int)(((m.size + 4095) / 4096) * 4); }

// Ties the buffer to its memory and works out how the CPU reaches it. The memory must have been
// allocated already; its offset goes into the bind call, so offsets within the buffer start at 0.
void Buffer::bindMemory()
{
  VK_CHECK_COND_RETURN(getBaseHandle(), "getBaseHandle()");
  VK_CHECK_COND_RETURN(getMemoryId() != NO_MEMORY, "getMemoryId() != -1");
  Device &device = get_device();
  VulkanDevice &dev = device.device;
  const ResourceMemory &mem = getMemory();
  bufOffset = 0;
  // Memory that is not mapped has no pointer, and mappedPointer is then left as it was. The offset
  // is added because the pointer refers to the start of the whole memory object.
  if (mem.pointer)
    mappedPointer = (uint8_t *)mem.pointer + mem.offset;
  const bool coherent = device.memoryPool().types[mem.memType].flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Memory is treated as coherent when the type has the bit and the configuration allows its use.
  // In every other case nonCoherentMemory is set, and that handle is what makes
  // markNonCoherentRange do its work.
  if (!(device.hasConfig(Device::Config::ALLOW_COHERENT_MEMORY) && coherent))
  {
    nonCoherentOffset = mem.offset;
    nonCoherentMemory = mem.deviceMemory;
  }
  VULKAN_EXIT_ON_FAIL(dev.vkBindBufferMemory(dev.device, getHandle(), mem.deviceMemory, mem.offset));
  if (tql::on_buf_changed)
    tql::on_buf_changed(true, buffer_kb(mem));
}

// Growth is reported as a positive number of kilobytes, release as a negative one.
void Buffer::reportToTQL(bool created)
{
  if (tql::on_buf_changed && memoryId != NO_MEMORY)
    tql::on_buf_changed(created, created ? buffer_kb(getMemory()) : -buffer_kb(getMemory()));
}

void Buffer::destroyVulkanObject()
{
  VK_CHECK_COND(!isHandleShared(), "!isHandleShared()");
  // The size is read from the memory record, so this has to happen before freeMemory clears
  // memoryId.
  if (tql::on_buf_changed && memoryId != NO_MEMORY)
    tql::on_buf_changed(false, -buffer_kb(getMemory()));
  VulkanDevice &dev = get_device().device;
  dev.vkDestroyBuffer(dev.device, getHandle(), nullptr);
  setHandle(0);
}

// Also runs for buffers that are not managed. Swapping with an empty vector returns the storage,
// which clear() would not do. Afterwards the block lists are empty, so onDiscard must not be
// called any more.
void Buffer::shutdown()
{
  if (!views.empty())
  {
    VulkanDevice &dev = get_device().device;
    for (VkBufferView v : views)
      if (v)
        dev.vkDestroyBufferView(dev.device, v, nullptr);
    std::vector<VkBufferView>().swap(views);
  }
  std::vector<uint32_t>().swap(blockReleaseFrames);
  std::vector<uint32_t>().swap(blockWorkMarks);
}

void Buffer::reuseHandle()
{
  VK_CHECK_COND_RETURN(getMemoryId() != NO_MEMORY, "getMemoryId() != -1");
  // Shared buffer handles are never handed out: the manager refuses every reuse request.
  VK_CHECK_COND_RETURN(false, "!mem.isDeviceMemory()");
}

void Buffer::nonResidentCreation() { VES_FATAL("vulkan: buffers are not evictable"); }
void Buffer::evict() { VES_FATAL("vulkan: buffers are not evictable"); }
void Buffer::restoreFromSysCopy() { VES_FATAL("vulkan: buffers are not evictable"); }
void Buffer::makeSysCopy() { VES_FATAL("vulkan: buffers are not evictable"); }

// Distance of the current block from the start of the buffer's range: index 2 with a block size of
// 256 gives 512. Callers add bufOffset to get an offset within the VkBuffer. An index out of range
// gives 0.
uint32_t Buffer::getCurrentDiscardOffset() const
{
  VK_CHECK_COND_RETURN(currentDiscardIndex < desc.discardCount, "currentDiscardIndex < desc.discardCount", 0);
  return currentDiscardIndex * desc.blockSize;
}

// Makes CPU writes visible to the device when flush is set, otherwise makes device writes visible
// to the CPU. offset counts from the start of the current discard block. Without nonCoherentMemory
// there is nothing to do.
void Buffer::markNonCoherentRange(uint32_t offset, uint32_t size, bool flush)
{
  if (!nonCoherentMemory)
    return;
  Device &device = get_device();
  VulkanDevice &dev = device.device;
  // Ranges must start and end on the atom size and stay inside the memory the buffer was given.
  const VkDeviceSize atom = std::max<VkDeviceSize>(device.physicalDeviceInfo.properties.limits.nonCoherentAtomSize, 1);
  const ResourceMemory &mem = getMemory();
  // With memory offset 256, block size 256, current block 1, offset 10, size 100 and an atom of
  // 64, the bytes are 522 to 622. Rounding outwards below gives 512 to 640, a range of 128.
  VkDeviceSize begin = nonCoherentOffset + bufOffset + offset + (VkDeviceSize)currentDiscardIndex * desc.blockSize;
  VkDeviceSize end = begin + size;
  const VkDeviceSize memEnd = mem.offset + mem.size;
  begin -= begin % atom;
  // The end is cut at the end of this buffer's memory. Taking at least begin as the limit covers a
  // start beyond that end: the range comes out empty and the next test leaves.
  end = std::min(((end + atom - 1) / atom) * atom, std::max(memEnd, begin));
  if (end <= begin)
    return;
  VkMappedMemoryRange range = vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
  range.memory = nonCoherentMemory;
  range.offset = begin;
  // The end of the allocation may sit inside the last atom of the memory object: let the driver round it.
  range.size = (end == memEnd && memEnd % atom) ? VK_WHOLE_SIZE : end - begin;
  if (flush)
    VULKAN_EXIT_ON_FAIL(dev.vkFlushMappedMemoryRanges(dev.device, 1, &range));
  else
    VULKAN_EXIT_ON_FAIL(dev.vkInvalidateMappedMemoryRanges(dev.device, 1, &range));
}

// Moves on to the next block of the ring if the GPU can be done with it. With three blocks and
// frame 10, the first two calls move to blocks 1 and 2 and mark blocks 0 and 1 until frame 13. A
// third call in that frame fails, as 10 is not greater than 13, and changes nothing; block 0 is
// free again in frame 14.
bool Buffer::onDiscard(uint32_t frame)
{
  VK_CHECK_COND_RETURN(currentDiscardIndex < desc.discardCount, "currentDiscardIndex < desc.discardCount", false);
  const uint32_t next = (currentDiscardIndex + 1) % desc.discardCount;
  if (frame > blockReleaseFrames[next])
  {
    // The mark goes on the block being left, since work of recent frames may still read it.
    blockReleaseFrames[currentDiscardIndex] = frame + 3;
    currentDiscardIndex = next;
    return true;
  }
  return false;
}

// Image

static const VkAccessFlags RT_ACCESS = 0x780, RO_TARGET_ACCESS = 0x2A0;

// Packs five values into 64 bits: access in bits 0 to 15, the colour and depth layouts in 16 to 23
// and 24 to 31, the colour and depth stages in 32 to 47 and 48 to 63.
Image::StateLookupEntry::StateLookupEntry(uint32_t access, uint32_t colour_layout, uint32_t depth_layout,
  uint32_t colour_stages, uint32_t depth_stages)
{
  // A value too large for its field is reported and cut to the maximum, so it cannot spill into
  // its neighbour. Widening to 64 bits here is what makes the shifts by 32 and 48 valid.
  auto check = [](uint32_t v, uint32_t Maximum) {
    VES_ASSERTF(v <= Maximum, "%d <= %d", (int)v, (int)Maximum);
    return (uint64_t)std::min(v, Maximum);
  };
  data = check(access, 0xFFFF) | (check(colour_layout, 255) << 16) | (check(depth_layout, 255) << 24) |
         (check(colour_stages, 0xFFFF) << 32) | (check(depth_stages, 0xFFFF) << 48);
}

// Read-only targets: the depth read-only layout is only valid for depth aspects; colour images in that state
// are read by shaders and as attachments, so they use GENERAL.
const Image::StateLookupEntry image_state_info[IMAGE_STATE_COUNT] = {
  {0, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
  {VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0x888, 0x888},
  {RT_ACCESS, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT},
  {RO_TARGET_ACCESS, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, 0xC88, 0x988},
  {VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
  {VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
  {VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, 0x888, 0x888},
};

// Entry 0 is for colour formats, entry 1 for depth. The state table has one access value for both,
// and the mask strips what does not apply: 0x780 becomes 0x180 for colour and 0x600 for depth.
const VkAccessFlags render_target_access_mask[2] = {0x19E0, 0x1E60};

// These four indices are split again where an aspect is chosen: 37 and 38 have depth alone, 36 and
// 39 depth and stencil. make_image_barrier and fillImage2BufferCopyData hold that split and must
// change together with this range.
bool is_depth_format(FormatStore f) { return f.index >= 36 && f.index <= 39; }

// Builds the barrier but records nothing. The stages are added to what the caller passes in, so
// several barriers can be gathered for one pipeline barrier call; the caller has to start both
// masks at 0.
VkImageMemoryBarrier make_image_barrier(VkImage image, FormatStore format, ImageState from, ImageState to, uint32_t mip_base,
  uint32_t mip_count, uint32_t array_base, uint32_t array_count, VkPipelineStageFlags &src_stages,
  VkPipelineStageFlags &dst_stages)
{
  const bool depth = is_depth_format(format);
  const Image::StateLookupEntry &a = image_state_info[from], &b = image_state_info[to];
  const VkAccessFlags filter = render_target_access_mask[depth ? 1 : 0];
  VkImageMemoryBarrier barrier = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = filter & a.access();
  barrier.dstAccessMask = filter & b.access();
  barrier.oldLayout = depth ? a.depthLayout() : a.colourLayout();
  barrier.newLayout = depth ? b.depthLayout() : b.colourLayout();
  // Ignored on both sides, so the barrier changes the layout without passing ownership between
  // queue families.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  // The aspect has to fit the format: naming stencil for a format without it is invalid, and so is
  // colour for a depth image.
  if (format.index == 37 || format.index == 38)
    barrier.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  else if (depth)
    barrier.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  else
    barrier.subresourceRange.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  barrier.subresourceRange.baseMipLevel = mip_base;
  barrier.subresourceRange.levelCount = mip_count;
  barrier.subresourceRange.baseArrayLayer = array_base;
  barrier.subresourceRange.layerCount = array_count;
  src_stages |= depth ? a.depthStages() : a.colourStages();
  dst_stages |= depth ? b.depthStages() : b.colourStages();
  return barrier;
}

// Each subresource has one byte: bits 0 to 2 hold the current state, bits 3 to 5 the state at the
// start of the frame. A state must therefore stay below 8. Being sealed leads to a log line; the
// write still happens.
void Image::setState(uint32_t mip, uint32_t layer, ImageState state)
{
  if (sealed)
    debug("Vulkan: %p->setState called but this was sealed!", this);
  uint8_t &b = subresourceStates[stateIndex(mip, layer)];
  // Replaces the low three bits alone. With frame start state 1 and current state 4 the byte is
  // 12; setting state 2 turns it into 10.
  b = (uint8_t)((b & ~7u) | (state & 7u));
}

void Image::copyStateToFrameStartState(uint32_t mip, uint32_t layer)
{
  if (sealed)
    debug("Vulkan: %p->copyStateToFrameStartState called but this was sealed!", this);
  uint8_t &b = subresourceStates[stateIndex(mip, layer)];
  // Makes the current state the new frame start state: a byte of 10, current state 2, becomes 18.
  b = (uint8_t)((b & 7u) | ((b & 7u) << 3));
}

// Lifts the flag but leaves the stored states alone, so they continue from the shader read state
// that seal wrote.
void Image::unseal(const char *caller, uint32_t state)
{
  debug("Vulkan: texture %p (%s) unsealed! (%s->%u)", this, getDebugName(), caller, state);
  sealed = 0;
}

// Declares the whole image readable by shaders. No barrier is issued here, so each subresource
// must already be in that state. The fill overwrites the whole byte, the frame start state
// included.
void Image::seal()
{
  sealed = 1;
  std::fill(subresourceStates.begin(), subresourceStates.end(), (uint8_t)IMAGE_STATE_SHADER_READ);
}

// Derives the Vulkan view type from the image type and the view's flags. The checks state which
// combinations are allowed, for instance that neither cubes nor render targets exist for 1D
// images.
VkImageViewType ImageViewState::getViewType(VkImageType type) const
{
  switch (type)
  {
    case VK_IMAGE_TYPE_1D:
      VK_CHECK_COND(!isCubemap(), "isCubemap == 0");
      VK_CHECK_COND(!isRenderTarget(), "isRenderTarget == 0");
      if (isArray())
        return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
      VK_CHECK_COND(getArrayCount() == 1, "getArrayCount() == 1");
      return VK_IMAGE_VIEW_TYPE_1D;
    case VK_IMAGE_TYPE_2D:
      if (isCubemap())
      {
        if (isArray())
        {
          // Every cube takes six layers, so 12 layers make an array of two cubes.
          VK_CHECK_COND((getArrayCount() % 6) == 0, "(getArrayCount() % 6) == 0");
          return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        }
        VK_CHECK_COND(getArrayCount() == 6, "getArrayCount() == 6");
        return VK_IMAGE_VIEW_TYPE_CUBE;
      }
      if (isArray())
        return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      VK_CHECK_COND(getArrayCount() == 1, "getArrayCount() == 1");
      return VK_IMAGE_VIEW_TYPE_2D;
    case VK_IMAGE_TYPE_3D:
      VK_CHECK_COND(!isCubemap(), "isCubemap == 0");
      // A volume cannot be rendered to through a 3D view. Its slices are addressed as the layers
      // of a 2D view instead, which is why a nonzero array base is accepted for render targets
      // alone.
      if (isRenderTarget())
      {
        if (isArray())
          return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        VK_CHECK_COND(getArrayCount() == 1, "getArrayCount() == 1");
        return VK_IMAGE_VIEW_TYPE_2D;
      }
      VK_CHECK_COND(isRenderTarget() || getArrayBase() == 0, "isRenderTarget || getArrayBase() == 0");
      VK_CHECK_COND(getArrayCount() == 1, "getArrayCount() == 1");
      VK_CHECK_COND(!isArray(), "isArray == 0");
      return VK_IMAGE_VIEW_TYPE_3D;
    default: VES_FATAL("Unexpected image type %u", (uint32_t)type); return VK_IMAGE_VIEW_TYPE_2D;
  }
}

Image::Image(const ImageDescription &d, bool is_managed) : Resource(RESOURCE_IMAGE, is_managed), desc(d)
{
  subresourceStates.reserve(64);
  // One byte per mip and layer, so 10 mips with 6 layers take 60 bytes and fit in the reserved 64.
  subresourceStates.assign((size_t)desc.createInfo.mipLevels * desc.createInfo.arrayLayers, (uint8_t)desc.initialState);
}

// Settles flags, format and extension chain before the image is created, and writes what was
// really used back to desc, so later code sees the true values.
void Image::createVulkanObject()
{
  Device &device = get_device();
  VulkanDevice &dev = device.device;
  VkImageCreateInfo ici = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  ici.flags = desc.createInfo.flags;
  ici.imageType = desc.createInfo.imageType;
  ici.format = desc.format.asVkFormat();
  ici.extent = desc.createInfo.extent;
  ici.mipLevels = desc.createInfo.mipLevels;
  ici.arrayLayers = desc.createInfo.arrayLayers;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = desc.createInfo.usage;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

  // Room for the longest case: linear, sRGB and the 32-bit integer alias. Both the array and fl
  // must live until vkCreateImage returns, since the chain points to them.
  VkFormat list[3];
  VkImageFormatListCreateInfoKHR fl = vk_struct<VkImageFormatListCreateInfoKHR>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO_KHR);
  fl.pViewFormats = list;
  const void *chain = nullptr;
  if (ici.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT)
  {
    const VkFormat L = desc.format.getLinearFormat(), S = desc.format.getSRGBFormat();
    // A storage image with 4 bytes per block may also be viewed as R32_UINT. If that is its linear
    // format already, no second entry is needed.
    const bool storageAlias = (ici.usage & VK_IMAGE_USAGE_STORAGE_BIT) && desc.format.getBytesPerPixelBlock() == 4 &&
                              L != VK_FORMAT_R32_UINT;
    const bool hasList = dev.hasExtension<ImageFormatListKHR>();
    // Linear and sRGB being equal means the format has no sRGB twin. Unless the integer alias is
    // wanted, a single view format remains and the mutable flag is dropped.
    if (L == S)
    {
      if (storageAlias)
      {
        list[0] = L;
        list[1] = VK_FORMAT_R32_UINT;
        fl.viewFormatCount = 2;
      }
      else
        ici.flags &= ~VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    }
    else
    {
      list[0] = L;
      list[1] = S;
      fl.viewFormatCount = 2;
      if (storageAlias)
        list[fl.viewFormatCount++] = VK_FORMAT_R32_UINT;
    }
    // The list narrows down the formats that views may use. Without the extension the mutable flag
    // stands on its own, which is still valid.
    if (hasList && fl.viewFormatCount && (ici.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT))
      chain = &fl;
  }
  ici.pNext = chain;

  // If the device refuses this combination, the linear variant is tried before giving up.
  // desc.format then takes the variant, so later users do not assume sRGB.
  if (!device.checkImageCreate(ici, desc.format))
  {
    FormatStore linear = desc.format;
    linear.isSrgb = 0;
    debug("retrying with liniear variant of %s -> %s", desc.format.getNameString(), linear.getNameString());
    ici.format = linear.asVkFormat();
    if (!device.checkImageCreate(ici, linear))
      VES_FATAL("vulkan: texture format %s not supported", linear.getNameString());
    desc.format = linear;
  }

  VkDedicatedAllocationImageCreateInfoNV nv =
    vk_struct<VkDedicatedAllocationImageCreateInfoNV>(VK_STRUCTURE_TYPE_DEDICATED_ALLOCATION_IMAGE_CREATE_INFO_NV);
  if (dev.hasExtension<DedicatedAllocationNV>() && (desc.memFlags & ImageDescription::MEM_DEDICATED))
  {
    nv.dedicatedAllocation = VK_TRUE;
    // Put in front of the chain, so that a format list already hanging there is kept.
    nv.pNext = ici.pNext;
    ici.pNext = &nv;
  }
  // The mutable bit may have been cleared above, and the description has to match the image.
  desc.createInfo.flags = ici.flags;
  VkImage ret = VK_NULL_HANDLE;
  VkResult r = vulkan_check_result(dev.vkCreateImage(dev.device, &ici, nullptr, &ret),
    "dev.vkCreateImage(dev.get(), &ici, nullptr, ptr(ret))", __FILE__, __LINE__);
  if (r < 0)
  {
    debugCommandStream();
    VES_FATAL("dev.vkCreateImage(dev.get(), &ici, nullptr, ptr(ret)) failed");
  }
  setHandle((uint64_t)ret);
}

MemoryRequirementInfo Image::getMemoryReq() const
{
  VK_CHECK_COND(getBaseHandle(), "getBaseHandle()");
  return get_memory_requirements(getHandle());
}

// Needs both the image from createVulkanObject and the memory from tryAllocMemory; it returns
// without binding if either is missing.
void Image::bindMemory()
{
  VK_CHECK_COND_RETURN(getBaseHandle(), "getBaseHandle()");
  VK_CHECK_COND_RETURN(getMemoryId() != NO_MEMORY, "getMemoryId() != -1");
  VulkanDevice &dev = get_device().device;
  const ResourceMemory &mem = getMemory();
  VULKAN_EXIT_ON_FAIL(dev.vkBindImageMemory(dev.device, getHandle(), mem.deviceMemory, mem.offset));
}

void Image::reuseHandle() { VES_FATAL("vulkan: no image handle suballoc"); }

void Image::destroyVulkanObject()
{
  VulkanDevice &dev = get_device().device;
  dev.vkDestroyImage(dev.device, getHandle(), nullptr);
  setHandle(0);
}

// Bytes needed for all mips and layers, tightly packed. A 16 by 16 image with three mips, 4 by 4
// blocks and 8 bytes per block takes 128 + 32 + 8 = 168 bytes per layer. fillImage2BufferCopyData
// advances by the same sum, so the two must change together or copies run past the buffer.
uint32_t Image::hostCopySize() const
{
  uint32_t bx = 1, by = 1;
  const uint32_t bytes = desc.format.getBytesPerPixelBlock(&bx, &by);
  uint32_t total = 0;
  const VkExtent3D &e = desc.createInfo.extent;
  for (uint32_t i = 0; i < desc.createInfo.mipLevels; ++i)
  {
    // Small mips do not shrink below one texel, and the division below rounds up, so a mip smaller
    // than a block still takes a whole block.
    const uint32_t w = std::max(e.width >> i, 1u), h = std::max(e.height >> i, 1u), d = std::max(e.depth >> i, 1u);
    total += bytes * d * ((w + bx - 1) / bx) * ((h + by - 1) / by);
  }
  return total * desc.createInfo.arrayLayers;
}

// The eviction cycle: the contents go to a host copy before the memory is given up, and come back
// from it once the image has memory again. Only evictable images reach it through the manager.
Buffer *Image::getHostCopyBuffer()
{
  // Created on first need and kept until doResidencyRestore hands it over, so repeated calls
  // return the same buffer.
  if (!hostCopy)
    hostCopy = get_device().createBuffer(hostCopySize(), DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER, 1, false, false);
  return hostCopy;
}

// The image has no memory yet, but doResidencyRestore insists on a host copy. Creating the buffer
// now lets the later restore follow the usual path.
void Image::nonResidentCreation()
{
  debug("image %s created in non resident state", getDebugName());
  getHostCopyBuffer();
}

// Writes one region per mip, covering all layers, and returns their number. regions must have room
// for MAX_COPY_REGIONS entries; the limit on mips keeps the writes within it.
uint32_t Image::fillImage2BufferCopyData(VkBufferImageCopy *regions, Buffer *buffer) const
{
  uint32_t bx = 1, by = 1;
  const uint32_t bytes = desc.format.getBytesPerPixelBlock(&bx, &by);
  const VkExtent3D &e = desc.createInfo.extent;
  const uint32_t layers = desc.createInfo.arrayLayers;
  const uint32_t mips = std::min<uint32_t>(desc.createInfo.mipLevels, MAX_COPY_REGIONS);
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  if (desc.format.index == 37 || desc.format.index == 38)
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  else if (desc.format.index == 36 || desc.format.index == 39)
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  // Region offsets count from the start of the VkBuffer, so the buffer's own offset and its
  // current discard block go in first.
  VkDeviceSize offset = buffer->bufOffset + buffer->getCurrentDiscardOffset();
  for (uint32_t i = 0; i < mips; ++i)
  {
    VkBufferImageCopy &r = regions[i];
    // Clearing leaves row length and image height at 0, which Vulkan reads as tightly packed and
    // which fits the way the offset advances.
    r = {};
    r.bufferOffset = offset;
    r.imageSubresource = {aspect, i, 0, layers};
    r.imageExtent = {std::max(e.width >> i, 1u), std::max(e.height >> i, 1u), std::max(e.depth >> i, 1u)};
    offset += (VkDeviceSize)bytes * r.imageExtent.depth * layers * ((r.imageExtent.width + bx - 1) / bx) *
              ((r.imageExtent.height + by - 1) / by);
  }
  return mips;
}

// Hands the download to the context. The image must still have its memory at this point, so this
// comes before evictMemory.
void Image::makeSysCopy()
{
  Buffer *copy = getHostCopyBuffer();
  VkBufferImageCopy regions[MAX_COPY_REGIONS];
  const uint32_t n = fillImage2BufferCopyData(regions, copy);
  get_device().context->copyImageToHostCopyBuffer(this, copy, n, regions);
}

void Image::doResidencyRestore(DeviceContextServices &ctx)
{
  VK_CHECK_COND_RETURN(hostCopy, "hostCopy");
  // Eviction emptied the state list through cleanupReferences. It has to be rebuilt before the
  // copy is handed to the context, and the initial state fits because the fresh memory holds
  // nothing worth keeping.
  subresourceStates.assign((size_t)desc.createInfo.mipLevels * desc.createInfo.arrayLayers, (uint8_t)IMAGE_STATE_INITIAL);
  VkBufferImageCopy regions[MAX_COPY_REGIONS];
  const uint32_t n = fillImage2BufferCopyData(regions, hostCopy);
  ctx.copyHostCopyToImage(hostCopy, this, n, regions);
  // The context keeps the buffer until the copies have run and destroys it then.
  hostCopy = nullptr;
}

void Image::restoreFromSysCopy() { doResidencyRestore(*get_device().context); }
void Image::evict() { cleanupReferences(); }
void Image::shutdown() { cleanupReferences(); }

// Shared by evict and shutdown. Drops the views and the state tracking but not the VkImage.
// Afterwards the state list is empty, so setState must not be used until doResidencyRestore has
// filled it again.
void Image::cleanupReferences()
{
  if (!views.empty())
  {
    Device &device = get_device();
    VulkanDevice &dev = device.device;
    for (ViewInfo &v : views)
    {
      // Framebuffers built over the view die with it.
      device.renderPassManager.unloadWith(dev, v.view);
      dev.vkDestroyImageView(dev.device, v.view, nullptr);
    }
  }
  std::vector<ViewInfo>().swap(views);
  std::vector<uint8_t>().swap(subresourceStates);
  // The promise made by seal ends together with the states it was based on.
  sealed = 0;
}

// Acceleration structures

VkFormat VSDTToVulkanFormat(uint32_t code)
{
  // Codes must match exactly: the type sits in bit 16 and above, and a value with any lower bit
  // set falls to the default. So does 0x80000, which has no entry. The default asserts and returns
  // the undefined format.
  switch (code)
  {
    case 0x00000: return VK_FORMAT_R32_SFLOAT;
    case 0x10000: return VK_FORMAT_R32G32_SFLOAT;
    case 0x20000: return VK_FORMAT_R32G32B32_SFLOAT;
    case 0x30000: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case 0x40000: return VK_FORMAT_B8G8R8A8_UNORM;
    case 0x50000: return VK_FORMAT_R8G8B8A8_UINT;
    case 0x60000: return VK_FORMAT_R16G16_SINT;
    case 0x70000: return VK_FORMAT_R16G16B16A16_SINT;
    case 0x90000: return VK_FORMAT_R16G16_SNORM;
    case 0xA0000: return VK_FORMAT_R16G16B16A16_SNORM;
    case 0xB0000: return VK_FORMAT_R16G16_UNORM;
    case 0xC0000: return VK_FORMAT_R16G16B16A16_UNORM;
    case 0xD0000: return VK_FORMAT_A2B10G10R10_UINT_PACK32;
    case 0xE0000: return VK_FORMAT_A2B10G10R10_SNORM_PACK32;
    case 0xF0000: return VK_FORMAT_R16G16_SFLOAT;
    case 0x100000: return VK_FORMAT_R16G16B16A16_SFLOAT;
    default: VES_ASSERTF(false, "invalid vertex declaration type"); return VK_FORMAT_UNDEFINED;
  }
}

// Vulkan counts from the start of the VkBuffer, so the buffer's offset and current discard block
// are added: block offset 512 and offset 64 give 576. The result is a snapshot, and a later
// discard on the buffer makes it stale.
static VkDeviceSize geometry_offset(const GeometryBufferRef &ref, uint32_t offset)
{
  return ref.buffer ? ref.buffer->bufOffset + ref.buffer->getCurrentDiscardOffset() + offset : offset;
}

static VkBuffer geometry_handle(const GeometryBufferRef &ref) { return ref.buffer ? ref.buffer->getHandle() : VK_NULL_HANDLE; }

// Translates one geometry. A type other than triangles or boxes gives back a zeroed structure
// without even a structure type.
VkGeometryNV RaytraceGeometryDescriptionToVkGeometryNV(const RaytraceGeometryDescription &desc)
{
  VkGeometryNV g = {};
  if (desc.type != RaytraceGeometryDescription::TRIANGLES && desc.type != RaytraceGeometryDescription::AABBS)
    return g;
  g.sType = VK_STRUCTURE_TYPE_GEOMETRY_NV;
  // The geometry data holds both the triangle and the box structure side by side, not as a union,
  // so both need their type set whichever one is used.
  g.geometry.triangles.sType = VK_STRUCTURE_TYPE_GEOMETRY_TRIANGLES_NV;
  g.geometry.aabbs.sType = VK_STRUCTURE_TYPE_GEOMETRY_AABB_NV;
  if (desc.type == RaytraceGeometryDescription::TRIANGLES)
  {
    const RaytraceGeometryDescription::Triangles &t = desc.data.triangles;
    g.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_NV;
    VkGeometryTrianglesNV &out = g.geometry.triangles;
    out.vertexData = geometry_handle(t.vertexBuffer);
    out.vertexOffset = geometry_offset(t.vertexBuffer, t.vertexOffset);
    out.vertexCount = t.vertexCount;
    out.vertexStride = t.vertexStride;
    out.vertexFormat = VSDTToVulkanFormat(t.vertexFormat);
    out.indexData = geometry_handle(t.indexBuffer);
    out.indexOffset = geometry_offset(t.indexBuffer, t.indexOffset);
    out.indexCount = t.indexCount;
    // Bit 0x20 of the creation flags tells 32-bit indices from 16-bit ones. A wrong choice would
    // make the build read the index buffer with the wrong stride.
    out.indexType = (t.indexBuffer.cflags & 0x20) ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
    // The two lowest bits are passed on as they are, so they must have the same values as the
    // Vulkan geometry flags.
    g.flags = t.flags & 3;
  }
  else
  {
    const RaytraceGeometryDescription::Aabbs &a = desc.data.aabbs;
    g.geometryType = VK_GEOMETRY_TYPE_AABBS_NV;
    g.geometry.aabbs.aabbData = geometry_handle(a.buffer);
    g.geometry.aabbs.numAABBs = a.count;
    g.geometry.aabbs.stride = a.stride;
    g.geometry.aabbs.offset = geometry_offset(a.buffer, a.offset);
    g.flags = a.flags & 3;
  }
  return g;
}

RaytraceAccelerationStructure::RaytraceAccelerationStructure(const RaytraceASDescription &d, bool is_managed) :
  Resource(RESOURCE_ACCELERATION_STRUCTURE, is_managed), desc(d)
{}

void RaytraceAccelerationStructure::createVulkanObject()
{
  VulkanDevice &dev = get_device().device;
  VkAccelerationStructureCreateInfoNV asci =
    vk_struct<VkAccelerationStructureCreateInfoNV>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_NV);
  asci.compactedSize = 0;
  asci.info = vk_struct<VkAccelerationStructureInfoNV>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_INFO_NV);
  // The geometry pointer decides the kind. With it the structure is bottom level and count is the
  // number of geometries; without it the structure is top level and count is the number of
  // instances.
  asci.info.type = desc.geometry ? VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_NV : VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_NV;
  asci.info.flags = desc.flags & 0x1F;
  asci.info.instanceCount = desc.geometry ? 0 : desc.count;
  asci.info.geometryCount = desc.geometry ? desc.count : 0;
  // pGeometries points into this vector, so it must stay alive and unchanged until the create call
  // has returned.
  std::vector<VkGeometryNV> geometry;
  if (desc.geometry)
    for (uint32_t i = 0; i < desc.count; ++i)
      geometry.push_back(RaytraceGeometryDescriptionToVkGeometryNV(desc.geometry[i]));
  asci.info.pGeometries = geometry.empty() ? nullptr : geometry.data();
  VkAccelerationStructureNV ret = VK_NULL_HANDLE;
  VkResult r = vulkan_check_result(dev.vkCreateAccelerationStructureNV(dev.device, &asci, nullptr, &ret),
    "dev.vkCreateAccelerationStructureNV(dev.get(), &asci, nullptr, ptr(ret))", __FILE__, __LINE__);
  // Stored for success as well as failure, and before the fatal branch, so the code is on record
  // by then.
  set_last_error(r);
  if (r < 0)
  {
    debugCommandStream();
    VES_FATAL("dev.vkCreateAccelerationStructureNV(dev.get(), &asci, nullptr, ptr(ret)) failed");
  }
  setHandle((uint64_t)ret);
}

MemoryRequirementInfo RaytraceAccelerationStructure::getMemoryReq() const
{
  VK_CHECK_COND(getBaseHandle(), "getBaseHandle()");
  return get_memory_requirements(getHandle());
}

// The order is fixed by Vulkan: the structure must be bound to memory before its handle can be
// queried.
void RaytraceAccelerationStructure::bindMemory()
{
  VK_CHECK_COND_RETURN(getBaseHandle(), "getBaseHandle()");
  VK_CHECK_COND_RETURN(getMemoryId() != NO_MEMORY, "getMemoryId() != -1");
  VulkanDevice &dev = get_device().device;
  const ResourceMemory &mem = getMemory();
  VkBindAccelerationStructureMemoryInfoNV basmi =
    vk_struct<VkBindAccelerationStructureMemoryInfoNV>(VK_STRUCTURE_TYPE_BIND_ACCELERATION_STRUCTURE_MEMORY_INFO_NV);
  basmi.accelerationStructure = getHandle();
  basmi.memory = mem.deviceMemory;
  basmi.memoryOffset = mem.offset;
  VULKAN_EXIT_ON_FAIL(dev.vkBindAccelerationStructureMemoryNV(dev.device, 1, &basmi));
  // deviceHandle is the value by which instances in a top level structure refer to this one.
  VULKAN_EXIT_ON_FAIL(dev.vkGetAccelerationStructureHandleNV(dev.device, getHandle(), sizeof(deviceHandle), &deviceHandle));
  // Makes sure the shared scratch buffer is large enough for building or updating this structure,
  // before any build of it is recorded.
  get_device().ensureRoomForRaytraceBuildScratchBuffer(get_scratch_memory_requirements(getHandle()).requirements.size);
}

void RaytraceAccelerationStructure::destroyVulkanObject()
{
  VulkanDevice &dev = get_device().device;
  dev.vkDestroyAccelerationStructureNV(dev.device, getHandle(), nullptr);
  setHandle(0);
}

void RaytraceAccelerationStructure::reuseHandle() { VES_FATAL("vulkan: no shared handle mode for RT AS"); }
void RaytraceAccelerationStructure::nonResidentCreation() { VES_FATAL("vulkan: RT AS is not evictable"); }
void RaytraceAccelerationStructure::evict() { VES_FATAL("vulkan: RT AS is not evictable"); }
void RaytraceAccelerationStructure::restoreFromSysCopy() { VES_FATAL("vulkan: RT AS is not evictable"); }
void RaytraceAccelerationStructure::makeSysCopy() { VES_FATAL("vulkan: RT AS is not evictable"); }
} // namespace drv3d_vulkan
