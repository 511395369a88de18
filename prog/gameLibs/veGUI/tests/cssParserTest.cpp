// The CSS text parser: callback traces and messages of sheets, selectors, parameters and imports.
#include <veGUI/cssParser.h>
#include <osApiWrappers/basePath.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vegui;

namespace
{
// Drives the parser with sheets, selectors, style strings and imported files, and compares what it
// reports with expected lists of lines. Two recorders do the work: one derives from the parser and
// turns each callback into a line of trace, the other collects messages as "type:text". A test
// makes fresh recorders, parses once and compares the whole lists, so order and absence are
// checked as well as content. The static string helpers are called directly, and the import tests
// run inside a temporary current folder because their file names are relative.
struct Messages : CssErrorHandler
{
  std::vector<std::string> got;
  void onCssError(MessageType t, const char *text) override { got.push_back(std::to_string((int)t) + ":" + text); }
};

// Gives a null its own text, so that a trace tells "no value" from an empty one: "a { name:; }" is
// recorded as "P name=(null) u".
std::string s(const char *p) { return p ? p : "(null)"; }

// Writes every callback as one line.
struct Recorder : CssParser
{
  // Lines stand in callback order, across imported files too, so a trace also shows where an
  // import was read.
  std::vector<std::string> trace;
  using CssParser::CssParser;
  void newBlock(const char *b, const char *e) override { trace.push_back("B[" + std::string(b, e) + "]"); }
  void blockNewCond(const char *kind, const char *value) override { trace.push_back("C " + s(kind) + "=" + s(value)); }
  void newBlockCond() override { trace.push_back("N"); }
  // The flag ends the line as " f" or " u". "x: 1" gives "P x=1 f", while the list "10, 20" gives
  // "P size=10, 20 u".
  void newParam(const char *name, const char *value, bool f) override
  {
    trace.push_back("P " + s(name) + "=" + s(value) + (f ? " f" : " u"));
  }
  void newConst(const char *name, const char *value) override { trace.push_back("K " + s(name) + "=" + s(value)); }
  // "L " is a link to an ancestor at any distance, "L>" one to the direct parent. The link is
  // reported between the conditions it joins, the right-hand one first: "a > b" gives tag=b, L>,
  // tag=a.
  void blockNewCondParent(bool any) override { trace.push_back(any ? "L " : "L>"); }
  void blockNewCondBrother() override { trace.push_back("L+"); }
  void onFileLoaded(const char *f) override { trace.push_back("F " + s(f)); }
};

typedef std::vector<std::string> Lines;

struct SheetCase
{
  const char *text;
  // The complete expected callbacks: an extra line fails the case just as a missing one does.
  Lines trace;
  Lines messages;
};

// The selectors' examples, the statements' edge cases and the mended dialect, as (text, trace, messages).
const SheetCase sheet_cases[] = {
  {"button.big:hover {}", {"B[button.big:hover]", "N", "C modif=hover", "C class=big", "C tag=button"}, {}},
  {"a, b {}", {"B[a, b]", "N", "C tag=b", "N", "C tag=a"}, {}},
  {"frame > button {}", {"B[frame > button]", "N", "C tag=button", "L>", "C tag=frame"}, {}},
  {"frame>button {}", {"B[frame>button]", "N", "C tag=button", "L>", "C tag=frame"}, {}},
  {"list item {}", {"B[list item]", "N", "C tag=item", "L ", "C tag=list"}, {}},
  {"a + b {}", {"B[a + b]", "N", "C tag=b", "L+", "C tag=a"}, {}},
  {"a+b {}", {"B[a+b]", "N", "C tag=b", "L+", "C tag=a"}, {}},
  {"a+ b {}", {"B[a+ b]", "N", "C tag=b", "L+", "C tag=a"}, {}},
  {"[type=edit, disabled] {}", {"B[[type=edit, disabled]]", "N", "C type=edit", "C disabled=*"}, {}},
  {"button[type=\"edit\"] {}", {"B[button[type=\"edit\"]]", "N", "C type=edit", "C tag=button"}, {}},
  {".x {}", {"B[.x]", "N", "C class=x"}, {}},
  {"* {}", {"B[*]", "N", "C tag=*"}, {}},
  {"#ok {}", {"B[#ok]", "N", "C id=ok"}, {}},
  {"item:^current {}", {"B[item:^current]", "N", "C modif=^current", "C tag=item"}, {}},
  {"my-button {}", {"B[my-button]", "N", "C tag=my-button"}, {}},
  {"menu > item:hover, list .x {}",
    {"B[menu > item:hover, list .x]", "N", "C class=x", "L ", "C tag=list", "N", "C modif=hover", "C tag=item", "L>",
      "C tag=menu"},
    {}},
  {"a b c {}", {"B[a b c]", "N", "C tag=c", "L ", "C tag=b", "L ", "C tag=a"}, {}},
  // A link with nothing to its right is ignored.
  {"a > {}", {"B[a >]", "N", "C tag=a"}, {}},
  {"a + {}", {"B[a +]", "N", "C tag=a"}, {}},
  {", \t a \n{}", {"B[a]", "N", "C tag=a"}, {}},

  // Blocks and parameters.
  {"a { x: 1; y: 2 }", {"B[a]", "N", "C tag=a", "P x=1 f", "P y=2 f"}, {}},
  {"a { x: 1; y: 2; }", {"B[a]", "N", "C tag=a", "P x=1 f", "P y=2 f"}, {}},
  {"a { }", {"B[a]", "N", "C tag=a"}, {}},
  {"a {}", {"B[a]", "N", "C tag=a"}, {}},
  {"a { @const w: 1;", {"B[a]", "N", "C tag=a", "K w=1"}, {}},
  {"a { ; x: 1; }", {"B[a]", "N", "C tag=a", "P x=1 f"}, {"1:block 'a' in file 'f.css' with empty parametrs"}},
  {"a { name:; }", {"B[a]", "N", "C tag=a", "P name=(null) u"}, {}},
  {"a { size: 10, 20; }", {"B[a]", "N", "C tag=a", "P size=10, 20 u"}, {}},
  {"a { text: \"a b\"; }", {"B[a]", "N", "C tag=a", "P text=a b f"}, {}},
  {"a { text: 'a b'; }", {"B[a]", "N", "C tag=a", "P text=a b f"}, {}},
  {"a { name : value; }", {"B[a]", "N", "C tag=a", "P name=value f"}, {}},
  // The escaped quote still counts as one: three quotes make the warning.
  {"a { t: \"x\\\"y\"; }", {"B[a]", "N", "C tag=a", "P t=x\\\"y f"},
    {"1:possible in block 'a' in file 'f.css' are missed ';'. Data(formatted): 't'='x\\\"y'"}},
  {"a { x: 1 y: 2; }", {"B[a]", "N", "C tag=a", "P x=1 y: 2 u"},
    {"1:possible in block 'a' in file 'f.css' are missed ';'. Data(not formatted): 'x'='1 y: 2'"}},
  {"a { x: 1\ny: 2; }", {"B[a]", "N", "C tag=a", "P x=1\ny: 2 u"},
    {"1:possible in block 'a' in file 'f.css' are missed ';'. Data(not formatted): 'x'='1\\ny: 2'"}},
  {"a { t: \"x; y: 1; }", {"B[a]", "N", "C tag=a", "P t=x f", "P y=1 f"},
    {"1:possible in block 'a' in file 'f.css' are missed ';'. Data(formatted): 't'='x'"}},
  // Quotes: "//" and '}' inside a quoted value belong to it.
  {"a { url: \"http://x/y\"; }", {"B[a]", "N", "C tag=a", "P url=http://x/y f"}, {}},
  {"a { t: \"}\"; u: 1; }", {"B[a]", "N", "C tag=a", "P t=} f", "P u=1 f"}, {}},
  {"a { t: '/* x */'; }", {"B[a]", "N", "C tag=a", "P t=/* x */ f"}, {}},
  // An unpaired quote is an ordinary character.
  {"a { t: it's; } b {}", {"B[a]", "N", "C tag=a", "P t=it's f", "B[b]", "N", "C tag=b"},
    {"1:possible in block 'a' in file 'f.css' are missed ';'. Data(formatted): 't'='it's'"}},

  // Comments.
  {"a {x:1;}\n// b {y:2;}", {"B[a]", "N", "C tag=a", "P x=1 f"}, {}},
  {"a {x:1;} // b {y:2;}\nc {}", {"B[a]", "N", "C tag=a", "P x=1 f", "B[c]", "N", "C tag=c"}, {}},
  {"a /* b, */ {x:1;}", {"B[a]", "N", "C tag=a", "P x=1 f"}, {}},
  {"a {x:1;} /* b {y:2;}", {"B[a]", "N", "C tag=a", "P x=1 f", "B[* b]", "N", "C tag=b", "L ", "C tag=*", "P y=2 f"}, {}},
  {"a {x:1;} // /*\n b {y:2;} */ c {z:3;}", {"B[a]", "N", "C tag=a", "P x=1 f", "B[c]", "N", "C tag=c", "P z=3 f"}, {}},
  {"a {x:1; // y:2;\n z:3;}", {"B[a]", "N", "C tag=a", "P x=1 f", "P z=3 f"}, {}},

  // Statements.
  {"@const w: 10;", {"K w=10"}, {}},
  {"@const\tw:10;x {}", {"K w=10", "B[x]", "N", "C tag=x"}, {}},
  {"@const w 10", {"K w=10"}, {}},
  {"junk @const w: 10;", {"K w=10"}, {}},
  {"@const ;", {"K (null)=(null)"}, {}},
  {"@constant x;\na {}", {"B[a]", "N", "C tag=a"}, {"2:unsupported string 'constant x;'"}},
  {"@media screen\r\na {}", {"B[a]", "N", "C tag=a"}, {"2:unsupported string 'media screen'"}},
  {"} a { x:1; }", {"B[} a]", "N", "C tag=a", "P x=1 f"}, {"2:syntax mistake: no opened quote in file: 'f.css'"}},
  {"a { x:1; } }", {"B[a]", "N", "C tag=a", "P x=1 f"}, {"2:syntax mistake: no opened quote in file: 'f.css'"}},
  {"a b", {}, {}},
  {"@import x.css\n", {}, {"2:no quoted file name in '@import' in file 'f.css'"}},
  {"", {}, {}},
};

TEST(CssParser, SheetTraces)
{
  // Both recorders are made anew for each case, so no line carries over from the case before.
  for (const SheetCase &c : sheet_cases)
  {
    Messages m;
    Recorder r(&m);
    r.parseCss(c.text, nullptr, "f.css");
    EXPECT_EQ(r.trace, c.trace) << "text: " << c.text;
    EXPECT_EQ(m.got, c.messages) << "text: " << c.text;
  }
}

// Comment removal as a series of removals, each making a new text and scanning on at the same position.
std::string remove_comments_one_by_one(std::string s)
{
  // A plain model of the parser's comment rules. pos moves on only over a character that stays;
  // after a removal the same position is looked at again, because the text that moved up may
  // itself begin a comment.
  size_t pos = 0;
  while (pos < s.size())
  {
    if (s[pos] == '/' && pos + 1 < s.size() && s[pos + 1] == '/')
    {
      size_t nl = s.find('\n', pos + 2);
      size_t stretch = nl == std::string::npos ? s.size() : nl;
      size_t end = nl == std::string::npos ? s.size() : nl + 1;
      size_t open = s.substr(0, stretch).find("/*", pos + 2);
      if (open != std::string::npos)
      {
        size_t close = s.find("*/", open + 2);
        if (close != std::string::npos && close + 2 > end)
          end = close + 2;
      }
      s.erase(pos, end - pos);
      continue;
    }
    if (s[pos] == '/' && pos + 1 < s.size() && s[pos + 1] == '*')
    {
      size_t close = s.find("*/", pos + 2);
      if (close != std::string::npos)
      {
        s.erase(pos, close + 2 - pos);
        continue;
      }
      s.erase(pos, 1); // the '*' is scanned next
      continue;
    }
    pos++;
  }
  return s;
}

TEST(CssParser, OnePassCommentRemovalEqualsRemovalsOneByOne)
{
  // Few characters, mostly those that matter to comments, so that short texts often hold nested,
  // touching and unclosed ones.
  static const char alphabet[] = "/*\nab ";
  unsigned seed = 87;
  for (int round = 0; round < 20000; round++)
  {
    std::string t;
    // A fixed seed and unsigned wrap-around give the same texts on each run. The upper bits are
    // used because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    int len = (int)((seed >> 16) % 40);
    for (int i = 0; i < len; i++)
    {
      seed = seed * 1103515245u + 12345u;
      // The minus one leaves out the literal's closing NUL.
      t += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
    }
    // The text becomes the selector of a block, which shows what is left of it.
    std::string sheet = t + "\n{}";
    std::string left = remove_comments_one_by_one(sheet);
    size_t brace = left.find('{');
    ASSERT_NE(brace, std::string::npos) << t;
    // Trims as the parser trims a block name: commas and blanks in front, only blanks behind. ",
    // \t a \n" becomes "a".
    size_t b = 0, e = brace;
    while (b < e && (left[b] == ',' || isspace((unsigned char)left[b])))
      b++;
    while (e > b && isspace((unsigned char)left[e - 1]))
      e--;
    Recorder r(nullptr);
    r.parseCss(sheet.c_str(), nullptr, nullptr);
    ASSERT_FALSE(r.trace.empty()) << t;
    // The first callback is the block with its text, before any condition, so the comparison does
    // not depend on how the selector is then split.
    EXPECT_EQ(r.trace[0], "B[" + left.substr(b, e - b) + "]") << "text: '" << t << "'";
  }
}

TEST(CssParser, NoHandlerDropsMessages)
{
  // Neither a handler nor a file name is given, and the rule after the mistakes is still read. The
  // stray '}' goes away with the '@bad' line it stands on; without such a statement it would stay
  // in the name, as in "B[} a]".
  Recorder r(nullptr);
  r.parseCss("} @bad\na { ; }", nullptr, nullptr);
  EXPECT_EQ(r.trace, (Lines{"B[a]", "N", "C tag=a"}));
}

// An expected null means that part is missing, which differs from an empty string.
struct SplitCase
{
  const char *text;
  const char *name, *value;
  bool formatted;
};

TEST(CssParser, SplitString)
{
  // Quotes come off when they enclose the whole value: "a b" in quotes gives a b, but a quoted a
  // followed by b keeps them. An escaped quote inside keeps its backslash. A value whose quote is
  // not closed loses the quote and counts as unformatted, as do lists and missing values.
  const SplitCase cases[] = {
    {"size: 10, 20", "size", "10, 20", false},
    {"text: \"a b\"", "text", "a b", true},
    {"text: 'a b'", "text", "a b", true},
    {"name : value", "name", "value", true},
    {"name=value", "name", "value", true},
    {", \t name: value \n", "name", "value", true},
    {"name:", "name", nullptr, false},
    {"name", "name", nullptr, false},
    {"   ", nullptr, nullptr, false},
    {"t: \"a\\\"b\"", "t", "a\\\"b", true},
    {"t: \"a\" b", "t", "\"a\" b", true},
    {"t: \"a b", "t", "a b", false},
  };
  for (const SplitCase &c : cases)
  {
    char *n, *v;
    bool f = CssParser::splitString(c.text, (int)strlen(c.text), n, v);
    EXPECT_EQ(s(n), s(c.name)) << c.text;
    EXPECT_EQ(s(v), s(c.value)) << c.text;
    EXPECT_EQ(f, c.formatted) << c.text;
    // Both results belong to the caller. In several cases one or both are null, and they go
    // through freeStr as well.
    CssParser::freeStr(n);
    CssParser::freeStr(v);
  }
}

TEST(CssParser, StyleString)
{
  // An empty part ends the string, so "a:1;;b:2" yields a and drops b. A last part without a value
  // is still reported, with a null.
  const std::pair<const char *, Lines> cases[] = {
    {"a:1;;b:2", {"P a=1 f"}},
    {"a:1;b: \"x y\"", {"P a=1 f", "P b=x y f"}},
    {"a:1;b", {"P a=1 f", "P b=(null) u"}},
    {"", {}},
  };
  for (const auto &c : cases)
  {
    Recorder r(nullptr);
    r.parseStyleString(c.first);
    EXPECT_EQ(r.trace, c.second) << c.first;
  }
  Recorder r(nullptr);
  // A null string is accepted and reports nothing.
  r.parseStyleString(nullptr);
  EXPECT_TRUE(r.trace.empty());
}

TEST(CssParser, BlockNameOfALength)
{
  Recorder r(nullptr);
  // The length of 3 covers "a.b" only, so the text from the space on is not read. No "B" line
  // appears, as this call reports the conditions of a selector and not a block.
  r.parseBlockName("a.b {ignored", 3);
  EXPECT_EQ(r.trace, (Lines{"N", "C class=b", "C tag=a"}));
}

TEST(CssParser, SplitParam)
{
  Messages m;
  Recorder r(&m);
  char *out[4];
  // Comma and semicolon both separate, blanks around a value are dropped and quotes are removed.
  // The slot left over is set to null, so the loop below can free all four.
  ASSERT_TRUE(r.splitParam("f", "a, 'b c';\"d\" ", 4, out));
  EXPECT_EQ(s(out[0]), "a");
  EXPECT_EQ(s(out[1]), "b c");
  EXPECT_EQ(s(out[2]), "d");
  EXPECT_EQ(out[3], nullptr);
  for (char *p : out)
    CssParser::freeStr(p);
  // With an unclosed quote the call fails and leaves the first slot null instead of a part of the
  // result.
  EXPECT_FALSE(r.splitParam("f", "a \"b", 2, out));
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(m.got, (Lines{"2:syntax mistake: no closed quote in file: 'f'"}));
}

TEST(CssParser, Helpers)
{
  EXPECT_EQ(CssParser::getStringEnd("ab;c"), 2);
  EXPECT_EQ(CssParser::getStringEnd("abc"), 3);
  // This search returns the last match: "a{b{c" has braces at 1 and 3 and gives 3.
  EXPECT_EQ(CssParser::getBlockStart("a{b{c", 5, '{'), 3);
  EXPECT_EQ(CssParser::getBlockStart("abc", 3, '{'), -1);
  // Starts as 1 so that the 0 after the miss below shows that the call writes it.
  char found = 1;
  EXPECT_EQ(CssParser::getBlockStart("a.b:c", 5, ".:", found), 3);
  EXPECT_EQ(found, ':');
  EXPECT_EQ(CssParser::getBlockStart("abc", 3, ".:", found), -1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(CssParser::getBlockEnd("ab}c", '}'), 2);
  EXPECT_EQ(CssParser::getBlockEnd("abc", (char)0), 3);
  EXPECT_EQ(CssParser::getBlockEnd("abc", '}'), -1);
  EXPECT_EQ(CssParser::getBlockEnd("ab;c}", 2, "};"), 2);
  EXPECT_EQ(CssParser::getBlockEnd("abc", 1, ""), 3) << "a NUL in the set stands for the end";
  EXPECT_EQ(CssParser::getBlockEnd("a*/b", "*/", 2), 3);
  // The result counts from the start position: from 1, the comma, the space and the tab are
  // skipped, which is 3, while 'b' stands at index 4. getBlockEnd above gives indexes from the
  // beginning of the text instead.
  EXPECT_EQ(CssParser::getFirstSmbInd("a, \tb", 1), 3);
  // This is the length left after trimming the end: 2 for "ab" with two blanks, 0 when there are
  // only blanks.
  EXPECT_EQ(CssParser::getLastSmbInd("ab  ", 4), 2);
  EXPECT_EQ(CssParser::getLastSmbInd("   ", 3), 0);
  char *d = CssParser::delBlock("abcdef", 1, 2, 6);
  EXPECT_STREQ(d, "adef");
  CssParser::freeStr(d);
  char *t = CssParser::getStrTo(", a b  ", 7, true);
  EXPECT_STREQ(t, "a b");
  CssParser::freeStr(t);
  // Nothing but separators gives an empty string and not a null, and it still has to be freed.
  t = CssParser::getStrTo(" , ", 3, true);
  EXPECT_STREQ(t, "");
  CssParser::freeStr(t);
}

// Imports: files in a scratch folder.
struct Imports : testing::Test
{
  std::string root;
  std::string cwd;
  void SetUp() override
  {
    // Being static, it adds the base path once per process although SetUp runs before each test.
    static const bool base_path = vd_add_base_path(""); // relative names resolve from the current folder, as the host sets up
    (void)base_path;
    char tmpl[] = "/tmp/cssImportXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root = tmpl;
    char buf[4096];
    ASSERT_TRUE(getcwd(buf, sizeof(buf)));
    // The former folder is kept because the current folder belongs to the whole process, and other
    // tests would see the change.
    cwd = buf;
    ASSERT_EQ(chdir(root.c_str()), 0);
    mkdir("ui", 0755);
    mkdir("ui/sub", 0755);
    mkdir("sub", 0755);
  }
  void TearDown() override
  {
    // Leaves the scratch folder before removing it.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Names are relative to the scratch folder. A failed open is recorded as a failure but returns
  // from this helper only, so the calling test goes on.
  static void put(const char *name, const std::string &text)
  {
    FILE *f = fopen(name, "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
};

TEST_F(Imports, FolderFirstThenTheNameAsGiven)
{
  put("ui/main.css", "@import \"sub/x.css\"\nmain {}\n@import 'sub/y.css'");
  put("ui/sub/x.css", "x {}");
  put("sub/y.css", "y {}");
  Messages m;
  Recorder r(&m);
  r.parseCssFile("ui/main.css", nullptr);
  // A file's "F" line comes after all its content, so ui/main.css is last although it was opened
  // first. 'sub/x.css' is found next to the importing file; 'sub/y.css' is not in ui/ and is taken
  // by the name as given, which costs a warning.
  EXPECT_EQ(r.trace, (Lines{"B[x]", "N", "C tag=x", "F ui/sub/x.css", "B[main]", "N", "C tag=main", "B[y]", "N", "C tag=y",
                       "F sub/y.css", "F ui/main.css"}));
  EXPECT_EQ(m.got, (Lines{"0:try to include CSS file: 'ui/main.css'", "0:try to include CSS file: 'sub/x.css'",
                     "0:try to include CSS file: 'sub/y.css'",
                     "1:couldn't find file: 'ui/sub/y.css' | try to open file: 'sub/y.css'"}));
}

TEST_F(Imports, NameBetweenTheLastTwoQuotes)
{
  put("a.css", "@import url(\"ignored\") ' b.css '  \n");
  put("b.css", "b {}");
  Recorder r(nullptr);
  r.parseCssFile("a.css", nullptr);
  // The name ' b.css ' loses its blanks, and the earlier quoted text is not tried.
  EXPECT_EQ(r.trace, (Lines{"B[b]", "N", "C tag=b", "F b.css", "F a.css"}));
}

TEST_F(Imports, MissingFile)
{
  Messages m;
  Recorder r(&m);
  r.parseCssFile("none.css", "ui/");
  // A file that cannot be opened gets no "F" line.
  EXPECT_TRUE(r.trace.empty());
  EXPECT_EQ(m.got, (Lines{"0:try to include CSS file: 'none.css'",
                     "1:couldn't find file: 'ui/none.css' | try to open file: 'none.css'",
                     "2:couldn't open file: 'none.css'"}));
}

TEST_F(Imports, SelfImportIsRefused)
{
  put("ui/self.css", "a {}\n@import \"self.css\"\nb {}");
  Messages m;
  Recorder r(&m);
  r.parseCssFile("ui/self.css", nullptr);
  EXPECT_EQ(r.trace, (Lines{"B[a]", "N", "C tag=a", "B[b]", "N", "C tag=b", "F ui/self.css"}));
  // The size is asserted first because the next line indexes the list.
  ASSERT_EQ(m.got.size(), 3u);
  // The name in the import is "self.css", but the check works on the resolved path 'ui/self.css'.
  // The rest of the sheet is read on, hence the block b in the trace.
  EXPECT_EQ(m.got[2], "2:import cycle: file 'ui/self.css' is already being parsed");
}

TEST_F(Imports, IndirectCycleAndDepthAreBounded)
{
  put("p.css", "@import \"q.css\"\np {}");
  put("q.css", "@import \"p.css\"\nq {}");
  Messages m;
  Recorder r(&m);
  r.parseCssFile("p.css", nullptr);
  // Only the import that closes the circle is skipped: q goes on to its own rule, then p does.
  EXPECT_EQ(r.trace, (Lines{"B[q]", "N", "C tag=q", "F q.css", "B[p]", "N", "C tag=p", "F p.css"}));
  EXPECT_EQ(m.got.back(), "2:import cycle: file 'p.css' is already being parsed");

  // A chain of 20 distinct files stops after 16 levels.
  for (int i = 0; i < 20; i++)
    put(("d" + std::to_string(i) + ".css").c_str(), "@import \"d" + std::to_string(i + 1) + ".css\"\nd" + std::to_string(i) + " {}");
  Messages m2;
  Recorder r2(&m2);
  r2.parseCssFile("d0.css", nullptr);
  int blocks = 0;
  for (const std::string &l : r2.trace)
    blocks += l[0] == 'B';
  // d0 to d15 are the 16 open files, and d16 is refused. Each file's rule stands after its import,
  // so the 16 blocks are recorded on the way back out.
  EXPECT_EQ(blocks, CssParser::MAX_IMPORT_DEPTH);
  EXPECT_EQ(m2.got.back(), "2:imports nested deeper than 16: file 'd16.css' skipped");
}

TEST_F(Imports, DirAndNameLongerThanTheLimit)
{
  std::string dir(500, 'd');
  dir += "/";
  Messages m;
  Recorder r(&m);
  r.parseCssFile("0123456789abcdef.css", dir.c_str());
  // 501 characters of folder and 20 of name make 521. The second message is the refusal itself, so
  // the bare name is not tried as it would be for a missing file.
  ASSERT_EQ(m.got.size(), 2u);
  // 24 characters reach up to the first 'd' of the path; the rest of the message is left open.
  EXPECT_EQ(m.got[1].substr(0, 24), "2:file name too long: 'd");
  EXPECT_TRUE(r.trace.empty());
}
} // namespace
