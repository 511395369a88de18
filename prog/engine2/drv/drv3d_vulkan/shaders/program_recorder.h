#pragma once
// What shaders and programs record for the execution side. The device context implements these as
// recorded commands; objects handed over by unique pointer belong to the command from then on.

#include "program_id.h"
#include "shader_binary.h"

#include <memory>
#include <stdint.h>

namespace drv3d_vulkan
{
// Work group size of a compute pipeline; 0 leaves that dimension unspecialised.
struct ComputePipelineSpecializationInfo
{
  uint32_t x = 0, y = 0, z = 0;
  bool operator==(const ComputePipelineSpecializationInfo &) const = default;
};

// Indices into the ray-tracing program's shader list; type 0 general, 1 triangles hit group, else procedural.
struct RaytraceShaderGroup
{
  uint32_t type = 0;
  uint32_t generalShader = 0;
  uint32_t closestHitShader = 0;
  uint32_t anyHitShader = 0;
  uint32_t intersectionShader = 0;
  bool operator==(const RaytraceShaderGroup &) const = default;
};

// One stage as the execution side needs it: a copy of its header and debug texts and its module id.
struct ShaderModuleUse
{
  ShaderModuleHeader header{};
  ShaderDebugInfo debugInfo;
  uint32_t blobId = 0;
};

struct ShaderModuleRecorder
{
  virtual void addShaderModule(uint32_t id, std::unique_ptr<ShaderModuleBlob> blob) = 0;
  // Takes effect once the whole work that records it has been replayed.
  virtual void removeShaderModule(uint32_t id) = 0;

protected:
  ~ShaderModuleRecorder() = default;
};

struct ProgramRecorder : ShaderModuleRecorder
{
  virtual void addComputeProgram(ProgramID program, const ComputePipelineSpecializationInfo &spec,
    std::unique_ptr<ShaderModuleBlob> blob, const ShaderModuleHeader &header) = 0;
  virtual void attachComputeProgramDebugInfo(ProgramID program, std::unique_ptr<ShaderDebugInfo> info) = 0;
  virtual void addGraphicsProgram(ProgramID program, const ShaderModuleUse &vs, const ShaderModuleUse &fs,
    const ShaderModuleUse *gs) = 0;
  virtual void addRaytraceProgram(ProgramID program, uint32_t max_recursion, uint32_t shader_count,
    std::unique_ptr<ShaderModuleUse[]> shaders, uint32_t group_count, std::unique_ptr<RaytraceShaderGroup[]> groups) = 0;
  virtual void removeProgram(ProgramID program) = 0;

protected:
  ~ProgramRecorder() = default;
};

// Positions of one graphics program's stages in a work's shader-module-use list; gs is -1 without a
// geometry stage.
struct GraphicsProgramUseIndices
{
  uint32_t vs = 0, fs = 0, gs = ~0u;
};

// Appends copies of the stages to a work's use list (anything with size() and push_back()), so that
// the add-graphics-program command refers to them by index; the caller holds the front guard.
template <class UseList>
GraphicsProgramUseIndices append_graphics_program_uses(UseList &list, const ShaderModuleUse &vs, const ShaderModuleUse &fs,
  const ShaderModuleUse *gs)
{
  GraphicsProgramUseIndices r;
  r.vs = (uint32_t)list.size();
  list.push_back(vs);
  r.fs = (uint32_t)list.size();
  list.push_back(fs);
  if (gs)
  {
    r.gs = (uint32_t)list.size();
    list.push_back(*gs);
  }
  return r;
}
} // namespace drv3d_vulkan
