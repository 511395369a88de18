#pragma once

// The launcher's script machine: the interface script "script.nut" from the launcher's pack, run on the
// main thread, and the calls of its global functions.

#include <sdoradiv.h>

class DataBlock;
namespace vegui
{
class Object;
}

namespace script
{
// Creates the machine with its libraries, bindings and the launcher's API, then compiles and runs
// "script.nut". False (with app::return_code 1) when the script is missing or does not compile.
bool init();
void shutdown();

// Each calls a global function with the root table as `this`; true when it was found and called. *value
// gets the truth of the function's result, and is written only when true is returned.
bool run_function(const char *name);
bool run_function(const char *name, bool *value);
bool run_function(const char *name, vegui::Object *obj);
bool run_function(const char *name, bool *value, DataBlock *blk);
} // namespace script

// Script output in the log at the debug level, the format and its arguments handed through unchanged.
void sdoradivPrintToLog(HSDORADIVVM v, const char *fmt, ...);

namespace script_internal
{
// One native of the launcher's script API: its registration binds the dispatcher of its signature.
struct ApiEntry
{
  const char *name;
  void (*registerNative)(HSDORADIVVM v, const char *name);
};
// Test programs only: natives registered after the launcher's API, before the script is compiled.
void set_test_api(const ApiEntry *entries, int count);
// The launcher's own API rows, as registered (for tests that check the table as a whole).
const ApiEntry *api_entries(int &count);
} // namespace script_internal
