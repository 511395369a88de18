// Twelve flat boxes in a 240 px flowing panel drawn on the software driver (one driver start) into a 256 x 256
// target; the drawn boxes sit where headless Chromium puts the same boxes in a wrapping flexbox.
#include "../support/sceneHarness.h"
#include "../support/scenePixels.h"
#include <vestaTest/textFiles.h>
// The browser fixture reads its log through a read_file of the including program.
inline std::string read_file(const std::string &path)
{
  std::string out;
  read_whole_file(path, out);
  return out;
}
#include <vestaTest/headlessBrowser.h>
#include <vestaTest/tempDir.h>

#include <gui/ves_stdGuiRender.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
using namespace vegui;

constexpr int W = 256, H = 256, PANEL = 240, N = 12;

struct Box
{
  int w, h, ml;
  uint32_t rgb;
};
// Only left margins: the flow's collapsed gap (the larger of the two margins) is then the CSS sum.
const Box BOXES[N] = {{50, 20, 0, 0xFF0000}, {30, 20, 6, 0x00FF00}, {70, 20, 4, 0x0000FF}, {40, 20, 10, 0xFFFF00},
  {60, 20, 2, 0xFF00FF}, {20, 20, 8, 0x00FFFF}, {80, 20, 5, 0x800000}, {35, 20, 3, 0x008000}, {45, 20, 12, 0x000080},
  {55, 20, 1, 0x808000}, {25, 20, 7, 0x800080}, {65, 20, 9, 0x008080}};

std::string scene_text()
{
  std::string s = "root{ re-type:t=\"root\" background-color:t=\"#FF000000\" position:t=\"absolute\" pos:t=\"0, 0\" "
                  "size:t=\"256, 256\"\n panel{ id:t=\"p\" behaviour:t=\"flow\" flow:t=\"h-flow\" position:t=\"absolute\" "
                  "pos:t=\"0, 0\" size:t=\"240, 200\"\n";
  for (const Box &b : BOXES)
  {
    char line[200];
    snprintf(line, sizeof(line), "  b{ size:t=\"%d, %d\" margin:t=\"%d, 0, 0, 0\" background-color:t=\"#FF%06X\" }\n", b.w, b.h,
      b.ml, b.rgb);
    s += line;
  }
  return s + "} }";
}

// The same boxes in a wrapping flexbox, laid out by the browser: "x,y" per box.
std::string flexbox_script()
{
  std::string kids;
  for (const Box &b : BOXES)
    kids += "<div style=\"flex:none;box-sizing:border-box;width:" + std::to_string(b.w) + "px;height:" + std::to_string(b.h) +
            "px;margin:0 0 0 " + std::to_string(b.ml) + "px\"></div>";
  return "(function(){document.body.style.margin='0';document.body.innerHTML='<div id=\"p\" style=\"display:flex;"
         "flex-wrap:wrap;align-items:flex-start;width:" +
         std::to_string(PANEL) + "px;margin:0;padding:0\">" + kids +
         "</div>';return Array.from(document.getElementById('p').children).map(function(e){var r=e.getBoundingClientRect();"
         "return Math.round(r.left)+','+Math.round(r.top);}).join(' ');})()";
}

struct FlowPixels : vegui_test::ScenePixels<FlowPixels>
{
  static void SetUpTestSuite()
  {
    // The scenes carry the standard tooltip, whose text area formats text at load: fonts start.
    if (!startSuite("veGUI flow pixel test", W, H, "text"))
      return;
    add_std_rendelem_creator_factory();
    register_all_std_behaviours();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite() { finishSuite(); }

  static std::vector<uint32_t> frame(ObjScene &scene)
  {
    scene.act(0.01f);
    scene.beforeRender();
    if (vegui_test::SceneHarness::createElems(scene.root))
    {
      scene.markChanged();
      scene.beforeRender();
    }
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    setViewportSimple(true);
    scene.rendObjs.clear();
    Tab<Object *> popups(uimem);
    scene.root->render(popups, RENDER_STAGE_NORMAL);
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }
  // "x,y" of the top-left texel of each box's colour, "-" for a box not drawn.
  static std::string drawnBoxes(const std::vector<uint32_t> &img)
  {
    std::string r;
    for (const Box &b : BOXES)
    {
      std::string at = "-";
      for (int i = 0; i < W * H && at == "-"; i++)
        if ((img[i] & 0xFFFFFF) == b.rgb)
          at = std::to_string(i % W) + "," + std::to_string(i / W);
      r += (r.empty() ? "" : " ") + at;
    }
    return r;
  }
  void flowMatchesFlexbox();
};

void FlowPixels::flowMatchesFlexbox()
{
  ObjScene scene(nullptr, 1 << 18);
  scene.calc->rootWidth = W, scene.calc->rootHeight = H;
  const std::string text = scene_text();
  DataBlock blk;
  const bool prev = DataBlock::allowSimpleString;
  DataBlock::allowSimpleString = true;
  ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size()));
  DataBlock::allowSimpleString = prev;
  ASSERT_TRUE(scene.loadScene(blk, nullptr, ""));
  std::vector<uint32_t> img;
  // The flow writes the breaks after a layout; the next one places the boxes (bounded).
  for (int i = 0; i < 6; i++)
    img = frame(scene);
  ASSERT_FALSE(scene.isChanged) << "the layout settles";
  const std::string drawn = drawnBoxes(img);

  // The boxes in rows, from the layout as drawn: the first of each row at its left margin.
  Object *p = scene.findObject("p", scene.root, PROPID_ID);
  ASSERT_NE(p, nullptr);
  std::string placed;
  for (Object *c : p->children)
    placed += (placed.empty() ? "" : " ") + std::to_string(c->rendElem->x) + "," + std::to_string(c->rendElem->y);
  EXPECT_EQ(drawn, placed) << "drawn where laid out";

  if (!HeadlessBrowser::available())
  {
    ADD_FAILURE() << "no headless browser at " << HeadlessBrowser::BROWSER;
    return;
  }
  vesta_test::TempDir profile("flowPixelsBrowser");
  HeadlessBrowser browser(profile.path("profile"));
  ASSERT_NE(browser.devtoolsPort, 0) << "the browser did not open its DevTools socket";
  Json::Value v;
  for (int i = 0; i < 50 && !v.isString(); i++) // the page may still be loading: ask again, bounded
  {
    v = browser.evaluate(flexbox_script());
    if (!v.isString())
      usleep(100000);
  }
  ASSERT_TRUE(v.isString()) << "no answer from the page";
  EXPECT_EQ(drawn, v.asString()) << "the flexbox layout";
}

TEST_F(FlowPixels, Rows)
{
  SCOPED_TRACE("flow matches a wrapping flexbox");
  flowMatchesFlexbox();
}
} // namespace
