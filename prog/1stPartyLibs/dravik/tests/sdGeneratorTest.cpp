/*
 * Runs hand-assembled bytecode through generators, foreach, captured variables and suspended runs.
 * A generator is created by calling its function, then resumed either by bytecode or by Execute,
 * and a finished one cannot be resumed. Native suspension stops the whole run: the caller sees the
 * native function's value, stores a replacement in the waiting register and executes on. Register
 * 0 holds this and the arguments follow.
 */
#include "sdAsm.h"

using namespace dravik_test;

namespace
{
SDObjectPtr Int(SDInteger i) { return SDObjectPtr(i); }
// generator function(): yield 1; yield 2; return 3
ProtoDesc gen123()
{
  ProtoDesc g;
  g.generator = true;
  g.stacksize = 4;
  // Register 1 is reused for each value; the last yield operand, 4, matches stacksize, the number
  // of slots a suspended generator saves.
  g.code = {I(OP_LOAD_INT, 1, 1), I(OP_YIELD, 1, 1, 4), I(OP_LOAD_INT, 1, 2), I(OP_YIELD, 1, 1, 4), I(OP_LOAD_INT, 1, 3),
    I(OP_RETURN, 1, 1)};
  return g;
}
} // namespace

TEST_F(VmFixture, GeneratorsYieldResumeAndDie)
{
  SDObjectPtr gfn = closure(gen123()), gen;
  ASSERT_TRUE(call(gfn, {}, gen)) << lastError();
  ASSERT_EQ(sd_type(gen), OT_GENERATOR) << "calling returns the generator without running the body";
  EXPECT_EQ(_generator(gen)->_state, SDGenerator::eSuspended);

  // resume p1 three times into an array, then once more
  ProtoDesc r;
  r.nparams = 2;
  // The array is in register 2 and register 3 receives each resumed value. The returned 3 arrives
  // like a yielded value, and the state then becomes dead, so the next run fails on its first
  // resume.
  r.code = {I(OP_NEW_OBJECT, 2, 0, 0, NEW_ARRAY), I(OP_RESUME, 3, 1), I(OP_ARRAY_APPEND, 2, 3, APPEND_FROM_STACK),
    I(OP_RESUME, 3, 1), I(OP_ARRAY_APPEND, 2, 3, APPEND_FROM_STACK), I(OP_RESUME, 3, 1),
    I(OP_ARRAY_APPEND, 2, 3, APPEND_FROM_STACK), I(OP_RETURN, 1, 2)};
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(r), {gen}, res)) << lastError();
  ASSERT_EQ(_array(res)->Size(), 3);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(_integer(_array(res)->_values[i]), i + 1);
  EXPECT_EQ(_generator(gen)->_state, SDGenerator::eDead);
  EXPECT_FALSE(call(closure(r), {gen}, res, false));
  EXPECT_EQ(lastError(), "resuming dead generator");
  EXPECT_FALSE(call(closure(r), {Int(1)}, res, false));
  EXPECT_EQ(lastError(), "trying to resume a 'integer',only genenerator can be resumed");

  ProtoDesc y;
  y.code = {I(OP_YIELD, 0xFF, 0xFF, 1)};
  EXPECT_FALSE(call(closure(y), {}, res, false));
  EXPECT_EQ(lastError(), "trying to yield a 'generator',only genenerator can be yielded");
}

TEST_F(VmFixture, ForeachOverGeneratorArrayTableAndString)
{
  // sum = 0; foreach (k, v in p1) sum += v; return sum
  ProtoDesc p;
  p.nparams = 2;
  p.stacksize = 8;
  // Measured from the next instruction, the jump at index 5 returns to 6 - 4 = 2, and the foreach
  // at index 2 leaves by 3 + 3 = 6, the return.
  p.code = {
    I(OP_LOAD_INT, 2, 0),                 // sum
    I(OP_LOAD_NULLS, 3, 3),               // key, value, iterator
    I(OP_FOREACH_NEXT, 1, 3, 3),          // done: to the return
    I(OP_FOREACH_GENERATOR_CHECK, 1, 3),  // dead generator: leave
    I(OP_ADD, 2, 4, 2),
    I(OP_JUMP, 0, -4),
    I(OP_RETURN, 1, 2),
  };
  SDObjectPtr loop = closure(p), res, gen;
  ASSERT_TRUE(call(closure(gen123()), {}, gen));
  ASSERT_TRUE(call(loop, {gen}, res)) << lastError();
  EXPECT_EQ(_integer(res), 3) << "1 + 2; the returned 3 ends the loop";

  SDObjectPtr a(SDArray::Create(ss, 0));
  for (int i = 1; i <= 4; i++)
    _array(a)->Append(Int(i));
  ASSERT_TRUE(call(loop, {a}, res));
  EXPECT_EQ(_integer(res), 10);
  SDObjectPtr t(SDTable::Create(ss, 0));
  _table(t)->NewSlot(str("a"), Int(5));
  _table(t)->NewSlot(str("b"), Int(6));
  ASSERT_TRUE(call(loop, {t}, res));
  EXPECT_EQ(_integer(res), 11);
  ASSERT_TRUE(call(loop, {str("\x01\x02")}, res));
  EXPECT_EQ(_integer(res), 3);
  EXPECT_FALSE(call(loop, {Int(3)}, res, false));
  EXPECT_EQ(lastError(), "cannot iterate integer");
}

TEST_F(VmFixture, SuspendedGeneratorDoesNotKeepThisAlive)
{
  SDObjectPtr gfn = closure(gen123()), gen;
  SDWeakRef *w;
  {
    SDObjectPtr self(SDTable::Create(ss, 0));
    ASSERT_TRUE(call(gfn, {self}, gen, true, true));
    // w is a plain pointer without a count. It stays valid after the block because the generator's
    // saved slot 0 holds the weak reference.
    w = _table(self)->GetWeakRef(ctx, OT_TABLE, 0);
    EXPECT_EQ(_table(self)->_uiRef, 1u);
  }
  EXPECT_EQ(sd_type(_generator(gen)->_stack[0]), OT_WEAKREF);
  EXPECT_EQ(sd_type(w->_obj), OT_NULL);
  ProtoDesc r; // resume once and return `this` as the generator saw it... through a fresh frame
  r.nparams = 2;
  r.code = {I(OP_RESUME, 2, 1), I(OP_RETURN, 1, 2)};
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(r), {gen}, res)) << lastError();
  EXPECT_EQ(_integer(res), 1);
  EXPECT_EQ(_generator(gen)->_stack.size(), 4u);
  EXPECT_EQ(_integer(_generator(gen)->_stack[1]), 1) << "the second yield saved the live local";
}

TEST_F(VmFixture, CapturedLocalsAreSharedAndOutliveTheFrame)
{
  // inner closures: get() { return x } and set(v) { x = v }, both capturing outer's local r1
  ProtoDesc getp;
  // Both prototypes name register 1 of the enclosing frame, which lets the two closures share one
  // outer.
  getp.outers = {SDOuterVar(str("x"), SDObjectPtr(SDInteger(1)), otLOCAL)};
  getp.code = {I(OP_GET_OUTER, 1, 0), I(OP_RETURN, 1, 1)};
  ProtoDesc setp;
  setp.nparams = 2;
  setp.outers = {SDOuterVar(str("x"), SDObjectPtr(SDInteger(1)), otLOCAL)};
  setp.code = {I(OP_SET_OUTER, 0xFF, 0, 1), I(OP_RETURN, 0xFF, 0)};
  // outer(): x = 1; g = get; s = set; s(5); r = [g, s, g()]; return r
  ProtoDesc outer;
  outer.stacksize = 10;
  outer.functions = {proto(getp), proto(setp)};
  // Calls need consecutive registers for their arguments, so each callee is copied to 5 and this
  // to 6. The setter changes x to 5 before the getter's result lands in register 8.
  outer.code = {
    I(OP_LOAD_INT, 1, 1),
    I(OP_MAKE_CLOSURE, 2, 0),
    I(OP_MAKE_CLOSURE, 3, 1),
    I(OP_COPY, 5, 3),
    I(OP_COPY, 6, 0),
    I(OP_LOAD_INT, 7, 5),
    I(OP_CALL, 0xFF, 5, 6, 2),
    I(OP_COPY, 5, 2),
    I(OP_COPY, 6, 0),
    I(OP_CALL, 8, 5, 6, 1),
    I(OP_NEW_OBJECT, 4, 0, 0, NEW_ARRAY),
    I(OP_ARRAY_APPEND, 4, 2, APPEND_FROM_STACK),
    I(OP_ARRAY_APPEND, 4, 3, APPEND_FROM_STACK),
    I(OP_ARRAY_APPEND, 4, 8, APPEND_FROM_STACK),
    I(OP_RETURN, 1, 4),
  };
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(outer), {}, res)) << lastError();
  ASSERT_EQ(_array(res)->Size(), 3);
  EXPECT_EQ(_integer(_array(res)->_values[2]), 5) << "the setter's write is seen by the getter";
  SDObjectPtr g = _array(res)->_values[0], s = _array(res)->_values[1];
  EXPECT_EQ(_outer(_closure(g)->_outervalues[0]), _outer(_closure(s)->_outervalues[0])) << "one shared outer";
  EXPECT_EQ(v->_openouters, nullptr) << "closed when the frame returned";
  SDObjectPtr val;
  // The frame of outer is gone by now, so 8 travels through the closed cell alone.
  ASSERT_TRUE(call(s, {Int(8)}, val));
  ASSERT_TRUE(call(g, {}, val));
  EXPECT_EQ(_integer(val), 8);
}

namespace
{
SDInteger suspender(HSDORADIVVM v)
{
  // The value is pushed after Suspend has agreed, so a refusal leaves nothing extra on the stack
  // and passes on as an error. Returning the result of Suspend is what tells the VM to stop here.
  SDRESULT r = v->Suspend();
  if (r == SD_ERROR)
    return SD_ERROR;
  v->Push(SDObjectPtr(SDInteger(123)));
  return r;
}
} // namespace

TEST_F(VmFixture, SuspendAndWakeUp)
{
  // r2 = suspender(); return r2 + 1
  ProtoDesc p;
  p.literals = {native(suspender)};
  p.code = {I(OP_LOAD_LITERAL, 1, 0), I(OP_COPY, 3, 0), I(OP_CALL, 2, 1, 3, 1), I(OP_LOAD_INT, 4, 1), I(OP_ADD, 2, 4, 2),
    I(OP_RETURN, 1, 2)};
  SDObjectPtr fn = closure(p), res;
  SDInteger base = v->_top;
  v->Push(v->_roottable);
  ASSERT_TRUE(v->Call(fn, 1, base, res, SDTrue)) << lastError();
  EXPECT_EQ(_integer(res), 123) << "the run returns the native function's value";
  EXPECT_TRUE(v->_suspended);
  EXPECT_EQ(v->_suspended_target, 2);
  // a nested suspension attempt fails
  EXPECT_EQ(v->Suspend(), SD_ERROR);
  EXPECT_EQ(lastError(), "cannot suspend an already suspended vm");
  // wake up with 41
  v->STK(v->_suspended_target) = SDInteger(41);
  SDObjectPtr dummy, out;
  ASSERT_TRUE(v->Execute(dummy, 0, v->_top, out, SDTrue, SDVM::EXEC_RESUME_VM)) << lastError();
  EXPECT_EQ(_integer(out), 42);
  EXPECT_FALSE(v->_suspended);
  v->Pop(1);
  EXPECT_EQ(v->_top, base);

  // from a native reached through a nested call it is refused
  SDObjectPtr direct = native(suspender);
  ProtoDesc q;
  q.literals = {direct};
  q.code = {I(OP_LOAD_LITERAL, 1, 0), I(OP_COPY, 3, 0), I(OP_CALL, 2, 1, 3, 1), I(OP_RETURN, 1, 2)};
  SDObjectPtr qfn = closure(q);
  // A C++ frame stands between the two runs here and cannot be frozen and continued later, so
  // Suspend refuses. The wrapper pops its pushed this before reporting the failure.
  SDObjectPtr nested = native([](HSDORADIVVM vm) -> SDInteger {
    SDObjectPtr r;
    SDObjectPtr f = vm->GetAt(vm->_stackbase + 1);
    SDInteger b = vm->_top;
    vm->Push(vm->_roottable);
    bool ok = vm->Call(f, 1, b, r, SDFalse);
    vm->Pop(1);
    return ok ? 0 : SD_ERROR;
  });
  EXPECT_FALSE(call(nested, {qfn}, res, false));
  EXPECT_EQ(lastError(), "cannot suspend through native calls/metamethods");
}

TEST_F(VmFixture, ResumingAfterThisDiedGivesNullThis)
{
  // generator function() { yield; return this }
  ProtoDesc g;
  g.generator = true;
  g.stacksize = 2;
  // The first resume stops at the yield, and the second returns register 0. self has died by then,
  // so its slot, kept weakly, comes back as null.
  g.code = {I(OP_YIELD, 0xFF, 0xFF, 2), I(OP_RETURN, 1, 0)};
  SDObjectPtr gen;
  {
    SDObjectPtr self(SDTable::Create(ss, 0));
    ASSERT_TRUE(call(closure(g), {self}, gen, true, true));
  }
  ProtoDesc r;
  r.nparams = 2;
  r.code = {I(OP_RESUME, 2, 1), I(OP_RESUME, 2, 1), I(OP_RETURN, 1, 2)};
  // Starting from 1 shows that the null was really written by the call.
  SDObjectPtr res(SDInteger(1));
  ASSERT_TRUE(call(closure(r), {gen}, res)) << lastError();
  EXPECT_EQ(sd_type(res), OT_NULL);
  EXPECT_EQ(_generator(gen)->_state, SDGenerator::eDead);
}

TEST_F(VmFixture, ResumeRunOfItsOwn)
{
  SDObjectPtr gen, out;
  ASSERT_TRUE(call(closure(gen123()), {}, gen));
  for (SDInteger expect = 1; expect <= 3; expect++)
  {
    // Execute resumes the generator with no script caller; the third pass returns from the body,
    // ends the generator and must leave no call frame behind.
    ASSERT_TRUE(v->Execute(gen, 0, v->_top, out, SDTrue, SDVM::EXEC_RESUME_GENERATOR)) << lastError();
    EXPECT_EQ(_integer(out), expect);
  }
  EXPECT_EQ(_generator(gen)->_state, SDGenerator::eDead);
  EXPECT_EQ(v->_callsstacksize, 0);
}
