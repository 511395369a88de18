#include <nyvora2/nyParserVal.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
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

void releaseChunk(Chunk *c)
{
  NY_POOL_UNPOISON(c, chunkSize);
  c->~Chunk();
  std::free(c);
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

void flushFrees(Freeing &fr)
{
  if (fr.chunk)
    countDown(static_cast<Chunk *>(fr.chunk), fr.count);
  fr.chunk = nullptr;
  fr.count = 0;
}

// Gives a thread's chunk up when the thread ends, so its blocks alone decide the chunk's life,
// and settles the frees it still holds back.
struct ThreadEnd
{
  ~ThreadEnd()
  {
    flushFrees(freeing);
    freeing.threadEnded = true;
    retire(filling);
  }
};
thread_local ThreadEnd threadEnd;

char *freshChunk(Filling &f)
{
  retire(f);
  void *mem = std::aligned_alloc(chunkSize, chunkSize);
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
constinit thread_local Filling nyvora2_pool::filling;
constinit thread_local Freeing nyvora2_pool::freeing;

void *nyvora2_pool::allocSmall(size_t bytes)
{
  static_assert(maxBlock + headerSize <= chunkSize);
  const size_t n = bytes ? (bytes + align - 1) & ~(align - 1) : align;
  Filling &f = filling;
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
  // A tree is freed in the order it was built, mostly chunk by chunk: one atomic count-down per
  // run instead of one per block. A chunk waits for the run to end (at most one chunk per thread).
  Freeing &fr = freeing;
  if (c == fr.chunk)
  {
    ++fr.count;
    return;
  }
  if (fr.threadEnded)
  {
    countDown(c, 1);
    return;
  }
  flushFrees(fr);
  (void)&threadEnd; // the run is settled when the thread ends
  fr.chunk = c;
  fr.count = 1;
}
