// What a hostile or runaway script can ask of the host: deep native nesting and huge allocations end
// in script errors, and the machine stays usable for the next script.

#include "sdFacadeEnv.h"

#include <memory/vestaMem.h>
#include <sdstdlib/sdstdstream.h>

using namespace dravik_test;

namespace
{
// The facade's machine with the blob library as well.
struct ScriptLimits : public FacadeFixture
{
  void SetUp() override
  {
    FacadeFixture::SetUp();
    sd_pushroottable(vm());
    ASSERT_EQ(sdstd_register_bloblib(vm()), 0);
    sd_pop(vm(), 1);
  }
};

// The script heap with a cap: a request that may fail (tryAlloc) fails past the cap, as it would on a
// machine without the memory; the other requests pass through.
struct CappedHeap final : public IMemAlloc
{
  IMemAlloc *real;
  size_t cap;
  int refused = 0;
  CappedHeap(IMemAlloc *r, size_t c) : real(r), cap(c) {}
  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  void *alloc(size_t sz) override
  {
    EXPECT_LE(sz, cap) << "a request past the cap on the path that cannot fail";
    return real->alloc(sz);
  }
  void *tryAlloc(size_t sz) override
  {
    if (sz > cap)
    {
      refused++;
      return nullptr;
    }
    return real->tryAlloc(sz);
  }
  void *allocAligned(size_t sz, size_t alignment, void *&raw) override { return real->allocAligned(sz, alignment, raw); }
  void shrink(void *p, size_t sz) override { real->shrink(p, sz); }
  bool expand(void *p, size_t sz) override { return real->expand(p, sz); }
  void *realloc(void *p, size_t sz) override
  {
    EXPECT_LE(sz, cap) << "a request past the cap on the path that cannot fail";
    return real->realloc(p, sz);
  }
  void free(void *p) override { real->free(p); }
};

struct CappedScriptHeap : public ScriptLimits
{
  CappedHeap *heap = nullptr;
  IMemAlloc *saved = nullptr;
  void SetUp() override
  {
    saved = scriptmem;
    heap = new CappedHeap(saved, size_t(32) << 20);
    scriptmem = heap;
    ScriptLimits::SetUp();
  }
  void TearDown() override
  {
    ScriptLimits::TearDown();
    scriptmem = saved;
    delete heap;
  }
};

// The script still runs after each refused request, with what it had.
const char *const stillWorks = "local a = array(10, 1); a.resize(20, 2); local b = blob(8); b.resize(16)\n"
                               "return a.len() + b.len() + (\"ab\" + \"cd\").len() + format(\"%s%d\", \"x\", 5).len()";

TEST_F(ScriptLimits, RecursionThroughThreadsIsAScriptError)
{
  // each thread's call runs on the caller's native stack
  EXPECT_EQ(eval("function f() { local t = newthread(f); return t.call() }\nreturn f()"), "error: Native stack overflow");
  EXPECT_EQ(eval("local function f(n) { return n == 0 ? 0 : 1 + newthread(f).call(n - 1) }\n"
                 "try { f(100000) } catch (e) { return e }"),
    "'Native stack overflow'");
  // the same through a metamethod that starts a thread, and through a generator resumed in one
  EXPECT_EQ(eval("local class C { function _get(k) { return newthread(@() C().x).call() } }\nreturn C().x"),
    "error: Native stack overflow");
  // moderate nesting through threads still works, and the machine is usable afterwards
  EXPECT_EQ(eval("local function f(n) { return n == 0 ? 0 : 1 + newthread(f).call(n - 1) }\nreturn f(20)"), "20");
  EXPECT_EQ(eval("function f() { local t = newthread(f); return t.call() }\ntry { f() } catch (e) {}\n"
                 "local function g(n) { return n == 0 ? 0 : 1 + newthread(g).call(n - 1) }\nreturn g(30)"),
    "30");
}

TEST_F(ScriptLimits, SizeRequestsPastTheBoundAreScriptErrors)
{
  struct
  {
    const char *text;
    const char *want;
  } cases[] = {
    {"return array(1000000000)", "error: not enough memory for an array of 1000000000 elements"},
    {"return array(1000000000000, 5)", "error: not enough memory for an array of 1000000000000 elements"},
    {"return [].resize(1000000000000)", "error: not enough memory for an array of 1000000000000 elements"},
    {"return blob(1000000000000)", "error: not enough memory for a blob of 1000000000000 bytes"},
    {"local b = blob(4); b.resize(1000000000000)", "error: not enough memory for a blob of 1000000000000 bytes"},
    {"local b = blob(4); try { b.resize(1000000000000) } catch (e) {} return b.len()", "4"},
    // 3000 parts of 1 MiB joined ask for 3 GiB at once
    {"local s = \"x\"; for (local i = 0; i < 20; i++) s += s\nreturn \"\".join(array(3000, s)).len()",
      "error: not enough memory for a string of 3145728000 bytes"},
  };
  for (auto &c : cases)
  {
    EXPECT_EQ(eval(c.text), c.want) << c.text;
    EXPECT_EQ(eval(stillWorks), "34") << "after " << c.text;
  }
  // the array case above kept its contents
  EXPECT_EQ(eval("local a = [1, 2]; try { a.resize(4611686018427387904) } catch (e) { return e + \" \" + a.len() + \" \" + a[1] }"),
    "'not enough memory for an array of 4611686018427387904 elements 2 2'");
}

TEST_F(CappedScriptHeap, RequestsTheHeapCannotMeetAreScriptErrors)
{
  // each asks for more than the 32 MiB the heap has, but less than the bound
  struct
  {
    const char *text;
    const char *want;
  } cases[] = {
    {"return array(10000000)", "error: not enough memory for an array of 10000000 elements"},
    {"local a = [1]; a.resize(5000000, 0)", "error: not enough memory for an array of 5000000 elements"},
    {"return blob(100000000)", "error: not enough memory for a blob of 100000000 bytes"},
    {"local b = blob(); b.resize(50000000)", "error: not enough memory for a blob of 50000000 bytes"},
    // a 16 MiB string fits, twice that does not
    {"local s = \"x\"; for (local i = 0; i < 24; i++) s += s\nreturn (s + s).len()",
      "error: not enough memory for a string of 33554432 bytes"},
    {"local s = \"x\"; for (local i = 0; i < 24; i++) s += s\nreturn format(\"%s%s\", s, s).len()",
      "error: not enough memory for a string of 33554442 bytes"},
    {"local s = \"x\"; for (local i = 0; i < 23; i++) s += s\nreturn \"-\".join([s, s, s, s]).len()",
      "error: not enough memory for a string of 33554435 bytes"},
    {"local s = \"x\"; for (local i = 0; i < 24; i++) s += s\nreturn \"a-a\".replace(\"a\", s).len()",
      "error: not enough memory for a string of 33554433 bytes"},
    {"local s = \"x\"; for (local i = 0; i < 24; i++) s += s\nreturn \"{a}-{a}\".subst({a = s}).len()",
      "error: not enough memory for a string of 33554433 bytes"},
  };
  for (auto &c : cases)
  {
    int before = heap->refused;
    EXPECT_EQ(eval(c.text), c.want) << c.text;
    EXPECT_GT(heap->refused, before) << "the heap was asked: " << c.text;
    EXPECT_EQ(eval(stillWorks), "34") << "after " << c.text;
  }
}
} // namespace
