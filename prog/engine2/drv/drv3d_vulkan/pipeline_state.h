#pragma once
// The resources bound per shader stage, kept as Vulkan descriptor information by register slot, and the
// stage set flush that turns what a shader reads into a descriptor set and its dynamic offsets.
#include "command_set_types.h"
#include "descriptor_set.h"
#include "device_resource.h"
#include "vulkan_api.h"
#include <stdint.h>

namespace drv3d_vulkan
{
class Buffer;
class Image;
class RaytraceAccelerationStructure;
struct SamplerInfo;
union DummyDescriptor;

enum ShaderStageIndex : uint32_t
{
  STAGE_CS = 0,
  STAGE_PS = 1,
  STAGE_VS = 2, // the geometry shader reads the vertex stage's bindings
  STAGE_RAYTRACE = 3,
  STAGE_COUNT = 4,
};

// The descriptor set slots that have a register reference table each.
enum RegisterTableIndex : uint32_t
{
  REGISTER_TABLE_VS = 0,
  REGISTER_TABLE_GS = 1,
  REGISTER_TABLE_PS = 2,
  REGISTER_TABLE_CS = 3,
  REGISTER_TABLE_RAYTRACE = 4,
  REGISTER_TABLE_COUNT = 5,
};

// Which descriptor information slot a register's binding reads.
enum RegisterSlot : uint32_t
{
  SLOT_B_BUFFER = 0,         // b0..b7: constant buffer
  SLOT_T_IMAGE = 8,          // t0..t31: texture with its normal sampler
  SLOT_T_IMAGE_COMPARE = 40, // t0..t31: the same texture with its depth-compare sampler
  SLOT_T_TEXEL_BUFFER = 72,  // t0..t31: read-only buffer as texel buffer
  SLOT_T_BUFFER = 104,       // t0..t31: read-only storage buffer
  SLOT_U_IMAGE = 136,        // u0..u7: storage image
  SLOT_U_TEXEL_BUFFER = 144, // u0..u7: read-write buffer as texel buffer
  SLOT_U_BUFFER = 152,       // u0..u7: read-write storage buffer
  SLOT_U_UNUSED = 160,       // u0..u7: cleared whenever the register changes
  SLOT_T_ACCELERATION_STRUCTURE = 168,
  REGISTER_SLOT_COUNT = 200,
};

constexpr uint32_t B_REGISTER_COUNT = 8;
constexpr uint32_t T_REGISTER_COUNT = 32;
constexpr uint32_t U_REGISTER_COUNT = 8;
// The device's dummy descriptors stand for slot kinds 1 to 20; kind 0 is the constant register buffer
// and kind 21 (or anything above) gets an empty descriptor.
constexpr uint32_t DEVICE_DUMMY_DESCRIPTOR_COUNT = 20;
constexpr uint32_t SLOT_KIND_NO_DUMMY = 21;

// What a descriptor set slot of the command buffer wrapper holds: the set and its dynamic offsets.
struct DescriptorSetSlot
{
  uint32_t dynamicOffsets[B_REGISTER_COUNT] = {};
  uint32_t offsetCount = 0;
  VkDescriptorSet set = VK_NULL_HANDLE;

  // Stores a flush result; true when the set or an offset differs from what the slot held.
  bool assign(VkDescriptorSet new_set, const uint32_t *offsets, uint32_t count);
};

// One register reference table per descriptor set slot: binding i reads *entries[i]; set is the one last
// built for the slot (null: none yet).
struct RegisterReferenceTable
{
  const VkAnyDescriptorInfo *entries[spirv::REGISTER_ENTRIES] = {};
  VkDescriptorSet set = VK_NULL_HANDLE;
};

class PipelineStageStateBase
{
public:
  struct TRegister
  {
    Image *image = nullptr;
    ImageViewState viewState;
    SamplerInfo *sampler = nullptr;
    BufferRef buffer;
    RaytraceAccelerationStructure *accelerationStructure = nullptr;
  };
  struct URegister
  {
    Image *image = nullptr;
    ImageViewState viewState;
    BufferRef buffer;
  };

  BufferRef bRegisters[B_REGISTER_COUNT];
  TRegister tRegisters[T_REGISTER_COUNT];
  URegister uRegisters[U_REGISTER_COUNT];
  // Bit r: register r is unchanged since the stage's current set was built.
  uint32_t bRegisterValidMask = 0;
  uint32_t tRegisterValidMask = 0;
  uint32_t uRegisterValidMask = 0;
  // Bit r: t register r's texture is also bound as read-only depth-stencil target.
  uint64_t asConstDSMask = 0;
  // Stands in for b0 when no constant buffer is bound there.
  VkBuffer constRegisterBuffer = VK_NULL_HANDLE;
  uint32_t constRegisterOffset = 0;
  uint32_t constRegisterSize = 0;
  VkAnyDescriptorInfo descriptors[REGISTER_SLOT_COUNT];

  PipelineStageStateBase();

  void invalidateState() { bRegisterValidMask = tRegisterValidMask = uRegisterValidMask = 0; }
  RegisterReferenceTable getRegisterRefTable(const spirv::ShaderHeader &header) const;

  void setConstBuffer(uint32_t unit, const BufferRef &buffer);
  void setSampledTexture(uint32_t unit, Image *image, ImageViewState view_state, SamplerInfo *sampler, bool as_const_ds,
    VkImageView view);
  void setStorageTexture(uint32_t unit, Image *image, ImageViewState view_state, VkImageView view);
  void setStorageReadOnlyBuffer(uint32_t unit, const BufferRef &buffer);
  void setStorageReadWriteBuffer(uint32_t unit, const BufferRef &buffer);
  void setRaytraceAccelerationStructure(uint32_t unit, RaytraceAccelerationStructure *as);
  void setConstRegisterBuffer(VkBuffer buffer, uint32_t offset, uint32_t size);

  // The buffer is being destroyed: every register holding it is unbound, so no later build writes the
  // dead handle. True when a register held it.
  bool removeBuffer(const Buffer *buffer);

  // The stage set flush. dummy_table is the device's table of DEVICE_DUMMY_DESCRIPTOR_COUNT entries;
  // frame_index is the frame counter (its lowest bit is the frame row). store receives the set and its
  // dynamic offsets when the set had to be built; nothing happens while what the shader reads is
  // unchanged and the table has a set.
  template <class Store>
  void apply(VulkanDevice &device, const DummyDescriptor *dummy_table, DescriptorSet::Mode mode, uint32_t frame_index,
    DescriptorSet &set, RegisterReferenceTable &table, Store &&store)
  {
    uint32_t offsets[B_REGISTER_COUNT];
    uint32_t count = 0;
    if (buildSet(device, dummy_table, mode, frame_index, set, table, offsets, count))
      store(table.set, offsets, count);
  }
  // apply without the callback: false when the table's set is still good; otherwise table.set is the
  // new set and offsets[0..count) its dynamic offsets.
  bool buildSet(VulkanDevice &device, const DummyDescriptor *dummy_table, DescriptorSet::Mode mode, uint32_t frame_index,
    DescriptorSet &set, RegisterReferenceTable &table, uint32_t *offsets, uint32_t &count);

private:
  void clearTRegister(uint32_t unit);
};

// The four stages' binding states; a buffer about to be destroyed is unbound from all of them.
// Deferred destruction calls this for every buffer it destroys.
void unbind_destroyed_buffer(PipelineStageStateBase *stages, uint32_t stage_count, const Buffer *buffer);
} // namespace drv3d_vulkan
