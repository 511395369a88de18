#pragma once

// DEZo data loads away from texture creation: a bounded queue of "load this file into this texture"
// requests that the per-frame loading and reload callbacks drain, and an optional context of decoder
// threads for texture data already read into memory.

#include <stdint.h>

class BaseTexture;
class IGenLoad;
namespace dezo
{
struct Header;

// (Re)creates the load queue with size slots (a power of two; it holds size - 1 requests). Returns the mask.
int init_dezo_load_queue(int size);
// Drops the requests still queued (returning their references); the queue size becomes 0.
void term_dezo_load_queue();
// Queues a load of the file's DEZo data into tex at quality ql. Takes a reference on base_tex_id (when not -1)
// that the queue gives back. A full queue makes the caller wait; the draining thread drains one itself.
void enqueue_dezo_load(BaseTexture *tex, const char *fname, int ql, int base_tex_id);
// Drains the queue on the calling thread; returns the number of requests handled.
int process_dezo_load_queue();
// Requests waiting in the queue (and to be retried on the next drain).
int dezo_load_queue_pending();

// A request whose base texture has no system-memory copy waits for at most this many drains.
static constexpr int MAX_BASE_WAIT_DRAINS = 64;

// Decoder threads: below 2 removes them, above 8 is taken as 8. Returns the previous count.
int set_decoder_workers_count(int n);
int get_decoder_workers_count();

// The driver calls of the queue and the texture factories, replaceable for tests; each defaults to the d3d
// function of that name.
struct DriverCalls
{
  uint32_t (*get_driver_code)();
  const void *(*get_tex_sysmem_copy_data)(BaseTexture *tex, int &size);
  BaseTexture *(*get_paired_basetex)(BaseTexture *tex);
  void (*update_paired_basetex)(BaseTexture *tex, BaseTexture *base);
  bool (*load_dezo_tex_contents)(BaseTexture *tex, const Header &hdr, IGenLoad &crd, int quality_id);
  BaseTexture *(*create_dezo_tex)(IGenLoad &crd, int flg, int quality_id, int levels, const char *name, BaseTexture *base_tex);
  BaseTexture *(*alloc_dezo_tex)(const Header &hdr, int flg, int quality_id, int levels, const char *name, BaseTexture *base_tex,
    int stub_idx);
  BaseTexture *(*create_dds_tex)(void *data, int size, int flg, int levels, int quality_id, const char *name);
};
extern DriverCalls driver_calls;
void reset_driver_calls();
} // namespace dezo
