// The launcher executable run as a user would: from its own folder in a scratch place, with its pack,
// a stub self-updater that records its arguments and, for the runs with a window, the scripted launcher
// that runs a test interface script with a few trace natives.
#include <vestaTest/privateXServer.h>
#include <vestaTest/tempDir.h>
#include <vestaTest/x11WindowOf.h>

#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>
#include <math/ipoint2.h>
#include <memory/vestaMem.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <string.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Block name of the launcher's settings in registry.blk. The C++ escapes stand for single
// backslashes, the same text the tests write as a quoted block name, so a lookup through Blk::key
// finds the block whether the test or the launcher wrote the file.
const char *const REG_KEY = "Software\\Halden\\Launcher";

// Fixture for runs of the real executable. A test fills the scratch folder with one of the install
// helpers, starts the program with run(), and then judges it from outside: by the exit code, the
// log files, the trace the test script writes, and the files left on disk. gtest builds a new
// fixture for each test, so the folder and the redirect settings start fresh, but a test that
// loops over cases has to clean up between them itself.
class LauncherRun : public testing::Test
{
protected:
  // Copies the program under a fixed name, because run() starts exactly that name. The copy does
  // not overwrite: a second install into the same folder throws, which is why the looping tests
  // empty the folder first.
  void install(const char *exe, bool withPack = true)
  {
    ASSERT_FALSE(dir.root.empty());
    fs::copy_file(exe, dir.path("veslauncher"));
    // Replaces the copy's permissions with read, write and execute for the owner, so execv can
    // start it whatever mode the built file had.
    fs::permissions(dir.path("veslauncher"), fs::perms::owner_all);
    if (withPack)
      fs::copy_file(LAUNCHER_PACK, dir.path("launcher.rofs.bin"));
  }
  // The scripted launcher: its resources as an assets folder, with an interface script in it (by default
  // the one whose entry points trace themselves).
  void install_scripted(const std::string &script = "")
  {
    // The packed file is left out because the assets folder copied next takes the very same name,
    // and a file and a folder cannot share it.
    install(SCRIPTED_EXE, false);
    // Copies the resources as loose files so that single ones can be replaced afterwards. The
    // tests rely on this when they overwrite the scene, the properties or the string table before
    // starting the program.
    fs::copy(LAUNCHER_RES, dir.path("launcher.rofs.bin"), fs::copy_options::recursive);
    if (script.empty())
      fs::copy_file(SCRIPTED_SCRIPT, dir.path("launcher.rofs.bin/script.nut"));
    else
      dir.write("launcher.rofs.bin/script.nut", script);
    // A scene for the GUI host: one plain panel.
    dir.write("launcher.rofs.bin/gui.blk", "panel{ id:t=\"main\" }\n");
    // The scene needs a style sheet beside it: without one the run logs "Error: failed to load
    // CSS" and ends with 1, as the test of broken scenes shows.
    dir.write("launcher.rofs.bin/css.css", "panel { color: #FFFFFFFF; }\n");
    // An assets folder is not mounted for the shader loader, which then reads the dump from the disk.
    fs::create_directories(dir.path("rovuza"));
    fs::copy_file(LAUNCHER_SHDUMP, dir.path("rovuza/gameSpirV.ps50.shdump.bin"));
  }
  void install_updater()
  {
    // Each argument is written in brackets with no separator, so "-a" and "b c" give "[-a][b c]"
    // and a wrongly split argument shows. The text goes to a temporary name and is then renamed,
    // so wait_for(), which reads as soon as the file exists, cannot catch it half written.
    dir.write("halden_selfupdater", "#!/bin/sh\nout=\"$(dirname \"$0\")/updater_args.txt\"\n"
                                    "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n");
    // The script must be executable to be started as a program.
    chmod(dir.path("halden_selfupdater").c_str(), 0700);
  }

  // Runs the installed launcher to its end (killed after a minute) and returns its exit status;
  // while it runs, `during` is called once with its process id.
  int run(std::vector<std::string> args, std::map<std::string, std::string> env = {}, bool display = false,
    std::function<void(pid_t)> during = nullptr)
  {
    // The first argument is the program's full path, which is also what execv gets, so the
    // launcher can be started from any working folder.
    std::vector<std::string> argv{dir.path("veslauncher")};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer to the strings inside argv, so argv must not be changed once they are
    // taken. The array is built before the fork, which leaves little for the child to do.
    std::vector<char *> cargv;
    for (std::string &a : argv)
      cargv.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    cargv.push_back(nullptr);
    // emplace does nothing when the key is already there, so a test that passes its own
    // LAUNCHER_TEST_TRACE keeps it. The read-only folder test and the backslash test need that,
    // since their trace goes outside the launcher's folder.
    env.emplace("LAUNCHER_TEST_TRACE", dir.path("trace.txt"));
    pid_t pid = fork();
    if (pid == 0)
    {
      // The redirections are set up in the child, so the test program keeps its own output.
      // O_TRUNC empties the file for every run, and a looping test reads just the last run's text.
      if (!errFile.empty())
        if (int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); fd >= 0)
          dup2(fd, 2), close(fd);
      if (!outFile.empty())
        if (int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); fd >= 0)
          dup2(fd, 1), close(fd);
      // The code 126 marks a working folder that could not be entered, as distinct from 127 below
      // for a program that could not be started.
      if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
      // Runs without a display are the default. Taking DISPLAY away makes the video start fail in
      // a known way, so those tests give the same result on a desktop and on a machine without
      // one.
      if (!display)
        unsetenv("DISPLAY");
      // These come after the DISPLAY step and overwrite what is inherited, so a test's own value
      // wins. Everything else comes from the test process, and programs the launcher starts can
      // inherit it in turn, which is how a restarted launcher writes to the same trace.
      for (auto &[k, v] : env)
        setenv(k.c_str(), v.c_str(), 1);
      // The test's own working folder: the launcher must find its files from its executable's folder.
      execv(cargv[0], cargv.data());
      // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
      // the buffers that the child copied from the test program, which would otherwise print its
      // pending output twice.
      _exit(127);
    }
    int st = 0;
    // The callback runs in the parent before any waiting, so the minute below starts when it
    // returns. Should the launcher end meanwhile, it stays unreaped until waitpid, and its process
    // id cannot be given to another process while the callback uses it.
    if (during)
      during(pid);
    // 3000 polls of 20 ms make the 60 seconds of the watchdog.
    for (int i = 0; i < 3000; i++)
    {
      // waitpid answers 0 while the child runs. A normal end gives the low eight bits of its code,
      // so a launcher that exits with -1 is seen as 255. Death by a signal is moved above 1000 to
      // keep it apart from exit codes: signal 11 gives 1011.
      if (waitpid(pid, &st, WNOHANG) == pid)
        return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After the time limit the process is killed and reaped, so it cannot hold files or ports for
    // the next case. The answer -1000 equals no exit code and no signal value.
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1000;
  }

  // Joins the text of all files in the log folder, so after a restart it holds both runs. The
  // order of the files is whatever the directory gives, so a check across two runs should count or
  // search, not rely on which comes first. A folder that does not exist gives an empty string, and
  // checks for a line then fail normally.
  std::string log_text(const std::string &folder = ".halden_launcher_logs")
  {
    std::string all;
    if (fs::exists(dir.path(folder)))
      for (auto &e : fs::directory_iterator(dir.path(folder)))
        all += dir.read(folder + "/" + e.path().filename().string());
    return all;
  }
  static bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

  // The script machine's part of the log, one entry per message without its time: the machine's own output
  // ("SDRL", lines of a message joined by "|") and the start-up lines about the script.
  static std::vector<std::string> script_log(const std::string &log)
  {
    // Beginnings of the start-up and shutdown messages that belong to the script. A "[D]" entry is
    // kept when its text starts with one of them; other debug messages are dropped, so the goldens
    // do not depend on what the rest of the launcher logs.
    static const char *const ours[] = {"Initializing script machine", "Init Script:", "Could not compile script source",
      "Done initializing script machine", "Sdoradiv error ", "Sdoradiv function ", "Init script machine failed",
      "Script function onApplicationStart() failed", "Exit app with code ", "Shutting down script machine",
      "Done shutting down script machine"};
    // The work takes two passes: the first gathers each message with its continuation lines under
    // its tag, the second trims, joins and filters. A message cannot be judged line by line,
    // because its later lines carry no tag.
    std::vector<std::pair<std::string, std::string>> records;
    size_t at = 0;
    while (at < log.size())
    {
      size_t end = log.find('\n', at);
      std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? log.size() : end + 1;
      // An entry starts with optional spaces, digits, a point and, further on, a space. For "
      // 12.34 [D] Exit app with code 1", p is 2 and dot is 4, so the line starts an entry. A blank
      // line leaves both at npos and counts as none.
      size_t p = line.find_first_not_of(' ');
      size_t dot = p == std::string::npos ? p : line.find_first_not_of("0123456789", p);
      bool starts = p != std::string::npos && dot != p && dot < line.size() && line[dot] == '.' &&
                    line.find(' ', dot) != std::string::npos;
      if (starts)
      {
        // Cuts the time off at the first space after the point. The example above leaves "[D] Exit
        // app with code 1", which splits into the tag "[D]" and the message text. A rest without a
        // space is all tag, with an empty text.
        std::string rest = line.substr(line.find(' ', dot) + 1);
        size_t tagEnd = rest.find(' ');
        std::string tag = rest.substr(0, tagEnd);
        std::string text = tagEnd == std::string::npos ? "" : rest.substr(tagEnd + 1);
        records.push_back({tag, text});
      }
      else if (line.rfind("---$", 0) == 0)
        records.push_back({"", ""}); // a thread's name line; what follows belongs to no message before it
      else if (!records.empty() && records.back().first == "SDRL")
        records.back().second += "\n" + line;
    }
    std::vector<std::string> out;
    // Turns each gathered message into one line, so a golden can hold it as a single string.
    for (auto &[tag, raw] : records)
    {
      std::string text;
      size_t from = 0;
      // The comparison includes the end position on purpose: an empty message, or one that ends in
      // a line break, gets one last empty part and then leaves through the break.
      while (from <= raw.size())
      {
        size_t nl = raw.find('\n', from);
        std::string part = raw.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        // Each part loses its outer spaces, and blank parts are dropped without leaving a
        // separator: the lines "one", "" and "  two " become "one|two".
        size_t b = part.find_first_not_of(' '), e = part.find_last_not_of(' ');
        if (b != std::string::npos)
          text += (text.empty() ? "" : "|") + part.substr(b, e - b + 1);
        if (nl == std::string::npos)
          break;
        from = nl + 1;
      }
      // The script machine's own output is kept whole, whatever it says, so an unexpected error or
      // warning from a script makes a golden differ.
      if (tag == "SDRL")
        out.push_back("SDRL " + text);
      else if (tag == "[D]")
        for (const char *o : ours)
          if (text.rfind(o, 0) == 0)
          {
            // Leaving at the first matching beginning keeps a message from being listed twice.
            out.push_back(text);
            break;
          }
    }
    return out;
  }

  // Waits (bounded) until the trace holds the line the given number of times.
  bool trace_gets(const std::string &line, int times = 1)
  {
    // 750 polls of 20 ms give the launcher up to 15 seconds, since starting the driver and the
    // window can be slow on a loaded machine.
    for (int i = 0; i < 750; i++)
    {
      // The added line break lets the first line of the trace match the same pattern as the
      // others. Matching from break to break compares whole lines, so "cycle 1" is not found in
      // "cycle 10".
      std::string t = "\n" + dir.read("trace.txt");
      int n = 0;
      // The search goes on one character after the last hit, so the break that ends one line can
      // also begin the next. For the trace "cycle, cycle" on two lines, hits at 0 and 6 count two;
      // skipping the whole match would count one.
      for (size_t at = t.find("\n" + line + "\n"); at != std::string::npos; at = t.find("\n" + line + "\n", at + 1))
        n++;
      if (n >= times)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string wait_for(const std::string &rel)
  {
    for (int i = 0; i < 250; i++)
    {
      if (fs::exists(dir.path(rel)))
        return dir.read(rel);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "<none>";
  }

  // A settings file loaded from disk for checking. Test ok before using the contents: a file that
  // does not load is reported there and does not stop the test program, because SetUp turned the
  // fatal modes off.
  struct Blk
  {
    DataBlock blk{tmpmem};
    bool ok;
    explicit Blk(const std::string &path) { ok = blk.load(path.c_str()); }
    // Names are looked up through the block's own name table. The answer can be null when the file
    // has no such block, so the tests check it before reading values.
    const DataBlock *key(const char *name) const { return blk.getBlockByName(blk.getNameId(name)); }
  };

  // A skip must come from the test's own body: one in a helper would only end the helper.
  static bool no_display() { return !getenv("DISPLAY") || !*getenv("DISPLAY"); }

  // These switches belong to the test program and not to the launcher it starts, which is a
  // process of its own. They let the tests load a damaged or absent file and get a plain false
  // back.
  void SetUp() override
  {
    DataBlock::fatalOnMissingFile = false;
    DataBlock::fatalOnLoadFailed = false;
    DataBlock::fatalOnBadVarType = false;
    DataBlock::fatalOnMissingVar = false;
  }

  // The folder that all helpers resolve their relative names against. MovedRoot swaps its root for
  // a while, so a path that must stay in the scratch folder has to be taken before the swap.
  vesta_test::TempDir dir{"veslauncher_run_"};
  std::string errFile; // when set, the launcher's standard error goes there
  std::string outFile; // when set, the launcher's standard output goes there
  std::string cwd;     // when set, the launcher starts in that working folder

  // Makes a folder of at least `length` characters below `base`, in parts that Linux takes as names.
  static std::string deep_folder(const std::string &base, size_t length)
  {
    // Adds folders until the path has the wanted length. From a base of 50 characters to 600, the
    // steps give 251, 452 and then a name of 149 characters with its slash, which makes 602. The
    // result can be a little longer than asked but not shorter.
    std::string p = base;
    mkdir(p.c_str(), 0755);
    for (char c = 'a'; p.size() < length; c++)
    {
      // A Linux file name holds at most 255 bytes, so a long path has to be spread over several
      // levels. Each level is made before the next is added, because mkdir does not create
      // parents.
      p += "/" + std::string(std::min<size_t>(200, length - p.size() + 1), c);
      mkdir(p.c_str(), 0755);
    }
    return p;
  }
  // The launcher is installed and runs in `folder` while the guard lives; the scratch folder stays the same.
  struct MovedRoot
  {
    // The guard holds a reference to the test's folder object and changes its root in place, so
    // install, run and log_text follow without arguments. The old root comes back when the guard
    // is destroyed, and later reads through the folder object are again relative to the scratch
    // folder.
    vesta_test::TempDir &dir;
    std::string old;
    MovedRoot(vesta_test::TempDir &d, const std::string &folder) : dir(d), old(d.root) { dir.root = folder; }
    ~MovedRoot() { dir.root = old; }
  };
};
} // namespace

// The failure comes before the video start, so this run needs no display. Its exit code 1 differs
// from the 255 that a run gives when it gets as far as the driver.
TEST_F(LauncherRun, WithoutItsPackItStopsWithCodeOne)
{
  install(VESLAUNCHER_EXE, false);
  EXPECT_EQ(run({}), 1);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "failed to open directory: " + dir.path("launcher.rofs.bin"))) << log;
  EXPECT_TRUE(has(log, "no app_properties.blk"));
  EXPECT_TRUE(has(log, "Native init application failed"));
  EXPECT_TRUE(has(log, "Exit app with code 1"));
  EXPECT_FALSE(fs::exists(dir.path("config.blk"))) << "nothing is shut down on this path";
}

TEST_F(LauncherRun, WithoutVideoItReportsAndExitsWithMinusOne)
{
  // Uses the real pack and no display. This is the pattern of many tests here: the start-up up to
  // the driver is exercised, and the run then ends by itself through the close sequence with -1,
  // read as 255.
  install(VESLAUNCHER_EXE);
  EXPECT_EQ(run({}), 255);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Current language is English")) << log;
  EXPECT_TRUE(has(log, "Launcher application ID: halden_launcher"));
  EXPECT_TRUE(has(log, "Launcher version 1.0.0.1"));
  EXPECT_TRUE(has(log, "Web UI disabled"));
  EXPECT_TRUE(has(log, "CA file ca-bundle.crt doesn't exist"));
  EXPECT_TRUE(has(log, "cannot connect to X server: no X display (DISPLAY=unset)")) << "the driver's start fails, the launcher goes on";
  EXPECT_TRUE(has(log, "Error initializing video (Vulkan):\nVK_ERROR_INITIALIZATION_FAILED")) << "logged, not fatal";
  EXPECT_FALSE(has(log, "FATAL ERROR"));
  EXPECT_FALSE(has(log, "Vulkan: init_video done"));
  EXPECT_TRUE(has(log, "ERROR: vesta_init_video() failed. Unsupported video card and/or drivers"));
  EXPECT_TRUE(has(log, "Video driver error: The video card or its driver is not supported."));
  EXPECT_TRUE(has(log, "Saving config"));
  EXPECT_TRUE(has(log, "Exit app with code -1"));
  EXPECT_TRUE(fs::exists(dir.path("config.blk"))) << "config.blk is created at exit";

  Blk reg(dir.path("registry.blk"));
  ASSERT_TRUE(reg.ok);
  const DataBlock *key = reg.key(REG_KEY);
  ASSERT_NE(key, nullptr);
  // The default of -1 lies outside the accepted range 0 to 99, so a cookie that was not stored
  // fails the first check and cannot pass for a drawn 0.
  int cookie = key->getInt("UpdateCookie", -1);
  EXPECT_GE(cookie, 0);
  EXPECT_LE(cookie, 99);
}

TEST_F(LauncherRun, LanguageOfConfigBlkWinsAndIsCopiedToTheRegistry)
{
  install(VESLAUNCHER_EXE);
  // The two files disagree on purpose. The log must show first the mismatch and the overwrite,
  // then the comparison that finds them equal, and the registry file must hold the new language
  // after the run.
  dir.write("config.blk", "language:t=\"German\"\n");
  dir.write("registry.blk", "\"Software\\Halden\\Launcher\"{\n  language:t=\"English\"\n  UpdateCookie:i=57\n}\n");
  EXPECT_EQ(run({}), 255);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "config.blk language German doesn't match registry value English. Overwriting registry with blk value"))
    << log;
  EXPECT_TRUE(has(log, "Registry and BLK launguage are the same"));
  EXPECT_TRUE(has(log, "Current language is German"));
  EXPECT_TRUE(has(log, "Video driver error: The video card or its driver is not supported.") == false);
  EXPECT_TRUE(has(log, "Fehler des Grafiktreibers")) << "the box texts come from the German column";
  Blk reg(dir.path("registry.blk"));
  ASSERT_TRUE(reg.ok);
  ASSERT_NE(reg.key(REG_KEY), nullptr);
  EXPECT_STREQ(reg.key(REG_KEY)->getStr("language", ""), "German");
  EXPECT_EQ(reg.key(REG_KEY)->getInt("UpdateCookie", -1), 57) << "a drawn cookie is kept";
}

TEST_F(LauncherRun, WithoutLanguageInConfigBlkTheRegistryDecides)
{
  install(VESLAUNCHER_EXE);
  // There is no config.blk here, so both settings can only come from the registry: the language,
  // which is used from there, and the start-up flag, which has to move into the config.blk written
  // at exit.
  dir.write("registry.blk", "\"Software\\Halden\\Launcher\"{\n  language:t=\"German\"\n  StartupWithWindows:b=yes\n}\n");
  EXPECT_EQ(run({}), 255);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "No language in config.blk. Using registry value")) << log;
  EXPECT_TRUE(has(log, "Current language is German"));
  Blk cfg(dir.path("config.blk"));
  ASSERT_TRUE(cfg.ok);
  EXPECT_TRUE(cfg.blk.getBool("launcher/startup_with_windows", false)) << "moved from the registry";
  Blk reg(dir.path("registry.blk"));
  ASSERT_TRUE(reg.ok);
  // A negative index means that the parameter is no longer in the block. Checking the target alone
  // would not tell a move from a copy.
  EXPECT_LT(reg.key(REG_KEY)->findParam(reg.blk.getNameId("StartupWithWindows")), 0);
}

// config.blk through a whole run (start, the window's failure, the close): one that does not load, or one
// the user made read-only, is on disk byte for byte afterwards, though the launcher changed a value in its
// block (the start-with-the-system flag moved from the registry), and the registry keeps that flag; a good
// one is saved with the change and keeps its settings.
TEST_F(LauncherRun, ConfigBlkThatDoesNotLoadIsLeftAsItWas)
{
  install(VESLAUNCHER_EXE);
  const std::string good = "language:t=\"English\"\ndemo{\n  project:t=\"game\"\n  gameFolder:t=\"/home/u/game\"\n}\n";
  // The field loads says whether the text is valid, and mode gives the file's permissions. A file
  // must come out unchanged when either it does not load or it is read-only; the last case has
  // neither obstacle and shows that the same run does save when it can.
  struct Case
  {
    const char *name;
    std::string text;
    bool loads;
    mode_t mode = 0644;
  } cases[] = {
    {"a stray word", "language:t=\"English\"\nstray words\ndemo{ project:t=\"game\" }\n", false},
    {"an unclosed string", "demo{\n  gameFolder:t=\"/home/u/game\n  newsUrl:t=\"http://127.0.0.1:1/news\"\n}\n", false},
    {"a block cut short", "services{\n  gameVersionUrl:t=\"http://127.0.0.1:1/v\"\n  nypDownloadUrl:t=\"http://127", false},
    {"binary garbage", std::string("\x01\x7f\xff\xfe\0garbage\x80{{", 13), false},
    {"a good file made read-only", good, true, 0444},
    {"a good file (control)", good, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The old file is removed and not just rewritten, because the read-only case leaves one that
    // an ordinary user could not open for writing.
    fs::remove(dir.path("config.blk"));
    dir.write("config.blk", c.text);
    chmod(dir.path("config.blk").c_str(), c.mode);
    // Written anew for each case, since a run that saves takes the flag out of the registry file
    // and the next case would have nothing to move.
    dir.write("registry.blk", "\"Software\\Halden\\Launcher\"{\n  StartupWithWindows:b=yes\n}\n");
    // log_text() joins all files in the folder, so the logs of earlier cases would otherwise
    // satisfy or break the checks of this one.
    fs::remove_all(dir.path(".halden_launcher_logs"));
    EXPECT_EQ(run({}), 255);
    std::string log = log_text();
    if (!c.loads || c.mode == 0444)
    {
      EXPECT_EQ(dir.read("config.blk"), c.text);
      if (c.loads)
        EXPECT_TRUE(has(log, dir.path("config.blk") + " is read-only: the launcher's changes to it were not saved")) << log;
      else
      {
        EXPECT_TRUE(has(log, "Couldn't load " + dir.path("config.blk") + " (BLK ")) << log;
        EXPECT_TRUE(has(log, "leaves the file as it was"));
      }
      // A file that is there but unusable must not be mistaken for a first start, which would
      // write a fresh one over the user's settings.
      EXPECT_FALSE(has(log, "No config.blk found"));
      EXPECT_FALSE(has(log, "Saving config"));
      EXPECT_NE(dir.read("registry.blk").find("StartupWithWindows"), std::string::npos) << "the flag stays where it is on disk";
      continue;
    }
    EXPECT_TRUE(has(log, "Saving config")) << log;
    EXPECT_EQ(dir.read("registry.blk").find("StartupWithWindows"), std::string::npos) << "moved into config.blk";
    Blk cfg(dir.path("config.blk"));
    ASSERT_TRUE(cfg.ok);
    EXPECT_TRUE(cfg.blk.getBool("launcher/startup_with_windows", false));
    ASSERT_NE(cfg.key("demo"), nullptr);
    EXPECT_STREQ(cfg.key("demo")->getStr("gameFolder", ""), "/home/u/game");
  }
}

// A pipe, socket or link to a pipe at config.blk or registry.blk never holds the start: the launcher runs
// through to its close in seconds. At config.blk the window is told by name and the thing is left alone;
// at registry.blk it is kept aside like a damaged registry, and the settings are saved anew.
TEST_F(LauncherRun, APipeAtItsOwnFilesNeverHoldsTheStart)
{
  install(VESLAUNCHER_EXE);
  // The assertion sits in a function of its own and ends only that function when it fails. The
  // lstat check after c.put stops the test if nothing was put in place.
  auto fifo = [this](const std::string &name) { ASSERT_EQ(mkfifo(dir.path(name).c_str(), 0644), 0); };
  // bind creates the socket's entry on disk, and closing the descriptor leaves that entry behind
  // with nobody listening. The length is asserted before the copy because sun_path is a short
  // fixed array, and a deep scratch folder could exceed it.
  auto socket_at = [this](const std::string &name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(dir.path(name).size(), sizeof(a.sun_path));
    strcpy(a.sun_path, dir.path(name).c_str());
    ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0);
    close(fd);
  };
  // The link's target is a relative name, which resolves in the folder of the link, so it leads to
  // the pipe beside it.
  auto pipe_behind_link = [&](const std::string &name) {
    fifo("pipe");
    ASSERT_EQ(symlink("pipe", dir.path(name).c_str()), 0);
  };
  struct Case
  {
    const char *what;
    const char *name;
    std::function<void(const std::string &)> put;
  };
  const Case cases[] = {
    {"a FIFO at config.blk", "config.blk", fifo},
    {"a link to a FIFO at config.blk", "config.blk", pipe_behind_link},
    {"a socket at config.blk", "config.blk", socket_at},
    {"a FIFO at registry.blk", "registry.blk", fifo},
    {"a link to a FIFO at registry.blk", "registry.blk", pipe_behind_link},
    {"a socket at registry.blk", "registry.blk", socket_at},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, including the pipe behind a link: mkfifo fails if the
    // name exists. Removing the logs keeps the message checks to this run.
    for (const char *name : {"config.blk", "registry.blk", "registry.blk.damaged", "pipe", ".halden_launcher_logs"})
      fs::remove_all(dir.path(name));
    c.put(c.name);
    struct stat before;
    // lstat looks at the entry itself and does not follow a link. In the link cases the recorded
    // inode is therefore the link's, and the later comparison proves that the link was kept, not
    // just its target.
    ASSERT_EQ(lstat(dir.path(c.name).c_str(), &before), 0);
    const auto started = std::chrono::steady_clock::now();
    // Opening a pipe for reading with no writer blocks without end, so a launcher that did so
    // would come back as -1000 after the watchdog's minute. The limit of 25 seconds also catches a
    // start that hangs for a while and then goes on.
    EXPECT_EQ(run({}), 255) << "through the start to the close, never the watchdog";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    const std::string log = log_text();
    EXPECT_FALSE(has(log, "FATAL ERROR"));
    struct stat now;
    if (std::string(c.name) == "config.blk")
    {
      EXPECT_TRUE(has(log, "Downloader error: The launcher's settings file " + dir.path("config.blk") +
                             " is a pipe, socket or device, so the launcher runs without its settings."))
        << log;
      ASSERT_EQ(lstat(dir.path(c.name).c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, before.st_ino) << "left as it is";
      EXPECT_EQ(now.st_mode, before.st_mode);
      Blk reg(dir.path("registry.blk"));
      EXPECT_TRUE(reg.ok) << "the registry goes on";
    }
    else
    {
      // The same inode under the new name shows that the entry was renamed, not copied or made
      // again.
      ASSERT_EQ(lstat(dir.path("registry.blk.damaged").c_str(), &now), 0) << "kept aside";
      EXPECT_EQ(now.st_ino, before.st_ino);
      Blk reg(dir.path("registry.blk"));
      ASSERT_TRUE(reg.ok) << "saved anew";
      ASSERT_NE(reg.key(REG_KEY), nullptr);
      EXPECT_GE(reg.key(REG_KEY)->getInt("UpdateCookie", -1), 0);
      EXPECT_TRUE(fs::exists(dir.path("config.blk"))) << "config.blk is written as on any first start";
    }
  }
}

TEST_F(LauncherRun, WebStatusServerStartsWhenConfigBlkAsks)
{
  // Below the ephemeral range, so no outgoing connection of a parallel test holds it, and apart per process.
  const int port = 10000 + (getpid() % 2000) * 10 + 7;
  // The port depends on the process id: for 4321 the remainder is 321, which gives 10000 + 3210 +
  // 7 = 13217. The largest possible value is 29997, under Linux's default start of 32768 for
  // outgoing connections.
  install(VESLAUNCHER_EXE);
  dir.write("config.blk", "webStatusEnabled:b=yes\nwebStatusPort:i=" + std::to_string(port) + "\n");
  EXPECT_EQ(run({}), 255);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Web UI enabled")) << log;
  EXPECT_TRUE(has(log, "StatWebServer listening on 127.0.0.1:" + std::to_string(port))) << log;
  Blk cfg(dir.path("config.blk"));
  ASSERT_TRUE(cfg.ok);
  EXPECT_EQ(cfg.blk.getInt("webStatusPort", 0), port) << "the script's keys survive the save at exit";
}

TEST_F(LauncherRun, BrokenApplicationPropertiesStopWithCodeOne)
{
  // The assets are a folder holding just the damaged properties file, whose block is opened and
  // not closed. The launcher finds its resources and still has to stop, which separates this case
  // from the one without a pack.
  install(VESLAUNCHER_EXE, false);
  fs::create_directory(dir.path("launcher.rofs.bin"));
  dir.write("launcher.rofs.bin/app_properties.blk", "appId:t=\"x\"\nunclosed{\n");
  EXPECT_EQ(run({}), 1);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Using assets directory: " + dir.path("launcher.rofs.bin"))) << log;
  EXPECT_TRUE(has(log, "Couldn't load app_properties.blk"));
  EXPECT_TRUE(has(log, "Exit app with code 1"));
}

TEST_F(LauncherRun, IdentityArgumentsNeverReachTheLog)
{
  install(VESLAUNCHER_EXE);
  // Both values are distinctive words that occur nowhere else, so searching the whole log for them
  // also catches a leak in some other message than the argument list.
  EXPECT_EQ(run({"/viewer_id=user4711", "/onetime_token=tok-secret-99", "-nocheck"}), 255);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Command line argument: /viewer_id=*** ")) << log;
  EXPECT_TRUE(has(log, "Command line argument: /onetime_token=*** "));
  EXPECT_FALSE(has(log, "user4711"));
  EXPECT_FALSE(has(log, "tok-secret-99"));
  EXPECT_FALSE(has(log, "Checking for copy...")) << "-nocheck still reads as an option";
}

TEST_F(LauncherRun, LogDirOptionMovesTheLog)
{
  install(VESLAUNCHER_EXE);
  // The folder name has a space in it. It reaches the launcher as one argument, since run() passes
  // arguments directly and no shell splits them.
  EXPECT_EQ(run({"-log_dir", dir.path("my logs")}), 255);
  EXPECT_TRUE(has(log_text("my logs"), "Exit app with code -1"));
  EXPECT_FALSE(fs::exists(dir.path(".halden_launcher_logs")));
}

TEST_F(LauncherRun, WithADisplayTheDriverStartsAndTheMissingScriptStopsIt)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install(VESLAUNCHER_EXE);
  // The real pack has no interface script, so a start that gets through the driver ends at the
  // script with 1. Without a display the same install ends with 255, which shows that the driver
  // made the difference.
  EXPECT_EQ(run({}, {}, true), 1);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Vulkan: ...device created")) << log;
  EXPECT_TRUE(has(log, "Vulkan: init_video done"));
  EXPECT_FALSE(has(log, "ERROR: vesta_init_video() failed"));
  EXPECT_TRUE(has(log, "Init Script: script source file not found"));
  EXPECT_TRUE(has(log, "Exit app with code 1"));
}

TEST_F(LauncherRun, TheDriverIsReleasedAtCloseAndLeavesNoPipelineCacheFile)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  // The option keeps the launcher from looking for a self-updater, which is not installed here, so
  // the log holds just the driver's start and its release.
  EXPECT_EQ(run({"-dontrunstartapp"}, {}, true), 0);
  std::string log = log_text();
  // Each search begins where the previous one hit, so the three checks together prove the order:
  // driver started, close begun, driver released.
  size_t started = log.find("Vulkan: init_video done");
  ASSERT_NE(started, std::string::npos) << log;
  size_t closing = log.find("Application layer shutdown started", started);
  ASSERT_NE(closing, std::string::npos) << log;
  EXPECT_NE(log.find("vk: api_state::releaseAll", closing), std::string::npos) << "the close sequence releases the driver";
  EXPECT_FALSE(has(log, " leaked")) << log;
  EXPECT_FALSE(fs::exists(dir.path("cache"))) << "the launcher asks the driver for no pipeline cache file";
}

TEST_F(LauncherRun, SelfUpdaterStartsWithItsArgumentsAndTheScriptRunsItsCourse)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  install_updater();
  // The marker exists before the start, so the launcher has to remove it. If it stayed, it would
  // look like a finished update and cause a restart.
  dir.write("launcher_restart", "stale");
  EXPECT_EQ(run({}, {}, true), 0);
  // The updater is a separate process that may still be writing when the launcher has ended, hence
  // the wait.
  EXPECT_EQ(wait_for("updater_args.txt"),
    "[-notify_user_about_failure][-appid][halden_launcher][-localversion][1.0.0.1][-execpath][launcher]");
  EXPECT_FALSE(fs::exists(dir.path("launcher_restart"))) << "a stale marker goes before the updater starts";
  std::string trace = dir.read("trace.txt");
  // Comparing the whole trace fixes the order of the script's entry points and that each ran once.
  // The first line is "process " with nothing after it because the launcher got no arguments.
  EXPECT_EQ(trace, "process \nonApplicationStart config=yes\nscriptWorkCycle\nonApplicationClose\nexit 0\n");
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Removed file: " + dir.path("launcher_restart"))) << log;
  EXPECT_TRUE(has(log, "Will exit with code 0"));
  EXPECT_FALSE(has(log, "Restarting launcher!"));
}

TEST_F(LauncherRun, MissingSelfUpdaterIsReportedAndTheLauncherGoesOn)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  // No updater was installed, which is the only difference from the test above. The failure may
  // cost nothing but a warning, and the exit code stays 0.
  EXPECT_EQ(run({}, {}, true), 0);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Couldn't get file attributes of " + dir.path("halden_selfupdater"))) << log;
  EXPECT_TRUE(has(log, "Warning: failed to run startapp. Launcher self update is unavailable"));
  EXPECT_TRUE(has(log, "Will exit with code 0"));
}

TEST_F(LauncherRun, RestartMarkerAsksTheUserAndRestartsWithTheIdentity)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  install_updater();
  // The marker is written before the start and survives it, because -dontrunstartapp skips the
  // updater step that clears a stale one.
  dir.write("launcher_restart", "ready");
  // The marker ends the first run before its script asks to exit; the restarted one ends on its own.
  EXPECT_EQ(run({"-dontrunstartapp", "/viewer_id=u1", "/onetime_token=t1"}, {{"LAUNCHER_TEST_EXIT_AFTER", "5"}}, true), 0);
  // run() waits only for the process it started. The restarted launcher is another one, so the
  // test follows it through the shared trace, first by its command line and then by the second
  // "exit 0".
  EXPECT_TRUE(trace_gets("process /viewer_id=u1 /onetime_token=t1")) << dir.read("trace.txt");
  EXPECT_TRUE(trace_gets("exit 0", 2)) << dir.read("trace.txt");
  std::string trace = dir.read("trace.txt");
  EXPECT_TRUE(has(trace, "box Halden Launcher|An update of the launcher is ready. The launcher restarts now.\n")) << trace;
  EXPECT_FALSE(fs::exists(dir.path("launcher_restart")));
  std::string log = log_text();
  // The first run was told not to start the updater, so the line must appear exactly once, from
  // the restarted run. That proves that the option was not handed on with the identity.
  size_t first = log.find("Will launch startapp now.");
  EXPECT_NE(first, std::string::npos) << "the restarted run has no dontrunstartapp";
  EXPECT_EQ(log.find("Will launch startapp now.", first + 1), std::string::npos) << "the first run had it";
  EXPECT_TRUE(has(log, "File \"" + dir.path("launcher_restart") + "\" was removed successfully")) << log;
  EXPECT_TRUE(has(log, "Restarting launcher!"));
  EXPECT_FALSE(has(log, "t1 ")) << "the token stays out of the log";
}

TEST_F(LauncherRun, ProgramChosenByTheScriptStartsInsteadOfARestart)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  // The same kind of recording script as the updater stub, used here as the game.
  dir.write("game.sh", "#!/bin/sh\nout=\"$(dirname \"$0\")/game_args.txt\"\n"
                       "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n");
  chmod(dir.path("game.sh").c_str(), 0700);
  // The identity arguments are given with the token first, while the program must get the user
  // first. The expected result therefore checks that they are arranged by name and not passed on
  // in the order they came.
  EXPECT_EQ(run({"-dontrunstartapp", "/onetime_token=t2", "/viewer_id=u2"},
              {{"LAUNCHER_TEST_RESTART_ONCE", dir.path("restarted")}, {"LAUNCHER_TEST_EXECUTE", dir.path("game.sh") + " -a1"}},
              true),
    0);
  EXPECT_EQ(wait_for("game_args.txt"), "[-a1][-pxl_user_id][u2][-pxl_token][t2]");
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Running executable after app shutdown: \"" + dir.path("game.sh") + " -a1 -pxl_user_id *** -pxl_token ***\""))
    << log;
  EXPECT_FALSE(has(log, "Restarting launcher!"));
}

TEST_F(LauncherRun, JustUpdateExitsWithOneHundredAndStartsNothing)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  // The program and its arguments come as one string after -execute. The log shows it taken apart:
  // the path made absolute within the launcher's folder and quoted, the arguments behind it. Exit
  // code 100 marks this mode and nothing is started.
  EXPECT_EQ(run({"-dontrunstartapp", "-justupdate", "-execute", "bin/game -x -y"}, {}, true), 100);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Just update mode on")) << log;
  EXPECT_TRUE(has(log, "After all we execute \"" + dir.path("bin/game") + "\" -x -y"));
  EXPECT_FALSE(has(log, "Running executable after app shutdown"));
  EXPECT_TRUE(has(log, "Will exit with code 100"));
}

TEST_F(LauncherRun, JustUpdateRefusesAProgramOutsideTheLauncherFolder)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  // The path looks local but climbs out: bin/.. is the launcher's folder and the second .. its
  // parent. The expected message is built from that parent, so the check proves that the path is
  // resolved before it is compared with the folder.
  EXPECT_EQ(run({"-dontrunstartapp", "-justupdate", "-execute", "bin/../../evil -x"}, {}, true), 100);
  std::string log = log_text();
  std::string outside = fs::path(dir.root).parent_path().string() + "/evil";
  EXPECT_TRUE(has(log, "\"execute\" contains path \"" + outside + "\" outside folder " + dir.root)) << log;
  EXPECT_FALSE(has(log, "After all we execute"));
}

TEST_F(LauncherRun, FailedApplicationStartStopsTheLauncher)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  install_updater();
  // The variable makes the test script's start function answer false. The updater stub is
  // installed so that the absence of its output shows it was not started, not that there was none
  // to start.
  EXPECT_EQ(run({}, {{"LAUNCHER_TEST_START", "0"}}, true), 0);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Script function onApplicationStart() failed")) << log;
  EXPECT_TRUE(has(log, "Exit app with code 0"));
  EXPECT_FALSE(fs::exists(dir.path("updater_args.txt")));
}

// A start that fails after the GUI came up (its fonts loaded) or before it still runs the close sequence:
// nothing is left for the leak check at exit, whose report would also turn the exit code into 1.
TEST_F(LauncherRun, AFailedStartWithFontsRunsTheCloseSequenceAndKeepsItsCode)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  // The cases differ in how far the start gets. The first two fail with the GUI up and end with 0;
  // the last fails in the compiler, ends with 1 and has no script function to call at the close,
  // so the trace is checked just for the first two.
  struct Case
  {
    const char *what;
    std::string script; // empty: the tracing test script
    std::map<std::string, std::string> env;
    int code;
    bool gui; // the GUI (and its fonts) came up before the failure
  } cases[] = {
    {"start answers false", "", {{"LAUNCHER_TEST_START", "0"}}, 0, true},
    {"no start function", "function onApplicationClose() { test_trace(\"onApplicationClose\"); return true }\n", {}, 0, true},
    {"script does not compile", "function onApplicationStart(cfg) { return 1 +* }\n", {}, 1, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    for (auto &e : fs::directory_iterator(dir.root))
      fs::remove_all(e.path());
    install_scripted(c.script);
    install_updater();
    // The fonts of a real interface beside the pack, where the GUI's start reads them.
    fs::create_directories(dir.path("rovuza/fonts"));
    // The settings name one font by its path without an extension; the description beside it names
    // the font file and a height of 16. The three files have to agree on these names for the GUI
    // to load anything.
    dir.write("rovuza/fonts.blk", "dynamicGen{ prefix:t=\"rovuza/fonts\"; texSz:i=256; texCount:i=1; }\n"
                                  "fontbins{ font:t=\"rovuza/fonts/test\"; }\n");
    dir.write("rovuza/fonts/test.dynFont.blk", "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n"
                                               "font{ name:t=\"test_text\"; ht:i=16; baseFontData:i=0; }\n");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir.path("rovuza/fonts/DejaVuSans.ttf"));
    errFile = dir.path("stderr.txt");
    std::map<std::string, std::string> env = c.env;
    // Turns the leak check on explicitly for the launcher process. It takes effect in a build with
    // the address sanitizer, whose report goes to the standard error captured above.
    env["ASAN_OPTIONS"] = "detect_leaks=1";
    EXPECT_EQ(run({}, env, true), c.code);
    const std::string log = log_text(), err = dir.read("stderr.txt");
    EXPECT_FALSE(has(err, "LeakSanitizer")) << err.substr(0, 4000);
    EXPECT_TRUE(has(log, "Exit app with code " + std::to_string(c.code))) << log;
    EXPECT_TRUE(has(log, "Application layer shutdown finished")) << log;
    EXPECT_TRUE(has(log, "Done shutting down script machine"));
    EXPECT_TRUE(has(log, "Gui shutdown finished"));
    EXPECT_TRUE(fs::exists(dir.path("config.blk"))) << "config.blk is saved in the close sequence";
    if (c.gui)
    {
      // Guards the test itself: if the fonts were not read, the run would hold no font memory and
      // a clean leak report would prove nothing about them.
      EXPECT_FALSE(has(log, "GUIbase: cannot read fonts settings")) << log;
      EXPECT_TRUE(has(dir.read("trace.txt"), "onApplicationClose\n")) << dir.read("trace.txt");
    }
    EXPECT_FALSE(fs::exists(dir.path("updater_args.txt"))) << "no self-updater after a failed start";
  }
  errFile.clear();
}

namespace
{
// "presents P draws D", once a second from the idle test's script.
struct FrameCount
{
  // Real counts start at 0, so -1 marks a reading that was not obtained, and a timeout cannot pass
  // for a window that drew nothing.
  long presents = -1, draws = -1;
  bool operator==(const FrameCount &) const = default;
};
// Picks the count lines out of the trace. Other lines, such as the one with the command line, do
// not yield both numbers and are skipped.
std::vector<FrameCount> frame_counts(const std::string &trace)
{
  std::vector<FrameCount> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);)
  {
    FrameCount f;
    if (sscanf(line.c_str(), "presents %ld draws %ld", &f.presents, &f.draws) == 2)
      out.push_back(f);
  }
  return out;
}
} // namespace

// Nothing in the window changes: it is neither drawn nor presented, while the acts and the script's cycle go
// on. An expose, a property change and an input event each draw it again.
TEST_F(LauncherRun, TheIdleWindowDrawsOnlyWhenSomethingChanged)
{
  // A server of its own: a window of another test over this one would take its exposures.
  struct OwnServer
  {
    const char *before = getenv("DISPLAY");
    // The value is copied because the pointer from getenv may no longer hold it once DISPLAY is
    // changed. The pointer itself is used later just to tell a variable that was unset from one
    // that was empty.
    std::string saved = before ? before : "";
    vesta_test::PrivateXServer server;
    ~OwnServer()
    {
      // The server goes first, then the old display is restored, or removed if there was none, so
      // tests that follow in this program see the environment they started with. This also happens
      // when the test is skipped.
      server.stop();
      if (before)
        setenv("DISPLAY", saved.c_str(), 1);
      else
        unsetenv("DISPLAY");
    }
  } own;
  if (!own.server.start("640x480x24"))
    GTEST_SKIP() << "no Xvfb";
  // The script and the test talk through files: change.txt asks for one property change and is
  // removed so that it happens once, stop.txt asks for the end. The counts are traced before the
  // change is made, so the line of that cycle still shows the numbers from before it.
  install_scripted("function onApplicationStart(cfg) { return true }\n"
                   "function scriptWorkCycle() {\n"
                   "  test_trace(\"presents \" + test_presents() + \" draws \" + test_draws())\n"
                   "  if (file_exists(\"change.txt\")) {\n"
                   "    remove_file(\"change.txt\")\n"
                   "    find_element(\"main\")[\"background-color\"] = \"#FF204060\"\n"
                   "  }\n"
                   "  if (file_exists(\"stop.txt\"))\n"
                   "    test_exit()\n"
                   "}\n"
                   "function onApplicationClose() { return true }\n");
  dir.write("launcher.rofs.bin/gui.blk", "panel{ id:t=\"main\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"64, 64\" "
                                         "background-color:t=\"#FF102030\" }\n");
  const auto counts = [&] { return frame_counts(dir.read("trace.txt")); };
  // The counts of the next cycle's line after the one seen now (bounded).
  const auto next = [&] {
    // Waits for a line that was not there at the call, up to 5 seconds, so a count read earlier is
    // not taken for a new one. A timeout gives the -1 counts.
    const size_t seen = counts().size();
    for (int i = 0; i < 250; i++)
    {
      std::vector<FrameCount> c = counts();
      if (c.size() > seen)
        return c.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FrameCount{};
  };
  // Two cycles in a row with the same counts: the window has settled (bounded).
  const auto settled = [&] {
    // Compares up to eleven readings pairwise. The test for presents >= 0 keeps two timeouts in a
    // row, which are equal too, from counting as a settled window.
    FrameCount last = next();
    for (int i = 0; i < 10; i++)
    {
      FrameCount now = next();
      if (now == last && now.presents >= 0)
        return now;
      last = now;
    }
    return FrameCount{};
  };
  // All readings begin as -1. If the callback leaves early, the checks after the run fail on them.
  struct Seen
  {
    FrameCount start, idle, afterExpose, afterChange, afterInput;
  } seen;
  bool stopped = false;
  const int code = run({"-dontrunstartapp"}, {{"LAUNCHER_TEST_EXIT_AFTER", "1"}}, true, [&](pid_t pid) {
    Display *d = XOpenDisplay(nullptr);
    if (!d)
      return;
    seen.start = settled();
    Window w = 0;
    // The window may appear a little after the script's first cycles, so it is looked up for up to
    // 100 times 50 ms, that is 5 seconds.
    for (int i = 0; i < 100 && !(w = vesta_test::window_of_pid(d, pid)); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (w && seen.start.presents > 0)
    {
      // three more cycles of nothing
      next(), next();
      seen.idle = next();
      // the window's content is asked for again, as when it is uncovered
      XClearArea(d, w, 0, 0, 0, 0, True);
      // Xlib gathers requests in a buffer. The waiting below reads a file and makes no X call, so
      // without the flush the request could stay in this process and the window would not be asked
      // to draw.
      XFlush(d);
      // The next line may come from a cycle that began before the request, so one reading is let
      // pass before the counts are taken as settled.
      next();
      seen.afterExpose = settled();
      dir.write("change.txt", "1");
      next();
      seen.afterChange = settled();
      // Moves the pointer to (20, 20) within the window, which lies inside the 64 x 64 panel.
      XWarpPointer(d, None, w, 0, 0, 0, 0, 20, 20);
      XFlush(d);
      next();
      seen.afterInput = settled();
    }
    // Written even when no window was found, so the launcher ends by its script and not by the
    // watchdog.
    dir.write("stop.txt", "1");
    stopped = true;
    XCloseDisplay(d);
  });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(code, 0) << log_text();
  ASSERT_GT(seen.start.presents, 0) << dir.read("trace.txt");
  EXPECT_GT(seen.start.draws, 0);
  // Equal counts over several cycles are the heart of the test: a single present in between would
  // differ.
  EXPECT_EQ(seen.idle, seen.start) << "frames while nothing changed: " << seen.idle.presents - seen.start.presents
                                   << "\n" << dir.read("trace.txt");
  EXPECT_GT(seen.afterExpose.presents, seen.idle.presents) << "an expose draws the window again";
  EXPECT_GT(seen.afterExpose.draws, seen.idle.draws);
  EXPECT_GT(seen.afterChange.presents, seen.afterExpose.presents) << "a property change draws it";
  EXPECT_GT(seen.afterInput.presents, seen.afterChange.presents) << "a pointer move over it draws it";
  // each of them a few frames, not a steady stream
  EXPECT_LT(seen.afterInput.presents - seen.idle.presents, 30) << dir.read("trace.txt");
}

namespace
{
// Asks the window whose class is the launcher's title to close, as a window manager does.
bool close_launcher_window(const char *wm_class)
{
  // Finds the window among the direct children of the root by its class and sends it the close
  // message. The first match ends the search, so the class has to be unique on the display, and
  // the answer tells whether a message went out.
  Display *d = XOpenDisplay(nullptr);
  if (!d)
    return false;
  bool sent = false;
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, root, &root, &parent, &kids, &n))
    for (unsigned i = 0; i < n && !sent; i++)
    {
      XClassHint hint;
      if (!XGetClassHint(d, kids[i], &hint))
        continue;
      if (hint.res_class && strcmp(hint.res_class, wm_class) == 0)
      {
        // A close request is a client message of type WM_PROTOCOLS whose first value is
        // WM_DELETE_WINDOW. Format 32 means that the data are read as longs. The rest is zeroed
        // first, so no stray values are sent.
        XEvent ev;
        memset(&ev, 0, sizeof(ev));
        ev.xclient.type = ClientMessage;
        ev.xclient.window = kids[i];
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
        // With an empty event mask the X server delivers the event to the client that created the
        // window, which is the launcher, whatever events it selected.
        sent = XSendEvent(d, kids[i], False, NoEventMask, &ev) != 0;
      }
      // XGetClassHint allocates both strings and the caller has to free them, whether the window
      // matched or not.
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
  if (kids)
    XFree(kids);
  // Waits until the server has handled the request, so it is not lost when the connection is
  // closed next.
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}
} // namespace

TEST_F(LauncherRun, ClosingTheWindowRunsTheCloseSequenceOnceAndDoesNotRestart)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  // A title of its own: other launchers of parallel tests share the display.
  std::string title = "Halden Launcher " + std::to_string(getpid());
  std::string props = dir.read("launcher.rofs.bin/app_properties.blk");
  const std::string original = "caption_english:t=\"Halden Launcher\"";
  // Without this check an entry that has changed in the resources would make the replace below
  // throw, with a less telling message.
  ASSERT_NE(props.find(original), std::string::npos);
  props.replace(props.find(original), original.size(), "caption_english:t=\"" + title + "\"");
  dir.write("launcher.rofs.bin/app_properties.blk", props);
  bool closed = false;
  // The script is set to run for 1000 cycles, so the close request ends the run first. It also
  // asks for a restart at its start, and the last check shows that a window closed by the user
  // drops that wish.
  int code = run({"-dontrunstartapp"}, {{"LAUNCHER_TEST_EXIT_AFTER", "1000"}, {"LAUNCHER_TEST_RESTART_AT_START", "1"}}, true,
    [&](pid_t) {
      if (!trace_gets("scriptWorkCycle"))
        return;
      closed = close_launcher_window(title.c_str());
    });
  EXPECT_TRUE(closed);
  EXPECT_EQ(code, 0);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "main window close signal received!")) << log;
  // One hit and no second one: the close message and the end of the main loop must not both run
  // the shutdown.
  size_t first = log.find("Application layer shutdown started");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Application layer shutdown started", first + 1), std::string::npos);
  EXPECT_TRUE(has(dir.read("trace.txt"), "onApplicationClose\n"));
  EXPECT_FALSE(has(log, "Restarting launcher!"));
}

TEST_F(LauncherRun, RestartPassesTheIdentityOnlyWhenBothPartsAreGiven)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  dir.write("launcher_restart", "ready");
  // The user id is present but empty, which has to count as not given. The restarted launcher then
  // gets neither part, not a token on its own.
  EXPECT_EQ(run({"-dontrunstartapp", "/viewer_id=", "/onetime_token=t3"}, {{"LAUNCHER_TEST_EXIT_AFTER", "5"}}, true), 0);
  EXPECT_TRUE(trace_gets("exit 0", 2)) << dir.read("trace.txt");
  std::string trace = dir.read("trace.txt");
  EXPECT_TRUE(has(trace, "process -dontrunstartapp /viewer_id= /onetime_token=t3\n")) << trace;
  EXPECT_TRUE(has(trace, "process \n")) << "the restarted launcher got no identity arguments";
}

namespace
{
} // namespace

TEST_F(LauncherRun, WindowManagerCloseRunsTheCloseSequenceAndExitsZero)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted();
  bool sent = false;
  // The script would run for a long time: only the close request ends this run.
  const int code = run({"-dontrunstartapp"}, {{"LAUNCHER_TEST_EXIT_AFTER", "100000"}}, true, [&](pid_t pid) {
    Display *d = XOpenDisplay(nullptr);
    if (!d)
      return;
    // Once the script's cycle runs, the window is up and the main loop pumps its events.
    if (trace_gets("scriptWorkCycle"))
      if (Window w = vesta_test::window_of_pid(d, pid))
      {
        vesta_test::ask_to_close(d, w);
        sent = true;
      }
    XCloseDisplay(d);
  });
  // Stops here if no window was found, because the run would then have ended for another reason
  // and the checks below would say nothing about closing.
  ASSERT_TRUE(sent) << dir.read("trace.txt");
  EXPECT_EQ(code, 0);
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "main window close signal received!")) << log;
  EXPECT_TRUE(has(dir.read("trace.txt"), "onApplicationClose\n")) << "the close sequence ran";
  EXPECT_TRUE(fs::exists(dir.path("config.blk"))) << "config.blk is written in the close sequence";
}

namespace
{
// Makes one text of the list, so that a failed golden is printed by gtest as a difference of
// lines.
std::string joined(const std::vector<std::string> &lines)
{
  std::string s;
  for (const std::string &l : lines)
    s += l + "\n";
  return s;
}
} // namespace

TEST_F(LauncherRun, InterfaceScriptStartGoldens)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  // Shared by the cases that get past the compiler: the first cycle asks for the exit, so those
  // runs are short, and the trace shows whether the cycle and the close were reached.
  const char *const entries = "function scriptWorkCycle() { test_trace(\"cycle\"); test_exit() }\n"
                              "function onApplicationClose() { test_trace(\"close\"); return true }\n";
  struct Case
  {
    const char *what;
    std::string script; // empty: no script.nut in the pack
    int code;
    std::vector<std::string> golden;
    const char *trace;
  } cases[] = {
    {"missing script", "", 1,
      {"Initializing script machine", "Init Script: script source file not found", "Init script machine failed",
        "Shutting down script machine", "Done shutting down script machine", "Exit app with code 1"},
      "process -dontrunstartapp\nexit 1\n"},
    {"compile error", "function onApplicationStart(cfg) { return 1 +* }\n", 1,
      {"Initializing script machine", "SDRL line = (1) column = (46) : error expression expected",
        "Could not compile script source", "Init script machine failed", "Sdoradiv function \"onApplicationClose\" not found",
        "Shutting down script machine", "Done shutting down script machine", "Exit app with code 1"},
      "process -dontrunstartapp\nexit 1\n"},
    {"top-level run-time error", std::string("function onApplicationStart(cfg) { test_trace(\"start\"); return true }\n") +
                                   entries + "local broken = nosuch.y\n",
      0,
      {"Initializing script machine", "SDRL AN ERROR HAS OCCURRED [the index 'nosuch' does not exist]", "SDRL CALLSTACK",
        "SDRL *FUNCTION [__main__()]  line [4]", "SDRL LOCALS", "SDRL [vargv] ARRAY", "SDRL [this] TABLE",
        "Done initializing script machine", "Shutting down script machine", "Done shutting down script machine"},
      "process -dontrunstartapp\nstart\ncycle\nclose\nexit 0\n"},
    {"start answers null", std::string("function onApplicationStart(cfg) { return null }\n") + entries, 0,
      {"Initializing script machine", "Done initializing script machine", "Script function onApplicationStart() failed",
        "Shutting down script machine", "Done shutting down script machine", "Exit app with code 0"},
      "process -dontrunstartapp\nclose\nexit 0\n"},
    {"start answers 0", std::string("function onApplicationStart(cfg) { return 0 }\n") + entries, 0,
      {"Initializing script machine", "Done initializing script machine", "Script function onApplicationStart() failed",
        "Shutting down script machine", "Done shutting down script machine", "Exit app with code 0"},
      "process -dontrunstartapp\nclose\nexit 0\n"},
    {"no start function", entries, 0,
      {"Initializing script machine", "Done initializing script machine", "Sdoradiv function \"onApplicationStart\" not found",
        "Script function onApplicationStart() failed", "Shutting down script machine", "Done shutting down script machine",
        "Exit app with code 0"},
      "process -dontrunstartapp\nclose\nexit 0\n"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    for (auto &e : fs::directory_iterator(dir.root))
      fs::remove_all(e.path());
    // An empty text would make install_scripted take the tracing script, so a dummy is written
    // instead and then removed to get a pack without one.
    install_scripted(c.script.empty() ? "-" : c.script);
    if (c.script.empty())
      fs::remove(dir.path("launcher.rofs.bin/script.nut"));
    EXPECT_EQ(run({"-dontrunstartapp"}, {}, true), c.code);
    std::string log = log_text();
    EXPECT_EQ(joined(script_log(log)), joined(c.golden)) << log;
    EXPECT_EQ(dir.read("trace.txt"), c.trace);
  }
}

TEST_F(LauncherRun, AScriptErrorInAWorkCycleFailsThatCallOnly)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted("function onApplicationStart(cfg) { return true }\n"
                   "cycles <- 0\n"
                   "function scriptWorkCycle() {\n"
                   "  cycles = cycles + 1\n"
                   "  test_trace(\"cycle \" + cycles)\n"
                   "  if (cycles == 1) return null.nothing\n"
                   "  test_exit()\n"
                   "}\n");
  EXPECT_EQ(run({"-dontrunstartapp"}, {}, true), 0);
  EXPECT_EQ(dir.read("trace.txt"), "process -dontrunstartapp\ncycle 1\ncycle 2\nexit 0\n");
  std::string log = log_text();
  std::vector<std::string> lines = script_log(log);
  auto at = std::find(lines.begin(), lines.end(), "Sdoradiv error SdoradivFunction<> call failed");
  ASSERT_NE(at, lines.end()) << log;
  // The search covers just the part before the error line and answers its end, at, when nothing is
  // found. The comparison therefore demands that the call stack comes first.
  EXPECT_NE(std::find(lines.begin(), at, "SDRL *FUNCTION [scriptWorkCycle()]  line [6]"), at) << "reported with its call stack";
  EXPECT_NE(std::find(at, lines.end(), "Sdoradiv function \"onApplicationClose\" not found"), lines.end());
  EXPECT_EQ(lines.back(), "Done shutting down script machine");
}

namespace
{
// An X server of the test's own while alive: the tests that read pixels back or send XTest input must not
// meet the windows of launchers that other tests run in parallel on the shared server.
struct OwnDisplay
{
  // The members are initialised in the order they are written, and that order matters: prev must
  // read the old display before the last member starts the new server.
  vesta_test::PrivateXServer x;
  std::string prev = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  bool ok = x.start("320x320x24");
  ~OwnDisplay()
  {
    // When there was no display before, DISPLAY is left as an empty string, which no_display()
    // treats like an unset one.
    x.stop();
    setenv("DISPLAY", prev.c_str(), 1);
  }
};

// The GUI host's test scene: flat panels at absolute places in a 256 x 256 window.
struct Panel
{
  // The colour has no alpha part; panel_scene() writes it as opaque. Place and size are in window
  // pixels.
  const char *id;
  int x, y, w, h;
  uint32_t rgb;
};
// The one table behind three checks: it produces the scene, gives the expected colour of every
// pixel, and names the blocks of the dump in order. The panels do not overlap, so a pixel belongs
// to one of them at most.
const Panel PANELS[] = {
  {"left", 0, 0, 100, 256, 0x2040A0}, {"b1", 120, 20, 60, 30, 0xE03020}, {"b2", 120, 80, 60, 30, 0x20C040}};
// Expected wherever no panel lies. It also tells a drawn frame from a window that is still black.
const uint32_t CLEAR_RGB = 0xD4D0C8;

// Writes one block per table row. The colour 0x2040A0 becomes "#FF2040A0"; the six fixed digits
// keep leading zeros.
std::string panel_scene()
{
  std::string s;
  for (const Panel &p : PANELS)
  {
    char line[256];
    snprintf(line, sizeof(line),
      "panel{ id:t=\"%s\" re-type:t=\"root\" position:t=\"absolute\" pos:t=\"%d, %d\" size:t=\"%d, %d\" "
      "background-color:t=\"#FF%06X\" }\n",
      p.id, p.x, p.y, p.w, p.h, p.rgb);
    s += line;
  }
  return s;
}

// The trace lines of the start function are compared literally by the test, so a change here needs
// one there. The element b1 is looked up as "B1" and found, which shows that the case of an id
// does not matter. The second setUserData replaces a table by an array, and its length 3 proves
// which one is kept.
const char GUI_SCRIPT[] = R"(
function onApplicationStart(cfg) {
  local b = find_element("B1")
  test_trace("find " + (b == null ? "null" : b.getFinalProp("id")))
  test_trace("missing " + (find_element("nope") == null ? "null" : "obj"))
  // the script was compiled before the GUI existed: its constants are looked up at run time here
  local c = getconsttable()
  test_trace("constants " + c.VEGUI_PROPID_TEXT + " " + c.VEGUI_PROPID_TEXT_SIZE_Y + " " + ("VEGUI_PROPID_EDITBOX_HINT" in c) +
    " " + vegui_propid.get_name_id("edit-hint"))
  try { find_element(5) } catch (e) { test_trace("error " + e) }
  try { set_focus_to(null) } catch (e) { test_trace("error " + e) }
  // values attached to objects go with them: one replaced now, one kept until the GUI shuts down after the
  // script machine (a leak would fail the run's leak check)
  find_element("b2").setUserData({ note = "replaced" })
  find_element("b2").setUserData([1, 2, 3])
  find_element("b1").setUserData({ note = "kept" })
  test_trace("user data " + find_element("b2").getUserData().len() + " " + find_element("b1").getUserData().note)
  set_focus_to("b2")
  test_trace("focused " + find_element("b2").isFocused() + " " + find_element("b1").isFocused())
  return true
}
cycles <- 0
function scriptWorkCycle() {
  cycles = cycles + 1
  if (cycles == 1) test_gui_dump(3)
  test_trace("cycle " + cycles)
  if (cycles >= test_env_int("LAUNCHER_TEST_EXIT_AFTER", 2)) test_exit()
}
function onApplicationClose() { return true }
)";
} // namespace

TEST_F(LauncherRun, GuiHostDrawsItsSceneAndScriptsReachItsElements)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  OwnDisplay own;
  if (!own.ok)
    GTEST_SKIP() << "no X server of our own";
  install_scripted(GUI_SCRIPT);
  dir.write("launcher.rofs.bin/gui.blk", panel_scene());
  // The added block sets the window's size to 256 x 256, which the pixel table assumes.
  dir.write("launcher.rofs.bin/app_properties.blk",
    dir.read("launcher.rofs.bin/app_properties.blk") + "\nvideo{ resolution:t=\"256 x 256\" }\n");
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  bool closed = false;
  // The window's pixels at the script's next cycles until a drawn frame shows (a loaded machine may present
  // its first frames late), then the window is closed.
  int code = run({"-dontrunstartapp"}, {{"LAUNCHER_TEST_EXIT_AFTER", "10"}}, true, [&](pid_t pid) {
    Display *d = XOpenDisplay(nullptr);
    if (!d)
      return;
    // The script ends by itself at cycle 10, so the search uses cycles 1 to 9. Waiting for a new
    // cycle before each attempt gives the window time for another frame.
    for (int cycle = 1; cycle < 10 && trace_gets("cycle " + std::to_string(cycle)); cycle++)
    {
      Window w = vesta_test::window_of_pid(d, pid);
      if (!w)
        continue;
      XWindowAttributes a;
      XGetWindowAttributes(d, w, &a);
      width = a.width, height = a.height;
      // Drops the picture of the last attempt, so an image that could not be read leaves an empty
      // list and not old pixels.
      pixels.clear();
      if (XImage *img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap))
      {
        for (int y = 0; y < a.height; y++)
          for (int x = 0; x < a.width; x++)
            pixels.push_back(uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF);
        XDestroyImage(img);
      }
      // The point (200, 200) lies outside all three panels. It is black until the first frame and
      // then shows the clear colour, so it tells that a whole frame was drawn without depending on
      // a panel.
      if (pixels.size() == size_t(256 * 256) && pixels[200 * 256 + 200] != 0)
      {
        closed = vesta_test::ask_to_close(d, w);
        break;
      }
    }
    XCloseDisplay(d);
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(code, 0) << log_text();
  const std::string trace = dir.read("trace.txt");
  // Compares what comes before the first cycle, which is the output of the start function. The
  // number of later cycles depends on timing and is left out.
  EXPECT_EQ(trace.substr(0, trace.find("cycle 1\n")),
    "process -dontrunstartapp\nfind b1\nmissing null\nconstants 33 190 false 34\n"
    "error Incorrect function argument\nerror Incorrect function argument\n"
    "user data 3 kept\nfocused true false\n");

  // every pixel against the scene's own table, away from the panels' edges
  ASSERT_EQ(width, 256);
  ASSERT_EQ(height, 256);
  ASSERT_EQ(pixels.size(), size_t(256 * 256));
  int wrong = 0, clear = 0;
  std::string first;
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++)
    {
      uint32_t want = CLEAR_RGB;
      bool edge = false;
      for (const Panel &p : PANELS)
      {
        // The right and lower bounds are not part of the panel: b1 starts at 120 and is 60 wide,
        // so it covers 120 to 179.
        if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h)
          want = p.rgb;
        // Skips the outermost pixels of a panel and those just past its right and lower side,
        // where drawing may blend. For b1 these are columns 120, 179 and 180 in rows 19 to 50, and
        // likewise rows 20, 49 and 50.
        edge |= (x == p.x || x == p.x + p.w - 1 || x == p.x + p.w) && y >= p.y - 1 && y <= p.y + p.h;
        edge |= (y == p.y || y == p.y + p.h - 1 || y == p.y + p.h) && x >= p.x - 1 && x <= p.x + p.w;
      }
      if (edge)
        continue;
      clear += want == CLEAR_RGB;
      // The counter moves only for a wrong pixel, and the text is written for the first one, so a
      // failure names one place instead of thousands.
      if (pixels[y * 256 + x] != want && wrong++ == 0)
      {
        char b[96];
        snprintf(b, sizeof(b), "(%d, %d) is %06X, not %06X", x, y, pixels[y * 256 + x], want);
        first = b;
      }
    }
  EXPECT_EQ(wrong, 0) << first;
  EXPECT_GT(clear, 10000) << "the clear colour shows where no panel is";

  // the block dump of the first cycle, written beside the launcher
  Blk dump(dir.path("vegui-dump.blk"));
  ASSERT_TRUE(dump.ok);
  // The dump must hold the three panels in the order of the scene, since the loop below compares
  // them with the table by index.
  ASSERT_EQ(dump.blk.blockCount(), 3);
  for (int i = 0; i < 3; i++)
  {
    const DataBlock *b = dump.blk.getBlock(i);
    SCOPED_TRACE(PANELS[i].id);
    EXPECT_STREQ(b->getBlockName(), "panel");
    EXPECT_STREQ(b->getStr("id", ""), PANELS[i].id);
    // The defaults of -1 match no panel, so a value that was not dumped fails.
    EXPECT_EQ(b->getIPoint2("re_pos", IPoint2(-1, -1)), IPoint2(PANELS[i].x, PANELS[i].y));
    EXPECT_EQ(b->getIPoint2("re_size", IPoint2(-1, -1)), IPoint2(PANELS[i].w, PANELS[i].h));
  }
}

TEST_F(LauncherRun, BrokenScenesAreReportedAndTheLauncherGoesOn)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  const char *const script = "function onApplicationStart(cfg) { return true }\n"
                             "function scriptWorkCycle() { test_trace(\"cycle\"); test_exit() }\n";
  // The field lines holds messages that must be logged, absent those that must not. The second
  // list shows that each fault is reported as itself: a scene without a style sheet is not called
  // unreadable, and the reverse.
  struct Case
  {
    const char *what;
    const char *gui, *css; // null: not in the pack
    std::vector<std::string> lines, absent;
  } cases[] = {
    {"no scene", nullptr, "panel { color: #FFFFFFFF; }\n", {"Error: GUI skin file not found: gui.blk"},
      {"Error: failed to load CSS"}},
    {"no style sheet", "panel{ id:t=\"p\" }\n", nullptr, {"Error: failed to load CSS"},
      {"Error: failed to create datablock from GUI skin file"}},
    {"a scene that does not parse", "panel{ id:t=\n", "panel { color: #FFFFFFFF; }\n",
      {"Error: failed to create datablock from GUI skin file",
        "Error: failed to create datablock from GUI skin file, localization safe mode didn't help"},
      {"Error: failed to load CSS"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    for (auto &e : fs::directory_iterator(dir.root))
      fs::remove_all(e.path());
    install_scripted(script);
    // The installer has just written a working scene and style sheet. Both go, and each case puts
    // back what it wants to have, so a null stands for a file that is not there.
    fs::remove(dir.path("launcher.rofs.bin/gui.blk"));
    fs::remove(dir.path("launcher.rofs.bin/css.css"));
    if (c.gui)
      dir.write("launcher.rofs.bin/gui.blk", c.gui);
    if (c.css)
      dir.write("launcher.rofs.bin/css.css", c.css);
    // The script asks for an ordinary exit and its cycle does run, yet the process ends with 1: an
    // error while the scene loads does not stop the launcher but shows in its exit code.
    EXPECT_EQ(run({"-dontrunstartapp"}, {}, true), 1);
    EXPECT_EQ(dir.read("trace.txt"), "process -dontrunstartapp\ncycle\nexit 1\n") << "the launcher kept running";
    std::string log = log_text();
    for (const std::string &l : c.lines)
      EXPECT_TRUE(has(log, l)) << l << "\n" << log;
    for (const std::string &l : c.absent)
      EXPECT_FALSE(has(log, l)) << l;
    EXPECT_TRUE(has(log, "Gui shutdown finished"));
  }
}

TEST_F(LauncherRun, TabAndShiftTabStepTheFocusOncePerPress)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  OwnDisplay own;
  if (!own.ok)
    GTEST_SKIP() << "no X server of our own";
  // The shell answers other than 0 when the tool is not installed, and the test is skipped, since
  // it has no other source of key presses.
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  // Traces the focused element with a running number in each cycle, so the test can ask for the
  // state at one particular cycle. It does not exit by itself; the close request at the end does
  // that.
  install_scripted(R"(
function onApplicationStart(cfg) { return true }
cycles <- 0
function scriptWorkCycle() {
  cycles = cycles + 1
  local f = "none"
  foreach (id in ["b1", "b2", "b3"])
    if (find_element(id).isFocused()) f = id
  test_trace("cycle " + cycles + " " + f)
}
function onApplicationClose() { return true }
)");
  // The panel "other" has no tab stop and stands between b1 and b2, so a step from b1 to b2 also
  // shows that it is passed over.
  dir.write("launcher.rofs.bin/gui.blk", "panel{ id:t=\"b1\" tabStop:t=\"yes\" }\npanel{ id:t=\"other\" }\n"
                                         "panel{ id:t=\"b2\" tabStop:t=\"yes\" }\npanel{ id:t=\"b3\" tabStop:t=\"yes\" }\n");
  dir.write("launcher.rofs.bin/app_properties.blk",
    dir.read("launcher.rofs.bin/app_properties.blk") + "\nvideo{ resolution:t=\"256 x 256\" }\n");
  // The focus the script saw in its next cycle.
  int cycle = 0;
  // Waits for the line with the next number and returns the word behind it: "cycle 3 b1" gives
  // "b1". The number goes up on every call, so no cycle is read twice. After 5 seconds the answer
  // is "timeout", which then stands in the list of seen values.
  auto next_cycle = [&]() -> std::string {
    cycle++;
    const std::string head = "\ncycle " + std::to_string(cycle) + " ";
    for (int i = 0; i < 250; i++)
    {
      std::string t = "\n" + dir.read("trace.txt");
      size_t at = t.find(head);
      if (at != std::string::npos)
        return t.substr(at + head.size(), t.find('\n', at + 1) - at - head.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "timeout";
  };
  std::vector<std::string> seen;
  bool closed = false;
  const int code = run({"-dontrunstartapp"}, {}, true, [&](pid_t pid) {
    seen.push_back(next_cycle());
    Display *d = XOpenDisplay(nullptr);
    if (!d)
      return;
    Window w = vesta_test::window_of_pid(d, pid);
    auto xdo = [&](const std::string &args) { return system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; };
    // The keys go to the window with the input focus. There is no window manager on the private
    // server to give it, so the tool sets it and waits until it is there.
    if (w && xdo("windowfocus --sync " + std::to_string(w)))
      // each press is held over a whole script cycle, that is over dozens of frames
      for (const char *keys : {"Tab", "Tab", "shift+Tab", "Tab"})
      {
        xdo(std::string("keydown ") + keys);
        // The first of these cycles may have begun before the key went down. The second lies
        // wholly within the press, so a focus that moved once per frame would run far ahead.
        next_cycle();
        next_cycle();
        xdo(std::string("keyup ") + keys);
        seen.push_back(next_cycle());
      }
    if (w)
    {
      closed = vesta_test::ask_to_close(d, w);
    }
    XCloseDisplay(d);
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(code, 0);
  // Starts without a focus, then Tab goes to b1 and on to b2, Shift+Tab back to b1, and Tab to b2
  // again. A press counted twice or not at all changes the list.
  EXPECT_EQ(seen, (std::vector<std::string>{"none", "b1", "b2", "b1", "b2"})) << dir.read("trace.txt");
}

TEST_F(LauncherRun, SceneMessagesAreLoggedByTheirType)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted("function onApplicationStart(cfg) { return true }\n"
                   "function scriptWorkCycle() { test_trace(\"cycle\"); test_exit() }\n");
  // an edit field with a slider but without its buddy: a note, then errors
  dir.write("launcher.rofs.bin/gui.blk", "panel{ id:t=\"lonely\" behaviour:t=\"edit+slider\" }\n");
  // The scene's errors are logged, but the run still ends with 0, unlike the runs whose scene
  // could not be loaded.
  EXPECT_EQ(run({"-dontrunstartapp"}, {}, true), 0);
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "[E]  [GUI/E] [edit+slider][error]: 'buddy' is not set")) << log;
  EXPECT_TRUE(has(log, "[GUI/E] [edit+slider][error]: can't find obj with name: ''"));
  EXPECT_FALSE(has(log, "attached EditSlider")) << "notes are not logged";
}

TEST_F(LauncherRun, AnXTestClickReachesTheSceneAndItsEventTheHost)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  OwnDisplay own;
  if (!own.ok)
    GTEST_SKIP() << "no X server of our own";
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xdotool";
  install_scripted("function onApplicationStart(cfg) { return true }\n"
                   "function scriptWorkCycle() { test_trace(\"cycle\") }\n"
                   "function onApplicationClose() { return true }\n");
  // The button covers x from 40 to 119 and y from 40 to 79. The click below goes to (80, 60), its
  // middle. It names no click handler, so the second pair of brackets in the expected log line is
  // empty.
  dir.write("launcher.rofs.bin/gui.blk", "button{ id:t=\"btn\" behaviour:t=\"button\" re-type:t=\"root\" position:t=\"absolute\" "
                                         "pos:t=\"40, 40\" size:t=\"80, 40\" background-color:t=\"#FF2040A0\" }\n");
  dir.write("launcher.rofs.bin/app_properties.blk",
    dir.read("launcher.rofs.bin/app_properties.blk") + "\nvideo{ resolution:t=\"256 x 256\" }\n");
  bool clicked = false;
  const int code = run({"-dontrunstartapp"}, {}, true, [&](pid_t pid) {
    if (!trace_gets("cycle"))
      return;
    Display *d = XOpenDisplay(nullptr);
    if (!d)
      return;
    if (Window w = vesta_test::window_of_pid(d, pid))
    {
      const std::string win = std::to_string(w);
      // The coordinates are relative to the launcher's window, so its place on the screen does not
      // matter. The result tells whether the tool ran, not whether the launcher took the click;
      // the log line checked at the end does that.
      clicked = system(("xdotool mousemove --window " + win + " 80 60 click 1 >/dev/null 2>&1").c_str()) == 0;
      // the click is in once a cycle after it has passed
      trace_gets("cycle", 3);
      XEvent e = {};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
      XSendEvent(d, w, False, NoEventMask, &e);
      XSync(d, False);
    }
    XCloseDisplay(d);
  });
  EXPECT_TRUE(clicked);
  EXPECT_EQ(code, 0);
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "mouse: click on [btn][]")) << log;
}

TEST_F(LauncherRun, LocalizedTextsWithQuotesReachTheScene)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  install_scripted("function onApplicationStart(cfg) { test_trace(find_element(\"q\").getFinalProp(\"text\")); return true }\n"
                   "function scriptWorkCycle() { test_exit() }\n");
  // Adds a row with the key, the English and the German text. The quotes and braces have a meaning
  // in the scene's own syntax, so text put in unescaped would break the scene before the script
  // could read it back.
  dir.write("launcher.rofs.bin/main.csv",
    dir.read("launcher.rofs.bin/main.csv") + "quoted;Say \"hi\" {now};Sag \"hallo\" {jetzt}\n");
  dir.write("launcher.rofs.bin/gui.blk", "panel{ id:t=\"q\" text:t=\"@loc:quoted@\" }\n");
  EXPECT_EQ(run({"-dontrunstartapp"}, {}, true), 0);
  // The run has no language setting and takes the English column. The trace shows the text as
  // written, without added escapes.
  EXPECT_EQ(dir.read("trace.txt"), "process -dontrunstartapp\nSay \"hi\" {now}\nexit 0\n");
  const std::string log = log_text();
  EXPECT_FALSE(has(log, "Error: failed to create datablock from GUI skin file")) << log;
}

// Deep folders as real users have them: the launcher in a folder of 600 characters, started from a working
// folder of 1,000 (a terminal in a deep folder, a desktop file's Path=). The window comes up and the log is there.
TEST_F(LauncherRun, DeepLauncherAndWorkingFoldersStartTheWindow)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  std::string launcherFolder = deep_folder(dir.path("launcher"), 600);
  ASSERT_GE(launcherFolder.size(), 600u);
  // Both folders and the error file are named before the root moves, so they lie in the scratch
  // folder and not inside the launcher's own.
  cwd = deep_folder(dir.path("work"), 1000);
  ASSERT_GE(cwd.size(), 1000u);
  errFile = dir.path("stderr.txt");
  MovedRoot moved(dir, launcherFolder);
  install_scripted();
  EXPECT_EQ(run({"-dontrunstartapp"}, {}, true), 0);
  EXPECT_TRUE(has(dir.read("trace.txt"), "onApplicationStart config=yes\n")) << dir.read("trace.txt");
  std::string log = log_text();
  EXPECT_TRUE(has(log, "Will exit with code 0")) << log;
  std::string err;
  // The error file lies outside the moved root, so it is read by its full path instead of through
  // the folder object.
  read_whole_file(errFile, err);
  EXPECT_FALSE(has(err, "assert failed")) << err;
  EXPECT_FALSE(has(err, "verify failed")) << err;
}

// A folder of the file layer's base paths that it cannot hold is told in plain words, and the launcher ends with 1.
TEST_F(LauncherRun, AnAddedFolderTooLongForTheFileLayerIsToldAndEndsWithOne)
{
  install(VESLAUNCHER_EXE);
  cwd = deep_folder(dir.path("work"), 1000);
  errFile = dir.path("stderr.txt");
  // The argument is relative and is resolved against the working folder, which has at least 1000
  // characters already. The launcher's own folder is short, so the message can only be about the
  // added one.
  EXPECT_EQ(run({"-addpath", "data"}), 1);
  const std::string text = "The folder " + cwd + "/data/ is too long: the launcher can use folders of up to 514 characters. "
                           "Use a shorter folder.";
  std::string err = dir.read("stderr.txt");
  EXPECT_TRUE(has(err, text + "\n")) << err;
  EXPECT_FALSE(has(err, "assert failed")) << err;
  EXPECT_TRUE(has(log_text(), text)) << log_text();
}

// The launcher itself in a folder deeper than the engine's folders read (3,900 characters, as Linux allows): no
// assertion box at start, but the same plain words as for an added folder, on standard error and in the log, and 1.
TEST_F(LauncherRun, ALauncherFolderTooLongForTheEngineIsToldAndEndsWithOne)
{
  // 3900 characters leave room for the names of the program and its logs within the 4096 that
  // Linux takes for a path, so the files can be made and the refusal comes from the launcher.
  const std::string launcherFolder = deep_folder(dir.path("launcher"), 3900);
  ASSERT_GE(launcherFolder.size(), 3900u);
  errFile = dir.path("stderr.txt");
  MovedRoot moved(dir, launcherFolder);
  install(VESLAUNCHER_EXE);
  EXPECT_EQ(run({"-dontrunstartapp"}), 1);
  // the program's path with its name is what the engine reads, so the name's length counts against the folder
  const std::string text = "The folder " + launcherFolder + " is too long: the launcher can use folders of up to " +
                           std::to_string(1032 - 2 - std::string("veslauncher").size()) + " characters. Use a shorter folder.";
  std::string err;
  read_whole_file(errFile, err);
  EXPECT_TRUE(has(err, text + "\n")) << err;
  EXPECT_FALSE(has(err, "assert failed")) << err;
  const std::string log = log_text();
  EXPECT_TRUE(has(log, text)) << log;
  EXPECT_FALSE(has(log, "assert failed")) << log;
  EXPECT_FALSE(has(log, "FATAL")) << log;
}

// A launcher folder that no log folder can be made in (read-only media, an administrator's install): the log goes
// to standard output and says once why, crash reports are off, and the window comes up.
TEST_F(LauncherRun, AReadOnlyLauncherFolderWithoutLogsStartsTheWindowAndLogsToStandardOutput)
{
  if (no_display())
    GTEST_SKIP() << "no X display";
  std::string ro = dir.path("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  // A mounted file system is used because permission bits alone would not stop a user with root
  // rights from writing.
  if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=2g") != 0)
    GTEST_SKIP() << "no tmpfs mount here (needs root)";
  // Declared right after the mount so that the folder is unmounted on every way out of the test, a
  // failed assertion included, and before the scratch folder itself goes. The detach flag lets it
  // succeed even if something still has a file open there.
  struct Unmount
  {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{ro};
  outFile = dir.path("stdout.txt");
  errFile = dir.path("stderr.txt");
  {
    // The files are installed while the folder can still be written, then it is mounted again
    // read-only. The guard's scope ends here, so the output and trace files read later are found
    // in the scratch folder.
    MovedRoot moved(dir, ro);
    install_scripted();
    ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  }
  const std::string trace = dir.path("trace.txt");
  {
    MovedRoot moved(dir, ro);
    // The test script's trace goes beside the read-only folder.
    EXPECT_EQ(run({"-dontrunstartapp"}, {{"LAUNCHER_TEST_TRACE", trace}}, true), 0);
  }
  EXPECT_TRUE(has(dir.read("trace.txt"), "onApplicationStart config=yes\n")) << dir.read("trace.txt");
  std::string out = dir.read("stdout.txt"), err = dir.read("stderr.txt");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n') > 10, true) << out;
  const std::string why = "Couldn't create folder " + ro + "/.halden_launcher_logs";
  size_t at = out.find(why);
  // The message must be there once and not again: each later attempt to open the log would
  // otherwise repeat it.
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(why, at + 1), std::string::npos) << "said once";
  EXPECT_TRUE(has(out, "crash reports are off: there is no folder to write them to")) << out;
  EXPECT_TRUE(has(out, "Will exit with code 0")) << out;
  EXPECT_FALSE(has(err, "assert failed")) << err;
  EXPECT_FALSE(fs::exists(ro + "/.halden_launcher_logs"));
}

// A launcher unpacked into a folder with "\" in its name (one name on Linux, as a user of another system types
// it): the launcher cannot take its folder through its paths, so it says so in a box and on standard error,
// naming the folder, ends with 1 and makes nothing, neither beside the folder nor in it.
TEST_F(LauncherRun, AFolderWithABackslashInItsNameIsToldAndNothingIsMade)
{
  // The name holds one backslash, which is an ordinary character in a Linux file name. These paths
  // are fixed before the root moves, and the trace and error files go outside the launcher's
  // folder.
  const std::string scratch = dir.root, folder = dir.path("Halden\\Launcher"), trace = dir.path("trace.txt");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  errFile = dir.path("stderr.txt");
  {
    MovedRoot moved(dir, folder);
    install_scripted();
  }
  // Lists everything under the scratch folder, inside and beside the launcher's. The trace and the
  // error output are left out, as the test has them written there itself. A set does not depend on
  // the order in which the directory is read.
  auto names = [&] {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(scratch); it != fs::recursive_directory_iterator(); ++it)
      if (it->path() != trace && it->path() != errFile)
        out.insert(it->path().string());
    return out;
  };
  const std::set<std::string> before = names();
  {
    MovedRoot moved(dir, folder);
    // No display is needed, because the refusal comes before the video start.
    EXPECT_EQ(run({"-dontrunstartapp"}, {{"LAUNCHER_TEST_TRACE", trace}}), 1);
  }
  const std::string text = "The folder " + folder + " has a \"\\\" in its name: the launcher cannot run from it. Move the launcher to "
                           "a folder without \"\\\" in its name.";
  // The whole trace is the command line, one box and the exit. No entry point of the script
  // appears, so nothing was started before the refusal.
  EXPECT_EQ(dir.read("trace.txt"), "process -dontrunstartapp\nbox Halden Launcher|" + text + "\nexit 1\n");
  EXPECT_EQ(dir.read("stderr.txt"), text + "\n");
  EXPECT_EQ(names(), before);
  // A launcher that read the backslash as a separator would make a folder from the first half of
  // the name, beside the real one.
  EXPECT_FALSE(fs::exists(dir.path("Halden")));
}
