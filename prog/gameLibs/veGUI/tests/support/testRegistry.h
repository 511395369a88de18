#pragma once
// Test behaviours, effects and element types registered through the real registries under names the test
// picks, and a reset between tests.
#include <veGUI/behaviour.h>
#include <veGUI/effect.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/renderElem.h>

#include <memory>
#include <string>
#include <vector>

namespace vegui_test
{
using namespace vegui;

// A behaviour whose init binds the name it is registered under. Every slot counts as overridden, so the
// scene calls whatever the mask selects; the slots without a default do nothing here.
struct TestBehaviour : IBehaviour
{
  std::string regName;

  TestBehaviour() { overriddenSlots = BHV_SLOTS_ALL; }
  bool init() override { return setBehaviourId(regName.c_str()); }
  int onAttach(Object *) override { return 0; }
  void onDetach(Object *) override {}
  void timerEvent(Object *, float) override {}
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *) override {}
  void regHotKeys(Object *) override {}
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *, int, Tab<Object *> &) override { return false; }
  int onFocus(Object *, Object *, int) override { return 0; }

  void setMaskBits(uint32_t m) { eventMask = m; }
  void setSlots(uint32_t s) { overriddenSlots = s; }
};

struct TestEffect : IEffect
{
  std::string regName;
  bool init() override { return setEffectId(regName.c_str()); }
};

// Registers b under name; the id the name has afterwards (also when the registry refused b).
inline int register_test_behaviour(const char *name, TestBehaviour *b)
{
  if (!b)
    return get_gui_behaviour_id(name);
  b->regName = name;
  register_gui_behaviour(b);
  return get_gui_behaviour_id(name);
}

inline int register_test_effect(const char *name, TestEffect *fx)
{
  fx->regName = name;
  register_gui_effect(fx);
  return IEffect::getEffectNameId(name);
}

typedef IRenderElem *(*rendelem_factory_t)();

// One type name, one creating function. An overriding factory binds no name: it takes the id another
// factory already bound, since binding a standard name twice is fatal for the standard factory.
struct FnFactory final : IRenderElemFactory
{
  std::string name;
  rendelem_factory_t fn;
  bool overrides = false;
  int typeId = -1;
  FnFactory(const char *n, rendelem_factory_t f, bool over = false) : name(n), fn(f), overrides(over) {}
  void init() override { typeId = overrides ? getReNameId(name.c_str()) : addReNameId(name.c_str()); }
  // Handed over with one reference, as the standard factory does.
  IRenderElem *createElem(int type_id) override
  {
    IRenderElem *re = type_id == typeId ? fn() : nullptr;
    if (re)
      re->addRef();
    return re;
  }
};

inline std::vector<std::unique_ptr<FnFactory>> &test_factories()
{
  static std::vector<std::unique_ptr<FnFactory>> f;
  return f;
}

inline int register_test_rendelem_type(const char *name, rendelem_factory_t fn)
{
  test_factories().push_back(std::make_unique<FnFactory>(name, fn));
  add_rendelem_creator_factory(test_factories().back().get());
  return test_factories().back()->typeId;
}

// Creates fn's element for a type another factory bound already (a standard one); added after that factory,
// so it is asked first. -1 when nothing bound the name.
inline int override_rendelem_type(const char *name, rendelem_factory_t fn)
{
  test_factories().push_back(std::make_unique<FnFactory>(name, fn, true));
  add_rendelem_creator_factory(test_factories().back().get());
  return test_factories().back()->typeId;
}

inline void reset_test_registries()
{
  shutdown_gui_behaviours();
  shutdown_gui_effects();
  shutdown_gui_rendelem_factories();
  test_factories().clear();
}
} // namespace vegui_test
