#pragma once
// A script machine with the GUI object class and the scripted scene class registered, the renderer and
// element types of the GUI test support, and a script-made host ("S") driven frame by frame from here.
#include "../bind/guiSdEnv.h"

#include <veGUISd/ves_scriptedGuiScene.h>

#include <drv3d/vestaFrameNo.h>
#include <sdplus/sdplus.h>
#include <vestaTest/tempDir.h>

#include <fstream>
#include <string>
#include <vector>

namespace sgs_test
{
using namespace gui_sd_test;

// What the script handlers see: every handler appends a line to the root array "log".
inline const char HANDLERS_SCRIPT[] = R"(
log <- []
function L(s) { log.append(s) }
function logText() {
  local s = ""
  foreach (i, e in log) s += (i ? "|" : "") + e
  return s
}
H <- {
  function f0() { L("f0") }
  function f1(o) { L("f1:" + fmt(o)) }
  function f2(o, i) { L("f2:" + fmt(o) + "," + i) }
  function f3(o, i, t) { L("f3:" + fmt(o) + "," + i + ",'" + t + "'") }
  function f4(o, i, t, x) { L("f4") }
  ["dot.key"] = function(o) { L("dotkey") }
}
Hud <- {
  name = "hud"
  function onClick(o) { L("hud:" + this.name + ":" + fmt(o)) }
}
)";

struct RecordingSound : ScriptedGuiScene::ISoundPlayer
{
  std::vector<std::string> played;
  void play(const char *name) override { played.push_back(name); }
};

struct MouseRec : ObjScene::IInputCallback
{
  std::vector<std::string> seen;
  void onMouseCallback(InputEvent ev, int btn, short x, short y, int btns) override
  {
    seen.push_back(std::to_string((int)ev) + "," + std::to_string(btn) + "," + std::to_string(x) + "," +
                   std::to_string(y) + "," + std::to_string(btns));
  }
  void onKbdCallback(InputEvent, int, int, wchar_t) override {}
  void onJoystickCallback(HumanInput::IGenJoystick *, int, int, int, const HumanInput::ButtonBits &, bool) override {}
};

struct SgsFixture : BindFixture
{
  std::unique_ptr<SceneHarness> env; // renderer, property names and the element type of every object
  vesta_test::TempDir dir{"vegui_sgs_"};

  void SetUp() override
  {
    BindFixture::SetUp();
    env = std::make_unique<SceneHarness>();
    init_scene_events();
    binddravik::init_vm(0);
    binddravik::register_data_block();
    register_vegui_script_classes();
    ScriptedGuiScene::register_script_class();
    ASSERT_EQ(run(FMT_SCRIPT), "ok");
    ASSERT_EQ(run(HANDLERS_SCRIPT), "ok");
    ASSERT_EQ(run("S <- ScriptedGuiScene()"), "ok");
  }
  void TearDown() override
  {
    binddravik::close_vm(true);
    env.reset();
    BindFixture::TearDown();
  }

  ScriptedGuiScene *host()
  {
    SdoradivObject s = SdoradivVM::GetRootTable()->GetValue("S");
    return (ScriptedGuiScene *)s.GetInstanceUP(SdPlus::ClassType<ScriptedGuiScene>::type());
  }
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
  std::string log() { return eval("logText()"); }
  void clearLog()
  {
    run("log.clear()");
    hook_texts.clear();
  }
  // Loads the scene text into S with the handler table H (or the given expression).
  bool load(const std::string &blk, const char *handlers = "H")
  {
    SdoradivVM::GetRootTable()->SetValue("sceneText", blk.c_str());
    return run(std::string("S.loadSceneFromText(sceneText, sceneText.len(), ") + handlers + ")") == "ok" &&
           host()->scene && host()->scene->root;
  }
  Object *byId(const char *id)
  {
    ObjScene *s = host()->scene;
    return s && s->root ? s->findObject(id, s->root, PROPID_ID) : nullptr;
  }
  bool fire(int ev, const char *id, vegui::InitializerType init = INITIALIZER_INPUT, void *data = nullptr)
  {
    return host()->onGuiEvent(ev, byId(id), data, init);
  }
  std::string file(const char *name, const std::string &text)
  {
    std::string p = dir.path(name);
    std::ofstream(p) << text;
    return p;
  }
  static SDInteger top() { return sd_gettop(binddravik::get_vm()); }
};
} // namespace sgs_test
