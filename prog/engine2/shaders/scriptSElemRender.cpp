// What an element does when it draws: prepares the pass of the current dynamic variant (program and
// recorded state block), applies them with the pass's dynamic code, then draws or dispatches. Also the
// release of its state blocks and the rebuild of the shared state-block tables.
#include "cachedStateBlock.h"
#include "scriptedShaderElement.h"
#include "shStateBlock.h"
#include "shaderDumpInfo.h"
#include "shaderVariantInfo.h"
#include "scriptSMat.h"
#include "shadersInternal.h"

#include <3d/ves_resetDevice.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/timestampDriver.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <shaders/shaderBlock.h>

#include <atomic>
#include <string.h>
#include <string>
#include <vector>

using namespace shaderbindump;
using stcode_driver::calls;

bool enable_measure_stcode_perf = false;

namespace
{
// The driver's global lock.
enum : int
{
  CMD_ACQUIRE_LOCK = 11,
  CMD_RELEASE_LOCK = 12,
};

using PassLock = OSSpinlockScopedLock;

// Pass numbers are also read without the pass lock, when drawable_pass looks for an empty pass, so
// each access is atomic.
int load(const int32_t &v) { return __atomic_load_n(&v, __ATOMIC_SEQ_CST); }
void store(int32_t &v, int x) { __atomic_store_n(&v, x, __ATOMIC_SEQ_CST); }

const char *cls_name(const ScriptedShaderElement &e) { return e.getShaderClassName(); }

// The pass must support the current block state word; with auto change on, the word follows the pass.
void check_state_blocks_conformity(const ScriptedShaderElement &e, int pass)
{
  const ShaderCode &c = *e.code;
  // Without a support table there is nothing to compare with, and any state word is accepted.
  if (!c.suppBlocks.ptr)
    return;
  const uint16_t *list = c.suppBlocks.ptr[pass].ptr;
  const unsigned word = blockStateWord;
  for (const uint16_t *w = list; w && *w != 0xFFFF; w++)
    if (*w == word)
      return;
  // Switches to the first word the pass supports, or clears the blocks when its list is empty. The
  // draw then goes on without a message.
  if (autoBlockStateWordChange)
  {
    if (list && *list != 0xFFFF)
      ShaderGlobal::changeStateWord(*list);
    else
      ShaderGlobal::setBlock(-1, 0, true);
    return;
  }
  const char *names[MAX_BLOCK_LAYERS];
  for (int l = 0; l < MAX_BLOCK_LAYERS; l++)
  {
    int b = ShaderGlobal::decodeBlock(word, l);
    names[l] = b >= 0 && shBinDump.blocks ? shBinDump.blockNames[shBinDump.blocks[b].nameIndex].ptr : "NULL";
  }
  const int si = e.shClass ? int(e.code - e.shClass->code.ptr) : -1;
  logerr("shader <%s>[S:%d/D:%d] doesn't support stateWord=%04X\n\ncurrent blocks=(%s:%s:%s)\n"
         "(skip this for dump shaderInfo (could take a while))\n",
    cls_name(e), si, pass, word, names[0], names[1], names[2]);
  if (e.shClass)
  {
    // The flag is raised for the dump only. Restoring the old value instead of false keeps it set
    // when a fatal error was already being handled.
    bool was = g_debug_is_in_fatal;
    g_debug_is_in_fatal = true;
    dumpShaderInfo(*e.shClass);
    g_debug_is_in_fatal = was;
  }
}

// The dump's render state record of a shader reference, when it has one.
bool dump_render_state(const ShaderCode::ShRef &r, shaders::RenderState &out)
{
  // Leaves out untouched when the reference has no record, so the caller has to fill in a default
  // beforehand.
  if (r.renderStateId >= shBinDump.renderStates.size())
    return false;
  memcpy(&out, shBinDump.renderStates[r.renderStateId].bytes, sizeof(out));
  return true;
}

} // namespace

// A lost device, or a reset that was asked for, is handed to the reset code. Any other failure is
// fatal and shows the driver's last error.
void shaders_internal::report_driver_call_failure()
{
  bool can_reset = false;
  if (vesta_d3d_force_driver_reset || d3d::device_lost(&can_reset))
    d3derr_in_device_reset("Driver3d error");
  else
    VES_FATAL("%s:\n%s", "Driver3d error", d3d::get_last_error());
}

void ShaderElement::invalidate_cached_state_block()
{
  if (shaders_internal::cached_state_block != shaders_internal::NO_CACHED_STATE_BLOCK)
    shaders_internal::invalidate_cached_state_block();
}

// Runs the pass's state code over the variable block and returns the id of the recorded block. The
// block lock covers the whole recording because the tables are shared by all elements.
int ScriptedShaderElement::recordStateBlock(const ShaderCode::ShRef &r)
{
  shaders_internal::lock_block_critsec();
  shaders::RenderState dumpRs = shaders::default_render_state();
  dump_render_state(r, dumpRs);
  int id;
  if (r.stblkcodeId >= shBinDump.stcode.size())
  {
    VES_ASSERTF(false, "p.stblkcodeId < shBinDump().stcode.count()");
    // Without valid code the block is recorded from the render state alone, so the caller still
    // gets an id.
    id = shaders_internal::record_elem_state_block(nullptr, 0, vars, 0, getShaderClassName(), dumpRs);
  }
  else
  {
    const Slice<uint32_t> &cod = shBinDump.stcode[r.stblkcodeId];
    id = shaders_internal::record_elem_state_block(cod.data(), cod.size(), vars, code ? (uint16_t)code->varSize : 0,
      getShaderClassName(), dumpRs);
  }
  shaders_internal::unlock_block_critsec();
  return id;
}

namespace
{
// Program and state block of a pass, made when missing; with_variant names the program after the
// current variant too. The pass lock is held by the caller.
void prepare_pass(ScriptedShaderElement &e, int p, unsigned variant_code, bool with_variant)
{
  ScriptedShaderElement::PassId &id = e.passes[p];
  // Each number is made only while it is -2. A second thread that waited for the pass lock
  // therefore finds finished values and skips the work.
  if (load(id.pr) == -2)
  {
    std::string name = e.getShaderClassName();
    if (with_variant)
    {
      name += '\n';
      name += decodeVariantStr(e.code->dynVariants.codePieces, variant_code);
    }
    e.preparePassProgram(p, name.c_str());
  }
  if (load(id.v) == -2)
  {
    // recordStateBlock takes the same lock again, so it must allow nested entry by one thread. The
    // outer hold also covers the store of the id.
    shaders_internal::lock_block_critsec();
    const int blk = e.recordStateBlock(*e.code->passes[p].shRef[0].ptr);
    store(id.v, blk);
    shaders_internal::unlock_block_critsec();
  }
}

// The pass to draw now, or -1 when there is nothing to draw.
int drawable_pass(const ScriptedShaderElement &e, unsigned &variant_code)
{
  // Runs before the pass lock is taken. A pass at -2 is let through, because prepare_pass can
  // still make it; only -1 means empty.
  const int p = e.chooseDynamicVariant(variant_code);
  if (p < 0 || (uint32_t)p >= e.passes.size() || load(e.passes[p].v) == -1)
    return -1;
  return p;
}
} // namespace

bool ScriptedShaderElement::setStates()
{
  unsigned vc = 0;
  const int p = drawable_pass(*this, vc);
  if (p < 0)
    return false;
  // Held until the states are applied, so resetStateBlocks on another thread cannot take the block
  // back between preparing and using it.
  PassLock lock(passLock);
  prepare_pass(*this, p, vc, true);
  return setStatesForVariant(p, load(passes[p].pr), load(passes[p].v));
}

// The second parameter is ignored. A first_index of -1 selects the draw without indices, where
// base_vertex and first_index play no part.
void ScriptedShaderElement::render(int first_vertex, int, int first_index, int num_prims, int base_vertex, int prim_type)
{
  unsigned vc = 0;
  const int p = drawable_pass(*this, vc);
  if (p < 0)
    return;
  bool ok;
  {
    PassLock lock(passLock);
    prepare_pass(*this, p, vc, true);
    if (!setStatesForVariant(p, load(passes[p].pr), load(passes[p].v)))
      return;
    ok = first_index == -1 ? calls.drawBase(prim_type, first_vertex, num_prims, 1, 0)
                           : calls.drawIndBase(prim_type, first_index, num_prims, base_vertex, 1, 0);
  }
  // The scope above ends first, so the failure is handled without the pass lock being held.
  if (!ok)
    shaders_internal::report_driver_call_failure();
}

// Applies the program, then the recorded block, then the pass's dynamic code. The caller must pass
// the numbers the pass holds now, which the assertion compares.
bool ScriptedShaderElement::setStatesForVariant(int p, int program, int state_block) const
{
  VES_ASSERT_RETURN(p >= 0 && (uint32_t)p < passes.size(), false);
  const PassId &id = passes[p];
  if (load(id.v) == -1)
    return false;
  // The check runs here only: setStates and render reach it through this call.
  check_state_blocks_conformity(*this, p);
  calls.setProgram(program);
  VES_ASSERTF(load(id.pr) == program && load(id.v) == state_block, "curPasses->id.pr == program && curPasses->id.v == state_index");
  // Consecutive draws with the same block skip applying it. Code that changes driver state behind
  // this cache has to invalidate it, or the next draw would keep the foreign state.
  if ((uint32_t)state_block != shaders_internal::cached_state_block)
  {
    if (state_block >= 0 && (size_t)state_block < ShaderStateBlock::blocks.size())
    {
      // one nobody holds is reported and refused by apply
      ShaderStateBlock::blocks[state_block].apply();
    }
    else
      VES_ASSERTF(false, "Null shader block at %d", state_block);
    shaders_internal::cached_state_block = (uint32_t)state_block;
  }
  const ShaderCode::Passes &cp = code->passes[p];
  const ShaderCode::ShRef &ref = *cp.shRef[0].ptr;
  // A pass without dynamic code is complete here. When there is such code, it runs on each call,
  // even if the block was already current.
  if (ref.stcodeId == ShaderCode::INVALID_FSH_VPR_ID)
    return true;
  VES_ASSERTF_RETURN(ref.stcodeId < shBinDump.stcode.size(), true, "stcodeId < shBinDump().stcode.count()");
  bool vprArraySet = false;
  exec_stcode(shBinDump.stcode[ref.stcodeId], nullptr, &cp, vprArraySet);
  return true;
}

bool set_states_for_variant(const ScriptedShaderElement &e, int pass, int program, int state_block)
{
  return e.setStatesForVariant(pass, program, state_block);
}

// Prepares the pass like setStates but binds nothing and returns the numbers. On -1 the outputs
// are not written, so callers must test the result first.
int ScriptedShaderElement::getDynamicVariantStates(int &program, int &state_block, shaders::RenderStateId &render_state,
  uint16_t &const_state, uint16_t &tex_state)
{
  unsigned vc = 0;
  const int p = drawable_pass(*this, vc);
  if (p < 0)
    return -1;
  PassLock lock(passLock);
  prepare_pass(*this, p, vc, true);
  program = load(passes[p].pr);
  state_block = load(passes[p].v);
  // The shared list can be rebuilt under this lock, so the block's fields are copied out while it
  // is held.
  shaders_internal::lock_block_critsec();
  if (state_block >= 0 && (size_t)state_block < ShaderStateBlock::blocks.size())
  {
    const ShaderStateBlock &b = ShaderStateBlock::blocks[state_block];
    render_state = shaders::RenderStateId(b.renderState);
    const_state = b.constState;
    tex_state = b.texState;
  }
  shaders_internal::unlock_block_critsec();
  return p;
}

int get_dynamic_variant_states(ScriptedShaderElement &e, int &program, int &state_block, shaders::RenderStateId &render_state,
  uint16_t &const_state, uint16_t &tex_state)
{
  return e.getDynamicVariantStates(program, state_block, render_state, const_state, tex_state);
}

namespace
{
// The compute program and dynamic code of the current variant. An invalid variant is not dispatched:
// whatever program is bound belongs to someone else.
bool prepare_compute(const ScriptedShaderElement &e)
{
  unsigned vc = 0;
  const int p = e.chooseDynamicVariant(vc);
  if (p < 0 || (uint32_t)p >= e.code->passes.size() || !e.code->passes[p].shRef[0].ptr)
  {
    logerr("shader '%s': no compute variant for code %u, nothing dispatched", e.getShaderClassName(), vc);
    return false;
  }
  const ShaderCode::Passes &cp = e.code->passes[p];
  const ShaderCode::ShRef &ref = *cp.shRef[0].ptr;
  VES_ASSERTF_RETURN(ref.fshId != ShaderCode::INVALID_FSH_VPR_ID, false, "Compute shader is null");
  // A compute variant has its program in the fshId field and must not name a vertex program.
  VES_ASSERTF(ref.vprId == ShaderCode::INVALID_FSH_VPR_ID, "Unexpected vpr=%d in compute shader", (int)ref.vprId);
  calls.setProgram(get_compute_prg(ref.fshId));
  if (ref.stcodeId != ShaderCode::INVALID_FSH_VPR_ID)
  {
    VES_ASSERTF_RETURN(ref.stcodeId < shBinDump.stcode.size(), true, "p->stcodeId < shBinDump().stcode.count()");
    bool vprArraySet = true;
    e.exec_stcode(shBinDump.stcode[ref.stcodeId], nullptr, &cp, vprArraySet);
  }
  return true;
}
} // namespace

// Returns false both when no variant could be prepared and when the driver refuses the dispatch.
bool ScriptedShaderElement::dispatchCompute(int x, int y, int z, int pipeline) const
{
  if (!prepare_compute(*this))
    return false;
  return calls.dispatch((uint32_t)x, (uint32_t)y, (uint32_t)z, pipeline);
}

bool ScriptedShaderElement::dispatchComputeIndirect(Sbuffer *args, int byte_offset, int pipeline) const
{
  if (!prepare_compute(*this))
    return false;
  return calls.dispatchIndirect(args, (uint32_t)byte_offset, pipeline);
}

// Makes the blocks of all passes still at -2 ahead of drawing, together with missing programs.
// Those are named after the class alone, as no variant has been chosen.
void ScriptedShaderElement::preCreateStateBlocks()
{
  const char *name = getShaderClassName();
  for (int i = 0; i < (int)passes.size(); i++)
  {
    if (load(passes[i].v) != -2)
      continue;
    if (load(passes[i].pr) == -2)
      preparePassProgram(i, name);
    shaders_internal::lock_block_critsec();
    store(passes[i].v, recordStateBlock(*code->passes[i].shRef[0].ptr));
    shaders_internal::unlock_block_critsec();
  }
}

void ScriptedShaderElement::resetStateBlocks()
{
  // Sleeps between attempts instead of spinning, as a drawing thread keeps this lock for its whole
  // draw call.
  while (!passLock.tryLock())
    sleep_msec(1);
  std::vector<int> held;
  for (PassId &p : passes)
  {
    const int v = load(p.v);
    if (v >= 0)
    {
      held.push_back(v);
      // Going back to -2 makes the next draw record the block again; empty passes at -1 are not
      // touched.
      store(p.v, -2);
    }
  }
  passLock.unlock();
  // Each id was taken out of its pass under the lock, so it is given back once, after the lock is
  // free.
  for (int id : held)
    shaders_internal::drop_state_block(id);
}

namespace
{
void reset_elem_blocks(ScriptedShaderMaterial *m, void *)
{
  if (ScriptedShaderElement *e = m->getElem())
    e->resetStateBlocks();
}

// Under the driver's lock and the block lock: every element drops its blocks, then the tables start
// again from the empty block 0.
void rebuild_locked()
{
  // The elements must let go of their blocks before the tables are reset, since their ids would
  // otherwise name entries of the new tables.
  shaders_internal::for_each_material(reset_elem_blocks, nullptr);
  shaders_internal::close_shader_block_stateblocks(false);
  shaders_internal::reset_stateblock_tables();
  // These go in first so that they get index 0 in each table. The empty block refers to index 0 of
  // the other two.
  shaders_internal::TexStates::all.push_back(StateRange{0, 0, 0, 0, 0});
  shaders_internal::ConstStates::all.push_back(StateRange{0, 0, 0, 0, 0});
  ShaderStateBlock::blocks.push_back({ShaderStateBlock::NO_RENDER_STATE, 0, 0, 0});
  // Dropping blocks counts towards this number, so it is cleared last.
  ShaderStateBlock::deleted_blocks = 0;
}
} // namespace

void rebuild_shaders_stateblocks()
{
  d3d::driver_command(CMD_ACQUIRE_LOCK, nullptr, nullptr, nullptr);
  shaders_internal::lock_block_critsec();
  rebuild_locked();
  shaders_internal::unlock_block_critsec();
  d3d::driver_command(CMD_RELEASE_LOCK, nullptr, nullptr, nullptr);
}

void defrag_shaders_stateblocks(bool force)
{
  d3d::driver_command(CMD_ACQUIRE_LOCK, nullptr, nullptr, nullptr);
  shaders_internal::lock_block_critsec();
  const int deleted = ShaderStateBlock::deleted_blocks;
  // Rebuilds when more than half of the blocks are deleted: with 100 blocks, 51 are enough and 50
  // are not. With force a single deleted block is enough, but none still means no rebuild.
  if ((force && deleted > 0) || deleted > (int)ShaderStateBlock::blocks.size() / 2)
    rebuild_locked();
  shaders_internal::unlock_block_critsec();
  d3d::driver_command(CMD_RELEASE_LOCK, nullptr, nullptr, nullptr);
}

// Overdraw to stencil is not available here: the switch does nothing and the query answers false.
void enable_overdraw_to_stencil(bool) {}
bool is_overdraw_to_stencil_enabled() { return false; }
