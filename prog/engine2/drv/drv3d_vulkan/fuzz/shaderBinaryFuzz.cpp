// Feeds arbitrary bytes to shader binary decoding with their true size, and to the header script
// parser; no assertion handler is installed, so refusals must not depend on one.

#include "../shaders/shader_binary.h"
#include "../shaders/smolv.h"
#include <ioSys/genIo.h>
#include <kernel/vestaAssert.h>

#include <stdint.h>
#include <string.h>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  vgs_assertion_handler = nullptr;
  if (size < 4 || size > (1 << 20))
    return 0;
  std::vector<uint32_t> words((size + 3) / 4);
  memcpy(words.data(), data, size);

  Tab<spirv::ChunkHeader> chunks;
  Tab<uint8_t> blob;
  try
  {
    decode_shader_binary(words.data(), (uint32_t)size, chunks, blob);
  }
  catch (const IGenLoad::LoadException &)
  {
    return 0;
  }
  for (const spirv::ChunkHeader &c : chunks)
    if ((uint64_t)c.offset + c.size > (uint64_t)blob.size())
      __builtin_trap();
  drv3d_vulkan::spirv_extractor::getHeader(1, chunks, blob, 0);
  drv3d_vulkan::spirv_extractor::getBlob(chunks, blob, 0);
  drv3d_vulkan::spirv_extractor::getDebugInfo(chunks, blob, 0);

  // The same bytes as a SMOL-V stream: the size query and the decode agree, and a decode into exactly
  // the size the header claims (what a trusting caller would allocate) stays inside it either way.
  const size_t decoded = smolv::decoded_size(data, size);
  uint32_t claimed = 0;
  if (size >= smolv::HEADER_BYTES)
    memcpy(&claimed, data + 20, 4);
  if (decoded && decoded != claimed)
    __builtin_trap();
  if (claimed <= (1u << 20))
  {
    std::unique_ptr<uint8_t[]> out(new uint8_t[claimed ? claimed : 1]);
    if (smolv::decode(data, size, out.get(), claimed) != (decoded != 0))
      __builtin_trap();
  }

  spirv::ShaderHeader header;
  uint32_t spirvSize;
  spirv::parse_spirv_header_definition_script(reinterpret_cast<const char *>(data), size, header, spirvSize);
  return 0;
}
