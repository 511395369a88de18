// Decoding of shader binaries into chunk tables, the "@SPV" header script and chunk extraction.
#include "shader_binary.h"
#include "smolv.h"

#include <ioSys/genIo.h>
#include <ioSys/memIo.h>
#include <ioSys/zlibIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <openssl/sha.h>
#include <string.h>

namespace spirv
{
// SHA-1 of the bytes. Empty input is given a valid dummy address, so data may be null when size is
// 0.
HashValue HashValue::calculate(const void *data, size_t size)
{
  static const unsigned char empty = 0;
  HashValue h;
  SHA1(size ? static_cast<const unsigned char *>(data) : &empty, size, h.value);
  return h;
}

namespace
{
// These constants carry the numbers of VkDescriptorType, and the VT ones below those of
// VkImageViewType, so they can be stored in the header unchanged.
constexpr uint32_t DT_COMBINED_IMAGE_SAMPLER = 1, DT_STORAGE_IMAGE = 3, DT_UNIFORM_TEXEL_BUFFER = 4, DT_STORAGE_TEXEL_BUFFER = 5,
                   DT_STORAGE_BUFFER = 7, DT_UNIFORM_BUFFER_DYNAMIC = 8;
constexpr uint32_t VT_1D = 0, VT_2D = 1, VT_3D = 2, VT_CUBE = 3, VT_1D_ARRAY = 4, VT_2D_ARRAY = 5, VT_CUBE_ARRAY = 6;
// Counter slot for acceleration structures, used in place of their type constant while counting;
// the end of the script parse turns it back into the type.
constexpr uint32_t ACCEL_COUNTER_INDEX = 11;

// One resource type name of the script and what it stands for. The register number is added to
// base to form the header's register index; compare marks the depth-compare textures.
struct DescriptorDef
{
  const char *name;
  uint32_t descriptorType;
  uint32_t viewType;
  uint32_t base;
  bool compare;
};

// Searched from the top by prefix, so a name that begins with another row's name would have to
// stand before it. The row order also feeds the texture row range below, which must follow when
// rows are added or moved.
const DescriptorDef descriptor_def_table[] = {
  {"ubuf", DT_UNIFORM_BUFFER_DYNAMIC, 0, 0, false},
  {"abuf", DT_UNIFORM_BUFFER_DYNAMIC, 0, 160, false},
  {"sbuf", DT_STORAGE_BUFFER, 0, 104, false},
  {"tubuf", DT_UNIFORM_TEXEL_BUFFER, 0, 72, false},
  {"tsbuf", DT_STORAGE_TEXEL_BUFFER, 0, 72, false},
  {"tex1d", DT_COMBINED_IMAGE_SAMPLER, VT_1D, 8, false},
  {"tex2d", DT_COMBINED_IMAGE_SAMPLER, VT_2D, 8, false},
  {"tex3d", DT_COMBINED_IMAGE_SAMPLER, VT_3D, 8, false},
  {"texa1d", DT_COMBINED_IMAGE_SAMPLER, VT_1D_ARRAY, 8, false},
  {"texa2d", DT_COMBINED_IMAGE_SAMPLER, VT_2D_ARRAY, 8, false},
  {"texcube", DT_COMBINED_IMAGE_SAMPLER, VT_CUBE, 8, false},
  {"texacube", DT_COMBINED_IMAGE_SAMPLER, VT_CUBE_ARRAY, 8, false},
  {"dtex1d", DT_COMBINED_IMAGE_SAMPLER, VT_1D, 40, true},
  {"dtex2d", DT_COMBINED_IMAGE_SAMPLER, VT_2D, 40, true},
  {"dtex3d", DT_COMBINED_IMAGE_SAMPLER, VT_3D, 40, true},
  {"dtexa1d", DT_COMBINED_IMAGE_SAMPLER, VT_1D_ARRAY, 40, true},
  {"dtexa2d", DT_COMBINED_IMAGE_SAMPLER, VT_2D_ARRAY, 40, true},
  {"dtexcube", DT_COMBINED_IMAGE_SAMPLER, VT_CUBE, 40, true},
  {"dtexacube", DT_COMBINED_IMAGE_SAMPLER, VT_CUBE_ARRAY, 40, true},
  {"raytrace", DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE, 0, 168, false},
};
constexpr int FIRST_TEXTURE_ROW = 5, LAST_TEXTURE_ROW = 18;

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' '; }

// Cursor over a script it does not own. The end comes from len, not from a terminator, and pos
// never passes len.
struct ScriptReader
{
  const char *s;
  size_t len;
  size_t pos = 0;

  bool atEnd() const { return pos >= len; }
  char peek() const { return atEnd() ? '\0' : s[pos]; }
  // The rest of the script from p, as the argument of a message.
  String restFrom(size_t p) const { return p >= len ? String() : String(s + p, (int)(len - p)); }
  void fail(const char *fmt, size_t p) const { debug(fmt, restFrom(p).str()); }
  // Reads decimal digits; with no digit the result is 0. Once the value reaches 2^32 further
  // digits are skipped but not added, so a very long number cannot wrap round to a small one and
  // still fails the range checks.
  uint64_t number()
  {
    uint64_t v = 0;
    while (!atEnd() && s[pos] >= '0' && s[pos] <= '9')
    {
      if (v < 0x100000000ull)
        v = v * 10 + (uint64_t)(s[pos] - '0');
      pos++;
    }
    return v;
  }
  // Moves on only when the colon is there; on a mismatch the position stays, and the message shows
  // the rest of the script.
  bool colon()
  {
    if (peek() != ':')
    {
      fail("expected : but found %s", pos);
      return false;
    }
    pos++;
    return true;
  }
};

// Leaves list and count untouched when the list is full. The narrowing is lossless because
// parse_binding has already limited the binding.
bool append_binding(uint8_t *list, uint8_t &count, uint32_t capacity, uint32_t binding)
{
  if (count >= capacity)
    return false;
  list[count++] = (uint8_t)binding;
  return true;
}

// Next goes on with the following item. Stop ends the script but keeps what was read so far, and
// the parse still succeeds. Refuse fails the parse, and with it the whole binary.
enum class ItemResult
{
  Next,
  Stop,
  Refuse
};

// Reads the part after "u:", that is binding, register class with number, and type name. For
// "u:3:t2:tex2d" it sets bit 2 of the t mask, raises registerCount to at least 4, and gives
// binding 3 the kind 2 and the register index 8 + 2 = 10.
ItemResult parse_binding(ScriptReader &r, ShaderHeader &h)
{
  uint64_t binding = r.number();
  if (!r.colon())
    return ItemResult::Stop;
  char cls = r.peek();
  if (cls != 'b' && cls != 't' && cls != 'u')
  {
    r.fail("expected b, t or u but found %s", r.pos);
    return ItemResult::Stop;
  }
  r.pos++;
  uint64_t reg = r.number();
  if (!r.colon())
    return ItemResult::Stop;
  int row = -1;
  for (int i = 0; i < (int)(sizeof(descriptor_def_table) / sizeof(descriptor_def_table[0])); i++)
  {
    size_t n = strlen(descriptor_def_table[i].name);
    if (r.len - r.pos >= n && memcmp(r.s + r.pos, descriptor_def_table[i].name, n) == 0)
    {
      row = i;
      break;
    }
  }
  if (row < 0)
  {
    r.fail("expected expected descriptor type but found %s", r.pos);
    return ItemResult::Stop;
  }
  r.pos += strlen(descriptor_def_table[row].name);

  // The header has 32 binding entries and 32-bit register masks.
  if (binding >= REGISTER_ENTRIES || reg >= 32)
  {
    logerr("shader header script: binding %u or register %u out of range", (unsigned)binding, (unsigned)reg);
    return ItemResult::Refuse;
  }

  // Worked on as a copy, since class u changes type and base and the table is shared.
  DescriptorDef def = descriptor_def_table[row];
  if (cls == 'u')
  {
    // Under class u a texture name means a storage image, and storage buffers get their own
    // register range: sbuf at register 1 gives 153 for u but 105 for t.
    if (row >= FIRST_TEXTURE_ROW && row <= LAST_TEXTURE_ROW)
    {
      def.descriptorType = DT_STORAGE_IMAGE;
      def.base = 136;
      def.compare = false;
    }
    else if (def.descriptorType == DT_STORAGE_BUFFER)
      def.base = 152;
    else if (def.descriptorType == DT_STORAGE_TEXEL_BUFFER)
      def.base = 144;
  }

  (cls == 'b' ? h.bRegisterUseMask : cls == 't' ? h.tRegisterUseMask : h.uRegisterUseMask) |= 1u << reg;
  // Ends up as the highest binding plus one, which the script parse later compares with the number
  // of bindings listed.
  if (binding + 1 > h.registerCount)
    h.registerCount = (uint8_t)(binding + 1);

  // Stays 21 where no case below picks another kind: storage images, acceleration structures, 1D
  // textures, and texel or storage buffers outside class t.
  uint8_t kind = 21;
  bool ok = true;
  uint32_t counter = def.descriptorType;
  switch (def.descriptorType)
  {
    case DT_UNIFORM_BUFFER_DYNAMIC:
      ok = append_binding(h.constBufferBindings, h.constBufferCount, MAX_CONST_BUFFERS, (uint32_t)binding);
      kind = reg == 0 ? 0 : 1;
      break;
    case DT_UNIFORM_TEXEL_BUFFER:
    case DT_STORAGE_TEXEL_BUFFER:
      ok = append_binding(h.bufferViewBindings, h.bufferViewCount, REGISTER_ENTRIES, (uint32_t)binding);
      kind = cls == 't' ? 12 : 21;
      break;
    case DT_STORAGE_BUFFER:
      ok = append_binding(h.bufferBindings, h.bufferCount, REGISTER_ENTRIES, (uint32_t)binding);
      kind = cls == 't' ? 13 : 21;
      break;
    case DT_COMBINED_IMAGE_SAMPLER:
      ok = append_binding(h.imageBindings, h.imageCount, REGISTER_ENTRIES, (uint32_t)binding);
      switch (def.viewType)
      {
        case VT_2D: kind = 2; break;
        case VT_2D_ARRAY: kind = 4; break;
        case VT_3D: kind = 6; break;
        case VT_CUBE: kind = 8; break;
        case VT_CUBE_ARRAY: kind = 10; break;
        default: kind = 21; break;
      }
      // The compare variant is one above the plain kind, so dtex2d gets 3 where tex2d gets 2.
      if (kind != 21 && def.compare)
        kind++;
      break;
    case DT_STORAGE_IMAGE: ok = append_binding(h.imageBindings, h.imageCount, REGISTER_ENTRIES, (uint32_t)binding); break;
    case DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE:
      ok = append_binding(h.accelerationStructureBindings, h.accelerationStructureCount, REGISTER_ENTRIES, (uint32_t)binding);
      counter = ACCEL_COUNTER_INDEX;
      break;
  }
  if (!ok)
  {
    logerr("shader header script: too many bindings of descriptor type %u", def.descriptorType);
    return ItemResult::Refuse;
  }
  // Stored per binding, so a repeated binding overwrites the earlier entry while the counts still
  // grow by two.
  h.slotKinds[binding] = kind;
  h.descriptorTypes[binding] = def.descriptorType;
  h.imageViewTypes[binding] = def.viewType;
  // The largest sum is 168 + 31 = 199, so the remainder never changes the value.
  h.registerIndex[binding] = (uint8_t)((def.base + reg) % 256);
  // During the parse this array is indexed by descriptor type; it is packed into a list at the
  // end.
  h.descriptorCounts[counter].count++;
  return ItemResult::Next;
}
} // namespace

// Turns the script into a header. Besides bindings it takes "i:" and "o:" with a bit number for
// the input and output masks, and "s:" with the SPIR-V size in bytes. An empty script gives a
// zeroed header, and a syntax error is logged but still returns true with the items before it.
bool parse_spirv_header_definition_script(const char *script, size_t length, ShaderHeader &result, uint32_t &spirv_size)
{
  // Clears padding as well, which matters because decode_spv hashes the header as raw bytes.
  memset(&result, 0, sizeof(result));
  spirv_size = 0;
  if (length == 0)
    return true;

  ScriptReader r{script, length};
  while (!r.atEnd())
  {
    char c = r.peek();
    if (is_space(c))
    {
      // White space as the very last character is reported as unexpected and ends the loop;
      // everything read before it is kept.
      if (r.pos + 1 == r.len)
      {
        r.fail("unexpected %s", r.len);
        break;
      }
      r.pos++;
      continue;
    }
    if (c != 'u' && c != 'i' && c != 'o' && c != 's')
    {
      r.fail("unexpected %s", r.pos);
      break;
    }
    r.pos++;
    if (!r.colon())
      break;
    if (c == 'u')
    {
      ItemResult ir = parse_binding(r, result);
      if (ir == ItemResult::Refuse)
        return false;
      if (ir == ItemResult::Stop)
        break;
      continue;
    }
    // Mask bits wrap at 32, so "i:35" sets bit 3 just as "i:3" does.
    uint64_t v = r.number();
    if (c == 'i')
      result.inputMask |= 1u << (v % 32);
    else if (c == 'o')
      result.outputMask |= 1u << (v % 32);
    else
      spirv_size = (uint32_t)(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v);
  }

  uint32_t totalCount =
    result.imageCount + result.bufferCount + result.bufferViewCount + result.constBufferCount + result.accelerationStructureCount;
  // Bindings 0, 1 and 3 give a registerCount of 4 but a total of 3. A binding listed twice shows
  // up here too: binding 0 twice gives 1 against 2.
  if (result.registerCount != totalCount)
    vesta_assert_failed(false, "prog/engine2/drv/drv3d_vulkan/vulkan", 1907, "parse_spirv_header_definition_script",
      "result.registerCount == totalCount",
      "The sum of all resource types do not match the register count! This indicates that the spir-v binding indexes has "
      "empty spots, this will result in a crash on descriptor set create!");

  // Packs the counters in place. written never runs ahead of i, so no unread counter is
  // overwritten: two of type 1 and one of type 8 become entries 0 and 1. Entries from written on
  // may keep old counts, so readers must stop at descriptorCountsCount.
  uint32_t written = 0;
  for (uint32_t i = 0; i <= ACCEL_COUNTER_INDEX; i++)
  {
    uint32_t count = result.descriptorCounts[i].count;
    if (!count)
      continue;
    result.descriptorCounts[written].type = i == ACCEL_COUNTER_INDEX ? DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE : i;
    result.descriptorCounts[written].count = count;
    written++;
  }
  result.descriptorCountsCount = (uint8_t)written;
  return true;
}
} // namespace spirv

namespace
{
// Both mark a container of chunk table and blob with a 32-bit payload size after the magic; SVZ3
// payloads are zlib-compressed, SVU3 ones are plain.
constexpr uint32_t MAGIC_SVZ3 = 0x337A5653, MAGIC_SVU3 = 0x33755653;
// Blob bytes are read in steps so that a size word larger than the data fails on the read, not on the allocation.
constexpr uint32_t READ_STEP = 1 << 20;

// Pads the blob, not the piece, to a multiple of 4: 5 bytes added to 8 give 13, then 3 zeros make
// 16. A chunk appended next therefore starts aligned. The padding is not part of the chunk's size.
void append_padded(Tab<uint8_t> &blob, const void *data, uint32_t size)
{
  blob.append(size, static_cast<const uint8_t *>(data));
  uint32_t pad = (4 - (uint32_t)blob.size() % 4) % 4;
  if (pad)
  {
    static const uint8_t zeros[4] = {};
    blob.append(pad, zeros);
  }
}

// Empties both tables entirely, including chunks that were there before the call, so a refused
// binary leaves nothing half decoded.
void refuse(Tab<spirv::ChunkHeader> &chunks, Tab<uint8_t> &blob, const char *why)
{
  logerr("shader binary refused: %s", why);
  chunks.clear();
  blob.clear();
}

// Payload layout: chunk count, chunk headers, blob size, blob bytes. Previous contents of both
// tables are replaced.
void read_payload(IGenLoad &in, Tab<spirv::ChunkHeader> &chunks, Tab<uint8_t> &blob)
{
  uint32_t n = 0;
  in.read(&n, 4);
  chunks.clear();
  for (uint32_t done = 0; done < n;)
  {
    uint32_t step = n - done < READ_STEP / 36 ? n - done : READ_STEP / 36;
    // The data pointer is fetched again after each append, since growing may move the storage.
    intptr_t at = chunks.append(step);
    in.read(chunks.data() + at, (int)(step * sizeof(spirv::ChunkHeader)));
    done += step;
  }
  uint32_t m = 0;
  in.read(&m, 4);
  blob.clear();
  for (uint32_t done = 0; done < m;)
  {
    uint32_t step = m - done < READ_STEP ? m - done : READ_STEP;
    intptr_t at = blob.append(step);
    in.read(blob.data() + at, (int)step);
    done += step;
  }
}

bool chunks_in_blob(const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob)
{
  for (const spirv::ChunkHeader &c : chunks)
  {
    // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and pass.
    if ((uint64_t)c.offset + c.size > (uint64_t)blob.size())
      return false;
    // Header chunks are copied out as a whole ShaderHeader, so a shorter one cannot be used.
    if (c.type == spirv::CHUNK_HEADER && c.size < sizeof(spirv::ShaderHeader))
      return false;
  }
  return true;
}

// Decodes "@SPV", a zero-terminated script and the SPIR-V right behind it into a header chunk and
// a SPIR-V chunk, appended to what the tables hold. A native_size of 0 means the length is
// unknown; then the terminator and the script's "s:" value are the only limits.
void decode_spv(const uint8_t *bytes, uint32_t native_size, Tab<spirv::ChunkHeader> &chunks, Tab<uint8_t> &blob)
{
  const char *script = reinterpret_cast<const char *>(bytes + 4);
  size_t scriptLen;
  if (native_size)
  {
    if (native_size < 5)
      return refuse(chunks, blob, "native_size smaller than the SPIR-V start");
    const void *nul = memchr(script, 0, native_size - 4);
    if (!nul)
      return refuse(chunks, blob, "header script not terminated");
    scriptLen = (size_t)(static_cast<const char *>(nul) - script);
  }
  else
    scriptLen = strlen(script);
  // Magic, script and terminator: a 10-character script puts the SPIR-V at byte 15, so its start
  // need not be aligned.
  uint64_t spirvOffset = 4 + (uint64_t)scriptLen + 1;
  if (spirvOffset > 0xFFFFFFFFull)
    return refuse(chunks, blob, "header script too long");

  spirv::ShaderHeader header;
  uint32_t spirvSize = 0;
  if (!spirv::parse_spirv_header_definition_script(script, scriptLen, header, spirvSize))
    return refuse(chunks, blob, "header script defines more than the header holds");

  // Without "s:" the rest of the binary is the SPIR-V: 115 bytes with an offset of 15 leave 100.
  // The terminator was found inside native_size, so the subtraction cannot go below zero.
  if (spirvSize == 0 && native_size)
    spirvSize = native_size - (uint32_t)spirvOffset;
  if (native_size && spirvOffset + spirvSize > native_size)
    return refuse(chunks, blob, "SPIR-V size reaches past the binary");

  intptr_t firstChunk = chunks.size();
  intptr_t firstByte = blob.size();
  spirv::ChunkHeader hc;
  hc.hash = spirv::HashValue::calculate(&header, sizeof(header));
  hc.type = spirv::CHUNK_HEADER;
  // Mask 0 lets the extractor accept the chunk for whatever mask is asked.
  hc.mask = 0;
  hc.offset = (uint32_t)blob.size();
  hc.size = sizeof(header);
  append_padded(blob, &header, sizeof(header));
  chunks.push_back(hc);

  if (spirvSize == 0)
    vesta_assert_failed(false, "prog/engine2/drv/drv3d_vulkan/vulkan", 2489, "decode_shader_binary", "spirvSize > 0",
      "spir-v blob size is 0, check native_size param (=%u), if it is 0 then you need to provide the 's' param in the header "
      "def script to provide the shader blob size",
      native_size);
  else if (spirvSize % sizeof(uint32_t) != 0)
  {
    vesta_assert_failed(false, "prog/engine2/drv/drv3d_vulkan/vulkan", 2491, "decode_shader_binary",
      "(spirvSize % sizeof(uint32_t)) == 0", "Spir-v blob size has to be multiple of uint32_t (4 bytes) but got %u", spirvSize);
    // Drops the incomplete last word if the assertion returns: 102 becomes 100.
    spirvSize &= ~3u;
  }
  // Keeps the blob within 2^31 - 1 bytes and is tested before the SPIR-V is hashed or copied.
  if ((uint64_t)blob.size() + spirvSize > 0x7FFFFFFFull)
  {
    chunks.resize(firstChunk);
    blob.resize(firstByte);
    return refuse(chunks, blob, "SPIR-V too large");
  }
  spirv::ChunkHeader sc;
  sc.hash = spirv::HashValue::calculate(bytes + spirvOffset, spirvSize);
  sc.type = spirv::CHUNK_SPIRV;
  sc.mask = 0;
  sc.offset = (uint32_t)blob.size();
  sc.size = spirvSize;
  append_padded(blob, bytes + spirvOffset, spirvSize);
  chunks.push_back(sc);
}
} // namespace

// Picks the decoder by the first four bytes. Containers replace the tables and "@SPV" appends to
// them; an unknown start, or a binary of 1 to 3 bytes, leaves them as they were without a message.
void decode_shader_binary(const uint32_t *binary, uint32_t native_size, Tab<spirv::ChunkHeader> &chunks, Tab<uint8_t> &blob)
{
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(binary);
  if (native_size && native_size < 4)
    return;
  uint32_t magic;
  memcpy(&magic, bytes, 4);
  if (magic == MAGIC_SVZ3 || magic == MAGIC_SVU3)
  {
    if (native_size && native_size < 8)
      return refuse(chunks, blob, "container truncated");
    uint32_t size;
    memcpy(&size, bytes + 4, 4);
    // The first limit keeps size positive when it is cast to int for the loader; the second counts
    // the 8 bytes of magic and size word.
    if (size > 0x7FFFFFF0u || (native_size && 8ull + size > native_size))
      return refuse(chunks, blob, "container size reaches past the binary");
    InPlaceMemLoadCB mem(bytes + 8, (int)size);
    if (magic == MAGIC_SVZ3)
    {
      // A damaged stream is bad data like a cut one: the same load failure, not a fatal error.
      ZlibLoadCB z(mem, (int)size, false, false);
      read_payload(z, chunks, blob);
      z.ceaseReading();
      z.close();
    }
    else
      read_payload(mem, chunks, blob);
    // Has to wait until the blob is read, as offsets can only be judged against its real length.
    if (!chunks_in_blob(chunks, blob))
      return refuse(chunks, blob, "chunk reaches past the blob");
    return;
  }
  if (memcmp(bytes, "@SPV", 4) == 0)
    decode_spv(bytes, native_size, chunks, blob);
}

namespace drv3d_vulkan::spirv_extractor
{
namespace
{
// First chunk of the type usable with the mask whose bytes lie inside the blob.
const spirv::ChunkHeader *find_chunk(const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob, uint32_t type, uint32_t mask)
{
  // A chunk fits when all its mask bits are in the requested mask: chunk mask 2 fits a request of
  // 3, chunk mask 4 does not, and 0 fits every request. The result points into chunks and is valid
  // only while that table is unchanged.
  for (const spirv::ChunkHeader &c : chunks)
    if (c.type == type && (c.mask & mask) == c.mask && (uint64_t)c.offset + c.size <= (uint64_t)blob.size())
      return &c;
  return nullptr;
}
} // namespace

// The first header chunk that fits the mask decides: if its bytes are out of range the result is
// empty, whereas find_chunk would move on to a later chunk. The stage is the caller's, not read
// from the header.
std::optional<ShaderModuleHeader> getHeader(uint32_t stage, const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob,
  uint32_t mask)
{
  for (const spirv::ChunkHeader &c : chunks)
  {
    if (c.type != spirv::CHUNK_HEADER || (c.mask & mask) != c.mask)
      continue;
    if (c.size < sizeof(spirv::ShaderHeader) || (uint64_t)c.offset + sizeof(spirv::ShaderHeader) > (uint64_t)blob.size())
    {
      logerr("shader header chunk reaches past the blob");
      return std::nullopt;
    }
    ShaderModuleHeader r;
    memcpy(&r.header, blob.data() + c.offset, sizeof(r.header));
    r.hash = c.hash;
    r.stage = stage;
    return r;
  }
  return std::nullopt;
}

// Prefers plain SPIR-V and falls back to SMOL-V. With neither chunk, or with one that fails to
// decode, the returned words are empty, which callers must check.
ShaderModuleBlob getBlob(const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob, uint32_t mask)
{
  ShaderModuleBlob r;
  if (const spirv::ChunkHeader *c = find_chunk(chunks, blob, spirv::CHUNK_SPIRV, mask))
  {
    // Whole words only, so a chunk of 10 bytes yields 2 words.
    uint32_t words = c->size / 4;
    r.blob.resize(words);
    if (words)
      memcpy(r.blob.data(), blob.data() + c->offset, words * 4);
    r.hash = c->hash;
    return r;
  }
  if (const spirv::ChunkHeader *c = find_chunk(chunks, blob, spirv::CHUNK_SMOLV, mask))
  {
    const uint8_t *data = blob.data() + c->offset;
    // The size query walks the whole module, so damaged data leaves the words empty and the shader is
    // refused as having no byte code, instead of being handed on half decoded.
    const size_t bytes = smolv::decoded_size(data, c->size);
    if (bytes)
    {
      r.blob.resize(intptr_t(bytes / 4));
      if (!smolv::decode(data, c->size, r.blob.data(), bytes))
        r.blob.clear();
    }
    if (r.blob.empty())
    {
      logerr("bad SMOL-V shader byte code chunk (%u bytes)", c->size);
      return r;
    }
    // Computed from the decoded words, because the chunk's own hash is not tied here to what is
    // handed on.
    r.hash = spirv::HashValue::calculate(r.blob.data(), size_t(r.blob.size()) * 4);
  }
  return r;
}

ShaderDebugInfo getDebugInfo(const Tab<spirv::ChunkHeader> &chunks, const Tab<uint8_t> &blob, uint32_t mask)
{
  ShaderDebugInfo r;
  // Ordered like the chunk types, with text 0 last, because the loop uses the distance from
  // CHUNK_DEBUG_TEXT1 as index. The seven types must stay consecutive.
  String *texts[] = {&r.debugText1, &r.debugText2, &r.debugText3, &r.debugText4, &r.debugText5, &r.debugText6, &r.debugText0};
  for (uint32_t type = spirv::CHUNK_DEBUG_TEXT1; type <= spirv::CHUNK_DEBUG_TEXT0; type++)
  {
    const spirv::ChunkHeader *c = find_chunk(chunks, blob, type, mask);
    // Size is tested before the first byte is read; a missing or empty text leaves its string
    // empty.
    if (!c || c->size == 0 || blob.data()[c->offset] == 0)
      continue;
    *texts[type - spirv::CHUNK_DEBUG_TEXT1] = String(reinterpret_cast<const char *>(blob.data() + c->offset), (int)c->size);
  }
  return r;
}
} // namespace drv3d_vulkan::spirv_extractor
