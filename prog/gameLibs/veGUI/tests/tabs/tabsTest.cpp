// The tabs and tab-strip behaviours on loaded scenes: attach links, the first layout, clicks and keys, manual
// switching, the value protocol, and tabs added and removed as children of the container.
#include "tabsFixture.h"

namespace vegui_test
{
namespace
{
// A strip row of three headers over three pages; the middle header is marked.
const char *const tabs_scene = R"(
box{ id:t="c" position:t="absolute" pos:t="0, 0" size:t="200, 150" flow:t="vertical" behaviour:t="tabs" %s
  tab_strip{ id:t="s" %s
    tab{ id:t="h0" panel:t="p0" value:t="hv0" size:t="40, 20" }
    tab{ id:t="h1" panel:t="p1" name:t="second" size:t="40, 20" %s }
    tab{ id:t="h2" panel:t="p2" size:t="40, 20" }
  }
  page{ id:t="g0" name:t="p0" value:t="v0" }
  page{ id:t="g1" name:t="p1" value:t="v1" }
  page{ id:t="g2" name:t="p2" value:t="v2" }
}
)";

// The three arguments are extra attributes for the container, the strip and the middle header. By
// default the middle header is selected; an empty last argument gives a scene with no header
// marked.
std::string scene_text(const char *container = "", const char *strip = "", const char *h1 = "selected:t=\"yes\"")
{
  char buf[2048];
  snprintf(buf, sizeof(buf), tabs_scene, container, strip, h1);
  return buf;
}

struct Tabs : TabsFixture
{
  void load(const std::string &text)
  {
    ASSERT_TRUE(h->load(text.c_str()));
    h->frame();
    // Keys go to the focused object, so the strip takes the focus before any test sends one.
    h->scene->focusedObj = h->byId("s");
  }
  std::string pages() { return shown({"g0", "g1", "g2"}); }
  std::string heads() { return marked({"h0", "h1", "h2"}); }
};

TEST_F(Tabs, AttachLinksHeadersToPagesAndLaysOutOnce)
{
  load(scene_text());
  // The container keeps the child index of its strip, which is the first child here.
  EXPECT_EQ(st("c", PROPID_VAR), 0);
  EXPECT_EQ(st("c", get_prop_name_id("tab-type")), 1);
  for (int i = 0; i < 3; i++)
  {
    const std::string hid = "h" + std::to_string(i);
    // PROPID_TABID is the index of the page among the container's children, one higher than the
    // header's own index because the strip sits at 0. PROPID_TABID2 counts from 0 and equals the
    // header's index in this scene.
    EXPECT_EQ(st(hid.c_str(), PROPID_TABID), i + 1) << hid;
    EXPECT_EQ(st(hid.c_str(), PROPID_TABID2), i) << hid;
    ASSERT_EQ(h->byId(hid.c_str())->behaviours.size(), 1u);
    EXPECT_EQ(h->byId(hid.c_str())->behaviours[0], bhv("button"));
  }
  ASSERT_EQ(h->byId("s")->behaviours.size(), 1u);
  EXPECT_EQ(h->byId("s")->behaviours[0], bhv("tabstrip"));
  EXPECT_EQ(st("s", PROPID_SELECTED), 1);
  EXPECT_EQ(pages(), "010");
  EXPECT_EQ(heads(), "010");
  // The std::string makes the comparison go by text and not by pointer.
  EXPECT_EQ(h->byId("g0")->props.getProp(PROPID_DISPLAY), std::string("hide"));

  const Lines info = h->messageTexts(0);
  for (const char *m : {"[Tabs]: child[2] -> 3 (0)", "[Tabs]: child[1] -> 2 (1)", "[Tabs]: child[0] -> 1 (2)"})
    EXPECT_EQ(count_text(info, m), 1u) << m;
  EXPECT_EQ(std::count_if(info.begin(), info.end(), [](const std::string &s) { return s.rfind("attached Tabs to ", 0) == 0; }), 1);

  // The page of the strip row starts under the strip and fills the rest of the container.
  Object *c = h->byId("c"), *g1 = h->byId("g1");
  // The offset is kept twice, as text and as two 16-bit halves, and both must say 20, the height
  // of the headers. The page then gets 150 - 20 = 130.
  EXPECT_STREQ(c->props.getProp(PROPID_TABPOS), "0,20");
  short a = -1, b = -1;
  ASSERT_TRUE(c->stProps.getProp2x16(PROPID_TABPOS, a, b)) << "the tabs element reads the static halves";
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 20);
  EXPECT_EQ(g1->rendElem->y, 20);
  EXPECT_EQ(g1->rendElem->width, 200);
  EXPECT_EQ(g1->rendElem->height, 130) << "no \"padding-tabs\": nothing is lost under the strip";
  EXPECT_EQ(h->byId("h0")->finalProps.getProp(PROPID_HEIGHT), std::string("20"));
  EXPECT_FALSE(bhv("tabs")->getEventMask() & EV_AFTER_CHILDREN_POS) << "the layout pass ran and is off again";
  EXPECT_EQ(bhv("tabs")->getEventMask(), (uint32_t)BHV_MASK_TABS);
}

TEST_F(Tabs, PaddingTabsSeparatesStripAndPages)
{
  load(scene_text("padding-tabs:t=\"6\""));
  Object *g1 = h->byId("g1");
  // The padding moves the page within the area under the strip, so the offset is 6 while the
  // position in the scene is 20 + 6 = 26. The same 6 is taken off the height.
  EXPECT_STREQ(g1->finalProps.getProp(PROPID_POS), "0,6");
  EXPECT_EQ(g1->rendElem->y, 26);
  EXPECT_EQ(g1->rendElem->height, 150 - 20 - 6);
}

TEST_F(Tabs, ClicksAndKeysSwitchTheShownPage)
{
  // The headers are 40 wide, so x = 10, 50 and 90 hit h0, h1 and h2, and 150 lies past the last
  // one at 120. Each input gets the fixture as an argument because the table is built once, while
  // every case makes a new harness.
  struct Case
  {
    const char *what;
    const char *h1; // the middle header's mark
    std::function<void(Tabs &)> input;
    const char *pages;
    int selected;
  } cases[] = {
    {"click on the first header", "selected:t=\"yes\"", [](Tabs &t) { t.click(10, 10); }, "100", 0},
    {"click on the selected header", "selected:t=\"yes\"", [](Tabs &t) { t.click(50, 10); }, "010", 1},
    {"click on the strip beside the headers", "selected:t=\"yes\"", [](Tabs &t) { t.click(150, 10); }, "010", 1},
    {"Left", "selected:t=\"yes\"", [](Tabs &t) { t.tap(KEY_LEFT); }, "100", 0},
    {"Right", "selected:t=\"yes\"", [](Tabs &t) { t.tap(KEY_RIGHT); }, "001", 2},
    {"Home", "selected:t=\"yes\"", [](Tabs &t) { t.tap(KEY_HOME); }, "100", 0},
    {"End", "selected:t=\"yes\"", [](Tabs &t) { t.tap(KEY_END); }, "001", 2},
    {"Left twice stops at the first",  "selected:t=\"yes\"",
      [](Tabs &t) {
        // The first Left reaches h0; the second must stay there and not wrap to h2.
        t.tap(KEY_LEFT);
        t.tap(KEY_LEFT);
      },
      "100", 0},
    {"Right twice stops at the last", "selected:t=\"yes\"",
      [](Tabs &t) {
        t.tap(KEY_RIGHT);
        t.tap(KEY_RIGHT);
      },
      "001", 2},
    {"the press acts, the release only consumes", "selected:t=\"yes\"", [](Tabs &t) { t.key(KEY_RIGHT, true); }, "001", 2},
    {"nothing selected: Left takes the last", "", [](Tabs &t) { t.tap(KEY_LEFT); }, "001", 2},
    {"nothing selected: Right takes the first", "", [](Tabs &t) { t.tap(KEY_RIGHT); }, "100", 0},
    {"nothing selected: a click", "", [](Tabs &t) { t.click(90, 10); }, "001", 2},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    newHarness();
    load(scene_text("", "", c.h1));
    if (!*c.h1)
    {
      EXPECT_EQ(pages(), "000") << "no header marked: every page hidden";
      // -99 is the default of st(), so it means that the property is absent, not that some index
      // was stored.
      EXPECT_EQ(st("s", PROPID_SELECTED), -99);
    }
    // Whatever was recorded while loading is dropped, so the event checks below see only the input
    // of this case.
    clear();
    c.input(*this);
    EXPECT_EQ(pages(), c.pages);
    EXPECT_EQ(st("s", PROPID_SELECTED), c.selected == 1 && !*c.h1 ? -99 : c.selected);
    std::string m = "000";
    // Exactly one header may be marked, so a switch has to clear the old mark as well as set the
    // new one.
    m[c.selected] = '1';
    EXPECT_EQ(heads(), m);
    EXPECT_EQ(listenerEvents("h0").size() + listenerEvents("h1").size() + listenerEvents("h2").size(), 0u)
      << "header clicks stop at the strip";
    // The select event belongs to manual switching; a strip that switches by itself does not send
    // it.
    EXPECT_TRUE(selects().empty());
    if (c.input)
      key(KEY_RIGHT, false); // a stray release changes nothing
    EXPECT_EQ(pages(), c.pages);
  }
}

TEST_F(Tabs, ShortcutAnswers)
{
  load(scene_text());
  IBehaviour *ts = bhv("tabstrip");
  Object *s = h->byId("s");
  const int right = h->scene->regShortcut("Right"), other = h->scene->regShortcut("F9");
  (void)right;
  // The key ids of the scene's hot keys: find the one of Right by asking the group.
  int key_right = -1;
  // processShortcut takes a key id, but the strip stores only the id of a shortcut group. Each
  // candidate is tried against the group until one belongs to it, and key_right stays -1 if none
  // does, which the assertion below catches.
  for (int k = 0; k < 4096 && key_right < 0; k++)
    if (h->scene->isShortcutInGroup((int)s->stProps.getProp(get_prop_name_id("shortcutRight"), -1), k))
      key_right = k;
  ASSERT_GE(key_right, 0);
  EXPECT_EQ(ts->processShortcut(s, key_right, false), 2) << "the release is consumed";
  EXPECT_EQ(pages(), "010");
  EXPECT_EQ(ts->processShortcut(s, key_right, true), 2);
  EXPECT_EQ(pages(), "001");
  // The last page is already open: the key is still consumed, so it does not travel on, but the
  // page stays.
  EXPECT_EQ(ts->processShortcut(s, key_right, true), 2) << "no wrap at the end";
  EXPECT_EQ(pages(), "001");
  int key_other = -1;
  for (int k = 0; k < 4096 && key_other < 0; k++)
    if (h->scene->isShortcutInGroup(other, k))
      key_other = k;
  // A key outside the strip's own shortcuts is answered with 0 and left for others.
  EXPECT_EQ(ts->processShortcut(s, key_other, true), 0);
  EXPECT_EQ(ts->receiveEvent(s, EVENT_PUSHED, h->byId("h0"), nullptr, INITIALIZER_INPUT), 10);
  EXPECT_EQ(ts->receiveEvent(s, EVENT_CLICK_REPEAT, h->byId("h0"), nullptr, INITIALIZER_INPUT), 10);
  // A click from something that is not a header is refused with 0, unlike the bar strip, which
  // answers 2.
  EXPECT_EQ(ts->receiveEvent(s, EVENT_CLICK, s, nullptr, INITIALIZER_INPUT), 0) << "not a header";
  EXPECT_EQ(ts->receiveEvent(s, EVENT_CLICK, h->byId("g0"), nullptr, INITIALIZER_INPUT), 0);
  EXPECT_EQ(ts->receiveEvent(s, EVENT_DBL_CLICK, h->byId("h0"), nullptr, INITIALIZER_INPUT), 0);
  EXPECT_EQ(pages(), "001");
}

TEST_F(Tabs, ManualSwitchAsksTheApplication)
{
  load(scene_text("", "manualSwitch:t=\"yes\""));
  EXPECT_EQ(st("s", get_prop_name_id("manualSwitch")), 1);
  clear();
  // The click only sends a select event for the header. Selection and page stay as they were, so
  // End afterwards still starts from h1 and names h2.
  click(10, 10);
  EXPECT_EQ(selects(), std::vector<std::string>{"h0"});
  EXPECT_EQ(pages(), "010") << "the page stays until the application switches";
  tap(KEY_END);
  EXPECT_EQ(selects(), (std::vector<std::string>{"h0", "h2"}));
  EXPECT_EQ(pages(), "010");
  // Setting the value is how the application carries out the switch, so it must work in manual
  // mode too, and it moves the mark along with the page.
  set_value_str(h->byId("c"), "p2");
  EXPECT_EQ(pages(), "001") << "a value set still switches";
  EXPECT_EQ(heads(), "001");
}

TEST_F(Tabs, ValueSetAndGet)
{
  // Every case starts with nothing selected, so the shown page can only come from the value that
  // was set. Reading prefers the header's "value": after "P0" it gives "hv0" and not the page's
  // "v0". h1 has none, so "v1" of its page is returned.
  struct Case
  {
    const char *set;
    const char *pages;
    const char *get;
  } cases[] = {
    {"P0", "100", "hv0"},     // the header's "panel", any case
    {"hv0", "100", "hv0"},    // the header's "value"
    {"second", "010", "v1"},  // the header's "name"; the page's value answers for a header without one
    {"v2", "001", "v2"},      // the page's "value"
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.set);
    newHarness();
    load(scene_text("", "", ""));
    clear();
    set_value_str(h->byId("c"), c.set);
    EXPECT_EQ(pages(), c.pages);
    EXPECT_EQ(valueOf("c"), c.get);
    EXPECT_EQ(valueOf("s"), c.get);
  }
  clear();
  // The scene of the last case is still loaded. An unknown text leaves its page p2 open and logs
  // one warning.
  set_value_str(h->byId("c"), "nothing");
  EXPECT_EQ(pages(), "001");
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'tabstrip' unsupported cmd: 0, type: 2"), 1u);
}

TEST_F(Tabs, ValueBeforeAnySelection)
{
  load(scene_text("", "", ""));
  clear();
  // Reading fails without a selection, and the container passes the question to its strip, so the
  // error names 'tabstrip'.
  EXPECT_EQ(valueOf("c"), "(none)");
  EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'tabstrip' has to be attached first"), 1u);
  int v = 0;
  // Tabs are chosen by text only. The integer set changes no page, and the integer read reports
  // failure.
  set_value_int(h->byId("c"), 1);
  EXPECT_EQ(pages(), "000") << "an index is not a tab value";
  EXPECT_FALSE(get_value_int(h->byId("c"), v));
}

// The strip comes last, so the first page sits at index 0: its "value" selects it too.
TEST_F(Tabs, PageAtIndexZeroWithTheStripLast)
{
  ASSERT_TRUE(h->load(R"(
box{ id:t="c" position:t="absolute" size:t="200, 150" flow:t="vertical" behaviour:t="tabs"
  page{ id:t="g0" name:t="p0" value:t="v0" }
  page{ id:t="g1" name:t="p1" value:t="v1" }
  tab_strip{ id:t="s"
    tab{ id:t="h0" panel:t="p0" size:t="40, 20" }
    tab{ id:t="h1" panel:t="p1" size:t="40, 20" selected:t="yes" }
  }
})"));
  h->frame();
  // Index 0 is a real page here, so code that takes 0 for "no page" would break this scene. A
  // header without a page has -1 instead.
  EXPECT_EQ(st("h0", PROPID_TABID), 0);
  EXPECT_EQ(valueOf("c"), "v1");
  set_value_str(h->byId("c"), "v0");
  EXPECT_EQ(shown({"g0", "g1"}), "10");
  EXPECT_EQ(valueOf("c"), "v0");
}

TEST_F(Tabs, StripChoiceAndMarks)
{
  // Two strips: the first one is used, the second is neither strip nor page.
  ASSERT_TRUE(h->load(R"(
box{ id:t="c" position:t="absolute" size:t="200, 150" flow:t="vertical" behaviour:t="tabs"
  tab_strip{ id:t="s"
    tab{ id:t="h0" panel:t="p0" size:t="40, 20" selected:t="yes" }
    tab{ id:t="h1" panel:t="p1" size:t="40, 20" selected:t="yes" }
  }
  tab_strip{ id:t="s2" tab{ id:t="x0" panel:t="p0" size:t="40, 20" } }
  page{ id:t="g0" name:t="p0" }
  page{ id:t="g1" name:t="p1" }
})"));
  h->frame();
  EXPECT_EQ(st("c", PROPID_VAR), 0);
  // The headers of the second strip get no link, although x0 names an existing page, and the strip
  // itself is not hidden as an unselected page would be.
  EXPECT_EQ(st("x0", PROPID_TABID), -99) << "the second strip is left alone";
  EXPECT_FALSE(h->byId("s2")->props.getProp(PROPID_DISPLAY));
  // Both headers were marked in the scene. The layout settles on one and removes the other mark,
  // so marks and shown pages agree again.
  EXPECT_EQ(st("s", PROPID_SELECTED), 0) << "the lowest marked header wins";
  EXPECT_EQ(shown({"g0", "g1"}), "10") << "only the strip's choice is shown";
  EXPECT_EQ(marked({"h0", "h1"}), "10");
  click(50, 10);
  EXPECT_EQ(shown({"g0", "g1"}), "01");

  // "panel" under a strip tagged "bar_strip" makes it a strip row.
  newHarness();
  ASSERT_TRUE(h->load(R"(
box{ id:t="c" position:t="absolute" size:t="200, 150" flow:t="vertical" behaviour:t="tabs"
  bar_strip{ id:t="s"
    tab{ id:t="h0" panel:t="p0" size:t="40, 20" }
    tab{ id:t="h1" panel:t="p1" size:t="40, 20" selected:t="yes" }
  }
  page{ id:t="g0" name:t="p0" }
  page{ id:t="g1" name:t="p1" }
})"));
  h->frame();
  // The "panel" attributes decide here, not the tag: the type is 1 and the strip gets the tabstrip
  // behaviour, so no bars slide.
  EXPECT_EQ(st("c", get_prop_name_id("tab-type")), 1);
  EXPECT_EQ(h->byId("s")->behaviours[0], bhv("tabstrip"));
  EXPECT_EQ(shown({"g0", "g1"}), "01");

  // No strip at all.
  newHarness();
  ASSERT_TRUE(h->load(R"(box{ id:t="c" behaviour:t="tabs" page{ id:t="g0" } })"));
  h->frame();
  Object *c = h->byId("c");
  char want[96];
  // The message holds the address of the object, so the expected text can only be built at run
  // time.
  snprintf(want, sizeof(want), "[Tabs]: not found 'TabStrip' or 'BarStrip' in obj: %p", (void *)c);
  EXPECT_EQ(count_text(h->messageTexts(2), want), 1u);
  // Without a strip nothing can be selected, so the page is hidden and reading the value fails
  // with an error from the container itself.
  EXPECT_EQ(shown({"g0"}), "0");
  clear();
  EXPECT_EQ(valueOf("c"), "(none)");
  EXPECT_EQ(count_text(h->messageTexts(2), "behaviour: 'tabs' has to be attached first"), 1u);
}

TEST_F(Tabs, HeaderWithoutPage)
{
  ASSERT_TRUE(h->load(R"(
box{ id:t="c" position:t="absolute" size:t="200, 150" flow:t="vertical" behaviour:t="tabs"
  tab_strip{ id:t="s"
    tab{ id:t="h0" panel:t="p0" size:t="40, 20" selected:t="yes" }
    tab{ id:t="h1" panel:t="nowhere" size:t="40, 20" }
  }
  page{ id:t="g0" name:t="p0" }
})"));
  h->frame();
  // The failed lookup stores -1 and the header still becomes a button. It is reported twice: an
  // error with the missing name, and a warning with the header's index and its link.
  EXPECT_EQ(st("h1", PROPID_TABID), -1);
  EXPECT_EQ(h->byId("h1")->behaviours[0], bhv("button"));
  EXPECT_EQ(count_text(h->messageTexts(2), "[Tabs]: not found: 'nowhere'"), 1u);
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'tabs' error in tab[1] index[-1]"), 1u);
  clear();
  // x = 50 falls on h1. Its link of -1 must leave both the shown page and the stored selection
  // alone.
  click(50, 10);
  EXPECT_EQ(shown({"g0"}), "1") << "a header without a page selects nothing";
  EXPECT_EQ(st("s", PROPID_SELECTED), 0);
}

TEST_F(Tabs, InsertAndRemoveTabs)
{
  load(scene_text());
  Object *c = h->byId("c");
  ObjScene *scene = h->scene.get();
  // A page without its own header gets one made from its tag and value.
  Object *n = scene->createObject(c, -1, -1);
  n->props.setProp(PROPID_ID, "g3");
  n->props.setProp(PROPID_TAG, "extra");
  // The index counts tabs, not children of the container: 3 puts the new header behind h0 to h2,
  // while the page itself becomes child 4, after the strip and three pages.
  scene->addObject(c, n, 3);
  h->frame();
  h->frame();
  Object *s = h->byId("s");
  ASSERT_EQ(s->children.size(), 4u);
  Object *hd = s->children[3];
  EXPECT_STREQ(hd->finalProps.getProp(PROPID_TEXT), "extra");
  EXPECT_STREQ(hd->finalProps.getProp(PROPID_VALUE), "extra");
  EXPECT_STREQ(h->byId("g3")->finalProps.getProp(PROPID_VALUE), "extra");
  EXPECT_EQ(hd->stProps.getProp(PROPID_TABID, -99), 4);
  // Adding a tab does not change the selection; the new page stays hidden until its value is set.
  EXPECT_EQ(shown({"g0", "g1", "g2", "g3"}), "0100");
  set_value_str(c, "extra");
  EXPECT_EQ(shown({"g0", "g1", "g2", "g3"}), "0001");

  // A page that carries its header keeps it.
  Object *m = scene->createObject(c, -1, -1);
  m->props.setProp(PROPID_ID, "g4");
  m->props.setProp(PROPID_TAG, "more");
  Object *own = scene->createObject(m, -1, -1);
  own->props.setProp(PROPID_ID, "h4");
  own->props.setProp(PROPID_TAG, "strip");
  own->props.setProp(PROPID_SIZE, "40, 20");
  // The header has to be a child of the page before addObject, because the tabs take it out of the
  // page and move it into the strip.
  m->children.push_back(own);
  // Index 0 puts the header first in the strip, but the page still goes to the end of the
  // container, so h4 links to child 5. The header also takes over the page's tag, "more" instead
  // of "strip".
  scene->addObject(c, m, 0);
  h->frame();
  h->frame();
  ASSERT_EQ(s->children.size(), 5u);
  EXPECT_EQ(s->children[0], h->byId("h4"));
  EXPECT_STREQ(h->byId("h4")->finalProps.getProp(PROPID_TAG), "more");
  EXPECT_TRUE(h->byId("g4")->children.empty());
  EXPECT_EQ(st("h4", PROPID_TABID), 5);
  // h4 is now the leftmost header, so this click opens the last page g4.
  click(10, 10);
  EXPECT_EQ(shown({"g0", "g1", "g2", "g3", "g4"}), "00001");

  // Removing tabs by header index.
  clear();
  EXPECT_FALSE(scene->delObject(c, -1)) << "-1 is left to the scene";
  EXPECT_TRUE(scene->delObject(c, 9)) << "beyond the strip: answered, nothing changes";
  EXPECT_EQ(s->children.size(), 5u);
  EXPECT_EQ(c->children.size(), 6u);
  // The strip now holds h4, h0, h1, h2 and the made header, so index 2 is h1. Its page goes with
  // it, which takes the container from six children to five.
  EXPECT_TRUE(scene->delObject(c, 2)); // h1 and g1
  h->frame();
  h->frame();
  EXPECT_EQ(s->children.size(), 4u);
  EXPECT_FALSE(h->byId("h1"));
  EXPECT_FALSE(h->byId("g1"));
  EXPECT_EQ(c->children.size(), 5u);
  set_value_str(c, "v2");
  EXPECT_EQ(shown({"g0", "g2", "g3", "g4"}), "0100");
  // g2 was child 3 and moved down to 2 when g1 went. An old link would open g3 instead.
  EXPECT_EQ(st("h2", PROPID_TABID), 2) << "links are made anew";
  // Other negative indexes are refused with 0 and a warning. The count of one also shows that the
  // removals above, with -1 and 9 among them, did not log it.
  EXPECT_EQ(bhv("tabs")->onRemove(c, -2), 0);
  EXPECT_EQ(count_text(h->messageTexts(1), "behaviour: 'tabs' error in removing children index"), 1u);
}
} // namespace
} // namespace vegui_test
