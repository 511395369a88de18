// Shader global variables, stand-in: hooks for the shader system, else named variables kept here.
#include <3d/shaderVarsStub.h>

#include <3d/texMgr.h>
#include <baseUtil/vestaString.h>
#include <kernel/vestaAssert.h>

#include <string.h>
#include <string>
#include <vector>

namespace
{
// A variable holds one reference on texId while that is not BAD_TEXTUREID, so code that changes
// texId has to keep the balance.
struct Var
{
  std::string name;
  bool isTexture;
  int texId;
};
std::vector<Var> vars;
String log_text;
} // namespace

namespace shader_vars_stub
{
Hooks hooks = {};

// The returned id is an index into vars. Declaring a name again returns its first index and
// ignores is_texture.
int declare_var(const char *name, bool is_texture)
{
  for (size_t i = 0; i < vars.size(); i++)
    if (vars[i].name == name)
      return int(i);
  vars.push_back(Var{name, is_texture, BAD_TEXTUREID});
  return int(vars.size() - 1);
}

int get_texture(int var_id) { return var_id >= 0 && var_id < int(vars.size()) ? vars[size_t(var_id)].texId : BAD_TEXTUREID; }

const String &call_log() { return log_text; }

void reset()
{
  for (Var &v : vars)
    if (v.texId != BAD_TEXTUREID)
      release_managed_res(v.texId);
  vars.clear();
  log_text = String();
}
} // namespace shader_vars_stub

using shader_vars_stub::hooks;

int VariableMap::getVariableId(const char *name, bool sub_ok)
{
  if (hooks.getVariableId)
    return hooks.getVariableId(name, sub_ok);
  int id = -1;
  // A null name skips the loop and gives -1, the same as an unknown name.
  for (size_t i = 0; name && i < vars.size(); i++)
    if (vars[i].name == name)
      id = int(i);
  log_text.aprintf(0, "getVariableId(%s)=%d\n", name ? name : "", id);
  return id;
}

bool ShaderGlobal::set_texture(int var_id, int tex_id)
{
  if (hooks.setTexture)
    return hooks.setTexture(var_id, tex_id);
  bool ok = false;
  // -1 is refused quietly, while another id outside vars, or one of a non-texture, also fails the
  // check.
  if (var_id != -1)
  {
    bool known = var_id >= 0 && var_id < int(vars.size());
    VES_ASSERT(known && vars[size_t(var_id)].isTexture);
    if (known && vars[size_t(var_id)].isTexture)
    {
      Var &v = vars[size_t(var_id)];
      if (v.texId != tex_id)
      {
        // Replacing 5 by 7 acquires 7, stores it and only then releases 5, so the variable never
        // shows an id it holds no reference on. Setting the same id again changes no count.
        if (tex_id != BAD_TEXTUREID)
          acquire_managed_tex(tex_id);
        int old = v.texId;
        v.texId = tex_id;
        if (old != BAD_TEXTUREID)
          release_managed_res(old);
      }
      ok = true;
    }
  }
  log_text.aprintf(0, "set_texture(%d,%d)=%d\n", var_id, tex_id, ok ? 1 : 0);
  return ok;
}

void ShaderGlobal::reset_from_vars(int tex_id)
{
  if (hooks.resetFromVars)
    return hooks.resetFromVars(tex_id);
  log_text.aprintf(0, "reset_from_vars(%d)\n", tex_id);
  // Unset variables carry BAD_TEXTUREID too; without this exit they would match below and release
  // a reference nobody took.
  if (tex_id == BAD_TEXTUREID)
    return;
  for (Var &v : vars)
    if (v.isTexture && v.texId == tex_id)
    {
      v.texId = BAD_TEXTUREID;
      release_managed_res(tex_id);
    }
}
