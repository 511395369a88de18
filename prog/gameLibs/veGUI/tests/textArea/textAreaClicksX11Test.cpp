// Link clicks from real X input: xdotool presses on a window of an X server of the test's own, and the
// window's button events handed to the scene at their coordinates.
#include "textAreaFixture.h"
#include <vestaTest/privateXServer.h>

#include <X11/Xlib.h>

namespace
{
using namespace textarea_test;

struct XWindow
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
    XSelectInput(dpy, win, StructureNotifyMask | ButtonPressMask | ButtonReleaseMask);
    XMapRaised(dpy, win);
    XEvent ev;
    do
      XNextEvent(dpy, &ev);
    while (ev.type != MapNotify);
    return true;
  }
  ~XWindow()
  {
    if (dpy)
      XCloseDisplay(dpy);
    server.stop();
    if (!prevDisplay.empty())
      setenv("DISPLAY", prevDisplay.c_str(), 1);
  }
  // Clicks (press and release) button at (x, y) of the window; the scene gets both events, with a frame
  // after each.
  void click(SceneHarness &h, int button, int x, int y)
  {
    const std::string cmd = "xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " " +
                            std::to_string(y) + " click " + std::to_string(button);
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (bool released = false; !released;)
    {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != ButtonPress && ev.type != ButtonRelease)
        continue;
      const XButtonEvent &b = ev.xbutton;
      const int btn = b.button == Button1 ? 0 : b.button == Button3 ? 1 : 2;
      const bool up = ev.type == ButtonRelease;
      h.scene->onMouseEvent(up ? IEV_MOUSE_UP : IEV_MOUSE_DOWN, btn, (short)b.x, (short)b.y, up ? 0 : 1 << btn);
      h.frame();
      released = up;
    }
  }
};

TEST_F(TextAreaFixture, LinkClicksFromRealXInput)
{
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  XWindow x;
  ASSERT_TRUE(x.open());
  Object *o = area("pos:t=\"20, 30\" width:t=\"200\" padding:t=\"4\"");
  ASSERT_NE(o, nullptr);
  set_value_str(o, "see <link=news:7>the news</link> today<br>second line");
  settle();
  h->scene->userEventNotify = &links;
  RendElemTextArea *e = elem(o);
  ASSERT_EQ(e->lines.size(), 2);
  const int top = e->y + e->paddingT, left = e->x + e->lines[0]->x, lh0 = e->lines[0]->height;

  struct Case
  {
    const char *name;
    int button, x, y;
    std::vector<std::string> events; // the press sends them; no release sends any
  };
  const Case cases[] = {
    {"left press on the link", 1, left + 6 * cw, top + 3, {"7:news:7:1"}},
    {"right press on the link", 3, left + 9 * cw, top + lh0 / 2, {"8:news:7:1"}},
    {"the row just below the line", 1, left + 6 * cw, top + lh0 + 1, {}},
    {"left of the first piece", 1, left - 2, top + 3, {}},
    {"a piece without a link", 1, left + cw, top + 3, {}},
    {"the second line", 1, left + 2 * cw, top + lh0 + 2 + 3, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    x.click(*h, c.button, c.x, c.y);
    EXPECT_EQ(links.got, c.events);
    links.got.clear();
  }
  h->scene->userEventNotify = h.get();
}
} // namespace
