#pragma once
// A loaded scene with the standard effects (registered after the harness, which refills the property names)
// and the fake render element under "fake"; the effects' slots are driven directly with the clock values the
// manager would pass, or through the manager with the harness's frames.
#include "../support/sceneHarness.h"
#include "../support/fakeRenderElem.h"
#include <veGUI/effect.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/stdBehaviours.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vegui_test
{
struct EffectScene : testing::Test
{
  std::unique_ptr<SceneHarness> h;

  void SetUp() override { reset_test_registries(); }
  void TearDown() override
  {
    h.reset();
    reset_test_registries();
  }
  void load(const char *blk, const char *css = nullptr)
  {
    h.reset(new SceneHarness);
    register_fake_render_elem("fake");
    register_all_std_effects();
    ASSERT_TRUE(h->load(blk, css));
  }
  Object *byId(const char *id) { return h->byId(id); }
  static IEffect *fx(const char *name) { return get_gui_effect(get_gui_effect_id(name)); }
  static int pid(const char *name) { return get_prop_name_id(name); }

  // One step as the manager makes it: the full clock in the object, then act.
  static int step(IEffect *e, Object *o, int full_time, int delta = 1)
  {
    o->stProps.setProp(PROPID_EFFECT_FULL_TIME, full_time);
    return e->act(o, full_time, delta);
  }
  // "name=value" for each static property ("-" when absent); float ones with "f".
  static std::string st(Object *o, std::initializer_list<const char *> names)
  {
    std::string r;
    for (const char *n : names)
    {
      const bool is_float = n[0] == '~';
      const int id = get_prop_name_id(n + (is_float ? 1 : 0));
      r += r.empty() ? "" : " ";
      r += n + (is_float ? 1 : 0);
      r += "=";
      if (o->stProps.findRow(id) < 0)
        r += "-";
      else if (is_float)
      {
        char b[32];
        snprintf(b, sizeof(b), "%gf", o->stProps.getPropFloat(id, 0.f));
        r += b;
      }
      else
        r += std::to_string(o->stProps.getProp(id, 0));
    }
    return r;
  }
  static std::string rawFinal(Object *o, int id)
  {
    const char *r = o->props.getProp(id), *f = o->finalProps.getProp(id);
    return std::string(r ? r : "-") + "|" + (f ? f : "-");
  }
  std::vector<std::string> errors() const { return h->messageTexts(ObjScene::MSG_ERROR); }
};
} // namespace vegui_test
