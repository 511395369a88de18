// The lock race checks end the process.
#include "bufferTestEnv.h"

#include <gtest/gtest.h>
#include <stdio.h>

using namespace buf_test;

namespace
{
// The fatal text goes to standard error before the exit, where the death test looks for it.
bool print_and_exit(const char *msg, const char *, const char *, int)
{
  fprintf(stderr, "%s\n", msg ? msg : "");
  // The handler does not exit by itself; the tests expect the process to end with code 1 after it
  // returns.
  return true;
}

struct BufferRaceDeathTest : BufferDevice
{
  void SetUp() override
  {
    // In this style the child process runs the test binary again from the start, rather than
    // continuing from a fork of a process that may have driver threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BufferDevice::SetUp();
    // Installed after the device is up and removed before it goes down, so only the test body runs
    // with it.
    vgs_fatal_handler = &print_and_exit;
  }
  void TearDown() override
  {
    vgs_fatal_handler = nullptr;
    BufferDevice::TearDown();
  }
};
struct SplitMemoryBufferRaceDeathTest : SplitMemoryBufferDevice
{
  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SplitMemoryBufferDevice::SetUp();
    vgs_fatal_handler = &print_and_exit;
  }
  void TearDown() override
  {
    vgs_fatal_handler = nullptr;
    SplitMemoryBufferDevice::TearDown();
  }
};
} // namespace

TEST_F(BufferRaceDeathTest, NestedLock)
{
  // The locks are taken in the child process only. The parent's buffer is never locked and can be
  // deleted normally in TearDown().
  GenericBufferInterface *b = make(1, 64, SBCF_BIND_SHADER_RES, "raced");
  EXPECT_EXIT(
    {
      b->lock(0, 16, nullptr, VBLOCK_WRITEONLY);
      b->lock(0, 16, nullptr, VBLOCK_WRITEONLY);
    },
    testing::ExitedWithCode(1), "vulkan: buffer lock race check \\[raced\\]: nested lock");
}

TEST_F(BufferRaceDeathTest, TooManyUnlocks)
{
  GenericBufferInterface *b = make(1, 64, SBCF_BIND_SHADER_RES, "raced");
  EXPECT_EXIT(
    {
      vgs_assertion_handler = nullptr; // the failed check "lastLockFlags != 0" comes first
      b->unlock();
    },
    testing::ExitedWithCode(1), "vulkan: buffer lock race check \\[raced\\]: too much unlocks");
}

TEST_F(SplitMemoryBufferRaceDeathTest, UpdateDuringALock)
{
  GenericBufferInterface *b = make(1, 64, SBCF_BIND_SHADER_RES, "raced");
  std::vector<uint8_t> data(16, 1);
  ASSERT_TRUE(b->updateData(0, 16, data.data(), 0)); // from now on updates take the fast path
  // The update must meet a buffer without mapped memory while the lock is still open.
  ASSERT_FALSE(b->getBuffer()->hasMappedMemory());
  EXPECT_EXIT(
    {
      b->lock(0, 16, nullptr, VBLOCK_WRITEONLY | VBLOCK_NOOVERWRITE);
      b->updateData(0, 16, data.data(), 0);
    },
    testing::ExitedWithCode(1), "vulkan: buffer lock race check \\[raced\\]: mixed lock/update");
}
