/*
 * Builds a Catmull-Rom curve through a list of points, one cubic per segment, and evaluates it by
 * distance travelled. calculateCatmullRom sets the coefficients of a segment, measures it with
 * lengthUpTo, fits the distance-to-parameter map in calculateS2T and records the running length in
 * end. interp_pt and interp_tang then find the segment by that running length and turn the
 * remaining distance into a parameter.
 */
#include <math/bezierSpline.h>
#include <memory/vestaMem.h>
#include <math.h>

// Three-point Gauss-Legendre nodes on 0..1 with weights 5/18, 8/18, 5/18.
static constexpr float GL_U0 = 0.11270166f, GL_U1 = 0.5f, GL_U2 = 0.88729835f;

template <class Point>
float BezierSplineInt<Point>::lengthUpTo(float upto) const
{
  // |P'(t)|^2 = |sk1 + 2 sk2 t + 3 sk3 t^2|^2 as a polynomial in t.
  float c0 = sk[1] * sk[1];
  float c1 = 4.f * (sk[1] * sk[2]);
  float c2 = 4.f * (sk[2] * sk[2]) + 6.f * (sk[1] * sk[3]);
  float c3 = 12.f * (sk[2] * sk[3]);
  float c4 = 9.f * (sk[3] * sk[3]);
  auto f = [&](float t) {
    float v = c0 + t * (c1 + t * (c2 + t * (c3 + t * c4)));
    return v > 0 ? sqrtf(v) : 0.f;
  };
  return upto * (5.f * f(GL_U0 * upto) + 8.f * f(GL_U1 * upto) + 5.f * f(GL_U2 * upto)) / 18.f;
}

template <class Point>
void BezierSplineInt<Point>::calculateS2T()
{
  if (length < 1e-6f)
  {
    length = 0;
    // So short a segment becomes the constant point sk[0] with a zero map, which avoids dividing
    // by its length.
    s2T[0] = s2T[1] = s2T[2] = 0;
    sk[1] = sk[2] = sk[3] = sk[0] * 0.f;
    return;
  }
  // t(s) = c1 s + c2 s^2 + c3 s^3 through (L(1/3), 1/3), (L(2/3), 2/3) and (length, 1).
  double s[3] = {lengthUpTo(1.f / 3.f), lengthUpTo(2.f / 3.f), length};
  double t[3] = {1.0 / 3.0, 2.0 / 3.0, 1.0};
  double m[3][3];
  // Solved by Cramer's rule, mc being m with column c replaced by t. At even speed the result is 1
  // / length, 0, 0.
  for (int i = 0; i < 3; i++)
    m[i][0] = s[i], m[i][1] = s[i] * s[i], m[i][2] = s[i] * s[i] * s[i];
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  double d = det3(m);
  // The determinant falls with the sixth power of the length, to about 1e-38 for an even segment
  // of 1e-6, so the limit has to be tiny.
  if (fabs(d) < 1e-300)
  {
    // Coinciding sample distances: fall back to the linear map.
    s2T[0] = 1.f / length, s2T[1] = s2T[2] = 0;
    return;
  }
  for (int c = 0; c < 3; c++)
  {
    double mc[3][3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        mc[i][j] = j == c ? t[i] : m[i][j];
    s2T[c] = float(det3(mc) / d);
  }
}

void *MidmemAlloc::alloc(size_t sz) { return midmem->alloc(sz); }
void MidmemAlloc::free(void *p)
{
  if (p)
    midmem->free(p);
}

template <class Point, class Seg, class Alloc>
bool BezierSpline<Point, Seg, Alloc>::calculateCatmullRom(const Point *pts, int count, bool is_closed)
{
  // Refused input leaves an earlier curve as it was.
  if (count < 2 || !pts)
    return false;
  if (count == 2)
    is_closed = false;
  closed = is_closed;
  int n = closed ? count : count - 1;
  if (n != segCount)
  {
    Alloc::free(segs);
    segs = (Seg *)Alloc::alloc(sizeof(Seg) * n);
    segCount = n;
  }

  auto at = [&](int i) -> const Point & {
    if (closed)
      return pts[((i % count) + count) % count];
    // An open curve repeats its end points as the missing neighbours.
    return pts[i < 0 ? 0 : (i >= count ? count - 1 : i)];
  };

  float total = 0;
  for (int i = 0; i < n; i++)
  {
    const Point &A = at(i - 1), &B = at(i), &C = at(i + 1), &D = at(i + 2);
    Seg &sg = segs[i];
    sg.sk[0] = B;
    // The cubic runs from B at t = 0 to C at t = 1 with slopes (C - A) / 2 and (D - B) / 2. The
    // latter is the start slope of the next segment, so tangents meet.
    sg.sk[1] = (C - A) * 0.5f;
    sg.sk[2] = A + C * 2.f - (D * 0.5f + B * 2.5f);
    sg.sk[3] = (B - C) * 1.5f + (D - A) * 0.5f;
    // calculateS2T reads the length, so it is measured first; it is added to total afterwards
    // because calculateS2T may set it to 0.
    sg.length = sg.lengthUpTo(1.f);
    sg.calculateS2T();
    total += sg.length;
    sg.end = total;
  }
  leng = total;
  return true;
}

template <class Point, class Seg, class Alloc>
int BezierSpline<Point, Seg, Alloc>::findSegment(float s) const
{
  if (segCount == 1 || s <= segs[0].end)
    return 0;
  if (s >= segs[segCount - 2].end)
    return segCount - 1;
  // segs[lo].end < s <= segs[hi].end
  int lo = 0, hi = segCount - 2;
  // With ends 1, 2, 5, 6 and s = 3 this narrows 0..2 to 1..2 and returns 2.
  while (hi - lo > 1)
  {
    int mid = (lo + hi) / 2;
    if (segs[mid].end < s)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

template <class Point, class Seg, class Alloc>
Point BezierSpline<Point, Seg, Alloc>::interp_pt(float s) const
{
  if (segCount <= 0)
    return Point(0, 0, 0);
  const Seg &sg = segs[findSegment(s)];
  return sg.point(sg.getTFromS(s - (sg.end - sg.length)));
}

template <class Point, class Seg, class Alloc>
Point BezierSpline<Point, Seg, Alloc>::interp_tang(float s) const
{
  if (segCount <= 0)
    return Point(0, 0, 0);
  const Seg &sg = segs[findSegment(s)];
  return sg.tang(sg.getTFromS(s - (sg.end - sg.length)));
}

template struct BezierSplineInt<Point3>;
template class BezierSpline<Point3, BezierSplineInt<Point3>, MidmemAlloc>;
