#include <deque>
#include <gtest/gtest.h>

#include "src/nydLoader.h"
#include "src/nydProject.h"
#include "src/nydProjectPoll.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyFs.h>
#include <vestaTest/checkCapture.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "nydTestCB.h"
#include "nydTestFolders.h"
#include "nydTestTrees.h"
#include "tests/nyTestSupport.h"

using namespace nydt;

namespace
{
// A stand-in action whose run the test controls: it reports what it is told and, when asked to
// block, waits for its stop event and ends with the termination report.
class ScriptedAction : public NydProject::Download
{
public:
  ScriptedAction(NydProject &p, const std::string &name, std::function<void(NydProject &)> script, bool block = false, int initResult = -1)
    : Download(p, p.loader.storage, name), script(std::move(script)), block(block), initResult(initResult)
  {}
  // The manifest and the files of interest only: these manifests are no torrents.
  bool init() override { return initResult < 0 ? Action::init() : initResult != 0; }
  void action() override
  {
    if (script)
      script(project);
    started.set(); // after the script, so that the test sees what it did
    if (block)
    {
      stopEvent.wait(-1);
      if (gate)
        gate->wait(20000); // the test queues all it wants before this one's end lets the next run
      onStop();
    }
  }
  void pause() override { paused = true; }
  void resume() override { paused = false; }
  bool isPaused() override { return paused; }

  std::function<void(NydProject &)> script;
  bool block;
  int initResult;
  bool paused = false;
  NyEvent *gate = nullptr;
  static inline NyEvent started;
};

class ProjectTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    oldXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", tmp.path("config").c_str(), 1);
    folder = tmp.path("game");
    NyFs::createTree(NyPath(folder));
    writeManifest("game.nyp", {{"a.bin", "h1"}, {"maps/m1.bin", "h2"}, {"voices/v.ogg", "h3"}});
    loader = static_cast<NydLoader *>(nyvora2_create_downloader());
  }
  void TearDown() override
  {
    if (loader)
      loader->free();
    setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
  }

  // A manifest in the game folder: files with digests made from the given hash texts, packs by folder.
  void writeManifest(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files)
  {
    NyParserVal::Array entries;
    for (const auto &[path, h] : files)
      entries.push_back(dict({{"length", num(10)}, {"path", strList(NyStr::explode(path, '/'))}, {"sha1", str(std::string(19, 'x') + h.back())}}));
    NyParserVal info = dict({{"name", str("game")}, {"piece length", num(16384)}});
    info.at("files").assign(entries);
    NyParserVal tags = dict({{"pack_Maps", dict({{"", strList({"maps/*"})}})}, {"pack_voices", dict({{"", strList({"voices/*"})}})}});
    NyParserVal m = dict({{"info", info}, {"nyp", dict({{"project", str("game")}, {"nyp_version", num(2)}, {"tags", tags}})}});
    NyFs::saveFile(NyPath(folder + "/" + name), encode(m));
  }

  NydProject *registerGame(RecordingCB &cb) { return static_cast<NydProject *>(loader->registerProject("game", folder.c_str(), &cb)); }

  TempDir tmp;
  std::string oldXdg;
  std::string folder;
  // Callbacks live as long as the fixture: the loader's projects may still call them while it is freed.
  std::deque<RecordingCB> cbs;
  NydLoader *loader = nullptr;
};

std::vector<std::string> enabledFiles(NydProject &p)
{
  std::vector<std::string> res;
  for (const NydNyp::File &f : p.manifest.files)
    if (p.isFileEnabled(f))
      res.push_back(f.path.str());
  return res;
}

// A copy of sleep started from a game folder, killed at the end of the scope; started() once its exe link
// names the copy.
struct RunningProgram
{
  pid_t pid = -1;
  std::string exe;
  explicit RunningProgram(std::string path) : exe(std::move(path))
  {
    std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
    if (!NyFs::copyFile(NyPath("/bin/sleep"), NyPath(exe), true))
      return;
    chmod(exe.c_str(), 0755);
    pid = fork();
    if (pid == 0)
    {
      execl(exe.c_str(), exe.c_str(), "30", (char *)nullptr);
      _exit(127);
    }
  }
  ~RunningProgram()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool started() const
  {
    if (pid <= 0)
      return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096] = {};
    for (ssize_t n = 0; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(2)))
      if ((n = readlink(link.c_str(), buf, sizeof(buf) - 1)) > 0 && std::string(buf, n) == exe)
        return true;
    return false;
  }
};
} // namespace

TEST_F(ProjectTest, Registration)
{
  RecordingCB &cb = cbs.emplace_back();
  RecordingCB &second = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cb.events(), (std::vector<std::string>{"state 0 0"}));
  EXPECT_EQ(cb.threads()[0], std::this_thread::get_id()); // on the registering thread
  EXPECT_EQ(cb.usePollAsked, 1);
  EXPECT_STREQ(p->getNypPath(), (folder + "/game.nyp").c_str());
  EXPECT_EQ(p->getState(), 0);
  EXPECT_FALSE(p->poll());

  // The same key: the same project; the second callback is not used, not even asked.
  EXPECT_EQ(loader->registerProject("game", folder.c_str(), &second), p);
  EXPECT_EQ(loader->registerProject("game", (folder + "/").c_str(), &second), p); // the same folder
  EXPECT_TRUE(second.events().empty());
  EXPECT_EQ(second.usePollAsked, 0);

  // Another folder: another project and another store record.
  const std::string other = tmp.path("copy");
  INyvora2DownloaderProject *p2 = loader->registerProject("game", other.c_str(), &second);
  ASSERT_NE(p2, nullptr);
  EXPECT_NE(p2, p);
  EXPECT_EQ(NyFs::findFiles(NyPath(tmp.path("config/Halden/downloads/game")), "*", false).size(), 2u);

  EXPECT_EQ(loader->registerProject("", folder.c_str(), &cb), nullptr);
  EXPECT_EQ(loader->registerProject(nullptr, folder.c_str(), &cb), nullptr);
  EXPECT_EQ(loader->registerProject("game", "", &cb), nullptr);
  EXPECT_EQ(loader->registerProject("game", folder.c_str(), nullptr), nullptr);
}

TEST_F(ProjectTest, ActionsReplaceAndStopEachOther)
{
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  ScriptedAction::started.reset();
  static NyEvent gate; // outlives the action that waits on it
  gate.reset();
  auto *first = new ScriptedAction(*p, "first", [](NydProject &pr) { pr.onState(NYD_STATE_DOWNLOADING, false); }, true);
  first->gate = &gate;
  p->queueAction(first);
  ASSERT_TRUE(ScriptedAction::started.wait(20000));
  ScriptedAction::started.reset();
  EXPECT_EQ(p->getState(), NYD_STATE_DOWNLOADING);
  EXPECT_TRUE(p->pause());
  EXPECT_TRUE(p->isPaused());
  EXPECT_TRUE(p->resume());
  EXPECT_FALSE(p->isPaused());

  // While the first runs, a second is queued and then replaced by a third before it ran.
  std::atomic<bool> secondRan{false};
  p->queueAction(new ScriptedAction(*p, "second", [&](NydProject &) { secondRan = true; }));
  p->queueAction(new ScriptedAction(*p, "third", [](NydProject &pr) {
    pr.onProgress(50);
    pr.onMainActionDone();
  }));
  gate.set();
  std::vector<std::string> ev = cb.waitFor(5);
  auto wait = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log.has("Delete complete action \"third\"") && std::chrono::steady_clock::now() < wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ev = cb.events(); // onMainActionDone from Idle reports nothing more
  EXPECT_EQ(ev, (std::vector<std::string>{"state 0 0", "state 4 0", "terminated", "state 0 4", "progress 50"}));
  EXPECT_FALSE(secondRan);
  EXPECT_TRUE(log.has("Pending action \"second\" cancelled before run"));
  EXPECT_TRUE(log.has("Going to action \"third\""));
  EXPECT_TRUE(log.has("Action \"first\" stopped"));
  EXPECT_FALSE(p->pause()); // not downloading
}

TEST_F(ProjectTest, ErrorsAreReportedOnceUntilCleared)
{
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  auto failing = [&](const char *name) { p->queueAction(new ScriptedAction(*p, name, nullptr, false, 0)); };
  failing("one");
  cb.waitFor(2);
  failing("two"); // the same code again: nothing new
  auto wait = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log.has("Delete uninited action \"two\"") && std::chrono::steady_clock::now() < wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Each failed action still ends, so a caller waiting for the end is never left waiting.
  const std::vector<std::string> ended = {"state 0 0", "error 4", "terminated", "state 0 0", "terminated", "state 0 0"};
  EXPECT_EQ(cb.waitFor(ended.size()), ended);
  p->stop(); // clears the error
  failing("three");
  std::vector<std::string> again = ended;
  again.insert(again.end(), {"error 4", "terminated", "state 0 0"});
  EXPECT_EQ(cb.waitFor(again.size()), again);

  // A manifest that cannot be read fails init with the same error.
  p->stop();
  NyFs::saveFile(NyPath(folder + "/game.nyp"), std::string("garbage"));
  p->queueAction(new ScriptedAction(*p, "four", nullptr));
  const std::vector<std::string> last = cb.waitFor(again.size() + 3);
  EXPECT_EQ(std::vector<std::string>(last.begin() + (std::ptrdiff_t)again.size(), last.end()),
    (std::vector<std::string>{"error 4", "terminated", "state 0 0"}));
}

// An action that cannot start (its manifest cannot be read) reports its error, then its end and Idle, in
// both forms of the project: whoever waits for the end of a command is never left waiting, also when
// the error is the one already told and so is not told again.
TEST_F(ProjectTest, AnActionThatCannotStartEndsInBothForms)
{
  struct Case
  {
    const char *what;
    bool polling;
  };
  const std::vector<std::string> failed = {"error 4", "terminated", "state 0 0"}, again = {"terminated", "state 0 0"};
  for (const Case &c : {Case{"plain", false}, Case{"polling", true}})
  {
    SCOPED_TRACE(c.what);
    const std::string where = tmp.path(std::string("broken_") + c.what);
    NyFs::createTree(NyPath(where));
    NyFs::saveFile(NyPath(where + "/game.nyp"), std::string("garbage"));
    RecordingCB &cb = cbs.emplace_back(c.polling);
    INyvora2DownloaderProject *p = loader->registerProject("game", where.c_str(), &cb);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(dynamic_cast<NydProjectPoll *>(static_cast<NydProject *>(p)) != nullptr, c.polling);
    std::vector<std::string> want = {"state 0 0"};
    // The callback's events once the project has told this many more (a polling project: queued, then
    // delivered by polls).
    auto told = [&](const std::vector<std::string> &more) {
      want.insert(want.end(), more.begin(), more.end());
      if (c.polling)
      {
        auto *poll = static_cast<NydProjectPoll *>(static_cast<NydProject *>(p));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (poll->queued() < more.size() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(cb.events().size(), want.size() - more.size()) << "delivered before a poll";
        while (p->poll())
        {
        }
      }
      return cb.waitFor(want.size());
    };
    p->download();
    EXPECT_EQ(told(failed), want);
    p->update(); // the same error: not told again, the end is
    EXPECT_EQ(told(again), want);
    p->checkFilesFast(); // clears the error first
    EXPECT_EQ(told(failed), want);
    EXPECT_EQ(p->getState(), NYD_STATE_IDLE);
  }
}

TEST_F(ProjectTest, PackSelection)
{
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  ASSERT_TRUE(p->initNyp(true));
  EXPECT_EQ(enabledFiles(*p), (std::vector<std::string>{"a.bin"})); // no pack enabled: only files of no pack

  LogCapture log;
  p->enablePack("maps");
  p->enablePack("Maps"); // the same pack
  p->enablePack("");
  p->enablePack(nullptr);
  EXPECT_EQ(p->enabledPacks.size(), 1u);
  EXPECT_EQ(p->enabledTags, (NyStrISet{"pack_maps"}));
  EXPECT_EQ(enabledFiles(*p), (std::vector<std::string>{"a.bin", "maps/m1.bin"}));
  EXPECT_TRUE(log.has("Enable pack maps"));

  p->setPackPriority("Maps", 2);
  p->setPackPriority("maps", 3);
  p->setPackPriority("maps", 4);
  EXPECT_EQ(p->packPriorities, (std::map<std::string, unsigned>{{"Maps", 2}, {"maps", 4}}));

  // Pack requests in a folder replace the selection; an empty folder only forgets the folder.
  const std::string packs = tmp.path("packs");
  NyFs::createTree(NyPath(packs));
  tmp.write("packs/hd.rq2", "");
  tmp.write("packs/voices.rq2", "");
  tmp.write("packs/other.txt", "");
  p->setPacksFolder(packs.c_str());
  EXPECT_EQ(p->enabledPacks, (NyStrISet{"hd", "voices"}));
  EXPECT_EQ(p->enabledTags, (NyStrISet{"pack_hd", "pack_voices"}));
  EXPECT_TRUE(log.has("Found pack request " + packs + "/hd.rq2"));
  p->setPacksFolder("");
  EXPECT_TRUE(p->packsFolder.empty());
  EXPECT_EQ(p->enabledPacks, (NyStrISet{"hd", "voices"}));
  EXPECT_EQ(enabledFiles(*p), (std::vector<std::string>{"a.bin", "voices/v.ogg"}));

  p->enableTag("custom");
  EXPECT_EQ(p->enabledTags.count("custom"), 1u);
  p->downloadOnlyPackFiles();
  EXPECT_EQ(enabledFiles(*p), (std::vector<std::string>{"voices/v.ogg"}));

  // Another project takes over the selection.
  RecordingCB &cb2 = cbs.emplace_back();
  NydProject *p2 = static_cast<NydProject *>(loader->registerProject("game", tmp.path("copy").c_str(), &cb2));
  p2->useSamePacks(p);
  EXPECT_EQ(p2->enabledTags, p->enabledTags);
  p2->useSamePacks(nullptr);
}

TEST_F(ProjectTest, EnableAllPacksAtEveryCommand)
{
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  p->enableAllPacks();
  LogCapture log;
  p->queueAction(new ScriptedAction(*p, "a", nullptr));
  EXPECT_EQ(p->enabledPacks, (NyStrISet{"Maps", "voices"}));
  EXPECT_EQ(p->enabledTags, (NyStrISet{"pack_Maps", "pack_voices"}));
  EXPECT_TRUE(log.has("Enable pack Maps"));
  // A pack folder no longer changes the selection.
  p->setPacksFolder(tmp.path("nowhere").c_str());
  EXPECT_EQ(p->enabledPacks.size(), 2u);

  std::filesystem::remove(folder + "/game.nyp");
  p->queueAction(new ScriptedAction(*p, "b", nullptr));
  EXPECT_TRUE(log.has("Couldn't enable all packs due to " + folder + "/game.nyp file is missing"));
  EXPECT_EQ(p->enabledPacks.size(), 2u); // the old selection stands
}

TEST_F(ProjectTest, ManifestIsParsedOncePerChange)
{
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  // Counted by the reuse line: the shared store's loader may parse the same manifest for itself on
  // its own thread at any moment, so "Parsing" lines are not all the project's.
  const std::string reused = "Using previously loaded " + folder + "/game.nyp";
  auto reuses = [&] {
    int n = 0;
    for (const std::string &l : log.lines())
      n += l == reused;
    return n;
  };
  INyvora2Nyp *a = p->getNyp();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getFileCount(), 3u);
  a->free();
  EXPECT_EQ(reuses(), 0);
  INyvora2Nyp *b = p->getNyp();
  ASSERT_NE(b, nullptr);
  b->free();
  EXPECT_EQ(reuses(), 1);
  NyFs::setFileTime(NyPath(folder + "/game.nyp"), 1234567);
  INyvora2Nyp *c = p->getNyp();
  ASSERT_NE(c, nullptr);
  c->free();
  EXPECT_EQ(reuses(), 1); // parsed again

  NyFs::saveFile(NyPath(folder + "/game.nyp"), std::string("broken"));
  EXPECT_EQ(p->getNyp(), nullptr);
}

TEST_F(ProjectTest, AManifestGoneForAWhileLeavesTheLoadedOne)
{
  // A download works from the loaded manifest: a look while the game folder is removed does not empty it.
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  LogCapture log;
  const NyPath nyp(folder + "/game.nyp");
  INyvora2Nyp *a = p->getNyp();
  ASSERT_NE(a, nullptr);
  a->free();
  std::ifstream in(nyp.str(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  ASSERT_FALSE(bytes.empty());
  const int64_t time = NyFs::getFileTime(nyp);
  std::filesystem::remove(nyp.str());
  EXPECT_EQ(p->getNyp(), nullptr);
  EXPECT_EQ(p->manifest.files.size(), 3u);
  // Written back with its bytes and time: the loaded manifest is it.
  NyFs::saveFile(nyp, bytes);
  NyFs::setFileTime(nyp, time);
  INyvora2Nyp *b = p->getNyp();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getFileCount(), 3u);
  b->free();
  EXPECT_TRUE(log.has("Using previously loaded " + folder + "/game.nyp"));
}

TEST_F(ProjectTest, OnlyChangedFiles)
{
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  writeManifest("game_old.nyp", {{"a.bin", "h1"}, {"maps/m1.bin", "hX"}, {"gone.bin", "h9"}});
  p->enablePack("maps");
  p->enablePack("voices");
  p->downloadOnlyChangedFiles();
  ASSERT_TRUE(p->initNyp(true));
  ScriptedAction a(*p, "diff", nullptr);
  ASSERT_TRUE(a.init());
  EXPECT_EQ(a.filesOfInterest.size(), 3u);
  EXPECT_EQ(a.filesOfInterest.words, (std::vector<uint32_t>{0b110})); // changed hash, new file

  p->setOldNypPath(tmp.path("missing.nyp").c_str());
  ScriptedAction b(*p, "diff2", nullptr);
  EXPECT_FALSE(b.init());
}

TEST_F(ProjectTest, QueriesAndAssertions)
{
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  Nyvora2DownloaderNetStatus st;
  EXPECT_FALSE(p->getNetStatus(&st));
  EXPECT_FALSE(p->getNetStatus(nullptr));
  EXPECT_EQ(p->getPeersInfo(), nullptr);
  ScriptedAction::started.reset();
  auto *d = new ScriptedAction(*p, "dl", nullptr, true);
  d->netStatus.downloaded = 777;
  p->queueAction(d);
  ASSERT_TRUE(ScriptedAction::started.wait(20000));
  ASSERT_TRUE(p->getNetStatus(&st));
  EXPECT_EQ(st.downloaded, 777);
  p->stop();
  EXPECT_EQ(cb.waitFor(3), (std::vector<std::string>{"state 0 0", "terminated", "state 0 0"}));

  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  const char *masks[] = {"*.tmp"};
  p->purifyEx(masks, 0, nullptr, 0);
  p->purifyEx(nullptr, 1, nullptr, 0);
  hooks.restore();
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("pm_cnt"));
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("purify_masks"));

  p->setCacheFolder("cache");
  EXPECT_EQ(p->cacheFolder.str(), folder + "/cache");
  EXPECT_TRUE(NyFs::dirExists(NyPath(folder + "/cache")));
  p->setCacheFolder(nullptr);
  EXPECT_TRUE(p->cacheFolder.empty());
  p->ignoreRunningProcess("bin/game");
  p->ignoreRunningProcess("/usr/bin/other");
  EXPECT_EQ(p->ignoredProcesses, (std::set<NyPath>{NyPath(folder + "/bin/game"), NyPath("/usr/bin/other")}));
  p->setOldNypPath("x.nyp");
  p->setOldNypPath(nullptr);
  EXPECT_EQ(p->oldNypPath.str(), "x.nyp");
  p->addCleanupMask("*.log");
  p->addCleanupMask("");
  p->addCleanupIgnoreMask("keep/*");
  EXPECT_EQ(p->cleanupMasks.size(), 1u);
  EXPECT_EQ(p->cleanupIgnoreMasks.size(), 1u);
}

TEST_F(ProjectTest, PollingQueuesUntilPolled)
{
  RecordingCB &cb = cbs.emplace_back(true);
  NydProjectPoll *p = static_cast<NydProjectPoll *>(registerGame(cb));
  ASSERT_NE(dynamic_cast<NydProjectPoll *>(static_cast<NydProject *>(p)), nullptr);
  EXPECT_EQ(cb.events(), (std::vector<std::string>{"state 0 0"})); // the constructor's report is direct
  EXPECT_FALSE(p->poll());

  p->onProgress(10);
  p->onNewError(2);
  p->onProgress(20);
  EXPECT_EQ(p->queued(), 2u);
  EXPECT_TRUE(p->poll());
  EXPECT_FALSE(p->poll());
  EXPECT_EQ(cb.events(), (std::vector<std::string>{"state 0 0", "error 2", "progress 20"}));

  // A termination is always followed by a status message, also from Idle.
  p->onTerminated();
  p->onCheckDone(new NydStrings({"broken.bin"}));
  p->onCheckDone(nullptr);
  p->onFilesToDownload(nullptr); // nothing queued
  Nyvora2DownloaderNetStatus st;
  st.downloaded = 5;
  p->onNetStatus(&st);
  st.downloaded = 6; // the message holds its own copy
  EXPECT_EQ(p->queued(), 5u);
  while (p->poll())
  {
  }
  EXPECT_EQ(cb.events(), (std::vector<std::string>{"state 0 0", "error 2", "progress 20", "terminated", "state 0 0", "broken 1 broken.bin",
                           "check done", "net 5"}));

  // The old manifest's list arrives at once, on the calling thread.
  p->onOldNypUpdateFiles(new NydStrings({"x"}));
  EXPECT_EQ(cb.events().back(), "old nyp files 1 x main");

  // Queued lists go with the project, undelivered.
  p->onFilesToDownload(new NydStrings({"a", "b"}));
  p->onCheckDone(new NydStrings({"c"}));
  const size_t before = cb.events().size();
  loader->free();
  loader = nullptr;
  EXPECT_EQ(cb.events().size(), before);
}

TEST_F(ProjectTest, ProgramsRunningFromTheFolderAreNotReportedAsEnded)
{
  RecordingCB &cb = cbs.emplace_back();
  NydProject *p = registerGame(cb);
  ScriptedAction a(*p, "kill", nullptr);
  EXPECT_TRUE(a.killExecutedFromTargetFolder());

  // A program started from the install folder.
  const RunningProgram run(folder + "/bin/sleeper");
  const std::string &exe = run.exe;
  const pid_t pid = run.pid;
  ASSERT_TRUE(run.started());
  LogCapture log;
  EXPECT_FALSE(a.killExecutedFromTargetFolder());
  EXPECT_TRUE(log.has("Program " + exe + " (pid " + std::to_string(pid) + ") runs from " + folder));
  p->ignoreRunningProcess("bin/sleeper");
  EXPECT_TRUE(a.killExecutedFromTargetFolder());
}

// A game folder that holds the launcher (the launcher's own folder, or one above it, as in ~/Games over
// ~/Games/Launcher): the launcher's process and its program file are no game that runs, while a game that
// runs from the folder still is. This binary plays the launcher from such a folder.
TEST_F(ProjectTest, TheLaunchersOwnProgramIsNoGameRunningFromTheFolder)
{
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(len, 0);
  self[len] = 0;
  if (const char *out = getenv("NYD_TEST_OWN_FOLDER_CHECKS"))
  {
    // A child that runs the launcher's program too (a start between fork and exec).
    const pid_t kid = fork();
    if (kid == 0)
    {
      for (;;)
        ::pause();
    }
    ASSERT_GT(kid, 0);
    const NyPath own = NyPath(std::string(self)).base();
    std::string res;
    for (const NyPath &f : {own, own.base()})
    {
      RecordingCB &cb = cbs.emplace_back();
      NydProject *p = static_cast<NydProject *>(loader->registerProject("game", f.c_str(), &cb));
      ASSERT_NE(p, nullptr);
      ScriptedAction a(*p, "kill", nullptr);
      res += a.killExecutedFromTargetFolder() ? "1" : "0";
    }
    kill(kid, SIGKILL);
    waitpid(kid, nullptr, 0);
    NyFs::saveFile(NyPath(out), res);
    return;
  }

  const std::string games = tmp.path("Games"), launcherDir = games + "/Launcher", launcher = launcherDir + "/launcher";
  NyFs::createTree(NyPath(launcherDir));
  if (link(self, launcher.c_str()) != 0)
  {
    ASSERT_TRUE(NyFs::copyFile(NyPath(std::string(self)), NyPath(launcher), true));
  }
  chmod(launcher.c_str(), 0755);
  const auto before = folderSnapshot(launcherDir);
  // The launcher's run of this test, as the launcher: "1" for a folder with no game running, "0" for one with.
  auto checks = [&]() -> std::string {
    const std::string out = tmp.path("checks.txt");
    NyFs::removeFile(NyPath(out));
    const pid_t pid = fork();
    if (pid == 0)
    {
      setenv("NYD_TEST_OWN_FOLDER_CHECKS", out.c_str(), 1);
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 1);
      execl(launcher.c_str(), launcher.c_str(), "--gtest_filter=ProjectTest.TheLaunchersOwnProgramIsNoGameRunningFromTheFolder", (char *)nullptr);
      _exit(127);
    }
    int st = 0;
    if (pid <= 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
      return "launcher run failed, status " + std::to_string(st);
    std::ifstream f(out);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(checks(), "11");

  // A game that runs from the folder above the launcher's is found there, and only there.
  const RunningProgram game(games + "/game/bin/game");
  ASSERT_TRUE(game.started());
  EXPECT_EQ(checks(), "10");
  EXPECT_EQ(folderSnapshot(launcherDir), before);
}
