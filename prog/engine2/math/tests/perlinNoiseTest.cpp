/*
 * Tests gradient noise in one to four dimensions, the tables behind it, and the sums and curves
 * built on it. init_noise fills tables shared by the whole process, so tests that depend on a seed
 * call it first instead of relying on an earlier test. The four-dimensional noise must ignore the
 * seed. Expected values come from properties of the noise, from sums rebuilt out of single noise
 * calls, and from a Python model.
 */
#include <math/perlinNoise.h>
#include <gtest/gtest.h>
#include <math.h>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

using namespace perlin_noise;

static const int SEED = 0x42C5FFB1;

TEST(PerlinNoise, ZeroBeforeTablesAreFilled)
{
  // A filled table holds each value from 0 to 255 once, so any non-zero entry means an earlier
  // test has already called init_noise and the zero checks cannot apply.
  bool filled = false;
  for (int i = 0; i < 256; i++)
    filled |= Perm(i) != 0;
  if (filled)
    GTEST_SKIP() << "tables already filled in this process";
  float p[3] = {0.3f, 1.7f, -2.2f};
  EXPECT_EQ(noise1(0.37f), 0.f);
  EXPECT_EQ(noise2(p), 0.f);
  EXPECT_EQ(noise3(p), 0.f);
}

TEST(PerlinNoise, ZeroOnLatticePoints)
{
  init_noise(SEED);
  for (int x = -3; x <= 3; x++)
    for (int y = -3; y <= 3; y++)
    {
      float p2[2] = {float(x), float(y)};
      // On a lattice point the offset to the nearest corner is 0 and the blend gives that corner
      // full weight, so the result is 0 whatever the gradients are.
      float p3[3] = {float(x), float(y), float(x - y)};
      EXPECT_EQ(noise1(float(x)), 0.f);
      EXPECT_EQ(noise2(p2), 0.f);
      EXPECT_EQ(noise3(p3), 0.f);
      EXPECT_EQ(noise4(float(x), float(y), float(-x), 7.f), 0.f);
    }
  float p[3] = {0.25f, 0.5f, 0.75f};
  // Points between the lattice must not be 0; without this, noise that returned 0 everywhere would
  // pass.
  EXPECT_NE(noise3(p), 0.f);
  EXPECT_NE(noise1(0.3f), 0.f);
}

TEST(PerlinNoise, Noise4DoesNotDependOnTheSeedAndStaysInRange)
{
  init_noise(1);
  float a = noise4(0.3f, 1.6f, -2.7f, 3.1f);
  init_noise(99);
  EXPECT_EQ(noise4(0.3f, 1.6f, -2.7f, 3.1f), a);
  // Corners far from the origin use the whole permutation table.
  for (float v = -300.f; v < 300.f; v += 7.31f)
  {
    float n = noise4(v, v * 0.7f + 255.5f, -v + 254.9f, v * 1.3f + 255.7f);
    EXPECT_LE(fabsf(n), 4.f);
  }
}

TEST(PerlinNoise, TablesRepeatTheirFirstHalf)
{
  init_noise(SEED);
  // The loop reaches index 513. Adding a permutation value and a cell index, each at most 255,
  // gives at most 510, which still lands inside the repeated part without wrapping.
  for (int i = 0; i < 258; i++)
  {
    ASSERT_EQ(perlin_p[256 + i], perlin_p[i]) << i;
    ASSERT_EQ(perlin_g1[256 + i], perlin_g1[i]) << i;
    ASSERT_EQ(perlin_g2[256 + i][1], perlin_g2[i][1]) << i;
    ASSERT_EQ(perlin_g3[256 + i][2], perlin_g3[i][2]) << i;
  }
  bool seen[256] = {};
  for (int i = 0; i < 256; i++)
  {
    // The range check has to stop the test before the value is used as an index into seen. With
    // 256 values in range and each number seen, none can occur twice.
    ASSERT_GE(perlin_p[i], 0);
    ASSERT_LT(perlin_p[i], 256);
    seen[perlin_p[i]] = true;
    // Two- and three-dimensional gradients are stored with unit length.
    EXPECT_NEAR(perlin_g2[i][0] * perlin_g2[i][0] + perlin_g2[i][1] * perlin_g2[i][1], 1.f, 1e-5f) << i;
    EXPECT_NEAR(perlin_g3[i][0] * perlin_g3[i][0] + perlin_g3[i][1] * perlin_g3[i][1] + perlin_g3[i][2] * perlin_g3[i][2],
      1.f, 1e-5f)
      << i;
  }
  for (int i = 0; i < 256; i++)
    EXPECT_TRUE(seen[i]) << i;

  const unsigned char head[] = {151, 160, 137, 91, 90, 15};
  for (int i = 0; i < 6; i++)
  {
    EXPECT_EQ(permutation[i], head[i]);
    EXPECT_EQ(permutation[256 + i], head[i]);
  }
  EXPECT_EQ(permutation[255], 180);
  EXPECT_EQ(permutation[511], 180);
}

// The seeded tables and classic noise against an independent Python rendition.
TEST(PerlinNoise, MatchesIndependentModel)
{
  // SEED must equal the starting value of s in the script below.
  init_noise(SEED);
  char dir[] = "/tmp/perlin_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string py = std::string(dir) + "/model.py", out = std::string(dir) + "/out.txt";
  // The order of draws is part of the contract: for each i one value for g1, two for g2, three for
  // g3, and only then the shuffle from 255 down to 1. Another order consumes the same random
  // sequence differently and changes the tables. A draw takes nine bits and subtracts 256, giving
  // -256 to 255 before scaling. A zero-length gradient falls back to the x axis.
  std::ofstream(py) << R"PY(
import math, sys
s = 0x42C5FFB1
def step():
    global s
    s = (s * 1103515245 + 12345) & 0xFFFFFFFF
def draw():
    step()
    return ((s >> 16) & 511) - 256
p = list(range(256)); g1 = [0.0]*256; g2 = [None]*256; g3 = [None]*256
for i in range(256):
    g1[i] = draw() / 256.0
    v = [draw() / 256.0 for _ in range(2)]; l = math.sqrt(sum(c*c for c in v))
    g2[i] = [c / l for c in v] if l > 0 else [1.0, 0.0]
    v = [draw() / 256.0 for _ in range(3)]; l = math.sqrt(sum(c*c for c in v))
    g3[i] = [c / l for c in v] if l > 0 else [1.0, 0.0, 0.0]
for i in range(255, 0, -1):
    step(); j = (s >> 16) & 255
    p[i], p[j] = p[j], p[i]
P = lambda i: p[i & 255]
sc = lambda t: t * t * (3 - 2 * t)
lerp = lambda t, a, b: a + t * (b - a)
def cell(c):
    f = math.floor(c); b0 = int(f) & 255
    return b0, (b0 + 1) & 255, c - f, c - f - 1
def n1(x):
    b0, b1, r0, r1 = cell(x)
    return lerp(sc(r0), r0 * g1[P(b0)], r1 * g1[P(b1)])
def n3(x, y, z):
    bx0, bx1, rx0, rx1 = cell(x); by0, by1, ry0, ry1 = cell(y); bz0, bz1, rz0, rz1 = cell(z)
    i, j = P(bx0), P(bx1)
    b00, b10, b01, b11 = P(i + by0), P(j + by0), P(i + by1), P(j + by1)
    at = lambda b, rx, ry, rz: rx * g3[b & 255][0] + ry * g3[b & 255][1] + rz * g3[b & 255][2]
    sx, sy, sz = sc(rx0), sc(ry0), sc(rz0)
    def layer(bz, rz):
        a = lerp(sx, at(b00 + bz, rx0, ry0, rz), at(b10 + bz, rx1, ry0, rz))
        b = lerp(sx, at(b01 + bz, rx0, ry1, rz), at(b11 + bz, rx1, ry1, rz))
        return lerp(sy, a, b)
    return lerp(sz, layer(bz0, rz0), layer(bz1, rz1))
with open(sys.argv[1], 'w') as o:
    o.write(' '.join(str(v) for v in p) + '\n')
    for k in range(50):
        x = -20 + k * 0.813
        o.write('%.9g %.9g\n' % (n1(x), n3(x, x * 0.37 + 1.1, -x * 0.71 + 0.3)))
)PY";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py + "' '" + out + "'").c_str()), 0);
  std::ifstream in(out);
  for (int i = 0; i < 256; i++)
  {
    int v;
    in >> v;
    // Stops at the first difference, since noise values cannot match once the permutation differs.
    ASSERT_EQ(Perm(i), v) << i;
  }
  for (int k = 0; k < 50; k++)
  {
    double e1, e3;
    in >> e1 >> e3;
    // Runs from -20 to about 19.8, so negative cells are covered. The model computes in double,
    // and 2e-5 absorbs the float error.
    float x = -20 + k * 0.813f;
    float pt[3] = {x, x * 0.37f + 1.1f, -x * 0.71f + 0.3f};
    EXPECT_NEAR(noise1(x), e1, 2e-5) << x;
    EXPECT_NEAR(noise3(pt), e3, 2e-5) << x;
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST(PerlinNoise, Turbulence)
{
  init_noise(SEED);
  float p[3] = {0.3f, 0.6f, 0.9f};
  // The frequencies start at the given value and halve while they are at least 1, so 0.9 adds no
  // terms.
  EXPECT_EQ(turbulence3(p, 0.9f), 0.f);
  float expect = 0;
  // A start of 4 gives |noise(4p)| / 4 + |noise(2p)| / 2 + |noise(p)|.
  for (float f : {4.f, 2.f, 1.f})
  {
    float q[3] = {p[0] * f, p[1] * f, p[2] * f};
    expect += fabsf(noise3(q)) / f;
  }
  EXPECT_FLOAT_EQ(turbulence3(p, 4.f), expect);
  EXPECT_EQ(p[0], 0.3f); // the point is not changed
}

TEST(PerlinNoise, FractionalBrownianMotion)
{
  init_noise(SEED);
  const float H = 0.8f, lac = 2.1f;
  float p[3] = {0.31f, -0.47f, 1.13f};
  float q[3] = {p[0], p[1], p[2]};
  double expect = 0, freq = 1;
  // For 2.5 octaves the steps 0, 1 and 2 lie below the count and add full terms. The fraction 0.5
  // then weights a fourth term, added after the loop.
  for (int k = 0; k < 3; k++)
  {
    float v[3] = {q[0], q[1], q[2]};
    expect += noise3(v) * pow(freq, -H);
    for (float &c : q)
      c *= lac;
    freq *= lac;
  }
  float v[3] = {q[0], q[1], q[2]};
  expect += noise3(v) * 0.5 * pow(freq, -H);

  EXPECT_NEAR(fBm3(p, H, lac, 2.5f), expect, 1e-5);
  EXPECT_NEAR(p[0], 0.31f * lac * lac * lac, 1e-5); // scaled in place by lacunarity^3

  float a[3] = {0.2f, 0.4f, 0.6f}, b[3] = {0.2f, 0.4f, 0.6f};
  // Each call scales its point, so each gets its own array. The 50th weight is still near 0.09, so
  // equal results mean the octave count is capped at 50 or less.
  EXPECT_EQ(fBm3(a, 0.5f, 1.1f, 60.f), fBm3(b, 0.5f, 1.1f, 50.f));
  float c[3] = {0.2f, 0.4f, 0.6f};
  // A negative count adds nothing and leaves the point as it was.
  EXPECT_EQ(fBm3(c, 0.5f, 2.f, -1.f), 0.f);
  EXPECT_EQ(c[0], 0.2f);

  float x = 0.37f;
  // With H = 1 and lacunarity 2 the second term is weighted by 1/2.
  EXPECT_NEAR(fBm1(x, 1.f, 2.f, 2.f), noise1(x) + noise1(2 * x) * 0.5f, 1e-6);
  // The expected value uses a second copy, because the call may scale its point before noise2
  // reads it.
  float p2[2] = {0.37f, 0.11f}, p2c[2] = {0.37f, 0.11f};
  EXPECT_NEAR(fBm2(p2, 1.f, 2.f, 1.f), noise2(p2c), 1e-6);
}

TEST(PerlinNoise, BiasAndGain)
{
  for (float g : {0.1f, 0.5f, 0.9f})
  {
    // So near to 0 or 1 the result is exactly the end value, whichever g is used.
    EXPECT_EQ(gain(0.0005f, g), 0.f);
    EXPECT_EQ(gain(0.9995f, g), 1.f);
  }
  // A parameter of 0.5 makes gain, and bias below, return t unchanged.
  EXPECT_FLOAT_EQ(gain(0.5f, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(gain(0.25f, 0.5f), 0.25f);
  for (float t : {0.f, 0.2f, 0.7f, 1.f})
    EXPECT_NEAR(bias(t, 0.5f), t, 1e-6);
  EXPECT_NEAR(bias(0.5f, 0.8f), 0.8f, 1e-6); // bias(0.5, b) = b
}
