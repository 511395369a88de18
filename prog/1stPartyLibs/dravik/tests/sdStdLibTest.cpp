/*
 * Calls the math and string library functions and the regexp class the way a script would, through
 * the root table. The fixture registers both libraries before each test. The helpers g and m turn
 * a result into text, with strings in quotes and failures as "error: " plus the message, so a
 * single comparison covers success and failure. Where text would hide a detail, such as a sign, a
 * length or object identity, the tests look at the object itself.
 */
#include "sdLibEnv.h"

#include <sdstdlib/sdstdlib.h>

#include <math.h>
#include <string.h>

using namespace dravik_test;

namespace
{
// Collects output across calls, so a test clears it before printing.
std::string printed;
void capture(HSDORADIVVM, const SDChar *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char buf[256];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  printed += buf;
}
} // namespace

struct StdLib : public LibFixture
{
  void SetUp() override
  {
    LibFixture::SetUp();
    // The register functions add their entries to the table on top of the stack, so the root table
    // is pushed first and popped afterwards.
    v->Push(v->_roottable);
    EXPECT_EQ(sdstd_register_mathlib(v), 0);
    EXPECT_EQ(sdstd_register_stringlib(v), 0);
    v->Pop();
  }
  SDFloat fl(const char *fn, std::vector<SDObjectPtr> args)
  {
    SDObjectPtr r;
    // EXPECT is used because googletest's ASSERT macros cannot return from a function with a
    // result.
    EXPECT_TRUE(global(fn, std::move(args), r)) << fn << ": " << lastError();
    EXPECT_EQ(sd_type(r), OT_FLOAT) << fn;
    return _float(r);
  }
  SDObjectPtr regexp(const char *pattern)
  {
    SDObjectPtr r;
    EXPECT_TRUE(call(rootGet("regexp"), {str(pattern)}, r)) << lastError();
    return r;
  }
  // Gives the exact bit pattern, so a constant that is off by one unit in the last place is
  // noticed. memcpy reads it without breaking the aliasing rules.
  static uint32_t bits(SDFloat f)
  {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
  }
};

TEST_F(StdLib, MathFunctionsAndConstants)
{
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(fl("round", {F(2.5f)}), 3.0f);
  EXPECT_EQ(fl("round", {F(-2.5f)}), -3.0f);
  // Adding 0.5 in float arithmetic and then flooring would give 1 here, because the sum rounds up
  // to 1.0.
  EXPECT_EQ(fl("round", {F(0.49999997f)}), 0.0f);
  // The sign is tested directly because -0.0 == 0.0 holds.
  EXPECT_TRUE(signbit(fl("round", {F(-0.0f)})));
  EXPECT_EQ(fl("floor", {F(-0.5f)}), -1.0f);
  EXPECT_EQ(fl("ceil", {F(1.2f)}), 2.0f);
  EXPECT_TRUE(isnan(fl("sqrt", {I64(-1)})));
  EXPECT_TRUE(isnan(fl("acos", {I64(2)})));
  EXPECT_EQ(fl("log", {I64(0)}), -INFINITY);
  EXPECT_EQ(fl("atan2", {I64(1), I64(0)}), 1.5707964f);
  EXPECT_EQ(fl("pow", {I64(2), I64(10)}), 1024.0f);
  EXPECT_EQ(g("abs", {I64(-7)}), "7");
  // abs works on the low 32 bits: 2^32 + 5 becomes 5, and 2^32 - 1 becomes -1 and then 1. The
  // smallest 32-bit value stays negative, as its positive counterpart does not fit.
  EXPECT_EQ(g("abs", {I64((SDInteger(1) << 32) + 5)}), "5");
  EXPECT_EQ(g("abs", {I64((SDInteger(1) << 32) - 1)}), "1");
  EXPECT_EQ(g("abs", {I64(-2147483648LL)}), "-2147483648");
  EXPECT_EQ(g("abs", {F(-3.9f)}), "3");
  EXPECT_EQ(show(rootGet("RAND_MAX")), "2147483647");
  EXPECT_EQ(bits(_float(rootGet("PI"))), 0x40490FDBu);
  EXPECT_EQ(bits(_float(rootGet("FLT_MAX"))), 0x7F7FFFFFu);
  EXPECT_EQ(g("srand", {I64(7)}), "null");
  SDObjectPtr a, b;
  ASSERT_TRUE(global("rand", {}, a));
  // 7.9 has to give the same seed as 7, so the first number drawn after each srand is equal.
  g("srand", {F(7.9f)});
  ASSERT_TRUE(global("rand", {}, b));
  EXPECT_EQ(_integer(a), _integer(b)) << "a float seed is truncated";
}

TEST_F(StdLib, FormatTable)
{
  // want is the text returned by g. A width of 99 is accepted and 100 is too long. %d takes floats
  // and bools as well, cutting 2.9 to 2, and %c keeps the low byte, so 0x141 prints as 0x41, the
  // letter A.
  struct Case
  {
    std::vector<SDObjectPtr> args;
    std::string want;
  } cases[] = {
    {{str("%5.2f|%-4d|%x|%c|%s"), F(3.14159f), I64(7), I64(255), I64(65), str("ab")}, "' 3.14|7   |ff|A|ab'"},
    {{str("%100d"), I64(1)}, "error: width format too long"},
    {{str("%.100f"), F(1)}, "error: precision format too long"},
    {{str(("%" + std::string(25, '-') + "d").c_str()), I64(1)}, "error: format too long"},
    {{str("%d")}, "error: not enough parameters for the given format string"},
    {{str("%F"), F(1)}, "error: invalid format"},
    {{str("a%"), I64(1)}, "error: invalid format"},
    {{str("%d"), str("x")}, "error: integer expected for the specified format"},
    {{str("%s"), I64(1)}, "error: string expected for the specified format"},
    {{str("%f"), str("x")}, "error: float expected for the specified format"},
    {{str("%d"), F(2.9f)}, "'2'"},
    {{str("%d"), B(true)}, "'1'"},
    {{str("%f"), I64(2)}, "'2.000000'"},
    {{str("100%%")}, "'100%'"},
    {{str("%d"), I64(12345678901LL)}, "'12345678901'"},
    {{str("%c"), I64(0x141)}, "'A'"},
    {{str("%99s|"), str("x")}, "'" + std::string(98, ' ') + "x|'"},
  };
  for (auto &c : cases)
    EXPECT_EQ(g("format", c.args), c.want) << show(c.args[0]);
  SDObjectPtr r;
  ASSERT_TRUE(global("format", {str("a\0b%d", 5), I64(1)}, r));
  // The five format bytes are a, NUL, b and %d; the result is a, NUL, b and 1.
  EXPECT_EQ(_string(r)->_len, 4) << "NUL bytes of the format are copied";
  printed.clear();
  // printf sends its text through this hook, which is replaced so that the output can be compared.
  ss->_printfunc = capture;
  EXPECT_EQ(g("printf", {str("%d-%s"), I64(3), str("z")}), "null");
  EXPECT_EQ(printed, "3-z");
}

TEST_F(StdLib, StripSplitEscapeAffixes)
{
  EXPECT_EQ(g("strip", {str(" \t ")}), "''");
  EXPECT_EQ(g("strip", {str(" a b ")}), "'a b'");
  EXPECT_EQ(g("lstrip", {str(" a b ")}), "'a b '");
  EXPECT_EQ(g("rstrip", {str(" a b ")}), "' a b'");
  EXPECT_EQ(g("rstrip", {str("")}), "''");
  // An empty field at the start or in the middle is kept, but none is added after a final
  // separator. Passing true drops the empty ones too.
  EXPECT_EQ(g("split", {str("a,b,,c,"), str(",")}), "['a', 'b', '', 'c']");
  EXPECT_EQ(g("split", {str("a,b,,c,"), str(","), B(true)}), "['a', 'b', 'c']");
  EXPECT_EQ(g("split", {str(",a"), str(",")}), "['', 'a']");
  // The second argument is a set of single separator characters, not one separator string.
  EXPECT_EQ(g("split", {str("a b;c"), str(" ;")}), "['a', 'b', 'c']");
  EXPECT_EQ(g("split", {str(""), str(",")}), "[]");
  EXPECT_EQ(g("split", {str("a"), str("")}), "error: empty separators string");
  SDObjectPtr r;
  ASSERT_TRUE(global("escape", {str("a\"b\n\x01\xE9")}, r));
  EXPECT_EQ(std::string(_stringval(r), size_t(_string(r)->_len)), "a\\\"b\\n\\x01\\xe9");
  // The pieces are 1 + 2 + 1 + 2 + 4 + 4 = 14 characters, since the last two bytes become
  // four-character hex escapes.
  EXPECT_EQ(_string(r)->_len, 14);
  ASSERT_TRUE(global("escape", {str("x\0y", 3)}, r));
  EXPECT_EQ(std::string(_stringval(r), size_t(_string(r)->_len)), "x\\0y");
  SDObjectPtr abc = str("abc");
  ASSERT_TRUE(global("escape", {abc}, r));
  EXPECT_EQ(_string(r), _string(abc)) << "nothing to escape: the same object";
  EXPECT_EQ(g("startswith", {str("abc"), str("")}), "true");
  EXPECT_EQ(g("endswith", {str("abc"), str("bc")}), "true");
  EXPECT_EQ(g("endswith", {str("c"), str("abc")}), "false");
  EXPECT_EQ(g("startswith", {str("abc"), str("ac")}), "false");
}

TEST_F(StdLib, RegexpClass)
{
  SDObjectPtr re = regexp("a(b)c");
  ASSERT_EQ(sd_type(re), OT_INSTANCE);
  // Writes one begin/end table, or an array of them, as "{begin,end}" text. Any other value, such
  // as null, goes through show.
  auto ranges = [&](const SDObjectPtr &arrOrTable) {
    std::string s;
    auto one = [&](const SDObjectPtr &t) {
      SDObjectPtr b, e;
      _table(t)->Get(str("begin"), b);
      _table(t)->Get(str("end"), e);
      return "{" + show(b) + "," + show(e) + "}";
    };
    if (sd_type(arrOrTable) == OT_TABLE)
      return one(arrOrTable);
    if (sd_type(arrOrTable) != OT_ARRAY)
      return show(arrOrTable);
    for (uint64_t i = 0; i < _array(arrOrTable)->_values.size(); i++)
      s += one(_array(arrOrTable)->_values[i]);
    return s;
  };
  SDObjectPtr r;
  ASSERT_TRUE(method(re, "capture", {str("xxabc")}, r)) << lastError();
  // The first pair is the whole match and the second the group, both counted from the start of the
  // subject.
  EXPECT_EQ(ranges(r), "{2,5}{3,4}");
  EXPECT_EQ(m(re, "subexpcount"), "2");
  EXPECT_EQ(m(re, "match", {str("abc")}), "true");
  EXPECT_EQ(m(re, "match", {str("abcd")}), "false");
  ASSERT_TRUE(method(regexp("(a)|b"), "capture", {str("b")}, r));
  // A group that took no part is reported as {0,0}, so later groups keep their positions.
  EXPECT_EQ(ranges(r), "{0,1}{0,0}");
  EXPECT_EQ(m(regexp("abc"), "search", {str("xx")}), "null");
  ASSERT_TRUE(method(regexp("b"), "search", {str("abcb"), I64(2)}, r));
  // The offsets still count from the start of the subject, although the search began at 2.
  EXPECT_EQ(ranges(r), "{3,4}");
  ASSERT_TRUE(method(regexp("^b"), "search", {str("abcb"), I64(1)}, r));
  EXPECT_EQ(ranges(r), "{1,2}") << "the anchor refers to the start offset";
  EXPECT_EQ(m(regexp("b"), "search", {str("abcb"), I64(100)}), "null") << "an offset past the end is clamped";
  ASSERT_TRUE(method(regexp("a"), "search", {str("abcb"), I64(-5)}, r));
  EXPECT_EQ(ranges(r), "{0,1}");
  // Running the constructor again on an initialised object is refused, so its pattern cannot be
  // replaced.
  EXPECT_EQ(m(re, "constructor", {str("x")}), "error: invalid regexp object");
  SDObjectPtr bad;
  EXPECT_FALSE(call(rootGet("regexp"), {str("a**")}, bad, false));
  EXPECT_EQ(lastError(), "unexpected character");
  // CreateInstance does not run the constructor, so this object has the right class but no
  // pattern.
  SDObjectPtr empty(_class(rootGet("regexp"))->CreateInstance());
  EXPECT_EQ(m(empty, "match", {str("a")}), "error: regexp object has no compiled pattern");
  SDObjectPtr other(SDClass::Create(ss, nullptr));
  SDObjectPtr fn;
  ASSERT_TRUE(_class(rootGet("regexp"))->Get(str("match"), fn));
  SDObjectPtr otherInst(_class(other)->CreateInstance());
  // The method is called with an instance of an unrelated class as this, which the type tag has to
  // reject.
  EXPECT_FALSE(call(fn, {otherInst, str("a")}, r, false, true));
  EXPECT_EQ(lastError(), "invalid type tag");
  SDObjectPtr t;
  ASSERT_TRUE(v->TypeOf(re, t));
  EXPECT_EQ(show(t), "'regexp'");
}
