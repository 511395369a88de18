#pragma once
// The frame of a GUI test suite on the software driver: one driver start and dump load for the suite, each
// test skipped when the driver is not there, failed when the suite's set-up was not, and checked for
// validation messages. Kept apart from guiGpuDump.h so the benchmarks that load the dump need no test headers.
#include "guiGpuDump.h"

#include <gpuSupport/startedDriver.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace gui_gpu
{
// Suite is the fixture itself, so that each fixture keeps its own driver and dump.
template <class Suite> struct GpuSuite : ::testing::Test
{
  static inline vesta_gpu_test::StartedDriver *driver = nullptr;
  static inline std::string setupError;
  static inline std::vector<std::max_align_t> dumpWords;

  // Starts the driver (named for its window) and loads the dump; false when the suite's own set-up must
  // not go on (setupError says why when the driver runs).
  static bool startSuite(const char *name, const std::string &spirv_dir, bool blur = false)
  {
    if (!driver) driver = new vesta_gpu_test::StartedDriver(name);
    if (!driver->ok) return false;
    if (!start_gui_dump(spirv_dir, dumpWords, blur)) return setupError = "the GUI dump did not load", false;
    return true;
  }
  // After the suite's own tear-down: the dump and the driver gone.
  static void finishSuite()
  {
    unload_gui_dump();
    delete driver;
    driver = nullptr;
  }
  // The target's texels, a failure when it could not be read.
  static std::vector<uint32_t> readTarget(BaseTexture *target, int w, int h)
  {
    std::vector<uint32_t> out;
    if (!read_target(target, w, h, out)) ADD_FAILURE() << "the target could not be read";
    return out;
  }

  void SetUp() override
  {
    if (!driver->ok) GTEST_SKIP() << driver->why;
    ASSERT_EQ(setupError, "");
    driver->oracle.clear();
  }
  void TearDown() override
  {
    if (driver->ok) driver->oracle.expectClean();
  }
};
} // namespace gui_gpu
