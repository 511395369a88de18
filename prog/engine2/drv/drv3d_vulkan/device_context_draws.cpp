// The recording interface for draws, dispatches and ray tracing. Every call freezes what may change
// before replay (discard blocks of the buffers it names, converted geometries) and records one command;
// what is drawn, and whether a pass or program is there for it, is the executing side's business.
#include "device_context.h"
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// Indirect, instance and shader table buffers: one whole discard block, as current at the time of the
// call. Written field by field into the zeroed record, so its padding stays zero.
void set_block_ref(BufferRef &ref, Buffer *buffer)
{
  ref.buffer = buffer;
  ref.discardIndex = buffer ? buffer->currentDiscardIndex : 0;
  ref.size = buffer ? buffer->desc.blockSize : 0;
}

// Records start from zeroed bytes, so their padding is the same in every stream and every dump.
template <class T>
T zeroed()
{
  T cmd;
  memset((void *)&cmd, 0, sizeof(T));
  return cmd;
}

// The front end's acceleration structure handles are the driver's objects.
RaytraceAccelerationStructure *driver_object(RaytraceBottomAccelerationStructure *as)
{
  return reinterpret_cast<RaytraceAccelerationStructure *>(as);
}
RaytraceAccelerationStructure *driver_object(RaytraceTopAccelerationStructure *as)
{
  return reinterpret_cast<RaytraceAccelerationStructure *>(as);
}

// Keeps one allocation of a temporary buffer type held until the scope ends, however it ends.
struct TempHold
{
  TempBufferManager &manager;
  explicit TempHold(TempBufferManager &m) : manager(m) { manager.heldCount.fetch_add(1, std::memory_order_acq_rel); }
  ~TempHold() { manager.heldCount.fetch_sub(1, std::memory_order_acq_rel); }
  TempHold(const TempHold &) = delete;
  TempHold &operator=(const TempHold &) = delete;
};
} // namespace

void DeviceContext::draw(VkPrimitiveTopology top, uint32_t start, uint32_t count, uint32_t first_instance, uint32_t instance_count)
{
  CmdDraw cmd = zeroed<CmdDraw>();
  cmd.top = top;
  cmd.start = start;
  cmd.count = count;
  cmd.firstInstance = first_instance;
  cmd.instanceCount = instance_count;
  recordCommand(cmd);
}

void DeviceContext::drawIndexed(VkPrimitiveTopology top, uint32_t index_start, uint32_t count, int32_t vertex_base,
  uint32_t first_instance, uint32_t instance_count)
{
  CmdDrawIndexed cmd = zeroed<CmdDrawIndexed>();
  cmd.top = top;
  cmd.indexStart = index_start;
  cmd.count = count;
  cmd.vertexBase = vertex_base;
  cmd.firstInstance = first_instance;
  cmd.instanceCount = instance_count;
  recordCommand(cmd);
}

namespace
{
// Both indirect draws record the same fields: the buffer's discard block is the one current now.
template <typename T>
T indirect_draw(VkPrimitiveTopology top, uint32_t count, Buffer *buffer, uint32_t offset, uint32_t stride)
{
  T cmd = zeroed<T>();
  cmd.top = top;
  cmd.count = count;
  set_block_ref(cmd.buffer, buffer);
  cmd.offset = offset;
  cmd.stride = stride;
  return cmd;
}
} // namespace

void DeviceContext::drawIndirect(VkPrimitiveTopology top, uint32_t count, Buffer *buffer, uint32_t offset, uint32_t stride)
{
  recordCommand(indirect_draw<CmdDrawIndirect>(top, count, buffer, offset, stride));
}

void DeviceContext::drawIndexedIndirect(VkPrimitiveTopology top, uint32_t count, Buffer *buffer, uint32_t offset, uint32_t stride)
{
  recordCommand(indirect_draw<CmdDrawIndexedIndirect>(top, count, buffer, offset, stride));
}

void DeviceContext::drawUserData(VkPrimitiveTopology top, uint32_t count, uint32_t stride, BufferSubAllocation user_data)
{
  CmdDrawUserData cmd = zeroed<CmdDrawUserData>();
  cmd.top = top;
  cmd.count = count;
  cmd.stride = stride;
  cmd.userData = user_data;
  recordCommand(cmd);
}

void DeviceContext::drawIndexedUserData(VkPrimitiveTopology top, uint32_t count, uint32_t vertex_stride,
  BufferSubAllocation vertex_data, BufferSubAllocation index_data)
{
  CmdDrawIndexedUserData cmd = zeroed<CmdDrawIndexedUserData>();
  cmd.top = top;
  cmd.count = count;
  cmd.vertexStride = vertex_stride;
  cmd.vertexData = vertex_data;
  cmd.indexData = index_data;
  recordCommand(cmd);
}

void DeviceContext::dispatch(uint32_t x, uint32_t y, uint32_t z)
{
  CmdDispatch cmd = zeroed<CmdDispatch>();
  cmd.x = x;
  cmd.y = y;
  cmd.z = z;
  recordCommand(cmd);
}

void DeviceContext::dispatchIndirect(Buffer *buffer, uint32_t offset)
{
  CmdDispatchIndirect cmd = zeroed<CmdDispatchIndirect>();
  set_block_ref(cmd.buffer, buffer);
  cmd.offset = offset;
  recordCommand(cmd);
}

void DeviceContext::traceRays(Buffer *ray_gen_table, uint32_t ray_gen_offset, Buffer *miss_table, uint32_t miss_offset,
  uint32_t miss_stride, Buffer *hit_table, uint32_t hit_offset, uint32_t hit_stride, Buffer *callable_table, uint32_t callable_offset,
  uint32_t callable_stride, uint32_t width, uint32_t height, uint32_t depth)
{
  CmdTraceRays cmd = zeroed<CmdTraceRays>();
  set_block_ref(cmd.rayGenTable, ray_gen_table);
  set_block_ref(cmd.missTable, miss_table);
  set_block_ref(cmd.hitTable, hit_table);
  set_block_ref(cmd.callableTable, callable_table);
  cmd.rayGenOffset = ray_gen_offset;
  cmd.missOffset = miss_offset;
  cmd.missStride = miss_stride;
  cmd.hitOffset = hit_offset;
  cmd.hitStride = hit_stride;
  cmd.callableOffset = callable_offset;
  cmd.callableStride = callable_stride;
  cmd.width = width;
  cmd.height = height;
  cmd.depth = depth;
  recordCommand(cmd);
}

void DeviceContext::raytraceBuildBottomAccelerationStructure(RaytraceBottomAccelerationStructure *as,
  const RaytraceGeometryDescription *desc, uint32_t count, RaytraceBuildFlags flags, bool update, Buffer *scratch)
{
  CmdRaytraceBuildBottomAccelerationStructure cmd = zeroed<CmdRaytraceBuildBottomAccelerationStructure>();
  cmd.scratchBuffer = scratch;
  cmd.as = driver_object(as);
  cmd.descCount = count;
  cmd.flags = flags;
  cmd.update = update;
  // The run's start is only known under the guard: another thread may append geometries first.
  std::lock_guard<FrontGuard> guard(frontGuard);
  cmd.descIndex = (uint32_t)current.geometries.size();
  for (uint32_t i = 0; i < count; ++i)
    current.geometries.push_back(RaytraceGeometryDescriptionToVkGeometryNV(desc[i]));
  appendCommand(cmd);
}

void DeviceContext::raytraceBuildTopAccelerationStructure(RaytraceTopAccelerationStructure *as, Buffer *instance_buffer,
  uint32_t instance_count, RaytraceBuildFlags flags, bool update, Buffer *scratch)
{
  CmdRaytraceBuildTopAccelerationStructure cmd = zeroed<CmdRaytraceBuildTopAccelerationStructure>();
  cmd.scratchBuffer = scratch;
  cmd.as = driver_object(as);
  set_block_ref(cmd.indexBuffer, instance_buffer);
  cmd.indexCount = instance_count;
  cmd.flags = flags;
  cmd.update = update;
  recordCommand(cmd);
}

void DeviceContext::copyRaytraceShaderGroupHandlesToMemory(ProgramID program, uint32_t first_group, uint32_t group_count,
  uint32_t size, Buffer *target, uint32_t offset)
{
  CmdCopyRaytraceShaderGroupHandlesToMemory cmd = zeroed<CmdCopyRaytraceShaderGroupHandlesToMemory>();
  cmd.program = program;
  cmd.firstGroup = first_group;
  cmd.groupCount = group_count;
  cmd.size = size;
  if (target->hasMappedMemory())
  {
    cmd.ptr = target->getMappedOffset(target->getCurrentDiscardOffset() + offset);
    recordCommand(cmd);
    return;
  }
  // The executor writes the handles on the host: they go through staging space, and the copy behind
  // them, in the same hold of the guard, moves them to the device-local target in stream order. The
  // hold keeps the staging buffer from retiring at a frame end until both commands are in.
  TempBufferManager &staging = tempBuffers[TempBufferManager::TYPE_USER_BUFFER_STAGING];
  TempHold hold(staging);
  const BufferSubAllocation space = staging.allocate(device, size);
  cmd.ptr = space.buffer->getMappedOffset(space.buffer->getCurrentDiscardOffset() + space.offset);
  CmdCopyBuffer copy = zeroed<CmdCopyBuffer>();
  set_block_ref(copy.source, space.buffer);
  set_block_ref(copy.dest, target);
  copy.sourceOffset = (uint32_t)space.offset;
  copy.destOffset = offset;
  copy.dataSize = size;
  std::lock_guard<FrontGuard> guard(frontGuard);
  appendCommand(cmd);
  appendCommand(copy);
}
} // namespace drv3d_vulkan
