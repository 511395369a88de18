// Font files that a fuzzer found, through the whole font path on the software driver (one driver start
// for the program). Their textures and the glyph atlas, registered and released in turn, once left a
// name in the texture manager's index that its map had freed. The files are kept as the fuzz target's
// seeds. The program starts without the case tables filled, as the fuzzer ran: then every texture name
// has the same key, which is where the index went wrong; later it fills them as the start-up does.
#include "fontPath.h"

#include <3d/texMgr.h>
#include <gpuSupport/startedDriver.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> read_seed(const char *name)
{
  std::ifstream in(std::string(FONT_PATH_SEEDS) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> fatals;

struct FontPath : ::testing::Test
{
  static inline vesta_gpu_test::StartedDriver *driver = nullptr;
  bool (*prevFatal)(const char *, const char *, const char *, int) = nullptr;

  static void SetUpTestSuite()
  {
    init_main_thread_id(); // the texture manager is used from the main thread only
    if (!driver) driver = new vesta_gpu_test::StartedDriver("font path test");
  }
  static void TearDownTestSuite()
  {
    delete driver;
    driver = nullptr;
  }
  void SetUp() override
  {
    if (!driver->ok) GTEST_SKIP() << driver->why;
    fatals.clear();
    prevFatal = vgs_fatal_handler;
    vgs_fatal_handler = [](const char *msg, const char *, const char *, int) {
      fatals.push_back(msg ? msg : "");
      return false;
    };
  }
  void TearDown() override
  {
    if (!driver->ok) return;
    vgs_fatal_handler = prevFatal;
  }

  // Each sequence in one set-up of the dynamic fonts, closed at its end.
  void runSequences()
  {
    const std::vector<std::vector<const char *>> sequences = {
      {"uaf-first.bin", "uaf-second.bin"},
      {"uaf-second.bin", "uaf-first.bin"},
      {"uaf-first.bin", "uaf-first.bin"},
      {"uaf-second.bin", "uaf-second.bin"},
    };
    for (const auto &seq : sequences)
    {
      SCOPED_TRACE(std::string(seq[0]) + " then " + seq[1]);
      const std::string s = font_path::dyn_gen_blk(FONT_TEST_TTF_DIR);
      DataBlock blk;
      ASSERT_TRUE(blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"));
      StdGuiRender::init_fonts(blk);
      for (const char *name : seq)
      {
        const std::vector<uint8_t> data = read_seed(name);
        ASSERT_EQ(data.size(), 1598u) << name;
        int loaded = 0;
        font_path::run(data.data(), data.size(), [&](std::vector<VestaFontBinDump> &fonts) {
          loaded = (int)fonts.size();
          ASSERT_FALSE(fonts.empty());
          ASSERT_GE(fonts[0].tex.count(), 1);
          const char *tn = get_managed_res_name(fonts[0].tex[0].texId);
          ASSERT_NE(tn, nullptr);
          EXPECT_STREQ(tn, "fuzzfont@0");
        });
        EXPECT_EQ(loaded, 1) << name;
        EXPECT_EQ(get_managed_res_id("fuzzfont@0"), BAD_TEXTUREID) << name; // went with its fonts
      }
      StdGuiRender::close_fonts();
      EXPECT_EQ(get_managed_res_id("dynFontAtlas0"), BAD_TEXTUREID);
    }
  }
};
} // namespace

// Before the case tables are filled every name is filed under the empty key and each texture has a
// record of its own: the records go in whatever order the fonts and the atlas release them, and ASan
// watches that no freed key is read.
TEST_F(FontPath, FuzzedFilesInTurnAndTwiceBeforeTheCaseTablesAreFilled)
{
  runSequences();
  EXPECT_EQ(fatals, std::vector<std::string>{});
}

TEST_F(FontPath, FuzzedFilesInTurnAndTwiceWithTheCaseTablesFilled)
{
  vd_init_local_conv(); // as the start-up does; from here on names differ again
  runSequences();
  EXPECT_EQ(fatals, std::vector<std::string>{});
}
