#pragma once

// Link between the file API and the table of mounted read-only images. The image table sets
// these hooks when it is linked in; while they are null no image is ever found, and every
// image step of vf_open/vf_stat/vd_file_exist is skipped.

#include <stdint.h>

struct VfRomEntry
{
  const void *data = nullptr; // bytes in memory, or an absolute file offset for a pack entry
  int64_t size = 0;
  int64_t mtime = -1;          // modification time of the image file, -1 when unknown
  bool firstPriority = true;   // image files take precedence over disk files
  bool isPack = false;         // entry data stays in the pack's file
  uint32_t packTag = 0;        // a pack must have tag 0 to be opened
  const char *packPath = nullptr;
};

extern "C"
{
  // Finds a name in the mounted images (the whole base-path walk of the image table).
  extern bool (*ves_rofs_find_entry)(const char *name, VfRomEntry *out);
  // True when some mounted image's mount path starts with the given non-empty base path.
  extern bool (*ves_rofs_base_path_mounted)(const char *base_path);
}
