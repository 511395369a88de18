#pragma once

// The registry's module state, for the texture manager's own parts (factories, packs) and its tests.

#include <3d/texMgr.h>
#include <osApiWrappers/spinlock.h>

#include <atomic>
#include <stdint.h>

namespace dezo
{
struct Header;
}

struct ManagedD3dResRec
{
  const char *name;        // as registered, with its suffix; null for a free record
  TextureFactory *factory; // null for resources registered directly
  D3dResource *d3dRes;     // read and installed atomically
  int qRefCount[2];        // references per quality half
  int refCount;            // over both halves
  uint32_t tagMask;
  int16_t loadPrio;
  int16_t ldLev; // -1 nothing usable, 0 without the high-quality part, 1 full
  int16_t btUsage;
  uint8_t ldPending;
  uint8_t removed; // unregistering waits for the last release
  int nextFree;    // chain of free records, -1 ends it
  uint8_t factoryGone; // its factory was deleted while the record named it

  void setName(const char *n);
  D3dResource *res() const { return std::atomic_ref<D3dResource *>(const_cast<D3dResource *&>(d3dRes)).load(); }
  void setRes(D3dResource *r) { std::atomic_ref<D3dResource *>(d3dRes).store(r); }
  int refs() const { return std::atomic_ref<int>(const_cast<int &>(refCount)).load(); }
  int halfRefs(int h) const { return std::atomic_ref<int>(const_cast<int &>(qRefCount[h])).load(); }
};

namespace texmgr_internal
{
// Records stay where they are until the table grows (never in multi-thread mode).
struct ManagedTexList
{
  ManagedD3dResRec *data = nullptr;
  std::atomic<int> cnt{0};
  int cap = 0;
  int count() const { return cnt.load(std::memory_order_acquire); }
  int capacity() const { return cap; }
  ManagedD3dResRec &operator[](int i) { return data[i]; }
  ~ManagedTexList();
};
extern ManagedTexList managed_tex_list;
extern int first_free;
extern OSSpinlock rec_lock; // "texMgrRex": record fields; after the texmgr lock, never across a factory call
extern TextureFactory *default_tex_mgr_factory;
extern float default_mip_bias;

// Settings and hooks.
extern int mt_enabled;
extern int max_allowed_q;
extern int def_texq;
extern bool auto_add_tex_on_get_id;
extern bool disable_add_warning;
extern bool dbg_texq_only_stubs;
extern void (*hook_on_get_texture_id)(int id);
extern bool (*should_release_tex)(BaseTexture *t);
extern const char *(*get_mip_bias_group_for_pack)(const char *pack_path);
extern int (*get_lq_skip_levels_for_qid)(int qid);
extern void (*process_hq_part_combined)(dezo::Header &hdr, int levels);
extern bool texq_load_disabled;
extern bool texq_load_on_demand;
extern int dbg_texq_load_sleep_ms;
extern int reload_jobmgr_id;
extern void (*stop_bkg_tex_loading)(int sleep_quant);
extern bool (*can_load_hq_part)(int id);

int idx_to_texid(int idx, int texq);
// Record index of name, -1 when absent (or refused); adds when add is set. texq: in -1, out the name's mark.
int find_texture_rec(const char *name, bool add, int *texq);
void remove_from_managed_tex_map(int idx);
void acquire_texmgr_lock();
void release_texmgr_lock();
void release_all_texmgr_locks();

void add_mip_bias_rule(const char *substring, float bias);
void apply_mip_bias_rules(BaseTexture *t, const char *name);

void mark_texture_rec(int idx);
void mark_texture_rec_updated(int idx, int new_ld_lev);

// Requested quality on a new reference of half texq, and after the last reference of a half went.
int quality_on_take(const ManagedD3dResRec &r, int texq);
int quality_on_drop(const ManagedD3dResRec &r);

// Map entries in key order (tests and dumps).
int map_count();
const char *map_key(int i);
int map_index(int i);
bool in_packed_block(const char *p);

// Back to the start-up state: empty table, map and rules, default settings. Tests only.
void reset_for_tests();
} // namespace texmgr_internal
