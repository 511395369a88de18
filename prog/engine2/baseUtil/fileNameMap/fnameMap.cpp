/*
 * Interns file names: equal names yield one shared pointer and one small id. The entry table is
 * kept sorted by strcmp for searching, while the text lives in a chain of pages that do not move,
 * so a returned pointer stays valid until the map is cleared. The public functions take the same
 * spinlock around the table, the pages and the last-name shortcut; the methods of the global
 * object do no locking themselves.
 */
#include <baseUtil/fnameMap.h>
#include <baseUtil/tab.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/spinlock.h>

#include <string.h>

namespace
{
struct FnameEntry
{
  const char *name;
  // Order of adding, not position in the sorted table, so later insertions do not change it.
  int32_t id;
};

// Names are packed back to back into pages so that interning costs no heap block per name.
struct StrPage
{
  StrPage *next;
  int64_t used;
  char *text() { return reinterpret_cast<char *>(this + 1); }
};
static_assert(sizeof(StrPage) == 16, "page header is 16 bytes");

constexpr size_t PAGE_ROOM = 2048;

struct VestaFnameMapGlobalObj
{
  Tab<FnameEntry> entries;
  StrPage *pages = nullptr;
  const char *lastName = nullptr;
  OSSpinlock lock;

  VestaFnameMapGlobalObj() : entries(midmem) {}
  ~VestaFnameMapGlobalObj() { clear(); }

  void clear()
  {
    entries.clear_and_shrink();
    for (StrPage *p = pages; p;)
    {
      // The link must be read before its page is freed.
      StrPage *n = p->next;
      midmem->free(p);
      p = n;
    }
    pages = nullptr;
    // It points into a freed page, so the next add would compare against dead memory if it were
    // kept.
    lastName = nullptr;
  }

  // Index of name, or -(insert position) - 1 when absent.
  intptr_t find(const char *name) const
  {
    intptr_t n = entries.size();
    if (n <= 4)
    {
      for (intptr_t i = 0; i < n; i++)
      {
        int c = strcmp(name, entries[i].name);
        if (c == 0)
          return i;
        if (c < 0)
          return -i - 1;
      }
      // The offset of one keeps position 0 apart from a match at index 0: position 2 returns as
      // -3, and callers recover it as -(-3) - 1 = 2.
      return -n - 1;
    }
    int c = strcmp(name, entries[0].name);
    if (c <= 0)
      return c == 0 ? 0 : -1;
    c = strcmp(name, entries[n - 1].name);
    if (c >= 0)
      return c == 0 ? n - 1 : -n - 1;
    // The first and last entries were compared above, so the name sorts strictly between them; lo
    // therefore ends on a valid index for the final comparison.
    intptr_t lo = 1, hi = n - 1; // answer lies in [lo, hi]
    while (lo < hi)
    {
      intptr_t mid = (lo + hi) / 2;
      c = strcmp(name, entries[mid].name);
      if (c == 0)
        return mid;
      if (c < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    return strcmp(name, entries[lo].name) == 0 ? lo : -lo - 1;
  }

  static StrPage *newPage(size_t need)
  {
    // A name longer than a normal page gets a page of its own size.
    size_t room = need > PAGE_ROOM ? need : PAGE_ROOM;
    StrPage *p = (StrPage *)midmem->alloc(sizeof(StrPage) + room);
    p->next = nullptr;
    p->used = 0;
    return p;
  }
  static size_t pageRoom(StrPage *p) { return midmem->getSize(p) - sizeof(StrPage); }

  const char *storeCopy(const char *name)
  {
    size_t need = strlen(name) + 1;
    if (!pages)
      pages = newPage(PAGE_ROOM);
    StrPage *p = pages;
    for (;;)
    {
      // First fit from the oldest page, so a short name can still fill space that a longer one had
      // to skip.
      if (pageRoom(p) >= (size_t)p->used + need)
        break;
      if (!p->next)
      {
        p->next = newPage(need);
        p = p->next;
        // No second check is needed, as the new page has room for at least need bytes.
        break;
      }
      p = p->next;
    }
    char *dst = p->text() + p->used;
    memcpy(dst, name, need);
    p->used += (int64_t)need;
    return dst;
  }

  const char *insertAt(intptr_t pos, const char *name, int *out_id)
  {
    // The id is the entry count before the insertion, so ids run 0, 1, 2 without gaps. The text is
    // copied, so the caller's buffer need not outlive the call.
    FnameEntry e{storeCopy(name), (int32_t)entries.size()};
    entries.insert(pos, 1, &e);
    if (out_id)
      *out_id = e.id;
    return e.name;
  }
};

VestaFnameMapGlobalObj fnmap;
} // namespace

const char *vesta_fname_map_add_fn(const char *name)
{
  if (!name)
    return nullptr;
  OSSpinlockScopedLock guard(fnmap.lock, "fnameMap");
  // A run of adds of the same name costs one strcmp instead of a search.
  if (fnmap.lastName && strcmp(fnmap.lastName, name) == 0)
    return fnmap.lastName;
  intptr_t idx = fnmap.find(name);
  if (idx >= 0)
    return fnmap.lastName = fnmap.entries[idx].name;
  return fnmap.lastName = fnmap.insertAt(-idx - 1, name, nullptr);
}

int vesta_fname_map_get_fn_id(const char *name, bool add)
{
  if (!name)
    return -1;
  OSSpinlockScopedLock guard(fnmap.lock, "fnameMap");
  intptr_t idx = fnmap.find(name);
  if (idx >= 0)
    return fnmap.entries[idx].id;
  if (!add)
    return -1;
  int id = -1;
  fnmap.insertAt(-idx - 1, name, &id);
  return id;
}

const char *vesta_fname_map_resolve_id(int id)
{
  OSSpinlockScopedLock guard(fnmap.lock, "fnameMap");
  if (id < 0 || id >= fnmap.entries.size())
    return nullptr;
  // The table is ordered by name, so finding an id takes a linear scan.
  for (const FnameEntry &e : fnmap.entries)
    if (e.id == id)
      return e.name;
  return nullptr;
}

int vesta_fname_map_count(int *allocated, int *used)
{
  OSSpinlockScopedLock guard(fnmap.lock, "fnameMap");
  int count = (int)fnmap.entries.size();
  if (allocated || used)
  {
    size_t pageBytes = 0, usedBytes = 0;
    for (StrPage *p = fnmap.pages; p; p = p->next)
    {
      pageBytes += midmem->getSize(p);
      usedBytes += (size_t)p->used;
    }
    // Whole pages and the table's capacity count here, while used counts stored text and live
    // entries. With 8-byte pointers an entry takes 16 bytes: pointer, 4-byte id and padding.
    if (allocated)
      *allocated = (int)(pageBytes + 16 * (size_t)fnmap.entries.capacity() + 48);
    if (used)
      *used = (int)(usedBytes + 16 * (size_t)count);
  }
  return count;
}

void vesta_fname_map_clear()
{
  OSSpinlockScopedLock guard(fnmap.lock, "fnameMap");
  fnmap.clear();
}
