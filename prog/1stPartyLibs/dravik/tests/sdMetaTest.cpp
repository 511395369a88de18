#include "sdAsm.h"

using namespace dravik_test;

namespace
{
SDObjectPtr Int(SDInteger i) { return SDObjectPtr(i); }
SDObjectPtr &arg(HSDORADIVVM v, int i) { return v->GetAt(v->_stackbase + i); }
SDInteger pushInt(HSDORADIVVM v, SDInteger i)
{
  v->Push(SDObjectPtr(i));
  return 1;
}
SDInteger mmAdd(HSDORADIVVM v) { return pushInt(v, 100 + _integer(arg(v, 1))); }
SDInteger mmUnm(HSDORADIVVM v) { return pushInt(v, -7); }
SDInteger mmCmp(HSDORADIVVM v) { return pushInt(v, -1); }
SDInteger mmCmpBad(HSDORADIVVM v)
{
  v->Push(SDObjectPtr(1.0f));
  return 1;
}
SDInteger mmTypeof(HSDORADIVVM v)
{
  v->Push(SDObjectPtr(SDString::Create(v->_sharedstate, "Vec")));
  return 1;
}
// _call(self, this, a): returns a * 2
SDInteger mmCall(HSDORADIVVM v) { return pushInt(v, _integer(arg(v, 2)) * 2); }
// _nexti(self, prev): 0, 1, 2, then null
SDInteger mmNexti(HSDORADIVVM v)
{
  SDObjectPtr &prev = arg(v, 1);
  SDInteger next = sd_type(prev) == OT_NULL ? 0 : _integer(prev) + 1;
  if (next > 2)
  {
    v->PushNull();
    return 1;
  }
  return pushInt(v, next);
}
// _get(self, key): integer keys read as key * 10, others are missing
SDInteger mmGet(HSDORADIVVM v)
{
  SDObjectPtr &key = arg(v, 1);
  if (sd_type(key) == OT_INTEGER)
    return pushInt(v, _integer(key) * 10);
  v->_lasterror.Null();
  return SD_ERROR;
}
int setCalls = 0, delCalls = 0, clonedCalls = 0;
SDInteger mmSet(HSDORADIVVM)
{
  setCalls++;
  return 0;
}
SDInteger mmDel(HSDORADIVVM v)
{
  delCalls++;
  return pushInt(v, 5);
}
SDInteger mmCloned(HSDORADIVVM)
{
  clonedCalls++;
  return 0;
}
} // namespace

TEST_F(VmFixture, InstanceMetamethods)
{
  SDObjectPtr c(SDClass::Create(ss, nullptr));
  SDClass *cl = _class(c);
  struct
  {
    const char *name;
    SDFUNCTION f;
  } mms[] = {{"_add", mmAdd}, {"_unm", mmUnm}, {"_cmp", mmCmp}, {"_typeof", mmTypeof}, {"_call", mmCall},
    {"_nexti", mmNexti}, {"_get", mmGet}, {"_set", mmSet}, {"_delslot", mmDel}, {"_cloned", mmCloned}};
  for (auto &m : mms)
    ASSERT_TRUE(cl->NewSlot(ss, str(m.name), native(m.f), false)) << m.name;
  ASSERT_TRUE(cl->NewSlot(ss, str("field"), Int(1), false));
  SDObjectPtr inst(cl->CreateInstance()), other(cl->CreateInstance()), res;

  ASSERT_TRUE(call(closure(binary(OP_ADD)), {inst, Int(5)}, res)) << lastError();
  EXPECT_EQ(_integer(res), 105);
  EXPECT_FALSE(call(closure(binary(OP_ADD)), {Int(5), inst}, res, false)) << "only the left operand is asked";
  EXPECT_EQ(lastError(), "arith op + on between 'integer' and 'instance'");
  ProtoDesc neg;
  neg.nparams = 2;
  neg.code = {I(OP_NEGATE, 2, 1), I(OP_RETURN, 1, 2)};
  ASSERT_TRUE(call(closure(neg), {inst}, res));
  EXPECT_EQ(_integer(res), -7);
  ASSERT_TRUE(call(closure(binary(OP_COMPARE, CMP_LESS)), {inst, other}, res));
  EXPECT_EQ(_integer(res), 1);
  ASSERT_TRUE(v->TypeOf(inst, res));
  EXPECT_STREQ(_stringval(res), "Vec");

  // inst(21)
  ProtoDesc callp;
  callp.nparams = 2;
  callp.code = {I(OP_COPY, 3, 0), I(OP_LOAD_INT, 4, 21), I(OP_CALL, 2, 1, 3, 2), I(OP_RETURN, 1, 2)};
  ASSERT_TRUE(call(closure(callp), {inst}, res)) << lastError();
  EXPECT_EQ(_integer(res), 42);

  // _get answers integer keys; a string key it throws null for falls through to the index error
  ProtoDesc g;
  g.nparams = 3;
  g.code = {I(OP_GET_SLOT, 3, 1, 2, 0), I(OP_RETURN, 1, 3)};
  ASSERT_TRUE(call(closure(g), {inst, Int(4)}, res));
  EXPECT_EQ(_integer(res), 40);
  ASSERT_TRUE(call(closure(g), {inst, str("field")}, res)) << "own fields come first";
  EXPECT_EQ(_integer(res), 1);
  EXPECT_FALSE(call(closure(g), {inst, str("nope")}, res, false));
  EXPECT_EQ(lastError(), "the index 'nope' does not exist");

  setCalls = delCalls = clonedCalls = 0;
  EXPECT_TRUE(v->Set(inst, str("unknown"), Int(1), DONT_FALL_BACK));
  EXPECT_EQ(setCalls, 1);
  EXPECT_TRUE(v->Set(inst, str("field"), Int(2), DONT_FALL_BACK));
  EXPECT_EQ(setCalls, 1) << "a field is written directly";
  ASSERT_TRUE(v->DeleteSlot(inst, str("field"), res));
  EXPECT_EQ(delCalls, 1);
  EXPECT_EQ(_integer(res), 5);
  SDObjectPtr copy;
  ASSERT_TRUE(v->Clone(inst, copy));
  EXPECT_EQ(clonedCalls, 1);
  ASSERT_TRUE(_instance(copy)->Get(str("field"), res));
  EXPECT_EQ(_integer(res), 2);

  // foreach through _nexti: keys 0, 1, 2 and values read through _get
  ProtoDesc loop;
  loop.nparams = 2;
  loop.code = {I(OP_LOAD_INT, 2, 0), I(OP_LOAD_NULLS, 3, 3), I(OP_FOREACH_NEXT, 1, 3, 3), I(OP_FOREACH_GENERATOR_CHECK, 1, 3),
    I(OP_ADD, 2, 4, 2), I(OP_JUMP, 0, -4), I(OP_RETURN, 1, 2)};
  ASSERT_TRUE(call(closure(loop), {inst}, res)) << lastError();
  EXPECT_EQ(_integer(res), 0 + 10 + 20);

  SDObjectPtr bad(SDClass::Create(ss, nullptr));
  ASSERT_TRUE(_class(bad)->NewSlot(ss, str("_cmp"), native(mmCmpBad), false));
  SDObjectPtr b1(_class(bad)->CreateInstance()), b2(_class(bad)->CreateInstance());
  SDInteger r;
  EXPECT_FALSE(v->ObjCmp(b1, b2, r));
  EXPECT_EQ(lastError(), "_cmp must return an integer");
}

TEST_F(VmFixture, TableCallAndNewSlotMetamethods)
{
  SDObjectPtr t(SDTable::Create(ss, 0)), del(SDTable::Create(ss, 0)), res;
  _table(del)->NewSlot(str("_call"), native(mmCall));
  _table(t)->SetDelegate(_table(del));
  ProtoDesc callp;
  callp.nparams = 2;
  callp.code = {I(OP_COPY, 3, 0), I(OP_LOAD_INT, 4, 4), I(OP_CALL, 2, 1, 3, 2), I(OP_RETURN, 1, 2)};
  ASSERT_TRUE(call(closure(callp), {t}, res)) << lastError();
  EXPECT_EQ(_integer(res), 8);

  setCalls = 0;
  _table(del)->NewSlot(str("_newslot"), native(mmSet));
  ASSERT_TRUE(v->NewSlot(t, str("k"), Int(1), false));
  EXPECT_EQ(setCalls, 1);
  EXPECT_FALSE(_table(t)->Get(str("k"), res)) << "the metamethod took the new slot";
}
