/*
 * Checks chunk growth, block reuse and the reports for misuse and leaks. CaptureChecks swaps the
 * global assertion handler for one that records each report as text, and puts the old one back at
 * scope end.
 */
#include <memory/fixedBlockAllocator.h>

#include <kernel/vestaAssert.h>

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> reports;
bool capture(bool, const char *, int, const char *, const char *cond, const char *fmt, const VestaSafeArg *args, int n)
{
  char buf[256] = "";
  if (fmt)
    VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, args, n);
  reports.push_back(std::string(cond ? cond : "") + "|" + buf);
  return false;
}

// Declare it before the allocator: locals die in reverse order, so a leak report from the
// allocator's destructor is still captured.
struct CaptureChecks
{
  vgs_assertion_handler_t saved;
  CaptureChecks() : saved(vgs_assertion_handler)
  {
    reports.clear();
    vgs_assertion_handler = capture;
  }
  ~CaptureChecks() { vgs_assertion_handler = saved; }
};
} // namespace

TEST(FixedBlockAllocator, ChunksGrowByDoublingAndBlocksNeverOverlap)
{
  CaptureChecks cc;
  FixedBlockAllocator a(24, 4);
  std::vector<char *> blocks;
  std::set<char *> seen;
  for (int i = 0; i < 4 + 8 + 16; i++)
  {
    char *b = (char *)a.allocateOneBlock();
    ASSERT_NE(b, nullptr);
    // Overwrites the link the block held while free, which must not disturb later allocations.
    memset(b, i, 24);
    EXPECT_TRUE(seen.insert(b).second);
    blocks.push_back(b);
  }
  EXPECT_EQ(a.chunkCount(), 3);
  EXPECT_EQ(a.usedBlocks(), 28u);
  for (char *b : blocks)
    EXPECT_TRUE(a.freeOneBlock(b));
  EXPECT_EQ(a.chunkCount(), 0); // a chunk goes when its last block does
  EXPECT_TRUE(reports.empty());
}

TEST(FixedBlockAllocator, FreedBlocksAreReused)
{
  FixedBlockAllocator a(8, 16);
  void *x = a.allocateOneBlock();
  void *y = a.allocateOneBlock();
  // y keeps the chunk in use; without it this free would release the chunk and x with it.
  a.freeOneBlock(x);
  EXPECT_EQ(a.allocateOneBlock(), x);
  a.freeOneBlock(x);
  a.freeOneBlock(y);
}

TEST(FixedBlockAllocator, MisuseIsReported)
{
  CaptureChecks cc;
  FixedBlockAllocator a(16, 4);
  char *b = (char *)a.allocateOneBlock();
  int outside = 0;
  EXPECT_FALSE(a.freeOneBlock(&outside));
  // Inside the chunk, but offset 3 is no multiple of 16.
  EXPECT_FALSE(a.freeOneBlock(b + 3));
  ASSERT_EQ(reports.size(), 2u);
  // The message prints the allocator's address, so only the text around it is compared.
  EXPECT_EQ(reports[0].find("0|FixedAllocator "), 0u) << reports[0];
  EXPECT_NE(reports[0].find(": block is out of range"), std::string::npos);
  EXPECT_EQ(reports[1], "blockPtr%blockSize == 0|");
  a.freeOneBlock(b);
}

TEST(FixedBlockAllocator, LeaksAreReportedWhenCleared)
{
  CaptureChecks cc;
  {
    FixedBlockAllocator a(40, 4);
    a.allocateOneBlock();
    a.allocateOneBlock();
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "0|Memory leak in fixed block size allocator of block 40 (leaked 2 blocks)");
}
