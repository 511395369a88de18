// Software timestamp device standing in for the 3D driver until the real one exists.

#include <drv3d/timestampDriver.h>
#include <drv3d/timestampStub.h>

#include <string>
#include <vector>

namespace
{
// The serial is the query's index in StubDevice::issued and changes with each issue.
struct StubQuery
{
  uint64_t value = 0;
  int serial = -1;
  bool ready = false;
};

struct StubDevice
{
  d3d_stub::TimestampConfig cfg;
  uint64_t clock = 0;
  // Entries are set to null, never erased, so a serial keeps its meaning for as long as the device
  // is installed.
  std::vector<StubQuery *> issued; // by serial; null once released or reissued
  // Owns the queries: each stays here from its first issue until it is released or the device is
  // uninstalled.
  std::vector<StubQuery *> live;
  int depth = 0;
  std::string events;
};

StubDevice *dev = nullptr;

// Without this, complete_timestamp() could reach a deleted query through its old serial, or finish
// a reissued one by the serial of its earlier write.
void forget_serial(StubQuery *q)
{
  if (q->serial >= 0 && q->serial < (int)dev->issued.size() && dev->issued[q->serial] == q)
    dev->issued[q->serial] = nullptr;
}

void release(StubQuery *q)
{
  forget_serial(q);
  for (size_t i = 0; i < dev->live.size(); i++)
    if (dev->live[i] == q)
    {
      dev->live.erase(dev->live.begin() + i);
      break;
    }
  delete q;
}

// A nonzero result means that the command delivered an answer. ISSUE and RELEASE_QUERY return 0 in
// all cases and report through the handle instead.
int stub_driver_command(int command, void *p1, void *p2, void *)
{
  if (!dev)
    return 0;
  switch (command)
  {
    case d3d::DRV3D_COMMAND_TIMESTAMPFREQ:
      if (!dev->cfg.hasTimestamps)
        return 0;
      if (p1)
        *(int64_t *)p1 = dev->cfg.frequency;
      return 1;
    case d3d::DRV3D_COMMAND_TIMESTAMPISSUE:
    {
      if (!dev->cfg.hasTimestamps || !p1)
        return 0;
      StubQuery *&q = *(StubQuery **)p1;
      if (!q)
      {
        q = new StubQuery;
        dev->live.push_back(q);
      }
      else
        forget_serial(q);
      // The time is fixed at the issue, not at completion: issued at 500 and completed when the
      // clock is at 900, the query reads 500.
      q->value = dev->clock;
      q->ready = dev->cfg.completeOnIssue;
      q->serial = (int)dev->issued.size();
      dev->issued.push_back(q);
      return 0;
    }
    case d3d::DRV3D_COMMAND_TIMESTAMPGET:
    {
      StubQuery *q = (StubQuery *)p1;
      if (!q || !q->ready)
        return 0;
      if (p2)
        *(uint64_t *)p2 = q->value;
      return 1;
    }
    case d3d::DRV3D_COMMAND_RELEASE_QUERY:
      if (p1 && *(StubQuery **)p1)
      {
        release(*(StubQuery **)p1);
        *(StubQuery **)p1 = nullptr;
      }
      return 0;
    default: return 0;
  }
}

void stub_begin_event(const char *name)
{
  if (!dev)
    return;
  dev->depth++;
  if (!dev->events.empty())
    dev->events += '|';
  dev->events += name ? name : "";
}

void stub_end_event()
{
  // There is no floor: an end without a begin takes the depth to -1.
  if (dev)
    dev->depth--;
}
} // namespace

namespace d3d_stub
{
void install_timestamp_device(const TimestampConfig &cfg)
{
  // Installing over an existing device starts afresh, with serials, clock and event log reset.
  uninstall_timestamp_device();
  dev = new StubDevice;
  dev->cfg = cfg;
  d3d::timestamp_hooks.driverCommand = stub_driver_command;
  d3d::timestamp_hooks.beginEvent = stub_begin_event;
  d3d::timestamp_hooks.endEvent = stub_end_event;
}

void uninstall_timestamp_device()
{
  if (!dev)
    return;
  // The hooks are cleared first, so they no longer lead to the device that is deleted next.
  // Handles callers still hold are invalid from here on.
  d3d::timestamp_hooks = {};
  for (StubQuery *q : dev->live)
    delete q;
  delete dev;
  dev = nullptr;
}

void set_gpu_clock(uint64_t ticks)
{
  if (dev)
    dev->clock = ticks;
}
void advance_gpu_clock(uint64_t ticks)
{
  if (dev)
    dev->clock += ticks;
}
uint64_t get_gpu_clock() { return dev ? dev->clock : 0; }

// Counts issues, not queries: reissues add to it and releases do not lower it.
int issued_timestamp_count() { return dev ? (int)dev->issued.size() : 0; }

void complete_timestamp(int serial)
{
  if (dev && serial >= 0 && serial < (int)dev->issued.size() && dev->issued[serial])
    dev->issued[serial]->ready = true;
}

void complete_all_timestamps()
{
  if (dev)
    for (StubQuery *q : dev->live)
      q->ready = true;
}

int live_query_count() { return dev ? (int)dev->live.size() : 0; }
int event_depth() { return dev ? dev->depth : 0; }
// The pointer lasts only until the next begin event or uninstall, since it points into the growing
// log string.
const char *event_log() { return dev ? dev->events.c_str() : ""; }
} // namespace d3d_stub
