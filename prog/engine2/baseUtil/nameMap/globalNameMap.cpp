/*
 * Keeps reference-counted names in an array whose index is the name's id, found by linear search.
 * A slot whose count drops to zero goes on freeIds for a later add to reuse, so an id stays valid
 * only while a reference is held. Name text is owned through strmem.
 */
#include <baseUtil/globalNameMap.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include "nameMapStreamUtil.h"

GlobalNameMap::~GlobalNameMap()
{
  freeIds.clear_and_shrink();
  for (Entry &e : entries)
    if (e.name)
      strmem->free(e.name);
  entries.clear_and_shrink();
}

int GlobalNameMap::getNameId(const char *name)
{
  if (!name || !*name)
    return -1;
  for (intptr_t i = 0, n = entries.size(); i < n; i++)
  {
    Entry &e = entries[i];
    if (e.refCount > 0 && strcmp(e.name ? e.name : "", name) == 0)
    {
      // A successful lookup takes a reference too, so the caller owes one releaseNameId for it.
      e.refCount++;
      return (int)i;
    }
  }
  return -1;
}

int GlobalNameMap::addNameId(const char *name)
{
  if (!name || !*name)
    return -1;
  // A live name gains exactly one reference, as a new one starts with one.
  int id = getNameId(name);
  if (id >= 0)
    return id;

  if (!freeIds.empty())
  {
    id = freeIds.back();
    freeIds.pop_back();
    Entry &e = entries[id];
    // A released slot keeps its old text, and name may point at that very block; it is then kept
    // rather than freed before str_dup reads it.
    if (e.name != name)
    {
      if (e.name)
        strmem->free(e.name);
      e.name = str_dup(name, strmem);
    }
    NAMEMAP_CHECK(e.refCount == 0, "n.refCount == 0");
    e.refCount++;
    return id;
  }

  // Step-0 growth gives 4 entries first, then max(count + 1, capacity * 3 / 2).
  Entry ne{str_dup(name, strmem), 1};
  return (int)entries.append(1, &ne);
}

void GlobalNameMap::addNameRef(int id)
{
  if (id >= 0 && id < (int)entries.size() && entries[id].refCount > 0)
    entries[id].refCount++;
}

void GlobalNameMap::releaseNameId(int id)
{
  if (id < 0 || id >= (int)entries.size())
    return;
  Entry &e = entries[id];
  if (e.refCount <= 0)
  {
    VES_FATAL("attempt to decrement refcount %d of name='%s', id=%d in global name map %s", e.refCount,
      e.name ? e.name : "", id, mapName ? mapName : "");
    return;
  }
  // The text stays allocated here until the slot is reused or the map is destroyed.
  if (--e.refCount == 0)
  {
    freeIds.append(1, &id); // 16 ids first, then half again
  }
}

const char *GlobalNameMap::getName(int id) const
{
  if (id < 0 || id >= (int)entries.size() || entries[id].refCount <= 0)
    return "";
  return entries[id].name ? entries[id].name : "";
}

int GlobalNameMap::getNameRefCount(int id) const
{
  if (id < 0 || id >= (int)entries.size())
    return 0;
  return entries[id].refCount;
}
