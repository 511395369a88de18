#pragma once

#include <baseUtil/tab.h>

// Process-wide names with a reference count each; released ids go to a free list and are reused
// last-released first. Not locked: use a map from one thread.
class GlobalNameMap
{
public:
  struct Entry
  {
    char *name;
    int refCount;
  };

  // The map name is kept by pointer and named in fatal messages.
  GlobalNameMap(const char *map_name, IMemAlloc *mem = midmem) : mapName(map_name), entries(mem), freeIds(mem) {}
  GlobalNameMap(const GlobalNameMap &) = delete;
  GlobalNameMap &operator=(const GlobalNameMap &) = delete;
  ~GlobalNameMap();

  // Lowest live id of the name, taking one reference; -1 for null, empty or unknown names.
  int getNameId(const char *name);
  // Id of the name, taking one reference (a new or reused id starts with one).
  int addNameId(const char *name);
  void addNameRef(int id);
  // Releasing an id whose count is already 0 is fatal.
  void releaseNameId(int id);

  // Never null: the empty string for released or unknown ids.
  const char *getName(int id) const;
  int getNameRefCount(int id) const;

  const char *getMapName() const { return mapName; }
  int idCount() const { return (int)entries.size(); }

protected:
  const char *mapName;
  Tab<Entry> entries;
  Tab<int> freeIds;
};
