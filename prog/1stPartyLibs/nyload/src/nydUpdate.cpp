// The update and forced-seeding actions: resume data prepared from what is already on disk, so
// that the download transfers only the missing pieces.
#include "nydUpdate.h"

#include "nydFileWrite.h"
#include "nydPieceChecker.h"
#include "nydRemoveActions.h"

#include <nyload/nydProjectCB.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

NydProject::Update::Update(NydProject &project, NydStorage &storage) : Update(project, storage, "Files update") {}

NydProject::Update::Update(NydProject &project, NydStorage &storage, const std::string &name) : Download(project, storage, name) {}

NydProject::Update::~Update() = default;

bool NydProject::Update::getResumeInfo(std::vector<char> &out)
{
  if (resumeInfo.empty())
    return false;
  out.swap(resumeInfo);
  resumeInfo.clear();
  return true;
}

void NydProject::Update::action()
{
  // The removals, the copies from other installs and the times set below go by the new manifest's paths:
  // a link among them that leads out of the folder refuses the update before any of them is made.
  if (!placesStayInside() || !pathsStayInside())
  {
    project.onTerminated();
    return;
  }
  // A list left behind means an earlier update died half-way: its files can't be trusted by time. The
  // mark written before the manifests were swapped names no file: nothing of this update ran yet.
  bool alreadyRunning = nyd_update_list_names_files(project.nypPath);
  const std::vector<NydNyp::File> &files = project.manifest.files;
  {
    NydStrings wanted;
    for (size_t i = 0; i < files.size(); i++)
      if (filesOfInterest[i])
        wanted.strings.push_back(files[i].path.str());
    if (!nyd_save_file_list(project.nypPath, wanted))
    {
      // Without the mark an interrupted update would be trusted next time.
      NyDebug::out("Couldn't save update list %s", nyd_get_update_file_path(project.nypPath).c_str());
      alreadyRunning = true;
    }
  }
  if (stopEvent.check())
    return onStop();
  deleteTorrentResume(true);
  if (stopEvent.check())
    return onStop();

  NydBitset changed;
  NydNyp old;
  if (!diffFromOldNyp(changed, &old))
    return Download::action();
  // The previous manifest the update keeps (not one the caller named, which is the caller's own).
  if (project.oldNypPath.empty() && !NyFs::loadFile(nyd_get_old_nyp_path(project.nypPath), oldManifestBytes))
    oldManifestBytes.clear();
  if (stopEvent.check())
    return onStop();
  if (!killExecutedFromTargetFolder())
  {
    onError(NYD_ERR_RUNNING);
    return;
  }
  removeObsolete();
  if (stopEvent.check())
    return onStop();

  if (alreadyRunning)
    NyDebug::out("Already updating, fast update skipped, full files check must be performed");
  else if (!createUpdatedResumeInfo(changed, old))
  {
    NyDebug::out("Breaked in resume info calculation");
    if (stopEvent.check())
      return onStop();
  }
  if (stopEvent.check())
    return onStop();
  Download::action();
}

namespace
{
// The previous manifest's files that the current one no longer lists, in path order; "dbghelp.dll" is
// never among them.
std::map<NyPath, const NydNyp::File *> obsoleteFiles(const NydNyp &current, const NydNyp &old)
{
  std::set<NyPath> cur;
  for (const NydNyp::File &f : current.files)
    cur.insert(f.path);
  std::map<NyPath, const NydNyp::File *> obsolete;
  for (const NydNyp::File &f : old.files)
    if (!cur.count(f.path) && f.path.file().str() != "dbghelp.dll")
      obsolete.emplace(f.path, &f);
  return obsolete;
}

// Deletes them below the folder where they still are the previous version's files, by the size and time
// the previous manifest gives them; one that differs was written after the update (a game's settings, a
// mod) and stays. False when stopped or one that should go stays.
bool removePaths(const std::map<NyPath, const NydNyp::File *> &obsolete, const NyPath &folder, bool coarseTime, const NyEvent &stop,
  bool logEach)
{
  bool ok = true;
  for (const auto &[rel, f] : obsolete)
  {
    const NyPath full = NyPath::combine(folder, rel.str());
    const bool exists = NyFs::fileExists(full);
    // Only a file inside the folder is looked at; one below a link out of it is never the previous version's.
    const bool inside = exists && nyd_parent_inside(full, folder);
    if (inside && (NyFs::getFileSize(full) != f->size || (f->mtime != 0 && !nyd_compare_file_time(f->mtime, NyFs::getFileTime(full), coarseTime))))
    {
      // Told once: the check and the download that follows it both come here after a cut.
      static std::mutex loggedLock;
      static std::set<std::string> logged;
      std::lock_guard<std::mutex> g(loggedLock);
      if (logged.insert(full.str()).second)
        NyDebug::out("File %s is not the previous version's any more, kept", full.c_str());
      continue;
    }
    if (logEach || exists)
      NyDebug::out("File to delete: %s", full.c_str());
    // A folder of the install that links elsewhere must not lead a deletion out of it.
    if (exists && !nyd_remove_inside(full, folder))
    {
      NyDebug::out("Couldn't delete file: %s", rel.c_str());
      ok = false;
    }
    if (stop.check())
      return false;
  }
  return ok;
}

bool sameBytes(const NyPath &a, const NyPath &b)
{
  if (NyFs::getFileSize(a) != NyFs::getFileSize(b))
    return false;
  std::vector<uint8_t> x, y;
  return NyFs::loadFile(a, x) && NyFs::loadFile(b, y) && x == y;
}

NyPath oldNypOf(const NydProject &project)
{
  return project.oldNypPath.empty() ? nyd_get_old_nyp_path(project.nypPath) : project.oldNypPath;
}
} // namespace

void NydProject::Update::removeObsolete()
{
  if (stopEvent.check())
    return;
  NydNyp old;
  if (!loadOldNyp(old) || stopEvent.check())
    return;
  const std::map<NyPath, const NydNyp::File *> obsolete = obsoleteFiles(project.manifest, old);
  if (stopEvent.check())
    return;
  // Done here, they are not looked at again when the download ends.
  obsoleteRemoved = removePaths(obsolete, project.folder, project.coarseTime, stopEvent, true) && !stopEvent.check();
}

bool NydProject::Action::finishPendingRemovals() const
{
  const NyPath oldPath = oldNypOf(project);
  // Only the update's list (or its mark) says that removals are pending; a previous manifest equal to
  // the current one names nothing to remove.
  if (obsoleteRemoved || !NyFs::fileExists(nyd_get_update_file_path(project.nypPath)) || !NyFs::fileExists(oldPath) ||
      sameBytes(oldPath, project.nypPath))
    return true;
  if (stopEvent.check())
    return false;
  NydNyp old;
  if (!nyd_parse_nyp(oldPath, old, 0))
  {
    NyDebug::out("Couldn't load %s", oldPath.c_str());
    return false; // an unreadable previous manifest names nothing to delete; the list stays as the guard
  }
  const std::map<NyPath, const NydNyp::File *> obsolete = obsoleteFiles(project.manifest, old);
  if (stopEvent.check())
    return false;
  const bool done = removePaths(obsolete, project.folder, project.coarseTime, stopEvent, false);
  if (done)
    NyDebug::out("%zu files of %s checked for removal", obsolete.size(), oldPath.c_str());
  return done;
}

bool NydProject::Action::endPendingRemovals() const
{
  // A previous manifest the caller named is the caller's own: it is never rewritten.
  const NyPath oldPath = nyd_get_old_nyp_path(project.nypPath);
  if (!project.oldNypPath.empty() || !NyFs::fileExists(oldPath) || sameBytes(oldPath, project.nypPath))
    return true;
  // One that is no manifest (a pipe, a damaged file: someone else's) names nothing to remove and is kept.
  NydNyp old;
  if (!nyd_parse_nyp(oldPath, old, 0))
  {
    NyDebug::out("%s is no manifest: kept as it is", oldPath.c_str());
    return true;
  }
  std::vector<uint8_t> bytes;
  if (!NyFs::loadFile(project.nypPath, bytes) || !nyd_save_file_durably(oldPath, bytes.data(), bytes.size(), false))
  {
    NyDebug::out("Couldn't write %s: the removals are looked at again next time", oldPath.c_str());
    return false;
  }
  NyDebug::out("Update done: %s is a copy of %s now", oldPath.c_str(), project.nypPath.c_str());
  return true;
}

bool NydProject::Update::createUpdatedResumeInfo(const NydBitset &changed, const NydNyp &old)
{
  NyDebug::out("Creating resume info for updated files...");
  project.onState(NYD_STATE_CHECKING, false);
  project.onProgress(0);

  const std::vector<NydNyp::File> &files = project.manifest.files;
  std::map<NyPath, const NydNyp::File *> oldByPath;
  for (const NydNyp::File &f : old.files)
    oldByPath.emplace(f.path, &f);

  NydBitset toFetch(changed);
  toFetch.resize(files.size());
  // A file changed since the launcher stamped it is checked, whatever its size and time say.
  NydFileRecord record;
  record.load(NydFileRecord::pathFor(project.nypPath));
  for (size_t i = 0; i < files.size(); i++)
  {
    if (!filesOfInterest[i])
    {
      toFetch.set(i, false);
      continue;
    }
    const NydNyp::File &f = files[i];
    const NyPath full = NyPath::combine(project.folder, f.path.str());
    if (changed[i])
    {
      NyDebug::out("File to update due to hash changed: %s", full.c_str());
      continue;
    }
    if (!NyFs::fileExists(full))
    {
      toFetch.set(i, true);
      NyDebug::out("File to update due to file inexistent: %s", full.c_str());
      continue;
    }
    struct stat st;
    const bool present = stat(full.c_str(), &st) == 0;
    const int64_t size = present ? int64_t(st.st_size) : -1;
    if (present && size == f.size && record.word(f.path.str(), st) == NydFileRecord::Word::Changed)
    {
      toFetch.set(i, true);
      NyDebug::out("File to update due to change since it was stamped: %s", full.c_str());
      continue;
    }
    if (size != f.size)
    {
      if (project.onlyChangedFiles)
      {
        NyDebug::out("File %s size mismatch", f.path.c_str());
        continue;
      }
      NyDebug::out("File %s size mismatch (%lld instead of %lld), full files check must be performed", f.path.c_str(), (long long)size,
        (long long)f.size);
      return true;
    }
    const int64_t diskTime = int64_t(st.st_mtime);
    if (nyd_compare_file_time(f.mtime, diskTime, project.coarseTime))
      continue;
    auto prev = oldByPath.find(f.path);
    if (prev == oldByPath.end())
      return false;
    if (nyd_compare_file_time(prev->second->mtime, diskTime, project.coarseTime))
    {
      // The unchanged old file: it only takes the new manifest's time.
      if (NyFs::setFileTime(full, f.mtime))
      {
        NyDebug::out("Set file %s time %lld", full.c_str(), (long long)f.mtime);
        if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
          noteStamped(full, st);
        continue;
      }
      toFetch.set(i, true);
      NyDebug::out("Couldn't set time for file %s", full.c_str());
      continue;
    }
    toFetch.set(i, true);
    NyDebug::out("File to update due to time mismatch: %s", full.c_str());
  }

  NydStrings toUpdate;
  bool copying = false;
  for (size_t j = 0; j < files.size(); j++)
  {
    if (!toFetch[j])
      continue;
    const NyPath full = NyPath::combine(project.folder, files[j].path.str());
    if (stopEvent.check())
      return false;
    if (tryStorageFile(j, full, copying))
      toFetch.set(j, false);
    else
      toUpdate.strings.push_back(files[j].path.str());
    if (stopEvent.check())
      return false;
    if (copying)
      project.onProgress(float((long double)j * 100 / (long double)files.size()));
  }
  if (!toUpdate.strings.empty())
    NyDebug::out("Total %u files to update", toUpdate.count());
  if (!nyd_save_file_list(project.nypPath, toUpdate))
    NyDebug::out("Couldn't save update list %s", nyd_get_update_file_path(project.nypPath).c_str());

  if (stopEvent.check())
    return false;
  if (copying)
  {
    project.onProgress(100);
    project.onState(NYD_STATE_CHECKING, false);
    project.onProgress(0);
  }
  if (stopEvent.check())
    return false;
  return calcResumeInfo(toFetch);
}

bool NydProject::Update::calcResumeInfo(const NydBitset &toFetch)
{
  NydBitset complete, goodPieces, partly;
  if (!checkFiles(toFetch, *torrentInfo, complete, goodPieces, partly))
  {
    NyDebug::out("Couldn't check updated files");
    return false;
  }

  const std::vector<NydNyp::File> &files = project.manifest.files;
  // Files kept untouched count as present by their size and time; any other file is known only
  // by what the check above found.
  NydBitset untouched(files.size());
  for (size_t i = 0; i < files.size(); i++)
    if (filesOfInterest[i] && !toFetch[i])
      untouched.set(i, NyFs::getFileSize(NyPath::combine(project.folder, files[i].path.str())) == files[i].size);
  std::vector<int> nypOfStorage((size_t)downloadStorage.num_files(), -1);
  for (int s = 0; s < downloadStorage.num_files(); s++)
    if (!downloadStorage.pad_file_at(lt::file_index_t(s)))
      nypOfStorage[(size_t)s] = (int)storageIdxToNypIdx(s);
  // A piece shared with a file that changed, is missing or not wanted is hashed, not assumed:
  // marking it would leave the changed neighbour's bytes in it undownloaded.
  auto whollyUntouched = [&](int piece) {
    const lt::piece_index_t p(piece);
    for (const lt::file_slice &s : downloadStorage.map_block(p, 0, downloadStorage.piece_size(p)))
    {
      const int idx = static_cast<int>(s.file_index);
      if (downloadStorage.pad_file_at(s.file_index))
        continue;
      if (!untouched[(uint64_t)nypOfStorage[(size_t)idx]])
        return false;
    }
    return true;
  };

  NydPieceChecker checker(*torrentInfo, project.folder);
  checker.partFileFiles = partFileFiles();
  unsigned hashed = 0;
  for (size_t i = 0; i < files.size(); i++)
  {
    if (!filesOfInterest[i] || toFetch[i])
      continue;
    const lt::file_index_t fi(nypIdxToStorageIdx(i));
    const int64_t size = downloadStorage.file_size(fi);
    if (size <= 0)
      continue;
    const int first = static_cast<int>(downloadStorage.map_file(fi, 0, 1).piece);
    const int last = static_cast<int>(downloadStorage.map_file(fi, size - 1, 1).piece);
    for (int p = first; p <= last; p++)
    {
      if (goodPieces[(uint64_t)p])
        continue;
      if (stopEvent.check())
        return false;
      if (untouched[i] && whollyUntouched(p))
        goodPieces.set((uint64_t)p, true);
      else
      {
        goodPieces.set((uint64_t)p, checker.checkPiece((unsigned)p));
        hashed++;
      }
    }
  }
  if (hashed)
    NyDebug::out("%u pieces shared with updated files checked", hashed);

  resumeInfo.clear();
  if (!getCheckedResumeInfo(resumeInfo, *torrentInfo, filesOfInterest, goodPieces))
  {
    resumeInfo.clear();
    return false;
  }
  NyDebug::out("Calculated resume info for updated files");
  return true;
}

// ---- forced seeding ----

NydProject::Seed::Seed(NydProject &project, NydStorage &storage) : Update(project, storage, "Forced seeding") { seedMode = true; }

NydProject::Seed::~Seed() = default;

bool NydProject::Seed::createSeedingResumeInfo()
{
  // Pieces are offered to other peers only once they verify here.
  NydBitset complete, goodPieces, partly;
  if (!checkFiles(filesOfInterest, *torrentInfo, complete, goodPieces, partly))
    return false;
  resumeInfo.clear();
  if (!getCheckedResumeInfo(resumeInfo, *torrentInfo, filesOfInterest, goodPieces))
  {
    resumeInfo.clear();
    return false;
  }
  return true;
}

void NydProject::Seed::action()
{
  // The check of the pieces may cut a file to its size: only where the download itself may write.
  if (!placesStayInside() || !pathsStayInside())
  {
    project.onTerminated();
    return;
  }
  NyDebug::out("Creating resume info for forced seeding...");
  project.onState(NYD_STATE_CHECKING, false);
  project.onProgress(0);
  if (createSeedingResumeInfo())
    Download::action();
  else
    project.onTerminated();
}
