// Size, position, rotation, transparency and font-size animations: what each writes for a timer.
#include "animFixture.h"

namespace anim_test
{
namespace
{
// A 200 x 100 parent and the animated child a (40 x 30), blend off unless the text sets it.
std::string in_parent(const char *child_props)
{
  return std::string("box{ id:t=\"p\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"200, 100\" box{ id:t=\"a\" "
                     "position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"40, 30\" ") +
         child_props + " } }";
}
} // namespace

TEST_F(AnimScene, PositionPicksLeftOrRightPerAxis)
{
  const struct
  {
    const char *props;
    float timer;
    const char *left, *top;
    int modeX;
  } cases[] = {
    {"right-base:t=\"10\" right-end:t=\"20\"", 0, "150", "0", 2},    // from the right edge: (200 - 40) - 10
    {"right-base:t=\"10\" right-end:t=\"10\"", 0, "10", "0", 1},     // equal: measured from the left
    {"", 0.5f, "0", "0", 1},                                          // nothing given: 0
    {"left-end:t=\"50\"", 0.5f, "25", "0", 1},                        // a missing base is 0
    {"left-base:t=\"-30002\" right-base:t=\"30\" right-end:t=\"40\"", 0, "130", "0", 2}, // below -30000 is missing
    {"top-base:t=\"10\" top-end:t=\"30\" bottom-base:t=\"5\"", 0.5f, "0", "20", 1},
    {"bottom-base:t=\"0\" bottom-end:t=\"10\"", 1, "0", "60", 1},     // (100 - 30) - 10
  };
  for (const auto &c : cases)
  {
    const std::string props = std::string("behaviour:t=\"basicPos\" blend-time:t=\"0\" ") + c.props;
    load(in_parent(props.c_str()).c_str());
    Object *a = byId("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(bhv("basicPos").getProps(a).posModeX, c.modeX) << c.props;
    setTimer(a, timer_pos_propid, c.timer);
    bhv("basicPos").timerEvent(a, 0);
    EXPECT_EQ(prop(a, "left"), c.left) << c.props;
    EXPECT_EQ(prop(a, "top"), c.top) << c.props;
  }
}

TEST_F(AnimScene, SizeWritesOnlyAnimatedDimensionsAndScales)
{
  const struct
  {
    const char *props;
    float timer;
    const char *width, *height;
  } cases[] = {
    {"width-base:t=\"0\" width-end:t=\"100\" size-scale:t=\"parent\"", 1, "200", "-"}, // percent of the parent
    {"width-base:t=\"-0.6\" width-end:t=\"100\"", 1, "-", "-"},                        // below -0.5: not animated
    {"width-base:t=\"-0.4\" width-end:t=\"100\"", 0, "0", "-"},                        // animated from -0.4
    {"height-base:t=\"10\" height-end:t=\"70\"", 0.5f, "-", "40"},
    {"height-base:t=\"10\" height-end:t=\"50\"", 0.5f, "-", "-"},                   // 30 is the current height
    {"", 1, "-", "-"},
  };
  for (const auto &c : cases)
  {
    const std::string props = std::string("behaviour:t=\"basicSize\" blend-time:t=\"0\" ") + c.props;
    load(in_parent(props.c_str()).c_str());
    Object *a = byId("a");
    ASSERT_TRUE(a);
    a->props.setProp(pid("width"), (const char *)nullptr);
    a->finalProps.setProp(pid("width"), (const char *)nullptr);
    a->props.setProp(pid("height"), (const char *)nullptr);
    a->finalProps.setProp(pid("height"), (const char *)nullptr);
    setTimer(a, timer_size_propid, c.timer);
    bhv("basicSize").timerEvent(a, 0);
    EXPECT_EQ(prop(a, "width"), c.width) << c.props;
    EXPECT_EQ(prop(a, "height"), c.height) << c.props;
  }
}

TEST_F(AnimScene, SizeAtAnExactEndRefreshesHoverAndWithoutElementWritesNothing)
{
  load(in_parent("behaviour:t=\"basicSize\" blend-time:t=\"0\" width-base:t=\"40\" width-end:t=\"90\"").c_str());
  Object *a = byId("a");
  setTimer(a, timer_size_propid, 1);
  h->scene->needMouseUpdate = false;
  bhv("basicSize").timerEvent(a, 0);
  EXPECT_EQ(prop(a, "width"), "90");
  EXPECT_TRUE(h->scene->needMouseUpdate);
  EXPECT_TRUE(a->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);

  IRenderElem *re = a->rendElem;
  a->rendElem = nullptr;
  a->props.setProp(pid("width"), "1");
  a->finalProps.setProp(pid("width"), "1");
  bhv("basicSize").timerEvent(a, 0);
  a->rendElem = re;
  EXPECT_EQ(prop(a, "width"), "1");
}

TEST_F(AnimScene, RotationAlwaysMarksTheObjectNeverTheScene)
{
  load(in_parent("behaviour:t=\"basicRotation\" blend-time:t=\"0\" rot-base:t=\"12.7\" rot-end:t=\"100\"").c_str());
  Object *a = byId("a");
  EXPECT_EQ(bhv("basicRotation").getProps(a).rotBase, 12.0f) << "an integer property";
  setTimer(a, timer_rot_propid, 0);
  for (int i = 0; i < 2; i++)
  {
    a->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
    h->scene->isChanged = false;
    bhv("basicRotation").timerEvent(a, 0);
    EXPECT_EQ(prop(a, "rotation"), "12");
    EXPECT_TRUE(a->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED) << "also when the text is unchanged";
    EXPECT_FALSE(h->scene->isChanged);
  }
}

TEST_F(AnimScene, TransparencyDefaultsTo255)
{
  load(in_parent("behaviour:t=\"basicTransparency\"").c_str());
  Object *a = byId("a");
  bhv("basicTransparency").timerEvent(a, 0.1f);
  EXPECT_EQ(prop(a, "color-factor"), "255");
  load(in_parent("behaviour:t=\"basicTransparency\" transp-base:t=\"0\" transp-end:t=\"200\" blend-time:t=\"0\"").c_str());
  a = byId("a");
  setTimer(a, timer_transp_propid, 0.25f);
  bhv("basicTransparency").timerEvent(a, 0.25f);
  EXPECT_EQ(prop(a, "color-factor"), "100");
}

// Attach writes the first value at once; with blend on, dt = 0 moves nothing (a font height above the
// target is not pushed one further up).
TEST_F(AnimScene, FontSizeAppliesAtAttach)
{
  const struct
  {
    const char *props;
    const char *atAttach, *afterStep;
  } cases[] = {
    {"font-ht-base:t=\"20\" blend-time:t=\"0\"", "20", "20"},          // no end: stays at the base
    {"font-ht-base:t=\"20\" font-ht-end:t=\"40\" blend-time:t=\"0\"", "20", "30"},
    {"font-ht-base:t=\"20\" font-ht:t=\"30\"", "30", "26"},            // blend 100 ms, a 10 ms step: 30 - 4
    {"font-ht-base:t=\"20\" font-ht:t=\"10\"", "10", "14"},
  };
  for (const auto &c : cases)
  {
    const std::string props = std::string("behaviour:t=\"basicFontSize\" size-time:t=\"1000\" ") + c.props;
    load(in_parent(props.c_str()).c_str());
    Object *a = byId("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(prop(a, "font-ht"), c.atAttach) << c.props;
    bhv("basicFontSize").timerEvent(a, c.afterStep[0] == '3' && c.atAttach[0] == '2' ? 0.5f : 0.01f);
    EXPECT_EQ(prop(a, "font-ht"), c.afterStep) << c.props;
  }
  // The y factor of "size-scale": "selfsize" crosses the factors, so y is the own width (40) percent.
  load(in_parent("behaviour:t=\"basicFontSize\" font-ht-base:t=\"20\" size-scale:t=\"selfsize\" blend-time:t=\"0\"").c_str());
  Object *a = byId("a");
  bhv("basicFontSize").timerEvent(a, 0.01f);
  EXPECT_EQ(prop(a, "font-ht"), std::to_string((int)(20.0f * (40 * 0.01f))));
}
} // namespace anim_test

#include "../support/valueBhv.h"

namespace anim_test
{
// The text-area variant writes the height and hands the object's value string back to its behaviours, which
// is what makes a text area format its text again.
TEST_F(AnimScene, FontSizeTextAreaSetsTheValueAgain)
{
  for (const char *answer : {"hello", (const char *)nullptr})
  {
    h.reset();
    reset_test_registries();
    h.reset(new SceneHarness);
    init_scene_events();
    CallLog log;
    ValueBhv value{"tav", &log};
    value.answers[1] = answer != nullptr; // the value getter
    value.answers[0] = true;
    value.strOut = answer;
    register_test_behaviour("tav", &value);
    register_std_behaviour_native_anim();
    ASSERT_TRUE(h->load(R"(box{ id:t="a" size:t="40, 30" behaviour:t="tav" behaviour:t="basicFontSizeTextArea"
      font-ht-base:t="20" font-ht-end:t="40" blend-time:t="0" })"));
    Object *a = byId("a");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->behaviours.size(), 2) << "both behaviours attached";
    EXPECT_EQ(prop(a, "font-ht"), "20") << "written at attach";
    auto sets = [&] {
      int n = 0;
      for (const std::string &s : log.lines)
        n += s.rfind("tav.cmd0(", 0) == 0;
      log.lines.clear();
      return n;
    };
    EXPECT_EQ(sets(), 1) << (answer ? answer : "no value");
    setTimer(a, timer_size_propid, 0.5f);
    bhv("basicFontSizeTextArea").timerEvent(a, 0);
    EXPECT_EQ(prop(a, "font-ht"), "30");
    EXPECT_EQ(sets(), 1);
    bhv("basicFontSizeTextArea").timerEvent(a, 0);
    EXPECT_EQ(sets(), 0) << "an unchanged height sets nothing";
    h.reset();
  }
}
} // namespace anim_test

#include <vestaTest/checkCapture.h>

namespace anim_test
{
// A missing element or parent is reported to the assertion handler; when the handler lets the program go on,
// the update writes nothing instead of reading through the missing one.
TEST_F(AnimScene, PositionAndTransparencyWithoutElementOrParentReportAndWriteNothing)
{
  load(in_parent("left-base:t=\"5\" left-end:t=\"5\" blend-time:t=\"0\"").c_str());
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  vesta_test::CheckCapture::clear();
  Object *root = h->scene->root, *a = byId("a");
  root->finalProps.setProp(pid("left-base"), "5");
  bhv("basicPos").timerEvent(root, 0.1f); // the root has no parent
  IRenderElem *re = a->rendElem;
  a->rendElem = nullptr;
  bhv("basicPos").timerEvent(a, 0.1f);
  bhv("basicTransparency").timerEvent(a, 0.1f);
  a->rendElem = re;
  const size_t reports = vesta_test::CheckCapture::asserts.size();
  hooks.restore();
  EXPECT_EQ(reports, 3u);
  EXPECT_EQ(prop(root, "left"), "-");
  EXPECT_EQ(prop(a, "left"), "-");
  EXPECT_EQ(prop(a, "color-factor"), "-");
}
} // namespace anim_test
