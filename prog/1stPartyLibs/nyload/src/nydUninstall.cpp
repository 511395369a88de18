/*
 * Removes an installed project by its manifest: first the listed files and what their archives
 * unpacked to, then the part file, then the folders that held them. Files that couldn't be removed
 * are collected and handed to the project at the end. A stop ends the run between files and leaves
 * the rest in place.
 */
#include "nydRemoveActions.h"

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

NydProject::Uninstall::Uninstall(NydProject &p, NydStorage &storage) : Download(p, storage, "Uninstall"), failedFiles(new NydStrings) {}

NydProject::Uninstall::~Uninstall() = default;

bool NydProject::Uninstall::onZipFile(const NydZipEntry &, const NyPath &target, const zip_stat_t &, UnpackType)
{
  if (!NyFs::fileExists(target))
  {
    NyDebug::out("File %s already gone", target.c_str());
    return true;
  }
  if (nyd_remove_inside(target, project.folder))
    NyDebug::out("Removed file %s", target.c_str());
  else
  {
    NyDebug::out("Couldn't remove file %s", target.c_str());
    failedFiles->strings.push_back(NyPath::relative(target, project.folder).str());
  }
  // True even when the removal failed; the failure is carried by failedFiles instead.
  return true;
}

void NydProject::Uninstall::action()
{
  if (stopEvent.check())
    return onStop();
  project.onProgress(0);
  // Has to come before the kill below for the exemption to count there.
  project.ignoreRunningProcess(NyPath::combine(project.folder, "unins000.exe").c_str());
  killExecutedFromTargetFolder();
  const std::vector<NydNyp::File> &files = project.manifest.files;
  const NyPath root = NyPath(project.folder).simplify();
  std::set<NyPath> folders;
  for (size_t i = 0; i < files.size(); i++)
  {
    if (stopEvent.check())
      return onStop();
    const NydNyp::File &f = files[i];
    const NyPath path = NyPath::combine(project.folder, f.path.str());
    // Collects the parents below the root, never the root itself: a/b/c.txt adds a/b and a.
    for (NyPath dir = path.base(); !dir.empty() && NyPath(dir).simplify() != root && root.isRootOf(dir); dir = dir.base())
      folders.insert(dir);
    if (NyFs::fileExists(path))
    {
      // The archive's entries name the unpacked files, so it is read before it is deleted.
      if (f.unpackable)
        processZip(path, (UnpackType)f.unpackType);
      if (nyd_remove_inside(path, project.folder))
        NyDebug::out("Removed file %s", path.c_str());
      else
      {
        NyDebug::out("Couldn't remove file %s", path.c_str());
        failedFiles->strings.push_back(f.path.str());
      }
    }
    project.onProgress(float((long double)i * 100 / (long double)files.size()));
  }
  // libtorrent's part file, kept in the game folder, goes with the game.
  if (torrentInfo)
  {
    const NyPath part = partFilePath();
    if (NyFs::fileExists(part))
    {
      if (NyFs::removeFile(part))
        NyDebug::out("Removed file %s", part.c_str());
      else
        NyDebug::out("Couldn't remove file %s", part.c_str());
    }
  }
  // A parent sorts before its children, so the reverse order empties a/b before it tries a.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (!nyd_remove_inside(*it, project.folder, true))
      NyDebug::out("Couldn't remove folder %s", it->c_str());
  if (stopEvent.check())
    return onStop();
  project.onProgress(100);
  // The files left come first; the end is reported in every case, as the caller waits for it.
  if (failedFiles->count() != 0)
    project.onCheckDone(failedFiles.release());
  project.onUninstallDone();
  project.onMainActionDone();
}
