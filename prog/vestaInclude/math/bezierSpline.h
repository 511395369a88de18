#pragma once

#include <math/point3.h>
#include <stddef.h>

class IMemAlloc;
extern IMemAlloc *midmem;

// Allocation policy of splines: blocks come from the midmem heap.
struct MidmemAlloc
{
  static void *alloc(size_t sz);
  static void free(void *p);
};

// One cubic segment, with the cubic map from a distance inside it to its curve parameter.
template <class Point>
struct BezierSplineInt
{
  float length;
  float end;
  float s2T[3];
  Point sk[4];

  // Curve length from t = 0 to t = upto (three-point Gauss-Legendre).
  float lengthUpTo(float upto) const;
  void calculateS2T();

  float getTFromS(float s) const
  {
    float t = s * (s2T[0] + s * (s2T[1] + s * s2T[2]));
    return t < 0 ? 0 : (t > 1 ? 1 : t);
  }
  Point point(float t) const { return sk[0] + (sk[1] + (sk[2] + sk[3] * t) * t) * t; }
  Point tang(float t) const { return sk[1] + (sk[2] * 2 + sk[3] * (3 * t)) * t; }
};

// Catmull-Rom chain of cubic segments, evaluated by distance along the curve.
template <class Point, class Seg, class Alloc>
class BezierSpline
{
public:
  bool closed = false;
  float leng = 0;
  Seg *segs = nullptr;
  int segCount = 0;

  BezierSpline() = default;
  BezierSpline(const BezierSpline &) = delete;
  BezierSpline &operator=(const BezierSpline &) = delete;
  ~BezierSpline() { Alloc::free(segs); }

  bool calculateCatmullRom(const Point *pts, int count, bool closed);

  // Both answer the zero point when the spline has no segments.
  Point interp_pt(float s) const;
  Point interp_tang(float s) const;

  bool isClosed() const { return closed; }
  float getLength() const { return leng; }
  int segmentCount() const { return segCount; }
  const Seg &segment(int i) const { return segs[i]; }

protected:
  int findSegment(float s) const;
};

using BezierSplineInt3d = BezierSplineInt<Point3>;
using BezierSpline3d = BezierSpline<Point3, BezierSplineInt<Point3>, MidmemAlloc>;

extern template struct BezierSplineInt<Point3>;
extern template class BezierSpline<Point3, BezierSplineInt<Point3>, MidmemAlloc>;
