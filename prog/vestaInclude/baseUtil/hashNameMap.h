#pragma once

#include <baseUtil/tab.h>
#include <baseUtil/vObject.h>
#include <new>
#include <stdint.h>
#include <string.h>

class IGenLoad;
class IGenSave;

// Translates ids stored with another bucket count into ids of the loaded map.
// Entry s lists, by position, the new ids of the names of stored bucket s; empty means no conversion.
class HashNameMapBucketsConv : public Tab<Tab<int>>
{
public:
  HashNameMapBucketsConv() : Tab<Tab<int>>(midmem) {}
  HashNameMapBucketsConv(const HashNameMapBucketsConv &) = delete;
  HashNameMapBucketsConv &operator=(const HashNameMapBucketsConv &) = delete;
  ~HashNameMapBucketsConv() { reset(); }

  // Frees every per-bucket list and the table itself.
  void reset();
  // Sizes the table to cnt entries; new entries are empty lists on midmem, surplus ones are freed.
  void setBucketCount(int cnt);

  // -1 when the position lies beyond the stored bucket's list. Call only on a non-empty table.
  int doConvert(int old_id) const
  {
    int s = (int)size();
    const Tab<int> &e = (*this)[old_id % s];
    int pos = old_id / s;
    return (pos < 0 || pos >= (int)e.size()) ? -1 : e[pos];
  }
};

// Hashed name map: bucket count B fixed at construction, id = bucket + position * B.
template <int BUCKET_STEP>
class HashNameMapT : public VObject
{
public:
  static constexpr int MAX_STRING_COUNT = 65535;
  static constexpr int MAX_STRING_SIZE = 32767;

  Tab<Tab<char *>> buckets;
  IMemAlloc *namesMem;
  int num = 0;

  // bucket_count must be at least 1; names come from names_mem, bucket storage from buckets_mem.
  explicit HashNameMapT(int bucket_count, IMemAlloc *names_mem = strmem, IMemAlloc *buckets_mem = midmem) :
    buckets(buckets_mem), namesMem(names_mem)
  {
    if (bucket_count < 1)
      bucket_count = 1;
    buckets.reserve(bucket_count);
    buckets.resize(bucket_count);
    for (Tab<char *> &b : buckets)
      new (&b) Tab<char *>(buckets_mem);
  }
  HashNameMapT(const HashNameMapT &) = delete;
  HashNameMapT &operator=(const HashNameMapT &) = delete;
  ~HashNameMapT() override { release(); }
  // The deleting destructor hands the memory back to whichever engine heap it came from.
  static void operator delete(void *p) { memfree_anywhere(p); }

  const char *class_name() const override { return "HashNameMapT"; }

  // djb2 over the bytes taken as unsigned.
  static uint32_t string_hash(const char *s)
  {
    uint32_t h = 5381;
    for (; *s; s++)
      h = h * 33u + (unsigned char)*s;
    return h;
  }
  static uint32_t string_hash(const char *s, size_t len)
  {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; i++)
      h = h * 33u + (unsigned char)s[i];
    return h;
  }

  int bucketCount() const { return (int)buckets.size(); }
  int nameCount() const { return num; }

  int getNameId(const char *name) const
  {
    if (!name)
      return -1;
    int bc = bucketCount();
    int b = int(string_hash(name) % uint32_t(bc));
    const Tab<char *> &bk = buckets[b];
    for (int p = 0, n = (int)bk.size(); p < n; p++)
      if (strcmp(bk[p], name) == 0)
        return b + p * bc;
    return -1;
  }
  int addNameId(const char *name)
  {
    if (!name)
      return -1;
    int bc = bucketCount();
    int b = int(string_hash(name) % uint32_t(bc));
    Tab<char *> &bk = buckets[b];
    for (int p = 0, n = (int)bk.size(); p < n; p++)
      if (strcmp(bk[p], name) == 0)
        return b + p * bc;
    char *s = str_dup(name, namesMem);
    int p = (int)bk.append(1, &s, BUCKET_STEP);
    num++;
    return b + p * bc;
  }
  const char *getName(int name_id) const
  {
    if (name_id < 0)
      return nullptr;
    int bc = bucketCount();
    const Tab<char *> &bk = buckets[name_id % bc];
    int p = name_id / bc;
    return p < (int)bk.size() ? bk[p] : nullptr;
  }
  bool isEmpty() const;
  void clear();

protected:
  void release()
  {
    clear();
    buckets.clear_and_shrink();
  }
};

extern template class HashNameMapT<8>;

class HashNameMap : public HashNameMapT<8>
{
public:
  // Checks every name of a plain-form load against its bucket; false unless a program sets it.
  static bool hashValueCheckingOnLoad;

  using HashNameMapT<8>::HashNameMapT;
  ~HashNameMap() override { release(); }

  // Plain form: u32 total, u16 bucket count, per bucket u16 count and u16 lengths, characters, padding.
  void save(IGenSave &cwr, bool le) const;
  bool load(IGenLoad &crd, bool le, HashNameMapBucketsConv &conv);
  bool loadDifferentBuckets(IGenLoad &crd, bool le, int total, int stored_buckets, HashNameMapBucketsConv &conv);

  // Compact form embedded in binary configuration blocks.
  void saveCompact(IGenSave &cwr, bool le) const;
  bool loadCompact(IGenLoad &crd, bool le, HashNameMapBucketsConv &conv);
  bool loadCompactRearranged(IGenLoad &crd, HashNameMapBucketsConv &conv, int stored_buckets, int consumed);
};

// A hashed map that is written as a BaseNameMap (dense ids in bucket order).
class HashNameMapLikeBaseMap : public HashNameMap
{
public:
  Tab<int> bucketStartIndices;

  explicit HashNameMapLikeBaseMap(int bucket_count, IMemAlloc *names_mem = strmem, IMemAlloc *buckets_mem = midmem) :
    HashNameMap(bucket_count, names_mem, buckets_mem), bucketStartIndices(buckets_mem)
  {}

  // Id of the name in the written BaseNameMap form; valid after saveAsBaseMapAndIndex.
  int getNameIdLikeBaseMap(const char *name) const;
  void saveAsBaseMapAndIndex(IGenSave &cwr, bool le);
};
