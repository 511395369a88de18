#pragma once
// Shader binaries as the shader compiler leaves them: containers, chunk tables and the resource header.

#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>

#include <optional>
#include <stddef.h>
#include <stdint.h>

namespace spirv
{
struct HashValue
{
  uint8_t value[20] = {};
  bool operator==(const HashValue &) const = default;
  static HashValue calculate(const void *data, size_t size);
};

enum : uint32_t
{
  CHUNK_HEADER = 0,
  CHUNK_SMOLV = 1,
  CHUNK_SPIRV = 3,
  CHUNK_DEBUG_TEXT1 = 4,
  CHUNK_DEBUG_TEXT6 = 9,
  CHUNK_DEBUG_TEXT0 = 10,
};

struct ChunkHeader
{
  HashValue hash;
  uint32_t type;
  uint32_t mask;
  uint32_t offset;
  uint32_t size;
};
static_assert(sizeof(ChunkHeader) == 36);

constexpr uint32_t REGISTER_ENTRIES = 32;
constexpr uint32_t MAX_CONST_BUFFERS = 8;
constexpr uint32_t DESCRIPTOR_COUNT_ENTRIES = 12;
constexpr uint32_t DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE = 1000165000;

struct ShaderHeader
{
  uint32_t descriptorTypes[REGISTER_ENTRIES];
  uint32_t imageViewTypes[REGISTER_ENTRIES];
  struct DescriptorCount
  {
    uint32_t type;
    uint32_t count;
  } descriptorCounts[DESCRIPTOR_COUNT_ENTRIES];
  uint32_t auxWord0;
  uint32_t auxWord1;
  uint32_t tRegisterUseMask;
  uint32_t uRegisterUseMask;
  uint32_t bRegisterUseMask;
  uint32_t inputMask;
  uint32_t outputMask;
  uint8_t registerIndex[REGISTER_ENTRIES];
  uint8_t imageBindings[REGISTER_ENTRIES];
  uint8_t bufferBindings[REGISTER_ENTRIES];
  uint8_t bufferViewBindings[REGISTER_ENTRIES];
  uint8_t constBufferBindings[MAX_CONST_BUFFERS];
  uint8_t accelerationStructureBindings[REGISTER_ENTRIES];
  uint8_t slotKinds[REGISTER_ENTRIES];
  uint8_t imageCount;
  uint8_t bufferCount;
  uint8_t bufferViewCount;
  uint8_t constBufferCount;
  uint8_t accelerationStructureCount;
  uint8_t descriptorCountsCount;
  uint8_t registerCount;
  uint8_t reserved;
};
static_assert(sizeof(ShaderHeader) == 588);
static_assert(offsetof(ShaderHeader, registerIndex) == 380 && offsetof(ShaderHeader, slotKinds) == 548);

// Parses the text description of an "@SPV" binary. Script errors are logged and end the parse with
// what was defined kept (result true); input the header cannot hold (binding or register 32 or more,
// more than 8 constant buffers, a full binding list) gives false.
bool parse_spirv_header_definition_script(const char *script, size_t length, ShaderHeader &result, uint32_t &spirv_size);
} // namespace spirv

// native_size is the byte size of the whole binary, 0 when unknown. An unknown form leaves both
// arrays unchanged; a refused binary (chunks or sizes past its bytes, a header it can't hold) leaves
// them empty and logs why.
void decode_shader_binary(const uint32_t *binary, uint32_t native_size, Tab<spirv::ChunkHeader> &chunks, Tab<uint8_t> &blob);

namespace drv3d_vulkan
{
struct ShaderModuleHeader
{
  spirv::ShaderHeader header;
  spirv::HashValue hash;
  uint32_t stage;
};

struct ShaderModuleBlob
{
  Tab<uint32_t> blob;
  spirv::HashValue hash;
};

struct ShaderDebugInfo
{
  String debugText0, debugText1, debugText2, debugText3, debugText4, debugText5, debugText6;
};

namespace spirv_extractor
{
std::optional<ShaderModuleHeader> getHeader(uint32_t stage, const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob,
  uint32_t mask);
ShaderModuleBlob getBlob(const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob, uint32_t mask);
ShaderDebugInfo getDebugInfo(const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob, uint32_t mask);
} // namespace spirv_extractor
} // namespace drv3d_vulkan
