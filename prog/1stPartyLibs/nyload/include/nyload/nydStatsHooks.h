#pragma once

#include <atomic>
#include <cstdint>

// The downloader's metrics leave through the launcher's statsd sender, which lives in a higher room: it
// fills this hook at start-up. kind: NYD_STAT_COUNTER or NYD_STAT_GAUGE_INC; false when nothing was sent.
typedef bool (*NydSendStatFunc)(const char *name, int64_t value, int kind);

enum
{
  NYD_STAT_COUNTER = 0,
  NYD_STAT_GAUGE_INC = 3,
};

struct NydStatsHooks
{
  std::atomic<NydSendStatFunc> sendStat{nullptr};
};

extern NydStatsHooks nyd_stats_hooks;
