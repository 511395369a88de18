// Slide list boxes drawn through the GUI renderer on the software driver (one driver start): frames in the
// middle of a slide against the CPU rasteriser drawing the row clipped between the arrows.
#include "../support/stdScenePixels.h"

#include <veGUI/factoryRendElem.h>
#include <veGUI/sceneEventNames.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
using namespace vegui;
constexpr int W = 256, H = 256;
const E3DCOLOR GREY(0xFF787878u), RED(0xFFFA1414u), BLUE(0xFF1E3CF0u), GREEN(0xFF14E628u);

struct SlidePixels : vegui_test::StdScenePixels<SlidePixels>
{
  static void SetUpTestSuite() { startStdSuite("veGUI slide list pixel test", W, H); }
};

// A horizontal box of 120 x 40 at (20, 20) with four 40-pixel items; the arrows are 40 x 40 squares, so the row
// shows through the 40 pixels between x 60 and 100.
const char *const slide_scene = R"(
box{ id:t="root" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="sl" behaviour:t="listbox+slide" position:t="absolute" pos:t="20, 20" size:t="120, 40" flow:t="horizontal"
    slide-time:t="120"
    box{ class:t="r" size:t="40, 40" } box{ class:t="g" size:t="40, 40" }
    box{ class:t="u" size:t="40, 40" } box{ class:t="r" size:t="40, 40" } } }
)";
const char *const css = "#root { background-color: #FF787878; }\n"
                        ".r { background-color: #FFFA1414; }\n"
                        ".g { background-color: #FF14E628; }\n"
                        ".u { background-color: #FF1E3CF0; }\n";
} // namespace

TEST_F(SlidePixels, Rows)
{
  struct Row
  {
    const char *name;
    std::function<void()> run;
  } rows[] = {
    {"mid-slide frames clipped between the arrows",
      [] {
        std::unique_ptr<ObjScene> s = loadScene(slide_scene, css);
        for (int i = 0; i < 8; i++) hostFrame(*s); // the first placement ends
        Object *sl = s->findObject("sl", nullptr, PROPID_ID);
        ASSERT_NE(sl, nullptr);
        auto aux = [&](const char *n) { return (Object *)(intptr_t)sl->stProps.getProp(get_prop_name_id(n), 0); };
        Object *l = aux("slide_list_box_elemnt_list"), *down = aux("slide_list_box_elemnt_button_down");
        ASSERT_TRUE(l && down && l->rendElem);
        IBehaviour *b = get_gui_behaviour(get_gui_behaviour_id("listbox+slide"));
        ASSERT_EQ(b->receiveEvent(sl, EVENT_CLICK, down, nullptr, INITIALIZER_INPUT), 10);
        const E3DCOLOR colours[4] = {RED, GREEN, BLUE, RED};
        // Each frame acts 30 ms: a quarter of the 120 ms slide from 40 to 0.
        for (int expect : {30, 20, 10, 0})
        {
          SCOPED_TRACE(expect);
          std::vector<uint32_t> got = hostFrame(*s);
          int px = -1, py = -1;
          l->finalProps.getPropInt2(PROPID_POS, px, py);
          EXPECT_EQ(px, expect);
          Boxes o;
          o.box(0, 0, W, H, GREY);
          for (int i = 0; i < 4; i++)
          {
            IRenderElem *re = sl->children[i]->rendElem;
            ASSERT_NE(re, nullptr);
            const float left = std::max(60.f, float(re->x)), right = std::min(100.f, float(re->x + re->width));
            if (left < right) o.box(left, float(re->y), right, float(re->y + re->height), colours[i]);
          }
          EXPECT_EQ(o.cpu.compare(got), "") << "pixels off the rasteriser's";
        }
      }},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.name);
    r.run();
  }
}
