// Push buttons and access keys on a loaded scene: mouse, shortcut, access-key and key-push input through the
// scene's queue, with the events the parent's behaviours and the listener hear, the pushed state and the
// answers of the slots.
#include "controlsFixture.h"

namespace vegui_test
{
namespace
{
// p fills the root; b and b2 are buttons, h is a hidden one, d a disabled one, n has an access key but no
// behaviour that takes it.
const char *const button_scene = R"(
box{ id:t="p" position:t="absolute" pos:t="0, 0" size:t="256, 256" behaviour:t="spy"
  box{ id:t="b" name:t="ok" up:t="u1" position:t="absolute" pos:t="20, 20" size:t="60, 30" behaviour:t="button"
    behaviour:t="accesskey" accesskey:t="F5" }
  box{ id:t="b2" name:t="two" up:t="u2" position:t="absolute" pos:t="100, 20" size:t="60, 30" behaviour:t="button" }
  box{ id:t="b3" position:t="absolute" pos:t="180, 20" size:t="60, 30" behaviour:t="button" shortcutActivate:t="F6" }
  box{ id:t="h" position:t="absolute" pos:t="20, 100" size:t="60, 30" display:t="hide" behaviour:t="button"
    behaviour:t="accesskey" accesskey:t="F7" }
  box{ id:t="d" position:t="absolute" pos:t="100, 100" size:t="60, 30" enable:t="no" behaviour:t="button"
    behaviour:t="accesskey" accesskey:t="F7" }
  box{ id:t="n" position:t="absolute" pos:t="180, 100" size:t="60, 30" behaviour:t="accesskey" accesskey:t="F7" }
}
)";

// Loads the scene above for each test. The base SetUp has to run first, because h is used right
// after it, and the final clear drops what loading itself has recorded.
struct Button : ControlsFixture
{
  void SetUp() override
  {
    ControlsFixture::SetUp();
    ASSERT_TRUE(h->load(button_scene));
    clear();
  }
};

TEST_F(Button, MouseEdgesGiveTheirEvents)
{
  // The button b spans 20 to 80 across and 20 to 50 down, so (30, 30) hits it and (200, 200) lands
  // on the parent alone. In the parent's lines the second value is the event id, matching the
  // listener's list: 2 for pushed, 0 for click, 15 for the right click, 16 for the double click.
  struct Case
  {
    const char *what;
    std::function<void(Button &)> input;
    std::vector<int> listener; // event ids, all from b with INITIALIZER_INPUT
    Lines parent;
  } cases[] = {
    {"press and release inside", [](Button &t) { t.click(30, 30); }, {EVENT_PUSHED, EVENT_CLICK},
      {"spy.receiveEvent(p, 2, b, 1)", "spy.receiveEvent(p, 0, b, 1)"}},
    {"release outside: pushed only",
      [](Button &t) {
        t.press(30, 30);
        t.release(200, 200);
      },
      {EVENT_PUSHED}, {"spy.receiveEvent(p, 2, b, 1)"}},
    {"a second click within the double-click time",
      [](Button &t) {
        t.click(30, 30);
        // With the clock stopped, no time passes between the two clicks, so the second one counts
        // as a double click and replaces the plain click event. The clock must run again
        // afterwards for the following rows.
        t.clockFrozen = true;
        t.click(30, 30);
        t.clockFrozen = false;
      },
      {EVENT_PUSHED, EVENT_CLICK, EVENT_PUSHED, EVENT_DBL_CLICK},
      {"spy.receiveEvent(p, 2, b, 1)", "spy.receiveEvent(p, 0, b, 1)", "spy.receiveEvent(p, 2, b, 1)",
        "spy.receiveEvent(p, 16, b, 1)"}},
    {"right button inside", [](Button &t) { t.click(30, 30, 1); }, {EVENT_R_CLICK}, {"spy.receiveEvent(p, 15, b, 1)"}},
    {"right button pressed inside, released outside",
      [](Button &t) {
        // A right press gives no pushed event, so when the release misses the button nothing at
        // all has been reported.
        t.press(30, 30, 1);
        t.release(200, 200, 1);
      },
      {}, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The rows share one scene, so the records of the previous row have to go before the next
    // input.
    clear();
    c.input(*this);
    EXPECT_EQ(listenerEvents("b"), c.listener);
    EXPECT_EQ(parentEvents(), c.parent);
    EXPECT_EQ(h->scene->mouseCaptureObj, nullptr) << "the capture ends with the release";
    EXPECT_FALSE(pushedBit("b"));
  }
}

TEST_F(Button, RightClickCarriesATrueBool)
{
  bool seen = false, value = false;
  listener = [&](int ev, Object *, void *data) {
    // The bool is read inside the callback and copied, so the test does not keep the pointer
    // beyond the call.
    if (ev == EVENT_R_CLICK && data)
      seen = true, value = *(const bool *)data;
  };
  click(30, 30, 1);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(value);
  // The one accepted form: button 2, released, with no state bits. The three calls after it each
  // change one of these and are answered with 0.
  EXPECT_EQ(bhv("button")->mouseExtBtn(h->byId("b"), 30, 30, 2, true, 0), 2);
  EXPECT_EQ(bhv("button")->mouseExtBtn(h->byId("b"), 30, 30, 2, true, 0x40000000), 0);
  EXPECT_EQ(bhv("button")->mouseExtBtn(h->byId("b"), 30, 30, 4, true, 0), 0);
  EXPECT_EQ(bhv("button")->mouseExtBtn(h->byId("b"), 30, 30, 2, false, 0), 0);
}

// With either state bit set, the button must refuse the press completely: answer 0, no capture
// request and no event. A release without a held press is refused in the same way.
TEST_F(Button, ForeignPressesAreNotTaken)
{
  Object *b = h->byId("b");
  EXPECT_EQ(bhv("button")->mouseLBtn(b, 30, 30, false, 0x40000000), 0);
  EXPECT_EQ(bhv("button")->mouseLBtn(b, 30, 30, false, 0x20000000), 0);
  EXPECT_EQ(h->scene->mouseCaptureReq, nullptr);
  EXPECT_TRUE(listenerEvents("b").empty());
  EXPECT_EQ(bhv("button")->mouseLBtn(b, 30, 30, true, 0), 0) << "a release on an object that holds no press";
}

TEST_F(Button, HeldShortcutRepeatsAndClicksOnRelease)
{
  // The shortcut goes to the selected object, so b has to be selected before the key is pressed.
  h->scene->selectTrg(h->byId("b"), false, false);
  key(57, true);
  EXPECT_TRUE(pushedBit("b"));
  key(57, true);
  key(57, true);
  key(57, false);
  // The first key-down pushes the button, further ones without a release between them count as
  // repeats, and the release clicks.
  EXPECT_EQ(listenerEvents("b"), (std::vector<int>{EVENT_PUSHED, EVENT_CLICK_REPEAT, EVENT_CLICK_REPEAT, EVENT_CLICK}));
  EXPECT_FALSE(pushedBit("b"));
  // One message for each of the four key edges above.
  EXPECT_EQ(count_text(h->messageTexts(0), "isChanged: [box][]"), 4u);
}

// An own shortcutActivate replaces the default Space and is not added to it.
TEST_F(Button, OwnShortcutAndNoOther)
{
  h->scene->selectTrg(h->byId("b3"), false, false);
  key(57, true);
  key(57, false);
  EXPECT_TRUE(listenerEvents("b3").empty()) << "b3 takes F6, not Space";
  key(64, true);
  key(64, false);
  EXPECT_EQ(listenerEvents("b3"), (std::vector<int>{EVENT_PUSHED, EVENT_CLICK}));
}

// The press belongs to the object that received it. When the focus moves on, b gives up its pushed
// state without a click, and the release arrives at b2, which has no press to finish.
TEST_F(Button, FocusLostMidPressAndTheReleaseIsNotProcessed)
{
  h->scene->selectTrg(h->byId("b"), false, false);
  key(57, true);
  ASSERT_TRUE(pushedBit("b"));
  h->scene->selectTrg(h->byId("b2"), false, false); // focus moves while Space is held
  EXPECT_FALSE(pushedBit("b")) << "the focus loss releases it";
  h->messages.clear();
  key(57, false);
  bool pressed = false;
  // b2 never saw the press.
  EXPECT_EQ(h->messageTexts(0), Lines{"bhvButton key not precessed: [two][u2]"});
  EXPECT_EQ(listenerEvents("b"), std::vector<int>{EVENT_PUSHED});
  EXPECT_TRUE(listenerEvents("b2").empty());
  // Sent to b directly, the release is refused too, since losing the focus has already ended that
  // press.
  EXPECT_EQ(bhv("button")->receiveEvent(h->byId("b"), BHV_EVENT_KEY_PUSH, nullptr, &pressed, INITIALIZER_INPUT), 0);
}

// The event's data points to a bool, true for down and false for up. 10 means the key was taken;
// another event id or null data gives 0. A second down counts as a repeat, exactly as with a held
// shortcut.
TEST_F(Button, KeyPushEventAnswers)
{
  Object *b = h->byId("b");
  bool down = true, up = false;
  IBehaviour *bb = bhv("button");
  EXPECT_EQ(bb->receiveEvent(b, BHV_EVENT_KEY_PUSH, nullptr, &down, INITIALIZER_INPUT), 10);
  EXPECT_TRUE(pushedBit("b"));
  EXPECT_EQ(bb->receiveEvent(b, BHV_EVENT_KEY_PUSH, nullptr, &down, INITIALIZER_INPUT), 10);
  EXPECT_EQ(bb->receiveEvent(b, BHV_EVENT_KEY_PUSH, nullptr, &up, INITIALIZER_INPUT), 10);
  EXPECT_EQ(bb->receiveEvent(b, BHV_EVENT_SET_VALUE, nullptr, &up, INITIALIZER_INPUT), 0) << "other events";
  EXPECT_EQ(bb->receiveEvent(b, BHV_EVENT_KEY_PUSH, nullptr, nullptr, INITIALIZER_INPUT), 0);
  EXPECT_EQ(listenerEvents("b"), (std::vector<int>{EVENT_PUSHED, EVENT_CLICK_REPEAT, EVENT_CLICK}));
  EXPECT_FALSE(pushedBit("b"));
}

// Every input path calls the listener in the middle of its work, and the listener deletes the
// button there. Afterwards no path may send another event, to the listener or the parent, or
// change its answer.
TEST_F(Button, ListenerDeletingTheButtonOnPushedEndsEverything)
{
  struct Case
  {
    const char *what;
    // The key-push row calls the slot itself and can compare its answer. The others go through the
    // scene's input and return -1.
    std::function<int(Button &)> input; // the answer, -1 when not asked directly
    int answer;
  } cases[] = {
    {"key push", [](Button &t) {
       bool down = true;
       return t.bhv("button")->receiveEvent(t.h->byId("b"), BHV_EVENT_KEY_PUSH, nullptr, &down, INITIALIZER_INPUT);
     }, 10},
    {"access key", [](Button &t) {
       t.key(63, true);
       t.key(63, false);
       return -1;
     }, -1},
    {"shortcut", [](Button &t) {
       t.h->scene->selectTrg(t.h->byId("b"), false, false);
       t.key(57, true);
       t.key(57, false);
       return -1;
     }, -1},
    {"mouse", [](Button &t) {
       t.click(30, 30);
       return -1;
     }, -1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Each row needs a new harness, because the row before has deleted b from its scene.
    h.reset();
    newHarness();
    ASSERT_TRUE(h->load(button_scene));
    listener = [&](int ev, Object *o, void *) {
      // The parent is tested because delObject needs it, and an object already out of the tree has
      // none.
      if (ev == EVENT_PUSHED && o && o->parent)
        h->scene->delObject(o->parent, o, true);
    };
    // Taken before the input, since the id finds nothing once the button is gone. The events are
    // matched by uid for the same reason.
    unsigned uid = h->uid("b");
    clear();
    vesta_test::CheckCapture::clear();
    EXPECT_EQ(c.input(*this), c.answer);
    h->frame();
    EXPECT_EQ(h->byId("b"), nullptr);
    EXPECT_EQ(buttonEvents(), (std::vector<std::pair<int, unsigned>>{{EVENT_PUSHED, uid}})) << "nothing after the deletion";
    EXPECT_EQ(parentEvents(), Lines{"spy.receiveEvent(p, 2, b, 1)"});
    // The access-key hand-over checks the object after each behaviour and stops.
    EXPECT_EQ(vesta_test::CheckCapture::hasAssert("obj->isValid()"), std::string(c.what) == "access key");
    // The access-key row leaves an expected assertion behind, which must not be counted later.
    vesta_test::CheckCapture::clear();
    // Dropped so that it cannot delete a button while the next row sets up its scene.
    listener = nullptr;
  }
}

TEST_F(Button, AccessKeyReachesTheOtherBehaviours)
{
  key(63, true);
  EXPECT_TRUE(pushedBit("b"));
  key(63, false);
  EXPECT_EQ(listenerEvents("b"), (std::vector<int>{EVENT_PUSHED, EVENT_CLICK}));

  // Hidden, disabled and behaviour-less objects under the same key take nothing.
  IBehaviour *ak = bhv("accesskey");
  for (const char *id : {"h", "d", "n"})
  {
    SCOPED_TRACE(id);
    Object *o = h->byId(id);
    // The property stores a group id, and the scene translates it into one key combination of that
    // group. An object without the property gives -1.
    int comb = h->scene->getOneAccesskeyInGroup((int)o->stProps.getProp(PROPID_ACCESSKEY, -1));
    // Without a valid combination the zeros below would prove nothing.
    ASSERT_GE(comb, 0);
    EXPECT_EQ(ak->processAccessKeys(o, comb, false), 0);
    EXPECT_EQ(ak->processAccessKeys(o, comb, true), 0);
    EXPECT_TRUE(listenerEvents(id).empty());
  }
  Object *b = h->byId("b");
  int comb = h->scene->getOneAccesskeyInGroup((int)b->stProps.getProp(PROPID_ACCESSKEY, -1));
  EXPECT_EQ(ak->processAccessKeys(b, comb, false), 10);
  EXPECT_EQ(ak->processAccessKeys(b, comb, true), 10);
  EXPECT_EQ(ak->processAccessKeys(b, comb + 1000, false), 0) << "another combination";
  // A nonzero counter blocks an otherwise accepted key. It is set back because the object stays in
  // use until the scene ends.
  b->modalCounter = 1;
  EXPECT_EQ(ak->processAccessKeys(b, comb, false), 0) << "modal-disabled";
  b->modalCounter = 0;
}

TEST_F(Button, AttachDetachAndHotKeys)
{
  Object *b = h->byId("b");
  EXPECT_TRUE(b->props.cmpProp(PROPID_INTERACTIVE, BSID_yes));
  IBehaviour *bb = bhv("button");
  const int pid = get_prop_name_id("shortcutActivate");
  // Both sides are translated to a key combination, so the comparison is about the key and not
  // about the group ids.
  EXPECT_EQ(h->scene->getOneShortcutInGroup((int)b->stProps.getProp(pid, -1)),
    h->scene->getOneShortcutInGroup(h->scene->regShortcut("Space")))
    << "Space without shortcutActivate";
  bool down = true;
  bb->receiveEvent(b, BHV_EVENT_KEY_PUSH, nullptr, &down, INITIALIZER_INPUT);
  // Clearing the hot keys also ends a press in progress and removes the shortcut property. The
  // release that follows finds no press, so it is answered with 0 and logged under b's name and up
  // values.
  bb->clearHotKeys(b);
  EXPECT_FALSE(pushedBit("b"));
  EXPECT_LT(b->stProps.findRow(pid), 0);
  bool up = false;
  h->messages.clear();
  EXPECT_EQ(bb->receiveEvent(b, BHV_EVENT_KEY_PUSH, nullptr, &up, INITIALIZER_INPUT), 0) << "cleared with the hot keys";
  EXPECT_EQ(h->messageTexts(0), Lines{"bhvButton key not precessed: [ok][u1]"});
  bb->onDetach(b);
  // Detaching writes "no" into the property and does not remove it.
  EXPECT_TRUE(b->props.cmpProp(PROPID_INTERACTIVE, BSID_no));
}

TEST_F(Button, ShortcutOnHoverMarksTheObject)
{
  ObjScene::isShortcutOnHover = true;
  // The switch is read while behaviours attach, so the scene that SetUp loaded with it off cannot
  // be used and a new one is built.
  h.reset();
  newHarness();
  ASSERT_TRUE(h->load(button_scene));
  ObjScene::isShortcutOnHover = false;
  Object *b = h->byId("b");
  EXPECT_TRUE(b->props.cmpProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes));
  bhv("button")->onDetach(b);
  // Detaching consults the switch again. With it off, the property is left as attaching wrote it.
  EXPECT_TRUE(b->props.cmpProp(PROPID_SHORTCUT_ON_HOVER, BSID_yes)) << "the switch is off again";
}
} // namespace
} // namespace vegui_test
