// Registries of live materials and elements, the block lock and the shader global time.
#include "shadersInternal.h"
#include <shaders/shaderGlobalTime.h>

#include <kernel/stackHlp.h>
#include <osApiWrappers/critSec.h>

#include <math.h>
#include <stdio.h>
#include <unordered_set>
#include <vector>

namespace shaders_internal
{
// Tracks live materials and elements as two sets of bare pointers that own nothing, and keeps the
// shader time as an integer and a scaled float. Registration, lookup, counting and walking all
// take the one block lock, which outside code can also hold through the lock and unlock calls. The
// walks copy a set first and keep the lock while the callbacks run. The time functions do not take
// that lock.
bool shader_reload_allowed = false;

namespace
{
std::unordered_set<ScriptedShaderMaterial *> shader_mats;
std::unordered_set<ScriptedShaderElement *> shader_mat_elems;

WinCritSec &block_lock()
{
  // Made on first use, which may come from another unit's static initialiser.
  static WinCritSec cs("shaderStBlockCritSec");
  return cs;
}
// Building the lock during this unit's static initialisation means it normally exists before
// threads compete for it.
struct EarlyLock
{
  EarlyLock() { block_lock(); }
} early_lock;
} // namespace

void init_stateblocks() { block_lock(); }
void lock_block_critsec() { block_lock().lock(); }
void unlock_block_critsec() { block_lock().unlock(); }
// The cast goes through a conversion that WinCritSec supplies, so the result is what that yields
// and not the wrapper's own address.
void *block_critsec() { return (void *)block_lock(); }

void register_material(ScriptedShaderMaterial *m)
{
  WinAutoLock lock(block_lock());
  shader_mats.insert(m);
}
void unregister_material(ScriptedShaderMaterial *m)
{
  WinAutoLock lock(block_lock());
  shader_mats.erase(m);
}
void register_mat_elem(ScriptedShaderElement *e)
{
  WinAutoLock lock(block_lock());
  shader_mat_elems.insert(e);
}
void unregister_mat_elem(ScriptedShaderElement *e)
{
  WinAutoLock lock(block_lock());
  // An empty set here means the element outlived clear_registries or was never registered, so the
  // call stack is logged. With other elements still present, erasing an unknown pointer does
  // nothing.
  if (shader_mat_elems.empty())
  {
    char text[128];
    snprintf(text, sizeof(text), "unregister_mat_elem(%p) called after mat system was shutdown", (void *)e);
    debug_dump_stack(text, 1);
    return;
  }
  shader_mat_elems.erase(e);
}
bool is_material_registered(ScriptedShaderMaterial *m)
{
  WinAutoLock lock(block_lock());
  return shader_mats.count(m) != 0;
}
bool is_mat_elem_registered(ScriptedShaderElement *e)
{
  WinAutoLock lock(block_lock());
  return shader_mat_elems.count(e) != 0;
}
int registered_material_count()
{
  WinAutoLock lock(block_lock());
  return (int)shader_mats.size();
}
void for_each_material(void (*fn)(ScriptedShaderMaterial *m, void *ctx), void *ctx)
{
  WinAutoLock lock(block_lock());
  // A copy: the callback may make or drop materials.
  std::vector<ScriptedShaderMaterial *> all(shader_mats.begin(), shader_mats.end());
  // The lock is held across the callbacks, so other threads wait for the whole walk. Materials
  // registered by a callback are not visited in this walk.
  for (ScriptedShaderMaterial *m : all)
    fn(m, ctx);
}
int registered_mat_elem_count()
{
  WinAutoLock lock(block_lock());
  return (int)shader_mat_elems.size();
}
void for_each_mat_elem(void (*fn)(ScriptedShaderElement *e, void *ctx), void *ctx)
{
  WinAutoLock lock(block_lock());
  std::vector<ScriptedShaderElement *> all(shader_mat_elems.begin(), shader_mat_elems.end());
  for (ScriptedShaderElement *e : all)
    fn(e, ctx);
}
void clear_registries()
{
  WinAutoLock lock(block_lock());
  shader_mats.clear();
  shader_mat_elems.clear();
}
} // namespace shaders_internal

namespace
{
uint32_t shadersGlobalTime = 0;
float shadersGlobalTimeF = 0;
} // namespace

uint32_t get_shader_global_time() { return shadersGlobalTime; }
float get_shader_global_time_f() { return shadersGlobalTimeF; }
void set_shader_global_time(uint32_t t)
{
  // Both forms change together: 25000 gives 2.5 in the float.
  shadersGlobalTime = t;
  shadersGlobalTimeF = float(t * 0.0001);
}
// A negative dt wraps through unsigned arithmetic and so steps the time back, as long as the
// result does not pass zero.
void advance_shader_global_time(int dt) { set_shader_global_time(shadersGlobalTime + (uint32_t)dt); }

float get_shader_global_time_phase(float period, float offset)
{
  // A zero, tiny or negative period cannot be divided by usefully, so the plain time comes back
  // and the offset is ignored.
  if (period < 4e-19f)
    return shadersGlobalTimeF;
  float x = (shadersGlobalTimeF + offset) / period;
  // Keeps the fraction of the period: time 2.5, offset 0.5 and period 2 give x = 1.5 and a phase
  // of 0.5.
  return x - floorf(x);
}
