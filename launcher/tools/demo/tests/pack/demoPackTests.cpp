// The demo pack as the launcher meets it: read through the launcher's file manager from the built image,
// its interface script compiled and run by the launcher's script machine with the launcher's API, and the
// names that tie the script and the scene together checked against each other.
#include "app.h"
#include "fileManager.h"
#include "launcherScript.h"

#include <vestaTest/tempDir.h>

#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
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
