// Text areas drawn on the software driver (one driver start for the program), white DejaVu Sans on black,
// compared with the reference composer's picture of the same runs at the same pens: the last visible line
// ending in "...", a run already ending in "..." kept, the lines below the pare point left out, and a centred
// line placed without its trailing spaces.
#include "../support/testRegistry.h"
#include "../support/scenePixels.h"

#include "font.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/restartProc.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/stdRendElemsExt.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using namespace vegui;
using TA = RendElemTextArea;

// Three text areas are filled with hand-built lines, drawn in one scene and checked pixel by pixel
// against a picture made by an external Python composer. For each visible run the test also
// records a drawing operation with the expected pen, writes these operations to areas.json, runs
// the composer and reads its raw RGB output back. The scene is drawn several times and only the
// last image is compared.
constexpr int W = 256, H = 256;

// One text area: its box, alignment, pare mode and lines of runs.
struct Area
{
  int x, y, w, h;
  const char *align;
  bool pare;
  std::vector<std::vector<const char *>> lines;
};

struct TextAreaPixels : vegui_test::ScenePixels<TextAreaPixels>
{
  static void SetUpTestSuite()
  {
    // The last argument is the name the test later uses to look up the font.
    if (!startSuite("veGUI text area pixel test", W, H, "text"))
      return;
    add_std_rendelem_creator_factory();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite()
  {
    finishSuite();
  }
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
    d3d::set_render_target();
    // The pixels are read before the screen update, and the frame number then moves on so that the
    // next call counts as a new frame.
    std::vector<uint32_t> out = readTarget();
    d3d::update_screen();
    vesta_frame_no++;
    return out;
  }
};
} // namespace

TEST_F(TextAreaPixels, LinesMatchTheReferenceComposer)
{
  const Area areas[] = {
    {10, 10, 200, 50, nullptr, true, {{"Alpha"}, {"Beta", " two"}, {"Gamma"}}},
    {10, 80, 200, 30, "center", false, {{"Hi  "}}},
    {10, 130, 200, 50, nullptr, true, {{"One"}, {"Be..."}, {"Three"}}},
  };
  const int font = StdGuiRender::get_font_id("text");
  ASSERT_GE(font, 0);
  FontAttr attr;
  attr.font = (int16_t)font;

  ObjScene scene(nullptr, 1 << 16);
  scene.root = new Object(scene, nullptr, -1, -1);
  scene.root->props.setProp(PROPID_RE_TYPE, "root");
  std::vector<Object *> objs;
  for (const Area &a : areas)
  {
    Object *o = new Object(scene, scene.root, -1, -1);
    scene.root->children.push_back(o);
    o->props.setProp(PROPID_RE_TYPE, "TextArea");
    o->props.setProp(PROPID_COLOR, "#FFFFFFFF");
    if (a.align)
      o->props.setProp(PROPID_TEXT_ALIGN, a.align);
    if (a.pare)
      o->props.setProp(PROPID_STR_PARE, "yes");
    objs.push_back(o);
  }
  scene.root->applyCss(true, false);
  scene.root->renderCreate();
  // There is no layout pass, so the root's box is set by hand, as the areas' boxes are below.
  scene.root->rendElem->x = scene.root->rendElem->y = 0;
  scene.root->rendElem->width = W, scene.root->rendElem->height = H;
  std::string ops;
  auto text = [&](const char *s, int x, int y) {
    // The string goes into the JSON unescaped, so it must not hold quotes or backslashes. A comma
    // is put before every operation but the first.
    ops += std::string(ops.empty() ? "" : ", ") + "{\"op\": \"text\", \"font\": \"" FONT_TEST_TTF_DIR
           "/DejaVuSans.ttf\", \"px\": 16, \"pen\": [" + std::to_string(x) + ", " + std::to_string(y) +
           "], \"text\": \"" + s + "\", \"color\": [255, 255, 255, 255]}";
  };
  for (size_t i = 0; i < std::size(areas); i++)
  {
    const Area &a = areas[i];
    Object *o = objs[i];
    o->renderCreate();
    TA *e = dynamic_cast<TA *>(o->rendElem);
    ASSERT_NE(e, nullptr);
    e->x = a.x, e->y = a.y, e->width = a.w, e->height = a.h;
    e->update(o);
    Tab<TA::TextLines *> lines(tmpmem);
    for (const auto &l : a.lines)
    {
      // The lines and runs are allocated here and handed over to the element; the test doesn't
      // free them.
      TA::TextLines *tl = new TA::TextLines;
      tl->height = 20, tl->descent = 4;
      for (const char *s : l)
      {
        TA::TextChunk *c = new TA::TextChunk;
        c->setText(s);
        c->attr = attr;
        c->defColor = true;
        // The width is that of the text as given, before any "..." is added.
        c->width = (int16_t)get_text_width((int)strlen(s), s, attr);
        tl->chunks.push_back(c);
      }
      lines.push_back(tl);
    }
    ASSERT_TRUE(e->specDataIo(RETEXTAREA_REPLACE_LINES, &lines, o));
  }
  // The pens the element draws at: baselines at y + 17 and y + 39; a run advances by its width.
  TA *pared = dynamic_cast<TA *>(objs[0]->rendElem);
  text("Alpha", 10, 27);
  text("Beta", 10, 49);
  // The second run starts where "Beta" ends, and the dots belong to this run because it is the
  // last on the last visible line.
  text(" two...", 10 + pared->lines[1]->chunks[0]->width, 49);
  const int hi = get_text_width(2, "Hi", attr);
  // If spaces had no width, the centring check would pass whether or not they were left out.
  ASSERT_GT(get_text_width(2, "  ", attr), 0);
  EXPECT_EQ(dynamic_cast<TA *>(objs[1]->rendElem)->lines[0]->x, (200 - hi) / 2) << "centred without the spaces";
  // With "Hi" 16 pixels wide, for example, the line starts at (200 - 16) / 2 = 92 and the pen is
  // at 102. Counting the spaces would move it left by half their width.
  text("Hi  ", 10 + (200 - hi) / 2, 97);
  text("One", 10, 147);
  text("Be...", 10, 169);

  // The glyphs settle into the atlas within a few frames.
  std::vector<uint32_t> img;
  for (int i = 0; i < 6; i++)
    img = frame(scene);

  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the composer reads it.
  std::ofstream(fontDir + "/areas.json") << "{\"size\": [" << W << ", " << H << "], \"background\": [0, 0, 0], \"ops\": ["
                                     << ops << "]}";
  const std::string cmd = FONT_TEST_PYTHON " " REFCOMPOSE " '" + fontDir + "/areas.json' '" + fontDir + "/ref.raw'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::ifstream f(fontDir + "/ref.raw", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> ref((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Three bytes for each pixel, 196608 in all. The comparison loop indexes ref without further
  // checks.
  ASSERT_EQ(ref.size(), size_t(W) * H * 3);
  int bad = 0, ink = 0;
  for (int i = 0; i < W * H; i++)
  {
    const uint32_t c = img[i];
    // Pixels are ARGB words and the reference is in R, G, B order: 0xFF102030 gives 16, 32, 48.
    const int got[3] = {int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)};
    // The text is white on black, so the red channel alone shows whether a pixel has ink. The
    // count catches the case where both pictures are blank.
    ink += got[0] > 0;
    for (int k = 0; k < 3; k++)
      if (abs(got[k] - ref[i * 3 + k]) > 2)
      {
        // Only the first eight differing pixels are printed, but all are counted, once each
        // because of the break.
        if (bad++ < 8)
          ADD_FAILURE() << "pixel (" << i % W << ", " << i / W << ") is " << std::hex << (c & 0xFFFFFF) << ", reference "
                        << int(ref[i * 3]) << " " << int(ref[i * 3 + 1]) << " " << int(ref[i * 3 + 2]);
        break;
      }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(ink, 100) << "nothing drawn";
}
