// Behaviours on nested objects driven by real X input on an X server of the program's own: XTest and
// xdotool moves, clicks, double clicks, wheel steps and keys reach a loaded scene through the mouse and
// keyboard drivers, and the spies' call logs show the order of the calls and what their answers did.
#include "../support/spyBehaviour.h"
#include "../support/x11Scene.h"
#include "sceneMsgLine.h"
#include <veGUI/behaviour.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <driverLikeWindow.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <string>

namespace vegui_test
{
namespace
{
using Lines = std::vector<std::string>;

// p (0,0)-(200,200) holds a (40,40)-(140,140); "first" is attached to a before "second".
const char *const scene_text = R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="anc"
  box{ id:t="a" position:t="absolute" pos:t="40, 40" size:t="100, 100" behaviour:t="first" behaviour:t="second" } }
)";

// Fixture with three spies on one shared log: first and second sit on a, anc on its parent p, so
// one input shows both the order within an object and whether the parent was reached.
struct DispatchX11 : X11SceneTest
{
  SpyLog log;
  std::unique_ptr<SpyBehaviour> first, second, anc;

  void registerBehaviours() override
  {
    // The three spies share the mouse mask, so a mouse call absent from the log is not explained
    // by a mask but by the slots a spy was given: first has no mouseMove, and anc has only
    // kbdEvent.
    const uint32_t mouse_mask = EV_MOUSE_L_BTN | EV_MOUSE_EXT_BTN | EV_MOUSE_MOVE | EV_MOUSE_WHEEL | EV_MOUSE_DBL_CLICK;
    first.reset(new SpyBehaviour("first", &log, mouse_mask | EV_KBD_DOWN | EV_KBD_UP,
      {{"mouseLBtn", 0}, {"mouseExtBtn", 0}, {"kbdEvent", 0}}));
    // No EV_KBD_UP here, unlike first, so a key release is expected from first alone.
    second.reset(new SpyBehaviour("second", &log, mouse_mask | EV_KBD_DOWN,
      {{"mouseLBtn", 0}, {"mouseMove", 0}, {"mouseWheel", 0}, {"kbdEvent", 0}}));
    anc.reset(new SpyBehaviour("anc", &log, mouse_mask | EV_KBD_DOWN, {{"kbdEvent", 0}}));
    register_test_behaviour("first", first.get());
    register_test_behaviour("second", second.get());
    register_test_behaviour("anc", anc.get());
  }
  const char *sceneText() override { return scene_text; }
  const char *sceneCss() override { return ""; }
  // The spies register before the harness here, and a is focused.
  void loadScene() override
  {
    // The host lets go of the scene before the harness that owns it is destroyed, and the harness
    // goes before registerBehaviours replaces the spies its scene may still point to.
    host.scene = nullptr;
    h.reset();
    reset_test_registries();
    registerBehaviours();
    h.reset(new SceneHarness);
    ASSERT_TRUE(h->load(scene_text));
    host.scene = h->scene.get();
    h->scene->selectTrg(h->byId("a"), false, false);
    log.take();
  }
  void xdo(const std::string &args)
  {
    std::string cmd = "xdotool " + args;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  // Runs the input, settles, and passes one frame; the calls that were logged.
  Lines run(const std::function<void()> &input)
  {
    input();
    settle();
    h->frame();
    // Reading the log also empties it, and slots outside these five are dropped, so a case sees
    // only its own input calls.
    return only_slots(log.take(), {"mouseLBtn", "mouseExtBtn", "mouseMove", "mouseWheel", "kbdEvent"});
  }
};

// The cases share one scene and depend on their order: the first leaves the pointer at (60, 70),
// and the later clicks and the wheel step name no position.
TEST_F(DispatchX11, RealInputCallsTheSlotsInOrderAndAnswersStopIt)
{
  // 30 is the driver's code of the A key.
  struct Case
  {
    const char *what;
    // Replaces second's whole answer map, while first and anc keep the 0 they were built with. A
    // slot missing from the map is still called, as mouseMove is in the first case with its empty
    // map.
    std::map<std::string, int> secondAnswers;
    std::function<void(DispatchX11 &)> input;
    // The last number of a button call is the state in hex: 80000001 is the double-click flag
    // 80000000 plus 1 for the held left button, and the release leaves 80000000.
    Lines calls;
    // What got through to the host: mouse(1, 0) and mouse(2, 0) are the press and release of
    // button 0, kbd(4, 30) and kbd(5, 30) those of key 30.
    Lines unconsumed;
  } cases[] = {
    {"a move reaches only the behaviour that overrides mouseMove", {},
      [](DispatchX11 &t) { t.xdo("mousemove 60 70"); }, {"second.mouseMove(a, 60, 70, 0)"}, {}},
    {"a click goes last attached first; taken by none, it reaches the host", {},
      [](DispatchX11 &t) { t.xdo("click 1"); },
      {"second.mouseLBtn(a, 60, 70, down, 1)", "first.mouseLBtn(a, 60, 70, down, 1)", "second.mouseLBtn(a, 60, 70, up, 0)",
        "first.mouseLBtn(a, 60, 70, up, 0)"},
      {"mouse(1, 0)", "mouse(2, 0)"}},
    {"two taking answers: both are called and the press is consumed once", {{"mouseLBtn", 1}},
      [](DispatchX11 &t) { t.xdo("click 1"); },
      {"second.mouseLBtn(a, 60, 70, down, 1)", "first.mouseLBtn(a, 60, 70, down, 1)", "second.mouseLBtn(a, 60, 70, up, 0)",
        "first.mouseLBtn(a, 60, 70, up, 0)"},
      {}},
    {"a double click carries the double-click flag and replaces the first release", {{"mouseLBtn", 1}},
      [](DispatchX11 &t) { t.xdo("click --repeat 2 --delay 20 1"); },
      {"second.mouseLBtn(a, 60, 70, down, 1)", "first.mouseLBtn(a, 60, 70, down, 1)", "second.mouseLBtn(a, 60, 70, down, 80000001)",
        "first.mouseLBtn(a, 60, 70, down, 80000001)", "second.mouseLBtn(a, 60, 70, up, 80000000)",
        "first.mouseLBtn(a, 60, 70, up, 80000000)"},
      {}},
    {"the right button goes to mouseExtBtn with bit 2", {},
      [](DispatchX11 &t) { t.xdo("click 3"); }, {"first.mouseExtBtn(a, 60, 70, 2, down, 2)", "first.mouseExtBtn(a, 60, 70, 2, up, 0)"},
      {"mouse(1, 1)", "mouse(2, 1)"}},
    {"a wheel step reaches the overriding behaviour; taken, a move follows", {{"mouseWheel", 4}},
      [](DispatchX11 &t) { t.xdo("click 4"); }, {"second.mouseWheel(a, 60, 70, up, 0)", "second.mouseMove(a, 60, 70, 0)"}, {}},
    {"kbdEvent 2 stops before the object's next behaviour and consumes the key", {{"kbdEvent", 2}},
      [](DispatchX11 &t) {
        // Second answers the press, logged as 2000, with 2, so first is skipped and no kbd(4, 30)
        // appears. The release, 1000, goes to first, whose 0 lets it through as kbd(5, 30).
        t.key(XK_a, true);
        t.key(XK_a, false);
      },
      {"second.kbdEvent(a, 2000, 30)", "first.kbdEvent(a, 1000, 30)"}, {"kbd(5, 30)"}},
    {"kbdEvent 1 lets the object's other behaviour run but not the parent, and does not consume", {{"kbdEvent", 1}},
      [](DispatchX11 &t) {
        // anc also asks for key presses, so its absence from the expected calls shows that answer
        // 1 ended the walk at a, while kbd(4, 30) shows that the host still got the key.
        t.key(XK_a, true);
        t.key(XK_a, false);
      },
      {"second.kbdEvent(a, 2000, 30)", "first.kbdEvent(a, 2000, 30)", "first.kbdEvent(a, 1000, 30)"},
      {"kbd(4, 30)", "kbd(5, 30)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The jump sets the cases apart in time: consecutive click cases each expect a first press
    // with state 1, without the double-click flag.
    clock_now += 10000;
    second->answers = c.secondAnswers;
    h->unconsumed.clear();
    EXPECT_EQ(run([&] { c.input(*this); }), c.calls);
    EXPECT_EQ(h->unconsumed, c.unconsumed);
  }
}
} // namespace
} // namespace vegui_test
