#pragma once

// The launcher's application layer: process-wide objects, application properties, config.blk.

#include <baseUtil/vestaString.h>
#include <nyvora2/nyLocks.h>
#include <nyvora2/nyPath.h>

#include <optional>
#include <string>

class DataBlock;
class NyConfig;
class NyWatchdog;
class FileManager;
class StatSender;
class DownloaderProject;
class INyvora2Session;
class INyvora2Downloader;

struct AppProperties
{
  String appId;
  String language;
  String caption;
  String captionEnglish;
  String exePath;
  String launcherDir;
  std::string gameBundlePath;
  std::string gameIcnsPath;
  std::string gameInfoPlistPath;
  String regKey;
  String version;
  String executeOnExit;
  std::string executeOnExitArgs;
  bool localizationLoaded = false;
  bool justUpdate = false;
  bool checkInstance = true;
  bool joystickActive = false;
};

namespace app
{
extern DataBlock *config;
extern AppProperties *properties;
extern int return_code;
extern bool restart_on_exit;
extern bool exit_requested;
extern NyWatchdog *watchdog;
extern FileManager *file_manager;
extern StatSender *stat_sender;
extern DownloaderProject *downloader_project;
extern INyvora2Session *nyvora2;
extern INyvora2Downloader *nyload;
extern NyPath current_dir;
extern NyEvent stop_evt;

bool init(const NyConfig &cmd);
void shutdown(bool save_config);
DataBlock *get_properties_blk();
DataBlock *get_config();

// The optional service and torrent keys of config.blk, which point a session at other web services and
// keep the downloader off the network's discovery: services{gameVersionUrl; nypDownloadUrl;
// nypVersionCheckUrl; failback:b} and torrent{dht:b; lsd:b; portMapping:b; firstPort:i}. An absent key
// stays unset and changes nothing.
struct ServiceKeys
{
  std::optional<std::string> gameVersionUrl, nypDownloadUrl, nypVersionCheckUrl;
  std::optional<bool> failback;
  std::optional<bool> dht, lsd, portMapping;
  std::optional<int> firstPort; // the first of ten listen ports
};
ServiceKeys read_service_keys(const DataBlock &config);
// Gives each set key to the session or the downloader (either may be null) and logs it.
void apply_service_keys(const ServiceKeys &keys, INyvora2Session *session, INyvora2Downloader *downloader);

// Path of a launcher file next to the executable, whatever the working folder is now.
NyPath launcher_file_path(const char *name);
// The block as the text its files hold.
std::string blk_file_text(const DataBlock &blk);
// Writes the block as text through a temporary file renamed over the old one; false on any failure.
bool save_blk_replacing(const DataBlock &blk, const NyPath &path);

// config.blk as it was read at start: what the save at exit needs to lose nothing the user wrote.
struct ConfigRead
{
  bool existed = false; // a file stood at the path
  bool damaged = false; // it stood there but did not load: it is never written over
  bool special = false; // a pipe, socket or device stood there (damaged too)
  std::string bytes;    // its bytes as read
  std::string text;     // the block right after the load, as text: a later difference is a change of this run
};
// Loads the file into the block; a file that does not load leaves the block empty and is logged with its line.
ConfigRead load_config(DataBlock &blk, const NyPath &path);
// Writes the block at exit only when this run changed it (or there was no file), and never over a file that
// is damaged, changed on disk since it was read or read-only; true when it wrote.
bool save_config(const DataBlock &blk, const NyPath &path, const ConfigRead &read);
} // namespace app

// Partner-platform identity arguments of the command line ("/viewer_id=", "/onetime_token="); empty when absent.
extern std::string pxlUserId;
extern std::string pxlToken;
