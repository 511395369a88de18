#pragma once

// The launcher's application layer: process-wide objects, application properties, config.blk.

#include <baseUtil/vestaString.h>
#include <nyvora2/nyLocks.h>
#include <nyvora2/nyPath.h>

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

// Path of a launcher file next to the executable, whatever the working folder is now.
NyPath launcher_file_path(const char *name);
// Writes the block as text through a temporary file renamed over the old one; false on any failure.
bool save_blk_replacing(const DataBlock &blk, const NyPath &path);
} // namespace app

// Partner-platform identity arguments of the command line ("/viewer_id=", "/onetime_token="); empty when absent.
extern std::string pxlUserId;
extern std::string pxlToken;
