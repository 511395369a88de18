/*
 * Builds small functions by hand as opcode lists, runs them and native callbacks through the VM's
 * call path, and checks results, error texts and the state left behind. A ProtoDesc becomes a
 * closure and call() runs it; `this` fills register 0, so the first argument sits in register 1
 * and parameter counts include `this`. After failures the tests read lastError() and check that
 * counters such as _callsstacksize and _nnativecalls are back at zero. Native callbacks report
 * through namespace-level variables, so a test that counts or collects resets them first.
 */
#include "sdAsm.h"

#include <kernel/vestaException.h>

#include <algorithm>
#include <vector>

using namespace dravik_test;

namespace
{
// f(n): n > 0 ? f(n - 1) + 1 : 0, calling itself through OP_LOAD_CALLEE
ProtoDesc countdown()
{
  ProtoDesc p;
  p.nparams = 2;
  // For n > 0 the compare falls through to the jump, which skips the return of r2; otherwise the
  // compare skips that jump and 0 is returned. The call takes its callee from r3 and two arguments
  // from r4 on, `this` and n - 1, and puts the result in r3. With n = 3 the nested calls return 0,
  // 1 and 2, and the outermost returns 3.
  p.code = {
    I(OP_LOAD_INT, 2, 0),
    I(OP_COMPARE_JUMP, 2, 1, 1, CMP_GREATER),
    I(OP_JUMP, 0, 1),
    I(OP_RETURN, 1, 2),
    I(OP_LOAD_CALLEE, 3),
    I(OP_COPY, 4, 0),
    I(OP_LOAD_INT, 6, 1),
    I(OP_SUBTRACT, 5, 6, 1),
    I(OP_CALL, 3, 3, 4, 2),
    I(OP_LOAD_INT, 6, 1), // the callee's registers overlap r4 and up
    I(OP_ADD, 3, 6, 3),
    I(OP_RETURN, 1, 3),
  };
  return p;
}
} // namespace

TEST_F(VmFixture, DeepScriptRecursionAndTheFrameLimit)
{
  SDObjectPtr f = closure(countdown()), res;
  // A count of 10000 needs 10001 script frames at once, because the call with n = 0 takes a frame
  // too.
  ASSERT_TRUE(call(f, {SDObjectPtr(SDInteger(10000))}, res)) << lastError();
  EXPECT_EQ(_integer(res), 10000);
  EXPECT_EQ(v->_callsstacksize, 0);
  EXPECT_FALSE(call(f, {SDObjectPtr(SD_MAX_CALL_FRAMES + 10)}, res, false));
  EXPECT_EQ(lastError(), "call stack overflow (200000 frames)");
  EXPECT_EQ(v->_callsstacksize, 0) << "the error unwound every frame";
  ASSERT_TRUE(call(f, {SDObjectPtr(SDInteger(3))}, res)) << "the VM stays usable";
  EXPECT_EQ(_integer(res), 3);

  // at the limit itself: the depths that fit succeed, and the first that does not fails
  std::vector<bool> fits;
  // f(n) needs n + 1 frames. With a limit of 200000 the first try, n = 199997, needs 199998 and
  // must fit, while the last, n = 200000, needs 200001 and cannot.
  for (SDInteger n = SD_MAX_CALL_FRAMES - 3; n <= SD_MAX_CALL_FRAMES; n++)
    fits.push_back(call(f, {SDObjectPtr(n)}, res, false));
  EXPECT_TRUE(fits.front()) << "the frame entry stops short of the limit";
  EXPECT_FALSE(fits.back());
  // Read backwards, the results must be failures followed by successes, such as false, true, true,
  // true. A success at a greater depth than a failure would break that order.
  EXPECT_TRUE(std::is_sorted(fits.rbegin(), fits.rend())) << "a failure, then a success";
  EXPECT_EQ(v->_callsstacksize, 0);
}

namespace
{
int nativeDepth = 0;
// Borrowed pointer to the closure under test, a local of that test, so it has to be set before
// nestNative runs.
SDObjectPtr *nestedSelf = nullptr;
SDInteger nestNative(HSDORADIVVM v)
{
  nativeDepth++;
  SDObjectPtr res;
  // The base is taken before the push, so the root table becomes the first slot of the nested
  // call, its `this`. The pop then removes it whether the call succeeded or not.
  SDInteger base = v->_top;
  v->Push(v->_roottable);
  bool ok = v->Call(*nestedSelf, 1, base, res, SDFalse);
  v->Pop(1);
  // Passing the failure on makes every outer level fail as well, so the overflow raised at the
  // deepest level reaches the test.
  return ok ? 0 : SD_ERROR;
}
} // namespace

TEST_F(VmFixture, HundredAndFirstNestedNativeCallOverflows)
{
  SDObjectPtr nc = native(nestNative);
  nestedSelf = &nc;
  nativeDepth = 0;
  SDObjectPtr res;
  EXPECT_FALSE(call(nc, {}, res, false));
  // The counter goes up inside the native's body, so 100 bodies ran and the next call was refused
  // before its body started.
  EXPECT_EQ(nativeDepth, 100);
  EXPECT_EQ(lastError(), "Native stack overflow");
  EXPECT_EQ(v->_nnativecalls, 0);
  EXPECT_EQ(v->_callsstacksize, 0);
}

TEST_F(VmFixture, ParameterCountsDefaultsAndVarargs)
{
  ProtoDesc two;
  two.nparams = 3;
  // Registers 0 to 2 hold `this` and the two arguments; register 3 receives the sum of the
  // arguments.
  two.code = {I(OP_ADD, 3, 2, 1), I(OP_RETURN, 1, 3)};
  SDObjectPtr res;
  EXPECT_FALSE(call(closure(two), {SDObjectPtr(SDInteger(1))}, res, false));
  EXPECT_EQ(lastError(), "wrong number of parameters (2 passed, 3 required)");

  // the second parameter defaults to the value register 5 held when the closure was made
  ProtoDesc withDefault = two;
  withDefault.defaults = {5};
  SDObjectPtr fp = proto(withDefault);
  ProtoDesc maker;
  maker.functions = {fp};
  // The 5 in the defaults names a register of this function, not of the closure being made, so
  // register 5 must be loaded before OP_MAKE_CLOSURE runs.
  maker.code = {I(OP_LOAD_INT, 5, 40), I(OP_MAKE_CLOSURE, 1, 0), I(OP_RETURN, 1, 1)};
  SDObjectPtr made;
  ASSERT_TRUE(call(closure(maker), {}, made)) << lastError();
  // One argument is passed and the captured default fills the other: 2 + 40 = 42.
  ASSERT_TRUE(call(made, {SDObjectPtr(SDInteger(2))}, res)) << lastError();
  EXPECT_EQ(_integer(res), 42);
  // A default lowers the number of arguments needed but not the number accepted: three arguments
  // and `this` make 4 against 3.
  EXPECT_FALSE(call(made, {SDObjectPtr(SDInteger(1)), SDObjectPtr(SDInteger(2)), SDObjectPtr(SDInteger(3))}, res, false));
  EXPECT_EQ(lastError(), "wrong number of parameters (4 passed, 3 required)");

  ProtoDesc va; // function(a, ...) { return vargv }
  // The count includes `this`, a and the vargv array itself, so vargv is register 2 and the
  // required minimum is 3 - 1 = 2.
  va.nparams = 3;
  va.varparams = true;
  va.code = {I(OP_RETURN, 1, 2)};
  std::vector<SDObjectPtr> five;
  for (int i = 0; i < 5; i++)
    five.push_back(SDObjectPtr(SDInteger(i)));
  // Of the arguments 0 to 4, the first goes to a and the other four are collected, so vargv is [1,
  // 2, 3, 4].
  ASSERT_TRUE(call(closure(va), five, res)) << lastError();
  ASSERT_EQ(sd_type(res), OT_ARRAY);
  ASSERT_EQ(_array(res)->Size(), 4);
  EXPECT_EQ(_integer(_array(res)->_values[0]), 1);
  EXPECT_EQ(_integer(_array(res)->_values[3]), 4);
  EXPECT_FALSE(call(closure(va), {}, res, false));
  EXPECT_EQ(lastError(), "wrong number of parameters (1 passed, at least 2 required)");
}

namespace
{
SDInteger returnsSecond(HSDORADIVVM v)
{
  // Slot 0 of the frame is `this`, so slot 1 is the first argument. Returning 1 tells the VM that
  // the pushed value is the result.
  v->Push(v->GetAt(v->_stackbase + 1));
  return 1;
}
SDInteger throwsVesta(HSDORADIVVM) { throw VestaException(7, "binding failure"); }
SDInteger fails(HSDORADIVVM v)
{
  v->Raise_Error("native says no");
  return SD_ERROR;
}
} // namespace

TEST_F(VmFixture, NativeParameterChecks)
{
  // The mask has one character per parameter starting with `this`, while the error message numbers
  // parameters from the one after it. A positive count is exact; a negative one, like -3 below, is
  // a minimum.
  SDObjectPtr nc = native(returnsSecond, 2, ".n", "second"), res;
  ASSERT_TRUE(call(nc, {SDObjectPtr(SDInteger(5))}, res));
  EXPECT_EQ(_integer(res), 5);
  EXPECT_FALSE(call(nc, {str("x")}, res, false));
  EXPECT_EQ(lastError(), "parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
  EXPECT_FALSE(call(nc, {}, res, false));
  EXPECT_EQ(lastError(), "wrong number of parameters (1 passed, 2 required)");
  SDObjectPtr atleast = native(returnsSecond, -3);
  EXPECT_FALSE(call(atleast, {SDObjectPtr(SDInteger(1))}, res, false));
  EXPECT_EQ(lastError(), "wrong number of parameters (2 passed, at least 3 required)");
  SDObjectPtr fn = native(returnsSecond, 2, ".c");
  EXPECT_FALSE(call(fn, {SDObjectPtr(SDInteger(1))}, res, false));
  EXPECT_EQ(lastError(), "parameter 1 has an invalid type 'integer' ; expected: 'function|function'");
}

TEST_F(VmFixture, NativeExceptionBecomesAScriptError)
{
  // a script that calls the throwing native inside a try block catches it as a string
  ProtoDesc p;
  p.literals = {native(throwsVesta)};
  // The trap's offset counts from the instruction after it: 1 + 4 = 5, the handler, which returns
  // the error value stored in r1. Without an error the trap is popped and r3 is returned.
  p.code = {
    I(OP_PUSH_TRAP, 1, 4),
    I(OP_LOAD_LITERAL, 2, 0),
    I(OP_CALL, 3, 2, 0, 1),
    I(OP_POP_TRAPS, 1),
    I(OP_RETURN, 1, 3),
    I(OP_RETURN, 1, 1), // the handler
  };
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(p), {}, res)) << lastError();
  ASSERT_EQ(sd_type(res), OT_STRING);
  EXPECT_STREQ(_stringval(res), "binding failure");
  // The native left through a C++ exception and not a return, yet the native call count and the
  // trap stack must still be unwound.
  EXPECT_EQ(v->_nnativecalls, 0);
  EXPECT_EQ(v->_etraps.size(), 0u);
  EXPECT_FALSE(call(native(throwsVesta), {}, res, false));
  EXPECT_EQ(lastError(), "binding failure");
  EXPECT_FALSE(call(native(fails), {}, res, false));
  EXPECT_EQ(lastError(), "native says no");
}

namespace
{
std::vector<std::string> handled;
SDInteger errorHandler(HSDORADIVVM v)
{
  SDObjectPtr &e = v->GetAt(v->_stackbase + 1);
  // Strings are recorded by content and other values by type name, so the handler copes with
  // errors of any type.
  handled.push_back(sd_type(e) == OT_STRING ? _stringval(e) : GetTypeName(e));
  return 0;
}
} // namespace

TEST_F(VmFixture, TryBlocksAndTheErrorHandler)
{
  handled.clear();
  v->_errorhandler = native(errorHandler);
  // inner(): throw p1
  ProtoDesc inner;
  inner.nparams = 2;
  inner.code = {I(OP_THROW, 1)};
  SDObjectPtr innerFn = closure(inner);
  // outer(x): try { inner(x) } catch (e) { return e } ; register 5 must be null after the catch
  ProtoDesc outer;
  outer.nparams = 2;
  outer.literals = {innerFn};
  // The trap leads to 1 + 6 = 7, the return of the error in r2. On success the jump steps over
  // that return. Registers 4 and 5 carry `this` and x to the inner call.
  outer.code = {
    I(OP_PUSH_TRAP, 2, 6),
    I(OP_LOAD_LITERAL, 3, 0),
    I(OP_COPY, 4, 0),
    I(OP_COPY, 5, 1),
    I(OP_CALL, 3, 3, 4, 2),
    I(OP_POP_TRAPS, 1),
    I(OP_JUMP, 0, 1),
    I(OP_RETURN, 1, 2),
    I(OP_RETURN, 0xFF, 0),
  };
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(outer), {str("boom")}, res)) << lastError();
  EXPECT_STREQ(_stringval(res), "boom");
  EXPECT_TRUE(handled.empty()) << "caught errors are not reported";
  // With this flag set the handler hears of errors even when a script catches them, so it must be
  // cleared again for the checks that follow.
  ss->_notifyallexceptions = true;
  ASSERT_TRUE(call(closure(outer), {str("seen")}, res));
  EXPECT_EQ(handled, (std::vector<std::string>{"seen"}));
  ss->_notifyallexceptions = false;
  handled.clear();

  EXPECT_FALSE(call(innerFn, {str("uncaught")}, res, true));
  EXPECT_EQ(handled, (std::vector<std::string>{"uncaught"}));
  EXPECT_FALSE(call(innerFn, {str("quiet")}, res, false));
  EXPECT_FALSE(call(innerFn, {SDObjectPtr()}, res, true));
  EXPECT_EQ(handled.size(), 1u) << "raise error off, and a null error, are not reported";
  v->_errorhandler.Null();
}

namespace
{
std::vector<std::string> events;
void nativeHook(HSDORADIVVM, SDInteger type, const SDChar *src, SDInteger line, const SDChar *fn)
{
  // One event reads like "l test.nut:7 g": the type character, source, line and function name,
  // with "-" in place of a null source or name.
  events.push_back(std::string(1, char(type)) + " " + (src ? src : "-") + ":" + std::to_string(line) + " " + (fn ? fn : "-"));
}
} // namespace

TEST_F(VmFixture, DebugHookEvents)
{
  // g(): line 7, then a tail call of h(): line 9
  ProtoDesc h;
  h.name = "h";
  h.code = {I(OP_SOURCE_LINE, 0, 9), I(OP_RETURN, 0xFF, 0)};
  h.lines = {{9, 0}};
  ProtoDesc g;
  g.name = "g";
  g.literals = {closure(h)};
  g.code = {I(OP_SOURCE_LINE, 0, 7), I(OP_LOAD_LITERAL, 1, 0), I(OP_COPY, 2, 0), I(OP_TAIL_CALL, 3, 1, 2, 1), I(OP_RETURN, 1, 3)};
  g.lines = {{7, 0}};
  SDObjectPtr gf = closure(g), res;
  events.clear();
  v->_debughook_native = nativeHook;
  v->_debughook = true;
  ASSERT_TRUE(call(gf, {}, res)) << lastError();
  v->_debughook_native = nullptr;
  v->_debughook = false;
  // both 'r' come when h returns, the second one for g at the line of its tail call
  std::vector<std::string> expect = {"c test.nut:7 g", "l test.nut:7 g", "c test.nut:9 h", "l test.nut:9 h", "r test.nut:9 h",
    "r test.nut:7 g"};
  EXPECT_EQ(events, expect);

  SDStackInfos si;
  // Nothing is running by now, so even level 0 has no frame to describe.
  EXPECT_EQ(sd_stackinfos(v, 0, &si), -1) << "no frame";
  SDFunctionInfo fi;
  EXPECT_EQ(sd_getfunctioninfo(v, 0, &fi), SD_ERROR);
  EXPECT_EQ(lastError(), "the object is not a closure");
}

namespace
{
SDStackInfos seenInfo;
SDInteger inspect(HSDORADIVVM v)
{
  // The query has to run inside the native, while its own frame is level 0; the result is kept in
  // a global for the test to read afterwards.
  sd_stackinfos(v, 0, &seenInfo);
  return 0;
}
} // namespace

TEST_F(VmFixture, StackInfosOfANativeFrame)
{
  SDObjectPtr res;
  ASSERT_TRUE(call(native(inspect, 0, nullptr, "inspector"), {}, res));
  EXPECT_STREQ(seenInfo.source, "NATIVE");
  EXPECT_STREQ(seenInfo.funcname, "inspector");
  EXPECT_EQ(seenInfo.line, -1);
}

TEST_F(VmFixture, CallingNonCallables)
{
  ProtoDesc p;
  p.nparams = 2;
  // Both calls use r1 as callee and r2, a copy of `this`, as their one argument. Null gets past
  // the first and must be refused by the second.
  p.code = {I(OP_COPY, 2, 0), I(OP_NULL_SAFE_CALL, 0xFF, 1, 2, 1), I(OP_CALL, 3, 1, 2, 1), I(OP_RETURN, 1, 3)};
  SDObjectPtr res;
  EXPECT_FALSE(call(closure(p), {SDObjectPtr()}, res, false));
  EXPECT_EQ(lastError(), "attempt to call 'null'") << "null-safe call passed, the plain call failed";
  EXPECT_FALSE(call(closure(p), {SDObjectPtr(SDInteger(3))}, res, false));
  EXPECT_EQ(lastError(), "attempt to call 'integer'");
}
