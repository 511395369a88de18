#pragma once

// Process-wide intern table of file names: one persistent copy per distinct name (equal names share
// one pointer until the map is cleared) and a dense id per name in order of first appearance.
// Every function is thread-safe; returned pointers stay valid without the lock.

// The stored copy of name (added when missing). Names compare byte for byte.
const char *vesta_fname_map_add_fn(const char *name);
// Id of name; when missing: -1 unless add is true, in which case the name is added.
int vesta_fname_map_get_fn_id(const char *name, bool add);
// Stored name of an id, or null for an id outside 0 .. count - 1.
const char *vesta_fname_map_resolve_id(int id);
// Number of names; allocated receives the bytes the map occupies, used the bytes in use (both optional).
int vesta_fname_map_count(int *allocated = nullptr, int *used = nullptr);
// Frees every name; earlier returned pointers become invalid.
void vesta_fname_map_clear();
