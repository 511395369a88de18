/*
 * Exercises a store of typed values under key paths that lives in memory and in registry.blk
 * inside the test's own folder. The first access loads the file, and a setter or a delete writes
 * it again with no separate save call. So the tests look from two sides: ReadBack parses the file
 * on its own, and reset_registry drops the loaded state so that the next getter has to load again.
 * A test that swaps the file after the registry was loaded must reset before it goes on. The later
 * tests cover links, threads and files that don't load.
 */
#include "launcherTestSupport.h"

#include <vestaTest/logCapture.h>

#include <memory/vestaMem.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// PROJECT_KEY begins with the text of KEY, yet the two are separate blocks side by side, since a
// whole path is one block name. Deleting one leaves the other.
const char *const KEY = "Software\\Halden\\Default";
const char *const PROJECT_KEY = "Software\\Halden\\Default\\0cc175b9c0f1b6a831c399e269772661";

using RegistryTest = LauncherFolderTest;

// The file as a fresh reader sees it.
struct ReadBack
{
  DataBlock blk{tmpmem};
  // The initializer of loaded runs before this body, so the result of load is what stays.
  explicit ReadBack(const std::string &path) { loaded = blk.load(path.c_str()); }
  bool loaded = false;
};
} // namespace

TEST_F(RegistryTest, MissingFileGivesDefaultsAndCreatesNothing)
{
  EXPECT_EQ(os::get_reg_int(KEY, "UpdateCookie", 7), 7);
  EXPECT_STREQ(os::get_reg_string(KEY, "language", "dflt"), "dflt");
  EXPECT_EQ(os::get_reg_int64(KEY, "big", -3), -3);
  // Asks for a path not read above, because a getter adds the block of the key it looks up and KEY
  // would no longer count as missing.
  EXPECT_FALSE(os::reg_key_exists("Software\\Other"));
  EXPECT_FALSE(os::reg_value_exists(KEY, "language"));
  EXPECT_FALSE(std::filesystem::exists(dir.path("registry.blk")));
}

TEST_F(RegistryTest, ValuesRoundTripThroughTheFileWithWholeKeyPaths)
{
  EXPECT_TRUE(os::set_reg_string(KEY, "language", "German"));
  EXPECT_TRUE(os::set_reg_int(KEY, "UpdateCookie", 42));
  // 5000000000 doesn't fit in 32 bits: cut to them it would come back as 705032704.
  EXPECT_TRUE(os::set_reg_int64(PROJECT_KEY, "deployTraffic", 5000000000ll));
  // Blanks in the key and quotes in the value come back unchanged only if the writer quotes and
  // escapes them.
  EXPECT_TRUE(os::set_reg_string("Key with blanks\\and more", "v", "text with \"quotes\" and ~tilde"));

  ReadBack file(dir.path("registry.blk"));
  ASSERT_TRUE(file.loaded);
  const DataBlock *key = file.blk.getBlockByName(file.blk.getNameId(KEY));
  ASSERT_NE(key, nullptr) << "the whole key path is one block name";
  EXPECT_STREQ(key->getStr("language", ""), "German");
  EXPECT_EQ(key->getInt("UpdateCookie", 0), 42);
  const DataBlock *project = file.blk.getBlockByName(file.blk.getNameId(PROJECT_KEY));
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->getInt64("deployTraffic", 0), 5000000000ll);
  const DataBlock *blanks = file.blk.getBlockByName(file.blk.getNameId("Key with blanks\\and more"));
  ASSERT_NE(blanks, nullptr);
  EXPECT_STREQ(blanks->getStr("v", ""), "text with \"quotes\" and ~tilde");

  // A new run reads the same values from the file.
  os_internal::reset_registry();
  // The fallbacks here differ from the stored values, so a value lost on the way to the file can't
  // pass for one read back.
  EXPECT_STREQ(os::get_reg_string(KEY, "language", ""), "German");
  EXPECT_EQ(os::get_reg_int(KEY, "UpdateCookie", -1), 42);
  EXPECT_EQ(os::get_reg_int64(PROJECT_KEY, "deployTraffic", 0), 5000000000ll);
}

// A getter returns the caller's default for a stored zero and for a value of another type; nothing
// is converted. An int 5 read as int64 with default 9 gives 9. Only reg_value_exists tells a
// stored zero from a missing value.
TEST_F(RegistryTest, ZeroAndOtherTypesReadAsTheDefault)
{
  struct Case
  {
    const char *what;
    bool (*set)();
    bool (*check)();
  } cases[] = {
    {"int 0", [] { return os::set_reg_int(KEY, "v", 0); }, [] { return os::get_reg_int(KEY, "v", 7) == 7; }},
    {"int64 0", [] { return os::set_reg_int64(KEY, "v", 0); }, [] { return os::get_reg_int64(KEY, "v", 7) == 7; }},
    {"int as string", [] { return os::set_reg_int(KEY, "v", 5); }, [] { return !strcmp(os::get_reg_string(KEY, "v", "d"), "d"); }},
    {"int as int64", [] { return os::set_reg_int(KEY, "v", 5); }, [] { return os::get_reg_int64(KEY, "v", 9) == 9; }},
    {"int64 as int", [] { return os::set_reg_int64(KEY, "v", 5); }, [] { return os::get_reg_int(KEY, "v", 9) == 9; }},
    {"string as int", [] { return os::set_reg_string(KEY, "v", "12"); }, [] { return os::get_reg_int(KEY, "v", 9) == 9; }},
  };
  for (const Case &c : cases)
  {
    // The cases share the name "v", so both the loaded state and the file have to go, or a case
    // would start with the value of the one before.
    os_internal::reset_registry();
    std::filesystem::remove(dir.path("registry.blk"));
    EXPECT_TRUE(c.set()) << c.what;
    EXPECT_TRUE(c.check()) << c.what;
    EXPECT_TRUE(os::reg_value_exists(KEY, "v")) << c.what;
  }
}

TEST_F(RegistryTest, SetterChangesTheTypeInPlace)
{
  EXPECT_TRUE(os::set_reg_string(KEY, "v", "text"));
  EXPECT_TRUE(os::set_reg_int(KEY, "v", 3));
  EXPECT_EQ(os::get_reg_int(KEY, "v", 0), 3);
  // One parameter means the int took the place of the string. Had it been added beside it, the
  // count would be 2.
  EXPECT_EQ(os::getRegistry().getBlockByName(os::getRegistry().getNameId(KEY))->paramCount(), 1);
}

TEST_F(RegistryTest, ReadingAMissingKeyLeavesAnEmptyBlockForTheNextSave)
{
  EXPECT_STREQ(os::get_reg_string("Software\\Missing", "x", "d"), "d");
  EXPECT_TRUE(os::reg_key_exists("Software\\Missing")); // the lookup adds the block
  // Setting a value under KEY also writes out the empty block, as a save covers the whole registry
  // and not just the key that changed.
  EXPECT_TRUE(os::set_reg_int(KEY, "a", 1));
  ReadBack file(dir.path("registry.blk"));
  ASSERT_TRUE(file.loaded);
  const DataBlock *missing = file.blk.getBlockByName(file.blk.getNameId("Software\\Missing"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->paramCount(), 0);
}

TEST_F(RegistryTest, DeletesReachTheFileAtOnce)
{
  EXPECT_TRUE(os::set_reg_int(KEY, "a", 1));
  EXPECT_TRUE(os::set_reg_int(KEY, "b", 2));
  EXPECT_TRUE(os::set_reg_int(PROJECT_KEY, "c", 3));
  EXPECT_TRUE(os::delete_reg_value(KEY, "a"));
  // A delete returns true only when there was something to remove, so repeating it gives false.
  EXPECT_FALSE(os::delete_reg_value(KEY, "a"));
  EXPECT_TRUE(os::delete_reg_key(PROJECT_KEY));
  EXPECT_FALSE(os::delete_reg_key(PROJECT_KEY));
  // Neither the failed delete nor this query brings the block back, unlike a getter.
  EXPECT_FALSE(os::reg_key_exists(PROJECT_KEY));

  ReadBack file(dir.path("registry.blk"));
  ASSERT_TRUE(file.loaded);
  EXPECT_EQ(file.blk.getBlockByName(file.blk.getNameId(PROJECT_KEY)), nullptr);
  const DataBlock *key = file.blk.getBlockByName(file.blk.getNameId(KEY));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->getInt("a", -1), -1);
  EXPECT_EQ(key->getInt("b", -1), 2);
}

TEST_F(RegistryTest, BrokenFileIsLoggedOnceAndReplacedByTheNextSave)
{
  dir.write("registry.blk", "this is { not a block");
  // Capture starts before the first read because that read does the load. The failed load isn't
  // tried again by the second one, hence a single message.
  LogCapture log;
  EXPECT_EQ(os::get_reg_int(KEY, "a", 5), 5);
  EXPECT_EQ(os::get_reg_int(KEY, "b", 5), 5);
  EXPECT_EQ(log.count("Failed to load registry.blk"), 1);
  EXPECT_TRUE(os::set_reg_int(KEY, "a", 1));
  os_internal::reset_registry();
  EXPECT_EQ(os::get_reg_int(KEY, "a", 5), 1);
}

TEST_F(RegistryTest, FileStaysNextToTheExecutableWhenTheWorkingFolderChanges)
{
  vesta_test::TempDir elsewhere;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(elsewhere.root.c_str()), 0);
  // This runs between the two chdir calls and is an EXPECT, so a failure still reaches the call
  // that restores the working folder, which the whole process shares.
  EXPECT_TRUE(os::set_reg_int(KEY, "a", 1));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path("registry.blk")));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path("registry.blk")));
  EXPECT_EQ(std::string(os::getRegistryFilePath()), dir.path("registry.blk"));
}

TEST_F(RegistryTest, SaveLeavesNoTemporaryFileAndKeepsALinkTheUserMade)
{
  // A registry the user moved elsewhere and linked back keeps working: the save lands at the link's
  // target and the link stays.
  vesta_test::TempDir other;
  // The target has to be a file that loads: a damaged one would leave a kept copy beside the link
  // and raise the count below to 2.
  other.write("target.blk", "untouched:i=1\n");
  std::filesystem::create_symlink(other.path("target.blk"), dir.path("registry.blk"));
  os_internal::reset_registry();
  EXPECT_TRUE(os::set_reg_int(KEY, "a", 1));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("registry.blk")));
  EXPECT_NE(other.read("target.blk").find("a:i=1"), std::string::npos);
  // An entry adds one at most, even the link, which passes both tests because is_regular_file
  // follows it. The link alone gives 1; a leftover temporary file would give 2.
  int files = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.root))
    files += e.is_regular_file() || e.is_symlink();
  EXPECT_EQ(files, 1);
  int otherFiles = 0;
  for (auto &e : std::filesystem::directory_iterator(other.root))
    otherFiles += e.is_regular_file() || e.is_symlink();
  EXPECT_EQ(otherFiles, 1);
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing)
{
  // The project thread writes deploy records while the main thread writes settings.
  auto writer = [](const char *key, int count) {
    // Values run from 1 to 60, as a stored 0 would look the same as a lost value.
    for (int i = 0; i < count; i++)
      os::set_reg_int(key, ("v" + std::to_string(i)).c_str(), i + 1);
  };
  std::thread a(writer, KEY, 60), b(writer, PROJECT_KEY, 60);
  a.join();
  b.join();
  // The reads below then see what the last save left in the file, which must hold the values of
  // both threads.
  os_internal::reset_registry();
  for (const char *key : {KEY, PROJECT_KEY})
    for (int i = 0; i < 60; i++)
      EXPECT_EQ(os::get_reg_int(key, ("v" + std::to_string(i)).c_str(), 0), i + 1) << key << " " << i;
}

// A registry.blk that does not load is kept byte for byte under another name, which the log gives, before
// the first save writes the values; the values of this run are saved as before.
TEST_F(RegistryTest, DamagedFileIsKeptBesideItBeforeTheFirstSave)
{
  struct Case
  {
    // The texts are C strings, so a zero byte in one would cut short both the file written and the
    // comparison.
    const char *name, *text;
  } cases[] = {
    {"a stray word", "\"Software\\\\Halden\\\\Default\"{\n  language:t=\"German\"\n  stray words\n  UpdateCookie:i=12\n}\n"},
    {"an unclosed string", "\"Software\\\\Halden\\\\Default\"{\n  language:t=\"German\n  UpdateCookie:i=12\n}\n"},
    {"a block cut short", "\"Software\\\\Halden\\\\Default\"{\n  language:t=\"German\"\n"},
    {"binary garbage", "\x01\x7f\xff\xfe garbage \x80\x81{{{\x02"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A registry.blk.damaged left by the previous case would push this one's copy to another name,
    // and the check would read the old text.
    for (auto &e : std::filesystem::directory_iterator(dir.root))
      std::filesystem::remove(e.path());
    os_internal::reset_registry();
    dir.write("registry.blk", c.text);
    LogCapture log;
    EXPECT_TRUE(os::set_reg_int(KEY, "UpdateCookie", 73));
    EXPECT_EQ(dir.read("registry.blk.damaged"), c.text);
    EXPECT_EQ(log.countPrefix(dir.path("registry.blk") + " didn't load: it is kept as " + dir.path("registry.blk.damaged")), 1);
    ReadBack file(dir.path("registry.blk"));
    ASSERT_TRUE(file.loaded);
    // 73 differs from the 12 in the damaged texts, so it can only come from the new save.
    EXPECT_EQ(file.blk.getBlockByName(file.blk.getNameId(KEY))->getInt("UpdateCookie", 0), 73);
    // Later saves of the run leave the kept file alone.
    EXPECT_TRUE(os::set_reg_string(KEY, "language", "English"));
    EXPECT_EQ(dir.read("registry.blk.damaged"), c.text);
  }
}

TEST_F(RegistryTest, DamagedFileTheUserMayNotReadIsKeptToo)
{
  if (geteuid() == 0)
    GTEST_SKIP() << "runs as root, which reads any file";
  const std::string text = "\"Software\\\\Halden\\\\Default\"{ UpdateCookie:i=12 }\n";
  dir.write("registry.blk", text);
  // Write-only for its owner: the text is well formed but can't be opened for reading, so the file
  // has to be kept without copying its content.
  chmod(dir.path("registry.blk").c_str(), 0200);
  EXPECT_TRUE(os::set_reg_int(KEY, "UpdateCookie", 73));
  // The kept file still has the mode set above and must be made readable before its text is
  // compared.
  chmod(dir.path("registry.blk.damaged").c_str(), 0600);
  EXPECT_EQ(dir.read("registry.blk.damaged"), text);
  os_internal::reset_registry();
  EXPECT_EQ(os::get_reg_int(KEY, "UpdateCookie", 0), 73);
}

// With registry.blk.damaged taken, the next copy gets the suffix .2. It lands beside the link, not
// beside the target, and holds the target's old text, while the new values go through the link
// into the target.
TEST_F(RegistryTest, AnEarlierKeptFileIsNotWrittenOverAndALinkKeepsItsTarget)
{
  // The registry is a link the user made to a damaged file elsewhere; a file kept in an earlier run is there.
  vesta_test::TempDir other;
  other.write("target.blk", "broken { file");
  std::filesystem::create_symlink(other.path("target.blk"), dir.path("registry.blk"));
  dir.write("registry.blk.damaged", "kept before");
  os_internal::reset_registry();
  EXPECT_TRUE(os::set_reg_int(KEY, "a", 1));
  EXPECT_EQ(dir.read("registry.blk.damaged"), "kept before");
  EXPECT_EQ(dir.read("registry.blk.damaged.2"), "broken { file");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("registry.blk")));
  EXPECT_NE(other.read("target.blk").find("a:i=1"), std::string::npos);
}
