// Easing functions against an mpmath reference and the cubic Bezier solver against Chromium's CSS
// timing function.
#include <gtest/gtest.h>
#include <veGUI/cubicBezierSolver.h>
#include <veGUI/easingFunctions.h>
#include <vestaTest/headlessBrowser.h>
#include <vestaTest/tempDir.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
uint32_t float_bits(float f)
{
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
// Distance in units in the last place, across zero as well.
int64_t ulp_distance(float a, float b)
{
  auto ordered = [](float f) -> int64_t {
    const uint32_t u = float_bits(f);
    return (u & 0x80000000u) ? -(int64_t)(u & 0x7FFFFFFFu) : (int64_t)u;
  };
  return llabs(ordered(a) - ordered(b));
}
float from_bits(uint32_t u)
{
  float f;
  memcpy(&f, &u, 4);
  return f;
}
} // namespace

TEST(Easing, NamesGiveTheirIndexAndAnythingElseGivesLinear)
{
  const struct
  {
    const char *name;
    int index;
  } cases[] = {{"linear", 0}, {"square", 1}, {"delayed_square", 9}, {"blinkCos", 18}, {"rouletteCubicBezierBackFunc", 20},
    {"Linear", 0}, {"SQUARE", 0}, {"", 0}, {nullptr, 0}, {"square ", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(easingfunction::func_index_by_name(c.name), c.index) << (c.name ? c.name : "(null)");
  EXPECT_EQ(easingfunction::func_names[easingfunction::FUNC_COUNT], nullptr);
}

TEST(Easing, EdgeValues)
{
  const struct
  {
    int index;
    float t, want;
  } cases[] = {
    {21, -0.3f, 0.3f}, {-1, 1.7f, 1.0f}, {21, 0.4f, 0.4f},       // unknown indices give min(|t|, 1)
    {1, -0.3f, 0.09f}, {1, 1.7f, 1.0f}, {2, 1.7f, 0.51f},         // squareInv uses the unclamped |t|
    {16, 0.0f, 0.0f}, {16, 0.5f, 0.0f}, {16, 0.75f, 0.0f}, {16, 0.875f, 0.5f}, {16, 1.0f, 1.0f},
    {13, 0.1f, 1.0f}, {13, 1.0f, 0.0f}, {17, 0.05f, 0.25f},
    {7, 0.5f, 1.5f}, {7, 1.0f, 1.0f},
    {19, 0.0f, 0.0f}, {19, 1.0f, 1.0f}, {20, 0.0f, 0.0f}, {20, 1.0f, 1.0f},
  };
  for (const auto &c : cases)
    EXPECT_NEAR(basicFunction(c.index, c.t), c.want, 2e-6f) << "index " << c.index << " at " << c.t;
}

// Every function at 2,001 points in [-0.5, 1.7], within one float ulp of the 60-digit reference.
TEST(Easing, MatchesTheHighPrecisionReference)
{
  FILE *p = popen("/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/easingOracle.py'", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
    out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << "easingOracle.py needs /usr/bin/python3 with mpmath";
  std::istringstream lines(out);
  std::string line;
  int functions = 0;
  while (std::getline(lines, line))
  {
    std::istringstream row(line);
    int index = -1;
    row >> index;
    std::string hex;
    int bad = 0;
    for (int k = 0; row >> hex; k++)
    {
      const float t = (float)(-0.5 + k * 0.0011);
      const float want = from_bits((uint32_t)strtoul(hex.c_str(), nullptr, 16));
      const float got = basicFunction(index, t);
      // Where terms of order 1 cancel to almost 0, double rounding (about 1e-16) is more than a float ulp there.
      const bool near = ulp_distance(got, want) <= 1 || fabs((double)got - (double)want) < 1e-15;
      if (!near && bad++ < 5)
        ADD_FAILURE() << easingfunction::func_names[index] << "(" << t << ") = " << got << ", reference " << want;
      ASSERT_LT(k, 2001);
    }
    functions++;
  }
  EXPECT_EQ(functions, 21);
}

TEST(CubicBezier, CurvePiecesAndSolvedParameter)
{
  // cubic-bezier(0.25, 0.1, 0.25, 1): cx = 0.75, bx = -0.75, ax = 1.
  EXPECT_FLOAT_EQ(cubicbeziersolver::sampleCurveX(0.5f, 1.0f, -0.75f, 0.75f), 0.3125f);
  EXPECT_FLOAT_EQ(cubicbeziersolver::sampleCurveY(0.5f, 1.0f, -0.75f, 0.75f), 0.3125f);
  EXPECT_FLOAT_EQ(cubicbeziersolver::sampleCurveDerivativeX(0.5f, 1.0f, -0.75f, 0.75f), 0.75f);
  for (float x : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f})
  {
    const float t = cubicbeziersolver::solveCurveX(x, 1e-6f, 1.0f, -0.75f, 0.75f);
    EXPECT_NEAR(cubicbeziersolver::sampleCurveX(t, 1.0f, -0.75f, 0.75f), x, 1.5e-6f) << x;
  }
  // p1x = 0, p2x = 1 is flat at 0: Newton stalls near it and the bisection finds the parameter.
  const float t = cubicbeziersolver::solveCurveX(1e-4f, 1e-6f, -2.0f, 3.0f, 0.0f);
  EXPECT_NEAR(cubicbeziersolver::sampleCurveX(t, -2.0f, 3.0f, 0.0f), 1e-4f, 1e-6f);
  EXPECT_GT(t, 0.0f);
  // The bisection's ends outside [0, 1].
  EXPECT_EQ(cubicbeziersolver::solveCurveX(-0.5f, 1e-6f, -2.0f, 3.0f, 0.0f), 0.0f);
  EXPECT_EQ(cubicbeziersolver::solveCurveX(1.5f, 1e-6f, -2.0f, 3.0f, 0.0f), 1.0f);
}

// The CSS timing function cubic-bezier(0.25, 0.1, 0.25, 1) as Chromium applies it to a paused opacity
// animation, at 21 points, within 1e-4.
TEST(CubicBezier, MatchesChromiumCssTimingFunction)
{
  if (!HeadlessBrowser::available())
    GTEST_SKIP() << "chromium is not installed";
  vesta_test::TempDir dir;
  HeadlessBrowser browser(dir.root + "/profile");
  ASSERT_NE(browser.devtoolsPort, 0) << run_command("cat " + dir.root + "/profile.err");
  const char *script = "(() => { const d = document.createElement('div'); document.body.appendChild(d);"
                       " const a = d.animate([{opacity: 0}, {opacity: 1}], {duration: 1000, fill: 'both',"
                       " easing: 'cubic-bezier(0.25, 0.1, 0.25, 1)'}); a.pause(); const r = [];"
                       " for (let i = 0; i <= 20; i++) { a.currentTime = i * 50;"
                       " r.push(parseFloat(getComputedStyle(d).opacity)); } return r; })()";
  Json::Value got;
  for (int i = 0; i < 50 && !got.isArray(); i++) // the blank page may still be loading
  {
    got = browser.evaluate(script);
    if (!got.isArray())
      usleep(100000);
  }
  ASSERT_TRUE(got.isArray()) << "no answer from the page";
  ASSERT_EQ(got.size(), 21u);
  for (int i = 0; i <= 20; i++)
    EXPECT_NEAR(cubicbeziersolver::solve(i * 0.05f, 0.25f, 0.1f, 0.25f, 1.0f), got[i].asDouble(), 1e-4) << i * 0.05;
}
