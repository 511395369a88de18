// The element's state-code interpreter: registers, reads of global and material variables, constants
// gathered for registers 0 to 31 and sent in runs at the end, textures and buffers bound at once.
#include "scriptedShaderElement.h"
#include "shFunc.h"
#include "shaderDumpInfo.h"
#include "stateBlockStCode.h"

#include <3d/texMgr.h>
#include <drv3d/d3dBinding.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/transformMatrices.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <math/tmatrix4.h>

#include <stddef.h>
#include <string.h>
#include <algorithm>
#include <unordered_set>

using namespace shaderbindump;
using namespace shaderopcode;

namespace stcode_driver
{
namespace
{
bool get_globtm(TMatrix4 &m) { return d3d::getglobtm(m); }
bool get_tm(int which, TMatrix4 *m) { return d3d::gettm(which, m); }
const TMatrix4 &get_tm_cref(int which) { return d3d::gettm_cref(which); }
// The driver grows its vertex constant registers up to this many.
int max_vertex_consts() { return 4096; }
// Only setReg asks for this count, to drop a write past the end: a pixel constant in registers 32
// to 79 is sent and one at 80 is not.
unsigned stage_registers(unsigned stage) { return stage == d3d::STAGE_PS ? 80 : 4096; }
bool set_tex(unsigned stage, unsigned slot, BaseTexture *tex, bool use_sampler) { return d3d::set_tex(stage, slot, tex, use_sampler); }
bool set_const_buffer(unsigned stage, unsigned slot, Sbuffer *b, uint32_t ofs, uint32_t size)
{
  return d3d::set_const_buffer(stage, slot, b, ofs, size);
}
} // namespace

// The initialisers are positional, so their order has to follow the fields of Calls. A swap of two
// entries with the same signature would compile and misroute calls.
Calls driver_calls()
{
  return Calls{d3d::set_const, set_tex, d3d::set_buffer, set_const_buffer, get_globtm, get_tm, get_tm_cref, max_vertex_consts,
    stage_registers, d3d::set_program, d3d::draw_base, d3d::drawind_base, d3d::dispatch, d3d::dispatch_indirect};
}
// A mutable table: exec_stcode reaches the driver through it, so a replaced entry takes effect at
// the next instruction that uses it.
Calls calls = driver_calls();
} // namespace stcode_driver

namespace
{
using stcode_driver::calls;

constexpr unsigned STAGE_CS = 0, STAGE_PS = 1, STAGE_VS = 2;
constexpr uint32_t CACHED_REGS = 32;
constexpr uint32_t MAX_ARRAY_COUNT = 0xFFF; // the count field of a VPR_ARRAY word

// The rows outlive a run while the dirty masks are local to it, so a row left from an earlier run
// is not sent again unless the current code writes it.
alignas(16) float vs_cache[CACHED_REGS][4];
alignas(16) float ps_cache[CACHED_REGS][4];

// Codes whose division by zero was reported: each is listed once.
std::unordered_set<const uint32_t *> reported_div_codes;

const char *class_name(const ScriptedShaderElement &e) { return e.shClass && e.shClass->name.ptr ? e.shClass->name.ptr : ""; }

// Turns the mask into as few calls as possible by sending each stretch of neighbouring set bits at
// once. With dirty = 0x33 it sends registers 0 and 1, clears them to leave 0x30, then sends
// registers 4 and 5.
void send_dirty(unsigned stage, float (*cache)[4], uint32_t dirty)
{
  while (dirty)
  {
    // The loop condition matters here: __builtin_ctz has no defined result for 0.
    uint32_t first = (uint32_t)__builtin_ctz(dirty);
    uint32_t len = 0;
    // The bound is tested before the shift, because shifting a 32-bit value by 32 is undefined.
    while (first + len < CACHED_REGS && (dirty >> (first + len)) & 1)
      len++;
    calls.setConst(stage, first, cache[first], len);
    // A full run of 32 is handled apart for the same reason, as 1u << 32 is undefined. For first =
    // 4 and len = 2 the cleared bits are 0x30.
    dirty &= len == 32 ? 0 : ~(((1u << len) - 1) << first);
  }
}

// The register file of one run: maxRegCount slots plus four spare, bounds-checked.
struct Regs
{
  // Up to 256 registers live inside the object and spare a heap allocation. Since r may point into
  // this array, a Regs must not be copied: the copy would go on using the registers of its source.
  alignas(16) float small[256];
  std::vector<float> big;
  float *r;
  uint32_t n;

  explicit Regs(uint32_t count) : n(count)
  {
    if (count <= 256)
      r = small;
    else
    {
      big.resize(count);
      r = big.data();
    }
    // A register that is read before the code writes it gives 0, and as an object a null pointer.
    memset(r, 0, count * sizeof(float));
  }
  // The sum is 64-bit because function operands are full 32-bit words: in 32 bits, register
  // 0xFFFFFFFF plus 4 slots would wrap to 3 and pass.
  bool fits(uint32_t reg, uint32_t slots) const { return uint64_t(reg) + slots <= n; }
  float &f(uint32_t reg) { return r[reg]; }
  float *v(uint32_t reg) { return r + reg; }
  // A pointer takes two float slots and may start at an odd one, hence memcpy rather than a cast
  // that assumes 8-byte alignment. Callers check fits(reg, 2) first.
  void *obj(uint32_t reg) const
  {
    void *p;
    memcpy(&p, r + reg, sizeof(p));
    return p;
  }
  void setObj(uint32_t reg, void *p) { memcpy(r + reg, &p, sizeof(p)); }
};

// Callers in exec_stcode cast the result to void, which lets them report and leave in a single
// return statement.
bool report_bad(const ScriptedShaderElement &e, uint32_t o, uint32_t i)
{
  logerr("exec_stcode: bad operand of %s in shader '%s' (index=%d)", ShUtils::shcod_tokname((int)o), class_name(e), (int)i);
  return false;
}

// A comp below 0 stands for a scalar division, 0 to 3 for the component of a vector. The caller
// still has to replace the divisor itself, reported or not.
void report_div_zero(const ScriptedShaderElement &e, const Slice<uint32_t> &cod, const char *what, int comp, uint32_t i)
{
  // The key is the address of the code's first word, so a second zero divisor in the same code
  // stays silent even at another instruction.
  if (!reported_div_codes.insert(cod.data()).second)
    return;
  debug("shclass: %s", class_name(e));
  Slice<uint32_t> noMap{};
  ShUtils::shcod_dump(cod, &shBinDump.globVars, e.shClass ? &e.shClass->localVars : nullptr, e.code ? e.code->stVarMap : noMap, true);
  if (comp < 0)
    logerr("divide by zero [%s] while exec shader code. stopped at operand #%d", what, (int)i);
  else
    logerr("divide by zero [%s[%d]] while exec shader code. stopped at operand #%d", what, comp, (int)i);
}

// Byte offset of a captured global in a values buffer; 0 for one the pass does not capture.
int capture_offset(const ShaderCode::Passes *cp, uint32_t glob)
{
  for (const auto &c : cp->globVarCapture)
    if (c.globIdx == (int32_t)glob)
      return c.ofs;
  VES_ASSERT_FAIL("getValueIndex");
  return 0;
}

// Bytes a global read needs of its variable's value, by type.
bool global_readable(const Var &v, uint32_t o)
{
  // The type decides how many bytes may be read: a vector read copies 16, and the texture and
  // buffer reads take an object pointer out of a TexValue.
  switch (o)
  {
    case SHCOD_GET_GVEC: return v.type == SHVT_COLOR4 || v.type == SHVT_INT4;
    case SHCOD_GET_GTEX: return v.type == SHVT_TEXTURE;
    case SHCOD_GET_GBUF: return v.type == SHVT_BUFFER;
    default: return true; // every value has its first four bytes
  }
}
} // namespace

// Walks the words once, with instructions that own operand words advancing i past them. With
// values given, globals come from that captured buffer instead of the live variables. A bad
// operand ends the run at once: textures, buffers and directly sent constants are already out by
// then, while the gathered registers are not sent. Though const, it writes through its pointers: a
// texture entry in vars and the count of a SHCOD_VPR_ARRAY word.
void ScriptedShaderElement::exec_stcode(Slice<uint32_t> cod, const uint8_t *values, const ShaderCode::Passes *code_cp,
  bool &vpr_array_set) const
{
  // capture_offset reads the capture list through code_cp, so a values buffer is of no use without
  // it.
  VES_ASSERT(!values || code_cp);
  if (cod.empty())
    return;
  Regs R(shBinDump.maxRegCount + 4);
  uint32_t vsDirty = 0, psDirty = 0;
  const TMatrix4 *lview = nullptr, *wtm = nullptr;
  const uint32_t n = cod.size();
  uint32_t *c = cod.data();
  // Widening through uint16_t keeps a negative stored size from becoming a bound near 2^32.
  // Without code the size is 0, and each read of a material variable is then refused.
  const uint32_t varSize = code ? (uint32_t)(uint16_t)code->varSize : 0;

  // Low registers are kept until the end, so a later write to the same one replaces the earlier
  // and just the last value goes out. Higher registers are sent immediately and thus reach the
  // driver before the low ones, whatever their order in the code.
  auto setReg = [&](unsigned stage, uint32_t reg, const float *data) {
    float(*cache)[4] = stage == STAGE_VS ? vs_cache : ps_cache;
    uint32_t &dirty = stage == STAGE_VS ? vsDirty : psDirty;
    if (reg < CACHED_REGS)
    {
      memcpy(cache[reg], data, 16);
      dirty |= 1u << reg;
    }
    else if (reg < calls.stageRegisters(stage)) // past the stage's registers nothing is sent
      calls.setConst(stage, reg, data, 1);
  };

  for (uint32_t i = 0; i < n; i++)
  {
    const uint32_t w = c[i], o = op(w);
    // All operand layouts are decoded up front. A case uses those that belong to its opcode; the
    // others hold meaningless bits.
    const uint32_t P = getOp2p1(w), Q = getOp2p2(w), X = getOp3p1(w), Y = getOp3p2(w), Z = getOp3p3(w), H = getOp2p2_16(w);
    switch (o)
    {
      case SHCOD_GET_GVEC:
      case SHCOD_GET_GREAL:
      case SHCOD_GET_GTEX:
      case SHCOD_GET_GINT:
      case SHCOD_GET_GINT_TOREAL:
      case SHCOD_GET_GBUF:
      {
        uint32_t slots = o == SHCOD_GET_GVEC ? 4 : (o == SHCOD_GET_GTEX || o == SHCOD_GET_GBUF) ? 2 : 1;
        // The size test has to stay first, since global_readable is given the element at Q.
        if (Q >= shBinDump.globVars.v.size() || !R.fits(P, slots) || !global_readable(shBinDump.globVars.v[Q], o))
          return (void)report_bad(*this, o, i);
        const Var &v = shBinDump.globVars.v[Q];
        const uint8_t *src = values ? values + capture_offset(code_cp, Q) : (const uint8_t *)v.value.ptr;
        // A live TexValue is entered at its obj field. A captured texture or buffer is the bare
        // pointer, the form in which exec_dynvarcode appends it, so no offset is added there.
        if (!values && slots == 2)
          src += offsetof(TexValue, obj);
        // This opcode converts the number, so an integer 3 becomes 3.0f. The plain integer read
        // copies the bits unchanged.
        if (o == SHCOD_GET_GINT_TOREAL)
        {
          int32_t iv;
          memcpy(&iv, src, 4);
          R.f(P) = (float)iv;
        }
        else
          memcpy(R.v(P), src, slots * 4);
        break;
      }
      case SHCOD_IMM_REAL1:
      case SHCOD_IMM_SVEC1:
      {
        uint32_t slots = o == SHCOD_IMM_REAL1 ? 1 : 4;
        if (!R.fits(X, slots))
          return (void)report_bad(*this, o, i);
        // The word carries just the upper half of a float: 0x3F80 becomes 0x3F800000, which is
        // 1.0. Values that need the lower 16 mantissa bits use the longer immediate opcodes.
        uint32_t bits = H << 16;
        for (uint32_t k = 0; k < slots; k++)
          memcpy(R.v(X + k), &bits, 4);
        break;
      }
      case SHCOD_IMM_REAL:
      case SHCOD_IMM_VEC:
      {
        uint32_t slots = o == SHCOD_IMM_REAL ? 1 : 4;
        // The last operand is word i + slots and must lie inside the code: a vector immediate at
        // index 6 reads words 7 to 10 and needs at least 11 words.
        if (i + slots >= n || !R.fits(H, slots))
          return (void)report_bad(*this, o, i);
        memcpy(R.v(H), c + i + 1, slots * 4);
        // Just the operands are skipped here; the loop's own increment steps over the instruction
        // word.
        i += slots;
        break;
      }
      case SHCOD_GET_VEC:
      case SHCOD_GET_REAL:
      case SHCOD_GET_INT:
      case SHCOD_GET_INT_TOREAL:
      {
        uint32_t bytes = o == SHCOD_GET_VEC ? 16 : 4;
        // Q is a byte offset into vars, while P counts registers of four bytes.
        if (!vars || Q + bytes > varSize || !R.fits(P, bytes / 4))
          return (void)report_bad(*this, o, i);
        if (o == SHCOD_GET_INT_TOREAL)
        {
          int32_t iv;
          memcpy(&iv, vars + Q, 4);
          R.f(P) = (float)iv;
        }
        else
          memcpy(R.v(P), vars + Q, bytes);
        break;
      }
      case SHCOD_GET_TEX:
      {
        if (!vars || Q + sizeof(TexValue) > varSize || !R.fits(P, 2))
          return (void)report_bad(*this, o, i);
        TexValue t;
        memcpy(&t, vars + Q, sizeof(t));
        // An entry with neither an object nor a valid id leaves a null pointer in the register.
        if (!t.obj && t.id != BAD_TEXTUREID)
        {
          // taken on first use and kept in the entry; the element drops the reference
          t.obj = acquire_managed_tex(t.id);
          memcpy(vars + Q, &t, sizeof(t));
        }
        R.setObj(P, t.obj);
        break;
      }
      case SHCOD_VPR_CONST:
      case SHCOD_FSH_CONST:
        if (!R.fits(Q, 4))
          return (void)report_bad(*this, o, i);
        setReg(o == SHCOD_VPR_CONST ? STAGE_VS : STAGE_PS, P, R.v(Q));
        break;
      case SHCOD_TEXTURE:
      case SHCOD_TEXTURE_VS:
        if (!R.fits(Q, 2))
          return (void)report_bad(*this, o, i);
        calls.setTex(o == SHCOD_TEXTURE ? texStage : STAGE_VS, P, (BaseTexture *)R.obj(Q), true);
        break;
      case SHCOD_G_TM:
      {
        TMatrix4 m;
        switch (X)
        {
          case 0: calls.getGlobTm(m); break;
          case 1: calls.getTm(2, &m); break;
          case 2:
          {
            TMatrix4 v, p;
            calls.getTm(1, &v);
            calls.getTm(2, &p);
            m = v * p;
            break;
          }
          // Here continue goes on to the next instruction. A break would leave just the inner
          // switch and transpose a matrix that was not filled.
          default: VES_ASSERTF(false, "SHCOD_G_TM(%d, %d)", (int)X, (int)H); continue;
        }
        // After the transpose each register receives one column of m.
        TMatrix4 t = m.transpose();
        // The matrix is gathered only when all four rows fit, that is up to H = 28. From 29 on the
        // whole of it goes out in one call.
        if (H + 4 <= CACHED_REGS)
          for (uint32_t k = 0; k < 4; k++)
            setReg(STAGE_VS, H + k, t.m[k]);
        else
          calls.setConst(STAGE_VS, H, t.m, 4);
        break;
      }
      case SHCOD_VPR_ARRAY:
      {
        const int maxRegs = calls.maxVertexConsts();
        if ((int)P > maxRegs)
        {
          VES_FATAL("shader '%s' arrayStartIndex is %u, but hardware support only %d VPR constants", class_name(*this), P, maxRegs);
          return;
        }
        uint32_t count = Q;
        // A count of 0 stands for all registers from P up. For P = 10 that is 4086; for P = 0 it
        // is 4096, cut to 4095 because the twelve bits of the field would store 4096 as 0 again.
        if (count == 0)
        {
          count = std::min<uint32_t>(uint32_t(maxRegs) - P, MAX_ARRAY_COUNT);
          c[i] = (w & 0xFFFFF) | count << 20; // later runs take the count as stored
        }
        // The flag belongs to the caller, so of several codes run with the same flag the first
        // array instruction takes effect. It is set even when the element has no array.
        if (vpr_array_set)
          break;
        vpr_array_set = true;
        if (!vprArray || vprArrayLen <= 0)
          break;
        uint32_t cnt = std::min<uint32_t>(count, (uint32_t)vprArrayLen);
        if (P + cnt > CACHED_REGS)
          calls.setConst(STAGE_VS, P, vprArray, cnt);
        else
          for (uint32_t k = 0; k < cnt; k++)
            setReg(STAGE_VS, P + k, vprArray[k]);
        break;
      }
      case SHCOD_MUL_REAL:
      case SHCOD_DIV_REAL:
      case SHCOD_ADD_REAL:
      case SHCOD_SUB_REAL:
      {
        if (!R.fits(X, 1) || !R.fits(Y, 1) || !R.fits(Z, 1))
          return (void)report_bad(*this, o, i);
        // Both operands are read before the result is written, so the destination may be one of
        // them.
        float a = R.f(Y), b = R.f(Z);
        switch (o)
        {
          case SHCOD_MUL_REAL: R.f(X) = a * b; break;
          case SHCOD_ADD_REAL: R.f(X) = a + b; break;
          case SHCOD_SUB_REAL: R.f(X) = a - b; break;
          default:
            // A zero divisor is replaced by 1 and the run goes on with the dividend as result: 5 /
            // 0 gives 5. Negative zero compares equal and is treated alike.
            if (b == 0.f)
            {
              report_div_zero(*this, cod, "real", -1, i);
              b = 1.f;
            }
            R.f(X) = a / b;
            break;
        }
        break;
      }
      case SHCOD_GET_CHANNEL:
        if (!R.fits(X, 1) || !R.fits(Y + Z, 1))
          return (void)report_bad(*this, o, i);
        R.f(X) = R.f(Y + Z);
        break;
      case SHCOD_COPY_REAL:
        if (!R.fits(P, 1) || !R.fits(Q, 1))
          return (void)report_bad(*this, o, i);
        memcpy(R.v(P), R.v(Q), 4);
        break;
      case SHCOD_MUL_VEC:
      case SHCOD_DIV_VEC:
      case SHCOD_ADD_VEC:
      case SHCOD_SUB_VEC:
      {
        if (!R.fits(X, 4) || !R.fits(Y, 4) || !R.fits(Z, 4))
          return (void)report_bad(*this, o, i);
        // Working on copies lets the destination overlap a source, for example registers 2 to 5
        // written from 0 to 3.
        float a[4], b[4], out[4];
        memcpy(a, R.v(Y), 16);
        memcpy(b, R.v(Z), 16);
        for (int k = 0; k < 4; k++)
          switch (o)
          {
            case SHCOD_MUL_VEC: out[k] = a[k] * b[k]; break;
            case SHCOD_ADD_VEC: out[k] = a[k] + b[k]; break;
            case SHCOD_SUB_VEC: out[k] = a[k] - b[k]; break;
            default:
              // Components are handled one by one: {1, 2, 3, 4} / {2, 0, 1, 0} gives {0.5, 2, 3,
              // 4}.
              if (b[k] == 0.f)
              {
                report_div_zero(*this, cod, "color4", k, i);
                b[k] = 1.f;
              }
              out[k] = a[k] / b[k];
              break;
          }
        memcpy(R.v(X), out, 16);
        break;
      }
      case SHCOD_MAKE_VEC:
      {
        if (i + 1 >= n)
          return (void)report_bad(*this, o, i);
        // The second word holds two register numbers, so 0x00050004 reads z from register 4 and w
        // from register 5.
        uint32_t lo = c[i + 1] & 0xFFFF, hi = c[i + 1] >> 16;
        if (!R.fits(X, 4) || !R.fits(Y, 1) || !R.fits(Z, 1) || !R.fits(lo, 1) || !R.fits(hi, 1))
          return (void)report_bad(*this, o, i);
        float v[4] = {R.f(Y), R.f(Z), R.f(lo), R.f(hi)};
        memcpy(R.v(X), v, 16);
        i += 1;
        break;
      }
      case SHCOD_COPY_VEC:
        if (!R.fits(P, 4) || !R.fits(Q, 4))
          return (void)report_bad(*this, o, i);
        // memmove, because the two ranges of four may overlap.
        memmove(R.v(P), R.v(Q), 16);
        break;
      case SHCOD_LVIEW:
      case SHCOD_WTM:
      {
        if (Q >= 4 || !R.fits(P, 4))
          return (void)report_bad(*this, o, i);
        const TMatrix4 *&m = o == SHCOD_LVIEW ? lview : wtm;
        // The matrix is looked up on its first use in a run and the pointer kept, so reading its
        // other rows does not ask again.
        if (!m)
          m = &calls.getTmCref(o == SHCOD_LVIEW ? 4 : 0);
        memcpy(R.v(P), m->m[Q], 16);
        break;
      }
      case SHCOD_CALL_FUNCTION:
      {
        int ops = functional::getOpCount((int)X);
        int vec = functional::getValueType((int)X);
        // Z is the number of operand words present and has to cover what the function takes. A
        // negative count from getOpCount skips these checks and leaves the number to callFunction.
        if (ops >= 0 && ((int)Z < ops || i + Z >= n || !R.fits(Y, vec == 1 ? 4 : 1)))
          return (void)report_bad(*this, o, i);
        for (uint32_t k = 0; ops >= 0 && k < (uint32_t)ops; k++)
          if (!R.fits(c[i + 1 + k], 4)) // a vector argument reads four slots
            return (void)report_bad(*this, o, i);
        functional::callFunction((int)X, Y, c + i + 1, (char *)R.r);
        // Advances by the stored Z and not by ops, so surplus operand words are not executed as
        // instructions.
        i += Z;
        break;
      }
      case SHCOD_CULL:
      case SHCOD_COLORWRITE:
      case SHCOD_ZBIAS:
      case SHCOD_ZWRITE:
      case SHCOD_ZWRITE_IMM:
      case SHCOD_ZTEST:
      case SHCOD_SLOPEZBIAS:
      case SHCOD_NOBLEND:
      case SHCOD_BLEND:
      case SHCOD_NOABLEND:
      case SHCOD_ABLEND:
      case 48:
      case SHCOD_ATESTFUNC:
      case 50:
      case SHCOD_STENCIL_OFF: break; // render states belong to the recorders
      // Its second word must still be skipped, or it would be decoded as an instruction.
      case SHCOD_STENCIL_ON: i += 1; break;
      case SHCOD_INVERSE:
      {
        // Changes the sign in place and computes no reciprocal: a Q of 4 negates a vector, any
        // other value a single real.
        uint32_t slots = Q == 4 ? 4 : 1;
        if (!R.fits(P, slots))
          return (void)report_bad(*this, o, i);
        for (uint32_t k = 0; k < slots; k++)
          R.f(P + k) = -R.f(P + k);
        break;
      }
      case SHCOD_CS_CONST:
        if (!R.fits(Q, 4))
          return (void)report_bad(*this, o, i);
        calls.setConst(STAGE_CS, P, R.v(Q), 1);
        break;
      case SHCOD_BUFFER:
      case SHCOD_CONST_BUFFER:
      {
        uint32_t reg = getOpStageSlot_Reg(w);
        if (!R.fits(reg, 2))
          return (void)report_bad(*this, o, i);
        if (o == SHCOD_BUFFER)
          calls.setBuffer(getOpStageSlot_Stage(w), getOpStageSlot_Slot(w), (Sbuffer *)R.obj(reg));
        else
          calls.setConstBuffer(getOpStageSlot_Stage(w), getOpStageSlot_Slot(w), (Sbuffer *)R.obj(reg), 0, 0);
        break;
      }
      default:
        VES_FATAL("exec_stcode: illegal instruction %u %s (index=%d)", o, ShUtils::shcod_tokname((int)o), (int)i);
        return;
    }
  }
  // Reached only when the whole code ran; the early returns above leave out this flush.
  send_dirty(STAGE_PS, ps_cache, psDirty);
  send_dirty(STAGE_VS, vs_cache, vsDirty);
}

// Appends the values in instruction order with no padding, so an offset in the result is the sum
// of the sizes before it: a real after a vector starts at 16. Here the source is the first
// operand, not the second as in exec_stcode. Existing contents of out are kept, and a refused
// operand leaves what was appended before it.
void ScriptedShaderElement::exec_dynvarcode(Slice<uint32_t> cod, std::vector<uint8_t> &out) const
{
  const uint32_t varSize = code ? (uint32_t)(uint16_t)code->varSize : 0;
  // The source must not lie inside out, since the insertion may move its storage.
  auto append = [&](const void *p, size_t n) { out.insert(out.end(), (const uint8_t *)p, (const uint8_t *)p + n); };
  for (uint32_t i = 0; i < cod.size(); i++)
  {
    const uint32_t w = cod[i], o = op(w), P = getOp2p1(w);
    switch (o)
    {
      case SHCOD_GET_GVEC:
      case SHCOD_GET_GREAL:
      case SHCOD_GET_GINT:
      case SHCOD_GET_GINT_TOREAL:
      case SHCOD_GET_GTEX:
      case SHCOD_GET_GBUF:
      {
        if (P >= shBinDump.globVars.v.size() || !global_readable(shBinDump.globVars.v[P], o))
        {
          report_bad(*this, o, i);
          return;
        }
        const uint8_t *v = (const uint8_t *)shBinDump.globVars.v[P].value.ptr;
        if (o == SHCOD_GET_GVEC)
          append(v, 16);
        else if (o == SHCOD_GET_GTEX || o == SHCOD_GET_GBUF)
          append(v + offsetof(TexValue, obj), 8);
        else if (o == SHCOD_GET_GINT_TOREAL)
        {
          int32_t iv;
          memcpy(&iv, v, 4);
          float f = (float)iv;
          append(&f, 4);
        }
        else
          append(v, 4);
        break;
      }
      case SHCOD_GET_VEC:
      case SHCOD_GET_REAL:
      case SHCOD_GET_INT:
      case SHCOD_GET_TEX:
      case SHCOD_GET_INT_TOREAL:
      {
        // The range check covers the whole TexValue although just four bytes of it are appended.
        uint32_t bytes = o == SHCOD_GET_VEC ? 16 : o == SHCOD_GET_TEX ? sizeof(TexValue) : 4;
        if (!vars || P + bytes > varSize)
        {
          report_bad(*this, o, i);
          return;
        }
        if (o == SHCOD_GET_VEC)
          append(vars + P, 16);
        else if (o == SHCOD_GET_INT_TOREAL)
        {
          int32_t iv;
          memcpy(&iv, vars + P, 4);
          float f = (float)iv;
          append(&f, 4);
        }
        else
          append(vars + P, 4); // for a texture its id, not the pointer
        break;
      }
      case SHCOD_VPR_ARRAY:
      {
        int m = calls.maxVertexConsts() - (int)P;
        if (m < 0)
        {
          VES_FATAL("shader '%s' arrayStartIndex is %d, but hardware support only %d VPR constants", class_name(*this), (int)P,
            calls.maxVertexConsts());
          return;
        }
        // The block is a count, cnt rows and zero rows up to m, so it takes 4 + m * 16 bytes for
        // any cnt from 0 to m. With P = 6, m is 4090 and the block 65444 bytes.
        int32_t cnt = vprArray ? std::min(m, vprArrayLen) : 0;
        append(&cnt, 4);
        if (cnt > 0)
          append(vprArray, size_t(cnt) * 16);
        out.insert(out.end(), size_t(m - cnt) * 16, 0);
        break;
      }
      default:
        VES_FATAL("exec_dynvarcode: illegal instruction %u %s (index=%d)", o, ShUtils::shcod_tokname((int)o), (int)i);
        return;
    }
  }
}
