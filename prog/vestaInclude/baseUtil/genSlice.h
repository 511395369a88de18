#pragma once

#include <stdint.h>

// A non-owning view of an array: address and element count.
template <class T>
struct GenSlice
{
  T *ptr = nullptr;
  intptr_t cnt = 0;

  constexpr GenSlice() = default;
  constexpr GenSlice(T *p, intptr_t n) : ptr(p), cnt(n) {}
  template <intptr_t N>
  constexpr GenSlice(T (&a)[N]) : ptr(a), cnt(N)
  {}

  constexpr T *data() const { return ptr; }
  constexpr intptr_t size() const { return cnt; }
  constexpr bool empty() const { return cnt <= 0; }
  constexpr T &operator[](intptr_t i) const { return ptr[i]; }
  constexpr T *begin() const { return ptr; }
  constexpr T *end() const { return ptr + cnt; }
};
