#include <math/intersection.h>
#include <math/bbox.h>
#include <math/tmatrix4.h>
#include <math.h>

namespace
{
struct CylFrame
{
  Point3 u, v, d;
  float L;
};

CylFrame make_cylinder_frame(const Point3 &base, const Point3 &top)
{
  CylFrame f;
  Point3 a = top - base;
  float lsq = a.lengthSq();
  if (lsq < 0.1f)
    lsq = 0.1f;
  f.L = sqrtf(lsq);
  f.d = a / f.L;
  Point3 h = f.d + Point3(1, 1, 1);
  float hl = h.length();
  h = hl > 1e-9f ? h / hl : Point3(0, 1, 0);
  f.u = f.d % h;
  if (f.u.lengthSq() <= 1.6e-37f && f.d.lengthSq() > 1e-12f)
  {
    // The axis runs along +-(1, 1, 1), where the helper above is parallel to it: any other helper works.
    f.u = f.d % (fabsf(f.d.x) < 0.9f ? Point3(1, 0, 0) : Point3(0, 1, 0));
  }
  if (f.u.lengthSq() <= 1.6e-37f)
  {
    f.u = f.v = Point3(0, 0, 0);
  }
  else
  {
    f.u /= f.u.length();
    f.v = f.u % f.d;
  }
  return f;
}

// Whether the axial interval [za, zb] (either order) meets the open range (0, L).
inline bool axial_overlap(float za, float zb, float L)
{
  float lo = za < zb ? za : zb, hi = za < zb ? zb : za;
  return hi > 0 && lo < L;
}

// The part of the segment inside the infinite cylinder, mapped onto its axis, must overlap the
// cylinder's length; that covers entries through the side and through either cap.
bool segment_vs_frame(const Point3 &s0, const Point3 &s1, const Point3 &base, const CylFrame &f, float r)
{
  Point3 e = s1 - s0;
  Point3 b = base - s0;
  Point2 ep(f.u * e, f.v * e);
  Point2 w(f.u * b, f.v * b);
  float A = ep.lengthSq();
  float z0 = f.d * (s0 - base), z1 = f.d * (s1 - base);
  float r2 = r * r;

  if (A < 1.1920929e-7f)
  {
    // Runs along the axis: the projection is (nearly) a point, so test its distance and the axial span.
    if (w.lengthSq() > r2)
      return false;
    return axial_overlap(z0, z1, f.L);
  }

  float p = ep * w;
  float q = w.lengthSq() - p * p / A;
  if (q > r2)
    return false;
  float sqA = sqrtf(A);
  float s = sqrtf(p * p / A);
  if (p < 0)
    s = -s;
  float c = sqrtf(r2 - q);
  float t2 = s + c, t1 = s - c;
  if (t2 < 0)
    return false;
  if (fabsf(t1) * t1 > A)
    return false;

  // Segment parameters where it is inside the infinite cylinder.
  float ta = t1 > 0 ? t1 / sqA : 0.f;
  float tb = t2 < sqA ? t2 / sqA : 1.f;
  return axial_overlap(z0 + (z1 - z0) * ta, z0 + (z1 - z0) * tb, f.L);
}

bool point_in_triangle(const Point3 &x, const Point3 &p0, const Point3 &p1, const Point3 &p2, const Point3 &n)
{
  return ((p1 - p0) % (x - p0)) * n >= 0 && ((p2 - p1) % (x - p1)) * n >= 0 && ((p0 - p2) % (x - p2)) * n >= 0;
}
} // namespace

bool test_segment_cylinder_intersection(const Point3 &p0, const Point3 &p1, const Point3 &base, const Point3 &top,
  float radius)
{
  return segment_vs_frame(p0, p1, base, make_cylinder_frame(base, top), radius);
}

bool test_triangle_cylinder_intersection(const Point3 &p0, const Point3 &p1, const Point3 &p2, const Point3 &base,
  const Point3 &top, float radius)
{
  CylFrame f = make_cylinder_frame(base, top);
  if (segment_vs_frame(p0, p1, base, f, radius) || segment_vs_frame(p0, p2, base, f, radius) ||
      segment_vs_frame(p1, p2, base, f, radius))
    return true;

  // No edge touches the cylinder: it can still pierce the triangle's inside.
  Point3 n = (p1 - p0) % (p2 - p0);
  if (n.lengthSq() <= 1.6e-37f)
    return false;
  n /= n.length();
  float dn = n * f.d;
  if (dn >= -4e-19f && dn <= 4e-19f)
    return false;
  Point3 centre = (p0 + p1 + p2) / 3.f;
  float q = n * (base - centre) / dn;
  float z0 = -q; // where the axis crosses the plane
  Point3 x = base + f.d * z0;

  // The plane cuts the cylinder in an ellipse around x whose axial reach is z0 +- h (steepest
  // direction g in the plane). With no edge touching the cylinder, that cut lies wholly inside
  // the triangle or wholly outside it, so one of its points decides.
  Point3 g = f.d - n * dn;
  float gg = g.lengthSq();
  float h = gg > 1e-12f ? radius * sqrtf(gg) / fabsf(dn) : 0.f;
  float lo = fmaxf(z0 - h, 0.f), hi = fminf(z0 + h, f.L);
  bool axisInside = z0 > 0 && z0 < f.L;
  if (!axisInside && !(lo < hi))
    return false;
  if (!axisInside)
    x += g * ((0.5f * (lo + hi) - z0) / gg);
  return point_in_triangle(x, p0, p1, p2, n);
}

// Squared distance from a point to a triangle by the seven-region method.
static float point_triangle_dist_sq(const Point3 &P, const Point3 &B, const Point3 &E0, const Point3 &E1)
{
  Point3 D = B - P;
  float a = E0 * E0, b = E0 * E1, c = E1 * E1, d = E0 * D, e = E1 * D, f = D * D;
  float det = fabsf(a * c - b * b);
  float s = b * e - c * d, t = b * d - a * e;
  float sqr;
  // The value of the quadratic at (s, t), and the two edge clamps several regions end in.
  auto quad = [&] { return s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f; };
  auto onEdgeS0 = [&] {
    s = 0;
    if (e >= 0)
      t = 0, sqr = f;
    else if (-e >= c)
      t = 1, sqr = c + 2 * e + f;
    else
      t = -e / c, sqr = e * t + f;
  };
  auto onEdgeT0 = [&] {
    t = 0;
    if (d >= 0)
      s = 0, sqr = f;
    else if (-d >= a)
      s = 1, sqr = a + 2 * d + f;
    else
      s = -d / a, sqr = d * s + f;
  };

  if (s + t <= det)
  {
    if (s < 0)
    {
      if (t < 0) // region 4
      {
        if (d < 0)
          onEdgeT0();
        else
          onEdgeS0();
      }
      else // region 3
        onEdgeS0();
    }
    else if (t < 0) // region 5
      onEdgeT0();
    else // region 0
    {
      float inv = 1.f / det;
      s *= inv, t *= inv;
      sqr = quad();
    }
  }
  else
  {
    if (s < 0) // region 2
    {
      float t0 = b + d, t1 = c + e;
      if (t1 > t0)
      {
        float num = t1 - t0, den = a - 2 * b + c;
        if (num >= den)
          s = 1, t = 0, sqr = a + 2 * d + f;
        else
        {
          s = num / den, t = 1 - s;
          sqr = quad();
        }
      }
      else
      {
        s = 0;
        if (t1 <= 0)
          t = 1, sqr = c + 2 * e + f;
        else if (e >= 0)
          t = 0, sqr = f;
        else
          t = -e / c, sqr = e * t + f;
      }
    }
    else if (t < 0) // region 6
    {
      float t0 = b + e, t1 = a + d;
      if (t1 > t0)
      {
        float num = t1 - t0, den = a - 2 * b + c;
        if (num >= den)
          t = 1, s = 0, sqr = c + 2 * e + f;
        else
        {
          t = num / den, s = 1 - t;
          sqr = quad();
        }
      }
      else
      {
        t = 0;
        if (t1 <= 0)
          s = 1, sqr = a + 2 * d + f;
        else if (d >= 0)
          s = 0, sqr = f;
        else
          s = -d / a, sqr = d * s + f;
      }
    }
    else // region 1
    {
      float num = (c + e) - (b + d);
      if (num <= 0)
        s = 0, t = 1, sqr = c + 2 * e + f;
      else
      {
        float den = a - 2 * b + c;
        if (num >= den)
          s = 1, t = 0, sqr = a + 2 * d + f;
        else
        {
          s = num / den, t = 1 - s;
          sqr = quad();
        }
      }
    }
  }
  return sqr;
}

bool test_triangle_sphere_intersection(const Point3 &p0, const Point3 &p1, const Point3 &p2, const BSphere3 &sphere)
{
  float d2 = point_triangle_dist_sq(sphere.c, p0, p1 - p0, p2 - p0);
  return sphere.r2 > fabsf(d2);
}

bool test_triangle_sphere_intersection(const Point3 *corners, const BSphere3 &sphere)
{
  return test_triangle_sphere_intersection(corners[0], corners[1], corners[2], sphere);
}

bool is_pt_inscreen_box(const Point2 &pt, const BBox3 &box, const TMatrix4 &m)
{
  constexpr float BIG = 8.5070587e+37f;
  Point2 mn(BIG, BIG), mx(-BIG, -BIG);
  Point2 c[8]; // index bits: x 1, y 2, z 4
  if (!box.isempty())
  {
    for (int i = 0; i < 8; i++)
    {
      float x = box.lim[i & 1].x, y = box.lim[(i >> 1) & 1].y, z = box.lim[(i >> 2) & 1].z;
      float X = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
      float Y = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
      float W = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
      if (W != 0)
        X /= W, Y /= W;
      c[i] = Point2(X, Y);
      if (X < mn.x) mn.x = X;
      if (Y < mn.y) mn.y = Y;
      if (X > mx.x) mx.x = X;
      if (Y > mx.y) mx.y = Y;
    }
  }
  if (pt.x < mn.x || pt.x > mx.x || pt.y < mn.y || pt.y > mx.y)
    return false;

  Point3 cc = box.center();
  if (cc.x * m[0][2] + cc.y * m[1][2] + cc.z * m[2][2] + m[3][2] < 0)
    return false;

  auto side = [&](int from, int to) {
    Point2 e = c[to] - c[from], q = pt - c[from];
    return e.x * q.y - e.y * q.x >= 0;
  };
  // A face with fixed bit `fix` at value `val`: its edges run along the two other axes.
  auto face_hit = [&](int fix, int val) {
    int a1 = fix == 1 ? 2 : 1, a2 = fix == 4 ? 2 : 4;
    int base = val ? fix : 0;
    // edges along a1 at a2 = 0 and a2 = 1, then edges along a2 at a1 = 0 and a1 = 1
    bool s0 = side(base, base | a1), s1 = side(base | a2, base | a2 | a1);
    bool s2 = side(base, base | a2), s3 = side(base | a1, base | a1 | a2);
    return s0 != s1 && s2 != s3;
  };
  return face_hit(1, 0) || face_hit(2, 0) || face_hit(1, 1) || face_hit(4, 0) || face_hit(4, 1) || face_hit(2, 1);
}
