#pragma once
// The standard behaviours on a scene of the harness; objects found by id, behaviours by name.
#include "../support/sceneHarness.h"
#include <veGUI/behaviour.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/stdBehaviours.h>
#include <humanInput/hiPointing.h>
#include <kernel/vestaTime.h>
#include "sceneMsgLine.h"

#include <gtest/gtest.h>
#include <string>

namespace vegui_test
{
// A clock the tests step, so that a second click is never taken for a double click.
inline int &flow_grid_clock()
{
  static int t = 100000;
  return t;
}
inline int flow_grid_clock_now() { return flow_grid_clock(); }

struct FlowGridFixture : testing::Test
{
  std::unique_ptr<SceneHarness> h;

  void SetUp() override
  {
    reset_test_registries();
    h.reset(new SceneHarness);
    // Bound after "root", so that no element counts as the "transparent" type: the scene resolves that name
    // once and would take "root" for an unknown one, and clicks would pass through every object.
    if (IRenderElemFactory::getReNameId("transparent") < 0)
      register_test_rendelem_type("transparent", []() -> IRenderElem * { return new LayoutElem; });
    register_all_std_behaviours();
    HumanInput::raw_state_kbd.reset();
    input_clock_msec = &flow_grid_clock_now;
  }
  void TearDown() override
  {
    input_clock_msec = &get_time_msec;
    HumanInput::raw_state_kbd.reset();
    h.reset();
    reset_test_registries();
  }
  // Frames until the layout stops asking for another one (bounded).
  void settle()
  {
    for (int i = 0; i < 8 && h->scene->isChanged; i++)
      h->frame(0.f);
  }
  static IBehaviour *bhv(const char *name) { return get_gui_behaviour(get_gui_behaviour_id(name)); }
  Object *obj(const char *id)
  {
    Object *o = h->byId(id);
    EXPECT_NE(o, nullptr) << id;
    return o;
  }
};
} // namespace vegui_test
