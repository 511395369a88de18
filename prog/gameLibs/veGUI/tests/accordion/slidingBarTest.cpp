// The sliding bar: a fixed total height whose open part fills what the captions leave, one step value for both
// moving parts, the initially selected block open after the first layout, no closing by a second click.
#include "accordionFixture.h"

namespace vegui_test
{
namespace
{
struct SlidingBar : AccordionFixture
{
  // Adds up the heights of the shown captions and sliding parts. A closed part must not count, as
  // the sum is compared with the bar's full height.
  int total()
  {
    int t = 0;
    for (Object *b : o("acc")->children)
      for (Object *c : b->children)
        if (c->rendElem && !(c->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE))) t += c->rendElem->height;
    return t;
  }
  // Gives -1 when the property is absent, so a missing value cannot pass for a saved height.
  int saved() { return (int)o("acc")->stProps.getProp(get_prop_name_id(":sliding_bar_saved_height"), -1); }
};

TEST_F(SlidingBar, InitialBlockOpensAtOnceAndTotalStaysConstant)
{
  load(accordion_scene("SlidingBar", "content", "height:t=\"200\"", "1"));
  EXPECT_EQ(count_text(h->messageTexts(0), "attached SlidingBar"), 1u);
  EXPECT_EQ(saved(), 200 - 3 * 20) << "the content height less the captions";
  EXPECT_FALSE(running()) << "opened without animation";
  EXPECT_TRUE(shown("d1"));
  EXPECT_FALSE(shown("d0"));
  EXPECT_FALSE(shown("d2"));
  EXPECT_EQ(ht("d1"), 140);
  EXPECT_EQ(raw("b1", PROPID_SELECTED), "yes");
  EXPECT_EQ(raw("b0", PROPID_FLOW), "vertical") << "the scene's own, the bar sets none";
  // The bar numbers its blocks 0, 1, 2 by line, whereas the blocks of the sliding list are
  // expected to have 0 throughout.
  for (int k = 0; k < 3; k++) EXPECT_EQ(o("acc")->children[k]->lineN, k);
  const int full = total();
  EXPECT_EQ(full, 200);

  events.clear();
  clickOn("c1");
  EXPECT_FALSE(running()) << "the open block's caption does nothing";
  bool heard = false;
  for (auto &e : buttonEvents()) heard |= e.first == EVENT_CLICK && e.second == o("c1")->uid;
  EXPECT_TRUE(heard) << "and the application gets the click";

  clickOn("c2");
  ASSERT_TRUE(running());
  int acts = 0;
  while (running() && acts < 60)
  {
    step(), acts++;
    // Checked after every act, the last included: the opening part must gain exactly what the
    // closing one loses, so heights rounded separately would show here as a drift of a pixel.
    EXPECT_EQ(total(), full) << "act " << acts;
  }
  // 25 acts of 20 ms make 500 ms; one act either way is allowed for rounding.
  EXPECT_NEAR(acts, 25, 1);
  settle();
  EXPECT_TRUE(shown("d2"));
  EXPECT_FALSE(shown("d1"));
  EXPECT_EQ(ht("d2"), 140);
  // The closed part must hold its full open height again, not the last shrunken one.
  EXPECT_EQ(raw("d1", PROPID_HEIGHT), "140");
  EXPECT_EQ(raw("b2", PROPID_SELECTED), "yes");
  EXPECT_EQ(raw("b1", PROPID_SELECTED), "(none)");
  EXPECT_EQ(total(), full);
}

TEST_F(SlidingBar, BadEffectTimeAndValueProtocol)
{
  load(accordion_scene("SlidingBar", "content", "height:t=\"200\" effect-time:t=\"-1\""));
  set_value_str(o("acc"), "blk0");
  EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'SlidingBar': effect time < 0!"), 1u);
  EXPECT_LE(finish(), 2);
  EXPECT_TRUE(shown("d0"));
  int v = -1;
  EXPECT_TRUE(get_value_int(o("acc"), v));
  EXPECT_EQ(v, 0);
  set_value_int(o("acc"), 0);
  EXPECT_FALSE(running()) << "setting the open block does nothing";
}

TEST_F(SlidingBar, RemoveAllMidSlideEndsIt)
{
  load(accordion_scene("SlidingBar", "content", "height:t=\"200\"", "0"));
  clickOn("c2");
  step(2);
  ASSERT_TRUE(running());
  ASSERT_TRUE(h->scene->delObjectChilds(o("acc")));
  EXPECT_FALSE(running());
  EXPECT_TRUE(o("acc")->children.empty());
  // These acts run with no blocks left, so a slide still working on the removed parts would show
  // up here.
  step(5);
}
} // namespace
} // namespace vegui_test
