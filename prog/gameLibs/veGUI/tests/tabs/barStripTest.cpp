// The accordion: tabs over a bar strip. The first layout stacks the bars, a switch slides them 10 pixels an
// act step and shows the page under the new bar after the last step, at any act rate.
#include "tabsFixture.h"

namespace vegui_test
{
namespace
{
// A printf format: the suffix goes behind every id so that two copies can share a scene, %d is the
// x of the container, and the lone %s takes extra attributes for the strip. A new element with an
// id needs another argument in accordion_text.
const char *const accordion = R"(
box{ id:t="c%s" position:t="absolute" pos:t="%d, 0" size:t="100, 200" behaviour:t="tabs"
  bar_strip{ id:t="s%s" %s
    p0{ id:t="b0%s" height:t="20" value:t="bar0" }
    p1{ id:t="b1%s" height:t="20" selected:t="yes" }
    p2{ id:t="b2%s" height:t="20" }
  }
  page{ id:t="g0%s" name:t="p0" value:t="v0" }
  page{ id:t="g1%s" name:t="p1" value:t="v1" }
  page{ id:t="g2%s" name:t="p2" value:t="v2" }
}
)";

std::string accordion_text(const char *sfx = "", int x = 0, const char *strip = "")
{
  // snprintf cuts the text at 1023 characters, so a longer template or long strip attributes need
  // a larger buffer.
  char buf[1024];
  snprintf(buf, sizeof(buf), accordion, sfx, x, sfx, strip, sfx, sfx, sfx, sfx, sfx, sfx);
  return buf;
}

struct Bars : TabsFixture
{
  // Two frames pass before a test looks at positions or event masks. ASSERT_TRUE returns from the
  // function it stands in, which is why this helper is void.
  void load(const std::string &text)
  {
    ASSERT_TRUE(h->load(text.c_str()));
    h->frame();
    h->frame();
  }
  int y(const char *id)
  {
    int a = 0, b = -1;
    h->byId(id)->finalProps.getPropInt2(PROPID_POS, a, b);
    return b;
  }
  IBehaviour *bs() { return bhv("barstrip"); }
};

TEST_F(Bars, FirstLayoutStacksTheBars)
{
  load(accordion_text());
  Object *s = h->byId("s");
  ASSERT_EQ(s->behaviours.size(), 1u);
  EXPECT_EQ(s->behaviours[0], bs());
  EXPECT_EQ(count_text(h->messageTexts(0), "attached BarStrip"), 1u);
  // Type 2 is the accordion; a strip row, as in tabsTest.cpp, gets 1.
  EXPECT_EQ(st("c", get_prop_name_id("tab-type")), 2);
  EXPECT_STREQ(h->byId("b0")->props.getProp(PROPID_TAG), "BarButton");
  // The bars after the selected one sit at the bottom, 5 pixels above it: 200 - (5 + 20 + 20).
  EXPECT_EQ(y("b0"), 0);
  EXPECT_EQ(y("b1"), 20);
  EXPECT_EQ(y("b2"), 155);
  EXPECT_STREQ(h->byId("b2")->finalProps.getProp(PROPID_WIDTH), "100");
  EXPECT_EQ(h->byId("b2")->rendElem->y, 155);
  EXPECT_EQ(shown({"g0", "g1", "g2"}), "010");
  // The pages under their bars: 5 + 22 per bar; 200 less three bars of 22 and the gap of 5.
  EXPECT_STREQ(h->byId("g1")->finalProps.getProp(PROPID_POS), "0,49");
  EXPECT_STREQ(h->byId("g1")->finalProps.getProp(PROPID_HEIGHT), "129");
  // Once the bars are stacked, neither behaviour still asks for the layout event, and the timer
  // stays off until a slide starts.
  EXPECT_FALSE(bs()->getEventMask() & (EV_AFTER_CHILDREN_POS | EV_TIMER));
  EXPECT_FALSE(bhv("tabs")->getEventMask() & EV_AFTER_CHILDREN_POS);
}

TEST_F(Bars, SlidesTenPixelsAStepAtAnyActRate)
{
  // Both slides cover 113 pixels, so they take eleven steps of 10 and a last one of 3: b1 goes
  // from 20 to 133, b2 from 155 to 42. An act of 0.02 still gives one step, while acts of 0.005
  // need two for each step.
  struct Case
  {
    float dt;
    int target;
    const char *bar; // the bar whose "pos" is followed
    int actsPerStep;
    std::vector<int> steps;
  } cases[] = {
    {0.02f, 0, "b1", 1, {30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 133}},
    {0.005f, 0, "b1", 2, {30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 133}},
    {0.02f, 2, "b2", 1, {145, 135, 125, 115, 105, 95, 85, 75, 65, 55, 45, 42}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "dt " << c.dt << " to " << c.target);
    newHarness();
    load(accordion_text());
    const std::string newPage = "g" + std::to_string(c.target);
    std::vector<int> want, got;
    int prev = y(c.bar);
    for (int v : c.steps)
    {
      // Acts that do not complete a step must leave the bar where it was. With two acts a step the
      // list for b1 begins 20, 30, 30, 40, so a step that comes an act early or late fails.
      for (int i = 1; i < c.actsPerStep; i++)
        want.push_back(prev);
      want.push_back(v);
      prev = v;
    }
    set_value_int(h->byId("s"), c.target);
    EXPECT_EQ(shown({"g0", "g1", "g2"}).substr(1, 1), "0") << "the old page goes at once";
    for (size_t i = 0; i < want.size(); i++)
    {
      // shown() draws a frame with no elapsed time, so looking at the pages here does not push the
      // slide forward.
      EXPECT_EQ(shown({newPage.c_str()}), "0") << "the new page waits for the last step";
      EXPECT_EQ(st("s", PROPID_SELECTED), 1);
      h->frame(c.dt);
      got.push_back(y(c.bar));
    }
    EXPECT_EQ(got, want);
    std::string pages = "000";
    pages[c.target] = '1';
    EXPECT_EQ(shown({"g0", "g1", "g2"}), pages);
    EXPECT_EQ(marked({"b0", "b1", "b2"}), pages);
    EXPECT_EQ(st("s", PROPID_SELECTED), c.target);
    EXPECT_FALSE(bs()->getEventMask() & EV_TIMER) << "no strip slides any more";
    // One more act after the end must not move the bar past its place.
    h->frame(c.dt);
    EXPECT_EQ(y(c.bar), c.steps.back());
  }
}

// One behaviour object serves both strips, so its timer bit has to stay set until the last slide
// is over, not just the first.
TEST_F(Bars, TwoStripsShareTheCounters)
{
  const std::string scene = "root{ " + accordion_text("A", 0) + accordion_text("B", 120) + " }";
  ASSERT_TRUE(h->load(scene.c_str()));
  h->frame();
  h->frame();
  EXPECT_EQ(y("b2A"), 155);
  EXPECT_EQ(y("b2B"), 155);
  set_value_int(h->byId("sA"), 0);
  h->frame(0.02f);
  h->frame(0.02f);
  set_value_int(h->byId("sB"), 0);
  // A has had two acts before B starts. These ten bring A to twelve, the full slide, and B to 20 +
  // 10 * 10 = 120, two acts short of 133.
  for (int i = 0; i < 10; i++)
    h->frame(0.02f);
  EXPECT_EQ(y("b1A"), 133);
  EXPECT_EQ(st("sA", PROPID_SELECTED), 0);
  EXPECT_EQ(y("b1B"), 120);
  EXPECT_TRUE(bs()->getEventMask() & EV_TIMER) << "B still slides";
  h->frame(0.02f);
  h->frame(0.02f);
  EXPECT_EQ(y("b1B"), 133);
  EXPECT_EQ(y("b1A"), 133);
  EXPECT_EQ(st("sB", PROPID_SELECTED), 0);
  EXPECT_FALSE(bs()->getEventMask() & EV_TIMER);
  EXPECT_EQ(shown({"g0A", "g1A", "g0B", "g1B"}), "1010");
}

TEST_F(Bars, ClicksKeysAndAnswers)
{
  load(accordion_text());
  Object *s = h->byId("s");
  clear();
  // A click on the selected bar starts nothing.
  EXPECT_EQ(bs()->receiveEvent(s, EVENT_CLICK, h->byId("b1"), nullptr, INITIALIZER_INPUT), 2);
  EXPECT_FALSE(bs()->getEventMask() & EV_TIMER);
  EXPECT_EQ(bs()->receiveEvent(s, EVENT_PUSHED, h->byId("b0"), nullptr, INITIALIZER_INPUT), 10);
  EXPECT_EQ(bs()->receiveEvent(s, EVENT_CLICK_REPEAT, h->byId("b0"), nullptr, INITIALIZER_INPUT), 10);
  // A double click is not taken, and a click that comes from something other than a bar is
  // answered with 2 but logs an error.
  EXPECT_EQ(bs()->receiveEvent(s, EVENT_DBL_CLICK, h->byId("b0"), nullptr, INITIALIZER_INPUT), 0);
  EXPECT_EQ(bs()->receiveEvent(s, EVENT_CLICK, h->byId("g0"), nullptr, INITIALIZER_INPUT), 2);
  EXPECT_EQ(count_text(h->messageTexts(2), "element not found"), 1u);

  // Values.
  const char *v = nullptr;
  EXPECT_TRUE(get_value_str(s, &v));
  EXPECT_STREQ(v, "v1") << "the page's value for a bar without one";
  int i = -1;
  EXPECT_EQ(bs()->onCmd(s, 1, 1, &i), 1);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(bs()->onCmd(s, 19, 1, &i), 1);
  EXPECT_EQ(bs()->onCmd(s, 7, 1, &i), 0);
  // A text that matches no bar is answered with 0 and a warning, and the selection stays.
  EXPECT_EQ(bs()->onCmd(s, 0, 2, (void *)"nothing"), 0);
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'barstrip' unsupported cmd: 0, type: 2"), 1u);

  // Down slides to the last bar; Down again there changes nothing.
  h->scene->focusedObj = s;
  tap(KEY_DOWN);
  // Twenty acts are more than the twelve a slide needs, so the selection is final when it is
  // checked.
  for (int k = 0; k < 20; k++)
    h->frame(0.02f);
  EXPECT_EQ(st("s", PROPID_SELECTED), 2);
  tap(KEY_DOWN);
  EXPECT_FALSE(bs()->getEventMask() & EV_TIMER);
  // A value set by a bar's value.
  EXPECT_EQ(bs()->onCmd(s, 0, 2, (void *)"BAR0"), 1);
  for (int k = 0; k < 30; k++)
    h->frame(0.02f);
  EXPECT_EQ(st("s", PROPID_SELECTED), 0);
  EXPECT_EQ(shown({"g0", "g1", "g2"}), "100");
  EXPECT_TRUE(get_value_str(s, &v));
  EXPECT_STREQ(v, "bar0");
  tap(KEY_UP);
  EXPECT_FALSE(bs()->getEventMask() & EV_TIMER) << "Up on the first bar";

  clear();
  // Index 9 lies outside the three bars. Setting a value then logs an error, and reading one
  // returns 0 with a warning. A strip without any selected index is reported by a different
  // message, and none of these cases may start the timer.
  s->stProps.setProp(PROPID_SELECTED, 9);
  set_value_int(s, 1);
  EXPECT_EQ(count_text(h->messageTexts(2), "BarStrip index error"), 1u);
  EXPECT_EQ(bs()->onCmd(s, 1, 1, &i), 0);
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'barstrip' index error"), 1u);
  s->stProps.delProp(PROPID_SELECTED);
  set_value_int(s, 1);
  EXPECT_EQ(count_text(h->messageTexts(2), "element 'BarStrip' not flag selected"), 1u);
  EXPECT_FALSE(bs()->getEventMask() & EV_TIMER);
}

TEST_F(Bars, AClickOnABarOpensItsPage)
{
  load(accordion_text());
  click(10, 5);
  // The loop ends as soon as the selection changes; the limit of 20 only keeps a slide that never
  // ends from hanging the test.
  for (int k = 0; k < 20 && st("s", PROPID_SELECTED) != 0; k++)
    h->frame(0.02f);
  EXPECT_EQ(st("s", PROPID_SELECTED), 0);
  EXPECT_EQ(shown({"g0", "g1", "g2"}), "100");
  EXPECT_EQ(y("b1"), 133);
  EXPECT_EQ(listenerEvents("b0").size(), 0u) << "the strip takes the bar's click";
}

TEST_F(Bars, OnlyAStripTaggedBarStripSlides)
{
  // Named "bar_strip", so the tabs make it an accordion, but tagged otherwise.
  std::string text = accordion_text("", 0, "name:t=\"bar_strip\"");
  // The brace in the search text picks the tag and not the name attribute. Both words have nine
  // letters and the brace itself is kept.
  text.replace(text.find("bar_strip{"), 9, "accordion");
  load(text);
  Object *s = h->byId("s");
  ASSERT_EQ(s->behaviours.size(), 1u);
  EXPECT_EQ(bs()->receiveEvent(s, EVENT_CLICK, h->byId("b0"), nullptr, INITIALIZER_INPUT), 2);
  int zero = 0;
  // The set is answered with 1 as for a real strip, yet no slide starts and g1 stays open.
  EXPECT_EQ(bs()->onCmd(s, 0, 1, &zero), 1);
  EXPECT_FALSE(bs()->getEventMask() & EV_TIMER);
  EXPECT_EQ(shown({"g0", "g1", "g2"}), "010");
}
} // namespace
} // namespace vegui_test
