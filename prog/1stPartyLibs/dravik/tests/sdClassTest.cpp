/*
 * Checks script classes and their instances directly on the C++ objects, without running any
 * script code. NewSlot sorts a value into fields, methods or metamethods, and the tests read back
 * the member table, the arrays behind it and the lock flags. Creating an instance locks the class,
 * so the order of definitions and CreateInstance matters. The last test follows reference counts
 * through the release hooks of an instance and its class.
 */
#include "sdTestEnv.h"

#include <sdoradiv/sdclass.h>
#include <sdoradiv/sdclosure.h>

using dravik_test::CheckedHeap;

namespace
{
// Opens a root VM on top of the checked heap and keeps one function prototype, from which
// closure() makes its closures.
struct ClassFixture : public CheckedHeap
{
  SDVM *v = nullptr;
  SDObjectPtr fp;
  void SetUp() override
  {
    CheckedHeap::SetUp();
    v = openRootVM();
    fp = SDFunctionProto::Create(ss, 1, 0, 0, 0, 0, 0, 0, 0);
  }
  void TearDown() override
  {
    // Members are destroyed only after TearDown has run, so the prototype must be released here,
    // before the base class takes the heap down.
    fp.Null();
    CheckedHeap::TearDown();
  }
  SDObjectPtr closure()
  {
    // Each call makes a new closure over the same prototype, so two results differ in identity but
    // share _function.
    return SDObjectPtr(SDClosure::Create(ss, _funcproto(fp), _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0)));
  }
  SDObjectPtr newClass(SDClass *base = nullptr) { return SDObjectPtr(SDClass::Create(ss, base)); }
};
} // namespace

TEST_F(ClassFixture, FieldsMethodsAndMemberBits)
{
  SDObjectPtr c = newClass();
  SDClass *cl = _class(c);
  EXPECT_TRUE(cl->NewSlot(ss, str("x"), SDObjectPtr(SDInteger(1)), false));
  EXPECT_TRUE(cl->NewSlot(ss, str("y"), SDObjectPtr(SDInteger(2)), false));
  EXPECT_TRUE(cl->NewSlot(ss, str("f"), closure(), false));
  EXPECT_TRUE(cl->NewSlot(ss, str("S"), SDObjectPtr(SDInteger(7)), true));
  SDObjectPtr idx;
  ASSERT_TRUE(cl->_members->Get(str("y"), idx));
  // A member entry joins a kind bit and an index: 0x02000000 marks a field and 0x01000000 an entry
  // of the methods array. The field y is number 1 after x, giving 0x02000001. The static S shares
  // the methods array with f and gets 0x01000001.
  EXPECT_EQ(_integer(idx), 0x02000001);
  ASSERT_TRUE(cl->_members->Get(str("f"), idx));
  EXPECT_EQ(_integer(idx), 0x01000000);
  ASSERT_TRUE(cl->_members->Get(str("S"), idx));
  EXPECT_EQ(_integer(idx), 0x01000001);
  SDObjectPtr val;
  ASSERT_TRUE(cl->Get(str("S"), val));
  EXPECT_EQ(_integer(val), 7);
  // The static flag has no effect on an existing field: its default value becomes 10 and the
  // number of fields remains 2.
  EXPECT_TRUE(cl->NewSlot(ss, str("x"), SDObjectPtr(SDInteger(10)), true)) << "a field stays a field";
  ASSERT_TRUE(cl->Get(str("x"), val));
  EXPECT_EQ(_integer(val), 10);
  EXPECT_EQ(cl->_defaultvalues.size(), 2u);
}

TEST_F(ClassFixture, MetamethodsAndConstructor)
{
  SDObjectPtr c = newClass();
  SDClass *cl = _class(c);
  SDObjectPtr add = closure();
  EXPECT_TRUE(cl->NewSlot(ss, str("_add"), add, false));
  EXPECT_EQ(_closure(cl->_metamethods[MT_ADD]), _closure(add));
  SDObjectPtr idx;
  EXPECT_FALSE(cl->_members->Get(str("_add"), idx)) << "metamethods are not members";
  EXPECT_TRUE(cl->NewSlot(ss, str("_sub"), SDObjectPtr(SDInteger(3)), false));
  EXPECT_TRUE(cl->_members->Get(str("_sub"), idx)) << "a non-function _sub is a plain field";
  EXPECT_EQ(sd_type(cl->_metamethods[MT_SUB]), OT_NULL);

  SDObjectPtr k1 = closure(), k2 = closure();
  EXPECT_TRUE(cl->NewSlot(ss, str("m"), closure(), false));
  EXPECT_TRUE(cl->NewSlot(ss, str("constructor"), k1, false));
  // The method m took index 0, so the constructor gets 1. Defining it again replaces that entry in
  // place and adds no second one.
  EXPECT_EQ(cl->_constructoridx, 1);
  EXPECT_TRUE(cl->NewSlot(ss, str("constructor"), k2, false));
  EXPECT_EQ(cl->_constructoridx, 1);
  EXPECT_EQ(_closure(cl->_methods[1]), _closure(k2));
  EXPECT_EQ(cl->_methods.size(), 2u);

  // iteration skips metamethods
  std::vector<std::string> seen;
  SDObjectPtr pos, k, v2;
  // Next returns the position to continue from, or a negative number at the end; a null position
  // starts the walk. The names are sorted because the test does not rely on the table's order.
  for (SDInteger n; (n = cl->Next(pos, k, v2)) >= 0; pos = n)
    seen.push_back(_stringval(k));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"_sub", "constructor", "m"}));

  SDObjectPtr inst(cl->CreateInstance());
  SDObjectPtr mm;
  EXPECT_TRUE(_instance(inst)->GetMetaMethod(v, MT_ADD, mm));
  EXPECT_EQ(_closure(mm), _closure(add));
  EXPECT_FALSE(_instance(inst)->GetMetaMethod(v, MT_MUL, mm));
}

TEST_F(ClassFixture, InheritanceLockingAndInstances)
{
  SDObjectPtr base = newClass();
  EXPECT_TRUE(_class(base)->NewSlot(ss, str("a"), SDObjectPtr(SDInteger(1)), false));
  EXPECT_TRUE(_class(base)->NewSlot(ss, str("constructor"), closure(), false));
  _class(base)->_udsize = 16;
  SDObjectPtr derived = newClass(_class(base));
  SDClass *d = _class(derived);
  EXPECT_EQ(d->_base, _class(base));
  // A derived class starts with its base's members, so the constructor keeps index 0, the user
  // data size carries over, and new fields are numbered after the inherited ones.
  EXPECT_EQ(d->_constructoridx, 0);
  EXPECT_EQ(d->_udsize, 16);
  EXPECT_TRUE(d->NewSlot(ss, str("b"), SDObjectPtr(SDInteger(2)), false));
  SDObjectPtr idx;
  ASSERT_TRUE(d->_members->Get(str("a"), idx));
  EXPECT_EQ(_integer(idx), 0x02000000) << "base field keeps its index";
  ASSERT_TRUE(d->_members->Get(str("b"), idx));
  EXPECT_EQ(_integer(idx), 0x02000001);

  SDObjectPtr method = closure();
  EXPECT_TRUE(d->NewSlot(ss, str("m"), method, false));
  SDObjectPtr stored;
  ASSERT_TRUE(d->Get(str("m"), stored));
  // The class stores its own copy because the copy records the base class in _base; the closure
  // passed in must stay unchanged.
  EXPECT_NE(_closure(stored), _closure(method)) << "a derived method is a copy";
  EXPECT_EQ(_closure(stored)->_base, _class(base));
  EXPECT_EQ(_closure(stored)->_function, _closure(method)->_function);
  EXPECT_EQ(_closure(method)->_base, nullptr);

  // an open class's default change does not reach instances made before
  SDObjectPtr first(d->CreateInstance());
  EXPECT_TRUE(d->_locked);
  EXPECT_TRUE(_class(base)->_locked) << "locking a class locks its bases";
  // User data occupies the last 16 bytes of the instance's block, so its address is the start plus
  // _memsize minus 16.
  EXPECT_EQ(_instance(first)->_userpointer, (char *)_instance(first) + _instance(first)->_memsize - 16);
  // Once locked, a class takes no new fields, whose values would need room in instances already
  // made. Methods and statics live in the class and are still accepted.
  EXPECT_FALSE(d->NewSlot(ss, str("c"), SDObjectPtr(SDInteger(3)), false));
  EXPECT_FALSE(_class(base)->NewSlot(ss, str("c"), SDObjectPtr(SDInteger(3)), false));
  EXPECT_TRUE(_class(base)->NewSlot(ss, str("f"), closure(), false));
  EXPECT_TRUE(d->NewSlot(ss, str("s"), SDObjectPtr(SDInteger(3)), true));

  SDObjectPtr val;
  ASSERT_TRUE(_instance(first)->Get(str("b"), val));
  EXPECT_EQ(_integer(val), 2);
  EXPECT_TRUE(_instance(first)->Set(str("b"), SDObjectPtr(SDInteger(20))));
  EXPECT_FALSE(_instance(first)->Set(str("m"), SDObjectPtr(SDInteger(20)))) << "methods are not instance slots";
  // The block must have the full _memsize, not sizeof(SDInstance), because field values and user
  // data lie in the same block. The copy takes the current value 20, not the class default 2.
  SDObjectPtr copy(new (sd_vm_malloc(ctx, size_t(_instance(first)->_memsize)))
      SDInstance(ss, _instance(first), _instance(first)->_memsize));
  ASSERT_TRUE(_instance(copy)->Get(str("b"), val));
  EXPECT_EQ(_integer(val), 20);

  EXPECT_TRUE(_instance(first)->InstanceOf(d));
  EXPECT_TRUE(_instance(first)->InstanceOf(_class(base)));
  SDObjectPtr other = newClass();
  EXPECT_FALSE(_instance(first)->InstanceOf(_class(other)));
  EXPECT_EQ(_instance(first)->_delegate, d->_members);
}

TEST_F(ClassFixture, InstanceWithoutFieldsHasOneSlot)
{
  SDObjectPtr c = newClass();
  SDObjectPtr inst(_class(c)->CreateInstance());
  // The object's own size already includes one value slot, so no extra memory is added and that
  // slot must read as null.
  EXPECT_EQ(_instance(inst)->_memsize, int64_t(sizeof(SDInstance)));
  EXPECT_EQ(sd_type(_instance(inst)->Values()[0]), OT_NULL);
  EXPECT_EQ(_instance(inst)->_userpointer, nullptr);
}

namespace
{
SDObjectPtr *resurrectInto = nullptr;
// A plain pointer that counts no reference, so the check for a count of 1 in the hook is not
// disturbed by it.
SDInstance *hookTarget = nullptr;
int instanceHookCalls = 0;
SDInteger instanceHook(SDUserPointer, SDInteger)
{
  instanceHookCalls++;
  EXPECT_EQ(hookTarget->_uiRef, 1u) << "the instance is counted while its hook runs";
  if (resurrectInto)
    *resurrectInto = hookTarget;
  return 0;
}
int classHookCalls = 0;
SDInteger classHook(SDUserPointer tag, SDInteger)
{
  EXPECT_EQ(tag, (void *)&classHookCalls);
  classHookCalls++;
  return 0;
}
} // namespace

TEST_F(ClassFixture, ReleaseHooks)
{
  // The counters live outside the fixture and must start from zero for the totals below to hold.
  instanceHookCalls = classHookCalls = 0;
  SDObjectPtr keep;
  {
    SDObjectPtr c = newClass();
    _class(c)->_typetag = &classHookCalls;
    _class(c)->_hook = classHook;
    EXPECT_TRUE(_class(c)->NewSlot(ss, str("x"), str("field"), false));
    SDObjectPtr inst(_class(c)->CreateInstance());
    hookTarget = _instance(inst);
    hookTarget->_hook = instanceHook;
    resurrectInto = &keep; // the hook stores a new reference: the instance lives on
    inst.Null();
    EXPECT_EQ(instanceHookCalls, 1);
    EXPECT_EQ(sd_type(keep), OT_INSTANCE);
    // Resurrection has to be turned off before the final release, or the hook would store yet
    // another reference. The hook is set on the surviving instance so that this release is counted
    // too.
    resurrectInto = nullptr;
    hookTarget->_hook = instanceHook;
  }
  EXPECT_EQ(classHookCalls, 0) << "the instance still counts its class";
  // Dropping the last reference runs the instance hook a second time, and with the instance gone
  // the class loses its last reference and runs its own hook once.
  keep.Null();
  EXPECT_EQ(instanceHookCalls, 2);
  EXPECT_EQ(classHookCalls, 1);
}
