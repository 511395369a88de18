#pragma once

#include <math/color.h>
#include <math/tmatrix.h>

// A colour matrix maps (r, g, b) to r*M[0] + g*M[1] + b*M[2] + M[3].
TMatrix make_brightness_color_matrix(const Color3 &scale);
TMatrix make_contrast_color_matrix(const Color3 &contrast, const Color3 &pivot);
TMatrix make_saturation_color_matrix(const Color3 &saturation, const Color3 &tint);
TMatrix make_hue_shift_color_matrix(float angle_deg);
TMatrix make_blend_to_color_matrix(const Color3 &target, float amount);
