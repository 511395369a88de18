#pragma once
// Programs behind the driver's program handles. Registering one records everything the execution side
// needs to build its pipeline later; the program objects themselves never reach the execution side.

#include "program_recorder.h"
#include "shader_binary.h"

#include <baseUtil/tab.h>

#include <memory>
#include <stdint.h>

namespace drv3d_vulkan
{
struct ShaderInfo;
class ShaderProgramDatabaseStorage;

// The execution side's view of one registered stage.
ShaderModuleUse make_shader_module_use(const ShaderInfo &info);

class BaseProgram
{
public:
  static void removeFromContext(ProgramRecorder &ctx, ProgramID id) { ctx.removeProgram(id); }
};

class GraphicsProgram : public BaseProgram
{
public:
  struct CreationInfo
  {
    uint32_t inputLayout = ~0u;
    ShaderInfo *vertexShader = nullptr;
    ShaderInfo *fragmentShader = nullptr;
    bool operator==(const CreationInfo &) const = default;
  };

  explicit GraphicsProgram(const CreationInfo &ci);
  void addToContext(ProgramRecorder &ctx, ProgramID id, const CreationInfo &ci);
  bool isSame(const CreationInfo &ci) const
  {
    return inputLayout == ci.inputLayout && vertexShader == ci.vertexShader && fragmentShader == ci.fragmentShader;
  }

  uint32_t inputLayout;
  ShaderInfo *vertexShader;
  ShaderInfo *fragmentShader;
  ShaderInfo *geometryShader;
  int32_t refCount = 1;
};

class ComputeProgram : public BaseProgram
{
public:
  struct CreationInfo
  {
    const ComputePipelineSpecializationInfo &specialization;
    const Tab<spirv::ChunkHeader> &chunks;
    const Tab<uint8_t> &chunkData;
  };
  // False, after a fatal report, when the binary has no byte code or no header: nothing is recorded.
  static bool addToContext(ProgramRecorder &ctx, ProgramID id, const CreationInfo &ci);
};

class RaytraceProgram : public BaseProgram
{
public:
  struct CreationInfo
  {
    const ShaderProgramDatabaseStorage &shaderTable;
    const ShaderID *shaderIds = nullptr;
    uint32_t shaderCount = 0;
    const RaytraceShaderGroup *groups = nullptr;
    uint32_t groupCount = 0;
    uint32_t maxRecursionDepth = 0;
  };

  RaytraceProgram(uint32_t shader_count, uint32_t group_count);
  // Fills shaders and groups from the creation info and records the program.
  void addToContext(ProgramRecorder &ctx, ProgramID id, const CreationInfo &ci);

  std::unique_ptr<ShaderInfo *[]> shaders;
  std::unique_ptr<RaytraceShaderGroup[]> groups;
  uint32_t groupCount;
  uint32_t shaderCount;
  uint32_t maxRecursionDepth = 0;
};
} // namespace drv3d_vulkan
