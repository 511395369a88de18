// The download action's life cycle: the manifest read as a torrent, the torrent's start with
// resume data, trackers and web seeds, the action loop, pausing and stopping.
#include "nydDownload.h"

#include "nydDiskIo.h"
#include "nydLoader.h"
#include "nydRemoveActions.h"
#include "nydTorrentPlugins.h"

#include <nyload/nydStorage.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <exception>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>

uint32_t nyd_monotonic_ms()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

uint32_t nyd_elapsed_ms(uint32_t start) { return nyd_monotonic_ms() - start; } // unsigned: a wrap is harmless

namespace
{
const uint32_t STOP_WAIT_MS = 5000;
const int NYD_TORRENT_CHECKING_FILES = 1;
const int NYD_TORRENT_DOWNLOADING = 3;
const int NYD_TORRENT_FINISHED = 4;
const int NYD_TORRENT_SEEDING = 5;
const int NYD_TORRENT_CHECKING_RESUME = 7;
const int NYD_MAX_START_SEEDS = 4;
// Status ticks (seconds) with every wanted byte in, after a failed piece, before the files are rechecked.
const unsigned NYD_UNVERIFIED_TICKS = 5;
// How often what stands at the wanted names is looked at while the torrent runs.
const uint32_t NYD_NAMES_LOOK_MS = 2000;
// Names looked at by each of those looks: a small game whole, a large one over a minute or so (the disk layer
// looks at a name again before libtorrent opens it anyway).
const int NYD_NAMES_LOOK_SLICE = 1024;
// Status ticks with no source connected before the web seeds and peers are tried again: libtorrent itself
// waits minutes before it asks a web seed that failed to answer again.
const unsigned NYD_UNREACHABLE_RETRY_TICKS = 10;


void logWaited(const char *what, uint32_t ms) { NyDebug::out("Waited %u.%03u seconds for %s", ms / 1000, ms % 1000, what); }
} // namespace

// ---- construction ----

NydProject::Download::Download(NydProject &project, NydStorage &storage) : Download(project, storage, "Files download") {}

NydProject::Download::Download(NydProject &project, NydStorage &storage, const std::string &name)
  : Action(project, name), storage(storage)
{}

NydProject::Download::~Download()
{
  if (!alertsKey.is_all_zeros())
    project.loader.unregisterAlertQueue(alertsKey, alerts.get());
}

bool NydProject::Download::init()
{
  if (!Action::init())
    return false;
  if (project.manifest.project.empty() || project.manifest.version.empty())
  {
    NyDebug::out("Couldn't get project or version from %s", project.nypPath.c_str());
    project.errorDesc = "Couldn't get project or version from " + project.nypPath.str();
    return false;
  }
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(project.nypPath, data))
  {
    NyDebug::out("Couldn't read file %s", project.nypPath.c_str());
    project.errorDesc = "Couldn't read file " + project.nypPath.str();
    return false;
  }
  lt::error_code ec;
  torrentInfo = std::make_shared<lt::torrent_info>(lt::span<const char>(reinterpret_cast<const char *>(data.data()), (std::ptrdiff_t)data.size()), ec,
    lt::from_span);
  manifestBytes = data; // the manifest removed under the download is written again from these
  if (ec)
  {
    NyDebug::out("LT error: %s", ec.message().c_str());
    project.errorDesc = "The manifest is not a torrent libtorrent can read: " + ec.message();
    torrentInfo.reset();
    return false;
  }
  initTorrentStorage();
  torrentInfo->remap_files(downloadStorage);
  seedUrls = NydWebSeedUrls(*torrentInfo);
  return true;
}

// ---- the action ----

void NydProject::Download::action()
{
  if (stopEvent.check())
    return onStop();
  project.onState(NYD_STATE_PREPARING, false);
  if (!startTorrent())
  {
    project.onTerminated();
    return;
  }
  NyTimer statusTimer;
  tickTimer.start(50);
  statusTimer.start(1000);
  unsigned finishWatchdog = 0;
  for (;;)
  {
    if (stopEvent.check())
      break;
    if (pauseRequestEvent.check())
    {
      pauseRequestEvent.reset();
      pauseTorrent(true);
    }
    handleLtAlerts();
    if (stopEvent.check())
      break;
    if (resumeCheckPending && torrentResumedEvent.check() && torrentHandle.is_valid())
    {
      resumeCheckPending = false;
      const int state = int(torrentHandle.status({}).state);
      if (state != NYD_TORRENT_CHECKING_RESUME)
      {
        torrentResumedEvent.reset();
        NydAlert sc;
        sc.type = lt::state_changed_alert::alert_type;
        sc.handle = torrentHandle;
        sc.newState = state;
        sc.prevState = getResumeStatus();
        onStateChanged(sc);
      }
    }
    if (stopEvent.check())
      break;
    if (statusTimer.check() && torrentHandle.is_valid())
    {
      const lt::torrent_status st = torrentHandle.status(lt::torrent_handle::query_accurate_download_counters);
      secondTick(st, finishWatchdog);
      if (stopEvent.check())
        return onStop();
    }
    if (finishWatchdog > 5)
    {
      statsCounter("error.finish");
      NyDebug::out("Stats \"error.finish\" sent");
      NyDebug::out("Torrent is finished but we still treat it as downloading");
      downloadStarted = false;
      NydAlert sc;
      sc.type = lt::state_changed_alert::alert_type;
      sc.handle = torrentHandle;
      sc.newState = NYD_TORRENT_FINISHED;
      sc.prevState = NYD_TORRENT_DOWNLOADING;
      onStateChanged(sc);
      sc.newState = NYD_TORRENT_SEEDING;
      sc.prevState = NYD_TORRENT_FINISHED;
      onStateChanged(sc);
      finishWatchdog = 0;
    }
    if (stopEvent.check())
      break;
    tickTimer.wait(-1);
  }
  onStop();
}

void NydProject::Download::secondTick(const lt::torrent_status &st, unsigned &finishWatchdog)
{
  const int state = int(st.state);
  // What stands at the wanted names may change under the run (a pipe, a link put in): seen within seconds,
  // before libtorrent opens it, or while its disk thread waits in the open of a pipe.
  if (nyd_monotonic_ms() - lastNamesLookMs >= NYD_NAMES_LOOK_MS && !lookAtWantedNames(NYD_NAMES_LOOK_SLICE))
    return;
  if (state == NYD_TORRENT_DOWNLOADING)
  {
    project.loader.holdDownloadLimit();
    const int64_t missing = st.total_wanted - st.total_wanted_done;
    if (downloadBaseBytes == 0 || missing == 0)
      project.onProgress(100.0f);
    else
      project.onProgress(float(100.0L * (long double)(downloadBaseBytes - missing) / (long double)downloadBaseBytes));
  }
  else if (state == NYD_TORRENT_CHECKING_FILES)
  {
    if (stopEvent.check())
      return;
    project.onProgress(st.progress * 100.0f);
  }
  if (state == NYD_TORRENT_DOWNLOADING || state == NYD_TORRENT_FINISHED || state == NYD_TORRENT_SEEDING)
  {
    fillNetworkStatus(st);
    if (stopEvent.check())
      return;
    Nyvora2DownloaderNetStatus n;
    getNetStatus(n);
    project.onNetStatus(&n);
  }
  for (const std::string &url : torrentHandle.url_seeds())
    knownSeeds.insert(seedUrls.toSeed(url)); // the balancer's too
  if (state == NYD_TORRENT_DOWNLOADING && !bannedSources.empty() && noSourceLeft(st))
  {
    NyDebug::out("No source is left: every one sent corrupt data and was banned");
    project.errorDesc = "Every source of the download sent corrupt data and was banned: none is left";
    onError(NYD_ERR_NETWORK);
    stopEvent.set();
    return;
  }
  // A fetched piece whose check found one of the files gone waits unhashed: a check of the files finds
  // what is missing, and it is fetched again.
  const std::vector<NydGoneRead> gone = nyd_take_gone_reads(torrentInfo->info_hashes().v1);
  for (const NydGoneRead &g : gone)
    NyDebug::out("Piece %d found file %s gone (%s): the files are checked again and what is missing is fetched", g.piece, g.file.c_str(),
      g.error.c_str());
  if (!gone.empty())
  {
    unverifiedTicks = 0;
    forgetPackWatches();
    if (!lookAtWantedNames())
      return;
    torrentHandle.force_recheck();
  }
  // After a failed piece libtorrent can leave one with every block in but never verified: all wanted
  // bytes count as done and the torrent never completes. A recheck verifies it.
  else if (state == NYD_TORRENT_DOWNLOADING && hashFailures > 0 && st.total_wanted_done == st.total_wanted)
  {
    if (++unverifiedTicks >= NYD_UNVERIFIED_TICKS)
    {
      NyDebug::out("Every wanted byte is in after a failed piece, yet the torrent is not complete: rechecking its files");
      unverifiedTicks = 0;
      forgetPackWatches();
      if (!lookAtWantedNames())
        return;
      torrentHandle.force_recheck();
    }
  }
  else
    unverifiedTicks = 0;
  // No source reachable (no network, the servers down, a server that holds its connection and sends
  // nothing): tried again now and then, so that the download goes on by itself once one answers. Bytes
  // coming is what tells a source, not a connection standing.
  const bool bytesCame = st.total_payload_download > lastPayloadDownload;
  lastPayloadDownload = st.total_payload_download;
  if (bytesCame && !refusingSeeds.empty())
  {
    refusingSeeds.clear();
    refusingSeedCount = 0;
  }
  if (state == NYD_TORRENT_DOWNLOADING && !bytesCame && st.total_wanted > st.total_wanted_done && !(st.flags & lt::torrent_flags::paused))
  {
    // Seeds the launcher put into the pool after the start (its configuration came with the network) are
    // taken at once, up to the start's number; while bytes come the balancer alone changes the seeds.
    takeMoreWebSeeds();
    if (++unreachableTicks % NYD_UNREACHABLE_RETRY_TICKS == 0)
    {
      NyDebug::out("No source reachable for %u s: the web seeds and peers are tried again", unreachableTicks);
      for (const std::string &url : torrentHandle.url_seeds())
      {
        if (bannedSeeds.count(seedUrls.toSeed(url)))
          continue;
        torrentHandle.remove_url_seed(url);
        torrentHandle.add_url_seed(url);
      }
      addNewTrackers();
      forcePeersConnection(project.loader.getPeers());
    }
  }
  else
    unreachableTicks = 0;
  if (project.state == NYD_STATE_DOWNLOADING && (state == NYD_TORRENT_FINISHED || state == NYD_TORRENT_SEEDING))
    finishWatchdog++;
  if (plugins)
    plugins->tick();
}

bool NydProject::Download::isWebSeedEndpoint(const std::string &endpoint) const
{
  if (webSeedEndpoints.count(endpoint))
    return true;
  // A seed named by its address: "http://127.0.0.1:8080/..." for "127.0.0.1:8080", the scheme's port unnamed.
  const size_t colon = endpoint.rfind(':');
  const std::string host = endpoint.substr(0, colon), port = colon == std::string::npos ? "" : endpoint.substr(colon + 1);
  for (const std::string &url : knownSeeds)
    if (url.find("//" + endpoint + "/") != std::string::npos || (port == "80" && url.rfind("http://" + host + "/", 0) == 0) ||
        (port == "443" && url.rfind("https://" + host + "/", 0) == 0))
      return true;
  return false;
}

bool NydProject::Download::noSourceLeft(const lt::torrent_status &st)
{
  // Connections count while they are still being made; peers of the list that may be tried again too.
  if (st.num_connections > 0 || st.connect_candidates > 0)
    return false;
  for (const std::string &url : torrentHandle.url_seeds())
    if (!bannedSeeds.count(seedUrls.toSeed(url)))
      return false;
  // The balancer may still take a seed of the pool that this download has not banned.
  NydHttpSeeds &pool = project.loader.httpSeedPool();
  std::set<NydHttpSeeds::Id> banned;
  for (const std::string &url : bannedSeeds)
    banned.insert(pool.findFullUrl(url, project.manifest.project, project.manifest.version));
  const NydHttpSeeds::State s = pool.state();
  for (const auto &[tier, ids] : s.tiers)
  {
    const auto taken = s.taken.find(tier);
    for (NydHttpSeeds::Id id : ids)
      if (!banned.count(id) && (taken == s.taken.end() || !taken->second.count(id)))
        return false;
  }
  return true;
}

// ---- torrent start ----

bool NydProject::Download::startTorrent()
{
  if (!placesStayInside())
    return false;
  if (!seedMode && !killExecutedFromTargetFolder())
  {
    onError(NYD_ERR_RUNNING);
    return false;
  }
  if (!lookAtWantedNames())
    return false;
  if (!seedMode && !folderWritable())
    return false;
  if (!movePartFileIn())
    deleteTorrentResume(true); // the pieces it holds are gone for this start: the files are checked
  prepareToDownload();

  std::vector<char> resume;
  bool haveResume = getResumeInfo(resume);
  if (haveResume)
    NyDebug::out("Resume data used");
  else
  {
    NydBitset complete, goodPieces, partly;
    project.onState(NYD_STATE_CHECKING, false);
    if (!checkFiles(filesOfInterest, *torrentInfo, complete, goodPieces, partly))
    {
      NyDebug::out("Couldn't check files");
      return false;
    }
    resume.clear();
    if (getCheckedResumeInfo(resume, *torrentInfo, filesOfInterest, goodPieces))
    {
      NyDebug::out("Resume info with manually checked files used");
      haveResume = true;
    }
  }

  lt::add_torrent_params atp;
  if (haveResume && !resume.empty())
  {
    lt::error_code ec;
    atp = lt::read_resume_data(resume, ec);
    if (!ec && atp.info_hashes.has_v1() && atp.info_hashes.v1 != torrentInfo->info_hashes().v1)
      ec = lt::errors::mismatching_info_hash;
    if (ec)
    {
      // libtorrent 2.0 reads resume data before the torrent exists; a refusal is handled as the
      // rejection that an older libtorrent reported after adding.
      NyDebug::out("Resume info rejected due to: %s", ec.message().c_str());
      seedMode = false;
      deleteTorrentResume(false);
      atp = lt::add_torrent_params();
    }
  }
  // Our own values win over those of the resume data; its trackers stay.
  atp.ti = torrentInFolder();
  atp.info_hashes = torrentInfo->info_hashes();
  atp.name.clear();
  atp.save_path = project.folder.str();
  atp.storage_mode = lt::storage_mode_sparse;
  atp.userdata = lt::client_data_t();
  // The user's limits are the session's, changed while the torrent runs; a limit of the torrent's own,
  // from the resume data, would keep an old one after the user lifted or raised it.
  atp.download_limit = 0;
  atp.upload_limit = 0;
  // The torrent starts running, with what it needs to pick its first pieces given here: libtorrent
  // connects web seeds when the resume data has been checked (if it runs then), and otherwise only at its
  // next once-a-second tick, which would leave the first second of every download empty.
  const std::vector<uint8_t> prio = startPriorities();
  atp.file_priorities.assign(prio.begin(), prio.end());
  // No flag of an earlier run holds the torrent back: upload mode (a failed write), a pause, seed or share
  // mode would each keep it from asking for its pieces, and the files were checked or the claims
  // verified above. Super seeding changes only what is handed out.
  atp.flags = (atp.flags & lt::torrent_flags::super_seeding) | lt::torrent_flags::sequential_download;
  atp.renamed_files.clear(); // the storage map is ours (remap_files), never the resume file's
  // Web seeds come from the pool at every start, never from an earlier run's resume data.
  atp.url_seeds.clear();
  atp.http_seeds.clear();

  lt::session *ses = project.loader.getSession();
  nyd_take_gone_reads(torrentInfo->info_hashes().v1); // an earlier run's, whose pieces this start looks at anew
  // Registered before the torrent exists, so that no alert of it can go past the queue.
  alertsKey = torrentInfo->info_hashes().get_best();
  project.loader.registerAlertQueue(alertsKey, alerts);
  lt::error_code ec;
  try
  {
    torrentHandle = ses->add_torrent(std::move(atp), ec);
  }
  catch (const std::exception &e)
  {
    NyDebug::out("Couldn't init libtorrent session: %s", e.what());
    torrentHandle = lt::torrent_handle();
    return false;
  }
  if (ec)
  {
    NyDebug::out("LT error: %s", ec.message().c_str());
    torrentHandle = lt::torrent_handle();
    return false;
  }
  // Straight after the add, ahead of the check of the resume data that the disk thread does meanwhile.
  // (Given at the add, libtorrent would store them with a '/' added, under names the pool does not know.)
  const std::vector<std::string> seeds = takeWebSeeds(NYD_MAX_START_SEEDS);
  for (const std::string &seed : seeds)
    torrentHandle.add_url_seed(seedUrls.toTorrent(seed));
  knownSeeds.insert(seeds.begin(), seeds.end());
  markResumeRunning();
  manageFilesOnStart();
  for (const auto &[pack, priority] : project.packPriorities)
    onPackPriorityChanged(pack, priority);
  addTorrentPlugins();
  if (plugins)
    for (const std::string &seed : seeds)
      plugins->balancer().holdSeed(seed);
  if (!project.loader.getTrackers(NydLoader::TRACKER_LOCAL).empty())
    addTrackers(NydLoader::TRACKER_LOCAL);
  else
  {
    addTrackers(NydLoader::TRACKER_GLOBAL);
    globalTrackersAdded = true;
  }
  forcePeersConnection(project.loader.getPeers());
  // A torrent added running tells no resume; the action goes on as after one.
  resumeCheckPending = true;
  onTorrentResumed();
  return true;
}

bool NydProject::Download::folderWritable()
{
  // The folder the download writes in, or, while it does not exist, the one libtorrent makes it in.
  NyPath dir = project.folder;
  while (!NyFs::dirExists(dir) && !dir.base().empty() && !(dir.base() == dir))
    dir = dir.base();
  if (access(dir.c_str(), W_OK | X_OK) == 0)
    return true;
  const int err = errno;
  NyDebug::out("Cannot write to the folder %s: %s", dir.c_str(), strerror(err));
  project.errorDesc = dir.str();
  project.errorErrno = err;
  onError(NYD_ERR_ACCESS);
  return false;
}

std::shared_ptr<lt::torrent_info> NydProject::Download::torrentInFolder() const
{
  lt::file_storage fs = downloadStorage;
  // Renamed under a name that no first folder of a path can equal, libtorrent takes no folder of the
  // game for the torrent's root; the name itself is given back afterwards.
  const std::string name = fs.name();
  fs.set_name(name + "/");
  for (const lt::file_index_t i : fs.file_range())
    fs.rename_file(i, NyPath(downloadStorage.file_path(i), NyPath::keepTilde).shift().str());
  fs.set_name(name);
  auto ti = std::make_shared<lt::torrent_info>(*torrentInfo);
  ti->remap_files(fs);
  return ti;
}

NyPath NydProject::Download::partFilePath() const
{
  std::ostringstream name;
  name << "." << torrentInfo->info_hashes().get_best() << ".parts";
  return NyPath::combine(project.folder, name.str());
}

std::vector<bool> NydProject::Download::partFileFiles() const
{
  std::vector<bool> kept((size_t)std::max(downloadStorage.num_files(), 0), false);
  for (int i = 0; i < downloadStorage.num_files(); i++)
    if (!downloadStorage.pad_file_at(lt::file_index_t(i)))
    {
      const unsigned nypIdx = storageIdxToNypIdx(i);
      kept[(size_t)i] = nypIdx < filesOfInterest.size() && !filesOfInterest[nypIdx];
    }
  return kept;
}

NyPath NydProject::Download::oldPartFilePath() const { return NyPath::combine(project.folder.base(), partFilePath().file().str()); }

bool NydProject::Download::movePartFileIn()
{
  const NyPath old = oldPartFilePath(), now = partFilePath();
  // libtorrent opens the part file by its name and writes through whatever it finds there: only a regular
  // file with no other name is ours. Anything else goes, with the pieces it was to hold.
  struct stat st;
  if (lstat(now.c_str(), &st) == 0)
  {
    if (S_ISREG(st.st_mode) && (st.st_nlink <= 1 || nyd_own_inode(now)))
      return true;
    NyDebug::out("Part file %s is no file of its own: it is removed", now.c_str());
    if (!nyd_remove_inside(now, project.folder, S_ISDIR(st.st_mode)))
      NyDebug::out("Couldn't remove file %s", now.c_str());
    return false;
  }
  // One beside the folder is taken in only when it is a regular file: a link of that name is not ours.
  if (lstat(old.c_str(), &st) != 0)
    return true;
  if (!S_ISREG(st.st_mode))
  {
    NyDebug::out("Part file %s beside the folder is no regular file: it is left alone", old.c_str());
    return true;
  }
  // Our own file, named by the torrent's hash: it holds the pieces shared with files not wanted.
  if (rename(old.c_str(), now.c_str()) == 0)
  {
    NyDebug::out("Part file %s moved to %s", old.c_str(), now.c_str());
    if (st.st_nlink <= 1 || nyd_own_inode(now))
      return true;
    nyd_remove_inside(now, project.folder);
    return false;
  }
  if (NyFs::copyFile(old, now, false))
  {
    NyDebug::out("Part file %s copied to %s", old.c_str(), now.c_str());
    if (!NyFs::removeFile(old))
      NyDebug::out("Couldn't remove file %s", old.c_str());
    return true;
  }
  NyDebug::out("Couldn't move part file %s to %s", old.c_str(), now.c_str());
  NyFs::removeFile(now);
  return false;
}

void NydProject::Download::addTorrentPlugins()
{
  // libtorrent 2.0 keeps its plug-in internals to itself: statistics and balancer read the torrent
  // through its handle, ticked by the action loop once a second.
  plugins = NydTorrentPlugins::create(torrentHandle, project.loader, project.loader.httpSeedPool(), project.manifest.project,
    project.manifest.version);
  stats = plugins ? &plugins->stats() : nullptr;
}

std::vector<std::string> NydProject::Download::takeWebSeeds(int room)
{
  NydHttpSeeds &pool = project.loader.httpSeedPool();
  const std::string &proj = project.manifest.project, &ver = project.manifest.version;
  std::vector<std::string> seeds;
  while (int(seeds.size()) < room)
  {
    const std::string seed = pool.getSeed(proj, ver);
    if (seed.empty())
    {
      if (seeds.empty() && room == NYD_MAX_START_SEEDS)
      {
        const std::string high = pool.getHighSeed(proj, ver);
        if (!high.empty())
        {
          seeds.push_back(high);
          NyDebug::out("Highband HTTP seed %s added due to lack of casual seeds", high.c_str());
        }
      }
      break;
    }
    seeds.push_back(seed);
    NyDebug::out("HTTP seed %s added", seed.c_str());
  }
  return seeds;
}

void NydProject::Download::takeMoreWebSeeds()
{
  int usable = 0;
  for (const std::string &url : torrentHandle.url_seeds())
    usable += bannedSeeds.count(seedUrls.toSeed(url)) ? 0 : 1;
  if (usable >= NYD_MAX_START_SEEDS)
    return;
  // A high-band seed only for a torrent that has none at all, as at the start.
  const std::vector<std::string> seeds = takeWebSeeds(usable == 0 ? NYD_MAX_START_SEEDS : NYD_MAX_START_SEEDS - usable);
  for (const std::string &seed : seeds)
  {
    torrentHandle.add_url_seed(seedUrls.toTorrent(seed));
    knownSeeds.insert(seed);
    if (plugins)
      plugins->balancer().holdSeed(seed);
  }
}

void NydProject::Download::addNewTrackers()
{
  // The loader's lists may have changed since the start; only what the torrent lacks is added.
  std::set<std::string> have;
  for (const lt::announce_entry &e : torrentHandle.trackers())
    have.insert(e.url);
  for (int type : {int(NydLoader::TRACKER_LOCAL), int(NydLoader::TRACKER_GLOBAL)})
  {
    if (type == NydLoader::TRACKER_GLOBAL && !globalTrackersAdded)
      continue; // added with the first tracker answer
    for (const std::string &url : project.loader.getTrackers(type))
      if (have.insert(url).second)
      {
        NyDebug::out("Using %s tracker %s", NydLoader::trackerTypeName(type), url.c_str());
        torrentHandle.add_tracker(lt::announce_entry(url));
      }
  }
}

void NydProject::Download::addTrackers(int type)
{
  const char *typeName = NydLoader::trackerTypeName(type);
  if (!typeName)
    return;
  for (const std::string &url : project.loader.getTrackers(type))
  {
    NyDebug::out("Using %s tracker %s", typeName, url.c_str());
    torrentHandle.add_tracker(lt::announce_entry(url));
  }
}

unsigned NydProject::Download::getBalancerMinSpeed() const
{
  const unsigned limit = project.loader.downloadLimit, speed = project.loader.balancerSpeedMin;
  return limit != 0 && limit < speed ? limit : speed;
}

unsigned NydProject::Download::getBalancerDesiredSpeed() const
{
  const unsigned limit = project.loader.downloadLimit, speed = project.loader.balancerSpeedGood;
  return limit != 0 && limit < speed ? limit : speed;
}

// ---- control ----

void NydProject::Download::pause() { pauseRequestEvent.set(); }

void NydProject::Download::resume()
{
  pauseRequestEvent.reset();
  if (torrentHandle.is_valid())
  {
    // A try again after a failed write: libtorrent left the torrent only uploading.
    torrentHandle.unset_flags(lt::torrent_flags::upload_mode);
    torrentHandle.resume();
  }
}

bool NydProject::Download::isPaused()
{
  if (!torrentHandle.is_valid())
    return false;
  return bool(torrentHandle.status(lt::status_flags_t::all()).flags & lt::torrent_flags::paused);
}

void NydProject::Download::onStop()
{
  stopTorrent();
  Action::onStop();
}

void NydProject::Download::pauseTorrent(bool wait)
{
  NyDebug::out("Pausing torrent...");
  if (!torrentHandle.is_valid())
  {
    NyDebug::out("Torrent handle invalid, nothing to pause");
    torrentPausedEvent.set();
    return;
  }
  const lt::torrent_status st = torrentHandle.status(lt::status_flags_t::all());
  if (st.flags & lt::torrent_flags::paused)
  {
    NyDebug::out("Torrent is already paused");
    torrentPausedEvent.set();
    return;
  }
  if (int(st.state) != NYD_TORRENT_DOWNLOADING)
  {
    NyDebug::out("Torrent isn't downloading, nothing to pause");
    torrentPausedEvent.set();
    return;
  }
  torrentPausedEvent.reset();
  pauseAsked = true;
  torrentHandle.pause({});
  if (!wait)
    return;
  const uint32_t t0 = nyd_monotonic_ms();
  if (!stopEvent.check())
    waitLtAlert(torrentPausedEvent);
  else if (!waitLtAlert(torrentPausedEvent, STOP_WAIT_MS))
  {
    NyDebug::out("Torrent haven't become paused for reasonable time");
    torrentPausedEvent.set();
  }
  logWaited("pause", nyd_elapsed_ms(t0));
}

void NydProject::Download::stopTorrent()
{
  if (!torrentHandle.is_valid())
    return;
  // A disk thread waiting in the open of a pipe put at a game file's name would hold the stop for good.
  releasePipes();
  pauseTorrent(true);
  // A torrent stopped by a file error may already be paused; what it verified is still saved.
  const lt::torrent_status st = torrentHandle.status(lt::status_flags_t::all());
  if (int(st.state) == NYD_TORRENT_DOWNLOADING)
    saveTorrentResume(true);
  // While the torrent is still there: the seeds it holds go back to the pool.
  stats = nullptr;
  plugins.reset();
  NyDebug::out("Removing torrent from session...");
  pauseAsked = true; // a removal may pause it first: ours, not libtorrent's
  torrentRemovedEvent.reset();
  releasePipes();
  project.loader.getSession()->remove_torrent(torrentHandle, {});
  NyDebug::out("Waiting for complete torrent stop...");
  const uint32_t t0 = nyd_monotonic_ms();
  if (!stopEvent.check())
    waitLtAlert(torrentRemovedEvent);
  else if (waitLtAlert(torrentRemovedEvent, STOP_WAIT_MS))
    NyDebug::out("Torrent removed");
  else
  {
    NyDebug::out("Torrent haven't removed for reasonable time");
    torrentRemovedEvent.set();
  }
  logWaited("torrent stop", nyd_elapsed_ms(t0));
  // The handle stays: other threads may read it, and it is invalid now that the torrent is gone.
  project.loader.unregisterAlertQueue(alertsKey, alerts.get());
  alertsKey.clear();
}

void NydProject::Download::flushCache()
{
  NyDebug::out("Flushing cache...");
  if (!torrentHandle.is_valid())
  {
    NyDebug::out("Torrent handle invalid, nothing to flush");
    return;
  }
  torrentHandle.flush_cache();
}

void NydProject::Download::getNetStatus(Nyvora2DownloaderNetStatus &status)
{
  if (torrentHandle.is_valid())
  {
    try
    {
      const lt::torrent_status st = torrentHandle.status(lt::status_flags_t::all());
      const int state = int(st.state);
      if (state == NYD_TORRENT_DOWNLOADING || state == NYD_TORRENT_FINISHED || state == NYD_TORRENT_SEEDING)
        fillNetworkStatus(st);
    }
    catch (const std::exception &)
    {
      // The torrent left the session in between: the last figures stand.
    }
  }
  std::lock_guard<std::mutex> g(netStatusLock);
  status = netStatus;
}

INyvora2DownloaderPeers *NydProject::Download::getPeersInfo()
{
  if (!torrentHandle.is_valid())
    return nullptr;
  std::vector<lt::peer_info> peers;
  try
  {
    torrentHandle.get_peer_info(peers);
  }
  catch (const std::exception &)
  {
    return nullptr;
  }
  NydPeers *out = new NydPeers;
  out->peers.resize(peers.size());
  for (size_t i = 0; i < peers.size(); i++)
  {
    const lt::peer_info &p = peers[i];
    Nyvora2DownloaderPeerInfo &e = out->peers[i];
    const std::string addr = p.ip.address().to_string();
    snprintf(e.address, sizeof(e.address), "%s", addr.c_str());
    e.port = p.ip.port();
    e.downloadSpeed = p.payload_down_speed;
    e.uploadSpeed = p.payload_up_speed;
    e.downloaded = p.total_download;
    e.uploaded = p.total_upload;
    e.fromTracker = bool(p.source & lt::peer_info::tracker);
    e.fromDht = bool(p.source & lt::peer_info::dht);
    e.fromPex = bool(p.source & lt::peer_info::pex);
    e.fromLsd = bool(p.source & lt::peer_info::lsd);
    e.fromResumeData = bool(p.source & lt::peer_info::resume_data);
    e.choked = bool(p.flags & lt::peer_info::choked);
    e.remoteChoked = bool(p.flags & lt::peer_info::remote_choked);
    e.localConnection = bool(p.flags & lt::peer_info::local_connection);
    e.queued = bool(static_cast<std::uint32_t>(p.flags) & 0x100u); // named flag deprecated in libtorrent 2.0
    e.connecting = bool(p.flags & lt::peer_info::connecting);
    e.handshake = bool(p.flags & lt::peer_info::handshake);
    e.onParole = bool(p.flags & lt::peer_info::on_parole);
    e.snubbed = bool(p.flags & lt::peer_info::snubbed);
    e.holepunched = bool(p.flags & lt::peer_info::holepunched);
    e.seed = bool(p.flags & lt::peer_info::seed);
    e.failCount = p.failcount;
    snprintf(e.client, sizeof(e.client), "%s", p.client.c_str());
    // libtorrent 2.0 gives connection kinds as bits: BitTorrent 1, web seed 2, HTTP seed 4.
    if (p.connection_type & lt::peer_info::web_seed)
      e.connectionKind = 2;
    else if (p.connection_type & lt::peer_info::http_seed)
      e.connectionKind = 3;
    else
      e.connectionKind = (p.flags & lt::peer_info::utp_socket) ? 1 : 0;
    e.sendQuota = p.send_quota;
    e.peakDownloadRate = p.download_rate_peak;
    e.rtt = p.rtt;
  }
  return out;
}
