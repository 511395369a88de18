#pragma once

#include <baseUtil/tabStorage.h>
#include <new>
#include <type_traits>
#include <utility>

// Growable array over an allocator whose elements are constructed and destroyed properly (strings, nested
// arrays). Same fields and growth rule as Tab: 64 bytes' worth of elements first, then by half again.
template <class T>
class DynTab : public TabStorage<T>
{
  using S = TabStorage<T>;

public:
  explicit DynTab(IMemAlloc *m = tmpmem) : S(m) {}
  DynTab(const DynTab &a) : S(a.mem)
  {
    reserve(a.size());
    for (const T &v : a)
      new (dptr + dcnt++) T(v);
  }
  DynTab(DynTab &&a) noexcept : S(a.dptr, a.dcnt, a.mem, a.total)
  {
    a.dptr = nullptr;
    a.dcnt = a.total = 0;
  }
  ~DynTab() { clear_and_shrink(); }

  DynTab &operator=(const DynTab &a)
  {
    if (this != &a)
    {
      clear();
      reserve(a.size());
      for (const T &v : a)
        new (dptr + dcnt++) T(v);
    }
    return *this;
  }
  DynTab &operator=(DynTab &&a) noexcept
  {
    if (this == &a)
      return *this;
    clear_and_shrink();
    if (mem != a.mem)
    {
      reserve(a.size());
      for (T &v : a)
        new (dptr + dcnt++) T(std::move(v));
      a.clear_and_shrink();
      return *this;
    }
    dptr = a.dptr, dcnt = a.dcnt, total = a.total;
    a.dptr = nullptr;
    a.dcnt = a.total = 0;
    return *this;
  }

  void reserve(intptr_t n)
  {
    if (total < n)
      relocate(n);
  }
  // Grows or shrinks the count; new elements are value-initialised.
  void resize(intptr_t n)
  {
    if (n < 0)
      n = 0;
    while (dcnt > n)
      dptr[--dcnt].~T();
    if (n > total)
      relocate(n > grownCapacity() ? n : grownCapacity());
    while (dcnt < n)
      new (dptr + dcnt++) T();
  }
  void clear()
  {
    while (dcnt > 0)
      dptr[--dcnt].~T();
  }
  void clear_and_shrink()
  {
    clear();
    if (dptr)
      mem->free(dptr);
    dptr = nullptr;
    total = 0;
  }

  template <class... A>
  T &emplace_back(A &&...a)
  {
    if (dcnt == total)
    {
      T tmp(std::forward<A>(a)...); // the arguments may refer into this array
      relocate(grownCapacity());
      return *new (dptr + dcnt++) T(std::move(tmp));
    }
    return *new (dptr + dcnt++) T(std::forward<A>(a)...);
  }
  intptr_t push_back(const T &v)
  {
    emplace_back(v);
    return (intptr_t)dcnt - 1;
  }
  intptr_t push_back(T &&v)
  {
    emplace_back(std::move(v));
    return (intptr_t)dcnt - 1;
  }
  void pop_back()
  {
    if (dcnt > 0)
      dptr[--dcnt].~T();
  }
  // Inserts a copy of v at `at` (past the end appends); returns the index used.
  intptr_t insert(intptr_t at, const T &v)
  {
    if (at < 0)
      at = 0;
    if (at >= dcnt)
      return push_back(v);
    T tmp(v);
    emplace_back(std::move(dptr[dcnt - 1]));
    for (int64_t i = dcnt - 2; i > at; i--)
      dptr[i] = std::move(dptr[i - 1]);
    dptr[at] = std::move(tmp);
    return at;
  }
  void erase(intptr_t at, intptr_t n = 1)
  {
    if (at < 0 || n <= 0 || at >= dcnt)
      return;
    if (n > dcnt - at)
      n = (intptr_t)(dcnt - at);
    for (int64_t i = at; i + n < dcnt; i++)
      dptr[i] = std::move(dptr[i + n]);
    for (intptr_t i = 0; i < n; i++)
      dptr[--dcnt].~T();
  }

protected:
  using S::dptr;
  using S::dcnt;
  using S::mem;
  using S::total;
  using S::grownCapacity;

  void relocate(int64_t n)
  {
    T *p = (T *)mem->alloc((size_t)n * sizeof(T));
    for (int64_t i = 0; i < dcnt; i++)
    {
      new (p + i) T(std::move(dptr[i]));
      dptr[i].~T();
    }
    if (dptr)
      mem->free(dptr);
    dptr = p;
    total = n;
  }
};
