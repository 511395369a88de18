// Edit fields drawn through the GUI renderer on the software driver (one driver start for the program) into
// a 256 x 256 target: the cursor line against the CPU rasteriser, the password mask and the hint against the
// reference composer's text (DejaVu Sans 16 px through FreeType and HarfBuzz).
#include "../support/sceneHarness.h"
#include "../support/scenePixels.h"
#include <vestaTest/cpuRaster.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_font.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/bhvEdit.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/reEdit.h>
#include <veGUI/stdRendElems.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using vesta_test::CpuRaster;

namespace
{
using namespace vegui;
using namespace vegui_test;

constexpr int W = 256, H = 256;

struct EditPixels : vegui_test::ScenePixels<EditPixels>
{
  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI edit pixel test", W, H, "dv"))
      return;
  }
  static void TearDownTestSuite()
  {
    finishSuite();
  }

  // The scene's tree drawn through the GUI context; a few frames, so that the glyphs settle in the atlas.
  static std::vector<uint32_t> draw(SceneHarness &h)
  {
    std::vector<uint32_t> out(size_t(W) * H, 0xDEADBEEFu);
    set_gui_renderer(std_gui_renderer());
    for (int i = 0; i < 4; i++)
    {
      StdGuiRender::reset_per_frame_dynamic_buffer_pos();
      EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
      EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
      StdGuiRender::start_render();
      StdGuiRender::GuiVertex::resetViewTm();
      setViewportSimple(true);
      Tab<Object *> popups(uimem);
      h.scene->root->render(popups, RENDER_STAGE_NORMAL);
      StdGuiRender::end_render();
      d3d::set_render_target();
      d3d::update_screen();
      vesta_frame_no++;
    }
    void *p = nullptr;
    int stride = 0;
    if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
      for (int y = 0; y < H; y++) memcpy(&out[size_t(y) * W], (const char *)p + size_t(y) * stride, W * 4);
    else
      ADD_FAILURE() << "the target could not be read";
    target->unlockimg();
    set_gui_renderer(&h.gui);
    return out;
  }

  // The composer's picture of texts on black (RGB).
  struct TextOp
  {
    int x, y;
    const char *text;
    uint32_t color; // ARGB
  };
  static std::vector<uint8_t> compose(const std::vector<TextOp> &ops)
  {
    std::string json = "{\"size\": [256, 256], \"background\": [0, 0, 0], \"ops\": [";
    for (size_t i = 0; i < ops.size(); i++)
    {
      const uint32_t c = ops[i].color;
      json += (i ? ", " : "") +
              std::string("{\"op\": \"text\", \"font\": \"" FONT_TEST_TTF_DIR "/DejaVuSans.ttf\", \"px\": 16, ") + "\"pen\": [" +
              std::to_string(ops[i].x) + ", " + std::to_string(ops[i].y) + "], \"text\": \"" + ops[i].text + "\", \"color\": [" +
              std::to_string((c >> 16) & 0xFF) + ", " + std::to_string((c >> 8) & 0xFF) + ", " + std::to_string(c & 0xFF) + ", " +
              std::to_string(c >> 24) + "]}";
    }
    json += "]}";
    std::ofstream(fontDir + "/ref.json") << json;
    const std::string cmd = FONT_TEST_PYTHON " " REFCOMPOSE " '" + fontDir + "/ref.json' '" + fontDir + "/ref.raw'";
    if (system(cmd.c_str()) != 0)
    {
      ADD_FAILURE() << "the composer failed: " << cmd;
      return {};
    }
    std::ifstream f(fontDir + "/ref.raw", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  // Pixels further than tol from the composer's in any channel; the lit pixels counted into ink.
  static int countBad(const std::vector<uint32_t> &got, const std::vector<uint8_t> &ref, int tol, int &ink)
  {
    int bad = 0;
    ink = 0;
    if (ref.size() != size_t(W) * H * 3) return -1;
    for (int i = 0; i < W * H; i++)
    {
      const uint32_t c = got[i];
      const int rgb[3] = {int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)};
      ink += rgb[0] + rgb[1] + rgb[2] > 0;
      for (int k = 0; k < 3; k++)
        if (abs(rgb[k] - ref[size_t(i) * 3 + k]) > tol)
        {
          if (bad++ < 6) ADD_FAILURE() << "pixel (" << i % W << ", " << i / W << ") is " << std::hex << c << std::dec;
          break;
        }
    }
    return bad;
  }
};

const char *const scene_text = R"(
edit{ id:t="cur" behaviour:t="edit" re-type:t="edit" size:t="120, 24" pos:t="20, 20" position:t="absolute"
  cursor-color:t="#FFFA1414" }
edit{ id:t="pw" behaviour:t="edit" re-type:t="edit" size:t="120, 24" pos:t="20, 80" position:t="absolute" type:t="password"
  text:t="añb" color:t="#FFFFFFFF" }
edit{ id:t="hint" behaviour:t="edit" re-type:t="edit" size:t="120, 24" pos:t="20, 140" position:t="absolute"
  edit-hint:t="Name" color:t="#FF204060" }
)";
} // namespace

TEST_F(EditPixels, CursorMaskAndHint)
{
  reset_test_registries();
  add_std_rendelem_creator_factory();
  {
    SceneHarness h;
    h.gui.mayKeepText = false; // the recorder's glyph quads are no glyphs for the GUI context
    register_all_std_behaviours();
    ASSERT_TRUE(h.load(scene_text, "edit { font: dv; text-align: left; }"));
    h.frame();
    Object *cur = h.byId("cur"), *pw = h.byId("pw"), *hint = h.byId("hint");
    ASSERT_TRUE(cur && pw && hint);
    RendElemEdit *ce = dynamic_cast<RendElemEdit *>(cur->rendElem), *pe = dynamic_cast<RendElemEdit *>(pw->rendElem);
    ASSERT_TRUE(ce && pe && hint->rendElem);
    ASSERT_STREQ(pe->text, "*\t**");

    // Row 1: the cursor alone, a one-pixel line from y + 2 to y + height - 2; the other fields hidden.
    auto only = [&](Object *shown)
    {
      for (Object *o : {cur, pw, hint})
        o->stProps.stFlags = shown == o ? o->stProps.stFlags & ~OBJFLAG_HIDE : o->stProps.stFlags | OBJFLAG_HIDE;
    };
    only(cur);
    cur->stProps.stFlags |= OBJFLAG_EDIT_CURSOR_VISIBLE;
    ce->updateData(cur);
    ASSERT_TRUE(ce->cursorVisible);
    std::vector<uint32_t> got = draw(h);
    CpuRaster cpu(W, H, 0xFF000000u);
    const float cx = float(ce->x + ce->cursorX);
    cpu.rect(cx, float(ce->y + 2), cx + 1, float(ce->y + ce->height - 2), CpuRaster::unpack(0xFFFA1414u));
    EXPECT_EQ(cpu.compare(got, 1), "") << "the cursor line";

    // Row 2: the mask of a password, three stars at the text offset (the tab draws nothing).
    only(pw);
    got = draw(h);
    int ink = 0;
    EXPECT_EQ(countBad(got, compose({{pe->x + pe->textOfs.x, pe->y + pe->textOfs.y, "***", 0xFFFFFFFFu}}), 2, ink), 0);
    EXPECT_GT(ink, 10) << "the mask is drawn";

    // Row 3: the hint in "color" with every channel at 128/255: (128, 16, 32, 48), left-aligned.
    only(hint);
    got = draw(h);
    FontAttr attr;
    attr.font = (int16_t)StdGuiRender::get_font_id("dv");
    attr.fontHt = 0;
    const IPoint2 ts = get_text_size("Name", attr, false);
    const IPoint2 ofs =
        align_text(TEXT_ALIGN_LEFT, Point2((float)ts.x, (float)ts.y), hint->rendElem->getSize(), hint->rendElem, 0);
    EXPECT_EQ(countBad(got, compose({{hint->rendElem->x + ofs.x, hint->rendElem->y + ofs.y, "Name", 0x80102030u}}), 2, ink), 0);
    EXPECT_GT(ink, 10) << "the hint is drawn";
  }
  reset_test_registries();
}
