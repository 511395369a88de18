/*
 * Checks the Student t table and the outlier-dropping average in two ways: against fixed values,
 * and against scipy and numpy. For the second way a test builds a Python script, runs it through a
 * temporary file and reads the printed numbers back in order. Empty output makes such a test skip,
 * so the fixed-value tests are the ones that run on any machine. Both scripts take their degrees
 * of freedom from row_df, which repeats the table's choice of row.
 */
#include <perfMon/statStd.h>

#include <gtest/gtest.h>
#include <vestaTest/textFiles.h>
#include <math.h>
#include <random>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Returns what the script printed, or an empty string if the file could not be made or Python
// failed. Error output is discarded, so callers cannot tell a missing module from a broken script.
std::string run_python(const std::string &script)
{
  // Has to be a writable array, because mkstemp replaces the XXXXXX in place with the real name.
  char path[] = "/tmp/statstd_oracle_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return "";
  FILE *f = fdopen(fd, "w");
  fputs(script.c_str(), f);
  // Flushes the text and closes the descriptor as well; Python could otherwise read an incomplete
  // script.
  fclose(f);
  std::string cmd = std::string("/usr/bin/python3 ") + path + " 2>/dev/null";
  int status = 0;
  std::string out = run_command(cmd, &status);
  // Drops partial output, so that a script that died halfway is not taken for a result.
  if (status != 0)
    out.clear();
  unlink(path);
  return out;
}

// Degrees of freedom of the table row chosen for n samples (0 = infinity).
int row_df(int n)
{
  // Up to 30 samples the row is the count itself. After that a row covers a range and is named by
  // a larger number: 35 samples use the row for 50.
  if (n <= 30)
    return n;
  if (n == 31)
    return 40;
  if (n <= 40)
    return 50;
  if (n <= 50)
    return 60;
  if (n <= 60)
    return 80;
  if (n <= 80)
    return 100;
  if (n <= 100)
    return 120;
  return 0;
}

const double k_of_level[4] = {1.644, 2, 3, 4};
} // namespace

TEST(StatStd, TableMatchesScipyForEveryCountAndLevel)
{
  std::string script = "from scipy.stats import t, norm\n"
                       "for p in (0.90, 0.95, 0.99, 0.999):\n"
                       "  q = 1 - (1 - p) / 2\n"
                       "  for n in range(1, 121):\n";
  // The list starts with an unused 0 so that the sample count, which begins at 1, can index it
  // directly.
  script += "    df = " "[0" ;
  for (int n = 1; n <= 120; n++)
    script += "," + std::to_string(row_df(n));
  script += "][n]\n"
            "    print(repr(norm.ppf(q) if df == 0 else t.ppf(q, df)))\n";
  std::string out = run_python(script);
  if (out.empty())
    GTEST_SKIP() << "/usr/bin/python3 with scipy is not available";
  const char *p = out.c_str();
  // The loops must nest as in the script, level outside and count inside, because the numbers
  // carry no labels.
  for (int level = 0; level < 4; level++)
    for (int n = 1; n <= 120; n++)
    {
      char *end;
      double want = strtod(p, &end);
      // strtod leaves end at p when it finds no number, so output that is too short stops the test
      // here.
      ASSERT_NE(end, p);
      p = end;
      double got = statstd::student_t_critical(n, level);
      // the table holds the usual three- and four-digit values
      EXPECT_NEAR(got, want, want * 0.003) << "n=" << n << " level=" << level;
    }
  EXPECT_DOUBLE_EQ(statstd::student_t_critical(1, 0), 6.314);
  EXPECT_DOUBLE_EQ(statstd::student_t_critical(1, 3), 636.6);
  EXPECT_DOUBLE_EQ(statstd::student_t_critical(120, 1), 1.96);
  EXPECT_DOUBLE_EQ(statstd::student_t_critical(500, 2), 2.576); // beyond the table: the infinite row
}

TEST(StatStd, EqualSamplesKeepAllWithZeroDeviation)
{
  // The -1 fill cannot pass for a result, so the loop below proves that all 120 samples were kept
  // and written.
  std::vector<float> s(120, 4.25f), kept(120, -1.f);
  double dev = -1, lo = -1, hi = -1, mx = -1;
  double m = statstd::calc_good_average(s.data(), 120, 0, &dev, &lo, &hi, &mx, kept.data(), false);
  EXPECT_DOUBLE_EQ(m, 4.25);
  EXPECT_DOUBLE_EQ(dev, 0);
  EXPECT_DOUBLE_EQ(lo, 4.25);
  EXPECT_DOUBLE_EQ(hi, 4.25);
  EXPECT_DOUBLE_EQ(mx, 4.25);
  for (float k : kept)
    EXPECT_EQ(k, 4.25f);
}

TEST(StatStd, OutlierIsDroppedAndClampingUsesTheSamples)
{
  std::vector<float> s(120, 10.f), kept(120, 0.f);
  // The spike lifts the mean to 18.25 and the deviation to about 90.4. It then lies some 10.9
  // deviations out, far beyond the limit of 1.645, while the other samples lie about 0.1 out and
  // stay.
  s[57] = 1000.f;
  double dev = -1, lo = 0, hi = 0, mx = 0;
  double m = statstd::calc_good_average(s.data(), 120, 0, &dev, &lo, &hi, &mx, kept.data(), true);
  EXPECT_DOUBLE_EQ(m, 10);
  EXPECT_DOUBLE_EQ(dev, 0);
  EXPECT_DOUBLE_EQ(lo, 10);
  EXPECT_DOUBLE_EQ(hi, 10);
  // The maximum is taken over all samples, including the dropped one.
  EXPECT_DOUBLE_EQ(mx, 1000);
  for (int i = 0; i < 119; i++)
    EXPECT_EQ(kept[i], 10.f);
}

TEST(StatStd, SingleAndEmptySeries)
{
  float one = 3.5f, kept = 0;
  double dev = -1, lo = -1, hi = -1, mx = -1;
  EXPECT_DOUBLE_EQ(statstd::calc_good_average(&one, 1, 2, &dev, &lo, &hi, &mx, &kept, false), 3.5);
  EXPECT_EQ(kept, 3.5f);
  EXPECT_DOUBLE_EQ(dev, 0); // one kept sample: no spread rather than a division by zero
  EXPECT_DOUBLE_EQ(lo, 3.5);
  EXPECT_DOUBLE_EQ(hi, 3.5);
  EXPECT_DOUBLE_EQ(mx, 3.5);

  dev = lo = hi = mx = -1;
  // A count of zero must still write the outputs, which were set to -1 just before.
  EXPECT_DOUBLE_EQ(statstd::calc_good_average(&one, 0, 0, &dev, &lo, &hi, &mx, nullptr, true), 0);
  EXPECT_EQ(dev, 0);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(mx, 0);
  // Null samples give 0 even with a count of 5, and the output pointers may be null too.
  EXPECT_DOUBLE_EQ(statstd::calc_good_average(nullptr, 5, 0, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
}

TEST(StatStd, MatchesNumpyOracle)
{
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(1234);
  struct Case
  {
    int n, level;
    bool clamp;
  };
  const Case cases[] = {{2, 0, false}, {5, 1, true}, {12, 2, false}, {30, 3, true}, {31, 0, true}, {35, 1, false},
    {47, 2, true}, {60, 0, false}, {77, 3, true}, {99, 1, true}, {120, 0, true}, {120, 2, false}};
  std::string script = "import numpy as np\nfrom scipy.stats import t, norm\nk = (1.644, 2, 3, 4)\ncases = [\n";
  std::vector<std::vector<float>> data;
  for (const Case &c : cases)
  {
    std::normal_distribution<float> nd(5.f, 1.5f);
    std::vector<float> s(c.n);
    for (float &v : s)
      v = nd(rng);
    if (c.n > 4)
      s[c.n / 3] = 40.f; // a spike
    data.push_back(s);
    script += " (" + std::to_string(c.level) + "," + std::to_string(row_df(c.n)) + "," + (c.clamp ? "True" : "False") + ",[";
    for (float v : s)
    {
      char b[64];
      // Nine significant digits identify a float exactly, so Python works on the same samples.
      snprintf(b, sizeof(b), "%.9g,", v);
      script += b;
    }
    script += "]),\n";
  }
  // The reference drops samples further from the mean than the t limit, then takes mean and
  // deviation again from the rest. The bounds are g - k*d and g + k*d; clamping sets the lower one
  // to the smallest sample and caps the upper one at the largest.
  script += "]\n"
            "for level, df, clamp, s in cases:\n"
            "  x = np.array(s, dtype=np.float32).astype(np.float64)\n"
            "  q = 1 - (1 - (0.90, 0.95, 0.99, 0.999)[level]) / 2\n"
            "  tv = norm.ppf(q) if df == 0 else t.ppf(q, df)\n"
            "  m = x.mean(); sd = x.std(ddof=1)\n"
            "  z = np.abs(x - m) / sd\n"
            "  margin = np.min(np.abs(z - tv))\n"
            "  kept = x[z <= tv]\n"
            "  g = kept.mean(); d = kept.std(ddof=1) if len(kept) > 1 else 0.0\n"
            "  lo = g - k[level] * d; hi = g + k[level] * d\n"
            "  if clamp:\n"
            "    lo = x.min(); hi = min(hi, x.max())\n"
            "  print(repr(g), repr(d), repr(lo), repr(hi), repr(x.max()), len(kept), repr(margin))\n";
  std::string out = run_python(script);
  if (out.empty())
    GTEST_SKIP() << "/usr/bin/python3 with numpy/scipy is not available";
  const char *p = out.c_str();
  int compared = 0;
  for (size_t i = 0; i < data.size(); i++)
  {
    double want[5], margin;
    int kcnt;
    // Reads the five values, the kept count and the margin in printed order. All seven must be
    // consumed before a case is left out, or the next case would start in the wrong place.
    for (double &w : want)
      w = strtod(p, (char **)&p);
    kcnt = (int)strtol(p, (char **)&p, 10);
    margin = strtod(p, (char **)&p);
    if (margin < 0.01) // a sample on the edge of the rounded table value; not a fair comparison
      continue;
    const Case &c = cases[i];
    std::vector<float> kept(c.n);
    double dev, lo, hi, mx;
    double g = statstd::calc_good_average(data[i].data(), c.n, c.level, &dev, &lo, &hi, &mx, kept.data(), c.clamp);
    EXPECT_NEAR(g, want[0], 1e-9 + fabs(want[0]) * 1e-9) << i;
    EXPECT_NEAR(dev, want[1], 1e-9 + want[1] * 1e-7) << i;
    EXPECT_NEAR(lo, want[2], 1e-6) << i;
    EXPECT_NEAR(hi, want[3], 1e-6) << i;
    EXPECT_NEAR(mx, want[4], 1e-6) << i;
    // In a short series the spike inflates the deviation it is measured by. With 5 samples none
    // can lie more than 4 / sqrt(5) = 1.79 deviations out, which is under the limit of about 2.57.
    if (c.n >= 30) // large enough for the spike to stand out
    {
      EXPECT_EQ(kcnt, c.n - 1) << "only the spike is dropped";
      for (int j = 0; j < kcnt; j++)
        EXPECT_NE(kept[j], 40.f);
    }
    compared++;
  }
  // Keeps the test from passing after leaving out most of its 12 cases.
  EXPECT_GE(compared, 9);
}

// Exact table values at the edges of every row range, where neighbouring rows differ by less than
// the tolerance of the scipy comparison.
TEST(StatStd, RowChoiceAtRangeEdges)
{
  // Pairs the last count of a row with the first of the next: 60 gives 1.664 and 61 gives 1.660.
  // That gap is about 0.24 percent, which the 0.3 percent tolerance would let through.
  struct Case
  {
    int n, level;
    double t;
  } cases[] = {
    {1, 0, 6.314},   {2, 1, 4.303},   {2, 3, 31.60},   {30, 0, 1.697},  {31, 0, 1.684},  {31, 3, 3.551},
    {32, 0, 1.676},  {32, 3, 3.496},  {40, 0, 1.676},  {41, 0, 1.671},  {41, 3, 3.460},  {50, 0, 1.671},
    {51, 0, 1.664},  {51, 3, 3.416},  {60, 0, 1.664},  {61, 0, 1.660},  {61, 3, 3.390},  {80, 0, 1.660},
    {81, 0, 1.658},  {81, 3, 3.373},  {100, 0, 1.658}, {101, 0, 1.645}, {101, 1, 1.96},  {101, 2, 2.576},
    {101, 3, 3.291}, {120, 0, 1.645},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(statstd::student_t_critical(c.n, c.level), c.t) << "n=" << c.n << " level=" << c.level;
}
