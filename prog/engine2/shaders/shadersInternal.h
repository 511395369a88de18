#pragma once
// Process-wide pieces of the shader system: registries of live materials and elements, the block lock
// and the reload switch.

class ScriptedShaderMaterial;
class ScriptedShaderElement;
class ScriptedShadersBinDump;

namespace shaders_internal
{
// Whether a loaded dump may be replaced; nothing in the program sets it.
extern bool shader_reload_allowed;

void register_material(ScriptedShaderMaterial *m);
void unregister_material(ScriptedShaderMaterial *m);
void register_mat_elem(ScriptedShaderElement *e);
void unregister_mat_elem(ScriptedShaderElement *e);
bool is_material_registered(ScriptedShaderMaterial *m);
bool is_mat_elem_registered(ScriptedShaderElement *e);
int registered_material_count();
// Calls fn for every material registered when the call starts.
void for_each_material(void (*fn)(ScriptedShaderMaterial *m, void *ctx), void *ctx);
int registered_mat_elem_count();
// Calls fn for every element registered when the call starts.
void for_each_mat_elem(void (*fn)(ScriptedShaderElement *e, void *ctx), void *ctx);
// Forgets every registered material and element; the objects are not touched.
void clear_registries();

// The re-entrant lock of the registries, the state-block tables and reloads. It exists from static
// initialisation on, so registrations made before init_stateblocks are locked too.
void init_stateblocks();
void lock_block_critsec();
void unlock_block_critsec();
void *block_critsec();

// Points the texture manager's hooks at the variables of the loaded dump.
void install_shader_var_hooks();

// Rebuilds live materials and elements against a newly loaded dump; the old dump is still intact.
bool reload_shaders_materials(ScriptedShadersBinDump &prev);
// After the driver lost its objects: state blocks rebuilt, the dump's shaders and every element's programs
// made again on next use.
void reload_shaders_materials_on_driver_reset();

// Deleting the dump's driver shaders (and with close_stateblocks the blocks' state blocks too).
void close_vprog();
void close_fshader();
void close_stateblocks();

// A failed driver call while drawing: a reset in progress is reported and drawing goes on; anything else
// is fatal with the driver's last error.
void report_driver_call_failure();
} // namespace shaders_internal
