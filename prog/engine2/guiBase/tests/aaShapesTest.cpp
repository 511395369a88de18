// Anti-aliased shapes and the draw list's rendering on the recording driver: segment counts, coverage sums
// against analytic areas, feathers, caps, mode pairs, and the draw list's commands, overflow and clearing.
#include "guiRecording.h"

#include <baseUtil/tab.h>
#include <gui/ves_imgui_drawlist.h>

#include <math.h>
#include <functional>

using namespace StdGuiRender;
using namespace gui_test;
using vesta_test::CheckCapture;

namespace
{
constexpr double PI = 3.14159265358979323846;
const E3DCOLOR WHITE(0xFFFFFFFFu), NONE(0u);

Tab<Point2> pts(std::initializer_list<Point2> l)
{
  Tab<Point2> t(midmem);
  for (const Point2 &p : l) t.push_back(p);
  return t;
}

// Every case draws into a real context on the recording driver. begin() opens a chunk with a raw
// layer, verts(), quads() and coverage() flush the quad cache and read the buffer back, and next()
// closes the chunk and starts afresh for the following table row.
struct AaTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  // Copied while the fixture is constructed, before SetUp installs the recording driver, so that
  // TearDown can put the original table back.
  GuiDriverCalls saved = gui_driver;
  RecShader shader{"gui"};
  GuiContext *ctx = nullptr;

  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    install_recording_driver();
    ctx = new GuiContext;
    ASSERT_TRUE(ctx->createBuffer(0, &shader, 8192, 65536, "gui"));
    ctx->setTarget(512, 512);
  }
  void TearDown() override
  {
    // A failed ASSERT leaves a test early with its chunk still open. The saved viewports are
    // popped until none is left, and the chunk is ended before the context is deleted.
    if (ctx->isInRender)
    {
      while (ctx->restore_viewport()) {}
      ctx->endChunk();
    }
    delete ctx;
    // Restored only after the context has been deleted, so that what it releases still goes to the
    // driver that created it.
    gui_driver = saved;
    hooks.restore();
  }
  // Quads go straight into the buffer inside a raw layer, where they can be read back.
  void begin()
  {
    ASSERT_GE(ctx->beginChunk(), 0);
    ctx->start_raw_layer();
    // A new frame can append behind the vertices of the previous one, so the fill level is
    // remembered and every later count and pointer is taken relative to it.
    base = buf().vUsed;
  }
  int base = 0; // buffer vertices written before the case
  // Vertices written since the case began.
  int used() { return buf().vUsed - base; }
  GuiVertexData &buf() { return ctx->renderer->buffers[0]; }
  const GuiVertex *verts()
  {
    // Quads wait in the cache until it is flushed; without this the buffer would lack the latest
    // ones. The pointer is good only while the chunk is open.
    ctx->qCacheFlush(true);
    return (const GuiVertex *)buf().vertices + base;
  }
  int quads()
  {
    // Called for its flush alone, so that used() counts the pending quads too.
    verts();
    return used() / 4;
  }
  // Integral of alpha over the drawn quads (triangles A-B-C and D-A-C), exact for linear interpolation.
  double coverage()
  {
    const GuiVertex *v = verts();
    double sum = 0;
    for (int q = 0; q < used() / 4; q++)
    {
      const GuiVertex *p = v + 4 * q;
      auto tri = [](const GuiVertex &a, const GuiVertex &b, const GuiVertex &c)
      {
        // Positions are in quarter pixels, so an area comes out 16 times too large: a 10 x 10
        // pixel quad gives two triangles of 40 * 40 / 2 / 16 = 50. The casts to double keep the
        // products of coordinate differences from overflowing int.
        const double area = fabs(((b.px - a.px) * double(c.py - a.py) - (b.py - a.py) * double(c.px - a.px)) / 2.0) / 16.0;
        // The integral of a linearly interpolated alpha over a triangle is its area times the mean
        // of the three corner values, here scaled so that 255 counts as 1.
        return area * (a.color.a() + b.color.a() + c.color.a()) / (3.0 * 255.0);
      };
      sum += tri(p[0], p[1], p[2]) + tri(p[3], p[0], p[2]);
    }
    return sum;
  }
  // The first call finds no chunk open and only begins one. Later calls must end the raw layer
  // before the chunk, and the chunk before the frame is reset.
  void next()
  {
    if (ctx->isInRender)
    {
      ctx->end_raw_layer();
      ctx->endChunk();
      ctx->resetFrame();
    }
    begin();
  }
};

// The rows depend on their order, because the segment table left by one radius decides whether the
// next is rebuilt. After 5.615 the radius 5.624 still uses 4 segments, hence 4 / 2 * 3 = 6 quads,
// while 5.626 gets 6 segments and 9 quads.
TEST_F(AaTest, CapSegmentsFollowTheRadiusAndTheTableIsRebuiltOnlyPastAHundredth)
{
  begin();
  struct Case
  {
    float r;
    int quads; // n / 2 steps of 3 quads
  } cases[] = {
      {1.f, 6}, {2.f, 6}, {10.f, 12}, {40.f, 36}, {100.f, 36},
      {5.615f, 6}, // n = 4 just below the step to 6 ...
      {5.624f, 6}, // ... still the cached table: 0.009 away
      {5.626f, 9}, // rebuilt: 0.011 away from the cached radius, n = 6
      {2.f, 6}, {2.005f, 6},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.r);
    // All rows share one chunk, so each count is the difference from the total before the call.
    const int before = quads();
    ctx->render_line_ending_aa(WHITE, Point2(100, 100), Point2(-1, 0), Point2(0, -1), c.r);
    EXPECT_EQ(quads() - before, c.quads);
  }
}

// A segment body costs 4 quads and a cap or a join 6 more. The closed triangle has three bodies
// and three joins, 3 * 10 = 30. With the indent (2, 3) a segment of length 4 is shorter than the 5
// to be trimmed and vanishes, while the one of length 76 keeps its body and two caps, 16 quads.
TEST_F(AaTest, PolylineCapsJoinsAndIndentsFollowTheirRules)
{
  // Width 1: caps of radius 0, 4 segments, 6 quads; each segment 4 quads.
  struct Case
  {
    const char *name;
    Tab<Point2> p;
    bool closed;
    Point2 indent;
    int quads;
  } cases[] = {
      {"one point: a start cap only", pts({Point2(50, 50)}), false, Point2(0, 0), 4 + 6},
      {"one point closed: the same", pts({Point2(50, 50)}), true, Point2(0, 0), 4 + 6},
      {"two points: start and end caps", pts({Point2(10, 10), Point2(90, 10)}), false, Point2(0, 0), 4 + 6 + 6},
      {"returns to the start: no end cap", pts({Point2(10, 10), Point2(90, 10), Point2(10, 10)}), false, Point2(0, 0), 2 * 10},
      {"two points on one spot keep the end cap", pts({Point2(10, 10), Point2(10, 10)}), false, Point2(0, 0), 4 + 6 + 6},
      {"closed triangle: joins only", pts({Point2(10, 10), Point2(90, 10), Point2(50, 60)}), true, Point2(0, 0), 3 * 10},
      {"indent: every segment with two caps", pts({Point2(10, 10), Point2(90, 10), Point2(90, 90)}), false, Point2(2, 3),
       2 * (4 + 6 + 6)},
      {"a segment shorter than its trims is skipped", pts({Point2(10, 10), Point2(14, 10), Point2(90, 10)}), false,
       Point2(2, 3), 4 + 6 + 6},
      {"colour 0 draws nothing", pts({Point2(10, 10), Point2(90, 10)}), false, Point2(0, 0), 0},
  };
  for (Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    next();
    // A row that expects no quads is the one drawn with colour 0, so the expected count also picks
    // the colour.
    ctx->render_line_aa(c.p, c.closed, 1.f, c.indent, c.quads ? WHITE : NONE);
    EXPECT_EQ(quads(), c.quads);
  }
}

TEST_F(AaTest, ThinLinesHaveNoCoreAndFeathersAreSymmetric)
{
  struct Case
  {
    // The half width is (width - 1) / 2 and not below 0: width 6 gives 2.5, and widths 0.5 and 1
    // both give 0.
    float width, half; // core half width h, feather to h + 1
  } cases[] = {{0.5f, 0.f}, {1.f, 0.f}, {3.f, 1.f}, {6.f, 2.5f}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.width);
    next();
    ctx->render_line_aa(pts({Point2(20, 100), Point2(120, 100)}), false, c.width, Point2(0, 0), WHITE);
    const GuiVertex *v = verts();
    ASSERT_GE(used(), 16);
    // The body's 4 quads: solid vertices at |dy| <= h, feather vertices of colour 0 at exactly h + 1.
    float up = 0, down = 0;
    // The body is written first, so its 4 quads are the first 16 vertices and the caps lie behind
    // them.
    for (int i = 0; i < 16; i++)
    {
      const float dy = v[i].py / 4.f - 100.f;
      // A feather vertex is recognised by its colour 0. The tolerance of 0.25 is one step of the
      // stored positions.
      if (v[i].color.u == 0)
        EXPECT_NEAR(fabsf(dy), c.half + 1.f, 0.25f);
      else
        EXPECT_LE(fabsf(dy), c.half + 0.25f);
      up = fminf(up, dy), down = fmaxf(down, dy);
    }
    EXPECT_NEAR(-up, down, 0.25f) << "the feather is the same on both sides";
    // Coverage of the body: the core plus half of each feather, over the length.
    double body = 0;
    for (int q = 0; q < 4; q++)
    {
      const GuiVertex *p = v + 4 * q;
      auto tri = [](const GuiVertex &a, const GuiVertex &b, const GuiVertex &cc)
      {
        const double area = fabs(((b.px - a.px) * double(cc.py - a.py) - (b.py - a.py) * double(cc.px - a.px)) / 2.0) / 16.0;
        return area * (a.color.a() + b.color.a() + cc.color.a()) / (3.0 * 255.0);
      };
      body += tri(p[0], p[1], p[2]) + tri(p[3], p[0], p[2]);
    }
    // Each feather is one pixel wide and fades from full to none, so the two together add one
    // pixel of width: for width 6 that is 100 * (5 + 1) = 600.
    EXPECT_NEAR(body, 100.0 * (2 * c.half + 1), 100.0 * (2 * c.half + 1) * 0.01);
  }
}

// The counts are n / 2 steps times the quads of one step: 3 for a disc, 6 for a ring and 7 for a
// ring with a fill. A disc of radius 2 has n = 12 and so 18 quads; one of radius 200 has n = 108
// and 162 quads.
TEST_F(AaTest, EllipseSegmentCountsFollowTheSize)
{
  struct Case
  {
    Point2 radii;
    float width;
    E3DCOLOR mid, fill;
    int quads;
  } cases[] = {
      {Point2(2, 2), 1.f, WHITE, WHITE, 12 / 2 * 3},       // solid disc
      {Point2(200, 200), 1.f, WHITE, WHITE, 108 / 2 * 3},  // solid disc
      {Point2(2, 2), 1.f, WHITE, NONE, 12 / 2 * 6},        // ring
      {Point2(40, 10), 2.f, WHITE, E3DCOLOR(0xFF00FF00u), 44 / 2 * 7}, // ring with fill: m = 40.5, n = 12 + 32
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.quads);
    next();
    ctx->render_ellipse_aa(Point2(256, 256), c.radii, c.width, WHITE, c.mid, c.fill);
    EXPECT_EQ(quads(), c.quads);
  }
}

// A whole ring is 54 * 6 = 324 quads. Around the corner a quarter, 13.5 steps, is visible, so at
// least 14 steps must be drawn. The upper bound of 34 leaves room for steps that are emitted
// without a test.
TEST_F(AaTest, LargeRingsSkipTheirInvisibleSteps)
{
  // Radius 300 about the top-left corner: n = 108, 54 steps, about a quarter inside the 512 x 512 viewport.
  struct Case
  {
    const char *name;
    Point2 centre;
    E3DCOLOR fill;
    int lo, hi;
  } cases[] = {
      {"ring around the corner", Point2(0, 0), NONE, 6 * 14, 6 * 34}, // its visible quarter and the untested runs after it
      {"ring inside", Point2(256, 256), NONE, 54 * 6, 54 * 6},
      {"filled ring around the corner", Point2(0, 0), E3DCOLOR(0xFF808080u), 54 * 7, 54 * 7}, // a fill is never culled in part
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    next();
    // The centre selects the radius: 200 about (256, 256) spans 56 to 456 and stays inside the
    // target, while 300 is used at the corner.
    const float r = c.centre.x ? 200.f : 300.f;
    ctx->render_ellipse_aa(c.centre, Point2(r, r), 2, WHITE, c.fill.u ? WHITE : NONE, c.fill);
    EXPECT_GE(quads(), c.lo);
    EXPECT_LE(quads(), c.hi);
  }
}

TEST_F(AaTest, CoverageMatchesTheAnalyticAreas)
{
  // Only alpha enters the coverage. The fill red.u - 1 is 0xFFFEFFFF, a different colour with the
  // same alpha of 255, so it counts like red.
  const E3DCOLOR red(0xFFFF0000u);
  // The radii passed in are those of the outline's outer or inner edge. A line straddles the given
  // shape by half its width, so radius 50 with width 4 covers the area between 52 and 48.
  auto ellipse = [](double a, double b) { return PI * a * b; };
  struct Case
  {
    const char *name;
    std::function<void(GuiContext &)> draw;
    // In pixels, with feathers counted at half. The framed rectangle is 204 x 104 less 196 x 96,
    // and the polygon is a 200 x 200 square less a notch of base 200 and height 150, which leaves
    // 25000.
    double area;
  } cases[] = {
      {"solid ellipse", [&](GuiContext &c) { c.render_ellipse_aa(Point2(200, 200), Point2(60, 40), 1, red, red, red); },
       ellipse(60.5, 40.5)},
      {"ring", [&](GuiContext &c) { c.render_ellipse_aa(Point2(200, 200), Point2(50, 50), 4, red, NONE); },
       ellipse(52, 52) - ellipse(48, 48)},
      {"ring with fill", [&](GuiContext &c) { c.render_ellipse_aa(Point2(200, 200), Point2(70, 30), 3, red, red, red.u - 1); },
       ellipse(71.5, 31.5)},
      {"three-quarter sector ring",
       [&](GuiContext &c) { c.render_sector_aa(Point2(200, 200), Point2(80, 80), Point2(PI / 2, 0), 6, red, NONE); },
       0.75 * (ellipse(83, 83) - ellipse(77, 77))},
      {"filled quarter sector",
       [&](GuiContext &c) { c.render_sector_aa(Point2(200, 200), Point2(80, 60), Point2(0, PI / 2), 2, red, red); },
       0.25 * ellipse(81, 61)},
      {"framed rectangle",
       [&](GuiContext &c) { c.render_rectangle_aa(Point2(100, 100), Point2(300, 200), 4, red, NONE); },
       204.0 * 104 - 196.0 * 96},
      {"filled rectangle", [&](GuiContext &c) { c.render_rectangle_aa(Point2(100, 100), Point2(300, 200), 2, red, red); },
       202.0 * 102},
      {"concave polygon", [&](GuiContext &c)
       { c.render_poly(pts({Point2(100, 100), Point2(300, 100), Point2(300, 300), Point2(200, 150), Point2(100, 300)}), red); },
       200.0 * 200 - 0.5 * 200 * 150},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    next();
    c.draw(*ctx);
    // One percent leaves room for curves drawn as straight segments and for positions rounded to
    // quarter pixels.
    EXPECT_NEAR(coverage(), c.area, c.area * 0.01);
  }
}

TEST_F(AaTest, SectorsRunFromTheStartAngleAndEqualAnglesDrawNothing)
{
  begin();
  // Must stay before the real sector: the zero count proves that all vertices checked below belong
  // to the second call.
  ctx->render_sector_aa(Point2(200, 200), Point2(50, 50), Point2(1, 1), 2, WHITE, WHITE);
  EXPECT_EQ(quads(), 0);
  // From pi/2 round through pi and 3pi/2 to 2pi: nothing lies in the quarter x > 0, y > 0.
  ctx->render_sector_aa(Point2(200, 200), Point2(50, 50), Point2(PI / 2, 0), 2, WHITE, WHITE);
  const GuiVertex *v = verts();
  ASSERT_GT(used(), 0);
  for (int i = 0; i < used(); i++)
  {
    const float x = v[i].px / 4.f - 200.f, y = v[i].py / 4.f - 200.f;
    // Both coordinates have to exceed half a pixel, so vertices on the two straight edges, which
    // lie along the axes, still pass.
    EXPECT_FALSE(x > 0.5f && y > 0.5f) << x << "," << y;
  }
}

// The counts add up over the three calls. Even with all colours 0 the ring is written, 12 quads,
// and the last call adds one quad for its fill, 13 in all.
TEST_F(AaTest, RectangleFramesAlwaysEmitTheirTwelveRingQuads)
{
  begin();
  ctx->render_rectangle_aa(Point2(10, 10), Point2(50, 50), 1, NONE, WHITE, NONE);
  EXPECT_EQ(quads(), 12);
  ctx->render_rectangle_aa(Point2(10, 10), Point2(50, 50), 1, NONE, NONE, NONE);
  EXPECT_EQ(quads(), 12);
  ctx->render_rectangle_aa(Point2(10, 10), Point2(50, 50), 1, WHITE, WHITE);
  EXPECT_EQ(quads(), 12 + 13);
}

TEST_F(AaTest, InversePolygonsTileTheRectangleAroundThePolygon)
{
  begin();
  // Counter-clockwise on the screen from the leftmost point along the lower side, with a pocket in it.
  const Tab<Point2> poly = pts({Point2(20, 50), Point2(40, 80), Point2(50, 60), Point2(60, 80), Point2(80, 50), Point2(50, 20)});
  // The shoelace sum, whose sign depends on the winding. For these points it is -1900, so the
  // expected coverage is 10000 - 1900 = 8100.
  double area = 0;
  for (int i = 0; i < 6; i++)
  {
    const Point2 &a = poly[i], &b = poly[(i + 1) % 6];
    area += (a.x * b.y - b.x * a.y) / 2.0;
  }
  ctx->render_inverse_poly(poly, WHITE, Point2(0, 0), Point2(100, 100));
  EXPECT_NEAR(coverage(), 100.0 * 100 - fabs(area), 0.5);

  // Wholly outside the visible area: the rectangle alone.
  next();
  const Tab<Point2> far = pts({Point2(-500, -500), Point2(-400, -450), Point2(-400, -550)});
  ctx->render_inverse_poly(far, WHITE, Point2(0, 0), Point2(100, 100));
  // The polygon cuts nothing out, so one quad has to cover the full 100 x 100.
  ASSERT_EQ(quads(), 1);
  EXPECT_NEAR(coverage(), 100.0 * 100, 1e-6);
}

// A mesh of s steps has 8 * s + 12 vertices and 12 * s + 18 triangles: 44 and 66 for s = 4, 108
// and 162 for s = 12. The rows also pin the range from 4 steps, reached with zero or negative
// sizes, to 32 for a smoothing of 100.
TEST_F(AaTest, SmoothRoundRectanglesAreOneMeshOfTheStatedSize)
{
  struct Case
  {
    float radius, smooth;
    int steps;
  } cases[] = {{0, 0, 4}, {-3, -1, 4}, {10, 20, 12}, {5, 100, 32}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.steps);
    next();
    const size_t elems = ctx->renderer->elems.size();
    ctx->render_smooth_round_rect(Point2(100, 100), Point2(200, 150), c.radius, c.smooth, WHITE);
    ASSERT_EQ(ctx->renderer->elems.size(), elems + 1);
    EXPECT_EQ(ctx->renderer->elems.back().primCount, 12 * c.steps + 18);
    ASSERT_EQ(used(), 8 * c.steps + 12);
    const GuiVertex *v = (const GuiVertex *)buf().vertices + base;
    // Negative radius and smoothing count as 0, so the mesh may then exceed the rectangle only by
    // the rounding of a position.
    const float reach = fmaxf(fmaxf(c.radius, c.smooth), 0.f);
    for (int i = 0; i < used(); i++)
    {
      EXPECT_EQ(v[i].tc1u, 1);
      EXPECT_EQ(v[i].tc1v, 1);
      EXPECT_GE(v[i].px / 4.f, 100.f - reach - 0.25f);
      EXPECT_LE(v[i].px / 4.f, 200.f + reach + 0.25f);
    }
    EXPECT_TRUE(ctx->drawRawLayer) << "the caller's raw layer is kept";
  }
}

TEST_F(AaTest, QuadShapesCarryTheNoTextureModePair)
{
  begin();
  ctx->set_textures(5, -1, false);
  // A slot that held a textured quad is overwritten whole.
  ctx->render_quad_t(Point2(0, 0), Point2(0, 10), Point2(10, 10), Point2(10, 0), Point2(0, 0), Point2(1, 1));
  // Flushes the textured quad on its own, so that first is the index of the first shape vertex.
  ctx->qCacheFlush(true);
  const int first = used();
  ctx->render_ellipse_aa(Point2(50, 50), Point2(20, 20), 2, WHITE, NONE);
  ctx->render_line_aa(pts({Point2(10, 10), Point2(90, 30)}), false, 2, Point2(0, 0), WHITE);
  ctx->render_rectangle_aa(Point2(10, 10), Point2(50, 50), 1, WHITE, WHITE);
  const GuiVertex *v = verts();
  ASSERT_GT(used(), first);
  EXPECT_EQ(v[0].tc1u, 0) << "the textured quad keeps its own mode";
  for (int i = first; i < used(); i++)
  {
    ASSERT_EQ(v[i].tc1u, 1) << i;
    // The pair 1, 1 goes with drawing without a texture. A stale 0 left from the textured quad in
    // any slot would show up here.
    ASSERT_EQ(v[i].tc1v, 1) << i;
    ASSERT_EQ(v[i].tc0u, 0) << i;
  }
}

TEST_F(AaTest, RoundedShapesTakeTheirFeatherFromTheBlendMode)
{
  const E3DCOLOR red(0x80FF0000u);
  struct Case
  {
    int blend;
    int featherVerts;
    // In mode 1 the feather fades to colour 0 as a whole; in mode 2 it keeps red and drops only
    // the alpha. Mode 0 has no feather.
    uint32_t featherColour;
  } cases[] = {{0, 0, 0}, {1, 1, 0u}, {2, 1, 0x00FF0000u}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.blend);
    next();
    // begin() left a raw layer open. It is ended first, so the box is drawn the way an ordinary
    // caller would draw it.
    ctx->end_raw_layer();
    ctx->set_alpha_blend(c.blend);
    ctx->render_rounded_box(Point2(10, 10), Point2(110, 60), red, NONE, Point4(8, 8, 8, 8), 0);
    ASSERT_GT(used(), 0);
    const GuiVertex *v = (const GuiVertex *)buf().vertices + base;
    int feather = 0, solid = 0;
    for (int i = 0; i < used(); i++)
    {
      if (v[i].color.u == red.u)
        solid++;
      else
      {
        EXPECT_EQ(v[i].color.u, c.featherColour);
        feather++;
      }
    }
    // With a feather there is one outer vertex for each solid one. featherVerts serves only as a
    // flag for that.
    EXPECT_EQ(feather, c.featherVerts ? solid : 0);
    EXPECT_EQ(ctx->drawList->VtxBuffer.size(), 0) << "the list is drawn and emptied";
  }
}

// Colour 0 is skipped in mode 1 but still drawn in mode 0, so the colour rule depends on the blend
// mode; a width of 0 draws nothing in mode 0.
TEST_F(AaTest, RoundedFramesAndBordersFollowTheirColourAndWidthRules)
{
  struct Case
  {
    const char *name;
    int blend;
    std::function<void(GuiContext &)> draw;
    bool drawn;
  } cases[] = {
      {"frame of width 0 in mode 0", 0,
       [](GuiContext &c) { c.render_rounded_frame(Point2(10, 10), Point2(60, 60), WHITE, Point4(4, 4, 4, 4), 0); }, false},
      {"frame of colour 0 in mode 1", 1,
       [](GuiContext &c) { c.render_rounded_frame(Point2(10, 10), Point2(60, 60), NONE, Point4(4, 4, 4, 4), 2); }, false},
      {"frame of colour 0 in mode 0", 0,
       [](GuiContext &c) { c.render_rounded_frame(Point2(10, 10), Point2(60, 60), NONE, Point4(4, 4, 4, 4), 2); }, true},
      {"inverted box", 1,
       [](GuiContext &c) { c.render_rounded_box(Point2(60, 10), Point2(10, 60), WHITE, WHITE, Point4(4, 4, 4, 4), 2); }, false},
      {"box outside the viewport", 1,
       [](GuiContext &c) { c.render_rounded_box(Point2(-90, 10), Point2(-10, 60), WHITE, WHITE, Point4(4, 4, 4, 4), 2); },
       false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    next();
    ctx->end_raw_layer();
    ctx->set_alpha_blend(c.blend);
    c.draw(*ctx);
    EXPECT_EQ(used() > 0, c.drawn);
  }

  // In mode 1 a border of colour 0 leaves only the fill, whatever its width.
  next();
  ctx->end_raw_layer();
  ctx->set_alpha_blend(1);
  ctx->render_rounded_box(Point2(10, 10), Point2(60, 60), WHITE, NONE, Point4(4, 4, 4, 4), 0);
  // The count with border width 0 is the reference for the same box with width 5. Equal counts
  // mean that no border vertices were added.
  const int fillOnly = used();
  next();
  ctx->end_raw_layer();
  ctx->set_alpha_blend(1);
  ctx->render_rounded_box(Point2(10, 10), Point2(60, 60), WHITE, NONE, Point4(4, 4, 4, 4), 5);
  EXPECT_EQ(used(), fillOnly);
}

// ---- the draw list through the context

struct DrawListRenderTest : AaTest
{
  // The tests on this fixture open the chunk themselves instead of calling begin(), so no raw
  // layer is active and base stays 0.
  ves_imgui_drawlist::ImDrawList &dl() { return *ctx->drawList; }
};

TEST_F(DrawListRenderTest, WholeTrianglesAreDrawnAndTheListIsEmptiedAfterwards)
{
  ASSERT_GE(ctx->beginChunk(), 0);
  dl().AddRectFilled(Point2(0, 0), Point2(10, 10), 0xFFFFFFFFu, Point4(0, 0, 0, 0), 0);
  // The rectangle brings 4 vertices and 6 indices. With one index more the list has 7, and 7 / 3
  // leaves two whole triangles to draw.
  dl().PrimReserve(1, 0); // a stray seventh index
  dl().IdxBuffer[6] = 0;
  const size_t elems = ctx->renderer->elems.size();
  ctx->render_imgui_list();
  ASSERT_EQ(ctx->renderer->elems.size(), elems + 1);
  EXPECT_EQ(ctx->renderer->elems.back().primCount, 2);
  EXPECT_EQ(ctx->renderer->elems.back().command, DrawElem::TRIANGLES);
  EXPECT_EQ(dl().VtxBuffer.size(), 0);
  // The emptied list keeps one command without elements, ready for the next shapes to be added to.
  ASSERT_EQ(dl().CmdBuffer.size(), 1);
  EXPECT_EQ(dl().CmdBuffer[0].ElemCount, 0u);
  EXPECT_FALSE(ctx->drawRawLayer);

  // An empty list draws nothing.
  ctx->render_imgui_list();
  EXPECT_EQ(ctx->renderer->elems.size(), elems + 1);
  EXPECT_EQ(dl().CmdBuffer.size(), 1);
}

TEST_F(DrawListRenderTest, AFullBufferLogsDrawsNothingAndStillEmptiesTheList)
{
  // Room for 4 quads is 16 vertices, while the eight rectangles below need 32, so the list cannot
  // fit.
  ASSERT_TRUE(ctx->createBuffer(1, &shader, 4, 0, "small"));
  ASSERT_GE(ctx->beginChunk(), 0);
  ctx->setBuffer(1);
  for (int i = 0; i < 8; i++) dl().AddRectFilled(Point2(i, 0), Point2(i + 1, 10), 0xFFFFFFFFu, Point4(0, 0, 0, 0), 0);
  const size_t elems = ctx->renderer->elems.size();
  ctx->render_imgui_list();
  EXPECT_EQ(ctx->renderer->elems.size(), elems);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "vertex buffer fullfilled"), 1);
  // The list is emptied although nothing was drawn; otherwise the same shapes would pile up and
  // overflow again on the next call.
  EXPECT_EQ(dl().VtxBuffer.size(), 0);
  EXPECT_EQ(dl().IdxBuffer.size(), 0);
}

TEST_F(DrawListRenderTest, EachCommandKeepsItsClipRectangleAndTexture)
{
  ASSERT_GE(ctx->beginChunk(), 0);
  ctx->set_textures(9, -1, false);
  // The clip rectangle is given by its corners but recorded as a viewport of origin and size: (10,
  // 20)-(30, 50) becomes 10, 20, 20, 30.
  dl().PushClipRect(Point2(10, 20), Point2(30, 50));
  dl().AddImage(4, Point2(0, 0), Point2(100, 100), Point2(0, 0), Point2(1, 1), 0xFFFFFFFFu);
  dl().PopClipRect();
  dl().AddRectFilled(Point2(0, 0), Point2(100, 100), 0xFF00FF00u, Point4(0, 0, 0, 0), 0);
  const size_t elems = ctx->renderer->elems.size();
  ctx->render_imgui_list();
  const std::vector<DrawElem> &e = ctx->renderer->elems;
  ASSERT_EQ(e.size(), elems + 2);
  const DrawElem &img = e[elems], &box = e[elems + 1];
  EXPECT_EQ(ctx->renderer->guiStates[img.guiState].params.texId, 4);
  EXPECT_EQ(ctx->renderer->viewports[img.viewport], Point4(10, 20, 20, 30));
  // The plain rectangle is drawn without a texture even though the context has texture 9 set.
  EXPECT_EQ(ctx->renderer->guiStates[box.guiState].params.texId, -1);
  EXPECT_EQ(ctx->renderer->viewports[box.viewport], Point4(0, 0, 512, 512));
  // Vertex modes follow the command's texture, and the context's own texture comes back.
  const GuiVertex *v = (const GuiVertex *)buf().vertices + base;
  EXPECT_EQ(v[0].tc1u, 0);
  // The image takes the first 4 vertices, so index 4 is the first vertex of the plain rectangle.
  EXPECT_EQ(v[4].tc1u, 1);
  EXPECT_EQ(ctx->state.params.texId, 9);
  EXPECT_EQ(ctx->texMode[0], 0);
  EXPECT_EQ(ctx->get_viewport().rightBottom, Point2(512, 512));
}
} // namespace

namespace
{
// 12-byte vertices: position, colour and texture coordinates, no mode pair.
struct NarrowShader final : GuiShader
{
  void channels(const CompiledShaderChannelId *&out, int &count) override
  {
    out = stdgui_channels;
    // Stopping after three of the shared channels leaves out the mode pair, which makes the stride
    // differ from the size of GuiVertex.
    count = 3;
  }
  void link() override {}
  void cleanup() override {}
  void setStates(const float *, const GuiState &, const ExtState *, bool, bool, bool, ShaderMaterial *, ScriptedShaderElement *,
                 int, int) override
  {
  }
};

TEST_F(DrawListRenderTest, MeshesOfGuiVerticesAreNotCopiedIntoBuffersOfAnotherFormat)
{
  NarrowShader narrow;
  ASSERT_TRUE(ctx->createBuffer(1, &narrow, 64, 256, "narrow"));
  ASSERT_GE(ctx->beginChunk(), 0);
  ctx->setBuffer(1);
  const size_t elems = ctx->renderer->elems.size();
  dl().AddRectFilled(Point2(0, 0), Point2(10, 10), 0xFFFFFFFFu, Point4(0, 0, 0, 0), 0);
  ctx->render_imgui_list();
  ctx->render_smooth_round_rect(Point2(10, 10), Point2(50, 50), 4, 8, WHITE);
  EXPECT_EQ(ctx->renderer->elems.size(), elems);
  EXPECT_EQ(ctx->renderer->buffers[1].vUsed, 0);
  EXPECT_EQ(dl().VtxBuffer.size(), 0) << "the list is emptied all the same";
  // One assert for each refused mesh: the draw list and the round rectangle.
  EXPECT_EQ(CheckCapture::asserts.size(), 2u);
  // The narrow shader is a local and is gone by the time TearDown ends the chunk, so its buffer
  // must not be the current one then.
  ctx->setBuffer(0);
}
} // namespace
