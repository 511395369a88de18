#pragma once

#include <memory/vestaMem.h>
#include <stdint.h>

// The storage and read access shared by Tab and DynTab: data pointer, signed 64-bit count, allocator,
// signed 64-bit capacity, and the growth rule (64 bytes' worth of elements first, then by half again).
template <class T>
class TabStorage
{
public:
  typedef T value_type;
  typedef T *iterator;
  typedef const T *const_iterator;

  T *data() { return dptr; }
  const T *data() const { return dptr; }
  intptr_t size() const { return (intptr_t)dcnt; }
  intptr_t capacity() const { return (intptr_t)total; }
  bool empty() const { return dcnt == 0; }
  IMemAlloc *getMem() const { return mem; }

  T &operator[](intptr_t i) { return dptr[i]; }
  const T &operator[](intptr_t i) const { return dptr[i]; }
  T *begin() { return dptr; }
  T *end() { return dptr + dcnt; }
  const T *begin() const { return dptr; }
  const T *end() const { return dptr + dcnt; }
  T &front() { return dptr[0]; }
  const T &front() const { return dptr[0]; }
  T &back() { return dptr[dcnt - 1]; }
  const T &back() const { return dptr[dcnt - 1]; }

protected:
  explicit TabStorage(IMemAlloc *m) : mem(m) {}
  TabStorage(T *p, int64_t cnt, IMemAlloc *m, int64_t cap) : dptr(p), dcnt(cnt), mem(m), total(cap) {}
  TabStorage(const TabStorage &) = delete;
  TabStorage &operator=(const TabStorage &) = delete;

  T *dptr = nullptr;
  int64_t dcnt = 0;
  IMemAlloc *mem;
  int64_t total = 0;

  int64_t grownCapacity() const
  {
    if (total > 0)
      return total + (total > 1 ? total / 2 : 1); // one element grows to two
    int64_t first = 64 / (int64_t)sizeof(T);
    return first > 0 ? first : 1;
  }
};
