// Mouse dispatch on small drawn trees: presses and their variants, hover and pointer-over, transparency, focus
// by click, right and double clicks, capture, the wheel, cursors and under-window state.
#include "inputFixture.h"
#include "fakePictures.h"
#include <veGUI/mousePointer.h>

using namespace vegui_test;

namespace
{
constexpr uint32_t F_PRESSED = OBJFLAG2_PRESSED, F_HOVERED = OBJFLAG2_HOVERED, F_OVER = OBJFLAG2_MOUSE_OVER;

// The helpers all go through mouseEventStart, so a test drives the full dispatch: behaviour calls,
// pressed and hover state, focus, cursor and host events.
struct Mouse : InputScene
{
  FakePictures pictures;
  // Cursors normal, hand and move, indices 0, 1 and 2.
  void loadCursors()
  {
    DataBlock blk;
    const char *text = "normal{path:t=\"n\"} hand{path:t=\"h\"} move{path:t=\"m\"}";
    ASSERT_TRUE(blk.loadText(text, (int)strlen(text)));
    s->loadCursorData(&blk);
    ASSERT_TRUE(s->setCursor("normal", false));
  }
  int cursorIdx(const char *name) { return s->mousePointer->findName(name); }
  // Button 0 sends event 1 with held mask 1, and button 1 sends event 2 with held mask 1 << 1 = 2.
  bool press(short x, short y, int btn = 0) { return s->mouseEventStart(x, y, btn ? 2 : 1, btn, 1 << btn, false); }
  // The held mask is 0 because the button is already up when its release is reported.
  bool release(short x, short y, int btn = 0) { return s->mouseEventStart(x, y, btn ? 2 : 1, btn, 0, true); }
  // A move belongs to no button, hence the index -1; buttons kept down during a drag go in btns.
  bool move(short x, short y, int btns = 0) { return s->mouseEventStart(x, y, 4, -1, btns, false); }
  // Drops other state bits so that tests can compare for equality.
  static uint32_t st2(const Object *o) { return o->stProps.stFlags2 & (F_PRESSED | F_HOVERED | F_OVER); }
  Lines hovered() const
  {
    Lines l;
    for (Object *o : s->hoveredObjs) l.push_back(id_of(o));
    return l;
  }
};

// The point (20, 20) lies in both boxes and up was added last, so it goes first. The logged
// 20000001 is held button 1 plus the bit 0x20000000 that marks the again variant; low asks for
// that variant through 0x11 and is not marked pressed.
TEST_F(Mouse, TheUpperOpaqueObjectTakesThePressAndTheLowerGetsTheAgainVariant)
{
  InputBhv *lb = bhv("low", 0x1 | 0x11 | 0x4 | 0x14 | 0x40), *ub = bhv("up", 0x1 | 0x4 | 0x40);
  Object *low = obj(s->root, "low", 0, 0, 100, 100, {lb});
  Object *up = obj(s->root, "up", 10, 10, 50, 50, {ub});
  EXPECT_TRUE(press(20, 20));
  EXPECT_EQ(log.take(), (Lines{"up.lbtn(up, 20, 20, down, 00000001)", "low.lbtn(low, 20, 20, down, 20000001)"}));
  EXPECT_EQ(st2(up), F_PRESSED);
  EXPECT_EQ(st2(low), 0u);

  EXPECT_TRUE(move(21, 21, 1));
  // Below a blocking object: no move call and no hover, but the bare pointer-over state follows the hit.
  EXPECT_EQ(log.take(),
            (Lines{"up.move(up, 21, 21, 00000001)", "ev(26, up)", "ev(17, up)", "up.hover(up, true)", "ev(26, low)"}));
  EXPECT_EQ(st2(up), F_PRESSED | F_HOVERED | F_OVER);
  EXPECT_EQ(st2(low), F_OVER); // under the pointer, but not hovered below an opaque object
  EXPECT_EQ(hovered(), Lines{"up"});

  // Releasing ends the pressed state, but hover stays because the pointer is still inside up.
  EXPECT_TRUE(release(21, 21));
  EXPECT_EQ(st2(up), F_HOVERED | F_OVER);
  log.take();
}

// Outside the 30 by 30 box the calls carry the bit 0x40000000. The move logs 60000001, which is
// that bit, the again bit and held button 1; the release logs 40000000 because no button is down
// any more.
TEST_F(Mouse, OutsideVariantAndLeavingAPressedObject)
{
  InputBhv *b = bhv("b", 0x1 | 0x21 | 0x4 | 0x14 | 0x40);
  Object *o = obj(s->root, "o", 0, 0, 30, 30, {b});
  press(5, 5);
  move(6, 6, 1);
  // Throws away the lines of the press and the first move, which serve to make o pressed and
  // hovered.
  log.take();
  EXPECT_EQ(st2(o), F_PRESSED | F_HOVERED | F_OVER);

  move(80, 80, 1);
  EXPECT_EQ(log.take(), (Lines{"b.move(o, 80, 80, 60000001)", "ev(27, o)", "ev(18, o)", "b.hover(o, false)"}));
  EXPECT_EQ(st2(o), 0u) << "leaving clears hovered and pressed";

  release(80, 80);
  EXPECT_EQ(log.take(), (Lines{"b.lbtn(o, 80, 80, up, 40000000)", "b.hover(o, false)"}));
}

// tr lies on top and is called first, yet low gets 00000001 without the again bit, so tr did not
// use up the press. The focus event for low comes before its button call.
TEST_F(Mouse, AnInputTransparentObjectNeverBlocksSetsTheCursorOrTakesTheFocusButItsBehavioursRun)
{
  loadCursors();
  s->mouseClickCanChangeFocus = true;
  InputBhv *tb = bhv("t", 0x1 | 0x4), *lb = bhv("low", 0x1 | 0x4);
  Object *low = obj(s->root, "low", 0, 0, 100, 100, {lb});
  Object *tr = obj(s->root, "tr", 0, 0, 100, 100, {tb});
  tr->stProps.stFlags |= OBJFLAG_INPUT_TRANSPARENT;
  // Both objects name a cursor, so the result shows whose wish counts: hand on the upper object is
  // passed over and move on the lower one is used.
  tr->finalProps.setProp(PROPID_CURSOR, "hand");
  low->finalProps.setProp(PROPID_CURSOR, "move");
  press(10, 10);
  EXPECT_EQ(log.take(), (Lines{"t.lbtn(tr, 10, 10, down, 00000001)", "ev(19, low)", "low.lbtn(low, 10, 10, down, 00000001)"}));
  EXPECT_EQ(s->focusedObj, low);
  move(11, 11, 1);
  EXPECT_EQ(s->mousePointer->curIdx, cursorIdx("move"));
  // Being transparent does not keep tr out of the hovered list.
  EXPECT_EQ(hovered(), (Lines{"tr", "low"}));
}

// One row of the click-to-focus test. An explicit property decides by itself, and the host setting
// counts when the property is absent.
struct FocusCase
{
  const char *name;
  const char *focusable; // null: absent
  bool clickCanChangeFocus;
  bool focused;
};

TEST_F(Mouse, FocusByClick)
{
  const FocusCase cases[] = {
      {"yes", "yes", false, true},
      {"no", "no", true, false},
      {"absent, host setting off", nullptr, false, false},
      {"absent, host setting on", nullptr, true, true},
  };
  for (const FocusCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each row gets a new scene, so no focus or pressed state carries over. The setting and the
    // object must therefore be made after this call.
    makeScene(nullptr);
    s->mouseClickCanChangeFocus = c.clickCanChangeFocus;
    Object *o = obj(s->root, "o", 0, 0, 10, 10);
    if (c.focusable) o->finalProps.setProp(PROPID_MOUSE_FOCUSABLE, c.focusable);
    press(1, 1);
    EXPECT_EQ(s->focusedObj == o, c.focused);
    log.take();
  }
}

// The last argument is read and written. Bit 0x40 on entry says that the focus has already moved
// in this event, so b leaves it with a; starting from 0, b takes the focus and sets the bit for
// the objects after it.
TEST_F(Mouse, AFocusMoveOfThisEventKeepsLaterObjectsFromTakingTheFocus)
{
  Object *a = obj(s->root, "a", 0, 0, 10, 10), *b = obj(s->root, "b", 0, 0, 10, 10, {}, false);
  b->finalProps.setProp(PROPID_MOUSE_FOCUSABLE, "yes");
  s->focusedObj = a;
  char out = 0x40;
  s->eventMouseObj(1, 1, 1, 1, 1, false, b, out);
  EXPECT_EQ(s->focusedObj, a);
  // Puts b back to unpressed, so the second call differs from the first in the pass flags alone.
  b->stProps.stFlags2 &= ~F_PRESSED;
  out = 0;
  s->eventMouseObj(1, 1, 1, 1, 1, false, b, out);
  EXPECT_EQ(s->focusedObj, b);
  EXPECT_EQ(out & 0x40, 0x40);
}

// The focused item covers 60 to 70 and is not hit at (5, 5), so the event goes to its parent
// panel, which is. At (500, 500) neither is hit and the host hears nothing.
TEST_F(Mouse, RightAndDoubleClicksReachTheHostThroughTheFocusOrItsNearestHitAncestor)
{
  Object *panel = obj(s->root, "panel", 0, 0, 100, 100);
  Object *item = obj(panel, "item", 60, 60, 10, 10);
  s->focusedObj = item;
  press(5, 5, 1);
  EXPECT_EQ(log.take(), Lines{"ev(15, panel, data)"});
  release(5, 5, 1);
  EXPECT_EQ(log.take(), Lines{"ev(15, panel, data)"});
  // The bit 0x80 turns the press into a double click. The host gets event 16 for it without data,
  // and nothing for the matching release.
  s->mouseEventStart(5, 5, 1 | 0x80, 0, 1, false);
  EXPECT_EQ(log.take(), Lines{"ev(16, panel)"});
  s->mouseEventStart(5, 5, 1 | 0x80, 0, 0, true);
  EXPECT_TRUE(log.take().empty());
  s->mouseEventStart(500, 500, 2, 1, 2, false);
  EXPECT_TRUE(log.take().empty()) << "nothing hit";
}

TEST_F(Mouse, TheRightClickCarriesTheAddressOfTheUpFlag)
{
  // Reads the flag during the call and stores its value, because the pointer it gets need not stay
  // valid afterwards.
  struct Probe : ObjScene::IUserEventNotify
  {
    std::vector<bool> ups;
    bool onGuiEvent(int ev, Object *, void *data, InitializerType) override
    {
      // Just event 15 is known to carry a bool here, so data is not read for other events.
      if (ev == 15) ups.push_back(*(bool *)data);
      return true;
    }
    void onUserDataDelete(Object *) override {}
  } probe;
  s->userEventNotify = &probe;
  s->focusedObj = obj(s->root, "o", 0, 0, 10, 10);
  press(1, 1, 1);
  release(1, 1, 1);
  EXPECT_EQ(probe.ups, (std::vector<bool>{false, true}));
}

// The press alone leaves the focus on f. It is the release over btn that drops it, because f
// neither gained the focus in this event nor lies under the pointer.
TEST_F(Mouse, AReleaseOverAnInteractiveObjectDropsAnUnchangedUnhoveredFocus)
{
  Object *f = obj(s->root, "f", 200, 200, 10, 10, {}, false);
  Object *btn = obj(s->root, "btn", 0, 0, 10, 10);
  btn->finalProps.setProp(PROPID_INTERACTIVE, "yes");
  s->focusedObj = f;
  press(1, 1);
  EXPECT_EQ(s->focusedObj, f);
  release(1, 1);
  EXPECT_EQ(s->focusedObj, nullptr);

  s->focusedObj = f;
  // Set by hand, as the pointer at (1, 1) is far from f at (200, 200).
  f->stProps.stFlags2 |= F_HOVERED; // a hovered focus stays
  press(1, 1);
  release(1, 1);
  EXPECT_EQ(s->focusedObj, f);
}

// Asks for the mouse while its button is down. It writes a request, and the scene turns that into
// mouseCaptureObj; s must be set before the first button event.
struct Capturer : InputBhv
{
  using InputBhv::InputBhv;
  ObjScene *s = nullptr;
  int mouseLBtn(Object *o, short x, short y, bool up, int btns) override
  {
    // Called for its log line; its answer is dropped and 2 is returned instead.
    InputBhv::mouseLBtn(o, x, y, up, btns);
    s->mouseCaptureReq = up ? nullptr : o;
    return 2;
  }
};

TEST_F(Mouse, ACapturedObjectGetsEveryEventFirstWithInsideMovesAndTheWheelAlone)
{
  s->mouseClickCanChangeFocus = true;
  bhvs.emplace_back(new Capturer("cap", &log, 0x1 | 0x4 | 0x8));
  auto *cb = static_cast<Capturer *>(bhvs.back().get());
  cb->s = s;
  InputBhv *ob = bhv("other", 0x1 | 0x4 | 0x8 | 0x40);
  ob->answers["wheel"] = 2;
  Object *other = obj(s->root, "other", 100, 0, 50, 50, {ob});
  Object *c = obj(s->root, "c", 0, 0, 50, 50, {cb});
  // Hovers other before the capture begins, so the later checks can show that this state is kept.
  move(110, 10);
  log.take();
  EXPECT_EQ(st2(other), F_HOVERED | F_OVER);

  press(10, 10);
  EXPECT_EQ(s->mouseCaptureObj, c);
  log.take();

  // The point is outside the box of c, 0 to 50, but its call carries no outside bit: a captured
  // object is treated as if the pointer were inside.
  move(120, 20, 1); // over the other object
  EXPECT_EQ(log.take(), (Lines{"cap.move(c, 120, 20, 00000001)", "other.move(other, 120, 20, 00000001)"}));
  EXPECT_EQ(st2(other), F_HOVERED | F_OVER) << "the others keep their hover state";
  EXPECT_EQ(hovered(), Lines{"other"});

  // Clicks may change the focus in this test, so without the capture other could take it.
  s->focusedObj = nullptr;
  press(120, 20);
  EXPECT_EQ(s->focusedObj, nullptr) << "no focus by click while captured";
  log.take();
  s->mouseCaptureObj = s->mouseCaptureReq = c;

  // other would answer 2 and make the result true. The false result shows that the wheel did not
  // reach it, although the pointer is over it.
  EXPECT_FALSE(s->mouseWheelStart(120, 20, 0, true)) << "the wheel goes to the capture alone";
  EXPECT_EQ(log.take(), Lines{"cap.wheel(c, 120, 20, up, 0)"});
}

// The walk over the other drawn objects while captured must not carry pass flags from one event to the next.
struct Releaser : InputBhv
{
  using InputBhv::InputBhv;
  ObjScene *s = nullptr;
  // Withdraws the capture request from inside the walk and returns 0, so it does not consume the
  // event.
  int mouseLBtn(Object *o, short x, short y, bool up, int btns) override
  {
    InputBhv::mouseLBtn(o, x, y, up, btns);
    s->mouseCaptureReq = nullptr;
    return 0;
  }
};

// x was added after y and is visited first. The point (100, 100) is outside x, which gets the
// outside variant through 0x21, and inside y, which consumes the press.
TEST_F(Mouse, CapturedWalkUsesFreshPassFlagsForEveryEvent)
{
  bhvs.emplace_back(new Releaser("x", &log, 0x1 | 0x21));
  auto *xb = static_cast<Releaser *>(bhvs.back().get());
  xb->s = s;
  InputBhv *yb = bhv("y", 0x1);
  yb->answers["lbtn"] = 2; // consumes: sets the pass flag that stops behaviour calls
  obj(s->root, "y", 0, 0, 150, 150, {yb});
  obj(s->root, "x", 0, 0, 50, 50, {xb});
  Object *c = obj(s->root, "c", 200, 200, 50, 50);
  // If the stop flag set by y in round 0 survived, x would not be called in round 1.
  for (int round = 0; round < 2; round++)
  {
    SCOPED_TRACE(round);
    // Renewed in every round because the handler of x drops the request.
    s->mouseCaptureObj = s->mouseCaptureReq = c;
    press(100, 100);
    EXPECT_EQ(log.take(),
              (Lines{"x.lbtn(x, 100, 100, down, 40000001)", "x.hover(x, false)", "y.lbtn(y, 100, 100, down, 00000001)"}));
    release(100, 100);
    log.take();
  }
}

// Scrolling moves content under a resting pointer, so hover has to be worked out again without a
// real move. Here item gets the move and its hover at the unchanged point (10, 10).
TEST_F(Mouse, WheelOverScrollingContentDispatchesAMoveAtTheSamePoint)
{
  InputBhv *lb = bhv("list", 0x8 | 0x4), *ib = bhv("item", 0x4 | 0x40), *fb = bhv("focus", 0x8);
  lb->answers["wheel"] = 1;
  Object *list = obj(s->root, "list", 0, 0, 100, 100, {lb});
  obj(list, "item", 0, 0, 100, 20, {ib});
  Object *f = obj(s->root, "f", 300, 300, 10, 10, {fb}, false);
  EXPECT_TRUE(s->mouseWheelStart(10, 10, 0, false));
  EXPECT_EQ(log.take(), (Lines{"list.wheel(list, 10, 10, down, 0)", "item.move(item, 10, 10, 00000000)", "ev(26, item)",
                               "ev(17, item)", "item.hover(item, true)", "ev(26, list)"}));

  // An unanswered wheel triggers no such move. It goes on to the focus f, although the pointer is
  // nowhere near it.
  lb->answers["wheel"] = 0;
  s->focusedObj = f;
  EXPECT_FALSE(s->mouseWheelStart(10, 10, 0, true));
  EXPECT_EQ(log.take(), (Lines{"list.wheel(list, 10, 10, up, 0)", "focus.wheel(f, 10, 10, up, 0)"}));
  fb->answers["wheel"] = 2;
  EXPECT_TRUE(s->mouseWheelStart(10, 10, 0, true));
  log.take();
}

// The window covers 100 to 200. The centre of edge is 150 + 50 = 200 and still counts, while that
// of out is 210 and does not. inner lies inside too, but it belongs to the window and is cleared.
TEST_F(Mouse, UnderWindowStateUsesAnchorsAndInclusiveBoundsAndClearsWindowDescendants)
{
  Object *win = obj(s->root, "win", 100, 100, 100, 100);
  Object *inner = obj(win, "inner", 150, 150, 10, 10);
  Object *edge = obj(s->root, "edge", 150, 150, 100, 100);         // centre (200, 200): on the window's corner
  Object *out = obj(s->root, "out", 160, 160, 100, 100);           // centre (210, 210)
  Object *anchored = obj(s->root, "anchored", 160, 160, 100, 100); // top-left anchor (160, 160)
  // Same box as out, but the tested point is now the corner (160, 160), which lies inside the
  // window.
  anchored->finalProps.setProp(PROPID_MOUSE_POINTER_ANCHOR, "0, 0");
  Object *own = obj(s->root, "own", 150, 150, 10, 10);
  own->stProps.stFlags2 |= 0x08; // a bit owned by its behaviour keeps it out
  s->windowObjs.push_back(win);
  s->updateObjectsUnderWindowState();
  auto under = [](Object *o) { return o->isUnderWindow(); };
  EXPECT_TRUE(under(edge));
  EXPECT_FALSE(under(out));
  EXPECT_TRUE(under(anchored));
  EXPECT_FALSE(under(own));
  EXPECT_FALSE(under(inner));
  EXPECT_TRUE(under(win)) << "the window's own centre lies inside it";

  // A disabled window covers nothing, and the new pass also takes back the state that edge had
  // from the first one.
  win->stProps.stFlags |= OBJFLAG_DISABLED;
  s->updateObjectsUnderWindowState();
  EXPECT_FALSE(under(edge));
  s->clearAllUnderWindowFlag();
  EXPECT_FALSE(under(win));
}

// At (10, 10) both boxes are hit and the upper one decides; at (70, 70) just low is hit; at (500,
// 500) nothing is, and the normal cursor returns.
TEST_F(Mouse, CursorIsChosenByTheTopmostHoveredObjectAndResetOnUnhover)
{
  loadCursors();
  Object *low = obj(s->root, "low", 0, 0, 100, 100), *up = obj(s->root, "up", 0, 0, 50, 50);
  low->finalProps.setProp(PROPID_CURSOR, "move");
  up->finalProps.setProp(PROPID_CURSOR, "hand");
  move(10, 10);
  EXPECT_EQ(s->mousePointer->curIdx, cursorIdx("hand"));
  move(70, 70);
  EXPECT_EQ(s->mousePointer->curIdx, cursorIdx("move"));
  move(500, 500);
  EXPECT_EQ(s->mousePointer->curIdx, s->mousePointer->normalIdx);
  log.take();
}

// Both objects share one behaviour, so an empty log covers the inherited disabled flag and the
// modal lock together. With nobody left to take it, the press returns false.
TEST_F(Mouse, DisabledAndModalLockedObjectsAreSkippedInTheDrawnWalk)
{
  InputBhv *b = bhv("b", 0x1);
  Object *d = obj(s->root, "d", 0, 0, 10, 10, {b}), *m = obj(s->root, "m", 0, 0, 10, 10, {b});
  d->stProps.stFlags |= OBJFLAG_PARENT_DISABLED;
  m->modalCounter = 1;
  EXPECT_FALSE(press(1, 1));
  EXPECT_TRUE(log.take().empty());
}

// One behaviour serves the whole subtree, and the object in the log line tells who was called.
TEST_F(Mouse, SubtreeWalkOffersChildrenBeforeTheirParentAndCanSkipPopups)
{
  InputBhv *b = bhv("b", 0x1);
  Object *list = obj(s->root, "list", 0, 0, 100, 100, {b}, false);
  obj(list, "i1", 0, 0, 100, 10, {b}, false);
  Object *i2 = obj(list, "i2", 0, 50, 100, 10, {b}, false);
  Object *pop = obj(list, "pop", 0, 0, 100, 100, {b}, false);
  pop->stProps.stFlags |= OBJFLAG_POPUP;
  i2->stProps.stFlags |= OBJFLAG_DISABLED; // not skipped here
  // Bit 0x01 on entry leaves popups out. pop also covers (5, 55) and, as the last child, would
  // otherwise be tried first.
  char out = 0x01;
  s->eventMouse(5, 55, 1, 1, 1, false, list, out);
  // The disabled i2 is still offered the press and blocks, but its behaviour search passes it over to the
  // list; the list's own turn is then the again variant, which its behaviour does not ask for.
  EXPECT_EQ(log.take(), (Lines{"b.lbtn(list, 5, 55, down, 00000001)"}));
  EXPECT_TRUE(i2->stProps.stFlags2 & F_PRESSED);
  EXPECT_EQ(out & 0x22, 0x22);

  // Clears the pressed state left by the first press before the second one is sent.
  for (Object *o : list->children) o->stProps.stFlags2 = 0;
  out = 0;
  // At y = 95 the items i1 (0 to 10) and i2 (50 to 60) are not hit, which leaves pop and the list
  // itself.
  s->eventMouse(5, 95, 1, 1, 1, false, list, out);
  EXPECT_EQ(log.take(), Lines{"b.lbtn(pop, 5, 95, down, 00000001)"}) << "without pass flag 0x01 the popup takes part";
}

TEST_F(Mouse, PointQueries)
{
  Object *a = obj(s->root, "a", 10, 10, 10, 10);
  Object *h = obj(s->root, "h", 40, 40, 10, 10);
  h->stProps.stFlags |= OBJFLAG_HIDE;
  // Shrinks the root to nothing so that it cannot be hit itself; otherwise the empty spot (30, 30)
  // could count as inside the scene.
  s->root->rendElem->width = s->root->rendElem->height = 0;
  EXPECT_TRUE(s->pointInScene(12, 12));
  EXPECT_FALSE(s->pointInScene(42, 42));
  EXPECT_FALSE(s->pointInScene(30, 30));
  EXPECT_TRUE(s->pointInScene(12, 12, a));
}
} // namespace
