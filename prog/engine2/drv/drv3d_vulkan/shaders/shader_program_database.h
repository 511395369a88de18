#pragma once
// Registry of the driver's shaders: header records and SPIR-V modules shared between identical shaders.

#include "shader_binary.h"

#include <osApiWrappers/critSec.h>

#include <memory>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
template <class T, T INVALID, class Tag>
struct TaggedHandle
{
  T value = INVALID;
  constexpr TaggedHandle() = default;
  constexpr explicit TaggedHandle(T v) : value(v) {}
  constexpr T get() const { return value; }
  constexpr bool valid() const { return value != INVALID; }
  static constexpr TaggedHandle Null() { return TaggedHandle(); }
  bool operator==(const TaggedHandle &) const = default;
};
struct ShaderIDTag;
using ShaderID = TaggedHandle<int, -1, ShaderIDTag>;

// Work the database records for the execution side; the device context implements it.
struct ShaderModuleRecorder
{
  virtual void addShaderModule(uint32_t id, std::unique_ptr<ShaderModuleBlob> blob) = 0;
  virtual void removeShaderModule(uint32_t id) = 0;

protected:
  ~ShaderModuleRecorder() = default;
};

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
  ShaderInfo *get(ShaderID id) const { return id.valid() ? shaders.get((uint32_t)id.get()) : nullptr; }
  void remove(ShaderID id) { shaders.remove((uint32_t)id.get()); }
  size_t liveCount() const { return shaders.liveCount(); }

private:
  SlotTable<ShaderInfo> shaders;
};

class ShaderProgramDatabase
{
public:
  ShaderProgramDatabase() = default;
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

  ShaderProgramDatabaseStorage shaderStorage;
  ShaderID nullFragmentShader;

  size_t headerCount() const { return headers.liveCount(); }
  size_t moduleCount() const { return modules.liveCount(); }

private:
  ShaderHeaderRecord *acquireHeader(const ShaderModuleHeader &header);
  UniqueShaderModule *acquireModule(ShaderModuleRecorder &ctx, const ShaderModuleBlob &blob);
  void releaseModule(ShaderModuleRecorder &ctx, UniqueShaderModule *module);
  void releaseHeader(ShaderHeaderRecord *header);
  void releaseShaderDeps(ShaderModuleRecorder &ctx, ShaderInfo &info);

  SlotTable<ShaderHeaderRecord> headers;
  SlotTable<UniqueShaderModule> modules;
  WinCritSec lock;

  friend class ShaderProgramDatabaseStorage;
};

// Decodes a shader binary ("SVc1" combined binaries included) and registers it; -1 when refused.
ShaderID create_shader_for_stage(ShaderProgramDatabase &db, ShaderModuleRecorder &ctx, const uint32_t *binary, uint32_t stage,
  uint64_t native_size);
} // namespace drv3d_vulkan
