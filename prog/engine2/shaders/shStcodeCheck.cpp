// The load-time check of state code: register operands against the register file, global indices
// against the global list and instruction lengths against the code.
#include "stateBlockStCode.h"

using namespace shaderopcode;

// Walks the code one instruction at a time, checking operands first and length second. On failure
// it returns false with the reason in why; on success why is left untouched, and empty code
// passes.
bool shaderbindump::check_stcode_operands(const Slice<uint32_t> &cod, const ScriptedShadersBinDump &d, const char *&why)
{
  // Four slots are allowed beyond maxRegCount. With maxRegCount 10 the limit is 14, so a four-slot
  // vector may start at 10 but not at 11. The 64-bit sums keep a huge index from wrapping back
  // into range.
  const uint64_t regs = uint64_t(d.maxRegCount) + 4;
  const uint32_t n = cod.size();
  bool ok = true;
  // Only ever clears ok, so one bad operand among several is enough to fail the instruction.
  auto reg = [&](uint64_t r, uint32_t slots) {
    if (r + slots > regs)
      ok = false;
  };
  for (uint32_t i = 0; i < n && ok; i++)
  {
    const uint32_t w = cod[i], o = op(w);
    const uint32_t P = getOp2p1(w), Q = getOp2p2(w), X = getOp3p1(w), Y = getOp3p2(w), Z = getOp3p3(w), H = getOp2p2_16(w);
    uint32_t extra = 0;
    switch (o)
    {
      case SHCOD_GET_GVEC:
      case SHCOD_GET_GREAL:
      case SHCOD_GET_GTEX:
      case SHCOD_GET_GINT:
      case SHCOD_GET_GINT_TOREAL:
      case SHCOD_GET_GBUF:
      case SHCOD_SET_GVEC:
      case SHCOD_SET_GREAL:
      case SHCOD_SET_GINT:
        if (Q >= d.globVars.v.size())
        {
          why = "state code names an unknown global variable";
          return false;
        }
        reg(P, o == SHCOD_GET_GVEC || o == SHCOD_SET_GVEC ? 4 : (o == SHCOD_GET_GTEX || o == SHCOD_GET_GBUF) ? 2 : 1);
        break;
      case SHCOD_IMM_REAL1: reg(X, 1); break;
      case SHCOD_IMM_SVEC1: reg(X, 4); break;
      // extra counts the operand words that follow the instruction word.
      case SHCOD_IMM_REAL: reg(H, 1), extra = 1; break;
      case SHCOD_IMM_VEC: reg(H, 4), extra = 4; break;
      case SHCOD_GET_VEC:
      case SHCOD_LVIEW:
      case SHCOD_WTM: reg(P, 4); break;
      case SHCOD_GET_REAL:
      case SHCOD_GET_INT:
      case SHCOD_GET_INT_TOREAL: reg(P, 1); break;
      case SHCOD_GET_TEX: reg(P, 2); break;
      case SHCOD_VPR_CONST:
      case SHCOD_FSH_CONST:
      case SHCOD_CS_CONST: reg(Q, 4); break;
      case SHCOD_TEXTURE:
      case SHCOD_TEXTURE_VS:
      case SHCOD_BUFFER:
      case SHCOD_CONST_BUFFER: reg(Q, 2); break;
      case SHCOD_MUL_REAL:
      case SHCOD_DIV_REAL:
      case SHCOD_ADD_REAL:
      case SHCOD_SUB_REAL: reg(X, 1), reg(Y, 1), reg(Z, 1); break;
      // The channel is added to the source register, so Y = 6 with Z = 3 checks register 9.
      case SHCOD_GET_CHANNEL: reg(X, 1), reg(uint64_t(Y) + Z, 1); break;
      case SHCOD_COPY_REAL: reg(P, 1), reg(Q, 1); break;
      case SHCOD_MUL_VEC:
      case SHCOD_DIV_VEC:
      case SHCOD_ADD_VEC:
      case SHCOD_SUB_VEC: reg(X, 4), reg(Y, 4), reg(Z, 4); break;
      case SHCOD_MAKE_VEC:
        extra = 1;
        reg(X, 4), reg(Y, 1), reg(Z, 1);
        // The next word packs two register indices, low half and high half. If it is absent, the
        // length test below rejects the code.
        if (i + 1 < n)
          reg(cod[i + 1] & 0xFFFF, 1), reg(cod[i + 1] >> 16, 1);
        break;
      case SHCOD_COPY_VEC: reg(P, 4), reg(Q, 4); break;
      case SHCOD_CALL_FUNCTION:
        extra = Z;
        reg(Y, 1);
        for (uint32_t k = 0; k < Z && i + 1 + k < n; k++)
          reg(cod[i + 1 + k], 1);
        break;
      case SHCOD_COLORWRITE:
        // Bit 15 marks a register operand held in the low 15 bits: 0x8005 checks register 5, while
        // 0x000F checks none.
        if ((H & 0xFF00) && (H & 0x8000))
          reg(H & 0x7FFF, 1);
        break;
      case SHCOD_ZBIAS:
      case SHCOD_SLOPEZBIAS: reg(H, 1); break;
      case SHCOD_STENCIL_ON:
      case SHCOD_STATIC_BLOCK: extra = 1; break;
      case SHCOD_INVERSE: reg(P, Q == 4 ? 4 : 1); break;
      default: break; // the interpreters refuse what they do not run
    }
    if (!ok)
    {
      why = "state code names a register outside the register file";
      return false;
    }
    // The last operand word must lie inside the code: with n = 10, four extra words fit after
    // index 5 but not after 6.
    if (uint64_t(i) + extra >= n)
    {
      why = "a state code instruction is cut short";
      return false;
    }
    // Steps over the operand words so that they are not decoded as opcodes.
    i += extra;
  }
  return true;
}
