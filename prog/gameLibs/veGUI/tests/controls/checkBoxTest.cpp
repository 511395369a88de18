// Check boxes on a loaded scene: attach states, mouse toggles with the press capture, the activate, set and
// unset shortcuts, the access key, the value protocol, and ":checked" / ":pushed" rules in the final props.
#include "controlsFixture.h"

namespace vegui_test
{
namespace
{
// c has its own set, unset and access keys and both texts. The other boxes differ mainly in their
// start value, and "no" and "one" also bring a padding or a text that attaching must not replace.
const char *const check_scene = R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="256, 256" behaviour:t="spy"
  box{ id:t="c" position:t="absolute" pos:t="20, 20" size:t="60, 20" behaviour:t="check" behaviour:t="accesskey"
    accesskey:t="F5" shortcutSet:t="F6" shortcutUnset:t="F7" textChecked:t="on" textUnchecked:t="off" }
  box{ id:t="no" position:t="absolute" pos:t="20, 60" size:t="60, 20" value:t="no" padding:t="0" behaviour:t="check" }
  box{ id:t="one" position:t="absolute" pos:t="20, 100" size:t="60, 20" value:t="1" text:t="keep" behaviour:t="check" }
  box{ id:t="yes" position:t="absolute" pos:t="20, 140" size:t="60, 20" value:t="yes" behaviour:t="check" }
}
)";
// Turns the checked and pushed states into ordinary properties, so a test can read from the final
// props whether the style rules were applied again after a change.
const char *const check_css = "box:checked { mark: checked; }\nbox:pushed { push: pushed; }\n";

struct CheckBox : ControlsFixture
{
  int markPid = -1, pushPid = -1;
  void SetUp() override
  {
    ControlsFixture::SetUp();
    markPid = add_prop_name_id("mark");
    pushPid = add_prop_name_id("push");
    ASSERT_TRUE(h->load(check_scene, check_css));
    clear();
  }
  // Null means that the box has no value at all, which is how an unchecked box ends up after a
  // toggle.
  const char *value(const char *id) { return h->byId(id)->props.getProp(PROPID_VALUE); }
  std::string str(const char *s) { return s ? s : "(none)"; }
  std::string finalOf(const char *id, int pid) { return str(h->byId(id)->finalProps.getProp(pid)); }
  // Gives one key combination registered for the property, or a negative number when there is
  // none.
  int groupKey(const char *id, const char *prop)
  {
    return h->scene->getOneShortcutInGroup((int)h->byId(id)->stProps.getProp(get_prop_name_id(prop), -1));
  }
};

// Just the value "yes" counts as checked, so "1" starts unchecked. The default padding is written
// where the scene gives none, and the text changes where the box has a text for its state: c
// starts with "off", while "one" keeps its own.
TEST_F(CheckBox, AttachReadsTheValueAndSetsDefaults)
{
  struct Row
  {
    const char *id;
    bool checked;
    const char *padding, *text, *mark;
  } rows[] = {
    {"c", false, "h,0,0,0", "off", "(none)"},
    {"no", false, "0", "(none)", "(none)"},
    {"one", false, "h,0,0,0", "keep", "(none)"},
    {"yes", true, "h,0,0,0", "(none)", "checked"},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.id);
    Object *o = h->byId(r.id);
    EXPECT_EQ(checkedBit(r.id), r.checked);
    EXPECT_EQ(str(o->props.getProp(PROPID_PADDING)), r.padding);
    EXPECT_EQ(str(o->props.getProp(PROPID_TEXT)), r.text);
    EXPECT_TRUE(o->props.cmpProp(PROPID_INTERACTIVE, BSID_yes));
    EXPECT_EQ(finalOf(r.id, markPid), r.mark);
  }
}

TEST_F(CheckBox, MouseTogglesWithTheCapture)
{
  click(30, 30);
  EXPECT_EQ(str(value("c")), "yes");
  EXPECT_TRUE(checkedBit("c"));
  EXPECT_EQ(finalOf("c", markPid), "checked");
  EXPECT_EQ(str(h->byId("c")->props.getProp(PROPID_TEXT)), "on");
  EXPECT_EQ(h->events.back(), (UserEventRec{EVENT_CHANGE_VALUE, h->uid("c"), false, INITIALIZER_INPUT}));
  // The two sides hear different events for one toggle: the listener gets a value change, the
  // parent's behaviours get event 0.
  EXPECT_EQ(parentEvents(), Lines{"spy.receiveEvent(p, 0, c, 1)"}) << "behaviours hear click";
  // The message already shows "on", so the text is switched before the message is written.
  EXPECT_EQ(count_text(h->messageTexts(0), "isChanged: [box][on]"), 1u);

  click(30, 30);
  EXPECT_EQ(value("c"), nullptr) << "unchecking removes the value";
  EXPECT_FALSE(checkedBit("c"));
  EXPECT_EQ(finalOf("c", markPid), "(none)");
  EXPECT_EQ(str(h->byId("c")->props.getProp(PROPID_TEXT)), "off");
  const char *s = "untouched";
  EXPECT_FALSE(get_value_str(h->byId("c"), &s)) << "only bool gets are answered";
  // The refused call must leave the caller's pointer as it was.
  EXPECT_STREQ(s, "untouched");

  // A release outside ends the capture and toggles nothing.
  clear();
  press(30, 30);
  EXPECT_EQ(h->scene->mouseCaptureObj, h->byId("c"));
  release(200, 200);
  EXPECT_EQ(h->scene->mouseCaptureObj, nullptr);
  EXPECT_EQ(value("c"), nullptr);
  EXPECT_TRUE(parentEvents().empty());
}

TEST_F(CheckBox, MouseSlotAnswers)
{
  Object *c = h->byId("c");
  IBehaviour *cb = bhv("check");
  // The steps build on one another. A press answers 0 even when it takes the capture, and the
  // release that ends the capture answers 6, but it toggles the box only without the foreign state
  // bit.
  struct Step
  {
    bool up;
    int state;
    int answer;
    bool capturedAfter;
    const char *valueAfter;
  } steps[] = {
    {false, 0x40000000, 0, false, "(none)"}, // outside press: no capture
    {false, 0x20000000, 0, false, "(none)"},
    {true, 0, 0, false, "(none)"}, // release without the capture
    {false, 0, 0, true, "(none)"},
    {true, 0x40000000, 6, false, "(none)"}, // foreign release ends the capture
    {false, 0, 0, true, "(none)"},
    {true, 0, 6, false, "yes"},
  };
  int i = 0;
  for (const Step &s : steps)
  {
    SCOPED_TRACE(i++);
    EXPECT_EQ(cb->mouseLBtn(c, 30, 30, s.up, s.state), s.answer);
    EXPECT_EQ(h->scene->mouseCaptureReq == c, s.capturedAfter);
    // Turns the request into the actual capture, as the slot is called directly here. The release
    // in the next step depends on it.
    h->scene->takeMouseCapture();
    EXPECT_EQ(str(value("c")), s.valueAfter);
  }
  // Another object holding the press keeps the box from taking it.
  h->scene->mouseCaptureObj = h->byId("no");
  h->scene->mouseCaptureReq = h->byId("no");
  EXPECT_EQ(cb->mouseLBtn(c, 30, 30, false, 0), 0);
  EXPECT_EQ(h->scene->mouseCaptureReq, h->byId("no"));
  h->scene->mouseCaptureObj = h->scene->mouseCaptureReq = nullptr;
}

// Holding the key changes nothing but the pushed look. The value and its single event come with
// the release, unlike the set and unset keys, which act on key-down.
TEST_F(CheckBox, HeldActivateKeyPushesAndReleaseToggles)
{
  h->scene->selectTrg(h->byId("c"), false, false);
  key(57, true);
  EXPECT_TRUE(pushedBit("c"));
  EXPECT_EQ(finalOf("c", pushPid), "pushed");
  EXPECT_EQ(value("c"), nullptr) << "no change before the release";
  key(57, false);
  EXPECT_FALSE(pushedBit("c"));
  EXPECT_EQ(finalOf("c", pushPid), "(none)");
  EXPECT_EQ(str(value("c")), "yes");
  EXPECT_EQ(listenerEvents("c"), std::vector<int>{EVENT_CHANGE_VALUE});
}

TEST_F(CheckBox, AccessKeyPushesThenToggles)
{
  key(63, true);
  EXPECT_TRUE(pushedBit("c"));
  EXPECT_EQ(value("c"), nullptr);
  key(63, false);
  EXPECT_FALSE(pushedBit("c"));
  EXPECT_EQ(str(value("c")), "yes");
  IBehaviour *cb = bhv("check");
  // Called directly, both edges answer 10. The box was checked by the key before, so this second
  // pair unchecks it.
  EXPECT_EQ(cb->onAccessKey(h->byId("c"), false), 10);
  EXPECT_EQ(cb->onAccessKey(h->byId("c"), true), 10);
  EXPECT_EQ(value("c"), nullptr);
}

TEST_F(CheckBox, ShortcutTable)
{
  IBehaviour *cb = bhv("check");
  const int act = groupKey("c", "shortcutActivate"), set = groupKey("c", "shortcutSet"), unset = groupKey("c", "shortcutUnset");
  // A missing key would be negative and the rows would then test the wrong thing.
  ASSERT_TRUE(act >= 0 && set >= 0 && unset >= 0);
  // The rows run in order, and eventsAfter is a running total. The set and unset keys act on
  // key-down, answer 10 even when nothing changes, and answer 2 on release. The activate key
  // pushes on key-down and toggles on release.
  struct Row
  {
    int key;
    bool down;
    int answer;
    const char *valueAfter;
    bool pushedAfter;
    size_t eventsAfter; // change_value events so far
  } rows[] = {
    {set, true, 10, "yes", false, 1},
    {set, false, 2, "yes", false, 1},
    {set, true, 10, "yes", false, 1}, // already checked: 10 and no event
    {unset, true, 10, "(none)", false, 2},
    {unset, false, 2, "(none)", false, 2},
    {unset, true, 10, "(none)", false, 2},
    {act, true, 10, "(none)", true, 2},
    {act, false, 10, "yes", false, 3},
    {act + 1000, true, 0, "yes", false, 3},
  };
  Object *c = h->byId("c");
  int i = 0;
  for (const Row &r : rows)
  {
    SCOPED_TRACE(i++);
    EXPECT_EQ(cb->processShortcut(c, r.key, r.down), r.answer);
    EXPECT_EQ(str(value("c")), r.valueAfter);
    EXPECT_EQ(pushedBit("c"), r.pushedAfter);
    EXPECT_EQ(listenerEvents("c").size(), r.eventsAfter);
  }
  EXPECT_LT(groupKey("no", "shortcutSet"), 0) << "the empty default registers no key";
}

TEST_F(CheckBox, ValueProtocol)
{
  Object *c = h->byId("c");
  IBehaviour *cb = bhv("check");
  // Starts as the opposite of the expected answer, so the check fails if the call does not write
  // it.
  bool got = true;
  EXPECT_TRUE(get_value_bool(c, got));
  EXPECT_FALSE(got);

  // A set by the program reports an internal initializer, not a click of the user.
  set_value_bool(c, true);
  EXPECT_EQ(str(value("c")), "yes");
  EXPECT_EQ(h->events.back(), (UserEventRec{EVENT_CHANGE_VALUE, c->uid, false, INITIALIZER_INTERNAL_EVENT}));
  // The last value is 2 here, where a user's click gave 1, so a parent can tell the two sources
  // apart.
  EXPECT_EQ(parentEvents(), Lines{"spy.receiveEvent(p, 0, c, 2)"});
  EXPECT_TRUE(get_value_bool(c, got));
  EXPECT_TRUE(got);

  clear();
  bool yes = true;
  int zero = 0, seven = 7;
  // Setting the value the box already has is accepted with 1, but sends no event and no message,
  // which keeps listeners from reacting to their own writes.
  EXPECT_EQ(cb->onCmd(c, 0, VALUE_TYPE_BOOL, &yes), 1) << "unchanged";
  EXPECT_TRUE(h->events.empty());
  EXPECT_TRUE(h->messages.empty());
  EXPECT_EQ(cb->onCmd(c, 0, VALUE_TYPE_INT, &zero), 1);
  EXPECT_EQ(value("c"), nullptr);
  // Any nonzero int tried here counts as checked: 7 stores "yes", just as true does.
  EXPECT_EQ(cb->onCmd(c, 0, VALUE_TYPE_INT, &seven), 1);
  EXPECT_EQ(str(value("c")), "yes");

  struct Row
  {
    int cmd, type, answer;
  } rows[] = {{6, 1, 0}, {12, 1, 0}, {18, 0, 0}, {19, 3, 1}, {20, 1, 1}};
  int n = 0;
  for (const Row &r : rows)
    EXPECT_EQ(cb->onCmd(c, r.cmd, r.type, &n), r.answer) << r.cmd;
  h->messages.clear();
  const char *s = nullptr;
  // A string type is refused for these commands: the answer is 0 and a message names the command
  // and the type.
  EXPECT_EQ(cb->onCmd(c, 1, VALUE_TYPE_STR, &s), 0);
  EXPECT_EQ(cb->onCmd(c, 2, VALUE_TYPE_STR, &s), 0);
  EXPECT_EQ(h->messageTexts(1), (Lines{"behaviour: 'check' unsupported cmd: 1, type: 2",
                                  "behaviour: 'check' unsupported cmd: 2, type: 2"}));
}

// Detaching clears the checked state and the registered shortcut but leaves the value property, so
// a later attach would read "yes" and start checked again.
TEST_F(CheckBox, DetachClearsTheStateButKeepsTheValue)
{
  Object *y = h->byId("yes");
  bhv("check")->onDetach(y);
  EXPECT_FALSE(checkedBit("yes"));
  EXPECT_EQ(str(value("yes")), "yes");
  EXPECT_TRUE(y->props.cmpProp(PROPID_INTERACTIVE, BSID_no));
  EXPECT_LT(y->stProps.findRow(get_prop_name_id("shortcutActivate")), 0);
}
} // namespace
} // namespace vegui_test
