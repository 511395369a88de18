// The download action's alert handling: the pump, the bounded wait, the reaction to each alert
// and the turn of torrent states into project states.
#include "nydDownload.h"

#include "nydDiskIo.h"
#include "nydFileWrite.h"
#include "nydLoader.h"
#include "nydPieceChecker.h"
#include "nydRemoveActions.h"
#include "nydTorrentPlugins.h"

#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <strings.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/peer_info.hpp>

namespace
{
const int NYD_TORRENT_CHECKING_FILES = 1;
const int NYD_TORRENT_DOWNLOADING_METADATA = 2;
const int NYD_TORRENT_DOWNLOADING = 3;
const int NYD_TORRENT_FINISHED = 4;
const int NYD_TORRENT_SEEDING = 5;

// libtorrent 2.0 splits the old progress category into file, piece and block progress.
const uint32_t PROGRESS_CATEGORIES = uint32_t(static_cast<std::uint32_t>(lt::alert_category::file_progress | lt::alert_category::piece_progress |
  lt::alert_category::block_progress));

// Below this much free space a file error counts as a full disk.
const uint64_t FULL_DISK_MARGIN = 64 * 1024;
// How often the files may be found changed under the download before that counts as the disk's error.
const int NYD_REFETCH_TRIES = 3;
// How often a web seed banned for a corrupt piece is put back before its ban holds for the run.
const int NYD_WEB_SEED_CHANCES = 2;

// libtorrent maps the files it writes. On a full disk a read of a part not written yet can fail as well
// (the file system must allocate a page for it), and that read error may come before the failed
// write's ENOSPC; it is the full disk all the same.
bool no_space_left(const std::string &path)
{
  struct statvfs st;
  return !path.empty() && statvfs(path.c_str(), &st) == 0 && uint64_t(st.f_bavail) * st.f_frsize < FULL_DISK_MARGIN;
}
} // namespace

void NydProject::Download::handleLtAlerts()
{
  project.loader.pumpAlerts();
  for (NydAlert &a : alerts->takeAll())
  {
    if (!(a.category & PROGRESS_CATEGORIES))
      NyDebug::out("LT: %s", a.message.c_str());
    try
    {
      onLtAlert(&a);
    }
    catch (const std::bad_alloc &)
    {
      throw; // memory ran short: the run ends at that error, not at the next alert
    }
    catch (const std::exception &e)
    {
      // A handle call on a torrent that has just left the session; the action thread goes on.
      NyDebug::out("LT error: %s", e.what());
    }
  }
}

bool NydProject::Download::waitLtAlert(NyEvent &event, uint32_t timeoutMs)
{
  const uint32_t start = nyd_monotonic_ms();
  for (;;)
  {
    if (timeoutMs != 0xFFFFFFFFu && nyd_elapsed_ms(start) > timeoutMs)
      return false;
    handleLtAlerts();
    if (event.check())
      return true;
    // The tick comes every 50 ms; the bound only matters before the loop started the timer.
    tickTimer.wait(100);
  }
}

void NydProject::Download::onLtAlert(const NydAlert *a)
{
  if (!a)
  {
    if (stopEvent.check())
      NyDebug::out("LT message skipped due to action stop");
    return;
  }
  switch (a->type)
  {
  case lt::torrent_removed_alert::alert_type:
    torrentRemovedEvent.set();
    return;
  case lt::save_resume_data_alert::alert_type:
    if (stopEvent.check() && resumeDataEvent.check())
      return; // nobody waits for it any more
    onResumeData(*a);
    resumeDataEvent.set();
    return;
  case lt::torrent_paused_alert::alert_type:
    NyDebug::out("Torrent paused");
    torrentPausedEvent.set();
    if (!pauseAsked && !stopEvent.check() && !project.runErrorTold)
    {
      // Nobody asked for it: libtorrent stopped the torrent on its own, and its status tells why.
      const lt::torrent_status st = torrentHandle.is_valid() ? torrentHandle.status({}) : lt::torrent_status();
      std::string file;
      if (st.errc && st.error_file >= lt::file_index_t(0) && st.error_file < downloadStorage.end_file())
        file = storageFilePath(static_cast<int>(st.error_file)).str();
      onTorrentStopped(st.errc, file);
      return;
    }
    pauseAsked = false;
    // After the run's error the pause is only the way out: telling it would cover the error.
    if (!project.runErrorTold)
      project.onTorrentPause(true);
    return;
  default:
    break;
  }
  if (stopEvent.check())
  {
    NyDebug::out("LT message skipped due to action stop");
    return;
  }
  switch (a->type)
  {
  case lt::state_changed_alert::alert_type:
    onStateChanged(*a);
    break;
  case lt::cache_flushed_alert::alert_type:
    NyDebug::out("Cache flushed due to %s", finalStepsPending ? "torrent complete" : "pack complete");
    cacheFlushedAction();
    break;
  case lt::save_resume_data_failed_alert::alert_type:
    NyDebug::out("Couldn't get resume info");
    deleteTorrentResume(true);
    resumeDataEvent.set();
    break;
  case lt::fastresume_rejected_alert::alert_type:
    NyDebug::out("Resume info rejected due to: %s", a->error.message().c_str());
    seedMode = false;
    deleteTorrentResume(false);
    break;
  case lt::torrent_resumed_alert::alert_type:
    onTorrentResumed();
    break;
  case lt::file_completed_alert::alert_type:
    if (!seedMode)
      fileCompleteAction(a->fileIndex, !downloadStarted);
    break;
  case lt::tracker_reply_alert::alert_type:
  case lt::tracker_error_alert::alert_type:
  case lt::tracker_warning_alert::alert_type:
    if (!globalTrackersAdded)
    {
      globalTrackersAdded = true;
      addTrackers(NydLoader::TRACKER_GLOBAL);
    }
    break;
  case lt::hash_failed_alert::alert_type:
    // Which source sent the wrong bytes is told by the ban that follows (the smart-ban plug-in
    // compares each block once the piece passes); the piece itself is fetched again.
    hashFailures++;
    break;
  case lt::peer_ban_alert::alert_type:
  {
    const std::string source = a->endpoint.address().to_string() + ":" + std::to_string(a->endpoint.port());
    // A web seed's ban is told by its URL, below, where it may be given another chance; a peer on the
    // same address is another source.
    if (isWebSeedEndpoint(source))
      break;
    if (bannedSources.insert(source).second)
      NyDebug::out("Source %s sent corrupt data and is banned", source.c_str());
    break;
  }
  case lt::url_seed_alert::alert_type:
  {
    const std::string seed = seedUrls.toSeed(a->url);
    if (a->error != lt::errors::peer_banned || bannedSeeds.count(seed))
      break;
    if (seedChancesTaken[seed]++ < NYD_WEB_SEED_CHANCES)
    {
      // Put back as a new seed of the torrent: libtorrent keeps a ban, and the files it gave up on,
      // with the seed's entry.
      NyDebug::out("HTTP seed %s sent a corrupt piece; it is put back (chance %d of %d)", seed.c_str(), seedChancesTaken[seed],
        NYD_WEB_SEED_CHANCES);
      torrentHandle.remove_url_seed(a->url);
      torrentHandle.add_url_seed(a->url);
      break;
    }
    bannedSeeds.insert(seed);
    bannedSources.insert(seed);
    NyDebug::out("Source %s sent corrupt data and is banned", seed.c_str());
    break;
  }
  case lt::file_error_alert::alert_type:
  {
    resumeDataEvent.set();
    torrentPausedEvent.set();
    const int value = a->error.value();
    NyDebug::out("File system error %d", value);
    NyDebug::out("File system error text: %s (%s)", a->error.message().c_str(), a->fileName.c_str());
    const std::string where = a->fileName.empty() ? project.folder.str() : a->fileName;
    // What stands at the name is told as what it is (a folder, a pipe, a link out, ...), not as the
    // disk's failure that libtorrent met opening it.
    if (!a->fileName.empty())
    {
      const NydLook look = nyd_look_at(project.folder, NyPath(a->fileName, NyPath::keepTilde));
      if (look.kind != NydKind::Nothing && look.kind != NydKind::File && look.kind != NydKind::Error)
      {
        resumeDropped = true;
        deleteTorrentResume(true);
        refuseLook(look);
        break;
      }
    }
    if (a->operation == lt::operation_t::file_read || a->operation == lt::operation_t::partfile_read)
      NyDebug::out("Reading file %s failed: %s; no source is blamed", where.c_str(), a->error.message().c_str());
    const bool full = value == ENOSPC || a->error == boost::system::errc::no_space_on_device || no_space_left(project.folder.str());
    // The kind of the error goes with the path: a folder in the way, a file that may not be read, too many
    // open files and a file that is gone each have their own text.
    project.errorErrno = full && nyd_errno_of(a->error) != EDQUOT ? ENOSPC : nyd_errno_of(a->error);
    if (full)
      NyDebug::out("No space left on the disk of %s; downloading stops, the pieces verified so far stay", where.c_str());
    else
    {
      // A file gone or unreadable: the claims of the resume data may name it, and would only bring
      // the same error back. The next start checks the files instead.
      resumeDropped = true;
      deleteTorrentResume(true);
    }
    project.errorDesc = where;
    onError(full ? NYD_ERR_SPACE : NYD_ERR_DISK);
    stopEvent.set();
    break;
  }
  case lt::torrent_error_alert::alert_type:
    // A file error came first and was told (the stop skips this); anything else stopped the torrent here.
    onTorrentStopped(a->error, a->fileName);
    break;
  default:
    break;
  }
}

void NydProject::Download::onTorrentStopped(const lt::error_code &ec, const std::string &file)
{
  const int err = nyd_errno_of(ec);
  NyDebug::out("libtorrent stopped the torrent on its own: %s (%s)", ec ? ec.message().c_str() : "no error given", file.c_str());
  resumeDataEvent.set();
  torrentPausedEvent.set();
  project.errorDesc = file.empty() ? project.folder.str() : file;
  project.errorErrno = err;
  int code = NYD_ERR_DISK;
  if (err == ENOSPC || err == EDQUOT)
    code = NYD_ERR_SPACE;
  else if (!ec || err == ENOMEM || err == EAGAIN || (file.empty() && err == 0))
    code = NYD_ERR_UNKNOWN; // memory or threads ran short, or no cause was given: no disk is to blame
  onError(code);
  stopEvent.set();
}

void NydProject::Download::onStateChanged(const NydAlert &a)
{
  if (stopEvent.check())
  {
    NyDebug::out("LT message skipped due to action stop");
    return;
  }
  const int s = a.newState, prev = a.prevState;
  if (seedMode && s != NYD_TORRENT_FINISHED && s != NYD_TORRENT_SEEDING)
    return;
  if (s == NYD_TORRENT_FINISHED)
  {
    if (finishHandled)
      return;
    finishHandled = true;
    if (prev == NYD_TORRENT_DOWNLOADING)
      project.onProgress(100.0f);
    if (!seedMode)
    {
      NyDebug::out("Download complete, doing final steps");
      finalStepsPending = true;
      if (downloadStarted)
        flushCache();
      else
        cacheFlushedAction();
    }
    downloadStarted = false;
    project.onState(NYD_STATE_FINISHED, false);
    if (seedMode)
      project.onState(NYD_STATE_SEEDING, false);
    return;
  }
  if (s == NYD_TORRENT_DOWNLOADING)
  {
    downloadStarted = true;
    notifyDownload();
    const lt::torrent_status st = torrentHandle.status(lt::torrent_handle::query_accurate_download_counters);
    downloadBaseBytes = st.total_wanted - st.total_wanted_done;
    gameFolderBack();
    NyPath notWritable;
    int err = 0;
    if (!checkWritableTree(&notWritable, &err))
    {
      // Stopping first: alerts pumped while the pause is waited for (another state change, the pause
      // itself) are skipped, so the error below is the run's last word.
      stopEvent.set();
      pauseTorrent(true);
      project.errorDesc = notWritable.str();
      project.errorErrno = err;
      onError(NYD_ERR_ACCESS);
      return; // the run ends here: no downloading state follows its error
    }
    project.onState(NYD_STATE_DOWNLOADING, false);
    return;
  }
  if (s == NYD_TORRENT_SEEDING)
  {
    if (prev == NYD_TORRENT_DOWNLOADING && !finishHandled)
    {
      NyDebug::out("Torrent become seeding before finished");
      downloadStarted = false;
      NydAlert fin = a;
      fin.newState = NYD_TORRENT_FINISHED;
      fin.prevState = prev;
      onStateChanged(fin);
      return;
    }
    if (finalStepsPending && !seedMode)
      return;
    project.onState(NYD_STATE_SEEDING, false);
    return;
  }
  if (s == NYD_TORRENT_CHECKING_FILES)
    project.onState(NYD_STATE_CHECKING, false);
  else if (s == NYD_TORRENT_DOWNLOADING_METADATA)
    project.onState(NYD_STATE_DOWNLOADING, false);
  else
    project.onState(NYD_STATE_PREPARING, false);
}

// ---- completion, errors and figures used by the alert handling ----

namespace
{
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

void NydProject::Download::fileCompleteAction(int storageIdx, bool checked)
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
    if (!queried)
    {
      st = torrentHandle.status(lt::torrent_handle::query_pieces);
      queried = true;
    }
    for (int p = first; p <= last; p++)
      if (!(st.pieces.size() > p && st.pieces.get_bit(lt::piece_index_t(p))))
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

bool NydProject::Download::makeFilesDurable(bool tree, const std::set<std::string> *stillToFetch)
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
  for (size_t i = 0; i < all.size(); i++)
  {
    if (!filesOfInterest[i] || durableFiles[i])
      continue;
    if (stillToFetch ? stillToFetch->count(all[i].path.str()) > 0
                     : !everyWanted && !(all[i].inPack ? all[i].inPackTags(packTags) : outsidePacks))
      continue;
    taken.push_back(i);
    files.push_back(NyPath::combine(project.folder, all[i].path.str()));
    for (NyPath dir = files.back().base(); dir.str().size() > project.folder.str().size() && seen.insert(dir).second; dir = dir.base())
      folders.push_back(dir);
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
  else if (files.empty())
    return true; // nothing new: the folders' entries were synced with the files they name
  int err = 0;
  const std::function<void(bool)> waiting = [this](bool w) { project.onDiskWait(w); };
  if (!nyd_sync_own_files(project.folder, files, folders, &err, &waiting))
    return diskSyncFailed(err);
  for (size_t i : taken)
    durableFiles[i] = true;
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
      else if (!nyd_file_identity(hash, si, id))
        check = true;
      else if (id.dev != look.st.st_dev || id.ino != look.st.st_ino)
        why = "another file was put in its place";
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
    return true;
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
    const NyPath path = NyPath::combine(project.folder, f.path.str());
    if (!setFileTime(i, path))
    {
      onStampFailed(path);
      return false;
    }
    setFileAttributes(i, path);
    if (stopEvent.check())
      return false;
    if (f.unpackable && !unzip(i, path) && !f.ignorable)
      return false;
    unpackedAny = unpackedAny || f.unpackable;
  }
  // The entries just unpacked reach the disk before the pack is reported or its version file written.
  if (unpackedAny && !makeUnpackedDurable())
    return false;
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
    const NyPath path = NyPath::combine(project.folder, files[i].path.str());
    if (!setFileTime(i, path))
    {
      onStampFailed(path);
      return false;
    }
    // Files that were present already (copied, or left by an older run) are not created by libtorrent.
    setFileAttributes(i, path);
    if (stopEvent.check())
      return false;
    if (files[i].unpackable && !unzip(i, path) && !files[i].ignorable)
      return false;
    unpackedAny = unpackedAny || files[i].unpackable;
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
  NydStrings *list = getBrokenFiles();
  if (stopEvent.check() || !list)
  {
    if (list)
      list->free();
    return;
  }
  // The files not listed count as complete from now on (the launcher records them so when the download
  // starts): what they hold is on the disk first. Those listed are still to come and are synced once they
  // are in.
  const std::set<std::string> listed(list->strings.begin(), list->strings.end());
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

NydStrings *NydProject::Download::getBrokenFiles()
{
  std::unique_ptr<NydStrings> list(new NydStrings);
  const lt::torrent_status st = torrentHandle.status(lt::torrent_handle::query_pieces);
  const int64_t pieceLen = downloadStorage.piece_length();
  // What the files themselves hold: padding is skipped, and a piece shared by several files counts each
  // one's part once, whatever a piece's length.
  NydFileBytes bytes;
  // All priorities in one call to libtorrent, not one call a file.
  const std::vector<lt::download_priority_t> prios = torrentHandle.get_file_priorities();
  for (int i = 0; i < downloadStorage.num_files(); i++)
  {
    const lt::file_index_t fi(i);
    if (downloadStorage.pad_file_at(fi) || (size_t(i) < prios.size() ? prios[size_t(i)] : lt::default_priority) == lt::dont_download)
      continue;
    const int64_t size = downloadStorage.file_size(fi);
    const int64_t start = downloadStorage.file_offset(fi);
    const int first = int(start / pieceLen);
    const int last = start + size - 1 < 0 ? -1 : int((start + size - 1) / pieceLen);
    if (last < first)
    {
      if (stopEvent.check())
        return nullptr;
      fileCompleteAction(i, false);
      continue;
    }
    NydFileBytes file;
    nyd_count_file_bytes(start, size, pieceLen, [&](int p) { return st.pieces.get_bit(lt::piece_index_t(p)); }, file);
    const bool complete = file.present == file.total;
    bytes.total += file.total;
    bytes.present += file.present;
    if (stopEvent.check())
      return nullptr;
    if (complete)
      fileCompleteAction(i, false);
    else
    {
      const NyPath rel = NyPath(downloadStorage.file_path(fi), NyPath::keepTilde).shift();
      NyDebug::out("Update file %s", rel.c_str());
      list->strings.push_back(rel.str());
      const unsigned idx = storageIdxToNypIdx(i);
      if (idx < project.manifest.files.size())
        project.manifest.files[idx].status = 3;
    }
    if (stopEvent.check())
      return nullptr;
  }
  logCompletionCounts();
  if (!list->strings.empty())
  {
    NyDebug::out("Total %u files to update", (unsigned)list->strings.size());
    NyDebug::out("Will download %s of total %s", NyStr::bytesString(bytes.total - bytes.present, "GB", "MB", "KB", "B").c_str(),
      NyStr::bytesString(bytes.total, "GB", "MB", "KB", "B").c_str());
  }
  return list.release();
}

void NydProject::Download::onTorrentResumed()
{
  NyDebug::out("Torrent resumed");
  torrentResumedEvent.set();
  torrentPausedEvent.set();
  project.onTorrentPause(false);
}

std::vector<int> NydProject::Download::packFiles(const std::string &pack) const
{
  std::vector<int> found;
  const bool noPack = pack == "-";
  if (noPack && project.onlyPackFiles)
    return found;
  NyStrISet tag{"pack_" + pack};
  std::set<std::string> paths;
  const NyPath root = project.folder.file();
  for (const NydNyp::File &f : project.manifest.files)
    if (noPack ? !f.inPack : f.inPack && f.inPackTags(tag))
      paths.insert(NyPath::combine(root, f.path.str()).str());
  for (int i = 0; i < downloadStorage.num_files(); i++)
    if (!downloadStorage.pad_file_at(lt::file_index_t(i)) && paths.count(downloadStorage.file_path(lt::file_index_t(i))))
      found.push_back(i);
  return found;
}

void NydProject::Download::onPackPriorityChanged(const std::string &pack, unsigned priority)
{
  if ((pack == "-" && project.onlyPackFiles) || stopEvent.check() || !torrentHandle.is_valid())
    return;
  if (priority > 7)
    priority = 7;
  NyDebug::out("Setting priority %u for pack %s...", priority, pack.c_str());
  // A file that was not to be downloaded is written from now on: one with other names gets an inode of
  // its own first, as at the start.
  const std::vector<lt::download_priority_t> before = priority > 0 ? torrentHandle.get_file_priorities() : std::vector<lt::download_priority_t>();
  for (int i : packFiles(pack))
  {
    if (stopEvent.check())
      return;
    const lt::file_index_t fi(i);
    if (size_t(i) < before.size() && before[size_t(i)] == lt::dont_download && !ownInodeBeforeWrite(i))
    {
      stopEvent.set(); // as after a file error: the run ends at its error
      return;
    }
    torrentHandle.file_priority(fi, lt::download_priority_t(uint8_t(priority)));
    NyDebug::out("File %s priority set to %u", downloadStorage.file_path(fi).c_str(), priority);
  }
}

bool NydProject::Download::statsCounter(const char *name)
{
  if (!stats)
    return false;
  stats->counter(name);
  return true;
}

void NydProject::Download::onError(int code)
{
  static const char *const names[] = {"error.unknown", "error.access", "error.space", "error.running", "error.nyp", "error.disk", "error.unzip",
    "error.locked", "error.network"};
  if (stats)
  {
    const char *name = code >= 0 && code <= 8 ? names[code] : "error.metric_lost";
    if (code < 0 || code > 8)
      NyDebug::out("Error code %d is out of metrics name range", code);
    if (statsCounter(name))
      NyDebug::out("Stats \"%s\" sent", name);
  }
  project.onError(code);
}

void NydProject::Download::fillNetworkStatus(const lt::torrent_status &st)
{
  std::shared_ptr<const lt::torrent_info> ti = torrentHandle.torrent_file();
  if (!ti)
  {
    NyDebug::out("No torrent info found");
    return;
  }
  Nyvora2DownloaderNetStatus n;
  {
    std::lock_guard<std::mutex> g(netStatusLock);
    n = netStatus;
  }
  const int64_t left = st.total_wanted - st.total_wanted_done;
  if (int(st.state) == NYD_TORRENT_DOWNLOADING)
    n.progress = downloadBaseBytes != 0 && left != 0 ? float(double(downloadBaseBytes - left) / double(downloadBaseBytes)) : 1.0f;
  else
    n.progress = st.progress;
  n.torrentFlag = (st.flags & lt::torrent_flags::paused) ? 1 : 0;
  n.projectSize = ti->total_size();
  n.toDownload = left;
  n.wanted = st.total_wanted;
  n.downloaded = st.total_payload_download;
  n.uploaded = st.total_payload_upload;
  n.totalPeersUsed = st.num_peers;
  n.p2pPeers = n.webPeers = 0;
  n.uploadSpeed = n.p2pDownloadSpeed = n.webDownloadSpeed = 0;
  std::vector<lt::peer_info> peers;
  torrentHandle.get_peer_info(peers);
  for (const lt::peer_info &p : peers)
  {
    n.uploadSpeed += p.payload_up_speed;
    // libtorrent 2.0 gives connection kinds as bits: BitTorrent 1, web seed 2, HTTP seed 4.
    if (p.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed))
    {
      webSeedEndpoints.insert(p.ip.address().to_string() + ":" + std::to_string(p.ip.port()));
      n.webPeers++;
      n.webDownloadSpeed += p.payload_down_speed;
    }
    else
    {
      n.p2pPeers++;
      n.p2pDownloadSpeed += p.payload_down_speed;
    }
  }
  const int32_t speed = int32_t(n.p2pDownloadSpeed + n.webDownloadSpeed);
  n.eta = speed ? left / speed : -1;
  n.activeTime = st.active_duration.count();
  n.finishedTime = st.finished_duration.count();
  n.seedingTime = st.seeding_duration.count();
  std::lock_guard<std::mutex> g(netStatusLock);
  netStatus = n;
}

void NydProject::Download::forcePeersConnection(const std::set<lt::tcp::endpoint> &peers)
{
  for (const lt::tcp::endpoint &ep : peers)
  {
    NyDebug::out("Connecting peer %s:%u", ep.address().to_string().c_str(), (unsigned)ep.port());
    torrentHandle.connect_peer(ep);
  }
}

void NydProject::Download::connectPeers(const std::set<lt::tcp::endpoint> &peers)
{
  if (torrentHandle.is_valid())
    forcePeersConnection(peers);
}
