// The "textarea" behaviour: its value protocol, deferred formatting, formatting again on a width change or
// a scroll notice, and link clicks from scene mouse input.
#include "textAreaFixture.h"

namespace
{
using namespace textarea_test;

// Reads the value through command 1. The data passed is the address of a string pointer, which the
// behaviour overwrites. A get that writes nothing leaves "untouched" in place, so the comparison
// fails with a readable text instead of reading an uninitialised pointer.
const char *value_of(Object *o)
{
  const char *v = "untouched";
  text_area_bhv().onCmd(o, 1, VALUE_TYPE_STR, &v);
  return v;
}

TEST_F(TextAreaFixture, ValueCommands)
{
  Object *o = area("width:t=\"200\"");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(bhv().getEventMask() & 0x100003u, 0x100003u);
  set_value_str(o, "a<b>b</b>");
  EXPECT_STREQ(value_of(o), "a<b>b</b>") << "get answers the raw text, markup and all";

  struct Row
  {
    int cmd, type, result;
    bool warns;
  };
  // The result and the warning are independent: 6, 7 and 18 answer 0 silently, 19 and 20 answer 1
  // silently, the rest answer 0 with a warning. Support depends on the type as well as the
  // command: command 1 reads the text in value_of, yet with type 1 it is refused.
  const Row rows[] = {{6, 1, 0, false}, {7, 2, 0, false}, {18, 0, 0, false}, {19, 3, 1, false}, {20, 1, 1, false},
    {1, 1, 0, true}, {0, 3, 0, true}, {5, 2, 0, true}, {21, 0, 0, true}};
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.cmd);
    // Without this a warning from an earlier row would still be in the list compared below.
    h->messages.clear();
    int data = 0;
    EXPECT_EQ(bhv().onCmd(o, r.cmd, r.type, &data), r.result);
    const std::string w = "behaviour: 'textarea' unsupported cmd: " + std::to_string(r.cmd) + ", type: " + std::to_string(r.type);
    // The whole list is compared, so a silent row must leave no warning and a refused one exactly
    // one, such as "behaviour: 'textarea' unsupported cmd: 21, type: 0".
    EXPECT_EQ(h->messageTexts(ObjScene::MSG_WARNING), r.warns ? std::vector<std::string>{w} : std::vector<std::string>{});
  }
  EXPECT_STREQ(value_of(o), "a<b>b</b>");
}

TEST_F(TextAreaFixture, AddAppendsLinesAndJoinsTheText)
{
  Object *o = area("width:t=\"200\"");
  ASSERT_NE(o, nullptr);
  // Without lines the first add is a set.
  add_value_str(o, "one");
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "one");
  ASSERT_EQ(elem(o)->lines.size(), 1);
  // The height with a single line, used below as the unit for three.
  const int h1 = (int)o->stProps.getProp(PROPID_HEIGHT, -1);

  add_value_str(o, "two<br>three");
  // The add puts a newline between the old and the new text and keeps the markup raw. The newline
  // and the <br> each break a line, which gives the three lines expected from the dump.
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "one\ntwo<br>three");
  EXPECT_STREQ(o->finalProps.getProp(PROPID_TEXT), "one\ntwo<br>three");
  const std::vector<std::string> d = dump(o);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_NE(d[0].find("[one|"), std::string::npos);
  EXPECT_NE(d[2].find("[three|"), std::string::npos);
  EXPECT_EQ(o->stProps.getProp(PROPID_HEIGHT, -1), 3 * h1) << "each line adds its pitch";

  // An empty add changes nothing and is answered.
  char empty[] = "";
  // Called directly because the returned 1 is under test. Here the data is the string itself, not
  // the address of a pointer as in the get.
  EXPECT_EQ(bhv().onCmd(o, 2, VALUE_TYPE_STR, empty), 1);
  EXPECT_EQ(bhv().onCmd(o, 2, VALUE_TYPE_STR, nullptr), 1);
  EXPECT_EQ(dump(o), d);
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "one\ntwo<br>three");
}

TEST_F(TextAreaFixture, FormattingWaitsForTheElement)
{
  Object *o = area("width:t=\"200\"");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(countMsg(ObjScene::MSG_INFO, "attached TextArea"), 1u);
  EXPECT_FALSE(o->stProps.stFlags2 & TextAreaBhv::ST2_FORMAT_PENDING) << "the first recalculation formatted it";
  EXPECT_EQ(bhv().pendingCount, 0);
  EXPECT_EQ(bhv().getEventMask() & EV_AFTER_CHILDREN_POS, 0u);

  // Taking the element away makes the set below unable to format. The pointer is kept because it
  // has to be back before settle(), which runs the postponed formatting.
  IRenderElem *re = o->rendElem;
  o->rendElem = nullptr;
  set_value_str(o, "later");
  EXPECT_TRUE(o->stProps.stFlags2 & TextAreaBhv::ST2_FORMAT_PENDING);
  EXPECT_EQ(bhv().pendingCount, 1);
  // The behaviour asks for this event while a formatting is pending and drops it again once the
  // count is back to 0.
  EXPECT_NE(bhv().getEventMask() & EV_AFTER_CHILDREN_POS, 0u);
  EXPECT_STREQ(o->props.getProp(PROPID_TEXT), "later") << "the text is kept";
  o->rendElem = re;
  h->messages.clear();
  settle();
  EXPECT_EQ(countMsg(ObjScene::MSG_INFO, "formatting TextArea text: \"later\""), 1u);
  EXPECT_FALSE(o->stProps.stFlags2 & TextAreaBhv::ST2_FORMAT_PENDING);
  EXPECT_EQ(bhv().pendingCount, 0);
  EXPECT_EQ(bhv().getEventMask() & EV_AFTER_CHILDREN_POS, 0u);
  ASSERT_EQ(elem(o)->lines.size(), 1);
  EXPECT_STREQ(elem(o)->lines[0]->chunks[0]->text, "later");
}

TEST_F(TextAreaFixture, RecalculationFormatsOnlyWhenTheWidthChanged)
{
  Object *o = area("width:t=\"200\"");
  ASSERT_NE(o, nullptr);
  set_value_str(o, "some words here");
  h->messages.clear();
  bhv().afterRecalc(o, EV_AFTER_CHILDREN_POS);
  EXPECT_EQ(countMsg(ObjScene::MSG_INFO, "formatting TextArea"), 0u) << "same width, same max-width";

  o->rendElem->width -= 10;
  bhv().afterRecalc(o, EV_AFTER_CHILDREN_POS);
  EXPECT_EQ(countMsg(ObjScene::MSG_INFO, "formatting TextArea text: \"some words here\""), 1u);
  // The messages are not cleared in between, so a count still at 1 means that this second call at
  // the reduced width formatted nothing.
  bhv().afterRecalc(o, EV_AFTER_CHILDREN_POS);
  EXPECT_EQ(countMsg(ObjScene::MSG_INFO, "formatting TextArea"), 1u);

  o->finalProps.setProp(PROPID_MAX_WIDTH, "150");
  bhv().afterRecalc(o, EV_AFTER_CHILDREN_POS);
  EXPECT_EQ(countMsg(ObjScene::MSG_INFO, "formatting TextArea"), 2u) << "a new max-width";
}

TEST_F(TextAreaFixture, ScrollNoticeFormatsTheFinalTextAgain)
{
  Object *o = area("width:t=\"200\"");
  ASSERT_NE(o, nullptr);
  set_value_str(o, "old");
  // Written straight into the final properties, past the value commands, so the lines still hold
  // "old" until a notice makes the behaviour read the text again.
  o->finalProps.setProp(PROPID_TEXT, "new one");
  EXPECT_EQ(bhv().notifyEvent(o, BHVNOTIFY_STRING_VALUE_SET, nullptr, INITIALIZER_INTERNAL_EVENT), 0);
  EXPECT_STREQ(elem(o)->lines[0]->chunks[0]->text, "old");
  EXPECT_EQ(bhv().notifyEvent(o, BHVNOTIFY_SCROLL_UPDATED, nullptr, INITIALIZER_INTERNAL_EVENT), 2);
  // A chunk holds one word here, so the first of "new one" is "new".
  EXPECT_STREQ(elem(o)->lines[0]->chunks[0]->text, "new");
  o->finalProps.setProp(PROPID_TEXT, (const char *)nullptr);
  EXPECT_EQ(bhv().notifyEvent(o, BHVNOTIFY_SCROLL_UPDATED, nullptr, INITIALIZER_INTERNAL_EVENT), 2);
  EXPECT_TRUE(elem(o)->lines.empty()) << "no text formats as none";
}

// A centred line "go here now" whose middle word links; presses through the scene's mouse dispatch.
TEST_F(TextAreaFixture, LinkClicks)
{
  Object *o = area("pos:t=\"10, 20\" width:t=\"200\" padding:t=\"4\" text-align:t=\"center\"");
  ASSERT_NE(o, nullptr);
  set_value_str(o, "go <link=L1>here</link> now");
  settle();
  h->scene->userEventNotify = &links;
  RendElemTextArea *e = elem(o);
  ASSERT_EQ(e->lines.size(), 1);
  const RendElemTextArea::TextLines *l = e->lines[0];
  ASSERT_GT(l->x, 0) << "centred";
  // Taken after settle(), when the layout is done. The top padding is added by hand, while the
  // line's x already counts from the element's left edge.
  const int top = e->y + e->paddingT, left = e->x + l->x;
  // Runs a frame after the event, then swaps the received list out, so each call returns just the
  // events of its own press or release. The button mask of a press is 1 << btn, so button 1 gives
  // 2.
  auto press = [&](int btn, int x, int y, bool up) {
    h->scene->onMouseEvent(up ? IEV_MOUSE_UP : IEV_MOUSE_DOWN, btn, (short)x, (short)y, up ? 0 : 1 << btn);
    h->frame();
    std::vector<std::string> r;
    r.swap(links.got);
    return r;
  };
  // "go " takes columns 0 to 3 and "here" 3 to 7, so this is column 5, two characters away from
  // either end.
  const int mid = left + 3 * cw + 2 * cw; // inside "here"
  EXPECT_EQ(press(0, mid, top + 2, false), (std::vector<std::string>{"7:L1:1"}));
  EXPECT_EQ(press(0, mid, top + 2, true), (std::vector<std::string>{})) << "a release sends nothing";
  EXPECT_EQ(press(1, mid, top + 2, false), (std::vector<std::string>{"8:L1:1"}));
  press(1, mid, top + 2, true);
  // Ends count, and the first piece that covers the point wins: the right end of "here" on the bottom row
  // of the line, but not its left end, which is the space's right end.
  EXPECT_EQ(press(0, left + 7 * cw, top + l->height, false), (std::vector<std::string>{"7:L1:1"}));
  // Releases the button away from the text before the next press; the returned list is ignored.
  press(0, 0, 0, true);
  EXPECT_EQ(press(0, left + 3 * cw, top + 2, false), (std::vector<std::string>{}));
  press(0, 0, 0, true);
  EXPECT_EQ(press(0, left + 1, top + 2, false), (std::vector<std::string>{})) << "a piece without a link";
  press(0, 0, 0, true);
  // One row further than the press at top + l->height, which still hit the link.
  EXPECT_EQ(press(0, mid, top + l->height + 1, false), (std::vector<std::string>{})) << "the row below the line";
  press(0, 0, 0, true);
  EXPECT_EQ(press(0, left - 1, top + 2, false), (std::vector<std::string>{})) << "left of the first piece";
  press(0, 0, 0, true);

  // Answered as handled even with no receiver.
  h->scene->userEventNotify = nullptr;
  // The behaviour is called directly to see its answer: 2 on the link, 0 on a piece without one.
  EXPECT_EQ(bhv().mouseBtn(o, (short)mid, (short)(top + 2), false), 2);
  EXPECT_EQ(bhv().mouseBtn(o, (short)(left + 1), (short)(top + 2), false), 0);
  h->scene->userEventNotify = h.get();
}
} // namespace
