// The launcher's script machine in process: the interface script from the launcher's pack folder, the four
// call forms, and script bugs failing single calls.
#include "fileManager.h"
#include "launcherScript.h"
#include "launcherTestSupport.h"

#include <vestaTest/checkCapture.h>

#include <ioSys/dataBlock.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUISd/ves_guiSdBind.h>

#include <filesystem>
#include <memory>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>
#include <utility>
#include <vector>

using vesta_test::CheckCapture;

namespace
{
// Each test runs with the temporary folder as its working directory, because FileManager is given
// a relative folder name. The machine is not started by SetUp: a test calls start() with its own
// script text, or leaves it out to see how calls behave without a machine.
class ScriptMachine : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.root.c_str()), 0);
    std::filesystem::create_directories(dir.path("launcher.rofs.bin"));
    // The captured lines are static and outlive a test, so they are cleared before the hooks go
    // in; otherwise the exact counts below would include lines of an earlier test.
    CheckCapture::clear();
    hooks.install();
    app::return_code = 0;
  }
  void TearDown() override
  {
    // The machine goes down before the scene and the file manager. Script globals such as kept can
    // still hold handles to GUI objects, and shutdown clears the scriptProxy of the object behind
    // them, so that object's scene must still exist. Tests that shut down themselves make this a
    // second call.
    script::shutdown();
    scene.reset();
    delete app::file_manager;
    app::file_manager = nullptr;
    hooks.restore();
    ASSERT_EQ(chdir(cwd), 0);
    LauncherFolderTest::TearDown();
  }
  // The script must be on disk before init() looks for it. The new file manager simply replaces
  // the global pointer, so a test that starts more than once has to delete the previous one
  // itself.
  bool start(const std::string &text)
  {
    dir.write("launcher.rofs.bin/script.nut", text);
    app::file_manager = new FileManager("launcher.rofs.bin");
    return script::init();
  }
  // The scene is built on first use, after the property names are registered, and later calls
  // share it. The caller deletes the object it gets, before or after the machine's shutdown
  // depending on what it tests.
  vegui::Object *object()
  {
    if (!scene)
    {
      vegui::init_prop_names();
      scene.reset(new vegui::ObjScene(nullptr, 1 << 16));
    }
    return scene->createObject(nullptr, -1, -1);
  }
  // Counts debug lines only. A line logged as an error needs CheckCapture::logsWith with
  // LOGLEVEL_ERR, as the deleted-object test does.
  static int logged(const std::string &text) { return CheckCapture::logsWith(LOGLEVEL_DEBUG, text); }

  vesta_test::CheckCaptureHooks hooks;
  std::unique_ptr<vegui::ObjScene> scene;
  char cwd[1024];
};

// The <- operator creates globals that last from one call to the next, so kept holds on to its
// objects until shutdown. zero returns a number to show the conversion to bool, and nothing is a
// global that exists but holds null.
const char SCRIPT[] = R"(
kept <- []
function keep(o) { kept.append(o); return true }
function useKept() { return kept.top().getIntProp(1) }
function isNull(x) { return x == null }
function named(blk) { return blk.getStr("name", "") == "x" }
function zero() { return 0 }
function fails() { throw "bad" }
nothing <- null
)";
} // namespace

TEST_F(ScriptMachine, WithoutAMachineCallsAreRefused)
{
  bool value = true;
  // The result variable starts as true and is checked at the end, so a refused call that wrote
  // false into it would show.
  EXPECT_FALSE(script::run_function("keep", &value));
  EXPECT_EQ(logged("Warning: tried to call script function 'keep', but VM is not initialized"), 1);
  CheckCapture::clear();
  EXPECT_FALSE(script::run_function(nullptr));
  EXPECT_FALSE(script::run_function(""));
  EXPECT_TRUE(CheckCapture::logs.empty()) << "an empty name is refused silently";
  EXPECT_TRUE(value);
}

// Two outcomes are kept apart here: the return value of run_function tells whether the call ran,
// and the bool behind the pointer receives what the script returned. The bool is set to the
// opposite of the expected result before a call, so that a write can be told from no write.
TEST_F(ScriptMachine, CallFormsAndTheirOutcomes)
{
  ASSERT_TRUE(start(SCRIPT));
  EXPECT_EQ(logged("Initializing script machine"), 1);
  EXPECT_EQ(logged("Done initializing script machine"), 1);

  CheckCapture::clear();
  EXPECT_FALSE(script::run_function(nullptr));
  EXPECT_FALSE(script::run_function(""));
  EXPECT_TRUE(CheckCapture::logs.empty());

  bool value = true;
  for (const char *name : {"missing", "nothing"})
  {
    SCOPED_TRACE(name);
    CheckCapture::clear();
    EXPECT_FALSE(script::run_function(name, &value));
    EXPECT_EQ(logged(std::string("Sdoradiv function \"") + name + "\" not found"), 1) << "a null global reads as missing";
    EXPECT_TRUE(value) << "left as it was";
  }
  // The call succeeds although the script's answer is 0, which arrives as false; without a result
  // pointer the answer is dropped and the call still counts as run.
  EXPECT_TRUE(script::run_function("zero", &value));
  EXPECT_FALSE(value);
  EXPECT_TRUE(script::run_function("zero"));

  DataBlock blk;
  blk.setStr("name", "x");
  value = false;
  EXPECT_TRUE(script::run_function("named", &value, &blk));
  EXPECT_TRUE(value) << "the block reaches the script";
  EXPECT_EQ(blk.getStr("name", ""), std::string("x"));
  CheckCapture::clear();
  value = false;
  // The cast picks the DataBlock form among the pointer overloads. A null block is passed to the
  // script as null with a warning, and the call is not refused: isNull sees null and answers true.
  EXPECT_TRUE(script::run_function("isNull", &value, (DataBlock *)nullptr));
  EXPECT_TRUE(value);
  EXPECT_EQ(logged("Warning: script::run_function() object parameter is null"), 1);

  CheckCapture::clear();
  value = true;
  EXPECT_FALSE(script::run_function("fails", &value));
  EXPECT_EQ(logged("Sdoradiv error SdoradivFunction<> call failed"), 1);
  EXPECT_TRUE(value) << "untouched after a failed call";
}

// Passing one object twice appends two handles to kept, yet both refer to the same proxy, so its
// reference count is 2 and not 1 on each of two proxies.
TEST_F(ScriptMachine, ObjectsShareOneProxyAcrossCalls)
{
  ASSERT_TRUE(start(SCRIPT));
  register_vegui_script_classes();
  vegui::Object *o = object();
  ASSERT_TRUE(script::run_function("keep", o));
  ASSERT_TRUE(script::run_function("keep", o));
  ASSERT_NE(o->scriptProxy, nullptr);
  EXPECT_EQ(o->scriptProxy->refCount, 2);
  CheckCapture::clear();
  EXPECT_TRUE(script::run_function("keep", (vegui::Object *)nullptr));
  EXPECT_EQ(logged("Warning: script::run_function() object parameter is null"), 1);
  // Shutdown runs while the object is still alive, because the check reads o->scriptProxy
  // afterwards; only then is the object deleted.
  script::shutdown();
  EXPECT_EQ(o->scriptProxy, nullptr) << "the machine's handles went with it";
  delete o;
}

TEST_F(ScriptMachine, AScriptBugFailsItsCallAndNotTheLauncher)
{
  ASSERT_TRUE(start(SCRIPT));
  register_vegui_script_classes();
  vegui::Object *o = object();
  ASSERT_TRUE(script::run_function("keep", o));
  // The object dies while kept still refers to it, so the getIntProp call in useKept reaches a
  // handle whose object is gone.
  delete o;
  CheckCapture::clear();
  bool value = true;
  EXPECT_FALSE(script::run_function("useKept", &value));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "trying to use deleted gui object"), 1) << "the launcher's hook logs it";
  EXPECT_EQ(logged("Sdoradiv error SdoradivFunction<> call failed"), 1);
  EXPECT_TRUE(CheckCapture::fatals.empty()) << "no crash dump";
  EXPECT_TRUE(value);
  EXPECT_TRUE(script::run_function("zero")) << "the machine goes on";
  script::shutdown();
  // The error handler is a static shared by the whole process, so shutdown has to put the default
  // back.
  EXPECT_EQ(ScriptedGuiScene::sdErrorHandler, &ScriptedGuiScene::defaultErrorHandler) << "other hosts keep the fatal default";
}

// A missing file and a compile error fail init() and set the exit code to 1. An error raised while
// the script body runs does not: reading y of the unknown nosuch still ends in a started machine
// and exit code 0, as does an empty script.
TEST_F(ScriptMachine, StartFailuresSetTheExitCode)
{
  struct Case
  {
    const char *script;
    bool ok;
    const char *line;
  } cases[] = {
    {nullptr, false, "Init Script: script source file not found"},
    {"function f( {", false, "Could not compile script source"},
    {"local a = nosuch.y", true, "Done initializing script machine"},
    {"", true, "Done initializing script machine"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.script ? c.script : "(none)");
    CheckCapture::clear();
    app::return_code = 0;
    // Removing the previous row's script keeps the rows independent of their order; a file that is
    // not there is no error for remove().
    std::filesystem::remove(dir.path("launcher.rofs.bin/script.nut"));
    bool ok;
    if (c.script)
      ok = start(c.script);
    else
    {
      app::file_manager = new FileManager("launcher.rofs.bin");
      ok = script::init();
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(app::return_code, c.ok ? 0 : 1);
    EXPECT_EQ(logged(c.line), 1);
    // Every row ends with no machine and no file manager, since the next one creates both anew.
    script::shutdown();
    delete app::file_manager;
    app::file_manager = nullptr;
  }
}

// The print function hands its format and arguments on as a list, which the capture of the fixture skips.
static std::vector<std::pair<int, std::string>> printed;
static int record_printed(int level, const char *fmt, const void *arg, int anum, const char *, int)
{
  // A negative argument count marks arg as a pointer to a va_list. It is copied before formatting
  // because reading a va_list uses it up, and it belongs to the caller.
  if (anum < 0 && arg)
  {
    char buf[256];
    va_list cp;
    va_copy(cp, *(va_list *)arg);
    vsnprintf(buf, sizeof(buf), fmt, cp);
    va_end(cp);
    printed.push_back({level, buf});
  }
  return 0;
}

TEST_F(ScriptMachine, PrintToLogWritesAtTheDebugLevel)
{
  printed.clear();
  debug_log_callback_t prev = debug_set_log_callback(&record_printed);
  sdoradivPrintToLog(nullptr, "%s printed %d", "script", 3);
  // The previous callback returns before the checks, so a failed ASSERT cannot leave this one
  // installed.
  debug_set_log_callback(prev);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].first, LOGLEVEL_DEBUG);
  EXPECT_EQ(printed[0].second, "script printed 3");
}
