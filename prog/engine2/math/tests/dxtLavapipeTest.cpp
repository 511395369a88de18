#include <math/dxtDecompress.h>
#include <vestaTest/lavapipeBlit.h>
#include <vestaTest/tempDir.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string.h>
#include <vector>

// Third opinion on the DXT decoders: Mesa's lavapipe decodes the same nvcompress textures on a blit from the
// block-compressed image into an RGBA8 image (nearest filter, same size), all in one device.
// The loader and the software driver keep some allocations until exit.
extern "C" const char *__lsan_default_suppressions()
{
  return "leak:libvulkan.so\nleak:libvulkan_lvp.so\nleak:libLLVM\n";
}

namespace
{
using namespace vestatest;

void write_lvp_tga(const std::string &path, int w, int h)
{
  std::vector<unsigned char> f(18, 0);
  f[2] = 2;
  f[12] = (unsigned char)w, f[13] = (unsigned char)(w >> 8);
  f[14] = (unsigned char)h, f[15] = (unsigned char)(h >> 8);
  f[16] = 32;
  f[17] = 8 | 0x20;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      f.push_back((unsigned char)(x * 255 / w));                           // B
      f.push_back((unsigned char)((x ^ y) * 4));                           // G
      f.push_back((unsigned char)(y * 255 / h));                           // R
      f.push_back((unsigned char)((x / 8 + y / 8) % 3 == 0 ? 0 : 40 + x)); // A, with cut-outs
    }
  std::ofstream(path, std::ios::binary).write((const char *)f.data(), f.size());
}
} // namespace

TEST(DxtLavapipe, BlockTexturesDecodeLikeMesa)
{
  if (!getenv("VK_ICD_FILENAMES") && !getenv("VK_DRIVER_FILES"))
  {
    ASSERT_TRUE(std::filesystem::exists(LVP_ICD)) << "lavapipe (mesa-vulkan-drivers) is needed";
    setenv("VK_ICD_FILENAMES", LVP_ICD, 1);
    setenv("VK_DRIVER_FILES", LVP_ICD, 1);
  }
  // Kept loaded, so the leak report can still name the driver's frames after the instance is gone.
  dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  LvpDevice d;
  d.start();
  if (HasFatalFailure()) return;
  vesta_test::TempDir dir("dxtlvp_");
  const int w = 128, h = 64;
  write_lvp_tga(dir.path("pic.tga"), w, h);
  struct Job
  {
    const char *opt;
    VkFormat fmt;
    int blockBytes;
    void (*decode)(unsigned char *, int, int, int, const unsigned char *);
  } jobs[] = {{"-bc1", VK_FORMAT_BC1_RGB_UNORM_BLOCK, 8, &decompress_dxt1},
              {"-bc1a", VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, &decompress_dxt1a},
              {"-bc2", VK_FORMAT_BC2_UNORM_BLOCK, 16, &decompress_dxt3},
              {"-bc3", VK_FORMAT_BC3_UNORM_BLOCK, 16, &decompress_dxt5}};
  for (const Job &j : jobs)
  {
    std::string dds = dir.path(std::string(j.opt + 1) + ".dds");
    std::string cmd =
        std::string("nvcompress -nocuda -nomips ") + j.opt + " '" + dir.path("pic.tga") + "' '" + dds + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dds, std::ios::binary);
    std::vector<unsigned char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t bytes = (size_t)(w / 4) * (h / 4) * j.blockBytes;
    ASSERT_GE(all.size(), 128 + bytes);
    std::vector<unsigned char> blocks(all.begin() + 128, all.begin() + 128 + bytes), mesa;
    lvp_decode(d, j.fmt, w, h, blocks, mesa);
    if (HasFatalFailure()) return;
    std::vector<unsigned char> ours((size_t)w * h * 4);
    j.decode(ours.data(), w, h, w * 4, blocks.data());
    for (int i = 0; i < w * h; i++)
    {
      const unsigned char *o = &ours[(size_t)i * 4], *m = &mesa[(size_t)i * 4];
      ASSERT_NEAR(o[2], m[0], 1) << j.opt << " pixel " << i;
      ASSERT_NEAR(o[1], m[1], 1) << j.opt << " pixel " << i;
      ASSERT_NEAR(o[0], m[2], 1) << j.opt << " pixel " << i;
      ASSERT_NEAR(o[3], m[3], 1) << j.opt << " pixel " << i;
    }
  }
}
