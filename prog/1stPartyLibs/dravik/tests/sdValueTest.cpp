/*
 * Pins down the value layer beneath the machine: tags, payload words, reference counts, weak
 * references, containers, userdata and the sweep at close. A fresh object starts uncounted and its
 * first SDObjectPtr takes the count to 1, so the tests open inner blocks to end lifetimes at a
 * chosen point and then read _uiRef. The plain tests need no heap; the others run on CheckedHeap,
 * whose teardown closes the state and turns checks still recorded into failures.
 */
#include "sdTestEnv.h"

#include <sdoradiv/sdarray.h>
#include <sdoradiv/sduserdata.h>

using dravik_test::CheckCapture;
using dravik_test::CheckedHeap;

TEST(ScriptValues, TypeTagsAndNames)
{
  struct Case
  {
    SDObjectType t;
    uint32_t value;
    // A name does not identify a tag: closures, native closures and prototypes share "function",
    // and user pointers answer "userdata".
    const char *name;
  } cases[] = {
    {OT_NULL, 0x01000001, "null"},
    {OT_INTEGER, 0x05000002, "integer"},
    {OT_FLOAT, 0x05000004, "float"},
    {OT_BOOL, 0x01000008, "bool"},
    {OT_STRING, 0x08000010, "string"},
    {OT_TABLE, 0x0A000020, "table"},
    {OT_ARRAY, 0x08000040, "array"},
    {OT_USERDATA, 0x0A000080, "userdata"},
    {OT_CLOSURE, 0x08000100, "function"},
    {OT_NATIVECLOSURE, 0x08000200, "function"},
    {OT_GENERATOR, 0x08000400, "generator"},
    {OT_USERPOINTER, 0x00000800, "userdata"},
    {OT_THREAD, 0x08001000, "thread"},
    {OT_FUNCPROTO, 0x08002000, "function"},
    {OT_CLASS, 0x08004000, "class"},
    {OT_INSTANCE, 0x0A008000, "instance"},
    {OT_WEAKREF, 0x08010000, "weakref"},
    {OT_OUTER, 0x08020000, "outer"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(uint32_t(c.t), c.value) << c.name;
    EXPECT_STREQ(IdType2Name(c.t), c.name);
  }
  // 0x00040000 is the bit after OT_OUTER's 0x00020000, so no type in the table owns it; an unknown
  // tag must give null, not a neighbour's name.
  EXPECT_EQ(IdType2Name(SDObjectType(0x00040000)), nullptr);
  EXPECT_EQ(sizeof(SDObject), 16u);
  EXPECT_EQ(sizeof(SDObjectPtr), sizeof(SDObject));
}

TEST(ScriptValues, ScalarPayloads)
{
  SDObjectPtr f(1.5f);
  EXPECT_EQ(sd_type(f), OT_FLOAT);
  EXPECT_EQ(_rawval(f) >> 32, 0u) << "a float lives in the low half";
  // Assignment is checked apart from construction. -0.25f has its sign bit set, so a
  // sign-extending store would fill the upper half with ones.
  f = SDFloat(-0.25f);
  EXPECT_EQ(_rawval(f) >> 32, 0u);
  SDObjectPtr b(true);
  EXPECT_EQ(_integer(b), 1);
  b = false;
  EXPECT_EQ(_integer(b), 0);
  SDObjectPtr i(SDInteger(-5));
  EXPECT_EQ(sd_type(i), OT_INTEGER);
  int x;
  SDObjectPtr up((SDUserPointer)&x);
  EXPECT_EQ(sd_type(up), OT_USERPOINTER);
  EXPECT_STREQ(GetTypeName(up), "userdata");
}

TEST_F(CheckedHeap, CountingAndSelfAssignment)
{
  SDTable *t = SDTable::Create(ss, 0);
  SDObjectPtr a(t);
  EXPECT_EQ(t->_uiRef, 1u);
  {
    SDObjectPtr b(a);
    EXPECT_EQ(t->_uiRef, 2u);
    // Self-assignment must neither add a reference nor lose one.
    b = b;
    EXPECT_EQ(t->_uiRef, 2u);
    a = a;
    EXPECT_EQ(t->_uiRef, 2u);
    b = SDInteger(3);
    EXPECT_EQ(t->_uiRef, 1u);
  }
  // the flags byte travels with the reference, not the object
  SDObjectPtr frozen(a);
  frozen._flags = SDOBJ_FLAG_IMMUTABLE;
  SDObjectPtr copy;
  copy = frozen;
  EXPECT_TRUE(sd_isimmutable(copy));
  EXPECT_FALSE(sd_isimmutable(a));
  copy.Null();
  EXPECT_EQ(sd_type(copy), OT_NULL);
  EXPECT_EQ(copy._flags, 0);
  // Only a and frozen are left; the third reference went back with copy.Null().
  EXPECT_EQ(t->_uiRef, 2u);
}

TEST_F(CheckedHeap, WeakReferencesOutliveTheirObject)
{
  SDObjectPtr wr;
  {
    SDObjectPtr t(SDTable::Create(ss, 0));
    SDObjectPtr frozen(t);
    frozen._flags = SDOBJ_FLAG_IMMUTABLE;
    SDWeakRef *w1 = _table(t)->GetWeakRef(ctx, OT_TABLE, frozen._flags);
    SDWeakRef *w2 = _table(t)->GetWeakRef(ctx, OT_TABLE, 0);
    EXPECT_EQ(w1, w2) << "the first request decides";
    EXPECT_EQ(w1->_obj._flags, SDOBJ_FLAG_IMMUTABLE);
    EXPECT_EQ(_table(t)->_uiRef, 2u) << "a weak reference does not count its object";
    // wr takes its own reference, which keeps the weak reference alive when the block ends and
    // both holders of the table go.
    wr = w1;
    EXPECT_EQ(sd_type(w1->_obj), OT_TABLE);
    EXPECT_EQ(_table(w1->_obj), _table(t));
  }
  EXPECT_EQ(sd_type(_weakref(wr)->_obj), OT_NULL);
  EXPECT_EQ(_rawval(_weakref(wr)->_obj), 0u);
  EXPECT_EQ(_weakref(wr)->_uiRef, 1u);

  // the weak reference dies first: the object forgets it
  SDObjectPtr s = str("weak target");
  wr = _string(s)->GetWeakRef(ctx, OT_STRING, 0);
  // wr was the only holder, so this destroys the weak reference; a pointer left in the string
  // would dangle.
  wr.Null();
  EXPECT_EQ(_string(s)->_weakref, nullptr);
}

TEST_F(CheckedHeap, TranslateIndex)
{
  EXPECT_EQ(TranslateIndex(SDObjectPtr()), 0);
  EXPECT_EQ(TranslateIndex(SDObjectPtr(SDInteger(5))), 5);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  // A float is no index: the result falls back to 0 and one check is recorded, which takeAsserts
  // must remove or the teardown fails the test.
  EXPECT_EQ(TranslateIndex(SDObjectPtr(1.0f)), 0);
  auto a = takeAsserts();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].cond, "0");
}

TEST_F(CheckedHeap, VectorGrowth)
{
  sdvector<SDObjectPtr> v(ctx);
  EXPECT_EQ(v.capacity(), 0u);
  v.push_back(SDObjectPtr(SDInteger(1)));
  EXPECT_EQ(v.capacity(), 4u);
  for (int i = 2; i <= 4; i++)
    v.push_back(SDObjectPtr(SDInteger(i)));
  EXPECT_EQ(v.capacity(), 4u);
  v.push_back(v[0]); // an element of the vector itself, across the move
  EXPECT_EQ(v.capacity(), 8u);
  EXPECT_EQ(_integer(v[4]), 1);
  // Doubling would have given 16 here.
  v.resize(11);
  EXPECT_EQ(v.capacity(), 11u) << "growing by resize reserves exactly";
  EXPECT_EQ(sd_type(v[10]), OT_NULL);
  SDObjectPtr s = str("held");
  // Growing from 11 to 13 adds two copies of s, so its count is 1 + 2 = 3; the shrink below
  // destroys both again.
  v.resize(13, s);
  EXPECT_EQ(_string(s)->_uiRef, 3u);
  v.resize(2);
  EXPECT_EQ(v.capacity(), 13u) << "shrinking keeps the capacity";
  EXPECT_EQ(_string(s)->_uiRef, 1u);
}

TEST_F(CheckedHeap, ArrayExtend)
{
  SDObjectPtr a(SDArray::Create(ss, 0));
  SDObjectPtr e(SDArray::Create(ss, 0));
  const char *names[] = {"a", "b", "c"};
  for (const char *n : names)
    _array(a)->Append(str(n));
  _array(a)->Extend(_array(e));
  EXPECT_EQ(_array(a)->Size(), 3);
  // The source grows while it is being read, so the length must be fixed at 3 beforehand and the
  // elements must survive a move of the storage.
  _array(a)->Extend(_array(a));
  ASSERT_EQ(_array(a)->Size(), 6);
  for (int i = 0; i < 6; i++)
    EXPECT_STREQ(_stringval(_array(a)->_values[i]), names[i % 3]);
  // Slots 0 and 3 share one string.
  EXPECT_EQ(_string(_array(a)->_values[0])->_uiRef, 2u);
  _array(a)->Finalize();
  EXPECT_EQ(_array(a)->Size(), 0);
}

namespace
{
std::vector<std::pair<void *, SDInteger>> hookCalls;
SDInteger onRelease(SDUserPointer p, SDInteger size)
{
  hookCalls.push_back({p, size});
  return 1;
}
} // namespace

TEST_F(CheckedHeap, UserdataSizeAndReleaseHook)
{
  hookCalls.clear();
  for (SDInteger req : {SDInteger(0), SDInteger(5), SDInteger(400)})
  {
    SDUserData *ud = SDUserData::Create(ss, req);
    EXPECT_EQ(ud->_size, req + 8);
    EXPECT_EQ(uintptr_t(ud->Payload()) % 8, 0u);
    EXPECT_EQ(ud->_typetag, nullptr);
    EXPECT_EQ(ud->_delegate, nullptr);
    // Filling the full reported size, for example 13 bytes for a request of 5, requires that the
    // block really has them.
    memset(ud->Payload(), 0x5A, size_t(req + 8));
    void *payload = ud->Payload();
    ud->_hook = onRelease;
    {
      SDObjectPtr u(ud);
      // del is destroyed before u, so from then on the userdata's own reference keeps the delegate
      // alive. When u goes, the hook must run exactly once, with the payload address and the full
      // size.
      SDObjectPtr del(SDTable::Create(ss, 0));
      EXPECT_TRUE(ud->SetDelegate(_table(del)));
      EXPECT_EQ(_table(del)->_uiRef, 2u);
    }
    ASSERT_EQ(hookCalls.size(), 1u);
    EXPECT_EQ(hookCalls[0].first, payload);
    EXPECT_EQ(hookCalls[0].second, req + 8);
    hookCalls.clear();
  }
}

TEST_F(CheckedHeap, CyclesAreBrokenWhenTheStateCloses)
{
  SDTable *a = SDTable::Create(ss, 0);
  SDArray *arr = SDArray::Create(ss, 0);
  {
    // Once these handles go, the table and the array hold only each other, so counting alone can't
    // free them.
    SDObjectPtr ha(a), harr(arr);
    a->NewSlot(str("arr"), harr);
    arr->Append(ha);
    arr->Append(str("text"));
  }
  EXPECT_EQ(a->_uiRef, 1u);
  EXPECT_EQ(ss->_gc_chain != nullptr, true);
  closeState(); // the sweep frees both; the heap then reports no leak at teardown
}
