// The render window on the X server, read back by a second client; the video mode list and the display
// mode check against what the server's RandR offers; the input context across recreations.
#include "presentTestEnv.h"
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>
// Xlib's macros clash with gtest names: include it after gtest.
#include <drv3d/linux/x11.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

// Input methods and contexts opened and closed by the code under test, counted on their way to Xlib.
static int live_ics = 0, live_ims = 0;

// Being defined in the program under Xlib's own name, this is found before the library's function
// and sees the calls made to it. RTLD_NEXT looks past this definition; a plain lookup by name
// would find this function again and recurse.
extern "C" XIC XCreateIC(XIM im, ...)
{
  using Fn = XIC (*)(XIM, ...);
  static Fn real = (Fn)dlsym(RTLD_NEXT, "XCreateIC");
  // A variable argument list cannot be handed on to another variadic function, so it is unpacked
  // into room for four name and value pairs. The zeros matter: a slot that is not filled must read
  // as the end of the list.
  void *a[8] = {};
  va_list ap;
  va_start(ap, im);
  for (int i = 0; i < 8; i += 2)
  {
    a[i] = va_arg(ap, void *);
    // A null name ends the list and has no value after it; reading on would go past the caller's
    // arguments.
    if (!a[i])
      break;
    a[i + 1] = va_arg(ap, void *);
  }
  va_end(ap);
  // With two pairs, a[0] to a[3] are filled and the null in a[4] ends the list for Xlib. The last
  // nullptr is needed when all eight slots are taken.
  XIC ic = real(im, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nullptr);
  // Adds one only for a context that was really made, so a refused creation leaves the count
  // balanced.
  live_ics += ic != nullptr;
  return ic;
}
extern "C" void XDestroyIC(XIC ic)
{
  static auto real = (void (*)(XIC))dlsym(RTLD_NEXT, "XDestroyIC");
  live_ics -= ic != nullptr;
  real(ic);
}
// The database type is written out as the struct pointer behind Xlib's XrmDatabase, so the
// signature matches the library's declaration without its resource header.
extern "C" XIM XOpenIM(Display *d, struct _XrmHashBucketRec *db, char *name, char *cls)
{
  static auto real = (XIM(*)(Display *, struct _XrmHashBucketRec *, char *, char *))dlsym(RTLD_NEXT, "XOpenIM");
  XIM im = real(d, db, name, cls);
  live_ims += im != nullptr;
  return im;
}
extern "C" Status XCloseIM(XIM im)
{
  static auto real = (Status(*)(XIM))dlsym(RTLD_NEXT, "XCloseIM");
  live_ims -= im != nullptr;
  return real(im);
}

namespace
{
// The program's tests redirect maps, name the primary output and resize windows: they get a server of
// their own when Xvfb is at hand (else the given display is used).
struct PrivateDisplay : ::testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override
  {
    // With no display given, nothing is started, and the tests that need one skip themselves.
    if (getenv("DISPLAY"))
      server.start("1280x1024x24");
  }
  void TearDown() override { server.stop(); }
};
::testing::Environment *const private_display = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

// Works with two connections: the driver's own, x11, and peer, which sees only what has reached
// the server. The window state and the settings are the program's globals, so each test must leave
// them as it found them.
struct RenderWindow : ::testing::Test
{
  VestaSettingsBlkHolder holder;
  vesta_test::CheckCaptureHooks hooks;
  Display *peer = nullptr; // a second client, as the window manager would be
  WindowState &ws = api_state.windowState;

  void SetUp() override
  {
    // A skip in SetUp still runs TearDown, which is why the pointers are checked for null there.
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display";
    CheckCapture::clear();
    hooks.install();
    ASSERT_TRUE(vk_present_test::connect_x11());
    // Cleared a second time so that refused connection attempts leave no messages in the tests'
    // counts.
    CheckCapture::clear();
    peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr);
    ws = WindowState();
    // The bytes c3 a9 are one accented letter in UTF-8, so the title shows whether the text
    // reaches the server unchanged.
    ws.title = "Vesta \xc3\xa9t\xc3\xa9";
    ws.width = 320;
    ws.height = 200;
    ws.windowed = true;
  }
  void TearDown() override
  {
    if (peer)
      XCloseDisplay(peer);
    // A test may have disconnected already.
    if (x11.rootDisplay)
      x11.disconnect();
    ws = WindowState();
    // A test that shortens the wait may leave early on a failed ASSERT, so the limit is put back
    // here as well.
    WindowState::mapWaitTimeoutMs = 5000;
    hooks.restore();
    get_settings_blk()->clearData();
  }

  // Reads a property of 32-bit items through the second client, up to 64 of them; a missing
  // property or one of another format gives an empty list.
  std::vector<unsigned long> prop32(Window w, const char *name, Atom *type_out = nullptr)
  {
    // Requests on two connections have no order between them. The driver's must have been handled
    // by the server before the peer asks, or the peer could read an older state.
    XSync(x11.rootDisplay, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> r;
    // Xlib hands out items of format 32 as an array of long, eight bytes each on 64-bit Linux, so
    // the data must not be read as uint32_t.
    if (XGetWindowProperty(peer, w, XInternAtom(peer, name, False), 0, 64, False, AnyPropertyType, &type, &format, &items, &after,
          &data) == Success &&
        format == 32)
      r.assign((unsigned long *)data, (unsigned long *)data + items);
    // The buffer belongs to the caller even when the format was not the wanted one.
    if (data)
      XFree(data);
    if (type_out)
      *type_out = type;
    return r;
  }
  std::string prop8(Window w, const char *name, Atom *type_out = nullptr)
  {
    XSync(x11.rootDisplay, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // Tells a property that is missing from one that is present but empty.
    std::string r = "<none>";
    if (XGetWindowProperty(peer, w, XInternAtom(peer, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &items,
          &after, &data) == Success &&
        format == 8)
      r.assign((const char *)data, items);
    if (data)
      XFree(data);
    if (type_out)
      *type_out = type;
    return r;
  }
  // Atom numbers are given out by the server as names come up, so the tests compare names, which
  // are the same on every server.
  std::vector<std::string> atomNames(const std::vector<unsigned long> &atoms)
  {
    std::vector<std::string> r;
    for (unsigned long a : atoms)
    {
      char *n = XGetAtomName(peer, (Atom)a);
      r.push_back(n ? n : "?");
      if (n)
        XFree(n);
    }
    return r;
  }
};

TEST_F(RenderWindow, WindowCarriesItsPropertiesHintsAndProtocols)
{
  ASSERT_TRUE(ws.setRenderWindowParams());
  EXPECT_TRUE(ws.windowCreated);
  // 320 / 200 = 1.6.
  EXPECT_FLOAT_EQ(ws.aspectRatio, 1.6f);
  const Window w = x11.window;
  ASSERT_NE(w, 0u);

  XWindowAttributes wa = {};
  XSync(x11.rootDisplay, False);
  // Asked on the driver's connection because your_event_mask is the mask of the client that asks;
  // the peer would get its own.
  ASSERT_TRUE(XGetWindowAttributes(x11.rootDisplay, w, &wa));
  EXPECT_EQ(wa.width, 320);
  EXPECT_EQ(wa.height, 200);
  EXPECT_EQ(wa.depth, 24);
  EXPECT_EQ(wa.your_event_mask, 0x22606F);
  EXPECT_FALSE(wa.override_redirect);
  EXPECT_EQ(wa.map_state, IsViewable);

  EXPECT_EQ(prop32(w, "_NET_WM_PID"), std::vector<unsigned long>{(unsigned long)getpid()});
  EXPECT_EQ(atomNames(prop32(w, "_NET_WM_WINDOW_TYPE")), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
  EXPECT_EQ(prop32(w, "_NET_WM_BYPASS_COMPOSITOR"), std::vector<unsigned long>{1});
  EXPECT_EQ(prop32(w, "XdndAware"), std::vector<unsigned long>{5});
  EXPECT_EQ(atomNames(prop32(w, "WM_PROTOCOLS")), (std::vector<std::string>{"_NET_WM_PING", "WM_DELETE_WINDOW"}));
  // Atoms are shared by all clients of a server, so a lookup on the second connection must give
  // the same numbers.
  EXPECT_EQ(x11.netWmPingAtom, XInternAtom(peer, "_NET_WM_PING", False));
  EXPECT_EQ(x11.wmDeleteWindowAtom, XInternAtom(peer, "WM_DELETE_WINDOW", False));
  EXPECT_EQ(atomNames(prop32(w, "_NET_WM_STATE")),
    (std::vector<std::string>{"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}));
  EXPECT_FALSE(x11.fullscreen);

  XSizeHints hints = {};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(peer, w, &hints, &supplied));
  EXPECT_EQ(hints.flags, 0x31);
  // The smallest and the largest size are both the requested one, which tells the window manager
  // not to offer resizing.
  EXPECT_EQ(hints.min_width, 320);
  EXPECT_EQ(hints.max_width, 320);
  EXPECT_EQ(hints.min_height, 200);
  EXPECT_EQ(hints.max_height, 200);
  XWMHints *wm = XGetWMHints(peer, w);
  ASSERT_NE(wm, nullptr);
  // The input field means something only when its flag is set, so the flag is checked first.
  EXPECT_EQ(wm->flags & InputHint, InputHint);
  EXPECT_TRUE(wm->input);
  XFree(wm);

  XClassHint ch = {};
  ASSERT_TRUE(XGetClassHint(peer, w, &ch));
  EXPECT_STREQ(ch.res_name, ws.title);
  EXPECT_STREQ(ch.res_class, ws.title);
  // Xlib allocates the two strings separately, and each has to be freed.
  XFree(ch.res_name);
  XFree(ch.res_class);

  // Without "utf8mode" the title is the plain window name.
  EXPECT_EQ(prop8(w, "WM_NAME"), ws.title);
  EXPECT_EQ(prop8(w, "_NET_WM_NAME"), "<none>");
  EXPECT_NE(x11.inputContext, nullptr);
}

TEST_F(RenderWindow, Utf8ModeStoresTheTitleAsNetWmName)
{
  // Set before the window is made, since the title is stored during creation; TearDown clears the
  // settings again.
  get_settings_blk()->setBool("utf8mode", true);
  ASSERT_TRUE(ws.setRenderWindowParams());
  Atom type = None;
  EXPECT_EQ(prop8(x11.window, "_NET_WM_NAME", &type), "Vesta \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(type, XInternAtom(peer, "UTF8_STRING", False));
  EXPECT_EQ(prop8(x11.window, "WM_NAME"), "<none>");
}

TEST_F(RenderWindow, FullScreenStyleHasNoSizeLimitsAndAsksForFullScreen)
{
  ws.windowed = false;
  ASSERT_TRUE(ws.setRenderWindowParams());
  EXPECT_TRUE(x11.fullscreen);
  EXPECT_EQ(atomNames(prop32(x11.window, "_NET_WM_STATE")),
    (std::vector<std::string>{"_NET_WM_STATE_FOCUSED", "_NET_WM_STATE_FULLSCREEN"}));
  XSizeHints hints = {};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(peer, x11.window, &hints, &supplied));
  // The flags must be this one alone: with no minimum or maximum flag set, the window manager is
  // free to stretch the window over the screen.
  EXPECT_EQ(hints.flags, USPosition);
}

TEST_F(RenderWindow, RecreationDestroysTheFirstWindowAndItsInputContext)
{
  // Static because the hook's lambda captures nothing. The hook gets a pointer to the window id,
  // or null for no window, which is noted as 0.
  static Window announced = 0;
  drv3d_x11::set_main_wnd_hook = [](void *hwnd) { announced = hwnd ? *(Window *)hwnd : 0; };
  ASSERT_TRUE(ws.setRenderWindowParams());
  const Window first = x11.window;
  EXPECT_EQ(announced, first);
  const int ims = live_ims, ics = live_ics;
  // With no input context at all, the counts below would agree without proving anything.
  ASSERT_EQ(ics, 1) << "the server offers no input method";
  // A single leaked context or input method per round would leave 101 alive instead of 1.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(ws.setRenderWindowParams());
  EXPECT_EQ(live_ics, ics);
  EXPECT_EQ(live_ims, ims);
  EXPECT_NE(x11.window, first);
  EXPECT_EQ(announced, x11.window);
  // The hook is global and would otherwise go on being called in later tests.
  drv3d_x11::set_main_wnd_hook = nullptr;

  // The first window is gone: asking for it is an X error, logged by the driver's handler, and work goes on.
  CheckCapture::logs.clear();
  XWindowAttributes wa;
  EXPECT_FALSE(XGetWindowAttributes(x11.rootDisplay, first, &wa));
  XSync(x11.rootDisplay, False);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "x11: error [ BadWindow"), 1);

  x11.disconnect();
  // Closing the connection must release the last pair too, so the counts end at zero and not at
  // one.
  EXPECT_EQ(live_ics, 0);
  EXPECT_EQ(live_ims, 0);
}

TEST_F(RenderWindow, ReleaseTakesTheWindowOffTheServerAtOnce)
{
  // The driver's connection stays open after the release: what it sent must not wait in its buffer.
  ASSERT_TRUE(ws.setRenderWindowParams());
  const Window w = x11.window;
  XSync(x11.rootDisplay, False);
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(peer, w, &wa));
  // No XSync on the driver's connection may follow here: it would push out the buffered requests
  // and hide a release that forgot to.
  release_render_window(ws);
  EXPECT_FALSE(ws.windowCreated);
  EXPECT_EQ(x11.window, 0u);
  // Asked on the second connection, the window is gone: a BadWindow error there, and a failed query.
  CheckCapture::logs.clear();
  // Xlib has one error handler for the whole process, so an error on the peer's connection also
  // ends up in the driver's log.
  EXPECT_FALSE(XGetWindowAttributes(peer, w, &wa));
  XSync(peer, False);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "x11: error [ BadWindow"), 1);
}

TEST_F(RenderWindow, MapWaitGivesUpWhenTheWindowManagerNeverMaps)
{
  // The second client acts as a window manager that takes the map request and never grants it.
  WindowState::mapWaitTimeoutMs = 150;
  // While a client holds this mask on the root window, the server sends it a MapRequest instead of
  // mapping the window. Only one client at a time may hold it, so a display with a running window
  // manager would refuse it.
  XSelectInput(peer, DefaultRootWindow(peer), SubstructureRedirectMask);
  // The mask must be in force before the driver asks for the map on its other connection;
  // otherwise the window could be mapped after all.
  XSync(peer, False);
  // The result is kept and checked later, so that a failure cannot end the test while the redirect
  // is still in force.
  const bool created = ws.setRenderWindowParams();
  XEvent ev;
  bool requested = false;
  XSync(peer, False);
  while (XPending(peer))
  {
    XNextEvent(peer, &ev);
    requested |= ev.type == MapRequest;
  }
  // Gives the redirect up; while it lasted, the second creation at the end would never be mapped
  // either.
  XSelectInput(peer, DefaultRootWindow(peer), 0);
  XSync(peer, False);
  EXPECT_TRUE(requested);
  EXPECT_FALSE(created);
  EXPECT_FALSE(ws.windowCreated);
  // A creation that times out must take back what it made: neither a window nor an input context
  // may stay behind.
  EXPECT_EQ(x11.window, 0u);
  EXPECT_EQ(x11.inputContext, nullptr);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "x11: render window was not mapped within 150 ms"), 1);

  // Without the window manager the next creation works.
  WindowState::mapWaitTimeoutMs = 5000;
  EXPECT_TRUE(ws.setRenderWindowParams());
}

TEST_F(RenderWindow, MapWaitReturnsForAnUnmappedWindowAfterTheTimeout)
{
  Window w = XCreateSimpleWindow(x11.rootDisplay, x11.rootWindow, 0, 0, 8, 8, 0, 0, 0);
  // The server sends MapNotify only to clients that selected it beforehand, so this must come
  // before the map.
  XSelectInput(x11.rootDisplay, w, StructureNotifyMask);
  EXPECT_FALSE(wait_for_map_notify(x11.rootDisplay, w, 50));
  XMapWindow(x11.rootDisplay, w);
  EXPECT_TRUE(wait_for_map_notify(x11.rootDisplay, w, 5000));
  XDestroyWindow(x11.rootDisplay, w);
}

// What `xrandr --query` lists: "   WxH ..." mode lines under connected outputs.
std::vector<std::string> xrandr_modes()
{
  std::vector<std::string> r;
  FILE *p = popen("xrandr --query 2>/dev/null", "r");
  if (!p)
    return r;
  char line[512];
  bool connected = false;
  // A size can be listed under several outputs; the set keeps the first mention, and the vector
  // keeps the order in which xrandr prints them.
  std::set<std::string> seen;
  while (fgets(line, sizeof(line), p))
  {
    int w = 0, h = 0;
    // Lines that do not start with a space name a screen or an output. The space in " connected"
    // matters: "disconnected" contains the bare word too, and its output would be taken for a live
    // one.
    if (line[0] != ' ')
      connected = strstr(line, " connected") != nullptr;
    else if (connected && sscanf(line, " %dx%d", &w, &h) == 2)
    {
      // Uses the driver's spelling: a line "   1280x1024 ..." becomes "1280 x 1024".
      std::string m = std::to_string(w) + " x " + std::to_string(h);
      if (seen.insert(m).second)
        r.push_back(m);
    }
  }
  pclose(p);
  return r;
}

std::vector<std::string> listed(DynTab<String> &list)
{
  std::vector<std::string> r;
  for (const String &s : list)
    r.push_back(s.str());
  return r;
}

TEST_F(RenderWindow, VideoModesAreTheServersModesOnceEach)
{
  ASSERT_TRUE(x11.hasXrandr());
  std::vector<std::string> expected = xrandr_modes();
  if (expected.empty())
    GTEST_SKIP() << "xrandr lists no modes";
  DynTab<String> list;
  // The old entry must be gone afterwards: the list is replaced, not added to.
  list.push_back(String("stale"));
  get_video_modes_list(list);
  // Compares the order as well as the sizes.
  EXPECT_EQ(listed(list), expected);
}

TEST_F(RenderWindow, WithoutXrandrTheTenDefaultModesAreListed)
{
  const char *missing[] = {"libXrandr-missing.so.9"};
  EXPECT_FALSE(x11.loadXrandr(missing, 1));
  EXPECT_FALSE(x11.hasXrandr());
  DynTab<String> list;
  get_video_modes_list(list);
  EXPECT_EQ(listed(list), (std::vector<std::string>{"800 x 600", "1024 x 768", "1280 x 720", "1366 x 768", "1280 x 1024",
                            "1440 x 900", "1600 x 900", "1680 x 1050", "1920 x 1080", "1920 x 1200"}));

  CheckCapture::logs.clear();
  // The size is in the default list just checked, yet without RandR it cannot be set, and exactly
  // one error line says so.
  set_display_mode(1024, 768);
  ASSERT_EQ(CheckCapture::logs.size(), 1u);
  EXPECT_EQ(CheckCapture::logs[0].first, LOGLEVEL_ERR);
  EXPECT_EQ(CheckCapture::logs[0].second, "vulkan: error setting display mode 1024x768");
}

TEST_F(RenderWindow, DisplayModeCheckCountsOnlyThePrimaryOutput)
{
  ASSERT_TRUE(x11.hasXrandr());
  Display *d = x11.rootDisplay;
  XRRScreenResources *res = x11.XRRGetScreenResources(d, x11.rootWindow);
  ASSERT_NE(res, nullptr);
  ASSERT_GT(res->noutput, 0);
  const RROutput output = res->outputs[0];
  XRROutputInfo *info = x11.XRRGetOutputInfo(d, res, output);
  ASSERT_NE(info, nullptr);
  // An output that is switched off has no CRTC, and then there is no current size to ask for.
  ASSERT_TRUE(info->crtc) << "the first output drives no CRTC";
  XRRCrtcInfo *crtc = x11.XRRGetCrtcInfo(d, res, info->crtc);
  const int curW = (int)crtc->width, curH = (int)crtc->height;
  x11.XRRFreeCrtcInfo(crtc);
  x11.XRRFreeOutputInfo(info);
  x11.XRRFreeScreenResources(res);
  // Remembered because the primary output belongs to the server and not to this connection; it is
  // put back at the end.
  const RROutput primaryBefore = x11.XRRGetOutputPrimary(d, x11.rootWindow);

  // Xvfb names no primary output at first: then even the current size is reported as not set.
  x11.XRRSetOutputPrimary(d, x11.rootWindow, None);
  XSync(d, False);
  CheckCapture::logs.clear();
  set_display_mode(curW, curH);
  EXPECT_EQ(CheckCapture::logs.size(), 1u);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "vulkan: error setting display mode"), 1);

  x11.XRRSetOutputPrimary(d, x11.rootWindow, output);
  XSync(d, False);
  // The same size that was refused a moment ago now passes without a line: only the primary output
  // has changed in between.
  CheckCapture::logs.clear();
  set_display_mode(curW, curH);
  EXPECT_TRUE(CheckCapture::logs.empty());

  // A size the output does not offer: the error line only.
  set_display_mode(123, 45);
  // The log was empty before this call, so the single line can only come from the size 123x45.
  ASSERT_EQ(CheckCapture::logs.size(), 1u);
  EXPECT_EQ(CheckCapture::logs[0].second, "vulkan: error setting display mode 123x45");

  // The server is usable by others afterwards: the grab was released on every path.
  Display *other = XOpenDisplay(nullptr);
  // While one client holds a server grab, the requests of others are not handled, so a grab left
  // behind would show as a hang here.
  ASSERT_NE(other, nullptr);
  XSync(other, False);
  XCloseDisplay(other);
  x11.XRRSetOutputPrimary(d, x11.rootWindow, primaryBefore);
  XSync(d, False);
}

TEST_F(RenderWindow, XrandrEntryPointsAreLoadedFromTheVersionedLibrary)
{
  ASSERT_TRUE(x11.hasXrandr());
// The list macro applies this to every entry point it names, so a function added to that list is
// checked without a change here.
#define CHECK_LOADED(fn) EXPECT_NE((void *)x11.fn, nullptr) << #fn;
  VESTA_XRANDR_FUNCS(CHECK_LOADED)
#undef CHECK_LOADED
  Dl_info info = {};
  // dladdr names the file a function was loaded from, which shows which library really answered.
  ASSERT_TRUE(dladdr((void *)x11.XRRGetScreenResources, &info));
  EXPECT_NE(strstr(info.dli_fname, "libXrandr.so.2"), nullptr) << info.dli_fname;
  x11.unloadXrandr();
  // After unloading, the function pointers must be null too, since they would point into a library
  // that may no longer be mapped.
  EXPECT_EQ(x11.xrandrLib, nullptr);
  EXPECT_EQ((void *)x11.XRRSetScreenSize, nullptr);
}
} // namespace

namespace
{
bool print_fatal(const char *msg, const char *, const char *, int)
{
  fprintf(stderr, "%s\n", msg);
  return true;
}

// Runs in a child process. Cutting the socket makes the next round trip fail as a lost server
// would. The exit codes tell the outcomes apart: 4 if there was no connection to begin with, 3 if
// the program outlived the loss, 1 for the expected fatal error.
TEST(RenderWindowConnection, LostConnectionEndsTheProgram)
{
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "no X display";
  EXPECT_EXIT(
    {
      vgs_fatal_handler = &print_fatal;
      if (!vk_present_test::connect_x11())
        _exit(4);
      shutdown(ConnectionNumber(x11.rootDisplay), SHUT_RDWR); // the server goes away under the client
      XSync(x11.rootDisplay, False);
      _exit(3);
    },
    testing::ExitedWithCode(1), "IO fatal error occurred! Application will be terminated");
}

TEST(RenderWindowConnection, SurfaceNeedsTheXlibSurfaceEntryPoint)
{
  // An instance that was never initialised has no entry points loaded; the call must return a null
  // handle rather than jump through a null pointer.
  VulkanInstance none;
  EXPECT_EQ(init_window_surface(none, {nullptr, 0}), VK_NULL_HANDLE);
}
} // namespace

namespace
{
TEST(RenderWindowVisual, ScreenWithoutADepth24VisualIsFatal)
{
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "no X display";
  // Copied into a string because the pointer from getenv may not survive a change of the
  // environment.
  const std::string shared = getenv("DISPLAY");
  vesta_test::PrivateXServer shallow;
  // A screen of depth 16 offers no 24-bit visual, which is what makes the window's creation fail.
  if (!shallow.start("64x64x16"))
    GTEST_SKIP() << "no Xvfb to start";
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  const bool connected = vk_present_test::connect_x11();
  CheckCapture::clear();
  WindowState ws;
  ws.width = ws.height = 8;
  ws.title = "shallow";
  // Kept in variables and checked at the end: an ASSERT here would leave the test with the hooks
  // installed and DISPLAY still naming the shallow server.
  const bool created = connected && ws.setRenderWindowParams();
  hooks.restore();
  if (connected)
    x11.disconnect();
  // Stopped only after the driver has disconnected, because losing the server under an open
  // connection ends the program.
  shallow.stop();
  setenv("DISPLAY", shared.c_str(), 1);
  ASSERT_TRUE(connected);
  EXPECT_FALSE(created);
  EXPECT_FALSE(ws.windowCreated);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "x11: can't get usefull VisualInfo from xlib");
}
} // namespace
