/*
 * Lists directory entries that match a wildcard mask, under an absolute path or under the base
 * paths in turn. vd_find_first stores the mask in the caller's alefind_t and stops at the first
 * folder with a match; vd_find_next continues in that folder, then moves to later base paths. The
 * open directory sits in a record from a fixed shared pool, held until the search ends or
 * vd_find_close is called. The pool's lock covers claiming and releasing records, not the reading
 * of a directory.
 */
#include <osApiWrappers/vestaSearch.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <baseUtil/unicode.h>

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

namespace
{
struct RealFind
{
  unsigned char entType;
  char entName[256];
  struct stat st;
  bool statOk;
  // Refers to the mask inside the caller's alefind_t, so that struct must stay in place while the
  // search is open.
  const char *pattern; // file-name part of the caller's mask
  char path[VESTA_MAX_PATH];
  char *pathEnd;
  // Non-null also marks the pool slot as taken.
  DIR *dir;
  bool includeFolders;

  static RealFind rfPool[32];
  static VesCritSecStorage critSec;
};

RealFind RealFind::rfPool[32];
VesCritSecStorage RealFind::critSec;

struct RealFindPoolInit
{
  RealFindPoolInit()
  {
    memset(RealFind::rfPool, 0, sizeof(RealFind::rfPool));
    create_critical_section(&RealFind::critSec, "RealFind");
  }
  ~RealFindPoolInit() { destroy_critical_section(&RealFind::critSec); }
} realFindPoolInit;

void copy_cut(char *dst, const char *src, size_t room)
{
  size_t n = strlen(src);
  if (n > room - 1)
    n = room - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void release_record(alefind_t *f)
{
  RealFind *rf = (RealFind *)f->record;
  if (!rf)
    return;
  enter_critical_section(&RealFind::critSec);
  if (rf->dir)
    closedir(rf->dir);
  memset(rf, 0, sizeof(*rf));
  leave_critical_section(&RealFind::critSec);
  f->record = nullptr;
}

bool find_match(RealFind &rf, alefind_t *f)
{
  for (;;)
  {
    struct dirent *de = readdir(rf.dir);
    if (!de)
      return false;
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
      continue;
    if (!wildcardfit(rf.pattern, de->d_name))
      continue;
    rf.entType = de->d_type;
    copy_cut(rf.entName, de->d_name, sizeof(rf.entName));

    // pathEnd is at most the last byte of path, so room is at least 1 and the terminator fits.
    size_t room = sizeof(rf.path) - (size_t)(rf.pathEnd - rf.path);
    copy_cut(rf.pathEnd, rf.entName, room);
    rf.statOk = stat(rf.path, &rf.st) == 0;
    *rf.pathEnd = '\0';
    // Some file systems do not report a type in the directory entry; stat then decides whether it
    // is a folder.
    if (rf.entType == DT_UNKNOWN && rf.statOk && S_ISDIR(rf.st.st_mode))
      rf.entType = DT_DIR;
    bool isFolder = rf.entType == DT_DIR;
    if (isFolder && !rf.includeFolders)
      continue;

    copy_cut(f->name, rf.entName, sizeof(f->name));
    f->attr = isFolder ? (VD_ATTR_FOLDER | VD_ATTR_READONLY) : VD_ATTR_READONLY;
    if (rf.statOk)
    {
      f->size = (int32_t)rf.st.st_size;
      f->atime = (int64_t)rf.st.st_atime;
      f->mtime = (int64_t)rf.st.st_mtime;
      f->ctime = (int64_t)rf.st.st_ctime;
    }
    else
    {
      // An entry that cannot be examined is still reported, with size 0 and times of -1.
      f->size = 0;
      f->atime = f->mtime = f->ctime = -1;
    }
    return true;
  }
}

bool start_search(const char *base, alefind_t *f)
{
  char full[VESTA_MAX_PATH];
  size_t bl = strlen(base);
  if (bl > sizeof(full) - 1)
    bl = sizeof(full) - 1;
  memcpy(full, base, bl);
  copy_cut(full + bl, f->mask, sizeof(full) - bl);
  vd_simplify_fname_c(full);

  char folder[VESTA_MAX_PATH];
  vd_get_fname_location(folder, full);
  const char *pattern = vd_get_fname(f->mask);

  DIR *dir = folder[0] ? opendir(folder) : nullptr;
  if (!dir)
    return false;

  RealFind *rf = (RealFind *)f->record;
  if (!rf)
  {
    enter_critical_section(&RealFind::critSec);
    for (RealFind &r : RealFind::rfPool)
      if (!r.dir)
      {
        rf = &r;
        memset(rf, 0, sizeof(*rf));
        rf->dir = dir; // marks it taken before the lock is left
        break;
      }
    leave_critical_section(&RealFind::critSec);
    // With all 32 records in use the search fails, and the directory just opened has to be closed
    // here.
    if (!rf)
    {
      closedir(dir);
      return false;
    }
    f->record = rf;
  }
  else
  {
    // The old pointer stays in rf->dir until it is replaced, so the slot never looks free to
    // another thread.
    if (rf->dir)
      closedir(rf->dir);
    rf->dir = dir;
  }

  rf->pattern = pattern;
  copy_cut(rf->path, folder, sizeof(rf->path));
  rf->pathEnd = rf->path + strlen(rf->path);
  rf->includeFolders = (f->attrMask & VD_ATTR_FOLDER) != 0;
  return find_match(*rf, f);
}

bool search_base_paths_from(int first, alefind_t *f)
{
  // Results are not merged: a name present under two base paths is returned once for each.
  for (int i = first; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
    if (start_search(vf_base_path[i], f))
    {
      f->basePathIdx = i;
      return true;
    }
  release_record(f);
  f->basePathIdx = -1;
  return false;
}
} // namespace

bool vd_find_first(const char *mask, int attr_mask, alefind_t *f)
{
  if (!f)
    return false;
  f->basePathIdx = -1;
  f->attrMask = attr_mask;
  // Any earlier search in f must be closed first, because its record pointer is overwritten here.
  f->record = nullptr;
  copy_cut(f->mask, mask ? mask : "", sizeof(f->mask));
  f->name[0] = '\0';

  if (f->mask[0] == '/')
  {
    if (start_search("", f))
    {
      f->basePathIdx = -2;
      return true;
    }
    release_record(f);
    return false;
  }
  return search_base_paths_from(0, f);
}

bool vd_find_next(alefind_t *f)
{
  if (!f)
    return false;
  if (RealFind *rf = (RealFind *)f->record)
    if (find_match(*rf, f))
      return true;
  if (f->basePathIdx == -2 || f->basePathIdx < 0)
  {
    release_record(f);
    f->basePathIdx = -1;
    return false;
  }
  // Releasing leaves basePathIdx alone, so the search can go on from the next base path.
  release_record(f);
  return search_base_paths_from(f->basePathIdx + 1, f);
}

bool vd_find_close(alefind_t *f)
{
  // False also after a search that ran to its end, since that has already released the record.
  if (!f || !f->record)
    return false;
  release_record(f);
  return true;
}
