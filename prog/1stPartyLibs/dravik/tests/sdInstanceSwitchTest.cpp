// Moving an instance to the class that replaced its own: values by index, defaults for added fields, the
// block rebuilt only when it cannot hold them.

#include "sdAsm.h"

#include <sdoradiv/sdclass.h>

#include <string>
#include <vector>

using namespace dravik_test;

namespace
{
int hook_calls = 0;
SDInteger count_release(SDUserPointer, SDInteger)
{
  hook_calls++;
  return 0;
}

struct SwitchFixture : public VmFixture
{
  // A class with the given fields, each defaulting to its position * 10.
  SDObjectPtr makeClass(const std::vector<std::string> &fields, SDInteger udsize = 0)
  {
    SDInteger top = sd_gettop(v);
    sd_newclass(v, 0);
    for (size_t i = 0; i < fields.size(); i++)
    {
      sd_pushstring(v, fields[i].c_str(), -1);
      sd_pushinteger(v, SDInteger(i) * 10);
      EXPECT_EQ(sd_newmember(v, -3, 0), SD_OK);
    }
    if (udsize)
      sd_setclassudsize(v, -1, udsize);
    SDObjectPtr cls = v->Top();
    sd_settop(v, top);
    return cls;
  }
  // An instance of cls held by a plain record with a reference-table reference, as native holders keep them.
  SDObject instanceOf(const SDObjectPtr &cls)
  {
    sd_pushobject(v, cls);
    sd_createinstance(v, -1);
    SDObject rec;
    sd_getstackobj(v, -1, &rec);
    sd_addref(v, &rec);
    sd_pop(v, 2);
    return rec;
  }
  SDObjectPtr field(const SDObject &inst, const char *name)
  {
    SDObjectPtr out;
    _instance(inst)->Get(str(name), out);
    return out;
  }
};
} // namespace

TEST_F(SwitchFixture, SameOrFewerFieldsSwitchInPlace)
{
  SDObjectPtr a = makeClass({"x", "y"}), same = makeClass({"x", "y"}), fewer = makeClass({"x"});
  SDObject rec = instanceOf(a);
  SDInstance *before = _instance(rec);
  SDObjectPtr held(SDTable::Create(ss, 0));
  _instance(rec)->Set(str("x"), SDObjectPtr(SDInteger(7)));
  _instance(rec)->Set(str("y"), held);
  EXPECT_EQ(held._unVal.pRefCounted->_uiRef, 2u);

  ASSERT_EQ(sd_direct_setinstanceclass(v, &rec, &same), SD_OK);
  EXPECT_EQ(_instance(rec), before);
  EXPECT_EQ(_instance(rec)->_class, _class(same));
  EXPECT_EQ(_integer(field(rec, "x")), 7);

  ASSERT_EQ(sd_direct_setinstanceclass(v, &rec, &fewer), SD_OK);
  EXPECT_EQ(_instance(rec), before);
  EXPECT_EQ(held._unVal.pRefCounted->_uiRef, 1u) << "the dropped field gave its value back";
  EXPECT_EQ(sd_type(field(rec, "y")), OT_NULL);
  EXPECT_TRUE(_class(fewer)->_locked);
  sd_release(v, &rec);
}

TEST_F(SwitchFixture, MoreFieldsRebuildTheInstance)
{
  SDObjectPtr a = makeClass({"x"}), wider = makeClass({"x", "y", "z"});
  SDObject rec = instanceOf(a);
  SDObjectPtr oldInst = rec; // a script's own reference to the old instance
  _instance(rec)->Set(str("x"), SDObjectPtr(SDInteger(5)));
  int native = 0;
  _instance(rec)->_userpointer = &native;
  _instance(rec)->_hook = count_release;
  hook_calls = 0;

  ASSERT_EQ(sd_direct_setinstanceclass(v, &rec, &wider), SD_OK);
  ASSERT_NE(_instance(rec), _instance(oldInst));
  EXPECT_EQ(_instance(rec)->_class, _class(wider));
  EXPECT_EQ(_integer(field(rec, "x")), 5);
  EXPECT_EQ(_integer(field(rec, "y")), 10);
  EXPECT_EQ(_integer(field(rec, "z")), 20);
  EXPECT_EQ(_instance(rec)->_userpointer, &native);
  EXPECT_EQ(sd_getrefcount(v, &rec), 1u) << "the record's reference moved to the rebuilt instance";
  EXPECT_EQ(sd_getrefcount(v, &oldInst), 0u);
  oldInst.Null();
  EXPECT_EQ(hook_calls, 0) << "the old instance no longer owns the hook";
  sd_release(v, &rec);
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(SwitchFixture, ClassWithoutFieldsGainsOneInItsSlot)
{
  SDObjectPtr none = makeClass({}), one = makeClass({"x"});
  SDObject rec = instanceOf(none);
  SDInstance *before = _instance(rec);
  ASSERT_EQ(sd_direct_setinstanceclass(v, &rec, &one), SD_OK);
  EXPECT_EQ(_instance(rec), before);
  EXPECT_EQ(_integer(field(rec, "x")), 0);
  sd_release(v, &rec);
}

TEST_F(SwitchFixture, NativeDataInTheBlockIsCopiedOnRebuild)
{
  SDObjectPtr a = makeClass({"x"}, 8), wider = makeClass({"x", "y"}, 8), otherSize = makeClass({"x"}, 16);
  SDObject rec = instanceOf(a);
  memcpy(_instance(rec)->_userpointer, "payload", 8);
  EXPECT_EQ(sd_direct_setinstanceclass(v, &rec, &otherSize), SD_ERROR);
  EXPECT_EQ(_instance(rec)->_class, _class(a)) << "refused: unchanged";
  ASSERT_EQ(sd_direct_setinstanceclass(v, &rec, &wider), SD_OK);
  EXPECT_STREQ((const char *)_instance(rec)->_userpointer, "payload");
  EXPECT_EQ((char *)_instance(rec)->_userpointer + 8, (char *)_instance(rec) + _instance(rec)->_memsize);
  sd_release(v, &rec);
}

TEST_F(SwitchFixture, WrongKindsAreRefused)
{
  SDObjectPtr a = makeClass({"x"});
  SDObjectPtr t(SDTable::Create(ss, 0));
  SDObject tab = t, cls = a;
  EXPECT_EQ(sd_direct_setinstanceclass(v, &tab, &cls), SD_ERROR);
  SDObject rec = instanceOf(a);
  EXPECT_EQ(sd_direct_setinstanceclass(v, &rec, &tab), SD_ERROR);
  EXPECT_EQ(sd_direct_setinstanceclass(v, &rec, &cls), SD_OK);
  sd_release(v, &rec);
}
