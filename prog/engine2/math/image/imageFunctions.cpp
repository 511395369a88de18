/*
 * Converts four-channel pixels between bytes and floats, applies gamma curves to the first three
 * channels, and halves images with a box filter. The tables are filled by a static object's
 * constructor, so code run during another source file's static initialisation may still see zeros.
 * In the conversions n counts pixels, and in the downsample functions w, h and n describe the
 * destination, so the source must be twice as wide and, for the 4x ones, twice as high. Source
 * rows are expected without padding.
 */
#include <math/imageFunctions.h>
#include <emmintrin.h>
#include <math.h>
#include <string.h>

namespace imagefunctions
{
// Must stay equal to the exponent global_gamma_lut was built with: exponentiate4_c compares
// against it to decide whether the table applies, and the gamma-correct downsample pairs its
// inverse with that table. Writing this variable does not rebuild the table.
float global_gamma = 2.2f;
float global_linear[256];
float global_gamma_lut[256];
// Aligned because it is read with _mm_load_ps, which faults on an address that is not a multiple
// of 16.
alignas(16) const float SSE2_float_inv_255[4] = {1.f / 255.f, 1.f / 255.f, 1.f / 255.f, 1.f / 255.f};

static void imgf_build_pow_table(float *lut, float gamma)
{
  // The two ends are set outright, so black stays 0 and full stays 1 whatever the exponent. The
  // rest reads global_linear, which has to be filled first.
  lut[0] = 0.f;
  for (int i = 1; i < 255; i++) lut[i] = powf(global_linear[i], gamma);
  lut[255] = 1.f;
}

static struct ImgfTablesInit
{
  ImgfTablesInit()
  {
    const float inv = (float)(1.0 / 255.0);
    for (int i = 0; i < 256; i++) global_linear[i] = (float)i * inv;
    // Pins the top entry to exactly 1, independent of how the product rounds.
    global_linear[255] = 1.f;
    imgf_build_pow_table(global_gamma_lut, 2.2f);
  }
} imgf_tables_init;
} // namespace imagefunctions

using namespace imagefunctions;

// Polynomial log2 estimate: exponent plus a degree-5 fit of the mantissa in [1, 2).
static inline __m128 imgf_log2_est(__m128 x)
{
  // The masks below drop the sign bit, so a negative input gives the logarithm of its magnitude;
  // callers have to keep x non-negative.
  __m128i bits = _mm_castps_si128(x);
  // Exponent field minus the bias. Zero has an empty field and comes out as -127 rather than minus
  // infinity.
  __m128 e =
      _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7F800000)), 23), _mm_set1_epi32(127)));
  __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x3F800000)));
  __m128 p = _mm_set1_ps(-0.034436006f);
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(0.31821337f));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(-1.2315303f));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(2.5988452f));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(-3.324199f));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(3.1157899f));
  // The factor m - 1 makes powers of two exact: for 8 the mantissa is 1, the fit vanishes and 3 is
  // left.
  return _mm_add_ps(_mm_mul_ps(p, _mm_sub_ps(m, _mm_set1_ps(1.f))), e);
}

// x ^ p for x >= 0, the result scaled by `scale` before the fraction polynomial is applied.
static inline __m128 imgf_fastpow(__m128 x, __m128 p, __m128 scale)
{
  __m128 y = _mm_mul_ps(p, imgf_log2_est(x));
  // Keeps i + 127 within the 8-bit exponent field. At the lower bound i is -127, the field is 0
  // and the result is exactly 0, which is how 0 to the power 2.2 becomes 0. A NaN also ends at the
  // lower bound, since _mm_max_ps returns its second operand then.
  y = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-126.99999f)), _mm_set1_ps(129.0f));
  // Subtracting a half turns rounding to nearest into a floor: 2.3 gives 2 with fraction 0.3. A
  // whole y may leave a fraction of 1 instead of 0, which the polynomial also covers, as it is
  // close to 2 there.
  __m128i i = _mm_cvtps_epi32(_mm_sub_ps(y, _mm_set1_ps(0.5f)));
  __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(i));
  // Builds 2 to the power i by writing the exponent field directly.
  __m128 pi = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(i, _mm_set1_epi32(127)), 23));
  __m128 q = _mm_set1_ps(0.013534167f);
  q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(0.052011464f));
  q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(0.24144275f));
  q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(0.69300383f));
  q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(1.0000026f));
  return _mm_mul_ps(_mm_mul_ps(pi, scale), q);
}

// Rounds to nearest even and saturates one pixel to 4 bytes.
static inline uint32_t imgf_pack_pixel(__m128 v)
{
  __m128i i = _mm_cvtps_epi32(v);
  // Both packs saturate, so 300 ends as 255 and -5 as 0.
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  return (uint32_t)_mm_cvtsi128_si32(i);
}

static inline __m128 imgf_load_pixel(const unsigned char *p)
{
  int v;
  memcpy(&v, p, 4);
  __m128i z = _mm_setzero_si128();
  // Interleaving with zero widens the bytes as unsigned values; the first byte lands in the lowest
  // lane.
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z), z));
}

static inline void imgf_store_pixel(unsigned char *p, __m128 v)
{
  uint32_t u = imgf_pack_pixel(v);
  memcpy(p, &u, 4);
}

static inline unsigned char imgf_trunc_round_byte(float v)
{
  // Halves go up here, whereas the SIMD path rounds them to even: a scaled value of 126.5 gives
  // 127 here and 126 there. The range is checked before the cast because converting an
  // out-of-range float to int is undefined.
  float r = v * 255.f + 0.5f;
  if (!(r > 0.f)) // NaN too
    return 0;
  if (r >= 255.f) return 255;
  return (unsigned char)(int)r;
}

// Two destination pixels from two source rows of four pixels; reads all 32 bytes before it writes.
static inline void imgf_box_2px(unsigned char *d, const unsigned char *s0, const unsigned char *s1)
{
  const __m128i z = _mm_setzero_si128();
  __m128i a = _mm_loadu_si128((const __m128i *)s0), b = _mm_loadu_si128((const __m128i *)s1);
  // Sums are formed in 16 bits, where four times 255 = 1020 fits.
  __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
  __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  // The two unpacks gather the left and the right pixel of each pair, so one addition completes
  // both 2x2 sums. The shift truncates: 1, 1, 1, 0 averages to 0.
  __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi)), 2);
  _mm_storel_epi64((__m128i *)d, _mm_packus_epi16(sum, sum));
}

namespace imagefunctions
{
void convert_to_float_c(const unsigned char *src, float *dst, int n)
{
  for (int i = 0; i < n * 4; i++) dst[i] = global_linear[src[i]];
}

void convert_to_float_simda(const unsigned char *src, float *dst, int n)
{
  const __m128 inv = _mm_load_ps(SSE2_float_inv_255);
  for (int i = 0; i < n; i++) _mm_storeu_ps(dst + i * 4, _mm_mul_ps(imgf_load_pixel(src + i * 4), inv));
}

void convert_from_float_c(const float *src, unsigned char *dst, int n)
{
  for (int i = 0; i < n * 4; i++) dst[i] = imgf_trunc_round_byte(src[i]);
}

void convert_from_float_simda(const float *src, unsigned char *dst, int n)
{
  const __m128 k255 = _mm_set1_ps(255.f);
  for (int i = 0; i < n; i++) imgf_store_pixel(dst + i * 4, _mm_mul_ps(_mm_loadu_ps(src + i * 4), k255));
}

void exponentiate4_c(const unsigned char *src, float *dst, int n, float gamma)
{
  float own[256];
  const float *lut = global_gamma_lut;
  // Within the tolerance the shared table is used. Other exponents build a private table on the
  // stack, at the cost of 254 powf calls per call, so long runs are cheaper than many short ones.
  if (fabsf(gamma - global_gamma) > 0.001f)
  {
    imgf_build_pow_table(own, gamma);
    lut = own;
  }
  for (int i = 0; i < n; i++, src += 4, dst += 4)
  {
    dst[0] = lut[src[0]];
    dst[1] = lut[src[1]];
    dst[2] = lut[src[2]];
    // Alpha is only scaled to 0..1, never raised to the power.
    dst[3] = global_linear[src[3]];
  }
}

void exponentiate4_simda(const unsigned char *src, float *dst, int n, float gamma)
{
  const __m128 inv = _mm_load_ps(SSE2_float_inv_255), one = _mm_set1_ps(1.f);
  // _mm_set_ps takes the highest lane first, so the leading 1 belongs to alpha.
  const __m128 p = _mm_set_ps(1.f, gamma, gamma, gamma);
  const __m128 alphaMask = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  for (int i = 0; i < n; i++)
  {
    __m128 x = _mm_mul_ps(imgf_load_pixel(src + i * 4), inv);
    __m128 c = imgf_fastpow(x, p, one);
    // Alpha is taken from x itself, because even a power of 1 passes through the approximation.
    _mm_storeu_ps(dst + i * 4, _mm_or_ps(_mm_and_ps(alphaMask, x), _mm_andnot_ps(alphaMask, c)));
  }
}

void exponentiate4_simdu(const unsigned char *src, float *dst, int n, float gamma)
{
  exponentiate4_simda(src, dst, n, gamma);
}

void convert_to_linear_c(const float *src, unsigned char *dst, int n, float power)
{
  for (int i = 0; i < n; i++, src += 4, dst += 4)
  {
    for (int c = 0; c < 3; c++) dst[c] = imgf_trunc_round_byte(powf(src[c], power)); // a NaN power gives 0
    dst[3] = imgf_trunc_round_byte(src[3]);
  }
}

void convert_to_linear_simda(const float *src, unsigned char *dst, int n, float power)
{
  const __m128 k255 = _mm_set1_ps(255.f);
  const __m128 p = _mm_set1_ps(power);
  const __m128 alphaMask = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  for (int i = 0; i < n; i++)
  {
    __m128 x = _mm_loadu_ps(src + i * 4);
    // Negative channels must be cut to 0 first, or the logarithm would treat -0.25 like 0.25. The
    // factor 255 is applied inside the power function, so the result is ready to be packed.
    __m128 c = imgf_fastpow(_mm_max_ps(x, _mm_setzero_ps()), p, k255);
    __m128 a = _mm_mul_ps(x, k255);
    imgf_store_pixel(dst + i * 4, _mm_or_ps(_mm_and_ps(alphaMask, a), _mm_andnot_ps(alphaMask, c)));
  }
}

// 8-bit box filters. Destination rows are written front to back, each pixel after its four sources are read,
// so source == destination works: row y's output never reaches past source row 2y's unread part.
void downsample4x_c(unsigned char *dst, const unsigned char *src, int w, int h)
{
  // Also protects the prefetch loop below: a negative w would become a huge size_t pitch and the
  // loop would run almost endlessly.
  if (w <= 0 || h <= 0) return;
  // Bytes per source row: 2 * w pixels of 4 bytes.
  const size_t spitch = (size_t)w * 8;
  // Separate buffers take 16 pixels a step; in place goes one pixel at a time.
  const bool apart = dst + (size_t)w * h * 4 <= src || src + spitch * 2 * h <= dst;
  for (size_t o = 0; o < 2 * spitch; o += 128) __builtin_prefetch(src + o, 0, 0);
  for (int y = 0; y < h; y++)
  {
    const unsigned char *s0 = src + spitch * 2 * y, *s1 = s0 + spitch;
    if (y + 1 < h)
      for (size_t o = 0; o < 2 * spitch; o += 128) __builtin_prefetch(s0 + 2 * spitch + o, 0, 0);
    unsigned char *d = dst + (size_t)w * 4 * y;
    int x = 0;
    // For w = 20 one step covers 16 pixels and the scalar loop the last 4. Both truncate, so the
    // seam does not show.
    if (apart && w >= 16)
      for (; x + 16 <= w; x += 16, s0 += 128, s1 += 128, d += 64)
        for (int k = 0; k < 8; k++) imgf_box_2px(d + k * 8, s0 + k * 16, s1 + k * 16);
    for (; x < w; x++, s0 += 8, s1 += 8, d += 4)
      for (int c = 0; c < 4; c++) d[c] = (unsigned char)((s0[c] + s0[c + 4] + s1[c] + s1[c + 4]) >> 2);
  }
}

void downsample4x_simda(unsigned char *dst, const unsigned char *src, int w, int h)
{
  const size_t spitch = (size_t)w * 8;
  for (int y = 0; y < h; y++)
  {
    const unsigned char *s0 = src + spitch * 2 * y, *s1 = s0 + spitch;
    unsigned char *d = dst + (size_t)w * 4 * y;
    int x = 0;
    for (; x + 2 <= w; x += 2, s0 += 16, s1 += 16, d += 8) imgf_box_2px(d, s0, s1);
    // Handles the last pixel of an odd width, where a 16-byte load would run past the row.
    for (; x < w; x++, s0 += 8, s1 += 8, d += 4)
      for (int c = 0; c < 4; c++) d[c] = (unsigned char)((s0[c] + s0[c + 4] + s1[c] + s1[c + 4]) >> 2);
  }
}

void downsample4x_simdu(unsigned char *dst, const unsigned char *src, int w, int h)
{
  const size_t spitch = (size_t)w * 8;
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < h; y++)
  {
    const unsigned char *s0 = src + spitch * 2 * y, *s1 = s0 + spitch;
    unsigned char *d = dst + (size_t)w * 4 * y;
    for (int x = 0; x < w; x++, s0 += 8, s1 += 8, d += 4)
    {
      // Loads just the two pixels needed from each row, so nothing beyond the row's end is read.
      __m128i a = _mm_loadl_epi64((const __m128i *)s0), b = _mm_loadl_epi64((const __m128i *)s1);
      __m128i s = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
      // Shifting by 8 bytes lays the right pixel's sums over the left one's.
      s = _mm_srli_epi16(_mm_add_epi16(s, _mm_srli_si128(s, 8)), 2);
      int v = _mm_cvtsi128_si32(_mm_packus_epi16(s, s));
      memcpy(d, &v, 4);
    }
  }
}

void downsample2x_simdu(unsigned char *dst, const unsigned char *src, int n)
{
  // Averages horizontal neighbours within one row, rounding down: 3 and 4 give 3.
  for (int x = 0; x < n; x++, src += 8, dst += 4)
    for (int c = 0; c < 4; c++) dst[c] = (unsigned char)((src[c] + src[c + 4]) >> 1);
}

void downsample4x_simdu(float *dst, const float *src, int w, int h)
{
  // Counted in floats, not bytes, as the pointers here are float pointers.
  const size_t spitch = (size_t)w * 8;
  const __m128 q = _mm_set1_ps(0.25f);
  for (int y = 0; y < h; y++)
  {
    const float *s0 = src + spitch * 2 * y, *s1 = s0 + spitch;
    float *d = dst + (size_t)w * 4 * y;
    for (int x = 0; x < w; x++, s0 += 8, s1 += 8, d += 4)
    {
      __m128 s =
          _mm_add_ps(_mm_add_ps(_mm_loadu_ps(s0), _mm_loadu_ps(s0 + 4)), _mm_add_ps(_mm_loadu_ps(s1), _mm_loadu_ps(s1 + 4)));
      _mm_storeu_ps(d, _mm_mul_ps(s, q));
    }
  }
}

void downsample4x_simda(float *dst, const float *src, int w, int h)
{
  // The shared version uses unaligned loads and stores, so this name asks for no alignment either.
  downsample4x_simdu(dst, src, w, h);
}
void downsample4x_c(float *dst, const float *src, int w, int h)
{
  downsample4x_simdu(dst, src, w, h);
}

void downsample2x_simdu(float *dst, const float *src, int n)
{
  const __m128 half = _mm_set1_ps(0.5f);
  for (int x = 0; x < n; x++, src += 8, dst += 4)
    _mm_storeu_ps(dst, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(src), _mm_loadu_ps(src + 4)), half));
}

void downsample4x_simda_gamma_correct(unsigned char *dst, const unsigned char *src, int w, int h)
{
  const size_t spitch = (size_t)w * 8;
  const float ig = 1.f / global_gamma;
  // The fourth lane has exponent 1, so alpha is averaged linearly and keeps its scale.
  const __m128 p = _mm_set_ps(1.f, ig, ig, ig), k255 = _mm_set1_ps(255.f), q = _mm_set1_ps(0.25f);
  auto lin = [](const unsigned char *px)
  { return _mm_set_ps(global_linear[px[3]], global_gamma_lut[px[2]], global_gamma_lut[px[1]], global_gamma_lut[px[0]]); };
  for (int y = 0; y < h; y++)
  {
    const unsigned char *s0 = src + spitch * 2 * y, *s1 = s0 + spitch;
    unsigned char *d = dst + (size_t)w * 4 * y;
    for (int x = 0; x < w; x++, s0 += 8, s1 += 8, d += 4)
    {
      // Averages light rather than stored values: two black and two white pixels give 0.5, which
      // encodes to about 186, while the plain box filter gives 510 >> 2 = 127.
      __m128 s = _mm_add_ps(_mm_add_ps(lin(s0), lin(s0 + 4)), _mm_add_ps(lin(s1), lin(s1 + 4)));
      s = _mm_max_ps(_mm_mul_ps(s, q), _mm_setzero_ps());
      imgf_store_pixel(d, imgf_fastpow(s, p, k255));
    }
  }
}
} // namespace imagefunctions
