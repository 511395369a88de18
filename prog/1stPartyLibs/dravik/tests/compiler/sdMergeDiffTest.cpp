// Instruction merging must never change what a program gives. Generated programs, heavy in locals,
// comparisons, conditions and copies (the shapes the merges look at), run with merging on and off; any
// difference in the result, the values of the locals or the error text is a failure.

#include "sdCompilerEnv.h"
#include "sdScriptGen.h"

#include <random>

using namespace dravik_test;

namespace
{
// Programs from a seeded generator. They always compile and always end: loops count up to small
// literals and functions call only functions made before them.
class MergeProgramGen
{
public:
  // The generator draws straight from mt19937, so a seed gives the same program again within one
  // build. Several picks can stand in one + chain, where the compiler chooses the evaluation
  // order, so another compiler may give another text for the same seed. The tests compare two runs
  // of one text and do not depend on which text it is.
  explicit MergeProgramGen(uint32_t seed) : rng(seed) {}

  // Writes 2 to 8 top-level statements and ends by returning log and every name in vars. A wrong
  // value in any of these locals therefore reaches the comparison, not just the last expression.
  std::string program()
  {
    std::string s = "local log = []\n";
    int count = 2 + pick(7);
    for (int i = 0; i < count; i++)
    {
      // most statements are caught one by one, so that one error does not hide the rest
      std::string st = stmt(0);
      // Wrapping a declaration in try would end its scope at the brace, and the final return could
      // not name it. This also matches "local function".
      bool declares = st.rfind("local ", 0) == 0; // its names must stay in scope
      if (declares && pick(3) == 0)
      {
        // the declaration's value then comes from a caught assignment
        size_t eq = st.find(" = ");
        // Only a one-line declaration can be split, which rules out functions, whose bodies have
        // their own newlines. For "local v0 = 1\n", eq is 8 and name is the two characters from 6,
        // "v0"; the rest, " = 1\n", becomes the assignment inside try.
        if (eq != std::string::npos && st.find('\n') == st.size() - 1)
        {
          std::string name = st.substr(6, eq - 6);
          s += "local " + name + " = null\ntry { " + name + st.substr(eq) + "} catch (e) { log.append(e) }\n";
          continue;
        }
      }
      // About one statement in eight stays uncaught, so an error can also end the whole program
      // and its message gets compared.
      if (!declares && pick(8) != 0)
        s += "try {\n" + st + "} catch (e) { log.append(e) }\n";
      else
        s += st;
    }
    s += "return [log";
    for (const std::string &v : vars)
      s += ", " + v;
    return s + "]\n";
  }

private:
  std::mt19937 rng;
  // Shared by all prefixes and never reset, so no generated name is used twice, even in separate
  // blocks.
  int counter = 0;
  // These lists mirror what is in scope at the point being written. Code that opens a scope saves
  // their sizes and shrinks them back at its end. vars can also hold member paths such as "t3.a",
  // not only plain names.
  std::vector<std::string> vars, funcs, tables, counters; // counters are read, never written

  // Gives 0 to k-1. k must be above zero, so callers that index a list check first that it is not
  // empty.
  int pick(int k) { return int(rng() % uint32_t(k)); }
  std::string fresh(const char *prefix) { return prefix + std::to_string(counter++); }
  // Treats vars and counters as one list: with three vars and one counter, k = 3 picks
  // counters[0]. With nothing in scope it gives the literal null, so the text still compiles.
  std::string var()
  {
    size_t n = vars.size() + counters.size();
    if (n == 0)
      return "null";
    size_t k = size_t(pick(int(n)));
    return k < vars.size() ? vars[k] : counters[k - vars.size()];
  }
  // Picks from vars alone, which keeps loop counters from being assigned and the loops finite.
  // vars must not be empty; the statements that call this fall back to another form when it is.
  std::string target() { return vars[size_t(pick(int(vars.size())))]; }
  // The integers run from -3 to 5 or from 0 to 299, so they fall on both sides of 127, the bound
  // that the fixed cases also probe.
  std::string lit()
  {
    switch (pick(7))
    {
      case 0: return std::to_string(pick(9) - 3);
      case 1: return std::to_string(pick(300));
      case 2: return std::to_string(pick(20)) + ".25";
      case 3: return pick(2) ? "true" : "false";
      case 4: return "null";
      case 5: return "\"s" + std::to_string(pick(4)) + "\"";
      default: return "\"\"";
    }
  }
  // The parentheses let the comparison be placed inside any larger expression without precedence
  // changing its meaning.
  std::string cmp()
  {
    static const char *const ops[] = {"<", "<=", ">", ">=", "==", "!=", "<=>"};
    return "(" + atom() + " " + ops[pick(7)] + " " + atom() + ")";
  }
  // A leaf, or a shape that loads into a temporary.
  std::string atom()
  {
    // Four of the six picks read a variable, which keeps the programs heavy in locals. A member
    // read needs a table in scope and otherwise becomes a literal.
    switch (pick(6))
    {
      case 0:
      case 1: return var();
      case 2: return lit();
      case 3: return tables.empty() ? lit() : tables[size_t(pick(int(tables.size())))] + "." + (pick(2) ? "a" : "b");
      default: return var();
    }
  }
  std::string expr(int depth)
  {
    static const char *const arith[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "??", "&&", "||"};
    // Ends the recursion: compound shapes pass depth + 1, so a call that starts at 0 nests through
    // depths 0 to 3 and gives a leaf at 4.
    if (depth > 3)
      return atom();
    switch (pick(14))
    {
      case 0: return atom();
      case 1: return cmp();
      case 2: return "(" + expr(depth + 1) + " " + arith[pick(13)] + " " + expr(depth + 1) + ")";
      case 3: return "(" + (pick(2) ? var() : cmp()) + " ? " + expr(depth + 1) + " : " + expr(depth + 1) + ")";
      case 4: return std::string(pick(2) ? "-" : "!") + "(" + expr(depth + 1) + ")";
      // The array has two elements, so index 2 lies past its end and brings the failing path into
      // the generated programs.
      case 5: return "[" + expr(depth + 1) + ", " + lit() + "][" + std::to_string(pick(3)) + "]";
      case 6: return "{a = " + expr(depth + 1) + ", b = " + lit() + "}." + (pick(2) ? "a" : "b");
      case 7:
        if (funcs.empty())
          return cmp();
        // funcs holds only functions whose text is already finished, so a call can never lead back
        // to its caller. Two arguments match the two parameters each generated function has.
        return funcs[size_t(pick(int(funcs.size())))] + "(" + expr(depth + 1) + ", " + atom() + ")";
      case 8: return "(" + atom() + " == " + lit() + ")";
      // Uses a comparison's result as an operand, so the value must really be stored and cannot
      // live on as a jump alone.
      case 9: return "(" + cmp() + " + " + expr(depth + 1) + ")";
      case 10: return "typeof " + atom();
      case 11: return "[" + lit() + ", " + expr(depth + 1) + "].len()";
      case 12: return "(" + var() + " ? " + cmp() + " : " + lit() + ")";
      default: return "(" + expr(depth + 1) + " + " + atom() + ")";
    }
  }
  std::string block(int depth)
  {
    // Names declared inside the braces are dropped afterwards, as the script's own scope does.
    // Without this, later statements could refer to names that no longer exist.
    size_t saved = vars.size(), savedFuncs = funcs.size(), savedTables = tables.size(), savedCounters = counters.size();
    std::string s = "{\n";
    int count = pick(3) + 1;
    for (int i = 0; i < count; i++)
      s += stmt(depth + 1);
    s += "}\n";
    vars.resize(saved);
    funcs.resize(savedFuncs);
    tables.resize(savedTables);
    counters.resize(savedCounters);
    return s;
  }
  // A plain variable, a comparison and a general expression each come up a third of the time: 1/3
  // first, then half of the remaining 2/3 for each of the others.
  std::string cond() { return pick(3) == 0 ? var() : pick(2) ? cmp() : expr(1); }
  std::string stmt(int depth)
  {
    // Beyond depth 2 only cases 0 to 5 remain, and none of them contains another statement, so
    // nesting always ends.
    switch (pick(depth > 2 ? 6 : 15))
    {
      case 0:
      case 1:
      {
        // The initialiser is generated before the name is registered, so it cannot refer to the
        // variable being declared.
        std::string e = expr(0), name = fresh("v");
        vars.push_back(name);
        return "local " + name + " = " + e + "\n";
      }
      case 2:
        if (vars.empty())
          return "log.append(" + expr(0) + ")\n";
        return target() + " = " + expr(0) + "\n";
      case 3:
        if (vars.empty())
          return "log.append(" + cmp() + ")\n";
        return target() + " = " + cmp() + "\n";
      case 4:
      {
        static const char *const ops[] = {"+=", "-=", "*=", "++", "--"};
        if (vars.empty())
          return ";\n";
        int op = pick(5);
        // The first three operators take a right-hand operand; ++ and -- (op 3 and 4) take none.
        return target() + " " + ops[op] + (op < 3 ? " " + atom() : std::string()) + "\n";
      }
      case 5: return "log.append(" + expr(0) + ")\n";
      case 6: return "if (" + cond() + ") " + block(depth) + (pick(2) ? "else " + block(depth) : std::string());
      case 7:
      {
        std::string name = fresh("t");
        std::string s = "local " + name + " = {a = " + expr(0) + ", b = " + lit() + "}\n";
        tables.push_back(name);
        // The member goes into vars as well, so assignments, increments and the final return also
        // work on a table slot, not just on registers.
        vars.push_back(name + ".a");
        return s;
      }
      case 8:
        if (tables.empty())
          return "log.append(" + cmp() + ")\n";
        return tables[size_t(pick(int(tables.size())))] + (pick(2) ? ".a = " : ".b <- ") + expr(0) + "\n";
      case 9:
      {
        // a function that reads and writes a captured local
        std::string name = fresh("f"), p = fresh("p"), q = fresh("q");
        // Chosen before the parameters are added, so it names something from outside the function.
        // Member paths, recognised by their dot, are skipped below, since the aim is a captured
        // local.
        std::string target = vars.empty() ? std::string() : vars[size_t(pick(int(vars.size())))];
        vars.push_back(p);
        vars.push_back(q);
        std::string body = "{\n";
        if (!target.empty() && target.find('.') == std::string::npos && pick(2))
          body += target + " = " + expr(1) + "\n";
        body += "if (" + cond() + ") return " + expr(1) + "\nreturn " + expr(1) + "\n}\n";
        // Removes the two parameters. Taking exactly two is right because the expressions in the
        // body add nothing to vars.
        vars.pop_back();
        vars.pop_back();
        // Registered only once the body is complete, which rules out recursion.
        funcs.push_back(name);
        return "local function " + name + "(" + p + ", " + q + ") " + body;
      }
      case 10:
      {
        std::string i = fresh("i");
        size_t saved = counters.size();
        // Visible to the body as a readable name only. The bound is 0 to 3, so a body may also
        // never run.
        counters.push_back(i);
        std::string s = "for (local " + i + " = 0; " + i + " < " + std::to_string(pick(4)) + "; " + i + "++) " + block(depth);
        counters.resize(saved);
        return s;
      }
      case 11:
      {
        std::string k = fresh("k"), x = fresh("x");
        // The array is written before k and x are registered, so it cannot mention them. Unlike a
        // for counter, both may be assigned in the body.
        std::string s = "foreach (" + k + ", " + x + " in [" + expr(1) + ", " + lit() + "]) ";
        size_t saved = vars.size();
        vars.push_back(k);
        vars.push_back(x);
        s += block(depth);
        vars.resize(saved);
        return s;
      }
      case 12:
      {
        // one piece at a time: a case's statement may declare a name, which ends with the switch
        std::string s = "switch (" + atom() + ") {\ncase ";
        // The two case statements are written by stmt without a block, so the names they declare
        // are dropped here. counters needs no saving, because a for loop removes its own before it
        // returns.
        size_t saved = vars.size(), savedFuncs = funcs.size(), savedTables = tables.size();
        s += lit() + ": ";
        s += stmt(depth + 1);
        // Half of the time the first case falls through into the second.
        s += pick(2) ? "break\n" : "";
        s += "case " + lit() + ": ";
        s += stmt(depth + 1);
        s += "default: log.append(" + atom() + ")\n}\n";
        vars.resize(saved);
        funcs.resize(savedFuncs);
        tables.resize(savedTables);
        return s;
      }
      case 13: return "if (" + cond() + ") throw " + expr(0) + "\n";
      default:
        if (vars.empty())
          return "log.append(" + lit() + ")\n";
        // A plain copy of a variable. The new name is not registered, so no later statement reads
        // or returns it.
        return "local " + fresh("c") + " = " + var() + "\n";
    }
  }
};

// Runs one script text with merging on or off and turns the outcome into a string, so that
// results, errors and debugger events can all be compared by equality.
struct MergeDiff : public CompileFixture
{
  // The switch is a global, so it is put back to true even if a test left in the middle of a
  // compile.
  void TearDown() override
  {
    sd_compiler_merge_instructions = true;
    CompileFixture::TearDown();
  }

  // Strings get quotes, so "1" and 1 stay apart, while the float 3.0 prints as 3. Arrays are
  // written out element by element, up to the depth limit, which also stops an array that contains
  // itself. Other types show only their type name, so differences inside a table or an instance do
  // not appear.
  static std::string render(const SDObjectPtr &o, int depth = 0)
  {
    char buf[64];
    switch (sd_type(o))
    {
      case OT_NULL: return "null";
      case OT_INTEGER: snprintf(buf, sizeof(buf), "%ld", long(_integer(o))); return buf;
      case OT_FLOAT: snprintf(buf, sizeof(buf), "%.9g", double(_float(o))); return buf;
      case OT_BOOL: return _integer(o) ? "true" : "false";
      case OT_STRING: return std::string("\"") + _stringval(o) + "\"";
      case OT_ARRAY:
      {
        if (depth > 4)
          return "[...]";
        std::string s = "[";
        for (uint64_t i = 0; i < _array(o)->_values.size(); i++)
          s += (i ? ", " : "") + render(_array(o)->_values[i], depth + 1);
        return s + "]";
      }
      default: return GetTypeName(o);
    }
  }

  // "compile: <message>", "runtime: <message>" or the rendered result.
  std::string run(const std::string &text, bool merge)
  {
    // The switch is set only around the compile and is true again before the closure runs, so the
    // two modes differ in how this text was compiled and in nothing else.
    sd_compiler_merge_instructions = merge;
    SDObjectPtr p = compile(text, nullptr, "gen.nut", false);
    sd_compiler_merge_instructions = true;
    if (sd_type(p) == OT_NULL)
      return "compile: " + lastError();
    SDObjectPtr c(SDClosure::Create(ss, _funcproto(p), _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0)));
    SDObjectPtr res;
    // A failed call becomes text like any other outcome, so a changed error message counts as a
    // difference too.
    if (!call(c, {}, res, false))
      return "runtime: " + lastError();
    return render(res);
  }

  // The debug hook's events of one run, compiled with line markers: "<event><line>" each, then the
  // result. What the merges change in the code must never show in what a debugger is told.
  static std::string *hookLog;
  static void recordEvent(HSDORADIVVM, SDInteger type, const SDChar *, SDInteger line, const SDChar *fn)
  {
    *hookLog += char(type) + std::to_string(line) + (fn ? fn : "?") + " ";
  }
  std::string traced(const std::string &text, bool merge)
  {
    std::string log;
    sd_compiler_merge_instructions = merge;
    SDObjectPtr p = compile(text, nullptr, "gen.nut", false, true);
    sd_compiler_merge_instructions = true;
    if (sd_type(p) == OT_NULL)
      return "compile: " + lastError();
    SDObjectPtr c(SDClosure::Create(ss, _funcproto(p), _table(v->_roottable)->GetWeakRef(ctx, OT_TABLE, 0)));
    SDObjectPtr res;
    // The pointer must be set before the hook is installed and cleared only after the hook is
    // removed, since recordEvent writes through it without a check.
    hookLog = &log;
    sd_setnativedebughook(v, recordEvent);
    bool ok = call(c, {}, res, false);
    sd_setnativedebughook(v, nullptr);
    hookLog = nullptr;
    return log + "=> " + (ok ? render(res) : "runtime: " + lastError());
  }
};
// Null except while traced runs its call.
std::string *MergeDiff::hookLog = nullptr;

// Each case is held against a fixed expected outcome in both modes, so an error that the two modes
// share is found as well, which comparing them with each other would miss.
TEST_F(MergeDiff, Reproducers)
{
  struct
  {
    const char *text;
    // Written in the form run returns: error prefix included, strings in quotes. For B().go(2), v
    // goes 0, 2, 2 - 6 = -4, s becomes "a2" and f is 1.5 * 2, printed as 3.
    const char *want;
  } cases[] = {
    // the jump tests v0, not the compare's result, which must still be stored
    {"local v0 = null; return (1 < 2) + (v0 ? 1 : 1)", "runtime: arith op + on between 'bool' and 'integer'"},
    {"local v0 = true; return (1 < 2) + (v0 ? 1 : 1)", "runtime: arith op + on between 'bool' and 'integer'"},
    {"local a = 5, b = 3; local r = (a > b); return r ? \"yes\" : \"no\"", "\"yes\""},
    {"local c = null; local x = -(\"s\" < \"t\") + (c ? 2 : 3); return x", "runtime: attempt to negate a bool"},
    {"local c = 1; local d = (3 <= 2); if (c) d = !d; return d", "true"},
    {"local a = 1, b = 2; if (a < b) return 1; return 2", "1"},
    // the other merges: a value computed and then copied, literal keys and operands, appends, null runs
    {"local x = 1 + 2; local y = x; return [x, y]", "[3, 3]"},
    {"local a = 7; local b = a; b = 8; return [a, b]", "[7, 8]"},
    {"local t = {k = 4}; local a = t.k; local b = a; return [a, b]", "[4, 4]"},
    {"local s = \"x\"; local t = (s == \"x\"), u = (s != \"y\"); return [t, u]", "[true, true]"},
    {"local a = [1, \"s\", 2.5, true, null]; return [a.len(), a[1], a[3]]", "[5, \"s\", true]"},
    {"local n, m; local k = null; return [n, m, k]", "[null, null, null]"},
    {"local o = {f = @(x) x * 3}; return [o.f(2), o[\"f\"](3)]", "[6, 9]"},
    {"local x = 1; local f = function() { x = x + 1; return x }; return [f(), x]", "[2, 2]"},
    {"local c = true; local v = c ? 1 + 1 : 3; return [v, c]", "[2, true]"},
    {"local a = 3; local b = a < 5 ? a : 5; local r = a < b; return [b, r]", "[3, false]"},
    // an integer operand of + and - carried in the instruction, with every kind of first operand
    {"local n = 5; return [n - 1, n + 2, n - -3, n + 0x7FFFFFFF]", "[4, 7, 8, 2147483652]"},
    {"local n = 0x7FFFFFFFFFFFFFFF; return [n + 1 == -0x7FFFFFFFFFFFFFFF - 1, (n + 1) - 1 == n]", "[true, true]"},
    {"local f = 2.5; return [f - 1, f + 1]", "[1.5, 3.5]"},
    {"local s = \"k\"; return [s + 1, s + -2]", "[\"k1\", \"k-2\"]"},
    {"local b = true; return b - 1", "runtime: arith op - on between 'bool' and 'integer'"},
    {"local z = null; return z + 1", "runtime: arith op + on between 'null' and 'integer'"},
    {"class V { x = 0; constructor(v) { x = v } function _sub(o) { return x * 10 - o } function _add(o) { return x * 100 + o } }\n"
     "local v = V(3); return [v - 1, v + 1]", "[29, 301]"},
    {"local t = {n = 4}; local r = t.n - 1; local i = 0; while (i < 3) i = i + 1; return [r, i]", "[3, 3]"},
    // a small integer compared with, in a condition and as a value
    {"local n = 1; local r = []; if (n < 2) r.append(1); if (n >= -128) r.append(2); if (n > 127) r.append(3); return r",
      "[1, 2]"},
    {"local n = 3; return [n < 2, n <= 3, n > -1, n >= 128, n <=> 2, n <=> 5, n <=> 3]", "[false, true, true, false, 1, -1, 0]"},
    {"local f = 1.5; local r = []; if (f < 2) r.append(1); if (f > 1) r.append(2); return [r, f <=> 2]", "[[1, 2], -1]"},
    {"local s = \"a\"; if (s < 2) return 1; return 0", "runtime: comparison between 'a' and '2'"},
    {"local z = null; return [z < 1, z > -1]", "[true, false]"},
    {"class C { x = 0; constructor(v) { x = v } function _cmp(o) { return x - o } }\n"
     "local c = C(5); local r = []; if (c > 4) r.append(1); return r", "runtime: comparison between 'instance' and '4'"},
    {"local i = 0, n = 0; while (i < 10) { i++; if (i > 5) continue; n += i } return [i, n]", "[10, 15]"},
    {"local function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) } return fib(15)", "610"},
    // compound assignments of members named by literals
    {"class B { v = 0; s = \"a\"; f = 1.5; function go(x) { v += x; v -= x * 3; s += x; f *= x; return [v, s, f] } }\n"
     "return B().go(2)", "[-4, \"a2\", 3]"},
    {"local t = {n = 7}; local d = 2; t.n += d; t.n %= d; local u = {}; try { u.m += d } catch (e) { return [t.n, e] }",
      "[1, \"the index 'm' does not exist\"]"},
    {"class P { v = 1; function _set(k, x) { throw \"no\" } } local p = P(); local d = 4; p.v += d; return p.v", "5"},
    // what only registers of a call held is gone when it returns; weak references to it read null
    {"class C { v = 1; function get() { return v } }\n"
     "local h = {a = null, b = null, live = null}\n"
     "local function f(n) { local o = C(); h.a = o.weakref(); local k = o.get() + n - 1; h.b = C().weakref();"
     " if (n < 2) k += 10; h.live = h.a != null; return k }\n"
     "local r = f(1); return [r, h.live, h.a == null, h.b == null]",
      "[11, true, true, true]"},
    {"class B { function id(x) { return x } } class D extends B { function id(x) { return base.id(x) } }\n"
     "local h = {c = null}; local function g(n) { local d = D(); h.c = d.weakref(); return n < 1 ? 0 : d.id(n - 1) }\n"
     "local r = [g(3), h.c == null, g(0), h.c == null]; return r",
      "[2, true, 0, true]"},
    {"class A { function f() { return base } } class E extends A { function f() { local b = base; return [b == A, base.f()] } }\n"
     "return E().f()", "[true, null]"},
    // jumps that land on a return
    {"local function g(c) { try { if (c) return 1 } catch (e) {} return 2 } return [g(true), g(false)]", "[1, 2]"},
    {"local function f(c) { local k = 1; local h = @() k; if (c) { k = 5 } else { k = 6 } return h() } return [f(true), f(false)]",
      "[5, 6]"},
    {"local function f(n) { while (true) { try { if (n > 2) break; n++ } catch (e) {} } return n } return f(0)", "3"},
    // a call just before a return is a tail call only when its result is what is returned
    {"local a = 5; local function f() { return 1 } local function g() { f(); return a } return g()", "5"},
    {"local function f(x) { return x * 2 } local function g(c) { return c ? 7 : f(4) } return [g(true), g(false)]",
      "[7, 8]"},
  };
  // A failure without "(merged)" in its message points at the code compiled without merging, or at
  // the expected text itself.
  for (auto &c : cases)
  {
    EXPECT_EQ(run(c.text, false), c.want) << c.text;
    EXPECT_EQ(run(c.text, true), c.want) << c.text << " (merged)";
  }
}

TEST_F(MergeDiff, GeneratedProgramsGiveTheSameWithAndWithoutMerging)
{
  int compiled = 0, failures = 0;
  // Stops after five mismatches, to keep the output readable when one broken merge affects many
  // programs.
  for (uint32_t seed = 1; seed <= 2500 && failures < 5; seed++)
  {
    std::string text = MergeProgramGen(seed).program();
    std::string plain = run(text, false), merged = run(text, true);
    // Every generated program has to compile; "compile:" is exactly the eight characters compared.
    // A failure here means the generator wrote invalid text, and it does not count towards the
    // limit of five.
    EXPECT_NE(plain.substr(0, 8), "compile:") << "seed " << seed << "\n" << text << plain;
    if (plain.substr(0, 8) != "compile:")
      compiled++;
    if (merged != plain)
    {
      failures++;
      ADD_FAILURE() << "seed " << seed << "\n" << text << "\nwithout merging: " << plain << "\nmerged: " << merged;
    }
    // With this variable set, each program and its unmerged result go to stderr, which helps to
    // see what a seed produces.
    if (getenv("DRAVIK_TRACE"))
      fprintf(stderr, "seed %u\n%s=> %s\n\n", seed, text.c_str(), plain.c_str());
  }
  // Guards against a run that passes because little was really executed. Leaving the loop early
  // after five mismatches can make this fail as well.
  EXPECT_GT(compiled, 2000);
}
} // namespace

namespace
{
// Compares the whole event log together with the result, so a line event that is lost, added or
// moved fails even when the program returns the same value.
TEST_F(MergeDiff, DebugHookSeesTheSameLinesWithAndWithoutMerging)
{
  // the shapes whose merges touch a return: a jump onto a return, a call returned, outers closed
  static const char *const fixed[] = {
    "local function f(c) {\n  local a = 0\n  if (c) {\n    a = 1\n  } else {\n    a = 2\n  }\n}\nf(true)\nf(false)\n",
    "local function f(c) {\n  return c\n    ? 1\n    : 2\n}\nreturn [f(true), f(false)]\n",
    "local function g(x) {\n  return x + 1\n}\nlocal function f(x) {\n  return g(x)\n}\nreturn f(1)\n",
    "local function f(c) {\n  local k = 1\n  local h = @() k\n  if (c) {\n    return h()\n  }\n  k = 2\n}\nreturn f(true)\n",
    // the jump of the first arm lands on a return two lines further down
    "local function f(c) {\n  return c ? 1 : [\n    2,\n    3]\n}\nreturn [f(true), f(false)]\n",
    // a frame reused three times, and a chain through functions of their own
    "local function loop(n) {\n  if (n == 0)\n    return 0\n  return loop(n - 1)\n}\nreturn loop(3)\n",
    "local function h(x) {\n  return x\n}\nlocal function g(x) {\n  return h(x)\n}\nlocal function f(x) {\n  return g(x)\n}\nreturn f(1)\n",
    // an error unwinds the reused frame
    "local function g(x) {\n  throw x\n}\nlocal function f(x) {\n  return g(x)\n}\ntry { f(1) } catch (e) {}\nreturn 0\n",
  };
  for (const char *text : fixed)
    EXPECT_EQ(traced(text, true), traced(text, false)) << text;

  int failures = 0;
  // One fixed stream feeds all the grammar programs, so the bytes for seed 700 depend on the draws
  // made for seeds 601 to 699. Skipping a seed would change every program after it.
  std::mt19937 rng(77);
  for (uint32_t seed = 1; seed <= 750 && failures < 3; seed++)
  {
    // the merge generator's programs, then the grammar generator's
    std::string text;
    // Seeds 1 to 600 use the merge generator, the last 150 the grammar generator, which turns 256
    // random bytes into a program.
    if (seed <= 600)
      text = MergeProgramGen(seed).program();
    else
    {
      std::vector<uint8_t> bytes(256);
      for (auto &b : bytes)
        b = uint8_t(rng());
      text = ScriptGen(bytes.data(), bytes.size()).program();
    }
    // Text that does not compile gives its compile message in both modes, so for such a program
    // the messages are what gets compared.
    std::string plain = traced(text, false), merged = traced(text, true);
    if (merged != plain)
    {
      failures++;
      ADD_FAILURE() << "seed " << seed << "\n" << text << "\nwithout merging: " << plain << "\nmerged: " << merged;
    }
  }
}
} // namespace
