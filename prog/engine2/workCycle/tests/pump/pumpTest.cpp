// The event pump under an X server of its own: real input from XTest and xdotool, focus and client
// messages from a peer, and what reaches a recording window-procedure component.
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <driverLikeWindow.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <functional>
#include <string>
#include <vector>

namespace
{
struct Msg
{
  unsigned msg;
  intptr_t w, l;
  bool operator==(const Msg &o) const { return msg == o.msg && w == o.w && l == o.l; }
};
std::ostream &operator<<(std::ostream &os, const Msg &m) { return os << "(" << m.msg << ", " << m.w << ", " << m.l << ")"; }

struct Recorder : IWndProcComponent
{
  std::vector<Msg> got;
  void *hwnd = nullptr;
  int process(void *h, unsigned msg, uintptr_t wparam, intptr_t lparam, intptr_t &) override
  {
    hwnd = h;
    got.push_back({msg, (intptr_t)wparam, lparam});
    return PROCEED_OTHER_COMPONENTS;
  }
  std::vector<Msg> only(std::initializer_list<unsigned> kinds) const
  {
    std::vector<Msg> r;
    for (const Msg &m : got)
      for (unsigned k : kinds)
        if (m.msg == k)
          r.push_back(m);
    return r;
  }
  int count(const Msg &m) const
  {
    int n = 0;
    for (const Msg &g : got)
      n += g == m;
    return n;
  }
};

// One X server of the program's own for every test here: focus, redirects and selections are server-wide.
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("320x240x24"); }
  void TearDown() override { server.stop(); }
};
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

struct Pump : testing::Test
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  Recorder rec;

  void SetUp() override
  {
    workcycle_test::d3d_double().reset();
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = true;
    peer = XOpenDisplay(nullptr);
    if (!peer)
      GTEST_SKIP() << "no X server";
    int ev, err, major, minor;
    ASSERT_TRUE(XTestQueryExtension(peer, &ev, &err, &major, &minor));
    open(false, true);
  }
  void open(bool fullscreen, bool im)
  {
    window.close();
    ASSERT_TRUE(window.open(64, 64, fullscreen, im));
    add_wnd_proc_component(&rec);
    // Focus and pointer on the window, as for a user working in it.
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(peer, -1, 10, 10, CurrentTime);
    XSync(peer, False);
    sentinel();
    rec.got.clear();
  }
  void TearDown() override
  {
    del_wnd_proc_component(&rec);
    window.close();
    if (peer)
      XCloseDisplay(peer);
  }

  // A key that no test uses, pressed and released through the same input path as the events before it:
  // once its release is posted, everything sent before it has been handled. Its messages are dropped.
  void sentinel()
  {
    const int code = XKeysymToKeycode(peer, XK_F12);
    XTestFakeKeyEvent(peer, code, True, CurrentTime);
    XTestFakeKeyEvent(peer, code, False, CurrentTime);
    XSync(peer, False);
    EXPECT_TRUE(workcycle_test::pump_until([&] { return rec.count({13, code, 0}) > 0; })) << "the sentinel key came back";
    std::vector<Msg> kept;
    for (const Msg &m : rec.got)
      if (!((m.msg == 12 || m.msg == 13) && m.w == code))
        kept.push_back(m);
    rec.got = kept;
  }
  void click(unsigned button)
  {
    XTestFakeButtonEvent(peer, button, True, CurrentTime);
    XTestFakeButtonEvent(peer, button, False, CurrentTime);
    XSync(peer, False);
  }
  void sendFocus(int type, int mode, int detail)
  {
    XEvent e = {};
    e.xfocus.type = type;
    e.xfocus.window = x11.window;
    e.xfocus.mode = mode;
    e.xfocus.detail = detail;
    XSendEvent(peer, x11.window, False, FocusChangeMask, &e);
    XSync(peer, False);
  }
};
} // namespace

TEST_F(Pump, ButtonsBecomeIndexesAndTheWheelSteps)
{
  struct Row
  {
    unsigned button;
    std::vector<Msg> posted;
  } rows[] = {
    {1, {{9, 0, 0}, {10, 0, 0}}},
    {3, {{9, 1, 0}, {10, 1, 0}}},
    {2, {{9, 2, 0}, {10, 2, 0}}},
    {8, {{9, 3, 0}, {10, 3, 0}}},
    {9, {{9, 4, 0}, {10, 4, 0}}},
    {4, {{11, 100, 0}}},   // no release: it gave a spurious left-button release
    {5, {{11, -100, 0}}},
    {6, {}},               // the horizontal wheel has no index
    {7, {}},
  };
  for (const Row &r : rows)
  {
    rec.got.clear();
    click(r.button);
    sentinel();
    EXPECT_EQ(rec.only({9, 10, 11}), r.posted) << "button " << r.button;
    EXPECT_EQ(rec.hwnd, (void *)&x11.window);
  }
}

TEST_F(Pump, MotionPostsOnlyWhileActive)
{
  XTestFakeMotionEvent(peer, -1, 20, 20, CurrentTime);
  XSync(peer, False);
  sentinel();
  EXPECT_GE(rec.count({8, 0, 0}), 1);
  rec.got.clear();
  workcycle_internal::application_active = false;
  XTestFakeMotionEvent(peer, -1, 30, 30, CurrentTime);
  XTestFakeMotionEvent(peer, -1, 200, 200, CurrentTime); // and out: LeaveNotify
  XSync(peer, False);
  sentinel();
  EXPECT_EQ(rec.count({8, 0, 0}), 0);
}

TEST_F(Pump, KeyHeldDownRepeatsPressesAndReleasesOnce)
{
  const int code = XKeysymToKeycode(peer, XK_a);
  rec.got.clear();
  ASSERT_EQ(system("xdotool keydown a"), 0);
  // The server repeats the key while it is held: wait until it has, then a little longer.
  const int64_t t0 = ref_time_ticks();
  workcycle_test::pump_until([&] { return get_time_usec(t0) >= 1200000; });
  ASSERT_EQ(system("xdotool keyup a"), 0);
  sentinel();
  EXPECT_GE(rec.count({12, code, 'a'}), 3) << "repeats while held";
  std::string seq;
  for (const Msg &m : rec.only({12, 13}))
    seq += m.msg == 12 ? 'P' : 'R';
  EXPECT_EQ(rec.count({13, code, 0}), 1) << "one release, when it really is released: " << seq;
  ASSERT_FALSE(rec.only({12, 13}).empty());
  EXPECT_EQ(rec.only({12, 13}).back(), (Msg{13, code, 0}));
}

TEST_F(Pump, KeysWithoutAnInputContext)
{
  open(false, false);
  ASSERT_EQ(x11.inputContext, nullptr);
  const int code = XKeysymToKeycode(peer, XK_b);
  XTestFakeKeyEvent(peer, code, True, CurrentTime);
  XTestFakeKeyEvent(peer, code, False, CurrentTime);
  XSync(peer, False);
  sentinel();
  EXPECT_EQ(rec.only({12, 13}), (std::vector<Msg>{{12, code, 'b'}, {13, code, 0}}));
}

TEST_F(Pump, FocusChangesFromGrabsAndInferiorsAreIgnored)
{
  struct Row
  {
    int type, mode, detail;
    std::vector<Msg> posted;
  } rows[] = {
    {FocusOut, NotifyGrab, NotifyAncestor, {}},
    {FocusOut, NotifyUngrab, NotifyAncestor, {}},
    {FocusOut, NotifyNormal, NotifyInferior, {}},
    {FocusOut, NotifyNormal, NotifyAncestor, {{6, 0, 0}}},
    {FocusIn, NotifyGrab, NotifyAncestor, {}},
    {FocusIn, NotifyNormal, NotifyInferior, {}},
    {FocusIn, NotifyNormal, NotifyAncestor, {{6, 1, 0}}},
  };
  for (const Row &r : rows)
  {
    rec.got.clear();
    sendFocus(r.type, r.mode, r.detail);
    sentinel();
    EXPECT_EQ(rec.only({6}), r.posted) << r.type << " " << r.mode << " " << r.detail;
  }
}

TEST_F(Pump, ActivationFollowsTheFocus)
{
  sendFocus(FocusOut, NotifyNormal, NotifyAncestor);
  sentinel();
  EXPECT_FALSE(workcycle_internal::application_active);
  EXPECT_FALSE(vgs_app_active);
  sendFocus(FocusIn, NotifyNormal, NotifyAncestor);
  sentinel();
  EXPECT_TRUE(workcycle_internal::application_active);
  EXPECT_TRUE(vgs_app_active);
}

namespace
{
// A peer that holds SubstructureRedirect on the root, as a window manager does.
struct RedirectingPeer
{
  Display *d = XOpenDisplay(nullptr);
  std::vector<XClientMessageEvent> got;
  RedirectingPeer()
  {
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);
  }
  ~RedirectingPeer() { XCloseDisplay(d); }
  bool waitFor(Atom type)
  {
    return workcycle_test::pump_until([&] {
      while (XPending(d))
      {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage)
          got.push_back(e.xclient);
      }
      for (auto &m : got)
        if (m.message_type == type || (Atom)m.data.l[0] == type)
          return true;
      return false;
    });
  }
};
} // namespace

TEST_F(Pump, PingIsEchoedToTheRoot)
{
  RedirectingPeer wm;
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = x11.window;
  e.xclient.message_type = XInternAtom(wm.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)x11.netWmPingAtom;
  e.xclient.data.l[1] = 1234;
  e.xclient.data.l[2] = (long)x11.window;
  XSendEvent(wm.d, x11.window, False, NoEventMask, &e);
  XSync(wm.d, False);
  ASSERT_TRUE(wm.waitFor(x11.netWmPingAtom));
  const XClientMessageEvent &echo = wm.got.back();
  EXPECT_EQ(echo.window, x11.rootWindow);
  EXPECT_EQ(echo.data.l[1], 1234);
  EXPECT_TRUE(rec.only({6, 8, 9, 10, 11, 12, 13}).empty());
}

TEST_F(Pump, FullScreenFocusLossIconifies)
{
  open(true, true);
  const Atom changeState = XInternAtom(peer, "WM_CHANGE_STATE", False);
  {
    RedirectingPeer wm;
    sendFocus(FocusOut, NotifyNormal, NotifyAncestor);
    ASSERT_TRUE(wm.waitFor(changeState));
    const XClientMessageEvent &m = wm.got.back();
    EXPECT_EQ(m.window, x11.window);
    EXPECT_EQ(m.data.l[0], IconicState);
    EXPECT_EQ(rec.only({6}), (std::vector<Msg>{{6, 0, 0}}));
  }

  // A window that is not full screen stays as it is.
  open(false, true);
  RedirectingPeer wm2;
  sendFocus(FocusOut, NotifyNormal, NotifyAncestor);
  sentinel();
  XSync(wm2.d, False);
  while (XPending(wm2.d))
  {
    XEvent e;
    XNextEvent(wm2.d, &e);
    EXPECT_FALSE(e.type == ClientMessage && e.xclient.message_type == changeState);
  }
}

TEST_F(Pump, ReleaseFollowedByThePressOfARepeatIsDropped)
{
  const int a = XKeysymToKeycode(peer, XK_a), b = XKeysymToKeycode(peer, XK_b);
  struct Row
  {
    int nextType, nextCode;
    Time nextTime;
    int released; // messages 13 for 'a'
  } rows[] = {
    {KeyPress, a, 1000, 0},   // a repeat: the press that follows is handled normally
    {KeyPress, a, 1001, 1},   // another moment: a real release and a new press
    {KeyPress, b, 1000, 1},   // another key
    {KeyRelease, b, 1000, 1}, // not a press
  };
  for (const Row &r : rows)
  {
    rec.got.clear();
    XEvent e = {};
    e.xkey.type = KeyRelease;
    e.xkey.window = x11.window;
    e.xkey.root = x11.rootWindow;
    e.xkey.keycode = a;
    e.xkey.time = 1000;
    e.xkey.same_screen = True;
    XSendEvent(peer, x11.window, False, KeyReleaseMask, &e);
    e.xkey.type = r.nextType;
    e.xkey.keycode = r.nextCode;
    e.xkey.time = r.nextTime;
    XSendEvent(peer, x11.window, False, KeyPressMask | KeyReleaseMask, &e);
    // Both in the queue before the pump looks: the peer's requests are done before our round trip returns.
    XSync(peer, False);
    XSync(x11.rootDisplay, False);
    workcycle_internal::idle_loop();
    EXPECT_EQ(rec.count({13, a, 0}), r.released) << r.nextType << " " << r.nextCode << " " << r.nextTime;
    EXPECT_EQ(rec.only({12}).size(), r.nextType == KeyPress ? 1u : 0u);
  }
}
