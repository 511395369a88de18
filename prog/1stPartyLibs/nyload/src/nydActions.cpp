/*
 * Compares an installed copy with its manifest and reports which files need work. One action diffs
 * the current manifest against the previous one, renames files whose content only moved to another
 * path, then passes the project a list of files to update. The other checks the files on disk by
 * presence, size, record and time, looks inside archives, and marks each checked file's status in
 * the manifest. Both run against the shared project state and poll stopEvent between steps, so a
 * stop can land between two files. The check ends through onCheckDone and then onMainActionDone,
 * or through onStop alone.
 */
#include "nydActions.h"
#include "nydFileRecord.h"
#include "nydRemoveActions.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyStr.h>

#include <map>
#include <memory>
#include <unordered_set>
#include <sys/stat.h>
#include <zlib.h>

// ---- NypCompare ----

NydProject::NypCompare::~NypCompare() = default;

// Runs in two passes: renames first, so that moved content need not be fetched again, then a scan
// of the files of interest that builds the list. A stop returns without reporting, and renames
// already made stay on the disk.
void NydProject::NypCompare::action()
{
  // changed is indexed like cur: bit i speaks of cur[i].
  const std::vector<NydNyp::File> &cur = project.manifest.files;
  NydBitset changed;
  NydNyp prev;
  if (!diffFromOldNyp(changed, &prev))
  {
    // A null list tells the project that no comparison was possible, which differs from an empty
    // list, where nothing needs updating.
    if (!stopEvent.check())
      project.onOldNypUpdateFiles(nullptr);
    return;
  }
  // When several old files share one content hash, the last one in the manifest wins, so only that
  // path is tried as the source of a rename.
  std::map<std::string, size_t> byHash;
  for (size_t i = 0; i < prev.files.size(); i++)
    byHash[prev.files[i].hash] = i;
  if (stopEvent.check())
    return;

  const bool coarse = project.coarseTime;
  unsigned moved = 0;
  int64_t movedBytes = 0;
  for (size_t i = 0; i < cur.size(); i++)
  {
    if (!changed[i])
      continue;
    auto it = byHash.find(cur[i].hash);
    if (it == byHash.end())
      continue;
    const NydNyp::File &old = prev.files[it->second];
    if (old.path == cur[i].path)
      continue;
    const NyPath from = NyPath::combine(project.folder, old.path.str());
    if (NyFs::fileExists(from))
    {
      // The time is read before the move, while the file still stands at its old name. Only a file
      // that carried its old manifest time gets the new one below; any other keeps its disk time,
      // so the second pass can still notice it.
      const bool timeMatched = nyd_compare_file_time(old.mtime, NyFs::getFileTime(from), coarse);
      const NyPath to = NyPath::combine(project.folder, cur[i].path.str());
      // Both names lie inside the folder once every link is resolved; for the new one, the part that
      // exists, as the rest is made below it.
      NyPath made = to;
      // Climbs until the parent exists. If only "game" exists, a target "game/a/b/c.bin" goes to
      // "game/a/b", then "game/a", and stops there because its parent is present. The comparison
      // of base with path ends the loop at a root.
      while (!made.base().empty() && made.base() != made && !NyFs::dirExists(made.base()))
        made = made.base();
      if (!nyd_parent_inside(from, project.folder) || !nyd_parent_inside(made, project.folder))
        NyDebug::out("Couldn't rename file %s to %s: it would lead out of %s", from.c_str(), to.c_str(), project.folder.c_str());
      else if (NyFs::moveFile(from, to, true))
      {
        NyDebug::out("%s renamed to %s", from.c_str(), to.c_str());
        if (timeMatched)
          NyFs::setFileTime(to, cur[i].mtime);
        // The content is now in place, so the second pass judges this file by existence, size and
        // time instead of listing it outright.
        changed.set(i, false);
        moved++;
        const int64_t sz = NyFs::getFileSize(to);
        if (sz > 0)
          movedBytes += sz;
      }
      else
        NyDebug::out("Couldn't rename file %s to %s", from.c_str(), to.c_str());
    }
    if (stopEvent.check())
      return;
  }
  if (stopEvent.check())
    return;
  if (moved)
    NyDebug::out("Moved %s of %u files", NyStr::bytesString(movedBytes, "GB", "MB", "KB", "B").c_str(), moved);

  std::unique_ptr<NydStrings> list(new NydStrings);
  for (size_t i = 0; i < cur.size(); i++)
  {
    if (!filesOfInterest[i])
      continue;
    if (stopEvent.check())
      return;
    const NydNyp::File &f = cur[i];
    const NyPath path = NyPath::combine(project.folder, f.path.str());
    // Any one of these is enough to list the file without looking at its time.
    if (changed[i] || !NyFs::fileExists(path) || NyFs::getFileSize(path) != f.size)
    {
      list->strings.push_back(f.path.str());
      continue;
    }
    if (stopEvent.check())
      return;
    const int64_t disk = NyFs::getFileTime(path);
    if (nyd_compare_file_time(f.mtime, disk, coarse))
      continue;
    // Reached when content and size are right but the time is not the current manifest's. A file
    // still carrying the time the previous manifest gave for the same path is left off the list;
    // one matching neither time goes on it.
    bool upToDate = false;
    for (const NydNyp::File &o : prev.files)
      if (o.path == f.path)
      {
        upToDate = nyd_compare_file_time(o.mtime, disk, coarse);
        break;
      }
    if (!upToDate)
      list->strings.push_back(f.path.str());
  }
  // release() gives up the list here, so it is no longer freed when this method returns.
  project.onOldNypUpdateFiles(list.release());
}

// ---- CheckFast ----

NydProject::CheckFast::~CheckFast() = default;

// True means no enabled pack has a request without its version file. False means either that such
// packs exist, with their files added to broken, or that a stop came in, so the caller must test
// stopEvent before trusting the result.
bool NydProject::CheckFast::rq2FilesCheck(NydStrings &broken)
{
  NyDebug::out("Checking .rq2 and .ver files match...");
  const std::set<NyPath> requests = project.packsFolder.empty() ? std::set<NyPath>() : NyFs::findFiles(project.packsFolder, "*.rq2", false);
  if (stopEvent.check())
    return false;
  const NydNyp &nyp = project.manifest;
  NyStrISet requested;
  for (const NyPath &req : requests)
  {
    NyDebug::out("Found pack request %s", req.c_str());
    NyPath ver(req);
    ver.setExt(".ver");
    if (stopEvent.check())
      return false;
    if (NyFs::fileExists(ver))
      continue;
    const std::string pack = req.file().noExt().str();
    auto inNyp = nyp.packs.find(pack);
    if (inNyp == nyp.packs.end() || !project.enabledPacks.count(pack))
      continue;
    const std::string tag = "pack_" + *inNyp;
    auto files = nyp.tagFiles.find(tag);
    // A pack without files has nothing to download that would complete it, so its version file is
    // written right here and the pack is not counted as requested.
    if (files == nyp.tagFiles.end() || files->second.empty())
    {
      if (nyd_save_own_file(project.folder, ver, nyp.version))
        NyDebug::out("Version file %s for empty pack %s updated", ver.c_str(), pack.c_str());
      else
        NyDebug::out("Couldn't save file %s", ver.c_str());
      continue;
    }
    requested.insert(tag);
    NyDebug::out("%s matches pack %s and have no corresponding %s", req.c_str(), pack.c_str(), ver.c_str());
  }
  if (requested.empty())
    return true;
  // One pass over the manifest covers all requested packs; a file belonging to several of them is
  // still added once.
  for (const NydNyp::File &f : nyp.files)
    if (f.inPack && f.inPackTags(requested))
      broken.strings.push_back(f.path.str());
  return false;
}

// Works in two modes chosen by unpackMode. Normally it compares the file on disk with the archive
// entry, cheapest test first: size, then CRC, then time, and false means it differs or cannot be
// judged. In unpack mode it writes the entry out, and false means that failed.
bool NydProject::CheckFast::onZipFile(const NydZipEntry &entry, const NyPath &target, const zip_stat_t &st, UnpackType type)
{
  if (unpackMode)
  {
    // The free space must exceed the entry's size; an exact fit is refused.
    if (NyFs::getFreeDiskSpace(project.folder) <= st.size)
      return false;
    // An entry without a stored time is passed on with time 0. Type 2 is NYD_UNPACK_EXE.
    return nyd_unzip_file(entry, project.folder, target, st.size, (st.valid & ZIP_STAT_MTIME) ? (int64_t)st.mtime : 0, type == 2,
      stopEvent);
  }
  const int64_t size = NyFs::getFileSize(target);
  if (size < 0)
  {
    NyDebug::out("File %s doesn't exist", target.c_str());
    return false;
  }
  // The cast is sound only because negative sizes have returned above.
  if ((uint64_t)size != st.size)
  {
    NyDebug::out("File %s size mismatch: %lld instead of %lld", target.c_str(), (long long)size, (long long)st.size);
    return false;
  }
  NyDebug::out("In-zip file %s size match: %lld", target.c_str(), (long long)size);
  if (!(st.valid & ZIP_STAT_CRC))
  {
    NyDebug::out("Couldn't get in-zip CRC for file %s", target.c_str());
    return false;
  }
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(target, data))
  {
    NyDebug::out("Couldn't read file %s", target.c_str());
    return false;
  }
  // zlib takes lengths as uInt: feed it in slices.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t pos = 0; pos < data.size();)
  {
    // The running CRC is carried from slice to slice: 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB
    // and gives the same value as one call would.
    const size_t n = std::min<size_t>(data.size() - pos, 1u << 30);
    crc = crc32(crc, data.data() + pos, (uInt)n);
    pos += n;
  }
  if ((uint32_t)crc != st.crc)
  {
    NyDebug::out("In-zip file %s CRC mismatch: %08x instead of %08x", target.c_str(), (unsigned)crc, (unsigned)st.crc);
    return false;
  }
  if (!(st.valid & ZIP_STAT_MTIME))
  {
    NyDebug::out("Couldn't get in-zip file time for %s", target.c_str());
    return false;
  }
  const int64_t disk = NyFs::getFileTime(target);
  if (!nyd_compare_file_time((int64_t)st.mtime, disk, project.coarseTime))
  {
    NyDebug::out("In-zip file %s time mismatch: %lld instead of %lld", target.c_str(), (long long)disk, (long long)st.mtime);
    return false;
  }
  return true;
}

void NydProject::CheckFast::action()
{
  NyDebug::out("Doing fast check...");
  if (stopEvent.check())
    return onStop();
  project.onProgress(0);
  // An update that a cut ended before its removals left files of the previous version: they go first.
  const bool removalsDone = finishPendingRemovals();
  if (stopEvent.check())
    return onStop();
  std::vector<NydNyp::File> &files = project.manifest.files;
  // Three cases follow. No list, or one naming no files, leads to the full check below; a list
  // that names files is taken as the result, and the check is skipped with allGood left false.
  std::unique_ptr<NydStrings> broken(nyd_load_file_list(project.nypPath));
  // The mark an update leaves before its manifests are swapped names no file.
  const bool onlyMark = broken && broken->count() == 0;
  bool allGood = false;
  if (!broken || broken->count() == 0)
  {
    if (!broken)
      broken.reset(new NydStrings);
    const bool packsOk = rq2FilesCheck(*broken);
    if (stopEvent.check())
      return onStop();
    if (packsOk)
    {
      // What the launcher stamped, file by file: a size and a time are carried along by every copy tool,
      // the inode and the change time are not.
      NydFileRecord record;
      record.load(NydFileRecord::pathFor(project.nypPath));
      const size_t n = files.size();
      for (size_t i = 0; i < n; i++)
      {
        if (!filesOfInterest[i])
          continue;
        if (stopEvent.check())
          return onStop();
        const NydNyp::File &f = files[i];
        const NyPath path = NyPath::combine(project.folder, f.path.str());
        // One stat call supplies the presence, size and time tests as well as the record lookup,
        // so they all judge the same snapshot.
        struct stat st;
        const bool present = stat(path.c_str(), &st) == 0;
        const int64_t size = present ? int64_t(st.st_size) : -1;
        bool ok = true;
        if (!present)
        {
          NyDebug::out("Couldn't get stat for file %s", path.c_str());
          NyDebug::out("File %s doesn't exist", path.c_str());
          ok = false;
        }
        else if (size != f.size)
        {
          NyDebug::out("File %s size mismatch: %lld instead of %lld", path.c_str(), (long long)size, (long long)f.size);
          ok = false;
        }
        else if (record.word(f.path.str(), st) == NydFileRecord::Word::Changed)
        {
          // Its bytes are checked piece by piece, whatever its size and time say.
          NyDebug::out("File %s changed since the launcher stamped it", path.c_str());
          ok = false;
        }
        else if (f.mtime != 0)
        {
          if (stopEvent.check())
            return onStop();
          const int64_t disk = int64_t(st.st_mtime);
          if (!nyd_compare_file_time(f.mtime, disk, project.coarseTime))
          {
            NyDebug::out("File %s time mismatch: %lld instead of %lld", path.c_str(), (long long)disk, (long long)f.mtime);
            ok = false;
          }
        }
        // Archives are opened only once the file itself passed. The first processZip call verifies
        // the unpacked contents; if that fails, programs running from the target folder are ended
        // before the second call overwrites files there.
        if (!ok)
          broken->strings.push_back(f.path.str());
        else if (f.unpackable && !processZip(path, (UnpackType)f.unpackType))
        {
          if (stopEvent.check())
            return onStop();
          unpackMode = true;
          killExecutedFromTargetFolder();
          const bool unpacked = processZip(path, (UnpackType)f.unpackType);
          // Must be cleared again, or the next archive would be unpacked instead of verified.
          unpackMode = false;
          // A failed unpack of an ignorable file does not make the check fail.
          if (!unpacked && !f.ignorable)
          {
            if (stopEvent.check())
              return onStop();
            broken->strings.push_back(f.path.str());
          }
        }
        if (stopEvent.check())
          return onStop();
        // i is the file just handled, so the loop stays below 100: index 50 of 200 gives 25. The
        // final 100 is sent after the statuses are set.
        project.onProgress(float((long double)i * 100 / (long double)n));
      }
      allGood = broken->strings.empty();
    }
  }
  // The broken paths as the manifest spells them, made once: a list of every file costs a look-up each.
  std::unordered_set<std::string> brokenPaths;
  if (!allGood)
  {
    brokenPaths.reserve(broken->strings.size());
    for (const std::string &b : broken->strings)
      brokenPaths.insert(NyPath(b, NyPath::keepTilde).str());
  }
  // Status 2 marks files not of interest, 1 files found good and 3 broken ones. When something is
  // broken, a file of interest that is not listed keeps the status it had.
  for (size_t i = 0; i < files.size(); i++)
  {
    if (!filesOfInterest[i])
      files[i].status = 2;
    else if (allGood)
      files[i].status = 1;
    else
    {
      if (stopEvent.check())
        return onStop();
      if (brokenPaths.count(files[i].path.str()))
        files[i].status = 3;
    }
  }
  if (stopEvent.check())
    return onStop();
  // Nothing of the update is left to do: its mark goes, after the removals are on the disk.
  if (allGood && onlyMark && removalsDone && nyd_sync_files(project.folder) && endPendingRemovals())
    nyd_remove_file_list(project.nypPath);
  project.onProgress(100);
  // Null reports that everything matched; otherwise the list leaves this method's ownership. It
  // comes before onMainActionDone, so the result is delivered before the action is declared
  // finished.
  project.onCheckDone(allGood ? nullptr : broken.release());
  project.onMainActionDone();
  NyDebug::out("Fast check done");
}
