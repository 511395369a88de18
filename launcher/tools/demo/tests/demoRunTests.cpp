// The run command's program as a user runs it: an install, then an update, each with its progress lines,
// the game started at the end, and the services gone.
#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct DemoOutput
{
  // Stays -1 when the program couldn't be run or died by a signal; no real exit code is negative.
  int exitCode = -1;
  std::vector<std::string> lines;
  std::string text;
};

// Runs the program through the shell, with errors merged into the output so that the text keeps
// them in place. Returns once the output has closed and the program has ended.
DemoOutput run_demo(const std::string &args)
{
  DemoOutput r;
  const std::string cmd = std::string(DEMO_RUN_EXE) + " " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  // A line longer than the buffer comes in several parts; lines are split only after the whole
  // text is joined.
  while (fgets(buf, sizeof(buf), p))
    r.text += buf;
  const int st = pclose(p);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::istringstream in(r.text);
  for (std::string l; std::getline(in, l);)
    r.lines.push_back(l);
  return r;
}

// Compares whole lines, so extra words before or after the expected text count as a miss.
bool has_line(const DemoOutput &r, const std::string &line)
{
  for (const std::string &l : r.lines)
    if (l == line)
      return true;
  return false;
}

// The progress lines: seconds, the downloader's state, the percentage, the speed, the status text.
std::vector<std::smatch> progress_lines(const DemoOutput &r)
{
  // Group 3 is the percentage and group 6 the status text: "12s  Downloading  45%  1.5MB/s
  // Fetching" gives "45" and "Fetching".
  static const std::regex line("^ *([0-9]+)s  (Starting|Idle|Checking|Preparing|Copying|Downloading|Finished|Seeding|Other|Error) +"
                               "([0-9]+)%  ([0-9.]+(B|KB|MB)/s) +(.*)$");
  // The matches point into the strings of r.lines, so the DemoOutput must outlive the returned
  // vector.
  std::vector<std::smatch> out;
  for (const std::string &l : r.lines)
  {
    std::smatch m;
    if (std::regex_match(l, m, line))
      out.push_back(m);
  }
  return out;
}
} // namespace

TEST(DemoRun, InstallsThenUpdatesAndStartsTheGame)
{
  vesta_test::TempDir tmp("demo_run_");
  ASSERT_FALSE(tmp.root.empty());
  const std::string game = tmp.path("game");
  const std::string record = game + "/bin/started.txt";
  const struct
  {
    std::string version, announce;
  } runs[] = {{"1", "Installing version 1 of the demo game into " + game},
    {"2", "Bringing the demo game in " + game + " to version 2"}};
  // Both rounds run the same command on the same folder. The second finds version 1 installed and
  // must move to version 2, so the order of the steps matters.
  for (const auto &step : runs)
  {
    SCOPED_TRACE(step.version);
    // Removes the first round's record, which could otherwise pass for the second start; a missing
    // file is no error here.
    fs::remove(record);
    const DemoOutput r = run_demo(tmp.root + " --small");
    ASSERT_EQ(r.exitCode, 0) << r.text;
    EXPECT_TRUE(has_line(r, step.announce)) << r.text;
    const std::vector<std::smatch> progress = progress_lines(r);
    ASSERT_FALSE(progress.empty()) << r.text;
    // The last one shows the end, in the words of the launcher's own table.
    EXPECT_EQ(progress.back()[3], "100") << r.text;
    EXPECT_EQ(progress.back()[6], "Download complete") << r.text;
    EXPECT_TRUE(has_line(r, "The demo game, version " + step.version + ", is installed in " + game)) << r.text;
    EXPECT_TRUE(has_line(r, "Started the demo game " + game + "/bin/game")) << r.text;
    EXPECT_EQ(r.lines.back(), "Demo services stopped") << r.text;
    std::ifstream started(record);
    std::string args((std::istreambuf_iterator<char>(started)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, "-windowed\n");
  }
  EXPECT_TRUE(fs::exists(tmp.path("config"))) << "the downloader's project store stays with the demo";
}

TEST(DemoRun, RefusesWhatItDoesNotKnow)
{
  vesta_test::TempDir tmp("demo_run_");
  ASSERT_FALSE(tmp.root.empty());
  // In turn: no folder, an option without a folder, an unsupported version, an option without its
  // value, and an unknown option.
  for (const std::string &args : {std::string(), std::string("--small"), tmp.root + " --publish 3", tmp.root + " --publish",
         tmp.root + " --fast"})
  {
    const DemoOutput r = run_demo(args);
    EXPECT_EQ(r.exitCode, 2) << args << ": " << r.text;
    EXPECT_FALSE(fs::exists(tmp.path("maker"))) << args << ": nothing started";
  }
}
