// The edit behaviour on loaded fields: the key table and typing as answers, texts, cursors and events; key
// input through the scene's queue; the value commands; the on-screen keyboard; blinking, the hint and focus.
#include "editFixture.h"

namespace vegui_test
{
namespace
{
using Evs = std::vector<std::pair<int, int>>; // (event, initializer)

// Each test loads its own small scene and then drives the edit behaviour directly or through the
// scene's input. The helpers bring a field to a known state and reduce its recorded events to
// pairs that can be compared.
struct EditBhvTest : EditFixture
{
  // Writes the value to the field's own properties and to the final ones, so it counts whichever
  // set the behaviour reads. The key table also passes null here to drop a value that an earlier
  // case left behind.
  void setBoth(Object *o, const char *name, const char *v)
  {
    const int id = add_prop_name_id(name);
    o->props.setProp(id, v);
    o->finalProps.setProp(id, v);
  }
  // The field's text and cursor, laid out again so that its element knows them.
  void prepare(Object *o, const char *t, int pos)
  {
    // The text goes straight into the properties and not through the value command, so max-len and
    // char-mask do not touch the starting text.
    o->props.setProp(PROPID_TEXT, t);
    o->finalProps.setProp(PROPID_TEXT, t);
    // The position is a byte offset into UTF-8 text, not a count of characters: in "a\xC3\xB1"
    // followed by "b", 3 is the place just before the "b".
    o->stProps.setProp(get_prop_name_id(":behaviour_edit_position_pos"), pos);
    o->rendElem->specDataIo(REEDIT_SET_CURSOR, &pos, nullptr);
    o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    h->scene->markChanged();
    h->frame();
    // Cleared last, so a case sees only the events of its own step and none from the focus change
    // or this layout frame.
    h->events.clear();
  }
  Evs evs(Object *o)
  {
    // Keeps the order of arrival, so comparing two lists also checks which event came first.
    Evs r;
    for (const UserEventRec &e : events(o->uid)) r.push_back({e.ev, e.init});
    return r;
  }
};

// One single-line and one multi-line field, without a length limit or a mask; the tests add those
// where they need them. The second is placed absolutely, 40 down, which keeps it clear of the
// first.
const char *const two_fields = R"(
edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="200, 24" }
edit{ id:t="m" behaviour:t="edit" re-type:t="multiEdit" multiline:t="yes" size:t="200, 100" pos:t="0, 40" position:t="absolute" }
)";
} // namespace

TEST_F(EditBhvTest, KeysAndShortcutsChangeTextAndCursorAsTheTableSays)
{
  load(two_fields);
  // KEY and KEY0 take the same path below; KEY0 only marks the rows whose character arrives with
  // key code 0. SC goes to the hot-key handler instead.
  enum Kind
  {
    KEY,
    KEY0,
    SC
  };
  struct Step
  {
    Kind kind;
    int code; // key code, or the hot key of SC
    wchar_t ch;
    bool down;
  };
  // A row gives the starting state, one step and the full result. Texts with a two-byte character
  // are split into two literals because "b" is also a hex digit and would otherwise be read as
  // part of the escape \xB1.
  struct Case
  {
    const char *what, *id;
    std::vector<std::pair<const char *, const char *>> props;
    bool focused;
    const char *text;
    int pos;
    Step step;
    const char *wantText;
    // wantPos is a byte offset: typing 0xF1 at 1 stores two bytes and leaves the cursor at 3. The
    // answer is the handler's raw return value; in these rows 0 means the key was not taken, and a
    // hot key that was acted on gives 10.
    int wantPos, answer;
    Evs events;
  } cases[] = {
      {"max-len 3 refuses a fourth character", "e", {{"max-len", "3"}}, true, "abc", 3, {KEY, 32, L'd', true}, "abc", 3, 2, {}},
      {"a digit mask refuses a letter", "e", {{"char-mask", "0123456789"}}, true, "", 0, {KEY, K_A, L'a', true}, "", 0, 2, {}},
      {"a digit mask takes a digit",
       "e",
       {{"char-mask", "0123456789"}},
       true,
       "",
       0,
       {KEY, 6, L'5', true},
       "5",
       1,
       6,
       {{EVENT_CHANGE_VALUE, 1}}},
      {"the key up of a digit answers 6 and changes nothing",
       "e",
       {{"char-mask", "0123456789"}},
       true,
       "5",
       1,
       {KEY, 6, L'5', false},
       "5",
       1,
       6,
       {}},
      {"a two-byte character at cursor 1",
       "e",
       {},
       true,
       "ab",
       1,
       {KEY, 39, 0xF1, true},
       "a\xC3\xB1"
       "b",
       3,
       6,
       {{EVENT_CHANGE_VALUE, 1}}},
      {"Left steps over the two-byte character",
       "e",
       {},
       true,
       "a\xC3\xB1"
       "b",
       3,
       {SC, EditBhv::SC_LEFT, 0, true},
       "a\xC3\xB1"
       "b",
       1,
       10,
       {}},
      {"Backspace at 0 is acted on without a change", "e", {}, true, "ab", 0, {SC, EditBhv::SC_BACK, 0, true}, "ab", 0, 10, {}},
      {"the release of an editing key answers 2", "e", {}, true, "ab", 2, {SC, EditBhv::SC_BACK, 0, false}, "ab", 2, 2, {}},
      {"Backspace removes the whole character before the cursor",
       "e",
       {},
       true,
       "a\xC3\xB1"
       "b",
       3,
       {SC, EditBhv::SC_BACK, 0, true},
       "ab",
       1,
       10,
       {{EVENT_CHANGE_VALUE, 1}}},
      {"Delete at the end", "e", {}, true, "ab", 2, {SC, EditBhv::SC_DELETE, 0, true}, "ab", 2, 10, {}},
      {"Delete removes the whole character at the cursor",
       "e",
       {},
       true,
       "a\xC3\xB1"
       "b",
       1,
       {SC, EditBhv::SC_DELETE, 0, true},
       "ab",
       1,
       10,
       {{EVENT_CHANGE_VALUE, 1}}},
      {"Home", "e", {}, true, "abc", 2, {SC, EditBhv::SC_HOME, 0, true}, "abc", 0, 10, {}},
      {"End", "e", {}, true, "abc", 1, {SC, EditBhv::SC_END, 0, true}, "abc", 3, 10, {}},
      {"Enter's press in a single line", "e", {}, true, "ab", 2, {SC, EditBhv::SC_RETURN, 0, true}, "ab", 2, 10, {}},
      {"Enter's release in a single line ends the edit",
       "e",
       {},
       true,
       "ab",
       2,
       {SC, EditBhv::SC_RETURN, 0, false},
       "ab",
       2,
       10,
       {{EVENT_END_EDIT, 1}}},
      {"Esc's release cancels to the listener",
       "e",
       {},
       true,
       "ab",
       2,
       {SC, EditBhv::SC_CANCEL, 0, false},
       "ab",
       2,
       10,
       {{EVENT_CANCEL_EDIT, 1}}},
      {"a multi-line field does not take Enter as a hot key",
       "m",
       {},
       true,
       "ab",
       2,
       {SC, EditBhv::SC_RETURN, 0, true},
       "ab",
       2,
       0,
       {}},
      {"the Enter key inserts a new line in a multi-line field",
       "m",
       {},
       true,
       "ab",
       2,
       {KEY, K_ENTER, L'\r', true},
       "ab\n",
       3,
       6,
       {{EVENT_CHANGE_VALUE, 1}}},
      {"the Enter key's release in a multi-line field", "m", {}, true, "ab", 2, {KEY, K_ENTER, L'\r', false}, "ab", 2, 6, {}},
      {"the Enter key in a single line is not taken", "e", {}, true, "ab", 2, {KEY, K_ENTER, L'\r', true}, "ab", 2, 0, {}},
      {"Space without a character", "e", {}, true, "ab", 2, {KEY, K_SPACE, 0, true}, "ab", 2, 2, {}},
      {"Up in a single line wraps and goes to the start",
       "e",
       {},
       true,
       "abc",
       2,
       {SC, EditBhv::SC_UP, 0, true},
       "abc",
       0,
       10,
       {{EVENT_WRAP_UP, 1}}},
      {"Up on the first line wraps and keeps the cursor",
       "m",
       {},
       true,
       "ab\ncd",
       1,
       {SC, EditBhv::SC_UP, 0, true},
       "ab\ncd",
       1,
       10,
       {{EVENT_WRAP_UP, 1}}},
      {"Up from the second line", "m", {}, true, "ab\nab", 4, {SC, EditBhv::SC_UP, 0, true}, "ab\nab", 1, 10, {}},
      {"Down from the first line", "m", {}, true, "ab\nab", 1, {SC, EditBhv::SC_DOWN, 0, true}, "ab\nab", 4, 10, {}},
      {"Down on the last line wraps",
       "m",
       {},
       true,
       "ab\nab",
       4,
       {SC, EditBhv::SC_DOWN, 0, true},
       "ab\nab",
       4,
       10,
       {{EVENT_WRAP_DOWN, 1}}},
      {"Left without the focus wraps left",
       "e",
       {},
       false,
       "ab",
       1,
       {SC, EditBhv::SC_LEFT, 0, true},
       "ab",
       1,
       10,
       {{EVENT_WRAP_LEFT, 1}}},
      {"an editing key without the focus is not taken", "e", {}, false, "ab", 1, {SC, EditBhv::SC_BACK, 0, true}, "ab", 1, 0, {}},
      {"a backspace character deletes on its key down",
       "e",
       {},
       true,
       "abc",
       3,
       {KEY0, 0, 8, true},
       "ab",
       2,
       6,
       {{EVENT_CHANGE_VALUE, 1}}},
      {"and not again on its key up", "e", {}, true, "abc", 3, {KEY0, 0, 8, false}, "abc", 3, 6, {}},
      {"a carriage-return character ends a single-line edit",
       "e",
       {},
       true,
       "ab",
       2,
       {KEY0, 0, 13, true},
       "ab",
       2,
       2,
       {{EVENT_END_EDIT, 1}}},
      {"and its key up changes nothing", "e", {}, true, "ab", 2, {KEY0, 0, 13, false}, "ab", 2, 6, {}},
      {"a carriage-return character in a multi-line field",
       "m",
       {},
       true,
       "ab",
       2,
       {KEY0, 0, 13, true},
       "ab\n",
       3,
       6,
       {{EVENT_CHANGE_VALUE, 1}}},
      {"a typed character without a key", "e", {}, true, "ab", 1, {KEY0, 0, L'x', true}, "axb", 2, 6, {{EVENT_CHANGE_VALUE, 1}}},
  };
  // All the rows run on the same two loaded fields, so each one must set everything it depends on:
  // properties, focus, text and cursor.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Object *o = obj(c.id);
    ASSERT_NE(o, nullptr);
    // Without this reset the digit mask of one row would still refuse letters in the rows after
    // it.
    for (const char *p : {"max-len", "char-mask"}) setBoth(o, p, nullptr);
    for (auto &p : c.props) setBoth(o, p.first, p.second);
    // The focus must change before prepare(), which then discards the events that the change
    // sends.
    focus(c.focused ? c.id : nullptr);
    prepare(o, c.text, c.pos);
    // No row expects -1, so a step that set no answer would fail.
    int answer = -1;
    if (c.step.kind == SC)
      answer = edit_behaviour().processShortcut(o, shortcut(o, c.step.code), c.step.down);
    else
    {
      // kbdEvent() receives only the key code, so the character has to be recorded under that code
      // first. This is done for the key-up rows too, because they check what a release does while
      // its character is known.
      AccessKey::onKbdKeyDown(c.step.code, 0, c.step.ch);
      answer = edit_behaviour().kbdEvent(o, c.step.down ? EV_KBD_DOWN : EV_KBD_UP, c.step.code);
      // Release the key and forget its character, since several rows share key code 0 and would
      // otherwise find the previous row's character there.
      AccessKey::onKbdKeyUp(c.step.code, 0);
      AccessKey::onKbdClrSymbol(c.step.code);
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(text(c.id), c.wantText);
    EXPECT_EQ(cursor(c.id), c.wantPos);
    // An empty list is a check as well: a refused key or a plain cursor move must send nothing.
    EXPECT_EQ(evs(o), c.events);
  }
}

// The handler answers 10 in all three cases; what differs is whether the direction key is marked
// as processed, which happens only when a listener is present and does not refuse the wrap.
TEST_F(EditBhvTest, AWrapWithoutAListenerOrRefusedLeavesTheDirectionKeyUnhandled)
{
  load(two_fields);
  Object *e = obj("e");
  struct Case
  {
    bool listener, refuse, processed;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.listener) + std::to_string(c.refuse));
    h->refuse = c.refuse;
    h->scene->userEventNotify = c.listener ? h.get() : nullptr;
    // Preset to true, so a false afterwards can only have been written during the call.
    GamepadCursorController::isDirPadProcessed = true;
    // Nothing focuses the field here, so Right asks for a wrap straight away, like the unfocused
    // Left in the key table.
    EXPECT_EQ(edit_behaviour().processShortcut(e, shortcut(e, EditBhv::SC_RIGHT), true), 10);
    EXPECT_EQ(GamepadCursorController::isDirPadProcessed, c.processed);
  }
  // The last case leaves the scene without a listener, so put it back before the fixture ends.
  h->scene->userEventNotify = h.get();
}

// The same edits as in the key table, but sent as input. Text and cursor go "a" 1, "ab" 2, Left to
// 1, "axb" 2, "ab" 1, End to 2, "a" 1.
TEST_F(EditBhvTest, TypingThroughTheInputQueue)
{
  load(two_fields);
  focus("e");
  type(K_A, L'a');
  type(48, L'b');
  type(K_LEFT);
  type(0, L'x'); // a character without a key
  EXPECT_EQ(text("e"), "axb");
  EXPECT_EQ(cursor("e"), 2);
  type(0, 8); // one backspace character deletes one character
  EXPECT_EQ(text("e"), "ab");
  type(K_END);
  // Backspace as a key, where the step before End sent it as a bare character; each must delete
  // exactly once.
  type(K_BACK);
  EXPECT_EQ(text("e"), "a");
  Evs changes;
  // Other events, such as the one for gaining the focus, are in the list too and are skipped.
  for (const UserEventRec &e : events(obj("e")->uid))
    if (e.ev == EVENT_CHANGE_VALUE) changes.push_back({e.ev, e.init});
  EXPECT_EQ(changes.size(), 5u) << "a, b, x, the backspace character and Backspace";
  // The element draws the cursor where the behaviour put it.
  EXPECT_EQ(re("e")->cursorPos, 1);
}

TEST_F(EditBhvTest, ValueCommands)
{
  load(R"(edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="200, 24" max-len:t="3" })");
  Object *e = obj("e");
  // A value set from code is cut to max-len as typed text is: "abcde" becomes "abc", with the
  // cursor at its end.
  set_value_str(e, "abcde");
  EXPECT_EQ(text("e"), "abc");
  EXPECT_EQ(cursor("e"), 3);
  // The initializer tells a change made by code from one made at the keyboard, which reports 1 in
  // the key table.
  EXPECT_EQ(evs(e), (Evs{{EVENT_CHANGE_VALUE, INITIALIZER_INTERNAL_EVENT}}));
  const char *got = nullptr;
  EXPECT_TRUE(get_value_str(e, &got));
  EXPECT_STREQ(got, "abc");
  // The limit of 3 counts characters, so 8 bytes become 6; a cut by bytes would split the second
  // character.
  set_value_str(e, "\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1"); // four characters of two bytes: cut on a character
  EXPECT_EQ(text("e"), "\xC3\xB1\xC3\xB1\xC3\xB1");
  int v = 0;
  // Start from an empty message list, because the warning below must be the only one.
  h->messages.clear();
  EXPECT_FALSE(get_value_int(e, v));
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_WARNING), (std::vector<std::string>{"behaviour: 'edit' unsupported cmd: 1, type: 1"}));
  EXPECT_FALSE(send_cmd_to_bhv(e, 8, VALUE_TYPE_INT, &v, BHV_ID_ALL)) << "no scroll support";
  bool q = true;
  EXPECT_TRUE(send_cmd_to_bhv(e, 19, VALUE_TYPE_NONE, &q, BHV_ID_ALL));
}

// Setting the field's value to true asks for the on-screen keyboard and false closes it. FakeIme
// stands in for the platform's provider: it keeps the request strings and lets the test answer
// them.
TEST_F(EditBhvTest, OnScreenKeyboardRequestAndResult)
{
  load(R"(edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="200, 24" max-len:t="6" type:t="NUM"
  ime-noautocap:t="yes" text:t="12" }
edit{ id:t="p" behaviour:t="edit" re-type:t="edit" size:t="200, 24" type:t="PassWord" multiline:t="yes"
  char-mask:t="0123456789" ime-nocopy:t="yes" })");
  bool on = true;
  // Without a provider the command still answers.
  EXPECT_TRUE(send_cmd_to_bhv(obj("e"), 0, VALUE_TYPE_BOOL, &on, BHV_ID_ALL));
  EXPECT_TRUE(FakeIme::requests.empty());

  HumanInput::reg_cb_show_ime_steam(&FakeIme::show);
  // The name must be registered before the lookup in the next line can find it.
  add_prop_name_id("ime-title");
  obj("e")->props.setProp(get_prop_name_id("ime-title"), "Amount");
  // The order matters: "p" asks last, so the answers below go to "p".
  set_value_bool(obj("e"), true);
  set_value_bool(obj("p"), true);
  ASSERT_EQ(FakeIme::requests.size(), 2u);
  // The type is matched without regard to case: "NUM" gives type=num here, and "PassWord" gives
  // optPassw=yes below.
  EXPECT_EQ(FakeIme::requests[0], "title=Amount;str=12;maxChars=6;optNoAutoCap=yes;type=num;");
  // "p" has neither a title nor max-len, so the title is left out and the limit sent is 512. The
  // text is sent even when it is empty.
  EXPECT_EQ(FakeIme::requests[1], "str=;maxChars=512;optMultiLine=yes;optNoCopy=yes;optPassw=yes;");

  h->events.clear();
  FakeIme::answer("ab12", 0);
  EXPECT_EQ(text("p"), "<none>") << "status 0 changes nothing";
  FakeIme::answer("ab12", 1);
  // The answer passes through the field's digit mask: "ab12" keeps "12", and the cursor goes to
  // the end, 2.
  EXPECT_EQ(text("p"), "12");
  EXPECT_EQ(cursor("p"), 2);
  // The initializer is 2 here and not the 1 of the ordinary keyboard, and the change is reported
  // before the activation.
  EXPECT_EQ(evs(obj("p")), (Evs{{EVENT_CHANGE_VALUE, 2}, {EVENT_ACTIVATE, 2}}));

  set_value_bool(obj("p"), false);
  EXPECT_EQ(FakeIme::requests.back(), "") << "an empty request closes the keyboard";
  EXPECT_EQ(FakeIme::finish, nullptr);

  // A keyboard that answers after its field was deleted finds nothing.
  set_value_bool(obj("p"), true);
  // The field goes away while its keyboard is still open, so the late answer has no owner.
  h->scene->delObject(h->scene->root, obj("p"), true);
  h->frame();
  FakeIme::answer("99", 1);
  // The answer must not land in the field that remains either.
  EXPECT_EQ(text("e"), "12");
}

TEST_F(EditBhvTest, TheCursorBlinksOnlyInTheFocusedField)
{
  load(two_fields);
  Object *e = obj("e"), *m = obj("m");
  focus("e");
  // Both fields start with a visible cursor, so the loop can show that the unfocused one loses it
  // in the very first frame.
  e->stProps.stFlags |= OBJFLAG_EDIT_CURSOR_VISIBLE;
  m->stProps.stFlags |= OBJFLAG_EDIT_CURSOR_VISIBLE;
  // Start the blink count from zero, so the frame of the toggle is known.
  e->stProps.setProp(PROPID_TIMER_TIMENOW, 0);
  // At 16 ms a frame, act 31 reaches 496 ms and act 32 reaches 512 ms, so the toggle has to fall
  // between those two.
  for (int act = 1; act <= 32; act++)
  {
    h->frame(0.016f);
    const bool shown = (e->stProps.stFlags & OBJFLAG_EDIT_CURSOR_VISIBLE) != 0;
    ASSERT_EQ(shown, act < 32) << "act " << act;
    EXPECT_FALSE(m->stProps.stFlags & OBJFLAG_EDIT_CURSOR_VISIBLE) << "never on the field without the focus";
  }
  EXPECT_FALSE(re("e")->cursorVisible) << "the element follows at the toggle";
  type(K_A, L'a');
  EXPECT_TRUE(e->stProps.stFlags & OBJFLAG_EDIT_CURSOR_VISIBLE) << "an edit shows the cursor at once";
  EXPECT_LT(e->stProps.getProp(PROPID_TIMER_TIMENOW, -1), 16) << "the count restarted; one act ran since";
}

TEST_F(EditBhvTest, FocusEventsAndTheKeyboardsInputMethod)
{
  load(two_fields);
  focus("e");
  // Moves the focus straight from one field to the other, without clearing it in between.
  h->scene->selectTrg(obj("m"), false, false);
  Evs lost = evs(obj("e")), gained = evs(obj("m"));
  // The list covers both steps: "e" got EVENT_SET_FOCUS when it was focused and EVENT_END_EDIT
  // when it lost the focus to "m".
  EXPECT_EQ(lost, (Evs{{EVENT_SET_FOCUS, 1}, {EVENT_END_EDIT, 1}}));
  EXPECT_EQ(gained, (Evs{{EVENT_SET_FOCUS, 1}}));
  // On for "e", off when "e" loses the focus, on again for "m"; ending with "off" would leave "m"
  // without its input method.
  EXPECT_EQ(kbd.devs[0].ime, (std::vector<std::string>{"on", "off", "on"}));
  EXPECT_FALSE(obj("e")->stProps.stFlags & OBJFLAG_EDIT_CURSOR_VISIBLE);
}

TEST_F(EditBhvTest, AttachAndDetachWriteTheFieldsState)
{
  load(two_fields);
  // Attaching picks the vertical overflow by the kind of field: a single line hides it, while a
  // multi-line field gets "auto".
  EXPECT_STREQ(obj("e")->props.getProp(PROPID_OVERFLOW_Y), "hidden");
  EXPECT_STREQ(obj("m")->props.getProp(PROPID_OVERFLOW_Y), "auto");
  EXPECT_STREQ(obj("e")->props.getProp(PROPID_INTERACTIVE), "yes");
  EXPECT_EQ(h->messageTexts(ObjScene::MSG_INFO).size() >= 2, true);
  int attached = 0;
  // The comparison adds 0 or 1, which counts the exact message among any others; one is expected
  // for each field.
  for (const std::string &s : h->messageTexts(ObjScene::MSG_INFO)) attached += s == "attached EditBox";
  EXPECT_EQ(attached, 2);
  Object *e = obj("e");
  EXPECT_NE(e->stProps.getProp(edit_behaviour().shortcutId(EditBhv::SC_LEFT), -1), -1) << "hot keys registered";
  // The hot keys are registered in the table's order; the wraps and "activate" have no default.
  int last = -1;
  for (int sc = 0; sc < EditBhv::SC_COUNT; sc++)
  {
    SCOPED_TRACE(EditBhv::shortcutNames[sc]);
    // The fallback is -2, so the -1 expected below must really be stored and cannot come from a
    // missing property.
    const int group = (int)e->stProps.getProp(edit_behaviour().shortcutId(sc), -2);
    const std::string def = EditBhv::shortcutDefaults[sc];
    if (def.empty() || def == "J:Y") // no joystick here
    {
      EXPECT_EQ(group, -1);
      continue;
    }
    // Starting from -1, each registered group must be greater than the one before it, which shows
    // the table's order was kept.
    EXPECT_GT(group, last);
    last = group;
  }
  // Called directly while the field is still in the scene, so its properties can be read
  // afterwards.
  edit_behaviour().onDetach(e);
  EXPECT_STREQ(e->props.getProp(PROPID_INTERACTIVE), "no");
  EXPECT_EQ(e->stProps.getProp(edit_behaviour().shortcutId(EditBhv::SC_LEFT), -1), -1) << "hot keys cleared";
}

TEST_F(EditBhvTest, ThePendingCursorWaitsForAnElement)
{
  load(two_fields);
  Object *e = obj("e");
  // Properties are found by exact spelling, so this string has to stay identical to the name the
  // behaviour uses.
  const int need = get_prop_name_id(":behaiour_edit_need_send_cursor_pos");
  // Keep the pointer: the field must have its element back before the test ends.
  IRenderElem *keep = e->rendElem;
  e->rendElem = nullptr;
  // Puts the cursor at 4 and leaves a request to pass it on, which afterRecalc() can only fulfil
  // once there is an element.
  set_value_str(e, "abcd");
  edit_behaviour().afterRecalc(e, EV_AFTER_CHILDREN_POS);
  EXPECT_EQ(e->stProps.getProp(need, 0), 1) << "no element: the flag waits";
  e->rendElem = keep;
  edit_behaviour().afterRecalc(e, EV_AFTER_CHILDREN_POS);
  EXPECT_EQ(e->stProps.getProp(need, 0), 0);
  // The waiting position was delivered, not just the flag cleared.
  EXPECT_EQ(re("e")->cursorPos, 4);
}

// Three fields for the three ways to colour a hint: derived from the text colour, given by its own
// properties, and with no colour set at all.
TEST_F(EditBhvTest, TheHintShowsWhileTheTextIsEmpty)
{
  load(R"(edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="200, 24" edit-hint:t="Name" color:t="#FF204060" }
edit{ id:t="f" behaviour:t="edit" re-type:t="edit" size:t="200, 24" edit-hint:t="Name" edit-hint-color:t="#FF00FF00"
  edit-hint-back-color:t="#40102030" pos:t="0, 30" position:t="absolute" }
edit{ id:t="g" behaviour:t="edit" re-type:t="edit" size:t="200, 24" edit-hint:t="Name" pos:t="0, 60" position:t="absolute" })");
  Tab<Object *> popups(tmpmem);
  struct Case
  {
    // Without its own colour the hint takes half of each channel of the text colour: FF204060
    // gives 80102030, the alpha being rounded up. "g" sets neither and gets 80000000.
    const char *id, *color;
    bool box;
  } cases[] = {{"e", "80102030", false}, {"f", "FF00FF00", true}, {"g", "80000000", false}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    // Remember where the log ends, so since() returns only the calls made by this one render.
    size_t from = h->renderLog.lines.size();
    EXPECT_TRUE(edit_behaviour().render(obj(c.id), 100, popups));
    std::vector<std::string> calls = h->renderLog.since(from);
    auto has = [&](const std::string &s)
    {
      for (const std::string &l : calls)
        if (l.find(s) != std::string::npos) return true;
      return false;
    };
    EXPECT_TRUE(has("gui.setColor(" + std::string(c.color) + ")"));
    EXPECT_TRUE(has("gui.renderStrBuf(4 quads")) << "the four glyphs of the hint";
    // The box is drawn only for "f", the one field that sets edit-hint-back-color.
    EXPECT_EQ(has("gui.setColor(40102030)"), c.box);
  }
  set_value_str(obj("e"), "x");
  // One character is enough: render() then returns false, where it returned true for the empty
  // field.
  EXPECT_FALSE(edit_behaviour().render(obj("e"), 100, popups)) << "no hint over a text";
}
} // namespace vegui_test
