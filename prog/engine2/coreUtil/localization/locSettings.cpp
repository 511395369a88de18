// The application settings seen by the localization (through the kernel's settings hook).

#include "locPriv.h"

#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>

DataBlock *loc_get_settings_rw() { return vgs_get_settings ? vgs_get_settings() : nullptr; }
const DataBlock *loc_get_settings() { return loc_get_settings_rw(); }
