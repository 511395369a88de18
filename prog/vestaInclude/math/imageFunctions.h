#pragma once

// Pixel routines for mip building: 8-bit <-> float conversion with and without a gamma curve, 2:1 box
// downsampling and 2:1 Kaiser-windowed sinc downsampling. Pixels are 4 channels, rows packed; channel 3 is
// alpha and never gets a gamma curve. Downsamplers take the destination size (the source is twice as wide and
// high) and allow source == destination. `_simda` forms were meant for 16-byte aligned rows; all forms here
// accept any alignment and any width.
namespace imagefunctions
{
extern float global_gamma;          // 2.2
extern float global_linear[256];    // i / 255
extern float global_gamma_lut[256]; // (i / 255) ^ 2.2, ends exact
alignas(16) extern const float SSE2_float_inv_255[4];

void convert_to_float_c(const unsigned char *src, float *dst, int n);
void convert_to_float_simda(const unsigned char *src, float *dst, int n);
// trunc(x * 255 + 0.5), clamped (x.5 rounds up)
void convert_from_float_c(const float *src, unsigned char *dst, int n);
// x * 255 rounded to nearest even, saturated
void convert_from_float_simda(const float *src, unsigned char *dst, int n);

void exponentiate4_c(const unsigned char *src, float *dst, int n, float gamma);
void exponentiate4_simda(const unsigned char *src, float *dst, int n, float gamma);
void exponentiate4_simdu(const unsigned char *src, float *dst, int n, float gamma);
void convert_to_linear_c(const float *src, unsigned char *dst, int n, float power);
void convert_to_linear_simda(const float *src, unsigned char *dst, int n, float power);

void downsample4x_c(unsigned char *dst, const unsigned char *src, int w, int h);
void downsample4x_simda(unsigned char *dst, const unsigned char *src, int w, int h);
void downsample4x_simdu(unsigned char *dst, const unsigned char *src, int w, int h);
void downsample2x_simdu(unsigned char *dst, const unsigned char *src, int n);
void downsample4x_c(float *dst, const float *src, int w, int h);
void downsample4x_simda(float *dst, const float *src, int w, int h);
void downsample4x_simdu(float *dst, const float *src, int w, int h);
void downsample2x_simdu(float *dst, const float *src, int n);
void downsample4x_simda_gamma_correct(unsigned char *dst, const unsigned char *src, int w, int h);

// Edge rule of the Kaiser passes: index s maps to first + clamp(s, 0, largest).
struct ClampIndexHorizontal
{
  int largest, other, first;
  ClampIndexHorizontal(int largest_index, int other_len, int first_index)
      : largest(largest_index), other(other_len), first(first_index)
  {
  }
  int operator()(int s) const { return first + (s < 0 ? 0 : (s > largest ? largest : s)); }
};

// 12 taps; tap t reads source offset t - 5 from the output pixel's first source pixel.
void prepare_kaiser_kernel(float alpha, float stretch, float *kernel);
// Temporary image of the two passes for a w x h destination (16-byte aligned, null on failure).
void *kaiser_allocate_tmp_float_image(int w, int h);
void *kaiser_allocate_tmp_char_image(int w, int h);
void kaiser_free_tmp_image(void *tmp);
// 2w x 2h -> w x h.
void kaiser_downsample(int w, int h, const float *src, float *dst, const float *kernel, void *tmp);
void kaiser_downsample(int w, int h, const unsigned char *src, unsigned char *dst, const float *kernel, void *tmp);
void applyKernel(const ClampIndexHorizontal &idx, const float *src, const float *kernel, int count, float *dst, int dst_stride);
void applyKernelHor(const ClampIndexHorizontal &idx, const unsigned char *src, const float *kernel, int count, unsigned char *dst,
                    int dst_stride);
} // namespace imagefunctions
