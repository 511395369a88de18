// A libudev.so.1 that lacks one entry point binds nothing: init fails with one line per call.
#include "stubUdevEnv.h"
#include "udevMonitor.h"

#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

static const bool stub_udev_first = hid_test::use_library_dir(STUB_UDEV_DIR);

namespace
{
void ignore(const HumanInput::UDev::Device &, HumanInput::UDev::Action, void *) {}
} // namespace

TEST(UDevMissingSymbol, InitFailsAndLogsOncePerCall)
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  // The library itself is there and is the stand-in.
  void *lib = dlopen("libudev.so.1", RTLD_LAZY);
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(dlsym(lib, "udev_new"), nullptr);
  EXPECT_EQ(dlsym(lib, "udev_monitor_get_fd"), nullptr);
  EXPECT_FALSE(HumanInput::load_udev_api(lib));
  dlclose(lib);

  HumanInput::UDev u(&ignore, nullptr);
  EXPECT_FALSE(u.init());
  EXPECT_FALSE(u.init()); // nothing stayed loaded, so it tries again and fails again
  EXPECT_FALSE(u.loadLibrary());
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "UDEV library not-found in system. joystick disabled"), 2);
  EXPECT_EQ(u.poll(), 0);
  u.enumerateDevices();
  hooks.restore();
}
