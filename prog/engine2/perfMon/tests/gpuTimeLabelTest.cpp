/*
 * Checks GPU interval timing against a stub device whose clock and query completion are controlled
 * by the tests. A device is installed before a label is constructed, because the constructor reads
 * the frequency. Intervals are then measured, their timestamps completed by hand, and tick() moves
 * the finished ones into the history. Timestamps are addressed by serial number in order of issue
 * from 0, so the first interval owns 0 and 1, the second 2 and 3.
 */
#include <perfMon/gpuTimeLabel.h>
#include <drv3d/timestampStub.h>

#include <gtest/gtest.h>
#include <memory>

namespace
{
class GpuLabel : public ::testing::Test
{
protected:
  // At the default frequency one millisecond is 1000000 ticks, which is why the tests measure in
  // multiples of that number.
  void install(bool has_timestamps = true, int64_t freq = 1000000000)
  {
    d3d_stub::TimestampConfig cfg;
    cfg.hasTimestamps = has_timestamps;
    cfg.frequency = freq;
    d3d_stub::install_timestamp_device(cfg);
    D3dTimeLabel::intervalFreq = 0; // the next label asks the device again
  }
  void TearDown() override
  {
    d3d_stub::uninstall_timestamp_device();
    // The frequency is static and would otherwise carry over into the next test.
    D3dTimeLabel::intervalFreq = 0;
  }
  // One GPU interval of the given length.
  static void measure(D3dTimeLabel &l, uint64_t ticks)
  {
    // Leaves the interval pending: its time reaches the history only after both timestamps
    // complete and tick() runs.
    l.begin();
    d3d_stub::advance_gpu_clock(ticks);
    l.end();
  }
};
} // namespace

TEST_F(GpuLabel, NoTimestampsMakesEverythingANoOp)
{
  install(false);
  D3dTimeLabel l;
  EXPECT_EQ(D3dTimeLabel::intervalFreq, -1);
  measure(l, 1000);
  l.tick();
  // begin() returns before building the pool, so no entry and no query comes into being.
  EXPECT_FALSE(l.hasPool());
  EXPECT_FALSE(l.opened);
  EXPECT_EQ(d3d_stub::live_query_count(), 0);
  EXPECT_EQ(l.getLatestTime(), 0.f);

  D3dTimeLabel::intervalFreq = 0;
  d3d_stub::uninstall_timestamp_device(); // no driver at all reads the same way
  D3dTimeLabel none;
  EXPECT_EQ(D3dTimeLabel::intervalFreq, -1);
}

TEST_F(GpuLabel, FrequencyIsAskedOnceAndTicksBecomeMilliseconds)
{
  install(true, 1000000000);
  D3dTimeLabel l;
  EXPECT_EQ(D3dTimeLabel::intervalFreq, 1000000000);
  measure(l, 1000000);
  // One timestamp for begin and one for end.
  EXPECT_EQ(d3d_stub::issued_timestamp_count(), 2);
  d3d_stub::complete_all_timestamps();
  l.tick();
  EXPECT_EQ(l.historyPos, 1);
  EXPECT_FLOAT_EQ(l.history[0], 1.0f);
  EXPECT_FLOAT_EQ(l.getLatestTime(), 1.0f);
  EXPECT_TRUE(l.pending.empty());
}

TEST_F(GpuLabel, CollectsInBeginOrderOnly)
{
  install();
  D3dTimeLabel l;
  measure(l, 1000000);
  measure(l, 2000000);
  measure(l, 3000000);
  for (int serial = 2; serial < 6; serial++) // the later two are finished, the oldest is not
    d3d_stub::complete_timestamp(serial);
  l.tick();
  // The unfinished oldest interval holds back the two finished ones behind it.
  EXPECT_EQ(l.historyPos, 0);
  EXPECT_EQ(l.pending.size(), 3);

  d3d_stub::complete_timestamp(0);
  l.tick(); // begin ready, end not yet
  EXPECT_EQ(l.historyPos, 0);

  d3d_stub::complete_timestamp(1);
  l.tick(); // all three in one tick, in order
  ASSERT_EQ(l.historyPos, 3);
  EXPECT_FLOAT_EQ(l.history[0], 1.f);
  EXPECT_FLOAT_EQ(l.history[1], 2.f);
  EXPECT_FLOAT_EQ(l.history[2], 3.f);
  EXPECT_FLOAT_EQ(l.getLatestTime(), 3.f);
}

TEST_F(GpuLabel, OpenIntervalIsNotCollectedBeforeItsEnd)
{
  d3d_stub::TimestampConfig cfg;
  // Results are available as soon as a timestamp is issued, so an old end query would look
  // finished at once.
  cfg.completeOnIssue = true;
  d3d_stub::install_timestamp_device(cfg);
  D3dTimeLabel::intervalFreq = 0;
  D3dTimeLabel l;
  for (int i = 0; i < D3dTimeLabel::POOL; i++) // every entry used once, so each holds an old end query
  {
    measure(l, 1000000);
    l.tick();
  }
  // After POOL measurements the ring is back at entry 0, which still holds the end time of its
  // first use.
  l.begin();
  d3d_stub::advance_gpu_clock(5000000);
  l.tick();
  // The open interval stays queued, although both of its queries could be read.
  EXPECT_EQ(l.pending.size(), 1);
  l.end();
  l.tick();
  EXPECT_TRUE(l.pending.empty());
  EXPECT_FLOAT_EQ(l.getLatestTime(), 5.f);
}

TEST_F(GpuLabel, MoreThanPoolInFlightDropsTheOldestAndCountsIt)
{
  install();
  D3dTimeLabel l;
  // The intervals last 1, 2, 3 ms and so on. The last begin() finds entry 0 still in flight and
  // drops the 1 ms measurement.
  const int n = D3dTimeLabel::POOL + 1;
  for (int i = 0; i < n; i++)
    measure(l, uint64_t(i + 1) * 1000000);
  EXPECT_EQ(l.lostIntervals, 1u);
  EXPECT_EQ(l.pending.size(), D3dTimeLabel::POOL);
  d3d_stub::complete_all_timestamps();
  l.tick();
  EXPECT_TRUE(l.pending.empty());
  // Together with the loop below, this holds only while POOL equals HISTORY.
  EXPECT_EQ(l.historyPos, 0); // 120 entries: the ring wrapped exactly once
  for (int i = 0; i < D3dTimeLabel::HISTORY; i++)
    EXPECT_FLOAT_EQ(l.history[i], float(i + 2)) << i; // the first interval is the lost one
}

TEST_F(GpuLabel, DrawStatisticsAreTheDifferenceOverTheInterval)
{
  install();
  Stat3D::g_draw_stat = {};
  // Non-zero starting values prove that a difference is stored: triangles go from 1000 to 1300 and
  // must read 300.
  Stat3D::g_draw_stat.val[0] = 10;
  Stat3D::g_draw_stat.tri = 1000;
  D3dTimeLabel l;
  EXPECT_EQ(l.getDrawStat(), DrawStatSingle{});
  l.begin();
  Stat3D::g_draw_stat.val[0] += 5;
  Stat3D::g_draw_stat.val[10] += 2;
  Stat3D::g_draw_stat.tri += 300;
  l.end();
  // Available before any timestamp completes, because end() computes it from CPU counters.
  DrawStatSingle d = l.getDrawStat();
  EXPECT_EQ(d.val[0], 5u);
  EXPECT_EQ(d.val[10], 2u);
  EXPECT_EQ(d.val[3], 0u);
  EXPECT_EQ(d.tri, 300u);
  d3d_stub::complete_all_timestamps();
  l.tick();
  EXPECT_EQ(l.drawStatHistory[0], d);
  EXPECT_EQ(l.getDrawStat(), DrawStatSingle{}); // nothing pending any more
  Stat3D::g_draw_stat = {};
}

TEST_F(GpuLabel, DeviceResetAndDestructionReleaseQueries)
{
  install();
  {
    D3dTimeLabel l;
    measure(l, 10);
    measure(l, 10);
    // Two intervals with two queries each.
    EXPECT_EQ(d3d_stub::live_query_count(), 4);
    l.onDeviceReset();
    EXPECT_EQ(d3d_stub::live_query_count(), 0);
    // The entry itself survives the reset, only its queries are gone.
    EXPECT_EQ(l.pool[0]->beginQuery, nullptr);
    measure(l, 10); // queries are created again on use
    EXPECT_EQ(d3d_stub::live_query_count(), 2);
  }
  // Leaving the scope destroyed the label, and its pool entries released their queries.
  EXPECT_EQ(d3d_stub::live_query_count(), 0);
}

TEST_F(GpuLabel, IntervalReadiness)
{
  install();
  D3dTimeInterval iv;
  EXPECT_TRUE(iv.isReady()); // no query yet
  d3d_stub::set_gpu_clock(100);
  iv.begin();
  EXPECT_FALSE(iv.isReady());
  d3d_stub::set_gpu_clock(350);
  iv.end();
  d3d_stub::complete_timestamp(1); // end first: both are still read
  EXPECT_FALSE(iv.isReady());
  // The end time is stored even though the interval as a whole is not ready.
  EXPECT_EQ(iv.endTime, 350u);
  d3d_stub::complete_timestamp(0);
  EXPECT_TRUE(iv.isReady());
  // The clock stood at 100 for begin and 350 for end.
  EXPECT_EQ(iv.get(), 250);
  iv.onDeviceReset();
  EXPECT_EQ(iv.beginQuery, nullptr);
  EXPECT_EQ(iv.endQuery, nullptr);
}

TEST_F(GpuLabel, ResetSpikesAndTimeInterval)
{
  install();
  D3dTimeLabel l;
  for (int i = 0; i < D3dTimeLabel::HISTORY; i++)
    l.history[i] = 2.f;
  // One spike among equal values. It is rejected as an outlier, the remaining samples have no
  // deviation, and so the average and both bounds are exactly 2, while the maximum still reports
  // 50.
  l.history[7] = 50.f;
  double lo = 0, hi = 0, mx = 0;
  EXPECT_DOUBLE_EQ(l.getTimeInterval(&lo, &hi, &mx), 2.0);
  EXPECT_DOUBLE_EQ(lo, 2.0);
  EXPECT_DOUBLE_EQ(hi, 2.0);
  EXPECT_DOUBLE_EQ(mx, 50.0);
  // Written by hand so that the reset has something to clear.
  l.spikes[3] = 9;
  l.reset_spikes();
  for (float h : l.history)
    EXPECT_EQ(h, 0.f);
  for (double s : l.spikes)
    EXPECT_EQ(s, 0.0);
}
