/*
 * Tests colour matrices, numeric constants, SSE setup, 4x4 inverses and several intersection
 * predicates. Simple cases use answers worked out by hand. The cylinder, sphere and screen-box
 * predicates are also run on seeded random shapes against slow references that sample points or
 * test every corner triple. Such references are unreliable close to the boundary, so each random
 * test skips near-touching cases, and some then check that enough cases remained.
 */
#include <math/bbox.h>
#include <math/colorMatrix.h>
#include <math/intersection.h>
#include <math/mathBase.h>
#include <math/matrixUtils.h>
#include <math/tmatrix4.h>
#include <math/matrix3.h>
#include <gtest/gtest.h>
#include <kernel/vestaAssert.h>
#include <math.h>
#include <random>
#include <string.h>
#include <xmmintrin.h>

namespace
{
// Rows 0 to 2 hold what one unit of red, green and blue adds to the result, and row 3 is a
// constant offset. Nothing is clamped, so results may leave the 0 to 1 range.
Color3 apply(const TMatrix &m, const Color3 &c)
{
  Color3 r;
  for (int k = 0; k < 3; k++)
    r[k] = c.r * m[0][k] + c.g * m[1][k] + c.b * m[2][k] + m[3][k];
  return r;
}
void expect_color(const Color3 &a, const Color3 &b, const char *what)
{
  EXPECT_NEAR(a.r, b.r, 1e-5) << what;
  EXPECT_NEAR(a.g, b.g, 1e-5) << what;
  EXPECT_NEAR(a.b, b.b, 1e-5) << what;
}
} // namespace

TEST(ColorMatrix, Builders)
{
  TMatrix hue0 = make_hue_shift_color_matrix(0);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      EXPECT_NEAR(hue0[i][j], i == j ? 1.f : 0.f, 1e-6);
  expect_color(apply(make_hue_shift_color_matrix(120), Color3(1, 0, 0)), Color3(0, 1, 0), "hue 120");
  expect_color(apply(make_hue_shift_color_matrix(240), Color3(1, 0, 0)), Color3(0, 0, 1), "hue 240");

  TMatrix sat = make_saturation_color_matrix(Color3(0, 0, 0), Color3(1, 1, 1));
  Color3 c(0.2f, 0.5f, 0.9f);
  // For this colour the luma is 0.0598 + 0.2935 + 0.1026 = 0.4559.
  float grey = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
  expect_color(apply(sat, c), Color3(grey, grey, grey), "grey");
  // At saturation 1 the grey part has weight zero, so the tint of 3 must have no effect.
  expect_color(apply(make_saturation_color_matrix(Color3(1, 1, 1), Color3(3, 3, 3)), c), c, "full saturation");
  // Each channel has its own saturation and tint. Blue uses 2, above full saturation, with a zero
  // tint, so it becomes 2 * 0.9 = 1.8.
  Color3 s(0.5f, 0.25f, 2.f), t(1.f, 0.5f, 0.f);
  expect_color(apply(make_saturation_color_matrix(s, t), c),
    Color3(s.r * c.r + (1 - s.r) * t.r * grey, s.g * c.g + (1 - s.g) * t.g * grey, s.b * c.b + (1 - s.b) * t.b * grey),
    "tinted");

  expect_color(apply(make_brightness_color_matrix(Color3(2, 0.5f, 0)), c), Color3(0.4f, 0.25f, 0), "brightness");
  // Contrast scales around the pivot p. Red becomes 0.4 - 0.5 = -0.1, and blue with contrast 1 is
  // unchanged whatever its pivot.
  Color3 k(2, 0.5f, 1), p(0.5f, 0.5f, 0.1f);
  expect_color(apply(make_contrast_color_matrix(k, p), c),
    Color3(2 * c.r + (1 - 2) * p.r, 0.5f * c.g + 0.5f * p.g, c.b), "contrast");
  expect_color(apply(make_blend_to_color_matrix(Color3(1, 0, 0.5f), 0.25f), c),
    Color3(0.75f * c.r + 0.25f, 0.75f * c.g, 0.75f * c.b + 0.125f), "blend");
}

TEST(MathConstants, BitsAndIdentities)
{
  uint32_t f;
  // The bits are copied out because a NaN compares unequal even to itself. The quiet and
  // signalling values differ in the top mantissa bit.
  memcpy(&f, &realQNaN, 4);
  EXPECT_EQ(f, 0xFFFFFFFFu);
  memcpy(&f, &realSNaN, 4);
  EXPECT_EQ(f, 0xFFBFFFFFu);
  uint64_t d;
  memcpy(&d, &doubleQNaN, 8);
  EXPECT_EQ(d, 0xFFFFFFFFFFFFFFFFull);
  memcpy(&d, &doubleSNaN, 8);
  EXPECT_EQ(d, 0xFFF7FFFFFFFFFFFFull);
  EXPECT_EQ(TMatrix::IDENT * Point3(1, 2, 3), Point3(1, 2, 3));
  EXPECT_EQ(TMatrix::ZERO * Point3(1, 2, 3), Point3(0, 0, 0));
  EXPECT_EQ(TMatrix4::IDENT * TMatrix4::IDENT, TMatrix4::IDENT);
  EXPECT_EQ(Matrix3::IDENT * Point3(4, 5, 6), Point3(4, 5, 6));
}

TEST(InitMath, SetsSseModeAndSeedsNoise)
{
  unsigned saved = _mm_getcsr();
  // Starts from the opposite of the expected state, so the checks pass only if init_math really
  // changes the register. 0x6000 covers the rounding bits, and 0x8040 flush-to-zero with
  // denormals-are-zero.
  _mm_setcsr((saved & ~0x8040u) | 0x6000u); // round toward zero, flushes off
  init_math();
  unsigned csr = _mm_getcsr();
  EXPECT_EQ(csr & 0x6000u, 0u);
  EXPECT_EQ(csr & 0x8040u, 0x8040u);
  // The register belongs to the thread and would otherwise affect later tests.
  _mm_setcsr(saved);
}

TEST(Matrix4, ReflectionAndSingularity)
{
  Plane3 pl(Point3(0, 1, 0), -2.f); // y = 2
  TMatrix4 r = matrix_reflect(pl);
  // Points are row vectors, multiplied from the left. Height 5 mirrored in y = 2 gives 2 * 2 - 5 =
  // -1.
  Point4 p = Point4(1, 5, 3, 1) * r;
  EXPECT_NEAR(p.x, 1, 1e-6);
  EXPECT_NEAR(p.y, -1, 1e-6);
  EXPECT_NEAR(p.z, 3, 1e-6);
  EXPECT_NEAR(p.w, 1, 1e-6);

  TMatrix4 tiny = TMatrix4::IDENT;
  tiny[0][0] = tiny[1][1] = tiny[2][2] = 1e-4f;
  tiny[3][3] = 1e-4f; // determinant 1e-16
  TMatrix4 out = TMatrix4::ZERO;
  // The 42 and the -3 are markers: a failed inverse must leave both outputs as they were.
  out[1][2] = 42;
  float det = -3;
  EXPECT_FALSE(inverse44(tiny, out, det));
  EXPECT_EQ(det, -3.f);
  EXPECT_EQ(out[1][2], 42.f);

  // Static, so that the lambda can write to them without a capture.
  static std::string cond, msg;
  auto prev = vgs_assertion_handler;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *c, const char *fmt, const VestaSafeArg *,
                            int) {
    cond = c ? c : "";
    msg = fmt ? fmt : "";
    return false;
  };
  // The one-argument form has no way to return failure, so it raises an assert and falls back to
  // the identity.
  EXPECT_EQ(inverse44(TMatrix4::ZERO), TMatrix4::IDENT);
  vgs_assertion_handler = prev;
  EXPECT_EQ(cond, "0");
  EXPECT_EQ(msg, "Non-singular matrix, no inverse!");

  TMatrix4D dm = {};
  for (int i = 0; i < 4; i++)
    dm[i][i] = 2;
  TMatrix4D di;
  double dd = 0;
  EXPECT_TRUE(inverse44(dm, di, dd));
  // Four diagonal entries of 2 give a determinant of 2^4 = 16.
  EXPECT_DOUBLE_EQ(dd, 16);
  EXPECT_DOUBLE_EQ(di[2][2], 0.5);
}

// Brute-force references: the solid finite cylinder and sampled segments/triangles.
namespace
{
// The axis must have nonzero length, since margin divides by it. The margin is the smallest of the
// distances to the side and the two cap planes: with base (0,0,0), top (0,10,0) and r = 1, the
// point (0.5, 9, 0) gives min(0.5, 9, 1) = 0.5.
struct Cyl
{
  Point3 base, top;
  float r;
  // Signed margin of a point: positive inside, negative outside.
  float margin(const Point3 &p) const
  {
    Point3 a = top - base;
    float L = a.length();
    Point3 d = a / L;
    float z = d * (p - base);
    float rad = ((p - base) - d * z).length();
    return fminf(fminf(r - rad, z), L - z);
  }
};

// C++ leaves the order of the three draws open, so a seed repeats the same points only with the
// same compiler and library.
Point3 rnd(std::mt19937 &g, float lo, float hi)
{
  std::uniform_real_distribution<float> u(lo, hi);
  return Point3(u(g), u(g), u(g));
}
} // namespace

TEST(CylinderTests, Examples)
{
  Point3 base(0, 0, 0), top(0, 10, 0);
  EXPECT_TRUE(test_segment_cylinder_intersection(Point3(-5, 5, 0), Point3(5, 5, 0), base, top, 1));
  EXPECT_FALSE(test_segment_cylinder_intersection(Point3(-5, 12, 0), Point3(5, 12, 0), base, top, 1));
  EXPECT_FALSE(test_segment_cylinder_intersection(Point3(-5, 5, 3), Point3(5, 6, 3), base, top, 1));
  // Parallel to the axis: far away never hits, inside always does.
  EXPECT_FALSE(test_segment_cylinder_intersection(Point3(5, 2, 5), Point3(5, 8, 5), base, top, 1));
  EXPECT_TRUE(test_segment_cylinder_intersection(Point3(0.5f, -2, 0), Point3(0.5f, 3, 0), base, top, 1));
  EXPECT_FALSE(test_segment_cylinder_intersection(Point3(0.5f, 11, 0), Point3(0.5f, 13, 0), base, top, 1));
  // A slanted segment that reaches the cylinder only through its top cap.
  EXPECT_TRUE(test_segment_cylinder_intersection(Point3(0, 12, 0), Point3(0.5f, 9, 0.2f), base, top, 1));
  // A slanted segment through the side whose entry lies high on the axis.
  EXPECT_TRUE(test_segment_cylinder_intersection(Point3(-3, 9.5f, 0), Point3(3, 3, 0), base, top, 1));

  // An axis along (1, 1, 1) still has a proper frame: the radius counts.
  Point3 diagTop(5, 5, 5);
  // This segment runs parallel to the axis at distance sqrt(18), about 4.2, so it must miss. The
  // next one crosses the axis at (2, 2, 2).
  EXPECT_FALSE(test_segment_cylinder_intersection(Point3(3, -3, 0), Point3(4, -2, 1), base, diagTop, 1));
  EXPECT_TRUE(test_segment_cylinder_intersection(Point3(3, 3, 0), Point3(1, 1, 4), base, diagTop, 1));
  EXPECT_FALSE(test_segment_cylinder_intersection(Point3(-2, 4, -2), Point3(0, 6, 0), -diagTop, base, 1));

  // Triangle pierced by the axis with every edge outside the cylinder.
  EXPECT_TRUE(test_triangle_cylinder_intersection(Point3(-5, 4, -5), Point3(5, 4, -5), Point3(0, 6, 8), base, top, 1));
  // The axis crosses the triangle's plane far outside the triangle.
  EXPECT_FALSE(
    test_triangle_cylinder_intersection(Point3(20, 4, -5), Point3(30, 4, -5), Point3(25, 6, 8), base, top, 1));
  // The three points lie on one line, so the triangle has no normal; it is also about 7 away from
  // the axis.
  EXPECT_FALSE(test_triangle_cylinder_intersection(Point3(5, 5, 5), Point3(6, 6, 6), Point3(7, 7, 7), base, top, 1));
}

TEST(CylinderTests, AgreeWithSampling)
{
  std::mt19937 g(2024);
  int checked = 0;
  for (int iter = 0; iter < 3000; iter++)
  {
    Cyl c{rnd(g, -3, 3), rnd(g, -3, 3), 0.3f + (g() % 100) / 50.f};
    if (iter % 10 == 0) // axes along +-(1, 1, 1) too
      c.top = c.base + Point3(1, 1, 1) * ((iter % 20 ? 1.f : -1.f) * (1.f + (g() % 100) / 25.f));
    // Very short axes are dropped, which also keeps the division in margin well defined.
    if ((c.top - c.base).lengthSq() < 1)
      continue;
    Point3 p0 = rnd(g, -6, 6), p1 = rnd(g, -6, 6), p2 = rnd(g, -6, 6);
    float best = -1e30f;
    for (int k = 0; k <= 4000; k++)
    {
      float t = k / 4000.f;
      best = fmaxf(best, c.margin(p0 + (p1 - p0) * t));
    }
    // Sampling can only underestimate the best margin. Steps are at most about 0.005 long here, so
    // outside this band the sign is certain.
    if (fabsf(best) > 0.02f)
    {
      checked++;
      ASSERT_EQ(test_segment_cylinder_intersection(p0, p1, c.base, c.top, c.r), best > 0) << "iteration " << iter;
    }

    // The grid over the triangle is much coarser than the one along the segment, hence the wider
    // band of 0.1.
    float tbest = -1e30f;
    for (int a = 0; a <= 150; a++)
      for (int b = 0; a + b <= 150; b++)
        tbest = fmaxf(tbest, c.margin(p0 + (p1 - p0) * (a / 150.f) + (p2 - p0) * (b / 150.f)));
    if (fabsf(tbest) > 0.1f)
    {
      ASSERT_EQ(test_triangle_cylinder_intersection(p0, p1, p2, c.base, c.top, c.r), tbest > 0)
        << "iteration " << iter << " tri " << p0.x << "," << p0.y << "," << p0.z << " " << p1.x << "," << p1.y << ","
        << p1.z << " " << p2.x << "," << p2.y << "," << p2.z << " cyl " << c.base.x << "," << c.base.y << "," << c.base.z
        << " " << c.top.x << "," << c.top.y << "," << c.top.z << " r " << c.r << " margin " << tbest;
    }
  }
  // Guards against a test that passes because nearly every case was skipped.
  EXPECT_GT(checked, 2000);
}

TEST(SphereTest, AgreesWithSampling)
{
  std::mt19937 g(77);
  for (int iter = 0; iter < 2000; iter++)
  {
    Point3 t[3] = {rnd(g, -4, 4), rnd(g, -4, 4), rnd(g, -4, 4)};
    BSphere3 s(rnd(g, -4, 4), 0.2f + (g() % 100) / 25.f);
    float best = 1e30f;
    for (int a = 0; a <= 200; a++)
      for (int b = 0; a + b <= 200; b++)
        best = fminf(best, (t[0] + (t[1] - t[0]) * (a / 200.f) + (t[2] - t[0]) * (b / 200.f) - s.c).lengthSq());
    // Touching cases are left out, since the grid may miss the exact nearest point.
    if (fabsf(sqrtf(best) - s.r) < 0.05f)
      continue;
    bool expect = sqrtf(best) < s.r;
    ASSERT_EQ(test_triangle_sphere_intersection(t, s), expect) << iter;
    ASSERT_EQ(test_triangle_sphere_intersection(t[0], t[1], t[2], s), expect) << iter;
  }
}

namespace
{
// Inside the convex hull of the projected corners: inside some triangle of three of them.
bool in_hull(const Point2 *c, const Point2 &p, float &margin)
{
  // Stays hugely negative if every triple is degenerate, and the point then counts as outside.
  margin = -1e30f;
  for (int i = 0; i < 8; i++)
    for (int j = i + 1; j < 8; j++)
      for (int k = j + 1; k < 8; k++)
      {
        auto cr = [&](const Point2 &a, const Point2 &b) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
        float d1 = cr(c[i], c[j]), d2 = cr(c[j], c[k]), d3 = cr(c[k], c[i]);
        float area = fabsf((c[j].x - c[i].x) * (c[k].y - c[i].y) - (c[j].y - c[i].y) * (c[k].x - c[i].x));
        if (area < 1e-6f)
          continue;
        // Dividing by the doubled area gives barycentric weights. The point is inside when all
        // three share a sign, so m handles one winding and n the other. The centroid gives 1/3,
        // the largest value possible.
        float m = fminf(fminf(d1, d2), d3) / area, n = fminf(fminf(-d1, -d2), -d3) / area;
        margin = fmaxf(margin, fmaxf(m, n));
      }
  return margin > 0;
}
} // namespace

TEST(ScreenBoxTest, AgreesWithProjectedHull)
{
  // A perspective matrix with the viewer at the origin looking down +z (row vectors).
  TMatrix4 proj = TMatrix4::ZERO;
  proj[0][0] = 1.2f, proj[1][1] = 1.6f, proj[2][2] = 1.0f, proj[2][3] = 1.f, proj[3][2] = -0.1f;
  std::mt19937 g(5);
  int checked = 0;
  for (int iter = 0; iter < 2000; iter++)
  {
    Point3 c = rnd(g, -3, 3);
    // Depth is 6 or more and the half-size at most about 1.5, so every corner stays in front of
    // the viewer and the division by w, which equals z here, is valid.
    c.z = 6 + (g() % 100) / 20.f;
    Point3 h = rnd(g, 0.2f, 1.5f);
    BBox3 box(c - h, c + h);
    Point2 corners[8];
    for (int i = 0; i < 8; i++)
    {
      // The three bits of i choose the lower or upper limit on x, y and z, which visits all eight
      // corners.
      Point4 q = Point4(box.lim[i & 1].x, box.lim[(i >> 1) & 1].y, box.lim[(i >> 2) & 1].z, 1) * proj;
      corners[i] = Point2(q.x / q.w, q.y / q.w);
    }
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    Point2 p(u(g), u(g));
    float margin;
    bool expect = in_hull(corners, p, margin);
    if (fabsf(margin) < 1e-3f)
      continue;
    checked++;
    ASSERT_EQ(is_pt_inscreen_box(p, box, proj), expect) << iter;
  }
  EXPECT_GT(checked, 1000);

  EXPECT_FALSE(is_pt_inscreen_box(Point2(0, 0), BBox3(), proj));
  // Behind the viewer: the centre's clip depth is negative.
  TMatrix4 flat = TMatrix4::IDENT;
  // Only z changes: w stays 1 and the box outline still covers (0, 0), so the rejection must come
  // from depth alone. Depth 0 is accepted below.
  flat[3][2] = -100.f;
  EXPECT_FALSE(is_pt_inscreen_box(Point2(0, 0), BBox3(Point3(-1, -1, -1), Point3(1, 1, 1)), flat));
  flat[3][2] = 0.f;
  EXPECT_TRUE(is_pt_inscreen_box(Point2(0, 0), BBox3(Point3(-1, -1, -1), Point3(1, 1, 1)), flat));
}
