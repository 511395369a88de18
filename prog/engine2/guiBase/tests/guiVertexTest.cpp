// GUI vertices, view transforms and viewports.
#include <gui/ves_stdGuiRender.h>

#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>

using namespace StdGuiRender;
using vesta_test::CheckCapture;

namespace
{
// Reference mapping of a point through a 2x3 transform, in double.
Point2 apply(const float m[2][3], Point2 p)
{
  // Column 2 is the translation; row 0 gives x and row 1 gives y.
  return Point2((float)((double)m[0][0] * p.x + (double)m[0][1] * p.y + m[0][2]),
    (float)((double)m[1][0] * p.x + (double)m[1][1] * p.y + m[1][2]));
}

// With the default eps of 0 the elements must match exactly, and a NaN in the result fails.
void expect_tm(const float got[2][3], const float want[2][3], float eps = 0)
{
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(got[r][c], want[r][c], eps) << "element " << r << "," << c;
}
} // namespace

TEST(GuiVertex, LayoutMatchesItsChannels)
{
  EXPECT_EQ(offsetof(GuiVertex, px), 0u);
  EXPECT_EQ(offsetof(GuiVertex, color), 4u);
  EXPECT_EQ(offsetof(GuiVertex, tc0u), 8u);
  EXPECT_EQ(offsetof(GuiVertex, tc1u), 12u);
  // The stride computed from the channels must equal the struct size, so padding or a field
  // without a channel would show here.
  EXPECT_EQ(dynrender::getStride(stdgui_channels, STDGUI_CHANNEL_COUNT), (int)sizeof(GuiVertex));
  const CompiledShaderChannelId want[4] = {{0x60000, 0, 0}, {0x40000, 2, 0}, {0x60000, 3, 0}, {0x60000, 3, 1}};
  for (int i = 0; i < 4; i++)
  {
    EXPECT_EQ(stdgui_channels[i].t, want[i].t) << i;
    EXPECT_EQ(stdgui_channels[i].vbu, want[i].vbu) << i;
    EXPECT_EQ(stdgui_channels[i].vbui, want[i].vbui) << i;
  }
}

TEST(GuiVertex, SetPosRoundsToQuarterPixelsAndClamps)
{
  // The default transform scales by 4 and adds 0.5, and the store takes the floor: 10.3 gives 41.7
  // and so 41; -0.2 gives -0.3 and so -1, where truncation would give 0. 0.124 and 0.126 sit on
  // either side of the step at 0.996 and 1.004. Beyond the 16-bit range the value clamps.
  struct Case
  {
    float x;
    int16_t want;
  } cases[] = {
    {10.3f, 41}, {-0.2f, -1}, {9000.f, 32767}, {-9000.f, -32768}, {0.f, 0}, {0.124f, 0}, {0.126f, 1},
    {8191.75f, 32767}, {-8192.f, -32768}, {1e30f, 32767}, {-1e30f, -32768},
    // The zero term of an infinite coordinate is NaN; NaN lands on the lower bound, never in the integer store.
    {INFINITY, -32768}, {NAN, -32768},
  };
  GuiVertexTransform t;
  for (const Case &c : cases)
  {
    GuiVertex v{};
    v.setPos(t, c.x, c.x);
    EXPECT_EQ(v.px, c.want) << "x = " << c.x;
    EXPECT_EQ(v.py, c.want) << "y = " << c.x;
  }
}

TEST(GuiVertex, SetPosUsesTheWholeTransform)
{
  GuiVertexTransform t;
  // The 0.5 is already in these translations and isn't added again: 108.5 becomes 108 and 4.5
  // becomes 4. The zero diagonal makes x depend on the input y and y on the input x, so swapped
  // terms would show.
  const float m[2][3] = {{0.f, 4.f, 100.5f}, {-4.f, 0.f, 8.5f}};
  t.setViewTm(m);
  GuiVertex v{};
  v.setPos(t, 1.f, 2.f); // (4 * 2 + 100.5, -4 * 1 + 8.5)
  EXPECT_EQ(v.px, 108);
  EXPECT_EQ(v.py, 4);
}

TEST(GuiVertex, SetTc0RoundsAndWraps)
{
  // One unit of texture coordinate is 4096. Unlike positions, values out of range wrap modulo
  // 65536 instead of clamping: 16 gives 65536 and so 0. Values that are not finite or far too
  // large store 0. -0.0001 gives -0.41 and must store 0, where a floor would give -1.
  struct Case
  {
    float u;
    int16_t want;
  } cases[] = {
    {1.f, 4096}, {0.5f, 2048}, {-0.0001f, 0}, {-0.5f, -2048}, {7.99f, 32727},
    {8.f, -32768}, // 32768 wraps
    {16.f, 0}, {-8.f, -32768}, {NAN, 0}, {INFINITY, 0}, {1e30f, 0},
  };
  for (const Case &c : cases)
  {
    GuiVertex v{};
    v.setTc0(c.u, 0.5f);
    EXPECT_EQ(v.tc0u, c.want) << "u = " << c.u;
    EXPECT_EQ(v.tc0v, 2048);
  }
}

TEST(GuiVertexTransform, GetViewTmInPixels)
{
  GuiVertexTransform t;
  float out[2][3];
  t.getViewTm(out, true);
  const float identity[2][3] = {{1, 0, 0}, {0, 1, 0}};
  expect_tm(out, identity);
  t.getViewTm(out, false);
  expect_tm(out, GuiVertexTransform::init_vtm);

  // The axes are scaled by 4 on the way in and the origin gets the 0.5. Asking for pixels undoes
  // both: (40.5 - 0.5) / 4 = 10 and (80.5 - 0.5) / 4 = 20.
  t.setViewTm(Point2(2, 0), Point2(0, 3), Point2(40, 80)); // origin in vertex units
  t.getViewTm(out, true);
  const float px[2][3] = {{2, 0, 10}, {0, 3, 20}};
  expect_tm(out, px);
}

TEST(GuiVertexTransform, AddViewTmAppliesBeforeTheCurrentTransform)
{
  GuiVertexTransform t;
  t.setViewTm(Point2(2, 0), Point2(0, 2), Point2(40, 0));
  float before[2][3];
  t.getViewTm(before);
  const Point2 ax(0, 1), ay(-1, 0), o(5, 7); // a quarter turn, origin in pixels
  t.addViewTm(ax, ay, o);
  for (Point2 p : {Point2(0, 0), Point2(1, 0), Point2(3, -2)})
  {
    // For p = (1, 0) the quarter turn gives (5, 8). The earlier transform, 8 per pixel with
    // translation (40.5, 0.5), takes that to (80.5, 64.5). Composing in the other order would move
    // the origin elsewhere.
    const Point2 inner = Point2(ax.x * p.x + ay.x * p.y + o.x, ax.y * p.x + ay.y * p.y + o.y);
    const Point2 want = apply(before, inner), got = apply(t.vtm, p);
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
  }
}

TEST(GuiVertexTransform, InverseUndoesTheTransformAndIsZeroWhenSingular)
{
  // The determinant is 3 * 4 - 1 * -2 = 14, well away from the singular limit.
  const float m[2][3] = {{3.f, 1.f, 10.5f}, {-2.f, 4.f, -7.f}};
  float inv[2][3];
  GuiVertexTransform::inverseViewTm(inv, m);
  for (Point2 p : {Point2(0, 0), Point2(12, -3), Point2(-100, 55)})
  {
    const Point2 back = apply(inv, apply(m, p));
    EXPECT_NEAR(back.x, p.x, 1e-4);
    EXPECT_NEAR(back.y, p.y, 1e-4);
  }

  const float zero[2][3] = {};
  const float singular[][2][3] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{1, 2, 5}, {2, 4, 6}},                 // dependent rows
    {{1e-10f, 0, 3}, {0, 1e-10f, 4}},       // det 1e-20, below the limit
    {{NAN, 0, 0}, {0, 1, 0}},
    {{INFINITY, 0, 1}, {0, INFINITY, 1}},
  };
  for (const auto &s : singular)
  {
    // When the first singular case runs, inv still holds the inverse from above, so returning
    // without writing the zeros would fail there.
    GuiVertexTransform::inverseViewTm(inv, s);
    expect_tm(inv, zero);
  }
}

TEST(GuiVertexTransform, RotationTurnsAboutTheCentre)
{
  const float cx = 100, cy = 50;
  struct Case
  {
    float angle, skew;
  } cases[] = {{0, 0}, {0.5f, 0}, {(float)M_PI / 2, 0}, {1.f, 0.25f}, {-2.f, -0.5f}};
  for (const Case &c : cases)
  {
    GuiVertexTransform t;
    Color4 inv;
    t.setRotViewTm(inv, cx, cy, c.angle, c.skew, false);
    // Reference in double: x axis turned by angle, y axis by angle + skew, about (cx, cy), then to vertex units.
    const double c1 = cos(c.angle), s1 = sin(c.angle), c2 = cos(c.angle + c.skew), s2 = sin(c.angle + c.skew);
    for (Point2 p : {Point2(cx, cy), Point2(110, 50), Point2(90, 70)})
    {
      // For a quarter turn and p = (110, 50), dx = 10 and dy = 0 give the pixel (100, 60), which
      // is (400.5, 240.5) in vertex units. The centre itself stays put at any angle.
      const double dx = p.x - cx, dy = p.y - cy;
      const double wx = 4 * (cx + c1 * dx - s2 * dy) + 0.5, wy = 4 * (cy + s1 * dx + c2 * dy) + 0.5;
      const Point2 got = apply(t.vtm, p);
      EXPECT_NEAR(got.x, wx, 1e-3) << c.angle << " " << c.skew;
      EXPECT_NEAR(got.y, wy, 1e-3) << c.angle << " " << c.skew;
    }
    // Equals cos(skew), so it is 1 without skew. The colour carries the inverse of the 2x2 part,
    // without translation: r and g are its diagonal, b the y term of x, a the x term of y. A
    // quarter turn gives about (0, 0, 1, -1).
    const double det = c1 * c2 + s1 * s2;
    EXPECT_NEAR(inv.r, c2 / det, 1e-5);
    EXPECT_NEAR(inv.g, c1 / det, 1e-5);
    EXPECT_NEAR(inv.b, s2 / det, 1e-5);
    EXPECT_NEAR(inv.a, -s1 / det, 1e-5);

    // Added to the identity it is the same transform.
    GuiVertexTransform added;
    Color4 inv2;
    added.setRotViewTm(inv2, cx, cy, c.angle, c.skew, true);
    expect_tm(added.vtm, t.vtm, 1e-3f);
  }

  // No usable determinant: no inverse rotation.
  GuiVertexTransform u;
  // Filled with 9 so that an output left unwritten can't pass for the expected zeros.
  Color4 inv(9, 9, 9, 9);
  u.setRotViewTm(inv, 0, 0, NAN, 0, false);
  EXPECT_EQ(inv, Color4(0, 0, 0, 0));
}

TEST(GuiVertexTransform, AddedRotationComposesWithAScale)
{
  GuiVertexTransform t;
  t.setViewTm(Point2(2, 0), Point2(0, 2), Point2(0.f, 0.f)); // pixels doubled, origin 0.5 in vertex units
  float before[2][3];
  t.getViewTm(before);
  Color4 inv;
  t.setRotViewTm(inv, 10, 20, (float)M_PI / 2, 0, true);
  // A quarter turn about (10, 20) takes (11, 20) to (10, 21), then the earlier transform applies.
  const Point2 got = apply(t.vtm, Point2(11, 20)), want = apply(before, Point2(10, 21));
  // Both sides should be near (80.5, 168.5): 8 * 10 + 0.5 and 8 * 21 + 0.5.
  EXPECT_NEAR(got.x, want.x, 1e-4);
  EXPECT_NEAR(got.y, want.y, 1e-4);
}

TEST(GuiViewPort, ClipView)
{
  struct Case
  {
    GuiViewPort a, b;
    bool empty;
    Point2 lt, rb;
  } cases[] = {
    {{15, 0, 30, 30}, {10, 10, 20, 20}, false, {15, 10}, {20, 20}},
    {{20, 0, 30, 30}, {10, 10, 20, 20}, true, {0, 0}, {0, 0}},      // touching: zero width
    {{0, 0, 100, 100}, {20, 20, 10, 10}, false, {10, 10}, {20, 20}}, // b inverted, normalised first
    {{0, 0, 100, 100}, {10, 10, 20, 20}, false, {10, 10}, {20, 20}},
    {{50, 50, 60, 60}, {10, 10, 20, 20}, true, {0, 0}, {0, 0}},      // disjoint
    {{0, 0, 100, 100}, {10, 10, 10, 20}, true, {0, 0}, {0, 0}},      // b has no width
    {{0, 0, 100, 100}, {NAN, 10, 20, 20}, true, {0, 0}, {0, 0}},
  };
  for (const Case &c : cases)
  {
    GuiViewPort b = c.b;
    b.isNull = !c.empty; // the result sets the flag either way
    // The viewport called on is the clipper; the argument is narrowed in place. An empty result
    // sets isNull and zeroes both corners. Rectangles that only share an edge count as empty here,
    // while isVisible() accepts a shared edge.
    c.a.clipView(b);
    EXPECT_EQ(b.isNull, c.empty) << c.b.leftTop.x << "," << c.b.leftTop.y;
    EXPECT_EQ(b.leftTop, c.lt);
    EXPECT_EQ(b.rightBottom, c.rb);
  }

  // A null clipper makes the result null although its rectangle would contain b entirely.
  GuiViewPort empty(0, 0, 100, 100);
  empty.isNull = true;
  GuiViewPort b(10, 10, 20, 20);
  empty.clipView(b);
  EXPECT_TRUE(b.isNull);
}

TEST(GuiViewPort, IsVisibleIncludesBorders)
{
  const GuiViewPort vp(10, 10, 20, 20);
  auto box = [&](float l, float t, float r, float b) {
    // The corners in an odd order: only their bounding box counts.
    return vp.isVisible(Point2(r, t), Point2(l, b), Point2(r, b), Point2(l, t));
  };
  // Visibility is an overlap of boxes, not a corner test: the box from 0 to 100 has no corner
  // inside the viewport and still counts. A box starting at x = 20 touches the border and is
  // visible; one starting at 20.01 isn't.
  struct Case
  {
    float l, t, r, b;
    bool want;
  } cases[] = {
    {12, 12, 14, 14, true}, {20, 12, 30, 14, true}, {0, 12, 10, 14, true}, {12, 20, 14, 30, true},
    {20.01f, 12, 30, 14, false}, {0, 0, 9.99f, 9.99f, false}, {0, 0, 100, 100, true}, {12, 21, 14, 30, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(box(c.l, c.t, c.r, c.b), c.want) << c.l << " " << c.t << " " << c.r << " " << c.b;
}

TEST(GuiViewPort, NormalizeOrdersTheCorners)
{
  // Both axes come in reversed, so each has to be sorted on its own.
  GuiViewPort vp(30, 5, 10, 2);
  vp.normalize();
  EXPECT_EQ(vp.leftTop, Point2(10, 2));
  EXPECT_EQ(vp.rightBottom, Point2(30, 5));
}

TEST(GuiViewPort, DumpWritesOneDebugLine)
{
  vesta_test::CheckCaptureHooks hooks;
  // Cleared before the hooks go in, so the counts of 1 below cover just these two dumps. A name is
  // followed by a colon; without one the line starts with "view" and has none.
  CheckCapture::clear();
  hooks.install();
  GuiViewPort(1, 2.5f, 3, 4).dump("clip");
  GuiViewPort(0, 0, 0.125f, 1).dump();
  hooks.restore();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "clip: (1.0000 2.5000)-(3.0000 4.0000)"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "view(0.0000 0.0000)-(0.1250 1.0000)"), 1);
}
