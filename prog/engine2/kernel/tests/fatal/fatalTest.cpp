/*
 * Drives failed checks, fatal errors, quitting and restarting in child processes, because these
 * paths end the process that takes them. The parent sets up a temporary folder, lets the child
 * open a log there and install hooks, then judges the run by exit status, log text and a marks
 * file that shows which hooks ran and in what order. Restart tests add a third stage: the
 * re-executed binary meets a static object that dumps its arguments before main. Tests of code
 * that returns to its caller run in the test process itself, so those that swap the global
 * assertion handler must put it back.
 */
#include <kernel/vestaFatal.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaArgv.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <kernel/stackHlp.h>
#include <kernel/vestaException.h>
#include <vestaTest/childProcess.h>
#include <fcntl.h>
#include <string.h>
#include <string>
#include <vector>
#include <thread>

// Restart probe: when this binary is started with "--restart-probe=<file>", it writes the arguments it got
// and exits before the test framework runs.
namespace
{
struct RestartProbe
{
  // Runs during static initialisation, so a restarted image is caught before main. Without the
  // probe argument it changes nothing and the tests start as usual.
  RestartProbe()
  {
    std::string cmd = read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    for (size_t p = 0; p < cmd.size();)
    {
      // Arguments in cmdline are ended by zero bytes: for "a\0b\0" the first pass takes "a" and
      // moves p to 2, the second takes "b" and moves p to 4, which ends the loop. A last argument
      // without its zero byte runs to the end of the text.
      size_t e = cmd.find('\0', p);
      if (e == std::string::npos)
        e = cmd.size();
      args.push_back(cmd.substr(p, e - p));
      p = e + 1;
    }
    for (const std::string &a : args)
      if (a.rfind("--restart-probe=", 0) == 0)
      {
        // 16 is the length of "--restart-probe=", so the path starts right after the equals sign.
        if (FILE *f = fopen(a.c_str() + 16, "wb"))
        {
          fprintf(f, "%d\n", (int)args.size());
          for (const std::string &x : args)
            fprintf(f, "%s\n", x.c_str());
          fclose(f);
        }
        // Ends the process even if the file could not be opened, so a restarted copy cannot run
        // the whole test suite again. Status 0 is what the restart tests expect from the child.
        _exit(0);
      }
  }
} restart_probe;

class Fatal : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    log = dir + "/test.log";
    marks = dir + "/marks.txt";
    // The hooks are plain function pointers and cannot capture the fixture, so mark() finds its
    // file through this static copy.
    marks_path = marks;
  }
  void TearDown() override
  {
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }

  // Child side: open the log and install the hooks that leave marks.
  void startChild()
  {
    // The log is opened first so that what follows can be logged. The hooks are set in the child,
    // which leaves the parent's globals as they were.
    start_classic_debug_system(log.c_str());
    init_quit_crit_sec();
    vgs_shutdown = [] { mark("shutdown"); };
    vgs_post_shutdown_handler = [] { mark("post_shutdown"); };
  }
  std::string logText() { return read_file(log); }
  std::string markText() { return read_file(marks); }

  // Opens, appends and closes on each call, so a mark is in the file even if the process ends
  // abruptly right after it, and the order of the lines is the order of the calls.
  static void mark(const char *what)
  {
    if (FILE *f = fopen(marks_path.c_str(), "ab"))
    {
      fprintf(f, "%s\n", what);
      fclose(f);
    }
  }

  std::string dir, log, marks;
  static std::string marks_path;
};
std::string Fatal::marks_path;

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
    n++;
  return n;
}
} // namespace

TEST_F(Fatal, FailedAssertionWithMessage)
{
  int status = run_in_child([&] {
    startChild();
    int i = 9, n = 3;
    // 9 < 3 is false, so the check fails. The argument 7 belongs to the message and differs from
    // i, which shows that the text comes from the format arguments and not from the condition.
    VES_ASSERTF(i < n, "bad index %d", 7);
    mark("continued");
  });
  EXPECT_EQ(status, 1);
  std::string text = logText();
  EXPECT_NE(text.find("FATAL ERROR:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("assert failed in "), std::string::npos) << text;
  EXPECT_NE(text.find("\"i < n\"\n\nbad index 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",operator()() :\n"), std::string::npos) << text; // raised inside the child lambda
  EXPECT_NE(text.find("Call stack ("), std::string::npos);
  EXPECT_NE(text.find("Exit with code 1\n"), std::string::npos);
  // An exact comparison: it also proves that "continued" was not written, so the failed check did
  // not return.
  EXPECT_EQ(markText(), "shutdown\npost_shutdown\n");
}

TEST_F(Fatal, VerifyWithoutMessage)
{
  int status = run_in_child([&] {
    startChild();
    VES_VERIFY(strlen("") == 1);
  });
  EXPECT_EQ(status, 1);
  EXPECT_NE(logText().find("verify failed in "), std::string::npos);
  EXPECT_NE(logText().find("\"strlen(\"\") == 1\"\n"), std::string::npos) << logText();
}

TEST_F(Fatal, PercentInSourceTextIsNotAConversion)
{
  int status = run_in_child([&] {
    startChild();
    // 3 % 2 is 1, so the left side is false and the printf in the condition is not run; it matters
    // here only as source text.
    int x = 3;
    // The condition holds "% " and "%d" that must print as written; only the message's "%d" takes the argument.
    VES_ASSERTF(x % 2 == 0 && printf("%d", x) < 0, "odd value %d", 5);
  });
  EXPECT_EQ(status, 1);
  std::string text = logText();
  EXPECT_NE(text.find("\"x % 2 == 0 && printf(\"%d\", x) < 0\"\n\nodd value 5\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("~("), std::string::npos) << text;
}

TEST_F(Fatal, PercentInFileAndFunctionNames)
{
  int status = run_in_child([&] {
    startChild();
    VestaSafeArg arg(11);
    // The handler is called directly because file and function names with percent signs are hard
    // to get from the macro. The first argument false selects the "assert" wording. The one
    // argument, 11, must go to the message's "%d" and not to the "%s" in the function name.
    default_assertion_handler(false, "src/100%done.cpp", 12, "fn_%s", "a%b", "value %d", &arg, 1);
  });
  EXPECT_EQ(status, 1);
  std::string text = logText();
  EXPECT_NE(text.find("assert failed in src/100%done.cpp:12,fn_%s() :\n\"a%b\"\n\nvalue 11\n"), std::string::npos) << text;
  // The position is printed a second time as the origin of the fatal error, in the form
  // "file,line:", and must keep its percent sign there as well.
  EXPECT_NE(text.find("src/100%done.cpp,12:\n"), std::string::npos) << text;
}

TEST_F(Fatal, AssertionTextIsCutAtTheBuffer)
{
  int status = run_in_child([&] {
    startChild();
    // The test looks for 100 characters followed by the dots and not for an exact length, so it
    // does not depend on the size of the buffer, only on 2000 characters being too many for it.
    std::string longCond(2000, 'c');
    default_assertion_handler(false, "f.cpp", 1, "fn", longCond.c_str(), nullptr, nullptr, 0);
  });
  EXPECT_EQ(status, 1);
  std::string text = logText();
  // Built in place: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
  std::string cut(100, 'c');
  cut += "...\n";
  EXPECT_NE(text.find(cut), std::string::npos);
}

TEST_F(Fatal, ReportLayoutAndOrigin)
{
  int status = run_in_child([&] {
    startChild();
    // The text this hook writes is added straight after the message, both in the log and in what
    // the report hook receives; room bounds the write.
    vgs_fill_fatal_context = [](char *buf, int room, bool terse) {
      EXPECT_FALSE(terse);
      return snprintf(buf, room, " [ctx]");
    };
    // Called after both shutdown hooks, as the order of the marks below shows. 12 is the length of
    // "Call stack (", so just the start of the stack text is compared.
    vgs_report_fatal_error = [](const char *title, const char *msg, const char *stack) {
      mark(title);
      mark(msg);
      mark(strncmp(stack, "Call stack (", 12) == 0 ? "stack ok" : "stack bad");
    };
    VestaSafeArg args[] = {VestaSafeArg("disk"), VestaSafeArg(3)};
    // The leading run of dots and slashes of both kinds is cut from the path, which leaves
    // "x/file.cpp" in the log.
    _core_fatal_fmt("./..\\/x/file.cpp", 42, true, "lost %s #%d", args, 2);
  });
  EXPECT_EQ(status, 1);
  std::string text = logText();
  EXPECT_NE(text.find("FATAL ERROR:\nx/file.cpp,42:\n    lost disk #3 [ctx]\nCall stack ("), std::string::npos) << text;
  EXPECT_EQ(markText(), "shutdown\npost_shutdown\nFATAL ERROR\nlost disk #3 [ctx]\nstack ok\n");
}

TEST_F(Fatal, FatalCopyIsWritten)
{
  int status = run_in_child([&] {
    startChild();
    VES_FATAL("copied %d", 1);
  });
  EXPECT_EQ(status, 1);
  std::string copy = read_file(std::string(get_log_filename() ? "" : "") + log + ".fatal");
  if (copy.empty()) // the fatal copy may live elsewhere in the log folder
  {
    // The star stands outside the quotes so that the shell expands it. If nothing matches, the
    // error text is dropped and the check below fails on an empty copy.
    copy = run_command("cat '" + dir + "'/*fatal* 2>/dev/null");
  }
  EXPECT_NE(copy.find("copied 1"), std::string::npos) << copy;
}

TEST_F(Fatal, ExitFormsAndStatuses)
{
  // A status of 255 is -1 as the parent sees it, since just the low eight bits of an exit code
  // survive. The forms that end with -1 run neither shutdown hook, hence their empty marks.
  struct Case
  {
    const char *name;
    void (*raise)();
    int status;
    const char *marks;
  } cases[] = {
    {"cfatal", [] { VES_CFATAL("c form %s", "x"); }, 1, "shutdown\npost_shutdown\n"},
    {"cfatal_x", [] { VES_CFATAL_X("c form %s", "x"); }, 255, ""},
    {"fatal_x", [] { VES_FATAL_X("typed %d", 1); }, 255, ""},
    {"quit 0", [] { quit_game(0); }, 0, "shutdown\npost_shutdown\n"},
    {"quit 3", [] { quit_game(3, false, nullptr); }, 3, "shutdown\npost_shutdown\n"},
    {"quit -1", [] { quit_game(-1); }, 255, ""},
  };
  for (const Case &c : cases)
  {
    // The cases share one folder. Without the removal, a case that leaves no marks would read
    // those of the case before it.
    remove(marks.c_str());
    remove(log.c_str());
    int status = run_in_child([&] {
      startChild();
      c.raise();
    });
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(markText(), c.marks) << c.name;
    // The log prints the signed code, so 255 is turned back into -1 before the search.
    EXPECT_NE(logText().find("Exit with code " + std::to_string(c.status == 255 ? -1 : c.status) + "\n"), std::string::npos)
      << c.name << "\n"
      << logText();
  }
}

TEST_F(Fatal, CancelledFatalReturnsAndALaterOneRunsAgain)
{
  int status = run_in_child([&] {
    startChild();
    // A static local needs no capture, so the lambda still converts to a function pointer. The
    // handler returns 1 > 1, false, for the first error, which cancels it, and 2 > 1, true, for
    // the second, which lets it end the process.
    static int calls = 0;
    vgs_fatal_handler = [](const char *msg, const char *, const char *, int) {
      mark(msg);
      return ++calls > 1;
    };
    VES_FATAL("first %d", 1);
    // The flag has to be down again after a cancelled error, or the next one would be taken for an
    // error raised inside a fatal error.
    EXPECT_FALSE(g_debug_is_in_fatal);
    mark("continued");
    VES_FATAL("second %d", 2);
    mark("not reached");
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(markText(), "first 1\ncontinued\nsecond 2\nshutdown\npost_shutdown\n");
  // The report is logged before the handler's answer takes effect, so the cancelled error is in
  // the log too.
  EXPECT_EQ(count_of(logText(), "FATAL ERROR:\n"), 2u);
}

TEST_F(Fatal, HookRaisingFatalIsNotReentered)
{
  int status = run_in_child([&] {
    startChild();
    vgs_report_fatal_error = [](const char *, const char *msg, const char *) {
      mark(msg);
      // Raised while the outer error is being reported. It reaches the log, which makes two
      // reports there, but the hook is not called a second time, so "inner" is missing from the
      // marks.
      VES_FATAL("inner");
    };
    VES_FATAL("outer");
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(count_of(markText(), "outer"), 1u);
  EXPECT_EQ(count_of(markText(), "inner"), 0u) << markText();
  EXPECT_EQ(count_of(logText(), "FATAL ERROR:\n"), 2u);
}

TEST_F(Fatal, NoHandlerMeansFailedChecksAreIgnored)
{
  // This test runs in the test process, so the handler is saved and restored for the tests after
  // it.
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  vgs_assertion_handler = nullptr;
  int reached = 0;
  VES_ASSERT(reached == 1);
  VES_ASSERTF(false, "ignored %d", 1);
  reached = 1;
  vgs_assertion_handler = prev;
  EXPECT_EQ(reached, 1);
}

TEST_F(Fatal, HandlerAskingForStopEndsTheProcessAbnormally)
{
  // Empties the buffer before the fork; otherwise parent and child could both write out the same
  // pending text.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0)
  {
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *, int) {
      return true;
    };
    // pid is 0 in the child, so the check fails and the handler's true asks for a stop. If the
    // check returned, _exit(0) would make it a normal exit and the parent's test for a signal
    // would fail.
    VES_ASSERT(pid != 0);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFSIGNALED(st));
}

TEST_F(Fatal, RestartReExecutesOwnImageWithSameArguments)
{
  std::string probe = dir + "/probe.txt";
  std::string probeArg = "--restart-probe=" + probe;
  int status = run_in_child([&] {
    startChild();
    // A relative program name that does not exist in the folder we move to.
    std::vector<std::string> argStore = {"./no_such_program_here", probeArg, "--same"};
    // The pointers are taken once argStore is complete, because adding a string could move the
    // others and leave them dangling.
    std::vector<char *> argv;
    for (std::string &a : argStore)
      argv.push_back(a.data());
    vgs_init_argv((int)argv.size(), argv.data());
    if (chdir(dir.c_str()) != 0)
      _exit(90);
    const char *extra[] = {"extra1", "extra2", nullptr};
    // Since argv[0] cannot be resolved from the new folder, the restart has to find its image in
    // another way. The three original arguments come first and the two extra ones follow, which
    // gives the probe's count of 5.
    quit_game(0, true, extra);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(probe), "5\n./no_such_program_here\n" + probeArg + "\n--same\nextra1\nextra2\n");
  EXPECT_EQ(markText(), "shutdown\npost_shutdown\n");
}

TEST_F(Fatal, RestartKeepsAtMostThirtyOneArguments)
{
  std::string probe = dir + "/probe.txt";
  std::string probeArg = "--restart-probe=" + probe;
  int status = run_in_child([&] {
    startChild();
    std::vector<std::string> argStore = {"prog", probeArg};
    // Makes 42 arguments. The first 31 are kept: "prog", the probe argument and a0 to a28. That
    // leaves no room for the extra one.
    for (int i = 0; i < 40; i++)
      argStore.push_back(std::string("a").append(std::to_string(i)));
    std::vector<char *> argv;
    for (std::string &a : argStore)
      argv.push_back(a.data());
    vgs_init_argv((int)argv.size(), argv.data());
    const char *extra[] = {"extra", nullptr};
    quit_game(-1, true, extra);
  });
  EXPECT_EQ(status, 0);
  std::string got = read_file(probe);
  EXPECT_EQ(got.rfind("31\nprog\n" + probeArg + "\na0\n", 0), 0u) << got;
  EXPECT_NE(got.find("\na28\n"), std::string::npos);
  EXPECT_EQ(got.find("a29"), std::string::npos);
  EXPECT_EQ(got.find("extra"), std::string::npos);
}

TEST(Argv, KeepsCopies)
{
  char a0[] = "prog", a1[] = "-x:1";
  char *argv[] = {a0, a1};
  vgs_init_argv(2, argv);
  // Changing the caller's array afterwards shows that the stored arguments do not point into it.
  a1[0] = '?';
  ASSERT_EQ(vgs_argc, 2);
  EXPECT_STREQ(vgs_argv[0], "prog");
  EXPECT_STREQ(vgs_argv[1], "-x:1");
  EXPECT_EQ(vgs_argv[2], nullptr);
}

TEST(CallStack, TextForms)
{
  char buf[256];
  EXPECT_STREQ(stackhlp_get_call_stack(buf, sizeof(buf), nullptr, 8), "n/a");

  void *stack[16];
  int n = stackhlp_fill_stack(stack, 16, 0);
  ASSERT_GT(n, 0);
  // Slots past the captured frames must hold the empty marker.
  for (int i = n; i < 16; i++)
    EXPECT_EQ(stack[i], VES_STACK_EMPTY_SLOT);

  char small[10];
  stackhlp_get_call_stack(small, sizeof(small), stack, 16);
  // Nine characters and the ending zero fill the ten bytes: the text is cut, not overrun.
  EXPECT_STREQ(small, "Call stac");

  EXPECT_STREQ(stackhlp_get_call_stack(buf, sizeof(buf), stack, 0), "Call stack (0 frames):\n");

  char full[8192];
  stackhlp_get_call_stack(full, sizeof(full), stack, 16);
  EXPECT_EQ(strncmp(full, ("Call stack (" + std::to_string(n) + " frames):\n  ").c_str(), 20), 0) << full;
  // One line break for the header and one for each of the n frames.
  EXPECT_EQ(std::count(full, full + strlen(full), '\n'), n + 1);

  void *none[4];
  // A null context gives no frames, yet the slots are still filled up to the last one.
  EXPECT_EQ(stackhlp_fill_stack_exact(none, 4, nullptr), 0);
  EXPECT_EQ(none[3], VES_STACK_EMPTY_SLOT);
  EXPECT_EQ(stackhlp_get_bp(), nullptr);
}

TEST(Exception, CarriesCodeTextAndStack)
{
  try
  {
    throw VestaException(2, "read error");
  }
  catch (const VestaException &e)
  {
    EXPECT_EQ(e.code(), 2);
    EXPECT_STREQ(e.desc(), "read error");
    EXPECT_NE(e.stack[0], VES_STACK_EMPTY_SLOT);
  }
  EXPECT_EQ(VestaHwException::setHandler("x"), -1);
}

TEST(DemoMode, IdleTimeout)
{
  EXPECT_FALSE(vesta_is_demo_mode());
  EXPECT_FALSE(vesta_demo_check_idle_timeout());
  vesta_force_demo_mode(true, 0);
  EXPECT_FALSE(vesta_demo_check_idle_timeout()); // no timeout set
  // The state is global, so each step builds on the last. 20 ms of sleep outlast a timeout of 5,
  // while 100000 cannot run out during the test. With the mode off, even an expired timeout of 1
  // is not reported.
  vesta_force_demo_mode(true, 5);
  EXPECT_TRUE(vesta_is_demo_mode());
  sleep_msec(20);
  EXPECT_TRUE(vesta_demo_check_idle_timeout());
  vesta_demo_reset_idle_timer();
  vesta_force_demo_mode(true, 100000);
  EXPECT_FALSE(vesta_demo_check_idle_timeout());
  vesta_force_demo_mode(false, 1);
  sleep_msec(5);
  EXPECT_FALSE(vesta_demo_check_idle_timeout());
}

TEST_F(Fatal, DumpStackLogsAtDebugLevel)
{
  int status = run_in_child([&] {
    startChild();
    debug_dump_stack("where");
    debug_dump_stack();
    // _exit writes out no buffers, so the log must be flushed by hand.
    flush_debug_file();
    _exit(0);
  });
  EXPECT_EQ(status, 0);
  std::string text = logText();
  EXPECT_NE(text.find("where: Call stack ("), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "Call stack ("), 2u);
}

TEST_F(Fatal, SecondFailingThreadWaitsOnTheQuitLock)
{
  int status = run_in_child([&] {
    startChild();
    vgs_fatal_handler = [](const char *msg, const char *, const char *, int) {
      mark(msg);
      // The fatal path holds the quit lock here: a second failing thread must wait for it.
      std::thread([] { VES_FATAL("second thread"); }).detach();
      // Gives the second thread time to reach the lock. It is detached because joining it here
      // would deadlock: it waits for a lock that this thread holds.
      sleep_msec(200);
      return true;
    };
    VES_FATAL("first thread");
  });
  EXPECT_EQ(status, 1);
  std::string text = logText();
  EXPECT_EQ(count_of(text, "FATAL ERROR:\n"), 1u) << text;
  EXPECT_NE(text.find("enter_quit_critsec"), std::string::npos) << text;
  EXPECT_EQ(markText(), "first thread\nshutdown\npost_shutdown\n");
}

namespace
{
int checked_half(int v)
{
  VES_ASSERT_RETURN(v % 2 == 0, -1);
  return v / 2;
}
// Returns the index of the first negative value, or n if there is none. Zeros are reported and
// skipped when the handler allows it.
int first_negative(const int *v, int n)
{
  int i = 0;
  for (; i < n; i++)
  {
    VES_ASSERT_CONTINUE(v[i] != 0);
    if (v[i] < 0)
      break;
  }
  return i;
}
int captured_calls = 0;
std::string captured_kind_cond;
// Returns false so that the checking macros carry on with their own fallback, and keeps the kind
// and text of the latest failure.
bool capture(bool verify, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *, int)
{
  captured_calls++;
  captured_kind_cond = std::string(verify ? "verify:" : "assert:") + cond;
  return false;
}
} // namespace

TEST(CheckMacros, ContinueAfterReportWhenHandlerAllows)
{
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  vgs_assertion_handler = &capture;
  captured_calls = 0;
  EXPECT_EQ(checked_half(8), 4);
  EXPECT_EQ(captured_calls, 0);
  EXPECT_EQ(checked_half(7), -1);
  EXPECT_EQ(captured_kind_cond, "assert:v % 2 == 0");
  int values[] = {3, 0, 5, -1, 2};
  EXPECT_EQ(first_negative(values, 5), 3);
  // One failure comes from checked_half(7), the other from the 0 in the array.
  EXPECT_EQ(captured_calls, 2);
  int evaluated = 0;
  // The expression must run exactly once even though the check fails: evaluated becomes 1, and 1
  // == 2 is false.
  VES_VERIFY(++evaluated == 2);
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(captured_kind_cond, "verify:++evaluated == 2");
  VES_ASSERT_FAIL("always %d", 1);
  EXPECT_EQ(captured_kind_cond, "assert:0");
  vgs_assertion_handler = prev;
}

TEST_F(Fatal, HwExceptionReportGoesToConsoleAndMayTerminate)
{
  std::string out = dir + "/console.txt";
  int status = run_in_child([&] {
    FILE *f = fopen(out.c_str(), "wb");
    // The console handle is a FILE pointer passed as an integer.
    set_debug_console_handle((intptr_t)f);
    VestaException e(5, "access violation");
    VestaHwException::reportException(e, false);
    // With true the call ends the process with status 2, so the _exit(0) below is not reached; the
    // call before it, with false, returns. That is why the text appears twice.
    VestaHwException::reportException(e, true);
    _exit(0);
  });
  EXPECT_EQ(status, 2);
  EXPECT_EQ(read_file(out), "reportException: code=5access violationreportException: code=5access violation");
}
