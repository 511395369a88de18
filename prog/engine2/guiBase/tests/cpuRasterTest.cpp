// The CPU rasteriser that GUI pixel tests compare with: coverage by the top-left rule, interpolation,
// texture sampling and blending.
#include <vestaTest/cpuRaster.h>

#include <gtest/gtest.h>

using vesta_test::CpuRaster;

namespace
{
// How many times each pixel was covered, through additive blending of 1/255.
std::vector<int> coverage(const CpuRaster &r)
{
  std::vector<int> c;
  for (uint32_t p : r.px) c.push_back(int(p & 0xFF));
  return c;
}
const CpuRaster::Colour ONE_STEP{1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f};
} // namespace

TEST(CpuRaster, SharedEdgesCoverEachPixelOnceAtAnyOrientation)
{
  // A fan of triangles around a centre off the pixel grid, in both windings: every pixel inside the hull is
  // covered exactly once, none twice.
  for (bool ccw : {false, true})
  {
    CpuRaster r(32, 32);
    const float cx = 16.3f, cy = 15.7f;
    const int n = 12;
    for (int i = 0; i < n; i++)
    {
      float a0 = 6.2831853f * i / n, a1 = 6.2831853f * (i + 1) / n;
      CpuRaster::Vertex c{cx, cy, ONE_STEP}, p0{cx + 12 * cosf(a0), cy + 12 * sinf(a0), ONE_STEP},
          p1{cx + 12 * cosf(a1), cy + 12 * sinf(a1), ONE_STEP};
      if (ccw)
        r.triangle(c, p1, p0, nullptr, CpuRaster::ADDITIVE);
      else
        r.triangle(c, p0, p1, nullptr, CpuRaster::ADDITIVE);
    }
    for (int v : coverage(r)) EXPECT_LE(v, 1);
    EXPECT_EQ(r.at(16, 16) & 0xFF, 1u);
    EXPECT_EQ(r.at(16, 5) & 0xFF, 1u);
  }
}

TEST(CpuRaster, RectanglesFollowTheTopLeftRule)
{
  struct Case
  {
    float x0, y0, x1, y1;
    int px0, py0, px1, py1; // covered pixels [px0, px1) x [py0, py1)
  } cases[] = {
      {2, 2, 6, 5, 2, 2, 6, 5},                 // integer edges: the left and top rows in, the right and bottom out
      {2.25f, 2.25f, 6.25f, 5.25f, 2, 2, 6, 5}, // centres at .5 still inside
      {2.5f, 2.5f, 6.5f, 5.5f, 2, 2, 6, 5},     // a centre on a left or top edge is in, on a right or bottom one out
      {2.75f, 2.75f, 6.75f, 5.75f, 3, 3, 7, 6},
      {3, 3, 3.4f, 8, 3, 3, 3, 8}, // narrower than a pixel and away from centres: nothing
  };
  for (const Case &c : cases)
  {
    CpuRaster r(10, 10);
    r.rect(c.x0, c.y0, c.x1, c.y1, CpuRaster::Colour{1, 1, 1, 1});
    CpuRaster want(10, 10);
    for (int y = c.py0; y < c.py1; y++)
      for (int x = c.px0; x < c.px1; x++) want.px[size_t(y) * 10 + x] = 0xFFFFFFFFu;
    EXPECT_EQ(want.compare(r.px), "") << c.x0 << "," << c.y0;
  }
}

TEST(CpuRaster, ColoursAreInterpolatedAndTexturesSampled)
{
  CpuRaster r(4, 1);
  // Red to blue across four pixels: centres at 1/8, 3/8, 5/8, 7/8.
  r.quad({0, 0, {1, 0, 0, 1}}, {4, 0, {0, 0, 1, 1}}, {4, 1, {0, 0, 1, 1}}, {0, 1, {1, 0, 0, 1}});
  EXPECT_EQ(r.at(0, 0), CpuRaster::pack({0.875f, 0, 0.125f, 1}));
  EXPECT_EQ(r.at(3, 0), CpuRaster::pack({0.125f, 0, 0.875f, 1}));

  CpuRaster::Texture t = CpuRaster::Texture::checker(4, 4, 2, 0xFFFF0000u, 0xFF0000FFu);
  EXPECT_EQ(t.texels[0], 0xFFFF0000u);
  EXPECT_EQ(t.texels[2], 0xFF0000FFu);
  CpuRaster s(8, 8);
  s.rect(0, 0, 8, 8, {1, 1, 1, 1}, &t);
  EXPECT_EQ(s.at(0, 0), 0xFFFF0000u);
  EXPECT_EQ(s.at(3, 3), 0xFFFF0000u);
  EXPECT_EQ(s.at(4, 0), 0xFF0000FFu);
  // Bilinear between the two colours at a cell border; at texel centres it is the texel.
  t.bilinear = true;
  EXPECT_NEAR(s.sample(t, 0.5f, 0.125f).r, 0.5f, 1e-6);
  EXPECT_NEAR(s.sample(t, 0.125f, 0.125f).r, 1.f, 1e-6);
  t.wrap = true;
  EXPECT_NEAR(s.sample(t, 0.0f, 0.125f).r, 0.5f, 1e-6) << "wrapped to the far column";
}

TEST(CpuRaster, BlendModes)
{
  const uint32_t dst = 0x80204060u;
  const CpuRaster::Colour src{1, 0, 0, 0.5f};
  struct Case
  {
    CpuRaster::Blend mode;
    uint32_t want;
  } cases[] = {
      {CpuRaster::OPAQUE, 0x80FF0000u},        {CpuRaster::ALPHA, 0x80902030u}, // colour mixed by alpha, alpha the source's
      {CpuRaster::ALPHA_ALPHA, 0x80902030u},                                    // 0.5 * 0.5 + 0.502 * 0.5
      {CpuRaster::PREMULTIPLIED, 0xC0FF2030u}, {CpuRaster::ADDITIVE, 0xFFFF4060u},
  };
  for (const Case &c : cases)
  {
    CpuRaster r(1, 1, dst);
    r.rect(0, 0, 1, 1, src, nullptr, c.mode);
    EXPECT_EQ(r.at(0, 0), c.want) << c.mode;
  }
}

TEST(CpuRaster, ClipAndCompare)
{
  CpuRaster r(8, 8);
  r.setClip(2, 2, 4, 4);
  r.rect(0, 0, 8, 8, {1, 1, 1, 1});
  int covered = 0;
  for (uint32_t p : r.px) covered += p != 0;
  EXPECT_EQ(covered, 4);
  std::vector<uint32_t> got = r.px;
  got[0] = 0x01000000u;
  EXPECT_EQ(r.compare(got, 1), "");
  EXPECT_NE(r.compare(got, 0), "");
}
