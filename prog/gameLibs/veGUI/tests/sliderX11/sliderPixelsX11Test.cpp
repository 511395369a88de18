// A slider and a progress bar on a loaded scene with the standard elements: XTest moves and button events reach
// the scene through the mouse driver on an X server of the program's own, and every frame is drawn through the
// GUI renderer on the software driver into a 256 x 256 target and read back. The slider's button is where the
// value puts it; the bar fills its share of columns.
#include "../support/pointerPixels.h"
#include <veGUI/guiUtils.h>

#include <math.h>

namespace
{
constexpr uint32_t GREY = 0xFF787878u, RED = 0xFFFA1414u, GREEN = 0xFF14E628u, BLUE = 0xFF1E3CF0u;

// A grey slider track at (28,40)-(228,56) with a described red 10 x 16 button, and a progress bar at
// (28,100)-(228,120) that fills in green.
constexpr int TX = 28, TY = 40, TW = 200, TH = 16, BW = 10;
constexpr int PX = 28, PY = 100, PW = 200, PH = 20;
const char *const scene_text = R"(
box{ id:t="s" position:t="absolute" pos:t="28, 40" size:t="200, 16" behaviour:t="slider" min:t="0" max:t="10"
  box{ id:t="knob" size:t="10, 16" } }
box{ id:t="p" position:t="absolute" pos:t="28, 100" size:t="200, 20" behaviour:t="progress" re-type:t="progress"
  min:t="0" max:t="100" }
)";
const char *const scene_css = "#s { background-color: #FF787878; } #knob { background-color: #FFFA1414; } "
                              "#p { foreground-color: #FF14E628; }";
struct SliderPixels : vegui_test::PointerPixels<SliderPixels>
{
  static constexpr const char *title = "veGUI slider pixel test";
  static inline const char *const sceneText = scene_text;
  static inline const char *const sceneCss = scene_css;
  static bool listensFor(int ev) { return ev == vegui::EVENT_CHANGE_VALUE || ev == vegui::EVENT_END_EDIT; }
};
} // namespace

TEST_F(SliderPixels, TheButtonFollowsADragAndTheBarFillsItsShare)
{
  std::vector<uint32_t> px;
  for (int i = 0; i < 3; i++)
    px = frame();
  ASSERT_NE(scene->root, nullptr);
  vegui::Object *s = scene->findObject("s", scene->root, vegui::PROPID_ID);
  vegui::Object *p = scene->findObject("p", scene->root, vegui::PROPID_ID);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(bbox(px, RED), (std::vector<int>{TX, TY, TX + BW, TY + TH})) << "value 0: the button at the start";

  // Pressed in the middle of the track, then dragged back to the start and across point by point.
  ASSERT_TRUE(pointerTo(TX + TW / 2, TY + TH / 2));
  frame();
  ASSERT_TRUE(button(true));
  px = frame();
  int v = -1;
  EXPECT_TRUE(vegui::get_value_int(s, v));
  EXPECT_EQ(v, 5);
  for (int point = 0; point <= 10; point++)
  {
    SCOPED_TRACE(point);
    // The pointer on the point itself: p = point / 10.
    ASSERT_TRUE(pointerTo(TX + point * TW / 10, TY + TH / 2));
    px = frame();
    EXPECT_TRUE(vegui::get_value_int(s, v));
    EXPECT_EQ(v, point);
    const double ratio = point / 10.0;
    const int bx = (int)(TX + ratio * TW - ratio * BW), by = TY; // a button as high as the track
    std::vector<int> r = bbox(px, RED);
    EXPECT_NEAR(r[0], bx, 1);
    EXPECT_NEAR(r[1], by, 1);
    EXPECT_NEAR(r[2], bx + BW, 1);
    EXPECT_EQ(at(px, std::max(TX, bx - 2), TY + 8), bx - 2 >= TX ? GREY : RED) << "the track shows beside it";
  }
  ASSERT_TRUE(button(false));
  frame();
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.back(), vegui::EVENT_END_EDIT);

  // The bar: the green columns of its middle row.
  const struct
  {
    int value;
    double ratio;
  } fills[] = {{0, 0.0}, {37, 0.37}, {100, 1.0}};
  for (const auto &f : fills)
  {
    SCOPED_TRACE(f.value);
    vegui::set_value_int(p, f.value);
    px = frame();
    int cols = 0, first = -1;
    for (int x = 0; x < W; x++)
      if (at(px, x, PY + PH / 2) == GREEN)
      {
        cols++;
        if (first < 0)
          first = x;
      }
    const double want = f.ratio * PW;
    EXPECT_GE(cols, (int)floor(want));
    EXPECT_LE(cols, (int)ceil(want));
    if (cols)
    {
      EXPECT_EQ(first, PX) << "filled from the left";
    }
    EXPECT_EQ(at(px, PX + PW / 2, PY - 2), CLEAR | 0xFF000000u) << "nothing above the bar";
  }
}
