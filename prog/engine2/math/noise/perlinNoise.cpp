/*
 * Gradient noise in one to four dimensions, with fractal sums and two curve-shaping helpers.
 * init_noise fills the shared tables from a seed; until it has run, Perm and noise1 to noise3, and
 * so turbulence3 and the fBm functions, give 0. Those noises hash the lattice cell to a gradient
 * per corner and blend the dot products, while noise4 uses the fixed permutation table and ignores
 * the seed. The fBm functions also share one weight cache per dimension.
 */
#include <math/perlinNoise.h>
#include <math.h>
#include <string.h>

namespace perlin_noise
{
static constexpr int B = 256;
static constexpr int BM = 255;

// Doubled so that a hash plus a cell index, at most 255 + 255 = 510, can be looked up without
// wrapping.
int perlin_p[B + B + 2];
float perlin_g1[B + B + 2];
float perlin_g2[B + B + 2][2];
float perlin_g3[B + B + 2][3];

// Perlin's reference permutation of improved noise.
#define REFERENCE_PERMUTATION \
  151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, \
  99, 37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, \
  11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, \
  139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, \
  245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, \
  200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, \
  123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, \
  42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, \
  129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, \
  34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, \
  214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, \
  93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180

// Stored twice in a row, as improved noise indexes it.
const unsigned char permutation[512] = {REFERENCE_PERMUTATION, REFERENCE_PERMUTATION};
#undef REFERENCE_PERMUTATION

namespace
{
struct Lcg
{
  unsigned s;
  void step() { s = s * 1103515245u + 12345u; }
  int draw()
  {
    step();
    // Nine bits less 256 give -256..255, which init_noise scales by 1/256 to -1..0.996.
    return int((s >> 16) & 511) - 256;
  }
};

inline float s_curve(float t) { return t * t * (3.f - 2.f * t); }
inline float lerp(float t, float a, float b) { return a + t * (b - a); }

struct Axis
{
  int b0, b1;
  float r0, r1;
  explicit Axis(float c)
  {
    // floorf, unlike truncation, keeps r0 from going negative: -0.25 gives b0 = 255, b1 = 0, r0 =
    // 0.75 and r1 = -0.25.
    float f = floorf(c);
    b0 = int(f) & BM;
    b1 = (b0 + 1) & BM;
    r0 = c - f;
    r1 = r0 - 1.f;
  }
};
} // namespace

void init_noise(int seed)
{
  Lcg g{unsigned(seed)};
  for (int i = 0; i < B; i++)
  {
    perlin_p[i] = i;
    // The order of the six draws per entry fixes the tables for a seed; adding or moving one
    // shifts the values that follow.
    perlin_g1[i] = 0.00390625f * g.draw();

    float x = 0.00390625f * g.draw(), y = 0.00390625f * g.draw();
    float l2 = x * x + y * y;
    if (l2 > 0)
    {
      float l = sqrtf(l2);
      perlin_g2[i][0] = x / l, perlin_g2[i][1] = y / l;
    }
    else
      perlin_g2[i][0] = 1, perlin_g2[i][1] = 0;

    x = 0.00390625f * g.draw(), y = 0.00390625f * g.draw();
    float z = 0.00390625f * g.draw();
    l2 = x * x + y * y + z * z;
    if (l2 > 0)
    {
      float l = sqrtf(l2);
      perlin_g3[i][0] = x / l, perlin_g3[i][1] = y / l, perlin_g3[i][2] = z / l;
    }
    else
      perlin_g3[i][0] = 1, perlin_g3[i][1] = 0, perlin_g3[i][2] = 0;
  }

  for (int i = B - 1; i > 0; i--)
  {
    g.step();
    // j is drawn from the whole table and not just 0..i. Swaps still keep it a permutation, and
    // narrowing the range would change the table a seed gives.
    int j = int((g.s >> 16) & BM);
    int k = perlin_p[i];
    perlin_p[i] = perlin_p[j];
    perlin_p[j] = k;
  }

  for (int i = 0; i < B + 2; i++)
  {
    // The ascending order matters: the last two entries, 512 and 513, copy 256 and 257, which the
    // first two rounds have written.
    perlin_p[B + i] = perlin_p[i];
    perlin_g1[B + i] = perlin_g1[i];
    memcpy(perlin_g2[B + i], perlin_g2[i], sizeof(perlin_g2[i]));
    memcpy(perlin_g3[B + i], perlin_g3[i], sizeof(perlin_g3[i]));
  }
}

int Perm(int i) { return perlin_p[i & BM]; }

// At a whole x both r0 and the blend weight are 0, so the result is 0. At 2.5 it is 0.25 *
// (perlin_g1[perlin_p[2]] - perlin_g1[perlin_p[3]]).
float noise1(float x)
{
  Axis a(x);
  float u = a.r0 * perlin_g1[perlin_p[a.b0]];
  float v = a.r1 * perlin_g1[perlin_p[a.b1]];
  return lerp(s_curve(a.r0), u, v);
}

float noise2(float *vec)
{
  Axis ax(vec[0]), ay(vec[1]);
  int i = perlin_p[ax.b0], j = perlin_p[ax.b1];
  int b00 = perlin_p[i + ay.b0], b10 = perlin_p[j + ay.b0];
  int b01 = perlin_p[i + ay.b1], b11 = perlin_p[j + ay.b1];

  float sx = s_curve(ax.r0), sy = s_curve(ay.r0);
  auto at = [](const float *q, float rx, float ry) { return rx * q[0] + ry * q[1]; };

  float u = at(perlin_g2[b00], ax.r0, ay.r0);
  float v = at(perlin_g2[b10], ax.r1, ay.r0);
  float a = lerp(sx, u, v);
  u = at(perlin_g2[b01], ax.r0, ay.r1);
  v = at(perlin_g2[b11], ax.r1, ay.r1);
  float b = lerp(sx, u, v);
  return lerp(sy, a, b);
}

float noise3(float *vec)
{
  Axis ax(vec[0]), ay(vec[1]), az(vec[2]);
  int i = perlin_p[ax.b0], j = perlin_p[ax.b1];
  int b00 = perlin_p[i + ay.b0], b10 = perlin_p[j + ay.b0];
  int b01 = perlin_p[i + ay.b1], b11 = perlin_p[j + ay.b1];

  float sx = s_curve(ax.r0), sy = s_curve(ay.r0), sz = s_curve(az.r0);
  auto at = [](const float *q, float rx, float ry, float rz) { return rx * q[0] + ry * q[1] + rz * q[2]; };

  // The z cell is added to the xy hash without another lookup, so neighbours along z take
  // neighbouring entries of perlin_g3; the index stays at or below 510.
  float u = at(perlin_g3[b00 + az.b0], ax.r0, ay.r0, az.r0);
  float v = at(perlin_g3[b10 + az.b0], ax.r1, ay.r0, az.r0);
  float a = lerp(sx, u, v);
  u = at(perlin_g3[b01 + az.b0], ax.r0, ay.r1, az.r0);
  v = at(perlin_g3[b11 + az.b0], ax.r1, ay.r1, az.r0);
  float b = lerp(sx, u, v);
  float c = lerp(sy, a, b);

  u = at(perlin_g3[b00 + az.b1], ax.r0, ay.r0, az.r1);
  v = at(perlin_g3[b10 + az.b1], ax.r1, ay.r0, az.r1);
  a = lerp(sx, u, v);
  u = at(perlin_g3[b01 + az.b1], ax.r0, ay.r1, az.r1);
  v = at(perlin_g3[b11 + az.b1], ax.r1, ay.r1, az.r1);
  b = lerp(sx, u, v);
  float d = lerp(sy, a, b);
  return lerp(sz, c, d);
}

static inline float fade(float t) { return t * t * t * (t * (t * 6.f - 15.f) + 10.f); }

static inline float grad4(int h, float x, float y, float z, float w)
{
  float a, b, c;
  // Bits 3 and 4 pick three of the four coordinates (0 and 3 share the default) and the low three
  // bits their signs. h = 13 takes w, x, y with signs +, -, +, giving w - x + y.
  switch ((h >> 3) & 3)
  {
    case 1: a = w, b = x, c = y; break;
    case 2: a = z, b = w, c = x; break;
    default: a = y, b = z, c = w; break;
  }
  return ((h & 4) ? a : -a) + ((h & 2) ? b : -b) + ((h & 1) ? c : -c);
}

float noise4(float x, float y, float z, float w)
{
  float fx = floorf(x), fy = floorf(y), fz = floorf(z), fw = floorf(w);
  int X = int(fx) & 255, Y = int(fy) & 255, Z = int(fz) & 255, W = int(fw) & 255;
  x -= fx, y -= fy, z -= fz, w -= fw;
  float a = fade(x), b = fade(y), c = fade(z), d = fade(w);

  // The corner hashes can run past the doubled table (up to index 767); the table repeats every 256
  // entries, so folding the index keeps every in-range value and stays inside the table.
  auto P = [](int i) { return int(permutation[i & 255]); };
  int A = P(X) + Y, AA = P(A) + Z, AB = P(A + 1) + Z;
  int Bh = P(X + 1) + Y, BA = P(Bh) + Z, BB = P(Bh + 1) + Z;

  // Blends the eight corners of one lattice layer in w. dw selects the layer in the hash and ww is
  // the distance to it, so they have to change together.
  auto layer = [&](int dw, float ww) {
    return lerp(c,
      lerp(b, lerp(a, grad4(P(AA + W + dw), x, y, z, ww), grad4(P(BA + W + dw), x - 1, y, z, ww)),
        lerp(a, grad4(P(AB + W + dw), x, y - 1, z, ww), grad4(P(BB + W + dw), x - 1, y - 1, z, ww))),
      lerp(b, lerp(a, grad4(P(AA + 1 + W + dw), x, y, z - 1, ww), grad4(P(BA + 1 + W + dw), x - 1, y, z - 1, ww)),
        lerp(a, grad4(P(AB + 1 + W + dw), x, y - 1, z - 1, ww), grad4(P(BB + 1 + W + dw), x - 1, y - 1, z - 1, ww))));
  };
  return lerp(d, layer(0, w), layer(1, w - 1));
}

float turbulence3(float *v, float freq)
{
  float t = 0;
  // From freq = 8 the octaves are 8, 4, 2, 1 with weights 1/8, 1/4, 1/2, 1. A start below 1 gives
  // 0.
  for (; freq >= 1.f; freq *= 0.5f)
  {
    float vec[3] = {v[0] * freq, v[1] * freq, v[2] * freq};
    t += fabsf(noise3(vec)) / freq;
  }
  return t;
}

namespace
{
constexpr int MAX_OCTAVES = 50;

// Octave weights (lacunarity^k)^-H, kept per dimension between calls.
struct FbmWeights
{
  // The extra entry is read when octaves lies between 49 and 50: the loop then leaves k at 50 for
  // the last term.
  float w[MAX_OCTAVES + 1];
  float H = -100000.f;
  float lacunarity = 0.f;

  const float *get(float h, float lac)
  {
    // The table behind the returned pointer is shared, and the next call with other parameters
    // overwrites it.
    if (fabsf(h - H) > 0.00001f || lac != lacunarity)
    {
      float freq = 1.f;
      for (int i = 0; i <= MAX_OCTAVES; i++)
      {
        w[i] = powf(freq, -h);
        freq *= lac;
      }
      H = h;
      lacunarity = lac;
    }
    return w;
  }
};
FbmWeights fbm_w1, fbm_w2, fbm_w3;

template <int N, class Noise>
float fbm(FbmWeights &tab, float *p, float H, float lacunarity, float octaves, Noise noise)
{
  if (octaves > MAX_OCTAVES)
    octaves = MAX_OCTAVES;
  const float *w = tab.get(H, lacunarity);
  float value = 0;
  // Written as a negation so that NaN also returns 0 here.
  if (!(octaves > 0))
    return value;
  int k = 0;
  for (; k < octaves; k++)
  {
    value += noise(p) * w[k];
    // Scales the point in place, so fBm2 and fBm3 change their caller's array; a caller that needs
    // the point again has to pass a copy.
    for (int c = 0; c < N; c++)
      p[c] *= lacunarity;
  }
  float rem = octaves - truncf(octaves);
  if (rem > 0)
    value += noise(p) * rem * w[k];
  return value;
}
} // namespace

float fBm1(float x, float H, float lacunarity, float octaves)
{
  float p = x;
  return fbm<1>(fbm_w1, &p, H, lacunarity, octaves, [](float *v) { return noise1(*v); });
}
float fBm2(float *point, float H, float lacunarity, float octaves)
{
  return fbm<2>(fbm_w2, point, H, lacunarity, octaves, [](float *v) { return noise2(v); });
}
float fBm3(float *point, float H, float lacunarity, float octaves)
{
  return fbm<3>(fbm_w3, point, H, lacunarity, octaves, [](float *v) { return noise3(v); });
}

float bias(float t, float b) { return float(pow(double(t), log(double(b)) * -1.4426950408889634)); }

float gain(float t, float g)
{
  // Two mirrored power curves that meet at 0.5. For g = 0.75, p is 2: t = 0.25 gives 0.125 and t =
  // 0.75 gives 0.875.
  double p = log(1.0 - double(g)) * -1.4426950408889634;
  if (t < 0.001f)
    return 0.f;
  if (t > 0.999f)
    return 1.f;
  if (t < 0.5f)
    return 0.5f * powf(2.f * t, float(p));
  return float(1.0 - 0.5 * pow(2.0 * (1.0 - double(t)), p));
}
} // namespace perlin_noise
