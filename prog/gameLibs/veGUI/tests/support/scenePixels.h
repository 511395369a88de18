#pragma once
// The frame of a veGUI pixel program on the software driver: one driver start and GUI dump for the program,
// the GUI renderer (plain, or through GUI base with one DejaVu Sans font when the program draws text), one
// render target of the program's size, the property names and the test registries. Each test is skipped
// without the driver, failed when the program's set-up was not, and checked for validation messages.
#include "sceneHarness.h"
#include "testRegistry.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"
#include <gpuSupport/startedDriver.h>

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <ioSys/dataBlock.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vegui_test
{
// Suite is the fixture itself, so that each program keeps its own driver, dump and target.
template <class Suite> struct ScenePixels : ::testing::Test
{
  static inline vesta_gpu_test::StartedDriver *driver = nullptr;
  static inline BaseTexture *target = nullptr;
  static inline int targetW = 0, targetH = 0;
  static inline std::string setupError;
  static inline std::vector<std::max_align_t> dumpWords;
  static inline std::string fontDir; // with GUI base: the font description files
  static inline int bufferQuads = 1024, bufferExtra = 64; // of the dynamic GUI buffers, set before startSuite

  // Starts the driver (named for its window), the dump and the renderer and makes a w x h target; with a font
  // name, GUI base starts with DejaVu Sans at font_ht px under that name. Then the property names and empty
  // test registries. False when the program's own set-up must not go on (setupError says why when the
  // driver runs).
  static bool startSuite(const char *name, int w, int h, const char *font = nullptr, int font_ht = 16)
  {
    driver = new vesta_gpu_test::StartedDriver(name);
    if (!driver->ok)
      return false;
    vd_init_local_conv();
    init_main_thread_id();
    if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dumpWords))
      return setupError = "the GUI dump did not load", false;
    StdGuiRender::init_dynamic_buffers(bufferQuads, bufferExtra);
    if (font)
    {
#ifdef FONT_TEST_TTF_DIR
      char tmpl[] = "/tmp/vegui_pixels_XXXXXX";
      if (!mkdtemp(tmpl))
        return setupError = "no font folder", false;
      fontDir = tmpl;
      std::ofstream(fontDir + "/" + font + ".dynFont.blk")
        << "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"" << font << "\"; ht:i=" << font_ht
        << "; baseFontData:i=0; }\n";
      std::ofstream(fontDir + "/fonts.blk") << "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; }\n"
                                               "fontbins{ f:t=\""
                                            << fontDir << "/" << font << "\"; }\n";
      startup_gui_base((fontDir + "/fonts.blk").c_str());
      startup_game(RESTART_ALL);
#else
      (void)font_ht;
      return setupError = "the program has no fonts", false;
#endif
    }
    else
      StdGuiRender::init_render();
    if (!StdGuiRender::get_stdgui_context())
      return setupError = "the GUI renderer made no context", false;
    target = d3d::create_tex(nullptr, w, h, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, name);
    if (!target)
      return setupError = "no target", false;
    targetW = w, targetH = h;
    vegui::init_prop_names();
    reset_test_registries();
    return true;
  }
  // After the program's own tear-down: registries, renderer, target, dump and driver gone.
  static void finishSuite()
  {
    vegui::set_gui_renderer(nullptr);
    reset_test_registries();
    if (target)
      target->destroy();
    target = nullptr;
    if (!fontDir.empty())
    {
      shutdown_game(RESTART_ALL);
      (void)!system(("rm -rf '" + fontDir + "'").c_str());
      fontDir.clear();
    }
    else
      StdGuiRender::close_render();
    gui_gpu::unload_gui_dump();
    delete driver;
    driver = nullptr;
  }

  // The target's texels, row by row; a failure when it could not be read.
  static std::vector<uint32_t> readTarget()
  {
    std::vector<uint32_t> out(size_t(targetW) * targetH, 0xDEADBEEFu);
    void *ptr = nullptr;
    int stride = 0;
    if (target->lockimg(&ptr, stride, 0, TEXLOCK_READ) && ptr)
      for (int y = 0; y < targetH; y++)
        memcpy(&out[size_t(y) * targetW], (const char *)ptr + size_t(y) * stride, size_t(targetW) * 4);
    else
      ADD_FAILURE() << "the target could not be read";
    target->unlockimg();
    return out;
  }

  // A scene of the target's size loaded from BLK text with its style sheet.
  static std::unique_ptr<vegui::ObjScene> loadScene(const char *text, const char *css, bool input_transparent = true)
  {
    std::unique_ptr<vegui::ObjScene> s(new vegui::ObjScene(nullptr, 1 << 16));
    s->calc->rootWidth = targetW;
    s->calc->rootHeight = targetH;
    s->isObjectsInputTransparent = input_transparent;
    DataBlock blk;
    const bool prev = DataBlock::allowSimpleString;
    DataBlock::allowSimpleString = true;
    EXPECT_TRUE(blk.loadText(text, (int)strlen(text)));
    DataBlock::allowSimpleString = prev;
    blk.setStr("cssText", css);
    EXPECT_TRUE(s->loadScene(blk, nullptr, ""));
    return s;
  }
  // Input, style, layout and element creation as the host's frame runs them, acts times, then one frame drawn
  // on the cleared target and read back.
  static std::vector<uint32_t> hostFrame(vegui::ObjScene &s, int acts = 3, uint32_t clear = 0xFF000000u)
  {
    for (int i = 0; i < acts; i++)
    {
      s.act(0.01f);
      s.beforeRender();
      if (SceneHarness::createElems(s.root))
      {
        s.markChanged();
        s.beforeRender();
      }
    }
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(clear), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    s.render();
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }

  void SetUp() override
  {
    if (!driver->ok)
      GTEST_SKIP() << driver->why;
    ASSERT_EQ(setupError, "");
    driver->oracle.clear();
  }
  void TearDown() override
  {
    if (driver->ok)
      driver->oracle.expectClean();
  }
};
} // namespace vegui_test
