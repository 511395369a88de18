#pragma once
// A fixed-capacity array with a count, for short lists whose longest size is known.
#include <kernel/vestaAssert.h>
#include <stdint.h>

template <class T, uint32_t N>
struct StaticTab
{
  T items[N] = {};
  uint32_t count = 0;

  bool push_back(const T &v)
  {
    VES_ASSERT_RETURN(count < N, false);
    items[count++] = v;
    return true;
  }
  void resize(uint32_t n) { count = n <= N ? n : N; }
  uint32_t size() const { return count; }
  bool empty() const { return count == 0; }
  T *data() { return items; }
  const T *data() const { return items; }
  T &operator[](uint32_t i) { return items[i]; }
  const T &operator[](uint32_t i) const { return items[i]; }
  T *begin() { return items; }
  T *end() { return items + count; }
  const T *begin() const { return items; }
  const T *end() const { return items + count; }
  static constexpr uint32_t capacity() { return N; }
};
