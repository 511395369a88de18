/*
 * Measures how long named code sections take, in one tree of nodes per thread. Push finds or
 * creates a child of the thread's current node and makes it current; Pop adds the elapsed time and
 * steps back to the parent. Once a frame Tick walks the trees, moves each node's microsecond total
 * into a ring of past frames and clears it, and the dump functions read those rings. A thread
 * grows its own tree under the pool lock, while ReadScope and WriteScope keep the list of roots
 * still during a walk.
 */
#include <perfMon/timeIntervalProfiler.h>
#include <perfMon/gpuTimeLabel.h>
#include <perfMon/statStd.h>

#include <memory/fixedBlockAllocator.h>

#include <kernel/vestaAssert.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/critSec.h>

#include <atomic>
#include <sched.h>
#include <string.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

bool g_profiler_enabled = true;
bool g_enable_time_profiler = true;
bool g_enable_gpu_profiler = true;
bool g_gpu_profiler_on = false;
bool should_reset_spikes = false;
void (*vesta_profiler_update_on_frame)() = nullptr;

// Set by the main window procedure; this default serves programs without a window layer.
extern bool vgs_app_active;
__attribute__((weak)) bool vgs_app_active = true;

void reset_profiler_spikes_history() { should_reset_spikes = true; }

namespace
{
// Node pool with its own lock. The lock also covers every change of a tree's structure (new
// children), so that Tick and the dumps can walk other threads' trees while those grow.
class TimeNodeFixedBlockAllocator : public FixedBlockAllocator
{
public:
  TimeNodeFixedBlockAllocator() : FixedBlockAllocator(sizeof(TimeIntervalNode), 256) {}
  // Must stay a recursive lock: child_of holds it while TimeIntervalNode::create locks it again.
  WinCritSec cs;
};

TimeNodeFixedBlockAllocator &time_nodes()
{
  static TimeNodeFixedBlockAllocator pool;
  return pool;
}

Tab<TimeIntervalNode *> &roots()
{
  static Tab<TimeIntervalNode *> r(midmem);
  return r;
}
WinCritSec &roots_cs()
{
  static WinCritSec cs("profiler roots");
  return cs;
}
std::atomic<int> is_changed_now{0};
std::atomic<int> is_used_now{0};
// Bumped by Shutdown, so that threads holding a node of a destroyed tree start afresh.
std::atomic<uint32_t> tree_generation{1};

// Innermost open node of this thread. Read it through current_top(), since Shutdown may have
// destroyed the tree it points into.
thread_local TimeIntervalNode *mTop = nullptr;
thread_local uint32_t mTopGeneration = 0;

uint64_t (*ticks_source)() = nullptr;

inline uint64_t read_ticks()
{
  if (__builtin_expect(ticks_source != nullptr, 0))
    return ticks_source();
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
#endif
}

inline int64_t ticks_to_us(uint64_t t) { return int64_t(t / profiler_ticks_to_us); }

inline TimeIntervalNode *current_top()
{
  if (mTop && mTopGeneration != tree_generation.load(std::memory_order_relaxed))
    mTop = nullptr;
  return mTop;
}

// The calling thread's current node, making its root first when it has none (null when that fails).
inline TimeIntervalNode *current_or_new_top()
{
  if (TimeIntervalNode *top = current_top())
    return top;
  TimeIntervalProfiler::MakeThreadData();
  return mTop;
}

inline bool labels_ready() { return D3dTimeLabel::intervalFreq > 0; }

// Lets many threads walk the root list at once, but none while a writer changes it. A thread
// inside one must not open a WriteScope, which would wait forever for that thread's own count;
// hence the walks call MakeThreadData first.
struct ReadScope
{
  ReadScope()
  {
    for (;;)
    {
      // Count first, test second. WriteScope raises its flag before it looks at this count, so at
      // least one side sees the other; testing first would let both proceed.
      is_used_now.fetch_add(1);
      if (is_changed_now.load() == 0)
        break;
      // Withdrawn while waiting, or the writer would never see zero.
      is_used_now.fetch_sub(1);
      sched_yield();
    }
  }
  ~ReadScope() { is_used_now.fetch_sub(1); }
};

struct WriteScope
{
  WinAutoLock lock;
  WriteScope() : lock(roots_cs())
  {
    // The flag turns new readers away before the wait for the present ones, so a steady flow of
    // readers cannot hold the writer up.
    is_changed_now.fetch_add(1);
    while (is_used_now.load() != 0)
      sched_yield();
  }
  ~WriteScope() { is_changed_now.fetch_sub(1); }
};

TimeIntervalNode *thread_root()
{
  TimeIntervalNode *n = current_top();
  while (n && n->mParent)
    n = n->mParent;
  return n;
}

void begin_label(TimeIntervalNode *n)
{
  if (g_gpu_profiler_on && n->mGpuLabel && labels_ready())
    n->mGpuLabel->begin();
}

// Finds the child of top with the hash, creating it when absent.
TimeIntervalNode *child_of(TimeIntervalNode *top, const char *name, uint32_t hash, bool gpu, bool copy_name)
{
  // Read without the lock: a tree gets new children only from its own thread, and the lock is for
  // other threads that walk it.
  int at = top->findChild(hash);
  if (at >= 0)
  {
    // The index entry is inserted before the node is made, so after a failed create it can point
    // past the children; the node is then made below.
    int ni = top->mChildIndex[at].index;
    if (ni < top->mChildren.size())
      return top->mChildren[ni];
  }

  WinAutoLock lock(time_nodes().cs);
  int ni = 0;
  if (at < 0)
  {
    ni = (int)top->mChildren.size();
    // insertion point in the sorted index
    intptr_t lo = 0, hi = top->mChildIndex.size();
    // With hashes 10, 20, 40 and a new 30, mid 1 moves lo to 2 and mid 2 moves hi to 2, so the
    // entry goes in before the 40.
    while (lo < hi)
    {
      intptr_t mid = (lo + hi) / 2;
      if (top->mChildIndex[mid].hash < hash)
        lo = mid + 1;
      else
        hi = mid;
    }
    TimeIntervalNode::ChildIndex e = {hash, ni};
    top->mChildIndex.insert(lo, 1, &e);
  }
  else
    ni = top->mChildIndex[at].index;

  TimeIntervalNode *newNode = TimeIntervalNode::create(name, top, gpu && is_main_thread(), copy_name);
  if (!newNode)
    return nullptr;
  if ((int)top->mChildren.push_back(newNode) != ni &&
      vesta_assert_failed(false, __FILE__, __LINE__, __func__, "mTop->mChildren.push(newNode) == ni", nullptr))
    VES_DEBUG_BREAK();
  return newNode;
}

// Starts the root's frame on its first call of the frame.
void start_root_frame(TimeIntervalNode *top, uint64_t now)
{
  // The root is not pushed itself, so its first child of the frame starts its clock.
  // TimeIntervalNode::tick zeroes mPerFrameCalls, which arms this again.
  if (!top->mParent && top->mPerFrameCalls == 0)
  {
    top->mStart = now;
    top->mPerFrameCalls = 1;
    begin_label(top);
  }
}

// Children go first, since a node's destructor frees its label and name but not its children.
void destroy_tree(TimeIntervalNode *n)
{
  for (TimeIntervalNode *c : n->mChildren)
    destroy_tree(c);
  n->mChildren.clear();
  TimeIntervalNode::destroy(n);
}

void reset_spikes_all()
{
  for (TimeIntervalNode *r : roots())
    r->reset_spikes();
}

double max_of(const double *v, int n)
{
  double m = v[0];
  for (int i = 1; i < n; i++)
    if (v[i] > m)
      m = v[i];
  return m;
}

// The child for name under the calling thread's current node, which top gets (both made on first
// use); null when the thread has no tree or the child cannot be made.
TimeIntervalNode *child_of_top(TimeIntervalNode *&top, const char *name, uint32_t hash, bool gpu, bool copy_name)
{
  top = current_or_new_top();
  if (!top)
    return nullptr;
  // A hash of 0 means not computed yet. From here on only the hash identifies the child, so two
  // names with equal hashes under one parent share a node, which keeps the first name.
  if (!hash)
    hash = TimeIntervalProfiler::nameHash(name);
  return child_of(top, name, hash, gpu, copy_name);
}
} // namespace

// --- nodes

TimeIntervalNode::TimeIntervalNode(const char *name, TimeIntervalNode *parent, bool gpu, bool copy_name) :
  mTime(0),
  mLastTime(0),
  mPerFrameCalls(0),
  mSkippedFrames(0),
  mLifetimeCalls(0),
  mAverage(0),
  mFramePos(0),
  mSpikePos(0),
  mHistoryPos(0),
  mStart(0),
  mParent(parent),
  mChildIndex(midmem),
  mChildren(midmem),
  mGpuLabel(nullptr),
  mName(name),
  mOwnName(false)
{
  memset(mHistory, 0, sizeof(mHistory));
  memset(mSpikes, 0, sizeof(mSpikes));
  // The marks for frames without data must not be valid slots: tick() stores slots in the same
  // bytes, and DumpHistoryNode takes a value below HISTORY for a slot.
  memset(mFrameMap, FRAME_BEFORE_NODE, sizeof(mFrameMap));
  // Without copy_name the node keeps the caller's pointer, so the string must live as long as the
  // tree. The same holds if the copy fails.
  if (copy_name && name)
  {
    mName = str_dup(name, strmem);
    mOwnName = mName != nullptr;
    if (!mName)
      mName = name;
  }
  if (gpu && g_enable_gpu_profiler && is_main_thread())
    mGpuLabel = new D3dTimeLabel;
}

TimeIntervalNode::~TimeIntervalNode()
{
  delete mGpuLabel;
  if (mOwnName)
    strmem->free((void *)mName);
}

TimeIntervalNode *TimeIntervalNode::create(const char *name, TimeIntervalNode *parent, bool gpu, bool copy_name)
{
  void *mem;
  {
    WinAutoLock lock(time_nodes().cs);
    mem = time_nodes().allocateOneBlock();
  }
  if (!mem)
    return nullptr;
  return new (mem) TimeIntervalNode(name, parent, gpu, copy_name);
}

void TimeIntervalNode::destroy(TimeIntervalNode *node)
{
  if (!node)
    return;
  node->~TimeIntervalNode();
  WinAutoLock lock(time_nodes().cs);
  time_nodes().freeOneBlock(node);
}

int TimeIntervalNode::findChild(uint32_t hash) const
{
  intptr_t lo = 0, hi = mChildIndex.size();
  while (lo < hi)
  {
    intptr_t mid = (lo + hi) / 2;
    uint32_t h = mChildIndex[mid].hash;
    if (h == hash)
      return (int)mid;
    if (h < hash)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

// Closes the frame for this node and its subtree. mFramePos moves on each call, mHistoryPos only
// when the node was entered. A new node that is entered, skipped and entered again fills history
// slots 0 and 1 and has a frame map of 0, FRAME_NOT_ENTERED, 1.
void TimeIntervalNode::tick()
{
  const uint32_t calls = mPerFrameCalls;
  if (calls > 0)
  {
    mFrameMap[mFramePos] = uint8_t(mHistoryPos);
    mLastTime = float(double(mTime) * 0.001); // rounded once, so 10 us reads exactly as 0.01f
    mHistory[mHistoryPos] = mLastTime;
    mLifetimeCalls += calls;
    mSkippedFrames = 0;
    mHistoryPos = (mHistoryPos + 1) % HISTORY;
    // Moving average with a weight of one tenth: an average of 100 and a frame of 200 us give (200
    // + 900) / 10 = 110. Skipped frames leave it as it is.
    mAverage = (mTime + 9 * mAverage) / 10;
  }
  else
  {
    mFrameMap[mFramePos] = FRAME_NOT_ENTERED;
    mSkippedFrames++;
  }
  mTime = 0;
  mFramePos = (mFramePos + 1) % HISTORY;
  for (TimeIntervalNode *c : mChildren)
    c->tick();
  if (g_gpu_profiler_on && mGpuLabel && calls > 0 && labels_ready())
    mGpuLabel->tick();
  mPerFrameCalls = 0;
}

void TimeIntervalNode::reset_spikes()
{
  memset(mHistory, 0, sizeof(mHistory));
  memset(mSpikes, 0, sizeof(mSpikes));
  if (g_gpu_profiler_on && mGpuLabel)
    mGpuLabel->reset_spikes();
  for (TimeIntervalNode *c : mChildren)
    c->reset_spikes();
}

void TimeIntervalNode::resetLifetime()
{
  mLifetimeCalls = 0;
  for (TimeIntervalNode *c : mChildren)
    c->resetLifetime();
}

// --- profiler

void TimeIntervalProfiler::setTicksSource(uint64_t (*src)()) { ticks_source = src; }
uint64_t TimeIntervalProfiler::ticks() { return read_ticks(); }

TimeIntervalNode *TimeIntervalProfiler::getTop() { return current_top(); }
int TimeIntervalProfiler::getRootCount() { return (int)roots().size(); }
TimeIntervalNode *TimeIntervalProfiler::getRoot(int i) { return i >= 0 && i < roots().size() ? roots()[i] : nullptr; }

void TimeIntervalProfiler::MakeThreadData()
{
  if (current_top())
    return;
  if (!profiler_ticks_to_us) // every interval is divided by it
    init_profile_timer();
  TimeIntervalNode *root = TimeIntervalNode::create("~", nullptr, true, false);
  if (!root)
    return;
  {
    WriteScope w;
    roots().append(1, &root, 32);
    mTopGeneration = tree_generation.load();
  }
  mTop = root;
  root->mStart = read_ticks();
}

// Needs a matching Pop on the same thread, with g_profiler_enabled unchanged in between, as both
// do nothing while it is off.
void TimeIntervalProfiler::Push(const char *name, uint32_t hash, bool gpu, bool copy_name)
{
  if (!g_profiler_enabled)
    return;
  TimeIntervalNode *top = nullptr;
  TimeIntervalNode *child = child_of_top(top, name, hash, gpu, copy_name);
  if (!child)
    return;
  mTop = child;
  // Label and debug event come before the clock is read, so their cost stays out of this node's
  // time.
  if (child->mGpuLabel)
  {
    begin_label(child);
    d3d::beginEvent(name);
  }
  const uint64_t now = read_ticks();
  child->mStart = now;
  start_root_frame(top, now);
}

void TimeIntervalProfiler::Pop()
{
  if (!g_profiler_enabled)
    return;
  TimeIntervalNode *n = current_top();
  if (!n)
    return;
  const uint64_t now = read_ticks();
  const uint64_t elapsed = now - n->mStart;
  if (n->mGpuLabel && n->mParent) // a root opens no debug region of its own
  {
    d3d::endEvent();
    if (n->mGpuLabel->opened && labels_ready())
      n->mGpuLabel->end();
  }
  n->mTime += ticks_to_us(elapsed);
  n->mPerFrameCalls++;

  TimeIntervalNode *parent = n->mParent;
  if (!parent)
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "mTop->mParent", nullptr))
      VES_DEBUG_BREAK();
    n->mTime = ticks_to_us(now - n->mStart);
    return;
  }
  mTop = parent;
  // Leaving a direct child sets the root to the whole span since its first Push of the frame, gaps
  // between children included; hence an assignment and not a sum.
  if (!parent->mParent)
    parent->mTime = ticks_to_us(now - parent->mStart);
}

void TimeIntervalProfiler::PushPop(int64_t length_us, const char *name, uint32_t hash, bool copy_name)
{
  if (!g_profiler_enabled)
    return;
  TimeIntervalNode *top = nullptr;
  TimeIntervalNode *child = child_of_top(top, name, hash, false, copy_name);
  if (!child)
    return;
  const uint64_t now = read_ticks();
  child->mStart = now;
  start_root_frame(top, now);
  child->mPerFrameCalls++;
  child->mTime += length_us;
  if (!top->mParent)
    top->mTime = length_us;
}

// With update_state, a call that finds the profiler off only decides whether to switch it on, and
// one that finds the application inactive switches it off; neither ticks the trees.
void TimeIntervalProfiler::Tick(bool update_state)
{
  if (update_state)
  {
    if (!g_profiler_enabled)
    {
      g_profiler_enabled = g_enable_time_profiler && vgs_app_active;
      return;
    }
    if (!vgs_app_active)
    {
      g_profiler_enabled = false;
      return;
    }
  }

  MakeThreadData();
  {
    ReadScope r;
    WinAutoLock lock(time_nodes().cs);
    const bool main = is_main_thread();
    for (TimeIntervalNode *root : roots())
    {
      // A root counts one call per frame, so the counts restart after about 1000 frames: 1000 past
      // calls plus 1 now zero the tree, and this tick makes the root 1 again. Root and children
      // restart together, so their counts cover the same frames.
      if (root->mPerFrameCalls + root->mLifetimeCalls > 1000)
        root->resetLifetime();
      if (root->mGpuLabel && root->mGpuLabel->opened)
      {
        if (labels_ready())
          root->mGpuLabel->end();
        root->mGpuLabel->opened = false;
      }
      // When the main thread ticks, the root's time runs up to this moment, over the value the
      // last Pop left, so work after the last section counts too.
      if (main && root->mPerFrameCalls > 0)
      {
        root->mTime = ticks_to_us(read_ticks() - root->mStart);
        root->mLastTime = float(double(root->mTime) * 0.001);
      }
      root->tick();
    }
  }

  if (update_state && (!g_enable_time_profiler || !vgs_app_active))
    g_profiler_enabled = false;

  if (should_reset_spikes)
  {
    {
      ReadScope r;
      WinAutoLock lock(time_nodes().cs);
      reset_spikes_all();
    }
    should_reset_spikes = false;
  }
}

void TimeIntervalProfiler::TickEnd()
{
  if (vesta_profiler_update_on_frame)
    vesta_profiler_update_on_frame();
}

// Other threads may still hold a node of a destroyed tree; the new generation makes current_top()
// drop it. Push and Pop take no ReadScope, so no other thread may be inside them meanwhile.
void TimeIntervalProfiler::Shutdown()
{
  mTop = nullptr;
  while (is_changed_now.load() != 0)
    sched_yield();
  WriteScope w;
  for (TimeIntervalNode *r : roots())
    destroy_tree(r);
  roots().clear_and_shrink();
  tree_generation.fetch_add(1);
}

void TimeIntervalProfiler::DumpNode(void *user, TimeIntervalNode *root, TimeIntervalNode *node, int depth, DumpCb cb)
{
  if (!cb || !node)
    return;
  TimeIntervalInfo info;
  memset(&info, 0, sizeof(info));

  int64_t childSum = 0;
  for (TimeIntervalNode *c : node->mChildren)
    childSum += c->mTime;
  // Taken from the running frame, as tick() clears mTime, while cpuLast is from the last frame
  // entered. 5000 us with children of 2000 and 1500 give 1.5 ms; a leaf reports 0.
  info.selfTime = (!node->mChildren.empty() && childSum != 0) ? double(node->mTime - childSum) * 0.001 : 0.0;

  float kept[TimeIntervalNode::HISTORY];
  double low = 0, high = 0, mx = 0;
  statstd::calc_good_average(node->mHistory, TimeIntervalNode::HISTORY, 0, nullptr, &low, &high, &mx, kept, true);
  info.cpuLow = low;
  info.cpuHigh = high;
  // Each dump writes one entry, so the spike window is counted in dumps, not frames, and dumping
  // changes the node.
  node->mSpikes[node->mSpikePos] = mx;
  info.cpuSpike = max_of(node->mSpikes, TimeIntervalNode::SPIKES);
  node->mSpikePos = (node->mSpikePos + 1) % TimeIntervalNode::SPIKES;

  D3dTimeLabel *label = node->mGpuLabel;
  if (g_enable_gpu_profiler && label && label->hasPool())
  {
    info.gpuLast = label->getLatestTime();
    double glow = 0, ghigh = 0, gmx = 0;
    label->getTimeInterval(&glow, &ghigh, &gmx);
    info.gpuLow = glow;
    info.gpuHigh = ghigh;
    label->spikes[node->mSpikePos] = gmx;
    info.gpuSpike = max_of(label->spikes, D3dTimeLabel::SPIKES);
    info.drawStat = label->getDrawStat();
    info.gpuValid = true;
  }

  info.cpuLast = node->mLastTime;
  info.depth = depth;
  info.lifetimeCalls = node->mLifetimeCalls;
  info.rootLifetimeCalls = root ? root->mLifetimeCalls.load(std::memory_order_relaxed) : 0u;
  info.callsThisFrame = node->mPerFrameCalls;
  info.framesSinceLastCall = node->mSkippedFrames;

  // Parents are reported before children. Under Dump the callback runs inside a ReadScope and the
  // pool lock, so it must not start anything that takes a WriteScope.
  cb(user, node, node->mParent, node->mName, info);
  for (TimeIntervalNode *c : node->mChildren)
    DumpNode(user, root, c, depth + 1, cb);
}

static bool root_is_recent(const TimeIntervalNode *r) { return r->mPerFrameCalls > 0 || r->mSkippedFrames <= 9; }

void TimeIntervalProfiler::Dump(DumpCb cb, void *user)
{
  if (!g_profiler_enabled && vgs_app_active)
    return;
  MakeThreadData();
  ReadScope r;
  WinAutoLock lock(time_nodes().cs);
  for (TimeIntervalNode *root : roots())
    if (root_is_recent(root))
      DumpNode(user, root, root, 1, cb);
}

void TimeIntervalProfiler::DumpHistoryNode(int root_index, TimeIntervalNode *root, TimeIntervalNode *node, int depth,
  DumpHistoryCb cb)
{
  if (!cb || !node)
    return;
  constexpr int N = TimeIntervalNode::HISTORY;
  float cpu[N], gpu[N];
  DrawStatSingle stat[N];
  for (int f = 0; f < N; f++)
  {
    // mFramePos is the next entry to be written, thus the oldest, so f runs from oldest to newest.
    // No slot found here can have been overwritten, since at most N values were stored during
    // these N frames.
    uint8_t slot = node->mFrameMap[(node->mFramePos + f) % N];
    cpu[f] = slot < N ? node->mHistory[slot] : 0.f;
  }
  D3dTimeLabel *label = node->mGpuLabel;
  const bool withGpu = g_enable_gpu_profiler && label && label->hasPool();
  if (withGpu)
  {
    // The label has a ring of its own with its own position. With the label at 5 and the node at
    // 7, shift is N - 2, and the node's newest slot 6 maps to the label's newest entry 4.
    const int shift = (label->historyPos - node->mHistoryPos + N) % N;
    for (int f = 0; f < N; f++)
    {
      uint8_t slot = node->mFrameMap[(node->mFramePos + f) % N];
      if (slot < N)
      {
        int e = (shift + slot) % N;
        gpu[f] = label->history[e];
        stat[f] = label->drawStatHistory[e];
      }
      else
      {
        gpu[f] = 0;
        memset(&stat[f], 0, sizeof(stat[f]));
      }
    }
  }
  cb(root_index, node, node->mParent, node->mName, depth, cpu, withGpu ? gpu : nullptr, withGpu ? stat : nullptr, N);
  for (TimeIntervalNode *c : node->mChildren)
    DumpHistoryNode(root_index, root, c, depth + 1, cb);
}

void TimeIntervalProfiler::DumpHistory(DumpHistoryCb cb)
{
  if (!g_profiler_enabled && vgs_app_active)
    return;
  MakeThreadData();
  // The calling thread's own tree is reported with root index -1, the others with their position
  // in the list.
  TimeIntervalNode *own = thread_root();
  ReadScope r;
  WinAutoLock lock(time_nodes().cs);
  for (intptr_t i = 0; i < roots().size(); i++)
  {
    TimeIntervalNode *root = roots()[i];
    if (root_is_recent(root))
      DumpHistoryNode(root == own ? -1 : (int)i, root, root, 1, cb);
  }
}

bool TimeIntervalProfiler::rootTime(float &deviation, float &mean, float &last)
{
  if (!g_profiler_enabled)
    return false;
  TimeIntervalNode *own = thread_root();
  ReadScope r;
  // Creates no tree: a thread without one gets the first root. With no roots at all the outputs
  // are left untouched.
  TimeIntervalNode *root = own ? own : (roots().empty() ? nullptr : roots()[0]);
  if (!root)
    return true;
  float kept[TimeIntervalNode::HISTORY];
  double dev = 0;
  mean = float(statstd::calc_good_average(root->mHistory, TimeIntervalNode::HISTORY, 1, &dev, nullptr, nullptr, nullptr,
    kept, true));
  deviation = float(dev);
  last = root->mLastTime;
  return true;
}

void TimeIntervalProfiler::onDeviceResetNode(TimeIntervalNode *node)
{
  if (!node)
    return;
  if (node->mGpuLabel)
    node->mGpuLabel->onDeviceReset();
  for (TimeIntervalNode *c : node->mChildren)
    onDeviceResetNode(c);
}

void TimeIntervalProfiler::onDeviceReset()
{
  ReadScope r;
  WinAutoLock lock(time_nodes().cs);
  for (TimeIntervalNode *root : roots())
    onDeviceResetNode(root);
}
