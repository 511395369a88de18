#include <baseUtil/vestaString.h>
#include <baseUtil/simpleString.h>
#include <kernel/vestaAssert.h>
#include <kernel/stackHlp.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace
{
String make(const char *s)
{
  String r;
  r.setStr(s);
  return r;
}

int call_cvprintf(String &s, int reserve, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = s.cvprintf(reserve, fmt, ap);
  va_end(ap);
  return r;
}
int call_cvprintf_at(String &s, int at, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = s.cvprintf(at, 0, fmt, ap);
  va_end(ap);
  return r;
}
int call_cvaprintf(String &s, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int r = s.cvaprintf(4, fmt, ap);
  va_end(ap);
  return r;
}
} // namespace

TEST(String, EmptyAndFirstStorage)
{
  String s;
  EXPECT_EQ(s.size(), 0);
  EXPECT_STREQ(s.str(), "");
  EXPECT_EQ(s.getMem(), strmem);
  EXPECT_EQ(s.append("x", 1), 0);
  EXPECT_EQ(s.capacity(), 64);
  EXPECT_EQ(s.size(), 2);

  String h;
  std::string hundred(100, 'h');
  EXPECT_EQ(h.append(hundred.c_str()), 0);
  EXPECT_EQ(h.capacity(), 101);
  EXPECT_EQ(h.length(), 100);

  String z;
  EXPECT_EQ(z.append("abc", 0), -1);
  EXPECT_EQ(z.size(), 0);
  EXPECT_EQ(z.append(nullptr), -1);
  EXPECT_EQ(make("ab").append("", 0), 2);
}

TEST(String, InsertClampsPosition)
{
  struct Case
  {
    const char *text;
    int at;
    const char *src;
    int n;
    const char *expected;
    int result;
  } cases[] = {
    {"xyz", -5, "ab", 2, "abxyz", 0},
    {"xyz", 99, "ab", 2, "xyzab", 3},
    {"xyz", 3, "ab", 2, "xyzab", 3},
    {"xyz", 1, nullptr, 3, "x   yz", 1},
    {"xyz", 1, "ab", 0, "xyz", 1},
    {"", 7, "ab", 2, "ab", 0},
    {"", 0, nullptr, 2, "  ", 0},
  };
  for (const Case &c : cases)
  {
    String s = make(c.text);
    EXPECT_EQ(s.insert(c.at, c.src, c.n), c.result) << c.text << " at " << c.at;
    EXPECT_STREQ(s.str(), c.expected);
    EXPECT_EQ(s.size(), (intptr_t)strlen(c.expected) + (strlen(c.expected) ? 1 : 0));
  }
}

TEST(String, SelfInsertAndSetStrFromOwnText)
{
  String s = make("abcdef");
  s.insert(0, s.str() + 3, 3);
  EXPECT_STREQ(s.str(), "defabcdef");
  s.setStr(s.str() + 3);
  EXPECT_STREQ(s.str(), "abcdef");
  s.setStr("");
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.capacity(), 64); // storage kept
  s.setStr(nullptr);
  EXPECT_EQ(s.size(), 0);
}

TEST(String, Replace)
{
  struct Case
  {
    const char *text, *from, *to, *expected;
  } cases[] = {
    {"abab", "ab", "X", "XX"},
    {"aab", "ab", "X", "aX"},
    {"", "ab", "X", ""},
    {"", "", "X", "X"},
    {"abc", "", "-", "-a-b-c-"},
    {"aaaa", "aa", "a", "aa"},
    {"abc", "abc", "", ""},
    {"hello world", "o", "0", "hell0 w0rld"},
  };
  for (const Case &c : cases)
  {
    String s = make(c.text);
    s.replace(c.from, c.to);
    EXPECT_STREQ(s.str(), c.expected) << c.text << " / " << c.from;
    EXPECT_EQ(s.size(), (intptr_t)(strlen(c.expected) ? strlen(c.expected) + 1 : 0));
  }
}

TEST(String, ReplaceAll)
{
  struct Case
  {
    const char *text, *from, *to, *expected;
  } cases[] = {
    {"abc", "", "X", "abc"},
    {"aaa", "aa", "b", "ba"},
    {"abab", "ab", "X", "XX"},
    {"abc", "abc", "", ""},
    {"xabcab", "ab", "--", "x--c--"},
    {"ab", "abc", "X", "ab"},
  };
  for (const Case &c : cases)
  {
    String s = make(c.text);
    s.replaceAll(c.from, c.to);
    EXPECT_STREQ(s.str(), c.expected) << c.text << " / " << c.from;
    EXPECT_EQ(s.size(), (intptr_t)(strlen(c.expected) ? strlen(c.expected) + 1 : 0));
  }
}

TEST(String, PrefixAndSuffix)
{
  struct Case
  {
    const char *text, *probe;
    bool prefix, suffix;
  } cases[] = {
    {"abc", "", true, true},
    {"", "", true, true},
    {"ab", "abc", false, false},
    {"abc", "ab", true, false},
    {"abc", "bc", false, true},
    {"abc", "abc", true, true},
  };
  for (const Case &c : cases)
  {
    String s = make(c.text);
    EXPECT_EQ(s.prefix(c.probe), c.prefix) << c.text << " " << c.probe;
    EXPECT_EQ(s.suffix(c.probe), c.suffix) << c.text << " " << c.probe;
  }
}

TEST(String, FindCharacter)
{
  String b = make("banana");
  EXPECT_EQ(b.find('a', nullptr, false), b.str() + 5);
  EXPECT_EQ(b.find('a', b.str() + 5, false), b.str() + 3);
  EXPECT_EQ(b.find('b', b.str() + 1, false), b.str());
  EXPECT_EQ(b.find('a'), b.str() + 1);
  EXPECT_EQ(b.find('a', b.str() + 2), b.str() + 3);
  EXPECT_EQ(b.find('z'), nullptr);
  // Backward with no start begins just before the terminator, so the terminator itself is not found.
  EXPECT_EQ(b.find('\0', nullptr, false), nullptr);
  EXPECT_EQ(b.find('\0'), nullptr);
  String e;
  EXPECT_EQ(e.find('a'), nullptr);
  EXPECT_EQ(e.find('a', nullptr, false), nullptr);
}

TEST(String, FindSubstringBackwardIsReportedAndSearchesForward)
{
  static int calls;
  static std::string cond;
  calls = 0;
  vgs_assertion_handler_t prev = vgs_assertion_handler;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *c, const char *, const VestaSafeArg *, int) {
    calls++;
    cond = c;
    return false;
  };
  String s = make("one two one");
  EXPECT_EQ(s.find("one", s.str() + 1), s.str() + 8);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(s.find("one", nullptr, false), s.str());
  vgs_assertion_handler = prev;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cond, "forward==true");
  EXPECT_EQ(s.find("three"), nullptr);
}

TEST(String, EngineFormatting)
{
  String f(0, "%d-%s", 5, "x");
  EXPECT_STREQ(f.str(), "5-x");
  EXPECT_EQ(f.getMem(), strmem); // moved from midmem by the formatting constructor

  String s(midmem);
  s.setStr("old text");
  EXPECT_EQ(s.ctor_vprintf(0, "%s", nullptr, 0), 2);
  EXPECT_EQ(s.getMem(), strmem);

  String p = make("replace me");
  EXPECT_EQ(p.printf(0, "%03d", 7), 3);
  EXPECT_STREQ(p.str(), "007");
  EXPECT_EQ(p.size(), 4);
  EXPECT_EQ(p.aprintf(0, "+%s", "x"), 2);
  EXPECT_STREQ(p.str(), "007+x");

  VestaSafeArg arg(42);
  String at = make("ab");
  EXPECT_EQ(at.vprintf(1, 0, "[%d]", &arg, 1), 4);
  EXPECT_STREQ(at.str(), "a[42]b");
  String empty;
  EXPECT_EQ(empty.vprintf(5, 0, "", nullptr, 0), 0);
  EXPECT_EQ(empty.size(), 0);

  String e;
  EXPECT_EQ(e.printf(0, ""), 0);
  EXPECT_STREQ(e.str(), "");
}

TEST(String, AppendFormattedAtFirstZeroByte)
{
  String s = make("abcd");
  s[2] = 0; // embedded terminator: "ab" as a C string
  EXPECT_EQ(s.aprintf(0, "%d", 9), 1);
  EXPECT_STREQ(s.str(), "ab9");
  EXPECT_EQ(s.size(), 4);
}

TEST(String, CLibraryFormatting)
{
  String s;
  EXPECT_EQ(call_cvprintf(s, 2, "%s=%d", "key", 12345), 9);
  EXPECT_STREQ(s.str(), "key=12345");
  EXPECT_EQ(s.size(), 10);
  EXPECT_EQ(call_cvprintf(s, 100, "%d", 1), 1);
  EXPECT_STREQ(s.str(), "1");
  EXPECT_EQ(call_cvprintf_at(s, 0, "<%s>", "x"), 3);
  EXPECT_STREQ(s.str(), "<x>1");
  EXPECT_EQ(call_cvaprintf(s, "%c%c", 'y', 'z'), 2);
  EXPECT_STREQ(s.str(), "<x>1yz");
  EXPECT_EQ(call_cvprintf_at(s, 2, "%s", ""), 0);
  EXPECT_STREQ(s.str(), "<x>1yz");
}

TEST(String, CaseChanges)
{
  vd_init_local_conv();
  String s = make("MiXeD 123");
  EXPECT_STREQ(s.toLower().str(), "mixed 123");
  EXPECT_STREQ(s.toUpper().str(), "MIXED 123");
  String e;
  e.toUpper();
  EXPECT_EQ(e.size(), 0);
}

TEST(String, ComparisonsAndConcatenation)
{
  String a("abc"), b("abd");
  EXPECT_TRUE(a == "abc");
  EXPECT_TRUE(a < b);
  String c = a + "-" + b;
  EXPECT_STREQ(c.str(), "abc-abd");
  c += 'x';
  EXPECT_EQ(c.length(), 8);
  String copy(c);
  EXPECT_TRUE(copy == c);
  String fromLen("abcdef", 3);
  EXPECT_STREQ(fromLen.str(), "abc");
}

TEST(String, CallStackText)
{
  void *stack[8];
  int n = stackhlp_fill_stack(stack, 8, 0);
  ASSERT_GT(n, 0);
  String s = stackhlp_get_call_stack_str(stack, 8);
  char expected[8188];
  stackhlp_get_call_stack(expected, sizeof(expected), stack, 8);
  EXPECT_STREQ(s.str(), expected);
  EXPECT_EQ(s.length(), (int)strlen(expected));
  EXPECT_EQ(s.getMem(), strmem);
}

TEST(SimpleString, OwnsACopy)
{
  char text[] = "hello";
  SimpleString s(text);
  text[0] = 'j';
  EXPECT_STREQ(s.str(), "hello");
  const char *p = s.get();
  s = p; // the same pointer: nothing happens
  EXPECT_EQ(s.get(), p);
  s = s.get() + 2; // a part of its own copy
  EXPECT_STREQ(s.str(), "llo");
  s = "";
  EXPECT_EQ(s.get(), nullptr);
  EXPECT_STREQ(s.str(), "");
  s = nullptr;
  EXPECT_TRUE(s.empty());

  SimpleString a("x"), b(a);
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a == b);
  SimpleString c(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_STREQ(c.str(), "x");
  SimpleString part("abcdef", 2);
  EXPECT_STREQ(part.str(), "ab");
  EXPECT_EQ(part.length(), 2);

  char buf[32];
  VestaSafeArg args[] = {VestaSafeArg(part), VestaSafeArg(SimpleString())};
  VestaSafeArg::print_fmt(buf, sizeof(buf), "[%s][%s]", args, 2);
  EXPECT_STREQ(buf, "[ab][]");
}

// Appends in place and through the general insert give the same text, count and storage growth.
TEST(String, AppendsMatchInsertAtTheEnd)
{
  String fast, general;
  std::string model;
  uint32_t x = 7;
  for (int step = 0; step < 3000; step++)
  {
    x = x * 1103515245 + 12345;
    int kind = (int)(x >> 16) % 6;
    int pos = general.length();
    switch (kind)
    {
      case 0:
      {
        char c = char('a' + step % 26);
        fast += c;
        general.insert(pos, &c, 1);
        model += c;
        break;
      }
      case 1:
      {
        const char *w = (step % 3) ? "word" : "";
        fast += w;
        general.insert(pos, w, (int)strlen(w));
        model += w;
        break;
      }
      case 2:
        fast.append(nullptr, 3); // spaces
        general.insert(pos, nullptr, 3);
        model += "   ";
        break;
      case 3:
      {
        // A piece of the string's own text, the terminator included when there is one.
        unsigned n = fast.length() < 5 ? (unsigned)fast.length() : 5u;
        unsigned len = fast.size() > 0 ? n + 1 : 0u;
        std::string piece(fast.str() + fast.length() - n, len);
        fast.append(fast.str() + fast.length() - n, (int)len);
        general.insert(pos, piece.data(), (int)len);
        model += piece;
        break;
      }
      case 4:
        fast.append("xyz", 0);
        fast.append(nullptr);
        break;
      default:
      {
        String other = make("tail");
        fast += other;
        general.insert(pos, "tail", 4);
        model += "tail";
        break;
      }
    }
    ASSERT_EQ(fast.size(), general.size()) << step;
    ASSERT_EQ(fast.capacity(), general.capacity()) << step;
    ASSERT_EQ(std::string(fast.data(), (size_t)fast.size()), std::string(general.data(), (size_t)general.size())) << step;
    ASSERT_EQ(fast.length(), (int)model.size()) << step;
    ASSERT_EQ(memcmp(fast.str(), model.data(), model.size()), 0) << step;
    if (fast.size() > 0)
    {
      ASSERT_EQ(fast[fast.size() - 1], 0) << step;
    }
  }
}

TEST(String, AppendReturnsWhereTheTextStarts)
{
  String s;
  EXPECT_EQ(s.append("ab", 2), 0);
  EXPECT_EQ(s.append("cd", 2), 2);
  EXPECT_EQ(s.append("", 0), 4);
  s += 'e';
  EXPECT_STREQ(s.str(), "abcde");
  EXPECT_EQ(s.length(), 5);
}
