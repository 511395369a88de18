/*
 * Builds and destroys objects in memory from an allocation context, and provides a vector on top
 * of the same allocator. Each block is given back with its byte size, so the size at release must
 * equal the size at allocation. The vector constructs elements in place up to _size and leaves the
 * slots from there to _allocated as raw memory. Growth can move the block, which ends the validity
 * of references to elements.
 */
#pragma once
// Allocation helpers and the growable vector of the script heap.

#include "sdmem.h"

#include <new>
#include <string.h>
#include <utility>

template <class T, class... A>
inline T *sd_new(SDAllocContextT *ctx, A &&...a)
{
  return new (sd_vm_malloc(ctx, sizeof(T))) T(std::forward<A>(a)...);
}

// The default size fits only a block made for exactly a T; an object with more bytes behind it in
// its block must pass the full size. p must not be null.
template <class T>
inline void sd_delete(SDAllocContextT *ctx, T *p, size_t size = sizeof(T))
{
  p->~T();
  sd_vm_free(ctx, p, size);
}

// Capacity doubles when full (4 from empty); elements are relocated bitwise by sd_vm_realloc.
template <typename T>
class sdvector
{
public:
  explicit sdvector(SDAllocContextT *ctx) : _vals(nullptr), _alloc_ctx(ctx), _size(0), _allocated(0) {}
  sdvector(const sdvector &v) : _vals(nullptr), _alloc_ctx(v._alloc_ctx), _size(0), _allocated(0) { copy(v); }
  sdvector &operator=(const sdvector &) = delete;
  ~sdvector()
  {
    if (_allocated)
    {
      for (uint64_t i = 0; i < _size; i++)
        _vals[i].~T();
      sd_vm_free(_alloc_ctx, _vals, size_t(_allocated * sizeof(T)));
    }
  }

  void copy(const sdvector &v)
  {
    // Copying onto itself would destroy the source in the resize below.
    if (&v == this)
      return;
    resize(0);
    if (v._size > _allocated)
      _realloc(v._size);
    for (uint64_t i = 0; i < v._size; i++)
      new ((void *)&_vals[i]) T(v._vals[i]);
    _size = v._size;
  }
  void reserve(uint64_t newsize)
  {
    if (newsize > _allocated)
      _realloc(newsize);
  }
  void resize(uint64_t newsize, const T &fill = T())
  {
    if (newsize > _size)
    {
      T f(fill); // fill may live inside this vector
      if (newsize > _allocated)
        _realloc(newsize);
      for (uint64_t i = _size; i < newsize; i++)
        new ((void *)&_vals[i]) T(f);
    }
    else
      for (uint64_t i = newsize; i < _size; i++)
        _vals[i].~T();
    _size = newsize;
  }
  // reserve and resize for a size the script asked for: false, with the vector as it was, when the
  // memory cannot be had
  bool try_reserve(uint64_t newsize)
  {
    if (newsize <= _allocated)
      return true;
    // Dividing the limit keeps a huge count from wrapping the byte size computed below.
    if (newsize > SD_MAX_SCRIPT_BLOCK / sizeof(T))
      return false;
    void *p = sd_vm_try_realloc(_alloc_ctx, (void *)_vals, size_t(_allocated * sizeof(T)), size_t(newsize * sizeof(T)));
    if (!p)
      return false;
    _vals = (T *)p;
    _allocated = newsize;
    return true;
  }
  bool try_resize(uint64_t newsize, const T &fill = T())
  {
    if (newsize > _allocated)
    {
      T f(fill); // fill may live inside this vector
      if (!try_reserve(newsize))
        return false;
      resize(newsize, f);
      return true;
    }
    resize(newsize, fill);
    return true;
  }
  // Up to 4 elements the block is left as it is.
  void shrinktofit()
  {
    if (_size > 4)
      _realloc(_size);
  }
  T &top() const { return _vals[_size - 1]; }
  T &back() const { return _vals[_size - 1]; }
  uint64_t size() const { return _size; }
  uint64_t capacity() const { return _allocated; }
  bool empty() const { return _size == 0; }
  T &push_back(const T &val = T())
  {
    if (_allocated <= _size)
    {
      T v(val); // val may live inside this vector
      _realloc(_size ? _size * 2 : 4);
      return *(new ((void *)&_vals[_size++]) T(std::move(v)));
    }
    return *(new ((void *)&_vals[_size++]) T(val));
  }
  // The vector must not be empty, or the unsigned _size wraps around.
  void pop_back()
  {
    _size--;
    _vals[_size].~T();
  }
  void insert(uint64_t idx, const T &val)
  {
    T v(val);
    // Adds a slot at the end, then shifts: inserting at 1 into three elements copies slot 2 to 3
    // and 1 to 2. idx may equal the old size, which appends.
    resize(_size + 1);
    for (uint64_t i = _size - 1; i > idx; i--)
      _vals[i] = _vals[i - 1];
    _vals[idx] = v;
  }
  void remove(uint64_t idx)
  {
    _vals[idx].~T();
    // The tail moves down bitwise, so the leftover bits in the old last slot must not be destroyed
    // again. Removing index 1 of 4 moves two elements.
    if (idx < _size - 1)
      memmove((void *)&_vals[idx], (void *)&_vals[idx + 1], size_t(sizeof(T) * (_size - idx - 1)));
    _size--;
  }
  T &operator[](uint64_t pos) const { return _vals[pos]; }

  T *_vals;
  SDAllocContextT *_alloc_ctx;
  uint64_t _size;
  uint64_t _allocated;

private:
  // Changes capacity only: callers pass at least _size and construct new elements themselves. T
  // must tolerate being moved bitwise, so it cannot hold pointers into itself.
  void _realloc(uint64_t newsize)
  {
    newsize = newsize > 0 ? newsize : 4;
    _vals = (T *)sd_vm_realloc(_alloc_ctx, (void *)_vals, size_t(_allocated * sizeof(T)), size_t(newsize * sizeof(T)));
    _allocated = newsize;
  }
};
