#pragma once

// "@loc:key@" references in texts replaced by the keys' localized texts.

#include <baseUtil/tab.h>

class String;
class IGenLoad;
class MemGeneralLoadCB;
class InPlaceMemLoadCB;

// Result of the latest substitution (no terminating NUL); each substitution replaces it.
extern Tab<char> localizedMem;

// Writes the text with every reference replaced into localizedMem. In safe mode a text holding a
// quote is replaced by its bare key.
void localizeString(String &text, bool safe_mode);

// Substitute configuration-block text and return a stream over the result. The stream owns its
// copy of the result (release it with delete). Texts are quoted and escaped as block text needs,
// so a translation can never add parameters, blocks or includes.
InPlaceMemLoadCB *localize_mem(MemGeneralLoadCB *src, bool safe_mode);
InPlaceMemLoadCB *localize_stream(IGenLoad *src, String *out = nullptr);
