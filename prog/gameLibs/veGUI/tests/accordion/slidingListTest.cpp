// The sliding list: opening by a caption click, the closing part shrinking in the same acts, the moving of the
// "selected" marks at the end, "collapse", Up/Down, the time scale, inserts and removes (also mid-slide).
#include "accordionFixture.h"

namespace vegui_test
{
namespace
{
const int KEY_UP = 200, KEY_DOWN = 208;

struct SlidingList : AccordionFixture
{
  // Milliseconds the current slide has run, as the behaviour stores them, or -1 when the property
  // is absent. Expected heights are computed from this value, not from a count of acts.
  int elapsed() { return (int)o("acc")->stProps.getProp(PROPID_TIMER_FULL_TIME, -1); }
  void focus() { h->scene->selectTrg(o("acc"), false, false); }
  void press_key(int k)
  {
    key(k, true);
    key(k, false);
  }
  // Joins the ids of the direct children in order, such as "b0,b1,b2", with "?" for a child
  // without an id, so that one comparison checks both order and membership.
  std::string ids(const char *id)
  {
    std::string s;
    for (Object *c : o(id)->children)
      s += (s.empty() ? "" : ",") + std::string(c->props.getProp(PROPID_ID) ? c->props.getProp(PROPID_ID) : "?");
    return s;
  }
  // A block like those of the scene, for inserting.
  Object *newBlock(const char *name, int part_ht)
  {
    // The block gets the accordion as its parent but is not put among its children; the caller
    // does that through addObject, at the index under test. Caption and part are pushed into the
    // block first, so it is complete when the accordion receives it.
    ObjScene *s = h->scene.get();
    Object *B = s->createObject(o("acc"), -1, -1);
    B->props.setProp(PROPID_ID, (std::string("b") + name).c_str());
    Object *C = s->createObject(B, -1, -1);
    C->props.setProp(PROPID_ID, (std::string("c") + name).c_str());
    C->props.setProp(PROPID_CLASS, "caption");
    C->props.setProp(PROPID_SIZE, "100, 20");
    Object *D = s->createObject(B, -1, -1);
    D->props.setProp(PROPID_ID, (std::string("d") + name).c_str());
    // Spelt with a capital where the scenes use "details". The insert test expects this part to be
    // hidden as well, so the class has to match regardless of case.
    D->props.setProp(PROPID_CLASS, "Details");
    D->props.setProp(PROPID_WIDTH, "100");
    D->props.setPropInt(PROPID_HEIGHT, part_ht);
    B->children.push_back(C);
    B->children.push_back(D);
    return B;
  }
};

// h × 4096 / 501 as the speed, then E × v / 4096 per act: about E × h / 501.
int opened_at(int E, int h)
{
  // Both divisions drop the fraction, so their order matters. For h = 120 the speed is 981: E = 20
  // gives 19620 / 4096 = 4, E = 500 still gives 119, and E = 520 is past the full height.
  return (int)((int64_t)E * ((int64_t)h * 4096 / 501) / 4096);
}

TEST_F(SlidingList, AttachPreparesBlocksAndCaptions)
{
  load(accordion_scene("slidinglist", "details"));
  EXPECT_EQ(count_text(h->messageTexts(0), "attached SlidingList"), 1u);
  for (const char *d : {"d0", "d1", "d2"})
  {
    EXPECT_FALSE(shown(d)) << d;
    EXPECT_EQ(raw(d, PROPID_DISPLAY), "hide");
  }
  // The scene gives the caption no behaviour, so the button found here was added on attach. The
  // inner box becomes transparent to input so that a click on it still lands on the caption.
  Object *c0 = o("c0");
  ASSERT_EQ(c0->behaviours.size(), 1u);
  EXPECT_EQ(c0->behaviours[0], bhv("button"));
  EXPECT_EQ(c0->stProps.getProp(PROPID_NOTIFY, 0), 1);
  EXPECT_EQ(raw("ci0", PROPID_INPUT_TRANSP), "yes");
  EXPECT_EQ(raw("c0", PROPID_INPUT_TRANSP), "(none)") << "the caption itself takes the clicks";
  EXPECT_EQ(raw("b0", PROPID_FLOW), "vertical");
  EXPECT_EQ(raw("b0", PROPID_OVERFLOW), "hidden");
  EXPECT_EQ(sel(), -100) << "nothing marked";
  EXPECT_FALSE(running());
}

TEST_F(SlidingList, HeightsPerActAndMarksMoveAtTheEnd)
{
  load(accordion_scene("slidinglist", "details"));
  clickOn("c1");
  ASSERT_TRUE(running());
  EXPECT_TRUE(shown("d1"));
  int acts = 0;
  while (running() && acts < 60)
  {
    step(), acts++;
    // The act that ends the slide also moves the marks, so the mid-slide checks below do not hold
    // after it.
    if (!running()) break;
    int E = elapsed();
    int want = opened_at(E, 120);
    // An opening part is never less than 1 pixel high; for a height of 120 the formula alone gives
    // 0 while E is below 5.
    EXPECT_EQ(ht("d1"), want ? want : 1) << "E=" << E;
    EXPECT_EQ(raw("b1", PROPID_SELECTED), "(none)") << "marks move only at the end";
  }
  EXPECT_NEAR(acts, 25, 1) << "about half a second at 20 ms";
  settle();
  EXPECT_EQ(ht("d1"), 120);
  EXPECT_EQ(raw("b1", PROPID_SELECTED), "yes");
  EXPECT_EQ(raw("c1", PROPID_SELECTED), "yes");
  EXPECT_EQ(sel(), 1);

  // Opening b2 shrinks d1 from its saved height in the same acts.
  clickOn("c2");
  ASSERT_TRUE(running());
  // The counter goes on from the first slide, so the limit of 200 covers both slides together.
  while (running() && acts < 200)
  {
    step(), acts++;
    if (!running()) break;
    int E = elapsed();
    // The closing part loses what a part of its own height would have gained by then. At E = 100
    // d1 is 120 - 23 = 97 while d2 is 17, so the total height changes during the slide, unlike in
    // the sliding bar.
    EXPECT_EQ(ht("d1"), 120 - opened_at(E, 120)) << "E=" << E;
    int want = opened_at(E, 90);
    EXPECT_EQ(ht("d2"), want ? want : 1) << "E=" << E;
    EXPECT_EQ(raw("b1", PROPID_SELECTED), "yes");
    EXPECT_EQ(raw("b2", PROPID_SELECTED), "(none)");
  }
  settle();
  EXPECT_FALSE(shown("d1"));
  EXPECT_EQ(raw("d1", PROPID_HEIGHT), "120") << "the closed part gets its saved height back";
  EXPECT_EQ(ht("d2"), 90);
  EXPECT_EQ(raw("b1", PROPID_SELECTED), "(none)");
  EXPECT_EQ(raw("c1", PROPID_SELECTED), "(none)");
  EXPECT_EQ(raw("b2", PROPID_SELECTED), "yes");
  EXPECT_EQ(raw("c2", PROPID_SELECTED), "yes");
  EXPECT_EQ(sel(), 2);
}

TEST_F(SlidingList, SecondClickClosesOnlyWithCollapse)
{
  for (bool collapse : {false, true})
  {
    SCOPED_TRACE(collapse ? "collapse" : "plain");
    newHarness();
    clear();
    load(accordion_scene("slidinglist", "details", collapse ? "type:t=\"collapse\"" : ""));
    clickOn("c0");
    finish();
    ASSERT_TRUE(shown("d0"));
    events.clear();
    clickOn("c0");
    EXPECT_EQ(running(), collapse);
    finish();
    EXPECT_EQ(shown("d0"), !collapse);
    // With "collapse" the index is 0 here although no part is open, so the index alone does not
    // tell whether a block is open.
    EXPECT_EQ(sel(), 0) << "the index stays";
    // Without collapse the click was not taken, so the application hears it.
    EXPECT_EQ(count_text({}, ""), 0u);
    bool heard = false;
    for (auto &e : buttonEvents()) heard |= e.first == EVENT_CLICK && e.second == o("c0")->uid;
    EXPECT_EQ(heard, !collapse);
    if (collapse)
    {
      EXPECT_EQ(raw("b0", PROPID_SELECTED), "yes") << "a close of the same block moves no marks";
      clickOn("c0");
      finish();
      EXPECT_TRUE(shown("d0")) << "and the next click opens it again";
      EXPECT_EQ(ht("d0"), 60);
    }
  }
}

TEST_F(SlidingList, UpAndDownOpenTheNeighboursWithoutWrapping)
{
  // With nothing selected, Up goes to the last block and Down to the first. At either end the key
  // leaves the selection where it is.
  struct Case
  {
    const char *selected; // block marked in the scene, "" for none
    int key;
    int want;
  } cases[] = {{"", KEY_UP, 2}, {"", KEY_DOWN, 0}, {"0", KEY_UP, 0}, {"2", KEY_DOWN, 2}, {"1", KEY_UP, 0}, {"1", KEY_DOWN, 2}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string("selected ") + c.selected + " key " + std::to_string(c.key));
    newHarness();
    load(accordion_scene("slidinglist", "details", "", c.selected));
    finish(); // the first layout opens the marked block
    if (*c.selected)
    {
      ASSERT_TRUE(shown((std::string("d") + c.selected).c_str()));
    }
    focus();
    press_key(c.key);
    finish();
    EXPECT_EQ(sel(), c.want);
    EXPECT_TRUE(shown(("d" + std::to_string(c.want)).c_str()));
    // Counting the open parts also catches a neighbour that opened without the old part closing.
    int open = 0;
    for (const char *d : {"d0", "d1", "d2"}) open += shown(d);
    EXPECT_EQ(open, 1);
  }
}

TEST_F(SlidingList, TimeStringScalesTheSlide)
{
  load(accordion_scene("slidinglist", "details", "timer-time:t=\"1\""));
  clickOn("c1");
  int last = 0;
  while (running())
  {
    // Read before the act, so after the loop it holds the time reached before the final one. In
    // steps of 20 ms that is 120, the last multiple below 122.
    last = elapsed();
    step();
    ASSERT_LT(last, 1000);
  }
  // Q = 1000 instead of 4096: 501 × 1000 / 4096 ≈ 122 ms.
  EXPECT_GE(last, 100);
  EXPECT_LE(last, 130);
  settle();
  EXPECT_EQ(ht("d1"), 120);
}

TEST_F(SlidingList, EffectTimeFromStyleSetsTheSpeed)
{
  load(accordion_scene("slidinglist", "details", "effect-time:t=\"199\""));
  EXPECT_EQ(o("acc")->stProps.getProp(PROPID_TIMER_TIME, -1), 199);
  clickOn("c1");
  step();
  int E = elapsed();
  // The divisor is the effect time plus one, 200. The speed is then 2457, and at E = 20 the part
  // is 49140 / 4096 = 11 pixels high.
  EXPECT_EQ(ht("d1"), (int)((int64_t)E * (120 * 4096 / 200) / 4096));
  EXPECT_LE(finish(), 12);
}

TEST_F(SlidingList, BadEffectTimeIsReportedAndEndsAtOnce)
{
  load(accordion_scene("slidinglist", "details", "effect-time:t=\"-1\""));
  clickOn("c1");
  EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'slidinglist': effect-time <= 0!"), 1u);
  EXPECT_LE(finish(), 2);
  EXPECT_EQ(ht("d1"), 120);
}

TEST_F(SlidingList, MarkedBlockSlidesOpenInTheFirstLayout)
{
  load(accordion_scene("slidinglist", "details", "", "1"));
  EXPECT_EQ(sel(), 1);
  // Unlike the sliding bar, the list animates the block marked in the scene; the index is already
  // set while the part is still moving.
  EXPECT_TRUE(running());
  finish();
  EXPECT_TRUE(shown("d1"));
  EXPECT_EQ(ht("d1"), 120);
}

TEST_F(SlidingList, InsertPositions)
{
  struct Case
  {
    int index;
    const char *order;
  } cases[] = {{-1, "b0,b1,b2,bN"}, {0, "bN,b0,b1,b2"}, {3, "b0,b1,b2,bN"}, {7, "b0,b1,b2,bN"}, {1, "b0,bN,b1,b2"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.index);
    newHarness();
    load(accordion_scene("slidinglist", "details", "", "1"));
    finish();
    h->scene->addObject(o("acc"), newBlock("N", 40), c.index);
    EXPECT_EQ(ids("acc"), c.order);
    // A new block placed before b1 pushes the selection from 1 to 2. In "b0,bN,b1,b2" the names
    // are found at 3 and 6, so 2 is expected; in "b0,b1,b2,bN" it stays 1.
    int want_sel = std::string(c.order).find("bN") < std::string(c.order).find("b1") ? 2 : 1;
    EXPECT_EQ(sel(), want_sel) << "the selection follows its block";
    Object *cn = o("cN");
    ASSERT_TRUE(cn);
    ASSERT_EQ(cn->behaviours.size(), 1u);
    EXPECT_EQ(cn->stProps.getProp(PROPID_NOTIFY, 0), 1);
    EXPECT_EQ(raw("dN", PROPID_DISPLAY), "hide");
    for (Object *b : o("acc")->children) EXPECT_EQ(b->lineN, 0);
    // The new layout pass slides the selected block again: its shown part closes.
    step();
    EXPECT_TRUE(running());
    finish();
    EXPECT_FALSE(shown("d1"));
    clickOn("cN");
    finish();
    EXPECT_TRUE(shown("dN")) << "a part never laid out opens at once";
  }
}

TEST_F(SlidingList, RemovingTheSelectedBlockSelectsTheOneBefore)
{
  load(accordion_scene("slidinglist", "details", "", "1"));
  finish();
  ASSERT_TRUE(h->scene->delObject(o("acc"), 1));
  EXPECT_EQ(ids("acc"), "b0,b2");
  EXPECT_EQ(sel(), 0);
  finish();
  EXPECT_TRUE(shown("d0")) << "the layout pass slides that block open";
  EXPECT_EQ(ht("d0"), 60);

  ASSERT_TRUE(h->scene->delObject(o("acc"), 0));
  // The removed block was the first, so there is none before it: the index becomes -1 and does not
  // pass to b2, which now stands at 0.
  EXPECT_EQ(sel(), -1);
  // An index past the end removes nothing and is reported, yet the call still returns true.
  EXPECT_TRUE(h->scene->delObject(o("acc"), 5));
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'slidinglist' error in removing children index"), 1u);
  EXPECT_EQ(ids("acc"), "b2");
}

// The slide keeps uids: removing its parts mid-slide ends it instead of reading freed objects (ASan).
TEST_F(SlidingList, RemovalsMidSlideEndTheSlide)
{
  // Here b1 is closing and b2 opening. Removing 2 or 1 takes a part out of the slide, while
  // removing 0 keeps both parts but shifts their indices. After -1 there is no caption left for
  // the later click.
  for (int which : {-1, 2, 1, 0})
  {
    SCOPED_TRACE(which);
    newHarness();
    load(accordion_scene("slidinglist", "details", "", "1"));
    finish();
    clickOn("c2");
    step(3);
    ASSERT_TRUE(running());
    ASSERT_TRUE(h->scene->delObject(o("acc"), which));
    if (which == 0)
    {
      EXPECT_TRUE(running()) << "a block outside the slide leaves it running";
      finish();
      EXPECT_TRUE(shown("d2"));
      continue;
    }
    EXPECT_FALSE(running());
    EXPECT_FALSE(o("acc")->stProps.getProp(PROPID_VAR, 0));
    // 30 acts are 600 ms, longer than the whole slide would have taken, so one that had not really
    // ended would reach its finish here.
    step(30);
    settle();
    // A later click still works.
    if (which != -1)
    {
      clickOn("c0");
      finish();
      EXPECT_TRUE(shown("d0"));
    }
  }
}

TEST_F(SlidingList, ZeroHeightPartOpensAndClosesAtOnce)
{
  std::string s = accordion_scene("slidinglist", "details");
  // The 13 characters are the whole height:t="60" text. Its first match is the part of block 0,
  // because captions give their height through size.
  s.replace(s.find("height:t=\"60\""), 13, "height:t=\"0\"");
  load(s);
  clickOn("c0");
  EXPECT_LE(finish(), 1);
  EXPECT_TRUE(shown("d0"));
  clickOn("c1");
  int acts = finish();
  EXPECT_NEAR(acts, 25, 1) << "closing the empty part does not shorten the opening";
  EXPECT_FALSE(shown("d0"));
  clickOn("c0");
  EXPECT_LE(finish(), 27) << "and it cannot block later openings";
  EXPECT_TRUE(shown("d0"));
}

TEST_F(SlidingList, BlockWidthFollowsTheContainersWidthFlag)
{
  // With a width on the container the blocks fill its content width: 200 less 3 of padding on both
  // sides is 194. A height or a min-width does not count as one, and the blocks keep the 100 of
  // their contents.
  struct Case
  {
    const char *extra;
    int want;
  } cases[] = {{"height:t=\"250\" min-width:t=\"200\"", 100}, {"width:t=\"200\" padding:t=\"3\"", 194}, {"", 100}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.extra);
    newHarness();
    load(accordion_scene("slidinglist", "details", c.extra));
    for (const char *b : {"b0", "b1", "b2"})
    {
      EXPECT_EQ(raw(b, PROPID_WIDTH), std::to_string(c.want));
      EXPECT_EQ(o(b)->rendElem->width, c.want);
    }
  }
}

TEST_F(SlidingList, ValueProtocol)
{
  load(accordion_scene("slidinglist", "details"));
  int v = -5;
  EXPECT_FALSE(get_value_int(o("acc"), v));
  EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'slidinglist' has to be attached first"), 1u);
  set_value_int(o("acc"), 2);
  finish();
  EXPECT_TRUE(shown("d2"));
  EXPECT_TRUE(get_value_int(o("acc"), v));
  EXPECT_EQ(v, 2);
  const char *s = nullptr;
  EXPECT_TRUE(get_value_str(o("acc"), &s));
  EXPECT_STREQ(s, "blk2");
  // The block's value is "blk0", so values are matched regardless of case.
  set_value_str(o("acc"), "BLK0");
  finish();
  EXPECT_TRUE(shown("d0"));
  EXPECT_FALSE(shown("d2"));
  h->messages.clear();
  set_value_str(o("acc"), "nothing");
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'slidinglist' unsupported cmd: 0, type: 2"), 1u);
}
TEST_F(SlidingList, PressEventsAreSwallowedUnlessFromAPart)
{
  load(accordion_scene("slidinglist", "details"));
  IBehaviour *b = bhv("slidinglist");
  Object *acc = o("acc");
  // A sender inside a block tagged like a part: its presses go on to the application.
  Object *d0 = o("d0");
  d0->props.setProp(PROPID_TAG, "details");
  // This object has d0 as its parent but is never put among d0's children, so the test has to
  // delete it itself at the end.
  Object *inner = h->scene->createObject(d0, -1, -1);
  struct Case
  {
    Object *sender;
    int ev, want;
  } cases[] = {{o("c0"), EVENT_PUSHED, 10},    {o("c0"), EVENT_CLICK_REPEAT, 10}, {inner, EVENT_PUSHED, 0},
               {inner, EVENT_CLICK_REPEAT, 0}, {inner, EVENT_CLICK, 0},           {o("c0"), EVENT_DBL_CLICK, 0},
               {nullptr, EVENT_PUSHED, 0}};
  // A swallowed press or repeat returns 10, and 0 lets the event go on. None of these cases may
  // start a slide, or the caption click after the loop would be refused.
  for (const Case &c : cases) EXPECT_EQ(b->receiveEvent(acc, c.ev, c.sender, nullptr, INITIALIZER_INPUT), c.want) << c.ev;
  EXPECT_FALSE(running());
  EXPECT_EQ(b->receiveEvent(acc, EVENT_CLICK, o("c0"), nullptr, INITIALIZER_INPUT), 2) << "a caption click opens";
  EXPECT_EQ(b->receiveEvent(acc, EVENT_CLICK, o("c1"), nullptr, INITIALIZER_INPUT), 0) << "refused while sliding";
  delete inner;
}

TEST_F(SlidingList, StoredSelectionOutOfRangeIsReported)
{
  load(accordion_scene("slidinglist", "details"));
  // Index 7 does not exist among three blocks. It is reported when the next opening looks for the
  // old block, and is then replaced by the new index.
  o("acc")->stProps.setProp(PROPID_SELECTED, 7);
  set_value_int(o("acc"), 1);
  EXPECT_EQ(count_text(h->messageTexts(2), "index out of range"), 1u);
  finish();
  EXPECT_TRUE(shown("d1")) << "the opening goes on";
  EXPECT_EQ(sel(), 1);
}
} // namespace
} // namespace vegui_test
