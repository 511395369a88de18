#pragma once
// A small regular-expression engine over byte strings that never backtracks into a finished
// alternative or repetition; the string library's regexp class is built on it.

#include <sdoradiv.h>
#include <sdoradiv/sdmem.h>

struct SDRex;

struct SDRexMatch
{
  const SDChar *begin;
  SDInteger len;
};

// Null on a malformed pattern, with the error text stored through error when it is not null.
SDRex *sdstd_rex_compile(SDAllocContextT *ctx, const SDChar *pattern, const SDChar **error);
void sdstd_rex_free(SDRex *exp);
SDBool sdstd_rex_match(SDRex *exp, const SDChar *text);
SDBool sdstd_rex_search(SDRex *exp, const SDChar *text, const SDChar **out_begin, const SDChar **out_end);
SDBool sdstd_rex_searchrange(SDRex *exp, const SDChar *text_begin, const SDChar *text_end, const SDChar **out_begin,
  const SDChar **out_end);
SDInteger sdstd_rex_getsubexpcount(SDRex *exp);
SDBool sdstd_rex_getsubexp(SDRex *exp, SDInteger n, SDRexMatch *subexp);
// Caps the node visits of each later match or search (0: no cap); an attempt over the cap fails.
void sdstd_rex_setstepbudget(SDRex *exp, SDInteger steps);
// Later matches and searches compare letters (ASCII) without regard to case.
void sdstd_rex_setignorecase(SDRex *exp, SDBool ignore);

// Deepest nesting of groups and alternatives a pattern may have.
constexpr SDInteger SDREX_MAX_DEPTH = 1000;
