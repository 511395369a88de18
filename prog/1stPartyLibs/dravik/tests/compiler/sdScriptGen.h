/*
 * Walks a small grammar and returns source text, with pick() turning input bytes into choices.
 * program() joins top-level statements and a final return; stmt() fills in expressions and,
 * through block(), further statements. Names in scope live in vars and funcs, which grow as
 * declarations are emitted and shrink when a scope ends, so a reference can only name something
 * already declared. Depth limits, and the zero pick() gives once the bytes are gone, keep the text
 * finite. Call program() once per object, because the position, counter and name lists are not
 * reset.
 */
#pragma once
// Random script programs from the language's grammar, driven by a byte source. The programs always
// compile and always end: no loops but foreach over literals, and functions call only earlier ones.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace dravik_test
{
class ScriptGen
{
public:
  // The bytes are not copied, so the buffer must outlive the generator. A size of 0 is fine, since
  // pick() tests the position before it reads.
  ScriptGen(const uint8_t *data, size_t size) : d(data), n(size) {}

  // Empty input still gives a valid program: one statement, choice 0, literal 0 - 100, hence
  // "local v0 = -100" and "return -100".
  std::string program()
  {
    std::string s;
    int count = 1 + pick(6);
    for (int i = 0; i < count; i++)
      s += stmt(0);
    s += "return " + expr(0) + "\n";
    return s;
  }

private:
  const uint8_t *d;
  size_t n, pos = 0;
  int counter = 0;
  std::vector<std::string> vars, funcs;

  // Needs k above zero. One byte is spent per choice, so byte 200 with k = 17 gives 13, and
  // results past 255 cannot occur.
  int pick(int k)
  {
    if (pos >= n)
      return 0;
    return d[pos++] % k;
  }
  // The counter is shared by all prefixes and never goes back, so a name is not reused even after
  // its scope has closed.
  std::string fresh(const char *prefix) { return prefix + std::to_string(counter++); }
  std::string var()
  {
    if (vars.empty())
      return "null";
    return vars[size_t(pick(int(vars.size())))];
  }

  std::string expr(int depth)
  {
    static const char *const binops[] = {"+", "-", "*", "&", "|", "^", "<<", "==", "!=", "<", "<=", ">", ">=", "??", "&&",
      "||", "<=>", "/", "%", ">>"};
    // The first six cases have no subexpressions and must stay first: below depth 3 only they can
    // be picked, which ends the recursion.
    int choice = pick(depth > 3 ? 6 : 17);
    switch (choice)
    {
      case 0: return std::to_string(pick(256) - 100);
      case 1: return var();
      case 2: return std::to_string(pick(100)) + ".5";
      case 3: return pick(2) ? "true" : "null";
      case 4: return "\"s" + std::to_string(pick(10)) + "\"";
      case 5: return var();
      case 6: return "(" + expr(depth + 1) + " " + binops[pick(20)] + " " + expr(depth + 1) + ")";
      case 7: return std::string(pick(2) ? "-" : "!") + "(" + expr(depth + 1) + ")";
      case 8: return "(" + expr(depth + 1) + " ? " + expr(depth + 1) + " : " + expr(depth + 1) + ")";
      // The index runs from 0 to 2 over two elements, so 2 lies past the end.
      case 9: return "[" + expr(depth + 1) + ", " + expr(depth + 1) + "][" + std::to_string(pick(3)) + "]";
      case 10: return "{a = " + expr(depth + 1) + ", b = 2}." + (pick(2) ? "a" : "b");
      case 11:
        if (funcs.empty())
          return var();
        return funcs[size_t(pick(int(funcs.size())))] + "(" + expr(depth + 1) + ")";
      case 12: return "typeof " + expr(depth + 1);
      case 13: return "(\"a\" in {a = " + expr(depth + 1) + "})";
      case 14: return "(" + var() + "?.x ?? " + expr(depth + 1) + ")";
      case 15: return "~" + std::to_string(pick(50));
      default: return "(" + expr(depth + 1) + " + " + expr(depth + 1) + ")";
    }
  }

  std::string block(int depth)
  {
    size_t saved = vars.size(), savedFuncs = funcs.size();
    std::string s = "{\n";
    int count = pick(3);
    for (int i = 0; i < count; i++)
      s += stmt(depth + 1);
    s += "}\n";
    // Names declared inside the braces are forgotten here, so later statements cannot refer to
    // them.
    vars.resize(saved);
    funcs.resize(savedFuncs);
    return s;
  }

  std::string stmt(int depth)
  {
    // The first four cases open no block, so from depth 3 on blocks nest no further.
    int choice = pick(depth > 2 ? 4 : 11);
    switch (choice)
    {
      case 0:
      {
        // The initializer is built before the name is registered, so it cannot mention the
        // variable being declared.
        std::string e = expr(0), name = fresh("v");
        vars.push_back(name);
        return "local " + name + " = " + e + "\n";
      }
      case 1:
        if (vars.empty())
          return ";\n";
        return var() + " = " + expr(0) + "\n";
      case 2:
        if (vars.empty())
          return ";\n";
        return var() + (pick(2) ? " += " : " -= ") + expr(0) + "\n";
      case 3:
        if (vars.empty())
          return ";\n";
        return var() + (pick(2) ? "++" : "--") + "\n";
      case 4: return "if (" + expr(0) + ") " + block(depth) + (pick(2) ? "else " + block(depth) : std::string());
      case 5:
      {
        std::string e1 = expr(0), e2 = expr(0);
        size_t saved = vars.size();
        std::string it = fresh("i");
        vars.push_back(it);
        std::string s = "foreach (" + it + " in [" + e1 + ", " + e2 + "]) " + block(depth);
        vars.resize(saved);
        return s;
      }
      case 6:
        return "switch (" + expr(0) + ") {\ncase 1: " + std::string(pick(2) ? "break\n" : "") + "case 2: " +
               block(depth) + "default: ;\n}\n";
      case 7:
      {
        std::string s = "try " + block(depth);
        std::string ex = fresh("e");
        vars.push_back(ex);
        s += "catch (" + ex + ") " + block(depth);
        vars.pop_back();
        return s;
      }
      case 8:
      {
        std::string p = fresh("p"), name = fresh("f");
        vars.push_back(p);
        std::string body = expr(0);
        vars.pop_back();
        // Registered only after the body is built, so a function cannot call itself. It goes into
        // funcs, not vars, so no generated assignment can replace it.
        funcs.push_back(name);
        return "local " + name + " = @(" + p + ") " + body + "\n";
      }
      case 9: return "if (" + expr(0) + ") throw " + expr(0) + "\n";
      default: return "if (" + expr(0) + ") return " + expr(0) + "\n";
    }
  }
};
} // namespace dravik_test
