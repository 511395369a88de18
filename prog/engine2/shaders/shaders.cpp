// Shader system start-up and shutdown through the restart procedures, the procedure that survives
// driver resets, and the rebuild of live materials and elements when a reloaded dump replaces the old.
#include <shaders/shaders.h>
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shStateBlock.h"
#include "shaderDumpInfo.h"
#include "shadersBinaryData.h"
#include "shadersInternal.h"

#include <3d/texMgr.h>
#include <3d/ves_resetDevice.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/driverDesc.h>
#include <kernel/restartProc.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <math/color.h>
#include <shaders/dynRender.h>
#include <shaders/shaderMaterial.h>
#include <shaders/shaderVars.h>

#include <string.h>
#include <string>
#include <unordered_set>
#include <vector>

using namespace shaderbindump;

namespace shaderbindump
{
int materialPassNoVarId = -1;
} // namespace shaderbindump

namespace
{
constexpr int CAPS_WORD = 28; // the driver description's shader model bits
// Set in a handle of fshId when the program is a compute program. delete_fsh strips the bit before
// passing the handle on, so 0x10000005 deletes program 5, while a plain 5 deletes pixel shader 5.
constexpr int32_t COMPUTE_FLAG = 0x10000000;
constexpr unsigned SHST_CHANNEL = 0x54534853;
// The capability bit each level needs, by level.
constexpr uint32_t fsh_caps[] = {0, 1, 2, 4, 8, 32, 16, 64, 128, 256, 512};
constexpr int LEVEL_COUNT = int(sizeof(fsh_caps) / sizeof(fsh_caps[0]));

// 255 means that no level has been chosen yet. Start-up replaces it with the level it detects, and
// loadDump with the level whose dump was really loaded.
int forceFSH = 255;

uint32_t caps_word() { return (uint32_t)d3d::get_driver_desc().at(CAPS_WORD); }

int level_from_caps(uint32_t caps)
{
  // Tested from the highest level down, not by bit value: level 6 has bit 0x10 and level 5 has bit
  // 0x20, as in fsh_caps. Caps of 0x30 therefore give level 6.
  static const std::pair<uint32_t, int> order[] = {
    {0x200, 10}, {0x100, 9}, {0x80, 8}, {0x40, 7}, {0x10, 6}, {0x20, 5}, {0x8, 4}, {0x4, 3}, {0x2, 2}, {0x1, 1}};
  for (auto &o : order)
    if (caps & o.first)
      return o.second;
  return 0;
}

struct ShadersRestartProc final : SRestartProc
{
  struct ShadersResetOnDriverReset final : SRestartProc
  {
    ShadersResetOnDriverReset() : SRestartProc(0x100, 100) { inited = 1; }
    const char *procname() override { return "ShadersReset"; }
    // Resources removed while variables still held them are let go before the device goes.
    void startup() override { shaders_internal::reload_shaders_materials_on_driver_reset(); }
    void shutdown() override { ShaderGlobal::reset_textures(true); }
  } resetProc;

  std::string prefix; // empty: no dump
  int level = 255;

  ShadersRestartProc() : SRestartProc(0x21, 100) {}
  const char *procname() override { return "shaders"; }

  void startup() override
  {
    SharedMaterials::init_shared_materials();
    shaders_internal::init_stateblocks();
    // A level passed to startup_shaders comes first, then one set through limitMaxFSHVersion, and
    // the driver's capabilities are asked last. This is why the device must be up only when both
    // are 255.
    if (level == 255)
    {
      level = forceFSH;
      if (level == 255)
      {
        VES_ASSERTF(d3d::is_inited(), "d3d::is_inited()");
        level = level_from_caps(caps_word());
        forceFSH = level;
      }
    }
    if (!prefix.empty())
      loadDump();
    numMaterialPassesVarId = VariableMap::getVariableId("num_material_passes");
    materialPassNoVarId = VariableMap::getVariableId("material_pass_no");
    if (ShaderStateBlock::blocks.capacity() < 1024)
      ShaderStateBlock::blocks.reserve(1024);
    resetProc.inited = 1;
    add_restart_proc(&resetProc);
  }

  void loadDump()
  {
    // The level indexes fsh_caps below, so a bad one ends the load before the table is touched.
    if (level < 0 || level >= LEVEL_COUNT)
    {
      VES_ASSERTF(false, "maxFshVer>=0 && maxFshVer<sizeof(fsh_caps)/sizeof(fsh_caps[0])");
      return;
    }
    const uint32_t caps = caps_word();
    // The first try is made whatever the capabilities say; later tries need their bit. With caps
    // 0x30 and no file for level 6, level 5 is tried next; levels 4 to 1 lack their bits and level
    // 0 has none, so the level reaches -1 and the search ends in the fatal message.
    while (!load_shaders_bindump(prefix.c_str(), level, shBinDump))
    {
      // down to the next level the driver has; level 0 only ever as the first try
      do
        level--;
      while (level >= 0 && (!fsh_caps[level] || !(caps & fsh_caps[level])));
      if (level < 0)
      {
        VES_FATAL("Cannot find precompiled shaders for this videocard\n(while looking for files %s.psXX.shdump.bin)\n"
                  "This can imply that videocard doesn't meet game's requirements\n\n",
          prefix.c_str());
        return;
      }
    }
    // May be lower than the level asked for, so getMaxFSHVersion reports what is in use.
    forceFSH = level;
  }

  void shutdown() override
  {
    // Taken off first: the device reset hub looks the procedure up before calling it, so a reset
    // from here on no longer reaches materials that are being torn down.
    del_restart_proc(&resetProc);
    close_vdecl();
    SharedMaterials::release_all_groups();
    SharedMaterials::close_shared_materials();
    numMaterialPassesVarId = -1;
    materialPassNoVarId = -1;
    // Deletes the programs through the handles stored in shBinDump, so it has to run before the
    // dump is cleared below.
    shaders_internal::close_stateblocks();
    shaders_internal::clear_registries();
    shBinDump.clear();
    resetInvalidVariantMarks();
  }
};

// Made on first use and kept for the process.
ShadersRestartProc &restart_proc()
{
  static ShadersRestartProc *proc = new ShadersRestartProc;
  return *proc;
}
// Null until startup_shaders runs. The reset hub and get_shaders_dump_name read this instead of
// restart_proc(), so that they don't create the procedure themselves.
ShadersRestartProc *created_proc = nullptr;

// The device reset hub: the driver-reset procedure lets go before the reset and rebuilds after it, as a
// restart with its flag would.
void shaders_before_reset(bool)
{
  // The procedure is registered by start-up and removed by shutdown; a device reset outside that
  // span does nothing here.
  if (created_proc && find_restart_proc(&created_proc->resetProc))
    created_proc->resetProc.shutdownf(0x100);
}
void shaders_after_reset(bool)
{
  if (created_proc && find_restart_proc(&created_proc->resetProc))
    created_proc->resetProc.startupf(0x100);
}
REGISTER_D3D_BEFORE_RESET_FUNC(shaders_before_reset);
REGISTER_D3D_AFTER_RESET_FUNC(shaders_after_reset);

void delete_fsh(int32_t id)
{
  if (id & COMPUTE_FLAG)
    d3d::delete_program(id & ~COMPUTE_FLAG);
  else
    d3d::delete_pixel_shader(id);
}
} // namespace

// Loads nothing itself: it stores the prefix and level in the procedure and registers it, and the
// dump is read when that procedure's startup runs. A null prefix counts as empty, which means no
// dump, and level 255 leaves the choice to startup.
void startup_shaders(const char *name_prefix, int level)
{
  shaders_internal::install_shader_var_hooks();
  shaders_internal::install_mat_elem_hooks();
  ShadersRestartProc &p = restart_proc();
  created_proc = &p;
  p.prefix = name_prefix ? name_prefix : "";
  p.level = level;
  add_restart_proc(&p);
}

// The pointer belongs to the procedure's string, so a later startup_shaders call can invalidate
// it.
const char *get_shaders_dump_name() { return created_proc ? created_proc->prefix.c_str() : ""; }

int getMaxFSHVersion() { return forceFSH; }
// Start-up reads this only while the procedure's own level is 255; it does not change a dump that
// is already loaded.
void limitMaxFSHVersion(int level) { forceFSH = level; }

void shaders_internal::close_vprog()
{
  // -1 marks a program that has not been created. Each handle goes back to -1 once deleted, so a
  // second call deletes nothing.
  for (int32_t &id : shBinDump.vprId)
    if (id != -1)
    {
      VES_ASSERTF(d3d::is_inited(), "d3d::is_inited()");
      d3d::delete_vertex_shader(id);
      id = -1;
    }
}

void shaders_internal::close_fshader()
{
  for (int32_t &id : shBinDump.fshId)
    if (id != -1)
    {
      VES_ASSERTF(d3d::is_inited(), "d3d::is_inited()");
      delete_fsh(id);
      id = -1;
    }
}

void shaders_internal::close_stateblocks()
{
  close_vprog();
  close_fshader();
  close_shader_block_stateblocks(true);
  // The block lock lives for the process: registrations made before start-up rely on it.
}

namespace
{
void reset_elem_programs(ScriptedShaderElement *e, void *) { e->resetShaderPrograms(); }
} // namespace

void shaders_internal::reload_shaders_materials_on_driver_reset()
{
  // Held until the elements have dropped their programs, so that code taking the same lock does
  // not meet rebuilt state blocks beside stale program handles.
  lock_block_critsec();
  rebuild_shaders_stateblocks();
  // the driver lost them: nothing to delete
  for (int32_t &id : shBinDump.vprId)
    id = -1;
  for (int32_t &id : shBinDump.fshId)
    id = -1;
  for_each_mat_elem(reset_elem_programs, nullptr);
  unlock_block_critsec();
}

namespace
{
// Decides whether a reload may go on. Names are compared position by position, so a mere
// reordering is refused too: the same name id must mean the same variable in both dumps.
bool same_names(const ScriptedShadersBinDump &prev)
{
  const uint32_t was = prev.gvMap.size(), now = shBinDump.gvMap.size();
  if (was != now || (was && memcmp(prev.gvMap.data(), shBinDump.gvMap.data(), was * sizeof(uint32_t)) != 0))
  {
    logerr("gvMap.count or mapping changed: %d -> %d", (int)was, (int)now);
    return false;
  }
  if (prev.varMap.size() != shBinDump.varMap.size())
  {
    logerr("varMap.count changed: %d -> %d", (int)prev.varMap.size(), (int)shBinDump.varMap.size());
    return false;
  }
  for (uint32_t i = 0; i < prev.varMap.size(); i++)
    if (strcmp(prev.varMap[i].ptr, shBinDump.varMap[i].ptr) != 0)
    {
      logerr("varMap mapping changed at %d: %s -> %s", (int)i, prev.varMap[i].ptr, shBinDump.varMap[i].ptr);
      return false;
    }
  return true;
}

// The previous dump's global values, set on the new dump's variables of the same names.
void carry_globals(const ScriptedShadersBinDump &prev)
{
  // The low half of each word is the name id and the high half the index in globVars: 0x00030007
  // is global variable 3 under name 7. The values are read from the old dump's memory, which must
  // still be allocated.
  for (uint32_t g : prev.gvMap)
  {
    const Var &v = prev.globVars.v[g >> 16];
    const int id = VariableMap::getVariableId(prev.varMap[g & 0xFFFF].ptr);
    switch (v.type)
    {
      case SHVT_INT: ShaderGlobal::set_int(id, v.valRef<int32_t>()); break;
      case SHVT_REAL: ShaderGlobal::set_real(id, v.valRef<float>()); break;
      case SHVT_COLOR4: ShaderGlobal::set_color4(id, v.valRef<Color4>()); break;
      case SHVT_TEXTURE: ShaderGlobal::set_texture(id, v.valRef<TexValue>().id); break;
      case SHVT_BUFFER: ShaderGlobal::set_buffer(id, v.valRef<TexValue>().id); break;
      default: break; // int4 values are not carried over
    }
  }
}

struct Rebuild
{
  // Elements that a material owns after its rebuild. Those missing from the set are treated as
  // detached by rebind_elem.
  std::unordered_set<ScriptedShaderElement *> kept;
  int total = 0;
};
void recreate_mat(ScriptedShaderMaterial *m, void *ctx)
{
  m->recreateMat();
  // Asked for after recreateMat, so that the set holds the element the material ends up with; a
  // material may have none.
  if (ScriptedShaderElement *e = m->getElem())
    static_cast<Rebuild *>(ctx)->kept.insert(e);
}
void rebind_elem(ScriptedShaderElement *e, void *ctx)
{
  Rebuild &r = *static_cast<Rebuild *>(ctx);
  if (r.kept.count(e))
  {
    e->acquireTexRefs();
    return;
  }
  logmessage(SHST_CHANNEL, "detached elem %p (of %d/%d)", (void *)e, r.total, (int)r.kept.size());
  // No material rebuilt this element, so what it took from the old dump is dropped instead of
  // renewed.
  e->resetShaderPrograms();
  e->resetStateBlocks();
}
} // namespace

bool shaders_internal::reload_shaders_materials(ScriptedShadersBinDump &prev)
{
  // An empty previous dump means a first load, with nothing to rebuild.
  if (!prev.classes.size())
    return true;
  if (!shader_reload_allowed)
  {
    logerr("shaders reload prohibited");
    return false;
  }
  // The last check that can refuse the reload. Nothing has been deleted or changed up to here, so
  // on false the caller can put the previous dump back with its programs intact.
  if (!same_names(prev))
    return false;

  lock_block_critsec();
  // The handles in prev are not set back to -1, because the caller clears prev as soon as this
  // function returns true.
  for (int32_t id : prev.vprId)
    if (id != -1)
      d3d::delete_vertex_shader(id);
  for (int32_t id : prev.fshId)
    if (id != -1)
      delete_fsh(id);

  carry_globals(prev);

  // Every resource in use stays alive while materials let go of and take their references again.
  std::vector<bool> held(MAX_TEXTUREID, false);
  // Without the extra reference, a texture used by a single material would fall to zero references
  // during recreateMat and could be unloaded, just to be needed again a moment later. The ids are
  // noted in held because the counts change in between.
  for (int id = 0; id < MAX_TEXTUREID; id++)
    if (get_managed_res_refcount(id) > 0)
    {
      acquire_managed_res(id);
      held[id] = true;
    }

  Rebuild r;
  // Materials come first, since this pass fills the kept set that the element pass below relies
  // on.
  for_each_material(recreate_mat, &r);
  r.total = registered_mat_elem_count();
  for_each_mat_elem(rebind_elem, &r);

  for (int id = 0; id < MAX_TEXTUREID; id++)
    if (held[id])
      release_managed_res(id);
  // The references behind the old dump's texture and buffer values go last, after carry_globals
  // has set the same ids on the new variables.
  for (uint32_t g : prev.gvMap)
  {
    const Var &v = prev.globVars.v[g >> 16];
    if ((v.type == SHVT_TEXTURE || v.type == SHVT_BUFFER) && v.valRef<TexValue>().id != BAD_TEXTUREID)
      release_managed_res(v.valRef<TexValue>().id);
  }

  close_shader_block_stateblocks(false);
  resetInvalidVariantMarks();
  unlock_block_critsec();
  return true;
}
