/*
 * Follows the pointers, indices and end marks of an accepted dump and adds up what it reads. It
 * goes from the flat tables to the blocks and then down through classes, codes and passes, using
 * ids from one table as indices into another. Most indices are used without a range check, because
 * a successful load is the precondition and a bad index is meant to show up as a bad read.
 */
#pragma once
// Reads every table of a loaded dump the way its users do, so a dump that the loader accepted but
// whose pointers reach outside its memory shows up under AddressSanitizer.
#include "shadersBinaryData.h"

#include <initializer_list>
#include <string.h>

namespace shdump_test
{
// The sum has no meaning of its own; callers run the walk for its reads.
inline uint64_t walk_dump(const ScriptedShadersBinDump &d)
{
  using namespace shaderbindump;
  uint64_t sum = 0;
  auto words = [&](const Slice<uint32_t> &s) {
    for (uint32_t w : s)
      sum += w;
  };
  for (auto &r : d.renderStates)
    sum += r.bytes[0] + r.bytes[23];
  for (auto *t : {&d.stcode, &d.vprCode, &d.fshCode})
    for (auto &s : *t)
      words(s);
  for (auto &iv : d.intervals)
    for (int i = 0; i < iv.boundCount; i++)
      sum += (uint64_t)iv.bounds.ptr[i];
  // strlen reads up to the terminator, so a name whose end lies outside the dump is noticed too.
  for (auto &n : d.varMap)
    sum += strlen(n.ptr);
  for (auto &v : d.globVars.v)
    sum += *(const uint8_t *)v.value.ptr + strlen(var_name(d, v.nameId));
  for (uint32_t g : d.gvMap)
    sum += d.globVars.v[g >> 16].type;
  for (uint32_t i = 0; i < d.blockNames.size(); i++)
  {
    sum += strlen(d.blockNames[i].ptr);
    const ShaderBlock &b = d.blocks[i];
    if (b.acceptedCodes.ptr)
      for (const uint16_t *c = b.acceptedCodes.ptr; *c != 0xFFFF; c++)
        sum += *c;
    // A negative codeIndex means the block has no code; any other value must be a valid stcode
    // index.
    if (b.codeIndex >= 0)
      words(d.stcode[b.codeIndex]);
  }
  auto table = [&](const VariantTable &t, uint32_t targets) {
    for (auto &p : t.codePieces)
      sum += d.intervals[p.intervalId].boundCount;
    for (uint16_t m : t.mapData)
      sum += m;
    (void)targets;
  };
  for (auto &cls : d.classes)
  {
    sum += strlen(cls.name.ptr) + (d.findShaderClass(cls.name.ptr) != nullptr);
    table(cls.stVariants, cls.code.size());
    for (auto &v : cls.localVars.v)
      sum += *(const uint8_t *)v.value.ptr;
    // Words are taken in pairs, the first being the index of a local. The i + 1 test leaves out an
    // odd last word and also copes with an empty list, where size() - 1 would wrap around.
    for (uint32_t i = 0; i + 1 < cls.initCode.size(); i += 2)
      sum += cls.localVars.v[cls.initCode[i]].type;
    for (auto &code : cls.code)
    {
      table(code.dynVariants, code.passes.size());
      // Runs the lookup for codes 0 to 63, whether or not the table's intervals can produce them.
      // The result may be a no-variant mark such as 0xFFFE, hence the comparison with the number
      // of passes before it is used as an index.
      for (uint32_t c = 0; c < 64; c++)
      {
        unsigned v = code.dynVariants.findVariant(c);
        if (v < code.passes.size())
          sum += code.passes[v].dynVarCode.size();
      }
      // The low half of a word is the local's index; the high half is its offset and is masked
      // off.
      for (uint32_t m : code.stVarMap)
        sum += cls.localVars.v[m & 0xFFFF].type;
      for (auto &ch : code.channel)
        sum += ch.t;
      words(code.initCode);
      for (uint32_t p = 0; p < code.passes.size(); p++)
      {
        const auto &pass = code.passes[p];
        for (auto &r : pass.shRef)
          if (r.ptr)
          {
            // 0xFFFF marks an absent part and must be skipped. Otherwise the same id indexes both
            // the program ids and the code, so both tables need an entry for it.
            if (r.ptr->vprId != 0xFFFF)
              sum += d.vprId[r.ptr->vprId] + d.vprCode[r.ptr->vprId].size();
            if (r.ptr->fshId != 0xFFFF)
              sum += d.fshId[r.ptr->fshId] + d.fshCode[r.ptr->fshId].size();
            if (r.ptr->stcodeId != 0xFFFF)
              words(d.stcode[r.ptr->stcodeId]);
            if (r.ptr->stblkcodeId != 0xFFFF)
              words(d.stcode[r.ptr->stblkcodeId]);
            if (r.ptr->renderStateId != 0xFFFF)
              sum += d.renderStates[r.ptr->renderStateId].bytes[1];
          }
        words(pass.dynVarCode);
        for (auto &c : pass.globVarCapture)
          sum += d.globVars.v[c.globIdx].type;
        // Either the whole table or the list of a single pass may be null.
        if (code.suppBlocks.ptr && code.suppBlocks.ptr[p].ptr)
          for (const uint16_t *c = code.suppBlocks.ptr[p].ptr; *c != 0xFFFF; c++)
            sum += *c;
      }
    }
  }
  return sum;
}
} // namespace shdump_test
