// SMOL-V chunks: the encoder's reference streams decoded to their SPIR-V, damaged and cut streams
// refused, and the byte code the chunk extraction takes from them. Inputs and outputs are heap blocks of
// exactly their size, so a read or write past them shows under the address sanitizer.
#include "../smolvVectors.h"
#include "shaders/shader_binary.h"
#include "shaders/smolv.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <string.h>
#include <memory>
#include <string>
#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace smolv_test
{
// A heap block of exactly the bytes given (nothing past its end to read by mistake).
struct Block
{
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
  explicit Block(size_t n, const uint8_t *from = nullptr) : bytes(new uint8_t[n ? n : 1]), size(n)
  {
    if (from && n)
      memcpy(bytes.get(), from, n);
    else if (n)
      memset(bytes.get(), 0xAB, n);
  }
  explicit Block(const std::vector<uint8_t> &v) : Block(v.size(), v.data()) {}
  uint8_t *data() const { return size ? bytes.get() : nullptr; }
};

// The stream's own size query, then a decode into exactly that many bytes.
bool decode_exact(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out)
{
  const Block in(stream);
  const size_t bytes = smolv::decoded_size(in.data(), in.size);
  if (!bytes)
    return false;
  const Block o(bytes);
  if (!smolv::decode(in.data(), in.size, o.data(), o.size))
    return false;
  out.assign(o.data(), o.data() + o.size);
  return true;
}

// The header's claimed size, whatever the rest holds: the buffer a trusting caller would decode into.
size_t claimed_size(const std::vector<uint8_t> &stream)
{
  uint32_t v = 0;
  if (stream.size() >= 24)
    memcpy(&v, stream.data() + 20, 4);
  return v;
}

// Refused by the size query, and by a decode into the claimed size (or a small buffer), both in blocks
// of exactly their size.
void expect_refused(const std::vector<uint8_t> &stream)
{
  const Block in(stream);
  EXPECT_EQ(smolv::decoded_size(in.data(), in.size), 0u);
  const size_t claimed = claimed_size(stream);
  const Block o(claimed && claimed < (1u << 20) ? claimed : 64);
  EXPECT_FALSE(smolv::decode(in.data(), in.size, o.data(), o.size));
}

void put_varint(std::vector<uint8_t> &out, uint32_t v)
{
  for (; v >= 0x80; v >>= 7)
    out.push_back(uint8_t(v | 0x80));
  out.push_back(uint8_t(v));
}
// An instruction head: opcode code and length code interleaved by nibbles.
void put_head(std::vector<uint8_t> &out, uint32_t code, uint32_t lencode)
{
  put_varint(out, (code & 0xF) | (lencode & 0xF) << 4 | (code >> 4) << 8 | (lencode >> 4) << 20);
}
// A header of SPIR-V 1.0, encoding version 1, decoded size given, then the body.
std::vector<uint8_t> stream(uint32_t decoded, const std::vector<uint8_t> &body, uint32_t version = 0x01010000)
{
  const uint32_t h[6] = {smolv::MAGIC, version, 0x00080001, 40, 0, decoded};
  std::vector<uint8_t> s(reinterpret_cast<const uint8_t *>(h), reinterpret_cast<const uint8_t *>(h) + sizeof(h));
  s.insert(s.end(), body.begin(), body.end());
  return s;
}
std::vector<uint8_t> body(std::initializer_list<uint32_t> heads, std::initializer_list<uint8_t> bytes)
{
  std::vector<uint8_t> b;
  auto h = heads.begin();
  for (; h != heads.end(); h += 2)
    put_head(b, h[0], h[1]);
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

struct SmolvChunks : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override { hooks.restore(); }
};
} // namespace smolv_test
using smolv_test::SmolvChunks;

TEST(Smolv, EveryReferenceStreamDecodesToItsSpirv)
{
  const std::vector<smolv_vectors::Vector> all = smolv_vectors::manifest();
  size_t good = 0;
  for (const smolv_vectors::Vector &v : all)
  {
    if (!v.good)
      continue;
    SCOPED_TRACE(v.name);
    good++;
    const std::vector<uint8_t> stream = v.smolv(), spirv = v.spirv();
    ASSERT_EQ(stream.size(), v.smolvBytes);
    ASSERT_EQ(spirv.size(), v.spirvBytes);
    std::vector<uint8_t> out;
    ASSERT_TRUE(smolv_test::decode_exact(stream, out));
    EXPECT_EQ(out, spirv);
    // One word short of the decoded size is refused before anything is written past it.
    const smolv_test::Block in(stream), shorter(spirv.size() - 4);
    EXPECT_FALSE(smolv::decode(in.data(), in.size, shorter.data(), shorter.size));
  }
  EXPECT_GE(good, 80u) << "the vectors in " << smolv_vectors::dir();
}

TEST(Smolv, DamagedReferenceStreamsAreRefused)
{
  size_t damaged = 0;
  for (const smolv_vectors::Vector &v : smolv_vectors::manifest())
    if (!v.good)
    {
      SCOPED_TRACE(v.name);
      damaged++;
      const std::vector<uint8_t> stream = v.smolv();
      ASSERT_EQ(stream.size(), v.smolvBytes);
      smolv_test::expect_refused(stream);
    }
  EXPECT_GE(damaged, 10u);
}

// Streams the encoder never writes, one fault each, next to the valid stream they are made from.
TEST(Smolv, StreamsBrokenInOnePlaceAreRefused)
{
  using smolv_test::body, smolv_test::stream;
  // OpCapability Shader (code 17, two words, a varint operand).
  const std::vector<uint8_t> capability = body({17, 1}, {1});
  std::vector<uint8_t> out;
  ASSERT_TRUE(smolv_test::decode_exact(stream(28, capability), out));
  const uint32_t words[7] = {smolv::SPIRV_MAGIC, 0x00010000, 0x00080001, 40, 0, 2u << 16 | 17, 1};
  ASSERT_EQ(out.size(), sizeof(words));
  EXPECT_EQ(memcmp(out.data(), words, sizeof(words)), 0);
  // A group of one member decoration: OpMemberDecorate %1 0 Offset 8.
  ASSERT_TRUE(smolv_test::decode_exact(stream(40, body({7, 4}, {2, 1, 0, 35, 8})), out));
  const uint32_t offset[5] = {5u << 16 | 72, 1, 0, 35, 8};
  EXPECT_EQ(memcmp(out.data() + 20, offset, sizeof(offset)), 0);

  auto with = [&](std::initializer_list<uint8_t> tail)
  {
    std::vector<uint8_t> b = capability;
    b.pop_back();
    b.insert(b.end(), tail.begin(), tail.end());
    return stream(28, b);
  };
  const std::vector<uint8_t> good = stream(28, capability);
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  std::vector<uint8_t> longCount;
  smolv_test::put_head(longCount, 17, 0xFFFF); // and every operand there: only the count is wrong
  longCount.resize(longCount.size() + 0xFFFF, 0);
  std::vector<uint8_t> emptyGroup = body({7, 3}, {0, 0});
  emptyGroup.insert(emptyGroup.end(), capability.begin(), capability.end());
  std::vector<uint8_t> rawCut;
  smolv_test::put_head(rawCut, 5380, 1); // an opcode past the table: raw words
  rawCut.insert(rawCut.end(), {1, 2, 3});
  struct Case
  {
    const char *name;
    std::vector<uint8_t> data;
  } cases[] = {
    {"empty", {}},
    {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 23)},
    {"other magic", magic},
    {"SPIR-V 1.7", stream(28, capability, 0x01010700)},
    {"SPIR-V 0.255", stream(28, capability, 0x0100FF00)},
    {"encoding version 2", stream(28, capability, 0x02010000)},
    {"decoded size below a SPIR-V header", stream(16, {})},
    {"decoded size not whole words", stream(30, capability)},
    {"decoded size past the instructions", stream(32, capability)},
    {"decoded size short of the instructions", stream(24, capability)},
    {"a varint cut after the last instruction", stream(28, body({17, 1}, {1, 0x80}))},
    {"a varint past 32 bits", with({0x80, 0x80, 0x80, 0x80, 0x10})},
    {"a varint of six bytes", with({0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
    {"word count past 16 bits", stream(20 + 4 * 0x10000, longCount)},
    // The next four would write past the decoded size if the decoder took the stream at its word.
    {"too short for its type and result", stream(24, body({11, 0}, {1, 2, 3, 4}))}, // OpFAdd of one word
    {"compact shuffle of five selectors", stream(60, body({13, 5}, {1, 2, 0, 0, 0xE4}))},
    {"member decoration longer than its head", stream(36, body({7, 3}, {0, 1, 0, 35, 8}))},
    {"member decoration group past the decoded size", stream(36, body({7, 3}, {0, 2, 0, 2, 1, 2}))}, // two Block records
    {"member decoration group of no records", stream(36, emptyGroup)}, // the size would still come out right
    {"raw word cut", stream(28, rawCut)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    smolv_test::expect_refused(c.data);
  }
  EXPECT_EQ(smolv::decoded_size(nullptr, 64), 0u);
  uint32_t buf[7];
  EXPECT_FALSE(smolv::decode(nullptr, good.size(), buf, sizeof(buf)));
  EXPECT_FALSE(smolv::decode(good.data(), good.size(), nullptr, sizeof(buf)));
}

// Every cut of streams that hold member decoration groups, compact shuffles, raw and varint tails.
TEST(Smolv, EveryCutOfAStreamIsRefused)
{
  for (const char *name : {"struct_decorations_frag.strip", "swizzles_frag.none", "unknown_ops_frag.none", "edge_cases_asm.none"})
  {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = smolv_vectors::find(name).smolv();
    ASSERT_FALSE(whole.empty());
    const size_t decoded = smolv_test::claimed_size(whole);
    for (size_t n = 0; n < whole.size(); n++)
    {
      const smolv_test::Block cut(n, whole.data()), out(decoded);
      ASSERT_EQ(smolv::decoded_size(cut.data(), cut.size), 0u) << n;
      ASSERT_FALSE(smolv::decode(cut.data(), cut.size, out.data(), out.size)) << n;
    }
  }
}

TEST(Smolv, DecodingWritesExactlyTheDecodedSize)
{
  const smolv_vectors::Vector v = smolv_vectors::find("gui_default_vert.strip");
  const std::vector<uint8_t> stream = v.smolv(), spirv = v.spirv();
  ASSERT_FALSE(spirv.empty());
  for (size_t n : {size_t(0), size_t(4), size_t(20), spirv.size() - 4})
  {
    const smolv_test::Block out(n);
    EXPECT_FALSE(smolv::decode(stream.data(), stream.size(), out.data(), n)) << n;
  }
  // A larger buffer takes the module and keeps the rest as it was.
  std::vector<uint8_t> out(spirv.size() + 8, 0xCD);
  ASSERT_TRUE(smolv::decode(stream.data(), stream.size(), out.data(), out.size()));
  EXPECT_TRUE(std::equal(spirv.begin(), spirv.end(), out.begin()));
  EXPECT_EQ(out[spirv.size()], 0xCD);
  EXPECT_EQ(out.back(), 0xCD);
}

TEST_F(SmolvChunks, ByteCodeOfAChunkTableWithOnlyACompactModule)
{
  const smolv_vectors::Vector v = smolv_vectors::find("gui_default_frag.strip");
  const std::vector<uint8_t> enc = v.smolv(), spirv = v.spirv();
  ASSERT_FALSE(enc.empty());
  const std::vector<uint8_t> damaged(enc.begin(), enc.end() - 1); // the last instruction cut
  Tab<uint8_t> blob;
  blob.append(16, std::vector<uint8_t>(16, 0).data()); // the chunk does not start the blob
  blob.append((intptr_t)enc.size(), enc.data());
  const uint32_t bad = (uint32_t)blob.size();
  blob.append((intptr_t)damaged.size(), damaged.data());

  Tab<spirv::ChunkHeader> t;
  spirv::ChunkHeader c{};
  c.type = spirv::CHUNK_SMOLV;
  c.offset = 16;
  c.size = (uint32_t)enc.size();
  t.push_back(c);
  ShaderModuleBlob b = spirv_extractor::getBlob(t, blob, 0);
  ASSERT_EQ((size_t)b.blob.size() * 4, spirv.size());
  EXPECT_EQ(memcmp(b.blob.data(), spirv.data(), spirv.size()), 0);
  EXPECT_EQ(b.hash, spirv::HashValue::calculate(spirv.data(), spirv.size())) << "named by the decoded words";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, ""), 0);

  t[0].offset = bad;
  t[0].size = (uint32_t)damaged.size();
  EXPECT_TRUE(spirv_extractor::getBlob(t, blob, 0).blob.empty());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "bad SMOL-V shader byte code chunk"), 1);
}
