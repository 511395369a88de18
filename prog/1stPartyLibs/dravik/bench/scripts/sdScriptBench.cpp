// Script programs run by the Dravik VM and by Lua 5.4 in the same run, each in a child process of its own so that
// the peak resident size of each is measured alike. Counters: "peak_kb", "cpu_ms"; compare the Dravik and Lua rows. The
// two rows of a program alternate (interleaved rounds), and a program whose two results differ is an error.

#include <sdoradiv/sdcompilerentry.h>
#include <sdoradiv/sdvm.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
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

// The same algorithm in both languages; each program returns one number, and the two must agree.
const Program programs[] = {
  {"fib",
    "local function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\n"
    "return fib(30)\n",
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "return fib(30)\n"},
  {"method_call",
    "class Base { v = 0; function inc(x) { v += x; return v } }\n"
    "class Derived extends Base { function inc(x) { return base.inc(x) } }\n"
    "local o = Derived()\n"
    "for (local i = 0; i < 5000000; i++) o.inc(1)\n"
    "return o.v\n",
    "local Base = {} Base.__index = Base\n"
    "function Base.new() return setmetatable({v = 0}, Base) end\n"
    "function Base:inc(x) self.v = self.v + x return self.v end\n"
    "local Derived = setmetatable({}, {__index = Base}) Derived.__index = Derived\n"
    "function Derived.new() return setmetatable({v = 0}, Derived) end\n"
    "function Derived:inc(x) return Base.inc(self, x) end\n"
    "local o = Derived.new()\n"
    "for i = 1, 5000000 do o:inc(1) end\n"
    "return o.v\n"},
  {"binary_trees",
    "class Node {\n"
    "  left = null; right = null\n"
    "  constructor(l, r) { left = l; right = r }\n"
    "  function check() { return left == null ? 1 : 1 + left.check() + right.check() }\n"
    "}\n"
    "local function make(d) { return d == 0 ? Node(null, null) : Node(make(d - 1), make(d - 1)) }\n"
    "local total = 0\n"
    "for (local i = 0; i < 10; i++) total += make(14).check()\n"
    "return total\n",
    "local Node = {} Node.__index = Node\n"
    "function Node.new(l, r) return setmetatable({left = l, right = r}, Node) end\n"
    "function Node:check() if self.left == nil then return 1 end return 1 + self.left:check() + self.right:check() end\n"
    "local function make(d) if d == 0 then return Node.new(nil, nil) end return Node.new(make(d - 1), make(d - 1)) end\n"
    "local total = 0\n"
    "for i = 1, 10 do total = total + make(14):check() end\n"
    "return total\n"},
  {"concat_insert",
    "local parts = [], s = \"\"\n"
    "for (local i = 0; i < 1000000; i++) {\n"
    "  s = \"k\" + (i % 100)\n"
    "  parts.append(s)\n"
    "}\n"
    "local n = 0\n"
    "foreach (p in parts) n += p.len()\n"
    "return n\n",
    "local parts, s = {}, \"\"\n"
    "for i = 0, 999999 do\n"
    "  s = \"k\" .. (i % 100)\n"
    "  table.insert(parts, s)\n"
    "end\n"
    "local n = 0\n"
    "for _, p in ipairs(parts) do n = n + #p end\n"
    "return n\n"},
};

// Runs the program and writes its integer result to out_fd; 0 on success.
int run_dravik(const char *text, int out_fd)
{
  sd_compiler_entry = Compile;
  HSDORADIVVM v = sd_open(1024);
  int rc = 1;
  if (SD_SUCCEEDED(sd_compilebuffer(v, text, SDInteger(strlen(text)), "bench", 1, nullptr)))
  {
    sd_pushroottable(v);
    rc = 2;
    SDInteger result = 0;
    if (SD_SUCCEEDED(sd_call(v, 1, 1, 1)) && SD_SUCCEEDED(sd_getinteger(v, -1, &result)))
    {
      dprintf(out_fd, "%lld\n", (long long)result);
      rc = 0;
    }
  }
  sd_close(v);
  return rc;
}

// Runs one program in a child; returns the wall time in seconds (or -1), the child's peak resident size, its
// CPU time (user + system) and the result it printed.
double run_child(const Program &p, bool lua, long &peak_kb, double &cpu_ms, std::string &result)
{
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0)
  {
    close(fds[0]);
    if (lua)
    {
      dup2(fds[1], 1);
      std::string chunk = std::string("print((function() ") + p.lua + " end)())";
      execlp("lua5.4", "lua5.4", "-e", chunk.c_str(), (char *)nullptr);
      _exit(127);
    }
    _exit(run_dravik(p.dravik, fds[1]));
  }
  close(fds[1]);
  result.clear();
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    result.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peak_kb = ru.ru_maxrss;
  cpu_ms = (double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec)) * 1e3 +
    (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) * 1e-3;
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
    result.pop_back();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return secs;
}

// The result of each program as the other language gave it; both must give the same.
std::string lua_results[sizeof(programs) / sizeof(programs[0])];
std::string dravik_results[sizeof(programs) / sizeof(programs[0])];

void BM_Script(benchmark::State &state, const Program *p, bool lua)
{
  long peak = 0;
  double cpu_ms = 0;
  size_t idx = size_t(p - programs);
  std::string result;
  for (auto _ : state)
  {
    double secs = run_child(*p, lua, peak, cpu_ms, result);
    if (secs < 0)
    {
      state.SkipWithError(lua ? "lua5.4 failed" : "the Dravik program failed");
      return;
    }
    state.SetIterationTime(secs);
  }
  (lua ? lua_results : dravik_results)[idx] = result;
  const std::string &other = (lua ? dravik_results : lua_results)[idx];
  if (!other.empty() && other != result)
    state.SkipWithError(("the results differ: Dravik " + dravik_results[idx] + ", Lua " + lua_results[idx]).c_str());
  state.SetLabel("result " + result);
  state.counters["peak_kb"] = double(peak);
  // CPU time is steadier than wall time on a shared machine
  state.counters["cpu_ms"] = cpu_ms;
}

int register_all()
{
  // rounds interleave the two languages, so that a slow spell of the machine falls on both
  for (const Program &p : programs)
    for (int round = 0; round < 3; round++)
    {
      std::string suffix = std::string(p.name) + "/round:" + std::to_string(round);
      benchmark::RegisterBenchmark(("dravik/" + suffix).c_str(), BM_Script, &p, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("lua5.4/" + suffix).c_str(), BM_Script, &p, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  return 0;
}
const int registered = register_all();
} // namespace

BENCHMARK_MAIN();
