/*
 * Checks the text reports of a script call stack, in a compact and a full layout, and the error
 * handler that passes such a report to the host. Scripts call the native function imprint, which
 * takes its settings from globals and leaves text and result in globals; a test sets the former,
 * runs a named script and compares the latter. Reports sent to the host are recorded in the same
 * way by hostHandler. SetUp resets this shared state, so the tests do not depend on their order.
 */
#include "sdFacadeEnv.h"

#include <sdplus/sdvestaErr.h>

#include <string.h>

using namespace dravik_test;

namespace
{
std::string imprinted;
SDInteger imprintResult;
int imprintSize = 12288;
bool imprintCompact = true;

// imprint(): writes the imprint of its caller's stack into a buffer of imprintSize bytes.
SDInteger nativeImprint(HSDORADIVVM v)
{
  // The 16 spare bytes and the minimum of 1 keep the buffer real even for a size of 0 or -3. In
  // those cases no terminated text can be expected, so the result is taken as empty.
  std::string buf(size_t(imprintSize > 0 ? imprintSize : 1) + 16, '#');
  imprintResult = sdvesta_printcallstack(v, buf.data(), imprintSize, imprintCompact);
  imprinted = imprintSize > 0 ? std::string(buf.c_str()) : std::string();
  return 0;
}

struct HostCall
{
  std::string report, source;
  int line = 0;
  int calls = 0;
};
HostCall host;
// Copies both strings, so tests can look at them after the callback has returned; the counter
// tells a new call from leftovers of the last one.
void hostHandler(const SDChar *report, const SDChar *source, int line)
{
  host.report = report;
  host.source = source;
  host.line = line;
  host.calls++;
}

// Does nothing: that a hook is set is what changes the behaviour of the error handler.
void debugHook(HSDORADIVVM, SDInteger, const SDChar *, SDInteger, const SDChar *) {}

struct ImprintFixture : public FacadeFixture
{
  void SetUp() override
  {
    FacadeFixture::SetUp();
    imprinted.clear();
    // A value no test expects, so it shows when imprint was never called.
    imprintResult = -100;
    imprintSize = 12288;
    imprintCompact = true;
    host = HostCall();
    SdoradivVM::CreateFunctionGlobal(nativeImprint, "imprint", "*");
  }
  // The name becomes the source name in the report. A failed ASSERT here leaves this helper only,
  // and the calling test goes on.
  void runNamed(const char *src, const char *name)
  {
    SdoradivObject res;
    ASSERT_TRUE(run(src, res, name)) << lastError();
  }
  // Keeps empty lines but adds none for a final newline: "a\n\nb\n" gives "a", "" and "b". In a
  // report, index 0 is the heading, so the index of a stack line equals its level.
  static std::vector<std::string> lines(const std::string &s)
  {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < s.size())
    {
      size_t e = s.find('\n', p);
      if (e == std::string::npos)
        e = s.size();
      out.push_back(s.substr(p, e - p));
      p = e + 1;
    }
    return out;
  }
};
} // namespace

TEST_F(ImprintFixture, TinyBufferIsCut)
{
  // The heading without its newline has 10 characters, which with the terminator fill 11 bytes;
  // one byte more lets the newline in.
  imprintSize = 11;
  runNamed("imprint()", "tiny.nut");
  EXPECT_EQ(imprinted, "CALLSTACK:");
  EXPECT_EQ(imprintResult, 10);
  for (int size : {0, -3})
  {
    imprintSize = size;
    runNamed("imprint()", "tiny.nut");
    // The result is size - 1 even where nothing can be written: -1 for 0 and -4 for -3.
    EXPECT_EQ(imprintResult, size - 1);
  }
  imprintSize = 12;
  runNamed("imprint()", "tiny.nut");
  EXPECT_EQ(imprinted, "CALLSTACK:\n");
  EXPECT_EQ(imprintResult, 11);
}

TEST_F(ImprintFixture, CompactLayoutAndResult)
{
  // The innermost level shows the whole source path, outer ones a short name. Locals follow in the
  // same order, first those of update, then those of the main function.
  runNamed("function update(count) {\n  imprint()\n}\nupdate(3)\n", "scripts/menu.nut");
  EXPECT_EQ(imprinted, "CALLSTACK:\n"
                       "update scripts/menu.nut:2\n"
                       "__main__ menu:4\n"
                       "\nLOCALS\n"
                       "count=3\n"
                       "this:{}\n"
                       "vargv:[]\n"
                       "this:{}\n");
  // The result counts the characters without the terminator.
  EXPECT_EQ(imprintResult, SDInteger(imprinted.size()));
}

TEST_F(ImprintFixture, CompactSourceTrimming)
{
  // level1 is the source as printed for the innermost function, level2 as printed for its caller.
  // Trimming drops the folders and one .nut ending, but a name with two such endings stays whole,
  // and a path ending in a slash leaves nothing.
  struct Case
  {
    const char *source, *level1, *level2;
  } cases[] = {
    {"a/b/c.nut", "a/b/c.nut", "c"},
    {"x.nut.nut", "x.nut.nut", "x.nut.nut"},
    {"plain", "plain", "plain"},
    {"dir/", "dir/", ""},
  };
  for (const Case &c : cases)
  {
    runNamed("function g() { imprint() }\ng()", c.source);
    std::vector<std::string> l = lines(imprinted);
    // Stops before the indexing below if the report is too short.
    ASSERT_GE(l.size(), 3u) << imprinted;
    EXPECT_EQ(l[1], std::string("g ") + c.level1 + ":1") << c.source;
    EXPECT_EQ(l[2], std::string("__main__ ") + c.level2 + ":2") << c.source;
  }
}

TEST_F(ImprintFixture, DeepStackCompactAndFull)
{
  const char *src = "function f(n) {\n  if (n == 0) { imprint(); return }\n  f(n - 1)\n}\nf(28)\n";
  runNamed(src, "deep.nut");
  std::vector<std::string> l = lines(imprinted);
  ASSERT_GT(l.size(), 26u);
  EXPECT_EQ(l[1], "f deep.nut:2");
  for (int level = 2; level <= 11; level++)
    EXPECT_EQ(l[size_t(level)], "f deep:3") << level;
  for (int level = 12; level <= 23; level++)
    EXPECT_EQ(l[size_t(level)], "f ?:3") << level;
  // Compact output names the source up to level 11 and puts ? for it up to level 23; a single ?
  // stands for the remaining seven levels.
  EXPECT_EQ(l[24], "?");
  EXPECT_EQ(l[25], "");
  EXPECT_EQ(l[26], "LOCALS");
  EXPECT_EQ(l[27], "n=0");

  // The full layout shortens nothing: all 30 levels appear with their source.
  imprintCompact = false;
  runNamed(src, "deep.nut");
  l = lines(imprinted);
  EXPECT_EQ(l[1], "*FUNCTION [f()] deep.nut line [2]");
  for (int level = 2; level <= 29; level++)
    EXPECT_EQ(l[size_t(level)], "*FUNCTION [f()] deep.nut line [3]") << level;
  EXPECT_EQ(l[30], "*FUNCTION [__main__()] deep.nut line [5]");
  EXPECT_EQ(l[31], "");
  EXPECT_EQ(l[32], "LOCALS");
  EXPECT_EQ(l[33], "[n] 0");
}

TEST_F(ImprintFixture, LocalFormats)
{
  // Compact output shows 100 characters of both strings, but just the one of 107 gets the mark
  // with its full length. The integer in the script lies outside the 32-bit range, so it must be
  // printed as a wider number.
  std::string s103(103, 'a'), s107(107, 'b');
  std::string src = "local s103 = \"" + s103 + "\"\nlocal s107 = \"" + s107 +
                    "\"\nlocal x = 0.1\nlocal i = -5000000000\nlocal z = null\nlocal b = false\nlocal a = [1]\n"
                    "local fn = function() {}\nlocal inst = (class {})()\nimprint()\n";
  runNamed(src.c_str(), "locals.nut");
  for (std::string want : {"s103=\"" + std::string(100, 'a') + "\"\n", "s107=\"" + std::string(100, 'b') + "...(107)\n",
         std::string("x=0.1\n"), std::string("i=-5000000000\n"), std::string("z=null\n"), std::string("b=false\n"),
         std::string("a:[]\n"), std::string("fn:fn\n"), std::string("inst:inst\n")})
    EXPECT_NE(imprinted.find(want), std::string::npos) << want << " in " << imprinted;
  imprintCompact = false;
  runNamed(src.c_str(), "locals.nut");
  // 0.1 is held in single precision, and 14 digits show the difference that the compact form
  // hides. The array prints an address, so only the text before it is compared.
  for (std::string want : {"[s103] \"" + s103 + "\"\n", std::string("[x] 0.10000000149012\n"), std::string("[z] NULL\n"),
         std::string("[i] -5000000000\n"), std::string("[a] ARRAY 0x")})
    EXPECT_NE(imprinted.find(want), std::string::npos) << want << " in " << imprinted;
}

TEST_F(ImprintFixture, PrintedImprint)
{
  SdoradivVM::CreateFunctionGlobal(
    [](HSDORADIVVM v) -> SDInteger {
      // Without a buffer the report goes to the print function, here first compact and then full.
      sdvesta_printcallstack(v, nullptr, 0, true);
      EXPECT_EQ(sdvesta_imprint_exception_stack(v, nullptr, 0, false), 0);
      char small[32];
      // 31 characters and a terminator fill the 32 bytes. With size 0 this function returns 0,
      // unlike sdvesta_printcallstack, which returns size - 1.
      SDInteger n = sdvesta_imprint_exception_stack(v, small, sizeof(small), true);
      EXPECT_EQ(n, SDInteger(strlen(small)));
      EXPECT_EQ(n, 31); // cut: the text fills the buffer
      EXPECT_EQ(sdvesta_imprint_exception_stack(v, small, 0, true), 0);
      return 0;
    },
    "show", "*");
  runNamed("show()", "p.nut");
  EXPECT_EQ(printed.rfind("CALLSTACK:\n__main__ p.nut:1\n", 0), 0u) << printed;
  EXPECT_NE(printed.find("*FUNCTION [__main__()] p.nut line [1]"), std::string::npos);
  // no print function: nothing at all, and no crash
  sd_setprintfunc(vm(), nullptr, nullptr);
  // Clears the text of the first run, so that whatever is found below comes from the second.
  printed.clear();
  runNamed("show()", "p.nut");
  EXPECT_EQ(printed, "");
}

TEST_F(ImprintFixture, OverrideReportsToHost)
{
  EXPECT_FALSE(ves_sd_is_errhandler_overriden(vm()));
  // Static because the handler goes on writing to this buffer on later errors, long after the call
  // that installs it.
  static char buf[4096];
  sdvesta_override_error_handler(vm(), hostHandler, buf, sizeof(buf));
  EXPECT_TRUE(ves_sd_is_errhandler_overriden(vm()));
  EXPECT_EQ(sd_gettop(vm()), 0);
  EXPECT_EQ(eval("local q = 1\nfunction bad() {\n  throw \"boom\"\n}\nbad()", "err/where.nut"), "error: boom");
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(host.source, "err/where.nut");
  EXPECT_EQ(host.line, 3);
  EXPECT_EQ(host.report.rfind("AN ERROR HAS OCCURED [boom]\nCALLSTACK:\n", 0), 0u) << host.report;
  EXPECT_NE(host.report.find("*FUNCTION [bad()] err/where.nut line [3]\n"), std::string::npos) << host.report;
  EXPECT_NE(host.report.find("\nLOCALS\n"), std::string::npos);
  // the same report went to the print function
  EXPECT_NE(printed.find("AN ERROR HAS OCCURED [boom]\n"), std::string::npos);
  const SDVestaSavedErrorStack &saved = sdvesta_saved_error_stack();
  // Guards the indexing. Level 1 is the function that threw, and its line agrees with the one
  // given to the host.
  ASSERT_GE(saved.count, 3);
  EXPECT_STREQ(saved.levels[1].funcName, "bad");
  EXPECT_EQ(saved.levels[1].line, 3);

  // A thrown table has no text to show, hence [unknown]. The second call also proves that the
  // handler stays installed after an error.
  eval("throw {t = 1}", "err/t.nut");
  EXPECT_EQ(host.calls, 2);
  EXPECT_EQ(host.report.rfind("AN ERROR HAS OCCURED [unknown]\n", 0), 0u);
}

TEST_F(ImprintFixture, OverrideWithSmallBufferAndDebugHook)
{
  static char small[20];
  memset(small, '#', sizeof(small));
  // Gives 16 of the 20 bytes: 15 characters and the terminator fit, and the # behind them must
  // survive.
  sdvesta_override_error_handler(vm(), hostHandler, small, 16);
  eval("throw \"a long error text\"", "s.nut");
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(std::string(small), "AN ERROR HAS OC");
  EXPECT_EQ(small[16], '#'); // never past the size given
  // with a native debug hook the buffer is filled but the host is not called
  static char big[2048];
  // Installing again replaces the buffer, so the next report lands in big.
  sdvesta_override_error_handler(vm(), hostHandler, big, sizeof(big));
  sd_setnativedebughook(vm(), debugHook);
  eval("throw \"hooked\"", "h.nut");
  sd_setnativedebughook(vm(), nullptr);
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(std::string(big).rfind("AN ERROR HAS OCCURED [hooked]\n", 0), 0u);
}

TEST_F(ImprintFixture, OverrideWithNullHandlerIsChecked)
{
  // The check is recorded as an assert and the call returns without installing anything, so the
  // later throw does not reach hostHandler.
  sdvesta_override_error_handler(vm(), nullptr, nullptr, 0);
  auto asserts = takeAsserts();
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0].cond, "handler && buf && buf_size");
  EXPECT_FALSE(ves_sd_is_errhandler_overriden(vm()));
  eval("throw \"x\"", "n.nut");
  EXPECT_EQ(host.calls, 0);
}

TEST_F(ImprintFixture, WrongRegistrySlotTypesAreChecked)
{
  static char buf[256];
  sdvesta_override_error_handler(vm(), hostHandler, buf, sizeof(buf));
  sd_pushregistrytable(vm());
  sd_pushstring(vm(), "__error_buffer_size", -1);
  sd_pushstring(vm(), "not a number", -1);
  // Overwrites the slot in which the handler keeps its buffer size; -3 is the registry table
  // beneath key and value. The error only shows when the next throw makes the handler read the
  // slot.
  sd_newslot(vm(), -3, SDFalse);
  sd_pop(vm(), 1);
  eval("throw \"x\"", "w.nut");
  auto asserts = takeAsserts();
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0].cond, "SD_SUCCEEDED(sd_getinteger(vm, -1, &errorBufferSize))");
  EXPECT_EQ(host.calls, 1); // with an empty report
  EXPECT_EQ(host.report, "");
}

TEST_F(ImprintFixture, CompileErrorsThroughErrorFunction)
{
  sdvesta_seterrorhandlers(vm());
  SdoradivObject fn;
  EXPECT_FALSE(SdoradivVM::CompileBuffer("local = 1", fn, "c.nut"));
  // The column is left open, since the test fixes just the source name, the line and the shape of
  // the message.
  EXPECT_EQ(errors.rfind("c.nut line = (1) column = (", 0), 0u) << errors;
  EXPECT_NE(errors.find(") : error "), std::string::npos);
  // Keeps a print function but removes the error function: compiling still fails, yet nothing is
  // reported.
  sd_setprintfunc(vm(), collectPrint, nullptr);
  errors.clear();
  EXPECT_FALSE(SdoradivVM::CompileBuffer("local = 1", fn, "c.nut"));
  EXPECT_EQ(errors, "");
}
