// A script loop of 10^6 getIntProp calls on a GUI object handle, against Lua 5.4 running 10^6 string.byte
// calls (a native call of the same weight) in the same run. Both time their loops only, without start-up, in
// processor time (Lua's os.clock), so that a loaded machine slows neither side alone.
// Counters: "dravik_ms", "lua_ms" and their "ratio" (Dravik over Lua; the goal is at most 2).
#include <veGUISd/ves_guiSdBind.h>

#include <bindDravik/bindDravik.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <benchmark/benchmark.h>

#include <time.h>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace
{
const char DRAVIK_LOOP[] = "local o = obj, id = ID, n = 0\n"
                           "for (local i = 0; i < 1000000; i++) n += o.getIntProp(id)\n"
                           "return n\n";
const char LUA_LOOP[] = "local s, n = 'abc', 0\n"
                        "local t = os.clock()\n"
                        "for i = 1, 1000000 do n = n + string.byte(s, 1) end\n"
                        "io.write(string.format('%.3f %d', (os.clock() - t) * 1000, n))\n";

// Milliseconds of Lua's own loop, or a negative value when lua5.4 could not run.
double lua_ms()
{
  std::string cmd = std::string("lua5.4 -e \"") + LUA_LOOP + "\" 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return -1;
  double ms = -1;
  long long n = 0;
  if (fscanf(p, "%lf %lld", &ms, &n) != 2 || n != 97000000)
    ms = -1;
  pclose(p);
  return ms;
}

void BM_GetIntPropAgainstLua(benchmark::State &state)
{
  vd_init_local_conv(); // the name tables fold case
  vegui::init_prop_names();
  std::unique_ptr<vegui::ObjScene> scene(new vegui::ObjScene(nullptr, 1 << 16));
  vegui::Object *obj = scene->createObject(nullptr, -1, -1);
  int id = vegui::add_prop_name_id(":bench");
  obj->stProps.setProp(id, 3);

  binddravik::init_vm(0);
  register_vegui_script_classes();
  HSDORADIVVM v = binddravik::get_vm();
  sd_pushroottable(v);
  sd_pushstring(v, "obj", -1);
  push_vegui_object(v, obj);
  sd_newslot(v, -3, SDFalse);
  sd_pop(v, 1);
  SdoradivVM::GetRootTable()->SetValue("ID", SDInteger(id));
  SdoradivObject loop;
  if (!SdoradivVM::CompileBuffer(DRAVIK_LOOP, loop, "bench"))
  {
    state.SkipWithError("the Dravik loop does not compile");
    return;
  }

  double dravikSum = 0, luaSum = 0;
  int rounds = 0;
  for (auto _ : state)
  {
    SdoradivObject result;
    timespec t0, t1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    bool ok = SdoradivVM::RunScript(loop, result);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    double secs = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    if (!ok || result.ToInteger() != 3000000)
    {
      state.SkipWithError("the Dravik loop failed");
      break;
    }
    double l = lua_ms();
    if (l < 0)
    {
      state.SkipWithError("lua5.4 failed");
      break;
    }
    state.SetIterationTime(secs);
    dravikSum += secs * 1000;
    luaSum += l;
    rounds++;
  }
  if (rounds)
  {
    state.counters["dravik_ms"] = dravikSum / rounds;
    state.counters["lua_ms"] = luaSum / rounds;
    state.counters["ratio"] = luaSum > 0 ? dravikSum / luaSum : 0;
  }
  binddravik::close_vm(true);
  delete obj;
}
BENCHMARK(BM_GetIntPropAgainstLua)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
