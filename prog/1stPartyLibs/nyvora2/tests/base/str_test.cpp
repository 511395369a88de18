/*
 * Pins down exact results for NyStr's text helpers, covering splitting, joining, trimming,
 * replacing, text parsing, hex, SHA-1 and argument handling. Where a function has overloads for
 * char, string or view arguments, the same expectations are run through several of them so that
 * they cannot drift apart. Table-driven tests loop over a local array of inputs and wanted
 * results. The tests share no state and can run in any order.
 */
#include <nyvora2/nyStr.h>

#include <gtest/gtest.h>

typedef std::vector<std::string> Strings;

// Copies by length, so a NUL inside a std::string survives; a plain literal passed in is still cut
// at its first NUL.
static std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Only an empty part after the last separator is dropped: "a,b," gives two parts, while ",a" and
// "a,,b" keep their empty ones. Hence "," gives one empty part and "" gives none.
TEST(NyStr, ExplodeKeepsInnerAndLeadingEmptyParts)
{
  struct Case
  {
    std::string text, sep;
    Strings want;
  } cases[] = {
    {"a,b,", ",", {"a", "b"}},
    {",a", ",", {"", "a"}},
    {"a,,b", ",", {"a", "", "b"}},
    {"", ",", {}},
    {",", ",", {""}},
    {"abc", ",", {"abc"}},
    {"x\r\ny\r\n", "\r\n", {"x", "y"}},
    {"k: v\r\n\r\nz", "\r\n", {"k: v", "", "z"}},
    {std::string("a\0b,c", 5), ",", {"a", "c"}}, // a part ends at its NUL
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(NyStr::explode(c.text, c.sep), c.want) << c.text;
    // Rows with a one-character separator also go through the char overloads, which must agree
    // with the string form; "\r\n" has no char equivalent.
    if (c.sep.size() == 1)
    {
      EXPECT_EQ(NyStr::explode(c.text, c.sep[0]), c.want) << c.text;
      EXPECT_EQ(NyStr::explode(std::string_view(c.text), c.sep[0]), c.want) << c.text;
    }
    // Building the set from the wanted list removes order and duplicates but keeps the empty part,
    // so explodeSet must report it too.
    std::set<std::string> wantSet(c.want.begin(), c.want.end());
    EXPECT_EQ(NyStr::explodeSet(c.text, c.sep), wantSet) << c.text;
  }
  EXPECT_EQ(NyStr::explode("a/b", '/'), (Strings{"a", "b"}));
  EXPECT_EQ(NyStr::explodeSet("b,a,b,", ','), (std::set<std::string>{"a", "b"}));
  // An empty separator cannot split, and must end.
  EXPECT_EQ(NyStr::explode(std::string("abc"), std::string()), (Strings{"abc"}));
}

TEST(NyStr, ImplodeFamily)
{
  // A separator appears only once the result holds some text. The leading empty item therefore
  // vanishes without a comma, while the empty item between "a" and "b" leaves two.
  const Strings v{"", "a", "", "b"};
  EXPECT_EQ(NyStr::implode(v, ","), "a,,b");
  EXPECT_EQ(NyStr::implode(v, ','), "a,,b");
  EXPECT_EQ(NyStr::implode(v, ", "), "a, , b");
  struct Case
  {
    // Start index and maximum number of items. The row {1, 4294967295} would give an end of 0 if
    // the two were added in 32 bits, yet must join everything from index 1. A start at or past the
    // size gives an empty string, and {0, 2} joins "" and "a" to "a".
    uint32_t first, count;
    std::string want;
  } cases[] = {
    {1, 4294967295u, "a,,b"}, {4, 1, ""}, {9, 1, ""}, {0, 2, "a"}, {2, 100, "b"}, {1, 1, "a"}, {0, 0, ""},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(NyStr::implode(v, ',', c.first, c.count), c.want) << c.first << " " << c.count;
    EXPECT_EQ(NyStr::implode(v, std::string(","), c.first, c.count), c.want) << c.first << " " << c.count;
  }
  EXPECT_EQ(NyStr::implode(Strings{}, ","), "");
  EXPECT_EQ(NyStr::implode(std::list<std::string>{"x", "", "y"}, ';'), "x;;y");
  EXPECT_EQ(NyStr::implode(std::list<std::string>{"x", "y"}, "--"), "x--y");
  // Sets are joined in their own order: bytewise for std::set, so "A" precedes "a", and without
  // regard to case for NyStrISet.
  EXPECT_EQ(NyStr::implode(std::set<std::string>{"b", "A", "a"}, ';'), "A;a;b");
  EXPECT_EQ(NyStr::implode(std::set<std::string>{"b", "a"}, "+"), "a+b");
  NyStrISet tags{"b", "A"};
  EXPECT_EQ(NyStr::implode(tags, ';'), "A;b");
  EXPECT_EQ(NyStr::implode(tags, "; "), "A; b");
}

// Spellings that differ only in case are one element, and the first one inserted stays. A prefix
// sorts before the longer text, and equal texts are not less than each other, which the ordered
// set relies on.
TEST(NyStr, CaseInsensitiveOrder)
{
  NyStrISet s;
  s.insert("Tag");
  s.insert("tag");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(*s.begin(), "Tag");
  NyStrILess less;
  EXPECT_TRUE(less("ab", "ABC"));
  EXPECT_FALSE(less("ABC", "ab"));
  EXPECT_TRUE(less("Z", "\xe9")); // unsigned bytes
  EXPECT_TRUE(less("[", "a"));     // '[' is below 'a' once letters are lowered
  EXPECT_FALSE(less("a", "A"));
}

// Only space, tab, CR and LF are cut, and only at the ends; vertical tab and form feed stay, as do
// inner blanks.
TEST(NyStr, Trim)
{
  struct Case
  {
    std::string in, want;
  } cases[] = {
    {"\t a b\r\n", "a b"}, {"\v", "\v"}, {" \t\r\n", ""}, {"", ""}, {"\fx\f", "\fx\f"}, {"  x", "x"}, {"x  ", "x"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(NyStr::trim(c.in), c.want);
    EXPECT_EQ(NyStr::trim(std::string_view(c.in)), c.want);
  }
  EXPECT_EQ(NyStr::trim(" c "), "c");
}

// The search resumes behind the inserted text. Replacing "a" by "aa" in "aaa" thus ends with six
// letters instead of matching its own output forever, and matching from the left turns "aaa" into
// "ba" for "aa" to "b".
TEST(NyStr, ReplaceNeverRescansTheReplacement)
{
  EXPECT_EQ(NyStr::replace(std::string("a/b/c"), '/', '\\'), "a\\b\\c");
  EXPECT_EQ(NyStr::replace(std::string("abab"), "ab", "x"), "xx");
  EXPECT_EQ(NyStr::replace(std::string("aaa"), "a", "aa"), "aaaaaa");
  EXPECT_EQ(NyStr::replace(std::string("aaa"), "aa", "b"), "ba");
  EXPECT_EQ(NyStr::replace(std::string("a.b"), '.', "::"), "a::b");
  EXPECT_EQ(NyStr::replace(std::string("Abc"), "a", "x"), "Abc");
  EXPECT_EQ(NyStr::replace(std::string("abc"), std::string(), "x"), "abc"); // empty search ends
  EXPECT_EQ(NyStr::replace(std::wstring(L"aaa"), L"a", L"aa"), L"aaaaaa");
  EXPECT_EQ(NyStr::replace(std::wstring(L"a/b"), L'/', L'\\'), L"a\\b");
  EXPECT_EQ(NyStr::replace(std::wstring(L"a/b"), L'/', std::wstring(L"//")), L"a//b");
}

TEST(NyStr, Begins)
{
  EXPECT_TRUE(NyStr::begins(bytes("abc"), "ab"));
  EXPECT_FALSE(NyStr::begins(bytes("abc"), "abcd"));
  // An empty buffer begins with nothing, not even the empty prefix, although a non-empty buffer
  // does accept it.
  EXPECT_FALSE(NyStr::begins(bytes(""), ""));
  EXPECT_TRUE(NyStr::begins(bytes("abc"), ""));
  EXPECT_FALSE(NyStr::begins(bytes("abc"), nullptr));
  EXPECT_TRUE(NyStr::begins("HTTP/1.1", "HTTP"));
  EXPECT_FALSE(NyStr::begins("HT", "HTTP"));
  EXPECT_FALSE(NyStr::begins(nullptr, "a"));
  EXPECT_FALSE(NyStr::begins("a", nullptr));
}

// Lines split at their first "=", so "b=2=3" has the value "2=3". A line without "=" is dropped, a
// later key replaces an earlier one, blanks are kept, and just one CR before the line end is
// removed.
TEST(NyStr, KeyValueText)
{
  typedef std::map<std::string, std::string> Map;
  EXPECT_EQ(NyStr::strMap(bytes("a=1\r\nb=2=3\nno equals\nb=4")), (Map{{"a", "1"}, {"b", "4"}}));
  EXPECT_EQ(NyStr::strMap(bytes("b=2=3\n")), (Map{{"b", "2=3"}}));
  EXPECT_EQ(NyStr::strMap(bytes("k=\n")), (Map{{"k", ""}}));
  EXPECT_EQ(NyStr::strMap(bytes("k=v\n")), (Map{{"k", "v"}}));
  EXPECT_EQ(NyStr::strMap(bytes("k=")), (Map{{"k", ""}}));
  EXPECT_EQ(NyStr::strMap(bytes("=v\n k = x \r\r\n")), (Map{{"", "v"}, {" k ", " x \r"}}));
  EXPECT_EQ(NyStr::strMap(bytes("")), Map{});
}

// A ";" at the very end of the input adds no cell, but one before a line end does: "a;\nb" starts
// with the row "a", "". An empty line is a row with one empty cell, and CR stays in the cell,
// unlike in strMap.
TEST(NyStr, TableText)
{
  typedef std::vector<Strings> Rows;
  struct Case
  {
    std::string in;
    Rows want;
  } cases[] = {
    {"a;b\nc", {{"a", "b"}, {"c"}}},
    {"a;b;", {{"a", "b"}}},
    {"a;;b\n", {{"a", "", "b"}}},
    {"a;\nb", {{"a", ""}, {"b"}}},
    {"\n\nx", {{""}, {""}, {"x"}}},
    {"a\r\nb\r\n", {{"a\r"}, {"b\r"}}},
    {"", {}},
    {";", {{""}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NyStr::strTable(bytes(c.in)), c.want) << c.in;
}

TEST(NyStr, HexAndSha1)
{
  // Each byte becomes two lower-case digits with its leading zero: 1 gives "01" and 171 gives
  // "ab".
  const uint8_t b[] = {1, 171, 0, 255};
  EXPECT_EQ(NyStr::hexString(b, 2), "01ab");
  EXPECT_EQ(NyStr::hexString(b, 4), "01ab00ff");
  EXPECT_EQ(NyStr::hexString(b, 0), "");
  EXPECT_STREQ(NyStr::hexChars, "0123456789abcdef");

  // Published FIPS 180 test vectors.
  struct Case
  {
    std::string in, want;
  } cases[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NyStr::sha1String(c.in.data(), c.in.size()), c.want);

  // The digest vector starts with the wrong size and content to show that sha1 replaces it with 20
  // bytes instead of appending. The second call reuses it with a null pointer, which is valid for
  // length 0.
  std::vector<uint8_t> digest(3, 9);
  NyStr::sha1("abc", 3, digest);
  ASSERT_EQ(digest.size(), 20u);
  EXPECT_EQ(NyStr::hexString(digest.data(), digest.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  NyStr::sha1(nullptr, 0, digest);
  EXPECT_EQ(NyStr::hexString(digest.data(), digest.size()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// A larger unit takes over once the value exceeds half of it: 512 stays "512.0B", while 513 / 1024
// prints as "0.5KB". Negative numbers stay in bytes, and sizes beyond GB keep growing in that
// unit.
TEST(NyStr, BytesString)
{
  struct Case
  {
    int64_t n;
    const char *want;
  } cases[] = {
    {1536, "1.5KB"}, {600, "0.6KB"}, {100, "100.0B"}, {3221225472LL, "3.0GB"}, {536870912, "512.0MB"},
    {512, "512.0B"}, {513, "0.5KB"}, {0, "0.0B"}, {-5000, "-5000.0B"}, {1048576LL * 1024 * 1024 * 5, "5120.0GB"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NyStr::bytesString(c.n, "GB", "MB", "KB", "B"), c.want) << c.n;
  EXPECT_EQ(NyStr::bytesString(2048, "GB/s", "MB/s", "KB/s", "B/s"), "2.0KB/s");
}

TEST(NyStr, CommandLine)
{
  EXPECT_EQ(NyStr::screenCmdLineParam(nullptr), "");
  EXPECT_EQ(NyStr::screenCmdLineParam(""), "");
  // Only a space triggers the quotes; a tab or an apostrophe passes through unchanged.
  EXPECT_EQ(NyStr::screenCmdLineParam("b c"), "'b c'");
  EXPECT_EQ(NyStr::screenCmdLineParam("a\tb"), "a\tb");
  EXPECT_EQ(NyStr::screenCmdLineParam("it's"), "it's");

  // The empty argument vanishes from the joined line, and so does the closing null when the count
  // of 6 includes it. The last parameter is the index to start from.
  const char *argv[] = {"prog", "a", "b c", "", "d", nullptr};
  EXPECT_EQ(NyStr::getCmdLineString(argv, 5, 1), "a 'b c' d");
  EXPECT_EQ(NyStr::getCmdLineString(argv, 5, 5), "");
  EXPECT_EQ(NyStr::getCmdLineString(argv, 6, 2), "'b c' d");
  EXPECT_EQ(NyStr::getCmdLineString(argv, 5, 0), "prog a 'b c' d");
  EXPECT_EQ(NyStr::getCmdLineString(nullptr, 5, 0), "");
}

TEST(NyStr, UriArray)
{
  // The old "ids[1]" must be overwritten and the unrelated key left alone.
  std::map<std::string, std::string> m{{"keep", "1"}, {"ids[1]", "old"}};
  const char *xy[] = {"x", "y"};
  EXPECT_TRUE(NyStr::uriArray(m, "ids", xy, 2));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"keep", "1"}, {"ids[0]", "x"}, {"ids[1]", "y"}}));

  std::map<std::string, std::string> m2;
  // A null element makes the call return false, but the entry stored before it stays in the map.
  const char *xnull[] = {"x", nullptr};
  EXPECT_FALSE(NyStr::uriArray(m2, "ids", xnull, 2));
  EXPECT_EQ(m2, (std::map<std::string, std::string>{{"ids[0]", "x"}}));
  EXPECT_TRUE(NyStr::uriArray(m2, "z", nullptr, 0));
  EXPECT_EQ(m2.size(), 1u);
}
