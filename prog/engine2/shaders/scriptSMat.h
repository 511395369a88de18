#pragma once
// The scripted shader material and its value record.
#include "shadersBinaryData.h"

#include <shaders/shaderMaterial.h>

class ScriptedShaderElement;

// One 16-byte cell per local variable of the class, in localVars order.
struct ShaderMaterialProperties
{
  Color4 diffuse, ambient, specular, emissive;
  float power;
  int32_t classNameOfs; // stored form only
  const shaderbindump::ShaderClass *sclass;
  int32_t textureIds[16];
  shaderbindump::Slice<uint8_t> stvar; // ptr to cells, cnt = number of cells
  uint32_t _resv;
  uint16_t flags;
  int16_t matPassNum;

  enum : uint16_t
  {
    FLAG_2SIDED = 4,
    FLAG_REAL2SIDED = 8,
  };
  static constexpr int CELL_SIZE = 16;

  // A record with its cells behind it, from midmem; freed with memfree_anywhere.
  static ShaderMaterialProperties *create(const shaderbindump::ShaderClass *cls, const MaterialData &m);

  uint8_t *cell(int i) const { return stvar.ptr + i * CELL_SIZE; }
  int cellCount() const { return (int)stvar.cnt; }
  // Cells that match the class's variables one to one.
  bool consistent() const;

  // Runs the class's init code into the cells; the index of the last slot-0 texture variable, -1 for none.
  int execInitCode();
  bool isEqual(const ShaderMaterialProperties &o) const;
  String getInfo() const;
  void recreateMat();
  // Turns a stored record inside a blob into a live one; tex_ids maps stored texture indices to ids.
  // False (record unusable) for an unknown class or offsets outside the blob.
  bool patchData(void *base, uint32_t base_size, const int *tex_ids, int tex_count);

private:
  ShaderMaterialProperties() = default;
  ShaderMaterialProperties(const shaderbindump::ShaderClass *cls, const MaterialData &m, uint8_t *cells);
  friend class ScriptedShaderMaterial;
};
static_assert(sizeof(ShaderMaterialProperties) == 168);

namespace shaders_internal
{
// How a material reaches its element. The element's own code fills these; until then no element is made.
struct MatElemHooks
{
  ScriptedShaderElement *(*create)(const shaderbindump::ShaderCode &code, ScriptedShaderMaterial &m, const char *info);
  void (*addRef)(ScriptedShaderElement *e);
  void (*delRef)(ScriptedShaderElement *e);
  void (*acquireTexRefs)(ScriptedShaderElement *e);
  void (*updateStvar)(ScriptedShaderElement *e, ScriptedShaderMaterial &m, int stvar_idx);
  void (*gatherUsedTex)(ScriptedShaderElement *e, Tab<int> &ids);
  bool (*replaceTexture)(ScriptedShaderElement *e, int old_id, int new_id);
  void (*recreate)(ScriptedShaderElement *e, const shaderbindump::ShaderCode &code, ScriptedShaderMaterial &m);
  void (*resetShaderPrograms)(ScriptedShaderElement *e);
};
extern MatElemHooks mat_elem_hooks;
// A material takes this much while reloads are allowed, so it can be rebuilt in place.
constexpr int MAX_MEM_SZ_RELOAD = 4096;
} // namespace shaders_internal

namespace shaderbindump
{
// Ids of "num_material_passes" and "material_pass_no", set by the start-up; -1 until then.
extern int numMaterialPassesVarId;
extern int materialPassNoVarId;
} // namespace shaderbindump

class ScriptedShaderMaterial final : public ShaderMaterial
{
public:
  ShaderMaterialProperties props;

  // A material from a record; reference count 0.
  static ScriptedShaderMaterial *create(const ShaderMaterialProperties &p);
  static void operator delete(void *p);

  ShaderMaterial *clone() const override;
  int get_flags() const override { return (int16_t)props.flags; }
  void set_flags(int value, int mask) override;
  bool set_int_param(int var_id, int v) override;
  bool set_real_param(int var_id, float v) override;
  bool set_color4_param(int var_id, const Color4 &v) override;
  bool set_texture_param(int var_id, int tex_id) override;
  bool hasVariable(int var_id) const override;
  bool getColor4Variable(int var_id, Color4 &v) const override;
  bool getRealVariable(int var_id, float &v) const override;
  bool getIntVariable(int var_id, int &v) const override;
  bool getTextureVariable(int var_id, int &v) const override;
  int get_num_textures() const override { return NUM_TEXTURES; }
  int get_texture(int slot) const override;
  void set_texture(int slot, int tex_id) override;
  void gatherUsedTex(Tab<int> &ids) const override;
  bool replaceTexture(int old_id, int new_id) override;
  void getMatData(ShaderMatData &out) const override;
  bool enum_channels(ShaderChannelsEnumCB &cb, int &code_flags) const override;
  bool checkChannels(const CompiledShaderChannelId *ch, int count) const override;
  bool setVPRArray(GenSlice<Color4> *arr) override;
  int getCurVPRArraySize() const override;
  int getVPRArrayStartIndex() const override;
  GenSlice<Color4> *getVPRArray() const { return vprArray; }
  const char *getShaderClassName() const override;
  bool isSelectedForDebug() const override;
  String getInfo() const override;

  // The static variant for the current values and flags; null for none.
  const shaderbindump::ShaderCode *find_variant() const;
  // The element of the current variant, made (and given texture references when asked) on a change.
  ScriptedShaderElement *make_elem(bool acquire_tex_refs, const char *info);
  ScriptedShaderElement *getElem() const { return element; }

  int get_int_stvar(int i) const;
  float get_real_stvar(int i) const;
  Color4 get_color4_stvar(int i) const;
  int get_tex_stvar(int i) const;
  void updateStVar(int i);

  // Rebuilds in place against the reloaded dump: address, reference count and element stay.
  void recreateMat();

private:
  ScriptedShaderElement *element = nullptr;
  GenSlice<Color4> *vprArray = nullptr;

  explicit ScriptedShaderMaterial(const ShaderMaterialProperties &p);
  ~ScriptedShaderMaterial() override;
  void construct(const ShaderMaterialProperties &p);
  void teardown();
  uint8_t *ownCells() { return reinterpret_cast<uint8_t *>(this + 1); }
  int findLocal(int var_id, int type) const;
  void releaseElem();
};

void enable_assert_on_shader_mat_vars(bool on);
// Shows each material's diffuse texture as a texture of the same size whose mip levels have flat colours.
void enable_diffuse_mipmaps_debug(bool on);
// Debug textures in use (one per distinct size).
int diffuse_mipmaps_debug_texture_count();
