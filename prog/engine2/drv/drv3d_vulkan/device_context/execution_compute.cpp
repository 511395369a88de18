// Compute dispatches, ray tracing and acceleration structure builds on the executing side: the program's
// pipeline and descriptor set are recorded only when they changed since the last dispatch or trace.
#include "execution_context.h"
#include "shaders/compute_pipeline.h"
#include "shaders/raytrace_pipeline.h"
#include "vulkan_check.h"
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// Vulkan offset of the recorded discard block plus the given offset, in 32 bits.
uint32_t block_offset(const BufferRef &ref, uint32_t offset)
{
  // The index comes from the recorded reference, because the buffer's own current index may have
  // moved on since the command was recorded. Example: block size 256, index 2, offset 16 and a
  // buffer starting at 1024 give 16 + 512 + 1024 = 1552.
  const Buffer *b = ref.buffer;
  return offset + (uint32_t)(ref.discardIndex * b->desc.blockSize) + (uint32_t)b->bufOffset;
}

// The stage set flush into a compute or ray-tracing slot: the set bit when the set or an offset changed.
void flush_stage_set(VulkanDevice &vk, const DummyDescriptor *dummies, DescriptorSet::Mode mode, uint32_t frame_row,
  PipelineStageStateBase &stage, DescriptorSet &set, RegisterReferenceTable &table, StatefulCommandBuffer::SimpleBindState &slot)
{
  // The callback only stores the set and its dynamic offsets in the slot; no Vulkan command is
  // recorded until bind_slot runs.
  stage.apply(vk, dummies, mode, frame_row, set, table, [&](VkDescriptorSet s, const uint32_t *offsets, uint32_t n) {
    // The slot's state is copied into a temporary DescriptorSetSlot so that its assign can do the
    // comparison, then copied back below.
    DescriptorSetSlot shadow;
    memcpy(shadow.dynamicOffsets, slot.dynamicOffsets, sizeof(shadow.dynamicOffsets));
    shadow.offsetCount = slot.offsetCount;
    shadow.set = slot.descriptorSet;
    // The bit is added here and never cleared, so a change still waiting from an earlier flush
    // survives one that finds nothing new.
    if (shadow.assign(s, offsets, n))
      slot.dirty |= StatefulCommandBuffer::DIRTY_SIMPLE_DESCRIPTOR_SET;
    memcpy(slot.dynamicOffsets, shadow.dynamicOffsets, sizeof(slot.dynamicOffsets));
    slot.offsetCount = shadow.offsetCount;
    slot.descriptorSet = shadow.set;
  });
}

// Records only the binds the dirty bits ask for. It has to run after flush_stage_set, or a set
// changed for this dispatch would be bound only at the next one.
void bind_slot(VulkanDevice &vk, VkCommandBuffer cmd, VkPipelineBindPoint point, StatefulCommandBuffer::SimpleBindState &slot)
{
  if (slot.dirty & StatefulCommandBuffer::DIRTY_SIMPLE_PIPELINE)
    vk.vkCmdBindPipeline(cmd, point, slot.pipeline);
  // Changed offsets alone need this call too, since Vulkan takes dynamic offsets only when a set
  // is bound.
  if (slot.dirty & StatefulCommandBuffer::DIRTY_SIMPLE_DESCRIPTOR_SET)
    vk.vkCmdBindDescriptorSets(cmd, point, slot.layout, 0, 1, &slot.descriptorSet, slot.offsetCount, slot.dynamicOffsets);
  // The cleared bits hold for the current command buffer only. Bindings do not carry over to
  // another one, so flush calls markBindingsForNewCommandBuffer before it lets the buffer go.
  slot.dirty = 0;
}
} // namespace

// Resolves the program to its pipeline and makes it current for later dispatches. A program
// without a pipeline changes nothing: the previous one stays current.
void DeviceContext::ExecutionContext::setComputePipeline(ProgramID program)
{
  VK_CHECK_COND_RETURN(program_type(program) == PROGRAM_TYPE_COMPUTE, "ProgramType::checkID(program)");
  ComputePipeline *pipeline = device.pipelineManager.storage<ComputePipeline>().get(program);
  if (!pipeline)
    return;
  ComputePipeline *previous = state->computePipeline;
  state->computePipeline = pipeline;
  // Layouts are compared by address. Programs that share one keep the register table and its set,
  // so switching between them costs no new descriptor set.
  if (!previous || previous->getLayout() != pipeline->getLayout())
  {
    // A null set makes the next dispatch build one for the new layout.
    data.registerTables[REGISTER_TABLE_CS] = state->stageState[STAGE_CS].getRegisterRefTable(pipeline->getLayout()->registers[0].getHeader());
    data.registerTables[REGISTER_TABLE_CS].set = VK_NULL_HANDLE;
  }
  pipeline->bind(data.cmdBuffer);
}

// Works like setComputePipeline but on its own state and table, so switching between compute and
// ray tracing leaves the other's program and set in place.
void DeviceContext::ExecutionContext::setRaytracePipeline(ProgramID program)
{
  VK_CHECK_COND_RETURN(program_type(program) == PROGRAM_TYPE_RAYTRACE, "ProgramType::checkID(program)");
  RaytracePipeline *pipeline = device.pipelineManager.storage<RaytracePipeline>().get(program);
  if (!pipeline)
    return;
  RaytracePipeline *previous = state->raytracePipeline;
  state->raytracePipeline = pipeline;
  // The table is laid out by the register header of the layout, so a new layout needs a new table,
  // and the null set forces the next trace to build a matching one.
  if (!previous || previous->layout != pipeline->layout)
  {
    data.registerTables[REGISTER_TABLE_RAYTRACE] =
      state->stageState[STAGE_RAYTRACE].getRegisterRefTable(pipeline->layout->registers[0].getHeader());
    data.registerTables[REGISTER_TABLE_RAYTRACE].set = VK_NULL_HANDLE;
  }
  pipeline->bind(data.cmdBuffer);
}

void DeviceContext::ExecutionContext::dispatch(uint32_t x, uint32_t y, uint32_t z)
{
  // The frame start unbinds the program: a dispatch without a new bind has no pipeline to run.
  if (!state->computePipeline)
    return;
  // The order counts from here on: image states, then the set flush that marks what changed, then
  // bind_slot that records it, then the dispatch that uses it.
  ComputePipelineLayout &layout = *state->computePipeline->getLayout();
  PipelineStageStateBase &stage = state->stageState[STAGE_CS];
  ensureBoundImageStates(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, layout.registers[0].getHeader(), stage);
  flush_stage_set(vk(), device.dummyDescriptorTable, owner->getDescriptorSetMode(), shared->frameIndex, stage, layout.registers[0],
    data.registerTables[REGISTER_TABLE_CS], data.cmdBuffer.compute);
  bind_slot(vk(), cmd(), VK_PIPELINE_BIND_POINT_COMPUTE, data.cmdBuffer.compute);
  vk().vkCmdDispatch(cmd(), x, y, z);
  // The checkpoint follows the dispatch, so a GPU that has reached it has already been given the
  // dispatch.
  writeExectionChekpoint(cmd(), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  // This stays last: in the debug mode it submits the command buffer and waits for it.
  executeDebugFlush();
}

// Takes the same steps as dispatch, but the GPU reads the three group counts from the buffer.
// Shader writes to that buffer are covered by setExecutionState, whose barrier into compute
// includes the indirect read.
void DeviceContext::ExecutionContext::dispatchIndirect(const BufferRef &buffer, uint32_t offset)
{
  if (!state->computePipeline)
    return;
  ComputePipelineLayout &layout = *state->computePipeline->getLayout();
  PipelineStageStateBase &stage = state->stageState[STAGE_CS];
  ensureBoundImageStates(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, layout.registers[0].getHeader(), stage);
  flush_stage_set(vk(), device.dummyDescriptorTable, owner->getDescriptorSetMode(), shared->frameIndex, stage, layout.registers[0],
    data.registerTables[REGISTER_TABLE_CS], data.cmdBuffer.compute);
  bind_slot(vk(), cmd(), VK_PIPELINE_BIND_POINT_COMPUTE, data.cmdBuffer.compute);
  // Vulkan wants a multiple of four here, so block start and given offset must add up to one.
  vk().vkCmdDispatchIndirect(cmd(), buffer.buffer->getHandle(), block_offset(buffer, offset));
  writeExectionChekpoint(cmd(), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  executeDebugFlush();
}

// The ray generation, miss and hit buffers must be given, as their handles are read without a
// test; only the callable buffer may be null.
void DeviceContext::ExecutionContext::traceRays(const BufferRef &ray_gen, const BufferRef &miss, const BufferRef &hit,
  const BufferRef &callable, uint32_t ray_gen_offset, uint32_t miss_offset, uint32_t miss_stride, uint32_t hit_offset,
  uint32_t hit_stride, uint32_t callable_offset, uint32_t callable_stride, uint32_t width, uint32_t height, uint32_t depth)
{
  if (!state->raytracePipeline)
    return;
  RaytracePipelineLayout &layout = *state->raytracePipeline->layout;
  PipelineStageStateBase &stage = state->stageState[STAGE_RAYTRACE];
  ensureBoundImageStates(VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_NV, layout.registers[0].getHeader(), stage);
  flush_stage_set(vk(), device.dummyDescriptorTable, owner->getDescriptorSetMode(), shared->frameIndex, stage, layout.registers[0],
    data.registerTables[REGISTER_TABLE_RAYTRACE], data.cmdBuffer.raytrace);
  bind_slot(vk(), cmd(), VK_PIPELINE_BIND_POINT_RAY_TRACING_NV, data.cmdBuffer.raytrace);
  auto handle = [](const BufferRef &r) { return r.buffer->getHandle(); };
  const VkBuffer callableBuffer = callable.buffer ? handle(callable) : VK_NULL_HANDLE;
  // An absent callable table becomes a null handle with offset 0, since block_offset would read
  // through the null buffer.
  const uint32_t callableOffset = callable.buffer ? block_offset(callable, callable_offset) : 0;
  // Ray generation has no stride because a trace uses exactly one record of that table.
  vk().vkCmdTraceRaysNV(cmd(), handle(ray_gen), block_offset(ray_gen, ray_gen_offset), handle(miss), block_offset(miss, miss_offset),
    miss_stride, handle(hit), block_offset(hit, hit_offset), hit_stride, callableBuffer, callableOffset, callable_stride, width, height,
    depth);
  writeExectionChekpoint(cmd(), VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_NV);
  executeDebugFlush();
}

void DeviceContext::ExecutionContext::buildAccelerationStructure(VkAccelerationStructureTypeNV type, uint32_t instance_count,
  VkBuffer instances, uint32_t instance_offset, uint32_t geometry_count, uint32_t first_geometry, uint32_t flags, bool update,
  VkAccelerationStructureNV dst, VkAccelerationStructureNV src, VkBuffer scratch)
{
  VkAccelerationStructureInfoNV info = vk_struct<VkAccelerationStructureInfoNV>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_INFO_NV);
  info.type = type;
  info.flags = flags;
  info.instanceCount = instance_count;
  info.geometryCount = geometry_count;
  // The builds of a work share one geometry array, and first_geometry is where this build's run
  // starts. A count of zero, as for a top-level build, passes null.
  info.pGeometries = geometry_count ? currentWork->geometries.data() + first_geometry : nullptr;
  // An update needs a source structure. When none is given the structure is refitted in place,
  // which Vulkan allows.
  if (src == VK_NULL_HANDLE && update)
    src = dst;
  vk().vkCmdBuildAccelerationStructureNV(cmd(), &info, instances, instance_offset, update ? VK_TRUE : VK_FALSE, dst, src, scratch, 0);

  // A trace or a further build may read the result right after.
  VkMemoryBarrier barrier = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  // Scratch memory is accessed under these same bits, so the barrier also orders a following build
  // that reuses the scratch buffer.
  barrier.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_NV | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_NV;
  barrier.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_NV | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_NV;
  // The build stage is among the destinations because a top-level build reads the bottom-level
  // structures built just before it.
  vk().vkCmdPipelineBarrier(cmd(), VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_NV,
    VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_NV | VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_NV, 0, 1, &barrier, 0, nullptr, 0,
    nullptr);
}

// Records no GPU command. The handles are written through ptr when this runs on the executing
// side, so at least size bytes there must stay valid until then.
void DeviceContext::ExecutionContext::copyRaytraceShaderGroupHandlesToMemory(ProgramID program, uint32_t first_group,
  uint32_t group_count, uint32_t size, void *ptr)
{
  device.pipelineManager.copyRaytraceShaderGroupHandlesToMemory(vk(), program, first_group, group_count, size, ptr);
}
} // namespace drv3d_vulkan
