/*
 * Moves clipboard text between this program and itself, outside command line tools and a second X
 * connection. The tests share one server and one main window, opened once for the suite, so each
 * test first sets the text it depends on. X11 selections are served by their owner on request,
 * which is why the main thread has to keep running the idle loop while an outside tool reads our
 * text. Without a display the tests are skipped, and the tool tests are also skipped when neither
 * tool is installed.
 */
#include <osApiWrappers/clipboard.h>
#include <workCycle/vestaWindowLayer.h>
#include <kernel/vestaTime.h>

#include <gtest/gtest.h>
#include <vestaTest/privateXServer.h>
#include <vestaTest/textFiles.h>

#include <driverLikeWindow.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// The shell's "command -v" exits with 0 only when it finds the name, and system passes that status
// on.
bool have_tool(const char *name) { return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command while the main thread keeps answering selection requests; returns its output.
std::string run_pumping(const std::string &cmd)
{
  std::string out;
  std::atomic<bool> done{false};
  // The command blocks its own thread while the main thread answers it. out is written before done
  // is set and is returned only after the join, so the two threads do not use it at the same time.
  std::thread t([&] {
    out = run_command(cmd);
    done = true;
  });
  int t0 = get_time_msec();
  while (!done && get_time_msec() - t0 < 10000)
  {
    workcycle_internal::idle_loop();
    usleep(1000);
  }
  t.join();
  return out;
}

// Puts text on the clipboard through an outside tool, which keeps serving it in the background.
bool offer_with(const std::string &tool, const std::string &text)
{
  std::string cmd = tool == "xclip" ? "xclip -selection clipboard -i" : "xsel --clipboard --input";
  FILE *p = popen(cmd.c_str(), "w");
  if (!p)
    return false;
  fwrite(text.data(), 1, text.size(), p);
  pclose(p); // the tool forks a server and returns
  Display *d = workcycle_internal::get_root_display();
  Atom clip = XInternAtom(d, "CLIPBOARD", False);
  // win32_get_main_wnd gives a pointer to the X window id here, hence the dereference.
  Window me = *(Window *)win32_get_main_wnd();
  // The return of pclose does not prove that the selection has changed hands, so ownership is
  // polled for up to 200 * 10 ms, about 2 seconds.
  for (int i = 0; i < 200; i++)
  {
    Window owner = XGetSelectionOwner(d, clip);
    if (owner != None && owner != me)
      return true;
    usleep(10000);
  }
  return false;
}

std::string cut_buffer()
{
  Display *d = workcycle_internal::get_root_display();
  Atom type;
  int format;
  unsigned long n, after;
  // Starts as null so that XFree is called only if Xlib handed back a block.
  unsigned char *data = nullptr;
  std::string r;
  // X11 counts the requested length in 4-byte units, so 0x1FFFFFFF asks for up to 0x7FFFFFFC bytes
  // and the text arrives in one call. A missing property gives an empty string.
  if (XGetWindowProperty(d, DefaultRootWindow(d), XA_CUT_BUFFER0, 0, 0x1FFFFFFF, False, AnyPropertyType, &type, &format, &n,
        &after, &data) == Success &&
      data)
    r.assign((const char *)data, n);
  if (data)
    XFree(data);
  return r;
}
} // namespace

// The selections are shared by every client of a server: when Xvfb is at hand, each test program
// gets a server of its own so that test programs running in parallel do not take each other's clipboard.
vesta_test::PrivateXServer g_server;
// The main window, made as the 3D driver makes it.
workcycle_test::DriverLikeWindow g_window;

class ClipboardTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if (!getenv("DISPLAY"))
      return;
    // The server has to run before the window is opened on it; the teardown goes in the opposite
    // order.
    g_server.start(); // else the given display is used
    g_window.open(16, 16);
  }
  static void TearDownTestSuite()
  {
    g_window.close();
    g_server.stop();
  }
  void SetUp() override
  {
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display";
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the display
    // without checking it again.
    ASSERT_NE(workcycle_internal::get_root_display(), nullptr);
  }
};

TEST_F(ClipboardTest, OwnTextReadsBackFromCutBuffer)
{
  const char *text = "Привет, clipboard ✓";
  ASSERT_TRUE(clipboard::set_clipboard_utf8_text(text));
  EXPECT_EQ(cut_buffer(), text);
  Display *d = workcycle_internal::get_root_display();
  Window me = *(Window *)win32_get_main_wnd();
  // Setting the text claims both selections for the main window, besides filling the cut buffer.
  EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), me);
  EXPECT_EQ(XGetSelectionOwner(d, XA_PRIMARY), me);
  // Read twice to show that reading does not use up the text.
  for (int i = 0; i < 2; i++)
  {
    char buf[128] = {};
    ASSERT_TRUE(clipboard::get_clipboard_utf8_text(buf, sizeof(buf)));
    EXPECT_STREQ(buf, text);
  }
}

TEST_F(ClipboardTest, SmallBufferGetsTerminatedPrefix)
{
  ASSERT_TRUE(clipboard::set_clipboard_utf8_text("0123456789"));
  char buf[4];
  // The filler makes sure that the terminator comes from the call: size 4 leaves room for "012"
  // and the zero byte. Size 1 still succeeds with the terminator alone, while size 0 or a null
  // buffer is refused.
  memset(buf, 'Z', sizeof(buf));
  ASSERT_TRUE(clipboard::get_clipboard_utf8_text(buf, 4));
  EXPECT_STREQ(buf, "012");
  char one[1] = {'Z'};
  ASSERT_TRUE(clipboard::get_clipboard_utf8_text(one, 1));
  EXPECT_EQ(one[0], '\0');
  EXPECT_FALSE(clipboard::get_clipboard_utf8_text(buf, 0));
  EXPECT_FALSE(clipboard::get_clipboard_utf8_text(nullptr, 10));
}

TEST_F(ClipboardTest, OutsideToolsReadOurText)
{
  ASSERT_TRUE(clipboard::set_clipboard_utf8_text("from vesta ⚙"));
  if (have_tool("xclip"))
  {
    EXPECT_EQ(run_pumping("xclip -selection clipboard -o"), "from vesta ⚙");
    EXPECT_EQ(run_pumping("xclip -selection primary -o"), "from vesta ⚙");
  }
  if (have_tool("xsel"))
  {
    EXPECT_EQ(run_pumping("xsel --clipboard --output"), "from vesta ⚙");
  }
  if (!have_tool("xclip") && !have_tool("xsel"))
    GTEST_SKIP() << "neither xclip nor xsel";
}

TEST_F(ClipboardTest, TextOwnedByOutsideToolIsConverted)
{
  int tried = 0;
  for (std::string tool : {"xclip", "xsel"})
  {
    if (!have_tool(tool.c_str()))
      continue;
    tried++;
    std::string text = "owned by " + tool + " — ünïcode";
    // offer_with waits for an owner other than our window. Without this step the server left by
    // the first tool would satisfy that wait at once for the second tool.
    ASSERT_TRUE(clipboard::set_clipboard_utf8_text("")); // owned by us until the tool takes it
    ASSERT_TRUE(offer_with(tool, text)) << tool;
    char buf[256] = {};
    ASSERT_TRUE(clipboard::get_clipboard_utf8_text(buf, sizeof(buf))) << tool;
    EXPECT_EQ(std::string(buf), text);
    Display *d = workcycle_internal::get_root_display();
    // Xlib reports the type None for a property that does not exist. Only the type matters here,
    // so asking for 16 units is enough.
    Atom type = None;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    XGetWindowProperty(d, *(Window *)win32_get_main_wnd(), XInternAtom(d, "VES_SEL_PROP", False), 0, 16, False,
      AnyPropertyType, &type, &format, &n, &after, &data);
    EXPECT_EQ(type, (Atom)None) << "the delivery property is deleted";
    if (data)
      XFree(data);
  }
  // Take the clipboard back so that the tools' background servers end.
  clipboard::set_clipboard_utf8_text("");
  if (!tried)
    GTEST_SKIP() << "neither xclip nor xsel";
}

TEST_F(ClipboardTest, SilentOwnerTimesOutAndKeepsTheClipboard)
{
  ASSERT_TRUE(clipboard::set_clipboard_utf8_text("kept text"));
  Display *other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // This connection takes the clipboard but never handles an event, so a request for the text
  // stays unanswered and the reader has to give up by itself.
  Window silent = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  Atom clip = XInternAtom(other, "CLIPBOARD", False);
  XSetSelectionOwner(other, clip, silent, CurrentTime);
  // Waits until the server has processed the ownership change, so the read below cannot still find
  // our window as owner.
  XSync(other, False);

  char buf[64] = "untouched";
  int t0 = get_time_msec();
  EXPECT_FALSE(clipboard::get_clipboard_utf8_text(buf, sizeof(buf)));
  int elapsed = get_time_msec() - t0;
  // The lower bound shows that the reader did wait for an answer; the upper one is wide so that a
  // slow machine does not fail the test.
  EXPECT_GE(elapsed, 1000);
  EXPECT_LT(elapsed, 20000);
  Display *d = workcycle_internal::get_root_display();
  EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), silent) << "the owner keeps its clipboard";
  // The cut buffer still holds our older text, yet the read above failed: the stale text is not
  // passed off as the owner's.
  EXPECT_EQ(cut_buffer(), "kept text");

  XDestroyWindow(other, silent);
  XCloseDisplay(other);
  // With the owner gone the program's own text is served again.
  ASSERT_TRUE(clipboard::set_clipboard_utf8_text("back"));
  ASSERT_TRUE(clipboard::get_clipboard_utf8_text(buf, sizeof(buf)));
  EXPECT_STREQ(buf, "back");
}

TEST_F(ClipboardTest, UnsupportedFormatsChangeNothing)
{
  // Set first so that the refused image and ANSI calls have something they could damage.
  ASSERT_TRUE(clipboard::set_clipboard_utf8_text("stay"));
  unsigned pixels[4] = {0xFFFFFFFF, 0, 0, 0xFF00FF00};
  EXPECT_FALSE(clipboard::set_clipboard_bmp_image(pixels, 2, 2, 8));
  EXPECT_FALSE(clipboard::set_clipboard_ansi_text("ansi"));
  char buf[16];
  EXPECT_FALSE(clipboard::get_clipboard_ansi_text(buf, sizeof(buf)));
  ASSERT_TRUE(clipboard::get_clipboard_utf8_text(buf, sizeof(buf)));
  EXPECT_STREQ(buf, "stay");
}
