// The list behaviour on a loaded scene: a vertical list of five items (the third disabled) under a parent with
// a spy, driven by queued mouse and key input and by direct commands; the selection marks, "itemSel", the
// parent's events, the listener's events and the answers.
#include "../controls/controlsFixture.h"
#include <veGUI/gamepadCursor.h>
#include <veGUI/renderElem.h>

namespace vegui_test
{
namespace
{
// The codes are used two ways: key_name() turns them into names for direct calls to the behaviour,
// and RealKeysThroughTheScene passes them to key() as they are. A code added for shortcut() needs
// a case in key_name() too.
enum
{
  K_ESC = 1,
  K_ENTER = 28,
  K_SPACE = 57,
  K_HOME = 199,
  K_UP = 200,
  K_LEFT = 203,
  K_RIGHT = 205,
  K_END = 207,
  K_DOWN = 208,
};

// Items are 100 x 20 from (10, 10) down; "i2" is disabled.
std::string list_scene(const char *list_extra = "", const char *par_bhv = "spy")
{
  // `list_extra` lands among the list's own attributes, ahead of its children, so a test can add
  // or override properties there. The parent is at (10, 10) and the list at its origin: "i1" spans
  // y 30 to 50 and its centre is (60, 40).
  return std::string(R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="par" behaviour:t=")") + par_bhv + R"(" position:t="absolute" pos:t="10, 10" size:t="200, 200"
    box{ id:t="lb" behaviour:t="select" position:t="absolute" pos:t="0, 0" )" + list_extra + R"(
      box{ id:t="i0" size:t="100, 20" text:t="zero" }
      box{ id:t="i1" size:t="100, 20" text:t="one" value:t="uno" }
      box{ id:t="i2" size:t="100, 20" text:t="two" enable:t="no" }
      box{ id:t="i3" size:t="100, 20" text:t="three" }
      box{ id:t="i4" size:t="100, 20" text:t="four" } } } }
)";
}
// The rule matches by id, so it reaches the list only in scenes where the list is "lb". Home, End
// and Space are not bound here, yet InputTable expects the list to answer them.
const char *const list_css = "#lb { shortcutDown: Down; shortcutUp: Up; shortcutLeft: Left; shortcutRight: Right; "
                             "shortcutActivate: Enter; shortcutCancel: Esc; }\n";

// Tests reach the list by two routes: click(), press() and key() go in through the scene, while
// shortcut(), onCmdOf() and bhv("select") call the behaviour directly and so need no focus.
struct ListBox : ControlsFixture
{
  // Declared before the behaviour that keeps its address: members are destroyed in reverse order,
  // so the log outlives it.
  SpyLog answerLog;
  std::unique_ptr<SpyBehaviour> answering;

  // The assertion returns only from this function, not from the test that called it.
  void load(const std::string &scene)
  {
    h->scene->isObjectsInputTransparent = true;
    ASSERT_TRUE(h->load(scene.c_str(), list_css));
    // The frames come before any test aims the mouse, because centre() reads positions from the
    // render elements.
    for (int i = 0; i < 3; i++)
      h->frame();
    // Drops what loading and the first frames reported, so a test's expected events start from an
    // empty record.
    clear();
  }
  void SetUp() override
  {
    ControlsFixture::SetUp();
    // This spy answers 2 to "receiveEvent", which lets a test see what happens when the parent
    // takes an event for itself. It must exist before fresh(), which registers it.
    answering.reset(new SpyBehaviour("answering", &answerLog, 0, {{"receiveEvent", 2}}));
    fresh();
    load(list_scene());
  }
  // Gives a test or table row a new harness without a scene, so a load has to follow. The
  // registration is repeated for each harness, and comes before the load because a scene may name
  // "answering" as a behaviour.
  void fresh()
  {
    newHarness();
    register_test_behaviour("answering", answering.get());
  }
  Object *lb() { return h->byId("lb"); }
  // Gives -1 both when the property is absent and when the list has stored -1.
  int sel() { return (int)lb()->stProps.getProp(PROPID_ITEM_SEL, -1); }
  std::string marks()
  {
    // One character per child in order: "1" for "yes", "0" for no property at all, "?" for any
    // other value. A leftover "no" thus fails a comparison instead of passing as unmarked.
    std::string s;
    for (Object *c : lb()->children)
      s += c->props.cmpProp(PROPID_SELECTED, BSID_yes) ? "1" : (c->props.getProp(PROPID_SELECTED) ? "?" : "0");
    return s;
  }
  // Listener events of the list and its items, as names.
  std::vector<std::string> heard()
  {
    std::vector<std::string> r;
    for (auto &e : buttonEvents())
      r.push_back(std::string(get_event_name_by_id(e.first)) + "@" + idOf(e.second));
    return r;
  }
  std::string idOf(unsigned uid)
  {
    // An event can name an object that is gone or has no id; it then shows as "?" rather than
    // stopping the test.
    Object *o = h->byUid(uid);
    const char *id = o ? o->props.getProp(PROPID_ID) : nullptr;
    return id ? id : "?";
  }
  IPoint2 centre(const char *id)
  {
    // The object must exist and already have a render element; neither is checked here.
    IRenderElem *re = h->byId(id)->rendElem;
    return IPoint2(re->x + re->width / 2, re->y + re->height / 2);
  }
  // In these tests 0 means the list does not take the key, 2 that it takes it without running a
  // command, as on an arrow's release, and 0x10a that it runs one, even if the selection stays, as
  // with Down on the last item.
  int shortcut(int key_code, bool pressed)
  {
    // The scene's group table: the combination of a single key.
    int s = h->scene->regShortcut(key_name(key_code));
    int id = h->scene->getOneShortcutInGroup(s);
    return bhv("select")->processShortcut(lb(), id, pressed);
  }
  static const char *key_name(int k)
  {
    switch (k)
    {
      case K_DOWN: return "Down";
      case K_UP: return "Up";
      case K_LEFT: return "Left";
      case K_RIGHT: return "Right";
      case K_HOME: return "Home";
      case K_END: return "End";
      case K_SPACE: return "Space";
      case K_ENTER: return "Enter";
      case K_ESC: return "Esc";
    }
    return "";
  }
  // '#' cannot stand in a scene file's text.
  void notify(int bsid)
  {
    // Called after the load, so it writes both property sets itself.
    lb()->props.setProp(PROPID_NOTIFY, bsid);
    lb()->finalProps.setProp(PROPID_NOTIFY, bsid);
  }
  // What `data` must point to depends on both numbers. With type 1 it is an int for set (0) and
  // get (1); with type 2 a set takes the string itself, but a get takes the address of a `const
  // char *` to fill in.
  int onCmdOf(int cmd, int type, void *data) { return bhv("select")->onCmd(lb(), cmd, type, data); }
  // Writes the index and the mark behind the behaviour's back, so no event is raised. It does not
  // clear an earlier mark, so use it only on a list with no selection.
  void setSel(int i) { lb()->stProps.setProp(PROPID_ITEM_SEL, i), lb()->children[i]->props.setProp(PROPID_SELECTED, BSID_yes); }
};

TEST_F(ListBox, AttachMarksItemsAndPicksNoSelectionWithoutOne)
{
  Object *l = lb();
  EXPECT_EQ(sel(), -1);
  EXPECT_EQ(marks(), "00000");
  EXPECT_EQ(l->props.getPropBsId(PROPID_FLOW), BSID_vertical) << "no flow given: vertical";
  for (Object *c : l->children)
  {
    EXPECT_TRUE(c->stProps.stFlags & OBJFLAG_EVENT_TRANSPARENT);
    EXPECT_TRUE(c->props.cmpProp(PROPID_INTERACTIVE, BSID_yes));
  }
  EXPECT_STREQ(l->children[0]->props.getProp(PROPID_VALUE), "zero") << "value from text";
  EXPECT_STREQ(l->children[1]->props.getProp(PROPID_VALUE), "uno") << "own value kept";
  EXPECT_TRUE(l->children[2]->stProps.stFlags & OBJFLAG_DISABLED);
  // Zero is the gap before the item; HorizontalListSpacesByInterval finds its interval of 4 in
  // colN in the same way.
  EXPECT_EQ(l->children[1]->lineN, 20 - 20) << "no interval";
}

// One row per input: what the list then holds and reports.
struct InputCase
{
  const char *name;
  int startSel;                        // -1: none
  std::function<int(ListBox &)> input; // the answer of the last step, or -100
  // Mouse rows have -100 here, since queued input gives no answer of the behaviour to compare.
  int answer;
  int itemSel;
  const char *marks;
  // The whole list is compared, so a missing, extra or reordered event fails the row.
  Lines parent;                        // the spy's receiveEvent lines
  std::vector<std::string> listener;
};

TEST_F(ListBox, InputTable)
{
  // The centre is looked up when the row runs, not when the table is built, because each row loads
  // its own scene.
  auto clickAt = [](const char *id) {
    return [id](ListBox &t) {
      IPoint2 p = t.centre(id);
      t.click(p.x, p.y);
      return -100;
    };
  };
  // Hides the fixture's key() inside this test: these rows go through shortcut() straight to the
  // behaviour.
  auto key = [](int k, bool pressed) { return [k, pressed](ListBox &t) { return t.shortcut(k, pressed); }; };
  // Arrows step over disabled items: from 1, Down passes 2 and lands on 3. From no selection Down
  // picks 0 and Up picks 4. At either end the index stays and the listener gets a wrap event
  // instead of a select.
  const InputCase cases[] = {
    {"click", -1, clickAt("i1"), -100, 1, "01000", {"spy.receiveEvent(par, 0, lb, 1)"}, {"select@lb", "click@lb"}},
    {"click on disabled", 0, clickAt("i2"), -100, 0, "10000", {}, {}},
    {"press and release elsewhere", -1,
      [](ListBox &t) {
        // Press and release must meet on one item to count as a click; here neither "i0" nor "i3"
        // is selected.
        IPoint2 a = t.centre("i0"), b = t.centre("i3");
        t.press(a.x, a.y);
        t.release(b.x, b.y);
        return -100;
      },
      -100, -1, "00000", {}, {}},
    {"double click", -1,
      [](ListBox &t) {
        IPoint2 p = t.centre("i3");
        // With the clock held, the time between the clicks cannot depend on how fast the test
        // runs. The second click reports only the double click, with no further select or click.
        t.clockFrozen = true;
        t.click(p.x, p.y);
        t.click(p.x, p.y);
        t.clockFrozen = false;
        return -100;
      },
      -100, 3, "00010", {"spy.receiveEvent(par, 0, lb, 1)", "spy.receiveEvent(par, 16, lb, 1)"},
      {"select@lb", "click@lb", "dbl_click@lb"}},
    {"down from none", -1, key(K_DOWN, true), 0x10a, 0, "10000", {}, {"select@lb"}},
    {"down skips disabled", 1, key(K_DOWN, true), 0x10a, 3, "00010", {}, {"select@lb"}},
    {"down past the last", 4, key(K_DOWN, true), 0x10a, 4, "00001", {}, {"wrap_down@lb"}},
    {"down release", 1, key(K_DOWN, false), 2, 1, "01000", {}, {}},
    {"up from none", -1, key(K_UP, true), 0x10a, 4, "00001", {}, {"select@lb"}},
    {"up at the first", 0, key(K_UP, true), 0x10a, 0, "10000", {}, {"wrap_up@lb"}},
    {"right on a vertical list", 1, key(K_RIGHT, true), 0x10a, 1, "01000", {}, {"wrap_right@lb"}},
    {"left on a vertical list", 1, key(K_LEFT, true), 0x10a, 1, "01000", {}, {"wrap_left@lb"}},
    {"home", 3, key(K_HOME, true), 0x10a, 0, "10000", {}, {"select@lb"}},
    {"home release", 3, key(K_HOME, false), 2, 3, "00010", {}, {}},
    {"end", 0, key(K_END, true), 0x10a, 4, "00001", {}, {"select@lb"}},
    {"activate", 1, [](ListBox &t) { return t.shortcut(K_ENTER, true) == 2 ? t.shortcut(K_ENTER, false) : -1; }, 0x10a, 1,
      "01000", {}, {"select@lb", "dbl_click@lb"}},
    {"activate without selection", -1, key(K_ENTER, false), 0x10a, -1, "00000", {}, {}},
    {"cancel", 1, [](ListBox &t) { return t.shortcut(K_ESC, true) == 2 ? t.shortcut(K_ESC, false) : -1; }, 0x10a, 1,
      "01000", {"spy.receiveEvent(par, 10, lb, 1)"}, {"cancel_edit@lb"}},
    {"select key over another item", 0,
      [](ListBox &t) {
        // The hover is set up by the move, the frame and the cursor drawing; clearing afterwards
        // leaves only what the key does. The key acts on the hovered item, so the selection goes
        // from 0 to 3.
        IPoint2 p = t.centre("i3");
        t.h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)p.x, (short)p.y, 0);
        t.h->frame();
        t.h->scene->renderCursor(p);
        t.clear();
        return t.shortcut(K_SPACE, false);
      },
      0x10a, 3, "00010", {}, {"select@lb"}},
    {"select key over the selected item", 3,
      [](ListBox &t) {
        // Same hover, but item 3 is already selected, so the key counts as a double click: the
        // parent gets event 16 and the listener no select.
        IPoint2 p = t.centre("i3");
        t.h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)p.x, (short)p.y, 0);
        t.h->frame();
        t.h->scene->renderCursor(p);
        t.clear();
        return t.shortcut(K_SPACE, false);
      },
      0x10a, 3, "00010", {"spy.receiveEvent(par, 16, lb, 1)"}, {"dbl_click@lb"}},
    {"select key off the items", 3,
      [](ListBox &t) {
        // (250, 250) is clear of the items, which end at x 110 and y 110, so the key is taken but
        // nothing happens.
        t.h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, 250, 250, 0);
        t.h->frame();
        t.h->scene->renderCursor(250, 250);
        t.clear();
        return t.shortcut(K_SPACE, false);
      },
      2, 3, "00010", {}, {}},
  };
  for (const InputCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each row gets its own harness and scene, so rows do not affect each other and their order is
    // free.
    fresh();
    load(list_scene());
    if (c.startSel >= 0)
      setSel(c.startSel);
    clear();
    int r = c.input(*this);
    EXPECT_EQ(r, c.answer);
    EXPECT_EQ(sel(), c.itemSel);
    EXPECT_EQ(marks(), c.marks);
    EXPECT_EQ(parentEvents(), c.parent);
    EXPECT_EQ(heard(), c.listener);
  }
}

TEST_F(ListBox, RealKeysThroughTheScene)
{
  // Keys sent through the scene need the list to be the target, unlike direct calls to the
  // behaviour.
  h->scene->selectTrg(lb(), false, false);
  h->frame();
  clear();
  key(K_DOWN, true);
  key(K_DOWN, false);
  key(K_DOWN, true);
  key(K_DOWN, false);
  EXPECT_EQ(sel(), 1);
  key(K_DOWN, true);
  key(K_DOWN, false);
  EXPECT_EQ(sel(), 3) << "the disabled item is skipped";
  key(K_END, true);
  key(K_END, false);
  EXPECT_EQ(sel(), 4);
  // Four presses, four selects: none to 0, 1, 3 and then 4. The releases add nothing.
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@lb", "select@lb", "select@lb", "select@lb"}));
}

TEST_F(ListBox, CancelFollowsIsActive)
{
  // With "no" the list leaves both the press and the release of Esc alone, answering 0.
  load(list_scene(R"(is_active:t="no")"));
  EXPECT_EQ(shortcut(K_ESC, true), 0);
  EXPECT_EQ(shortcut(K_ESC, false), 0);
  EXPECT_TRUE(heard().empty());

  // Activate and Cancel on one key: with "is_active" "yes" the key cancels.
  fresh();
  load(list_scene(R"(is_active:t="yes" shortcutActivate:t="Esc")"));
  setSel(1);
  EXPECT_EQ(shortcut(K_ESC, true), 2);
  EXPECT_EQ(shortcut(K_ESC, false), 0x10a);
  // A lone "cancel_edit" shows that Activate did not run as well; it would have added "select" and
  // "dbl_click", as in InputTable.
  EXPECT_EQ(heard(), (std::vector<std::string>{"cancel_edit@lb"}));
  EXPECT_EQ(sel(), 1);
}

TEST_F(ListBox, AccessKeys)
{
  load(list_scene(R"(accesskeyNext:t="F2" accesskeyPrev:t="F3")"));
  ListBox &t = *this;
  // The flag here is `released`, the opposite sense of the `pressed` that shortcut() takes.
  auto ak = [&](const char *name, bool released) {
    int g = t.h->scene->regAccesskey(name);
    return bhv("select")->processAccessKeys(t.lb(), t.h->scene->getOneAccesskeyInGroup(g), released);
  };
  // The first press picks item 0 from no selection, and the release answers 2 and moves nothing.
  // Two more presses go to 1 and, over the disabled item, to 3.
  EXPECT_EQ(ak("F2", false), 10);
  EXPECT_EQ(sel(), 0);
  EXPECT_EQ(ak("F2", true), 2);
  EXPECT_EQ(ak("F2", false), 10);
  EXPECT_EQ(ak("F2", false), 10);
  EXPECT_EQ(sel(), 3);
  EXPECT_EQ(ak("F2", false), 10);
  EXPECT_EQ(ak("F2", false), 10);
  EXPECT_EQ(sel(), 4) << "stays on the last";
  EXPECT_EQ(ak("F3", false), 10);
  EXPECT_EQ(ak("F3", false), 10);
  EXPECT_EQ(sel(), 1) << "the disabled item is skipped downward";
  EXPECT_EQ(ak("F4", false), 0);
}

TEST_F(ListBox, NotifyAndAlwaysSend)
{
  // "#": the parent hears every request, even one that changes nothing; the listener only changes.
  load(list_scene());
  notify(BSID_SHARP);
  int one = 1;
  // The same set is sent twice: the parent gets event 3 both times, but the listener hears only
  // the first, which changed the selection.
  EXPECT_EQ(onCmdOf(0, 1, &one), 1);
  EXPECT_EQ(onCmdOf(0, 1, &one), 1);
  EXPECT_EQ(parentEvents(), (Lines{"spy.receiveEvent(par, 3, i1, 2)", "spy.receiveEvent(par, 3, i1, 2)"}));
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@lb"}));

  // "always-send-select": the listener hears the repeat too.
  fresh();
  load(list_scene(R"(always-send-select:t="yes")"));
  onCmdOf(0, 1, &one);
  onCmdOf(0, 1, &one);
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@lb", "select@lb"}));

  // "~": arrows skip the parent and go to the listener; a set still reaches the parent.
  fresh();
  load(list_scene());
  notify(BSID_TILDA);
  EXPECT_EQ(shortcut(K_DOWN, true), 0x10a);
  EXPECT_TRUE(parentEvents().empty());
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@lb"}));
  clear();
  onCmdOf(0, 1, &one);
  EXPECT_EQ(parentEvents(), (Lines{"spy.receiveEvent(par, 3, i1, 2)"}));

  // A parent that answers "select" keeps it from the listener.
  fresh();
  load(list_scene("", "answering"));
  // Without a notify value the parent is not told of selections (the arrow rows of InputTable
  // expect no parent lines), so it could not answer one.
  notify(BSID_SHARP);
  onCmdOf(0, 1, &one);
  EXPECT_TRUE(heard().empty());
  // The parent's answer stops only the listener's event; the selection itself still changes.
  EXPECT_EQ(sel(), 1);
}

TEST_F(ListBox, WrapWithoutListenerSetsDirPadFlag)
{
  load(list_scene());
  notify(BSID_SHARP);
  h->scene->userEventNotify = nullptr;
  // The flag starts opposite to the expected result here and in the second half, so each check
  // proves that the wrap wrote it: true with "#", false without a notify value.
  GamepadCursorController::isDirPadProcessed = false;
  EXPECT_EQ(shortcut(K_RIGHT, true), 0x10a);
  EXPECT_TRUE(GamepadCursorController::isDirPadProcessed);
  fresh();
  load(list_scene());
  h->scene->userEventNotify = nullptr;
  GamepadCursorController::isDirPadProcessed = true;
  EXPECT_EQ(shortcut(K_RIGHT, true), 0x10a);
  EXPECT_FALSE(GamepadCursorController::isDirPadProcessed);
}

TEST_F(ListBox, MoveOnlyHoverMovesTheCursorNotTheSelection)
{
  load(list_scene(R"(move-only-hover:t="yes")"));
  setSel(0);
  // The arrow is answered as usual although neither the selection nor the marks change.
  EXPECT_EQ(shortcut(K_DOWN, true), 0x10a);
  EXPECT_EQ(sel(), 0);
  EXPECT_EQ(marks(), "10000");
  EXPECT_TRUE(heard().empty());
  int c24 = 0;
  EXPECT_EQ(onCmdOf(24, 0, &c24), 1) << "command 24 is ignored with move-only-hover";
  EXPECT_EQ(sel(), 0);
}

TEST_F(ListBox, Command24SelectsTheHoveredItem)
{
  IPoint2 p = centre("i3");
  h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)p.x, (short)p.y, 0);
  h->frame();
  clear();
  EXPECT_EQ(onCmdOf(24, 0, nullptr), 1);
  EXPECT_EQ(sel(), 3);
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@lb"}));
  // Repeating the command on the hovered item still answers 1 but raises no second select.
  EXPECT_EQ(onCmdOf(24, 0, nullptr), 1);
  EXPECT_EQ(heard().size(), 1u) << "already selected";
}

TEST_F(ListBox, ValueCommands)
{
  // Starts at a value the list cannot return, so the -1 below must have been written by the
  // command.
  int v = 7;
  EXPECT_EQ(onCmdOf(1, 1, &v), 1);
  EXPECT_EQ(v, -1);
  const char *s = "x";
  // Without a selection the int get succeeds with -1, while the string get fails and logs an
  // error.
  EXPECT_EQ(onCmdOf(1, 2, &s), 0);
  EXPECT_EQ(h->messageTexts(1), (Lines{"behaviour: 'select' error in children index"}));
  // The checks compare the whole list of logged texts, so earlier messages have to go first.
  h->messages.clear();
  v = 9;
  EXPECT_EQ(onCmdOf(0, 1, &v), 0);
  EXPECT_EQ(h->messageTexts(1), (Lines{"behaviour: 'select' error in index of children"}));
  // Index 2 exists but is disabled, so the set is refused and no selection appears.
  v = 2;
  EXPECT_EQ(onCmdOf(0, 1, &v), 0) << "disabled";
  EXPECT_EQ(sel(), -1);
  // Set by string: from the last item, ignoring case.
  lb()->children[4]->finalProps.setProp(PROPID_VALUE, "UNO");
  // Both "i1" ("uno") and "i4" ("UNO") match "Uno" when case is ignored; searching from the end
  // picks 4, not 1.
  EXPECT_EQ(onCmdOf(0, 2, (void *)"Uno"), 1);
  EXPECT_EQ(sel(), 4);
  EXPECT_EQ(onCmdOf(0, 2, (void *)"nothing"), 0);
  EXPECT_EQ(onCmdOf(1, 2, &s), 1);
  EXPECT_STREQ(s, "UNO");
  h->messages.clear();
  // Three kinds of answer: 19 is handled, 7 is refused in silence, and 3 is refused with a logged
  // error.
  EXPECT_EQ(onCmdOf(19, 3, &v), 1);
  EXPECT_EQ(onCmdOf(7, 1, &v), 0);
  EXPECT_TRUE(h->messageTexts(1).empty());
  EXPECT_EQ(onCmdOf(3, 1, &v), 0);
  EXPECT_EQ(h->messageTexts(1), (Lines{"behaviour: 'select' unsupported cmd: 3, type: 1"}));
  // The shared value utilities reach the list.
  set_value_int(lb(), 1);
  EXPECT_EQ(sel(), 1);
}

TEST_F(ListBox, SelectFirstAndLastEvents)
{
  IBehaviour *b = bhv("select");
  EXPECT_EQ(b->receiveEvent(lb(), BHV_EVENT_SELECT_LAST, nullptr, nullptr, INITIALIZER_INPUT), 2);
  EXPECT_EQ(sel(), 4);
  EXPECT_EQ(b->receiveEvent(lb(), BHV_EVENT_SELECT_FIRST, nullptr, nullptr, INITIALIZER_INPUT), 2);
  EXPECT_EQ(sel(), 0);
  // An event the list does not handle answers 0.
  EXPECT_EQ(b->receiveEvent(lb(), 33, nullptr, nullptr, INITIALIZER_INPUT), 0);
}

TEST_F(ListBox, RightClickNeedsTheForeignBit)
{
  IBehaviour *b = bhv("select");
  IPoint2 p = centre("i1");
  // The call is taken only on a press, with 0x20000000 set and 0x40000000 clear. Of the five calls
  // just this one is heard, and the listener gets it from the item, not from the list.
  EXPECT_EQ(b->mouseExtBtn(lb(), (short)p.x, (short)p.y, 2, true, 0x20000000), 2);
  EXPECT_EQ(b->mouseExtBtn(lb(), 250, 250, 2, true, 0x20000000), 2) << "no item, still 2";
  EXPECT_EQ(b->mouseExtBtn(lb(), (short)p.x, (short)p.y, 2, true, 0x60000000), 0);
  EXPECT_EQ(b->mouseExtBtn(lb(), (short)p.x, (short)p.y, 2, true, 0), 0);
  EXPECT_EQ(b->mouseExtBtn(lb(), (short)p.x, (short)p.y, 2, false, 0x20000000), 0);
  EXPECT_EQ(heard(), (std::vector<std::string>{"r_click@i1"}));
}

TEST_F(ListBox, InsertAndRemove)
{
  setSel(3);
  // Creates the child and hands it to onInsert() directly; `at` of -1 appends. Properties are set
  // before the insert because the list reads them there: "value" is taken from the text, and
  // "selected" moves the selection.
  auto addItem = [&](const char *id, bool selected, int at) {
    Object *c = h->scene->createObject(lb(), -1, -1);
    c->props.setProp(PROPID_ID, id);
    c->finalProps.setProp(PROPID_ID, id);
    c->finalProps.setProp(PROPID_TEXT, id);
    if (selected)
      c->props.setProp(PROPID_SELECTED, BSID_yes);
    EXPECT_EQ(bhv("select")->onInsert(lb(), c, at), 1);
  };
  addItem("n0", false, 0);
  EXPECT_EQ(sel(), 4) << "inserted before the selection";
  EXPECT_EQ(marks(), "000010");
  EXPECT_STREQ(lb()->children[0]->props.getProp(PROPID_VALUE), "n0");
  EXPECT_TRUE(lb()->children[0]->stProps.stFlags & OBJFLAG_EVENT_TRANSPARENT);
  addItem("n1", true, -1);
  // The old mark at 4 is cleared as the new seventh item takes index 6.
  EXPECT_EQ(sel(), 6) << "an item with \"selected\" takes the selection";
  EXPECT_EQ(marks(), "0000001");
  EXPECT_TRUE(lb()->stProps.stFlags & 0x100000) << "owed to the parent";

  clear();
  // Index 9 is past the seven items: the call logs an error and still answers 1, and nothing is
  // removed.
  EXPECT_EQ(bhv("select")->onRemove(lb(), 9), 1);
  EXPECT_EQ(h->messageTexts(1), (Lines{"behaviour: 'select' error in removing children index"}));
  // Removing an item ahead of the selection shifts it from 6 to 5; removing index 5 itself then
  // leaves no selection.
  EXPECT_EQ(bhv("select")->onRemove(lb(), 0), 1);
  EXPECT_EQ(sel(), 5);
  EXPECT_EQ(bhv("select")->onRemove(lb(), 5), 1);
  EXPECT_EQ(sel(), -1) << "the selected one went";
  EXPECT_EQ(lb()->children.size(), 5);
  // An index of -1 removes all the children.
  EXPECT_EQ(bhv("select")->onRemove(lb(), -1), 1);
  EXPECT_EQ(lb()->children.size(), 0);
  EXPECT_EQ(sel(), -1);
  // Empty list: arrows wrap, Home answers, access keys and gets as int.
  EXPECT_EQ(shortcut(K_DOWN, true), 0x10a);
  EXPECT_EQ(shortcut(K_HOME, true), 0x10a);
  // Only Down reports on an empty list; Home answers 0x10a without an event.
  EXPECT_EQ(heard(), (std::vector<std::string>{"wrap_down@lb"}));
}

TEST_F(ListBox, RemovedPressedItemEndsThePress)
{
  // A press on an item that is removed before the release must not act on whatever takes its place.
  IPoint2 p = centre("i1");
  press(p.x, p.y);
  EXPECT_EQ(bhv("select")->onRemove(lb(), 1), 1);
  h->frame();
  h->frame();
  clear();
  release(p.x, p.y); // over the item that moved up into the place
  EXPECT_EQ(sel(), -1);
  EXPECT_TRUE(heard().empty());
}

TEST_F(ListBox, OwedSelectionReachesTheParentInTheSecondPass)
{
  // A "selected" item at load: owed to the parent with INITIALIZER_INIT and no data, never to the listener.
  fresh();
  std::string s = list_scene();
  // The 9 is the length of `id:t="i3"`, so exactly that attribute is replaced by itself plus the
  // "selected" mark.
  s.replace(s.find(R"(id:t="i3")"), 9, R"(id:t="i3" selected:t="yes")");
  ASSERT_TRUE(h->load(s.c_str(), list_css));
  Lines lines = parentEvents();
  for (int i = 0; i < 3; i++)
    h->frame();
  Lines later = parentEvents();
  lines.insert(lines.end(), later.begin(), later.end());
  // Lines from the load and from the frames are joined, and the whole must be one line: the parent
  // is told once.
  EXPECT_EQ(lines, (Lines{"spy.receiveEvent(par, 3, i3, 3)"}));
  EXPECT_EQ(sel(), 3);
  // The same bit that InsertAndRemove finds set is gone once the parent has been told.
  EXPECT_FALSE(lb()->stProps.stFlags & 0x100000);
  for (auto &e : buttonEvents())
    EXPECT_NE(e.first, EVENT_SELECT);
}

TEST_F(ListBox, CommonWidthFromMinWidthLessPadding)
{
  fresh();
  ASSERT_TRUE(h->load(R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="lb" behaviour:t="select" position:t="absolute" pos:t="10, 10" min-width:t="150" padding:t="5"
    box{ id:t="a" size:t="80, 20" }
    box{ id:t="b" size:t="120, 20" }
    box{ id:t="c" size:t="60, 20" } } }
)"));
  for (int i = 0; i < 4; i++)
    h->frame();
  for (const char *id : {"a", "b", "c"})
  {
    SCOPED_TRACE(id);
    // 150 less 5 of padding on each side is 140. It applies to all three items, narrower or wider
    // by their own size, the widest being 120.
    EXPECT_EQ(h->byId(id)->stProps.getProp(PROPID_WIDTH, -1), 140);
  }
}

TEST_F(ListBox, HorizontalListSpacesByInterval)
{
  fresh();
  ASSERT_TRUE(h->load(R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="lb" behaviour:t="select" position:t="absolute" pos:t="10, 10" flow:t="horizontal" itemInterval:t="4"
    box{ id:t="a" size:t="30, 20" }
    box{ id:t="b" size:t="30, 25" }
    box{ id:t="c" size:t="30, 10" } } }
)"));
  for (int i = 0; i < 4; i++)
    h->frame();
  // The first item has no gap before it; the interval of 4 stands before each later one.
  EXPECT_EQ(h->byId("a")->colN, 0);
  EXPECT_EQ(h->byId("b")->colN, 4);
  EXPECT_EQ(h->byId("c")->colN, 4);
  for (const char *id : {"a", "b", "c"})
    EXPECT_EQ(h->byId(id)->stProps.getProp(PROPID_HEIGHT, -1), 25) << id;
}

TEST_F(ListBox, DetachRestoresItems)
{
  Object *i0 = lb()->children[0];
  bhv("select")->onDetach(lb());
  // Detaching must undo what attaching did to an item: the flag, "interactive", and the "value"
  // that was copied from the text "zero".
  EXPECT_FALSE(i0->stProps.stFlags & OBJFLAG_EVENT_TRANSPARENT);
  EXPECT_FALSE(i0->props.cmpProp(PROPID_INTERACTIVE, BSID_yes));
  EXPECT_EQ(i0->props.getProp(PROPID_VALUE), nullptr) << "the derived value is undone";
  bhv("select")->onAttach(lb()); // the scene detaches it again at the end
}
} // namespace
} // namespace vegui_test

// Declared outside the namespaces on purpose: inside vegui_test it would name a different
// variable.
extern bool vgs_app_active;

namespace vegui_test
{
namespace
{
// Keeps the position it is given, so that a later read of the device state returns where the
// cursor was last put.
struct GlidePointing : vesta_test::FakePointing
{
  void setPosition(int x, int y) override
  {
    state.x = (float)x;
    state.y = (float)y;
  }
};

// The gamepad cursor offers command 24 to the hovered objects when a glide ends: the list selects the item
// under it.
TEST_F(ListBox, AGamepadGlideEndingOverAnItemSelectsIt)
{
  // A local that the global pointer refers to below, so the pointer must be restored before the
  // function ends. Keep to EXPECT checks after that: a failing ASSERT would return early and skip
  // the restoring lines at the end.
  vesta_test::FakePointingDrv<GlidePointing> pnt;
  HumanInput::IGenPointingClassDrv *prevPnt = global_cls_drv_pnt;
  const bool prevActive = vgs_app_active, prevUse = ObjScene::useGamepadCursorControl;
  global_cls_drv_pnt = &pnt;
  vgs_app_active = true;
  ObjScene::useGamepadCursorControl = true;
  GamepadCursorController &gc = *ObjScene::getGamepadCursorController();
  gc.mouseLastUsed = false;

  IPoint2 p = centre("i3");
  h->scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)p.x, (short)p.y, 0);
  h->frame();
  clear();
  gc.setMouseTargetObj(h->byId("i3"), false, false);
  // Allows up to 60 frames of 1/60 s, one second of glide, and stops at the first selection. If
  // none comes, the check below fails instead of the loop running on.
  for (int i = 0; i < 60 && sel() < 0; i++)
    h->frame(1.f / 60);
  EXPECT_EQ(sel(), 3);
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@lb"}));

  // These settings are global and outlive the fixture, so later tests would otherwise run with
  // gamepad control on.
  ObjScene::useGamepadCursorControl = prevUse;
  vgs_app_active = prevActive;
  global_cls_drv_pnt = prevPnt;
}
} // namespace
} // namespace vegui_test
