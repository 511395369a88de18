#pragma once

// Per-thread hierarchical profiler of named time intervals with statistics over the last 120 frames.
// Push/Pop bracket work on the calling thread; Tick closes a frame for every thread's tree.

#include <baseUtil/tab.h>
#include <drv3d/timestampDriver.h>
#include <stdint.h>
#include <atomic>

class D3dTimeLabel;

extern bool g_profiler_enabled;     // Push, Pop and PushPop do nothing while false
extern bool g_enable_time_profiler; // profiling may be switched on by Tick
extern bool g_enable_gpu_profiler;  // GPU-flagged nodes of the main thread get a GPU time label
extern bool g_gpu_profiler_on;      // GPU labels are started, read and reset
extern bool should_reset_spikes;    // the next frame tick clears all histories and spike values

// Called by TimeIntervalProfiler::TickEnd when set.
extern void (*vesta_profiler_update_on_frame)();

void reset_profiler_spikes_history();

// Statistics of one node handed to a Dump callback (times in milliseconds).
struct TimeIntervalInfo
{
  int depth; // 1 for a root
  double cpuLow, cpuHigh, cpuSpike, cpuLast;
  double gpuLow, gpuHigh, gpuSpike, gpuLast;
  double selfTime;
  bool gpuValid;
  uint32_t lifetimeCalls, rootLifetimeCalls, callsThisFrame, framesSinceLastCall;
  DrawStatSingle drawStat;
};

class TimeIntervalNode
{
public:
  static constexpr int HISTORY = 120;
  static constexpr int SPIKES = 6;
  static constexpr uint8_t FRAME_NOT_ENTERED = 120;
  static constexpr uint8_t FRAME_BEFORE_NODE = 255;

  struct ChildIndex
  {
    uint32_t hash;
    int index;
  };

  // The owning thread counts while the main thread's tick reads and resets: atomics, relaxed.
  std::atomic<int64_t> mTime;           // microseconds this frame
  float mLastTime;                      // milliseconds of the last frame the node was entered in
  std::atomic<uint32_t> mPerFrameCalls; // calls this frame
  uint32_t mSkippedFrames;              // frames since the last call
  std::atomic<uint32_t> mLifetimeCalls;
  int64_t mAverage; // microseconds, running (t + 9 * old) / 10
  float mHistory[HISTORY];
  double mSpikes[SPIKES];
  uint8_t mFrameMap[HISTORY]; // history slot written in each frame of the window
  int mFramePos;
  int mSpikePos;
  int mHistoryPos;
  std::atomic<uint64_t> mStart; // time-stamp counter at the last Push
  TimeIntervalNode *mParent;
  Tab<ChildIndex> mChildIndex; // sorted by hash
  Tab<TimeIntervalNode *> mChildren;
  D3dTimeLabel *mGpuLabel;
  const char *mName;
  bool mOwnName;

  static TimeIntervalNode *create(const char *name, TimeIntervalNode *parent, bool gpu, bool copy_name);
  static void destroy(TimeIntervalNode *node);

  void tick();
  void reset_spikes(); // this node and its subtree
  void resetLifetime(); // this node and its subtree

  int findChild(uint32_t hash) const; // position in mChildIndex, or -1

private:
  TimeIntervalNode(const char *name, TimeIntervalNode *parent, bool gpu, bool copy_name);
  ~TimeIntervalNode();
};

class TimeIntervalProfiler
{
public:
  // FNV-1 over the bytes of the name (each byte taken as signed); "act" is 1151086799.
  static constexpr uint32_t nameHash(const char *s)
  {
    uint32_t h = 2166136261u;
    for (; s && *s; s++)
      h = (h * 16777619u) ^ uint32_t(int32_t(int8_t(*s)));
    return h;
  }

  typedef void (*DumpCb)(void *user, TimeIntervalNode *node, TimeIntervalNode *parent, const char *name,
    const TimeIntervalInfo &info);
  typedef void (*DumpHistoryCb)(int root_index, TimeIntervalNode *node, TimeIntervalNode *parent, const char *name,
    int depth, const float *cpu_history, const float *gpu_history, const DrawStatSingle *gpu_stat, int count);

  static void Push(const char *name, uint32_t hash = 0, bool gpu = false, bool copy_name = false);
  static void Pop();
  static void PushPop(int64_t length_us, const char *name, uint32_t hash = 0, bool copy_name = false);
  static void Tick(bool update_state);
  static void TickEnd();
  static void Shutdown();

  static void Dump(DumpCb cb, void *user);
  static void DumpNode(void *user, TimeIntervalNode *root, TimeIntervalNode *node, int depth, DumpCb cb);
  static void DumpHistory(DumpHistoryCb cb);
  static void DumpHistoryNode(int root_index, TimeIntervalNode *root, TimeIntervalNode *node, int depth, DumpHistoryCb cb);

  // Frame time of the calling thread's root (or of the first root): deviation, robust mean and last time (ms).
  static bool rootTime(float &deviation, float &mean, float &last);

  static void onDeviceReset();
  static void onDeviceResetNode(TimeIntervalNode *node);

  static void MakeThreadData();

  // The calling thread's current node (null before its first use).
  static TimeIntervalNode *getTop();
  // Root nodes, one per thread that has used the profiler (for inspection; not locked).
  static int getRootCount();
  static TimeIntervalNode *getRoot(int i);

  // Replaces the processor time-stamp counter (null restores it); for driving the profiler from a
  // synthetic clock.
  static void setTicksSource(uint64_t (*src)());
  static uint64_t ticks();
};
