#pragma once

#include <baseUtil/tabStorage.h>
#include <string.h>

// Inserts n elements of elem_size bytes at index `at` (an index past the end appends) and grows the storage:
// to a multiple of step when step > 0, else to max(needed, capacity * 3 / 2), or 64 bytes' worth of elements
// for empty storage. Copies from src when given (else the new elements are left as they are).
// Returns the (possibly new) data pointer; out_at receives the index of the first inserted element.
void *ves_tab_insert2(void *data, int64_t &capacity, int64_t &count, IMemAlloc *mem, int64_t at, int64_t n, int64_t elem_size,
  const void *src, int64_t step, int64_t &out_at);

// Growable array of plain elements over an allocator. Elements are moved as raw bytes and are never
// constructed or destroyed one by one (use DynTab for elements that own resources).
template <class T>
class Tab : public TabStorage<T>
{
  using S = TabStorage<T>;

public:
  explicit Tab(IMemAlloc *m = tmpmem) : S(m) {}
  // Reserves exactly reserve_cnt elements when positive.
  Tab(IMemAlloc *m, intptr_t reserve_cnt) : S(m) { reserve(reserve_cnt); }
  Tab(const Tab &a) : S(a.mem) { copyFrom(a.dptr, a.dcnt); }
  Tab(Tab &&a) noexcept : S(a.dptr, a.dcnt, a.mem, a.total)
  {
    a.dptr = nullptr;
    a.dcnt = a.total = 0;
  }
  ~Tab()
  {
    if (dptr)
      mem->free(dptr);
  }

  Tab &operator=(const Tab &a)
  {
    if (this != &a)
    {
      dcnt = 0;
      copyFrom(a.dptr, a.dcnt);
    }
    return *this;
  }
  Tab &operator=(Tab &&a) noexcept
  {
    if (this == &a)
      return *this;
    if (mem != a.mem) // storage stays with its allocator
    {
      dcnt = 0;
      copyFrom(a.dptr, a.dcnt);
      return *this;
    }
    T *p = dptr;
    int64_t t = total;
    dptr = a.dptr, dcnt = a.dcnt, total = a.total;
    a.dptr = p, a.dcnt = 0, a.total = t;
    return *this;
  }

  // Sets the count; grows the storage to max(n, capacity * 3 / 2) (64 bytes' worth at first), never shrinks it.
  // New elements are left uninitialised.
  void resize(intptr_t n)
  {
    if (n < 0)
      n = 0;
    if (total < n)
      reallocTo(n > grownCapacity() ? n : grownCapacity());
    dcnt = n;
  }
  // Makes room for exactly n elements when the storage is smaller.
  void reserve(intptr_t n)
  {
    if (total < n)
      reallocTo(n);
  }
  void clear() { dcnt = 0; }
  void clear_and_shrink()
  {
    if (dptr)
      mem->free(dptr);
    dptr = nullptr;
    dcnt = total = 0;
  }
  void shrink_to_fit()
  {
    if (dcnt == 0)
      clear_and_shrink();
    else if (total > dcnt)
      reallocTo(dcnt);
  }

  // Inserts n elements at `at` (past the end appends); copied from src when given. Returns the index used.
  intptr_t insert(intptr_t at, intptr_t n, const T *src = nullptr, intptr_t step = 0)
  {
    int64_t out = at;
    dptr = (T *)ves_tab_insert2(dptr, total, dcnt, mem, at, n, (int64_t)sizeof(T), src, step, out);
    return (intptr_t)out;
  }
  intptr_t append(intptr_t n, const T *src = nullptr, intptr_t step = 0) { return insert((intptr_t)dcnt, n, src, step); }
  intptr_t push_back(const T &v)
  {
    T tmp = v; // v may live inside this array
    return insert((intptr_t)dcnt, 1, &tmp);
  }
  void pop_back()
  {
    if (dcnt > 0)
      dcnt--;
  }
  // Removes n elements at `at`, keeping the order of the rest.
  void erase(intptr_t at, intptr_t n = 1)
  {
    if (at < 0 || n <= 0 || at >= dcnt)
      return;
    if (n > dcnt - at)
      n = (intptr_t)(dcnt - at);
    memmove((void *)(dptr + at), (const void *)(dptr + at + n), (size_t)(dcnt - at - n) * sizeof(T));
    dcnt -= n;
  }
  // Removes one element by moving the last one into its place.
  void erase_unsorted(intptr_t at)
  {
    if (at < 0 || at >= dcnt)
      return;
    if (at != dcnt - 1)
      memcpy((void *)(dptr + at), (const void *)(dptr + dcnt - 1), sizeof(T));
    dcnt--;
  }
  intptr_t find(const T &v) const
  {
    for (int64_t i = 0; i < dcnt; i++)
      if (dptr[i] == v)
        return (intptr_t)i;
    return -1;
  }

protected:
  using S::dptr;
  using S::dcnt;
  using S::mem;
  using S::total;
  using S::grownCapacity;

  void reallocTo(int64_t n)
  {
    dptr = (T *)mem->realloc(dptr, (size_t)n * sizeof(T));
    total = n;
  }
  void copyFrom(const T *src, int64_t n)
  {
    if (n <= 0)
      return;
    if (total < n)
      reallocTo(n);
    memcpy((void *)dptr, (const void *)src, (size_t)n * sizeof(T));
    dcnt = n;
  }
};
