#pragma once
// The driver side of the d3d ray-tracing calls. The d3d entry points turn engine buffers into the driver's
// buffers and call these with the driver's device and device context.
#include "device_resource.h"
#include "vulkan_api.h"
#include <stdint.h>

struct RaytraceBottomAccelerationStructure;
struct RaytraceTopAccelerationStructure;
struct RaytraceGeometryInstanceDescription;
struct RaytraceGeometryDescription;

namespace drv3d_vulkan
{
class Buffer;
class Device;
class DeviceContext;
struct State;
class BaseTex;

bool isRaytraceAcclerationStructure(VkDescriptorType type);

// The Vulkan stage a ray-tracing shader type is made for; 0 for an unknown type.
uint32_t raytrace_shader_stage(uint32_t type);

// The engine's geometry with the driver's buffers.
RaytraceGeometryDescription to_driver_geometry(const ::RaytraceGeometryDescription &desc);

// Build records with the device's current scratch buffer; false (nothing recorded) without one.
bool record_bottom_build(Device &dev, DeviceContext &ctx, RaytraceAccelerationStructure *as, const RaytraceGeometryDescription *geometry,
  uint32_t count, uint32_t flags, bool update);
bool record_top_build(Device &dev, DeviceContext &ctx, RaytraceAccelerationStructure *as, Buffer *instances, uint32_t count,
  uint32_t flags, bool update);

// The flush of the ray-tracing stage, then the dispatch; the ray generation, miss and hit tables must be given.
bool record_trace_rays(DeviceContext &ctx, State &state, BaseTex *swapchain_color, BaseTex *swapchain_depth, Buffer *ray_gen,
  uint32_t ray_gen_offset, Buffer *miss, uint32_t miss_offset, uint32_t miss_stride, Buffer *hit, uint32_t hit_offset,
  uint32_t hit_stride, Buffer *callable, uint32_t callable_offset, uint32_t callable_stride, uint32_t width, uint32_t height,
  uint32_t depth);

// Group handles into the buffer; refused when [offset, offset + size) leaves the buffer's block.
bool record_group_handle_copy(DeviceContext &ctx, int program, uint32_t first_group, uint32_t group_count, uint32_t size,
  Buffer *target, uint32_t offset);

// Takes the structure out of every t register of every stage, so no later flush binds it.
void unbind_acceleration_structure(State &state, RaytraceAccelerationStructure *as);
} // namespace drv3d_vulkan
