#pragma once

// The script API's natives for the game folders, and for files, URLs, processes, languages and time.
// Main thread only. String results go through retBuf unless said otherwise.

#include <sdplus/sdoradivObject.h>

#include <nyvora2/nyPath.h>

#include <stdint.h>

namespace script_api
{
// Game folders of the downloader project driver.
void determineDownloadFolder();
bool createSymlinkForGameFolder(NyPath &folder);
void setDownloadFolder(const char *folder);
const char *getDownloadFolder();
void setPacksFolder(const char *folder);
const char *getPacksFolder();
void setNypPath(const char *path);
const char *getNypPath();
void addCacheFolder(const char *folder);
// The game bundle's paths: stored for the script only; the getters answer the stored text itself.
void setGameBundlePath(const char *path);
const char *getGameBundlePath();
void setGameIcnsPath(const char *path);
const char *getGameIcnsPath();
void setGameInfoPlistPath(const char *path);
const char *getGameInfoPlistPath();

// Log, localisation and language.
void debugMessage(const char *text);
const char *getLocalizedText(const char *key);
const char *getCurrentLanguage();
void setCurrentLanguage(const char *language);

// Files, URLs and programs.
void openUrl(const char *url);
const char *makeFullPath(const char *base, const char *tail);
bool fileExists(const char *path);
bool saveFile(const char *path, SdoradivObject value);
bool removeFile(const char *path);
void setExecuteOnExit(const char *program, const char *arguments);
// Why the program cannot be started by this user (localized), "" when it can.
const char *getProgramStartError(const char *program);
void setLauncherId(const char *id);

// Exit, time and system queries.
void exitApplication();
void restartApplication();
int getTimeDiff(bool reset);
bool isJoystickActive();

// Test seams. Null means the real thing.
// The running executable's full path (the bundle rule's starting point).
extern NyPath (*exe_path_hook)();
// Makes the bundle rule's link, as symlink(2) does (0, or -1 with errno).
extern int (*symlink_hook)(const char *target, const char *link_path);
// Called by saveFile once the text is written and closed beside the target, with that file's path,
// before it is renamed into place; false makes the save fail there.
extern bool (*save_file_commit_hook)(const char *written_path);
// Seconds on the clock get_time_diff counts on.
extern int64_t (*time_diff_clock_hook)();
// The clock get_time_diff counts on when no hook is set: whole seconds, never set back.
int64_t time_diff_clock();
} // namespace script_api
