// The video procedure of the work cycle: it starts the Vulkan driver, whose render window becomes the main
// window with the title calls on it, and releases it again; without a display the start fails quietly.
#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <drv3d/d3dDriverInfo.h>
#include <ioSys/dataBlock.h>
#include <kernel/restartProc.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaProcess.h>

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
  void start()
  {
    vesta_init_video("vesta", 0, nullptr, "video start test", 1, nullptr, "", 0);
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

TEST_F(VideoStart, WithoutADisplayTheStartFailsAndTheProgramGoesOn)
{
  const char *prev = getenv("DISPLAY");
  const std::string saved = prev ? prev : "";
  unsetenv("DISPLAY");
  start();
  if (prev)
    setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_FALSE(d3d::is_inited());
  EXPECT_EQ(win32_get_main_wnd(), nullptr);
  EXPECT_EQ(x11.rootDisplay, nullptr);
}
