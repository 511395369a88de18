// Shader variables of the loaded dump: name lookup, global variable values with their interval values and
// the managed references of texture and buffer variables.
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include <shaders/shaderVars.h>

#include <3d/texMgr.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <math/color.h>
#include <math/ipoint4.h>

#include <string.h>

using namespace shaderbindump;
using VariableMap::NOT_GVAR;

// A check with the condition text given apart from the expression; true when it holds.
#define SHV_CHECK(ok, cond, fmt, ...)                                                                             \
  ([&](const char *fn_) -> bool {                                                                                 \
    if (__builtin_expect(!(ok), 0))                                                                               \
    {                                                                                                             \
      if (vesta_assert_failed(false, __FILE__, __LINE__, fn_, cond, fmt __VA_OPT__(, ) __VA_ARGS__))          \
        VES_DEBUG_BREAK();                                                                                        \
      return false;                                                                                               \
    }                                                                                                             \
    return true;                                                                                                  \
  }(__func__))

namespace
{
// Global index of a name id by the gvMap entries' low halves, -1 when the variable is not global.
int global_index(uint32_t name_id)
{
  // The search needs gvMap in ascending order of the low halves. An entry 0x00030012 matches name
  // id 0x12 and gives global index 3. An empty map starts with hi at -1, so the loop is skipped
  // and -1 comes back.
  const Slice<uint32_t> &m = shBinDump.gvMap;
  int lo = 0, hi = (int)m.size() - 1;
  while (lo <= hi)
  {
    int mid = (lo + hi) / 2;
    uint32_t key = m[mid] & 0xFFFF;
    if (key == name_id)
      return int(m[mid] >> 16);
    if (key < name_id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Stores a value that is already an interval number, without consulting any bounds; resource
// variables use it for 0 (nothing bound) and 1 (bound). A negative entry in globVarIntervalIdx
// marks a variable without an interval and is left alone.
void set_interval_value(uint32_t glob_idx, int value)
{
  if (!globVarIntervalIdx || !globIntervalNormValues)
    return;
  int iv = globVarIntervalIdx[glob_idx];
  if (iv >= 0)
    globIntervalNormValues[iv] = (uint8_t)value;
}

// Integers are compared with the thresholds as numbers: a float would round large values.
template <class T>
void renormalise(uint32_t glob_idx, T v)
{
  if (!globVarIntervalIdx || !globIntervalNormValues)
    return;
  int idx = globVarIntervalIdx[glob_idx];
  if (idx < 0 || (uint32_t)idx >= shBinDump.intervals.size())
    return;
  const Interval &iv = shBinDump.intervals[idx];
  // n starts as the result for a value that no bound exceeds. With bounds 10 and 20, a value of 5
  // gives 0, 10 gives 1 because an equal bound counts as passed, and 20 or more gives 2.
  int n = iv.boundCount;
  // The first bound above the value ends the search, so the bounds must ascend. A double holds
  // every 32-bit integer and every float exactly, which keeps 16777217 apart from 16777216.
  for (int i = 0; i < iv.boundCount; i++)
    if (double(iv.bounds.ptr[i]) > double(v))
    {
      n = i;
      break;
    }
  globIntervalNormValues[idx] = (uint8_t)n;
}

// The record a setter writes, null when the id is none, not global, unknown or of another type.
Var *setter_var(int var_id, int type, const char *setter, const char *type_cond)
{
  // variable_id answers -1 for an unknown name, so setting a variable the dump does not have is a
  // quiet no-op; other unusable ids are reported.
  if (var_id == -1)
    return nullptr;
  if (var_id < 0 || (var_id & NOT_GVAR))
  {
    SHV_CHECK(false, "0", "%s invalid var_id %d", setter, var_id);
    return nullptr;
  }
  uint32_t g = uint32_t(var_id) >> 16;
  if (!SHV_CHECK(g < shBinDump.globVars.v.size(), "glob_var_id < shBinDump().globVars.v.count()", nullptr))
    return nullptr;
  // Callers reinterpret the value storage according to the type they asked for, so the type has to
  // match exactly before the record is handed out.
  Var &v = shBinDump.globVars.v[g];
  if (!SHV_CHECK(v.type == type, type_cond, nullptr))
    return nullptr;
  return &v;
}

// The record a getter reads, null on any failure (a negative id fails silently).
const Var *getter_var(int var_id, int type, const char *type_cond)
{
  if (var_id < 0)
    return nullptr;
  if (!SHV_CHECK(!(var_id & NOT_GVAR), "!(var_id&NOT_GVAR)", nullptr))
    return nullptr;
  uint32_t g = uint32_t(var_id) >> 16;
  if (!SHV_CHECK(g < shBinDump.globVars.v.size(), "glob_var_id < shBinDump().globVars.v.count()", nullptr))
    return nullptr;
  const Var &v = shBinDump.globVars.v[g];
  if (!SHV_CHECK(v.type == type, type_cond, nullptr))
    return nullptr;
  return &v;
}

// Works only on a record that lives inside globVars.v, since the index is a pointer difference; a
// copied Var must not be passed. The result also indexes globVarIntervalIdx.
uint32_t glob_index_of(const Var *v) { return uint32_t(v - shBinDump.globVars.v.begin()); }

// Texture and buffer setters: the new reference is taken before the old one is dropped, so setting the
// id a variable already holds never lets its resource go.
bool set_resource(int var_id, int res_id, bool buffer)
{
  Var *v = buffer ? setter_var(var_id, SHVT_BUFFER, "set_buffer", "v.type == SHVT_BUFFER")
                  : setter_var(var_id, SHVT_TEXTURE, "set_texture", "v.type == SHVT_TEXTURE");
  if (!v)
    return false;
  TexValue &tv = v->valRef<TexValue>();
  // Kept aside because the record is overwritten before the old reference is released.
  int old = tv.id;
  tv.id = res_id;
  // Setting an id whose only reference is this variable's takes the count from 1 to 2 and back to
  // 1; releasing first would have taken it to 0.
  tv.obj = buffer ? (void *)acquire_managed_buf(res_id) : (void *)acquire_managed_tex(res_id);
  release_managed_res(old);
  uint32_t g = glob_index_of(v);
  // Clearing a variable ends here: there is no new resource whose reference count could be
  // checked.
  if (res_id == BAD_TEXTUREID)
  {
    set_interval_value(g, 0);
    return true;
  }
  // The count is looked up only when an assertion handler is installed. A failed check is just
  // reported; the new id stays set and the call still succeeds.
  if (vgs_assertion_handler)
  {
    int rc = get_managed_res_refcount(res_id);
    if (buffer)
      SHV_CHECK(rc > 0, "buf_id == BAD_D3DRESID || get_managed_res_refcount(buf_id) > 0", "set_tex(%d) %d->%d rc=%d", var_id, old,
        res_id, rc);
    else
      SHV_CHECK(rc > 0, "tex_id == BAD_TEXTUREID || get_managed_texture_refcount(tex_id) > 0", "set_tex(%d) %d->%d rc=%d", var_id,
        old, res_id, rc);
  }
  // The interval follows the acquired object and not the id, so an id that yields no object counts
  // as 0.
  set_interval_value(g, tv.obj ? 1 : 0);
  return true;
}

// Both types keep a TexValue, so this test must come before valRef<TexValue>() on an arbitrary
// variable.
bool is_resource(const Var &v) { return v.type == SHVT_TEXTURE || v.type == SHVT_BUFFER; }

// Blanks the record without releasing anything; the caller has to give back the variable's
// reference itself.
void clear_resource(Var &v)
{
  TexValue &tv = v.valRef<TexValue>();
  tv.id = BAD_TEXTUREID;
  tv.obj = nullptr;
  set_interval_value(glob_index_of(&v), 0);
}

int variable_id(const char *name, bool)
{
  int id = mapbinarysearch::bfindStrId(shBinDump.varMap, name);
  if (id < 0)
    return -1;
  SHV_CHECK(id < 0x2000, "varId<0x2000", nullptr);
  int g = global_index((uint32_t)id);
  // The global index goes in the high half and the name id in the low half: index 3 with name id
  // 0x12 becomes 0x00030012. A name without a global value carries the NOT_GVAR flag, which the
  // setters and getters refuse.
  return g >= 0 ? (g << 16) | id : id | NOT_GVAR;
}

bool set_texture_var(int var_id, int tex_id) { return set_resource(var_id, tex_id, false); }

void reset_vars_from(int res_id)
{
  for (Var &v : shBinDump.globVars.v)
    if (is_resource(v) && v.valRef<TexValue>().id == res_id)
    {
      // Several variables may hold the same id and each gives back its own reference. The count is
      // asked again for each match because an earlier release may have brought it to zero.
      if (get_managed_res_refcount(res_id) > 0)
        release_managed_res(res_id);
      clear_resource(v);
    }
}
} // namespace

void shaders_internal::install_shader_var_hooks()
{
  // The hooked functions look at shBinDump when they are called, not when they are installed, so
  // installing them does not need a loaded dump.
  shader_vars_stub::hooks.getVariableId = variable_id;
  shader_vars_stub::hooks.setTexture = set_texture_var;
  shader_vars_stub::hooks.resetFromVars = reset_vars_from;
}

const char *VariableMap::getVariableName(int var_id, bool)
{
  // Only the name id in the low half selects the name; the global index above it plays no part.
  if (var_id < 0 || uint32_t(var_id & 0xFFFF) >= shBinDump.varMap.size())
    return nullptr;
  return shBinDump.varMap[var_id & 0xFFFF].ptr;
}

// The index is a position in gvMap, which is ordered by name id. It is not the global index stored
// in an entry's high half.
const char *VariableMap::getGlobalVariableName(int index)
{
  if (index < 0 || uint32_t(index) >= shBinDump.gvMap.size())
    return nullptr;
  return getVariableName(int(shBinDump.gvMap[index] & 0xFFFF));
}

int VariableMap::getGlobalVariablesCount() { return (int)shBinDump.gvMap.size(); }

int VariableMap::getVariablesCount(bool) { return (int)shBinDump.varMap.size(); }

bool ShaderGlobal::set_int(int var_id, int val)
{
  Var *v = setter_var(var_id, SHVT_INT, "set_int", "shBinDump().globVars.v[id].type == SHVT_INT");
  if (!v)
    return false;
  v->valRef<int32_t>() = val;
  // The interval value is derived from the stored one, so both must change together or the
  // interval would still describe the old number.
  renormalise(glob_index_of(v), val);
  return true;
}

bool ShaderGlobal::set_real(int var_id, float val)
{
  Var *v = setter_var(var_id, SHVT_REAL, "set_real", "shBinDump().globVars.v[id].type == SHVT_REAL");
  if (!v)
    return false;
  v->valRef<float>() = val;
  renormalise(glob_index_of(v), val);
  return true;
}

bool ShaderGlobal::set_color4(int var_id, const Color4 &c) { return set_color4(var_id, c.r, c.g, c.b, c.a); }

bool ShaderGlobal::set_color4(int var_id, float r, float g, float b, float a)
{
  Var *v = setter_var(var_id, SHVT_COLOR4, "set_color4", "shBinDump().globVars.v[id].type == SHVT_COLOR4");
  if (!v)
    return false;
  // The components are laid out in r, g, b, a order, the same order in which get_color4_fast
  // copies them back. No interval is updated for this type.
  const float c[4] = {r, g, b, a};
  memcpy(v->value.ptr, c, sizeof(c));
  return true;
}

bool ShaderGlobal::set_int4(int var_id, const IPoint4 &p)
{
  Var *v = setter_var(var_id, SHVT_INT4, "set_int4", "shBinDump().globVars.v[id].type == SHVT_INT4");
  if (!v)
    return false;
  const int32_t c[4] = {p.x, p.y, p.z, p.w};
  memcpy(v->value.ptr, c, sizeof(c));
  return true;
}

bool ShaderGlobal::set_buffer(int var_id, int buf_id)
{
  // Caught here because setter_var passes over -1 in silence, while a buffer set to an unknown
  // variable is to be logged.
  if (var_id == -1)
  {
    logerr("do not try to to set buffer to invalid variable!");
    return false;
  }
  return set_resource(var_id, buf_id, true);
}

int ShaderGlobal::get_int_fast(int var_id)
{
  // A failed lookup gives 0, which looks the same as a stored 0; get_var_type can tell the two
  // apart.
  const Var *v = getter_var(var_id, SHVT_INT, "shBinDump().globVars.v[glob_var_id].type == SHVT_INT");
  return v ? v->valRef<int32_t>() : 0;
}

float ShaderGlobal::get_real_fast(int var_id)
{
  const Var *v = getter_var(var_id, SHVT_REAL, "shBinDump().globVars.v[glob_var_id].type == SHVT_REAL");
  return v ? v->valRef<float>() : 0.f;
}

Color4 ShaderGlobal::get_color4_fast(int var_id)
{
  const Var *v = getter_var(var_id, SHVT_COLOR4, "shBinDump().globVars.v[glob_var_id].type == SHVT_COLOR4");
  // The zeros are the answer when the lookup fails.
  Color4 c(0, 0, 0, 0);
  if (v)
    memcpy(&c, v->value.ptr, sizeof(c));
  return c;
}

// Identical to the fast form, which makes the same id and type checks.
Color4 ShaderGlobal::get_color4(int var_id) { return get_color4_fast(var_id); }

int ShaderGlobal::get_tex_fast(int var_id)
{
  // No reference is added for the caller, so the id alone does not keep the texture alive.
  const Var *v = getter_var(var_id, SHVT_TEXTURE, "shBinDump().globVars.v[glob_var_id].type == SHVT_TEXTURE");
  return v ? v->valRef<TexValue>().id : BAD_TEXTUREID;
}

int ShaderGlobal::get_buf_fast(int var_id)
{
  const Var *v = getter_var(var_id, SHVT_BUFFER, "shBinDump().globVars.v[glob_var_id].type == SHVT_BUFFER");
  return v ? v->valRef<TexValue>().id : BAD_TEXTUREID; // buffers share the managed ids
}

int ShaderGlobal::get_var_type(int var_id)
{
  // Unlike the typed getters this reports nothing, so it can be used to probe an id before reading
  // it.
  if (var_id < 0 || (var_id & NOT_GVAR) || (uint32_t(var_id) >> 16) >= shBinDump.globVars.v.size())
    return -1;
  return shBinDump.globVars.v[uint32_t(var_id) >> 16].type;
}

bool ShaderGlobal::get_color4_by_name(const char *name, Color4 &out)
{
  // The name is searched for on each call, and out is left untouched when it is unknown.
  int id = variable_id(name, false);
  if (id < 0)
    return false;
  out = get_color4_fast(id);
  return true;
}

void ShaderGlobal::reset_textures(bool only_unnamed)
{
  for (Var &v : shBinDump.globVars.v)
  {
    if (!is_resource(v))
      continue;
    int id = v.valRef<TexValue>().id;
    // With only_unnamed set, a variable is reset only if its resource has no name and is still
    // referenced; named resources stay bound.
    if (only_unnamed && !(get_managed_res_name(id) == nullptr && get_managed_res_refcount(id, -1) > 0))
      continue;
    release_managed_res(id);
    clear_resource(v);
  }
}
