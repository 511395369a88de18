#pragma once
// The descriptor set of one shader stage of a pipeline layout: its set layout, its update template, the
// pools its sets come from and the sets it has handed out, chosen by one of four caching modes.
#include "pipeline_manager_services.h"
#include "shaders/shader_binary.h"
#include "vulkan_api.h"
#include "util/static_tab.h"
#include "vulkan_device_core.h"
#include <list>
#include <memory>
#include <stdint.h>
#include <string.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace drv3d_vulkan
{
// What one binding reads. The buffer view and the acceleration structure lie where the sampler and the
// buffer lie. All zero means nothing is bound; contents are compared byte for byte, so every record is
// zeroed as a whole before a member is filled in (the image form has padding after its layout).
union VkAnyDescriptorInfo
{
  VkDescriptorImageInfo image;
  VkDescriptorBufferInfo buffer;
  VkBufferView bufferView;
  VkAccelerationStructureNV accelerationStructure;

  void clear() { memset(this, 0, sizeof(*this)); }
  static VkAnyDescriptorInfo zero()
  {
    VkAnyDescriptorInfo r;
    r.clear();
    return r;
  }
  static VkAnyDescriptorInfo ofImage(VkSampler sampler, VkImageView view, VkImageLayout layout)
  {
    VkAnyDescriptorInfo r = zero();
    r.image.sampler = sampler;
    r.image.imageView = view;
    r.image.imageLayout = layout;
    return r;
  }
  static VkAnyDescriptorInfo ofBuffer(VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range)
  {
    VkAnyDescriptorInfo r = zero();
    r.buffer.buffer = buffer;
    r.buffer.offset = offset;
    r.buffer.range = range;
    return r;
  }
  static VkAnyDescriptorInfo ofBufferView(VkBufferView view)
  {
    VkAnyDescriptorInfo r = zero();
    r.bufferView = view;
    return r;
  }
  static VkAnyDescriptorInfo ofAccelerationStructure(VkAccelerationStructureNV as)
  {
    VkAnyDescriptorInfo r = zero();
    r.accelerationStructure = as;
    return r;
  }
  // No sampler and no image view, or no buffer and offset 0.
  bool firstTwoZero() const
  {
    uint64_t w[2];
    memcpy(w, this, sizeof(w));
    return w[0] == 0 && w[1] == 0;
  }
};
static_assert(sizeof(VkAnyDescriptorInfo) == 24);

class DescriptorSet
{
public:
  // 0: reuse a stored set of equal content from any row; 1: the same within the frame row, the stores
  // emptied at frame start; 2: a new set for every build; 3 (the default): rewrite the row's sets in place.
  using Mode = DescriptorSetMode;
  static constexpr Mode MODE_REUSE = 0;
  static constexpr Mode MODE_REUSE_PER_ROW = 1;
  static constexpr Mode MODE_ALWAYS_NEW = 2;
  static constexpr Mode MODE_UPDATE_IN_PLACE = 3;

  static constexpr uint32_t SETS_PER_POOL = 256;
  // Mode 0 keeps at most this many sets by default; the least recently used one goes first.
  static constexpr uint32_t DEFAULT_STORE_CAPACITY = 4096;

  // The content of one set in binding order; bindings at or beyond the header's registerCount are zero.
  struct StateType
  {
    VkAnyDescriptorInfo info[spirv::REGISTER_ENTRIES];

    StateType() { memset(info, 0, sizeof(info)); }
    bool operator==(const StateType &o) const { return memcmp(info, o.info, sizeof(info)) == 0; }
    bool operator!=(const StateType &o) const { return !(*this == o); }
    uint64_t hash() const;

    bool contains(const spirv::ShaderHeader &header, VkImageView view) const;
    bool contains(const spirv::ShaderHeader &header, VkBufferView view) const;
    bool contains(const spirv::ShaderHeader &header, VkBuffer buffer) const;
    bool contains(const spirv::ShaderHeader &header, VkAccelerationStructureNV as) const;
  };

  struct PoolInfo
  {
    uint32_t row = 0;
    StaticTab<VkDescriptorSet, SETS_PER_POOL> freeSets;
    VkDescriptorPool pool = VK_NULL_HANDLE;

    PoolInfo(VulkanDevice &device, const spirv::ShaderHeader::DescriptorCount *sizes, uint32_t size_count,
      VkDescriptorSetLayout layout, uint32_t row);
  };

  struct SetStorageEntry
  {
    StateType state;
    VkDescriptorSet set = VK_NULL_HANDLE;
    PoolInfo *pool = nullptr;
  };

  DescriptorSet() = default;
  DescriptorSet(const DescriptorSet &) = delete;
  DescriptorSet &operator=(const DescriptorSet &) = delete;
  // The moved-from set is left without Vulkan objects (the target must hold none); the store's index
  // stays valid, list nodes move with the list.
  DescriptorSet(DescriptorSet &&other) noexcept { *this = std::move(other); }
  DescriptorSet &operator=(DescriptorSet &&other) noexcept;
  // Frees memory only; the Vulkan objects go with release.
  ~DescriptorSet();

  // Copies hash and header and creates the set layout, one binding per register.
  void init(VulkanDevice &device, const spirv::HashValue &header_hash, const spirv::ShaderHeader &header, uint32_t stage_flags);
  // Creates the update template when the device can and the header has registers; on failure the sets
  // are written with vkUpdateDescriptorSets.
  void initUpdateTemplate(VulkanDevice &device, VkPipelineBindPoint bind_point, VkPipelineLayout pipeline_layout,
    uint32_t set_index);
  // Destroys the pools, the update template and the layout, and forgets every set.
  void release(VulkanDevice &device);

  // A set holding content, or null without a layout. frame_index is the frame counter; its lowest bit is
  // the frame row. Sets written in one frame are rewritten or handed out again only once their frame
  // slot has come round again.
  VkDescriptorSet getSet(VulkanDevice &device, Mode mode, uint32_t frame_index, const StateType &content);
  VkDescriptorSet getNewSet(VulkanDevice &device, Mode mode, uint32_t frame_index, const StateType &content);
  void updateSet(VulkanDevice &device, const StateType &content, VkDescriptorSet set);

  // Frame start: mode 0 drops the stored sets whose content refers to a handle about to be destroyed.
  void dropSetsReferring(DescriptorHandleKind kind, uint64_t handle);
  // Frame start in modes 1 and 2: every stored set goes back to its pool.
  void resetSets();

  VkDescriptorSetLayout getLayout() const { return layout; }
  VkDescriptorUpdateTemplate getUpdateTemplate() const { return updateTemplate; }
  const spirv::ShaderHeader &getHeader() const { return header; }
  const spirv::HashValue &getHash() const { return hash; }

  // Inspection, for statistics and tests.
  size_t poolCount() const { return pools.size(); }
  size_t storedSetCount() const { return setStore.size(); }
  size_t rowListSize(uint32_t row) const { return rowSets[row & 1].size(); }
  size_t retiredSetCount() const { return retired.size(); }
  void setStoreCapacity(uint32_t capacity) { storeCapacity = capacity ? capacity : 1; }

private:
  using Store = std::list<SetStorageEntry>;

  struct RetiredSet
  {
    VkDescriptorSet set;
    PoolInfo *pool;
    uint32_t epoch;
  };

  PoolInfo *findPool(Mode mode, uint32_t row);
  PoolInfo *addPool(VulkanDevice &device, uint32_t row);
  Store::iterator storeSet(Mode mode, const StateType &content, VkDescriptorSet set, PoolInfo *pool);
  void eraseStored(Store::iterator it);
  void beginFrame(uint32_t frame_index);
  void evictLeastRecentlyUsed();

  VkDescriptorUpdateTemplate updateTemplate = VK_NULL_HANDLE;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<std::unique_ptr<PoolInfo>> pools;
  // Every set handed out and not given back, least recently used first (mode 0 moves a hit to the back).
  Store setStore;
  // The store by content hash, for the content searches of modes 0 and 1.
  std::unordered_multimap<uint64_t, Store::iterator> storeIndex;
  std::vector<VkDescriptorSet> rowSets[2];
  uint32_t runningIndex = 0;
  uint32_t currentRow = 0;
  uint32_t currentFrame = 0;
  // Counts the changes of frame seen by getSet.
  uint32_t frameEpoch = 0;
  bool frameSeen = false;
  // Sets evicted from the mode 0 store; a frame in flight may still read them.
  std::vector<RetiredSet> retired;
  uint32_t storeCapacity = DEFAULT_STORE_CAPACITY;
  spirv::ShaderHeader header = {};
  spirv::HashValue hash = {};
};
} // namespace drv3d_vulkan
