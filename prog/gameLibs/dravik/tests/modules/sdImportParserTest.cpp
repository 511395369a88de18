// The import header parser on its own: what it collects, where the header ends, and its errors.

#include "sdModules/sdImportParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sdimportparser::ImportParser;
using sdimportparser::ModuleImport;

namespace
{
// Feeds short texts to the header parser and compares everything it returns: imports, directives,
// kept ranges, end position and error text. Most tests go through the parse helper, which gathers
// these results in one Parsed value. The last test drives the parser directly with generated text
// and checks bounds rather than exact results. Lines are counted from 0 and columns from 1
// throughout.
struct Parsed
{
  bool ok = false;
  std::vector<ModuleImport> imports;
  std::vector<std::string> directives;
  std::vector<ImportParser::KeepRange> ranges;
  std::string errors;
  size_t end = 0; // offset of the header's end
  int line = 0, column = 0;
};

Parsed parse(const std::string &text)
{
  Parsed r;
  // The lambda captures nothing, so it converts to the plain function pointer the parser takes;
  // the string arrives through the user pointer. A second report would add another line and so
  // break the comparisons.
  auto cb = [](void *user, const char *msg, int line, int col) {
    std::string &s = *(std::string *)user;
    s += (s.empty() ? "" : "\n") + std::to_string(line) + ":" + std::to_string(col) + " " + msg;
  };
  ImportParser parser(cb, &r.errors);
  const char *pos = text.c_str();
  r.ok = parser.parse(&pos, r.line, r.column, r.imports, &r.directives, &r.ranges);
  // The end is kept as an offset because many callers pass a temporary string. The pointers in
  // ranges do not have that protection and may be used only while the caller's text lives.
  r.end = size_t(pos - text.c_str());
  return r;
}
} // namespace

TEST(ImportParser, WhereTheHeaderEnds)
{
  struct Case
  {
    std::string text;
    std::string rest; // the text from the header's end on
    size_t imports;
  };
  // The cases fix that a keyword must be a whole word, that statements need no separator between
  // them, and that space and comments before the first code belong to the header. A complete byte
  // order mark is skipped, while a cut one counts as code.
  std::vector<Case> cases = {
    {"local x = 1", "local x = 1", 0},
    {"// note\n\n/* block\n */  print(1)", "print(1)", 0},
    {"importance <- 1", "importance <- 1", 0},
    {"import_x()", "import_x()", 0},
    {"from_x()", "from_x()", 0},
    {"import a\nimport \"b.nut\"; local c", "local c", 2},
    {"\xEF\xBB\xBFimport a\nreturn a", "return a", 1},
    {"#strict\nimport a\n#relaxed\nfoo()", "foo()", 1},
    {"", "", 0},
    {"\xEF\xBB", "\xEF\xBB", 0},
    {"import a import b x", "x", 2},
  };
  for (auto &c : cases)
  {
    Parsed r = parse(c.text);
    EXPECT_TRUE(r.ok) << c.text << ": " << r.errors;
    EXPECT_EQ(c.text.substr(r.end), c.rest) << c.text;
    EXPECT_EQ(r.imports.size(), c.imports) << c.text;
  }
}

TEST(ImportParser, StatementsAndTheirPositions)
{
  Parsed r = parse("import \"ui/button.nut\"\n"
                   "  import \"vesta.localize\"\n"
                   "import math as m;\n"
                   "from \"lib/util.nut\" import a, b as c,\n    \"odd name\", d.e as f\n"
                   "from x import *\r\n"
                   "from y as yy import z\n"
                   "code()");
  ASSERT_TRUE(r.ok) << r.errors;
  // Asserted rather than expected, because the references below index into the vector.
  ASSERT_EQ(r.imports.size(), 6u);
  const ModuleImport &b = r.imports[0], &l = r.imports[1], &m = r.imports[2], &u = r.imports[3], &x = r.imports[4];
  EXPECT_EQ(b.moduleName, "ui/button.nut");
  EXPECT_EQ(b.moduleIdentifier, "button");
  // Positions point at the module name, not at the keyword: "import " takes columns 1 to 7, so the
  // opening quote is at 8.
  EXPECT_EQ(b.line, 0);
  EXPECT_EQ(b.column, 8);
  EXPECT_EQ(l.moduleIdentifier, "vesta_localize");
  EXPECT_EQ(l.line, 1);
  EXPECT_EQ(l.column, 10);
  EXPECT_EQ(m.moduleName, "math");
  EXPECT_EQ(m.moduleIdentifier, "m");
  EXPECT_TRUE(m.slots.empty());
  EXPECT_EQ(u.moduleIdentifier, "util");
  ASSERT_EQ(u.slots.size(), 4u);
  EXPECT_EQ(u.slots[0].importAs, "a");
  EXPECT_EQ(u.slots[1].path, std::vector<std::string>{"b"});
  EXPECT_EQ(u.slots[1].importAs, "c");
  EXPECT_EQ(u.slots[1].line, 3);
  // In that line the quoted name fills columns 6 to 19, `import` 21 to 26 and `a` 28, which puts
  // `b` at 31.
  EXPECT_EQ(u.slots[1].column, 31);
  EXPECT_EQ(u.slots[2].importAs, "odd name");
  // A slot list may go on in the next line; its column is then counted from that line's start,
  // after four spaces.
  EXPECT_EQ(u.slots[2].line, 4);
  EXPECT_EQ(u.slots[2].column, 5);
  EXPECT_EQ(u.slots[3].path, (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(u.slots[3].importAs, "f");
  ASSERT_EQ(x.slots.size(), 1u);
  EXPECT_EQ(x.slots[0].path, std::vector<std::string>{"*"});
  EXPECT_EQ(x.slots[0].importAs, "");
  EXPECT_EQ(r.imports[5].line, 6) << "CR LF ends one line";
  EXPECT_EQ(r.imports[5].moduleIdentifier, "yy");
  EXPECT_EQ(r.line, 7);
  EXPECT_EQ(r.column, 1);
}

TEST(ImportParser, DefaultBindingNames)
{
  struct Case
  {
    const char *name, *binding;
  };
  // A name ending in the module extension loses its folders, with either slash, and all from the
  // first dot on, so "c.d.nut" gives "c". Other names stay whole, with characters unfit for an
  // identifier turned into underscores. The bare extension gives "_nut", not an empty name.
  for (Case c : {Case{"ui/button.nut", "button"}, Case{"a\\b/c.d.nut", "c"}, Case{"dir\\x.nut", "x"}, Case{".nut", "_nut"},
         Case{"vesta.localize", "vesta_localize"}, Case{"some-lib", "some_lib"}, Case{"x.y/", "x_y_"}})
    EXPECT_EQ(ImportParser::extractFileName(c.name), c.binding) << c.name;
}

TEST(ImportParser, DirectivesAreCollectedWithTheirExtent)
{
  // The text needs a name here, as the ranges point into it.
  std::string text = "#no-func-decl-sugar\nimport a #pos:3:4\nx";
  Parsed r = parse(text);
  ASSERT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(r.directives, (std::vector<std::string>{"#no-func-decl-sugar", "#pos:3:4"}));
  ASSERT_EQ(r.ranges.size(), 2u);
  // The range end is exclusive: the second directive starts at offset 29, after 20 characters of
  // the first line and "import a ", and ends at 37.
  EXPECT_EQ(std::string(r.ranges[1].first, r.ranges[1].second), "#pos:3:4");
  EXPECT_EQ(size_t(r.ranges[0].first - text.c_str()), 0u);
}

TEST(ImportParser, ErrorsWithLineAndColumn)
{
  struct Case
  {
    std::string text, error;
  };
  // Errors inside comments and strings are placed where the text or line breaks off, not where the
  // construct began. The others point at the unexpected token, or for a renamed "*" at the new
  // name, column 22.
  std::vector<Case> cases = {
    {"/* open", "0:8 unexpected end of file inside comment"},
    {"\n\n/* a\n b", "3:3 unexpected end of file inside comment"},
    {"import \"abc\ndef\"", "0:12 end of line inside string"},
    {"import \"abc", "0:12 unexpected end of file inside string"},
    {"import 5", "0:8 expected identifier"},
    {"import a as \"b\"", "0:13 expected identifier"},
    {"from a b", "0:8 expected 'import'"},
    {"from a import *  as  x", "0:22 cannot rename '*'"},
    {"from a import b.", "0:17 expected identifier"},
    {"from a import b, 3, 4", "0:18 expected identifier"},
    {"import 1\nimport 2", "0:8 expected identifier"}, // only the first error
  };
  for (auto &c : cases)
  {
    Parsed r = parse(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.errors, c.error) << c.text;
  }
}

// Headers assembled from the grammar's pieces and cut anywhere: every parse ends inside the text, on the
// error or at the header's end, and reports at most one error.
TEST(ImportParser, ArbitraryHeadersStayInsideTheText)
{
  const char *pieces[] = {"import", "from", " ", "\n", "\r", "\r\n", "\t", "as", "\"m.nut\"", "\"", "x", "_y1", "*", ",",
    ".", ";", "#", "#dir-1:2", "//c", "/*", "*/", "5", "\xEF\xBB\xBF", "importx", "\x01"};
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same texts on every
  // run, so a failure can be repeated.
  uint32_t rnd = 12345;
  auto next = [&rnd]() { return rnd = rnd * 1664525u + 1013904223u; };
  for (int n = 0; n < 3000; n++)
  {
    std::string text;
    int count = int(next() % 12);
    for (int i = 0; i < count; i++)
      text += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
    // The remainder runs from 0 to the full size, so both an empty and an uncut text can occur,
    // and a cut may fall inside a keyword, string or byte order mark.
    text = text.substr(0, next() % (text.size() + 1));
    int errors = 0;
    ImportParser parser([](void *user, const char *, int, int) { ++*(int *)user; }, &errors);
    std::vector<ModuleImport> imports;
    std::vector<ImportParser::KeepRange> ranges;
    const char *pos = text.c_str();
    int line = 0, column = 0;
    // Directives are passed as null here while ranges are still collected: the two outputs are
    // independent.
    bool ok = parser.parse(&pos, line, column, imports, nullptr, &ranges);
    ASSERT_GE(pos, text.c_str());
    ASSERT_LE(pos, text.c_str() + text.size());
    EXPECT_EQ(errors, ok ? 0 : 1) << text;
    // Holds after an error too: each range is non-empty and ends no later than the position the
    // parser reached.
    for (auto &r : ranges)
      ASSERT_TRUE(r.first >= text.c_str() && r.second <= pos && r.first < r.second) << text;
  }
}
