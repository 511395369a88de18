#pragma once

#include <osApiWrappers/vestaFiles.h>
#include <string.h>
#include <sys/stat.h>

namespace vesta_files
{
// Copies src into a VESTA_MAX_PATH buffer, cut to VESTA_MAX_PATH - 1 characters.
inline void copy_cut(char *dst, const char *src, int cap = VESTA_MAX_PATH)
{
  size_t n = strlen(src);
  if (n > size_t(cap - 1))
    n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Joins base path and name into dst (cut to cap - 1 characters); returns the untruncated length.
inline size_t join_cut(char *dst, const char *base, const char *name, int cap = VESTA_MAX_PATH)
{
  size_t bl = strlen(base), nl = strlen(name);
  size_t total = bl + nl;
  size_t b = bl < size_t(cap - 1) ? bl : size_t(cap - 1);
  memcpy(dst, base, b);
  size_t rest = size_t(cap - 1) - b;
  size_t m = nl < rest ? nl : rest;
  memcpy(dst + b, name, m);
  dst[b + m] = '\0';
  return total;
}

// The pre-open hook's verdict on a path; with no hook set every path may be opened.
inline bool pre_open_allows(const char *name) { return !ves_on_file_pre_open || ves_on_file_pre_open(name); }

inline bool is_dir(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

inline const char *skip_dot_slash(const char *name)
{
  if (name && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
    return name + 2;
  return name;
}
} // namespace vesta_files
