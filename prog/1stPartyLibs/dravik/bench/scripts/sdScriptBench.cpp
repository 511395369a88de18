// Script programs run by the Dravik VM and by Lua 5.4 in the same run, each in a child process of its own so that
// the peak resident size of each is measured alike. Counters: "peak_kb"; compare the Dravik and Lua rows.

#include <sdoradiv/sdcompilerentry.h>
#include <sdoradiv/sdvm.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The compiler's entry, linked from the room.
bool Compile(SDVM *vm, SDLEXREADFUNC read, SDUserPointer up, const SDObject *bindings, const SDChar *sourcename,
  SDObjectPtr &out, bool raiseerror, bool lineinfo);

namespace
{
struct Program
{
  const char *name, *dravik, *lua;
};

const Program programs[] = {
  {"fib",
    "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\n"
    "return fib(30)\n",
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "return fib(30)\n"},
  {"binary_trees",
    "class Node {\n"
    "  left = null; right = null\n"
    "  constructor(l, r) { left = l; right = r }\n"
    "  function check() { return left == null ? 1 : 1 + left.check() + right.check() }\n"
    "}\n"
    "function make(d) { return d == 0 ? Node(null, null) : Node(make(d - 1), make(d - 1)) }\n"
    "local total = 0\n"
    "for (local i = 0; i < 10; i++) total += make(15).check()\n"
    "return total\n",
    "local Node = {} Node.__index = Node\n"
    "function Node.new(l, r) return setmetatable({left = l, right = r}, Node) end\n"
    "function Node:check() if self.left == nil then return 1 end return 1 + self.left:check() + self.right:check() end\n"
    "local function make(d) if d == 0 then return Node.new(nil, nil) end return Node.new(make(d - 1), make(d - 1)) end\n"
    "local total = 0\n"
    "for i = 1, 10 do total = total + make(15):check() end\n"
    "return total\n"},
  {"method_call",
    "class Base { v = 0; function inc(x) { v += x; return v } }\n"
    "class Derived extends Base { function inc(x) { return base.inc(x) } }\n"
    "local o = Derived()\n"
    "for (local i = 0; i < 3000000; i++) o.inc(1)\n"
    "return o.v\n",
    "local Base = {} Base.__index = Base\n"
    "function Base.new() return setmetatable({v = 0}, Base) end\n"
    "function Base:inc(x) self.v = self.v + x return self.v end\n"
    "local Derived = setmetatable({}, {__index = Base}) Derived.__index = Derived\n"
    "function Derived.new() return setmetatable({v = 0}, Derived) end\n"
    "function Derived:inc(x) return Base.inc(self, x) end\n"
    "local o = Derived.new()\n"
    "for i = 1, 3000000 do o:inc(1) end\n"
    "return o.v\n"},
};

int run_dravik(const char *text)
{
  sd_compiler_entry = Compile;
  HSDORADIVVM v = sd_open(1024);
  int rc = 1;
  if (SD_SUCCEEDED(sd_compilebuffer(v, text, SDInteger(strlen(text)), "bench", 1, nullptr)))
  {
    sd_pushroottable(v);
    rc = SD_SUCCEEDED(sd_call(v, 1, 0, 1)) ? 0 : 2;
  }
  sd_close(v);
  return rc;
}

// Runs one program in a child; returns the wall time in seconds and the child's peak resident size.
double run_child(const Program &p, bool lua, long &peak_kb)
{
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0)
  {
    if (lua)
    {
      execlp("lua5.4", "lua5.4", "-e", p.lua, (char *)nullptr);
      _exit(127);
    }
    _exit(run_dravik(p.dravik));
  }
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peak_kb = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return secs;
}

void BM_Script(benchmark::State &state, const Program *p, bool lua)
{
  long peak = 0;
  for (auto _ : state)
  {
    double secs = run_child(*p, lua, peak);
    if (secs < 0)
    {
      state.SkipWithError(lua ? "lua5.4 failed" : "the Dravik program failed");
      return;
    }
    state.SetIterationTime(secs);
  }
  state.counters["peak_kb"] = double(peak);
}

int register_all()
{
  for (const Program &p : programs)
  {
    benchmark::RegisterBenchmark((std::string("dravik/") + p.name).c_str(), BM_Script, &p, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("lua5.4/") + p.name).c_str(), BM_Script, &p, true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int registered = register_all();
} // namespace

BENCHMARK_MAIN();
