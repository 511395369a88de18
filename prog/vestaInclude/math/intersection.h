#pragma once

#include <math/point2.h>
#include <math/point3.h>

struct BBox3;
struct BSphere3;
struct TMatrix4;

// The cylinder runs from base to top with the given radius; both tests treat it as a solid.
bool test_segment_cylinder_intersection(const Point3 &p0, const Point3 &p1, const Point3 &base, const Point3 &top,
  float radius);
bool test_triangle_cylinder_intersection(const Point3 &p0, const Point3 &p1, const Point3 &p2, const Point3 &base,
  const Point3 &top, float radius);

bool test_triangle_sphere_intersection(const Point3 *corners, const BSphere3 &sphere);
bool test_triangle_sphere_intersection(const Point3 &p0, const Point3 &p1, const Point3 &p2, const BSphere3 &sphere);

// Whether a point in clip space (after the divide) lies inside the projection of the box.
bool is_pt_inscreen_box(const Point2 &pt, const BBox3 &box, const TMatrix4 &viewproj);
