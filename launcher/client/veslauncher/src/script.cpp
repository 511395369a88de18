// The launcher's script machine: it runs the interface script of the launcher's own pack and calls its
// entry points and GUI handlers. Main thread only.
#include "launcherScript.h"

#include "app.h"
#include "fileManager.h"
#include "launcherNews.h"
#include "launcherVideoModes.h"
#include "os.h"
#include "scriptApi.h"
#include "scriptApiFiles.h"
#include "scriptApiDownload.h"

#include <baseUtil/vestaString.h>
#include <bindDravik/bindDravik.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>
#include <sdplus/sdplus.h>
#include <sdplus/sdvestaErr.h>
#include <sdstdlib/sdstdaux.h>
#include <sdstdlib/sdstdio.h>
#include <sdstdlib/sdstdstream.h>
#include <sdstdlib/sdstdsystem.h>
#include <veGUISd/ves_guiSdBind.h>

#include <stdarg.h>
#include <string.h>
#include <string>

// Owns the script machine from start to end: init() loads the source, creates the VM, binds the
// native tables into its root table and runs the script once. After that, the run_function()
// overloads look up script functions by name and all pass through call_root_function(), which
// balances the VM stack and turns script errors into a false result. shutdown() closes the VM and
// puts the default error handler back. A test table has to be set before init(), because the
// tables are read only there. String results of natives share the one buffer declared here.
String retBuf;

// The pointer answered for real text points into retBuf, so it holds only until the next native
// writes there. Empty input gets a literal instead, which does not depend on the buffer.
const char *ret_text(const char *text)
{
  if (!text || !*text)
  {
    // Drops the previous result, so that code reading retBuf directly does not find an older text
    // after an empty answer.
    retBuf.clear();
    return "";
  }
  retBuf = text;
  return retBuf.str();
}

namespace
{
using script_internal::register_native;

// The launcher's script API, bound into the root table, in groups.
const script_internal::ApiEntry api_table[] = {
  // log, localisation and language
  {"debug", register_native<&script_api::debugMessage>},
  {"get_localized_text", register_native<&script_api::getLocalizedText>},
  {"get_current_language", register_native<&script_api::getCurrentLanguage>},
  {"set_current_language", register_native<&script_api::setCurrentLanguage>},

  // video modes
  {"get_default_resolution", register_native<&getDefaultResolution>},
  {"fill_video_modes", register_native<&fillVideoModes>},

  // files, URLs and programs
  {"open_url", register_native<&script_api::openUrl>},
  {"make_full_path", register_native<&script_api::makeFullPath>},
  {"file_exists", register_native<&script_api::fileExists>},
  {"save_file", register_native<&script_api::saveFile>},
  {"remove_file", register_native<&script_api::removeFile>},
  {"shell_execute", register_native<&os::shell_execute>},
  {"set_execute_on_exit", register_native<&script_api::setExecuteOnExit>},
  {"get_program_start_error", register_native<&script_api::getProgramStartError>},
  {"set_launcher_id", register_native<&script_api::setLauncherId>},

  // downloader project
  {"start_downloader_project", &register_native<&startDownloaderProject>},
  {"check_files", &register_native<&checkFiles>},
  {"set_project", &register_native<&setProject>},
  {"get_project", &register_native<&getProject>},
  {"set_tag", &register_native<&setTag>},
  {"get_tag", &register_native<&getTag>},
  {"set_use_release_candidate", &register_native<&setUseReleaseCandidate>},
  {"get_use_release_candidate", &register_native<&getUseReleaseCandidate>},
  {"set_check_game_update", &register_native<&setCheckGameUpdate>},
  {"get_check_game_update", &register_native<&getCheckGameUpdate>},
  {"get_version", &register_native<&getVersion>},
  {"get_status", &register_native<&getStatus>},
  {"set_error", &register_native<&setError>},
  {"get_error", &register_native<&getError>},
  {"get_progress", &register_native<&getProgress>},
  {"get_complete", &register_native<&getComplete>},
  {"get_local_game_version", &register_native<&getLocalGameVersion>},
  {"set_seeding_on", &register_native<&setSeedingOn>},
  {"pause_download", &register_native<&pauseDownload>},

  // downloader network settings and statistics
  {"set_utp", &register_native<&setUTP>},
  {"set_dht", &register_native<&setDHT>},
  {"set_peer_exchange", &register_native<&setPeerExchange>},
  {"set_tracker_exchange", &register_native<&setTrackerExchange>},
  {"set_upload_limit", &register_native<&setUploadLimit>},
  {"set_download_limit", &register_native<&setDownloadLimit>},
  {"get_down_speed_total", &register_native<&getDownSpeedTotal>},
  {"get_down_speed_p2p", &register_native<&getDownSpeedP2p>},
  {"get_down_speed_http", &register_native<&getDownSpeedHttp>},
  {"get_up_speed_total", &register_native<&getUpSpeedTotal>},
  {"get_p2p_seeds", &register_native<&getP2pSeeds>},
  {"get_http_seeds", &register_native<&getHttpSeeds>},
  {"get_seeds_total", &register_native<&getSeedsTotal>},

  // game folders
  {"determine_download_folder", register_native<&script_api::determineDownloadFolder>},
  {"set_download_folder", register_native<&script_api::setDownloadFolder>},
  {"get_download_folder", register_native<&script_api::getDownloadFolder>},
  {"set_packs_folder", register_native<&script_api::setPacksFolder>},
  {"get_packs_folder", register_native<&script_api::getPacksFolder>},
  {"set_nyp_path", register_native<&script_api::setNypPath>},
  {"get_nyp_path", register_native<&script_api::getNypPath>},
  {"add_cache_folder", register_native<&script_api::addCacheFolder>},
  {"set_game_bundle_path", register_native<&script_api::setGameBundlePath>},
  {"get_game_bundle_path", register_native<&script_api::getGameBundlePath>},
  {"set_game_icns_path", register_native<&script_api::setGameIcnsPath>},
  {"get_game_icns_path", register_native<&script_api::getGameIcnsPath>},
  {"set_game_info_plist_path", register_native<&script_api::setGameInfoPlistPath>},
  {"get_game_info_plist_path", register_native<&script_api::getGameInfoPlistPath>},

  // news, exit and time
  {"get_news", register_native<&getNews>},
  {"exit_application", register_native<&script_api::exitApplication>},
  {"restart_application", register_native<&script_api::restartApplication>},
  {"get_time_diff", register_native<&script_api::getTimeDiff>},

  // system queries and dialogs
  {"is_joystick_active", register_native<&script_api::isJoystickActive>},
  {"get_platform", &register_native<&os::get_platform_string>},
  {"is_steamos", &register_native<&os::is_steamos>},
  {"is_nvidia", &register_native<&os::is_nvidia>},
  {"is_windows_xp", &register_native<&os::is_windows_xp>},
  {"is_windows_64bit", &register_native<&os::is_windows_64bit>},
  {"is_windows_sse41", &register_native<&os::is_windows_sse41>},
  {"minimize", &register_native<&os::minimize>},
  {"question_message", &register_native<&os::question_message>},
  {"info_message", &register_native<&os::info_message>},
  {"error_message", &register_native<&os::error_message>},

  {nullptr, nullptr},
};

// Null unless set_test_api() was called; init() takes null to mean that there are no extra
// natives.
const script_internal::ApiEntry *test_api = nullptr;
int test_api_count = 0;

// Rows without a name are skipped rather than ending the loop, so a table may be passed with its
// closing row counted in.
void register_api(HSDORADIVVM v, const script_internal::ApiEntry *entries, int count)
{
  for (int i = 0; i < count; i++)
  {
    if (!entries[i].name)
      continue;
    // The native is bound into the table on top of the stack. Pushing and popping the root table
    // in each round leaves the stack as deep as it was, however many rows there are.
    sd_pushroottable(v);
    entries[i].registerNative(v, entries[i].name);
    sd_pop(v, 1);
  }
}

// A bug of the interface script fails the one script call it happens in, logged with its call stack where
// the call was made, rather than ending the launcher.
void launcher_sd_error_handler(const char *text)
{
  // the error's text must outlive this call: the machine copies it when it catches the error
  static std::string last;
  // A null text becomes an empty one, as a std::string cannot be assigned from null.
  last = text ? text : "";
  logerr("%s", last.c_str());
  throw SdoradivError(last.c_str());
}

// Frees the source copy on every way out of init(), early returns and exceptions included. It is
// the sole owner of the text: a copy of this struct would free the same memory a second time.
struct ScriptText
{
  char *text = nullptr;
  ~ScriptText()
  {
    if (text)
      tmpmem->free(text);
  }
};

// What the call of the function on top of the stack answered (the call itself is made here).
enum ArgKind
{
  // Only the root table is passed to the function; the other two kinds add exactly one argument
  // after it.
  ARG_NONE,
  ARG_OBJECT,
  ARG_BLOCK,
};

// Finds the function in the root table, pushes it with its arguments, calls it and reads the
// result as a bool. When it answers false, *value has not been written, so the caller's initial
// value stands. An SdoradivError is caught here and does not reach the caller.
bool call_root_function(const char *name, bool *value, ArgKind kind, void *arg)
{
  if (!name || !*name)
    return false;
  HSDORADIVVM v = SdoradivVM::_VM;
  if (!v)
  {
    debug("Warning: tried to call script function '%s', but VM is not initialized", name);
    return false;
  }
  // Both the normal end and the catch block return to this depth, so whatever was pushed before an
  // error is dropped without counting it.
  SDInteger top = sd_gettop(v);
  try
  {
    SdoradivObject fn = SdoradivVM::GetRootTable()->GetValue(name);
    // Nothing has been pushed yet, so this return needs no sd_settop().
    if (fn.IsNull())
    {
      debug("Sdoradiv function \"%s\" not found", name);
      return false;
    }
    // Only a warning: the call is still made. A null block reaches the script as null, while a
    // null object is handed to push_vegui_object() as it is.
    if (kind != ARG_NONE && !arg)
      debug("Warning: script::run_function() object parameter is null");
    // The order matters to sd_call(): first the function, then the root table as its "this", then
    // the argument if there is one.
    sd_pushobject(v, fn.GetObjectHandle());
    sd_pushroottable(v);
    if (kind == ARG_OBJECT)
      push_vegui_object(v, (vegui::Object *)arg);
    else if (kind == ARG_BLOCK && !arg)
      sd_pushnull(v);
    else if (kind == ARG_BLOCK && !SdPlus::CreateNativeClassInstance(v, "DataBlock", arg, nullptr))
      throw SdoradivError("Push(): could not create INSTANCE of DataBlock");
    // The count includes "this": a plain call passes 1, a call with a block passes 2, the root
    // table and the block. The first SDTrue asks for the result to be left on the stack, where
    // sd_tobool() reads it.
    if (SD_FAILED(sd_call(v, kind == ARG_NONE ? 1 : 2, SDTrue, SDTrue)))
    {
      // A failed call leaves no result, so null takes its place and the slot at -1 is valid for
      // the code below. With an overridden handler nothing is thrown here, and that null is what
      // sd_tobool() reads.
      sd_pushnull(v);
      if (!ves_sd_is_errhandler_overriden(v))
        throw SdoradivError("SdoradivFunction<> call failed");
    }
    if (value)
    {
      // The result is converted by the script's own rules of truth, so the function need not
      // return a strict bool.
      SDBool b = SDFalse;
      sd_tobool(v, -1, &b);
      *value = b != 0;
    }
    sd_settop(v, top);
    return true;
  }
  catch (const SdoradivError &e)
  {
    debug("Sdoradiv error %s", e.description ? e.description : "");
    // The call stack is printed before the VM stack is cut back.
    sdstd_printcallstack(v);
    sd_settop(v, top);
    return false;
  }
}
} // namespace

// Hands out the static table itself, so the caller must not free it; valid indexes run from 0 to
// count - 1.
const script_internal::ApiEntry *script_internal::api_entries(int &count)
{
  count = int(sizeof(api_table) / sizeof(api_table[0])) - 1; // without the closing row
  return api_table;
}

// Keeps the pointer and copies nothing, so the entries must stay alive until init() has registered
// them.
void script_internal::set_test_api(const ApiEntry *entries, int count)
{
  test_api = entries;
  test_api_count = count;
}

namespace script
{
// The steps build on each other: source, error handler, VM, libraries, natives, then the script.
// Each false answer also sets app::return_code to 1. A missing source is noticed before any VM is
// created, whereas a failed compile leaves the VM up until shutdown().
bool init()
{
  debug("Initializing script machine");
  VES_ASSERT(app::file_manager);
  // Where the assert lets the run go on, a missing file manager ends in the same "not found"
  // branch as a missing script.
  MemGeneralLoadCB *src = app::file_manager ? app::file_manager->getFileHandle("script.nut") : nullptr;
  if (!src)
  {
    debug("Init Script: script source file not found");
    app::return_code = 1;
    return false;
  }

  ScriptText buf;
  // One byte more than the source, for the closing zero that CompileBuffer() needs as it is given
  // no length. A source of 10 bytes takes 11, with the zero at index 10; an empty one takes 1 and
  // skips the memcpy.
  buf.text = (char *)tmpmem->alloc(size_t(src->size()) + 1);
  if (src->size() > 0)
    memcpy(buf.text, src->data(), size_t(src->size()));
  buf.text[src->size()] = 0;

  // This is a static member, so it outlives the VM; shutdown() has to set it back.
  ScriptedGuiScene::sdErrorHandler = launcher_sd_error_handler;
  binddravik::init_vm(0);
  HSDORADIVVM v = binddravik::get_vm();

  // The pack is the launcher's own: its script keeps file, blob and process access. Nothing else is ever
  // compiled here, and no module loader exists.
  sd_pushroottable(v);
  // The three libraries register into the table on top of the stack, the root table pushed just
  // above, which is popped once they are done.
  sdstd_register_iolib(v);
  sdstd_register_bloblib(v);
  sdstd_register_systemlib(v);
  sd_pop(v, 1);

  // All classes and natives are bound before the script runs, since its top level may already use
  // them.
  binddravik::register_math_classes();
  binddravik::register_data_block();
  binddravik::register_vesta_basic_api();
  binddravik::register_vesta_localization_api(binddravik::get_vm());

  // The size here counts the closing row too, unlike api_entries(); register_api() passes over it
  // because its name is null.
  register_api(v, api_table, int(sizeof(api_table) / sizeof(api_table[0])));
  if (test_api)
    register_api(v, test_api, test_api_count);

  try
  {
    SdoradivObject closure;
    if (!SdoradivVM::CompileBuffer(buf.text, closure, ""))
    {
      debug("Could not compile script source");
      app::return_code = 1;
      return false;
    }
    SdoradivObject result;
    // a run-time error of the top level was reported with its call stack; the start goes on
    SdoradivVM::RunScript(closure, result);
    debug("Done initializing script machine");
    return true;
  }
  catch (const SdoradivError &e)
  {
    // An SdoradivError that escapes compiling or running ends the start just as a failed compile
    // does.
    debug("Sdoradiv error %s", e.description ? e.description : "");
    sdstd_printcallstack(v);
    app::return_code = 1;
    return false;
  }
}

// The default handler comes back only after the VM is closed, so errors raised during the closing
// still go to the launcher's handler.
void shutdown()
{
  debug("Shutting down script machine");
  SdoradivVM::Shutdown(true);
  ScriptedGuiScene::sdErrorHandler = ScriptedGuiScene::defaultErrorHandler;
  debug("Done shutting down script machine");
}

// The script's result is dropped; the answer tells only how the call itself went.
bool run_function(const char *name) { return call_root_function(name, nullptr, ARG_NONE, nullptr); }
// Two answers: the return value is about the call, *value about what the script returned. Check
// the first before trusting the second.
bool run_function(const char *name, bool *value) { return call_root_function(name, value, ARG_NONE, nullptr); }
bool run_function(const char *name, vegui::Object *obj) { return call_root_function(name, nullptr, ARG_OBJECT, obj); }
bool run_function(const char *name, bool *value, DataBlock *blk) { return call_root_function(name, value, ARG_BLOCK, blk); }
} // namespace script

// The VM handle is ignored, so output of any VM goes to the same debug log. The arguments travel
// as a va_list because C++ cannot pass "..." on directly.
void sdoradivPrintToLog(HSDORADIVVM, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  cvlogmessage(LOGLEVEL_DEBUG, fmt, ap);
  va_end(ap);
}
