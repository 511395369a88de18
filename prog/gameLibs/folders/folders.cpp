/*
 * Maps location names to paths, building a path from a pattern in which one {key} stands for a
 * platform folder. initialize sets the game name that the per-user folders need, so it has to come
 * before patterns that use them. add_location expands the pattern, stores the result and may
 * create the folder; get_path reads the same map.
 */
#include <folders/folders.h>
#include "platform/foldersPlatform.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/vestaDirectoryUtils.h>

#include <string.h>
#include <string>
#include <unordered_map>

namespace folders
{
namespace internal
{
String game_name(strmem);
}
bool initialized = false;

typedef String (*FolderFunc)();
// Entry i here belongs to entry i of pFuncs, so both arrays must change together. Names are in
// lower case because the key is lowered before the comparison.
static const char *const patterns[7] = {
  "exedir", "gamedir", "gamedatadir", "tempdir", "localappdata", "commonappdata", "downloads"};
static const FolderFunc pFuncs[7] = {get_exe_dir, get_game_dir, get_gamedata_dir, get_temp_dir, get_local_appdata_dir,
  get_common_appdata_dir, get_downloads_dir};

static std::unordered_map<std::string, std::string> storage;

void initialize(const char *name)
{
  internal::game_name = (name && *name) ? name : "";
  initialized = true;
}

static String build_path(const char *pattern)
{
  std::string pat = pattern ? pattern : "";
  size_t startIdx = pat.find('{');
  size_t endIdx = pat.find('}');
  // A missing brace gives npos: without "{" the first test fails, without "}" the second.
  if (!(startIdx < endIdx && endIdx != std::string::npos))
  {
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, "startIdx < endIdx && endIdx != eastl::string::npos", nullptr))
      VES_DEBUG_BREAK();
    return String();
  }
  // For "{TempDir}cache" the braces are at 0 and 8, so 7 characters are taken and lowered to
  // "tempdir"; the result is "/tmp/" + "cache".
  String key(pat.c_str() + startIdx + 1, (int)(endIdx - startIdx - 1));
  key.toLower();
  int fnIdx = -1;
  for (int i = 0; i < 7; i++)
    if (strcmp(key.str(), patterns[i]) == 0)
    {
      fnIdx = i;
      break;
    }
  VES_ASSERTF_RETURN(fnIdx != -1, String(), "Failed to find substitution function %s", key.str());

  String path(pat.c_str(), (int)startIdx);
  path += pFuncs[fnIdx]().str();
  path += pat.c_str() + endIdx + 1;
  // Some folders end in a slash, so "{tempdir}/logs" would otherwise become "/tmp//logs".
  path.replace("//", "/");
  path.replace("\\/", "/");
  return path;
}

void add_location(const char *name, const char *pattern, bool create)
{
  if (!name)
    return;
  String path = build_path(pattern);
  // emplace keeps the first path of a name already present, while the log line and folder creation
  // below use the new one. A malformed pattern stores an empty path.
  storage.emplace(name, path.str());
  debug("Added location: %s -> %s, create flag: %d", name, path.str(), create ? 1 : 0);
  if (create)
  {
    bool result = platform::create_location_dir(path.str());
    VES_ASSERTF(result, "Failed to create directory <%s>. Maybe location is not writable", path.str());
  }
}

void remove_location(const char *name)
{
  if (name)
    storage.erase(name);
}

// The result points into the stored string and stays valid until that name is removed.
const char *get_path(const char *name, const char *def)
{
  if (!name)
    return def;
  auto it = storage.find(name);
  return it == storage.end() ? def : it->second.c_str();
}

void load_custom_folders(const DataBlock &blk)
{
  VES_ASSERT_RETURN(initialized);
  // Parameters of nested blocks are not visited.
  for (int i = 0, n = blk.paramCount(); i < n; i++)
    if (blk.getParamType(i) == DataBlock::TYPE_STRING)
      add_location(blk.getName(blk.getParamNameId(i)), blk.getStr(i), true);
}
} // namespace folders
