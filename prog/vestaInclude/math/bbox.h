#pragma once

#include <math/point2.h>
#include <math/point3.h>

// Minimum corner then maximum corner; a fresh box is empty (maximum below minimum).
struct BBox2
{
  Point2 lim[2];

  constexpr BBox2() : lim{Point2(1e30f, 1e30f), Point2(-1e30f, -1e30f)} {}
  constexpr BBox2(const Point2 &a, const Point2 &b) : lim{a, b} {}

  Point2 &operator[](int i) { return lim[i]; }
  const Point2 &operator[](int i) const { return lim[i]; }

  constexpr bool isempty() const { return lim[1].x < lim[0].x || lim[1].y < lim[0].y; }
  void setempty() { *this = BBox2(); }
  Point2 center() const { return (lim[0] + lim[1]) * 0.5f; }
  Point2 width() const { return lim[1] - lim[0]; }
  void operator+=(const Point2 &p)
  {
    if (p.x < lim[0].x) lim[0].x = p.x;
    if (p.y < lim[0].y) lim[0].y = p.y;
    if (p.x > lim[1].x) lim[1].x = p.x;
    if (p.y > lim[1].y) lim[1].y = p.y;
  }
  bool operator&(const Point2 &p) const
  {
    return p.x >= lim[0].x && p.x <= lim[1].x && p.y >= lim[0].y && p.y <= lim[1].y;
  }
};

struct BBox3
{
  Point3 lim[2];

  constexpr BBox3() : lim{Point3(1e30f, 1e30f, 1e30f), Point3(-1e30f, -1e30f, -1e30f)} {}
  constexpr BBox3(const Point3 &a, const Point3 &b) : lim{a, b} {}

  Point3 &operator[](int i) { return lim[i]; }
  const Point3 &operator[](int i) const { return lim[i]; }

  constexpr bool isempty() const { return lim[1].x < lim[0].x || lim[1].y < lim[0].y || lim[1].z < lim[0].z; }
  void setempty() { *this = BBox3(); }
  Point3 center() const { return (lim[0] + lim[1]) * 0.5f; }
  Point3 width() const { return lim[1] - lim[0]; }
  void operator+=(const Point3 &p)
  {
    if (p.x < lim[0].x) lim[0].x = p.x;
    if (p.y < lim[0].y) lim[0].y = p.y;
    if (p.z < lim[0].z) lim[0].z = p.z;
    if (p.x > lim[1].x) lim[1].x = p.x;
    if (p.y > lim[1].y) lim[1].y = p.y;
    if (p.z > lim[1].z) lim[1].z = p.z;
  }
  bool operator&(const Point3 &p) const
  {
    return p.x >= lim[0].x && p.x <= lim[1].x && p.y >= lim[0].y && p.y <= lim[1].y && p.z >= lim[0].z &&
           p.z <= lim[1].z;
  }
};

// Centre, radius and squared radius; the tests read the squared radius.
struct BSphere3
{
  Point3 c;
  float r, r2;

  constexpr BSphere3() : c(0, 0, 0), r(-1), r2(-1) {}
  constexpr BSphere3(const Point3 &center, float rad) : c(center), r(rad), r2(rad * rad) {}

  constexpr bool isempty() const { return r < 0; }
};
