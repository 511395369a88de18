#include "startupTestUtil.h"
#include <startup/vestaSettings.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>

namespace
{
DataBlock *blk_from_text(DataBlock &b, const std::string &text)
{
  EXPECT_TRUE(b.loadText(text.c_str(), int(text.size()))) << text << "\n" << (Captures::fatals.empty() ? "" : Captures::fatals.back());
  return &b;
}

std::string to_text(const DataBlock &b)
{
  DynamicMemGeneralSaveCB cwr(tmpmem, 0, 256);
  b.saveToTextStream(cwr);
  return std::string((const char *)cwr.data(), size_t(cwr.size()));
}

void expect_same(const DataBlock &got, const std::string &expected_text)
{
  DataBlock expected;
  blk_from_text(expected, expected_text);
  EXPECT_EQ(to_text(got), to_text(expected));
}

bool robust_anywhere(const DataBlock &b)
{
  if (b.isRobustLoad())
    return true;
  for (int i = 0; i < b.blockCount(); i++)
    if (robust_anywhere(*b.getBlock(i)))
      return true;
  return false;
}

struct SettingsTest : testing::Test
{
  Captures cap;
  ScratchDir dir;
  VestaSettingsBlkHolder holder;
  void SetUp() override { CommandLine::set({}); }
  DataBlock &stg() { return *get_settings_blk(); }
};
} // namespace

TEST(SettingsMerge, OverrideAllReplacesEveryParamOfTheSourceNames)
{
  Captures cap;
  DataBlock target, source;
  blk_from_text(target, "a:i=1; x:i=1; b:i=2; x:i=2; x:i=3; s{ q:i=1; keep:i=1; }");
  blk_from_text(source, "x:i=10; x:i=11; s{ q:i=5; r:i=6; } n{ z:i=1; } s{ w:i=7; }");
  merge_data_block(&target, &source, blkmerge::OverrideAll());
  expect_same(target, "a:i=1; b:i=2; x:i=10; x:i=11; s{ keep:i=1; q:i=5; r:i=6; w:i=7; } n{ z:i=1; }");
  EXPECT_TRUE(Captures::fatals.empty());
}

TEST(SettingsMerge, EveryParamTypeIsCopied)
{
  Captures cap;
  const std::string all = "s:t=\"str\" i:i=-3; r:r=0.5; p2:p2=1,2; p3:p3=1,2,3; p4:p4=1,2,3,4; ip2:ip2=1,2; ip3:ip3=1,2,3; "
                          "b:b=yes; c:c=1,2,3,4; m:m=[[1,0,0] [0,1,0] [0,0,1] [4,5,6]] l:i64=-5000000000";
  DataBlock source, added, set;
  blk_from_text(source, all);
  for (int i = 0; i < source.paramCount(); i++)
  {
    addOverrideParam(&added, &source, i, false);
    addOverrideParam(&set, &source, i, true);
  }
  expect_same(added, all);
  expect_same(set, all);

  DataBlock renamed;
  addOverrideParam(&renamed, &source, 1, false, "other");
  expect_same(renamed, "other:i=-3");

  // the setter replaces the first param of the name, the adder appends
  DataBlock twice;
  blk_from_text(twice, "i:i=1; i:i=2");
  addOverrideParam(&twice, &source, 1, true);
  expect_same(twice, "i:i=-3; i:i=2");
  addOverrideParam(&twice, &source, 1, false);
  expect_same(twice, "i:i=-3; i:i=2; i:i=-3");
}

TEST(SettingsMerge, RestrictedCopyWritesOnlyAllowedNames)
{
  Captures cap;
  struct Case
  {
    const char *what, *target, *override_blk, *expected;
  } cases[] = {
    {"allowed names only", "__allowedConfigOverrides{ a:i=0; s{ b:t=\"any\" } } a:i=1; c:i=1",
      "__allow_force_apply_all:b=no; a:i=5; c:i=7; s{ b:i=8; d:i=9; } t{ e:i=1; }",
      "__allowedConfigOverrides{ a:i=0; s{ b:t=\"any\" } } a:i=5; c:i=1; s{ b:i=8; }"},
    {"all params of a level", "__allowedConfigOverrides{ s{ __allow_all_params:b=yes; } } s{ b:i=1; }",
      "__allow_force_apply_all:b=no; s{ b:i=8; d:i=9; u{ w:i=1; } }",
      "__allowedConfigOverrides{ s{ __allow_all_params:b=yes; } } s{ b:i=8; d:i=9; }"},
    {"no allowed block", "a:i=1", "__allow_force_apply_all:b=no; a:i=5; s{ b:i=1; }", "a:i=1"},
    {"forcing on", "__allowedConfigOverrides{ } a:i=1", "a:i=5; s{ b:i=1; }",
      "__allowedConfigOverrides{ } a:i=5; s{ b:i=1; }"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    DataBlock target, ovr;
    blk_from_text(target, c.target);
    blk_from_text(ovr, c.override_blk);
    vgs_apply_config_blk_ex(&target, &ovr, true, false);
    expect_same(target, c.expected);
  }
}

TEST(SettingsMerge, KeepCopyStoresTheOverride)
{
  Captures cap;
  DataBlock target, ovr;
  blk_from_text(target, "a:i=1; originalConfigBlk{ stale:i=1; }");
  blk_from_text(ovr, "a:i=2; s{ b:i=3; }");
  vgs_apply_config_blk_ex(&target, &ovr, true, true);
  const DataBlock *copy = target.getBlockByName(target.getNameId("originalConfigBlk"));
  ASSERT_NE(copy, nullptr);
  expect_same(*copy, "a:i=2; s{ b:i=3; }");
  EXPECT_EQ(target.getInt("a", 0), 2);
}

TEST(SettingsCli, OneOverrideText)
{
  Captures cap;
  struct Case
  {
    const char *text;
    bool ok;
    const char *expected;
  } cases[] = {
    {"graphics/texQuality:t=high", true, "graphics{ other:i=1; texQuality:t=\"high\" } top:i=1"},
    {"top:i=5", true, "graphics{ texQuality:t=\"low\" other:i=1; texQuality:t=\"mid\" } top:i=5"},
    {"a/b{c:i=1;}", true, "graphics{ texQuality:t=\"low\" other:i=1; texQuality:t=\"mid\" } top:i=1; a{ b{ c:i=1; } }"},
    {"//graphics//new:b=yes", true, "graphics{ texQuality:t=\"low\" other:i=1; texQuality:t=\"mid\" new:b=yes; } top:i=1"},
    {"a/b:t=\"x/y=z\"", true, "graphics{ texQuality:t=\"low\" other:i=1; texQuality:t=\"mid\" } top:i=1; a{ b:t=\"x/y=z\" }"},
    {"///=1", false, nullptr},
    {"", false, nullptr},
    {"a/b:i={", false, nullptr},
    {"a/b/c", false, nullptr},
  };
  const char *base = "graphics{ texQuality:t=\"low\" other:i=1; texQuality:t=\"mid\" } top:i=1";
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.text);
    DataBlock target;
    blk_from_text(target, base);
    EXPECT_EQ(apply_blk_from_cli_arg(&target, c.text), c.ok);
    expect_same(target, c.expected ? c.expected : base); // a failed text leaves no new sub-blocks either
  }
}

TEST(SettingsCli, OnlyTheFirst255CharactersCount)
{
  Captures cap;
  DataBlock target;
  std::string fits = "v:t=\"" + std::string(240, 'q') + "\"";
  EXPECT_TRUE(apply_blk_from_cli_arg(&target, fits.c_str()));
  EXPECT_EQ(strlen(target.getStr("v", "")), 240u);
  std::string tooLong = "w:t=\"" + std::string(300, 'q') + "\""; // its closing quote is cut off
  EXPECT_FALSE(apply_blk_from_cli_arg(&target, tooLong.c_str()));
  EXPECT_EQ(target.getStr("w", nullptr), nullptr);
}

TEST(SettingsCli, CommandLineConfigOptions)
{
  Captures cap;
  CommandLine::set({"-config:graphics/texQuality:t=high", "-config:noequals", "/config:a/b{c:i=1;}", "-config", "///=1",
    "-other", "--config=x:i=3"});
  DataBlock target;
  vgs_apply_command_line_to_config(&target);
  expect_same(target, "graphics{ texQuality:t=\"high\" } a{ b{ c:i=1; } } x:i=3");
  EXPECT_TRUE(Captures::logged(LOGLEVEL_DEBUG, "applied 'graphics/texQuality:t=high' to 'config'"));
  EXPECT_TRUE(Captures::logged(LOGLEVEL_DEBUG, "applied 'a/b{c:i=1;}' to 'config'"));
  EXPECT_TRUE(Captures::logged(LOGLEVEL_WARN, "can't apply '///=1' to 'config'"));
  for (const Captures::Line &l : Captures::logs)
    EXPECT_EQ(l.text.find("noequals"), std::string::npos) << l.text;

  Captures::logs.clear();
  DataBlock other;
  vgs_apply_command_line_arg_to_blk(&other, "k:i=1", "mine");
  vgs_apply_command_line_arg_to_blk(&other, "noequals", "mine");
  EXPECT_EQ(other.getInt("k", 0), 1);
  EXPECT_TRUE(Captures::logged(LOGLEVEL_DEBUG, "applied 'k:i=1' to 'mine'"));
  EXPECT_TRUE(Captures::logged(LOGLEVEL_WARN, "can't apply 'noequals' to 'mine'"));
}

TEST_F(SettingsTest, HolderInstallsTheHooks)
{
  EXPECT_EQ(vgs_get_settings(), get_settings_blk());
  EXPECT_EQ(vgs_get_game_params(), get_game_params_blk());
  stg().setInt("x", 1);
  get_game_params_blk()->setInt("y", 1);
  {
    VestaSettingsBlkHolder second;
  }
  EXPECT_EQ(stg().paramCount(), 0);
  EXPECT_EQ(get_game_params_blk()->paramCount(), 0);
  EXPECT_EQ(vgs_get_settings(), get_settings_blk());
}

TEST_F(SettingsTest, PlatformPatchFileNames)
{
  struct Case
  {
    const char *settings, *patch;
  } cases[] = {
    {"conf/Game.BLK", "conf/Game.linux64.patch"},
    {"conf/game.cfg", "conf/game.cfglinux64.patch"},
    {"conf/plain", "conf/plainlinux64.patch"},
    {"conf/s.blk", "conf/s.linux64.patch"},
    {"conf.d/settings.blk", "conf.d/settings.linux64.patch"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.settings);
    std::string path = dir.write(c.settings, "base:i=1; keep:i=2\n");
    std::string patch = dir.write(c.patch, "patched:i=5");
    Captures::logs.clear();
    vgs_load_settings_blk(false, path.c_str());
    EXPECT_EQ(stg().getInt("base", 0), 1);
    EXPECT_EQ(stg().getInt("patched", 0), 5);
    EXPECT_STREQ(stg().getStr("__settings_blk_path", ""), path.c_str());
    EXPECT_TRUE(Captures::logged(LOGLEVEL_DEBUG, "vgs_load_settings_blk: patching with " + patch + ": 1"));
    unlink(patch.c_str());
  }
}

TEST_F(SettingsTest, PatchNamesTooLongForTheFileApiAreSkipped)
{
  // a settings path that the file API takes, whose patch name it would have to cut
  std::string rel = "d/" + std::string(200, 'x') + "/" + std::string(200, 'y') + "/";
  rel += std::string(510 - dir.path.size() - 1 - rel.size() - 4, 'z') + ".blk";
  std::string path = dir.write(rel, "base:i=1");
  ASSERT_EQ(path.size(), 510u);
  std::string patch = path.substr(0, path.size() - 3) + "linux64.patch";
  dir.write(patch.substr(dir.path.size() + 1, 515 - dir.path.size() - 1), "patched:i=7"); // what a cut name would open
  vgs_load_settings_blk(false, path.c_str());
  EXPECT_EQ(stg().getInt("base", 0), 1);
  EXPECT_EQ(stg().getInt("patched", 0), 0);
  EXPECT_TRUE(Captures::logged(LOGLEVEL_WARN, "vgs_load_settings_blk: patch name too long: " + patch));
}

TEST_F(SettingsTest, MissingPatchAndBrokenFilesAreQuiet)
{
  std::string path = dir.write("broken.blk", "this is { not a block");
  vgs_load_settings_blk(false, path.c_str());
  EXPECT_TRUE(Captures::fatals.empty());
  EXPECT_FALSE(robust_anywhere(stg()));
  EXPECT_STREQ(stg().getStr("__settings_blk_path", ""), path.c_str());

  vgs_load_settings_blk(false, dir.file("missing.blk").c_str());
  EXPECT_TRUE(Captures::fatals.empty());
  EXPECT_EQ(stg().paramCount(), 1); // just the path
}

TEST_F(SettingsTest, ReloadWithoutPathUsesTheStoredOne)
{
  std::string path = dir.write("s.blk", "v:i=1; sub{ deep{ x:i=1; } }");
  vgs_load_settings_blk(false, path.c_str());
  EXPECT_EQ(stg().getInt("v", 0), 1);
  EXPECT_FALSE(robust_anywhere(stg()));
  dir.write("s.blk", "v:i=2");
  vgs_load_settings_blk(false);
  EXPECT_EQ(stg().getInt("v", 0), 2);
  EXPECT_STREQ(stg().getStr("__settings_blk_path", ""), path.c_str());
}

TEST_F(SettingsTest, TexStreamingFileReplacesTheBlock)
{
  std::string ts = dir.write("ts.blk", "texStreaming{ a:i=5; }");
  std::string path =
    dir.write("s.blk", "texStreamingFile:t=\"" + ts + "\" texStreaming{ old:i=1; } other{ o:i=1; } texStreaming{ old:i=2; }");
  vgs_load_settings_blk(false, path.c_str());
  EXPECT_EQ(stg().getStr("texStreamingFile", nullptr), nullptr);
  int id = stg().getNameId("texStreaming");
  ASSERT_EQ(stg().blockCountById(id), 1);
  const DataBlock *blk = stg().getBlockByName(id);
  EXPECT_EQ(blk->getInt("a", 0), 5);
  EXPECT_EQ(blk->getInt("old", 0), 0);
  EXPECT_EQ(stg().getBlock(stg().blockCount() - 1), blk);
  EXPECT_TRUE(Captures::fatals.empty());
}

TEST_F(SettingsTest, TexStreamingFileErrorsAreFatal)
{
  struct Case
  {
    const char *file, *content, *fatal;
  } cases[] = {
    {"absent.blk", nullptr, "failed to load texStreamingFile="},
    {"noblock.blk", "other{ a:i=1; }", "failed to get texStreaming block in texStreamingFile="},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.file);
    std::string ts = c.content ? dir.write(c.file, c.content) : dir.file(c.file);
    std::string path = dir.write("s.blk", "texStreamingFile:t=\"" + ts + "\" texStreaming{ old:i=1; }");
    Captures::fatals.clear();
    vgs_load_settings_blk(false, path.c_str());
    ASSERT_EQ(Captures::fatals.size(), 1u);
    EXPECT_TRUE(Captures::fatalHas(std::string(c.fatal) + ts)) << Captures::fatals[0];
    EXPECT_EQ(stg().getBlockByName(stg().getNameId("texStreaming"))->getInt("old", 0), 1);
  }
}

TEST_F(SettingsTest, OverrideFileAndCommandLine)
{
  std::string path = dir.write("s.blk", "a:i=1; b:i=1; g{ q:i=1; }");
  std::string ovr = dir.write("ovr.blk", "b:i=2; g{ q:i=3; }");
  CommandLine::set({"-config:c:i=4", "-config:g/r:i=5"});

  vgs_load_settings_blk(true, path.c_str(), ovr.c_str(), true, true);
  expect_same(stg(), "a:i=1; b:i=2; g{ q:i=3; r:i=5; } originalConfigBlk{ b:i=2; g{ q:i=3; r:i=5; } c:i=4; } c:i=4; "
                     "__settings_blk_path:t=\"" + path + "\"");
  EXPECT_FALSE(robust_anywhere(stg()));

  vgs_load_settings_blk(false, path.c_str(), dir.file("absent.blk").c_str());
  expect_same(stg(), "a:i=1; b:i=1; g{ q:i=1; } __settings_blk_path:t=\"" + path + "\"");
}

TEST_F(SettingsTest, RestrictedCommandLineOverrides)
{
  std::string path = dir.write("s.blk", "__allowedConfigOverrides{ a:i=0; } a:i=1; b:i=1");
  CommandLine::set({"-config:__allow_force_apply_all:b=no", "-config:a:i=7", "-config:b:i=7"});
  vgs_load_settings_blk(true, path.c_str());
  EXPECT_EQ(stg().getInt("a", 0), 7);
  EXPECT_EQ(stg().getInt("b", 0), 1);
}

TEST_F(SettingsTest, GameParams)
{
  std::string path = dir.write("gp.blk", "guiSettings{ scale:r=1.5; inner{ x:i=1; } }");
  vgs_load_game_params_blk(path.c_str());
  const DataBlock *gui = get_game_params_blk()->getBlockByName(get_game_params_blk()->getNameId("guiSettings"));
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->getReal("scale", 0), 1.5f);
  EXPECT_FALSE(robust_anywhere(*get_game_params_blk()));

  vgs_load_game_params_blk(dir.file("absent.blk").c_str());
  EXPECT_EQ(get_game_params_blk()->blockCount(), 0);
  EXPECT_TRUE(Captures::fatals.empty());
  EXPECT_FALSE(robust_anywhere(*get_game_params_blk()));
}
