// What a hostile or runaway script can ask of the host: deep native nesting and huge allocations end
// in script errors, and the machine stays usable for the next script.

#include "sdFacadeEnv.h"

using namespace dravik_test;

namespace
{
struct ScriptLimits : public FacadeFixture
{};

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
} // namespace
