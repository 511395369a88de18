#pragma once
// Shader materials: one instance of a shader class of the loaded dump with its variable values, texture
// slots and colours; and shared materials, one instance per distinct description within a group.
#include <baseUtil/vObject.h>
#include <math/color.h>

#include <stdint.h>

class String;
template <class T>
class Tab;
template <class T>
struct GenSlice;
struct CompiledShaderChannelId;

// Receives the vertex channels of a material's variant, one call per channel.
class ShaderChannelsEnumCB
{
public:
  virtual void enum_shader_channel(int usage, int usage_index, int type, int vb_usage, int vb_usage_index, int modifier) = 0;

protected:
  ~ShaderChannelsEnumCB() = default;
};

// Input description of a material. Its strings are owned and come from strmem.
class MaterialData : public VObject
{
public:
  char *matName = nullptr;
  char *shaderClassName = nullptr;
  char *scriptText = nullptr;
  uint32_t materialFlags = 0; // FLAG_2SIDED
  int mtex[16];
  Color4 diffuse{0, 0, 0, 0}, ambient{0, 0, 0, 0}, specular{0, 0, 0, 0}, emissive{0, 0, 0, 0};
  float power = 0;

  enum : uint32_t
  {
    FLAG_2SIDED = 0x20,
  };

  MaterialData();
  MaterialData(const MaterialData &) = delete;
  MaterialData &operator=(const MaterialData &) = delete;
  ~MaterialData() override;
};

// What getMatData gives: the material's values and a copy of its variable cells, owned by the record, with
// texture variables cleared.
struct ShaderMatData
{
  ShaderMatData() = default;
  ShaderMatData(const ShaderMatData &) = delete;
  ShaderMatData &operator=(const ShaderMatData &) = delete;
  ~ShaderMatData();

  Color4 diffuse{0, 0, 0, 0}, ambient{0, 0, 0, 0}, specular{0, 0, 0, 0}, emissive{0, 0, 0, 0};
  float power = 0;
  const char *sclassName = nullptr;
  int textureIds[16] = {};
  struct
  {
    void *ptr;
    int count;
  } stvar = {nullptr, 0};
  uint16_t flags = 0;
};

class ShaderMaterial : public VObject
{
public:
  enum
  {
    NUM_TEXTURES = 16,
  };
  const char *class_name() const override { return "ShaderMaterial"; }

  virtual ShaderMaterial *clone() const = 0;
  virtual int get_flags() const = 0;
  virtual void set_flags(int value, int mask) = 0;
  virtual bool set_int_param(int var_id, int v) = 0;
  virtual bool set_real_param(int var_id, float v) = 0;
  virtual bool set_color4_param(int var_id, const Color4 &v) = 0;
  virtual bool set_texture_param(int var_id, int tex_id) = 0;
  virtual bool hasVariable(int var_id) const = 0;
  virtual bool getColor4Variable(int var_id, Color4 &v) const = 0;
  virtual bool getRealVariable(int var_id, float &v) const = 0;
  virtual bool getIntVariable(int var_id, int &v) const = 0;
  virtual bool getTextureVariable(int var_id, int &v) const = 0;
  virtual int get_num_textures() const = 0;
  virtual int get_texture(int slot) const = 0;
  virtual void set_texture(int slot, int tex_id) = 0;
  virtual void gatherUsedTex(Tab<int> &ids) const = 0;
  virtual bool replaceTexture(int old_id, int new_id) = 0;
  virtual void getMatData(ShaderMatData &out) const = 0;
  // False without a static variant; code_flags gets the variant's flags.
  virtual bool enum_channels(ShaderChannelsEnumCB &cb, int &code_flags) const = 0;
  virtual bool checkChannels(const CompiledShaderChannelId *ch, int count) const = 0;
  // The array stays the caller's and must outlive the material's use of it.
  virtual bool setVPRArray(GenSlice<Color4> *arr) = 0;
  virtual int getCurVPRArraySize() const = 0;
  virtual int getVPRArrayStartIndex() const = 0;
  virtual const char *getShaderClassName() const = 0;
  virtual bool isSelectedForDebug() const = 0;
  virtual String getInfo() const = 0;

  // A text for whoever shows what is being loaded; stored as given (the caller keeps it alive).
  static void setLoadingString(const char *s) { loadingStirngInfo = s; }
  static const char *getLoadingString() { return loadingStirngInfo; }

protected:
  static inline const char *loadingStirngInfo = nullptr;
};

// Null and no message for an unknown class.
ShaderMaterial *new_shader_material_by_name_optional(const char *class_name, const char *script = nullptr, bool unused = false);
// An unknown class logs "Shader '%s' not found in bin dump".
ShaderMaterial *new_shader_material_by_name(const char *class_name, const char *script = nullptr, bool unused = false);
ShaderMaterial *new_shader_material(const MaterialData &m, bool unused = false, bool log_errors = true);
bool shader_mats_are_equal(const ShaderMaterial *a, const ShaderMaterial *b);

class ScriptedShaderMaterial;
struct ShaderMaterialProperties;

namespace SharedMaterials
{
void init_shared_materials();
void close_shared_materials();
// The group's material equal to the description, made on first request; the group holds the reference.
ScriptedShaderMaterial *get_mat(const MaterialData &m, int group_id, bool unused = false);
// The same for a built record, which stays the caller's.
ScriptedShaderMaterial *get_mat_native(const ShaderMaterialProperties &p, int group_id);
// Drops the group's materials that only the group holds; with remove_empty, an emptied group goes too.
void release_unused(int group_id, bool remove_empty);
void release_all(int group_id);
void release_all_groups();
// Index of the group, appending an empty one when asked to create it; -1 otherwise. Lock held by the caller
// or not needed (single thread).
int find_group_idx(int group_id, bool create);
void start_gather_new_mats();
void prebuild_shaders_for_new_mats();
} // namespace SharedMaterials
