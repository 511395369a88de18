#pragma once
// Registry of the driver's shaders: header records and SPIR-V modules shared between identical shaders.

#include "input_layout.h"
#include "program.h"
#include "program_recorder.h"
#include "shader_binary.h"

#include <osApiWrappers/critSec.h>

#include <memory>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
// Owned records in slots; a freed index is reused first by the next record, last freed first.
template <class T>
class SlotTable
{
public:
  uint32_t add(std::unique_ptr<T> v)
  {
    if (!freeIndices.empty())
    {
      uint32_t i = freeIndices.back();
      freeIndices.pop_back();
      slots[i] = std::move(v);
      return i;
    }
    slots.push_back(std::move(v));
    return (uint32_t)(slots.size() - 1);
  }
  void remove(uint32_t i)
  {
    slots[i].reset();
    freeIndices.push_back(i);
  }
  T *get(uint32_t i) const { return i < slots.size() ? slots[i].get() : nullptr; }
  uint32_t capacity() const { return (uint32_t)slots.size(); }
  size_t liveCount() const { return slots.size() - freeIndices.size(); }

private:
  std::vector<std::unique_ptr<T>> slots;
  std::vector<uint32_t> freeIndices;
};

struct ShaderHeaderRecord
{
  ShaderModuleHeader header;
  uint32_t index = 0;
  uint32_t refCount = 0;
};

struct UniqueShaderModule
{
  uint32_t id = 0;
  uint32_t refCount = 0;
  spirv::HashValue hash;
  uint32_t size = 0;
  // Kept so that a hash match is confirmed on the bytes before a module is shared.
  std::vector<uint32_t> words;

  // Records the module's creation under id with a copy of the blob.
  void addToContext(ShaderModuleRecorder &ctx, uint32_t module_id, const ShaderModuleBlob &blob);
  static void removeFromContext(ShaderModuleRecorder &ctx, uint32_t module_id) { ctx.removeShaderModule(module_id); }
};

struct ShaderInfo
{
  struct CreationInfo
  {
    ShaderHeaderRecord *header = nullptr;
    UniqueShaderModule *module = nullptr;
    ShaderHeaderRecord *geometryHeader = nullptr;
    UniqueShaderModule *geometryModule = nullptr;
    bool operator==(const CreationInfo &) const = default;
  };

  ShaderHeaderRecord *header = nullptr;
  UniqueShaderModule *module = nullptr;
  std::unique_ptr<ShaderInfo> next;
  ShaderDebugInfo debugInfo;
  uint32_t refCount = 0;
  // Programs that use this shader. A shader whose registrations are all deleted stays, unnamed, until
  // the last of them is removed, so that no program refers to a freed record.
  uint32_t programUses = 0;
  uint32_t index = 0;

  CreationInfo creationInfo() const
  {
    return {header, module, next ? next->header : nullptr, next ? next->module : nullptr};
  }
};

class ShaderProgramDatabaseStorage
{
public:
  // Finds or creates the shader for the creation info; a found shader gives back the references the caller took.
  ShaderID add(const ShaderInfo::CreationInfo &info);
  // A shader with a live registration; null for -1, a freed slot or a shader whose registrations are gone.
  ShaderInfo *get(ShaderID id) const
  {
    ShaderInfo *s = id.valid() ? shaders.get((uint32_t)id.get()) : nullptr;
    return s && s->refCount ? s : nullptr;
  }
  ShaderInfo *slot(uint32_t index) const { return shaders.get(index); }
  void remove(uint32_t index) { shaders.remove(index); }
  size_t liveCount() const { return shaders.liveCount(); }

private:
  SlotTable<ShaderInfo> shaders;
};

class ShaderProgramDatabase
{
public:
  ShaderProgramDatabase();
  ~ShaderProgramDatabase();
  ShaderProgramDatabase(const ShaderProgramDatabase &) = delete;
  ShaderProgramDatabase &operator=(const ShaderProgramDatabase &) = delete;

  ShaderID newShader(ShaderModuleRecorder &ctx, const ShaderModuleHeader &header, const ShaderModuleBlob &blob);
  ShaderID newShader(ShaderModuleRecorder &ctx, uint32_t stage, const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob);
  ShaderID newShader(ShaderModuleRecorder &ctx, const std::vector<uint32_t> &stages,
    const std::vector<Tab<spirv::ChunkHeader>> &chunks, const std::vector<Tab<uint8_t>> &blobs);
  // Drops one registration; a stale id is refused with an error instead of touching another shader.
  void deleteShader(ShaderModuleRecorder &ctx, ShaderID id);
  void attachDebugInfo(ShaderID id, const ShaderDebugInfo &info, const ShaderDebugInfo *geometry_info);
  // Registers the built-in null fragment shader as nullFragmentShader.
  void initShaders(ShaderModuleRecorder &ctx);
  // Registers the built-in debug program (position and colour, one matrix) as debugProgram.
  void initDebugProg(ProgramRecorder &ctx);

  // Programs and input layouts, as the driver interface creates and deletes them. An equal graphics
  // program gains a reference; a fragment shader of -1 stands for the null fragment shader. Invalid
  // ids for shaders that are not registered or binaries that are refused.
  // Input layouts have a lock of their own, taken last and alone: the replaying thread reads and adds
  // layouts while it may hold the front guard, which recording threads take inside the database's lock.
  uint32_t addInputLayout(const InputLayout &layout);
  // A copy of the layout; id -1 (or an unknown id, which gives false) an empty one.
  bool copyInputLayout(int32_t id, InputLayout &out) const;
  const InputLayout *getInputLayout(uint32_t id) const { return inputLayouts.get(id); }
  ProgramID createGraphicsProgram(ProgramRecorder &ctx, uint32_t input_layout, ShaderID vs, ShaderID fs);
  ProgramID createComputeProgram(ProgramRecorder &ctx, const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob);
  ProgramID createRaytraceProgram(ProgramRecorder &ctx, const ShaderID *shaders, uint32_t shader_count,
    const RaytraceShaderGroup *groups, uint32_t group_count, uint32_t max_recursion);
  // A graphics program drops one reference and goes at 0; compute and ray-tracing programs go at once.
  // A stale id (its slot freed or reused since) is refused with an error.
  void deleteProgram(ProgramRecorder &ctx, ProgramID id);
  // Driver release: every program and shader module is removed from the context, every record freed.
  void removeAll(ProgramRecorder &ctx);

  GraphicsProgram *getGraphicsProgram(ProgramID id) const { return graphicsPrograms.get(id); }
  // Under the lock: the graphics program's input layout; false for an id that is not a live graphics program.
  bool getProgramInputLayout(ProgramID id, uint32_t &layout);
  // Under the lock: the shader's debug name (its first debug text); false for a shader that is not registered.
  bool setShaderDebugName(ShaderID id, const char *name);
  // Under the lock: what compute programs created from now on are specialised with.
  void setComputeSpecialization(const ComputePipelineSpecializationInfo &spec);
  ComputeProgram *getComputeProgram(ProgramID id) const { return computePrograms.get(id); }
  RaytraceProgram *getRaytraceProgram(ProgramID id) const { return raytracePrograms.get(id); }

  ShaderProgramDatabaseStorage shaderStorage;
  ProgramID debugProgram;
  ShaderID nullFragmentShader;
  ComputePipelineSpecializationInfo defaultSpecialization;

  size_t headerCount() const { return headers.liveCount(); }
  size_t moduleCount() const { return modules.liveCount(); }
  size_t programCount() const
  {
    return graphicsPrograms.liveCount() + computePrograms.liveCount() + raytracePrograms.liveCount();
  }

private:
  ShaderHeaderRecord *acquireHeader(const ShaderModuleHeader &header);
  UniqueShaderModule *acquireModule(ShaderModuleRecorder &ctx, const ShaderModuleBlob &blob);
  void releaseModule(ShaderModuleRecorder &ctx, UniqueShaderModule *module);
  void releaseHeader(ShaderHeaderRecord *header);
  void releaseShaderDeps(ShaderModuleRecorder &ctx, ShaderInfo &info);
  void useShader(ShaderInfo *s) { s->programUses++; }
  // Drops a program's use; the shader goes with its last use once its registrations are gone.
  void unuseShader(ShaderModuleRecorder &ctx, ShaderInfo *s);

  ProgramSlotTable<GraphicsProgram> graphicsPrograms{PROGRAM_TYPE_GRAPHICS};
  ProgramSlotTable<ComputeProgram> computePrograms{PROGRAM_TYPE_COMPUTE};
  ProgramSlotTable<RaytraceProgram> raytracePrograms{PROGRAM_TYPE_RAYTRACE};
  SlotTable<ShaderHeaderRecord> headers;
  SlotTable<UniqueShaderModule> modules;
  SlotTable<InputLayout> inputLayouts;
  WinCritSec lock;
  mutable WinCritSec inputLayoutLock;

  friend class ShaderProgramDatabaseStorage;
};

// Decodes a shader binary ("SVc1" combined binaries included) and registers it; -1 when refused.
ShaderID create_shader_for_stage(ShaderProgramDatabase &db, ShaderModuleRecorder &ctx, const uint32_t *binary, uint32_t stage,
  uint64_t native_size);
} // namespace drv3d_vulkan
