#pragma once

// Process-wide list of folder prefixes that relative file names are resolved against.
// Changed only at start-up (no lock); walkers stop at the first null entry.

#ifdef __cplusplus
extern "C"
{
#endif

#define VESTA_MAX_BASE_PATH_NUM 48

extern const char *vf_base_path[VESTA_MAX_BASE_PATH_NUM];
// Flag i: lookups through base path i can reach a mounted image.
extern bool vf_base_path_vrom_mounted[VESTA_MAX_BASE_PATH_NUM];

// Adds a copy of path at the end (or at index 0 when first); false for null, a duplicate
// (case-insensitive), a full list or a full text pool.
bool vd_add_base_path(const char *path, bool first = false);
// Removes the entry equal to path (case-insensitive); returns the stored text, readable
// until the next compaction of the pool, or null.
const char *vd_remove_base_path(const char *path);
void vd_clear_base_paths();
void vd_dump_base_paths();
// Next non-null entry at index *pos or later; start with *pos = 0.
const char *vf_next_base_path(int *pos);

// Recomputes vf_base_path_vrom_mounted from the base paths and the mounted images.
void rebuild_basepath_vrom_mounted();

#ifdef __cplusplus
}
#endif
