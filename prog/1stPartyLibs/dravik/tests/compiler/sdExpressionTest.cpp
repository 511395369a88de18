// Small scripts compiled and run, each with its exact result or error text; every one runs with instruction
// merging on and off and with line markers on and off, which must not change what it gives.

#include "sdCompilerEnv.h"
#include "sdScriptGen.h"
#include "tests/sdStreamBytes.h"

#include <random>

using namespace dravik_test;

namespace
{
// Compiles a script, wraps the main prototype in a closure, calls it and turns the outcome into
// one string. A result, a compile error and a run-time error can then all be checked by comparing
// text, and the same string can be compared between different compiler settings.
struct Run : public CompileFixture
{
  void TearDown() override
  {
    // The merge switch is a global that outlives the fixture. runAll changes it between passes, so
    // it is put back here in case a test ends before runAll does that itself.
    sd_compiler_merge_instructions = true;
    CompileFixture::TearDown();
  }

  // Strings are rendered with quotes, so the string "1" and the integer 1 stay apart. A whole
  // float is not told from an integer, because %g drops the fraction: 1.5 * 2 gives "3". Types
  // without a case of their own give just the type name.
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
    // Raising is off, so the fixture's handler is not called; the message is taken from
    // lastError() instead.
    SDObjectPtr p = compile(text, nullptr, "test.nut", false, lineinfo);
    if (sd_type(p) == OT_NULL)
      return "compile: " + lastError();
    // Every closure is bound to the root table of the same VM, so a root slot made by one script
    // is still there for the scripts that follow in the same test.
    return runClosure(SDObjectPtr(SDClosure::Create(ss, _funcproto(p), _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0))));
  }

  // The compiled-closure stream of c; the test fails when it cannot be written.
  std::string writeStream(const SDObjectPtr &c)
  {
    Bytes b;
    // The writer takes the closure from the top of the stack and leaves it there, hence the single
    // pop afterwards. A failed write is recorded without returning early, so the stack is balanced
    // in that case too.
    v->Push(c);
    EXPECT_EQ(sd_writeclosure(v, writeBytes, &b), SD_OK) << lastError();
    v->Pop();
    return b.data;
  }
  // The closure read back, or null with the error in lastError().
  SDObjectPtr readStream(const std::string &data)
  {
    Bytes b;
    b.data = data;
    if (SD_FAILED(sd_readclosure(v, readBytes, &b)))
      return SDObjectPtr();
    // Copied into a counted value before the pop, because the stack may hold the only reference to
    // the closure just read. On failure there is nothing to pop.
    SDObjectPtr c = v->Top();
    v->Pop();
    return c;
  }

  std::string runClosure(const SDObjectPtr &c)
  {
    SDObjectPtr res;
    if (!call(c, {}, res, false))
      return "runtime: " + lastError();
    return render(res);
  }

  // The same result under every switch setting.
  std::string runAll(const std::string &text)
  {
    std::string first;
    // Four passes over two switches. The first, with merging on and markers off, sets the
    // reference and the other three are compared with it here, where the message can name the
    // settings. The caller sees only the reference, so a difference between passes fails even when
    // the expected result is met.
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

  // A script that does not compile gives a single entry with the error, so a failed comparison of
  // the listing prints the reason.
  std::vector<std::string> code(const std::string &text)
  {
    SDObjectPtr p = compile(text);
    if (sd_type(p) != OT_FUNCPROTO)
      return {"compile: " + lastError()};
    return disassemble(_funcproto(p));
  }
};

// result is the exact text that run() gives, including the quotes around strings and the "compile:
// " or "runtime: " prefix of errors.
struct Case
{
  const char *text;
  const char *result;
};

// The scripts of one test share a VM, so a script that needs a root slot to be absent must use a
// name that no earlier one creates. The expected values also fix the number types: 0.1 + 0.2 ==
// 0.3 holds in single precision but not in double, and 16777217 > 16777216.0 shows that the
// integer is not rounded to a single-precision float first, which would make the two equal.
// Integer addition wraps, while dividing the smallest integer by -1 is an error.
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
  // functions, lambdas, captured variables
  {"local function f(a, b = 10) { return a + b } return f(1) + f(1, 2)", "14"},
  {"local f = @(x) x * 2; return f(21)", "42"},
  {"local function fact(n) { return n <= 1 ? 1 : n * fact(n - 1) } return fact(10)", "3628800"},
  {"function g() { return 5 } return g()", "5"},
  {"local n = 1; local function inc() { n++; return n } inc(); return inc() * 10 + n", "33"},
  {"local n = 1; local set = @(v) n = v; set(7); return n", "7"},
  {"local n = 2; local function add(k) { n += k } add(3); return n", "5"},
  {"local a = 1; local function outer() { return function() { return a + 1 } } return outer()()", "2"},
  {"local function v(...) { return vargv[1] } return v(1, 2, 3)", "2"},
  {"local function d(a, b = a) { return b } return d(3)", "runtime: the index 'a' does not exist"},
  {"local function r()\n{\n return\n 5\n}\nreturn r()", "null"},
  {"local t = {f = function() { return this.x }, x = 4}; return t.f()", "4"},
  {"return (function(a) { return a })(9)", "9"},
  {"local function nothing() {} return nothing()", "null"},
  {"local function gen() { yield 1; yield 2 } local g = gen(); resume g; return resume g", "2"},
  // tables
  {"local t = {a = 1, b = 2}; return t.a + t.b", "3"},
  {"local t = {[\"k\"] = 5, [1] = 6}; return t.k + t[1]", "11"},
  {"local t = {\"json\": 7}; return t.json", "7"},
  {"local x = 5; local t = {x}; return t.x", "5"},
  {"const C = 3; local t = {C}; return t.C", "3"},
  {"local t = {a = 1 b = 2,}; return t.b", "2"},
  {"local t = {}; t.n <- 3; return t.n", "3"},
  {"local t = {n = {m = 8}}; return t.n.m", "8"},
  {"local t = {a = 1}; return t?.a", "1"},
  // classes
  {"class A { x = 1; function get() { return x } } local a = A(); return a.get()", "1"},
  {"local class B { v = 2; constructor(n) { v = n } } return B(9).v", "9"},
  {"class P { function f() { return 1 } } class Q extends P { function f() { return base.f() + 10 } } return Q().f()",
    "11"},
  {"local class S { static k = 4 } return S.k", "4"},
  {"local K = class { z = 6 }; return K().z", "6"},
  {"local class I {} return I() instanceof I", "true"},
  // constants and enums
  {"const X = 5; return X", "5"},
  {"const F = -1.5; return F", "-1.5"},
  {"const S = \"s\"; return S", "\"s\""},
  {"const B = true; return B", "true"},
  {"enum E { A, B = 10, C } return E.A * 100 + E.B + E.C", "11"},
  {"enum E { A = -1.5 } return E.A", "-1.5"},
  {"{ const L = 1 } const L = 2; return L", "2"},
  {"@@\"docs\"\nreturn 1", "1"},
  // loops, switch, try
  {"local s = 0; for (local i = 0; i < 5; i++) s += i; return s", "10"},
  {"local s = 0; for (local i = 0; i < 10; i++) { if (i == 3) continue; if (i == 6) break; s += i } return s", "12"},
  {"local n = 0; for (;;) { n++; if (n > 4) break } return n", "5"},
  {"local function f(flag) { local n = 0; for (; flag; ) { n++; flag = false } return n } return f(true) * 10 + f(false)",
    "10"},
  {"local i = 0, j = 0; for (i = 0, j = 10; i < j; i++, j--) {} return i", "5"},
  {"local i = 0; do { i += 2 } while (i < 7); return i", "8"},
  {"local i = 10; do i++ while (false); return i", "11"},
  {"local i = 0, s = 0; do { i++; if (i == 2) continue; s += i } while (i < 4); return s", "8"},
  {"do { local zq = 1 } while (zq < 0); return 0", "runtime: the index 'zq' does not exist"},
  {"local s = 0; foreach (v in [1, 2, 3]) s += v; return s", "6"},
  {"local s = 0; foreach (i, v in [5, 6, 7]) s += i; return s", "3"},
  {"local s = 0; foreach (v in [1, 2, 3, 4]) { if (v == 2) continue; if (v == 4) break; s += v } return s", "4"},
  {"local t = {a = 1, b = 2}, s = 0; foreach (k, v in t) s += v; return s", "3"},
  {"local function g() { yield 1; yield 2; yield 3 } local s = 0; foreach (v in g()) s += v; return s", "6"},
  {"local r = 0; switch (1) { case 1: r += 1; case 2: r += 10; break; default: r += 100 } return r", "11"},
  {"local r = 0; switch (2) { case 1: r += 1; case 2: r += 10; break; default: r += 100 } return r", "10"},
  {"local r = 0; switch (3) { case 1: r += 1; case 2: r += 10; break; default: r += 100 } return r", "100"},
  {"local r = 0, one = 1; switch (1) { case one: r = 5 } return r", "5"},
  {"local r = 0; switch (\"b\") { case \"a\": r = 1; break; case \"b\": r = 2; break } return r", "2"},
  {"local s = 0; for (local i = 0; i < 3; i++) { switch (i) { case 1: continue } s += i } return s", "2"},
  {"local r = 0; try { throw \"x\" } catch (e) { r = e } return r", "\"x\""},
  {"local r = 0; try { r = 1 } catch (e) { r = 2 } return r", "1"},
  {"local n = 0; while (true) { try { break } catch (e) {} } return 1", "1"},
  {"local function f() { try { return 3 } catch (e) {} } return f()", "3"},
  {"local n = 0; for (local i = 0; i < 3; i++) { try { if (i == 1) continue; n += 10 } catch (e) {} } return n", "20"},
  {"local r; try { try { throw 1 } catch (e) { throw e + 1 } } catch (e2) { r = e2 } return r", "2"},
  {"local f; for (local i = 0; i < 3; i++) { local k = i * 2; f = @() k; if (i == 1) break } return f()", "2"},
  {"local f; foreach (v in [7, 8]) { f = @() v; break } return f()", "7"},
  // the interpreter's fast paths at their edges, and the general operations they fall back to
  {"return \"n\" + 0 + \",\" + -7 + \",\" + 1234567890123", "\"n0,-7,1234567890123\""},
  {"local a = -9223372036854775807 - 1; return \"\" + a + \" \" + 9223372036854775807", "\"-9223372036854775808 9223372036854775807\""},
  {"return (10 * 10).tostring() + (-1).tostring()", "\"100-1\""},
  {"local a = 9223372036854775807; return a + 1", "-9223372036854775808"},
  {"local a = -9223372036854775807 - 1; return a - 1", "9223372036854775807"},
  {"local a = 4611686018427387904; return a * 4", "0"},
  {"local a = -9223372036854775807 - 1; return a * -1", "-9223372036854775808"},
  {"local a = -9223372036854775807 - 1; return a / -1", "runtime: integer overflow"},
  {"local a = -9223372036854775807 - 1; return a % -1", "0"},
  {"local z = 0; return 7 / z", "runtime: division by zero"},
  {"local z = 0; return 7 % z", "runtime: integer modulo by zero"},
  {"local a = 0.1, b = 0.2; return a + b == 0.3", "true"},
  {"local a = 1.5, b = 0.25; return a * b - b", "0.125"},
  {"local a = 16777217, b = 16777216.0; return a > b", "true"},
  {"local a = 3, b = 3.0; return a <= b", "true"},
  {"local a = 2.5, b = 2.5; return a >= b", "true"},
  {"local a = {}, b = 1; return a < b", "runtime: comparison between 'table' and '1'"},
  {"local i = 9223372036854775807; i++; return i", "-9223372036854775808"},
  {"local i = 1.5; local j = i++; return j + i", "4"},
  {"class V { x = 0; constructor(a) { x = a } function _add(o) { return V(x + o.x) } function _sub(o) { return V(x - o.x) } } return (V(2) + V(3) - V(1)).x", "4"},
  {"class V { x = 0; constructor(a) { x = a } function _cmp(o) { return x <=> o.x } } return V(2) < V(3)", "true"},
  {"class C { log = \"\"; function _set(k, v) { log = k + v } } local c = C(); c.zz = 1; return c.log", "\"zz1\""},
  {"class C { n = 0 } local c = C(); c.nope = 1; return c.n", "runtime: the index 'nope' does not exist"},
  {"local d = { f = 7 }; local t = {}; t.setdelegate(d); return t.f", "7"},
  {"local d = { f = 7 }; local t = { f = 8 }; t.setdelegate(d); return t.f", "8"},
  {"class P { v = 1.5; function add(x) { v += x; return v } } return P().add(1)", "2.5"},
  {"class S { s = \"a\"; function add(x) { s += x; return s } } return S().add(1)", "\"a1\""},
  {"class S { s = 5; function add(x) { s *= x; s -= 1; return s } } return S().add(3)", "14"},
  {"class S { s = 5; function add(x) { s /= x; return s } } return S().add(2)", "2"},
  {"local t = { n = 1 }; t.n += 4; t.n *= 2; return t.n", "10"},
  {"local t = { n = 1 }; t.m += 4; return t.n", "runtime: the index 'm' does not exist"},
  {"function f(a, b) { return a } return f(1)", "runtime: wrong number of parameters (2 passed, 3 required)"},
  {"function f(a, b = 5) { return a + b } return f(1)", "6"},
  {"function d(n) { return n == 0 ? 0 : 1 + d(n - 1) } return d(5000)", "5000"},
  {"function g(x) { return x * 2 } function f(a) { local k = a; local h = @() k; return g(h()) } return f(21)", "42"},
  {"function g(x, y) { return x * y } function f(a) { return g(a) } return f(21)", "runtime: wrong number of parameters (2 passed, 3 required)"},
  {"function g(...) { return vargv.len() } function f(a) { return g(a, a, a) } return f(21)", "3"},
  {"class B { function m(x) { return x + 1 } } class D extends B { function m(x) { return base.m(x) * 10 } } return D().m(4)", "50"},
  {"class W { r = null } local t = {}; local w = W(); w.r = t.weakref(); return w.r == t", "true"},
  {"local t = { k = 1 }; local w = t.weakref(); local h = { r = w }; return typeof h.r", "\"table\""},
  {"class A { static s = 3; function get() { return s } } return A().get() + A.s", "6"},
  {"local s = \"abc\"; return s[1]", "98"},
  {"local c = 0; for (local i = 0; i < 10; i++) { if (i == 3) continue; c += i } return c", "42"},
  {"local t = freeze({ a = 1 }); t.a = 2; return t.a", "runtime: trying to modify immutable 'table'"},
  {"local t = freeze({ a = 1 }); t.a += 2; return t.a", "runtime: trying to modify immutable 'table'"},
  {"local t = freeze({ a = 1 }); return t.a + 1", "2"},
  {"class C { a = 1 } local c = freeze(C()); c.a = 5; return c.a", "runtime: trying to modify immutable 'instance'"},
  {"class C { a = 1 } local c = freeze(C()); c.a += 5; return c.a", "runtime: trying to modify immutable 'instance'"},
  {"class C { a = 1; function m() { return a } } local c = freeze(C()); return c.m()", "1"},
  {"local t = freeze({ a = { b = 1 } }); t.a.b = 2; return t.a.b", "runtime: trying to modify immutable 'table'"},
};

TEST_F(Run, Conformance)
{
  for (const Case &c : conformance)
  {
    // Printed before the script runs, so after a crash or a hang the last line of output is the
    // script responsible.
    if (getenv("DRAVIK_TRACE"))
      fprintf(stderr, "%s\n", c.text);
    // This checks the reference pass only; runAll has already held the other three settings
    // against it.
    EXPECT_EQ(runAll(c.text), c.result) << c.text;
  }
}

// Every conformance script compiled with line information, written, read back and written again: the two
// streams are the same bytes and the closure read back gives the script's result.
TEST_F(Run, ConformanceStreamRoundTrip)
{
  for (const Case &c : conformance)
  {
    // Line markers are compiled in, so they are part of the code that has to survive the round
    // trip.
    SDObjectPtr p = compile(c.text, nullptr, "test.nut", false, true);
    if (sd_type(p) == OT_NULL)
    {
      // Without a prototype there is nothing to write. The message is still compared with the
      // expected text, so a script that unexpectedly stops compiling fails here instead of being
      // skipped in silence.
      EXPECT_EQ("compile: " + lastError(), c.result) << c.text;
      continue;
    }
    SDObjectPtr first(SDClosure::Create(ss, _funcproto(p), _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0)));
    std::string bytes = writeStream(first);
    SDObjectPtr back = readStream(bytes);
    // Has to stop the test, since the next steps write and call the closure and a failed read
    // leaves only null.
    ASSERT_EQ(sd_type(back), OT_CLOSURE) << c.text << ": " << lastError();
    // The second write comes before the call, so nothing that running the closure might change can
    // reach the bytes being compared.
    EXPECT_EQ(writeStream(back), bytes) << c.text;
    EXPECT_EQ(runClosure(back), c.result) << c.text << " (read back)";
  }
}

// The suite again with a collection before every native call: nothing that a script still reaches is lost.
TEST_F(Run, ConformanceUnderCollectionStress)
{
  // The flag lives in the shared state and stays on for compiling as well as running. Each script
  // goes through run() once, with merging on and without line markers, and the flag is cleared
  // before the fixture is torn down.
  ss->_gc_stress = true;
  for (const Case &c : conformance)
    EXPECT_EQ(run(c.text), c.result) << c.text;
  ss->_gc_stress = false;
}

// Each text must be refused by the compiler, so nothing here is ever executed. Messages are
// compared to the letter, including the blank that ends "'in' expected ". All cases share one VM,
// so a refused unit must not leave behind a name or constant that would change the message of a
// later case.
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
  {"local f = function(a, b = 1, c) {}", "compile: expected '='"},
  {"local f = function(a = 1, ...) {}", "compile: function with default parameters cannot have variable number of parameters"},
  {"local f = function(..., a) {}", "compile: expected ')'"},
  {"local f = function(a b) {}", "compile: expected ')' or ','"},
  {"local f = function(1) {}", "compile: expected 'IDENTIFIER'"},
  {"#no-func-decl-sugar\nfunction foo() {}", "compile: Syntactic sugar for declaring functions as fields is disabled"},
  {"#no-class-decl-sugar\nclass C {}", "compile: Syntactic sugar for declaring classes as fields is disabled"},
  {"local C = 1; class C {}", "compile: cannot create a class in a local with the syntax(class <local>)"},
  {"class (x) {}", "compile: invalid class name"},
  {"class base {}", "compile: invalid class name"},
  {"local t = {a = 1, a = 2}", "compile: duplicate key 'a'"},
  {"local t = {[1] = 1, [1] = 2}", "compile: duplicate key"},
  {"local t = {[\"a\"] = 1, a = 2}", "compile: duplicate key 'a'"},
  {"class D { x = 1; static x = 2 }", "compile: duplicate key 'x'"},
  {"local t = {y}", "compile: Invalid slot initializer 'y' - no such variable/constant or incorrect expression"},
  {"enum E { A = null }", "compile: scalar expected : integer, float, or string"},
  {"const X = -\"a\"", "compile: scalar expected : integer, float"},
  {"const X = 1; const X = 2", "compile: Constant name 'X' conflicts with existing constant/enum"},
  {"local X; enum X { A }", "compile: Enum name 'X' conflicts with existing local variable"},
  {"enum E { A } return E.Z", "compile: invalid constant [Z in E]"},
  {"global local x = 1", "compile: global can be applied to const and enum only"},
  {"@@\"one\"\n@@\"two\"", "compile: function already has a docstring"},
  {"local function fact(fact) { return fact }", "compile: Variable name fact conflicts with function name"},
  {"local function f() { local f = 1 }", "compile: Local variable name 'f' conflicts with function name"},
  {"const X = 1 local y", "compile: end of statement expected (; or lf)"},
  {"break", "compile: 'break' has to be in a loop block"},
  {"continue", "compile: 'continue' has to be in a loop block"},
  {"switch (1) { case 1: continue }", "compile: 'continue' has to be in a loop block"},
  {"switch (1) { local x = 1 }", "compile: expected '}'"},
  {"local x; switch (x = 1) {}", "compile: '=' inside switch is forbidden"},
  {"local a; foreach (a in [1]) {}", "compile: Iterator name 'a' conflicts with existing local variable"},
  {"try {}", "compile: expected 'catch'"},
  {"do {} (1)", "compile: expected 'while'"},
  {"for (local i = 0; i = 1; ) {}", "compile: '=' inside loop condition is forbidden"},
  {"local c = 0; if (c) c = 1 else c = 2", "compile: end of statement expected (; or lf)"},
  {"{", "compile: expression expected"},
};

TEST_F(Run, CompileErrors)
{
  for (const Case &c : compileErrors)
    EXPECT_EQ(run(c.text), c.result) << c.text;
}

// The line breaks around the directive still separate the two declarations, so the sum is 1 + 2.
// With the directive in the middle of a line, as in one of the error cases, the end of the
// statement is missing and the compiler refuses the text.
TEST_F(Run, DirectiveOnItsOwnLineKeepsStatementsApart)
{
  EXPECT_EQ(runAll("local a = 1\n#strict-bool\nlocal b = 2\nreturn a + b"), "3");
}

// The line break keeps ++ from being taken as a postfix of a. So a stays 1, b becomes 2, and the
// result is 1 * 10 + 2 = 12.
TEST_F(Run, IncrementAtLineStartBelongsToTheNextStatement)
{
  EXPECT_EQ(runAll("local a = 1, b = 1\na\n++b\nreturn a * 10 + b"), "12");
}

// A small integer travels inside the instruction, a larger one goes through the literal table. The
// lower end of the immediate range is -2147483647: -2147483648 becomes a literal although it would
// fit a signed 32-bit number. The value lands in register 2 because this and vargv occupy 0 and 1.
TEST_F(Run, IntegerImmediatesAndLiterals)
{
  EXPECT_EQ(code("return -2147483647"), (std::vector<std::string>{"OP_LOAD_INT 2 -2147483647 0 0", "OP_RETURN 1 2 3 0",
                                          "OP_RETURN 255 0 0 0"}));
  EXPECT_EQ(code("return -2147483648").at(0), "OP_LOAD_LITERAL 2 0 0 0");
  EXPECT_EQ(code("return 2147483648").at(0), "OP_LOAD_LITERAL 2 0 0 0");
}

// The last operand of the member read is a set of bits: 1 marks a name that a default delegate
// knows, and 2 marks a null-safe read. In x?.foo.bar the plain .bar carries the 2 as well, since
// foo may have given null; without it the rest of the chain would raise an error. The reads start
// at index 1 because index 0 sets up the local x.
TEST_F(Run, MemberAccessBits)
{
  // len is a method of a default delegate, foo is not
  EXPECT_EQ(code("local x; return x.len").at(1), "OP_GET_LITERAL_KEY 3 0 2 1");
  EXPECT_EQ(code("local x; return x.foo").at(1), "OP_GET_LITERAL_KEY 3 0 2 0");
  EXPECT_EQ(code("local x; return x?.foo.bar").at(2), "OP_GET_LITERAL_KEY 3 1 3 2") << "null-safe from ?. on";
  std::vector<std::string> call = code("local a; a?.b()");
  EXPECT_NE(std::find(call.begin(), call.end(), "OP_GET_SLOT 3 2 3 3"), call.end()) << ::testing::PrintToString(call);
  // Second from the end, just before the closing return. Only the 18 characters of the opcode and
  // its blank are compared, which leaves the operands free to change.
  EXPECT_EQ(call.at(call.size() - 2).substr(0, 18), "OP_NULL_SAFE_CALL ");
}

// The root table is loaded first and the store follows once its operands are ready, at index 3.
// The unit is only compiled, never run, so x need not exist.
TEST_F(Run, RootSlots)
{
  std::vector<std::string> c = code("::x = 1");
  EXPECT_EQ(c.at(0), "OP_LOAD_ROOT 2 0 0 0");
  EXPECT_EQ(c.at(3).substr(0, 12), "OP_SET_SLOT ");
}

// The order of these steps matters, as each unit sees the constants that earlier successful ones
// left in the shared table. An ordinary const may not take the name of a global one, while a
// second global const replaces the value.
TEST_F(Run, GlobalConstantsOutliveTheUnitOnlyWhenItCompiles)
{
  EXPECT_EQ(run("global const G1 = 4; return G1"), "4");
  EXPECT_EQ(run("return G1"), "4") << "a later compilation sees it";
  EXPECT_EQ(run("const G1 = 2"), "compile: Constant name 'G1' conflicts with existing constant/enum");
  EXPECT_EQ(run("global const G1 = 5; return G1"), "5") << "a global declaration may replace it";
  EXPECT_EQ(run("global enum GE { A = 3 } return GE.A"), "3");
  EXPECT_EQ(run("return GE.A"), "3");

  // Both declarations are complete before the parenthesis fails the unit, so they would be found
  // in the table if they were entered for good as soon as they were parsed.
  EXPECT_EQ(run("global const G2 = 1; global enum GE2 { A }\n)"), "compile: expression expected");
  SDObjectPtr dummy;
  EXPECT_FALSE(_table(ss->_consts)->Get(str("G2"), dummy)) << "a failed unit leaves no global constants behind";
  EXPECT_FALSE(_table(ss->_consts)->Get(str("GE2"), dummy));
  // Dropping the constants of a failed unit must not touch older ones: G1 still has the 5 from its
  // replacement.
  EXPECT_EQ(run("return G1"), "5");
}

TEST_F(Run, AnonymousFunctionNames)
{
  struct NameCase
  {
    const char *source, *name;
  };
  const NameCase cases[] = {{"scripts/ui/menu", "(menu:7)"}, {"x\\y/z", "(z:7)"}, {"a/b\\c", "(c:7)"}, {"plain", "(plain:7)"}};
  for (const NameCase &c : cases)
  {
    SDObjectPtr p = compile("\n\n\n\n\n\nlocal f = function() {}", nullptr, c.source);
    ASSERT_EQ(sd_type(p), OT_FUNCPROTO) << lastError();
    ASSERT_EQ(_funcproto(p)->_nfunctions, 1);
    EXPECT_STREQ(_stringval(_funcproto(_funcproto(p)->_functions[0])->_name), c.name) << c.source;
  }
}

// A lambda returns its expression without a return statement, and the closing return is still
// appended after it. The second half shows that a function which returns a call directly gets a
// tail call, whereas the same statement in the main function does not.
TEST_F(Run, LambdaAndTailCall)
{
  SDObjectPtr p = compile("local f = @(x) x + 1");
  ASSERT_EQ(sd_type(p), OT_FUNCPROTO) << lastError();
  EXPECT_EQ(disassemble(_funcproto(p)).at(0), "OP_MAKE_CLOSURE 2 0 1 0");
  EXPECT_EQ(disassemble(_funcproto(_funcproto(p)->_functions[0])),
    (std::vector<std::string>{"OP_ADD 2 1 1 1", "OP_RETURN 1 2 0 0", "OP_RETURN 255 0 0 0"}));

  p = compile("local function f(g) { return g() }");
  ASSERT_EQ(sd_type(p), OT_FUNCPROTO) << lastError();
  // Counted from the end: the closing return is last, the return of the statement comes before it,
  // and the tail call before that. The return stays in the code although the call is a tail call.
  std::vector<std::string> inner = disassemble(_funcproto(_funcproto(p)->_functions[0]));
  EXPECT_EQ(inner.at(inner.size() - 3).substr(0, 13), "OP_TAIL_CALL ") << ::testing::PrintToString(inner);
  EXPECT_EQ(inner.at(inner.size() - 2).substr(0, 10), "OP_RETURN ");
  std::vector<std::string> main = code("local g; return g()");
  EXPECT_EQ(main.at(main.size() - 3).substr(0, 8), "OP_CALL ") << "the main function keeps its call";
}

// The enum declaration emits no code and E.A is replaced by its number, so the very first
// instruction already loads 2 and no member is read at run time.
TEST_F(Run, EnumMembersAreFolded)
{
  std::vector<std::string> c = code("enum E { A = 2 } return E.A");
  EXPECT_EQ(c.at(0), "OP_LOAD_INT 2 2 0 0");
}

TEST_F(Run, FrozenBindingsFollowMembers)
{
  SDObjectPtr inner(SDTable::Create(ss, 0));
  _table(inner)->NewSlot(str("depth"), SDObjectPtr(SDInteger(3)));
  // Both tables are frozen before the unit is compiled. No later write can then change cfg.depth,
  // and the whole member chain can be replaced by the constant 3.
  inner._flags |= SDOBJ_FLAG_IMMUTABLE;
  SDObjectPtr bindings(SDTable::Create(ss, 0));
  _table(bindings)->NewSlot(str("cfg"), inner);
  _table(bindings)->NewSlot(str("x"), SDObjectPtr(SDInteger(5)));
  bindings._flags |= SDOBJ_FLAG_IMMUTABLE;
  SDObjectPtr p = compile("return cfg.depth + x", &bindings);
  ASSERT_EQ(sd_type(p), OT_FUNCPROTO) << lastError();
  EXPECT_EQ(disassemble(_funcproto(p)).at(0), "OP_LOAD_INT 2 3 0 0");
  EXPECT_EQ(compileError("local x = 1"), "<compiled>") << "without the bindings the name is free";
  // compileError() takes no bindings, so this unit is compiled directly and its message read
  // afterwards. The bindings act only on the compilation they are passed to, as the unit before
  // this one shows.
  p = compile("local x = 1", &bindings);
  EXPECT_EQ(lastError(), "Local variable name 'x' conflicts with existing constant/enum");
}

// Leaving a block early must undo what the block set up, in the right order: error traps are
// popped and captured locals closed before control moves away. The operand of OP_POP_TRAPS is the
// number of try blocks being left, which is 1 in both scripts that use it.
TEST_F(Run, BreakLeavesTrapsAndClosesCapturedLocals)
{
  // a statement after the loop, so that the break's jump is not one to the closing return
  std::vector<std::string> c = code("while (true) { try { break } catch (e) {} } local after = 1");
  // Were the jump to come first, the trap would still be set after the loop, and a later error
  // would be sent to a catch block that has already been left.
  auto pop = std::find(c.begin(), c.end(), "OP_POP_TRAPS 1 0 0 0");
  ASSERT_NE(pop, c.end()) << ::testing::PrintToString(c);
  EXPECT_EQ((pop + 1)->substr(0, 8), "OP_JUMP ") << "the trap goes before the break's jump";

  c = code("local f; while (true) { local k = 1; f = @() k; break }");
  // this, vargv and f hold registers 0 to 2 and k holds 3, so closing from 3 detaches k for the
  // lambda and leaves f, which lives on after the loop, untouched.
  auto close = std::find(c.begin(), c.end(), "OP_CLOSE_OUTERS 0 3 0 0");
  ASSERT_NE(close, c.end()) << ::testing::PrintToString(c);
  EXPECT_EQ((close + 1)->substr(0, 8), "OP_JUMP ");

  c = code("local function f() { try { return 1 } catch (e) {} }");
  SDObjectPtr p = compile("local function f() { try { return 1 } catch (e) {} }");
  std::vector<std::string> inner = disassemble(_funcproto(_funcproto(p)->_functions[0]));
  // A return from inside try follows the same rule as a break: the trap is popped first and the
  // return comes straight after it.
  auto ret = std::find(inner.begin(), inner.end(), "OP_POP_TRAPS 1 0 0 0");
  ASSERT_NE(ret, inner.end()) << ::testing::PrintToString(inner);
  EXPECT_EQ((ret + 1)->substr(0, 10), "OP_RETURN ");
}

// A name of an enclosing function's local, followed by an assignment, is not fetched: as the operand of an
// operator it must still give a value, so that the assignment is refused instead of a register being taken
// that was never pushed.
TEST_F(Run, AssignmentToAnOuterInsideAnOperandIsRefused)
{
  // In each text a belongs to an enclosing function, and the operator before it has already
  // claimed it as an operand, so the assignment that follows has no valid target. The undefined
  // name v does no harm, because the compiler refuses the text before anything could look it up.
  const Case cases[] = {
    {"v * a = 1", "compile: can't assign expression"},
    {"v / a += 1", "compile: can't assign expression"},
    {"v - a <- 1", "compile: can't assign expression"},
    {"v + a -= 1", "compile: can't assign expression"},
    {"v << a = 1", "compile: can't assign expression"},
    {"v < a = 1", "compile: can't assign expression"},
    {"v == a = 1", "compile: can't assign expression"},
    {"v <=> a = 1", "compile: can't assign expression"},
    {"v in a = 1", "compile: can't assign expression"},
    {"v not in a = 1", "compile: can't assign expression"},
    {"v instanceof a = 1", "compile: can't assign expression"},
    {"v & a = 1", "compile: can't assign expression"},
    {"v ^ a = 1", "compile: can't assign expression"},
    {"v | a = 1", "compile: can't assign expression"},
    {"v && a = 1", "compile: can't assign expression"},
    {"v || a *= 1", "compile: can't assign expression"},
    {"v ?? a = 1", "compile: can't assign expression"},
    {"-a = 1", "compile: can't assign expression"},
    {"!a = 1", "compile: can't assign expression"},
    {"~a %= 1", "compile: can't assign expression"},
    {"typeof a = 1", "compile: can't assign expression"},
    {"clone a = 1", "compile: can't assign expression"},
    {"resume a = 1", "compile: can't assign expression"},
    {"return 1 + -a = 2", "compile: can't assign expression"},
    // the operand of delete, of ++ and a class name are not fetched at all
    {"++-a", "compile: can't '++' or '--' an expression"},
    {"delete !a", "compile: can't delete an expression"},
    {"class -a {}", "compile: invalid class name"},
  };
  // Each text is tried at two depths: with a one function out, and with a two functions out, where
  // the capture has to pass through g on its way to f.
  for (const Case &c : cases)
    for (const std::string &text : {"local a = 1\nfunction f() { " + std::string(c.text) + " }",
           "local a = 1\nlocal function g() { local function f() { " + std::string(c.text) + " } }"})
      EXPECT_EQ(run(text), c.result) << text;
  // the same names read and written where the grammar allows it
  EXPECT_EQ(run("local a = 3; local function f(v) { a = v * a; a += -a * 2; return !a || typeof a } return f(2) + \":\" + a"),
    "\"integer:-6\"");
}

// this, c, a and b take registers 0 to 3, so both arms of the conditional leave their value in
// register 4. The first arm would have to jump over the second to reach the common return; instead
// it gets a copy of that return, which gives two identical returns and no jump.
TEST_F(Run, AJumpToAReturnIsThatReturn)
{
  SDObjectPtr p = compile("local function f(c, a, b) { return c ? a : b }");
  ASSERT_EQ(sd_type(p), OT_FUNCPROTO) << lastError();
  std::vector<std::string> inner = disassemble(_funcproto(_funcproto(p)->_functions[0]));
  EXPECT_EQ(std::count(inner.begin(), inner.end(), "OP_RETURN 1 4 5 0"), 2) << ::testing::PrintToString(inner);
  // The blank in the prefix limits the count to the plain jump and leaves out any opcode whose
  // name merely begins the same way.
  EXPECT_EQ(std::count_if(inner.begin(), inner.end(), [](const std::string &s) { return s.rfind("OP_JUMP ", 0) == 0; }), 0)
    << ::testing::PrintToString(inner);
  std::vector<std::string> loop = code("local n = 0; while (n < 3) n++; return n");
  // The loop jumps backwards, so its offset is negative, and the minus sign in the prefix picks
  // out just that jump.
  EXPECT_EQ(std::count_if(loop.begin(), loop.end(), [](const std::string &s) { return s.rfind("OP_JUMP 0 -", 0) == 0; }), 1)
    << "a jump back stays a jump: " << ::testing::PrintToString(loop);
}

// The step of a for loop is written before the body but runs after it, so its code is moved behind
// the body's. Its line records have to move with it; if they stayed, errors in the step or in the
// body would be reported on the wrong line.
TEST_F(Run, ForStepKeepsItsLineRecords)
{
  // with line information in expressions, the step's record follows it to its place after the body
  ss->_lineInfoInExpressions = true;
  SDObjectPtr p = compile("local s = 0\nfor (local i = 0; i < 3;\n i++)\n{\n s += i\n}\nreturn s", nullptr, "t", false, true);
  // Switched off straight after compiling, ahead of the assertion, which may leave the test early.
  ss->_lineInfoInExpressions = false;
  ASSERT_EQ(sd_type(p), OT_FUNCPROTO) << lastError();
  SDFunctionProto *f = _funcproto(p);
  SDInteger lastOp = -1;
  for (SDInteger i = 0; i < f->_nlineinfos; i++)
  {
    // Taking one from lastOp allows equal positions, so two records may name the same instruction;
    // only a step backwards fails.
    EXPECT_GT(f->_lineinfos[i]._op, lastOp - 1) << "records stay in code order";
    lastOp = f->_lineinfos[i]._op;
  }
  // the increment of i belongs to line 3, the addition to line 5
  for (SDInteger i = 0; i < f->_ninstructions; i++)
  {
    // Kept as a reference because GetLine receives only the address, and it has to be that of an
    // instruction inside the prototype, not of a copy.
    const SDInstruction &ins = f->_instructions[i];
    if (ins.op == OP_INCREMENT_LOCAL)
    {
      EXPECT_EQ(f->GetLine(&ins), 3);
    }
    if (ins.op == OP_ADD)
    {
      EXPECT_EQ(f->GetLine(&ins), 5);
    }
  }
  // The same script is also run under all four settings, as a wrongly moved step would change the
  // sum 0 + 1 + 2 = 3.
  EXPECT_EQ(runAll("local s = 0\nfor (local i = 0; i < 3;\n i++)\n{\n s += i\n}\nreturn s"), "3");
}

TEST_F(Run, GeneratedProgramsCompileAndAgree)
{
  // A fixed seed, and a generator whose sequence the C++ standard defines, so every run sees the
  // same 150 programs and a failure can be repeated.
  std::mt19937 rng(1234);
  for (int program = 0; program < 150; program++)
  {
    std::vector<uint8_t> bytes(256);
    for (auto &b : bytes)
      b = uint8_t(rng());
    // The random bytes are all the input the generator has: it turns these 256 bytes into one
    // program, so the bytes alone decide the text.
    std::string text = ScriptGen(bytes.data(), bytes.size()).program();
    std::string r = runAll(text); // compares merging and line markers on and off
    // Only a compile error counts as a failure here. A program may well end in a run-time error,
    // provided that runAll gets the same text from all four passes.
    EXPECT_NE(r.substr(0, 8), "compile:") << text << "\n" << r;
    if (getenv("DRAVIK_TRACE"))
      fprintf(stderr, "%s=> %s\n\n", text.c_str(), r.c_str());
  }
}

// A call that stands alone as a statement has no use for its result, so its first operand is 255
// instead of a target register; the 2 after it is the register of f. The call is second from the
// end, in front of the closing return.
TEST_F(Run, CallResultDiscarded)
{
  std::vector<std::string> c = code("local f; f()");
  EXPECT_EQ(c.at(c.size() - 2), "OP_CALL 255 2 3 1");
}
} // namespace
