#pragma once

// Array textures assembled from DEZo slices: textures of loaded packs (named without their '*'), textures
// another factory hands out as DEZo data, loose ".dezo" files, or empty names (zero slices). The array is
// a managed texture made and filled on its first reference.

#include <baseUtil/genSlice.h>

// The array's managed id (quality half 1), or -1 when a slice does not fit. Declaring a name again updates
// its slices and reloads the texture in place when its header stays the same.
int add_managed_array_texture(const char *name, GenSlice<const char *const> slice_names);
int update_managed_array_texture(const char *name, GenSlice<const char *const> slice_names);

namespace texmgr_internal
{
// Array textures declared (records in use or freed), for tests.
int array_tex_record_count();
int array_tex_queue_count();
// Forgets every declaration and the queue. Tests only.
void reset_array_textures_for_tests();
} // namespace texmgr_internal
