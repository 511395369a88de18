/*
 * Exercises garbage collection, weak references and the reference table that keeps values alive
 * for native code. A typical test builds objects in an inner block, keeps weak references past its
 * end, then collects and compares the number found with what should have died. Acyclic objects go
 * as soon as their last count is dropped, so garbage for the collector is made with cycles. The
 * root table and the running stack count as roots, while C++ locals do not.
 */
#include "sdAsm.h"

using namespace dravik_test;

namespace
{
// Tests watch objects through weak references, because a strong local would keep the count up and
// hide whether a cycle was freed.
struct GcFixture : public VmFixture
{
  // Whether the object behind a weak reference still lives.
  static bool alive(const SDObjectPtr &weak) { return sd_type(_weakref(weak)->_obj) != OT_NULL; }
  SDObjectPtr weak(const SDObjectPtr &o) { return SDObjectPtr(_refcounted(o)->GetWeakRef(ctx, sd_type(o), 0)); }
  SDInteger chainLength() const
  {
    SDInteger n = 0;
    for (SDCollectable *c = ss->_gc_chain; c; c = c->_next)
      n++;
    return n;
  }
  // The mark shares a word with the reference count, so one left behind after a collection would
  // also distort the count.
  bool anyMarked() const
  {
    for (SDCollectable *c = ss->_gc_chain; c; c = c->_next)
      if (c->_uiRef & MARK_FLAG)
        return true;
    return false;
  }
};
} // namespace

TEST_F(GcFixture, NothingUnreachableChangesNothing)
{
  SDObjectPtr t(SDTable::Create(ss, 0));
  _table(v->_roottable)->NewSlot(str("t"), t);
  SDUnsignedInteger refs = t._unVal.pRefCounted->_uiRef;
  SDInteger before = chainLength();
  EXPECT_EQ(ss->CollectGarbage(v), 0);
  EXPECT_EQ(chainLength(), before);
  EXPECT_EQ(t._unVal.pRefCounted->_uiRef, refs);
  EXPECT_FALSE(anyMarked());
}

TEST_F(GcFixture, TwoTablesReferringToEachOtherAreFreedTogether)
{
  SDObjectPtr wa, wb;
  {
    SDObjectPtr a(SDTable::Create(ss, 0)), b(SDTable::Create(ss, 0));
    _table(a)->NewSlot(str("b"), b);
    _table(b)->NewSlot(str("a"), a);
    wa = weak(a);
    wb = weak(b);
  }
  ASSERT_TRUE(alive(wa) && alive(wb)) << "counting alone cannot free a cycle";
  EXPECT_EQ(sd_collectgarbage(v), 2);
  EXPECT_FALSE(alive(wa));
  EXPECT_FALSE(alive(wb));
  EXPECT_FALSE(anyMarked());
}

TEST_F(GcFixture, ABlockKeptForReuseDoesNotReviveAWeakReference)
{
  SDObjectPtr w;
  uint64_t first;
  {
    SDObjectPtr t(SDTable::Create(ss, 0));
    first = t._unVal.raw;
    w = weak(t);
  }
  EXPECT_FALSE(alive(w));
  SDObjectPtr again(SDTable::Create(ss, 0));
  EXPECT_EQ(again._unVal.raw, first) << "the freed block is handed out again";
  EXPECT_FALSE(alive(w)) << "the new table is not the one the reference named";
  SDObjectPtr w2 = weak(again);
  // w still occupies its own weak reference, so the table in the reused block gets a new one.
  EXPECT_NE(w2._unVal.raw, w._unVal.raw);
  EXPECT_TRUE(alive(w2));
}

TEST_F(GcFixture, ReferenceTableHoldsValuesAcrossCollections)
{
  SDObjectPtr w;
  // A plain SDObject takes no count, so the table outlives the block through sd_addref and its own
  // cycle.
  SDObject held;
  {
    SDObjectPtr t(SDTable::Create(ss, 0));
    _table(t)->NewSlot(str("self"), t); // a cycle: only the reference table keeps it
    w = weak(t);
    held = t;
    sd_addref(v, &held);
    sd_addref(v, &held);
  }
  EXPECT_EQ(sd_getrefcount(v, &held), 2u);
  EXPECT_EQ(sd_collectgarbage(v), 0);
  EXPECT_TRUE(alive(w));
  // For a counted value, release tells whether the last count went: 2 to 1 is false, 1 to 0 is
  // true.
  EXPECT_EQ(sd_release(v, &held), SDFalse) << "one count remains";
  EXPECT_EQ(sd_collectgarbage(v), 0);
  EXPECT_TRUE(alive(w));
  EXPECT_EQ(sd_release(v, &held), SDTrue);
  EXPECT_TRUE(alive(w)) << "its own cycle still holds it";
  EXPECT_EQ(sd_collectgarbage(v), 1);
  EXPECT_FALSE(alive(w));
}

TEST_F(GcFixture, ReleaseFreesAtOnceAtTheLastReference)
{
  SDObjectPtr w;
  SDObject held;
  {
    SDObjectPtr t(SDTable::Create(ss, 0));
    w = weak(t);
    held = t;
    sd_addref(v, &held);
  }
  EXPECT_TRUE(alive(w));
  EXPECT_EQ(sd_release(v, &held), SDTrue);
  EXPECT_FALSE(alive(w));
}

TEST_F(GcFixture, ReleasingWhatWasNeverAdded)
{
  SDObjectPtr t(SDTable::Create(ss, 0));
  SDObject o = t;
  EXPECT_EQ(sd_release(v, &o), SDFalse);
  // The failed release also raised an assertion; it is collected here and checked to be the sole
  // one.
  auto a = takeAsserts();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].cond, "0");
  SDObject i;
  i._type = OT_INTEGER;
  i._flags = 0;
  i._unVal.nInteger = 5;
  EXPECT_EQ(sd_release(v, &i), SDTrue) << "plain values are not counted";
  EXPECT_EQ(sd_getrefcount(v, &i), 0u);
  sd_addref(v, &i);
  EXPECT_EQ(ss->_refs_table._slotused, 0u);
}

TEST_F(GcFixture, ReferenceTableDoublesWhenFull)
{
  std::vector<SDObjectPtr> vals;
  for (int i = 0; i < 5; i++)
    vals.push_back(SDObjectPtr(SDTable::Create(ss, 0)));
  // The table starts with four slots, so four distinct values just fill it and the fifth forces
  // the move to eight.
  for (int i = 0; i < 4; i++)
    ss->_refs_table.AddRef(vals[size_t(i)]);
  EXPECT_EQ(ss->_refs_table._numofslots, 4u);
  ss->_refs_table.AddRef(vals[4]);
  EXPECT_EQ(ss->_refs_table._numofslots, 8u);
  EXPECT_EQ(ss->_refs_table._slotused, 5u);
  for (auto &o : vals)
    EXPECT_EQ(ss->_refs_table.GetRefCount(o), 1u) << "every count moved with its node";
  for (auto &o : vals)
    EXPECT_TRUE(ss->_refs_table.Release(o));
  EXPECT_EQ(ss->_refs_table._slotused, 0u);
}

TEST_F(GcFixture, ResurrectUnreachableKeepsTheCycleInAnArray)
{
  SDObjectPtr wa, wb;
  {
    SDObjectPtr a(SDTable::Create(ss, 0)), b(SDTable::Create(ss, 0));
    _table(a)->NewSlot(str("b"), b);
    _table(b)->NewSlot(str("a"), a);
    wa = weak(a);
    wb = weak(b);
  }
  SDInteger top = v->_top;
  // One value is pushed in either case, an array of the found objects or null when there are none,
  // so the caller has to pop it.
  EXPECT_EQ(ss->ResurrectUnreachable(v), 2);
  ASSERT_EQ(v->_top, top + 1);
  SDObjectPtr arr = v->Top();
  ASSERT_EQ(sd_type(arr), OT_ARRAY);
  ASSERT_EQ(_array(arr)->Size(), 2);
  bool hasA = false, hasB = false;
  for (uint64_t i = 0; i < 2; i++)
  {
    hasA |= _array(arr)->_values[i]._unVal.raw == _weakref(wa)->_obj._unVal.raw;
    hasB |= _array(arr)->_values[i]._unVal.raw == _weakref(wb)->_obj._unVal.raw;
  }
  EXPECT_TRUE(hasA && hasB);
  EXPECT_FALSE(anyMarked());
  v->Pop();
  // Both the stack slot and arr hold the array; both have to go before the tables are garbage
  // again.
  arr.Null();
  EXPECT_EQ(ss->CollectGarbage(v), 2) << "still a cycle once the array is gone";

  EXPECT_EQ(ss->ResurrectUnreachable(v), 0);
  EXPECT_EQ(sd_type(v->Top()), OT_NULL);
  v->Pop();
}

TEST_F(GcFixture, ResurrectCountsPrototypesAndOutersButDoesNotListThem)
{
  {
    // a prototype whose literal refers back to it, and an outer that holds itself
    SDObjectPtr fp = proto(ProtoDesc{});
    SDObjectPtr outer(SDOuter::Create(ss, nullptr));
    // An outer that holds itself as its value keeps its count above zero, like the prototype
    // listed among its own literals. Both are counted, giving 2, but the array stays empty.
    _outer(outer)->_value = outer;
    _outer(outer)->_valptr = &_outer(outer)->_value;
    SDFunctionProto *f = SDFunctionProto::Create(ss, 1, 1, 1, 0, 0, 0, 0, 0);
    SDObjectPtr holdf(f);
    f->_literals[0] = holdf;
  }
  EXPECT_EQ(ss->ResurrectUnreachable(v), 2);
  ASSERT_EQ(sd_type(v->Top()), OT_ARRAY);
  EXPECT_EQ(_array(v->Top())->Size(), 0);
  v->Pop();
  EXPECT_EQ(ss->CollectGarbage(v), 2);
}

TEST_F(GcFixture, GetReferencersLooksAtContainersNotStacks)
{
  SDObjectPtr t(SDTable::Create(ss, 0)), holder(SDTable::Create(ss, 0)), arr(SDArray::Create(ss, 0));
  _table(holder)->NewSlot(str("x"), t);
  _array(arr)->Append(SDObjectPtr(SDInteger(1)));
  v->Push(t); // a local of a running function
  SDInteger top = v->_top;
  EXPECT_EQ(ss->GetReferencers(v, SDObjectPtr(SDInteger(3))), -1);
  EXPECT_EQ(v->_top, top);
  // The return value 0 means success, and the answer is the array pushed. holder is its one
  // element, although the stack refers to t as well.
  EXPECT_EQ(ss->GetReferencers(v, t), 0);
  ASSERT_EQ(sd_type(v->Top()), OT_ARRAY);
  SDObjectPtr res = v->Top();
  ASSERT_EQ(_array(res)->Size(), 1);
  EXPECT_EQ(_array(res)->_values[0]._unVal.raw, holder._unVal.raw);
  v->Pop(2);

  SDObject bad;
  bad._type = OT_INTEGER;
  bad._flags = 0;
  bad._unVal.raw = 1;
  EXPECT_EQ(sd_getreferencers(v, &bad), SD_ERROR);
  EXPECT_EQ(lastError(), "Can't get references for given object");
  EXPECT_EQ(sd_getreferencers(v, nullptr), SD_ERROR);
}

// Marking follows array elements and delegate chains far deeper than the C stack would allow by recursion.
TEST_F(GcFixture, DeepChainsAreMarkedWithoutRecursion)
{
  const int n = 300000;
  SDObjectPtr head(SDArray::Create(ss, 0)), thead(SDTable::Create(ss, 0));
  _table(v->_roottable)->NewSlot(str("head"), head);
  _table(v->_roottable)->NewSlot(str("thead"), thead);
  {
    SDObjectPtr cur = head, tcur = thead;
    for (int i = 0; i < n; i++)
    {
      SDObjectPtr next(SDArray::Create(ss, 0)), tnext(SDTable::Create(ss, 0));
      _array(cur)->Append(next);
      // After each step the new array and table are held by their predecessor alone, so marking
      // has to walk both chains of 300000 links.
      _table(tcur)->SetDelegate(_table(tnext));
      cur = next;
      tcur = tnext;
    }
  }
  EXPECT_EQ(ss->CollectGarbage(v), 0);
  EXPECT_FALSE(anyMarked());

  // Unlink from the head so that freeing never cascades deeply either.
  SDObjectPtr cur = head, tcur = thead;
  head.Null();
  thead.Null();
  _table(v->_roottable)->Remove(str("head"));
  _table(v->_roottable)->Remove(str("thead"));
  while (sd_type(cur) == OT_ARRAY)
  {
    // The next link is held before the current one lets go of it, so each round frees one object.
    // The delegate loop below keeps the same order.
    SDObjectPtr next = _array(cur)->Size() ? _array(cur)->_values[0] : SDObjectPtr();
    _array(cur)->_values.resize(0);
    cur = next;
  }
  while (sd_type(tcur) == OT_TABLE)
  {
    SDTable *d = _table(tcur)->_delegate;
    SDObjectPtr next = d ? SDObjectPtr(d) : SDObjectPtr();
    _table(tcur)->SetDelegate(nullptr);
    tcur = next;
  }
}

TEST_F(GcFixture, CollectionFromANativeFunctionKeepsStackValues)
{
  ProtoDesc p;
  p.nparams = 2;
  // r2 = {}; r2.self = r2 (a cycle held only by the stack); then call p1(r2)
  p.code = {I(OP_NEW_OBJECT, 2, 0, 0, NEW_TABLE), I(OP_LOAD_LITERAL, 3, 0), I(OP_NEW_SLOT, 255, 2, 3, 2), I(OP_COPY, 4, 1),
    I(OP_COPY, 5, 0), I(OP_COPY, 6, 2), I(OP_CALL, 4, 4, 5, 2), I(OP_RETURN, 1, 4)};
  p.literals = {str("self")};
  SDObjectPtr f = closure(p), res;
  // The collection runs while f's frame is still on the stack, and its count becomes the script's
  // return value.
  SDObjectPtr nc = native([](HSDORADIVVM vm) -> SDInteger {
    sd_pushinteger(vm, sd_collectgarbage(vm));
    return 1;
  });
  // native locals are no roots: the root table keeps both functions
  _table(v->_roottable)->NewSlot(str("f"), f);
  _table(v->_roottable)->NewSlot(str("nc"), nc);
  ASSERT_TRUE(call(f, {nc}, res)) << lastError();
  EXPECT_EQ(_integer(res), 0) << "the table on the running stack is reachable";
  EXPECT_EQ(ss->CollectGarbage(v), 1) << "once the function returned, the cycle is garbage";
}

// The same script gives the same result when a collection runs before every native call.
TEST_F(GcFixture, StressModeGivesTheSameResults)
{
  // for (i = 0; i < 50; i++) acc = p1(acc, i)   with p1 making a table cycle and adding i
  ProtoDesc p;
  p.nparams = 2;
  p.stacksize = 12;
  // Both jumps count from the instruction after them. The compare at index 3 leaves by 4 + 7 = 11,
  // the return; the jump at index 10 goes back to 11 - 8 = 3, the compare.
  p.code = {
    I(OP_LOAD_INT, 2, 0),                     // acc
    I(OP_LOAD_INT, 3, 0),                     // i
    I(OP_LOAD_INT, 4, 50),
    I(OP_COMPARE_JUMP, 4, 7, 3, CMP_LESS),    // while i < 50
    I(OP_COPY, 5, 1), I(OP_COPY, 6, 0), I(OP_COPY, 7, 2), I(OP_COPY, 8, 3),
    I(OP_CALL, 2, 5, 6, 3),
    I(OP_INCREMENT_LOCAL, 3, 3, 0, 1),
    I(OP_JUMP, 0, -8),
    I(OP_RETURN, 1, 2),
  };
  SDObjectPtr f = closure(p);
  // Slot 1 is this, so acc and i are read at 2 and 3. Popping the table leaves it held by itself
  // alone, one piece of garbage per call and 50 in a run.
  SDObjectPtr nc = native([](HSDORADIVVM vm) -> SDInteger {
    sd_newtable(vm);
    sd_pushstring(vm, "self", -1);
    sd_push(vm, -2);
    sd_newslot(vm, -3, 0);
    sd_pop(vm, 1);
    SDInteger acc = 0, i = 0;
    sd_getinteger(vm, 2, &acc);
    sd_getinteger(vm, 3, &i);
    sd_pushinteger(vm, acc + i);
    return 1;
  });
  _table(v->_roottable)->NewSlot(str("f"), f);
  _table(v->_roottable)->NewSlot(str("nc"), nc);
  SDObjectPtr plain, stressed;
  ASSERT_TRUE(call(f, {nc}, plain)) << lastError();
  EXPECT_EQ(ss->CollectGarbage(v), 50);
  ss->_gc_stress = true;
  ASSERT_TRUE(call(f, {nc}, stressed)) << lastError();
  ss->_gc_stress = false;
  EXPECT_EQ(_integer(plain), 49 * 50 / 2);
  EXPECT_EQ(_integer(stressed), _integer(plain));
  // Collections come before a native call, so the table made by the last call can still be waiting
  // here.
  EXPECT_LE(ss->CollectGarbage(v), 1) << "the stressed run collected its garbage as it went";
}
