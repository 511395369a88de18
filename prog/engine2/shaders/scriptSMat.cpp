// Scripted shader materials: building the value record from a description, the variable cells, static
// variant selection and the element the material makes.
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shaderDumpInfo.h"
#include "shadersInternal.h"
#include "stateBlockStCode.h"

#include <3d/texMgr.h>
#include <3d/ves_resetDevice.h>
#include <baseUtil/genSlice.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dResource.h>
#include <drv3d/d3dTextures.h>
#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <ioSys/cfgReader.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <shaders/dynRender.h>

#include <stdio.h>
#include <string.h>
#include <new>
#include <vector>
#include <string>

using namespace shaderbindump;
using namespace shaderopcode;

namespace shaderbindump
{
// While this is negative, construct() leaves matPassNum at 1. Otherwise the value of this variable
// becomes the pass count, and set_int_param() compares ids with it to keep matPassNum in step with
// the cell.
int numMaterialPassesVarId = -1;
}
namespace shaders_internal
{
// Each entry is tested for null before it is called in this code, so materials also work with no
// hooks installed: make_elem() then returns null and changed variables stay in the cells only.
MatElemHooks mat_elem_hooks = {};
}

namespace
{
// One-shot switch: construct() clears it after reporting the first mismatch, so it has to be
// enabled again to catch another.
bool assert_on_vars = false;
bool diffuse_mipmaps_debug_enabled = false;

struct DebugMipmapTexRec
{
  BaseTexture *tex;
  int id;
  int w, h;
};
// Cache searched by width and height. It owns its textures until
// enable_diffuse_mipmaps_debug(false) unregisters and destroys them.
std::vector<DebugMipmapTexRec> dbg_mipmap_tex_list;

// The debug texture standing for the texture id: same size, flat colour per mip level. The id itself when
// the texture is not a 2D one or cannot be made.
int get_diffuse_mipmap_tex(int id)
{
  // Acquiring takes a reference that must be given back on every path that got a texture. Only the
  // size is needed, so it is released right after getinfo(), before the result is tested.
  BaseTexture *t = acquire_managed_tex(id);
  if (!t)
    return id;
  if (t->restype() != RES3D_TEX)
  {
    release_managed_res(id);
    return id;
  }
  TextureInfo ti;
  bool ok = t->getinfo(ti, 0);
  release_managed_res(id);
  if (!ok)
  {
    // A failed query during a device reset goes to the reset handler; in any other state it is
    // fatal.
    if (vesta_d3d_force_driver_mode_reset || d3d::device_lost(nullptr))
      d3derr_in_device_reset("Driver3d error");
    else
      VES_FATAL("%s:\n%s", "Driver3d error", d3d::get_last_error());
    return id;
  }
  // Textures of the same size share one debug texture, which also keeps the registered name, built
  // from the size alone, unique.
  for (const DebugMipmapTexRec &r : dbg_mipmap_tex_list)
    if (r.w == ti.w && r.h == ti.h)
      return r.id;

  char name[64];
  snprintf(name, sizeof(name), "*mipdbg@%dx%d", ti.w, ti.h);
  // Six levels, or the whole chain of a smaller texture: a level past 1x1 is not a valid image.
  int levels = 1;
  // Counts levels until both sides shift to zero or six is reached. A 4x4 texture gets 3 levels
  // (4, 2, 1), since 4 >> 3 is 0; an 8x2 one gets 4, because its longer side decides.
  while (levels < 6 && ((ti.w >> levels) || (ti.h >> levels)))
    levels++;
  BaseTexture *dt = d3d::create_tex(nullptr, ti.w, ti.h, 0, levels, name);
  if (!dt)
    return id;
  DebugMipmapTexRec rec{dt, register_managed_tex(name, dt), ti.w, ti.h};
  // Recorded before the levels are filled: if a lock fails and ends the loop, the texture is still
  // found by later lookups and destroyed with the others.
  dbg_mipmap_tex_list.push_back(rec);
  // Indexed by level, so the table must hold at least as many entries as the cap of six on the
  // level count above.
  static const uint32_t level_colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
  int w = ti.w, h = ti.h;
  for (int level = 0; level < levels; level++)
  {
    void *data = nullptr;
    int stride = 0;
    if (!dt->lockimg(&data, stride, level, 3) || !data)
      break;
    VES_ASSERT(stride >= w * 4);
    // Rows are stride bytes apart, which may be more than w * 4, so each row is filled on its own;
    // memset_dw counts 32-bit pixels, not bytes.
    for (int y = 0; y < h; y++)
      memset_dw((uint8_t *)data + intptr_t(y) * stride, (int)level_colors[level], w);
    dt->unlockimg();
    // Each side halves but stops at 1, as mip sizes do: 8x2 goes to 4x1, 2x1 and 1x1.
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return rec.id;
}
constexpr float ONE_THIRD = 0.33333334f;
constexpr int SCUSAGE_LIGHTMAP = 4;

const char *class_name_of(const ShaderClass *c) { return c ? c->name.ptr : "<sclass==null>"; }

// Cells are raw bytes that hold different types. Copying through memcpy avoids the alignment and
// aliasing trouble of a pointer cast.
template <class T>
T cell_get(const uint8_t *c)
{
  T v;
  memcpy(&v, c, sizeof(T));
  return v;
}
// Writes sizeof(T) bytes and leaves the rest of the cell alone. isEqual() compares whole cells, so
// the unused tail of an int or real cell has to stay as the zero fill left it.
template <class T>
void cell_set(uint8_t *c, const T &v)
{
  memcpy(c, &v, sizeof(T));
}

// Accepts a null class, because consistent() is false in that case too and callers come here on
// that result alone.
void log_count_mismatch(const ShaderMaterialProperties &p)
{
  logerr("%s: props.sclass->localVars.v.count()=%d != %d=props.stvar.count() Try to rebuild shaders or re-export assets.",
    class_name_of(p.sclass), p.sclass ? p.sclass->localVars.size() : 0, p.cellCount());
}

// Clears the texture cells before the init code runs, so a texture variable that no init
// instruction writes ends as BAD_TEXTUREID and not as a stale number.
void reset_texture_vars(ShaderMaterialProperties &p)
{
  const VarList &vars = p.sclass->localVars;
  for (int i = 0; i < vars.size() && i < p.cellCount(); i++)
    if (vars.v[i].type == SHVT_TEXTURE)
      cell_set<int32_t>(p.cell(i), BAD_TEXTUREID);
}

// Bit n is set when an init instruction of the class or of one of its variants reads texture slot
// n. Code comes in pairs, a destination and a word with the opcode in its low byte and the slot
// above it: slot 3 sets bit 3, giving mask 0x8.
uint32_t texture_mask(const ShaderClass &cls)
{
  uint32_t mask = 0;
  auto scan = [&](const Slice<uint32_t> &code) {
    for (uint32_t i = 0; i + 1 < code.size(); i += 2)
      if ((code[i + 1] & 0xFF) == SHCOD_TEXTURE)
        mask |= 1u << ((code[i + 1] >> 8) % 32);
  };
  scan(cls.initCode);
  for (const ShaderCode &c : cls.code)
    scan(c.initCode);
  return mask;
}
} // namespace

// ---- MaterialData

MaterialData::MaterialData()
{
  for (int &t : mtex)
    t = BAD_TEXTUREID;
}

// The strings are owned here and must have been allocated from strmem, as
// new_shader_material_by_name_optional() does with the script.
MaterialData::~MaterialData()
{
  strmem->free(matName);
  strmem->free(shaderClassName);
  strmem->free(scriptText);
}

// ---- ShaderMaterialProperties

ShaderMaterialProperties::ShaderMaterialProperties(const ShaderClass *cls, const MaterialData &m, uint8_t *cells)
{
  // Zeroes padding and the fields that are not assigned below, such as classNameOfs, so they hold
  // known values when construct() copies the record.
  memset((void *)this, 0, sizeof(*this));
  sclass = cls;
  uint32_t mask = texture_mask(*cls);
  // Ids in slots that no init code reads are dropped. Two materials that differ only in such
  // textures therefore compare equal in isEqual().
  for (int i = 0; i < 16; i++)
  {
    if (mask & (1u << i))
      textureIds[i] = m.mtex[i];
    else
    {
      textureIds[i] = BAD_TEXTUREID;
      if (m.mtex[i] != BAD_TEXTUREID)
        logwarn("%s: skip unused mtex[%d]=%d (%s), texMask=%04X", cls->name.ptr, i, m.mtex[i], get_managed_res_name(m.mtex[i]),
          mask);
    }
  }
  diffuse = m.diffuse;
  ambient = m.ambient;
  specular = m.specular;
  emissive = m.emissive;
  power = m.power;

  // The script is wrapped in a section of its own so that the reader can select it by name.
  // Without a script the section is empty and the getters below return the defaults stored in the
  // class.
  std::string text = "[q]\r\n";
  text += m.scriptText ? m.scriptText : "";
  text += "\r\n";
  CfgReader cfg;
  cfg.getdiv_text(text.data(), "q");

  const VarList &vars = cls->localVars;
  // The typed writes below may fill only part of a cell, and public variables are skipped
  // altogether. Zeroing first gives those bytes a fixed value.
  memset(cells, 0, size_t(vars.size()) * CELL_SIZE);
  stvar = {vars.size() ? cells : nullptr, (uint64_t)vars.size()};
  const ScriptedShadersBinDump &d = shBinDump;
  for (int i = 0; i < vars.size(); i++)
  {
    const Var &v = vars.v[i];
    // The cell of a public variable stays zero here, and neither the script nor the class default
    // is read for it; the init code may still write it.
    if (v.isPublic)
      continue;
    const char *name = var_name(d, v.nameId);
    uint8_t *c = cell(i);
    switch (v.type)
    {
      case SHVT_INT: cell_set<int32_t>(c, cfg.getint(name, v.valRef<int32_t>())); break;
      case SHVT_REAL: cell_set<float>(c, cfg.getreal(name, v.valRef<float>())); break;
      case SHVT_COLOR4: cell_set<Color4>(c, cfg.getcolor4(name, v.valRef<Color4>())); break;
      // A texture takes the stored default, never a script value. Its actual id normally comes
      // from the init code, through a slot in textureIds.
      case SHVT_TEXTURE: memcpy(c, v.value.ptr, CELL_SIZE); break;
      default: VES_ASSERT(0); break;
    }
  }
  // Must follow the filling of textureIds and the colours, which it reads, and the loop above, so
  // that its values replace script values and defaults in the cells it writes.
  execInitCode();
  flags = 0;
  matPassNum = 0;
  // The two flags have different sources: this one comes from the material description, the next
  // from the script. find_variant() reads both when it resolves mode intervals.
  if (m.materialFlags & MaterialData::FLAG_2SIDED)
    flags = FLAG_2SIDED;
  if (cfg.getbool("real_two_sided", false))
    flags |= FLAG_REAL2SIDED;
}

// Record and cells share one allocation, with the cells directly behind the record, so a single
// memfree_anywhere() releases both.
ShaderMaterialProperties *ShaderMaterialProperties::create(const ShaderClass *cls, const MaterialData &m)
{
  size_t n = cls ? cls->localVars.size() : 0;
  void *mem = midmem->alloc(sizeof(ShaderMaterialProperties) + n * CELL_SIZE);
  uint8_t *cells = (uint8_t *)mem + sizeof(ShaderMaterialProperties);
  return new (mem) ShaderMaterialProperties(cls, m, cells);
}

// Cell i belongs to variable i only while the counts match, so code that indexes both lists checks
// this first. A null class counts as inconsistent.
bool ShaderMaterialProperties::consistent() const { return sclass && (uint64_t)sclass->localVars.size() == stvar.cnt; }

// Copies textures and colours of the record into the cells named by the init code of the class.
// Returns the cell fed from texture slot 0, the last one if there are several, or -1. Running it
// again overwrites whatever a setter put into those cells.
int ShaderMaterialProperties::execInitCode()
{
  int result = -1;
  const Slice<uint32_t> &code = sclass->initCode;
  for (uint32_t i = 0; i + 1 < code.size(); i += 2)
  {
    int dest = (int)code[i];
    uint32_t word = code[i + 1];
    // A malformed dump may name a cell past the record: nothing is written there.
    if (dest < 0 || dest >= cellCount())
    {
      VES_ASSERTF(0, "init code writes cell %d of %d", dest, cellCount());
      continue;
    }
    uint8_t *c = cell(dest);
    switch (word & 0xFF)
    {
      case SHCOD_TEXTURE:
      {
        unsigned slot = (word >> 8) & 0xFFF;
        // A slot beyond the 16 entries of textureIds leaves the cell unchanged.
        if (slot >= 16)
        {
          VES_ASSERTF(0, "texture slot %u", slot);
          break;
        }
        int id = textureIds[slot];
        if (slot == 0)
        {
          // Only the cell receives the debug id; textureIds keeps the real one, so running this
          // code again with the switch off restores the texture.
          if (diffuse_mipmaps_debug_enabled && id != BAD_TEXTUREID)
            id = get_diffuse_mipmap_tex(id);
          result = dest;
        }
        cell_set<int32_t>(c, id);
        break;
      }
      case SHCOD_DIFFUSE: cell_set<Color4>(c, diffuse); break;
      case SHCOD_EMISSIVE: cell_set<Color4>(c, emissive); break;
      case SHCOD_SPECULAR: cell_set<Color4>(c, specular); break;
      case SHCOD_AMBIENT: cell_set<Color4>(c, ambient); break;
      default: VES_ASSERT(0 && "unsupported"); break;
    }
  }
  return result;
}

bool ShaderMaterialProperties::isEqual(const ShaderMaterialProperties &o) const
{
  // The second test compares four colours and the power as one block of 4 * 16 + 4 = 68 bytes.
  // This relies on diffuse, ambient, specular, emissive and power lying next to each other, so the
  // fields must not be reordered or separated.
  if (sclass != o.sclass || memcmp(&diffuse, &o.diffuse, sizeof(Color4) * 4 + sizeof(float)) != 0 ||
      memcmp(textureIds, o.textureIds, sizeof(textureIds)) != 0 || flags != o.flags || stvar.cnt != o.stvar.cnt)
    return false;
  if (!stvar.cnt || memcmp(stvar.ptr, o.stvar.ptr, stvar.cnt * CELL_SIZE) == 0)
    return true;
  // The cells differ somewhere. A difference in a texture variable is forgiven, since the ids in
  // the slots were already found equal; in a cell of another type it makes the records unequal.
  for (int i = 0; i < cellCount(); i++)
  {
    bool tex = sclass && i < sclass->localVars.size() && sclass->localVars.v[i].type == SHVT_TEXTURE;
    if (!tex && memcmp(cell(i), o.cell(i), CELL_SIZE) != 0)
      return false;
  }
  return true;
}

String ShaderMaterialProperties::getInfo() const
{
  String s(0, "'%s' ", class_name_of(sclass));
  for (int i = 0; i < 3; i++)
    s.aprintf(0, "%d='%s' ", textureIds[i], get_managed_res_name(textureIds[i]));
  s.aprintf(0, "f=%d ", (int)(int16_t)flags);
  if (sclass)
  {
    const VarList &vars = sclass->localVars;
    for (int i = 0; i < cellCount() && i < vars.size(); i++)
    {
      s.aprintf(0, "%s=", var_name(shBinDump, vars.v[i].nameId));
      const uint8_t *c = cell(i);
      switch (vars.v[i].type)
      {
        case SHVT_INT: s.aprintf(0, "(%d) ", cell_get<int32_t>(c)); break;
        case SHVT_REAL: s.aprintf(0, "(%.4f) ", cell_get<float>(c)); break;
        case SHVT_COLOR4: s.aprintf(0, "(%~c4) ", cell_get<Color4>(c)); break;
        case SHVT_TEXTURE: s.aprintf(0, "(%d) ", cell_get<int32_t>(c)); break;
        default: break;
      }
    }
  }
  s.aprintf(0, "[(%~c4) (%~c4) (%~c4) (%~c4) pow=%g]", diffuse, ambient, specular, emissive, power);
  return s;
}

// Looks the class up again by name after the dump has changed. The cells are neither moved nor
// resized, so a changed variable count is only logged here; ScriptedShaderMaterial::recreateMat()
// then rebuilds them through construct(). If the name is not found, sclass keeps its old value.
void ShaderMaterialProperties::recreateMat()
{
  const char *name = sclass ? sclass->name.ptr : "";
  // The name lives in the old dump, which stays intact while the new one is looked up.
  const ShaderClass *c = shBinDump.findShaderClass(name);
  if (!c)
  {
    VES_FATAL("shader <%s> not found!", name);
    return;
  }
  sclass = c;
  if (!consistent())
    log_count_mismatch(*this);
}

// Turns a record read from a file into a usable one in place: offsets become pointers and texture
// indices become ids. The cells stay inside the blob, so base must outlive the record or a
// material must be built from it first. Returns false for bad offsets or an unknown class.
bool ShaderMaterialProperties::patchData(void *base, uint32_t base_size, const int *tex_ids, int tex_count)
{
  uint8_t *b = (uint8_t *)base;
  int32_t count;
  uint32_t ofs;
  // The stored cell offset and count are read from fixed byte positions 144 and 148, so a change
  // in the layout of this struct breaks the loading of existing data.
  memcpy(&ofs, (uint8_t *)this + 144, 4);
  memcpy(&count, (uint8_t *)this + 148, 4);
  // Offsets come from a file: the cells and the name must lie inside the blob.
  if (count < 0 || (count && (ofs > base_size || uint64_t(count) * CELL_SIZE > base_size - ofs)))
  {
    // The test compares ofs with base_size first, so base_size - ofs cannot wrap around, and it
    // multiplies in 64 bits, so a huge count cannot overflow into a small size.
    logerr("material record: %d cells at %u outside the %u-byte blob", count, ofs, base_size);
    return false;
  }
  // The memchr() requires the terminating zero inside the blob too; without it, reading the name
  // could run past the end.
  if (classNameOfs < 0 || (uint32_t)classNameOfs >= base_size || !memchr(b + classNameOfs, 0, base_size - classNameOfs))
  {
    logerr("material record: class name offset %d outside the %u-byte blob", classNameOfs, base_size);
    return false;
  }
  stvar = {count ? b + ofs : nullptr, (uint64_t)count};
  const char *name = (const char *)b + classNameOfs;
  sclass = shBinDump.findShaderClass(name);
  if (!sclass)
  {
    VES_FATAL("shader <%s> not found!", name);
    return false;
  }
  if (!consistent())
    log_count_mismatch(*this);
  // Stored values are indices into tex_ids. With tex_count 3, index 2 is translated, while 3 or -1
  // becomes BAD_TEXTUREID. This has to precede execInitCode(), which copies these ids into the
  // cells.
  for (int &t : textureIds)
    t = (t >= 0 && t < tex_count) ? tex_ids[t] : BAD_TEXTUREID;
  // Init code numbers its destinations by the current class, so it is not run on cells stored for
  // another layout. This is still a success: construct() sees the different count, resizes the
  // cells and runs the init code then.
  if (!consistent())
    return true;
  reset_texture_vars(*this);
  execInitCode();
  return true;
}

// ---- ScriptedShaderMaterial

ScriptedShaderMaterial *ScriptedShaderMaterial::create(const ShaderMaterialProperties &p)
{
  size_t n = p.sclass ? p.sclass->localVars.size() : 0;
  size_t sz = sizeof(ScriptedShaderMaterial) + n * ShaderMaterialProperties::CELL_SIZE;
  using shaders_internal::MAX_MEM_SZ_RELOAD;
  // With reloading allowed, each block is padded to MAX_MEM_SZ_RELOAD, so that recreateMat() can
  // rebuild the material at the same address when the new class has more variables.
  VES_ASSERT(!shaders_internal::shader_reload_allowed || sz <= MAX_MEM_SZ_RELOAD);
  if (shaders_internal::shader_reload_allowed && sz < (size_t)MAX_MEM_SZ_RELOAD)
    sz = shaders_internal::MAX_MEM_SZ_RELOAD;
  void *mem = midmem->alloc(sz);
  return new (mem) ScriptedShaderMaterial(p);
}

// Matches create(), which takes the memory from midmem and uses placement new, so the block must
// not go to the global operator delete.
void ScriptedShaderMaterial::operator delete(void *p) { memfree_anywhere(p); }

ScriptedShaderMaterial::ScriptedShaderMaterial(const ShaderMaterialProperties &p) { construct(p); }

// Used by the constructor with a foreign record and by recreateMat() with the material's own
// props, in which case the field copy is skipped.
void ScriptedShaderMaterial::construct(const ShaderMaterialProperties &p)
{
  // The old pointers are overwritten without being released, so a rebuild must call teardown()
  // first.
  element = nullptr;
  vprArray = nullptr;
  if (&p != &props)
  {
    memset((void *)&props, 0, sizeof(props));
    props.diffuse = p.diffuse;
    props.ambient = p.ambient;
    props.specular = p.specular;
    props.emissive = p.emissive;
    props.power = p.power;
    props.classNameOfs = p.classNameOfs;
    props.sclass = p.sclass;
    memcpy(props.textureIds, p.textureIds, sizeof(props.textureIds));
    props._resv = p._resv;
    props.flags = p.flags;
  }
  props.matPassNum = 1;
  int n = props.sclass ? props.sclass->localVars.size() : 0;
  // Taken from p before props.stvar is set below, because p may be props itself. Cells are carried
  // over by position: going from 3 variables to 5 keeps cells 0 to 2 and zeroes 3 and 4.
  int m = p.cellCount();
  uint8_t *cells = ownCells();
  if (m < n)
  {
    // The source may be our own cells (a rebuild): memmove keeps them before the tail is cleared.
    if (m)
      memmove(cells, p.stvar.ptr, size_t(m) * ShaderMaterialProperties::CELL_SIZE);
    memset(cells + size_t(m) * ShaderMaterialProperties::CELL_SIZE, 0, size_t(n - m) * ShaderMaterialProperties::CELL_SIZE);
  }
  else if (n)
    memmove(cells, p.stvar.ptr, size_t(n) * ShaderMaterialProperties::CELL_SIZE);
  props.stvar = {n ? cells : nullptr, (uint64_t)n};

  // Replaces the default of one pass with the value of the pass count variable, if the class has
  // it. The cells and props.stvar must be in place by now, as cell() reads through them.
  if (props.sclass && numMaterialPassesVarId >= 0)
  {
    int i = props.sclass->localVars.findVar(numMaterialPassesVarId & 0xFFFF);
    if (i >= 0)
    {
      props.matPassNum = (int16_t)cell_get<int32_t>(props.cell(i));
      VES_ASSERT(props.matPassNum >= 0);
    }
  }
  shaders_internal::register_material(this);
  if (m != n)
  {
    if (assert_on_vars)
    {
      VES_ASSERTF(0, "Variables mismatch in '%s'", class_name_of(props.sclass));
      assert_on_vars = false;
    }
    // After a change of count the copied texture cells may belong to other variables, so they are
    // cleared and filled again from textureIds. Other types keep what the copy by position gave
    // them.
    if (props.sclass)
    {
      reset_texture_vars(props);
      props.execInitCode();
    }
  }
}

ScriptedShaderMaterial::~ScriptedShaderMaterial() { teardown(); }

// Shared by the destructor and recreateMat(). It undoes the registration made in construct(), so
// each construct() is paired with one teardown().
void ScriptedShaderMaterial::teardown()
{
  releaseElem();
  shaders_internal::unregister_material(this);
}

void ScriptedShaderMaterial::releaseElem()
{
  // The member is cleared before delRef runs, so anything that reaches this material from inside
  // the hook no longer sees the element.
  ScriptedShaderElement *e = element;
  element = nullptr;
  if (e && shaders_internal::mat_elem_hooks.delRef)
    shaders_internal::mat_elem_hooks.delRef(e);
}

// The copy gets its own cells and starts without an element. The vprArray pointer is shared, so
// the array must outlive both materials.
ShaderMaterial *ScriptedShaderMaterial::clone() const
{
  ScriptedShaderMaterial *m = create(props);
  m->vprArray = vprArray;
  return m;
}

// Changes only the bits in mask: flags 0110 with value 0001 and mask 0011 become 0101. An existing
// element is not touched; a flag that selects another variant takes effect at the next
// make_elem().
void ScriptedShaderMaterial::set_flags(int value, int mask)
{
  props.flags = uint16_t((value & mask) | (props.flags & ~mask));
}

// Maps a variable id to its cell index, or -1. A negative type accepts a variable of any type. The
// index is also checked against the cell count, since the record may hold fewer cells than the
// class has variables.
int ScriptedShaderMaterial::findLocal(int var_id, int type) const
{
  if (var_id == -1 || !props.sclass)
    return -1;
  int i = props.sclass->localVars.findVar(var_id & 0xFFFF);
  if (i < 0 || i >= props.cellCount())
    return -1;
  if (type >= 0 && props.sclass->localVars.v[i].type != type)
    return -1;
  return i;
}

// Tells a live element that cell i has changed. Without an element nothing needs to be done,
// because the create hook later receives the whole material.
void ScriptedShaderMaterial::updateStVar(int i)
{
  if (element && shaders_internal::mat_elem_hooks.updateStvar)
    shaders_internal::mat_elem_hooks.updateStvar(element, *this, i);
}

// Returns false and changes nothing if the class lacks the variable or its type differs. A value
// that affects static variant selection is seen at the next make_elem(), not here.
bool ScriptedShaderMaterial::set_int_param(int var_id, int v)
{
  int i = findLocal(var_id, SHVT_INT);
  if (i < 0)
    return false;
  cell_set<int32_t>(props.cell(i), v);
  if (var_id == numMaterialPassesVarId)
    props.matPassNum = (int16_t)v;
  updateStVar(i);
  return true;
}

bool ScriptedShaderMaterial::set_real_param(int var_id, float v)
{
  int i = findLocal(var_id, SHVT_REAL);
  if (i < 0)
    return false;
  cell_set<float>(props.cell(i), v);
  updateStVar(i);
  return true;
}

bool ScriptedShaderMaterial::set_color4_param(int var_id, const Color4 &v)
{
  int i = findLocal(var_id, SHVT_COLOR4);
  if (i < 0)
    return false;
  cell_set<Color4>(props.cell(i), v);
  updateStVar(i);
  return true;
}

// Writes the cell but not textureIds, so a later execInitCode() puts the slot's texture back if
// the init code targets this cell.
bool ScriptedShaderMaterial::set_texture_param(int var_id, int tex_id)
{
  int i = findLocal(var_id, SHVT_TEXTURE);
  if (i < 0)
    return false;
  cell_set<int32_t>(props.cell(i), tex_id);
  updateStVar(i);
  return true;
}

bool ScriptedShaderMaterial::hasVariable(int var_id) const { return findLocal(var_id, -1) >= 0; }

// The lookup ignores the type; the check is left to get_color4_stvar(), which asserts on a
// mismatch. The other typed getters below work the same way.
bool ScriptedShaderMaterial::getColor4Variable(int var_id, Color4 &v) const
{
  int i = findLocal(var_id, -1);
  if (i < 0)
    return false;
  v = get_color4_stvar(i);
  return true;
}
bool ScriptedShaderMaterial::getRealVariable(int var_id, float &v) const
{
  int i = findLocal(var_id, -1);
  if (i < 0)
    return false;
  v = get_real_stvar(i);
  return true;
}
bool ScriptedShaderMaterial::getIntVariable(int var_id, int &v) const
{
  int i = findLocal(var_id, -1);
  if (i < 0)
    return false;
  v = get_int_stvar(i);
  return true;
}
bool ScriptedShaderMaterial::getTextureVariable(int var_id, int &v) const
{
  int i = findLocal(var_id, -1);
  if (i < 0)
    return false;
  v = get_tex_stvar(i);
  return true;
}

// The checks name the failing part; the cell is read only when its index is inside the record.
#define STVAR_CHECK(TYPE)                                                          \
  VES_ASSERT(i >= 0 && i < props.sclass->localVars.size());                         \
  VES_ASSERT(props.sclass->localVars.v[i].type == TYPE);                           \
  if (i < 0 || i >= props.cellCount())                                             \
    return {};

int ScriptedShaderMaterial::get_int_stvar(int i) const
{
  STVAR_CHECK(SHVT_INT)
  return cell_get<int32_t>(props.cell(i));
}
float ScriptedShaderMaterial::get_real_stvar(int i) const
{
  STVAR_CHECK(SHVT_REAL)
  return cell_get<float>(props.cell(i));
}
Color4 ScriptedShaderMaterial::get_color4_stvar(int i) const
{
  STVAR_CHECK(SHVT_COLOR4)
  return cell_get<Color4>(props.cell(i));
}
int ScriptedShaderMaterial::get_tex_stvar(int i) const
{
  STVAR_CHECK(SHVT_TEXTURE)
  return cell_get<int32_t>(props.cell(i));
}
#undef STVAR_CHECK

int ScriptedShaderMaterial::get_texture(int slot) const { return slot >= 0 && slot < NUM_TEXTURES ? props.textureIds[slot] : -1; }

// Changes the slot only. Cells fed from it keep the old id until the init code runs again. Slots
// out of range are ignored.
void ScriptedShaderMaterial::set_texture(int slot, int tex_id)
{
  if (slot >= 0 && slot < NUM_TEXTURES)
    props.textureIds[slot] = tex_id;
}

static void add_unique(Tab<int> &ids, int v)
{
  for (int x : ids)
    if (x == v)
      return;
  ids.push_back(v);
}

// Adds to ids without clearing it, so one list can collect the textures of many materials. Ids
// come from the element, the texture cells and the slots, and those added here are not repeated.
void ScriptedShaderMaterial::gatherUsedTex(Tab<int> &ids) const
{
  if (element && shaders_internal::mat_elem_hooks.gatherUsedTex)
    shaders_internal::mat_elem_hooks.gatherUsedTex(element, ids);
  if (props.consistent())
  {
    for (int i = 0; i < props.cellCount(); i++)
      if (props.sclass->localVars.v[i].type == SHVT_TEXTURE && cell_get<int32_t>(props.cell(i)) >= 0)
        add_unique(ids, cell_get<int32_t>(props.cell(i)));
  }
  else
    log_count_mismatch(props);
  for (int t : props.textureIds)
    if (t >= 0)
      add_unique(ids, t);
}

// The result is true when the element hook reports a replacement or a slot held old_id; a match in
// a cell is only logged. With equal ids no cell is visited, but the slots are still searched, so
// the call can tell whether the texture is used there.
bool ScriptedShaderMaterial::replaceTexture(int old_id, int new_id)
{
  bool res = element && shaders_internal::mat_elem_hooks.replaceTexture
               ? shaders_internal::mat_elem_hooks.replaceTexture(element, old_id, new_id)
               : false;
  if (old_id != new_id)
  {
    if (props.consistent())
    {
      for (int i = 0; i < props.cellCount(); i++)
        if (props.sclass->localVars.v[i].type == SHVT_TEXTURE && cell_get<int32_t>(props.cell(i)) == old_id)
        {
          cell_set<int32_t>(props.cell(i), new_id);
          debug("ScriptedShaderMaterial: replaced stvar %d, id#%d->%d", i, old_id, new_id);
        }
    }
    else
      log_count_mismatch(props);
  }
  for (int &t : props.textureIds)
    if (t == old_id)
    {
      t = new_id;
      res = true;
    }
  return res;
}

// The cells are owned by this struct; getMatData() allocates them separately from the material.
ShaderMatData::~ShaderMatData() { memfree_anywhere(stvar.ptr); }

void ScriptedShaderMaterial::getMatData(ShaderMatData &out) const
{
  // Frees the cells of an earlier call so that out can be reused. out.stvar must therefore be null
  // or own its memory on entry.
  memfree_anywhere(out.stvar.ptr);
  out.stvar = {nullptr, 0};
  out.diffuse = props.diffuse;
  out.ambient = props.ambient;
  out.specular = props.specular;
  out.emissive = props.emissive;
  out.power = props.power;
  // Points at the name inside the shader dump and is not a copy, so it is valid only as long as
  // that dump.
  out.sclassName = props.sclass ? props.sclass->name.ptr : nullptr;
  memcpy(out.textureIds, props.textureIds, sizeof(out.textureIds));
  out.flags = props.flags;
  // A copy: clearing its texture variables must not clear the material's own.
  int n = props.cellCount();
  if (n)
  {
    uint8_t *cells = (uint8_t *)midmem->alloc(size_t(n) * ShaderMaterialProperties::CELL_SIZE);
    memcpy(cells, props.stvar.ptr, size_t(n) * ShaderMaterialProperties::CELL_SIZE);
    out.stvar = {cells, n};
    if (props.consistent())
      for (int i = 0; i < n; i++)
        if (props.sclass->localVars.v[i].type == SHVT_TEXTURE)
          cell_set<int32_t>(cells + i * ShaderMaterialProperties::CELL_SIZE, BAD_TEXTUREID);
  }
}

bool ScriptedShaderMaterial::enum_channels(ShaderChannelsEnumCB &cb, int &code_flags) const
{
  const ShaderCode *v = find_variant();
  if (!v)
    return false;
  int f = (uint16_t)v->codeFlags & ~0x8000; // the selected mark is the sign bit of the stored word
  // Without bit 0x1000 the flags are converted: the bit is set and, if bit 0 was on, the low three
  // bits become 4. So 0x0003 turns into 0x1004, while 0x0002 turns into 0x1002.
  if (!(f & 0x1000))
  {
    f |= 0x1000;
    if (f & 0x1)
      f = (f & ~0x7) | 0x4;
  }
  code_flags = f;
  for (const ShaderChannelId &c : v->channel)
  {
    VES_ASSERT(c.u != SCUSAGE_LIGHTMAP);
    cb.enum_shader_channel(c.u, c.ui, c.t, c.vbu, c.vbui, c.mod);
  }
  return true;
}

// Compares type, stream and stream index in order against the variant the material selects now.
// The same channels in another order do not match, and usage and modifier are not compared.
bool ScriptedShaderMaterial::checkChannels(const CompiledShaderChannelId *ch, int count) const
{
  const ShaderCode *v = find_variant();
  if (!v || count != (int)v->channel.size())
    return false;
  for (int i = 0; i < count; i++)
    if (v->channel[i].t != ch[i].t || v->channel[i].vbu != ch[i].vbu || v->channel[i].vbui != ch[i].vbui)
      return false;
  return true;
}

// The element gets the raw pointer and a copy of the length, so the array must outlive it, and
// setVPRArray() must be called again after the array is resized or moved.
static void give_vpr_array(ScriptedShaderElement *e, GenSlice<Color4> *arr)
{
  e->vprArray = arr ? (const float(*)[4])arr->ptr : nullptr;
  e->vprArrayLen = arr ? (int)arr->cnt : 0;
}

bool ScriptedShaderMaterial::setVPRArray(GenSlice<Color4> *arr)
{
  // Kept in the material as well, because make_elem() has to hand it to elements created later.
  vprArray = arr;
  if (element)
    give_vpr_array(element, arr);
  return true;
}

int ScriptedShaderMaterial::getCurVPRArraySize() const { return vprArray ? (int)vprArray->cnt : 0; }

int ScriptedShaderMaterial::getVPRArrayStartIndex() const { return props.sclass ? props.sclass->vprArrayStart : -1; }

const char *ScriptedShaderMaterial::getShaderClassName() const { return class_name_of(props.sclass); }

bool ScriptedShaderMaterial::isSelectedForDebug() const { return props.sclass && props.sclass == shClassUnderDebug; }

String ScriptedShaderMaterial::getInfo() const { return props.getInfo(); }

// Computes the static variant code as a sum of interval value times totalMul, then maps it to an
// entry of cls->code. With multipliers 1 and 2 and both values 1 the code is 3. Nothing is cached,
// so the result follows the current flags and cells.
const ShaderCode *ScriptedShaderMaterial::find_variant() const
{
  const ShaderClass *cls = props.sclass;
  if (!cls || cls->code.empty())
    return nullptr;
  const ScriptedShadersBinDump &d = shBinDump;
  uint32_t code = 0;
  for (const VariantTable::IntervalBind &piece : cls->stVariants.codePieces)
  {
    // A skipped interval adds nothing to the code, which is the same as a normalized value of 0.
    if (piece.intervalId >= d.intervals.size())
    {
      logerr("interval %d out of %d in shader <%s>", piece.intervalId, d.intervals.size(), cls->name.ptr);
      continue;
    }
    const Interval &iv = d.intervals[piece.intervalId];
    int normVal = 0;
    switch (iv.type)
    {
      case Interval::TYPE_MODE:
        // Mode intervals depend on the material flags and not on a variable; lighting is fixed at
        // 0.
        switch (iv.nameId)
        {
          case Interval::MODE_2SIDED: normVal = (props.flags & ShaderMaterialProperties::FLAG_2SIDED) ? 1 : 0; break;
          case Interval::MODE_REAL2SIDED: normVal = (props.flags & ShaderMaterialProperties::FLAG_REAL2SIDED) ? 1 : 0; break;
          case Interval::MODE_LIGHTING: normVal = 0; break;
          default: VES_ASSERT(0); break;
        }
        if (normVal >= iv.getValCount())
        {
          VES_ASSERT(normVal < iv.getValCount());
          normVal = 1;
        }
        break;
      case Interval::TYPE_LOCAL:
      {
        int i = cls->localVars.findVar(iv.nameId);
        if (i < 0 || i >= props.cellCount())
        {
          logerr("variable '%s' not found in shader material <%s>", var_name(d, iv.nameId), cls->name.ptr);
          continue;
        }
        const uint8_t *c = props.cell(i);
        float v;
        switch (cls->localVars.v[i].type)
        {
          case SHVT_INT: v = (float)cell_get<int32_t>(c); break;
          case SHVT_REAL: v = cell_get<float>(c); break;
          case SHVT_COLOR4:
          {
            Color4 col = cell_get<Color4>(c);
            // A colour is reduced to the mean of its three channels, alpha ignored: (0.3, 0.6,
            // 0.9) gives 0.6.
            v = (col.r + col.g + col.b) * ONE_THIRD;
            break;
          }
          // Only the presence of a texture matters for the variant, not which one it is.
          case SHVT_TEXTURE: v = cell_get<int32_t>(c) != BAD_TEXTUREID ? 1.f : 0.f; break;
          default:
            logerr("illegal variable type <%d>, for interval '%s', shader<%s>!", cls->localVars.v[i].type, var_name(d, iv.nameId),
              cls->name.ptr);
            VES_ASSERT(0);
            continue;
        }
        normVal = iv.normalizeValue(v);
        break;
      }
      default: continue;
    }
    code += uint32_t(normVal) * piece.totalMul;
  }
  unsigned idx = cls->stVariants.findVariant(code);
  if (idx == VARIANT_NONE)
  {
    // The index is a pointer difference, so cls must point into the classes of the current dump.
    int class_idx = int(cls - d.classes.ptr);
    // Read before the variant is marked, so that the class details are dumped only if the class
    // had no invalid variant until now.
    bool had = hasShaderInvalidVariants(class_idx);
    if (markInvalidVariant(class_idx, (uint16_t)code, 0xFFFF))
    {
      if (!had)
        dumpShaderInfo(*cls);
      VES_FATAL("static variant %u not found (shader %s)", code, cls->name.ptr);
    }
    return nullptr;
  }
  // The combination is known but has no code. The caller gets null without an error message.
  if (idx == VARIANT_EMPTY)
    return nullptr;
  if (idx >= cls->code.size())
  {
    VES_FATAL("static variant %s:%u not found (ret=%08x)", cls->name.ptr, code, idx);
    return nullptr;
  }
  ShaderCode &rec = cls->code[idx];
  // The mark is written into the dump record shared by all materials of the class, even though
  // this method is const. enum_channels() strips it from the flags it reports.
  rec.codeFlags |= ShaderCode::CODEFLAG_SELECTED;
  return &rec;
}

// Makes the element for the currently selected variant, or returns the existing one if its code is
// already that variant; the texture references are not acquired again in that case. When no
// variant is found it returns null and leaves the old element in place.
ScriptedShaderElement *ScriptedShaderMaterial::make_elem(bool acquire_tex_refs, const char *info)
{
  const ShaderCode *v = find_variant();
  if (!v)
    return nullptr;
  if (element && element->code == v)
    return element;
  if (element)
  {
    debug("%p.make_elem changes %p -> %p", (void *)this, (const void *)element->code, (const void *)v);
    releaseElem();
  }
  const shaders_internal::MatElemHooks &h = shaders_internal::mat_elem_hooks;
  if (!h.create)
    return nullptr;
  element = h.create(*v, *this, info);
  // setVPRArray() reaches only an element that exists at that moment, so a new one gets the array
  // here.
  if (element && vprArray)
    give_vpr_array(element, vprArray);
  if (element && acquire_tex_refs && h.acquireTexRefs)
    h.acquireTexRefs(element);
  return element;
}

// Rebuilds the material at its own address after the shader dump was replaced, so pointers to the
// material and its element stay usable. State that construct() resets is saved first and put back
// afterwards.
void ScriptedShaderMaterial::recreateMat()
{
  const shaders_internal::MatElemHooks &h = shaders_internal::mat_elem_hooks;
  ScriptedShaderElement *e = element;
  // An extra reference keeps the element alive through teardown(), which drops the one the
  // material holds.
  if (e && h.addRef)
    h.addRef(e);
  // Must be computed while props.sclass still points to the old class, since e->code lies in its
  // code array. The index serves as a fallback if no variant is found in the new class.
  int code_idx = e && e->code && props.sclass ? int(e->code - props.sclass->code.ptr) : -1;
  int rc = getRefCount();
  // The caller's constants stay with the material across the rebuild.
  GenSlice<Color4> *vpr = vprArray;

  teardown();
  props.recreateMat();
  // The block was sized for the old class; a class that needs more cells than it holds cannot be rebuilt here.
  size_t need = sizeof(ScriptedShaderMaterial) + size_t(props.sclass->localVars.size()) * ShaderMaterialProperties::CELL_SIZE;
  size_t have = midmem->getSize(this);
  // A reported block size of 0 skips the check.
  if (have && need > have)
  {
    VES_FATAL("material of <%s> needs %d bytes, its block holds %d", props.sclass->name.ptr, (int)need, (int)have);
    // With a count of zero findLocal() finds no variable, so the setters cannot write past the
    // block.
    props.stvar.cnt = 0;
  }
  else
    construct(props);
  refCount = rc;
  vprArray = vpr;

  element = e;
  if (e)
  {
    // Preferred case: the element is bound to the variant that the rebuilt material selects in the
    // new dump.
    if (const ShaderCode *v = find_variant())
    {
      if (h.recreate)
        h.recreate(e, *v, *this);
    }
    else if (code_idx >= 0 && (uint32_t)code_idx < props.sclass->code.size())
    {
      logwarn("recreating shElem=%p with code variant %d, while mat.find_variant() returns NULL", (void *)e, code_idx);
      if (h.recreate)
        h.recreate(e, props.sclass->code[code_idx], *this);
    }
    else
    {
      // Neither a variant nor a usable old index is left, so the element loses its programs and
      // the material lets go of it.
      if (h.resetShaderPrograms)
        h.resetShaderPrograms(e);
      releaseElem();
    }
    // The reference taken above is now the material's own: teardown dropped the one it held.
  }
}

// ---- Free functions

static ShaderMaterial *material_from(const ShaderClass *cls, const MaterialData &m)
{
  // The record is only a temporary: the material copies the fields and cells into its own block,
  // after which the record can be freed.
  ShaderMaterialProperties *p = ShaderMaterialProperties::create(cls, m);
  ScriptedShaderMaterial *mat = ScriptedShaderMaterial::create(*p);
  memfree_anywhere(p);
  return mat;
}

// A missing class is an expected result here: it gives null without a log message.
// new_shader_material_by_name() adds the error report.
ShaderMaterial *new_shader_material_by_name_optional(const char *class_name, const char *script, bool)
{
  const ShaderClass *cls = class_name ? shBinDump.findShaderClass(class_name) : nullptr;
  if (!cls)
    return nullptr;
  MaterialData m;
  // Duplicated in strmem because the MaterialData destructor frees it from there.
  if (script && *script)
    m.scriptText = str_dup(script, strmem);
  return material_from(cls, m);
}

ShaderMaterial *new_shader_material_by_name(const char *class_name, const char *script, bool unused)
{
  ShaderMaterial *m = new_shader_material_by_name_optional(class_name, script, unused);
  if (!m)
  {
    logerr("Shader '%s' not found in bin dump", class_name ? class_name : "");
    return nullptr;
  }
  // Checks, ignoring case, that the lookup did not return a class with another name.
  if (vd_stricmp(m->getShaderClassName(), class_name) != 0)
    VES_FATAL("Shader '%s' not found", class_name);
  return m;
}

// With log_errors off, an empty or unknown class name silently gives null. The name mismatch below
// is fatal either way.
ShaderMaterial *new_shader_material(const MaterialData &m, bool, bool log_errors)
{
  if (!m.shaderClassName || !*m.shaderClassName)
  {
    if (log_errors)
      logerr("NULL material in new_shader_material()");
    return nullptr;
  }
  const ShaderClass *cls = shBinDump.findShaderClass(m.shaderClassName);
  if (!cls)
  {
    if (log_errors)
      logerr("Shader '%s' not found in bin dump", m.shaderClassName);
    return nullptr;
  }
  if (vd_stricmp(cls->name.ptr, m.shaderClassName) != 0)
  {
    VES_FATAL("Shader '%s' not found", m.shaderClassName);
    return nullptr;
  }
  return material_from(cls, m);
}

// Two null pointers are equal, one null is not. VPR arrays are compared by address, so separate
// arrays with the same contents make the materials different.
bool shader_mats_are_equal(const ShaderMaterial *a, const ShaderMaterial *b)
{
  if (a == b)
    return true;
  if (!a || !b)
    return false;
  // Only scripted materials exist in this system.
  if (static_cast<const ScriptedShaderMaterial *>(a)->getVPRArray() != static_cast<const ScriptedShaderMaterial *>(b)->getVPRArray())
    return false;
  return static_cast<const ScriptedShaderMaterial *>(a)->props.isEqual(static_cast<const ScriptedShaderMaterial *>(b)->props);
}

void enable_assert_on_shader_mat_vars(bool on) { assert_on_vars = on; }

void enable_diffuse_mipmaps_debug(bool on)
{
  // Repeating the current state must do nothing, as the loop below reruns the init code of the
  // registered materials.
  if (diffuse_mipmaps_debug_enabled == on)
    return;
  // Set before the loop, because execInitCode() reads it to choose between the debug texture and
  // the real one.
  diffuse_mipmaps_debug_enabled = on;
  debug("diffuse_mipmaps_debug_enabled=%d", on ? 1 : 0);
  // Switching off runs the init code again first, so no material still shows a debug texture when they go.
  shaders_internal::for_each_material(
    [](ScriptedShaderMaterial *m, void *) {
      // Init code addresses cells by the variable order of the class, so records with another
      // count are left alone.
      if (!m->props.sclass || !m->props.consistent())
        return;
      int idx = m->props.execInitCode();
      // Only the cell fed from slot 0 can have switched texture, so it is the only one passed on
      // to the element.
      if (idx != -1)
        m->updateStVar(idx);
    },
    nullptr);
  if (on)
    return;
  debug("releasing %d used debug mipmap textures", (int)dbg_mipmap_tex_list.size());
  for (DebugMipmapTexRec &r : dbg_mipmap_tex_list)
  {
    // The id is unregistered before its texture is destroyed, so it never refers to a dead
    // texture.
    unregister_managed_res(r.id);
    r.tex->destroy();
  }
  // An empty list makes the next activation create new textures instead of returning released ids.
  dbg_mipmap_tex_list.clear();
}

int diffuse_mipmaps_debug_texture_count() { return (int)dbg_mipmap_tex_list.size(); }
