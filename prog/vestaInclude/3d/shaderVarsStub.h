#pragma once

// What the texture manager's users need of the shader system's global variables, until the shader
// system brings them: it fills the hooks at start-up; while they are empty a recording stand-in answers,
// with variables declared by name and a log of the calls.

class String;

namespace VariableMap
{
// Id of the shader variable of that name, -1 when there is none.
int getVariableId(const char *name, bool sub_ok = false);
} // namespace VariableMap

namespace ShaderGlobal
{
// Sets a global texture variable to the managed id, taking a reference on the new texture and dropping
// the one on the old; false for variable -1.
bool set_texture(int var_id, int tex_id);
// Every global texture variable holding tex_id goes back to none, dropping its reference.
void reset_from_vars(int tex_id);
} // namespace ShaderGlobal

namespace shader_vars_stub
{
struct Hooks
{
  int (*getVariableId)(const char *name, bool sub_ok);
  bool (*setTexture)(int var_id, int tex_id);
  void (*resetFromVars)(int tex_id);
};
extern Hooks hooks;

// Stand-in variables: a texture variable or one of another type; the id of an existing name is kept.
int declare_var(const char *name, bool is_texture);
// Managed id a stand-in variable holds, -1 for none or a bad variable.
int get_texture(int var_id);
// One line per call: "getVariableId(name)=id", "set_texture(var,tex)=0|1", "reset_from_vars(tex)".
const String &call_log();
// Forgets the variables (dropping the references they hold) and the log.
void reset();
} // namespace shader_vars_stub
