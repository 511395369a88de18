#include "nydProject.h"
#include "nydRemoveActions.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const NyPath OBSOLETE_FOLDER(".obsolete");

std::string real_path_of(const NyPath &path)
{
  char *real = realpath(path.c_str(), nullptr);
  if (!real)
    return std::string();
  std::string res(real);
  ::free(real);
  return res;
}

// A kept file reached through a link inside the folder shows another relative path; its resolved
// path is the one the keep set knows.
bool is_kept(const NyPath &file, const NyPath &rel, const std::set<NyPath> &keep, const std::string &realRoot)
{
  if (keep.count(rel))
    return true;
  const std::string real = real_path_of(file);
  if (realRoot.empty() || real.size() <= realRoot.size() + 1 || real.compare(0, realRoot.size(), realRoot) != 0 || real[realRoot.size()] != '/')
    return false;
  return keep.count(NyPath(real.substr(realRoot.size() + 1), NyPath::keepTilde)) > 0;
}

// Nothing reached through a link that leads out of the project folder is touched.
void move_to_obsolete(const NyPath &file, const NyPath &root)
{
  if (!nyd_parent_inside(file, root))
  {
    NyDebug::out("%s lies outside %s and stays", file.c_str(), root.c_str());
    return;
  }
  nyd_move_to_obsolete(file, root);
}
} // namespace

void NydProject::Download::cleanupAfterDownload()
{
  std::set<NyPath> keep;
  unpackCollectSet = &keep;
  const std::vector<NydNyp::File> &files = project.manifest.files;
  for (size_t i = 0; i < files.size(); i++)
  {
    if (!filesOfInterest[i])
      continue;
    keep.insert(files[i].path);
    // The archive hook records the entries; a broken archive only keeps fewer files.
    if (files[i].unpackable)
      processZip(NyPath::combine(project.folder, files[i].path.str()), (UnpackType)files[i].unpackType);
  }
  unpackCollectSet = nullptr;
  cleanupFolder(project.folder, keep, nullptr);
}

void NydProject::Download::cleanupFolder(const NyPath &folder, const std::set<NyPath> &keep, std::set<NyPath> *visited) const
{
  std::set<NyPath> own;
  if (!visited)
    visited = &own;
  else if (visited->count(folder))
  {
    NyDebug::out("Directory was already cleaned up: %s", folder.c_str());
    return;
  }
  // The text of a relative link ("..") does not show where it leads: the resolved folder does.
  const std::string real = real_path_of(folder);
  const bool realWalked = !real.empty() && NyPath(real) != folder && visited->count(NyPath(real));
  struct stat st;
  bool link = false;
  std::string target;
  if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
  {
    char buf[4096];
    const ssize_t n = readlink(folder.c_str(), buf, sizeof(buf) - 1);
    if (n > 0)
    {
      link = true;
      target.assign(buf, size_t(n));
      const NyPath targetPath(target, NyPath::keepTilde);
      if (visited->count(targetPath))
      {
        NyDebug::out("Symlink %s pointing to %s was already cleaned up", folder.c_str(), target.c_str());
        return;
      }
      visited->insert(targetPath);
    }
  }
  if (realWalked)
  {
    if (link)
      NyDebug::out("Symlink %s pointing to %s was already cleaned up", folder.c_str(), target.c_str());
    else
      NyDebug::out("Directory was already cleaned up: %s", folder.c_str());
    return;
  }
  if (!real.empty())
    visited->insert(NyPath(real));
  visited->insert(folder);

  const NyPath &root = project.folder;
  const std::string realRoot = real_path_of(root);
  // One listing of the folder serves both passes: a game of many files is not looked at twice.
  std::set<NyPath> files, dirs;
  NyFs::findFilesAndDirs(folder, "*", files, dirs);
  for (const NyPath &f : files)
  {
    const NyPath rel = NyPath::relative(f, root);
    if (!is_kept(f, rel, keep, realRoot) && nyd_mask_match(rel, project.cleanupMasks) && !nyd_mask_match(rel, project.cleanupIgnoreMasks))
      move_to_obsolete(f, root);
  }

  for (const NyPath &sub : dirs)
  {
    const NyPath rel = NyPath::relative(sub, root);
    if (rel == OBSOLETE_FOLDER || nyd_mask_match(rel, project.cleanupIgnoreMasks))
      continue;
    if (!nyd_mask_match(rel, project.cleanupMasks))
    {
      cleanupFolder(sub, keep, visited);
      continue;
    }
    bool keptInside = false;
    for (const NyPath &f : NyFs::findFiles(sub, "*", true))
    {
      if (is_kept(f, NyPath::relative(f, root), keep, realRoot))
        keptInside = true;
      else
        move_to_obsolete(f, root);
    }
    if (keptInside)
      continue;
    if (nyd_remove_inside(sub, root, true))
      NyDebug::out("Obsolete folder %s removed", sub.c_str());
    else
      NyDebug::out("Couldn't remove folder %s", sub.c_str());
  }
}
