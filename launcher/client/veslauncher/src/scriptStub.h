#pragma once

// Stand-in for the launcher's script machine until the script VM and its launcher API land: the interface
// script "script.nut" must be present, but nothing runs it. Root functions are native functions that
// the program (or a test) registers here.

#include <functional>

class DataBlock;

namespace script_stub
{
typedef std::function<bool(DataBlock *arg)> RootFunction;
void set_root_function(const char *name, RootFunction fn);
void clear_root_functions();
} // namespace script_stub
