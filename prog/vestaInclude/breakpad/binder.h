#pragma once

// Crash reporting of the engine: one process-wide crash context, our minidump writer's exception
// handler, dumps on request, and after every dump the separate report sender with a command line
// that describes the product, the crash and the attachments.

#include <baseUtil/dynTab.h>
#include <baseUtil/vestaString.h>

#include <list>
#include <stdint.h>

namespace minidump
{
class ExceptionHandler;
class MinidumpDescriptor;
} // namespace minidump

namespace breakpad
{
struct CrashInfo
{
  int kind = 0; // 1: a hang
  const char *crashType = nullptr;
  const char *message = nullptr;
  const char *file = nullptr;
  int line = 0;
  bool dumpRequested = false; // false: the callbacks run inside the signal handler
  bool dumpWritten = false;
  const char *productName = nullptr;
};

typedef void (*CrashCallback)(const CrashInfo &info);

struct Product
{
  explicit Product(bool with_defaults = true);

  String version, name, buildId, startupTime, releaseChannel, comments;
  DynTab<String> commandLine;
};

struct Configuration
{
  Configuration();

  // The report sender next to the executable, or "" with the option disable_breakpad.
  static String getSenderPath();

  bool silent;
  DynTab<String> urls;
  String userAgent;
  String dumpDir;
  String logFile;
  std::list<String> files;
  String senderPath;
  String systemId;
  uint64_t userId = 0;
  String crashType;
  String locale;
  String environment;
  CrashCallback cleanupCallback = nullptr;
  CrashCallback notifyCallback = nullptr;
  CrashCallback filterCallback = nullptr;

  // Secrets kept away from the sender: a program argument starting with one of these is left out of
  // the command line, and in the log handed over the text after each is replaced (up to a blank or quote).
  DynTab<String> secretArgs;
  // Attachments must lie under one of these folders (by default the executable's and the dump folder).
  DynTab<String> reportFolders;
};

struct Context
{
  Configuration configuration;
  Product product;
  CrashInfo crashInfo;
};

extern Context *context;
extern minidump::ExceptionHandler *handler;

constexpr int MAX_CLI_ARGUMENTS = 255;
extern const char *uploader_cmd[MAX_CLI_ARGUMENTS];
extern char user_id[32];

void init(Product &&product, Configuration &&cfg);
void shutdown();
void configure(const Product &product);
void dump(const CrashInfo &info);
Configuration *get_configuration();
void set_environment(const char *env);
void set_locale(const char *locale);
void set_user_id(uint64_t uid);
void add_file_to_report(const char *path);
void remove_file_from_report(const char *path);
bool is_enabled();
void reset_args();

typedef bool (*FilterCb)(void *context);
typedef bool (*UploadCb)(const minidump::MinidumpDescriptor &descriptor, void *context, bool succeeded);
bool filter(void *context);
bool upload(const minidump::MinidumpDescriptor &descriptor, void *context, bool succeeded);
FilterCb get_filter_cb();
UploadCb get_upload_cb();
void preprocess(Context &ctx);
void postprocess(Context &ctx);

// The expression an assertion record gets for a message: the text after the last path separator
// before the first comma (never the first character), else the whole message.
const char *assertion_expression(const char *message);
} // namespace breakpad
