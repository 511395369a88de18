// Shaders, programs and render states through the d3d calls, recorded by an immediate recording context:
// the ids handed out, reuse and reference counts, and the front state bits the selections raise.
#include "context/recordingTarget.h"
#include "frontStateEnv.h"
#include "shaders/shader_program_database.h"
#include <drv3d/d3dShaders.h>

#include <string.h>

using namespace front_test;
using ctx_test::only;
using ctx_test::RecordingContext;
using vesta_test::CheckCapture;

namespace
{
// An "@SPV" binary: the header script, its terminating zero and a small SPIR-V-like body.
std::vector<uint32_t> spv_native(const char *script, uint32_t seed)
{
  // The body is filled first so that the seed changes every byte that survives the next write.
  // With seed 1, byte 4 is 4 * 13 + 1 = 53, and with seed 2 it is 54, so two seeds never give
  // equal shaders.
  std::vector<uint8_t> body(32);
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = (uint8_t)(i * 13 + seed);
  // Written over the filled bytes 0 to 3, so the seed has no effect there and the body starts with
  // the same word in all binaries.
  const uint32_t magic = 0x07230203;
  memcpy(body.data(), &magic, 4);
  std::string s = std::string(script) + " s:" + std::to_string(body.size());
  std::vector<uint8_t> b = {'@', 'S', 'P', 'V'};
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  b.insert(b.end(), body.begin(), body.end());
  // Rounded up to whole words plus one spare zero word. For "i:0 o:0" the bytes are 4 + 12 + 1 +
  // 32 = 49, which gives 13 + 1 = 14 words, so the copy below fits.
  std::vector<uint32_t> w((b.size() + 3) / 4 + 1);
  memcpy(w.data(), b.data(), b.size());
  return w;
}

// The recording device, the database and the front state meet here. The database and the state are
// references into the global api_state, so whatever a test leaves in them outlives the fixture
// object and has to be undone in TearDown.
struct ProgramFront : FrontFixture
{
  RecordingContext rc{0};
  State &s = api_state.state;
  ShaderProgramDatabase &db = api_state.shaderProgramDatabase;
  std::vector<uint32_t> vsBin = spv_native("i:0 o:0", 1), vsBin2 = spv_native("i:0 o:0", 2), psBin = spv_native("i:0 o:0", 3);
  int vdecl = -1;

  // The device is set before shaders and the vertex declaration are created through it. The final
  // take() drops what this setup recorded, so a test sees only its own calls.
  void SetUp() override
  {
    FrontFixture::SetUp();
    set_device(&rc.dev);
    db.initShaders(*rc.ctx);
    const uint64_t decl[] = {0x20000000, 0x40000000 | (3u << 16) | 0, 0xFFFFFFFF};
    vdecl = d3d::create_vdecl(decl);
    rc.target.take();
  }
  void TearDown() override
  {
    // Programs the tests did not delete go here, while the recording context is still attached.
    // The device pointer is cleared afterwards because rc ends with the fixture.
    db.removeAll(*rc.ctx);
    set_device(nullptr);
    FrontFixture::TearDown();
  }
  // Taking the record empties it, so each call counts only the removals since the previous take.
  size_t removals() { return only(rc.target.take(), "removeProgram").size(); }
};
} // namespace

// Two equal creations count as two references. The first delete must leave the vertex declaration
// readable, and the second one frees the program, after which the same id answers -1.
TEST_F(ProgramFront, EqualProgramsShareAnIdThatSurvivesOneDelete)
{
  const int vs = d3d::create_vertex_shader(vsBin.data());
  const int ps = d3d::create_pixel_shader(psBin.data());
  ASSERT_GE(vs, 0);
  ASSERT_GE(ps, 0);
  const int a = d3d::create_program(vs, ps, vdecl);
  const int b = d3d::create_program(vs, ps, vdecl);
  ASSERT_GE(a, 0);
  EXPECT_EQ(a, b);
  // The low two bits of an id carry the program type: 0 here, 1 for compute and 2 for ray tracing
  // in the tests below.
  EXPECT_EQ(a & 3, 0) << "graphics type";
  EXPECT_EQ(d3d::get_program_vdecl(a), vdecl);
  rc.target.take();
  d3d::delete_program(a);
  EXPECT_EQ(removals(), 0u) << "one reference left";
  EXPECT_EQ(d3d::get_program_vdecl(a), vdecl);
  d3d::delete_program(a);
  EXPECT_EQ(removals(), 1u);
  EXPECT_EQ(d3d::get_program_vdecl(a), -1);
  d3d::delete_vertex_shader(vs);
  d3d::delete_pixel_shader(ps);
}

// This holds only if a binary and a shader id made from the same bytes end in one shader entry, as
// the program is matched by its shaders and declaration.
TEST_F(ProgramFront, BinariesMakeTheSameProgramAsTheirShaderIds)
{
  const int a = d3d::create_program(vsBin.data(), psBin.data(), vdecl);
  ASSERT_GE(a, 0);
  const int vs = d3d::create_vertex_shader(vsBin.data());
  const int ps = d3d::create_pixel_shader(psBin.data());
  EXPECT_EQ(d3d::create_program(vs, ps, vdecl), a);
}

TEST_F(ProgramFront, ANullPixelShaderFallsBackToTheNullProgram)
{
  const int vs = d3d::create_vertex_shader(vsBin.data());
  const int a = d3d::create_program(vs, -1, vdecl);
  ASSERT_GE(a, 0);
  // Naming the null shader explicitly must give the id that -1 gave, so the replacement happens
  // before equal programs are looked up.
  EXPECT_EQ(d3d::create_program(vs, db.nullFragmentShader.get(), vdecl), a);
  // A binary that does not decode yields -1 for the pixel shader, which then falls back the same way.
  const uint32_t junk[4] = {0x12345678, 0, 0, 0};
  EXPECT_EQ(d3d::create_program(vsBin.data(), junk, vdecl), a);
}

TEST_F(ProgramFront, AProgramWithoutVertexShaderIsRefused)
{
  const int ps = d3d::create_pixel_shader(psBin.data());
  // The count is compared after both refusals, so a refused creation may not leave an entry
  // behind.
  const size_t before = db.programCount();
  EXPECT_EQ(d3d::create_program(-1, ps, vdecl), -1);
  const uint32_t junk[4] = {0x12345678, 0, 0, 0};
  EXPECT_EQ(d3d::create_program(junk, psBin.data(), vdecl), -1);
  EXPECT_EQ(db.programCount(), before);
}

TEST_F(ProgramFront, DeletingAnIdNotInUseChangesNothing)
{
  const int vs = d3d::create_vertex_shader(vsBin.data());
  const int a = d3d::create_program(vs, -1, vdecl);
  d3d::delete_program(a);
  rc.target.take();
  const size_t before = db.programCount();
  // The list holds the id just freed, the same id with its type bits changed, the value 3 whose
  // type bits are 3, and 0x7C, whose type bits are 0 like a graphics id.
  for (int id : {a, a | 1, a | 2, 3, 0x7C})
    d3d::delete_program(id);
  EXPECT_EQ(removals(), 0u) << "nothing is freed twice";
  EXPECT_EQ(db.programCount(), before);
  const int b = d3d::create_program(vs, -1, vdecl);
  ASSERT_GE(b, 0);
  d3d::delete_program(a);
  EXPECT_GE(d3d::get_program_vdecl(b), 0) << "a stale id does not reach the program now in its slot";
}

// The free indices work as a stack: a is freed, then b, so the next creation takes the index of b
// and the one after it the index of a. Indices are compared instead of whole ids, since the slot
// is what gets reused.
TEST_F(ProgramFront, ComputeIndicesAreReusedLastFreedFirst)
{
  const int a = d3d::create_program_cs(spv_native("", 4).data());
  const int b = d3d::create_program_cs(spv_native("", 5).data());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(a & 3, 1);
  EXPECT_NE(program_index(ProgramID(a)), program_index(ProgramID(b)));
  d3d::delete_program(a);
  d3d::delete_program(b);
  const int c = d3d::create_program_cs(spv_native("", 6).data());
  EXPECT_EQ(program_index(ProgramID(c)), program_index(ProgramID(b)));
  const int d = d3d::create_program_cs(spv_native("", 7).data());
  EXPECT_EQ(program_index(ProgramID(d)), program_index(ProgramID(a)));
}

TEST_F(ProgramFront, SelectingProgramsRaisesOnlyWhatChanged)
{
  const int vs = d3d::create_vertex_shader(vsBin.data());
  const int vs2 = d3d::create_vertex_shader(vsBin2.data());
  const int a = d3d::create_program(vs, -1, vdecl);
  // Both programs use one vertex declaration, so going from a to b may raise the program bit alone
  // and not an input layout bit.
  const int b = d3d::create_program(vs2, -1, vdecl);
  ASSERT_NE(a, b);
  EXPECT_TRUE(d3d::set_program(a));
  EXPECT_EQ(s.graphicsProgram, a);
  EXPECT_EQ(s.inputLayout, vdecl);
  s.dirty = 0;
  EXPECT_TRUE(d3d::set_program(a));
  EXPECT_EQ(s.dirty, 0u);
  EXPECT_TRUE(d3d::set_program(b));
  EXPECT_EQ(s.dirty, 1ull << DirtyState::GRAPHICS_PROGRAM);
  s.dirty = 0;
  // -1 is accepted without effect. Its low two bits are 3, the same as those of the refused 7
  // below, so it has to be told apart before the type is examined.
  EXPECT_TRUE(d3d::set_program(-1));
  EXPECT_EQ(s.dirty, 0u);
  const int cs = d3d::create_program_cs(spv_native("", 8).data());
  EXPECT_TRUE(d3d::set_program(cs));
  EXPECT_EQ(s.computeProgram, cs);
  EXPECT_EQ(s.dirty, 1ull << DirtyState::COMPUTE_PROGRAM);
  s.dirty = 0;
  // 6 & 3 is 2, the ray tracing type. The id is stored although no such program was created in
  // this test.
  EXPECT_TRUE(d3d::set_program(6));
  EXPECT_EQ(s.raytraceProgram, 6);
  EXPECT_EQ(s.dirty, 1ull << DirtyState::RAYTRACE_PROGRAM);
  s.dirty = 0;
  EXPECT_FALSE(d3d::set_program(7));
  EXPECT_EQ(s.dirty, 0u);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].msg, "Broken program type");
}

TEST_F(ProgramFront, SettingTheCurrentRenderStateStillResetsAStencilOverride)
{
  EXPECT_TRUE(d3d::set_render_state(5));
  // The override is written directly into the state, so the next call sees an unchanged render
  // state id and a changed stencil reference. Only the stencil bit may rise, and a further
  // identical call raises none.
  s.stencilRefOverride = 0x10;
  s.dirty = 0;
  EXPECT_TRUE(d3d::set_render_state(5));
  EXPECT_EQ(s.stencilRefOverride, STENCIL_REF_NO_OVERRIDE);
  EXPECT_EQ(s.dirty, 1ull << DirtyState::STENCIL_REF);
  s.dirty = 0;
  EXPECT_TRUE(d3d::set_render_state(5));
  EXPECT_EQ(s.dirty, 0u);
  EXPECT_TRUE(d3d::set_render_state(6));
  EXPECT_EQ(s.dirty, 1ull << DirtyState::RENDER_STATE);
}

TEST_F(ProgramFront, RenderStatesRegisterOncePerDescription)
{
  shaders::RenderState rs, other;
  other.cullMode = 1;
  const shaders::DriverRenderStateId a = d3d::create_render_state(rs);
  const shaders::DriverRenderStateId b = d3d::create_render_state(other);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(d3d::create_render_state(rs), a) << "the device context keeps one registration per description";
  // Three creations reach the replay as two registrations, because the repeated description is
  // answered from the existing one.
  EXPECT_EQ(only(rc.target.take(), "addRenderState").size(), 2u);
}

TEST_F(ProgramFront, OlderShaderModelsAreRefused)
{
  const uint64_t words[2] = {};
  const int tokens[2] = {};
  EXPECT_EQ(d3d::create_pixel_shader_asm("ps_2_0"), -1);
  EXPECT_EQ(d3d::create_vertex_shader_asm("vs_2_0"), -1);
  EXPECT_EQ(d3d::create_pixel_shader_vesta(words, 2), -1);
  EXPECT_EQ(d3d::create_vertex_shader_vesta(tokens, 2), -1);
  s.dirty = 0;
  EXPECT_TRUE(d3d::set_pixel_shader(1));
  EXPECT_TRUE(d3d::set_vertex_shader(1));
  EXPECT_EQ(s.dirty, 0u);
  // Four creations and two setters assert once each. The setters still return true and leave the
  // dirty bits alone, so only the assert tells a caller that nothing was selected.
  EXPECT_EQ(CheckCapture::asserts.size(), 6u);
  EXPECT_TRUE(CheckCapture::hasAssert("false"));
}

TEST_F(ProgramFront, TheDebugProgramIsTheDatabases)
{
  db.initDebugProg(*rc.ctx);
  EXPECT_EQ(d3d::get_debug_program(), db.debugProgram.get());
  EXPECT_GE(d3d::get_debug_program(), 0);
}
