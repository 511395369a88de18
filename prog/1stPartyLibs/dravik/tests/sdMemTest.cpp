#include "sdTestEnv.h"

#include <sdoradiv/sdmem.h>

#include <algorithm>
#include <set>
#include <vector>

using dravik_test::CheckCapture;

namespace
{
struct ScriptHeap : public ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  SDAllocContextT *ctx = nullptr;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    sd_vm_init_alloc_context(&ctx);
  }
  void TearDown() override
  {
    sd_vm_destroy_alloc_context(&ctx);
    hooks.restore();
    for (auto &a : CheckCapture::asserts)
      ADD_FAILURE() << "check failed: " << a.cond << " " << a.msg;
  }
};
} // namespace

TEST_F(ScriptHeap, SizeClassesAndTheLargeBlockBoundary)
{
  struct Case
  {
    size_t size;
    int cls; // -1: served by scriptmem
  } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {17, 3}, {24, 3}, {57, 8}, {88, 11}, {320, 40}, {321, 41}, {328, 41}, {329, -1}, {4096, -1}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.size);
    uint32_t before = c.cls >= 0 ? sd_vm_class_used_blocks(ctx, c.cls) : 0;
    void *p = sd_vm_malloc(ctx, c.size);
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, c.size);
    if (c.cls >= 0)
    {
      EXPECT_EQ(sd_vm_class_used_blocks(ctx, c.cls), before + 1);
    }
    else
      for (int k = 0; k < SD_MEM_SIZE_CLASSES; k++)
        EXPECT_EQ(sd_vm_class_used_blocks(ctx, k), 0u);
    sd_vm_free(ctx, p, c.size);
  }
  for (int k = 0; k < SD_MEM_SIZE_CLASSES; k++)
    EXPECT_EQ(sd_vm_class_used_blocks(ctx, k), 0u) << k;
  EXPECT_EQ(sd_vm_class_chunks(ctx, 0), 0) << "a 4-byte block cannot be kept on a list: its chunk goes at once";
  EXPECT_EQ(sd_vm_class_chunks(ctx, 1), 1) << "a freed block is kept for reuse, and its chunk with it";
}

TEST_F(ScriptHeap, ChunksDoubleFromTheClassFirstSize)
{
  // class 2 (16-byte blocks) starts at 16 blocks: 16 + 32 + 64 + 128 + 256
  std::vector<void *> blocks;
  std::set<uintptr_t> seen;
  const int expectChunks[] = {1, 2, 3, 4, 5};
  const int edges[] = {16, 48, 112, 240, 496};
  int e = 0;
  for (int i = 1; i <= 496; i++)
  {
    void *p = sd_vm_malloc(ctx, 16);
    EXPECT_TRUE(seen.insert(uintptr_t(p)).second);
    blocks.push_back(p);
    if (i == edges[e])
    {
      EXPECT_EQ(sd_vm_class_chunks(ctx, 2), expectChunks[e]) << i;
      e++;
    }
    if (i == 17)
    {
      EXPECT_EQ(sd_vm_class_chunks(ctx, 2), 2);
    }
    if (i == 49)
    {
      EXPECT_EQ(sd_vm_class_chunks(ctx, 2), 3);
    }
  }
  // the classes of 57..88 bytes start with 512 blocks
  std::vector<void *> mid;
  for (int i = 0; i < 513; i++)
    mid.push_back(sd_vm_malloc(ctx, 64));
  EXPECT_EQ(sd_vm_class_chunks(ctx, 8), 2);
  for (void *p : mid)
    sd_vm_free(ctx, p, 64);
  for (void *p : blocks)
    sd_vm_free(ctx, p, 16);
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 2), 0u);
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 8), 0u);
  EXPECT_EQ(sd_vm_class_chunks(ctx, 2), 5) << "the freed blocks are kept for reuse";
  EXPECT_EQ(sd_vm_class_chunks(ctx, 8), 2);
}

TEST_F(ScriptHeap, FreedBlocksAreReusedBeforeNewChunks)
{
  // a structure built, dropped and built again (a tree per round) takes no new chunk the second time
  std::vector<void *> first;
  for (int i = 0; i < 3000; i++)
    first.push_back(sd_vm_malloc(ctx, 72));
  int chunks = sd_vm_class_chunks(ctx, 9);
  for (void *p : first)
    sd_vm_free(ctx, p, 72);
  EXPECT_EQ(sd_vm_class_spare_blocks(ctx, 9), 3000u);
  EXPECT_EQ(sd_vm_spare_bytes(ctx), size_t(3000 * 72));
  EXPECT_EQ(sd_vm_class_chunks(ctx, 9), chunks);
  std::set<void *> again;
  for (int i = 0; i < 3000; i++)
  {
    void *p = sd_vm_malloc(ctx, 72);
    memset(p, 0x5A, 72); // the list's link is overwritten freely
    again.insert(p);
  }
  EXPECT_EQ(again, std::set<void *>(first.begin(), first.end()));
  EXPECT_EQ(sd_vm_class_chunks(ctx, 9), chunks);
  EXPECT_EQ(sd_vm_class_spare_blocks(ctx, 9), 0u);
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 9), 3000u);
  for (void *p : again)
    sd_vm_free(ctx, p, 72);
}

TEST_F(ScriptHeap, KeptBlocksNeverExceedThePeakInUse)
{
  std::vector<void *> small, wide;
  for (int i = 0; i < 100; i++)
    small.push_back(sd_vm_malloc(ctx, 16));
  for (void *p : small) // the peak is 1600 bytes, all of them kept
    sd_vm_free(ctx, p, 16);
  EXPECT_EQ(sd_vm_spare_bytes(ctx), 1600u);
  for (int i = 0; i < 50; i++) // another class: new chunks, the same peak
    wide.push_back(sd_vm_malloc(ctx, 32));
  for (void *p : wide)
    sd_vm_free(ctx, p, 32);
  EXPECT_EQ(sd_vm_spare_bytes(ctx), 1600u);
  EXPECT_EQ(sd_vm_class_spare_blocks(ctx, 4), 0u);
  EXPECT_EQ(sd_vm_class_chunks(ctx, 4), 0) << "past the bound a chunk that empties goes back at once";
}

TEST_F(ScriptHeap, KeptBlocksStayUnderTheLimit)
{
  // 4 MiB more than the limit, in the largest chunks
  const size_t n = SD_MEM_SPARE_LIMIT / 64 + 65536;
  std::vector<void *> blocks(n);
  for (size_t i = 0; i < n; i++)
    blocks[i] = sd_vm_malloc(ctx, 64);
  int chunks = sd_vm_class_chunks(ctx, 8);
  for (void *p : blocks)
    sd_vm_free(ctx, p, 64);
  EXPECT_EQ(sd_vm_spare_bytes(ctx), SD_MEM_SPARE_LIMIT);
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 8), 0u);
  EXPECT_EQ(sd_vm_class_chunks(ctx, 8), chunks - 2) << "the chunks held only by blocks past the limit go back";
}

TEST_F(ScriptHeap, FreedBlocksAreReusedLastFreedFirst)
{
  void *a = sd_vm_malloc(ctx, 24);
  void *b = sd_vm_malloc(ctx, 24);
  void *keep = sd_vm_malloc(ctx, 24);
  sd_vm_free(ctx, a, 24);
  sd_vm_free(ctx, b, 24);
  EXPECT_EQ(sd_vm_malloc(ctx, 24), b);
  EXPECT_EQ(sd_vm_malloc(ctx, 24), a);
  sd_vm_free(ctx, a, 24);
  sd_vm_free(ctx, b, 24);
  sd_vm_free(ctx, keep, 24);
}

TEST_F(ScriptHeap, ReallocKeepsOrMovesByClass)
{
  char *p = (char *)sd_vm_malloc(ctx, 17);
  for (int i = 0; i < 17; i++)
    p[i] = char(i + 1);
  EXPECT_EQ(sd_vm_realloc(ctx, p, 17, 24), p); // both class 3
  char *q = (char *)sd_vm_realloc(ctx, p, 24, 25);
  EXPECT_NE(q, p);
  for (int i = 0; i < 17; i++)
    EXPECT_EQ(q[i], char(i + 1));
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 3), 0u);
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 4), 1u);

  char *big = (char *)sd_vm_realloc(ctx, q, 25, 1000); // to scriptmem
  for (int i = 0; i < 17; i++)
    EXPECT_EQ(big[i], char(i + 1));
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 4), 0u);
  char *back = (char *)sd_vm_realloc(ctx, big, 1000, 40); // to class 5, 40 bytes copied
  for (int i = 0; i < 17; i++)
    EXPECT_EQ(back[i], char(i + 1));
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 5), 1u);

  void *zero = sd_vm_realloc(ctx, back, 40, 0); // other class: a new 4-byte block of class 0
  EXPECT_NE(zero, nullptr);
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 0), 1u);
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 5), 0u);
  sd_vm_free(ctx, zero, 0);

  EXPECT_EQ(sd_vm_realloc(ctx, nullptr, 0, 0), nullptr);
}

TEST_F(ScriptHeap, CountersFollowCallersSizes)
{
  int64_t used = sdmemtrace::mem_used, ptrs = sdmemtrace::mem_cur_ptrs;
  void *a = sd_vm_malloc(ctx, 100);
  void *b = sd_vm_malloc(ctx, 1000);
  EXPECT_EQ(sdmemtrace::mem_used, used + 1100);
  EXPECT_EQ(sdmemtrace::mem_cur_ptrs, ptrs + 2);
  EXPECT_GE(sdmemtrace::mem_used_max, sdmemtrace::mem_used);
  EXPECT_GE(sdmemtrace::mem_max_ptrs, sdmemtrace::mem_cur_ptrs);
  a = sd_vm_realloc(ctx, a, 100, 50);
  EXPECT_EQ(sdmemtrace::mem_used, used + 1050);
  EXPECT_EQ(sdmemtrace::mem_cur_ptrs, ptrs + 2);
  sd_vm_free(ctx, nullptr, 123); // changes nothing
  EXPECT_EQ(sdmemtrace::mem_used, used + 1050);
  sd_vm_free(ctx, a, 50);
  sd_vm_free(ctx, b, 1000);
  EXPECT_EQ(sdmemtrace::mem_used, used);
  EXPECT_EQ(sdmemtrace::mem_cur_ptrs, ptrs);
  void *n = sd_vm_realloc(ctx, nullptr, 0, 10);
  EXPECT_EQ(sdmemtrace::mem_cur_ptrs, ptrs + 1);
  void *z = sd_vm_realloc(ctx, n, 10, 0); // counted as gone, though a class-0 block is handed out
  EXPECT_EQ(sdmemtrace::mem_cur_ptrs, ptrs);
  sd_vm_free(ctx, z, 0);
  sdmemtrace::mem_cur_ptrs++;
  EXPECT_EQ(sdmemtrace::mem_used, used);
}

namespace
{
std::vector<unsigned> hugeCalls;
void onHuge(unsigned size, SDVM *) { hugeCalls.push_back(size); }
} // namespace

TEST_F(ScriptHeap, HugeAllocationHookAtTheThreshold)
{
  auto savedHook = sdmemtrace::huge_alloc_hook;
  size_t savedThreshold = sdmemtrace::huge_alloc_size_threshold;
  EXPECT_EQ(savedHook, nullptr);
  EXPECT_EQ(savedThreshold, size_t(8388608));
  hugeCalls.clear();
  sdmemtrace::set_huge_alloc_hook(onHuge, 4096);
  void *a = sd_vm_malloc(ctx, 4095);
  void *b = sd_vm_malloc(ctx, 4096);
  b = sd_vm_realloc(ctx, b, 4096, 5000);
  sd_vm_free(ctx, a, 4095);
  sd_vm_free(ctx, b, 5000);
  sdmemtrace::set_huge_alloc_hook(savedHook, unsigned(savedThreshold));
  EXPECT_EQ(hugeCalls, (std::vector<unsigned>{4096, 5000}));
}

TEST_F(ScriptHeap, LeakedBlocksAreReportedPerClassAndMemoryIsGivenBack)
{
  sd_vm_malloc(ctx, 16);
  sd_vm_malloc(ctx, 16);
  sd_vm_malloc(ctx, 200);
  sd_vm_destroy_alloc_context(&ctx);
  EXPECT_EQ(ctx, nullptr);
  std::vector<std::string> msgs;
  for (auto &a : CheckCapture::asserts)
    msgs.push_back(a.msg);
  CheckCapture::asserts.clear();
  int leakReports = 0;
  for (auto &m : msgs)
    if (m.rfind("Memory leak in fixed block size allocator", 0) == 0)
      leakReports++;
  EXPECT_EQ(leakReports, 2);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Memory leak in fixed block size allocator of block 16 (leaked 2 blocks)"),
    msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Memory leak in fixed block size allocator of block 200 (leaked 1 blocks)"),
    msgs.end());
  sdmemtrace::mem_used -= 232; // the test leaked on purpose
  sdmemtrace::mem_cur_ptrs -= 3;
}

TEST_F(ScriptHeap, FreeWithTheWrongSizeIsReportedAndStillFreed)
{
  if (!sd_vm_checks_sizes())
    GTEST_SKIP() << "size records are kept in debug and sanitizer builds";
  void *p = sd_vm_malloc(ctx, 40);
  sd_vm_free(ctx, p, 100); // another class: would leak the block
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_NE(CheckCapture::asserts[0].msg.find("allocated with 40"), std::string::npos);
  CheckCapture::asserts.clear();
  EXPECT_EQ(sd_vm_class_used_blocks(ctx, 5), 0u);

  void *q = sd_vm_malloc(ctx, 500);
  q = sd_vm_realloc(ctx, q, 20, 600); // wrong old size of a large block
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  CheckCapture::asserts.clear();
  sd_vm_free(ctx, q, 600);

  int x;
  sd_vm_free(ctx, &x, 8); // never allocated here
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  CheckCapture::asserts.clear();
}
