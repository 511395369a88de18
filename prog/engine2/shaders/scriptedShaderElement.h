#pragma once
// What state code needs of a scripted shader element: its class and code records, its variable block,
// its texture stage and the material's vertex constant array; and the driver calls the code makes.
#include "shadersBinaryData.h"

#include <osApiWrappers/spinlock.h>
#include <shaders/renderStates.h>

#include <stdint.h>
#include <vector>

class BaseTexture;
class Sbuffer;
struct TMatrix4;
class ScriptedShaderMaterial;
template <class T> class Tab;

class ShaderElement
{
public:
  // The next element draw applies its state block even when it was the last one applied.
  static void invalidate_cached_state_block();
};

class ScriptedShaderElement : public ShaderElement
{
public:
  const shaderbindump::ShaderClass *shClass = nullptr;
  const shaderbindump::ShaderCode *code = nullptr;
  uint8_t *vars = nullptr;              // code->varSize bytes
  unsigned texStage = 1;                // the pixel stage
  const float (*vprArray)[4] = nullptr; // the material's vertex constants
  int vprArrayLen = 0;

  // What follows is the element made for a material: its passes, programs, vertex declaration and textures.
  enum : uint8_t
  {
    DYN_GLOBAL_ONLY = 0,
    DYN_NONE = 1,
    COMPLEX_VARMAP = 2,
  };
  // Pass entries: -1 nothing to draw, -2 not prepared yet, else the state block or program.
  struct PassId
  {
    int32_t v, pr;
  };
  struct VarMapEntry
  {
    const uint8_t *value;     // null for a global variable
    uint16_t typeAndInterval; // type in the top 2 bits, interval id in the low 14
    uint16_t totalMul;
  };
  int refCount = 0;
  int vdecl = -1;
  uint8_t dynVariantOption = DYN_NONE;
  bool registered = false; // made for a material, and listed with the live elements
  bool broken = false;     // its variant table could not be read; it draws nothing
  std::vector<PassId> passes;
  std::vector<int32_t> texOfs;
  std::vector<VarMapEntry> varMapTable;
  mutable OSSpinlock passLock; // preparing and using a pass

  // The element with its variable block behind it in one block; freed by delRef on the last reference.
  static ScriptedShaderElement *create(const shaderbindump::ShaderCode &code, ScriptedShaderMaterial &m, const char *info);
  void addRef() { __atomic_add_fetch(&refCount, 1, __ATOMIC_SEQ_CST); }
  void delRef();
  // Rebuilds in place for another code record, keeping references, texture stage and declaration.
  void recreateElem(const shaderbindump::ShaderCode &code, ScriptedShaderMaterial &m);

  // The pass to use now (its variant code in out_code), or -1.
  int chooseDynamicVariant(unsigned &out_code) const;
  void update_stvar(ScriptedShaderMaterial &m, int stvar_idx);

  int initVdecl() const;
  int getEffectiveVDecl();
  void replaceVdecl(int decl);
  // Makes the driver programs of every pass not prepared yet.
  void preCreateShaderPrograms();
  void resetShaderPrograms();
  // Makes the program of one pass; name is given to the shaders made for it.
  void preparePassProgram(int pass, const char *name);

  const char *getShaderClassName() const { return shClass ? shClass->name.ptr : ""; }
  int getVertexStride() const { return code->vertexStride; }
  shaderbindump::Slice<shaderbindump::ShaderChannelId> getChannels() const { return code->channel; }
  // The block the pass's first supported state word names on the layer (as ShaderGlobal::decodeBlock);
  // -1 (the null block) for a code or pass without a list.
  int getSupportedBlock(int pass, int layer) const;

  // Chooses the pass, prepares its program and state block and applies them with its dynamic code;
  // false when there is nothing to draw.
  bool setStates();
  // Sets the states and draws; first_index -1 draws non-indexed from first_vertex (num_vertices unused).
  void render(int first_vertex, int num_vertices, int first_index, int num_prims, int base_vertex, int prim_type);
  bool setStatesForVariant(int pass, int program, int state_block) const;
  // Prepares the current pass without applying it: its program, state block and what the block holds.
  int getDynamicVariantStates(int &program, int &state_block, shaders::RenderStateId &render_state, uint16_t &const_state,
                              uint16_t &tex_state);
  bool dispatchCompute(int x, int y, int z, int pipeline = 0) const;
  bool dispatchComputeIndirect(Sbuffer *args, int byte_offset, int pipeline = 0) const;
  // Records the state block of a pass's shader reference; under the block lock.
  int recordStateBlock(const shaderbindump::ShaderCode::ShRef &ref);
  void preCreateStateBlocks();
  // Drops the passes' state blocks; they are recorded again on next use.
  void resetStateBlocks();

  void acquireTexRefs();
  // True when at least one reference was dropped.
  bool releaseTexRefs();
  bool replaceTexture(int old_id, int new_id);
  bool hasTexture(int id) const;
  void gatherUsedTex(Tab<int> &ids) const;

  ScriptedShaderElement() = default;
  ScriptedShaderElement(const shaderbindump::ShaderCode &code, ScriptedShaderMaterial &m, const char *info);
  ~ScriptedShaderElement();
  ScriptedShaderElement(const ScriptedShaderElement &) = delete;
  ScriptedShaderElement &operator=(const ScriptedShaderElement &) = delete;

  // Runs dynamic state code: constants of registers 0 to 31 are gathered and sent at the end of the run.
  // The first VPR_ARRAY of a run sets vpr_array_set; while it is set VPR_ARRAY sends nothing.
  void exec_stcode(shaderbindump::Slice<uint32_t> cod, const uint8_t *values, const shaderbindump::ShaderCode::Passes *code_cp,
                   bool &vpr_array_set) const;
  // Appends the current values of the variables that capture code reads.
  void exec_dynvarcode(shaderbindump::Slice<uint32_t> cod, std::vector<uint8_t> &out) const;
};

struct CompiledShaderChannelId;
// The type and stream usage of each channel record.
void convert_channel_code(const shaderbindump::ShaderChannelId *ch, int count, CompiledShaderChannelId *out);

namespace shaderbindump
{
// Driver shaders of the loaded dump, created once per index and shared; -1 for an index outside the dump.
int get_vprog(int index, const char *name);
int get_fshader(int index, const char *name);
int get_compute_prg(int index);
} // namespace shaderbindump

namespace shaders_internal
{
// Points the materials' element hooks at the element code.
void install_mat_elem_hooks();
} // namespace shaders_internal

bool set_states_for_variant(const ScriptedShaderElement &e, int pass, int program, int state_block);
int get_dynamic_variant_states(ScriptedShaderElement &e, int &program, int &state_block, shaders::RenderStateId &render_state,
                               uint16_t &const_state, uint16_t &tex_state);
// Drops every element's state blocks and empties the state-block tables; passes record theirs again.
void rebuild_shaders_stateblocks();
// Rebuilds when more than half the state blocks are deleted, or with force when any is.
void defrag_shaders_stateblocks(bool force);
// Kept for callers; drawing overdraw into the stencil is not supported.
void enable_overdraw_to_stencil(bool on);
bool is_overdraw_to_stencil_enabled();
extern bool enable_measure_stcode_perf;

namespace stcode_driver
{
// The driver entry points state code calls; they start as the driver's own.
struct Calls
{
  bool (*setConst)(unsigned stage, unsigned first_reg, const void *data, unsigned num_regs);
  bool (*setTex)(unsigned stage, unsigned slot, BaseTexture *tex, bool use_sampler);
  bool (*setBuffer)(unsigned stage, unsigned slot, Sbuffer *buffer);
  bool (*setConstBuffer)(unsigned stage, unsigned slot, Sbuffer *buffer, uint32_t consts_offset, uint32_t consts_size);
  bool (*getGlobTm)(TMatrix4 &m);
  bool (*getTm)(int which, TMatrix4 *m);
  const TMatrix4 &(*getTmCref)(int which);
  // The device's vertex constant registers, and the registers of a stage.
  int (*maxVertexConsts)();
  unsigned (*stageRegisters)(unsigned stage);
  // What an element draws and dispatches with.
  bool (*setProgram)(int program);
  bool (*drawBase)(int type, int start_vertex, int numprim, uint32_t num_instances, uint32_t start_instance);
  bool (*drawIndBase)(int type, int start_index, int numprim, int base_vertex, uint32_t num_instances, uint32_t start_instance);
  bool (*dispatch)(uint32_t x, uint32_t y, uint32_t z, int pipeline);
  bool (*dispatchIndirect)(Sbuffer *args, uint32_t byte_offset, int pipeline);
};
extern Calls calls;
// The driver's own entry points.
Calls driver_calls();
} // namespace stcode_driver
