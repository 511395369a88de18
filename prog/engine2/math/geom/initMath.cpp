#include <math/mathBase.h>
#include <math/perlinNoise.h>
#include <xmmintrin.h>

void init_math()
{
  perlin_noise::init_noise(0x42C5FFB1);
  // Round to nearest, flush-to-zero and denormals-are-zero on this thread.
  constexpr unsigned ROUND_MASK = 0x6000, FTZ = 0x8000, DAZ = 0x0040;
  _mm_setcsr((_mm_getcsr() & ~(ROUND_MASK | FTZ | DAZ)) | FTZ | DAZ);
}
