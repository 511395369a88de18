#include <osApiWrappers/basePath.h>
#include <osApiWrappers/vestaLocalConv.h>
#include "romFsSeam.h"
#include <kernel/vestaLog.h>

#include <stdint.h>
#include <string.h>

extern "C"
{
  const char *vf_base_path[VESTA_MAX_BASE_PATH_NUM] = {};
  bool vf_base_path_vrom_mounted[VESTA_MAX_BASE_PATH_NUM] = {};
}

static constexpr int FN_STORAGE_SIZE = 4096;
static char fn_storage[FN_STORAGE_SIZE];
static char *fn_next_ptr = fn_storage;
static int fn_remove_cnt = 0;

static void rebuild_strings()
{
  static char scratch[FN_STORAGE_SIZE];
  memcpy(scratch, fn_storage, FN_STORAGE_SIZE);
  fn_next_ptr = fn_storage;
  fn_remove_cnt = 0;
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM; i++)
    if (vf_base_path[i])
    {
      const char *old = scratch + (vf_base_path[i] - fn_storage);
      size_t n = strlen(old) + 1;
      memcpy(fn_next_ptr, old, n);
      vf_base_path[i] = fn_next_ptr;
      fn_next_ptr += n;
    }
}

static const char *store_path(const char *path)
{
  size_t n = strlen(path) + 1;
  char keep[FN_STORAGE_SIZE];
  if (fn_next_ptr + n > fn_storage + FN_STORAGE_SIZE)
  {
    if (fn_remove_cnt == 0)
      return nullptr;
    // a text handed back by vd_remove_base_path lives in the pool that compaction overwrites
    if (uintptr_t(path) - uintptr_t(fn_storage) < FN_STORAGE_SIZE && n <= sizeof(keep))
    {
      memcpy(keep, path, n);
      path = keep;
    }
    rebuild_strings();
    if (fn_next_ptr + n > fn_storage + FN_STORAGE_SIZE)
      return nullptr;
  }
  char *p = fn_next_ptr;
  memcpy(p, path, n);
  fn_next_ptr += n;
  return p;
}

extern "C" bool vd_add_base_path(const char *path, bool first)
{
  if (!path)
    return false;
  int cnt = 0;
  for (; cnt < VESTA_MAX_BASE_PATH_NUM && vf_base_path[cnt]; cnt++)
    if (vd_stricmp(vf_base_path[cnt], path) == 0)
      return false;
  if (cnt >= VESTA_MAX_BASE_PATH_NUM || (first && vf_base_path[VESTA_MAX_BASE_PATH_NUM - 1]))
    return false;

  const char *stored = store_path(path);
  if (!stored)
    return false;
  if (first)
  {
    memmove(&vf_base_path[1], &vf_base_path[0], sizeof(vf_base_path[0]) * cnt);
    vf_base_path[0] = stored;
  }
  else
    vf_base_path[cnt] = stored;
  rebuild_basepath_vrom_mounted();
  return true;
}

extern "C" const char *vd_remove_base_path(const char *path)
{
  if (!path)
    return nullptr;
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
    if (vd_stricmp(vf_base_path[i], path) == 0)
    {
      const char *removed = vf_base_path[i];
      memmove(&vf_base_path[i], &vf_base_path[i + 1], sizeof(vf_base_path[0]) * (VESTA_MAX_BASE_PATH_NUM - 1 - i));
      vf_base_path[VESTA_MAX_BASE_PATH_NUM - 1] = nullptr;
      fn_remove_cnt++;
      rebuild_basepath_vrom_mounted();
      return removed;
    }
  return nullptr;
}

extern "C" void vd_clear_base_paths()
{
  fn_next_ptr = fn_storage;
  fn_remove_cnt = 0;
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM; i++)
  {
    vf_base_path[i] = nullptr;
    vf_base_path_vrom_mounted[i] = false;
  }
}

extern "C" void vd_dump_base_paths()
{
  debug("Base path list:");
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
    debug("%i: '%s'", i, vf_base_path[i]);
  debug("End of base path list");
}

extern "C" const char *vf_next_base_path(int *pos)
{
  if (!pos || *pos < 0 || *pos >= VESTA_MAX_BASE_PATH_NUM)
    return nullptr;
  for (int i = *pos; i < VESTA_MAX_BASE_PATH_NUM; i++)
    if (vf_base_path[i])
    {
      *pos = i + 1;
      return vf_base_path[i];
    }
  *pos = VESTA_MAX_BASE_PATH_NUM;
  return nullptr;
}

extern "C"
{
  bool (*ves_rofs_find_entry)(const char *name, VfRomEntry *out) = nullptr;
  bool (*ves_rofs_base_path_mounted)(const char *base_path) = nullptr;
}

extern "C" void rebuild_basepath_vrom_mounted()
{
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM; i++)
  {
    const char *bp = vf_base_path[i];
    if (!bp)
      vf_base_path_vrom_mounted[i] = false;
    else if (!*bp)
      vf_base_path_vrom_mounted[i] = true;
    else
      vf_base_path_vrom_mounted[i] = ves_rofs_base_path_mounted && ves_rofs_base_path_mounted(bp);
  }
}
