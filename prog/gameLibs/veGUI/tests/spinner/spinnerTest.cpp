// The spinner list box on a loaded scene: attach and the first placement, the buttons' states, steps by
// button clicks, keys, Home/End and the wheel, the linear slide in "slideTime", the circular seam route, the
// "optionAlign" table, the value commands, inserts and removes.
#include "../controls/controlsFixture.h"
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>

#include <string>

namespace vegui_test
{
namespace
{
const int KEY_UP = 200, KEY_HOME = 199, KEY_END = 207, KEY_LEFT = 203, KEY_RIGHT = 205;
// The button size that the expected places below are worked out from, together with items of 40 x
// 20.
const char *const spinner_css = ".next { size: 16, 20; }\n.prev { size: 16, 20; }\n";

// Builds a spinner "sp" of n items "i0", "i1" and so on, inside a box "top" that can also take the
// focus away. The argument extra goes to the spinner, while item_extra goes to item 1 only, which
// is how a test marks the second child. Turning the scene vertical swaps the spinner's size from
// 120 x 40 to 40 x 120.
std::string spinner_scene(int n, const char *extra = "", bool vertical = false, const char *item_extra = "")
{
  std::string items;
  for (int i = 0; i < n; i++)
  {
    std::string s = std::to_string(i);
    items += "  box{ id:t=\"i" + s + "\" text:t=\"item" + s + "\" size:t=\"40, 20\" " + (i == 1 ? item_extra : "") + " }\n";
  }
  return std::string("box{ id:t=\"top\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"256, 256\"\n") +
         " box{ id:t=\"sp\" position:t=\"absolute\" pos:t=\"20, 20\" size:t=\"" + (vertical ? "40, 120" : "120, 40") +
         "\" flow:t=\"" + (vertical ? "vertical" : "horizontal") + "\" behaviour:t=\"spinnerListBox\" " + extra + "\n" + items +
         " }\n}\n";
}

// Reads the spinner's inner state through its named properties and drives it by clicks, keys and
// frames. Throughout, the "next" button is the one stored as inc and steps to index - 1, while
// "prev" is stored as dec and steps to index + 1.
struct Spinner : ControlsFixture
{
  // One frame of 20 ms; the frame counts expected from settle() depend on it.
  static constexpr float act = 0.02f;
  Object *sp() { return h->byId("sp"); }
  int pid(const char *name) { return get_prop_name_id(name); }
  // The default -100 stands for an absent property, so comparing with it checks that a state was
  // dropped.
  int64_t st(const char *name, int64_t def = -100) { return sp()->stProps.getProp(pid(name), def); }
  Object *btn(bool next)
  {
    // The behaviour keeps its buttons as pointers in integer properties, since they are not among
    // the children; 0 gives a null pointer.
    return (Object *)(intptr_t)st(next ? ":spinner_listbox_button_inc" : ":spinner_listbox_button_dec", 0);
  }
  // A button also counts as disabled when the disabling comes from its parent.
  bool enabled(bool next) { return !(btn(next)->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)); }
  int itemSel() { return (int)sp()->stProps.getProp(PROPID_ITEM_SEL, -100); }
  bool sliding() { return (sp()->stProps.stFlags2 & 0x800000u) != 0; }
  void load(const std::string &scene)
  {
    ASSERT_TRUE(h->load(scene.c_str(), spinner_css));
    // Frames of no length lay the scene out and place the spinner without moving time on.
    for (int i = 0; i < 2; i++) h->frame(0);
  }
  void step(int n = 1)
  {
    for (int i = 0; i < n; i++) h->frame(act);
  }
  // Steps until the slide ends and returns the number of frames. At least one frame always runs,
  // so a jump without a slide gives 1. The limit keeps a slide that never ends from hanging the
  // test.
  int settle(int limit = 100)
  {
    int n = 0;
    do step(), n++;
    while (sliding() && n < limit);
    return n;
  }
  IPoint2 centre(Object *o) { return IPoint2(o->rendElem->x + o->rendElem->width / 2, o->rendElem->y + o->rendElem->height / 2); }
  // Clicks where the button is now. The buttons can move during a slide, so a test settles before
  // the next click.
  void clickBtn(bool next)
  {
    IPoint2 p = centre(btn(next));
    click(p.x, p.y);
  }
  std::string raw(const char *id, int p)
  {
    const char *s = h->byId(id)->props.getProp(p);
    return s ? s : "(none)";
  }
  // "select" reports of the spinner heard by the listener: the uid of the child given as data is not kept, so
  // the count and the selection are checked.
  int selects()
  {
    int n = 0;
    for (auto &e : h->events) n += e.ev == EVENT_SELECT && e.uid == sp()->uid;
    return n;
  }
  // One character for each child, '*' for a selected one: ".*." is three children with the middle
  // one selected. It also shows a second mark left behind by mistake.
  std::string marks()
  {
    std::string s;
    for (Object *c : sp()->children) s += c->props.cmpProp(PROPID_SELECTED, "yes") ? '*' : '.';
    return s;
  }
};

// Checks everything that attach and the first layout leave behind, with three equal items and none
// marked.
TEST_F(Spinner, AttachAndFirstPlacement)
{
  load(spinner_scene(3));
  EXPECT_EQ(count_text(h->messageTexts(0), "attached spinnerListBox"), 1u);
  ASSERT_TRUE(btn(true) && btn(false));
  EXPECT_EQ(btn(true)->parent, sp());
  EXPECT_EQ(sp()->children.size(), 3u) << "the buttons are not children";
  EXPECT_TRUE(btn(true)->stProps.stFlags & OBJFLAG_NO_RENDLIST);
  EXPECT_TRUE(sp()->children[0]->stProps.stFlags & OBJFLAG_NO_RENDLIST);
  EXPECT_STREQ(btn(true)->props.getProp(PROPID_CLASS), "next");
  EXPECT_STREQ(btn(false)->props.getProp(PROPID_ID), "prev");
  EXPECT_EQ(raw("i1", PROPID_VALUE), "item1") << "values come from the texts";
  EXPECT_EQ(raw("sp", PROPID_INTERACTIVE), "yes");
  EXPECT_EQ(itemSel(), 0);
  // "next" would step to index -1, which a spinner that is not circular does not have.
  EXPECT_FALSE(enabled(true)) << "at the first child";
  EXPECT_TRUE(enabled(false));
  EXPECT_EQ(selects(), 0) << "the first placement is not reported";
  // The flag for the first placement is dropped once that placement is done.
  EXPECT_EQ(st(":spinner_listbox_first"), -100);
  // Centre alignment: W = 120, the item 40 wide, the buttons 16: next at (120-40-32)/2 = 24, prev at 80.
  EXPECT_EQ(btn(true)->rendElem->x - sp()->rendElem->x, 24);
  // Behind "next" and the item: 24 + 16 + 40 = 80.
  EXPECT_EQ(btn(false)->rendElem->x - sp()->rendElem->x, 80);
  // The strip's coordinate at the middle is child 0's centre.
  IRenderElem *c0 = sp()->children[0]->rendElem;
  EXPECT_EQ(st(":spinner_listbox_items_offset"), c0->x - sp()->rendElem->x + 20);
  // The gap between the buttons runs from 24 + 16 = 40 to 80, so its middle is 60. The strip is
  // shifted by that middle less the selected child's centre, which puts the child between the
  // buttons.
  EXPECT_EQ(st(":spinner_listbox_items_pos"), (24 + 16 + 80) / 2 - st(":spinner_listbox_items_offset"));
}

TEST_F(Spinner, FirstMarkedChildWins)
{
  load(spinner_scene(3, "", false, "selected:t=\"yes\""));
  EXPECT_EQ(itemSel(), 1);
  EXPECT_TRUE(enabled(true));
  EXPECT_TRUE(enabled(false));
}

// Goes from one end to the other and back, checking the selection, the marks and the reports.
TEST_F(Spinner, ButtonClicksStepAndReport)
{
  load(spinner_scene(3, "slideTime:t=\"100\""));
  clickBtn(false);
  EXPECT_EQ(itemSel(), 1) << "prev steps to index + 1";
  EXPECT_EQ(marks(), ".*.");
  EXPECT_EQ(selects(), 1);
  // The selection, the mark and the report come at once with the click; only the picture follows
  // over the slide time.
  EXPECT_TRUE(sliding());
  settle();
  clickBtn(false);
  settle();
  EXPECT_EQ(itemSel(), 2);
  EXPECT_FALSE(enabled(false)) << "at the last child";
  // Emptied so that the disabled wheel step below can be checked for no report at all.
  h->events.clear();
  // Disabled now: the wheel down neither moves nor reports, but answers.
  EXPECT_EQ(bhv("spinnerListBox")->mouseWheel(sp(), 0, 0, false, 0), 6);
  EXPECT_EQ(itemSel(), 2);
  EXPECT_EQ(selects(), 0);
  clickBtn(true);
  settle();
  EXPECT_EQ(itemSel(), 1) << "next steps to index - 1";
  EXPECT_EQ(marks(), ".*.");
}

TEST_F(Spinner, WheelAndDisableWheel)
{
  for (bool off : {false, true})
  {
    SCOPED_TRACE(off);
    // Each pass gets a scene of its own, so the first pass's selection cannot carry over.
    newHarness();
    load(spinner_scene(3, off ? "disable_wheel:t=\"yes\"" : ""));
    IPoint2 p = centre(sp());
    // Puts the pointer over the spinner first, as it would be when a user turns the wheel.
    h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)p.x, (short)p.y, 0);
    EXPECT_EQ(bhv("spinnerListBox")->mouseWheel(sp(), (short)p.x, (short)p.y, false, 0), off ? 0 : 6);
    step();
    EXPECT_EQ(itemSel(), off ? 0 : 1);
  }
}

// On a vertical spinner Up works the "next" button, so the index goes from 1 to 0. The step waits
// for the release, and the focus stays on the spinner.
TEST_F(Spinner, UpKeyPushesThenStepsOnRelease)
{
  load(spinner_scene(3, "", true, "selected:t=\"yes\""));
  // Keys reach the spinner only through the focus; the events are cleared after it, so that just
  // the key's report is counted.
  h->scene->selectTrg(sp(), false, false);
  h->events.clear();
  key(KEY_UP, true);
  EXPECT_EQ(itemSel(), 1) << "the press only pushes";
  EXPECT_TRUE(btn(true)->stProps.stFlags2 & OBJFLAG2_PRESSED);
  EXPECT_EQ(st(":spinner_listbox_button_pushed"), 1);
  key(KEY_UP, false);
  EXPECT_EQ(itemSel(), 0);
  EXPECT_FALSE(btn(true)->stProps.stFlags2 & OBJFLAG2_PRESSED);
  EXPECT_EQ(h->scene->focusedObj, sp());
  EXPECT_EQ(selects(), 1);
}

TEST_F(Spinner, HomeEndAndArrows)
{
  load(spinner_scene(3));
  h->scene->selectTrg(sp(), false, false);
  IBehaviour *b = bhv("spinnerListBox");
  (void)b;
  h->events.clear();
  // Press and release both go in, since a key may act on either.
  key(KEY_HOME, true);
  key(KEY_HOME, false);
  EXPECT_EQ(itemSel(), 0);
  EXPECT_EQ(selects(), 0) << "Home at 0 changes nothing";
  key(KEY_END, true);
  key(KEY_END, false);
  settle();
  EXPECT_EQ(itemSel(), 2);
  EXPECT_EQ(marks(), "..*");
  // Left goes from 2 to 1 and Right back to 2, so the arrows follow the places of the buttons on
  // the screen, not the index.
  key(KEY_LEFT, true);
  key(KEY_LEFT, false);
  settle();
  EXPECT_EQ(itemSel(), 1) << "Left presses next on a horizontal spinner";
  key(KEY_RIGHT, true);
  key(KEY_RIGHT, false);
  settle();
  EXPECT_EQ(itemSel(), 2);
}

// Takes one long frame and compares the button and the strip with start + (target - start) * t,
// then counts the frames that are left.
TEST_F(Spinner, SlideTimeIsLinear)
{
  load(spinner_scene(3, "slideTime:t=\"300\""));
  const int x0 = btn(true)->rendElem->x - sp()->rendElem->x;
  set_value_int(sp(), 2);
  ASSERT_TRUE(sliding());
  short tx, ty, sx, sy;
  // Each pair of 16-bit coordinates is packed into one property: "new" is the target and "lst" the
  // place where the slide started.
  sp()->stProps.getProp2x16(pid(":spinner_listbox_button_inc_pos_new"), tx, ty);
  sp()->stProps.getProp2x16(pid(":spinner_listbox_button_inc_pos_lst"), sx, sy);
  // Read before the frame, as the strip's start for the same formula.
  const int last = (int)st(":spinner_listbox_items_last_offset");
  h->frame(0.06f);
  // t = 60 / 300 = 0.2, truncated per coordinate.
  int px = 0, py = 0;
  btn(true)->props.getPropInt2(PROPID_POS, px, py);
  EXPECT_EQ(px, sx + (int)((tx - sx) * 0.2f));
  // The slide starts where the button was seen before the set, so there is no jump.
  EXPECT_EQ(sx, x0);
  IRenderElem *c2 = sp()->children[2]->rendElem;
  const int centre2 = c2->x - sp()->rendElem->x + c2->width / 2;
  EXPECT_EQ(st(":spinner_listbox_items_offset"), last + (int)((centre2 - last) * 0.2f));
  // 300 - 60 = 240 ms are left, which is 12 frames of 20 ms.
  EXPECT_EQ(settle(), 12) << "the rest of 300 ms at 20 ms";
  EXPECT_EQ(st(":spinner_listbox_items_offset"), centre2);
}

// Without a slide time the step is still reported once and is finished after a single frame.
TEST_F(Spinner, ZeroSlideTimeJumpsAndReports)
{
  load(spinner_scene(3, "slideTime:t=\"0\""));
  clickBtn(false);
  EXPECT_EQ(selects(), 1);
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(itemSel(), 1);
}

// A negative time is logged once and then acts like 0: one frame and the slide is over.
TEST_F(Spinner, NegativeSlideTimeIsReported)
{
  load(spinner_scene(3, "slideTime:t=\"-5\""));
  clickBtn(false);
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'spinnerListBox': slide-time < 0!"), 1u);
}

// Circular 0..4 from 4 with "prev": the strip goes forward across the seam, drawn twice while it wraps.
TEST_F(Spinner, CircularSeamTakesTheShortWay)
{
  load(spinner_scene(5, "circular:t=\"yes\" slideTime:t=\"200\""));
  set_value_int(sp(), 4);
  settle();
  ASSERT_EQ(itemSel(), 4);
  // The strip's place at rest on the last child, to tell the direction of the next move.
  const int start = (int)st(":spinner_listbox_items_offset");
  clickBtn(false);
  EXPECT_EQ(itemSel(), 0);
  h->frame(0.02f);
  // This reads the spinner's own state, not the described attribute of the same name. It is 1
  // while the strip runs forward past the seam, and the default 0 stands in when it is absent.
  EXPECT_EQ(st("circular", 0), 1) << "forward over the seam";
  EXPECT_GT(st(":spinner_listbox_items_offset"), start) << "moving on past the last child, not back over all";
  bool crossed = false;
  // 200 ms are 10 frames, one of which has run, so 20 rounds are ample. The state has to return to
  // 0 on the way, which shows that the strip wrapped.
  for (int i = 0; i < 20 && sliding(); i++)
  {
    step();
    crossed |= st("circular", 0) == 0;
  }
  EXPECT_TRUE(crossed);
  EXPECT_FALSE(sliding());
  IRenderElem *c0 = sp()->children[0]->rendElem;
  // At rest the strip is back in ordinary coordinates, on child 0 itself and not on a place beyond
  // the last child.
  EXPECT_EQ(st(":spinner_listbox_items_offset"), c0->x - sp()->rendElem->x + c0->width / 2) << "settled on child 0";
}

// Circular spinners normally have no end, but with one child there is nothing to step to.
TEST_F(Spinner, CircularSingleChildDisablesBoth)
{
  load(spinner_scene(1, "circular:t=\"yes\""));
  EXPECT_FALSE(enabled(true));
  EXPECT_FALSE(enabled(false));
}

TEST_F(Spinner, OptionAlignTable)
{
  // W, H: 120 × 40 horizontal, 40 × 120 vertical; buttons 16 × 20; items 40 × 20.
  struct Case
  {
    bool vertical;
    const char *align; // nullptr: absent
    // The places of "next" and "prev". Horizontal: 120 - 40 - 32 = 48 is free, so "next" stands at
    // 0, 24 or 48 and "prev" 16 + 40 = 56 further on; across, (40 - 20) / 2 = 10. Vertical: 120 -
    // 20 - 40 = 60 is free, giving 0, 30 or 60 with "prev" 40 further on; across, (40 - 16) / 2 =
    // 12. An align that is unknown or belongs to the other flow puts both buttons in the middle:
    // (120 - 16) / 2 = 52 or (120 - 20) / 2 = 50. The names are case sensitive.
    int nx, ny, px, py;
    bool logged;
  } cases[] = {
      {false, nullptr, 24, 10, 80, 10, false},  {false, "center", 24, 10, 80, 10, false},
      {false, "left", 0, 10, 56, 10, false},    {false, "right", 48, 10, 104, 10, false},
      {false, "Center", 52, 10, 52, 10, true},  {false, "top", 52, 10, 52, 10, true},
      {true, nullptr, 12, 30, 12, 70, false},   {true, "top", 12, 0, 12, 40, false},
      {true, "bottom", 12, 60, 12, 100, false}, {true, "left", 12, 50, 12, 50, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.vertical ? "vertical " : "horizontal ") + (c.align ? c.align : "(absent)"));
    newHarness();
    std::string extra = c.align ? std::string("optionAlign:t=\"") + c.align + "\"" : "";
    load(spinner_scene(3, extra.c_str(), c.vertical));
    short x, y;
    // The targets are read rather than the drawn places, as they hold the result of the alignment
    // itself.
    sp()->stProps.getProp2x16(pid(":spinner_listbox_button_inc_pos_new"), x, y);
    EXPECT_EQ(x, c.nx);
    EXPECT_EQ(y, c.ny);
    sp()->stProps.getProp2x16(pid(":spinner_listbox_button_dec_pos_new"), x, y);
    EXPECT_EQ(x, c.px);
    EXPECT_EQ(y, c.py);
    // The message quotes the align as written. For an absent one the text ends up with an empty
    // value, and it is expected not to occur.
    std::string msg = std::string("behaviour: 'spinnerListBox' invalid optionAlign=") + (c.align ? c.align : "") +
                      " for object id='sp' with flow=" + (c.vertical ? "vertical" : "horizontal");
    EXPECT_EQ(count_text(h->messageTexts(2), msg.c_str()), c.logged ? 1u : 0u);
  }
}

TEST_F(Spinner, ValueCommands)
{
  std::string s = spinner_scene(3);
  // Swaps an item's text for a described value, so the values do not come from the texts here. The
  // closing quote in the searched text keeps the match to that one item.
  auto setv = [&](int i, const char *v)
  {
    std::string from = "text:t=\"item" + std::to_string(i) + "\"";
    s.replace(s.find(from), from.size(), std::string("value:t=\"") + v + "\"");
  };
  setv(0, "a"), setv(1, "B"), setv(2, "b");
  load(s);
  // Both "B" at 1 and "b" at 2 match, and the later one is taken.
  set_value_str(sp(), "b");
  EXPECT_EQ(itemSel(), 2) << "the last match ignoring case";
  const char *v = nullptr;
  EXPECT_TRUE(get_value_str(sp(), &v));
  EXPECT_STREQ(v, "b");
  h->messages.clear();
  // An index past the children is reported, and the selection stays where it was.
  set_value_int(sp(), 7);
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'spinnerListBox' error in index of children"), 1u);
  EXPECT_EQ(itemSel(), 2);
  int i = -1;
  EXPECT_TRUE(get_value_int(sp(), i));
  EXPECT_EQ(i, 2);
}

// With no items there is no selection, so the spinner is not interactive and the string query
// fails with a message.
TEST_F(Spinner, GetStringWithoutSelectionWarns)
{
  load(spinner_scene(0));
  EXPECT_EQ(raw("sp", PROPID_INTERACTIVE), "no");
  const char *v = "x";
  EXPECT_FALSE(get_value_str(sp(), &v));
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'spinnerListBox' error in children index"), 1u);
}

// The selection belongs to the child, not to the number: an insertion at 0 moves the index from 1
// to 2, and the mark goes along with the child.
TEST_F(Spinner, InsertBeforeSelectionKeepsTheChild)
{
  load(spinner_scene(3, "slideTime:t=\"200\"", false, "selected:t=\"yes\""));
  Object *was = sp()->children[1];
  Object *n = h->scene->createObject(sp(), -1, -1);
  n->props.setProp(PROPID_ID, "new");
  n->props.setProp(PROPID_TEXT, "fresh");
  n->props.setProp(PROPID_SIZE, "40, 20");
  h->events.clear();
  h->scene->addObject(sp(), n, 0);
  EXPECT_EQ(itemSel(), 2);
  EXPECT_EQ(sp()->children[2], was);
  EXPECT_EQ(marks(), "..*.");
  EXPECT_EQ(raw("new", PROPID_VALUE), "fresh");
  // The slide is left for the next layout, when the new child has its place. It ends within this
  // frame of no length in spite of the 200 ms, and the changed index is reported once.
  h->frame(0);
  EXPECT_FALSE(sliding()) << "the deferred slide jumps";
  EXPECT_EQ(selects(), 1);
}

// Here the selected child itself goes. The index stays 0 and now names the child that moved up,
// which takes the mark.
TEST_F(Spinner, RemoveSelectedFirstChild)
{
  load(spinner_scene(3));
  Object *second = sp()->children[1];
  ASSERT_TRUE(h->scene->delObject(sp(), 0));
  EXPECT_EQ(sp()->children.size(), 2u);
  EXPECT_EQ(sp()->children[0], second);
  EXPECT_EQ(itemSel(), 0);
  EXPECT_EQ(marks(), "*.");
  h->frame(0);
  // The report comes with the frame, not with the removal.
  EXPECT_EQ(selects(), 1);
  // The scene answers true even for an index that is not there; the spinner notes it in a message.
  EXPECT_TRUE(h->scene->delObject(sp(), 9));
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'spinnerListBox' error in removing children index"), 1u);
  ASSERT_TRUE(h->scene->delObjectChilds(sp()));
  // Without children the index is -1 and the spinner stops being interactive.
  EXPECT_EQ(itemSel(), -1);
  EXPECT_EQ(raw("sp", PROPID_INTERACTIVE), "no");
  // Frames go on after the last child is gone, so the spinner is also run while empty.
  settle();
}

// Between attach and the first layout (its flag still set) the index follows an insertion, so the marked child
// stays selected, and no deferred slide is left.
TEST_F(Spinner, InsertBeforeTheFirstLayoutKeepsTheMarkedChild)
{
  load(spinner_scene(3, "", false, "selected:t=\"yes\""));
  // load() has already run the first layout, so the flag is put back by hand to stand in for the
  // time before it.
  sp()->stProps.setProp(pid(":spinner_listbox_first"), 1);
  Object *marked = sp()->children[1];
  Object *n = h->scene->createObject(sp(), -1, -1);
  n->props.setProp(PROPID_SIZE, "40, 20");
  h->events.clear();
  h->scene->addObject(sp(), n, 0);
  EXPECT_EQ(itemSel(), 2);
  EXPECT_EQ(marks(), "..*.");
  EXPECT_EQ(st(":spinner_listbox_last_sel_ind"), -100) << "no deferred slide";
  h->frame(0);
  EXPECT_EQ(st(":spinner_listbox_first"), -100);
  // Checked by pointer, since the index alone would not show which child was kept.
  EXPECT_EQ(sp()->children[(size_t)itemSel()], marked);
  EXPECT_EQ(selects(), 0) << "the first placement is not reported";
  IRenderElem *c = marked->rendElem;
  EXPECT_EQ(st(":spinner_listbox_items_offset"), c->x - sp()->rendElem->x + c->width / 2);
}

// The buttons are placed from the spinner's length along its flow, so leaving that length to the
// content is logged.
TEST_F(Spinner, AutoSizeAlongTheAxisIsReported)
{
  for (bool vertical : {false, true})
  {
    SCOPED_TRACE(vertical);
    newHarness();
    std::string text = spinner_scene(2, "", vertical);
    const std::string size = vertical ? "size:t=\"40, 120\"" : "size:t=\"120, 40\"";
    // Leaves only the size across the flow: a width for the vertical spinner, a height for the
    // horizontal one.
    text.replace(text.find(size), size.size(), vertical ? "width:t=\"40\"" : "height:t=\"40\"");
    load(text);
    EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'spinnerListBox' unsupported auto size id='sp'"), 1u);
    EXPECT_EQ(itemSel(), 0) << "and it still works";
  }
  // The counterpart with both sizes given: the message must not appear.
  newHarness();
  load(spinner_scene(2));
  EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'spinnerListBox' unsupported auto size id='sp'"), 0u);
}

// A key held down while the focus moves away must not leave the button pressed.
TEST_F(Spinner, FocusLossReleasesTheButtons)
{
  load(spinner_scene(3, "", true, "selected:t=\"yes\""));
  h->scene->selectTrg(sp(), false, false);
  key(KEY_UP, true);
  ASSERT_TRUE(btn(true)->stProps.stFlags2 & OBJFLAG2_PRESSED);
  h->scene->selectTrg(h->byId("top"), false, false);
  EXPECT_FALSE(btn(true)->stProps.stFlags2 & OBJFLAG2_PRESSED);
  // The release comes only after the focus has gone to "top", the order in which a user would
  // cause it.
  key(KEY_UP, false);
}
} // namespace
} // namespace vegui_test
