/*
 * Checks how the VM reads, writes, creates and deletes slots on strings, arrays, tables, classes
 * and instances. Some tests describe a small function in a ProtoDesc, turn it into a closure and
 * run it with call; others use the VM's slot methods directly. Register 0 holds this and the
 * parameters follow from register 1. Results arrive in res, and a failure is identified by the
 * text in lastError, which is read straight after the failing step because the next failure
 * replaces it.
 */
#include "sdAsm.h"

using namespace dravik_test;

namespace
{
SDObjectPtr Int(SDInteger i) { return SDObjectPtr(i); }
// return p1[p2] with the given member-access bits
ProtoDesc getter(uint8_t bits = 0)
{
  ProtoDesc p;
  // The count includes this, so p1 and p2 are registers 1 and 2, and 3 is the first free one for
  // the result.
  p.nparams = 3;
  p.code = {I(OP_GET_SLOT, 3, 1, 2, bits), I(OP_RETURN, 1, 3)};
  return p;
}
} // namespace

TEST_F(VmFixture, StringAndArrayIndexing)
{
  SDObjectPtr g = closure(getter()), res;
  SDObjectPtr s = str("ab\xE9");
  // Strings accept negative indexes from the end. The last byte, 0xE9 (233), is read as a signed
  // char: 233 - 256 = -23.
  ASSERT_TRUE(call(g, {s, Int(-1)}, res));
  EXPECT_EQ(_integer(res), -23);
  // A float index is truncated, so 1.9 selects element 1.
  ASSERT_TRUE(call(g, {s, SDObjectPtr(1.9f)}, res));
  EXPECT_EQ(_integer(res), 'b');
  EXPECT_FALSE(call(g, {s, Int(3)}, res, false));
  EXPECT_EQ(lastError(), "the index '3' does not exist");

  SDObjectPtr a(SDArray::Create(ss, 0));
  _array(a)->Append(Int(10));
  _array(a)->Append(Int(11));
  EXPECT_FALSE(call(g, {a, Int(-1)}, res, false)) << "arrays do not count from the end";
  EXPECT_EQ(lastError(), "the index '-1' does not exist");
  ASSERT_TRUE(call(g, {a, SDObjectPtr(1.9f)}, res));
  EXPECT_EQ(_integer(res), 11);

  SDObjectPtr t(SDTable::Create(ss, 0));
  EXPECT_FALSE(call(g, {t, SDObjectPtr(0.1f)}, res, false));
  // The message shows the stored value of 0.1f to 14 significant digits, not the literal as
  // written.
  EXPECT_EQ(lastError(), "the index '0.10000000149012' does not exist");
  std::string longKey(60, 'k');
  EXPECT_FALSE(call(g, {t, str(longKey.c_str())}, res, false));
  // The error text quotes at most the first 50 characters of the key, here 50 of 60.
  EXPECT_EQ(lastError(), "the index '" + std::string(50, 'k') + "' does not exist");

  // null-safe: a miss gives null, or keeps the target with keep-on-miss
  ASSERT_TRUE(call(closure(getter(ACCESS_NULL_SAFE)), {t, str("nope")}, res));
  EXPECT_EQ(sd_type(res), OT_NULL);
  ProtoDesc keep;
  keep.nparams = 3;
  // Register 3 is loaded with 77 first and is also the destination of the read. The target is
  // null, which counts as a miss, so 77 has to survive.
  keep.code = {I(OP_LOAD_INT, 3, 77), I(OP_GET_SLOT, 3, 1, 2, ACCESS_NULL_SAFE | ACCESS_KEEP_ON_MISS), I(OP_RETURN, 1, 3)};
  ASSERT_TRUE(call(closure(keep), {SDObjectPtr(), str("x")}, res));
  EXPECT_EQ(_integer(res), 77);
}

TEST_F(VmFixture, DelegatesAndDefaultDelegates)
{
  SDObjectPtr t(SDTable::Create(ss, 0)), del(SDTable::Create(ss, 0));
  _table(del)->NewSlot(str("shared"), Int(1));
  _table(t)->SetDelegate(_table(del));
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(getter()), {t, str("shared")}, res));
  EXPECT_EQ(_integer(res), 1);
  // set overwrites the delegate's slot; new slot creates it in the table itself
  ASSERT_TRUE(v->Set(t, str("shared"), Int(2), DONT_FALL_BACK));
  // Get on a table object does not follow its delegate. Asking del and t separately therefore
  // tells which of them was written.
  ASSERT_TRUE(_table(del)->Get(str("shared"), res));
  EXPECT_EQ(_integer(res), 2);
  EXPECT_FALSE(_table(t)->Get(str("shared"), res));
  ASSERT_TRUE(v->NewSlot(t, str("shared"), Int(3), false));
  ASSERT_TRUE(_table(t)->Get(str("shared"), res));
  EXPECT_EQ(_integer(res), 3);

  // "len" comes from the default delegate only when the access asks for it; `in` never sees it.
  // (A delegate's own lookup may still reach its default delegate, so these use a plain table.)
  SDObjectPtr plain(SDTable::Create(ss, 0));
  EXPECT_FALSE(call(closure(getter()), {plain, str("len")}, res, false));
  ASSERT_TRUE(call(closure(getter(ACCESS_DEFAULT_DELEGATE)), {plain, str("len")}, res));
  EXPECT_EQ(sd_type(res), OT_NATIVECLOSURE);
  ProtoDesc has;
  has.nparams = 3;
  // HAS_SLOT leaves 0 or 1 in the register. It does search a delegate set by SetDelegate, as the
  // check on t shows.
  has.code = {I(OP_HAS_SLOT, 3, 1, 2), I(OP_RETURN, 1, 3)};
  ASSERT_TRUE(call(closure(has), {plain, str("len")}, res));
  EXPECT_EQ(_integer(res), 0);
  ASSERT_TRUE(call(closure(has), {t, str("shared")}, res));
  EXPECT_EQ(_integer(res), 1);
}

TEST_F(VmFixture, RootFallbackThroughThis)
{
  _table(v->_roottable)->NewSlot(str("G"), Int(5));
  // return this[p1] (self register 0) and this[p1] = p2
  ProtoDesc rd;
  rd.nparams = 2;
  rd.code = {I(OP_GET_SLOT, 2, 0, 1, 0), I(OP_RETURN, 1, 2)};
  SDObjectPtr other(SDTable::Create(ss, 0)), res;
  // With the last argument true, the first listed value becomes this: the function has two
  // parameters and gets exactly two values. G is absent from other, so the read falls back to the
  // root table.
  ASSERT_TRUE(call(closure(rd), {other, str("G")}, res, true, true));
  EXPECT_EQ(_integer(res), 5);
  // The flag belongs to the function description, so a new closure is built from it for the next
  // call.
  rd.flags = LF_NO_ROOT_FALLBACK;
  EXPECT_FALSE(call(closure(rd), {other, str("G")}, res, false, true));
  EXPECT_EQ(lastError(), "the index 'G' does not exist");

  ProtoDesc wr;
  wr.nparams = 3;
  // Operands are target, object, key and value; 0xFF as target means that no register receives the
  // result.
  wr.code = {I(OP_SET_SLOT, 0xFF, 0, 1, 2), I(OP_RETURN, 0xFF, 0)};
  ASSERT_TRUE(call(closure(wr), {other, str("G"), Int(6)}, res, true, true));
  ASSERT_TRUE(_table(v->_roottable)->Get(str("G"), res));
  EXPECT_EQ(_integer(res), 6);
  // The fallback only overwrites a root slot that exists. A key missing from both tables is an
  // error and is not created.
  EXPECT_FALSE(call(closure(wr), {other, str("missing"), Int(6)}, res, false, true));
  EXPECT_EQ(lastError(), "the index 'missing' does not exist");
}

namespace
{
// Fails with the last error cleared, which the VM treats as a plain miss and reports as a missing
// index.
SDInteger getThrowsNull(HSDORADIVVM v)
{
  v->_lasterror.Null();
  return SD_ERROR;
}
// Fails with a message of its own, which has to reach the caller unchanged.
SDInteger getThrowsText(HSDORADIVVM v)
{
  v->Raise_Error("no access");
  return SD_ERROR;
}
} // namespace

TEST_F(VmFixture, GetMetamethodMissesAndFailures)
{
  SDObjectPtr t(SDTable::Create(ss, 0)), del(SDTable::Create(ss, 0)), res;
  _table(t)->SetDelegate(_table(del));
  _table(del)->NewSlot(str("_get"), native(getThrowsNull));
  EXPECT_FALSE(call(closure(getter()), {t, str("k")}, res, false));
  EXPECT_EQ(lastError(), "the index 'k' does not exist");
  // Replaces the first handler under the same key, so the only difference between the two lookups
  // is the error state.
  _table(del)->NewSlot(str("_get"), native(getThrowsText));
  EXPECT_FALSE(call(closure(getter()), {t, str("k")}, res, false));
  EXPECT_EQ(lastError(), "no access");
}

TEST_F(VmFixture, ImmutableReferences)
{
  SDObjectPtr t(SDTable::Create(ss, 0)), inner(SDTable::Create(ss, 0)), res;
  _table(t)->NewSlot(str("inner"), inner);
  SDObjectPtr frozen(t);
  // The flag sits on this reference, not on the table; t and frozen refer to the same table.
  frozen._flags = SDOBJ_FLAG_IMMUTABLE;
  ASSERT_TRUE(v->Get(frozen, str("inner"), res, 0, DONT_FALL_BACK));
  EXPECT_TRUE(sd_isimmutable(res)) << "what is read through a frozen reference is frozen";
  // res took over the flag when it was read through frozen, so the inner table is protected
  // through res but not through inner.
  EXPECT_FALSE(v->NewSlot(res, str("x"), Int(1), false));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  EXPECT_FALSE(v->Set(frozen, str("inner"), Int(1), DONT_FALL_BACK));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  EXPECT_FALSE(v->DeleteSlot(frozen, str("inner"), res));
  EXPECT_EQ(lastError(), "trying to modify immutable 'table'");
  EXPECT_TRUE(v->NewSlot(inner, str("x"), Int(1), false)) << "other references stay writable";
}

TEST_F(VmFixture, SlotErrors)
{
  SDObjectPtr res, a(SDArray::Create(ss, 1));
  // each failing call replaces the last error with its own message
  EXPECT_FALSE(v->Set(a, str("k"), Int(1), DONT_FALL_BACK));
  EXPECT_EQ(lastError(), "indexing array with string");
  EXPECT_FALSE(v->Set(Int(1), str("k"), Int(1), DONT_FALL_BACK));
  EXPECT_EQ(lastError(), "trying to set 'integer'");
  EXPECT_FALSE(v->NewSlot(SDObjectPtr(SDTable::Create(ss, 0)), SDObjectPtr(), Int(1), false));
  EXPECT_EQ(lastError(), "null cannot be used as index");
  // Element 0 exists, yet the new slot operator is refused on arrays whatever the key.
  EXPECT_FALSE(v->NewSlot(a, Int(0), Int(1), false));
  EXPECT_EQ(lastError(), "indexing array with integer");
  EXPECT_FALSE(v->DeleteSlot(a, Int(0), res));
  EXPECT_EQ(lastError(), "attempt to delete a slot from a array");
  EXPECT_FALSE(v->DeleteSlot(SDObjectPtr(SDTable::Create(ss, 0)), str("gone"), res));
  EXPECT_EQ(lastError(), "the index 'gone' does not exist");
  EXPECT_FALSE(v->NewSlotA(a, str("k"), Int(1), false, false));
  EXPECT_EQ(lastError(), "object must be a class");

  SDObjectPtr c(SDClass::Create(ss, nullptr));
  // Creating an instance locks the class against new members, so this has to come before the
  // failing NewSlot on c.
  SDObjectPtr inst(_class(c)->CreateInstance());
  EXPECT_FALSE(v->NewSlot(inst, str("k"), Int(1), false));
  EXPECT_EQ(lastError(), "class instances do not support the new slot operator");
  EXPECT_FALSE(v->NewSlot(c, str("k"), Int(1), false));
  EXPECT_EQ(lastError(), "trying to modify a class that has already been instantiated");
  EXPECT_FALSE(v->DeleteSlot(inst, str("k"), res));
  EXPECT_EQ(lastError(), "cannot delete a slot from instance");

  SDObjectPtr t(SDTable::Create(ss, 0));
  _table(t)->NewSlot(str("k"), Int(4));
  // A successful delete hands the removed value back in res.
  ASSERT_TRUE(v->DeleteSlot(t, str("k"), res));
  EXPECT_EQ(_integer(res), 4);
}

TEST_F(VmFixture, ClassCallsConstructAndInheritedKeepsTheStack)
{
  // constructor(x) { this.v = x }
  ProtoDesc ctor;
  ctor.nparams = 2;
  ctor.literals = {str("v")};
  // Register 2 receives the name "v", then this[r2] = r1 stores the argument.
  ctor.code = {I(OP_LOAD_LITERAL, 2, 0), I(OP_SET_SLOT, 0xFF, 0, 2, 1), I(OP_RETURN, 0xFF, 0)};
  // _inherited(cls): cls.tag = 1 (static member)
  ProtoDesc inh;
  inh.nparams = 2;
  inh.literals = {str("tag")};
  inh.code = {I(OP_LOAD_LITERAL, 2, 0), I(OP_LOAD_INT, 3, 1), I(OP_NEW_SLOT, 0xFF, 1, 2, 3), I(OP_RETURN, 0xFF, 0)};
  SDObjectPtr base(SDClass::Create(ss, nullptr));
  // The member has to be declared first, because the constructor uses a plain set, which does not
  // create slots.
  ASSERT_TRUE(_class(base)->NewSlot(ss, str("v"), SDObjectPtr(), false));
  ASSERT_TRUE(_class(base)->NewSlot(ss, str("constructor"), closure(ctor), false));
  ASSERT_TRUE(_class(base)->NewSlot(ss, str("_inherited"), closure(inh), false));

  // derived = class extends p1 {}; return [derived, derived(9), r5 untouched]
  ProtoDesc p;
  p.nparams = 2;
  // Register 3 gets 55 before the class is made and is appended last, so damage done by the
  // _inherited call would show. Registers 6 and 7 form the call frame, with the class in 6 and the
  // argument 9 in 7; the count of 2 includes the position of this. The array holds the class, the
  // instance and the 55, in that order.
  p.code = {
    I(OP_LOAD_INT, 3, 55),
    I(OP_NEW_OBJECT, 2, 1, 0, NEW_CLASS),
    I(OP_COPY, 6, 2),
    I(OP_LOAD_INT, 7, 9),
    I(OP_CALL, 4, 6, 6, 2),
    I(OP_NEW_OBJECT, 5, 0, 0, NEW_ARRAY),
    I(OP_ARRAY_APPEND, 5, 2, APPEND_FROM_STACK),
    I(OP_ARRAY_APPEND, 5, 4, APPEND_FROM_STACK),
    I(OP_ARRAY_APPEND, 5, 3, APPEND_FROM_STACK),
    I(OP_RETURN, 1, 5),
  };
  SDInteger top = v->_top;
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(p), {base}, res)) << lastError();
  // Constructor and _inherited both ran nested inside this call, and the stack has to end where it
  // began.
  EXPECT_EQ(v->_top, top);
  ASSERT_EQ(_array(res)->Size(), 3);
  SDObjectPtr derived = _array(res)->_values[0], inst = _array(res)->_values[1], val;
  ASSERT_EQ(sd_type(derived), OT_CLASS);
  ASSERT_TRUE(_class(derived)->Get(str("tag"), val)) << "_inherited ran with the new class";
  EXPECT_EQ(_integer(val), 1);
  ASSERT_EQ(sd_type(inst), OT_INSTANCE);
  // The derived class defines no constructor, so the 9 got here through the inherited one.
  ASSERT_TRUE(_instance(inst)->Get(str("v"), val));
  EXPECT_EQ(_integer(val), 9);
  EXPECT_EQ(_integer(_array(res)->_values[2]), 55);

  ProtoDesc bad;
  bad.nparams = 2;
  bad.code = {I(OP_NEW_OBJECT, 2, 1, 0, NEW_CLASS), I(OP_RETURN, 1, 2)};
  EXPECT_FALSE(call(closure(bad), {Int(1)}, res, false));
  EXPECT_EQ(lastError(), "trying to inherit from a integer");
}

TEST_F(VmFixture, NewMemberMetamethodSeesClassKeyValueStatic)
{
  // _newmember(cls, key, value, isstatic): record them in the root table
  ProtoDesc nm;
  // Five parameters are this plus the four values listed above.
  nm.nparams = 5;
  nm.literals = {str("seen")};
  nm.stacksize = 10;
  // Builds an array of registers 1 to 4 in register 6, then stores it as root["seen"]. Registers
  // up to 8 are in use, which the stack size of ten covers.
  nm.code = {I(OP_NEW_OBJECT, 6, 0, 0, NEW_ARRAY),    I(OP_ARRAY_APPEND, 6, 1, APPEND_FROM_STACK),
    I(OP_ARRAY_APPEND, 6, 2, APPEND_FROM_STACK), I(OP_ARRAY_APPEND, 6, 3, APPEND_FROM_STACK),
    I(OP_ARRAY_APPEND, 6, 4, APPEND_FROM_STACK), I(OP_LOAD_ROOT, 7),
    I(OP_LOAD_LITERAL, 8, 0),                    I(OP_NEW_SLOT, 0xFF, 7, 8, 6),
    I(OP_RETURN, 0xFF, 0)};
  SDObjectPtr c(SDClass::Create(ss, nullptr));
  // The handler is placed straight into the class's metamethod array, so no member has to be added
  // to install it.
  _class(c)->_metamethods[MT_NEWMEMBER] = closure(nm);
  ProtoDesc p;
  p.nparams = 2;
  p.literals = {str("m")};
  // Register 4 holds 44 across the metamethod call and is returned, which reveals any overwritten
  // caller register.
  p.code = {I(OP_LOAD_INT, 4, 44), I(OP_LOAD_LITERAL, 2, 0), I(OP_LOAD_INT, 3, 3), I(OP_NEW_CLASS_MEMBER, 2, 1, 2, 3),
    I(OP_RETURN, 1, 4)};
  SDInteger top = v->_top;
  SDObjectPtr res;
  ASSERT_TRUE(call(closure(p), {c}, res)) << lastError();
  EXPECT_EQ(_integer(res), 44) << "the caller's registers are intact";
  EXPECT_EQ(v->_top, top);
  SDObjectPtr seen;
  ASSERT_TRUE(_table(v->_roottable)->Get(str("seen"), seen));
  ASSERT_EQ(_array(seen)->Size(), 4);
  EXPECT_EQ(_class(_array(seen)->_values[0]), _class(c));
  EXPECT_STREQ(_stringval(_array(seen)->_values[1]), "m");
  EXPECT_EQ(_integer(_array(seen)->_values[2]), 3);
  // The type is checked as well as the value, because reading an integer 1 would give the same
  // number as true.
  EXPECT_EQ(sd_type(_array(seen)->_values[3]), OT_BOOL);
  EXPECT_EQ(_integer(_array(seen)->_values[3]), 1);
  SDObjectPtr idx;
  EXPECT_FALSE(_class(c)->_members->Get(str("m"), idx)) << "the metamethod decides; the VM adds nothing";
}
