// Deeply nested source text: up to the limit it compiles, past it the compiler reports an error instead of
// running the native stack out. Every compilation runs on a thread with the smallest stack the engine
// gives its threads, so a limit too high for it crashes the test.

#include "sdCompilerEnv.h"

#include <pthread.h>

#include <functional>

using namespace dravik_test;

namespace
{
constexpr size_t smallStack = 256 << 10;

// Runs fn on a thread of its own whose stack is a painted buffer of the given size, waits for it, and
// gives the most stack the thread used.
size_t onSmallStack(const std::function<void()> &fn, size_t size = smallStack)
{
  std::vector<unsigned char> stack(size, 0xA5);
  pthread_attr_t attr;
  EXPECT_EQ(pthread_attr_init(&attr), 0);
  EXPECT_EQ(pthread_attr_setstack(&attr, stack.data(), size), 0);
  pthread_t th;
  auto body = [](void *p) -> void * {
    (*(const std::function<void()> *)p)();
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&th, &attr, body, (void *)&fn), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(pthread_join(th, nullptr), 0);
  size_t untouched = 0;
  while (untouched < size && stack[untouched] == 0xA5)
    untouched++;
  return size - untouched;
}

std::string repeat(const std::string &s, size_t n)
{
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++)
    r += s;
  return r;
}

struct Shape
{
  const char *name;
  std::function<std::string(size_t)> text; // a program whose nesting is n
  const char *what;                        // the part the error names
};

const Shape shapes[] = {
  {"parentheses", [](size_t n) { return "return " + repeat("(", n) + "1" + repeat(")", n); }, "expression"},
  {"blocks", [](size_t n) { return repeat("{", n) + repeat("}", n); }, "statement"},
  {"ifs", [](size_t n) { return "local a = 1\n" + repeat("if (a) ", n) + "a = 2"; }, "expression"},
  {"negation", [](size_t n) { return "return " + repeat("- ", n) + "1"; }, "expression"},
  {"not", [](size_t n) { return "return " + repeat("!", n) + "1"; }, "expression"},
  {"lambdas", [](size_t n) { return "return " + repeat("@() ", n) + "1"; }, "function"},
  {"functions", [](size_t n) { return repeat("function f() {", n) + repeat("}", n); }, "statement"},
  {"arrays", [](size_t n) { return "return " + repeat("[", n) + repeat("]", n); }, "expression"},
  {"tables", [](size_t n) { return "return " + repeat("{a = ", n) + "1" + repeat("}", n); }, "expression"},
};

struct Nesting : public CompileFixture
{
  std::string compileOnSmallStack(const std::string &text)
  {
    std::string r;
    onSmallStack([&] { r = compileError(text); });
    return r;
  }
};

TEST_F(Nesting, LimitHoldsOnTheSmallestThreadStack)
{
  for (const Shape &s : shapes)
  {
    // the deepest text that compiles, and the stack its compilation takes
    size_t deepest = 0, used = 0;
    std::string err;
    for (size_t n = 1; n < 1000; n++)
    {
      size_t u = onSmallStack([&] { err = compileError(s.text(n)); });
      if (err != "<compiled>")
        break;
      deepest = n;
      used = u;
    }
    EXPECT_GE(deepest, 30u) << s.name << ": real code nests this deep";
    EXPECT_EQ(err, std::string(s.what) + " too deeply nested") << s.name << " at " << deepest + 1;
    EXPECT_LT(used, smallStack * 6 / 10) << s.name << " at " << deepest;
    std::string huge;
    onSmallStack([&] { huge = compileError(s.text(100000)); });
    EXPECT_EQ(huge, std::string(s.what) + " too deeply nested") << s.name << " at 100000";
    if (getenv("DRAVIK_TRACE"))
      fprintf(stderr, "%s: %zu levels, %zu bytes of stack\n", s.name, deepest, used);
  }
}

TEST_F(Nesting, CompilerIsUsableAfterTheError)
{
  EXPECT_EQ(compileError("return " + repeat("(", 100000) + "1"), "expression too deeply nested");
  EXPECT_EQ(compileError("return " + repeat("(", 40) + "1" + repeat(")", 40)), "<compiled>");
  // nesting is counted along one path, not in total: many siblings at small depth are fine
  EXPECT_EQ(compileError(repeat("{ local a = (((1))) }\n", 5000)), "<compiled>");
}
} // namespace
