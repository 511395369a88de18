#pragma once
// The launcher's GUI host on a scene of its own pack folder, with an interface script whose handlers append
// their calls (name and the argument's id) to a script array; the test takes the array back through a test
// native after each step.
#include "fileManager.h"
#include "launcherGui.h"
#include "launcherScript.h"
#include "app.h"

#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>

#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <kernel/vestaProcess.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>
#include <veGUISd/ves_guiSdBind.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace routing_test
{
// What the script handed over since the last take.
inline std::vector<std::string> taken;

inline SDInteger take_native(HSDORADIVVM v)
{
  const SDChar *s = nullptr;
  if (sd_gettop(v) >= 2 && SD_SUCCEEDED(sd_getstring(v, 2, &s)))
    taken.push_back(s);
  return 0;
}
// Whether the element of the id carries its changed mark at the moment of the call.
inline SDInteger marked_native(HSDORADIVVM v)
{
  const SDChar *id = nullptr;
  vegui::Object *o = sd_gettop(v) >= 2 && SD_SUCCEEDED(sd_getstring(v, 2, &id)) ? gui::findElement(id) : nullptr;
  sd_pushbool(v, o && (o->stProps.stFlags & vegui::ObjStProps::BIT_OBJ_CHANGED) ? SDTrue : SDFalse);
  return 1;
}
inline void register_native(HSDORADIVVM v, const char *name, SDFUNCTION fn)
{
  sd_pushroottable(v);
  sd_pushstring(v, name, -1);
  sd_newclosure(v, fn, 0);
  sd_setnativeclosurename(v, -1, name);
  sd_newslot(v, -3, SDFalse);
  sd_pop(v, 1);
}
inline const script_internal::ApiEntry test_api[] = {
  {"test_take", [](HSDORADIVVM v, const char *n) { register_native(v, n, take_native); }},
  {"test_marked", [](HSDORADIVVM v, const char *n) { register_native(v, n, marked_native); }},
};

// Every handler notes "name(id)", "name(null)" for a null argument; "onClick" also notes whether its object
// was marked changed before the call.
inline const char RECORDING_SCRIPT[] = R"nut(
calls <- []
function note(name, o) { calls.append(name + "(" + (o == null ? "null" : o.getFinalProp("id")) + ")") }
function onClick(o) { note("onClick", o); calls.append("marked:" + test_marked(o.getFinalProp("id"))) }
function onChange(o) { note("onChange", o) }
function onOther(o) { note("onOther", o) }
function flush() { foreach (c in calls) test_take(c); calls.clear() }
)nut";

// The host in a scratch launcher folder; the fixtures of the table and of the pixel program own one.
struct LauncherHost
{
  vesta_test::TempDir dir{"veslauncher_routing_"};
  LogCapture log;
  char cwd[1024] = {};
  bool started = false;

  // The host with its scene and style sheet from the pack folder.
  void start(const std::string &scene, const std::string &css = "")
  {
    ASSERT_FALSE(dir.root.empty());
    DataBlock::fatalOnMissingFile = false;
    DataBlock::fatalOnLoadFailed = false;
    vd_init_local_conv();
    vd_add_base_path("");
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.root.c_str()), 0);
    init_main_thread_id();
    std::filesystem::create_directories(dir.path("launcher.rofs.bin"));
    dir.write("launcher.rofs.bin/script.nut", RECORDING_SCRIPT);
    dir.write("launcher.rofs.bin/gui.blk", scene);
    dir.write("launcher.rofs.bin/css.css", css.empty() ? "box { color: #FFFFFFFF; }\n" : css);
    app::file_manager = new FileManager("launcher.rofs.bin");
    script_internal::set_test_api(test_api, 2);
    started = true;
    ASSERT_TRUE(script::init());
    register_vegui_script_classes();
    gui_internal::select_viewer();
    ASSERT_NE(scene_(), nullptr);
    ASSERT_NE(scene_()->root, nullptr) << "the pack's scene loaded";
    ASSERT_NE(scene_()->userEventNotify, nullptr);
    taken.clear();
    log.clear();
  }
  void stop()
  {
    if (!started)
      return;
    started = false;
    gui::shutdown();
    script::shutdown();
    script_internal::set_test_api(nullptr, 0);
    delete app::file_manager;
    app::file_manager = nullptr;
    if (cwd[0])
    {
      EXPECT_EQ(chdir(cwd), 0);
    }
  }
  ~LauncherHost() { stop(); }

  static vegui::ObjScene *scene_() { return gui_internal::control(); }
  static vegui::Object *byId(const char *id) { return gui::findElement(id); }

  // One event through the host's notifier, as a behaviour raises it.
  bool send(int ev, vegui::Object *obj, void *data, int init)
  {
    return scene_()->userEventNotify->onGuiEvent(ev, obj, data, vegui::InitializerType(init));
  }
  // The handler calls since the last take, read back from the script's array.
  std::vector<std::string> calls()
  {
    taken.clear();
    EXPECT_TRUE(script::run_function("flush"));
    return taken;
  }
  // The routing's own log lines since the last clear.
  std::vector<std::string> eventLines() const
  {
    std::vector<std::string> out;
    for (const std::string &l : log.texts(LOGLEVEL_DEBUG))
      if (l.rfind("event: ", 0) == 0 || l.rfind("mouse: ", 0) == 0)
        out.push_back(l);
    return out;
  }
  static std::string final_prop(vegui::Object *o, int id)
  {
    const char *s = o->finalProps.getProp(id);
    return s ? s : "<none>";
  }
  static std::string raw_prop(vegui::Object *o, int id)
  {
    const char *s = o->props.getProp(id);
    return s ? s : "<none>";
  }
};
} // namespace routing_test
