/*
 * Checks the state shared by VMs: metamethod numbering, parameter type masks, the scratch buffer,
 * the built-in methods of each type, the base slots and teardown. Most tests need no VM and
 * inspect the fields of ss directly; those concerned with the root table open a root VM first. The
 * teardown test also closes the state itself, because its result can only be seen after that.
 */
#include "sdTestEnv.h"

#include <sdoradiv/sdarray.h>
#include <sdoradiv/sdclass.h>
#include <sdoradiv/sdclosure.h>

#include <set>

using dravik_test::CheckedHeap;

TEST_F(CheckedHeap, MetamethodIndices)
{
  // The position in this list is the expected metamethod index, so the order matters and the list
  // must have at least MT_LAST entries.
  const char *names[] = {"_add", "_sub", "_mul", "_div", "_unm", "_modulo", "_set", "_get", "_typeof", "_nexti", "_cmp",
    "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};
  for (int i = 0; i < MT_LAST; i++)
  {
    EXPECT_EQ(ss->GetMetaMethodIdxByName(str(names[i])), i) << names[i];
    EXPECT_STREQ(_stringval((*ss->_metamethods)[uint64_t(i)]), names[i]);
  }
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("_cmp")), 10);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("_inherited")), 17);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(str("constructor")), -1);
  // The integer 10 is the index of _cmp but not a name, so the lookup gives -1.
  EXPECT_EQ(ss->GetMetaMethodIdxByName(SDObjectPtr(SDInteger(10))), -1);
  // Eighteen names do not fit in 16 nodes, so the map has the next power of two.
  EXPECT_EQ(_table(ss->_metamethodsmap)->NodeCount(), 32u);
  EXPECT_STREQ(_stringval(ss->_constructoridx), "constructor");
  ASSERT_EQ(ss->_systemstrings->size(), 15u);
  EXPECT_STREQ(_stringval((*ss->_systemstrings)[0]), "null");
  EXPECT_STREQ(_stringval((*ss->_systemstrings)[14]), "bool");
}

TEST_F(CheckedHeap, TypeMasks)
{
  // entries has one mask for each parameter, with -1 for a dot, which accepts any type. A bar
  // joins types: t|a is 0x20 + 0x40 = 0x60. Spaces may follow a bar but not precede it, since a
  // space ends the entry. After a failure the entries completed so far remain, as "i |f" shows
  // with 0x2.
  struct Case
  {
    const char *mask;
    bool ok;
    std::vector<SDInteger> entries;
  } cases[] = {
    {"t|a", true, {0x60}},
    {"i| f", true, {0x6}},
    {"i |f", false, {0x2}},
    {"i|", false, {}},
    {".", true, {-1}},
    {"ti.", true, {0x20, 0x2, -1}},
    {"", true, {}},
    {"z", false, {}},
    {"oifnbstaucgpvyxr", true, {0x1, 0x2, 0x4, 0x6, 0x8, 0x10, 0x20, 0x40, 0x80, 0x300, 0x400, 0x800, 0x1000, 0x4000, 0x8000, 0x10000}},
    {".t|o", true, {-1, 0x21}},
    {"s n  n", true, {0x10, 0x6, 0x6}},
    {"t|y|x", true, {0x20 | 0x4000 | 0x8000}},
  };
  for (const Case &c : cases)
  {
    SDIntVec v(ctx);
    EXPECT_EQ(CompileTypemask(v, c.mask), c.ok) << c.mask;
    std::vector<SDInteger> got(v._vals, v._vals + v.size());
    EXPECT_EQ(got, c.entries) << c.mask;
  }
}

TEST_F(CheckedHeap, ScratchPadGrowsAndShrinks)
{
  // Before the first real request there is no buffer to return.
  EXPECT_EQ(ss->GetScratchPad(0), nullptr);
  SDChar *p = ss->GetScratchPad(100);
  // Growth adds half of the request on top: 100 + 50 = 150.
  EXPECT_EQ(ss->_scratchpadsize, 150);
  memcpy(p, "keep", 5);
  ss->GetScratchPad(10);
  // Asking for 10 leaves the 150 bytes alone, while the much smaller request for 4 below halves
  // them to 75.
  EXPECT_EQ(ss->_scratchpadsize, 150);
  // The pointer is taken again because a resize may move the buffer; the contents have to survive
  // it.
  p = ss->GetScratchPad(4);
  EXPECT_EQ(ss->_scratchpadsize, 75);
  EXPECT_STREQ(p, "keep");
  // Zero and negative sizes just return the current buffer without resizing it.
  EXPECT_EQ(ss->GetScratchPad(-1), p);
  EXPECT_EQ(ss->GetScratchPad(0), p);
  EXPECT_EQ(ss->_scratchpadsize, 75);
}

namespace
{
std::vector<std::string> methodNames(const SDObjectPtr &delegate)
{
  std::vector<std::string> names;
  SDObjectPtr pos, k, v;
  // Walks the table from a null position, feeding each returned position back in until Next gives
  // a negative number.
  for (SDInteger n; (n = _table(delegate)->Next(false, pos, k, v)) >= 0; pos = n)
  {
    EXPECT_EQ(sd_type(v), OT_NATIVECLOSURE);
    // The closure's own name has to equal the key it is stored under.
    EXPECT_STREQ(_stringval(_nativeclosure(v)->_name), _stringval(k));
    names.push_back(_stringval(k));
  }
  // Table order is not the order of registration, so both sides are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<std::string> sorted(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end());
  return v;
}
} // namespace

TEST_F(CheckedHeap, DefaultDelegatesOfEveryType)
{
  struct Case
  {
    SDObjectPtr *delegate;
    std::vector<std::string> methods;
  } cases[] = {
    {&ss->_table_default_delegate, {"len", "rawget", "rawset", "rawdelete", "rawin", "weakref", "tostring", "clear", "setdelegate",
                                     "getdelegate", "map", "filter", "reduce", "getfuncinfos", "each", "findindex", "findvalue",
                                     "keys", "values", "__update", "__merge", "topairs"}},
    {&ss->_array_default_delegate, {"len", "append", "extend", "pop", "top", "insert", "remove", "resize", "reverse", "sort",
                                     "slice", "weakref", "tostring", "clear", "map", "apply", "reduce", "filter", "indexof",
                                     "contains", "each", "findindex", "findvalue", "totable", "replace"}},
    {&ss->_string_default_delegate, {"len", "tointeger", "tofloat", "tostring", "hash", "slice", "indexof", "contains", "tolower",
                                      "toupper", "subst", "replace", "join", "concat", "split", "weakref"}},
    {&ss->_number_default_delegate, {"tointeger", "tofloat", "tostring", "tochar", "weakref"}},
    {&ss->_generator_default_delegate, {"getstatus", "weakref", "tostring"}},
    {&ss->_closure_default_delegate, {"call", "pcall", "acall", "pacall", "weakref", "tostring", "bindenv", "getfuncinfos",
                                       "getroot", "setroot", "getfreevar"}},
    {&ss->_thread_default_delegate, {"call", "wakeup", "wakeupthrow", "getstatus", "weakref", "getstackinfos", "tostring"}},
    {&ss->_class_default_delegate, {"rawget", "rawset", "rawin", "weakref", "tostring", "instance", "getbase", "newmember",
                                     "rawnewmember", "getfuncinfos", "call", "pcall", "acall", "pacall", "__update", "__merge",
                                     "getmetamethod"}},
    {&ss->_instance_default_delegate, {"getclass", "rawget", "rawset", "rawin", "weakref", "tostring", "getfuncinfos",
                                        "getmetamethod"}},
    {&ss->_weakref_default_delegate, {"ref", "weakref", "tostring"}},
    {&ss->_userdata_default_delegate, {"getfuncinfos"}},
  };
  for (Case &c : cases)
  {
    // Asserted first because methodNames treats the object as a table without checking.
    ASSERT_EQ(sd_type(*c.delegate), OT_TABLE);
    // The lists have to be equal, so an added method fails the test just as a missing one does.
    EXPECT_EQ(methodNames(*c.delegate), sorted(c.methods));
  }
  SDObjectPtr m;
  ASSERT_TRUE(_table(ss->_table_default_delegate)->Get(str("setdelegate"), m));
  // A positive count is exact and includes this. The second mask, 0x21, is table (0x20) or null
  // (0x1).
  EXPECT_EQ(_nativeclosure(m)->_nparamscheck, 2);
  ASSERT_EQ(_nativeclosure(m)->_typecheck.size(), 2u);
  EXPECT_EQ(_nativeclosure(m)->_typecheck[0], -1);
  EXPECT_EQ(_nativeclosure(m)->_typecheck[1], 0x21);
  ASSERT_TRUE(_table(ss->_array_default_delegate)->Get(str("weakref"), m));
  EXPECT_EQ(_nativeclosure(m)->_typecheck.size(), 0u) << "no mask, no check";
  ASSERT_TRUE(_table(ss->_array_default_delegate)->Get(str("sort"), m));
  // A negative count is a minimum: sort needs this, and its comparison function is optional.
  EXPECT_EQ(_nativeclosure(m)->_nparamscheck, -1);
}

TEST_F(CheckedHeap, MalformedMaskRefusesTheWholeDelegate)
{
  // The row of nulls ends the list. The first entry is valid, so a null result shows that no
  // partly filled delegate is handed out.
  static const SDRegFunction bad[] = {{"ok", nullptr, 1, "t"}, {"broken", nullptr, 1, "i |f"}, {nullptr, nullptr, 0, nullptr}};
  EXPECT_EQ(CreateDefaultDelegate(ss, bad), nullptr);
}

TEST_F(CheckedHeap, RootVMRegistersTheBaseSlots)
{
  SDVM *v = openRootVM();
  SDObjectPtr val;
  ASSERT_TRUE(_table(v->_roottable)->Get(str("_version_"), val));
  EXPECT_STREQ(_stringval(val), "4.2.0");
  ASSERT_TRUE(_table(v->_roottable)->Get(str("_intsize_"), val));
  EXPECT_EQ(_integer(val), 8);
  ASSERT_TRUE(_table(v->_roottable)->Get(str("_floatsize_"), val));
  EXPECT_EQ(_integer(val), 4);
  ASSERT_TRUE(_table(v->_roottable)->Get(str("_charsize_"), val));
  EXPECT_EQ(_integer(val), 1);
  // This flag is looked up among the constants, not in the root table like the values above.
  ASSERT_TRUE(_table(ss->_consts)->Get(str("SDOBJ_FLAG_IMMUTABLE"), val));
  EXPECT_EQ(_integer(val), 1);
  // Registration has to leave the VM stack empty.
  EXPECT_EQ(v->_top, 0);
}

namespace
{
// Lives outside the fixture so that it can be read after the state is closed. Its address doubles
// as the foreign pointer that the hook expects to receive.
int sharedHookCalls = 0;
SDInteger onSharedRelease(SDUserPointer p, SDInteger size)
{
  EXPECT_EQ(size, 0);
  EXPECT_EQ(p, (void *)&sharedHookCalls);
  sharedHookCalls++;
  return 0;
}
} // namespace

TEST_F(CheckedHeap, TeardownFreesCyclesThroughTheSweep)
{
  SDVM *v = openRootVM();
  ss->_foreignptr = &sharedHookCalls;
  ss->_releasehook = onSharedRelease;
  sharedHookCalls = 0;
  // a table and an array that hold each other, a class whose instance sits in its own static member,
  // and the root table holding a value that refers back to it
  {
    // The inner block drops these local references before the state is closed, so from then on the
    // table and array are held only by each other.
    SDObjectPtr t(SDTable::Create(ss, 0)), a(SDArray::Create(ss, 0));
    _table(t)->NewSlot(str("a"), a);
    _array(a)->Append(t);
    SDObjectPtr c(SDClass::Create(ss, nullptr));
    SDObjectPtr inst(_class(c)->CreateInstance());
    // The class holds the instance as a static member and the instance refers to its class, which
    // closes the second cycle.
    EXPECT_TRUE(_class(c)->NewSlot(ss, str("self"), inst, true));
    _table(v->_roottable)->NewSlot(str("loop"), v->_roottable);
  }
  // Closing here, before the fixture's teardown, allows the check that the hook ran exactly once.
  closeState();
  EXPECT_EQ(sharedHookCalls, 1);
}
