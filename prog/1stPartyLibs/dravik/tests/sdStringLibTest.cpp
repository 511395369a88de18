/*
 * Calls the script methods of strings and numbers through the fixture and compares the printed
 * result with the expected text. Most cases are rows of a table with the receiver, method name,
 * arguments and wanted text, where strings print in single quotes, floats end in f and failures
 * start with "error: ". Behaviour that needs a class instance, a native filter or a look at the
 * stored hash has its own test.
 */
#include "sdLibEnv.h"

using namespace dravik_test;

namespace
{
// Filter that drops the integer 2 and keeps other values. The type is tested first, so the payload
// is read as an integer only when it is one.
SDInteger notTwo(HSDORADIVVM v)
{
  const SDObjectPtr &a = sdlib::arg(v, 2);
  return sdlib::push(v, SDObjectPtr(!(sd_type(a) == OT_INTEGER && _integer(a) == 2)));
}
SDInteger failingFilter(HSDORADIVVM v) { return sdlib::throwerror(v, "filter broke"); }
} // namespace

struct StringCase
{
  const char *self;
  const char *fn;
  std::vector<SDObjectPtr> args;
  std::string want;
};

TEST_F(LibFixture, StringMethodsTable)
{
  SDObjectPtr named = tab({{"name", str("Bob")}}), xa = tab({{"x", I64(1)}}), brace = tab({{"a", str("{0}")}});
  // In subst, a number picks an argument by position and a name is looked up in the table
  // arguments, past others such as the 5 in front of xa. Inserted text is not scanned again, so
  // the brace value stays '{0}'. Ranges exclude their end: toupper from 1 to 3 changes two
  // letters. With base 16, "1e5" is 256 + 224 + 5 = 485, while without a base it is read as a
  // float, 100000.
  std::vector<StringCase> cases = {
    {"{0} and {1}", "subst", {I64(1), str("x")}, "'1 and x'"},
    {"{1}", "subst", {str("a")}, "'{1}'"},
    {"{name}!", "subst", {named}, "'Bob!'"},
    {"{a}{0}", "subst", {I64(5), brace}, "'{0}5'"},
    {"{{0}}", "subst", {I64(7)}, "'{7}'"},
    {"ab", "subst", {I64(1)}, "'ab'"},
    {"{}", "subst", {I64(1)}, "'{}'"},
    {"{ 0}", "subst", {I64(1)}, "'{ 0}'"},
    {"{x}", "subst", {I64(5), xa}, "'1'"},
    {"{99999999999999999999999}", "subst", {I64(1)}, "'{99999999999999999999999}'"},
    {"a{0}b{0}c", "subst", {str("{0}")}, "'a{0}b{0}c'"},
    {"hello", "slice", {I64(-3)}, "'llo'"},
    {"hello", "slice", {I64(2), I64(100)}, "'llo'"},
    {"hello", "slice", {I64(4), I64(2)}, "''"},
    {"hello", "toupper", {I64(1), I64(3)}, "'hELlo'"},
    {"hello", "toupper", {I64(3), I64(1)}, "error: wrong indexes"},
    {"hello", "toupper", {I64(0), I64(6)}, "error: slice out of range"},
    {"HeLLo", "tolower", {}, "'hello'"},
    {"hello", "indexof", {str("l")}, "2"},
    {"hello", "indexof", {str("l"), I64(3)}, "3"},
    {"hello", "indexof", {str("l"), I64(5)}, "null"},
    {"", "indexof", {str("")}, "null"},
    {"hello", "contains", {str("ell")}, "true"},
    {"hello", "contains", {str("x")}, "false"},
    {"aaa", "replace", {str("aa"), str("b")}, "'ba'"},
    {"abc", "replace", {str(""), str("x")}, "'abc'"},
    {"abab", "replace", {str("ab"), str("abab")}, "'abababab'"},
    {"-", "join", {arr({})}, "''"},
    {"-", "concat", {I64(1), str("a"), B(true)}, "'1-a-true'"},
    {"  a  b ", "split", {}, "['a', 'b']"},
    {"   ", "split", {}, "[]"},
    {"a,b,", "split", {str(",")}, "['a', 'b', '']"},
    {",", "split", {str(",")}, "['', '']"},
    {"", "split", {str(",")}, "['']"},
    {"a::b", "split", {str("::")}, "['a', 'b']"},
    {"a", "split", {str("")}, "error: empty separator"},
    {"12abc", "tointeger", {}, "12"},
    {"abc", "tointeger", {}, "error: cannot convert the string"},
    {"ff", "tointeger", {I64(16)}, "255"},
    {"1.9", "tointeger", {}, "1"},
    {" 7", "tointeger", {}, "7"},
    {"1e5", "tointeger", {I64(16)}, "485"},
    {"1e5", "tointeger", {}, "100000"},
    {"12345678901.0", "tointeger", {}, "12345678901"},
    {"1e3", "tofloat", {}, "1000f"},
    {"abc", "len", {}, "3"},
  };
  for (auto &c : cases)
    EXPECT_EQ(m(str(c.self), c.fn, c.args), c.want) << "'" << c.self << "'." << c.fn;
}

TEST_F(LibFixture, SubstNamedLookupSkipsInstances)
{
  SDObjectPtr cls(SDClass::Create(ss, nullptr));
  ASSERT_TRUE(_class(cls)->NewSlot(ss, str("x"), I64(1), false));
  SDObjectPtr inst(_class(cls)->CreateInstance());
  // The instance has a member x, yet the placeholder stays as it is: the lookup by name takes
  // tables, not instances.
  EXPECT_EQ(m(str("{x}"), "subst", {inst}), "'{x}'");
}

TEST_F(LibFixture, JoinFilters)
{
  SDObjectPtr a = arr({I64(1), SDObjectPtr(), str(""), I64(2)});
  // With true, elements that count as false are left out, here null and the empty string. With
  // false, the result is the same as with no filter.
  EXPECT_EQ(m(str(", "), "join", {a, B(true)}), "'1, 2'");
  EXPECT_EQ(m(str(", "), "join", {a}), "'1, null, , 2'");
  EXPECT_EQ(m(str(", "), "join", {a, B(false)}), "'1, null, , 2'");
  // The empty string passes this filter, so the text ends with the separator in front of it.
  EXPECT_EQ(m(str("+"), "join", {a, native(notTwo, 2)}), "'1+null+'");
  EXPECT_EQ(m(str("+"), "join", {a, native(failingFilter)}), "error: filter broke");
  EXPECT_EQ(m(str("+"), "join", {a, B(true), I64(1)}), "error: Too many arguments");
}

TEST_F(LibFixture, HashIsTheStoredSampledHash)
{
  EXPECT_EQ(m(str("abc"), "hash"), "7513460893945796707");
  SDObjectPtr h;
  ASSERT_TRUE(method(str(""), "hash", {}, h));
  EXPECT_EQ(_integer(h), 0x811C9DC5);
  std::string longText(1000, 'q');
  ASSERT_TRUE(method(str(longText.c_str()), "hash", {}, h));
  EXPECT_GE(_integer(h), 0) << "the sign is folded";
  // A negative hash is returned as its bitwise complement, which is never negative. Which of the
  // two applies depends on the text, so either match is accepted.
  EXPECT_EQ(SDHash(_integer(h)) == _string(str(longText.c_str()))->_hash || ~SDHash(_integer(h)) == _string(str(longText.c_str()))->_hash,
    true);
}

TEST_F(LibFixture, NumberDelegate)
{
  // A character is the low byte of the number: 321 - 256 = 65 gives 'A', as does 65.9 cut to 65.
  // Conversion to integer cuts toward zero, so -2.7 gives -2.
  struct Case
  {
    SDObjectPtr self;
    const char *fn;
    std::string want;
  } cases[] = {
    {I64(65), "tochar", "'A'"},
    {I64(321), "tochar", "'A'"},
    {F(65.9f), "tochar", "'A'"},
    {B(true), "tointeger", "1"},
    {F(-2.7f), "tointeger", "-2"},
    {B(false), "tofloat", "0f"},
    {I64(3), "tofloat", "3f"},
    {I64(3), "tostring", "'3'"},
    {I64(3), "weakref", "3"},
  };
  for (auto &c : cases)
    EXPECT_EQ(m(c.self, c.fn), c.want) << show(c.self) << "." << c.fn;
}
