#pragma once

// File-name helpers and name-based file/folder operations. Relative names are
// resolved through the base paths (see <osApiWrappers/basePath.h>).

#include <osApiWrappers/vestaLocalConv.h>

#ifdef __cplusplus
extern "C"
{
#endif

// Normalises a file name in place (blanks, quotes, slashes, "." and ".." parts).
void vd_simplify_fname_c(char *s);

bool vd_fname_equal(const char *a, const char *b);

// Appends "/" unless s is empty or already ends with a slash; s needs room for one more char.
void vd_append_slash_c(char *s);

const char *vd_get_fname(const char *name);
const char *vd_get_fname_ext(const char *name);
char *vd_get_fname_location(char *dst, const char *name);
const char *vd_get_fname_without_path_and_ext(char *dst, int dst_size, const char *name);

bool vd_file_exist(const char *name);
bool vd_dir_exist(const char *name);
bool vd_mkdir(const char *name);
bool vd_mkpath(const char *path);
bool vd_rmdir(const char *name);
bool vd_erase(const char *name);
bool vd_rename(const char *from, const char *to);

#ifdef __cplusplus
}

// C++ overloads returning a writable pointer when given one.
inline char *vd_get_fname(char *name) { return const_cast<char *>(vd_get_fname(static_cast<const char *>(name))); }
inline char *vd_get_fname_ext(char *name) { return const_cast<char *>(vd_get_fname_ext(static_cast<const char *>(name))); }
#endif
