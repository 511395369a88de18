#pragma once
// The shader global time that time-driven shader functions read: an integer count and the same in
// seconds (count x 0.0001) as a float.
#include <stdint.h>

uint32_t get_shader_global_time();
float get_shader_global_time_f();
void set_shader_global_time(uint32_t t);
// Adds dt modulo 2^32.
void advance_shader_global_time(int dt);
// The fractional part of (time + offset) / period; the float time itself for a period below 4e-19.
float get_shader_global_time_phase(float period, float offset);
