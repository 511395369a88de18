// The resource manager and the GPU resource records over a fake device that hands out host memory.
#include "device.h"
#include "device_memory.h"
#include "device_resource.h"
#include "resource_manager.h"
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
struct Fake
{
  // Device memory that is allocated and not yet freed, with the host bytes behind it. An empty map
  // at the end of a test means nothing leaked.
  static inline std::map<VkDeviceMemory, std::vector<uint8_t>> live;
  // Buffers and images now alive, counted up on create and down on destroy.
  static inline int buffers = 0, images = 0, failAllocs = 0;
  static inline std::vector<VkMappedMemoryRange> flushed, invalidated;
  static inline bool prefersDedicated = false;
  // One text line per logged call, so that a test can compare a whole sequence of calls at once.
  static inline std::vector<std::string> log;
  static void reset()
  {
    live.clear();
    buffers = images = failAllocs = 0;
    flushed.clear();
    invalidated.clear();
    prefersDedicated = false;
    log.clear();
  }
  static VKAPI_ATTR VkResult VKAPI_CALL allocate(VkDevice, const VkMemoryAllocateInfo *ai, const VkAllocationCallbacks *,
    VkDeviceMemory *out)
  {
    // Refuses the next failAllocs calls, counting down, then works again.
    if (failAllocs > 0)
    {
      --failAllocs;
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // Runs on across tests and is not touched by reset(), so a handle is not given out twice and a
    // late free of an old one is noticed.
    static uint64_t next = 0x1000;
    *out = (VkDeviceMemory)(next += 0x10);
    // Up to 32 MiB the memory has real bytes that tests may write to. Larger allocations get an
    // empty vector, so a big page costs no host memory.
    live[*out].resize(ai->allocationSize <= (32u << 20) ? ai->allocationSize : 0);
    return VK_SUCCESS;
  }
  static VKAPI_ATTR void VKAPI_CALL release(VkDevice, VkDeviceMemory m, const VkAllocationCallbacks *)
  {
    // erase() returns 0 for a handle that is not alive, which catches double frees as well as
    // invented handles.
    EXPECT_EQ(live.erase(m), 1u) << "free of unknown memory";
  }
  // Returns the start of the allocation whatever offset is asked for. Memory without host bytes
  // gets a non-null dummy address that must not be written to.
  static VKAPI_ATTR VkResult VKAPI_CALL map(VkDevice, VkDeviceMemory m, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags, void **p)
  {
    *p = live[m].empty() ? (void *)0x10 : live[m].data();
    return VK_SUCCESS;
  }
  static VKAPI_ATTR VkResult VKAPI_CALL createBuffer(VkDevice, const VkBufferCreateInfo *ci, const VkAllocationCallbacks *,
    VkBuffer *out)
  {
    // The low nine bits are the core usages from transfer source to indirect buffer. The driver is
    // expected to ask for all nine on each buffer.
    EXPECT_EQ(ci->usage & 0x1FF, 0x1FFu);
    std::string chain;
    // Vulkan's extension structures all start with sType and pNext, so the chain can be walked
    // without knowing their full types.
    for (auto *b = (const VkBaseInStructure *)ci->pNext; b; b = b->pNext)
      chain += " chain=" + std::to_string(b->sType);
    log.push_back("vkCreateBuffer size=" + std::to_string(ci->size) + " usage=" + std::to_string(ci->usage) + chain);
    // The handle made below points to a heap copy of the size. bufferReqs reads the size back
    // through it and destroyBuffer deletes it, so a made-up buffer handle would crash both.
    ++buffers;
    *out = (VkBuffer) new VkDeviceSize(ci->size);
    return VK_SUCCESS;
  }
  static VKAPI_ATTR void VKAPI_CALL destroyBuffer(VkDevice, VkBuffer b, const VkAllocationCallbacks *)
  {
    --buffers;
    delete (VkDeviceSize *)b;
  }
  // Reports the created size with no padding, an alignment of 256 and every memory type as usable.
  static VKAPI_ATTR void VKAPI_CALL bufferReqs(VkDevice, VkBuffer b, VkMemoryRequirements *r)
  {
    *r = {*(VkDeviceSize *)b, 256, ~0u};
  }
  static VKAPI_ATTR VkResult VKAPI_CALL bindBuffer(VkDevice, VkBuffer, VkDeviceMemory m, VkDeviceSize)
  {
    // Binding to memory that was already freed fails here. The offset is not looked at.
    EXPECT_TRUE(live.count(m));
    return VK_SUCCESS;
  }
  // Format list of the most recent image, empty if its chain had none.
  static inline std::vector<VkFormat> lastList;
  static inline VkImageCreateFlags lastFlags = 0;
  // rejected is the one format that formatProps refuses; UNDEFINED refuses none of the real
  // formats.
  static inline VkFormat lastFormat = VK_FORMAT_UNDEFINED, rejected = VK_FORMAT_UNDEFINED;
  static VKAPI_ATTR VkResult VKAPI_CALL createImage(VkDevice, const VkImageCreateInfo *ci, const VkAllocationCallbacks *,
    VkImage *out)
  {
    // Cleared first, so that a list from an earlier image can't be taken for this one's.
    lastList.clear();
    for (auto *b = (const VkBaseInStructure *)ci->pNext; b; b = b->pNext)
      if (b->sType == VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO_KHR)
      {
        auto *l = (const VkImageFormatListCreateInfoKHR *)b;
        // Copied, because the caller's array need not live longer than the call.
        lastList.assign(l->pViewFormats, l->pViewFormats + l->viewFormatCount);
      }
    lastFlags = ci->flags;
    lastFormat = ci->format;
    std::string chain;
    for (auto *b = (const VkBaseInStructure *)ci->pNext; b; b = b->pNext)
      chain += " chain=" + std::to_string(b->sType);
    log.push_back("vkCreateImage" + chain);
    ++images;
    *out = (VkImage) new int(0);
    return VK_SUCCESS;
  }
  static VKAPI_ATTR void VKAPI_CALL destroyImage(VkDevice, VkImage i, const VkAllocationCallbacks *)
  {
    --images;
    // The handle is a heap int whose value means nothing; it gives each live image a distinct
    // address.
    delete (int *)i;
  }
  // The same 4096 bytes for every image, whatever its extent, so image sizes in these tests say
  // nothing about real ones.
  static VKAPI_ATTR void VKAPI_CALL imageReqs(VkDevice, VkImage, VkMemoryRequirements *r) { *r = {4096, 256, ~0u}; }
  static VKAPI_ATTR VkResult VKAPI_CALL bindImage(VkDevice, VkImage, VkDeviceMemory, VkDeviceSize) { return VK_SUCCESS; }
  static VKAPI_ATTR VkResult VKAPI_CALL formatProps(VkPhysicalDevice, VkFormat f, VkImageType, VkImageTiling,
    VkImageUsageFlags, VkImageCreateFlags, VkImageFormatProperties *p)
  {
    // This answer is what sends createImage into its retry with the linear format, or into the
    // fatal error.
    if (f == rejected)
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
    *p = {{16384, 16384, 2048}, 15, 2048, VK_SAMPLE_COUNT_1_BIT, 1ull << 40};
    return VK_SUCCESS;
  }
  static VKAPI_ATTR VkResult VKAPI_CALL flush(VkDevice, uint32_t n, const VkMappedMemoryRange *r)
  {
    // Appended as received, one entry per range, so tests see the offsets and sizes after
    // alignment.
    flushed.insert(flushed.end(), r, r + n);
    return VK_SUCCESS;
  }
  static VKAPI_ATTR VkResult VKAPI_CALL invalidate(VkDevice, uint32_t n, const VkMappedMemoryRange *r)
  {
    invalidated.insert(invalidated.end(), r, r + n);
    return VK_SUCCESS;
  }
};

// One heap with one memory type: each memory class ends up in type 0, and type_flags alone decides
// about mapping and coherence.
VkPhysicalDeviceMemoryProperties one_heap(VkDeviceSize size, uint32_t type_flags)
{
  VkPhysicalDeviceMemoryProperties p = {};
  p.memoryHeapCount = 1;
  p.memoryHeaps[0] = {size, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  p.memoryTypeCount = 1;
  p.memoryTypes[0] = {type_flags, 0};
  return p;
}

const VkDeviceSize MiB = 1 << 20;
// Satisfies device-local and host classes alike, so the tests get memory for any class from the
// single type.
const uint32_t ALL_FLAGS = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                           VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// A device with its Vulkan functions replaced by Fake. SetUp leaves it without memory; a test
// calls bringUp() with the limits it needs before it allocates.
struct Resources : ::testing::Test
{
  VestaSettingsBlkHolder holder;
  vesta_test::CheckCaptureHooks hooks;
  VulkanInstance inst;
  Device dev;

  void SetUp() override
  {
    // Clears what the previous test left in the static members.
    Fake::reset();
    CheckCapture::clear();
    hooks.install();
    // Settings are global too; cleared here and again in TearDown so that one test's values don't
    // reach the next.
    get_settings_blk()->clearData();
    VulkanDevice &d = dev.device;
    d.device = (VkDevice)0x1;
    d.vkAllocateMemory = &Fake::allocate;
    d.vkFreeMemory = &Fake::release;
    d.vkMapMemory = &Fake::map;
    d.vkCreateBuffer = &Fake::createBuffer;
    d.vkDestroyBuffer = &Fake::destroyBuffer;
    d.vkGetBufferMemoryRequirements = &Fake::bufferReqs;
    d.vkBindBufferMemory = &Fake::bindBuffer;
    d.vkFlushMappedMemoryRanges = &Fake::flush;
    d.vkInvalidateMappedMemoryRanges = &Fake::invalidate;
    d.vkCreateImage = &Fake::createImage;
    d.vkDestroyImage = &Fake::destroyImage;
    d.vkGetImageMemoryRequirements = &Fake::imageReqs;
    d.vkBindImageMemory = &Fake::bindImage;
    inst.vkGetPhysicalDeviceImageFormatProperties = &Fake::formatProps;
    d.instance = &inst;
    // Not covered by reset() above, so it is put back here.
    Fake::rejected = VK_FORMAT_UNDEFINED;
    // The non-coherent range test works out its expected ranges from this atom size.
    dev.physicalDeviceInfo.properties.limits.nonCoherentAtomSize = 64;
    dev.physicalDeviceInfo.properties.limits.minUniformBufferOffsetAlignment = 256;
    // Free functions such as get_memory_requirements() take just a handle and find the device
    // through this global.
    set_device(&dev);
  }
  // May run more than once in a test, provided the manager was shut down in between: the old
  // memory pool is replaced here, and what was allocated from it must be gone by then.
  void bringUp(VkDeviceSize granularity, VkDeviceSize heap = 256 * MiB, uint32_t flags = ALL_FLAGS)
  {
    // Decides whether buffers and images may share pages: 65536 and 4096 give separate allocators,
    // 1024 gives mixed ones.
    dev.physicalDeviceInfo.properties.limits.bufferImageGranularity = granularity;
    dev.physicalDeviceInfo.memoryProperties = one_heap(heap, flags);
    // The manager keeps using this pool, so it is created and told its heaps before dev.init()
    // receives it.
    dev.memory = std::make_unique<DeviceMemoryPool>(dev.device);
    dev.memory->init(dev.physicalDeviceInfo.memoryProperties);
    dev.init(dev.resourceLock, dev.physicalDeviceInfo, *dev.memory);
  }
  void TearDown() override
  {
    // Comes first, as it frees the pages and leaked resources counted below. Some tests have
    // already called it, so a second call must do no harm.
    dev.ResourceManager::shutdown();
    // The fake handle is no device for the device's own shutdown to destroy.
    dev.device.device = VK_NULL_HANDLE;
    // Null in a test that never called bringUp().
    if (dev.memory)
    {
      EXPECT_EQ(dev.memory->allocationCount, dev.memory->freeCount);
    }
    // The same balance seen from the driver's side: no memory, buffer or image is left, whatever
    // the manager's own counters say.
    EXPECT_TRUE(Fake::live.empty());
    EXPECT_EQ(Fake::buffers, 0);
    EXPECT_EQ(Fake::images, 0);
    // Released while the device and the fake functions still exist.
    dev.memory.reset();
    set_device(nullptr);
    get_settings_blk()->clearData();
    hooks.restore();
  }
  // Builds a request with made-up requirements. allocMemory() can then be tested without creating
  // a Vulkan buffer or image.
  static AllocationDesc request(Resource &obj, VkDeviceSize size, DeviceMemoryClass cls = DeviceMemoryClass::DEVICE_RESIDENT_BUFFER)
  {
    AllocationDesc d;
    d.obj = &obj;
    d.reqs.requirements = {size, 256, ~0u};
    d.memoryClass = cls;
    return d;
  }
  Buffer *makeBuffer(uint32_t block, uint32_t discards = 1, bool dedicated = false)
  {
    BufferDescription bd;
    bd.blockSize = block;
    // A host class, so that the buffers are mapped and flushes can be observed.
    bd.memoryClass = DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER;
    bd.discardCount = discards;
    bd.forceDedicated = dedicated;
    Buffer *b = dev.resPool<Buffer>().allocate(bd);
    // Allocating from the pool makes the record alone; this creates the Vulkan buffer and binds
    // its memory.
    ResourceAlgorithm<Buffer>(*b).allocVulkanResource();
    return b;
  }
  void destroy(Buffer *b)
  {
    // The Vulkan objects go first, while the record still knows them; then the record returns to
    // the pool.
    ResourceAlgorithm<Buffer>(*b).freeVulkanResource();
    dev.resPool<Buffer>().free(b);
  }
  static std::vector<std::string> logged(const std::string &prefix)
  {
    std::vector<std::string> out;
    for (auto &l : CheckCapture::logs)
      if (l.second.rfind(prefix, 0) == 0)
        out.push_back(l.second);
    return out;
  }
};

// Copies the entries in use, in order of preference, so that lists compare and print as vectors.
std::vector<uint32_t> methods_of(const AllocationMethodPriorityList &l) { return std::vector<uint32_t>(l.list, l.list + l.count); }
} // namespace

// What the requirement queries were asked, and the dedicated-allocation answer the fake gives.
struct FakeReqs2
{
  // One line per query with the structure type, the handle and the chain the driver passed in.
  static inline std::vector<std::string> asked;
  // The answer to give if the driver asks for it; a query without the chained structure doesn't
  // see it.
  static inline VkBool32 prefers = VK_FALSE, required = VK_FALSE;
  static void answer(const char *what, uint64_t handle, VkStructureType info_type, VkMemoryRequirements2 *r)
  {
    std::string chain;
    for (auto *b = (VkBaseOutStructure *)r->pNext; b; b = b->pNext)
    {
      chain += " chain=" + std::to_string(b->sType);
      if (b->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS)
      {
        // Written through the caller's own structure, as Vulkan does. Without it in the chain the
        // preference is lost.
        auto *d = (VkMemoryDedicatedRequirements *)b;
        d->prefersDedicatedAllocation = prefers;
        d->requiresDedicatedAllocation = required;
      }
    }
    asked.push_back(std::string(what) + " info=" + std::to_string(info_type) + " handle=" + std::to_string(handle) + chain);
    // Differs from the plain queries in size, alignment and type bits, so the result tells which
    // of the two functions was called.
    r->memoryRequirements = {8192, 512, 0x6u};
  }
  static VKAPI_ATTR void VKAPI_CALL buffer(VkDevice, const VkBufferMemoryRequirementsInfo2 *i, VkMemoryRequirements2 *r)
  {
    answer("buffer2", (uint64_t)i->buffer, i->sType, r);
  }
  static VKAPI_ATTR void VKAPI_CALL image(VkDevice, const VkImageMemoryRequirementsInfo2 *i, VkMemoryRequirements2 *r)
  {
    answer("image2", (uint64_t)i->image, i->sType, r);
  }
};

TEST_F(Resources, MemoryRequirementsOfBuffersAndImagesByExtension)
{
  VulkanDevice &d = dev.device;
  // Present in each case, including the first. The driver has to decide by the extension bits and
  // not by the pointer.
  d.vkGetBufferMemoryRequirements2KHR = &FakeReqs2::buffer;
  d.vkGetImageMemoryRequirements2KHR = &FakeReqs2::image;
  // Real heap objects, because the plain buffer query reads the size through the handle.
  VkBuffer buf = (VkBuffer) new VkDeviceSize(1000);
  VkImage img = (VkImage) new int(0);
  const std::string bufId = std::to_string((uint64_t)buf), imgId = std::to_string((uint64_t)img);
  const std::string dedicatedChain = " chain=" + std::to_string(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS);
  struct Case
  {
    const char *name;
    // The bits to set for the case. They select the query function and whether the dedicated
    // structure is chained.
    uint64_t extensions;
    VkBool32 prefers, required;
    VkMemoryRequirements bufReqs, imgReqs;
    // What the driver should report, as opposed to what the fake would answer.
    bool prefersOut, requiresOut;
    std::vector<std::string> asked;
  };
  const uint64_t req2 = d.extensionBit<GetMemoryRequirements2KHR>(), ded = d.extensionBit<DedicatedAllocationKHR>();
  const VkMemoryRequirements extended = {8192, 512, 0x6u};
  // In the first two rows the fake would say yes to both questions, yet the result must be no: the
  // driver had no way to ask. The first row expects an empty list, since the older queries are not
  // recorded.
  const std::vector<Case> cases = {
    {"plain queries", 0, VK_TRUE, VK_TRUE, {1000, 256, ~0u}, {4096, 256, ~0u}, false, false, {}},
    // Without the dedicated-allocation extension nothing is chained, and nothing is preferred.
    {"requirements 2 alone", req2, VK_TRUE, VK_TRUE, extended, extended, false, false,
      {"buffer2 info=" + std::to_string(VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2) + " handle=" + bufId,
        "image2 info=" + std::to_string(VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2) + " handle=" + imgId}},
    {"dedicated preferred", req2 | ded, VK_TRUE, VK_FALSE, extended, extended, true, false,
      {"buffer2 info=" + std::to_string(VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2) + " handle=" + bufId + dedicatedChain,
        "image2 info=" + std::to_string(VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2) + " handle=" + imgId + dedicatedChain}},
    {"dedicated required", req2 | ded, VK_FALSE, VK_TRUE, extended, extended, false, true,
      {"buffer2 info=" + std::to_string(VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2) + " handle=" + bufId + dedicatedChain,
        "image2 info=" + std::to_string(VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2) + " handle=" + imgId + dedicatedChain}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Switches the path for the two calls below; the function table stays the same.
    d.extensionBits = c.extensions;
    FakeReqs2::asked.clear();
    FakeReqs2::prefers = c.prefers;
    FakeReqs2::required = c.required;
    const MemoryRequirementInfo b = get_memory_requirements(buf);
    const MemoryRequirementInfo i = get_memory_requirements(img);
    EXPECT_EQ(FakeReqs2::asked, c.asked);
    for (const auto &[got, want] : {std::pair(b, c.bufReqs), std::pair(i, c.imgReqs)})
    {
      EXPECT_EQ(got.requirements.size, want.size);
      EXPECT_EQ(got.requirements.alignment, want.alignment);
      EXPECT_EQ(got.requirements.memoryTypeBits, want.memoryTypeBits);
      EXPECT_EQ((bool)got.prefersDedicated, c.prefersOut);
      EXPECT_EQ((bool)got.requiresDedicated, c.requiresOut);
    }
  }
  // Teardown then runs without extensions, as in the other tests.
  d.extensionBits = 0;
  // Deleted by hand: these two were not made by createBuffer or createImage, so the fake's destroy
  // functions would take its counters below zero.
  delete (VkDeviceSize *)buf;
  delete (int *)img;
}

TEST_F(Resources, MethodChoiceByRequest)
{
  bringUp(65536);
  Resource buf(RESOURCE_BUFFER, true), img(RESOURCE_IMAGE, true), as(RESOURCE_ACCELERATION_STRUCTURE, true);
  struct Row
  {
    Resource *obj;
    // Flags of the request; needsOwn is the driver's demand for dedicated memory.
    bool temporary, reuse, force, needsOwn;
    // Expected methods in the order they are tried: separate for the large granularity, mixed for
    // the small one.
    std::vector<uint32_t> separate, mixed;
  } rows[] = {
    {&img, false, false, false, true, {DEDICATED}, {DEDICATED}},
    {&buf, false, true, true, false, {DEDICATED}, {DEDICATED}},
    {&buf, false, true, false, false, {}, {}},
    {&buf, true, false, false, false, {RING_BUFFER, DEDICATED}, {RING_MIXED, DEDICATED}},
    {&buf, false, false, false, false, {POW2_BUFFER, FREE_LIST_BUFFER, DEDICATED}, {POW2_MIXED, FREE_LIST_MIXED, DEDICATED}},
    {&img, true, false, false, false, {RING_IMAGE, DEDICATED}, {RING_MIXED, DEDICATED}},
    {&img, false, false, false, false, {POW2_IMAGE, FREE_LIST_IMAGE, DEDICATED}, {POW2_MIXED, FREE_LIST_MIXED, DEDICATED}},
    {&as, true, false, false, false,
      {POW2_ACCELERATION_STRUCTURE, FREE_LIST_ACCELERATION_STRUCTURE, DEDICATED}, {RING_MIXED, DEDICATED}},
  };
  for (const Row &r : rows)
  {
    AllocationDesc d = request(*r.obj, 4096);
    d.temporary = r.temporary;
    d.handleReuse = r.reuse;
    d.forceDedicated = r.force;
    d.reqs.requiresDedicated = r.needsOwn;
    // &r - rows prints the row number on failure.
    EXPECT_EQ(methods_of(dev.getAllocationMethods(d)), r.separate) << &r - rows;
  }
  // Needed before the second bringUp(), which replaces the memory pool.
  dev.ResourceManager::shutdown();
  bringUp(1024);
  for (const Row &r : rows)
  {
    AllocationDesc d = request(*r.obj, 4096);
    d.temporary = r.temporary;
    d.handleReuse = r.reuse;
    d.forceDedicated = r.force;
    d.reqs.requiresDedicated = r.needsOwn;
    EXPECT_EQ(methods_of(dev.getAllocationMethods(d)), r.mixed) << &r - rows;
  }
  // One line per bringUp(), so each choice must have been logged exactly once.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: not using type mixed allocators"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: using type mixed allocators"), 1);
  AllocationMethodPriorityList empty;
  // Asking an empty list is a caller's mistake: it raises an assertion and still answers false.
  EXPECT_FALSE(empty.isAllocatorAllowed(DEDICATED));
  EXPECT_TRUE(CheckCapture::hasAssert("available"));
}

TEST_F(Resources, ReuseRequestTakesNoRecord)
{
  bringUp(65536);
  Resource buf(RESOURCE_BUFFER, true);
  AllocationDesc d = request(buf, 4096);
  // Stands for a resource that reuses another's handle and so needs no memory: the method list is
  // empty, and neither an index nor a record may be used up.
  d.handleReuse = 1;
  EXPECT_EQ(dev.allocMemory(d), Resource::NO_MEMORY);
  EXPECT_EQ(dev.recordCount(), 0u);
}

TEST_F(Resources, SubAllocatedFreeIsHeldUntilTheNextFrameEnd)
{
  bringUp(65536);
  Resource buf(RESOURCE_BUFFER, true);
  // Small enough for a shared page, so a free returns a piece of that page and not device memory.
  uint32_t a = dev.allocMemory(request(buf, 64 * 1024));
  ASSERT_TRUE(dev.getMemory(a).isValid());
  EXPECT_EQ(dev.getMemory(a).method, (uint32_t)POW2_BUFFER);
  dev.freeMemory(a); // during back-end frame N
  // The record stays valid after the free: the memory is just marked for release, and its place
  // must not be handed out yet.
  EXPECT_TRUE(dev.getMemory(a).isValid());
  dev.onBackFrameEnd(); // end of frame N
  EXPECT_TRUE(dev.getMemory(a).isValid());
  // Not reused while held.
  uint32_t b = dev.allocMemory(request(buf, 64 * 1024));
  EXPECT_NE(a, b);
  // A free made in frame N survives the end of N and takes effect at the end of N + 1.
  dev.onBackFrameEnd(); // end of frame N + 1
  EXPECT_FALSE(dev.getMemory(a).isValid());
  // The index comes back together with the memory, not at the time of the free.
  EXPECT_EQ(dev.freeIndexCount(), 1u);
  // The freed index is handed out again.
  EXPECT_EQ(dev.allocMemory(request(buf, 4096)), a);

  // A dedicated allocation is released in the call.
  AllocationDesc d = request(buf, 4096);
  // Gets device memory of its own, so the fake's count of live allocations shows the release
  // directly.
  d.forceDedicated = 1;
  uint32_t c = dev.allocMemory(d);
  ASSERT_TRUE(dev.getMemory(c).isValid());
  size_t before = Fake::live.size();
  dev.freeMemory(c);
  EXPECT_FALSE(dev.getMemory(c).isValid());
  EXPECT_EQ(Fake::live.size(), before - 1);
  // a now names the 4096-byte allocation made above under the recycled index, so this is no double
  // free.
  dev.freeMemory(a);
  dev.freeMemory(b);
}

TEST_F(Resources, FailedAllocationReleasesBothHotListsAndRetries)
{
  // One 2 MiB heap: a 256 KiB buffer's page fills it.
  bringUp(65536, 2 * MiB);
  Resource buf(RESOURCE_BUFFER, true), img(RESOURCE_IMAGE, true);
  uint32_t a = dev.allocMemory(request(buf, 256 * 1024));
  ASSERT_TRUE(dev.getMemory(a).isValid());
  // The memory is held for the frame and still fills the heap, though nobody uses it.
  dev.freeMemory(a);
  // Buffers and images use separate pages here, so this needs a new page that the heap has no room
  // for. The manager must release the held buffer, which empties its page, and try again.
  uint32_t b = dev.allocMemory(request(img, 256 * 1024, DeviceMemoryClass::DEVICE_RESIDENT_IMAGE));
  ASSERT_TRUE(dev.getMemory(b).isValid());
  EXPECT_EQ(dev.getMemory(b).method, (uint32_t)POW2_IMAGE);
  // Released although no frame has ended: running out of memory cuts the waiting short.
  EXPECT_FALSE(dev.getMemory(a).isValid());
  EXPECT_EQ(dev.hotCount(0) + dev.hotCount(1), 0u);
  dev.freeMemory(b);

  // Nothing to release: the record stays empty and keeps its index.
  uint32_t c = dev.allocMemory(request(buf, 4 * MiB));
  // The index is real although the memory is not. Callers must test isValid() and not just compare
  // with NO_MEMORY.
  EXPECT_NE(c, Resource::NO_MEMORY);
  EXPECT_FALSE(dev.getMemory(c).isValid());
  // Freeing an empty record is allowed and gives its index back.
  dev.freeMemory(c);
}

TEST_F(Resources, AliasReleaseKeepsTheIndex)
{
  bringUp(65536);
  Resource buf(RESOURCE_BUFFER, true);
  uint32_t a = dev.allocMemory(request(buf, 8192));
  EXPECT_TRUE(dev.aliasAcquire(a));
  // Gives the memory back but leaves the index with its owner, so later acquires fail and no new
  // allocation may take that index.
  dev.aliasRelease(a);
  EXPECT_FALSE(dev.aliasAcquire(a));
  uint32_t b = dev.allocMemory(request(buf, 8192));
  // Had the index been released too, this allocation could have received it, and the owner of a
  // would then share b's memory.
  EXPECT_NE(a, b);
  // A second release finds no memory and is reported by an assertion; execution goes on.
  dev.aliasRelease(a);
  EXPECT_TRUE(CheckCapture::hasAssert("mem.isValid()"));
  // The emptied record still has to be freed to return its index.
  dev.freeMemory(a);
  dev.freeMemory(b);
}

TEST_F(Resources, StatsOfAnEmptyManager)
{
  bringUp(65536);
  // bringUp() logs lines with the same prefix, which would break the exact comparison below.
  CheckCapture::clear();
  dev.printStats(false, false);
  EXPECT_EQ(logged("vulkan: "), (std::vector<std::string>{"vulkan: resource manager stats start ====",
                                   "vulkan: 0 allocs 0 Mb raw 0 Mb alignment 0 Mb hot",
                                   "vulkan: resource manager stats end   ===="}));
}

TEST_F(Resources, BufferCreationBindsOwnHandleAndReportsLeaks)
{
  bringUp(65536);
  // Two blocks of 1000 bytes, hence the 2000 requested below.
  Buffer *b = makeBuffer(1000, 2);
  ASSERT_NE(b->getBaseHandle(), 0u);
  EXPECT_FALSE(b->isHandleShared());
  ASSERT_NE(b->getMemoryId(), Resource::NO_MEMORY);
  EXPECT_TRUE(b->getMemory().isValid());
  EXPECT_TRUE(b->isResident());
  EXPECT_TRUE(b->hasMappedMemory());
  EXPECT_EQ(b->getMemory().requestedSize, 2000u);
  b->setDebugName("leaky");

  Buffer *c = makeBuffer(4096);
  // A properly destroyed buffer for contrast: it must appear neither in the statistics nor among
  // the leaks.
  destroy(c);

  // Drops the creation messages, so that the counts below cover printStats() alone.
  CheckCapture::clear();
  dev.printStats(true, true);
  // 2000 bytes round down to 0 Mb, but the line is still printed, once for the kind.
  EXPECT_EQ(logged("vulkan: total 0 Mb for buffer resources").size(), 1u);
  EXPECT_EQ(logged("vulkan:   in mem type 0").size(), 1u);
  // One resource line, for the buffer still alive.
  EXPECT_EQ(logged("vulkan:   res ").size(), 1u);

  CheckCapture::clear();
  // Shutdown destroys what is left and logs a line with kind and debug name for each leak.
  dev.ResourceManager::shutdown();
  auto leaks = logged("vulkan: res: buffer ");
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_NE(leaks[0].find(" leaked"), std::string::npos);
  EXPECT_NE(leaks[0].find("leaky"), std::string::npos);
  // The leaked Vulkan buffer is destroyed too, not just reported.
  EXPECT_EQ(Fake::buffers, 0);
}

TEST_F(Resources, UnmanagedResourceCountsAsResident)
{
  bringUp(65536);
  ImageDescription id;
  // false makes an image that the manager gives no memory. It must still count as resident, or it
  // would look evicted.
  Image *img = dev.resPool<Image>().allocate(id, false);
  EXPECT_TRUE(img->isResident());
  EXPECT_EQ(img->getMemoryId(), Resource::NO_MEMORY);
  CheckCapture::clear();
  img->printStatLog();
  ASSERT_EQ(CheckCapture::logs.size(), 1u);
  EXPECT_NE(CheckCapture::logs[0].second.find("not managed/extern"), std::string::npos);
  // The fake created no image here. A destroy call would bring its count to -1 and fail in
  // TearDown.
  ResourceAlgorithm<Image>(*img).freeVulkanResource();
  dev.resPool<Image>().free(img);
}

TEST_F(Resources, DiscardRing)
{
  bringUp(65536);
  Buffer *b = makeBuffer(256, 2);
  // Discards at frames 10 and 11: the second finds block 0 still in flight.
  EXPECT_TRUE(b->onDiscard(10));
  EXPECT_EQ(b->getCurrentDiscardOffset(), 256u);
  // Returns false when the next block was used too recently, one frame ago here; the buffer then
  // can't take the discard.
  EXPECT_FALSE(b->onDiscard(11));
  destroy(b);

  b = makeBuffer(256, 2);
  EXPECT_TRUE(b->onDiscard(10));
  // Four frames after block 0 was left it is free again, so the ring wraps around.
  EXPECT_TRUE(b->onDiscard(14));
  // Two discards in a ring of two blocks lead back to the first.
  EXPECT_EQ(b->getCurrentDiscardOffset(), 0u);
  destroy(b);
}

TEST_F(Resources, NonCoherentRangesAreAlignedAndClamped)
{
  // The type lacks the coherent flag, so mapped writes have to be flushed explicitly.
  bringUp(65536, 256 * MiB,
    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
  Buffer *b = makeBuffer(1024, 2);
  const ResourceMemory &mem = b->getMemory();
  // Set for memory that needs flushes; it is the handle the ranges are issued on.
  ASSERT_EQ(b->nonCoherentMemory, mem.deviceMemory);
  // Bytes 10 to 29 lie within the first 64-byte atom, so the range widens to 0 to 64 from the
  // start of the allocation.
  b->markNonCoherentRange(10, 20, true);
  ASSERT_EQ(Fake::flushed.size(), 1u);
  EXPECT_EQ(Fake::flushed[0].offset, mem.offset);
  EXPECT_EQ(Fake::flushed[0].size, 64u);
  // From here on ranges start at the second block, 1024 bytes in.
  EXPECT_TRUE(b->onDiscard(5));
  // Starts at 1024 + 1000 = 2024 and would end at 2124, past the 2048 bytes of the buffer. The
  // start moves down to a multiple of 64, and the end may not pass the end of the allocation,
  // which Vulkan forbids.
  b->markNonCoherentRange(1000, 100, false);
  ASSERT_EQ(Fake::invalidated.size(), 1u);
  EXPECT_EQ(Fake::invalidated[0].offset % 64, 0u);
  EXPECT_LE(Fake::invalidated[0].offset + Fake::invalidated[0].size, mem.offset + mem.size);
  // Clamping must not cut so much that the range ends before its own start at 2024.
  EXPECT_GE(Fake::invalidated[0].offset + Fake::invalidated[0].size, mem.offset + 1024 + 1000);
  destroy(b);
}

TEST_F(Resources, CoherentMemoryNeedsNoFlushOnlyWhenAllowed)
{
  for (bool allow : {true, false})
  {
    // Set before the buffer is made. The memory type is coherent in both rounds, so the flag alone
    // makes the difference.
    dev.configFlags = allow ? (1ull << Device::Config::ALLOW_COHERENT_MEMORY) : 0;
    bringUp(65536);
    Buffer *b = makeBuffer(512);
    // Anything flushed while the buffer was created doesn't count.
    Fake::flushed.clear();
    b->markNonCoherentRange(0, 512, true);
    EXPECT_EQ(Fake::flushed.size(), allow ? 0u : 1u);
    destroy(b);
    // The next round brings the manager up again with a new pool, so this one has to be emptied
    // first.
    dev.ResourceManager::shutdown();
  }
}

TEST(ImageStates, BarriersByFormatKind)
{
  struct Row
  {
    // Row of the driver's format table. 37 is depth alone, 39 depth with stencil, and 0 and 40 are
    // handled as colour.
    uint32_t formatRow;
    VkImageAspectFlags aspect;
    VkImageLayout rtLayout, roLayout;
    // Stage in which the target is first used: early fragment tests for depth, colour output for
    // the others.
    VkPipelineStageFlags rtStages;
  } rows[] = {
    {37, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT},
    {39, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT},
    {40, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
    {0, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
  };
  for (const Row &r : rows)
  {
    FormatStore f;
    f.setIndex(r.formatRow);
    // Filled in by the call, to be passed to the pipeline barrier along with the structure.
    VkPipelineStageFlags src = 0, dst = 0;
    VkImageMemoryBarrier b =
      make_image_barrier((VkImage)0x10, f, IMAGE_STATE_INITIAL, IMAGE_STATE_RENDER_TARGET, 1, 2, 3, 4, src, dst);
    EXPECT_EQ(b.subresourceRange.aspectMask, r.aspect) << r.formatRow;
    // From the initial state the old content may be discarded, which Vulkan expresses as the
    // undefined layout.
    EXPECT_EQ(b.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(b.newLayout, r.rtLayout) << r.formatRow;
    EXPECT_EQ(src, (VkPipelineStageFlags)VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    EXPECT_EQ(dst, r.rtStages);
    EXPECT_EQ(b.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    // The four range arguments 1, 2, 3, 4 all differ, so a swapped pair would show.
    EXPECT_EQ(b.subresourceRange.baseMipLevel, 1u);
    EXPECT_EQ(b.subresourceRange.layerCount, 4u);
    const bool depth = r.formatRow != 0 && r.formatRow != 40;
    // 0x780 is read and write access for both attachment kinds. The mask leaves the fitting pair:
    // 0x600 for depth, 0x180 for colour.
    EXPECT_EQ(b.dstAccessMask, 0x780u & (depth ? 0x1E60u : 0x19E0u));
    VkImageMemoryBarrier ro =
      make_image_barrier((VkImage)0x10, f, IMAGE_STATE_RENDER_TARGET, IMAGE_STATE_READ_ONLY_TARGET, 0, 1, 0, 1, src, dst);
    // A depth target has a read-only attachment layout; a colour target goes to the general layout
    // instead.
    EXPECT_EQ(ro.newLayout, r.roLayout) << r.formatRow;
  }
}

TEST(ImageStates, LookupEntryFieldLimits)
{
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  CheckCapture::clear();
  // Values that fit their bit fields must pass without an assertion and read back unchanged.
  Image::StateLookupEntry ok(0x60, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, 0x888, 0x988);
  EXPECT_EQ(ok.access(), 0x60u);
  EXPECT_EQ(ok.depthStages(), 0x988u);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  // The access 0x10000 is one above 16 bits and the second layout one above 8 bits. Each raises
  // its own assertion, in argument order, and the zeros beside them raise none.
  Image::StateLookupEntry bad(0x10000, 0, 256, 0, 0);
  ASSERT_EQ(CheckCapture::asserts.size(), 2u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "v <= Maximum");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "65536 <= 65535");
  EXPECT_EQ(CheckCapture::asserts[1].msg, "256 <= 255");
  hooks.restore();
}

TEST(ImageViews, ViewTypes)
{
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  struct Row
  {
    VkImageType type;
    bool cube, array, rt;
    // Number of layers in the view. Cube views count faces, so 12 means two cubes.
    uint32_t count;
    VkImageViewType expected;
    // Text of the check that must fail, or null if none may. A type is returned even after a
    // failed check.
    const char *failedCheck;
  } rows[] = {
    {VK_IMAGE_TYPE_2D, true, true, false, 12, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, nullptr},
    {VK_IMAGE_TYPE_2D, true, false, false, 6, VK_IMAGE_VIEW_TYPE_CUBE, nullptr},
    {VK_IMAGE_TYPE_2D, true, false, false, 12, VK_IMAGE_VIEW_TYPE_CUBE, "getArrayCount() == 6"},
    {VK_IMAGE_TYPE_2D, false, true, false, 3, VK_IMAGE_VIEW_TYPE_2D_ARRAY, nullptr},
    {VK_IMAGE_TYPE_2D, false, false, false, 1, VK_IMAGE_VIEW_TYPE_2D, nullptr},
    {VK_IMAGE_TYPE_3D, false, false, true, 1, VK_IMAGE_VIEW_TYPE_2D, nullptr},
    {VK_IMAGE_TYPE_3D, false, true, true, 4, VK_IMAGE_VIEW_TYPE_2D_ARRAY, nullptr},
    {VK_IMAGE_TYPE_3D, false, false, false, 1, VK_IMAGE_VIEW_TYPE_3D, nullptr},
    {VK_IMAGE_TYPE_1D, false, true, false, 4, VK_IMAGE_VIEW_TYPE_1D_ARRAY, nullptr},
    {VK_IMAGE_TYPE_1D, false, false, true, 1, VK_IMAGE_VIEW_TYPE_1D, "isRenderTarget == 0"},
  };
  for (const Row &r : rows)
  {
    // Per row, as the branch below requires an empty list of assertions.
    CheckCapture::clear();
    ImageViewState s;
    s.setCubemap(r.cube);
    s.setArray(r.array);
    s.setRenderTarget(r.rt);
    s.setArrayCount(r.count);
    EXPECT_EQ(s.getArrayCount(), r.count);
    EXPECT_EQ(s.getViewType(r.type), r.expected) << &r - rows;
    if (r.failedCheck)
      EXPECT_TRUE(CheckCapture::hasAssert(r.failedCheck)) << &r - rows;
    else
      EXPECT_TRUE(CheckCapture::asserts.empty()) << &r - rows;
  }
  hooks.restore();
}

TEST(ImageViews, StateWordLayout)
{
  ImageViewState s;
  s.setMipBase(3);
  // Counts are stored less one, so 16 mips fit into four bits as 15 and 0x10000 layers into
  // sixteen as 0xFFFF. A count of 0 has no representation.
  s.setMipCount(16);
  s.setArrayBase(0xFFFF);
  s.setArrayCount(0x10000);
  FormatStore f;
  f.setIndex(29);
  f.isSrgb = 1;
  s.setFormat(f);
  // Mip base at bit 11, mip count at 15, array base at 19, array count at 42. The format starts at
  // bit 4, with sRGB as its bit 6, hence 29 | 64.
  EXPECT_EQ(s.wrapper, (3ull << 11) | (15ull << 15) | (0xFFFFull << 19) | (0xFFFFull << 42) | ((29ull | 64) << 4));
  EXPECT_EQ(s.getFormat().index, 29u);
  EXPECT_EQ(s.getFormat().isSrgb, 1u);
}

TEST(ResourceNames, StagingNames)
{
  Resource img(RESOURCE_IMAGE, true), staging(RESOURCE_BUFFER, true);
  img.setDebugName("albedo");
  // The text is built from the kind and name of the resource being staged, so that one needs its
  // name first.
  staging.setStagingDebugName(&img);
  EXPECT_STREQ(staging.getDebugName(), "image (albedo) staging buf");
  // Null is allowed and gives a fixed text.
  staging.setStagingDebugName(nullptr);
  EXPECT_STREQ(staging.getDebugName(), "unknown staging buf");
}

TEST_F(Resources, MutableFormatListsAndLinearRetry)
{
  bringUp(65536);
  struct Row
  {
    uint32_t row;
    bool storage, formatList;
    // Whether the image may keep the mutable flag, both in the Vulkan call and in the record.
    bool keepsMutable;
    // View formats announced to the driver, in this order; empty when no list is chained.
    std::vector<VkFormat> list;
  } rows[] = {
    {0, false, true, true, {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB}},
    {0, true, true, true, {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R32_UINT}},
    {29, true, true, false, {}},
    {4, true, true, false, {}},
    {0, true, false, true, {}},
  };
  for (const Row &r : rows)
  {
    // The extension bit is all that tells the driver it may chain a list.
    dev.device.extensionBits = r.formatList ? dev.device.extensionBit<ImageFormatListKHR>() : 0;
    ImageInfo ii;
    ii.format.setIndex(r.row);
    ii.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | (r.storage ? VK_IMAGE_USAGE_STORAGE_BIT : 0);
    Image *img = dev.createImage(ii);
    EXPECT_EQ(Fake::lastList, r.list) << &r - rows;
    EXPECT_EQ((Fake::lastFlags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0, r.keepsMutable) << &r - rows;
    // The record must describe the image as it was created, not as it was requested.
    EXPECT_EQ((img->getDesc().createInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0, r.keepsMutable) << &r - rows;
    ResourceAlgorithm<Image>(*img).freeVulkanResource();
    dev.resPool<Image>().free(img);
  }

  // The sRGB variant is refused: the image is made and kept in the linear one.
  dev.device.extensionBits = 0;
  // The format check fails for sRGB and passes for the linear variant, so exactly one retry is
  // needed.
  Fake::rejected = VK_FORMAT_R8G8B8A8_SRGB;
  ImageInfo ii;
  ii.format.setIndex(48);
  ii.format.isSrgb = 1;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  CheckCapture::clear();
  Image *img = dev.createImage(ii);
  EXPECT_EQ(Fake::lastFormat, VK_FORMAT_R8G8B8A8_UNORM);
  // The record changes to the linear format as well; otherwise views would be made in a format the
  // driver refused.
  EXPECT_EQ(img->getFormat().isSrgb, 0u);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "retrying with liniear variant of"), 1);
  EXPECT_TRUE(CheckCapture::fatals.empty());
  ResourceAlgorithm<Image>(*img).freeVulkanResource();
  dev.resPool<Image>().free(img);

  // Both refused: the program stops with the format's name.
  Fake::rejected = VK_FORMAT_R8G8B8A8_UNORM;
  // Already linear, so there is no other variant to fall back to.
  ii.format.isSrgb = 0;
  // The hooks catch the fatal error, so the call returns here and the image still has to be freed.
  img = dev.createImage(ii);
  EXPECT_TRUE(CheckCapture::fatalContains("vulkan: texture format "));
  EXPECT_TRUE(CheckCapture::fatalContains(" not supported"));
  ResourceAlgorithm<Image>(*img).freeVulkanResource();
  dev.resPool<Image>().free(img);
}

TEST_F(Resources, GeometryConversion)
{
  bringUp(65536);
  Buffer *vb = makeBuffer(1024, 2), *ib = makeBuffer(512);
  // Moves the vertex buffer to its second block. The conversion must use the current block, not
  // the start of the buffer.
  ASSERT_TRUE(vb->onDiscard(10));
  RaytraceGeometryDescription tri;
  tri.type = RaytraceGeometryDescription::TRIANGLES;
  // The 0x20 beside the index buffer marks 32-bit indices; without it they are 16-bit. 16 is the
  // vertex offset, 0x20000 the engine's vertex format, 8 the index offset and 7 the flags.
  tri.data.triangles = {{vb, 0}, {ib, 0x20}, 100, 12, 16, 0x20000, 300, 8, 7};
  VkGeometryNV g = RaytraceGeometryDescriptionToVkGeometryNV(tri);
  EXPECT_EQ(g.sType, VK_STRUCTURE_TYPE_GEOMETRY_NV);
  EXPECT_EQ(g.geometryType, VK_GEOMETRY_TYPE_TRIANGLES_NV);
  EXPECT_EQ(g.geometry.triangles.sType, VK_STRUCTURE_TYPE_GEOMETRY_TRIANGLES_NV);
  // VkGeometryNV holds both the triangle and the box structure, so both need their type set
  // whichever one is used.
  EXPECT_EQ(g.geometry.aabbs.sType, VK_STRUCTURE_TYPE_GEOMETRY_AABB_NV);
  EXPECT_EQ(g.geometry.triangles.vertexData, vb->getHandle());
  // Discard offset plus the offset in the description: 1024 + 16 = 1040.
  EXPECT_EQ(g.geometry.triangles.vertexOffset, vb->desc.blockSize + 16u);
  EXPECT_EQ(g.geometry.triangles.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
  EXPECT_EQ(g.geometry.triangles.indexOffset, 8u);
  EXPECT_EQ(g.geometry.triangles.indexType, VK_INDEX_TYPE_UINT32);
  // 7 went in: bits beyond the two geometry flags are dropped.
  EXPECT_EQ(g.flags, 3u);
  tri.data.triangles.indexBuffer.cflags = 0;
  EXPECT_EQ(RaytraceGeometryDescriptionToVkGeometryNV(tri).geometry.triangles.indexType, VK_INDEX_TYPE_UINT16);

  RaytraceGeometryDescription box;
  box.type = RaytraceGeometryDescription::AABBS;
  // Five boxes with a stride of 24 bytes, two corners of three floats, starting at byte 48.
  box.data.aabbs = {{ib, 0}, 5, 24, 48, 2};
  g = RaytraceGeometryDescriptionToVkGeometryNV(box);
  EXPECT_EQ(g.geometryType, VK_GEOMETRY_TYPE_AABBS_NV);
  EXPECT_EQ(g.geometry.aabbs.aabbData, ib->getHandle());
  EXPECT_EQ(g.geometry.aabbs.numAABBs, 5u);
  EXPECT_EQ(g.geometry.aabbs.offset, 48u);
  EXPECT_EQ(g.flags, 2u);

  RaytraceGeometryDescription other;
  // No known geometry kind: the result is zero throughout, without even a structure type.
  other.type = 7;
  g = RaytraceGeometryDescriptionToVkGeometryNV(other);
  const VkGeometryNV zero = {};
  EXPECT_EQ(memcmp(&g, &zero, sizeof(g)), 0);

  struct Code
  {
    uint32_t code;
    VkFormat format;
  } codes[] = {{0x0, VK_FORMAT_R32_SFLOAT}, {0x40000, VK_FORMAT_B8G8R8A8_UNORM}, {0x70000, VK_FORMAT_R16G16B16A16_SINT},
    {0x90000, VK_FORMAT_R16G16_SNORM}, {0xD0000, VK_FORMAT_A2B10G10R10_UINT_PACK32},
    {0x100000, VK_FORMAT_R16G16B16A16_SFLOAT}};
  for (const Code &c : codes)
    EXPECT_EQ(VSDTToVulkanFormat(c.code), c.format) << c.code;
  // The next check expects exactly one assertion.
  CheckCapture::clear();
  // A code between valid ones that has no Vulkan format: it raises an assertion and returns
  // UNDEFINED, so the caller goes on with that.
  EXPECT_EQ(VSDTToVulkanFormat(0x80000), VK_FORMAT_UNDEFINED);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "false");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "invalid vertex declaration type");
  destroy(vb);
  destroy(ib);
}

namespace
{
// Entry points of the NV ray-tracing extension. They write into Fake::log, so these calls and the
// buffer creations appear in one common order.
struct FakeNV
{
  static VKAPI_ATTR VkResult VKAPI_CALL create(VkDevice, const VkAccelerationStructureCreateInfoNV *ci,
    const VkAllocationCallbacks *, VkAccelerationStructureNV *out)
  {
    std::string line = "vkCreateAccelerationStructureNV type=" + std::to_string(ci->info.type) +
                       " flags=" + std::to_string(ci->info.flags) + " instances=" + std::to_string(ci->info.instanceCount) +
                       " geometries=" + std::to_string(ci->info.geometryCount);
    // Reads the geometry array up to its count; for a top-level structure that is 0 and the
    // pointer is not touched.
    for (uint32_t i = 0; i < ci->info.geometryCount; ++i)
      line += " g" + std::to_string(i) + "=" + std::to_string(ci->info.pGeometries[i].geometryType);
    Fake::log.push_back(line);
    *out = (VkAccelerationStructureNV) new int(0);
    return VK_SUCCESS;
  }
  static VKAPI_ATTR void VKAPI_CALL destroy(VkDevice, VkAccelerationStructureNV as, const VkAllocationCallbacks *)
  {
    Fake::log.push_back("vkDestroyAccelerationStructureNV");
    delete (int *)as;
  }
  static VKAPI_ATTR void VKAPI_CALL reqs(VkDevice, const VkAccelerationStructureMemoryRequirementsInfoNV *info,
    VkMemoryRequirements2 *r)
  {
    Fake::log.push_back("vkGetAccelerationStructureMemoryRequirementsNV type=" + std::to_string(info->type));
    const VkDeviceSize sizes[] = {8192, 3000, 5000}; // object, build scratch, update scratch
    // The query type serves as index, so a type above 2 would read past the three sizes.
    r->memoryRequirements = {sizes[info->type], 256, ~0u};
  }
  static VKAPI_ATTR VkResult VKAPI_CALL bind(VkDevice, uint32_t n, const VkBindAccelerationStructureMemoryInfoNV *b)
  {
    // The offset is logged as aligned or not, since its actual value depends on where the
    // allocator placed the structure.
    Fake::log.push_back("vkBindAccelerationStructureMemoryNV count=" + std::to_string(n) +
                        " aligned=" + std::to_string(b->memoryOffset % 256 == 0) + " indices=" + std::to_string(b->deviceIndexCount));
    return VK_SUCCESS;
  }
  static VKAPI_ATTR VkResult VKAPI_CALL handle(VkDevice, VkAccelerationStructureNV, size_t size, void *data)
  {
    Fake::log.push_back("vkGetAccelerationStructureHandleNV size=" + std::to_string(size));
    uint64_t h = 0xA5;
    // Writes eight bytes whatever size says; the logged size shows that the caller offered as
    // many.
    memcpy(data, &h, sizeof(h));
    return VK_SUCCESS;
  }
};
} // namespace

TEST_F(Resources, RaytracingStructuresCallLog)
{
  VulkanDevice &d = dev.device;
  // Without the first bit the ray-tracing path is off; the second adds the dedicated-allocation
  // structure to the buffers' create calls.
  d.extensionBits = d.extensionBit<RaytracingNV>() | d.extensionBit<DedicatedAllocationNV>();
  d.vkCreateAccelerationStructureNV = &FakeNV::create;
  d.vkDestroyAccelerationStructureNV = &FakeNV::destroy;
  d.vkGetAccelerationStructureMemoryRequirementsNV = &FakeNV::reqs;
  d.vkBindAccelerationStructureMemoryNV = &FakeNV::bind;
  d.vkGetAccelerationStructureHandleNV = &FakeNV::handle;
  bringUp(4096); // separate allocators
  // Made before the log is cleared, so its creation is not part of the expected calls.
  Buffer *vb = makeBuffer(1024);
  Fake::log.clear();
  RaytraceGeometryDescription geo[2];
  geo[0].type = RaytraceGeometryDescription::TRIANGLES;
  geo[0].data.triangles = {{vb, 0}, {vb, 0}, 3, 12, 0, 0x20000, 3, 0, 0};
  geo[1].type = RaytraceGeometryDescription::AABBS;
  geo[1].data.aabbs = {{vb, 0}, 1, 24, 0, 0};
  // 0xFF has more bits than there are build flags; the log shows 31, the five valid ones.
  RaytraceAccelerationStructure *bottom = dev.createRaytraceAccelerationStructure(geo, 2, 0xFF);
  EXPECT_EQ(bottom->deviceHandle, 0xA5u);
  EXPECT_EQ(bottom->getMemory().method, (uint32_t)POW2_ACCELERATION_STRUCTURE);
  ASSERT_NE(dev.raytraceScratchBuffer, nullptr);
  // One scratch buffer serves build and update, so it takes the larger of 3000 and 5000, rounded
  // up to 5120, a multiple of the 256 alignment.
  EXPECT_EQ(dev.raytraceScratchBuffer->desc.blockSize, 5120u);
  // The order matters: the handle is fetched after memory is bound, as Vulkan requires, and the
  // scratch sizes are asked for before the buffer is made. Usage 1535 is the nine core bits plus
  // the NV ray-tracing bit.
  EXPECT_EQ(Fake::log, (std::vector<std::string>{
                         "vkCreateAccelerationStructureNV type=1 flags=31 instances=0 geometries=2 g0=0 g1=1",
                         "vkGetAccelerationStructureMemoryRequirementsNV type=0",
                         "vkBindAccelerationStructureMemoryNV count=1 aligned=1 indices=0",
                         "vkGetAccelerationStructureHandleNV size=8",
                         "vkGetAccelerationStructureMemoryRequirementsNV type=1",
                         "vkGetAccelerationStructureMemoryRequirementsNV type=2",
                         "vkCreateBuffer size=5120 usage=1535 chain=1000026001",
                       }));
  Fake::log.clear();
  // Flags 0x21 lose the bit outside the valid five and arrive as 1. A top-level structure has
  // instances and no geometries.
  RaytraceAccelerationStructure *top = dev.createRaytraceAccelerationStructure(16, 0x21);
  EXPECT_EQ(Fake::log[0], "vkCreateAccelerationStructureNV type=0 flags=1 instances=16 geometries=0");
  // The same calls as before without vkCreateBuffer: the 5120 bytes are shared between structures
  // and grow just on demand.
  EXPECT_EQ(Fake::log.size(), 6u); // the scratch buffer is large enough
  for (RaytraceAccelerationStructure *as : {bottom, top})
  {
    ResourceAlgorithm<RaytraceAccelerationStructure>(*as).freeVulkanResource();
    dev.resPool<RaytraceAccelerationStructure>().free(as);
  }
  destroy(vb);
  // Kept by the device and not by a structure, so freeing the structures leaves it alive. The
  // pointer is cleared below so that it doesn't dangle.
  destroy(dev.raytraceScratchBuffer);
  dev.raytraceScratchBuffer = nullptr;

  // Dedicated NV chains: a forced-dedicated buffer and a pooled image ask for their own allocation.
  Fake::log.clear();
  // Destroyed at once; the fake doesn't log the destruction, so one line remains.
  destroy(makeBuffer(256, 1, true));
  ImageInfo ii;
  // The image asks for dedicated memory through its flags, the buffer above through
  // forceDedicated.
  ii.memFlags = ImageDescription::MEM_DEDICATED;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  Image *img = dev.createImage(ii);
  EXPECT_EQ(img->getMemory().method, (uint32_t)DEDICATED);
  ResourceAlgorithm<Image>(*img).freeVulkanResource();
  dev.resPool<Image>().free(img);
  // The chain numbers are the NV dedicated-allocation structures for buffers, ending in 001, and
  // for images, ending in 000.
  EXPECT_EQ(Fake::log, (std::vector<std::string>{"vkCreateBuffer size=256 usage=1535 chain=1000026001",
                         "vkCreateImage chain=1000026000"}));
}
