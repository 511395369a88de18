// Operating-system layer, Linux: message boxes with localized texts, process start, URL opening, queries.
#include "app.h"
#include "appUtils.h"
#include "fileManager.h"
#include "launcherGui.h"
#include "os.h"
#include "steamGlue.h"

#include <steam/steamapi.h>

#include <coreUtil/localization.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <nyvora2/nyWatchdog.h>
#include <workCycle/vestaWindowLayer.h>

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{
constexpr int MAX_EXEC_ARGS = 4096; // pointers of the argument vector, the final null included

// Without an X display FLTK would end the process; such a run gets a log line instead of the box.
int default_message_box(const char *text, const char *title, int buttons)
{
  const char *display = getenv("DISPLAY");
  if (!display || !*display)
  {
    logwarn("Message box not shown (no display): %s: %s", title, text);
    return 0;
  }
  return os_message_box(text, title, buttons);
}

int show_box(const char *text_key, const char *title_key, int buttons)
{
  // Each lookup reloads the override block, so keep copies of both texts.
  std::string title = os_internal::getOverridenLocText(title_key);
  std::string text = os_internal::getOverridenLocText(text_key);
  gui::is_modal_window_active = true;
  if (app::watchdog)
    app::watchdog->counting = false;
  int answer = os::message_box_hook ? os::message_box_hook(text.c_str(), title.c_str(), buttons) : 0;
  gui::is_modal_window_active = false;
  if (app::watchdog)
    app::watchdog->counting = true;
  return answer;
}

// Children started here; the SIGCHLD handler reaps only these, so waitpid elsewhere keeps working.
constexpr int MAX_CHILDREN = 64;
std::atomic<pid_t> children[MAX_CHILDREN];

void reap_own_children()
{
  for (std::atomic<pid_t> &slot : children)
  {
    pid_t pid = slot.load();
    if (pid <= 0)
      continue;
    int st;
    if (waitpid(pid, &st, WNOHANG) != 0) // ended (reaped now) or no longer ours
      slot.compare_exchange_strong(pid, 0);
  }
}

void on_sigchld(int)
{
  int saved = errno;
  reap_own_children();
  errno = saved;
}

void install_sigchld_handler()
{
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_sigchld;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
}

void remember_child(pid_t pid)
{
  for (std::atomic<pid_t> &slot : children)
  {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pid))
      break;
  }
  reap_own_children(); // it may have ended before it was recorded
}

// Candidates execvp would try, worked out before fork: the child may only call async-signal-safe functions.
std::vector<std::string> exec_candidates(const char *program)
{
  std::vector<std::string> out;
  if (strchr(program, '/'))
  {
    out.push_back(program);
    return out;
  }
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;)
  {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  return out;
}

// Async-signal-safe decimal of a non-negative int.
size_t put_uint(char *buf, unsigned v)
{
  char tmp[16];
  size_t n = 0;
  do
  {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v && n < sizeof(tmp));
  for (size_t i = 0; i < n; i++)
    buf[i] = tmp[n - 1 - i];
  return n;
}
} // namespace

namespace os
{
message_box_t message_box_hook = default_message_box;

bool question_message(const char *text_key, const char *title_key) { return show_box(text_key, title_key, 2) == 1; }
void info_message(const char *text_key, const char *title_key)
{
  // a box with no text says nothing
  if (!*os_internal::getOverridenLocText(text_key))
  {
    debug("Warning: could not get localized string \"%s\" for English language", text_key ? text_key : "");
    return;
  }
  show_box(text_key, title_key, 0);
}
void error_message(const char *text_key, const char *title_key) { show_box(text_key, title_key, 0); }

bool shell_execute(const char *program, const char *params, const char *dir, int /*show_mode*/)
{
  if (!program || !*program)
  {
    debug("os::shell_execute: no path provided");
    return false;
  }
  std::vector<std::string> args{program};
  tokenize(params, args, ' ');
  // The folder is entered by the child alone: the launcher's own relative paths keep their meaning.
  return os_internal::spawn_detached(program, args, dir);
}

bool execute_process(const char *program, const char *params, const char *dir) { return shell_execute(program, params, dir, 0); }

bool open_url(const char *url)
{
  if (!os_internal::is_web_url(url))
  {
    logwarn("os::open_url: only http and https URLs are opened");
    return false;
  }
  if (steam_glue::open_url_in_overlay(url))
    return true;
  return os_internal::spawn_detached("xdg-open", {"xdg-open", url}, nullptr);
}

const char *get_platform_string()
{
  static String retBuf;
  retBuf = "linux";
  return retBuf.c_str();
}

String get_exe_version(const char *, char separator)
{
  char v[] = "0,0,0,0";
  for (char &c : v)
    if (c == ',')
      c = separator;
  return String(v);
}

bool is_steamos() { return steamapi::is_big_picture_active(); }
bool is_nvidia() { return false; }
bool is_windows_xp() { return false; }
bool is_windows_64bit() { return false; }
bool is_windows_sse41() { return false; }
bool is_another_instance_running() { return false; }
void minimize(bool) {}
void restore_from_tray() {}
void set_tray_icon_tooltip(const char *) {}
void set_win7_progress(int32_t) {}
void set_win7_error() {}
void display_tray_balloon(const char *, const char *) {}
} // namespace os

bool os_internal::is_web_url(const char *url)
{
  // Only web pages: the opener would also run local files and other handlers, and a leading "-" is an option.
  bool web = url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
  for (const char *p = url; web && *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7f)
      web = false;
  return web;
}

const char *os_internal::getOverridenLocText(const char *key)
{
  static DataBlock locEnglishOverride(tmpmem);
  locEnglishOverride.reset();
  if (app::file_manager)
    if (MemGeneralLoadCB *stream = app::file_manager->getFileHandle("loc_override.blk"))
      locEnglishOverride.loadFromStream(*stream, "loc_override.blk", 128);
  if (!key)
    key = "";
  int id = locEnglishOverride.getNameId(key);
  int locIndex = id < 0 ? -1 : locEnglishOverride.findParam(id, -1);
  if (locIndex >= 0)
  {
    VES_ASSERT(locEnglishOverride.getParamType(locIndex) == DataBlock::TYPE_STRING);
    if (locEnglishOverride.getParamType(locIndex) == DataBlock::TYPE_STRING)
      if (const char *s = locEnglishOverride.getStr(locIndex))
        return s;
  }
  if (LocalizedTextEntry *e = get_localized_text_id(key, false))
    return get_localized_text(e);
  return get_fake_loc_for_missing_key(key);
}

bool os_internal::spawn_detached(const char *program, const std::vector<std::string> &args, const char *dir)
{
  debug("os::shell_execute: Executing module: %s", program);
  if ((int)args.size() + 1 > MAX_EXEC_ARGS)
  {
    logerr("os::shell_execute: %d arguments do not fit the argument vector of %d", (int)args.size(), MAX_EXEC_ARGS);
    return false;
  }
  bool hide = false;
  for (const std::string &a : args)
    debug("os::shell_execute: exec param: %s", app_utils::log_safe_arg(a, hide));

  // Everything the child needs is made here: after fork it may only call async-signal-safe functions.
  std::vector<char *> argv;
  argv.reserve(args.size() + 1);
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> candidates = exec_candidates(program);
  std::vector<const char *> paths;
  for (const std::string &c : candidates)
    paths.push_back(c.c_str());
  char failLine[5000];
  int failLen = snprintf(failLine, sizeof(failLine) - 16, "Error executing module %s, errno ", program);
  if (failLen < 0)
    failLen = 0;
  if (failLen > (int)sizeof(failLine) - 16)
    failLen = (int)sizeof(failLine) - 16;

  // The child reports a failed change of folder through this pipe; exec closes it, so an empty read
  // means the child is in the folder.
  const bool useDir = dir && *dir;
  int dirStatus[2] = {-1, -1};
  if (useDir && pipe2(dirStatus, O_CLOEXEC) != 0)
  {
    debug("os::shell_execute: Failed to change working directory to %s, error %d", dir, errno);
    return false;
  }

  install_sigchld_handler();
  pid_t pid = fork();
  if (pid < 0)
  {
    debug("Failed to fork process: %d", errno);
    if (useDir)
    {
      close(dirStatus[0]);
      close(dirStatus[1]);
    }
    return false;
  }
  if (pid == 0)
  {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
    if (useDir)
    {
      close(dirStatus[0]);
      if (chdir(dir) != 0)
      {
        int e = errno;
        ssize_t w = write(dirStatus[1], &e, sizeof(e));
        (void)w;
        _exit(1);
      }
    }
    int err = ENOENT;
    bool sawAccess = false;
    for (const char *path : paths)
    {
      execve(path, argv.data(), environ);
      err = errno;
      if (err == EACCES)
        sawAccess = true;
      else if (err != ENOENT && err != ENOTDIR)
        break;
    }
    if (sawAccess && (err == ENOENT || err == ENOTDIR))
      err = EACCES;
    int fd = open(".forked_log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
      size_t n = (size_t)failLen;
      n += put_uint(failLine + n, (unsigned)err);
      failLine[n++] = '\n';
      ssize_t w = write(fd, failLine, n);
      (void)w;
      close(fd);
    }
    _exit(1);
  }
  debug("Forked a child process with PID: %d", (int)pid);
  remember_child(pid);
  if (!useDir)
    return true;
  close(dirStatus[1]);
  int childErr = 0;
  ssize_t got;
  do
    got = read(dirStatus[0], &childErr, sizeof(childErr));
  while (got < 0 && errno == EINTR);
  close(dirStatus[0]);
  if (got == (ssize_t)sizeof(childErr))
  {
    debug("os::shell_execute: Failed to change working directory to %s, error %d", dir, childErr);
    return false;
  }
  debug("os::shell_execute: Changed working directory to %s", dir);
  return true;
}

void os_internal::reap_children() { reap_own_children(); }
