#pragma once

// One typed argument of the engine's printf-like entry points, and the formatters that read them.
// Each argument carries its own kind, so a conversion that does not suit it prints a default form
// (or nothing) instead of misreading memory.

#include <stdint.h>
#include <stdio.h>
#include <type_traits>
#include <math/mathTypesFwd.h>

class String;
class SimpleString;

template <class T>
struct VestaSafeArgMathKind
{
  static constexpr int kind = 0;
};

namespace vesta_safe_arg_detail
{
template <class T, class = void>
struct HasCStr : std::false_type
{};
template <class T>
struct HasCStr<T, std::void_t<decltype(std::declval<const T &>().c_str())>>
  : std::is_convertible<decltype(std::declval<const T &>().c_str()), const char *>
{};
template <class T, class = void>
struct IsStringView : std::false_type
{};
template <class T>
struct IsStringView<T, std::void_t<typename T::traits_type, decltype(std::declval<const T &>().substr())>>
  : std::bool_constant<std::is_same_v<decltype(std::declval<const T &>().data()), const char *> && !HasCStr<T>::value>
{};
} // namespace vesta_safe_arg_detail

struct VestaSafeArg
{
  enum Kind : int32_t
  {
    TYPE_NONE = 0,
    TYPE_STR = 1,
    TYPE_INT = 2,
    TYPE_DOUBLE = 3,
    TYPE_E3DCOLOR = 4,
    TYPE_PTR = 5,
    TYPE_COLOR4 = 6,
    TYPE_COLOR3 = 7,
    TYPE_POINT2 = 8,
    TYPE_POINT3 = 9,
    TYPE_POINT4 = 10,
    TYPE_IPOINT2 = 11,
    TYPE_IPOINT3 = 12,
    TYPE_IPOINT4 = 13,
    TYPE_TMATRIX = 14,
    TYPE_BBOX2 = 15,
    TYPE_BBOX3 = 16,
    TYPE_IBBOX2 = 17,
    TYPE_IBBOX3 = 18,
    TYPE_LAST = TYPE_IBBOX3,
  };

  int32_t kind = TYPE_NONE;
  union Value
  {
    int64_t i;
    double d;
    uint32_t c;
    const void *p;
    const char *s;
  } value = {0};

  VestaSafeArg() = default;

  VestaSafeArg(const char *s) : kind(TYPE_STR) { value.s = s; }
  VestaSafeArg(char *s) : kind(TYPE_STR) { value.s = s; }
  VestaSafeArg(const String &s);
  VestaSafeArg(const SimpleString &s);

  VestaSafeArg(bool v) : kind(TYPE_INT) { value.i = v ? 1 : 0; }
  VestaSafeArg(char v) : kind(TYPE_INT) { value.i = v; }
  VestaSafeArg(signed char v) : kind(TYPE_INT) { value.i = v; }
  VestaSafeArg(unsigned char v) : kind(TYPE_INT) { value.i = v; }
  VestaSafeArg(short v) : kind(TYPE_INT) { value.i = v; }
  VestaSafeArg(unsigned short v) : kind(TYPE_INT) { value.i = v; }
  VestaSafeArg(int v) : kind(TYPE_INT) { value.i = v; }
  VestaSafeArg(unsigned v) : kind(TYPE_INT) { value.i = v; }
  VestaSafeArg(long v) : kind(TYPE_INT) { value.i = v; }
  // Unsigned 64-bit values keep their bits; "%lu"/"%lx" print them as given.
  VestaSafeArg(unsigned long v) : kind(TYPE_INT) { value.i = (int64_t)v; }
  VestaSafeArg(long long v) : kind(TYPE_INT) { value.i = v; }
  VestaSafeArg(unsigned long long v) : kind(TYPE_INT) { value.i = (int64_t)v; }
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  VestaSafeArg(T v) : kind(TYPE_INT)
  {
    value.i = (int64_t)v;
  }

  VestaSafeArg(float v) : kind(TYPE_DOUBLE) { value.d = v; }
  VestaSafeArg(double v) : kind(TYPE_DOUBLE) { value.d = v; }
  VestaSafeArg(long double v) : kind(TYPE_DOUBLE) { value.d = (double)v; }

  VestaSafeArg(std::nullptr_t) : kind(TYPE_PTR) { value.p = nullptr; }
  template <class T>
  VestaSafeArg(T *p) : kind(TYPE_PTR)
  {
    value.p = (const void *)p;
  }

  // E3DCOLOR by value; a template so that only callers that have the full type instantiate it.
  template <class T, std::enable_if_t<std::is_same_v<T, E3DCOLOR>, int> = 0>
  VestaSafeArg(const T &c) : kind(TYPE_E3DCOLOR)
  {
    value.c = c.u;
  }

  // Math and colour types are passed by pointer to the value itself.
  template <class T, std::enable_if_t<(VestaSafeArgMathKind<T>::kind != 0), int> = 0>
  VestaSafeArg(const T &v) : kind(VestaSafeArgMathKind<T>::kind)
  {
    value.p = &v;
  }

  // std::string and the like: anything with c_str().
  template <class T, std::enable_if_t<std::conjunction_v<std::negation<std::is_same<T, String>>,
                                                          std::negation<std::is_same<T, SimpleString>>,
                                                          vesta_safe_arg_detail::HasCStr<T>>,
                                       int> = 0>
  VestaSafeArg(const T &s) : kind(TYPE_STR)
  {
    value.s = s.c_str();
  }

  // std::string_view: its data pointer is read as a terminated C string.
  template <class T, std::enable_if_t<vesta_safe_arg_detail::IsStringView<T>::value, int> = 0>
  VestaSafeArg(const T &s) : kind(TYPE_STR)
  {
    value.s = s.data();
  }

  // Length of the text print_fmt would produce with an unlimited buffer (no terminator).
  static int count_len(const char *fmt, const VestaSafeArg *arg, int anum);
  // Formats into buf (always terminated when len > 0); returns the characters stored.
  static int print_fmt(char *buf, int len, const char *fmt, const VestaSafeArg *arg, int anum);
  // Writes the same text to a C stream; returns the characters written.
  static int fprint_fmt(FILE *fp, const char *fmt, const VestaSafeArg *arg, int anum);

  // anum < 0: arg points at a C va_list and the C library formats.
  static int mixed_print_fmt(char *buf, int len, const char *fmt, const void *arg, int anum);
  static int mixed_fprint_fmt(FILE *fp, const char *fmt, const void *arg, int anum);
};

template <>
struct VestaSafeArgMathKind<Color4>
{
  static constexpr int kind = VestaSafeArg::TYPE_COLOR4;
};
template <>
struct VestaSafeArgMathKind<Color3>
{
  static constexpr int kind = VestaSafeArg::TYPE_COLOR3;
};
template <>
struct VestaSafeArgMathKind<Point2>
{
  static constexpr int kind = VestaSafeArg::TYPE_POINT2;
};
template <>
struct VestaSafeArgMathKind<Point3>
{
  static constexpr int kind = VestaSafeArg::TYPE_POINT3;
};
template <>
struct VestaSafeArgMathKind<Point4>
{
  static constexpr int kind = VestaSafeArg::TYPE_POINT4;
};
template <>
struct VestaSafeArgMathKind<IPoint2>
{
  static constexpr int kind = VestaSafeArg::TYPE_IPOINT2;
};
template <>
struct VestaSafeArgMathKind<IPoint3>
{
  static constexpr int kind = VestaSafeArg::TYPE_IPOINT3;
};
template <>
struct VestaSafeArgMathKind<IPoint4>
{
  static constexpr int kind = VestaSafeArg::TYPE_IPOINT4;
};
template <>
struct VestaSafeArgMathKind<TMatrix>
{
  static constexpr int kind = VestaSafeArg::TYPE_TMATRIX;
};
template <>
struct VestaSafeArgMathKind<BBox2>
{
  static constexpr int kind = VestaSafeArg::TYPE_BBOX2;
};
template <>
struct VestaSafeArgMathKind<BBox3>
{
  static constexpr int kind = VestaSafeArg::TYPE_BBOX3;
};
template <>
struct VestaSafeArgMathKind<IBBox2>
{
  static constexpr int kind = VestaSafeArg::TYPE_IBBOX2;
};
template <>
struct VestaSafeArgMathKind<IBBox3>
{
  static constexpr int kind = VestaSafeArg::TYPE_IBBOX3;
};

// Builds a VestaSafeArg array from a parameter pack and calls fn(args, count); zero arguments give
// (nullptr, 0), which copies the format unchanged.
template <class Fn, class... A>
inline decltype(auto) vesta_with_safe_args(Fn &&fn, const A &...a)
{
  if constexpr (sizeof...(A) == 0)
    return fn((const VestaSafeArg *)nullptr, 0);
  else
  {
    const VestaSafeArg args[] = {VestaSafeArg(a)...};
    return fn(args, (int)sizeof...(A));
  }
}
