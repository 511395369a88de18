// The download action's completion: each file complete, the final look at the files in place, the
// syncs, the stamps, the packs' unpack and version files, the torrent's end, and the lists of files
// still to fetch.
#include "nydDownload.h"

#include "nydDiskIo.h"
#include "nydFileWrite.h"
#include "nydLoader.h"
#include "nydPieceChecker.h"
#include "nydRemoveActions.h"

#include <nyload/nydLook.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <strings.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <libtorrent/alert_types.hpp>

namespace
{
// How often the files may be found changed under the download before that counts as the disk's error.
const int NYD_REFETCH_TRIES = 3;

std::string joinNames(const NyStrISet &names)
{
  std::string out;
  for (const std::string &n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

bool isPackTag(const std::string &tag) { return tag.size() >= 5 && strncasecmp(tag.c_str(), "pack_", 5) == 0; }
} // namespace

NydProject::Download::PackWatch &NydProject::Download::packWatch(const std::string &tag)
{
  auto found = packWatches.find(tag);
  if (found != packWatches.end())
    return found->second;
  PackWatch &w = packWatches[tag];
  const std::vector<NydNyp::File> &files = project.manifest.files;
  if (tag.empty())
  {
    for (size_t i = 0; i < files.size(); i++)
      if (!files[i].inPack)
        w.members.push_back(nypIdxToStorageIdx(i));
  }
  else if (auto it = project.manifest.tagFiles.find(tag); it != project.manifest.tagFiles.end())
    for (uint64_t m : it->second)
      w.members.push_back(nypIdxToStorageIdx(m));
  return w;
}

void NydProject::Download::forgetPackWatches()
{
  packWatches.clear();
  completionSeen.clear();
}

void NydProject::Download::fileCompleteAction(int storageIdx, bool checked, const lt::typed_bitfield<lt::piece_index_t> *pieces)
{
  if (storageIdx < 0 || storageIdx >= downloadStorage.num_files() || downloadStorage.pad_file_at(lt::file_index_t(storageIdx)))
    return;
  // Reported complete: its pieces are in, whatever its record says.
  if (completionSeen.size() != size_t(downloadStorage.num_files()))
    completionSeen.assign(size_t(downloadStorage.num_files()), false);
  completionSeen[size_t(storageIdx)] = true;
  const unsigned idx = storageIdxToNypIdx(storageIdx);
  const std::vector<NydNyp::File> &files = project.manifest.files;
  if (idx >= files.size() || !filesOfInterest[idx])
    return;
  NydNyp::File &f = project.manifest.files[idx];
  // A pass over every file meets mostly files that were found or done before: they are counted, a line
  // each would cost more than the pass.
  if (f.status == 1)
  {
    filesDoneAgain++;
    return;
  }
  f.status = 1;
  if (checked)
    checkedFiles++;
  else
  {
    NyDebug::out("File %s complete", f.path.c_str());
    // Its bytes start on their way to the disk now; the sync before it is called done then waits for little.
    nyd_start_write_back(NyPath::combine(project.folder, f.path.str()));
  }

  std::map<std::string, std::vector<PackWatch *>, NyStrILess> candidates;
  if (f.inPack)
  {
    for (const std::string &tag : f.tags)
    {
      if (!isPackTag(tag) || completedPacks.count(tag.substr(5)))
        continue;
      candidates[tag.substr(5)].push_back(&packWatch(tag));
    }
    if (stopEvent.check() || candidates.empty())
      return;
  }
  else
  {
    if (completedPacks.count("-") || stopEvent.check())
      return;
    candidates["-"].push_back(&packWatch(""));
  }
  if (stopEvent.check() || !torrentHandle.is_valid())
    return;
  // The torrent's pieces are asked for only when a file not reported complete has to be looked at.
  lt::torrent_status st;
  bool queried = false;
  auto piecesIn = [&](int si) {
    const lt::file_index_t fi(si);
    const int64_t size = downloadStorage.file_size(fi);
    const int first = static_cast<int>(downloadStorage.map_file(fi, 0, 1).piece);
    const int last = size > 0 ? static_cast<int>(downloadStorage.map_file(fi, size - 1, 1).piece) : first - 1;
    if (last < first || (si >= 0 && size_t(si) < completionSeen.size() && completionSeen[size_t(si)]))
      return true;
    // Asking libtorrent waits for its network thread, busy with the download: a pass over every file
    // brings the pieces it asked for once.
    if (!pieces && !queried)
    {
      st = torrentHandle.status(lt::torrent_handle::query_pieces);
      queried = true;
    }
    const lt::typed_bitfield<lt::piece_index_t> &have = pieces ? *pieces : st.pieces;
    for (int p = first; p <= last; p++)
      if (!(have.size() > p && have.get_bit(lt::piece_index_t(p))))
        return false;
    return true;
  };
  const bool pendingWasEmpty = pendingPacks.empty();
  NyStrISet &target = pendingPacks.empty() || finalStepsPending ? pendingPacks : deferredPacks;
  for (const auto &[pack, watches] : candidates)
  {
    // Already found complete: nothing here can change that.
    if (target.count(pack) || pendingPacks.count(pack))
      continue;
    bool complete = true;
    for (PackWatch *w : watches)
    {
      while (w->present < w->members.size() && piecesIn(w->members[w->present]))
        w->present++;
      complete = complete && w->present == w->members.size();
      if (!complete)
        break;
    }
    if (!complete)
    {
      if (stopEvent.check())
        return;
      continue;
    }
    NyDebug::out("Pack %s complete", pack.c_str());
    target.insert(pack);
  }
  if (pendingWasEmpty && !pendingPacks.empty() && !finalStepsPending)
  {
    if (checked)
    {
      NyDebug::out("Pack complete during files check or resume, cache flush skipped");
      cacheFlushedAction();
    }
    else
    {
      NyDebug::out("Need to flush cache due to pack complete");
      flushCache();
    }
  }
}

bool NydProject::Download::makeFilesDurable(bool tree, const std::vector<bool> *stillToFetch)
{
  const std::vector<NydNyp::File> &all = project.manifest.files;
  // A recheck lets libtorrent write the files again: what was synced before counts no more.
  if (durableRefetches != completionRefetches)
  {
    durableFiles.clear();
    durableEntries.clear();
    durableRefetches = completionRefetches;
  }
  durableFiles.resize(all.size(), false);
  // Only the launcher's own files, each once: a sync of the whole disk would wait for every other program's
  // writes, and a file synced again costs a journal commit for nothing.
  const bool everyWanted = finalStepsPending || tree;
  // Otherwise the members of the packs whose steps come next: a pack is complete by its pieces, before
  // its files are reported so one by one.
  NyStrISet packTags;
  for (const std::string &pack : pendingPacks)
    packTags.insert("pack_" + pack);
  const bool outsidePacks = pendingPacks.count("-") > 0;
  std::vector<NyPath> files, folders;
  std::vector<size_t> taken;
  std::set<NyPath> seen{project.folder};
  folders.push_back(project.folder);
  // Only what this run wrote needs a sync. A file nothing wrote that already bears its manifest time was
  // synced before it was stamped; one without it may hold an earlier run's writes, not yet on the disk.
  NydLooker looker(project.folder);
  const lt::sha1_hash hash = torrentInfo ? torrentInfo->info_hashes().v1 : lt::sha1_hash();
  bool considered = false;
  for (size_t i = 0; i < all.size(); i++)
  {
    if (!filesOfInterest[i] || durableFiles[i])
      continue;
    if (stillToFetch ? i < stillToFetch->size() && (*stillToFetch)[i]
                     : !everyWanted && !(all[i].inPack ? all[i].inPackTags(packTags) : outsidePacks))
      continue;
    const NyPath path = NyPath::combine(project.folder, all[i].path.str());
    // The folders' entries all the same: a file moved into place keeps its time.
    for (NyPath dir = path.base(); dir.str().size() > project.folder.str().size() && seen.insert(dir).second; dir = dir.base())
      folders.push_back(dir);
    const size_t storageIdx = i < nypToStorage.size() ? size_t(nypToStorage[i]) : SIZE_MAX;
    if (torrentInfo && storageIdx != SIZE_MAX && all[i].mtime != 0 && !nyd_file_written(hash, int(storageIdx)))
    {
      const NydLook look = looker.at(path);
      if (look.isFile() && !look.viaLink && int64_t(look.st.st_mtim.tv_sec) == all[i].mtime && look.st.st_mtim.tv_nsec == 0)
      {
        durableFiles[i] = true;
        considered = true;
        continue;
      }
    }
    taken.push_back(i);
    files.push_back(path);
  }
  if (tree)
  {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(project.folder.str(), std::filesystem::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec) && seen.insert(NyPath(it->path().string(), NyPath::keepTilde)).second)
        folders.push_back(NyPath(it->path().string(), NyPath::keepTilde));
    if (!project.packsFolder.empty())
    {
      folders.push_back(project.packsFolder);
      for (const std::string &pack : project.enabledPacks)
        if (const NyPath ver = packVersionFile(pack); !ver.empty())
          files.push_back(ver);
    }
  }
  else if (files.empty() && !considered)
    return true; // nothing new: the folders' entries were synced with the files they name
  int err = 0;
  const std::function<void(bool)> waiting = [this](bool w) { project.onDiskWait(w); };
  std::vector<bool> synced;
  if (!nyd_sync_own_files(project.folder, files, folders, &err, &waiting, 1000, &synced))
    return diskSyncFailed(err);
  // A name with no file there (gone, or a link that leads out) was not synced: it is no durable file.
  for (size_t k = 0; k < taken.size(); k++)
    if (synced[k])
      durableFiles[taken[k]] = true;
  return true;
}

bool NydProject::Download::makeUnpackedDurable()
{
  if (durableRefetches != completionRefetches)
  {
    durableFiles.clear();
    durableEntries.clear();
    durableRefetches = completionRefetches;
  }
  // An archive is unpacked with its pack and again at the end: an entry synced once in the run is not again.
  durableEntries.insert(unpacked.written.begin(), unpacked.written.end());
  std::vector<NyPath> files;
  for (const NyPath &f : unpacked.files)
    if (durableEntries.insert(f).second)
      files.push_back(f);
  const std::vector<NyPath> folders(unpacked.folders.begin(), unpacked.folders.end());
  for (const auto &[entry, stamp] : unpacked.stamps)
    record().put(NyPath::relative(entry, project.folder).str(), stamp);
  unpacked = NydUnzipDurable();
  int err = 0;
  const std::function<void(bool)> waiting = [this](bool w) { project.onDiskWait(w); };
  return nyd_sync_own_files(project.folder, files, folders, &err, &waiting) || diskSyncFailed(err);
}

bool NydProject::Download::diskSyncFailed(int err)
{
  project.errorDesc = project.folder.str();
  project.errorErrno = err;
  onError(err == ENOSPC || err == EDQUOT ? NYD_ERR_SPACE : NYD_ERR_DISK);
  stopEvent.set();
  return false;
}

bool NydProject::Download::wantedFilesInPlace(const std::vector<size_t> &which, NydLook &bad, bool &refetch)
{
  const std::vector<NydNyp::File> &files = project.manifest.files;
  const lt::sha1_hash hash = torrentInfo->info_hashes().v1;
  std::unique_ptr<NydPieceChecker> checker;
  NydLooker looker(project.folder);
  bool all = true;
  refetch = true;
  for (size_t i : which)
  {
    if (i >= files.size() || !filesOfInterest[i])
      continue;
    const NydNyp::File &f = files[i];
    // The name as the fast check sees it, not the inode libtorrent's handle holds; no link followed.
    const NyPath path = NyPath::combine(project.folder, f.path.str());
    NydLook look = looker.at(path);
    const char *why = nullptr;
    if (look.kind == NydKind::Nothing)
      why = "it is gone";
    else if (!look.isFile())
    {
      NyDebug::out("File %s is not the download's: something else stands at %s", path.c_str(), look.where.c_str());
      bad = look;
      refetch = false;
      return false;
    }
    else
    {
      const int si = nypIdxToStorageIdx(i);
      bool check = false; // pieces of it are hashed below
      const struct timespec changed = look.st.st_ctim; // before a cut of ours moves it on
      if (int64_t(look.st.st_size) > f.size)
      {
        // Bytes past the manifest's size belong to no piece: cut off, as the start's check does.
        NyDebug::out("File %s is longer than %lld bytes, it is cut to that size", path.c_str(), (long long)f.size);
        if (checker)
          checker->reader.closeLastFile(), checker->openFileIndex = -1;
        check = nyd_force_file_size(path, f.size);
        look = looker.at(path);
        if (!check || !look.isFile())
          why = "it could not be cut to its size";
      }
      // The pieces of the file to check here: none for the file the download wrote or checked, its last
      // after a cut, all of it when the disk layer knows nothing of it.
      int first = 0, last = -1;
      if (f.size > 0)
      {
        first = static_cast<int>(downloadStorage.map_file(lt::file_index_t(si), 0, 1).piece);
        last = static_cast<int>(downloadStorage.map_file(lt::file_index_t(si), f.size - 1, 1).piece);
      }
      NydFileIdentity id;
      if (why)
        check = false;
      else if (int64_t(look.st.st_size) < f.size)
        why = "it is shorter than the manifest says";
      else if (const NydStamp *own = stampRecord.findOwn(f.path.str()); own && own->sameFile(look.st))
        first = last; // as this run's stamp left it
      else if (!nyd_file_identity(hash, si, id))
        check = true;
      else if (id.dev != look.st.st_dev || id.ino != look.st.st_ino)
        why = "another file was put in its place";
      else if (id.ctime.tv_sec != changed.tv_sec || id.ctime.tv_nsec != changed.tv_nsec)
      {
        // Written into in place since (a copy over it, a file made again at the same inode number), or
        // written by the download only in part: all of it is checked, and fetched again where it differs.
        NyDebug::out("File %s changed since the download last wrote or checked it: its pieces are checked", path.c_str());
        check = true;
      }
      else
        first = last;
      for (int piece = first; !why && check && piece <= last; piece++)
      {
        if (!checker)
          checker = std::make_unique<NydPieceChecker>(*torrentInfo, project.folder);
        if (!checker->checkPiece(unsigned(piece)))
          why = "a piece of it is not the manifest's";
      }
    }
    if (!why)
      continue;
    NyDebug::out("File %s is not the one the download wrote or checked: %s", path.c_str(), why);
    if (all)
    {
      bad = look;
      bad.where = path.str();
    }
    all = false;
  }
  return all;
}

bool NydProject::Download::manifestInPlace()
{
  if (!oldManifestBytes.empty())
  {
    // The update's previous manifest names the removals still to make: gone with the folder, it is back.
    const NyPath old = nyd_get_old_nyp_path(project.nypPath);
    if (nyd_look_at(project.folder, old).kind == NydKind::Nothing)
    {
      NyDebug::out("Previous manifest %s is gone: it is written again from the one the update started with", old.c_str());
      if (!nyd_save_file_durably(old, oldManifestBytes.data(), oldManifestBytes.size(), false))
        NyDebug::out("Couldn't write manifest %s: %s", old.c_str(), strerror(errno));
    }
  }
  const NydLook look = nyd_look_at(project.folder, project.nypPath);
  if (look.isFile())
    return true;
  if (look.kind != NydKind::Nothing)
  {
    NyDebug::out("Manifest %s is not there: something else stands at %s", project.nypPath.c_str(), look.where.c_str());
    refuseLook(look);
    return false;
  }
  // The launcher reads it at every start: without it the game just downloaded is no game.
  NyDebug::out("Manifest %s is gone: it is written again from the one the download started with", project.nypPath.c_str());
  if (!manifestBytes.empty() && nyd_save_file_durably(project.nypPath, manifestBytes.data(), manifestBytes.size(), false))
  {
    // The same bytes as the loaded manifest: a look at it from the launcher does not parse it again under the
    // steps that walk its files.
    project.manifestSize = NyFs::getFileSize(project.nypPath);
    project.manifestTime = NyFs::getFileTime(project.nypPath);
    return true;
  }
  const int err = manifestBytes.empty() ? ENOENT : errno;
  NyDebug::out("Couldn't write manifest %s: %s", project.nypPath.c_str(), strerror(err));
  project.errorDesc = project.nypPath.str();
  project.errorErrno = err;
  onError(err == ENOSPC || err == EDQUOT ? NYD_ERR_SPACE : NYD_ERR_DISK);
  stopEvent.set();
  return false;
}

void NydProject::Download::gameFolderBack()
{
  // Only the game folder itself, where the user put it: a parent removed too is told by the writable check.
  if (access(project.folder.c_str(), F_OK) == 0 || errno != ENOENT)
    return;
  if (mkdir(project.folder.c_str(), 0755) == 0)
    NyDebug::out("The game folder %s was removed: it is made again", project.folder.c_str());
  else
    NyDebug::out("Couldn't make the game folder %s again: %s", project.folder.c_str(), strerror(errno));
}

bool NydProject::Download::refetchChangedFiles(const char *why)
{
  if (++completionRefetches > NYD_REFETCH_TRIES)
  {
    NyDebug::out("%s again and again: it is the disk's error", why);
    return false;
  }
  NyDebug::out("%s: the files are checked again and what is missing is fetched", why);
  stampRecord.disownAll(); // what is fetched again is stamped again
  finalStepsPending = false;
  finishHandled = false;
  // Packs found complete wait for the files to be seen complete again, as every file does.
  pendingPacks.clear();
  deferredPacks.clear();
  for (NydNyp::File &f : project.manifest.files)
    if (f.status == 1)
      f.status = 0;
  forgetPackWatches();
  unverifiedTicks = 0;
  // The recheck lets go of libtorrent's handles first: what it writes next goes to the files at the paths.
  if (torrentHandle.is_valid() && !lookAtWantedNames()) return true; // the run ended in what stands at a name
  if (torrentHandle.is_valid())
    torrentHandle.force_recheck();
  return true;
}

void NydProject::Download::noteStamped(const NyPath &path, const struct stat &st)
{
  record().put(NyPath::relative(path, project.folder).str(), st);
}

NydFileRecord &NydProject::Download::record()
{
  if (!stampRecordRead)
  {
    // A record that does not load vouches for nothing: the one written here starts afresh.
    stampRecord.load(NydFileRecord::pathFor(project.nypPath));
    stampRecordRead = true;
  }
  return stampRecord;
}

void NydProject::Download::saveStampRecord(bool settle)
{
  const NyPath file = NydFileRecord::pathFor(project.nypPath);
  if (record().save(file, settle))
    NyDebug::out("Record %s of %zu stamped files written", file.c_str(), stampRecord.size());
}

void NydProject::Download::onStampFailed(const NyPath &path)
{
  const int err = errno;
  project.errorDesc = path.str();
  project.errorErrno = err;
  onError(err == ENOSPC || err == EDQUOT ? NYD_ERR_SPACE : NYD_ERR_DISK);
  stopEvent.set();
}

void NydProject::Download::logCompletionCounts()
{
  if (checkedFiles)
    NyDebug::out("%u files found complete by the check", checkedFiles);
  if (filesDoneAgain)
    NyDebug::out("%u files reported complete were done already", filesDoneAgain);
  checkedFiles = filesDoneAgain = 0;
}

void NydProject::Download::cacheFlushedAction()
{
  if (finalStepsPending && !deferredPacks.empty())
  {
    pendingPacks.insert(deferredPacks.begin(), deferredPacks.end());
    deferredPacks.clear();
  }
  if (!pendingPacks.empty())
    NyDebug::out("%zu packs was marked as done: %s", pendingPacks.size(), joinNames(pendingPacks).c_str());
  if (finalStepsPending || !pendingPacks.empty())
  {
    // libtorrent writes and hashes through the handles it holds: a file removed, cut or replaced under it
    // since is not what the torrent's pieces say. Nothing is stamped, removed or called done over it: the
    // files to be stamped now (all at the end, else the packs') are looked at first.
    std::vector<size_t> which;
    const std::vector<NydNyp::File> &files = project.manifest.files;
    NyStrISet tags;
    for (const std::string &pack : pendingPacks)
      if (pack != "-")
        tags.insert("pack_" + pack);
    const bool noPack = pendingPacks.count("-") > 0;
    for (size_t i = 0; i < files.size(); i++)
      if (finalStepsPending || (files[i].inPack ? files[i].inPackTags(tags) : noPack))
        which.push_back(i);
    NydLook bad;
    bool refetch = true;
    if (!wantedFilesInPlace(which, bad, refetch))
    {
      if (!refetch)
        refuseLook(bad);
      else if (!refetchChangedFiles("A file of the download changed under it before its end"))
      {
        project.errorDesc = bad.where;
        project.errorErrno = bad.kind == NydKind::Nothing ? ENOENT : EIO; // gone, or changed time after time
        onError(NYD_ERR_DISK);
        stopEvent.set();
      }
      return;
    }
    if (finalStepsPending && !manifestInPlace())
      return;
  }
  if (!pendingPacks.empty() || finalStepsPending)
  {
    // What the steps below stamp with the manifest's time and report complete is on the disk first.
    if (!makeFilesDurable())
    {
      pendingPacks.clear();
      return;
    }
    std::vector<std::string> done;
    for (const std::string &pack : pendingPacks)
    {
      if (stopEvent.check())
        return;
      completedPacks.insert(pack);
      if (!packCompleteAction(pack))
      {
        NyDebug::out("Could not complete pack %s post-download action", pack.c_str());
        pendingPacks.clear();
        return;
      }
      done.push_back(pack);
    }
    pendingPacks.clear();
    if (finalStepsPending)
    {
      if (stopEvent.check())
        return;
      finalStepsPending = false;
      torrentComplete();
      project.onState(NYD_STATE_SEEDING, false);
    }
    for (const std::string &pack : done)
    {
      if (stopEvent.check())
        return;
      project.onPackComplete(pack);
    }
  }
  if (!deferredPacks.empty())
  {
    NyDebug::out("%zu packs was done during cache flush: %s", deferredPacks.size(), joinNames(deferredPacks).c_str());
    NyDebug::out("Need to flush cache due to pack complete during previous cache flush");
    pendingPacks = deferredPacks;
    deferredPacks.clear();
    flushCache();
  }
}

NyPath NydProject::Download::packVersionFile(const std::string &pack) const
{
  // The name comes from the manifest's tags or a request file: it names one file in the packs
  // folder and nothing else.
  if (pack.empty() || pack == "." || pack == ".." || pack.find_first_of("/\\") != std::string::npos)
  {
    NyDebug::out("Pack name %s can't name a file in %s", pack.c_str(), project.packsFolder.c_str());
    return NyPath();
  }
  NyPath ver = NyPath::combine(project.packsFolder, pack);
  ver.setExt(".ver");
  return ver;
}

bool NydProject::Download::writePackVersion(const NyPath &ver)
{
  std::string link, target;
  if (nyd_save_own_file(project.folder, ver, project.manifest.version, &link, &target))
    NyDebug::out("Version file %s updated", ver.c_str());
  else if (!link.empty())
  {
    // The game's files are in; that the pack is complete is not written through the link.
    project.errorDesc = nyd_link_out_incomplete_text(link, project.folder);
    onError(NYD_ERR_DISK);
    return false;
  }
  else
    NyDebug::out("Couldn't save file %s", ver.c_str());
  return true;
}

bool NydProject::Download::packCompleteAction(const std::string &pack)
{
  NyDebug::out("Doing final steps for pack %s", pack.c_str());
  const bool noPack = pack == "-";
  const NyStrISet tag{"pack_" + pack};
  std::vector<NydNyp::File> &files = project.manifest.files;
  bool unpackedAny = false;
  unpacked = NydUnzipDurable();
  for (size_t i = 0; i < files.size(); i++)
  {
    if (stopEvent.check())
      return false;
    NydNyp::File &f = files[i];
    if (noPack ? f.inPack : !(f.inPack && f.inPackTags(tag)))
      continue;
    f.status = 1;
    if (!finishFile(i, unpackedAny))
      return false;
  }
  // The entries just unpacked reach the disk before the pack is reported or its version file written.
  if (unpackedAny && !makeUnpackedDurable())
    return false;
  saveStampRecord(false);
  if (noPack)
    return true;
  if (!project.packsFolder.empty())
  {
    const NyPath ver = packVersionFile(pack);
    if (!ver.empty() && !writePackVersion(ver))
      return false;
  }
  return true;
}

bool NydProject::Download::finishFile(size_t i, bool &unpackedAny)
{
  const NydNyp::File &f = project.manifest.files[i];
  const NyPath path = NyPath::combine(project.folder, f.path.str());
  // The attribute first: the stamp's look at the file is the last change the launcher makes to it.
  setFileAttributes(i, path);
  if (!setFileTime(i, path))
  {
    onStampFailed(path);
    return false;
  }
  if (stopEvent.check())
    return false;
  if (f.unpackable && !unzip(i, path) && !f.ignorable)
    return false;
  unpackedAny = unpackedAny || f.unpackable;
  return true;
}

void NydProject::Download::torrentComplete()
{
  logCompletionCounts();
  NyDebug::out("Torrent complete");
  if (!torrentCompleteAction())
  {
    NyDebug::out("Could not complete torrent post-download action");
    return;
  }
  if (stopEvent.check())
    return;
  std::vector<NydNyp::File> &files = project.manifest.files;
  for (size_t i = 0; i < files.size(); i++)
    files[i].status = filesOfInterest[i] ? 1 : 2;
  if (stopEvent.check())
    return;
  project.onProgress(100.0f);
  project.onDownloadDone();
}

bool NydProject::Download::torrentCompleteAction()
{
  // The files were made durable when the final cache flush was seen (cacheFlushedAction): only then may
  // the resume data go and the files take the manifest's times.
  deleteTorrentResume(true);
  if (stopEvent.check())
    return false;
  if (!killExecutedFromTargetFolder())
  {
    onError(NYD_ERR_RUNNING);
    return false;
  }
  if (stopEvent.check())
    return false;
  std::vector<NydNyp::File> &files = project.manifest.files;
  bool unpackedAny = false;
  unpacked = NydUnzipDurable();
  for (size_t i = 0; i < files.size(); i++)
  {
    if (!filesOfInterest[i])
      continue;
    if (stopEvent.check())
      return false;
    // Files that were present already (copied, or left by an older run) are not created by libtorrent.
    if (!finishFile(i, unpackedAny))
      return false;
  }
  if (unpackedAny && !makeUnpackedDurable())
    return false;
  if (!project.packsFolder.empty())
    for (const std::string &pack : project.enabledPacks)
    {
      const NyPath ver = packVersionFile(pack);
      if (ver.empty())
        continue;
      if (!project.manifest.packs.count(pack))
      {
        NyDebug::out("Pack %s isn't presented in %s", pack.c_str(), project.nypPath.c_str());
        struct stat st;
        if (lstat(ver.c_str(), &st) == 0)
        {
          if (nyd_remove_inside(ver, project.folder.isRootOf(ver) ? project.folder : project.packsFolder))
            NyDebug::out("File %s has been removed", ver.c_str());
          else
            NyDebug::out("Couldn't remove file %s", ver.c_str());
        }
      }
      else if (!writePackVersion(ver))
        return false;
    }
  // An update cut before its removals left the previous version's files: they go before the list that
  // guards them does.
  const bool removed = finishPendingRemovals();
  if (stopEvent.check())
    return false;
  cleanupAfterDownload();
  // The list is removed only once everything it guards is on the disk: the files, and the removals.
  if (!makeFilesDurable(true))
    return false;
  // What the next start trusts, once all of it is on the disk.
  saveStampRecord(true);
  if (removed && endPendingRemovals())
    nyd_remove_file_list(project.nypPath);
  else
  {
    // The files are complete; what stays pending is the removals, which the next start finishes.
    const NyPath list = nyd_get_update_file_path(project.nypPath);
    NyDebug::out("Removals of the previous version are left to the next start");
    nyd_save_file_durably(list, NYD_UPDATE_MARK, strlen(NYD_UPDATE_MARK), false);
  }
  return true;
}

bool NydProject::Download::onZipFile(const NydZipEntry &entry, const NyPath &target, const zip_stat_t &st, UnpackType type)
{
  if (unpackCollectSet)
  {
    unpackCollectSet->insert(NyPath::relative(target, project.folder));
    return true;
  }
  if (NyFs::getFreeDiskSpace(project.folder) <= st.size)
  {
    unpackError = NYD_ERR_SPACE;
    return false;
  }
  std::string linkOut;
  NydUnzipCause cause;
  if (nyd_unzip_file(entry, project.folder, target, st.size, (st.valid & ZIP_STAT_MTIME) ? (int64_t)st.mtime : 0, type == 2, stopEvent, &linkOut,
        &cause, &unpacked))
    return true;
  if (!linkOut.empty())
  {
    unpackError = NYD_ERR_DISK;
    unpackRefusal = nyd_link_out_incomplete_text(linkOut, project.folder); // the archive itself was downloaded
  }
  else if (cause.err != 0)
  {
    // What stood in the entry's way is told with its cause (a file or a pipe where a folder belongs).
    unpackError = NYD_ERR_DISK;
    unpackFailedAt = cause.where;
    unpackErrno = cause.err;
  }
  return false;
}

void NydProject::Download::notifyDownload()
{
  std::vector<bool> listed;
  NydStrings *list = getBrokenFiles(&listed);
  if (stopEvent.check() || !list)
  {
    if (list)
      list->free();
    return;
  }
  // The files not listed count as complete from now on (the launcher records them so when the download
  // starts): what they hold is on the disk first. Those listed are still to come and are synced once they
  // are in.
  if (!makeFilesDurable(false, &listed))
  {
    list->free();
    return;
  }
  nyd_save_file_list(project.nypPath, *list);
  if (stopEvent.check())
    list->free();
  else
    project.onFilesToDownload(list);
}
