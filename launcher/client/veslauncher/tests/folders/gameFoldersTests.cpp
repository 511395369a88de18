// The game folders of the script API on a scratch tree: the launcher-bundle rule with its link, against an
// executable path the test chooses, and the driver's folder values.
#include "downloaderProject.h"
#include "launcherTestSupport.h"
#include "scriptApi.h"
#include "scriptApiFiles.h"

#include <vestaTest/logCapture.h>

#include <errno.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string fake_exe;
// A plain function, so its address can go into the hook; the path it reports is kept in fake_exe,
// which layout() changes for each tree.
NyPath fake_exe_path() { return NyPath(fake_exe); }

// The link step's fault: set by a case, run in place of symlink(2).
std::function<int(const char *, const char *)> link_fault;
// Forwards to link_fault so a case can use a lambda with captures. link_fault must be set before
// the hook is installed, since calling an empty std::function throws.
int faulty_symlink(const char *target, const char *path) { return link_fault(target, path); }

// Points the application's globals at a project and properties owned by the fixture. A test calls
// layout() to build a tree, adds what its case needs, then calls run() and compares the log lines
// and the resulting files.
class GameFolders : public LauncherFolderTest
{
protected:
  void SetUp() override
  {
    LauncherFolderTest::SetUp();
    props.launcherDir = dir.root.c_str();
    app::properties = &props;
    project = new DownloaderProject();
    app::downloader_project = project;
    // The project name decides the manifest looked for beside the bundle: "stormvale" gives
    // "stormvale.nyp".
    project->setProject("stormvale");
    script_api::exe_path_hook = &fake_exe_path;
    // getenv returns null for an unset variable, which must not reach std::string. The text is
    // copied because a later setenv may invalidate the pointer.
    const char *home = getenv("HOME");
    savedHome = home ? home : "";
  }
  void TearDown() override
  {
    setenv("HOME", savedHome.c_str(), 1);
    // The hooks are cleared here too, because a failed ASSERT leaves a test before its own reset.
    script_api::exe_path_hook = nullptr;
    script_api::symlink_hook = nullptr;
    // The global is cleared before the delete, so it does not point at a destroyed project.
    app::downloader_project = nullptr;
    delete project;
    app::properties = nullptr;
    LauncherFolderTest::TearDown();
  }

  // The launcher at <parent>/Launcher.app/Contents/MacOS/launcher, the game folder five levels below
  // the parent (where "../../../../.." leads back to it), or at the depth given.
  void layout(const std::string &parent, const std::string &game = "Launcher.app/Contents/Resources/a/b/game")
  {
    // Creates only the folder that would hold the executable. The game folder is just named and
    // handed to the project, so a test that needs it to exist creates it itself. With the default
    // depth a link sits in Resources/a/b, and its five steps up pass a, Resources, Contents and
    // Launcher.app, then reach the parent.
    bundleParent = dir.path(parent);
    fs::create_directories(bundleParent + "/Launcher.app/Contents/MacOS");
    fake_exe = bundleParent + "/Launcher.app/Contents/MacOS/launcher";
    gameFolder = bundleParent + "/" + game;
    project->setDownloadFolder(NyPath(gameFolder));
  }
  // Captures the log of this one call only, so lines from the setup are not in the result. The
  // size test comes before the subtraction because size() is unsigned: a 3-character line would
  // otherwise give a huge offset and make compare throw.
  std::vector<std::string> run()
  {
    LogCapture log;
    script_api::determineDownloadFolder();
    std::vector<std::string> lines;
    for (const std::string &l : log.texts(LOGLEVEL_DEBUG))
      if (l.size() < 8 || l.compare(l.size() - 8, 8, " removed") != 0) // the tree removal's own report
        lines.push_back(l);
    return lines;
  }
  // symlink_status looks at the link itself, so a link with a missing target still counts, and a
  // missing path answers false.
  static bool is_link(const std::string &p) { return fs::is_symlink(fs::symlink_status(p)); }
  // Gives the text stored in the link, unresolved, so a relative target can be compared as
  // written.
  static std::string link_text(const std::string &p) { return fs::read_symlink(p).string(); }

  AppProperties props;
  DownloaderProject *project = nullptr;
  std::string bundleParent, gameFolder, savedHome;
};

// The closing line of a run tells its outcome: INSIDE when no link was made, OUTSIDE when one was.
const char INSIDE[] = "The game will be downloaded inside the launcher bundle";
const char OUTSIDE[] = "The game will be downloaded to the symlinked folder (probably outside the launcher bundle)";
const char WILL[] = "Will download game outside the launcher bundle. But first, will ensure that symlink is present";
} // namespace

TEST_F(GameFolders, AnOrdinaryParentWithoutManifestChangesNothing)
{
  layout("Games");
  // Neither reason for a link holds: there is no manifest and "Games" is not a special name. The
  // stat line appears because the game folder does not exist yet.
  EXPECT_EQ(run(), (std::vector<std::string>{
                     "isSymlink(): Failed to get stat for " + gameFolder,
                     "Launcher bundle parent dir is: " + bundleParent,
                     "File " + bundleParent + "/stormvale.nyp is NOT found",
                     "Launcher bundle parent dir has NO special name",
                     INSIDE,
                   }));
  // Checked through symlink_status, so a dangling link would be noticed as well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(gameFolder)));
  EXPECT_FALSE(fs::exists(bundleParent + "/Launcher.app/Contents/Resources")) << "no folder was made";
}

TEST_F(GameFolders, AFolderThatIsALinkIsLeftAlone)
{
  layout("StormVale");
  // Both the manifest and the special name are present, so either would call for a link; the
  // single log line shows that the check for an existing link comes first and ends the run.
  dir.write("StormVale/stormvale.nyp", "m");
  fs::create_directories(dir.path("elsewhere"));
  // Creating a link does not create the folders above it.
  fs::create_directories(fs::path(gameFolder).parent_path());
  fs::create_directory_symlink(dir.path("elsewhere"), gameFolder);
  EXPECT_EQ(run(), (std::vector<std::string>{"The download folder " + gameFolder + " is a symlink. Leaving it as is."}));
  EXPECT_EQ(link_text(gameFolder), dir.path("elsewhere"));
}

TEST_F(GameFolders, AManifestBesideTheBundleLinksAMissingFolder)
{
  layout("Games");
  dir.write("Games/stormvale.nyp", "m");
  // The comparison is exact, including the doubled space in "is  found", where the other outcome
  // has "NOT".
  EXPECT_EQ(run(), (std::vector<std::string>{
                     "isSymlink(): Failed to get stat for " + gameFolder,
                     "Launcher bundle parent dir is: " + bundleParent,
                     "File " + bundleParent + "/stormvale.nyp is  found",
                     "Launcher bundle parent dir has NO special name",
                     WILL,
                     "Creating a symlink " + gameFolder + " to target ../../../../..",
                     OUTSIDE,
                   }));
  // layout() made only Contents/MacOS, so the run itself must have created Resources/a/b to hold
  // the link.
  ASSERT_TRUE(is_link(gameFolder));
  EXPECT_EQ(link_text(gameFolder), "../../../../..");
  // Both sides are resolved, so a link somewhere in the scratch path itself cannot make them
  // differ.
  EXPECT_EQ(fs::canonical(gameFolder), fs::canonical(bundleParent)) << "the game lands beside the bundle";
  EXPECT_EQ(project->downloadFolder.get().str(), gameFolder) << "the value itself stays";
}

TEST_F(GameFolders, TheSpecialNameInAnyCaseReplacesAnExistingFolder)
{
  // No manifest is written, so the name alone must bring about the link, whatever its case and
  // with or without the space.
  for (const char *name : {"stormvale", "STORM VALE", "StormVale"})
  {
    SCOPED_TRACE(name);
    layout(name);
    fs::create_directories(gameFolder + "/sub");
    dir.write(std::string(name) + "/Launcher.app/Contents/Resources/a/b/game/sub/old.bin", "old");
    // The folder exists this time, so the list has no stat failure but gains the removal line.
    EXPECT_EQ(run(), (std::vector<std::string>{
                       "Launcher bundle parent dir is: " + bundleParent,
                       "File " + bundleParent + "/stormvale.nyp is NOT found",
                       "Launcher bundle parent dir has  special name",
                       WILL,
                       "Directory " + gameFolder + " exists, and is not a symlink, will remove it completely",
                       "Creating a symlink " + gameFolder + " to target ../../../../..",
                       OUTSIDE,
                     }));
    EXPECT_TRUE(is_link(gameFolder));
    EXPECT_FALSE(fs::exists(fs::symlink_status(gameFolder + "_temp"))) << "the old tree is gone";
    // Clears the tree for the next round; where the file system ignores case, "stormvale" and
    // "StormVale" would be the same folder.
    fs::remove_all(bundleParent);
  }
}

TEST_F(GameFolders, AFailedRenameKeepsTheFolder)
{
  layout("StormVale");
  fs::create_directories(gameFolder);
  dir.write("StormVale/Launcher.app/Contents/Resources/a/b/game/keep.bin", "k");
  fs::create_directories(gameFolder + "_temp/full"); // a non-empty folder cannot be renamed over
  std::vector<std::string> lines = run();
  // Guards the end() - 3 below, which would be out of range for a shorter log.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
    (std::vector<std::string>{
      "Directory " + gameFolder + " exists, and is not a symlink, will remove it completely",
      "Couldn't remove game folder. Failed to rename " + gameFolder + " to " + gameFolder + "_temp",
      INSIDE,
    }));
  EXPECT_FALSE(is_link(gameFolder));
  EXPECT_EQ(dir.read("StormVale/Launcher.app/Contents/Resources/a/b/game/keep.bin"), "k");
  EXPECT_TRUE(fs::exists(gameFolder + "_temp/full"));
}

TEST_F(GameFolders, AFailedLinkRestoresTheFolder)
{
  // The old folder is moved to the "_temp" name before the link is tried, so a failed link has to
  // move it back. The two cases cover that second rename succeeding and failing.
  struct Case
  {
    const char *name;
    bool restoreFails;
  } cases[] = {{"restored", false}, {"restore fails", true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    layout("StormVale");
    fs::create_directories(gameFolder);
    dir.write("StormVale/Launcher.app/Contents/Resources/a/b/game/keep.bin", "k");
    std::string blocker = gameFolder;
    link_fault = [&](const char *, const char *) {
      if (c.restoreFails)
      {
        // At this moment the game folder's own name is free. Creating a non-empty folder there
        // blocks the rename back, which leaves keep.bin under "game_temp".
        fs::create_directories(blocker + "/in_the_way");
      }
      // Set last, since create_directories may change errno; EIO is the 5 expected in the log.
      errno = EIO;
      return -1;
    };
    script_api::symlink_hook = &faulty_symlink;
    std::vector<std::string> lines = run();
    std::vector<std::string> tail{
      "Directory " + gameFolder + " exists, and is not a symlink, will remove it completely",
      "Creating a symlink " + gameFolder + " to target ../../../../..",
      "Error: symlink creation failed, errno: 5",
      "Couldn't remove game folder. Failed to create symlink",
    };
    // The restore error sits between the link error and INSIDE, so it is added before the closing
    // line.
    if (c.restoreFails)
      tail.push_back("Couldn't restore game folder. Failed to rename " + gameFolder + "_temp to " + gameFolder);
    tail.push_back(INSIDE);
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
    if (c.restoreFails)
      EXPECT_EQ(dir.read("StormVale/Launcher.app/Contents/Resources/a/b/game_temp/keep.bin"), "k") << "kept aside, not lost";
    else
    {
      EXPECT_EQ(dir.read("StormVale/Launcher.app/Contents/Resources/a/b/game/keep.bin"), "k");
      EXPECT_FALSE(fs::exists(gameFolder + "_temp"));
    }
    // link_fault holds references to c and blocker, so the hook is taken out before this round's
    // variables end.
    script_api::symlink_hook = nullptr;
    fs::remove_all(bundleParent);
  }
}

TEST_F(GameFolders, AFailedLinkOfAMissingFolderIsAWarning)
{
  // The game folder is not created, so there is nothing to move aside or restore, and the failed
  // link ends in a warning instead of a removal error. EACCES is the 13 in the log.
  layout("StormVale");
  link_fault = [](const char *, const char *) {
    errno = EACCES;
    return -1;
  };
  script_api::symlink_hook = &faulty_symlink;
  std::vector<std::string> lines = run();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), (std::vector<std::string>{
                                                                       "Creating a symlink " + gameFolder + " to target ../../../../..",
                                                                       "Error: symlink creation failed, errno: 13",
                                                                       "Warning: failed to create symlink",
                                                                       INSIDE,
                                                                     }));
  EXPECT_FALSE(fs::exists(fs::symlink_status(gameFolder)));
}

// A link must lead to the bundle parent itself: the fixed target from another depth would put the game
// into an unrelated ancestor, and the home folder is never the game's.
TEST_F(GameFolders, LinksAwayFromTheBundleParentAreRefused)
{
  // Each row gives where "../../../../.." leads from its link. From Contents/a the steps are
  // Contents, Launcher.app, StormVale, the scratch root and the root's own parent, hence "..".
  // From Resources/a/b/c/d they are c, b, a, Resources and Contents, still inside the bundle. The
  // third row does reach the bundle parent, but HOME names that same folder.
  struct Case
  {
    const char *name;
    const char *game;
    bool homeIsParent;
    const char *target; // relative to the scratch root
  } cases[] = {
    {"an ancestor of the executable", "Launcher.app/Contents/a/game", false, ".."},
    {"inside the bundle", "Launcher.app/Contents/Resources/a/b/c/d/game", false, "StormVale/Launcher.app/Contents"},
    {"the home folder", "Launcher.app/Contents/Resources/a/b/game", true, "StormVale"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    layout("StormVale", c.game);
    fs::create_directories(gameFolder);
    dir.write(std::string("StormVale/") + c.game + "/keep.bin", "k");
    if (c.homeIsParent)
      setenv("HOME", bundleParent.c_str(), 1);
    std::vector<std::string> lines = run();
    // The log shows the resolved target, so the ".." of the first row has to be collapsed before
    // comparing.
    std::string target = fs::weakly_canonical(dir.path(c.target)).string();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
      (std::vector<std::string>{
        "Refusing symlink " + gameFolder + ": target " + target + " is not the launcher bundle parent",
        INSIDE,
      }));
    EXPECT_FALSE(is_link(gameFolder));
    EXPECT_EQ(dir.read(std::string("StormVale/") + c.game + "/keep.bin"), "k");
    EXPECT_FALSE(fs::exists(gameFolder + "_temp"));
    // Restored before the next round, so HOME affects only the row that asks for it.
    setenv("HOME", savedHome.c_str(), 1);
    fs::remove_all(bundleParent);
  }
}

TEST_F(GameFolders, SettingTheDownloadFolderResetsManifestAndPacks)
{
  LogCapture log;
  // The ".." is resolved on the text alone: "games/sv/../vale" becomes "games/vale" though no "sv"
  // folder exists. The manifest and packs paths are then derived from the result.
  script_api::setDownloadFolder("games/sv/../vale");
  std::string folder = dir.root + "/games/vale";
  EXPECT_STREQ(script_api::getDownloadFolder(), folder.c_str()) << "made absolute against the launcher's folder";
  EXPECT_STREQ(script_api::getNypPath(), (folder + "/stormvale.nyp").c_str());
  EXPECT_STREQ(script_api::getPacksFolder(), (folder + "/content").c_str());
  EXPECT_EQ(log.count("Download folder is set to " + folder), 1);
  EXPECT_EQ(log.count("Packs folder is set to " + folder + "/content"), 1);

  // Backslashes are turned into slashes, so "/p\packs" reads back as "/p/packs".
  script_api::setPacksFolder("/p\\packs");
  script_api::setNypPath("/m/x.nyp");
  EXPECT_STREQ(script_api::getPacksFolder(), "/p/packs");
  EXPECT_STREQ(script_api::getNypPath(), "/m/x.nyp");
  EXPECT_STREQ(script_api::getDownloadFolder(), folder.c_str()) << "each setter changes only its own";

  // The trailing slash does not make it a different folder. If it did, the packs path would fall
  // back to the "content" folder under it.
  script_api::setDownloadFolder((folder + "/").c_str());
  EXPECT_STREQ(script_api::getPacksFolder(), "/p/packs") << "the same folder again resets nothing";

  script_api::addCacheFolder("cache/./a");
  script_api::addCacheFolder("/abs/c");
  // The relative entry is joined to the launcher's folder and loses its "./", while the absolute
  // one is kept as given.
  EXPECT_EQ(project->cacheFolders.get(), (std::set<NyPath>{NyPath(dir.root + "/cache/a"), NyPath("/abs/c")}));

  // An empty path stays empty and is not resolved to the launcher's folder.
  script_api::setNypPath("");
  EXPECT_STREQ(script_api::getNypPath(), "") << "empty, never null";
}

TEST_F(GameFolders, BundlePathsAnswerTheirOwnText)
{
  // Asked before anything is set, the getter still answers an empty string.
  EXPECT_STREQ(script_api::getGameIcnsPath(), "");
  script_api::setGameBundlePath("/g/Game.app");
  script_api::setGameIcnsPath("/g/icon.icns");
  script_api::setGameInfoPlistPath("C:\\g\\Info.plist");
  // The pointer is held across ret_text, which overwrites the shared buffer; an answer living
  // there would now read "overwritten".
  const char *bundle = script_api::getGameBundlePath();
  ret_text("overwritten");
  EXPECT_STREQ(bundle, "/g/Game.app") << "not the shared result buffer";
  EXPECT_STREQ(script_api::getGameIcnsPath(), "/g/icon.icns");
  EXPECT_STREQ(script_api::getGameInfoPlistPath(), "C:/g/Info.plist");
  // The setter writes into the application properties, here the fixture's own props.
  EXPECT_EQ(props.gameBundlePath, "/g/Game.app");
}
