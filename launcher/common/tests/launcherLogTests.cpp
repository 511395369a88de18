/*
 * Checks the log file names, the clean-up, the start of the log, the command line filter and the
 * CA registration against real files in temporary folders. Tests that need a command line install
 * one with set_args, which the launcher code then reads from the process-wide arguments. Those
 * arguments, the running log and the transport's CA entries outlive a test, so each log test ends
 * by taking the log off its file, and the CA test reads entries back through hostCaFile.
 */
#include <launcherLog.h>

#include <nyvora2/nyHttp.h>

#include <mutex>
#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>
#include <nyvora2/nyConfig.h>
#include <kernel/vestaArgv.h>
#include <kernel/vestaLog.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vesta_test::TempDir;

namespace
{
time_t ctime_of(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ctime : 0;
}

// The strings and the pointer array are static because the installed arguments may be read long
// after this returns; they hold until the next call.
void set_args(std::vector<std::string> args)
{
  static std::vector<std::string> keep;
  static std::vector<char *> argv;
  keep = std::move(args);
  argv.clear();
  // Pointers are taken only after the move into keep, since a short string's characters can lie
  // inside the string object itself.
  for (std::string &a : keep)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  vgs_init_argv((int)keep.size(), argv.data());
}
} // namespace


// The CA bundle the transport would use for a host ("" without an entry).
static std::string hostCaFile(const std::string &host)
{
  NyHttp &http = *NyHttp::self();
  std::lock_guard<NyCriticalSection> g(http.settingsLock);
  // find, unlike operator[], adds no empty entry for a host that was never registered.
  auto it = http.caFiles.find(host);
  return it == http.caFiles.end() ? std::string() : it->second.str();
}

TEST(LauncherLog, LogNameForm)
{
  // The false rows each break the form at another place: "226_" has an underscore where the fourth
  // year digit belongs, and ".txt.bak" fails because all that follows the first dot must equal the
  // extension.
  struct Case
  {
    const char *name;
    bool log;
  } cases[] = {
    {"2026_01_02_03_04_05_123.txt", true},
    {"2026_01_02_03_04_05_1.txt", true},
    {"2026_01_02_03_04_05_.txt", false},
    {"2026_01_02_03_04_05_123.txt.bak", false},
    {"2026_01_02_03_04_05_123.dmp", false},
    {"notes.txt", false},
    {"226_01_02_03_04_05_1.txt", false},
    {"2026-01-02_03_04_05_1.txt", false},
    {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(launcher_log_internal::is_log_file_name(c.name, "txt"), c.log) << c.name;
}

TEST(LauncherLog, CleanUpRemovesOnlyOldLogsOfItsOwnForm)
{
  TempDir dir;
  const char *old_log = "2020_01_01_00_00_00_42.txt";
  dir.write(old_log, "old");
  dir.write("keep_me.txt", "user file");
  dir.write("2020_01_01_00_00_00_42.dmp", "dump");
  // A file's status change time can't be set to a chosen value, so the test moves "now" instead:
  // 30 * 24 * 3600 = 2592000 seconds after it.
  time_t changed = ctime_of(dir.path(old_log));
  ASSERT_NE(changed, 0);

  // Exactly 30 days since the status change: kept.
  launcher_log_internal::remove_old_logs(dir.root.c_str(), "txt", changed + 2592000);
  EXPECT_TRUE(std::filesystem::exists(dir.path(old_log)));
  // One second more: removed, and nothing else is.
  launcher_log_internal::remove_old_logs(dir.root.c_str(), "txt", changed + 2592001);
  EXPECT_FALSE(std::filesystem::exists(dir.path(old_log)));
  EXPECT_TRUE(std::filesystem::exists(dir.path("keep_me.txt")));
  EXPECT_TRUE(std::filesystem::exists(dir.path("2020_01_01_00_00_00_42.dmp")));
}

TEST(LauncherLog, LogDirOptionNamesTheFolderAndCreatesIt)
{
  TempDir dir;
  std::string folder = dir.path("deep/logs");
  set_args({"launcher", "-log_dir", folder});
  const char *path = launcher_init_log_system(".halden_launcher_logs", "txt");
  ASSERT_NE(path, nullptr);
  std::string p = path;
  EXPECT_EQ(p.compare(0, folder.size() + 1, folder + "/"), 0) << p;
  std::string name = p.substr(folder.size() + 1);
  std::string pidPart = "_" + std::to_string(getpid()) + ".txt";
  // The date and time part is 14 digits and 5 underscores, 19 characters.
  EXPECT_EQ(name.size(), 19 + pidPart.size()) << name;
  EXPECT_EQ(name.substr(19), pidPart) << name;
  EXPECT_TRUE(launcher_log_internal::is_log_file_name(name.c_str(), "txt"));
  debug("a line for the new log");
  flush_debug_file();
  EXPECT_TRUE(std::filesystem::exists(p));
  // Takes the log off the file before the temporary folder goes out of scope.
  start_classic_debug_system(nullptr);
}

TEST(LauncherLog, FolderThatCannotBeCreatedGivesNull)
{
  TempDir dir;
  // A regular file in the place of a parent folder makes mkdir fail whatever rights the user
  // running the test has.
  dir.write("file", "x");
  set_args({"launcher", "-log_dir", dir.path("file/sub")});
  EXPECT_EQ(launcher_init_log_system(".halden_launcher_logs", "txt"), nullptr);
  ASSERT_NE(launcher_log_missing_reason(), nullptr);
  EXPECT_EQ(std::string(launcher_log_missing_reason()),
    "Couldn't create folder " + dir.path("file/sub") + " (Not a directory): the log goes to standard output only");
  // A log that has its file again has no reason.
  set_args({"launcher", "-log_dir", dir.path("logs")});
  EXPECT_NE(launcher_init_log_system(".halden_launcher_logs", "txt"), nullptr);
  EXPECT_EQ(launcher_log_missing_reason(), nullptr);
  start_classic_debug_system(nullptr);
}

TEST(LauncherCommandLine, IdentityArgumentsAreNoOptions)
{
  set_args({"launcher", "-justupdate", "/viewer_id=u1", "/onetime_token=t1", "-execute", "bin/game"});
  NyConfig cfg;
  launcher_parse_command_line(cfg);
  EXPECT_TRUE(cfg.getBool("justupdate"));
  EXPECT_EQ(cfg.getStr("execute"), "bin/game");
  for (const std::string &k : cfg.getKeys())
    for (const std::string &v : cfg.getStrSet(k))
      EXPECT_EQ(v.find("t1"), std::string::npos) << k;
}

TEST(LauncherCa, RegistersTheFileForTheHosts)
{
  TempDir dir;
  std::string first = dir.path("first.crt"), second = dir.path("second.crt");
  dir.write("first.crt", "-----BEGIN CERTIFICATE-----\n");
  dir.write("second.crt", "-----BEGIN CERTIFICATE-----\n");

  EXPECT_FALSE(launcher_add_ca(nullptr, 0, dir.path("missing.crt").c_str()));

  const char *hosts[] = {"a.example", "b.example"};
  EXPECT_TRUE(launcher_add_ca(hosts, 2, first.c_str()));
  // A count of 1 passes only a.example, so b.example keeps the first file.
  EXPECT_TRUE(launcher_add_ca(hosts, 1, second.c_str()));
  EXPECT_EQ(hostCaFile("a.example"), second); // a later call wins
  EXPECT_EQ(hostCaFile("b.example"), first);

  const char *none[] = {"c.example"};
  EXPECT_TRUE(launcher_add_ca(none, 0, first.c_str()));
  EXPECT_EQ(hostCaFile("c.example"), "");

  int count = 0;
  const char *const *defaults = launcher_get_default_cdn_ca_hosts(count);
  ASSERT_EQ(count, 4);
  // The literal 0 leaves the local count at 4 for the loop below.
  EXPECT_TRUE(launcher_add_ca(nullptr, 0, first.c_str()));
  for (int i = 0; i < count; i++)
    EXPECT_EQ(hostCaFile(defaults[i]), first) << defaults[i];
}
