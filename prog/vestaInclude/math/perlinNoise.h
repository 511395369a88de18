#pragma once

// Gradient noise over process-wide tables; init_math() seeds them once at start-up.
namespace perlin_noise
{
// Seeded tables of 256 + 256 + 2 entries, the second half repeating the first; zero until init_noise.
extern int perlin_p[514];
extern float perlin_g1[514];
extern float perlin_g2[514][2];
extern float perlin_g3[514][3];
// Perlin's reference permutation of improved noise, stored twice (noise4 only).
extern const unsigned char permutation[512];

void init_noise(int seed);
int Perm(int i);

float noise1(float x);
float noise2(float *vec);
float noise3(float *vec);
float noise4(float x, float y, float z, float w);

float turbulence3(float *v, float freq);

// The point arrays of fBm2 and fBm3 are scaled by lacunarity in place, once per octave.
float fBm1(float x, float H, float lacunarity, float octaves);
float fBm2(float *point, float H, float lacunarity, float octaves);
float fBm3(float *point, float H, float lacunarity, float octaves);

float bias(float t, float b);
float gain(float t, float g);
} // namespace perlin_noise
