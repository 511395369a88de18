#pragma once

// Well-known folders of the platform and a table of named locations whose paths are built from
// patterns "prefix{key}suffix"; the keys are those of the getters below (exedir, gamedir,
// gamedatadir, tempdir, localappdata, commonappdata, downloads), matched lower-cased.
// Main thread only.

#include <baseUtil/vestaString.h>

class DataBlock;

namespace folders
{
namespace internal
{
extern String game_name;
}
extern bool initialized;

// Names the per-user data folder; call once at start-up (null or "" leaves the name empty).
void initialize(const char *game_name);

String get_exe_dir();  // with a trailing slash
String get_game_dir(); // the current working folder
String get_gamedata_dir();
String get_temp_dir(); // "/tmp/"
String get_local_appdata_dir();
String get_common_appdata_dir();
String get_downloads_dir();

// Adds the location unless the name is taken (the earlier path stays); creates it when asked.
void add_location(const char *name, const char *pattern, bool create);
void remove_location(const char *name);
// Path of the named location (valid until it is removed), or def.
const char *get_path(const char *name, const char *def = nullptr);
// Adds a created location for every string parameter of the block.
void load_custom_folders(const DataBlock &blk);
} // namespace folders

namespace systeminfo
{
String get_system_id(); // empty on this platform
}
