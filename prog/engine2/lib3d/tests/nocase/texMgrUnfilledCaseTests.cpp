// The registry in a program that never fills the case tables, as a harness without the start-up's may
// run it: every letter lower-cases to 0, so every name is filed under the empty key, is never found
// again, and each registration makes a record of its own. Several map entries then share the empty key;
// the map and its index must agree all the same, whichever of them goes first.
#include "tests/texMgrTestSupport.h"

#include <kernel/vestaProcess.h>
#include <vestaTest/checkCapture.h>

#include <algorithm>
#include <memory>
#include <string.h>
#include <vector>

using vesta_test::CheckCapture;

namespace
{
struct TexMgrUnfilledCase : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    init_main_thread_id();
    texmgr_internal::reset_for_tests();
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    texmgr_internal::reset_for_tests();
  }
};
} // namespace

TEST_F(TexMgrUnfilledCase, RecordsUnderTheEmptyKeyGoInAnyOrder)
{
  using namespace texmgr_internal;
  // The names the font files and the glyph atlas register; the order in which their records go.
  const char *names[] = {"fuzzfont@0", "dynFontAtlas0", "fuzzfont@0@1"};
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}};
  for (const std::vector<int> &order : orders)
  {
    SCOPED_TRACE(testing::PrintToString(order));
    reset_for_tests();
    std::vector<std::unique_ptr<FakeTexture>> textures;
    std::vector<int> live;
    for (const char *n : names)
    {
      EXPECT_EQ(get_managed_res_id(n), BAD_TEXTUREID) << n;
      textures.push_back(std::make_unique<FakeTexture>());
      const int id = register_managed_tex(n, textures.back().get());
      ASSERT_GE(id, 0) << n;
      for (int other : live)
        EXPECT_NE(id >> 1, other >> 1) << n;
      live.push_back(id);
    }
    const std::vector<int> ids = live;
    ASSERT_EQ(map_count(), 3);
    for (int i : order)
    {
      EXPECT_TRUE(unregister_managed_res(ids[size_t(i)]));
      live.erase(std::find(live.begin(), live.end(), ids[size_t(i)]));
      ASSERT_EQ(map_count(), (int)live.size());
      for (int j = 0; j < map_count(); j++)
      {
        EXPECT_STREQ(map_key(j), "");
        EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](int id) { return id >> 1 == map_index(j); })) << j;
      }
      // A registration and release in between walks the index past every key left in it.
      textures.push_back(std::make_unique<FakeTexture>());
      const int extra = register_managed_tex("again", textures.back().get());
      ASSERT_GE(extra, 0);
      EXPECT_TRUE(unregister_managed_res(extra));
    }
    EXPECT_EQ(map_count(), 0);
  }
  EXPECT_TRUE(CheckCapture::fatals.empty());
}
