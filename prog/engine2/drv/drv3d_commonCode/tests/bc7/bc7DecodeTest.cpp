#include "bc7Decode.h"

#include <drv3d/genmip.h>
#include <drv3d/texMemMgr.h>
#include <math/dxtDecompress.h>
#include <vestaTest/lavapipeBlit.h>
#include <vestaTest/tempDir.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>
#include <dlfcn.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

// Mesa's lavapipe is the oracle of the BC7 decoder: the same blocks blitted (nearest) from a BC7 image into
// an RGBA8 image must give the same bytes.
// The loader and the software driver keep some allocations until exit.
extern "C" const char *__lsan_default_suppressions()
{
  return "leak:libvulkan.so\nleak:libvulkan_lvp.so\nleak:libLLVM\n";
}

namespace
{
using namespace vestatest;

// Our decoder over a w x h image of blocks, row by row, as R, G, B, A bytes.
std::vector<unsigned char> decode_ours(const std::vector<unsigned char> &blocks, int w, int h, int *failed = nullptr)
{
  std::vector<unsigned char> out((size_t)w * h * 4);
  const int bw = (w + 3) / 4, bh = (h + 3) / 4;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx)
    {
      unsigned char px[64];
      if (!decode_bc7_block(&blocks[((size_t)by * bw + bx) * 16], px) && failed) ++*failed;
      for (int y = 0; y < 4 && by * 4 + y < h; ++y)
        for (int x = 0; x < 4 && bx * 4 + x < w; ++x)
          memcpy(&out[((size_t)(by * 4 + y) * w + bx * 4 + x) * 4], px + (y * 4 + x) * 4, 4);
    }
  return out;
}

std::vector<unsigned char> random_blocks(size_t count, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<unsigned char> b(count * 16);
  for (unsigned char &c : b) c = (unsigned char)rng();
  return b;
}

void start_lavapipe(LvpDevice &d)
{
  if (!getenv("VK_ICD_FILENAMES") && !getenv("VK_DRIVER_FILES"))
  {
    ASSERT_TRUE(std::filesystem::exists(LVP_ICD)) << "lavapipe (mesa-vulkan-drivers) is needed";
    setenv("VK_ICD_FILENAMES", LVP_ICD, 1);
    setenv("VK_DRIVER_FILES", LVP_ICD, 1);
  }
  // Kept loaded, so the leak report can still name the driver's frames after the instance is gone.
  dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  d.start();
}

void expect_like_mesa(LvpDevice &d, const std::vector<unsigned char> &blocks, int w, int h)
{
  std::vector<unsigned char> mesa;
  lvp_decode(d, VK_FORMAT_BC7_UNORM_BLOCK, w, h, blocks, mesa);
  if (testing::Test::HasFatalFailure()) return;
  const std::vector<unsigned char> ours = decode_ours(blocks, w, h);
  int mismatches = 0;
  for (int i = 0; i < w * h && mismatches < 8; ++i)
    if (memcmp(&ours[(size_t)i * 4], &mesa[(size_t)i * 4], 4) != 0)
    {
      const int bx = (i % w) / 4, by = (i / w) / 4;
      const unsigned char *o = &ours[(size_t)i * 4], *m = &mesa[(size_t)i * 4];
      ADD_FAILURE() << "pixel " << i % w << "," << i / w << " mode byte " << (int)blocks[((size_t)by * (w / 4) + bx) * 16]
                    << ": ours " << (int)o[0] << " " << (int)o[1] << " " << (int)o[2] << " " << (int)o[3] << ", mesa "
                    << (int)m[0] << " " << (int)m[1] << " " << (int)m[2] << " " << (int)m[3];
      ++mismatches;
    }
}
} // namespace

TEST(Bc7Decode, RandomBlocksAndEveryModeMatchLavapipe)
{
  LvpDevice d;
  start_lavapipe(d);
  if (HasFatalFailure()) return;
  // 4,096 random blocks: half of them mode 0, a few of mode 7 and the reserved mode.
  expect_like_mesa(d, random_blocks(64 * 64, 7), 256, 256);

  // Blocks of every mode in turn (the lowest mode bit set, the rest random), every ninth of the reserved mode.
  std::vector<unsigned char> modes = random_blocks(16 * 16, 11);
  for (size_t i = 0; i < 256; ++i)
  {
    const unsigned m = i % 9;
    unsigned char &b0 = modes[i * 16];
    b0 = m == 8 ? 0 : (unsigned char)((b0 & ~((2u << m) - 1)) | (1u << m));
  }
  int failed = 0;
  const std::vector<unsigned char> ours = decode_ours(modes, 64, 64, &failed);
  EXPECT_EQ(failed, 28) << "only the reserved mode fails";
  for (size_t i = 8; i < 256; i += 9)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
      {
        const size_t px = ((i / 16) * 4 + y) * 64 + (i % 16) * 4 + x;
        EXPECT_EQ(0, ours[px * 4] | ours[px * 4 + 1] | ours[px * 4 + 2] | ours[px * 4 + 3]) << "reserved block " << i;
      }
  expect_like_mesa(d, modes, 64, 64);
}

// By hand: ./drv3d_commonCode_bc7_tests --gtest_also_run_disabled_tests --gtest_filter='*Hundred*'
TEST(Bc7Decode, DISABLED_HundredThousandRandomBlocksMatchLavapipe)
{
  LvpDevice d;
  start_lavapipe(d);
  if (HasFatalFailure()) return;
  expect_like_mesa(d, random_blocks(500 * 200, 2024), 2000, 800);
}
