#pragma once
// Variant codes as text, and the report of programs and variants of the loaded dump never used.
#include "shadersBinaryData.h"

#include <string>
#include <vector>

namespace shaderbindump
{
// Text decoders of variant codes for messages. Each call builds its own result.
std::string decodeVariantStr(const Slice<VariantTable::IntervalBind> &pieces, unsigned code);
std::vector<int> getVariantCodesForIdx(const VariantTable &table, unsigned variant);
std::string decodeStaticVariants(const ShaderClass &cls, unsigned variant);
// The unused-program and unused-variant report of one class, to the debug log.
void dumpUnusedVariants(const ShaderClass &cls);
} // namespace shaderbindump

// The unused-variant report of every class of the loaded dump.
void dump_unused_shader_variants();
