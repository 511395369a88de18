// The callbacks handed to the minidump writer. They run inside the signal handler after a crash, so
// everything here (and in the sender's child process) is async-signal-safe: static buffers, raw
// system calls, no allocation, no log.

#include <breakpad/binder.h>

#include "../minidump/minidumpWriter.h"

#include <kernel/vestaFatal.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace breakpad
{
// The argument table for execv(). Its entries point into the context and the static buffers here,
// so these must stay unchanged until the sender has started.
const char *uploader_cmd[MAX_CLI_ARGUMENTS];
char user_id[32];

namespace
{
// Static because its address goes into uploader_cmd and is used after make_scrubbed_log() has
// returned.
char scrubbed_log[PATH_MAX];
constexpr const char REMOVED[] = "<removed>";

void write_str(int fd, const char *s)
{
  size_t n = strlen(s);
  while (n > 0)
  {
    // write() may take just part of the text or be interrupted by a signal, so the loop goes on
    // from where it stopped. Other failures drop the rest, as there is nowhere to report them.
    ssize_t w = write(fd, s, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return;
    s += w, n -= size_t(w);
  }
}

void format_u64(char *out, size_t room, unsigned long long v)
{
  char tmp[24];
  int n = 0;
  // Digits come out lowest first and are reversed below: 203 is collected as "302". The loop body
  // runs once even for 0, which gives "0".
  do
    tmp[n++] = char('0' + v % 10);
  while ((v /= 10) != 0 && n < 23);
  size_t i = 0;
  // One byte of room is kept for the terminator; a buffer too small keeps the leading digits.
  while (n > 0 && i + 1 < room)
    out[i++] = tmp[--n];
  out[i] = 0;
}

// Buffered output of the scrubbed log copy.
struct LogOut
{
  int fd;
  bool ok = true;
  char buf[4096];
  size_t n = 0;
  void flush()
  {
    // After a failed write ok stays false and later data is dropped. n is reset even then, so
    // put() has room again and cannot run past the buffer.
    const char *p = buf;
    while (n > 0 && ok)
    {
      ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        ok = false;
      else
        p += w, n -= size_t(w);
    }
    n = 0;
  }
  void put(const char *p, size_t len)
  {
    for (size_t i = 0; i < len; i++)
    {
      if (n == sizeof(buf))
        flush();
      buf[n++] = p[i];
    }
  }
};

bool is_value_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// Copies the log beside the dump with the value after every secret marker replaced.
// Returns the copy's path, or "" when no clean copy could be made (the original is never handed over then).
const char *make_scrubbed_log(const Configuration &cfg, const char *dump_path)
{
  if (cfg.logFile.empty())
    return "";
  // With no markers there is nothing to remove, and the original log is passed on directly.
  if (cfg.secretArgs.size() == 0)
    return cfg.logFile.str();
  size_t n = strlen(dump_path);
  // The last four characters, the dump's extension, are replaced: "/d/x.dmp" becomes "/d/x.log". A
  // shorter path has no extension to replace, and a longer one than the buffer holds is refused.
  if (n < 4 || n + 1 > sizeof(scrubbed_log))
    return "";
  memcpy(scrubbed_log, dump_path, n + 1);
  memcpy(scrubbed_log + n - 4, ".log", 4);

  int in = open(cfg.logFile.str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return "";
  // O_EXCL and O_NOFOLLOW refuse a file or link that already has this name, and mode 0600 keeps
  // the copy readable by the owner alone.
  int out_fd = open(scrubbed_log, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0)
  {
    close(in);
    return "";
  }
  // Static storage keeps the 4 KB buffer off the small signal stack, so the fields have to be set
  // by hand before use.
  static LogOut out;
  out.fd = out_fd, out.ok = true, out.n = 0;
  // Holds the bytes read so far that may still turn out to be the start of a marker. It survives
  // from one read to the next, so a marker split between two reads is found too.
  char pending[256];
  size_t plen = 0;
  bool skipping = false;
  char rd[4096];
  bool read_ok = true;
  for (;;)
  {
    ssize_t r = read(in, rd, sizeof(rd));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      read_ok = false;
    if (r <= 0)
      break;
    for (ssize_t i = 0; i < r; i++)
    {
      char c = rd[i];
      if (skipping)
      {
        // The character that ends the value is not dropped: it falls through to the matching
        // below, as it is ordinary log text again.
        if (!is_value_end(c))
          continue;
        skipping = false;
      }
      pending[plen++] = c;
      // With the marker "key=" and the input "kkey=1 ", the second k breaks the match, so the
      // first k is written out and the rest is tried again. "key=" then matches, "<removed>"
      // follows it, the 1 is dropped and the space is kept.
      for (;;)
      {
        bool prefix = false, whole = false;
        for (const String &m : cfg.secretArgs)
        {
          size_t ml = size_t(m.length());
          if (ml == 0 || ml > sizeof(pending) || plen > ml || memcmp(m.str(), pending, plen) != 0)
            continue;
          prefix = true;
          whole = whole || ml == plen;
        }
        // The shortest marker wins: given "pw" and "pw=", the match ends at "pw", and the "=" goes
        // away with the value.
        if (whole)
        {
          out.put(pending, plen);
          out.put(REMOVED, sizeof(REMOVED) - 1);
          plen = 0;
          skipping = true;
          break;
        }
        if (prefix || plen == 0)
          break;
        out.put(pending, 1);
        memmove(pending, pending + 1, --plen);
      }
    }
  }
  // What is left at the end of the log is an unfinished marker with no value after it, so it is
  // written as it stands.
  out.put(pending, plen);
  out.flush();
  close(in);
  // A read, write, sync or close that fails makes the result "", so the sender is not pointed at a
  // partial copy.
  bool ok = out.ok && read_ok && fsync(out_fd) == 0;
  if (close(out_fd) != 0)
    ok = false;
  return ok ? scrubbed_log : "";
}

// An empty value is still passed as an argument of its own, so that option names and values stay
// in pairs.
const char *text(const String &s) { return s.empty() ? "" : s.str(); }

// Fills uploader_cmd; false when the arguments do not fit the table.
bool run_uploader(const Context &ctx, const char *dump_path)
{
  const Configuration &cfg = ctx.configuration;
  const Product &p = ctx.product;
  const CrashInfo &ci = ctx.crashInfo;
  int i = 0;
  bool fits = true;
  auto add = [&](const char *arg) {
    // The last slot is reserved for the null pointer that ends the list for execv(). Overflow is
    // noted and the surplus dropped, and the caller then gives up the start.
    if (i < MAX_CLI_ARGUMENTS - 1)
      uploader_cmd[i++] = arg;
    else
      fits = false;
  };
  add(text(cfg.senderPath));
  add("--Version"), add(text(p.version));
  // A product name or crash type given with the crash itself takes precedence over the configured
  // one.
  add("--ProductName"), add(ci.productName ? ci.productName : text(p.name));
  add("--BuildID"), add(text(p.buildId));
  add("--StartupTime"), add(text(p.startupTime));
  add("--ReleaseChannel"), add(text(p.releaseChannel));
  if (!p.comments.empty())
    add("--Comments"), add(p.comments.str());
  add("--Hang"), add(ci.kind == 1 ? "1" : "0");
  add("--lang"), add(text(cfg.locale));
  add("--log"), add(make_scrubbed_log(cfg, dump_path));
  add("--silent"), add(cfg.silent ? "1" : "0");
  add("--dump_path"), add(dump_path);
  for (const String &u : cfg.urls)
    add("--url"), add(text(u));
  add("--useragent"), add(text(cfg.userAgent));
  add("--crashtype"), add(ci.crashType ? ci.crashType : text(cfg.crashType));
  if (!cfg.systemId.empty())
    add("--systemid"), add(cfg.systemId.str());
  if (!cfg.environment.empty())
    add("--env"), add(cfg.environment.str());
  format_u64(user_id, sizeof(user_id), (unsigned long long)cfg.userId);
  add("--uid"), add(user_id);
  for (const String &f : cfg.files)
    add("--file"), add(text(f));
  if (p.commandLine.size() > 0)
  {
    // Sets the program's own arguments apart from the options meant for the sender.
    add("--");
    for (const String &a : p.commandLine)
      add(text(a));
  }
  uploader_cmd[i] = nullptr;
  return fits;
}

// In the forked child: build the command line and become the sender; never returns.
[[noreturn]] void exec_sender(const Context &ctx, const char *dump_path)
{
  const Configuration &cfg = ctx.configuration;
  const char *product = ctx.crashInfo.productName ? ctx.crashInfo.productName : text(ctx.product.name);
  if (!run_uploader(ctx, dump_path))
  {
    write_str(2, "run_uploader: i < MAX_CLI_ARGUMENTS failed, the report sender is not started\n");
    // _exit() skips the exit handlers and the stdio buffers that the child has copied from the
    // crashed program.
    _exit(127);
  }
  // execv() returns just on failure, so everything below is the error path. errno is saved at
  // once, before the write calls can change it.
  errno = 0;
  execv(cfg.senderPath.str(), (char *const *)uploader_cmd);
  int err = errno;
  char num[24];
  format_u64(num, sizeof(num), (unsigned long long)(err < 0 ? -err : err));
  const char *desc = strerrordesc_np(err);
  write_str(2, product);
  write_str(2, ": Could not execute ");
  write_str(2, cfg.senderPath.str());
  write_str(2, ": (");
  if (err < 0)
    write_str(2, "-");
  write_str(2, num);
  write_str(2, ") ");
  write_str(2, desc ? desc : "");
  write_str(2, "\n");
  _exit(127);
}
} // namespace

bool filter(void *ctx)
{
  // Also runs for dumps on request, since dump() goes through the same handler. The true below
  // lets generateDump() go on to write the file.
  g_debug_is_in_fatal = true;
  preprocess(*(Context *)ctx);
  return true;
}

void preprocess(Context &ctx)
{
  // Gives the callbacks a message even for a plain signal. This happens before the dump is
  // written, after filter() has raised the fatal flag.
  if (!ctx.crashInfo.message)
    ctx.crashInfo.message = "Exception";
  if (ctx.configuration.filterCallback)
    ctx.configuration.filterCallback(ctx.crashInfo);
}

bool upload(const minidump::MinidumpDescriptor &descriptor, void *ctx_ptr, bool succeeded)
{
  Context &ctx = *(Context *)ctx_ptr;
  // The sender is started even when writing the dump failed, and the parent does not wait for it
  // to finish.
  if (!ctx.configuration.senderPath.empty())
  {
    // A raw fork: no fork handlers of the C library run inside a signal handler.
    long pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    // The clone call returns 0 in the child, which runs on its own copy of memory and stack;
    // exec_sender() does not come back from there.
    if (pid == 0)
      exec_sender(ctx, descriptor.path());
  }
  // The return value decides how signalHandler() goes on: true selects the default action, false
  // brings the earlier signal actions back.
  ctx.crashInfo.dumpWritten = succeeded;
  postprocess(ctx);
  return succeeded;
}

void postprocess(Context &ctx)
{
  const Configuration &cfg = ctx.configuration;
  // Silent mode skips the notification but not the cleanup, which runs second.
  if (cfg.notifyCallback && !cfg.silent)
    cfg.notifyCallback(ctx.crashInfo);
  if (cfg.cleanupCallback)
    cfg.cleanupCallback(ctx.crashInfo);
  // Clears the message and the other details so that they do not leak into the next dump.
  ctx.crashInfo = CrashInfo{};
}

FilterCb get_filter_cb() { return filter; }
UploadCb get_upload_cb() { return upload; }
} // namespace breakpad
