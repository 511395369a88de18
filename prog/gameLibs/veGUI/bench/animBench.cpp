// 10,000 objects under "basicPos" stepped through 1,000 timer events each (a run of 1 s in 1 ms steps, blend
// off, so every event interpolates and writes "left" and "top"), against the same linear interpolation over a
// plain array of structs, in the same run. The counter "ratio" is the time per object of the behaviour over
// that of the plain loop.
#include <veGUI/bhvNativeAnim.h>
#include <veGUI/easingFunctions.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <osApiWrappers/vestaLocalConv.h>
#include "../tests/layoutTestElem.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <vector>

using namespace vegui;

namespace
{
// Builds one flat tree of animated objects and an equal array of plain structs, then steps both
// through the same run and times them separately. Each benchmark iteration first rewinds both
// sides, and the fastest time of each side feeds the counters. A last comparison of positions
// guards against the two loops computing different things.
constexpr int OBJECTS = 10000, UPDATES = 1000;
constexpr float DT = 0.001f;

struct AnimTree
{
  ObjScene scene{nullptr, 1 << 22};
  std::vector<Object *> objs;

  // A null parent makes the root of the scene, so the root has to be made first. The element is
  // attached by hand, giving the object a size without a layout pass.
  Object *make(Object *parent)
  {
    Object *o = new Object(scene, parent, -1, -1);
    if (parent)
      parent->children.push_back(o);
    else
      scene.root = o;
    o->rendElem = new vegui_test::LayoutElem;
    o->rendElem->addRef();
    o->rendElem->width = parent ? 10 : 1000;
    o->rendElem->height = parent ? 10 : 1000;
    return o;
  }
  AnimTree()
  {
    Object *root = make(nullptr);
    for (int i = 0; i < OBJECTS; i++)
    {
      Object *o = make(root);
      o->finalProps.setPropInt(left_base_propid, i % 100);
      o->finalProps.setPropInt(left_end_propid, 900 - i % 100);
      o->finalProps.setPropInt(top_base_propid, i % 37);
      o->finalProps.setPropInt(top_end_propid, 500);
      // 1000 ms here matches the time of 1.0 s given to Plain, so both sides cover the same
      // distance per step.
      o->finalProps.setProp(pos_time_propid, "1000");
      o->finalProps.setProp(blend_time_propid, "0");
      objs.push_back(o);
    }
  }
  void reset()
  {
    // Without the rewind a second iteration would start from the end of the run.
    for (Object *o : objs)
      o->stProps.setProp(timer_pos_propid, pack_float_prop(0));
  }
  void run(IBehaviour &b)
  {
    // Steps are the outer loop, as in plain_run, so both sides visit all objects once per step and
    // meet memory in the same order.
    for (int u = 0; u < UPDATES; u++)
      for (Object *o : objs)
        b.timerEvent(o, DT);
  }
};

struct Plain
{
  float baseX, endX, baseY, endY, time, timer;
  int left, top;
};

void plain_run(std::vector<Plain> &v)
{
  for (int u = 0; u < UPDATES; u++)
    for (Plain &p : v)
    {
      // The tiny addend keeps a time of 0 from dividing by zero: the step becomes huge and the
      // clamp below turns it into 1. At a time of 1 s it is lost in rounding.
      float t = p.timer + DT / (p.time + 4e-19f);
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      p.timer = t;
      const float f = basicFunction(0, t);
      // Object 5 runs from 5 to 895, so a factor of 0.5 gives 450. The cast drops the fraction.
      p.left = (int)(p.baseX + (p.endX - p.baseX) * f);
      p.top = (int)(p.baseY + (p.endY - p.baseY) * f);
    }
}

template <class F>
double timed(F f)
{
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
} // namespace

static void BM_BasicPosUpdates(benchmark::State &st)
{
  // A static initializer runs once even if the library calls this function again. It has to
  // precede the tree, which uses the property ids, and the lookup of "basicPos".
  static bool once = (vd_init_local_conv(), init_prop_names(), register_std_behaviour_native_anim(), true);
  (void)once;
  AnimTree tree;
  IBehaviour &b = native_anim_behaviour("basicPos");
  std::vector<Plain> plain(OBJECTS);
  for (int i = 0; i < OBJECTS; i++)
    plain[i] = Plain{float(i % 100), float(900 - i % 100), float(i % 37), 500.0f, 1.0f, 0.0f, 0, 0};
  double animBest = 1e9, plainBest = 1e9;
  for (auto _ : st)
  {
    tree.reset();
    for (Plain &p : plain)
      p.timer = 0;
    const double a = timed([&] { tree.run(b); });
    const double p = timed([&] { plain_run(plain); });
    benchmark::DoNotOptimize(plain.back().left);
    animBest = std::min(animBest, a), plainBest = std::min(plainBest, p);
    // Only the behaviour's time is reported as the benchmark time; the plain loop shows up in the
    // counters.
    st.SetIterationTime(a);
  }
  // Both end at the end values.
  const Object *last = tree.objs.back();
  if (atoi(last->finalProps.getProp(left_propid)) != plain.back().left)
    st.SkipWithError("the behaviour and the plain loop disagree");
  st.counters["objects"] = OBJECTS;
  st.counters["updates"] = UPDATES;
  // There are 10,000,000 object updates in a run, so 0.5 s would be 50 ns each.
  st.counters["ns_per_object_update"] = animBest * 1e9 / (double(OBJECTS) * UPDATES);
  st.counters["plain_ns_per_object_update"] = plainBest * 1e9 / (double(OBJECTS) * UPDATES);
  st.counters["ratio"] = plainBest > 0 ? animBest / plainBest : 0;
}
BENCHMARK(BM_BasicPosUpdates)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
