#pragma once

// Rebuilds the installed resource packs to the headers of a new game version before it is downloaded,
// copying every resource and texture that is already on disk, so the download fetches only new data.
// Each pack is built beside the old one ("<pack>.1") and renamed over it when complete, so an
// interrupted run leaves every pack whole, old or new.

#include "gameResPacks.h"

#include <osApiWrappers/vestaFiles.h>

#include <stdint.h>

// The share of reused data in percent; 0 when the installed game has no header cache image; -1 when
// the patch image or a pack list cannot be loaded, or the run was cancelled.
int patch_update_game_resources_mem(const char *root, const void *data, int size, const char *mount,
  IGameResPatchProgressBar *pb, bool dry_run, const char *cache_fn, const char *list_fn);
// The same with the patch image read from a file (at most 128 MiB).
int patch_update_game_resources(const char *root, const char *patch_fn, const char *mount,
  IGameResPatchProgressBar *pb, bool dry_run, const char *cache_fn, const char *list_fn);
// Copies len bytes from the current position of src to the current position of dst in 32 KiB chunks;
// false at the first short read or write.
bool safe_copy_file_to_file(file_ptr_t src, file_ptr_t dst, int64_t len);
