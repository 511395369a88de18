#pragma once

// VeZ2 texture packs: loading one registers every texture it holds as a managed texture served by the
// pack's own factory; a texture is made empty on its first reference and its data streamed in later by
// the loading calls below. A base texture ("name*") may keep its top levels in a separate part
// ("name$hq*") of the same or another pack, loaded after the base when the texture's quality wants it.

#include <stdint.h>

template <class T>
class Tab;

namespace dezo
{
struct DEZoDataPublicHdr;

// Result codes of load_tex_pack2 / release_tex_pack2.
enum
{
  PACK_LOADED = 0,
  PACK_EMPTY = 1,      // loaded but registered nothing (freed again) / unloaded
  PACK_ADDREF = 2,     // already loaded, reference added
  PACK_STILL_REF = 3,  // released, still referenced
  PACK_FAILED = 4,
};

// False only for PACK_FAILED. patch lets the pack replace textures already registered.
bool load_tex_pack2(const char *pack_fname, int *ret_code = nullptr, bool patch = false);
bool release_tex_pack2(const char *pack_fname, int *ret_code = nullptr);

// Load priority of high-quality parts, 0..2.
extern int hq_tex_priority;

// Streaming: a pack texture is made empty on its first reference and its data is queued; these calls load
// queued data in file order, on the calling thread or through the decoder threads.
enum StreamingMode
{
  MultiDecoders = 0,
  BackgroundSerial = 1,
};
enum
{
  LOAD_NO_DECODERS_AT_0 = 0x100, // prio 0 loads serially
  LOAD_SLEEP_PER_TEX = 0x200,    // sleeps texmgr_internal::dbg_texq_load_sleep_ms before each serial texture
  LOAD_DECODERS_ANY_PRIO = 0x400,
};
// One loading step: the DEZo load queue, the array-texture queue, then the packs' queued data of the
// priority in the low byte. True when some pack loaded a batch.
bool tex_pack2_perform_delayed_data_loading(int prio_flags = 0);
// Queues that step as a job; the add result, or false when max_jobs_in_flight jobs are already queued.
bool tex_pack2_perform_delayed_data_loading_async(int prio_flags, int jobmgr_id, bool prepend, int max_jobs_in_flight);
// Asks a running pass of prio to stop after its current texture; true when one was running.
bool cease_delayed_data_loading(int prio);
StreamingMode set_streaming_mode(StreamingMode mode);
StreamingMode get_streaming_mode();
// Textures forced to low (quality id 2) or medium (1, only over the best setting) quality.
void reset_lq_tex_list();
void reset_mq_tex_list();
void add_texname_to_lq_tex_list(int tex_id);
void add_texname_to_mq_tex_list(int tex_id);
// Queues the data of every referenced pack texture again (prio < 0 keeps their priorities).
void reload_active_textures(int prio);
// Logs the registered pack textures by kind (split, generated chains, difference textures, one level, other).
void dump_registered_tex_distribution();
// Frees every pack, the readers, the decoder threads and the load queue.
void shutdown_tex_pack2_data();

// The decompressed size of a pack texture's data (for a generated chain: every level it will have), or -1;
// with full_quality a linked high-quality part counts too.
int read_dezo_header(const char *tex_name, DEZoDataPublicHdr &hdr, bool full_quality);
// Reads the whole data (the high-quality part's levels, then the base's) in forward order.
bool read_dezo_contents(const char *tex_name, Tab<char> &data, DEZoDataPublicHdr &hdr);
} // namespace dezo

// Quality id of a texture for the setting ql, after the forced lists.
int get_texq(int tex_id, int ql);
// True for a pack texture with a separate high-quality part whose pack is not loaded.
bool is_managed_texture_incomplete(int tex_id);

namespace texmgr_internal
{
int get_pending_tex_prio(int prio);
// Textures of prio are pending, no pass runs and no job is scheduled.
bool should_start_load_prio(int prio);
} // namespace texmgr_internal

namespace texpack2
{
// Loaded packs and their references, for tests and dumps.
int loaded_pack_count();
int pack_ref_count(const char *pack_fname); // -1 when not loaded
// Pack index and record of a managed texture; -1 when no pack serves it.
int find_tex_rec(int tex_id, int *rec_idx);
// The record's data offset, its managed id and whether it is a linked high-quality part.
struct RecInfo
{
  int texId;
  uint32_t ofs, size;
  bool isHQ;
  int hqPack, hqRec; // the base's linked part, -1 none
};
bool rec_info(int pack_idx, int rec_idx, RecInfo &out);
// Index of name in a sorted table of count names (null entries read as ""), -1 when absent.
int name_id(const char *const *names, int count, const char *name);
// Streaming state of a record: ldState, whether it waits in its pack's queue.
int rec_ld_state(int pack_idx, int rec_idx);
bool rec_queued(int pack_idx, int rec_idx);
// Quality changes deferred in all packs.
int deferred_quality_changes();
// The read ranges of the last pass of prio, as (start, end) pairs.
int last_read_ranges(int prio, uint32_t *pairs, int max_pairs);
// Takes or drops a pack's lock on the calling thread (contention tests).
bool lock_pack(int pack_idx);
void unlock_pack(int pack_idx);
} // namespace texpack2
