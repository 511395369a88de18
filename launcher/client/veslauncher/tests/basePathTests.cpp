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
  static std::vector<std::string> keep;
  static std::vector<char *> argv;
  keep = std::move(args);
  argv.clear();
  for (std::string &a : keep)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  vgs_init_argv((int)keep.size(), argv.data());
}

std::vector<std::string> base_paths()
{
  std::vector<std::string> out;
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
  nyDebug("\n");
  nyDebug("no break");
  EXPECT_EQ(log.count("Creating thread \"x\"..."), 1);
  EXPECT_EQ(log.count("no break"), 1);
  EXPECT_EQ(log.all().size(), 2u);
}
