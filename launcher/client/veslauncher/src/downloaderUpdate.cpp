// The game update action, the download set-up from the CDN configuration, and the deploy statistics.
#include "downloaderProject.h"

#include "app.h"
#include "appUtils.h"
#include "os.h"

#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <nyload/nydLook.h>
#include <nyload/nydNyp.h>
#include <nyload/nydUtils.h>
#include <nyvora2/nyBencode.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyJson.h>

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
bool stopping() { return app::stop_evt.check(); }

// Network reports (one a second) with bytes missing and none coming before the window is told that the
// servers cannot be reached. A connection that sends nothing (a hung server, a network that drops packets)
// is no source.
const int NO_SOURCE_TICKS = 25;
// A web seed that answers with an HTTP error (404) is a server reached that lacks the files: told sooner.
const int REFUSED_TICKS = 5;
// Network reports without bytes between two requests for the CDN configuration, while the run has no web seed
// of its own or no server answers: the seeds come back with the network.
const int REASK_TICKS = 10;

const char *cfg_str(const char *key, const char *def)
{
  const DataBlock *cfg = app::get_config();
  return cfg ? cfg->getStr(key, def) : def;
}

class UpdateCb final : public DownProjectCb
{
public:
  UpdateCb(DownloaderProject *o, bool d, bool u, bool n) : DownProjectCb(o), shouldDownload(d), shouldUpdate(u), shouldUpdateNyp(n)
  {}

  void onProjectState(int32_t newState, int32_t oldState) override
  {
    debug("Project state changed from %d to %d", oldState, newState);
    if (newState >= NYD_STATE_CHECKING && newState <= NYD_STATE_DOWNLOADING)
      started = true;
    // An error ends the run: what the downloader reports on its way out never covers its text.
    if (terminatedEvent.check() || failed)
      return;
    if (newState == NYD_STATE_CHECKING)
    {
      owner->setStatusLoc("nyvora/checking_files");
      owner->progress = 0;
      owner->setNetStatus(nullptr);
      DownloaderProject::setPauseButton("display", "hide");
      return;
    }
    if (newState == NYD_STATE_DOWNLOADING)
    {
      owner->progress = 0;
      owner->setNetStatus(nullptr);
      owner->saveFilesStatusBlk();
      owner->setStatusLoc("nyvora/downloading");
      owner->downloadStats.clear();
      downloadSessionStartTime = (int32_t)time(nullptr);
      owner->startDeploy(shouldDownload, shouldUpdate, shouldUpdateNyp);
      DownloaderProject::setPauseButton("display", "yes");
      return;
    }
    DownloaderProject::setPauseButton("display", "hide");
  }

  void onProgress(float percent) override
  {
    if (stopping() || failed)
      return;
    owner->setProgress(percent >= 100.f ? 100 : percent <= 0.f ? 0 : (int32_t)percent);
  }

  void onNetworkStatus(const Nyvora2DownloaderNetStatus *s) override
  {
    if (!s || failed)
      return;
    // The downloader goes on asking the sources; the user learns that the network is what is missing. Bytes
    // coming is what counts, not a connection standing; the count restarts with a new torrent's.
    const bool bytesCame = s->downloaded > lastDownloaded;
    lastDownloaded = s->downloaded;
    if (s->toDownload > 0 && !s->torrentFlag && !bytesCame)
      unreachableTicks++;
    else
      unreachableTicks = 0;
    if (unreachableTicks > 0 && unreachableTicks % REASK_TICKS == 0 && (!owner->cdnSeedsGiven || unreachableTicks >= NO_SOURCE_TICKS))
      reaskEvent.set();
    if (owner->proxy.diskWaiting())
    {
      // the files are being written: that is what the line says until the wait ends
    }
    else if (s->webSeedsRefusing > 0 && unreachableTicks >= REFUSED_TICKS)
    {
      if (unreachableTicks == REFUSED_TICKS)
        debug("The web seeds answer with errors and no other source sends for %d s", unreachableTicks);
      owner->setStatusLoc("nyvora/no_files_on_servers");
    }
    else if (unreachableTicks >= NO_SOURCE_TICKS)
    {
      if (unreachableTicks == NO_SOURCE_TICKS)
        debug("No download source reachable for %d s", unreachableTicks);
      owner->setStatusLoc("nyvora/no_servers");
    }
    else if (s->wanted > 0 && s->toDownload == 0)
      owner->setStatusLoc("nyvora/finishing"); // every byte is in; the run puts the files in place
    else
    {
      std::string speed = DownloaderProject::getSpeedStr(s->p2pDownloadSpeed + s->webDownloadSpeed);
      std::string eta = DownloaderProject::getTimeStr(s->eta);
      owner->setStatus("%s %s, ETA: %s", loc_text("nyvora/downloading").c_str(), speed.c_str(), eta.c_str());
    }
    owner->setNetStatus(s);
    if (owner->nyloadProject && owner->nyloadProject.load()->getState() == NYD_STATE_DOWNLOADING)
      owner->downloadStats.push((int32_t)s->p2pDownloadSpeed, (int32_t)s->webDownloadSpeed);
    owner->netStatusTicks++;
    owner->sendOnProgressMetrics();
  }

  void onPackComplete(const char *) override { owner->saveFilesStatusBlk(); }

  void onActionTerminated() override
  {
    // An action that was still running when ours was queued ends first; only when it could not be
    // ended before is its termination seen here, ahead of any state of ours.
    if (replacing && !started)
    {
      replacing = false;
      debug("The replaced action ended");
      return;
    }
    terminatedEvent.set();
    // Our download ending without a done or error report (a torrent that failed to start, or an action
    // that could not start and whose error was told before) would leave the driver waiting for good.
    if (!actionEvent.check())
    {
      debug("Download action ended without a result");
      // an error told to an earlier run and not repeated (the downloader passes a code on once) keeps its text
      if (owner->error.get().empty())
        owner->setErrorLoc("nyvora/err_unknown");
      owner->setStatusLoc("nyvora/error");
      actionDone(false);
    }
  }

  void onError(int32_t code) override
  {
    debug("An error %d occured", code);
    failed = true;
    // The downloader's own words for the cause, read while they are still those of this error.
    INyvora2DownloaderProject *p = owner->nyloadProject;
    const char *desc = p ? p->getErrorDesc() : nullptr;
    owner->setErrorText(download_error(code, desc ? desc : "", owner->downloadFolder.get().str(), p ? p->getErrorErrno() : 0));
    owner->setStatusLoc("nyvora/error");
    DownloaderProject::setPauseButton("display", "hide");
    actionDone(false);
  }

  void onDownloadDone() override
  {
    debug("Download complete");
    std::string key = owner->deployRegKey();
    std::string proj = owner->project.get();
    std::string type = os::get_reg_string(key.c_str(), (proj + "DeployType").c_str(), "unknown");
    owner->setVersion();
    owner->endDeploy();
    owner->saveFilesStatusBlk();
    Nyvora2DownloaderStats st{};
    if (app::nyload)
      app::nyload->getStats(&st);
    int32_t secs = (int32_t)(time(nullptr) - downloadSessionStartTime);
    debug("Downloading session finished: time %d sec (%g hours). Downloaded this session %d KiB", secs, secs / 3600.0,
      (int)(st.totalDownload / 1024));
    const DownloadStats &ds = owner->downloadStats;
    const std::string p = statsdProjectPrefix + ".on_done";
    send_stats({
      {statsdProjectPrefix + ".on_done.deploy." + type + ".occurences", 1, 0},
      {p + ".session.download.time", (int64_t)secs * 1000, 1},
      {p + ".session.download.size", st.totalDownload / 1024, 3},
      {p + ".session.download.speed.p2p.avg", ds.p2pAvg(0) / 1024, 3},
      {p + ".session.download.speed.p2p.min", ds.p2pMin(0) / 1024, 3},
      {p + ".session.download.speed.p2p.max", ds.p2pMax(0) / 1024, 3},
      {p + ".session.download.speed.http.avg", ds.httpAvg(0) / 1024, 3},
      {p + ".session.download.speed.http.min", ds.httpMin(0) / 1024, 3},
      {p + ".session.download.speed.http.max", ds.httpMax(0) / 1024, 3},
    });
    terminatedEvent.set();
    actionDone(true);
  }

  NyEvent terminatedEvent;
  NyEvent reaskEvent; // the driver asks for the CDN configuration again
  bool started = false;
  bool replacing = false;
  int unreachableTicks = 0;   // network reports in a row with bytes missing and none coming
  int64_t lastDownloaded = 0; // payload bytes of the last report
  std::atomic<bool> failed{false}; // an error was reported for this run

  bool shouldDownload, shouldUpdate, shouldUpdateNyp;
};

// The scheme of a URL and whether its host is on this machine or the local network.
bool url_scheme_is(const std::string &url, std::initializer_list<const char *> schemes)
{
  for (const char *s : schemes)
  {
    size_t n = strlen(s);
    if (url.size() > n + 3 && strncasecmp(url.c_str(), s, n) == 0 && url.compare(n, 3, "://") == 0)
      return true;
  }
  return false;
}

std::string url_host(const std::string &url)
{
  size_t b = url.find("://");
  if (b == std::string::npos)
    return std::string();
  b += 3;
  size_t e = url.find_first_of("/?#", b);
  std::string auth = url.substr(b, e == std::string::npos ? std::string::npos : e - b);
  size_t at = auth.rfind('@');
  if (at != std::string::npos)
    auth = auth.substr(at + 1);
  if (!auth.empty() && auth[0] == '[')
  {
    size_t c = auth.find(']');
    return auth.substr(1, c == std::string::npos ? std::string::npos : c - 1);
  }
  size_t colon = auth.find(':');
  std::string host = colon == std::string::npos ? auth : auth.substr(0, colon);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return (char)tolower(c); });
  return host;
}
} // namespace

namespace
{
// "<head><a><mid><b>" as the downloader writes one of its sentences, with a and b not empty.
bool split_sentence(const std::string &text, const char *head, const char *mid, std::string &a, std::string &b)
{
  const size_t h = strlen(head);
  if (text.compare(0, h, head) != 0)
    return false;
  const size_t m = text.find(mid, h);
  if (m == std::string::npos || m == h || m + strlen(mid) >= text.size())
    return false;
  a = text.substr(h, m - h);
  b = text.substr(m + strlen(mid));
  return true;
}

// The nearest part of the path that exists: a folder that cannot be made is often below a file.
std::string nearest_existing(std::string path, struct stat &st)
{
  while (!path.empty() && lstat(path.c_str(), &st) != 0)
  {
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
  }
  return path;
}

// "<head><a><tail>" with a not empty.
bool framed(const std::string &text, const char *head, const char *tail, std::string &a)
{
  const size_t h = strlen(head), t = strlen(tail);
  if (text.size() <= h + t || text.compare(0, h, head) != 0 || text.compare(text.size() - t, t, tail) != 0)
    return false;
  a = text.substr(h, text.size() - h - t);
  return true;
}
} // namespace

namespace
{
bool is_obsolete_folder(const std::string &path)
{
  static const std::string name = "/.obsolete";
  return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
}

using window_text::ShownText;

ShownText plain_text(const char *key)
{
  const std::string t = loc_text(key);
  return {t, t};
}

// The text of an errno that has one of its own, naming where; false for a cause without one.
bool cause_text(int32_t code, const std::string &where, const std::string &gameFolder, int err, ShownText &text)
{
  auto say = [&text](ShownText t) {
    text = std::move(t);
    return true;
  };
  struct stat st;
  if (is_obsolete_folder(where) && err == ELOOP)
    return say(loc_text_with_paths("nyvora/err_obsolete_link", {where}, gameFolder));
  if (is_obsolete_folder(where) && (err == ENOTDIR || err == EEXIST))
    return say(loc_text_with_paths("nyvora/err_obsolete_file", {where}, gameFolder));
  switch (err)
  {
    case ENOSPC: return say(loc_text_with_paths("nyvora/err_free_space_at", {where}, gameFolder));
    case EDQUOT: return say(loc_text_with_paths("nyvora/err_quota_at", {where}, gameFolder));
    case EROFS:
      if (code == NYD_ERR_ACCESS)
        return say(loc_text_with_paths("nyvora/err_read_only_folder", {where}, gameFolder));
      return say(loc_text_with_paths("nyvora/err_read_only_at", {where}, gameFolder));
    case EACCES:
    case EPERM:
      if (where == gameFolder)
        return say(loc_text_with_paths("nyvora/err_access_rights", {where}, gameFolder));
      if (code == NYD_ERR_ACCESS || (stat(where.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return say(loc_text_with_paths("nyvora/err_access_folder", {where}, gameFolder));
      if (access(where.c_str(), R_OK) != 0)
        return say(loc_text_with_paths("nyvora/err_read_denied", {where}, gameFolder));
      return say(loc_text_with_paths("nyvora/err_write_denied", {where}, gameFolder));
    case EISDIR: return say(loc_text_with_paths("nyvora/err_is_a_folder", {where}, gameFolder));
    case ENOTDIR:
    case EEXIST:
    {
      // The file in the way is the nearest part of the path that exists; where lstat finds only folders
      // there, no file is in the way and the cause has no text of its own.
      const std::string found = nearest_existing(where, st);
      if (found.empty() || S_ISDIR(st.st_mode))
        return false;
      // In the game folder's own path it keeps the game folder from being made; inside, one of its folders.
      if (found == gameFolder || NyPath(found.c_str()).isRootOf(NyPath(gameFolder.c_str())))
        return say(loc_text_with_paths("nyvora/err_not_a_folder", {found}, gameFolder));
      return say(loc_text_with_paths("nyvora/err_file_in_way", {found}, gameFolder));
    }
    case EMFILE:
    case ENFILE: return say(loc_text_with_paths("nyvora/err_too_many_files", {where}, gameFolder));
    case ENOENT: return say(loc_text_with_paths("nyvora/err_file_missing", {where}, gameFolder));
    case ENOTCONN:
    case ESTALE: return say(loc_text_with_paths("nyvora/err_network_folder", {where}, gameFolder));
    case ELOOP: return say(loc_text_with_paths("nyvora/err_link_broken", {where}, gameFolder));
    case ENAMETOOLONG: return say(loc_text_with_paths("nyvora/err_name_too_long", {where}, gameFolder));
    case EIO:
      if (nyd_on_network_folder(where))
        return say(loc_text_with_paths("nyvora/err_network_folder", {where}, gameFolder));
      return say(loc_text_with_paths("nyvora/err_disk_at", {where}, gameFolder));
    case ENOMEM:
    case EAGAIN: return say(plain_text("nyvora/err_no_memory"));
    default: return false;
  }
}

// The general text of a code, naming the path where one is known.
ShownText code_text(int32_t code, bool path, const std::string &desc, const std::string &gameFolder)
{
  struct stat st;
  switch (code)
  {
    case NYD_ERR_ACCESS:
    {
      const std::string where = path ? desc : gameFolder;
      const std::string found = nearest_existing(where, st);
      if (!found.empty() && !S_ISDIR(st.st_mode) && !(S_ISLNK(st.st_mode) && NyFs::isDir(NyPath(found.c_str()))))
        return loc_text_with_paths("nyvora/err_not_a_folder", {found}, gameFolder);
      if (where == gameFolder)
        return loc_text_with_paths("nyvora/err_access_rights", {where}, gameFolder);
      return loc_text_with_paths("nyvora/err_folder_unwritable", {where}, gameFolder);
    }
    case NYD_ERR_SPACE: return path ? loc_text_with_paths("nyvora/err_free_space_at", {desc}, gameFolder) : plain_text("nyvora/err_free_space");
    case NYD_ERR_RUNNING: return plain_text("nyvora/err_running");
    case NYD_ERR_NYP: return plain_text("nyvora/err_nyp_format");
    case NYD_ERR_DISK: return path ? loc_text_with_paths("nyvora/err_disk_at", {desc}, gameFolder) : plain_text("nyvora/err_disk_msg");
    case NYD_ERR_UNZIP: return path ? loc_text_with_paths("nyvora/err_unzip_at", {desc}, gameFolder) : plain_text("nyvora/err_unzip");
    case NYD_ERR_LOCKED: return plain_text("nyvora/err_locked");
    case NYD_ERR_NETWORK: return plain_text("nyvora/err_network");
    default: return plain_text("nyvora/err_unknown");
  }
}
} // namespace

std::string download_error_text(int32_t code, const std::string &description, const std::string &gameFolder, int err)
{
  return download_error(code, description, gameFolder, err).whole;
}

window_text::ShownText download_error(int32_t code, const std::string &description, const std::string &gameFolder, int err)
{
  // A path is kept as it stands: a name may end in a blank. Only the line ends around it are no part of it.
  const char *trimmed = !description.empty() && description[0] == '/' ? "\r\n" : " \t\r\n";
  const size_t b = description.find_first_not_of(" \t\r\n"), e = description.find_last_not_of(trimmed);
  const std::string desc = b == std::string::npos ? std::string() : description.substr(b, e - b + 1);
  std::string x, y;
  // The sentences the downloader writes when it refuses to go on (nydDownloadFiles.cpp, nydDownload.cpp).
  const size_t tail = strlen(NYD_LINK_OUT_INCOMPLETE);
  if (desc.size() > tail && desc.compare(desc.size() - tail, tail, NYD_LINK_OUT_INCOMPLETE) == 0 &&
      split_sentence(desc.substr(0, desc.size() - tail), "Link ", " leads out of the install folder ", x, y))
    return loc_text_with_paths("nyvora/err_link_out_incomplete", {x, y}, gameFolder);
  if (split_sentence(desc, "Link ", " leads out of the install folder ", x, y))
    return loc_text_with_paths("nyvora/err_link_out", {x, y}, gameFolder);
  if (split_sentence(desc, "File ", " lies outside the install folder ", x, y))
    return loc_text_with_paths("nyvora/err_file_outside", {x, y}, gameFolder);
  if (desc == "Every source of the download sent corrupt data and was banned: none is left")
    return plain_text("nyvora/err_sources_banned");
  if (framed(desc, "File ", NYD_SPECIAL_FILE, x))
    return loc_text_with_paths("nyvora/err_special_file", {x}, gameFolder);
  if (framed(desc, "Couldn't give file ", " an inode of its own: its other names would be written", x))
    return loc_text_with_paths("nyvora/err_own_inode", {x}, gameFolder);
  // Any other sentence is the downloader's reason as it stands; a path names the file or folder of the code.
  const bool path = !desc.empty() && desc[0] == '/';
  if (!desc.empty() && !path)
    return {loc_text_with_arg("nyvora/err_stopped_because", desc.c_str()),
      loc_text_with_arg("nyvora/err_stopped_because", window_text::shorten_paths(desc).c_str())};
  if (err == 0)
    return code_text(code, path, desc, gameFolder);
  // The cause told in the user's language; the C library's words only for a cause without a text of its
  // own, after the sentence.
  ShownText own;
  if (cause_text(code, path ? desc : gameFolder, gameFolder, err, own))
    return own;
  ShownText general = code_text(code, path, desc, gameFolder);
  const std::string cause = std::string(" (") + strerror(err) + ")";
  return {general.whole + cause, general.shown + cause};
}

bool cdn_host_is_local(const std::string &host)
{
  if (host.empty() || host == "localhost" || host == "::1" || host == "0.0.0.0" ||
      (host.size() > 6 && host.compare(host.size() - 6, 6, ".local") == 0) || host.rfind("fe80:", 0) == 0 ||
      host.rfind("fc", 0) == 0 || host.rfind("fd", 0) == 0)
    return true;
  unsigned a, b, c, d;
  char tail;
  if (sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4)
    return false;
  return a == 127 || a == 10 || a == 0 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

bool cdn_seed_url_ok(const std::string &url, bool allowLocal)
{
  if (!url_scheme_is(url, {"http", "https"}))
    return false;
  std::string host = url_host(url);
  return !host.empty() && (allowLocal || !cdn_host_is_local(host));
}

bool cdn_tracker_url_ok(const std::string &url) { return url_scheme_is(url, {"udp", "http", "https"}) && !url_host(url).empty(); }

std::string cdn_conf_url() { return std::string("http://") + cfg_str("nypMasterHost", "nyp.halden.net") + "/launcher/cdn_conf.php"; }

std::vector<std::string> cdn_builtin_trackers()
{
  return {cfg_str("mainTracker", "udp://tracker.halden.net:27022/announce"),
    cfg_str("localRetracker", "http://retracker.local/announce")};
}

namespace
{
class CdnConf final : public HttpReq
{
public:
  CdnConf()
  {
    for (const std::string &t : cdn_builtin_trackers())
      trackerUrls.insert(t);
  }

  // A configuration lists a few trackers and seeds: one past this is no configuration.
  uint64_t answerLimit(const std::string &) const override { return uint64_t(4) << 20; }

  void onHttpResponse(const std::string &url, const std::vector<uint8_t> &data) override
  {
    NyJson json;
    if (!json.decode(data) || !json.root.isObject())
    {
      debug("Couldn't parse answer of %s", url.c_str());
      return;
    }
    const NyParserVal &root = json.root;
    std::string st = root.at("status").s();
    if (st != "OK")
    {
      debug("CDN config error: %s (%s)", root.at("error").s().c_str(), st.c_str());
      return;
    }
    const NyParserVal &trackers = root.at("trackers");
    const NyParserVal &highSeeds = root.at("high_seeds");
    const NyParserVal &seeds = root.at("seeds");
    minSpeed = (uint32_t)root.at("speed_min").i();
    goodSpeed = (uint32_t)root.at("speed_good").i();
    if (trackers.isArray() && !trackers.a().empty())
    {
      trackerUrls.clear();
      for (const NyParserVal &t : trackers.a())
        trackerUrls.insert(t.s());
    }
    if (highSeeds.isArray())
      for (const NyParserVal &s : highSeeds.a())
        highbandSeedUrls.insert(s.s());
    if (seeds.isArray())
      for (const NyParserVal &s : seeds.a())
      {
        int64_t tier = s.in("tier") ? s.at("tier").i() : 1;
        if (tier < 1)
          tier = 1;
        std::string u = s.at("url").s();
        if (!u.empty())
          tieredSeedUrls[(int)std::min<int64_t>(tier, INT32_MAX)].insert(u);
      }
  }

  std::map<int, std::set<std::string>> tieredSeedUrls;
  std::set<std::string> highbandSeedUrls;
  std::set<std::string> trackerUrls;
  uint32_t minSpeed = 1024000;
  uint32_t goodSpeed = 2097152;
};
} // namespace

bool DownloaderProject::setupNyload()
{
  debug("Configuring nyload...");
  std::map<std::string, std::string> form;
  form["proj"] = project.get();
  std::string t = tag.get();
  if (!t.empty())
    form["tag"] = t;
  CdnConf conf;
  bool ended = conf.send(cdn_conf_url(), form, (uint32_t)std::max(cdnConfTimeoutSec, 1));
  if (!app::nyload)
    return ended;
  const DataBlock *cfg = app::get_config();
  bool allowLocal = cfg && cfg->getBool("cdnAllowLocalSeeds", false);

  std::vector<const char *> trackers;
  for (const std::string &u : conf.trackerUrls)
    if (cdn_tracker_url_ok(u))
      trackers.push_back(u.c_str());
    else
      debug("Tracker %s skipped: not a udp, http or https URL", u.c_str());
  if (!trackers.empty())
    app::nyload->setTrackers(trackers.data(), (unsigned)trackers.size());
  if (ended)
  {
    bool given = false;
    for (const auto &tier : conf.tieredSeedUrls)
      for (const std::string &u : tier.second)
        if (cdn_seed_url_ok(u, allowLocal))
        {
          app::nyload->addHttpSeed(u.c_str(), tier.first);
          given = true;
        }
        else
          debug("Web seed %s skipped", u.c_str());
    for (const std::string &u : conf.highbandSeedUrls)
      if (cdn_seed_url_ok(u, allowLocal))
      {
        app::nyload->addHighbandHttpSeed(u.c_str());
        given = true;
      }
      else
        debug("Web seed %s skipped", u.c_str());
    if (given)
      cdnSeedsGiven = true;
  }
  app::nyload->setBalancerSpeeds(conf.minSpeed, conf.goodSpeed);
  return ended;
}

bool DownloaderProject::updateGame(bool shouldDownload, bool shouldUpdate, bool shouldUpdateNyp)
{
  debug("Updating game in %s", downloadFolder.get().c_str());
  saveFilesStatusBlk();
  // Offline the request takes its whole time-out: the window says what the start waits for.
  setStatusLoc("nyvora/connecting");
  cdnSeedsGiven = false;
  if (!setupNyload())
    debug("Download routine haven't been properly configured");
  UpdateCb cb(this, shouldDownload, shouldUpdate, shouldUpdateNyp);
  // The action still running (the seeding of an earlier sequence) is ended first, so that every end
  // reported to our callback is our action's own.
  INyvora2DownloaderProject *p = nyloadProject.load();
  if (p->getState() != NYD_STATE_IDLE)
  {
    p->shutdown();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(shutdownWaitMs);
    while (p->getState() != NYD_STATE_IDLE && !stopping())
    {
      if (std::chrono::steady_clock::now() >= deadline)
      {
        debug("Downloader project didn't become idle in %d ms", shutdownWaitMs);
        cb.replacing = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  proxy.setCurrent(&cb);
  if (shouldDownload)
    nyloadProject.load()->download();
  else
    nyloadProject.load()->update();
  // While no source sends, the configuration is asked for again: its seeds and trackers reach the running
  // torrent through the downloader, so a start without network gets its web seeds once the network is back.
  for (;;)
  {
    const NyEvent *events[] = {&cb.actionEvent, &app::stop_evt, &cb.reaskEvent};
    NyEvent::waitMultiple(events, 3, -1);
    if (cb.actionEvent.check() || stopping())
      break;
    cb.reaskEvent.reset();
    debug("No download source sends: asking for the CDN configuration again");
    setupNyload();
  }
  proxy.setCurrent(nullptr);
  return cb.result;
}

namespace
{
bool save_state_blk(const NyPath &folder, const std::string &project, INyvora2DownloaderProject *handle, const char *no_nyp_fmt,
  std::string *linkOut = nullptr)
{
  NyPath dir = NyPath::combine(folder, "content");
  if (!NyFs::isDir(dir))
    NyFs::createTree(dir);
  NyPath path = NyPath::combine(dir, project);
  path.setExt(".blk");
  INyvora2Nyp *nyp = handle ? handle->getNyp() : nullptr;
  if (!nyp)
  {
    debug(no_nyp_fmt, project.c_str());
    return false;
  }
  DataBlock blk;
  for (uint32_t i = 0, n = nyp->getFileCount(); i < n; i++)
  {
    const INyvora2NypFile *f = nyp->getFile(i);
    if (!f)
      continue;
    DataBlock *fb = blk.addNewBlock("file");
    fb->setStr("path", NyPath(f->getPath() ? f->getPath() : "", NyPath::keepTilde).unify().c_str());
    fb->setInt64("size", f->getSize());
    fb->setInt("status", f->getStatus());
    if (uint32_t tc = f->getTagsCount())
    {
      DataBlock *tags = fb->addBlock("tags");
      for (uint32_t t = 0; t < tc; t++)
        tags->addStr("tag", f->getTag(t) ? f->getTag(t) : "");
    }
  }
  nyp->free();
  // A file of the game folder's own: written there or nowhere, never through a link.
  std::string link;
  bool ok = nyd_save_own_file(folder, path, app::blk_file_text(blk), &link);
  if (linkOut)
    *linkOut = link;
  if (ok)
    debug("%s saved", path.c_str());
  else if (!link.empty())
    debug("Couldn't save %s: the link %s leads out of the game folder %s", path.c_str(), link.c_str(), folder.c_str());
  else
    debug("Couldn't save %s", path.c_str());
  return ok;
}
} // namespace

bool save_project_state_blk(const NyPath &folder, const std::string &project, INyvora2DownloaderProject *handle)
{
  return save_state_blk(folder, project, handle, "Couldn't get .nyp status for project %s");
}

void DownloaderProject::saveFilesStatusBlk()
{
  // The action thread and the driver thread both write it; the writer replaces the file whole.
  std::lock_guard<std::mutex> guard(statusBlkLock);
  std::string link;
  save_state_blk(downloadFolder.get(), project.get(), nyloadProject, "Couldn't get .nyp status for loadProject %s", &link);
  statusBlkLinkOut = link;
}

bool DownloaderProject::statusBlkRefused(std::string &link) const
{
  std::lock_guard<std::mutex> guard(statusBlkLock);
  link = statusBlkLinkOut;
  return !link.empty();
}

void DownloaderProject::setVersion()
{
  NyPath p = nypPath.get();
  if (!NyFs::fileExists(p))
    return;
  NyBencode dec;
  if (!dec.decode(p))
    return;
  version = dec.root.at("nyp").at("version").s();
}

void DownloaderProject::addCacheFolder(NyPath &folder)
{
  // a read-modify-write of the set: under the driver's lock so that two adds never lose one
  std::lock_guard<NyCriticalSection> g(fieldsLock);
  if (!folder.full())
    folder = NyPath::combine(app::properties ? NyPath(app::properties->launcherDir.c_str()) : NyPath(), folder.str());
  folder.simplify();
  std::set<NyPath> s = cacheFolders.get();
  s.insert(folder);
  cacheFolders = s;
}

void DownloaderProject::removeCache()
{
  std::set<NyPath> folders = cacheFolders.get();
  for (const NyPath &f : folders)
  {
    // Walked without following a link: a link found in the cache is removed itself, and what it leads to
    // stays. Each name goes only from a folder that lies inside the cache folder.
    std::vector<NyPath> files, dirs, todo{f};
    while (!todo.empty())
    {
      const NyPath dir = todo.back();
      todo.pop_back();
      DIR *d = opendir(dir.c_str());
      if (!d)
        continue;
      while (const dirent *e = readdir(d))
      {
        if (e->d_name[0] == '.') // hidden entries are left alone, as the search for them always did
          continue;
        const NyPath full = NyPath::combine(dir, e->d_name);
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
          continue;
        if (S_ISDIR(st.st_mode))
        {
          dirs.push_back(full);
          todo.push_back(full);
        }
        else
          files.push_back(full);
      }
      closedir(d);
    }
    for (const NyPath &file : files)
      if (!nyd_remove_inside(file, f))
        debug("Couldn't remove file %s", file.c_str());
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
      if (!nyd_remove_inside(*it, f, true))
        debug("Couldn't remove folder %s", it->c_str());
  }
}

// ---- deploy statistics ----

std::string DownloaderProject::getRegistryKey() const
{
  std::string p = project.get();
  return p.empty() ? std::string() : std::string(md5_str(p.c_str()).c_str());
}

std::string DownloaderProject::deployRegKey() const
{
  return std::string(app::properties ? app::properties->regKey.c_str() : "") + "\\" + getRegistryKey();
}

void DownloaderProject::startDeploy(bool shouldDownload, bool shouldUpdate, bool shouldUpdateNyp)
{
  std::string key = deployRegKey(), proj = project.get();
  std::string timeName = proj + "DownloadTime", trafficName = proj + "DownloadTraffic", typeName = proj + "DeployType";
  std::string type;
  if (os::reg_value_exists(key.c_str(), timeName.c_str()))
  {
    type = os::get_reg_string(key.c_str(), typeName.c_str(), "unknown");
    int64_t traffic = os::get_reg_int64(key.c_str(), trafficName.c_str(), -1);
    int32_t start = os::get_reg_int(key.c_str(), timeName.c_str(), -1);
    debug("Continuing previously aborted deploy. Restored values are downloadTime: %d, downloadTraffic: %ld, deployType: %s",
      start, (long)traffic, type.c_str());
  }
  else
  {
    debug("This is a new deploy");
    type = shouldUpdate ? "update" : shouldUpdateNyp ? "clean_install" : shouldDownload ? "repair" : "unknown";
    os::set_reg_int(key.c_str(), timeName.c_str(), (int32_t)time(nullptr));
    os::set_reg_int64(key.c_str(), trafficName.c_str(), 0);
    os::set_reg_string(key.c_str(), typeName.c_str(), type.c_str());
  }
  send_stats({{statsdProjectPrefix + ".on_start.deploy." + type + ".occurences", 1, 0}});
  debug("%s start", proj.c_str());
}

void DownloaderProject::endDeploy()
{
  std::string key = deployRegKey(), proj = project.get();
  std::string timeName = proj + "DownloadTime", trafficName = proj + "DownloadTraffic", typeName = proj + "DeployType";
  int32_t start = os::get_reg_int(key.c_str(), timeName.c_str(), 0);
  std::string type = os::get_reg_string(key.c_str(), typeName.c_str(), "unknown");
  if (start != 0)
  {
    Nyvora2DownloaderStats st{};
    if (app::nyload)
      app::nyload->getStats(&st);
    int64_t total = updateTrafficStats(st.totalDownload);
    int32_t secs = (int32_t)(time(nullptr) - start);
    std::string base = statsdProjectPrefix + ".on_done.deploy." + type;
    send_stats({{base + ".time", (int64_t)secs * 1000, 1}, {base + ".size", total / 1024, 3}});
    debug("Deploy time %d sec (%g hours). Downloaded %d KiB", secs, secs / 3600.0, (int)(total / 1024));
  }
  os::delete_reg_value(key.c_str(), timeName.c_str());
  os::delete_reg_value(key.c_str(), trafficName.c_str());
  os::delete_reg_value(key.c_str(), typeName.c_str());
  debug("%s done", proj.c_str());
}

int64_t DownloaderProject::updateTrafficStats(int64_t bytes)
{
  std::string key = deployRegKey(), name = project.get() + "DownloadTraffic";
  int64_t total = os::get_reg_int64(key.c_str(), name.c_str(), 0) + bytes;
  os::set_reg_int64(key.c_str(), name.c_str(), total);
  return total;
}

void DownloaderProject::sendOnProgressMetrics()
{
  if (netStatusTicks % 60 != 0 || !nyloadProject)
    return;
  const std::string &p = statsdProjectPrefix;
  if (nyloadProject.load()->isPaused())
    send_stats({{p + ".on_progress.paused.occurences", 1, 0}});
  else if (nyloadProject.load()->getState() == NYD_STATE_DOWNLOADING)
    send_stats({
      {p + ".on_progress.download.speed.p2p.avg", downloadStats.p2pAvg(60) / 1024, 3},
      {p + ".on_progress.download.speed.http.avg", downloadStats.httpAvg(60) / 1024, 3},
      {p + ".on_progress.download.occurences", 1, 0},
    });
  else if (nyloadProject.load()->getState() == NYD_STATE_SEEDING)
    send_stats({{p + ".on_progress.seed.occurences", 1, 0}});
}

void DownloaderProject::setNetStatus(const Nyvora2DownloaderNetStatus *s)
{
  NetStats ns;
  if (s)
  {
    ns.downP2p = getSpeedStr(s->p2pDownloadSpeed);
    ns.downHttp = getSpeedStr(s->webDownloadSpeed);
    ns.downTotal = getSpeedStr(s->p2pDownloadSpeed + s->webDownloadSpeed);
    ns.upTotal = getSpeedStr(s->uploadSpeed);
    ns.p2pSeeds = s->p2pPeers;
    ns.httpSeeds = s->webPeers;
  }
  netStats = ns;
}

std::string DownloaderProject::getSpeedStr(int64_t bytes)
{
  if (bytes <= 0)
    return "0";
  char buf[64];
  if (bytes / 1048576.0 > 0.5)
    snprintf(buf, sizeof(buf), "%.1fMB/s", bytes / 1048576.0);
  else if (bytes / 1024.0 > 0.5)
    snprintf(buf, sizeof(buf), "%.1fKB/s", bytes / 1024.0);
  else
    snprintf(buf, sizeof(buf), "%dB/s", (int)bytes);
  return buf;
}

std::string DownloaderProject::getTimeStr(int64_t seconds)
{
  if (seconds < 0)
    return "\xE2\x88\x9E";
  int64_t d = seconds / 86400, h = (seconds - 86400 * d) / 3600, m = (seconds - 86400 * d - 3600 * h) / 60;
  int64_t s = seconds - 86400 * d - 3600 * h - 60 * m;
  int64_t a, b;
  const char *au, *bu;
  char buf[64];
  if (d)
    a = d, au = "d", b = h, bu = "h";
  else if (h)
    a = h, au = "h", b = m, bu = "m";
  else if (m)
    a = m, au = "m", b = s, bu = "s";
  else
  {
    snprintf(buf, sizeof(buf), "%ds", (int)s);
    return buf;
  }
  if (b)
    snprintf(buf, sizeof(buf), "%d%s:%d%s", (int)a, au, (int)b, bu);
  else
    snprintf(buf, sizeof(buf), "%d%s", (int)a, au);
  return buf;
}

// ---- DownloadStats ----

void DownloadStats::push(int32_t p2p, int32_t http)
{
  if (samples.size() >= MAX_SAMPLES)
    samples.pop_back();
  samples.emplace_front(p2p, http);
}

int32_t DownloadStats::calc(int n, Family f, Stat st) const
{
  if (samples.empty())
    return 0;
  size_t w = (n <= 0 || (size_t)n > samples.size()) ? samples.size() : (size_t)n;
  double sum = 0;
  int64_t mn = INT64_MAX, mx = INT64_MIN;
  for (size_t i = 0; i < w; i++)
  {
    int64_t v = f == P2P ? samples[i].first : f == HTTP ? samples[i].second : (int64_t)samples[i].first + samples[i].second;
    sum += (double)v;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  int64_t r = st == AVG ? (int64_t)(sum / (double)w) : st == MIN ? mn : mx;
  return (int32_t)std::clamp<int64_t>(r, INT32_MIN, INT32_MAX);
}

int32_t DownloadStats::p2pAvg(int n) const { return calc(n, P2P, AVG); }
int32_t DownloadStats::p2pMin(int n) const { return calc(n, P2P, MIN); }
int32_t DownloadStats::p2pMax(int n) const { return calc(n, P2P, MAX); }
int32_t DownloadStats::httpAvg(int n) const { return calc(n, HTTP, AVG); }
int32_t DownloadStats::httpMin(int n) const { return calc(n, HTTP, MIN); }
int32_t DownloadStats::httpMax(int n) const { return calc(n, HTTP, MAX); }
int32_t DownloadStats::totalAvg(int n) const { return calc(n, TOTAL, AVG); }
int32_t DownloadStats::totalMin(int n) const { return calc(n, TOTAL, MIN); }
int32_t DownloadStats::totalMax(int n) const { return calc(n, TOTAL, MAX); }
