// Finding a stored descriptor set by content in the reuse mode: the set store indexed by content hash
// against a linear scan comparing whole contents, at several store sizes. The function table is a fake
// that hands out handles and writes nothing.
#include "descriptor_set.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string.h>
#include <vector>

using namespace drv3d_vulkan;

namespace
{
// Starts above zero so that no fake handle equals VK_NULL_HANDLE.
uint64_t next_handle = 0x1000;
template <class H>
H fake_handle()
{
  return (H)(uintptr_t)(next_handle++);
}

VKAPI_ATTR VkResult VKAPI_CALL fake_layout(VkDevice, const VkDescriptorSetLayoutCreateInfo *, const VkAllocationCallbacks *,
  VkDescriptorSetLayout *out)
{
  *out = fake_handle<VkDescriptorSetLayout>();
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_layout(VkDevice, VkDescriptorSetLayout, const VkAllocationCallbacks *) {}
VKAPI_ATTR VkResult VKAPI_CALL fake_pool(VkDevice, const VkDescriptorPoolCreateInfo *, const VkAllocationCallbacks *,
  VkDescriptorPool *out)
{
  *out = fake_handle<VkDescriptorPool>();
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_pool(VkDevice, VkDescriptorPool, const VkAllocationCallbacks *) {}
VKAPI_ATTR VkResult VKAPI_CALL fake_allocate(VkDevice, const VkDescriptorSetAllocateInfo *ai, VkDescriptorSet *out)
{
  // Each set gets a handle of its own, as separate sets from a real pool would.
  for (uint32_t i = 0; i < ai->descriptorSetCount; ++i)
    out[i] = fake_handle<VkDescriptorSet>();
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_update(VkDevice, uint32_t, const VkWriteDescriptorSet *, uint32_t, const VkCopyDescriptorSet *) {}

// Contents that differ only in their last bound binding, the worst case for a whole-content compare.
std::vector<DescriptorSet::StateType> contents(size_t n)
{
  std::vector<DescriptorSet::StateType> r(n);
  for (size_t i = 0; i < n; ++i)
  {
    for (uint32_t b = 0; b < 8; ++b)
      r[i].info[b] = VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)(0x100 + b), 0, 256);
    // The range makes every content unique: for n = 64 it runs from 256 to 319. Equal contents
    // would be found as already stored and leave fewer than n entries in the hashed store.
    r[i].info[7].buffer.range = 256 + i;
  }
  return r;
}

// Picks the indices before the timed loop, so the generator's cost is not measured. The fixed seed
// gives both benchmarks the same order for the same n, which must not be 0.
std::vector<uint32_t> lookups(size_t n)
{
  std::mt19937 rng(7);
  std::vector<uint32_t> r(4096);
  for (uint32_t &v : r)
    v = rng() % n;
  return r;
}

void BM_HashedStore(benchmark::State &state)
{
  const size_t n = (size_t)state.range(0);
  VulkanDevice vk;
  // No Vulkan device exists behind this handle; the fakes ignore it.
  vk.device = fake_handle<VkDevice>();
  vk.vkCreateDescriptorSetLayout = &fake_layout;
  vk.vkDestroyDescriptorSetLayout = &fake_destroy_layout;
  vk.vkCreateDescriptorPool = &fake_pool;
  vk.vkDestroyDescriptorPool = &fake_destroy_pool;
  vk.vkAllocateDescriptorSets = &fake_allocate;
  vk.vkUpdateDescriptorSets = &fake_update;
  spirv::ShaderHeader header = {};
  // Describes eight storage buffers, to match the eight infos that contents() fills in.
  header.registerCount = 8;
  for (uint32_t b = 0; b < 8; ++b)
    header.descriptorTypes[b] = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  header.descriptorCounts[0] = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 8};
  header.descriptorCountsCount = 1;
  DescriptorSet set;
  set.init(vk, {}, header, VK_SHADER_STAGE_COMPUTE_BIT);
  // Room for all n contents, set before they are added, since the timed loop looks up contents
  // that were stored beforehand.
  set.setStoreCapacity((uint32_t)n);
  const std::vector<DescriptorSet::StateType> c = contents(n);
  for (const DescriptorSet::StateType &s : c)
    set.getSet(vk, DescriptorSet::MODE_REUSE, 0, s);
  const std::vector<uint32_t> order = lookups(n);
  size_t i = 0;
  for (auto _ : state)
  {
    // The mask wraps the index at the 4096 prepared lookups. DoNotOptimize keeps the compiler from
    // dropping a result that nothing reads.
    benchmark::DoNotOptimize(set.getSet(vk, DescriptorSet::MODE_REUSE, 0, c[order[i++ & 4095]]));
  }
  set.release(vk);
}

// The peer: the store as a plain list, searched from its first entry.
void BM_LinearScan(benchmark::State &state)
{
  const size_t n = (size_t)state.range(0);
  struct Entry
  {
    DescriptorSet::StateType state;
    VkDescriptorSet set;
  };
  // Same contents and lookup order as in BM_HashedStore, so the two differ only in how they
  // search.
  const std::vector<DescriptorSet::StateType> c = contents(n);
  std::vector<Entry> store;
  for (const DescriptorSet::StateType &s : c)
    store.push_back({s, fake_handle<VkDescriptorSet>()});
  const std::vector<uint32_t> order = lookups(n);
  size_t i = 0;
  for (auto _ : state)
  {
    const DescriptorSet::StateType &want = c[order[i++ & 4095]];
    VkDescriptorSet found = VK_NULL_HANDLE;
    // The wanted entry is always present and is found halfway on average, so 4096 entries cost
    // about 2048 compares per lookup.
    for (const Entry &e : store)
      if (e.state == want)
      {
        found = e.set;
        break;
      }
    benchmark::DoNotOptimize(found);
  }
}
} // namespace

// Both benchmarks take the same sizes, so their results can be compared pair by pair as the store
// grows.
BENCHMARK(BM_HashedStore)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK(BM_LinearScan)->Arg(64)->Arg(1024)->Arg(4096);
BENCHMARK_MAIN();
