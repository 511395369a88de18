// The memory pool, pages and sub-allocators over a counting fake of vkAllocateMemory and vkFreeMemory.
#include "device_memory.h"
#include "memory_pages.h"
#include "suballocators.h"
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string.h>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// Device memory is host memory here, so mapped pointers can be written.
struct FakeMemory
{
  // The state is static because Vulkan entry points are plain function pointers without a place
  // for an object. failNext is the number of coming allocations that will fail.
  static inline int allocs = 0, frees = 0, maps = 0, failNext = 0;
  static inline std::map<VkDeviceMemory, std::vector<uint8_t>> live;
  static inline std::vector<VkStructureType> lastChain;
  static inline VkImage lastDedicatedImage = VK_NULL_HANDLE;
  static void reset()
  {
    allocs = frees = maps = failNext = 0;
    live.clear();
    lastChain.clear();
  }
  static VKAPI_ATTR VkResult VKAPI_CALL allocate(VkDevice, const VkMemoryAllocateInfo *ai, const VkAllocationCallbacks *,
    VkDeviceMemory *out)
  {
    // The chain is recorded before the failure check, so it describes the latest attempt whether
    // or not it succeeded.
    lastChain.clear();
    // Vulkan structures in a pNext chain begin with the same type and next fields, which lets the
    // walk pass over ones it does not know.
    for (auto *b = (const VkBaseInStructure *)ai->pNext; b; b = b->pNext)
    {
      lastChain.push_back(b->sType);
      if (b->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO)
        lastDedicatedImage = ((const VkMemoryDedicatedAllocateInfo *)b)->image;
    }
    // Counts down by itself: with failNext = 1 the next call fails and the one after it succeeds.
    if (failNext > 0)
    {
      --failNext;
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // Not touched by reset, so a handle is not given out again in a later test and a stale one
    // stays unknown.
    static uint64_t next = 0x1000;
    *out = (VkDeviceMemory)(next += 0x10);
    // Sizes above 64 MiB get an empty buffer, so tests can fill heaps of many GiB without using
    // that much real memory.
    live[*out].resize(ai->allocationSize <= (64u << 20) ? ai->allocationSize : 0);
    ++allocs;
    return VK_SUCCESS;
  }
  static VKAPI_ATTR void VKAPI_CALL release(VkDevice, VkDeviceMemory m, const VkAllocationCallbacks *)
  {
    // A handle that was never given out, or was freed before, is not in the map and fails the
    // test.
    EXPECT_EQ(live.erase(m), 1u) << "free of unknown memory";
    ++frees;
  }
  static VKAPI_ATTR VkResult VKAPI_CALL map(VkDevice, VkDeviceMemory m, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags, void **p)
  {
    // An allocation without a buffer is given a dummy address that is not null. It may be compared
    // with null but not written through.
    ++maps;
    *p = live[m].empty() ? (void *)0x10 : live[m].data();
    return VK_SUCCESS;
  }
};

// Heaps are pairs of size and heap flags; types are pairs of property flags and heap index. The
// position in the list becomes the index that the tests use.
VkPhysicalDeviceMemoryProperties props(std::vector<std::pair<VkDeviceSize, uint32_t>> heaps,
  std::vector<std::pair<uint32_t, uint32_t>> types)
{
  VkPhysicalDeviceMemoryProperties p = {};
  p.memoryHeapCount = (uint32_t)heaps.size();
  for (size_t i = 0; i < heaps.size(); ++i)
    p.memoryHeaps[i] = {heaps[i].first, heaps[i].second};
  p.memoryTypeCount = (uint32_t)types.size();
  for (size_t i = 0; i < types.size(); ++i)
    p.memoryTypes[i] = {types[i].first, types[i].second};
  return p;
}

const VkDeviceSize MiB = 1 << 20, GiB = 1ull << 30;

struct Memory : ::testing::Test
{
  VulkanDevice dev;
  VestaSettingsBlkHolder holder;
  vesta_test::CheckCaptureHooks hooks;
  std::unique_ptr<DeviceMemoryPool> pool;

  void SetUp() override
  {
    FakeMemory::reset();
    CheckCapture::clear();
    hooks.install();
    // The device is never initialised. A made-up handle and the three memory functions are what
    // the pool needs here.
    dev.device = (VkDevice)0x1;
    dev.vkAllocateMemory = &FakeMemory::allocate;
    dev.vkFreeMemory = &FakeMemory::release;
    dev.vkMapMemory = &FakeMemory::map;
    // The settings block is shared by the whole process, so limits set by one test are cleared
    // before and after each test.
    get_settings_blk()->clearData();
  }
  void TearDown() override
  {
    // The pool goes first, while the fake functions and the hooks are still in place for whatever
    // its destruction frees or reports.
    pool.reset();
    get_settings_blk()->clearData();
    hooks.restore();
  }
  // Call this before the pool or allocator that should see the values is initialised, since limits
  // and page counts are taken at that point.
  void settings(const char *text) { get_settings_blk()->loadText(text, (int)strlen(text)); }
  // Separate device and host heaps: type 0 device local, 1 host visible coherent, 2 host cached, 3 device local host visible.
  DeviceMemoryPool &separate()
  {
    pool = std::make_unique<DeviceMemoryPool>(dev);
    pool->init(props({{8 * GiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}, {16 * GiB, 0}},
      {{1, 0}, {2 | 4, 1}, {2 | 4 | 8, 1}, {1 | 2 | 4, 0}}));
    return *pool;
  }
  // By default a single type with the four lowest property bits: device local, host visible,
  // coherent and cached. Like separate(), it replaces the current pool, so a reference returned
  // earlier is dead after the call.
  DeviceMemoryPool &unified(uint32_t flags = 0xF, VkDeviceSize size = 2 * GiB)
  {
    pool = std::make_unique<DeviceMemoryPool>(dev);
    pool->init(props({{size, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}}, {{flags, 0}}));
    return *pool;
  }
  static AllocationDesc request(VkDeviceSize size, VkDeviceSize align = 1, uint32_t res = RESOURCE_BUFFER)
  {
    AllocationDesc d;
    d.reqs.requirements.size = size;
    d.reqs.requirements.alignment = align;
    d.reqs.requirements.memoryTypeBits = ~0u;
    // Static because the description points at an entry after the function has returned. Requests
    // for one resource type share an entry, and the type doubles as the index, so the three types
    // must have the values 0, 1 and 2.
    static Resource askers[] = {{RESOURCE_BUFFER, true}, {RESOURCE_IMAGE, true}, {RESOURCE_ACCELERATION_STRUCTURE, true}};
    d.obj = &askers[res];
    d.obj->setHandle(0xABC);
    return d;
  }
};
} // namespace

TEST_F(Memory, ConfigurationAndClassListsPerLayout)
{
  // Separate heaps: class 0 puts the device-local, not host-visible type first.
  DeviceMemoryPool &p = separate();
  EXPECT_EQ(p.getConfiguration(), DeviceMemoryConfiguration::SEPARATE_HEAPS);
  // Both are device local; type 3 comes second because it is host visible too.
  EXPECT_EQ(p.classTypes(DeviceMemoryClass::DEVICE_RESIDENT_IMAGE), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(p.classTypes(DeviceMemoryClass::DEVICE_RESIDENT_BUFFER), (std::vector<uint32_t>{0, 3}));
  // Reading on the host asks for cached memory, which type 2 alone offers outside the device heap.
  EXPECT_EQ(p.classTypes(DeviceMemoryClass::HOST_RESIDENT_HOST_READ_WRITE_BUFFER), (std::vector<uint32_t>{2}));
  // For writing, the uncached host type comes first, then the cached one, and device-local memory
  // is the last resort.
  EXPECT_EQ(p.classTypes(DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER), (std::vector<uint32_t>{1, 2, 3}));
  // Here the order turns round: device-local memory the host can write is preferred, and plain
  // host memory is the fallback.
  EXPECT_EQ(p.classTypes(DeviceMemoryClass::DEVICE_RESIDENT_HOST_WRITE_ONLY_BUFFER), (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: Memory class 'device resident image' uses memory type..."), 1);
  // One heap, type 0xF: unified cached (the software driver's layout: every class lists type 0).
  DeviceMemoryPool &u = unified(0xF);
  EXPECT_EQ(u.getConfiguration(), DeviceMemoryConfiguration::UNIFIED_CACHED);
  for (uint32_t c = 0; c < 7; ++c)
    EXPECT_EQ(u.classTypes((DeviceMemoryClass)c), (std::vector<uint32_t>{0})) << c;
  // One heap without a cached type: unified uncached, host-cached classes get nothing.
  DeviceMemoryPool &n = unified(1 | 2 | 4);
  EXPECT_EQ(n.getConfiguration(), DeviceMemoryConfiguration::UNIFIED_UNCACHED);
  EXPECT_TRUE(n.classTypes(DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER).empty());
  // With no type in the class the allocation returns an empty result instead of picking an
  // unsuitable type.
  EXPECT_FALSE(n.allocate(DeviceMemoryClassAllocationInfo{64, ~0u, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER}));
}

TEST_F(Memory, StableOrderForEqualTypes)
{
  pool = std::make_unique<DeviceMemoryPool>(dev);
  // Types 0, 2 and 4 are identical, type 3 is also coherent, and type 1 is not host visible. The
  // expected list therefore starts with 3, keeps 0, 2, 4 in index order and leaves out 1.
  pool->init(props({{GiB, 1}, {GiB, 0}}, {{2, 1}, {1, 0}, {2, 1}, {2 | 4, 1}, {2, 1}}));
  EXPECT_EQ(pool->classTypes(DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER), (std::vector<uint32_t>{3, 0, 2, 4}));
}

TEST_F(Memory, AllocateMapsHostVisibleAndCounts)
{
  DeviceMemoryPool &p = separate();
  DeviceMemory d = p.allocate(DeviceMemoryTypeAllocationInfo{4 * MiB, 0});
  ASSERT_TRUE(d);
  // Type 0 is not host visible and stays unmapped, so the one map call counted below belongs to
  // type 1.
  EXPECT_EQ(d.pointer, nullptr);
  DeviceMemory h = p.allocate(DeviceMemoryTypeAllocationInfo{MiB, 1});
  ASSERT_TRUE(h);
  EXPECT_NE(h.pointer, nullptr);
  EXPECT_EQ(FakeMemory::maps, 1);
  EXPECT_EQ(p.heaps[0].inUse, 4 * MiB);
  EXPECT_EQ(p.heaps[1].inUse, MiB);
  p.free(d);
  p.free(h);
  EXPECT_EQ(p.allocationCount, 2u);
  EXPECT_EQ(p.freeCount, 2u);
  EXPECT_EQ(p.heaps[0].inUse, 0u);
  EXPECT_TRUE(FakeMemory::live.empty());

  // The message numbers the attempt as 3, one more than the two successes so far, while
  // allocationCount stays at 2. The use it prints is 0 because both blocks were freed before.
  FakeMemory::failNext = 1;
  EXPECT_FALSE(p.allocate(DeviceMemoryTypeAllocationInfo{MiB, 0}));
  EXPECT_EQ(CheckCapture::logsWith(3, "vulkan: allocation 3 failed due to [vulkan error], asked 1.000000 MiBytes of memory type "
                                      "0 from device heap 0 (0 of 8192(8192 max) Mb used)"),
    1);
  EXPECT_EQ(p.allocationCount, 2u);
  // Class allocation skips the failing type and takes the next one of the class.
  FakeMemory::failNext = 1;
  DeviceMemory c = p.allocate(DeviceMemoryClassAllocationInfo{MiB, ~0u, DeviceMemoryClass::DEVICE_RESIDENT_BUFFER});
  EXPECT_EQ(c.memType, 3u);
  p.free(c);
}

TEST_F(Memory, DedicatedChainsByExtension)
{
  DeviceMemoryPool &p = separate();
  // The third field is the dedicated buffer and the fourth the dedicated image; this one asks for
  // image 0x77.
  DeviceMemoryTypeAllocationInfo info{MiB, 0, VK_NULL_HANDLE, (VkImage)0x77};
  p.free(p.allocate(info));
  EXPECT_TRUE(FakeMemory::lastChain.empty()) << "neither extension enabled";
  dev.extensionBits = VulkanDevice::extensionBit<DedicatedAllocationKHR>() | VulkanDevice::extensionBit<DedicatedAllocationNV>();
  p.free(p.allocate(info));
  // With both extensions on, both structures are chained, the KHR one first.
  ASSERT_EQ(FakeMemory::lastChain.size(), 2u);
  EXPECT_EQ(FakeMemory::lastChain[0], VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
  EXPECT_EQ(FakeMemory::lastDedicatedImage, (VkImage)0x77);
  EXPECT_EQ(FakeMemory::lastChain[1], VK_STRUCTURE_TYPE_DEDICATED_ALLOCATION_MEMORY_ALLOCATE_INFO_NV);
  p.free(p.allocate(DeviceMemoryTypeAllocationInfo{MiB, 0}));
  EXPECT_TRUE(FakeMemory::lastChain.empty()) << "no dedicated target";
  dev.extensionBits = 0;
}

TEST_F(Memory, LimitsSoftSummaryAndHeapSize)
{
  settings("vulkan{heap0{softLimitMb:i64=256;} heap1{softLimitMb:i64=0;}}");
  pool = std::make_unique<DeviceMemoryPool>(dev);
  // Type n lives in heap n here. Heaps 0 and 2 are device local with 1 GiB and 8 GiB, and heap 1
  // is a host heap.
  pool->init(props({{GiB, 1}, {GiB, 0}, {8 * GiB, 1}}, {{1, 0}, {2, 1}, {1, 2}}));
  DeviceMemoryPool &p = *pool;
  // The summary equals the 8 GiB of heap 2, not the 9 GiB that the two device-local heaps have
  // together.
  EXPECT_EQ(p.deviceLocalSummaryLimit, 8 * GiB);
  EXPECT_EQ(p.hostSummaryLimit, 0u);
  // A limit of 0 means nothing may be allocated, not that the heap is unlimited; a single byte is
  // refused.
  EXPECT_FALSE(p.allocate(DeviceMemoryTypeAllocationInfo{1, 1})) << "soft limit 0";
  EXPECT_EQ(CheckCapture::logsWith(3, "failed due to [soft limit]"), 1);
  DeviceMemory a = p.allocate(DeviceMemoryTypeAllocationInfo{200 * MiB, 0});
  ASSERT_TRUE(a);
  // 200 + 57 = 257 MiB, one more than the limit of 256.
  EXPECT_FALSE(p.allocate(DeviceMemoryTypeAllocationInfo{57 * MiB, 0}));
  EXPECT_EQ(CheckCapture::logsWith(3, "failed due to [soft limit]"), 2);
  // Heap 2 has no soft limit: only its physical size counts, but its use counts towards the summary.
  DeviceMemory big = p.allocate(DeviceMemoryTypeAllocationInfo{8 * GiB - 100 * MiB, 2});
  ASSERT_TRUE(big);
  // 8092 + 150 MiB is more than the 8192 the heap has. The summary is exceeded as well, but the
  // heap's own size is what gets reported.
  EXPECT_FALSE(p.allocate(DeviceMemoryTypeAllocationInfo{150 * MiB, 2})) << "heap size";
  EXPECT_EQ(CheckCapture::logsWith(3, "failed due to [heap size limit]"), 1);
  // Heap 0 itself would allow this, as 200 + 50 = 250 MiB is below 256. Over the device-local
  // heaps it makes 200 + 8092 + 50 = 8342 MiB against a summary of 8192.
  EXPECT_FALSE(p.allocate(DeviceMemoryTypeAllocationInfo{50 * MiB, 0}));
  EXPECT_EQ(CheckCapture::logsWith(3, "failed due to [summary soft limit]"), 1);
  p.free(big);
  p.free(a);
  EXPECT_TRUE(FakeMemory::live.empty());
}

TEST_F(Memory, BudgetReplacesUnlimitedHeapsAndIsReportedOnce)
{
  DeviceMemoryPool &p = separate();
  VkPhysicalDeviceMemoryBudgetPropertiesEXT budget = {};
  budget.heapBudget[0] = 1 * GiB;
  budget.heapBudget[1] = 2 * GiB;
  // No soft limits are configured, so the budget takes the place of the heap sizes as the limit of
  // each heap and in both summaries.
  p.applyBudget(budget);
  EXPECT_EQ(p.heaps[0].limit, GiB);
  EXPECT_EQ(p.deviceLocalSummaryLimit, GiB);
  EXPECT_EQ(p.hostSummaryLimit, 2 * GiB);
  // Not enforced without a soft limit, but said once.
  DeviceMemory a = p.allocate(DeviceMemoryTypeAllocationInfo{GiB + MiB, 0});
  DeviceMemory b = p.allocate(DeviceMemoryTypeAllocationInfo{MiB, 0});
  EXPECT_TRUE(a && b);
  // Both allocations end above the 1 GiB budget, yet the message appears a single time.
  EXPECT_EQ(CheckCapture::logsWith(3, "vulkan: heap 0 goes past its budget"), 1);
  p.free(a);
  p.free(b);
  // A pool that was not initialised has no heaps, and applying a budget to it raises an assertion.
  DeviceMemoryPool empty(dev);
  empty.applyBudget(budget);
  EXPECT_TRUE(CheckCapture::hasAssert("heaps.size()"));
}

TEST_F(Memory, ByteSizesAndStatistics)
{
  struct
  {
    uint64_t v;
    // GiB is the largest unit, so 1 << 40 is shown as 1024 GiBytes. The last value, 2^64 - 1,
    // rounds to 2^34 GiB when converted to floating point.
    const char *text;
  } cases[] = {{0, "0.000000 Bytes"}, {1023, "1023.000000 Bytes"}, {1024, "1.000000 KiBytes"}, {1536, "1.500000 KiBytes"},
    {GiB, "1.000000 GiBytes"}, {1ull << 40, "1024.000000 GiBytes"}, {~0ull, "17179869184.000000 GiBytes"}};
  for (auto &c : cases)
    EXPECT_STREQ(byte_size_unit(c.v).str(), c.text) << c.v;
  pool = std::make_unique<DeviceMemoryPool>(dev);
  // A heap of size 0 and a pool without allocations would both divide by zero, in the percentage
  // and in the average; the expected text is plain zeros.
  pool->init(props({{0, 1}, {GiB, 0}}, {{2, 1}}));
  pool->printStats();
  EXPECT_EQ(CheckCapture::logsWith(3, "Heap 0 (device local): 0.000000 Bytes of 0.000000 Bytes in use (0.000000%, 0.000000 Bytes max)"),
    1);
  EXPECT_EQ(CheckCapture::logsWith(3, "0 allocations and 0 frees leaves 0 allocations in use"), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "0.000000 Bytes in use, 0.000000 Bytes avrg allocation size"), 1);
}

TEST_F(Memory, FixedPagePlacesAndRelease)
{
  DeviceMemoryPool &p = unified();
  // The allocator only serves as the page's owner here. It is not initialised, and the page is
  // driven directly.
  SuballocPow2Allocator owner(p);
  owner.initBase(0, 0);
  FixedOccupancyPage page;
  ASSERT_TRUE(page.init(owner, SubAllocationMethod::ANY_RESOURCE, 2 * MiB, 1024));
  // 2 MiB / 1024 = 2048 blocks.
  EXPECT_EQ(page.totalPlaces, 2048u);
  ResourceMemory r1, r2;
  ASSERT_TRUE(page.occupy(r1, request(1000), 0));
  EXPECT_EQ(r1.offset, 2 * MiB - 1024) << "highest block first";
  ASSERT_TRUE(page.occupy(r2, request(1000), 0));
  EXPECT_EQ(r2.offset, 2 * MiB - 2048);
  EXPECT_EQ(page.getOccupiedCount(), 2u);
  page.free(r2);
  page.free(r1);
  EXPECT_FALSE(page.isValid()) << "the last free returns the page";
  EXPECT_EQ(FakeMemory::frees, 1);

  FixedOccupancyPage big;
  // Only 8 blocks of 256 KiB fit into 2 MiB, so the ninth request fails even though it asks for
  // one byte.
  ASSERT_TRUE(big.init(owner, SubAllocationMethod::ANY_RESOURCE, 2 * MiB, 256 * 1024));
  std::vector<ResourceMemory> all(9);
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(big.occupy(all[i], request(256 * 1024), 0));
  EXPECT_FALSE(big.occupy(all[8], request(1), 0));
  for (int i = 0; i < 8; ++i)
    big.free(all[i]);
  EXPECT_FALSE(big.isValid());
}

TEST_F(Memory, FreeListPageFirstFitSplitAndMerge)
{
  DeviceMemoryPool &p = unified();
  SuballocFreeListAllocator owner(p);
  owner.initBase(0, 0);
  FreeListPage page;
  const VkDeviceSize size = 16 * MiB;
  ASSERT_TRUE(page.init(owner, SubAllocationMethod::ANY_RESOURCE, size));
  ResourceMemory a, b, c;
  ASSERT_TRUE(page.occupy(a, request(100, 256), 0));
  EXPECT_EQ(a.offset, 0u);
  ASSERT_EQ(page.freeList.size(), 1u);
  EXPECT_EQ(page.freeList[0].offset, 100u);
  ASSERT_TRUE(page.occupy(b, request(100, 256), 0));
  // b needs a multiple of 256, so it skips the bytes from 100 to 256. They stay in the list as a
  // hole of 156 bytes, and the remainder starts at 256 + 100 = 356.
  EXPECT_EQ(b.offset, 256u);
  ASSERT_EQ(page.freeList.size(), 2u);
  EXPECT_EQ(page.freeList[0].offset, 100u);
  EXPECT_EQ(page.freeList[0].size, 156u);
  EXPECT_EQ(page.freeList[1].offset, 356u);
  // First fit after a free: the hole at the start is taken again.
  page.free(a);
  // Freeing a joined its 100 bytes with the 156 behind them, and without that merge a request of
  // 200 would not fit at offset 0.
  ASSERT_TRUE(page.occupy(c, request(200, 1), 0));
  EXPECT_EQ(c.offset, 0u);
  page.free(c);
  // Granularity raises the alignment.
  ResourceMemory g;
  ASSERT_TRUE(page.occupy(g, request(10, 1), 1024));
  EXPECT_EQ(g.offset, 0u);
  ResourceMemory g2;
  // The second block starts at 1024 and not at 10, so two resources do not share a granule.
  ASSERT_TRUE(page.occupy(g2, request(10, 1), 1024));
  EXPECT_EQ(g2.offset, 1024u);
  page.free(g);
  page.free(g2);
  // A request of the whole free space is refused.
  ResourceMemory whole;
  // b still holds 100 bytes, so this asks for exactly what is free, in two ranges on either side
  // of b.
  EXPECT_FALSE(page.occupy(whole, request(size - 100, 1), 0));
  page.free(b);
  EXPECT_FALSE(page.isValid()) << "one range over the page again, and released";
  EXPECT_TRUE(FakeMemory::live.empty());
  EXPECT_TRUE(CheckCapture::asserts.empty());
  // Even when that space is one range.
  FreeListPage fresh;
  ASSERT_TRUE(fresh.init(owner, SubAllocationMethod::ANY_RESOURCE, size));
  EXPECT_FALSE(fresh.occupy(whole, request(size, 1), 0));
  // This page had no allocation whose free could release it, so it is shut down by hand.
  fresh.shutdown();
}

TEST_F(Memory, LinearPageRefusesTheExactEndAndRewinds)
{
  DeviceMemoryPool &p = unified();
  SuballocRingedAllocator owner(p);
  owner.initBase(0, 0);
  LinearOccupancyPage page;
  ASSERT_TRUE(page.init(owner, SubAllocationMethod::ANY_RESOURCE, 4096));
  ResourceMemory a, b, c;
  ASSERT_TRUE(page.occupy(a, request(1000, 1), 0));
  ASSERT_TRUE(page.occupy(b, request(100, 512), 0));
  EXPECT_EQ(b.offset, 1024u);
  // a fills 0 to 1000, b is aligned up to 1024 and ends at 1124. A request of 2972 would end at
  // 4096 and is refused, while 2971 ends at 4095 and fits.
  EXPECT_FALSE(page.occupy(c, request(4096 - 1124, 1), 0)) << "would end exactly at the page end";
  ASSERT_TRUE(page.occupy(c, request(4096 - 1125, 1), 0));
  page.free(a);
  page.free(b);
  page.free(c);
  // Space is not reclaimed block by block: the fill offset returns to 0 when the last user is
  // gone.
  EXPECT_EQ(page.fillOffset, 0u);
  // Unlike the fixed and free-list pages, an empty linear page keeps its memory, so shutdown has
  // to return it.
  EXPECT_TRUE(page.isValid()) << "the memory stays with the page";
  page.shutdown();
  EXPECT_TRUE(FakeMemory::live.empty());
}

TEST_F(Memory, MemoryMapOfAHalfUsedPage)
{
  DeviceMemoryPool &p = unified();
  SuballocPow2Allocator owner(p);
  owner.initBase(0, 0);
  FixedOccupancyPage page;
  // 32 blocks of 64 KiB, one for each column of the map. Blocks are taken from the top, so 16 of
  // them fill the right half and leave 16 blanks on the left.
  ASSERT_TRUE(page.init(owner, SubAllocationMethod::ANY_RESOURCE, 2 * MiB, 2 * MiB / 32));
  std::vector<ResourceMemory> r(16);
  for (auto &m : r)
    ASSERT_TRUE(page.occupy(m, request(1), 0));
  // The category goes into the upper 16 bits and the page into the lower ones, so (2, 5) prints as
  // 00020005.
  page.printMemoryMap(toAllocatorIndex(2, 5));
  std::string full;
  for (int i = 0; i < 16; ++i)
    full += "\u2588";
  EXPECT_EQ(CheckCapture::logsWith(3, "vulkan: page {00020005} 002Mb map [" + std::string(16, ' ') + full + "]"), 1);
  for (auto &m : r)
    page.free(m);
  // The page size must divide evenly into map steps, and 1001 does not.
  PageMemMap bad(1001, 0);
  EXPECT_TRUE(CheckCapture::hasAssert("(pageSize & step) == 0"));
  PageMemMap map(2 * MiB, 0);
  // A block that starts at the page end lies one column past the last and is rejected by the
  // assertion.
  map.markFreeBlock(2 * MiB, 10);
  EXPECT_TRUE(CheckCapture::hasAssert("from < totalIndexes"));
}

TEST_F(Memory, Pow2CategoriesAndEdges)
{
  DeviceMemoryPool &p = unified();
  SuballocPow2Allocator a(p);
  a.initBase(0, 0);
  a.init();
  // Block sizes double from 1 KiB to 256 KiB, which makes nine categories.
  EXPECT_EQ(a.categories.size(), 9u);
  // A size is rounded up to the next power of two, so 1025 takes a 2048 block. Sizes above 256 KiB
  // are refused, and so is an alignment larger than the block: 1000 bytes aligned to 4096 do not
  // move up to a bigger category.
  struct
  {
    VkDeviceSize size, align;
    bool ok;
    VkDeviceSize block;
  } cases[] = {{1000, 1, true, 1024}, {1025, 1, true, 2048}, {256 * 1024, 1, true, 256 * 1024}, {300 * 1024, 1, false, 0},
    {600 * 1024, 1, false, 0}, {1000, 4096, false, 0}, {4096, 4096, true, 4096}, {1, 1, true, 1024}};
  for (auto &c : cases)
  {
    ResourceMemory r;
    EXPECT_EQ(a.alloc(r, request(c.size, c.align)), c.ok) << c.size;
    if (!c.ok)
      continue;
    EXPECT_EQ(r.size, c.block);
    // Blocks lie at multiples of their own size, so an alignment up to the block size is met
    // without padding.
    EXPECT_EQ(r.offset % c.block, 0u);
    a.free(r);
    EXPECT_EQ(r.allocatorIndex, ~0u);
    // The first free set the index to ~0, which is how the second one is recognised; it is logged
    // and changes nothing.
    a.free(r);
    EXPECT_EQ(CheckCapture::logsWith(1, "vulkan: double free / wrong allocator for res mem 0 [FFFFFFFF]"), 1);
    CheckCapture::clear();
  }
  a.shutdown();
  EXPECT_TRUE(FakeMemory::live.empty());

  settings("vulkan{allocators{pow2{minSizeBit:i=8; maxPages:i=2;}}}");
  SuballocPow2Allocator g(p);
  // minSizeBit 8 asks for blocks of 256 bytes, but a granularity of 1024 forces the minimum up.
  g.initBase(0, 1024);
  g.init();
  EXPECT_EQ(g.minSize, 1024u) << "raised to the granularity";
  // Two full pages of 256 KiB blocks (8 each), then nothing more.
  std::vector<ResourceMemory> held(17);
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(g.alloc(held[i], request(256 * 1024)));
  // Both pages allowed by maxPages are full, so the request fails instead of opening a third.
  EXPECT_FALSE(g.alloc(held[16], request(256 * 1024)));
  // Emptying page 0 leaves an empty slot that the next allocation reuses.
  for (int i = 0; i < 8; ++i)
    g.free(held[i]);
  ASSERT_TRUE(g.alloc(held[16], request(256 * 1024)));
  EXPECT_EQ(getPageIdx(held[16].allocatorIndex), 0u);
  // Category 8 holds blocks of 1024 << 8 = 256 KiB.
  EXPECT_EQ(getCatIdx(held[16].allocatorIndex), 8u);
  AllocatorStats s = g.getStats();
  EXPECT_EQ(s.vkAllocs, 2u);
  EXPECT_EQ(s.allocs, 9u);
  EXPECT_EQ(s.total, 4 * MiB);
  // Page 1 is full and page 0 has one of its 8 blocks in use, which leaves 7 blocks of overhead in
  // 4 MiB.
  EXPECT_EQ(s.overhead, 7u * 256 * 1024);
  EXPECT_STREQ(s.name, "pow2 mem offset allocator");
  for (int i = 8; i < 17; ++i)
    g.free(held[i]);
  g.shutdown();
  EXPECT_TRUE(FakeMemory::live.empty());
}

TEST_F(Memory, FreeListBucketsAndRefusal)
{
  DeviceMemoryPool &p = unified();
  SuballocFreeListAllocator a(p);
  a.initBase(0, 0);
  a.init();
  ResourceMemory small, big, huge;
  // The buckets split at 1 MiB: one byte less goes to bucket 0 and exactly 1 MiB to bucket 1. Each
  // takes a page of its own, hence the two device allocations below.
  ASSERT_TRUE(a.alloc(small, request(MiB - 1)));
  EXPECT_EQ(getCatIdx(small.allocatorIndex), 0u);
  ASSERT_TRUE(a.alloc(big, request(MiB)));
  EXPECT_EQ(getCatIdx(big.allocatorIndex), 1u);
  // 2 MiB is already too much for the larger bucket, so the request is turned down without a new
  // page.
  EXPECT_FALSE(a.alloc(huge, request(2 * MiB)));
  EXPECT_EQ(a.getStats().vkAllocs, 2u);
  a.free(small);
  a.free(big);
  // Freed a second time on purpose, to provoke the double free message.
  a.free(big);
  EXPECT_EQ(CheckCapture::logsWith(1, "vulkan: double free / wrong allocator"), 1);
  a.shutdown();
  EXPECT_TRUE(FakeMemory::live.empty());
}

TEST_F(Memory, RingHalfPageRefusalNextPageAndIntegrity)
{
  DeviceMemoryPool &p = unified();
  SuballocRingedAllocator a(p);
  a.initBase(0, 0);
  a.init();
  ResourceMemory r;
  // Requests must be smaller than half a page, and 4 MiB is exactly half of the 8 MiB page.
  EXPECT_FALSE(a.alloc(r, request(4 * MiB)));
  EXPECT_EQ(FakeMemory::allocs, 0) << "refused before any page is made";
  std::vector<ResourceMemory> held;
  // Each page of 8 MiB takes one 3 MiB and one 3 MiB - 1 request; more would end at or past the page end.
  for (int i = 0; i < 8; ++i)
  {
    held.emplace_back();
    ASSERT_TRUE(a.alloc(held.back(), request(3 * MiB, 1))) << i;
    // Two requests of 3 MiB end at 6 MiB and a third would end at 9, so the page changes after
    // every second one: i = 0 and 1 on page 0, up to 6 and 7 on page 3.
    EXPECT_EQ(getPageIdx(held.back().allocatorIndex), (uint32_t)i / 2);
  }
  ResourceMemory extra;
  EXPECT_FALSE(a.alloc(extra, request(3 * MiB, 1))) << "a fifth page is never made";
  EXPECT_EQ(a.failedAllocs, 1u);
  // Moves the last allocation into the past so that the age check in getStats takes the blocks
  // still held for a leak.
  a.lastAllocTime -= 1000000000ll; // long ago
  a.getStats();
  EXPECT_EQ(CheckCapture::logsWith(1, "vulkan: ringed allocator are compromised"), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "vulkan: ring page 3 have 2 refs"), 1);
  for (auto &m : held)
    a.free(m);
  // With the pages emptied the ring can go on, and the request that failed before now succeeds.
  ASSERT_TRUE(a.alloc(extra, request(3 * MiB, 1)));
  EXPECT_EQ(extra.offset, 0u) << "the emptied page rewound";
  a.free(extra);
  a.shutdown();
  EXPECT_TRUE(FakeMemory::live.empty());
}

TEST_F(Memory, DedicatedAllocatorSlotsLeaksAndWrongFrees)
{
  DeviceMemoryPool &p = separate();
  DedicatedAllocator a(p);
  a.initBase(1, 0);
  a.init();
  ResourceMemory r1, r2;
  AllocationDesc d = request(4096);
  d.forceDedicated = 1;
  ASSERT_TRUE(a.alloc(r1, d));
  // The index of a dedicated allocation is its slot number.
  EXPECT_EQ(r1.allocatorIndex, 0u);
  EXPECT_NE(r1.pointer, nullptr);
  ASSERT_TRUE(a.alloc(r2, request(8192)));
  EXPECT_EQ(r2.allocatorIndex, 1u);
  a.free(r1);
  ResourceMemory r3;
  ASSERT_TRUE(a.alloc(r3, request(1024)));
  EXPECT_EQ(r3.allocatorIndex, 0u) << "the first free slot";
  // A copy with a valid slot but a different memory handle. The free compares the handle with the
  // slot's and refuses, so r2 stays allocated and is still in the statistics below.
  ResourceMemory wrong = r2;
  wrong.deviceMemory = (VkDeviceMemory)0x9;
  a.free(wrong);
  EXPECT_EQ(CheckCapture::logsWith(1, "vulkan: double free / wrong allocator"), 1);
  AllocatorStats s = a.getStats();
  EXPECT_EQ(s.vkAllocs, 2u);
  EXPECT_EQ(s.total, 8192u + 1024u);
  a.shutdown();
  // r2 and r3 were never freed. Shutdown reports each with its size and still returns their memory
  // to the pool.
  EXPECT_EQ(CheckCapture::logsWith(1, "Kb memory in dedicated allocator"), 2);
  EXPECT_EQ(CheckCapture::logsWith(1, ": 8 Kb memory in dedicated allocator"), 1);
  EXPECT_TRUE(FakeMemory::live.empty());

  AllocationDesc as = request(64, 1, RESOURCE_ACCELERATION_STRUCTURE);
  as.forceDedicated = 1;
  ResourceMemory r4;
  // Forcing a dedicated allocation works for the buffer above but not for an acceleration
  // structure. The fatal error is captured here, so the call goes on to return false.
  EXPECT_FALSE(a.alloc(r4, as));
  EXPECT_TRUE(CheckCapture::fatalContains("vulkan: unsupported force dedicated resource type"));
}

TEST_F(Memory, RandomisedNoOverlapInsidePages)
{
  // A large heap keeps the heap size limit out of the way, so refusals come from the allocators'
  // own rules.
  DeviceMemoryPool &p = unified(0xF, 64 * GiB);
  std::unique_ptr<AbstractAllocator> allocators[3] = {std::make_unique<SuballocPow2Allocator>(p),
    std::make_unique<SuballocFreeListAllocator>(p), std::make_unique<SuballocRingedAllocator>(p)};
  // A fixed seed makes the sequence the same on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (auto &a : allocators)
  {
    a->initBase(0, 0);
    a->init();
    std::vector<ResourceMemory> live;
    for (int step = 0; step < 4000; ++step)
    {
      // About one step in three frees something, and above 300 live blocks a step always does,
      // which bounds the pairwise check below.
      if (!live.empty() && (rng() % 3 == 0 || live.size() > 300))
      {
        size_t i = rng() % live.size();
        a->free(live[i]);
        // The last entry fills the gap, which avoids shifting the vector; its order has no meaning
        // here.
        live[i] = live.back();
        live.pop_back();
        continue;
      }
      // Sizes run from 256 to 262143 bytes and alignments from 1 to 256, within what each of the
      // three allocators can serve.
      VkDeviceSize size = 256 + rng() % (256 * 1024 - 256);
      VkDeviceSize align = VkDeviceSize(1) << (rng() % 9);
      ResourceMemory r;
      // A refusal is no failure, since page counts are limited; the test judges only what was
      // handed out.
      if (!a->alloc(r, request(size, align)))
        continue;
      ASSERT_EQ(r.offset % align, 0u);
      const std::vector<uint8_t> &mem = FakeMemory::live[r.deviceMemory];
      // The fake's buffer has the real length of the allocation, so this catches a block that runs
      // past the end of its page.
      ASSERT_LE(r.offset + size, mem.size()) << "inside its page";
      for (const ResourceMemory &o : live)
      {
        // Offsets can be compared only within one device allocation; in different ones equal
        // offsets are normal.
        if (o.deviceMemory == r.deviceMemory)
        {
          ASSERT_TRUE(r.offset + size <= o.offset || o.offset + o.requestedSize <= r.offset) << "overlap";
        }
      }
      // Set to the asked size after the allocation, so the overlap check uses the bytes the caller
      // may touch and not a rounded block size.
      r.requestedSize = size;
      live.push_back(r);
    }
    for (auto &r : live)
      a->free(r);
    a->shutdown();
    // Checked for each allocator in turn, so memory left over by one is not blamed on the next.
    EXPECT_TRUE(FakeMemory::live.empty());
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());
}
