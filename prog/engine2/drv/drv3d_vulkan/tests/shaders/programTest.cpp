// Programs: registration with the execution side, sharing by reference, removal with stale ids refused,
// shaders kept by their programs, the debug program, and the work's shader-module-use list.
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
// Records what a device context would put into its current work, with the use list it keeps per work.
struct RecordingContext final : ProgramRecorder
{
  // One text per call, in call order. Tests compare whole lists, so the wording here and in the
  // expectations has to change together.
  std::vector<std::string> calls;
  // Grows over the whole test and is not split by program; the indices in graphics point into it.
  std::vector<ShaderModuleUse> shaderModuleUses;
  std::vector<GraphicsProgramUseIndices> graphics;
  // The context owns what it is handed. Keeping the blobs alive lets a test inspect their words
  // after the call.
  std::vector<std::unique_ptr<ShaderModuleBlob>> blobs;
  std::vector<std::unique_ptr<ShaderDebugInfo>> debugInfos;
  std::vector<std::unique_ptr<ShaderModuleUse[]>> rtShaders;
  std::vector<std::unique_ptr<RaytraceShaderGroup[]>> rtGroups;
  ComputePipelineSpecializationInfo lastSpec;

  void addShaderModule(uint32_t id, std::unique_ptr<ShaderModuleBlob> blob) override
  {
    calls.push_back("addShaderModule " + std::to_string(id));
    blobs.push_back(std::move(blob));
  }
  void removeShaderModule(uint32_t id) override { calls.push_back("removeShaderModule " + std::to_string(id)); }
  void addComputeProgram(ProgramID p, const ComputePipelineSpecializationInfo &spec, std::unique_ptr<ShaderModuleBlob> blob,
    const ShaderModuleHeader &header) override
  {
    // The text needs the blob's size, so it is built before the blob is moved away.
    calls.push_back("addComputeProgram " + std::to_string(p.get()) + " stage " + std::to_string(header.stage) + " words " +
                    std::to_string(blob->blob.size()));
    lastSpec = spec;
    blobs.push_back(std::move(blob));
  }
  void attachComputeProgramDebugInfo(ProgramID p, std::unique_ptr<ShaderDebugInfo> info) override
  {
    // Reads the debug text while info still owns it; the move follows.
    calls.push_back("attachComputeProgramDebugInfo " + std::to_string(p.get()) + " " + info->debugText0.str());
    debugInfos.push_back(std::move(info));
  }
  void addGraphicsProgram(ProgramID p, const ShaderModuleUse &vs, const ShaderModuleUse &fs, const ShaderModuleUse *gs) override
  {
    // The uses are copied into the shared list, and only their positions are kept for the program.
    graphics.push_back(append_graphics_program_uses(shaderModuleUses, vs, fs, gs));
    calls.push_back("addGraphicsProgram " + std::to_string(p.get()));
  }
  void addRaytraceProgram(ProgramID p, uint32_t max_recursion, uint32_t shader_count, std::unique_ptr<ShaderModuleUse[]> shaders,
    uint32_t group_count, std::unique_ptr<RaytraceShaderGroup[]> groups) override
  {
    calls.push_back("addRaytraceProgram " + std::to_string(p.get()) + " depth " + std::to_string(max_recursion) + " shaders " +
                    std::to_string(shader_count) + " groups " + std::to_string(group_count));
    rtShaders.push_back(std::move(shaders));
    rtGroups.push_back(std::move(groups));
  }
  void removeProgram(ProgramID p) override { calls.push_back("removeProgram " + std::to_string(p.get())); }
};

// Runs the database against a recorder in place of a device. initShaders has to come before any
// program is created, because it is what readies the shaders of the database's own.
struct Programs : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  ShaderProgramDatabase db;
  RecordingContext ctx;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    db.initShaders(ctx);
    // Drops what initShaders recorded, so a test counts only the calls and blobs that it caused
    // itself.
    ctx.calls.clear();
    ctx.blobs.clear();
  }
  void TearDown() override { hooks.restore(); }

  // Registers a three-word module. Equal arguments give equal hashes, and the database then
  // returns the same id, so a test that needs different shaders has to vary the stage, the seed or
  // the input mask.
  ShaderID shader(uint32_t stage, uint32_t words_seed, uint32_t input_mask = 1)
  {
    ShaderModuleHeader h{};
    h.header.inputMask = input_mask;
    h.hash = spirv::HashValue::calculate(&h.header, sizeof(h.header));
    h.stage = stage;
    ShaderModuleBlob b;
    // 0x07230203 is the SPIR-V magic number. The seed and the stage make the remaining words, and
    // so the hash, differ.
    uint32_t w[3] = {0x07230203, words_seed, stage};
    b.blob.append(3, w);
    b.hash = spirv::HashValue::calculate(w, sizeof(w));
    return db.newShader(ctx, h, b);
  }
  // Compares the whole text, so "removeProgram 4" is not taken for "removeProgram 40".
  bool called(const std::string &c) const
  {
    for (const std::string &s : ctx.calls)
      if (s == c)
        return true;
    return false;
  }
};

std::string id_text(ProgramID id) { return std::to_string(id.get()); }

// A chunk table with a header chunk, a SPIR-V chunk and a debug text, as binary decoding leaves it.
struct Chunks
{
  Tab<spirv::ChunkHeader> chunks;
  Tab<uint8_t> blob;
  void push(uint32_t type, const void *data, uint32_t size)
  {
    // Value initialisation leaves the mask at zero, which ties the chunk to no extension.
    spirv::ChunkHeader c{};
    c.hash = spirv::HashValue::calculate(data, size);
    c.type = type;
    // Taken before the append, so it is the position of the chunk's first byte.
    c.offset = (uint32_t)blob.size();
    c.size = size;
    blob.append(size, static_cast<const uint8_t *>(data));
    chunks.push_back(c);
  }
};
} // namespace

TEST_F(Programs, GraphicsProgramSharedByReferenceAndRemovedAtTheLast)
{
  // The stages are Vulkan stage bits: 1 is vertex and 16 is fragment.
  ShaderID vs = shader(1, 1), fs = shader(16, 2);
  ProgramID a = db.createGraphicsProgram(ctx, 0, vs, fs);
  ASSERT_TRUE(a.valid());
  EXPECT_EQ(program_type(a), PROGRAM_TYPE_GRAPHICS);
  // The same layout and shaders give the existing program with one more reference, and nothing is
  // recorded for it.
  ProgramID b = db.createGraphicsProgram(ctx, 0, vs, fs);
  EXPECT_EQ(a, b);
  EXPECT_EQ(db.getGraphicsProgram(a)->refCount, 2);
  // Another input layout is another program.
  ProgramID c = db.createGraphicsProgram(ctx, 1, vs, fs);
  EXPECT_NE(c, a);
  // Three creations but two records, for a and c.
  EXPECT_EQ(ctx.graphics.size(), 2u);

  db.deleteProgram(ctx, a);
  EXPECT_FALSE(called("removeProgram " + id_text(a)));
  // a and b are one id with two references, so the second delete is the one that removes the
  // program.
  db.deleteProgram(ctx, a);
  EXPECT_TRUE(called("removeProgram " + id_text(a)));
  EXPECT_EQ(db.getGraphicsProgram(a), nullptr);

  // The freed slot serves the next program under a new generation; the old id names nothing.
  ProgramID d = db.createGraphicsProgram(ctx, 2, vs, fs);
  EXPECT_EQ(program_index(d), program_index(a));
  EXPECT_NE(d, a);
  ctx.calls.clear();
  // The index of a now belongs to d. The generation has to be checked, or this delete would take a
  // reference from d.
  db.deleteProgram(ctx, a);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "is not registered"), 1);
  EXPECT_TRUE(ctx.calls.empty());
  EXPECT_NE(db.getGraphicsProgram(d), nullptr);
}

TEST_F(Programs, MissingPixelShaderUsesTheNullFragmentShader)
{
  ShaderID vs = shader(1, 1);
  ProgramID p = db.createGraphicsProgram(ctx, 0, vs, ShaderID());
  ASSERT_TRUE(p.valid());
  // A default ShaderID means no pixel shader and is replaced by the database's own, so the
  // recorded program still has a fragment stage.
  EXPECT_EQ(db.getGraphicsProgram(p)->fragmentShader, db.shaderStorage.get(db.nullFragmentShader));
  ASSERT_EQ(ctx.graphics.size(), 1u);
  EXPECT_EQ(ctx.shaderModuleUses[ctx.graphics[0].fs].header.stage, 16u);
  // An id that names no shader is refused and records nothing.
  ctx.calls.clear();
  EXPECT_FALSE(db.createGraphicsProgram(ctx, 0, ShaderID(77), ShaderID()).valid());
  EXPECT_TRUE(ctx.calls.empty());
}

TEST_F(Programs, UsesOfOneWorkAreConsecutiveAndDisjoint)
{
  ShaderID vs = shader(1, 1), fs = shader(16, 2);
  db.createGraphicsProgram(ctx, 0, vs, fs);
  // A combined vertex and geometry shader adds a third use.
  auto part = [](uint32_t seed) {
    ShaderModuleHeader h{};
    h.header.outputMask = seed;
    h.hash = spirv::HashValue::calculate(&h.header, sizeof(h.header));
    uint32_t w[2] = {0x07230203, seed};
    Chunks c;
    c.push(spirv::CHUNK_HEADER, &h.header, sizeof(h.header));
    c.push(spirv::CHUNK_SPIRV, w, sizeof(w));
    return c;
  };
  Chunks v = part(5), g = part(6);
  std::vector<Tab<spirv::ChunkHeader>> chunks{v.chunks, g.chunks};
  std::vector<Tab<uint8_t>> blobs{v.blob, g.blob};
  // The stage list, the chunk tables and the blobs run in parallel: entry 0 is the vertex part (1)
  // and entry 1 the geometry part (8).
  ShaderID combo = db.newShader(ctx, {1u, 8u}, chunks, blobs);
  ASSERT_TRUE(combo.valid());
  ProgramID p = db.createGraphicsProgram(ctx, 0, combo, fs);
  ASSERT_NE(db.getGraphicsProgram(p)->geometryShader, nullptr);

  ASSERT_EQ(ctx.graphics.size(), 2u);
  const GraphicsProgramUseIndices &first = ctx.graphics[0], &second = ctx.graphics[1];
  EXPECT_EQ(first.vs, 0u);
  EXPECT_EQ(first.fs, 1u);
  // ~0u stands for no geometry shader; 0 can't, as it is a valid position in the list.
  EXPECT_EQ(first.gs, ~0u);
  // The first program took positions 0 and 1, so the second starts at 2, with its geometry use
  // last at 4. The fragment shader is shared, yet each program has a use of its own for it.
  EXPECT_EQ(second.vs, 2u);
  EXPECT_EQ(second.fs, 3u);
  EXPECT_EQ(second.gs, 4u);
  EXPECT_EQ(ctx.shaderModuleUses.size(), 5u);
  EXPECT_EQ(ctx.shaderModuleUses[second.gs].header.stage, 8u);
  EXPECT_EQ(ctx.shaderModuleUses[second.vs].blobId, db.shaderStorage.get(combo)->module->id);
  // The geometry part has no id of its own. It hangs on the vertex shader's next pointer with a
  // separate module.
  EXPECT_EQ(ctx.shaderModuleUses[second.gs].blobId, db.shaderStorage.get(combo)->next->module->id);
}

TEST_F(Programs, DeletedShaderStaysWhileItsProgramsLive)
{
  ShaderID vs = shader(1, 1), fs = shader(16, 2);
  ProgramID p = db.createGraphicsProgram(ctx, 0, vs, fs);
  db.createGraphicsProgram(ctx, 0, vs, fs); // a second holder of the same program
  // Has to be read now: once the shader is deleted, its id finds nothing.
  uint32_t vsModule = db.shaderStorage.get(vs)->module->id;
  ctx.calls.clear();

  // Deleting a shader in use takes away only its id. The module goes when the last program that
  // uses it is removed.
  db.deleteShader(ctx, vs);
  // The program keeps its reference count and its shader; the shader has no name any more.
  EXPECT_TRUE(ctx.calls.empty());
  ASSERT_NE(db.getGraphicsProgram(p), nullptr);
  EXPECT_EQ(db.getGraphicsProgram(p)->refCount, 2);
  EXPECT_EQ(db.shaderStorage.get(vs), nullptr);
  EXPECT_FALSE(db.createGraphicsProgram(ctx, 0, vs, fs).valid());

  db.deleteProgram(ctx, p);
  EXPECT_TRUE(ctx.calls.empty());
  db.deleteProgram(ctx, p);
  // The program goes before the module, so no recorded program is left pointing to a removed
  // module.
  std::vector<std::string> expected = {"removeProgram " + id_text(p), "removeShaderModule " + std::to_string(vsModule)};
  EXPECT_EQ(ctx.calls, expected);
  // The fragment shader is still registered, so it stays.
  EXPECT_NE(db.shaderStorage.get(fs), nullptr);
  // The vertex shader's slot is free again.
  EXPECT_EQ(shader(1, 9, 4), vs);
}

TEST_F(Programs, ShaderKeptByProgramIsNamedAgainByAnEqualRegistration)
{
  ShaderID vs = shader(1, 1), fs = shader(16, 2);
  ProgramID p = db.createGraphicsProgram(ctx, 0, vs, fs);
  db.deleteShader(ctx, vs);
  // The program still holds the shader, so an equal registration finds it and gives the old id
  // back. A second copy would make the next creation a new program.
  EXPECT_EQ(shader(1, 1), vs);
  EXPECT_EQ(db.createGraphicsProgram(ctx, 0, vs, fs), p);
  // Two deletes for the two creations. The shader is registered again, so it outlives both.
  db.deleteProgram(ctx, p);
  db.deleteProgram(ctx, p);
  ctx.calls.clear();
  db.deleteShader(ctx, vs);
  EXPECT_EQ(ctx.calls.size(), 1u); // its module
}

TEST_F(Programs, ComputeProgramRecordsProgramThenDebugInfo)
{
  // Has to be set before the creation, since the program is recorded with the specialization in
  // force at that moment.
  db.defaultSpecialization = {8, 4, 1};
  ShaderModuleHeader h{};
  h.header.registerCount = 0;
  uint32_t w[4] = {0x07230203, 0x00010000, 1, 2};
  const char text[] = "cs main";
  Chunks c;
  c.push(spirv::CHUNK_HEADER, &h.header, sizeof(h.header));
  c.push(spirv::CHUNK_SPIRV, w, sizeof(w));
  // The size leaves out the terminating zero; the text still arrives as a proper string.
  c.push(spirv::CHUNK_DEBUG_TEXT0, text, sizeof(text) - 1);
  ProgramID p = db.createComputeProgram(ctx, c.chunks, c.blob);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(program_type(p), PROGRAM_TYPE_COMPUTE);
  // The debug info names the program, so the program has to be recorded first. Stage 32 is the
  // compute bit, and the 4 words are those of w.
  std::vector<std::string> expected = {"addComputeProgram " + id_text(p) + " stage 32 words 4",
    "attachComputeProgramDebugInfo " + id_text(p) + " cs main"};
  EXPECT_EQ(ctx.calls, expected);
  EXPECT_EQ(ctx.lastSpec, (ComputePipelineSpecializationInfo{8, 4, 1}));
  db.deleteProgram(ctx, p);
  EXPECT_EQ(ctx.calls.back(), "removeProgram " + id_text(p));
  EXPECT_EQ(db.getComputeProgram(p), nullptr);
}

// A fatal error is only captured here and execution goes on, so the function itself has to return
// an invalid id after reporting it.
TEST_F(Programs, ComputeProgramWithoutCodeOrHeaderIsRefused)
{
  ShaderModuleHeader h{};
  uint32_t w[2] = {0x07230203, 1};
  struct Case
  {
    bool header, code;
    const char *fatal;
  } cases[] = {{true, false, "Shader has no byte code blob"}, {false, true, "Shader has no header"}};
  for (const Case &k : cases)
  {
    CheckCapture::clear();
    ctx.calls.clear();
    Chunks c;
    if (k.header)
      c.push(spirv::CHUNK_HEADER, &h.header, sizeof(h.header));
    if (k.code)
      c.push(spirv::CHUNK_SPIRV, w, sizeof(w));
    EXPECT_FALSE(db.createComputeProgram(ctx, c.chunks, c.blob).valid()) << k.fatal;
    EXPECT_TRUE(CheckCapture::fatalContains(k.fatal)) << k.fatal;
    EXPECT_TRUE(ctx.calls.empty()) << k.fatal;
    // A refused creation must not leave a slot behind.
    EXPECT_EQ(db.programCount(), 0u);
  }
}

TEST_F(Programs, RaytraceProgramCarriesItsShadersAndGroups)
{
  // Vulkan stage bits for ray generation (256), miss (2048) and closest hit (1024).
  ShaderID gen = shader(256, 1), miss = shader(2048, 2), hit = shader(1024, 3);
  ShaderID ids[] = {gen, miss, hit};
  RaytraceShaderGroup groups[] = {{0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 2, 0, 0}};
  ProgramID p = db.createRaytraceProgram(ctx, ids, 3, groups, 3, 2);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(program_type(p), PROGRAM_TYPE_RAYTRACE);
  EXPECT_EQ(ctx.calls.back(), "addRaytraceProgram " + id_text(p) + " depth 2 shaders 3 groups 3");
  // The uses keep the order of ids, which matters because the groups refer to shaders by position.
  EXPECT_EQ(ctx.rtShaders.back()[1].header.stage, 2048u);
  EXPECT_EQ(ctx.rtGroups.back()[2], groups[2]);
  RaytraceProgram *rp = db.getRaytraceProgram(p);
  EXPECT_EQ(rp->shaders[2], db.shaderStorage.get(hit));
  EXPECT_EQ(rp->groups[1], groups[1]);

  // No groups: the command still goes, with an empty group array.
  ProgramID q = db.createRaytraceProgram(ctx, ids, 1, nullptr, 0, 1);
  EXPECT_EQ(ctx.calls.back(), "addRaytraceProgram " + id_text(q) + " depth 1 shaders 1 groups 0");

  // Deleting a shader leaves the programs; deleting the programs then frees it.
  db.deleteShader(ctx, hit);
  ctx.calls.clear();
  db.deleteProgram(ctx, p);
  // Only p used the hit shader, so removing p frees that one module. The other two shaders are
  // still registered and stay.
  ASSERT_EQ(ctx.calls.size(), 2u);
  EXPECT_EQ(ctx.calls[0], "removeProgram " + id_text(p));
  // rfind with position 0 is a test for the prefix; the module id is left open.
  EXPECT_EQ(ctx.calls[1].rfind("removeShaderModule", 0), 0u);

  // One unknown id refuses the whole program, although gen is valid.
  ShaderID bad[] = {gen, ShaderID(99)};
  ctx.calls.clear();
  EXPECT_FALSE(db.createRaytraceProgram(ctx, bad, 2, nullptr, 0, 1).valid());
  EXPECT_TRUE(ctx.calls.empty());
}

TEST_F(Programs, DebugProgram)
{
  db.initDebugProg(ctx);
  ASSERT_TRUE(db.debugProgram.valid());
  GraphicsProgram *p = db.getGraphicsProgram(db.debugProgram);
  ASSERT_NE(p, nullptr);
  const InputLayout *layout = db.getInputLayout(p->inputLayout);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->usedStreams, 1u);
  std::vector<std::vector<uint32_t>> used;
  // Each used attribute becomes location, binding, format and offset, so one comparison covers the
  // whole vertex layout.
  for (const VertexAttributeDesc &a : layout->attributes)
    if (a.used())
      used.push_back({a.location(), a.binding(), a.format(), a.offset()});
  // Format 106 is VK_FORMAT_R32G32B32_SFLOAT and 44 is VK_FORMAT_B8G8R8A8_UNORM. The position is
  // three floats, so the colour starts at byte 12.
  std::vector<std::vector<uint32_t>> expected = {{0, 0, 106, 0}, {3, 0, 44, 12}};
  EXPECT_EQ(used, expected);

  const spirv::ShaderHeader &vh = p->vertexShader->header->header.header;
  EXPECT_EQ(p->vertexShader->header->header.stage, 1u);
  // Descriptor type 8 is Vulkan's dynamic uniform buffer, the one resource this shader has.
  EXPECT_EQ(vh.descriptorTypes[0], 8u);
  EXPECT_EQ(vh.imageViewTypes[0], 0x7FFFFFFFu);
  EXPECT_EQ(vh.descriptorCounts[0].type, 8u);
  EXPECT_EQ(vh.descriptorCounts[0].count, 1u);
  EXPECT_EQ(vh.auxWord0, 16u);
  EXPECT_EQ(vh.auxWord1, 16u);
  EXPECT_EQ(vh.bRegisterUseMask, 1u);
  // Bits 0 and 3, the two locations of the input layout above. A change to one needs the same
  // change in the other.
  EXPECT_EQ(vh.inputMask, 9u);
  EXPECT_EQ(vh.outputMask, 1u);
  EXPECT_EQ(vh.constBufferCount, 1u);
  EXPECT_EQ(vh.descriptorCountsCount, 1u);
  EXPECT_EQ(vh.registerCount, 1u);
  const spirv::ShaderHeader &fh = p->fragmentShader->header->header.header;
  // Equal to the vertex shader's output mask: what the one stage writes at location 0 the other
  // reads.
  EXPECT_EQ(fh.inputMask, 1u);
  EXPECT_EQ(fh.outputMask, 1u);
  // Both modules are SPIR-V, recorded once each.
  ASSERT_EQ(ctx.blobs.size(), 2u);
  for (const auto &b : ctx.blobs)
  {
    // A SPIR-V module starts with a header of five words, so real code has to be longer.
    ASSERT_GT(b->blob.size(), 5);
    EXPECT_EQ(b->blob[0], 0x07230203u);
    // The blob counts words and the hash wants bytes, hence the factor of 4.
    EXPECT_EQ(b->hash, spirv::HashValue::calculate(b->blob.data(), b->blob.size() * 4));
  }
  EXPECT_EQ(ctx.calls.back(), "addGraphicsProgram " + id_text(db.debugProgram));

  // Again: the same program gains a reference, nothing new is recorded.
  ProgramID first = db.debugProgram;
  size_t calls = ctx.calls.size();
  // The program exists already, so its slot stays and the pointer p from above can still be read
  // below.
  db.initDebugProg(ctx);
  EXPECT_EQ(db.debugProgram, first);
  EXPECT_EQ(p->refCount, 2);
  EXPECT_EQ(ctx.calls.size(), calls);
}
