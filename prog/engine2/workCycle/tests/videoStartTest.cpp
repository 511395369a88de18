// The video procedure of the work cycle: it starts the Vulkan driver, whose render window becomes the main
// window with the title calls on it and shows a grey first frame, and releases it again; without a display
// the start fails, fatally unless the settings say otherwise.
#include <gpuSupport/startedDriver.h>
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <drv3d/d3dDriverInfo.h>
#include <ioSys/dataBlock.h>
#include <kernel/restartProc.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaProcess.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/privateXServer.h>

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <string>
// Xlib's macros clash with gtest names: include it after gtest.
#include <drv3d/linux/x11.h>

namespace
{
DataBlock *video_test_settings()
{
  static DataBlock blk;
  return &blk;
}

struct VideoStart : testing::Test
{
  DataBlock *(*prevSettings)() = nullptr;
  bool softwareDriver = false;
  void SetUp() override
  {
    // The loader unloads the software driver with each instance; kept resident, what it holds in its
    // globals stays reachable for the leak check at exit.
    softwareDriver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
    prevSettings = vgs_get_settings;
    vgs_get_settings = &video_test_settings;
    const char *text = "video{resolution:t=\"96 x 64\";} vulkan{cachefile:t=\"\";}";
    ASSERT_TRUE(video_test_settings()->loadText(text, (int)strlen(text)));
  }
  void TearDown() override
  {
    shutdown_game(RESTART_ALL);
    vgs_get_settings = prevSettings;
  }
  void load(const std::string &text)
  {
    video_test_settings()->reset();
    ASSERT_TRUE(video_test_settings()->loadText(text.c_str(), (int)text.size()));
  }
  void start(int windowed_mode = 1)
  {
    vesta_init_video("vesta", 0, nullptr, "video start test", windowed_mode, nullptr, "", 0);
    startup_game(RESTART_ALL);
  }
};
} // namespace

TEST_F(VideoStart, TheDriversWindowIsTheMainWindowUntilTheRelease)
{
  Display *peer = XOpenDisplay(nullptr);
  if (!peer)
    GTEST_SKIP() << "no X display";
  if (!softwareDriver)
  {
    XCloseDisplay(peer);
    GTEST_SKIP() << "no software Vulkan driver";
  }
  start();
  ASSERT_TRUE(d3d::is_inited());
  ASSERT_NE(x11.window, 0u);
  EXPECT_EQ(win32_get_main_wnd(), (void *)&x11.window);
  EXPECT_EQ(workcycle_internal::get_root_display(), x11.rootDisplay);

  win32_set_window_title("renamed");
  XSync(x11.rootDisplay, False);
  char *name = nullptr;
  ASSERT_TRUE(XFetchName(peer, x11.window, &name));
  EXPECT_STREQ(name, "renamed") << "the title calls reach the driver's window";
  XFree(name);

  const Window window = x11.window;
  shutdown_game(RESTART_ALL);
  EXPECT_FALSE(d3d::is_inited());
  EXPECT_EQ(win32_get_main_wnd(), nullptr);
  XWindowAttributes attrs;
  XSync(peer, False);
  int (*prevHandler)(Display *, XErrorEvent *) = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  EXPECT_FALSE(XGetWindowAttributes(peer, window, &attrs)) << "the window went with the driver";
  XSetErrorHandler(prevHandler);
  XCloseDisplay(peer);
  x11.disconnect();
}

TEST_F(VideoStart, WithoutADisplayTheStartFailsFatallyOrIsLogged)
{
  const char *prev = getenv("DISPLAY");
  const std::string saved = prev ? prev : "";
  unsetenv("DISPLAY");
  vesta_test::CheckCaptureHooks hooks;
  for (bool fatal : {true, false})
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    load(std::string("video{resolution:t=\"96 x 64\"; fatalOnInitFailure:b=") + (fatal ? "yes" : "no") +
         ";} vulkan{cachefile:t=\"\";}");
    start();
    hooks.restore();
    EXPECT_EQ(vesta_test::CheckCapture::fatalContains("Error initializing video (Vulkan):\n"), fatal);
    EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "Error initializing video (Vulkan):\n"), fatal ? 0 : 1);
    EXPECT_FALSE(d3d::is_inited());
    EXPECT_EQ(win32_get_main_wnd(), nullptr);
    EXPECT_EQ(x11.rootDisplay, nullptr);
    EXPECT_TRUE(workcycle_internal::window_initing);
    shutdown_game(RESTART_ALL);
  }
  if (prev)
    setenv("DISPLAY", saved.c_str(), 1);
}

// One driver start with validation: a windowed 256 x 256 window from the settings, grey everywhere after
// the first frame; the release leaves no validation message (and, under ASan, no leak).
TEST_F(VideoStart, TheFirstFrameIsGreyEverywhere)
{
  if (const char *missing = vesta_gpu_test::software_driver_unavailable())
    GTEST_SKIP() << missing;
  // A server of its own: windows of tests running beside it would cover parts of the one read back.
  const std::string sharedDisplay = getenv("DISPLAY");
  vesta_test::PrivateXServer server;
  ASSERT_TRUE(server.start("320x320x24"));
  Display *peer = XOpenDisplay(nullptr);
  ASSERT_NE(peer, nullptr);
  vesta_gpu_test::ValidationOracle oracle;
  load("vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;} "
       "executionMode:t=\"immediate\"; cachefile:t=\"\";} video{resolution:t=\"256 x 256\"; mode:t=\"windowed\";}");
  start(-1);
  ASSERT_TRUE(d3d::is_inited());
  EXPECT_TRUE(vgs_windowed_d3d);
  EXPECT_FALSE(workcycle_internal::window_initing);

  XSync(x11.rootDisplay, False);
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(peer, x11.window, &attrs));
  EXPECT_EQ(attrs.width, 256);
  EXPECT_EQ(attrs.height, 256);
  XImage *img = XGetImage(peer, x11.window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int other = 0;
  unsigned long first = 0;
  for (int y = 0; y < attrs.height; y++)
    for (int x = 0; x < attrs.width; x++)
    {
      const unsigned long p = XGetPixel(img, x, y) & 0xFFFFFF;
      if (p != 0x404040 && !other++)
        first = p;
    }
  XDestroyImage(img);
  EXPECT_EQ(other, 0) << "pixels not 0x404040, the first is " << std::hex << first;

  shutdown_game(RESTART_ALL);
  EXPECT_FALSE(d3d::is_inited());
  oracle.expectClean();
  XCloseDisplay(peer);
  x11.disconnect();
  server.stop();
  setenv("DISPLAY", sharedDisplay.c_str(), 1);
}
