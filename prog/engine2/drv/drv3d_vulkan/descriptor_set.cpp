// Descriptor set layouts, pools and the set stores of the four caching modes.
#include "descriptor_set.h"
#include "vulkan_check.h"
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <algorithm>

namespace drv3d_vulkan
{
// Returns true on failure, so that a caller can back out if VES_FATAL comes back. Vulkan's error
// codes are negative; zero and positive results, such as VK_INCOMPLETE, count as success here.
static bool fatal_on_fail(VkResult r, const char *call_text, const char *fatal_text)
{
  if (vulkan_check_result(r, call_text, __FILE__, __LINE__) >= 0)
    return false;
  debugCommandStream();
  VES_FATAL("%s", fatal_text);
  return true;
}

// FNV-1a over the content's 64-bit words, with a final mix so every word reaches the low bits.
uint64_t DescriptorSet::StateType::hash() const
{
  // Three 64-bit words for each register, as a VkAnyDescriptorInfo has 24 bytes. Padding and
  // unused members are hashed too, so equal contents hash alike only because the records are
  // zeroed before they are filled.
  constexpr size_t WORDS = spirv::REGISTER_ENTRIES * sizeof(VkAnyDescriptorInfo) / sizeof(uint64_t);
  uint64_t words[WORDS];
  memcpy(words, info, sizeof(info));
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint64_t w : words)
    h = (h ^ w) * 0x100000001b3ull;
  // A multiplication carries differences only towards higher bits, so handles that differ in their
  // high bits alone would leave the low bits of h equal. Shifting right brings those differences
  // down before and after the next multiplication.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// Reads the first 8 bytes, where a buffer, a buffer view and an acceleration structure all keep
// their handle. memcpy avoids reading a union member other than the one last written.
static uint64_t first_word(const VkAnyDescriptorInfo &d)
{
  uint64_t w;
  memcpy(&w, &d, sizeof(w));
  return w;
}

// The view is the second word of an image record, behind the sampler, so first_word cannot find it
// and the registers are compared directly.
bool DescriptorSet::StateType::contains(const spirv::ShaderHeader &h, VkImageView view) const
{
  for (uint32_t i = 0; i < h.registerCount && i < spirv::REGISTER_ENTRIES; ++i)
    if (info[i].image.imageView == view)
      return true;
  return false;
}

// Looks only at the bindings listed for one kind of descriptor. The listed numbers come from the
// shader header, so one beyond the register array is skipped instead of read out of bounds.
static bool contains_word(const VkAnyDescriptorInfo *info, const uint8_t *bindings, uint32_t count, uint64_t word)
{
  for (uint32_t i = 0; i < count; ++i)
    if (bindings[i] < spirv::REGISTER_ENTRIES && first_word(info[bindings[i]]) == word)
      return true;
  return false;
}

bool DescriptorSet::StateType::contains(const spirv::ShaderHeader &h, VkBufferView view) const
{
  return contains_word(info, h.bufferViewBindings, std::min<uint32_t>(h.bufferViewCount, spirv::REGISTER_ENTRIES),
    (uint64_t)view);
}

// Buffers are listed in the header as constant buffers and as other buffers, with a different
// limit for each list, so both are searched.
bool DescriptorSet::StateType::contains(const spirv::ShaderHeader &h, VkBuffer buffer) const
{
  return contains_word(info, h.constBufferBindings, std::min<uint32_t>(h.constBufferCount, spirv::MAX_CONST_BUFFERS),
           (uint64_t)buffer) ||
         contains_word(info, h.bufferBindings, std::min<uint32_t>(h.bufferCount, spirv::REGISTER_ENTRIES), (uint64_t)buffer);
}

bool DescriptorSet::StateType::contains(const spirv::ShaderHeader &h, VkAccelerationStructureNV as) const
{
  return contains_word(info, h.accelerationStructureBindings,
    std::min<uint32_t>(h.accelerationStructureCount, spirv::REGISTER_ENTRIES), (uint64_t)as);
}

// Creates a pool and allocates its sets in one go. From then on a set moves only between freeSets
// and the owner's lists, and it goes back to Vulkan when the whole pool is destroyed.
DescriptorSet::PoolInfo::PoolInfo(VulkanDevice &device, const spirv::ShaderHeader::DescriptorCount *sizes, uint32_t size_count,
  VkDescriptorSetLayout layout, uint32_t row) :
  row(row)
{
  VkDescriptorPoolSize poolSizes[spirv::DESCRIPTOR_COUNT_ENTRIES];
  uint32_t sizeCount = std::min<uint32_t>(size_count, spirv::DESCRIPTOR_COUNT_ENTRIES);
  uint32_t maxSets = SETS_PER_POOL;
  // Vulkan counts descriptors for the pool as a whole, so the need of one set is multiplied by
  // 256: three sampled images and one uniform buffer per set become 768 and 256.
  for (uint32_t i = 0; i < sizeCount; ++i)
    poolSizes[i] = {(VkDescriptorType)sizes[i].type, sizes[i].count * SETS_PER_POOL};
  if (sizeCount == 0)
  {
    // A pool may not be empty: a shader without registers gets one set of one descriptor.
    poolSizes[0] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    sizeCount = 1;
    // Such a pool is used up after one set, so findPool passes over it and addPool makes another
    // when a second set is needed.
    maxSets = 1;
  }
  VkDescriptorPoolCreateInfo dpci = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  dpci.maxSets = maxSets;
  dpci.poolSizeCount = sizeCount;
  dpci.pPoolSizes = poolSizes;
  // On failure freeSets stays empty, which getSet and getNewSet check before they take a set.
  if (fatal_on_fail(device.vkCreateDescriptorPool(device.device, &dpci, nullptr, &pool),
        "device.vkCreateDescriptorPool(device.get(), &dpci, NULL, ptr(pool))",
        "device.vkCreateDescriptorPool(device.get(), &dpci, NULL, ptr(pool)) failed"))
    return;

  VkDescriptorSetLayout layouts[SETS_PER_POOL];
  // Vulkan expects one layout per allocated set, so the same layout is repeated.
  std::fill_n(layouts, maxSets, layout);
  VkDescriptorSetAllocateInfo dsai = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  dsai.descriptorPool = pool;
  dsai.descriptorSetCount = maxSets;
  dsai.pSetLayouts = layouts;
  freeSets.resize(maxSets);
  // If the allocation fails the list is emptied again, so that no invalid handle is handed out.
  // The pool itself is kept and destroyed in release.
  if (fatal_on_fail(device.vkAllocateDescriptorSets(device.device, &dsai, freeSets.data()),
        "device.vkAllocateDescriptorSets(device.get(), &dsai, ary(freeSets.data()))",
        "device.vkAllocateDescriptorSets(device.get(), &dsai, ary(freeSets.data())) failed"))
    freeSets.resize(0);
}

DescriptorSet::~DescriptorSet() = default;

DescriptorSet &DescriptorSet::operator=(DescriptorSet &&other) noexcept
{
  // Without this test a self-assignment would reach the clear calls at the end and lose its own
  // sets.
  if (this == &other)
    return *this;
  updateTemplate = std::exchange(other.updateTemplate, VK_NULL_HANDLE);
  layout = std::exchange(other.layout, VK_NULL_HANDLE);
  pools = std::move(other.pools);
  // Moving a std::list keeps its iterators valid, so the ones in storeIndex still point at the
  // right entries. The entries' pool pointers stay good as well, because the pools are held
  // through unique_ptr.
  setStore = std::move(other.setStore);
  storeIndex = std::move(other.storeIndex);
  for (uint32_t r = 0; r < 2; ++r)
    rowSets[r] = std::move(other.rowSets[r]);
  runningIndex = std::exchange(other.runningIndex, 0);
  currentRow = std::exchange(other.currentRow, 0);
  currentFrame = std::exchange(other.currentFrame, 0);
  frameEpoch = std::exchange(other.frameEpoch, 0);
  frameSeen = std::exchange(other.frameSeen, false);
  retired = std::move(other.retired);
  storeCapacity = other.storeCapacity;
  header = other.header;
  hash = other.hash;
  // The standard leaves moved-from containers in an unspecified state in general; clearing them
  // makes the source definitely empty.
  other.pools.clear();
  other.setStore.clear();
  other.storeIndex.clear();
  other.rowSets[0].clear();
  other.rowSets[1].clear();
  other.retired.clear();
  return *this;
}

// The binding number is the register index, so info[i] of a StateType always belongs to binding i.
// The update template and updateSet rely on the same match.
void DescriptorSet::init(VulkanDevice &device, const spirv::HashValue &header_hash, const spirv::ShaderHeader &shader_header,
  uint32_t stage_flags)
{
  header = shader_header;
  hash = header_hash;
  VkDescriptorSetLayoutBinding bindings[spirv::REGISTER_ENTRIES];
  const uint32_t n = std::min<uint32_t>(header.registerCount, spirv::REGISTER_ENTRIES);
  for (uint32_t i = 0; i < n; ++i)
  {
    bindings[i] = {};
    bindings[i].binding = i;
    bindings[i].descriptorType = (VkDescriptorType)header.descriptorTypes[i];
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = stage_flags;
  }
  VkDescriptorSetLayoutCreateInfo dslci =
    vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  // A shader without registers still gets a layout, one with no bindings, so that a null layout
  // can stand for failure alone.
  dslci.bindingCount = n;
  dslci.pBindings = n ? bindings : nullptr;
  fatal_on_fail(device.vkCreateDescriptorSetLayout(device.device, &dslci, nullptr, &layout),
    "device.vkCreateDescriptorSetLayout(device.get(), &dslci, NULL, ptr(layout))",
    "device.vkCreateDescriptorSetLayout(device.get(), &dslci, NULL, ptr(layout)) failed");
}

// Must run after init, which sets the header and layout used here. When it returns early
// updateTemplate stays null and updateSet takes its slower path.
void DescriptorSet::initUpdateTemplate(VulkanDevice &device, VkPipelineBindPoint bind_point, VkPipelineLayout pipeline_layout,
  uint32_t set_index)
{
  // Without a layout (its creation failed) no set is ever written.
  if (!device.hasExtension<DescriptorUpdateTemplateKHR>() || header.registerCount == 0 || layout == VK_NULL_HANDLE)
    return;
  VkDescriptorUpdateTemplateEntry entries[spirv::REGISTER_ENTRIES];
  const uint32_t n = std::min<uint32_t>(header.registerCount, spirv::REGISTER_ENTRIES);
  for (uint32_t i = 0; i < n; ++i)
  {
    entries[i] = {};
    entries[i].dstBinding = i;
    entries[i].dstArrayElement = 0;
    entries[i].descriptorCount = 1;
    entries[i].descriptorType = (VkDescriptorType)header.descriptorTypes[i];
    // updateSet passes content.info as the raw data, so the offset is the position of the record
    // in that array: binding 2 is read from byte 48.
    entries[i].offset = i * sizeof(VkAnyDescriptorInfo);
    entries[i].stride = 0;
  }
  VkDescriptorUpdateTemplateCreateInfo dutci =
    vk_struct<VkDescriptorUpdateTemplateCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO);
  dutci.descriptorUpdateEntryCount = n;
  dutci.pDescriptorUpdateEntries = entries;
  dutci.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
  dutci.descriptorSetLayout = layout;
  // Vulkan ignores the bind point, pipeline layout and set index for this template type; they
  // matter only for push descriptors.
  dutci.pipelineBindPoint = bind_point;
  dutci.pipelineLayout = pipeline_layout;
  dutci.set = set_index;
  VkDescriptorUpdateTemplate t = VK_NULL_HANDLE;
  // Uses the plain result check, not fatal_on_fail, because sets can still be written without a
  // template.
  if (vulkan_check_result(device.vkCreateDescriptorUpdateTemplateKHR(device.device, &dutci, nullptr, &t),
        "device.vkCreateDescriptorUpdateTemplateKHR( device.get(), &dutci, nullptr, ptr(updateTemplate))", __FILE__,
        __LINE__) >= 0)
    updateTemplate = t;
  else
    updateTemplate = VK_NULL_HANDLE;
}

// Destroying a pool also frees its sets, so they are not freed one by one. Vulkan requires that
// the GPU no longer uses any of them. The handles are set to null afterwards, which makes a second
// call harmless.
void DescriptorSet::release(VulkanDevice &device)
{
  for (const std::unique_ptr<PoolInfo> &p : pools)
    if (p->pool != VK_NULL_HANDLE)
      device.vkDestroyDescriptorPool(device.device, p->pool, nullptr);
  pools.clear();
  setStore.clear();
  storeIndex.clear();
  rowSets[0].clear();
  rowSets[1].clear();
  retired.clear();
  runningIndex = 0;
  // Makes the next beginFrame treat its frame as new, even if the frame number is the same as
  // before.
  frameSeen = false;
  if (updateTemplate != VK_NULL_HANDLE)
    device.vkDestroyDescriptorUpdateTemplateKHR(device.device, updateTemplate, nullptr);
  updateTemplate = VK_NULL_HANDLE;
  if (layout != VK_NULL_HANDLE)
    device.vkDestroyDescriptorSetLayout(device.device, layout, nullptr);
  layout = VK_NULL_HANDLE;
}

// Runs at the start of getSet and getNewSet, but does its work once per frame number; later calls
// in the same frame return at once and keep runningIndex.
void DescriptorSet::beginFrame(uint32_t frame_index)
{
  if (frameSeen && frame_index == currentFrame)
    return;
  frameSeen = true;
  currentFrame = frame_index;
  ++frameEpoch;
  currentRow = frame_index & 1;
  // A new frame of either row: the row's sets were last used at least two frames ago, when its slot
  // was begun again its fence had signalled, so they can be rewritten from the start of the list.
  runningIndex = 0;
  // Evicted sets are free once both frame slots have moved past the frame that may still read them:
  // two changes of frame seen here mean at least two frames begun.
  size_t kept = 0;
  // Compacts the list in place: kept never passes the entry being read, so no entry is overwritten
  // before it was looked at.
  for (const RetiredSet &r : retired)
  {
    // A set evicted at epoch 5 is given back at epoch 7. The unsigned difference stays right when
    // the counter wraps, and frames without a request here only lengthen the wait.
    if (frameEpoch - r.epoch >= 2)
      r.pool->freeSets.push_back(r.set);
    else
      retired[kept++] = r;
  }
  retired.resize(kept);
}

// Outside mode 0 a frame takes sets only from pools of its own row. Sets given back while the
// other row's frame may still be running therefore wait in that row's pools until its turn comes.
// Returns null when no suitable pool has a free set.
DescriptorSet::PoolInfo *DescriptorSet::findPool(Mode mode, uint32_t row)
{
  for (const std::unique_ptr<PoolInfo> &p : pools)
    if (!p->freeSets.empty() && (mode == MODE_REUSE || p->row == row))
      return p.get();
  return nullptr;
}

DescriptorSet::PoolInfo *DescriptorSet::addPool(VulkanDevice &device, uint32_t row)
{
  const uint32_t count = std::min<uint32_t>(header.descriptorCountsCount, spirv::DESCRIPTOR_COUNT_ENTRIES);
  // Stored entries keep raw PoolInfo pointers. Holding the pools through unique_ptr keeps those
  // addresses fixed when the vector grows.
  pools.push_back(std::make_unique<PoolInfo>(device, header.descriptorCounts, count, layout, row));
  return pools.back().get();
}

DescriptorSet::Store::iterator DescriptorSet::storeSet(Mode mode, const StateType &content, VkDescriptorSet set, PoolInfo *pool)
{
  setStore.push_back(SetStorageEntry{content, set, pool});
  Store::iterator it = std::prev(setStore.end());
  // Modes 2 and 3 never search by content, so they save the hashing and the index entry.
  if (mode == MODE_REUSE || mode == MODE_REUSE_PER_ROW)
    storeIndex.emplace(content.hash(), it);
  return it;
}

// The index entry must go first, as it holds an iterator to the list node and is found through the
// node's content. Several entries can share a hash, so the iterator itself is compared.
void DescriptorSet::eraseStored(Store::iterator it)
{
  auto range = storeIndex.equal_range(it->state.hash());
  for (auto i = range.first; i != range.second; ++i)
    if (i->second == it)
    {
      storeIndex.erase(i);
      break;
    }
  setStore.erase(it);
}

// The front is the least recently used entry. The capacity is at least 1, so the set just stored
// at the back is not the one evicted. With the default capacity, storing entry 4097 retires one
// set.
void DescriptorSet::evictLeastRecentlyUsed()
{
  while (setStore.size() > storeCapacity)
  {
    Store::iterator oldest = setStore.begin();
    retired.push_back(RetiredSet{oldest->set, oldest->pool, frameEpoch});
    eraseStored(oldest);
  }
}

VkDescriptorSet DescriptorSet::getSet(VulkanDevice &device, Mode mode, uint32_t frame_index, const StateType &content)
{
  if (layout == VK_NULL_HANDLE)
    return VK_NULL_HANDLE;
  beginFrame(frame_index);
  const uint32_t row = frame_index & 1;
  if (mode == MODE_REUSE || mode == MODE_REUSE_PER_ROW)
  {
    auto range = storeIndex.equal_range(content.hash());
    for (auto i = range.first; i != range.second; ++i)
    {
      Store::iterator it = i->second;
      // The hash only narrows the search; the full comparison decides, so two contents with the
      // same hash are never mixed up. Mode 1 also requires the set to come from this frame's row.
      if ((mode == MODE_REUSE || it->pool->row == row) && it->state == content)
      {
        // Most recently used last.
        setStore.splice(setStore.end(), setStore, it);
        // splice relinks the node without invalidating its iterator, so storeIndex needs no
        // change. The set already holds this content and is not written again.
        return it->set;
      }
    }
  }
  else if (mode == MODE_UPDATE_IN_PLACE)
  {
    std::vector<VkDescriptorSet> &list = rowSets[row];
    VkDescriptorSet set;
    // The nth request of a frame takes the nth set of its row. If frame 4 used five sets, the
    // first five requests of frame 6 rewrite them and a sixth adds a new one.
    if (runningIndex < list.size())
    {
      set = list[runningIndex];
      updateSet(device, content, set);
    }
    else
    {
      PoolInfo *pool = findPool(mode, row);
      if (!pool)
        pool = addPool(device, row);
      if (pool->freeSets.empty())
        return VK_NULL_HANDLE;
      set = pool->freeSets[--pool->freeSets.count];
      updateSet(device, content, set);
      storeSet(mode, content, set, pool);
      // Appended at position runningIndex, so the list grows in request order and holds as many
      // sets as the busiest frame of this row needed.
      list.push_back(set);
    }
    ++runningIndex;
    return set;
  }
  return getNewSet(device, mode, frame_index, content);
}

// Skips the content search and always writes a fresh set. It can be called directly, so it repeats
// the layout check and beginFrame, which does nothing the second time in a frame.
VkDescriptorSet DescriptorSet::getNewSet(VulkanDevice &device, Mode mode, uint32_t frame_index, const StateType &content)
{
  if (layout == VK_NULL_HANDLE)
    return VK_NULL_HANDLE;
  beginFrame(frame_index);
  const uint32_t row = frame_index & 1;
  PoolInfo *pool = findPool(mode, row);
  if (!pool)
    pool = addPool(device, row);
  if (pool->freeSets.empty())
    return VK_NULL_HANDLE;
  VkDescriptorSet set = pool->freeSets[--pool->freeSets.count];
  updateSet(device, content, set);
  storeSet(mode, content, set, pool);
  // Only mode 0 is bounded by eviction; modes 1 and 2 are emptied through resetSets.
  if (mode == MODE_REUSE)
    evictLeastRecentlyUsed();
  return set;
}

// Overwrites the set's whole content. Vulkan forbids this while a pending command buffer uses the
// set, unless the layout asks for update after bind, so callers choose sets whose frame has
// passed.
void DescriptorSet::updateSet(VulkanDevice &device, const StateType &content, VkDescriptorSet set)
{
  if (updateTemplate != VK_NULL_HANDLE)
  {
    device.vkUpdateDescriptorSetWithTemplateKHR(device.device, set, updateTemplate, content.info);
    return;
  }
  const uint32_t n = std::min<uint32_t>(header.registerCount, spirv::REGISTER_ENTRIES);
  if (n == 0)
    return;
  // The writes point into copies and asWrites, so these arrays must stay in scope until
  // vkUpdateDescriptorSets has been called.
  VkAnyDescriptorInfo copies[spirv::REGISTER_ENTRIES];
  VkWriteDescriptorSet writes[spirv::REGISTER_ENTRIES];
  VkWriteDescriptorSetAccelerationStructureNV asWrites[spirv::REGISTER_ENTRIES];
  for (uint32_t i = 0; i < n; ++i)
  {
    copies[i] = content.info[i];
    VkWriteDescriptorSet &w = writes[i];
    w = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = set;
    w.dstBinding = i;
    w.dstArrayElement = 0;
    w.descriptorCount = 1;
    w.descriptorType = (VkDescriptorType)header.descriptorTypes[i];
    // An acceleration structure has no pointer of its own in VkWriteDescriptorSet; it is passed
    // through a chained structure.
    if (w.descriptorType == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_NV)
    {
      asWrites[i] =
        vk_struct<VkWriteDescriptorSetAccelerationStructureNV>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_NV);
      asWrites[i].accelerationStructureCount = 1;
      asWrites[i].pAccelerationStructures = &copies[i].accelerationStructure;
      w.pNext = &asWrites[i];
    }
    else
    {
      // The three pointers lead to the same record. Vulkan reads the one that fits descriptorType
      // and ignores the others.
      w.pImageInfo = &copies[i].image;
      w.pBufferInfo = &copies[i].buffer;
      w.pTexelBufferView = &copies[i].bufferView;
    }
  }
  device.vkUpdateDescriptorSets(device.device, n, writes, 0, nullptr);
}

// Walks the store from back to front. After a hit, it++ steps to the following node before the
// erase, and the next --it then lands on the node before the erased one, so none is skipped.
void DescriptorSet::dropSetsReferring(DescriptorHandleKind kind, uint64_t handle)
{
  for (auto it = setStore.end(); it != setStore.begin();)
  {
    --it;
    bool found = false;
    switch (kind)
    {
      case DESCRIPTOR_IMAGE_VIEW: found = it->state.contains(header, (VkImageView)handle); break;
      case DESCRIPTOR_BUFFER_VIEW: found = it->state.contains(header, (VkBufferView)handle); break;
      case DESCRIPTOR_BUFFER: found = it->state.contains(header, (VkBuffer)handle); break;
      case DESCRIPTOR_ACCELERATION_STRUCTURE: found = it->state.contains(header, (VkAccelerationStructureNV)handle); break;
    }
    if (!found)
      continue;
    // Must come before eraseStored, which destroys the node that holds the set and its pool.
    it->pool->freeSets.push_back(it->set);
    Store::iterator dead = it++;
    eraseStored(dead);
  }
}

// Gives back stored and retired sets but keeps the pools, so the next frame allocates nothing new
// if it needs no more sets.
void DescriptorSet::resetSets()
{
  for (const SetStorageEntry &e : setStore)
    e.pool->freeSets.push_back(e.set);
  for (const RetiredSet &r : retired)
    r.pool->freeSets.push_back(r.set);
  setStore.clear();
  storeIndex.clear();
  retired.clear();
  // The row lists name sets that are now free. If they were kept, mode 3 could rewrite a set that
  // had meanwhile been handed out again.
  rowSets[0].clear();
  rowSets[1].clear();
  runningIndex = 0;
}
} // namespace drv3d_vulkan
