/*
 * Tests the frame allocator through framemem_ptr() and framemem_proxy, watching
 * framemem_static.cur to see which calls move the top. The space is one shared static, so the
 * fixture resets it before and after each test. SetUp also makes the test's thread the main one,
 * since other threads are served by tmpmem.
 */
#include "frameMemAlloc.h"
#include <memory/framemem.h>
#include <kernel/vestaProcess.h>
#include <vestaTest/childProcess.h>
#include <stdint.h>
#include <string.h>
#include <thread>

namespace
{
class FrameMem : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    reset_framemem();
    fm = framemem_ptr();
    ASSERT_EQ(fm, (IMemAlloc *)&framemem_static);
  }
  void TearDown() override { reset_framemem(); }

  bool inSpace(const void *p) { return framemem_static.owns(p); }
  char *cur() { return framemem_static.cur; }

  IMemAlloc *fm = nullptr;
};
} // namespace

TEST_F(FrameMem, BlocksAreSixteenByteGranular)
{
  struct Case
  {
    // step is the request rounded up to 16, with 0 counted as 1: 100 + 15 is 115, which masks down
    // to 112.
    size_t request, step;
  } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {100, 112}};
  for (const Case &c : cases)
  {
    char *a = (char *)fm->alloc(c.request);
    char *b = (char *)fm->alloc(1);
    EXPECT_EQ(b - a, (ptrdiff_t)c.step) << c.request;
    EXPECT_EQ((uintptr_t)a % 16, 0u);
  }
}

TEST_F(FrameMem, OnlyTheMostRecentBlockIsGivenBack)
{
  char *a = (char *)fm->alloc(10);
  char *b = (char *)fm->alloc(10);
  char *top = cur();
  fm->free(a); // older block: nothing
  EXPECT_EQ(cur(), top);
  fm->free(b);
  EXPECT_EQ(cur(), b);
  fm->free(a); // last is null now: still nothing
  EXPECT_EQ(cur(), b);
  EXPECT_EQ(fm->alloc(1), (void *)b);
}

TEST_F(FrameMem, SizeOfRecentAndOlderBlocks)
{
  void *a = fm->alloc(20);
  void *b = fm->alloc(40);
  EXPECT_EQ(fm->getSize(b), 48u);
  // Only the distance from last to cur is known, so an older block reports 0.
  EXPECT_EQ(fm->getSize(a), 0u);
  EXPECT_EQ(fm->getSize(nullptr), 0u);
  EXPECT_FALSE(fm->expand(b, 1));
  EXPECT_FALSE(fm->expand(nullptr, 1));
  fm->shrink(b, 1);
  EXPECT_EQ(fm->getSize(b), 48u);
  EXPECT_FALSE(fm->isEmpty());
}

TEST_F(FrameMem, OversizedRequestGoesToTmpmem)
{
  char *a = (char *)fm->alloc(16);
  char *top = cur();
  // The 16 bytes already taken make a request for the full space size too large.
  void *big = fm->alloc(FrameMemAlloc::SPACE_SIZE);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(inSpace(big));
  EXPECT_EQ(cur(), top);
  EXPECT_EQ(fm->getSize(big), tmpmem->getSize(big));
  memset(big, 0, FrameMemAlloc::SPACE_SIZE);
  fm->free(big); // reaches tmpmem
  EXPECT_EQ(cur(), top);
  // The fallback left last alone, so a is still the most recent frame block.
  fm->free(a);
  EXPECT_EQ(cur(), a);

  void *t = fm->tryAlloc(FrameMemAlloc::SPACE_SIZE + 1);
  EXPECT_FALSE(inSpace(t));
  fm->free(t);
}

TEST_F(FrameMem, FillingTheSpaceFallsBackWithoutMovingCur)
{
  void *most = fm->alloc(FrameMemAlloc::SPACE_SIZE - 32);
  EXPECT_TRUE(inSpace(most));
  void *tail = fm->alloc(32);
  EXPECT_TRUE(inSpace(tail));
  // isEmpty() is true when the space is used up, not when nothing is allocated.
  EXPECT_TRUE(fm->isEmpty());
  void *spill = fm->alloc(1);
  EXPECT_FALSE(inSpace(spill));
  fm->free(spill);
  EXPECT_EQ(cur(), FrameMemAlloc::spaceEnd());
}

TEST_F(FrameMem, ReallocGrowsAndKeepsTopInPlace)
{
  char *a = (char *)fm->alloc(64);
  strcpy(a, "frame");
  char *top = cur();
  EXPECT_EQ(fm->realloc(a, 8), a); // smaller: same block, top not lowered
  EXPECT_EQ(cur(), top);
  EXPECT_EQ(fm->realloc(a, 200), a); // last block grows in place
  EXPECT_EQ(cur(), a + 208);
  EXPECT_STREQ(a, "frame");

  // Makes a an older block, which can no longer grow in place.
  char *b = (char *)fm->alloc(16);
  // a spans 208 bytes and b 16, so moved starts at a + 224 and the 300 bytes copied from a run
  // into it; realloc uses memmove, which allows the overlap.
  char *moved = (char *)fm->realloc(a, 300); // older block: new block with the contents
  EXPECT_NE(moved, a);
  EXPECT_GT(moved, b);
  EXPECT_STREQ(moved, "frame");

  char *fresh = (char *)fm->realloc(nullptr, 10);
  EXPECT_TRUE(inSpace(fresh));
}

TEST_F(FrameMem, ReallocOfTmpmemBlockStaysInTmpmem)
{
  char *big = (char *)fm->alloc(FrameMemAlloc::SPACE_SIZE + 16);
  ASSERT_FALSE(inSpace(big));
  big[0] = 'x';
  // 64 bytes would fit in the frame space, but the block's owner decides, not the size.
  char *r = (char *)fm->realloc(big, 64);
  EXPECT_FALSE(inSpace(r));
  EXPECT_EQ(r[0], 'x');
  fm->free(r);
}

TEST_F(FrameMem, AlignedBlocks)
{
  fm->alloc(16);
  void *raw = nullptr;
  void *p = fm->allocAligned(10, 256, raw);
  EXPECT_EQ(p, raw);
  EXPECT_TRUE(inSpace(p));
  EXPECT_EQ((uintptr_t)p % 256, 0u);
  // The size 10 rounds up to 16, counted from the aligned start.
  EXPECT_EQ(cur(), (char *)p + 16);
  void *q = fm->allocAligned(1, 0, raw); // raised to 16
  EXPECT_EQ((uintptr_t)q % 16, 0u);
  EXPECT_EQ(q, raw);
}

TEST_F(FrameMem, ResetDropsEverything)
{
  char *first = (char *)fm->alloc(100);
  fm->alloc(100);
  reset_framemem();
  EXPECT_EQ(cur(), FrameMemAlloc::spaceBegin());
  EXPECT_EQ(fm->alloc(1), (void *)first);
}

TEST_F(FrameMem, OtherThreadsGetTmpmem)
{
  char *mine = (char *)fm->alloc(16);
  char *top = cur();
  IMemAlloc *seen = nullptr;
  void *viaProxy = nullptr;
  // The thread is joined before the checks, so they read what it has finished writing.
  std::thread([&] {
    seen = framemem_ptr();
    reset_framemem(); // no effect here
    viaProxy = framemem_proxy->alloc(32);
    framemem_proxy->free(viaProxy);
  }).join();
  EXPECT_EQ(seen, tmpmem);
  EXPECT_FALSE(inSpace(viaProxy));
  EXPECT_EQ(cur(), top);

  void *p = framemem_proxy->alloc(8); // main thread: the frame allocator
  EXPECT_EQ(p, (void *)top);
  framemem_proxy->free(p);
  EXPECT_EQ(cur(), top);
  framemem_proxy->destroy();
  EXPECT_TRUE(inSpace(mine));
}

TEST_F(FrameMem, FreeingStaleBlockIsFatal)
{
  // The fatal error ends the process, so it runs in a child. After the reset the new block takes
  // the first address, and b, 16 bytes above it, lies past last.
  int status = run_in_child([&] {
    fm->alloc(16);
    void *b = fm->alloc(16);
    reset_framemem();
    fm->alloc(16); // last is now below b
    fm->free(b);
  });
  EXPECT_EQ(status, 1);
}
