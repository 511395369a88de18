// The registry in a program that never fills the case tables, as a harness without the start-up's may
// run it: every letter lower-cases to 0, so every name's key is empty and all names share one record.
// The map and its index must agree all the same, whichever name goes first.
#include "tests/texMgrNameSequences.h"

#include <kernel/vestaProcess.h>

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

TEST_F(TexMgrUnfilledCase, EveryNameHasTheEmptyKey)
{
  EXPECT_EQ(texmgr_names::key_of("fuzzfont@0"), "");
  const int a = add_managed_texture("fuzzfont@0", nullptr);
  ASSERT_GE(a, 0);
  EXPECT_EQ(add_managed_texture("dynFontAtlas0", nullptr), a);
  EXPECT_EQ(texmgr_internal::map_count(), 1);
  EXPECT_TRUE(unregister_managed_res(a));
  EXPECT_EQ(texmgr_internal::map_count(), 0);
  EXPECT_EQ(get_managed_res_id("dynFontAtlas0"), BAD_TEXTUREID);
}

TEST_F(TexMgrUnfilledCase, NameSequencesKeepOneRecordPerKeyAndTheMapInStep)
{
  for (const texmgr_names::Sequence &seq : texmgr_names::sequences())
  {
    texmgr_internal::reset_for_tests();
    texmgr_names::run(seq);
  }
}
