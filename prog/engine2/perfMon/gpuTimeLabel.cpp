/*
 * Measures GPU time between begin() and end() with pairs of timestamp queries and keeps the
 * results, in milliseconds, in a ring. begin() takes the next pool entry and queues its index in
 * pending, end() closes the newest queued entry, and tick() collects finished ones from the oldest
 * on. Results arrive later than end(), so tick() has to be called repeatedly. The tick frequency
 * is shared by all labels and read from the driver by the first one constructed.
 */
#include <perfMon/gpuTimeLabel.h>
#include <perfMon/statStd.h>

#include <kernel/vestaLog.h>
#include <string.h>

// Ticks per second when positive, 0 while the driver has not been asked, -1 when it gave no usable
// frequency.
int64_t D3dTimeLabel::intervalFreq = 0;

// Takes the pointer by reference and clears it, so releasing twice is harmless, as when a device
// reset is followed by destruction.
static void release_query(void *&q)
{
  if (q)
    d3d::driver_command(d3d::DRV3D_COMMAND_RELEASE_QUERY, &q, nullptr, nullptr);
  q = nullptr;
}

D3dTimeInterval::~D3dTimeInterval() { onDeviceReset(); }

void D3dTimeInterval::begin()
{
  d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPISSUE, &beginQuery, nullptr, nullptr);
  // Snapshot of the running counters, which end() subtracts to get the draws of this interval
  // alone.
  drawStatBegin = Stat3D::g_draw_stat;
}

void D3dTimeInterval::end()
{
  d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPISSUE, &endQuery, nullptr, nullptr);
  drawStat = DrawStatSingle::diff(Stat3D::g_draw_stat, drawStatBegin);
}

bool D3dTimeInterval::isReady()
{
  // Both queries are polled even if the first is not ready, so either time is stored as soon as it
  // exists. A query that was never issued does not hold the result back.
  bool ready = true;
  if (beginQuery && !d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, beginQuery, &beginTime, nullptr))
    ready = false;
  if (endQuery && !d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, endQuery, &endTime, nullptr))
    ready = false;
  return ready;
}

void D3dTimeInterval::onDeviceReset()
{
  release_query(beginQuery);
  release_query(endQuery);
}

D3dTimeLabel::D3dTimeLabel() : pool(midmem), pending(midmem)
{
  memset(history, 0, sizeof(history));
  memset(drawStatHistory, 0, sizeof(drawStatHistory));
  memset(spikes, 0, sizeof(spikes));
  if (intervalFreq == 0)
  {
    int64_t freq = 0;
    if (d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPFREQ, &freq, nullptr, nullptr) && freq > 0)
      intervalFreq = freq;
    else
      intervalFreq = -1;
  }
}

D3dTimeLabel::~D3dTimeLabel()
{
  for (D3dTimeInterval *e : pool)
    delete e;
  pool.clear_and_shrink();
  pending.clear_and_shrink();
}

void D3dTimeLabel::begin()
{
  if (!timestampsAvailable())
    return;
  // The pool is built on the first begin(), so a label that is never used allocates no entries.
  if (pool.empty())
  {
    pool.reserve(POOL);
    for (int i = 0; i < POOL; i++)
      pool.push_back(new D3dTimeInterval);
    nextPoolIndex = 0;
  }
  const uint32_t idx = (uint32_t)nextPoolIndex;
  // Every entry in flight: the oldest measurement gives way, counted and reported rather than lost unseen.
  intptr_t busy = pending.find(idx);
  // The ring has come round to an index still queued. It must leave pending before it is pushed
  // again, or the same entry would be collected twice.
  if (busy >= 0)
  {
    pending.erase(busy);
    // The post-increment makes only the first loss log a warning, while later ones are just
    // counted.
    if (lostIntervals++ == 0)
      logwarn("GPU time label: more than %d intervals in flight, oldest measurements are dropped", POOL);
  }
  pending.push_back(idx);
  nextPoolIndex = (nextPoolIndex + 1) % POOL;
  pool[idx]->begin();
  opened = true;
}

void D3dTimeLabel::end()
{
  if (timestampsAvailable() && !pending.empty())
    pool[pending.back()]->end();
  opened = false;
}

void D3dTimeLabel::tick()
{
  if (!timestampsAvailable())
    return;
  while (!pending.empty())
  {
    // the interval still open has no end timestamp yet: its entry may hold a stale one from an earlier use
    if (opened && pending.size() == 1)
      return;
    D3dTimeInterval &e = *pool[pending[0]];
    if (e.beginQuery && !d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, e.beginQuery, &e.beginTime, nullptr))
    {
      if (e.endQuery)
        d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, e.endQuery, &e.endTime, nullptr);
      // Stops instead of skipping ahead, so the history stays in begin order.
      return;
    }
    if (e.endQuery && !d3d::driver_command(d3d::DRV3D_COMMAND_TIMESTAMPGET, e.endQuery, &e.endTime, nullptr))
      return;
    // Ticks divided by ticks per millisecond: 1000000 ticks at 1000000000 per second give 1000000
    // / 1000000 = 1 ms.
    history[historyPos] = float(double(e.get()) / (double(intervalFreq) * 0.001));
    drawStatHistory[historyPos] = e.drawStat;
    historyPos = (historyPos + 1) % HISTORY;
    pending.erase(0);
  }
}

void D3dTimeLabel::reset_spikes()
{
  memset(history, 0, sizeof(history));
  memset(spikes, 0, sizeof(spikes));
}

float D3dTimeLabel::getLatestTime() const
{
  if (!timestampsAvailable())
    return 0;
  // historyPos is the slot to be written next, so the latest result lies one before it, and at
  // position 0 that is the last slot of the ring.
  return history[historyPos > 0 ? historyPos - 1 : HISTORY - 1];
}

DrawStatSingle D3dTimeLabel::getDrawStat() const
{
  if (pending.empty())
    return DrawStatSingle{};
  return pool[pending.back()]->drawStat;
}

double D3dTimeLabel::getTimeInterval(double *low, double *high, double *max) const
{
  // Scratch room for the samples that survive, whose contents are not used here. All HISTORY slots
  // are averaged, so slots not filled yet count as zeros.
  float kept[HISTORY];
  return statstd::calc_good_average(history, HISTORY, 0, nullptr, low, high, max, kept, true);
}

void D3dTimeLabel::onDeviceReset()
{
  // The entries stay in the pool and only their queries go.
  for (D3dTimeInterval *e : pool)
    e->onDeviceReset();
}
