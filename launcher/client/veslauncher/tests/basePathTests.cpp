/*
 * Checks three start-up pieces: how addpath options become the base path list, how nyDebug text
 * becomes log lines, and which program paths are refused. The base path test works through global
 * state: set_args replaces the process's arguments, vesta_init_base_path reads them, and
 * base_paths copies the list out.
 */
#include "launcherMain.h"

#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <kernel/vestaArgv.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace
{
void set_args(std::vector<std::string> args)
{
  // Static, because vgs_init_argv gets pointers into these strings; the next call replaces them,
  // and the old pointers end there.
  static std::vector<std::string> keep;
  static std::vector<char *> argv;
  keep = std::move(args);
  argv.clear();
  for (std::string &a : keep)
    argv.push_back(a.data());
  // The closing null is not counted: seven arguments give a count of 7 and 8 entries.
  argv.push_back(nullptr);
  vgs_init_argv((int)keep.size(), argv.data());
}

std::vector<std::string> base_paths()
{
  std::vector<std::string> out;
  // Only a null entry ends the list; an empty string is an entry and is kept.
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
    out.push_back(vf_base_path[i]);
  return out;
}
} // namespace

TEST(BasePath, AddpathOptionsInOrderThenTheEmptyOne)
{
  char cwd[600];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  vd_init_local_conv(); // start-up's case tables, which the duplicate check uses
  vd_clear_base_paths();
  // data/../res folds to res, the bare -addpath= leaves no entry between res and more, and
  // --addpath takes the next argument.
  set_args({"launcher", "-addpath:data/../res", "-addpath=", "--addpath", "more", "/addpath:/opt/game", "-other"});
  vesta_init_base_path();
  std::vector<std::string> expected{std::string(cwd) + "/res/", std::string(cwd) + "/more/", "/opt/game/", ""};
  EXPECT_EQ(base_paths(), expected);
  vd_clear_base_paths();
}

TEST(NyDebugSink, LinesOfTheClientLibraryBecomeLogLines)
{
  LogCapture log;
  nyDebug("Creating thread \"x\"...\n");
  // A break alone gives no log line, so three calls leave two.
  nyDebug("\n");
  nyDebug("no break");
  EXPECT_EQ(log.count("Creating thread \"x\"..."), 1);
  EXPECT_EQ(log.count("no break"), 1);
  EXPECT_EQ(log.all().size(), 2u);
}

// A "\" anywhere in the launcher's folder names the folder; one in the program's own name names the program.
TEST(ProgramPath, ABackslashInTheFolderOrTheNameRefusesTheStart)
{
  struct Case
  {
    const char *exe, *names; // names: what the refusal names, "" for none
  } cases[] = {
    {"/home/u/Halden\\Launcher/veslauncher", "The folder /home/u/Halden\\Launcher "},
    {"/home/u\\x/Games/Launcher/veslauncher", "The folder /home/u\\x/Games/Launcher "},
    {"/home/u/Launcher/ves\\launcher", "The program /home/u/Launcher/ves\\launcher "},
    {"/home/u/Launcher/veslauncher", ""},
    {"/veslauncher", ""},
    {"", ""},
  };
  for (const Case &c : cases)
  {
    const std::string refusal = launcher_main_internal::refusal_for_program_path(c.exe);
    if (!*c.names)
      EXPECT_EQ(refusal, "") << c.exe;
    else
      EXPECT_EQ(refusal.rfind(c.names, 0), 0u) << c.exe << ": " << refusal;
  }
}
