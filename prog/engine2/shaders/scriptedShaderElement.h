#pragma once
// What state code needs of a scripted shader element: its class and code records, its variable block,
// its texture stage and the material's vertex constant array; and the driver calls the code makes.
#include "shadersBinaryData.h"

#include <stdint.h>
#include <vector>

class BaseTexture;
class Sbuffer;
struct TMatrix4;

class ScriptedShaderElement
{
public:
  const shaderbindump::ShaderClass *shClass = nullptr;
  const shaderbindump::ShaderCode *code = nullptr;
  uint8_t *vars = nullptr;        // code->varSize bytes
  unsigned texStage = 1;          // the pixel stage
  const float (*vprArray)[4] = nullptr; // the material's vertex constants
  int vprArrayLen = 0;

  // Runs dynamic state code: constants of registers 0 to 31 are gathered and sent at the end of the run.
  // The first VPR_ARRAY of a run sets vpr_array_set; while it is set VPR_ARRAY sends nothing.
  void exec_stcode(shaderbindump::Slice<uint32_t> cod, const uint8_t *values, const shaderbindump::ShaderCode::Passes *code_cp,
    bool &vpr_array_set) const;
  // Appends the current values of the variables that capture code reads.
  void exec_dynvarcode(shaderbindump::Slice<uint32_t> cod, std::vector<uint8_t> &out) const;
};

namespace stcode_driver
{
// The driver entry points state code calls; they start as the driver's own.
struct Calls
{
  bool (*setConst)(unsigned stage, unsigned first_reg, const void *data, unsigned num_regs);
  bool (*setTex)(unsigned stage, unsigned slot, BaseTexture *tex, bool use_sampler);
  bool (*setBuffer)(unsigned stage, unsigned slot, Sbuffer *buffer);
  bool (*setConstBuffer)(unsigned stage, unsigned slot, Sbuffer *buffer, uint32_t consts_offset, uint32_t consts_size);
  bool (*getGlobTm)(TMatrix4 &m);
  bool (*getTm)(int which, TMatrix4 *m);
  const TMatrix4 &(*getTmCref)(int which);
  // The device's vertex constant registers, and the registers of a stage.
  int (*maxVertexConsts)();
  unsigned (*stageRegisters)(unsigned stage);
};
extern Calls calls;
// The driver's own entry points.
Calls driver_calls();
} // namespace stcode_driver
