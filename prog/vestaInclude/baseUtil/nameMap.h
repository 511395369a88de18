#pragma once

#include <baseUtil/tab.h>

class IGenLoad;
class IGenSave;

// Names with dense ids from 0 in order of addition; ids of removed names are reused.
// Names are private copies in strmem whatever allocator the id array uses.
class BaseNameMap
{
public:
  explicit BaseNameMap(IMemAlloc *names_array_mem = tmpmem) : names(names_array_mem) {}
  BaseNameMap(const BaseNameMap &) = delete;
  BaseNameMap &operator=(const BaseNameMap &) = delete;
  ~BaseNameMap() { clear(); }

  void clear();
  // Null for a negative, unknown or removed id.
  const char *getName(int name_id) const
  {
    return (name_id >= 0 && name_id < (int)names.size()) ? names[name_id] : nullptr;
  }
  // Number of ids handed out, removed ones included.
  int nameCount() const { return (int)names.size(); }
  int liveNameCount() const { return liveNames; }

  void copyFrom(const BaseNameMap &nm);
  // -1 for an unknown or already removed id; the map is cleared when its last name goes.
  int removeNameId(int name_id);

  // Plain form: u32 count, u16 lengths, characters, zero padding to 4 bytes (the count excluded).
  void save(IGenSave &cwr, bool le) const;
  bool load(IGenLoad &crd, bool le);

protected:
  Tab<char *> names;
  int liveNames = 0;

  template <class Eq>
  int findName(const char *name, Eq eq) const
  {
    if (!name)
      return -1;
    for (int i = 0, n = (int)names.size(); i < n; i++)
      if (names[i] && eq(names[i], name))
        return i;
    return -1;
  }
  template <class Eq>
  int addName(const char *name, Eq eq);
};

// Case-sensitive lookups by linear scan.
class NameMap : public BaseNameMap
{
public:
  using BaseNameMap::BaseNameMap;

  int getNameId(const char *name) const;
  int addNameId(const char *name);
  int removeName(const char *name);
};

// Case-insensitive lookups (upper-case forms of the local code page).
class NameMapCI : public BaseNameMap
{
public:
  using BaseNameMap::BaseNameMap;

  int getNameId(const char *name) const;
  int addNameId(const char *name);
  int removeName(const char *name);
};
