/*
 * Runs file searches over real temporary folders and compares the results with the system's own
 * answer: the `find` command for names, stat() for attributes and times. The fixture clears the
 * base path list and builds a small tree; a test then registers its own base paths, and relative
 * masks are looked up below them in order of registration. An open search takes a slot from a
 * limited pool and gives it back when vd_find_next reaches the end or vd_find_close is called. An
 * absolute mask bypasses the base paths.
 */
#include <osApiWrappers/vestaSearch.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <gtest/gtest.h>
#include <vestaTest/tempDir.h>

#include <algorithm>
#include <fstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Temporary folder with helpers to fill it; the paths they take are relative to root.
struct Tree : vesta_test::TempDir
{
  Tree() : vesta_test::TempDir("vesta_find_") {}
  static std::string run(const std::string &cmd) { return run_command(cmd); }
  void file(const std::string &rel, size_t size = 3)
  {
    std::string p = root + "/" + rel;
    // The parent folders have to exist first, as std::ofstream does not create them.
    run("mkdir -p \"$(dirname '" + p + "')\"");
    std::ofstream(p) << std::string(size, 'x');
  }
  void dir(const std::string &rel) { run("mkdir -p '" + root + "/" + rel + "'"); }
  // `find` as the oracle: names directly in folder matching the glob, of the given type (f, d or any).
  std::vector<std::string> oracle(const std::string &folder, const std::string &glob, const char *type) const
  {
    std::string cmd = "find '" + root + "/" + folder + "' -mindepth 1 -maxdepth 1 -name '" + glob + "'";
    // A null type leaves the filter out, so files and folders are both listed.
    if (type)
      cmd += std::string(" -type ") + type;
    cmd += " -printf '%f\\n' | sort";
    std::vector<std::string> r;
    std::string out = run(cmd), line;
    // The -printf format ends each name with a newline, so nothing is left in line after the loop.
    for (char c : out)
      if (c == '\n')
        r.push_back(line), line.clear();
      else
        line += c;
    return r;
  }
};

// Runs a search to its end and returns the names in the order found. The optional vectors get one
// entry per match, at the same index as its name.
std::vector<std::string> collect(const char *mask, int attr, std::vector<int> *base_idx = nullptr,
  std::vector<alefind_t> *records = nullptr)
{
  std::vector<std::string> names;
  alefind_t f;
  for (bool ok = vd_find_first(mask, attr, &f); ok; ok = vd_find_next(&f))
  {
    names.push_back(f.name);
    if (base_idx)
      base_idx->push_back(f.basePathIdx);
    if (records)
      records->push_back(f);
  }
  // Reaching the end has already released the search, which is why the close below has to return
  // false.
  EXPECT_EQ(f.record, nullptr);
  EXPECT_FALSE(vd_find_close(&f)); // nothing left to release
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end());
  return v;
}
} // namespace

class FindFilesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    vd_init_local_conv(); // base paths compare through the case tables
    vd_clear_base_paths();
    t.file("dir/a.txt");
    t.file("dir/b.txt", 1234);
    t.file("dir/c.bin");
    t.file("dir/.hidden.txt");
    // A folder with a file-like name: "*.txt" with attr 0 has to leave it out.
    t.dir("dir/sub.txt");
    t.dir("dir/folder");
  }
  void TearDown() override { vd_clear_base_paths(); }
  Tree t;
};

TEST_F(FindFilesTest, MatchesAgreeWithFind)
{
  ASSERT_TRUE(vd_add_base_path((t.root + "/").c_str()));
  struct Case
  {
    const char *mask, *glob;
    int attr;
    const char *type;
  } cases[] = {
    {"dir/*.txt", "*.txt", 0, "f"},
    {"dir/*", "*", 0, "f"},
    {"dir/*", "*", VD_ATTR_FOLDER, nullptr},
    {"dir/?.txt", "?.txt", 0, "f"},
    {"dir/*.TXT", "*.TXT", 0, "f"}, // case-sensitive: nothing
    {"dir/sub*", "sub*", VD_ATTR_FOLDER, nullptr},
    {"dir/sub*", "sub*", 0, "f"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sorted(collect(c.mask, c.attr)), t.oracle("dir", c.glob, c.type)) << c.mask << " attr " << c.attr;
}

TEST_F(FindFilesTest, ResultRecordsNamesAttributesAndTimes)
{
  ASSERT_TRUE(vd_add_base_path((t.root + "/").c_str()));
  std::vector<alefind_t> recs;
  // The folder flag adds folders to the files instead of replacing them, so both expected
  // attribute values occur.
  collect("dir/*", VD_ATTR_FOLDER, nullptr, &recs);
  ASSERT_FALSE(recs.empty());
  for (const alefind_t &r : recs)
  {
    std::string n = r.name;
    EXPECT_EQ(n.find('/'), std::string::npos);
    EXPECT_NE(n, ".");
    EXPECT_NE(n, "..");
    struct stat st;
    ASSERT_EQ(stat((t.root + "/dir/" + n).c_str(), &st), 0);
    EXPECT_EQ(r.attr, S_ISDIR(st.st_mode) ? 0x11 : 0x01) << n;
    EXPECT_EQ(r.mtime, (int64_t)st.st_mtime);
    if (n == "b.txt")
    {
      EXPECT_EQ(r.size, 1234);
    }
  }
}

TEST_F(FindFilesTest, SameFolderBelowTwoBasePathsReportsFirstThenSecond)
{
  Tree other;
  other.file("dir/a.txt");
  other.file("dir/z.txt");
  ASSERT_TRUE(vd_add_base_path((t.root + "/").c_str()));
  ASSERT_TRUE(vd_add_base_path((other.root + "/").c_str()));
  std::vector<int> idx;
  std::vector<std::string> names = collect("dir/*.txt", 0, &idx);
  auto firstCount = std::count(idx.begin(), idx.end(), 0);
  // Three matches come from t and two from other; a.txt is in both trees and is reported twice. A
  // wrong count has to stop the test here, because names[0] to names[4] are read below.
  ASSERT_EQ(names.size(), 5u);
  ASSERT_EQ(firstCount, 3);
  EXPECT_EQ(sorted({names[0], names[1], names[2]}), (std::vector<std::string>{".hidden.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(sorted({names[3], names[4]}), (std::vector<std::string>{"a.txt", "z.txt"}));
  EXPECT_EQ(idx[3], 1);
  EXPECT_EQ(idx[4], 1);
}

TEST_F(FindFilesTest, FolderMissingBelowFirstBasePathFallsThrough)
{
  Tree empty;
  ASSERT_TRUE(vd_add_base_path((empty.root + "/").c_str()));
  ASSERT_TRUE(vd_add_base_path((t.root + "/").c_str()));
  std::vector<int> idx;
  EXPECT_EQ(sorted(collect("dir/?.txt", 0, &idx)), (std::vector<std::string>{"a.txt", "b.txt"}));
  // Both matches carry index 1, because the tree at index 0 has no "dir" folder.
  EXPECT_EQ(idx, (std::vector<int>{1, 1}));
}

TEST_F(FindFilesTest, MaskWithoutFolderAndOnlyEmptyBasePathFindsNothing)
{
  ASSERT_TRUE(vd_add_base_path(""));
  alefind_t f;
  EXPECT_FALSE(vd_find_first("*.txt", 0, &f));
  EXPECT_EQ(f.record, nullptr);
  EXPECT_FALSE(vd_find_first("*", 0, nullptr));
  EXPECT_FALSE(vd_find_next(nullptr));
  EXPECT_FALSE(vd_find_close(nullptr));
}

TEST_F(FindFilesTest, AbsoluteMaskSearchesOnlyThatFolder)
{
  ASSERT_TRUE(vd_add_base_path("/nonexistent_base/"));
  std::string mask = t.root + "/dir/?.txt";
  alefind_t f;
  std::vector<std::string> names;
  for (bool ok = vd_find_first(mask.c_str(), 0, &f); ok; ok = vd_find_next(&f))
  {
    // -2 marks a match of an absolute mask, as opposed to an index into the base paths; once the
    // search has ended the field is -1.
    EXPECT_EQ(f.basePathIdx, -2);
    names.push_back(f.name);
  }
  EXPECT_EQ(f.basePathIdx, -1);
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_FALSE(vd_find_first("/nonexistent_dir_xyz/*", 0, &f));
  EXPECT_EQ(f.record, nullptr);
}

TEST_F(FindFilesTest, PoolOf32OpenSearches)
{
  ASSERT_TRUE(vd_add_base_path((t.root + "/").c_str()));
  std::vector<alefind_t> open(33);
  for (int i = 0; i < 32; i++)
    ASSERT_TRUE(vd_find_first("dir/*", 0, &open[i])) << i;
  // All 32 slots are taken, so the 33rd search fails until closing open[5] frees one.
  EXPECT_FALSE(vd_find_first("dir/*", 0, &open[32]));
  EXPECT_TRUE(vd_find_close(&open[5]));
  EXPECT_FALSE(vd_find_close(&open[5]));
  EXPECT_TRUE(vd_find_first("dir/*", 0, &open[32]));
  for (int i = 0; i < 33; i++)
    vd_find_close(&open[i]);
}

TEST_F(FindFilesTest, ThreadsSearchAtOnce)
{
  ASSERT_TRUE(vd_add_base_path((t.root + "/").c_str()));
  const std::vector<std::string> want = t.oracle("dir", "*", "f");
  std::vector<std::thread> th;
  // One counter per thread: no element is shared, so no lock is needed.
  std::vector<int> bad(4, 0);
  for (int k = 0; k < 4; k++)
    th.emplace_back([&, k] {
      for (int i = 0; i < 50; i++)
      {
        std::vector<std::string> got;
        alefind_t f;
        // Searching to the end frees the slot, so the four threads hold at most four of the 32 at
        // a time.
        for (bool ok = vd_find_first("dir/*", 0, &f); ok; ok = vd_find_next(&f))
          got.push_back(f.name);
        bad[k] += sorted(got) != want;
      }
    });
  for (auto &x : th)
    x.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}
