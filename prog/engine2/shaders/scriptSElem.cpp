// The element a material draws with: its variable block, the dynamic variant choice, the driver
// programs of its passes, its vertex declaration and its texture references.
#include "scriptedShaderElement.h"
#include "scriptSMat.h"
#include "shaderDumpInfo.h"
#include "shaderVariantInfo.h"
#include "shadersInternal.h"
#include "stateBlockStCode.h"
#include <3d/createTexFactory.h>
#include <3d/texMgr.h>
#include <baseUtil/tab.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverCommands.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/timestampDriver.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <memory/vestaMem.h>
#include <shaders/dynRender.h>
#include <shaders/shaderBlock.h>

#include <algorithm>
#include <new>
#include <string.h>

using namespace shaderbindump;
using namespace shaderopcode;

namespace
{
// Driver commands that let a driver supply a dump's shaders itself.
enum : int
{
  // The shader's index goes in and the handle comes back through the last pointer. A handle still
  // at -1 afterwards means the driver supplied nothing, and the shader is created from the dump's
  // code.
  CMD_GET_VS_FROM_DUMP = 50,
  CMD_GET_PS_FROM_DUMP = 51,
  CMD_GET_CS_FROM_DUMP = 52,
};
// Marks an fshId cell that holds a compute program, because pixel shaders and compute programs
// share that table. The bit is stripped before a handle is returned.
constexpr int32_t COMPUTE_FLAG = 0x10000000;
constexpr int MAX_COMPILED_CHANNELS = 64;

// Shader creation must not trap on the driver's own floating-point work.
struct NoFloatExceptions
{
  // The state found on entry decides what the destructor does. A nested guard sees exceptions
  // already off and leaves them off, so only the outermost one turns them on again.
  bool was = is_float_exceptions_enabled();
  NoFloatExceptions()
  {
    if (was) enable_float_exceptions(false);
  }
  ~NoFloatExceptions()
  {
    if (was) enable_float_exceptions(true);
  }
};

// The loader does not tie value offsets to the block's size: an entry that would write past it is refused.
bool fits(const ShaderCode &c, int ofs, int size, const char *what)
{
  // The end may touch the block's size but not pass it: with 32 bytes, a 16-byte value fits at
  // offset 16 and is refused at 20.
  if (ofs >= 0 && ofs + size <= c.varSize) return true;
  logerr("shader element: %s at offset %d does not fit the %d-byte variable block", what, ofs, (int)c.varSize);
  return false;
}

// Integers and reals take 4 bytes; colours and texture entries take 16.
int value_size(int type)
{
  return type == SHVT_INT || type == SHVT_REAL ? 4 : 16;
}

// Does no range check. Offsets must have passed fits first, as those collected in texOfs have.
TexValue &tex_at(uint8_t *vars, int ofs)
{
  return *reinterpret_cast<TexValue *>(vars + ofs);
}

// The stVarMap entry of a local variable: the maps are sorted by variable index in the low half.
const uint32_t *find_stvar(const ShaderCode &code, int idx)
{
  // Each word holds the byte offset in its high half and the variable index in its low half:
  // 0x00200005 puts variable 5 at byte 32. The binary search depends on the sorting, and an absent
  // variable gives null.
  const uint32_t *b = code.stVarMap.ptr, *e = b + code.stVarMap.size();
  const uint32_t *it = std::lower_bound(b, e, (uint32_t)idx, [](uint32_t w, uint32_t v) { return (w & 0xFFFF) < v; });
  return it != e && (*it & 0xFFFF) == (uint32_t)idx ? it : nullptr;
}

// The release needs the id the reference was taken under, so call this before changing t.id. The
// id itself stays, which lets acquireTexRefs take the texture again.
void drop_ref(TexValue &t)
{
  if (t.obj && t.id != -1) release_managed_res(t.id);
  t.obj = nullptr;
}

// Position of the class in the dump's array, or -1 for null or for a class that lies outside it.
int class_index(const ShaderClass *cls)
{
  return cls && cls >= shBinDump.classes.ptr && cls < shBinDump.classes.ptr + shBinDump.classes.size()
             ? int(cls - shBinDump.classes.ptr)
             : -1;
}
} // namespace

// Object and variable block share one allocation, with the block right behind the object. That is
// why the element is built by placement new and cannot be made with a plain new expression.
ScriptedShaderElement *ScriptedShaderElement::create(const ShaderCode &code, ScriptedShaderMaterial &m, const char *info)
{
  void *mem = memalloc(sizeof(ScriptedShaderElement) + (code.varSize > 0 ? code.varSize : 0));
  return new (mem) ScriptedShaderElement(code, m, info);
}

void ScriptedShaderElement::delRef()
{
  // Only the caller that brings the count to 0 sees 0, so the element is destroyed once. The
  // destructor is called by hand because the memory came from memalloc.
  if (__atomic_sub_fetch(&refCount, 1, __ATOMIC_SEQ_CST) == 0)
  {
    this->~ScriptedShaderElement();
    memfree_anywhere(this);
  }
}

ScriptedShaderElement::ScriptedShaderElement(const ShaderCode &c, ScriptedShaderMaterial &m, const char *info)
{
  code = &c;
  shClass = m.props.sclass;
  const char *cls_name = shClass ? shClass->name.ptr : "";
  vars = reinterpret_cast<uint8_t *>(this + 1);
  // Zeroing gives entries that are refused or skipped below a defined value.
  if (c.varSize > 0) memset(vars, 0, c.varSize);

  // The code is a list of pairs, a byte offset followed by an instruction word; an unpaired last
  // word is ignored. The check uses 16 bytes because each value written here, colour or texture
  // entry, has that size.
  for (uint32_t i = 0; i + 1 < c.initCode.size(); i += 2)
  {
    int ofs = (int)c.initCode[i];
    uint32_t w = c.initCode[i + 1];
    if (!fits(c, ofs, 16, "an init value")) continue;
    switch (op(w))
    {
    case SHCOD_TEXTURE:
    {
      int slot = (int)getOp2p1(w);
      // A slot beyond the material's array is treated like a texture that was not set.
      int id = slot < (int)(sizeof(m.props.textureIds) / sizeof(int)) ? m.props.textureIds[slot] : -1;
      if (id == -1)
      {
        // The replacement may be -1 as well. The entry then stays unset, and the message leaves
        // out the words about replacing.
        id = FileTextureFactory::self.getReplaceBadTexId();
        char ctx[256] = "";
        if (vgs_fill_fatal_context) vgs_fill_fatal_context(ctx, sizeof(ctx), true);
        logerr("texture[%d] not set for shader '%s' (%s)%s %s", slot, cls_name, info ? info : "",
               id != -1 ? " was replaced to missing" : "", ctx);
      }
      // Only the id is stored. The null object means no reference is held until acquireTexRefs
      // runs.
      tex_at(vars, ofs) = TexValue{id < 0 ? -1 : id, 0, nullptr};
      // Every texture entry must be listed here, since acquiring, releasing and replacing walk
      // this list and not the code again.
      texOfs.push_back(ofs);
      break;
    }
    case SHCOD_DIFFUSE:
      memcpy(vars + ofs, &m.props.diffuse, 16);
      break;
    case SHCOD_EMISSIVE:
      memcpy(vars + ofs, &m.props.emissive, 16);
      break;
    case SHCOD_SPECULAR:
      memcpy(vars + ofs, &m.props.specular, 16);
      break;
    case SHCOD_AMBIENT:
      memcpy(vars + ofs, &m.props.ambient, 16);
      break;
    default:
      VES_ASSERTF(0, "init opcode %u", op(w));
    }
  }

  for (uint32_t w : c.stVarMap)
  {
    int ofs = int(w >> 16), idx = int(w & 0xFFFF);
    if (!shClass || idx >= shClass->localVars.size()) continue;
    const Var &var = shClass->localVars.v[idx];
    // Public variables are not copied from the material here, so their bytes keep what the init
    // code or the zeroing left.
    if (var.isPublic || !fits(c, ofs, value_size(var.type), "a variable")) continue;
    switch (var.type)
    {
    case SHVT_INT:
      *reinterpret_cast<int *>(vars + ofs) = m.get_int_stvar(idx);
      break;
    case SHVT_REAL:
      *reinterpret_cast<float *>(vars + ofs) = m.get_real_stvar(idx);
      break;
    case SHVT_COLOR4:
    {
      Color4 v = m.get_color4_stvar(idx);
      memcpy(vars + ofs, &v, 16);
      break;
    }
    case SHVT_TEXTURE:
    {
      int id = m.get_tex_stvar(idx);
      tex_at(vars, ofs) = TexValue{id < 0 ? -1 : id, 0, nullptr};
      texOfs.push_back(ofs);
      break;
    }
    default:
      VES_ASSERTF(0, "variable type %d", var.type);
    }
  }

  // Both numbers of a pass follow one scheme: -1 is empty and is not prepared, -2 is wanted but
  // not made yet, and 0 or more is a finished program or state block. Passes without a shader
  // reference stay at -1.
  passes.assign(c.passes.size(), PassId{-1, -1});
  for (uint32_t i = 0; i < c.passes.size(); i++)
    if (c.passes[i].shRef[0].ptr)
    {
      __atomic_store_n(&passes[i].v, -2, __ATOMIC_SEQ_CST);
      __atomic_store_n(&passes[i].pr, -2, __ATOMIC_SEQ_CST);
    }

  bool bad = false, has_local = false;
  for (const VariantTable::IntervalBind &p : c.dynVariants.codePieces)
  {
    if (p.intervalId >= shBinDump.intervals.size())
    {
      VES_FATAL("invalid dynamic interval %d", p.intervalId);
      bad = true;
      break;
    }
    const Interval &iv = shBinDump.intervals[p.intervalId];
    const char *name = var_name(shBinDump, iv.nameId);
    // The low 14 bits hold the interval id and the top two the variable type, so interval 5 with
    // type 2 is stored as 0x8005. A null value pointer marks a global interval.
    VarMapEntry e{nullptr, uint16_t(p.intervalId & 0x3FFF), p.totalMul};
    if (iv.type == Interval::TYPE_LOCAL)
    {
      int vi = shClass ? shClass->localVars.findVar(iv.nameId) : -1;
      if (vi < 0)
      {
        VES_FATAL("[ERROR] variable '%s' not found in shader element", name);
        bad = true;
        break;
      }
      const uint32_t *mw = find_stvar(c, vi);
      if (!mw || !fits(c, int(*mw >> 16), value_size(shClass->localVars.v[vi].type), "a variable"))
      {
        VES_FATAL("[ERROR] value of variable '%s' not found in shader element", name);
        bad = true;
        break;
      }
      // Points into the variable block itself, so a value changed by update_stvar counts at the
      // next variant choice without touching this table.
      e.value = vars + (*mw >> 16);
      e.typeAndInterval |= uint16_t((shClass->localVars.v[vi].type & 3) << 14);
      has_local = true;
    }
    else if (iv.type == Interval::TYPE_GLOBAL)
    {
      int gi = shBinDump.globVars.findVar(iv.nameId);
      if (gi < 0)
      {
        VES_FATAL("[ERROR] global variable '%s' not found in shader element", name);
        bad = true;
        break;
      }
      e.typeAndInterval |= uint16_t((shBinDump.globVars.v[gi].type & 3) << 14);
    }
    else
    {
      VES_FATAL("invalid dynamic type=%d nameId/extType=%d", iv.type, iv.nameId);
      bad = true;
      break;
    }
    varMapTable.push_back(e);
  }
  // With global intervals alone the table adds nothing: the variant code can be summed straight
  // from the code pieces, which is the cheaper DYN_GLOBAL_ONLY path.
  if (!has_local) varMapTable.clear();

  // Registration happens for a broken element too, so the destructor can always undo it.
  shaders_internal::register_mat_elem(this);
  registered = true;

  if (bad)
  {
    // A variant table this element cannot read: every pass stays empty, nothing is drawn.
    varMapTable.clear();
    passes.assign(passes.size(), PassId{-1, -1});
    dynVariantOption = DYN_NONE;
    broken = true;
  }
  else if (c.dynVariants.codePieces.empty())
    dynVariantOption = DYN_NONE;
  else
    dynVariantOption = varMapTable.empty() ? DYN_GLOBAL_ONLY : COMPLEX_VARMAP;
}

ScriptedShaderElement::~ScriptedShaderElement()
{
  // The flag makes the teardown run once per construction.
  if (!registered) return;
  // Must come before the passes are cleared, because the ids of the state blocks to give back are
  // read from them.
  resetStateBlocks();
  passes.clear();
  for (int ofs : texOfs)
  {
    TexValue &t = tex_at(vars, ofs);
    if (t.obj)
    {
      drop_ref(t);
      t.id = -1;
    }
  }
  shaders_internal::unregister_mat_elem(this);
  registered = false;
  varMapTable.clear();
  texOfs.clear();
}

// Rebuilds the element at the same address, so pointers held by others stay valid. Reference
// count, texture stage and vertex declaration are carried over by hand because the constructor
// starts them afresh. Texture references are not: the new entries hold ids only, and
// acquireTexRefs has to run again.
void ScriptedShaderElement::recreateElem(const ShaderCode &c, ScriptedShaderMaterial &m)
{
  int rc = refCount, stage = (int)texStage, decl = vdecl;
  this->~ScriptedShaderElement();
  new (this) ScriptedShaderElement(c, m, "n/a");
  refCount = rc;
  texStage = (unsigned)stage;
  vdecl = decl;
}

// Each interval contributes its normalised value times its multiplier, and the sum is looked up in
// the variant table. With multipliers 1 and 3 and values 2 and 1 the code is 2 + 3 = 5. The result
// is a pass index, or -1 when nothing can be drawn; out_code is set in either case.
int ScriptedShaderElement::chooseDynamicVariant(unsigned &out_code) const
{
  const ShaderCode &c = *code;
  unsigned sum = 0;
  if (broken)
  {
    out_code = 0;
    return -1;
  }
  if (dynVariantOption == DYN_GLOBAL_ONLY)
  {
    // Without the table of global values each interval counts as 0.
    for (const VariantTable::IntervalBind &p : c.dynVariants.codePieces)
      sum += (globIntervalNormValues ? globIntervalNormValues[p.intervalId] : 0) * p.totalMul;
  }
  else if (dynVariantOption == COMPLEX_VARMAP)
  {
    for (const VarMapEntry &e : varMapTable)
    {
      unsigned iid = e.typeAndInterval & 0x3FFF, type = e.typeAndInterval >> 14;
      unsigned n;
      if (!e.value)
        n = globIntervalNormValues ? globIntervalNormValues[iid] : 0;
      else if (type == SHVT_TEXTURE)
        n = reinterpret_cast<const TexValue *>(e.value)->id != -1 ? 1 : 0;
      else
      {
        float v;
        if (type == SHVT_INT)
          v = (float)*reinterpret_cast<const int *>(e.value);
        else if (type == SHVT_REAL)
          v = *reinterpret_cast<const float *>(e.value);
        else
        {
          // A colour is judged by the mean of its first three components: 0.3, 0.6 and 0.9 give
          // 0.6. The fourth plays no part.
          const float *col = reinterpret_cast<const float *>(e.value);
          v = (col[0] + col[1] + col[2]) * 0.33333334f;
        }
        n = (unsigned)shBinDump.intervals[iid].normalizeValue(v);
      }
      sum += n * e.totalMul;
    }
  }
  else
  {
    // Without dynamic intervals there is only the first pass to choose.
    out_code = 0;
    return c.passes.size() ? 0 : -1;
  }
  out_code = sum;

  unsigned id = c.dynVariants.findVariant(sum);
  // An empty variant is a valid answer and stays silent, unlike a code the table does not know,
  // which is reported below.
  if (id == VARIANT_EMPTY) return -1;
  if (id == VARIANT_NONE)
  {
    int ci = class_index(shClass);
    int si = shClass ? int(code - shClass->code.ptr) : -1;
    // Read before the variant is marked, so that the mark made next does not count as an earlier
    // one. The long class dump is skipped when the class already had an invalid variant.
    bool had = ci >= 0 && hasShaderInvalidVariants(ci);
    if (ci >= 0 && markInvalidVariant(ci, uint16_t(si), uint16_t(sum)))
    {
      std::string text = std::string(shClass->name.ptr) + "/" + std::to_string(si);
      char head[64];
      snprintf(head, sizeof(head), "%p.dynamic variant %u not found (shader ", (const void *)this, sum);
      std::string msg = head + text + ")\n\nnormalized dynvariant:\n  " + decodeVariantStr(c.dynVariants.codePieces, sum) +
                        "\n\nin one of normalized statvariants:\n" + decodeStaticVariants(*shClass, unsigned(si)) +
                        "\n\nCheck for assumes/validVariants or render code conditions";
      logerr("%s", msg.c_str());
      if (!had) dumpShaderInfo(*shClass);
      VES_FATAL("%s", msg.c_str());
    }
    return -1;
  }
  VES_ASSERTF_RETURN(id < c.passes.size(), -1, "id>=0 && id < code.passes.count()");
  return (int)id;
}

// Copies one material variable into the block. A variable that this shader code does not use has
// no map entry and is ignored.
void ScriptedShaderElement::update_stvar(ScriptedShaderMaterial &m, int idx)
{
  const uint32_t *mw = find_stvar(*code, idx);
  if (!mw || !shClass || idx >= shClass->localVars.size()) return;
  int ofs = int(*mw >> 16);
  if (!fits(*code, ofs, value_size(shClass->localVars.v[idx].type), "a variable")) return;
  switch (shClass->localVars.v[idx].type)
  {
  case SHVT_INT:
    *reinterpret_cast<int *>(vars + ofs) = m.get_int_stvar(idx);
    break;
  case SHVT_REAL:
    *reinterpret_cast<float *>(vars + ofs) = m.get_real_stvar(idx);
    break;
  case SHVT_COLOR4:
  {
    Color4 v = m.get_color4_stvar(idx);
    memcpy(vars + ofs, &v, 16);
    break;
  }
  case SHVT_TEXTURE:
  {
    TexValue &t = tex_at(vars, ofs);
    int id = m.get_tex_stvar(idx);
    if (id < 0) id = -1;
    // An unchanged id keeps its reference. Otherwise the old texture is released under its old id
    // first, and the new one has no object until acquireTexRefs runs.
    if (t.id != id)
    {
      drop_ref(t);
      t.id = id;
    }
    break;
  }
  default:
    VES_ASSERTF(0, "variable type %d", shClass->localVars.v[idx].type);
  }
}

int ScriptedShaderElement::initVdecl() const
{
  CompiledShaderChannelId ch[MAX_COMPILED_CHANNELS];
  // The channels are converted into a fixed array on the stack, and at most 63 are accepted.
  VES_ASSERTF_RETURN(code->channel.size() < MAX_COMPILED_CHANNELS, -1, "code.channel.count() < MAX_COMPILED_CHANNELS");
  int n = (int)code->channel.size();
  convert_channel_code(code->channel.ptr, n, ch);
  return dynrender::addShaderVdecl(ch, n, -1, GenSlice<const uint64_t>());
}

// The declaration is made on first use and kept. A result of -1 is not remembered as a failure, so
// the next call tries again.
int ScriptedShaderElement::getEffectiveVDecl()
{
  if (vdecl == -1) vdecl = initVdecl();
  return vdecl;
}

// Programs are created together with the declaration, so a new one makes them stale. State blocks
// do not depend on it and are kept.
void ScriptedShaderElement::replaceVdecl(int decl)
{
  if (decl == vdecl) return;
  vdecl = decl;
  resetShaderPrograms();
}

void ScriptedShaderElement::resetShaderPrograms()
{
  // Only finished programs go back to -2. Passes at -1 are empty or failed and stay that way.
  for (PassId &p : passes)
    if (p.pr >= 0) __atomic_store_n(&p.pr, -2, __ATOMIC_SEQ_CST);
}

// Leaves the pass with a program or with -1, never at -2 unless the driver returns that, so a pass
// without a vertex program is reported once and not retried on each draw. A missing pixel shader
// alone is accepted.
void ScriptedShaderElement::preparePassProgram(int pass, const char *name)
{
  const ShaderCode::ShRef *ref = code->passes[pass].shRef[0].ptr;
  int vpr = ref && ref->vprId != ShaderCode::INVALID_FSH_VPR_ID ? get_vprog(ref->vprId, name) : -1;
  int fsh = ref && ref->fshId != ShaderCode::INVALID_FSH_VPR_ID ? get_fshader(ref->fshId, name) : -1;
  if (vpr == -1)
  {
    logerr("RENDERING INVALID VARIANT shader_class=%s variant=%d", shClass ? shClass->name.ptr : "", pass);
    __atomic_store_n(&passes[pass].pr, -1, __ATOMIC_SEQ_CST);
    VES_ASSERTF(fsh == -1, "vpr == BAD_VPROG && fsh == BAD_FSHADER");
    return;
  }
  int pr;
  {
    NoFloatExceptions nofe;
    pr = d3d::create_program(vpr, fsh, getEffectiveVDecl(), nullptr, 0);
  }
  VES_ASSERTF(pr != -1, "pass_id.pr != BAD_PROGRAM");
  __atomic_store_n(&passes[pass].pr, pr, __ATOMIC_SEQ_CST);
}

void ScriptedShaderElement::preCreateShaderPrograms()
{
  const char *name = shClass ? shClass->name.ptr : nullptr;
  for (int i = 0; i < (int)passes.size(); i++)
    if (passes[i].pr == -2) preparePassProgram(i, name);
}

// Decodes the first supported state word only. A null list, or one that starts with the end mark
// 0xFFFF, gives -1.
int ScriptedShaderElement::getSupportedBlock(int pass, int layer) const
{
  if (!code->suppBlocks.ptr || pass < 0 || (uint32_t)pass >= code->passes.size()) return -1;
  const uint16_t *l = code->suppBlocks.ptr[pass].ptr;
  if (!l || *l == 0xFFFF) return -1;
  return ShaderGlobal::decodeBlock(*l, layer);
}

// Both walks of the texture entries (init code and non-public texture variables) cover texOfs exactly.
void ScriptedShaderElement::acquireTexRefs()
{
  for (int ofs : texOfs)
  {
    TexValue &t = tex_at(vars, ofs);
    // Entries that already hold an object are passed over, so repeated calls do not pile up
    // references.
    if (!t.obj && t.id != -1) t.obj = acquire_managed_tex(t.id);
  }
}

// The ids survive, so acquireTexRefs can restore the references later. The result tells whether
// anything was held.
bool ScriptedShaderElement::releaseTexRefs()
{
  bool dropped = false;
  for (int ofs : texOfs)
  {
    TexValue &t = tex_at(vars, ofs);
    if (t.obj)
    {
      drop_ref(t);
      dropped = true;
    }
  }
  // recorded blocks were made from the textures
  if (dropped) resetStateBlocks();
  return dropped;
}

bool ScriptedShaderElement::replaceTexture(int old_id, int new_id)
{
  bool found = false;
  for (int ofs : texOfs)
  {
    TexValue &t = tex_at(vars, ofs);
    if (t.id != old_id) continue;
    found = true;
    // Equal ids leave the reference alone, but still count as found and still reset the state
    // blocks.
    if (old_id != new_id)
    {
      drop_ref(t);
      t.id = new_id < 0 ? -1 : new_id;
    }
  }
  if (found) resetStateBlocks();
  return found;
}

bool ScriptedShaderElement::hasTexture(int id) const
{
  for (int ofs : texOfs)
    if (tex_at(vars, ofs).id == id) return true;
  return false;
}

// Adds to what the caller already collected: ids present in the list are not added twice, and
// unset entries are left out.
void ScriptedShaderElement::gatherUsedTex(Tab<int> &ids) const
{
  for (int ofs : texOfs)
  {
    int id = tex_at(vars, ofs).id;
    if (id >= 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
}

void convert_channel_code(const ShaderChannelId *ch, int count, CompiledShaderChannelId *out)
{
  for (int i = 0; i < count; i++) out[i] = CompiledShaderChannelId{ch[i].t, ch[i].vbu, ch[i].vbui};
}

namespace shaderbindump
{
// The handle is kept in the dump's own table, so all elements that use this shader share it. An
// index out of range gives -1 without a message.
int get_vprog(int i, const char *name)
{
  VES_ASSERT_RETURN(d3d::is_inited(), -1);
  if (i < 0 || (uint32_t)i >= shBinDump.vprCode.size() || (uint32_t)i >= shBinDump.vprId.size()) return -1;
  int32_t &cell = shBinDump.vprId.ptr[i];
  if (cell != -1) return cell;
  {
    NoFloatExceptions nofe;
    d3d::driver_command(CMD_GET_VS_FROM_DUMP, &shBinDump, (void *)(intptr_t)i, &cell);
    if (cell == -1) cell = d3d::create_vertex_shader(shBinDump.vprCode[i].ptr);
  }
  if (cell == -1)
  {
    VES_FATAL("Cant create VS #%d: %s\nDriver3d error:\n%s", i, name ? name : "", d3d::get_last_error());
    return -1;
  }
  // Reached only when the shader was just obtained, so a shared shader carries the name of its
  // first user.
  if (name) d3d::driver_command(d3d::DRV3D_COMMAND_SET_VS_DEBUG_INFO, &cell, (void *)name, nullptr);
  return cell;
}

// Works like get_vprog, but on the table that pixel shaders share with compute programs.
int get_fshader(int i, const char *name)
{
  VES_ASSERT_RETURN(d3d::is_inited(), -1);
  if (i < 0 || (uint32_t)i >= shBinDump.fshCode.size() || (uint32_t)i >= shBinDump.fshId.size()) return -1;
  int32_t &cell = shBinDump.fshId.ptr[i];
  if (cell != -1) return cell;
  {
    NoFloatExceptions nofe;
    d3d::driver_command(CMD_GET_PS_FROM_DUMP, &shBinDump, (void *)(intptr_t)i, &cell);
    if (cell == -1) cell = d3d::create_pixel_shader(shBinDump.fshCode[i].ptr);
  }
  if (cell == -1)
  {
    VES_FATAL("Cant create PS #%d\nDriver3d error:\n%s", i, d3d::get_last_error());
    return -1;
  }
  if (name) d3d::driver_command(d3d::DRV3D_COMMAND_SET_PS_DEBUG_INFO, &cell, (void *)name, nullptr);
  return cell;
}

int get_compute_prg(int i)
{
  VES_ASSERT_RETURN(d3d::is_inited(), -1);
  if (i < 0 || (uint32_t)i >= shBinDump.fshCode.size() || (uint32_t)i >= shBinDump.fshId.size()) return -1;
  int32_t &cell = shBinDump.fshId.ptr[i];
  if (cell != -1)
  {
    // A filled cell without the flag belongs to a pixel shader and must not be handed out as a
    // compute program.
    VES_ASSERTF_RETURN(cell & COMPUTE_FLAG, -1, "shBinDump().fshId[i] & 0x10000000");
    return cell & ~COMPUTE_FLAG;
  }
  // The driver writes to a local, so the cell is filled only once the handle is known to be good
  // and the flag can go in with it.
  int h = -1;
  {
    NoFloatExceptions nofe;
    d3d::driver_command(CMD_GET_CS_FROM_DUMP, &shBinDump, (void *)(intptr_t)i, &h);
    if (h == -1) h = d3d::create_program_cs(shBinDump.fshCode[i].ptr);
  }
  if (h == -1)
  {
    VES_FATAL("Cant create CS program #%d\nDriver3d error:\n%s", i, d3d::get_last_error());
    return -1;
  }
  // A handle of 5 is stored as 0x10000005 and returned as 5.
  cell = h | COMPUTE_FLAG;
  return h;
}
} // namespace shaderbindump

namespace shaders_internal
{
// Fills the table of calls through which material code creates and drives its elements, so it has
// to run before the table is first used.
void install_mat_elem_hooks()
{
  MatElemHooks &h = mat_elem_hooks;
  // The material keeps the element it is handed: that is its reference.
  h.create = [](const ShaderCode &c, ScriptedShaderMaterial &m, const char *info)
  {
    ScriptedShaderElement *e = ScriptedShaderElement::create(c, m, info);
    e->addRef();
    return e;
  };
  h.addRef = [](ScriptedShaderElement *e) { e->addRef(); };
  h.delRef = [](ScriptedShaderElement *e) { e->delRef(); };
  h.acquireTexRefs = [](ScriptedShaderElement *e) { e->acquireTexRefs(); };
  h.updateStvar = [](ScriptedShaderElement *e, ScriptedShaderMaterial &m, int i) { e->update_stvar(m, i); };
  h.gatherUsedTex = [](ScriptedShaderElement *e, Tab<int> &ids) { e->gatherUsedTex(ids); };
  h.replaceTexture = [](ScriptedShaderElement *e, int o, int n) { return e->replaceTexture(o, n); };
  h.recreate = [](ScriptedShaderElement *e, const ShaderCode &c, ScriptedShaderMaterial &m) { e->recreateElem(c, m); };
  h.resetShaderPrograms = [](ScriptedShaderElement *e) { e->resetShaderPrograms(); };
}
} // namespace shaders_internal
