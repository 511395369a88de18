#pragma once
// The program's frame for the full scene: the launcher's start-up once for the program, the game-scene host
// under the real work cycle, real X input, the screen read back and compared with the reference composer, and
// the listener's log of every event.
#include "../support/sceneHarness.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "../support/guiStackStart.h"
#include "guiGpuDump.h"
#include "sceneMsgLine.h"
#include <gpuSupport/startedDriver.h>
#include <support/scriptedJoystickDriver.h>
#include <veGUI/accessKey.h>
#include <veGUI/behaviour.h>
#include <veGUI/gamepadCursor.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiScene.h>
#include <veGUI/pictureLoad.h>
#include <veGUI/propNames.h>
#include <veGUI/reAnimated.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>
#include <3d/ves_picMgr.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriverInfo.h>
#include <gui/ves_stdGuiRender.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiJoyCreate.h>
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <ioSys/dataBlock.h>
#include <kernel/restartProc.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/clipboard.h>
#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/shaders.h>
#include <startup/vestaSettings.h>
#include <vestaTest/privateXServer.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
// Xlib's macros clash with gtest names: include it after gtest.
#include <drv3d/linux/x11.h>
#include <X11/extensions/XTest.h>

void register_common_game_tex_factories();

namespace full_scene
{
constexpr int W = 256, H = 256;
constexpr int STEP_US = 16000; // the fixed act step

// A flat box of the screen table, [x0, x1) x [y0, y1); a turned one has the looser edge allowance. One drawn at
// a part opacity (percent) has every colour byte and its alpha scaled by it, and is blended by that alpha.
struct Box
{
  int x0, y0, x1, y1;
  uint32_t rgb;
  bool turned = false;
  int opacity = 100;
};
// A text drawn by an object's element at its own text offset.
struct Text
{
  const char *id;
  std::string text;
  uint32_t rgb;
};
struct Screen
{
  std::vector<Box> boxes; // in drawing order
  std::vector<Text> texts;
};

inline DataBlock *settings()
{
  static DataBlock blk;
  return &blk;
}

// The pinned clocks: the scene's input clock and the animated element's, both moved only by the act step.
inline int acts_done = 0, clicks_done = 0;
inline int64_t clock_base = 0;
// A second more for each click, so that no two clicks pair into a double click.
inline int input_clock() { return 100000 + acts_done * STEP_US / 1000 + clicks_done * 1000; }
inline int64_t anim_clock() { return rel_ref_time_ticks(clock_base, acts_done * STEP_US); }

// The scripted gamepad as the launcher's joystick procedure makes its driver: the composite with the member.
struct JoyProc final : SRestartProc
{
  hid_test::ScriptedJoystickDriver member;
  JoyProc() : SRestartProc(5, 100) {}
  const char *procname() override { return "TestJoystick"; }
  void startup() override
  {
    if (global_cls_drv_joy) return;
    if (member.getDeviceCount() == 0) member.add("x360", "Pad", 16, 4, 1);
    HumanInput::CompositeJoystickClassDriver *drv = HumanInput::CompositeJoystickClassDriver::create();
    drv->addClassDrv(&member, true);
    drv->updateDevices();
    HumanInput::stg_joy.enabled = true; // as the launcher's joystick setting turns it on
    global_cls_composite_drv_joy = drv;
    global_cls_drv_joy = drv;
  }
  void shutdown() override
  {
    if (!global_cls_drv_joy) return;
    global_cls_drv_joy->useDefClient(nullptr);
    global_cls_drv_joy->destroy();
    global_cls_drv_joy = nullptr;
    global_cls_composite_drv_joy = nullptr;
  }
};

inline std::string id_of(const vegui::Object *o)
{
  const char *id = o ? o->props.getProp(vegui::PROPID_ID) : nullptr;
  return id ? id : "-";
}

// The game-scene host: the work cycle's steps and the devices' clients call the GUI scene; the listener keeps
// one line per event.
struct Host : VestaGameScene,
              HumanInput::IGenPointingClient,
              HumanInput::IGenKeyboardClient,
              HumanInput::IGenJoystickClient,
              vegui::ObjScene::IUserEventNotify
{
  vegui::ObjScene *scene = nullptr;
  int downs = 0, ups = 0, wheels = 0, keyUps = 0, draws = 0;
  bool capture = false;
  std::vector<uint32_t> captured;
  std::vector<std::string> events;

  void actScene() override
  {
    if (!scene) return;
    acts_done++;
    scene->act(STEP_US / 1e6f);
  }
  void beforeDrawScene(int, float) override
  {
    if (!scene) return;
    scene->beforeRender();
    if (vegui_test::SceneHarness::createElems(scene->root))
    {
      scene->markChanged();
      scene->beforeRender();
    }
  }
  void drawScene() override
  {
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    d3d::set_render_target();
    d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0);
    if (scene)
    {
      StdGuiRender::start_render();
      StdGuiRender::GuiVertex::resetViewTm();
      scene->render();
      StdGuiRender::end_render();
    }
    draws++;
    if (!capture) return;
    capture = false;
    captured.assign(size_t(W) * H, 0xDEADBEEFu);
    int w = 0, h = 0, stride = 0, fmt = 0;
    const void *p = d3d::fast_capture_screen(w, h, stride, fmt);
    if (p && w == W && h == H)
      for (int y = 0; y < H; y++)
        memcpy(&captured[size_t(y) * W], (const char *)p + size_t(y) * stride, W * 4);
    else
      ADD_FAILURE() << "the screen could not be captured (" << w << " x " << h << ")";
    d3d::end_fast_capture_screen();
  }

  void send(HumanInput::IGenPointing *m, vegui::InputEvent ev, int btn)
  {
    const HumanInput::PointingRawState &st = m->getRawState();
    if (scene) scene->onMouseEvent(ev, btn, (short)st.x, (short)st.y, (int)st.buttons);
  }
  void attached(HumanInput::IGenPointing *) override {}
  void detached(HumanInput::IGenPointing *) override {}
  void gmcMouseMove(HumanInput::IGenPointing *m, float, float) override { send(m, vegui::IEV_MOUSE_MOVE, -1); }
  void gmcMouseButtonDown(HumanInput::IGenPointing *m, int b) override
  {
    downs++;
    send(m, vegui::IEV_MOUSE_DOWN, b);
  }
  void gmcMouseButtonUp(HumanInput::IGenPointing *m, int b) override
  {
    ups++;
    send(m, vegui::IEV_MOUSE_UP, b);
  }
  void gmcMouseWheel(HumanInput::IGenPointing *m, int s) override
  {
    wheels++;
    send(m, vegui::IEV_MOUSE_WHEEL, s);
  }
  void attached(HumanInput::IGenKeyboard *) override {}
  void detached(HumanInput::IGenKeyboard *) override {}
  void gkcButtonDown(HumanInput::IGenKeyboard *, int b, bool, wchar_t ch) override
  {
    if (scene) scene->onKbdEvent(vegui::IEV_KBD_DOWN, b, 0, ch);
  }
  void gkcButtonUp(HumanInput::IGenKeyboard *, int b) override
  {
    keyUps++;
    if (scene) scene->onKbdEvent(vegui::IEV_KBD_UP, b, 0, 0);
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
  void attached(HumanInput::IGenJoystick *) override {}
  void detached(HumanInput::IGenJoystick *) override {}
  void stateChanged(HumanInput::IGenJoystick *j, int) override
  {
    if (scene) scene->onJoystickStateChanged(j);
  }

  // Small data values are numbers; addresses, which change from run to run, only say that there was one.
  bool onGuiEvent(int ev, vegui::Object *o, void *data, vegui::InitializerType init) override
  {
    const intptr_t d = (intptr_t)data;
    const std::string ds = d > -65536 && d < 65536 ? std::to_string(d) : std::string("*");
    events.push_back(std::to_string(ev) + " " + std::to_string(o ? o->uid : 0) + ":" + id_of(o) + " " + ds + " " +
                     std::to_string((int)init));
    return true;
  }
  void onUserDataDelete(vegui::Object *) override {}
};

template <class Suite> struct Rig : testing::Test
{
  static inline vesta_test::PrivateXServer *server = nullptr;
  static inline vesta_gpu_test::ValidationOracle *oracle = nullptr;
  static inline VestaSettingsBlkHolder *holder = nullptr;
  static inline JoyProc *joyProc = nullptr;
  static inline Host *host = nullptr;
  static inline std::string why, setupError, dir, sharedDisplay;
  static inline bool started = false;

  // The start-up in the launcher's order, once for the program.
  static void SetUpTestSuite()
  {
    if (const char *missing = vesta_gpu_test::software_driver_unavailable()) return (void)(why = missing);
    if (system("command -v xdotool >/dev/null 2>&1 && command -v xclip >/dev/null 2>&1") != 0)
      return (void)(why = "no xdotool or xclip");
    if (const char *d = getenv("DISPLAY")) sharedDisplay = d;
    server = new vesta_test::PrivateXServer;
    if (!server->start("256x256x24")) return (void)(setupError = "no X server of its own");
    oracle = new vesta_gpu_test::ValidationOracle;
    holder = new VestaSettingsBlkHolder;
    vgs_get_settings = &settings;
    const std::string text = "vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; "
                             "layers{VK_LAYER_KHRONOS_validation:b=yes;} "
                             "executionMode:t=\"immediate\"; cachefile:t=\"\";} "
                             "video{resolution:t=\"256 x 256\"; mode:t=\"windowed\"; fatalOnInitFailure:b=no;}";
    settings()->loadText(text.c_str(), (int)text.size());
    vd_init_local_conv();
    init_main_thread_id();
    char tmpl[] = "/tmp/vegui_full_XXXXXX";
    if (!mkdtemp(tmpl)) return (void)(setupError = "no scratch folder");
    dir = tmpl;

    vesta_set_game_act_rate(60);
    register_common_game_tex_factories();
    cpujobs::init(-1);
    vesta_init_video("vesta", 0, nullptr, "veGUI full scene", 1, nullptr, "", 0);
    startup_game(RESTART_ALL);
    if (!d3d::is_inited()) return (void)(setupError = "the video did not start");
    started = true;
    DataBlock picSettings;
    picSettings.setBool("fatalOnPicLoadFailed", false);
    PictureManager::init(&picSettings);
    vesta_init_keyboard_win();
    vesta_init_mouse_win();
    joyProc = new JoyProc;
    add_restart_proc(joyProc);
    // Shaders (the GUI dump as the file named for the driver) and GUI base with DejaVu Sans.
    if (const char *failed = vegui_test::start_gui_stack(dir)) return (void)(setupError = failed);
    if (!global_cls_drv_joy || global_cls_drv_joy != global_cls_composite_drv_joy)
      return (void)(setupError = "no joystick composite");

    host = new Host;
    global_cls_drv_pnt->useDefClient(host);
    global_cls_drv_kbd->useDefClient(host);
    global_cls_drv_joy->useDefClient(host);
    vesta_select_game_scene(host);
  }
  static void TearDownTestSuite()
  {
    if (host) vesta_select_game_scene(nullptr);
    vegui::clear_devices();
    if (global_cls_drv_pnt) global_cls_drv_pnt->useDefClient(nullptr);
    if (global_cls_drv_kbd) global_cls_drv_kbd->useDefClient(nullptr);
    if (PictureManager::is_inited()) PictureManager::release();
    if (started) shutdown_game(RESTART_ALL);
    if (joyProc) joyProc->shutdown();
    if (cpujobs::is_inited()) cpujobs::term(false, 0);
    gui_gpu::unload_gui_dump();
    if (oracle) oracle->expectClean(); // the release too
    delete host;
    host = nullptr;
    delete holder;
    holder = nullptr;
    delete oracle;
    oracle = nullptr;
    if (server)
    {
      x11.disconnect();
      server->stop();
      if (!sharedDisplay.empty()) setenv("DISPLAY", sharedDisplay.c_str(), 1);
    }
    delete server;
    server = nullptr;
    if (!dir.empty()) (void)!system(("rm -rf '" + dir + "'").c_str());
  }

  std::unique_ptr<vegui::ObjScene> scene;
  Display *peer = nullptr;
  vegui::RendElemAnimated::Clock prevAnimClock = nullptr;

  void SetUp() override
  {
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(setupError, "");
    oracle->clear();
    acts_done = clicks_done = 0;
    clock_base = ref_time_ticks();
    vegui::input_clock_msec = &input_clock;
    prevAnimClock = vegui::RendElemAnimated::setClock(&anim_clock);
    workcycle_internal::application_active = vgs_app_active = true;
    peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr);
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(peer, -1, 255, 255, CurrentTime);
    XSync(peer, False);

    // As the launcher's GUI host selects its scene.
    vegui::register_device_keyboard();
    vegui::register_device_mouse();
    vegui::register_device_joystick(true, nullptr);
    vegui::init_prop_names();
    vegui_test::reset_test_registries();
    vegui::add_std_rendelem_creator_factory();
    vegui::register_all_std_behaviours();
    vegui::set_gui_renderer(vegui::std_gui_renderer());
    vegui::set_picture_loader(vegui::picture_manager_loader());
    scene.reset(new vegui::ObjScene(nullptr, 1 << 18));
    scene->calc->rootWidth = W;
    scene->calc->rootHeight = H;
    scene->isObjectsInputTransparent = false;
    scene->mouseClickCanChangeFocus = true;
    scene->userEventNotify = host;
  }
  void TearDown() override
  {
    if (host) host->scene = nullptr;
    scene.reset();
    vegui::clear_devices();
    vegui::set_picture_loader(nullptr);
    vegui::set_gui_renderer(nullptr);
    vegui_test::reset_test_registries();
    vegui::input_clock_msec = &get_time_msec;
    vegui::RendElemAnimated::setClock(prevAnimClock);
    vegui::ObjScene::useGamepadCursorControl = false;
    clipboard::set_clipboard_utf8_text(""); // xclip ends when it loses the clipboard
    if (peer)
    {
      XTestFakeButtonEvent(peer, 1, False, CurrentTime);
      XCloseDisplay(peer);
    }
    if (oracle) oracle->expectClean();
  }

  bool loadScene()
  {
    if (!scene->loadScene(FULL_SCENE_DIR "/scene.blk", nullptr) || !scene->loadCss(FULL_SCENE_DIR "/scene.css", nullptr))
      return false;
    scene->cssLoaded();
    scene->applyCss(true);
    scene->markChanged();
    host->events.clear();
    host->scene = scene.get();
    return true;
  }

  // Work cycles until the host has acted once more.
  void frame()
  {
    const int a = acts_done;
    for (int i = 0; i < 4000 && acts_done == a; i++)
      vesta_work_cycle();
    ASSERT_GT(acts_done, a) << "the work cycle stopped acting";
  }
  bool framesUntil(int limit, const std::function<bool()> &done)
  {
    for (int i = 0; i < limit; i++)
    {
      frame();
      if (done()) return true;
    }
    return false;
  }
  std::vector<uint32_t> capture()
  {
    host->capture = true;
    for (int i = 0; i < 4000 && host->capture; i++)
      vesta_work_cycle();
    EXPECT_FALSE(host->capture) << "no frame was drawn";
    return host->captured;
  }

  // Acted frames until two in a row are the same (slides at rest), at most limit of them; the last one.
  std::vector<uint32_t> captureSettled(int limit)
  {
    std::vector<uint32_t> prev = capture();
    for (int i = 0; i < limit; i++)
    {
      frame();
      std::vector<uint32_t> cur = capture();
      if (cur == prev) return cur;
      prev.swap(cur);
    }
    ADD_FAILURE() << "still moving after " << limit << " frames";
    return prev;
  }

  // Input: a press and release at a point, keys and text through xdotool; each waits until the drivers have
  // read it.
  void click(int x, int y, unsigned button = 1)
  {
    const int downs = host->downs, ups = host->ups;
    clicks_done++;
    XTestFakeMotionEvent(peer, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer, button, True, CurrentTime);
    XSync(peer, False);
    // The release only once the press has been read: read together, the scene would see no frame in between
    // (what the press opened would get no hover from the release).
    EXPECT_TRUE(framesUntil(60, [&] { return host->downs > downs; })) << "the press at " << x << "," << y;
    XTestFakeButtonEvent(peer, button, False, CurrentTime);
    XSync(peer, False);
    EXPECT_TRUE(framesUntil(60, [&] { return host->ups > ups; })) << "the click at " << x << "," << y;
  }
  // A wheel step (4 up, 5 down) over a point.
  void wheel(int x, int y, unsigned button)
  {
    const int wheels = host->wheels;
    clicks_done++;
    XTestFakeMotionEvent(peer, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer, button, True, CurrentTime);
    XTestFakeButtonEvent(peer, button, False, CurrentTime);
    XSync(peer, False);
    EXPECT_TRUE(framesUntil(60, [&] { return host->wheels > wheels; })) << "the wheel at " << x << "," << y;
  }
  // A button of the scripted pad pressed or released, read by the composite in the work cycle.
  void padButton(int b, bool down)
  {
    joyProc->member.dev(0).press(b, down);
    frame();
  }
  void xdo(const std::string &args)
  {
    const int ups = host->keyUps;
    ASSERT_EQ(system(("xdotool " + args).c_str()), 0) << args;
    EXPECT_TRUE(framesUntil(60, [&] { return host->keyUps > ups; })) << args;
  }
  void key(const std::string &k) { xdo("key " + k); }
  void type(const std::string &s) { xdo("type --delay 10 '" + s + "'"); }
  // xclip owns the clipboard with the text and keeps serving it.
  bool offerClipboard(const std::string &s)
  {
    FILE *p = popen("xclip -selection clipboard -i", "w");
    if (!p) return false;
    fwrite(s.data(), 1, s.size(), p);
    pclose(p);
    const Atom clip = XInternAtom(peer, "CLIPBOARD", False);
    return framesUntil(100, [&] {
      const Window owner = XGetSelectionOwner(peer, clip);
      return owner != None && owner != x11.window;
    });
  }

  vegui::Object *find(const char *id) { return scene->findObject(id, scene->root, vegui::PROPID_ID); }
  vegui::IRenderElem *elem(const char *id)
  {
    vegui::Object *o = find(id);
    return o ? o->rendElem : nullptr;
  }
  bool checked(const char *id)
  {
    vegui::Object *o = find(id);
    return o && (o->stProps.stFlags2 & 0x10000000);
  }
  bool comboOpen(const char *id)
  {
    vegui::Object *o = find(id);
    return o && (o->stProps.stFlags2 & 0x200000);
  }
  bool shown(const char *id)
  {
    vegui::Object *o = find(id);
    const char *d = o ? o->props.getProp(vegui::PROPID_DISPLAY) : nullptr;
    return o && (!d || (strcmp(d, "hide") != 0 && strcmp(d, "none") != 0));
  }
  // The stick of the scripted pad, full right or at rest.
  void padStick(int x)
  {
    joyProc->member.dev(0).state.x = x;
    frame();
  }
  IPoint2 xPointer()
  {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(peer, DefaultRootWindow(peer), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return IPoint2(rx, ry);
  }
  int itemSel(const char *id)
  {
    vegui::Object *o = find(id);
    return o ? (int)o->stProps.getProp(vegui::PROPID_ITEM_SEL, -100) : -100;
  }
  bool focused(const char *id) { return scene->focusedObj && scene->focusedObj == find(id); }
  std::string text(const char *id)
  {
    vegui::Object *o = find(id);
    const char *t = o ? o->props.getProp(vegui::PROPID_TEXT) : nullptr;
    return t ? t : "";
  }
  // The text element of an object, or of its first descendants (a composite's own field).
  vegui::RendElemText *textElem(const char *id)
  {
    for (vegui::Object *o = find(id); o; o = o->children.empty() ? nullptr : o->children[0])
      if (auto *t = dynamic_cast<vegui::RendElemText *>(o->rendElem)) return t;
    return nullptr;
  }
  // Where that element puts its text's pen (the top of the line box, as the composer takes it).
  IPoint2 pen(const char *id)
  {
    vegui::RendElemText *t = textElem(id);
    return t ? IPoint2(t->x + t->textOfs.x, t->y + t->textOfs.y) : IPoint2(0, 0);
  }

  static std::vector<uint8_t> read_file(const std::string &path)
  {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  static std::string rgba(uint32_t c, int opacity = 100)
  {
    auto byte = [&](uint32_t v) { return std::to_string((v & 0xFF) * opacity / 100); };
    return "[" + byte(c >> 16) + ", " + byte(c >> 8) + ", " + byte(c) + ", " + byte(0xFF) + "]";
  }
  // The composer's picture of the table (RGB rows).
  std::vector<uint8_t> compose(const Screen &s)
  {
    std::string ops;
    auto add = [&](const std::string &op) { ops += (ops.empty() ? "" : ",\n") + op; };
    for (const Box &b : s.boxes)
      add("{\"op\": \"box\", \"rect\": [" + std::to_string(b.x0) + ", " + std::to_string(b.y0) + ", " + std::to_string(b.x1) + ", " +
          std::to_string(b.y1) + "], \"color\": " + rgba(b.rgb, b.opacity) + "}");
    for (const Text &t : s.texts)
    {
      if (t.text.empty()) continue;
      const IPoint2 p = pen(t.id);
      add("{\"op\": \"text\", \"font\": \"" FONT_TEST_TTF_DIR "/DejaVuSans.ttf\", \"px\": 12, \"pen\": [" + std::to_string(p.x) +
          ", " + std::to_string(p.y) + "], \"text\": \"" + t.text + "\", \"color\": " + rgba(t.rgb) + "}");
    }
    std::ofstream(dir + "/ref.json") << "{\"size\": [256, 256], \"background\": [0, 0, 0], \"ops\": [\n" << ops << "\n]}\n";
    const std::string cmd = FONT_TEST_PYTHON " " REFCOMPOSE " '" + dir + "/ref.json' '" + dir + "/ref.raw'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return read_file(dir + "/ref.raw");
  }

  // The capture against the composer: flat interiors exact, blended box edges and part-opacity boxes within 1,
  // the text boxes of the table's texts within 2, the edges of turned boxes within 24 on at most 0.5 % of the
  // frame.
  void expectScreen(const char *what, const Screen &s, bool settled = false)
  {
    expectScreen(what, [&] { return s; }, settled);
  }
  // The table made after the capture, for what the drawn frame's state decides (a blinking cursor).
  void expectScreen(const char *what, const std::function<Screen()> &make, bool settled = false)
  {
    SCOPED_TRACE(what);
    const std::vector<uint32_t> got = settled ? captureSettled(60) : capture();
    const Screen s = make();
    const std::vector<uint8_t> ref = compose(s);
    ASSERT_EQ(ref.size(), size_t(W) * H * 3);
    ASSERT_EQ(got.size(), size_t(W) * H);
    if (const char *out = getenv("FULL_SCENE_DUMP"))
    {
      std::ofstream f(std::string(out) + "/" + what + ".ppm", std::ios::binary);
      f << "P6\n256 256\n255\n";
      for (uint32_t c : got)
        f.put(char((c >> 16) & 0xFF)).put(char((c >> 8) & 0xFF)).put(char(c & 0xFF));
    }
    std::vector<uint8_t> tol(size_t(W) * H, 0);
    std::vector<uint8_t> turnedEdge(size_t(W) * H, 0);
    for (const Box &b : s.boxes)
    {
      for (int y = b.y0 - 1; y <= b.y1; y++)
        for (int x = b.x0 - 1; x <= b.x1; x++)
        {
          if (x < 0 || y < 0 || x >= W || y >= H) continue;
          // A part-opacity box is a blend all over: within 1, as the GPU and the composer round it apart.
          const bool edge = x <= b.x0 || y <= b.y0 || x >= b.x1 - 1 || y >= b.y1 - 1 || b.opacity < 100;
          if (!edge) continue;
          tol[size_t(y) * W + x] = std::max<uint8_t>(tol[size_t(y) * W + x], 1);
          if (b.turned) turnedEdge[size_t(y) * W + x] = 1;
        }
    }
    for (const Text &t : s.texts)
    {
      const vegui::IRenderElem *e = textElem(t.id);
      EXPECT_TRUE(e) << t.id;
      if (!e) continue;
      for (int y = std::max(0, e->y); y < std::min(H, e->y + e->height); y++)
        for (int x = std::max(0, e->x); x < std::min(W, e->x + e->width); x++)
          tol[size_t(y) * W + x] = 2;
    }
    int bad = 0, loose = 0;
    for (int i = 0; i < W * H; i++)
    {
      const uint32_t c = got[i];
      int diff = 0;
      for (int k = 0; k < 3; k++)
        diff = std::max(diff, abs(int((c >> (16 - 8 * k)) & 0xFF) - int(ref[size_t(i) * 3 + k])));
      if (diff <= tol[i]) continue;
      if (turnedEdge[i] && diff <= 24)
      {
        loose++;
        continue;
      }
      if (bad++ < 8)
        ADD_FAILURE() << "pixel " << i % W << "," << i / W << " is " << std::hex << (c & 0xFFFFFF) << ", the reference "
                      << int(ref[size_t(i) * 3]) * 65536 + int(ref[size_t(i) * 3 + 1]) * 256 + ref[size_t(i) * 3 + 2];
    }
    EXPECT_EQ(bad, 0) << "pixels off the reference";
    EXPECT_LE(loose * 200, W * H) << "turned edges off by more than 1";
  }

  // The listener's events over the run against the checked-in log; FULL_SCENE_WRITE_LOG writes it instead.
  void expectEventLog()
  {
    std::string got;
    for (const std::string &l : host->events)
      got += l + "\n";
    const std::string path = FULL_SCENE_DIR "/events.log";
    if (getenv("FULL_SCENE_WRITE_LOG"))
    {
      std::ofstream(path) << got;
      return;
    }
    const std::vector<uint8_t> want = read_file(path);
    EXPECT_EQ(got, std::string(want.begin(), want.end()));
  }
};
} // namespace full_scene
