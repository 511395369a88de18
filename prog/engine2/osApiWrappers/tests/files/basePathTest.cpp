/*
 * Checks the ordered list of base paths, a table of at most 48 text pointers with a 4096-byte text
 * pool behind it and a parallel table of flags for paths that lead into mounted images. The tests
 * change the list through the add, remove and clear calls and then look straight into the tables.
 * These are global, and the fixed indexes used here hold only if a test starts with an empty list.
 */
#include "filesTestUtil.h"

#include <string.h>
#include <kernel/vestaLog.h>
#include "files/romFsSeam.h"

class BasePathTest : public FilesTest
{};

// The index is tested before the entry is read, so a full list ends at the limit and a shorter one
// at its first null.
static int count_base_paths()
{
  int n = 0;
  while (n < VESTA_MAX_BASE_PATH_NUM && vf_base_path[n])
    n++;
  return n;
}

TEST_F(BasePathTest, DuplicatesAreRefusedCaseInsensitively)
{
  EXPECT_TRUE(vd_add_base_path("a/"));
  EXPECT_FALSE(vd_add_base_path("a/"));
  // Refused as the same path as "a/", so the count below stays at 1.
  EXPECT_FALSE(vd_add_base_path("A/"));
  EXPECT_FALSE(vd_add_base_path(nullptr));
  EXPECT_EQ(count_base_paths(), 1);
  EXPECT_TRUE(vd_add_base_path(""));
  EXPECT_TRUE(vf_base_path_vrom_mounted[1]); // the empty base path always leads into images
  EXPECT_FALSE(vf_base_path_vrom_mounted[0]);
}

TEST_F(BasePathTest, FullListAndFirst)
{
  char name[16];
  for (int i = 0; i < 47; i++)
  {
    snprintf(name, sizeof(name), "p%02d/", i);
    ASSERT_TRUE(vd_add_base_path(name));
  }
  // Takes the last free slot, 47 + 1 = 48, and moves the others up by one: "p00/" goes from 0 to 1
  // and "p46/" from 46 to 47.
  EXPECT_TRUE(vd_add_base_path("first/", true));
  EXPECT_STREQ(vf_base_path[0], "first/");
  EXPECT_STREQ(vf_base_path[1], "p00/");
  EXPECT_STREQ(vf_base_path[47], "p46/");
  EXPECT_FALSE(vd_add_base_path("more/"));
  EXPECT_FALSE(vd_add_base_path("more/", true));
  EXPECT_EQ(count_base_paths(), 48);

  // pos is the index to look at next, and each successful call moves it past the returned entry.
  // At or beyond 48 the call returns null and leaves pos alone, as the 100 below shows.
  int pos = 0, seen = 0;
  while (vf_next_base_path(&pos))
    seen++;
  EXPECT_EQ(seen, 48);
  EXPECT_EQ(pos, 48);
  EXPECT_EQ(vf_next_base_path(&pos), nullptr);
  EXPECT_EQ(pos, 48);
  pos = 100;
  EXPECT_EQ(vf_next_base_path(&pos), nullptr);
  EXPECT_EQ(pos, 100);
}

TEST_F(BasePathTest, RemoveMovesEntriesDown)
{
  vd_add_base_path("a/");
  vd_add_base_path("b/");
  vd_add_base_path("c/");
  const char *removed = vd_remove_base_path("B/");
  ASSERT_NE(removed, nullptr);
  // The stored spelling comes back, not the "B/" that was asked for.
  EXPECT_STREQ(removed, "b/");
  EXPECT_STREQ(vf_base_path[0], "a/");
  EXPECT_STREQ(vf_base_path[1], "c/");
  EXPECT_EQ(vf_base_path[2], nullptr);
  EXPECT_EQ(vd_remove_base_path("zz/"), nullptr);

  int pos = 1;
  EXPECT_STREQ(vf_next_base_path(&pos), "c/");
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(vf_next_base_path(&pos), nullptr);
  // Meeting the null slot at index 2 moves pos to the limit, so further calls end at once.
  EXPECT_EQ(pos, 48);
}

TEST_F(BasePathTest, PoolFillsUpAndCompactsAfterRemoval)
{
  // 4096-byte pool: four texts of 1000 chars (+ terminators) fit, a fifth does not
  std::string t[5];
  // Each text takes 999 + 1 characters and a terminator, 1001 bytes. Four use 4004 of the 4096
  // bytes, and the 92 left cannot hold a fifth.
  for (int i = 0; i < 5; i++)
    // Built in place: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
    t[i].assign(999, char('a' + i)).push_back('/');
  for (int i = 0; i < 4; i++)
    ASSERT_TRUE(vd_add_base_path(t[i].c_str()));
  EXPECT_FALSE(vd_add_base_path(t[4].c_str()));
  EXPECT_FALSE(vd_add_base_path(t[4].c_str(), true));
  EXPECT_EQ(count_base_paths(), 4);
  EXPECT_EQ(vf_base_path[0][0], 'a'); // nothing moved by the failed add with first

  ASSERT_NE(vd_remove_base_path(t[1].c_str()), nullptr);
  // The freed 1001 bytes lie between other texts, so the remaining ones must be moved together
  // before this fits. The checks below compare whole texts to show that the list pointers followed
  // the move.
  EXPECT_TRUE(vd_add_base_path(t[4].c_str()));
  ASSERT_EQ(count_base_paths(), 4);
  EXPECT_EQ(std::string(vf_base_path[0]), t[0]);
  EXPECT_EQ(std::string(vf_base_path[1]), t[2]);
  EXPECT_EQ(std::string(vf_base_path[2]), t[3]);
  EXPECT_EQ(std::string(vf_base_path[3]), t[4]);
}

TEST_F(BasePathTest, ReaddingRemovedTextSurvivesCompaction)
{
  // the removed text handed back lives in the pool; adding it again must not copy a compacted-over text
  std::string t[4];
  for (int i = 0; i < 4; i++)
    // Built in place: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
    t[i].assign(999, char('a' + i)).push_back('/');
  for (int i = 0; i < 4; i++)
    ASSERT_TRUE(vd_add_base_path(t[i].c_str()));
  const char *removed = vd_remove_base_path(t[0].c_str());
  ASSERT_NE(removed, nullptr);
  // Only 92 bytes are free at the end of the pool, so this add has to compact it while its own
  // argument still points into it.
  ASSERT_TRUE(vd_add_base_path(removed, true));
  ASSERT_EQ(count_base_paths(), 4);
  EXPECT_EQ(std::string(vf_base_path[0]), t[0]);
  EXPECT_EQ(std::string(vf_base_path[1]), t[1]);
  EXPECT_EQ(std::string(vf_base_path[2]), t[2]);
  EXPECT_EQ(std::string(vf_base_path[3]), t[3]);
}

TEST_F(BasePathTest, ClearEmptiesList)
{
  vd_add_base_path("");
  vd_add_base_path("x/");
  vd_dump_base_paths();
  vd_clear_base_paths();
  EXPECT_EQ(vf_base_path[0], nullptr);
  // The empty path had set this flag, so the clear has to reset the flags along with the entries.
  EXPECT_FALSE(vf_base_path_vrom_mounted[0]);
  EXPECT_TRUE(vd_add_base_path("x/"));
}

TEST_F(BasePathTest, MountedFlagsFollowImageTable)
{
  // Static because a lambda that converts to a plain function pointer cannot capture a local.
  static std::string mountPath;
  mountPath = "content/pack/";
  // Says yes when the base path is a prefix of mountPath: "content/" is one of "content/pack/",
  // whereas "Content/x/" and "other/" are not.
  ves_rofs_base_path_mounted = [](const char *bp) { return strncmp(mountPath.c_str(), bp, strlen(bp)) == 0; };
  vd_add_base_path("content/");
  vd_add_base_path("Content/x/");
  vd_add_base_path("other/");
  vd_add_base_path("");
  EXPECT_TRUE(vf_base_path_vrom_mounted[0]);
  EXPECT_FALSE(vf_base_path_vrom_mounted[1]);
  EXPECT_FALSE(vf_base_path_vrom_mounted[2]);
  EXPECT_TRUE(vf_base_path_vrom_mounted[3]);
  EXPECT_FALSE(vf_base_path_vrom_mounted[4]);

  mountPath = "other/";
  // The flags are stored, so a change of mountPath shows only after they are rebuilt.
  rebuild_basepath_vrom_mounted();
  EXPECT_FALSE(vf_base_path_vrom_mounted[0]);
  EXPECT_TRUE(vf_base_path_vrom_mounted[2]);
  vd_remove_base_path("content/"); // removal recomputes the flags of the moved entries
  // "other/" has moved from index 2 to 1 and the empty path from 3 to 2, which leaves slot 3
  // unused and its flag false.
  EXPECT_TRUE(vf_base_path_vrom_mounted[1]);
  EXPECT_TRUE(vf_base_path_vrom_mounted[2]);
  EXPECT_FALSE(vf_base_path_vrom_mounted[3]);
  ves_rofs_base_path_mounted = nullptr;
}

TEST_F(BasePathTest, DumpLogsEveryEntry)
{
  static std::vector<std::string> lines;
  lines.clear();
  // Records the format string, not the finished text, so two entries appear as two equal "%i:
  // '%s'" lines.
  debug_log_callback_t prev = debug_set_log_callback([](int tag, const char *fmt, const void *, int anum, const char *, int) {
    if (tag == LOGLEVEL_DEBUG && anum >= 0)
      lines.push_back(fmt);
    return 0;
  });
  vd_add_base_path("a/");
  vd_add_base_path("");
  vd_dump_base_paths();
  // Restored before the comparison, so later log output no longer reaches lines.
  debug_set_log_callback(prev);
  EXPECT_EQ(lines, (std::vector<std::string>{"Base path list:", "%i: '%s'", "%i: '%s'", "End of base path list"}));
}
