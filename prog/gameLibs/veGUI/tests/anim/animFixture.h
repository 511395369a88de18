#pragma once
// The native animations on the scene harness: only they are registered, every object has the layout test
// element, and their timer events are driven either by the harness's frames or directly with a fixed dt.
#include "../support/sceneHarness.h"
#include <veGUI/bhvNativeAnim.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdBehaviours.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace anim_test
{
using namespace vegui;
using namespace vegui_test;

struct AnimScene : testing::Test
{
  std::unique_ptr<SceneHarness> h;

  void SetUp() override { reset_test_registries(); }
  void TearDown() override
  {
    h.reset();
    reset_test_registries();
  }
  void load(const char *blk)
  {
    // The harness refills the property names: the animations register theirs again each time.
    h.reset();
    reset_test_registries();
    h.reset(new SceneHarness);
    init_scene_events(); // the host's start-up names "activate", "deactivate" and "end_edit"
    register_std_behaviour_native_anim();
    ASSERT_TRUE(h->load(blk));
  }
  Object *byId(const char *id) { return h->byId(id); }
  static BasicSizeBhv &bhv(const char *name) { return native_anim_behaviour(name); }
  static int pid(const char *name) { return get_prop_name_id(name); }

  // The final text of a property, "-" when absent; raw and final must agree.
  static std::string prop(Object *o, const char *name)
  {
    const int id = pid(name);
    const char *r = o->props.getProp(id), *f = o->finalProps.getProp(id);
    const std::string rs = r ? r : "-", fs = f ? f : "-";
    EXPECT_EQ(rs, fs) << name;
    return fs;
  }
  static float timer(Object *o, int timer_pid) { return o->stProps.getPropFloat(timer_pid, -1); }
  static void setTimer(Object *o, int timer_pid, float t) { o->stProps.setProp(timer_pid, pack_float_prop(t)); }
  int count(int ev, unsigned uid) const
  {
    int n = 0;
    for (const UserEventRec &e : h->events)
      n += e.ev == ev && e.uid == uid;
    return n;
  }
};
} // namespace anim_test
