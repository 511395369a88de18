/*
 * Calls the native functions that scripts see and checks their results, errors and side effects.
 * The fixture registers the basic functions on the host's VM and stores the temporary folder in
 * the root table as DIR, so that script code can build paths to files a test has written. eval
 * runs a snippet and turns its value or error into text, while log lines, fatals and asserts are
 * read from the shared captures.
 */
#include "sdHostEnv.h"

#include <sys/stat.h>
#include <thread>

using namespace dravik_host_test;

namespace
{
struct ApiFixture : public HostFixture
{
  void SetUp() override
  {
    HostFixture::SetUp();
    binddravik::register_vesta_basic_api();
    SdoradivVM::GetRootTable()->SetValue("DIR", dir.root.c_str());
  }
  std::string eval(const char *code)
  {
    SdoradivObject res;
    const char *err = binddravik::exec_script_code(code, &res);
    if (err)
      return std::string("error: ") + err;
    switch (res.GetType())
    {
      case OT_NULL: return "null";
      case OT_BOOL: return res.ToBool() ? "true" : "false";
      case OT_INTEGER: return std::to_string(res.ToInteger());
      // The length is passed along because a script string may hold zero bytes; building from the
      // pointer alone would stop at the first one, and the template test relies on the rest.
      case OT_STRING: return "'" + std::string(res.ToString(), size_t(res.Len())) + "'";
      default: return "other";
    }
  }
  bool sdrlHas(const std::string &s) const
  {
    for (auto &l : sdrl())
      if (l.find(s) != std::string::npos)
        return true;
    return false;
  }
};
} // namespace

TEST_F(ApiFixture, RunAndIncludeScripts)
{
  // A missing file gives the script false plus an error line in the log, not an exception.
  EXPECT_EQ(eval("return vesta.runScript(DIR + \"/missing\")"), "false");
  bool logged_missing = false;
  for (auto &l : logged)
    logged_missing |= l.tag == LOGLEVEL_ERR && l.text == "failed to open script file " + dir.path("missing");
  EXPECT_TRUE(logged_missing);
  dir.write("r.nut", "::ran <- (\"ran\" in getroottable() ? ::ran : 0) + 1");
  EXPECT_EQ(eval("return vesta.runScript(DIR + \"/r.nut\")"), "true");
  // The file has already run through runScript, so includeOnce skips it and the counter stays at
  // 1; both functions consult the same list.
  EXPECT_EQ(eval("vesta.includeOnce(DIR + \"/r.nut\")\nreturn ::ran"), "1");
}

TEST_F(ApiFixture, LoggingFunctionsCheckTheirArguments)
{
  EXPECT_EQ(eval("vesta.debug(\"note\")"), "null");
  EXPECT_TRUE(sdrlHas("SD: note"));
  // Unlike debug, this one logs at error level, so the test looks at the tag as well as the text.
  EXPECT_EQ(eval("vesta.logerr(\"bad\")"), "null");
  bool err = false;
  for (auto &l : logged)
    err |= l.tag == LOGLEVEL_ERR && l.text == "SD: bad";
  EXPECT_TRUE(err);
  EXPECT_EQ(eval("vesta.debug(5)"), "error: Incorrect function argument");
  EXPECT_EQ(eval("vesta.debug()"), "error: Incorrect function argument");
  // A lone string is not taken as a condition, whereas true, 1, 0 and null are accepted in the
  // next test.
  EXPECT_EQ(eval("vesta.assert(\"text\")"), "error: Incorrect function argument");
  EXPECT_EQ(eval("vesta.debug(\"a\", 1, 2)"), "null"); // extra arguments are ignored
}

TEST_F(ApiFixture, AssertReportsThroughTheErrorHandlerAndGoesOn)
{
  logged.clear();
  // Passing conditions must leave no trace in the log; the script reaches its return.
  EXPECT_EQ(eval("vesta.assert(true)\nvesta.assert(1)\nreturn 1"), "1");
  EXPECT_TRUE(sdrl().empty());
  // Both 0 and null count as failed, so two reports are expected, and the returned 2 shows that
  // the script was not stopped.
  EXPECT_EQ(eval("vesta.assert(0)\nvesta.assert(null)\nreturn 2"), "2");
  int reports = 0;
  for (auto &l : sdrl())
    reports += l.rfind("\nAN ERROR HAS OCCURRED [Script assertion failed\nCALLSTACK:\n", 0) == 0;
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(eval("vesta.assertf(false, \"custom\")\nreturn 3"), "3");
  // The custom text replaces the default one at the head of the report. console_buffer is the
  // source name given to code that does not come from a file.
  EXPECT_TRUE(sdrlHas("[custom\nCALLSTACK:\n*FUNCTION [__main__()] console_buffer line [1]"));
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(ApiFixture, FatalCarriesTheCallStack)
{
  // The fatal is captured here, so control returns to the script and it still yields 1.
  EXPECT_EQ(eval("function boom() { vesta.fatal(\"stop\") }\nboom()\nreturn 1"), "1");
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  // The stack starts at boom, the script function that made the call, and not at the native
  // function itself.
  EXPECT_EQ(CheckCapture::fatals[0].rfind("SD fatal error:\nstop\nCALLSTACK:\n*FUNCTION [boom()] console_buffer line [1]", 0), 0u)
    << CheckCapture::fatals[0];
}

TEST_F(ApiFixture, DumpStackAndClock)
{
  logged.clear();
  EXPECT_EQ(eval("vesta.debug_dump_stack()"), "null");
  EXPECT_TRUE(sdrlHas("CALLSTACK:\n*FUNCTION [__main__()] console_buffer line [1]"));
  // Here an extra argument is an error, while debug ignores extra ones.
  EXPECT_EQ(eval("return vesta.debug_dump_stack(1)").rfind("error: wrong number of parameters", 0), 0u);
  SdoradivObject t1, t2;
  ASSERT_EQ(binddravik::exec_script_code("return vesta.getCurTime()", &t1), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the clock itself is under test
  ASSERT_EQ(binddravik::exec_script_code("return vesta.getCurTime()", &t2), nullptr);
  // The pause is 30 ms and 25 are required, which leaves 5 ms for rounding in the clock. There is
  // no upper bound, since a busy machine may sleep longer.
  EXPECT_GE(t2.ToInteger() - t1.ToInteger(), 25);
}

TEST_F(ApiFixture, FileSearches)
{
  for (const char *f : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    dir.write(std::string("files/") + f, "x");
  mkdir(dir.path("files").c_str(), 0755);
  // The three-byte content is what the size check further down expects.
  for (const char *f : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    dir.write(std::string("files/") + f, "xyz");
  mkdir(dir.path("files/sub").c_str(), 0755);
  EXPECT_EQ(eval("return vd_file_exist(DIR + \"/files/a.txt\")"), "true");
  EXPECT_EQ(eval("return vd_file_exist(DIR + \"/files/zz.txt\")"), "false");
  // The order of a folder listing is not fixed, so the names are sorted before joining. The folder
  // sub is not among them.
  EXPECT_EQ(eval("local f = find_files(DIR + \"/files/*\")\nf.sort()\nreturn \",\".join(f)"), "'a.txt,b.txt,c.txt,d.txt,e.txt'");
  EXPECT_EQ(eval("return find_files(DIR + \"/nothing/*\").len()"), "0");
  // The second argument caps the number of entries, and a cap of 0 gives an empty array.
  EXPECT_EQ(eval("return find_files_ex(DIR + \"/files/*\", 2).len()"), "2");
  EXPECT_EQ(eval("return find_files_ex(DIR + \"/files/*\", 0).len()"), "0");
  // This variant lists folders as well: five files and sub make 6.
  EXPECT_EQ(eval("return find_files_ex(DIR + \"/files/*\").len()"), "6");
  // One sum checks two things: 16 means isDirectory is 16 and there is no size field, since with
  // one the result would be 116.
  EXPECT_EQ(eval("foreach (e in find_files_ex(DIR + \"/files/*\")) if (e.name == \"sub\") return e.isDirectory + (\"size\" in e ? 100 : 0)"),
    "16");
  // For a file isDirectory adds nothing: 3 bytes + 0 = 3.
  EXPECT_EQ(eval("foreach (e in find_files_ex(DIR + \"/files/*\")) if (e.name == \"a.txt\") return e.size + e.isDirectory"), "3");
  EXPECT_EQ(eval("return typeof find_files_ex(DIR + \"/files/a.txt\")[0].modifyTime"), "'integer'");
  // A mask of the wrong type gives an empty array and one assert instead of a script error. The
  // assert is taken out of the capture below.
  EXPECT_EQ(eval("return find_files_ex(5).len()"), "0");
  auto a = CheckCapture::asserts;
  CheckCapture::asserts.clear();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].cond, "SD_SUCCEEDED(sd_getstring(v, 2, &mask))");
}

TEST_F(ApiFixture, TemplateTexts)
{
  // The length 7 is spelled out because of the zero byte in the middle: 3 + 1 + 3. The expected
  // text has 9 with the two quotes.
  dir.write("page.tpl", std::string("<a>\0<b>", 7));
  EXPECT_EQ(eval("return load_template_text(DIR + \"/page\")"), std::string("'<a>\0<b>'", 9));
  EXPECT_EQ(eval("return load_template_text(\"\")"), "''");
  // ":" and ".." are taken out of the name
  mkdir(dir.path("t").c_str(), 0755);
  dir.write("t/x.tpl", "inner");
  EXPECT_EQ(eval("return load_template_text(DIR + \"/t/..x\")"), "'inner'");
  EXPECT_EQ(eval("return load_template_text(DIR + \"/t/:x:\")"), "'inner'");
  // a missing template is an error the script can catch, not a fatal report
  EXPECT_EQ(eval("return load_template_text(DIR + \"/none\")"), "error: cannot load '" + dir.path("none") + "'");
  EXPECT_EQ(eval("try { load_template_text(DIR + \"/none\") } catch (e) { return \"caught\" }"), "'caught'");
  EXPECT_EQ(eval("return load_template_text(1)"), "error: Incorrect function argument");
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(ApiFixture, TracevarAndRegisteringTwice)
{
  EXPECT_EQ(eval("return tracevar({a = 1}, \"a\")"), "'vartrace is disabled - use build with SD_VAR_TRACE_ENABLED=1 option set'");
  // The number of arguments is checked even though tracing is switched off.
  EXPECT_EQ(eval("return tracevar({})").rfind("error: wrong number of parameters", 0), 0u);
  // The script adds its own slot, which would be lost if registering again built a new table.
  EXPECT_EQ(eval("::vesta.extra <- 1\nreturn 0"), "0");
  binddravik::register_vesta_basic_api();
  EXPECT_EQ(eval("return ::vesta.extra"), "1"); // the same table, extended
  EXPECT_EQ(eval("return typeof vesta.runScript"), "'function'");
  EXPECT_EQ(sd_gettop(binddravik::get_vm()), 0);
}
