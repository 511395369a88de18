/*
 * Checks byte/float conversion, gamma curves, box halving and Kaiser halving of four-channel
 * images, by comparing portable and vector forms with each other, with the shared lookup tables
 * and with hand-worked values. Pixels are four consecutive values with alpha last, and the gamma
 * curve applies to the first three only. Sizes passed to the halving functions are those of the
 * destination, so a source holds twice the width and, except for the one-row form, twice the
 * height. Kaiser calls need a kernel prepared first and a temporary image that the caller
 * allocates and frees.
 */
#include <math/imageFunctions.h>
#include <gtest/gtest.h>
#include <math.h>
#include <random>
#include <vector>

using namespace imagefunctions;

namespace
{
// Keeps the low byte of each generator output, so a given seed yields the same bytes on each run
// and a failure can be repeated.
std::vector<unsigned char> img_random_bytes(size_t n, unsigned seed)
{
  std::mt19937 g(seed);
  std::vector<unsigned char> v(n);
  for (auto &b : v) b = (unsigned char)g();
  return v;
}

// A float whose product with 255 is exactly 2.5 in single precision.
float exact_two_and_half()
{
  // The division is rounded, so multiplying back may miss 2.5 by a bit. The loop then moves x one
  // representable float at a time towards the goal, for at most 64 steps; the caller asserts that
  // it got there.
  float x = 2.5f / 255.f;
  for (int i = 0; i < 64 && x * 255.f != 2.5f; i++) x = nextafterf(x, x * 255.f < 2.5f ? 1.f : 0.f);
  return x;
}
} // namespace

TEST(ImageTables, LinearAndGammaTables)
{
  EXPECT_EQ(global_gamma, 2.2f);
  EXPECT_EQ(global_linear[0], 0.f);
  EXPECT_EQ(global_linear[255], 1.f);
  // The expected value is a product with the rounded reciprocal, compared exactly, so filling the
  // table by dividing by 255 could fail in the last bit.
  EXPECT_EQ(global_linear[51], 51.f * (float)(1.0 / 255.0));
  EXPECT_EQ(global_gamma_lut[0], 0.f);
  EXPECT_EQ(global_gamma_lut[255], 1.f);
  EXPECT_EQ(global_gamma_lut[128], powf(global_linear[128], 2.2f));
  for (float f : SSE2_float_inv_255) EXPECT_EQ(f, (float)(1.0 / 255.0));
}

TEST(ImageConvert, FromFloatTable)
{
  // Out-of-range input clamps to 0 or 255 and NaN becomes 0. For 0.3 the product with 255 is 76.5,
  // which goes up to 77.
  struct Case
  {
    float in;
    unsigned char c;
  } cases[] = {{1.f, 255}, {-0.1f, 0}, {2.f, 255}, {0.3f, 77}, {0.f, 0}, {NAN, 0}, {-INFINITY, 0}, {INFINITY, 255}};
  for (const Case &k : cases)
  {
    float px[4] = {k.in, k.in, k.in, k.in};
    // No case expects 9, so a byte that the conversion leaves unwritten is caught.
    unsigned char out[4] = {9, 9, 9, 9};
    convert_from_float_c(px, out, 1);
    for (unsigned char o : out) EXPECT_EQ(o, k.c) << k.in;
  }
}

TEST(ImageConvert, ExactHalfRoundsUpPortablyAndToEvenInVectorForm)
{
  float x = exact_two_and_half();
  ASSERT_EQ(x * 255.f, 2.5f);
  // Two pixels: the first holds the exact tie in each channel, the second mixes an upper limit,
  // another tie and values outside 0..1.
  float px[8] = {x, x, x, x, 1.f, 0.5f, -3.f, 7.f};
  unsigned char c[8], s[8];
  convert_from_float_c(px, c, 2);
  convert_from_float_simda(px, s, 2);
  // The tie 2.5 tells the forms apart: half-up gives 3, ties-to-even gives 2. The later 127.5
  // cannot, because 128 is both the upper and the even neighbour.
  EXPECT_EQ(c[0], 3);
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[4], 255);
  EXPECT_EQ(s[5], 128); // 127.5 ties to even
  EXPECT_EQ(c[5], 128);
  EXPECT_EQ(s[6], 0);
  EXPECT_EQ(s[7], 255);
}

TEST(ImageConvert, ToFloatBothForms)
{
  auto src = img_random_bytes(4 * 16, 3);
  std::vector<float> a(src.size()), b(src.size());
  convert_to_float_c(src.data(), a.data(), 16);
  convert_to_float_simda(src.data(), b.data(), 16);
  for (size_t i = 0; i < src.size(); i++)
  {
    // The portable form must return the table entry itself, while the vector form only has to come
    // within 1e-6 of the true quotient.
    EXPECT_EQ(a[i], global_linear[src[i]]);
    EXPECT_NEAR(b[i], src[i] / 255.0, 1e-6);
  }
  // Round trip of the portable pair is lossless.
  std::vector<unsigned char> back(src.size());
  convert_from_float_c(a.data(), back.data(), 16);
  EXPECT_EQ(back, src);
}

TEST(ImageGamma, PortableUsesGlobalLutNearGlobalGammaAndOwnTableOtherwise)
{
  std::vector<unsigned char> src(256 * 4);
  for (int i = 0; i < 256; i++)
    for (int c = 0; c < 4; c++) src[i * 4 + c] = (unsigned char)i;
  std::vector<float> out(src.size());
  // 2.2005 is not equal to global_gamma, yet the output must match global_gamma_lut exactly, so a
  // small difference in gamma still selects the shared table. 2.5 below is far enough away to need
  // its own powers.
  for (float g : {2.2f, 2.2005f})
  {
    exponentiate4_c(src.data(), out.data(), 256, g);
    for (int i = 0; i < 256; i++)
    {
      for (int c = 0; c < 3; c++) ASSERT_EQ(out[i * 4 + c], global_gamma_lut[i]) << g;
      ASSERT_EQ(out[i * 4 + 3], global_linear[i]); // alpha is never curved
    }
  }
  exponentiate4_c(src.data(), out.data(), 256, 2.5f);
  // The ends of the curve must be exactly 0 and 1, so they are checked apart from the powf
  // comparison, which covers 1 to 254.
  EXPECT_EQ(out[0], 0.f);
  EXPECT_EQ(out[255 * 4], 1.f);
  for (int i = 1; i < 255; i++)
  {
    ASSERT_EQ(out[i * 4 + 1], powf(global_linear[i], 2.5f));
    ASSERT_EQ(out[i * 4 + 3], global_linear[i]);
  }
}

TEST(ImageGamma, VectorFormsFollowPowWithinFastPowError)
{
  std::vector<unsigned char> src(256 * 4);
  // The step of 37 gives the four channels of a pixel different values, so swapped channels show
  // up. The cast wraps: i = 250 with c = 1 makes 287, stored as 31.
  for (int i = 0; i < 256; i++)
    for (int c = 0; c < 4; c++) src[i * 4 + c] = (unsigned char)(i + c * 37);
  std::vector<float> a(src.size()), u(src.size());
  for (float g : {2.2f, 1.f / 2.2f, 2.5f})
  {
    exponentiate4_simda(src.data(), a.data(), 256, g);
    exponentiate4_simdu(src.data(), u.data(), 256, g);
    for (size_t i = 0; i < src.size(); i++)
    {
      double x = src[i] / 255.0;
      // Index 3 of each group of four is alpha, which stays linear in the vector forms too.
      double want = (i & 3) == 3 ? x : pow(x, g);
      // The tolerance has a fixed part for dark values and a relative part for bright ones: at
      // want = 1 it is 0.0012, near 0 it is 0.0002.
      ASSERT_NEAR(a[i], want, 2e-4 + 1e-3 * want) << i << " gamma " << g;
      ASSERT_EQ(a[i], u[i]);
    }
    // Back to bytes: the portable and vector forms agree within one step.
    std::vector<unsigned char> c(src.size()), s(src.size());
    // The reciprocal exponent undoes the curve applied above, so the source bytes serve as the
    // expected result.
    convert_to_linear_c(a.data(), c.data(), 256, 1.f / g);
    convert_to_linear_simda(a.data(), s.data(), 256, 1.f / g);
    for (size_t i = 0; i < src.size(); i++)
    {
      ASSERT_NEAR(c[i], src[i], 1) << i;
      ASSERT_NEAR(s[i], src[i], 1) << i;
    }
  }
  // A fractional power of a negative number is NaN in pow, so negative channels need to end as 0
  // rather than go through the curve unchecked. The last value takes the alpha path.
  float neg[4] = {-0.5f, -1.f, 0.f, -0.2f};
  unsigned char c[4], s[4];
  convert_to_linear_c(neg, c, 1, 2.2f);
  convert_to_linear_simda(neg, s, 1, 2.2f);
  for (int i = 0; i < 4; i++)
  {
    EXPECT_EQ(c[i], 0);
    EXPECT_EQ(s[i], 0);
  }
}

TEST(ImageBox, TruncatingRules)
{
  unsigned char src[16] = {1, 10, 0, 255, 1, 11, 0, 255, 1, 12, 3, 254, 2, 12, 0, 254}; // 2x2 source
  using Fn = void (*)(unsigned char *, const unsigned char *, int, int);
  // The names are overloaded for bytes and floats; the cast to Fn picks the byte version of each.
  for (Fn fn : {(Fn)&downsample4x_c, (Fn)&downsample4x_simda, (Fn)&downsample4x_simdu})
  {
    unsigned char d[4] = {};
    fn(d, src, 1, 1);
    EXPECT_EQ(d[0], 1);   // 1,1,1,2
    EXPECT_EQ(d[1], 11);  // 45 / 4
    EXPECT_EQ(d[2], 0);   // 3 / 4
    EXPECT_EQ(d[3], 254); // 1018 / 4
  }
  // One row of two pixels: 255 and 254 average to 254.5 and give 254, 7 and 8 give 7. The fraction
  // is dropped, as in the 2x2 form.
  unsigned char line[8] = {255, 0, 7, 1, 254, 1, 8, 1}, d[4];
  downsample2x_simdu(d, line, 1);
  EXPECT_EQ(d[0], 254);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 7);
  EXPECT_EQ(d[3], 1);
  // Floats keep the fraction, so 1 and 2 give 1.5.
  float fl[8] = {1.f, 2.f, 3.f, 4.f, 2.f, 2.f, 2.f, 2.f}, fd[4];
  downsample2x_simdu(fd, fl, 1);
  EXPECT_EQ(fd[0], 1.5f);
  EXPECT_EQ(fd[3], 3.f);
}

// Every 8-bit and float box form: the same result in place as with separate buffers, for any width.
TEST(ImageBox, InPlaceEqualsSeparateBuffersAtAnyWidth)
{
  // The widths include odd ones and ones that are no multiple of 4, so the leftover pixels at the
  // end of a row are exercised as well as full groups.
  for (int w : {1, 2, 5, 12, 20, 33})
    for (int h : {1, 3, 8})
    {
      auto src = img_random_bytes((size_t)w * h * 16, w * 31 + h);
      using Fn = void (*)(unsigned char *, const unsigned char *, int, int);
      for (Fn fn : {(Fn)&downsample4x_c, (Fn)&downsample4x_simda, (Fn)&downsample4x_simdu, (Fn)&downsample4x_simda_gamma_correct})
      {
        // The in-place run works on a full-size copy of the source. Its result fills the first w *
        // h * 4 values, and the comparison stops there because the rest is leftover data.
        std::vector<unsigned char> sep((size_t)w * h * 4), inpl = src;
        fn(sep.data(), src.data(), w, h);
        fn(inpl.data(), inpl.data(), w, h);
        ASSERT_TRUE(std::equal(sep.begin(), sep.end(), inpl.begin())) << w << "x" << h;
      }
      std::vector<float> fsrc(src.begin(), src.end());
      using Ff = void (*)(float *, const float *, int, int);
      for (Ff fn : {(Ff)&downsample4x_c, (Ff)&downsample4x_simda, (Ff)&downsample4x_simdu})
      {
        std::vector<float> sep((size_t)w * h * 4), inpl = fsrc;
        fn(sep.data(), fsrc.data(), w, h);
        fn(inpl.data(), inpl.data(), w, h);
        ASSERT_TRUE(std::equal(sep.begin(), sep.end(), inpl.begin())) << w << "x" << h;
      }
      // This form halves the width of a single row, so it reads only the first 2 * w pixels of the
      // source.
      std::vector<unsigned char> l1((size_t)w * 4), l2 = src;
      downsample2x_simdu(l1.data(), src.data(), w);
      downsample2x_simdu(l2.data(), l2.data(), w);
      ASSERT_TRUE(std::equal(l1.begin(), l1.end(), l2.begin()));
    }
}

TEST(ImageBox, GammaCorrectAveragesInLinearSpace)
{
  // Black and white average to about 186 in gamma space (0.5 ^ (1/2.2)); alpha averages linearly.
  unsigned char src[16] = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
  unsigned char d[4];
  downsample4x_simda_gamma_correct(d, src, 1, 1);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(d[c], 255.0 * pow(0.5, 1 / 2.2), 1);
  EXPECT_NEAR(d[3], 128, 1);
  auto img = img_random_bytes(8 * 8 * 4, 5);
  // The random bytes are overwritten: a flat image must stay flat, since converting to linear,
  // averaging and converting back should return the same value within one step.
  for (size_t i = 0; i < img.size(); i++) img[i] = 77;
  std::vector<unsigned char> out(4 * 4 * 4);
  downsample4x_simda_gamma_correct(out.data(), img.data(), 4, 4);
  for (unsigned char v : out) EXPECT_NEAR(v, 77, 1);
}

TEST(ImageKaiser, KernelIsNormalisedAndSymmetric)
{
  for (float alpha : {4.f, 2.f, 0.5f})
    for (float stretch : {1.f, 0.8f})
    {
      // With 12 taps the centre falls between taps 5 and 6, so each half must carry a weight of
      // 0.5.
      float k[12];
      prepare_kaiser_kernel(alpha, stretch, k);
      double sum = 0, left = 0;
      for (int t = 0; t < 12; t++)
      {
        sum += k[t];
        if (t < 6) left += k[t];
        EXPECT_NEAR(k[t], k[11 - t], 1e-6) << t;
      }
      EXPECT_NEAR(sum, 1.0, 1e-6);
      EXPECT_NEAR(left, 0.5, 1e-6);
      EXPECT_GT(k[5], 0.2f);
    }
}

TEST(ImageKaiser, ConstantStaysConstantAndTwoByTwoIsTheAverage)
{
  float k[12];
  prepare_kaiser_kernel(4.f, 1.f, k);
  for (int w : {1, 5, 12})
  {
    std::vector<unsigned char> src((size_t)w * 2 * 6 * 4);
    // The channels hold 37, 38, 39 and 200. Any output pixel should repeat them because the
    // weights sum to 1, which is why src[i % 4] is the expected value.
    for (size_t i = 0; i < src.size(); i++) src[i] = (unsigned char)(i % 4 == 3 ? 200 : 37 + i % 4);
    // The temporary image is sized from the destination, must start on a 16-byte boundary and
    // belongs to the caller. Byte and float buffers go back through the same free function.
    void *tmp = kaiser_allocate_tmp_char_image(w, 3);
    ASSERT_NE(tmp, nullptr);
    ASSERT_EQ((uintptr_t)tmp & 15, 0u);
    std::vector<unsigned char> dst((size_t)w * 3 * 4);
    kaiser_downsample(w, 3, src.data(), dst.data(), k, tmp);
    kaiser_free_tmp_image(tmp);
    for (size_t i = 0; i < dst.size(); i++) EXPECT_NEAR(dst[i], src[i % 4], 1) << w;

    std::vector<float> fs((size_t)w * 2 * 6 * 4, 0.25f), fd((size_t)w * 3 * 4);
    void *ft = kaiser_allocate_tmp_float_image(w, 3);
    ASSERT_NE(ft, nullptr);
    kaiser_downsample(w, 3, fs.data(), fd.data(), k, ft);
    kaiser_free_tmp_image(ft);
    for (float v : fd) EXPECT_NEAR(v, 0.25f, 1e-5);
  }
  // With a 2x2 source, clamping sends taps 0 to 5 to the first pixel and 6 to 11 to the second,
  // each with half the weight. The filter thus becomes a plain average: 0, 40, 80 and 120 give 60,
  // and two 255s with two 0s give 127.5.
  unsigned char four[16] = {0, 10, 100, 255, 40, 20, 100, 255, 80, 30, 200, 0, 120, 41, 201, 0};
  unsigned char avg[4];
  void *tmp = kaiser_allocate_tmp_char_image(1, 1);
  kaiser_downsample(1, 1, four, avg, k, tmp);
  kaiser_free_tmp_image(tmp);
  EXPECT_NEAR(avg[0], 60, 1);
  EXPECT_NEAR(avg[1], 25, 1);
  EXPECT_NEAR(avg[2], 150, 1);
  EXPECT_NEAR(avg[3], 128, 1);
}

TEST(ImageKaiser, InPlaceEqualsSeparateBuffers)
{
  float k[12];
  prepare_kaiser_kernel(4.f, 1.f, k);
  for (int w : {1, 2, 5, 12, 20, 33})
  {
    const int h = 9;
    auto src = img_random_bytes((size_t)w * h * 16, w);
    std::vector<unsigned char> sep((size_t)w * h * 4), inpl = src;
    // Both calls share this buffer, so the second starts with what the first left in it and still
    // has to give the same result.
    void *tmp = kaiser_allocate_tmp_char_image(w, h);
    kaiser_downsample(w, h, src.data(), sep.data(), k, tmp);
    kaiser_downsample(w, h, inpl.data(), inpl.data(), k, tmp);
    kaiser_free_tmp_image(tmp);
    ASSERT_TRUE(std::equal(sep.begin(), sep.end(), inpl.begin())) << w;
  }
}

TEST(ImageKaiser, ClampIndexRepeatsEdges)
{
  // The result is 100 plus the index held within 0..7. The 7 is the last valid index, not a count:
  // 7 gives 107 and so does 12.
  ClampIndexHorizontal idx(7, 3, 100);
  EXPECT_EQ(idx(-5), 100);
  EXPECT_EQ(idx(0), 100);
  EXPECT_EQ(idx(3), 103);
  EXPECT_EQ(idx(7), 107);
  EXPECT_EQ(idx(12), 107);
  // A zero width yields a null pointer instead of an empty buffer.
  EXPECT_EQ(kaiser_allocate_tmp_char_image(0, 4), nullptr);
}
