// Stand-in for the material rebuild that comes later: no material or element exists yet, so a reload has
// nothing to rebuild.
#include "shadersBinaryData.h"
#include "shadersInternal.h"

bool shaders_internal::reload_shaders_materials(ScriptedShadersBinDump &) { return true; }
