#include <nyvora2/nyParserVal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <new>

#if defined(NY_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#define NY_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define NY_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define NY_POOL_POISON(p, n) ((void)(p), (void)(n))
#define NY_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace
{
using nyvora2_pool::chunkSize;
constexpr size_t align = 16;
// Live blocks of a chunk count down from this while its thread still fills it, so frees from any
// thread never reach 0 early; the filling thread settles the count once when it moves on.
constexpr int64_t fillingBias = int64_t(1) << 40;

struct alignas(64) Chunk
{
  std::atomic<int64_t> live;
};
constexpr size_t headerSize = sizeof(Chunk);

using nyvora2_pool::Filling;
using nyvora2_pool::filling;

using nyvora2_pool::Freeing;
using nyvora2_pool::freeing;

// Trivially destructible, so blocks can still be taken and freed during static destruction.

// Chunks whose last block has gone wait here a while before they go back to the heap: a reader
// that frees one tree and builds the next, the usual pattern, then refills pages it has already
// touched instead of having the heap trim them and the kernel fault them in again. A chunk left
// unused for longer than the idle time, or beyond the cap, is given back at the next visit.
struct CachedChunk
{
  CachedChunk *newer;
  CachedChunk *older;
  int64_t cachedAt; // steady clock, nanoseconds
};
static_assert(sizeof(CachedChunk) <= sizeof(Chunk));
constexpr size_t cacheCapacity = 4096;             // chunks, 256 MiB
constexpr int64_t cacheIdleNs = 1000 * 1000 * 1000; // a second

struct ChunkCache
{
  std::mutex lock;
  CachedChunk *newest = nullptr;
  CachedChunk *oldest = nullptr;
  size_t count = 0;
};
constinit ChunkCache cache;

int64_t nowNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void unlink(ChunkCache &cc, CachedChunk *c)
{
  (c->newer ? c->newer->older : cc.newest) = c->older;
  (c->older ? c->older->newer : cc.oldest) = c->newer;
  --cc.count;
}

// Unlinks the chunks that have waited too long, or that exceed the cap, oldest first; the caller
// frees them after letting go of the lock. Returns the list, linked through `newer`.
CachedChunk *takeStale(ChunkCache &cc, int64_t now)
{
  CachedChunk *stale = nullptr;
  while (cc.oldest && (cc.count > cacheCapacity || now - cc.oldest->cachedAt > cacheIdleNs))
  {
    CachedChunk *c = cc.oldest;
    unlink(cc, c);
    c->newer = stale;
    stale = c;
  }
  return stale;
}

void freeStale(CachedChunk *stale)
{
  while (stale)
  {
    CachedChunk *next = stale->newer;
    NY_POOL_UNPOISON(stale, chunkSize);
    std::free(stale);
    stale = next;
  }
}

void releaseChunk(Chunk *c)
{
  c->~Chunk();
  // Only the header is reachable while the chunk waits; any stray use of its blocks is caught.
  NY_POOL_UNPOISON(c, headerSize);
  NY_POOL_POISON((char *)c + headerSize, chunkSize - headerSize);
  const int64_t now = nowNs();
  CachedChunk *stale;
  {
    std::lock_guard<std::mutex> g(cache.lock);
    CachedChunk *cc = new (static_cast<void *>(c)) CachedChunk{nullptr, cache.newest, now};
    if (cache.newest)
      cache.newest->newer = cc;
    else
      cache.oldest = cc;
    cache.newest = cc;
    ++cache.count;
    stale = takeStale(cache, now);
  }
  freeStale(stale);
}

// The most recently cached chunk (its pages the likeliest to be warm), or null.
void *reuseChunk()
{
  const int64_t now = nowNs();
  CachedChunk *stale, *c;
  {
    std::lock_guard<std::mutex> g(cache.lock);
    stale = takeStale(cache, now);
    c = cache.newest;
    if (c)
      unlink(cache, c);
  }
  freeStale(stale);
  return c;
}

// The filling thread gives up its chunk: what is still out decides whether it can go now.
void retire(Filling &f)
{
  if (!f.chunk)
    return;
  Chunk *c = static_cast<Chunk *>(f.chunk);
  const int64_t settle = fillingBias - f.handedOut;
  if (c->live.fetch_sub(settle, std::memory_order_acq_rel) == settle)
    releaseChunk(c);
  f = Filling();
}

void countDown(Chunk *c, int64_t n)
{
  if (c->live.fetch_sub(n, std::memory_order_acq_rel) == n)
    releaseChunk(c);
}

void flushRun(Freeing &fr, int k)
{
  if (fr.chunk[k])
    countDown(static_cast<Chunk *>(fr.chunk[k]), fr.count[k]);
  fr.chunk[k] = nullptr;
  fr.count[k] = 0;
}

// Gives a thread's chunks up when the thread ends, so their blocks alone decide their life,
// and settles the frees it still holds back.
struct ThreadEnd
{
  ~ThreadEnd()
  {
    for (int k = 0; k < nyvora2_pool::streamCount; ++k)
      flushRun(freeing, k);
    freeing.threadEnded = true;
    for (Filling &f : filling)
      retire(f);
  }
};
thread_local ThreadEnd threadEnd;

char *freshChunk(Filling &f)
{
  retire(f);
  void *mem = reuseChunk();
  if (!mem)
    mem = std::aligned_alloc(chunkSize, chunkSize);
  if (!mem)
    throw std::bad_alloc();
  Chunk *c = new (mem) Chunk{fillingBias};
  f.chunk = c;
  f.next = (char *)c + headerSize;
  f.end = (char *)c + chunkSize;
  NY_POOL_POISON(f.next, (size_t)(f.end - f.next));
  (void)&threadEnd; // make sure this thread's chunk is given up at its end
  return f.next;
}
} // namespace

// Trivially destructible, so blocks can still be taken during static destruction.
constinit thread_local Filling nyvora2_pool::filling[nyvora2_pool::streamCount];
constinit thread_local Freeing nyvora2_pool::freeing;

size_t nyvora2_pool::cachedChunks()
{
  std::lock_guard<std::mutex> g(cache.lock);
  return cache.count;
}

size_t nyvora2_pool::releaseCached()
{
  CachedChunk *all;
  size_t n;
  {
    std::lock_guard<std::mutex> g(cache.lock);
    all = cache.oldest;
    n = cache.count;
    // The list runs oldest to newest through `newer`, as freeStale walks it.
    cache.newest = cache.oldest = nullptr;
    cache.count = 0;
  }
  freeStale(all);
  return n;
}

void *nyvora2_pool::allocSmall(size_t bytes, int stream)
{
  static_assert(maxBlock + headerSize <= chunkSize);
  const size_t n = bytes ? (bytes + align - 1) & ~(align - 1) : align;
  Filling &f = filling[stream];
  char *p = f.next;
  if (!p || (size_t)(f.end - p) < n)
    p = freshChunk(f);
  f.next = p + n;
  ++f.handedOut;
  NY_POOL_UNPOISON(p, bytes ? bytes : 1);
  return p;
}

void nyvora2_pool::freeSmall(void *p, size_t bytes) noexcept
{
  if (!p)
    return;
  Chunk *c = (Chunk *)((uintptr_t)p & ~(uintptr_t)(chunkSize - 1));
  // Space of freed blocks is not reused: a chunk is handed back whole once its last block goes.
  NY_POOL_POISON(p, bytes ? bytes : 1);
  // A tree is freed in the order it was built, mostly chunk by chunk in each stream: one atomic
  // count-down per run instead of one per block. A chunk waits for its run to end (at most one
  // chunk a stream per thread).
  Freeing &fr = freeing;
  for (int k = 0; k < streamCount; ++k)
    if (c == fr.chunk[k])
    {
      ++fr.count[k];
      return;
    }
  if (fr.threadEnded)
  {
    countDown(c, 1);
    return;
  }
  // The older run ends; the newer one moves down.
  flushRun(fr, streamCount - 1);
  for (int k = streamCount - 1; k > 0; --k)
  {
    fr.chunk[k] = fr.chunk[k - 1];
    fr.count[k] = fr.count[k - 1];
  }
  (void)&threadEnd; // the runs are settled when the thread ends
  fr.chunk[0] = c;
  fr.count[0] = 1;
}
