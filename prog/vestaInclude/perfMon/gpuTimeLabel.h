#pragma once

// GPU time measured with driver timestamp queries. Main thread only (where the driver's command
// stream is recorded).

#include <baseUtil/tab.h>
#include <drv3d/timestampDriver.h>

// One GPU interval: a begin and an end timestamp and the draw statistics recorded between them.
class D3dTimeInterval
{
public:
  void *beginQuery = nullptr;
  void *endQuery = nullptr;
  uint64_t beginTime = 0;
  uint64_t endTime = 0;
  DrawStatSingle drawStat = {};      // end minus begin
  DrawStatSingle drawStatBegin = {}; // totals at begin

  D3dTimeInterval() = default;
  ~D3dTimeInterval();
  D3dTimeInterval(const D3dTimeInterval &) = delete;
  D3dTimeInterval &operator=(const D3dTimeInterval &) = delete;

  void begin();
  void end();
  // True when every existing query has its result (reads both even when the first is not ready).
  bool isReady();
  int64_t get() const { return int64_t(endTime - beginTime); }
  void onDeviceReset();
};

// A ring of GPU intervals in flight and the history of finished GPU times, collected in begin order.
class D3dTimeLabel
{
public:
  static constexpr int HISTORY = 120;
  static constexpr int SPIKES = 6;
  static constexpr int POOL = 120;

  // 0 before the first label; then the timestamp frequency (ticks per second), or -1 without timestamps.
  static int64_t intervalFreq;

  float history[HISTORY];
  DrawStatSingle drawStatHistory[HISTORY];
  double spikes[SPIKES];
  int historyPos = 0;
  Tab<D3dTimeInterval *> pool;
  Tab<uint32_t> pending; // pool indices begun but not collected, oldest first
  int nextPoolIndex = 0;
  bool opened = false;
  // Measurements lost because their pool entry was begun again before they were collected.
  uint32_t lostIntervals = 0;

  D3dTimeLabel();
  ~D3dTimeLabel();
  D3dTimeLabel(const D3dTimeLabel &) = delete;
  D3dTimeLabel &operator=(const D3dTimeLabel &) = delete;

  static bool timestampsAvailable() { return intervalFreq > 0; }
  bool hasPool() const { return !pool.empty(); }

  void begin();
  void end();
  // Collects every finished interval from the oldest pending one on; stops at the first unfinished one.
  void tick();
  void reset_spikes();
  float getLatestTime() const;
  DrawStatSingle getDrawStat() const;
  // Robust mean of the history (level 0, clamped); the bounds and the maximum go to the pointers.
  double getTimeInterval(double *low, double *high, double *max) const;
  // Releases every query of the pool; they are created again by the next begin/end.
  void onDeviceReset();
};
