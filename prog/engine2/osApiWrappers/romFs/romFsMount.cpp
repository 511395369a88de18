/*
 * Keeps an ordered table of mounted file images and finds file data in them by name. Mounting
 * fills parallel slot arrays under one lock; a lookup normalises the name, walks the slots in
 * order, strips the mount path and searches the image's sorted name list. rofs_get_file_data
 * drives this over the base paths flagged as having mounts, and may then try the bare name. Two
 * hooks give other file code access to the table. Images and the mount texts passed in stay with
 * the mounting code; only normalised copies are freed here.
 */
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/basePath.h>
#include <osApiWrappers/critSec.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>
#include "../files/filePathJoin.h"
#include "../files/romFsSeam.h"

#include <string.h>

using namespace vesta_files;

// While this is null, backed packs are served straight from their own data table like other
// images.
VirtualRomFsData *(*VirtualRomFsPack::resolve_backed_entry)(VirtualRomFsPack *fs, int *entry_idx, int a, int b,
  const char *mnt_path) = nullptr;

// Slots 0.. in search order; the first null slot ends the table.
static VirtualRomFsData *rofs[VESTA_MAX_ROFS];
static const char *rofsMp[VESTA_MAX_ROFS];      // normalised mount path used for matching
static int rofsMpLen[VESTA_MAX_ROFS];
static const char *rofsMpOwner[VESTA_MAX_ROFS]; // the text as the mounting code gave it (handed back)
static bool rofsMpOwned[VESTA_MAX_ROFS];        // rofsMp is our copy of a constant text
static WinCritSec critSec("rofs");

static bool find_entry_hook(const char *name, VfRomEntry *out);
static bool base_path_mounted_hook(const char *base_path);

// Assigning the same pointers again changes nothing, so this can run at static initialisation and
// again on each mount.
static void install_hooks()
{
  ves_rofs_find_entry = &find_entry_hook;
  ves_rofs_base_path_mounted = &base_path_mounted_hook;
}
static struct RofsHooksInit
{
  RofsHooksInit() { install_hooks(); }
} rofs_hooks_init;

static int used_count()
{
  int n = 0;
  while (n < VESTA_MAX_ROFS && rofs[n])
    n++;
  return n;
}

static int find_slot(const VirtualRomFsData *fs)
{
  for (int i = 0; i < VESTA_MAX_ROFS && rofs[i]; i++)
    if (rofs[i] == fs)
      return i;
  return -1;
}

// Frees the path only if it is our copy; a text from the mounting code is merely forgotten.
static void drop_mp(int i)
{
  if (rofsMpOwned[i])
    strmem->free(const_cast<char *>(rofsMp[i]));
  rofsMp[i] = rofsMpOwner[i] = nullptr;
  rofsMpLen[i] = 0;
  rofsMpOwned[i] = false;
}

// Copies the ownership flag too, so the source slot must then be overwritten or cleared, or two
// slots would claim the same copy.
static void move_slot(int to, int from)
{
  rofs[to] = rofs[from];
  rofsMp[to] = rofsMp[from];
  rofsMpLen[to] = rofsMpLen[from];
  rofsMpOwner[to] = rofsMpOwner[from];
  rofsMpOwned[to] = rofsMpOwned[from];
}

// Frees nothing, unlike drop_mp: it is for slots whose path has been moved elsewhere or was never
// set.
static void clear_slot(int i)
{
  rofs[i] = nullptr;
  rofsMp[i] = rofsMpOwner[i] = nullptr;
  rofsMpLen[i] = 0;
  rofsMpOwned[i] = false;
}

// Mount paths and looked-up names both pass through here, which is what makes the plain byte
// comparisons in find_single work.
static void normalize(char *s)
{
  vd_simplify_fname_c(s);
  vd_strlwr(s);
}

// Stores a mount path in slot i (any previous one already dropped).
static void store_mp(int i, const char *mp, bool writable)
{
  rofsMpOwner[i] = mp;
  rofsMpOwned[i] = false;
  if (!mp)
  {
    rofsMp[i] = nullptr;
    rofsMpLen[i] = 0;
    return;
  }
  if (writable)
  {
    // The char * overloads end up here: the caller's buffer is rewritten in place and used
    // directly, so it must outlive the mount.
    normalize(const_cast<char *>(mp));
    rofsMp[i] = mp;
  }
  else
  {
    char buf[VESTA_MAX_PATH];
    copy_cut(buf, mp);
    normalize(buf);
    // A text that is already normalised is used without a copy and must stay alive. One with
    // capitals, such as "Data/", differs from its lower-case form and gets an owned copy.
    if (strcmp(buf, mp) == 0)
      rofsMp[i] = mp;
    else
    {
      rofsMp[i] = str_dup(buf, strmem);
      rofsMpOwned[i] = true;
    }
  }
  rofsMpLen[i] = (int)strlen(rofsMp[i]);
}

static void add_rofs_impl(VirtualRomFsData *fs, bool first, const char *mount_path, bool writable)
{
  if (!fs)
    return;
  install_hooks();
  WinAutoLock lock(critSec);
  int cnt = used_count();
  if (cnt >= VESTA_MAX_ROFS)
  {
    VES_ASSERT_FAIL("all rofs are used, cannot add");
    return;
  }
  int slot = cnt;
  if (first)
  {
    // Runs from the back so that no slot is overwritten before it is copied. With two images, slot
    // 1 goes to 2, then 0 to 1. The full-table check above keeps index cnt in range.
    for (int i = cnt; i > 0; i--)
      move_slot(i, i - 1);
    slot = 0;
  }
  clear_slot(slot);
  rofs[slot] = fs;
  store_mp(slot, mount_path, writable);
  rebuild_basepath_vrom_mounted();
}

void add_rofs(VirtualRomFsData *fs, bool first, char *mount_path) { add_rofs_impl(fs, first, mount_path, true); }
void add_rofs(VirtualRomFsData *fs, bool first, const char *mount_path) { add_rofs_impl(fs, first, mount_path, false); }
void add_rofs(VirtualRomFsData *fs, bool first, decltype(nullptr)) { add_rofs_impl(fs, first, nullptr, false); }

const char *remove_rofs(VirtualRomFsData *fs)
{
  if (!fs)
    return nullptr;
  WinAutoLock lock(critSec);
  int i = find_slot(fs);
  if (i < 0)
  {
    VES_ASSERT_FAIL("try to remove fs which not added");
    return nullptr;
  }
  // Taken before drop_mp clears it, so the caller gets its own text back and can release it.
  const char *owner = rofsMpOwner[i];
  drop_mp(i);
  // Closes the gap and keeps the search order, since a null slot in the middle would hide all
  // images behind it.
  for (; i + 1 < VESTA_MAX_ROFS; i++)
    move_slot(i, i + 1);
  clear_slot(VESTA_MAX_ROFS - 1);
  rebuild_basepath_vrom_mounted();
  return owner;
}

VirtualRomFsData *replace_rofs(uint32_t index, VirtualRomFsData *fs)
{
  if (!fs || index >= VESTA_MAX_ROFS)
    return nullptr;
  WinAutoLock lock(critSec);
  // An empty slot is left empty and null is returned. A used slot keeps its position and mount
  // path for the new image.
  VirtualRomFsData *prev = rofs[index];
  if (prev)
    rofs[index] = fs;
  return prev;
}

const char *get_rofs_mount_path(VirtualRomFsData *fs)
{
  WinAutoLock lock(critSec);
  int i = fs ? find_slot(fs) : -1;
  return i < 0 ? nullptr : rofsMpOwner[i];
}

// Returns the caller's previous text. Null can mean that there was no path or that the image is
// not mounted.
static const char *set_mp_impl(VirtualRomFsData *fs, const char *mount_path, bool writable)
{
  WinAutoLock lock(critSec);
  int i = fs ? find_slot(fs) : -1;
  if (i < 0)
    return nullptr;
  const char *prev = rofsMpOwner[i];
  drop_mp(i);
  store_mp(i, mount_path, writable);
  return prev;
}

const char *set_rofs_mount_path(VirtualRomFsData *fs, char *mount_path) { return set_mp_impl(fs, mount_path, true); }
const char *set_rofs_mount_path(VirtualRomFsData *fs, const char *mount_path) { return set_mp_impl(fs, mount_path, false); }
const char *set_rofs_mount_path(VirtualRomFsData *fs, decltype(nullptr)) { return set_mp_impl(fs, nullptr, false); }

GenSlice<VirtualRomFsData *> rofs_get_entries()
{
  WinAutoLock lock(critSec);
  // The slice points at the live table rather than a copy, so later mounts change what it shows.
  return GenSlice<VirtualRomFsData *>(rofs, used_count());
}

// strcmp order; a missing name sorts first and never matches.
static inline int cmp_name(const char *name, const char *entry) { return entry ? strcmp(name, entry) : 1; }

// Needs at least one name and a list in strcmp order. Both ends are tested first, which rejects
// names outside the range. For "c" in {"a", "c", "e"}, lo is 0 and hi is 2, so mid 1 matches and 1
// is returned.
static int find_name(const VirtualRomFsData *fs, const char *name)
{
  const char *const *f = fs->files.ptr;
  intptr_t last = fs->files.cnt - 1;
  int c = cmp_name(name, f[0]);
  if (c < 0)
    return -1;
  if (c == 0 && f[0])
    return 0;
  c = cmp_name(name, f[last]);
  if (c > 0)
    return -1;
  if (c == 0 && f[last])
    return int(last);
  intptr_t lo = 0, hi = last; // name lies strictly between f[lo] and f[hi]
  while (hi - lo > 1)
  {
    intptr_t mid = lo + (hi - lo) / 2;
    c = cmp_name(name, f[mid]);
    if (c == 0 && f[mid])
      return int(mid);
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return -1;
}

static GenSlice<const char> find_single(const char *fname, VirtualRomFsData **out)
{
  // The empty-table check is made under the lock: mounting shifts the slots, so an unlocked look
  // could see the first slot empty for a moment and miss an image that stays mounted throughout.
  WinAutoLock lock(critSec);
  if (!rofs[0])
    return {};
  char buf[VESTA_MAX_PATH];
  copy_cut(buf, fname);
  normalize(buf);

  for (int i = 0; i < VESTA_MAX_ROFS && rofs[i]; i++)
  {
    VirtualRomFsData *fs = rofs[i];
    const char *name = buf;
    // With a stored mount path "data/", the name "data/gui/a.bin" is looked up as "gui/a.bin".
    // Images without a mount path are searched with the whole name.
    if (rofsMpLen[i])
    {
      if (strncmp(buf, rofsMp[i], size_t(rofsMpLen[i])) != 0)
        continue;
      name = buf + rofsMpLen[i];
    }
    if (fs->files.cnt <= 0 || !fs->files.ptr)
      continue;
    int k = find_name(fs, name);
    if (k < 0)
      continue;

    VirtualRomFsPack *pack = static_cast<VirtualRomFsPack *>(fs);
    const bool isPack = pack->isValid();
    // Pack entries go only to callers that also ask for the image. Others get an empty result at
    // once, without a look at later slots.
    if (isPack && !out)
      return {};
    if (out)
      *out = fs;
    const bool backed = isPack && pack->tag == VirtualRomFsPack::TAG_BACKED && VirtualRomFsPack::resolve_backed_entry;
    // A name without a data entry (data count below the name count) has nothing to read.
    if (k >= fs->data.cnt && !(backed && fs->data.ptr))
    {
      if (out)
        *out = nullptr;
      continue;
    }
    GenSlice<const char> e = fs->data.ptr[k];
    // An empty file ends the search as well; its pointer, not its size, tells it from a miss.
    if (e.cnt == 0)
      return {e.ptr, 0};
    if (backed)
    {
      const char *mp = rofsMp[i];
      lock.unlockFinal();
      // k is passed by address, so the resolver may pick another index in the record it returns.
      // That is why k is checked against r and not fs.
      VirtualRomFsData *r = VirtualRomFsPack::resolve_backed_entry(pack, &k, 1, 0, mp);
      if (!r || k < 0 || k >= r->data.cnt) // an index the record does not hold: nothing found
      {
        if (out)
          *out = nullptr;
        return {};
      }
      if (out)
        *out = r;
      return r->data.ptr[k];
    }
    return e;
  }
  return {};
}

GenSlice<const char> rofs_get_file_data(const char *fname, VirtualRomFsData **out_vrom)
{
  if (out_vrom)
    *out_vrom = nullptr;
  if (!fname)
    return {};
  bool emptyTried = false;
  char buf[VESTA_MAX_PATH];
  for (int i = 0; i < VESTA_MAX_BASE_PATH_NUM && vf_base_path[i]; i++)
  {
    if (!vf_base_path_vrom_mounted[i])
      continue;
    if (!*vf_base_path[i])
      emptyTried = true;
    join_cut(buf, vf_base_path[i], fname);
    GenSlice<const char> r = find_single(buf, out_vrom);
    // Tests the pointer so that an empty file with a non-null pointer still counts as found.
    if (r.ptr)
      return r;
  }
  // An empty base path has already tried the bare name, so the last search would only repeat it.
  if (emptyTried)
    return {};
  return find_single(fname, out_vrom);
}

static bool find_entry_hook(const char *name, VfRomEntry *out)
{
  VirtualRomFsData *fs = nullptr;
  // For a backed pack fs is the record returned by the resolver, so the fields below describe that
  // one.
  GenSlice<const char> r = rofs_get_file_data(name, &fs);
  if (!r.ptr || !fs)
    return false;
  VirtualRomFsPack *pack = static_cast<VirtualRomFsPack *>(fs);
  bool isPack = pack->isValid();
  out->data = r.ptr;
  out->size = r.cnt;
  out->mtime = fs->mtime;
  out->firstPriority = fs->firstPriority != 0;
  out->isPack = isPack;
  out->packTag = isPack ? pack->tag : 0;
  out->packPath = isPack ? pack->getFilePath() : nullptr;
  return true;
}

static bool base_path_mounted_hook(const char *base_path)
{
  if (!base_path || !*base_path)
    return false;
  size_t n = strlen(base_path);
  WinAutoLock lock(critSec);
  // True if some mount path begins with base_path: "game/data/" counts for "game/". Images mounted
  // without a path do not count.
  for (int i = 0; i < VESTA_MAX_ROFS; i++)
    if (rofs[i] && rofsMpLen[i] && strncmp(rofsMp[i], base_path, n) == 0)
      return true;
  return false;
}
