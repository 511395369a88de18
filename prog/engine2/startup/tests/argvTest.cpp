#include "startupTestUtil.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

extern char **environ;

namespace
{
// The real command line of this process, as the C library hands it to initialisers. The pointers are copied:
// the test framework later removes its own options from the array.
int real_argc = 0;
char **real_argv = nullptr;
void capture_args(int argc, char **argv, char **)
{
  static std::vector<char *> ptrs(argv, argv + argc + 1);
  real_argc = argc;
  real_argv = ptrs.data();
}
__attribute__((section(".init_array"), used)) void (*capture_args_ptr)(int, char **, char **) = &capture_args;

} // namespace

TEST(ArgTable, OptionForms)
{
  struct Case
  {
    std::vector<std::string> args;
    const char *name;
    const char *value; // null: not found
    int iterAfter;
  } cases[] = {
    {{"-opt:x"}, "opt", "x", 2},
    {{"-opt=x"}, "opt", "x", 2},
    {{"/opt:x"}, "opt", "x", 2},
    {{"--opt=x"}, "opt", "x", 2},
    {{"-opt"}, "opt", "", 3},
    {{"--opt"}, "opt", "", 3},
    {{"/opt"}, "opt", "", 3},
    {{"-opt:"}, "opt", "", 2},
    {{"-Opt"}, "opt", nullptr, 2},
    {{"-opts"}, "opt", nullptr, 2},
    {{"-opt", "value"}, "opt", "value", 3},
    {{"-opt", "-other"}, "opt", "", 3},
    {{"-opt", "/usr/lib"}, "opt", "/usr/lib", 3},
    {{"-opt", "/flag"}, "opt", "", 3},
    {{"-opt", "-"}, "opt", "-", 3},
    {{"-opt", "--"}, "opt", "--", 3},
    {{"-opt", "/"}, "opt", "/", 3},
    {{"-opt", ""}, "opt", "", 3},
    {{"/usr/lib"}, "usr", nullptr, 2},
    {{"/config:a/b:i=1"}, "config", "a/b:i=1", 2},
    {{"/a/b:x"}, "a", nullptr, 2},
    {{"---opt"}, "opt", nullptr, 2},
    {{"---opt"}, "-opt", "", 3},
    {{""}, "opt", nullptr, 2},
    {{"-", "--", "/"}, "opt", nullptr, 4},
    {{"word", "-opt=1"}, "opt", "1", 3},
  };
  for (const Case &c : cases)
  {
    CommandLine::set(c.args);
    int it = 1;
    const char *v = vgs_get_argv(c.name, it, nullptr);
    std::string where = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()) + " / " + c.name;
    if (c.value)
    {
      ASSERT_NE(v, nullptr) << where;
      EXPECT_STREQ(v, c.value) << where;
    }
    else
      EXPECT_EQ(v, nullptr) << where;
    EXPECT_EQ(it, c.iterAfter) << where;
  }
}

TEST(ArgTable, RepeatedOptionsAndDefaults)
{
  CommandLine::set({"-config:a=1", "x", "-config:b=2"});
  int it = 0;
  EXPECT_STREQ(vgs_get_argv("config", it, "def"), "a=1");
  EXPECT_STREQ(vgs_get_argv("config", it, "def"), "b=2");
  EXPECT_STREQ(vgs_get_argv("config", it, "def"), "def");
  EXPECT_EQ(it, 4);
  EXPECT_STREQ(vgs_get_argv("config", it, "def"), "def");
  EXPECT_EQ(it, 4); // at the end: unchanged

  int beyond = 9;
  EXPECT_EQ(vgs_get_argv("config", beyond), nullptr);
  EXPECT_EQ(beyond, 9);
  int start = 1;
  EXPECT_EQ(vgs_get_argv("missing", start), nullptr);
}

TEST(ArgTable, OptionWithoutValueKeepsAFollowingOccurrence)
{
  CommandLine::set({"-opt", "-opt:x", "-opt", "-other", "-opt=y"});
  int it = 1;
  std::vector<std::string> seen;
  while (const char *v = vgs_get_argv("opt", it))
    seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "x", "", "y"}));
}

TEST(ArgTable, StoresCopiesAndTakesOverTheStrings)
{
  CommandLine::set({"-a", "", "tail"});
  ASSERT_EQ(vgs_argc, 4);
  EXPECT_STREQ(vgs_argv[0], "prog");
  EXPECT_STREQ(vgs_argv[1], "-a");
  EXPECT_STREQ(vgs_argv[2], "");
  EXPECT_STREQ(vgs_argv[3], "tail");
  EXPECT_EQ(vgs_argv[4], nullptr);
  EXPECT_NE(vgs_argv[1], CommandLine::arena.data() + 5);

  // the caller's later entries now read as empty strings at the end of the area; argv[0] stays
  char *areaEnd = CommandLine::arena.data() + CommandLine::arena.size() - 1;
  EXPECT_EQ(CommandLine::ptrs[0], CommandLine::arena.data());
  for (int i = 1; i < 4; i++)
    EXPECT_EQ(CommandLine::ptrs[i], areaEnd) << i;
  EXPECT_EQ(vgs_getproctitle(), CommandLine::arena.data());

  // a second call replaces the table
  CommandLine::set({"-b:1"});
  ASSERT_EQ(vgs_argc, 2);
  EXPECT_STREQ(vgs_argv[1], "-b:1");
  EXPECT_EQ(vgs_argv[2], nullptr);
  int it = 1;
  EXPECT_EQ(vgs_get_argv("a", it), nullptr);

  // the table's own copies may be handed back in, whole or in part
  const char *title = vgs_getproctitle();
  vgs_init_argv(vgs_argc, vgs_argv);
  EXPECT_STREQ(vgs_argv[1], "-b:1");
  vgs_init_argv(1, vgs_argv);
  ASSERT_EQ(vgs_argc, 1);
  EXPECT_STREQ(vgs_argv[0], "prog");
  EXPECT_EQ(vgs_argv[1], nullptr);
  EXPECT_EQ(vgs_getproctitle(), title); // the title area stays where it was
}

TEST(ArgTable, NoArgumentsFailsTheCheck)
{
  Captures cap;
  char *none[] = {nullptr};
  vgs_init_argv(0, none);
  EXPECT_EQ(vgs_argc, 0);
  ASSERT_NE(vgs_argv, nullptr);
  EXPECT_EQ(vgs_argv[0], nullptr);
  EXPECT_EQ(vgs_getproctitle(), nullptr);
  vgs_setproctitle("x");
  EXPECT_EQ(Captures::asserts, (std::vector<std::string>{"eob", "ps_title && ps_title_size"}));
  int it = 0;
  EXPECT_STREQ(vgs_get_argv("a", it, "d"), "d");
}

TEST(ArgTable, EnvironmentMovesToCopies)
{
  // an environment of strings that this test owns, as a process receives its own
  std::vector<std::string> before;
  for (char **e = environ; *e; e++)
    before.push_back(*e);
  before.push_back("VESTA_ARGV_TEST=before");
  std::vector<std::string> owned = before;
  std::vector<char *> envArray;
  for (std::string &s : owned)
    envArray.push_back(s.data());
  envArray.push_back(nullptr);
  environ = envArray.data();

  CommandLine::set({"-x"});
  ASSERT_NE(environ, envArray.data());
  std::vector<std::string> after;
  for (char **e = environ; *e; e++)
  {
    after.push_back(*e);
    for (std::string &s : owned)
      EXPECT_NE(*e, s.data());
  }
  EXPECT_EQ(after, before);
  owned.back()[0] = '#'; // the originals may now be overwritten
  EXPECT_STREQ(getenv("VESTA_ARGV_TEST"), "before");
  setenv("VESTA_ARGV_TEST", "after", 1);
  EXPECT_STREQ(getenv("VESTA_ARGV_TEST"), "after");
  CommandLine::set({"-y"}); // once more over the moved environment
  EXPECT_STREQ(getenv("VESTA_ARGV_TEST"), "after");
  unsetenv("VESTA_ARGV_TEST");
  EXPECT_EQ(getenv("VESTA_ARGV_TEST"), nullptr);
}

TEST(ArgTable, ShorterTitleLeavesNoTrace)
{
  CommandLine::set({"-long-argument", "another"}); // area: "prog\0-long-argument\0another" (27 bytes)
  vgs_setproctitle("a-much-longer-title-here");
  EXPECT_STREQ(vgs_getproctitle(), "a-much-longer-title-here");
  vgs_setproctitle("short");
  EXPECT_STREQ(vgs_getproctitle(), "short");
  const std::vector<char> &area = CommandLine::arena;
  for (size_t i = 5; i < area.size(); i++)
    EXPECT_EQ(area[i], '\0') << i;

  vgs_setproctitle(std::string(100, 'T').c_str());
  EXPECT_EQ(strlen(vgs_getproctitle()), area.size() - 2); // the area's size less one
  EXPECT_EQ(area.back(), '\0');
}

// As a process receives them, the environment strings follow the arguments in one area: the title may use
// it all, and the caller's later entries must keep reading as empty strings under a long title.
TEST(ArgTable, TitleAreaTakesInTheEnvironment)
{
  std::vector<std::string> saved;
  for (char **e = environ; *e; e++)
    saved.push_back(*e);
  static const char strings[] = "prog\0-a\0bb\0VESTA_ENV_A=1\0VESTA_ENV_B=22";
  std::vector<char> area(strings, strings + sizeof(strings));
  char *argv[] = {area.data(), area.data() + 5, area.data() + 8, nullptr};
  std::vector<char *> env = {area.data() + 11, area.data() + 25};
  for (std::string &s : saved)
    env.push_back(s.data()); // not adjacent: ends the area
  env.push_back(nullptr);
  environ = env.data();

  vgs_init_argv(3, argv);
  char *areaEnd = area.data() + area.size() - 1;
  EXPECT_EQ(argv[0], area.data());
  EXPECT_EQ(argv[1], areaEnd);
  EXPECT_EQ(argv[2], areaEnd);
  EXPECT_STREQ(vgs_argv[2], "bb");
  EXPECT_STREQ(getenv("VESTA_ENV_B"), "22");

  const std::string longTitle(area.size() + 10, 't');
  vgs_setproctitle(longTitle.c_str());
  EXPECT_EQ(std::string(vgs_getproctitle()), longTitle.substr(0, area.size() - 2)); // the area less its final zero
  EXPECT_STREQ(argv[1], "");
  EXPECT_STREQ(argv[2], "");
  EXPECT_STREQ(getenv("VESTA_ENV_A"), "1"); // the copies, not the overwritten originals
  EXPECT_STREQ(getenv("VESTA_ENV_B"), "22");
  unsetenv("VESTA_ENV_A");
  unsetenv("VESTA_ENV_B");
  CommandLine::set({}); // the table leaves this test's buffers behind
}

// The real process title, as /proc and ps show it. Runs in a child so that this process keeps its strings.
TEST(ProcTitle, ShowsInProcAndPs)
{
  ASSERT_GT(real_argc, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    close(fds[0]);
    std::string report;
    auto fail = [&](const std::string &s) { report += s + "\n"; };
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    vgs_init_argv(real_argc, real_argv);

    auto cmdline = [] {
      std::string s;
      if (FILE *f = fopen("/proc/self/cmdline", "rb"))
      {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
          s.append(buf, n);
        fclose(f);
      }
      return s;
    };
    auto ps_args = [] {
      std::string out, cmd = "ps -o args= -p " + std::to_string(getpid());
      if (FILE *p = popen(cmd.c_str(), "r"))
      {
        char buf[4096];
        while (fgets(buf, sizeof(buf), p))
          out += buf;
        pclose(p);
      }
      while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
      return out;
    };

    vgs_setproctitle("vesta-title-test with words");
    std::string c = cmdline();
    if (c.compare(0, 28, std::string("vesta-title-test with words\0", 28)) != 0)
      fail("cmdline after the first title: '" + c + "'");
    if (ps_args() != "vesta-title-test with words")
      fail("ps after the first title: '" + ps_args() + "'");

    vgs_setproctitle("vt");
    c = cmdline();
    if (c.compare(0, 3, std::string("vt\0", 3)) != 0 || c.find("title") != std::string::npos)
      fail("cmdline after the shorter title: '" + c + "'");
    if (ps_args() != "vt")
      fail("ps after the shorter title: '" + ps_args() + "'");
    if (path != (getenv("PATH") ? getenv("PATH") : ""))
      fail("environment changed by the title");

    ssize_t w = write(fds[1], report.data(), report.size());
    (void)w;
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    report.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report, "");
}
