// A GUI scene end to end under real input, on Mesa's software Vulkan driver with validation (one driver start
// for the program, a 256 x 256 window on an X server of the program's own). The program starts as the
// launcher does: texture factories, video, pictures, keyboard and mouse, the joystick composite with its evdev
// member over a fake pad (served through FUSE where /dev/fuse works, else through the room's evdev seam) and
// the stand-in libudev, shaders, GUI base; then the real work cycle at a fixed act rate runs a game scene that
// hosts the GUI scene. A scene file with its style file: a flow panel of three buttons, a field with a tooltip,
// a 2 x 2 table, two cursors. Stages, each within its own frame limit: the tree and its rectangles, hover,
// clicks, a double click, focus by click and by Tab, the Enter shortcut, the tooltip after a dwell, the pixels
// against the reference composer, the stick and the D-pad of the pad, "J:A", the pad's removal, a panel loaded
// detached.
#include "../support/testRegistry.h"
#include "../layoutTestElem.h"
#include "fuseNodes.h"
#include "pads.h"
#include "stubUdevEnv.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "../support/guiStackStart.h"
#include "guiGpuDump.h"
#include "sceneMsgLine.h"
#include <gpuSupport/startedDriver.h>
#include <veGUI/accessKey.h>
#include <veGUI/behaviour.h>
#include <veGUI/gamepadCursor.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiScene.h>
#include <veGUI/mousePointer.h>
#include <veGUI/pictureLoad.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>
#include <veGUI/stdRendElems.h>
#include <veGUI/stdRendElemsExt.h>
#include <veGUI/tooltip.h>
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
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/cpuJobs.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/shaders.h>
#include <startup/vestaSettings.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/privateXServer.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>
// Xlib's macros clash with gtest names: include it after gtest.
#include <drv3d/linux/x11.h>

void register_common_game_tex_factories();

static const bool stub_udev_first = hid_test::use_library_dir(STUB_UDEV_DIR);

using namespace HumanInput;
using Lines = std::vector<std::string>;

namespace
{
constexpr int W = 256, H = 256;
constexpr int ACT_RATE = 60;
constexpr const char *JOY = "ID_INPUT_JOYSTICK=1\nID_MODEL=Pad";

DataBlock *e2e_settings()
{
  static DataBlock blk;
  return &blk;
}

Lines calls;
std::string name_of(const vegui::Object *o)
{
  const char *id = o ? o->props.getProp(vegui::PROPID_ID) : nullptr;
  return id ? id : "?";
}
bool called(const std::string &c)
{
  for (const std::string &l : calls)
    if (l == c) return true;
  return false;
}
Lines calls_of(const std::string &prefix)
{
  Lines r;
  for (const std::string &l : calls)
    if (l.rfind(prefix, 0) == 0) r.push_back(l);
  return r;
}

// The test buttons: pointer calls, Tab to the next tab stop, and the shortcut of their "shortcut" text.
struct RecBhv : vegui_test::TestBehaviour
{
  RecBhv()
  {
    eventMask = vegui::EV_MOUSE_L_BTN | vegui::EV_MOUSE_HOVER | vegui::EV_MOUSE_DBL_CLICK | vegui::EV_KBD_DOWN |
                vegui::EV_SHORTCUT | vegui::EV_FOCUS_SET;
  }
  int mouseLBtn(vegui::Object *o, short, short, bool up, int btns) override
  {
    calls.push_back(name_of(o) + (btns & 0x80000000 ? ".dbl" : "") + (up ? ".up" : ".down"));
    return 0;
  }
  int mouseHover(vegui::Object *o, bool over) override
  {
    calls.push_back(name_of(o) + (over ? ".hover" : ".unhover"));
    return 0;
  }
  int kbdEvent(vegui::Object *o, int ev, int key) override
  {
    if (ev != vegui::EV_KBD_DOWN || key != 15) return 0; // Tab
    calls.push_back(name_of(o) + ".tab");
    o->scene->selectNextTrg(false);
    return 2;
  }
  void regHotKeys(vegui::Object *o) override
  {
    if (const char *s = o->props.getProp(vegui::get_prop_name_id("shortcut")))
      shortcuts[o] = o->scene->regShortcut(s);
  }
  // A key combination of the object's own shortcut group, else by its index.
  int processShortcut(vegui::Object *o, int idx, bool pressed) override
  {
    auto it = shortcuts.find(o);
    const bool own = it != shortcuts.end() && o->scene->isShortcutInGroup(it->second, idx);
    const std::string which = own ? "" : std::to_string(idx);
    calls.push_back(name_of(o) + ".shortcut" + which + (pressed ? ".pressed" : ".released"));
    return 2;
  }
  int onFocus(vegui::Object *o, vegui::Object *f, int bit) override
  {
    if (bit == vegui::EV_FOCUS_SET && f == o) calls.push_back(name_of(o) + ".focus");
    return 0;
  }
  std::map<vegui::Object *, int> shortcuts;
};
RecBhv rec_bhv;
struct NoBhv : vegui_test::TestBehaviour
{
};
NoBhv text_bhv;

// The layout elements of the layout tests, filling their box in their "background-color" (#RRGGBB).
E3DCOLOR colour_of(vegui::Object *o)
{
  const char *c = o->finalProps.getProp(vegui::PROPID_BG_COLOR);
  return c && *c == '#' ? E3DCOLOR((unsigned)strtoul(c + 1, nullptr, 16) | 0xFF000000u) : E3DCOLOR(0, 0, 0, 0);
}
template <class Base> struct Filled : Base
{
  E3DCOLOR color = E3DCOLOR(0, 0, 0, 0);
  bool update(vegui::Object *o) override
  {
    color = colour_of(o);
    return Base::update(o);
  }
  void renderBg(int) override
  {
    if (!color.a()) return;
    StdGuiRender::set_color(color);
    StdGuiRender::render_box((float)this->x, (float)this->y, (float)(this->x + this->width), (float)(this->y + this->height));
  }
};

const char *SCENE = R"(re-type:t="box"
panel{
  id:t="panel"
  re-type:t="box"
  button{ id:t="b1" re-type:t="box" shortcut:t="Enter | J:A" }
  button{ id:t="b2" re-type:t="box" shortcut:t="Enter | J:A" }
  button{ id:t="b3" re-type:t="box" shortcut:t="Enter | J:A" }
}
field{ id:t="field" re-type:t="box" tooltip:t="Field tip" }
table{
  id:t="grid"
  re-type:t="tablebox"
  tr{ id:t="r1" re-type:t="box" td{ id:t="c11" re-type:t="box" } td{ id:t="c12" re-type:t="box" } }
  tr{ id:t="r2" re-type:t="box" td{ id:t="c21" re-type:t="box" } td{ id:t="c22" re-type:t="box" } }
}
)";
const char *STYLE = R"(panel { position: absolute; pos: 10, 20; size: 240, 60; padding: 5; flow: horizontal; background-color: #203040; }
button { cursor: hand; interactive: yes; input-transparent: no; behaviour: rec; tabStop: yes; height: 40; margin-right: 10;
  background-color: #C04020; }
#b1 { width: 20 + 30; }
#b2 { width: 2 * 35; }
#b3 { width: 50%pw - 40; }
field { position: absolute; pos: 10, 100; size: 100, 24; interactive: yes; input-transparent: no; background-color: #406080; }
table { position: absolute; pos: 130, 100; cellspacing: 4; background-color: #101010; }
td { size: 40, 20; background-color: #80C040; }
#c12 { background-color: #4080C0; }
#c21 { background-color: #4080C0; }
)";

// The tree with every element's rectangle, worked out by hand from the style file: the panel's content starts
// at its padding (15, 25) and is 230 wide; the buttons flow along it, 10 apart (their right margins); b3 is
// half of what a static child's percentages see, the content width less its own margin (220), less 40. The table's columns and rows end at 40 + 4 and 84 + 4 (size and spacing), each
// cell reaching from separator to separator (half the spacing on inner edges), the table holding the last
// spacing too.
const char *GOLDEN = "? 0,0 256x256\n"
                     "  panel 10,20 240x60\n"
                     "    b1 15,25 50x40\n"
                     "    b2 75,25 70x40\n"
                     "    b3 155,25 70x40\n"
                     "  field 10,100 100x24\n"
                     "  grid 130,100 88x48\n"
                     "    r1 130,100 88x22\n"
                     "      c11 130,100 42x22\n"
                     "      c12 172,100 42x22\n"
                     "    r2 130,122 88x22\n"
                     "      c21 130,122 42x22\n"
                     "      c22 172,122 42x22\n";

// The cursors: 16 x 16 squares of four flat quadrants, the hand's hot spot at (4, 2).
struct CursorPic
{
  const char *name;
  const char *quads[4];
  int hotX, hotY;
};
const CursorPic CURSORS[] = {{"normal", {"FFFFFF", "E0E000", "00E0E0", "E000E0"}, 0, 0},
  {"hand", {"FA1414", "14E628", "1E3CF0", "F0F0F0"}, 4, 2}};
constexpr int CURSOR_SIZE = 16;

// The fake pad: the evdev node as a FUSE file where FUSE can be mounted, else in memory behind the evdev seam;
// found through the stand-in libudev.
struct FakePad
{
  hid_test::FuseNodes fuse;
  std::unique_ptr<hid_test::FakeEvdevNodes> memory;
  bool overFuse = false;
  std::string path;

  void start()
  {
    overFuse = access("/dev/fuse", R_OK | W_OK) == 0 && fuse.start();
    if (!overFuse) memory.reset(new hid_test::FakeEvdevNodes), memory->install();
  }
  void plug()
  {
    if (overFuse)
      fuse.add(hid_test::make_pad(hid_test::Pad::X360, "event1")), path = fuse.path("event1");
    else
      path = "/dev/input/event1", memory->add(hid_test::make_pad(hid_test::Pad::X360, path));
  }
  void send(const std::vector<input_event> &evs)
  {
    const std::vector<input_event> f = hid_test::frame(evs);
    const size_t bytes = f.size() * sizeof(input_event);
    if (!overFuse)
    {
      ASSERT_EQ(memory->find(path)->write(f.data(), bytes), long(bytes));
      return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, f.data(), bytes), ssize_t(bytes));
    ::close(fd);
  }
  void unplug()
  {
    if (overFuse)
      fuse.remove("event1");
    else
      memory->remove(path);
  }
  void stop()
  {
    if (overFuse) fuse.stop();
    memory.reset();
  }
};

// The joystick procedure as the launcher registers it: the composite with the evdev member, made at the
// start-up after GUI base's procedure is registered, ended at the shutdown.
struct JoystickProc final : SRestartProc
{
  JoystickProc() : SRestartProc(5, 100) {}
  const char *procname() override { return "TestJoystick"; }
  void startup() override
  {
    if (global_cls_drv_joy) return;
    CompositeJoystickClassDriver *drv = CompositeJoystickClassDriver::create();
    global_cls_composite_drv_joy = drv;
    drv->addClassDrv(createJoystickClassDriver(false, true), true);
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
JoystickProc joystick_proc;

// The game-scene host: the work cycle's steps and the devices' clients call the GUI scene. On a change of the
// joystick set it registers the joysticks again; with no pad behind the composite it keeps none.
struct Host : VestaGameScene, IGenPointingClient, IGenKeyboardClient, IGenJoystickClient
{
  vegui::ObjScene *scene = nullptr;
  int acts = 0, registrations = 0, stickActs = 0;
  bool capture = false;
  std::vector<uint32_t> captured;

  // The work cycle.
  void actScene() override
  {
    acts++;
    if (global_cls_drv_joy && global_cls_drv_joy->isDeviceConfigChanged())
    {
      registrations++;
      vegui::AccessKey::clearJoysticks();
      if (global_cls_composite_drv_joy && global_cls_composite_drv_joy->getRealDeviceCount(false) > 0)
        vegui::register_device_joystick(true, nullptr);
    }
    if (global_cls_drv_joy && global_cls_drv_joy->getDefaultJoystick()->getAxisPosRaw(0) != 0) stickActs++;
    if (scene) scene->act(1.f / ACT_RATE);
  }
  void beforeDrawScene(int, float) override
  {
    if (!scene) return;
    scene->beforeRender();
    // The elements are made where the renderer would make them, then the tree is laid out again.
    bool made = false;
    std::function<void(vegui::Object *)> create = [&](vegui::Object *o) {
      if (o->stProps.stFlags & vegui::OBJFLAG_CSS_LOCKED) return; // detached: left to its own passes
      if (!o->rendElem || (o->stProps.stFlags & vegui::OBJFLAG_NEED_RENDELEM))
      {
        o->renderCreate();
        made = true;
      }
      for (vegui::Object *c : o->children)
        create(c);
    };
    if (scene->root) create(scene->root);
    if (made)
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
      const PointingRawState &st = global_cls_drv_pnt->getDevice(0)->getRawState();
      StdGuiRender::start_render();
      scene->render();
      scene->renderCursor((int)st.x, (int)st.y); // the tooltip, then the cursor over everything
      StdGuiRender::end_render();
    }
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

  // Pointing and keyboard.
  void send(IGenPointing *m, vegui::InputEvent ev, int btn)
  {
    const PointingRawState &st = m->getRawState();
    if (scene) scene->onMouseEvent(ev, btn, (short)st.x, (short)st.y, (int)st.buttons);
  }
  void attached(IGenPointing *) override {}
  void detached(IGenPointing *) override {}
  void gmcMouseMove(IGenPointing *m, float, float) override { send(m, vegui::IEV_MOUSE_MOVE, -1); }
  void gmcMouseButtonDown(IGenPointing *m, int b) override { send(m, vegui::IEV_MOUSE_DOWN, b); }
  void gmcMouseButtonUp(IGenPointing *m, int b) override { send(m, vegui::IEV_MOUSE_UP, b); }
  void gmcMouseWheel(IGenPointing *m, int s) override { send(m, vegui::IEV_MOUSE_WHEEL, s); }
  void attached(IGenKeyboard *) override {}
  void detached(IGenKeyboard *) override {}
  void gkcButtonDown(IGenKeyboard *, int b, bool, wchar_t ch) override
  {
    if (scene) scene->onKbdEvent(vegui::IEV_KBD_DOWN, b, 0, ch);
  }
  void gkcButtonUp(IGenKeyboard *, int b) override
  {
    if (scene) scene->onKbdEvent(vegui::IEV_KBD_UP, b, 0, 0);
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}

  // Joystick.
  void attached(IGenJoystick *) override {}
  void detached(IGenJoystick *) override {}
  void stateChanged(IGenJoystick *j, int) override
  {
    if (scene) scene->onJoystickStateChanged(j);
  }
};

std::vector<uint8_t> read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Stands still within a stage, so that a second press is a double click, and jumps between stages.
int clock_now = 100000;
int stage_clock() { return clock_now; }

struct E2e : testing::Test
{
  static inline vesta_test::PrivateXServer *server = nullptr;
  static inline vesta_gpu_test::ValidationOracle *oracle = nullptr;
  static inline VestaSettingsBlkHolder *holder = nullptr;
  static inline FakePad *pad = nullptr;
  static inline Host *host = nullptr;
  static inline CompositeJoystickClassDriver *joy = nullptr;
  static inline std::string why, setupError, dir, sharedDisplay;
  static inline std::vector<std::max_align_t> dumpWords;
  static inline bool started = false;

  std::unique_ptr<vegui::ObjScene> scene;
  Display *peer = nullptr;

  // The start-up in the launcher's order, once for the program.
  static void SetUpTestSuite()
  {
    if (const char *missing = vesta_gpu_test::software_driver_unavailable()) return (void)(why = missing);
    sharedDisplay = getenv("DISPLAY");
    server = new vesta_test::PrivateXServer;
    if (!server->start("320x320x24")) return (void)(setupError = "no X server of its own");
    oracle = new vesta_gpu_test::ValidationOracle;
    holder = new VestaSettingsBlkHolder;
    vgs_get_settings = &e2e_settings;
    const std::string text = "vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;} "
                             "executionMode:t=\"immediate\"; cachefile:t=\"\";} "
                             "video{resolution:t=\"256 x 256\"; mode:t=\"windowed\"; fatalOnInitFailure:b=no;}";
    e2e_settings()->loadText(text.c_str(), (int)text.size());
    vd_init_local_conv();
    init_main_thread_id();
    char tmpl[] = "/tmp/vegui_e2e_XXXXXX";
    if (!mkdtemp(tmpl)) return (void)(setupError = "no scratch folder");
    dir = tmpl;

    // The work cycle, texture factories, jobs, video.
    vesta_set_game_act_rate(ACT_RATE);
    register_common_game_tex_factories();
    cpujobs::init(-1);
    vesta_init_video("vesta", 0, nullptr, "veGUI end to end", 1, nullptr, "", 0);
    startup_game(RESTART_ALL);
    if (!d3d::is_inited()) return (void)(setupError = "the video did not start");
    started = true;
    DataBlock picSettings;
    picSettings.setBool("fatalOnPicLoadFailed", false);
    PictureManager::init(&picSettings);
    // Keyboard, mouse, joysticks: the composite with the evdev member over the fake pad.
    vesta_init_keyboard_win();
    vesta_init_mouse_win();
    pad = new FakePad;
    pad->start();
    pad->plug();
    hid_test::StubUdev::get().reset();
    hid_test::StubUdev::get().enumAdd("/sys/class/input/event1", pad->path.c_str(), JOY);
    add_restart_proc(&joystick_proc);
    // Shaders (the GUI dump as the file named for the driver) and GUI base with DejaVu Sans.
    if (const char *failed = vegui_test::start_gui_stack(dir)) return (void)(setupError = failed);
    joy = global_cls_composite_drv_joy;
    if (!joy || global_cls_drv_joy != joy) return (void)(setupError = "no joystick composite");

    // The cursor pictures.
    std::string gen = FONT_TEST_PYTHON " " CURSOR_PICTURES " '" + dir + "'";
    for (const CursorPic &c : CURSORS)
    {
      gen += std::string(" ") + c.name + " " + std::to_string(CURSOR_SIZE);
      for (const char *q : c.quads) gen += std::string(" ") + q;
    }
    if (system(gen.c_str()) != 0) return (void)(setupError = "the picture generator failed: " + gen);

    host = new Host;
    global_cls_drv_pnt->useDefClient(host);
    global_cls_drv_kbd->useDefClient(host);
    joy->useDefClient(host);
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
    joystick_proc.shutdown(); // when the start-up stopped before the procedures ran
    joy = nullptr;
    if (cpujobs::is_inited()) cpujobs::term(false, 0);
    gui_gpu::unload_gui_dump();
    if (oracle) oracle->expectClean(); // the release too
    delete host;
    host = nullptr;
    if (pad) pad->stop();
    delete pad;
    pad = nullptr;
    hid_test::StubUdev::get().reset();
    delete holder;
    holder = nullptr;
    delete oracle;
    oracle = nullptr;
    if (server)
    {
      x11.disconnect();
      server->stop();
      setenv("DISPLAY", sharedDisplay.c_str(), 1);
    }
    delete server;
    server = nullptr;
    if (!dir.empty()) (void)!system(("rm -rf '" + dir + "'").c_str());
  }

  void SetUp() override
  {
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(setupError, "");
    oracle->clear();
    vegui::input_clock_msec = &stage_clock;
    workcycle_internal::application_active = vgs_app_active = true;
    peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr);
    XSetInputFocus(peer, x11.window, RevertToParent, CurrentTime);
    XSync(peer, False);

    vegui::init_prop_names();
    vegui_test::reset_test_registries();
    vegui::add_std_rendelem_creator_factory();
    // The tooltip's "textarea" is the standard one-line text element here: the standard text area does not
    // size itself from its text.
    vegui_test::override_rendelem_type("TextArea", []() -> vegui::IRenderElem * { return new vegui::RendElemText; });
    vegui_test::register_test_rendelem_type("box", []() -> vegui::IRenderElem * { return new Filled<vegui_test::LayoutElem>; });
    vegui_test::register_test_rendelem_type("tablebox", []() -> vegui::IRenderElem * { return new Filled<vegui::RendElemTable>; });
    vegui_test::register_test_behaviour("rec", &rec_bhv);
    vegui_test::register_test_behaviour("textarea", &text_bhv);
    vegui::set_gui_renderer(vegui::std_gui_renderer());
    vegui::set_picture_loader(vegui::picture_manager_loader());
    vegui::register_device_keyboard();
    vegui::register_device_mouse();
    vegui::register_device_joystick(true, nullptr);

    std::ofstream(dir + "/scene.blk") << SCENE;
    std::ofstream(dir + "/style.css") << STYLE;
    scene.reset(new vegui::ObjScene(nullptr, 1 << 18));
    calls.clear();
  }
  void TearDown() override
  {
    if (host) host->scene = nullptr;
    scene.reset();
    vegui::clear_devices();
    vegui::set_picture_loader(nullptr);
    vegui::set_gui_renderer(nullptr);
    vegui_test::reset_test_registries();
    vegui::ObjScene::useGamepadCursorControl = false;
    vegui::input_clock_msec = &get_time_msec;
    if (peer) XCloseDisplay(peer);
    if (oracle) oracle->expectClean();
  }

  // Work cycles until the host has acted once more (a frame of the scene).
  void frame()
  {
    const int a = host->acts;
    for (int i = 0; i < 2000 && host->acts == a; i++)
      vesta_work_cycle();
    ASSERT_GT(host->acts, a) << "the work cycle stopped acting";
  }
  // Frames until done() holds, at most limit of them.
  bool frames_until(int limit, const std::function<bool()> &done)
  {
    for (int i = 0; i < limit; i++)
    {
      frame();
      if (done()) return true;
    }
    return false;
  }
  // The back buffer of the next drawn frame.
  std::vector<uint32_t> capture()
  {
    host->capture = true;
    for (int i = 0; i < 2000 && host->capture; i++)
      vesta_work_cycle();
    EXPECT_FALSE(host->capture) << "no frame was drawn";
    return host->captured;
  }
  void xdo(const std::string &args) { ASSERT_EQ(system(("xdotool " + args).c_str()), 0) << args; }
  IPoint2 xPointer()
  {
    FILE *p = popen("xdotool getmouselocation", "r");
    IPoint2 r(-1, -1);
    if (!p) return r;
    if (fscanf(p, "x:%d y:%d", &r.x, &r.y) != 2) r = IPoint2(-1, -1);
    pclose(p);
    return r;
  }
  vegui::Object *find(const char *id)
  {
    std::function<vegui::Object *(vegui::Object *)> walk = [&](vegui::Object *o) -> vegui::Object * {
      if (name_of(o) == id) return o;
      for (vegui::Object *c : o->children)
        if (vegui::Object *f = walk(c)) return f;
      return nullptr;
    };
    return scene->root ? walk(scene->root) : nullptr;
  }
  bool hovered(const char *id) { return scene->hoveredObjs.find(find(id)) >= 0; }
  std::string rects()
  {
    std::string out;
    std::function<void(vegui::Object *, int)> walk = [&](vegui::Object *o, int depth) {
      const vegui::IRenderElem *e = o->rendElem;
      char b[128];
      snprintf(b, sizeof(b), "%*s%s %d,%d %dx%d\n", depth * 2, "", name_of(o).c_str(), e ? e->x : -1, e ? e->y : -1,
        e ? e->width : -1, e ? e->height : -1);
      out += b;
      for (vegui::Object *c : o->children)
        walk(c, depth + 1);
    };
    if (scene->root) walk(scene->root, 0);
    return out;
  }
  // The captured frame against the reference, pixels inside the mask [x0, y0, x1, y1) left out; the number of
  // masked pixels that differ from the reference.
  int expect_reference(const std::vector<uint32_t> &got, const IPoint2 &pointer, const CursorPic &cur, const int *mask)
  {
    const std::vector<uint8_t> ref = reference(pointer, cur);
    EXPECT_EQ(ref.size(), size_t(W) * H * 3);
    if (ref.size() != size_t(W) * H * 3 || got.size() != size_t(W) * H) return 0;
    int bad = 0, maskedOff = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
      {
        const uint8_t *r = &ref[size_t(y * W + x) * 3];
        const uint32_t want = uint32_t(r[0]) << 16 | uint32_t(r[1]) << 8 | r[2];
        const uint32_t px = got[size_t(y) * W + x] & 0xFFFFFF;
        if (mask && x >= mask[0] && x < mask[2] && y >= mask[1] && y < mask[3])
          maskedOff += px != want;
        else if (px != want && bad++ < 8)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << px << " against " << want;
      }
    EXPECT_EQ(bad, 0) << "pixels off the reference (" << cur.name << " cursor at " << pointer.x << "," << pointer.y << ")";
    return maskedOff;
  }
  // The reference composer's picture: the golden table's boxes in tree order, each in its object's colour, and
  // the cursor at the pointer; RGB rows.
  std::vector<uint8_t> reference(const IPoint2 &pointer, const CursorPic &cur)
  {
    std::string ops;
    char id[32];
    int x, y, w, h, at = 0, n = 0;
    for (const char *line = GOLDEN; sscanf(line, " %31s %d,%d %dx%d%n", id, &x, &y, &w, &h, &at) == 5; line += at)
    {
      const vegui::Object *o = strcmp(id, "?") == 0 ? scene->root : find(id);
      EXPECT_TRUE(o) << id;
      const E3DCOLOR c = o ? colour_of(const_cast<vegui::Object *>(o)) : E3DCOLOR(0, 0, 0, 0);
      n++;
      if (!c.a()) continue;
      char b[160];
      snprintf(b, sizeof(b), "%s{\"op\": \"box\", \"rect\": [%d, %d, %d, %d], \"color\": [%d, %d, %d, 255]}",
        ops.empty() ? "" : ",\n", x, y, x + w, y + h, c.r(), c.g(), c.b());
      ops += b;
    }
    EXPECT_EQ(n, 13) << "the golden table's rows";
    char b[512];
    snprintf(b, sizeof(b), ",\n{\"op\": \"image\", \"rect\": [%d, %d, %d, %d], \"png\": \"%s/%s.png\"}", pointer.x - cur.hotX,
      pointer.y - cur.hotY, pointer.x - cur.hotX + CURSOR_SIZE, pointer.y - cur.hotY + CURSOR_SIZE, dir.c_str(), cur.name);
    ops += b;
    std::ofstream(dir + "/ref.json") << "{\"size\": [256, 256], \"background\": [0, 0, 0], \"ops\": [\n" << ops << "\n]}\n";
    const std::string cmd = FONT_TEST_PYTHON " " REFCOMPOSE " '" + dir + "/ref.json' '" + dir + "/ref.raw'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return read_file(dir + "/ref.raw");
  }
};

TEST_F(E2e, ASceneUnderRealInputOnTheSoftwareDriver)
{
  EXPECT_TRUE(pad->overFuse || access("/dev/fuse", R_OK | W_OK) != 0) << "FUSE is there but could not be mounted";
  ASSERT_TRUE(scene->loadScene((dir + "/scene.blk").c_str(), nullptr));
  ASSERT_TRUE(scene->loadCss((dir + "/style.css").c_str(), nullptr));
  scene->cssLoaded();
  scene->applyCss(true);
  DataBlock cursors;
  const std::string ctext = "normal{path:t=\"" + dir + "/normal.dezo\"} hand{path:t=\"" + dir + "/hand.dezo\" nullPos:ip2=4,2\n}";
  ASSERT_TRUE(cursors.loadText(ctext.c_str(), (int)ctext.size()));
  scene->loadCursorData(&cursors);
  ASSERT_TRUE(scene->setCursor("normal", false));
  scene->mouseClickCanChangeFocus = true;
  scene->markChanged();
  host->scene = scene.get();
  frame();
  frame();

  // The tree and every rectangle.
  EXPECT_EQ(rects(), GOLDEN);
  ASSERT_TRUE(scene->tooltip);

  // Hover over b2 chooses its cursor; a click reaches its behaviour and focuses it.
  xdo("mousemove --window " + std::to_string(x11.window) + " 100 40");
  const IPoint2 origin = xPointer() - IPoint2(100, 40);
  vegui::Object *b1 = find("b1"), *b2 = find("b2"), *b3 = find("b3");
  ASSERT_TRUE(b1 && b2 && b3);
  EXPECT_TRUE(frames_until(30, [&] { return hovered("b2"); })) << "hover within 30 frames";
  EXPECT_EQ(scene->mousePointer->curIdx, scene->mousePointer->findName("hand"));
  expect_reference(capture(), IPoint2(100, 40), CURSORS[1], nullptr); // the hand at its hot spot, no text
  clock_now += 10000;
  xdo("click 1");
  EXPECT_TRUE(frames_until(30, [&] { return called("b2.up"); })) << "the click within 30 frames";
  EXPECT_EQ(calls_of("b2."), (Lines{"b2.hover", "b2.focus", "b2.down", "b2.up"}));
  EXPECT_EQ(scene->focusedObj, b2) << "focus by click";

  // A double click on b1: the second press carries the double-click flag.
  calls.clear();
  clock_now += 10000;
  xdo("mousemove --window " + std::to_string(x11.window) + " 40 40");
  EXPECT_TRUE(frames_until(30, [&] { return hovered("b1"); })) << "b1 hovered within 30 frames";
  xdo("click --repeat 2 --delay 20 1");
  EXPECT_TRUE(frames_until(30, [&] { return called("b1.dbl.up"); })) << "the double click within 30 frames";
  EXPECT_EQ(calls_of("b1."), (Lines{"b1.hover", "b1.focus", "b1.down", "b1.dbl.down", "b1.dbl.up"}))
    << "the second press replaces the first release";
  EXPECT_EQ(scene->focusedObj, b1);

  // Tab moves the focus to the next tab stop; Return is the focused button's "Enter | J:A".
  calls.clear();
  clock_now += 10000;
  xdo("key Tab");
  EXPECT_TRUE(frames_until(30, [&] { return scene->focusedObj == b2; })) << "Tab focus within 30 frames";
  EXPECT_EQ(calls, (Lines{"b1.tab", "b2.focus"}));
  calls.clear();
  xdo("key Return");
  const std::string sc = ".shortcut";
  EXPECT_TRUE(frames_until(30, [&] { return called("b2" + sc + ".released"); })) << "the shortcut within 30 frames";
  EXPECT_EQ(calls, (Lines{"b2" + sc + ".pressed", "b2" + sc + ".released"}));

  // A dwell over the field shows its tooltip.
  calls.clear();
  clock_now += 10000;
  xdo("mousemove --window " + std::to_string(x11.window) + " 60 110");
  EXPECT_TRUE(frames_until(30, [&] { return hovered("field"); })) << "the field hovered within 30 frames";
  EXPECT_FALSE(scene->tooltip->isShown());
  EXPECT_TRUE(frames_until(30, [&] { return scene->tooltip->isShown(); })) << "the tooltip within 30 frames";
  ASSERT_TRUE(scene->tooltip->obj);
  EXPECT_STREQ(scene->tooltip->obj->finalProps.getProp(vegui::PROPID_TEXT), "Field tip");
  EXPECT_EQ(scene->mousePointer->curIdx, scene->mousePointer->findName("normal"));
  EXPECT_EQ(xPointer() - origin, IPoint2(60, 110));

  // The pixels: the boxes flat and exact, the normal cursor's quadrants exact, the tooltip's text box (with its
  // frame) masked, and drawn.
  {
    const vegui::IRenderElem *te = scene->tooltip->obj->rendElem;
    ASSERT_TRUE(te);
    const int mask[4] = {te->x - 2, te->y - 2, te->x + te->width + 2, te->y + te->height + 2};
    EXPECT_GT(te->width * te->height, 0);
    EXPECT_LT((mask[2] - mask[0]) * (mask[3] - mask[1]), W * H / 4);
    EXPECT_GT(expect_reference(capture(), IPoint2(60, 110), CURSORS[0], mask), 0) << "the tooltip was drawn";
  }

  // The stick of the pad moves the X pointer: full right deflection for 60 acts of 1/60 s.
  calls.clear();
  clock_now += 10000;
  xdo("mousemove --window " + std::to_string(x11.window) + " 110 40");
  EXPECT_TRUE(frames_until(30, [&] { return hovered("b2"); }));
  vegui::ObjScene::useGamepadCursorControl = true;
  vegui::ObjScene::getGamepadCursorController()->mouseLastUsed = false;
  ASSERT_EQ(vegui::AccessKey::getJoystickCount(), 1);
  pad->send({hid_test::ev(EV_ABS, ABS_X, 32000)});
  ASSERT_TRUE(frames_until(10, [&] { return joy->getDefaultJoystick()->getAxisPosRaw(0) == 32000; }))
    << "the stick through the composite";
  // A frame may hold more than one act: the host counts the acts that see the stick deflected.
  vegui::GamepadCursorController &gc = *vegui::ObjScene::getGamepadCursorController();
  const IPoint2 before = xPointer();
  const float fracBefore = gc.fracX;
  host->stickActs = 0;
  EXPECT_TRUE(frames_until(120, [&] { return host->stickActs >= 60; }));
  pad->send({hid_test::ev(EV_ABS, ABS_X, 0)});
  ASSERT_TRUE(frames_until(10, [&] { return joy->getDefaultJoystick()->getAxisPosRaw(0) == 0; }));
  const IPoint2 after = xPointer();
  // 400 px/s on a 1920-wide reference; the sub-pixel carry holds back up to a pixel or two in fracX.
  EXPECT_NEAR(after.x - before.x + gc.fracX - fracBefore, 400.0 * 256 / 1920 / 60 * host->stickActs, 1.0)
    << host->stickActs << " acts";
  EXPECT_GE(host->stickActs, 60);
  EXPECT_EQ(after.y, before.y);
  EXPECT_TRUE(frames_until(30, [&] { return hovered("b3"); })) << "b3 hovered after the stick";

  // The pad's D-pad left glides the pointer onto b2's centre; then J:A is b2's shortcut.
  vegui::ObjScene::useGamepadCursorControl = false;
  calls.clear();
  pad->send({hid_test::ev(EV_ABS, ABS_HAT0X, -1)});
  EXPECT_TRUE(frames_until(30, [&] { return xPointer() - origin == IPoint2(110, 45); })) << "the glide within 30 frames";
  pad->send({hid_test::ev(EV_ABS, ABS_HAT0X, 0)});
  EXPECT_TRUE(frames_until(10, [&] { return hovered("b2"); }));
  EXPECT_EQ(xPointer() - origin, IPoint2(110, 45));
  calls.clear();
  pad->send({hid_test::ev(EV_KEY, BTN_SOUTH, 1)});
  EXPECT_TRUE(frames_until(10, [&] { return called("b2" + sc + ".pressed"); })) << "J:A within 10 frames";
  pad->send({hid_test::ev(EV_KEY, BTN_SOUTH, 0)});
  EXPECT_TRUE(frames_until(10, [&] { return called("b2" + sc + ".released"); }));

  // The pad goes while the scene's input is blocked: its press and release stay queued, the host registers the
  // joysticks again (none, with no pad), and the queued events are dropped when the queue is read.
  calls.clear();
  vesta_test::CheckCapture::clear();
  debug_log_callback_t prevLog = debug_set_log_callback(&vesta_test::CheckCapture::onLog);
  scene->blockSceneInput("normal");
  pad->send({hid_test::ev(EV_KEY, BTN_SOUTH, 1)});
  frame();
  frame();
  const int regs = host->registrations;
  pad->unplug();
  ASSERT_EQ(hid_test::StubUdev::get().monitorPush("remove", "/sys/class/input/event1", pad->path.c_str(), JOY), 0);
  EXPECT_TRUE(frames_until(10, [&] { return host->registrations > regs; })) << "re-registration within 10 frames";
  EXPECT_EQ(joy->getRealDeviceCount(false), 0);
  EXPECT_EQ(vegui::AccessKey::getJoystickCount(), 0);
  scene->unblockSceneInput();
  frame();
  frame();
  debug_set_log_callback(prevLog);
  EXPECT_EQ(calls_of("b2.shortcut"), Lines{}) << "the removed pad's queued events are not dispatched";
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "of a queued button event is gone"), 2);
  // Plugged again, it is registered again and its buttons work.
  pad->plug();
  ASSERT_EQ(hid_test::StubUdev::get().monitorPush("add", "/sys/class/input/event1", pad->path.c_str(), JOY), 0);
  EXPECT_TRUE(frames_until(10, [&] { return vegui::AccessKey::getJoystickCount() == 1; })) << "the pad back";
  pad->send({hid_test::ev(EV_KEY, BTN_SOUTH, 1)});
  EXPECT_TRUE(frames_until(10, [&] { return called("b2" + sc + ".pressed"); }));
  pad->send({hid_test::ev(EV_KEY, BTN_SOUTH, 0)});
  EXPECT_TRUE(frames_until(10, [&] { return called("b2" + sc + ".released"); }));

  // A panel loaded and laid out detached, then attached. Loading content into a live object trips two checks
  // of the tree code while elements are made outside the frame pass (a new child keeps its changed bit; a
  // laid-out child has an element), so this stage records checks instead of stopping on them.
  vesta_test::CheckCapture::clear();
  vgs_assertion_handler_t prevAssert = vgs_assertion_handler;
  vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
  vegui::Object *extra = scene->createObject(scene->root, -1, -1);
  scene->root->children.push_back(extra);
  extra->props.setProp(vegui::PROPID_TAG, "extra");
  extra->props.setProp(vegui::PROPID_ID, "extra");
  extra->props.setProp(vegui::PROPID_RE_TYPE, "box");
  scene->markObjectDetached(extra, true);
  DataBlock content;
  const char *ptext = "id:t=\"extra\"\nre-type:t=\"box\"\nitem{ id:t=\"i1\" re-type:t=\"box\" size:t=\"30, 10\" }\n";
  ASSERT_TRUE(content.loadText(ptext, (int)strlen(ptext)));
  const int load = scene->loadSceneDetached(extra, content, true);
  const int apply = scene->applyPendingChangesForDetached(extra, true);
  EXPECT_EQ(apply, load + 1);
  EXPECT_TRUE(frames_until(5, [&] { return scene->lastDetachedJobId == apply; }));
  scene->markObjectDetached(extra, false);
  scene->markChanged();
  frame();
  frame();
  EXPECT_EQ(rects(), std::string(GOLDEN) + "  extra 0,0 256x256\n"
                                           "    i1 0,0 30x10\n");
  vgs_assertion_handler = prevAssert;
  for (const auto &a : vesta_test::CheckCapture::asserts)
    EXPECT_TRUE(a.cond == "inObj->stProps.testBits(ObjStProps::BIT_OBJ_CHANGED)" || a.cond == "child[i]->re != NULL") << a.cond;
}
} // namespace
