#pragma once

#include <math/ipoint2.h>
#include <math/ipoint3.h>

// Integer boxes: minimum corner then maximum corner, both inclusive; a fresh box is empty.
struct IBBox2
{
  IPoint2 lim[2];

  constexpr IBBox2() : lim{IPoint2(0x7FFFFFFF, 0x7FFFFFFF), IPoint2(-0x7FFFFFFF, -0x7FFFFFFF)} {}
  constexpr IBBox2(const IPoint2 &a, const IPoint2 &b) : lim{a, b} {}

  IPoint2 &operator[](int i) { return lim[i]; }
  const IPoint2 &operator[](int i) const { return lim[i]; }
  constexpr bool isempty() const { return lim[1].x < lim[0].x || lim[1].y < lim[0].y; }
};

struct IBBox3
{
  IPoint3 lim[2];

  constexpr IBBox3() :
    lim{IPoint3(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), IPoint3(-0x7FFFFFFF, -0x7FFFFFFF, -0x7FFFFFFF)}
  {}
  constexpr IBBox3(const IPoint3 &a, const IPoint3 &b) : lim{a, b} {}

  IPoint3 &operator[](int i) { return lim[i]; }
  const IPoint3 &operator[](int i) const { return lim[i]; }
  constexpr bool isempty() const { return lim[1].x < lim[0].x || lim[1].y < lim[0].y || lim[1].z < lim[0].z; }
};
