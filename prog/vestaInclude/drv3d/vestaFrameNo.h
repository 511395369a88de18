#pragma once
// The number of presented frames, read as the current frame number; the driver's frame end advances it.
#include <stdint.h>

inline uint32_t vesta_frame_no = 0;
