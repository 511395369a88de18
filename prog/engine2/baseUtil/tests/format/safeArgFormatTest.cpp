#include <baseUtil/vestaSafeArg.h>
#include <baseUtil/limBufWriter.h>
#include <baseUtil/simpleString.h>
#include <baseUtil/vestaString.h>
#include <kernel/vestaAssert.h>
#include <math/mathTypes.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{
std::string fmt_args(const char *fmt, std::initializer_list<VestaSafeArg> args, int size = 4096)
{
  std::vector<char> buf(size > 0 ? size : 1, '\x7f');
  int n = VestaSafeArg::print_fmt(buf.data(), size, fmt, args.begin(), (int)args.size());
  std::string s = size > 0 ? std::string(buf.data()) : std::string();
  EXPECT_EQ((int)s.size(), n) << fmt;
  EXPECT_EQ(n, size > 0 ? std::min(VestaSafeArg::count_len(fmt, args.begin(), (int)args.size()), size - 1) : 0) << fmt;
  return s;
}

template <class... A>
std::string F(const char *fmt, const A &...a)
{
  return fmt_args(fmt, {VestaSafeArg(a)...});
}

std::string c_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string c_fmt(const char *fmt, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

// Records failed checks instead of raising the fatal error.
struct AssertCatcher
{
  vgs_assertion_handler_t prev;
  static inline std::vector<std::string> conds;
  AssertCatcher() : prev(vgs_assertion_handler)
  {
    conds.clear();
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *,
                              int) {
      conds.push_back(cond);
      return false;
    };
  }
  ~AssertCatcher() { vgs_assertion_handler = prev; }
};
} // namespace

TEST(SafeArgKinds, ConstructorsStoreTheTableKinds)
{
  std::string s = "std";
  std::string_view sv = "view";
  String es("eng");
  String empty;
  SimpleString ss;
  Point3 p3(1, 2, 3);
  E3DCOLOR c(1, 2, 3, 4);
  int arr[2] = {};
  enum Small { S1 = 7 };
  struct Case
  {
    VestaSafeArg a;
    int kind;
  } cases[] = {
    {VestaSafeArg("x"), 1}, {VestaSafeArg(s), 1}, {VestaSafeArg(sv), 1}, {VestaSafeArg(es), 1}, {VestaSafeArg(empty), 1},
    {VestaSafeArg(ss), 1}, {VestaSafeArg(7), 2}, {VestaSafeArg(7u), 2}, {VestaSafeArg((int64_t)-7), 2},
    {VestaSafeArg((uint64_t)~0ull), 2}, {VestaSafeArg(true), 2}, {VestaSafeArg(S1), 2}, {VestaSafeArg(1.5f), 3},
    {VestaSafeArg(2.5), 3}, {VestaSafeArg(c), 4}, {VestaSafeArg(arr), 5}, {VestaSafeArg(nullptr), 5},
    {VestaSafeArg(p3), 9}, {VestaSafeArg(Color4(1, 1, 1, 1)), 6}, {VestaSafeArg(IPoint2(1, 2)), 11},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    EXPECT_EQ(cases[i].a.kind, cases[i].kind) << "case " << i;
  EXPECT_STREQ(VestaSafeArg(empty).value.s, "");
  EXPECT_STREQ(VestaSafeArg(ss).value.s, "");
  EXPECT_EQ(VestaSafeArg(c).value.c, c.u);
  EXPECT_EQ(VestaSafeArg(p3).value.p, &p3);
}

// Every conversion handed to the C library prints exactly what snprintf prints for the same value.
TEST(SafeArgFormat, MatchesSnprintfForCConversions)
{
  struct Case
  {
    const char *fmt;
    VestaSafeArg arg;
    std::string expect;
  } cases[] = {
    {"%d", 42, c_fmt("%d", 42)},
    {"[%5d]", -42, c_fmt("[%5d]", -42)},
    {"[%-6i]", 17, c_fmt("[%-6i]", 17)},
    {"%+d", 5, c_fmt("%+d", 5)},
    {"%05d", 33, c_fmt("%05d", 33)},
    {"%u", 4000000000u, c_fmt("%u", 4000000000u)},
    {"%x", 0xBEEF, c_fmt("%x", 0xBEEF)},
    {"%#X", 0xBEEF, c_fmt("%#X", 0xBEEF)},
    {"%o", 8, c_fmt("%o", 8)},
    {"%lld", (int64_t)-1234567890123ll, c_fmt("%lld", -1234567890123ll)},
    {"%ld", (int64_t)1234567890123ll, c_fmt("%ld", 1234567890123l)},
    {"%llx", (uint64_t)0xFEDCBA9876543210ull, c_fmt("%llx", 0xFEDCBA9876543210ull)},
    {"%zu", (int64_t)77, c_fmt("%zu", (size_t)77)},
    {"%hhd", 300, c_fmt("%hhd", 300)},
    {"%c", 'A', c_fmt("%c", 'A')},
    {"%f", 3.25, c_fmt("%f", 3.25)},
    {"%.2f", 1.005, c_fmt("%.2f", 1.005)},
    {"%10.3e", 12345.678, c_fmt("%10.3e", 12345.678)},
    {"%E", 0.5, c_fmt("%E", 0.5)},
    {"%g", 1e20, c_fmt("%g", 1e20)},
    {"%G", 1e-10, c_fmt("%G", 1e-10)},
    {"%a", 1.0, c_fmt("%a", 1.0)},
    {"%A", 2.0, c_fmt("%A", 2.0)},
    {"%F", 1.5, c_fmt("%F", 1.5)},
    {"%Lf", 2.5, c_fmt("%Lf", (long double)2.5)},
    {"[%8s]", "ab", c_fmt("[%8s]", "ab")},
    {"[%-8s]", "ab", c_fmt("[%-8s]", "ab")},
    {"%.3s", "abcdef", c_fmt("%.3s", "abcdef")},
    {"%s", "plain", "plain"},
    {"%p", (void *)0x1234, c_fmt("%p", (void *)0x1234)},
    {"%s", 7, "7"},
    {"%d", 3.9, "3"},
    {"%d", -3.9, "-3"},
    {"%f", 2, c_fmt("%f", 2.0)},
    {"%e", 7, c_fmt("%e", 7.0)},
    {"%x", 255.7, "ff"},
    {"%s", 2.5, "2.5"},
    {"%d", "str", "str"},
    {"%f", "str", "str"},
    {"%p", 2.5, "2.5"},
    {"%p", 16, c_fmt("%p", (void *)16)},
    {"%d", (void *)0x20, c_fmt("%p", (void *)0x20)},
    {"%f", (void *)0x20, c_fmt("%p", (void *)0x20)},
  };
  for (const Case &c : cases)
  {
    char buf[256];
    int n = VestaSafeArg::print_fmt(buf, sizeof(buf), c.fmt, &c.arg, 1);
    EXPECT_EQ(std::string(buf), c.expect) << c.fmt;
    EXPECT_EQ(n, (int)c.expect.size()) << c.fmt;
    EXPECT_EQ(VestaSafeArg::count_len(c.fmt, &c.arg, 1), (int)c.expect.size()) << c.fmt;
  }
}

TEST(SafeArgFormat, EngineSpecificOutputs)
{
  Point3 p3(1, 2.5f, -3);
  Point2 p2(1, 2);
  E3DCOLOR col(255, 128, 0, 255);
  IPoint3 ip3(1, -2, 3);
  TMatrix tm;
  float *tmf = &tm.m[0][0];
  for (int i = 0; i < 12; i++)
    tmf[i] = (float)i;
  BBox3 bb(Point3(0, 1, 2), Point3(3, 4, 5));

  EXPECT_EQ(F("%d%%", 42), "42%");
  EXPECT_EQ(F("%d %d", 42), "42 ~(%d)~");
  EXPECT_EQ(fmt_args("123%", {}), "123%");
  EXPECT_EQ(F("123%", 1), "123");
  EXPECT_EQ(F("%5%", 1), "~(%5%)~");
  EXPECT_EQ(F("100% sure", 1), "100~(% )~sure");
  EXPECT_EQ(fmt_args("100%% %d", {}), "100%% %d"); // no arguments: copied as it is
  EXPECT_EQ(F("%@", p3), "(1.000,2.500,-3.000)");
  EXPECT_EQ(F("%~c4", col), "(255,128,0,255)");
  EXPECT_EQ(F("%@", col), "(255,128,0,255)");
  EXPECT_EQ(F("%~p3!", p2), "%~p3!");
  EXPECT_EQ(F("%~zz %d", 5), "%~zz 5");
  EXPECT_EQ(F("%~p3 %d", ip3, 4), "(1,-2,3) 4");
  EXPECT_EQ(F("%~c4", Color4(0.5f, 1, 0, 1)), "(0.50,1.00,0.00,1.00)");
  EXPECT_EQ(F("%~c3", Color3(0.25f, 1, 0)), "(0.25,1.00,0.00)");
  EXPECT_EQ(F("%~tm", tm), "{(0.000,1.000,2.000) (3.000,4.000,5.000) (6.000,7.000,8.000) (9.000,10.000,11.000)}");
  EXPECT_EQ(F("%~bb3", bb), "(0.000,1.000,2.000)-(3.000,4.000,5.000)");
  EXPECT_EQ(F("%~bb2", IBBox2(IPoint2(1, 2), IPoint2(3, 4))), "(1,2)-(3,4)");
  EXPECT_EQ(F("%@ %@ %@", "s", 12, 0.5), "s 12 0.5");
  EXPECT_EQ(F("%@"), "%@");
  EXPECT_EQ(F("%d %@", 1), "1 %@");
  EXPECT_EQ(F("%d%~p3", 1), "1%~p3");
  EXPECT_EQ(F("a%@b", 1, 2), "a1b");
  EXPECT_EQ(F("%x|", col), "|");
  EXPECT_EQ(F("%*d", 5, 42), "   42");
  EXPECT_EQ(F("%-*d|", 4, 7), "7   |");
  EXPECT_EQ(F("%.*f", 2, 3.14159), "3.14");
  EXPECT_EQ(F("%*.*f", 8, 1, 2.25), c_fmt("%*.*f", 8, 1, 2.25));
  EXPECT_EQ(F("%*d", "x", 9), "9"); // a non-integer star value is 0
  EXPECT_EQ(F("%*d", 5), "~(%*d)~");
  EXPECT_EQ(F("%s|%s", std::string("a"), String("b")), "a|b");
}

TEST(SafeArgFormat, BadKindsAndUnsafeConversions)
{
  AssertCatcher catcher;
  VestaSafeArg bad;
  bad.kind = 99;
  bad.value.i = 1;
  EXPECT_EQ(fmt_args("[%@][%d]", {bad, VestaSafeArg(3)}), "[][3]");
  ASSERT_EQ(AssertCatcher::conds.size(), 2u); // once per formatter run (print and count)
  EXPECT_EQ(AssertCatcher::conds[0], "0");
  EXPECT_EQ(fmt_args("[%d]", {bad}), "[]");

  AssertCatcher::conds.clear();
  EXPECT_EQ(F("%*p", 4, (void *)0), c_fmt("%*p", 4, (void *)0));
  ASSERT_FALSE(AssertCatcher::conds.empty());
  EXPECT_EQ(AssertCatcher::conds[0], "cwp[0] == 0");
  AssertCatcher::conds.clear();
  EXPECT_EQ(F("[%*p]", 4, E3DCOLOR(1, 2, 3, 4)), "[]");
  ASSERT_FALSE(AssertCatcher::conds.empty());
  EXPECT_EQ(AssertCatcher::conds[0], "cwp[0] == 0");

  // "%n" would make the C library store through the argument: it is not a conversion here.
  int target = 1234;
  EXPECT_EQ(F("a%nd", &target), "and");
  EXPECT_EQ(target, 1234);
  EXPECT_EQ(F("%1$d", 5), "1$d");
  // Repeated stars are never handed to the C library; before "%" two of them still take arguments.
  EXPECT_EQ(F("%***d", 1, 2, 3), "***d");
  EXPECT_EQ(F("%***% %d", 1, 2, 3, 4), "~(%***%)~ 4");
  // Wide-string length modifiers read the text as narrow.
  EXPECT_EQ(F("%ls", "narrow"), "narrow");
}

TEST(SafeArgFormat, Truncation)
{
  EXPECT_EQ(fmt_args("abcdef", {VestaSafeArg(1)}, 4), "abc");
  EXPECT_EQ(fmt_args("abcdef", {}, 4), "abc");
  EXPECT_EQ(fmt_args("%d", {VestaSafeArg(123456)}, 4), "123");
  EXPECT_EQ(fmt_args("ab%d", {VestaSafeArg(1)}, 3), "ab");
  EXPECT_EQ(fmt_args("x%dyz", {}, 1), "");
  EXPECT_EQ(fmt_args("%d %d", {VestaSafeArg(1)}, 6), "1 ~(%");
  char buf[4] = "zzz";
  EXPECT_EQ(VestaSafeArg::print_fmt(buf, 0, "abc", nullptr, 0), 0);
  EXPECT_STREQ(buf, "zzz");
  EXPECT_EQ(VestaSafeArg::print_fmt(buf, 4, nullptr, nullptr, 0), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(VestaSafeArg::print_fmt(buf, 4, "", nullptr, 0), 0);
}

static int mixed_c(char *buf, int size, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = VestaSafeArg::mixed_print_fmt(buf, size, fmt, &ap, -1);
  va_end(ap);
  return r;
}

TEST(SafeArgFormat, MixedWithCArguments)
{
  char buf[64];
  EXPECT_EQ(mixed_c(buf, sizeof(buf), "%d-%s-%.1f", 7, "x", 1.25), 7);
  EXPECT_STREQ(buf, "7-x-1.2");
  EXPECT_EQ(mixed_c(buf, 5, "%s", "abcdefgh"), 4);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(mixed_c(buf, 0, "%s", "abc"), 0);
  VestaSafeArg a(5);
  EXPECT_EQ(VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), "<%d>", &a, 1), 3);
  EXPECT_STREQ(buf, "<5>");
}

static std::string fprint(const char *fmt, std::initializer_list<VestaSafeArg> args, int *ret)
{
  char *mem = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&mem, &len);
  *ret = VestaSafeArg::fprint_fmt(fp, fmt, args.begin(), (int)args.size());
  fclose(fp);
  std::string s(mem, len);
  free(mem);
  return s;
}

TEST(SafeArgFormat, StreamFormatterWritesTheSameText)
{
  Point2 p(1, 2);
  const char *fmts[] = {"%d and %s, %@ %~p2 %d %5% tail", "no conversions %%", "%x%", "%*d|%.*s"};
  for (const char *f : fmts)
  {
    std::initializer_list<VestaSafeArg> args = {VestaSafeArg(3), VestaSafeArg("s"), VestaSafeArg(p), VestaSafeArg(p)};
    int ret = 0;
    std::string s = fprint(f, args, &ret);
    EXPECT_EQ(s, fmt_args(f, args)) << f;
    EXPECT_EQ(ret, (int)s.size()) << f;
  }
  int ret = 0;
  EXPECT_EQ(fprint("100%% %d", {}, &ret), "100%% %d");
}

TEST(LimitedBufferWriter, AppendAndPrintf)
{
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  LimitedBufferWriter w(buf, 8);
  w.append("abcde", 5);
  EXPECT_EQ(w.left, 3);
  EXPECT_EQ(w.pos, buf + 5);
  w.append("12345", 5);
  EXPECT_EQ(w.left, 0);
  EXPECT_STREQ(buf, "abcde12");
  w.append("zz", 2);
  w.aprintf("%d", 5);
  EXPECT_STREQ(buf, "abcde12");

  char b2[16];
  LimitedBufferWriter p(b2, 16);
  p.aprintf("%s=%d;", "a", 1);
  EXPECT_EQ(p.left, 12);
  p.aprintf("%s", "0123456789abcdef");
  EXPECT_LE(p.left, 0);
  EXPECT_STREQ(b2, "a=1;0123456789a");
  EXPECT_LT(p.pos, b2 + 16);
}

// Walks the dialect's rules one case at a time: conversion search, the missing-argument text, stars
// before "%", the kind columns of the C conversions.
TEST(SafeArgFormat, DialectRulesTable)
{
  Point2 p2(1, 2);
  Color4 c4(0, 0, 0, 0);
  const char *text = "txt";
  std::string span30 = "%" + std::string(30, 'k') + "d";
  std::string span30ok = "%" + std::string(28, '0') + "5d"; // conversion character at the 30th place
  struct Case
  {
    std::string fmt;
    std::vector<VestaSafeArg> args;
    std::string expect;
  } cases[] = {
    {"%~p3 %d", {VestaSafeArg(p2), VestaSafeArg(4)}, "%~p3 4"},
    {"%~zz%d", {VestaSafeArg(5)}, "%~zz5"},
    {"%~", {VestaSafeArg(5)}, "%~"},
    {"% d %d", {VestaSafeArg(1), VestaSafeArg(2)}, "~(% )~d 2"},
    {"%*%%d", {VestaSafeArg(3), VestaSafeArg(4)}, "~(%*%)~~(%d)~"},
    {"%10@", {VestaSafeArg(1)}, "10@"},
    {"%", {VestaSafeArg(1)}, ""},
    {span30, {VestaSafeArg(1)}, std::string(30, 'k') + "d"},
    {span30ok, {VestaSafeArg(7)}, "00007"},
    {"%hhu", {VestaSafeArg(257)}, "1"},
    {"%lu", {VestaSafeArg((int64_t)-1)}, "18446744073709551615"},
    {"%d", {VestaSafeArg((int64_t)0x100000005ll)}, "5"},
    {"%-5d|", {VestaSafeArg(3.9)}, "3    |"},
    {"%c", {VestaSafeArg(65.7)}, "A"},
    {"%x", {VestaSafeArg(1e300)}, c_fmt("%x", 0x80000000u)},
    {"%5s|", {VestaSafeArg(12)}, "12|"},
    {"%10g|", {VestaSafeArg(text)}, "txt|"},
    {"%s", {VestaSafeArg(c4)}, c_fmt("%p", (void *)&c4)},
    {"%d", {VestaSafeArg(c4)}, c_fmt("%p", (void *)&c4)},
    {"%p", {VestaSafeArg(text)}, c_fmt("%p", (const void *)text)},
    {"%@", {VestaSafeArg(nullptr)}, c_fmt("%p", (void *)nullptr)},
    {"%@|%@", {VestaSafeArg(-7), VestaSafeArg(1e-5)}, "-7|1e-05"},
    {"%.*s|", {VestaSafeArg(2.0), VestaSafeArg("abc")}, "|"},
  };
  for (const Case &c : cases)
  {
    std::vector<char> buf(512);
    int n = VestaSafeArg::print_fmt(buf.data(), (int)buf.size(), c.fmt.c_str(), c.args.data(), (int)c.args.size());
    EXPECT_EQ(std::string(buf.data()), c.expect) << c.fmt;
    EXPECT_EQ(n, (int)c.expect.size()) << c.fmt;
    EXPECT_EQ(VestaSafeArg::count_len(c.fmt.c_str(), c.args.data(), (int)c.args.size()), (int)c.expect.size()) << c.fmt;
  }
  // No arguments at all: the format is only copied, so count_len is its length.
  EXPECT_EQ(VestaSafeArg::count_len("%d %@ %%", nullptr, 0), 8);
}

static int mixed_c_ret(char *buf, int size, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = VestaSafeArg::mixed_print_fmt(buf, size, fmt, &ap, -1);
  va_end(ap);
  return r;
}
static void writer_printf(LimitedBufferWriter &w, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  w.avprintf(fmt, ap);
  va_end(ap);
}

TEST(SafeArgFormat, EncodingErrorsGiveEmptyOutput)
{
  // A lone surrogate cannot be converted to a multibyte sequence: the C library reports an error.
  const wchar_t bad[] = {(wchar_t)0xD800, 0};
  char probe[16];
  if (snprintf(probe, sizeof(probe), "%ls", bad) >= 0)
    GTEST_SKIP() << "the C library accepts the sequence";
  char buf[16];
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(mixed_c_ret(buf, sizeof(buf), "ab%ls", bad), 0);
  EXPECT_STREQ(buf, "");

  char wb[8];
  memset(wb, 'x', sizeof(wb));
  LimitedBufferWriter w(wb, 8);
  w.append("ab", 2);
  writer_printf(w, "%ls", bad);
  EXPECT_EQ(w.left, 0);
  EXPECT_EQ(wb[7], 0);
  std::string before(wb, sizeof(wb));
  w.append("zz", 2);
  EXPECT_EQ(std::string(wb, sizeof(wb)), before);
}

TEST(LimitedBufferWriter, EdgesOfTheSpaceLeft)
{
  char buf[4];
  memset(buf, 'x', sizeof(buf));
  LimitedBufferWriter w(buf, 3);
  w.append("abc", 3); // not below the space left: cut with a terminator
  EXPECT_EQ(w.left, 0);
  EXPECT_STREQ(buf, "ab");

  char b2[8];
  LimitedBufferWriter p(b2, 4);
  writer_printf(p, "%s", "abcdef"); // truncated: left drops by the length the C library reports
  EXPECT_EQ(p.left, 4 - 6);
  EXPECT_STREQ(b2, "abc");
  writer_printf(p, "%d", 1);
  EXPECT_STREQ(b2, "abc");

  char b3[8];
  LimitedBufferWriter q(b3, 8);
  writer_printf(q, "%s", "");
  EXPECT_EQ(q.left, 8);
  EXPECT_EQ(q.pos, b3);
}

namespace
{
// One argument of every kind 1..18 with the text of its own form.
struct KindSample
{
  VestaSafeArg arg;
  std::string form;
};
struct KindSamples
{
  Color4 c4{0.5f, 1, 0, 1};
  Color3 c3{0.25f, 1, 0};
  Point2 p2{1, 2};
  Point3 p3{1, 2.5f, -3};
  Point4 p4{1, 2, 3, 4};
  IPoint2 ip2{1, 2};
  IPoint3 ip3{1, -2, 3};
  IPoint4 ip4{1, 2, 3, -4};
  TMatrix tm;
  BBox2 bb2{Point2(0, 1), Point2(2, 3)};
  BBox3 bb3{Point3(0, 1, 2), Point3(3, 4, 5)};
  IBBox2 ibb2{IPoint2(1, 2), IPoint2(3, 4)};
  IBBox3 ibb3{IPoint3(1, 2, 3), IPoint3(4, 5, 6)};
  std::vector<KindSample> s;
  KindSamples()
  {
    float *f = &tm.m[0][0];
    for (int i = 0; i < 12; i++)
      f[i] = (float)i;
    s = {
      {VestaSafeArg("str"), "str"},
      {VestaSafeArg(12), "12"},
      {VestaSafeArg(0.5), "0.5"},
      {VestaSafeArg(E3DCOLOR(255, 128, 0, 255)), "(255,128,0,255)"},
      {VestaSafeArg((void *)0x10), c_fmt("%p", (void *)0x10)},
      {VestaSafeArg(c4), "(0.50,1.00,0.00,1.00)"},
      {VestaSafeArg(c3), "(0.25,1.00,0.00)"},
      {VestaSafeArg(p2), "(1.000,2.000)"},
      {VestaSafeArg(p3), "(1.000,2.500,-3.000)"},
      {VestaSafeArg(p4), "(1.000,2.000,3.000,4.000)"},
      {VestaSafeArg(ip2), "(1,2)"},
      {VestaSafeArg(ip3), "(1,-2,3)"},
      {VestaSafeArg(ip4), "(1,2,3,-4)"},
      {VestaSafeArg(tm), "{(0.000,1.000,2.000) (3.000,4.000,5.000) (6.000,7.000,8.000) (9.000,10.000,11.000)}"},
      {VestaSafeArg(bb2), "(0.000,1.000)-(2.000,3.000)"},
      {VestaSafeArg(bb3), "(0.000,1.000,2.000)-(3.000,4.000,5.000)"},
      {VestaSafeArg(ibb2), "(1,2)-(3,4)"},
      {VestaSafeArg(ibb3), "(1,2,3)-(4,5,6)"},
    };
  }
};
} // namespace

TEST(SafeArgFormat, EveryKindInItsOwnFormAndEveryTag)
{
  KindSamples ks;
  ASSERT_EQ(ks.s.size(), 18u);
  for (size_t i = 0; i < ks.s.size(); i++)
  {
    ASSERT_EQ(ks.s[i].arg.kind, (int)i + 1);
    EXPECT_EQ(fmt_args("%@", {ks.s[i].arg}), ks.s[i].form) << "kind " << i + 1;
  }

  struct Tag
  {
    const char *tag;
    std::vector<int> kinds;
  } tags[] = {{"p2", {8, 11}}, {"p3", {9, 12}}, {"p4", {10, 13}}, {"bb2", {15, 17}}, {"bb3", {16, 18}}, {"tm", {14}},
    {"c4", {4, 6}}, {"c3", {7}}};
  VestaSafeArg nine(9);
  for (const Tag &t : tags)
    for (const KindSample &k : ks.s)
    {
      std::string f = std::string("%~") + t.tag + "%d";
      bool ok = std::find(t.kinds.begin(), t.kinds.end(), k.arg.kind) != t.kinds.end();
      // Accepted: printed in its form; refused: consumed, and the tag stays as text.
      std::string expect = ok ? k.form + "9" : std::string("%~") + t.tag + "9";
      EXPECT_EQ(fmt_args(f.c_str(), {k.arg, nine}), expect) << t.tag << " kind " << k.arg.kind;
    }
}

// The kind columns of the C conversions: which value (or fixed form) each conversion row gets.
TEST(SafeArgFormat, ConversionRowsByKind)
{
  KindSamples ks;
  const void *ptr4 = &ks.c4;
  struct Case
  {
    const char *fmt;
    int kind;
    std::string expect;
  } cases[] = {
    {"[%5d]", 1, "[str]"}, {"[%5d]", 2, "[   12]"}, {"[%5d]", 3, "[    0]"}, {"[%5d]", 4, "[]"}, {"[%5d]", 5, "[" + c_fmt("%p", (void *)0x10) + "]"},
    {"[%5d]", 6, "[" + c_fmt("%p", ptr4) + "]"},
    {"[%5o]", 2, "[   14]"}, {"[%5u]", 3, "[    0]"}, {"[%5X]", 2, "[    C]"}, {"[%5c]", 2, "[    \x0c]"},
    {"[%8.3f]", 1, "[str]"}, {"[%8.3f]", 2, "[  12.000]"}, {"[%8.3f]", 3, "[   0.500]"}, {"[%8.3f]", 4, "[]"},
    {"[%8.3f]", 6, "[" + c_fmt("%p", ptr4) + "]"}, {"[%a]", 2, "[" + c_fmt("%a", 12.0) + "]"},
    {"[%5s]", 1, "[  str]"}, {"[%5s]", 2, "[12]"}, {"[%5s]", 3, "[0.5]"}, {"[%5s]", 4, "[]"},
    {"[%5s]", 6, "[" + c_fmt("%p", ptr4) + "]"},
    {"[%20p]", 1, ""}, // the address of the text, filled in below
    {"[%20p]", 2, "[" + c_fmt("%20p", (void *)12) + "]"}, {"[%20p]", 3, "[0.5]"}, {"[%20p]", 4, "[]"},
    {"[%20p]", 6, "[" + c_fmt("%20p", ptr4) + "]"},
  };
  for (Case &c : cases)
  {
    VestaSafeArg a = ks.s[c.kind - 1].arg;
    if (c.kind == 1 && strcmp(c.fmt, "[%20p]") == 0)
      c.expect = "[" + c_fmt("%20p", (const void *)a.value.s) + "]";
    EXPECT_EQ(fmt_args(c.fmt, {a}), c.expect) << c.fmt << " kind " << c.kind;
  }
  // Kind 0 and kinds above 18 print nothing in any row, and are consumed.
  VestaSafeArg bad0, bad19;
  bad19.kind = 19;
  for (const char *f : {"[%d]%d", "[%f]%d", "[%s]%d", "[%p]%d"})
  {
    EXPECT_EQ(fmt_args(f, {bad0, VestaSafeArg(1)}), "[]1") << f;
    EXPECT_EQ(fmt_args(f, {bad19, VestaSafeArg(1)}), "[]1") << f;
  }
}

// Integer and string conversions over a table of forms and values print what snprintf prints for the
// value of the type the conversion reads, also cut short by small buffers.
TEST(SafeArgFormat, IntegerAndStringFormsMatchSnprintf)
{
  const char *int_forms[] = {"%d", "%i", "%u", "%x", "%X", "[%5d]", "[%-5d]", "[%05d]", "[%-05d]", "[%0-7x]", "%0d",
    "[%20u]", "%ld", "%lld", "%llu", "%lx", "%llX", "%zu", "%zd", "%jd", "%ju", "%td", "%qd", "[%08llX]", "[%64d]", "[%65d]",
    "%+d", "%#x", "%.3d", "%hd", "%hhu", "%o"};
  const int64_t values[] = {0, 1, -1, 42, -42, INT32_MIN, INT32_MAX, (int64_t)UINT32_MAX, INT64_MIN, INT64_MAX,
    (int64_t)1 << 40, -((int64_t)1 << 40), 0xBEEF};
  for (const char *f : int_forms)
    for (int64_t v : values)
    {
      std::string fs = f;
      char conv = fs[fs.find_first_of("diuxXo")];
      bool wide = fs.find_first_of("lzjtq") != std::string::npos;
      bool is_signed = conv == 'd' || conv == 'i';
      std::string expect;
      if (wide)
        expect = is_signed ? c_fmt(f, (long long)v) : c_fmt(f, (unsigned long long)v);
      else
        expect = is_signed ? c_fmt(f, (int)v) : c_fmt(f, (unsigned)v);
      EXPECT_EQ(F(f, v), expect) << f << " of " << v;
    }

  const char *str_forms[] = {"%s", "[%8s]", "[%-8s]", "%.3s", "%.0s", "[%.s]", "[%10.2s]", "[%-10.20s]", "[%-1s]", "%ls"};
  const char *texts[] = {"", "a", "plain text", "m\xc3\xbcller"};
  for (const char *f : str_forms)
    for (const char *t : texts)
    {
      std::string narrow = f;
      if (size_t l = narrow.find('l'); l != std::string::npos)
        narrow.erase(l, 1); // narrow text only, as for "%ls"
      EXPECT_EQ(F(f, t), c_fmt(narrow.c_str(), t)) << f << " of " << t;
    }

  // Cut short: the stored prefix and the count are snprintf's, for every buffer size.
  const char *mixed = "id=%d name=[%-6s] hex=%08x tail %s";
  char full[128];
  int len = snprintf(full, sizeof(full), mixed, -17, "ab", 0xBEEFu, "end");
  for (int size = 1; size <= len + 2; size++)
  {
    std::string got = fmt_args(mixed, {-17, "ab", 0xBEEF, "end"}, size);
    EXPECT_EQ(got, std::string(full, std::min(len, size - 1))) << size;
  }
}
