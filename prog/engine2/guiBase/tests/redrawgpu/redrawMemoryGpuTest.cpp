// Redraws on the software driver (one driver start for the program) as a launcher makes them while it
// downloads: a few hundred whole frames through the module's free functions, each with other constants for
// the GUI shader (plain and textured boxes, DejaVu Sans text in every effect and with a second texture, the
// colour matrix, a mask) and a changing progress line. What the process holds must stay where it was after
// a warm-up: a driver that turned each change of the constants into a compiled copy of a shader, or a cache
// that grew with the strings, would grow it by megabytes.
#include <gpuSupport/startedDriver.h>
#include <vestaTest/cpuRaster.h>
#include <vestaTest/processMemory.h>
#include <vestaTest/tempDir.h>

#include "font.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuSuite.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/restartProc.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

using namespace StdGuiRender;
using vesta_test::CpuRaster;

// Freed blocks are reused at once, so that the sanitizer's bookkeeping of ever new addresses (their shadow)
// does not stand in the way of what the frames hold.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=0"; }

namespace
{
constexpr int W = 128, H = 96;

struct RedrawMemory : gui_gpu::GpuSuite<RedrawMemory>
{
  static BaseTexture *target;
  static vesta_test::TempDir *dir;
  static int checkerId, maskId;

  static void SetUpTestSuite()
  {
    if (!startSuite("GUI redraw memory test", SHDUMP_DIR)) return;
    dir = new vesta_test::TempDir("vesta_redrawgpu_");
    dir->write("text.dynFont.blk", "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"text\"; ht:i=14; baseFontData:i=0; }\n");
    dir->write("fonts.blk", "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; }\nfontbins{ f:t=\"" +
                              dir->path("text") + "\"; }\n");
    init_dynamic_buffers(1024, 64);
    startup_gui_base(dir->path("fonts.blk").c_str());
    startup_game(RESTART_ALL);
    if (!get_stdgui_context()) return (void)(setupError = "GUIbase made no context");
    if (get_fonts_count() != 1) return (void)(setupError = "GUIbase loaded no font");
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "gui redraw target");
    CpuRaster::Texture checker = CpuRaster::Texture::checker(16, 16, 4, 0xFFE03010u, 0x801040C0u);
    checkerId = gui_gpu::register_checker(checker, "gui_redraw_checker", TEXFILTER_SMOOTH);
    CpuRaster::Texture mask = CpuRaster::Texture::checker(8, 8, 2, 0xFF808080u, 0x40808080u);
    maskId = gui_gpu::register_checker(mask, "gui_redraw_mask", TEXFILTER_POINT);
    if (!target || checkerId < 0 || maskId < 0) setupError = "textures were not made";
  }
  static void TearDownTestSuite()
  {
    gui_gpu::unregister_checker(checkerId);
    gui_gpu::unregister_checker(maskId);
    if (target) target->destroy();
    target = nullptr;
    shutdown_game(RESTART_ALL);
    finishSuite();
    delete dir;
    dir = nullptr;
  }

  // Frame i, drawn and ended as a real one (read back, presented, counted); the target's texels.
  static std::vector<uint32_t> frame(int i)
  {
    reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF183050u), 0.f, 0));
    start_render();
    set_color(E3DCOLOR(40 + i % 200, 90, 160));
    render_box(0, 0, W, 20);

    // A textured box: under a colour matrix every other frame, masked every third.
    if (i % 3 == 0)
      set_mask_texture(maskId, Point3(1 / 32.f, 0, i % 7 / 7.f), Point3(0, 1 / 32.f, 0));
    if (i % 2) set_picquad_color_matrix_saturate(i % 11 / 10.f);
    set_textures(checkerId, -1);
    set_color(E3DCOLOR(255, 255, 255, 200 + i % 50));
    set_alpha_blend(1);
    render_rect_t(4, 24, 36, 56, Point2(0, 0), Point2(1, 1));
    set_picquad_color_matrix(nullptr);
    set_mask_texture(-1, Point3(0, 0, 0), Point3(0, 0, 0));
    set_textures(-1, -1);

    // The progress line in each effect, its colour, strength and offset moving, over the checker as the
    // second texture every other effect.
    char line[64];
    snprintf(line, sizeof(line), "%d%% %d.%d KB/s", i % 101, 80 + i % 90, i % 10);
    set_font(0);
    for (int fx = FFT_NONE; fx <= FFT_OUTLINE; fx++)
    {
      set_draw_str_attr(FontFxType(fx), 1 + i % 2, 1, E3DCOLOR(i % 256, 40, 200, 255), 16 + i % 32);
      set_draw_str_texture((fx + i) % 2 ? checkerId : -1);
      set_color(E3DCOLOR(250, 240, 10 + fx * 40));
      goto_xy(40, 34 + 14 * fx);
      draw_str(line);
    }
    set_draw_str_attr(FFT_NONE, 0, 0, E3DCOLOR(0u), 32);
    set_draw_str_texture(-1);
    end_render();
    d3d::set_render_target();
    std::vector<uint32_t> out = readTarget(target, W, H);
    d3d::update_screen();
    vesta_frame_no++;
    return out;
  }
};
BaseTexture *RedrawMemory::target = nullptr;
vesta_test::TempDir *RedrawMemory::dir = nullptr;
int RedrawMemory::checkerId = -1, RedrawMemory::maskId = -1;
} // namespace

TEST_F(RedrawMemory, FramesWithChangingConstantsLeaveNothingBehind)
{
  // The warm-up sees every combination of the frames below and every glyph of the line, and brings the
  // driver's ring of upload pages to the number it keeps.
  constexpr int WARM = 600, FRAMES = 300;
  for (int i = 0; i < WARM; i++) frame(i);
  const vesta_test::ProcessMemory before = vesta_test::process_memory();
  ASSERT_GE(before.residentBytes, 0);
  ASSERT_GE(before.mappings, 0);
  std::vector<uint32_t> last;
  for (int i = WARM; i < WARM + FRAMES; i++) last = frame(i);
  const vesta_test::ProcessMemory after = vesta_test::process_memory();
  // The frames drew: the text's part of the target, right of the box, holds more than the background.
  ASSERT_EQ(last.size(), size_t(W) * H);
  int ink = 0;
  for (int y = 24; y < H; y++)
    for (int x = 40; x < W; x++) ink += last[size_t(y) * W + x] != 0xFF183050u;
  EXPECT_GT(ink, 100);
  // A compiled copy of the pixel shader costs about a megabyte and three mappings on this driver.
  EXPECT_LT(after.residentBytes - before.residentBytes, 4ll << 20)
    << FRAMES << " frames: " << before.residentBytes << " to " << after.residentBytes << " bytes resident";
  EXPECT_LT(after.mappings - before.mappings, 12) << FRAMES << " frames: " << before.mappings << " to " << after.mappings << " mappings";
}
