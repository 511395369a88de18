// Hot keys over the real keyboard and mouse drivers on an X server of the program's own: the names the
// drivers give for two layouts, and shortcuts matched against keys sent through XTest and the scene queue.
#include "../input/inputFixture.h"
#include <veGUI/accessKey.h>
#include <coreUtil/fastNameMap.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <driverLikeWindow.h>
#include <vestaTest/privateXServer.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <set>
#include <string>

namespace vegui_test
{
namespace
{
// Runs around the whole test program: the server is up before the first test's SetUp and goes down
// after the last TearDown, so the tests share one server and its keyboard layout.
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("640x480x24"); }
  void TearDown() override { server.stop(); }
};
// The variable exists for its initializer, which registers the environment before main runs.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

constexpr int MARKER = 88; // F12

// Hands the driver's keys to the scene as the host does.
struct SceneKeys : HumanInput::IGenKeyboardClient
{
  ObjScene *scene = nullptr;
  int markerUps = 0;
  void attached(HumanInput::IGenKeyboard *) override {}
  void detached(HumanInput::IGenKeyboard *) override {}
  void gkcButtonDown(HumanInput::IGenKeyboard *, int key, bool, wchar_t c) override
  {
    // The marker key is kept from the scene, so the key strokes of settle can neither fire a
    // shortcut nor show up in the log.
    if (key != MARKER) scene->onKbdEvent(IEV_KBD_DOWN, key, 0, c);
  }
  void gkcButtonUp(HumanInput::IGenKeyboard *, int key) override
  {
    if (key == MARKER)
      markerUps++;
    else
      scene->onKbdEvent(IEV_KBD_UP, key, 0, 0);
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
};

// Drops the spaces of a name but keeps a leading one: "Minus Sign" becomes "MinusSign", and a name
// that is a single space stays as it is.
std::string compact(const char *n)
{
  std::string s;
  for (size_t i = 0; n[i]; i++)
    if (i == 0 || n[i] != ' ') s += n[i];
  return s;
}

struct RealKeys : InputScene
{
  Display *peer = nullptr;
  workcycle_test::DriverLikeWindow window;
  HumanInput::IGenKeyboardClassDrv *kbd = nullptr;
  HumanInput::IGenPointingClassDrv *mouse = nullptr;
  HumanInput::IGenKeyboardClassDrv *prevKbd = nullptr;
  HumanInput::IGenPointingClassDrv *prevPnt = nullptr;
  SceneKeys keys;
  InputBhv *fb = nullptr;
  Object *f = nullptr;

  void SetUp() override
  {
    InputScene::SetUp();
    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    // A second connection to the server, used to send keys and settings from outside the window
    // under test.
    peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr) << "the program's own X server";
    ASSERT_TRUE(window.open(320, 240));
    // The server sends key events to the window that has the input focus, so it is set by hand.
    // XSync then waits until the server has carried out the request.
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XSync(peer, False);
    prevKbd = global_cls_drv_kbd, prevPnt = global_cls_drv_pnt;
    fb = bhv("f", 0x3000 | 0x20000000);
    f = obj(s->root, "f", 0, 0, 10, 10, {fb}, false);
    s->focusedObj = f;
    keys.scene = s;
  }
  void startDrivers(const char *layout)
  {
    // The layout is set before the drivers are created, so they start up with it in force.
    ASSERT_EQ(system((std::string("setxkbmap ") + layout).c_str()), 0);
    XSync(peer, False);
    kbd = HumanInput::createWinKeyboardClassDriver();
    mouse = HumanInput::createWinMouseClassDriver();
    ASSERT_TRUE(kbd && mouse);
    global_cls_drv_kbd = kbd, global_cls_drv_pnt = mouse;
    kbd->useDefClient(&keys);
  }
  // May be called more than once: the pointers are cleared after the first call, so TearDown can
  // call it again after a test has stopped its drivers. Devices are cleared first, while the
  // drivers still exist.
  void stopDrivers()
  {
    clear_devices();
    if (kbd) kbd->destroy();
    if (mouse) mouse->destroy();
    kbd = nullptr, mouse = nullptr;
    global_cls_drv_kbd = prevKbd, global_cls_drv_pnt = prevPnt;
  }
  void TearDown() override
  {
    stopDrivers();
    reset_hotkeys();
    // The connection is null when SetUp failed to open it.
    if (peer)
    {
      // The server outlives the test, and the layout loop ends on "de", which would otherwise stay
      // set.
      system("setxkbmap us");
      XCloseDisplay(peer);
    }
    window.close();
    workcycle_internal::window_initing = true;
    InputScene::TearDown();
  }
  void key(KeySym sym, bool down)
  {
    // The symbol is turned into the key that carries it, so what is sent is a physical key;
    // modifiers and locks decide what it types. CurrentTime is 0 here and means no delay.
    XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, sym), down ? True : False, CurrentTime);
    XSync(peer, False);
  }
  // Everything sent before has reached the scene once the marker's release is back; then one frame.
  void settle()
  {
    // The count is taken before the marker is sent, so an earlier release cannot end the wait.
    // XSync in key only shows that the server took the event, not that the driver has read it.
    const int before = keys.markerUps;
    key(XK_F12, true);
    key(XK_F12, false);
    ASSERT_TRUE(workcycle_test::pump_until([&] { return keys.markerUps > before; }));
    s->act(0.01f);
  }
  // Needs a registration beforehand, as the map is used without a null check.
  static int64_t code(const std::string &n) { return AccessKey::devKeyMap->getStrId(n.c_str()); }
};
} // namespace

TEST_F(RealKeys, EveryDriverNameResolvesAndSpecialNamesWin)
{
  // -1 means not measured yet. The first layout stores its map size and the second is held against
  // it.
  int usSize = -1;
  for (const char *layout : {"us", "de"})
  {
    SCOPED_TRACE(layout);
    startDrivers(layout);
    register_device_keyboard();
    register_device_mouse();
    ASSERT_NE(AccessKey::devKeyMap, nullptr);
    const int mapSize = AccessKey::devKeyMap->size();
    register_device_keyboard();
    register_device_mouse();
    EXPECT_EQ(AccessKey::devKeyMap->size(), mapSize) << "registering twice adds nothing";

    const char *specials[] = {"Esc", "Enter", "Ctrl", "Ins", "Del", "NumDown", "Num.", "F12", "MediaSelect"};
    // A plain special name gets 0x100 plus its key number: Esc is key 1 and gives 0x101, F12 is
    // key 88 and gives 0x158. Enter has 0x1F0 instead of 0x11C for key 28, because that code
    // stands for two keys, Return and keypad Enter.
    const int64_t specialCodes[] = {0x101, 0x1F0, 0x1F1, 0x1F4, 0x1F5, 0x150, 0x153, 0x158, 0x1ED};
    for (int i = 0; i < 9; i++) EXPECT_EQ(code(specials[i]), specialCodes[i]) << specials[i];

    // Keys of the special names keep those names only.
    const std::set<int> specialKeys = {1,   14,  57,  15,  28,  29,  157, 42,  54,  56,  184, 58,  59,  60,  61,  62,  63,
                                       64,  65,  66,  67,  68,  87,  88,  100, 101, 102, 70,  69,  82,  79,  80,  81,  75,
                                       76,  77,  71,  72,  73,  74,  78,  181, 55,  83,  141, 156, 144, 153, 149, 164, 162,
                                       160, 174, 176, 161, 178, 229, 230, 231, 232, 233, 234, 197, 199, 207, 201, 209, 210,
                                       211, 200, 208, 203, 205, 219, 220, 221, 183, 222, 223, 227, 235, 236, 237};
    HumanInput::IGenKeyboard *dev = kbd->getDevice(0);
    int own = 0, taken = 0;
    for (int i = 0; i < dev->getKeyCount() && i < 238; i++)
    {
      const char *n = dev->getKeyName(i);
      if (!n || !*n || specialKeys.count(i)) continue;
      const int64_t c = code(compact(n));
      EXPECT_NE(c, -1) << i << " " << n;
      // For example, key 30 has the code 0x11E when its name was still free.
      if (c == 0x100 + i)
        own++;
      else
      {
        taken++; // a special name or an earlier key's name keeps its first value
        // The name then leads to another code, which must still be a keyboard one: 0x1F0 >> 8 is
        // 1, a mouse code would give 2.
        EXPECT_TRUE((c >> 8) == 1) << i << " " << n;
      }
    }
    // Guards against a loop that passes because the driver gave hardly any names.
    EXPECT_GT(own, 60);
    HumanInput::IGenPointing *m = mouse->getDevice(0);
    ASSERT_NE(m, nullptr);
    for (int b = 0; b < m->getBtnCount(); b++)
    {
      if (const char *n = m->getBtnName(b))
      {
        // The prefix is joined on before the spaces are dropped, so a space at the start of the
        // button's name goes too.
        EXPECT_EQ(code(compact(("M:" + std::string(n)).c_str())), 0x200 + b) << n;
      }
    }
    EXPECT_EQ(code("M:LMB"), 0x200);
    EXPECT_EQ(code("M:MWDown"), 0x200 + 6);
    if (usSize < 0) usSize = mapSize;
    EXPECT_EQ(mapSize, usSize) << "the driver's names do not follow the layout";
    stopDrivers();
  }
}

TEST_F(RealKeys, InsAndEnterMatchBothOfTheirKeys)
{
  startDrivers("us");
  register_device_keyboard();
  register_device_mouse();
  fb->answers["shortcut"] = 1;
  // The returned index is the number that the expected log lines carry: 0 for "Ins", 1 for
  // "Enter".
  ASSERT_EQ(s->regShortcut("Ins"), 0);
  ASSERT_EQ(s->regShortcut("Enter"), 1);
  log.take();
  // The cases flip NumLock relative to its present state, so they hold only if it starts off.
  unsigned locks = 0;
  XkbGetIndicatorState(peer, XkbUseCoreKbd, &locks);
  ASSERT_EQ(locks & 2u, 0u) << "NumLock starts off";

  struct Case
  {
    const char *name;
    KeySym sym;
    bool numLock;
    Lines want;
  };
  const Case cases[] = {
      {"Insert", XK_Insert, false, {"f.shortcut(f, 0, pressed)", "f.shortcut(f, 0, released)"}},
      {"keypad 0, NumLock off", XK_KP_Insert, false, {"f.shortcut(f, 0, pressed)", "f.shortcut(f, 0, released)"}},
      {"keypad 0, NumLock on", XK_KP_Insert, true, {}},
      {"Return", XK_Return, false, {"f.shortcut(f, 1, pressed)", "f.shortcut(f, 1, released)"}},
      {"keypad Enter", XK_KP_Enter, false, {"f.shortcut(f, 1, pressed)", "f.shortcut(f, 1, released)"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    if (c.numLock)
    {
      // One press and release flips the lock. The keypad key sent is the same as in the case
      // before, but it now types a digit, so "Ins" must not fire.
      key(XK_Num_Lock, true);
      key(XK_Num_Lock, false);
    }
    // Lets the lock keys and whatever came earlier reach the scene, so the log can be emptied
    // before the key under test is sent.
    settle();
    log.take();
    key(c.sym, true);
    // Press and release are settled apart, so that each is handled in a frame of its own.
    settle();
    key(c.sym, false);
    settle();
    Lines got;
    // Other calls are logged as well; only the shortcut lines are compared.
    for (const std::string &l : log.take())
      if (l.find(".shortcut(") != std::string::npos) got.push_back(l);
    EXPECT_EQ(got, c.want);
    if (c.numLock)
    {
      // Flips the lock back, as the Return and keypad Enter cases run with it off.
      key(XK_Num_Lock, true);
      key(XK_Num_Lock, false);
      settle();
    }
  }
}
} // namespace vegui_test
