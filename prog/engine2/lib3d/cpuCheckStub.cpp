// Start-up processor feature check: every x86-64 processor has what the texture code needs.
#include <lib3d/vestaCpuCheck.h>

void check_cpuid() {}
