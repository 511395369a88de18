/*
 * Checks the spline on shapes whose lengths and points are known beforehand, on a winding curve
 * measured against a fine polyline, and on input with too few or coinciding points. The tests
 * build a BezierSpline3d through calculateCatmullRom and then read it by distance, by segment or
 * both.
 */
#include <math/bezierSpline.h>
#include <gtest/gtest.h>
#include <math.h>
#include <vector>

namespace
{
void expect_near(const Point3 &a, const Point3 &b, float eps, const char *what)
{
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

// Length of one segment's polynomial by a fine polyline.
double polyline_length(const BezierSplineInt<Point3> &s)
{
  double len = 0;
  Point3 prev = s.point(0);
  // A chord is never longer than its arc, so the sum nears the true length from below as the steps
  // shrink.
  for (int i = 1; i <= 20000; i++)
  {
    Point3 p = s.point(i / 20000.f);
    len += (p - prev).length();
    prev = p;
  }
  return len;
}
} // namespace

TEST(BezierSpline, StraightEvenPoints)
{
  Point3 pts[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  BezierSpline3d sp;
  ASSERT_TRUE(sp.calculateCatmullRom(pts, 3, false));
  ASSERT_EQ(sp.segmentCount(), 2);
  // The repeated end points make the curve start and finish at speed 0.5, so neither segment is
  // evenly paced, but they mirror each other and have equal lengths.
  EXPECT_NEAR(sp.segment(0).length, sp.segment(1).length, 1e-5);
  EXPECT_NEAR(sp.getLength(), 2.f, 1e-3);
  expect_near(sp.interp_pt(sp.getLength() / 2), pts[1], 1e-4f, "middle");
  Point3 t0 = sp.segment(0).tang(1.f), t1 = sp.segment(1).tang(0.f);
  expect_near(t0, t1, 1e-5f, "tangents meet");
  expect_near(sp.interp_pt(0), pts[0], 1e-5f, "start");
  expect_near(sp.interp_pt(sp.getLength()), pts[2], 1e-4f, "end");
}

TEST(BezierSpline, TwoPointsAreNeverClosed)
{
  Point3 pts[2] = {{1, 2, 3}, {4, 6, 3}};
  BezierSpline3d sp;
  ASSERT_TRUE(sp.calculateCatmullRom(pts, 2, true));
  EXPECT_FALSE(sp.isClosed());
  EXPECT_EQ(sp.segmentCount(), 1);
  // The offset is (3, 4, 0), so the straight length is 5.
  EXPECT_NEAR(sp.getLength(), 5.f, 1e-3);
  expect_near(sp.interp_pt(sp.getLength()), pts[1], 1e-4f, "end");
}

TEST(BezierSpline, ClosedSquareReturnsToTheStart)
{
  Point3 pts[4] = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}};
  BezierSpline3d sp;
  ASSERT_TRUE(sp.calculateCatmullRom(pts, 4, true));
  EXPECT_TRUE(sp.isClosed());
  ASSERT_EQ(sp.segmentCount(), 4);
  // The last segment runs from pts[3] back to pts[0], so the full length ends where distance 0
  // begins.
  expect_near(sp.interp_pt(sp.getLength()), pts[0], 1e-3f, "closing point");
  for (int i = 0; i < 4; i++)
  {
    // For i > 0 this distance is also the end of the segment before, which findSegment may choose;
    // both give pts[i].
    expect_near(sp.interp_pt(sp.segment(i).end - sp.segment(i).length), pts[i], 1e-3f, "segment start");
    // The three-point rule is close but not exact for sharp bends.
    EXPECT_NEAR(sp.segment(i).length, polyline_length(sp.segment(i)), 5e-3 * sp.segment(i).length);
  }
}

TEST(BezierSpline, LengthsAndDistanceMapOnACurve)
{
  std::vector<Point3> pts;
  for (int i = 0; i < 7; i++)
    pts.push_back(Point3(i * 3.f, sinf(i * 1.3f) * 4.f, (i % 2) * 2.f));
  BezierSpline3d sp;
  ASSERT_TRUE(sp.calculateCatmullRom(pts.data(), (int)pts.size(), false));
  ASSERT_EQ(sp.segmentCount(), 6);
  float sum = 0;
  for (int i = 0; i < 6; i++)
  {
    const auto &s = sp.segment(i);
    EXPECT_NEAR(s.length, polyline_length(s), 0.01 * s.length) << i;
    sum += s.length;
    EXPECT_NEAR(s.end, sum, 1e-3);
    // The map is fitted through (length, 1) and has no constant term, so both ends hold apart from
    // rounding.
    EXPECT_NEAR(s.getTFromS(s.length), 1.f, 1e-3);
    EXPECT_NEAR(s.getTFromS(0), 0.f, 1e-6);
  }
  EXPECT_NEAR(sp.getLength(), sum, 1e-3);
  // Equal distance steps give nearly equal steps along the curve.
  float step = sp.getLength() / 200;
  Point3 prev = sp.interp_pt(0);
  for (int k = 1; k <= 200; k++)
  {
    Point3 p = sp.interp_pt(k * step);
    float d = (p - prev).length();
    // The fitted map is loosest at the open ends, where the curve starts slowly.
    EXPECT_NEAR(d, step, (k == 1 || k == 200 ? 0.3f : 0.15f) * step) << k;
    prev = p;
  }
  // Distances outside the curve clamp to its ends.
  expect_near(sp.interp_pt(-5.f), pts.front(), 1e-4f, "before");
  expect_near(sp.interp_pt(sp.getLength() + 5.f), pts.back(), 1e-4f, "after");
}

TEST(BezierSpline, DegenerateInputs)
{
  Point3 same[3] = {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}};
  BezierSpline3d sp;
  // One point is refused before anything is allocated, so the spline stays empty and reads give
  // the zero point.
  EXPECT_FALSE(sp.calculateCatmullRom(same, 1, false));
  EXPECT_EQ(sp.segmentCount(), 0);
  expect_near(sp.interp_pt(1.f), Point3(0, 0, 0), 0, "empty spline");
  expect_near(sp.interp_tang(1.f), Point3(0, 0, 0), 0, "empty spline");

  ASSERT_TRUE(sp.calculateCatmullRom(same, 3, false));
  // Coinciding points still make two segments, each collapsed to a constant, so the distance asked
  // for makes no difference and the match can be exact.
  for (int i = 0; i < sp.segmentCount(); i++)
    EXPECT_EQ(sp.segment(i).length, 0.f);
  EXPECT_EQ(sp.getLength(), 0.f);
  for (float s : {-1.f, 0.f, 3.f})
    expect_near(sp.interp_pt(s), same[0], 0, "point");

  Point3 line[3] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
  // The count is again two segments, so the block is reused and the collapsed coefficients have to
  // be overwritten in full.
  ASSERT_TRUE(sp.calculateCatmullRom(line, 3, false)); // rebuilt in place
  EXPECT_NEAR(sp.getLength(), 2.f, 1e-3);
  Point3 t = sp.interp_tang(0.5f);
  EXPECT_GT(t.y, 0.f);
}
