// Driver programs of shader elements on the started driver: the GUI dump's shaders are created once per
// dump index and shared by all elements, and a pass without a vertex program draws nothing.
#include <gpuSupport/startedDriver.h>
#include "startup/startupEnv.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shdumpWriter.h"

#include <drv3d/d3dShaders.h>
#include <kernel/vestaProcess.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <vestaTest/checkCapture.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <cstddef>
#include <string>
#include <vector>

using vesta_test::CheckCapture;

namespace
{
// Starts the driver and installs the element hooks for each test. TearDown undoes this in reverse:
// hooks emptied, dump cleared, driver released, and only then the validation messages judged.
struct ElemProgramsOnDriver : vk_startup_test::DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  // TearDown runs even after GTEST_SKIP, so it needs this to know that no driver was started.
  bool skip = false;
  // Aligned bytes of a dump built in a test; as a member they stay alive until TearDown has
  // cleared shBinDump.
  std::vector<std::max_align_t> dump;

  void SetUp() override
  {
    if (const char *missing = vesta_gpu_test::software_driver_unavailable())
    {
      skip = true;
      GTEST_SKIP() << missing;
    }
    vd_init_local_conv();
    init_main_thread_id();
    settings(vesta_gpu_test::IMMEDIATE_64_SETTINGS);
    ASSERT_TRUE(start()) << d3d::get_last_error();
    shaders_internal::install_mat_elem_hooks();
  }
  void TearDown() override
  {
    if (skip) return;
    shaders_internal::mat_elem_hooks = {};
    shaderbindump::shBinDump.clear();
    d3d::release_driver();
    oracle.expectClean();
  }
  // Gives null when no material could be made, otherwise a material with one reference added for
  // the caller. MatPtr takes that reference over.
  static ScriptedShaderMaterial *material(const char *cls)
  {
    MaterialData m;
    m.shaderClassName = str_dup(cls, strmem);
    auto *mat = static_cast<ScriptedShaderMaterial *>(new_shader_material(m));
    if (mat) mat->addRef();
    return mat;
  }
};
// Drops the reference taken by material() instead of deleting the object. unique_ptr does not call
// it for null, so no check is needed.
struct Unref
{
  void operator()(ScriptedShaderMaterial *m) const { m->delRef(); }
};
using MatPtr = std::unique_ptr<ScriptedShaderMaterial, Unref>;
} // namespace

TEST_F(ElemProgramsOnDriver, GuiShadersAreCreatedOnceAndShared)
{
  std::string prefix = std::string(SHDUMP_DIR) + "/full/game";
  ASSERT_TRUE(load_shaders_bindump(prefix.c_str(), 10, shaderbindump::shBinDump));
  // These go out of scope at the end of the test body, before TearDown clears the dump and
  // releases the driver.
  MatPtr a(material("gui_default")), b(material("gui_default"));
  ASSERT_TRUE(a && b);
  ScriptedShaderElement *ea = a->make_elem(false, "a"), *eb = b->make_elem(false, "b");
  ASSERT_TRUE(ea && eb && ea != eb);
  ASSERT_FALSE(ea->passes.empty());
  // -1 in the dump's id table means that no driver shader exists yet for that index.
  EXPECT_EQ(shaderbindump::shBinDump.vprId[0], -1) << "nothing is created before it is needed";

  ea->preCreateShaderPrograms();
  int vs = shaderbindump::shBinDump.vprId[0], ps = shaderbindump::shBinDump.fshId[0];
  EXPECT_GE(vs, 0);
  EXPECT_GE(ps, 0);
  // Takes the program of the last pass that has one; passes with -1 are left out. If none has one
  // it stays -1, and the assert after the loop stops before the id is used.
  int pr = -1;
  for (auto &p : ea->passes)
    if (p.pr != -1)
    {
      EXPECT_GE(p.pr, 0);
      pr = p.pr;
      EXPECT_EQ(p.v, -2) << "state blocks are made when first drawn";
    }
  ASSERT_GE(pr, 0);
  EXPECT_EQ(d3d::get_program_vdecl(pr), ea->vdecl);

  eb->preCreateShaderPrograms();
  EXPECT_EQ(shaderbindump::shBinDump.vprId[0], vs) << "the dump's shaders are shared";
  EXPECT_EQ(shaderbindump::shBinDump.fshId[0], ps);
  EXPECT_EQ(eb->vdecl, ea->vdecl);
  // Indexing both lists together relies on the two elements coming from the same class and so
  // having matching passes.
  for (size_t i = 0; i < eb->passes.size(); i++) EXPECT_EQ(eb->passes[i].pr, ea->passes[i].pr) << "equal programs are one";
  // Index 0 is already created, so its stored id comes back. The dump has a single vertex shader,
  // which makes 1 the first index past the end.
  EXPECT_EQ(shaderbindump::get_vprog(0, nullptr), vs);
  EXPECT_EQ(shaderbindump::get_vprog(1, nullptr), -1) << "outside the dump";
  EXPECT_EQ(shaderbindump::get_fshader(-1, nullptr), -1);

  // Reset programs are made again on the next preparation; the shaders are not.
  ea->resetShaderPrograms();
  for (auto &p : ea->passes) EXPECT_NE(p.pr, pr);
  // `eb` was not reset and still holds its programs, so the remade ones can be compared with them:
  // equal programs must again give the same ids.
  ea->preCreateShaderPrograms();
  for (size_t i = 0; i < ea->passes.size(); i++) EXPECT_EQ(ea->passes[i].pr, eb->passes[i].pr);
  EXPECT_EQ(shaderbindump::shBinDump.vprId[0], vs);
}

// Builds a dump whose one class has a single variant and pass with no shader set, then follows the
// pass from unprepared to refused.
TEST_F(ElemProgramsOnDriver, PassWithoutVertexProgramDrawsNothing)
{
  mkshdump::DumpDesc desc;
  mkshdump::ClassDesc c;
  c.name = "no_vs";
  c.code.resize(1);
  c.code[0].passes.resize(1);
  c.code[0].passes[0].refs = {mkshdump::ShRefDesc{}}; // present, but neither shader
  desc.classes.push_back(c);
  std::vector<uint8_t> bytes = mkshdump::write_dump(desc);
  // Whole elements, rounded up, so the copy below always fits.
  dump.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
  memcpy(dump.data(), bytes.data(), bytes.size());
  ASSERT_TRUE(shaderbindump::shBinDump.loadData(dump.data(), (int)bytes.size(), true));

  // Installed after the dump is loaded, so the capture holds just what making the material and
  // preparing its programs report.
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  MatPtr m(material("no_vs"));
  ASSERT_TRUE(m);
  ScriptedShaderElement *e = m->make_elem(false, "n");
  ASSERT_NE(e, nullptr);
  // -2 marks a pass not yet prepared. Preparation turns it into -1, tried and without a program,
  // and logs one error naming the class and variant.
  ASSERT_EQ(e->passes[0].pr, -2);
  e->preCreateShaderPrograms();
  EXPECT_EQ(e->passes[0].pr, -1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "RENDERING INVALID VARIANT shader_class=no_vs variant=0"), 1);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_TRUE(CheckCapture::fatals.empty());
  // Released by hand so that it happens while the hooks are still in place.
  m.reset();
  hooks.restore();
}
