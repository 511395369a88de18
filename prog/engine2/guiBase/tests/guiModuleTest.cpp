// The GUI module on the recording driver and a loaded GUI dump: start-up and its fatal paths, the
// forwarders and the screen sizes that follow the target.
#include "guiRecording.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include "shdumpWriter.h"

#include <3d/ves_resetDevice.h>
#include <3d/texMgr.h>
#include <baseUtil/globalNameMap.h>
#include <gui/ves_guiCursor.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/shaderBlock.h>

#include <cstddef>
#include <math.h>
#include <string.h>

using namespace StdGuiRender;
using namespace gui_test;
using vesta_test::CheckCapture;

namespace
{
// Loads a generated shader dump on request, since some tests need start-up to fail without one.
// The driver table, the states hook and the dump are global, so TearDown puts them back.
struct ModuleTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  GuiDriverCalls savedDriver = gui_driver;
  bool (*savedHook)(ScriptedShaderElement &) = elem_states_hook;
  // Holds the dump in elements of the strictest standard alignment, which a byte vector does not
  // promise. It is a member so that it outlives the loaded dump, which TearDown clears first.
  std::vector<std::max_align_t> dump;

  // With blocks: the null blocks of the three layers and one object block.
  void load(bool blocks = false)
  {
    mkshdump::DumpDesc d = mkshdump::gui_description(mkshdump::GuiOptions());
    if (blocks)
    {
      auto block = [](const char *name, uint16_t mask, uint16_t value) {
        mkshdump::BlockDesc b;
        b.name = name, b.layerMask = mask, b.layerValue = value;
        return b;
      };
      // Two mask bits for each layer. A layer's null block has the value 0 in its bits, while
      // object_a has 0x10 within the object layer's 0x30.
      d.blocks = {block("!frame", 0x3, 0), block("!scene", 0xC, 0), block("!obj", 0x30, 0), block("object_a", 0x30, 0x10)};
    }
    std::vector<uint8_t> bytes = mkshdump::write_dump(d);
    // The division rounds down and the + 1 makes up for it: with 16-byte elements, 100 bytes take
    // 7 elements, or 112 bytes. loadData is still given the exact byte count.
    dump.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
    memcpy(dump.data(), bytes.data(), bytes.size());
    ASSERT_TRUE(shaderbindump::shBinDump.loadData(dump.data(), (int)bytes.size(), true));
    shaders_internal::install_shader_var_hooks();
    shaders_internal::install_mat_elem_hooks();
  }
  void SetUp() override
  {
    vd_init_local_conv();
    init_main_thread_id();
    CheckCapture::clear();
    hooks.install();
    install_recording_driver();
    driverView[0] = driverView[1] = 0, driverView[2] = driverView[3] = 256;
    elem_states_hook = [](ScriptedShaderElement &) { return true; };
  }
  void TearDown() override
  {
    // The module is closed while the dump is still loaded, because its default shader was made
    // from it.
    close_render();
    // Puts back the sizes that the start-up test counts on, after the test that asks for too many
    // quads.
    init_dynamic_buffers(8192, 1024);
    shaders_internal::mat_elem_hooks = {};
    shaderbindump::shBinDump.clear();
    elem_states_hook = savedHook;
    gui_driver = savedDriver;
    driverView[0] = driverView[1] = 0, driverView[2] = driverView[3] = 256;
    hooks.restore();
  }
};

TEST_F(ModuleTest, StartUpMakesTheStandardBufferWithTheDefaultShader)
{
  load();
  init_render();
  ASSERT_TRUE(CheckCapture::fatals.empty());
  GuiContext *c = get_stdgui_context();
  ASSERT_NE(c, nullptr);
  // 8192 quads of four 16-byte vertices are 524288 bytes.
  EXPECT_EQ(calls_with("create_vb"), std::vector<std::string>{"create_vb 524288 12 stdgui.buf"});
  // Six indices for each quad plus 1024 extra ones, at four bytes an index.
  EXPECT_EQ(calls_with("create_ib"), std::vector<std::string>{"create_ib " + std::to_string((6 * 8192 + 1024) * 4) + " 44"});
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "StdGuiRender::init_render: phys res 256x256 == log res"), 1);
  EXPECT_EQ(screen_width(), 256.f);

  reset_per_frame_dynamic_buffer_pos();
  start_render();
  EXPECT_TRUE(is_render_started());
  EXPECT_EQ(get_shader(), &stdgui_default_shader);
  set_color(E3DCOLOR(255, 0, 0));
  render_box(0, 0, 10, 10);
  draw_line(0, 20, 30, 50, 2);
  end_render();
  EXPECT_FALSE(is_render_started());
  EXPECT_EQ(calls_with("drawind").size(), 1u) << "both quads share one layer";
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(ModuleTest, ASecondStartUpBeginsFromScratch)
{
  load();
  init_render();
  // Called without close_render in between. The default shader is a global shared by both
  // start-ups, so dropping the old state must not leave it without its element.
  init_render();
  EXPECT_TRUE(CheckCapture::asserts.empty());
  ASSERT_TRUE(CheckCapture::fatals.empty());
  EXPECT_TRUE(stdgui_default_shader.inited);
  EXPECT_NE(stdgui_default_shader.element, nullptr);
  EXPECT_EQ(calls_with("create_vb").size(), 2u);
  calls.clear();
  start_render();
  EXPECT_EQ(get_shader(), &stdgui_default_shader);
  render_box(0, 0, 10, 10);
  end_render();
  EXPECT_EQ(calls_with("drawind").size(), 1u);
}

TEST_F(ModuleTest, StartUpFailuresAreFatal)
{
  init_render(); // no dump: no "gui_default"
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "StdGuiRender - shader 'gui_default' not found!");
  // A failed start-up leaves no half-made context behind.
  EXPECT_EQ(get_stdgui_context(), nullptr);

  CheckCapture::clear();
  load();
  // 0x40000001 is 1073741825, one more than the limit named in the message. The sizes are set
  // first because init_render takes them when it creates the buffer.
  init_dynamic_buffers(0x40000001, 1024);
  init_render();
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "Can't init stdgui");
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[E] GuiContext::createBuffer() too much quads 1073741825 / 1073741824"), 1);
  // The size is refused before the driver is asked for anything.
  EXPECT_TRUE(calls_with("create_vb").empty());
}

TEST_F(ModuleTest, ShadersByMaterialAreNotSupported)
{
  load();
  init_render();
  start_render();
  // The cast picks the material overload; a bare nullptr would fit the name overload too.
  set_shader((ShaderMaterial *)nullptr);
  set_shader("gui_default");
  EXPECT_EQ(CheckCapture::asserts.size(), 2u);
  // Both refused calls leave the current shader as it was.
  EXPECT_EQ(get_shader(), &stdgui_default_shader);
  reset_shader();
  EXPECT_EQ(get_shader(), &stdgui_default_shader);
  end_render();
}

TEST_F(ModuleTest, ForwardersShareTheContextsFailures)
{
  load();
  init_render();
  start_render();
  set_viewport(GuiViewPort(0, 0, 10, 10));
  end_render();
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "set_viewport/restore_viewport mismatch! left 1 viewports in the stack!");
  CheckCapture::clear();
  reset_per_frame_dynamic_buffer_pos();
  start_render();
  start_render();
  EXPECT_EQ(CheckCapture::fatals.size(), 1u);
  end_render();
  EXPECT_FALSE(is_render_started());
}

TEST_F(ModuleTest, ScreenSizesFollowTheTargetAndTheDeviceReset)
{
  load();
  init_render();
  EXPECT_EQ(screen_width(), 256.f);
  // Changes the driver's viewport alone; the GUI takes it over at the next start_render.
  driverView[2] = 320, driverView[3] = 200;
  start_render();
  EXPECT_EQ(screen_width(), 320.f) << "taken again at every frame";
  EXPECT_EQ(screen_height(), 200.f);
  EXPECT_EQ(real_screen_width(), 320.f);
  EXPECT_EQ(real_screen_height(), 200.f);
  end_render();
  reset_per_frame_dynamic_buffer_pos();
  // An explicit size wins over the driver's viewport, which is still 320 by 200 here.
  start_render(640, 480);
  EXPECT_EQ(screen_size(), Point2(640, 480));
  EXPECT_EQ(get_stdgui_context()->real_screen_width(), 640.f);
  end_render();

  driverView[2] = 800, driverView[3] = 600;
  // No frame is started after this, so the new size can only come from the reset callback.
  after_reset_3d_device(false);
  EXPECT_EQ(screen_width(), 800.f) << "taken again after a device reset";
  EXPECT_EQ(screen_height(), 600.f);
}
TEST_F(ModuleTest, TheCursorDrawsItsTextureFromTheHotSpot)
{
  load();
  init_render();
  const int name = GuiGlobalNameMap::nameMap.addNameId("module_cursor");
  IGenGuiCursor *cursor = create_gui_cursor_lite();
  ASSERT_TRUE(cursor->setModeCursor(name, 16, 24, 8, 8, "module_cursor_tex"));
  CheckCapture::clear(); // the texture has no factory here: its loading is not what is tested
  cursor->setMode(name);
  start_render();
  GuiContext &c = *get_stdgui_context();
  cursor->render(Point2(100, 50), nullptr);
  // Adding a texture under a name already known gives the id that the cursor's mode uses.
  EXPECT_EQ(c.state.params.texId, add_managed_texture("module_cursor_tex"));
  EXPECT_EQ(c.get_alpha_blend(), 1);
  ASSERT_EQ(c.qCacheUsed, 1);
  const GuiVertex *v = (const GuiVertex *)c.qCache;
  // The hot spot is taken off the position: 100 - 8 = 92 and 50 - 8 = 42. The far corner adds the
  // size of 16 by 24, giving 108 and 66.
  EXPECT_EQ(Point2(v[0].px / 4.f, v[0].py / 4.f), Point2(92, 42));
  EXPECT_EQ(Point2(v[2].px / 4.f, v[2].py / 4.f), Point2(108, 66));
  EXPECT_EQ(v[0].color.u, 0xFFFFFFFFu);
  end_render();
  // The cursor is deleted before the name is released, as it holds references to that name.
  delete cursor;
  GuiGlobalNameMap::nameMap.releaseNameId(name);
}

TEST_F(ModuleTest, PlaybackKeepsTheCallersObjectBlock)
{
  load(true);
  init_render();
  const int block = ShaderGlobal::getBlockId("object_a", 2);
  ASSERT_GE(block, 0);
  ShaderGlobal::setBlock(block, 2, false);
  // Static because the hook is a plain function pointer, so the lambda cannot capture a local.
  static int seen;
  // Neither -1 nor a block id, so a hook that was never called cannot pass for the right answer.
  seen = -9;
  elem_states_hook = [](ScriptedShaderElement &) {
    seen = ShaderGlobal::getBlock(2);
    return true;
  };
  start_render();
  render_box(0, 0, 10, 10);
  end_render();
  EXPECT_EQ(seen, -1) << "the GUI draws with no object block";
  EXPECT_EQ(ShaderGlobal::getBlock(2), block) << "and the caller's comes back";
  // The current block is global and would outlast the dump that defines it.
  ShaderGlobal::setBlock(-1, 2, false);
}

TEST_F(ModuleTest, VertexViewTransformHelpersActOnTheGlobalContext)
{
  load();
  init_render();
  start_render();
  GuiContext &c = *get_stdgui_context();
  float m[2][3];
  GuiVertex::setViewTm(Point2(2, 0), Point2(0, 2), Point2(0, 0), true);
  GuiVertex::getViewTm(m, true);
  EXPECT_EQ(m[0][0], 2.f);
  // The stored transform yields quarter pixels, so a scale of 2 is kept as 8; getViewTm with true
  // returns it in pixels.
  EXPECT_EQ(c.vtm.vtm[0][0], 8.f);
  // The target's edge taken back through the transform: (256 * 4 - 0.5) / 8 = 127.9375. The box at
  // 200 lies beyond it and is culled.
  EXPECT_EQ(c.preVpMax, Point2(127.9375f, 127.9375f)) << "the cull follows (less the rounding half)";
  render_box(200, 200, 210, 210);
  EXPECT_EQ(c.qCacheUsed, 0);

  GuiVertex::setRotViewTm(128, 128, float(M_PI / 2), 0, false);
  EXPECT_NEAR(c.ext.tex2rotCCSmS[3], -1.f, 1e-6) << "the inverse rotation of the second texture";
  // This overload takes the stored form directly: 4 is a scale of 1, and 40.5 is a shift of 10
  // pixels plus the rounding half.
  const float shift[2][3] = {{4, 0, 40.5f}, {0, 4, 0.5f}};
  GuiVertex::setViewTm(shift);
  // A raw matrix carries no rotation for the second texture, so the one set before is cleared.
  EXPECT_EQ(c.ext.tex2rotCCSmS[3], 0.f);
  // The near edge solves 4x + 40.5 = 0, so x = -10.125, and in y -0.5 / 4 = -0.125.
  EXPECT_EQ(c.preVpMin, Point2(-10.125f, -0.125f));
  GuiVertex::resetViewTm();
  GuiVertex::getViewTm(m, false);
  // Read in the stored form, the reset transform still has the rounding half, which also makes the
  // far edge (1024 - 0.5) / 4 = 255.875.
  EXPECT_EQ(m[0][2], 0.5f);
  EXPECT_EQ(c.preVpMax, Point2(255.875f, 255.875f));
  EXPECT_EQ(c.fontId, -1) << "no fonts yet";
  end_render();
}
} // namespace
