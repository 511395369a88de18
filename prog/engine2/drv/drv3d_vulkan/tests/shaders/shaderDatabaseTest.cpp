// Shader registration: sharing of headers and modules, reference counts, slot reuse and refused binaries.
#include "shaders/shader_program_database.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// Drives a ShaderProgramDatabase through registration and deletion and checks the result from two
// sides: the counts and records it keeps, and the module calls it makes on a recorder standing in
// for the device context. Small builders make headers, word blobs, chunked binaries and combined
// binaries, which enter through the matching newShader overload or create_shader_for_stage.
// Refusals are read from captured logs and fatal messages, so a test clears the capture before it
// matches a message that an earlier step could have left. The database and recorder are fixture
// members, so each test starts with no shaders and module ids counted from 0.
struct Recorder final : ShaderModuleRecorder
{
  std::vector<uint32_t> added, removed;
  std::vector<std::vector<uint32_t>> addedWords;
  void addShaderModule(uint32_t id, std::unique_ptr<ShaderModuleBlob> blob) override
  {
    added.push_back(id);
    // The words are copied because the blob is owned by this call and is freed when it returns.
    addedWords.emplace_back(blob->blob.data(), blob->blob.data() + blob->blob.size());
  }
  void removeShaderModule(uint32_t id) override { removed.push_back(id); }
};

struct ShaderDatabase : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  ShaderProgramDatabase db;
  Recorder ctx;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override { hooks.restore(); }
};

// The hash covers the inner header only, not the stage: header(1, 1) and header(16, 1) have equal
// hashes and differ only in stage.
ShaderModuleHeader header(uint32_t stage, uint32_t input_mask)
{
  ShaderModuleHeader h{};
  h.header.inputMask = input_mask;
  h.hash = spirv::HashValue::calculate(&h.header, sizeof(h.header));
  h.stage = stage;
  return h;
}

// Passing a hash gives different words the same hash, which forces a collision.
ShaderModuleBlob words(std::vector<uint32_t> w, const spirv::HashValue *hash = nullptr)
{
  ShaderModuleBlob b;
  b.blob.append((intptr_t)w.size(), w.data());
  b.hash = hash ? *hash : spirv::HashValue::calculate(w.data(), w.size() * 4);
  return b;
}

// A binary's chunk table and blob: header, SPIR-V and an optional debugText0.
struct Binary
{
  Tab<spirv::ChunkHeader> chunks;
  Tab<uint8_t> blob;
};
// With header_mask 0 the header chunk is found; the tests pass 1 to make a binary whose header
// chunk is present but not accepted. Empty words leave the byte code chunk out altogether instead
// of adding one of size 0.
Binary binary(const ShaderModuleHeader &h, const std::vector<uint32_t> &w, const char *text = nullptr, uint32_t header_mask = 0)
{
  Binary b;
  auto push = [&](uint32_t type, uint32_t mask, const void *data, uint32_t size) {
    spirv::ChunkHeader c{};
    c.hash = spirv::HashValue::calculate(data, size);
    c.type = type;
    c.mask = mask;
    // Taken before the append, so it is where this payload starts: 0 for the header,
    // sizeof(h.header) for the chunk after it.
    c.offset = (uint32_t)b.blob.size();
    c.size = size;
    b.blob.append(size, static_cast<const uint8_t *>(data));
    b.chunks.push_back(c);
  };
  push(0, header_mask, &h.header, sizeof(h.header));
  if (!w.empty())
    push(3, 0, w.data(), (uint32_t)w.size() * 4);
  if (text)
    push(10, 0, text, (uint32_t)strlen(text));
  return b;
}
} // namespace

TEST_F(ShaderDatabase, SameShaderTwiceSharesOneRecord)
{
  Binary b = binary(header(1, 1), {1, 2, 3});
  ShaderID a = db.newShader(ctx, 1, b.chunks, b.blob);
  ShaderID c = db.newShader(ctx, 1, b.chunks, b.blob);
  ASSERT_TRUE(a.valid());
  EXPECT_EQ(a, c);
  // Only the shader record counts registrations. It holds one reference to its header and one to
  // its module however often it is registered, so those counts stay at 1.
  EXPECT_EQ(db.shaderStorage.get(a)->refCount, 2u);
  EXPECT_EQ(db.shaderStorage.get(a)->header->refCount, 1u);
  EXPECT_EQ(db.shaderStorage.get(a)->module->refCount, 1u);
  EXPECT_EQ(ctx.added.size(), 1u);
  // This takes the count from 2 to 1, so the module must survive; the next delete drops the last
  // reference and releases module 0.
  db.deleteShader(ctx, a);
  EXPECT_TRUE(ctx.removed.empty());
  db.deleteShader(ctx, a);
  EXPECT_EQ(ctx.removed, std::vector<uint32_t>{0});
  EXPECT_EQ(db.shaderStorage.liveCount(), 0u);
  EXPECT_EQ(db.headerCount(), 0u);
  EXPECT_EQ(db.moduleCount(), 0u);
  // A deleted id is refused rather than acted on.
  db.deleteShader(ctx, a);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "is not registered"), 1);
  EXPECT_EQ(ctx.removed.size(), 1u);
}

TEST_F(ShaderDatabase, ModuleSharedBetweenHeadersAndStages)
{
  ShaderID a = db.newShader(ctx, header(1, 1), words({7, 8}));
  ShaderID b = db.newShader(ctx, header(1, 2), words({7, 8}));
  // Same header hash as the first shader but another stage, so it needs a header record of its
  // own: three headers over one module.
  ShaderID c = db.newShader(ctx, header(16, 1), words({7, 8}));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(db.headerCount(), 3u);
  EXPECT_EQ(db.moduleCount(), 1u);
  EXPECT_EQ(ctx.added.size(), 1u);
  EXPECT_EQ(db.shaderStorage.get(a)->module->refCount, 3u);
  db.deleteShader(ctx, a);
  db.deleteShader(ctx, c);
  EXPECT_TRUE(ctx.removed.empty());
  db.deleteShader(ctx, b);
  EXPECT_EQ(ctx.removed.size(), 1u);
}

// A matching hash is not enough to share a module; the words must match too. Otherwise the second
// shader would silently run {1, 2} instead of {3, 4}.
TEST_F(ShaderDatabase, EqualHashWithOtherWordsGetsItsOwnModule)
{
  spirv::HashValue forged = spirv::HashValue::calculate("x", 1);
  ShaderID a = db.newShader(ctx, header(1, 1), words({1, 2}, &forged));
  ShaderID b = db.newShader(ctx, header(1, 1), words({3, 4}, &forged));
  EXPECT_NE(a, b);
  EXPECT_EQ(db.moduleCount(), 2u);
  ASSERT_EQ(ctx.addedWords.size(), 2u);
  EXPECT_EQ(ctx.addedWords[1], (std::vector<uint32_t>{3, 4}));
}

TEST_F(ShaderDatabase, FreedSlotsAreReusedLastFreedFirst)
{
  ShaderID a = db.newShader(ctx, header(1, 1), words({1}));
  ShaderID b = db.newShader(ctx, header(1, 2), words({2}));
  ShaderID c = db.newShader(ctx, header(1, 3), words({3}));
  db.deleteShader(ctx, a);
  db.deleteShader(ctx, c);
  // Slots 0 and 2 were freed in that order, so 2 is handed out first, then 0. With none free, the
  // third registration opens slot 3. The new id equals c, so an id kept after deletion can name a
  // later shader.
  EXPECT_EQ(db.newShader(ctx, header(1, 4), words({4})), c);
  EXPECT_EQ(db.newShader(ctx, header(1, 5), words({5})), a);
  EXPECT_EQ(db.newShader(ctx, header(1, 6), words({6})).get(), 3);
  EXPECT_TRUE(b.valid());
  EXPECT_EQ(ctx.removed, (std::vector<uint32_t>{0, 2}));
  // Module ids follow the same last-freed-first order as shader ids: 0, 1, 2, then 2 and 0 again,
  // then 3.
  EXPECT_EQ(ctx.added, (std::vector<uint32_t>{0, 1, 2, 2, 0, 3}));
}

TEST_F(ShaderDatabase, RefusedBinariesRegisterNothing)
{
  struct Case
  {
    Binary bin;
    const char *fatal;
  };
  std::vector<Case> cases;
  cases.push_back({binary(header(1, 1), {}), "missing shader byte code chunk"});
  cases.push_back({binary(header(1, 1), {1}, nullptr, 1), "missing shader header chunk"});
  Case empty;
  // This binary lacks both chunks, and the message expected shows that the header is looked for
  // before the byte code.
  empty.fatal = "missing shader header chunk";
  cases.push_back(std::move(empty));
  for (Case &c : cases)
  {
    // Two cases expect the same message, so one left from the previous case would hide a missing
    // report.
    CheckCapture::clear();
    EXPECT_FALSE(db.newShader(ctx, 1, c.bin.chunks, c.bin.blob).valid());
    EXPECT_TRUE(CheckCapture::fatalContains(c.fatal)) << c.fatal;
  }
  EXPECT_EQ(db.shaderStorage.liveCount(), 0u);
  EXPECT_TRUE(ctx.added.empty());
}

TEST_F(ShaderDatabase, RegistrationReplacesDebugTexts)
{
  Binary a = binary(header(1, 1), {1}, "first");
  Binary b = binary(header(1, 1), {1});
  ShaderID id = db.newShader(ctx, 1, a.chunks, a.blob);
  EXPECT_STREQ(db.shaderStorage.get(id)->debugInfo.debugText0.str(), "first");
  // Header and words match, so the record is shared, yet the latest registration decides the text:
  // having none clears "first".
  EXPECT_EQ(db.newShader(ctx, 1, b.chunks, b.blob), id);
  EXPECT_STREQ(db.shaderStorage.get(id)->debugInfo.debugText0.str(), "");
}

TEST_F(ShaderDatabase, CombinedShader)
{
  Binary vs1 = binary(header(1, 1), {1}), vs2 = binary(header(1, 2), {2}, "vs"), gs = binary(header(8, 0), {3}, "gs");
  // The second stage 1 part replaces the first, and the stage 16 part is passed over. The record
  // is the vertex shader with the geometry shader linked through next.
  std::vector<uint32_t> stages = {1, 8, 1, 16};
  std::vector<Tab<spirv::ChunkHeader>> chunks = {vs1.chunks, gs.chunks, vs2.chunks, vs1.chunks};
  std::vector<Tab<uint8_t>> blobs = {vs1.blob, gs.blob, vs2.blob, vs1.blob};
  ShaderID id = db.newShader(ctx, stages, chunks, blobs);
  ASSERT_TRUE(id.valid());
  ShaderInfo *s = db.shaderStorage.get(id);
  EXPECT_EQ(s->header->header.header.inputMask, 2u); // the later vertex part
  ASSERT_TRUE(s->next);
  EXPECT_EQ(s->next->header->header.stage, 8u);
  EXPECT_STREQ(s->debugInfo.debugText0.str(), "vs");
  EXPECT_STREQ(s->next->debugInfo.debugText0.str(), "gs");
  EXPECT_EQ(db.newShader(ctx, stages, chunks, blobs), id);
  db.deleteShader(ctx, id);
  db.deleteShader(ctx, id);
  // Registered twice, the pair goes on the second delete. The two removals are the modules of vs2
  // and gs.
  EXPECT_EQ(ctx.removed.size(), 2u);
  EXPECT_EQ(db.headerCount(), 0u);

  struct Case
  {
    std::vector<uint32_t> stages;
    const char *fatal;
  } cases[] = {{{8, 16}, "Combo shader has no vertex stage"}, {{1, 16}, "Combo shader has no geometry stage"}};
  for (const Case &c : cases)
  {
    CheckCapture::clear();
    // The parts stay the same in both cases; the stage list alone decides which stage is missing.
    std::vector<Tab<spirv::ChunkHeader>> ch = {vs1.chunks, gs.chunks};
    std::vector<Tab<uint8_t>> bl = {vs1.blob, gs.blob};
    EXPECT_FALSE(db.newShader(ctx, c.stages, ch, bl).valid());
    EXPECT_TRUE(CheckCapture::fatalContains(c.fatal)) << c.fatal;
  }
  CheckCapture::clear();
  Binary noHeader = binary(header(8, 0), {3}, nullptr, 1);
  std::vector<Tab<spirv::ChunkHeader>> ch = {vs1.chunks, noHeader.chunks};
  std::vector<Tab<uint8_t>> bl = {vs1.blob, noHeader.blob};
  // The vertex part is good here, but one bad part refuses the whole shader, and the live count
  // below shows that nothing stays registered.
  EXPECT_FALSE(db.newShader(ctx, std::vector<uint32_t>{1, 8}, ch, bl).valid());
  EXPECT_TRUE(CheckCapture::fatalContains("missing shader header chunk"));
  EXPECT_EQ(db.shaderStorage.liveCount(), 0u);
}

TEST_F(ShaderDatabase, NullFragmentShader)
{
  db.initShaders(ctx);
  ShaderInfo *s = db.shaderStorage.get(db.nullFragmentShader);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->header->header.stage, 16u);
  spirv::ShaderHeader expected{};
  // The rest of the header must be zero, since the whole struct is compared.
  expected.outputMask = 1;
  EXPECT_EQ(memcmp(&s->header->header.header, &expected, sizeof(expected)), 0);
  ASSERT_EQ(ctx.addedWords.size(), 1u);
  ASSERT_GT(ctx.addedWords[0].size(), 5u);
  EXPECT_EQ(ctx.addedWords[0][0], 0x07230203u); // SPIR-V magic
  EXPECT_EQ(s->module->hash, spirv::HashValue::calculate(ctx.addedWords[0].data(), ctx.addedWords[0].size() * 4));
}

namespace
{
// Lays out a tag, the script, a zero byte and then the payload. The payload bytes count up from
// the script's length, wrapping at 256.
std::vector<uint8_t> spv_part(const std::string &script, uint32_t spirv_words)
{
  std::vector<uint8_t> b = {'@', 'S', 'P', 'V'};
  // Room for all of it first: GCC 12 takes growing the 4-byte vector for an out-of-bounds copy (-Warray-bounds).
  b.reserve(4 + script.size() + 1 + spirv_words * 4);
  b.insert(b.end(), script.begin(), script.end());
  b.push_back(0);
  for (uint32_t i = 0; i < spirv_words * 4; i++)
    b.push_back((uint8_t)(i + script.size()));
  return b;
}

// Writes two leading words, three words per part (stage, byte offset, byte size), then the data.
// Offsets count from the start of the data, not of the binary. Parts of 16 and 20 bytes give
// entries {stage, 0, 16} and {stage, 16, 20}, and 8 + 9 = 17 words in all.
std::vector<uint32_t> combined(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &parts)
{
  std::vector<uint32_t> w = {0x31635653, (uint32_t)parts.size()};
  std::vector<uint8_t> data;
  for (auto &p : parts)
  {
    w.push_back(p.first);
    w.push_back((uint32_t)data.size());
    w.push_back((uint32_t)p.second.size());
    data.insert(data.end(), p.second.begin(), p.second.end());
    // Pads to whole words, so 18 bytes become 20, while the entry keeps the unpadded size. Without
    // this the division below would round down and the memcpy would run past the vector.
    data.resize((data.size() + 3) & ~size_t(3));
  }
  size_t at = w.size();
  w.resize(at + data.size() / 4);
  memcpy(w.data() + at, data.data(), data.size());
  return w;
}
} // namespace

TEST_F(ShaderDatabase, CreateShaderForStage)
{
  auto vs = spv_part("u:0:b0:ubuf i:0", 3);
  std::vector<uint32_t> w((vs.size() + 3) / 4);
  memcpy(w.data(), vs.data(), vs.size());
  // The size passed is the exact byte count, not the rounded-up word buffer.
  ShaderID id = create_shader_for_stage(db, ctx, w.data(), 1, vs.size());
  ASSERT_TRUE(id.valid());
  EXPECT_EQ(db.shaderStorage.get(id)->header->header.header.registerCount, 1);
  EXPECT_EQ(db.shaderStorage.get(id)->module->size, 12u);

  auto both = combined({{1, spv_part("i:0", 2)}, {8, spv_part("o:1", 3)}});
  ShaderID c = create_shader_for_stage(db, ctx, both.data(), 1, both.size() * 4);
  ASSERT_TRUE(c.valid());
  ASSERT_TRUE(db.shaderStorage.get(c)->next);
  EXPECT_EQ(db.shaderStorage.get(c)->next->module->size, 12u);

  auto noVertex = combined({{8, spv_part("o:1", 3)}});
  EXPECT_FALSE(create_shader_for_stage(db, ctx, noVertex.data(), 1, noVertex.size() * 4).valid());
  EXPECT_TRUE(CheckCapture::fatalContains("Combo shader has no vertex stage"));

  // Part entries past a known binary size are refused before anything is decoded.
  auto cut = both;
  // Word 4 is the first part's byte size, after the two leading words, its stage and its offset;
  // 4096 is far beyond the 68-byte binary.
  cut[4] = 4096;
  EXPECT_FALSE(create_shader_for_stage(db, ctx, cut.data(), 1, cut.size() * 4).valid());
  auto many = both;
  // At 12 bytes an entry, this many parts would need a table of 0xC0000000 bytes.
  many[1] = 0x10000000;
  EXPECT_FALSE(create_shader_for_stage(db, ctx, many.data(), 1, many.size() * 4).valid());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "combined shader binary refused"), 2);
  // These are the single shader and the combined one: the linked geometry part is not counted
  // separately, and the refused binaries added nothing.
  EXPECT_EQ(db.shaderStorage.liveCount(), 2u);
}
