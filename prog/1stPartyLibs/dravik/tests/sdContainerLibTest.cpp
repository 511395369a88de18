/*
 * Calls the script library's array and table methods and compares the outcome as text. The helper
 * m() returns the shown result, or "error: " and the message on failure, while method() hands back
 * the object itself for checks of identity or further calls. Callbacks are native functions whose
 * stack slot 1 is `this` and whose arguments start at slot 2. Some of them fail, return nonsense
 * or change the container during the walk, to pin down how the library reacts.
 */
#include "sdLibEnv.h"

#include <set>

using namespace dravik_test;
using sdlib::arg;
using sdlib::gettop;
using sdlib::push;

namespace
{
// Collects one line per recordTimes10 call across tests, so it must be cleared before a test
// counts its entries.
std::vector<std::string> seen;
// Records its arguments after `this` and returns the first one times 10 (or the first one).
SDInteger recordTimes10(HSDORADIVVM v)
{
  std::string s;
  for (SDInteger i = 2; i <= gettop(v); i++)
    s += (i > 2 ? "," : "") + LibFixture::show(arg(v, i));
  seen.push_back(s);
  const SDObjectPtr &a = arg(v, 2);
  return push(v, sd_type(a) == OT_INTEGER ? SDObjectPtr(SDInteger(_integer(a) * 10)) : a);
}
// Throws null for the value 2, a string for the value 99.
SDInteger skipTwo(HSDORADIVVM v)
{
  const SDObjectPtr &a = arg(v, 2);
  if (_integer(a) == 2)
  {
    // An error return with a null last error is how a native throws null, which map takes as a
    // request to leave the element out.
    v->_lasterror.Null();
    return SD_ERROR;
  }
  if (_integer(a) == 99)
    return sdlib::throwerror(v, "bad value");
  return push(v, SDObjectPtr(SDInteger(_integer(a) + 100)));
}
SDInteger isEven(HSDORADIVVM v) { return push(v, SDObjectPtr(_integer(arg(v, 2)) % 2 == 0)); }
SDInteger sum(HSDORADIVVM v) { return push(v, SDObjectPtr(SDInteger(_integer(arg(v, 2)) + _integer(arg(v, 3))))); }
// Second minus first is positive when the first is smaller, so smaller values move to the end: 3,
// 1, 2 sorts to 3, 2, 1.
SDInteger cmpDesc(HSDORADIVVM v) { return push(v, SDObjectPtr(SDInteger(_integer(arg(v, 3)) - _integer(arg(v, 2))))); }
SDInteger cmpString(HSDORADIVVM v) { return push(v, SDObjectPtr(sdlib::newstr(v, "x"))); }
// Claims that any element comes before any other, even when the two are swapped, which no real
// order allows.
SDInteger cmpMinusOne(HSDORADIVVM v) { return push(v, SDObjectPtr(SDInteger(-1))); }
// The array that cmpGrows lengthens; it must point at the array being sorted before the sort
// starts.
SDObjectPtr *growTarget = nullptr;
SDInteger cmpGrows(HSDORADIVVM v)
{
  _array(*growTarget)->Append(SDObjectPtr(SDInteger(0)));
  return push(v, SDObjectPtr(SDInteger(1)));
}
// Shortens the array it is called on to one element.
SDInteger shrinker(HSDORADIVVM v)
{
  // The library passes the container as the callback's `this`, so slot 1 is the very array being
  // walked.
  _array(arg(v, 1))->_values.resize(1);
  return push(v, arg(v, 2));
}
} // namespace

struct ContainerLib : public LibFixture
{
  // The count includes `this`, and the library reads it to decide how many arguments the callback
  // gets.
  SDObjectPtr cb(SDFUNCTION f, SDInteger nparams) { return native(f, nparams); }
  // A script function with nparams parameters (`this` counted) that returns its first argument.
  SDObjectPtr scriptIdentity(SDInteger nparams)
  {
    ProtoDesc p;
    p.nparams = nparams;
    p.code = {I(OP_RETURN, 1, 1)};
    return closure(p);
  }
};

TEST_F(ContainerLib, ArraySlice)
{
  SDObjectPtr a = arr({I64(1), I64(2), I64(3), I64(4)});
  // Negative bounds count from the end, so -2 on four elements starts at index 2. Bounds outside
  // the array are clamped, a start past the end bound gives an empty array, and floats lose their
  // fraction: 1.9 and 3.2 become 1 and 3.
  struct Case
  {
    std::vector<SDObjectPtr> args;
    const char *want;
  } cases[] = {{{I64(-2)}, "[3, 4]"}, {{I64(1), I64(-1)}, "[2, 3]"}, {{I64(10)}, "[]"}, {{I64(-10)}, "[1, 2, 3, 4]"},
    {{I64(3), I64(1)}, "[]"}, {{F(1.9f), F(3.2f)}, "[2, 3]"}, {{}, "[1, 2, 3, 4]"}};
  for (auto &c : cases)
    EXPECT_EQ(m(a, "slice", c.args), c.want);
}

TEST_F(ContainerLib, ArrayEditing)
{
  // The steps share one array, so each expected text depends on the edits before it; a step added
  // or moved changes those that follow.
  SDObjectPtr a = arr({I64(1)});
  EXPECT_EQ(m(a, "append", {I64(2), I64(3), I64(4)}), "[1, 2, 3, 4]");
  EXPECT_EQ(m(a, "extend", {arr({I64(5)}), arr({I64(6)})}), "[1, 2, 3, 4, 5, 6]");
  EXPECT_EQ(m(a, "pop"), "6");
  EXPECT_EQ(m(a, "top"), "5");
  EXPECT_EQ(m(a, "insert", {I64(5), I64(9)}), "[1, 2, 3, 4, 5, 9]") << "at the length appends";
  // The array has six elements here, so 6 would be the last valid insert position and 7 is
  // refused.
  EXPECT_EQ(m(a, "insert", {I64(7), I64(9)}), "error: index out of range");
  EXPECT_EQ(m(a, "remove", {I64(-1)}), "error: idx out of range");
  // The index 0.7 is cut to 0, and the call returns the removed element, not the array.
  EXPECT_EQ(m(a, "remove", {F(0.7f)}), "1");
  EXPECT_EQ(m(a, "resize", {I64(7), str("z")}), "[2, 3, 4, 5, 9, 'z', 'z']");
  EXPECT_EQ(m(a, "resize", {I64(-1)}), "error: resizing to negative length");
  EXPECT_EQ(m(a, "resize", {I64(2)}), "[2, 3]");
  EXPECT_EQ(m(a, "reverse"), "[3, 2]");
  EXPECT_EQ(m(a, "replace", {arr({I64(7), I64(8)})}), "[7, 8]");
  // Numbers compare by value across types, so 8.0 finds the integer 8 at index 1, while the string
  // "8" matches nothing.
  EXPECT_EQ(m(a, "indexof", {F(8.0f)}), "1");
  EXPECT_EQ(m(a, "indexof", {str("8")}), "null");
  EXPECT_EQ(m(a, "contains", {I64(7)}), "true");
  EXPECT_EQ(m(a, "clear"), "[]");
  EXPECT_EQ(m(a, "top"), "error: top() on a empty array");
  EXPECT_EQ(m(a, "pop"), "error: empty array");
  SDObjectPtr b = arr({});
  EXPECT_EQ(m(b, "extend", {arr({I64(1)}), arr({I64(2)}), arr({I64(3)}), arr({I64(4)}), arr({I64(5)}), arr({I64(6)}),
              arr({I64(7)}), I64(8)}),
    "error: only arrays can be used to extend array");
  EXPECT_EQ(show(b), "[1, 2, 3, 4, 5, 6, 7]") << "arrays before the bad one stay appended";
}

// Appends one and three values at a time: every value lands in order, and the storage grows in steps
// that double, not at every append.
TEST_F(ContainerLib, AppendGrowsTheStorageGeometrically)
{
  // Three values per call make a single append cross a growth step at other points than one value
  // does.
  for (int per_call : {1, 3})
  {
    SCOPED_TRACE(per_call);
    SDObjectPtr a = arr({});
    std::set<uint64_t> capacities;
    SDInteger next = 0;
    while (next < 600)
    {
      std::vector<SDObjectPtr> args;
      for (int k = 0; k < per_call; k++)
        args.push_back(I64(next++));
      ASSERT_EQ(m(a, "append", args).rfind("error", 0), std::string::npos);
      capacities.insert(_array(a)->_values.capacity());
    }
    ASSERT_EQ(_array(a)->Size(), next);
    for (SDInteger i = 0; i < next; i++)
      ASSERT_EQ(_integer(_array(a)->_values[uint64_t(i)]), i) << i;
    // Doubling from 1 to 1024 passes through 11 capacities before 600 elements fit, so 12 leaves
    // one to spare. Growth by a small fixed amount would give far more.
    EXPECT_LE(capacities.size(), 12u) << "the array moved at most once per doubling";
  }
}

TEST_F(ContainerLib, SortIsTheHeapSortWithItsErrors)
{
  EXPECT_EQ(m(arr({I64(3), I64(1), I64(2)}), "sort"), "[1, 2, 3]");
  EXPECT_EQ(m(arr({I64(3), I64(1), I64(2)}), "sort", {cb(cmpDesc, 3)}), "[3, 2, 1]");
  EXPECT_EQ(m(arr({I64(3), I64(1)}), "sort", {cb(cmpString, 3)}),
    "error: numeric value expected as return value of the compare function");
  EXPECT_EQ(m(arr({I64(3), I64(1), I64(2)}), "sort", {cb(cmpMinusOne, 3)}), "error: inconsistent compare function");
  // Only the prefix is checked: an integer and a string have no order, and the wording of the
  // message is left open.
  EXPECT_EQ(m(arr({I64(1), str("a")}), "sort").rfind("error: ", 0), 0u);
  SDObjectPtr g = arr({I64(3), I64(1), I64(2)});
  growTarget = &g;
  EXPECT_EQ(m(g, "sort", {cb(cmpGrows, 3)}), "error: array resized during sort operation");
  EXPECT_EQ(m(arr({}), "sort"), "[]");
  // Equal keys: the heap sort's own order of the equal elements is what scripts see.
  SDObjectPtr p1 = arr({I64(1), str("a")}), p2 = arr({I64(1), str("b")}), p3 = arr({I64(0), str("c")});
  SDObjectPtr byFirst = cb(
    [](HSDORADIVVM v) -> SDInteger {
      return push(v, SDObjectPtr(SDInteger(_integer(_array(arg(v, 2))->_values[0]) - _integer(_array(arg(v, 3))->_values[0]))));
    },
    3);
  SDObjectPtr s = arr({p1, p2, p3}), res;
  ASSERT_TRUE(method(s, "sort", {byFirst}, res)) << lastError();
  // The heap sort is not stable: 'a' came before 'b' in the input, but these equal keys come out
  // the other way round. Replacing the algorithm with a stable sort would change this result.
  EXPECT_EQ(show(s), "[[0, 'c'], [1, 'b'], [1, 'a']]");
}

TEST_F(ContainerLib, CallbackArgumentsFollowTheDeclaredCount)
{
  SDObjectPtr a = arr({I64(5)});
  // Indexed by declared count minus 2: the value alone, then with its index, then with the
  // container as well.
  const char *want[] = {"5", "5,0", "5,0,[5]"};
  for (SDInteger n = 2; n <= 4; n++)
  {
    seen.clear();
    EXPECT_EQ(m(a, "each", {cb(recordTimes10, n)}), "null");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], want[n - 2]) << n;
  }
  seen.clear();
  m(a, "each", {cb(recordTimes10, -2)});
  EXPECT_EQ(seen[0], "5,0,[5]") << "a native with only a minimum gets the supported maximum";
  EXPECT_EQ(m(a, "map", {scriptIdentity(2)}), "[5]");
  EXPECT_EQ(m(a, "map", {scriptIdentity(1)}), "error: callback must take 2 to 4 parameters (this included), it takes 1");
  EXPECT_EQ(m(a, "map", {scriptIdentity(5)}), "error: callback must take 2 to 4 parameters (this included), it takes 5");
  seen.clear();
  // Without an initial value the first element becomes the accumulator, so two elements mean one
  // call, with 1 and 2, returning 1 * 10.
  EXPECT_EQ(m(arr({I64(1), I64(2)}), "reduce", {cb(recordTimes10, 3)}), "10");
  EXPECT_EQ(seen[0], "1,2") << "reduce with two parameters gets accumulator and value";
  EXPECT_EQ(m(a, "reduce", {cb(recordTimes10, 2)}).rfind("error: callback must take 3 to 5", 0), 0u);
}

TEST_F(ContainerLib, MapFilterReduceApply)
{
  // 1 and 3 become 101 and 103, and the null thrown for 2 drops that element, so the result is
  // shorter than the input.
  EXPECT_EQ(m(arr({I64(1), I64(2), I64(3)}), "map", {cb(skipTwo, 2)}), "[101, 103]") << "a callback that threw null is skipped";
  EXPECT_EQ(m(arr({I64(1), I64(99)}), "map", {cb(skipTwo, 2)}), "error: bad value");
  EXPECT_EQ(m(arr({I64(1), I64(2)}), "apply", {cb(skipTwo, 2)}), "error: <null>") << "apply ends on any failure";
  EXPECT_EQ(m(arr({I64(1), I64(3)}), "apply", {cb(skipTwo, 2)}), "[101, 103]");
  EXPECT_EQ(m(arr({I64(1), I64(2), I64(3), I64(4)}), "filter", {cb(isEven, 2)}), "[2, 4]");
  EXPECT_EQ(m(arr({}), "reduce", {cb(sum, 3)}), "null");
  EXPECT_EQ(m(arr({}), "reduce", {cb(sum, 3), I64(10)}), "10");
  // cmpString would return "x", so getting 7 back proves that the callback never ran.
  EXPECT_EQ(m(arr({I64(7)}), "reduce", {cb(cmpString, 3)}), "7") << "one element and no initial: no call";
  EXPECT_EQ(m(arr({I64(1), I64(2), I64(3)}), "reduce", {cb(sum, 3), I64(10)}), "16");
  EXPECT_EQ(m(arr({I64(1), I64(2), I64(3)}), "findindex", {cb(isEven, 2)}), "1");
  // No element is even, so the optional second argument comes back as the default.
  EXPECT_EQ(m(arr({I64(1), I64(3)}), "findvalue", {cb(isEven, 2), I64(5)}), "5");
  EXPECT_EQ(m(arr({I64(1), I64(4)}), "findvalue", {cb(isEven, 2)}), "4");
  EXPECT_EQ(m(arr({I64(1)}), "findvalue", {cb(isEven, 2), I64(5), I64(6)}), "error: Too many arguments for findvalue()");
}

TEST_F(ContainerLib, ShortenedArrayIsNotWalkedPastItsEnd)
{
  // The walk stops at the current end instead of handing the previous position's value again.
  EXPECT_EQ(m(arr({I64(1), I64(2), I64(3)}), "map", {cb(shrinker, 2)}), "[1]");
  SDObjectPtr a = arr({I64(1), I64(2), I64(3)});
  EXPECT_EQ(m(a, "apply", {cb(shrinker, 2)}), "[1]");
}

TEST_F(ContainerLib, TableMethods)
{
  SDObjectPtr t = tab({{"a", I64(1)}, {"b", I64(2)}});
  EXPECT_EQ(m(t, "len"), "2");
  EXPECT_EQ(m(t, "rawget", {str("a")}), "1");
  EXPECT_EQ(m(t, "rawget", {str("zz")}), "error: the index doesn't exist");
  EXPECT_EQ(m(t, "rawin", {str("b")}), "true");
  EXPECT_EQ(m(t, "rawin", {str("zz")}), "false");
  EXPECT_EQ(m(t, "rawset", {SDObjectPtr(), I64(1)}), "error: null key");
  std::string keys = m(t, "keys");
  EXPECT_TRUE(keys == "['a', 'b']" || keys == "['b', 'a']") << keys;
  // The text is "[1, 2]" or "[2, 1]", six characters either way, so the check does not depend on
  // the table's order.
  EXPECT_EQ(m(t, "values").size(), 6u);
  SDObjectPtr mapped;
  ASSERT_TRUE(method(t, "map", {cb(recordTimes10, 2)}, mapped));
  // Mapping a table keeps the keys and replaces the values, so b goes from 2 to 20.
  EXPECT_EQ(m(mapped, "rawget", {str("b")}), "20");
  SDObjectPtr filtered;
  ASSERT_TRUE(method(t, "filter", {cb(isEven, 2)}, filtered));
  EXPECT_EQ(m(filtered, "len"), "1");
  EXPECT_EQ(m(t, "reduce", {cb(sum, 3)}), "3");
  // Deleting returns the removed value, and deleting a key that is absent returns null instead of
  // raising an error.
  EXPECT_EQ(m(t, "rawdelete", {str("a")}), "1");
  EXPECT_EQ(m(t, "rawdelete", {str("a")}), "null");
  EXPECT_EQ(m(t, "topairs"), "[['b', 2]]");
  EXPECT_EQ(m(t, "getfuncinfos"), "null");
  SDObjectPtr d = tab({});
  EXPECT_EQ(m(t, "setdelegate", {d}), "table");
  // d is already the delegate of t, so making t the delegate of d would close a loop and lookups
  // could go round forever.
  EXPECT_EQ(m(d, "setdelegate", {t}), "error: delagate cycle");
  SDObjectPtr got;
  ASSERT_TRUE(method(t, "getdelegate", {}, got));
  EXPECT_EQ(_table(got), _table(d));
}

TEST_F(ContainerLib, KeysValuesAndPairsWalkTheSameOrder)
{
  SDObjectPtr t = tab({{"a", I64(1)}, {"b", str("two")}, {"c", F(3.5f)}, {"d", B(true)}, {"e", arr({I64(5)})}});
  SDObjectPtr keys, values, pairs;
  ASSERT_TRUE(method(t, "keys", {}, keys));
  ASSERT_TRUE(method(t, "values", {}, values));
  ASSERT_TRUE(method(t, "topairs", {}, pairs));
  ASSERT_EQ(_array(keys)->Size(), 5);
  ASSERT_EQ(_array(values)->Size(), 5);
  ASSERT_EQ(_array(pairs)->Size(), 5);
  // The table's order is unspecified, but position i must describe the same entry in all three
  // arrays. Looking the key up in the table also catches the case where all three agree on a wrong
  // value.
  for (uint64_t i = 0; i < 5; i++)
  {
    std::string k = show(_array(keys)->_values[i]), val = show(_array(values)->_values[i]);
    EXPECT_EQ(show(_array(pairs)->_values[i]), "[" + k + ", " + val + "]") << i;
    SDObjectPtr got;
    ASSERT_TRUE(_table(t)->Get(_array(keys)->_values[i], got));
    EXPECT_EQ(show(got), val) << k;
  }
  SDObjectPtr empty = tab({});
  EXPECT_EQ(m(empty, "keys"), "[]");
  EXPECT_EQ(m(empty, "values"), "[]");
  EXPECT_EQ(m(empty, "topairs"), "[]");
}

TEST_F(ContainerLib, ToTableAndUpdate)
{
  SDObjectPtr res;
  // A row needs at least two elements and those after the second are ignored, so ['b', 2, 3]
  // stores 2. The second row for a replaces 1 with 5, which leaves two keys.
  ASSERT_TRUE(method(arr({arr({str("a"), I64(1)}), arr({str("b"), I64(2), I64(3)}), arr({str("a"), I64(5)})}), "totable", {}, res));
  EXPECT_EQ(m(res, "len"), "2");
  EXPECT_EQ(m(res, "rawget", {str("a")}), "5") << "a later pair wins";
  EXPECT_EQ(m(arr({arr({I64(1)})}), "totable"), "error: totable() expected array of pairs [[key, value], ...]");
  EXPECT_EQ(m(arr({arr({SDObjectPtr(), I64(1)})}), "totable"), "error: totable(): null is not a valid key");
  EXPECT_EQ(m(arr({}), "totable"), "table");
  SDObjectPtr t = tab({{"a", I64(1)}});
  ASSERT_TRUE(method(t, "__update", {tab({{"a", I64(2)}}), tab({{"a", I64(3)}, {"b", I64(4)}})}, res));
  // __update changes the table it is called on and returns that same object, whereas __merge below
  // returns its result without adding c to t.
  EXPECT_EQ(_table(res), _table(t));
  EXPECT_EQ(m(t, "rawget", {str("a")}), "3") << "later sources win";
  EXPECT_EQ(m(t, "__update", {I64(1)}).rfind("error: parameter 1 has an invalid type", 0), 0u);
  EXPECT_EQ(m(t, "__merge", {tab({{"c", I64(1)}})}), "table");
  EXPECT_EQ(m(t, "len"), "2") << "merge leaves this alone";
}
