/*
 * Finds the standard folders on Linux from the process link, the environment and the working
 * folder, and creates the folders of locations. The getters for user data, temporary files and
 * downloads try to create what is missing and return the path even if that fails. User data paths
 * end in the game name, which must be set first.
 */
#include <folders/folders.h>
#include "../foldersPlatform.h"
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/vestaDirectoryUtils.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace folders
{
static const char TEMP_DIR[] = "/tmp/";

static String make_if_missing(String path)
{
  if (!vd_dir_exist(path.str()))
  {
    debug("Folders: Creating %s", path.str());
    vd_mkdir(path.str());
  }
  return path;
}

static String read_cwd()
{
  char buf[1548];
  if (!getcwd(buf, sizeof(buf)))
    return String();
  return String(buf);
}

// Tries XDG_CONFIG_HOME, then HOME, then the working folder. A variable that is set but empty
// still counts, giving "/name".
static String user_data_dir()
{
  const String &game_name = internal::game_name;
  VES_ASSERT(!game_name.empty());
  const char *name = game_name.str();
  if (const char *xdg = getenv("XDG_CONFIG_HOME"))
    return String(0, "%s/%s", xdg, name);
  if (const char *home = getenv("HOME"))
    return String(0, "%s/%s/%s", home, ".config", name);
  return String(0, "%s/%s/%s", read_cwd().str(), ".config", name);
}

String get_exe_dir()
{
  char small[516];
  char big[1032];
  char *buf = small;
  ssize_t n = readlink("/proc/self/exe", small, sizeof(small));
  // readlink cuts a long path silently and adds no terminator, so a full buffer means the path may
  // be incomplete. Requiring n below the size also leaves room for the zero written later.
  if (n == (ssize_t)sizeof(small))
  {
    buf = big;
    n = readlink("/proc/self/exe", big, sizeof(big));
    if (n == (ssize_t)sizeof(big))
      return String();
  }
  if (n < 0)
    return String();
  buf[n] = '\0';
  vd_simplify_fname_c(buf);
  if (!*buf)
    return String();
  char *p = strrchr(buf, '/');
  VES_ASSERTF(p, "dir=%s (size=%d) PATH_DELIM=%c", buf, (int)strlen(buf), '/');
  if (!p)
    return String("./");
  // Cuts after the last slash and keeps it: "/opt/app/run" becomes "/opt/app/".
  p[1] = '\0';
  return String(buf);
}

String get_game_dir() { return read_cwd(); }
String get_gamedata_dir() { return make_if_missing(user_data_dir()); }
String get_temp_dir() { return make_if_missing(String(TEMP_DIR)); }
String get_local_appdata_dir() { return make_if_missing(user_data_dir()); }
String get_common_appdata_dir() { return make_if_missing(user_data_dir()); }
String get_downloads_dir() { return make_if_missing(String(0, "%s/%s", user_data_dir().str(), "downloads")); }

namespace platform
{
bool make_private_dirs_below(const char *root, const char *path)
{
  std::string p = path;
  size_t pos = strlen(root);
  if (p.compare(0, pos, root) != 0)
    return false;
  uid_t me = geteuid();
  // Creates one level per round. With root "/tmp/" and path "/tmp/a/b", pos 5 gives "/tmp/a" and
  // pos 7 gives "/tmp/a/b". Doubled slashes yield an empty part, which is skipped.
  while (pos < p.size())
  {
    size_t next = p.find('/', pos);
    if (next == std::string::npos)
      next = p.size();
    if (next > pos)
    {
      std::string part = p.substr(0, next);
      // An existing entry is no failure yet; the check below decides whether it may be used.
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
      struct stat st;
      // lstat: a link planted by another user must not redirect what we create or write
      if (lstat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me)
        return false;
    }
    pos = next + 1;
  }
  return true;
}

bool create_location_dir(const char *path)
{
  // The temporary folder is shared between users, so paths below it take the stricter way. The - 1
  // leaves the terminating zero out of the comparison.
  if (strncmp(path, TEMP_DIR, sizeof(TEMP_DIR) - 1) == 0)
    return make_private_dirs_below(TEMP_DIR, path);
  return vd_mkdir(path);
}
} // namespace platform
} // namespace folders
