// Check boxes and a context menu on a loaded scene with the standard elements, driven by XTest input on an X
// server of the test's own and drawn through the GUI renderer on the software driver (one driver start):
// ":checked" and ":pushed" rules in read-back pixels, and a context menu right-clicked near the right and
// bottom edges of the 256 x 256 root, flipped inside it, against the CPU rasteriser drawing its rectangles.
#include "../support/stdScenePixels.h"
#include <vestaTest/privateXServer.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdlib.h>
#include <string>

namespace
{
using namespace vegui;
constexpr int W = 256, H = 256;
const E3DCOLOR GREY(0xFF787878u), RED(0xFFFA1414u), BLUE(0xFF1E3CF0u), GREEN(0xFF14E628u);

// A window of the test's own X server; the buttons and keys it receives from XTest go to the scene.
struct XInput
{
  vesta_test::PrivateXServer server;
  std::string prevDisplay;
  Display *dpy = nullptr;
  Window win = 0;
  bool open()
  {
    if (const char *d = getenv("DISPLAY"))
      prevDisplay = d;
    if (!server.start("256x256x24") || !(dpy = XOpenDisplay(nullptr)))
      return false;
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 256, 256, 0, 0, 0);
    XSelectInput(dpy, win, StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    XMapRaised(dpy, win);
    XEvent ev;
    do
      XNextEvent(dpy, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    return true;
  }
  ~XInput()
  {
    if (dpy)
      XCloseDisplay(dpy);
    server.stop();
    if (!prevDisplay.empty())
      setenv("DISPLAY", prevDisplay.c_str(), 1);
  }
  // Waits for the event the fake input makes and hands it to the scene; the keyboard's code is the X one
  // less 8, as the engine's keyboard driver numbers keys.
  void pass(ObjScene &scene, int type)
  {
    for (;;)
    {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == ButtonPress || ev.type == ButtonRelease)
      {
        const int btn = ev.xbutton.button == Button3 ? 1 : 0;
        const bool down = ev.type == ButtonPress;
        scene.onMouseEvent(IEV_MOUSE_MOVE, -1, (short)ev.xbutton.x, (short)ev.xbutton.y, 0);
        scene.onMouseEvent(down ? IEV_MOUSE_DOWN : IEV_MOUSE_UP, btn, (short)ev.xbutton.x, (short)ev.xbutton.y,
          down ? 1 << btn : 0);
      }
      else if (ev.type == KeyPress || ev.type == KeyRelease)
        scene.onKbdEvent(ev.type == KeyPress ? IEV_KBD_DOWN : IEV_KBD_UP, (int)ev.xkey.keycode - 8, 0, 0);
      if (ev.type == type)
        return;
    }
  }
  void button(ObjScene &scene, int x, int y, unsigned b, bool down)
  {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, b, down ? True : False, CurrentTime);
    XSync(dpy, False);
    pass(scene, down ? ButtonPress : ButtonRelease);
  }
  void key(ObjScene &scene, KeySym sym, bool down)
  {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, CurrentTime);
    XSync(dpy, False);
    pass(scene, down ? KeyPress : KeyRelease);
  }
};

struct ControlsPixels : vegui_test::StdScenePixels<ControlsPixels>
{
  static void SetUpTestSuite() { startStdSuite("veGUI controls pixel test", W, H); }
};

const char *const check_scene = R"(
box{ id:t="root" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="c" class:t="cb" position:t="absolute" pos:t="20, 20" size:t="100, 40" behaviour:t="check" }
  box{ id:t="y" class:t="cb" position:t="absolute" pos:t="20, 100" size:t="100, 40" value:t="yes" behaviour:t="check" }
}
)";
const char *const check_css = "#root { background-color: #FF787878; }\n"
                              ".cb { background-color: #FF1E3CF0; }\n"
                              ".cb:checked { background-color: #FFFA1414; }\n"
                              ".cb:pushed { background-color: #FF14E628; }\n";

// The menu's item covers its top third.
const char *const menu_scene = R"(
box{ id:t="cm" position:t="absolute" pos:t="0, 0" size:t="256, 256" behaviour:t="contex-menu"
  box{ id:t="menu" class:t="popup" size:t="80, 60" behaviour:t="popup"
    box{ id:t="mi" position:t="absolute" pos:t="0, 0" size:t="80, 20" behaviour:t="button" } }
}
)";
const char *const menu_css = "#cm { background-color: #FF787878; }\n"
                             "#menu { background-color: #FF1E3CF0; }\n"
                             "#mi { background-color: #FFFA1414; }\n";
} // namespace

TEST_F(ControlsPixels, CheckStatesAndFlippedContextMenuMatchTheCpuRasteriser)
{
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  XInput x;
  if (!x.open())
    GTEST_SKIP() << "no X server of our own";

  std::unique_ptr<ObjScene> s = loadScene(check_scene, check_css, false);
  hostFrame(*s);
  auto checks = [&](E3DCOLOR c, E3DCOLOR y) {
    Boxes o;
    o.box(0, 0, 256, 256, GREY);
    o.box(20, 20, 120, 60, c);
    o.box(20, 100, 120, 140, y);
    return o;
  };
  EXPECT_EQ(checks(BLUE, RED).cpu.compare(hostFrame(*s), 0), "") << "attached: one unchecked, one checked";
  x.button(*s, 50, 40, Button1, true);
  x.button(*s, 50, 40, Button1, false);
  EXPECT_EQ(checks(RED, RED).cpu.compare(hostFrame(*s), 0), "") << "clicked";
  s->selectTrg(s->findObject("y", s->root, PROPID_ID), false, false);
  x.key(*s, XK_space, true);
  EXPECT_EQ(checks(RED, GREEN).cpu.compare(hostFrame(*s), 0), "") << "pushed while the activate key is held";
  x.key(*s, XK_space, false);
  EXPECT_EQ(checks(RED, BLUE).cpu.compare(hostFrame(*s), 0), "") << "unchecked on the release";
  s.reset();

  struct Case
  {
    int x, y;
    int l, t; // where the menu's box lands
  } cases[] = {{30, 40, 30, 40}, {240, 40, 160, 40}, {30, 230, 30, 170}, {240, 230, 160, 170}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    s = loadScene(menu_scene, menu_css, false);
    hostFrame(*s);
    x.button(*s, c.x, c.y, Button3, true);
    x.button(*s, c.x, c.y, Button3, false);
    Boxes o;
    o.box(0, 0, 256, 256, GREY);
    o.box((float)c.l, (float)c.t, (float)c.l + 80, (float)c.t + 60, BLUE);
    o.box((float)c.l, (float)c.t, (float)c.l + 80, (float)c.t + 20, RED);
    EXPECT_EQ(o.cpu.compare(hostFrame(*s), 0), "");
    // An item click closes it.
    x.button(*s, c.l + 10, c.t + 10, Button1, true);
    x.button(*s, c.l + 10, c.t + 10, Button1, false);
    Boxes closed;
    closed.box(0, 0, 256, 256, GREY);
    EXPECT_EQ(closed.cpu.compare(hostFrame(*s), 0), "") << "closed by its item";
    s.reset();
  }
}
