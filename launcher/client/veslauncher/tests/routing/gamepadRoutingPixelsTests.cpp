// A horizontal select box worked with a gamepad through the composite joystick driver, as the launcher's
// host receives it: activate, two steps to the right, cancel. The box is drawn by the host's own frame on
// the software driver (one driver start for the program) into a 256 x 256 target, and the border's pixels
// are read back at rest, highlighted and left.
#include "routingFixture.h"

#include "support/gamepadRig.h"
#include "support/scenePixels.h"

#include <drv3d/d3dDraw.h>
#include <drv3d/vestaFrameNo.h>
#include <veGUI/behaviour.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiUtils.h>
#include <workCycle/vestaWorkCycle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace routing_test;

namespace
{
constexpr int W = 256, H = 256;
constexpr uint32_t HIGHLIGHT = 0xFFD12C00u, NORMAL = 0xFF777777u, INSIDE = 0xFF203040u;
// pad buttons of the composite's standard layout
constexpr int PAD_RIGHT = 3, PAD_A = 12, PAD_B = 13;

// The box, 200 x 50 at (28, 100), framed in the normal colour; three options without a look of their own, the
// first selected.
const char PAD_SCENE[] = R"(
selectHorizontal{ id:t="sh" behaviour:t="select" behaviour:t="navigator" on_change:t="onChange" flow:t="horizontal"
  position:t="absolute" pos:t="28, 100" size:t="200, 50" border:t="yes" border-color:t="#FF777777"
  background-color:t="#FF203040"
  shortcutRight:t="J:D.Right" shortcutLeft:t="J:D.Left" shortcutCancel:t="J:B" shortcutActivate:t="J:A"
  navActivate:t="#event"
  option{ id:t="h1" value:t="a" size:t="40, 40" selected:t="yes" }
  option{ id:t="h2" value:t="b" size:t="40, 40" }
  option{ id:t="h3" value:t="c" size:t="40, 40" }
}
)";

struct GamepadRouting : vegui_test::ScenePixels<GamepadRouting>, LauncherHost
{
  static void SetUpTestSuite() { startSuite("launcher gamepad routing", W, H); }
  static void TearDownTestSuite() { finishSuite(); }
  void TearDown() override
  {
    stop();
    ScenePixels<GamepadRouting>::TearDown();
  }

  // The host's own frame into the target: its act, then its drawing, read back.
  static std::vector<uint32_t> hostFrame()
  {
    VestaGameScene *host = vesta_get_current_game_scene();
    EXPECT_NE(host, nullptr);
    vegui::ObjScene *s = gui_internal::control();
    for (int i = 0; i < 3; i++)
    {
      host->actScene();
      host->beforeDrawScene(0, 0.f);
      if (vegui_test::SceneHarness::createElems(s->root))
      {
        s->markChanged();
        host->beforeDrawScene(0, 0.f);
      }
    }
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    host->drawScene();
    d3d::set_render_target();
    std::vector<uint32_t> out = readTarget();
    d3d::update_screen();
    vesta_frame_no++;
    return out;
  }
  static uint32_t at(const std::vector<uint32_t> &px, int x, int y) { return px[size_t(y) * W + x]; }
  static long count(const std::vector<uint32_t> &px, uint32_t c) { return long(std::count(px.begin(), px.end(), c)); }
};

TEST_F(GamepadRouting, ActivateChangeTwiceCancelGivesOneChangeAndTheHighlightIsDrawn)
{
  vegui::set_gui_renderer(vegui::std_gui_renderer());
  // the pad exists before the host, which takes its devices over as their client
  std::unique_ptr<vegui_test::GamepadRig> pad(new vegui_test::GamepadRig(nullptr));
  start(PAD_SCENE);
  vegui::ObjScene *s = scene_();
  s->calc->rootWidth = W;
  s->calc->rootHeight = H;
  s->markChanged();
  vegui::Object *sh = byId("sh");
  ASSERT_NE(sh, nullptr);
  ASSERT_EQ(sh->behaviours.size(), 2);
  vegui::IBehaviour *navigator = sh->behaviours.back();
  s->selectTrg(sh, false, false);

  struct Step
  {
    const char *what;
    int button; // tapped before the frame; -1 none
    uint32_t border;
    int active;      // the navigator's skip flag
    const char *value;
    std::vector<std::string> calls;
  } steps[] = {
    {"at rest", -1, NORMAL, 0, "a", {}},
    {"activated", PAD_A, HIGHLIGHT, 1, "a", {}},
    {"one step", PAD_RIGHT, HIGHLIGHT, 1, "b", {}},
    {"two steps", PAD_RIGHT, HIGHLIGHT, 1, "c", {}},
    {"cancelled", PAD_B, NORMAL, 0, "c", {"onChange(sh)"}},
  };
  for (const Step &st : steps)
  {
    SCOPED_TRACE(st.what);
    if (st.button >= 0)
    {
      pad->button(st.button, true);
      hostFrame();
      pad->button(st.button, false);
    }
    std::vector<uint32_t> px = hostFrame();
    ASSERT_EQ(px.size(), size_t(W) * H);
    // the frame is the one pixel around the box, on all four sides; the box inside is untouched by it
    EXPECT_EQ(at(px, 128, 99), st.border);
    EXPECT_EQ(at(px, 128, 150), st.border);
    EXPECT_EQ(at(px, 27, 125), st.border);
    EXPECT_EQ(at(px, 228, 125), st.border);
    EXPECT_EQ(count(px, st.border), 2 * 202 + 2 * 50);
    EXPECT_EQ(count(px, st.border == HIGHLIGHT ? NORMAL : HIGHLIGHT), 0);
    EXPECT_EQ(count(px, INSIDE), 200 * 50);
    EXPECT_EQ(at(px, 10, 10) & 0xFFFFFFu, 0xD4D0C8u) << "the host's clear colour outside";
    EXPECT_EQ(navigator->shortcutBlock, st.active);
    const char *v = nullptr;
    EXPECT_TRUE(vegui::get_value_str(sh, &v));
    EXPECT_STREQ(v, st.value);
    EXPECT_EQ(calls(), st.calls);
  }
  stop();
  pad.reset();
}
} // namespace
