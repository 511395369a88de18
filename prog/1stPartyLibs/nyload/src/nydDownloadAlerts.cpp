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
    // Without an error code the server itself answered with an error status (404: it lacks the files).
    if (!a->error)
    {
      if (refusingSeeds.insert(seed).second)
        NyDebug::out("HTTP seed %s answered with an HTTP error", seed.c_str());
      refusingSeedCount = int32_t(refusingSeeds.size());
      break;
    }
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
    if (a->operation == lt::operation_t::file_copy && !a->fileName.empty())
    {
      // The disk layer could not give a file with other names an inode of its own: nothing was written.
      resumeDropped = true;
      deleteTorrentResume(true);
      ownInodeFailed(NyPath(a->fileName, NyPath::keepTilde));
      stopEvent.set();
      break;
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

NydStrings *NydProject::Download::getBrokenFiles(std::vector<bool> *listed)
{
  if (listed)
    listed->assign(project.manifest.files.size(), false);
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
      fileCompleteAction(i, false, &st.pieces);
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
      fileCompleteAction(i, false, &st.pieces);
    else
    {
      // The name is made once, for the list and its line alike.
      list->strings.push_back(NyPath(downloadStorage.file_path(fi), NyPath::keepTilde).shift().str());
      NyDebug::out("Update file %s", list->strings.back().c_str());
      const unsigned idx = storageIdxToNypIdx(i);
      if (idx < project.manifest.files.size())
      {
        project.manifest.files[idx].status = 3;
        if (listed)
          (*listed)[idx] = true;
      }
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
  // A file that was not to be downloaded is written from now on: the disk layer gives one with other names
  // an inode of its own first, as before every write.
  for (int i : packFiles(pack))
  {
    if (stopEvent.check())
      return;
    const lt::file_index_t fi(i);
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
  n.webSeedsRefusing = left > 0 ? refusingSeedCount.load() : 0; // nothing missing: nothing refused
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
