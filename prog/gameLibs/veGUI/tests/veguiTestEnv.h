#pragma once
// What the host sets up before any GUI code runs: the kernel's case-folding tables.
#include <osApiWrappers/vestaLocalConv.h>

namespace vegui_test
{
inline const bool local_conv_ready = (vd_init_local_conv(), true);
}
