// The edit+slider and edit+spin composites over the standard slider and spin: refused texts, the slider
// and spin kept in step, the guard against the slider's echo, a buddy found later or deleted first, the
// spin's size and the clamp.
#include "editFixture.h"
#include "../support/spyBehaviour.h"

namespace vegui_test
{
namespace
{
// Drives the composites through their child objects: edit+slider keeps its slider as child 0,
// edit+spin keeps its edit box as child 0 and the spin as child 1. Indexing beyond that needs a
// composite that has already attached.
struct CompositeTest : EditFixture
{
  // Null while the composite has not found its buddy, since the slider child is created on
  // attaching. Tests assert on it before they read the slider.
  Object *sliderObj() { return obj("s")->children.empty() ? nullptr : obj("s")->children[0]; }
  // Dereferences sliderObj() unchecked, so the composite must be attached. The default -99 lies
  // outside the scene's range of -10 to 50 and so cannot pass for a real value.
  int sliderVar() { return (int)sliderObj()->stProps.getProp(PROPID_VAR, -99); }
  // Counts what the listener has recorded for this uid since h->events was last cleared. focus()
  // clears the list too, so a count covers what followed the last focus() or explicit clear.
  int changesOf(unsigned uid)
  {
    int n = 0;
    for (const UserEventRec &e : events(uid)) n += e.ev == EVENT_CHANGE_VALUE;
    return n;
  }
  static IBehaviour *bhv(const char *name) { return get_gui_behaviour(get_gui_behaviour_id(name)); }
  // The slider moved by the user: its value changes and the edit ends, as after a drag on its track.
  void drag(Object *slider, int v) { bhv("slider")->receiveEvent(slider, BHV_EVENT_SET_VALUE, nullptr, &v, INITIALIZER_INPUT); }
  // Clicks on the spin's up (d > 0) or down button.
  void step(Object *spin, int d)
  {
    // The sign picks the button and the magnitude the number of clicks: step(sp, -2) would click
    // child 1 twice, step(sp, 5) clicks child 0 five times. Zero clicks nothing.
    for (int i = 0; i < (d < 0 ? -d : d); i++)
      bhv("spin")->receiveEvent(spin, EVENT_CLICK, spin->children[d > 0 ? 0 : 1], nullptr, INITIALIZER_INPUT);
  }
};

// The buddy is looked up by name and not by id: "amount" finds the field named "Amount", so letter
// case does not matter. The field comes first in the scene, and one frame after loading is enough
// for the pair to be linked.
const char *const slider_scene = R"(
edit{ id:t="num" name:t="Amount" behaviour:t="edit" re-type:t="edit" size:t="80, 24" }
box{ id:t="s" behaviour:t="edit+slider" buddy:t="amount" value:t="4" min:t="-10" max:t="50" step:t="1" size:t="100, 20"
  pos:t="0, 40" position:t="absolute" }
)";
} // namespace

TEST_F(CompositeTest, SliderAndBuddyStayInStep)
{
  load(slider_scene);
  Object *num = obj("num"), *s = obj("s");
  // sliderVar() and the checks below dereference the slider, so the test has to stop here if the
  // composite did not attach.
  ASSERT_NE(sliderObj(), nullptr);
  EXPECT_EQ(s->children.size(), 1u);
  EXPECT_EQ(text("num"), "4") << "the initial value";
  EXPECT_EQ(sliderVar(), 4);
  EXPECT_STREQ(sliderObj()->props.getProp(PROPID_MAX), "50");
  EXPECT_STREQ(sliderObj()->props.getProp(PROPID_SIZE), "pw,ph");
  EXPECT_EQ(EditWithSliderBhv::buddyOf(s), num);
  EXPECT_EQ(num->stProps.getProp(PROPID_OBJ, 0), (int64_t)s->uid) << "uids, not addresses";

  // focus() also empties the event list, so the zero counts in the loop cover the typing alone and
  // not the events of loading.
  focus("num");
  // The cursor must stand after the initial "4"; the first step expects the digit 1 to be
  // appended, giving "41".
  type(K_END);
  // One key press with the text and slider value expected after it. The steps build on each other
  // and cannot be reordered: "4" becomes "41", survives the refused letter, shrinks to "4" and
  // then to "", and grows again through "-" to "-2". An empty text and a lone minus both put the
  // slider at 0.
  struct Step
  {
    const char *what;
    int key;
    wchar_t ch;
    const char *text;
    int var;
  } steps[] = {
      {"a digit moves the slider", 2, L'1', "41", 41},
      {"a letter is refused: the last accepted text comes back", K_A, L'a', "41", 41},
      {"Backspace", K_BACK, 0, "4", 4},
      {"Backspace to empty", K_BACK, 0, "", 0},
      {"a lone minus is accepted", 12, L'-', "-", 0},
      {"a negative number", 3, L'2', "-2", -2},
  };
  for (const Step &st : steps)
  {
    SCOPED_TRACE(st.what);
    type(st.key, st.ch);
    EXPECT_EQ(text("num"), st.text);
    EXPECT_EQ(sliderVar(), st.var);
    EXPECT_EQ(changesOf(sliderObj()->uid), 0) << "the slider's echo of event 31 is swallowed";
  }
  EXPECT_EQ(changesOf(s->uid), 0) << "typing does not make the composite report";

  // The slider dragged: the buddy shows its value and the composite reports once.
  h->events.clear();
  drag(sliderObj(), 17);
  EXPECT_EQ(text("num"), "17");
  EXPECT_EQ(s->stProps.getProp(PROPID_VAR, 0), 17);
  EXPECT_EQ(changesOf(s->uid), 1);
  EXPECT_EQ(changesOf(sliderObj()->uid), 0) << "taken by the composite";

  // End of the edit: the slider takes the buddy's number.
  set_value_str(num, "23");
  // Dropping the focus is what ends the edit here. The 23 was written straight into the buddy, and
  // the checks that follow expect it in both the slider and the composite's own value.
  h->scene->selectTrg(nullptr, false, false);
  EXPECT_EQ(sliderVar(), 23);
  EXPECT_EQ(s->stProps.getProp(PROPID_VAR, 0), 23);

  // The value protocol.
  set_value_int(s, 30);
  // A value set on the composite reaches the buddy's text, and the same number can be read back
  // from the composite both as an integer and as a string.
  EXPECT_EQ(text("num"), "30");
  int v = 0;
  EXPECT_TRUE(get_value_int(s, v));
  EXPECT_EQ(v, 30);
  const char *str = nullptr;
  EXPECT_TRUE(get_value_str(s, &str));
  EXPECT_STREQ(str, "30");
}

TEST_F(CompositeTest, APasswordBuddyIsReportedWithoutItsText)
{
  // The initial value 1234 is put into a password field while the scene loads, so the messages
  // examined below are those produced by attaching.
  load(R"(edit{ id:t="num" name:t="Pin" type:t="password" behaviour:t="edit" re-type:t="edit" size:t="80, 24" }
box{ id:t="s" behaviour:t="edit+slider" buddy:t="pin" value:t="1234" min:t="0" max:t="9999" size:t="100, 20" })");
  int reported = 0;
  for (const std::string &m : h->messageTexts(ObjScene::MSG_INFO))
  {
    // No info message may contain the digits, whatever its wording. The exact match below then
    // proves that the change was still reported, once, with its text masked.
    EXPECT_EQ(m.find("1234"), std::string::npos) << m;
    reported += m == "isChanged: [edit][***]";
  }
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(text("num"), "1234");
}

TEST_F(CompositeTest, ARefusedTextWithNoneAcceptedIsRemoved)
{
  load(slider_scene);
  focus("num");
  type(K_END);
  type(K_A, L'x'); // "4x": nothing was accepted since the attach
  EXPECT_EQ(text("num"), "<none>");
  type(2, L'7');
  EXPECT_EQ(text("num"), "7");
  EXPECT_EQ(sliderVar(), 7);
}

TEST_F(CompositeTest, ABuddyAddedLaterAttachesOnALaterRun)
{
  // Nothing in this scene is named "later", so the composite stays without a slider child and
  // reports an error.
  load(R"(box{ id:t="s" behaviour:t="edit+slider" buddy:t="later" size:t="100, 20" })");
  EXPECT_TRUE(obj("s")->children.empty());
  std::vector<std::string> errors = h->messageTexts(ObjScene::MSG_ERROR);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "[edit+slider][error]: can't find obj with name: 'later'");
  Object *late = h->scene->createObject(h->scene->root, -1, -1);
  // The name is what the composite searches for; the id "late" serves the test's own lookup.
  // "Later" against "later" again relies on the match ignoring case.
  late->props.setProp(PROPID_NAME, "Later");
  late->props.setProp(PROPID_ID, "late");
  late->props.setProp(PROPID_TAG, "edit");
  late->props.setProp(PROPID_RE_TYPE, "edit");
  late->props.setSingleBehaviour("edit");
  h->scene->addObject(h->scene->root, late, -1);
  // The retry is not tied to a particular frame: the loop stops as soon as the slider child
  // appears and gives up after three frames.
  for (int i = 0; i < 3 && obj("s")->children.empty(); i++) h->frame();
  ASSERT_EQ(obj("s")->children.size(), 1u);
  EXPECT_EQ(EditWithSliderBhv::buddyOf(obj("s")), obj("late"));
  // The composite has no value of its own in this scene, and the new buddy shows 0.
  EXPECT_EQ(text("late"), "0");
}

TEST_F(CompositeTest, TheBuddyDeletedFirst)
{
  load(slider_scene);
  h->scene->delObject(h->scene->root, obj("num"), true);
  h->frame();
  // Messages from loading and deleting are dropped so that the exact comparison below sees just
  // what set_value_int causes.
  h->messages.clear();
  set_value_int(obj("s"), 5);
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_ERROR), (std::vector<std::string>{"behaviour: 'edit+slider' 'edit' not found"}));
  drag(sliderObj(), 9); // the slider still reports: nobody to show it
  EXPECT_EQ(EditWithSliderBhv::buddyOf(obj("s")), nullptr);
  // The composite must also be removable when its buddy is already gone; the frame afterwards runs
  // the scene without either of them.
  h->scene->delObject(h->scene->root, obj("s"), true);
  h->frame();
}

TEST_F(CompositeTest, TheCompositeDeletedFirstUnlinksItsBuddy)
{
  load(slider_scene);
  Object *num = obj("num");
  h->scene->delObject(h->scene->root, obj("s"), true);
  h->frame();
  // The default of -1 tells a link that was reset to 0 from a property that is missing.
  EXPECT_EQ(num->stProps.getProp(PROPID_OBJ, -1), 0);
  focus("num");
  type(2, L'5'); // its events go to the listener now
  EXPECT_EQ(changesOf(num->uid), 1);
}

TEST_F(CompositeTest, ShortcutsGoToTheSlider)
{
  SpyLog log;
  SpyBehaviour spy("spy", &log, EV_SHORTCUT, {{"processShortcut", 2}});
  // The fixture has already registered the standard behaviours, so the registries are emptied and
  // filled again in the same order as in SetUp. The harness comes before the behaviours, because
  // creating it restarts the property names that they cache. The spy takes the name "slider" ahead
  // of the standard set, and the composite then forwards to it.
  reset_test_registries();
  add_std_rendelem_creator_factory();
  h.reset(new EditHarness);
  register_device_keyboard();
  register_test_behaviour("slider", &spy);
  register_all_std_behaviours();
  load(slider_scene);
  Object *s = obj("s");
  int res = edit_with_slider_behaviour().processShortcut(s, 3, true);
  // 2 is the answer the spy was given for processShortcut, so the composite hands the slider's
  // result back unchanged.
  EXPECT_EQ(res, 2);
  std::vector<std::string> calls = only_slots(log.take(), {"processShortcut"});
  ASSERT_EQ(calls.size(), 1u) << "the guard keeps the walk back to the composite from forwarding again";
  EXPECT_EQ(calls[0], "spy.processShortcut(?, 3, pressed)");
  // The scene refers to the spy, which is a local of this test, while TearDown would release the
  // harness after the locals are destroyed.
  h.reset(); // before the spy goes
}

// "a" has no bounds and "b" has just an upper one, which the clamp test relies on. Their spinSize
// differs as well: "a" leaves both dimensions at 0, "b" fixes the width at 16 and leaves the
// height at 0.
const char *const spin_scene = R"(
box{ id:t="a" behaviour:t="edit+spin" value:t="3" size:t="90, 20" spinSize:t="0,0" }
box{ id:t="b" behaviour:t="edit+spin" value:t="3" max:t="5" size:t="90, 20" spinSize:t="16,0" pos:t="0, 30" position:t="absolute" }
)";
// The edit box made by the composite has the tag SpinEditBox, so the fixture's style for "edit"
// does not match it and it needs its own behaviour, font and alignment.
const char *const spin_css = "SpinEditBox { behaviour: edit; font: dv; text-align: left; }\n";
} // namespace vegui_test

namespace vegui_test
{
TEST_F(CompositeTest, SpinBuildsItsChildrenAndSizesThem)
{
  load(spin_scene, spin_css);
  h->frame();
  Object *a = obj("a");
  ASSERT_EQ(a->children.size(), 2u);
  Object *edit = a->children[0], *sp = a->children[1];
  EXPECT_STREQ(edit->props.getProp(PROPID_TAG), "SpinEditBox");
  EXPECT_STREQ(edit->props.getProp(PROPID_TEXT), "3");
  EXPECT_STREQ(edit->props.getProp(PROPID_NOTIFY), "#");
  EXPECT_STREQ(sp->props.getProp(PROPID_POS), "pw-w,0");
  EXPECT_EQ(sp->stProps.getProp(PROPID_VAR, 0), 3);
  EXPECT_STREQ(sp->finalProps.getProp(PROPID_SIZE), "10,20") << "spinSize 0,0 at height 20";
  // The edit box gets what the spin leaves: 90 - 10 = 80 wide. This is also the spin's offset from
  // the left edge, as "pw-w" gives 90 - 10.
  EXPECT_STREQ(edit->finalProps.getProp(PROPID_SIZE), "80,20");
  EXPECT_STREQ(obj("b")->children[1]->finalProps.getProp(PROPID_SIZE), "16,20");
  ASSERT_NE(sp->rendElem, nullptr);
  EXPECT_EQ(sp->rendElem->width, 10);
  EXPECT_EQ(sp->rendElem->x, a->rendElem->x + 80) << "right-aligned";
}

TEST_F(CompositeTest, SpinClampsOnlyToTheBoundsItHas)
{
  load(spin_scene, spin_css);
  struct Case
  {
    // Setting 7 stays 7 on "a" but becomes 5 on "b", whose max is 5; -4 passes on both because
    // neither has a min. Each case changes the current value, and the events are cleared before
    // it, so exactly one report is expected.
    const char *id;
    int set, want;
  } cases[] = {{"a", 7, 7}, {"b", 7, 5}, {"a", -4, -4}, {"b", -4, -4}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.set));
    Object *o = obj(c.id);
    h->events.clear();
    set_value_int(o, c.set);
    EXPECT_EQ(o->children[1]->stProps.getProp(PROPID_VAR, 0), c.want);
    EXPECT_EQ(std::string(o->children[0]->props.getProp(PROPID_TEXT)), std::to_string(c.want));
    EXPECT_EQ(changesOf(o->uid), 1);
  }
}

TEST_F(CompositeTest, SpinStepsAndTypedNumbers)
{
  load(spin_scene, spin_css);
  Object *b = obj("b"), *edit = b->children[0], *sp = b->children[1];
  step(sp, 1);
  EXPECT_STREQ(edit->props.getProp(PROPID_TEXT), "4");
  // Five clicks from 4 would lead to 9, but max:t="5" holds the value at 5. The wheel call below
  // then takes it down to 4.
  step(sp, 5);
  EXPECT_EQ(sp->stProps.getProp(PROPID_VAR, 0), 5) << "clamped by the composite";
  EXPECT_EQ(edit_with_spin_behaviour().mouseWheel(b, 5, 5, false, 0), 2) << "the spin's answer";
  EXPECT_STREQ(edit->props.getProp(PROPID_TEXT), "4");

  // Typing into the edit box: a letter is refused, the number taken at the end of the edit.
  h->scene->selectTrg(edit, false, false);
  h->frame();
  type(K_END);
  type(K_BACK);
  type(9, L'8');
  EXPECT_STREQ(edit->props.getProp(PROPID_TEXT), "8");
  type(K_A, L'q');
  EXPECT_STREQ(edit->props.getProp(PROPID_TEXT), "8") << "the last accepted text";
  EXPECT_EQ(sp->stProps.getProp(PROPID_VAR, 0), 4) << "the spin moves at the end of the edit";
  h->events.clear();
  // Losing the focus commits the typed 8: it is clamped to 5, written to the spin and back into
  // the edit box, and reported once by the composite.
  h->scene->selectTrg(nullptr, false, false);
  EXPECT_EQ(sp->stProps.getProp(PROPID_VAR, 0), 5);
  EXPECT_STREQ(edit->props.getProp(PROPID_TEXT), "5");
  EXPECT_EQ(changesOf(b->uid), 1);

  // Its Up and Down hot keys step the spin.
  const int up = h->scene->getOneShortcutInGroup((int)b->stProps.getProp(add_prop_name_id("shortcutUp"), -1));
  const int down = h->scene->getOneShortcutInGroup((int)b->stProps.getProp(add_prop_name_id("shortcutDown"), -1));
  EXPECT_EQ(edit_with_spin_behaviour().processShortcut(b, down, true), 2);
  // The release is answered with 2 as well, yet press and release together move the spin by a
  // single step, from 5 to 4.
  EXPECT_EQ(edit_with_spin_behaviour().processShortcut(b, down, false), 2);
  EXPECT_EQ(sp->stProps.getProp(PROPID_VAR, 0), 4);
  EXPECT_EQ(edit_with_spin_behaviour().processShortcut(b, up, true), 2);
  EXPECT_EQ(sp->stProps.getProp(PROPID_VAR, 0), 5);
}
} // namespace vegui_test
