// Small scripts compiled and run, each with its exact result or error text; every one runs with instruction
// merging on and off and with line markers on and off, which must not change what it gives.

#include "sdCompilerEnv.h"

using namespace dravik_test;

namespace
{
struct Run : public CompileFixture
{
  void TearDown() override
  {
    sd_compiler_merge_instructions = true;
    CompileFixture::TearDown();
  }

  std::string render(const SDObjectPtr &o)
  {
    char buf[64];
    switch (sd_type(o))
    {
      case OT_NULL: return "null";
      case OT_INTEGER: snprintf(buf, sizeof(buf), "%ld", long(_integer(o))); return buf;
      case OT_FLOAT: snprintf(buf, sizeof(buf), "%g", double(_float(o))); return buf;
      case OT_BOOL: return _integer(o) ? "true" : "false";
      case OT_STRING: return std::string("\"") + _stringval(o) + "\"";
      default: return GetTypeName(o);
    }
  }

  // "compile: <message>", "runtime: <message>" or the rendered result.
  std::string run(const std::string &text, bool lineinfo = false)
  {
    SDObjectPtr p = compile(text, nullptr, "test.nut", false, lineinfo);
    if (sd_type(p) == OT_NULL)
      return "compile: " + lastError();
    SDObjectPtr c(SDClosure::Create(ss, _funcproto(p), _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0)));
    SDObjectPtr res;
    if (!call(c, {}, res, false))
      return "runtime: " + lastError();
    return render(res);
  }

  // The same result under every switch setting.
  std::string runAll(const std::string &text)
  {
    std::string first;
    for (int merge = 1; merge >= 0; merge--)
      for (int lines = 0; lines <= 1; lines++)
      {
        sd_compiler_merge_instructions = merge != 0;
        std::string r = run(text, lines != 0);
        if (merge == 1 && lines == 0)
          first = r;
        else
          EXPECT_EQ(r, first) << text << " (merging " << merge << ", line markers " << lines << ")";
      }
    sd_compiler_merge_instructions = true;
    return first;
  }

  std::vector<std::string> code(const std::string &text)
  {
    SDObjectPtr p = compile(text);
    if (sd_type(p) != OT_FUNCPROTO)
      return {"compile: " + lastError()};
    return disassemble(_funcproto(p));
  }
};

struct Case
{
  const char *text;
  const char *result;
};

const Case conformance[] = {
  // literals and arithmetic
  {"return 1 + 2 * 3", "7"},
  {"return (1 + 2) * 3", "9"},
  {"return 7 / 2", "3"},
  {"return 7 % 3", "1"},
  {"return 10 - 4 - 3", "3"},
  {"return 1.5 * 2", "3"},
  {"return -2147483647", "-2147483647"},
  {"return -2147483648", "-2147483648"},
  {"return 2147483648", "2147483648"},
  {"return 0x7fffffffffffffff", "9223372036854775807"},
  {"return ~0", "-1"},
  {"local a = 5; return ~a", "-6"},
  {"local a = 5; return -a", "-5"},
  {"return -1.5", "-1.5"},
  {"return 'a'", "97"},
  {"return \"text\"", "\"text\""},
  {"return null", "null"},
  {"return true", "true"},
  {"return !true", "false"},
  {"return __LINE__", "1"},
  {"\n\nreturn __LINE__", "3"},
  {"return __FILE__", "\"test.nut\""},
  // bitwise and shifts
  {"return 6 & 3", "2"},
  {"return 6 | 3", "7"},
  {"return 6 ^ 3", "5"},
  {"return 1 << 4", "16"},
  {"return -16 >> 2", "-4"},
  {"return (-1 >>> 60)", "15"},
  {"return 1 | 2 && 0", "0"},
  // comparison and equality
  {"return 1 < 2", "true"},
  {"return 2 <= 1", "false"},
  {"return 3 > 2", "true"},
  {"return 3 >= 3", "true"},
  {"return 1 == 1", "true"},
  {"return 1 != 1", "false"},
  {"return 1 <=> 2", "-1"},
  {"return \"a\" == \"a\"", "true"},
  {"local x = 3; return x == 3", "true"},
  // short-circuit and null coalescing
  {"return 0 && 1", "0"},
  {"return 2 && 3", "3"},
  {"return 0 || 4", "4"},
  {"return 5 || 4", "5"},
  {"return null ?? 6", "6"},
  {"return 7 ?? 6", "7"},
  {"return null ?? null ?? 8", "8"},
  {"local u; return u ?? (1 + 1)", "2"},
  // conditional
  {"return 1 ? 2 : 3", "2"},
  {"return 0 ? 2 : 3", "3"},
  {"local a = 1, b = 2; return a < b ? \"lt\" : \"ge\"", "\"lt\""},
  {"return 0 ? 1 : 0 ? 2 : 3", "3"},
  // locals, assignment, compound assignment, increments
  {"local a = 1; a = a + 41; return a", "42"},
  {"local a = 1, b = 2, c; a = b = 5; return a + b", "10"},
  {"local a = 10; a += 5; a -= 3; a *= 2; a /= 4; a %= 4; return a", "2"},
  {"local a = 1; local b = a++; return a * 10 + b", "21"},
  {"local a = 1; local b = ++a; return a * 10 + b", "22"},
  {"local a = 1; local b = a--; return a * 10 + b", "1"},
  {"local a = 5; --a; return a", "4"},
  {"local a\nreturn a", "null"},
  // slots of this and of the root table
  {"x <- 3; return x", "3"},
  {"::y <- 4; return ::y + y", "8"},
  {"z <- 1; z = 9; return z", "9"},
  {"w <- 1; w += 2; return w", "3"},
  {"q <- 1; q++; ++q; return q", "3"},
  {"return \"k\" in this", "false"},
  {"k <- 1; return \"k\" in this", "true"},
  {"return \"absent\" not in this", "true"},
  {"n <- 1; delete n; return \"n\" in this", "false"},
  {"return missing", "runtime: the index 'missing' does not exist"},
  // arrays and indexing
  {"local a = [1, 2, 3]; return a[1]", "2"},
  {"local a = [1 2 3,]; return a[2]", "3"},
  {"local a = [\"s\", 1.5, true, null]; return a[0]", "\"s\""},
  {"local a = [[1, 2], [3, 4]]; return a[1][0]", "3"},
  {"local a = [0, 0]; a[1] = 5; a[0] += 2; return a[0] + a[1]", "7"},
  {"local a = [1]; a[0]++; return a[0]", "2"},
  {"local a = [1, 2]; return typeof a", "\"array\""},
  {"return typeof 1.5", "\"float\""},
  {"local a = [3]; local b = clone a; b[0] = 4; return a[0]", "3"},
  // null-safe access
  {"local a = null; return a?.b", "null"},
  {"local a = null; return a?.b.c", "null"},
  {"local a = null; return a?[1]", "null"},
  {"local a = [5]; return a?[0]", "5"},
  {"local a = null; return a.b", "runtime: the index 'b' does not exist"},
  // destructuring
  {"local [a, b] = [1, 2]; return a * 10 + b", "12"},
  {"local [a = 7, b = 8] = [1]; return a * 10 + b", "18"},
  {"local [a b] = [4, 5]; return a + b", "9"},
  // statements
  {"local a = 0; if (1) a = 1; return a", "1"},
  {"local a = 0; if (0) a = 1; else a = 2; return a", "2"},
  {"local a = 0\nif (0) {\n a = 1\n} else if (1) {\n a = 3\n}\nreturn a", "3"},
  {"local i = 0, s = 0; while (i < 5) { s += i; i++ } return s", "10"},
  {"local i = 10; while (i > 0) i -= 3; return i", "-2"},
  {"return\n5", "null"},
  {"throw \"boom\"", "runtime: boom"},
  {"if (1) { local inner = 4 } return 1", "1"},
};

TEST_F(Run, Conformance)
{
  for (const Case &c : conformance)
    EXPECT_EQ(runAll(c.text), c.result) << c.text;
}

const Case compileErrors[] = {
  {"1 = 2", "compile: can't assign expression"},
  {"local a = 1; a++ = 2", "compile: can't assign expression"},
  {"base = 1", "compile: 'base' cannot be modified"},
  {"local a; a <- 1", "compile: can't 'create' a local slot"},
  {"local a, b; if (a = b) {}", "compile: '=' inside 'if' is forbidden"},
  {"local a, b; if ((a = b)) {}", "compile: '=' inside 'if' is forbidden"},
  {"local a; while (a = 1) {}", "compile: '=' inside loop condition is forbidden"},
  {"local a, f; f(a = 1)", "compile: '=' inside function argument is forbidden"},
  {"local a; return a not 1", "compile: 'in' expected "},
  {"return )", "compile: expression expected"},
  {"local f; f(1, 2,)", "compile: expression expected, found ')'"},
  {"local f; rawcall(f)", "compile: rawcall requires at least 2 parameters (callee and this)"},
  {"local x; delete x", "compile: cannot delete an (outer) local"},
  {"delete (a)", "compile: can't delete an expression"},
  {"delete base", "compile: 'base' cannot be modified"},
  {"++base", "compile: 'base' cannot be modified"},
  {"base++", "compile: 'base' cannot be modified"},
  {"++1", "compile: can't '++' or '--' an expression"},
  {"1++", "compile: can't '++' or '--' an expression"},
  {"local a = [1]\na\n[0]", "compile: cannot brake deref/or comma needed after [exp]=exp slot declaration"},
  {"#explicit-this\nreturn nobody", "compile: Unknown variable [nobody]"},
  {"local a = 1 local b = 2", "compile: end of statement expected (; or lf)"},
  {"local a = 1 #strict local b = 2", "compile: end of statement expected (; or lf)"},
  {"local a = 1; local a = 2", "compile: Local variable name 'a' conflicts with existing local variable"},
  {"local a = [1, 2", "compile: expression expected"},
  {"local [a, b] 1", "compile: expected '='"},
  {"local [a, b = 1", "compile: expected ']'"},
  {"local 5", "compile: expected 'IDENTIFIER'"},
  {"if 1", "compile: expected '('"},
  {"local a; a.", "compile: expected 'IDENTIFIER'"},
};

TEST_F(Run, CompileErrors)
{
  for (const Case &c : compileErrors)
    EXPECT_EQ(run(c.text), c.result) << c.text;
}

TEST_F(Run, DirectiveOnItsOwnLineKeepsStatementsApart)
{
  EXPECT_EQ(runAll("local a = 1\n#strict-bool\nlocal b = 2\nreturn a + b"), "3");
}

TEST_F(Run, IncrementAtLineStartBelongsToTheNextStatement)
{
  EXPECT_EQ(runAll("local a = 1, b = 1\na\n++b\nreturn a * 10 + b"), "12");
}

TEST_F(Run, IntegerImmediatesAndLiterals)
{
  EXPECT_EQ(code("return -2147483647"), (std::vector<std::string>{"OP_LOAD_INT 2 -2147483647 0 0", "OP_RETURN 1 2 3 0",
                                          "OP_RETURN 255 0 0 0"}));
  EXPECT_EQ(code("return -2147483648").at(0), "OP_LOAD_LITERAL 2 0 0 0");
  EXPECT_EQ(code("return 2147483648").at(0), "OP_LOAD_LITERAL 2 0 0 0");
}

TEST_F(Run, MemberAccessBits)
{
  // len is a method of a default delegate, foo is not
  EXPECT_EQ(code("local x; return x.len").at(1), "OP_GET_LITERAL_KEY 3 0 2 1");
  EXPECT_EQ(code("local x; return x.foo").at(1), "OP_GET_LITERAL_KEY 3 0 2 0");
  EXPECT_EQ(code("local x; return x?.foo.bar").at(2), "OP_GET_LITERAL_KEY 3 1 3 2") << "null-safe from ?. on";
  std::vector<std::string> call = code("local a; a?.b()");
  EXPECT_NE(std::find(call.begin(), call.end(), "OP_GET_SLOT 3 2 3 3"), call.end()) << ::testing::PrintToString(call);
  EXPECT_EQ(call.at(call.size() - 2).substr(0, 18), "OP_NULL_SAFE_CALL ");
}

TEST_F(Run, RootSlots)
{
  std::vector<std::string> c = code("::x = 1");
  EXPECT_EQ(c.at(0), "OP_LOAD_ROOT 2 0 0 0");
  EXPECT_EQ(c.at(3).substr(0, 12), "OP_SET_SLOT ");
}

TEST_F(Run, CallResultDiscarded)
{
  std::vector<std::string> c = code("local f; f()");
  EXPECT_EQ(c.at(c.size() - 2), "OP_CALL 255 2 3 1");
}
} // namespace
