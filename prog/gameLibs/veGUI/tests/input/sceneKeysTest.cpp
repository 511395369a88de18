// Keys, joystick buttons and gestures to the focus or the hovered object; shortcut choice; access keys;
// moving the focus; tab navigation; enabling and disabling.
#include "inputFixture.h"
#include "sceneInternal.h"

using namespace vegui_test;

namespace
{
// Puts the codes into consecutive slots from index 0 and leaves the rest as AccessKey's
// constructor set them. The list must fit into codes, because i runs on without a limit.
AccessKey entry(std::initializer_list<uint16_t> codes)
{
  AccessKey k;
  int i = 0;
  for (uint16_t c : codes) k.codes[i++] = c;
  return k;
}
uint16_t kbd(int k)
{
  return AccessKey::code(AccessKey::DEV_KBD, k);
}
uint16_t mouse(int b)
{
  return AccessKey::code(AccessKey::DEV_MOUSE, b);
}
uint16_t joy(int v)
{
  return AccessKey::code(AccessKey::DEV_JOY, v);
}

// One row of the choice test: the keys in held are pressed, the table is searched for ev, and the
// resulting index and release flag are compared.
struct ChoiceCase
{
  const char *name;
  std::vector<AccessKey> table;
  // Keyboard keys alone. Mouse and joystick codes in a row's table therefore count as not held.
  std::vector<int> held;
  KeyTableEvent ev;
  // Index of the winning table entry, or -1 when no entry matches.
  int want;
  // Expected value of the release flag; compared just for rows that have a winner.
  bool byRelease;
};

// In the first row entries 0 and 2 match with one code and entry 1 with two, so 1 wins. In the
// second row both entries have one code, and the later index 1 is taken.
TEST_F(InputScene, ShortcutChoiceByMoreCodesThenByReleaseFromTheEnd)
{
  // The two events differ in the released flag. In the release rows nothing is held, as the key is
  // already up when its event is handled, so the event itself has to satisfy the key's code.
  const KeyTableEvent press30{AccessKey::DEV_KBD, 30, false, 0, 0}, release30{AccessKey::DEV_KBD, 30, true, 0, 0};
  const ChoiceCase cases[] = {
      {"two keys win over one", {entry({kbd(30)}), entry({kbd(29), kbd(30)}), entry({kbd(30)})}, {29, 30}, press30, 1, false},
      {"equal counts: nearer the end", {entry({kbd(30)}), entry({kbd(30)})}, {30}, press30, 1, false},
      {"a code not held disqualifies", {entry({kbd(30)}), entry({kbd(29), kbd(30)})}, {30}, press30, 0, false},
      {"an entry must involve the key", {entry({kbd(29)})}, {29, 30}, press30, -1, false},
      {"release satisfies the released key", {entry({kbd(30)})}, {}, release30, 0, true},
      {"matched by release replaces a longer one", {entry({kbd(30)}), entry({kbd(29), mouse(0)})}, {}, release30, 0, true},
      {"a joystick code of the default joystick is not held", {entry({kbd(30), joy(5)})}, {30}, press30, -1, false},
      {"an unknown device disqualifies", {entry({0x0430})}, {30}, press30, -1, false},
      {"end code stops early", {entry({kbd(30), 0xFF00, kbd(29)})}, {30}, press30, 0, false},
  };
  for (const ChoiceCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Key state is static and would carry over between rows. If key 29 stayed down from the first
    // row, the two-key entry of the third row would match and give 1 instead of 0.
    AccessKey::resetState();
    for (int k : c.held) AccessKey::onKbdKeyDown(k, 0, 0);
    Tab<AccessKey> t(uimem);
    for (const AccessKey &e : c.table) t.push_back(e);
    bool rel = false;
    EXPECT_EQ(choose_shortcut(t, c.ev, rel), c.want);
    if (c.want >= 0)
    {
      EXPECT_EQ(rel, c.byRelease);
    }
  }
}

TEST_F(InputScene, MouseButtonsMatchMouseCodesOfTheTable)
{
  AccessKey::onKbdKeyDown(29, 0, 0);
  Tab<AccessKey> t(uimem);
  t.push_back(entry({kbd(29), mouse(1)}));
  bool rel = false;
  EXPECT_EQ(choose_shortcut(t, KeyTableEvent{AccessKey::DEV_MOUSE, 1, false, 0, 0}, rel), -1) << "button 1 not down";
  // The argument is a mask with one bit per button: 2 is 1 << 1, which is button 1.
  AccessKey::setMouseState(2);
  EXPECT_EQ(choose_shortcut(t, KeyTableEvent{AccessKey::DEV_MOUSE, 1, false, 0, 0}, rel), 0);
  // Button 1 is up again but key 29 is still held. The release event stands in for the button's
  // code, so the entry still matches and rel becomes true.
  AccessKey::setMouseState(0);
  EXPECT_EQ(choose_shortcut(t, KeyTableEvent{AccessKey::DEV_MOUSE, 1, true, 0, 0}, rel), 0);
  EXPECT_TRUE(rel);
}

// Focus f inside panel, each with its own logging behaviour. The behaviours take nothing until a
// test sets an answer, so by default an event travels along the whole path and the log shows its
// order.
struct Keys : InputScene
{
  InputBhv *fb = nullptr, *pb = nullptr;
  Object *panel = nullptr, *f = nullptr;
  void SetUp() override
  {
    InputScene::SetUp();
    pb = bhv("panel", 0x3000 | 0x20000000 | 0x20000 | 0x100 | 0x600);
    fb = bhv("f", 0x3000 | 0x20000000 | 0x20000 | 0x100 | 0x600);
    panel = obj(s->root, "panel", 0, 0, 100, 100, {pb}, false);
    f = obj(panel, "f", 10, 10, 10, 10, {fb}, false);
    // Assigned directly, because selectTrg would call focus handlers and leave lines in the log.
    s->focusedObj = f;
  }
};

// f gives no answer, so the key goes on to panel, whose non-zero answer makes the call return
// true.
TEST_F(Keys, AKeyWalksUpFromTheFocusAndStopsBelowAHiddenAncestor)
{
  pb->answers["kbd"] = 4;
  EXPECT_TRUE(s->kbdEventStart(0x2000, 30));
  EXPECT_EQ(log.take(), (Lines{"f.kbd(f, 00002000, 30)", "panel.kbd(panel, 00002000, 30)"}));
  EXPECT_TRUE(s->isChanged);

  Object *mid = obj(panel, "mid", 0, 0, 5, 5, {}, false);
  Object *deep = obj(mid, "deep", 0, 0, 5, 5, {fb}, false);
  // Hides the object between deep and panel. The walk starting at deep calls deep itself and ends
  // there, so the result is 0 although panel would still answer 4.
  mid->stProps.stFlags |= OBJFLAG_HIDE;
  EXPECT_EQ(s->kbdEvent(0x2000, 31, deep), 0);
  // The behaviour is the one also attached to f, hence the name f before the dot; the argument
  // shows which object received the call.
  EXPECT_EQ(log.take(), Lines{"f.kbd(deep, 00002000, 31)"});

  f->stProps.stFlags |= OBJFLAG_NONE; // a hidden focus gets no keys
  EXPECT_FALSE(s->kbdEventStart(0x2000, 30));
  EXPECT_TRUE(log.take().empty());
}

// Entry 1 wins both times because it has two codes. The log holds no kbd line: a shortcut that is
// taken ends the dispatch.
TEST_F(Keys, ShortcutsGoToTheFocusWithPressedOrReleased)
{
  fb->answers["shortcut"] = 1;
  s->shortcuts.push_back(entry({kbd(30)}));
  s->shortcuts.push_back(entry({kbd(29), kbd(30)}));
  AccessKey::onKbdKeyDown(29, 0, 0);
  AccessKey::onKbdKeyDown(30, 0, 0);
  EXPECT_TRUE(s->kbdEventStart(0x2000, 30));
  // The key state is updated before the scene gets the event. With 30 up and 29 still down, the
  // two-key entry has to match through the release.
  AccessKey::onKbdKeyUp(30, 0);
  EXPECT_TRUE(s->kbdEventStart(0x1000, 30));
  EXPECT_EQ(log.take(), (Lines{"f.shortcut(f, 1, pressed)", "f.shortcut(f, 1, released)"}));
}

TEST_F(Keys, ArrowKeysSetTheDirPadFlagWhileTheirShortcutIsSent)
{
  bool seen = false;
  // Samples the flag from inside the handler, since it may be cleared again before kbdEventStart
  // returns.
  fb->onCall = [&](const std::string &op, Object *)
  {
    if (op == "shortcut") seen = GamepadCursorController::isDirPadProcessed;
  };
  s->shortcuts.push_back(entry({kbd(200)}));
  AccessKey::onKbdKeyDown(200, 0, 0);
  // The flag is static, so it is cleared first; a true value in seen then comes from this
  // dispatch.
  GamepadCursorController::isDirPadProcessed = false;
  s->kbdEventStart(0x2000, 200);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(GamepadCursorController::isDirPadProcessed) << "cleared when no behaviour took it";

  fb->answers["shortcut"] = 1;
  s->kbdEventStart(0x2000, 200);
  EXPECT_TRUE(GamepadCursorController::isDirPadProcessed) << "left set when taken";

  // The flag is still true from the step before. With no shortcut in the table, key 208 goes to
  // the plain key handler and the flag has to end up false.
  s->shortcuts.clear();
  log.take();
  fb->answers["kbd"] = 2;
  EXPECT_TRUE(s->kbdEventStart(0x2000, 208));
  EXPECT_FALSE(GamepadCursorController::isDirPadProcessed);
  EXPECT_EQ(log.take(), Lines{"f.kbd(f, 00002000, 208)"});
}

// Nobody answers at first, so the log shows the complete route: key handlers from the focus
// upwards, then both access passes. f and panel appear twice because each pass visits them.
TEST_F(Keys, AccessKeysTryDownFromTheTargetThenUpFromTheRoot)
{
  s->accessKeys.push_back(entry({kbd(30)}));
  AccessKey::onKbdKeyDown(30, 0, 0);
  Object *other = obj(s->root, "other", 0, 0, 1, 1, {bhv("o", 0x20000)}, false);
  EXPECT_FALSE(s->kbdEventStart(0x2000, 30));
  // Down: the focus, then its ancestors; Up: children last to first before the object.
  EXPECT_EQ(log.take(), (Lines{"f.kbd(f, 00002000, 30)", "panel.kbd(panel, 00002000, 30)", "f.access(f, 0, pressed)",
                               "panel.access(panel, 0, pressed)", "o.access(other, 0, pressed)", "f.access(f, 0, pressed)",
                               "panel.access(panel, 0, pressed)"}));
  // The last behaviour created is the one on other. Without a focus there is no downward pass, and
  // the upward pass starts with root's last child, so other takes the key before f or panel is
  // asked.
  bhvs.back()->answers["access"] = 1;
  s->focusedObj = nullptr;
  EXPECT_TRUE(s->kbdEventStart(0x2000, 30));
  EXPECT_EQ(log.take(), Lines{"o.access(other, 0, pressed)"});
  (void)other;
}

// The point (55, 55) lies in the box of under, whose answer 1 keeps the button from the focus.
// With x at 500 nothing is hit and f gets it.
TEST_F(Keys, JoystickButtonsGoToObjectsUnderThePointerFirstOrToTheCaptureAlone)
{
  InputBhv *ub = bhv("under", 0x100);
  ub->answers["joy"] = 1;
  Object *under = obj(s->root, "under", 50, 50, 10, 10, {ub});
  s->lastMousePos[0] = s->lastMousePos[1] = 55;
  HumanInput::ButtonBits bb;
  EXPECT_TRUE(s->joystickEventStart(nullptr, 0, 3, false, bb));
  EXPECT_EQ(log.take(), Lines{"under.joy(under, 3, down, 00000000)"});

  s->lastMousePos[0] = 500;
  fb->answers["joy"] = 2;
  EXPECT_TRUE(s->joystickEventStart(nullptr, 0, 3, false, bb));
  EXPECT_EQ(log.take(), Lines{"f.joy(f, 3, down, 00000000)"});

  ObjScene::useRightStickForScroll = true;
  s->mouseCaptureObj = under;
  // With the capture refusing the button, a fallback to f, which answers 2, would turn the result
  // into true. The expected false shows that there is none.
  ub->answers["joy"] = 0;
  EXPECT_FALSE(s->joystickEventStart(nullptr, 0, 3, true, bb));
  EXPECT_EQ(log.take(), Lines{"under.joy(under, 3, up, 00000000)"});
  s->mouseCaptureObj = nullptr;
}

TEST_F(Keys, GesturesGoToTheHoveredObjectWhenThereIsNoFocus)
{
  s->focusedObj = nullptr;
  InputBhv *hb = bhv("h", 0x400);
  hb->answers["gesture"] = 4;
  Object *h = obj(s->root, "h", 0, 0, 5, 5, {hb});
  // Sets the flag and the list entry by hand because no mouse move runs here to fill them.
  h->stProps.stFlags2 |= OBJFLAG2_HOVERED;
  s->hoveredObjs.push_back(h);
  EXPECT_FALSE(s->gestureEventStart(0x400, 5)) << "not shortcut-on-hover";
  h->finalProps.setProp(PROPID_SHORTCUT_ON_HOVER, "yes");
  EXPECT_TRUE(s->gestureEventStart(0x400, 5));
  EXPECT_EQ(log.take(), Lines{"h.gesture(h, 00000400, 5)"});
  // A modal lock rules the hovered object out even though its shortcut-on-hover property is still
  // set.
  h->modalCounter = 1;
  EXPECT_EQ(s->getObjectForAction(), nullptr);
}

// Focus

TEST_F(Keys, SelectTrgNotifiesTheOldFocusThenTheNewAndBringsAppWindowsForward)
{
  InputBhv *wb = bhv("w", 0x8000000 | 0x10000000);
  Object *win = obj(s->root, "win", 0, 0, 10, 10, {wb}, false);
  Object *btn = obj(win, "btn", 0, 0, 5, 5, {}, false);
  win->stProps.stFlags |= OBJFLAG_APP_WINDOW;
  // The mask changes after f was built, so the object's own combined mask must be brought into
  // line as well.
  fb->setMask(fb->getEventMask() | 0x8000000);
  f->bhvCommonMask |= 0x8000000;
  s->selectTrg(btn, true, true);
  EXPECT_EQ(log.take(), (Lines{"f.focus(f, f, 08000000)", "w.focus(win, btn, 10000000)", "ev(19, btn)"}));
  EXPECT_EQ(s->focusedObj, btn);
  EXPECT_TRUE(btn->stProps.stFlags & OBJFLAG_FOCUSED);
  EXPECT_FALSE(f->stProps.stFlags & OBJFLAG_FOCUSED);
  EXPECT_EQ(s->root->children.back(), win);
  EXPECT_TRUE(s->isChanged);
}

// The handler clears the focus while selectTrg is still running. selectTrg has to notice this
// after the call, report it to the host and leave n without the focused flag.
TEST_F(Keys, AFocusHandlerThatTakesTheFocusAwayStopsSelectTrg)
{
  InputBhv *nb = bhv("n", 0x10000000);
  Object *n = obj(s->root, "n", 0, 0, 1, 1, {nb}, false);
  nb->onCall = [&](const std::string &, Object *) { s->focusedObj = nullptr; };
  s->selectTrg(n, false, true);
  EXPECT_EQ(host.notable(), Lines{"2:notifyBhvOnFocus or event deselected obj"});
  EXPECT_FALSE(n->stProps.stFlags & OBJFLAG_FOCUSED);

  nb->answers["focus"] = 10; // stops the notification walk
  nb->onCall = nullptr;
  host.messages.clear();
  log.take();
  s->selectTrg(nullptr, false, true);
  s->selectTrg(n, false, true);
  EXPECT_EQ(log.take(), Lines{"n.focus(n, n, 10000000)"});
  EXPECT_TRUE(host.notable().empty());
}

// Tab navigation: root { a(tab) w:window{ w1(tab) w2(tab) } d:disabled{ d1(tab) } e(tab) }
struct Tabs : InputScene
{
  Object *a, *w, *w1, *w2, *d, *d1, *e;
  void SetUp() override
  {
    InputScene::SetUp();
    a = obj(s->root, "a", 0, 0, 1, 1, {}, false);
    w = obj(s->root, "w", 0, 0, 1, 1, {}, false);
    w1 = obj(w, "w1", 0, 0, 1, 1, {}, false);
    w2 = obj(w, "w2", 0, 0, 1, 1, {}, false);
    d = obj(s->root, "d", 0, 0, 1, 1, {}, false);
    d1 = obj(d, "d1", 0, 0, 1, 1, {}, false);
    e = obj(s->root, "e", 0, 0, 1, 1, {}, false);
    // d1 is a tab stop too, so what keeps it out of the walk is its disabled parent and not a
    // missing flag.
    for (Object *o : {a, w1, w2, d1, e}) o->stProps.stFlags |= OBJFLAG_TABSTOP;
    d->stProps.stFlags |= OBJFLAG_DISABLED;
  }
  // Sets the focus directly before stepping, so each result depends on the given start and not on
  // the step before.
  std::string next(Object *from, bool back)
  {
    s->focusedObj = from;
    s->selectNextTrg(back);
    return id_of(s->focusedObj);
  }
};

TEST_F(Tabs, ForwardBackwardWrapAndDisabledSubtrees)
{
  struct Step
  {
    // A pointer to member, since the table names a start object that is read from the fixture when
    // the row runs.
    Object *Tabs::*from;
    bool back;
    const char *want;
  };
  const Step plain[] = {
      {&Tabs::a, false, "w1"},                           // into a plain panel
      {&Tabs::w1, false, "w2"}, {&Tabs::w2, false, "e"}, // past the disabled subtree
      {&Tabs::w1, true, "a"},   {&Tabs::e, true, "w2"},  // the disabled subtree is skipped, the panel entered from its end
      {&Tabs::e, false, "a"},                            // past the end: the root's first child
  };
  for (const Step &st : plain)
  {
    SCOPED_TRACE(std::string(id_of(this->*st.from)) + (st.back ? " back" : " forward"));
    EXPECT_EQ(next(this->*st.from, st.back), st.want);
  }
  // The flag confines the walk to w: from w2 forward it gave e before and now gives w1, and from
  // w1 backward it gave a and now gives w2.
  w->stProps.stFlags |= OBJFLAG_APP_WINDOW;
  EXPECT_EQ(next(w2, false), "w1") << "a window's last wraps to its first";
  EXPECT_EQ(next(w1, true), "w2") << "and backwards to its last";
  s->focusedObj = nullptr;
  s->selectNextTrg(false);
  EXPECT_EQ(id_of(s->focusedObj), "a") << "without a focus the walk starts at the root";
}

TEST_F(Tabs, WithoutATabStopTheWalkEndsAfterAFixedPointOrAThousandSteps)
{
  for (Object *o : {a, w1, w2, d1, e}) o->stProps.stFlags &= ~OBJFLAG_TABSTOP;
  s->focusedObj = a;
  s->selectNextTrg(false); // a -> w -> w1 -> w2 -> w1 ... a cycle: stops after the step limit
  // Checks that the call returns with some focus; which object the walk ends on is left open.
  EXPECT_NE(s->focusedObj, nullptr);
  EXPECT_EQ(s->selectNextTrgWithShortcut(false), 0);
}

// Enabling

TEST_F(Keys, DisablingNotifiesDropsStateAndTheFocusAndTellsTheParent)
{
  InputBhv *parent = bhv("parent", 0x4000000);
  Object *p = obj(s->root, "p", 0, 0, 10, 10, {parent}, false);
  InputBhv *cb = bhv("c", 0);
  Object *c = obj(p, "c", 0, 0, 5, 5, {cb}, false);
  c->stProps.stFlags2 |= (OBJFLAG2_HOVERED | OBJFLAG2_PRESSED | OBJFLAG2_MOUSE_OVER | 0x20000000u);
  c->stProps.stFlags |= OBJFLAG_FOCUSED;
  s->focusedObj = c;
  s->setEnable(c, false, false);
  EXPECT_EQ(log.take(), (Lines{"c.receive(c, 28)", "parent.childEnable(p)"}));
  EXPECT_EQ(c->stProps.stFlags2 & (OBJFLAG2_HOVERED | OBJFLAG2_PRESSED | OBJFLAG2_MOUSE_OVER | 0x20000000u), 0u);
  EXPECT_TRUE(c->stProps.stFlags & OBJFLAG_DISABLED);
  EXPECT_FALSE(c->stProps.stFlags & OBJFLAG_FOCUSED);
  EXPECT_EQ(s->focusedObj, nullptr);
  EXPECT_TRUE(s->isChanged);

  s->setEnable(c, true, false);
  EXPECT_EQ(log.take(), Lines{"parent.childEnable(p)"});
  EXPECT_FALSE(c->stProps.stFlags & OBJFLAG_DISABLED);
}

// An object's own disabled flag and the one inherited from an ancestor are separate bits. Clearing
// the first while the second is set leaves c disabled, so the parent is not told and the scene is
// not marked changed.
TEST_F(Keys, EnablingAnObjectThatIsAlsoDisabledThroughAnAncestorOnlyClearsItsOwnFlag)
{
  InputBhv *parent = bhv("parent", 0x4000000);
  Object *p = obj(s->root, "p", 0, 0, 10, 10, {parent}, false);
  Object *c = obj(p, "c", 0, 0, 5, 5, {}, false);
  Object *g = obj(c, "g", 0, 0, 5, 5, {bhv("g", 0)}, false);
  s->setEnable(c, false, false);
  s->setEnableChild(p, false); // cascade: each object before its children
  log.take();
  EXPECT_TRUE(c->stProps.stFlags & OBJFLAG_PARENT_DISABLED);
  EXPECT_TRUE(g->stProps.stFlags & OBJFLAG_PARENT_DISABLED);
  // Reset because the disabling steps may have set it, which would hide what the next call does.
  s->isChanged = false;
  s->setEnable(c, true, false);
  EXPECT_FALSE(c->stProps.stFlags & OBJFLAG_DISABLED);
  EXPECT_TRUE(c->stProps.stFlags & OBJFLAG_PARENT_DISABLED);
  EXPECT_TRUE(log.take().empty());
  EXPECT_FALSE(s->isChanged);

  // Lifts the inherited flag again from c and, one level deeper, from g.
  s->setEnableChild(p, true);
  EXPECT_FALSE(c->stProps.stFlags & OBJFLAG_PARENT_DISABLED);
  EXPECT_FALSE(g->stProps.stFlags & OBJFLAG_PARENT_DISABLED);
}
} // namespace
