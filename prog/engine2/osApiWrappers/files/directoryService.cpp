#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <kernel/vestaAssert.h>
#include "filePathJoin.h"
#include "romFsSeam.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesta_files;

// Tries name below each base path in turn (an empty base path means name as it is), stopping at
// the first candidate try_at accepts; fn is the buffer for the joined path.
template <class F>
static bool try_each_base(const char *name, char (&fn)[VESTA_MAX_PATH], F try_at)
{
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    const char *cand = name;
    if (*vf_base_path[i])
    {
      join_cut(fn, vf_base_path[i], name);
      cand = fn;
    }
    if (try_at(cand))
      return true;
  }
  return false;
}

extern "C" bool vd_file_exist(const char *name)
{
  name = skip_dot_slash(name);
  if (!name || !*name)
    return false;
  size_t len = strlen(name);
  if (name[len - 1] == '/' || name[len - 1] == '\\')
    return false;

  VfRomEntry e;
  if (ves_rofs_find_entry && ves_rofs_find_entry(name, &e))
    return true;

  char fn[VESTA_MAX_PATH];
  if (name[0] == '/')
  {
    copy_cut(fn, name);
    vd_simplify_fname_c(fn);
    if (pre_open_allows(fn) && access(fn, R_OK) == 0)
      return true;
  }
  return try_each_base(name, fn, [](const char *cand) { return pre_open_allows(cand) && access(cand, R_OK) == 0; });
}

extern "C" bool vd_dir_exist(const char *name)
{
  name = skip_dot_slash(name);
  if (!name)
    return false;
  if (name[0] == '/')
    return is_dir(name);
  char fn[VESTA_MAX_PATH];
  return try_each_base(name, fn, is_dir);
}

// Creates every folder named by a slash of buf at or after from, then buf itself.
static bool make_dirs(char *buf, size_t from)
{
  for (char *p = buf + from; (p = strchr(p, '/')) != nullptr; p++)
  {
    *p = '\0';
    size_t l = p - buf;
    if (l > 0 && buf[l - 1] != ':')
      mkdir(buf, 0777);
    *p = '/';
  }
  if (!*buf)
    return true;
  return mkdir(buf, 0777) == 0 || errno == EEXIST;
}

extern "C" bool vd_mkdir(const char *name)
{
  name = skip_dot_slash(name);
  if (!name)
    return false;
  char fn[VESTA_MAX_PATH];
  if (name[0] == '/')
  {
    copy_cut(fn, name);
    vd_simplify_fname_c(fn);
    return make_dirs(fn, 0);
  }
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    size_t bl = strlen(vf_base_path[i]);
    join_cut(fn, vf_base_path[i], name);
    if (bl > strlen(fn))
      bl = strlen(fn);
    vd_simplify_fname_c(fn + bl);
    if (make_dirs(fn, bl))
      return true;
  }
  return false;
}

extern "C" bool vd_mkpath(const char *path)
{
  if (!path || !*path)
    return false;
  char fn[VESTA_MAX_PATH];
  copy_cut(fn, path);
  vd_simplify_fname_c(fn);
  char *slash = strrchr(fn, '/');
  if (!slash)
    return true;
  *slash = '\0';
  if (vd_dir_exist(fn))
    return true;
  return vd_mkdir(fn);
}

extern "C" bool vd_rmdir(const char *name)
{
  name = skip_dot_slash(name);
  if (!name)
    return false;
  char fn[VESTA_MAX_PATH];
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    const char *cand = name;
    if (*vf_base_path[i])
    {
      // a name with a leading slash is still taken below the base path: "base//x" is "base/x"
      const char *rel = name;
      size_t bl = strlen(vf_base_path[i]);
      if (bl && vf_base_path[i][bl - 1] == '/')
        while (*rel == '/')
          rel++;
      join_cut(fn, vf_base_path[i], rel);
      cand = fn;
    }
    if (rmdir(cand) == 0)
      return true;
  }
  return false;
}

extern "C" bool vd_erase(const char *name)
{
  name = skip_dot_slash(name);
  if (!name)
    return false;
  if (name[0] == '/')
  {
    bool ok = remove(name) == 0;
    if (ves_on_file_was_erased)
      ves_on_file_was_erased(name);
    return ok;
  }
  char fn[VESTA_MAX_PATH];
  return try_each_base(name, fn, [](const char *cand) {
    if (remove(cand) != 0)
      return false;
    if (ves_on_file_was_erased)
      ves_on_file_was_erased(cand);
    return true;
  });
}

static void check_join_len(size_t sprintf_result_len_)
{
  if ((unsigned)sprintf_result_len_ >= (unsigned)VESTA_MAX_PATH &&
      vesta_assert_failed(false, __FILE__, __LINE__, "vd_rename", "(unsigned)sprintf_result_len_ < (unsigned)VESTA_MAX_PATH",
        nullptr))
    VES_DEBUG_BREAK();
}

extern "C" bool vd_rename(const char *from, const char *to)
{
  from = skip_dot_slash(from);
  to = skip_dot_slash(to);
  if (!from || !to)
    return false;
  if (from[0] == '/')
    return rename(from, to) == 0;
  char f1[VESTA_MAX_PATH], f2[VESTA_MAX_PATH];
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    const char *a = from, *b = to;
    if (*vf_base_path[i])
    {
      check_join_len(join_cut(f1, vf_base_path[i], from));
      check_join_len(join_cut(f2, vf_base_path[i], to));
      a = f1, b = f2;
    }
    if (rename(a, b) == 0)
      return true;
  }
  return false;
}
