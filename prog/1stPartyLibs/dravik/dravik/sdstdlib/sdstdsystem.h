#pragma once
// The system library: environment, shell, clocks, dates, file removal and renaming.

#include <sdoradiv.h>

extern "C"
{
  SDInteger sdstd_register_systemlib(HSDORADIVVM v);
  // Stores the arguments as the array "__argv" of the root table.
  SDInteger sdstd_register_command_line_args(HSDORADIVVM v, int argc, char **argv);
}
