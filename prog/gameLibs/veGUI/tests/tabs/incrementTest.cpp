// The increment behaviour stepped at fixed acts: the rate, the bounds, wrapping, the written text, a rotation
// that reaches the renderer, and bounded memory over many acts.
#include "../controls/controlsFixture.h"
#include <veGUI/renderElem.h>
#include <memory/vestaMem.h>
#include <string>

namespace vegui_test
{
namespace
{
struct Increment : ControlsFixture
{
  // The attributes are pasted into the box, whose target is fixed to "count". Passing none leaves
  // the target named but without a value.
  void loadCounter(const std::string &props)
  {
    std::string scene = "box{ id:t=\"n\" position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"40, 40\" behaviour:t=\"increment\" "
                        "inc-target:t=\"count\" " + props + " }";
    ASSERT_TRUE(h->load(scene.c_str()));
  }
  std::string value(const char *pid = "count")
  {
    Object *o = h->byId("n");
    const char *r = o->props.getProp(get_prop_name_id(pid)), *f = o->finalProps.getProp(get_prop_name_id(pid));
    // EXPECT_STREQ also accepts two null pointers, so a property missing on both sides passes here
    // and comes back as "(null)".
    EXPECT_STREQ(r, f) << "raw and final carry the same text";
    return f ? f : "(null)";
  }
  // Acts without drawing: the scene's act steps every timer once with dt.
  void acts(int n, float dt)
  {
    for (int i = 0; i < n; i++)
      h->scene->act(dt);
  }
};

TEST_F(Increment, StepsAtFixedActs)
{
  // The step is factor times elapsed seconds: 2 - 3 * (2 * 0.5) gives -1. A cyclic value carries
  // its overshoot to the other bound: 9.5 + 1 is 0.5 above 10 and becomes 0.5, and 0.5 - 1 becomes
  // 9.5. Without both bounds it is clamped instead. The large values need all seven digits in the
  // text, where six significant digits would lose the single steps.
  struct Case
  {
    const char *what, *props;
    int acts;
    float dt;
    const char *expect;
  } cases[] = {
    {"no factor: exactly the elapsed seconds", "count:t=\"0\"", 4, 0.25f, "1"},
    {"a factor per second", "count:t=\"2\" inc-factor:t=\"-3\"", 2, 0.5f, "-1"},
    {"text that is no number counts as 0", "count:t=\"abc\" inc-factor:t=\"x\"", 3, 1.f, "0"},
    {"cyclic above max", "count:t=\"9.5\" inc-factor:t=\"1\" inc-min:t=\"0\" inc-max:t=\"10\" inc-is-cyclic:t=\"yes\"", 1,
      1.f, "0.5"},
    {"cyclic below min", "count:t=\"0.5\" inc-factor:t=\"-1\" inc-min:t=\"0\" inc-max:t=\"10\" inc-is-cyclic:t=\"yes\"", 1,
      1.f, "9.5"},
    {"clamped at max", "count:t=\"9.5\" inc-min:t=\"0\" inc-max:t=\"10\"", 1, 1.f, "10"},
    {"clamped at min", "count:t=\"1\" inc-factor:t=\"-5\" inc-min:t=\"0\" inc-max:t=\"10\"", 1, 1.f, "0"},
    {"max only", "count:t=\"4\" inc-factor:t=\"5\" inc-max:t=\"6\"", 1, 1.f, "6"},
    {"min only never wraps", "count:t=\"1\" inc-factor:t=\"-5\" inc-min:t=\"0\" inc-is-cyclic:t=\"yes\"", 1, 1.f, "0"},
    {"min only, above it", "count:t=\"1\" inc-factor:t=\"5\" inc-min:t=\"0\" inc-is-cyclic:t=\"yes\"", 1, 1.f, "6"},
    {"equal bounds write that bound", "count:t=\"3\" inc-min:t=\"7\" inc-max:t=\"7\" inc-is-cyclic:t=\"yes\"", 2, 1.f, "7"},
    {"large values keep counting", "count:t=\"1234567\" inc-factor:t=\"1\"", 1, 1.f, "1234568"},
    {"large values over several acts", "count:t=\"1234567\" inc-factor:t=\"1\"", 3, 1.f, "1234570"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    newHarness();
    loadCounter(c.props);
    const std::string before = value();
    acts(c.acts, c.dt);
    EXPECT_EQ(value(), c.expect) << "from " << before;
  }
}

TEST_F(Increment, MissingTargetOrValueSkipsTheStep)
{
  // No "inc-target" here, so "count" is an ordinary property that the behaviour must leave alone.
  // The second scene names the target but has no value for it.
  ASSERT_TRUE(h->load(R"(box{ id:t="n" behaviour:t="increment" inc-factor:t="1" count:t="5" })"));
  acts(3, 1.f);
  EXPECT_EQ(value(), "5");
  newHarness();
  loadCounter("");
  acts(3, 1.f);
  EXPECT_EQ(value(), "(null)") << "an absent target value is not created";
}

TEST_F(Increment, MarksTheObjectOnlyWhenAsked)
{
  for (bool mark : {false, true})
  {
    SCOPED_TRACE(mark);
    newHarness();
    loadCounter(std::string("count:t=\"0\"") + (mark ? " mark-obj-changed:t=\"yes\"" : ""));
    Object *o = h->byId("n");
    // Cleared first, so that a flag left over from loading cannot pass for one set by the act.
    o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
    h->scene->act(0.5f);
    EXPECT_EQ((o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED) != 0, mark);
    EXPECT_EQ(value(), "0.5");
  }
}

TEST_F(Increment, RotationReachesTheRenderer)
{
  ASSERT_TRUE(h->load(R"(box{ id:t="n" position:t="absolute" pos:t="10, 10" size:t="40, 40" behaviour:t="increment"
    inc-target:t="rotation" rotation:t="10" inc-factor:t="40" mark-obj-changed:t="yes" })"));
  // Only calls logged after this point count, and the loop keeps the last rotation among them.
  const size_t from = h->renderLog.lines.size();
  h->frame(0.5f);
  EXPECT_EQ(value("rotation"), "30");
  const std::vector<std::string> calls = h->renderLog.since(from);
  std::string rot;
  for (const std::string &l : calls)
    if (l.rfind("gui.setRotViewTm(", 0) == 0)
      rot = l;
  // 10 + 40 * 0.5 gives 30 degrees, passed on in radians (0.017453294 is pi / 180). The centre is
  // 10 + 40 / 2 = 30 on both axes.
  EXPECT_EQ(rot, "gui.setRotViewTm(30, 30, " + RecordingGuiRender::num(30.f * 0.017453294f) + ", 0, true)");
}

TEST_F(Increment, MemoryStaysBoundedOverManyActs)
{
  loadCounter("count:t=\"0\" inc-factor:t=\"1\"");
  Object *o = h->byId("n");
  // Both sizes are taken after loading, so any growth comes from the acts.
  const int poolSize = h->scene->strTableSize;
  const intptr_t rows = o->props.props.size() + o->finalProps.props.size();
  // 0.25 is exact in binary, so 100000 steps add up to 25000 without rounding error.
  acts(100000, 0.25f);
  EXPECT_EQ(value(), "25000");
  EXPECT_EQ(h->scene->strTableSize, poolSize) << "the old texts are reclaimed, the pool does not grow";
  EXPECT_LE(h->scene->strTable->usedSize(), (uint32_t)poolSize);
  EXPECT_EQ(o->props.props.size() + o->finalProps.props.size(), rows);
}
} // namespace
} // namespace vegui_test
