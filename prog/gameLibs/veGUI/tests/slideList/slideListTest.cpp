// The slide list box on a loaded scene: attach, the linear slide and its timing, the jump of the first run, the
// end markers, the align point, the circular wrap, inserts and removes, and its input: arrows, keys, wheel and
// the drag with the extra button.
#include "../controls/controlsFixture.h"
#include "../support/queueInjector.h"
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>

#include <string>

namespace vegui_test
{
namespace
{
const int KEY_UP = 200, KEY_DOWN = 208, KEY_HOME = 199, KEY_END = 207, KEY_LEFT = 203, KEY_RIGHT = 205, KEY_ENTER = 28;

// Builds one box of n items, each 40 x 20, in a 120 x 40 frame, or 40 x 120 when vertical. Item
// ids are the box id, then "i" and the index, so two boxes in one scene need different ids. A sel
// of -1 marks no item.
std::string slide_scene(int n, const char *extra = "", bool vertical = false, int sel = -1, const char *id = "sl",
                        const char *pos = "20, 20")
{
  std::string items;
  for (int i = 0; i < n; i++)
  {
    std::string s = std::to_string(i);
    items += "  box{ id:t=\"" + std::string(id) + "i" + s + "\" text:t=\"item" + s + "\" size:t=\"40, 20\"" +
             (i == sel ? " selected:t=\"yes\"" : "") + " }\n";
  }
  return std::string(" box{ id:t=\"") + id + "\" position:t=\"absolute\" pos:t=\"" + pos + "\" size:t=\"" +
         (vertical ? "40, 120" : "120, 40") + "\" flow:t=\"" + (vertical ? "vertical" : "horizontal") +
         "\" behaviour:t=\"listbox+slide\" " + extra + "\n" + items + " }\n";
}
std::string top(const std::string &inner)
{
  return "box{ id:t=\"top\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"256, 256\"\n" + inner + "}\n";
}

// Reads the behaviour's state from where it keeps it: the parts and the slide's data in properties
// of the box, the selected index in a property of the inner list.
struct SlideList : ControlsFixture
{
  Object *sl(const char *id = "sl") { return h->byId(id); }
  int pid(const char *name) { return get_prop_name_id(name); }
  // The box stores its parts as pointers in integer properties; a missing property reads as 0 and
  // so gives null.
  Object *aux(const char *name, const char *id = "sl") { return (Object *)(intptr_t)sl(id)->stProps.getProp(pid(name), 0); }
  Object *list(const char *id = "sl") { return aux("slide_list_box_elemnt_list", id); }
  Object *up(const char *id = "sl") { return aux("slide_list_box_elemnt_button_up", id); }
  Object *down(const char *id = "sl") { return aux("slide_list_box_elemnt_button_down", id); }
  // A button can be off by its own flag or through its parent, so both are tested.
  bool enabled(Object *b) { return !(b->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)); }
  // The default of -100 keeps a missing property apart from a stored -1.
  int itemSel(const char *id = "sl") { return (int)list(id)->stProps.getProp(PROPID_ITEM_SEL, -100); }
  bool sliding(const char *id = "sl") { return (sl(id)->stProps.stFlags2 & 0x800000u) != 0; }
  // The list's offset from the box along x (horizontal) or y.
  int offset(bool vert = false, const char *id = "sl")
  {
    int x = 0, y = 0;
    list(id)->finalProps.getPropInt2(PROPID_POS, x, y);
    return vert ? y : x;
  }
  // Two frames of zero length build and lay out the elements without moving time on. The first
  // placement may still be sliding afterwards, so tests that measure from rest call settle first.
  void load(const std::string &inner)
  {
    ASSERT_TRUE(h->load(top(inner).c_str(), "SlideListBoxButton { behaviour: button; }\n"));
    for (int i = 0; i < 2; i++) h->frame(0);
  }
  // Returns the number of timed frames the slide took. The limit stops a slide that never ends
  // from hanging the test, and the last zero-length frame lays out the final position.
  int settle(float dt = 0.05f, int limit = 200)
  {
    int n = 0;
    while (sliding() && n < limit) h->frame(dt), n++;
    h->frame(0);
    return n;
  }
  IPoint2 centre(Object *o) { return IPoint2(o->rendElem->x + o->rendElem->width / 2, o->rendElem->y + o->rendElem->height / 2); }
  void clickBtn(Object *b)
  {
    IPoint2 p = centre(b);
    click(p.x, p.y);
  }
  // One character per item in child order, '*' for a marked one: "..*" means that just the third
  // of three is marked.
  std::string marks(const char *id = "sl")
  {
    std::string s;
    for (Object *c : sl(id)->children) s += c->props.cmpProp(PROPID_SELECTED, "yes") ? '*' : '.';
    return s;
  }
  // Where the selected item's centre stands, relative to the box's element.
  int selCentre(bool vert = false)
  {
    Object *c = sl()->children[itemSel()];
    IRenderElem *re = c->rendElem, *b = sl()->rendElem;
    return vert ? re->y - b->y + re->getBoxSize().y / 2 : re->x - b->x + re->getBoxSize().x / 2;
  }
  IBehaviour *b() { return bhv("listbox+slide"); }
};

TEST_F(SlideList, AttachBuildsCarousel)
{
  load(slide_scene(3));
  EXPECT_EQ(count_text(h->messageTexts(0), "attached SlideListBox"), 1u);
  ASSERT_TRUE(list() && up() && down());
  EXPECT_EQ(sl()->children.size(), 3u) << "the items stay the box's children";
  EXPECT_EQ(list()->children.size(), 3u);
  for (size_t i = 0; i < 3; i++)
  {
    // Both child arrays hold the same objects, but the parent pointer names the list, so walking
    // up from an item reaches the list before the box.
    EXPECT_EQ(list()->children[i], sl()->children[i]);
    EXPECT_EQ(sl()->children[i]->parent, list());
  }
  EXPECT_EQ(marks(), "*..") << "with none marked the first is";
  EXPECT_STREQ(sl()->props.getProp(PROPID_TEXT), "item0");
  for (const char *sc : {"shortcutUp", "shortcutDown", "shortcutLeft", "shortcutRight", "shortcutActivate", "shortcutHome",
                         "shortcutEnd"})
    EXPECT_STREQ(list()->props.getProp(pid(sc)), "") << sc;
  EXPECT_STREQ(list()->props.getProp(PROPID_TAG), "SlideListBoxSelect");
  EXPECT_STREQ(up()->props.getProp(PROPID_ID), "left");
  EXPECT_STREQ(down()->props.getProp(PROPID_ID), "right");
  EXPECT_STREQ(up()->props.getProp(PROPID_RE_TYPE), "9rect");
  for (Object *o : {list(), up(), down()}) EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_NO_RENDLIST);
  EXPECT_FALSE(enabled(up())) << "at item 0";
  EXPECT_TRUE(enabled(down()));
  ASSERT_TRUE(up()->rendElem && down()->rendElem && list()->rendElem);
  // The two buttons sit flush with the box's left and right edges.
  EXPECT_EQ(up()->rendElem->x, sl()->rendElem->x);
  EXPECT_EQ(down()->rendElem->x + down()->rendElem->width, sl()->rendElem->x + sl()->rendElem->width);
}

TEST_F(SlideList, FirstSelectedInChildOrderSuppliesText)
{
  std::string s = slide_scene(3, "", false, 1);
  // Mark item 2 as well: the first marked in child order wins.
  s.replace(s.find("text:t=\"item2\""), 14, "text:t=\"item2\" selected:t=\"yes\"");
  load(s);
  EXPECT_STREQ(sl()->props.getProp(PROPID_TEXT), "item1");
}

TEST_F(SlideList, LinearSlideQuarterPerTick)
{
  load(slide_scene(5, "slide-time:t=\"400\""));
  // Ends the first placement, so that the start offset below is one at rest.
  settle();
  const int start = offset();
  clickBtn(down());
  ASSERT_TRUE(sliding());
  EXPECT_EQ(itemSel(), 1);
  // The property exists while a slide runs, so it has to be read before the last tick; -999 stands
  // for a missing one.
  const int stop = (int)sl()->stProps.getProp(pid(":slide_list_box_data_stop_pos"), -999);
  EXPECT_EQ(stop - start, -40) << "one item further";
  // Each 0.1 s frame is a quarter of the 400 ms slide, or 256 of 1024 parts. With 40 pixels to go,
  // the offsets are 10, 20, 30 and 40 pixels left of the start.
  for (int k : {256, 512, 768, 1024})
  {
    h->frame(0.1f);
    EXPECT_EQ(offset(), start + k * (stop - start) / 1024) << k;
  }
  EXPECT_FALSE(sliding());
  EXPECT_EQ(sl()->stProps.getProp(pid(":slide_list_box_data_stop_pos"), -999), -999) << "deleted at the end";
  // The offset is already final, but the rendered elements follow it at the next layout.
  h->frame(0);
  EXPECT_EQ(selCentre(), 60) << "at rest in the middle of the inner size";
}

TEST_F(SlideList, PickHeldForClickDelayAndSameIndexStartsNoSlide)
{
  load(slide_scene(5, "slide-time:t=\"400\""));
  settle();
  const int start = offset();
  Object *l = list(), *item = sl()->children[3];
  // The behaviour takes the picked index from the list, so it is stored there before the event is
  // sent by hand.
  l->stProps.setProp(PROPID_ITEM_SEL, 3);
  events.clear();
  EXPECT_EQ(b()->receiveEvent(sl(), EVENT_SELECT, item, item, INITIALIZER_INPUT), 10);
  EXPECT_EQ(listenerEvents("sl"), std::vector<int>({EVENT_CHANGE_VALUE, EVENT_SELECT}));
  EXPECT_EQ(sl()->stProps.getProp(pid("slide-delay-on-click"), -1), 200);
  // These two frames use up the 200 ms delay; the third is the first that may move the list.
  h->frame(0.1f);
  h->frame(0.1f);
  EXPECT_EQ(offset(), start) << "no motion in the first 200 ms";
  h->frame(0.1f);
  EXPECT_NE(offset(), start);
  settle();
  EXPECT_EQ(selCentre(), 60);
  events.clear();
  // The list still holds index 3, so the second pick reports the value but sends no select and
  // starts no slide.
  EXPECT_EQ(b()->receiveEvent(sl(), EVENT_SELECT, item, item, INITIALIZER_INPUT), 0);
  EXPECT_EQ(listenerEvents("sl"), std::vector<int>({EVENT_CHANGE_VALUE})) << "reported again";
  EXPECT_FALSE(sliding());
}

TEST_F(SlideList, ZeroSlideTimeLogsEachTickAndEnds)
{
  load(slide_scene(3, "slide-time:t=\"0\""));
  const char *text = "behaviour: 'listbox+slide': slide time <= 0!";
  EXPECT_EQ(count_text(h->messageTexts(2), text), 1u) << "the first placement's one tick";
  EXPECT_EQ(selCentre(), 60);
  // Drops the message logged during loading, so that the next count covers the click alone.
  clear();
  clickBtn(down());
  EXPECT_EQ(count_text(h->messageTexts(2), text), 1u);
  EXPECT_FALSE(sliding());
  h->frame(0);
  EXPECT_EQ(itemSel(), 1);
  EXPECT_EQ(selCentre(), 60) << "placed at the end";
}

TEST_F(SlideList, QuickFirstRunJumpsOnceThenAnimates)
{
  // The list's first "select" carries no data, so no "select" goes out and the slide jumps.
  load(slide_scene(5, "quick-first-run:t=\"yes\" slide-time:t=\"400\"", false, 3));
  EXPECT_EQ(itemSel(), 3);
  EXPECT_FALSE(sliding());
  // The property works once: it is gone from the final properties and from the object's own, so
  // the later click on the up button slides normally.
  EXPECT_EQ(sl()->finalProps.getProp(pid("quick-first-run")), nullptr);
  EXPECT_EQ(sl()->props.getProp(pid("quick-first-run")), nullptr);
  EXPECT_EQ(selCentre(), 60);
  clickBtn(up());
  EXPECT_TRUE(sliding()) << "animates from then on";
}

TEST_F(SlideList, EndMarkersFollowPosition)
{
  std::string sc = slide_scene(3, "slide-time:t=\"100\"");
  // Items 20 wide make a row of 60, half the box's 120, so an end of the row comes well inside the
  // box when the item there is centred. The loop ends because the new text no longer matches the
  // search.
  for (size_t p; (p = sc.find("40, 20")) != std::string::npos;) sc.replace(p, 6, "20, 20");
  load(sc);
  settle();
  clickBtn(down());
  settle();
  clickBtn(down());
  settle();
  EXPECT_EQ(itemSel(), 2);
  // Item 2 in the middle: the list's far end (3 * 40) stands before the down button.
  EXPECT_STREQ(down()->props.getProp(pid("no-more-scroll")), "yes");
  EXPECT_FALSE(enabled(down()));
  clickBtn(up());
  settle();
  clickBtn(up());
  settle();
  // The marker is deleted, not set to another value, hence the test for null.
  EXPECT_EQ(down()->props.getProp(pid("no-more-scroll")), nullptr);
  EXPECT_STREQ(up()->props.getProp(pid("no-more-scroll")), "yes");
  EXPECT_FALSE(enabled(up()));
}

TEST_F(SlideList, AlignPointHorizontalAndVertical)
{
  struct Case
  {
    bool vert;
    int value, expect;
  } cases[] = {{false, 70, 70}, {true, 90, 90 - 20}}; // vertical: absolute y, the box stands at y 20
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.vert ? "vertical" : "horizontal");
    // Each case gets a fresh harness, so the align point and selection of the one before cannot
    // carry over.
    newHarness();
    load(slide_scene(5, "slide-time:t=\"100\"", c.vert));
    int v = c.value;
    // Command 21 sets the align point. The click that follows makes a slide, and the selected
    // item's centre comes to rest at 70 from the box's edge in both cases instead of at 60.
    EXPECT_EQ(b()->onCmd(sl(), 21, VALUE_TYPE_INT, &v), 1);
    clickBtn(down());
    settle();
    EXPECT_EQ(selCentre(c.vert), c.expect);
  }
}

TEST_F(SlideList, CommandsAndUnattached)
{
  load(slide_scene(3));
  int n = -1;
  EXPECT_EQ(b()->onCmd(sl(), 3, VALUE_TYPE_INT, &n), 1);
  EXPECT_EQ(n, 3);
  // Command 4 reads an index and writes an object pointer at the same address, so the argument
  // must have room for the larger of the two.
  union
  {
    int i;
    Object *o;
  } d;
  // The pointer is cleared before the index is set: where pointers are wider than int, the
  // remaining bytes would otherwise be undefined.
  d.o = nullptr;
  d.i = 1;
  EXPECT_EQ(b()->onCmd(sl(), 4, VALUE_TYPE_INT, &d), 1);
  EXPECT_EQ(d.o, sl()->children[1]);
  clear();
  EXPECT_EQ(b()->onCmd(sl(), 99, VALUE_TYPE_INT, &n), 0);
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'listbox+slide' unsupported cmd: 99, type: 1"), 1u);
  // This box has no slide behaviour attached, so even the supported command 3 returns 0 and logs
  // an error.
  Object *top = h->byId("top");
  EXPECT_EQ(b()->onCmd(top, 3, VALUE_TYPE_INT, &n), 0);
  EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'listbox+slide' has to be attached first"), 1u);
}

TEST_F(SlideList, InsertMidSlideEndsItAndRemoveSelectedResetsLastSel)
{
  load(slide_scene(4, "slide-time:t=\"400\""));
  settle();
  clickBtn(down());
  ASSERT_TRUE(sliding());
  // Read while the slide runs, since the property is deleted once it ends.
  const int stop = (int)sl()->stProps.getProp(pid(":slide_list_box_data_stop_pos"), -999);
  // A quarter of the slide, leaving the list between two items when the insert comes.
  h->frame(0.1f);
  Object *c = h->scene->createObject(nullptr, -1, -1);
  c->props.setProp(PROPID_SIZE, "40, 20");
  h->scene->addObject(sl(), c, 0);
  EXPECT_FALSE(sliding()) << "the slide ends at its target first";
  EXPECT_EQ(offset(), stop);
  EXPECT_EQ(sl()->children.size(), 5u);
  EXPECT_EQ(list()->children.size(), 5u);
  EXPECT_EQ(list()->children[0], c);
  h->frame(0);
  const int sel = itemSel();
  ASSERT_GE(sel, 0);
  EXPECT_TRUE(h->scene->delObject(sl(), sel));
  // The -1 is really stored; a missing property would read as -100.
  EXPECT_EQ(list()->stProps.getProp(pid(":last_sel_id"), -100), -1);
  EXPECT_EQ(sl()->children.size(), 4u);
  EXPECT_EQ(list()->children.size(), 4u);
  h->frame(0);
  clear();
  // Index 9 is past the four children left; the logged message is what this step checks.
  EXPECT_TRUE(h->scene->delObject(sl(), 9) || true);
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'listbox+slide' error in removing children index"), 1u);
}

TEST_F(SlideList, CircularWrapMovesFirstBehindLast)
{
  // Circular rows shift their items by "left", which needs relative items (the styles give them that).
  std::string sc = slide_scene(5, "circular:t=\"yes\" slide-time:t=\"100\"", false, 4);
  // The inserted text is 22 characters and the match 15, so a jump of 40 passes both. With a
  // shorter jump the search could find the same match again and never end.
  for (size_t p = 0; (p = sc.find("size:t=\"40, 20\"", p)) != std::string::npos; p += 40)
    sc.insert(p, "position:t=\"relative\" ");
  load(sc);
  Object *l = list();
  // The list's index and the items' marks are set together so that both name item 4 before the
  // click.
  l->stProps.setProp(PROPID_ITEM_SEL, 4);
  for (Object *c : sl()->children) c->props.setProp(PROPID_SELECTED, (const char *)nullptr);
  sl()->children[4]->props.setProp(PROPID_SELECTED, "yes");
  h->frame(0);
  Object *i0 = sl()->children[0], *i4 = sl()->children[4];
  ASSERT_LT(i0->rendElem->x, i4->rendElem->x);
  EXPECT_TRUE(enabled(down())) << "circular: the down button stays on at the end";
  clickBtn(down());
  EXPECT_EQ(itemSel(), 0) << "wrapped";
  EXPECT_EQ(marks(), "*....");
  EXPECT_EQ(i0->rendElem->x, i4->rendElem->x + 40) << "item 0 follows item 4";
  // Item 0 is moved by the length of the whole row, 5 * 40 = 200, which puts it 40 beyond item 4
  // at 160.
  EXPECT_EQ(i0->stProps.getProp(pid(":slide_list_box_child_offset"), 0), 5 * 40);
  settle();
  // The default of -1 tells a stored 0 from a missing property.
  EXPECT_EQ(i0->stProps.getProp(pid(":slide_list_box_child_offset"), -1), 0) << "reset at the end";
  EXPECT_EQ(selCentre(), 60);
}

TEST_F(SlideList, CircularZeroSizeItemsEnd)
{
  std::string s = slide_scene(5, "circular:t=\"yes\" slide-time:t=\"100\"");
  for (size_t p; (p = s.find("40, 20")) != std::string::npos;) s.replace(p, 6, "0, 0");
  load(s);
  clickBtn(down());
  // A count below settle's limit of 200 shows that the slide ended by itself.
  EXPECT_LT(settle(), 200);
}

TEST_F(SlideList, ButtonsStepNonCircular)
{
  load(slide_scene(3, "slide-time:t=\"50\""));
  clickBtn(up());
  EXPECT_EQ(itemSel(), 0);
  EXPECT_EQ(marks(), "*..");
  EXPECT_FALSE(enabled(up()));
  for (int i = 0; i < 2; i++) clickBtn(down()), settle();
  EXPECT_EQ(itemSel(), 2);
  EXPECT_EQ(marks(), "..*");
  Object *d = down();
  // Sent straight to the behaviour, because a click on the disabled button would not show that the
  // step itself stops at the last item.
  EXPECT_EQ(b()->receiveEvent(sl(), EVENT_CLICK, d, nullptr, INITIALIZER_INPUT), 0) << "no step past the end";
  EXPECT_EQ(marks(), "..*");
  EXPECT_EQ(b()->receiveEvent(sl(), EVENT_PUSHED, d, nullptr, INITIALIZER_INPUT), 10);
  // A click event whose sender is neither of the two buttons is ignored.
  EXPECT_EQ(b()->receiveEvent(sl(), EVENT_CLICK, h->byId("top"), nullptr, INITIALIZER_INPUT), 0);
}

TEST_F(SlideList, KeysFollowOrientation)
{
  struct Case
  {
    bool vert;
    int fwd, back, other;
  } cases[] = {{false, KEY_RIGHT, KEY_LEFT, KEY_DOWN}, {true, KEY_DOWN, KEY_UP, KEY_RIGHT}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.vert ? "vertical" : "horizontal");
    newHarness();
    load(slide_scene(4, "slide-time:t=\"50\"", c.vert));
    // Keys go to the focused object, so the box is selected before the first one.
    h->scene->selectTrg(sl(), true, true);
    h->frame(0);
    key(c.fwd, true), key(c.fwd, false);
    settle();
    EXPECT_EQ(itemSel(), 1);
    key(c.other, true), key(c.other, false);
    settle();
    EXPECT_EQ(itemSel(), 1) << "the cross keys press no arrow";
    key(KEY_END, true), key(KEY_END, false);
    settle();
    EXPECT_EQ(itemSel(), 3);
    key(KEY_HOME, true), key(KEY_HOME, false);
    settle();
    EXPECT_EQ(itemSel(), 0);
    // From item 0 the back key has nowhere to go, and without "circular" it does not wrap to item
    // 3.
    key(c.back, true), key(c.back, false);
    EXPECT_EQ(itemSel(), 0);
    events.clear();
    key(KEY_ENTER, true), key(KEY_ENTER, false);
    EXPECT_EQ(listenerEvents("sl"), std::vector<int>({EVENT_SELECT, EVENT_DBL_CLICK}));
  }
}

TEST_F(SlideList, WheelStepsUnlessDisabled)
{
  load(slide_scene(3, "slide-time:t=\"50\""));
  // False turns the wheel down, one item forward. A result of 6 comes with a step, 2 means that
  // the button for that direction is off, and 0 that the wheel is disabled for the box.
  EXPECT_EQ(b()->mouseWheel(sl(), 0, 0, false, 0), 6);
  EXPECT_EQ(itemSel(), 1);
  settle();
  EXPECT_EQ(b()->mouseWheel(sl(), 0, 0, true, 0), 6);
  settle();
  EXPECT_EQ(b()->mouseWheel(sl(), 0, 0, true, 0), 2) << "the up button is off at item 0";
  newHarness();
  load(slide_scene(3, "disable_wheel:t=\"yes\""));
  EXPECT_EQ(b()->mouseWheel(sl(), 0, 0, false, 0), 0);
  EXPECT_EQ(itemSel(), 0);
}

TEST_F(SlideList, DragWithExtraButton)
{
  load(slide_scene(5, "", false, -1, "sl", "20, 20") + slide_scene(3, "", false, -1, "s2", "20, 120"));
  settle();
  QueueInjector q{h->scene.get()};
  const int start = offset(), sel = itemSel();
  // The centre of the first box, which spans 20 to 140 across and 20 to 60 down.
  const int x0 = 80, y0 = 40;
  q.move(x0, y0);
  q.button(IEV_MOUSE_DOWN, x0, y0, 20, 0);
  h->frame(0);
  q.move(x0 - 7, y0);
  h->frame(0);
  EXPECT_EQ(offset(), start) << "7 pixels: below the threshold";
  q.move(x0 - 9, y0);
  h->frame(0);
  // Once the threshold is passed the full 9 pixels count, not just the part beyond it.
  EXPECT_EQ(offset(), start - 9);
  EXPECT_EQ(h->scene->mouseCaptureObj, sl());
  // A move this far right would carry item 0 beyond the middle, so the list keeps its last offset
  // instead of stopping at the limit.
  q.move(x0 + 200, y0);
  h->frame(0);
  EXPECT_EQ(offset(), start - 9) << "past the middle: refused";
  EXPECT_EQ(itemSel(), sel) << "the drag changes no selection";
  q.button(IEV_MOUSE_UP, x0 - 9, y0, 20, 0);
  h->frame(0);
  EXPECT_NE(h->scene->mouseCaptureObj, sl());
  // Moves still reach a second box after the drag.
  const uint32_t mask = b()->getEventMask();
  // The move bits stay in the event mask after the release; the mask belongs to the behaviour,
  // which both boxes share.
  EXPECT_EQ(mask & 0x34u, 0x34u);
  EXPECT_EQ(b()->mouseMove(sl("s2"), 5, 5, 0), 0);
}

TEST_F(SlideList, DeletedBoxEndsDrag)
{
  load(slide_scene(3, "", false, -1, "sl", "20, 20") + slide_scene(3, "", false, -1, "s2", "20, 120"));
  // One second in all, so the offset of the second box is at rest when it is measured below.
  for (int i = 0; i < 20; i++) h->frame(0.05f); // both first placements end
  QueueInjector q{h->scene.get()};
  q.move(80, 40);
  q.button(IEV_MOUSE_DOWN, 80, 40, 20, 0);
  h->frame(0);
  // The box goes while its button is still held, so no release has ended the drag.
  h->scene->delObject(h->byId("top"), sl(), true);
  h->frame(0);
  // The drag of the deleted box is over: moves and a new drag go to the other box.
  q.move(60, 40);
  q.button(IEV_MOUSE_UP, 60, 40, 20, 0);
  h->frame(0);
  const int start = offset(false, "s2");
  q.move(80, 140);
  q.button(IEV_MOUSE_DOWN, 80, 140, 20, 0);
  // Press and move are queued together and handled in one frame; 10 pixels are past the threshold,
  // so the list moves by all 10.
  q.move(70, 140);
  h->frame(0);
  EXPECT_EQ(offset(false, "s2"), start - 10);
  q.button(IEV_MOUSE_UP, 70, 140, 20, 0);
  h->frame(0);
}
} // namespace
} // namespace vegui_test
