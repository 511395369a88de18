/*
 * Exercises SdoradivObject, the C++ handle that keeps a script value alive, from reference counts
 * and conversions to slots, arrays, iteration and native pointers. Values come either from a short
 * script or from the SdoradivVM create calls, and some are put in the root table so that a script
 * can read back what C++ wrote. Most calls must leave the machine's stack as they found it, hence
 * the frequent check that its top is 0. Failed operations are followed by sd_reseterror, so that
 * no old error is carried along.
 */
#include "sdFacadeEnv.h"

#include <sdplus/sdplus.h>
#include <sdstdlib/sdstdstream.h>

#include <math.h>

using namespace dravik_test;

namespace
{
// Uses EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
// function that returns one. After a failed run the test goes on with whatever handle is left.
SdoradivObject compiled(FacadeFixture &f, const char *src)
{
  SdoradivObject res;
  EXPECT_TRUE(f.run(src, res)) << src;
  return res;
}
} // namespace

TEST_F(FacadeFixture, HandleHoldsOneReference)
{
  SdoradivObject t = SdoradivVM::CreateTable();
  // A plain SDObject takes no reference, so the count below is that of the handles alone.
  SDObject raw = t.GetObjectHandle();
  EXPECT_EQ(sd_getrefcount(vm(), &raw), 1u);
  {
    SdoradivObject copy(t);
    EXPECT_EQ(sd_getrefcount(vm(), &raw), 2u);
    // A handle made from a raw object adds its own reference: t, copy and fromRaw make 3, and the
    // end of the block gives two back.
    SdoradivObject fromRaw(raw);
    EXPECT_EQ(sd_getrefcount(vm(), &raw), 3u);
  }
  EXPECT_EQ(sd_getrefcount(vm(), &raw), 1u);
  // self-assignment must not drop the only reference before taking the new one
  SdoradivObject &alias = t;
  t = alias;
  EXPECT_EQ(sd_getrefcount(vm(), &raw), 1u);
  EXPECT_TRUE(t.SetValue("k", 3));
  EXPECT_EQ(t.GetInt("k"), 3);
  // The table loses its last reference here, so `raw` must not be used from this point on.
  t = 42;
  EXPECT_EQ(t.GetType(), OT_INTEGER);
  EXPECT_EQ(t.ToInteger(), 42);
  t.Reset();
  EXPECT_TRUE(t.IsNull());
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, HandleOutlivingItsMachineIsHarmless)
{
  // On the heap, so that the test decides when it dies: after the machine, not before.
  SdoradivObject *kept = new SdoradivObject(SdoradivVM::CreateTable());
  SdoradivVM::Shutdown(true);
  kept->Reset(); // no machine: only forgets the value
  EXPECT_TRUE(kept->IsNull());
  delete kept;
  // Init installs its own print functions, so the collectors have to be set again after it.
  SdoradivVM::Init(0);
  sd_setprintfunc(vm(), collectPrint, collectError);
}

TEST_F(FacadeFixture, Conversions)
{
  // Numbers are cut toward zero (-2.7 gives -2), and both zeros are false. A bool, string or table
  // converts to the number 0 even where ToBool is true.
  SdoradivObject o = compiled(*this, "return [null, 2.7, -2.7, true, false, 0, 0.0, -0.0, 0.5, \"abc\", {}, 7]");
  struct Row
  {
    int idx;
    SDInteger asInt;
    float asFloat;
    bool asBool;
  } rows[] = {{0, 0, 0.0f, false}, {1, 2, 2.7f, true}, {2, -2, -2.7f, true}, {3, 0, 0.0f, true}, {4, 0, 0.0f, false},
    {5, 0, 0.0f, false}, {6, 0, 0.0f, false}, {7, 0, 0.0f, false}, {8, 0, 0.5f, true}, {9, 0, 0.0f, true},
    {10, 0, 0.0f, true}, {11, 7, 7.0f, true}};
  for (const Row &r : rows)
  {
    SdoradivObject v = o.GetValue(r.idx);
    EXPECT_EQ(v.ToInteger(), r.asInt) << r.idx;
    EXPECT_FLOAT_EQ(v.ToFloat(), r.asFloat) << r.idx;
    EXPECT_EQ(v.ToBool(), r.asBool) << r.idx;
  }
  EXPECT_STREQ(o.GetValue(9).ToString(), "abc");
  // ToString does not format: a value that is not a string gives a null pointer.
  EXPECT_EQ(o.GetValue(11).ToString(), nullptr);
  EXPECT_TRUE(o.GetValue(1).IsNumeric());
  EXPECT_FALSE(o.GetValue(3).IsNumeric());
  SdoradivObject nan = compiled(*this, "return sqrt(-1.0)");
  ASSERT_EQ(nan.GetType(), OT_FLOAT);
  // NaN counts as false, although a plain comparison `value != 0` would be true for it.
  EXPECT_FALSE(nan.ToBool());
}

TEST_F(FacadeFixture, Len)
{
  // Strings count characters, tables their slots, arrays their elements; numbers and null have
  // length 0.
  SdoradivObject o = compiled(*this, "return [5, \"abc\", {}, {a = 1, b = 2}, [1, 2, 3, 4], 1.5]");
  const int want[] = {0, 3, 0, 2, 4, 0};
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(o.GetValue(i).Len(), want[i]) << i;
  EXPECT_EQ(SdoradivObject().Len(), 0);
}

TEST_F(FacadeFixture, SlotReadsAndDefaults)
{
  SdoradivObject t = compiled(*this, "return {f = 2.7, b = true, z = 0, e = \"\", s = \"str\", p = null}");
  // Slot reads convert a bool, so true gives 1 here while ToInteger on the same value gives 0. A
  // string is not converted and yields the default.
  EXPECT_EQ(t.GetInt("f", -1), 2);
  EXPECT_EQ(t.GetInt("b", -1), 1);
  EXPECT_EQ(t.GetInt("s", -1), -1);
  EXPECT_EQ(t.GetInt("missing", -5), -5);
  EXPECT_FLOAT_EQ(t.GetFloat("f", 0.0f), 2.7f);
  EXPECT_FLOAT_EQ(t.GetFloat("s", 9.0f), 9.0f);
  EXPECT_STREQ(t.GetString("s", "def"), "str");
  // The slot exists but holds an integer, so the default is returned, not "0".
  EXPECT_STREQ(t.GetString("z", "def"), "def");
  EXPECT_FALSE(t.GetBool("z", true));
  EXPECT_TRUE(t.GetBool("e", false));
  // A slot holding null is present and reads as false; the default is used only when the slot is
  // missing.
  EXPECT_FALSE(t.GetBool("p", true));
  EXPECT_TRUE(t.GetBool("missing", true));
  EXPECT_TRUE(t.Exists("p"));
  EXPECT_FALSE(t.Exists("missing"));
  EXPECT_TRUE(t.GetValue("missing").IsNull());
  EXPECT_EQ(sd_gettop(vm()), 0);
  SdoradivObject a = compiled(*this, "return [2.7, true, \"x\"]");
  // The cast picks the index overload; a bare 0 could also be taken as a null key pointer.
  EXPECT_EQ(a.GetInt(SDInteger(0)), 2);
  EXPECT_EQ(a.GetInt(SDInteger(1)), 1);
  EXPECT_EQ(a.GetInt(SDInteger(2)), 0);
  // An index past the end gives 0, just like an element of the wrong type.
  EXPECT_EQ(a.GetInt(SDInteger(10)), 0);
  EXPECT_EQ(a.GetString(SDInteger(0)), nullptr);
  EXPECT_STREQ(a.GetString(SDInteger(2)), "x");
  sd_reseterror(vm());
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, SlotReadsGoThroughDelegates)
{
  SdoradivObject t = compiled(*this, "local d = {inherited = 11}\nlocal t = {}\nt.setdelegate(d)\nreturn t");
  // The key is only in the delegate, so the ordinary read must look there too.
  EXPECT_EQ(t.GetInt("inherited", 0), 11);
  SDUserPointer data = nullptr;
  EXPECT_FALSE(t.RawGetUserData("inherited", &data, nullptr));
  SdoradivObject d = t.GetDelegate();
  EXPECT_EQ(d.GetType(), OT_TABLE);
  EXPECT_EQ(d.GetInt("inherited", 0), 11);
  // A null handle removes the delegate, after which the inherited key falls back to the default.
  EXPECT_TRUE(t.SetDelegate(SdoradivObject()));
  EXPECT_EQ(t.GetInt("inherited", 0), 0);
  EXPECT_TRUE(t.GetDelegate().IsNull());
  SdoradivObject n;
  n = 3;
  // A number can neither have a delegate nor serve as one; both calls report false.
  EXPECT_FALSE(n.SetDelegate(d));
  EXPECT_FALSE(t.SetDelegate(n));
  EXPECT_TRUE(n.GetDelegate().IsNull());
  sd_reseterror(vm());
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, SlotWrites)
{
  SdoradivObject t = SdoradivVM::CreateTable();
  SdoradivObject other = SdoradivVM::CreateArray(0);
  EXPECT_TRUE(t.SetValue("h", other));
  EXPECT_TRUE(t.SetValue("i", -5));
  // 1099511627776 does not fit 32 bits, so a value narrowed on the way in would show in the script
  // result.
  EXPECT_TRUE(t.SetValue("big", SDInteger(1) << 40));
  EXPECT_TRUE(t.SetValue("f", 1.5f));
  EXPECT_TRUE(t.SetValue("s", "text"));
  EXPECT_TRUE(t.SetValue("b", true));
  EXPECT_TRUE(t.SetValue(SDInteger(7), "seven"));
  SdoradivObject key;
  key = 8;
  EXPECT_TRUE(t.SetValue(key, other));
  int marker = 0;
  EXPECT_TRUE(t.SetUserPointer("p", &marker));
  EXPECT_TRUE(t.NewUserData("ud", 16, nullptr));
  // The tag is identified by its address, not by its content.
  static SDUserPointer tagHolder;
  EXPECT_TRUE(t.NewUserData("tagged", 8, &tagHolder));
  SdoradivVM::GetRootTable()->SetValue("t", t);
  // The leading typeof gives a string, so each + appends text from left to right: "array", then
  // "-5", then "1099511627776" and so on. The digits of i and big therefore run together.
  EXPECT_EQ(eval("return typeof t.h + t.i + t.big + t.f + t.s + t.b + t[7] + typeof t[8] + typeof t.ud"),
    "'array-51099511627776" "1.5texttrueseven" "arrayuserdata'");
  EXPECT_EQ(t.GetUserPointer("p"), &marker);
  SDUserPointer data = nullptr, tag = nullptr;
  EXPECT_TRUE(t.GetUserData("tagged", &data, &tag));
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(tag, (SDUserPointer)&tagHolder);
  SdoradivObject arr = SdoradivVM::CreateArray(2);
  EXPECT_TRUE(arr.SetValue(SDInteger(1), 9));
  EXPECT_FALSE(arr.SetValue(SDInteger(5), 9)); // an array index must exist
  sd_reseterror(vm());
  SdoradivObject num;
  // A null handle has no slots to write to.
  EXPECT_FALSE(num.SetValue("x", 1));
  sd_reseterror(vm());
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, SlotWritesAreRaw)
{
  SdoradivObject t = compiled(*this, "local t = {}\nt.setdelegate({_set = function(k, v) { throw \"no\" }})\nreturn t");
  // From script, adding this slot would run the delegate's _set and throw.
  EXPECT_TRUE(t.SetValue("direct", 1)); // no _set metamethod
  EXPECT_EQ(t.GetInt("direct", 0), 1);
  // Raw writes still respect freezing: the table refuses the change.
  SdoradivObject frozen = compiled(*this, "return freeze({a = 1})");
  EXPECT_FALSE(frozen.SetValue("a", 2));
  sd_reseterror(vm());
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, Blobs)
{
  // The library registers itself in the table on top of the stack, so the root table is pushed for
  // it and popped afterwards.
  sd_pushroottable(vm());
  sdstd_register_bloblib(vm());
  sd_pop(vm(), 1);
  SdoradivObject t = SdoradivVM::CreateTable();
  EXPECT_TRUE(t.NewBlob("b", 6));
  EXPECT_TRUE(t.NewBlob(SDInteger(3), 2));
  SDUserPointer data = nullptr;
  SDInteger size = 0;
  EXPECT_TRUE(t.GetBlob("b", &data, &size));
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(size, 6);
  EXPECT_TRUE(t.GetBlob(SDInteger(3), &data, &size));
  EXPECT_EQ(size, 2);
  t.SetValue("notblob", 5);
  SDUserPointer keep = (SDUserPointer)&size;
  // A slot that exists but is no blob still gives true: the pointer is left as it was and the size
  // becomes -1. Callers have to look at the size, not just the result.
  EXPECT_TRUE(t.GetBlob("notblob", &keep, &size));
  EXPECT_EQ(keep, (SDUserPointer)&size);
  EXPECT_EQ(size, -1);
  EXPECT_FALSE(t.GetBlob("missing", &keep));
  sd_reseterror(vm());
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, StackLeavingReads)
{
  SdoradivObject t = compiled(*this, "return {a = 5}");
  // On success the object and the value both stay on the stack for the caller to pop; on failure
  // only the object does. Each pop count below follows from that.
  ASSERT_TRUE(t.GetSlot("a"));
  EXPECT_EQ(sd_gettop(vm()), 2);
  SDInteger n = 0;
  sd_getinteger(vm(), -1, &n);
  EXPECT_EQ(n, 5);
  sd_pop(vm(), 2);
  EXPECT_FALSE(t.GetSlot("b"));
  EXPECT_EQ(sd_gettop(vm()), 1);
  sd_pop(vm(), 1);
  ASSERT_TRUE(t.RawGetSlot("a"));
  sd_pop(vm(), 2);
  EXPECT_FALSE(t.GetSlot(SDInteger(3)));
  sd_pop(vm(), 1);
  sd_reseterror(vm());
}

TEST_F(FacadeFixture, Arrays)
{
  SdoradivObject a = SdoradivVM::CreateArray(0);
  SdoradivObject t = SdoradivVM::CreateTable();
  a.ArrayAppend(t);
  a.ArrayAppend(true);
  a.ArrayAppend(3);
  a.ArrayAppend(SDInteger(1) << 33);
  a.ArrayAppend(0.25f);
  a.ArrayAppend("s");
  a.ArrayAppendStr("r");
  EXPECT_EQ(a.Len(), 7);
  SdoradivVM::GetRootTable()->SetValue("a", a);
  // The first element's type name makes this a string join, so the result shows the order as well
  // as the values; 8589934592 is 1 << 33.
  EXPECT_EQ(eval("return typeof a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6]"), "'tabletrue3" "8589934592" "0.25sr'");
  // appending to a table does nothing and touches no stack
  t.ArrayAppend(1);
  EXPECT_EQ(t.Len(), 0);
  EXPECT_EQ(sd_gettop(vm()), 0);
  EXPECT_TRUE(a.ArrayResize(9));
  EXPECT_EQ(a.Len(), 9);
  EXPECT_TRUE(a.GetValue(8).IsNull());
  // The argument is a change, not a new length: 9 - 7 = 2, which leaves the table and true.
  EXPECT_TRUE(a.ArrayExtend(-7));
  EXPECT_EQ(a.Len(), 2);
  EXPECT_TRUE(a.ArrayReverse());
  EXPECT_EQ(a.GetValue(SDInteger(0)).GetType(), OT_BOOL);
  // After the reversal the array is [true, table], and popping takes from the end, so the table
  // comes first.
  SdoradivObject popped = a.ArrayPop(true);
  EXPECT_EQ(popped.GetType(), OT_TABLE);
  // With false the element is still removed, but the handle returned is null.
  SdoradivObject none = a.ArrayPop(false);
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(a.Len(), 0);
  EXPECT_TRUE(a.ArrayPop(true).IsNull()); // empty
  EXPECT_FALSE(t.ArrayResize(3));
  EXPECT_FALSE(t.ArrayReverse());
  sd_reseterror(vm());
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, CloneOnlyTablesAndArrays)
{
  SdoradivObject t = compiled(*this, "return {a = 1}");
  // The copy has its own slots, so the write to it does not reach the original.
  SdoradivObject c = t.Clone();
  ASSERT_EQ(c.GetType(), OT_TABLE);
  c.SetValue("a", 2);
  EXPECT_EQ(t.GetInt("a"), 1);
  EXPECT_EQ(compiled(*this, "return [1, 2]").Clone().Len(), 2);
  // Instances and strings give a null handle, not another handle to the same value.
  EXPECT_TRUE(compiled(*this, "class K {}\nreturn K()").Clone().IsNull());
  EXPECT_TRUE(compiled(*this, "return \"s\"").Clone().IsNull());
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, Iteration)
{
  SdoradivObject t = compiled(*this, "return {a = 1, b = 2, c = 3}");
  // EndIteration belongs to a successful BeginIteration, even when Next finds nothing. A failed
  // BeginIteration leaves nothing on the stack and needs no end.
  ASSERT_TRUE(t.BeginIteration());
  SdoradivObject k, v;
  SDInteger sum = 0;
  int n = 0;
  while (t.Next(k, v))
  {
    // Table order is not fixed, so only the key type, the count and the sum are checked.
    EXPECT_EQ(k.GetType(), OT_STRING);
    sum += v.ToInteger();
    n++;
  }
  t.EndIteration();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(sd_gettop(vm()), 0);
  SdoradivObject empty = SdoradivVM::CreateTable();
  ASSERT_TRUE(empty.BeginIteration());
  EXPECT_FALSE(empty.Next(k, v));
  empty.EndIteration();
  SdoradivObject num;
  num = 5;
  EXPECT_FALSE(num.BeginIteration());
  EXPECT_EQ(sd_gettop(vm()), 0);
  sd_reseterror(vm());
}

TEST_F(FacadeFixture, InstancePointers)
{
  SdoradivObject cls;
  ASSERT_TRUE(run("class N {}\nreturn N", cls));
  static int tagA, tagB;
  // The tag is set through the stack API, and before the instance is made; the instance is then
  // checked against its class's tag.
  sd_pushobject(vm(), cls.GetObjectHandle());
  sd_settypetag(vm(), -1, &tagA);
  sd_pop(vm(), 1);
  SdoradivObject inst = SdoradivVM::CreateInstance(cls);
  int native = 0;
  EXPECT_TRUE(inst.SetInstanceUP(&native));
  // A null tag asks for no check; any other tag must match the class's, or the result is null.
  EXPECT_EQ(inst.GetInstanceUP(nullptr), &native);
  EXPECT_EQ(inst.GetInstanceUP(&tagA), &native);
  EXPECT_EQ(inst.GetInstanceUP(&tagB), nullptr);
  // A class is not an instance: it can carry a type tag but no native pointer.
  EXPECT_FALSE(cls.SetInstanceUP(&native));
  EXPECT_EQ(cls.GetInstanceUP(nullptr), nullptr);
  SDUserPointer tag = nullptr;
  EXPECT_TRUE(cls.GetTypeTag(&tag));
  EXPECT_EQ(tag, (SDUserPointer)&tagA);
  SdoradivObject num;
  EXPECT_FALSE(num.GetTypeTag(&tag));
  // the failed lookups left no error behind
  sd_getlasterror(vm());
  EXPECT_EQ(sd_gettype(vm(), -1), OT_NULL);
  sd_pop(vm(), 1);
  EXPECT_EQ(sd_gettop(vm()), 0);
}

TEST_F(FacadeFixture, GetTypeNameOfBoundVariable)
{
  SdoradivObject t = SdoradivVM::CreateTable();
  // Longer than the 255 characters that are used from a name, so the cut is exercised.
  std::string longName(300, 'n');
  SdPlus::VarRef *vr = SdPlus::createVarRef(t, longName.c_str());
  ASSERT_NE(vr, nullptr);
  vr->typeName = "Point3";
  EXPECT_STREQ(t.GetTypeName(longName.c_str()), "Point3");
  // only the first 255 characters make the key
  EXPECT_STREQ(t.GetTypeName((longName + "tail").c_str()), "Point3");
  // The slot key is the prefix "_v" plus the first 255 characters, 257 in all. Names that differ
  // only after that share one variable.
  EXPECT_TRUE(t.Exists(("_v" + longName.substr(0, 255)).c_str()));
  EXPECT_EQ(t.GetTypeName("other"), nullptr);
  // The key has the right form but the value is a plain integer, so no type name may be read from
  // it.
  t.SetValue("_vplain", 5);
  EXPECT_EQ(t.GetTypeName("plain"), nullptr);
  EXPECT_EQ(SdPlus::createVarRef(t, longName.c_str()), vr); // found again, not made anew
  EXPECT_EQ(sd_gettop(vm()), 0);
}
