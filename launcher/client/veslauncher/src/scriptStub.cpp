/*
 * Keeps a table of native functions by name and runs them where the launcher would call script
 * functions. init() checks that the script file is present and opens the table to run_function();
 * shutdown() closes it again but leaves the registrations in place.
 */
#include "app.h"
#include "fileManager.h"
#include "launcherScript.h"
#include "scriptStub.h"

#include <kernel/vestaLog.h>

#include <map>
#include <string>

namespace
{
std::map<std::string, script_stub::RootFunction> &root_functions()
{
  // Built on first use, so a registration made during another file's static initialisation finds a
  // ready map.
  static std::map<std::string, script_stub::RootFunction> fns;
  return fns;
}
bool machineUp = false;
} // namespace

void script_stub::set_root_function(const char *name, RootFunction fn) { root_functions()[name] = std::move(fn); }
void script_stub::clear_root_functions() { root_functions().clear(); }

namespace script
{
bool init()
{
  if (!app::file_manager || !app::file_manager->getFileHandle("script.nut"))
  {
    logerr("Init Script: script source file not found");
    app::return_code = 1;
    return false;
  }
  logwarn("Script machine stand-in: \"script.nut\" is not run, no interface script functions exist");
  machineUp = true;
  return true;
}

void shutdown() { machineUp = false; }

void run_function(const char *name, bool *result, DataBlock *arg)
{
  // Before init(), after shutdown() or with a null name this gives end(), as an unknown name does:
  // an error is logged and *result keeps the caller's value.
  auto it = machineUp && name ? root_functions().find(name) : root_functions().end();
  if (it == root_functions().end())
  {
    logerr("Sdoradiv function \"%s\" not found", name ? name : "");
    return;
  }
  bool r = it->second(arg);
  if (result)
    *result = r;
}

void run_function(const char *name) { run_function(name, nullptr, nullptr); }
void run_function(const char *name, bool *result) { run_function(name, result, nullptr); }
} // namespace script
