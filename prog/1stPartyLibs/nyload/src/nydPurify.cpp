/*
 * Cleans an install folder by listing what is on disk, subtracting what must stay and deleting the
 * rest, files first and then folders from the deepest up. What stays comes from the caller, the
 * manifest and the contents of its archives, which processZip reports through onZipFile into
 * keepFiles. Full purify compares full paths, masked purify paths relative to the install folder.
 * Both delete through nyd_remove_inside, which checks the parent folder it has actually opened.
 */
#include "nydRemoveActions.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <climits>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{
// An empty path means the current folder; an empty result means that the path could not be
// resolved, which the callers treat as not inside.
std::string real_path_of(const NyPath &path)
{
  char *real = realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (!real)
    return std::string();
  std::string res(real);
  ::free(real);
  return res;
}
} // namespace

bool nyd_parent_inside(const NyPath &path, const NyPath &installFolder)
{
  // Only the parent is resolved, so a link is judged by where it lies and not by its target. The
  // character after the prefix must be a slash: for root /games/a, the parent /games/ab shares the
  // prefix but has 'b' at index 8 and is refused.
  const std::string root = real_path_of(installFolder);
  const std::string parent = real_path_of(path.base());
  if (root.empty() || parent.empty())
    return false;
  return parent == root || (parent.size() > root.size() && parent.compare(0, root.size(), root) == 0 &&
                             (root.back() == '/' || parent[root.size()] == '/'));
}

bool nyd_remove_inside(const NyPath &path, const NyPath &installFolder, bool folder)
{
  const std::string name = path.file().str();
  if (name.empty() || name == "." || name == "..")
    return false;
  const NyPath base = path.base().empty() ? NyPath(".") : path.base();
  // The check and the deletion both use this descriptor, so replacing a folder of the path by a
  // link in between cannot redirect the deletion.
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The kernel's name of the opened folder; without /proc, the folder's path resolved.
  char buf[PATH_MAX + 1];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof(buf) - 1);
  const std::string parent = n > 0 && buf[0] == '/' ? std::string(buf, size_t(n)) : real_path_of(base);
  const std::string root = real_path_of(installFolder);
  const bool inside = !root.empty() && !parent.empty() &&
                      (parent == root || (parent.size() > root.size() && parent.compare(0, root.size(), root) == 0 &&
                                            (root.back() == '/' || parent[root.size()] == '/')));
  // AT_REMOVEDIR removes only an empty folder, so a folder that still holds something survives.
  bool ok = inside && unlinkat(fd, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0;
  if (inside && !ok && !folder)
    NyDebug::out("Couldn't delete file %s, error %d", path.c_str(), errno);
  ::close(fd);
  return ok;
}

NydProject::Purify::Purify(NydProject &p, const std::set<NyPath> &keep) : Action(p, "Purify")
{
  // Relative paths are made full because fullPurify looks up the full paths found on disk in these
  // sets.
  for (const NyPath &k : keep)
    keepWithFolders(k.full() ? k : NyPath::combine(project.folder, k.str()), keepFiles, keepFolders);
  keepFiles.insert(project.nypPath);
  keepFiles.insert(nyd_get_old_nyp_path(project.nypPath));
}

NydProject::Purify::Purify(NydProject &p, const std::set<NyPath> &masks, const std::set<NyPath> &keep) : Action(p, "PurifyEx")
{
  for (const NyPath &m : masks)
    purifyMasks.insert(m.str());
  for (const NyPath &k : keep)
    keepMasks.insert(k.str());
  // No mask may take the project's own manifests.
  const NyPath oldNyp = nyd_get_old_nyp_path(project.nypPath);
  for (const std::string &m : purifyMasks)
  {
    const NyPath full = NyPath::combine(project.folder, m);
    if (project.nypPath.match(full))
      keepMasks.insert(project.nypPath.file().str());
    if (oldNyp.match(full))
      keepMasks.insert(oldNyp.file().str());
  }
}

NydProject::Purify::~Purify() = default;

void NydProject::Purify::keepWithFolders(const NyPath &path, std::set<NyPath> &files, std::set<NyPath> &folders) const
{
  files.insert(path);
  for (const NyPath &f : path.base().tree())
    folders.insert(f);
}

// Unpacks nothing: it only records where the entry would go, so that files that came from an
// archive are kept.
bool NydProject::Purify::onZipFile(const NydZipEntry &, const NyPath &target, const zip_stat_t &, UnpackType)
{
  keepWithFolders(target, keepFiles, keepFolders);
  return true;
}

void NydProject::Purify::findPurifyCandidates(std::set<NyPath> &out, bool files) const
{
  const std::set<NyPath> found = files ? NyFs::findFiles(project.folder, "*", true) : NyFs::findDirs(project.folder, "*", true);
  for (const NyPath &f : found)
  {
    const NyPath rel = NyPath::relative(f, project.folder);
    // A keep mask wins over a purify mask.
    if (nyd_mask_match(rel, purifyMasks) && !nyd_mask_match(rel, keepMasks))
      out.insert(rel);
  }
}

void NydProject::Purify::action()
{
  if (stopEvent.check())
    return onStop();
  project.onProgress(0);
  std::unique_ptr<NydStrings> failed(new NydStrings);
  // Non-empty purifyMasks select the masked mode. fullPurify returns false only after it has
  // called onStop, so nothing more may be reported then.
  if (!purifyMasks.empty())
    maskedPurify(*failed);
  else if (!fullPurify(*failed))
    return;
  // maskedPurify does not look at stopEvent, so a stop raised meanwhile is noticed here, after its
  // deletions.
  if (stopEvent.check())
    return onStop();
  project.onProgress(100);
  // Paths that could not be deleted go out through the broken-files notification, and release
  // hands the list over with it.
  if (failed->count())
    project.onCheckDone(failed.release());
  else
    project.onPurifyDone();
  project.onMainActionDone();
}

bool NydProject::Purify::fullPurify(NydStrings &failed)
{
  const std::set<NyPath> files = NyFs::findFiles(project.folder, "*", true);
  const std::set<NyPath> folders = NyFs::findDirs(project.folder, "*", true);
  if (stopEvent.check())
    return onStop(), false;
  const std::vector<NydNyp::File> &manifest = project.manifest.files;
  // filesOfInterest runs parallel to the manifest, with the same index for the same file.
  for (size_t i = 0; i < manifest.size(); i++)
    if (filesOfInterest[i] && manifest[i].unpackable)
      processZip(NyPath::combine(project.folder, manifest[i].path.str()), (UnpackType)manifest[i].unpackType);
  if (stopEvent.check())
    return onStop(), false;
  // Copied only after the archives were read, as processZip adds their targets to the members.
  std::set<NyPath> keptFiles = keepFiles;
  std::set<NyPath> keptFolders = keepFolders;
  if (!project.packsFolder.empty())
  {
    for (const NyPath &f : NyFs::findFiles(project.packsFolder, "*.rq2", false))
      keptFiles.insert(f);
    for (const NyPath &f : NyFs::findFiles(project.packsFolder, "*.ver", false))
      keptFiles.insert(f);
  }
  if (stopEvent.check())
    return onStop(), false;
  for (size_t i = 0; i < manifest.size(); i++)
    if (filesOfInterest[i])
      keepWithFolders(NyPath::combine(project.folder, manifest[i].path.str()), keptFiles, keptFolders);

  size_t n = 0;
  for (const NyPath &f : files)
  {
    if (stopEvent.check())
      return onStop(), false;
    // Counts before the file is handled: four files report 0, 25, 50 and 75, and action adds the
    // 100. With no files the loop, and so the division, is never reached.
    project.onProgress(float(n++) * 100.0f / float(files.size()));
    if (keptFiles.count(f))
      continue;
    if (!nyd_parent_inside(f, project.folder))
    {
      NyDebug::out("File %s lies outside the install folder, not cleaned", f.c_str());
      // Skipped, not failed: the path does not enter the list of failures.
      continue;
    }
    NyDebug::out("File to clean: %s", f.c_str());
    if (!nyd_remove_inside(f, project.folder))
    {
      NyDebug::out("Couldn't remove file %s", f.c_str());
      failed.strings.push_back(f.str());
    }
  }
  // The set sorts a folder before its subfolders, so walking it backwards empties a/b before a is
  // tried.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    if (stopEvent.check())
      return onStop(), false;
    if (keptFolders.count(*it) || !nyd_parent_inside(*it, project.folder))
      continue;
    NyDebug::out("Folder to clean: %s", it->c_str());
    // Only logged, since a folder may rightly still hold files that were skipped or could not be
    // removed.
    if (!nyd_remove_inside(*it, project.folder, true))
      NyDebug::out("Couldn't remove folder %s", it->c_str());
  }
  return true;
}

void NydProject::Purify::maskedPurify(NydStrings &failed)
{
  std::set<NyPath> candidates;
  findPurifyCandidates(candidates, true);
  NyDebug::out("Found %zu purify candidates", candidates.size());
  // Emptied so that afterwards it holds archive targets alone; the manifests are already covered
  // by keepMasks.
  keepFiles.clear();
  const std::vector<NydNyp::File> &manifest = project.manifest.files;
  for (size_t i = 0; i < manifest.size(); i++)
  {
    if (!filesOfInterest[i])
      continue;
    candidates.erase(manifest[i].path);
    if (manifest[i].unpackable)
      processZip(NyPath::combine(project.folder, manifest[i].path.str()), (UnpackType)manifest[i].unpackType);
  }
  // Targets are full paths, candidates relative ones, so they are converted before the lookup.
  for (const NyPath &target : keepFiles)
    candidates.erase(NyPath::relative(target, project.folder));
  keepFiles.clear();
  if (candidates.empty())
    NyDebug::out("Nothing to delete");
  else
    NyDebug::out("Will delete %zu files", candidates.size());
  for (const NyPath &rel : candidates)
  {
    const NyPath full = NyPath::combine(project.folder, rel.str());
    if (!nyd_parent_inside(full, project.folder))
    {
      NyDebug::out("File %s lies outside the install folder, not cleaned", full.c_str());
      continue;
    }
    if (nyd_remove_inside(full, project.folder))
      NyDebug::out("Removed file %s", rel.c_str());
    else
      failed.strings.push_back(full.str());
  }
  std::set<NyPath> folders;
  findPurifyCandidates(folders, false);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
  {
    const NyPath full = NyPath::combine(project.folder, it->str());
    // Emptiness is tested at this moment, so a parent whose last subfolder has just been removed
    // qualifies too.
    if (!NyFs::isEmptyDir(full) || !nyd_parent_inside(full, project.folder))
      continue;
    if (nyd_remove_inside(full, project.folder, true))
      NyDebug::out("Removed empty folder %s", it->c_str());
    else
    {
      NyDebug::out("Couldn't remove folder %s", full.c_str());
      // The folder was found empty, so unlike in fullPurify this counts as a failure.
      failed.strings.push_back(full.str());
    }
  }
}
