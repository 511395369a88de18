/*
 * Checks the software timestamp device through d3d::driver_command and the event calls, in three
 * setups: no device, a default device, and a device configured without timestamps. The device is
 * global and outlives a test, so each test sets up the state it needs at its start. Time and
 * completion move only when a test says so, through set_gpu_clock and the complete calls, which
 * makes every expected value exact.
 */
#include <drv3d/timestampDriver.h>
#include <drv3d/timestampStub.h>

#include <gtest/gtest.h>

TEST(TimestampStub, NoDriverAnswersNoTimestamps)
{
  d3d_stub::uninstall_timestamp_device();
  // 7 is a marker: a refused command must leave the caller's variable untouched.
  int64_t freq = 7;
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPFREQ, &freq, nullptr, nullptr), 0);
  EXPECT_EQ(freq, 7);
  void *q = nullptr;
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPISSUE, &q, nullptr, nullptr), 0);
  EXPECT_EQ(q, nullptr);
  d3d::beginEvent("x");
  d3d::endEvent();
}

TEST(TimestampStub, QueriesFollowTheCommandContract)
{
  d3d_stub::install_timestamp_device();
  int64_t freq = 0;
  EXPECT_NE(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPFREQ, &freq, nullptr, nullptr), 0);
  EXPECT_EQ(freq, 1000000000);

  void *q = nullptr;
  d3d_stub::set_gpu_clock(500);
  // ISSUE returns 0 even when it works; the handle it fills in is the sign of success.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPISSUE, &q, nullptr, nullptr), 0);
  ASSERT_NE(q, nullptr);
  uint64_t v = 0;
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, q, &v, nullptr), 0); // not finished yet
  // Serials count issues from 0 after an install, so this finishes the first one.
  d3d_stub::complete_timestamp(0);
  EXPECT_NE(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, q, &v, nullptr), 0);
  EXPECT_EQ(v, 500u);

  void *same = q;
  d3d_stub::set_gpu_clock(900);
  d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPISSUE, &q, nullptr, nullptr); // reissued: same query, new write
  EXPECT_EQ(q, same);
  // The reissue cleared the ready flag, so the finished 500 can't be read any more.
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, q, &v, nullptr), 0);
  d3d_stub::complete_all_timestamps();
  d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, q, &v, nullptr);
  EXPECT_EQ(v, 900u);

  EXPECT_EQ(d3d_stub::live_query_count(), 1);
  d3d::driver_command(d3d::DRV3D_COMMAND_RELEASE_QUERY, &q, nullptr, nullptr);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(d3d_stub::live_query_count(), 0);
  d3d::driver_command(d3d::DRV3D_COMMAND_RELEASE_QUERY, &q, nullptr, nullptr); // empty handle: nothing

  d3d::beginEvent("a");
  d3d::beginEvent("b");
  EXPECT_EQ(d3d_stub::event_depth(), 2);
  d3d::endEvent();
  d3d::endEvent();
  EXPECT_EQ(d3d_stub::event_depth(), 0);
  EXPECT_STREQ(d3d_stub::event_log(), "a|b");
  d3d_stub::uninstall_timestamp_device();
}

TEST(TimestampStub, DeviceWithoutTimestamps)
{
  d3d_stub::TimestampConfig cfg;
  cfg.hasTimestamps = false;
  d3d_stub::install_timestamp_device(cfg);
  int64_t freq = 0;
  EXPECT_EQ(d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPFREQ, &freq, nullptr, nullptr), 0);
  void *q = nullptr;
  d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPISSUE, &q, nullptr, nullptr);
  EXPECT_EQ(q, nullptr);
  d3d_stub::uninstall_timestamp_device();
}
