// Launcher crash handling in child processes: fatal errors, crashes by signal, the report sender's
// command line and the crash counter.

#include "src/crashHandler.h"
#include "src/statSender.h"

#include <breakpad/binder.h>
#include <statsd/statsd.h>
#include <baseUtil/delayedAction.h>
#include <kernel/vestaArgv.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <vestaTest/childProcess.h>
#include <vestaTest/tempDir.h>
#include <vestaTest/textFiles.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <functional>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// The sender script writes to this number by name (>&9), so the two must change together.
constexpr int SENDER_FD = 9;
constexpr int RECORD_FD = 8;

// Child side: one unbuffered write for each record, since neither _exit nor a crash would flush a
// stream. A failed write is ignored and shows in the parent as a missing record.
void record(const std::string &s)
{
  std::string line = s + "\n";
  if (write(RECORD_FD, line.data(), line.size()) < 0)
    return;
}

// Runs inside the signal handler, so it uses only write and static text; building a std::string
// could allocate, which is not allowed there. The size less one leaves out the closing zero: 12
// bytes.
void record_signal_safe()
{
  static const char line[] = "signal stat\n";
  if (write(RECORD_FD, line, sizeof(line) - 1) < 0)
    return;
}

// What the sendStat hook answers. The child takes its copy at the fork, so a test sets this before
// run and puts it back afterwards.
bool stat_sender_present = true;
// Not null: the undefined-behaviour checks would stop a null store before it faults.
volatile int *volatile bad_address = (volatile int *)16;

// What the parent knows of an ended child: its wait status, the sender script's arguments and the
// hooks' records, one line each.
struct ChildRun
{
  int status = 0;
  std::vector<std::string> sender, records;
  // Gives the argument that follows the first one equal to opt. An option that is absent or stands
  // last gives <missing>.
  std::string after(const std::string &opt) const
  {
    for (size_t i = 0; i + 1 < sender.size(); i++)
      if (sender[i] == opt)
        return sender[i + 1];
    return "<missing>";
  }
  // A death by signal maps below -1000 and cannot pass for an exit code: SIGSEGV, 11 on Linux,
  // gives -1011.
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status); }
};

// Each test hands run a body that is meant to end the forked child; the parent then checks the
// records, the sender's arguments, the dump files and the log.
class LauncherCrash : public ::testing::Test
{
protected:
  vesta_test::TempDir tmp{"launcher_crash_"};
  std::string logs, sender;
  // The token must not reach the report, while -nocheck must get through, so a test can tell
  // removal of one argument from loss of all.
  std::vector<std::string> argv{"veslauncher", "/onetime_token=T0KEN", "-nocheck"};

  void SetUp() override
  {
    logs = tmp.path("logs");
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    sender = tmp.path("bpreport");
    // Prints its own path and then each argument on a line of its own, so an empty argument still
    // gives a line and after can pair options with values.
    tmp.write("bpreport", "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >&9\n");
    chmod(sender.c_str(), 0755);
  }

  ChildRun run(const std::function<void()> &body, bool with_sender = true)
  {
    int sp[2], rp[2];
    EXPECT_EQ(pipe(sp), 0);
    EXPECT_EQ(pipe(rp), 0);
    // Text still buffered here would be copied into the child and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0)
    {
      // The write ends first move to free numbers from 20 up. A pipe may itself have been given 8
      // or 9, and a direct dup2 could then close an end that is still needed.
      int s_w = fcntl(sp[1], F_DUPFD, 20), r_w = fcntl(rp[1], F_DUPFD, 20);
      for (int fd : {sp[0], sp[1], rp[0], rp[1]})
        close(fd);
      // A descriptor made by dup2 stays open across exec, which is how the sender script can write
      // to it.
      dup2(s_w, SENDER_FD);
      dup2(r_w, RECORD_FD);
      close(s_w);
      close(r_w);
      std::vector<char *> args;
      for (std::string &a : argv)
        args.push_back(a.data());
      args.push_back(nullptr);
      // The count leaves out the closing null. args lives in this frame, which the child leaves
      // only by ending.
      vgs_argc = int(args.size() - 1);
      vgs_argv = args.data();
      init_main_thread_id();
      start_classic_debug_system((logs + "/launcher.txt").c_str(), false);
      // The hooks stand in for the real watchdog, box and stat sender; the order of their records
      // is what the tests compare.
      crash_handler_hooks.exeVersion = [] { return "9.8.7.6"; };
      crash_handler_hooks.pauseWatchdog = [](bool p) { record(p ? "watchdog paused" : "watchdog resumed"); };
      crash_handler_hooks.errorMessage = [](const char *title, const char *text) {
        record(std::string("box ") + title + "|" + text + (is_main_thread() ? " (main thread)" : " (other thread)"));
      };
      crash_handler_hooks.sendStat = [](const char *name, int64_t v, int kind) {
        record("stat " + std::string(name) + " " + std::to_string(v) + " " + std::to_string(kind));
        return stat_sender_present;
      };
      crash_handler_hooks.sendCrashStatFromSignal = record_signal_safe;
      enable_breakpad();
      // The configuration can be null, as with reporting disabled, and the sender path is then not
      // set.
      if (with_sender && breakpad::get_configuration())
        breakpad::get_configuration()->senderPath = sender.c_str();
      body();
      // Reached only if the body returns; the 0 then fails a test that expects 1. _exit also keeps
      // the child from running the exit handlers inherited from the test program.
      _exit(0);
    }
    // While the parent holds a write end of its own, the reads below would never come to an end of
    // file.
    close(sp[1]);
    close(rp[1]);
    ChildRun r;
    // Both pipes are read before waitpid, as a child blocked on a full pipe would never end. This
    // read also lasts until the sender script has closed its descriptor. The records are not
    // drained meanwhile, so they must fit the pipe's buffer.
    r.sender = split_text_lines(read_fd_to_end(sp[0]));
    r.records = split_text_lines(read_fd_to_end(rp[0]));
    waitpid(pid, &r.status, 0);
    return r;
  }

  int dumpCount()
  {
    int n = 0;
    if (DIR *d = opendir(logs.c_str()))
    {
      while (dirent *e = readdir(d))
      {
        std::string s = e->d_name;
        // Adds 1 for a name that ends in .dmp with something before it: a.dmp counts, .dmp alone
        // does not.
        n += s.size() > 4 && s.compare(s.size() - 4, 4, ".dmp") == 0;
      }
      closedir(d);
    }
    return n;
  }
  std::string logText() { return read_file(logs + "/launcher.txt"); }
};

TEST_F(LauncherCrash, FatalErrorShowsBoxDumpsCountsAndExitsWithOne)
{
  ChildRun r = run([] {
    for (int i = 0; i < vgs_argc; i++) // as start-up logs its arguments
      debug("Command line argument: %s ", vgs_argv[i]);
    flush_debug_file();
    VES_FATAL("disk on fire %d", 5);
  });
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_THAT(r.records, ElementsAre("watchdog paused", "box Fatal error|disk on fire 5 (main thread)", "watchdog resumed",
                           "stat on_crash.occurences 1 0"));
  EXPECT_EQ(dumpCount(), 1);
  EXPECT_EQ(r.after("--Version"), "9.8.7.6");
  EXPECT_EQ(r.after("--ProductName"), "StormValeVeLauncher");
  EXPECT_EQ(r.after("--ReleaseChannel"), "dev");
  EXPECT_EQ(r.after("--Hang"), "0");
  EXPECT_EQ(r.after("--lang"), "en-US");
  EXPECT_EQ(r.after("--silent"), "0");
  EXPECT_EQ(r.after("--useragent"), "KX");
  EXPECT_EQ(r.after("--crashtype"), "Exception");
  EXPECT_EQ(r.after("--uid"), "0");
  // rfind from position 0 is a prefix test: the dump must lie in the logs folder.
  EXPECT_EQ(r.after("--dump_path").rfind(logs + "/", 0), 0u);
  for (const char *absent : {"--Comments", "--url", "--systemid", "--env"})
    EXPECT_THAT(r.sender, Not(Contains(absent)));
  // The token stays out of the command line and of the log handed over.
  auto dd = std::find(r.sender.begin(), r.sender.end(), "--");
  ASSERT_NE(dd, r.sender.end());
  // Skips the separator and the program's name, so of the three arguments in argv only -nocheck
  // may be left.
  EXPECT_THAT(std::vector<std::string>(dd + 2, r.sender.end()), ElementsAre("-nocheck"));
  std::string log_copy = read_file(r.after("--log"));
  EXPECT_THAT(log_copy, HasSubstr("disk on fire 5"));
  EXPECT_THAT(logText(), HasSubstr("T0KEN")) << "the fixture's own log keeps it, to show the copy differs";
  EXPECT_THAT(log_copy, Not(HasSubstr("T0KEN")));
  EXPECT_THAT(log_copy, HasSubstr("Command line argument: /onetime_token=<removed> "));
}

TEST_F(LauncherCrash, FatalErrorOnAWorkerThreadShowsTheBoxOnTheMainThread)
{
  ChildRun r = run([] {
    pthread_t t;
    pthread_create(&t, nullptr, [](void *) -> void * {
      VES_FATAL("worker failed");
      return nullptr;
    }, nullptr);
    // The box waits for the main thread to run it as a delayed action, so this loop must keep
    // turning; the fatal error ends it with the process.
    for (;;) // the main loop's delayed-action pass
      perform_delayed_actions();
  });
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_THAT(r.records, Contains("box Fatal error|worker failed (main thread)"));
  EXPECT_EQ(dumpCount(), 1);
}

TEST_F(LauncherCrash, CrashBySignalCountsThroughTheSignalSafeHookOnly)
{
  ChildRun r = run([] { *bad_address = 1; });
  EXPECT_EQ(r.exitCode(), 1);
  // The exact list also shows that the box, watchdog and sendStat hooks were not called.
  EXPECT_THAT(r.records, ElementsAre("signal stat"));
  EXPECT_EQ(dumpCount(), 1);
  EXPECT_EQ(r.after("--ProductName"), "StormValeVeLauncher");
}

// The real signal path: the launcher's hook sends the counter prepared at connect time to a collector on
// loopback, once, and the process still ends with 1.
TEST_F(LauncherCrash, CrashBySignalSendsOneCounterToTheCollector)
{
  // Closed on exec, so a sender started by a child does not inherit the collector's socket.
  const int sink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sink, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port is still 0 here, so the system picks a free one, and getsockname reads it back.
  ASSERT_EQ(bind(sink, (sockaddr *)&a, sizeof(a)), 0);
  ASSERT_EQ(getsockname(sink, (sockaddr *)&a, &len), 0);
  static int port;
  port = ntohs(a.sin_port);

  for (int signo : {SIGSEGV, SIGABRT})
  {
    static int sig;
    sig = signo;
    ChildRun r = run([] {
      static const char *words[] = {"dev", "launcher.linux", nullptr};
      // Exit code 3 tells a failed set-up from the 1 of a handled crash.
      if (!statsd::init(nullptr, words, "127.0.0.1", port) || !stat_sender_arm_crash_counter())
        _exit(3);
      // Replaces the recording hook that run installed, so it has to be done inside the body.
      crash_handler_hooks.sendCrashStatFromSignal = stat_sender_count_crash_from_signal;
      if (sig == SIGSEGV)
        *bad_address = 1;
      raise(sig);
    });
    EXPECT_EQ(r.exitCode(), 1) << signo;
    // The child has ended, so its datagram is queued already: read without waiting.
    std::vector<std::string> got;
    char buf[2048];
    // Reads until the queue is empty, so a counter sent twice would show as a second entry.
    for (ssize_t n; (n = recv(sink, buf, sizeof(buf), MSG_DONTWAIT)) > 0;)
      got.emplace_back(buf, size_t(n));
    EXPECT_THAT(got, ElementsAre("dev.launcher.linux.on_crash.occurences:1|c")) << signo;
    EXPECT_THAT(r.records, Not(Contains(HasSubstr("stat ")))) << "the signal path never uses the sender";
  }
  close(sink);
}

TEST_F(LauncherCrash, ReconfigureReplacesOnlyGivenFields)
{
  ChildRun r = run([] {
    reconfigure_breakpad("StormValeVeLauncher", "1.2.3.4");
    reconfigure_breakpad("StormValeVeLauncher", "");
    reconfigure_breakpad(nullptr, nullptr);
    force_dump("src/x.cpp", 3, "forced");
  });
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_EQ(r.after("--Version"), "1.2.3.4");
  EXPECT_EQ(r.after("--ProductName"), "StormValeVeLauncher");
  EXPECT_THAT(r.records, ElementsAre("stat on_crash.occurences 1 0")) << "force_dump shows no box";
}

TEST_F(LauncherCrash, MissingStatSenderIsLoggedInstead)
{
  stat_sender_present = false;
  ChildRun r = run([] { force_dump(nullptr, 0, "x"); });
  stat_sender_present = true;
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_THAT(logText(), HasSubstr("Could not send crash stat to statsd, because stat sender was already shut down"));
}

TEST_F(LauncherCrash, DisableBreakpadStillDumpsAndCountsWithoutSender)
{
  // The test framework builds a new fixture for each test, so the added option does not carry
  // over.
  argv.push_back("-disable_breakpad");
  ChildRun r = run([] { VES_FATAL("no sender"); }, false);
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_TRUE(r.sender.empty());
  EXPECT_EQ(dumpCount(), 1);
  EXPECT_THAT(r.records, Contains("stat on_crash.occurences 1 0"));
}

TEST_F(LauncherCrash, FatalAfterShutdownShowsBoxButWritesNoDump)
{
  ChildRun r = run([] {
    shutdown_breakpad();
    VES_FATAL("late failure");
  });
  // No stat record follows: after the shutdown the crash is not counted either.
  EXPECT_THAT(r.records, ElementsAre("watchdog paused", "box Fatal error|late failure (main thread)", "watchdog resumed"));
  EXPECT_EQ(dumpCount(), 0);
  EXPECT_TRUE(r.sender.empty());
  EXPECT_EQ(r.exitCode(), 1) << "the engine's own fatal path ends the process";
}
} // namespace

namespace
{
// A launcher folder where the logs folder cannot be made leaves the log without a folder: crash reporting is
// then off, and a fatal error still shows its box and ends the launcher as before.
TEST_F(LauncherCrash, NoLogFolderTurnsCrashReportsOffWithoutACheckBox)
{
  // run has already enabled reporting with a log folder, so the body shuts it down and enables it
  // again with none.
  ChildRun r = run([] {
    shutdown_breakpad();
    start_classic_debug_system(nullptr, false);
    enable_breakpad();
    record(breakpad::is_enabled() ? "reports on" : "reports off");
    VES_FATAL("later failure");
  });
  EXPECT_THAT(r.records,
    ElementsAre("reports off", "watchdog paused", "box Fatal error|later failure (main thread)", "watchdog resumed"));
  EXPECT_EQ(dumpCount(), 0);
  EXPECT_TRUE(r.sender.empty());
  EXPECT_EQ(r.exitCode(), 1);
}
} // namespace
