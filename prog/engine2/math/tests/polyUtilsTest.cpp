/*
 * Tests polygon triangulation, line and segment intersection, point-in-polygon tests and
 * nearest-point search. Triangulation is checked against fixed index lists and, on random simple
 * polygons, against geometric rules computed in double precision by the helpers at the top. The
 * remaining tests are mostly tables of cases around edges, ties and degenerate input. Output
 * points start at (-5, -5) so that a failed call which writes to them is noticed.
 */
#include <math/polyUtils.h>
#include <baseUtil/tab.h>
#include <gtest/gtest.h>
#include <vestaTest/checkCapture.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using vesta_test::CheckCapture;

namespace
{
using Tri = std::array<int, 3>;

std::vector<Tri> triangulate(std::vector<Point2> pts)
{
  Tab<int> out;
  triangulate_poly(GenSlice<Point2>(pts.data(), (intptr_t)pts.size()), out);
  // Indices come out flat, three per triangle; the loop below groups them.
  EXPECT_EQ(out.size() % 3, 0);
  std::vector<Tri> tris;
  for (intptr_t i = 0; i + 2 < out.size(); i += 3)
    tris.push_back({out[i], out[i + 1], out[i + 2]});
  return tris;
}

// Oracles in double precision, independent of the code under test.
double signed_area2(const std::vector<Point2> &p)
{
  // The shoelace sum gives twice the area, positive for a counter-clockwise outline: the unit
  // square (0,0), (1,0), (1,1), (0,1) sums to 2.
  double a = 0;
  for (size_t i = 0; i < p.size(); i++)
  {
    const Point2 &u = p[i], &v = p[(i + 1) % p.size()];
    a += (double)u.x * v.y - (double)v.x * u.y;
  }
  return a;
}
// Positive when the path o, a, b turns left, negative when it turns right, and 0 when the points
// are collinear.
double cross3(const Point2 &o, const Point2 &a, const Point2 &b)
{
  return ((double)a.x - o.x) * ((double)b.y - o.y) - ((double)a.y - o.y) * ((double)b.x - o.x);
}
// True only if each segment's ends lie strictly on opposite sides of the other. Segments that
// share an end or merely touch give a zero product and do not count, which the checks on
// neighbouring edges and triangle sides rely on.
bool proper_cross(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d)
{
  double d1 = cross3(a, b, c), d2 = cross3(a, b, d), d3 = cross3(c, d, a), d4 = cross3(c, d, b);
  return d1 * d2 < 0 && d3 * d4 < 0;
}
bool inside_even_odd(const std::vector<Point2> &poly, double x, double y)
{
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
  {
    double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    // Counts edges crossed to the right of the point. The first condition treats a vertex at
    // height y as not above it, so a crossing through a shared vertex is not counted twice. It
    // also rules out horizontal edges, so yj - yi is never 0 in the division.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
      in = !in;
  }
  return in;
}
bool is_simple(const std::vector<Point2> &p)
{
  size_t n = p.size();
  for (size_t i = 0; i < n; i++)
    for (size_t j = i + 1; j < n; j++)
    {
      // Neighbouring edges share a vertex and are skipped; the last edge is a neighbour of the
      // first through the closing of the outline.
      if (j == i + 1 || (i == 0 && j == n - 1))
        continue;
      if (proper_cross(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n]))
        return false;
    }
  return true;
}

// Random simple polygon: random points, then crossing edges are untangled by reversing the run between them
// (each reversal shortens the outline, so this ends). Gives shapes far from convex or star-shaped.
std::vector<Point2> random_simple_polygon(std::mt19937 &rng, int n)
{
  std::uniform_real_distribution<float> coord(-100.f, 100.f);
  std::vector<Point2> p(n);
  for (auto &q : p)
    q = Point2(coord(rng), coord(rng));
  for (bool changed = true; changed;)
  {
    // A reversal changes the edges, so both loops stop and the scan starts again from the first
    // edge. It ends after a full scan without a crossing.
    changed = false;
    for (int i = 0; i < n && !changed; i++)
      for (int j = i + 2; j < n && !changed; j++)
      {
        if (i == 0 && j == n - 1)
          continue;
        if (proper_cross(p[i], p[i + 1], p[j], p[(j + 1) % n]))
        {
          // Reversing the points i + 1 to j replaces edges (i, i + 1) and (j, j + 1) with (i, j)
          // and (i + 1, j + 1). The points in between keep their neighbours, so no other edge
          // changes.
          std::reverse(p.begin() + i + 1, p.begin() + j + 1);
          changed = true;
        }
      }
  }
  return p;
}
} // namespace

TEST(PolyTriangulation, Examples)
{
  // Triangles come out clockwise for either input direction, with indices into the input as given.
  // In a run of equal points the last one is used: three leading copies of (0, 0) make index 2
  // stand for that corner. A closing repeat is dropped in favour of index 0. Three collinear
  // points still give a triangle, but fewer than three distinct points give none.
  struct Case
  {
    const char *name;
    std::vector<Point2> pts;
    std::vector<Tri> tris;
  } cases[] = {
    {"ccw square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{2, 1, 0}, {3, 2, 0}}},
    {"cw square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
    {"closing repeat", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{2, 1, 0}, {3, 2, 0}}},
    {"repeated point", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, {{3, 2, 0}, {4, 3, 0}}},
    {"run of repeats", {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{4, 3, 2}, {5, 4, 2}}},
    {"collinear", {{0, 0}, {1, 0}, {2, 0}}, {{0, 1, 2}}},
    {"triangle", {{0, 0}, {0, 1}, {1, 0}}, {{0, 1, 2}}},
    {"two points", {{0, 0}, {1, 0}}, {}},
    {"all equal", {{3, 3}, {3, 3}, {3, 3}, {3, 3}}, {}},
    {"empty", {}, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(triangulate(c.pts), c.tris) << c.name;
}

TEST(PolyTriangulation, ConcaveEarsSkipBlockedVertex)
{
  // An arrow head: vertex 0 is convex but its triangle holds the reflex vertex 2.
  std::vector<Point2> pts = {{0, 0}, {2, -2}, {1, 0}, {2, 2}};
  // Joining 3, 0 and 1 would cover the dent at (1, 0). The only valid split runs from 0 to 2, and
  // the centre test below rejects triangles that fill the dent.
  std::vector<Tri> tris = triangulate(pts);
  ASSERT_EQ(tris.size(), 2u);
  for (const Tri &t : tris)
  {
    EXPECT_LT(cross3(pts[t[0]], pts[t[1]], pts[t[2]]), 0) << "clockwise in a y-up frame";
    double cx = (pts[t[0]].x + pts[t[1]].x + pts[t[2]].x) / 3.0, cy = (pts[t[0]].y + pts[t[1]].y + pts[t[2]].y) / 3.0;
    EXPECT_TRUE(inside_even_odd(pts, cx, cy));
  }
}

TEST(PolyTriangulation, AppendsToExistingOutput)
{
  Point2 pts[] = {{0, 0}, {0, 1}, {1, 0}};
  Tab<int> out;
  // The existing element must stay in front, and the new indices still count from the start of the
  // polygon, not of the output.
  out.push_back(7);
  triangulate_poly(GenSlice<Point2>(pts), out);
  ASSERT_EQ(out.size(), 4);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 0);
}

TEST(PolyTriangulation, SelfIntersectingEndsWithinBounds)
{
  // Bow ties and a pentagram: may stop early, must end and give valid indices only.
  std::vector<std::vector<Point2>> polys = {
    {{0, 0}, {1, 1}, {1, 0}, {0, 1}},
    {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}, {1, 1}},
  };
  std::vector<Point2> star;
  for (int k = 0; k < 5; k++)
  {
    // Steps of 4 * pi / 5 visit every second corner of a regular pentagon, which makes the outline
    // cross itself.
    double a = std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
    star.push_back(Point2((float)std::cos(a), (float)std::sin(a)));
  }
  polys.push_back(star);
  for (const auto &p : polys)
  {
    std::vector<Tri> tris = triangulate(p);
    // Without a simple outline there is no exact triangle count to expect, so only an upper limit
    // is checked.
    EXPECT_LE(tris.size(), p.size());
    for (const Tri &t : tris)
      for (int i : t)
      {
        EXPECT_GE(i, 0);
        EXPECT_LT(i, (int)p.size());
      }
  }
}

TEST(PolyTriangulation, RandomSimplePolygons)
{
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> count(3, 16);
  for (int iter = 0; iter < 10000; iter++)
  {
    const int n = count(rng);
    std::vector<Point2> poly = random_simple_polygon(rng, n);
    // Checks the generator first, so that a bad polygon is not taken for a triangulation error.
    ASSERT_TRUE(is_simple(poly));
    const double polyArea = std::fabs(signed_area2(poly)) / 2;
    // Nearly flat outlines are skipped because the area tolerance below is relative and would
    // shrink to almost nothing.
    if (polyArea < 1e-3)
      continue;

    std::vector<Tri> tris = triangulate(poly);
    // A simple polygon with n vertices always splits into n - 2 triangles.
    ASSERT_EQ((int)tris.size(), n - 2) << "iteration " << iter;
    double sum = 0;
    for (const Tri &t : tris)
    {
      const Point2 &a = poly[t[0]], &b = poly[t[1]], &c = poly[t[2]];
      double a2 = cross3(a, b, c);
      // Zero is allowed, since float coordinates can produce a triangle with no area.
      ASSERT_LE(a2, 0) << "counter-clockwise triangle, iteration " << iter;
      sum += -a2 / 2;
      // The triangle lies inside: its centre is inside and none of its sides crosses the outline.
      ASSERT_TRUE(inside_even_odd(poly, (a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0)) << "iteration " << iter;
      // Triangle sides start and end on outline vertices; such contact is not a proper crossing,
      // so only a side that cuts through an edge fails.
      for (int s = 0; s < 3; s++)
        for (int e = 0; e < n; e++)
          ASSERT_FALSE(proper_cross(poly[t[s]], poly[t[(s + 1) % 3]], poly[e], poly[(e + 1) % n])) << "iteration " << iter;
    }
    // Triangles that stay inside and add up to the polygon's area can leave no gap without
    // overlapping somewhere, so this sum complements the tests above.
    ASSERT_NEAR(sum, polyArea, polyArea * 1e-6) << "iteration " << iter;
  }
}

TEST(PolyLines, LineIntersection)
{
  Point2 out(-5, -5);
  // x = 2 and y = 3
  EXPECT_TRUE(get_lines_intersection(Line2(Point2(1, 0), -2), Line2(Point2(0, 1), -3), out));
  EXPECT_NEAR(out.x, 2, 1e-6);
  EXPECT_NEAR(out.y, 3, 1e-6);

  // The captured asserts are shared, so old entries are cleared before the hooks go in. The count
  // of exactly one below depends on this.
  CheckCapture::clear();
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  out = Point2(-5, -5);
  EXPECT_FALSE(get_lines_intersection(Line2(Point2(1, 0), -2), Line2(Point2(1, 0), 4), out)) << "same direction";
  EXPECT_FALSE(get_lines_intersection(Line2(Point2(0, 1), 0), Line2(Point2(0, -1), 1), out)) << "opposite direction";
  // Parallel lines are an ordinary negative answer and must not raise an assert, unlike the short
  // normals below.
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_EQ(out, Point2(-5, -5));

  // Normals far from unit length defeat the parallel test: reported, not answered.
  EXPECT_FALSE(get_lines_intersection(Line2(Point2(1e-3f, 0), 0), Line2(Point2(1e-3f, 1e-4f), 0), out));
  // The normal handlers return before the checks, since a failing ASSERT leaves the test at once.
  hooks.restore();
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "false");
  EXPECT_NE(CheckCapture::asserts[0].msg.find("Inconsistent lines intersection"), std::string::npos);
}

TEST(PolyLines, InfiniteLines)
{
  Point2 out(-5, -5);
  // The lines y = x and y = 4 - x meet at (2, 2), beyond both pairs of points, so the points
  // define endless lines and not segments.
  EXPECT_TRUE(get_lines_intersection(Point2(0, 0), Point2(1, 1), Point2(0, 4), Point2(1, 3), out));
  EXPECT_NEAR(out.x, 2, 1e-6);
  EXPECT_NEAR(out.y, 2, 1e-6);
  out = Point2(-5, -5);
  EXPECT_FALSE(get_lines_intersection(Point2(0, 0), Point2(1, 1), Point2(0, 1), Point2(1, 2), out));
  // Two equal points give no direction, and the call refuses them as it does parallel lines.
  EXPECT_FALSE(get_lines_intersection(Point2(0, 0), Point2(0, 0), Point2(0, 1), Point2(1, 2), out)) << "a point";
  EXPECT_EQ(out, Point2(-5, -5));
}

TEST(PolyLines, Segments)
{
  struct Case
  {
    const char *name;
    Point2 a, b, c, d;
    // strict is the answer of get_lines_intersection with a pointer, which needs the segments to
    // cross inside both; touching is that of is_lines_intersect, which also accepts shared ends
    // and overlap. Segments meeting only at (1, 1) are therefore false for the first and true for
    // the second.
    bool strict, touching;
  } cases[] = {
    {"cross", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, true},
    {"end on end", {0, 0}, {1, 1}, {1, 1}, {2, 0}, false, true},
    {"end on middle", {0, 0}, {2, 0}, {1, 0}, {1, 2}, false, true},
    {"apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false, false},
    {"lines cross, segments do not", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false, false},
    {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false, true},
    {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false, false},
  };
  for (const Case &c : cases)
  {
    Point2 out(-5, -5);
    EXPECT_EQ(get_lines_intersection(c.a, c.b, c.c, c.d, &out), c.strict) << c.name;
    // The output pointer is optional, and the answer must not depend on it.
    EXPECT_EQ(get_lines_intersection(c.a, c.b, c.c, c.d, nullptr), c.strict) << c.name;
    EXPECT_EQ(is_lines_intersect(c.a, c.b, c.c, c.d), c.touching) << c.name;
    EXPECT_EQ(is_lines_intersect(c.c, c.d, c.a, c.b), c.touching) << c.name << " swapped";
    if (!c.strict)
    {
      EXPECT_EQ(out, Point2(-5, -5)) << c.name;
    }
  }
  Point2 out;
  ASSERT_TRUE(get_lines_intersection(Point2(0, 0), Point2(4, 0), Point2(1, -1), Point2(1, 3), &out));
  EXPECT_NEAR(out.x, 1, 1e-6);
  EXPECT_NEAR(out.y, 0, 1e-6);
}

TEST(PolyPoints, ConvexPolygon)
{
  const Point2 ccw[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const Point2 cw[] = {{0, 0}, {0, 2}, {2, 2}, {2, 0}};
  // The point (2, -1) lies on the line x + y = 1 through the slanted edge. Going round the
  // triangle its sides are negative, zero and positive, so the signs on either side of the zero
  // disagree and the point is outside.
  const Point2 tri[] = {{0, 0}, {1, 0}, {0, 1}};
  struct Case
  {
    const char *name;
    const Point2 *poly;
    unsigned count;
    Point2 p;
    // Points on an edge or a vertex count as inside, for both directions of the outline. Two
    // points enclose nothing, so even a point on the line between them is outside.
    bool inside;
  } cases[] = {
    {"centre", ccw, 4, {1, 1}, true},
    {"centre cw", cw, 4, {1, 1}, true},
    {"on edge", ccw, 4, {1, 0}, true},
    {"on edge cw", cw, 4, {2, 1}, true},
    {"vertex", ccw, 4, {2, 2}, true},
    {"first vertex", cw, 4, {0, 0}, true},
    {"outside", ccw, 4, {3, 1}, false},
    {"outside cw", cw, 4, {-1, 1}, false},
    // On the line of one edge, beyond it: the zero must not hide the change of side around it.
    {"on an edge's line", tri, 3, {2, -1}, false},
    {"on an edge's line, other side", tri, 3, {-1, 2}, false},
    {"beside the closing edge", ccw, 4, {-1, 1}, false},
    {"two points", ccw, 2, {1, 0}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_point_in_conv_poly(c.p, c.poly, c.count), c.inside) << c.name;
}

TEST(PolyPoints, SimplePolygon)
{
  // A "U": the notch between x 1 and 2 above y 1 is outside.
  const Point2 u[] = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  const Point2 sq[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  struct Case
  {
    const char *name;
    const Point2 *poly;
    int count;
    Point2 p;
    // In the U, a vertical line at x = 1.5 meets the outline only at y = 0 and y = 1. The point
    // (1.5, 0.5) lies between them and is inside; (1.5, 2) has both below it and is outside.
    bool inside;
  } cases[] = {
    {"left arm", u, 8, {0.5f, 2}, true},
    {"notch", u, 8, {1.5f, 2}, false},
    {"base", u, 8, {1.5f, 0.5f}, true},
    {"right of everything", u, 8, {4, 1}, false},
    {"below", u, 8, {1.5f, -1}, false},
    // Half-open in x: the left edge (x == p.x at both ends) never counts, the right one is never reached.
    {"on left edge", sq, 4, {0, 1}, true},
    {"on right edge", sq, 4, {2, 1}, false},
    {"two points", sq, 2, {1, 0.5f}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_point_in_poly(c.p, c.poly, c.count), c.inside) << c.name;
}

TEST(PolyPoints, NearestPoint)
{
  // From (1, 0) the first two points are both at distance 1 and the others at 5, which sets up the
  // tie.
  const Point2 pts[] = {{0, 0}, {2, 0}, {1, 5}, {1, -5}};
  EXPECT_EQ(get_nearest_point_index(Point2(1.9f, 0.1f), pts, 4), 1);
  EXPECT_EQ(get_nearest_point_index(Point2(1, 0), pts, 4), 0) << "tie keeps the lower index";
  EXPECT_EQ(get_nearest_point_index(Point2(1, -4), pts, 4), 3);
  // With a count of 0 there is no nearest point and the result is -1, with an array or with a null
  // pointer.
  EXPECT_EQ(get_nearest_point_index(Point2(1, 0), pts, 0), -1);
  EXPECT_EQ(get_nearest_point_index(Point2(1, 0), nullptr, 0), -1);
}
