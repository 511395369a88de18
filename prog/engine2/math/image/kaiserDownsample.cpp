/*
 * Halves a 2w by 2h image of four-channel pixels in both directions with a 12-tap Kaiser-windowed
 * sinc filter. The caller fills a kernel with prepare_kaiser_kernel, takes a temporary image of
 * the matching pixel type, passes both to kaiser_downsample and returns the temporary with
 * kaiser_free_tmp_image. Each of the two passes filters along lines and writes its result
 * transposed, so one row filter serves both directions and the second pass restores the
 * orientation. Byte images are rounded and saturated after each pass.
 */
#include <math/imageFunctions.h>
#include <kernel/vestaAssert.h>
#include <memory/vestaMem.h>
#include <emmintrin.h>
#include <math.h>
#include <string.h>

static const int KAISER_TAPS = 12;

// Modified Bessel function of the first kind, order 0, as the series sum of ((z/2)^k / k!)^2.
static double kaiser_bessel_i0(double z)
{
  // term holds (z/2)^k / k!, built from the one before, so no factorial is computed. For z = 2 the
  // sum starts 1 + 1 + 0.25 + 0.028 and stops at k = 6, near 2.28.
  double sum = 1.0, term = 1.0, half = z * 0.5;
  for (int k = 1; k < 1000; k++)
  {
    term *= half / k;
    double t2 = term * term;
    sum += t2;
    if (t2 <= 1e-6 * sum) break;
  }
  return sum;
}

static void *kaiser_alloc_aligned(size_t sz)
{
  void *raw = nullptr;
  void *p = tmpmem->allocAligned(sz, 16, raw);
  if (p && p != raw)
  {
    // The block is given back with the plain free, so only a block aligned at its start will do.
    tmpmem->free(raw);
    return nullptr;
  }
  return p;
}

static inline __m128 kaiser_load_px(const unsigned char *p)
{
  int v;
  // memcpy reads exactly one pixel at whatever alignment; interleaving with zero twice then widens
  // the bytes to ints, giving floats in 0..255.
  memcpy(&v, p, 4);
  __m128i z = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z), z));
}

namespace imagefunctions
{
void prepare_kaiser_kernel(float alpha, float stretch, float *kernel)
{
  const float pi = 3.1415927f;
  const double norm = 1.0 / kaiser_bessel_i0(alpha);
  float total = 0.f;
  for (int i = 0; i < KAISER_TAPS; i++)
  {
    float acc = 0.f;
    for (int j = 0; j < 32; j++)
    {
      // Each tap is the mean of 32 samples across one source pixel. x covers -6..6 around the
      // filter centre, d is the same distance in output pixels (-3..3), and q, before squaring, is
      // the window position in -1..1.
      float x = (float)(i - 6) + ((float)j + 0.5f) / 32.f;
      float d = x * 0.5f;
      float th = d * (stretch * pi);
      // Near zero the quotient tends to 0 / 0, so the first terms of its series replace it.
      float sinc = fabsf(th) < 1e-4f ? 1.f + th * th * (th * th * 0.008333334f - 0.16666667f) : sinf(th) / th;
      float q = d * 0.33333334f;
      q *= q;
      if (q > 1.f) continue;
      float window = (float)(kaiser_bessel_i0(alpha * sqrtf(1.f - q)) * norm);
      acc += window * sinc;
    }
    kernel[i] = acc / 32.f;
    total += kernel[i];
  }
  // Weights that sum to 1 keep a flat colour unchanged.
  for (int i = 0; i < KAISER_TAPS; i++) kernel[i] /= total;
}

void *kaiser_allocate_tmp_float_image(int w, int h)
{
  if (w <= 0 || h <= 0) return nullptr;
  // Room for w * 2h pixels of four floats: 2 * 16 = 32 bytes per output pixel.
  return kaiser_alloc_aligned((size_t)w * (size_t)h * 32);
}

void *kaiser_allocate_tmp_char_image(int w, int h)
{
  if (w <= 0 || h <= 0) return nullptr;
  return kaiser_alloc_aligned((size_t)w * (size_t)h * 8);
}

void kaiser_free_tmp_image(void *tmp)
{
  if (tmp) tmpmem->free(tmp);
}

void applyKernel(const ClampIndexHorizontal &idx, const float *src, const float *kernel, int count, float *dst, int dst_stride)
{
  __m128 k[KAISER_TAPS];
  for (int t = 0; t < KAISER_TAPS; t++) k[t] = _mm_set1_ps(kernel[t]);
  for (int o = 0; o < count; o++)
  {
    // Output o lies between source pixels 2o and 2o + 1, so its taps span 2o - 5 to 2o + 6. In a
    // line of 16 pixels only o = 3 and 4 have all twelve inside (1..12 and 3..14); the others take
    // each index through idx.
    const int s0 = 2 * o - 5;
    __m128 acc = _mm_setzero_ps();
    if (s0 >= 0 && s0 + KAISER_TAPS - 1 <= idx.largest)
    {
      const float *s = src + (size_t)(idx.first + s0) * 4;
      for (int t = 0; t < KAISER_TAPS; t++) acc = _mm_add_ps(acc, _mm_mul_ps(k[t], _mm_loadu_ps(s + t * 4)));
    }
    else
      for (int t = 0; t < KAISER_TAPS; t++) acc = _mm_add_ps(acc, _mm_mul_ps(k[t], _mm_loadu_ps(src + (size_t)idx(s0 + t) * 4)));
    _mm_storeu_ps(dst + (size_t)o * dst_stride * 4, acc);
  }
}

void applyKernelHor(const ClampIndexHorizontal &idx, const unsigned char *src, const float *kernel, int count, unsigned char *dst,
                    int dst_stride)
{
  __m128 k[KAISER_TAPS];
  for (int t = 0; t < KAISER_TAPS; t++) k[t] = _mm_set1_ps(kernel[t]);
  const __m128 scale = _mm_set1_ps((1.f / 255.f) * 255.f);
  for (int o = 0; o < count; o++)
  {
    const int s0 = 2 * o - 5;
    __m128 acc = _mm_setzero_ps();
    if (s0 >= 0 && s0 + KAISER_TAPS - 1 <= idx.largest)
    {
      const unsigned char *s = src + (size_t)(idx.first + s0) * 4;
      for (int t = 0; t < KAISER_TAPS; t++) acc = _mm_add_ps(acc, _mm_mul_ps(k[t], kaiser_load_px(s + t * 4)));
    }
    else
      for (int t = 0; t < KAISER_TAPS; t++)
        acc = _mm_add_ps(acc, _mm_mul_ps(k[t], kaiser_load_px(src + (size_t)idx(s0 + t) * 4)));
    // The negative lobes of the sinc can push a sum below 0 or above 255; the two saturating packs
    // bring it back to 0..255 after rounding.
    __m128i v = _mm_cvtps_epi32(_mm_mul_ps(acc, scale));
    v = _mm_packs_epi32(v, v);
    int px = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    memcpy(dst + (size_t)o * dst_stride * 4, &px, 4);
  }
}

// Horizontal pass into the transposed temporary image (2h lines of w, stored as w lines of 2h), then the
// vertical pass from it. Everything of the source is read before the destination is written, so they may alias.
void kaiser_downsample(int w, int h, const float *src, float *dst, const float *kernel, void *tmp)
{
  if (w <= 0 || h <= 0) return;
  VES_ASSERT_RETURN(tmp && src && dst && kernel);
  float *t = (float *)tmp;
  // Line y of the source becomes column y of the temporary: output o lands at pixel o * 2h + y.
  for (int y = 0; y < 2 * h; y++)
    applyKernel(ClampIndexHorizontal(2 * w - 1, 2 * h, y * 2 * w), src, kernel, w, t + (size_t)y * 4, 2 * h);
  for (int x = 0; x < w; x++) applyKernel(ClampIndexHorizontal(2 * h - 1, w, x * 2 * h), t, kernel, h, dst + (size_t)x * 4, w);
}

void kaiser_downsample(int w, int h, const unsigned char *src, unsigned char *dst, const float *kernel, void *tmp)
{
  if (w <= 0 || h <= 0) return;
  VES_ASSERT_RETURN(tmp && src && dst && kernel);
  unsigned char *t = (unsigned char *)tmp;
  for (int y = 0; y < 2 * h; y++)
    applyKernelHor(ClampIndexHorizontal(2 * w - 1, 2 * h, y * 2 * w), src, kernel, w, t + (size_t)y * 4, 2 * h);
  for (int x = 0; x < w; x++) applyKernelHor(ClampIndexHorizontal(2 * h - 1, w, x * 2 * h), t, kernel, h, dst + (size_t)x * 4, w);
}
} // namespace imagefunctions
