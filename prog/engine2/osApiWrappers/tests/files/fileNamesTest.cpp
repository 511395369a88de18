/*
 * Checks case-insensitive comparison and the functions that simplify file names or take them
 * apart. Case folding relies on process-wide tables filled by vd_init_local_conv, so the tests
 * that need them call it first. The exception is the test of the empty tables, which starts this
 * program again in a new process when the tables are already filled. The simplifier changes text
 * in place, so its inputs are copied into writable memory.
 */
#include "filesTestUtil.h"

#include <string>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

TEST(LocalConv, BeforeInitEverythingComparesEqual)
{
  // An unfilled table maps each character to 0, so any other result means that the tables are
  // already in use.
  if (vd_charupr('a') != 0)
  {
    // the tables were filled by an earlier test: run this test alone in a fresh process
    if (getenv("VESTA_LOCAL_CONV_CHILD"))
      GTEST_SKIP() << "tables filled before any test ran";
    // The path uses this process's number because "self" would name the shell that system starts.
    std::string cmd = "VESTA_LOCAL_CONV_CHILD=1 /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=LocalConv.BeforeInitEverythingComparesEqual >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return;
  }
  EXPECT_EQ(vd_stricmp("abc", "xyz"), 0);
  // With both strings folded to zeros even different lengths compare equal, since the first
  // character already looks like the end.
  EXPECT_EQ(vd_stricmp("a", "abc"), 0);
  EXPECT_EQ(vd_charlwr('Q'), 0);
  EXPECT_EQ(vd_charupr(0xE4), 0);
}

TEST(LocalConv, CaseFoldingAndOrder)
{
  vd_init_local_conv();
  EXPECT_EQ(vd_charupr('a'), 'A');
  EXPECT_EQ(vd_charlwr('Z'), 'z');
  EXPECT_EQ(vd_charupr(0), 0);
  EXPECT_EQ(vd_charupr(0x100 + 'b'), 'B'); // only the low byte counts
  EXPECT_EQ(vd_stricmp("Hello_World", "hELLO_wORLD"), 0);
  // letters compare as upper case, so the underscore sorts after every letter
  EXPECT_LT(vd_stricmp("z", "_"), 0);
  // Holds only for upper-case folding: 'Z' is 0x5A and '[' is 0x5B, while 'z' would be 0x7A.
  EXPECT_LT(vd_stricmp("Z", "["), 0);
  EXPECT_LT(vd_stricmp("abc", "abcd"), 0);
  EXPECT_GT(vd_stricmp("abcd", "ABC"), 0);
  // bytes above 127 are never folded
  EXPECT_NE(vd_stricmp("\xC4", "\xE4"), 0);
  EXPECT_EQ(vd_charupr(0xE4), 0xE4);

  // The limit of 3 stops the comparison before the differing X and Y.
  EXPECT_EQ(vd_strnicmp("abcX", "ABCY", 3), 0);
  EXPECT_NE(vd_strnicmp("abcX", "ABCY", 4), 0);
  EXPECT_EQ(vd_strnicmp("a", "b", 0), 0);
  EXPECT_EQ(vd_strnicmp("ab", "AB", 10), 0);
  // The memory variant goes on past the zero byte, and the next line shows that it sees the
  // difference behind it. A negative length compares nothing and gives equal.
  EXPECT_EQ(vd_memicmp("a\0b", "A\0B", 3), 0);
  EXPECT_NE(vd_memicmp("a\0b", "A\0c", 3), 0);
  EXPECT_EQ(vd_memicmp("a", "b", -1), 0);

  char s[] = "MiXed-123";
  EXPECT_STREQ(vd_strupr(s), "MIXED-123");
  EXPECT_STREQ(vd_strlwr(s), "mixed-123");
  EXPECT_EQ(vd_strupr(nullptr), nullptr);
}

struct SimplifyCase
{
  const char *before, *after;
};

TEST(FileNames, SimplifyTable)
{
  const SimplifyCase cases[] = {
    {"  a b  ", "a b"},
    {"a/./b", "a/b"},
    {" \"C:\\dir\\x\" ", "C:/dir/x"},
    {"//a//b", "/a/b"},
    {"././a", "a"},
    {"a/b/..", "a/"},
    {"a/..", ""},
    {"a/../b", "b"},
    {"/a/../b", "/b"},
    {"x/../../y", "../y"},
    {"/..", "/.."},
    {"a/b/c/../..", "a/"},
    {"abc://host//a/../b", "abc://host/b"},
    {"c:./x", "c:x"},
    {"\\a\\b", "\\a/b"},
    // further cases
    {"", ""},
    {"   ", ""},
    {"\t\r\n", ""},
    {"a", "a"},
    {"/", "/"},
    {"a/.", "a/"},
    {"a/.hidden/b", "a/.hidden/b"},
    {"../../a", "../../a"},
    {"a//..", ""},
    {"a\"b", "a\"b"},
    {"\"a\" \"b\"", "a b"},
    {"a/b/../../../c", "../c"},
    {"./", ""},
    {"c:/..", "c:/.."},
    {"http://x", "http://x"},
    {"toolongscheme://a//b", "toolongscheme:/a/b"},
    {"a/b/../..", ""},
    {"c:a/../b", "c:b"},
    {"c:/a/../b", "c:/b"},
    {"/a/..", "/"},
    {"./a/./b/.", "a/b/"},
    {"a/././b", "a/b"},
    {"a/b/./../c", "a/c"},
    {"a/b/../../c", "c"},
    {"\"a\"  ", "a"},
    {"\" a \"", "a"},
    {"..\\a", "../a"},
    {"a/..x/b", "a/..x/b"},
    {"a/.../b", "a/.../b"},
    {"http://", "http:/"},
    {"ftp://a/./b", "ftp://a/b"},
    {"  http://h/x/../y", "  http://h/y"},
    {"a\\b\\c", "a/b/c"},
  };
  for (const SimplifyCase &c : cases)
  {
    char buf[256];
    strcpy(buf, c.before);
    vd_simplify_fname_c(buf);
    EXPECT_STREQ(buf, c.after) << "input: [" << c.before << "]";
  }
  vd_simplify_fname_c(nullptr);
}

TEST(FileNames, SimplifyLongName)
{
  std::string s(3000, 'a');
  for (int i = 0; i < 200; i++)
    s += "/b/..";
  vd_simplify_fname_c(s.data());
  // Each added "/b/.." cancels itself and leaves one slash behind the 3000 letters. The string
  // object still has its old size after the change in place, so strlen does the measuring.
  EXPECT_EQ(strlen(s.c_str()), 3000u + 1); // "aaa.../"
}

TEST(FileNames, Parts)
{
  vd_init_local_conv();
  // Both names are simplified and compared without regard to case: the first becomes "A/c".
  EXPECT_TRUE(vd_fname_equal("A\\b\\..\\c", "a/c"));
  EXPECT_TRUE(vd_fname_equal(nullptr, nullptr));
  EXPECT_FALSE(vd_fname_equal("a", nullptr));
  EXPECT_FALSE(vd_fname_equal("a/b", "a/c"));

  EXPECT_EQ(vd_get_fname(""), nullptr);
  EXPECT_EQ(vd_get_fname((const char *)nullptr), nullptr);
  EXPECT_STREQ(vd_get_fname("a/b\\c/d.txt"), "d.txt");
  EXPECT_STREQ(vd_get_fname("a\\b/c"), "c");
  EXPECT_STREQ(vd_get_fname("name"), "name");

  // A dot in a folder name does not start an extension, with either kind of slash.
  EXPECT_EQ(vd_get_fname_ext("dir.x/file"), nullptr);
  EXPECT_EQ(vd_get_fname_ext("dir.x\\file"), nullptr);
  const char *n = "a/b.c.d";
  // The result points into the name at its last dot, index 5 of "a/b.c.d".
  EXPECT_EQ(vd_get_fname_ext(n), n + 5);
  EXPECT_EQ(vd_get_fname_ext(""), nullptr);

  char dst[64];
  EXPECT_STREQ(vd_get_fname_location(dst, "file.txt"), "");
  EXPECT_STREQ(vd_get_fname_location(dst, "c:name"), "c:");
  // The folder part is written to dst in simplified form, with forward slashes and the last slash
  // kept.
  EXPECT_STREQ(vd_get_fname_location(dst, "a\\b\\c.txt"), "a/b/");
  EXPECT_STREQ(vd_get_fname_location(dst, "/x/./y/z"), "/x/y/");

  EXPECT_EQ(vd_get_fname_without_path_and_ext(dst, sizeof(dst), ""), nullptr);
  EXPECT_STREQ(vd_get_fname_without_path_and_ext(dst, sizeof(dst), "a\\b/c.tar.gz"), "c.tar");
  EXPECT_STREQ(vd_get_fname_without_path_and_ext(dst, sizeof(dst), "noext"), "noext");
  // The size includes the terminator, so 4 leaves room for three characters.
  EXPECT_STREQ(vd_get_fname_without_path_and_ext(dst, 4, "abcdef.x"), "abc");

  // An empty name stays empty, because adding a slash would turn it into the root.
  char s1[8] = "";
  vd_append_slash_c(s1);
  EXPECT_STREQ(s1, "");
  char s2[8] = "a\\";
  vd_append_slash_c(s2);
  EXPECT_STREQ(s2, "a\\");
  // The call takes no size, so the buffer must have room for one more character and the
  // terminator.
  char s3[8] = "a/b";
  vd_append_slash_c(s3);
  EXPECT_STREQ(s3, "a/b/");
  vd_append_slash_c(nullptr);
}
