// Draw-list shapes: rectangles with per-corner rounding, thin borders, the inset of borders, images and their
// texture scope, circles, and vertex shading.
#include <gui/ves_imgui_drawlist.h>

#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <math.h>
#include <functional>
#include <vector>

using namespace ves_imgui_drawlist;

namespace
{
constexpr uint32_t WHITE = 0xFFFFFFFFu, RED = 0xFFFF0000u;
constexpr uint32_t MASK_ALPHA = 0xFF000000u, MASK_ALL = 0xFFFFFFFFu;

struct Shapes : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  ImDrawList dl{midmem};
  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    dl.Clear();
  }
  void TearDown() override { hooks.restore(); }

  int countColour(uint32_t c) const
  {
    int n = 0;
    for (const ImDrawVert &v : dl.VtxBuffer) n += v.col == c;
    return n;
  }
  void bounds(Point2 &lo, Point2 &hi) const
  {
    lo = Point2(1e9f, 1e9f), hi = Point2(-1e9f, -1e9f);
    for (const ImDrawVert &v : dl.VtxBuffer)
    {
      lo = Point2(fminf(lo.x, v.pos.x), fminf(lo.y, v.pos.y));
      hi = Point2(fmaxf(hi.x, v.pos.x), fmaxf(hi.y, v.pos.y));
    }
  }
  void expectConsistent() const
  {
    int64_t elems = 0;
    for (const ImDrawCmd &c : dl.CmdBuffer) elems += c.ElemCount;
    EXPECT_EQ(elems, dl.IdxBuffer.size());
    EXPECT_EQ((int64_t)dl._VtxCurrentIdx, dl.VtxBuffer.size());
    for (ImDrawIdx i : dl.IdxBuffer) ASSERT_LT((int64_t)i, dl.VtxBuffer.size());
    EXPECT_EQ(dl._Path.size(), 0) << "every shape consumes its path";
  }
};

TEST_F(Shapes, FilledRectanglesArePlainQuadsWithoutRadiiAndFeatheredPolygonsWithThem)
{
  // No radius: one quad whatever the mask.
  dl.AddRectFilled(Point2(0, 0), Point2(100, 50), RED, Point4(0, 0, 0, 0), MASK_ALL);
  expectConsistent();
  ASSERT_EQ(dl.VtxBuffer.size(), 4);
  EXPECT_EQ(dl.IdxBuffer.size(), 6);
  EXPECT_EQ(countColour(RED), 4);

  // One rounded corner: a 14-segment curve (15 points) and three corner points, each point with a feather
  // vertex of colour 0 under the full mask.
  dl.Clear();
  dl.AddRectFilled(Point2(0, 0), Point2(100, 50), RED, Point4(5, 0, 0, 0), MASK_ALL);
  expectConsistent();
  EXPECT_EQ(dl.VtxBuffer.size(), 2 * 18);
  EXPECT_EQ(countColour(RED), 18);
  EXPECT_EQ(countColour(0), 18);
}

TEST_F(Shapes, ThinBordersFadeTheirColourByTheThickness)
{
  struct Case
  {
    uint32_t col, mask, expect;
  } cases[] = {
      {WHITE, MASK_ALL, 0x80808080u},   // every channel halved and rounded
      {WHITE, MASK_ALPHA, 0x80FFFFFFu}, // only the alpha
      {WHITE, 0u, WHITE},               // without a feather the stroke just becomes 1 unit wide
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.mask);
    dl.Clear();
    dl.AddRect(Point2(0, 0), Point2(100, 50), c.col, Point4(0, 0, 0, 0), 0.5f, c.mask);
    expectConsistent();
    ASSERT_GT(dl.VtxBuffer.size(), 0);
    EXPECT_GT(countColour(c.expect), 0);
    const int feather = c.mask ? countColour(c.expect & ~c.mask) : 0;
    EXPECT_EQ(countColour(c.expect) + feather, (int)dl.VtxBuffer.size());
  }
}

TEST_F(Shapes, BordersKeepTheirStrokeInsideTheRectangle)
{
  // A 4-unit border follows the path (2, 2)-(98, 48): without a feather its quads reach exactly the edges.
  const std::function<void(ImDrawList &)> draws[] = {
      [](ImDrawList &l) { l.AddRect(Point2(0, 0), Point2(100, 50), RED, Point4(0, 0, 0, 0), 4.f, 0); },
      [](ImDrawList &l) { l.AddRectFilledBordered(Point2(0, 0), Point2(100, 50), RED, WHITE, Point4(0, 0, 0, 0), 4.f, 0); },
  };
  for (size_t i = 0; i < 2; i++)
  {
    SCOPED_TRACE(i);
    dl.Clear();
    draws[i](dl);
    expectConsistent();
    Point2 lo, hi;
    bounds(lo, hi);
    EXPECT_EQ(lo, Point2(0, 0));
    EXPECT_EQ(hi, Point2(100, 50));
  }
  // The bordered form fills the inside in the same mesh, from the inner edge of the border.
  EXPECT_EQ(countColour(WHITE), 4);
  for (const ImDrawVert &v : dl.VtxBuffer)
    if (v.col == WHITE)
    {
      EXPECT_TRUE(v.pos.x >= 2 && v.pos.x <= 98 && v.pos.y >= 2 && v.pos.y <= 48) << v.pos.x << "," << v.pos.y;
    }
}

TEST_F(Shapes, MultiColourRectanglesSkipOnlyWhenEveryAlphaIsZero)
{
  dl.AddRectFilledMultiColor(Point2(0, 0), Point2(10, 10), 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu);
  EXPECT_EQ(dl.VtxBuffer.size(), 0);
  EXPECT_EQ(dl.IdxBuffer.size(), 0);
  dl.AddRectFilledMultiColor(Point2(0, 0), Point2(10, 10), 0x00FF0000u, 0x0100FF00u, 0x000000FFu, 0u);
  expectConsistent();
  ASSERT_EQ(dl.VtxBuffer.size(), 4);
  const uint32_t want[4] = {0x00FF0000u, 0x0100FF00u, 0x000000FFu, 0u};
  const Point2 pos[4] = {Point2(0, 0), Point2(10, 0), Point2(10, 10), Point2(0, 10)};
  for (int i = 0; i < 4; i++)
  {
    EXPECT_EQ(dl.VtxBuffer[i].col, want[i]);
    EXPECT_EQ(dl.VtxBuffer[i].pos, pos[i]);
  }
}

TEST_F(Shapes, ImagesGetACommandOnlyWhenTheTextureChanges)
{
  // Another texture: a command of its own, then one with the previous id.
  dl.AddImage(5, Point2(0, 0), Point2(10, 10), Point2(0, 0), Point2(1, 1), WHITE);
  expectConsistent();
  ASSERT_EQ(dl.CmdBuffer.size(), 2);
  EXPECT_EQ(dl.CmdBuffer[0].TextureId, 5);
  EXPECT_EQ(dl.CmdBuffer[0].ElemCount, 6u);
  EXPECT_EQ(dl.CmdBuffer[1].TextureId, -1);
  EXPECT_EQ(dl._TextureIdStack.size(), 0);

  // The same texture already on top: no command added.
  dl.Clear();
  dl.PushTextureID(7);
  dl.AddImage(7, Point2(0, 0), Point2(10, 10), Point2(0, 0), Point2(1, 1), WHITE);
  dl.AddImageRounded(7, Point2(0, 0), Point2(40, 40), Point2(0, 0), Point2(1, 1), WHITE, Point4(8, 8, 8, 8), MASK_ALL);
  expectConsistent();
  ASSERT_EQ(dl.CmdBuffer.size(), 1);
  EXPECT_EQ(dl.CmdBuffer[0].TextureId, 7);
  EXPECT_EQ(dl._TextureIdStack.size(), 1);
}

TEST_F(Shapes, RoundedImagesMapTextureCoordinatesLinearlyAndClampThem)
{
  dl.PushTextureID(3);
  dl.AddImageRounded(3, Point2(10, 20), Point2(50, 100), Point2(0.25f, 0.5f), Point2(0.75f, 1.f), WHITE, Point4(6, 6, 6, 6),
                     MASK_ALL);
  expectConsistent();
  ASSERT_GT(dl.VtxBuffer.size(), 8);
  for (const ImDrawVert &v : dl.VtxBuffer)
  {
    const float u = 0.25f + (v.pos.x - 10.f) / 40.f * 0.5f, w = 0.5f + (v.pos.y - 20.f) / 80.f * 0.5f;
    EXPECT_NEAR(v.uv.x, fminf(fmaxf(u, 0.25f), 0.75f), 1e-6f);
    EXPECT_NEAR(v.uv.y, fminf(fmaxf(w, 0.5f), 1.f), 1e-6f);
  }

  // The mapping form without radii is a quad of origin, origin + across, ... + down.
  dl.Clear();
  dl.AddImageRounded(3, Point2(0, 0), Point2(8, 4), Point2(0.5f, 0.5f), Point2(0.5f, 0), Point2(0, -0.5f), WHITE,
                     Point4(0, 0, 0, 0), MASK_ALL);
  ASSERT_EQ(dl.VtxBuffer.size(), 4);
  const Point2 uv[4] = {Point2(0.5f, 0.5f), Point2(1, 0.5f), Point2(1, 0), Point2(0.5f, 0)};
  for (int i = 0; i < 4; i++) EXPECT_EQ(dl.VtxBuffer[i].uv, uv[i]);
}

TEST_F(Shapes, CirclePointsAreEvenlySpacedAllRound)
{
  // Without a feather each closed segment is one quad p1 +- N, p2 -+ N: its centre line is the chord.
  const int n = 12;
  dl.AddCircle(Point2(50, 50), 20.5f, RED, n, 2.f, 0);
  expectConsistent();
  ASSERT_EQ(dl.VtxBuffer.size(), 4 * n);
  const float chord = 2.f * 20.f * sinf(3.14159265f / n);
  for (int s = 0; s < n; s++)
  {
    const ImDrawVert *q = &dl.VtxBuffer[4 * s];
    const Point2 p1 = (q[0].pos + q[3].pos) * 0.5f, p2 = (q[1].pos + q[2].pos) * 0.5f;
    EXPECT_NEAR(length(p2 - p1), chord, 1e-3f) << "segment " << s;
  }
}

TEST_F(Shapes, GradientsShadeColourBytesAndKeepAlpha)
{
  dl.AddRectFilledMultiColor(Point2(0, 0), Point2(10, 10), 0xFF000000u, 0x80000000u, 0x00FFFFFFu, 0xFF123456u);
  struct Case
  {
    bool premultiply;
    uint32_t want[4];
  } cases[] = {
      // along x from black to white: t = 0 at x 0, 1 at x 10
      {false, {0xFF000000u, 0x80FFFFFFu, 0x00FFFFFFu, 0xFF000000u}},
      {true, {0xFF000000u, 0x80808080u, 0x00000000u, 0xFF000000u}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.premultiply);
    dl.ShadeVertsLinearColorGradientKeepAlpha(0, 4, Point2(0, 0), Point2(10, 0), 0x000000u, 0xFFFFFFu, c.premultiply);
    for (int i = 0; i < 4; i++) EXPECT_EQ(dl.VtxBuffer[i].col, c.want[i]) << i;
  }
  // A range past the list's end is refused rather than written.
  dl.ShadeVertsLinearColorGradientKeepAlpha(0, 5, Point2(0, 0), Point2(10, 0), 0xFF0000u, 0xFF0000u, false);
  EXPECT_EQ(dl.VtxBuffer[0].col, 0xFF000000u);
}
} // namespace
