// Download control through the script API: the driver's values while a writer thread changes them, the
// commands with and without a driver, the speed texts, and the installed version read by the service
// session from a game folder.
#include "scriptApi.h"
#include "scriptApiDownload.h"
#include "scriptApiFixture.h"

#include <nyload/nydLoader.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyvora2Session.h>
#include <vestaTest/reached.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdlib.h>
#include <string>
#include <thread>

namespace
{
// A loader project whose action can be paused only while it downloads; resuming always succeeds.
class PausableProject final : public NullDownloaderProject
{
public:
  int32_t getState() const override { return state; }
  bool pause() override
  {
    pauses++;
    return state == NYD_STATE_DOWNLOADING;
  }
  bool resume() override
  {
    resumes++;
    return true;
  }
  std::atomic<int32_t> state{NYD_STATE_IDLE};
  std::atomic<int> pauses{0}, resumes{0};
};

class DownloadControl : public ScriptApiTest
{
protected:
  void SetUp() override
  {
    ScriptApiTest::SetUp();
    ASSERT_TRUE(start());
  }
  DownloaderProject &driver() { return *app::downloader_project; }
};

// One of the writer's texts: the prefix and then only digits.
bool written_text(const std::string &got, const std::string &prefix)
{
  if (got.compare(0, prefix.size(), prefix) != 0 || got.size() == prefix.size())
    return false;
  for (size_t i = prefix.size(); i < got.size(); i++)
    if (got[i] < '0' || got[i] > '9')
      return false;
  return true;
}
} // namespace

TEST_F(DownloadControl, ValuesStayWholeWhileTheDriverWritesThem)
{
  PausableProject project;
  project.state = NYD_STATE_DOWNLOADING;
  DownloaderProject &d = driver();
  std::atomic<bool> stop{false};
  std::atomic<int> seedingSeen{0};
  std::promise<void> firstRound;
  std::future<void> firstWritten = firstRound.get_future();
  // Texts of changing length, so a torn copy shows; each snapshot's texts and counts come from one round.
  std::thread writer([&] {
    for (unsigned k = 0; !stop.load(); k++)
    {
      std::string n = std::to_string(k);
      std::string pad(k % 40, '7');
      d.version = "v" + pad + n;
      d.status = "s" + pad + n;
      d.error = "e" + pad + n;
      d.progress = int32_t(k % 101);
      d.complete = (k & 1) != 0;
      d.useReleaseCandidate = (k & 2) != 0;
      d.checkGameUpdate = (k & 4) != 0;
      DownloaderProject::NetStats ns;
      ns.downTotal = "t" + pad + n;
      ns.downP2p = "p" + pad + n;
      ns.downHttp = "h" + pad + n;
      ns.upTotal = "u" + pad + n;
      ns.p2pSeeds = int32_t(k % 1000);
      ns.httpSeeds = int32_t(2 * (k % 1000));
      d.netStats = ns;
      d.nyloadProject = (k & 8) ? &project : nullptr;
      seedingSeen += d.seedingOn.load() ? 1 : 0;
      if (k == 0)
        firstRound.set_value();
    }
  });
  firstWritten.wait();

  const int rounds = 3000;
  for (int i = 0; i < rounds; i++)
  {
    std::string t = "tag" + std::to_string(i);
    setTag(t.c_str());
    EXPECT_EQ(std::string(getTag()), t);
    std::string p = "game" + std::to_string(i % 7);
    setProject(p.c_str());
    EXPECT_EQ(std::string(getProject()), p);
    setSeedingOn((i & 1) != 0);
    EXPECT_TRUE(written_text(getVersion(), "v")) << getVersion();
    EXPECT_TRUE(written_text(getStatus(), "s")) << getStatus();
    EXPECT_TRUE(written_text(getError(), "e")) << getError();
    EXPECT_TRUE(written_text(getDownSpeedTotal(), "t"));
    EXPECT_TRUE(written_text(getDownSpeedP2p(), "p"));
    EXPECT_TRUE(written_text(getDownSpeedHttp(), "h"));
    EXPECT_TRUE(written_text(getUpSpeedTotal(), "u"));
    int progress = getProgress();
    EXPECT_GE(progress, 0);
    EXPECT_LE(progress, 100);
    int total = atoi(getSeedsTotal());
    EXPECT_EQ(total % 3, 0) << "both counts from one snapshot: " << total;
    EXPECT_GE(atoi(getP2pSeeds()), 0);
    EXPECT_EQ(atoi(getHttpSeeds()) % 2, 0);
    getComplete();
    getUseReleaseCandidate();
    getCheckGameUpdate();
    pauseDownload((i & 1) != 0);
  }
  stop = true;
  writer.join();
  EXPECT_GT(project.pauses + project.resumes, 0);
  d.nyloadProject = nullptr;
}

TEST_F(DownloadControl, FlagsAndTextsRoundTripThroughTheScript)
{
  const struct
  {
    const char *set, *get, *answer;
  } rows[] = {
    {"set_use_release_candidate(true)", "get_use_release_candidate()", "true"},
    {"set_use_release_candidate(null)", "get_use_release_candidate()", "false"},
    {"set_check_game_update(0)", "get_check_game_update()", "false"},
    {"set_check_game_update(1.5)", "get_check_game_update()", "true"},
    {"set_tag(\"\")", "get_tag()", "''"},
    {"set_tag(\"production-rc\")", "get_tag()", "'production-rc'"},
    {"set_error(\"disk full\")", "get_error()", "'disk full'"},
    {"set_error(\"\")", "get_error()", "''"},
    {"set_project(\"game\")", "get_project()", "'game'"},
  };
  for (const auto &r : rows)
  {
    EXPECT_EQ(eval(r.set), "null") << r.set;
    EXPECT_EQ(eval(std::string("return ") + r.get), r.answer) << r.set;
  }
  EXPECT_EQ(driver().nypPath.get().file().str(), "game.nyp") << "the driver derived the manifest path";
  eval("set_seeding_on(false)");
  EXPECT_FALSE(driver().seedingOn.load());
  eval("set_seeding_on(true)");
  EXPECT_TRUE(driver().seedingOn.load());
  driver().progress = 100;
  driver().complete = true;
  EXPECT_EQ(eval("return get_progress()"), "100");
  EXPECT_EQ(eval("return get_complete()"), "true");
}

// The window's error: the driver's own, built with its paths shortened as values, while it is the error; a
// text the script sets in its place has its paths found in it; the driver keeps every text whole.
TEST_F(DownloadControl, TheErrorIsShownInTheFormBuiltForIt)
{
  std::string game = "/home/player/My Games";
  while (game.size() < 120)
    game += "/Halden Studio Games Collection";
  const std::string whole = "Cannot write to the game folder " + game + ". Check its access rights.";
  const std::string built = "Cannot write to the game folder \xE2\x80\xA6/Halden Studio Games Collection/Halden Studio Games Collection.";
  driver().setErrorText({whole, built});
  EXPECT_EQ(driver().error.get(), whole);
  EXPECT_EQ(std::string(getError()), built);
  const std::string own = "Moved to " + game;
  setError(own.c_str());
  EXPECT_EQ(driver().error.get(), own);
  EXPECT_EQ(std::string(getError()), window_text::shorten_paths(own)) << "the built form was another error's";
  EXPECT_NE(std::string(getError()), own);
  setError("");
  EXPECT_EQ(std::string(getError()), "");
}

TEST_F(DownloadControl, SpeedAndSeedTexts)
{
  EXPECT_EQ(eval("return get_down_speed_total() + get_down_speed_p2p() + get_down_speed_http() + get_up_speed_total()"),
    "'0000'") << "no status reported yet";
  EXPECT_EQ(eval("return get_p2p_seeds() + get_http_seeds() + get_seeds_total()"), "'000'");

  const struct
  {
    int64_t rate;
    const char *text;
  } rows[] = {
    {0, "0"},
    {-5, "0"},
    {512, "512B/s"},
    {513, "0.5KB/s"},
    {500 * 1024, "500.0KB/s"},
    {600 * 1024, "0.6MB/s"},
    {629146, "0.6MB/s"}, // 0.6 MiB
    {5 * 1048576, "5.0MB/s"},
  };
  for (const auto &r : rows)
  {
    EXPECT_EQ(DownloaderProject::getSpeedStr(r.rate), r.text) << r.rate;
    Nyvora2DownloaderNetStatus st;
    st.p2pDownloadSpeed = r.rate;
    st.webDownloadSpeed = 0;
    st.uploadSpeed = r.rate;
    driver().setNetStatus(&st);
    EXPECT_EQ(eval("return get_down_speed_p2p()"), std::string("'") + r.text + "'") << r.rate;
    EXPECT_EQ(eval("return get_up_speed_total()"), std::string("'") + r.text + "'") << r.rate;
    EXPECT_EQ(eval("return get_down_speed_total()"), std::string("'") + r.text + "'") << r.rate;
  }

  Nyvora2DownloaderNetStatus st;
  st.p2pDownloadSpeed = 300 * 1024;
  st.webDownloadSpeed = 400 * 1024;
  st.p2pPeers = 12;
  st.webPeers = 3;
  driver().setNetStatus(&st);
  EXPECT_EQ(eval("return get_down_speed_p2p() + \" \" + get_down_speed_http() + \" \" + get_down_speed_total()"),
    "'300.0KB/s 400.0KB/s 0.7MB/s'");
  EXPECT_EQ(eval("return get_p2p_seeds() + \" \" + get_http_seeds() + \" \" + get_seeds_total()"), "'12 3 15'");
  driver().setNetStatus(nullptr);
  EXPECT_EQ(eval("return get_seeds_total() + get_down_speed_total()"), "'00'");
}

TEST_F(DownloadControl, PauseNeedsTheRegisteredProject)
{
  vesta_test::CheckCapture::clear();
  EXPECT_EQ(eval("return pause_download(true)"), "false");
  EXPECT_EQ(eval("return pause_download(false)"), "false");
  EXPECT_EQ(logged("pause_download: no downloader project yet"), 2);

  PausableProject project;
  driver().nyloadProject = &project;
  EXPECT_EQ(eval("return pause_download(true)"), "false") << "not downloading: nothing to pause";
  project.state = NYD_STATE_DOWNLOADING;
  EXPECT_EQ(eval("return pause_download(true)"), "true");
  EXPECT_EQ(eval("return pause_download(false)"), "true");
  EXPECT_EQ(project.pauses.load(), 2);
  EXPECT_EQ(project.resumes.load(), 1);
  driver().nyloadProject = nullptr;
}

TEST_F(DownloadControl, WithoutADriver)
{
  delete app::downloader_project;
  app::downloader_project = nullptr;
  vesta_test::CheckCapture::clear();
  const struct
  {
    const char *code, *answer;
  } rows[] = {
    {"get_project()", "''"},        {"get_tag()", "''"},           {"get_version()", "''"},
    {"get_status()", "''"},         {"get_error()", "''"},         {"get_progress()", "0"},
    {"get_complete()", "false"},    {"get_use_release_candidate()", "false"},
    {"get_check_game_update()", "false"},                          {"get_local_game_version()", "''"},
    {"get_down_speed_total()", "''"}, {"get_up_speed_total()", "''"}, {"get_seeds_total()", "''"},
    {"get_p2p_seeds()", "''"},      {"pause_download(true)", "false"}, {"check_files()", "null"},
    {"set_tag(\"x\")", "null"},     {"set_project(\"x\")", "null"}, {"set_error(\"x\")", "null"},
    {"set_seeding_on(true)", "null"}, {"set_use_release_candidate(true)", "null"},
  };
  for (const auto &r : rows)
    EXPECT_EQ(eval(std::string("return ") + r.code), r.answer) << r.code;
  EXPECT_EQ(app::downloader_project, nullptr) << "only the start makes a driver";
  EXPECT_EQ(logged("pause_download: no downloader project yet"), 1);

  // The start makes the driver, and refuses to run it without a project.
  EXPECT_EQ(eval("return start_downloader_project()"), "false");
  ASSERT_NE(app::downloader_project, nullptr);
  EXPECT_EQ(logged("start_downloader_project: no project set"), 1);
  EXPECT_FALSE(app::downloader_project->started());
}

TEST_F(DownloadControl, StartAndCheckRunTheDriverThread)
{
  // Without a downloader the sequence makes the game folder and ends: enough to see that it ran.
  app::nyload = nullptr;
  eval("set_project(\"game\")");
  EXPECT_FALSE(NyFs::dirExists(NyPath(dir.path("game"))));
  EXPECT_EQ(eval("return start_downloader_project()"), "true");
  ASSERT_TRUE(driver().wait(10000));
  EXPECT_TRUE(NyFs::dirExists(NyPath(dir.path("game"))));

  // The check forgets the resume state, so that the next run checks every file, and runs again.
  dir.write("game/game.nyp.resume", "x");
  EXPECT_EQ(eval("return check_files()"), "null");
  ASSERT_TRUE(driver().wait(10000));
  EXPECT_FALSE(NyFs::fileExists(NyPath(dir.path("game/game.nyp.resume"))));
  EXPECT_TRUE(driver().started());
}

// With the default seeding, the sequence that completed the game keeps its thread in the seeding wait: a
// start then begins nothing, and the script is told so. The check ends that wait and its own sequence
// repairs and completes; after it a start runs again.
TEST_F(DownloadControl, AStartWhileTheDriverSeedsAnswersFalseAndTheCheckGoesOn)
{
  DataBlock cfg;
  cfg.setStr("nypMasterHost", "127.0.0.1:1"); // the download's CDN query stays on the loopback
  app::config = &cfg;
  struct Restore
  {
    ~Restore()
    {
      // the seeding wait ends only on the application's stop
      app::stop_evt.set();
      if (app::downloader_project)
        app::downloader_project->wait(10000);
      app::stop_evt.reset();
      app::config = nullptr;
    }
  } restore;
  std::filesystem::create_directories(dir.path("game"));
  dir.write("game/game.nyp", "d3:nypd7:project4:game7:version1:1ee");
  ScriptedProject &p = loader.project;
  NyEvent downloaded;
  p.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onFilesCheckDone(); };
  p.onDownload = [&](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = NYD_STATE_DOWNLOADING;
    cb->onProjectState(NYD_STATE_DOWNLOADING, NYD_STATE_IDLE);
    cb->onDownloadDone();
    self.state = NYD_STATE_SEEDING;
    cb->onProjectState(NYD_STATE_SEEDING, NYD_STATE_DOWNLOADING);
    downloaded.set();
  };
  auto seeding = [&] {
    DownloaderProject &d = driver();
    std::lock_guard<NyCriticalSection> l(d.proxy.proxyLock);
    return d.active() && d.complete.get() && d.proxy.current != nullptr;
  };
  eval("set_project(\"game\")");
  eval("set_check_game_update(false)");
  ASSERT_TRUE(driver().seedingOn.load()) << "seeding is the default";

  EXPECT_EQ(eval("return start_downloader_project()"), "true");
  ASSERT_TRUE(vesta_test::reached(seeding, 10000)) << "the fast check completed the game and the driver seeds";

  vesta_test::CheckCapture::clear();
  EXPECT_EQ(eval("return start_downloader_project()"), "false");
  EXPECT_EQ(logged("Couldn't start \"DownloaderProject routine\" thread because thread is still active"), 1);
  EXPECT_TRUE(seeding()) << "the seeding sequence goes on, the game complete";
  EXPECT_EQ(loader.registered.size(), 1u);

  EXPECT_EQ(eval("return check_files()"), "null");
  ASSERT_TRUE(downloaded.wait(10000)) << "the check's sequence did not download";
  ASSERT_TRUE(driver().wait(10000));
  p.join();
  EXPECT_TRUE(driver().complete.get());
  EXPECT_EQ(driver().error.get(), "");
  EXPECT_EQ(loader.registered.size(), 2u);
  EXPECT_EQ(p.commandList(), (std::vector<std::string>{"checkFilesFast", "download"}));

  // Nothing runs any more: the next start is a sequence of its own.
  EXPECT_EQ(eval("return start_downloader_project()"), "true");
  ASSERT_TRUE(vesta_test::reached(seeding, 10000));
  EXPECT_EQ(loader.registered.size(), 3u);
  EXPECT_EQ(p.commandList(), (std::vector<std::string>{"checkFilesFast", "download", "checkFilesFast"}));
}

// ---- the installed version, read by the service session

namespace
{
class LocalVersion : public DownloadControl
{
protected:
  void SetUp() override
  {
    DownloadControl::SetUp();
    app::nyvora2 = nyvora2_create_session(nullptr);
    ASSERT_NE(app::nyvora2, nullptr);
    std::filesystem::create_directories(dir.path("game"));
  }
  void TearDown() override
  {
    if (app::nyvora2)
      app::nyvora2->free();
    app::nyvora2 = nullptr;
    DownloadControl::TearDown();
  }
};
} // namespace

TEST_F(LocalVersion, FromTheGameFolder)
{
  // a version text that starts with a NUL
  static const char NUL_FIRST[] = "d3:nypd7:version4:\0" "1.2ee";
  EXPECT_EQ(eval("return get_local_game_version()"), "''") << "no project set";
  eval("set_project(\"game\")");
  EXPECT_EQ(eval("return get_local_game_version()"), "''") << "no description file";

  const struct
  {
    std::string content;
    const char *answer;
  } rows[] = {
    {"d3:nypd7:version7:1.0.2.3ee", "'1.0.2.3'"},
    {std::string(NUL_FIRST, sizeof(NUL_FIRST) - 1), "''"},
    {"d3:nypd7:version0:ee", "''"},
    {"d3:nypd7:versioni42eee", "'42'"},
    {"not a description", "''"},
  };
  for (const auto &r : rows)
  {
    dir.write("game/game.nyp", r.content);
    EXPECT_EQ(eval("return get_local_game_version()"), r.answer) << r.content;
  }
  dir.write("game/game.nyp", "d3:nypd7:version5:2.0.1ee");
  // the result survives another string call in the same expression
  EXPECT_EQ(eval("return get_local_game_version() + \"/\" + get_project()"), "'2.0.1/game'");
}
