#pragma once
// A script machine with the GUI object class over a real scene loaded from BLK text, with the error hook,
// failed checks, fatal errors and log lines recorded. Script results come back as text.
#include <veGUISd/ves_guiSdBind.h>

#include "support/sceneHarness.h"
#include "support/valueBhv.h"
#include <veGUI/sceneEventNames.h>

#include <bindDravik/bindDravik.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace gui_sd_test
{
using namespace vegui;
using namespace vegui_test;
using vesta_test::CheckCapture;
typedef std::vector<std::string> Lines;

// Answers the value query only for the value types it is given; everything else as ValueBhv.
struct TypedValueBhv : ValueBhv
{
  std::set<int> getTypes;
  TypedValueBhv(const char *n, CallLog *l) : ValueBhv(n, l) {}
  int onCmd(Object *o, int cmd, int type, void *data) override
  {
    if (cmd == 1 && !getTypes.count(type))
    {
      add("cmd1(" + obj_name(o) + ", " + std::to_string(type) + ")");
      return false;
    }
    return ValueBhv::onCmd(o, cmd, type, data);
  }
};

// The scene's notifier frees the script values attached to dying objects.
struct Harness : SceneHarness
{
  // the scene goes while this notifier still exists
  ~Harness() { scene.reset(); }
  void onUserDataDelete(Object *o) override { delete (::GuiUserData *)o->getUserData(); }
};

inline std::vector<std::string> hook_texts;
inline void recording_hook(const char *text) { hook_texts.push_back(text ? text : ""); }
// As a host that fails the script call with the text.
inline std::string thrown_text;
inline void throwing_hook(const char *text)
{
  thrown_text = text ? text : "";
  throw SdoradivError(thrown_text.c_str());
}

// Renders a script value: null, numbers, strings, arrays, tables, and handles as "obj:<id>" ("obj:dead").
inline const char FMT_SCRIPT[] = R"(
function fmt(x) {
  if (x == null) return "null"
  local t = typeof x
  if (t == "array") {
    local s = "["
    foreach (i, e in x) s += (i ? "," : "") + fmt(e)
    return s + "]"
  }
  if (t == "table") return "table"
  if (t == "instance") {
    if (!x.isValid()) return "obj:dead"
    local id = x.getFinalProp("id")
    return "obj:" + (id == null ? "?" : id)
  }
  return x.tostring()
}
)";

struct World
{
  // every world registers its own behaviours under the same names
  struct RegistryReset
  {
    RegistryReset() { reset_test_registries(); }
  } reset;
  CallLog log;
  TypedValueBhv val{"val", &log};
  Harness h;
  bool ok = false;

  explicit World(const char *blk)
  {
    register_test_behaviour("val", &val);
    val.getTypes = {VALUE_TYPE_INT, VALUE_TYPE_STR};
    val.answers[0] = val.answers[1] = val.answers[2] = true;
    val.intOut = 42;
    val.strOut = "s42";
    init_scene_events();
    binddravik::init_vm(0);
    register_vegui_script_classes();
    ok = h.load(blk) && !binddravik::exec_script_code(FMT_SCRIPT);
  }
  ~World() { binddravik::close_vm(true); }

  // Stores a handle of the object with that id (or none) as the root slot name.
  void bind(const char *name, Object *o)
  {
    HSDORADIVVM v = binddravik::get_vm();
    sd_pushroottable(v);
    sd_pushstring(v, name, -1);
    push_vegui_object(v, o);
    sd_newslot(v, -3, SDFalse);
    sd_pop(v, 1);
  }
  void bind(const char *name, const char *id) { bind(name, h.byId(id)); }
  void setInt(const char *name, SDInteger n) { SdoradivVM::GetRootTable()->SetValue(name, n); }

  // The rendered result of the expression, or "error: " and the script error.
  std::string eval(const std::string &expr)
  {
    SdoradivObject res;
    std::string code = "return fmt(" + expr + ")";
    if (const char *err = binddravik::exec_script_code(code.c_str(), &res))
      return std::string("error: ") + err;
    return res.ToString() ? res.ToString() : "<not a string>";
  }
  std::string run(const std::string &code)
  {
    if (const char *err = binddravik::exec_script_code(code.c_str()))
      return std::string("error: ") + err;
    return "ok";
  }
  void deleteObject(const char *id)
  {
    Object *o = h.byId(id);
    ASSERT_NE(o, nullptr);
    h.scene->delObject(o->parent, o, true);
  }
};

struct BindFixture : testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  ScriptedGuiScene::ErrorHandler prevHook = nullptr;

  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    reset_test_registries();
    hook_texts.clear();
    prevHook = ScriptedGuiScene::sdErrorHandler;
    ScriptedGuiScene::sdErrorHandler = recording_hook;
  }
  void TearDown() override
  {
    ScriptedGuiScene::sdErrorHandler = prevHook;
    reset_test_registries();
    hooks.restore();
  }
  static std::vector<std::string> assertConds()
  {
    std::vector<std::string> r;
    for (auto &a : CheckCapture::asserts)
      r.push_back(a.cond);
    return r;
  }
};
} // namespace gui_sd_test
