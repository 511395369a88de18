#pragma once

#include <math/point3.h>

// 3x3 floats, m[row][column].
struct Matrix3
{
  float m[3][3];

  float *operator[](int i) { return m[i]; }
  const float *operator[](int i) const { return m[i]; }

  Point3 getcol(int i) const { return Point3(m[0][i], m[1][i], m[2][i]); }
  void setcol(int i, const Point3 &p) { m[0][i] = p.x, m[1][i] = p.y, m[2][i] = p.z; }
  Point3 operator*(const Point3 &p) const
  {
    return Point3(m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
      m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z);
  }
  bool operator==(const Matrix3 &o) const
  {
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        if (m[i][j] != o.m[i][j])
          return false;
    return true;
  }

  static const Matrix3 IDENT, ZERO;
};

inline constexpr Matrix3 Matrix3::IDENT = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
inline constexpr Matrix3 Matrix3::ZERO = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
