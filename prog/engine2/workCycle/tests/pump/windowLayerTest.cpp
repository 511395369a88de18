/*
 * Exercises the X11 window layer against a live server, with two clients in one process:
 * DriverLikeWindow makes the main window on the layer's connection, and a second connection reads
 * its properties and sends it events. The server orders requests within one connection only, so
 * the writing side is synced before the other side looks. The layer handles its events when
 * idle_loop runs, so tests that wait for an effect pump it in a bounded loop. Closing ends the
 * program, so those cases run in child processes that report through their exit code and stderr.
 */
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <d3dDouble.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>

#include <gtest/gtest.h>
// Xlib's macros (None, Bool...) clash with gtest names: include it after gtest.
#include <driverLikeWindow.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
class WindowLayerTest : public testing::Test
{
protected:
  Display *peer = nullptr; // a second X client, as another program would be
  workcycle_test::DriverLikeWindow window;
  void SetUp() override
  {
    if (!window.open(64, 48))
      GTEST_SKIP() << "no X display";
    peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr);
  }
  void TearDown() override
  {
    // TearDown also runs after SetUp skipped or failed, when peer is still null.
    if (peer)
      XCloseDisplay(peer);
    window.close();
  }
  // The layer hands out the address of the X window id, hence the cast and dereference. A window
  // must be open, or this reads through null.
  Window main_window() { return *(Window *)win32_get_main_wnd(); }

  std::string prop(Atom name, Atom *type_out = nullptr)
  {
    Display *d = workcycle_internal::get_root_display();
    XSync(d, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::string s = "<none>";
    // The length counts 32-bit units, so at most 4096 bytes come back. The element count equals
    // the byte count for format 8 data, which text properties use.
    if (XGetWindowProperty(peer, main_window(), name, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after,
          &data) == Success &&
        type != None)
      s.assign((const char *)data, items);
    if (data)
      XFree(data);
    if (type_out)
      *type_out = type;
    return s;
  }
  // The caller owns both strings and must XFree them. The zeroed struct leaves null pointers when
  // the window has no class hint.
  XClassHint class_hint()
  {
    XSync(workcycle_internal::get_root_display(), False);
    XClassHint h = {};
    XGetClassHint(peer, main_window(), &h);
    return h;
  }
  // Picks the instance name (true) or the class (false), copying it before both strings are freed.
  std::string hint_str(bool name)
  {
    XClassHint h = class_hint();
    std::string s = (name ? h.res_name : h.res_class) ? (name ? h.res_name : h.res_class) : "<null>";
    if (h.res_name)
      XFree(h.res_name);
    if (h.res_class)
      XFree(h.res_class);
    return s;
  }

  // Asks the main window, as owner of CLIPBOARD, for a target; returns the property type and the data.
  bool request(const char *target, Atom *type, std::vector<unsigned char> &data, int *format)
  {
    Display *d = workcycle_internal::get_root_display();
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    // Ownership has to reach the server before the peer asks. Without the sync the request could
    // overtake it on the other connection and go to a former owner, or to none.
    XSetSelectionOwner(d, clipboard, main_window(), CurrentTime);
    XSync(d, False);

    // The requesting window belongs to the peer, so the SelectionNotify lands in the peer's queue
    // and the answer in a property of this window.
    Window w = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
    Atom prop_name = XInternAtom(peer, "TEST_SEL", False);
    XConvertSelection(peer, XInternAtom(peer, "CLIPBOARD", False), XInternAtom(peer, target, False), prop_name, w,
      CurrentTime);
    XFlush(peer);
    bool got = false;
    XEvent ev;
    int64_t t0 = ref_time_ticks();
    // One thread plays both sides: idle_loop lets the layer answer, then the peer's queue is
    // drained. A blocking XNextEvent without the pump would wait for an answer that this same
    // thread has to give.
    while (!got && get_time_usec(t0) < 5000000)
    {
      workcycle_internal::idle_loop();
      while (XPending(peer))
      {
        XNextEvent(peer, &ev);
        if (ev.type == SelectionNotify)
          got = true;
      }
      sleep_msec(1);
    }
    if (!got)
      return false;
    *type = None;
    data.clear();
    // A refusal is still an answer: the result is true, with the type None and no data. False
    // means that no answer came within 5 s.
    if (ev.xselection.property == None)
      return true;
    unsigned long items = 0, after = 0;
    unsigned char *p = nullptr;
    XGetWindowProperty(peer, w, prop_name, 0, 1024, False, AnyPropertyType, type, format, &items, &after, &p);
    // Xlib returns format 32 items as an array of long, whatever the size of long. Two atoms
    // therefore take 16 bytes where long has 8.
    size_t unit = *format == 32 ? sizeof(long) : (*format == 16 ? 2 : 1);
    if (p)
      data.assign(p, p + items * unit);
    if (p)
      XFree(p);
    XDestroyWindow(peer, w);
    return true;
  }
};
} // namespace

TEST_F(WindowLayerTest, DisplayAndMainWindow)
{
  EXPECT_NE(workcycle_internal::get_root_display(), nullptr);
  // Fatal on failure, because main_window() dereferences this pointer.
  ASSERT_NE(win32_get_main_wnd(), nullptr);
  EXPECT_NE(main_window(), 0u);
  workcycle_internal::idle_loop(); // nothing pending that ends the program
}

// The events after which the window's content must be drawn again raise the redraw serial; a move, which
// keeps the content, does not.
TEST_F(WindowLayerTest, EventsThatLoseTheContentRaiseTheRedrawSerial)
{
  Display *d = workcycle_internal::get_root_display();
  const Window w = main_window();
  // What opening the window sent is taken first.
  for (int i = 0; i < 50; i++)
  {
    XSync(d, False);
    workcycle_internal::idle_loop();
    sleep_msec(2);
  }
  const auto expose = [&] {
    XEvent ev = {};
    ev.xexpose.type = Expose;
    ev.xexpose.window = w;
    ev.xexpose.width = 10, ev.xexpose.height = 10;
    XSendEvent(peer, w, False, ExposureMask, &ev);
  };
  struct Case
  {
    const char *what;
    std::function<void()> act;
    bool raises;
  } cases[] = {
    {"nothing", [] {}, false},
    {"a move", [&] { XMoveWindow(peer, w, 5, 7); }, false},
    {"an expose", expose, true},
    {"a resize", [&] { XResizeWindow(peer, w, 80, 60); }, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const unsigned before = workcycle_internal::window_redraw_serial;
    c.act();
    // Gets the peer's request processed first, so that the layer's own sync below can already
    // collect the resulting event.
    XSync(peer, False);
    bool raised = false;
    // A case that raises ends the loop early. One that must not raise uses up all 100 rounds,
    // about 200 ms, before the unchanged serial counts as proof.
    for (int i = 0; i < 100 && !raised; i++)
    {
      XSync(d, False);
      workcycle_internal::idle_loop();
      raised = workcycle_internal::window_redraw_serial != before;
      if (!raised)
        sleep_msec(2);
    }
    EXPECT_EQ(raised, c.raises);
  }
}

TEST_F(WindowLayerTest, TitlesThroughTheKernelCalls)
{
  Atom utf8 = XInternAtom(peer, "UTF8_STRING", False);
  Atom net_wm_name = XInternAtom(peer, "_NET_WM_NAME", False);
  Atom type;
  // The UTF-8 call must set the typed _NET_WM_NAME and, with no tooltip given, use the title for
  // both halves of the class hint.
  win32_set_window_title_utf8("Grüße");
  EXPECT_EQ(prop(net_wm_name, &type), "Grüße");
  EXPECT_EQ(type, utf8);
  EXPECT_EQ(hint_str(true), "Grüße");
  EXPECT_EQ(hint_str(false), "Grüße");

  win32_set_window_title("local title");
  EXPECT_EQ(prop(XA_WM_NAME), "local title");
  EXPECT_EQ(hint_str(true), "local title");

  // The tooltip travels in the class hint while the title stays in _NET_WM_NAME. A null tooltip
  // falls back to the title.
  win32_set_window_title_tooltip_utf8("with tip", "the tip");
  EXPECT_EQ(prop(net_wm_name), "with tip");
  EXPECT_EQ(hint_str(true), "the tip");
  EXPECT_EQ(hint_str(false), "the tip");
  win32_set_window_title_tooltip_utf8("no tip", nullptr);
  EXPECT_EQ(hint_str(true), "no tip");
}

TEST_F(WindowLayerTest, AnswersSelectionRequests)
{
  Display *d = workcycle_internal::get_root_display();
  const char text[] = "clip text";
  // The layer takes the clipboard text from cut buffer 0 on the root window, so the test stores it
  // there directly.
  XChangeProperty(d, DefaultRootWindow(d), XA_CUT_BUFFER0, XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
    (const unsigned char *)text, (int)strlen(text));
  XSync(d, False);

  Atom type;
  int format = 0;
  std::vector<unsigned char> data;
  ASSERT_TRUE(request("TARGETS", &type, data, &format));
  EXPECT_EQ(type, XA_ATOM);
  ASSERT_EQ(data.size(), 2 * sizeof(long));
  const long *atoms = (const long *)data.data();
  EXPECT_EQ((Atom)atoms[0], XInternAtom(peer, "TARGETS", False));
  EXPECT_EQ((Atom)atoms[1], XInternAtom(peer, "UTF8_STRING", False));

  ASSERT_TRUE(request("UTF8_STRING", &type, data, &format));
  EXPECT_EQ(type, XInternAtom(peer, "UTF8_STRING", False));
  EXPECT_EQ(std::string(data.begin(), data.end()), "clip text");

  // A target the cut buffer does not hold is refused with the property None.
  ASSERT_TRUE(request("text/html", &type, data, &format));
  EXPECT_EQ(type, (Atom)None);
  EXPECT_TRUE(data.empty());
}

TEST_F(WindowLayerTest, LongClipboardTextsAreServedTooLongOnesRefused)
{
  Display *d = workcycle_internal::get_root_display();
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  struct Row
  {
    // 8 MiB must be served, and one byte more than 16 MiB must be refused.
    size_t size;
    bool served;
  } rows[] = {{8u << 20, true}, {(16u << 20) + 1, false}};
  for (const Row &r : rows)
  {
    // Written in pieces: one request may not carry it all.
    const std::string chunk(1 << 20, 'x');
    // Replacing with zero bytes empties the buffer and fixes its type and format, which the
    // appends must match. The second row then takes 17 appends: 16 full pieces and one of a single
    // byte.
    XChangeProperty(d, DefaultRootWindow(d), XA_CUT_BUFFER0, utf8, 8, PropModeReplace, nullptr, 0);
    for (size_t done = 0; done < r.size; done += chunk.size())
      XChangeProperty(d, DefaultRootWindow(d), XA_CUT_BUFFER0, utf8, 8, PropModeAppend, (const unsigned char *)chunk.data(),
        (int)std::min(chunk.size(), r.size - done));
    XSync(d, False);
    Atom type;
    int format = 0;
    std::vector<unsigned char> data;
    ASSERT_TRUE(request("UTF8_STRING", &type, data, &format));
    // Only the type is compared, since request() fetches no more than the first 4096 bytes.
    EXPECT_EQ(type, r.served ? utf8 : (Atom)None) << r.size;
  }
  // A property of the root window outlives this client, so the large text would otherwise stay in
  // the server.
  XDeleteProperty(d, DefaultRootWindow(d), XA_CUT_BUFFER0);
  XSync(d, False);
}

// The child makes the window itself: a connection inherited from the parent must not be shared.
struct RefusingGui : IVestaGuiManager
{
  void act() override {}
  void beforeRender(int) override {}
  void draw(int) override {}
  void getDrawFlags(bool &, bool &) override {}
  bool asked = false;
  bool canClose() override
  {
    fprintf(stderr, "canClose asked\n");
    asked = true;
    return false;
  }
  bool canActScene() override { return true; }
  void drawFps(float, float, float) override {}
};

// Runs in the child and does not return. An accepted close ends the program inside idle_loop, exit
// code 3 means the program was still running after the wait or the refusal, and 4 means no window
// could be opened.
static void close_child(bool destroy, bool refuse = false)
{
  static RefusingGui gui;
  if (refuse)
    vesta_gui_manager = &gui;
  // What the close path did, once the program ends (the double made first, so that it outlives the report).
  workcycle_test::d3d_double().reset();
  atexit([] {
    fprintf(stderr, "main window now %p; driver calls: %s\n", win32_get_main_wnd(),
      workcycle_test::d3d_double().joined(",").c_str());
  });
  set_debug_console_handle((intptr_t)stderr);
  start_classic_debug_system(nullptr);
  // Constructed after the exit report is registered, so its destructor, and with it close(), runs
  // before the report is printed.
  static workcycle_test::DriverLikeWindow window;
  if (!window.open(10, 10))
    _exit(4);
  Display *d = workcycle_internal::get_root_display();
  Window w = *(Window *)win32_get_main_wnd();
  if (destroy)
    XDestroyWindow(d, w);
  else
  {
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    // With an empty event mask the server sends the event to the client that created the window,
    // here the layer's own connection.
    XSendEvent(d, w, False, NoEventMask, &ev);
  }
  XSync(d, False);
  for (int i = 0; i < 1000; i++)
  {
    workcycle_internal::idle_loop();
    if (gui.asked)
      break;
    sleep_msec(2);
  }
  // _exit skips the atexit report and the static destructors, so a child that ends here prints no
  // "main window now" line.
  _exit(3);
}

TEST(WindowLayerClose, CloseRequestAndDestructionEndTheProgram)
{
  // The probe stays open until the children are done: were it the server's last client, its close could
  // reset a server started without -noreset just as a child connects, and that child would be refused.
  Display *probe = XOpenDisplay(nullptr);
  if (!probe)
    GTEST_SKIP() << "no X display";
  // Both messages must appear in this order, with any lines between them. "(nil)" is how glibc
  // prints a null pointer for %p.
  const char *closed = "main window close signal received!(.|\n)*main window now \\(nil\\); driver calls: window_destroyed";
  EXPECT_EXIT(close_child(false), testing::ExitedWithCode(0), closed);
  EXPECT_EXIT(close_child(true), testing::ExitedWithCode(0), closed);
  // A GUI manager that refuses keeps the window: the child runs on to its own end.
  EXPECT_EXIT(close_child(false, true), testing::ExitedWithCode(3), "canClose asked");
  XCloseDisplay(probe);
}

TEST(WindowLayerNoDisplay, CallsWithoutAWindowDoNothing)
{
  // Needs a process with no window open. The fixture's tests keep to that, as their TearDown
  // closes the window and disconnects.
  EXPECT_EQ(win32_get_main_wnd(), nullptr);
  workcycle_internal::idle_loop();
  EXPECT_EQ(workcycle_internal::set_title("x", true), 0);
  EXPECT_EQ(workcycle_internal::set_title_tooltip("x", "y", false), 0);
  EXPECT_EQ(workcycle_internal::get_root_display(), nullptr);
}
