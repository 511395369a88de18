// The demo pack as the launcher meets it: read through the launcher's file manager from the built image,
// its interface script compiled and run by the launcher's script machine with the launcher's API, and the
// names that tie the script and the scene together checked against each other.
#include "app.h"
#include "downloaderProject.h"
#include "fileManager.h"
#include "launcherGui.h"
#include "launcherScript.h"
#include "tests/driver/driverFakes.h"
#include "windowText.h"

#include "support/sceneHarness.h"

#include <vestaTest/logCapture.h>
#include <vestaTest/tempDir.h>

#include <coreUtil/localization.h>
#include <nyvora2/nyvora2Session.h>
#include <gui/ves_font.h>
#include <kernel/vestaProcess.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElemsExt.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>
#include <veGUISd/ves_guiSdBind.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string demo_pack_source(const std::string &name)
{
  std::ifstream in(std::string(DEMO_PACK_SRC) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string stream_text(MemGeneralLoadCB *s)
{
  if (!s)
    return std::string();
  return std::string((const char *)s->data(), (size_t)s->size());
}

std::vector<std::string> text_lines(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

struct SceneNames
{
  std::set<std::string> ids, handlers;
  std::vector<std::string> rootBehaviours;
};

void collect_scene_names(const DataBlock &blk, SceneNames &out)
{
  if (const char *id = blk.getStr("id", nullptr))
    out.ids.insert(id);
  for (const char *prop : {"on_click", "on_change"})
    if (const char *h = blk.getStr(prop, nullptr))
      out.handlers.insert(h);
  for (int i = 0; i < blk.blockCount(); i++)
    collect_scene_names(*blk.getBlock(i), out);
}

const DataBlock *find_by_id(const DataBlock &blk, const char *id)
{
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *b = blk.getBlock(i);
    if (strcmp(b->getStr("id", ""), id) == 0)
      return b;
    if (const DataBlock *found = find_by_id(*b, id))
      return found;
  }
  return nullptr;
}

class DemoPack : public testing::Test
{
protected:
  void SetUp() override
  {
    DataBlock::fatalOnMissingFile = false;
    DataBlock::fatalOnLoadFailed = false;
    vd_init_local_conv();
    vd_add_base_path("");
    app::return_code = 0;
    fm = new FileManager(DEMO_LAUNCHER_PACK);
  }
  void TearDown() override
  {
    script::shutdown();
    if (app::file_manager == fm)
      app::file_manager = nullptr;
    delete fm;
  }
  bool loadScene(DataBlock &blk)
  {
    MemGeneralLoadCB *s = fm->getFileHandle("gui.blk");
    return s && blk.loadFromStream(*s, nullptr, 128);
  }

  FileManager *fm = nullptr;
};
} // namespace

TEST_F(DemoPack, TheImageHoldsTheInterfaceOverTheLandedResources)
{
  // What the launcher's start reads by name, the landed files included; the design note and the demo
  // texts' own table stay out of the image.
  for (const char *name : {"app_properties.blk", "version.txt", "main.csv", "gameSpirV.ps50.shdump.bin", "script.nut",
         "gui.blk", "css.css", "fonts.blk", "fonts/demo.dynFont.blk", "fonts/DejaVuSans.ttf", "cursors.blk",
         "cursors/normal.dezo", "cursors/hand.dezo"})
  {
    MemGeneralLoadCB *s = fm->getFileHandle(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_GT(s->size(), 0) << name;
  }
  for (const char *name : {"README.md", "main-demo.csv", "app_properties-demo.blk"})
    EXPECT_EQ(fm->getFileHandle(name), nullptr) << name;

  // The landed properties with the demo's window size, where the video start reads it.
  {
    DataBlock props;
    MemGeneralLoadCB *s = fm->getFileHandle("app_properties.blk");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(props.loadFromStream(*s, nullptr, 128));
    EXPECT_STREQ(props.getStr("appId", ""), "halden_launcher");
    EXPECT_EQ(props.blockCountById(props.getNameId("video")), 1);
    const DataBlock *video = props.getBlockByName(props.getNameId("video"));
    ASSERT_NE(video, nullptr);
    EXPECT_STREQ(video->getStr("resolution", ""), "800 x 600");
  }

  EXPECT_EQ(stream_text(fm->getFileHandle("script.nut")), demo_pack_source("script.nut"));
  const std::string ttf = stream_text(fm->getFileHandle("fonts/DejaVuSans.ttf"));
  std::ifstream sys("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  EXPECT_EQ(ttf, std::string(std::istreambuf_iterator<char>(sys), {})) << "the system's DejaVu Sans";

  // One table: the landed rows, then the demo rows without their header.
  std::ifstream landedIn(std::string(VESTA_SOURCE_ROOT) + "/launcher/client/veslauncher/res/rovuza/main.csv");
  std::vector<std::string> want = text_lines(std::string(std::istreambuf_iterator<char>(landedIn), {}));
  std::vector<std::string> demo = text_lines(demo_pack_source("main-demo.csv"));
  ASSERT_FALSE(demo.empty());
  EXPECT_EQ(demo[0], want[0]) << "the same languages";
  want.insert(want.end(), demo.begin() + 1, demo.end());
  EXPECT_EQ(text_lines(stream_text(fm->getFileHandle("main.csv"))), want);

  // The fonts are read by the GUI base through the mounted image, under the pack's folder.
  DataBlock fonts;
  ASSERT_TRUE(fonts.load("rovuza/fonts.blk"));
  const DataBlock *bins = fonts.getBlockByName(fonts.getNameId("fontbins"));
  ASSERT_NE(bins, nullptr);
  EXPECT_STREQ(bins->getStr("font", ""), "rovuza/fonts/demo");
  DataBlock faces;
  ASSERT_TRUE(faces.load("rovuza/fonts/demo.dynFont.blk"));
  const DataBlock *base = faces.getBlockByName(faces.getNameId("baseFontData"));
  ASSERT_NE(base, nullptr);
  EXPECT_STREQ(base->getStr("baseFont", ""), "DejaVuSans.ttf");
}

TEST_F(DemoPack, TheSceneAndTheScriptNameEachOther)
{
  DataBlock scene;
  ASSERT_TRUE(loadScene(scene));
  SceneNames names;
  collect_scene_names(scene, names);

  // The objects the design note describes, and the ones the launcher's core reaches by id.
  for (const char *id : {"stateLabel", "progressBar", "speedLabel", "versionLabel", "installButton", "pauseButton",
         "playButton", "newsContainer", "newsSpinner", "moreNewsLink"})
    EXPECT_EQ(names.ids.count(id), 1u) << id;
  // The spinner is the container's own child, so numbering the news reaches every item before it.
  const DataBlock *container = find_by_id(scene, "newsContainer");
  ASSERT_NE(container, nullptr);
  EXPECT_NE(find_by_id(*container, "newsSpinner"), nullptr);
  const DataBlock *box = find_by_id(scene, "newsBox");
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->getStr("behaviour", ""), "ScrollBox");
  EXPECT_NE(find_by_id(*box, "newsContainer"), nullptr);
  EXPECT_STREQ(find_by_id(scene, "progressBar")->getStr("behaviour", ""), "progress");
  // "navigator" comes last on the root.
  const std::string rootBhv = scene.getStr("behaviour", "");
  EXPECT_EQ(rootBhv.size() >= 9 ? rootBhv.substr(rootBhv.size() - 9) : rootBhv, "navigator");

  // Every id the script reaches is in the scene.
  const std::string text = demo_pack_source("script.nut");
  const std::regex used(R"((?:find_element|setText)\(\s*\"([A-Za-z0-9_]+)\")"), news(R"(get_news\([^,]+,\s*\"([A-Za-z0-9_]+)\")");
  std::set<std::string> usedIds;
  for (const std::regex *re : {&used, &news})
    for (std::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it)
      usedIds.insert((*it)[1]);
  EXPECT_GE(usedIds.size(), 7u);
  for (const std::string &id : usedIds)
    EXPECT_EQ(names.ids.count(id), 1u) << "the script uses " << id;

  // The real machine compiles and runs the script with the launcher's API; the entry points and every
  // handler the scene names are functions of its root table.
  app::file_manager = fm;
  ASSERT_TRUE(script::init());
  EXPECT_EQ(app::return_code, 0);
  SdoradivObject *root = SdoradivVM::GetRootTable();
  ASSERT_NE(root, nullptr);
  std::set<std::string> functions(names.handlers);
  functions.insert({"onApplicationStart", "scriptWorkCycle", "onApplicationClose"});
  EXPECT_EQ(names.handlers, (std::set<std::string>{"onInstall", "onPause", "onPlay"}));
  for (const std::string &f : functions)
  {
    ASSERT_TRUE(root->Exists(f.c_str())) << f;
    EXPECT_EQ(root->GetValue(f.c_str()).GetType(), OT_CLOSURE) << f;
  }
}

TEST_F(DemoPack, ATextKeyGivenTwiceFailsTheMerge)
{
  vesta_test::TempDir dir("demo_pack_texts_");
  const std::string merge = std::string("python3 ") + VESTA_SOURCE_ROOT + "/launcher/tools/demo/pack/merge_texts.py ";
  dir.write("landed.csv", "Key;English;German\nlauncher_caption;Halden Launcher;Halden Launcher\n");
  struct Case
  {
    const char *name, *demo;
    bool ok;
  } cases[] = {
    {"new keys are appended", "Key;English;German\ndemo/title;Demo Game;Demo Game\n", true},
    {"a key of the landed table", "Key;English;German\nlauncher_caption;Other;Andere\n", false},
    {"a key twice in the demo table", "Key;English;German\na;1;1\na;2;2\n", false},
    {"other languages", "Key;English\ndemo/title;Demo Game\n", false},
  };
  for (const Case &c : cases)
  {
    dir.write("demo.csv", c.demo);
    std::remove(dir.path("out.csv").c_str());
    const std::string cmd = merge + dir.path("landed.csv") + " " + dir.path("demo.csv") + " " + dir.path("out.csv") + " 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()) == 0, c.ok) << c.name;
    std::ifstream out(dir.path("out.csv"));
    EXPECT_EQ(out.good(), c.ok) << c.name << ": no table is written on a failure";
  }
}

namespace
{
// The GUI host's find_element, which gui::init registers only once it has a driver's fonts and buffers.
SDInteger find_element_native(HSDORADIVVM v)
{
  const SDChar *id = nullptr;
  if (sd_gettop(v) < 2 || sd_gettype(v, 2) != OT_STRING || SD_FAILED(sd_getstring(v, 2, &id)))
    return sd_throwerror(v, "Incorrect function argument");
  push_vegui_object(v, gui::findElement(id));
  return 1;
}

void register_find_element(HSDORADIVVM v, const char *name)
{
  sd_pushstring(v, name, -1);
  sd_newclosure(v, find_element_native, 0);
  sd_setnativeclosurename(v, -1, name);
  sd_newslot(v, -3, SDFalse);
}

const script_internal::ApiEntry gui_api[] = {{"find_element", &register_find_element}};

// The demo script in the launcher's script machine over the project driver and a scripted downloader, on a
// scene of the objects whose state it sets, with a game installed in a scratch folder.
class DemoScript : public DemoPack
{
protected:
  void SetUp() override
  {
    DemoPack::SetUp();
    props.launcherDir = dir.root.c_str();
    app::properties = &props;
    app::exit_requested = false;
    app::nyload = &loader;
    loader.statsOk = false; // no traffic record of the session
    loader.project.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onFilesCheckDone(); };
    loader.project.onShutdown = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
      self.state = 0;
      cb->onProjectState(0, 6);
    };
    app::downloader_project = new DownloaderProject;
    // the design note's objects that the script enables, disables and writes; the state line takes its
    // text as a text area's value
    if (!vegui::get_gui_behaviour(vegui::get_gui_behaviour_id("textarea")))
      vegui::register_std_behaviour_text_area();
    ASSERT_TRUE(scene.load(R"(
box{ id:t="stateLabel" behaviour:t="textarea" }
box{ id:t="speedLabel" }
box{ id:t="versionLabel" }
box{ id:t="installButton" }
box{ id:t="pauseButton" }
box{ id:t="playButton" }
)"));
    gui_internal::control() = scene.scene.get();
    std::filesystem::create_directories(dir.path("game"));
    dir.write("game/game.nyp", "d3:nypd7:project4:game7:version1:1ee");
    // the pack's own texts, which the script compares the driver's status with
    ASSERT_TRUE(load_localization_table_from_csv_V2(fm->getFileHandle("main.csv"), "English"));
    app::file_manager = fm;
    script_internal::set_test_api(gui_api, 1);
    ASSERT_TRUE(script::init());
    register_vegui_script_classes();
  }
  void TearDown() override
  {
    script::shutdown();
    script_internal::set_test_api(nullptr, 0);
    shutdown_localization();
    gui_internal::control() = nullptr;
    if (app::downloader_project)
    {
      app::stop_evt.set();
      app::downloader_project->wait(10000);
      delete app::downloader_project;
      app::downloader_project = nullptr;
      app::stop_evt.reset();
    }
    loader.project.join();
    app::nyload = nullptr;
    app::exit_requested = false;
    app::properties = nullptr;
    DemoPack::TearDown();
  }
  bool start(bool withGame = true)
  {
    DataBlock cfg;
    if (withGame)
    {
      DataBlock *demo = cfg.addBlock("demo");
      demo->setStr("project", "game");
      demo->setStr("gameFolder", dir.path("game").c_str());
      demo->setStr("gameArgs", "-demo");
    }
    bool ok = false;
    return script::run_function("onApplicationStart", &ok, &cfg) && ok;
  }
  void cycle() { ASSERT_TRUE(script::run_function("scriptWorkCycle")); }
  bool enabled(const char *id)
  {
    vegui::Object *o = scene.byId(id);
    return o && !(o->stProps.stFlags & (vegui::OBJFLAG_DISABLED | vegui::OBJFLAG_PARENT_DISABLED));
  }
  bool playEnabled() { return enabled("playButton"); }
  std::string text(const char *id)
  {
    vegui::Object *o = scene.byId(id);
    const char *t = o ? o->props.getProp(vegui::PROPID_TEXT) : nullptr;
    return t ? t : "";
  }
  // A click on a button: the handler the scene names for it, called with the button.
  void click(const char *handler, const char *id) { ASSERT_TRUE(script::run_function(handler, scene.byId(id))); }
  // The sequence ended, and the downloader's threads with it.
  void settle()
  {
    ASSERT_TRUE(app::downloader_project->wait(10000));
    loader.project.join();
  }

  vesta_test::TempDir dir{"demo_script_"};
  AppProperties props;
  RecordingDownloader loader;
  vegui_test::SceneHarness scene;
};
} // namespace

// Play is held by the action itself: with the driver's sequence start held back, as on a loaded machine,
// Play stays greyed and a click on it starts nothing for as many of the script's cycles as the start takes;
// once the action has ended Play is enabled again and starts the game.
TEST_F(DemoScript, PlayIsHeldByTheActionWhateverItsStartTakes)
{
  // The installed game is checked at once, and reads ready.
  ASSERT_TRUE(start());
  settle();
  cycle();
  ASSERT_TRUE(app::downloader_project->complete.get());
  EXPECT_TRUE(playEnabled());

  {
    HeldSequenceStart held;
    click("onInstall", "installButton");
    for (int i = 0; i < 4; i++)
    {
      cycle();
      EXPECT_FALSE(playEnabled()) << "cycle " << i;
      click("onPlay", "playButton");
      EXPECT_FALSE(app::exit_requested) << "Play during the action, cycle " << i;
      EXPECT_STREQ(props.executeOnExit.str(), "") << "cycle " << i;
    }
    EXPECT_TRUE(held.begun().wait(10000));
    cycle();
    EXPECT_FALSE(playEnabled()) << "the thread has begun";
    held.release();
    settle();
  }
  cycle();
  EXPECT_TRUE(playEnabled());
  EXPECT_EQ(loader.project.commandList(), (std::vector<std::string>{"checkFilesFast", "shutdown", "checkFilesFast", "shutdown"}));
  // the game's program, which Play checks before the launcher closes
  std::filesystem::create_directories(dir.path("game/bin"));
  dir.write("game/bin/game", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(dir.path("game/bin/game"), std::filesystem::perms(0755));
  click("onPlay", "playButton");
  EXPECT_TRUE(app::exit_requested);
  EXPECT_EQ(std::string(props.executeOnExit.str()), dir.path("game") + "/bin/game");
  EXPECT_EQ(props.executeOnExitArgs, "-demo");
}

// The speed line shows while bytes arrive and only then: paused (the last figures may still name a speed)
// or with none arriving it is empty, and it comes back on resume.
TEST_F(DemoScript, TheSpeedLineShowsOnlyWhileBytesArrive)
{
  ASSERT_TRUE(start());
  settle();
  // The action runs while its start is held, and nothing but this test writes the driver's figures.
  HeldSequenceStart held;
  click("onInstall", "installButton");
  DownloaderProject &d = *app::downloader_project;
  d.status = loc_text("nyvora/downloading") + " 512.0KB/s, ETA: 1m:2s";
  d.progress = 42;
  struct Case
  {
    const char *name, *speed;
    bool paused;
    const char *state, *line;
  } cases[] = {
    {"bytes arrive", "512.0KB/s", false, "Downloading 42%", "512.0KB/s, seeds 2"},
    {"none arrive", "0", false, "Downloading 42%", ""},
    {"just paused, the last figures still moving", "512.0KB/s", true, "Paused 42%", ""},
    {"paused", "0", true, "Paused 42%", ""},
    {"resumed", "1.5MB/s", false, "Downloading 42%", "1.5MB/s, seeds 2"},
  };
  bool paused = false;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    DownloaderProject::NetStats ns;
    ns.downTotal = c.speed;
    ns.p2pSeeds = 2;
    d.netStats = ns;
    if (c.paused != paused)
    {
      ASSERT_TRUE(script::run_function("onPause", scene.byId("pauseButton")));
      paused = c.paused;
      EXPECT_EQ(loader.project.paused, paused);
    }
    cycle();
    EXPECT_EQ(text("stateLabel"), c.state);
    EXPECT_EQ(text("speedLabel"), c.line);
  }
}

// Once the check is done the window shows the download, at 0 % too; while no download server answers it says so
// in the launcher's words, and the download is back in the window once one does.
TEST_F(DemoScript, TheWindowShowsTheDownloadAndTheServersNotAnswering)
{
  ASSERT_TRUE(start());
  settle();
  HeldSequenceStart held;
  click("onInstall", "installButton");
  DownloaderProject &d = *app::downloader_project;
  struct Case
  {
    const char *name;
    std::string status;
    int progress;
    std::string state;
  } cases[] = {
    {"the download begun, no byte yet", loc_text("nyvora/downloading"), 0, "Downloading 0%"},
    {"no server answers", loc_text("nyvora/no_servers"), 0, loc_text("nyvora/no_servers")},
    {"one answers again", loc_text("nyvora/downloading") + " 1.0MB/s, ETA: 10s", 3, "Downloading 3%"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    d.status = c.status;
    d.progress = c.progress;
    DownloaderProject::NetStats ns;
    ns.downTotal = "0";
    d.netStats = ns;
    cycle();
    EXPECT_EQ(text("stateLabel"), c.state);
  }
}

// Every status the launcher sets has its place in the window, in each language: the check, the download and
// an error have the window's own words; every other step is told in the launcher's words as they stand, and
// none falls through to "Checking files". The files being written to the disk are told until the wait ends.
TEST_F(DemoScript, EveryStatusOfTheLauncherHasItsPlaceInTheWindow)
{
  ASSERT_TRUE(start());
  settle();
  HeldSequenceStart held;
  click("onInstall", "installButton");
  DownloaderProject &d = *app::downloader_project;
  // The statuses: every key of the landed table that is no error text.
  std::ifstream landedIn(std::string(VESTA_SOURCE_ROOT) + "/launcher/client/veslauncher/res/rovuza/main.csv");
  std::vector<std::string> keys;
  for (const std::string &line : text_lines(std::string(std::istreambuf_iterator<char>(landedIn), {})))
    if (line.rfind("nyvora/", 0) == 0 && line.rfind("nyvora/err_", 0) != 0)
      keys.push_back(line.substr(0, line.find(';')));
  for (const char *k : {"nyvora/state_syncing", "nyvora/looking_for_updates", "nyvora/connecting", "nyvora/no_files_on_servers",
         "nyvora/finishing", "nyvora/downloading_nyp", "nyvora/patch_tex"})
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  // a start that has said nothing yet shows the check that comes
  const std::set<std::string> checking = {"nyvora/checking_files", "nyvora/download_complete"};
  for (const char *lang : {"English", "German"})
  {
    SCOPED_TRACE(lang);
    shutdown_localization();
    ASSERT_TRUE(load_localization_table_from_csv_V2(fm->getFileHandle("main.csv"), lang));
    const std::string checkingText = loc_text("demo/checking");
    for (const std::string &key : keys)
    {
      SCOPED_TRACE(key);
      d.status = loc_text(key.c_str());
      d.progress = 37;
      cycle();
      const std::string state = text("stateLabel");
      if (key == "nyvora/error")
        EXPECT_EQ(state.rfind(loc_text("demo/error"), 0), 0u) << state;
      else if (key == "nyvora/downloading")
        EXPECT_EQ(state, loc_text("demo/downloading") + " 37%");
      else if (checking.count(key))
        EXPECT_EQ(state, checkingText);
      else
      {
        EXPECT_NE(state, checkingText);
        EXPECT_EQ(state, loc_text(key.c_str()));
      }
    }
    // The files being written, and after the wait what the run does then (here nothing is missing).
    d.proxy.onDiskWait(true);
    cycle();
    EXPECT_EQ(text("stateLabel"), loc_text("nyvora/state_syncing"));
    d.proxy.onDiskWait(false);
    cycle();
    EXPECT_EQ(text("stateLabel"), loc_text("nyvora/finishing"));
  }
}

// With seeding on (the launcher's default, which the demo turns off) the finished action's sequence keeps
// seeding: an Update click then starts nothing, the script is told so, and the window reads ready with
// Update and Play enabled, not busy.
TEST_F(DemoScript, ARefusedUpdateLeavesTheWindowReady)
{
  ASSERT_TRUE(start());
  settle();
  DownloaderProject &d = *app::downloader_project;
  d.seedingOn = true;
  click("onInstall", "installButton");
  // The driver thread reaches the seeding wait without an event of its own: polled, with a bound.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto seeding = [&] {
    std::lock_guard<NyCriticalSection> l(d.proxy.proxyLock);
    return d.active() && d.complete.get() && d.proxy.current != nullptr;
  };
  while (!seeding() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(seeding());
  cycle();
  ASSERT_EQ(text("stateLabel"), loc_text("demo/ready"));

  click("onInstall", "installButton");
  cycle();
  EXPECT_EQ(text("stateLabel"), loc_text("demo/ready"));
  EXPECT_TRUE(enabled("installButton"));
  EXPECT_TRUE(playEnabled());
  EXPECT_TRUE(seeding());
  EXPECT_EQ(loader.project.commandList(), (std::vector<std::string>{"checkFilesFast", "shutdown", "checkFilesFast"}));
}

// An installed game whose manifest a cut left only as the previous one: the first start, with no manifest
// service at hand, reads ready with the installed version, without a click.
TEST_F(DemoScript, AGameWithOnlyItsPreviousManifestIsReadyAtTheFirstStart)
{
  std::filesystem::rename(dir.path("game/game.nyp"), dir.path("game/game_old.nyp"));
  ASSERT_TRUE(start());
  settle();
  EXPECT_EQ(loader.project.commandList(), (std::vector<std::string>{"checkFilesFast", "shutdown"}));
  // The installed version is read from the game folder's manifest through the session.
  INyvora2Session *session = nyvora2_create_session(nullptr);
  ASSERT_TRUE(session);
  app::nyvora2 = session;
  cycle();
  app::nyvora2 = nullptr;
  session->free();
  EXPECT_EQ(text("stateLabel"), loc_text("demo/ready"));
  EXPECT_EQ(text("versionLabel"), loc_text("demo/installed_version") + " 1");
  EXPECT_TRUE(playEnabled());
  EXPECT_TRUE(std::filesystem::exists(dir.path("game/game.nyp")));
  EXPECT_TRUE(std::filesystem::exists(dir.path("game/game_old.nyp")));
}

// A config.blk without the demo's game (one that did not load gives the empty block): an Install click
// starts nothing, the script is told so, and the window says why instead of a check that never comes.
TEST_F(DemoScript, AStartWithoutAGameSaysWhy)
{
  ASSERT_TRUE(start(false));
  cycle();
  EXPECT_EQ(text("stateLabel"), loc_text("demo/not_installed"));
  click("onInstall", "installButton");
  for (int i = 0; i < 3; i++)
    cycle();
  EXPECT_EQ(text("stateLabel"), loc_text("demo/no_game"));
  EXPECT_NE(text("stateLabel").find("config.blk"), std::string::npos);
  EXPECT_TRUE(enabled("installButton"));
  EXPECT_FALSE(playEnabled());
  EXPECT_FALSE(app::downloader_project->started());
  EXPECT_TRUE(loader.project.commandList().empty());
}

// Play's own refusal goes through the same shortening: a game deep in the disk shows its program's name and
// the remedy; the log has the whole text.
TEST_F(DemoScript, PlayOnAGameDeepInTheDiskShowsTheProgramShortened)
{
  ASSERT_TRUE(start());
  settle();
  cycle();
  ASSERT_TRUE(playEnabled());
  std::string deep = dir.path("game");
  while (deep.size() < 250)
    deep += "/library" + std::to_string(deep.size());
  app::downloader_project->downloadFolder = NyPath(deep.c_str());
  LogCapture log;
  click("onPlay", "playButton");
  cycle();
  EXPECT_FALSE(app::exit_requested);
  const window_text::ShownText t = loc_text_with_paths("nyvora/err_game_missing", {deep + "/bin/game"}, deep);
  const std::string &whole = t.whole;
  ASSERT_NE(t.shown, whole);
  EXPECT_EQ(text("stateLabel"), loc_text("demo/error") + " " + t.shown);
  EXPECT_NE(text("stateLabel").find("/bin/game is missing. Install the game again."), std::string::npos);
  EXPECT_EQ(log.count("The game cannot start: " + whole), 1);
}

namespace
{
// A repair of the installed game whose download ends with an error and then goes on reporting, as the
// downloader does on its way out: the states, figures and progress that follow reach the running action.
class DemoScriptError : public DemoScript
{
protected:
  void SetUp() override
  {
    DemoScript::SetUp();
    cfg.setStr("nypMasterHost", "127.0.0.1:1"); // the CDN set-up is refused at once, on this machine
    app::config = &cfg;
  }
  void TearDown() override
  {
    DemoScript::TearDown();
    app::config = nullptr;
  }
  // The error with its description, then the late reports.
  void failWith(int32_t code, const std::string &desc)
  {
    ASSERT_TRUE(start());
    settle();
    loader.project.runInline = true;
    loader.project.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onBrokenFiles(nullptr); };
    loader.project.onDownload = [code, desc](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
      self.state = NYD_STATE_CHECKING;
      cb->onProjectState(NYD_STATE_CHECKING, NYD_STATE_IDLE);
      self.errorDesc = desc;
      cb->onError(code);
      self.state = NYD_STATE_DOWNLOADING;
      cb->onProjectState(NYD_STATE_DOWNLOADING, NYD_STATE_CHECKING);
      Nyvora2DownloaderNetStatus st;
      st.p2pDownloadSpeed = 1048576;
      st.eta = 60;
      cb->onNetworkStatus(&st);
      cb->onProgress(40.f);
      cb->onProjectState(NYD_STATE_CHECKING, NYD_STATE_DOWNLOADING);
    };
    click("onInstall", "installButton");
    settle();
    cycle();
  }

  DataBlock cfg;
};
} // namespace

namespace
{
// The demo script over a repair of the installed game, with the CDN set-up refused at once on this machine.
class DemoScriptRepair : public DemoScript
{
protected:
  void SetUp() override
  {
    DemoScript::SetUp();
    cfg.setStr("nypMasterHost", "127.0.0.1:1");
    app::config = &cfg;
  }
  void TearDown() override
  {
    DemoScript::TearDown();
    app::config = nullptr;
  }
  DataBlock cfg;
};
} // namespace

// A repair whose written files take long to reach the disk: while the run waits for them the window says so,
// Play stays greyed, and the run's end reads "Ready".
TEST_F(DemoScriptRepair, FilesSlowToReachTheDiskAreToldThenTheGameIsReady)
{
  ASSERT_TRUE(start());
  settle();
  NyEvent waiting, goOn;
  loader.project.onCheck = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &) { cb->onBrokenFiles(nullptr); };
  loader.project.onDownload = [&](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = NYD_STATE_DOWNLOADING;
    cb->onProjectState(NYD_STATE_DOWNLOADING, NYD_STATE_IDLE);
    Nyvora2DownloaderNetStatus st;
    st.wanted = st.toDownload = 1000;
    cb->onNetworkStatus(&st);
    st.downloaded = 1000;
    st.toDownload = 0;
    self.setNet(st);
    cb->onProgress(100.f);
    cb->onDiskWait(true);
    waiting.set();
    goOn.wait(-1);
    cb->onDiskWait(false);
    cb->onDownloadDone();
  };
  click("onInstall", "installButton");
  ASSERT_TRUE(waiting.wait(10000));
  for (int i = 0; i < 2; i++)
  {
    cycle();
    EXPECT_EQ(text("stateLabel"), loc_text("nyvora/state_syncing"));
    EXPECT_FALSE(playEnabled());
  }
  goOn.set();
  settle();
  cycle();
  EXPECT_EQ(text("stateLabel"), loc_text("demo/ready"));
  EXPECT_TRUE(playEnabled());
}

// An error stands until the user acts: the states after it (here checking, then downloading with a speed)
// replace neither the error nor its text, and Install is offered again.
TEST_F(DemoScriptError, AnErrorStandsOverTheStatesThatFollowIt)
{
  const std::string game = dir.path("game");
  failWith(NYD_ERR_ACCESS, game);
  DownloaderProject &d = *app::downloader_project;
  EXPECT_EQ(d.status.get(), loc_text("nyvora/error"));
  EXPECT_EQ(text("stateLabel"), loc_text("demo/error") + " " + loc_text_with_arg("nyvora/err_access_rights", game.c_str()));
  EXPECT_EQ(text("speedLabel"), "");
  EXPECT_TRUE(enabled("installButton"));
  const std::vector<std::string> commands = loader.project.commandList();
  EXPECT_EQ(commands.back(), "download");
  // Install again starts a new run, which the error no longer covers.
  loader.project.onDownload = [](INyvora2DownloaderProjectCB *cb, ScriptedProject &self) {
    self.state = NYD_STATE_CHECKING;
    cb->onProjectState(NYD_STATE_CHECKING, NYD_STATE_IDLE);
    cb->onDownloadDone();
  };
  click("onInstall", "installButton");
  settle();
  cycle();
  EXPECT_EQ(text("stateLabel"), loc_text("demo/ready"));
}

// The window names what the downloader knows: a link it refused is told as that link, not as the disk.
TEST_F(DemoScriptError, ARefusedLinkIsToldByItsName)
{
  const std::string game = dir.path("game"), link = game + "/data";
  failWith(NYD_ERR_DISK, "Link " + link + " leads out of the install folder " + game);
  EXPECT_EQ(text("stateLabel"), loc_text("demo/error") + " " + loc_text_with_args("nyvora/err_link_out", {link.c_str(), game.c_str()}));
  EXPECT_EQ(text("stateLabel").find(loc_text("nyvora/err_disk_msg")), std::string::npos);
  EXPECT_TRUE(enabled("installButton"));
}

// A deep path in the error is shown shortened, so that the words after it show too, whatever blanks its
// folders' names hold; the log has it whole.
TEST_F(DemoScriptError, ADeepPathIsShownShortenedAndLoggedWhole)
{
  const std::string game = dir.path("game");
  std::string link = game + "/data/Halden Studio Games Collection";
  while (link.size() < game.size() + 200)
    link += "/Demo Game  Edition " + std::to_string(link.size());
  link += "/Game Files";
  LogCapture log;
  failWith(NYD_ERR_DISK, "Link " + link + " leads out of the install folder " + game);
  const std::string whole = loc_text_with_args("nyvora/err_link_out", {link.c_str(), game.c_str()});
  const std::string shown = loc_text_with_paths("nyvora/err_link_out", {link, game}, game).shown;
  ASSERT_NE(shown, whole);
  EXPECT_EQ(text("stateLabel"), loc_text("demo/error") + " " + shown);
  EXPECT_NE(text("stateLabel").find("/Game Files leads out of the game folder"), std::string::npos);
  EXPECT_NE(text("stateLabel").find("/game/"), std::string::npos) << "the game folder's name stays";
  EXPECT_EQ(log.count("Error, shown with its paths shortened: " + whole), 1) << "once, however many cycles show it";
  cycle();
  EXPECT_EQ(log.count("Error, shown with its paths shortened: " + whole), 1);
}

// An error whose code the launcher has no text of its own for still reads as an error with a text.
TEST_F(DemoScriptError, AnErrorWithoutATextOfItsOwnHasTheGeneralOne)
{
  failWith(42, "");
  EXPECT_EQ(text("stateLabel"), loc_text("demo/error") + " " + loc_text("nyvora/err_unknown"));
  // Even an error text that the script itself emptied.
  app::downloader_project->error = std::string();
  cycle();
  EXPECT_EQ(text("stateLabel"), loc_text("demo/error") + " " + loc_text("nyvora/err_unknown"));
}

// Play checks that the game can start before the launcher closes: a program that is missing, may not be
// run, or lies on a disk mounted noexec keeps the window open with the reason; one that can run starts.
TEST_F(DemoScript, PlayOnAGameThatCannotStartKeepsTheWindow)
{
  ASSERT_TRUE(start());
  settle();
  cycle();
  ASSERT_TRUE(playEnabled());
  const std::string bin = dir.path("game/bin"), program = bin + "/game";
  std::filesystem::create_directories(bin);
  auto play = [&](const std::string &why) {
    app::exit_requested = false;
    click("onPlay", "playButton");
    cycle();
    if (why.empty())
    {
      EXPECT_TRUE(app::exit_requested);
      EXPECT_EQ(std::string(props.executeOnExit.str()), program);
      return;
    }
    EXPECT_FALSE(app::exit_requested);
    EXPECT_STREQ(props.executeOnExit.str(), "");
    EXPECT_EQ(text("stateLabel"), loc_text("demo/error") + " " + why);
    EXPECT_TRUE(playEnabled());
  };
  {
    SCOPED_TRACE("no program");
    play(loc_text_with_arg("nyvora/err_game_missing", program.c_str()));
  }
  {
    SCOPED_TRACE("a program without execute bits (refused even to root)");
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(program, std::filesystem::perms(0644));
    play(loc_text_with_arg("nyvora/err_game_not_executable", program.c_str()));
  }
  {
    SCOPED_TRACE("a program that can start");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    play("");
  }
  // The same program on a disk that runs none: the mount needs root, and is cheap and undone at once.
  if (mount("tmpfs", bin.c_str(), "tmpfs", MS_NOEXEC, "size=64k") != 0)
    GTEST_SKIP() << "no noexec mount here (" << strerror(errno) << "); the other causes were checked";
  struct Unmount
  {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{bin};
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  props.executeOnExit = "";
  SCOPED_TRACE("a program on a disk mounted noexec");
  play(loc_text_with_arg("nyvora/err_game_noexec", program.c_str()));
}

namespace
{
// The pack's scene in the launcher's GUI host, with the pack's fonts, laid out as the window lays it out
// (800 x 600), no driver needed: only the text areas' lines are looked at.
class DemoLayout : public DemoPack
{
protected:
  void SetUp() override
  {
    DemoPack::SetUp();
    init_main_thread_id();
    app::file_manager = fm;
    DataBlock fonts;
    ASSERT_TRUE(fonts.load("rovuza/fonts.blk"));
    StdGuiRender::init_fonts(fonts);
    ASSERT_GE(StdGuiRender::get_font_id("demo_text"), 0);
    ASSERT_TRUE(script::init());
    register_vegui_script_classes();
    // the host registers the standard elements and behaviours itself, over none of a test scene's
    vegui_test::reset_test_registries();
    gui_internal::select_viewer();
    scene = gui_internal::control();
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->root, nullptr);
    settle();
  }
  void TearDown() override
  {
    gui::shutdown();
    vegui_test::reset_test_registries();
    StdGuiRender::close_fonts();
    shutdown_localization();
    DemoPack::TearDown();
  }
  void settle()
  {
    for (int i = 0; i < 4; i++)
    {
      scene->act(0.01f);
      scene->beforeRender();
      if (vegui_test::SceneHarness::createElems(scene->root))
      {
        scene->markChanged();
        scene->beforeRender();
      }
    }
  }
  // Where the element of an id lies.
  struct Box
  {
    int x0, y0, x1, y1;
  };
  Box box(const char *id)
  {
    vegui::Object *o = gui::findElement(id);
    EXPECT_TRUE(o && o->rendElem) << id;
    if (!o || !o->rendElem)
      return {0, 0, 0, 0};
    const vegui::IRenderElem *re = o->rendElem;
    return {re->x, re->y, re->x + re->width, re->y + re->height};
  }

  vegui::ObjScene *scene = nullptr;
};

std::vector<std::string> words(const std::string &text)
{
  std::vector<std::string> w;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    w.push_back(word);
  return w;
}
} // namespace

// Every error text of the launcher's table (so that new ones are covered) and the demo's own, in English
// and German, with game folders of 60 to 240 characters named as users name them and a file deep in it,
// the paths shortened as values and the text built from them, as the state line shows
// it: every word is there whole, in its order (the file's name, the cause and the remedy), and the last
// line ends inside the window and above the progress bar.
TEST_F(DemoLayout, TheWholeErrorIsReadableInTheWindow)
{
  std::ifstream landedIn(std::string(VESTA_SOURCE_ROOT) + "/launcher/client/veslauncher/res/rovuza/main.csv");
  // The state told while no download server answers stands on the same line (here with the error's word before it).
  std::vector<std::string> keys{"demo/no_game", "nyvora/no_servers", "nyvora/no_files_on_servers"};
  for (const std::string &line : text_lines(std::string(std::istreambuf_iterator<char>(landedIn), {})))
    if (line.rfind("nyvora/err", 0) == 0)
      keys.push_back(line.substr(0, line.find(';')));
  ASSERT_GE(keys.size(), 25u);
  // A plain folder of 60 characters (with a blank in it), one as deep as users make them, folders named as
  // users name them (several blanks, a last name that is a phrase) of 150 and of 240 characters, and a last
  // name of 120 characters with no blank.
  const std::string plain = "/home/a-player-with-a-long-name/Games/Halden Demo/DemoGame-1";
  ASSERT_EQ(plain.size(), 60u);
  std::string deep = "/home/player";
  for (int i = 0; deep.size() < 240; i++)
    deep += "/LibraryFolder" + std::to_string(i);
  auto named = [](size_t size) {
    const std::string games = "/Halden Studio Games Collection/Installed Titles/Demo Game Complete Edition/Game Files/Halden Game";
    std::string p = "/home/player/My Games";
    for (int i = 0; p.size() + games.size() < size; i++)
      p += "/Library  Folder " + std::to_string(i);
    return p + games;
  };
  const std::string named150 = named(150), named240 = named(240);
  ASSERT_GE(named150.size(), 150u);
  ASSERT_GE(named240.size(), 240u);
  std::string longName = "/srv/";
  for (int i = 0; longName.size() < 125; i++)
    longName += "Halden-Spiele-Edition-" + std::to_string(i);
  longName.resize(125);
  vegui::Object *state = gui::findElement("stateLabel");
  ASSERT_NE(state, nullptr);
  const Box area = box("stateLabel"), bar = box("progressBar"), speed = box("speedLabel"), version = box("versionLabel"),
            install = box("installButton");
  // The layout itself: nothing overlaps, top to bottom.
  EXPECT_LE(area.y1, std::min(bar.y0, speed.y0));
  EXPECT_LE(std::max(bar.y1, speed.y1), version.y0);
  EXPECT_LE(version.y1, install.y0);
  EXPECT_LE(install.y1, 600);
  EXPECT_LE(area.x1, 800);

  size_t longest[2] = {0, 0};
  const char *langs[] = {"English", "German"};
  for (int l = 0; l < 2; l++)
  {
    shutdown_localization();
    ASSERT_TRUE(load_localization_table_from_csv_V2(fm->getFileHandle("main.csv"), langs[l]));
    const std::string games[] = {plain, deep, named150, named240, longName};
    const size_t n = std::size(games);
    for (size_t i = 0; i < keys.size() * n; i++)
    {
      const std::string &key = keys[i / n], &game = games[i % n];
      // The file where the text names one, the game folder where it names a second place.
      const std::string file = game + "/data/textures/terrain/m006.bin";
      const std::string text = loc_text("demo/error") + " " + loc_text_with_paths(key.c_str(), {file, game}, game).shown;
      SCOPED_TRACE(std::string(langs[l]) + ": " + text);
      longest[l] = std::max(longest[l], text.size());
      vegui::set_value_str(state, text.c_str());
      settle();
      auto *re = dynamic_cast<vegui::RendElemTextArea *>(state->rendElem);
      ASSERT_NE(re, nullptr);
      ASSERT_FALSE(re->lines.empty());
      std::string shown;
      int bottom = re->y + re->paddingT, right = 0;
      for (const vegui::RendElemTextArea::TextLines *line : re->lines)
      {
        int x = re->x + line->x;
        for (const vegui::RendElemTextArea::TextChunk *c : line->chunks)
        {
          shown += c->text ? c->text : "";
          x += c->width;
        }
        shown += " ";
        right = std::max(right, x);
        bottom += line->height + 2;
      }
      EXPECT_EQ(words(shown), words(text)) << "no word cut or lost";
      // The last line is drawn whole: the element cuts a line that the next would pass its bottom with.
      EXPECT_LE(bottom, area.y1) << re->lines.size() << " lines";
      EXPECT_LE(right, area.x1);
    }
  }
  EXPECT_GT(longest[0], 200u) << "the longest texts were laid out";
  EXPECT_GT(longest[1], 200u);
}
