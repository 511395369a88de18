#pragma once
// Shader variables of the loaded dump: names to ids, and the get and set operations on global variables.
// getVariableId, set_texture and reset_from_vars are declared with the texture manager, which reaches them
// through hooks that the shader system fills when it starts.
#include <3d/shaderVarsStub.h>

struct Color4;
struct IPoint4;

namespace VariableMap
{
// Bit of a variable id whose variable is not global.
constexpr int NOT_GVAR = 0x40000000;

const char *getVariableName(int var_id, bool sub_ok = false);
// Name of the index-th entry of the global map (name id order), null outside it.
const char *getGlobalVariableName(int index);
int getGlobalVariablesCount();
int getVariablesCount(bool sub_ok = false);
} // namespace VariableMap

namespace ShaderGlobal
{
// Setters: false for a variable that is not a global one of the setter's type.
bool set_int(int var_id, int v);
bool set_real(int var_id, float v);
bool set_color4(int var_id, const Color4 &c);
bool set_color4(int var_id, float r, float g, float b, float a);
bool set_int4(int var_id, const IPoint4 &v);
bool set_buffer(int var_id, int buf_id);

// Getters: 0, zero colour or -1 for a variable that is not a global one of the getter's type.
int get_int_fast(int var_id);
float get_real_fast(int var_id);
Color4 get_color4_fast(int var_id);
Color4 get_color4(int var_id);
int get_tex_fast(int var_id);
int get_buf_fast(int var_id);
// Type code of a global variable, -1 for a negative, non-global or unknown id.
int get_var_type(int var_id);
// False (out untouched) when no variable has the name.
bool get_color4_by_name(const char *name, Color4 &out);

// Clears global texture and buffer variables; with only_unnamed, only those whose resource was removed
// while still referenced.
void reset_textures(bool only_unnamed = false);
} // namespace ShaderGlobal
