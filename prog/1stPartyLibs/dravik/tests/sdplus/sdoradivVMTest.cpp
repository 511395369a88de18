/*
 * Exercises SdoradivVM, which holds one script machine per thread, from Init and Shutdown through
 * compiling and running to native functions and printing. The fixture supplies a running machine;
 * a test that calls Init again replaces it and must set the collectors again before it reads their
 * output. CompileBuffer and RunScript report failure through the error function and return false,
 * while the create calls tested for failure throw SdoradivError. An error built from the machine's
 * last error leaves its text on the stack, so those tests clear it before going on.
 */
#include "sdFacadeEnv.h"

#include <sdstdlib/sdstdaux.h>

#include <string.h>
#include <thread>

using namespace dravik_test;

namespace
{
// Returns the stack size, which includes `this`: a call without arguments gives 1, a call with
// three gives 4.
SDInteger nativeCount(HSDORADIVVM v)
{
  sd_pushinteger(v, sd_gettop(v));
  return 1;
}
} // namespace

TEST_F(FacadeFixture, InitInstallsPrintFuncAndStandardLibraries)
{
  SdoradivVM::Init(0);
  EXPECT_EQ(sd_getprintfunc(vm()), SdoradivVM::PrintFunc);
  EXPECT_EQ(sd_geterrorfunc(vm()), SdoradivVM::PrintFunc);
  EXPECT_EQ(sd_gettop(vm()), 0);
  ASSERT_NE(SdoradivVM::GetRootTable(), nullptr);
  EXPECT_EQ(SdoradivVM::GetRootTable()->GetType(), OT_TABLE);
  ASSERT_NE(SdoradivVM::GetNativeClassesTable(), nullptr);
  EXPECT_EQ(SdoradivVM::GetNativeClassesTable()->GetType(), OT_TABLE);
  EXPECT_EQ(SdoradivVM::GetNativeClassesTable()->Len(), 0);
  // Must follow the checks above, which look at the functions Init itself installed.
  sd_setprintfunc(vm(), collectPrint, collectError);
  EXPECT_EQ(eval("return typeof sqrt + typeof format"), "'functionfunction'");
}

TEST_F(FacadeFixture, InitWithoutStdLibsLeavesMathAndStringOut)
{
  // a second Init closes the first machine: the leak checker would report it otherwise
  SdoradivVM::Init(SdoradivVM::NO_STD_LIBS);
  sd_setprintfunc(vm(), collectPrint, collectError);
  EXPECT_FALSE(SdoradivVM::GetRootTable()->Exists("sqrt"));
  EXPECT_FALSE(SdoradivVM::GetRootTable()->Exists("format"));
  EXPECT_TRUE(SdoradivVM::GetRootTable()->Exists("print")); // the base library is always there
}

TEST_F(FacadeFixture, ShutdownWithoutMachineDoesNothing)
{
  // Closes the fixture's machine; the later Shutdown(false) is the call that finds none.
  SdoradivVM::Shutdown(true);
  EXPECT_EQ(vm(), nullptr);
  EXPECT_EQ(SdoradivVM::GetRootTable(), nullptr);
  EXPECT_EQ(SdoradivVM::GetNativeClassesTable(), nullptr);
  SdoradivVM::Shutdown(false);
  // another thread never had one
  std::thread([] { SdoradivVM::Shutdown(true); }).join();
}

TEST_F(FacadeFixture, MachinesArePerThread)
{
  HSDORADIVVM mine = vm();
  HSDORADIVVM other = nullptr;
  // The join makes it sound to read `other` afterwards, since the thread has finished writing it.
  std::thread([&] {
    EXPECT_EQ(SdoradivVM::_VM, nullptr);
    SdoradivVM::Init(SdoradivVM::NO_STD_LIBS);
    other = SdoradivVM::_VM;
    // Machines belong to their thread, so this one has to be closed before the thread ends.
    SdoradivVM::Shutdown(true);
  }).join();
  EXPECT_NE(other, nullptr);
  // Only the pointer values are compared; the other machine is already closed.
  EXPECT_NE(other, mine);
  EXPECT_EQ(vm(), mine);
}

TEST_F(FacadeFixture, CleanupDropsTheRootTable)
{
  SdoradivVM::Cleanup();
  // The machine's own root is null now, yet the handle from GetRootTable still holds a table.
  sd_pushroottable(vm());
  EXPECT_EQ(sd_gettype(vm(), -1), OT_NULL);
  sd_pop(vm(), 1);
  EXPECT_EQ(SdoradivVM::GetRootTable()->GetType(), OT_TABLE);
  EXPECT_TRUE(SdoradivVM::Update());
}

TEST_F(FacadeFixture, RunScriptUsesRootTableOrGivenThis)
{
  SdoradivObject fn, res;
  ASSERT_TRUE(SdoradivVM::CompileBuffer("return this", fn, "this.nut"));
  ASSERT_TRUE(SdoradivVM::RunScript(fn, res));
  // Compares the table pointers, so an equal but separate table would not pass.
  EXPECT_EQ(res.GetObjectHandle()._unVal.pTable, SdoradivVM::GetRootTable()->GetObjectHandle()._unVal.pTable);
  SdoradivObject t = SdoradivVM::CreateTable();
  ASSERT_TRUE(SdoradivVM::RunScript(fn, res, &t));
  EXPECT_EQ(res.GetObjectHandle()._unVal.pTable, t.GetObjectHandle()._unVal.pTable);
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, CompileFailureIsReportedAndLeavesHandle)
{
  // Filled beforehand, so that a failed compile overwriting the handle would show.
  SdoradivObject fn = SdoradivVM::CreateTable();
  EXPECT_FALSE(SdoradivVM::CompileBuffer("return )", fn, "broken.nut"));
  EXPECT_EQ(fn.GetType(), OT_TABLE);
  EXPECT_EQ(sd_gettop(vm()), 0);
  // The text must start with the file and line; the column number itself is left open.
  EXPECT_EQ(errors.rfind("broken.nut line = (1) column = (", 0), 0u) << errors;
}

TEST_F(FacadeFixture, RunFailureIsReportedAndLeavesResult)
{
  SdoradivObject fn, res;
  // A marker value that must survive the failed run.
  res = 7;
  ASSERT_TRUE(SdoradivVM::CompileBuffer("local a = 1\nthrow \"boom\"", fn, "fail.nut"));
  EXPECT_FALSE(SdoradivVM::RunScript(fn, res));
  EXPECT_EQ(res.ToInteger(), 7);
  EXPECT_EQ(sd_gettop(vm()), 0);
  // the standard run-time handler: header, call stack and locals through the error function
  EXPECT_NE(errors.find("\nAN ERROR HAS OCCURRED [boom]\n\nCALLSTACK\n*FUNCTION [__main__()] fail.nut line [2]\n\nLOCALS\n"),
    std::string::npos)
    << errors;
  EXPECT_NE(errors.find("[a] 1\n"), std::string::npos) << errors;
}

TEST_F(FacadeFixture, StandardHandlerReportsNonStringErrorsAsUnknown)
{
  EXPECT_EQ(eval("throw {x = 1}").rfind("error: ", 0), 0u);
  EXPECT_NE(errors.find("\nAN ERROR HAS OCCURRED [unknown]\n"), std::string::npos) << errors;
}

TEST_F(FacadeFixture, StandardHandlerListsFullLocals)
{
  // 5000000000 needs more than 32 bits, and the locals cover one of each printed form: integer,
  // float, quoted string, table and bool.
  eval("local big = 5000000000\nlocal f = 0.1\nlocal s = \"txt\"\nlocal t = {}\nlocal b = true\nthrow \"x\"");
  for (const char *line : {"[big] 5000000000\n", "[f] 0.10000000149012\n", "[s] \"txt\"\n", "[t] TABLE\n", "[b] true\n"})
    EXPECT_NE(errors.find(line), std::string::npos) << line << " in " << errors;
}

TEST_F(FacadeFixture, SdoradivErrorFromLastError)
{
  // Called outside a native function, this only records the error; the default constructor then
  // picks it up.
  sd_throwerror(vm(), "bad thing");
  SdoradivError e;
  EXPECT_STREQ(e.description, "bad thing");
  EXPECT_STREQ(e.desc(), "bad thing");
  EXPECT_EQ(e.code(), 1);
  EXPECT_EQ(sd_gettop(vm()), 1); // the text stays on the stack
  sd_pop(vm(), 1);
  // sd_throwobject takes the integer off the stack and makes it the last error. It is no string,
  // so the fixed text is used, but one value still has to be popped.
  sd_pushinteger(vm(), 5);
  sd_throwobject(vm());
  SdoradivError e2;
  EXPECT_STREQ(e2.description, "unknown error");
  sd_pop(vm(), 1);
  SdoradivError e3("fixed");
  EXPECT_STREQ(e3.description, "fixed");
  EXPECT_NE(e3.stack[0], nullptr);
}

TEST_F(FacadeFixture, CreateValues)
{
  EXPECT_EQ(SdoradivVM::CreateTable().GetType(), OT_TABLE);
  SdoradivObject a = SdoradivVM::CreateArray(3);
  EXPECT_EQ(a.GetType(), OT_ARRAY);
  EXPECT_EQ(a.Len(), 3);
  EXPECT_TRUE(a.GetValue(2).IsNull());
  SdoradivObject ud = SdoradivVM::CreateUserData(24);
  EXPECT_EQ(ud.GetType(), OT_USERDATA);
  SdoradivObject f = SdoradivVM::CreateFunction(nativeCount);
  EXPECT_EQ(f.GetType(), OT_NATIVECLOSURE);
  SdoradivVM::GetRootTable()->SetValue("count", f);
  EXPECT_EQ(eval("return count(1, 2, 3)"), "4"); // no parameter check
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, CreateInstance)
{
  SdoradivObject cls;
  ASSERT_TRUE(run("class C { x = 5; constructor() { x = 9 } }\nreturn C", cls));
  SdoradivObject inst = SdoradivVM::CreateInstance(cls);
  EXPECT_EQ(inst.GetType(), OT_INSTANCE);
  // 5 is the class default; the constructor would have set 9.
  EXPECT_EQ(inst.GetInt("x", -1), 5); // the constructor did not run
  EXPECT_EQ(sd_gettop(vm()), 0);
  SdoradivObject notClass = SdoradivVM::CreateTable();
  try
  {
    SdoradivVM::CreateInstance(notClass);
    ADD_FAILURE() << "no throw";
  }
  catch (const SdoradivError &e)
  {
    EXPECT_GT(strlen(e.description), 0u);
    // The fallback text would mean that the machine's own error message was lost.
    EXPECT_STRNE(e.description, "unknown error");
  }
  sd_settop(vm(), 0); // the error text the exception kept
}

// `ok` tells whether the call passes the parameter check. A null mask allows no arguments, "*"
// allows any, and "n" takes exactly one number, integer or float.
struct MaskCase
{
  const char *mask;
  const char *call;
  bool ok;
};

TEST_F(FacadeFixture, NamedFunctionParameterChecks)
{
  const MaskCase cases[] = {
    {nullptr, "f()", true},
    {nullptr, "f(1)", false},
    {"*", "f()", true},
    {"*", "f(1, \"a\", null)", true},
    {"n", "f(1)", true},
    {"n", "f(1.5)", true},
    {"n", "f(\"a\")", false},
    {"n", "f()", false},
    {"n", "f(1, 2)", false},
    {"s|o", "f(null)", true},
  };
  for (const MaskCase &c : cases)
  {
    SdoradivVM::CreateFunctionGlobal(nativeCount, "f", c.mask);
    std::string src = std::string("return ") + c.call;
    std::string r = eval(src.c_str());
    // The left side is true when the result does not start with "error: ". An accepted call
    // returns a count, so the two outcomes cannot be confused.
    EXPECT_EQ(r.rfind("error: ", 0) != 0, c.ok) << (c.mask ? c.mask : "null") << " " << c.call << " -> " << r;
  }
}

TEST_F(FacadeFixture, NamedFunctionForms)
{
  SdoradivObject t = SdoradivVM::CreateTable();
  // The target can be given as a handle or, in the form below, be the object on top of the stack.
  SdoradivObject f1 = SdoradivVM::CreateFunction(t, nativeCount, "viaTarget", "*");
  EXPECT_EQ(f1.GetType(), OT_NATIVECLOSURE);
  EXPECT_TRUE(t.Exists("viaTarget"));
  sd_pushobject(vm(), t.GetObjectHandle());
  SdoradivVM::CreateFunction(nativeCount, "viaStack", "*");
  EXPECT_EQ(sd_gettop(vm()), 1); // the caller's object stays
  sd_pop(vm(), 1);
  EXPECT_TRUE(t.Exists("viaStack"));
  SdoradivVM::GetRootTable()->SetValue("t", t);
  // Each call counts `this`: viaTarget(1) gives 2 and viaStack() gives 1, so the sum is 3.
  EXPECT_EQ(eval("return t.viaTarget(1) + t.viaStack()"), "3");
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, TypeMaskLengthLimit)
{
  // 58 characters are accepted and 60 refused; the length between them is not tested.
  std::string ok58(58, '.'), long60(60, '.');
  SdoradivVM::CreateFunctionGlobal(nativeCount, "fits", ok58.c_str());
  EXPECT_TRUE(SdoradivVM::GetRootTable()->Exists("fits"));
  // The three forms are global, given target and stack target; each has to refuse the long mask.
  for (int form = 0; form < 3; form++)
  {
    SdoradivObject t = SdoradivVM::CreateTable();
    try
    {
      if (form == 0)
        SdoradivVM::CreateFunctionGlobal(nativeCount, "toolong", long60.c_str());
      else if (form == 1)
        SdoradivVM::CreateFunction(t, nativeCount, "toolong", long60.c_str());
      else
      {
        sd_pushobject(vm(), t.GetObjectHandle());
        SdoradivVM::CreateFunction(nativeCount, "toolong", long60.c_str());
      }
      ADD_FAILURE() << "no throw in form " << form;
    }
    catch (const SdoradivError &e)
    {
      EXPECT_STREQ(e.description, "CreateFunction: typeMask string too long.");
    }
    // In form 2 the object pushed by the caller must still be there after the throw; the other
    // forms leave the stack empty.
    EXPECT_EQ(sd_gettop(vm()), form == 2 ? 1 : 0) << form;
    sd_settop(vm(), 0);
    // The refusal has to come before any slot is made, in the root table as well as in the target.
    EXPECT_FALSE(SdoradivVM::GetRootTable()->Exists("toolong"));
    EXPECT_FALSE(t.Exists("toolong"));
  }
}

TEST_F(FacadeFixture, PrintFuncCutsAt2047AndAddsLineFeed)
{
  std::string big(3000, 'x');
  // PrintFunc is called directly and writes to standard output, so the fixture's collectors see
  // none of it.
  testing::internal::CaptureStdout();
  SdoradivVM::PrintFunc(vm(), "%s", big.c_str());
  SdoradivVM::PrintFunc(vm(), "n=%d", 5);
  std::string out = testing::internal::GetCapturedStdout();
  // Built in place: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
  std::string expected(2047, 'x');
  expected += "\nn=5\n";
  // The long text keeps 2047 of its 3000 characters, and the line feed comes on top of them, so
  // the next print starts on its own line.
  EXPECT_EQ(out, expected);
}
