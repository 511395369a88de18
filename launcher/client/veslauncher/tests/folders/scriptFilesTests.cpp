// The script's small services on a scratch folder: saved and removed files, joined paths, the started
// program and its folder, the stored language, exit flags and the seconds counter; then the same natives
// called from a script through the launcher's table.
#include "fileManager.h"
#include "launcherScript.h"
#include "launcherTestSupport.h"
#include "scriptApi.h"
#include "scriptApiFiles.h"

#include <vestaTest/checkCapture.h>
#include <vestaTest/childProcess.h>
#include <vestaTest/logCapture.h>

#if FOLDERS_FAKE_STEAM
#include "fakeSteamState.h"
#include <dlfcn.h>
#include <steam/steamapi.h>
#endif

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Calls the launcher's script services directly on a scratch folder, then calls them again by name
// from a script. The natives read and write global launcher state, so the base fixture points
// app::properties at its own props, and its teardown clears the hooks, the pointer and the exit
// flags. SavedFiles adds a running script machine, because saved values are script objects.
// ScriptCalls puts off starting that machine until a test has supplied its script text. Programs
// started by the tests report back through files that appear by a rename, and the tests poll for
// those.
class ScriptFiles : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    // Tests move into the scratch folder, so the starting folder is kept for TearDown. A failed
    // getcwd ends the setup here, before there is anything wrong to return to.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    props.regKey = "Software\\Rovuza\\Launcher";
    props.language = "English";
    // A bare pointer to a member: it is valid only while this fixture lives, which is why TearDown
    // sets it back to null.
    app::properties = &props;
  }
  void TearDown() override
  {
    // Hooks, pointer and flags are globals that outlive the fixture. A hook left set would make a
    // later test's save fail or its clock stand still.
    script_api::save_file_commit_hook = nullptr;
    script_api::time_diff_clock_hook = nullptr;
    app::properties = nullptr;
    app::exit_requested = false;
    app::restart_on_exit = false;
    EXPECT_EQ(chdir(cwd), 0);
    LauncherFolderTest::TearDown();
  }
  // A string value of the calling thread's machine.
  static SdoradivObject text_value(HSDORADIVVM v, const char *text)
  {
    // The object is attached while the string is still on top of the stack; the pop then leaves
    // the machine's stack as deep as it was before the call.
    sd_pushstring(v, text, -1);
    SdoradivObject o;
    o.AttachToStackObject(-1);
    sd_pop(v, 1);
    return o;
  }

  AppProperties props;
  char cwd[4096];
};

// Waits (bounded) for a file a child writes; its text, or "<no file>".
std::string wait_for(const std::string &path)
{
  // 400 rounds of 25 ms bound the wait to about ten seconds, so a child that never writes fails
  // the comparison instead of hanging the run.
  for (int i = 0; i < 400; i++)
  {
    // Existence is enough to read the file: the child scripts write under a .tmp name and rename
    // it when finished, so a half-written text is not seen here.
    if (fs::exists(path))
      return read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "<no file>";
}

// Records its arguments, one "[arg]" line each, and then its working folder, into out.txt beside itself.
std::string make_recorder(const vesta_test::TempDir &dir)
{
  // The quoted "$@" keeps empty arguments, which then show as "[]". pwd -P prints the folder with
  // links resolved, so callers compare it with a canonical path.
  dir.write("recorder", "#!/bin/sh\nout=\"$(dirname \"$0\")/out.txt\"\n"
                        "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; printf 'cwd=%s\\n' \"$(pwd -P)\"; } > \"$out.tmp\"\n"
                        "mv \"$out.tmp\" \"$out\"\n");
  // The file is started as a program, which needs the execute bit.
  chmod(dir.path("recorder").c_str(), 0755);
  return dir.path("recorder");
}

// Stand at the point between writing the new file and renaming it into place. The first reports
// failure there; the second ends the process with status 9 and without any cleanup, as a kill
// would.
bool fail_commit(const char *) { return false; }
bool die_before_rename(const char *) { _exit(9); }

// The clock hook is a plain function pointer and can capture nothing, so the time it reports lives
// in a variable that the test sets.
int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

std::string current_dir()
{
  char buf[4096];
  return getcwd(buf, sizeof(buf)) ? buf : "";
}
} // namespace

TEST_F(ScriptFiles, MakeFullPathPutsOneSlashBetween)
{
  // Covers the joins where a slash could be doubled, missing or invented: "/a/b/" + "c" gives one
  // slash, an empty tail adds none, and an empty base gives "c" and not "/c". Backslashes in the
  // base come out as slashes.
  struct Case
  {
    const char *base, *tail, *out;
  } cases[] = {
    {"/a/b", "c", "/a/b/c"},
    {"/a/b/", "c", "/a/b/c"},
    {"/a/b", "", "/a/b"},
    {"a", "c/d.txt", "a/c/d.txt"},
    {"", "c", "c"},
    {"a\\b", "c", "a/b/c"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(script_api::makeFullPath(c.base, c.tail), c.out) << c.base << " + " << c.tail;
}

TEST_F(ScriptFiles, FilesAreRemovedAndFound)
{
  dir.write("f.txt", "x");
  EXPECT_TRUE(script_api::fileExists(dir.path("f.txt").c_str()));
  EXPECT_FALSE(script_api::fileExists(dir.path("none.txt").c_str()));
  // An empty or null name is refused with the same false as a missing file, so a caller can't tell
  // these cases apart by the result.
  EXPECT_FALSE(script_api::removeFile(""));
  EXPECT_FALSE(script_api::removeFile(nullptr));
  EXPECT_FALSE(script_api::removeFile(dir.path("none.txt").c_str()));
  EXPECT_TRUE(script_api::removeFile(dir.path("f.txt").c_str()));
  EXPECT_FALSE(fs::exists(dir.path("f.txt")));
}

TEST_F(ScriptFiles, StartedProgramsEnterTheirFolderAlone)
{
  std::string rec = make_recorder(dir);
  fs::create_directories(dir.path("work"));
  // Makes the scratch folder the launcher's own, which gives the relative folder "work" its
  // meaning and is where a child without a folder must end up.
  ASSERT_EQ(chdir(dir.root.c_str()), 0);
  std::string launcherDir = current_dir();

  std::string absolute = dir.path("work");
  struct Case
  {
    const char *name, *folder;
    std::string childDir;
  } cases[] = {
    {"absolute", absolute.c_str(), fs::canonical(absolute).string()},
    {"relative", "work", fs::canonical(absolute).string()},
    {"none", "", fs::canonical(dir.root).string()},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Without this, wait_for would return at once with the previous case's output.
    fs::remove(dir.path("out.txt"));
    // The two blanks in "one  two" delimit an empty argument, so the child must see three
    // arguments: "one", "" and "two".
    EXPECT_TRUE(os::shell_execute(rec.c_str(), "one  two", c.folder, 0));
    EXPECT_EQ(wait_for(dir.path("out.txt")), "[one]\n[]\n[two]\ncwd=" + c.childDir + "\n");
    EXPECT_EQ(current_dir(), launcherDir) << "the launcher stays where it was";
    // A relative name resolves against the current folder, so this fails if starting the child
    // moved the launcher along with it.
    EXPECT_TRUE(script_api::fileExists("recorder")) << "its relative paths keep their meaning";
  }

  LogCapture log;
  // Error 2 is ENOENT. A folder that can't be entered makes the whole start fail; the program
  // isn't run in the launcher's folder instead.
  EXPECT_FALSE(os::shell_execute(rec.c_str(), "x", "no_folder", 0));
  EXPECT_EQ(log.count("os::shell_execute: Failed to change working directory to no_folder, error 2"), 1);
  EXPECT_EQ(current_dir(), launcherDir);
}

TEST_F(ScriptFiles, WebPagesOpenWithTheDesktopOpenerWithoutSteam)
{
  // printf repeats its format for each argument, so an address split into two arguments would show
  // as two lines.
  dir.write("xdg-open", "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > \"$(dirname \"$0\")/url.tmp\"\nmv \"$(dirname \"$0\")/url.tmp\" \"$(dirname \"$0\")/url.txt\"\n");
  chmod(dir.path("xdg-open").c_str(), 0755);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // The scratch folder goes in front so that this xdg-open is found first. The old PATH stays
  // behind it because the script itself needs dirname and mv.
  setenv("PATH", (dir.root + ":" + oldPath).c_str(), 1);
  LogCapture log;
  script_api::openUrl("file:///etc/passwd");
  // Refused although its scheme is right: the address holds a line break.
  script_api::openUrl("https://127.0.0.1/a\nb");
  script_api::openUrl("https://127.0.0.1/news?id=1");
  // Waits before PATH is put back, so the opener is looked up and run while the changed value
  // still holds.
  std::string opened = wait_for(dir.path("url.txt"));
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(opened, "[https://127.0.0.1/news?id=1]\n") << "one argument, and only the web address";
  EXPECT_EQ(log.count("Steam api is running: 0"), 3);
  EXPECT_EQ(log.count("Steam is overlay enabled: 0"), 3);
  // On this path the refusal comes after the announcement: three calls log "Opening", and two of
  // them are then turned down by os::open_url.
  EXPECT_EQ(log.count("Opening external url via shellexecute/execv"), 3);
  EXPECT_EQ(log.count("os::open_url: only http and https URLs are opened"), 2);
}

#if FOLDERS_FAKE_STEAM
// The overlay is a browser as well: it gets web pages only, like the desktop opener.
TEST_F(ScriptFiles, TheSteamOverlayOpensOnlyWebPages)
{
  // The handle is static and not closed, so the library and the functions looked up in it stay
  // loaded for the rest of the process.
  static void *lib = dlopen("libsteam_api.so", RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto reset = (void (*)())dlsym(lib, "fakesteam_reset");
  auto state = (FakeSteamState * (*)()) dlsym(lib, "fakesteam_state");
  ASSERT_TRUE(reset && state);
  // Clears what earlier use recorded, so webPages holds just the addresses opened below.
  reset();
  steamapi::init(0);
  ASSERT_TRUE(steamapi::is_running());
  LogCapture log;
  script_api::openUrl("file:///etc/passwd");
  script_api::openUrl("https://127.0.0.1/news");
  steamapi::shutdown();
  EXPECT_EQ(state()->webPages, (std::vector<std::string>{"https://127.0.0.1/news"}));
  EXPECT_EQ(log.count("Steam api is running: 1"), 2);
  EXPECT_EQ(log.count("Steam is overlay enabled: 1"), 2);
  // With the overlay the address is checked before the announcement, so the refused one leaves no
  // "Opening" line, unlike on the desktop path.
  EXPECT_EQ(log.count("Opening external url via SteamAPI"), 1);
  EXPECT_EQ(log.count("os::open_url: only http and https URLs are opened"), 1);
}
#endif

TEST_F(ScriptFiles, ExecuteOnExitAndLauncherId)
{
  script_api::setExecuteOnExit("/usr/bin/game", "-a b");
  EXPECT_STREQ(props.executeOnExit.c_str(), "/usr/bin/game");
  EXPECT_EQ(props.executeOnExitArgs, "-a b");
  // Null arguments are allowed and clear the ones stored earlier; "-a b" must not carry over to
  // the next program.
  script_api::setExecuteOnExit("/usr/bin/other", nullptr);
  EXPECT_EQ(props.executeOnExitArgs, "");

  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  vesta_test::CheckCapture::clear();
  // A null path trips an assertion, captured here so that the test goes on. The call still
  // completes and leaves an empty path, not the previous "/usr/bin/other".
  script_api::setExecuteOnExit(nullptr, "x");
  hooks.restore();
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("execute_path"));
  EXPECT_STREQ(props.executeOnExit.c_str(), "");

  props.appId = "old";
  LogCapture log;
  // An empty id is ignored without a log line, and the old id stays.
  script_api::setLauncherId("");
  EXPECT_STREQ(props.appId.c_str(), "old");
  EXPECT_TRUE(log.all().empty());
  script_api::setLauncherId("1234");
  EXPECT_STREQ(props.appId.c_str(), "1234");
  EXPECT_EQ(log.count("Launcher application ID was set to: 1234"), 1);
}

TEST_F(ScriptFiles, ExitRestartJoystickAndDebug)
{
  script_api::exitApplication();
  EXPECT_TRUE(app::exit_requested);
  EXPECT_FALSE(app::restart_on_exit);
  // Cleared so that the next check proves restartApplication requests the exit itself and doesn't
  // just inherit the flag from exitApplication.
  app::exit_requested = false;
  script_api::restartApplication();
  EXPECT_TRUE(app::exit_requested);
  EXPECT_TRUE(app::restart_on_exit);

  EXPECT_FALSE(script_api::isJoystickActive());
  props.joystickActive = true;
  EXPECT_TRUE(script_api::isJoystickActive());

  LogCapture log;
  // Used as a format, this text would make the logger read arguments that were never passed; it
  // has to arrive as plain data.
  script_api::debugMessage("100% done %s %d");
  EXPECT_EQ(log.texts(LOGLEVEL_DEBUG), (std::vector<std::string>{"100% done %s %d"})) << "the text as given";
  // A key with no translation comes back as its own text, so the window shows something readable.
  EXPECT_STREQ(script_api::getLocalizedText("no/such_key"), "no/such_key");
}

TEST_F(ScriptFiles, TheLanguageIsStoredForTheNextStartOnly)
{
  script_api::setCurrentLanguage("German");
  EXPECT_STREQ(script_api::getCurrentLanguage(), "English") << "this run keeps its language";
  EXPECT_STREQ(props.language.c_str(), "English");
  // The value is looked up again after the reset, which is how the check reaches what was stored
  // and not what props holds.
  os_internal::reset_registry();
  EXPECT_STREQ(os::get_reg_string(props.regKey.c_str(), "language", ""), "German") << "in the registry file";
  std::string text = dir.read("registry.blk");
  size_t values = 0;
  // Each text value in the file is written as name:t=..., so counting ":t=" counts the stored
  // strings. Exactly one means the other properties were not saved along with it.
  for (size_t p = text.find(":t="); p != std::string::npos; p = text.find(":t=", p + 1))
    values++;
  EXPECT_EQ(values, 1u) << "only the value \"language\":\n" << text;

  props.language = "";
  EXPECT_STREQ(script_api::getCurrentLanguage(), "") << "empty, never null";
}

TEST_F(ScriptFiles, TheSecondsCountOnASteadyClock)
{
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  // The reading must lie between two readings of CLOCK_MONOTONIC. The comparison is in whole
  // seconds: readings at 99.9 and 100.1 allow 99 or 100.
  int64_t now = script_api::time_diff_clock();
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_GE(now, int64_t(before.tv_sec));
  EXPECT_LE(now, int64_t(after.tv_sec)) << "not the calendar clock, which the system can set back";

  script_api::time_diff_clock_hook = &fake_clock;
  fake_now = 1000;
  EXPECT_EQ(script_api::getTimeDiff(true), 0);
  fake_now = 1003;
  EXPECT_EQ(script_api::getTimeDiff(false), 3);
  // The reset moves the starting point from 1000 to 1010, so the reading at 1011 is 1 and not 11.
  fake_now = 1010;
  EXPECT_EQ(script_api::getTimeDiff(true), 0) << "a reset restarts the count";
  fake_now = 1011;
  EXPECT_EQ(script_api::getTimeDiff(false), 1);
}

class SavedFiles : public ScriptFiles
{
protected:
  void SetUp() override
  {
    ScriptFiles::SetUp();
    // Both the file manager's root and the script are found by relative names, so the folder has
    // to change before they are set up.
    ASSERT_EQ(chdir(dir.root.c_str()), 0);
    std::filesystem::create_directories(dir.path("launcher.rofs.bin"));
    dir.write("launcher.rofs.bin/script.nut", "");
    // The manager has to exist before script::init, which needs the script file from under its
    // root. TearDown undoes the two in reverse order.
    app::file_manager = new FileManager("launcher.rofs.bin");
    ASSERT_TRUE(script::init());
    v = SdoradivVM::_VM;
    // With no mask the permission bits on disk are exactly those saveFile asks for. Under the
    // usual 022, a request for 0777 would also show as 0755 and hide the mistake.
    oldMask = umask(0);
  }
  void TearDown() override
  {
    umask(oldMask);
    script::shutdown();
    delete app::file_manager;
    app::file_manager = nullptr;
    ScriptFiles::TearDown();
  }
  HSDORADIVVM v = nullptr;
  mode_t oldMask = 0;
};

TEST_F(SavedFiles, TextIsWrittenWithItsFolders)
{
  std::string path = dir.path("a/b/c.txt");
  LogCapture log;
  EXPECT_TRUE(script_api::saveFile(path.c_str(), text_value(v, "saved text")));
  EXPECT_EQ(dir.read("a/b/c.txt"), "saved text");
  // One line for the whole chain, naming the deepest folder, although both a and a/b are created.
  EXPECT_EQ(log.count("Trying to create folder " + dir.path("a/b/")), 1);
  struct stat st;
  ASSERT_EQ(stat(dir.path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "folders are not writable by others";
  ASSERT_EQ(stat(dir.path("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path("a/b")), fs::directory_iterator()), 1) << "nothing left beside";

  // An empty string is still text: it cuts the file to zero bytes, whereas a value of another type
  // leaves the file untouched.
  EXPECT_TRUE(script_api::saveFile(path.c_str(), text_value(v, "")));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(SavedFiles, OtherValuesLeaveTheFileAlone)
{
  dir.write("keep.txt", "old");
  std::string path = dir.path("keep.txt");
  sd_pushinteger(v, 5);
  SdoradivObject number;
  number.AttachToStackObject(-1);
  sd_pop(v, 1);
  EXPECT_FALSE(script_api::saveFile(path.c_str(), number));
  EXPECT_FALSE(script_api::saveFile(path.c_str(), SdoradivObject()));
  EXPECT_EQ(dir.read("keep.txt"), "old") << "not cut to nothing";
  // The type is checked before any folder is made, so a refused save leaves no trace on the disk.
  EXPECT_FALSE(script_api::saveFile(dir.path("new/x.txt").c_str(), number));
  EXPECT_FALSE(fs::exists(dir.path("new")));
}

TEST_F(SavedFiles, AFailureBeforeTheRenameKeepsTheOldFile)
{
  dir.write("keep.txt", "old");
  std::string path = dir.path("keep.txt");
  script_api::save_file_commit_hook = &fail_commit;
  EXPECT_FALSE(script_api::saveFile(path.c_str(), text_value(v, "new")));
  EXPECT_EQ(dir.read("keep.txt"), "old");
  // The two entries are keep.txt and the launcher.rofs.bin folder from SetUp; a third would be a
  // leftover temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.root), fs::directory_iterator()), 2) << "the written file is cleaned up";

  script_api::save_file_commit_hook = &die_before_rename;
  SdoradivObject value = text_value(v, "new");
  // Status 9 comes from die_before_rename and so proves the save got as far as the hook. The
  // folder isn't counted here, since a killed process can't clean up after itself.
  EXPECT_EQ(run_in_child([&] { script_api::saveFile(path.c_str(), value); }), 9);
  EXPECT_EQ(dir.read("keep.txt"), "old") << "a kill midway leaves the old file whole";
}

TEST_F(SavedFiles, ALinkAtThePathIsReplacedNotWrittenThrough)
{
  dir.write("outside.txt", "precious");
  fs::create_symlink(dir.path("outside.txt"), dir.path("target.txt"));
  // Renaming onto the path replaces the link itself. Opening the path for writing would follow the
  // link and overwrite outside.txt.
  EXPECT_TRUE(script_api::saveFile(dir.path("target.txt").c_str(), text_value(v, "new")));
  EXPECT_EQ(dir.read("outside.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.path("target.txt"))));
  EXPECT_EQ(dir.read("target.txt"), "new");

  dir.write("plain", "x");
  LogCapture log;
  // "plain" is a file, so it can't serve as a folder, and the save fails at opening with the full
  // path in the log.
  std::string blocked = dir.path("plain/x.txt");
  EXPECT_FALSE(script_api::saveFile(blocked.c_str(), text_value(v, "t")));
  EXPECT_EQ(log.count("Couldn't open " + blocked + " for writing"), 1);
}

// The natives as the interface script meets them.
class ScriptCalls : public SavedFiles
{
protected:
  void SetUp() override
  {
    // Skips SavedFiles::SetUp on purpose: that one starts the machine with an empty script. The
    // inherited TearDown still runs, so oldMask must be set here, and v stays null in these tests.
    ScriptFiles::SetUp();
    ASSERT_EQ(chdir(dir.root.c_str()), 0);
    std::filesystem::create_directories(dir.path("launcher.rofs.bin"));
    oldMask = umask(022);
  }
  bool start(const std::string &text)
  {
    // P is put before the test's own text so that its functions can name the scratch file. Call
    // this once per test: TearDown deletes a single file manager.
    dir.write("launcher.rofs.bin/script.nut", "P <- \"" + dir.path("s.txt") + "\"\n" + text);
    app::file_manager = new FileManager("launcher.rofs.bin");
    return script::init();
  }
  bool call(const char *name)
  {
    bool value = false;
    // True needs both a run without a script error and a true result, so a false from here can
    // mean either failure.
    return script::run_function(name, &value) && value;
  }
};

TEST_F(ScriptCalls, TheBindingOfTheTable)
{
  // Each script function compares its own results and returns one bool, the only thing call passes
  // back. names() looks the natives up in the root table, so a renamed or dropped entry fails
  // there.
  ASSERT_TRUE(start(R"(
function names() {
  foreach (n in ["debug", "get_localized_text", "get_current_language", "set_current_language", "open_url",
                 "make_full_path", "file_exists", "save_file", "remove_file", "shell_execute", "set_execute_on_exit",
                 "set_launcher_id", "determine_download_folder", "set_download_folder", "get_download_folder",
                 "set_packs_folder", "get_packs_folder", "set_nyp_path", "get_nyp_path", "add_cache_folder",
                 "set_game_bundle_path", "get_game_bundle_path", "set_game_icns_path", "get_game_icns_path",
                 "set_game_info_plist_path", "get_game_info_plist_path", "exit_application", "restart_application",
                 "get_time_diff", "is_joystick_active"])
    if (!(n in getroottable()))
      return false
  return true
}
function saveAlone() { return save_file(P) == false }
function saveNumber() { return save_file(P, 5) == false }
function saveText() { return save_file(P, "from the script") }
function paths() { return make_full_path("/a/", "b") == "/a/b" && make_full_path("/a", "") == "/a" }
function unsetIcns() { return get_game_icns_path() == "" }
function language() { set_current_language("German"); return get_current_language() == "English" }
function timeReset() { return get_time_diff(true) == 0 }
function existsNumber() { file_exists(1); return true }
function exitWithArgs() { exit_application(1, 2); return true }
function removeSaved() { return remove_file(P) && !file_exists(P) && !remove_file("") }
)"));
  EXPECT_TRUE(call("names"));
  // Old content is put in place first, so that the two refused saves can be seen to leave it
  // alone.
  dir.write("s.txt", "old");
  EXPECT_TRUE(call("saveAlone")) << "the path alone passes the check and saves nothing";
  EXPECT_TRUE(call("saveNumber"));
  EXPECT_EQ(dir.read("s.txt"), "old");
  EXPECT_TRUE(call("saveText"));
  EXPECT_EQ(dir.read("s.txt"), "from the script");
  EXPECT_TRUE(call("paths"));
  EXPECT_TRUE(call("unsetIcns"));
  EXPECT_TRUE(call("language"));
  EXPECT_TRUE(call("timeReset"));
  // The wrong argument type stops the function with an error before its "return true", and call
  // reports that as false. Extra arguments to exit_application, by contrast, are accepted.
  EXPECT_FALSE(call("existsNumber")) << "a number is no path";
  EXPECT_TRUE(call("exitWithArgs"));
  EXPECT_TRUE(app::exit_requested);
  EXPECT_TRUE(call("removeSaved"));
}
