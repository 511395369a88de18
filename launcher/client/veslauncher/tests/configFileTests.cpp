// config.blk as the application layer reads it at start and writes it at exit: a file that does not load,
// one the user changed meanwhile or made read-only, and one this run did not change are left byte for byte.
#include "launcherTestSupport.h"

#include <vestaTest/logCapture.h>

#include <memory/vestaMem.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using ConfigFileTest = LauncherFolderTest;

const char *const GOOD = "// the services of the demo\n"
                         "language:t=\"German\"\n"
                         "curCircuitSel:t=\"production\"\n"
                         "demo{\n  project:t=\"game\"\n  gameFolder:t=\"/home/u/game\"\n}\n";

const DataBlock *demo(const DataBlock &b) { return b.getBlockByName(b.getNameId("demo")); }

// In place, as an editor that truncates and writes does.
void put(const std::string &path, const char *text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }

std::string lines(const LogCapture &log)
{
  std::string all;
  for (const LogCapture::Line &l : log.all())
    all += l.text + "\n";
  return all;
}

bool logged_with(const LogCapture &log, std::initializer_list<std::string> parts)
{
  for (const LogCapture::Line &l : log.all())
  {
    bool all = true;
    for (const std::string &p : parts)
      all = all && l.text.find(p) != std::string::npos;
    if (all)
      return true;
  }
  return false;
}
} // namespace

// A file that is there but does not load: the block is empty (nothing read before the error is used), the
// log names the file, the line and that it stays, and the save at exit writes nothing, even with a change.
TEST_F(ConfigFileTest, DamagedFileIsLeftByteForByte)
{
  struct Case
  {
    const char *name, *text, *where; // where: what the log line names besides the file
  } cases[] = {
    {"a stray word", "language:t=\"German\"\nstray words\ncurCircuitSel:t=\"production\"\ndemo{ project:t=\"game\" }\n", "',2:"},
    {"an unclosed string", "language:t=\"German\"\ndemo{\n  gameFolder:t=\"/home/u/game\n  newsUrl:t=\"http://x\"\n}\n", "',3:"},
    {"a block cut short", "curCircuitSel:t=\"production\"\nservices{\n  gameVersionUrl:t=\"http://127.0.0.1:1/v\"\n", "',"},
    {"binary garbage", "\x01\x7f\xff\xfe garbage \x80\x81{{{\x02", "BLK"},
  };
  const std::string path = dir.path("config.blk");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    dir.write("config.blk", c.text);
    DataBlock blk(tmpmem);
    LogCapture log;
    app::ConfigRead read = app::load_config(blk, NyPath(path));
    EXPECT_TRUE(read.existed);
    EXPECT_TRUE(read.damaged);
    EXPECT_EQ(blk.paramCount() + blk.blockCount(), 0) << "goes on with the empty block";
    EXPECT_TRUE(logged_with(log, {path, c.where, "leaves the file as it was"})) << lines(log);
    EXPECT_EQ(log.count("No config.blk found"), 0) << "the file is there";
    blk.setBool("launcher/startup_with_windows", true); // the launcher's own change
    blk.setStr("curCircuitSel", "production");
    EXPECT_FALSE(app::save_config(blk, NyPath(path), read));
    EXPECT_EQ(dir.read("config.blk"), c.text);
  }
}

TEST_F(ConfigFileTest, UnreadableFileIsLeftAsItWas)
{
  if (geteuid() == 0)
    GTEST_SKIP() << "runs as root, which reads any file";
  dir.write("config.blk", GOOD);
  const std::string path = dir.path("config.blk");
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  DataBlock blk(tmpmem);
  LogCapture log;
  app::ConfigRead read = app::load_config(blk, NyPath(path));
  EXPECT_TRUE(read.damaged);
  EXPECT_TRUE(logged_with(log, {path, "Permission denied", "leaves the file as it was"}));
  blk.setBool("launcher/startup_with_windows", true);
  EXPECT_FALSE(app::save_config(blk, NyPath(path), read));
  chmod(path.c_str(), 0600);
  EXPECT_EQ(dir.read("config.blk"), GOOD);
}

// What this run did and what the user did meanwhile decide the save at exit.
TEST_F(ConfigFileTest, SavedOnlyWhenTheLauncherChangedItAndTheUserDidNot)
{
  const char *const EDITED = "language:t=\"English\"\ndemo{ gameFolder:t=\"/mnt/other\" }\n";
  struct Case
  {
    const char *name;
    bool fileAtStart;
    bool change;                           // this run sets a value
    std::function<void(const std::string &)> meanwhile; // what the user does while the launcher runs
    bool saved;
    const char *log;
  } cases[] = {
    {"a comment, nothing changed", true, false, nullptr, false, "Config not changed"},
    {"an edit meanwhile, nothing changed", true, false, [&](const std::string &p) { put(p, EDITED); }, false,
      "Config not changed"},
    {"an edit meanwhile and a change", true, true, [&](const std::string &p) { put(p, EDITED); }, false,
      "changed on disk while the launcher ran: the edit is kept, the launcher's changes to it were not saved"},
    {"removed meanwhile and a change", true, true, [](const std::string &p) { unlink(p.c_str()); }, false, "changed on disk"},
    {"read-only and a change", true, true, [](const std::string &p) { chmod(p.c_str(), 0444); }, false,
      "is read-only: the launcher's changes to it were not saved"},
    {"a change (control)", true, true, nullptr, true, "Saving config"},
    {"no file at start", false, false, nullptr, true, "Saving config"},
    {"no file at start, one made meanwhile", false, true, [&](const std::string &p) { put(p, EDITED); }, false,
      "changed on disk"},
  };
  const std::string path = dir.path("config.blk");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.fileAtStart)
      dir.write("config.blk", GOOD);
    DataBlock blk(tmpmem);
    app::ConfigRead read = app::load_config(blk, NyPath(path));
    EXPECT_FALSE(read.damaged);
    if (c.fileAtStart)
    {
      ASSERT_NE(demo(blk), nullptr);
      EXPECT_STREQ(demo(blk)->getStr("project", ""), "game");
    }
    if (c.change)
      blk.setBool("launcher/startup_with_windows", true);
    if (c.meanwhile)
      c.meanwhile(path);
    const bool existed = std::filesystem::exists(path);
    const std::string before = dir.read("config.blk");
    LogCapture log;
    EXPECT_EQ(app::save_config(blk, NyPath(path), read), c.saved);
    EXPECT_TRUE(logged_with(log, {c.log})) << lines(log);
    if (!c.saved)
    {
      EXPECT_EQ(std::filesystem::exists(path), existed);
      EXPECT_EQ(dir.read("config.blk"), before) << "byte for byte as the user left it";
      continue;
    }
    DataBlock back(tmpmem);
    ASSERT_TRUE(back.load(path.c_str()));
    EXPECT_EQ(back.getBool("launcher/startup_with_windows", false), c.change);
    if (c.fileAtStart)
    {
      EXPECT_STREQ(back.getStr("language", ""), "German") << "the settings read stay";
      ASSERT_NE(demo(back), nullptr);
      EXPECT_STREQ(demo(back)->getStr("gameFolder", ""), "/home/u/game");
    }
  }
}

// A config.blk.patch in a mounted read-only image is applied over the file's bytes, as the block loader
// applies it; one that does not apply leaves the file as it was, as a damaged file does. A loose patch file
// on disk is never read.
TEST_F(ConfigFileTest, AnImagesPatchIsAppliedOverTheBytesRead)
{
  const std::string path = dir.path("config.blk");
  dir.write("config.blk", GOOD);
  dir.write("config.blk.patch", "\"@override:language\":t=\"French\"\n");
  {
    DataBlock blk(tmpmem);
    app::ConfigRead read = app::load_config(blk, NyPath(path));
    EXPECT_FALSE(read.damaged);
    EXPECT_STREQ(blk.getStr("language", ""), "German") << "a patch on disk is no image's";
  }
  struct Case
  {
    const char *what, *patch;
    bool damaged;
    const char *language;
  } cases[] = {
    {"a patch that overrides", "\"@override:language\":t=\"French\"\nadded:i=3\n", false, "French"},
    {"an empty patch", "", false, "German"},
    {"a patch that does not apply", "broken:i=\n", true, ""},
  };
  vd_init_local_conv();
  const std::string mountPath = dir.root + "/";
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string patch = c.patch;
    VirtualRomFsSingleFile *fs =
      VirtualRomFsSingleFile::make_mem_data(tmpmem, patch.data(), int(patch.size()), "config.blk.patch", true);
    ASSERT_NE(fs, nullptr);
    add_rofs(fs, true, mountPath.c_str());
    DataBlock blk(tmpmem);
    LogCapture log;
    app::ConfigRead read = app::load_config(blk, NyPath(path));
    remove_rofs(fs);
    fs->release();
    EXPECT_EQ(read.damaged, c.damaged) << lines(log);
    EXPECT_STREQ(blk.getStr("language", ""), c.language);
    if (!c.damaged)
    {
      EXPECT_EQ(read.text.find("French") != std::string::npos, std::string(c.language) == "French");
      EXPECT_FALSE(app::save_config(blk, NyPath(path), read)) << "nothing changed in this run";
    }
    else
      EXPECT_TRUE(logged_with(log, {path, "patch", "leaves the file as it was"})) << lines(log);
    EXPECT_EQ(dir.read("config.blk"), GOOD);
  }
}
