// Shared name map and paged string pool of a DataBlock tree.

#include <ioSys/dataBlockNM.h>
#include <kernel/vestaAssert.h>
#include <string.h>
#include <algorithm>
#include <vector>

DataBlockNM::DataBlockNM(IMemAlloc *mem, unsigned hash_bucket_exp, bool with_pool) :
  HashNameMap(64 << (hash_bucket_exp & 7u), strmem, mem), poolOwnerMem(mem)
{
  // the names live in this map's own pool
  namesMem = static_cast<IMemAlloc *>(this);
  if (with_pool)
    addPage(FIRST_PAGE_SIZE);
}

DataBlockNM::~DataBlockNM()
{
  // Names live in the pool, whose face frees nothing; empty the buckets before the pages go so that
  // the base destructor finds nothing to free through this (by then destroyed) face.
  clear();
  namesMem = strmem;
  freePages();
  if (pageTab)
    poolOwnerMem->free(pageTab);
  pageTab = nullptr;
  pageTabCap = 0;
}

StrPoolPage *DataBlockNM::addPage(uint32_t size)
{
  // Pages are zeroed so slot padding never holds stray bytes; a failed allocation is the heap's
  // out-of-memory path.
  StrPoolPage *pg = (StrPoolPage *)poolOwnerMem->alloc(sizeof(StrPoolPage) + size);
  pg->next = nullptr;
  pg->size = size;
  pg->used = 0;
  memset(pg->text(), 0, size);
  if (pageTabCount == pageTabCap)
  {
    uint32_t cap = pageTabCap ? pageTabCap * 2 : 16;
    StrPoolPage **tab = (StrPoolPage **)poolOwnerMem->alloc(sizeof(StrPoolPage *) * cap);
    if (pageTabCount)
      memcpy(tab, pageTab, sizeof(StrPoolPage *) * pageTabCount);
    if (pageTab)
      poolOwnerMem->free(pageTab);
    pageTab = tab;
    pageTabCap = cap;
  }
  if (pageTabCount)
    pageTab[pageTabCount - 1]->next = pg;
  else
    strPool = pg;
  pageTab[pageTabCount++] = pg;
  return pg;
}

void DataBlockNM::resetFitHints()
{
  memset(valueFitHint, 0, sizeof(valueFitHint));
  memset(nameFitHint, 0, sizeof(nameFitHint));
}

void DataBlockNM::freePages()
{
  for (StrPoolPage *pg = strPool; pg;)
  {
    StrPoolPage *next = pg->next;
    poolOwnerMem->free(pg);
    pg = next;
  }
  strPool = nullptr;
  pageTabCount = 0;
  resetFitHints();
}

int DataBlockNM::pageCount() const { return int(pageTabCount); }

const StrPoolPage *DataBlockNM::getPage(int page_no) const
{
  if (page_no < 1 || uint32_t(page_no) > pageTabCount)
    return nullptr;
  return pageTab[page_no - 1];
}

void *DataBlockNM::tryAlloc(size_t sz)
{
  // first fit from the first page; the hint only skips pages that can't take sz
  int cls = int(std::min<size_t>(sz ? sz - 1 : 0, FIT_CLASSES - 1));
  bool exact = sz >= 1 && sz <= size_t(FIT_CLASSES);
  uint32_t i = exact ? nameFitHint[cls] : sz ? nameFitHint[FIT_CLASSES - 1] : 0;
  StrPoolPage *pg = nullptr;
  for (; i < pageTabCount; i++)
    if (pageTab[i]->used <= MAX_OFFSET && pageTab[i]->used + sz < pageTab[i]->size)
    {
      pg = pageTab[i];
      break;
    }
  if (!pg)
  {
    pg = addPage(uint32_t(std::max<size_t>(sz + 1, PAGE_SIZE)));
    i = pageTabCount - 1;
  }
  if (exact)
    nameFitHint[cls] = i;
  char *p = pg->text() + pg->used;
  pg->used += uint32_t(sz);
  pg->text()[pg->used] = char(0xFF);
  return p;
}

void *DataBlockNM::alloc(size_t sz) { return tryAlloc(sz); }

void *DataBlockNM::allocAligned(size_t, size_t, void *&raw)
{
  raw = nullptr;
  VES_ASSERTF(0, "n/a");
  return nullptr;
}

void DataBlockNM::shrink(void *, size_t) { VES_ASSERTF(0, "n/a"); }

bool DataBlockNM::expand(void *, size_t)
{
  VES_ASSERTF(0, "n/a");
  return false;
}

void *DataBlockNM::realloc(void *, size_t)
{
  VES_ASSERTF(0, "n/a");
  return nullptr;
}

const char *DataBlockNM::getStr(unsigned ref) const
{
  if (!ref)
    return "";
  const StrPoolPage *pg = getPage(int(ref >> 14));
  unsigned ofs = ref & MAX_OFFSET;
  if (!pg || ofs >= pg->used)
    return "";
  return pg->text() + ofs;
}

unsigned DataBlockNM::strDup(const char *s, unsigned old_ref)
{
  if (!s || !*s)
    return 0;
  size_t n = strlen(s) + 1;

  if (old_ref)
  {
    StrPoolPage *pg = const_cast<StrPoolPage *>(getPage(int(old_ref >> 14)));
    unsigned ofs = old_ref & MAX_OFFSET;
    if (pg && ofs < pg->used)
    {
      char *slot = pg->text() + ofs;
      size_t room = pg->size - ofs; // never scan past the page
      size_t old_len = strnlen(slot, room);
      if (old_len >= n)
      {
        // the old text is longer: overwrite and clear its tail
        memmove(slot, s, n);
        for (size_t i = n; i < room && slot[i]; i++)
          slot[i] = 0;
        return old_ref;
      }
      if (n <= room)
      {
        size_t i = old_len;
        while (i < n && slot[i] == 0)
          i++;
        if (i == n) // the old padding covers the new text
        {
          memmove(slot, s, n);
          return old_ref;
        }
      }
    }
  }

  size_t m = (n + 3) & ~size_t(3);
  // first fit from the first page; the hint only skips pages that can't take m bytes
  int cls = int(std::min<size_t>(m / 4 - 1, FIT_CLASSES - 1));
  bool exact = m / 4 <= size_t(FIT_CLASSES);
  uint32_t i = valueFitHint[cls];
  StrPoolPage *pg = nullptr;
  uint32_t ofs = 0;
  for (; i < pageTabCount; i++)
  {
    ofs = (pageTab[i]->used + 3u) & ~3u;
    if (ofs <= MAX_OFFSET && ofs + m < pageTab[i]->size)
    {
      pg = pageTab[i];
      break;
    }
  }
  if (!pg)
  {
    pg = addPage(uint32_t(std::max<size_t>(n + 4, PAGE_SIZE)));
    i = pageTabCount - 1;
    ofs = 0;
  }
  if (exact)
    valueFitHint[cls] = i;
  int page_no = int(i) + 1;
  char *dst = pg->text() + ofs;
  memcpy(dst, s, n);
  memset(dst + n, 0, m - n);
  pg->used = ofs + uint32_t(m);
  pg->text()[pg->used] = char(0xFF);
  return (unsigned(page_no) << 14) | ofs;
}

void DataBlockNM::setFilename(const char *fn)
{
  if (!fn || !*fn)
  {
    filename = nullptr;
    return;
  }
  if (!strPool)
    return;
  size_t len = strlen(fn);
  char *p = (char *)alloc(len + 1);
  memcpy(p, fn, len + 1);
  filename = p;
}

void DataBlockNM::clearAndPrealloc(int bytes)
{
  clear();
  VES_ASSERT(0 == num);
  filename = nullptr;
  freePages();
  if (bytes < 0)
    bytes = 0;
  uint32_t first = uint32_t(std::min<int>(bytes, int(PAGE_SIZE)));
  addPage(first);
  for (int rest = bytes - int(first); rest > 0; rest -= int(PAGE_SIZE))
    addPage(uint32_t(std::min<int>(rest, int(PAGE_SIZE))));
}

void DataBlockNM::compact()
{
  for (Tab<char *> &b : buckets)
    b.shrink_to_fit();
  buckets.shrink_to_fit();

  // Remember where every name pointer lies (page, offset) before pages move.
  struct Loc
  {
    char **ptr;
    int page;
    uint32_t ofs;
  };
  std::vector<const StrPoolPage *> pages;
  for (StrPoolPage *pg = strPool; pg; pg = pg->next)
    pages.push_back(pg);
  // pages don't overlap, so at most one holds a pointer: find it by address instead of trying all
  std::vector<int> byAddr(pages.size());
  for (size_t i = 0; i < pages.size(); i++)
    byAddr[i] = int(i);
  std::sort(byAddr.begin(), byAddr.end(),
    [&](int a, int b) { return uintptr_t(pages[size_t(a)]->text()) < uintptr_t(pages[size_t(b)]->text()); });
  auto locate = [&](const char *p, int &page, uint32_t &ofs) {
    uintptr_t a = uintptr_t(p);
    auto it = std::upper_bound(byAddr.begin(), byAddr.end(), a,
      [&](uintptr_t v, int i) { return v < uintptr_t(pages[size_t(i)]->text()); });
    if (it == byAddr.begin())
      return false;
    int i = *(it - 1);
    uintptr_t base = uintptr_t(pages[size_t(i)]->text());
    if (a >= base + pages[size_t(i)]->used)
      return false;
    page = i;
    ofs = uint32_t(a - base);
    return true;
  };
  std::vector<Loc> locs;
  locs.reserve(size_t(num > 0 ? num : 0) + 1);
  for (Tab<char *> &b : buckets)
    for (char *&nm : b)
    {
      Loc l{&nm, 0, 0};
      if (locate(nm, l.page, l.ofs))
        locs.push_back(l);
    }
  char *fn_holder = const_cast<char *>(filename);
  Loc fnl{&fn_holder, 0, 0};
  bool fn_in_pool = filename && locate(filename, fnl.page, fnl.ofs);

  std::vector<StrPoolPage *> moved(pages.size());
  StrPoolPage **link = &strPool;
  for (size_t i = 0; i < pages.size(); i++)
  {
    StrPoolPage *pg = *link;
    if (pg->used + 16 < pg->size)
    {
      uint32_t nsz = pg->used + 1;
      pg = (StrPoolPage *)poolOwnerMem->realloc(pg, sizeof(StrPoolPage) + nsz);
      pg->size = nsz;
      *link = pg;
    }
    moved[i] = pg;
    pageTab[i] = pg;
    link = &pg->next;
  }
  for (const Loc &l : locs)
    *l.ptr = moved[size_t(l.page)]->text() + l.ofs;
  if (fn_in_pool)
    filename = moved[size_t(fnl.page)]->text() + fnl.ofs;
}

int addNameId(HashNameMap *map, const char *name)
{
  DataBlockNM *nm = static_cast<DataBlockNM *>(map);
  if (!nm->strPool)
  {
    VES_ASSERTF(static_cast<DataBlockNM*>(map)->strPool, "addName(%s) with empty strPool - attempt to write to emptyBlock?",
      name);
    // no pool to hold a new name: answer only names that are already there
    return map->getNameId(name);
  }
  if (!name)
    return -1;
  int bc = map->bucketCount();
  int b = int(HashNameMap::string_hash(name) % uint32_t(bc));
  Tab<char *> &bk = map->buckets[b];
  for (int p = 0, n = (int)bk.size(); p < n; p++)
    if (strcmp(bk[p], name) == 0)
      return b + p * bc;
  size_t len = strlen(name);
  char *copy = (char *)nm->alloc(len + 1);
  memcpy(copy, name, len + 1);
  int p = (int)bk.append(1, &copy, 8);
  map->num++;
  int id = b + p * bc;
  VES_ASSERTF(id < 0x7FFFFF, "BLK namemap exceeds max: %d", map->num);
  return id;
}
