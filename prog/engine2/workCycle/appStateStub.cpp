// Application activity flag of the work cycle.
#include <workCycle/vestaWindowLayer.h>

bool vgs_app_active = true;
