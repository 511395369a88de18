#pragma once
// Ray tracing of the 3D driver interface: acceleration structures, ray-tracing shaders and programs,
// shader binding table copies, builds and ray dispatch. A device without ray tracing answers with null,
// -1 or false and records nothing.
#include <stdint.h>

class Sbuffer;

// Opaque handles; the driver's acceleration structure objects. Uses below name the global types in full, as
// the driver's own sources also see names of its namespace.
struct RaytraceBottomAccelerationStructure;
struct RaytraceTopAccelerationStructure;

// The low five bits are the Vulkan build flags (allow update, allow compaction, fast trace, fast build,
// low memory).
using RaytraceBuildFlags = uint32_t;

struct RaytraceGeometryDescription
{
  enum Type : uint32_t
  {
    TRIANGLES = 0,
    AABBS = 1,
  };
  uint32_t type = TRIANGLES;
  struct Triangles
  {
    // A 32-bit index buffer is one created with SBCF_INDEX32.
    Sbuffer *vertexBuffer, *indexBuffer;
    uint32_t vertexCount, vertexStride, vertexOffset, vertexFormat, indexCount, indexOffset, flags;
  };
  struct Aabbs
  {
    Sbuffer *buffer;
    uint32_t count, stride, offset, flags;
  };
  union
  {
    Triangles triangles;
    Aabbs aabbs;
  } data = {};
};

// One instance of a top-level structure: the 64-byte Vulkan instance record, with the bottom-level
// structure in place of its handle. write_raytrace_index_entries_to_memory turns it into the record.
struct RaytraceGeometryInstanceDescription
{
  float transform[12]; // 3 x 4, row-major
  uint32_t instanceId : 24;
  uint32_t instanceMask : 8;
  uint32_t instanceOffset : 24;
  uint32_t flags : 8;
  ::RaytraceBottomAccelerationStructure *accelerationStructure;
};
static_assert(sizeof(::RaytraceGeometryInstanceDescription) == 64, "the Vulkan instance record is 64 bytes");

// Indices into the program's shader list; type 0 general, 1 triangles hit group, 2 procedural hit group.
struct RaytraceShaderGroup
{
  uint32_t type = 0;
  uint32_t generalShader = 0;
  uint32_t closestHitShader = 0;
  uint32_t anyHitShader = 0;
  uint32_t intersectionShader = 0;
};

enum RaytraceShaderType : uint32_t
{
  RAYTRACE_SHADER_RAY_GEN = 0,
  RAYTRACE_SHADER_ANY_HIT = 1,
  RAYTRACE_SHADER_CLOSEST_HIT = 2,
  RAYTRACE_SHADER_MISS = 3,
  RAYTRACE_SHADER_INTERSECTION = 4,
  RAYTRACE_SHADER_CALLABLE = 5,
};

namespace d3d
{
::RaytraceBottomAccelerationStructure *create_raytrace_bottom_acceleration_structure(::RaytraceGeometryDescription *geometry,
  uint32_t count, ::RaytraceBuildFlags flags);
::RaytraceTopAccelerationStructure *create_raytrace_top_acceleration_structure(uint32_t instance_count, ::RaytraceBuildFlags flags);
// The structure goes once the work recorded so far has run.
void delete_raytrace_bottom_acceleration_structure(::RaytraceBottomAccelerationStructure *as);
void delete_raytrace_top_acceleration_structure(::RaytraceTopAccelerationStructure *as);

bool build_bottom_acceleration_structure(::RaytraceBottomAccelerationStructure *as, ::RaytraceGeometryDescription *geometry,
  uint32_t count, ::RaytraceBuildFlags flags, bool update);
bool build_top_acceleration_structure(::RaytraceTopAccelerationStructure *as, Sbuffer *instances, uint32_t instance_count,
  ::RaytraceBuildFlags flags, bool update);
// Binds the structure to a t register of the stage (STAGE_RAYTRACE and the others), replacing a texture or
// buffer there.
bool set_top_acceleration_structure(unsigned stage, uint32_t slot, ::RaytraceTopAccelerationStructure *as);

// A shader id, or -1 for an unknown type or a refused binary.
int create_raytrace_shader(uint32_t type, const uint32_t *code, uint32_t size);
void delete_raytrace_shader(int id);
// A program id of type 2 (delete it with delete_program), or -1.
int create_raytrace_program(const int *shaders, uint32_t shader_count, const ::RaytraceShaderGroup *groups, uint32_t group_count,
  uint32_t max_recursion);
// Writes the handles of group_count groups from first_group (size bytes) into the buffer at offset.
bool copy_raytrace_shader_handle_to_memory(int program, uint32_t first_group, uint32_t group_count, uint32_t size, Sbuffer *buffer,
  uint32_t offset);
// The instance records of a top-level build, count x 64 bytes, into out.
void write_raytrace_index_entries_to_memory(uint32_t count, const ::RaytraceGeometryInstanceDescription *desc, void *out);
// Flushes the ray-tracing stage's program and resources and dispatches; the callable table may be null.
bool trace_rays(Sbuffer *ray_gen_table, uint32_t ray_gen_offset, Sbuffer *miss_table, uint32_t miss_offset, uint32_t miss_stride,
  Sbuffer *hit_table, uint32_t hit_offset, uint32_t hit_stride, Sbuffer *callable_table, uint32_t callable_offset,
  uint32_t callable_stride, uint32_t width, uint32_t height, uint32_t depth);
} // namespace d3d
