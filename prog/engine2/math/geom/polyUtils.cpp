/*
 * Offers 2D polygon and line helpers: ear-clipping triangulation, intersections of lines and
 * segments, containment tests and a nearest-point search. Triangulation works on a shrinking copy
 * of the outline whose entries remember their original index, so the output refers to the caller's
 * array. The intersection functions differ in whether they treat the input as endless lines or
 * segments, and in whether touching counts.
 */
#include <math/polyUtils.h>
#include <baseUtil/tab.h>
#include <kernel/vestaAssert.h>
#include <memory/framemem.h>
#include <float.h>
#include <math.h>

namespace
{
struct PolyPoint
{
  // A vertex still in the outline; index is its place in the input array and stays valid while
  // neighbours are erased.
  Point2 p;
  int index;
};

inline int sign_of(float v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Positive when v lies counter-clockwise of u with y pointing up.
inline float cross(const Point2 &u, const Point2 &v) { return u.x * v.y - u.y * v.x; }

// Line along u->v through v; an edge too short to give a direction gets the all-zero line.
Line2 edge_line(const Point2 &u, const Point2 &v)
{
  Point2 e = v - u;
  float lenSq = e.x * e.x + e.y * e.y;
  if (lenSq <= 1.5999999e-37f)
    return Line2(Point2(0, 0), 0);
  Point2 n = Point2(-e.y, e.x) / sqrtf(lenSq);
  return Line2(n, -(n * v));
}

inline Line2 negated(const Line2 &l) { return Line2(-l.norm, -l.d); }
} // namespace

void triangulate_poly(GenSlice<Point2> points, Tab<int> &out_indices)
{
  const intptr_t n = points.size() > 0 ? points.size() : 0;
  if (n < 3)
    return;

  Tab<PolyPoint> work(framemem, n);
  double area2 = 0;
  for (intptr_t i = 0; i < n; i++)
  {
    const Point2 &cur = points[i];
    const Point2 &next = points[(i + 1) % n];
    // In a run of equal neighbours the last one survives: if points 1 and 2 coincide, index 2 is
    // kept. The skipped edge has no length and would add nothing to the area.
    if (cur.x == next.x && cur.y == next.y)
      continue;
    work.push_back(PolyPoint{cur, (int)i});
    area2 += (double)cur.x * next.y - (double)next.x * cur.y;
  }
  // The sign of the doubled area gives the winding, which decides which corners are convex.
  const int orient = area2 < 0 ? -1 : (area2 > 0 ? 1 : 0);

  for (;;)
  {
    const intptr_t m = work.size();
    if (m < 3)
      return;
    bool clipped = false;
    // Running i from 1 to m lets prev skip the wrap-around; vertex 0 is tried last, as i % m.
    for (intptr_t i = 1; i <= m && !clipped; i++)
    {
      const PolyPoint &prev = work[i - 1];
      const PolyPoint &cur = work[i % m];
      const PolyPoint &next = work[(i + 1) % m];
      float turn = (next.p.y - cur.p.y) * (cur.p.x - prev.p.x) - (cur.p.y - prev.p.y) * (next.p.x - cur.p.x);
      // Reflex and straight corners cannot be ears of an outline with nonzero area.
      if (sign_of(turn) != orient)
        continue;

      Line2 l0 = edge_line(prev.p, cur.p), l1 = edge_line(cur.p, next.p), l2 = edge_line(next.p, prev.p);
      const bool flipped = l0.distance(next.p) > 0;
      if (flipped) // keep the triangle's interior on the negative side of every line
        l0 = negated(l0), l1 = negated(l1), l2 = negated(l2);

      bool blocked = false;
      for (const PolyPoint &q : work)
      {
        // Compared by position, not index, so an outline that visits one spot twice does not block
        // its own ear.
        if (q.p == prev.p || q.p == cur.p || q.p == next.p)
          continue;
        if (l0.distance(q.p) > 0 || l1.distance(q.p) > 0)
          continue;
        // Points exactly on an edge count as inside and block the ear too.
        if (l2.distance(q.p) <= 0)
        {
          blocked = true;
          break;
        }
      }
      if (blocked)
        continue;

      int tri[3] = {prev.index, cur.index, next.index};
      // Reversing here gives the triangles one winding whatever the input's. The square (0,0),
      // (1,0), (1,1), (0,1) yields 2,1,0 and then 3,2,0.
      if (flipped)
        tri[0] = next.index, tri[2] = prev.index;
      out_indices.append(3, tri);
      work.erase(i % m);
      clipped = true;
    }
    // No ear was found, so another pass would find none either. Triangles appended so far stay in
    // out_indices.
    if (!clipped)
      return;
  }
}

bool get_lines_intersection(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, Point2 &out)
{
  Point2 e = b - a, f = d - c;
  // This is both lengths times the sine of the angle, so very short inputs count as parallel too.
  float det = e.x * f.y - e.y * f.x;
  if (fabsf(det) < 1.1920929e-7f)
    return false;
  float t = ((a.y - c.y) * f.x + (c.x - a.x) * f.y) / det;
  out = a + e * t;
  return true;
}

bool get_lines_intersection(const Line2 &line1, const Line2 &line2, Point2 &out)
{
  float g = line1.norm * line2.norm;
  if (g <= -1 || g >= 1)
    return false;
  // The normal times -d is a point on the line only if the normal has unit length; the second
  // point lies one unit further along.
  Point2 a0 = line1.norm * -line1.d, a1 = a0 + Point2(line1.norm.y, -line1.norm.x);
  Point2 b0 = line2.norm * -line2.d, b1 = b0 + Point2(line2.norm.y, -line2.norm.x);
  if (get_lines_intersection(a0, a1, b0, b1, out))
    return true;
  VES_ASSERTF(false, "Inconsistent lines intersection: lines dot: %.02d, seg1 len %.06f, seg2 len %.06f", g,
    (a1 - a0).length(), (b1 - b0).length());
  return false;
}

bool get_lines_intersection(Point2 a, Point2 b, Point2 c, Point2 d, Point2 *out)
{
  Point2 ncd(c.y - d.y, d.x - c.x);
  float sa = ncd * a - ncd * c, sb = ncd * b - ncd * c;
  // Zero is rejected, so segments that merely touch at an end do not intersect here. For
  // (0,0)-(2,2) and (0,2)-(2,0), sa is -4 and sb is 4, which puts the crossing at 0.5, the point
  // (1,1).
  if (sa * sb >= 0)
    return false;
  Point2 nab(a.y - b.y, b.x - a.x);
  float sc = nab * c - nab * a, sd = nab * d - nab * a;
  if (sc * sd >= 0)
    return false;
  if (out)
    *out = a + (b - a) * (sa / (sa - sb));
  return true;
}

bool is_lines_intersect(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d)
{
  // The box tests are needed for collinear segments, whose cross products are all zero:
  // (0,0)-(1,0) and (2,0)-(3,0) are told apart only here. Touching counts as intersecting.
  if (fminf(a.x, b.x) > fmaxf(c.x, d.x) || fminf(c.x, d.x) > fmaxf(a.x, b.x))
    return false;
  if (fminf(a.y, b.y) > fmaxf(c.y, d.y) || fminf(c.y, d.y) > fmaxf(a.y, b.y))
    return false;
  if (cross(b - a, d - a) * cross(b - a, c - a) > 0)
    return false;
  return cross(c - d, b - d) * cross(c - d, a - d) <= 0;
}

bool is_point_in_conv_poly(const Point2 &p, const Point2 *points, unsigned count)
{
  if (count < 3 || !points)
    return false;
  // Every edge must see p on the same side (or on its line); the sign of the first edge that does not
  // pass through p is what all others are held to, so a zero between opposite signs hides nothing.
  int side = 0;
  for (unsigned k = 0; k < count; k++)
  {
    const Point2 &u = points[k];
    const Point2 &v = points[k + 1 < count ? k + 1 : 0];
    int s = sign_of(cross(v - u, p - u));
    if (s == 0)
      continue;
    if (side == 0)
      side = s;
    else if (s != side)
      return false;
  }
  return true;
}

bool is_point_in_poly(const Point2 &p, const Point2 *points, int count)
{
  if (count < 3 || !points)
    return false;
  bool inside = false;
  const Point2 *prev = &points[count - 1];
  for (int i = 0; i < count; prev = &points[i], i++)
  {
    const Point2 &cur = points[i];
    // Counts edges above p. The one-sided comparison makes a vertex straight above p count once
    // where the outline passes through, and skips vertical edges.
    if ((prev->x > p.x) == (cur.x > p.x))
      continue;
    const Point2 &u = prev->x < cur.x ? *prev : cur;
    const Point2 &v = prev->x < cur.x ? cur : *prev;
    if ((v.y - u.y) * (p.x - u.x) > (p.y - u.y) * (v.x - u.x))
      inside = !inside;
  }
  return inside;
}

int get_nearest_point_index(const Point2 &p, const Point2 *points, int count)
{
  if (count < 1 || !points)
    return -1;
  float best = FLT_MAX;
  int bestIdx = -1;
  for (int i = 0; i < count; i++)
  {
    float dy = p.y - points[i].y, dx = p.x - points[i].x;
    float d = dy * dy + dx * dx;
    // Strict, so the lowest index wins a tie.
    if (best > d)
      best = d, bestIdx = i;
  }
  return bestIdx;
}
