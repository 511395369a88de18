#pragma once

// Name -> dense id map made of a fixed number of sorted buckets chosen by the djb2 hash of the name,
// with an id -> name reverse table rebuilt on demand.

#include <coreUtil/fastNameMap.h>
#include <new>

template <int STEP>
class HashNameMapBaseIdType
{
public:
  HashNameMapBaseIdType(int bucket_count, IMemAlloc *names_mem) : reverse(midmem), buckets(midmem)
  {
    if (bucket_count < 1)
      bucket_count = 1;
    buckets.reserve(bucket_count);
    buckets.resize(bucket_count);
    for (FastNameMap &b : buckets)
      new (&b) FastNameMap(names_mem, false);
  }
  HashNameMapBaseIdType(const HashNameMapBaseIdType &) = delete;
  HashNameMapBaseIdType &operator=(const HashNameMapBaseIdType &) = delete;
  ~HashNameMapBaseIdType()
  {
    clear();
    for (FastNameMap &b : buckets)
      b.~FastNameMap();
    buckets.clear_and_shrink();
  }

  static uint32_t string_hash(const char *s)
  {
    uint32_t h = 5381;
    for (; *s; s++)
      h = h * 33u + (unsigned char)*s;
    return h;
  }
  int bucketOf(const char *name) const { return int(string_hash(name) % uint32_t(buckets.size())); }

  int getNameId(const char *name) const { return name ? buckets[bucketOf(name)].getNameId(name) : -1; }
  int addNameId(const char *name)
  {
    if (!name)
      return -1;
    FastNameMap &b = buckets[bucketOf(name)];
    int id = b.getNameId(name);
    if (id >= 0)
      return id;
    id = b.addNameId(name, nameCnt);
    nameCnt = id + 1;
    return id;
  }

  // Fills the reverse table: reverse[id] = bucket + position * bucket count.
  void buildSlowToHash()
  {
    int bc = (int)buckets.size();
    if (reverse.capacity() < nameCnt)
    {
      intptr_t cap = reverse.capacity() > 0 ? reverse.capacity() + reverse.capacity() / 2 : 16;
      reverse.reserve(cap > nameCnt ? cap : nameCnt);
    }
    reverse.resize(nameCnt);
    for (int i = 0; i < nameCnt; i++)
      reverse[i] = -1;
    for (int b = 0; b < bc; b++)
      for (int p = 0, n = buckets[b].nameCount(); p < n; p++)
      {
        int id = buckets[b][p].id;
        if (id >= 0 && id < nameCnt)
          reverse[id] = b + p * bc;
      }
  }
  // Name of an id below the name count, or null.
  const char *getNameSlow(int id)
  {
    if (id < 0 || id >= nameCnt)
      return nullptr;
    if ((int)reverse.size() != nameCnt)
      buildSlowToHash();
    int v = reverse[id];
    if (v < 0)
      return nullptr;
    int bc = (int)buckets.size();
    const FastNameMap &b = buckets[v % bc];
    int p = v / bc;
    return p < b.nameCount() ? b[p].name : nullptr;
  }
  const char *getNameIdSlow(int id) { return getNameSlow(id); }

  int nameCount() const { return nameCnt; }
  int bucketCount() const { return (int)buckets.size(); }
  const FastNameMap &bucket(int i) const { return buckets[i]; }

  // Frees every name; the bucket count stays.
  void clear()
  {
    for (FastNameMap &b : buckets)
      b.clear();
    reverse.clear_and_shrink();
    nameCnt = 0;
  }

private:
  Tab<int> reverse;
  Tab<FastNameMap> buckets;
  int nameCnt = 0;
};
