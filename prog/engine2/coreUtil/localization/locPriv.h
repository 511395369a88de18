#pragma once

#include <coreUtil/locTable.h>
#include <coreUtil/initOnDemand.h>

class WinCritSec;
class StrTable;

namespace loc_priv
{
extern InitOnDemand<LocalizationTable, true> locTable;
extern InitOnDemand<WinCritSec, true> locCs;
extern StrTable locStrTable;
} // namespace loc_priv

// Keeps no old text when packing: every text outside the previous block is freed.
struct StrTblPred
{
  bool operator()(const char *) const { return false; }
};

// Frees the missing-key copies (shutdown).
void loc_shutdown_missing_keys();

// Settings block of the application, or null.
const DataBlock *loc_get_settings();
DataBlock *loc_get_settings_rw();
