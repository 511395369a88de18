// The GUI host's routing of scene events to the interface script: which events call which handler with
// which argument, the log lines, the highlight of a box entered with the gamepad and the one change notice
// when it is left, and the focus moves between edit boxes and their holders.
#include "routingFixture.h"

#include <veGUI/behaviour.h>
#include <veGUI/guiUtils.h>
#include <veGUI/stringHashTable.h>

#include <gtest/gtest.h>

#include <stdint.h>

using namespace routing_test;
using Lines = std::vector<std::string>;

namespace
{
// A select list of two options, the second selected; a box that names a handler and one that names none;
// horizontal select boxes (the navigator listed last); edit boxes with their holders.
const char SCENE[] = R"(
button{ id:t="go" on_click:t="onClick" text:t="Go" }
box{ id:t="bare" text:t="plain" }
box{ id:t="other" on_change:t="onOther" }
select{ id:t="list" behaviour:t="select" on_change:t="onChange" value:t="lv"
  option{ id:t="o1" value:t="one" text:t="One" }
  option{ id:t="o2" value:t="two" text:t="Two" selected:t="yes" }
}
selectHorizontal{ id:t="sh" behaviour:t="select" behaviour:t="navigator" on_change:t="onChange" flow:t="horizontal"
  option{ id:t="h1" value:t="a" text:t="A" }
  option{ id:t="h2" value:t="b" text:t="B" selected:t="yes" }
}
selectHorizontal{ id:t="sh2" behaviour:t="select" behaviour:t="navigator" on_change:t="onChange" flow:t="horizontal"
  option{ id:t="k1" value:t="z" text:t="Z" selected:t="yes" }
}
selectHorizontal{ id:t="bareBox" on_change:t="onChange" }
editboxHolder{ id:t="holder" editbox_id:t="eb" }
editbox{ id:t="eb" holder_id:t="holder" text:t="typed" }
editboxHolder{ id:t="lost" editbox_id:t="nosuch" }
)";

struct EventRouting : testing::Test, LauncherHost
{
  int navEvent = -1, navActivate = -1, navLeft = -1;
  void SetUp() override
  {
    start(SCENE);
    navEvent = vegui::get_event_name_id("navEvent");
    navActivate = vegui::get_prop_name_id("navActivate");
    navLeft = vegui::get_prop_name_id("navLeft");
    ASSERT_GE(navEvent, vegui::EVENT_FIXED_COUNT_) << "the navigator registered its event";
    ASSERT_GE(navActivate, 0);
  }
  void nav(vegui::Object *o, int action) { EXPECT_TRUE(send(navEvent, o, (void *)(intptr_t)action, 1)); }
  void cancel(vegui::Object *o) { EXPECT_TRUE(send(vegui::EVENT_CANCEL_EDIT, o, nullptr, 1)); }
  void TearDown() override { stop(); }
  static void unmark(vegui::Object *o) { o->stProps.stFlags &= ~vegui::ObjStProps::BIT_OBJ_CHANGED; }
  static bool marked(vegui::Object *o) { return (o->stProps.stFlags & vegui::ObjStProps::BIT_OBJ_CHANGED) != 0; }
};

TEST_F(EventRouting, EventsCallTheirHandlersAndLog)
{
  struct Row
  {
    int ev;
    const char *id;
    int init;
    const char *data; // id of the data object
    Lines calls, lines;
    bool answer;
  } rows[] = {
    {0, "go", 1, nullptr, {"onClick(go)", "marked:true"}, {"mouse: click on [go][onClick]"}, true},
    {0, "go", 2, nullptr, {"onClick(go)", "marked:true"}, {"mouse: click on [go][onClick]"}, true},
    {0, "bare", 1, nullptr, {}, {"mouse: click on [bare][]"}, true},
    {3, "list", 1, "o1", {"onChange(o1)"}, {"event: EVENT_SELECT [select][lv] data: [option][one]"}, true},
    {3, "list", 1, nullptr, {"onChange(null)"}, {"event: EVENT_SELECT [select][lv]"}, true},
    {3, "list", 2, "o1", {}, {"event: EVENT_SELECT [select][lv] data: [option][one]"}, true},
    {3, "list", 0, "o2", {}, {"event: EVENT_SELECT [select][lv] data: [option][two]"}, true},
    {6, "list", 1, nullptr, {"onChange(list)"}, {"event: CHANGE VALUE [select][two][1][]"}, true},
    {6, "list", 2, nullptr, {}, {"event: CHANGE VALUE [select][two][1][]"}, true},
    {6, "bare", 1, nullptr, {}, {"event: CHANGE VALUE [box][][0][plain]"}, true},
    {6, "other", 3, nullptr, {}, {"event: CHANGE VALUE [box][][0][]"}, true},
    {9, "eb", 1, nullptr, {}, {"event: END EDIT [editbox][][typed]"}, true},
    {4, "list", 1, nullptr, {}, {"event: ACTIVATE [select][two][]"}, true},
    {10, "other", 1, nullptr, {}, {"event: CANCEL EDIT [box][][]"}, true},
    {5, "go", 1, nullptr, {}, {}, false},
    {11, "go", 1, nullptr, {}, {}, false},
    {1, "go", 1, nullptr, {}, {}, false},
    {7, "list", 1, nullptr, {}, {}, false},
    {19, "list", 1, nullptr, {}, {}, false},
    {27, "go", 1, nullptr, {}, {}, false},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(std::to_string(r.ev) + " on " + r.id + " by " + std::to_string(r.init));
    vegui::Object *o = byId(r.id);
    ASSERT_NE(o, nullptr);
    unmark(o);
    log.clear();
    EXPECT_EQ(send(r.ev, o, r.data ? byId(r.data) : nullptr, r.init), r.answer);
    EXPECT_EQ(calls(), r.calls);
    EXPECT_EQ(eventLines(), r.lines);
    if (r.ev == vegui::EVENT_CLICK)
    {
      EXPECT_TRUE(marked(o)) << "a click marks its object, handler or not";
    }
  }
  // a selection without an item still calls, with null, which the script machine warns about
  log.clear();
  EXPECT_TRUE(send(vegui::EVENT_SELECT, byId("list"), nullptr, 1));
  EXPECT_EQ(log.count("Warning: script::run_function() object parameter is null"), 1);
  EXPECT_EQ(calls(), Lines{"onChange(null)"});

  log.clear();
  EXPECT_FALSE(send(vegui::EVENT_CLICK, nullptr, nullptr, 1)) << "nothing to route without an object";
  EXPECT_TRUE(eventLines().empty());
}

TEST_F(EventRouting, ActivationOfAnyBoxHighlightsAndOnlyAHorizontalSelectHoldsBackChanges)
{
  vegui::Object *other = byId("other"), *list = byId("list");
  scene_()->isChanged = false;
  unmark(other);
  nav(other, navActivate);
  EXPECT_EQ(raw_prop(other, vegui::PROPID_BORDER_COLOR), "#FFD12C00");
  EXPECT_EQ(final_prop(other, vegui::PROPID_BORDER_COLOR), "#FFD12C00");
  EXPECT_TRUE(other->props.cmpProp(vegui::PROPID_IS_ACTIVE, vegui::BSID_yes));
  EXPECT_TRUE(other->finalProps.cmpProp(vegui::PROPID_IS_ACTIVE, vegui::BSID_yes));
  EXPECT_TRUE(marked(other));
  EXPECT_TRUE(scene_()->isChanged);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(eventLines().empty()) << "navigator events are not logged";

  // another tag leaves the flag alone: selections still notify
  EXPECT_TRUE(send(vegui::EVENT_SELECT, list, byId("o1"), 1));
  EXPECT_EQ(calls(), Lines{"onChange(o1)"});

  // any other navigator action does nothing
  vegui::Object *bare = byId("bare");
  unmark(bare);
  nav(bare, navLeft);
  EXPECT_EQ(final_prop(bare, vegui::PROPID_BORDER_COLOR), "<none>");
  EXPECT_FALSE(marked(bare));

  // a cancel on another tag restores its look and calls nothing
  cancel(other);
  EXPECT_EQ(raw_prop(other, vegui::PROPID_BORDER_COLOR), "#FF777777");
  EXPECT_EQ(final_prop(other, vegui::PROPID_BORDER_COLOR), "#FF777777");
  EXPECT_TRUE(other->finalProps.cmpProp(vegui::PROPID_IS_ACTIVE, vegui::BSID_no));
  EXPECT_TRUE(calls().empty());
}

TEST_F(EventRouting, AHorizontalSelectReportsOneChangeWhenLeft)
{
  vegui::Object *sh = byId("sh"), *list = byId("list");
  ASSERT_EQ(sh->behaviours.size(), 2);
  vegui::IBehaviour *last = sh->behaviours.back();
  ASSERT_STREQ(last->getBhvNameSlow(), "navigator");
  vegui::IBehaviour *first = sh->behaviours[0];

  nav(sh, navActivate);
  EXPECT_EQ(final_prop(sh, vegui::PROPID_BORDER_COLOR), "#FFD12C00");
  EXPECT_EQ(last->shortcutBlock, 1) << "the last behaviour leaves the directions to the box";
  EXPECT_EQ(first->shortcutBlock, 0);

  // while it is active no user selection notifies, in this box or any other
  EXPECT_TRUE(send(vegui::EVENT_SELECT, sh, byId("h1"), 1));
  EXPECT_TRUE(send(vegui::EVENT_SELECT, list, byId("o1"), 1));
  EXPECT_TRUE(send(vegui::EVENT_CHANGE_VALUE, list, nullptr, 1)) << "value changes are not held back";
  EXPECT_EQ(calls(), Lines{"onChange(list)"});

  // left with the value it had on entry: nothing
  log.clear();
  cancel(sh);
  EXPECT_EQ(calls(), Lines{});
  EXPECT_EQ(eventLines(), Lines{"event: CANCEL EDIT [selectHorizontal][b][]"});
  EXPECT_EQ(final_prop(sh, vegui::PROPID_BORDER_COLOR), "#FF777777");
  EXPECT_EQ(raw_prop(sh, vegui::PROPID_BORDER_COLOR), "#FF777777");
  EXPECT_TRUE(sh->props.cmpProp(vegui::PROPID_IS_ACTIVE, vegui::BSID_no));
  EXPECT_EQ(last->shortcutBlock, 0);
  EXPECT_TRUE(send(vegui::EVENT_SELECT, list, byId("o2"), 1));
  EXPECT_EQ(calls(), Lines{"onChange(o2)"}) << "selections notify again";

  // entered, changed twice, left: one notice
  nav(sh, navActivate);
  vegui::set_value_int(sh, 0);
  vegui::set_value_int(sh, 1);
  vegui::set_value_int(sh, 0);
  EXPECT_TRUE(calls().empty());
  cancel(sh);
  EXPECT_EQ(calls(), Lines{"onChange(sh)"});
}

TEST_F(EventRouting, ACancelOnABoxNeverEnteredComparesWithTheLastSavedValue)
{
  // entered at "b" and left unchanged: "b" stays saved
  nav(byId("sh"), navActivate);
  cancel(byId("sh"));
  ASSERT_TRUE(calls().empty());

  struct Row
  {
    const char *id;
    Lines calls;
  } rows[] = {
    {"sh2", {"onChange(sh2)"}},     // "z" differs from "b"
    {"bareBox", {"onChange(bareBox)"}}, // no value counts as empty
    {"sh", {}},                     // still "b"
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.id);
    cancel(byId(r.id));
    EXPECT_EQ(calls(), r.calls);
    EXPECT_EQ(final_prop(byId(r.id), vegui::PROPID_BORDER_COLOR), "#FF777777");
  }

  // a box without a value saves the empty value, which its own cancel then matches
  vegui::Object *bareBox = byId("bareBox");
  ASSERT_EQ(bareBox->behaviours.size(), 0);
  nav(bareBox, navActivate);
  EXPECT_EQ(final_prop(bareBox, vegui::PROPID_BORDER_COLOR), "#FFD12C00") << "no behaviour: only the look";
  cancel(bareBox);
  EXPECT_TRUE(calls().empty());
}

TEST_F(EventRouting, EditBoxesAndHoldersPassTheFocus)
{
  vegui::Object *holder = byId("holder"), *eb = byId("eb");
  scene_()->selectTrg(holder, false, false);
  // any navigator action of a holder focuses its edit box
  nav(holder, navLeft);
  EXPECT_EQ(scene_()->focusedObj, eb);
  EXPECT_EQ(final_prop(holder, vegui::PROPID_BORDER_COLOR), "<none>") << "a holder is not highlighted";

  log.clear();
  cancel(eb);
  EXPECT_EQ(scene_()->focusedObj, holder);
  EXPECT_EQ(eventLines(), Lines{"event: CANCEL EDIT [editbox][][typed]"});
  EXPECT_EQ(final_prop(eb, vegui::PROPID_BORDER_COLOR), "<none>") << "an edit box keeps its look";

  nav(holder, navActivate);
  EXPECT_EQ(scene_()->focusedObj, eb);
  EXPECT_EQ(final_prop(holder, vegui::PROPID_BORDER_COLOR), "<none>");

  // an id that names nothing takes the focus to nothing
  nav(byId("lost"), navActivate);
  EXPECT_EQ(scene_()->focusedObj, nullptr);
  EXPECT_TRUE(calls().empty());
}
} // namespace
