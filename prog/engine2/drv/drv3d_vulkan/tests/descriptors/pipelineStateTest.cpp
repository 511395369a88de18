// Per-stage binding state: the register slots each setter writes and the stage set flush, with the
// descriptor sets on a function table without a driver.
#include "device.h"
#include "fakeDescriptors.h"

#include <gtest/gtest.h>
#include <memory>
#include <new>

using namespace drv3d_vulkan;
using namespace descriptor_test;

namespace
{
// The caller owns the result. Block n of the buffer starts at base + n * block, so block 3 of bufA
// lies at 1024 + 3 * 256 = 1792.
Buffer *make_buffer(uint64_t handle, uint32_t block, uint32_t discards, VkDeviceSize base = 0)
{
  BufferDescription d;
  d.blockSize = block;
  d.discardCount = discards;
  Buffer *b = new Buffer(d, false);
  b->setHandle(handle);
  b->bufOffset = base;
  return b;
}

VkImageView view_of(uint64_t v) { return (VkImageView)(uintptr_t)v; }

// Compares all bytes of the union, so stale bytes behind a smaller member count as a difference
// too.
bool same(const VkAnyDescriptorInfo &a, const VkAnyDescriptorInfo &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Holds one stage's state with two buffers, a texture and the dummy table. Tests bind through the
// setters, flush into a slot, then look at the slot, the update count or the contents the fake
// recorded.
struct BindingState : ::testing::Test
{
  VulkanDevice vk;
  PipelineStageStateBase state;
  SamplerInfo sampler;
  std::unique_ptr<Buffer> bufA{make_buffer(0xA000, 256, 4, 1024)}, bufB{make_buffer(0xB000, 128, 2)};
  // Only an address to tell bound from unbound; there is no Image behind it, so nothing may
  // dereference it. The tests pass the view handle separately.
  Image *image = reinterpret_cast<Image *>(uintptr_t(0x1111));
  DummyDescriptor dummies[DEVICE_DUMMY_DESCRIPTOR_COUNT] = {};

  void SetUp() override
  {
    install_descriptor_fake(vk, true);
    // Two different handles, because a texture register is written twice: entry 0 goes to its
    // plain form and entry 1 to its compare form.
    sampler.sampler[0] = (VkSampler)(uintptr_t)0x5A0;
    sampler.sampler[1] = (VkSampler)(uintptr_t)0x5A1;
    // Each dummy names its table entry, so a test can tell which one a binding got.
    for (uint32_t i = 0; i < DEVICE_DUMMY_DESCRIPTOR_COUNT; ++i)
      dummies[i].buffer = {(VkBuffer)(uintptr_t)(0xD000 + i), 0, 64};
  }

  // Each script entry ties a binding to a register: "u:1:b2:ubuf" makes binding 1 read b2 as a
  // uniform buffer. A test that calls this must end with set.release(vk).
  void initSet(DescriptorSet &set, const char *script)
  {
    set.init(vk, {}, header_of(script), VK_SHADER_STAGE_COMPUTE_BIT);
    set.initUpdateTemplate(vk, VK_PIPELINE_BIND_POINT_COMPUTE, call_log.fake<VkPipelineLayout>(), 0);
  }

  // One flush into a slot; true when the slot changed.
  bool flush(DescriptorSet &set, RegisterReferenceTable &table, DescriptorSetSlot &slot, uint32_t frame = 0,
    DescriptorSet::Mode mode = DescriptorSet::MODE_REUSE)
  {
    // Stays false when apply never calls back, so a false result means either that nothing was
    // built or that the built set and offsets equal the slot's.
    bool dirty = false;
    state.apply(vk, dummies, mode, frame, set, table, [&](VkDescriptorSet s, const uint32_t *offsets, uint32_t n) {
      dirty = slot.assign(s, offsets, n);
    });
    return dirty;
  }
};

TEST_F(BindingState, ConstructionSetsTheImageLayouts)
{
  // Image slots keep their layout even when empty. UNDEFINED is 0, so for the remaining slots the
  // comparison below demands all zero bytes.
  for (uint32_t i = 0; i < REGISTER_SLOT_COUNT; ++i)
  {
    VkImageLayout layout = i >= SLOT_T_IMAGE && i < SLOT_T_TEXEL_BUFFER ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                           : i >= SLOT_U_IMAGE && i < SLOT_U_TEXEL_BUFFER ? VK_IMAGE_LAYOUT_GENERAL
                                                                           : VK_IMAGE_LAYOUT_UNDEFINED;
    EXPECT_TRUE(same(state.descriptors[i], VkAnyDescriptorInfo::ofImage(VK_NULL_HANDLE, VK_NULL_HANDLE, layout))) << i;
  }
}

// The numbers added to the register index are the slot bases. b starts at 0; t has textures at 8,
// compare forms at 40, texel views at 72, storage buffers at 104 and acceleration structures at
// 168; u has images at 136, texel views at 144 and storage buffers at 152.
TEST_F(BindingState, SettersWriteTheirRegisterSlots)
{
  const VkAnyDescriptorInfo unboundTex = VkAnyDescriptorInfo::ofImage(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const VkAnyDescriptorInfo zero = VkAnyDescriptorInfo::zero();
  // One view for each of the four discard blocks, so the view that lands in a slot tells which
  // block was picked.
  bufA->views = {(VkBufferView)(uintptr_t)0xF0, (VkBufferView)(uintptr_t)0xF1, (VkBufferView)(uintptr_t)0xF2,
    (VkBufferView)(uintptr_t)0xF3};

  state.setConstBuffer(3, BufferRef{bufA.get(), 2, 200});
  // The offset is 0 although block 2 is bound: a constant buffer's position, here 1024 + 2 * 256 =
  // 1536, travels as a dynamic offset and stays out of the descriptor.
  EXPECT_TRUE(same(state.descriptors[3], VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xA000, 0, 200)));

  state.setSampledTexture(5, image, ImageViewState{7}, &sampler, false, view_of(0x77));
  EXPECT_TRUE(same(state.descriptors[8 + 5], VkAnyDescriptorInfo::ofImage(sampler.sampler[0], view_of(0x77), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)));
  EXPECT_TRUE(same(state.descriptors[40 + 5], VkAnyDescriptorInfo::ofImage(sampler.sampler[1], view_of(0x77), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)));
  // Also bound as read-only depth target: both slots in the read-only depth layout.
  state.setSampledTexture(5, image, ImageViewState{7}, &sampler, true, view_of(0x77));
  EXPECT_EQ(state.descriptors[8 + 5].image.imageLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  EXPECT_EQ(state.descriptors[40 + 5].image.imageLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  // One bit for each t register: register 5 sets bit 5.
  EXPECT_EQ(state.asConstDSMask, 1ull << 5);

  // A read-only buffer on the same register replaces the texture.
  state.setStorageReadOnlyBuffer(5, BufferRef{bufA.get(), 3, 100});
  // An emptied texture slot goes back to null handles with its read-only layout, not to zero
  // bytes, so it equals a slot that was never bound.
  EXPECT_TRUE(same(state.descriptors[8 + 5], unboundTex));
  EXPECT_TRUE(same(state.descriptors[40 + 5], unboundTex));
  EXPECT_EQ(state.descriptors[72 + 5].bufferView, (VkBufferView)(uintptr_t)0xF3);
  // Unlike a constant buffer, a storage buffer has its full offset in the descriptor: 1024 + 3 *
  // 256 = 1792.
  EXPECT_TRUE(same(state.descriptors[104 + 5], VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xA000, 1024 + 3 * 256, 100)));
  EXPECT_EQ(state.tRegisters[5].image, nullptr);

  // An acceleration structure replaces the buffer.
  RaytraceAccelerationStructure as(RaytraceASDescription{}, false);
  as.setHandle(0xAC);
  state.setRaytraceAccelerationStructure(5, &as);
  // The texel view and the storage buffer slot must both be cleared, since one buffer binding
  // filled both.
  EXPECT_TRUE(same(state.descriptors[72 + 5], zero));
  EXPECT_TRUE(same(state.descriptors[104 + 5], zero));
  EXPECT_EQ(state.descriptors[168 + 5].accelerationStructure, (VkAccelerationStructureNV)(uintptr_t)0xAC);
  EXPECT_EQ(state.tRegisters[5].buffer.buffer, nullptr);

  // u registers: a storage image, then a read-write buffer without views.
  state.setStorageTexture(1, image, ImageViewState{9}, view_of(0x99));
  EXPECT_TRUE(same(state.descriptors[136 + 1], VkAnyDescriptorInfo::ofImage(VK_NULL_HANDLE, view_of(0x99), VK_IMAGE_LAYOUT_GENERAL)));
  state.setStorageReadWriteBuffer(1, BufferRef{bufB.get(), 1, 64});
  EXPECT_TRUE(same(state.descriptors[136 + 1], VkAnyDescriptorInfo::ofImage(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL)));
  // bufB was given no views, so the texel slot stays zero while the storage slot below gets block
  // 1 at offset 128.
  EXPECT_TRUE(same(state.descriptors[144 + 1], zero));
  EXPECT_TRUE(same(state.descriptors[152 + 1], VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xB000, 128, 64)));
  EXPECT_EQ(state.uRegisters[1].image, nullptr);
  // An empty reference unbinds the register.
  state.setStorageReadWriteBuffer(1, BufferRef{});
  EXPECT_TRUE(same(state.descriptors[152 + 1], zero));

  // Units past a register class are ignored.
  PipelineStageStateBase before = state;
  // These are the first indices past 8 b, 32 t and 8 u registers. Without a range check they would
  // land in a neighbour's slots: b8 in slot 8 (texture t0), t32 in slot 40 (compare form of t0)
  // and u8 in slot 144 (texel view of u0).
  state.setConstBuffer(8, BufferRef{bufA.get(), 0, 16});
  state.setSampledTexture(32, image, ImageViewState{1}, &sampler, false, view_of(1));
  state.setStorageTexture(8, image, ImageViewState{1}, view_of(1));
  EXPECT_EQ(memcmp(before.descriptors, state.descriptors, sizeof(state.descriptors)), 0);
}

// The setter tells bindings apart by buffer and block, not by size. The second call is therefore
// dropped and the first range of 64 stays.
TEST_F(BindingState, RebindingTheSameBlockWithAnotherSizeChangesNothing)
{
  DescriptorSet set;
  initSet(set, "u:0:b0:ubuf");
  RegisterReferenceTable table = state.getRegisterRefTable(set.getHeader());
  DescriptorSetSlot slot;
  state.setConstBuffer(0, BufferRef{bufA.get(), 0, 64});
  EXPECT_TRUE(flush(set, table, slot));
  state.setConstBuffer(0, BufferRef{bufA.get(), 0, 32});
  EXPECT_EQ(state.descriptors[0].buffer.range, 64u);
  EXPECT_FALSE(flush(set, table, slot));
  // Still the one write from the first flush.
  EXPECT_EQ(descriptor_fake.updates(), 1u);
  set.release(vk);
}

// Descriptors hold offset 0 for constant buffers, so moving to another block leaves the set's
// content equal and the stored set can be used again with new offsets.
TEST_F(BindingState, NextDiscardBlockMovesOnlyTheDynamicOffset)
{
  DescriptorSet set;
  initSet(set, "u:0:b0:ubuf u:1:b2:ubuf");
  RegisterReferenceTable table = state.getRegisterRefTable(set.getHeader());
  DescriptorSetSlot slot;
  state.setConstBuffer(0, BufferRef{bufA.get(), 0, 64});
  state.setConstBuffer(2, BufferRef{bufB.get(), 1, 64});
  EXPECT_TRUE(flush(set, table, slot));
  const VkDescriptorSet first = slot.set;
  EXPECT_EQ(slot.offsetCount, 2u);
  // Offsets follow the binding order: bufA block 0 gives its base of 1024, bufB block 1 gives 0 +
  // 128.
  EXPECT_EQ(slot.dynamicOffsets[0], 1024u);
  EXPECT_EQ(slot.dynamicOffsets[1], 128u);
  state.setConstBuffer(0, BufferRef{bufA.get(), 1, 64});
  // The slot counts as changed although its set is the same, because the offsets are part of what
  // gets bound.
  EXPECT_TRUE(flush(set, table, slot));
  EXPECT_EQ(slot.set, first);
  EXPECT_EQ(slot.dynamicOffsets[0], 1024u + 256u);
  // The flush after the move found the stored set, so no second write took place.
  EXPECT_EQ(descriptor_fake.updates(), 1u);
  // Nothing changed: no build at all, the slot keeps set and offsets.
  EXPECT_FALSE(flush(set, table, slot));
  set.release(vk);
}

TEST_F(BindingState, UnboundRegistersReadTheConstantRegisterBufferOrADummyOfTheirKind)
{
  DescriptorSet set;
  // b0, b1, a 2D texture, its compare form, a texel buffer, a t storage buffer, a u storage buffer.
  initSet(set, "u:0:b0:ubuf u:1:b1:ubuf u:2:t0:tex2d u:3:t1:dtex2d u:4:t2:tubuf u:5:t3:sbuf u:6:u0:sbuf");
  RegisterReferenceTable table = state.getRegisterRefTable(set.getHeader());
  DescriptorSetSlot slot;
  // The offset of 48 comes back as the dynamic offset of b0, while the descriptor itself has
  // offset 0 and the range of 4096.
  state.setConstRegisterBuffer((VkBuffer)(uintptr_t)0xC0, 48, 4096);
  EXPECT_TRUE(flush(set, table, slot));
  // Contents are keyed by set handle, so they are looked up after the flush has put the current
  // set into the slot.
  const auto &c = descriptor_fake.contents[slot.set];
  EXPECT_TRUE(same(c.at(0), VkAnyDescriptorInfo::ofBuffer((VkBuffer)(uintptr_t)0xC0, 0, 4096)));
  EXPECT_EQ(slot.offsetCount, 2u);
  EXPECT_EQ(slot.dynamicOffsets[0], 48u);
  // b1 reads a dummy but still supplies an offset: Vulkan wants one for each dynamic descriptor in
  // the set, bound or not.
  EXPECT_EQ(slot.dynamicOffsets[1], 0u);
  // Kinds 1, 2, 3, 12 and 13 read device table entries 0, 1, 2, 11 and 12; a u storage buffer has none.
  const uint32_t entries[] = {0, 1, 2, 11, 12};
  // Binding 0 took the constant register buffer, so the dummies start at binding 1. For i = 3,
  // binding 4 (the texel buffer at t2) must show entry 11, whose handle is 0xD00B.
  for (uint32_t i = 0; i < 5; ++i)
    EXPECT_EQ(c.at(1 + i).buffer.buffer, dummies[entries[i]].buffer.buffer) << i;
  // With no dummy to fall back on, the u storage buffer's descriptor is left all zero.
  EXPECT_TRUE(same(c.at(6), VkAnyDescriptorInfo::zero()));

  // A texture bound: the set has it in both forms of its register.
  state.setSampledTexture(0, image, ImageViewState{3}, &sampler, false, view_of(0x33));
  // The header reads t1 in compare form, so binding 3 must come from the compare slot and carry
  // the second sampler.
  state.setSampledTexture(1, image, ImageViewState{3}, &sampler, false, view_of(0x33));
  EXPECT_TRUE(flush(set, table, slot));
  const auto &d = descriptor_fake.contents[slot.set];
  EXPECT_EQ(d.at(2).image.sampler, sampler.sampler[0]);
  EXPECT_EQ(d.at(3).image.sampler, sampler.sampler[1]);
  EXPECT_EQ(d.at(3).image.imageView, view_of(0x33));
  set.release(vk);
}

TEST_F(BindingState, OnlyRegistersTheShaderReadsRebuildTheSet)
{
  DescriptorSet set;
  initSet(set, "u:0:t1:tex2d");
  RegisterReferenceTable table = state.getRegisterRefTable(set.getHeader());
  DescriptorSetSlot slot;
  // The first flush builds a set even with nothing bound; t1 gets a dummy.
  EXPECT_TRUE(flush(set, table, slot));
  // t4 and b0 are not in this set's header, so changing them must not cause a build.
  state.setSampledTexture(4, image, ImageViewState{3}, &sampler, false, view_of(0x33));
  state.setConstBuffer(0, BufferRef{bufA.get(), 0, 64});
  EXPECT_FALSE(flush(set, table, slot));
  state.setSampledTexture(1, image, ImageViewState{3}, &sampler, false, view_of(0x33));
  EXPECT_TRUE(flush(set, table, slot));
  // A frame start invalidates everything; a new table (another layout bound) has no set yet.
  state.invalidateState();
  EXPECT_FALSE(flush(set, table, slot)); // same content, same set: the slot is not dirty
  // Two writes so far: the dummy set and the one with t1 bound. The build after the invalidation
  // found equal content and reused the second.
  EXPECT_EQ(descriptor_fake.updates(), 2u);
  // A new table starts without a set, so apply has to fill it in even though the slot already
  // holds the same set and reports no change.
  table = state.getRegisterRefTable(set.getHeader());
  EXPECT_EQ(table.set, VK_NULL_HANDLE);
  EXPECT_FALSE(flush(set, table, slot));
  EXPECT_NE(table.set, VK_NULL_HANDLE);
  set.release(vk);
}

// Sets are shared by content, so two states with equal bindings must give equal descriptor bytes
// whatever was bound earlier. Any leftover byte would make them look different and cost a second
// set.
TEST_F(BindingState, EqualBindingsBuiltDifferentlyShareOneSet)
{
  DescriptorSet set;
  initSet(set, "u:0:t0:tex2d u:1:t1:sbuf u:2:u0:tex2d u:3:b1:ubuf");
  // One state in memory full of stale bytes that went through other bindings first, one fresh.
  alignas(PipelineStageStateBase) static unsigned char dirtyMemory[sizeof(PipelineStageStateBase)];
  // Filled before construction, so a byte that construction leaves unset would keep 0xA5 and break
  // the comparisons below.
  memset(dirtyMemory, 0xA5, sizeof(dirtyMemory));
  PipelineStageStateBase *worn = new (dirtyMemory) PipelineStageStateBase();
  RaytraceAccelerationStructure as(RaytraceASDescription{}, false);
  as.setHandle(0xAC);
  // This range needs more than 32 bits. Its high bytes would remain visible if a later change to
  // the slot wrote only part of it.
  worn->setStorageReadOnlyBuffer(0, BufferRef{bufA.get(), 1, 0xFFFFFFFFFFull});
  worn->setRaytraceAccelerationStructure(0, &as);
  worn->setSampledTexture(0, image, ImageViewState{3}, &sampler, false, view_of(0x33));
  // This texture and its read-only depth layout are replaced by a buffer in the next line, so
  // neither may leave a trace in the slots of t1.
  worn->setSampledTexture(1, image, ImageViewState{4}, &sampler, true, view_of(0x44));
  worn->setStorageReadOnlyBuffer(1, BufferRef{bufB.get(), 0, 64});
  worn->setStorageReadWriteBuffer(0, BufferRef{bufB.get(), 1, 0xFFFFFFFFFFull});
  worn->setStorageTexture(0, image, ImageViewState{5}, view_of(0x55));
  worn->setConstBuffer(1, BufferRef{bufA.get(), 3, 32});

  // Only the final bindings of the worn state, set in another order.
  state.setConstBuffer(1, BufferRef{bufA.get(), 3, 32});
  state.setStorageTexture(0, image, ImageViewState{5}, view_of(0x55));
  state.setStorageReadOnlyBuffer(1, BufferRef{bufB.get(), 0, 64});
  state.setSampledTexture(0, image, ImageViewState{3}, &sampler, false, view_of(0x33));

  RegisterReferenceTable tWorn = worn->getRegisterRefTable(set.getHeader());
  RegisterReferenceTable tFresh = state.getRegisterRefTable(set.getHeader());
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_TRUE(same(*tWorn.entries[i], *tFresh.entries[i])) << i;
  uint32_t offsets[8], n = 0;
  // buildSet is called directly so that each state surely builds; both go through the same
  // DescriptorSet, where the second must find what the first stored.
  ASSERT_TRUE(worn->buildSet(vk, dummies, DescriptorSet::MODE_REUSE, 0, set, tWorn, offsets, n));
  ASSERT_TRUE(state.buildSet(vk, dummies, DescriptorSet::MODE_REUSE, 0, set, tFresh, offsets, n));
  EXPECT_EQ(tWorn.set, tFresh.set);
  EXPECT_EQ(descriptor_fake.updates(), 1u);
  EXPECT_EQ(set.storedSetCount(), 1u);
  // An object made by placement new needs its destructor called by hand; the static memory under
  // it is not freed.
  worn->~PipelineStageStateBase();
  set.release(vk);
}

// bufA sits in b0 and t0 and bufB in u0, so the test covers removal from two register classes and
// a neighbour that must stay.
TEST_F(BindingState, DestroyedBufferIsUnboundAndItsSetsRebuilt)
{
  DescriptorSet set;
  initSet(set, "u:0:b0:ubuf u:1:t0:sbuf u:2:u0:sbuf");
  RegisterReferenceTable table = state.getRegisterRefTable(set.getHeader());
  DescriptorSetSlot slot;
  state.setConstRegisterBuffer((VkBuffer)(uintptr_t)0xC0, 0, 256);
  state.setConstBuffer(0, BufferRef{bufA.get(), 0, 64});
  state.setStorageReadOnlyBuffer(0, BufferRef{bufA.get(), 1, 64});
  state.setStorageReadWriteBuffer(0, BufferRef{bufB.get(), 0, 64});
  EXPECT_TRUE(flush(set, table, slot));

  PipelineStageStateBase stages[STAGE_COUNT];
  stages[STAGE_CS] = state;
  unbind_destroyed_buffer(stages, STAGE_COUNT, bufA.get());
  // Copied back into the same object, so the table obtained earlier still refers to the
  // descriptors in use.
  state = stages[STAGE_CS];
  EXPECT_EQ(state.bRegisters[0].buffer, nullptr);
  EXPECT_EQ(state.tRegisters[0].buffer.buffer, nullptr);
  EXPECT_EQ(state.uRegisters[0].buffer.buffer, bufB.get());
  // Returns whether something was unbound; the call for all stages has already removed bufA, so
  // nothing is left to find.
  EXPECT_FALSE(state.removeBuffer(bufA.get()));
  EXPECT_TRUE(flush(set, table, slot));
  const auto &c = descriptor_fake.contents[slot.set];
  for (uint32_t i = 0; i < 2; ++i)
    EXPECT_FALSE(c.at(i).buffer.buffer == (VkBuffer)(uintptr_t)0xA000) << i;
  // b0 falls back to the constant register buffer, while t0, checked only for not being bufA, has
  // no such buffer.
  EXPECT_EQ(c.at(0).buffer.buffer, (VkBuffer)(uintptr_t)0xC0);
  EXPECT_EQ(c.at(2).buffer.buffer, (VkBuffer)(uintptr_t)0xB000);
  // A new buffer at the same address binds again instead of looking unchanged.
  state.setConstBuffer(0, BufferRef{bufA.get(), 0, 64});
  // Had the register kept the old pointer, the setter would see the same buffer and block, skip
  // the write and leave the descriptor empty.
  EXPECT_EQ(state.descriptors[0].buffer.buffer, (VkBuffer)(uintptr_t)0xA000);
  set.release(vk);
}

// A slot changes when the set, the number of offsets or one of the offsets differs.
TEST_F(BindingState, SlotAssignReportsChanges)
{
  DescriptorSetSlot slot;
  const VkDescriptorSet s1 = (VkDescriptorSet)(uintptr_t)1, s2 = (VkDescriptorSet)(uintptr_t)2;
  const uint32_t a[] = {1, 2}, b[] = {1, 3};
  EXPECT_TRUE(slot.assign(s1, a, 2));
  EXPECT_FALSE(slot.assign(s1, a, 2));
  EXPECT_TRUE(slot.assign(s1, b, 2));
  EXPECT_EQ(slot.dynamicOffsets[1], 3u);
  // The remaining offset is equal; the count going from 2 to 1 is enough.
  EXPECT_TRUE(slot.assign(s1, b, 1));
  EXPECT_TRUE(slot.assign(s2, b, 1));
  EXPECT_FALSE(slot.assign(s2, b, 1));
}
} // namespace
