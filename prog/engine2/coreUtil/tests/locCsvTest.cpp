#include "locTestUtil.h"

#include <map>
#include <random>
#include <sstream>

namespace
{
// Receiver that keeps what the parsers deliver.
struct Rec final : ICsvParserCB
{
  std::map<std::string, int> ids;
  std::vector<std::string> keys;
  std::map<std::pair<int, int>, std::string> vals; // (key id, language index) -> text
  int reserved = -1;

  void allocateColumns(int) override {}
  int getCount(bool) override { return (int)keys.size(); }
  char *addKey(int, int len) override { return (char *)malloc(len); }
  int getKey(const char *key, bool) override
  {
    auto it = ids.find(key);
    return it == ids.end() ? -1 : it->second;
  }
  void onKeyProcessed(int, char *key, bool) override
  {
    ids[key] = (int)keys.size();
    keys.push_back(key);
    free(key);
  }
  char *addValue(int, int len, int) override
  {
    pending.assign(len, '\x7f');
    return pending.data();
  }
  void onValueProcessed(int id, char *text) override { vals[{id, langOf(text)}] = text; }
  void reserve(int rows) override { reserved = rows; }

  // The language index rides along from addValue.
  std::string pending;
  int lastLang = -1;
  int langOf(const char *) const { return lastLang; }

  std::string text(const std::string &key, int lang = -1) const
  {
    auto it = ids.find(key);
    if (it == ids.end())
      return "<nokey>";
    auto v = vals.find({it->second, lang});
    return v == vals.end() ? "<notext>" : v->second;
  }
};

// Receiver handing every call to a Rec, which learns the language of each value on the way.
struct RecForwarder : ICsvParserCB
{
  Rec r;
  void allocateColumns(int c) override { r.allocateColumns(c); }
  int getCount(bool f) override { return r.getCount(f); }
  char *addKey(int id, int len) override { return r.addKey(id, len); }
  int getKey(const char *k, bool f) override { return r.getKey(k, f); }
  void onKeyProcessed(int id, char *k, bool f) override { r.onKeyProcessed(id, k, f); }
  char *addValue(int id, int len, int l) override
  {
    r.lastLang = l;
    return r.addValue(id, len, l);
  }
  void onValueProcessed(int id, char *t) override { r.onValueProcessed(id, t); }
  void reserve(int rows) override { r.reserve(rows); }
};

// Full receiver: remembers the language of each value.
struct FullRec final : RecForwarder
{
  int lang = -1;
};

struct RecSingle final : RecForwarder
{
};

bool parse(const std::string &csv, int col, RecSingle &rec, bool skip_header)
{
  return LocalizationTable::parseCsvV2(csv.data(), (int)csv.size(), col, rec, skip_header);
}

class LocCsvTest : public LocTest
{};
} // namespace

TEST_F(LocCsvTest, HeaderColumnSearch)
{
  const std::string hdr = "Key;\"<English>\";German (DE);Fr<French>;english;\"Rus;sian\"\nk;a;b;c;d;e\n";
  struct Case
  {
    const char *lang;
    int col;
  } cases[] = {
    {"English", 0}, {"German", 1}, {"French", 2}, {"Fr", 2}, {"english", 3}, {"Rus;sian", 4}, {"Russian", -1},
    {"Key", -1}, {"Spanish", -1},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(LocalizationTable::getColForLang(hdr.data(), (int)hdr.size(), c.lang), c.col) << c.lang;
    std::string bom = "\xEF\xBB\xBF" + hdr;
    EXPECT_EQ(LocalizationTable::getColForLang(bom.data(), (int)bom.size(), c.lang), c.col) << "BOM " << c.lang;
  }
  EXPECT_EQ(LocalizationTable::getColForLang("", 0, "English"), -1);
  EXPECT_EQ(LocalizationTable::getColForLang("\nKey;English\n", 13, "English"), -1);
  EXPECT_EQ(LocalizationTable::getColForLang("Key;English(US)", 15, "English"), 0); // no row end at all
  EXPECT_EQ(LocalizationTable::getColForLang(nullptr, 10, "English"), -1);
}

TEST_F(LocCsvTest, CellSyntax)
{
  struct Case
  {
    const char *csv;
    const char *key;
    const char *text;
  } cases[] = {
    {"k;plain\n", "k", "plain"},
    {"k;\"a;b\"\n", "k", "a;b"},
    {"k;\"say \"\"hi\"\"\"\n", "k", "say \"hi\""},
    {"k;\"two\nlines\"\n", "k", "two\nlines"},
    {"k;\"cr\r\nlf\"\n", "k", "cr\r\nlf"},
    {"k;a\\tb\n", "k", "a\tb"},
    {"k;a\\nb\\rc\n", "k", "a\nb\rc"},
    {"k;a\\qb\n", "k", "a\\qb"},
    {"k;a\\\\nb\n", "k", "a\\\nb"},
    {"k;\"q\\tq\"\n", "k", "q\tq"},
    {"k;in\"side\n", "k", "in\"side"},
    {"k\n", "k", ""},
    {"k;\n", "k", ""},
    {"k;x;y;z\n", "k", "x"},
    {"k;v\r\n", "k", "v"},
    {"k;v\r", "k", "v"},
    {"k\\t;v\n", "k\t", "v"},
    {"\"k;1\";v\n", "k;1", "v"},
  };
  for (const Case &c : cases)
  {
    RecSingle rec;
    EXPECT_TRUE(parse(c.csv, 0, rec, false)) << c.csv;
    EXPECT_EQ(rec.r.text(c.key), c.text) << c.csv;
  }
}

TEST_F(LocCsvTest, ColumnsRowsAndBlankLines)
{
  const std::string csv = "Key;English;German\n\nk1;one;eins\nk2;two\n;orphan;x\nk3;;drei\nk4;\"multi\nline\";vier\nk5;five;fünf";
  for (int col : {0, 1})
  {
    RecSingle rec;
    EXPECT_TRUE(parse(csv, col, rec, true)) << col;
    EXPECT_EQ(rec.r.keys.size(), 5u);
    EXPECT_EQ(rec.r.text("k1"), col ? "eins" : "one");
    EXPECT_EQ(rec.r.text("k2"), col ? "" : "two");
    EXPECT_EQ(rec.r.text("k3"), col ? "drei" : "");
    EXPECT_EQ(rec.r.text("k4"), col ? "vier" : "multi\nline");
    EXPECT_EQ(rec.r.text("k5"), col ? "fünf" : "five"); // last row without row end
    EXPECT_EQ(rec.r.text(""), "<nokey>");
  }
  // The same data with a byte order mark.
  RecSingle bom;
  EXPECT_TRUE(parse("\xEF\xBB\xBF" + csv, 1, bom, true));
  EXPECT_EQ(bom.r.text("k4"), "vier");
  // Without header skipping the header row is a key like any other.
  RecSingle nohdr;
  EXPECT_TRUE(parse(csv, 0, nohdr, false));
  EXPECT_EQ(nohdr.r.text("Key"), "English");

  // Quotes inside unquoted cells open no quoted region: no row is lost to them.
  const std::string stray = "Key;English;German\nk1;in\"side;x\"y\nk2;two;zw\"ei\nk3;three;drei\n";
  for (int col : {0, 1})
  {
    RecSingle rec;
    EXPECT_TRUE(parse(stray, col, rec, true)) << col;
    EXPECT_EQ(rec.r.text("k1"), col ? "x\"y" : "in\"side");
    EXPECT_EQ(rec.r.text("k2"), col ? "zw\"ei" : "two");
    EXPECT_EQ(rec.r.text("k3"), col ? "drei" : "three");
  }
}

TEST_F(LocCsvTest, EmptyAndHeaderOnlyData)
{
  RecSingle rec;
  EXPECT_TRUE(LocalizationTable::parseCsvV2("", 0, 0, rec, false));
  EXPECT_FALSE(LocalizationTable::parseCsvV2("", 0, 0, rec, true));
  EXPECT_FALSE(parse("Key;English\n", 0, rec, true));
  EXPECT_FALSE(parse("Key;English", 0, rec, true));
  EXPECT_FALSE(parse("\xEF\xBB\xBF", 0, rec, true));
  EXPECT_TRUE(parse("\xEF\xBB\xBF", 0, rec, false));
  EXPECT_TRUE(rec.r.keys.empty());
}

TEST_F(LocCsvTest, TruncatedDataReportsAndKeepsEarlierRows)
{
  struct Case
  {
    const char *csv;
    int col;
    const char *msg;
  } cases[] = {
    {"a;1\nb", 0, "unexpected end in row 2 (b), "},
    {"a;1\nb;", 0, "unexpected end in row 2 (b), "},
    {"a;1;2\nb;x", 1, "unexpected end in row 2 (b), lang column 1, "},
    {"a;1\nb;\"open", 0, "Non-paired quotation marks in row 2 (b), "},
    {"a;1\nb;x;\"open", 0, "Non-paired quotation marks in row 2 (b), "},
  };
  for (const Case &c : cases)
  {
    LocHarness::clear();
    RecSingle rec;
    EXPECT_FALSE(parse(c.csv, c.col, rec, false)) << c.csv;
    EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_ERR, c.msg), 1) << c.csv;
    EXPECT_EQ(rec.r.text("a"), c.col ? "2" : "1") << c.csv;
  }
}

TEST_F(LocCsvTest, DuplicateKeysAndHook)
{
  const std::string csv = "k;first\nk;second\n";
  RecSingle later;
  EXPECT_TRUE(parse(csv, 0, later, false));
  EXPECT_EQ(later.r.text("k"), "second");

  ves_on_duplicate_loc_key = [](const char *) { return false; };
  RecSingle first;
  EXPECT_TRUE(parse(csv, 0, first, false));
  EXPECT_EQ(first.r.text("k"), "first");
  EXPECT_EQ(first.r.keys.size(), 1u);
}

TEST_F(LocCsvTest, KeyLengthLimits)
{
  std::string k255(255, 'x'), k256(256, 'y'), k5000(5000, 'z');
  RecSingle ok;
  EXPECT_TRUE(parse(k255 + ";v\n", 0, ok, false));
  EXPECT_EQ(ok.r.text(k255), "v");
  EXPECT_TRUE(LocHarness::fatals.empty());

  RecSingle bad;
  EXPECT_FALSE(parse("a;1\n" + k256 + ";v\n", 0, bad, false));
  EXPECT_TRUE(LocHarness::fatalContains("Too long key in CSV, len = 256, key = " + k256));
  EXPECT_EQ(bad.r.text("a"), "1");

  LocHarness::clear();
  RecSingle huge;
  EXPECT_FALSE(parse(k5000 + ";v\n", 0, huge, false));
  EXPECT_TRUE(LocHarness::fatalContains("key longer than 4096 bytes in CSV"));

  // Escape pairs count as one byte.
  std::string esc;
  for (int i = 0; i < 255; i++)
    esc += "\\t";
  RecSingle e;
  EXPECT_TRUE(parse(esc + ";v\n", 0, e, false));
  EXPECT_EQ(e.r.text(std::string(255, '\t')), "v");

  LocHarness::clear();
  std::string hdr = "Key;" + k256 + ";English\n";
  EXPECT_EQ(LocalizationTable::getColForLang(hdr.data(), (int)hdr.size(), "English"), 1);
  EXPECT_TRUE(LocHarness::hasAssert("l<MAX_KEY_LEN"));
}

TEST_F(LocCsvTest, FullParserColumnsAndLastRow)
{
  const std::string csv = "Key;English;German;French\nk1;one;eins;un\nk2;two;;deux\nk3;three\nk4;\"fo;ur\";vier;quatre";
  int cols[] = {2, 0, -1}; // language 0 German, 1 English, 2 absent
  FullRec rec;
  EXPECT_TRUE(LocalizationTable::parseCsvV2Full(csv.data(), (int)csv.size(), cols, 3, rec, true));
  EXPECT_EQ(rec.r.reserved, 4);
  EXPECT_EQ(rec.r.text("k1", 0), "un");
  EXPECT_EQ(rec.r.text("k1", 1), "one");
  EXPECT_EQ(rec.r.text("k1", 2), "<notext>");
  EXPECT_EQ(rec.r.text("k2", 0), "deux");
  EXPECT_EQ(rec.r.text("k3", 1), "three");
  EXPECT_EQ(rec.r.text("k3", 0), ""); // fewer cells: an empty text
  EXPECT_EQ(rec.r.text("k4", 1), "fo;ur"); // last row without row end is kept
  EXPECT_EQ(rec.r.text("k4", 0), "quatre");

  int none[] = {-1, -1};
  FullRec empty;
  EXPECT_FALSE(LocalizationTable::parseCsvV2Full(csv.data(), (int)csv.size(), none, 2, empty, true));
  EXPECT_EQ(LocHarness::logsWith(LOGLEVEL_ERR, "parseCsvV2Full found no required translations"), 1);

  // An unclosed quote swallows the rest of the data: the rows before it stay.
  const std::string open = "Key;English\nk;v\nk2;\"never closed\nk3;w\n";
  FullRec o;
  int c0[] = {0};
  EXPECT_TRUE(LocalizationTable::parseCsvV2Full(open.data(), (int)open.size(), c0, 1, o, true));
  EXPECT_EQ(o.r.text("k", 0), "v");
  EXPECT_EQ(o.r.text("k3", 0), "<nokey>");

  // A last row that opens a quote and never closes it: reported, and the parse still succeeds.
  const std::string tail = "Key;English\nk;v\nk2;\"open";
  FullRec t;
  LocHarness::clear();
  EXPECT_TRUE(LocalizationTable::parseCsvV2Full(tail.data(), (int)tail.size(), c0, 1, t, true));
  ASSERT_TRUE(LocHarness::hasAssert("ptr < buffer + len"));
  EXPECT_EQ(LocHarness::asserts.back().msg.rfind("Non-paired quotation marks in csv file ", 0), 0u);
  EXPECT_EQ(t.r.text("k", 0), "v");
  EXPECT_EQ(t.r.text("k2", 0), "<notext>");
}

// Every prefix of a valid file parses without reading past its end (the sanitizers watch) and
// without crashing; the rows fully inside the prefix are delivered.
TEST_F(LocCsvTest, EveryTruncationIsBounded)
{
  const std::string csv = "\xEF\xBB\xBFKey;English;German\nk1;\"a;\"\"b\"\"\nc\";x\\ty\nk2;plain;\"q\"\r\nk3;v\\n;w\n";
  for (size_t n = 0; n <= csv.size(); n++)
  {
    std::vector<char> exact(csv.begin(), csv.begin() + n); // heap block of exactly n bytes
    for (int col : {0, 1, 2})
    {
      RecSingle rec;
      LocalizationTable::parseCsvV2(exact.data(), (int)n, col, rec, col != 2);
      FullRec full;
      int cols[] = {0, 1};
      LocalizationTable::parseCsvV2Full(exact.data(), (int)n, cols, 2, full, true);
      LocalizationTable::getColForLang(exact.data(), (int)n, "German");
    }
  }
  SUCCEED();
}

// Against Python's csv module on data without backslash escapes.
TEST_F(LocCsvTest, MatchesPythonCsvModule)
{
  if (!has_python())
    GTEST_SKIP() << "no /usr/bin/python3";
  std::mt19937 rng(1234);
  auto word = [&](bool allow_special) {
    static const char *parts[] = {"a", "b", "Zz", " ", "x y", "é", "1", "-", "!"};
    static const char *special[] = {";", "\"", "\n", "\r\n", "\"\""};
    std::string s;
    int n = 1 + rng() % 4;
    for (int i = 0; i < n; i++)
      s += (allow_special && rng() % 4 == 0) ? special[rng() % 5] : parts[rng() % 9];
    return s;
  };
  auto cell = [&](bool is_key) {
    std::string w = word(!is_key);
    bool needs_quotes = w.find_first_of(";\"\r\n") != std::string::npos;
    if (!needs_quotes && rng() % 3)
      return w;
    std::string q = "\"";
    for (char c : w)
      q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  std::string csv = "Key;English;German;French\n";
  for (int r = 0; r < 300; r++)
  {
    csv += "key" + std::to_string(r) + (rng() % 5 == 0 ? cell(true) : std::string());
    int cells = rng() % 4;
    for (int c = 0; c < cells; c++)
      csv += ";" + cell(false);
    csv += rng() % 4 ? "\n" : "\r\n";
  }
  const char *script = "import csv, io, sys\n"
                       "data = sys.stdin.buffer.read().decode('utf-8')\n"
                       "rows = list(csv.reader(io.StringIO(data, newline=''), delimiter=';'))\n"
                       "for row in rows[1:]:\n"
                       "  if not row or not row[0]: continue\n"
                       "  vals = [(row[i+1] if i+1 < len(row) else '') for i in range(3)]\n"
                       "  print('\\t'.join(x.encode('utf-8').hex() for x in [row[0]] + vals))\n";
  std::string out = run_python(script, csv);
  ASSERT_FALSE(out.empty());

  auto unhex = [](const std::string &h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      s += (char)strtol(h.substr(i, 2).c_str(), nullptr, 16);
    return s;
  };
  RecSingle recs[3];
  for (int col = 0; col < 3; col++)
    ASSERT_TRUE(parse(csv, col, recs[col], true));
  std::istringstream is(out);
  std::string line;
  int rows = 0;
  while (std::getline(is, line))
  {
    std::vector<std::string> f;
    std::istringstream ls(line);
    std::string part;
    while (std::getline(ls, part, '\t'))
      f.push_back(unhex(part));
    while (f.size() < 4)
      f.push_back("");
    for (int col = 0; col < 3; col++)
      EXPECT_EQ(recs[col].r.text(f[0]), f[col + 1]) << "row key " << f[0] << " col " << col;
    rows++;
  }
  EXPECT_EQ(rows, 300);
  EXPECT_EQ(recs[0].r.keys.size(), 300u);
}
