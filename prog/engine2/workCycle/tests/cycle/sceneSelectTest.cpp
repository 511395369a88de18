// Game scene selection: the callbacks in order, and refusals from inside them.
#include "cycleFixture.h"

#include <stdio.h>

using namespace cycle_test;
using vesta_test::CheckCapture;

namespace
{
// Prints two addresses as the expected log and assert texts show them; fmt has to consume both, in
// order.
std::string ptrs(const char *fmt, const void *a, const void *b)
{
  char s[128];
  snprintf(s, sizeof(s), fmt, a, b);
  return s;
}
} // namespace

// Null stands for no scene on either side: choosing the first scene runs only its selected
// callback, and choosing null runs only the old scene's deselected one. In between, the scene that
// leaves is told before the one that comes.
TEST_F(Cycle, SelectionTellsBothScenes)
{
  vesta_select_game_scene(&a);
  vesta_select_game_scene(&a); // already current: nothing
  vesta_select_game_scene(&b);
  EXPECT_EQ(vesta_get_current_game_scene(), &b);
  vesta_select_game_scene(nullptr);
  EXPECT_EQ(vesta_get_current_game_scene(), nullptr);
  const std::vector<std::string> trace = {"A selected from null", "A deselected for B", "B selected from A",
    "B deselected for null"};
  EXPECT_EQ(d3d_double().calls, trace);
}

TEST_F(Cycle, KeepOldDuringSelectLeavesTheOldSceneCurrentMeanwhile)
{
  vesta_select_game_scene(&a);
  VestaGameScene *during = nullptr;
  b.onSelected = [&](VestaGameScene *) { during = vesta_get_current_game_scene(); };
  vesta_select_game_scene(&b, true);
  EXPECT_EQ(during, &a);
  vesta_select_game_scene(&a);
  // Here during still holds &a, and with B's callback gone only A's can change it, so the final
  // null proves that A's callback ran while no scene was current.
  b.onSelected = nullptr;
  a.onSelected = [&](VestaGameScene *) { during = vesta_get_current_game_scene(); };
  vesta_select_game_scene(&b);
  vesta_select_game_scene(&a, false);
  EXPECT_EQ(during, nullptr);
}

TEST_F(Cycle, SceneRefusingToLeaveStaysCurrent)
{
  vesta_select_game_scene(&a);
  // Selecting itself again from inside its own deselected callback is how a scene refuses to
  // leave; the outer call then drops the change to B.
  a.onDeselected = [&](VestaGameScene *) { vesta_select_game_scene(&a); };
  d3d_double().clear();
  CheckCapture::clear();
  vesta_select_game_scene(&b);
  EXPECT_EQ(vesta_get_current_game_scene(), &a);
  EXPECT_EQ(d3d_double().calls, std::vector<std::string>{"A deselected for B"}) << "B never hears sceneSelected";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, ptrs("VestaGameScene %p rejected change to %p", &a, &b)), 1);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  a.onDeselected = nullptr;
}

TEST_F(Cycle, SceneRefusingToComeLeavesTheOldOneToldAgain)
{
  vesta_select_game_scene(&a);
  b.onSelected = [&](VestaGameScene *prev) { vesta_select_game_scene(prev); };
  d3d_double().clear();
  CheckCapture::clear();
  vesta_select_game_scene(&b, true);
  EXPECT_EQ(vesta_get_current_game_scene(), &a);
  // A stayed current while B was being told, so when B hands the selection back, A hears of it
  // with itself as the previous scene.
  const std::vector<std::string> trace = {"A deselected for B", "B selected from A", "A selected from A"};
  EXPECT_EQ(d3d_double().calls, trace);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, ptrs("VestaGameScene %p rejected change from %p", &b, &a)), 1);

  // Without keeping the old scene meanwhile, the refusal leaves no scene and no one is told again.
  d3d_double().clear();
  vesta_select_game_scene(&b, false);
  EXPECT_EQ(vesta_get_current_game_scene(), nullptr);
  EXPECT_EQ(d3d_double().calls, (std::vector<std::string>{"A deselected for B", "B selected from A"}));
}

TEST_F(Cycle, ForeignSceneFromACallbackIsReportedAndBecomesThePendingTarget)
{
  vesta_select_game_scene(&a);
  // C is neither the current scene nor the target of the change under way, and the asserted
  // condition allows a nested selection only those two.
  a.onDeselected = [&](VestaGameScene *) { vesta_select_game_scene(&c); };
  CheckCapture::clear();
  vesta_select_game_scene(&b);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "scene == game_scene || scene == tmp_next_game_scene");
  EXPECT_EQ(CheckCapture::asserts[0].msg,
    "old_scene=" + ptrs("%p tmp_sel_game_scene=%p", &a, &b) + " new_scene=" + ptrs("%p%s", &c, ""));
  // The pending target is now C, not B: the change to B counts as refused.
  EXPECT_EQ(vesta_get_current_game_scene(), &a);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, ptrs("VestaGameScene %p rejected change to %p", &a, &b)), 1);
  a.onDeselected = nullptr;
}

TEST_F(Cycle, RendererInstallsAndFallsBack)
{
  struct Counting : IVestaGameSceneRenderer
  {
    int n = 0;
    void render(VestaGameScene &) override { n++; }
  } r;
  IVestaGameSceneRenderer *def = vesta_set_game_scene_renderer(&r);
  EXPECT_EQ(vesta_get_current_game_scene_renderer(), &r);
  vesta_select_game_scene(&a);
  FakeClock::advance(10000);
  vesta_work_cycle();
  // The installed renderer takes the place of the scene's own draw: Counting never calls it, so
  // the scene's count stays at zero.
  EXPECT_EQ(r.n, 1);
  EXPECT_EQ(a.draws, 0);
  // Both calls return the default renderer, although r was the current one before this call.
  // Passing null also takes r out of use before it goes out of scope.
  EXPECT_EQ(vesta_set_game_scene_renderer(nullptr), def);
  EXPECT_EQ(vesta_get_current_game_scene_renderer(), def);
}
