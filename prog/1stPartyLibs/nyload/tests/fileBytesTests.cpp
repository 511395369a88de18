// The bytes a download still has to fetch, file by file, as the log's "Will download" line sums them.
#include <gtest/gtest.h>

#include "src/nydDownload.h"

#include <set>

namespace
{
struct Case
{
  const char *what;
  int64_t offset, size, pieceLen;
  std::set<int> have;
  int64_t total, present;
};
} // namespace

TEST(FileBytes, OnlyTheFilesOwnBytesCountAndOnlyMissingPiecesAreToDownload)
{
  const Case cases[] = {
    {"small file inside one piece", 100, 10, 64, {}, 10, 0},
    {"small file inside one present piece", 100, 10, 64, {1}, 10, 10},
    {"exactly one piece", 64, 64, 64, {}, 64, 0},
    {"exactly two pieces, the second present", 0, 128, 64, {1}, 128, 64},
    {"starts inside a piece shared with the file before", 60, 10, 64, {}, 10, 0},
    {"shared first piece present, own piece missing", 60, 10, 64, {0}, 10, 4},
    {"ends inside a piece shared with the file after", 0, 70, 64, {0}, 70, 64},
    {"spans three pieces from the middle of one", 32, 160, 64, {0, 2}, 160, 32 + 64},
    {"empty", 64, 0, 64, {1}, 0, 0},
  };
  for (const Case &c : cases)
  {
    NydFileBytes b;
    nyd_count_file_bytes(c.offset, c.size, c.pieceLen, [&](int p) { return c.have.count(p) > 0; }, b);
    EXPECT_EQ(b.total, c.total) << c.what;
    EXPECT_EQ(b.present, c.present) << c.what;
  }
}

// Files side by side over shared pieces add up to their sizes, not to the pieces they touch.
TEST(FileBytes, NeighboursSharingPiecesAddUpToTheirSizes)
{
  const int64_t sizes[] = {1, 4095, 16384, 30000, 65536, 7, 100000};
  const int64_t pieceLen = 16384;
  NydFileBytes all;
  int64_t at = 0, sum = 0;
  for (int64_t s : sizes)
  {
    nyd_count_file_bytes(at, s, pieceLen, [](int p) { return p % 2 == 0; }, all);
    at += s;
    sum += s;
  }
  EXPECT_EQ(all.total, sum);
  int64_t even = 0;
  for (int64_t p = 0; p * pieceLen < sum; p++)
    if (p % 2 == 0)
      even += std::min(sum, (p + 1) * pieceLen) - p * pieceLen;
  EXPECT_EQ(all.present, even);
}
