// Stand-ins for the start-up and diagnostics pieces that come later: no material or element exists yet,
// so a reload has nothing to rebuild, and no variant has been marked invalid.
#include "shadersBinaryData.h"
#include "shadersInternal.h"

bool shaders_internal::reload_shaders_materials(ScriptedShadersBinDump &) { return true; }

void shaderbindump::resetInvalidVariantMarks() {}
