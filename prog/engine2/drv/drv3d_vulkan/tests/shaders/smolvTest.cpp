// Compact SPIR-V chunks: round trips through the tests' encoder, refused damaged and cut modules, and
// the byte code the chunk extraction takes from them.
#include "../smolvEncode.h"
#include "shaders/shader_binary.h"
#include "shaders/smolv.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// A small module with what the encoding must carry: a long instruction (past the packed word count),
// operands of every varint length, zero and all-ones words.
std::vector<uint32_t> fixture_module()
{
  std::vector<uint32_t> w = {smolv::SPIRV_MAGIC, 0x00010000, 0x00080001, 40, 0};
  auto op = [&](uint32_t opcode, std::vector<uint32_t> operands)
  {
    w.push_back(uint32_t(operands.size() + 1) << 16 | opcode);
    w.insert(w.end(), operands.begin(), operands.end());
  };
  op(17, {1});    // OpCapability Shader
  op(14, {0, 1}); // OpMemoryModel
  op(5, {3, 0x61746164, 0x6E6F6C5F, 0x6E615F67, 0x6D616E5F, 0x6F735F65, 0x6D6F6874, 0x68676965, 0x6F6F745F, 0x6F6C5F6F,
         0x6F5F676E, 0x61736E5F, 0x6E6F6966, 0x74736C5F, 0x00000000}); // OpName, 16 words
  op(43, {5, 6, 0xFFFFFFFF});                                          // OpConstant
  op(43, {5, 7, 0x80});                                                // varint of two bytes
  op(43, {5, 8, 0x0FFFFFFF});                                          // four bytes
  op(43, {5, 9, 0x10000000});                                          // five bytes
  op(0xFFFF, {});                                                      // the largest opcode, no operands
  return w;
}

std::vector<uint32_t> decode_all(const std::vector<uint8_t> &enc, bool *ok = nullptr)
{
  const size_t bytes = smolv::decoded_size(enc.data(), enc.size());
  std::vector<uint32_t> out(bytes / 4);
  const bool done = smolv::decode(enc.data(), enc.size(), out.data(), out.size() * 4);
  if (ok) *ok = done;
  return done ? out : std::vector<uint32_t>();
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
} // namespace

TEST(Smolv, RoundTripGivesTheSameWordsInFewerBytes)
{
  const std::vector<uint32_t> words = fixture_module();
  const std::vector<uint8_t> enc = smolv_test::encode(words);
  ASSERT_FALSE(enc.empty());
  EXPECT_LT(enc.size(), words.size() * 4);
  EXPECT_EQ(smolv::decoded_size(enc.data(), enc.size()), words.size() * 4);
  bool ok = false;
  EXPECT_EQ(decode_all(enc, &ok), words);
  EXPECT_TRUE(ok);

  // A module of the header alone has no instructions and is whole.
  const std::vector<uint32_t> bare(words.begin(), words.begin() + 5);
  EXPECT_EQ(decode_all(smolv_test::encode(bare)), bare);
}

TEST(Smolv, DamagedModulesAreRefused)
{
  const std::vector<uint32_t> words = fixture_module();
  const std::vector<uint8_t> good = smolv_test::encode(words);
  auto with = [&](std::vector<uint8_t> tail)
  {
    std::vector<uint8_t> v = smolv_test::encode(std::vector<uint32_t>(words.begin(), words.begin() + 5));
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  struct Case
  {
    const char *name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"magic cut", {'V', 'S', 'M'}},
      {"other magic", {'V', 'S', 'M', '2', 1, 2, 3, 4}},
      {"plain SPIR-V", {0x03, 0x02, 0x23, 0x07, 0, 0, 1, 0}},
      {"magic alone", {'V', 'S', 'M', '1'}},
      {"header cut", {'V', 'S', 'M', '1', 1, 2, 3}},
      {"varint past 32 bits", with({0x80, 0x80, 0x80, 0x80, 0x10})},
      {"varint of six bytes", with({0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"word count 0", with({0x10})},
      {"escaped word count below 15", with({0x1F, 0x03, 0, 0})},
      {"escaped word count past 16 bits", with({0x1F, 0x80, 0x80, 0x04})},
      {"opcode past 16 bits", with({0x81, 0x80, 0x80, 0x01})},
      {"operands cut", with({0x54, 5, 6})},
      {"varint cut", with({0x54, 5, 6, 0x80})},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(smolv::decoded_size(c.data.data(), c.data.size()), 0u);
    std::vector<uint32_t> out(64, 0xABABABAB);
    EXPECT_FALSE(smolv::decode(c.data.data(), c.data.size(), out.data(), out.size() * 4));
  }
  EXPECT_EQ(smolv::decoded_size(nullptr, 10), 0u);

  // Every cut of a good module is refused or decodes to a leading part of it, never more.
  for (size_t n = 0; n < good.size(); n++)
  {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + n); // exact size: overreads show
    const size_t bytes = smolv::decoded_size(cut.data(), cut.size());
    ASSERT_LT(bytes, words.size() * 4) << n;
    if (!bytes) continue;
    const std::vector<uint32_t> got = decode_all(cut);
    ASSERT_EQ(got.size() * 4, bytes) << n;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), words.begin())) << n;
  }
}

TEST(Smolv, DecodingStopsAtTheEndOfTheOutput)
{
  const std::vector<uint32_t> words = fixture_module();
  const std::vector<uint8_t> enc = smolv_test::encode(words);
  for (size_t n : {size_t(0), size_t(1), size_t(5), words.size() - 1})
  {
    std::vector<uint32_t> out(n); // exact size: a write past it shows
    EXPECT_FALSE(smolv::decode(enc.data(), enc.size(), out.data(), n * 4)) << n;
  }
  std::vector<uint32_t> out(words.size());
  EXPECT_FALSE(smolv::decode(enc.data(), enc.size(), nullptr, out.size() * 4));
  EXPECT_TRUE(smolv::decode(enc.data(), enc.size(), out.data(), out.size() * 4));
}

TEST_F(SmolvChunks, ByteCodeOfAChunkTableWithOnlyACompactModule)
{
  const std::vector<uint32_t> words = fixture_module();
  const std::vector<uint8_t> enc = smolv_test::encode(words);
  std::vector<uint8_t> damaged = enc;
  damaged.resize(damaged.size() - 1);
  damaged.back() |= 0x80; // a varint cut at the end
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
  ASSERT_EQ((size_t)b.blob.size(), words.size());
  EXPECT_EQ(memcmp(b.blob.data(), words.data(), words.size() * 4), 0);
  EXPECT_EQ(b.hash, spirv::HashValue::calculate(words.data(), words.size() * 4)) << "named by the decoded words";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, ""), 0);

  t[0].offset = bad;
  t[0].size = (uint32_t)damaged.size();
  EXPECT_TRUE(spirv_extractor::getBlob(t, blob, 0).blob.empty());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "bad SMOL-V shader byte code chunk"), 1);
}
