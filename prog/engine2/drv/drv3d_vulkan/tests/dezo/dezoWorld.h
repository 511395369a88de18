/*
 * A shared World is made before the first test of the suite and deleted after the last, so its
 * tests use one driver and one folder of generated files. When the driver or the generator fails,
 * every test skips with the stored reason. Textures handed to keep() live until TearDown, which
 * first waits on the device context, then destroys them in the order they were kept, and last
 * looks at the validation messages gathered since SetUp cleared them.
 */
#pragma once
// One driver start on the software driver with validation for the whole program, and the DEZo files the
// generator writes into a temporary folder at the start.
#include "api_state.h"
#include "device_context.h"
#include "texture.h"
#include "texture_create.h"

#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <gpuSupport/gpuTestEnv.h>
#include <gpuSupport/startedDriver.h>
#include <gpuSupport/softwareDriverFixture.h>
#include <ioSys/dataBlock.h>
#include <lib3d/dezoFormat.h>
#include <startup/vestaSettings.h>
#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace dezo_test
{
struct World
{
  vesta_gpu_test::StartedDriver driver{"vesta dezo test"};
  // Bound to a member of driver, so driver must stay declared above it.
  vesta_gpu_test::ValidationOracle &oracle = driver.oracle;
  vesta_test::TempDir dir{"dezo"};
  std::string files;
  bool ok = false;
  std::string why;

  World()
  {
    if (!driver.ok)
    {
      why = driver.why;
      return;
    }
    files = dir.root + "/files";
    const std::string cmd = std::string(DEZO_TEST_PYTHON " " DEZO_TEST_GENERATOR " '") + files + "'";
    if (system(("mkdir -p '" + files + "' && " + cmd).c_str()) != 0)
    {
      why = "the DEZo generator failed: " + cmd;
      return;
    }
    ok = true;
  }

  std::string path(const std::string &name) const { return files + "/" + name; }
  // A file that can't be opened gives an empty vector, not an error.
  std::vector<uint8_t> bytes(const std::string &name) const
  {
    std::ifstream f(path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
};

inline World *&world()
{
  static World *w = nullptr;
  return w;
}

struct DezoGpu : ::testing::Test
{
  static void SetUpTestSuite()
  {
    if (!world())
      world() = new World;
  }
  static void TearDownTestSuite()
  {
    delete world();
    world() = nullptr;
  }
  void SetUp() override
  {
    if (!world()->ok)
      GTEST_SKIP() << world()->why;
    world()->oracle.clear();
  }
  // GoogleTest calls this even after SetUp skipped, hence the second look at ok.
  void TearDown() override
  {
    if (!world()->ok)
      return;
    if (drv3d_vulkan::DeviceContext *ctx = drv3d_vulkan::api_state.device.getContext())
      ctx->wait();
    for (BaseTexture *t : owned)
      if (t)
      {
        static_cast<drv3d_vulkan::BaseTex *>(t)->setUsed();
        t->destroy();
      }
    owned.clear();
    if (checkValidation)
      world()->oracle.expectClean();
  }
  // Takes null too and returns its argument, so a test can wrap a create call and check the result
  // afterwards.
  BaseTexture *keep(BaseTexture *t)
  {
    owned.push_back(t);
    return t;
  }
  std::vector<BaseTexture *> owned;
  bool checkValidation = true;
};

} // namespace dezo_test
