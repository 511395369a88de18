#pragma once

// Small sorted containers: name -> id (FastNameMap, FastNameMapEx) and name -> value (FastStrMapT,
// FastStrStrMap). Lookups are allocation-free searches over one contiguous sorted array.

#include <memory/vestaMem.h>
#include <baseUtil/tab.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <stdint.h>
#include <string.h>

// Position at which `key` is inserted into a sorted array of `count` records; equal keys land on
// the existing entry's position. `cmp(key, rec)` compares like strcmp.
template <class R, class K, class Cmp>
inline int64_t tab_sorted_insert_pos(const R *data, int64_t count, const K &key, Cmp cmp)
{
  if (!data || count <= 0 || cmp(key, data[0]) <= 0)
    return 0;
  if (cmp(key, data[count - 1]) >= 0)
    return count;
  int64_t lo = 0, hi = count - 1, mid = (lo + hi) / 2;
  for (;;)
  {
    int c = cmp(key, data[mid]);
    if (c == 0)
      return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
    if (lo >= hi)
      return lo + 1;
    mid = (lo + hi) / 2;
    if (mid == lo)
      return lo + 1;
  }
}

// Inserts a copy of `rec` at its sorted place in Tab-style storage (growing in steps of `step`
// records); returns the index used.
template <class R, class K, class Cmp>
inline int64_t tab_sorted_insert(R *&data, int64_t &count, int64_t &capacity, IMemAlloc *mem, const R &rec, const K &key,
  Cmp cmp, int64_t step = 32)
{
  int64_t pos = tab_sorted_insert_pos(data, count, key, cmp);
  int64_t out = pos;
  R tmp = rec;
  data = (R *)ves_tab_insert2(data, capacity, count, mem, pos, 1, (int64_t)sizeof(R), &tmp, step, out);
  return out;
}

// Sorted search shared by the maps: linear up to 4 entries, then checks of both ends and bisection.
// Returns the index of the equal entry or -1.
template <class R, class Cmp>
inline int64_t fast_sorted_find(const R *data, int64_t count, const char *name, Cmp cmp)
{
  if (!data || count <= 0 || !name)
    return -1;
  if (count <= 4)
  {
    for (int64_t i = 0; i < count; i++)
      if (cmp(name, data[i]) == 0)
        return i;
    return -1;
  }
  int c = cmp(name, data[0]);
  if (c == 0)
    return 0;
  if (c < 0)
    return -1;
  c = cmp(name, data[count - 1]);
  if (c == 0)
    return count - 1;
  if (c > 0)
    return -1;
  int64_t lo = 0, hi = count - 1, mid = hi / 2;
  for (;;)
  {
    c = cmp(name, data[mid]);
    if (c == 0)
      return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
    if (hi < lo)
      return -1;
    mid = (lo + hi) / 2;
    if (mid == lo)
      return -1; // both ends were already compared
  }
}

class FastNameMap
{
public:
  struct Entry
  {
    const char *name;
    int32_t id;
  };
  struct LambdaStrcmp
  {
    int operator()(const char *a, const Entry &b) const { return strcmp(a, b.name); }
  };
  struct LambdaStricmp
  {
    int operator()(const char *a, const Entry &b) const { return vd_stricmp(a, b.name); }
  };

  explicit FastNameMap(IMemAlloc *m = midmem, bool case_insensitive = false) : mem(m), caseInsensitive(case_insensitive) {}
  FastNameMap(const FastNameMap &) = delete;
  FastNameMap &operator=(const FastNameMap &) = delete;
  FastNameMap(FastNameMap &&m) noexcept :
    entries(m.entries), count(m.count), mem(m.mem), capacity(m.capacity), caseInsensitive(m.caseInsensitive)
  {
    m.entries = nullptr;
    m.count = m.capacity = 0;
  }
  ~FastNameMap() { clear(); }

  int getNameId(const char *name) const
  {
    int64_t i = findIndex(name);
    return i < 0 ? -1 : entries[i].id;
  }
  // Id of the name; a new name is copied and gets `id`, or the current count when `id` is negative.
  int addNameId(const char *name, int id = -1);

  // Index of the name's entry in sorted order, or -1.
  int64_t findIndex(const char *name) const
  {
    return caseInsensitive ? fast_sorted_find(entries, count, name, LambdaStricmp())
                           : fast_sorted_find(entries, count, name, LambdaStrcmp());
  }
  // Frees every name copy and the entry array.
  void clear();

  int nameCount() const { return (int)count; }
  const Entry *data() const { return entries; }
  const Entry &operator[](int64_t i) const { return entries[i]; }
  IMemAlloc *getAllocator() const { return mem; }
  void setAllocator(IMemAlloc *m) { mem = m; } // only while empty
  bool isCaseInsensitive() const { return caseInsensitive; }
  void setCaseInsensitive(bool ci) { caseInsensitive = ci; } // only while empty

protected:
  Entry *entries = nullptr;
  int64_t count = 0;
  IMemAlloc *mem;
  int64_t capacity = 0;
  bool caseInsensitive;
};

// FastNameMap with dense ids (the n-th added name gets id n - 1) and an id -> name array.
class FastNameMapEx : public FastNameMap
{
public:
  explicit FastNameMapEx(IMemAlloc *m = midmem, bool case_insensitive = false, IMemAlloc *ids_mem = nullptr) :
    FastNameMap(m, case_insensitive), names(ids_mem ? ids_mem : m)
  {}
  ~FastNameMapEx() { clear(); }

  int addNameId(const char *name);
  // Null for an id that was never given.
  const char *getName(int id) const { return (id >= 0 && id < (int)names.size()) ? names[id] : nullptr; }
  void clear()
  {
    FastNameMap::clear();
    names.clear_and_shrink();
  }

private:
  Tab<const char *> names;
};

// Sorted key -> value map; a missing key gives DEF. The map owns its key copies (values are the caller's).
template <class T, long DEF>
class FastStrMapT
{
public:
  struct Entry
  {
    const char *name;
    T id;
  };
  struct LambdaStrcmp
  {
    int operator()(const char *a, const Entry &b) const { return strcmp(a, b.name); }
  };
  struct LambdaStricmp
  {
    int operator()(const char *a, const Entry &b) const { return vd_stricmp(a, b.name); }
  };

  explicit FastStrMapT(IMemAlloc *m = midmem, bool case_insensitive = false) : mem(m), caseInsensitive(case_insensitive) {}
  FastStrMapT(const FastStrMapT &) = delete;
  FastStrMapT &operator=(const FastStrMapT &) = delete;
  ~FastStrMapT() { clear(); }

  static T defaultValue() { return (T)DEF; }

  int64_t findIndex(const char *key) const
  {
    return caseInsensitive ? fast_sorted_find(entries, count, key, LambdaStricmp())
                           : fast_sorted_find(entries, count, key, LambdaStrcmp());
  }
  T getStrId(const char *key) const
  {
    int64_t i = findIndex(key);
    return i < 0 ? defaultValue() : entries[i].id;
  }
  // Inserts a copy of the key (from the map's allocator) with the value; an existing key keeps its value
  // and is returned as it is. Returns the value now stored for the key.
  T addStrId(const char *key, T value)
  {
    if (!key)
      return defaultValue();
    int64_t i = findIndex(key);
    if (i >= 0)
      return entries[i].id;
    Entry e = {str_dup(key, mem), value};
    insertEntry(e);
    return value;
  }
  // Inserts an entry whose key the caller has placed in the map's allocator (the map takes it over).
  int64_t insertEntry(const Entry &e)
  {
    return caseInsensitive ? tab_sorted_insert(entries, count, capacity, mem, e, e.name, LambdaStricmp())
                           : tab_sorted_insert(entries, count, capacity, mem, e, e.name, LambdaStrcmp());
  }
  // Frees every key copy (last first) and the array.
  void clear()
  {
    for (int64_t i = count - 1; i >= 0; i--)
      mem->free((void *)entries[i].name);
    clearArray();
  }

  int size() const { return (int)count; }
  const Entry &operator[](int64_t i) const { return entries[i]; }
  Entry *data() { return entries; }
  IMemAlloc *getAllocator() const { return mem; }

protected:
  Entry *entries = nullptr;
  int64_t count = 0;
  IMemAlloc *mem;
  int64_t capacity = 0;
  bool caseInsensitive;

  void clearArray()
  {
    if (entries)
      mem->free(entries);
    entries = nullptr;
    count = capacity = 0;
  }
};

// String -> string map owning copies of both keys and values.
class FastStrStrMap : public FastStrMapT<char *, 0l>
{
public:
  using FastStrMapT<char *, 0l>::FastStrMapT;
  ~FastStrStrMap() { clear(); }

  // Adds copies of key and value; an existing key keeps its value. Returns the stored value.
  const char *addStr(const char *key, const char *value)
  {
    if (!key)
      return nullptr;
    int64_t i = findIndex(key);
    if (i >= 0)
      return entries[i].id;
    Entry e = {str_dup(key, mem), value ? str_dup(value, mem) : nullptr};
    insertEntry(e);
    return e.id;
  }
  // Frees every value copy (last entry first), then every key copy (last entry first), then the array.
  void clear()
  {
    for (int64_t i = count - 1; i >= 0; i--)
      if (entries[i].id)
        mem->free(entries[i].id);
    FastStrMapT<char *, 0l>::clear();
  }
};
