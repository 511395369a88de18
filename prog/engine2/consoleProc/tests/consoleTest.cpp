#include <consoleProc/console.h>
#include <consoleProc/vrDevice.h>

#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Console output, captured.
struct RecordingDriver : console::DefaultVestaVisualConsoleDriver
{
  std::string out;
  void puts(const char *s) override { out += s; }
};

// Records every line it sees; handles the ones starting with its keyword.
struct RecordingProc : console::ICommandProcessor
{
  std::string keyword, tag;
  std::vector<std::vector<std::string>> seen;
  std::vector<std::string> *order;
  int destroyed = 0;
  RecordingProc(int prio, std::string kw, std::string t = "", std::vector<std::string> *o = nullptr) :
    console::ICommandProcessor(prio), keyword(std::move(kw)), tag(std::move(t)), order(o)
  {}
  void destroy() override { destroyed++; }
  bool processCommand(const char *argv[], int argc) override
  {
    std::vector<std::string> a;
    for (int i = 0; i < argc; i++)
      a.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    seen.push_back(a);
    if (order)
      order->push_back(tag);
    return !keyword.empty() && a[0] == keyword;
  }
};

// Declares its commands through collector_cmp.
struct ListedProc : console::ICommandProcessor
{
  std::vector<const char *> names;
  explicit ListedProc(std::vector<const char *> n, int prio = 500) : console::ICommandProcessor(prio), names(std::move(n)) {}
  void destroy() override {}
  bool processCommand(const char *argv[], int argc) override
  {
    for (const char *n : names)
      if (console::collector_cmp(argv[0], argc, n, 1, 3) > 0)
        return true;
    return false;
  }
};

int echo_calls = 0;
bool echo_func(const char *argv[], int argc)
{
  if (console::collector_cmp(argv[0], argc, "echo", 1, 10) <= 0)
    return false;
  echo_calls++;
  return true;
}
console::FuncLinkedList echo_node(echo_func);

void clear_history()
{
  for (char *s : console_private::commandHistory)
    strmem->free(s);
  console_private::commandHistory.clear();
  console_private::historyPtr = -1;
}

std::vector<std::string> log_lines;
int capture_log(int, const char *fmt, const void *arg, int anum, const char *, int)
{
  char buf[2048] = "";
  if (anum >= 0)
    VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, (const VestaSafeArg *)arg, anum);
  log_lines.push_back(buf);
  if (getenv("CONSOLE_TEST_LOG"))
    fprintf(stderr, "log: %s\n", buf);
  return 0;
}

class Console : public ::testing::Test
{
protected:
  RecordingDriver driver;
  std::string tmpDir, oldCwd;
  debug_log_callback_t oldLog = nullptr;

  void SetUp() override
  {
    init_main_thread_id();
    vd_init_local_conv(); // start-up fills the case tables
    vd_add_base_path(""); // relative names resolve from the current folder, as set at start-up
    console_private::conDriver = &driver;
    clear_history();
    log_lines.clear();
    oldLog = debug_set_log_callback(capture_log);
    char tmpl[] = "/tmp/console_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmpDir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    oldCwd = cwd;
    ASSERT_EQ(chdir(tmpDir.c_str()), 0);
  }
  void TearDown() override
  {
    debug_set_log_callback(oldLog);
    console_private::conDriver = nullptr;
    clear_history();
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    std::string rm = "rm -rf '" + tmpDir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
  }
  std::string writeFile(const char *name, const std::string &content)
  {
    std::string path = tmpDir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }
  static std::vector<std::string> names(const console::CommandList &l)
  {
    std::vector<std::string> r;
    for (const console::CommandStruct &c : l)
      r.push_back(c.command ? c.command : "(null)");
    return r;
  }
};
} // namespace

TEST_F(Console, SplitsArgumentsKeepingQuotedSpaces)
{
  RecordingProc p(1000, "");
  add_con_proc(&p);
  struct Case
  {
    const char *line;
    std::vector<std::string> args;
  } cases[] = {
    {"say \"hello world\"", {"say", "\"hello world\""}},
    {"say \"a\tb\"", {"say", "\"a", "b\""}},
    {"  a   b\t\tc\r\nd  ", {"a", "b", "c", "d"}},
    {"x \"one two\" \"three  four\" five", {"x", "\"one two\"", "\"three  four\"", "five"}},
    {"open \"unclosed quote here", {"open", "\"unclosed quote here"}},
    {"single", {"single"}},
  };
  for (const Case &c : cases)
  {
    p.seen.clear();
    EXPECT_FALSE(console::command(c.line));
    ASSERT_FALSE(p.seen.empty()) << c.line;
    EXPECT_EQ(p.seen[0], c.args) << c.line;
  }
  remove_con_proc(&p);
}

TEST_F(Console, EmptyAndUnknownLines)
{
  RecordingProc p(1000, "known");
  add_con_proc(&p);
  EXPECT_FALSE(console::command(nullptr));
  EXPECT_FALSE(console::command(""));
  EXPECT_FALSE(console::command("    \t "));
  EXPECT_TRUE(p.seen.empty());
  EXPECT_EQ(driver.out, "");

  EXPECT_TRUE(console::command("known 1"));
  EXPECT_EQ(driver.out, "");
  EXPECT_FALSE(console::command("  nothing  here "));
  EXPECT_EQ(driver.out, "\nunknown command: '  nothing  here '");
  remove_con_proc(&p);
}

TEST_F(Console, ProcessorsRunByPriorityThenRegistrationOrder)
{
  std::vector<std::string> order;
  RecordingProc a(100, "", "a", &order), b(100, "", "b", &order), c(200, "", "c", &order);
  add_con_proc(&a);
  add_con_proc(&b);
  add_con_proc(&c);
  add_con_proc(nullptr);
  console::command("anything");
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));

  add_con_proc(&a); // again: moves behind its equals
  order.clear();
  console::command("anything");
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));

  // the function processor (priority 100, registered at start-up) comes before both
  Tab<console::ICommandProcessor *> &list = console_private::getProcList();
  intptr_t fp = list.find(console::func_command_processor), ib = list.find(&b);
  ASSERT_GE(fp, 0);
  EXPECT_LT(fp, ib);
  EXPECT_EQ(list.find(&c), 0);

  EXPECT_TRUE(find_con_proc(&b));
  EXPECT_TRUE(remove_con_proc(&b));
  EXPECT_FALSE(remove_con_proc(&b));
  EXPECT_FALSE(find_con_proc(&b));
  EXPECT_EQ(b.destroyed, 0);
  EXPECT_TRUE(del_con_proc(&a));
  EXPECT_EQ(a.destroyed, 1);
  EXPECT_FALSE(del_con_proc(&a));
  EXPECT_EQ(a.destroyed, 1);
  remove_con_proc(&c);
}

TEST_F(Console, FirstHandlingProcessorEndsTheSearch)
{
  RecordingProc hi(300, "cmd"), lo(50, "");
  add_con_proc(&hi);
  add_con_proc(&lo);
  EXPECT_TRUE(console::command("cmd x"));
  EXPECT_EQ(hi.seen.size(), 1u);
  EXPECT_TRUE(lo.seen.empty());
  echo_calls = 0;
  EXPECT_TRUE(console::command("Echo a b")); // through the function list
  EXPECT_EQ(echo_calls, 1);
  EXPECT_TRUE(lo.seen.empty());
  remove_con_proc(&hi);
  remove_con_proc(&lo);
}

TEST_F(Console, DestroyedProcessorLeavesTheList)
{
  {
    RecordingProc gone(700, "");
    add_con_proc(&gone);
    EXPECT_TRUE(find_con_proc(&gone));
  }
  EXPECT_FALSE(console::command("after")); // would reach a dead processor otherwise
}

TEST_F(Console, ProcessorMayUnregisterWhileRunning)
{
  struct SelfRemoving : console::ICommandProcessor
  {
    SelfRemoving() : console::ICommandProcessor(900) {}
    void destroy() override {}
    bool processCommand(const char *[], int) override
    {
      remove_con_proc(this);
      return false;
    }
  } s;
  add_con_proc(&s);
  EXPECT_FALSE(console::command("x"));
  EXPECT_FALSE(find_con_proc(&s));
}

TEST_F(Console, HistoryKeepsDistinctRecentLines)
{
  console::add_history_command("one");
  console::add_history_command("two");
  console::add_history_command("one");
  console::add_history_command("");
  console::add_history_command(nullptr);
  ASSERT_EQ(console_private::commandHistory.size(), 2);
  EXPECT_STREQ(console_private::commandHistory[0], "one");
  EXPECT_STREQ(console_private::commandHistory[1], "two");

  clear_history();
  for (int i = 0; i < 33; i++)
    console::add_history_command(("line" + std::to_string(i)).c_str());
  ASSERT_EQ(console_private::commandHistory.size(), 32);
  EXPECT_STREQ(console_private::commandHistory[0], "line32");
  EXPECT_STREQ(console_private::commandHistory[31], "line1"); // line0 dropped
}

TEST_F(Console, HistoryRecall)
{
  EXPECT_STREQ(console::get_prev_command(), "");
  EXPECT_STREQ(console::get_next_command(), "");
  console::add_history_command("old");
  console::add_history_command("mid");
  console::add_history_command("new");
  EXPECT_STREQ(console::get_next_command(), "old"); // from the fresh line: wraps to the oldest
  EXPECT_STREQ(console::get_next_command(), "mid");
  EXPECT_STREQ(console::get_next_command(), "new");
  EXPECT_STREQ(console::get_next_command(), "");
  EXPECT_EQ(console_private::historyPtr, -1);

  const char *prev[] = {"new", "mid", "old", "", "new"};
  for (const char *want : prev)
    EXPECT_STREQ(console::get_prev_command(), want);
  console::add_history_command("again");
  EXPECT_EQ(console_private::historyPtr, -1);
}

TEST_F(Console, HistoryIsSavedAsABlock)
{
  console::hide(); // nothing to save yet
  EXPECT_NE(access("console_cmd.blk", F_OK), 0);

  console::add_history_command("first");
  console::add_history_command("say \"hi there\"");
  console::get_prev_command();
  console::hide();
  EXPECT_EQ(console_private::historyPtr, -1);

  DataBlock blk;
  ASSERT_TRUE(blk.load("console_cmd.blk"));
  ASSERT_EQ(blk.paramCount(), 3);
  EXPECT_STREQ(blk.getParamName(0), "cmd");
  EXPECT_STREQ(blk.getStr(0), "say \"hi there\"");
  EXPECT_STREQ(blk.getStr(1), "first");
  EXPECT_STREQ(blk.getParamName(2), "cur_height");
  EXPECT_FLOAT_EQ(blk.getReal(2), 0.33f);
}

TEST_F(Console, CollectorCmp)
{
  struct Case
  {
    const char *arg0;
    int argc;
    int want;
  } cases[] = {{"Cmd", 1, 1}, {"cmd", 2, 1}, {"cmd", 3, -1}, {"CMD", 0, -1}, {"other", 1, 0}, {"cmdx", 1, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(console::collector_cmp(c.arg0, c.argc, "cmd", 1, 2), c.want) << c.arg0 << " " << c.argc;
}

TEST_F(Console, CommandListCollectsEveryProcessor)
{
  ListedProc lp({"foo.bar", "zed"});
  add_con_proc(&lp);
  console::CommandList list;
  list.push_back(console::CommandStruct("stale", 0, 0));
  console::get_command_list(list);
  std::vector<std::string> got = names(list);
  EXPECT_EQ(got, (std::vector<std::string>{"foo.bar", "zed", "echo"}));
  EXPECT_EQ(list[0].minArgs, 1);
  EXPECT_EQ(list[0].maxArgs, 3);
  EXPECT_EQ(list[2].maxArgs, 10);
  EXPECT_EQ(console::ICommandProcessor::cmdCollector, nullptr);
  EXPECT_TRUE(console::func_command_processor->stopOnFirst);
  EXPECT_TRUE(console::command("zed 1")); // ordinary matching again
  remove_con_proc(&lp);
}

TEST_F(Console, CollectingANamelessCommandIsAFailedCheck)
{
  static std::vector<std::string> conds;
  conds.clear();
  vgs_assertion_handler_t saved = vgs_assertion_handler;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *,
                            int) {
    conds.push_back(cond);
    return false;
  };
  ListedProc lp({nullptr, "", "ok"});
  add_con_proc(&lp);
  console::CommandList list;
  console::get_command_list(list);
  vgs_assertion_handler = saved;
  remove_con_proc(&lp);
  EXPECT_EQ(conds, (std::vector<std::string>{"cmd", "strlen(cmd)"}));
  EXPECT_EQ(names(list), (std::vector<std::string>{"ok", "echo"}));
}

TEST_F(Console, FilteredCommandList)
{
  struct Case
  {
    std::vector<const char *> commands;
    const char *filter;
    std::vector<std::string> want;
  } cases[] = {
    {{"foo.bar", "foo.baz", "xfoo"}, "fo", {"foo.", "foo.bar", "foo.baz", "xfoo"}},
    {{"xfoo", "foo.bar"}, "fo", {"foo.", "foo.bar", "xfoo"}},
    {{"Render.Show_FPS", "render.wire", "net.showfps"}, "show_f", {"Render.Show_FPS", "net.showfps"}},
    {{"a.b", "ab"}, "a.", {"a.b"}},
    {{"abc", "ab", "a"}, "abc", {"abc"}},
    {{"x.one", "y.two"}, "zzz", {}},
  };
  for (const Case &c : cases)
  {
    ListedProc lp(c.commands);
    add_con_proc(&lp);
    console::CommandList out;
    console::get_filtered_command_list(out, c.filter);
    std::vector<std::string> got = names(out);
    got.erase(std::remove(got.begin(), got.end(), "echo"), got.end());
    EXPECT_EQ(got, c.want) << c.filter;
    remove_con_proc(&lp);
  }
}

TEST_F(Console, BatchFile)
{
  RecordingProc p(1000, "");
  add_con_proc(&p);
  std::string longLine(600, 'x');
  std::string path = writeFile("run.txt", "first a\r\n// skipped line\n\n  second\n" + longLine + "\nlast");
  EXPECT_TRUE(run_con_batch(path.c_str()));
  std::vector<std::string> firsts;
  for (auto &a : p.seen)
    firsts.push_back(a[0]);
  EXPECT_EQ(firsts, (std::vector<std::string>{"first", "second", std::string(511, 'x'), std::string(89, 'x'), "last"}));
  bool loggedSkipped = false;
  int logged = 0;
  for (const std::string &l : log_lines)
  {
    loggedSkipped |= l.find("skipped") != std::string::npos;
    logged += l.rfind("run_con_batch: [", 0) == 0;
  }
  EXPECT_FALSE(loggedSkipped);
  EXPECT_EQ(logged, 6); // the empty line is logged and does nothing
  remove_con_proc(&p);
}

TEST_F(Console, BatchFileErrors)
{
  EXPECT_FALSE(run_con_batch(nullptr));
  EXPECT_FALSE(run_con_batch(""));
  std::string missing = tmpDir + "/missing.txt";
  EXPECT_FALSE(run_con_batch(missing.c_str()));
  ASSERT_EQ(log_lines.size(), 3u);
  EXPECT_EQ(log_lines[0], "run_con_batch: not specified");
  EXPECT_EQ(log_lines[2], "run_con_batch: not found - " + missing);
}

TEST_F(Console, CommandFile)
{
  RecordingProc p(1000, "");
  add_con_proc(&p);
  std::string path = writeFile("cmds.txt", std::string("one 1\x1Atwo\r\rthree 3 3\n\x1A\nfour"));
  EXPECT_TRUE(console::process_file(path.c_str()));
  std::vector<std::string> firsts;
  for (auto &a : p.seen)
    firsts.push_back(a[0]);
  EXPECT_EQ(firsts, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(driver.out.rfind("\nProcessing commands from " + path, 0), 0u);

  driver.out.clear();
  std::string empty = writeFile("empty.txt", "");
  EXPECT_TRUE(console::process_file(empty.c_str()));

  driver.out.clear();
  EXPECT_FALSE(console::process_file((tmpDir + "/none.txt").c_str()));
  EXPECT_EQ(driver.out, "\nProcessing commands from " + tmpDir + "/none.txt\nCan't open file");

  driver.out.clear();
  EXPECT_FALSE(console::process_file(nullptr));
  EXPECT_EQ(driver.out, "\nProcessing commands from \nCan't open file");
  remove_con_proc(&p);
}

TEST_F(Console, Conversions)
{
  struct B
  {
    const char *s;
    bool v;
  } bools[] = {{"on", true}, {"YES", true}, {"True", true}, {"Off", false}, {"no", false}, {"FALSE", false},
    {"0x10", true}, {"0", false}, {"7", true}, {"junk", false}};
  for (const B &b : bools)
    EXPECT_EQ(console::to_bool(b.s), b.v) << b.s;
  struct I
  {
    const char *s;
    int v;
  } ints[] = {{"010", 8}, {"0x1F", 31}, {"-42", -42}, {"12abc", 12}, {"", 0}};
  for (const I &i : ints)
    EXPECT_EQ(console::to_int(i.s), i.v) << i.s;
  EXPECT_FLOAT_EQ(console::to_real("2.5"), 2.5f);
  EXPECT_FLOAT_EQ(console::to_real("-1e2"), -100.f);
  EXPECT_FLOAT_EQ(console::to_real("x"), 0.f);
}

TEST_F(Console, DriverCalls)
{
  console_private::conDriver = nullptr;
  EXPECT_FALSE(console::is_visible());
  EXPECT_EQ(console::get_cur_height(), 0.f);
  console::show();
  console::puts("nowhere");
  EXPECT_FALSE(console::is_visible());

  console_private::conDriver = &driver;
  console::show();
  EXPECT_TRUE(console::is_visible());
  EXPECT_EQ(console::get_cur_height(), 1.0f);
  console::hide();
  EXPECT_FALSE(console::is_visible());
  EXPECT_EQ(console::get_con_speed(), 1400.0f);

  VestaSafeArg args[] = {VestaSafeArg(5), VestaSafeArg("x")};
  console::vprintf("%d-%s", args, 2);
  console::vprintf("", nullptr, 0);
  EXPECT_EQ(driver.out, "5-x");
}

TEST(VRDevice, NoDevice)
{
  VRDevice::create(VRDevice::Vulkan, nullptr);
  EXPECT_EQ(VRDevice::getInstance(), nullptr);
  VRDevice::deleteInstance();
}
