/*
 * Checks the folder getters, the location patterns and the creation of folders against the real
 * file system. Log lines and failed checks are redirected into two global lists, which the fixture
 * clears and the tests read. Environment, working folder and game name belong to the whole
 * process, so tests that vary the environment or working folder run their code in a forked child
 * and get the outcome back as one string through a pipe.
 */
#include <folders/folders.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <baseUtil/vestaSafeArg.h>

#include <gtest/gtest.h>
#include <vestaTest/tempDir.h>

#include <functional>
#include <map>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Global because the callbacks are plain function pointers and cannot carry a reference to the
// fixture.
std::vector<std::string> g_log;
int log_cb(int, const char *fmt, const void *arg, int anum, const char *, int)
{
  char buf[1024];
  VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, arg, anum);
  g_log.push_back(buf);
  return 0;
}

struct Failed
{
  std::string cond, msg;
};
std::vector<Failed> g_failed;
// Records the failed condition and its formatted message. Returning false lets the code under test
// carry on, so its behaviour after a failed check can be tested as well.
bool assert_cb(bool, const char *, int, const char *, const char *cond, const char *fmt, const VestaSafeArg *args, int n)
{
  char buf[1024] = "";
  if (fmt)
    VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, args, n);
  g_failed.push_back({cond ? cond : "", buf});
  return false;
}

std::string shell(const std::string &cmd)
{
  std::string out = run_command(cmd);
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// Runs fn in a child process with the given environment changes (null value: unset) and working
// folder, and returns what it printed.
std::string in_child(const std::map<std::string, const char *> &env, const char *cwd, const std::function<std::string()> &fn)
{
  int fds[2];
  if (pipe(fds) != 0)
    return "<pipe failed>";
  // The child works on a copy of the process, so changed variables, the working folder, added
  // locations and a new game name vanish with it. Files it creates remain and can be checked by
  // the parent.
  pid_t pid = fork();
  if (pid == 0)
  {
    close(fds[0]);
    for (auto &kv : env)
      kv.second ? setenv(kv.first.c_str(), kv.second, 1) : unsetenv(kv.first.c_str());
    if (cwd && chdir(cwd) != 0)
      _exit(2);
    std::string s = fn();
    (void)!write(fds[1], s.data(), s.size());
    close(fds[1]);
    // _exit skips the exit handlers and buffered output inherited from the test program, which
    // would otherwise run a second time.
    _exit(0);
  }
  // The parent must drop its own write end, or read would never report the end of the data and the
  // loop below would hang.
  close(fds[1]);
  std::string out;
  char buf[1024];
  ssize_t n;
  // Reads to the end before waiting: a child with more output than the pipe can hold would block
  // in write while the parent blocked in waitpid.
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed chdir exits with 2 and a crash is no normal exit; both give a text that none of the
  // tests expect.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "<child failed>";
  return out;
}

struct TempDir : vesta_test::TempDir
{
  TempDir() : vesta_test::TempDir("vesta_folders_") {}
};
} // namespace

class FoldersTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_log.clear();
    g_failed.clear();
    // The hooks are global, so the previous ones are kept and put back in TearDown.
    prevLog = debug_set_log_callback(&log_cb);
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &assert_cb;
    vd_init_local_conv(); // keys are lower-cased through the case tables
    // The map of locations is not reset between tests, so tests remove the names they add or add
    // them in a child.
    folders::initialize("vestaGame");
  }
  void TearDown() override
  {
    debug_set_log_callback(prevLog);
    vgs_assertion_handler = prevAssert;
  }
  debug_log_callback_t prevLog = nullptr;
  vgs_assertion_handler_t prevAssert = nullptr;
};

TEST_F(FoldersTest, PerUserFolderFollowsXdgThenHomeThenWorkingFolder)
{
  TempDir t;
  std::string xdg = t.root + "/x", home = t.root + "/h";
  struct Case
  {
    const char *xdg, *home;
    std::string data, downloads;
  } cases[] = {
    {xdg.c_str(), home.c_str(), xdg + "/g", xdg + "/g/downloads"},
    {nullptr, home.c_str(), home + "/.config/g", home + "/.config/g/downloads"},
    {nullptr, nullptr, t.root + "/.config/g", t.root + "/.config/g/downloads"},
  };
  // The rows go down the order of preference: both variables set, HOME alone, then neither, where
  // the child's working folder t.root decides. The joined string covers three getters that share
  // one folder and the downloads folder below it.
  for (const Case &c : cases)
  {
    std::string got = in_child({{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}}, t.root.c_str(), [] {
      folders::initialize("g");
      std::string r = folders::get_gamedata_dir().str();
      r += "|" + std::string(folders::get_local_appdata_dir().str());
      r += "|" + std::string(folders::get_common_appdata_dir().str());
      r += "|" + std::string(folders::get_downloads_dir().str());
      return r;
    });
    EXPECT_EQ(got, c.data + "|" + c.data + "|" + c.data + "|" + c.downloads);
    // Looked up from the parent, since folders made by the child outlive it.
    struct stat st;
    EXPECT_EQ(stat(c.downloads.c_str(), &st), 0) << c.downloads << " was created";
  }
}

TEST_F(FoldersTest, EmptyXdgStillCounts)
{
  // The variable is set to nothing rather than unset, so HOME must not be consulted and the path
  // starts at the root.
  std::string got = in_child({{"XDG_CONFIG_HOME", ""}, {"HOME", "/nonexistent_home"}}, "/", [] {
    folders::initialize("vesta_empty_xdg_probe");
    vgs_assertion_handler = nullptr;
    debug_set_log_callback(&log_cb);
    std::string r = folders::get_gamedata_dir().str();
    // Removes the folder again in case the process was allowed to create it there.
    rmdir(r.c_str());
    return r;
  });
  EXPECT_EQ(got, "/vesta_empty_xdg_probe");
}

TEST_F(FoldersTest, CreatingLogsOnceAndIgnoresFailures)
{
  TempDir t;
  // The folder is missing at first, so the first call logs and creates it, and the second finds
  // it.
  std::string got = in_child({{"XDG_CONFIG_HOME", t.root.c_str()}}, nullptr, [] {
    g_log.clear();
    folders::initialize("game");
    folders::get_gamedata_dir();
    folders::get_gamedata_dir(); // exists now: no second line
    std::string r;
    for (auto &l : g_log)
      r += l + "\n";
    return r;
  });
  EXPECT_EQ(got, "Folders: Creating " + t.root + "/game\n");

  // Folders cannot be made below /proc, which gives a creation failure whatever the user's rights
  // are.
  got = in_child({{"XDG_CONFIG_HOME", "/proc/no_such"}}, nullptr, [] {
    folders::initialize("game");
    return std::string(folders::get_downloads_dir().str());
  });
  EXPECT_EQ(got, "/proc/no_such/game/downloads"); // mkdir failed, path still given
}

TEST_F(FoldersTest, FixedFolders)
{
  EXPECT_STREQ(folders::get_temp_dir().str(), "/tmp/");
  // The expected path comes from an independent reading of the link. The number of this process is
  // needed, as "self" would name the process that does the reading.
  std::string exe = shell("readlink /proc/" + std::to_string(getpid()) + "/exe");
  std::string dir = exe.substr(0, exe.rfind('/') + 1);
  EXPECT_EQ(std::string(folders::get_exe_dir().str()), dir);
  EXPECT_EQ(in_child({}, "/", [] { return std::string(folders::get_game_dir().str()); }), "/");
  EXPECT_TRUE(systeminfo::get_system_id().empty());
}

TEST_F(FoldersTest, NoGameNameFailsTheCheck)
{
  folders::initialize(nullptr);
  EXPECT_TRUE(folders::internal::game_name.empty());
  // The unwritable base keeps a folder without a game name from being created while the check
  // fails.
  std::string got = in_child({{"XDG_CONFIG_HOME", "/proc/no_such"}}, nullptr, [] {
    g_failed.clear();
    vgs_assertion_handler = &assert_cb;
    folders::get_gamedata_dir();
    folders::get_downloads_dir();
    // Both getters check the name once, so two entries are expected; any other count is returned
    // as a number to show up in the failure message.
    return g_failed.size() == 2 ? g_failed[0].cond + "|" + g_failed[1].cond : std::to_string(g_failed.size());
  });
  EXPECT_EQ(got, "!game_name.empty()|!game_name.empty()");
}

TEST_F(FoldersTest, LocationPatterns)
{
  // With "/" as working folder, {gamedir}/logs first expands to "//logs" and must shrink to
  // "/logs". {TempDir} shows that case does not matter, and {x} that braces after the first pair
  // stay as they are.
  std::string gamedir = in_child({}, "/", [] {
    folders::add_location("logs", "{gamedir}/logs", false);
    folders::add_location("cache", "{TempDir}cache", false);
    folders::add_location("exe", "pre-{exedir}-post{x}", false);
    return std::string(folders::get_path("logs")) + "|" + folders::get_path("cache") + "|" + folders::get_path("exe");
  });
  std::string exeDir = folders::get_exe_dir().str();
  EXPECT_EQ(gamedir, "/logs|/tmp/cache|pre-" + exeDir + "-post{x}");

  // In the pattern itself this is a\/b: a backslash before a slash is dropped.
  folders::add_location("bs", "{tempdir}a\\/b", false);
  EXPECT_STREQ(folders::get_path("bs"), "/tmp/a/b");
  // Expands to "/tmp//a///b". The pass turns "//" into "/", and of the three slashes the first two
  // become one while the third stays, hence "a//b".
  folders::add_location("tri", "{tempdir}/a///b", false);
  EXPECT_STREQ(folders::get_path("tri"), "/tmp/a//b"); // a single left-to-right pass
  EXPECT_TRUE(g_failed.empty());
  folders::remove_location("bs");
  folders::remove_location("tri");
}

TEST_F(FoldersTest, DuplicateNameKeepsFirstPathButLogsSecond)
{
  folders::add_location("dup", "{tempdir}first", false);
  folders::add_location("dup", "{tempdir}second", false);
  EXPECT_STREQ(folders::get_path("dup"), "/tmp/first");
  // The log names the path just built even when the map keeps the older one, so the last two lines
  // differ.
  ASSERT_GE(g_log.size(), 2u);
  EXPECT_EQ(g_log[g_log.size() - 2], "Added location: dup -> /tmp/first, create flag: 0");
  EXPECT_EQ(g_log.back(), "Added location: dup -> /tmp/second, create flag: 0");
  folders::remove_location("dup");
  const char *def = "default";
  // Compares pointers: the default must come back itself and not as a copy.
  EXPECT_EQ(folders::get_path("dup", def), def);
  EXPECT_EQ(folders::get_path("never", nullptr), nullptr);
  folders::remove_location("never"); // nothing to remove
}

TEST_F(FoldersTest, MalformedPatternsFailChecks)
{
  struct Case
  {
    const char *pattern, *cond, *msg;
  } cases[] = {
    {"no braces", "startIdx < endIdx && endIdx != eastl::string::npos", ""},
    {"}reversed{", "startIdx < endIdx && endIdx != eastl::string::npos", ""},
    {"{unknown}/x", "fnIdx != -1", "Failed to find substitution function unknown"},
    {"{ExeDIR", "startIdx < endIdx && endIdx != eastl::string::npos", ""},
  };
  // The cases cover no braces, braces in the wrong order, a well-formed key without a matching
  // folder, and an opening brace alone. Just the unknown key has a message, as it gets past the
  // brace check.
  for (const Case &c : cases)
  {
    g_failed.clear();
    folders::add_location("bad", c.pattern, false);
    ASSERT_EQ(g_failed.size(), 1u) << c.pattern;
    EXPECT_EQ(g_failed[0].cond, c.cond);
    EXPECT_EQ(g_failed[0].msg, c.msg);
    // The name is registered despite the bad pattern, with an empty path, so the default "none" is
    // not used.
    EXPECT_STREQ(folders::get_path("bad", "none"), "");
    // An existing name would keep its entry, so it has to go before the next case can store its
    // own.
    folders::remove_location("bad");
  }
}

TEST_F(FoldersTest, CreatedTempLocationIsPrivate)
{
  // The process number keeps test runs that overlap from meeting in the shared folder.
  std::string base = "vesta_priv_" + std::to_string(getpid());
  std::string pattern = "{tempdir}" + base + "/inner";
  folders::add_location("priv", pattern.c_str(), true);
  EXPECT_TRUE(g_failed.empty());
  // The outer folder is checked as well as the inner one, since both are created on the way and
  // both must be closed to others.
  for (std::string p : {"/tmp/" + base, "/tmp/" + base + "/inner"})
  {
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  folders::remove_location("priv");
  shell("rm -rf /tmp/" + base);
}

TEST_F(FoldersTest, PlantedLinkInTempIsRefused)
{
  // The link leads to a real folder of the same user, so following it would pass the folder and
  // owner checks. The refusal therefore depends on looking at the link itself.
  TempDir target;
  std::string link = "/tmp/vesta_plant_" + std::to_string(getpid());
  ASSERT_EQ(symlink(target.root.c_str(), link.c_str()), 0);
  std::string pattern = "{tempdir}vesta_plant_" + std::to_string(getpid()) + "/data";
  folders::add_location("planted", pattern.c_str(), true);
  ASSERT_EQ(g_failed.size(), 1u);
  EXPECT_EQ(g_failed[0].cond, "result");
  EXPECT_EQ(g_failed[0].msg, "Failed to create directory <" + link + "/data>. Maybe location is not writable");
  struct stat st;
  // The walk stops at the link, before "data" is tried.
  EXPECT_NE(stat((target.root + "/data").c_str(), &st), 0) << "nothing created through the link";
  unlink(link.c_str());
  folders::remove_location("planted");
}

TEST_F(FoldersTest, LoadCustomFoldersTakesStringParameters)
{
  TempDir t;
  // One parameter for each way through the loader: a is a string without a key, num is not a
  // string, b sits in a nested block, and c is valid.
  std::string blkText = "a:t=\"" + t.root + "/one\"\nnum:i=5\nsub{ b:t=\"" + t.root + "/sub\" }\nc:t=\"" + t.root +
                        "/{gamedir}\"\n";
  DataBlock blk;
  ASSERT_TRUE(blk.loadText(blkText.c_str(), (int)blkText.size()));

  std::string got = in_child({}, nullptr, [&] {
    // Cleared in the child alone. The check has to fail before a parameter is read, so "a" stays
    // unknown and the default is returned.
    folders::initialized = false;
    g_failed.clear();
    folders::load_custom_folders(blk);
    std::string r = g_failed.size() == 1 ? g_failed[0].cond : "?";
    r += folders::get_path("a", "|none");
    return r;
  });
  EXPECT_EQ(got, "initialized|none");

  g_failed.clear();
  folders::load_custom_folders(blk);
  // The number of failures is left open, because creating a folder for the empty path may fail a
  // check too.
  ASSERT_FALSE(g_failed.empty()); // "a" has no key in braces: malformed
  EXPECT_STREQ(folders::get_path("a", "missing"), "");
  // The default shows that the integer and the nested string were never registered, unlike "a",
  // which has an empty path.
  EXPECT_STREQ(folders::get_path("num", "missing"), "missing");
  EXPECT_STREQ(folders::get_path("b", "missing"), "missing");
  // The working folder is appended below t.root, so the created folders stay inside the temporary
  // one.
  std::string c = folders::get_path("c", "missing");
  EXPECT_EQ(c.substr(0, t.root.size()), t.root);
  struct stat st;
  EXPECT_EQ(stat(c.c_str(), &st), 0) << c << " created";
  folders::remove_location("a");
  folders::remove_location("c");
}
