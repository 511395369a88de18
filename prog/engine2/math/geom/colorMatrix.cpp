/*
 * Builds affine colour matrices in which column i holds what input channel i adds to each output
 * channel and column 3 holds a constant offset.
 */
#include <math/colorMatrix.h>
#include <math.h>

TMatrix make_brightness_color_matrix(const Color3 &scale)
{
  TMatrix m = TMatrix::ZERO;
  m[0][0] = scale.r;
  m[1][1] = scale.g;
  m[2][2] = scale.b;
  return m;
}

TMatrix make_contrast_color_matrix(const Color3 &contrast, const Color3 &pivot)
{
  TMatrix m = TMatrix::ZERO;
  for (int c = 0; c < 3; c++)
  {
    m[c][c] = contrast[c];
    // This offset keeps the pivot fixed: contrast 2 and pivot 0.5 give -0.5, so 0.5 maps to 0.5 *
    // 2 - 0.5 = 0.5.
    m[3][c] = (1.f - contrast[c]) * pivot[c];
  }
  return m;
}

TMatrix make_saturation_color_matrix(const Color3 &saturation, const Color3 &tint)
{
  TMatrix m = TMatrix::ZERO;
  for (int c = 0; c < 3; c++)
  {
    float g = (1.f - saturation[c]) * tint[c];
    m[0][c] = 0.299f * g;
    m[1][c] = 0.587f * g;
    m[2][c] = 0.114f * g;
    // Added, not assigned, because the diagonal already holds its luma share.
    m[c][c] += saturation[c];
  }
  return m;
}

TMatrix make_hue_shift_color_matrix(float angle_deg)
{
  float a = angle_deg * 0.017453292f;
  float c = cosf(a), s = sinf(a);
  float third = (1.f - c) / 3.f;
  // A rotation about the grey axis: D + P + N is 1, so greys keep their value.
  float D = c + third, P = third + s * 0.57735026f, N = third - s * 0.57735026f;
  TMatrix m = TMatrix::ZERO;
  m.setcol(0, Point3(D, P, N));
  m.setcol(1, Point3(N, D, P));
  m.setcol(2, Point3(P, N, D));
  return m;
}

TMatrix make_blend_to_color_matrix(const Color3 &target, float amount)
{
  TMatrix m = TMatrix::ZERO;
  for (int c = 0; c < 3; c++)
  {
    m[c][c] = 1.f - amount;
    m[3][c] = amount * target[c];
  }
  return m;
}
