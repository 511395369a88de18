// A source fading in is dragged and dropped mid-fade: the floating copy runs the fade on, and the source takes
// it back at the copy's level and goes on to the end without a jump.
#include "../drag/dragFixture.h"
#include <veGUI/effectsMgr.h>

using namespace vegui_test;

namespace
{
const char *const drag_scene = R"(
box{ id:t="cont" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="drag"
  box{ id:t="src" position:t="absolute" pos:t="10, 10" size:t="40, 40" behaviour:t="draggable" }
  box{ id:t="dst" position:t="absolute" pos:t="100, 100" size:t="50, 50" behaviour:t="dragDrop" } }
)";

struct HandBack : StdScene
{
  void loadWithEffects(const char *css)
  {
    h.reset(new SceneHarness);
    register_all_std_behaviours();
    register_all_std_effects();
    ASSERT_TRUE(h->load(drag_scene, css));
  }
  Object *clone() { return byId("cont")->children.size() == 3 ? byId("cont")->children.back() : nullptr; }
  static int level(Object *o) { return (int)o->stProps.getProp(PROPID_TRANSP_NOW_RE_1, -1); }
};

TEST_F(HandBack, ADroppedCopyHandsTheFadeBackToItsSource)
{
  loadWithEffects("#src { effect: fade; effect-time: 500; draggable-effect-continue: yes; }");
  Object *src = byId("src");
  src->props.setProp(PROPID_START_EFFECT, "1");
  src->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  h->frame(0.f);
  ASSERT_TRUE(src->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE);
  for (int i = 0; i < 20; i++)
    h->frame(0.01f);
  EXPECT_EQ(level(src), 40);

  move(20, 20);
  press(20, 20);
  move(30, 30);
  Object *c = clone();
  ASSERT_NE(c, nullptr);
  ASSERT_GE(h->scene->effectObj.find(c), 0) << "the copy runs the fade on";
  int last = level(c);
  EXPECT_GE(last, 40);
  for (int i = 0; i < 10; i++)
  {
    move((short)(40 + i * 6), (short)(40 + i * 6));
    ASSERT_GE(level(c), last);
    last = level(c);
  }
  EXPECT_GT(last, 40);
  EXPECT_LT(last, 100);

  const int64_t copyClock = c->stProps.getProp(PROPID_EFFECT_FULL_TIME, -1);
  release(120, 120);
  EXPECT_EQ(clone(), nullptr);
  src = byId("src");
  ASSERT_GE(h->scene->effectObj.find(src), 0) << "the source continues";
  // The frame of the drop goes on from the copy's clock: one 10 ms step, 2 levels.
  EXPECT_EQ(src->stProps.getProp(PROPID_EFFECT_FULL_TIME, -1), copyClock + 10);
  EXPECT_EQ(level(src), last + 2) << "taken back at the copy's level";
  EXPECT_EQ(src->stProps.getProp(get_prop_name_id("effectFadeDirection"), -1), 1);
  int prev = level(src), frames = 0;
  while ((src->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE) && frames++ < 100)
  {
    h->frame(0.01f);
    const int now = level(src);
    ASSERT_GE(now, prev) << frames;
    ASSERT_LE(now - prev, 2) << "no jump, frame " << frames;
    prev = now;
  }
  EXPECT_FALSE(src->stProps.stFlags & OBJFLAG_EFFECT_ACTIVE) << "ended";
  EXPECT_EQ(level(src), 100);
}
} // namespace
