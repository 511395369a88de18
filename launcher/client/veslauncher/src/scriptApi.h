#pragma once

// Entries of the launcher's script API: a native named for the script, bound through the direct-call
// dispatcher of its C signature (the function's address rides in the closure's one free variable).

#include "launcherScript.h"

#include <sdplus/sdplusCall.h>

class String;

namespace script_internal
{
template <auto F>
void register_native(HSDORADIVVM v, const char *name)
{
  SdPlus::RegisterFunction(v, F, name);
}
} // namespace script_internal

// The one buffer of the API's string results: each call overwrites it and the binding copies the text
// at once, so native code calling two string natives in a row copies the first result first.
extern String retBuf;
// Copies text into retBuf and answers its text; "" (never null) when text is null or empty.
const char *ret_text(const char *text);
