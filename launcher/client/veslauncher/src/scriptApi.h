#pragma once

// Entries of the launcher's script API: a native named for the script, bound through the direct-call
// dispatcher of its C signature (the function's address rides in the closure's one free variable).

#include "launcherScript.h"

#include <sdplus/sdplusCall.h>

namespace script_internal
{
template <auto F>
void register_native(HSDORADIVVM v, const char *name)
{
  SdPlus::RegisterFunction(v, F, name);
}
} // namespace script_internal
