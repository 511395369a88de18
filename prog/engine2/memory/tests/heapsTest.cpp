/*
 * Exercises the global heap pointers through the allocator interface and through the free
 * functions built on them. Most tests read the vesta_memory_stat counters first and then assert on
 * differences, because static constructors and the test framework already hold live blocks. The
 * failure tests install global hooks for out-of-memory, fatal errors and assertions, and reset
 * them before they end so that later tests see the usual behaviour. The one fatal error that is
 * not cancelled runs in a child process and is judged from its exit status and log.
 */
#include <memory/stdAllocator.h>
#include <kernel/vestaAssert.h>
#include <vestaTest/childProcess.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>
#include <thread>
#include <vector>

// Allocation failures must come back as null under the address and thread sanitizers too.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
// Each sanitizer runtime looks up its own hook by this exact name at start-up, which is why both
// functions need C linkage.
extern "C" const char *__tsan_default_options() { return "allocator_may_return_null=1"; }

namespace
{
// A static constructor of ordinary priority already finds the heaps bound and usable.
struct EarlyUser
{
  bool heapsReady = false;
  int forceInitResult = -1;
  char *copy = nullptr;
  EarlyUser()
  {
    // Results are only recorded here. No test is running during static construction, so the
    // assertions wait for BoundBeforeOtherStaticConstructors.
    heapsReady = tmpmem && strmem && inimem && midmem && stdmem && uimem && globmem && scriptmem && defaultmem;
    forceInitResult = vesta_force_init_memmgr();
    copy = str_dup("early", strmem);
  }
};
EarlyUser early_user;
// Lower numbers are constructed earlier and those up to 100 are reserved for the implementation,
// so 102 probes almost the first moment at which program code can allocate.
__attribute__((init_priority(102))) EarlyUser earliest_user;

// 2^62 bytes is more than the process can address, so a request for it fails at once without using
// up real memory. Eight times this value is 2^65, which wraps to 0 in 64 bits; the calloc test
// below depends on that.
const size_t HUGE_SIZE = ((size_t)1) << 62;
} // namespace

TEST(Heaps, BoundBeforeOtherStaticConstructors)
{
  for (EarlyUser *u : {&early_user, &earliest_user})
  {
    EXPECT_TRUE(u->heapsReady);
    EXPECT_EQ(u->forceInitResult, 1);
    ASSERT_NE(u->copy, nullptr);
    EXPECT_STREQ(u->copy, "early");
    // Five characters and the terminator need 6 bytes; the heap may hand out more, so only a lower
    // bound holds.
    EXPECT_GE(strmem->getSize(u->copy), 6u);
  }
  // Initialisation can be requested again at any later time and still answers 1, just as it did
  // inside the constructors.
  EXPECT_EQ(vesta_force_init_memmgr(), 1);
  // defaultmem is another name for the tmpmem heap, while strmem has to be an object of its own.
  EXPECT_EQ(defaultmem, tmpmem);
  EXPECT_NE(tmpmem, strmem);
}

TEST(Heaps, CountersFollowLiveBlocks)
{
  int chunks0 = vesta_memory_stat::get_memchunk_count();
  int64_t bytes0 = vesta_memory_stat::get_memory_allocated();
  void *p = midmem->alloc(1000);
  size_t usable = midmem->getSize(p);
  EXPECT_GE(usable, 1000u);
  EXPECT_EQ(vesta_memory_stat::get_memchunk_count(), chunks0 + 1);
  // Bytes are counted from the usable size rounded up to a multiple of 16, not from the requested
  // size: a usable size of 1000 counts as 1015 / 16 * 16 = 1008.
  EXPECT_EQ(vesta_memory_stat::get_memory_allocated(), bytes0 + (int64_t)((usable + 15) / 16 * 16));
  EXPECT_EQ(vesta_memory_stat::get_memory_allocated(true), vesta_memory_stat::get_memory_allocated());
  // A realloc must replace the old block in the counters rather than add one, whether or not the
  // block moves. The free that follows then restores both baselines exactly.
  p = midmem->realloc(p, 5000);
  EXPECT_EQ(vesta_memory_stat::get_memchunk_count(), chunks0 + 1);
  midmem->free(p);
  EXPECT_EQ(vesta_memory_stat::get_memchunk_count(), chunks0);
  EXPECT_EQ(vesta_memory_stat::get_memory_allocated(), bytes0);
  EXPECT_EQ(vesta_memory_stat::get_malloc_call_count(), 0u);
}

TEST(Heaps, OperatorNewIsCounted)
{
#if defined(__SANITIZE_THREAD__)
  // GCC announces the sanitizer with __SANITIZE_THREAD__ and Clang through __has_feature, hence
  // the two branches. GTEST_SKIP returns from the test body, so the checks below are not reached.
  GTEST_SKIP() << "ThreadSanitizer's runtime owns operator new";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer's runtime owns operator new";
#endif
#endif
  // The pointers escape so that the optimiser cannot drop the new/delete pairs.
  static void *volatile sink = nullptr;
  // Counter values are kept in locals and compared only after the last delete, because an
  // assertion in between could allocate memory itself and shift the count.
  int chunks0 = vesta_memory_stat::get_memchunk_count();
  int *p = new int[100];
  sink = p;
  int chunksArr = vesta_memory_stat::get_memchunk_count();
  delete[] p;
  int chunksAfterArr = vesta_memory_stat::get_memchunk_count();
  double *d = new double(1.5);
  sink = d;
  int chunksOne = vesta_memory_stat::get_memchunk_count();
  delete d;
  int chunksAfterOne = vesta_memory_stat::get_memchunk_count();
  EXPECT_EQ(chunksArr, chunks0 + 1);
  EXPECT_EQ(chunksAfterArr, chunks0);
  EXPECT_EQ(chunksOne, chunks0 + 1);
  EXPECT_EQ(chunksAfterOne, chunks0);
  EXPECT_NE(sink, nullptr);
}

TEST(Heaps, CountersStayBalancedAcrossThreads)
{
  std::thread([] {}).join(); // the first thread of the process may set up state that stays
  std::vector<std::thread> threads;
  // The vector's buffer exists before the baseline is read, so emplace_back never has to grow it.
  // The clear() before the final checks destroys the thread objects but keeps this buffer, which
  // leaves the difference at zero.
  threads.reserve(4);
  int chunks0 = vesta_memory_stat::get_memchunk_count();
  int64_t bytes0 = vesta_memory_stat::get_memory_allocated();
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      // Four threads run 200 rounds of 64 blocks each, 51200 alloc and free pairs in all, so
      // counter updates that are lost between threads are likely to show in the totals.
      IMemAlloc *heaps[] = {tmpmem, strmem, midmem, inimem};
      void *blocks[64];
      for (int round = 0; round < 200; round++)
      {
        // Starting at t sends the threads to different heaps for the same i. Sizes run from 16 to
        // 16 + 63 * 7 + 199 = 656 bytes.
        for (int i = 0; i < 64; i++)
          blocks[i] = heaps[(t + i) % 4]->alloc(16 + i * 7 + round);
        // The blocks come from four heaps, yet only the pointer is passed: memfree_anywhere has to
        // manage without being told the heap.
        for (int i = 0; i < 64; i++)
          memfree_anywhere(blocks[i]);
      }
    });
  for (auto &th : threads)
    th.join();
  threads.clear();
  EXPECT_EQ(vesta_memory_stat::get_memchunk_count(), chunks0);
  EXPECT_EQ(vesta_memory_stat::get_memory_allocated(), bytes0);
}

TEST(Heaps, MemoryStatsText)
{
  char small[10];
  get_memory_stats(small, sizeof(small));
  // Text that does not fit is cut but still terminated: 9 characters and the zero fill the 10
  // bytes.
  EXPECT_STREQ(small, "--- Mem s");

  char full[256];
  get_memory_stats(full, sizeof(full));
  int k = -1, n = -1;
  // The header line is 18 characters long with its newline, so the numbers start at full + 18.
  ASSERT_EQ(strncmp(full, "--- Mem stats ---\n", 18), 0);
  ASSERT_EQ(sscanf(full + 18, "%dK in %d ptrs", &k, &n), 2);
  EXPECT_EQ(n, vesta_memory_stat::get_memchunk_count());
  EXPECT_NE(strstr(full, " ptrs (CRT: 0K in 0)\n"), nullptr);
  EXPECT_EQ(strncmp(StdDlmallocAllocator::dumpUsedMem(), "--- Mem stats ---\n", 18), 0);

  // With size 0 there is no room even for a terminator, so the byte must keep its value.
  char none[1] = {'x'};
  get_memory_stats(none, 0);
  EXPECT_EQ(none[0], 'x');
}

TEST(Heaps, AlignedBlocks)
{
  struct Case
  {
    // Alignment 0 selects 4096; in the other rows the expected value equals the request.
    size_t alignment, expected;
  } cases[] = {{0, 4096}, {16, 16}, {64, 64}, {256, 256}, {4096, 4096}};
  for (const Case &c : cases)
  {
    void *p = memalloc_aligned_default(c.alignment, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % c.expected, 0u) << c.alignment;
    memset(p, 1, 100);
    memfree_default(p);

    void *raw = nullptr;
    void *q = inimem->allocAligned(33, c.alignment, raw);
    // For this heap the raw pointer is the aligned block itself, so freeing raw releases q.
    EXPECT_EQ(q, raw);
    EXPECT_EQ((uintptr_t)q % c.expected, 0u);
    inimem->free(raw);
  }
}

TEST(Heaps, ReallocKeepsContentsAndZeroSizeFrees)
{
  char *p = (char *)memrealloc_default(nullptr, 10);
  memcpy(p, "123456789", 10);
  p = (char *)memrealloc_default(p, 100000);
  EXPECT_STREQ(p, "123456789");
  int chunks0 = vesta_memory_stat::get_memchunk_count();
  // Size 0 works as a free: the result is null, the chunk count drops by one, and p must not be
  // freed again.
  EXPECT_EQ(tmpmem->realloc(p, 0), nullptr);
  EXPECT_EQ(vesta_memory_stat::get_memchunk_count(), chunks0 - 1);
}

TEST(Heaps, ExpandAndShrink)
{
  void *p = tmpmem->alloc(100);
  size_t usable = tmpmem->getSize(p);
  // expand never moves a block. It succeeds up to the usable size the block already has and fails
  // one byte beyond it.
  EXPECT_TRUE(tmpmem->expand(p, usable));
  EXPECT_FALSE(tmpmem->expand(p, usable + 1));
  EXPECT_FALSE(tmpmem->expand(nullptr, 1));
  EXPECT_EQ(tmpmem->getSize(nullptr), 0u);
  tmpmem->shrink(p, usable + 100); // not smaller: nothing happens
  EXPECT_EQ(tmpmem->getSize(p), usable);
  tmpmem->free(p);
  tmpmem->free(nullptr);
  // The heap still calls itself non-empty after p is gone, so isEmpty() cannot tell whether this
  // test left a block behind.
  EXPECT_FALSE(tmpmem->isEmpty());
}

TEST(Heaps, CallocZeroesAndStrDup)
{
  unsigned char *z = (unsigned char *)memcalloc_default(10, 12);
  for (int i = 0; i < 120; i++)
    ASSERT_EQ(z[i], 0);
  memfree_default(z);

  struct Case
  {
    const char *in;
  } cases[] = {{""}, {"a"}, {"hello world"}};
  for (const Case &c : cases)
  {
    // An empty string still yields a separate block holding just the terminator; only a null input
    // gives null.
    char *d = str_dup(c.in, strmem);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, c.in);
    EXPECT_NE((const char *)d, c.in);
    strmem->free(d);
  }
  EXPECT_EQ(str_dup(nullptr, strmem), nullptr);
}

TEST(Heaps, MemsetDw)
{
  struct Case
  {
    int value;
    // Counted in 32-bit words, not bytes. Zero and negative counts must write nothing.
    intptr_t count;
  } cases[] = {{0, 5}, {0x12345678, 5}, {-1, 3}, {7, 0}, {7, -2}};
  for (const Case &c : cases)
  {
    uint32_t buf[8];
    // The fill pattern reveals writes past the end: with a count of 5, words 5 to 7 must still
    // read 0xABABABAB.
    memset(buf, 0xAB, sizeof(buf));
    memset_dw(buf, c.value, c.count);
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(buf[i], i < c.count ? (uint32_t)c.value : 0xABABABABu) << c.value << " " << c.count << " " << i;
  }
}

TEST(Heaps, DebugMemoryEntriesAnswerConstants)
{
  int state = 42;
  EXPECT_STREQ(VesDbgMem::get_ptr_allocation_call_stack(nullptr), "n/a");
  EXPECT_TRUE(VesDbgMem::check_ptr(&state, &state));
  EXPECT_EQ(state, 42);
  EXPECT_TRUE(VesDbgMem::check_memory(true));
  EXPECT_EQ(get_memory_committed(), 0u);
  EXPECT_EQ(get_max_mem_used(), 0u);
}

namespace
{
int oom_calls = 0;
size_t oom_last_size = 0;
// Returning true asks the allocator to try again. Calls 1 and 2 return true and call 3 returns
// false, so one hopeless alloc calls the hook exactly 3 times.
bool oom_hook_two_retries(size_t sz)
{
  oom_last_size = sz;
  return ++oom_calls <= 2;
}
// A false result cancels the fatal error, which lets the failed allocation return null to its
// caller.
bool fatal_returns(const char *, const char *, const char *, int) { return false; }

// Cancels fatal errors for one scope. The member initialiser saves the current handler before the
// constructor body replaces it, and the destructor puts it back.
struct FatalCancelled
{
  bool (*prevFatal)(const char *, const char *, const char *, int) = vgs_fatal_handler;
  FatalCancelled() { vgs_fatal_handler = &fatal_returns; }
  ~FatalCancelled() { vgs_fatal_handler = prevFatal; }
};
} // namespace

TEST(Heaps, TryAllocFailsQuietly)
{
  oom_calls = 0;
  vgs_on_out_of_memory = &oom_hook_two_retries;
  EXPECT_EQ(tmpmem->tryAlloc(HUGE_SIZE), nullptr);
  vgs_on_out_of_memory = nullptr;
  // tryAlloc must not consult the out-of-memory hook at all, unlike alloc in the next test.
  EXPECT_EQ(oom_calls, 0);
}

TEST(Heaps, FailuresReturnNullWhenFatalHandlerCancels)
{
  FatalCancelled cancel;
  oom_calls = 0;
  vgs_on_out_of_memory = &oom_hook_two_retries;
  EXPECT_EQ(tmpmem->alloc(HUGE_SIZE), nullptr);
  EXPECT_EQ(oom_calls, 3);
  EXPECT_EQ(oom_last_size, HUGE_SIZE);
  vgs_on_out_of_memory = nullptr;

  EXPECT_EQ(memalloc(HUGE_SIZE), nullptr);
  EXPECT_EQ(memcalloc_default(HUGE_SIZE, 8), nullptr); // overflowing product

  // Starting from a non-null marker shows that the failing call itself clears raw.
  void *raw = (void *)1;
  EXPECT_EQ(tmpmem->allocAligned(HUGE_SIZE, 64, raw), nullptr);
  EXPECT_EQ(raw, nullptr);

  // A failed realloc leaves the old block alive and counted: freeing it afterwards balances the counters.
  int chunks0 = vesta_memory_stat::get_memchunk_count();
  int64_t bytes0 = vesta_memory_stat::get_memory_allocated();
  char *p = (char *)tmpmem->alloc(32);
  strcpy(p, "kept");
  EXPECT_EQ(tmpmem->realloc(p, HUGE_SIZE), nullptr);
  EXPECT_STREQ(p, "kept");
  tmpmem->free(p);
  EXPECT_EQ(vesta_memory_stat::get_memchunk_count(), chunks0);
  EXPECT_EQ(vesta_memory_stat::get_memory_allocated(), bytes0);
}

TEST(Heaps, OutOfMemoryIsFatalAndLogsStats)
{
  std::string dir = make_temp_dir();
  std::string log = dir + "/oom.log";
  // Without a cancelling handler the failure ends the process, so it happens in a child and the
  // parent checks exit status 1 and the log text.
  int status = run_in_child([&] {
    start_classic_debug_system(log.c_str());
    oom_calls = 0;
    vgs_on_out_of_memory = &oom_hook_two_retries;
    void *p = tmpmem->alloc(HUGE_SIZE);
    printf("returned %p\n", p);
  });
  EXPECT_EQ(status, 1);
  std::string text = read_file(log);
  EXPECT_NE(text.find("on mem finished: --- Mem stats ---\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Not enough memory to alloc " + std::to_string(HUGE_SIZE) + " bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("FATAL ERROR:"), std::string::npos);
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!system(cmd.c_str());
}

TEST(Heaps, UnsupportedProtectionEntriesAssert)
{
  // The handler lambda captures nothing, so its results live in statics. The count is reset
  // because statics keep their value when the test is repeated in the same process.
  static int calls;
  static std::string cond;
  calls = 0;
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  vgs_assertion_handler = [](bool verify, const char *, int, const char *, const char *c, const char *, const VestaSafeArg *,
                            int) {
    EXPECT_FALSE(verify);
    calls++;
    cond = c;
    return false;
  };
  enable_protectable_alloc(true);
  protect_all_protectable_mem(true);
  protect_mem(nullptr, true);
  vgs_assertion_handler = prev;
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(cond, "0");
}
