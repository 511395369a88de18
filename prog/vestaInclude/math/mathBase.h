#pragma once

#include <bit>

// NaN patterns of the process.
inline const float realQNaN = std::bit_cast<float>(0xFFFFFFFFu);
inline const float realSNaN = std::bit_cast<float>(0xFFBFFFFFu);
inline const double doubleQNaN = std::bit_cast<double>(0xFFFFFFFFFFFFFFFFull);
inline const double doubleSNaN = std::bit_cast<double>(0xFFF7FFFFFFFFFFFFull);

// Seeds the noise tables and sets the calling thread's SSE mode (round to nearest, FTZ and DAZ on).
void init_math();
