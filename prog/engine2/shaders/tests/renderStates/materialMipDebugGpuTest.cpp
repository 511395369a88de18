// The diffuse mip-map debug view of materials on the started driver: debug textures are made once per
// size with a flat colour per level, and switching off gives every material its own texture back.
#include <gpuSupport/startedDriver.h>
#include "startup/startupEnv.h"
#include "scriptSMat.h"
#include "shdumpWriter.h"
#include "stateBlockStCode.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dTextures.h>
#include <kernel/vestaProcess.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <cstddef>
#include <vector>

namespace
{
// Starts the driver and loads a dump with a single material class, built in memory, that the
// test's materials are made from.
struct MipDebugOnDriver : vk_startup_test::DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  // Tells TearDown that SetUp was skipped and there is no driver to release.
  bool skip = false;
  std::vector<std::max_align_t> dump;

  void SetUp() override
  {
    if (const char *missing = vesta_gpu_test::software_driver_unavailable())
    {
      skip = true;
      GTEST_SKIP() << missing;
    }
    vd_init_local_conv();
    init_main_thread_id(); // the texture manager is used from the main thread only
    settings(vesta_gpu_test::IMMEDIATE_64_SETTINGS);
    ASSERT_TRUE(start()) << d3d::get_last_error();

    // One class whose only variable takes texture slot 0.
    mkshdump::DumpDesc desc;
    mkshdump::ClassDesc c;
    c.name = "dbg_mat";
    c.locals = {mkshdump::tex_var("tex0")};
    // A pair: variable 0, then the opcode that binds it as a texture.
    c.initCode = {0, shaderopcode::SHCOD_TEXTURE};
    c.code.resize(1);
    c.code[0].passes.resize(1);
    desc.classes.push_back(c);
    std::vector<uint8_t> bytes = mkshdump::write_dump(desc);
    dump.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
    memcpy(dump.data(), bytes.data(), bytes.size());
    ASSERT_TRUE(shaderbindump::shBinDump.loadData(dump.data(), (int)bytes.size(), true));
  }
  void TearDown() override
  {
    if (skip)
      return;
    // Done while the driver still runs, so the debug textures can be freed even when the test
    // stopped halfway with the view on.
    enable_diffuse_mipmaps_debug(false);
    shaderbindump::shBinDump.clear();
    d3d::release_driver();
    oracle.expectClean();
  }
  // Comes with one reference added, which the test gives back with delRef.
  static ScriptedShaderMaterial *material(int tex)
  {
    MaterialData m;
    m.shaderClassName = str_dup("dbg_mat", strmem);
    m.mtex[0] = tex;
    auto *mat = static_cast<ScriptedShaderMaterial *>(new_shader_material(m));
    mat->addRef();
    return mat;
  }
};
} // namespace

TEST_F(MipDebugOnDriver, EqualSizesShareOneDebugTextureAndSwitchingOffRestores)
{
  // Two sources of equal size and one of another: three materials, but two debug textures, 32x16
  // and 8x8.
  struct Src
  {
    const char *name;
    int w, h;
    BaseTexture *tex = nullptr;
    int id = -1;
    ScriptedShaderMaterial *mat = nullptr;
  } src[] = {{"mipdbg_src_a", 32, 16}, {"mipdbg_src_b", 32, 16}, {"mipdbg_src_c", 8, 8}};
  for (Src &s : src)
  {
    s.tex = d3d::create_tex(nullptr, s.w, s.h, 0, 1, s.name);
    ASSERT_NE(s.tex, nullptr);
    s.id = register_managed_tex(s.name, s.tex);
    s.mat = material(s.id);
    ASSERT_EQ(s.mat->get_tex_stvar(0), s.id);
  }

  enable_diffuse_mipmaps_debug(true);
  EXPECT_EQ(diffuse_mipmaps_debug_texture_count(), 2);
  // get_tex_stvar reads the shader variable, which the debug view replaces. get_texture, checked
  // below, reads the material's slot, which must keep the source id so that it can be restored.
  int shared = src[0].mat->get_tex_stvar(0);
  EXPECT_NE(shared, src[0].id);
  EXPECT_EQ(src[1].mat->get_tex_stvar(0), shared) << "one debug texture per size";
  EXPECT_STREQ(get_managed_res_name(shared), "*mipdbg@32x16");
  EXPECT_STREQ(get_managed_res_name(src[2].mat->get_tex_stvar(0)), "*mipdbg@8x8");
  for (const Src &s : src)
    EXPECT_EQ(s.mat->get_texture(0), s.id) << "the slot keeps the material's own texture";

  // Levels 0 and 1 read back in their colours.
  BaseTexture *dt = acquire_managed_tex(shared);
  ASSERT_NE(dt, nullptr);
  // Opaque red for level 0 and opaque green for level 1, as 32-bit ARGB.
  const uint32_t want[2] = {0xFFFF0000u, 0xFF00FF00u};
  for (int level = 0; level < 2; level++)
  {
    void *data = nullptr;
    int stride = 0;
    ASSERT_TRUE(dt->lockimg(&data, stride, level, TEXLOCK_READ)) << level;
    // Each level is one flat colour, so its first pixel is enough and the stride is not needed.
    uint32_t px;
    memcpy(&px, data, 4);
    EXPECT_EQ(px, want[level]) << level;
    dt->unlockimg();
  }
  // Pairs with the acquire above and must come before the view is switched off: the check below
  // expects the debug texture to be gone, with no reference of the test's own left on it.
  release_managed_res(shared);

  enable_diffuse_mipmaps_debug(false);
  EXPECT_EQ(diffuse_mipmaps_debug_texture_count(), 0);
  // The name no longer resolves, so the debug texture was removed and not merely taken off the
  // materials.
  EXPECT_EQ(get_managed_res_id("*mipdbg@32x16"), -1);
  for (Src &s : src)
  {
    EXPECT_EQ(s.mat->get_tex_stvar(0), s.id) << "restored";
    // Checked while the material still exists: switching the view on and off must leave no
    // reference behind on the source.
    EXPECT_EQ(get_managed_res_refcount(s.id, 2), 0);
    // Users go before what they use: the material, then the managed id, then the texture itself.
    s.mat->delRef();
    unregister_managed_res(s.id);
    s.tex->destroy();
  }
}
