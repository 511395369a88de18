// Shader binaries: the container forms, the "@SPV" header script, chunk selection and refused input.
#include "shaders/shader_binary.h"
#include <ioSys/genIo.h>
#include <kernel/vestaFatal.h>
#include <shaders/spvBinaryWriter.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
struct ShaderBinary : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override { hooks.restore(); }
};

// The values repeat only after 256 bytes, so a copy from a shifted position shows in a comparison.
// They are not real SPIR-V; decoding carries the code over without reading it.
std::vector<uint8_t> spirv_bytes(size_t n)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = (uint8_t)(i * 7 + 3);
  return v;
}

struct Decoded
{
  Tab<spirv::ChunkHeader> chunks;
  Tab<uint8_t> blob;
};

// A native_size of 0 means that the size of the binary is not known.
Decoded decode(const std::vector<uint8_t> &bin, uint32_t native_size)
{
  // Copies the bytes into words for alignment, rounded up with one zero word to spare: 10 bytes
  // get 4 words.
  std::vector<uint32_t> words((bin.size() + 3) / 4 + 1);
  memcpy(words.data(), bin.data(), bin.size());
  Decoded d;
  decode_shader_binary(words.data(), native_size, d.chunks, d.blob);
  return d;
}

spirv::ShaderHeader header_of(const Decoded &d)
{
  // The stage is only passed through to the result, so 1 serves for any header. An empty result
  // fails the test and gives a zero header, so the caller can go on.
  auto h = spirv_extractor::getHeader(1, d.chunks, d.blob, 0);
  EXPECT_TRUE(h.has_value());
  return h ? h->header : spirv::ShaderHeader{};
}

// Counts exact texts. A search for a part would not do, since "unexpected " is also the start of
// longer messages.
int debug_logs(const std::string &text)
{
  int n = 0;
  for (auto &l : CheckCapture::logs)
    if (l.first == LOGLEVEL_DEBUG && l.second == text)
      n++;
  return n;
}

// A "u" item is binding, register and type; "i" and "o" items name input and output locations.
const char *const EXAMPLE = "u:0:b0:ubuf u:1:t2:tex2d u:2:u1:dtex2d i:0 i:3 o:0";

// Test packer: chunk table and blob as a payload, stored plain or deflated.
std::vector<uint8_t> payload(const std::vector<spirv::ChunkHeader> &chunks, const std::vector<uint8_t> &blob)
{
  // The first four bytes are the chunk count, filled in below. The chunk headers, the blob size
  // and the blob follow.
  std::vector<uint8_t> p(4);
  // Room for all of it first: GCC 12 takes growing the 4-byte vector for an out-of-bounds copy (-Warray-bounds).
  p.reserve(4 + chunks.size() * sizeof(spirv::ChunkHeader) + 4 + blob.size());
  uint32_t n = (uint32_t)chunks.size(), m = (uint32_t)blob.size();
  memcpy(p.data(), &n, 4);
  const uint8_t *c = reinterpret_cast<const uint8_t *>(chunks.data());
  p.insert(p.end(), c, c + chunks.size() * sizeof(spirv::ChunkHeader));
  p.insert(p.end(), reinterpret_cast<uint8_t *>(&m), reinterpret_cast<uint8_t *>(&m) + 4);
  p.insert(p.end(), blob.begin(), blob.end());
  return p;
}

// Four letters of magic, the body size as 32 bits, then the body, so the body starts at byte 8.
std::vector<uint8_t> container(const char *magic, const std::vector<uint8_t> &body)
{
  std::vector<uint8_t> b(magic, magic + 4);
  uint32_t n = (uint32_t)body.size();
  b.insert(b.end(), reinterpret_cast<uint8_t *>(&n), reinterpret_cast<uint8_t *>(&n) + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t> &p)
{
  uLongf n = compressBound(p.size());
  std::vector<uint8_t> z(n);
  EXPECT_EQ(compress(z.data(), &n, p.data(), p.size()), Z_OK);
  z.resize(n);
  return z;
}

// The tag goes into the first hash byte, so a test can tell which of several chunks was picked.
spirv::ChunkHeader chunk(uint32_t type, uint32_t mask, uint32_t offset, uint32_t size, uint8_t tag = 0)
{
  spirv::ChunkHeader c{};
  c.hash.value[0] = tag;
  c.type = type;
  c.mask = mask;
  c.offset = offset;
  c.size = size;
  return c;
}
} // namespace

TEST_F(ShaderBinary, ExampleScriptGivesEveryField)
{
  auto spirv = spirv_bytes(24);
  auto bin = spv_binary(EXAMPLE, spirv);
  // Magic, script and the zero that ends it. Without an "s" item the SPIR-V size is what remains
  // of native_size after this, here 24.
  uint32_t start = 4 + (uint32_t)strlen(EXAMPLE) + 1;
  Decoded d = decode(bin, start + 24);
  ASSERT_EQ(d.chunks.size(), 2);
  spirv::ShaderHeader h = header_of(d);
  EXPECT_EQ(h.registerCount, 3);
  EXPECT_EQ(h.descriptorTypes[0], 8u);
  EXPECT_EQ(h.descriptorTypes[1], 1u);
  EXPECT_EQ(h.descriptorTypes[2], 3u);
  EXPECT_EQ(h.imageViewTypes[0], 0u);
  EXPECT_EQ(h.imageViewTypes[1], 1u);
  EXPECT_EQ(h.imageViewTypes[2], 1u);
  // Each kind of register has its own range in this index: t2 as a texture is 8 + 2 = 10 and u1 as
  // an image is 136 + 1 = 137.
  EXPECT_EQ(h.registerIndex[0], 0);
  EXPECT_EQ(h.registerIndex[1], 10);
  EXPECT_EQ(h.registerIndex[2], 137);
  EXPECT_EQ(h.constBufferCount, 1);
  EXPECT_EQ(h.constBufferBindings[0], 0);
  EXPECT_EQ(h.imageCount, 2);
  EXPECT_EQ(h.imageBindings[0], 1);
  EXPECT_EQ(h.imageBindings[1], 2);
  EXPECT_EQ(h.bufferCount + h.bufferViewCount + h.accelerationStructureCount, 0);
  EXPECT_EQ(h.slotKinds[0], 0);
  EXPECT_EQ(h.slotKinds[1], 2);
  EXPECT_EQ(h.slotKinds[2], 21);
  // One bit for each register number: b0 gives 1, t2 gives 4 and u1 gives 2. Inputs 0 and 3 give 9
  // in the same way.
  EXPECT_EQ(h.bRegisterUseMask, 1u);
  EXPECT_EQ(h.tRegisterUseMask, 4u);
  EXPECT_EQ(h.uRegisterUseMask, 2u);
  EXPECT_EQ(h.inputMask, 9u);
  EXPECT_EQ(h.outputMask, 1u);
  ASSERT_EQ(h.descriptorCountsCount, 3);
  // The counts are ordered by descriptor type, not by binding: the buffer is declared first, but
  // its type 8 comes last.
  EXPECT_EQ(h.descriptorCounts[0].type, 1u);
  EXPECT_EQ(h.descriptorCounts[0].count, 1u);
  EXPECT_EQ(h.descriptorCounts[1].type, 3u);
  EXPECT_EQ(h.descriptorCounts[1].count, 1u);
  EXPECT_EQ(h.descriptorCounts[2].type, 8u);
  EXPECT_EQ(h.descriptorCounts[2].count, 1u);

  EXPECT_EQ(d.chunks[0].type, 0u);
  EXPECT_EQ(d.chunks[0].offset, 0u);
  // The size of ShaderHeader. The header is placed first in the blob, so the SPIR-V starts at 588.
  EXPECT_EQ(d.chunks[0].size, 588u);
  EXPECT_EQ(d.chunks[0].hash, spirv::HashValue::calculate(&h, sizeof(h)));
  EXPECT_EQ(d.chunks[1].type, 3u);
  EXPECT_EQ(d.chunks[1].offset, 588u);
  EXPECT_EQ(d.chunks[1].size, 24u);
  EXPECT_EQ(d.chunks[1].hash, spirv::HashValue::calculate(spirv.data(), spirv.size()));
  ShaderModuleBlob b = spirv_extractor::getBlob(d.chunks, d.blob, 0);
  ASSERT_EQ(b.blob.size(), 6);
  EXPECT_EQ(memcmp(b.blob.data(), spirv.data(), 24), 0);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_TRUE(CheckCapture::logs.empty());
}

TEST_F(ShaderBinary, TrailingSpaceLogsUnexpectedWithEmptyArgument)
{
  std::string s = std::string(EXAMPLE) + " ";
  Decoded ref = decode(spv_binary(EXAMPLE, spirv_bytes(8)), 0);
  // Clears after the reference decode, so only the log of the second one is counted.
  CheckCapture::clear();
  Decoded d = decode(spv_binary(s, spirv_bytes(8)), 0);
  EXPECT_EQ(debug_logs("unexpected "), 1);
  // The message changes nothing else: the header is the same as without the space.
  EXPECT_EQ(memcmp(d.blob.data(), ref.blob.data(), 588), 0);
}

TEST_F(ShaderBinary, SizeItemWinsOverNativeSize)
{
  // The SPIR-V starts at byte 8, so a native size of 200 would mean 192 bytes of code. The "s"
  // item gives 8 in both runs.
  for (uint32_t native : {0u, 200u})
  {
    Decoded d = decode(spv_binary("s:8", spirv_bytes(64)), native);
    ASSERT_EQ(d.chunks.size(), 2) << native;
    EXPECT_EQ(d.chunks[1].size, 8u);
    EXPECT_EQ(header_of(d).registerCount, 0);
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(ShaderBinary, SizeNotWordMultipleIsReportedAndRoundedDown)
{
  // 10 is no multiple of 4, so 8 bytes are kept. The assert reports it, but decoding goes on.
  Decoded d = decode(spv_binary("s:10", spirv_bytes(12)), 0);
  ASSERT_EQ(d.chunks.size(), 2);
  EXPECT_EQ(d.chunks[1].size, 8u);
  EXPECT_TRUE(CheckCapture::hasAssert("(spirvSize % sizeof(uint32_t)) == 0"));
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].msg, "Spir-v blob size has to be multiple of uint32_t (4 bytes) but got 10");
}

TEST_F(ShaderBinary, EmptyScriptWithoutSizeGivesEmptyByteCode)
{
  // No size from either source: this is reported, yet the result still has both chunks, the second
  // one empty with the hash of no bytes.
  Decoded d = decode(spv_binary("", {}), 0);
  ASSERT_EQ(d.chunks.size(), 2);
  spirv::ShaderHeader zero{};
  EXPECT_EQ(memcmp(d.blob.data(), &zero, sizeof(zero)), 0);
  EXPECT_EQ(d.chunks[1].size, 0u);
  EXPECT_EQ(d.chunks[1].hash, spirv::HashValue::calculate(nullptr, 0));
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "spirvSize > 0");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "spir-v blob size is 0, check native_size param (=0), if it is 0 then you need to provide "
                                          "the 's' param in the header def script to provide the shader blob size");
  EXPECT_TRUE(spirv_extractor::getBlob(d.chunks, d.blob, 0).blob.empty());
}

TEST_F(ShaderBinary, BindingGapsAndDoublesFailTheSumCheck)
{
  // The register count follows the highest binding. Bindings 0 and 2 make it 3 for two resources;
  // binding 0 used twice makes it 1 for two. Both are reported, and both still decode.
  for (const char *s : {"u:0:b0:ubuf u:2:t0:tex2d s:4", "u:0:t0:tex2d u:0:t1:tex2d s:4"})
  {
    CheckCapture::clear();
    Decoded d = decode(spv_binary(s, spirv_bytes(4)), 0);
    EXPECT_EQ(d.chunks.size(), 2) << s;
    EXPECT_TRUE(CheckCapture::hasAssert("result.registerCount == totalCount")) << s;
    EXPECT_EQ(CheckCapture::asserts[0].msg,
      "The sum of all resource types do not match the register count! This indicates that the spir-v binding indexes has empty "
      "spots, this will result in a crash on descriptor set create!");
  }
}

TEST_F(ShaderBinary, ScriptMessagesEndTheParseAndKeepWhatWasDefined)
{
  // The count shows how far the parse got. In "texcubex" the known name texcube is taken and its
  // slot defined before the x stops the parse, so it is 1; "tex9d" matches no type and leaves 0.
  struct Case
  {
    const char *script, *log;
    uint8_t registerCount;
  } cases[] = {
    {"u:0:t0:texcubex", "unexpected x", 1},
    {"u:0:x0:ubuf", "expected b, t or u but found x0:ubuf", 0},
    {"u:0:t0:tex9d", "expected expected descriptor type but found tex9d", 0},
    {"u:0:b0:ubuf i3", "expected : but found 3", 1},
    {"u:0b0:ubuf", "expected : but found b0:ubuf", 0},
    {"u:0:b0", "expected : but found ", 0},
    {"u:0:", "expected b, t or u but found ", 0},
    {"u:0:b0:ubuf\fi:1", "unexpected \fi:1", 1},
  };
  for (const Case &c : cases)
  {
    CheckCapture::clear();
    spirv::ShaderHeader h;
    // Starts at a value that can't be right, to show that the parser sets the size to 0 when there
    // is no "s" item.
    uint32_t size = 99;
    EXPECT_TRUE(spirv::parse_spirv_header_definition_script(c.script, strlen(c.script), h, size));
    EXPECT_EQ(debug_logs(c.log), 1) << c.script;
    EXPECT_EQ(CheckCapture::logs.size(), 1u) << c.script;
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(h.registerCount, c.registerCount) << c.script;
  }
  spirv::ShaderHeader h;
  uint32_t size;
  spirv::parse_spirv_header_definition_script("u:0:t0:texcubex", 15, h, size);
  // 3 is the cube view type: the slot was filled in completely before the rest was refused.
  EXPECT_EQ(h.imageViewTypes[0], 3u);
  EXPECT_EQ(h.slotKinds[0], 8);
}

TEST_F(ShaderBinary, ClassUChangesTheRow)
{
  // After the script come the descriptor type, the view type, the register index and the slot
  // kind. The register class matters as well as the type name: sbuf is type 7 in both classes, but
  // u3 gives index 155 and t3 gives 107.
  struct Case
  {
    const char *script;
    uint32_t type, view;
    uint8_t index, kind;
  } cases[] = {
    {"u:0:u3:tex3d", 3, 2, 139, 21}, {"u:0:u3:sbuf", 7, 0, 155, 21},   {"u:0:u3:tsbuf", 5, 0, 147, 21},
    {"u:0:t3:tsbuf", 5, 0, 75, 12},  {"u:0:t3:sbuf", 7, 0, 107, 13},   {"u:0:b2:ubuf", 8, 0, 2, 1},
    {"u:0:u2:abuf", 8, 0, 162, 1},   {"u:0:t1:raytrace", 1000165000, 0, 169, 21},
    {"u:0:t0:dtexacube", 1, 6, 40, 11}, {"u:0:t0:tex1d", 1, 0, 8, 21}, {"u:0:t0:texa2d", 1, 5, 8, 4},
  };
  for (const Case &c : cases)
  {
    spirv::ShaderHeader h;
    uint32_t size;
    ASSERT_TRUE(spirv::parse_spirv_header_definition_script(c.script, strlen(c.script), h, size));
    EXPECT_EQ(h.descriptorTypes[0], c.type) << c.script;
    EXPECT_EQ(h.imageViewTypes[0], c.view) << c.script;
    EXPECT_EQ(h.registerIndex[0], c.index) << c.script;
    EXPECT_EQ(h.slotKinds[0], c.kind) << c.script;
    // One resource gives one count entry, and its type has to agree with the slot.
    ASSERT_EQ(h.descriptorCountsCount, 1) << c.script;
    EXPECT_EQ(h.descriptorCounts[0].type, c.type) << c.script;
  }
}

TEST_F(ShaderBinary, ScriptBeyondTheHeaderIsRefused)
{
  std::string nineCbufs;
  for (int i = 0; i < 9; i++)
    nineCbufs += "u:" + std::to_string(i) + ":b" + std::to_string(i) + ":ubuf ";
  // All 33 use binding 0 and register t0, which are valid, so it is the number of images that has
  // to be refused.
  std::string manyImages;
  for (int i = 0; i < 33; i++)
    manyImages += "u:0:t0:tex2d ";
  // Binding 32, register t32 and a number that doesn't fit in 32 bits are refused as well, where a
  // mere syntax error would keep the slots read so far.
  for (const std::string &s : {std::string("u:32:t0:tex2d"), std::string("u:0:t32:tex2d"), std::string("u:99999999999:t0:tex2d"),
         nineCbufs, manyImages})
  {
    Decoded d = decode(spv_binary(s + "s:4", spirv_bytes(4)), 0);
    EXPECT_EQ(d.chunks.size(), 0) << s;
    EXPECT_EQ(d.blob.size(), 0) << s;
  }
}

TEST_F(ShaderBinary, SpvSizesPastTheBinaryAreRefused)
{
  auto bin = spv_binary("s:4", spirv_bytes(4));
  // Magic, the three letters of "s:4" and the zero, so the code starts at byte 8.
  uint32_t start = 4 + 4;
  for (uint32_t native : {start - 1, 3u, 4u, start})
    EXPECT_EQ(decode(bin, native).chunks.size(), 0) << native; // no NUL inside, or no room for 4 bytes
  // 12 bytes is the smallest size that holds the 4 bytes of code.
  EXPECT_EQ(decode(bin, start + 4).chunks.size(), 2);
  EXPECT_EQ(decode(spv_binary("s:400", spirv_bytes(4)), 16).chunks.size(), 0);
}

TEST_F(ShaderBinary, StoredContainersDecode)
{
  std::vector<uint8_t> blob(600 + 8, 0);
  blob[588] = 0x03;
  // The chunks lie end to end: the header to 588, the code to 596 and the text to 601, within a
  // blob of 608 bytes. The tags 1 to 3 stand in for real hashes.
  std::vector<spirv::ChunkHeader> table = {chunk(0, 0, 0, 588, 1), chunk(3, 0, 588, 8, 2), chunk(10, 0, 596, 5, 3)};
  memcpy(blob.data() + 596, "main!", 5);
  auto p = payload(table, blob);
  for (const auto &bin : {container("SVu3", p), container("SVz3", deflated(p))})
  {
    // Once with the size unknown and once with the exact size; both have to give the same result.
    for (uint32_t native : {0u, (uint32_t)bin.size()})
    {
      Decoded d = decode(bin, native);
      ASSERT_EQ(d.chunks.size(), 3);
      ASSERT_EQ(d.blob.size(), (intptr_t)blob.size());
      // 36 is the size of one chunk header. Plain and packed containers give back the table as it
      // was stored.
      EXPECT_EQ(memcmp(d.chunks.data(), table.data(), table.size() * 36), 0);
      EXPECT_EQ(memcmp(d.blob.data(), blob.data(), blob.size()), 0);
      auto h = spirv_extractor::getHeader(16, d.chunks, d.blob, 0);
      ASSERT_TRUE(h.has_value());
      EXPECT_EQ(h->stage, 16u);
      EXPECT_EQ(h->hash.value[0], 1); // stored hashes are taken as stored
      EXPECT_EQ(spirv_extractor::getBlob(d.chunks, d.blob, 0).hash.value[0], 2);
      ShaderDebugInfo info = spirv_extractor::getDebugInfo(d.chunks, d.blob, 0);
      EXPECT_STREQ(info.debugText0.str(), "main!");
      ShaderDebugInfo copy = info;
      EXPECT_STREQ(copy.debugText0.str(), "main!");
      // The copy has to own its characters, so that either object can go first.
      EXPECT_NE(copy.debugText0.str(), info.debugText0.str());
      // A text with no chunk is an empty string and not null, so it can be used without a check.
      EXPECT_STREQ(info.debugText1.str(), "");
    }
  }
  // An unknown magic gives an empty result and no exception.
  std::vector<uint8_t> other = {'D', 'X', 'B', 'C', 0, 0, 0, 0};
  EXPECT_EQ(decode(other, 0).chunks.size(), 0);
}

TEST_F(ShaderBinary, ChunksPastTheBlobAreRefused)
{
  std::vector<uint8_t> blob(600, 0);
  // The blob is 600 bytes. The first two tables reach byte 604, and the third has a header chunk
  // smaller than 588. In the last, 0xFFFFFFF0 + 0x20 wraps to 16 in 32 bits, so a check on the
  // wrapped sum would let it pass.
  std::vector<std::vector<spirv::ChunkHeader>> tables = {
    {chunk(0, 0, 0, 588), chunk(3, 0, 596, 8)},
    {chunk(0, 0, 16, 588)},
    {chunk(0, 0, 0, 100)},
    {chunk(0, 0, 0, 588), chunk(4, 0, 0xFFFFFFF0u, 0x20)},
  };
  for (const auto &t : tables)
    for (const auto &bin : {container("SVu3", payload(t, blob)), container("SVz3", deflated(payload(t, blob)))})
    {
      Decoded d = decode(bin, 0);
      // One bad chunk refuses the whole table, including a valid header before it.
      EXPECT_EQ(d.chunks.size(), 0);
      EXPECT_EQ(d.blob.size(), 0);
    }
  // A container size past a known binary size is refused before anything is read.
  auto bin = container("SVu3", payload({chunk(0, 0, 0, 588)}, blob));
  EXPECT_EQ(decode(bin, (uint32_t)bin.size() - 1).chunks.size(), 0);
}

TEST_F(ShaderBinary, TruncatedPayloadThrowsLoadException)
{
  std::vector<uint8_t> blob(600, 0);
  auto p = payload({chunk(0, 0, 0, 588)}, blob);
  // Claims 0xFFFFFFFF chunks, far more than the payload can hold.
  std::vector<uint8_t> huge = p;
  uint32_t n = 0xFFFFFFFFu;
  memcpy(huge.data(), &n, 4);
  // Count, one chunk header and the blob size take 44 bytes, so only 56 of the 600 blob bytes are
  // left. The container's own size field agrees with the cut, and the shortage shows only while
  // the payload is being read.
  std::vector<uint8_t> cut(p.begin(), p.begin() + 100);
  for (const auto &bin : {container("SVu3", cut), container("SVu3", huge), container("SVz3", deflated(cut)),
         container("SVz3", deflated(huge))})
    EXPECT_THROW(decode(bin, 0), IGenLoad::LoadException);
}

TEST_F(ShaderBinary, DamagedPackedPayloadFailsLikeATruncatedOne)
{
  // A damaged deflate stream is bad data like a short one: the same load failure, no fatal error.
  std::vector<uint8_t> blob(600, 0);
  auto p = payload({chunk(0, 0, 0, 588)}, blob);
  auto stored = [&] {
    uLongf n = compressBound(p.size());
    std::vector<uint8_t> z(n);
    EXPECT_EQ(compress2(z.data(), &n, p.data(), p.size(), 0), Z_OK);
    z.resize(n);
    return z;
  };
  struct Case
  {
    const char *name;
    std::vector<uint8_t> packed;
  };
  std::vector<Case> cases;
  // Level 0 writes stored blocks: the zlib header, then the block header byte, LEN and its complement NLEN.
  cases.push_back({"invalid stored block lengths", stored()});
  // Two bytes of zlib header, one of block header and two of LEN come first, so this is the low
  // byte of NLEN, which no longer matches.
  cases.back().packed[2 + 1 + 2] ^= 0x01;
  cases.push_back({"invalid block type", stored()});
  // Final block with type 3, which deflate reserves.
  cases.back().packed[2] = 0x07;
  cases.push_back({"incorrect header check", deflated(p)});
  // The two zlib header bytes, read as one number, must be a multiple of 31; one flipped bit
  // breaks that.
  cases.back().packed[1] ^= 0x01;
  cases.push_back({"damaged codes", deflated(p)});
  // Leaves out the two header bytes and the four of the checksum at the end, so the failure comes
  // from the compressed data itself.
  for (size_t i = 2; i < cases.back().packed.size() - 4; ++i)
    cases.back().packed[i] ^= 0x5A;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    CheckCapture::clear();
    Decoded d;
    EXPECT_THROW(d = decode(container("SVz3", c.packed), 0), IGenLoad::LoadException);
    EXPECT_TRUE(CheckCapture::fatals.empty()) << (CheckCapture::fatals.empty() ? "" : CheckCapture::fatals[0]);
  }
  // The decoder is still usable: the intact stream decodes afterwards.
  EXPECT_EQ(decode(container("SVz3", deflated(p)), 0).chunks.size(), 1);
}

// In a suite of its own, without the fixture, because the capture hooks would catch the fatal
// error that this test has to rule out.
TEST(ShaderBinaryExit, DamagedPackedPayloadLeavesTheProcessRunning)
{
  // Without any fatal handler a fatal error would end the process with status 1.
  std::vector<uint8_t> blob(64, 0);
  std::vector<uint8_t> packed = deflated(payload({chunk(0, 0, 0, 64)}, blob));
  packed[1] ^= 0x01;
  const std::vector<uint8_t> bin = container("SVz3", packed);
  // The statement runs in a child process, so clearing the handler there doesn't reach the other
  // tests. Status 7 means that the exception arrived, and 8 that decoding went through without
  // one.
  EXPECT_EXIT(
    {
      vgs_fatal_handler = nullptr;
      try
      {
        decode(bin, 0);
      }
      catch (const IGenLoad::LoadException &)
      {
        _exit(7);
      }
      _exit(8);
    },
    testing::ExitedWithCode(7), "");
}

TEST_F(ShaderBinary, ChunkSelection)
{
  std::vector<uint8_t> bytes(700, 0);
  Tab<uint8_t> blob;
  blob.append((intptr_t)bytes.size(), bytes.data());
  Tab<spirv::ChunkHeader> t;
  t.push_back(chunk(0, 1, 0, 588, 1));
  // The chunk's mask is 1. It is skipped when the caller's extension bits lack that bit, as with
  // 0, and taken with 3, which contains it.
  EXPECT_FALSE(spirv_extractor::getHeader(1, t, blob, 0).has_value());
  EXPECT_TRUE(spirv_extractor::getHeader(1, t, blob, 3).has_value());
  // Type 1 is SMOL-V. It comes before the SPIR-V chunks and fits any extension, but getBlob passes
  // over it.
  t.push_back(chunk(1, 0, 600, 16, 4));
  t.push_back(chunk(3, 1, 600, 8, 5));
  t.push_back(chunk(3, 0, 600, 12, 6));
  // With no extension bits the chunk tagged 5 doesn't fit, so the one tagged 6 is taken: 12 bytes,
  // or 3 words.
  ShaderModuleBlob b = spirv_extractor::getBlob(t, blob, 0);
  EXPECT_EQ(b.blob.size(), 3);
  EXPECT_EQ(b.hash.value[0], 6);
  // With bit 0 set both SPIR-V chunks fit, and the earlier one in the table wins.
  EXPECT_EQ(spirv_extractor::getBlob(t, blob, 1).hash.value[0], 5);

  Tab<spirv::ChunkHeader> smolvOnly;
  smolvOnly.push_back(chunk(1, 0, 600, 16));
  // With nothing but SMOL-V there is no code to return, so the blob is empty and an error is
  // logged.
  EXPECT_TRUE(spirv_extractor::getBlob(smolvOnly, blob, 0).blob.empty());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "SMOL-V"), 1);

  Tab<spirv::ChunkHeader> dbg;
  // A chunk of no bytes and one of four zero bytes both have to give an empty string.
  dbg.push_back(chunk(4, 0, 600, 0));
  dbg.push_back(chunk(5, 0, 600, 4));
  blob.data()[650] = 'x';
  // A single byte with no zero inside the chunk still gives a terminated string.
  dbg.push_back(chunk(6, 0, 650, 1));
  ShaderDebugInfo info = spirv_extractor::getDebugInfo(dbg, blob, 0);
  EXPECT_STREQ(info.debugText1.str(), "");
  EXPECT_STREQ(info.debugText2.str(), "");
  EXPECT_STREQ(info.debugText3.str(), "x");
}
