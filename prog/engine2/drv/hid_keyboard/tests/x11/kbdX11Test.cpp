// The keyboard device under the real event pump, on an X server of the program's own: keys from XTest and
// xdotool, layouts switched with setxkbmap and XkbLockGroup, lock indicators read back on a peer connection.
#include "kbdDevice.h"
#include <humanInput/hiKeyboard.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <kernel/vestaTime.h>
#include <vestaTest/inputDoubles.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <driverLikeWindow.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <functional>
#include <string>
#include <vector>

using namespace HumanInput;

namespace
{
// gtest runs this once around the whole program, so the tests share one server along with its
// keymap, layout group and lock state.
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("640x480x24"); }
  void TearDown() override { server.stop(); }
};
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

constexpr int MARKER = 88; // F12's engine code

// Writes the calls down as text to be compared in order: a press of a gives "down 30 97", engine
// code then character, and a repeat gives "down 30 repeat 97". The marker key stays out of the
// list; only its releases are counted.
struct Client : IGenKeyboardClient, vesta_test::InputTrace
{
  void attached(IGenKeyboard *) override {}
  void detached(IGenKeyboard *) override {}
  void gkcButtonDown(IGenKeyboard *, int key, bool repeat, wchar_t c) override
  {
    if (key != MARKER)
      note("down " + std::to_string(key) + (repeat ? " repeat " : " ") + std::to_string(int(c)));
  }
  void gkcButtonUp(IGenKeyboard *, int key) override
  {
    if (key == MARKER)
      markerUps++;
    else
      note("up " + std::to_string(key));
  }
  void gkcLayoutChanged(IGenKeyboard *, const char *l) override { note(std::string("layout ") + l); }
  void gkcLocksChanged(IGenKeyboard *, unsigned v) override { note("locks " + std::to_string(v)); }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
  int markerUps = 0;
};

// Drives the device from outside: peer is a second connection that sends keys, switches groups and
// reads indicators, while the device gets its events through the program's pump.
struct Keys : testing::Test
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  IGenKeyboardClassDrv *drv = nullptr;
  WinKeyboardDevice *dev = nullptr;
  Client cli;

  void SetUp() override
  {
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    peer = XOpenDisplay(nullptr);
    if (!peer)
      GTEST_SKIP() << "no X server";
    int ev, err, major, minor;
    ASSERT_TRUE(XTestQueryExtension(peer, &ev, &err, &major, &minor));
    // The tests share the server, so a layout list left by an earlier one is replaced here.
    ASSERT_EQ(system("setxkbmap us"), 0);
    workcycle_test::d3d_double().reset();
    ASSERT_TRUE(window.open(320, 240));
    focus();
    drv = createWinKeyboardClassDriver();
    dev = static_cast<WinKeyboardDevice *>(drv->getDevice(0));
    drv->useDefClient(&cli);
    // Lets start-up events and calls pass, so that a test begins with an empty list.
    sentinel();
    cli.calls.clear();
  }
  void TearDown() override
  {
    // TearDown also runs after a skipped or failed SetUp, when the driver or the connection may
    // still be null.
    if (drv)
      drv->destroy();
    window.close();
    if (peer)
    {
      // The locked group lives in the server and would outlast this connection.
      XkbLockGroup(peer, XkbUseCoreKbd, 0);
      XCloseDisplay(peer);
    }
    workcycle_internal::window_initing = true;
  }
  void focus()
  {
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    // Waits until the server has taken the request, so that keys sent next go to this window.
    XSync(peer, False);
  }
  // Everything sent before it has been handled once the marker key's release is back.
  void sentinel()
  {
    const unsigned code = XKeysymToKeycode(peer, XK_F12);
    // Taken before the key is sent; the wait is for a count above it, so the release of an earlier
    // marker doesn't satisfy it.
    const int before = cli.markerUps;
    XTestFakeKeyEvent(peer, code, True, CurrentTime);
    XTestFakeKeyEvent(peer, code, False, CurrentTime);
    XSync(peer, False);
    EXPECT_TRUE(workcycle_test::pump_until([&] { return cli.markerUps > before; })) << "the marker key came back";
  }
  void key(KeySym sym, bool down)
  {
    XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, sym), down ? True : False, CurrentTime);
    XSync(peer, False);
  }
  unsigned peerLocks()
  {
    unsigned v = 0;
    XkbGetIndicatorState(peer, XkbUseCoreKbd, &v);
    return v;
  }
};
} // namespace

TEST_F(Keys, KeysReachTheClientAsEngineCodes)
{
  ASSERT_EQ(XKeysymToKeycode(peer, XK_Control_R), 105u);
  // The code names the key, and the character depends on the modifiers: a gives 30 with 97, and
  // with Shift held still 30 but with 65. Return, Ctrl, Shift and Up give character 0.
  struct Case
  {
    const char *what;
    std::function<void()> send;
    std::vector<std::string> calls;
  } cases[] = {
    {"key a", [&] { ASSERT_EQ(system("xdotool key a"), 0); }, {"down 30 97", "up 30"}},
    {"shifted a", [&] { key(XK_Shift_L, true), key(XK_a, true), key(XK_a, false), key(XK_Shift_L, false); },
      {"down 42 0", "down 30 65", "up 30", "up 42"}},
    {"right Ctrl", [&] { key(XK_Control_R, true), key(XK_Control_R, false); }, {"down 157 0", "up 157"}},
    {"Return gives no character", [&] { key(XK_Return, true), key(XK_Return, false); }, {"down 28 0", "up 28"}},
    {"Up", [&] { key(XK_Up, true), key(XK_Up, false); }, {"down 200 0", "up 200"}},
  };
  for (const Case &c : cases)
  {
    cli.calls.clear();
    c.send();
    sentinel();
    EXPECT_EQ(cli.calls, c.calls) << c.what;
  }
}

TEST_F(Keys, RightCtrlAndALetterSetTheirModifierBits)
{
  key(XK_Control_R, true);
  sentinel();
  EXPECT_TRUE(dev->getRawState().isKeyDown(0x9D));
  EXPECT_EQ(raw_state_kbd.modifierBits, KeyboardRawState::RCTRL_BIT);
  // any other key's release clears bit 31, the marker's too: wait for the press itself
  key(XK_b, true);
  // Matched without the character, which the held Ctrl may change.
  EXPECT_TRUE(workcycle_test::pump_until([&] { return !cli.only("down 48").empty(); }));
  EXPECT_EQ(raw_state_kbd.modifierBits, KeyboardRawState::RCTRL_BIT | KeyboardRawState::OTHER_KEY_BIT);
  key(XK_b, false);
  key(XK_Control_R, false);
  sentinel();
  EXPECT_EQ(raw_state_kbd.modifierBits, 0u);
  EXPECT_EQ(dev->getRawState().modifierBits, 0u);
}

TEST_F(Keys, AHeldKeyRepeatsAndIsReleasedOnce)
{
  key(XK_a, true);
  // the server's auto-repeat starts after its delay: wait for two repeats
  EXPECT_TRUE(workcycle_test::pump_until([&] { return cli.only("down 30 repeat").size() >= 2; }));
  key(XK_a, false);
  sentinel();
  // A press, two repeats and the release; this also keeps front and back from being called on an
  // empty list.
  ASSERT_GE(cli.calls.size(), 4u);
  EXPECT_EQ(cli.calls.front(), "down 30 97");
  EXPECT_EQ(cli.calls.back(), "up 30");
  for (size_t i = 1; i + 1 < cli.calls.size(); i++)
    EXPECT_EQ(cli.calls[i], "down 30 repeat 97") << i;
}

TEST_F(Keys, LosingTheFocusReleasesAltAndTab)
{
  key(XK_Alt_L, true);
  key(XK_Tab, true);
  sentinel();
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"down 56 0", "down 15 0"}));
  // Both keys are still down on the server, so the two releases that follow must come from the
  // device.
  XSetInputFocus(peer, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(peer, False);
  // Waits on the list instead of the marker, whose own key events follow the focus.
  EXPECT_TRUE(workcycle_test::pump_until([&] { return cli.calls.size() >= 4; }));
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"down 56 0", "down 15 0", "up 15", "up 56"}));
  EXPECT_FALSE(raw_state_kbd.isKeyDown(0x38));
  EXPECT_EQ(raw_state_kbd.modifierBits, 0u);
  // The real releases happen while the focus is elsewhere, hence before focus(); the count of 4
  // then shows that the keys are not released twice.
  key(XK_Tab, false);
  key(XK_Alt_L, false);
  focus();
  sentinel();
  EXPECT_EQ(cli.calls.size(), 4u) << "the releases outside the window send nothing more";
}

TEST_F(Keys, LayoutChangesAreReportedWhenTracked)
{
  ASSERT_EQ(system("setxkbmap us,de"), 0);
  XkbLockGroup(peer, XkbUseCoreKbd, 0);
  XSync(peer, False);
  sentinel();
  cli.calls.clear();
  key(XK_a, true), key(XK_a, false);
  sentinel();
  EXPECT_TRUE(cli.only("layout").empty()) << "nothing before tracking";

  dev->enableLayoutChangeTracking(true);
  EXPECT_EQ(cli.only("layout"), (std::vector<std::string>{"layout us"})) << "enabling always reports";
  // Run in order, each case starting from the group the last one left: 0 to 1 reports de, 1 to 1
  // is silent, 1 to 0 reports us.
  struct Case
  {
    int group;
    std::vector<std::string> layouts;
  } cases[] = {{1, {"layout de"}}, {1, {}}, {0, {"layout us"}}};
  for (const Case &c : cases)
  {
    XkbLockGroup(peer, XkbUseCoreKbd, c.group);
    XSync(peer, False);
    cli.calls.clear();
    key(XK_a, true), key(XK_a, false);
    sentinel();
    EXPECT_EQ(cli.only("layout"), c.layouts) << c.group;
  }
  cli.calls.clear();
  dev->updateLayout(true);
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"layout us"})) << "forced";

  // activation reads the layout too
  XkbLockGroup(peer, XkbUseCoreKbd, 1);
  XSync(peer, False);
  cli.calls.clear();
  intptr_t result = 0;
  // Sent straight to the components, with no key and no pump in between, so the report comes from
  // the activation alone.
  perform_wnd_proc_components(nullptr, VWM_ACTIVATE, 1, 0, result);
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"layout de"}));

  // one layout: group 1 names nothing
  ASSERT_EQ(system("setxkbmap us"), 0);
  XkbLockGroup(peer, XkbUseCoreKbd, 0);
  XSync(peer, False);
  sentinel();
  // Enabling again reports the layout at once; clearing after it leaves only what the switch to
  // group 1 causes.
  dev->enableLayoutChangeTracking(true);
  cli.calls.clear();
  XkbLockGroup(peer, XkbUseCoreKbd, 1);
  XSync(peer, False);
  key(XK_a, true), key(XK_a, false);
  sentinel();
  EXPECT_TRUE(cli.only("layout").empty());

  dev->enableLayoutChangeTracking(false);
  cli.calls.clear();
  // Back to two layouts, so that group 1 does name one and the silence is due to tracking being
  // off.
  ASSERT_EQ(system("setxkbmap us,de"), 0);
  XkbLockGroup(peer, XkbUseCoreKbd, 1);
  XSync(peer, False);
  key(XK_a, true), key(XK_a, false);
  sentinel();
  EXPECT_TRUE(cli.only("layout").empty()) << "tracking off";
}

TEST_F(Keys, LockChangesAreTheServersIndicatorState)
{
  // The reports are compared with the peer's reading instead of a constant, since the bit of an
  // indicator depends on the keymap.
  dev->enableLocksChangeTracking(true);
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"locks " + std::to_string(peerLocks())})) << "enabling always reports";
  const unsigned before = peerLocks();
  cli.calls.clear();
  key(XK_Caps_Lock, true), key(XK_Caps_Lock, false);
  sentinel();
  const unsigned on = peerLocks();
  // If the key lit nothing, on would equal before and the checks below would prove nothing.
  ASSERT_NE(on, before) << "Caps Lock lights an indicator";
  EXPECT_EQ(cli.only("locks"), (std::vector<std::string>{"locks " + std::to_string(on)}));

  cli.calls.clear();
  key(XK_a, true), key(XK_a, false);
  sentinel();
  EXPECT_TRUE(cli.only("locks").empty()) << "unchanged";
  dev->updateLocks(true);
  EXPECT_EQ(cli.only("locks"), (std::vector<std::string>{"locks " + std::to_string(on)})) << "forced";

  // The second press unlocks Caps Lock again, which also leaves the server as the test found it.
  cli.calls.clear();
  key(XK_Caps_Lock, true), key(XK_Caps_Lock, false);
  sentinel();
  EXPECT_EQ(cli.only("locks"), (std::vector<std::string>{"locks " + std::to_string(before)}));
  EXPECT_EQ(peerLocks(), before);
}
