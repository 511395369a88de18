// The script's game folders: the download, packs, manifest and cache folders of the downloader project
// driver, the launcher-bundle rule with its symbolic link, and the game bundle's stored paths.
#include "scriptApiFiles.h"

#include "app.h"
#include "downloaderProject.h"
#include "scriptApi.h"

#include <kernel/vestaLog.h>
#include <nyvora2/nyFs.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace script_api
{
NyPath (*exe_path_hook)() = nullptr;
int (*symlink_hook)(const char *target, const char *link_path) = nullptr;
}

namespace script_api_folders
{
// Every link of the bundle rule has this content; it is taken from the link's own folder.
const char GAME_LINK_TARGET[] = "../../../../..";

NyPath exe_path() { return script_api::exe_path_hook ? script_api::exe_path_hook() : NyFs::getCurrentExePath(); }

// The folder as the kernel will walk it: the longest existing ancestor canonical (links followed), the
// rest appended and its "." and ".." applied.
NyPath physical(const NyPath &path)
{
  NyPath p(path);
  p.simplify();
  std::vector<std::string> rest;
  while (!p.empty())
  {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf))
    {
      NyPath res(buf);
      for (auto it = rest.rbegin(); it != rest.rend(); ++it)
        res.append(*it);
      return res.simplify();
    }
    if (p.str() == "/")
      break;
    rest.push_back(p.file().str());
    p = p.base();
  }
  return NyPath(path).simplify();
}

bool special_name(const std::string &name)
{
  return strcasecmp(name.c_str(), "Storm Vale") == 0 || strcasecmp(name.c_str(), "StormVale") == 0;
}

// Where a link at the folder would lead, or "" when the rule must not make it: only to the bundle parent,
// and never to the root, the home folder or the executable's own folder, which the game's purify and
// uninstall would then delete from.
bool link_target_allowed(const NyPath &folder, const NyPath &bundleParent, NyPath &target)
{
  target = physical(folder.base());
  target.append(GAME_LINK_TARGET);
  target.simplify();
  if (target != physical(bundleParent) || target.str() == "/")
    return false;
  const char *home = getenv("HOME");
  if (home && *home && target == physical(NyPath(home)))
    return false;
  return target != physical(exe_path().base());
}

NyPath driver_path(CritHolder<NyPath> DownloaderProject::*member)
{
  return app::downloader_project ? (app::downloader_project->*member).get() : NyPath();
}

void set_driver_path(CritHolder<NyPath> DownloaderProject::*member, const char *text)
{
  if (app::downloader_project)
    app::downloader_project->*member = NyPath(text);
}
} // namespace script_api_folders

namespace script_api
{
using namespace script_api_folders;

bool createSymlinkForGameFolder(NyPath &folder)
{
  NyPath parent = folder.base();
  if (!NyFs::dirExists(parent) && !NyFs::createTree(parent))
    debug("Failed to create folder hierarchy: %s", parent.c_str());
  debug("Creating a symlink %s to target %s", folder.c_str(), GAME_LINK_TARGET);
  if ((script_api::symlink_hook ? script_api::symlink_hook : &::symlink)(GAME_LINK_TARGET, folder.c_str()) == 0)
    return true;
  debug("Error: symlink creation failed, errno: %d", errno);
  return false;
}

void determineDownloadFolder()
{
  NyPath p = driver_path(&DownloaderProject::downloadFolder);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0)
    debug("isSymlink(): Failed to get stat for %s", p.c_str());
  else if (S_ISLNK(st.st_mode))
  {
    debug("The download folder %s is a symlink. Leaving it as is.", p.c_str());
    return;
  }

  NyPath bundleParent = NyPath::combine(exe_path().base(), "../../../");
  bundleParent.simplify();
  debug("Launcher bundle parent dir is: %s", bundleParent.c_str());

  std::string project = app::downloader_project ? app::downloader_project->project.get() : std::string();
  NyPath manifest = NyPath::combine(bundleParent, project + ".nyp");
  bool manifestFound = NyFs::fileExists(manifest);
  debug("File %s is %s found", manifest.c_str(), manifestFound ? "" : "NOT");
  bool special = special_name(bundleParent.file().str());
  debug("Launcher bundle parent dir has %s special name", special ? "" : "NO");
  if (!manifestFound && !special)
  {
    debug("The game will be downloaded inside the launcher bundle");
    return;
  }

  debug("Will download game outside the launcher bundle. But first, will ensure that symlink is present");
  NyPath target;
  if (!link_target_allowed(p, bundleParent, target))
  {
    debug("Refusing symlink %s: target %s is not the launcher bundle parent", p.c_str(), target.c_str());
    debug("The game will be downloaded inside the launcher bundle");
    return;
  }

  if (NyFs::dirExists(p))
  {
    debug("Directory %s exists, and is not a symlink, will remove it completely", p.c_str());
    NyPath temp(p.str() + "_temp");
    if (!NyFs::moveFile(p, temp, false))
      debug("Couldn't remove game folder. Failed to rename %s to %s", p.c_str(), temp.c_str());
    else if (createSymlinkForGameFolder(p))
    {
      // the old tree goes only once the link stands in its place
      NyFs::removeTree(temp, false);
      debug("The game will be downloaded to the symlinked folder (probably outside the launcher bundle)");
      return;
    }
    else
    {
      debug("Couldn't remove game folder. Failed to create symlink");
      if (!NyFs::moveFile(temp, p, false))
        debug("Couldn't restore game folder. Failed to rename %s to %s", temp.c_str(), p.c_str());
    }
    debug("The game will be downloaded inside the launcher bundle");
    return;
  }

  if (createSymlinkForGameFolder(p))
    debug("The game will be downloaded to the symlinked folder (probably outside the launcher bundle)");
  else
  {
    debug("Warning: failed to create symlink");
    debug("The game will be downloaded inside the launcher bundle");
  }
}

void setDownloadFolder(const char *folder)
{
  if (app::downloader_project)
    app::downloader_project->setDownloadFolderAsWritten(folder ? folder : "");
}

const char *getDownloadFolder() { return ret_text(driver_path(&DownloaderProject::downloadFolder).c_str()); }

void setPacksFolder(const char *folder) { set_driver_path(&DownloaderProject::packsFolder, folder); }

const char *getPacksFolder() { return ret_text(driver_path(&DownloaderProject::packsFolder).c_str()); }

void setNypPath(const char *path) { set_driver_path(&DownloaderProject::nypPath, path); }

const char *getNypPath() { return ret_text(driver_path(&DownloaderProject::nypPath).c_str()); }

void addCacheFolder(const char *folder)
{
  NyPath f(folder);
  if (app::downloader_project)
    app::downloader_project->addCacheFolder(f);
}

// The bundle's paths keep the path form (separators normalised) in the properties.
void setGameBundlePath(const char *path)
{
  if (app::properties)
    app::properties->gameBundlePath = NyPath(path).str();
}

const char *getGameBundlePath() { return app::properties ? app::properties->gameBundlePath.c_str() : ""; }

void setGameIcnsPath(const char *path)
{
  if (app::properties)
    app::properties->gameIcnsPath = NyPath(path).str();
}

const char *getGameIcnsPath() { return app::properties ? app::properties->gameIcnsPath.c_str() : ""; }

void setGameInfoPlistPath(const char *path)
{
  if (app::properties)
    app::properties->gameInfoPlistPath = NyPath(path).str();
}

const char *getGameInfoPlistPath() { return app::properties ? app::properties->gameInfoPlistPath.c_str() : ""; }
} // namespace script_api
