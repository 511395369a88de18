#pragma once

#include <math/point3.h>

// The plane n*p + d = 0; n is used as given.
struct Plane3
{
  Point3 n;
  float d;

  Plane3() = default;
  constexpr Plane3(const Point3 &an, float ad) : n(an), d(ad) {}
  constexpr Plane3(float a, float b, float c, float ad) : n(a, b, c), d(ad) {}

  constexpr float distance(const Point3 &p) const { return n * p + d; }
};
