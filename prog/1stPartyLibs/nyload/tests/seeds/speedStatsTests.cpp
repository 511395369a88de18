/*
 * Checks a bounded history of speed pairs, newest at the front. Pushes past the capacity drop the
 * oldest, and averages and maxima cover the newest n samples, with 0 or an n beyond the count
 * meaning all of them.
 */
#include <gtest/gtest.h>

#include "src/nydSpeedStats.h"

typedef SpeedStats::Sample S;

TEST(SpeedStats, KeepsTheNewestUpToItsCapacity)
{
  SpeedStats s(60);
  for (uint64_t i = 1; i <= 61; i++)
    s.push(i, 2 * i);
  EXPECT_EQ(s.count, 60u);
  EXPECT_EQ(s.samples.front(), S(61, 122));
  EXPECT_EQ(s.samples.back(), S(2, 4));
  EXPECT_EQ(s.avg(0), S((2 + 61) * 60 / 2 / 60, (4 + 122) * 60 / 2 / 60)); // 31 and 63, truncated
  // The ten newest run from 52 to 61: 565 / 10 gives 56 and 1130 / 10 gives 113.
  EXPECT_EQ(s.avg(10), S((52 + 61) * 10 / 2 / 10, (104 + 122) * 10 / 2 / 10));
  EXPECT_EQ(s.avg(1000), s.avg(0));
}

TEST(SpeedStats, CapacityOneReplacesItsSample)
{
  SpeedStats def, zero(0);
  EXPECT_EQ(def.capacity, 1);
  // A capacity of 0 is raised to 1.
  EXPECT_EQ(zero.capacity, 1);
  def.push(5, 6);
  def.push(7, 8);
  EXPECT_EQ(def.count, 1u);
  EXPECT_EQ(def.avg(0), S(7, 8));
}

TEST(SpeedStats, EmptyHistoryGivesZeros)
{
  SpeedStats s(60);
  EXPECT_EQ(s.avg(0), S(0, 0));
  EXPECT_EQ(s.maxHttp(0), S(0, 0));
  EXPECT_EQ(s.maxP2p(5), S(0, 0));
}

TEST(SpeedStats, MaximaPreferTheNewerOfEqualSamples)
{
  SpeedStats s(10);
  s.push(1, 50);   // older with the top http speed
  s.push(90, 10);
  s.push(2, 50);   // newer with the same http speed
  s.push(90, 20);  // newest with the top p2p speed
  s.push(3, 5);
  EXPECT_EQ(s.maxHttp(0), S(2, 50));
  EXPECT_EQ(s.maxP2p(0), S(90, 20));
  EXPECT_EQ(s.maxHttp(2), S(90, 20)); // only the two newest
  EXPECT_EQ(s.maxP2p(1), S(3, 5));
}
