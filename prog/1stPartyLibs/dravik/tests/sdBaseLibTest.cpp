/*
 * Checks the global functions and default methods of the base library by calling them on a live VM
 * and comparing the result, or the error, as text. Small native functions at the top stand in for
 * what a host or script would supply: an output function, assert messages and an error handler.
 * Tests that swap the root table or the collector and compiler hooks put the old ones back,
 * because later calls depend on them.
 */
#include "sdLibEnv.h"

using namespace dravik_test;

namespace
{
// Both output functions append here, so a test must clear it before it starts.
std::string printed;
void capture(HSDORADIVVM, const SDChar *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  // Longer output would be cut to 255 characters before it is appended.
  char buf[256];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  printed += buf;
}

SDInteger returnsHello(HSDORADIVVM v) { return sdlib::push(v, SDObjectPtr(sdlib::newstr(v, "hello"))); }
SDInteger throwsText(HSDORADIVVM v) { return sdlib::throwerror(v, "boom"); }
int handlerCalls = 0;
SDInteger countingHandler(HSDORADIVVM) { return handlerCalls++, 0; }
} // namespace

TEST_F(LibFixture, RootConstantsAndConstantTable)
{
  EXPECT_EQ(show(rootGet("_version_")), "'4.2.0'");
  EXPECT_EQ(show(rootGet("_charsize_")), "1");
  EXPECT_EQ(show(rootGet("_intsize_")), "8");
  EXPECT_EQ(show(rootGet("_floatsize_")), "4");
  SDObjectPtr c;
  ASSERT_TRUE(_table(ss->_consts)->Get(str("SDOBJ_FLAG_IMMUTABLE"), c));
  EXPECT_EQ(show(c), "1");
  SDObjectPtr nc = rootGet("max");
  ASSERT_EQ(sd_type(nc), OT_NATIVECLOSURE);
  EXPECT_STREQ(_stringval(_nativeclosure(nc)->_name), "max");
  // A negative count is a minimum that includes `this`: -3 asks for at least two real arguments.
  EXPECT_EQ(_nativeclosure(nc)->_nparamscheck, -3);
}

TEST_F(LibFixture, MinMaxClampTypesAndTies)
{
  // The winner is returned with its own type, and on a tie the first argument wins: max(2, 2.0f)
  // is the integer 2, while max(2.0f, 2) is a float. The error for a wrong count includes `this`,
  // so one argument reads as 2 passed, but the number in a type error does not, so the string
  // given ninth is parameter 9.
  struct Case
  {
    const char *fn;
    std::vector<SDObjectPtr> args;
    std::string want;
  } cases[] = {
    {"max", {I64(1), I64(2)}, "2"},
    {"max", {I64(1), I64(2), F(3.5f)}, "3.5f"},
    {"min", {F(1.0f), I64(1)}, "1f"},
    {"max", {I64(2), F(2.0f)}, "2"},
    {"max", {F(2.0f), I64(2)}, "2f"},
    {"min", {I64(3), I64(2)}, "2"},
    {"max", {I64(1), I64(2), I64(3), I64(4), I64(5), I64(6), I64(7), I64(8), str("x")},
      "error: parameter 9 has an invalid type 'string' ; expected: 'integer|float'"},
    {"max", {I64(1)}, "error: wrong number of parameters (2 passed, at least 3 required)"},
    {"clamp", {I64(5), I64(10), I64(0)}, "error: Invalid clamp range: min>max"},
    {"clamp", {I64(5), I64(5), I64(5)}, "5"},
    {"clamp", {I64(-1), I64(0), I64(10)}, "0"},
    {"clamp", {I64(11), I64(0), I64(10)}, "10"},
    {"clamp", {I64(5), I64(0), F(3.5f)}, "3.5f"},
    {"clamp", {F(1.5f), I64(0), I64(3)}, "1.5f"},
  };
  for (auto &c : cases)
    EXPECT_EQ(g(c.fn, c.args), c.want) << c.fn;
  SDObjectPtr res;
  EXPECT_FALSE(global("max", {I64(1), str("a")}, res));
  EXPECT_EQ(lastError().rfind("parameter 2 has an invalid type", 0), 0u) << lastError();
}

TEST_F(LibFixture, AssertForms)
{
  // A function given as the message is called for its text. If it throws, its own error "boom" is
  // dropped and the default message is used.
  SDObjectPtr fnMsg = native(returnsHello), fnThrow = native(throwsText);
  EXPECT_EQ(g("assert", {B(true), str("m")}), "null");
  EXPECT_EQ(g("assert", {B(false)}), "error: assertion failed");
  EXPECT_EQ(g("assert", {I64(0), str("zero")}), "error: zero");
  EXPECT_EQ(g("assert", {SDObjectPtr(), fnMsg}), "error: hello");
  EXPECT_EQ(g("assert", {B(false), I64(42)}), "error: 42");
  EXPECT_EQ(g("assert", {B(false), fnThrow}), "error: assertion failed");
}

TEST_F(LibFixture, AssertMessageFunctionDoesNotReachTheErrorHandler)
{
  // The counter is a global, so it is reset before the handler is installed.
  handlerCalls = 0;
  v->_errorhandler = native(countingHandler);
  EXPECT_EQ(g("assert", {B(false), native(throwsText)}), "error: assertion failed");
  EXPECT_EQ(handlerCalls, 0);
}

TEST_F(LibFixture, FreezeIsOnTheReference)
{
  SDObjectPtr t = tab({{"a", I64(1)}}), frozen;
  ASSERT_TRUE(global("freeze", {t}, frozen));
  EXPECT_EQ(g("getobjflags", {frozen}), "1");
  EXPECT_EQ(g("getobjflags", {t}), "0");
  EXPECT_EQ(m(frozen, "rawset", {str("b"), I64(2)}), "error: trying to modify immutable 'table'");
  EXPECT_EQ(m(frozen, "rawdelete", {str("a")}), "error: trying to modify immutable 'table'");
  EXPECT_EQ(m(frozen, "__update", {tab({{"c", I64(3)}})}), "error: Cannot update immutable object");
  // Both references share one table, so after this write through t the merged copy below has a, b
  // and c, hence a length of 3.
  EXPECT_EQ(m(t, "rawset", {str("b"), I64(2)}), "table") << "the unfrozen reference still writes";
  SDObjectPtr merged;
  ASSERT_TRUE(method(frozen, "__merge", {tab({{"c", I64(3)}})}, merged));
  EXPECT_EQ(g("getobjflags", {merged}), "0");
  EXPECT_EQ(m(merged, "len"), "3");
  EXPECT_EQ(m(frozen, "clear"), "table") << "clear does not test the flag";
  EXPECT_EQ(m(t, "len"), "0");
  EXPECT_EQ(g("getobjflags", {arr({})}), "0");
  EXPECT_EQ(g("freeze", {I64(1)}), "error: Cannot freeze integer");
  EXPECT_EQ(g("freeze", {str("s")}), "error: Cannot freeze string");
  EXPECT_EQ(g("getobjflags", {I64(1)}), "0");
}

TEST_F(LibFixture, TypeArrayCallee)
{
  EXPECT_EQ(g("type", {rootGet("print")}), "'function'");
  EXPECT_EQ(g("type", {closure(ProtoDesc{})}), "'function'");
  EXPECT_EQ(g("type", {SDObjectPtr()}), "'null'");
  EXPECT_EQ(g("type", {SDObjectPtr(SDUserPointer(nullptr))}), "'userdata'");
  EXPECT_EQ(g("array", {I64(3)}), "[null, null, null]");
  EXPECT_EQ(g("array", {I64(2), I64(0)}), "[0, 0]");
  // A float size is truncated, so 2.9 gives two elements.
  EXPECT_EQ(g("array", {F(2.9f)}), "[null, null]");
  EXPECT_EQ(g("array", {I64(0)}), "[]");
  EXPECT_EQ(g("array", {I64(-1)}), "error: array size must not be negative");
  // The call comes straight from native code, so there is no script function on the call stack to
  // return.
  EXPECT_EQ(g("callee"), "error: no closure in the calls stack");
}

TEST_F(LibFixture, PrintAndErrorUseTheirOwnOutput)
{
  printed.clear();
  EXPECT_EQ(g("print", {I64(5)}), "null") << "no print function installed: nothing written";
  ss->_printfunc = capture;
  EXPECT_EQ(g("print", {F(1.5f)}), "null");
  EXPECT_EQ(g("error", {str("x")}), "null") << "no error function";
  // With no error function installed, the text "x" is dropped and does not fall back to the print
  // function.
  EXPECT_EQ(printed, "1.5");
  ss->_errorfunc = capture;
  EXPECT_EQ(g("error", {B(true)}), "null");
  EXPECT_EQ(printed, "1.5true");
}

TEST_F(LibFixture, RootAndConstTableSwap)
{
  SDObjectPtr old = v->_roottable, t = tab({}), res;
  ASSERT_TRUE(global("setroottable", {t}, res));
  EXPECT_EQ(_table(res), _table(old));
  EXPECT_EQ(_table(v->_roottable), _table(t));
  // Has to be restored before any other global is called, because t is empty and holds none of
  // them.
  v->_roottable = old;
  EXPECT_EQ(g("setconsttable", {I64(1)}), "error: invalid type, expected table");
  EXPECT_EQ(g("setroottable", {I64(1)}), "error: invalid type");
  EXPECT_EQ(_table(v->_roottable), _table(old)) << "a failed set leaves the old table";
}

TEST_F(LibFixture, CollectorAndCompilerEntriesReportTheirAbsence)
{
  // A host may build the machine without the collector or the compiler.
  SDGcHooks gc = sdlib_gc_hooks;
  SDCompileBufferHook compile = sdlib_compile_hook;
  // Only EXPECT checks stand between this swap and the restore. A failing ASSERT would return
  // early and leave the hooks empty for the tests that follow.
  sdlib_gc_hooks = SDGcHooks();
  sdlib_compile_hook = nullptr;
  EXPECT_EQ(g("getreferencers", {I64(1)}), "error: Can't get references for given object");
  EXPECT_EQ(g("collectgarbage"), "error: the cycle collector is not available");
  EXPECT_EQ(g("compilestring", {str("return 1")}), "error: compilestring: no compiler in this VM");
  sdlib_gc_hooks = gc;
  sdlib_compile_hook = compile;
}

TEST_F(LibFixture, CollectorAndCompilerEntriesAreWired)
{
  SDObjectPtr res;
  ASSERT_TRUE(global("compilestring", {str("return 6 * 7")}, res));
  // Compiling gives a function and does not run it, so the result is a closure and not 42.
  EXPECT_EQ(sd_type(res), OT_CLOSURE);
  ASSERT_TRUE(global("collectgarbage", {}, res));
  EXPECT_EQ(sd_type(res), OT_INTEGER);
  // Only the prefix is checked, which leaves the compiler free to word its syntax error.
  EXPECT_EQ(g("compilestring", {str("return (")}).rfind("error: ", 0), 0u);
}

TEST_F(LibFixture, StackInfosOfANativeLevel)
{
  SDObjectPtr res;
  // Level 0 is the running function itself. Being native, it has no source line, so -1 is
  // reported; a level beyond the stack gives null and not an error.
  ASSERT_TRUE(global("getstackinfos", {I64(0)}, res));
  ASSERT_EQ(sd_type(res), OT_TABLE);
  SDObjectPtr f, src, line;
  _table(res)->Get(str("func"), f);
  _table(res)->Get(str("src"), src);
  _table(res)->Get(str("line"), line);
  EXPECT_EQ(show(f), "'getstackinfos'");
  EXPECT_EQ(show(src), "'NATIVE'");
  EXPECT_EQ(show(line), "-1");
  EXPECT_EQ(g("getstackinfos", {I64(1000)}), "null");
}
