#pragma once
// State code: the opcodes of its words and the operand fields of the four word layouts.
#include "shadersBinaryData.h"

#include <stdint.h>

namespace shaderopcode
{
enum : uint32_t
{
  SHCOD_GET_GVEC = 0,
  SHCOD_GET_GREAL = 1,
  SHCOD_GET_GTEX = 2,
  SHCOD_GET_GINT = 3,
  SHCOD_GET_GINT_TOREAL = 4,
  SHCOD_IMM_REAL1 = 5,
  SHCOD_IMM_SVEC1 = 6,
  SHCOD_IMM_REAL = 7,
  SHCOD_IMM_VEC = 8,
  SHCOD_GET_VEC = 9,
  SHCOD_GET_REAL = 10,
  SHCOD_GET_TEX = 11,
  SHCOD_GET_INT = 12,
  SHCOD_GET_INT_TOREAL = 13,
  SHCOD_VPR_CONST = 14,
  SHCOD_FSH_CONST = 15,
  SHCOD_TEXTURE = 16,
  SHCOD_G_TM = 17,
  SHCOD_VPR_ARRAY = 18,
  SHCOD_MUL_REAL = 19,
  SHCOD_DIV_REAL = 20,
  SHCOD_ADD_REAL = 21,
  SHCOD_SUB_REAL = 22,
  SHCOD_GET_CHANNEL = 23,
  SHCOD_COPY_REAL = 24,
  SHCOD_MUL_VEC = 25,
  SHCOD_DIV_VEC = 26,
  SHCOD_ADD_VEC = 27,
  SHCOD_SUB_VEC = 28,
  SHCOD_MAKE_VEC = 29,
  SHCOD_COPY_VEC = 30,
  SHCOD_LVIEW = 31,
  SHCOD_WTM = 32,
  SHCOD_SET_GVEC = 33,
  SHCOD_SET_GREAL = 34,
  SHCOD_SET_GINT = 35,
  SHCOD_CALL_FUNCTION = 36,
  SHCOD_CULL = 37,
  SHCOD_COLORWRITE = 38,
  SHCOD_ZBIAS = 39,
  SHCOD_ZWRITE = 40,
  SHCOD_ZWRITE_IMM = 41,
  SHCOD_ZTEST = 42,
  SHCOD_SLOPEZBIAS = 43,
  SHCOD_NOBLEND = 44,
  SHCOD_BLEND = 45,
  SHCOD_NOABLEND = 46,
  SHCOD_ABLEND = 47,
  SHCOD_ATESTFUNC = 49,
  SHCOD_STENCIL_OFF = 51,
  SHCOD_STENCIL_ON = 52,
  SHCOD_INVERSE = 53,
  SHCOD_STATIC_BLOCK = 56,
  SHCOD_BLK_ICODE_LEN = 57,
  SHCOD_DIFFUSE = 58,
  SHCOD_EMISSIVE = 59,
  SHCOD_SPECULAR = 60,
  SHCOD_AMBIENT = 61,
  SHCOD_CS_CONST = 63,
  SHCOD_TEXTURE_VS = 64,
  SHCOD_BUFFER = 65,
  SHCOD_CONST_BUFFER = 66,
  SHCOD_GET_GBUF = 67,
};

inline uint32_t op(uint32_t w) { return w & 0xFF; }
// Layout A: two 12-bit fields.
inline uint32_t getOp2p1(uint32_t w) { return (w >> 8) & 0xFFF; }
inline uint32_t getOp2p2(uint32_t w) { return w >> 20; }
// Layout B: three 8-bit fields.
inline uint32_t getOp3p1(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t getOp3p2(uint32_t w) { return (w >> 16) & 0xFF; }
inline uint32_t getOp3p3(uint32_t w) { return w >> 24; }
// Layout C: an 8-bit and a 16-bit field.
inline uint32_t getOp2p1_8(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t getOp2p2_16(uint32_t w) { return w >> 16; }
// Layout D: driver stage, slot and a 12-bit field.
inline uint32_t getOpStageSlot_Stage(uint32_t w) { return (w >> 8) & 0x1F; }
inline uint32_t getOpStageSlot_Slot(uint32_t w) { return (w >> 13) & 0x7F; }
inline uint32_t getOpStageSlot_Reg(uint32_t w) { return w >> 20; }

// Word makers, as the compiler writes them.
inline uint32_t makeOp2(uint32_t o, uint32_t p, uint32_t q) { return o | (p & 0xFFF) << 8 | q << 20; }
inline uint32_t makeOp3(uint32_t o, uint32_t x, uint32_t y, uint32_t z) { return o | (x & 0xFF) << 8 | (y & 0xFF) << 16 | z << 24; }
inline uint32_t makeOp2_8_16(uint32_t o, uint32_t x, uint32_t h) { return o | (x & 0xFF) << 8 | h << 16; }
inline uint32_t makeOpStageSlot(uint32_t o, uint32_t s, uint32_t t, uint32_t q)
{
  return o | (s & 0x1F) << 8 | (t & 0x7F) << 13 | q << 20;
}
} // namespace shaderopcode

namespace shaderbindump
{
// Whether every register operand of a code lies inside the register file (the dump's maxRegCount plus
// four spare slots), every global it names exists and every instruction's further words are there;
// why names the first fault.
bool check_stcode_operands(const Slice<uint32_t> &cod, const ScriptedShadersBinDump &d, const char *&why);
} // namespace shaderbindump
