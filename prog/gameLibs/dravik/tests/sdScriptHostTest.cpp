/*
 * Runs script files and code strings through the host and checks what they leave behind. Tests
 * write scripts into the temporary folder, run them, then read counters from the root table, the
 * list of files that ran, and the captured log lines, asserts and fatals. Where a script is meant
 * to fail, hostHook may be installed to collect the error text; without it the failure of a file
 * shows up as a fatal.
 */
#include "sdHostEnv.h"

using namespace dravik_host_test;

TEST_F(HostFixture, PrintGoesToTheLogAsSdrl)
{
  // Normal output and error output share one function, so error reports land among the same lines
  // that sdrl() returns.
  EXPECT_EQ(sd_getprintfunc(binddravik::get_vm()), binddravik::script_print_func);
  EXPECT_EQ(sd_geterrorfunc(binddravik::get_vm()), binddravik::script_print_func);
  EXPECT_EQ(binddravik::exec_script_code("print(\"hello \" + 42)"), nullptr);
  auto lines = sdrl();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "hello 42");
}

TEST_F(HostFixture, RunScriptTracksFiles)
{
  // The script adds one to a global on each run, starting from 0 when it is absent, so the value
  // tells how often the file was really executed.
  dir.write("a.nut", "::count <- (\"count\" in getroottable() ? ::count : 0) + 1");
  std::string path = dir.path("a.nut");
  EXPECT_TRUE(binddravik::run_script(path.c_str()));
  EXPECT_TRUE(binddravik::run_script(path.c_str())); // runs again, tracked once
  EXPECT_EQ(rootInt("count"), 2);
  EXPECT_EQ(runFiles(), std::vector<std::string>{path});
  binddravik::include_once(path.c_str()); // already ran: skipped
  EXPECT_EQ(rootInt("count"), 2);
}

TEST_F(HostFixture, NutExtensionIsTried)
{
  // The first line succeeds and the second throws, so the failure comes at run time with a known
  // line number.
  dir.write("mod.nut", "::where <- 1\nthrow \"late\"");
  std::string base = dir.path("mod");
  binddravik::sdoradiv_error_handler = hostHook;
  EXPECT_FALSE(binddravik::run_script(base.c_str()));
  ASSERT_EQ(seenErrors.size(), 1u);
  EXPECT_EQ(seenErrors[0], "late");
  // errors name the file as it was asked for, without the extension
  bool named = false;
  for (auto &l : sdrl())
    named |= l == "*FUNCTION [__main__()] " + base + " line [2]\n";
  EXPECT_TRUE(named);
  // A script that threw is not listed, although part of it had run.
  EXPECT_TRUE(runFiles().empty());
  dir.write("ok.nut", "::ok <- 5");
  EXPECT_TRUE(binddravik::run_script(dir.path("ok").c_str()));
  // The list holds the name with the extension that was found, unlike the error report above,
  // which holds the name as asked.
  EXPECT_EQ(runFiles(), std::vector<std::string>{dir.path("ok.nut")});
  EXPECT_EQ(sd_gettop(binddravik::get_vm()), 0);
}

TEST_F(HostFixture, MissingEmptyAndMarkedFiles)
{
  EXPECT_FALSE(binddravik::run_script(dir.path("none").c_str()));
  bool logged_missing = false;
  for (auto &l : logged)
    logged_missing |= l.tag == LOGLEVEL_ERR && l.text == "failed to open script file " + dir.path("none");
  EXPECT_TRUE(logged_missing);
  // An empty file counts as success but does not enter the list.
  dir.write("empty.nut", "");
  EXPECT_TRUE(binddravik::run_script(dir.path("empty.nut").c_str()));
  EXPECT_TRUE(runFiles().empty());
  // The three leading bytes are the UTF-8 byte order mark; the compiler would stumble over them if
  // they were not skipped.
  dir.write("bom.nut", "\xEF\xBB\xBF::bom <- 3");
  EXPECT_TRUE(binddravik::run_script(dir.path("bom.nut").c_str()));
  EXPECT_EQ(rootInt("bom"), 3);
}

TEST_F(HostFixture, FailureWithoutHookIsFatal)
{
  // The missing expression makes this fail while compiling, before any line runs.
  dir.write("bad.nut", "local x = \n");
  EXPECT_FALSE(binddravik::run_script(dir.path("bad.nut").c_str()));
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0].rfind("Error in script '" + dir.path("bad.nut") + "': ", 0), 0u) << CheckCapture::fatals[0];
  // the compile error line came first, through the error function
  auto lines = sdrl();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(dir.path("bad.nut") + " line = (", 0), 0u) << lines[0];
  EXPECT_EQ(sd_gettop(binddravik::get_vm()), 0);
}

TEST_F(HostFixture, IncludeOnceUsesTheIncludePath)
{
  dir.write("inc.nut", "::inc <- (\"inc\" in getroottable() ? ::inc : 0) + 1");
  binddravik::set_include_path(dir.root.c_str()); // gets its "/"
  binddravik::include_once("inc.nut");
  // Another spelling of the same file must be recognised as already run, so the counter stays at
  // 1.
  binddravik::include_once("./inc.nut");
  EXPECT_EQ(rootInt("inc"), 1);
  EXPECT_EQ(runFiles().size(), 1u);
  binddravik::include_once("missing.nut"); // silent apart from the log line
  EXPECT_EQ(runFiles().size(), 1u);
}

TEST_F(HostFixture, IncludePathForms)
{
  // None of these files exist, so the "failed to open" line in the log reveals which path was
  // built from the include path and the file name.
  struct
  {
    std::string in, file, want;
  } cases[] = {
    {"", "x.nut", "x.nut"},
    {"dir", "x.nut", "dir/x.nut"},
    {"dir/", "x.nut", "dir/x.nut"},
    {"dir\\", "x.nut", "dir/x.nut"},
  };
  for (auto &c : cases)
  {
    binddravik::set_include_path(c.in.c_str());
    binddravik::include_once(c.file.c_str());
    bool found = false;
    // Either the joined path or the plain concatenation is accepted; for "dir/" both are
    // dir/x.nut.
    for (auto &l : logged)
      found |= l.text == "failed to open script file " + c.want || l.text == "failed to open script file " + c.in + c.file;
    EXPECT_TRUE(found) << c.in;
    // Several cases expect the same path, so a line left from one case would satisfy the next.
    logged.clear();
  }
  binddravik::set_include_path(nullptr); // no change
  // An overlong path is cut, not refused: of 600 characters 515 are kept, and no "/" is added
  // before the file name.
  std::string longPath(600, 'p');
  binddravik::set_include_path(longPath.c_str());
  binddravik::include_once("f");
  bool cut = false;
  for (auto &l : logged)
    cut |= l.text == "failed to open script file " + std::string(515, 'p') + "f";
  EXPECT_TRUE(cut);
}

TEST_F(HostFixture, ExecScriptCode)
{
  SdoradivObject res;
  EXPECT_EQ(binddravik::exec_script_code("return 6 * 7", &res), nullptr);
  EXPECT_EQ(res.ToInteger(), 42);
  // The third argument becomes "this" for the code, so this.v reads 9 from the table.
  SdoradivObject self = SdoradivVM::CreateTable();
  self.SetValue("v", 9);
  EXPECT_EQ(binddravik::exec_script_code("return this.v", &res, &self), nullptr);
  EXPECT_EQ(res.ToInteger(), 9);
  const char *err = binddravik::exec_script_code("throw \"nope\"", &res);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "nope");
  // A failed run leaves the result object alone, so it still holds the 9 from the call before.
  EXPECT_EQ(res.ToInteger(), 9);
  EXPECT_NE(binddravik::exec_script_code("return (", &res), nullptr);
  // A thrown value that is not a string has no text to return, so a fixed message stands in for
  // it.
  EXPECT_STREQ(binddravik::exec_script_code("throw 5"), "unknown error");
  // Errors in code strings go back to the caller as a return value and raise no fatal, unlike a
  // failing file without a hook.
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_EQ(sd_gettop(binddravik::get_vm()), 0);
}

TEST_F(HostFixture, CloseEmptiesTheListAndInitChecksIt)
{
  dir.write("t.nut", "");
  dir.write("u.nut", "::u <- 1");
  EXPECT_TRUE(binddravik::run_script(dir.path("u.nut").c_str()));
  EXPECT_EQ(runFiles().size(), 1u);
  binddravik::close_vm(true);
  EXPECT_EQ(binddravik::get_vm(), nullptr);
  EXPECT_TRUE(runFiles().empty());
  // Closing emptied the list, so this start passes the check. The second init_vm below comes
  // without a close while u.nut is listed, which gives exactly one assert.
  binddravik::init_vm(0);
  EXPECT_TRUE(binddravik::run_script(dir.path("u.nut").c_str()));
  binddravik::init_vm(0); // with files still listed
  // The expected assert is moved out of the shared capture, so it is not there for later checks to
  // find.
  auto asserts = CheckCapture::asserts;
  CheckCapture::asserts.clear();
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0].cond, "!file_time_checker.count()");
}

TEST_F(HostFixture, LoggedReportsByteForByte)
{
  binddravik::sdoradiv_error_handler = hostHook;
  dir.write("rt.nut", "function f(n) {\n  local s = \"x\"\n  throw \"bad \" + n\n}\nf(5)\n");
  logged.clear();
  EXPECT_FALSE(binddravik::run_script(dir.path("rt.nut").c_str()));
  std::string src = dir.path("rt.nut");
  // Locals are listed from the innermost frame outwards: s, n and this belong to f, then vargv and
  // this to the main body. Order, line breaks and quoting are all compared.
  std::vector<std::string> want = {"\nAN ERROR HAS OCCURRED [bad 5]\n", "\nCALLSTACK\n", "*FUNCTION [f()] " + src + " line [3]\n",
    "*FUNCTION [__main__()] " + src + " line [5]\n", "\nLOCALS\n", "[s] \"x\"\n", "[n] 5\n", "[this] TABLE\n",
    "[vargv] ARRAY\n", "[this] TABLE\n",
    // the host prints the (now empty) call stack once more before handing the error on
    "\nCALLSTACK\n", "\nLOCALS\n"};
  EXPECT_EQ(sdrl(), want);
  ASSERT_EQ(seenErrors.size(), 1u);
  EXPECT_EQ(seenErrors[0], "bad 5");

  // The second line does not compile, so no function is on the stack and both headings come out
  // with nothing below them. The column is left open.
  dir.write("ce.nut", "local a = 1\nlocal = 2\n");
  logged.clear();
  EXPECT_FALSE(binddravik::run_script(dir.path("ce.nut").c_str()));
  auto lines = sdrl();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind(dir.path("ce.nut") + " line = (2) column = (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_EQ(lines[1], "\nCALLSTACK\n");
  EXPECT_EQ(lines[2], "\nLOCALS\n");
}
