#pragma once
// Named easing functions of the native animations: a timer in [0, 1] becomes an interpolation weight.

namespace easingfunction
{
enum
{
  FUNC_COUNT = 21,
};
// The 21 names in index order, then a null entry.
extern const char *const func_names[FUNC_COUNT + 1];
// Index of the name (exact match); 0 for null, empty or unknown names.
int func_index_by_name(const char *name);
} // namespace easingfunction

// Function index at t; |t| is used and clamped to 1, and an unknown index gives min(|t|, 1).
float basicFunction(int index, float t);
