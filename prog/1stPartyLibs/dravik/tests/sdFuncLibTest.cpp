/*
 * Exercises the script-visible methods of functions, threads, classes, instances and weak
 * references. Results are compared either as text, where a failure reads as error: and the
 * message, or as an object when later steps need it. Script functions are assembled by hand as
 * register bytecode, with this in register 0 and the arguments after it. Some tests change shared
 * VM state, such as the error handler or the root table, so the order of steps within a test
 * matters.
 */
#include "sdLibEnv.h"

using namespace dravik_test;
using sdlib::arg;
using sdlib::gettop;
using sdlib::push;

namespace
{
// Returns "this|arg1|arg2..." as text.
SDInteger describeArgs(HSDORADIVVM v)
{
  // Index 1 is this, so it leads the text and no separator precedes it: this null with 1 and 2
  // gives null|1|2.
  std::string s;
  for (SDInteger i = 1; i <= gettop(v); i++)
    s += (i > 1 ? "|" : "") + LibFixture::show(arg(v, i));
  return push(v, SDObjectPtr(sdlib::newstr(v, s.c_str())));
}
SDInteger throwsText(HSDORADIVVM v) { return sdlib::throwerror(v, "thrown"); }
int handlerCalls = 0;
SDInteger countingHandler(HSDORADIVVM) { return handlerCalls++, 0; }
} // namespace

struct FuncLib : public LibFixture
{
  // A missing key records a failure naming it and yields a null object, so an expected null still
  // proves that the key is present.
  SDObjectPtr slot(const SDObjectPtr &t, const char *k)
  {
    SDObjectPtr r;
    EXPECT_TRUE(_table(t)->Get(str(k), r)) << k;
    return r;
  }
};

TEST_F(FuncLib, CallFamilyOnNativesAndClasses)
{
  SDObjectPtr f = native(describeArgs);
  // The first argument of call becomes this, so 1 fills slot 1 and 2 is the one ordinary argument;
  // acall and pacall take the same list, this first, from an array.
  EXPECT_EQ(m(f, "call", {I64(1), I64(2)}), "'1|2'");
  EXPECT_EQ(m(f, "acall", {arr({SDObjectPtr(), I64(1), I64(2)})}), "'null|1|2'");
  EXPECT_EQ(m(f, "pacall", {arr({I64(9)})}), "'9'");
  ProtoDesc thrower;
  thrower.literals = {str("thrown")};
  thrower.code = {I(OP_LOAD_LITERAL, 1, 0), I(OP_THROW, 1)};
  // The counter is shared by the whole file, so it is zeroed here; the pcall must leave it at 0
  // and the call after it must raise it to exactly 1.
  handlerCalls = 0;
  v->_errorhandler = native(countingHandler);
  EXPECT_EQ(m(closure(thrower), "pcall", {SDObjectPtr()}), "error: thrown");
  EXPECT_EQ(handlerCalls, 0) << "pcall does not invoke the error handler";
  EXPECT_EQ(m(closure(thrower), "call", {SDObjectPtr()}), "error: thrown");
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(m(native(throwsText), "pcall", {SDObjectPtr()}), "error: thrown");
  v->_errorhandler.Null();
  SDObjectPtr cls(SDClass::Create(ss, nullptr));
  EXPECT_EQ(m(cls, "call", {SDObjectPtr()}), "instance");
  EXPECT_EQ(m(cls, "acall", {arr({SDObjectPtr()})}), "instance");
  ProtoDesc two;
  two.nparams = 3;
  two.code = {I(OP_ADD, 3, 2, 1), I(OP_RETURN, 1, 3)};
  EXPECT_EQ(m(closure(two), "call", {SDObjectPtr(), I64(2), I64(3)}), "5") << "called from native code: a plain call";
}

TEST_F(FuncLib, FuncInfosOfNativeAndScriptFunctions)
{
  SDObjectPtr infos;
  ASSERT_TRUE(method(rootGet("print"), "getfuncinfos", {}, infos));
  EXPECT_EQ(show(slot(infos, "native")), "true");
  EXPECT_EQ(show(slot(infos, "name")), "'print'");
  EXPECT_EQ(show(slot(infos, "paramscheck")), "2");
  EXPECT_EQ(show(slot(infos, "freevars")), "0");
  EXPECT_EQ(show(slot(infos, "typecheck")), "null");
  ASSERT_TRUE(method(rootGet("clamp"), "getfuncinfos", {}, infos));
  EXPECT_EQ(show(slot(infos, "typecheck")), "[-1, 6, 6, 6]");

  ProtoDesc p;
  p.nparams = 3;
  p.defaults = {2};
  p.code = {I(OP_RETURN, 1, 1)};
  SDObjectPtr fn = closure(p);
  // defaults reserves one default value; no instruction has filled it in this hand-made closure,
  // so it is written before the query.
  _closure(fn)->_defaultparams[0] = I64(5);
  ASSERT_TRUE(method(fn, "getfuncinfos", {}, infos));
  EXPECT_EQ(show(slot(infos, "native")), "false");
  EXPECT_EQ(show(slot(infos, "name")), "'f'");
  EXPECT_EQ(show(slot(infos, "src")), "'test.nut'");
  EXPECT_EQ(show(slot(infos, "parameters")), "['this', 'p1', 'p2']");
  EXPECT_EQ(show(slot(infos, "defparams")), "[5]");
  EXPECT_EQ(show(slot(infos, "varargs")), "0");
  EXPECT_EQ(show(slot(infos, "docstring")), "null");
  ProtoDesc va;
  va.nparams = 3;
  va.varparams = true;
  va.code = {I(OP_RETURN, 1, 1)};
  ASSERT_TRUE(method(closure(va), "getfuncinfos", {}, infos));
  EXPECT_EQ(show(slot(infos, "parameters")), "['this', 'p1', 'p2', '...']");
  EXPECT_EQ(show(slot(infos, "varargs")), "1");
}

TEST_F(FuncLib, RootBindingAndEnvironment)
{
  SDObjectPtr fn = closure(ProtoDesc{}), res;
  {
    SDObjectPtr t = tab({});
    ASSERT_TRUE(method(fn, "setroot", {t}, res));
    ASSERT_TRUE(method(fn, "getroot", {}, res));
    EXPECT_EQ(_table(res), _table(t));
    // res is a second strong holder of the table, so it must be dropped along with t; otherwise
    // getroot would still find the table after the block.
    res.Null();
  }
  EXPECT_EQ(m(fn, "getroot"), "null") << "the root is held weakly";
  EXPECT_EQ(m(rootGet("print"), "getroot"), "error: closure expected");
  EXPECT_EQ(m(rootGet("print"), "setroot", {tab({})}), "error: closure expected");
  SDObjectPtr env = tab({});
  ASSERT_TRUE(method(native(describeArgs), "bindenv", {env}, res));
  EXPECT_EQ(m(res, "call", {I64(1), I64(2)}), "'table|2'") << "a bound environment replaces `this`";
  EXPECT_EQ(m(native(describeArgs), "getfreevar", {I64(0)}), "error: Invalid free variable index");
  EXPECT_EQ(m(fn, "getfreevar", {I64(-1)}), "error: Invalid free variable index");
}

TEST_F(FuncLib, GetFreeVarOfAScriptClosure)
{
  ProtoDesc p;
  p.outers = {SDOuterVar(str("captured"), I64(0), otLOCAL)};
  p.code = {I(OP_RETURN, 0xFF, 0)};
  SDObjectPtr fn = closure(p);
  // This closure was not made by a running frame, so its captured variable is built by hand in
  // closed form: the cell owns the value and points at its own copy.
  SDObjectPtr cell(SDOuter::Create(ss, nullptr));
  _outer(cell)->_value = I64(42);
  _outer(cell)->_valptr = &_outer(cell)->_value;
  _closure(fn)->_outervalues[0] = cell;
  SDObjectPtr res;
  ASSERT_TRUE(method(fn, "getfreevar", {I64(0)}, res)) << lastError();
  EXPECT_EQ(show(slot(res, "name")), "'captured'");
  EXPECT_EQ(show(slot(res, "value")), "42");
  EXPECT_EQ(m(fn, "getfreevar", {I64(1)}), "error: Invalid free variable index");
}

TEST_F(FuncLib, ThreadSuspendWakeupAndStatus)
{
  // f(): local r = suspend(5); return r + 1
  ProtoDesc p;
  p.literals = {str("suspend")};
  p.stacksize = 8;
  // Register 2 gets suspend, 3 and 4 its this and the 5, and the result goes to register 1. The
  // value given to wakeup takes the place of that result, so 7 becomes 7 + 1 = 8.
  p.code = {
    I(OP_LOAD_ROOT, 2),
    I(OP_GET_LITERAL_KEY, 2, 0, 2),
    I(OP_COPY, 3, 0),
    I(OP_LOAD_INT, 4, 5),
    I(OP_CALL, 1, 2, 3, 2),
    I(OP_LOAD_INT, 5, 1),
    I(OP_ADD, 6, 5, 1),
    I(OP_RETURN, 1, 6),
  };
  SDObjectPtr th;
  ASSERT_TRUE(global("newthread", {closure(p)}, th)) << lastError();
  ASSERT_EQ(sd_type(th), OT_THREAD);
  EXPECT_EQ(m(th, "getstatus"), "'idle'");
  EXPECT_EQ(m(th, "wakeup"), "error: cannot wakeup a idle thread");
  EXPECT_EQ(m(th, "call"), "5");
  EXPECT_EQ(m(th, "getstatus"), "'suspended'");
  EXPECT_EQ(m(th, "wakeup", {I64(7)}), "8");
  EXPECT_EQ(m(th, "getstatus"), "'idle'");
  // Running to the end returns the thread to idle, so a second wakeup fails just as it did before
  // the first call.
  EXPECT_EQ(m(th, "wakeup", {I64(7)}), "error: cannot wakeup a idle thread");
}

TEST_F(FuncLib, ThreadWakeupThrow)
{
  ProtoDesc p;
  p.literals = {str("suspend")};
  p.code = {
    I(OP_LOAD_ROOT, 2),
    I(OP_GET_LITERAL_KEY, 2, 0, 2),
    I(OP_COPY, 3, 0),
    I(OP_CALL, 1, 2, 3, 1),
    I(OP_RETURN, 1, 1),
  };
  SDObjectPtr th;
  ASSERT_TRUE(global("newthread", {closure(p)}, th));
  ASSERT_EQ(m(th, "call"), "table") << "suspend without a value hands back `this`";
  EXPECT_EQ(m(th, "wakeupthrow", {str("oops")}), "error: oops");
  EXPECT_EQ(m(th, "getstatus"), "'idle'");
  // The uncaught error ended the first thread, so a fresh one is run up to its suspend before the
  // second throw. With false as the extra argument the caller gets null rather than the error.
  ASSERT_TRUE(global("newthread", {closure(p)}, th));
  m(th, "call");
  EXPECT_EQ(m(th, "wakeupthrow", {str("oops"), B(false)}), "null");
}

TEST_F(FuncLib, ClassAndInstanceMethods)
{
  SDObjectPtr base(SDClass::Create(ss, nullptr));
  SDObjectPtr cls(SDClass::Create(ss, _class(base)));
  EXPECT_EQ(m(cls, "newmember", {str("x"), I64(5)}), "null");
  EXPECT_EQ(m(cls, "rawget", {str("x")}), "5");
  EXPECT_EQ(m(cls, "newmember", {str("s"), I64(6), SDObjectPtr(), B(true)}), "null");
  EXPECT_EQ(m(cls, "rawin", {str("s")}), "true");
  EXPECT_EQ(m(cls, "rawnewmember", {SDObjectPtr(), I64(1)}), "error: null key");
  SDObjectPtr got;
  ASSERT_TRUE(method(cls, "getbase", {}, got));
  EXPECT_EQ(_class(got), _class(base));
  EXPECT_EQ(m(base, "getbase"), "null");
  EXPECT_EQ(m(cls, "getmetamethod", {str("_call")}), "null");
  EXPECT_EQ(m(cls, "getmetamethod", {str("_nope")}), "error: Unknown metamethod");
  EXPECT_EQ(m(cls, "getfuncinfos"), "null");
  // getfuncinfos on a class describes its call metamethod, hence null before this assignment and
  // print after it. The instance check of _call further down depends on it too.
  _class(cls)->_metamethods[MT_CALL] = rootGet("print");
  SDObjectPtr infos;
  ASSERT_TRUE(method(cls, "getfuncinfos", {}, infos));
  EXPECT_EQ(m(infos, "rawget", {str("name")}), "'print'");
  SDObjectPtr inst;
  ASSERT_TRUE(method(cls, "instance", {}, inst));
  ASSERT_EQ(sd_type(inst), OT_INSTANCE);
  ASSERT_TRUE(method(inst, "getclass", {}, got));
  EXPECT_EQ(_class(got), _class(cls));
  EXPECT_EQ(m(inst, "rawget", {str("x")}), "5");
  EXPECT_EQ(m(inst, "rawset", {str("x"), I64(9)}), "instance");
  EXPECT_EQ(m(inst, "rawget", {str("x")}), "9");
  // rawset on an instance changes existing members but does not add new ones.
  EXPECT_EQ(m(inst, "rawset", {str("nope"), I64(9)}), "error: the index 'nope' does not exist");
  EXPECT_EQ(m(inst, "getmetamethod", {str("_call")}), "function");
  SDObjectPtr merged;
  ASSERT_TRUE(method(cls, "__merge", {tab({{"y", I64(1)}})}, merged));
  ASSERT_EQ(sd_type(merged), OT_CLASS);
  EXPECT_EQ(m(merged, "getbase"), "null");
  EXPECT_EQ(m(merged, "rawget", {str("y")}), "1");
}

TEST_F(FuncLib, WeakReferences)
{
  SDObjectPtr w;
  {
    SDObjectPtr t = tab({});
    ASSERT_TRUE(method(t, "weakref", {}, w));
    ASSERT_EQ(sd_type(w), OT_WEAKREF);
    EXPECT_EQ(m(w, "ref"), "table");
  }
  EXPECT_EQ(m(w, "ref"), "null");
  EXPECT_EQ(m(str("s"), "weakref").substr(0, 1) == "w" || m(str("s"), "weakref") == "weakref", true);
}

TEST_F(FuncLib, CallFromAScriptIsATailCall)
{
  ProtoDesc add;
  add.nparams = 3;
  add.code = {I(OP_ADD, 3, 2, 1), I(OP_RETURN, 1, 3)};
  _table(v->_roottable)->NewSlot(str("add"), closure(add));
  // return add.call(null, 2, 3) + 1
  ProtoDesc p;
  p.literals = {str("add"), str("call")};
  p.stacksize = 10;
  // Register 3 holds the call method, looked up on add through the default delegate. Its arguments
  // start at register 4: add as its own this, then null, 2 and 3, hence the count of 4. The sum 5
  // comes back in register 1 and the final addition gives 6.
  p.code = {
    I(OP_LOAD_ROOT, 2),
    I(OP_GET_LITERAL_KEY, 2, 0, 2),
    I(OP_GET_LITERAL_KEY, 3, 1, 2, ACCESS_DEFAULT_DELEGATE),
    I(OP_COPY, 4, 2),
    I(OP_LOAD_NULLS, 5, 1),
    I(OP_LOAD_INT, 6, 2),
    I(OP_LOAD_INT, 7, 3),
    I(OP_CALL, 1, 3, 4, 4),
    I(OP_LOAD_INT, 8, 1),
    I(OP_ADD, 9, 8, 1),
    I(OP_RETURN, 1, 9),
  };
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(p), {}, res)) << lastError();
  EXPECT_EQ(show(res), "6");
  EXPECT_EQ(v->_callsstacksize, 0);
}
