// The d3d ray-tracing calls. Objects come from the device, programs and shaders from the shader program
// database, and everything that reaches the GPU is recorded on the device context. A device without
// ray tracing gets none of it: its function table has no ray-tracing entries to replay them with.
#include "raytrace_front.h"
#include "api_state.h"
#include "buffer.h"
#include "device_context.h"
#include "front_access.h"
#include "shaders/shader_program_database.h"
#include "state.h"

#include <drv3d/d3dRaytrace.h>
#include <drv3d/sbuffer.h>
#include <kernel/vestaAssert.h>
#include <string.h>
#include <vector>

namespace drv3d_vulkan
{
// Only the NV descriptor type matches; the KHR one has a different value and gives false.
bool isRaytraceAcclerationStructure(VkDescriptorType type) { return type == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_NV; }

uint32_t raytrace_shader_stage(uint32_t type)
{
  // Indexed directly by the shader type, so the order of the entries is part of the interface:
  // type 2 gives the closest hit stage, type 5 callable, and 6 or more falls outside and gives 0.
  // No stage has the value 0, so callers can test for it.
  static constexpr uint32_t stages[] = {VK_SHADER_STAGE_RAYGEN_BIT_NV, VK_SHADER_STAGE_ANY_HIT_BIT_NV, VK_SHADER_STAGE_CLOSEST_HIT_BIT_NV,
    VK_SHADER_STAGE_MISS_BIT_NV, VK_SHADER_STAGE_INTERSECTION_BIT_NV, VK_SHADER_STAGE_CALLABLE_BIT_NV};
  return type < sizeof(stages) / sizeof(stages[0]) ? stages[type] : 0;
}

namespace
{
// A null buffer gives an empty reference, so geometry without an index buffer passes through. The
// cast relies on the Sbuffer being a GenericBufferInterface.
GeometryBufferRef geometry_buffer(Sbuffer *b)
{
  if (!b)
    return {};
  return {static_cast<GenericBufferInterface *>(b)->getBuffer(), (uint32_t)b->getFlags()};
}
} // namespace

// Only the member of data that matches the type is filled in.
RaytraceGeometryDescription to_driver_geometry(const ::RaytraceGeometryDescription &desc)
{
  RaytraceGeometryDescription r;
  r.type = desc.type;
  if (desc.type == ::RaytraceGeometryDescription::TRIANGLES)
  {
    const auto &t = desc.data.triangles;
    // Filled by position: the values must follow the member order of the driver's struct. Swapping
    // two integer members would still compile and would describe other geometry.
    r.data.triangles = {geometry_buffer(t.vertexBuffer), geometry_buffer(t.indexBuffer), t.vertexCount, t.vertexStride, t.vertexOffset,
      t.vertexFormat, t.indexCount, t.indexOffset, t.flags};
  }
  else if (desc.type == ::RaytraceGeometryDescription::AABBS)
  {
    const auto &a = desc.data.aabbs;
    r.data.aabbs = {geometry_buffer(a.buffer), a.count, a.stride, a.offset, a.flags};
  }
  return r;
}

namespace
{
// rtBuildLock covers only the read of the pointer and is released on return, so the build itself
// is recorded outside the lock.
Buffer *current_scratch(Device &dev)
{
  WinAutoLock lock(dev.rtBuildLock);
  return dev.raytraceScratchBuffer;
}
} // namespace

bool record_bottom_build(Device &dev, DeviceContext &ctx, RaytraceAccelerationStructure *as, const RaytraceGeometryDescription *geometry,
  uint32_t count, uint32_t flags, bool update)
{
  VK_CHECK_COND_RETURN(as, "as != nullptr", false);
  // An empty list may come with a null pointer; null with a count of 3 is refused.
  VK_CHECK_COND_RETURN(geometry || !count, "geometry != nullptr", false);
  Buffer *scratch = current_scratch(dev);
  VK_CHECK_COND_RETURN(scratch, "scratch buffer", false);
  ctx.raytraceBuildBottomAccelerationStructure(reinterpret_cast<drv3d_vulkan::RaytraceBottomAccelerationStructure *>(as), geometry,
    count, flags, update, scratch);
  return true;
}

// Follows the same steps as record_bottom_build, except that the instance buffer is required even
// when the count is 0.
bool record_top_build(Device &dev, DeviceContext &ctx, RaytraceAccelerationStructure *as, Buffer *instances, uint32_t count,
  uint32_t flags, bool update)
{
  VK_CHECK_COND_RETURN(as, "as != nullptr", false);
  VK_CHECK_COND_RETURN(instances, "instance_buffer != nullptr", false);
  Buffer *scratch = current_scratch(dev);
  VK_CHECK_COND_RETURN(scratch, "scratch buffer", false);
  ctx.raytraceBuildTopAccelerationStructure(reinterpret_cast<drv3d_vulkan::RaytraceTopAccelerationStructure *>(as), instances, count,
    flags, update, scratch);
  return true;
}

// The callable table is the only one not checked, so a null one is passed on to the context.
bool record_trace_rays(DeviceContext &ctx, State &state, BaseTex *swapchain_color, BaseTex *swapchain_depth, Buffer *ray_gen,
  uint32_t ray_gen_offset, Buffer *miss, uint32_t miss_offset, uint32_t miss_stride, Buffer *hit, uint32_t hit_offset,
  uint32_t hit_stride, Buffer *callable, uint32_t callable_offset, uint32_t callable_stride, uint32_t width, uint32_t height,
  uint32_t depth)
{
  VK_CHECK_COND_RETURN(ray_gen, "rayGenTable != nullptr", false);
  VK_CHECK_COND_RETURN(miss, "missTable != nullptr", false);
  VK_CHECK_COND_RETURN(hit, "hitTable != nullptr", false);
  // The flush must come before the dispatch so the rays are traced with the state set so far. It
  // comes after the checks, so a refused call leaves the pending state unflushed.
  state.flushRaytrace(ctx, swapchain_color, swapchain_depth);
  ctx.traceRays(ray_gen, ray_gen_offset, miss, miss_offset, miss_stride, hit, hit_offset, hit_stride, callable, callable_offset,
    callable_stride, width, height, depth);
  return true;
}

// With a block of 256 bytes, offset 224 and size 32 end exactly at 256 and are accepted, while
// size 33 is refused. The sum is made in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to
// 0x10 in 32 bits and pass.
bool record_group_handle_copy(DeviceContext &ctx, int program, uint32_t first_group, uint32_t group_count, uint32_t size,
  Buffer *target, uint32_t offset)
{
  // Has to come first, because the range check reads the block size through target.
  VK_CHECK_COND_RETURN(target, "buffer != nullptr", false);
  // The handles are written on the host: a range past the block would write past the mapping.
  VK_CHECK_COND_RETURN((uint64_t)offset + size <= target->desc.blockSize, "offset + size <= buffer size", false);
  ctx.copyRaytraceShaderGroupHandlesToMemory(ProgramID(program), first_group, group_count, size, target, offset);
  return true;
}

// The structure must not be null: null equals the content of each empty slot and would mark them
// all dirty.
void unbind_acceleration_structure(State &state, RaytraceAccelerationStructure *as)
{
  // The same lock is held by set_top_acceleration_structure, so no slot changes during the walk.
  WinAutoLock lock(state.resourceLock);
  for (StageResources &r : state.stageResources)
    for (uint32_t i = 0; i < 32; ++i)
      if (r.tRegisterRaytraceAccelerataionStructures[i] == as)
      {
        // Clearing the slot is not enough: its dirty bit tells the next flush that the register
        // changed. Slot 5 sets bit 5, which is 0x20.
        r.tRegisterRaytraceAccelerataionStructures[i] = nullptr;
        r.tRegisterDirty |= 1ull << i;
      }
}
} // namespace drv3d_vulkan

using namespace drv3d_vulkan;

namespace
{
// The context to record on, when a driver runs on a device that traces rays.
DeviceContext *raytrace_context()
{
  // The device is asked only once a context exists, because the && stops at a null context.
  DeviceContext *ctx = front_context();
  return ctx && get_device().hasRaytraceSupport() ? ctx : nullptr;
}

// Passes null through, which leaves the decision to the record functions: they refuse a missing
// required buffer.
Buffer *device_buffer(Sbuffer *b) { return b ? static_cast<GenericBufferInterface *>(b)->getBuffer() : nullptr; }

// Only the pointer type changes. The public structure types are just names for the driver's
// object, so they must never be read through directly.
RaytraceAccelerationStructure *driver_as(::RaytraceBottomAccelerationStructure *as)
{
  return reinterpret_cast<RaytraceAccelerationStructure *>(as);
}
RaytraceAccelerationStructure *driver_as(::RaytraceTopAccelerationStructure *as) { return reinterpret_cast<RaytraceAccelerationStructure *>(as); }

// Null geometry gives an empty vector whatever the count says, so callers must not take count as
// the size of the result without checking the pointer.
std::vector<drv3d_vulkan::RaytraceGeometryDescription> driver_geometries(const ::RaytraceGeometryDescription *geometry, uint32_t count)
{
  std::vector<drv3d_vulkan::RaytraceGeometryDescription> r;
  if (!geometry)
    return r;
  r.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    r.push_back(to_driver_geometry(geometry[i]));
  return r;
}
} // namespace

::RaytraceBottomAccelerationStructure *d3d::create_raytrace_bottom_acceleration_structure(::RaytraceGeometryDescription *geometry,
  uint32_t count, RaytraceBuildFlags flags)
{
  if (!raytrace_context())
    return nullptr;
  // Stricter than a build: creation needs at least one geometry, while record_bottom_build accepts
  // a count of 0.
  VK_CHECK_COND_RETURN(geometry && count, "geometry != nullptr && count > 0", nullptr);
  // The geometries are read while the structure is created, not after.
  std::vector<drv3d_vulkan::RaytraceGeometryDescription> g = driver_geometries(geometry, count);
  return reinterpret_cast<::RaytraceBottomAccelerationStructure *>(get_device().createRaytraceAccelerationStructure(g.data(), count, flags));
}

::RaytraceTopAccelerationStructure *d3d::create_raytrace_top_acceleration_structure(uint32_t instance_count, RaytraceBuildFlags flags)
{
  if (!raytrace_context())
    return nullptr;
  // A top structure is created from the number of instances alone; the instances themselves arrive
  // with build_top_acceleration_structure.
  return reinterpret_cast<::RaytraceTopAccelerationStructure *>(get_device().createRaytraceAccelerationStructure(instance_count, flags));
}

void d3d::delete_raytrace_bottom_acceleration_structure(::RaytraceBottomAccelerationStructure *as)
{
  // No unbinding is needed here, as the set call in this API puts only top structures into the t
  // registers.
  if (DeviceContext *ctx = front_context(); ctx && as)
    ctx->deleteRaytraceBottomAccelerationStructure(reinterpret_cast<drv3d_vulkan::RaytraceBottomAccelerationStructure *>(as));
}

void d3d::delete_raytrace_top_acceleration_structure(::RaytraceTopAccelerationStructure *as)
{
  DeviceContext *ctx = front_context();
  if (!ctx || !as)
    return;
  // Unbinding comes before the delete, so no later flush finds the deleted structure in a
  // register. The null test above also keeps unbind_acceleration_structure from matching empty
  // slots.
  unbind_acceleration_structure(api_state.state, driver_as(as));
  ctx->deleteRaytraceTopAccelerationStructure(reinterpret_cast<drv3d_vulkan::RaytraceTopAccelerationStructure *>(as));
}

bool d3d::build_bottom_acceleration_structure(::RaytraceBottomAccelerationStructure *as, ::RaytraceGeometryDescription *geometry,
  uint32_t count, RaytraceBuildFlags flags, bool update)
{
  DeviceContext *ctx = raytrace_context();
  if (!ctx)
    return false;
  std::vector<drv3d_vulkan::RaytraceGeometryDescription> g = driver_geometries(geometry, count);
  // The null of the caller is passed on explicitly: data() of an empty vector is not guaranteed to
  // be null, so a missing geometry with a count above 0 could otherwise get past the check.
  return record_bottom_build(get_device(), *ctx, driver_as(as), geometry ? g.data() : nullptr, count, flags, update);
}

bool d3d::build_top_acceleration_structure(::RaytraceTopAccelerationStructure *as, Sbuffer *instances, uint32_t instance_count,
  RaytraceBuildFlags flags, bool update)
{
  DeviceContext *ctx = raytrace_context();
  if (!ctx)
    return false;
  // Null structures and null instance buffers are not tested here; record_top_build refuses them
  // and its false is returned.
  return record_top_build(get_device(), *ctx, driver_as(as), device_buffer(instances), instance_count, flags, update);
}

bool d3d::set_top_acceleration_structure(unsigned stage, uint32_t slot, ::RaytraceTopAccelerationStructure *as)
{
  State &s = api_state.state;
  // Both indices are checked before the lock is taken and before any register is touched. The
  // limit of 32 slots is the one unbind_acceleration_structure walks, so the two must change
  // together.
  VK_CHECK_COND_RETURN(stage < 4, "stage < array_size(stageResources)", false);
  VK_CHECK_COND_RETURN(slot < 32, "index < array_size(target.tRegisterRaytraceAccelerataionStructures)", false);
  WinAutoLock lock(s.resourceLock);
  s.setStageTRegisterRaytraceAccelerationStructure(stage, slot, driver_as(as));
  return true;
}

// The type is turned into a stage bit first; an unknown type gives stage 0 and ends in -1, just
// like a missing context or missing code.
int d3d::create_raytrace_shader(uint32_t type, const uint32_t *code, uint32_t size)
{
  const uint32_t stage = raytrace_shader_stage(type);
  DeviceContext *ctx = raytrace_context();
  if (!stage || !ctx || !code)
    return -1;
  return create_shader_for_stage(api_state.shaderProgramDatabase, *ctx, code, stage, size).get();
}

void d3d::delete_raytrace_shader(int id)
{
  if (DeviceContext *ctx = front_context())
    api_state.shaderProgramDatabase.deleteShader(*ctx, ShaderID(id));
}

int d3d::create_raytrace_program(const int *shaders, uint32_t shader_count, const ::RaytraceShaderGroup *groups, uint32_t group_count,
  uint32_t max_recursion)
{
  DeviceContext *ctx = raytrace_context();
  if (!ctx)
    return -1;
  // Null arrays are fine as long as their count is 0, so each list can be empty on its own.
  VK_CHECK_COND_RETURN(shaders || !shader_count, "shaders != nullptr", -1);
  VK_CHECK_COND_RETURN(groups || !group_count, "groups != nullptr", -1);
  std::vector<ShaderID> ids(shader_count);
  for (uint32_t i = 0; i < shader_count; ++i)
    ids[i] = ShaderID(shaders[i]);
  std::vector<drv3d_vulkan::RaytraceShaderGroup> g(group_count);
  // Shader ids and groups are converted into temporary arrays in the caller's order, and the group
  // members are copied as they stand.
  for (uint32_t i = 0; i < group_count; ++i)
    g[i] = {groups[i].type, groups[i].generalShader, groups[i].closestHitShader, groups[i].anyHitShader, groups[i].intersectionShader};
  return api_state.shaderProgramDatabase.createRaytraceProgram(*ctx, ids.data(), shader_count, g.data(), group_count, max_recursion).get();
}

bool d3d::copy_raytrace_shader_handle_to_memory(int program, uint32_t first_group, uint32_t group_count, uint32_t size, Sbuffer *buffer,
  uint32_t offset)
{
  DeviceContext *ctx = raytrace_context();
  if (!ctx)
    return false;
  // A null buffer becomes a null target and is refused there, as is a range that leaves the block.
  return record_group_handle_copy(*ctx, program, first_group, group_count, size, device_buffer(buffer), offset);
}

// Runs wholly on the CPU and needs no device context. Entry i starts at i * sizeof(entry), so out
// must hold count entries, and it must not overlap desc, because memcpy is used.
void d3d::write_raytrace_index_entries_to_memory(uint32_t count, const ::RaytraceGeometryInstanceDescription *desc, void *out)
{
  // Tested before the pointers, so an empty list may come with null ones.
  if (!count)
    return;
  VK_CHECK_COND_RETURN(desc && out, "desc != nullptr && out != nullptr");
  uint8_t *dst = (uint8_t *)out;
  for (uint32_t i = 0; i < count; ++i, dst += sizeof(::RaytraceGeometryInstanceDescription))
  {
    // The whole entry is copied first and the handle written over it afterwards; the other order
    // would lose the handle.
    memcpy(dst, &desc[i], sizeof(::RaytraceGeometryInstanceDescription));
    // A missing structure makes an instance without geometry (handle 0) instead of a read through null.
    const RaytraceAccelerationStructure *as = driver_as(desc[i].accelerationStructure);
    const uint64_t handle = as ? as->deviceHandle : 0;
    // Bytes 56 to 63 of the entry hold the device handle, which replaces what the copy put there.
    // memcpy avoids any demand on the alignment of out.
    memcpy(dst + 56, &handle, sizeof(handle));
  }
}

bool d3d::trace_rays(Sbuffer *ray_gen_table, uint32_t ray_gen_offset, Sbuffer *miss_table, uint32_t miss_offset, uint32_t miss_stride,
  Sbuffer *hit_table, uint32_t hit_offset, uint32_t hit_stride, Sbuffer *callable_table, uint32_t callable_offset,
  uint32_t callable_stride, uint32_t width, uint32_t height, uint32_t depth)
{
  DeviceContext *ctx = raytrace_context();
  if (!ctx)
    return false;
  // The back buffer textures are handed over for the flush that precedes the dispatch. The
  // callable table may be null; a null ray generation, miss or hit table makes the call return
  // false.
  return record_trace_rays(*ctx, api_state.state, api_state.backBufferColorTex, api_state.backBufferDepthTex, device_buffer(ray_gen_table),
    ray_gen_offset, device_buffer(miss_table), miss_offset, miss_stride, device_buffer(hit_table), hit_offset, hit_stride,
    device_buffer(callable_table), callable_offset, callable_stride, width, height, depth);
}
