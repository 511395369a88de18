// Dated log files of the launcher and their clean-up.
#include "launcherLog.h"

#include <kernel/vestaLog.h>
#include <kernel/vestaLogInternal.h>
#include <nyvora2/nyConfig.h>
#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyPath.h>
#include <kernel/vestaArgv.h>

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static constexpr int LOG_KEEP_DAYS = 30;
static constexpr time_t LOG_KEEP_SECONDS = time_t(LOG_KEEP_DAYS) * 24 * 3600;

namespace launcher_log_internal
{
// Reads exactly n digits; false when one is missing.
static bool digits(const char *&p, int n)
{
  for (int i = 0; i < n; i++, p++)
    if (!isdigit((unsigned char)*p))
      return false;
  return true;
}

bool is_log_file_name(const char *name, const char *ext)
{
  // YYYY_MM_DD_hh_mm_ss_<pid>.<ext>
  const char *p = name;
  static const int widths[] = {4, 2, 2, 2, 2, 2};
  for (int w : widths)
  {
    if (!digits(p, w) || *p != '_')
      return false;
    p++;
  }
  if (!isdigit((unsigned char)*p))
    return false;
  while (isdigit((unsigned char)*p))
    p++;
  return *p == '.' && strcmp(p + 1, ext) == 0;
}

void remove_old_logs(const char *folder, const char *ext, time_t now)
{
  for (const NyPath &file : NyFs::findFiles(NyPath(folder), "*", false))
  {
    // Only the launcher's own logs: the folder may be one the user named with log_dir.
    if (!is_log_file_name(file.file().c_str(), ext))
      continue;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0)
    {
      NyDebug::out("Couldn't get stat for file %s", file.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode) || now - st.st_ctime <= LOG_KEEP_SECONDS)
      continue;
    if (unlink(file.c_str()) == 0)
      NyDebug::out("File %s is older than %d days and has been removed", file.c_str(), LOG_KEEP_DAYS);
    else
      NyDebug::out("Couldn't remove old file %s", file.c_str());
  }
}
} // namespace launcher_log_internal

void launcher_parse_command_line(NyConfig &cfg)
{
  std::vector<const char *> args;
  for (int i = 0; i < vgs_argc; i++)
    if (i == 0 || (strncmp(vgs_argv[i], "/viewer_id=", 11) != 0 && strncmp(vgs_argv[i], "/onetime_token=", 15) != 0))
      args.push_back(vgs_argv[i]);
  cfg.parseCommandLine(args.data(), (int)args.size(), 1);
}

static std::string missingReason;

const char *launcher_log_missing_reason() { return missingReason.empty() ? nullptr : missingReason.c_str(); }

const char *launcher_init_log_system(const char *folder, const char *ext)
{
  static NyPath logPath;
  missingReason.clear();

  NyPath dir = NyFs::getCurrentExePath().base();
  dir.append(folder ? folder : "");

  NyConfig cmd;
  launcher_parse_command_line(cmd);
  const std::string &logDir = cmd.getStr("log_dir");
  if (!logDir.empty())
    dir = NyPath(logDir);

  // The folder's own mkdir gives the cause (the tree's walk may end on another error).
  if (!NyFs::dirExists(dir) && !NyFs::createTree(dir) && mkdir(dir.c_str(), 0755) != 0)
  {
    int err = errno;
    NyDebug::out("Couldn't create folder %s", dir.c_str());
    missingReason = "Couldn't create folder " + dir.str() + " (" + strerror(err) + "): the log goes to standard output only";
    return nullptr;
  }

  time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  char name[128];
  snprintf(name, sizeof(name), "%04d_%02d_%02d_%02d_%02d_%02d_%d.%s", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
    lt.tm_min, lt.tm_sec, (int)getpid(), ext ? ext : "");
  logPath = NyPath::combine(dir, name);
  // The log keeps its path and that of its fatal copy (the path and ".fatal") whole, or not at all.
  if (logPath.str().size() + strlen(".fatal") >= (size_t)debug_internal::LOG_PATH_SIZE)
  {
    missingReason = "The log folder " + dir.str() + " is too long for a log file: the log goes to standard output only";
    return nullptr;
  }
  NyDebug::out("Log path %s", logPath.c_str());

  start_classic_debug_system(logPath.c_str(), true, false, 0, false);
  // The log takes its file's name at start: a folder it may not write (read-only media, an administrator's
  // install) leaves it without one.
  if (access(logPath.c_str(), F_OK) != 0)
  {
    // The folder's access tells the cause better than the missing file does.
    std::string cause = access(dir.c_str(), W_OK) != 0 ? std::string(" (") + strerror(errno) + ")" : "";
    start_classic_debug_system(nullptr, true, false, 0, false);
    missingReason = "Couldn't create log file " + logPath.str() + cause + ": the log goes to standard output only";
    return nullptr;
  }
  launcher_log_internal::remove_old_logs(dir.c_str(), ext ? ext : "", now);
  return logPath.c_str();
}
