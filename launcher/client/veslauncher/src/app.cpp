// Application layer: application properties, config.blk, language, the watchdog and the client objects.
#include "app.h"
#include "appUtils.h"
#include "downloaderProject.h"
#include "fileManager.h"
#include "os.h"
#include "crashHandler.h"
#include "statSender.h"
#include "statWebServer.h"
#include <nyload/nydStatsHooks.h>
#include <nyvora2/nyvora2Session.h>

#include "src/nydLoader.h"

#include <launcherLog.h>

#include <coreUtil/localization.h>
#include <coreUtil/localize.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <nyvora2/nyConfig.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyWatchdog.h>
#include <osApiWrappers/romFsMount.h>

#include <openssl/bn.h>
#include <algorithm>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int DRIVER_STOP_WAIT_MS = 15000;
AppProperties appProperties;
DataBlock appPropertiesBlk(tmpmem, (unsigned)DataBlock::defaultHashBucketSizeExp);
NyPath configPath;
app::ConfigRead configRead;
bool startupFlagMoved = false;  // the registry's start-with-the-system value was set in config.blk this run
bool startupFlagOnDisk = false; // config.blk held it already when it was read
StatSender statSender;

constexpr unsigned WATCHDOG_LIMIT_SECONDS = 30;
constexpr const char *LAUNCHER_PACK = "launcher.rofs.bin";

// A number from 0 to 99, uniform: 32 random bits, values at or above 100 * 42949672 drawn again.
int draw_update_cookie()
{
  for (;;)
  {
    BIGNUM *bn = BN_new();
    if (!bn)
      return 0;
    unsigned long v = 0;
    bool ok = BN_rand(bn, 32, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1;
    if (ok)
      v = BN_get_word(bn);
    BN_free(bn);
    if (!ok)
      return 0;
    if (v <= 4294967199ul)
      return int(v / 42949672ul);
  }
}

void apply_language()
{
  const char *regKey = appProperties.regKey.c_str();
  std::string blkLang = app::config->getStr("language", "");
  const char *regValue = os::get_reg_string(regKey, "language", nullptr);
  std::string regLang = regValue ? regValue : get_default_lang(appPropertiesBlk);
  if (!blkLang.empty())
  {
    if (blkLang != regLang)
    {
      debug("config.blk language %s doesn't match registry value %s. Overwriting registry with blk value", blkLang.c_str(),
        regLang.c_str());
      os::set_reg_string(regKey, "language", blkLang.c_str());
    }
    debug("Registry and BLK launguage are the same");
    appProperties.language = blkLang.c_str();
  }
  else
  {
    debug("No language in config.blk. Using registry value");
    appProperties.language = regLang.c_str();
  }
  debug("Current language is %s", appProperties.language.c_str());
}

void apply_just_update(const NyConfig &cmd)
{
  debug("Just update mode on");
  app::return_code = 100;
  const std::string &execute = cmd.getStr("execute");
  if (execute.empty())
    return;
  size_t blank = execute.find(' ');
  std::string program = execute.substr(0, blank);
  appProperties.executeOnExitArgs = blank == std::string::npos ? std::string() : execute.substr(blank + 1);
  if (program.empty())
    return;
  NyPath full;
  if (app_utils::program_inside_folder(app::current_dir, program, full))
  {
    appProperties.executeOnExit = full.c_str();
    debug("After all we execute \"%s\" %s", full.c_str(), app_utils::log_safe_args(appProperties.executeOnExitArgs));
  }
  else
    debug("\"execute\" contains path \"%s\" outside folder %s", full.c_str(), app::current_dir.c_str());
}
} // namespace

namespace app
{
DataBlock *config = nullptr;
AppProperties *properties = nullptr;
int return_code = 0;
bool restart_on_exit = false;
bool exit_requested = false;
NyWatchdog *watchdog = nullptr;
FileManager *file_manager = nullptr;
StatSender *stat_sender = nullptr;
DownloaderProject *downloader_project = nullptr;
INyvora2Session *nyvora2 = nullptr;
INyvora2Downloader *nyload = nullptr;
NyPath current_dir;
NyEvent stop_evt;

DataBlock *get_properties_blk() { return &appPropertiesBlk; }
DataBlock *get_config() { return config; }

NyPath launcher_file_path(const char *name)
{
  return NyPath::combine(current_dir.empty() ? NyFs::getCurrentExePath().base() : current_dir, name);
}

std::string blk_file_text(const DataBlock &blk)
{
  // The stream grows by whole steps: a game's files-status block runs to megabytes and is saved after every
  // pack, and at 4 KiB a step its text would be copied over again thousands of times while it is written.
  DynamicMemGeneralSaveCB text(tmpmem, 0, 1 << 20);
  blk.saveToTextStream(text);
  return std::string((const char *)text.data(), (size_t)text.size());
}

bool save_blk_replacing(const DataBlock &blk, const NyPath &path) { return NyFs::saveFile(path, blk_file_text(blk)); }

namespace
{
// The first error a load reports ("BLK error '<file>',<line>: <what>"), taken instead of logged.
struct FirstLoadError final : DataBlock::IErrorReporterPipe
{
  std::string text;
  void reportError(const char *error_text, bool) override
  {
    if (!text.empty() || !error_text)
      return;
    text = error_text;
    text.resize(std::min(text.find('\n'), text.size()));
    while (!text.empty() && (text.back() == ':' || text.back() == ' '))
      text.pop_back();
  }
};

// The whole file, or false with errno set. Never a blocking open: a pipe at the name would hold the start
// (or the exit) for good; special says that a pipe, socket or device stands there.
bool read_bytes(const NyPath &path, std::string &out, bool *special = nullptr)
{
  NyFs::NotRegular what = NyFs::NotRegular::None;
  int fd = NyFs::openRegular(path.c_str(), false, &what);
  if (special)
    *special = what == NyFs::NotRegular::Special;
  if (fd < 0)
    return false;
  char buf[16384];
  for (;;)
  {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      int err = errno;
      close(fd);
      errno = err;
      return n == 0;
    }
    out.append(buf, size_t(n));
  }
}

// The read-only image's "<file>.patch" over the bytes read, as the block loader applies it to a file it
// opens itself: a pack that ships one is honoured. One that does not apply fails the load, as there.
bool apply_patch(DataBlock &blk, const NyPath &path, std::string &cause)
{
  const std::string patchName = path.str() + ".patch";
  const GenSlice<const char> patch = rofs_get_file_data(patchName.c_str());
  if (!patch.ptr)
    return true;
  FirstLoadError err;
  DataBlock::InstallReporterRAII pipe(&err);
  if (patch.cnt <= 0x7FFFFFFF && blk.loadText(patch.ptr, int(patch.cnt), ".patch"))
  {
    debug("patched %s with %s", path.c_str(), patchName.c_str());
    return true;
  }
  cause = "its patch " + patchName + (err.text.empty() ? std::string(" does not apply") : ": " + err.text);
  return false;
}

std::string blk_text(const DataBlock &blk)
{
  DynamicMemGeneralSaveCB text(tmpmem, 0, 4096);
  blk.saveToTextStream(text);
  return std::string((const char *)text.data(), (size_t)text.size());
}
} // namespace

ConfigRead load_config(DataBlock &blk, const NyPath &path)
{
  ConfigRead r;
  struct stat st;
  r.existed = stat(path.c_str(), &st) == 0;
  bool loaded = false;
  std::string cause;
  if (!r.existed)
    loaded = blk.load(path.c_str());
  else if (!read_bytes(path, r.bytes, &r.special))
    cause = r.special ? "a pipe, socket or device" : strerror(errno);
  else if (r.bytes.empty())
  {
    blk.reset();
    loaded = true;
  }
  else
  {
    // Parsed from the bytes read, so that the file is opened once, and only as a regular file.
    FirstLoadError err;
    DataBlock::InstallReporterRAII pipe(&err);
    InPlaceMemLoadCB crd(r.bytes.data(), int(std::min(r.bytes.size(), size_t(0x7FFFFFFF))));
    loaded = r.bytes.size() <= 0x7FFFFFFF && blk.loadFromStream(crd, path.c_str(), unsigned(r.bytes.size()));
    cause = err.text.empty() ? "not a block" : err.text;
    if (loaded)
      loaded = apply_patch(blk, path, cause);
  }
  if (!loaded)
  {
    // What was read before the error must not reach the file at exit: the user's settings after it would be gone.
    blk.reset();
    if (r.existed)
    {
      r.damaged = true;
      logerr("Couldn't load %s (%s): the launcher goes on with an empty configuration and leaves the file as it was", path.c_str(),
        cause.c_str());
    }
    else
      debug("No config.blk found");
  }
  r.text = blk_text(blk);
  return r;
}

bool save_config(const DataBlock &blk, const NyPath &path, const ConfigRead &read)
{
  if (read.damaged)
  {
    debug("%s didn't load at start and is left as it was", path.c_str());
    return false;
  }
  // Without a file at start it is written, as a first start always did; else only a change of this run is.
  if (read.existed && blk_text(blk) == read.text)
  {
    debug("Config not changed, %s is left as it was", path.c_str());
    return false;
  }
  struct stat st;
  bool existsNow = stat(path.c_str(), &st) == 0;
  std::string now;
  bool same = existsNow == read.existed && (!existsNow || (read_bytes(path, now) && now == read.bytes));
  if (!same)
  {
    logerr("%s changed on disk while the launcher ran: the edit is kept, the launcher's changes to it were not saved", path.c_str());
    return false;
  }
  // Root may write anything: the mode says what the user meant.
  if (existsNow && ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0))
  {
    logerr("%s is read-only: the launcher's changes to it were not saved", path.c_str());
    return false;
  }
  debug("Saving config");
  if (!save_blk_replacing(blk, path))
  {
    logerr("Couldn't save %s", path.c_str());
    return false;
  }
  return true;
}

bool init(const NyConfig &cmd)
{
  watchdog = new NyWatchdog(WATCHDOG_LIMIT_SECONDS);
  watchdog->start();

  configPath = NyPath::combine(current_dir, "config.blk");
  debug("Launcher vrom path: %s", LAUNCHER_PACK);
  file_manager = new FileManager(LAUNCHER_PACK);

  config = new DataBlock(tmpmem);
  properties = &appProperties;
  configRead = load_config(*config, configPath);

  MemGeneralLoadCB *propsStream = file_manager->getFileHandle("app_properties.blk");
  if (!propsStream)
  {
    debug("no app_properties.blk");
    return_code = 1;
    return false;
  }
  appPropertiesBlk.reset();
  appPropertiesBlk.loadFromStream(*propsStream, "app_properties.blk", 128);

  appProperties.regKey = appPropertiesBlk.getStr("regKey", "Software\\Halden\\Default");
  apply_language();

  propsStream = file_manager->getFileHandle("app_properties.blk");
  MemGeneralLoadCB *localized = nullptr;
  if (MemGeneralLoadCB *csv = file_manager->getFileHandle("main.csv"))
  {
    load_localization_table_from_csv_V2(csv, appProperties.language.empty() ? nullptr : appProperties.language.c_str());
    appProperties.localizationLoaded = true;
    localized = localize_mem(propsStream, false);
  }
  else
    appProperties.localizationLoaded = false;

  appPropertiesBlk.reset();
  bool loaded = false;
  try
  {
    loaded = appPropertiesBlk.loadFromStream(localized ? *localized : *propsStream, "app_properties.blk", 128);
  }
  catch (...)
  {
    delete localized;
    debug("Couldn't load app_properties.blk, exception occured");
    return_code = 1;
    return false;
  }
  delete localized;
  if (!loaded)
  {
    debug("Couldn't load app_properties.blk");
    return_code = 1;
    return false;
  }

  appProperties.appId = appPropertiesBlk.getStr("appId", "-");
  debug("Launcher application ID: %s", appProperties.appId.c_str());

  appProperties.version = os::get_exe_version(NyFs::getCurrentExePath().c_str(), '.');
  if (MemGeneralLoadCB *ver = file_manager->getFileHandle("version.txt"); ver && ver->size() > 0)
  {
    std::string text((const char *)ver->data(), (size_t)ver->size());
    size_t end = 0;
    while (end < text.size() && text[end] && !isspace((unsigned char)text[end]))
      end++;
    appProperties.version = text.substr(0, end).c_str();
    debug("Launcher version %s", appProperties.version.c_str());
  }

  appProperties.caption = appPropertiesBlk.getStr("caption", "");
  const char *english = appPropertiesBlk.getStr("caption_english", "");
  appProperties.captionEnglish = (english && *english) ? english : appProperties.caption.c_str();

  appProperties.exePath = NyPath::combine(current_dir, NyFs::getCurrentExePath().file().str()).c_str();
  appProperties.launcherDir = current_dir.c_str();

  appProperties.checkInstance = !cmd.getBool("nocheck");
  appProperties.justUpdate = cmd.getBool("justupdate");
  appProperties.executeOnExit = "";
  appProperties.executeOnExitArgs.clear();
  debug("Done initializing app properties and config");

  if (strcmp(appProperties.appId.c_str(), "-") != 0)
    reconfigure_breakpad("StormValeVeLauncher", appProperties.version.c_str());

  if (appProperties.checkInstance)
  {
    debug("Checking for copy...");
    if (os::is_another_instance_running())
    {
      debug("Already running instance found");
      return_code = 0;
      return false;
    }
  }

  const char *regKey = appProperties.regKey.c_str();
  if (os::get_reg_int(regKey, "UpdateCookie", -1) == -1)
    os::set_reg_int(regKey, "UpdateCookie", draw_update_cookie());

  if (appProperties.justUpdate)
    apply_just_update(cmd);

  if (config->getBool("webStatusEnabled", false))
  {
    debug("Web UI enabled");
    StatWebServer::start(config->getInt("webStatusPort", 23456));
  }
  else
    debug("Web UI disabled");

  // The registry value goes only once config.blk holds the flag on disk (see shutdown): a config.blk that is
  // not written at exit must not take the flag with it.
  if (os::reg_value_exists(regKey, "StartupWithWindows"))
  {
    startupFlagOnDisk = !configRead.damaged && config->getBool("launcher/startup_with_windows", false);
    config->setBool("launcher/startup_with_windows", true);
    startupFlagMoved = true;
  }

  debug("Launching Nyload");
  nyvora2 = nyvora2_create_session(nullptr);
  launcher_add_ca(nullptr, 0, nullptr);
  nyload = nyvora2_create_downloader();
  apply_service_keys(read_service_keys(*config), nyvora2, nyload);
  statSender.init();
  stat_sender = &statSender;
  crash_handler_hooks.sendStat = stat_sender_send_one;
  crash_handler_hooks.sendCrashStatFromSignal = stat_sender_count_crash_from_signal;
  nyd_stats_hooks.sendStat = stat_sender_send_one;
  downloader_project = new DownloaderProject;
  if (configRead.special)
  {
    // The window tells it, by name: the launcher runs without the user's settings, and nothing else would say so.
    downloader_project->setErrorText(loc_text_with_paths("nyvora/err_config_special", {configPath.str()}, std::string()));
    downloader_project->setStatusLoc("nyvora/error");
  }
  return true;
}

namespace
{
// The block of that name, or null.
const DataBlock *service_keys_block(const DataBlock &config, const char *name)
{
  const int id = config.getNameId(name);
  return id < 0 ? nullptr : config.getBlockByName(id);
}

// Index of the parameter when it is there with the type asked for; a key of another type is logged and
// left out rather than read as a default.
int service_keys_param(const DataBlock &b, const char *block, const char *name, int type)
{
  const int id = b.getNameId(name);
  const int at = id < 0 ? -1 : b.findParam(id);
  if (at >= 0 && b.getParamType(at) != type)
  {
    debug("config.blk %s/%s has the wrong type, ignored", block, name);
    return -1;
  }
  return at;
}
} // namespace

ServiceKeys read_service_keys(const DataBlock &config)
{
  ServiceKeys k;
  if (const DataBlock *b = service_keys_block(config, "services"))
  {
    const struct
    {
      const char *name;
      std::optional<std::string> ServiceKeys::*field;
    } urls[] = {{"gameVersionUrl", &ServiceKeys::gameVersionUrl}, {"nypDownloadUrl", &ServiceKeys::nypDownloadUrl},
      {"nypVersionCheckUrl", &ServiceKeys::nypVersionCheckUrl}};
    for (const auto &u : urls)
      if (const int at = service_keys_param(*b, "services", u.name, DataBlock::TYPE_STRING); at >= 0)
        k.*u.field = b->getStr(at);
    if (const int at = service_keys_param(*b, "services", "failback", DataBlock::TYPE_BOOL); at >= 0)
      k.failback = b->getBool(at);
  }
  if (const DataBlock *b = service_keys_block(config, "torrent"))
  {
    const struct
    {
      const char *name;
      std::optional<bool> ServiceKeys::*field;
    } switches[] = {{"dht", &ServiceKeys::dht}, {"lsd", &ServiceKeys::lsd}, {"portMapping", &ServiceKeys::portMapping}};
    for (const auto &sw : switches)
      if (const int at = service_keys_param(*b, "torrent", sw.name, DataBlock::TYPE_BOOL); at >= 0)
        k.*sw.field = b->getBool(at);
    if (const int at = service_keys_param(*b, "torrent", "firstPort", DataBlock::TYPE_INT); at >= 0)
      k.firstPort = b->getInt(at);
  }
  return k;
}

void apply_service_keys(const ServiceKeys &k, INyvora2Session *session, INyvora2Downloader *downloader)
{
  if (session)
  {
    const struct
    {
      const std::optional<std::string> &value;
      Nyvora2SessionOptions option;
      const char *name;
    } urls[] = {{k.gameVersionUrl, NYVORA2_OPT_GAME_VERSION_URL, "gameVersionUrl"},
      {k.nypDownloadUrl, NYVORA2_OPT_NYP_DOWNLOAD_URL, "nypDownloadUrl"},
      {k.nypVersionCheckUrl, NYVORA2_OPT_NYP_VERSION_CHECK_URL, "nypVersionCheckUrl"}};
    for (const auto &u : urls)
      if (u.value)
      {
        session->setOptionStringSync(u.option, u.value->c_str());
        debug("config.blk services/%s: %s", u.name, u.value->c_str());
      }
    if (k.failback)
    {
      // Both failback calls: the web services' and the nyp master's.
      session->setOptionIntSync(NYVORA2_OPT_FAILBACK, *k.failback ? 1 : 0);
      session->setOptionIntSync(NYVORA2_OPT_NYPMASTER_FAILBACK, *k.failback ? 1 : 0);
      debug("config.blk services/failback: %s", *k.failback ? "yes" : "no");
    }
  }
  if (!downloader)
    return;
  if (k.dht)
  {
    downloader->setDHT(*k.dht);
    debug("config.blk torrent/dht: %s", *k.dht ? "yes" : "no");
  }
  if (k.lsd)
  {
    downloader->setLSD(*k.lsd);
    debug("config.blk torrent/lsd: %s", *k.lsd ? "yes" : "no");
  }
  if (k.portMapping)
  {
    // Only the library's own downloader has the switch.
    if (NydLoader *loader = dynamic_cast<NydLoader *>(downloader))
    {
      loader->setPortMapping(*k.portMapping);
      debug("config.blk torrent/portMapping: %s", *k.portMapping ? "yes" : "no");
    }
  }
  if (k.firstPort)
  {
    // Ten ports from the first; a port that cannot start ten below 65536 is refused.
    if (*k.firstPort > 0 && *k.firstPort <= 65535 - 9)
    {
      downloader->setLookupPorts(uint16_t(*k.firstPort), uint16_t(*k.firstPort + 9));
      debug("config.blk torrent/firstPort: %d", *k.firstPort);
    }
    else
      debug("config.blk torrent/firstPort: %d is not a port, ignored", *k.firstPort);
  }
}

void shutdown(bool save_config)
{
  debug("Application layer shutdown started");
  if (appProperties.justUpdate && return_code != 0)
  {
    appProperties.executeOnExit = "";
    appProperties.executeOnExitArgs.clear();
  }
  // The status server's worker threads read the project driver and the downloader: they must be gone
  // before either is freed.
  if (StatWebServer::active)
    StatWebServer::stop();
  if (downloader_project)
  {
    // The stop event ends every wait of the sequence; a thread killed while it holds the proxy's or
    // the downloader's locks would leave them held for good, so it is only killed as a last resort.
    stop_evt.set();
    downloader_project->stop();
    if (downloader_project->started() && !downloader_project->wait(DRIVER_STOP_WAIT_MS))
    {
      logerr("Downloader project thread didn't stop in %d ms", DRIVER_STOP_WAIT_MS);
      downloader_project->shutdown(0);
    }
    downloader_project->shutdownNyloadProject();
  }
  if (nyload)
  {
    nyload->free();
    nyload = nullptr;
    debug("Nyload has been freed");
  }
  delete downloader_project;
  downloader_project = nullptr;
  if (nyvora2)
  {
    nyvora2->free();
    nyvora2 = nullptr;
    debug("Nyvora2 has been freed");
  }
  if (config)
  {
    const bool saved = save_config && app::save_config(*config, configPath, configRead);
    if (startupFlagMoved && (saved || startupFlagOnDisk))
      os::delete_reg_value(appProperties.regKey.c_str(), "StartupWithWindows");
    delete config;
    config = nullptr;
  }
  delete file_manager;
  file_manager = nullptr;
  if (watchdog)
  {
    // Its thread waits for the next tick of a one-second timer before it sees the stop: a tick due at
    // once ends that wait, so the delete does not take up to a second.
    watchdog->stopEvent.set();
    watchdog->timer.start(1);
  }
  delete watchdog;
  watchdog = nullptr;

  if (!appProperties.executeOnExit.empty())
  {
    if (!pxlUserId.empty() && !pxlToken.empty())
    {
      if (!appProperties.executeOnExitArgs.empty())
        appProperties.executeOnExitArgs += ' ';
      appProperties.executeOnExitArgs += "-pxl_user_id " + pxlUserId + " -pxl_token " + pxlToken;
    }
    debug("Running executable after app shutdown: \"%s %s\"", appProperties.executeOnExit.c_str(),
      app_utils::log_safe_args(appProperties.executeOnExitArgs));
    restart_on_exit = false;
    os::shell_execute(appProperties.executeOnExit.c_str(), appProperties.executeOnExitArgs.c_str(), nullptr, 0);
  }

  crash_handler_hooks.sendStat = nullptr;
  crash_handler_hooks.sendCrashStatFromSignal = nullptr;
  stat_sender = nullptr;
  statSender.shutdown();
  debug("Application layer shutdown finished");
}
} // namespace app
