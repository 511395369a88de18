// Per-stage binding state: setters that keep the descriptor information of each register slot, and the
// stage set flush.
#include "pipeline_state.h"
#include "device.h"
#include <string.h>

namespace drv3d_vulkan
{
// buildSet copies dummy entries over descriptor information with memcpy, which is valid only while
// both types have the same size.
static_assert(sizeof(DummyDescriptor) == sizeof(VkAnyDescriptorInfo));

// An unbound image keeps its layout and has null handles, so the slot still reads as empty when
// buildSet looks for gaps to fill.
static VkAnyDescriptorInfo unbound_image(VkImageLayout layout)
{
  return VkAnyDescriptorInfo::ofImage(VK_NULL_HANDLE, VK_NULL_HANDLE, layout);
}

// Holding set S with offsets {0, 256}, a call with S and {0, 512} stores the new offset and
// returns true; repeating that call returns false.
bool DescriptorSetSlot::assign(VkDescriptorSet new_set, const uint32_t *offsets, uint32_t count)
{
  count = count < B_REGISTER_COUNT ? count : B_REGISTER_COUNT;
  bool dirty = new_set != set;
  set = new_set;
  // With another set or another count the old offsets mean nothing for comparison, so all of them
  // are replaced at once.
  if (count != offsetCount || dirty)
  {
    memcpy(dynamicOffsets, offsets, count * sizeof(uint32_t));
    offsetCount = count;
    return true;
  }
  for (uint32_t i = 0; i < count; ++i)
  {
    dirty |= dynamicOffsets[i] != offsets[i];
    dynamicOffsets[i] = offsets[i];
  }
  return dirty;
}

PipelineStageStateBase::PipelineStageStateBase()
{
  for (VkAnyDescriptorInfo &d : descriptors)
    d.clear();
  // The range spans both the normal and the depth-compare image slots, since the texel buffer
  // slots start right after them.
  for (uint32_t i = SLOT_T_IMAGE; i < SLOT_T_TEXEL_BUFFER; ++i)
    descriptors[i].image.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  for (uint32_t i = SLOT_U_IMAGE; i < SLOT_U_TEXEL_BUFFER; ++i)
    descriptors[i].image.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
}

// The entries point into this object's descriptors, so later setter calls show through without
// rebuilding the table. The table must not outlive this state, and it fits only the shader whose
// header was given. Its set starts out null, which makes the first buildSet build one.
RegisterReferenceTable PipelineStageStateBase::getRegisterRefTable(const spirv::ShaderHeader &header) const
{
  RegisterReferenceTable t;
  const uint32_t n = header.registerCount < spirv::REGISTER_ENTRIES ? header.registerCount : spirv::REGISTER_ENTRIES;
  for (uint32_t i = 0; i < n; ++i)
  {
    // A slot past the register space reads nothing rather than memory beyond the state.
    const uint32_t slot = header.registerIndex[i];
    t.entries[i] = slot < REGISTER_SLOT_COUNT ? &descriptors[slot] : nullptr;
  }
  return t;
}

static bool same_buffer(const BufferRef &a, const BufferRef &b) { return a.buffer == b.buffer && a.discardIndex == b.discardIndex; }

// The byte range of a buffer's discard block, as a storage buffer descriptor.
static VkAnyDescriptorInfo buffer_range(const BufferRef &b)
{
  // Discard blocks lie one after another: with bufOffset 4096, blockSize 256 and discardIndex 2
  // the range starts at 4096 + 512 = 4608.
  const uint32_t discardOffset = b.discardIndex * b.buffer->desc.blockSize;
  return VkAnyDescriptorInfo::ofBuffer((VkBuffer)b.buffer->getBaseHandle(), b.buffer->bufOffset + discardOffset, b.size);
}

static VkAnyDescriptorInfo buffer_view(const BufferRef &b)
{
  const std::vector<VkBufferView> &views = b.buffer->views;
  // There is one view per discard block; an index past the list gives a null view, which buildSet
  // treats as unbound.
  return VkAnyDescriptorInfo::ofBufferView(b.discardIndex < views.size() ? views[b.discardIndex] : VK_NULL_HANDLE);
}

void PipelineStageStateBase::setConstBuffer(uint32_t unit, const BufferRef &buffer)
{
  // Returning before the valid bit is cleared lets a repeated binding keep the current set.
  if (unit >= B_REGISTER_COUNT || same_buffer(bRegisters[unit], buffer))
    return;
  bRegisterValidMask &= ~(1u << unit);
  bRegisters[unit] = buffer;
  // The discard block's offset goes in as a dynamic offset, so moving between blocks keeps the content.
  descriptors[SLOT_B_BUFFER + unit] = buffer.buffer
                                        ? VkAnyDescriptorInfo::ofBuffer((VkBuffer)buffer.buffer->getBaseHandle(), 0, buffer.size)
                                        : VkAnyDescriptorInfo::zero();
}

void PipelineStageStateBase::setSampledTexture(uint32_t unit, Image *image, ImageViewState view_state, SamplerInfo *sampler,
  bool as_const_ds, VkImageView view)
{
  if (unit >= T_REGISTER_COUNT)
    return;
  TRegister &t = tRegisters[unit];
  const uint64_t bit = 1ull << unit;
  // The flag takes part in the comparison because it selects the image layout: the same texture
  // has to be written again when its depth-stencil use changes.
  const bool wasConstDS = (asConstDSMask & bit) != 0;
  if (t.image == image && t.viewState == view_state && t.sampler == sampler && wasConstDS == as_const_ds)
    return;
  tRegisterValidMask &= ~(1u << unit);
  asConstDSMask = as_const_ds ? asConstDSMask | bit : asConstDSMask & ~bit;
  t.image = image;
  t.viewState = view_state;
  t.sampler = sampler;
  t.buffer = BufferRef{};
  t.accelerationStructure = nullptr;
  // A t register holds one resource at a time. The slots of the other kinds are emptied so that a
  // shader reading this register as a buffer or acceleration structure does not find the previous
  // one.
  descriptors[SLOT_T_TEXEL_BUFFER + unit].clear();
  descriptors[SLOT_T_BUFFER + unit].clear();
  descriptors[SLOT_T_ACCELERATION_STRUCTURE + unit].clear();
  if (image)
  {
    const VkImageLayout layout =
      as_const_ds ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // Both image slots share the view and layout and differ only in the sampler: entry 0 is the
    // normal one, entry 1 the depth-compare one. Which slot is read depends on the shader's
    // header.
    descriptors[SLOT_T_IMAGE + unit] = VkAnyDescriptorInfo::ofImage(sampler ? sampler->sampler[0] : VK_NULL_HANDLE, view, layout);
    descriptors[SLOT_T_IMAGE_COMPARE + unit] =
      VkAnyDescriptorInfo::ofImage(sampler ? sampler->sampler[1] : VK_NULL_HANDLE, view, layout);
  }
  else
  {
    descriptors[SLOT_T_IMAGE + unit] = unbound_image(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    descriptors[SLOT_T_IMAGE_COMPARE + unit] = unbound_image(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  }
}

void PipelineStageStateBase::setStorageTexture(uint32_t unit, Image *image, ImageViewState view_state, VkImageView view)
{
  if (unit >= U_REGISTER_COUNT)
    return;
  URegister &u = uRegisters[unit];
  if (u.image == image && u.viewState == view_state)
    return;
  uRegisterValidMask &= ~(1u << unit);
  u.image = image;
  u.viewState = view_state;
  u.buffer = BufferRef{};
  descriptors[SLOT_U_TEXEL_BUFFER + unit].clear();
  descriptors[SLOT_U_BUFFER + unit].clear();
  descriptors[SLOT_U_UNUSED + unit].clear();
  // The sampler stays null because storage images are accessed without one.
  descriptors[SLOT_U_IMAGE + unit] = VkAnyDescriptorInfo::ofImage(VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL);
}

// Does no range check and leaves the valid mask alone; both callers have checked the unit and
// cleared its bit before they get here.
void PipelineStageStateBase::clearTRegister(uint32_t unit)
{
  TRegister &t = tRegisters[unit];
  t.image = nullptr;
  t.viewState = ImageViewState{};
  t.sampler = nullptr;
  t.buffer = BufferRef{};
  t.accelerationStructure = nullptr;
  descriptors[SLOT_T_IMAGE + unit] = unbound_image(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  descriptors[SLOT_T_IMAGE_COMPARE + unit] = unbound_image(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  descriptors[SLOT_T_TEXEL_BUFFER + unit].clear();
  descriptors[SLOT_T_BUFFER + unit].clear();
  descriptors[SLOT_T_ACCELERATION_STRUCTURE + unit].clear();
}

void PipelineStageStateBase::setStorageReadOnlyBuffer(uint32_t unit, const BufferRef &buffer)
{
  if (unit >= T_REGISTER_COUNT || same_buffer(tRegisters[unit].buffer, buffer))
    return;
  tRegisterValidMask &= ~(1u << unit);
  clearTRegister(unit);
  tRegisters[unit].buffer = buffer;
  if (buffer.buffer)
  {
    // The buffer is written in both forms, as texel buffer and as storage buffer, since the setter
    // does not know which one the shader declares.
    descriptors[SLOT_T_TEXEL_BUFFER + unit] = buffer_view(buffer);
    descriptors[SLOT_T_BUFFER + unit] = buffer_range(buffer);
  }
}

void PipelineStageStateBase::setStorageReadWriteBuffer(uint32_t unit, const BufferRef &buffer)
{
  if (unit >= U_REGISTER_COUNT || same_buffer(uRegisters[unit].buffer, buffer))
    return;
  uRegisterValidMask &= ~(1u << unit);
  URegister &u = uRegisters[unit];
  u.image = nullptr;
  u.viewState = ImageViewState{};
  u.buffer = buffer;
  descriptors[SLOT_U_UNUSED + unit].clear();
  // The image slot returns to its unbound form, so a storage image bound earlier cannot reach a
  // shader through this register.
  descriptors[SLOT_U_IMAGE + unit] = unbound_image(VK_IMAGE_LAYOUT_GENERAL);
  if (buffer.buffer)
  {
    descriptors[SLOT_U_TEXEL_BUFFER + unit] = buffer_view(buffer);
    descriptors[SLOT_U_BUFFER + unit] = buffer_range(buffer);
  }
  else
  {
    descriptors[SLOT_U_TEXEL_BUFFER + unit].clear();
    descriptors[SLOT_U_BUFFER + unit].clear();
  }
}

void PipelineStageStateBase::setRaytraceAccelerationStructure(uint32_t unit, RaytraceAccelerationStructure *as)
{
  if (unit >= T_REGISTER_COUNT || tRegisters[unit].accelerationStructure == as)
    return;
  tRegisterValidMask &= ~(1u << unit);
  // Clearing first removes any texture or buffer from the register; with a null structure this is
  // all that happens, and the register ends up unbound.
  clearTRegister(unit);
  tRegisters[unit].accelerationStructure = as;
  if (as)
    descriptors[SLOT_T_ACCELERATION_STRUCTURE + unit] =
      VkAnyDescriptorInfo::ofAccelerationStructure((VkAccelerationStructureNV)as->getBaseHandle());
}

void PipelineStageStateBase::setConstRegisterBuffer(VkBuffer buffer, uint32_t offset, uint32_t size)
{
  constRegisterBuffer = buffer;
  constRegisterOffset = offset;
  constRegisterSize = size;
  // b0 is invalidated without comparing old and new values, so the next buildSet of a shader that
  // uses b0 picks up the new range and offset.
  bRegisterValidMask &= ~1u;
}

bool PipelineStageStateBase::removeBuffer(const Buffer *buffer)
{
  // A null pointer would match every empty register and wrongly report a hit.
  if (!buffer)
    return false;
  bool found = false;
  for (uint32_t r = 0; r < B_REGISTER_COUNT; ++r)
    if (bRegisters[r].buffer == buffer)
    {
      // Going through the setter also clears the valid bit and the descriptor, so the next build
      // that reads this register writes a new set. The match ignores the discard index, as all
      // blocks belong to the same buffer.
      setConstBuffer(r, BufferRef{});
      found = true;
    }
  for (uint32_t r = 0; r < T_REGISTER_COUNT; ++r)
    if (tRegisters[r].buffer.buffer == buffer)
    {
      setStorageReadOnlyBuffer(r, BufferRef{});
      found = true;
    }
  for (uint32_t r = 0; r < U_REGISTER_COUNT; ++r)
    if (uRegisters[r].buffer.buffer == buffer)
    {
      setStorageReadWriteBuffer(r, BufferRef{});
      found = true;
    }
  return found;
}

// Works in four steps: decide whether a build is needed, snapshot the descriptors, collect the
// dynamic offsets, then fill the gaps and request the set. The caller's offsets array needs room
// for B_REGISTER_COUNT entries.
bool PipelineStageStateBase::buildSet(VulkanDevice &device, const DummyDescriptor *dummy_table, DescriptorSet::Mode mode,
  uint32_t frame_index, DescriptorSet &set, RegisterReferenceTable &table, uint32_t *offsets, uint32_t &count)
{
  const spirv::ShaderHeader &h = set.getHeader();
  // Only registers the shader uses count. With t use mask 0b101 and valid mask 0b001, bit 2 is
  // left over and the set is rebuilt; a changed register outside the use mask triggers nothing.
  if ((h.tRegisterUseMask & ~tRegisterValidMask) == 0 && (h.uRegisterUseMask & ~uRegisterValidMask) == 0 &&
      (h.bRegisterUseMask & ~bRegisterValidMask) == 0 && table.set != VK_NULL_HANDLE)
    return false;
  // Assigned, not merged: registers this shader does not read are not covered by the new set, so
  // they count as changed for a later shader that reads them.
  tRegisterValidMask = h.tRegisterUseMask;
  uRegisterValidMask = h.uRegisterUseMask;
  bRegisterValidMask = h.bRegisterUseMask;

  const uint32_t n = h.registerCount < spirv::REGISTER_ENTRIES ? h.registerCount : spirv::REGISTER_ENTRIES;
  DescriptorSet::StateType content;
  for (uint32_t i = 0; i < n; ++i)
    if (table.entries[i])
      content.info[i] = *table.entries[i];

  count = 0;
  // Offsets are packed in ascending register order, one per used b register, as Vulkan matches
  // them by position. With b0 and b2 used, b0 empty, constRegisterOffset 512, and b2 at bufOffset
  // 1024 with discard index 1 and blockSize 256, the result is {512, 1280} and count is 2.
  for (uint32_t r = 0; r < B_REGISTER_COUNT; ++r)
  {
    if (!(h.bRegisterUseMask & (1u << r)))
      continue;
    const BufferRef &b = bRegisters[r];
    if (b.buffer)
      offsets[count++] = (uint32_t)b.buffer->bufOffset + b.discardIndex * b.buffer->desc.blockSize;
    else
      offsets[count++] = r == 0 ? constRegisterOffset : 0;
  }

  // The offset is 0 here because constRegisterOffset already travels as the dynamic offset of b0;
  // moving it leaves the descriptor content the same.
  const VkAnyDescriptorInfo constRegister = VkAnyDescriptorInfo::ofBuffer(constRegisterBuffer, 0, constRegisterSize);
  for (uint32_t i = 0; i < n; ++i)
  {
    if (!content.info[i].firstTwoZero())
      continue;
    // Empty bindings are filled by kind: 0 takes the constant register buffer, 1 to 20 take
    // dummy_table[0] to dummy_table[19], and higher kinds, or a null table, leave a cleared
    // descriptor.
    const uint32_t kind = h.slotKinds[i];
    if (kind == 0)
      content.info[i] = constRegister;
    else if (kind <= DEVICE_DUMMY_DESCRIPTOR_COUNT && dummy_table)
      memcpy(&content.info[i], &dummy_table[kind - 1], sizeof(VkAnyDescriptorInfo));
    else
      content.info[i].clear();
  }

  // Remembering the set in the table is what lets the next call return early while the used
  // registers stay unchanged.
  table.set = set.getSet(device, mode, frame_index, content);
  return true;
}

void unbind_destroyed_buffer(PipelineStageStateBase *stages, uint32_t stage_count, const Buffer *buffer)
{
  // The same buffer may be bound in several stages, so the loop does not stop at the first hit.
  // This has to run while the buffer still exists, because buildSet reads fields through the bound
  // pointers.
  for (uint32_t i = 0; i < stage_count; ++i)
    stages[i].removeBuffer(buffer);
}
} // namespace drv3d_vulkan
