// A drag and drop on a loaded scene with the standard elements, driven by real pointer input: XTest moves and
// button events reach the scene through the mouse driver on an X server of the program's own, and every
// frame is drawn through the GUI renderer on the software driver into a 256 x 256 target and read back: the
// floating copy is drawn above its siblings at the pointer plus the press offset.
#include "../support/pointerPixels.h"

namespace
{
constexpr uint32_t GREY = 0xFF787878u, RED = 0xFFFA1414u, GREEN = 0xFF14E628u, BLUE = 0xFF1E3CF0u;

// A grey container; a red source at (20,20)-(60,60), a green sibling drawn after it at (70,20)-(130,80) and
// a blue drop target at (150,150)-(230,230).
const char *const scene_text = R"(
box{ id:t="cont" position:t="absolute" pos:t="0, 0" size:t="256, 256" behaviour:t="drag"
  box{ id:t="src" position:t="absolute" pos:t="20, 20" size:t="40, 40" behaviour:t="draggable" }
  box{ id:t="sib" position:t="absolute" pos:t="70, 20" size:t="60, 60" }
  box{ id:t="dst" position:t="absolute" pos:t="150, 150" size:t="80, 80" behaviour:t="dragDrop" } }
)";
const char *const scene_css = "#cont { background-color: #FF787878; } #src { background-color: #FFFA1414; } "
                              "#sib { background-color: #FF14E628; } #dst { background-color: #FF1E3CF0; }";

struct DragPixels : vegui_test::PointerPixels<DragPixels>
{
  static constexpr const char *title = "veGUI drag pixel test";
  static inline const char *const sceneText = scene_text;
  static inline const char *const sceneCss = scene_css;
  static bool listensFor(int ev) { return ev >= vegui::EVENT_DRAG_START && ev <= vegui::EVENT_DRAG_DROP_CANCEL; }
};
} // namespace

TEST_F(DragPixels, TheCopyFollowsThePointerAboveItsSiblingsAndDrops)
{
  std::vector<uint32_t> px = frame();
  px = frame();
  ASSERT_EQ(bbox(px, RED), (std::vector<int>{20, 20, 60, 60})) << "the source before the drag";
  ASSERT_EQ(at(px, 100, 50), GREEN);
  ASSERT_EQ(at(px, 190, 190), BLUE);

  const int pressX = 30, pressY = 30;
  ASSERT_TRUE(pointerTo(pressX, pressY));
  frame();
  ASSERT_TRUE(button(true));
  frame();

  // Across the green sibling to the target, 4 pixels a frame: at most 60 frames.
  int frames = 0, overSibling = 0;
  for (int x = pressX + 4, y = pressY + 2; x <= 190 && frames < 60; x += 4, y += 4, frames++)
  {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    const int cy = std::min(y, 190);
    ASSERT_TRUE(pointerTo(x, cy));
    px = frame();
    if (host.events.empty())
      continue; // not beyond the start length yet
    const int l = 20 + x - pressX, t = 20 + cy - pressY;
    std::vector<int> r = bbox(px, RED);
    ASSERT_NE(r[0], -1) << "the copy is drawn";
    EXPECT_NEAR(r[0], l, 1);
    EXPECT_NEAR(r[1], t, 1);
    EXPECT_NEAR(r[2], std::min(l + 40, W), 1);
    EXPECT_NEAR(r[3], std::min(t + 40, H), 1);
    // Inside the copy, also where it covers the sibling drawn after the source.
    EXPECT_EQ(at(px, l + 20, t + 20), RED);
    const int ix0 = std::max(l, 70), iy0 = std::max(t, 20), ix1 = std::min(l + 40, 130), iy1 = std::min(t + 40, 80);
    if (ix1 - ix0 > 2 && iy1 - iy0 > 2)
    {
      EXPECT_EQ(at(px, (ix0 + ix1) / 2, (iy0 + iy1) / 2), RED) << "above the sibling";
      overSibling++;
    }
    if (l > 62 || t > 62)
    {
      EXPECT_EQ(at(px, 40, 40), GREY) << "the source is hidden while the copy floats";
    }
  }
  ASSERT_EQ(host.events, std::vector<int>{vegui::EVENT_DRAG_START});
  EXPECT_LE(frames, 60);
  EXPECT_GT(overSibling, 0) << "the path crossed the sibling";

  ASSERT_TRUE(button(false));
  px = frame();
  px = frame();
  EXPECT_EQ(host.events, (std::vector<int>{vegui::EVENT_DRAG_START, vegui::EVENT_DRAG_DROP}));
  EXPECT_EQ(bbox(px, RED), (std::vector<int>{20, 20, 60, 60})) << "the copy is gone and the source shows again";
  EXPECT_EQ(at(px, 190, 190), BLUE);
}
