#pragma once

#include <baseUtil/genSlice.h>
#include <math/point2.h>

template <class T>
class Tab;

// A line n·p + d = 0 with a unit normal n.
struct Line2
{
  Point2 norm;
  float d;

  Line2() = default;
  constexpr Line2(const Point2 &n, float ad) : norm(n), d(ad) {}

  constexpr float distance(const Point2 &p) const { return norm * p + d; }
};

// Ear clipping of the closed polygon (the last point joins the first). Appends triples of indices into
// `points`, each triangle clockwise in a y-up frame. Repeated neighbours are dropped; a polygon that cannot be
// clipped to the end (self-intersecting) yields the triangles found so far.
void triangulate_poly(GenSlice<Point2> points, Tab<int> &out_indices);

// Intersection of two lines; false for parallel ones.
bool get_lines_intersection(const Line2 &line1, const Line2 &line2, Point2 &out);
// Intersection of the infinite lines through a, b and through c, d; false when they are (nearly) parallel.
bool get_lines_intersection(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, Point2 &out);
// Intersection of the segments ab and cd; true only when they cross strictly. out may be null.
bool get_lines_intersection(Point2 a, Point2 b, Point2 c, Point2 d, Point2 *out);
// Whether the segments ab and cd meet, touching included.
bool is_lines_intersect(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d);

// Inside or on the boundary of a convex polygon of either winding.
bool is_point_in_conv_poly(const Point2 &p, const Point2 *points, unsigned count);
// Inside a simple polygon (even-odd rule, ray towards +y).
bool is_point_in_poly(const Point2 &p, const Point2 *points, int count);
// Index of the point closest to p (the lowest one on ties), -1 for none.
int get_nearest_point_index(const Point2 &p, const Point2 *points, int count);
