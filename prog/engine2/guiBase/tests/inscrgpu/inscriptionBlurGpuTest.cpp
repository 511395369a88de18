// Inscriptions with their blurred copy on the software driver (one driver start for the program): the GUI
// dump carries "gui_blur_gui", so each new inscription queues a quarter-size quad on the atlas's own
// context, and the next chunk another context plays draws that quad into the blurred texture first.
#include <gpuSupport/startedDriver.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuSuite.h"
#include "inscriptionsAtlas.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_font.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <string>

using namespace StdGuiRender;

namespace
{
struct InscriptionBlur : gui_gpu::GpuSuite<InscriptionBlur>
{
  static std::string dir;

  static void SetUpTestSuite()
  {
    if (!startSuite("inscription blur test", SHDUMP_DIR, true)) return;
    char tmpl[] = "/tmp/vesta_inscrgpu_XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/text.dynFont.blk") << "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n"
                                                "font{ name:t=\"text\"; ht:i=16; baseFontData:i=0; }\n";
    init_dynamic_buffers(1024, 64);
    init_render();
    if (!get_stdgui_context()) return (void)(setupError = "init_render made no context");
    const std::string s = "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; } "
                          "genSysTexSz:ip2=256,128; inscriptionsTexSz:ip2=256,128; fontbins{ f:t=\"" +
                          dir + "/text\"; }";
    DataBlock blk;
    if (!blk.loadText(s.c_str(), (int)s.size(), "fonts.blk")) return (void)(setupError = "settings");
    init_fonts(blk);
    if (get_fonts_count() != 1) setupError = "no font";
  }
  static void TearDownTestSuite()
  {
    close_fonts();
    close_render();
    finishSuite();
  }
};
std::string InscriptionBlur::dir;
} // namespace

TEST_F(InscriptionBlur, TheNextForeignChunkPlaysTheQueuedCopies)
{
  InscriptionsAtlas &a = inscr_atlas;
  ASSERT_NE(a.blurTex, nullptr) << "the dump has gui_blur_gui";
  ASSERT_GE(a.blurTexId, 0);

  // Clear the blurred texture, then make two inscriptions: both wait in one open chunk.
  ASSERT_TRUE(d3d::set_render_target(0, a.blurTex, 0, false));
  ASSERT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0u), 0.f, 0));
  d3d::set_render_target();
  reset_per_frame_dynamic_buffer_pos();
  const uint32_t k1 = create_inscription(0, 1.f, "Blurred"), k2 = create_inscription(0, 1.f, "Twice");
  ASSERT_NE(k1, 0u);
  ASSERT_NE(k2, 0u);
  EXPECT_TRUE(a.blurChunkOpen);

  // The main context's frame closes and plays it before its own.
  BaseTexture *target = d3d::create_tex(nullptr, 64, 64, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "inscr main target");
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(d3d::set_render_target(0, target, 0, false));
  start_render();
  EXPECT_TRUE(a.blurChunkOpen) << "opening a frame plays nothing yet";
  end_render();
  d3d::set_render_target();
  EXPECT_FALSE(a.blurChunkOpen);

  // The chunk was played into the blurred texture: one element per queued quad batch, validation clean.
  // The test dump's "gui_blur_gui" binds no GUI variables, so its pixels are not compared here.
  EXPECT_FALSE(a.ctx->isInRender);
  EXPECT_EQ(a.ctx->currentChunk, -1);

  // Nothing new: the next frame plays no blur chunk.
  ASSERT_TRUE(d3d::set_render_target(0, target, 0, false));
  start_render();
  end_render();
  d3d::set_render_target();
  EXPECT_FALSE(a.blurChunkOpen);
  target->destroy();
  vesta_frame_no++;
}
