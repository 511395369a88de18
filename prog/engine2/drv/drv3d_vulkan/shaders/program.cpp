// Registration of programs and shader modules with the device context.
#include "program.h"
#include "shader_program_database.h"

#include "../vulkan_api.h"

#include <kernel/vestaFatal.h>

namespace drv3d_vulkan
{
// Turns shader and program descriptions into calls on a recorder. Graphics and ray-tracing stages
// pass through make_shader_module_use, which refers to the byte code only by its module id;
// UniqueShaderModule::addToContext sets that id, so it has to run before a program using the
// module is recorded. Compute programs skip this route: their blob and header are extracted from
// the chunks and travel with the program itself. Larger data is handed over in unique_ptr copies,
// so the recorder does not depend on the caller's buffers.
ShaderModuleUse make_shader_module_use(const ShaderInfo &info)
{
  ShaderModuleUse use;
  use.header = info.header->header;
  use.debugInfo = info.debugInfo;
  use.blobId = info.module->id;
  return use;
}

// The geometry stage is not part of CreationInfo; it is taken from the vertex shader's next link.
GraphicsProgram::GraphicsProgram(const CreationInfo &ci) :
  inputLayout(ci.inputLayout),
  vertexShader(ci.vertexShader),
  fragmentShader(ci.fragmentShader),
  geometryShader(ci.vertexShader ? ci.vertexShader->next.get() : nullptr)
{}

// Both shaders in ci must be non-null here. The geometry stage comes from the member, so ci has to
// be the one the program was constructed with.
void GraphicsProgram::addToContext(ProgramRecorder &ctx, ProgramID id, const CreationInfo &ci)
{
  ShaderModuleUse vs = make_shader_module_use(*ci.vertexShader);
  ShaderModuleUse fs = make_shader_module_use(*ci.fragmentShader);
  if (geometryShader)
  {
    ShaderModuleUse gs = make_shader_module_use(*geometryShader);
    ctx.addGraphicsProgram(id, vs, fs, &gs);
  }
  else
    ctx.addGraphicsProgram(id, vs, fs, nullptr);
}

bool ComputeProgram::addToContext(ProgramRecorder &ctx, ProgramID id, const CreationInfo &ci)
{
  // Blob and header are both checked before the first recorder call, so a failure cannot leave a
  // half-registered program.
  ShaderModuleBlob blob = spirv_extractor::getBlob(ci.chunks, ci.chunkData, 0);
  if (blob.blob.empty())
  {
    vesta_fatal_typed(__FILE__, __LINE__, true, "Shader has no byte code blob");
    return false;
  }
  std::optional<ShaderModuleHeader> header = spirv_extractor::getHeader(VK_SHADER_STAGE_COMPUTE_BIT, ci.chunks, ci.chunkData, 0);
  if (!header)
  {
    vesta_fatal_typed(__FILE__, __LINE__, true, "Shader has no header");
    return false;
  }
  ctx.addComputeProgram(id, ci.specialization, std::make_unique<ShaderModuleBlob>(std::move(blob)), *header);
  ctx.attachComputeProgramDebugInfo(id,
    std::make_unique<ShaderDebugInfo>(spirv_extractor::getDebugInfo(ci.chunks, ci.chunkData, 0)));
  return true;
}

RaytraceProgram::RaytraceProgram(uint32_t shader_count, uint32_t group_count) :
  shaders(new ShaderInfo *[shader_count]()),
  groups(new RaytraceShaderGroup[group_count]()),
  groupCount(group_count),
  shaderCount(shader_count)
{}

void RaytraceProgram::addToContext(ProgramRecorder &ctx, ProgramID id, const CreationInfo &ci)
{
  // Two copies of the groups are needed: this one is given away to the recorder, the member array
  // stays with the program.
  std::unique_ptr<RaytraceShaderGroup[]> sentGroups(new RaytraceShaderGroup[groupCount]());
  std::unique_ptr<ShaderModuleUse[]> uses(new ShaderModuleUse[shaderCount]);
  // The loops run to the counts given to the constructor, not those in ci, so the arrays in ci
  // must be at least that long. Every shader id must also resolve, as the result is dereferenced
  // at once.
  for (uint32_t i = 0; i < shaderCount; i++)
  {
    shaders[i] = ci.shaderTable.get(ci.shaderIds[i]);
    uses[i] = make_shader_module_use(*shaders[i]);
  }
  for (uint32_t i = 0; i < groupCount; i++)
    groups[i] = sentGroups[i] = ci.groups[i];
  maxRecursionDepth = ci.maxRecursionDepth;
  ctx.addRaytraceProgram(id, maxRecursionDepth, shaderCount, std::move(uses), groupCount, std::move(sentGroups));
}

void UniqueShaderModule::addToContext(ShaderModuleRecorder &ctx, uint32_t module_id, const ShaderModuleBlob &blob)
{
  id = module_id;
  // The caller keeps its const blob, while the recorder takes ownership of what it is given, hence
  // the full copy.
  auto copy = std::make_unique<ShaderModuleBlob>();
  copy->blob = blob.blob;
  copy->hash = blob.hash;
  ctx.addShaderModule(id, std::move(copy));
}
} // namespace drv3d_vulkan
