#pragma once
// Named bit ranges of one integer word. A value too large for its range is a caller error, reported
// through the assertion hook; the neighbouring bits are never touched, whatever was assigned.
#include <kernel/vestaAssert.h>
#include <stdint.h>

namespace drv3d_vulkan
{
template <class T, uint32_t Offset, uint32_t Width>
struct BitFieldMember
{
  static_assert(Width > 0 && Offset + Width <= sizeof(T) * 8);
  static constexpr T Maximum = Width >= sizeof(T) * 8 ? T(~T(0)) : T((T(1) << Width) - 1);
  static constexpr T Mask = T(Maximum << Offset);

  // The whole word: members of one union view the same word.
  T word;

  static constexpr T get(T w) { return T((w >> Offset) & Maximum); }
  static void set(T &w, T v)
  {
    VES_ASSERTF(v <= Maximum, "%d <= %d", (int)v, (int)Maximum);
    w = T((w & ~Mask) | ((v & Maximum) << Offset));
  }

  constexpr operator T() const { return get(word); }
  BitFieldMember &operator=(T v)
  {
    set(word, v);
    return *this;
  }
};

template <class T, uint32_t Offset, uint32_t Width, uint32_t Count>
struct BitFieldArray
{
  static_assert(Width > 0 && Offset + Width * Count <= sizeof(T) * 8);
  static constexpr T Maximum = T((T(1) << Width) - 1);

  static constexpr T get(T w, uint32_t i) { return T((w >> (Offset + Width * i)) & Maximum); }
  static void set(T &w, uint32_t i, T v)
  {
    VES_ASSERT(v <= Maximum);
    if (i >= Count)
      return;
    const uint32_t shift = Offset + Width * i;
    w = T((w & ~T(Maximum << shift)) | (T(v & Maximum) << shift));
  }
};
} // namespace drv3d_vulkan
