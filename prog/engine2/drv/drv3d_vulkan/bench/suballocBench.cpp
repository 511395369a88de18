// Mixed allocate/free traffic through each sub-allocator against a plain first-fit allocator over a std::map,
// with sizes from 256 B to 256 KiB. Device memory comes from a fake that hands out host addresses only.
#include "device_memory.h"
#include "memory_pages.h"
#include "suballocators.h"

#include <benchmark/benchmark.h>
#include <map>
#include <random>
#include <vector>

using namespace drv3d_vulkan;

namespace
{
// Handles come from a counter, so each one is distinct and non-null: the first is 0x1010, the next
// 0x1020. No memory stands behind them.
VKAPI_ATTR VkResult VKAPI_CALL fake_alloc(VkDevice, const VkMemoryAllocateInfo *, const VkAllocationCallbacks *, VkDeviceMemory *out)
{
  static uint64_t next = 0x1000;
  *out = (VkDeviceMemory)(next += 0x10);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_free(VkDevice, VkDeviceMemory, const VkAllocationCallbacks *) {}

constexpr int REQUESTS = 1000000;
constexpr size_t LIVE = 256;

// The request sequence is fixed by the constant seed, so benchmarks given the same max_size replay
// identical sizes and victim picks.
struct Traffic
{
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> victims;
  explicit Traffic(uint32_t max_size)
  {
    std::mt19937 rng(42);
    sizes.resize(REQUESTS);
    victims.resize(REQUESTS);
    for (int i = 0; i < REQUESTS; ++i)
    {
      // Sizes run from 256 to max_size - 1, so max_size must be above 256 or the modulus is zero
      // or wraps. For 256 KiB the largest request is 262143 bytes.
      sizes[i] = 256 + rng() % (max_size - 256);
      victims[i] = rng();
    }
  }
};

// The yardstick: first fit over free ranges kept in a map by offset, with coalescing on free.
class MapFirstFit
{
public:
  explicit MapFirstFit(uint64_t size) { freeRanges[0] = size; }
  bool alloc(uint64_t size, uint64_t &offset)
  {
    // The map is ordered by offset, so the first range that is large enough is also the lowest
    // one.
    for (auto it = freeRanges.begin(); it != freeRanges.end(); ++it)
      if (it->second >= size)
      {
        offset = it->first;
        // Offset and remainder are read before the erase, which invalidates the iterator. Taking
        // 256 from a range of 1024 at 0 leaves 768 at 256.
        uint64_t rest = it->second - size;
        freeRanges.erase(it);
        if (rest)
          freeRanges[offset + size] = rest;
        return true;
      }
    return false;
  }
  void free(uint64_t offset, uint64_t size)
  {
    // Finds the free range following the freed one. With free ranges of 256 at 0 and 512 at 512,
    // freeing 256 at 256 first absorbs the follower (768 at 256), then grows the predecessor to
    // 1024 at 0.
    auto next = freeRanges.lower_bound(offset);
    if (next != freeRanges.end() && offset + size == next->first)
    {
      size += next->second;
      next = freeRanges.erase(next);
    }
    if (next != freeRanges.begin())
    {
      auto prev = std::prev(next);
      if (prev->first + prev->second == offset)
      {
        // The predecessor keeps its key, so growing its length is enough and no new entry is
        // inserted.
        prev->second += size;
        return;
      }
    }
    freeRanges[offset] = size;
  }

private:
  std::map<uint64_t, uint64_t> freeRanges;
};

VkPhysicalDeviceMemoryProperties unified()
{
  VkPhysicalDeviceMemoryProperties p = {};
  p.memoryHeapCount = 1;
  p.memoryHeaps[0] = {1ull << 40, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  p.memoryTypeCount = 1;
  p.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  return p;
}

// fifo: the oldest allocation is freed first, as short-lived (ring) allocations are.
template <class A, bool fifo = false>
void run_allocator(benchmark::State &state, uint32_t max_size)
{
  // Built once per template instantiation and ahead of the timed loop, so generating the random
  // numbers is not measured.
  static const Traffic traffic(max_size);
  VulkanDevice dev;
  dev.device = (VkDevice)0x1;
  dev.vkAllocateMemory = &fake_alloc;
  dev.vkFreeMemory = &fake_free;
  DeviceMemoryPool pool(dev);
  pool.init(unified());
  for (auto _ : state)
  {
    // Construction, init and shutdown sit inside the timed loop, so their cost is spread over the
    // million requests.
    A a(pool);
    a.initBase(0, 0);
    a.init();
    std::vector<ResourceMemory> live;
    live.reserve(LIVE + 1);
    for (int i = 0; i < REQUESTS; ++i)
    {
      if (live.size() >= LIVE)
      {
        if (fifo)
        {
          a.free(live.front());
          // Erasing the front shifts the remaining 255 entries down, and that bookkeeping is part
          // of the measured time.
          live.erase(live.begin());
        }
        else
        {
          // Moving the last entry into the gap removes the victim without shifting the rest.
          size_t v = traffic.victims[i] % live.size();
          a.free(live[v]);
          live[v] = live.back();
          live.pop_back();
        }
      }
      AllocationDesc d;
      d.reqs.requirements = {traffic.sizes[i], 16, ~0u};
      ResourceMemory r;
      if (a.alloc(r, d))
        live.push_back(r);
    }
    // What is still live goes back before shutdown, so an iteration ends with nothing allocated.
    for (auto &r : live)
      a.free(r);
    a.shutdown();
  }
  state.SetItemsProcessed(state.iterations() * REQUESTS);
}

void run_map(benchmark::State &state, uint32_t max_size)
{
  static const Traffic traffic(max_size);
  for (auto _ : state)
  {
    // 16 MiB times 64, a range of 1 GiB.
    MapFirstFit a(16ull << 20 << 6);
    std::vector<std::pair<uint64_t, uint64_t>> live;
    live.reserve(LIVE + 1);
    for (int i = 0; i < REQUESTS; ++i)
    {
      if (live.size() >= LIVE)
      {
        size_t v = traffic.victims[i] % live.size();
        a.free(live[v].first, live[v].second);
        live[v] = live.back();
        live.pop_back();
      }
      // Rounds up to the 16-byte alignment that run_allocator requests, so 300 becomes 304. The
      // rounded size is stored because free needs the exact length.
      uint64_t size = (traffic.sizes[i] + 15) & ~15ull, offset;
      if (a.alloc(size, offset))
        live.push_back({offset, size});
    }
    benchmark::DoNotOptimize(live.data());
  }
  state.SetItemsProcessed(state.iterations() * REQUESTS);
}

// Ring requests stay well below half a page (the ring serves short-lived small allocations).
void BM_MapFirstFit(benchmark::State &s) { run_map(s, 256 * 1024); }
void BM_Pow2(benchmark::State &s) { run_allocator<SuballocPow2Allocator>(s, 256 * 1024); }
void BM_FreeList(benchmark::State &s) { run_allocator<SuballocFreeListAllocator>(s, 256 * 1024); }
void BM_Ring(benchmark::State &s) { run_allocator<SuballocRingedAllocator, true>(s, 256 * 1024); }
} // namespace

BENCHMARK(BM_MapFirstFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pow2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ring)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
