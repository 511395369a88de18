#include <gtest/gtest.h>

#include <nyvora2/nyConfig.h>

#include "tests/nyTestSupport.h"

namespace
{
struct Parsed
{
  bool ok;
  NyConfig cfg;
  std::vector<std::string> log;
};

Parsed parseText(const std::string &text)
{
  LogCapture log;
  Parsed p;
  p.ok = p.cfg.parse(bytesOf(text), true);
  p.log = log.lines();
  return p;
}

std::vector<std::string> values(const NyConfig &c, const std::string &key)
{
  const auto &s = c.getStrSet(key);
  return std::vector<std::string>(s.begin(), s.end());
}
} // namespace

TEST(Config, EntriesAndValueSets)
{
  Parsed p = parseText("a = 1\na=2\r\n  a = 2\nb = hello world   \nc=x;y#z=\"q\"\nk,1_x = v\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(values(p.cfg, "a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(p.cfg.getStr("a"), "1");
  EXPECT_EQ(p.cfg.getStr("b"), "hello world");
  EXPECT_EQ(p.cfg.getStr("c"), "x;y#z=\"q\"");
  EXPECT_EQ(p.cfg.getStr("k,1_x"), "v");
  EXPECT_EQ(p.cfg.getKeys(), (std::set<std::string>{"a", "b", "c", "k,1_x"}));

  // The first value is the smallest in byte order, not the first one read.
  p = parseText("n = 2\nn = 10\n");
  EXPECT_EQ(p.cfg.getStr("n"), "10");

  // Line ends count as blanks after "=": the next line becomes the value.
  p = parseText("a =\nb = 2\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.cfg.getStr("a"), "b = 2");
  EXPECT_FALSE(p.cfg.getKeys().count("b"));

  p = parseText("a = 1");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.cfg.getStr("a"), "1");
  p = parseText("a =");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(values(p.cfg, "a"), (std::vector<std::string>{""}));
  EXPECT_TRUE(parseText("").ok);
  EXPECT_TRUE(parseText("; only a comment\n# another").ok);
}

TEST(Config, SyntaxErrors)
{
  struct Case
  {
    const char *text;
    const char *line;
  };
  const Case cases[] = {
    {"a = 1\nkey", "Unexpected end of buffer in state 2"},
    {"key ", "Unexpected end of buffer in state 3"},
    {"a b", "Unexpected character b in state 3"},
    {"-a = 1", "Unexpected character - in state 1"},
    {"a.b = 1", "Unexpected character . in state 2"},
    {"#ifdef X\na = 1\n", "Closing #endif lost"},
    {"#ifdef X\n#ifdef Y\n#endif\n", "Unexpected #ifdef before closing #endif"},
    {"#ifdef X\n#ifndef Y\n#endif\n", "Unexpected #ifndef before closing #endif"},
    {"#elif X\n", "Unexpected #elif"},
    {"#else\n", "Unexpected #else"},
    {"#endif\n", "Unexpected #endif"},
    {"#ifdef X\na = 1", "Closing #endif lost"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.text);
    Parsed p = parseText(c.text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.log, (std::vector<std::string>{c.line}));
  }
  // What was stored before the failure stays.
  Parsed p = parseText("a = 1\nb c");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.cfg.getStr("a"), "1");
}

TEST(Config, ConditionalBlocks)
{
  TempDir tmp;
  tmp.write("c.cfg", "#ifdef X\na = 1\n#else\na = 2\n#endif\n"
                     "#ifndef X\nn = not\n#elif Y\nn = y\n#else\nn = else\n#endif\n"
                     "# ifdef X\n#undef Z\n");
  struct Case
  {
    std::set<std::string> defines;
    const char *a;
    const char *n;
  };
  const Case cases[] = {
    {{}, "2", "not"},
    {{"X"}, "1", "else"},
    {{"X", "Y"}, "1", "y"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.defines.size());
    NyConfig cfg;
    ASSERT_TRUE(cfg.load(NyPath(tmp.path("c.cfg")), c.defines));
    EXPECT_EQ(values(cfg, "a"), (std::vector<std::string>{c.a}));
    EXPECT_EQ(values(cfg, "n"), (std::vector<std::string>{c.n}));
  }

  Parsed p = parseText("Z = 1\n#undef Z\nW = 1\n#ifdef W\n#undef W\n#endif\n#ifdef W\nq = 1\n#endif\n");
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.cfg.getKeys().empty());

  // A directive that needs a name and has none is ignored.
  p = parseText("#ifdef\na = 1\n");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.cfg.getStr("a"), "1");
}

TEST(Config, Tokenizer)
{
  NyConfig::NyConfigParser parser;
  using V = std::vector<std::string>;
  EXPECT_EQ(parser.tokenizeComent(""), V{});
  EXPECT_EQ(parser.tokenizeComent("#ifdef X"), (V{"#ifdef", "X"}));
  EXPECT_EQ(parser.tokenizeComent("#a  b"), (V{"#a", "", "b"}));
  EXPECT_EQ(parser.tokenizeComent("#a\tb "), (V{"#a", "b", ""}));
  EXPECT_EQ(parser.tokenizeComent(" a"), (V{"a"}));
  EXPECT_EQ(parser.tokenizeComent("#x"), (V{"#x"}));

  NyConfig::Map map;
  parser.condition = 0;
  parser.cmdElse({"#else"}, map);
  EXPECT_EQ(parser.condition, 3);
  parser.state = 5;
  parser.nextState();
  EXPECT_EQ(parser.state, 1);
}

TEST(Config, Includes)
{
  TempDir tmp;
  std::filesystem::create_directories(tmp.path("sub"));
  tmp.write("main.cfg", "a = main\n#include 'sub/inc.cfg'\n#include \"missing.cfg\"\nz = last\n");
  tmp.write("sub/inc.cfg", "b = inc\n#include deeper.cfg\nbad line here\n");
  tmp.write("sub/deeper.cfg", "c = deep\n");
  LogCapture log;
  NyConfig cfg;
  ASSERT_TRUE(cfg.load(NyPath(tmp.path("main.cfg"))));
  EXPECT_EQ(cfg.getStr("a"), "main");
  EXPECT_EQ(cfg.getStr("b"), "inc");
  EXPECT_EQ(cfg.getStr("c"), "deep"); // resolved against the included file's folder
  EXPECT_EQ(cfg.getStr("z"), "last");
  EXPECT_TRUE(log.has("Couldn't include config file " + tmp.path("missing.cfg")));

  // Includes inside a skipped branch are not read.
  tmp.write("skip.cfg", "#ifdef NOPE\n#include sub/inc.cfg\n#endif\n");
  ASSERT_TRUE(cfg.load(NyPath(tmp.path("skip.cfg"))));
  EXPECT_TRUE(cfg.getKeys().empty());
}

TEST(Config, IncludeCyclesEnd)
{
  TempDir tmp;
  tmp.write("self.cfg", "a = 1\n#include self.cfg\nb = 2\n");
  tmp.write("x.cfg", "x = 1\n#include y.cfg\n");
  tmp.write("y.cfg", "y = 1\n#include ./x.cfg\n");
  LogCapture log;
  NyConfig cfg;
  ASSERT_TRUE(cfg.load(NyPath(tmp.path("self.cfg"))));
  EXPECT_EQ(cfg.getStr("b"), "2");
  EXPECT_TRUE(log.has("Config file " + tmp.path("self.cfg") + " includes itself, include skipped"));

  ASSERT_TRUE(cfg.load(NyPath(tmp.path("x.cfg"))));
  EXPECT_EQ(cfg.getStr("x"), "1");
  EXPECT_EQ(cfg.getStr("y"), "1");

  // Text parsed from memory has no file of its own, but a loop through files still ends.
  std::string text = "#include " + tmp.path("x.cfg") + "\n";
  EXPECT_TRUE(cfg.parse(bytesOf(text), true));
  EXPECT_EQ(cfg.getStr("y"), "1");
}

// Include names are compared as the files they open, up to a NUL byte: a file that includes itself
// through names that differ only behind a NUL is read once, not once per path of a tree.
TEST(Config, SelfIncludeThroughNulNamesIsReadOnce)
{
  TempDir tmp;
  const char text[] = "a = 1\n#include self.cfg\0x\n#include 'self.cfg\0y'\nb = 2\n";
  tmp.write("self.cfg", std::string(text, sizeof(text) - 1));
  LogCapture log;
  NyConfig cfg;
  ASSERT_TRUE(cfg.load(NyPath(tmp.path("self.cfg"))));
  EXPECT_EQ(cfg.getStr("b"), "2");
  size_t skipped = 0;
  for (const std::string &l : log.lines())
    skipped += l == "Config file " + tmp.path("self.cfg") + " includes itself, include skipped";
  EXPECT_EQ(skipped, 2u);
}

TEST(Config, LoadFailures)
{
  TempDir tmp;
  NyConfig cfg;
  ASSERT_TRUE(cfg.parse(bytesOf("keep = 1\n"), true));
  EXPECT_FALSE(cfg.load(NyPath(tmp.path("none.cfg"))));
  EXPECT_EQ(cfg.getStr("keep"), "1"); // unchanged
  EXPECT_FALSE(cfg.load(NyPath(tmp.path("none.cfg")), {"D"}));
  EXPECT_EQ(cfg.getKeys(), (std::set<std::string>{"D"}));

  // parse without clear adds to what is there.
  EXPECT_TRUE(cfg.parse(bytesOf("e = 1\n"), NyPath(tmp.dir), false));
  EXPECT_EQ(cfg.getKeys(), (std::set<std::string>{"D", "e"}));
}

TEST(Config, TypedGetters)
{
  Parsed p = parseText("t1 = TRUE\nt2 = Yes\nt3 = on\nt4 = 1\nf1 = 2\nf2 = y\nf3 = enabled\nf4 = 0\n"
                       "i1 = 12abc\ni2 = abc\ni3 = -7\ni4 =   +5\ni5 = 99999999999\n");
  ASSERT_TRUE(p.ok);
  for (const char *k : {"t1", "t2", "t3", "t4"})
    EXPECT_TRUE(p.cfg.getBool(k)) << k;
  for (const char *k : {"f1", "f2", "f3", "f4"})
    EXPECT_FALSE(p.cfg.getBool(k, true)) << k;
  EXPECT_TRUE(p.cfg.getBool("absent", true));
  EXPECT_FALSE(p.cfg.getBool("absent"));
  EXPECT_EQ(p.cfg.getInt("i1"), 12);
  EXPECT_EQ(p.cfg.getInt("i2", 9), 0);
  EXPECT_EQ(p.cfg.getInt("i3"), -7);
  EXPECT_EQ(p.cfg.getInt("i4"), 5);
  EXPECT_EQ(p.cfg.getInt("absent", 42), 42);
  EXPECT_EQ(p.cfg.getInt("absent"), 0);
  EXPECT_EQ(&p.cfg.getStr("absent"), &NyConfig::nilString);
  std::string def = "dflt";
  EXPECT_EQ(p.cfg.getStr("absent", def), "dflt");
  EXPECT_EQ(&p.cfg.getStrSet("absent"), &NyConfig::nilStringSet);

  LogCapture log;
  p.cfg.parse(bytesOf("a = 2\na = 1\nb = x\n"), true);
  p.cfg.dumpDebug();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"a = 1", "a = 2", "b = x"}));
}

// Each row walks one corner of the state machine: the result, the log and what the store holds.
TEST(Config, StateMachineCorners)
{
  using Store = std::map<std::string, std::vector<std::string>>;
  struct Case
  {
    std::string text;
    bool ok;
    std::vector<std::string> log;
    Store want;
  };
  const Case cases[] = {
    // Line ends are blanks between a key and its "=".
    {"a\n= 1\n", true, {}, {{"a", {"1"}}}},
    // CR LF files: the CR ends the value and the comment, so directives still work.
    {"X = 1\r\n#ifdef X\r\na = 1\r\n#endif\r\n", true, {}, {{"X", {"1"}}, {"a", {"1"}}}},
    // A blank after the name gives an empty last token; the name is still the second one.
    {"#ifdef Y \nb = 1\n#else\nb = 2\n#endif\n", true, {}, {{"b", {"2"}}}},
    // A directive as the very last bytes, without a line end.
    {"#ifdef Y\nc = 1\n#endif", true, {}, {}},
    // Only "#" comments hold directives; ";" ones are plain text.
    {";ifdef Y\nd = 1\n", true, {}, {{"d", {"1"}}}},
    // #undef in a skipped branch does nothing.
    {"Z = 1\n#ifdef NOPE\n#undef Z\n#endif\n", true, {}, {{"Z", {"1"}}}},
    // #undef of an absent key is no error.
    {"#undef NOPE\n", true, {}, {}},
    // Skipped branches are still checked for syntax.
    {"#ifdef NOPE\na b\n#endif\n", false, {"Unexpected character b in state 3"}, {}},
    // A key and "=" at the very end is stored empty even in a skipped branch; the block is still open.
    {"#ifdef NOPE\na =", false, {"Closing #endif lost"}, {{"a", {""}}}},
    // A value taken from an #elif after a taken branch is skipped.
    {"X = 1\n#ifdef X\nv = 1\n#elif X\nv = 2\n#else\nv = 3\n#endif\n", true, {}, {{"X", {"1"}}, {"v", {"1"}}}},
    // Trailing blanks, the NUL byte among them, are cut from a value at the end of the buffer.
    {std::string("e = v \t\0", 8), true, {}, {{"e", {"v"}}}},
    // A value keeps its first byte even when it is the only one.
    {"f = x", true, {}, {{"f", {"x"}}}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.text);
    Parsed p = parseText(c.text);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.log, c.log);
    Store got;
    for (const auto &k : p.cfg.getKeys())
      got[k] = values(p.cfg, k);
    EXPECT_EQ(got, c.want);
  }
}
