#pragma once
// The compiler's entries as the embedding interface and the stream reader call them; the compiler fills them
// in when it is linked, so the VM core builds and runs without it.

#include "sdobject.h"

typedef bool (*SDCompileEntry)(SDVM *vm, SDLEXREADFUNC read, SDUserPointer up, const SDObject *bindings,
  const SDChar *sourcename, SDObjectPtr &out, bool raiseerror, bool lineinfo);
typedef const SDChar *(*SDPerpetuateEntry)(SDVM *vm, const SDChar *text);

// Null until the compiler is linked: compiling then fails with "no compiler".
extern SDCompileEntry sd_compiler_entry;
// Null until the compiler is linked: a loaded prototype then points at its own source-name string.
extern SDPerpetuateEntry sd_perpetuate_entry;
