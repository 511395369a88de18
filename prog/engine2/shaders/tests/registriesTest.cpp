// Registries of live materials and elements, the block lock and the shader global time.
#include "shadersInternal.h"
#include <shaders/shaderGlobalTime.h>
#include <shaders/shaderMaterial.h>

#include <osApiWrappers/critSec.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <atomic>
#include <thread>

using namespace shaders_internal;
using vesta_test::CheckCapture;

namespace
{
// Captured logs, asserts and fatals are global, so they are cleared before the hooks go in and
// each test sees just its own entries.
struct Registries : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    // Puts the global time back to 0: ShaderTime leaves it at 0xFFFFFFF0, while its own first
    // check needs 0.
    set_shader_global_time(0);
    hooks.restore();
  }
};

// Made-up, distinct addresses, 16 bytes apart: mat(1) is 0x1010 and elem(1) is 0x9010. No object
// lies behind them, so these tests work only while the registries use a pointer as a key and never
// dereference it.
ScriptedShaderMaterial *mat(int i) { return reinterpret_cast<ScriptedShaderMaterial *>(uintptr_t(0x1000 + 16 * i)); }
ScriptedShaderElement *elem(int i) { return reinterpret_cast<ScriptedShaderElement *>(uintptr_t(0x9000 + 16 * i)); }
} // namespace

TEST_F(Registries, RegisterTwiceKeepsOneAndAbsentRemovalDoesNothing)
{
  register_material(mat(1));
  register_material(mat(1));
  register_material(mat(2));
  EXPECT_EQ(registered_material_count(), 2);
  unregister_material(mat(3));
  EXPECT_EQ(registered_material_count(), 2);
  unregister_material(mat(1));
  EXPECT_FALSE(is_material_registered(mat(1)));
  EXPECT_TRUE(is_material_registered(mat(2)));
  unregister_material(mat(2));
  EXPECT_EQ(registered_material_count(), 0);

  register_mat_elem(elem(1));
  register_mat_elem(elem(1));
  EXPECT_EQ(registered_mat_elem_count(), 1);
  unregister_mat_elem(elem(2));
  EXPECT_TRUE(is_mat_elem_registered(elem(1)));
  unregister_mat_elem(elem(1));
  EXPECT_EQ(registered_mat_elem_count(), 0);
  // Neither element removal above may log this: elem(2) was absent while elem(1) was still
  // registered, and elem(1) was present. The text belongs to a removal from an empty registry, as
  // the next test shows.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "called after mat system was shutdown"), 0);
}

TEST_F(Registries, ElementRemovedAfterShutdownIsLoggedWithItsStack)
{
  // The registry must be empty here, since that is the state in which a removal counts as coming
  // after shutdown.
  ASSERT_EQ(registered_mat_elem_count(), 0);
  unregister_mat_elem(elem(7));
  char want[96];
  snprintf(want, sizeof(want), "unregister_mat_elem(%p) called after mat system was shutdown", (void *)elem(7));
  ASSERT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, want), 1);
  // one line: the text, then the call stack
  for (auto &l : CheckCapture::logs)
    if (l.second.find(want) == 0)
    {
      EXPECT_EQ(l.second.compare(strlen(want), 2, ": "), 0);
      EXPECT_GT(l.second.size(), strlen(want) + 2);
    }
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_EQ(registered_mat_elem_count(), 0);
}

TEST_F(Registries, BlockLockIsReentrantAndExistsBeforeInit)
{
  // taken before init_stateblocks: the lock really holds
  lock_block_critsec();
  std::atomic<bool> got{false};
  // The probe needs a second thread, because the lock is re-entrant and this thread would get it
  // again. It tries instead of waiting: a blocking enter would hang the join below, as the lock is
  // still held here.
  std::thread other([&] {
    got = try_enter_critical_section(block_critsec());
    if (got)
      leave_critical_section(block_critsec());
  });
  other.join();
  EXPECT_FALSE(got.load());
  lock_block_critsec(); // re-entrant: registration under a held lock
  register_material(mat(5));
  // Two unlocks for two locks; with one missing, the probe in the second thread would fail.
  unlock_block_critsec();
  unlock_block_critsec();
  init_stateblocks();
  init_stateblocks();
  std::thread after([&] {
    got = try_enter_critical_section(block_critsec());
    if (got)
      leave_critical_section(block_critsec());
  });
  after.join();
  EXPECT_TRUE(got.load());
  unregister_material(mat(5));
}

TEST_F(Registries, ShaderTime)
{
  EXPECT_EQ(get_shader_global_time(), 0u);
  EXPECT_EQ(get_shader_global_time_phase(0, 0.5f), 0.f); // period 0: the float time
  // One unit is 1/10000 of a second, so 30000 reads as 3 s. A phase is the remainder over the
  // period: 3 mod 2 = 1, and 1 / 2 = 0.5.
  set_shader_global_time(30000);
  EXPECT_FLOAT_EQ(get_shader_global_time_f(), 3.f);
  EXPECT_FLOAT_EQ(get_shader_global_time_phase(2, 0), 0.5f);
  EXPECT_FLOAT_EQ(get_shader_global_time_phase(0, 7), 3.f);
  // A tiny period is handled like 0 and gives the plain float time, with the offset ignored.
  EXPECT_FLOAT_EQ(get_shader_global_time_phase(1e-20f, 7), 3.f);
  // The offset is added to the time before the division: 3.25 mod 2 = 1.25, and 1.25 / 2 = 0.625.
  EXPECT_NEAR(get_shader_global_time_phase(2, 0.25f), 0.625f, 1e-6);
  EXPECT_NEAR(get_shader_global_time_phase(0.7f, 0), fmod(3.0, 0.7) / 0.7, 1e-5);

  // the integer time wraps past 2^32 and the float time starts again near 0
  set_shader_global_time(0xFFFFFFF0u);
  EXPECT_NEAR(get_shader_global_time_f(), 429496.7296f, 0.05f);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, of which 32 bits keep 0x10, or 0.0016 s. The negative step
  // below wraps back the same way.
  advance_shader_global_time(0x20);
  EXPECT_EQ(get_shader_global_time(), 0x10u);
  EXPECT_FLOAT_EQ(get_shader_global_time_f(), 0.0016f);
  advance_shader_global_time(-0x20);
  EXPECT_EQ(get_shader_global_time(), 0xFFFFFFF0u);
}

TEST(LoadingString, StartsEmptyAndReturnsWhatWasStored)
{
  EXPECT_EQ(ShaderMaterial::getLoadingString(), nullptr);
  static const char text[] = "loading level";
  ShaderMaterial::setLoadingString(text);
  EXPECT_EQ(ShaderMaterial::getLoadingString(), text); // the caller's text itself, not a copy
  ShaderMaterial::setLoadingString(nullptr);
  EXPECT_EQ(ShaderMaterial::getLoadingString(), nullptr);
}
