#pragma once
// Diagnostics of the loaded dump: invalid-variant marks per class and the class and variable listings
// written to the debug log.
#include "shadersBinaryData.h"

#include <stdint.h>

namespace shaderbindump
{
// Adds the mark (a << 16 | b) to the class's set; true when it was not there before.
bool markInvalidVariant(int class_idx, uint16_t a, uint16_t b);
bool hasShaderInvalidVariants(int class_idx);
void dumpShaderInfo(const ShaderClass &cls);
void dumpVars(const VarList &vars);
// Class selected for debugging, null for none.
extern const ShaderClass *shClassUnderDebug;
} // namespace shaderbindump

namespace ShUtils
{
// Opcode name of a state-code word, "?" (and an error) for one without a name.
const char *shcod_tokname(int op);
const char *fsh_version(int level);
const char *channel_type_name(int type);
const char *channel_usage_name(int usage);
const char *shader_var_type_name(int type);
// Listing of a code to the debug log; the variable lists and map name the variables it reads.
void shcod_dump(const shaderbindump::Slice<uint32_t> &cod, const shaderbindump::VarList *globals,
  const shaderbindump::VarList *locals, const shaderbindump::Slice<uint32_t> &static_map, bool header = true);
} // namespace ShUtils

void debug_next_shader();
void debug_prev_shader();
