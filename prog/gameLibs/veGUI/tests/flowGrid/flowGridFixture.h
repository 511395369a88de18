#pragma once
// The standard behaviours on a scene of the harness; objects found by id, behaviours by name.
#include "../support/sceneHarness.h"
#include <veGUI/behaviour.h>
#include <veGUI/stdBehaviours.h>
#include <humanInput/hiPointing.h>

#include <gtest/gtest.h>
#include <string>

namespace vegui_test
{
struct FlowGridFixture : testing::Test
{
  std::unique_ptr<SceneHarness> h;

  void SetUp() override
  {
    reset_test_registries();
    h.reset(new SceneHarness);
    register_all_std_behaviours();
    HumanInput::raw_state_kbd.reset();
  }
  void TearDown() override
  {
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
