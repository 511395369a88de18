#pragma once

// Find-first / find-next / find-close over the files of one folder matching a wildcard mask,
// looked for below each base path in turn (disk only, mounted images are not enumerated).
// The caller owns alefind_t and keeps it in place while the search is open; a caller that stops
// before vd_find_next returned false must call vd_find_close.

#include <stdint.h>

enum
{
  VD_ATTR_READONLY = 0x01,
  VD_ATTR_HIDDEN = 0x02,
  VD_ATTR_SYSTEM = 0x04,
  VD_ATTR_FOLDER = 0x10,
};

struct alefind_t
{
  int32_t basePathIdx; // -1 none, -2 an absolute mask, else the index of the base path in use
  int32_t attrMask;    // only VD_ATTR_FOLDER is read: folders are returned too
  void *record;        // pool record of the open folder, or null
  char mask[468];
  char name[516]; // current match, without any folder part
  int64_t atime, mtime, ctime; // -1 when the match could not be examined
  int32_t size;                // 0 when the match could not be examined
  int32_t attr;
};

bool vd_find_first(const char *mask, int attr_mask, alefind_t *f);
bool vd_find_next(alefind_t *f);
bool vd_find_close(alefind_t *f);
