#pragma once

// The launcher's script machine as the application core sees it.

class DataBlock;

namespace script
{
bool init();
void shutdown();
// Calls a root-table function; a missing one is logged and leaves *result unchanged.
void run_function(const char *name);
void run_function(const char *name, bool *result);
void run_function(const char *name, bool *result, DataBlock *arg);
} // namespace script
