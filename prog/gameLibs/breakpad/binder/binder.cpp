// The process-wide crash context: product, configuration, handler installation and dumps on request.

#include <breakpad/binder.h>

#include "../minidump/minidumpWriter.h"

#include <baseUtil/unicode.h>
#include <folders/folders.h>
#include <kernel/vestaArgv.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string_view>
#include <time.h>
#include <unistd.h>

namespace breakpad
{
// Set by init() and cleared by shutdown() or by an init() that finds no dump folder. The handler
// keeps this same pointer as its callback argument, so the context must outlive the handler.
Context *context = nullptr;
minidump::ExceptionHandler *handler = nullptr;

static String build_stamp()
{
  // Five characters and a terminator fit in each buffer, and the empty start values make a missing
  // date or time add nothing to the stamp.
  char month[6] = "", day[6] = "", year[6] = "", hh[6] = "", mm[6] = "", ss[6] = "";
  sscanf(vesta_exe_build_date ? vesta_exe_build_date : "", "%5s %5s %5s", month, day, year);
  sscanf(vesta_exe_build_time ? vesta_exe_build_time : "", "%2s:%2s:%2s", hh, mm, ss);
  String s;
  // Year goes first: "Jan  5 2024" with "10:20:30" gives "2024Jan5102030". The day is not padded,
  // so stamps differ in length.
  for (const char *p : {year, month, day, hh, mm, ss})
    s.append(p);
  return s;
}

Product::Product(bool with_defaults) : commandLine(midmem)
{
  // A product made without defaults carries just what the caller sets, which suits configure(),
  // where an empty field means "keep the current value".
  if (!with_defaults)
    return;
  version = "0.0.0.0";
  name = "Unknown";
  buildId = build_stamp();
  char t[32];
  snprintf(t, sizeof(t), "%llu", (unsigned long long)time(nullptr));
  startupTime = t;
  releaseChannel = "dev";
  if (vgs_argc < 1 || !vgs_argv)
    return;
  char exe[516];
  memset(exe, 0, sizeof(exe));
  // readlink() adds no terminator; the zeroed buffer and the byte held back from its size supply
  // one. If the link cannot be read, the name from the command line is used instead.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  commandLine.push_back(String(n >= 1 && exe[0] ? exe : vgs_argv[0]));
  for (int i = 1; i < vgs_argc; i++)
  {
    const char *a = vgs_argv[i];
    // An argument with a space is wrapped in a backslash and a quote at both ends, so a b becomes
    // \"a b\". is_secret_arg() has to look past that opening pair.
    if (strchr(a, ' '))
    {
      String q("\\\"");
      q.append(a);
      q.append("\\\"");
      commandLine.push_back(static_cast<String &&>(q));
    }
    else
      commandLine.push_back(String(a));
  }
}

Configuration::Configuration() :
  silent(vgs_execute_quiet),
  urls(midmem),
  userAgent("Breakpad/1.1"),
  dumpDir(get_log_directory() ? get_log_directory() : ""),
  logFile(get_log_filename() ? get_log_filename() : ""),
  senderPath(getSenderPath()),
  systemId(systeminfo::get_system_id()),
  crashType("Exception"),
  locale("en-US"),
  secretArgs(midmem),
  reportFolders(midmem)
{
  // These folders bound what may be attached: add_report_file() turns down paths that resolve to
  // somewhere else.
  reportFolders.push_back(folders::get_exe_dir());
  if (!dumpDir.empty())
    reportFolders.push_back(dumpDir);
}

String Configuration::getSenderPath()
{
  int it = 1;
  // An empty sender path does not stop dumps from being written; upload() merely starts no sender.
  if (vgs_get_argv("disable_breakpad", it))
    return String();
  String fullpath = folders::get_exe_dir();
  if (fullpath.empty())
  {
    // A program folder too long to read (or no /proc): no sender to start, the program goes on.
    logwarn("crash reports are off: the program's folder cannot be read, so the report sender is not known");
    return String();
  }
  fullpath.append("bpreport");
  return fullpath;
}

// The real location of path: of the file itself when it exists, else of its folder plus its name.
static bool resolve_path(const char *path, char (&out)[PATH_MAX])
{
  // realpath() fails for a file that does not exist yet, so then the folder alone is resolved: for
  // a missing "/logs/new.txt" it resolves "/logs" and appends "/new.txt".
  if (realpath(path, out))
    return true;
  const char *slash = strrchr(path, '/');
  String dir = slash ? String(path, slash == path ? 1 : int(slash - path)) : String(".");
  const char *name = slash ? slash + 1 : path;
  char real_dir[PATH_MAX];
  // A last part of "." or ".." would step to another folder after the resolving is done, so it is
  // refused, as is a path ending in a slash.
  if (!*name || !strcmp(name, ".") || !strcmp(name, "..") || !realpath(dir.str(), real_dir))
    return false;
  // The root folder is dropped before joining, giving "/x" and not "//x". A result that does not
  // fit counts as unresolved.
  return snprintf(out, sizeof(out), "%s/%s", strcmp(real_dir, "/") ? real_dir : "", name) < (int)sizeof(out);
}

static bool is_under_report_folders(const Configuration &cfg, const char *path)
{
  // Both sides are compared as real paths, so links and ".." cannot make an outside file look like
  // an inside one.
  char real[PATH_MAX];
  if (!resolve_path(path, real))
    return false;
  for (const String &folder : cfg.reportFolders)
  {
    char root[PATH_MAX];
    if (folder.empty() || !realpath(folder.str(), root))
      continue;
    size_t n = strlen(root);
    if (n > 1 && root[n - 1] == '/')
      root[--n] = 0;
    // The character after the match must be a slash, or "/app/data2/x" would pass as lying under
    // "/app/data". The root folder has its own case because its slash is already part of the
    // match.
    if (strncmp(real, root, n) == 0 && (real[n] == '/' || (n == 1 && root[0] == '/')))
      return true;
  }
  return false;
}

static void add_report_file(Configuration &cfg, const char *path)
{
  if (!is_under_report_folders(cfg, path))
  {
    logwarn("crash report: '%s' lies outside the program's folders and is not attached", path);
    return;
  }
  // The caller's spelling is stored, not the resolved path, and remove_file_from_report() matches
  // on that exact text.
  cfg.files.push_back(String(path));
}

static bool is_secret_arg(const Configuration &cfg, const String &arg)
{
  // A marker may also follow an escaped quote that opens the argument.
  std::string_view a(arg.str(), arg.length());
  if (a.starts_with("\\\""))
    a.remove_prefix(2);
  // A marker matches as a prefix: "--pw=" catches "--pw=abc". Empty markers are skipped because
  // they would match every argument.
  for (const String &s : cfg.secretArgs)
    if (!s.empty() && (arg.prefix(s.str()) || a.starts_with(std::string_view(s.str(), s.length()))))
      return true;
  return false;
}

// Takes over both arguments, strips secrets from the command line, collects the files to attach
// and installs the signal handler last, when the context it will read is complete.
void init(Product &&product, Configuration &&cfg)
{
  VES_ASSERT_RETURN(!context && !handler);
  context = new Context{static_cast<Configuration &&>(cfg), static_cast<Product &&>(product), CrashInfo{}};
  Configuration &c = context->configuration;

  // Going backwards keeps the indexes still to be visited valid after an erase. Index 0 is the
  // program's path and stays.
  for (intptr_t i = context->product.commandLine.size() - 1; i >= 1; i--)
    if (is_secret_arg(c, context->product.commandLine[i]))
      context->product.commandLine.erase(i);

  int it = 1;
  while (const char *f = vgs_get_argv("add_file_to_report", it))
    if (*f)
      add_report_file(c, f);

  // The folder is a precondition for the handler. Dropping the context here turns the other
  // functions of this file into no-ops and makes is_enabled() false.
  String directory = c.dumpDir;
  if (directory.empty())
  {
    // No folder to write dumps to (the log folder could not be made): crash reports are off for this run,
    // the program goes on.
    logwarn("crash reports are off: there is no folder to write them to");
    delete context;
    context = nullptr;
    return;
  }
  minidump::MinidumpDescriptor descriptor(directory.str());
  // The context travels as an untyped pointer and comes back to filter() and upload(), which cast
  // it to Context.
  handler = new minidump::ExceptionHandler(descriptor, filter, upload, context, true, -1);
  VES_ASSERT(handler);
}

void shutdown()
{
  // The handler goes first: its destructor puts the earlier signal actions back, and until then a
  // crash would still use the context.
  delete handler;
  handler = nullptr;
  delete context;
  context = nullptr;
}

void configure(const Product &product)
{
  if (!context)
    return;
  Product &p = context->product;
  // Empty fields leave the stored value alone. The command line is not copied at all, so the list
  // already stripped of secrets stays in force.
  auto copy = [](String &to, const String &from) {
    if (from.length() > 0 && from.str()[0] != 0)
      to = from;
  };
  copy(p.version, product.version);
  copy(p.name, product.name);
  copy(p.buildId, product.buildId);
  copy(p.startupTime, product.startupTime);
  copy(p.releaseChannel, product.releaseChannel);
  copy(p.comments, product.comments);
  reset_args();
}

const char *assertion_expression(const char *message)
{
  // For "Failed in src/a.cpp:10, x > 0" the result is "a.cpp:10, x > 0": the text after the last
  // slash before the first comma, through to the end. The result points into message and lives no
  // longer than it does.
  const char *comma = strchr(message, ',');
  if (!comma)
    return message;
  for (const char *p = comma - 1; p > message; p--)
    if (*p == '/' || *p == '\\')
      return p + 1;
  return message;
}

static void put_utf16(uint16_t (&field)[128], const char *text)
{
  utf8_to_utf16(text, (int)strlen(text), field, 128);
}

void dump(const CrashInfo &info)
{
  if (!context || !handler)
    return;
  // The info is stored in the context because the callbacks read it there; postprocess() blanks it
  // again once the dump is done.
  context->crashInfo = info;
  context->crashInfo.dumpRequested = true;
  minidump::MDRawAssertionInfo record;
  // Zeroing leaves the fields that are not filled below, function and type among them, as empty
  // text and 0.
  memset(&record, 0, sizeof(record));
  bool with_record = false;
  if (info.message)
  {
    put_utf16(record.expression, assertion_expression(info.message));
    with_record = true;
  }
  if (info.file)
  {
    put_utf16(record.file, info.file);
    record.line = uint32_t(info.line);
    with_record = true;
  }
  // Takes the same route as a crash: filter(), the dump file, then upload(). Without a message or
  // file name no assertion stream is written.
  handler->writeMinidump(with_record ? &record : nullptr);
}

// The pointer is good until shutdown() deletes the context.
Configuration *get_configuration() { return context ? &context->configuration : nullptr; }

void set_environment(const char *env)
{
  if (!context)
    return;
  context->configuration.environment = env;
  reset_args();
}

void set_locale(const char *locale)
{
  if (context)
    context->configuration.locale = locale;
}

void set_user_id(uint64_t uid)
{
  if (context)
    context->configuration.userId = uid;
}

void add_file_to_report(const char *path)
{
  if (context && path && *path)
    add_report_file(context->configuration, path);
}

void remove_file_from_report(const char *path)
{
  if (context && path && *path)
    context->configuration.files.remove_if([path](const String &f) { return strcmp(f.str(), path) == 0; });
}

bool is_enabled() { return context && handler; }

// Nothing to refresh: run_uploader() builds the sender's arguments from the context at the time of
// the dump, so earlier changes are picked up there.
void reset_args() {}
} // namespace breakpad
