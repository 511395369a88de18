// Block state code: the dynamic part acts on the driver at once, the static part is recorded into a
// shared state block that every later selection applies.
#include "shStateBlock.h"
#include "cachedStateBlock.h"
#include "scriptedShaderElement.h"
#include "shFunc.h"
#include "shaderDumpInfo.h"
#include "shadersInternal.h"
#include "stateBlockStCode.h"

#include <3d/texMgr.h>
#include <drv3d/d3dBinding.h>
#include <drv3d/sbuffer.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <math/tmatrix4.h>
#include <shaders/renderStates.h>
#include <shaders/shaderVars.h>

#include <string.h>
#include <algorithm>
#include <unordered_set>

using namespace shaderbindump;
using namespace shaderopcode;

// Runs state code either straight into driver calls or into a Recording that becomes a shared
// state block. exec_stcode splits a block's code at its length word: the static part is recorded
// once through record_into, remembered in block_init_code and applied on each run, then the
// dynamic part goes through run_words without a Recording. record_into stores textures and
// constants in the TexStates and ConstStates tables, reusing equal entries, and a block holds only
// indices into them plus a render state id. Elements record through the same path, with their own
// variable block and the dump's render state.
std::vector<ShaderStateBlock> ShaderStateBlock::blocks;
int ShaderStateBlock::deleted_blocks = 0;

namespace shaders_internal
{
// A block stores an index into all; the range found there gives the start and counts of its
// entries in data, pixel entries first, then vertex entries.
std::vector<StateRange> TexStates::all;
std::vector<int> TexStates::data;
std::vector<StateRange> ConstStates::all;
std::vector<Float4> ConstStates::data;
// Runs parallel to ConstStates::all by index, but may be shorter; null or a missing entry means
// the state has no buffer.
std::vector<Sbuffer *> ConstStates::allConstBuf;
// Holds the state block index for each block id, -1 while its static part has not been recorded.
std::vector<int> block_init_code;

namespace
{
Sbuffer *driver_static_cbuf(int elements)
{
  return d3d::create_vertex_sbuffer(16, elements, SBCF_BIND_CONSTANT | SBCF_CPU_ACCESS_WRITE | SBCF_DYNAMIC, 0, "staticCbuf");
}
} // namespace
// A replaceable pointer; elements counts 16-byte constants, not bytes.
Sbuffer *(*create_static_cbuf)(int elements) = driver_static_cbuf;

void size_block_init_code()
{
  // The table only grows: new entries start at -1 and existing recordings keep their index.
  if (shBinDump.blocks && block_init_code.size() < shBinDump.blockNames.size())
    block_init_code.resize(shBinDump.blockNames.size(), -1);
}
} // namespace shaders_internal

namespace
{
using namespace shaders_internal;
using stcode_driver::calls;

constexpr unsigned STAGE_CS = 0, STAGE_PS = 1, STAGE_VS = 2;
constexpr uint32_t VS_TEX_SLOTS = 16;
// In constant-buffer mode vertex constant numbers start here, so register 0x803 goes to
// vsConsts[3].
constexpr uint32_t CBUF_VS_BASE = 0x800;

// A recorder's range check: a failed one reports its condition and the write is skipped.
#define RANGE_OK(expr) ((expr) || [&] { VES_ASSERT(expr); return false; }())

// Codes whose division by zero was reported: each is listed once.
std::unordered_set<const uint32_t *> reported_div_codes;

// The register file of one run: maxRegCount slots plus four spare, bounds-checked.
struct Regs
{
  std::vector<float> r;
  explicit Regs(uint32_t count) : r(count, 0.f) {}
  // The sum is made in 64 bits because some register numbers are raw code words, and a value near
  // the 32-bit limit would wrap round and pass.
  bool fits(uint32_t reg, uint32_t slots) const { return uint64_t(reg) + slots <= r.size(); }
  float &f(uint32_t reg) { return r[reg]; }
  float *v(uint32_t reg) { return r.data() + reg; }
  // An object takes two 32-bit slots. It is copied bytewise because a register need not be aligned
  // for a pointer.
  void *obj(uint32_t reg) const
  {
    void *p;
    memcpy(&p, r.data() + reg, sizeof(p));
    return p;
  }
  void setObj(uint32_t reg, void *p) { memcpy(r.data() + reg, &p, sizeof(p)); }
};

// What a recording collects; textures as managed ids.
struct Recording
{
  uint32_t psTexCount = 0, vscCnt = 0, pscCnt = 0, pscBase = 0, vscBase = 0, psTexBase = 0;
  bool cbufMode = false;
  std::vector<int> psTex, vsTex = std::vector<int>(VS_TEX_SLOTS, BAD_TEXTUREID);
  std::vector<Float4> vsConsts, psConsts;
  // The lowest and highest vertex slot written; low above high means none was.
  int vsLow = VS_TEX_SLOTS, vsHigh = -1;
  shaders::RenderState rs = shaders::default_render_state();
  // An element's recording: its variable block is read, globals and matrices are not.
  uint8_t *elemVars = nullptr;
  uint32_t elemVarSize = 0;
  bool elem = false;
};

void report_div_zero(const char *block_name, const Slice<uint32_t> &cod, bool recording, const char *what, int comp, uint32_t i)
{
  char msg[256];
  if (comp < 0)
    snprintf(msg, sizeof(msg), "%s: divide by zero [%s] while exec shader code. stopped at operand #%d", block_name, what, (int)i);
  else
    snprintf(msg, sizeof(msg), "%s: divide by zero [%s[%d]] while exec shader code. stopped at operand #%d", block_name, what, comp,
      (int)i);
  // A recording logs each division by zero. Running code would repeat the message on every run, so
  // there it is reported once per code address, together with a dump of the code.
  if (recording)
  {
    logerr("%s", msg);
    return;
  }
  if (!reported_div_codes.insert(cod.data()).second)
    return;
  ShUtils::shcod_dump(cod, &shBinDump.globVars, nullptr, Slice<uint32_t>{}, true);
  logerr("%s", msg);
}

int glob_var_id(uint32_t glob)
{
  // The table index goes in the upper 16 bits and the name id below it: index 3 with name id 0x25
  // gives 0x00030025.
  return (int)(glob << 16 | shBinDump.globVars.v[glob].nameId);
}

// Toward zero; values no int holds (NaN, out of range) saturate instead of being undefined.
int to_int(float f)
{
  // Only NaN differs from itself.
  if (!(f == f))
    return 0;
  // The limit is 2^31 because INT32_MAX has no exact float form; the next float below 2^31 still
  // fits an int.
  if (f >= 2147483648.f)
    return INT32_MAX;
  if (f <= -2147483648.f)
    return INT32_MIN;
  return (int)f;
}

bool is_tex_var(const Var &v) { return v.type == SHVT_TEXTURE || v.type == SHVT_BUFFER; }

// Runs words [from, to) of a block's code. With rec the code is a static part being recorded: results go
// into the recording and what it may not do ends it (false). The dynamic part sends at once.
bool run_words(Slice<uint32_t> cod, uint32_t from, uint32_t to, Recording *rec, const char *block_name)
{
  // Registers start at zero for each run, so the dynamic part cannot see values the static part
  // computed.
  Regs R(shBinDump.maxRegCount + 4);
  const uint32_t *c = cod.data();
  // Both matrices are fetched at their first use and kept for the rest of the run.
  const TMatrix4 *lview = nullptr, *wtm = nullptr;
  auto illegal = [&](uint32_t o, uint32_t i) {
    if (rec && rec->elem)
      logerr("recordEmulatedStateBlock: illegal instruction %u %s (index=%d)", o, ShUtils::shcod_tokname((int)o), (int)i);
    else if (rec)
      logerr("%s: exec_stcode: illegal instruction %u %s (index=%d)", block_name, o, ShUtils::shcod_tokname((int)o), (int)i);
    else
      VES_FATAL("%s: exec_stcode: illegal instruction %u %s (index=%d)", block_name, o, ShUtils::shcod_tokname((int)o), (int)i);
    return false;
  };
  auto bad = [&](uint32_t o, uint32_t i) {
    logerr("%s: exec_stcode: bad operand of %s (index=%d)", block_name, ShUtils::shcod_tokname((int)o), (int)i);
    return false;
  };
  // Sends one vertex constant, or stores it at its place within the range the header declared.
  auto vsConst = [&](uint32_t reg, const float *v) {
    if (!rec)
      return (void)calls.setConst(STAGE_VS, reg, v, 1);
    const uint32_t ind = reg, vscBase = rec->cbufMode ? CBUF_VS_BASE : rec->vscBase, vscCnt = rec->vscCnt;
    if (RANGE_OK(ind >= vscBase && ind < vscBase + vscCnt))
      memcpy(rec->vsConsts[ind - vscBase].v, v, 16);
  };

  for (uint32_t i = from; i < to; i++)
  {
    // All operand layouts are decoded up front; the opcode decides which of these fields mean
    // something.
    const uint32_t w = c[i], o = op(w);
    const uint32_t P = getOp2p1(w), Q = getOp2p2(w), X = getOp3p1(w), Y = getOp3p2(w), Z = getOp3p3(w), H = getOp2p2_16(w);
    // This check comes before the main switch because the same opcodes are legal in a block's
    // static part.
    if (rec && rec->elem)
      switch (o)
      {
        // what an element's static code may not read or set
        case SHCOD_GET_GVEC:
        case SHCOD_GET_GREAL:
        case SHCOD_GET_GTEX:
        case SHCOD_GET_GINT:
        case SHCOD_GET_GINT_TOREAL:
        case SHCOD_G_TM:
        case SHCOD_LVIEW:
        case SHCOD_WTM:
        case SHCOD_SET_GVEC:
        case SHCOD_SET_GREAL:
        case SHCOD_SET_GINT: return illegal(o, i);
        default: break;
      }
    switch (o)
    {
      case SHCOD_GET_VEC:
      case SHCOD_GET_REAL:
      case SHCOD_GET_INT:
      case SHCOD_GET_INT_TOREAL:
      {
        // Local variables belong to an element, so block code has none to read.
        if (!rec || !rec->elem)
          return illegal(o, i);
        const uint32_t bytes = o == SHCOD_GET_VEC ? 16 : 4;
        // Q is a byte offset into the variable block, and the whole value must lie inside it.
        if (!rec->elemVars || uint64_t(Q) + bytes > rec->elemVarSize || !R.fits(P, bytes / 4))
          return bad(o, i);
        // The plain integer read keeps the bit pattern in the register; this one converts it, so 3
        // becomes 3.0.
        if (o == SHCOD_GET_INT_TOREAL)
        {
          int32_t iv;
          memcpy(&iv, rec->elemVars + Q, 4);
          R.f(P) = (float)iv;
        }
        else
          memcpy(R.v(P), rec->elemVars + Q, bytes);
        break;
      }
      case SHCOD_GET_TEX:
      {
        if (!rec || !rec->elem)
          return illegal(o, i);
        if (!rec->elemVars || uint64_t(Q) + sizeof(TexValue) > rec->elemVarSize || !R.fits(P, 2))
          return bad(o, i);
        TexValue t;
        memcpy(&t, rec->elemVars + Q, sizeof(t));
        // A non-null pointer means the reference was taken earlier. Storing the new pointer back
        // keeps a second recording from taking another one.
        if (!t.obj && t.id != BAD_TEXTUREID)
        {
          // taken as a draw would; the element drops it
          t.obj = acquire_managed_tex(t.id);
          memcpy(rec->elemVars + Q, &t, sizeof(t));
        }
        // recorded blocks keep the id, resolved when they are applied
        R.setObj(P, (void *)(intptr_t)t.id);
        break;
      }
      case SHCOD_GET_GBUF:
        // A recorded block has room for textures and constants only, so buffer opcodes are refused
        // while recording.
        if (rec)
          return illegal(o, i);
        [[fallthrough]];
      case SHCOD_GET_GVEC:
      case SHCOD_GET_GREAL:
      case SHCOD_GET_GTEX:
      case SHCOD_GET_GINT:
      case SHCOD_GET_GINT_TOREAL:
      {
        // A vector takes four slots, an object pointer two, anything else one.
        uint32_t slots = o == SHCOD_GET_GVEC ? 4 : (o == SHCOD_GET_GTEX || o == SHCOD_GET_GBUF) ? 2 : 1;
        if (Q >= shBinDump.globVars.v.size() || !R.fits(P, slots))
          return bad(o, i);
        const Var &v = shBinDump.globVars.v[Q];
        // Object opcodes must meet object variables and the others must not. The vector read also
        // insists on a four-component type, since it copies 16 bytes from the value.
        if ((slots == 2) != is_tex_var(v) || (o == SHCOD_GET_GVEC && v.type != SHVT_COLOR4 && v.type != SHVT_INT4))
          return bad(o, i);
        if (slots == 2)
        {
          const TexValue &tv = v.valRef<TexValue>();
          // recorded blocks keep the id, resolved when they are applied
          R.setObj(P, rec ? (void *)(intptr_t)tv.id : tv.obj);
        }
        else if (o == SHCOD_GET_GINT_TOREAL)
          R.f(P) = (float)v.valRef<int32_t>();
        else
          memcpy(R.v(P), v.value.ptr, slots * 4);
        break;
      }
      case SHCOD_IMM_REAL1:
      case SHCOD_IMM_SVEC1:
      {
        uint32_t slots = o == SHCOD_IMM_REAL1 ? 1 : 4;
        if (!R.fits(X, slots))
          return bad(o, i);
        // The operand is the upper half of a float's bits: 0x3F80 becomes 0x3F800000, which is
        // 1.0. The vector form writes it to four slots.
        uint32_t bits = H << 16;
        for (uint32_t k = 0; k < slots; k++)
          memcpy(R.v(X + k), &bits, 4);
        break;
      }
      case SHCOD_IMM_REAL:
      case SHCOD_IMM_VEC:
      {
        uint32_t slots = o == SHCOD_IMM_REAL ? 1 : 4;
        // The literal words follow the opcode and must end before to: a vector at index 10 uses
        // words 11 to 14, so to must be at least 15.
        if (i + slots >= to || !R.fits(H, slots))
          return bad(o, i);
        memcpy(R.v(H), c + i + 1, slots * 4);
        // Steps over the literals, which would otherwise be executed as opcodes.
        i += slots;
        break;
      }
      case SHCOD_SET_GVEC:
      case SHCOD_SET_GREAL:
      case SHCOD_SET_GINT:
      {
        // In a block's static part this assignment happens while recording; applying the recorded
        // block later does not repeat it.
        if (Q >= shBinDump.globVars.v.size() || !R.fits(P, o == SHCOD_SET_GVEC ? 4 : 1))
          return bad(o, i);
        int id = glob_var_id(Q);
        if (o == SHCOD_SET_GVEC)
          ShaderGlobal::set_color4(id, R.f(P), R.f(P + 1), R.f(P + 2), R.f(P + 3));
        else if (o == SHCOD_SET_GREAL)
          ShaderGlobal::set_real(id, R.f(P));
        else
          ShaderGlobal::set_int(id, to_int(R.f(P)));
        break;
      }
      case SHCOD_VPR_CONST:
      case SHCOD_FSH_CONST:
      {
        if (!R.fits(Q, 4))
          return bad(o, i);
        if (o == SHCOD_VPR_CONST)
          vsConst(P, R.v(Q));
        else if (!rec)
          calls.setConst(STAGE_PS, P, R.v(Q), 1);
        else
        {
          const uint32_t ind = P, pscBase = rec->pscBase, pscCnt = rec->pscCnt;
          if (RANGE_OK(ind >= pscBase && ind < pscBase + pscCnt))
            memcpy(rec->psConsts[ind - pscBase].v, R.v(Q), 16);
        }
        break;
      }
      // Recordings have no compute range, so this opcode is for the dynamic part only.
      case SHCOD_CS_CONST:
        if (rec)
          return illegal(o, i);
        if (!R.fits(Q, 4))
          return bad(o, i);
        calls.setConst(STAGE_CS, P, R.v(Q), 1);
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
          // An unknown selector is reported and the run goes on with the next word, unlike a bad
          // operand, which ends it.
          default: VES_ASSERTF(false, "SHCOD_G_TM(%d, %d)", (int)X, (int)H); continue;
        }
        // The transposed matrix fills four consecutive registers from H. A recording copies the
        // values, so the block keeps the matrix as it was at that moment.
        TMatrix4 t = m.transpose();
        if (!rec)
          calls.setConst(STAGE_VS, H, t.m, 4);
        else
          for (uint32_t k = 0; k < 4; k++)
            vsConst(H + k, t.m[k]);
        break;
      }
      case SHCOD_TEXTURE:
      case SHCOD_TEXTURE_VS:
      {
        if (!R.fits(Q, 2))
          return bad(o, i);
        if (!rec)
        {
          calls.setTex(o == SHCOD_TEXTURE ? STAGE_PS : STAGE_VS, P, (BaseTexture *)R.obj(Q), true);
          break;
        }
        // While recording, the register holds a managed id rather than a pointer, as the texture
        // reads above stored it.
        const int id = (int)(intptr_t)R.obj(Q);
        const int ind = (int)P;
        const int psTexBase = (int)rec->psTexBase, psTexCount = (int)rec->psTexCount, MAX_VS_TEX = 16;
        if (o == SHCOD_TEXTURE)
        {
          if (RANGE_OK(ind >= psTexBase && ind < psTexBase + psTexCount))
            rec->psTex[ind - psTexBase] = id;
        }
        else if (RANGE_OK(ind >= 0 && ind < MAX_VS_TEX))
        {
          rec->vsTex[P] = id;
          // Tracks the span of written slots, so that only this part of the sixteen is stored.
          rec->vsLow = std::min(rec->vsLow, (int)P);
          rec->vsHigh = std::max(rec->vsHigh, (int)P);
        }
        break;
      }
      case SHCOD_BUFFER:
      case SHCOD_CONST_BUFFER:
      {
        if (rec)
          return illegal(o, i);
        // Stage, slot and register are packed into the one opcode word.
        uint32_t reg = getOpStageSlot_Reg(w);
        if (!R.fits(reg, 2))
          return bad(o, i);
        if (o == SHCOD_BUFFER)
          calls.setBuffer(getOpStageSlot_Stage(w), getOpStageSlot_Slot(w), (Sbuffer *)R.obj(reg));
        else
          calls.setConstBuffer(getOpStageSlot_Stage(w), getOpStageSlot_Slot(w), (Sbuffer *)R.obj(reg), 0, 0);
        break;
      }
      case SHCOD_MUL_REAL:
      case SHCOD_DIV_REAL:
      case SHCOD_ADD_REAL:
      case SHCOD_SUB_REAL:
      {
        if (!R.fits(X, 1) || !R.fits(Y, 1) || !R.fits(Z, 1))
          return bad(o, i);
        float a = R.f(Y), b = R.f(Z);
        if (o == SHCOD_MUL_REAL)
          R.f(X) = a * b;
        else if (o == SHCOD_ADD_REAL)
          R.f(X) = a + b;
        else if (o == SHCOD_SUB_REAL)
          R.f(X) = a - b;
        else if (b != 0.f)
          R.f(X) = a / b;
        else
        {
          report_div_zero(block_name, cod, rec != nullptr, "real", -1, i);
          if (!rec) // the recorder leaves the register as it was
            R.f(X) = a;
        }
        break;
      }
      case SHCOD_MUL_VEC:
      case SHCOD_DIV_VEC:
      case SHCOD_ADD_VEC:
      case SHCOD_SUB_VEC:
      {
        if (!R.fits(X, 4) || !R.fits(Y, 4) || !R.fits(Z, 4))
          return bad(o, i);
        // Working on copies lets the result register overlap either operand.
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
              if (b[k] == 0.f)
              {
                report_div_zero(block_name, cod, rec != nullptr, "color4", k, i);
                // A zero divisor counts as 1 for its component alone: {6, 8, 4, 2} / {2, 0, 1, 1}
                // gives {3, 8, 4, 2}.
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
        if (i + 1 >= to)
          return bad(o, i);
        // The third and fourth source registers share the next word: 0x00070005 means register 5,
        // then register 7.
        uint32_t lo = c[i + 1] & 0xFFFF, hi = c[i + 1] >> 16;
        if (!R.fits(X, 4) || !R.fits(Y, 1) || !R.fits(Z, 1) || !R.fits(lo, 1) || !R.fits(hi, 1))
          return bad(o, i);
        // All four sources are read before the write, as the target may include one of them.
        float v[4] = {R.f(Y), R.f(Z), R.f(lo), R.f(hi)};
        memcpy(R.v(X), v, 16);
        i += 1;
        break;
      }
      case SHCOD_COPY_REAL:
        if (!R.fits(P, 1) || !R.fits(Q, 1))
          return bad(o, i);
        R.f(P) = R.f(Q);
        break;
      case SHCOD_COPY_VEC:
        if (!R.fits(P, 4) || !R.fits(Q, 4))
          return bad(o, i);
        // The two vectors may overlap, which memcpy does not allow.
        memmove(R.v(P), R.v(Q), 16);
        break;
      case SHCOD_GET_CHANNEL:
        if (!R.fits(X, 1) || !R.fits(Y + Z, 1))
          return bad(o, i);
        // Z selects a component of the vector that starts at register Y.
        R.f(X) = R.f(Y + Z);
        break;
      case SHCOD_INVERSE:
      {
        // A count of 4 negates a vector in place; any other value negates one register.
        uint32_t slots = Q == 4 ? 4 : 1;
        if (!R.fits(P, slots))
          return bad(o, i);
        for (uint32_t k = 0; k < slots; k++)
          R.f(P + k) = -R.f(P + k);
        break;
      }
      case SHCOD_LVIEW:
      case SHCOD_WTM:
      {
        // Q selects one of the four rows of the matrix.
        if (Q >= 4 || !R.fits(P, 4))
          return bad(o, i);
        const TMatrix4 *&m = o == SHCOD_LVIEW ? lview : wtm;
        if (!m)
          m = &calls.getTmCref(o == SHCOD_LVIEW ? 4 : 0);
        memcpy(R.v(P), m->m[Q], 16);
        break;
      }
      case SHCOD_CALL_FUNCTION:
      {
        // X is the function id, Y the result register and Z the number of operand words that
        // follow. Z may exceed what the function needs, but never fall short of it.
        int ops = functional::getOpCount((int)X);
        int vec = functional::getValueType((int)X);
        if (ops >= 0 && ((int)Z < ops || i + Z >= to || !R.fits(Y, vec == 1 ? 4 : 1)))
          return bad(o, i);
        if (ops < 0 && i + Z >= to)
          return bad(o, i);
        for (uint32_t k = 0; ops >= 0 && k < (uint32_t)ops; k++)
          if (!R.fits(c[i + 1 + k], 4))
            return bad(o, i);
        functional::callFunction((int)X, Y, c + i + 1, (char *)R.r.data());
        // Skips all Z operand words, including those the function did not use.
        i += Z;
        break;
      }
      case SHCOD_STENCIL_ON:
        if (i + 1 >= to)
          return bad(o, i);
        if (rec)
        {
          rec->rs.stencilFunc = X & 0xF;
          rec->rs.stencilRef = Y;
          // The three operations are coded one higher than the render state stores them: 1 becomes
          // 0.
          rec->rs.stencilFailOp = (Z - 1) & 0xF;
          rec->rs.stencilDepthFailOp = ((c[i + 1] & 0xFFFF) - 1) & 0xF;
          rec->rs.stencilPassOp = ((c[i + 1] >> 16) - 1) & 0xF;
        }
        // The second word is skipped in a dynamic run too, although nothing is set there.
        i += 1;
        break;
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
      case SHCOD_STENCIL_OFF:
      {
        if (!rec)
          break; // render states belong to the recorder
        shaders::RenderState &s = rec->rs;
        switch (o)
        {
          case SHCOD_CULL: s.cullMode = H & 3; break;
          case SHCOD_COLORWRITE:
            // With a zero upper byte one mask serves all eight targets: 7 becomes 0x77777777.
            // Otherwise the upper byte is the target number plus one: 0x0207 changes only target
            // 1, bits 4 to 7. With the top bit set, a register supplies the whole mask as raw
            // bits.
            if (!(H & 0xFF00))
              s.colorWriteMask = (H & 0xF) * 0x11111111u;
            else if (!(H & 0x8000))
            {
              uint32_t sh = (((H >> 8) - 1) & 7) * 4;
              s.colorWriteMask = (s.colorWriteMask & ~(0xFu << sh)) | (H & 0xF) << sh;
            }
            else if (R.fits(H & 0x7FFF, 1))
              memcpy(&s.colorWriteMask, R.v(H & 0x7FFF), 4);
            else
              return bad(o, i);
            break;
          case SHCOD_ZBIAS:
          case SHCOD_SLOPEZBIAS:
            if (!R.fits(H, 1))
              return bad(o, i);
            if (o == SHCOD_ZBIAS)
              s.depthBias = R.f(H) * -0.001f;
            else
              s.slopeDepthBias = -R.f(H);
            break;
          case SHCOD_ZWRITE:
          case SHCOD_ZWRITE_IMM: s.depthWrite = H != 0; break;
          case SHCOD_ZTEST: s.depthTest = H != 0; break;
          case SHCOD_NOBLEND: s.blendEnable = 0; break;
          case SHCOD_BLEND:
            s.blendEnable = 1;
            s.srcBlend = P & 0xF;
            s.dstBlend = Q & 0xF;
            break;
          case SHCOD_NOABLEND: s.separateAlphaBlend = 0; break;
          case SHCOD_ABLEND:
            s.separateAlphaBlend = 1;
            s.srcAlphaBlend = P & 0xF;
            s.dstAlphaBlend = Q & 0xF;
            break;
          // SHCOD_STENCIL_OFF is the one opcode that gets here; function 0 stands for no stencil
          // test.
          default: s.stencilFunc = 0; break;
        }
        break;
      }
      // These opcodes are accepted and do nothing; they take no extra words.
      case 48:
      case SHCOD_ATESTFUNC:
      case 50: break;
      default: return illegal(o, i);
    }
  }
  return true;
}

// The index of an equal range whose entries equal want, or a new one appended with them.
template <class T, class Eq>
uint16_t find_or_add(std::vector<StateRange> &all, std::vector<T> &data, StateRange r, const std::vector<T> &want, Eq eq)
{
  for (size_t k = 0; k < all.size(); k++)
  {
    const StateRange &a = all[k];
    // Counts and bases must match as well as entries, because equal data bound to other slots is a
    // different state.
    if (a.psCount != r.psCount || a.vsCount != r.vsCount || a.psBase != r.psBase || a.vsBase != r.vsBase)
      continue;
    bool same = a.start + want.size() <= data.size();
    for (size_t j = 0; same && j < want.size(); j++)
      same = eq(data[a.start + j], want[j]);
    if (same)
      return (uint16_t)k;
  }
  // The start is known only on an append, which is why the comparison above leaves it out.
  r.start = (uint32_t)data.size();
  data.insert(data.end(), want.begin(), want.end());
  all.push_back(r);
  // Blocks store these indices in 16 bits, so a table must not outgrow that range.
  return (uint16_t)(all.size() - 1);
}

int add_state_block(uint32_t render_state, uint16_t tex_state, uint16_t const_state)
{
  // Search and append share one lock, so two callers cannot both miss and add the same block
  // twice.
  lock_block_critsec();
  int id = -1;
  for (size_t k = 0; k < ShaderStateBlock::blocks.size() && id < 0; k++)
  {
    ShaderStateBlock &b = ShaderStateBlock::blocks[k];
    if (b.renderState == render_state && b.texState == tex_state && b.constState == const_state)
    {
      // The count stops at its maximum; wrapping to 0 would make apply take a block in use for a
      // deleted one.
      if (b.refCount < 0xFFFF)
        b.refCount++;
      id = (int)k;
    }
  }
  if (id < 0)
  {
    ShaderStateBlock::blocks.push_back({render_state, tex_state, const_state, 1});
    id = (int)ShaderStateBlock::blocks.size() - 1;
  }
  unlock_block_critsec();
  return id;
}

const char *block_name_of(int block_id)
{
  if (block_id < 0 || !shBinDump.blocks || (uint32_t)block_id >= shBinDump.blockNames.size())
    return "unknown block";
  return shBinDump.blockNames[shBinDump.blocks[block_id].nameIndex].ptr;
}
} // namespace

namespace
{
// Records static code (header first) into the shared tables. With dump_rs the block takes that record as
// its render state rather than the one the code built.
int record_into(Recording &rec, const uint32_t *cod, uint32_t count, const char *block_name, const shaders::RenderState *dump_rs)
{
  // Code shorter than the two header words yields 0 here, so neither word is read.
  const uint32_t opc_ = count >= 2 ? cod[0] : 0;
  auto getOp = [](uint32_t w) { return op(w); };
  // Failed recordings share one block without a render state, which apply passes over. The caller
  // still gets a valid index.
  if (!RANGE_OK(getOp(opc_) == SHCOD_STATIC_BLOCK))
    return add_state_block(ShaderStateBlock::NO_RENDER_STATE, 0, 0);
  rec.psTexCount = getOp3p1(cod[0]);
  rec.vscCnt = getOp3p2(cod[0]);
  rec.pscCnt = getOp3p3(cod[0]);
  // The second header word packs the bases bytewise: 0x00020804 means pixel constants from 4,
  // vertex constants from 8 and pixel textures from 2.
  rec.pscBase = cod[1] & 0xFF;
  rec.vscBase = (cod[1] >> 8) & 0xFF;
  rec.psTexBase = (cod[1] >> 16) & 0xFF;
  // Both bases at 0xFF with no pixel constants mark constant-buffer mode, where the vertex
  // constants go into a buffer instead of registers.
  rec.cbufMode = rec.pscBase == 0xFF && rec.vscBase == 0xFF && rec.pscCnt == 0;
  if (rec.cbufMode)
    rec.pscBase = 0;
  rec.psTex.assign(rec.psTexCount, BAD_TEXTUREID);
  rec.vsConsts.assign(rec.vscCnt, Float4{});
  rec.psConsts.assign(rec.pscCnt, Float4{});

  Slice<uint32_t> whole{const_cast<uint32_t *>(cod), count};
  // Execution starts behind the header, but indices in messages still count from the header's
  // first word.
  if (!run_words(whole, 2, count, &rec, block_name))
    return add_state_block(ShaderStateBlock::NO_RENDER_STATE, 0, 0);

  // Textures: the pixel slots, then the written range of vertex slots.
  StateRange tr{0, (uint8_t)rec.psTexCount, 0, (uint8_t)rec.psTexBase, (uint8_t)VS_TEX_SLOTS};
  std::vector<int> texIds = rec.psTex;
  if (rec.vsHigh >= 0)
  {
    // Unwritten slots inside the span are kept as BAD_TEXTUREID: writes to slots 3 and 5 give base
    // 3 and count 3, with slot 4 empty.
    tr.vsCount = uint8_t(rec.vsHigh - rec.vsLow + 1);
    tr.vsBase = (uint8_t)rec.vsLow;
    texIds.insert(texIds.end(), rec.vsTex.begin() + rec.vsLow, rec.vsTex.begin() + rec.vsHigh + 1);
  }
  uint16_t texState = find_or_add(TexStates::all, TexStates::data, tr, texIds, [](int a, int b) { return a == b; });

  // Uses the raw header bytes rather than rec.pscBase, which constant-buffer mode has set to 0.
  // The 0xFF pair must survive here to mark the mode in the table.
  StateRange cr{0, (uint8_t)rec.pscCnt, (uint8_t)rec.vscCnt, (uint8_t)(cod[1] & 0xFF), (uint8_t)((cod[1] >> 8) & 0xFF)};
  std::vector<Float4> consts = rec.psConsts;
  consts.insert(consts.end(), rec.vsConsts.begin(), rec.vsConsts.end());
  // The comparison is bitwise, so 0 and -0 are different constants and a NaN matches its own
  // pattern.
  uint16_t constState = find_or_add(ConstStates::all, ConstStates::data, cr, consts,
    [](const Float4 &a, const Float4 &b) { return memcmp(&a, &b, sizeof(a)) == 0; });

  if (rec.cbufMode)
  {
    auto &bufs = ConstStates::allConstBuf;
    if (bufs.size() <= constState)
      bufs.resize(constState + 1, nullptr);
    // Recordings with the same constants share one buffer, so it is made and filled only the first
    // time. After a failed creation the entry stays null and the next recording tries again.
    if (!bufs[constState])
    {
      Sbuffer *b = create_static_cbuf((int)rec.vscCnt);
      if (!b)
        logerr("Could not create Sbuffer for const buf.");
      else
      {
        void *p = nullptr;
        if (b->lock(0, rec.vscCnt * 16, &p, VBLOCK_WRITEONLY | VBLOCK_DISCARD) && p)
        {
          memcpy(p, rec.vsConsts.data(), rec.vscCnt * 16);
          b->unlock();
        }
        bufs[constState] = b;
      }
    }
  }

  shaders::RenderStateId rs = shaders::render_states::create(rec.rs);
  if (dump_rs)
  {
    // the code's own record is only checked against the dump's; its reference is not kept
    shaders::render_states::release(rs);
    rs = shaders::render_states::create(*dump_rs);
  }
  return add_state_block((uint32_t)rs, texState, constState);
}
} // namespace

int shaders_internal::record_state_block(const uint32_t *cod, uint32_t count, const char *block_name)
{
  // Each call takes a reference on the block it returns, including when an equal one already
  // existed. Global values are read now and frozen into the block.
  Recording rec;
  return record_into(rec, cod, count, block_name, nullptr);
}

int shaders_internal::record_elem_state_block(const uint32_t *cod, uint32_t count, uint8_t *vars, uint32_t var_size,
  const char *class_name, const shaders::RenderState &dump_rs)
{
  if (!cod || !count)
    return add_state_block(ShaderStateBlock::NO_RENDER_STATE, 0, 0); // no code: the caller has reported it
  Recording rec;
  rec.elem = true;
  // The variable block is written as well as read: texture reads store the pointers they acquire
  // in it.
  rec.elemVars = vars;
  rec.elemVarSize = var_size;
  return record_into(rec, cod, count, class_name, &dump_rs);
}

void ShaderStateBlock::apply() const
{
  if (refCount == 0)
  {
    // its textures and buffers may be gone
    logerr("trying to apply deleted/broken state block, refCount = %d", 0);
    return;
  }
  if (renderState == NO_RENDER_STATE)
    return; // a recording that failed: nothing to apply
  if (texState < TexStates::all.size())
  {
    const StateRange &t = TexStates::all[texState];
    for (uint32_t k = 0; k < uint32_t(t.psCount) + t.vsCount && t.start + k < TexStates::data.size(); k++)
    {
      const int id = TexStates::data[t.start + k];
      BaseTexture *tex = nullptr;
      // Only a texture somebody still holds is bound. Dead or empty entries bind null, which also
      // clears whatever the slot had before.
      if (id != BAD_TEXTUREID && get_managed_res_refcount(id) > 0)
      {
        tex = acquire_managed_tex(id); // live: this only reads the pointer
        release_managed_res(id);
      }
      // Entries past psCount belong to the vertex stage: with psCount 2, entry 3 goes to vertex
      // slot vsBase + 1.
      if (k < t.psCount)
        calls.setTex(STAGE_PS, t.psBase + k, tex, true);
      else
        calls.setTex(STAGE_VS, t.vsBase + (k - t.psCount), tex, true);
    }
  }
  if (constState < ConstStates::all.size())
  {
    const StateRange &c = ConstStates::all[constState];
    Sbuffer *buf = constState < ConstStates::allConstBuf.size() ? ConstStates::allConstBuf[constState] : nullptr;
    if (buf)
    {
      // Both stages see the buffer in the same slot, although it was filled from vertex constants.
      calls.setConstBuffer(STAGE_VS, 1, buf, 0, 0);
      calls.setConstBuffer(STAGE_PS, 1, buf, 0, 0);
    }
    else if (c.constBufMode())
    {
      const unsigned psCount = c.psCount, vsBase = c.vsBase, psBase = c.psBase;
      VES_ASSERTF(psCount != 0 || vsBase != 0xff || psBase != 0xff, "static_cbuf[%d]=null allConstBuf.count()=%d", (int)constState,
        (int)ConstStates::allConstBuf.size());
    }
    else
    {
      if (c.psCount)
        calls.setConst(STAGE_PS, c.psBase, ConstStates::data[c.start].v, c.psCount);
      // Vertex constants lie directly behind the pixel ones in data, hence the offset by psCount.
      if (c.vsCount)
        calls.setConst(STAGE_VS, c.vsBase, ConstStates::data[c.start + c.psCount].v, c.vsCount);
    }
  }
  shaders::render_states::set(shaders::RenderStateId(renderState));
}

void shaders_internal::exec_stcode(Slice<uint32_t> cod, int block_id)
{
  const uint32_t n = cod.size();
  if (!n)
    return;
  const char *name = block_name_of(block_id);
  uint32_t from = 0;
  if (op(cod[0]) == SHCOD_BLK_ICODE_LEN)
  {
    const uint32_t len = getOp2p2_16(cod[0]);
    // The length excludes its own word: a length of 6 makes words 1 to 6 static and starts the
    // dynamic part at 7, so at least 7 words are needed.
    if (uint64_t(len) + 1 > n)
    {
      logerr("%s: exec_stcode: static part of %u words is longer than the code", name, len);
      return;
    }
    // A static part without its header, or a call without a block id, is skipped and the dynamic
    // part still runs.
    if (len >= 2 && op(cod[1]) == SHCOD_STATIC_BLOCK && block_id >= 0)
    {
      size_block_init_code();
      if ((uint32_t)block_id < block_init_code.size())
      {
        // The reference is taken after the table was sized, since growing it would move the
        // entries.
        int &entry = block_init_code[block_id];
        // A failed recording also stores a valid index, so it is not tried again on every run.
        if (entry < 0)
          entry = record_state_block(cod.data() + 1, len, name);
        if ((uint32_t)entry < ShaderStateBlock::blocks.size())
          ShaderStateBlock::blocks[entry].apply();
      }
    }
    from = len + 1;
  }
  // The dynamic part runs after the static state is applied, so its constants and textures win
  // where both set the same slot. Code without a length word is dynamic from its first word.
  run_words(cod, from, n, nullptr, name);
}
