/*
 * Tries the calls that test for, create, remove and rename files and folders on real folders made
 * by the fixture. Base paths are added in search order, and relative names are resolved through
 * them, while path() gives absolute names for the other route. Hooks are plain function pointers,
 * so their lambdas report through static variables that the tests reset before use.
 */
#include "filesTestUtil.h"

#include <string.h>

class DirectoryTest : public FilesTest
{};

TEST_F(DirectoryTest, FileExist)
{
  mkdirs("b1/dir");
  mkdirs("b2");
  writeFile("b2/f.txt", "x");
  addBase("b1/");
  addBase("b2/");

  // The file exists only below b2, so the search has to go on past b1.
  EXPECT_TRUE(vd_file_exist("f.txt"));
  EXPECT_TRUE(vd_file_exist("./f.txt"));
  EXPECT_TRUE(vd_file_exist(".\\f.txt"));
  EXPECT_TRUE(vd_file_exist("dir")); // a readable folder counts
  EXPECT_FALSE(vd_file_exist("dir/"));
  EXPECT_FALSE(vd_file_exist("missing"));
  EXPECT_FALSE(vd_file_exist(""));
  EXPECT_FALSE(vd_file_exist(nullptr));
  EXPECT_TRUE(vd_file_exist(path("b2//./f.txt").c_str()));

  static int refused;
  refused = 0;
  ves_on_file_pre_open = [](const char *) {
    refused++;
    return false;
  };
  // A pre-open hook that returns false makes an existing file count as missing. The number of hook
  // calls is left open; at least one is required.
  EXPECT_FALSE(vd_file_exist("f.txt"));
  EXPECT_GT(refused, 0);
}

TEST_F(DirectoryTest, DirExistAbsoluteNeverGoesThroughBasePaths)
{
  mkdirs("b1/sub");
  addBase("b1/");
  EXPECT_TRUE(vd_dir_exist("sub"));
  // The leading slash makes the name absolute here, unlike in vd_rmdir, where "/sub2" is still
  // found below the base path.
  EXPECT_FALSE(vd_dir_exist("/sub"));
  EXPECT_TRUE(vd_dir_exist(path("b1/sub").c_str()));
  writeFile("b1/file", "1");
  EXPECT_FALSE(vd_dir_exist("file"));
}

TEST_F(DirectoryTest, MkdirCreatesIntermediateFolders)
{
  mkdirs("b1");
  addBase("b1/");
  EXPECT_TRUE(vd_mkdir("a/b/c"));
  EXPECT_TRUE(isDir("b1/a/b/c"));
  // A folder that already exists counts as success.
  EXPECT_TRUE(vd_mkdir("a/b/c"));
  EXPECT_TRUE(vd_mkdir("x\\y/./z"));
  EXPECT_TRUE(isDir("b1/x/y/z"));
  EXPECT_TRUE(vd_mkdir(path("abs/one/two").c_str()));
  EXPECT_TRUE(isDir("abs/one/two"));
  writeFile("b1/plain", "1");
  // The parent is a regular file, so no folder can be made below it.
  EXPECT_FALSE(vd_mkdir("plain/sub"));
}

TEST_F(DirectoryTest, MkdirDoesNotCreateMissingBasePath)
{
  addBase("nope/");
  // Intermediate folders are created only below a base path that exists; the base path's own
  // folder is not made on the way.
  EXPECT_FALSE(vd_mkdir("a/b"));
  EXPECT_FALSE(exists("nope"));
}

TEST_F(DirectoryTest, Mkpath)
{
  mkdirs("b1");
  addBase("b1/");
  EXPECT_FALSE(vd_mkpath(""));
  EXPECT_FALSE(vd_mkpath(nullptr));
  // Only the folders in front of the last slash are created. A bare name has none, so the call
  // succeeds without touching the disk.
  EXPECT_TRUE(vd_mkpath("justname"));
  EXPECT_FALSE(exists("b1/justname"));
  EXPECT_TRUE(vd_mkpath("p/q/file.bin"));
  EXPECT_TRUE(isDir("b1/p/q"));
  EXPECT_FALSE(exists("b1/p/q/file.bin"));
  EXPECT_TRUE(vd_mkpath("p/q/file.bin"));
}

TEST_F(DirectoryTest, RmdirStaysBelowTheBasePath)
{
  mkdirs("b1/sub");
  mkdirs("b1/sub2");
  addBase("b1/");
  EXPECT_TRUE(vd_rmdir("sub"));
  EXPECT_FALSE(isDir("b1/sub"));
  // a leading slash behind a base path still names the folder below that base path
  EXPECT_TRUE(vd_rmdir("/sub2"));
  EXPECT_FALSE(isDir("b1/sub2"));
  EXPECT_FALSE(vd_rmdir("sub"));
  mkdirs("b1/full/x");
  // A folder that still has contents is refused and left as it was.
  EXPECT_FALSE(vd_rmdir("full"));
  EXPECT_TRUE(isDir("b1/full/x"));
}

TEST_F(DirectoryTest, EraseCallsHookWithRemovedPath)
{
  mkdirs("b1");
  mkdirs("b2");
  writeFile("b2/f", "1");
  addBase("b1/");
  addBase("b2/");
  static std::string erased;
  erased.clear();
  ves_on_file_was_erased = [](const char *n) { erased = n; };
  EXPECT_TRUE(vd_erase("f"));
  // The hook gets the resolved name of the file that was removed, not the relative "f" that was
  // passed in.
  EXPECT_EQ(erased, path("b2/f"));
  EXPECT_FALSE(exists("b2/f"));
  erased.clear();
  EXPECT_FALSE(vd_erase("f"));
  // After a failed removal by relative name the text is still empty, unlike in the absolute case
  // below.
  EXPECT_EQ(erased, "");

  // absolute: the hook runs whether or not the removal worked
  std::string abs = path("b1/none");
  EXPECT_FALSE(vd_erase(abs.c_str()));
  EXPECT_EQ(erased, abs);
}

TEST_F(DirectoryTest, Rename)
{
  mkdirs("b1");
  mkdirs("b2");
  writeFile("b2/old", "data");
  addBase("b1/");
  addBase("b2/");
  EXPECT_TRUE(vd_rename("old", "./new"));
  // The new name lands under b2, where the old file was found, although b1 comes first in the
  // search order.
  EXPECT_EQ(readFile("b2/new"), "data");
  EXPECT_FALSE(vd_rename("old", "x"));
  EXPECT_TRUE(vd_rename(path("b2/new").c_str(), path("b1/moved").c_str()));
  EXPECT_EQ(readFile("b1/moved"), "data");
  EXPECT_TRUE(asserts.empty());

  // Too long for the path buffer: the call returns false and the fixture records the failed
  // assertion, which is then compared by its condition text.
  std::string longName(600, 'n');
  EXPECT_FALSE(vd_rename(longName.c_str(), "x"));
  ASSERT_FALSE(asserts.empty());
  EXPECT_EQ(asserts[0].cond, "(unsigned)sprintf_result_len_ < (unsigned)VESTA_MAX_PATH");
}
