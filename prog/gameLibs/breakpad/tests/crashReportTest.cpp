// Crash reports end to end: a child process crashes (or asks for a dump), our writer leaves a minidump,
// and a stub report sender records the command line it was started with.

#include <breakpad/binder.h>
#include "../minidump/minidumpWriter.h"
#include "minidumpReader.h"

#include <kernel/vestaArgv.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/childProcess.h>
#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>
#include <vestaTest/textFiles.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// Must match the "9" in the stub script that SetUp writes. run() puts the write end of a pipe on
// this number in the child, and dup2 leaves close-on-exec off, so a sender started from there
// inherits it.
constexpr int SENDER_FD = 9;   // the stub sender writes its arguments here
constexpr int CALLBACK_FD = 8; // the crash callbacks write what they saw here

// readlink adds no terminator, so the string is built from the returned length. A failed read
// gives an empty string.
std::string exe_path()
{
  char buf[4096] = {};
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Callbacks write "<name> <dumpWritten> <message>\n" with async-signal-safe calls only.
void report_callback(const char *name, const breakpad::CrashInfo &ci)
{
  // A line longer than 512 bytes is cut and loses its newline, so it would run into the next
  // callback's line. The messages used by these tests stay well below that.
  char line[512];
  size_t n = 0;
  for (const char *s : {name, ci.dumpWritten ? " 1 " : " 0 ", ci.message ? ci.message : "(null)", "\n"})
    for (; *s && n < sizeof(line); s++)
      line[n++] = *s;
  if (write(CALLBACK_FD, line, n) < 0)
    return;
}
void on_filter(const breakpad::CrashInfo &ci) { report_callback("filter", ci); }
void on_notify(const breakpad::CrashInfo &ci) { report_callback("notify", ci); }
void on_cleanup(const breakpad::CrashInfo &ci) { report_callback("cleanup", ci); }

// What run() gathers from one child. status is the raw waitpid value, to be decoded with
// WIFSIGNALED, WIFEXITED and the like, and pid is only a number to compare with, since the child
// has been reaped by then.
struct ChildRun
{
  int status = 0;
  pid_t pid = 0;
  std::vector<std::string> senderArgs; // empty when no sender ran
  std::vector<std::string> callbacks;
  std::string stderrText;

  // Returns the value after the first match only; for {"--Hang", "0"} and "--Hang" that is "0".
  // The bound i + 1 < size() covers both an empty list and an option in last place, and
  // "<missing>" then makes a comparison fail readably.
  std::string argAfter(const std::string &opt) const
  {
    for (size_t i = 0; i + 1 < senderArgs.size(); i++)
      if (senderArgs[i] == opt)
        return senderArgs[i + 1];
    return "<missing>";
  }
};

// Each test gets its own folder with a dump directory, a stub sender and a small log. A test may
// change argv before it calls run(), which forks, lets the body crash or ask for a dump, and
// returns what came back through the pipes. Breakpad is started inside the body, so the test
// process itself stays without handlers.
class CrashReport : public ::testing::Test
{
protected:
  vesta_test::TempDir tmp{"bpad_test_"};
  std::string dumps, sender, logFile;
  std::vector<std::string> argv{"crasher"};

  void SetUp() override
  {
    ASSERT_FALSE(tmp.root.empty());
    dumps = tmp.path("logs");
    ASSERT_EQ(mkdir(dumps.c_str(), 0700), 0);
    sender = tmp.path("bpreport");
    // Prints its own path and then each argument on a line of its own, so senderArgs[0] is the
    // sender path. printf '%s' keeps backslashes as they are, which the quoted arguments depend
    // on. An argument with a newline in it would arrive as two entries.
    tmp.write("bpreport", "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >&9\n");
    // Without the execute bit the script could not be started as a program.
    chmod(sender.c_str(), 0755);
    logFile = dumps + "/launcher.log";
    // The token line matters twice: it stays untouched when no secret markers are configured, and
    // its value is replaced in a copy when they are.
    tmp.write("logs/launcher.log", "line one\nCommand line argument: /onetime_token=SECRET42 \nend\n");
  }

  breakpad::Configuration config()
  {
    breakpad::Configuration cfg;
    cfg.dumpDir = dumps.c_str();
    cfg.senderPath = sender.c_str();
    cfg.logFile = logFile.c_str();
    cfg.silent = false;
    cfg.filterCallback = on_filter;
    cfg.notifyCallback = on_notify;
    cfg.cleanupCallback = on_cleanup;
    // Drops whatever folders the configuration starts with, so that the attachment tests depend on
    // the temporary root alone.
    cfg.reportFolders.clear();
    cfg.reportFolders.push_back(String(tmp.root.c_str()));
    return cfg;
  }

  // Runs body in a child with the argument table set to argv; collects what the sender and callbacks wrote.
  ChildRun run(const std::function<void()> &body)
  {
    // One pipe each for the sender's arguments, the callback lines and the child's stderr.
    int sp[2], cp[2], ep[2];
    EXPECT_EQ(pipe(sp), 0);
    EXPECT_EQ(pipe(cp), 0);
    EXPECT_EQ(pipe(ep), 0);
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0)
    {
      // Move the pipe ends out of the way first: one of them may already sit on a target number.
      int s_w = fcntl(sp[1], F_DUPFD, 20), c_w = fcntl(cp[1], F_DUPFD, 20), e_w = fcntl(ep[1], F_DUPFD, 20);
      // The child must keep no spare write ends: the parent sees the end of a pipe only when the
      // last copy of its write end is closed.
      for (int fd : {sp[0], sp[1], cp[0], cp[1], ep[0], ep[1]})
        close(fd);
      dup2(s_w, SENDER_FD);
      dup2(c_w, CALLBACK_FD);
      dup2(e_w, 2);
      for (int fd : {s_w, c_w, e_w})
        close(fd);
      // The table points into the strings of argv, so both must stay alive while body runs. The
      // closing null is not counted: {"crasher"} gives two entries and vgs_argc 1.
      std::vector<char *> args;
      for (std::string &a : argv)
        args.push_back(a.data());
      args.push_back(nullptr);
      vgs_argc = int(args.size() - 1);
      vgs_argv = args.data();
      body();
      // Reached only when body returns. _exit skips the exit handlers and static destructors that
      // the child copied from the test process, so it cannot go on as a second test runner.
      _exit(0);
    }
    // As long as the parent held these write ends itself, the reads below would never come to an
    // end.
    close(sp[1]);
    close(cp[1]);
    close(ep[1]);
    ChildRun r;
    r.pid = pid;
    // The pipes are drained before waitpid, because a child blocked on a full pipe would never
    // exit. The end of this pipe also waits for a started sender that inherited the descriptor, so
    // its output is complete even if it outlives the child.
    std::string s = read_fd_to_end(sp[0]);
    r.callbacks = split_text_lines(read_fd_to_end(cp[0]));
    r.stderrText = read_fd_to_end(ep[0]);
    waitpid(pid, &r.status, 0);
    r.senderArgs = split_text_lines(s);
    return r;
  }

  // ext must be four characters long, as it is compared with the last four of the name. A file
  // called just ".dmp" is left out by the size check. Paths come in directory order, which is not
  // sorted, and a folder that cannot be opened gives an empty list.
  std::vector<std::string> dumpFiles(const char *ext = ".dmp")
  {
    std::vector<std::string> out;
    if (DIR *d = opendir(dumps.c_str()))
    {
      while (dirent *e = readdir(d))
      {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ext) == 0)
          out.push_back(dumps + "/" + n);
      }
      closedir(d);
    }
    return out;
  }
};

// ---- crashes of several kinds ---------------------------------------------------------------------

// Not null: the undefined-behaviour checks would stop a null store before it faults.
volatile int *volatile null_ptr = (volatile int *)16;
// Volatile, so the compiler cannot take the recursion for endless and must keep the return path.
volatile bool keep_going = true;
// Uses up the stack for the overflow case. The volatile pad makes each frame at least 1024 bytes,
// and reading pad[0] after the call keeps it from becoming a loop. An 8 MB stack is gone within
// about 8192 calls, long before depth could overflow.
int recurse(int depth)
{
  volatile char pad[1024];
  pad[0] = char(depth);
  return keep_going ? recurse(depth + 1) + pad[0] : 0;
}
void *crash_thread(void *) { *null_ptr = 1; return nullptr; }

// One way to die and what the dump should then say. name is more than a label: the test compares
// it with "other thread" and "stack overflow" to choose its expectations, so renaming those rows
// changes what is checked.
struct CrashCase
{
  const char *name;
  int signal;
  // True when the fault address must be 16, the address held by null_ptr.
  bool faultAtNull;
  void (*crash)();
};

// Signals sent by raise or abort carry no faulting address, and a stack overflow faults near the
// stack pointer, so those rows leave faultAtNull false. SIGILL for __builtin_trap holds on x86, in
// line with the AMD64 context read by the test.
const CrashCase crash_cases[] = {
  {"null write", SIGSEGV, true, [] { *null_ptr = 7; }},
  {"abort", SIGABRT, false, [] { abort(); }},
  {"trap", SIGILL, false, [] { __builtin_trap(); }},
  {"raised FPE", SIGFPE, false, [] { raise(SIGFPE); }},
  {"bus error sent", SIGBUS, false, [] { raise(SIGBUS); }},
  {"stack overflow", SIGSEGV, false, [] { recurse(0); }},
  {"other thread", SIGSEGV, true, [] {
     pthread_t t;
     pthread_create(&t, nullptr, crash_thread, nullptr);
     // Keeps the main thread waiting, so the process cannot leave before the other thread has
     // crashed.
     pthread_join(t, nullptr);
   }},
};

class CrashKinds : public CrashReport, public ::testing::WithParamInterface<CrashCase>
{};

// Follows one crash from the outside in: the child's exit status, the callback order, the sender's
// arguments, then the dump stream by stream. The ASSERT lines guard the reads after them, since a
// missing stream or a wrong size would make the later values meaningless.
TEST_P(CrashKinds, WritesDumpStartsSenderAndDiesOfTheSignal)
{
  const CrashCase &c = GetParam();
  ChildRun r = run([&] {
    breakpad::init(breakpad::Product(true), config());
    c.crash();
  });
  ASSERT_TRUE(WIFSIGNALED(r.status)) << c.name << " status " << r.status;
  EXPECT_EQ(WTERMSIG(r.status), c.signal);
  // The filter runs before the dump is written and so reports 0; the other two run after it and
  // report 1. "Exception" is the message when the crash brings none of its own.
  EXPECT_THAT(r.callbacks, ElementsAreArray({"filter 0 Exception", "notify 1 Exception", "cleanup 1 Exception"}));

  ASSERT_FALSE(r.senderArgs.empty());
  EXPECT_EQ(r.senderArgs[0], sender);
  std::string dump_path = r.argAfter("--dump_path");
  EXPECT_EQ(dump_path.rfind(dumps + "/", 0), 0u) << dump_path;
  EXPECT_EQ(dumpFiles().size(), 1u);

  MinidumpReader md;
  // tmp.read takes a path relative to the root, so the root and the slash after it are cut off:
  // with root "/tmp/x", substr(7) of "/tmp/x/logs/a.dmp" is "logs/a.dmp".
  ASSERT_TRUE(md.load(tmp.read(dump_path.substr(tmp.root.size() + 1)))) << md.error;
  using namespace minidump;
  const MDRawDirectory *exc_d = md.stream(MD_EXCEPTION_STREAM);
  ASSERT_NE(exc_d, nullptr);
  MDRawExceptionStream exc;
  ASSERT_TRUE(md.get(exc_d->location.rva, exc));
  EXPECT_EQ(exc.exception_record.exception_code, uint32_t(c.signal));
  if (c.faultAtNull)
  {
    EXPECT_EQ(exc.exception_record.exception_address, 16u);
  }

  const MDRawDirectory *thr_d = md.stream(MD_THREAD_LIST_STREAM);
  ASSERT_NE(thr_d, nullptr);
  uint32_t nthreads = 0;
  MDRawThread th;
  ASSERT_TRUE(md.get(thr_d->location.rva, nthreads));
  ASSERT_EQ(nthreads, 1u);
  // The list is a 32-bit count followed directly by the thread records, hence the offset of 4. The
  // memory and module lists below are laid out the same way.
  ASSERT_TRUE(md.get(thr_d->location.rva + 4, th));
  EXPECT_EQ(th.thread_id, exc.thread_id);
  // On Linux the main thread's id equals the process id, so only a crash on a second thread may
  // differ from r.pid.
  if (strcmp(c.name, "other thread") == 0)
    EXPECT_NE(th.thread_id, uint32_t(r.pid));
  else
    EXPECT_EQ(th.thread_id, uint32_t(r.pid)); // the main thread of the child
  MDRawContextAMD64 ctx;
  ASSERT_EQ(th.thread_context.data_size, sizeof(ctx));
  ASSERT_TRUE(md.get(th.thread_context.rva, ctx));
  EXPECT_EQ(ctx.context_flags, MD_CONTEXT_AMD64_FULL);
  EXPECT_NE(ctx.rip, 0u);
  ASSERT_GT(th.stack.memory.data_size, 0u);
  ASSERT_TRUE(md.inFile(th.stack.memory));
  const std::string stack_bytes = md.data.substr(th.stack.memory.rva, th.stack.memory.data_size);
  EXPECT_NE(stack_bytes.find_first_not_of('\0'), std::string::npos) << "the stack was copied, not left as zeros";
  // After an overflow rsp lies below the saved range. The subtraction is unsigned, so it checks
  // both sides at once: start 0x7000 and rsp 0x6ff0 give 16, while an rsp above the start wraps to
  // a huge number and fails the 1 MiB limit.
  if (strcmp(c.name, "stack overflow") == 0) // the fault hit below the stack mapping: its bottom is kept
    EXPECT_LT(th.stack.start_of_memory_range - ctx.rsp, 1u << 20);
  else
    EXPECT_GE(ctx.rsp, th.stack.start_of_memory_range);
  EXPECT_LT(ctx.rsp, th.stack.start_of_memory_range + th.stack.memory.data_size);

  // The memory list has to name the same range as the thread's stack.
  const MDRawDirectory *mem_d = md.stream(MD_MEMORY_LIST_STREAM);
  ASSERT_NE(mem_d, nullptr);
  uint32_t nmem = 0;
  MDMemoryDescriptor range;
  ASSERT_TRUE(md.get(mem_d->location.rva, nmem));
  ASSERT_EQ(nmem, 1u);
  ASSERT_TRUE(md.get(mem_d->location.rva + 4, range));
  EXPECT_EQ(range.start_of_memory_range, th.stack.start_of_memory_range);

  const MDRawDirectory *sys_d = md.stream(MD_SYSTEM_INFO_STREAM);
  ASSERT_NE(sys_d, nullptr);
  MDRawSystemInfo sys;
  ASSERT_TRUE(md.get(sys_d->location.rva, sys));
  EXPECT_EQ(sys.platform_id, MD_OS_LINUX);
  EXPECT_EQ(sys.processor_architecture, MD_CPU_ARCHITECTURE_AMD64);
  EXPECT_THAT(md.str(sys.csd_version_rva), Not(""));

  const MDRawDirectory *mod_d = md.stream(MD_MODULE_LIST_STREAM);
  ASSERT_NE(mod_d, nullptr);
  uint32_t nmod = 0;
  ASSERT_TRUE(md.get(mod_d->location.rva, nmod));
  // The exact size shows that the records follow the count without padding, which the index
  // arithmetic in the loop relies on.
  ASSERT_EQ(mod_d->location.data_size, 4 + nmod * sizeof(MDRawModule));
  bool found_exe = false, rip_in_module = false;
  for (uint32_t i = 0; i < nmod; i++)
  {
    MDRawModule m;
    ASSERT_TRUE(md.get(mod_d->location.rva + 4 + i * sizeof(MDRawModule), m));
    // Must stay ahead of the continue below, because rip may lie in any module: for abort or raise
    // it is usually inside the C library, not the executable. The end of the range is exclusive.
    rip_in_module |= ctx.rip >= m.base_of_image && ctx.rip < m.base_of_image + m.size_of_image;
    if (md.str(m.module_name_rva) != exe_path())
      continue;
    found_exe = true;
    uint32_t sig = 0;
    ASSERT_GE(m.cv_record.data_size, 8u);
    ASSERT_TRUE(md.get(m.cv_record.rva, sig));
    EXPECT_EQ(sig, MD_CVINFOELF_SIGNATURE);
  }
  EXPECT_TRUE(found_exe);
  EXPECT_TRUE(rip_in_module) << std::hex << ctx.rip;
  // A plain crash carries no assertion record; only a dump requested with assertion details does.
  EXPECT_EQ(md.stream(MD_ASSERTION_INFO_STREAM), nullptr);
}

// Test names may hold only letters, digits and underscores, so "null write" becomes "null_write".
// The results must also stay unique.
INSTANTIATE_TEST_SUITE_P(Signals, CrashKinds, ::testing::ValuesIn(crash_cases),
  [](const ::testing::TestParamInfo<CrashCase> &i) {
    std::string n = i.param.name;
    for (char &ch : n)
      if (!isalnum((unsigned char)ch))
        ch = '_';
    return n;
  });

// ---- the sender's command line ---------------------------------------------------------------------

TEST_F(CrashReport, RequestedDumpGivesTheFullCommandLineAndAssertionRecord)
{
  // The argument with a space shows the quoting: it reaches the sender as \"a b\", backslashes
  // included, while "plain" stays bare. The first entry, "crasher", is replaced by the real
  // executable path.
  argv = {"crasher", "a b", "plain"};
  ChildRun r = run([&] {
    breakpad::init(breakpad::Product(true), config());
    breakpad::CrashInfo ci;
    ci.message = "src/kernel/file.cpp,12: bad";
    ci.file = "src/kernel/file.cpp";
    ci.line = 12;
    breakpad::dump(ci);
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  // Built from the same executable as the child, so its build stamp is the one the child sends.
  breakpad::Product defaults(true);
  // Startup time, log and dump path are filled in from the actual run, so the list fixes their
  // place and not their value; the log path is checked separately below. A missing option would
  // put "<missing>" here and fail the match.
  std::vector<std::string> expected = {sender, "--Version", "0.0.0.0", "--ProductName", "Unknown", "--BuildID",
    defaults.buildId.str(), "--StartupTime", r.argAfter("--StartupTime"), "--ReleaseChannel", "dev", "--Hang", "0", "--lang",
    "en-US", "--log", r.argAfter("--log"), "--silent", "0", "--dump_path", r.argAfter("--dump_path"), "--useragent",
    "Breakpad/1.1", "--crashtype", "Exception", "--uid", "0", "--", exe_path(), "\\\"a b\\\"", "plain"};
  EXPECT_THAT(r.senderArgs, ElementsAreArray(expected));
  EXPECT_EQ(r.argAfter("--log"), logFile) << "without secret markers the log itself is handed over";
  EXPECT_THAT(r.callbacks, ElementsAreArray({"filter 0 src/kernel/file.cpp,12: bad", "notify 1 src/kernel/file.cpp,12: bad",
                             "cleanup 1 src/kernel/file.cpp,12: bad"}));

  MinidumpReader md;
  ASSERT_TRUE(md.load(read_file(r.argAfter("--dump_path")))) << md.error;
  const minidump::MDRawDirectory *a = md.stream(minidump::MD_ASSERTION_INFO_STREAM);
  ASSERT_NE(a, nullptr);
  minidump::MDRawAssertionInfo rec;
  ASSERT_TRUE(md.get(a->location.rva, rec));
  EXPECT_EQ(MinidumpReader::utf16(rec.expression, 128), "file.cpp,12: bad");
  EXPECT_EQ(MinidumpReader::utf16(rec.file, 128), "src/kernel/file.cpp");
  EXPECT_EQ(rec.line, 12u);
  EXPECT_EQ(MinidumpReader::utf16(rec.function, 128), "");
  minidump::MDRawExceptionStream exc;
  ASSERT_TRUE(md.get(md.stream(minidump::MD_EXCEPTION_STREAM)->location.rva, exc));
  // No signal was involved, so the record carries the special code for a requested dump.
  EXPECT_EQ(exc.exception_record.exception_code, minidump::MD_EXCEPTION_CODE_LIN_DUMP_REQUESTED);
}

TEST_F(CrashReport, OptionalArgumentsAndCrashInfoOverrides)
{
  ChildRun r = run([&] {
    breakpad::Configuration cfg = config();
    cfg.urls.push_back(String("http://127.0.0.1:1/a"));
    cfg.urls.push_back(String("http://127.0.0.1:1/b"));
    cfg.systemId = "SYS";
    cfg.silent = true;
    breakpad::Product p(true);
    p.comments = "note";
    breakpad::init(static_cast<breakpad::Product &&>(p), static_cast<breakpad::Configuration &&>(cfg));
    breakpad::set_environment("test-env");
    breakpad::set_locale("de-DE");
    // The largest 64-bit unsigned value, 2^64 - 1, which a signed conversion on the way would turn
    // into -1.
    breakpad::set_user_id(18446744073709551615ull);
    breakpad::CrashInfo ci;
    ci.kind = 1;
    ci.productName = "OtherProduct";
    ci.crashType = "Hang";
    breakpad::dump(ci);
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  // Unlike argAfter, this collects the value of every occurrence, as --url is given once per
  // address and their order counts.
  auto after = [&](const std::string &opt) {
    std::vector<std::string> vals;
    for (size_t i = 0; i + 1 < r.senderArgs.size(); i++)
      if (r.senderArgs[i] == opt)
        vals.push_back(r.senderArgs[i + 1]);
    return vals;
  };
  EXPECT_THAT(after("--Hang"), ElementsAreArray({"1"}));
  EXPECT_THAT(after("--ProductName"), ElementsAreArray({"OtherProduct"}));
  EXPECT_THAT(after("--crashtype"), ElementsAreArray({"Hang"}));
  EXPECT_THAT(after("--Comments"), ElementsAreArray({"note"}));
  EXPECT_THAT(after("--url"), ElementsAreArray({"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}));
  EXPECT_THAT(after("--systemid"), ElementsAreArray({"SYS"}));
  EXPECT_THAT(after("--env"), ElementsAreArray({"test-env"}));
  EXPECT_THAT(after("--lang"), ElementsAreArray({"de-DE"}));
  EXPECT_THAT(after("--uid"), ElementsAreArray({"18446744073709551615"}));
  EXPECT_THAT(after("--silent"), ElementsAreArray({"1"}));
  EXPECT_THAT(r.callbacks, ElementsAreArray({"filter 0 Exception", "cleanup 1 Exception"})) << "silent: no notify";
}

// Two dumps in one process: the second must fall back to "Exception" and not repeat "first". Each
// dump also gets a fresh name, so two files remain.
TEST_F(CrashReport, CrashInfoIsClearedAfterEachDump)
{
  ChildRun r = run([&] {
    breakpad::Configuration cfg = config();
    cfg.senderPath = "";
    breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(cfg));
    breakpad::CrashInfo ci;
    ci.message = "first";
    breakpad::dump(ci);
    breakpad::dump(breakpad::CrashInfo{});
  });
  EXPECT_TRUE(r.senderArgs.empty());
  EXPECT_THAT(r.callbacks, ElementsAreArray({"filter 0 first", "notify 1 first", "cleanup 1 first", "filter 0 Exception",
                             "notify 1 Exception", "cleanup 1 Exception"}));
  EXPECT_EQ(dumpFiles().size(), 2u);
}

TEST_F(CrashReport, LongAssertionTextsAreCutToTheirFields)
{
  // "dir/" goes because it is the folder part before the first comma. That leaves 300 letters and
  // ",tail", of which 127 units fit beside the terminator in a field of 128.
  std::string message = "dir/" + std::string(300, 'm') + ",tail";
  ChildRun r = run([&] {
    breakpad::Configuration cfg = config();
    cfg.senderPath = "";
    breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(cfg));
    breakpad::CrashInfo ci;
    ci.message = message.c_str();
    ci.file = "\xd0\x9f\xd1\x80\xd0\xb8.cpp"; // UTF-8 text becomes UTF-16
    ci.line = 7;
    breakpad::dump(ci);
  });
  std::vector<std::string> dumps = dumpFiles();
  ASSERT_EQ(dumps.size(), 1u);
  MinidumpReader md;
  ASSERT_TRUE(md.load(read_file(dumps[0]))) << md.error;
  minidump::MDRawAssertionInfo rec;
  ASSERT_TRUE(md.get(md.stream(minidump::MD_ASSERTION_INFO_STREAM)->location.rva, rec));
  EXPECT_EQ(MinidumpReader::utf16(rec.expression, 128), std::string(127, 'm'));
  EXPECT_EQ(rec.expression[127], 0);
  // Worked through for the first letter: bytes D0 9F give (0x10 << 6) | 0x1F = 0x41F, one UTF-16
  // unit from two bytes.
  EXPECT_EQ(rec.file[0], 0x41F);
  EXPECT_EQ(rec.file[1], 0x440);
  EXPECT_EQ(rec.file[2], 0x438);
  EXPECT_EQ(rec.line, 7u);
}

// Product(false) starts with empty fields, so each configure call changes just the field that was
// set. The release channel, set by neither call, keeps its value from init.
TEST_F(CrashReport, ConfigureCopiesOnlyNonEmptyFields)
{
  ChildRun r = run([&] {
    breakpad::init(breakpad::Product(true), config());
    breakpad::Product first(false);
    first.version = "1.2.3.4";
    breakpad::configure(first);
    breakpad::Product second(false);
    second.name = "NewName"; // empty version keeps 1.2.3.4
    breakpad::configure(second);
    breakpad::dump(breakpad::CrashInfo{});
  });
  EXPECT_EQ(r.argAfter("--Version"), "1.2.3.4");
  EXPECT_EQ(r.argAfter("--ProductName"), "NewName");
  EXPECT_EQ(r.argAfter("--ReleaseChannel"), "dev");
}

TEST_F(CrashReport, DisableBreakpadWritesDumpAndRunsCallbacksButStartsNoSender)
{
  argv = {"crasher", "-disable_breakpad"};
  ChildRun r = run([&] {
    breakpad::Configuration cfg = config();
    // Asked inside the child, where run() has already put -disable_breakpad into the argument
    // table. This replaces the stub path that config() filled in.
    cfg.senderPath = breakpad::Configuration::getSenderPath();
    breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(cfg));
    *null_ptr = 1;
  });
  EXPECT_TRUE(WIFSIGNALED(r.status));
  EXPECT_TRUE(r.senderArgs.empty());
  EXPECT_THAT(r.callbacks, ElementsAreArray({"filter 0 Exception", "notify 1 Exception", "cleanup 1 Exception"}));
  EXPECT_EQ(dumpFiles().size(), 1u);
}

TEST_F(CrashReport, SenderPathIsBpreportNextToTheExecutable)
{
  std::string exe = exe_path();
  EXPECT_EQ(breakpad::Configuration::getSenderPath().str(), exe.substr(0, exe.rfind('/') + 1) + "bpreport");
}

// A program in a folder deeper than the engine's folders read its path (3,900 characters): no sender is known,
// which is logged, and nothing asserts. The test's own copy runs in such a folder to see it.
TEST_F(CrashReport, AProgramFolderTooLongToReadTurnsReportsOffWithoutAnAssertion)
{
  // This branch runs in the copied program, which the outer run below starts with the variable
  // set. Without the variable the copy would go on to copy itself again.
  if (getenv("BPAD_DEEP_COPY"))
  {
    auto prev = vgs_assertion_handler;
    vgs_assertion_handler = vesta_test::CheckCapture::onAssert;
    vesta_test::CheckCapture::clear();
    LogCapture log;
    EXPECT_GT(exe_path().size(), 3900u);
    EXPECT_EQ(std::string(breakpad::Configuration::getSenderPath().str()), "");
    breakpad::Configuration cfg;
    EXPECT_EQ(std::string(cfg.senderPath.str()), "");
    // Two notes are expected: one from the direct getSenderPath call and one from constructing the
    // Configuration.
    EXPECT_EQ(log.count("crash reports are off: the program's folder cannot be read, so the report sender is not known"), 2);
    EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
    vgs_assertion_handler = prev;
    return;
  }
  std::string folder = tmp.path("deep");
  mkdir(folder.c_str(), 0755);
  // Each level adds 201 characters, and 200 per name stays under the usual limit of 255. From a
  // 26-character start, 20 levels give 26 + 20 * 201 = 4046, past the 3900 wanted.
  for (char c = 'a'; folder.size() < 3900; c++)
  {
    folder += "/" + std::string(200, c);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  const std::string copy = folder + "/breakpad_tests";
  {
    std::ifstream in(exe_path(), std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(out.good());
  }
  // A file made by ofstream has no execute bit. The stream was closed at the end of the block
  // above, which matters too, since Linux refuses to run a file still open for writing.
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  const std::string self = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + std::string(".") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string out = tmp.path("copy.txt");
  const int status = run_in_child([&] {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("BPAD_DEEP_COPY", "1", 1);
    const std::string filter = "--gtest_filter=" + self;
    execl(copy.c_str(), copy.c_str(), filter.c_str(), (char *)nullptr);
    // Reached only if execl failed; 127 is the shell's customary status for a command that could
    // not be run.
    _exit(127);
  });
  const std::string text = read_file(out);
  EXPECT_EQ(status, 0) << text;
  // The exit status alone is not enough, as a filter that matches no test can also end with 0.
  EXPECT_THAT(text, HasSubstr("[  PASSED  ] 1 test")) << text;
}

TEST_F(CrashReport, AttachmentsComeOnlyFromTheProgramsFolders)
{
  tmp.write("logs/a.txt", "a");
  tmp.write("logs/b.txt", "b");
  symlink("/etc/hostname", tmp.path("logs/link.txt").c_str());
  // The path with "../.." begins with an allowed folder but leads out of it, and link.txt lies
  // inside while its target does not. Both must be refused, so comparing the start of the text
  // would not do.
  argv = {"crasher", "-add_file_to_report", tmp.path("logs/a.txt"), "-add_file_to_report", tmp.path("logs/b.txt"),
    "-add_file_to_report", "/etc/passwd", "-add_file_to_report", tmp.path("logs/../../etc/passwd"),
    "-add_file_to_report", tmp.path("logs/link.txt")};
  ChildRun r = run([&] {
    breakpad::init(breakpad::Product(true), config());
    breakpad::add_file_to_report(tmp.path("logs/a.txt").c_str());
    breakpad::add_file_to_report(tmp.path("logs/later.txt").c_str()); // not there yet, inside the folder
    breakpad::add_file_to_report("/etc/hostname");
    breakpad::add_file_to_report("");
    breakpad::add_file_to_report(nullptr);
    breakpad::remove_file_from_report(tmp.path("logs/a.txt").c_str()); // every equal entry goes
    breakpad::dump(breakpad::CrashInfo{});
  });
  std::vector<std::string> files;
  for (size_t i = 0; i + 1 < r.senderArgs.size(); i++)
    if (r.senderArgs[i] == "--file")
      files.push_back(r.senderArgs[i + 1]);
  // Command-line files come before those added by call. a.txt was added both ways, and the single
  // removal took out both entries.
  EXPECT_THAT(files, ElementsAreArray({tmp.path("logs/b.txt"), tmp.path("logs/later.txt")}));
}

TEST_F(CrashReport, AttachmentOptionsKeepTheirOrder)
{
  tmp.write("logs/a.txt", "a");
  tmp.write("logs/b.txt", "b");
  // b comes before a on purpose, so that sorting the files would show up as a failure.
  argv = {"crasher", "-add_file_to_report", tmp.path("logs/b.txt"), "-add_file_to_report", tmp.path("logs/a.txt")};
  ChildRun r = run([&] {
    breakpad::init(breakpad::Product(true), config());
    breakpad::dump(breakpad::CrashInfo{});
  });
  std::vector<std::string> files;
  for (size_t i = 0; i + 1 < r.senderArgs.size(); i++)
    if (r.senderArgs[i] == "--file")
      files.push_back(r.senderArgs[i + 1]);
  EXPECT_THAT(files, ElementsAreArray({tmp.path("logs/b.txt"), tmp.path("logs/a.txt")}));
}

TEST_F(CrashReport, SecretsStayOutOfCommandLineAndLog)
{
  argv = {"crasher", "/viewer_id=777", "keep", "/onetime_token=SECRET42", "with space /onetime_token=x"};
  ChildRun r = run([&] {
    breakpad::Configuration cfg = config();
    for (const char *m : {"/viewer_id=", "/onetime_token=", "-pxl_token "})
      cfg.secretArgs.push_back(String(m));
    breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(cfg));
    *null_ptr = 1;
  });
  // What follows "--" is the program's own command line, separate from the sender's options.
  auto dd = std::find(r.senderArgs.begin(), r.senderArgs.end(), "--");
  ASSERT_NE(dd, r.senderArgs.end());
  EXPECT_THAT(std::vector<std::string>(dd + 1, r.senderArgs.end()),
    ElementsAreArray(std::vector<std::string>{exe_path(), "keep", "\\\"with space /onetime_token=x\\\""}));
  // With markers configured the sender gets a cleaned copy, not the original log. Only the value
  // after the marker is replaced; the space behind it and the other lines stay.
  std::string log_copy = r.argAfter("--log");
  EXPECT_NE(log_copy, logFile);
  EXPECT_EQ(log_copy.substr(log_copy.size() - 4), ".log");
  std::string text = read_file(log_copy);
  EXPECT_EQ(text, "line one\nCommand line argument: /onetime_token=<removed> \nend\n");
  struct stat st;
  ASSERT_EQ(stat(log_copy.c_str(), &st), 0);
  // Readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CrashReport, FailedSenderStartIsReportedAndCallbacksStillRun)
{
  ChildRun r = run([&] {
    breakpad::Configuration cfg = config();
    cfg.senderPath = tmp.path("missing_sender").c_str();
    breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(cfg));
    breakpad::dump(breakpad::CrashInfo{});
  });
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
  // run() put a pipe on the child's descriptor 2, which is how this text gets here. The 2 in
  // brackets is ENOENT.
  EXPECT_THAT(r.stderrText, HasSubstr("Unknown: Could not execute " + tmp.path("missing_sender") +
                                      ": (2) No such file or directory\n"));
  EXPECT_THAT(r.callbacks, ElementsAreArray({"filter 0 Exception", "notify 1 Exception", "cleanup 1 Exception"}));
}

TEST_F(CrashReport, FailedDumpWriteStillStartsSenderWithFlagFalse)
{
  ChildRun r = run([&] {
    breakpad::Configuration cfg = config();
    cfg.dumpDir = tmp.path("no_such_folder").c_str();
    breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(cfg));
    breakpad::dump(breakpad::CrashInfo{});
  });
  EXPECT_THAT(r.callbacks, ElementsAreArray({"filter 0 Exception", "notify 0 Exception", "cleanup 0 Exception"}));
  // The file name is chosen before the write is tried, so the sender is given a path even though
  // no file exists there.
  EXPECT_EQ(r.argAfter("--dump_path").rfind(tmp.path("no_such_folder/"), 0), 0u);
}

// ---- life cycle and checks in the test process itself ---------------------------------------------

TEST(BreakpadLifecycle, NothingHappensBeforeInit)
{
  EXPECT_FALSE(breakpad::is_enabled());
  EXPECT_EQ(breakpad::get_configuration(), nullptr);
  breakpad::set_environment("x");
  breakpad::set_locale("x");
  breakpad::set_user_id(5);
  breakpad::add_file_to_report("/tmp/x");
  breakpad::remove_file_from_report("/tmp/x");
  breakpad::configure(breakpad::Product(true));
  breakpad::dump(breakpad::CrashInfo{});
  EXPECT_FALSE(breakpad::is_enabled());
}

// No dump folder (the log folder could not be made) switches crash reports off with a note, never a failed check.
TEST(BreakpadLifecycle, EmptyFolderSwitchesReportsOffAndInitTwiceIsAReportedCheck)
{
  vesta_test::TempDir tmp("bpad_life_");
  auto prev = vgs_assertion_handler;
  vgs_assertion_handler = vesta_test::CheckCapture::onAssert;
  // Drops checks recorded earlier in this process, so the ones found below come from this test.
  vesta_test::CheckCapture::clear();

  {
    LogCapture log;
    breakpad::Configuration empty;
    empty.dumpDir = "";
    breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(empty));
    EXPECT_FALSE(vesta_test::CheckCapture::hasAssert("!directory.empty()"));
    EXPECT_FALSE(breakpad::is_enabled());
    EXPECT_EQ(breakpad::get_configuration(), nullptr);
    EXPECT_EQ(log.count("crash reports are off: there is no folder to write them to"), 1);
    breakpad::dump(breakpad::CrashInfo{}); // does nothing
    struct sigaction sa;
    // With a null new action sigaction only reports the current one and changes nothing.
    sigaction(SIGSEGV, nullptr, &sa);
    EXPECT_NE((void *)sa.sa_sigaction, (void *)&minidump::ExceptionHandler::signalHandler) << "no handler installed";
  }

  breakpad::Configuration cfg;
  cfg.dumpDir = tmp.root.c_str();
  breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(cfg));
  EXPECT_TRUE(breakpad::is_enabled());
  breakpad::Configuration again;
  again.dumpDir = tmp.root.c_str();
  breakpad::init(breakpad::Product(true), static_cast<breakpad::Configuration &&>(again));
  // The text must equal the condition as written in the failing check, so rewording that check
  // means changing this string too.
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("!context && !handler"));
  breakpad::shutdown();
  EXPECT_FALSE(breakpad::is_enabled());

  // The previous handler is back once we are gone.
  struct sigaction sa;
  sigaction(SIGSEGV, nullptr, &sa);
  EXPECT_NE((void *)sa.sa_sigaction, (void *)&minidump::ExceptionHandler::signalHandler);
  vgs_assertion_handler = prev;
}

TEST(BreakpadProduct, BuildStampFromBuildDateAndTime)
{
  // The two stamps are globals shared by the whole process, so they are saved here and put back
  // after the loop.
  const char *d = vesta_exe_build_date, *t = vesta_exe_build_time;
  struct Case
  {
    // The compiler's date format pads a one-digit day with a space. The stamp is year, month, day
    // without padding, then the time without colons: "Jan  5 2021" and "01:02:03" give
    // 2021Jan5010203.
    const char *date, *time, *stamp;
  } cases[] = {{"Dec 25 2020", "15:11:43", "2020Dec25151143"}, {"Jan  5 2021", "01:02:03", "2021Jan5010203"}};
  for (const Case &c : cases)
  {
    vesta_exe_build_date = c.date;
    vesta_exe_build_time = c.time;
    EXPECT_STREQ(breakpad::Product(true).buildId.str(), c.stamp);
  }
  vesta_exe_build_date = d, vesta_exe_build_time = t;
  breakpad::Product empty(false);
  EXPECT_TRUE(empty.version.empty() && empty.name.empty() && empty.buildId.empty() && empty.commandLine.size() == 0);
}

// The cut falls after the last slash or backslash before the first comma. "a\b\c.cpp,1" thus
// becomes "c.cpp,1", while "x,y/z" keeps its slash because it comes after the comma. A text
// without a comma is left whole, and so is one whose only separator is its first character.
TEST(BreakpadProduct, AssertionExpression)
{
  struct Case
  {
    const char *message, *expression;
  } cases[] = {
    {"src/kernel/file.cpp,12: bad", "file.cpp,12: bad"},
    {"/abc,x", "/abc,x"},
    {"x,y/z", "x,y/z"},
    {"a\\b\\c.cpp,1", "c.cpp,1"},
    {"no comma/at all", "no comma/at all"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(breakpad::assertion_expression(c.message), c.expression) << c.message;
}
} // namespace
