// The script's small services: log and localized texts, the stored language, small files, paths, web
// pages, the program to start at exit, exit and restart, the joystick flag and a seconds counter.
#include "scriptApiFiles.h"

#include "app.h"
#include "downloaderProject.h"
#include "os.h"
#include "scriptApi.h"
#include "windowText.h"

#include <coreUtil/localization.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <nyload/nydLook.h>
#include <nyvora2/nyFs.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <steam/steamapi.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace script_api
{
bool (*save_file_commit_hook)(const char *written_path) = nullptr;
int64_t (*time_diff_clock_hook)() = nullptr;

int64_t time_diff_clock()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec);
}
} // namespace script_api

namespace script_api_files
{
// Creates the folder and its missing ancestors (owner-writable only); true when it exists afterwards.
bool make_folders_0755(const std::string &folder)
{
  if (folder.empty())
    return true;
  std::string path;
  size_t pos = 0;
  while (pos <= folder.size())
  {
    size_t slash = folder.find('/', pos);
    if (slash == std::string::npos)
      slash = folder.size();
    path = folder.substr(0, slash);
    pos = slash + 1;
    if (path.empty() || path == "." || path == "..")
      continue;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, const char *data, size_t size)
{
  while (size > 0)
  {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// The text is written to a new file beside the target and renamed over it, so a failure or a kill midway
// leaves the old file whole, and a link at the target is replaced rather than written through.
bool replace_file(const char *path, const char *data, size_t size)
{
  std::string temp = std::string(path) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
  {
    debug("Couldn't open %s for writing", path);
    return false;
  }
  // a replaced file keeps its permissions; a new one is readable by all
  struct stat old;
  fchmod(fd, stat(path, &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0644);
  bool ok = write_all(fd, data, size);
  ok = close(fd) == 0 && ok;
  if (ok && script_api::save_file_commit_hook)
    ok = script_api::save_file_commit_hook(temp.c_str());
  if (ok)
    ok = rename(temp.c_str(), path) == 0;
  if (!ok)
    unlink(temp.c_str());
  return ok;
}
} // namespace script_api_files

namespace script_api
{
using namespace script_api_files;

void debugMessage(const char *text) { debug("%s", text); }

const char *getLocalizedText(const char *key)
{
  if (LocalizedTextEntry *e = get_localized_text_id(key, false))
    return get_localized_text(e);
  return get_fake_loc_for_missing_key(key);
}

const char *getCurrentLanguage() { return ret_text(app::properties ? app::properties->language.c_str() : ""); }

void setCurrentLanguage(const char *language)
{
  // Only the stored value: this run keeps its language, and the next start reconciles it with config.blk.
  os::set_reg_string(app::properties ? app::properties->regKey.c_str() : "", "language", language);
}

void openUrl(const char *url)
{
  bool running = steamapi::is_running();
  bool overlay = steamapi::is_overlay_enabled();
  debug("Steam api is running: %d", int(running));
  debug("Steam is overlay enabled: %d", int(overlay));
  if (running && overlay)
  {
    // the overlay is a browser too: the same web-only rule as the desktop's opener
    if (!os_internal::is_web_url(url))
    {
      logwarn("os::open_url: only http and https URLs are opened");
      return;
    }
    debug("Opening external url via SteamAPI");
    steamapi::open_web(url);
    return;
  }
  debug("Opening external url via shellexecute/execv");
  os::open_url(url);
}

const char *makeFullPath(const char *base, const char *tail)
{
  NyPath p(base);
  p.append(tail ? tail : "");
  return ret_text(p.c_str());
}

bool fileExists(const char *path) { return path && vd_file_exist(path); }

bool saveFile(const char *path, SdoradivObject value)
{
  // only text is saved: anything else leaves the file as it was
  if (!path || value.GetType() != OT_STRING)
    return false;
  std::vector<char> folder(strlen(path) + 2);
  vd_get_fname_location(folder.data(), path);
  debug("Trying to create folder %s", folder.data());
  make_folders_0755(folder.data());
  const char *text = value.ToString();
  int len = value.Len();
  return replace_file(path, text ? text : "", text && len > 0 ? size_t(len) : 0);
}

bool removeFile(const char *path)
{
  if (!path || !*path)
    return false;
  return NyFs::removeFile(NyPath(path));
}

void setExecuteOnExit(const char *program, const char *arguments)
{
  const char *execute_path = program;
  VES_ASSERT(execute_path);
  if (!app::properties)
    return;
  app::properties->executeOnExit = execute_path ? execute_path : "";
  app::properties->executeOnExitArgs = arguments ? arguments : "";
}

namespace
{
std::string game_folder() { return app::downloader_project ? app::downloader_project->downloadFolder.get().str() : std::string(); }

// Why the program cannot start, for the window: the log has the whole text, the window the path shortened.
const char *start_error(const window_text::ShownText &text)
{
  debug("The game cannot start: %s", text.whole.c_str());
  return ret_text(text.shown.c_str());
}
} // namespace

namespace
{
using window_text::ShownText;

// Why a program that could not be looked at cannot start, by the errno of the call that failed: missing only
// where nothing stands at the name.
ShownText start_error_of(int err, const std::string &path, const std::string &game)
{
  switch (err)
  {
    case ENOENT:
    case ENOTDIR: return loc_text_with_paths("nyvora/err_game_missing", {path}, game);
    case EACCES:
    case EPERM: return loc_text_with_paths("nyvora/err_game_not_executable", {path}, game);
    case ELOOP: return loc_text_with_paths("nyvora/err_link_broken", {path}, game);
    case ENAMETOOLONG: return loc_text_with_paths("nyvora/err_name_too_long", {path}, game);
    case ENOTCONN:
    case ESTALE: return loc_text_with_paths("nyvora/err_network_folder", {path}, game);
    case EIO:
      if (nyd_on_network_folder(path))
        return loc_text_with_paths("nyvora/err_network_folder", {path}, game);
      [[fallthrough]];
    default:
    {
      ShownText t = loc_text_with_paths("nyvora/err_game_unreadable", {path}, game);
      const std::string cause = std::string(" (") + strerror(err) + ")";
      return {t.whole + cause, t.shown + cause};
    }
  }
}

// What stands at the program, looked at as every reader of the game folder looks: nothing is followed out of
// it, a pipe is never opened. True when a regular file is there; otherwise why not.
bool program_in_place(const std::string &path, const std::string &game, ShownText &why)
{
  const NyPath root(game), program(path);
  if (!game.empty() && root.isRootOf(program) && root != program)
  {
    const NydLook look = nyd_look_at(root, program);
    switch (look.kind)
    {
      case NydKind::File: return true;
      case NydKind::Nothing:
      case NydKind::FileOnWay: why = loc_text_with_paths("nyvora/err_game_missing", {path}, game); return false;
      case NydKind::Folder: why = loc_text_with_paths("nyvora/err_is_a_folder", {path}, game); return false;
      case NydKind::Special: why = loc_text_with_paths("nyvora/err_special_file", {look.where}, game); return false;
      case NydKind::LinkOut: why = loc_text_with_paths("nyvora/err_link_out_incomplete", {look.where, game}, game); return false;
      case NydKind::LinkBroken: why = loc_text_with_paths("nyvora/err_link_broken", {look.where}, game); return false;
      case NydKind::NetworkGone: why = loc_text_with_paths("nyvora/err_network_folder", {look.where}, game); return false;
      case NydKind::NameTooLong:
      case NydKind::PathTooLong: why = loc_text_with_paths("nyvora/err_name_too_long", {look.where}, game); return false;
      case NydKind::Error: why = start_error_of(look.err, look.where.empty() ? path : look.where, game); return false;
    }
  }
  // A program outside the game folder (or with none set) is looked at where it is.
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
  {
    why = start_error_of(errno, path, game);
    return false;
  }
  if (S_ISREG(st.st_mode))
    return true;
  why = loc_text_with_paths(S_ISDIR(st.st_mode) ? "nyvora/err_is_a_folder" : "nyvora/err_special_file", {path}, game);
  return false;
}
} // namespace

const char *getProgramStartError(const char *program)
{
  // What the launcher would start at exit is checked while the window can still say why it cannot start:
  // after the exit no one would see it.
  const char *path = program ? program : "";
  const std::string game = game_folder();
  if (!*path)
    return start_error(loc_text_with_paths("nyvora/err_game_missing", {path}, game));
  ShownText why;
  if (!program_in_place(path, game, why))
    return start_error(why);
  // A disk mounted noexec refuses every program, whatever its bits say; it is told first, as its own cause.
  struct statvfs fs;
  if (statvfs(path, &fs) == 0 && (fs.f_flag & ST_NOEXEC))
    return start_error(loc_text_with_paths("nyvora/err_game_noexec", {path}, game));
  if (access(path, X_OK) != 0)
    return start_error(loc_text_with_paths("nyvora/err_game_not_executable", {path}, game));
  return ret_text("");
}

void setLauncherId(const char *id)
{
  if (!id || !*id || !app::properties)
    return;
  app::properties->appId = id;
  debug("Launcher application ID was set to: %s", app::properties->appId.c_str());
}

void exitApplication() { app::exit_requested = true; }

void restartApplication()
{
  app::exit_requested = true;
  app::restart_on_exit = true;
}

int getTimeDiff(bool reset)
{
  // a steady clock: setting the system clock neither stops nor leaps the count
  int64_t now = time_diff_clock_hook ? time_diff_clock_hook() : time_diff_clock();
  static int64_t startTime = now;
  if (reset)
    startTime = now;
  return int(now - startTime);
}

bool isJoystickActive() { return app::properties && app::properties->joystickActive; }
} // namespace script_api
