/*
 * Checks how the launcher starts programs, opens addresses and shows message boxes, using real
 * child processes and replaced hooks. The process tests start a small script that writes its
 * arguments to a file, then wait for that file and find the child's pid in the captured log. The
 * box tests put a recording function in place of the box and look at the texts and the global
 * state it saw. The last test presses a button of the real box from a timer. Working folder, PATH
 * and the hooks belong to the whole process, so tests that change them put them back.
 */
#include "appUtils.h"
#include "fileManager.h"
#include "launcherGui.h"
#include "launcherTestSupport.h"

#include <vestaTest/logCapture.h>
#include <vestaTest/procStat.h>

#include <coreUtil/localization.h>
#include <kernel/vestaAssert.h>
#include <nyvora2/nyWatchdog.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The font library behind the box keeps caches for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace
{
// A program that records the arguments it got, one "[arg]" line each, in args.txt beside itself.
std::string make_recorder(const vesta_test::TempDir &dir, const std::string &name)
{
  std::string path = dir.path(name);
  // The lines go to a temporary name and are then moved into place, so args.txt is complete as
  // soon as it exists. wait_for_file relies on this, as it reads the file the moment it appears.
  dir.write(name, "#!/bin/sh\nout=\"$(dirname \"$0\")/args.txt\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out.tmp\"\n"
                  "mv \"$out.tmp\" \"$out\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

// Waits (bounded) for a file that a child process writes.
std::string wait_for_file(const std::string &path)
{
  // 200 tries of 25 ms, about 5 s. On timeout the result is "<no file>", which can't be mistaken
  // for an empty file.
  for (int i = 0; i < 200; i++)
  {
    if (std::filesystem::exists(path))
    {
      std::ifstream f(path);
      std::stringstream ss;
      ss << f.rdbuf();
      return ss.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "<no file>";
}

// Gives the pid of the first fork in the log, or -1 if there was none; tests use the -1 to show
// that a call was refused before any child was started.
int forked_pid(const LogCapture &log)
{
  const std::string prefix = "Forked a child process with PID: ";
  for (const LogCapture::Line &l : log.all())
    if (l.text.rfind(prefix, 0) == 0)
      return atoi(l.text.c_str() + prefix.size());
  return -1;
}

// Whether pid is a child of this process, running or a zombie. Once reaped, its number can be given to
// any new process or thread at once on a busy machine, so the /proc entry alone does not say whose it is.
bool still_our_child(int pid)
{
  vesta_test::ProcStat st;
  return vesta_test::read_proc_stat("/proc/" + std::to_string(pid) + "/stat", st) && st.ppid == getpid();
}

// A child of ours that ended and nobody reaped stays as a zombie, still ours.
bool reaped(int pid)
{
  // Bounded at 20 s: a loaded machine can take seconds to end even a small shell script.
  for (int i = 0; i < 800; i++)
  {
    if (!still_our_child(pid))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

struct CwdKeeper
{
  char cwd[4096];
  // EXPECT, because the ASSERT macros return from the function and can't be used in a constructor.
  CwdKeeper() { EXPECT_NE(getcwd(cwd, sizeof(cwd)), nullptr); }
  ~CwdKeeper() { EXPECT_EQ(chdir(cwd), 0); }
};

using OsProcessTest = LauncherFolderTest;
} // namespace

TEST_F(OsProcessTest, ParametersAreSplitAtEachBlank)
{
  std::string rec = make_recorder(dir, "recorder");
  LogCapture log;
  // Two blanks in a row enclose an empty argument, so "-a  -b" arrives as three arguments, not
  // two.
  EXPECT_TRUE(os::shell_execute(rec.c_str(), "-a  -b", nullptr, 0));
  EXPECT_EQ(wait_for_file(dir.path("args.txt")), "[-a]\n[]\n[-b]\n");
  EXPECT_EQ(log.count("os::shell_execute: exec param: " + rec), 1);
  EXPECT_EQ(log.count("os::shell_execute: exec param: "), 1); // the empty argument
  int pid = forked_pid(log);
  ASSERT_GT(pid, 0);
  // The arguments file can appear before the script has ended, so the end of the child is waited
  // for separately.
  EXPECT_TRUE(reaped(pid)) << "an ended child must not stay a zombie";
}

TEST_F(OsProcessTest, NoProgramStartsNothing)
{
  LogCapture log;
  EXPECT_FALSE(os::shell_execute(nullptr, "-a", nullptr, 0));
  EXPECT_FALSE(os::shell_execute("", "-a", nullptr, 0));
  EXPECT_EQ(log.count("os::shell_execute: no path provided"), 2);
  EXPECT_EQ(forked_pid(log), -1);
}

TEST_F(OsProcessTest, MissingProgramIsReportedInForkedLogOfTheWorkingFolder)
{
  CwdKeeper keep;
  LogCapture log;
  std::string missing = dir.path("no_such_program");
  // True although the program doesn't exist: the fork worked, and only the child finds out that it
  // can't run the file. The child leaves its report in the folder it was started in; errno 2 is
  // ENOENT.
  EXPECT_TRUE(os::shell_execute(missing.c_str(), "", dir.root.c_str(), 0));
  EXPECT_EQ(log.count("os::shell_execute: Changed working directory to " + dir.root), 1);
  EXPECT_EQ(wait_for_file(dir.path(".forked_log")), "Error executing module " + missing + ", errno 2\n");

  // A working folder that can't be entered is noticed by the caller itself, so this call returns
  // false.
  EXPECT_FALSE(os::shell_execute(missing.c_str(), "", dir.path("no_folder").c_str(), 0));
  EXPECT_EQ(log.countPrefix("os::shell_execute: Failed to change working directory to " + dir.path("no_folder")), 1);
}

TEST_F(OsProcessTest, ProgramsAreFoundInPath)
{
  make_recorder(dir, "launcher_test_recorder");
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // The test folder goes first in PATH, and the program name has no slash, so it can be found only
  // by the search. PATH is restored before the checks.
  setenv("PATH", (dir.root + ":" + oldPath).c_str(), 1);
  bool ok = os::execute_process("launcher_test_recorder", "x", nullptr);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(wait_for_file(dir.path("args.txt")), "[x]\n");
}

TEST_F(OsProcessTest, TooManyArgumentsAreRefused)
{
  std::string rec = make_recorder(dir, "recorder");
  std::string params;
  for (int i = 0; i < 4095; i++)
    params += i ? " a" : "a";
  LogCapture log;
  // 4095 arguments, the program and the closing null make 4097 entries, which is refused before
  // the fork. Cutting the last " a" leaves 4094 arguments and 4096 entries, the largest count
  // shown to pass.
  EXPECT_FALSE(os::shell_execute(rec.c_str(), params.c_str(), nullptr, 0)); // 4095 + the program + the final null
  EXPECT_EQ(forked_pid(log), -1);
  params.resize(params.size() - 2);
  EXPECT_TRUE(os::shell_execute(rec.c_str(), params.c_str(), nullptr, 0));
  std::string args = wait_for_file(dir.path("args.txt"));
  EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 4094);
}

TEST_F(OsProcessTest, WaitingForOtherChildrenStillWorks)
{
  std::string rec = make_recorder(dir, "recorder");
  EXPECT_TRUE(os::shell_execute(rec.c_str(), "x", nullptr, 0));
  wait_for_file(dir.path("args.txt"));
  // The launcher's way of reaping its own children must not swallow the exit status of others. If
  // SIGCHLD were ignored, for instance, waitpid would fail here instead of returning the 3.
  pid_t pid = fork();
  if (pid == 0)
    _exit(3);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
}

TEST_F(OsProcessTest, OpenUrlPassesOneArgumentAndOnlyWebAddresses)
{
  make_recorder(dir, "xdg-open");
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.root + ":" + oldPath).c_str(), 1);
  LogCapture log;
  const char *refused[] = {nullptr, "", "-x", "file:///etc/passwd", "javascript:alert(1)", "/tmp/x.sh", "ftp://host/",
    "https://host/\nline"};
  for (const char *u : refused)
    EXPECT_FALSE(os::open_url(u)) << (u ? u : "(null)");
  EXPECT_EQ(forked_pid(log), -1);
  // The scheme is matched without regard to case, and the blank doesn't split the address, unlike
  // the parameters of shell_execute.
  bool ok = os::open_url("HTTPS://example.com/a b?x=-y");
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(wait_for_file(dir.path("args.txt")), "[HTTPS://example.com/a b?x=-y]\n");
}

TEST(OsQueries, PlatformAnswers)
{
  EXPECT_STREQ(os::get_platform_string(), "linux");
  // The answer is four zeros joined by the given separator, for an existing file and for a null
  // path alike.
  EXPECT_STREQ(os::get_exe_version("/proc/self/exe", '.').c_str(), "0.0.0.0");
  EXPECT_STREQ(os::get_exe_version(nullptr, ',').c_str(), "0,0,0,0");
  EXPECT_FALSE(os::is_another_instance_running());
  EXPECT_FALSE(os::is_nvidia());
  EXPECT_FALSE(os::is_windows_xp());
  EXPECT_FALSE(os::is_steamos());
}

namespace
{
struct BoxSeen
{
  std::string text, title;
  int buttons = -1;
  bool modal = false, watchdogCounting = true;
};
BoxSeen seen;
int boxAnswer = 1;
int record_box(const char *text, const char *title, int buttons)
{
  // The modal flag and the watchdog are read while the box is "open", because both are back to
  // normal once the message function returns. Without a watchdog it counts as running.
  seen = {text, title, buttons, gui::is_modal_window_active, app::watchdog ? app::watchdog->counting.load() : true};
  return boxAnswer;
}

struct AssertSeen
{
  std::string cond;
  int count = 0;
};
AssertSeen asserted;
// Records the failed condition and returns, so a test can check that an assertion fired and which
// one.
bool record_assert(bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *, int)
{
  asserted.cond = cond;
  asserted.count++;
  return false;
}

class OsBoxTest : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    prevHook = os::message_box_hook;
    os::message_box_hook = record_box;
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = record_assert;
    asserted = {};
    std::filesystem::create_directory(dir.path("assets"));
    // number_key holds an integer on purpose: the key is found, but its type is wrong for a text.
    dir.write("assets/loc_override.blk", "title_key:t=\"Overridden title\"\nnumber_key:i=5\n");
    // The file manager is given the relative path "assets", so the working folder must be the test
    // folder first.
    ASSERT_EQ(chdir(dir.root.c_str()), 0);
    app::file_manager = new FileManager("assets");
    app::watchdog = new NyWatchdog(30);
  }
  void TearDown() override
  {
    delete app::file_manager;
    app::file_manager = nullptr;
    delete app::watchdog;
    app::watchdog = nullptr;
    os::message_box_hook = prevHook;
    vgs_assertion_handler = prevAssert;
    LauncherFolderTest::TearDown();
  }
  // As a member it notes the folder before SetUp changes it and restores it after TearDown has
  // finished.
  CwdKeeper cwd;
  os::message_box_t prevHook = nullptr;
  vgs_assertion_handler_t prevAssert = nullptr;
};
} // namespace

TEST_F(OsBoxTest, QuestionIsTrueOnlyForTheSecondButton)
{
  boxAnswer = 1;
  EXPECT_TRUE(os::question_message("text_key", "title_key"));
  EXPECT_EQ(seen.buttons, 2);
  EXPECT_TRUE(seen.modal);
  EXPECT_FALSE(seen.watchdogCounting);
  EXPECT_FALSE(gui::is_modal_window_active);
  EXPECT_TRUE(app::watchdog->counting);
  // Only the answer 1 means yes; other numbers, zero and negative ones included, mean no.
  for (int answer : {2, 0, -1})
  {
    boxAnswer = answer;
    EXPECT_FALSE(os::question_message("text_key", "title_key")) << answer;
  }
}

TEST_F(OsBoxTest, OverrideBlockReplacesTextsAndMissingKeysFallBack)
{
  os::info_message("text_key", "title_key");
  EXPECT_EQ(seen.title, "Overridden title");
  // text_key isn't in the override block, so the text falls back to the one made for a missing
  // key.
  EXPECT_EQ(seen.text, get_fake_loc_for_missing_key("text_key"));
  EXPECT_FALSE(seen.text.empty());
  EXPECT_EQ(seen.buttons, 0);

  os::error_message("title_key", "number_key");
  EXPECT_EQ(seen.text, "Overridden title");
  EXPECT_EQ(seen.title, get_fake_loc_for_missing_key("number_key"));
  // The string key passes the type check and the integer key fails it, hence exactly one
  // assertion; the title still gets the fallback text.
  EXPECT_EQ(asserted.count, 1);
  EXPECT_EQ(asserted.cond, "locEnglishOverride.getParamType(locIndex) == DataBlock::TYPE_STRING");
}

namespace
{
struct Presser
{
  const char *label;
  bool pressed = false;
};

// Searches depth first and returns the first visible button with exactly this label, or null.
// Groups are searched but never matched themselves.
Fl_Button *find_button(Fl_Group *g, const char *label)
{
  for (int i = 0; i < g->children(); i++)
  {
    Fl_Widget *w = g->child(i);
    if (Fl_Group *sub = w->as_group())
    {
      if (Fl_Button *b = find_button(sub, label))
        return b;
    }
    else if (Fl_Button *b = dynamic_cast<Fl_Button *>(w); b && b->visible() && b->label() && !strcmp(b->label(), label))
      return b;
  }
  return nullptr;
}

// Runs from the event loop of the open box, while question_message is still waiting. Until a shown
// window has the button it schedules itself again; after the press it doesn't.
void press_when_shown(void *arg)
{
  Presser *p = (Presser *)arg;
  Fl_Window *w = Fl::first_window();
  Fl_Button *b = (w && w->shown()) ? find_button(w, p->label) : nullptr;
  if (!b)
  {
    Fl::repeat_timeout(0.05, press_when_shown, arg);
    return;
  }
  p->pressed = true;
  b->do_callback();
}
} // namespace

TEST(OsBoxOnScreen, QuestionBoxAnswersAsTheUserChose)
{
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "no X display";
  for (auto [label, answer] : {std::pair{"Yes", true}, std::pair{"No", false}})
  {
    Presser p{label};
    Fl::add_timeout(0.05, press_when_shown, &p);
    bool got = os::question_message("question_text", "question_title");
    // The timer holds a pointer to p, which ends with this pass of the loop, so no timer may be
    // left pending.
    Fl::remove_timeout(press_when_shown, &p);
    EXPECT_TRUE(p.pressed) << label;
    EXPECT_EQ(got, answer) << label;
  }
}
