// The transform state against a double-precision reference: products, the view-to-model inverse, the
// perspective round trips and the flags that make derived matrices lazy.
#include <drv3d/frameStateTM.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <math.h>

using vesta_test::CheckCapture;

namespace
{
using D4 = TMatrix4D;

// Every float is exact as a double, so the reference starts from the very numbers given to the
// state and differs only by the state's own rounding.
D4 to_d(const TMatrix4 &m)
{
  D4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = m.m[i][j];
  return r;
}
// Row by column, for row vectors: mul(a, b) applies a first and b second, which is why world *
// view is written in that order.
D4 mul(const D4 &a, const D4 &b)
{
  D4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
    {
      r.m[i][j] = 0;
      for (int k = 0; k < 4; ++k)
        r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  return r;
}
// Inverse of a 4 x 4 by Gauss-Jordan with pivoting.
D4 inverse(const D4 &in)
{
  // The left half holds the input and the right half the identity. The row steps that turn the
  // left half into the identity turn the right half into the inverse.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      a[i][j] = j < 4 ? in.m[i][j] : (j - 4 == i ? 1 : 0);
  for (int c = 0; c < 4; ++c)
  {
    // The largest element at or below the diagonal becomes the pivot. A quarter turn has 0 on its
    // diagonal, and dividing by that would spoil the whole row. A singular input still ends in a
    // division by 0, so callers pass invertible matrices.
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (fabs(a[r][c]) > fabs(a[p][c]))
        p = r;
    for (int j = 0; j < 8; ++j)
      std::swap(a[c][j], a[p][j]);
    // Copied first, because the loop overwrites a[c][c] with 1 on its way and the later columns
    // would then be divided by 1.
    const double d = a[c][c];
    for (int j = 0; j < 8; ++j)
      a[c][j] /= d;
    for (int r = 0; r < 4; ++r)
      if (r != c)
      {
        // Also copied first: the step at j == c turns a[r][c] into 0, and the rest of the row
        // still needs the old factor.
        const double f = a[r][c];
        for (int j = 0; j < 8; ++j)
          a[r][j] -= f * a[c][j];
      }
  }
  D4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a[i][j + 4];
  return r;
}

// Within 1e-5 of the reference, relative to the reference matrix's largest element.
testing::AssertionResult near(const TMatrix4 &got, const D4 &want, double tol = 1e-5)
{
  // The tiny start keeps the tolerance above zero for a reference of all zeros.
  double scale = 1e-30;
  for (auto &row : want.m)
    for (double v : row)
      scale = std::max(scale, fabs(v));
  // One tolerance serves all sixteen elements: with a translation of 100 in the reference,
  // rotation elements may be off by 0.001 too.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (fabs(got.m[i][j] - want.m[i][j]) > tol * scale)
        return testing::AssertionFailure() << "[" << i << "][" << j << "] " << got.m[i][j] << " vs " << want.m[i][j];
  return testing::AssertionSuccess();
}

// Turns about x, then y, then z. The scale s enters only the upper 3 x 3, so the translation in
// row 3 is taken as given, and column 3 stays 0, 0, 0, 1.
TMatrix4 rotation_translation(double ax, double ay, double az, double s, double tx, double ty, double tz)
{
  const double cx = cos(ax), sx = sin(ax), cy = cos(ay), sy = sin(ay), cz = cos(az), sz = sin(az);
  D4 rx = {{{1, 0, 0, 0}, {0, cx, sx, 0}, {0, -sx, cx, 0}, {0, 0, 0, 1}}};
  D4 ry = {{{cy, 0, -sy, 0}, {0, 1, 0, 0}, {sy, 0, cy, 0}, {0, 0, 0, 1}}};
  D4 rz = {{{cz, sz, 0, 0}, {-sz, cz, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  D4 r = mul(mul(rx, ry), rz);
  TMatrix4 out;
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
      out.m[i][j] = (float)(r.m[i][j] * s);
    out.m[i][3] = 0;
  }
  out.m[3][0] = (float)tx, out.m[3][1] = (float)ty, out.m[3][2] = (float)tz, out.m[3][3] = 1;
  return out;
}

struct Transforms : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  FrameStateTM fs;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    vgs_assertion_handler = &CheckCapture::onAssert;
  }
  void TearDown() override { hooks.restore(); }
};
} // namespace

TEST_F(Transforms, ProductsAndTheViewToModelInverseMatchTheReference)
{
  const struct
  {
    // The first row has plain rotations and an identity projection; the second scales by 3.5 and
    // 0.5, so an inverse taken as a mere transpose would fail there.
    TMatrix4 world, view, proj;
  } cases[] = {
    {rotation_translation(0.3, -1.1, 2.0, 1.0, 5, -2, 7), rotation_translation(-0.7, 0.4, 0.1, 1.0, -3, 1, 20),
      rotation_translation(0, 0, 0, 1.0, 0, 0, 0)},
    {rotation_translation(1.2, 0.2, -0.5, 3.5, 100, 50, -25), rotation_translation(0.05, 2.9, -1.3, 0.5, 0.25, -8, 3),
      rotation_translation(0.5, 0.5, 0.5, 2.0, 1, 2, 3)},
  };
  for (const auto &c : cases)
  {
    // A fresh state per row, so that no matrix or valid flag of the previous row can answer for
    // this one.
    fs = FrameStateTM();
    fs.settm(TM_WORLD, &c.world);
    fs.settm(TM_VIEW, &c.view);
    fs.settm(TM_PROJ, &c.proj);
    const D4 wv = mul(to_d(c.world), to_d(c.view));
    TMatrix4 got;
    fs.gettm(TM_LOCAL2VIEW, &got);
    EXPECT_TRUE(near(got, wv));
    TMatrix4 glob;
    float abs[4];
    fs.getglobtm(glob, abs);
    const D4 g = mul(wv, to_d(c.proj));
    EXPECT_TRUE(near(glob, g));
    // Entry j adds the absolute values of column j over rows 0 to 2; the translation in row 3 does
    // not take part. The tolerance grows with the value.
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(abs[j], fabs(g.m[0][j]) + fabs(g.m[1][j]) + fabs(g.m[2][j]), 1e-4 * (fabs(abs[j]) + 1));

    // View to model: the inverse of world * view's rotation part, with the view's position only.
    D4 w3 = to_d(c.world), v3 = to_d(c.view);
    // Both matrices lose column 3 and the world loses its position as well; the view's row 3 is
    // still needed for t below.
    for (int i = 0; i < 3; ++i)
      w3.m[3][i] = w3.m[i][3] = v3.m[i][3] = 0;
    w3.m[3][3] = v3.m[3][3] = 1;
    const double t[3] = {v3.m[3][0], v3.m[3][1], v3.m[3][2]};
    v3.m[3][0] = v3.m[3][1] = v3.m[3][2] = 0;
    D4 want = inverse(mul(w3, v3));
    // A view point is p * R + t for row vectors, so the way back is (p - t) * inverse(R), whose
    // constant part is -t * inverse(R). The world's position never enters.
    for (int j = 0; j < 3; ++j)
      want.m[3][j] = -(t[0] * want.m[0][j] + t[1] * want.m[1][j] + t[2] * want.m[2][j]);
    // Column 3 is zero in all four rows, the corner included, where a full inverse would have 1.
    for (int i = 0; i < 4; ++i)
      want.m[i][3] = 0;
    fs.gettm(TM_VIEW2LOCAL, &got);
    EXPECT_TRUE(near(got, want));

    // A world with another position gives the same row 3.
    TMatrix4 moved = c.world;
    // Moving the world by 40 must not matter, so the second result is compared exactly and not
    // within a tolerance.
    moved.m[3][0] += 40;
    fs.settm(TM_WORLD, &moved);
    TMatrix4 again;
    fs.gettm(TM_VIEW2LOCAL, &again);
    EXPECT_EQ(again, got);
  }
}

TEST_F(Transforms, SlotFiveIsTheIdentityAndBadNumbersAreReported)
{
  // A zero world and a zero output make sure that the identity read from slot 5 comes neither from
  // the world nor from an untouched m.
  fs.settm(TM_WORLD, &TMatrix4::ZERO);
  TMatrix4 m = TMatrix4::ZERO;
  fs.gettm(5, &m);
  EXPECT_EQ(m, TMatrix4::IDENT);
  // Slot 3 cannot be set, yet the call returns true; the assertion is the only sign. The count of
  // one also shows that reading slot 5 raised none.
  EXPECT_TRUE(fs.settm(3, &TMatrix4::ZERO));
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "0");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "settm(3) is not allowed");
  CheckCapture::clear();
  // 5 passed and 6 fails, so 6 is the first number out of range. The condition compares as
  // unsigned, which makes a negative number fail as well.
  fs.gettm(6, &m);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "(uint32_t)which < TM__NUM");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "gettm(6)");
  CheckCapture::clear();
  // The casts select the pointer overloads. Each null raises its own assertion and the call
  // returns, so both are counted.
  fs.settm(TM_VIEW, (const TMatrix4 *)nullptr);
  fs.gettm(TM_VIEW, (TMatrix4 *)nullptr);
  ASSERT_EQ(CheckCapture::asserts.size(), 2u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "m");
  EXPECT_EQ(CheckCapture::asserts[1].cond, "out_m");
}

TEST_F(Transforms, TheIdentityWorldIsRecognisedByItsAddress)
{
  // Equal in value to the identity but at another address, which is what decides below.
  TMatrix4 copy = TMatrix4::IDENT;
  EXPECT_TRUE(fs.flags & FrameStateTM::F_WORLD_IDENT);
  TMatrix4 glob;
  // The product is made on request and then marked valid; the flags that follow show which calls
  // throw it away.
  fs.getglobtm(glob);
  ASSERT_TRUE(fs.flags & FrameStateTM::F_GLOBTM_VALID);
  fs.settm(TM_WORLD, &TMatrix4::IDENT);
  EXPECT_TRUE(fs.flags & FrameStateTM::F_GLOBTM_VALID) << "already the identity: nothing changes";
  fs.settm(TM_WORLD, &copy);
  EXPECT_FALSE(fs.flags & FrameStateTM::F_WORLD_IDENT) << "an equal matrix elsewhere is copied";
  EXPECT_FALSE(fs.flags & FrameStateTM::F_GLOBTM_VALID);
  // The flag returns with the address, but the product stays invalid, since the copy set before
  // had already dropped it.
  fs.settm(TM_WORLD, &TMatrix4::IDENT);
  EXPECT_TRUE(fs.flags & FrameStateTM::F_WORLD_IDENT);
  EXPECT_FALSE(fs.flags & FrameStateTM::F_GLOBTM_VALID);
  fs.settm(TM_WORLD, TMatrix::IDENT);
  EXPECT_TRUE(fs.flags & FrameStateTM::F_WORLD_IDENT);
  // A single changed element makes this an ordinary world; read back as a 4 x 4 it keeps the 2 and
  // has 1 in the corner.
  TMatrix t = TMatrix::IDENT;
  t.m[3][1] = 2;
  fs.settm(TM_WORLD, t);
  EXPECT_FALSE(fs.flags & FrameStateTM::F_WORLD_IDENT);
  TMatrix4 w;
  fs.gettm(TM_WORLD, &w);
  EXPECT_EQ(w.m[3][1], 2.f);
  EXPECT_EQ(w.m[3][3], 1.f);
}

TEST_F(Transforms, PerspectiveRoundTrips)
{
  const struct
  {
    Driver3dPerspective p;
  } rows[] = {{{1.5f, 2.0f, 0.1f, 1000.f, 0, 0}}, {{0.75f, 1.3333f, 2.f, 50.f, 0, 0}}, {{1.f, 1.f, 0.5f, 5000.f, 0.25f, -0.125f}}};
  for (const auto &r : rows)
  {
    fs = FrameStateTM();
    fs.setpersp(r.p);
    TMatrix4 proj;
    fs.gettm(TM_PROJ, &proj);
    const double zn = r.p.zn, zf = r.p.zf;
    // Depth runs backwards: with zn 2 and zf 50 the two depth elements are -0.041667 and 2.083333,
    // so z = 2 gives 2 / 2 = 1 and z = 50 gives 0. The 1 in row 2 copies z into w.
    const D4 want = {{{r.p.wk, 0, 0, 0}, {0, r.p.hk, 0, 0}, {r.p.ox, r.p.oy, zn / (zn - zf), 1}, {0, 0, zn * zf / (zf - zn), 0}}};
    EXPECT_TRUE(near(proj, want));
    Driver3dPerspective back;
    ASSERT_TRUE(fs.getpersp(back));
    EXPECT_EQ(back.ox, r.p.ox);
    EXPECT_EQ(back.oy, r.p.oy);
    EXPECT_EQ(back.zn, r.p.zn);

    // The same matrix through settm: derived, only without offsets.
    fs.settm(TM_PROJ, &proj);
    // The nines show whether a refused call wrote anything.
    Driver3dPerspective derived = {9, 9, 9, 9, 9, 9};
    const bool zeroOffsets = r.p.ox == 0 && r.p.oy == 0;
    EXPECT_EQ(fs.getpersp(derived), zeroOffsets);
    if (zeroOffsets)
    {
      EXPECT_EQ(derived.wk, r.p.wk);
      EXPECT_EQ(derived.hk, r.p.hk);
      EXPECT_NEAR(derived.zn, zn, 1e-5 * zn);
      // The far plane gets ten times the slack of the near one: for zf 1000 that is 0.1.
      EXPECT_NEAR(derived.zf, zf, 1e-5 * zf * 10);
      EXPECT_EQ(derived.ox, 0.f);
      EXPECT_EQ(derived.oy, 0.f);
    }
    else
      EXPECT_EQ(derived.wk, 9.f) << "left untouched";
  }
  // Everything here has the form of a perspective except the 0.01 in row 2, so that element alone
  // causes the refusal.
  TMatrix4 skew = TMatrix4::IDENT;
  skew.m[2][2] = 0.5f;
  skew.m[2][3] = 1;
  skew.m[3][2] = -0.3f;
  skew.m[3][3] = 0;
  skew.m[2][0] = 0.01f;
  fs.settm(TM_PROJ, &skew);
  Driver3dPerspective p;
  EXPECT_FALSE(fs.getpersp(p)) << "a row 2 x";
}

TEST_F(Transforms, ASetGlobtmStandsUntilAnInputChanges)
{
  const TMatrix4 view = rotation_translation(0.2, 0.3, 0.4, 1, 1, 2, 3);
  fs.settm(TM_VIEW, &view);
  TMatrix4 g = rotation_translation(1, 2, 3, 2, 4, 5, 6);
  // The given product wins over world, view and projection, although the view set before would
  // lead to another one, and the absolute sums follow it.
  fs.setglobtm(g);
  TMatrix4 got;
  float abs[4];
  fs.getglobtm(got, abs);
  EXPECT_EQ(got, g);
  EXPECT_FLOAT_EQ(abs[0], fabsf(g.m[0][0]) + fabsf(g.m[1][0]) + fabsf(g.m[2][0]));
  // Setting the same view again counts as a change. World and projection are still the identity,
  // so the new product is the view itself.
  fs.settm(TM_VIEW, &view);
  fs.getglobtm(got);
  EXPECT_TRUE(near(got, to_d(view)));
}
