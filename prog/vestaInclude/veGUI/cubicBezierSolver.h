#pragma once
// CSS-style cubic Bezier timing curves from (0, 0) to (1, 1).

namespace cubicbeziersolver
{
float sampleCurveX(float t, float ax, float bx, float cx);
float sampleCurveY(float t, float ay, float by, float cy);
float sampleCurveDerivativeX(float t, float ax, float bx, float cx);
// The curve parameter whose x is x: Newton first, bisection when it stalls.
float solveCurveX(float x, float epsilon, float ax, float bx, float cx);
// The curve's y at x for the control points (p1x, p1y) and (p2x, p2y).
float solve(float x, float p1x, float p1y, float p2x, float p2y);
} // namespace cubicbeziersolver
