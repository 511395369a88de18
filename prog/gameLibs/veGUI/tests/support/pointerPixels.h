/*
 * Feeds synthetic X pointer events to a live GUI scene and returns the pixels it draws. A suite
 * starts the driver, the GUI renderer and one render target for its tests to share; each test
 * opens its own X connection, mouse driver and scene. pointerTo() and button() inject an event and
 * pump the window until Host has seen it, and Host passes it on to the scene; frame() then runs
 * the scene once and copies the target out. A click lands wherever the pointer is, so pointerTo()
 * comes before button(), and frame() after both.
 */
#pragma once
// The frame of a pixel program under real pointer input: an X server of the program's own, the software
// driver with its window at the 256 x 256 target's size (pointer positions are target pixels), the GUI dump
// and renderer, the mouse driver handing its events to a scene loaded from the suite's text and style
// (Suite::sceneText, Suite::sceneCss, Suite::title, Suite::listensFor), one frame drawn and read back at a time.
#include "testRegistry.h"
#include <gpuSupport/startedDriver.h>
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiMouse.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>
#include <veGUI/renderElem.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>
#include <ioSys/dataBlock.h>
#include <vestaTest/privateXServer.h>
#include <driverLikeWindow.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>


namespace vegui_test
{
namespace pointer_pixels
{
constexpr int W = 256, H = 256;
constexpr uint32_t CLEAR = 0xFF000000u;
// As a global environment it is set up before any suite's SetUpTestSuite, so the display exists
// when Driver opens its window. The screen size in the string matches W and H.
struct OwnServer : testing::Environment
{
  vesta_test::PrivateXServer server;
  void SetUp() override { server.start("256x256x24"); }
  void TearDown() override { server.stop(); }
};
// Registration happens during static initialisation, ahead of the test run. Being an inline
// variable, it is registered once however many sources include the header. The test framework owns
// and deletes the environment.
[[maybe_unused]] inline testing::Environment *const own_server = testing::AddGlobalTestEnvironment(new OwnServer);

// The driver's window at the target's size, so that pointer positions are target pixels.
struct Driver
{
  // Members are destroyed after the destructor's body, so the oracle and the settings holder both
  // outlive release_driver().
  vesta_gpu_test::ValidationOracle oracle;
  VestaSettingsBlkHolder holder;
  // Turns true only after both init_driver and init_video succeeded. Tests are skipped with why as
  // the reason while it is false, and the driver is then not released.
  bool ok = false;
  std::string why;
  explicit Driver(const char *title)
  {
    if (const char *missing = vesta_gpu_test::software_driver_unavailable())
    {
      why = missing;
      return;
    }
    // The resolution here has to agree with W and H, or pointer positions would no longer be
    // target pixels. The block is cleared first, so these are its only settings.
    const std::string text = "vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; "
                             "layers{VK_LAYER_KHRONOS_validation:b=yes;} executionMode:t=\"immediate\";} "
                             "video{resolution:t=\"256 x 256\";}";
    DataBlock *s = get_settings_blk();
    s->clearData();
    s->loadText(text.c_str(), (int)text.size());
    if (!d3d::init_driver())
    {
      why = "init_driver";
      return;
    }
    bool windowed = true;
    void *wnd = nullptr;
    if (!d3d::init_video(nullptr, &vesta_gpu_test::StartedDriver::wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr,
          title, nullptr))
    {
      why = std::string("init_video: ") + d3d::get_last_error();
      return;
    }
    ok = true;
  }
  ~Driver()
  {
    if (ok)
      d3d::release_driver();
  }
};

// Hands the mouse driver's events to the scene as the host does and keeps the scene's events that the
// program listens for.
struct Host : HumanInput::IGenPointingClient, vegui::ObjScene::IUserEventNotify
{
  vegui::ObjScene *scene = nullptr;
  // The counters only grow during a test, which lets button() wait for a rise above an earlier
  // value.
  int moves = 0, downs = 0, ups = 0;
  int lastX = -1, lastY = -1;
  std::vector<int> events;
  bool (*listensFor)(int ev) = nullptr;

  void send(HumanInput::IGenPointing *m, vegui::InputEvent ev, int btn)
  {
    // The position comes from the driver's raw state, not from the arguments of gmcMouseMove, so
    // lastX and lastY are absolute. They are kept up to date even while scene is null.
    const HumanInput::PointingRawState &st = m->getRawState();
    lastX = (int)st.x, lastY = (int)st.y;
    if (scene)
      scene->onMouseEvent(ev, btn, (short)st.x, (short)st.y, (int)st.buttons);
  }
  void attached(HumanInput::IGenPointing *) override {}
  void detached(HumanInput::IGenPointing *) override {}
  void gmcMouseMove(HumanInput::IGenPointing *m, float, float) override
  {
    moves++;
    send(m, vegui::IEV_MOUSE_MOVE, -1);
  }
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
  void gmcMouseWheel(HumanInput::IGenPointing *, int) override {}

  bool onGuiEvent(int ev, vegui::Object *, void *, vegui::InitializerType) override
  {
    // Without a listensFor function no event is recorded; the answer is true in either case.
    if (listensFor && listensFor(ev))
      events.push_back(ev);
    return true;
  }
  void onUserDataDelete(vegui::Object *) override {}
};

} // namespace pointer_pixels

// The static members exist once per Suite, so each suite has a driver and target of its own.
// Suite::title names both the window and the texture.
template <class Suite> struct PointerPixels : ::testing::Test
{
  static constexpr int W = pointer_pixels::W, H = pointer_pixels::H;
  static constexpr uint32_t CLEAR = pointer_pixels::CLEAR;
  static inline pointer_pixels::Driver *driver = nullptr;
  static inline BaseTexture *target = nullptr;
  static inline std::string setupError;
  // Lives as long as the suite, since the dump is loaded once and unloaded in TearDownTestSuite.
  // The element type gives the buffer alignment for any scalar type.
  static inline std::vector<std::max_align_t> dumpWords;

  static void SetUpTestSuite()
  {
    driver = new pointer_pixels::Driver(Suite::title);
    // A driver that did not start leaves setupError empty and the tests are skipped. The later
    // failures fill setupError, which makes each test fail in SetUp.
    if (!driver->ok)
      return;
    vd_init_local_conv();
    init_main_thread_id();
    if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dumpWords))
      return (void)(setupError = "the GUI dump did not load");
    StdGuiRender::init_dynamic_buffers(1024, 64);
    StdGuiRender::init_render();
    if (!StdGuiRender::get_stdgui_context())
      return (void)(setupError = "init_render made no context");
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, Suite::title);
    if (!target)
      return (void)(setupError = "no target");
  }
  static void TearDownTestSuite()
  {
    // The renderer, the target and the dump go before the driver, because deleting Driver shuts
    // down the device they were made on.
    StdGuiRender::close_render();
    if (target)
      target->destroy();
    target = nullptr;
    gui_gpu::unload_gui_dump();
    delete driver;
    driver = nullptr;
  }

  Display *peer = nullptr;
  HumanInput::IGenPointingClassDrv *mouse = nullptr, *prevPnt = nullptr;
  pointer_pixels::Host host;
  std::unique_ptr<vegui::ObjScene> scene;

  void SetUp() override
  {
    if (!driver->ok)
      GTEST_SKIP() << driver->why;
    ASSERT_EQ(setupError, "");
    // Cleared here and checked at the end of TearDown, so a test answers for its own messages.
    driver->oracle.clear();
    vegui::init_prop_names();
    vegui_test::reset_test_registries();
    vegui::add_std_rendelem_creator_factory();
    vegui::register_all_std_behaviours();
    vegui::set_gui_renderer(vegui::std_gui_renderer());

    workcycle_internal::window_initing = false;
    workcycle_internal::application_active = vgs_app_active = true;
    // A second connection to the server, used to inject events; the driver's window has its own.
    peer = XOpenDisplay(nullptr);
    ASSERT_NE(peer, nullptr) << "the program's own X server";
    // Every test starts with the pointer at 250, 250, wherever the last one left it. XSync returns
    // once the server has processed the move, which is before the mouse driver is created.
    XTestFakeMotionEvent(peer, -1, 250, 250, CurrentTime);
    XSync(peer, False);
    prevPnt = global_cls_drv_pnt;
    mouse = HumanInput::createWinMouseClassDriver();
    ASSERT_NE(mouse, nullptr);
    global_cls_drv_pnt = mouse;
    // Host receives events from here on, but its scene is still null, so early ones are counted
    // and go no further.
    mouse->useDefClient(&host);

    scene.reset(new vegui::ObjScene(nullptr, 1 << 18));
    scene->userEventNotify = &host;
    DataBlock blk;
    bool prev = DataBlock::allowSimpleString;
    DataBlock::allowSimpleString = true;
    ASSERT_TRUE(blk.loadText(Suite::sceneText, (int)strlen(Suite::sceneText)));
    DataBlock::allowSimpleString = prev;
    blk.setStr("cssText", Suite::sceneCss);
    host.listensFor = &Suite::listensFor;
    ASSERT_TRUE(scene->loadScene(blk, nullptr, ""));
    // Set last, so that no mouse event reaches a scene that is still loading.
    host.scene = scene.get();
  }
  void TearDown() override
  {
    // Cut first: the button release and the driver's shutdown below must not send events into the
    // scene.
    host.scene = nullptr;
    if (mouse)
    {
      // The server outlives the test, so a button the test left pressed would still be down in the
      // next one. A non-null mouse implies an open peer, as SetUp asserts peer first.
      XTestFakeButtonEvent(peer, 1, False, CurrentTime);
      XSync(peer, False);
      mouse->destroy();
    }
    global_cls_drv_pnt = prevPnt;
    if (peer)
      XCloseDisplay(peer);
    // The scene goes while the renderer and the registries it was built with are still in place.
    scene.reset();
    vegui::set_gui_renderer(nullptr);
    vegui_test::reset_test_registries();
    workcycle_internal::window_initing = true;
    if (driver && driver->ok)
      driver->oracle.expectClean();
  }

  // Returns false if the position is not reported before the pump gives up. The test is on the
  // last reported position, so asking for the same point twice can succeed without a new event.
  bool pointerTo(int x, int y)
  {
    XTestFakeMotionEvent(peer, -1, x, y, CurrentTime);
    XSync(peer, False);
    return workcycle_test::pump_until([&] { return host.lastX == x && host.lastY == y; });
  }
  bool button(bool down)
  {
    // Read before the event is injected, so an earlier press cannot satisfy the wait: with downs
    // at 2, a press is seen when it reaches 3. X button 1 is the left one.
    const int before = down ? host.downs : host.ups;
    XTestFakeButtonEvent(peer, 1, down ? True : False, CurrentTime);
    XSync(peer, False);
    return workcycle_test::pump_until([&] { return (down ? host.downs : host.ups) > before; });
  }

  // One pass of the host (act, layout, drawing) into the target, read back.
  std::vector<uint32_t> frame()
  {
    // A fixed step of 1/60 s makes animation depend on the number of frames and not on real time.
    scene->act(1.f / 60);
    scene->beforeRender();
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    scene->render();
    StdGuiRender::end_render();
    // The target is unbound before it is locked for reading.
    d3d::set_render_target();
    // The filler differs from CLEAR, so a failed read does not look like an empty frame. Rows are
    // copied one by one because stride may be larger than the 1024 bytes of a row.
    std::vector<uint32_t> out(size_t(W) * H, 0xDEADBEEFu);
    void *ptr = nullptr;
    int stride = 0;
    if (target->lockimg(&ptr, stride, 0, TEXLOCK_READ) && ptr)
      for (int y = 0; y < H; y++)
        memcpy(&out[size_t(y) * W], (const char *)ptr + size_t(y) * stride, W * 4);
    else
      ADD_FAILURE() << "the target could not be read";
    target->unlockimg();
    return out;
  }
  // The bounding box of the pixels of one colour, as left, top, right, bottom (exclusive); empty: all -1.
  static std::vector<int> bbox(const std::vector<uint32_t> &px, uint32_t c)
  {
    // The box starts inside out, and r stays -1 if nothing matches. One pixel at 10, 20 gives 10,
    // 20, 11, 21. Alpha is forced to FF before comparing, so c must have alpha FF to match at all.
    int l = W, t = H, r = -1, b = -1;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if ((px[size_t(y) * W + x] | 0xFF000000u) == c)
          l = std::min(l, x), t = std::min(t, y), r = std::max(r, x + 1), b = std::max(b, y + 1);
    if (r < 0)
      return {-1, -1, -1, -1};
    return {l, t, r, b};
  }
  // No range check: x and y must lie in 0 to 255. For 3, 2 it reads index 2 * 256 + 3 = 515.
  static uint32_t at(const std::vector<uint32_t> &px, int x, int y) { return px[size_t(y) * W + x] | 0xFF000000u; }
};
} // namespace vegui_test
