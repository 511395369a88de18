// Behaviours in a loaded scene: which slots the scene calls, in which order, and what their answers cause.
#include "../support/sceneHarness.h"
#include "../support/spyBehaviour.h"
#include "../support/queueInjector.h"
#include "../support/gamepadRig.h"
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

namespace
{
using namespace vegui;
using namespace vegui_test;
using Lines = std::vector<std::string>;

// Registers spy behaviours under names, loads a small scene that refers to them, drives it through
// queued input or direct calls, and compares the exact lines the spies logged. A spy's mask
// chooses the events it asks for and its answer table what its slots return, which is how a test
// steers the walk through an object's behaviours and its ancestors. Spies have to be registered
// before the load. The log is shared and grows until take() empties it, so tests drop the lines of
// loading before they act; queued input is processed by the next frame.
struct Dispatch : testing::Test
{
  SpyLog log;
  // Owns the spies, while the registry and the scene's objects hold plain pointers to them; the
  // scene and the registry entries therefore have to go before this list is cleared. Tests also
  // index it in registration order.
  std::vector<std::unique_ptr<SpyBehaviour>> spies;
  std::unique_ptr<SceneHarness> h;
  vesta_test::CheckCaptureHooks hooks;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
  }
  // The scene goes first, then the registries, and the capture hooks stay until last so that
  // checks raised on the way are still caught.
  void TearDown() override
  {
    if (h)
    {
      // Buttons go up again: the scene pass keeps the last button mask for all scenes.
      QueueInjector{h->scene.get()}.button(IEV_MOUSE_UP, 255, 255, 0, 0);
      h->frame();
    }
    h.reset();
    reset_test_registries();
    hooks.restore();
  }
  SpyBehaviour *spy(const char *name, uint32_t mask, std::map<std::string, int> table = {})
  {
    spies.emplace_back(new SpyBehaviour(name, &log, mask, std::move(table)));
    register_test_behaviour(name, spies.back().get());
    return spies.back().get();
  }
  void load(const char *blk, const char *css = nullptr)
  {
    // The new harness is built before reset() destroys the old one, so tests that load in a loop
    // empty h themselves beforehand.
    h.reset(new SceneHarness);
    ASSERT_TRUE(h->load(blk, css));
  }
  QueueInjector q() { return QueueInjector{h->scene.get()}; }
};

// Two behaviours on one object and one on its parent; the object lies at (10,10)-(110,110).
const char *const two_on_one = R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="anc"
  box{ id:t="a" position:t="absolute" pos:t="10, 10" size:t="100, 100" behaviour:t="first" behaviour:t="second" } }
)";

TEST_F(Dispatch, LastAttachedFirstAndDefaultSlotsNeverCalled)
{
  const uint32_t mask = EV_MOUSE_L_BTN | EV_MOUSE_MOVE | EV_MOUSE_WHEEL | EV_RENDER;
  // "first" keeps the default mouseMove and mouseWheel although its mask selects them.
  spy("first", mask, {{"mouseLBtn", 0}});
  spy("second", mask, {{"mouseLBtn", 0}, {"mouseMove", 0}, {"mouseWheel", 0}});
  spy("anc", 0);
  load(two_on_one);
  // Reads the log without emptying it, since the render lines of the same load are taken from it
  // just below. Three behaviours each give an attach line and a registration line, hence six.
  Lines attach = only_slots(log.lines, {"onAttach", "regHotKeys"});
  ASSERT_EQ(attach.size(), 6u);
  for (size_t i = 0; i < attach.size(); i += 2)
    EXPECT_EQ(attach[i + 1], std::string(attach[i]).replace(attach[i].find("onAttach"), 8, "regHotKeys"))
      << "a completed attach registers the hot keys of that behaviour";
  EXPECT_EQ(only_slots(log.take(), {"render"}), (Lines{"first.render(a, 100)", "second.render(a, 100)"}))
    << "render goes first to last";

  // The four inputs wait for one frame and are handled in the order queued, before the drawing.
  // Press and release reach both behaviours of a because an answer of 0 does not take them.
  q().move(30, 30);
  q().button(IEV_MOUSE_DOWN, 30, 30, 0, 1);
  q().button(IEV_MOUSE_UP, 30, 30, 0, 0);
  q().wheel(30, 30, 120);
  h->frame();
  EXPECT_EQ(only_slots(log.take(), {"mouseLBtn", "mouseMove", "mouseWheel", "render"}),
            (Lines{"second.mouseMove(a, 30, 30, 0)", "second.mouseLBtn(a, 30, 30, down, 1)", "first.mouseLBtn(a, 30, 30, down, 1)",
              "second.mouseLBtn(a, 30, 30, up, 0)", "first.mouseLBtn(a, 30, 30, up, 0)", "second.mouseWheel(a, 30, 30, up, 0)",
              "first.render(a, 100)", "second.render(a, 100)"}));

  // A consumed wheel step is followed by a move at the same point.
  spies[1]->answers["mouseWheel"] = 4;
  // Only a wheel step is queued, so the mouseMove line comes from the scene itself. With the
  // answer 0 earlier, a wheel step brought no such move.
  q().wheel(30, 30, -120);
  h->frame();
  EXPECT_EQ(only_slots(log.take(), {"mouseWheel", "mouseMove"}),
            (Lines{"second.mouseWheel(a, 30, 30, down, 0)", "second.mouseMove(a, 30, 30, 0)"}));
}

// An answer of 1 does not keep the press from the object's other behaviour, but it does keep it
// from the parent: "anc" logs nothing for the press at (30, 30).
TEST_F(Dispatch, TwoTakingAnswersAreBothCalledAndThePressIsConsumedOnce)
{
  spy("first", EV_MOUSE_L_BTN, {{"mouseLBtn", 1}});
  spy("second", EV_MOUSE_L_BTN, {{"mouseLBtn", 1}});
  spy("anc", EV_MOUSE_L_BTN, {{"mouseLBtn", 1}});
  load(two_on_one);
  log.take();
  q().button(IEV_MOUSE_DOWN, 30, 30, 0, 1);
  h->frame();
  EXPECT_EQ(only_slots(log.take(), {"mouseLBtn"}),
            (Lines{"second.mouseLBtn(a, 30, 30, down, 1)", "first.mouseLBtn(a, 30, 30, down, 1)"}));
  EXPECT_TRUE(h->unconsumed.empty());

  // Outside the object the parent takes it; nothing is left over either.
  q().button(IEV_MOUSE_UP, 30, 30, 0, 0);
  q().button(IEV_MOUSE_DOWN, 150, 150, 0, 1);
  h->frame();
  EXPECT_EQ(only_slots(log.take(), {"mouseLBtn"}),
            (Lines{"second.mouseLBtn(a, 30, 30, up, 0)", "first.mouseLBtn(a, 30, 30, up, 0)", "anc.mouseLBtn(p, 150, 150, down, 1)"}));
  EXPECT_TRUE(h->unconsumed.empty());
  q().button(IEV_MOUSE_UP, 150, 150, 0, 0); // the held-button state is shared by all scenes
  h->frame();
}

TEST_F(Dispatch, KeyAnswersStopTheWalkAndReportTheKeyConsumed)
{
  struct Case
  {
    const char *what;
    int second;
    Lines calls;
    Lines unconsumed;
  } cases[] = {
    {"2 stops before the object's next behaviour and consumes", 2, {"second.kbdEvent(a, 2000, 30)"}, {}},
    {"1 runs the object's behaviours, stops before the parent, does not consume", 1,
      {"second.kbdEvent(a, 2000, 30)", "first.kbdEvent(a, 2000, 30)"}, {"kbd(4, 30)"}},
    {"0 goes on to the parent", 0, {"second.kbdEvent(a, 2000, 30)", "first.kbdEvent(a, 2000, 30)", "anc.kbdEvent(p, 2000, 30)"},
      {"kbd(4, 30)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The scene and the registry let go of the old spies before these are freed; "second" is then
    // registered anew with this row's answer.
    h.reset();
    reset_test_registries();
    spies.clear();
    spy("first", EV_KBD_DOWN, {{"kbdEvent", 0}});
    spy("second", EV_KBD_DOWN, {{"kbdEvent", c.second}});
    spy("anc", EV_KBD_DOWN, {{"kbdEvent", 0}});
    load(two_on_one);
    // The key walk starts from the focused object, so a gets the focus; the take() after it drops
    // whatever loading and focusing logged.
    h->scene->selectTrg(h->byId("a"), false, false);
    log.take();
    q().keyDown(30);
    h->frame();
    EXPECT_EQ(only_slots(log.take(), {"kbdEvent"}), c.calls);
    EXPECT_EQ(h->unconsumed, c.unconsumed);
  }
}

TEST_F(Dispatch, FocusAnswerTenKeepsTheAncestorsOut)
{
  spy("first", EV_FOCUS_SET | EV_FOCUS_KILL, {{"mouseLBtn", 0}});
  SpyBehaviour *second = spy("second", EV_FOCUS_SET | EV_FOCUS_KILL);
  spy("anc", EV_FOCUS_SET | EV_FOCUS_KILL);
  load(two_on_one);
  log.take();
  h->scene->selectTrg(h->byId("a"), false, false);
  // No onFocus answer is set yet, so the gain travels through both behaviours of a and on to p.
  // The last argument tells the directions apart: 10000000 for the object gaining the focus,
  // 8000000 for the one losing it.
  EXPECT_EQ(only_slots(log.take(), {"onFocus"}),
            (Lines{"second.onFocus(a, a, 10000000)", "first.onFocus(a, a, 10000000)", "anc.onFocus(p, a, 10000000)"}));

  second->answers["onFocus"] = 10;
  // The answer 10 ends a's loss at "second", so "first" is left out along with the parent. The
  // "anc" line that follows has p as its subject: it is p's own gain, not a's loss passed up.
  h->scene->selectTrg(h->byId("p"), false, false);
  EXPECT_EQ(only_slots(log.take(), {"onFocus"}), (Lines{"second.onFocus(a, a, 8000000)", "anc.onFocus(p, p, 10000000)"}));
  h->scene->selectTrg(h->byId("a"), false, false);
  EXPECT_EQ(only_slots(log.take(), {"onFocus"}), (Lines{"anc.onFocus(p, p, 8000000)", "second.onFocus(a, a, 10000000)"}));
}

TEST_F(Dispatch, InsertTakenByTheBehaviourKeepsTheChildOutButRegistersItsWindowPanel)
{
  spy("anc", EV_INSERT_REMOVE, {});
  load(R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="anc" }
)");
  spies[0]->answers["onInsert"] = 1;
  ObjScene &s = *h->scene;
  Object *p = h->byId("p");
  Object *c = s.createObject(p, -1, -1);
  c->props.setProp(PROPID_ID, "c");
  // Has to be set before addObject, since the insertion is what registers the window panel.
  c->props.setProp(PROPID_WINDOW_PANEL, "yes");
  log.take();
  s.addObject(p, c, -1);
  EXPECT_EQ(only_slots(log.take(), {"onInsert"}), (Lines{"anc.onInsert(p, c, -1)"}));
  // The answer 1 tells the scene that the behaviour has dealt with the child. This spy places it
  // nowhere, so the list stays empty, and the later frame does not add it either.
  EXPECT_EQ(p->children.size(), 0);
  EXPECT_GE(s.windowObjs.find(c), 0) << "the window panel is registered although the behaviour placed the child";
  h->frame();
  EXPECT_EQ(p->children.size(), 0);
}

// The bits matter in combination: 0x20 by itself attaches, but joined with 0x02 as 0x22 it leaves
// the behaviour waiting for another attempt, while 0x0A, which also holds 0x02, is not tried
// again.
TEST_F(Dispatch, AttachResults)
{
  struct Case
  {
    const char *what;
    int answer;
    bool attached;
    // Loading accounts for one of the frames and the test runs two more, so 3 means one attempt in
    // each.
    int attachCalls; // over three frames
  } cases[] = {
    {"0 attaches", 0, true, 1},
    {"0x20 alone attaches", 0x20, true, 1},
    {"0x80 alone attaches", 0x80, true, 1},
    {"0x0A stays unattached", 0x0A, false, 1},
    {"0x22 is retried on later runs", 0x22, false, 3},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    h.reset();
    reset_test_registries();
    spies.clear();
    spy("b", EV_MOUSE_L_BTN, {{"onAttach", c.answer}});
    load(R"(
box{ id:t="a" position:t="absolute" pos:t="0, 0" size:t="50, 50" behaviour:t="b" }
)");
    h->frame();
    h->frame();
    EXPECT_EQ((h->byId("a")->bhvCommonMask & EV_MOUSE_L_BTN) != 0, c.attached) << "the mask joins the object on attach";
    Lines l = only_slots(log.take(), {"onAttach", "regHotKeys"});
    int attaches = 0, regs = 0;
    for (const std::string &s : l)
      (s.find("onAttach") != std::string::npos ? attaches : regs)++;
    EXPECT_EQ(attaches, c.attachCalls);
    EXPECT_EQ(regs, c.attached ? 1 : 0);
  }
}

TEST_F(Dispatch, AttachRestartDropsTheObjectsPendingAttaches)
{
  // "second" is attached first (the run goes from the end); its restart drops the attach of "first".
  spy("first", EV_MOUSE_L_BTN, {{"onAttach", 0}});
  // 0x82 is 0x80, which by itself attaches, with 0x02 added.
  spy("second", EV_MOUSE_L_BTN, {{"onAttach", 0x82}});
  spy("anc", 0);
  load(two_on_one);
  h->frame();
  h->frame();
  // "second" is asked once in three passes and "first" not at all, while the parent's attach is
  // untouched by the restart.
  EXPECT_EQ(only_slots(log.take(), {"onAttach", "regHotKeys"}), (Lines{"second.onAttach(a)", "anc.onAttach(p)", "anc.regHotKeys(p)"}));
  EXPECT_EQ(h->byId("a")->bhvCommonMask, 0u);
}

TEST_F(Dispatch, TimerEnrolsEachAskingObjectOnceAndDelEventsStopsAll)
{
  SpyBehaviour *t = spy("t", 0);
  load(R"(
box{ id:t="a" position:t="absolute" pos:t="0, 0" size:t="50, 50" behaviour:t="t" }
box{ id:t="b" position:t="absolute" pos:t="60, 0" size:t="50, 50" behaviour:t="t" }
)");
  ObjScene &s = *h->scene;
  const intptr_t before = s.timers.size();
  t->setEvents(h->byId("a"), EV_TIMER);
  t->setEvents(h->byId("a"), EV_TIMER);
  t->setEvents(h->byId("b"), EV_TIMER);
  // Three calls give two entries: the repeated call for a finds it already enrolled.
  EXPECT_EQ(s.timers.size(), before + 2);
  log.take();
  h->frame();
  EXPECT_EQ(only_slots(log.take(), {"timerEvent"}), (Lines{"t.timerEvent(b)", "t.timerEvent(a)"}));

  t->delEvents(h->byId("a"), EV_TIMER);
  // Removing the event for a clears it in the behaviour, which a and b share. The merged mask of b
  // still has the bit at this point, yet its timer no longer fires.
  EXPECT_EQ(h->byId("b")->bhvCommonMask & EV_TIMER, EV_TIMER) << "b's own mask is recomputed later";
  h->frame();
  EXPECT_TRUE(only_slots(log.take(), {"timerEvent"}).empty()) << "the shared mask stops b as well";
}

TEST_F(Dispatch, NotifyGoesFirstToLastAndTenFromTheAncestorStops)
{
  spy("first", 0, {{"notifyEvent", 0}});
  SpyBehaviour *second = spy("second", 0, {{"notifyEvent", 10}});
  spy("anc", 0, {{"notifyEvent", 10}});
  spy("anc2", 0, {{"notifyEvent", 0}});
  spy("quiet", 0); // keeps the default notifyEvent
  load(R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="anc" behaviour:t="quiet" behaviour:t="anc2"
  box{ id:t="a" position:t="absolute" pos:t="10, 10" size:t="100, 100" behaviour:t="first" behaviour:t="second" behaviour:t="quiet" } }
)");
  log.take();
  // Notifying is a direct call, so the lines are there without a frame. "second" answers 10 and
  // the walk still goes on to p, where the same answer from "anc" leaves "anc2" out.
  h->byId("a")->sendNotify(BHVNOTIFY_STRING_VALUE_SET, INITIALIZER_INTERNAL_EVENT);
  // The object's own behaviours all hear it (10 stops only at the ancestor), first to last.
  EXPECT_EQ(only_slots(log.take(), {"notifyEvent"}),
            (Lines{"first.notifyEvent(a, 0, a, 2)", "second.notifyEvent(a, 0, a, 2)", "anc.notifyEvent(p, 0, a, 2)"}));
  second->answers["notifyEvent"] = 0;
  // spies[2] is "anc", the third registered. With 1 in place of 10 the walk continues along p's
  // behaviours, so "anc2" now logs too.
  spies[2]->answers["notifyEvent"] = 1;
  h->byId("a")->sendNotify(BHVNOTIFY_SCROLL_UPDATED, INITIALIZER_UNKNOWN);
  EXPECT_EQ(only_slots(log.take(), {"notifyEvent"}),
            (Lines{"first.notifyEvent(a, 1, a, 0)", "second.notifyEvent(a, 1, a, 0)", "anc.notifyEvent(p, 1, a, 0)",
              "anc2.notifyEvent(p, 1, a, 0)"}));
}

TEST_F(Dispatch, ReceiveAnsweringTwoKeepsTheEventFromTheUserListener)
{
  SpyBehaviour *anc = spy("anc", 0, {{"receiveEvent", 2}});
  spy("first", 0);
  load(R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="anc"
  box{ id:t="c" position:t="absolute" pos:t="10, 10" size:t="100, 100" behaviour:t="first" } }
)");
  const unsigned c_uid = h->uid("c");
  int value = 7;
  struct Case
  {
    int answer;
    std::vector<UserEventRec> events;
  } cases[] = {
    {2, {}},
    {1, {{5, c_uid, true, 1}}},
    {0, {{5, c_uid, true, 1}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.answer);
    anc->answers["receiveEvent"] = c.answer;
    h->events.clear();
    log.take();
    // The call asks for both routes, the parents and the user listener; the answer 2 from p ends
    // the event before it reaches the second. With 1 or 0 the listener gets it, still marked with
    // the uid of c.
    h->byUid(c_uid)->autoSendEvent(5, INITIALIZER_INPUT, &value, nullptr, nullptr, SEND_EVENT_TO_PARENT | SEND_EVENT_TO_USER, -1);
    EXPECT_EQ(only_slots(log.take(), {"receiveEvent"}), (Lines{"anc.receiveEvent(p, 5, c, 1)"}));
    EXPECT_EQ(h->events, c.events);
  }
}

TEST_F(Dispatch, ShortcutBlockByteAndStoppingAnswers)
{
  struct Case
  {
    const char *what;
    int second;
    bool blockSecond;
    Lines calls;
    bool consumed;
  } cases[] = {
    {"0x100 stops before the next behaviour and consumes", 0x100, false, {"second.processShortcut(a, 0, pressed)"}, true},
    {"0x1 lets the object's others run and consumes after them", 0x1, false,
      {"second.processShortcut(a, 0, pressed)", "first.processShortcut(a, 0, pressed)"}, true},
    {"a blocked behaviour is skipped; untaken, the shortcut goes on to the input-transparent object's parent", 0x100, true,
      {"first.processShortcut(a, 0, pressed)", "anc.processShortcut(p, 0, pressed)"}, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    h.reset();
    reset_test_registries();
    spies.clear();
    spy("first", EV_SHORTCUT, {{"processShortcut", 0}});
    SpyBehaviour *second = spy("second", EV_SHORTCUT, {{"processShortcut", c.second}});
    spy("anc", EV_SHORTCUT, {{"processShortcut", 0}});
    // A value of 1 blocks shortcut 0, the one sent below. The blocked spy is not asked, so its
    // answer 0x100 has no effect, and with "first" and "anc" answering 0 the shortcut ends
    // unconsumed.
    second->skipShortcuts = c.blockSecond ? 1 : 0;
    load(two_on_one);
    log.take();
    int res = 0;
    const bool consumed = h->scene->sendShortcutToBhv(h->byId("a"), 0, true, &res);
    EXPECT_EQ(only_slots(log.take(), {"processShortcut"}), c.calls);
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST_F(Dispatch, GamepadButtonsWalkFromTheFocusThroughTheAncestors)
{
  spy("first", EV_JOYSTICK, {{"joystickEvent", 0}});
  SpyBehaviour *second = spy("second", EV_JOYSTICK, {{"joystickEvent", 0}});
  spy("anc", EV_JOYSTICK, {{"joystickEvent", 0}});
  load(two_on_one);
  h->scene->selectTrg(h->byId("a"), false, false);
  GamepadRig pad(h->scene.get());
  q().move(250, 250); // the pointer away from the objects, which it would offer the button to first
  h->frame();
  log.take();
  pad.button(0, true);
  h->frame();
  Lines calls = only_slots(log.take(), {"joystickEvent"});
  ASSERT_EQ(calls.size(), 3u);
  // The text after the object's name is cut from the first line and reused for the other two, so
  // the test compares order and objects without spelling out how a button is logged.
  const std::string b = calls[0].substr(calls[0].find(", ") + 2);
  EXPECT_EQ(calls, (Lines{"second.joystickEvent(a, " + b, "first.joystickEvent(a, " + b, "anc.joystickEvent(p, " + b}));
  EXPECT_NE(b.find("down"), std::string::npos);
  ASSERT_EQ(h->unconsumed.size(), 1u) << "untaken, the button reaches the host";

  second->answers["joystickEvent"] = 2;
  h->unconsumed.clear();
  // The release starts at the focused object like the press, but the answer 2 from "second" ends
  // it before "first" and p, and the host no longer sees it.
  pad.button(0, false);
  h->frame();
  calls = only_slots(log.take(), {"joystickEvent"});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("second.joystickEvent(a, ", 0), 0u);
  EXPECT_NE(calls[0].find("up"), std::string::npos);
  EXPECT_TRUE(h->unconsumed.empty());
}

TEST_F(Dispatch, UnregisteringABehaviourDetachesItFromItsObjects)
{
  spy("first", EV_MOUSE_L_BTN, {{"mouseLBtn", 0}});
  SpyBehaviour *second = spy("second", EV_KBD_DOWN, {{"kbdEvent", 0}});
  spy("anc", 0);
  load(two_on_one);
  const int id = second->getBehaviourId();
  log.take();
  EXPECT_TRUE(unregister_gui_behaviour(second));
  // The scene resets the behaviours of every object that carried it; the others come back on the next pass.
  EXPECT_EQ(only_slots(log.take(), {"onDetach"}), (Lines{"first.onDetach(a)", "second.onDetach(a)"}));
  // The detach lines came during the unregister call itself; attaching again waits for this frame.
  // "first" returns, and p, whose behaviour was not involved, is left alone.
  h->frame();
  Object *a = h->byId("a");
  EXPECT_EQ(only_slots(log.take(), {"onAttach"}), (Lines{"first.onAttach(a)"}));
  ASSERT_EQ(a->behaviours.size(), 1);
  EXPECT_EQ(a->behaviours[0], spies[0].get());
  EXPECT_EQ(get_gui_behaviour_id("second"), id) << "the name keeps its id";
}

TEST_F(Dispatch, TimerIsNotGivenToExcludedObjects)
{
  SpyBehaviour *t = spy("t", 0);
  load(R"(
box{ id:t="a" position:t="absolute" pos:t="0, 0" size:t="50, 50" behaviour:t="t" }
)");
  Object *a = h->byId("a");
  // The flag must be in place before setEvents, where enrolment is decided. It keeps a off the
  // timer list, though the timer bit still joins the object's mask.
  a->stProps.stFlags |= 0x80000;
  const intptr_t before = h->scene->timers.size();
  t->setEvents(a, EV_TIMER);
  EXPECT_EQ(h->scene->timers.size(), before);
  EXPECT_EQ(a->bhvCommonMask & EV_TIMER, EV_TIMER);
}

} // namespace
