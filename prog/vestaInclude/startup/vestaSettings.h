#pragma once

// The settings block and the game-parameter block behind vgs_get_settings and vgs_get_game_params
// (kernel/vestaFatal.h), loading of the settings file with its platform patch, and overrides from a
// block or from the command line ("-config:graphics/texQuality:t=high").

class DataBlock;

// Installs the two hooks on construction; clears both blocks on destruction (the hooks stay).
class VestaSettingsBlkHolder
{
public:
  VestaSettingsBlkHolder();
  ~VestaSettingsBlkHolder();
  VestaSettingsBlkHolder(const VestaSettingsBlkHolder &) = delete;
  VestaSettingsBlkHolder &operator=(const VestaSettingsBlkHolder &) = delete;
};

// The module's own blocks (what the holder's hooks return).
DataBlock *get_settings_blk();
DataBlock *get_game_params_blk();

// Loads the settings (path null: the current "__settings_blk_path", "settings.blk" at first), applies the
// texture-streaming file, the platform patch file "<name>.linux64.patch" and then the overrides from the
// block file override_path and, with apply_cmdline, from the command line's "config" options.
void vgs_load_settings_blk(bool apply_cmdline = true, const char *path = nullptr, const char *override_path = nullptr,
  bool force_apply_all_default = true, bool keep_original_copy = false);
void vgs_load_game_params_blk(const char *path);

// Applies an override block: the whole block when its "__allow_force_apply_all" is true (default), else only
// what the target's "__allowedConfigOverrides" allows. keep_copy stores the override as "originalConfigBlk".
void vgs_apply_config_blk_ex(DataBlock *target, const DataBlock *override_blk, bool force_apply_all_default,
  bool keep_copy);
void vgs_apply_config_blk(const DataBlock *override_blk, bool force_apply_all_default, bool keep_copy);

namespace blkmerge
{
// Merge policy: sub-blocks merged by name, params of the source's names replaced by the source's ones.
struct OverrideAll
{};
} // namespace blkmerge
void merge_data_block(DataBlock *target, const DataBlock *source, blkmerge::OverrideAll);

// Copies param `param_idx` of source into target under its own name (or `name`): added when set is false,
// else written with the typed setter (replacing the first param of that name).
void addOverrideParam(DataBlock *target, const DataBlock *source, int param_idx, bool set, const char *name = nullptr);

// Restricted copy: params and sub-blocks of override_blk that appear in allowed.
void copy_blk_params(DataBlock *target, const DataBlock *override_blk, const DataBlock *allowed);

// Applies one override text "a/b/name:type=value" (or a BLK fragment after the path); true when it parsed.
bool apply_blk_from_cli_arg(DataBlock *target, const char *text);
// The same, logging the outcome with target_name.
void vgs_apply_command_line_arg_to_blk(DataBlock *target, const char *text, const char *target_name);
// Applies every "config" option of the command line that holds a '='.
void vgs_apply_command_line_to_config(DataBlock *target);

// Clears the robustLoad flag on the block and its whole subtree.
void reset_robust_load(DataBlock &blk);
