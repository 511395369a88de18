// Formatted text drawn on the software driver (one driver start for the program): markup laid out by the
// text-area behaviour into a 200-px wide element, read back from a 256 x 256 target and compared with the
// reference composer's FreeType picture of the same pieces at the pens the element draws them at.
#include "../support/testRegistry.h"
#include "bhvTextArea.h"
#include "../support/scenePixels.h"

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <gui/ves_font.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElemsExt.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using namespace vegui;
using TA = RendElemTextArea;

// Shared by the render target, the root element and the reference picture, which are compared
// pixel by pixel and so must keep one size.
constexpr int W = 256, H = 256;

struct FormattedPixels : vegui_test::ScenePixels<FormattedPixels>
{
  static void SetUpTestSuite()
  {
    // When the suite cannot start, nothing is registered and no renderer is installed.
    if (!startSuite("veGUI formatted text area pixel test", W, H, "text"))
      return;
    add_std_rendelem_creator_factory();
    register_std_behaviour_text_area();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite()
  {
    finishSuite();
  }
  // Draws the scene once over opaque black, the background the reference uses too, and returns the
  // pixels. Popups that render() collects are not drawn here.
  static std::vector<uint32_t> frame(ObjScene &scene)
  {
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
    StdGuiRender::start_render();
    setViewportSimple(true);
    Tab<Object *> popups(uimem);
    scene.root->render(popups, RENDER_STAGE_NORMAL);
    StdGuiRender::end_render();
    // The target is unbound before it is read back.
    d3d::set_render_target();
    std::vector<uint32_t> out = readTarget();
    d3d::update_screen();
    // No main loop runs in this program, so the frame number is advanced by hand.
    vesta_frame_no++;
    return out;
  }
};
} // namespace

TEST_F(FormattedPixels, FormattedLinesMatchTheReferenceComposer)
{
  ObjScene scene(nullptr, 1 << 16);
  scene.root = new Object(scene, nullptr, -1, -1);
  scene.root->props.setProp(PROPID_RE_TYPE, "root");
  Object *o = new Object(scene, scene.root, -1, -1);
  scene.root->children.push_back(o);
  o->props.setProp(PROPID_RE_TYPE, "TextArea");
  o->props.setProp(PROPID_COLOR, "#FFFFFFFF");
  o->props.setProp(PROPID_FONT, "text");
  o->props.setProp(PROPID_WIDTH, "200");
  scene.root->applyCss(true, false);
  scene.root->renderCreate();
  // No layout pass runs here, so the test itself gives the root and the text element their
  // positions and sizes.
  scene.root->rendElem->x = scene.root->rendElem->y = 0;
  scene.root->rendElem->width = W, scene.root->rendElem->height = H;
  o->renderCreate();
  TA *e = dynamic_cast<TA *>(o->rendElem);
  ASSERT_NE(e, nullptr);
  // The height of 10 is deliberately too small for the text: the later check for more than 54 px
  // can pass just if formatting has written a new height.
  e->x = 20, e->y = 30, e->width = 200, e->height = 10;
  e->update(o);
  ASSERT_EQ(text_area_bhv().textFormatting(o,
              "Plain text in <color=#FFFF8040>orange</color> then white again, wrapped<br>after a break", false, -1),
    TextAreaBhv::FORMAT_DONE);
  // The <br> alone makes two lines, so a third one proves that the text also wrapped at 200 px.
  ASSERT_GE(e->lines.size(), 3);
  EXPECT_GT(e->height, 3 * 18) << "the element took the height of its lines";

  // The pens the element draws at: each line's baseline below the previous line, runs side by side.
  std::string ops;
  int ly = e->y + e->paddingT;
  for (const TA::TextLines *l : e->lines)
  {
    // A line takes its height plus 2 px. With a height of 20 and a descent of 4, the baseline lies
    // 17 px below the line's top and the next line starts 5 px further down, 22 in all.
    ly += l->height - l->descent + 1;
    int lx = e->x + l->x;
    for (const TA::TextChunk *c : l->chunks)
    {
      // Chunks without a colour of their own are drawn in the object's colour, set to white above.
      const uint32_t col = c->defColor ? 0xFFFFFFFFu : c->color.u;
      // The chunk text goes into the JSON unescaped, so the sample text must hold no quotes or
      // backslashes.
      ops += std::string(ops.empty() ? "" : ", ") + "{\"op\": \"text\", \"font\": \"" FONT_TEST_TTF_DIR
             "/DejaVuSans.ttf\", \"px\": 16, \"pen\": [" + std::to_string(lx) + ", " + std::to_string(ly) +
             "], \"text\": \"" + c->text + "\", \"color\": [" + std::to_string((col >> 16) & 255) + ", " +
             std::to_string((col >> 8) & 255) + ", " + std::to_string(col & 255) + ", 255]}";
      lx += c->width;
    }
    ly += l->descent + 1;
  }

  // The glyphs settle into the atlas within a few frames.
  std::vector<uint32_t> img;
  for (int i = 0; i < 6; i++)
    img = frame(scene);

  // The temporary stream closes at the end of the statement, so the file is complete when the
  // command below reads it.
  std::ofstream(fontDir + "/formatted.json") << "{\"size\": [" << W << ", " << H << "], \"background\": [0, 0, 0], \"ops\": ["
                                         << ops << "]}";
  const std::string cmd = FONT_TEST_PYTHON " " REFCOMPOSE " '" + fontDir + "/formatted.json' '" + fontDir + "/ref.raw'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::ifstream f(fontDir + "/ref.raw", std::ios::binary);
  const std::vector<uint8_t> ref((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The reference holds three bytes per pixel, red first, without alpha or row padding.
  ASSERT_EQ(ref.size(), size_t(W) * H * 3);
  int bad = 0, ink = 0, orange = 0;
  for (int i = 0; i < W * H; i++)
  {
    const uint32_t c = img[i];
    const int got[3] = {int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)};
    ink += got[0] > 0;
    // Matches the markup colour, 255, 128, 64, with some room. Grey edge pixels of white text
    // cannot pass, because a red above 200 there means a blue above 200.
    orange += got[0] > 200 && got[1] > 80 && got[1] < 180 && got[2] < 100;
    for (int k = 0; k < 3; k++)
      if (abs(got[k] - ref[i * 3 + k]) > 24)
      {
        // The message is limited to the first eight pixels, but the count goes on. The break below
        // makes a pixel count once, however many of its channels differ.
        if (bad++ < 8)
          ADD_FAILURE() << "pixel (" << i % W << ", " << i / W << ") is " << std::hex << (c & 0xFFFFFF) << ", reference "
                        << int(ref[i * 3]) << " " << int(ref[i * 3 + 1]) << " " << int(ref[i * 3 + 2]);
        break;
      }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(ink, 300) << "nothing drawn";
  EXPECT_GT(orange, 20) << "the coloured piece";
}
