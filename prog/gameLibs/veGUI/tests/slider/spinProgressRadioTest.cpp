// The spin's counter and buttons, the progress bar's quantised fill and refresh, and the radio group's one
// selection.
#include "valueCtrlsFixture.h"

namespace vegui_test
{
namespace
{
// The tests derive from this empty fixture so that their names are grouped under the spin; all
// helpers come from ValueCtrlsFixture.
struct SpinTest : ValueCtrlsFixture
{
};

// The spin owns its child list: index 0 is the up button and index 1 the down button, which is why
// the described child may not stay. The counting test below takes the buttons by these indices.
TEST_F(SpinTest, ButtonsReplaceTheDescribedChildrenAndTakeHalfTheHeight)
{
  // The font and the button image are described on the spin itself, and the checks below look for
  // them on the created buttons.
  load(R"(box{ id:t="s" behaviour:t="spin" size:t="20, 40" font:t="f1" buttonbackground-image:t="bg.png"
  old{ id:t="gone" } })");
  Object *s = obj("s");
  EXPECT_EQ(obj("gone"), nullptr) << "a described child is lost at attach";
  ASSERT_EQ(s->children.size(), 2u);
  Object *up = s->children[0], *down = s->children[1];
  EXPECT_EQ(raw(up, PROPID_TAG), "SpinButtonUp");
  EXPECT_EQ(raw(down, PROPID_TAG), "SpinButtonDown");
  EXPECT_EQ(raw(up, PROPID_RE_TYPE), "9rect");
  EXPECT_EQ(raw(up, PROPID_POS), "0,0");
  // Parent height less own height: 40 - 20 = 20, so the down button starts where the up button
  // ends.
  EXPECT_EQ(raw(down, PROPID_POS), "0, ph-h");
  EXPECT_EQ(raw(down, PROPID_POSITION), "absolute");
  EXPECT_EQ(raw(down, PROPID_FONT), "f1");
  EXPECT_EQ(raw(down, PROPID_BG_IMG), "bg.png");
  EXPECT_EQ(raw(down, PROPID_FG_IMG), "<none>");
  // The spin's full width of 20 and half of its height of 40.
  EXPECT_EQ(fin(up, PROPID_SIZE), "20,20");
  EXPECT_EQ(raw(down, PROPID_SIZE), "20,20");
  EXPECT_EQ(var(s), 0);
}

// The behaviour's handlers are called directly, so that their answers can be checked along with
// the counter. One counter runs through the whole test, and each expected value builds on the step
// before it.
TEST_F(SpinTest, CountsWheelClicksAndHotKeysWithoutBounds)
{
  load(R"(
box{ id:t="s" behaviour:t="spin" size:t="20, 40" }
box{ id:t="off" behaviour:t="spin" size:t="20, 40" disable_wheel:t="yes" value:t="4" }
)");
  Object *s = obj("s");
  IBehaviour *spin = bhv("spin");
  clear();
  // ASSERT ends the test at the first wrong answer instead of reporting the same failure up to a
  // thousand times.
  for (int i = 0; i < 1000; i++)
    ASSERT_EQ(spin->mouseWheel(s, 0, 0, true, 0), 2);
  EXPECT_EQ(var(s), 1000);
  EXPECT_EQ(countOf(s, EVENT_CHANGE_VALUE), 1000);
  // A spin with the wheel disabled answers 0 and keeps its described 4.
  EXPECT_EQ(spin->mouseWheel(obj("off"), 0, 0, true, 0), 0);
  EXPECT_EQ(var(obj("off")), 4);

  Object *up = s->children[0], *down = s->children[1];
  struct Case
  {
    Object *sender;
    // The rows run in order on the counter left at 1000: two clicks on the down button give 999
    // and 998, a repeat on the up button gives 999 again. EVENT_PUSHED is answered but does not
    // count. A sender that is not one of the spin's buttons and a double click are both answered
    // 0. Moving a row changes the values expected after it.
    int ev, answer, var;
  } cases[] = {
      {down, EVENT_CLICK, 10, 999},
      {down, EVENT_CLICK_REPEAT, 10, 998},
      {up, EVENT_CLICK_REPEAT, 10, 999},
      {up, EVENT_PUSHED, 10, 999},
      {obj("off"), EVENT_CLICK, 0, 999},
      {up, EVENT_DBL_CLICK, 0, 999},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.ev);
    EXPECT_EQ(spin->receiveEvent(s, c.ev, c.sender, nullptr, INITIALIZER_INPUT), c.answer);
    EXPECT_EQ(var(s), c.var);
  }
  // The property holds a shortcut group, not a key, so one shortcut of that group is fetched for
  // the calls below.
  const int scUp = h->scene->getOneShortcutInGroup((int)s->stProps.getProp(add_prop_name_id("shortcutUp"), -1));
  EXPECT_EQ(spin->processShortcut(s, scUp, true), 10);
  EXPECT_EQ(spin->processShortcut(s, scUp, false), 2);
  // Press and release together make one step, 999 to 1000.
  EXPECT_EQ(var(s), 1000);
}

TEST_F(SpinTest, ValueCommands)
{
  load(R"(box{ id:t="s" behaviour:t="spin" size:t="20, 40" value:t="5" })");
  Object *s = obj("s");
  clear();
  // A negative number far from the start value shows that a set is not clamped either.
  set_value_int(s, -70);
  EXPECT_EQ(var(s), -70);
  EXPECT_TRUE(eventsOf(s).empty()) << "a set is no change of the user";
  int v = 0;
  EXPECT_TRUE(get_value_int(s, v));
  EXPECT_EQ(v, -70);
  // Without its stored counter the spin still answers the command, with -1 as the value.
  s->stProps.delProp(PROPID_VAR);
  EXPECT_TRUE(get_value_int(s, v));
  EXPECT_EQ(v, -1);
  bool b = false;
  // The spin takes integer commands only: a bool query fails and leaves a warning that names the
  // command and the type.
  EXPECT_FALSE(get_value_bool(s, b));
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_WARNING), (std::vector<std::string>{"behaviour: 'spin' unsupported cmd: 1, type: 3"}));
}

// Adds a record of the fills that bars hand to their elements. The list is shared by all bars of a
// test, so a test clears it just before the step it wants to measure.
struct ProgressTest : ValueCtrlsFixture
{
  std::vector<std::pair<int, std::array<float, 2>>> fills;
  // Hooks slot 18 of the fake element, through which a bar offers its fill. The element must exist
  // already, so call this after load(). The value of accept goes back to the bar as the element's
  // answer; false means that the fill was not taken.
  void listen(Object *o, bool accept = true)
  {
    fake(o)->specData[18] = [this, accept](const void *in, void *out) {
      const float *p = (const float *)out;
      // The input is read as one int, the direction, and the output block as two floats, the
      // horizontal and the vertical share.
      fills.push_back({*(const int *)in, {p[0], p[1]}});
      return accept;
    };
  }
};

TEST_F(ProgressTest, SetQuantisesAndHandsTheFillOver)
{
  load(R"(
box{ id:t="h" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="100" }
box{ id:t="v" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="100" flow:t="vertical" }
box{ id:t="t" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="3" }
box{ id:t="e" behaviour:t="progress" re-type:t="fakeTrack" min:t="7" max:t="7" }
box{ id:t="r" behaviour:t="progress" re-type:t="fakeTrack" min:t="10" max:t="0" }
)");
  // A bar needs a sized element before a set can draw. The listeners go in first, so this layout
  // may record fills too; the loop below clears them.
  for (const char *id : {"h", "v", "t", "e", "r"})
  {
    listen(obj(id));
    setTrack(id, 0, 0, 100, 10);
  }
  struct Case
  {
    const char *id;
    int set, q, dir;
    float a, b;
  } cases[] = {
      {"h", 50, 50, 1, 0.5f, 1.f},
      {"v", 50, 50, 1, 1.f, 0.5f},
      {"h", 150, 100, 1, 1.f, 1.f},
      {"h", -5, 0, 1, 0.f, 1.f},
      {"t", 2, 2, 1, 2.f / 3.f, 1.f},
      {"e", 3, 7, -1, 0.f, 0.f},
      {"r", 5, 6, -1, 0.5f, 0.f},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.id) + " set " + std::to_string(c.set));
    Object *o = obj(c.id);
    fills.clear();
    set_value_int(o, c.set);
    EXPECT_EQ(var(o), c.q);
    EXPECT_EQ(raw(o, PROPID_VALUE), std::to_string(c.q));
    EXPECT_EQ(fin(o, PROPID_VALUE), std::to_string(c.q));
    int got = -1;
    EXPECT_TRUE(get_value_int(o, got));
    EXPECT_EQ(got, c.q);
    // Exactly one fill for each set; ASSERT, because the next lines read the first entry.
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].first, c.dir);
    EXPECT_FLOAT_EQ(fills[0].second[0], c.a);
    EXPECT_FLOAT_EQ(fills[0].second[1], c.b);
  }
}

// A restore brings the described properties back, which would lose a value set at run time. The
// bar writes its value out on detach: "set" keeps 64 rather than its described 10, and "none" gets
// 0 although it describes no value.
TEST_F(ProgressTest, DetachWritesTheValueOverTheRestore)
{
  load(R"(
box{ id:t="set" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="100" value:t="10" }
box{ id:t="own" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="100" value:t="30" }
box{ id:t="none" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="100" }
)");
  for (const char *id : {"set", "own", "none"})
    setTrack(id, 0, 0, 100, 10);
  set_value_int(obj("set"), 64);
  struct Case
  {
    const char *id, *raw;
  } cases[] = {{"set", "64"}, {"own", "30"}, {"none", "0"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    Object *o = obj(c.id);
    // Read before the detach, since the state is gone afterwards; it only feeds the failure
    // message.
    const int held = var(o);
    o->updateData(); // the behaviours detach; the next style pass attaches them again
    EXPECT_EQ(raw(o, PROPID_VALUE), c.raw);
    EXPECT_EQ(var(o), -999) << "the restore drops the behaviour's own state, held " << held;
  }
  h->frame();
  EXPECT_EQ(obj("set")->props.getPropInt(PROPID_VALUE, -1), 64) << "attached again, the refresh reads the kept value";
}

// A bar whose fill was not taken stays pending: bit 0x8000000 on the object, and bit 0x10000 in
// the mask of the behaviour that all bars share. The test follows both bits from the first refresh
// to the last bar settled.
TEST_F(ProgressTest, RefreshRunsUntilTheElementTakesTheFill)
{
  load(R"(
box{ id:t="takes" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="10" }
box{ id:t="deaf" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="10" }
)");
  Object *takes = obj("takes"), *deaf = obj("deaf");
  IBehaviour *bar = bhv("progress");
  // Unsized: a set only keeps the value.
  fills.clear();
  listen(takes);
  set_value_int(takes, 4);
  EXPECT_TRUE(fills.empty());
  EXPECT_EQ(raw(takes, PROPID_VALUE), "4");
  // -999 is the helper's default for an absent property: the set left the value in "value" alone
  // and made no state yet.
  EXPECT_EQ(var(takes), -999);
  setTrack("takes", 0, 0, 100, 10);
  setTrack("deaf", 0, 20, 100, 10);
  EXPECT_EQ(var(takes), 4) << "the refresh drew the kept value";
  EXPECT_FALSE(takes->stProps.stFlags2 & 0x8000000u);
  EXPECT_EQ(var(deaf), 0) << "no value: the refresh starts from -1, clamped to min";
  // From here on this bar's fill is offered and refused, so the refresh can never finish.
  listen(deaf, false);
  for (int i = 0; i < 3; i++)
  {
    fills.clear();
    // Each round needs a changed scene, so that the frame lays it out again.
    h->scene->markChanged();
    h->frame();
    EXPECT_TRUE(deaf->stProps.stFlags2 & 0x8000000u) << "an element that never takes the fill keeps it pending";
    EXPECT_TRUE(bar->getEventMask() & 0x10000u);
    EXPECT_EQ(fills.size(), 2u) << "and asks for the scene's second layout of the frame";
  }
  // Detached by hand while still pending, the case in which its place among the pending bars could
  // be left behind.
  bar->onDetach(deaf);
  EXPECT_EQ(raw(deaf, PROPID_VALUE), "0") << "the value survives the restore";

  // The detach gave its pending place back: once a later bar takes its fill, nothing is pending.
  Object *late = h->scene->createObject(h->scene->root, -1, -1);
  // Built into the running scene, because the point is how the behaviour stands after the detach
  // above. The properties are set before addObject, so the object enters the scene complete.
  late->props.setProp(PROPID_ID, "late");
  late->props.setProp(PROPID_RE_TYPE, "fakeTrack");
  late->props.setSingleBehaviour("progress");
  h->scene->addObject(h->scene->root, late, -1);
  h->frame();
  ASSERT_NE(fake(obj("late")), nullptr);
  listen(obj("late"));
  // The element now has a size and a listener that accepts, so this refresh completes.
  setTrack("late", 0, 40, 100, 10);
  EXPECT_FALSE(obj("late")->stProps.stFlags2 & 0x8000000u);
  // The whole mask is compared, so the pending bit must be gone and every other bit must still be
  // there.
  EXPECT_EQ(bar->getEventMask(), BHV_MASK_PROGRESS & ~0x10000u) << "no bar pending any more";
}

// The fill goes to the children in order and stops at the first nonzero answer. The first child
// answers 0, the second answers 1, so the third, which shares its recorder with the first, adds no
// second entry.
TEST_F(ProgressTest, ChildrenHearTheFillUntilOneAnswers)
{
  FillChild first, second;
  first.answer = 1;
  register_test_behaviour("fillFirst", &first);
  register_test_behaviour("fillSecond", &second);
  load(R"(box{ id:t="p" behaviour:t="progress" re-type:t="fakeTrack" min:t="0" max:t="4"
  a{ behaviour:t="fillSecond" } b{ behaviour:t="fillFirst" } c{ behaviour:t="fillSecond" } })");
  setTrack("p", 0, 0, 100, 10);
  // The layout in setTrack may have sent a fill already; only the one from the set below is to be
  // counted.
  first.got.clear();
  second.got.clear();
  set_value_int(obj("p"), 1);
  ASSERT_EQ(second.got.size(), 1u) << "the third child is not asked";
  ASSERT_EQ(first.got.size(), 1u);
  // 1 of 0..4 is a quarter.
  EXPECT_FLOAT_EQ(first.got[0][0], 0.25f);
  EXPECT_FLOAT_EQ(first.got[0][1], 1.f);
  EXPECT_FLOAT_EQ(first.got[0][2], 1.f);
  h.reset(); // before the behaviours go
}

// Records every value change as a pair of uids, so that a test can check both which button was
// selected and which one gave way.
struct RadioTest : ValueCtrlsFixture
{
  std::vector<std::pair<unsigned, unsigned>> changes; // (selected, deselected)
  void SetUp() override
  {
    ValueCtrlsFixture::SetUp();
    // A missing object is recorded as uid 0, so a selection that deselects nothing can be told
    // from one that does.
    listener = [this](int ev, Object *o, void *data) {
      if (ev == EVENT_CHANGE_VALUE)
        changes.push_back({o ? o->uid : 0u, data ? ((Object *)data)->uid : 0u});
    };
  }
  // Demands that the state flag and the raw property agree. A described "no" therefore never
  // passes here, although the behaviour itself counts it as selected.
  bool selected(const char *id)
  {
    Object *o = obj(id);
    return (o->stProps.stFlags2 & 0x10000000u) && raw(o, PROPID_SELECTED) == "yes";
  }
};

// Five siblings in two groups, told apart by re-type without regard to case: a, b and c form one,
// x and n the other. Each group starts with a described selection.
const char *const radio_scene = R"(
box{ id:t="g"
  opt{ id:t="a" behaviour:t="radiobutton" re-type:t="radioButton" }
  opt{ id:t="b" behaviour:t="radiobutton" re-type:t="radioButton" selected:t="yes" }
  opt{ id:t="c" behaviour:t="radiobutton" re-type:t="RADIOBUTTON" }
  opt{ id:t="x" behaviour:t="radiobutton" re-type:t="check" selected:t="yes" }
  opt{ id:t="n" behaviour:t="radiobutton" re-type:t="check" selected:t="no" }
}
)";

TEST_F(RadioTest, ASelectionDeselectsTheSelectedSiblingOfItsGroup)
{
  load(radio_scene, "");
  IBehaviour *radio = bhv("radiobutton");
  EXPECT_TRUE(selected("b"));
  // The call with false selects and answers 6; the one with true further down answers 0 and
  // selects nothing.
  EXPECT_EQ(radio->mouseLBtn(obj("c"), 0, 0, false, 0), 6);
  EXPECT_TRUE(selected("c"));
  EXPECT_FALSE(selected("b"));
  EXPECT_EQ(raw(obj("b"), PROPID_SELECTED), "<none>");
  EXPECT_TRUE(selected("x")) << "another re-type is another group";
  EXPECT_EQ(changes, (std::vector<std::pair<unsigned, unsigned>>{{obj("c")->uid, obj("b")->uid}}));
  EXPECT_EQ(radio->mouseLBtn(obj("c"), 0, 0, true, 0), 0);

  // The style follows: the next selection reads the siblings' final "selected".
  h->frame();
  changes.clear();
  // For the access key the call with false is answered 10 and the one with true 2, and both
  // together report a single change.
  EXPECT_EQ(radio->onAccessKey(obj("a"), false), 10);
  EXPECT_EQ(radio->onAccessKey(obj("a"), true), 2);
  EXPECT_TRUE(selected("a"));
  EXPECT_FALSE(selected("c"));
  EXPECT_EQ(changes, (std::vector<std::pair<unsigned, unsigned>>{{obj("a")->uid, obj("c")->uid}}));

  h->frame();
  changes.clear();
  Object *b = obj("b");
  const int space = h->scene->getOneShortcutInGroup((int)b->stProps.getProp(add_prop_name_id("shortcutActivate"), -1));
  EXPECT_EQ(radio->processShortcut(b, space, true), 10);
  EXPECT_EQ(radio->processShortcut(b, space, false), 10);
  // A shortcut outside the button's group is not answered.
  EXPECT_EQ(radio->processShortcut(b, space + 100000, true), 0);
  EXPECT_TRUE(selected("b"));
  EXPECT_EQ(changes, (std::vector<std::pair<unsigned, unsigned>>{{obj("b")->uid, obj("a")->uid}}));

  // Pressing the selected one again sends nothing.
  h->frame();
  changes.clear();
  EXPECT_EQ(radio->mouseLBtn(b, 0, 0, false, 0), 6);
  EXPECT_TRUE(changes.empty());
}

// The string query answers "no" even for a button that describes no "selected" at all.
TEST_F(RadioTest, ValueCommandsAndTheDescribedNo)
{
  load(radio_scene, "");
  Object *a = obj("a"), *n = obj("n");
  const char *s = nullptr;
  EXPECT_TRUE(get_value_str(a, &s));
  EXPECT_STREQ(s, "no");
  set_value_int(a, 1);
  EXPECT_TRUE(selected("a"));
  EXPECT_FALSE(selected("b"));
  EXPECT_TRUE(get_value_str(a, &s));
  EXPECT_STREQ(s, "yes");
  h->frame();
  // 256 is 0x100, whose first byte is 0, so this set deselects.
  set_value_int(a, 256); // only the first byte counts
  EXPECT_FALSE(selected("a"));
  bool v = true;
  EXPECT_TRUE(get_value_bool(a, v));
  EXPECT_FALSE(v);

  // "selected" "no" counts as selected: selecting it changes nothing, the bool answers true.
  changes.clear();
  EXPECT_TRUE(get_value_bool(n, v));
  EXPECT_TRUE(v);
  set_value_bool(n, true);
  // Had the set counted as a new selection, x would have been deselected as the selected sibling
  // of the same group.
  EXPECT_TRUE(selected("x"));
  EXPECT_TRUE(changes.empty());
  h->messages.clear();
  int iv = 0;
  // An integer can be set but not queried: the query fails with a warning.
  EXPECT_FALSE(get_value_int(a, iv));
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_WARNING),
    (std::vector<std::string>{"behaviour: 'radiobutton' unsupported cmd: 1, type: 1"}));
}
} // namespace
} // namespace vegui_test
