// Edit fields driven by real X input on an X server of the program's own: a click (XTest through xdotool)
// focuses a field and places its cursor, xdotool types and presses keys through the keyboard driver, and
// copy and paste go through the system clipboard against xclip; the scene draws through the recording renderer.
#include "../edit/editFixture.h"
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <osApiWrappers/clipboard.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <driverLikeWindow.h>
#include <vestaTest/privateXServer.h>
#include <vestaTest/textFiles.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace vegui_test
{
namespace
{
// Starts a private X server for the whole run and gives a test inside it a window, real keyboard
// and mouse drivers and a loaded scene. Input makes a round trip: an xdotool command goes to the
// server, the drivers report it to Host, and Host passes it to the scene. That trip is
// asynchronous, so settle sends an F12 press and release behind it and pumps until the release is
// back. Checks placed after settle therefore see input that the scene has handled.
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("256x256x24"); }
  void TearDown() override { server.stop(); }
};
// The initializer registers the environment before main runs, so the server is up before the first
// SetUp opens a display. GoogleTest owns the object.
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

constexpr int MARKER = 88; // F12

bool have(const char *tool)
{
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct Host : HumanInput::IGenKeyboardClient, HumanInput::IGenPointingClient
{
  // Null until the scene is loaded and again from the start of TearDown; input arriving then is
  // dropped, though the marker still counts.
  ObjScene *scene = nullptr;
  int markerUps = 0;
  void attached(HumanInput::IGenKeyboard *) override {}
  void detached(HumanInput::IGenKeyboard *) override {}
  void gkcButtonDown(HumanInput::IGenKeyboard *, int key, bool, wchar_t c) override
  {
    if (key != MARKER && scene) scene->onKbdEvent(IEV_KBD_DOWN, key, 0, c);
  }
  void gkcButtonUp(HumanInput::IGenKeyboard *, int key) override
  {
    if (key == MARKER)
      markerUps++;
    else if (scene)
      scene->onKbdEvent(IEV_KBD_UP, key, 0, 0);
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
  // Position and button mask come from the driver's current state; btn holds the changed button,
  // -1 for a move, or the step of a wheel event.
  void send(HumanInput::IGenPointing *m, InputEvent ev, int btn)
  {
    if (!scene) return;
    const HumanInput::PointingRawState &st = m->getRawState();
    scene->onMouseEvent(ev, btn, (short)st.x, (short)st.y, (int)st.buttons);
  }
  void attached(HumanInput::IGenPointing *) override {}
  void detached(HumanInput::IGenPointing *) override {}
  void gmcMouseMove(HumanInput::IGenPointing *m, float, float) override { send(m, IEV_MOUSE_MOVE, -1); }
  void gmcMouseButtonDown(HumanInput::IGenPointing *m, int b) override { send(m, IEV_MOUSE_DOWN, b); }
  void gmcMouseButtonUp(HumanInput::IGenPointing *m, int b) override { send(m, IEV_MOUSE_UP, b); }
  void gmcMouseWheel(HumanInput::IGenPointing *m, int s) override { send(m, IEV_MOUSE_WHEEL, s); }
};

const char *const scene_text = R"(
edit{ id:t="e" behaviour:t="edit" re-type:t="edit" size:t="200, 24" pos:t="10, 10" position:t="absolute"
  input-transparent:t="no" mouse-focusable:t="yes" }
edit{ id:t="p" behaviour:t="edit" re-type:t="edit" size:t="200, 24" pos:t="10, 50" position:t="absolute" type:t="Password"
  text:t="secret" input-transparent:t="no" mouse-focusable:t="yes" }
)";

struct EditX11 : EditFixture
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  HumanInput::IGenKeyboardClassDrv *realKbd = nullptr, *prevKbdDrv = nullptr;
  HumanInput::IGenPointingClassDrv *mouse = nullptr, *prevPnt = nullptr;
  Host host;

  void SetUp() override
  {
    // A separate connection, so faked keys come through the server like those of another client.
    // It is null without a display, and TearDown, which GoogleTest runs after a skip too, returns
    // early on that.
    peer = XOpenDisplay(nullptr);
    if (!peer || !have("xdotool")) GTEST_SKIP() << "no X server of our own or no xdotool";
    HumanInput::stg_pnt = HumanInput::PointingSettings();
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    ASSERT_TRUE(window.open(256, 256));
    // Faked keys go to the window with the input focus. XSync waits until the server has handled
    // the request, so keys from xdotool, another client, can't overtake it.
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XSync(peer, False);
    prevKbdDrv = global_cls_drv_kbd, prevPnt = global_cls_drv_pnt;
    realKbd = HumanInput::createWinKeyboardClassDriver();
    mouse = HumanInput::createWinMouseClassDriver();
    ASSERT_TRUE(realKbd && mouse);
    realKbd->useDefClient(&host);
    mouse->useDefClient(&host);

    EditFixture::SetUp();
    global_cls_drv_kbd = realKbd; // the key names come from the real driver
    global_cls_drv_pnt = mouse;
    clear_devices();
    register_device_keyboard();
    load(scene_text);
    h->scene->mouseClickCanChangeFocus = true;
    h->scene->dblClickTime = 0;
    host.scene = h->scene.get();
    settle();
    h->frame();
  }
  void TearDown() override
  {
    // Cut first, so a late driver callback can't reach a scene being torn down; the drivers are
    // destroyed after it.
    host.scene = nullptr;
    if (!peer) return;
    if (h)
    {
      // Ends a press left by a failed test. It goes straight to the scene, as host no longer
      // forwards, and lies outside both fields.
      h->scene->onMouseEvent(IEV_MOUSE_UP, 0, 255, 255, 0);
      h->frame();
    }
    EditFixture::TearDown();
    if (realKbd) realKbd->destroy();
    if (mouse) mouse->destroy();
    global_cls_drv_kbd = prevKbdDrv, global_cls_drv_pnt = prevPnt;
    clipboard::set_clipboard_utf8_text(""); // the tools' background servers end
    window.close();
    XCloseDisplay(peer);
    workcycle_internal::window_initing = true;
  }
  void key(KeySym sym, bool down)
  {
    XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, sym), down ? True : False, CurrentTime);
    XSync(peer, False);
  }
  // Everything sent before has reached the scene once the marker's release is back; then one frame.
  void settle()
  {
    // Events arrive in order, so the marker's release follows everything sent before it. Comparing
    // with the count taken here keeps an earlier marker from ending the wait.
    const int before = host.markerUps;
    key(XK_F12, true);
    key(XK_F12, false);
    ASSERT_TRUE(workcycle_test::pump_until([&] { return host.markerUps > before; }));
    h->frame();
  }
  void xdo(const std::string &args)
  {
    // The shell parses args, so callers do the quoting. The main thread is blocked while the tool
    // runs, and settle then handles the queued events.
    const std::string cmd = "xdotool " + args;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    settle();
  }
  void clickAt(Object *o, int dx)
  {
    // dx counts from the element's left edge and y is its middle: field e with dx 100 gives (10 +
    // 100, 10 + 24 / 2), so (110, 22).
    const IRenderElem *re = o->rendElem;
    xdo("mousemove --window " + std::to_string(x11.window) + " " + std::to_string(re->x + dx) + " " +
        std::to_string(re->y + re->height / 2) + " click 1");
  }
  // Runs a command while the main thread answers selection requests; its output.
  std::string runPumping(const std::string &cmd)
  {
    // The worker writes out before setting done, and it is read after the join, which also waits
    // for the command if the pumping gives up first.
    std::string out;
    std::atomic<bool> done{false};
    std::thread t(
        [&]
        {
          out = run_command(cmd);
          done = true;
        });
    workcycle_test::pump_until([&] { return done.load(); });
    t.join();
    return out;
  }
  // Puts text on the clipboard with xclip, which keeps serving it, and waits until it owns the selection.
  bool offer(const std::string &text)
  {
    // Taking the selection back first gives the wait below a meaning: an xclip left from an
    // earlier offer would still own it and pass the check at once.
    clipboard::set_clipboard_utf8_text("");
    FILE *p = popen("xclip -selection clipboard -i", "w");
    if (!p) return false;
    fwrite(text.data(), 1, text.size(), p);
    pclose(p);
    Atom clip = XInternAtom(peer, "CLIPBOARD", False);
    return workcycle_test::pump_until(
        [&]
        {
          Window owner = XGetSelectionOwner(peer, clip);
          return owner != None && owner != x11.window;
        });
  }
  void setField(const char *id, const char *t, int pos)
  {
    Object *o = obj(id);
    o->props.setProp(PROPID_TEXT, t);
    o->finalProps.setProp(PROPID_TEXT, t);
    o->stProps.setProp(get_prop_name_id(":behaviour_edit_position_pos"), pos);
    o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    h->scene->markChanged();
    h->frame();
  }
};
} // namespace

TEST_F(EditX11, AClickFocusesAndPlacesTheCursorAndKeysEdit)
{
  Object *e = obj("e");
  clickAt(e, 100);
  ASSERT_EQ(h->scene->focusedObj, e);
  EXPECT_EQ(cursor("e"), 0) << "right of an empty text";
  xdo("type --delay 20 'hello'");
  EXPECT_EQ(text("e"), "hello");
  // From 5 the cursor moves to 3, and BackSpace removes the l before it, leaving helo with the
  // cursor at 2.
  xdo("key Left Left BackSpace");
  EXPECT_EQ(text("e"), "helo");
  EXPECT_EQ(cursor("e"), 2);
  xdo("key Home Delete End");
  EXPECT_EQ(text("e"), "elo");
  EXPECT_EQ(cursor("e"), 3);
  // A click on the text puts the cursor on the character boundary under the pointer.
  const int x = re("e")->textOfs.x + get_text_width(1, "elo", re("e")->attr);
  clickAt(e, x);
  EXPECT_EQ(cursor("e"), 1);
  h->events.clear();
  xdo("key Return");
  ASSERT_FALSE(events(e->uid).empty());
  EXPECT_EQ(events(e->uid).back().ev, EVENT_END_EDIT);
}

TEST_F(EditX11, CopyAllAndPasteThroughTheClipboard)
{
  if (!have("xclip")) GTEST_SKIP() << "no xclip";
  Object *e = obj("e");
  clickAt(e, 100);
  ASSERT_EQ(h->scene->focusedObj, e);

  setField("e", "hello \xC3\xB1", 7);
  xdo("key ctrl+c");
  EXPECT_EQ(runPumping("xclip -selection clipboard -o"), "hello \xC3\xB1");

  // A password is never copied.
  ASSERT_TRUE(clipboard::set_clipboard_utf8_text("before"));
  // The clipboard holds a known word by now, so a copied password would show up as secret instead.
  clickAt(obj("p"), 100);
  ASSERT_EQ(h->scene->focusedObj, obj("p"));
  xdo("key ctrl+c");
  EXPECT_EQ(runPumping("xclip -selection clipboard -o"), "before");

  Object *mask = obj("e");
  const int maxLen = add_prop_name_id("max-len"), charMask = add_prop_name_id("char-mask");
  // pos and wantPos are the cursor before and after the paste; a null maxLen or mask removes that
  // property. In the second case abcd has room for one more under a limit of 5, so just x goes in
  // at 2 and the cursor ends at 3.
  struct Case
  {
    const char *what, *text;
    int pos;
    const char *maxLen, *mask;
    std::string clip;
    std::string want;
    int wantPos;
  } cases[] = {
      {"line breaks become spaces in a single line", "", 0, nullptr, nullptr, "a\r\nb", "a  b", 4},
      {"max-len shortens the pasted text, not the text behind the cursor", "abcd", 2, "5", nullptr, "xyz", "abxcd", 3},
      {"the character mask applies to a paste", "", 0, nullptr, "0123456789", "a1b2", "12", 2},
  };
  clickAt(e, 100);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Both properties are set in each case, so nothing carries over from the one before; applyCss
    // follows to apply them.
    mask->props.setProp(maxLen, c.maxLen);
    mask->props.setProp(charMask, c.mask);
    mask->applyCss(true, false);
    setField("e", c.text, c.pos);
    ASSERT_TRUE(offer(c.clip));
    xdo("key ctrl+v");
    EXPECT_EQ(text("e"), c.want);
    EXPECT_EQ(cursor("e"), c.wantPos);
  }

  // 5000 bytes of two-byte characters: the 4096-byte read ends inside one, which is dropped.
  mask->props.setProp(maxLen, nullptr);
  mask->props.setProp(charMask, nullptr);
  mask->applyCss(true, false);
  setField("e", "", 0);
  std::string big;
  while (big.size() < 5000) big += "\xC3\xB1";
  ASSERT_TRUE(offer(big));
  xdo("key shift+Insert");
  const std::string got = text("e");
  // 4094 bytes are 2047 whole characters. The cursor counts bytes, not characters, and so equals
  // the size.
  EXPECT_EQ(got.size(), 4094u);
  EXPECT_EQ(got, big.substr(0, 4094));
  EXPECT_EQ(cursor("e"), 4094);
}
} // namespace vegui_test
