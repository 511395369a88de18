#pragma once

#include <math/point3.h>

// Four triples of floats: a point maps to x*m[0] + y*m[1] + z*m[2] + m[3].
struct TMatrix
{
  float m[4][3];

  float *operator[](int i) { return m[i]; }
  const float *operator[](int i) const { return m[i]; }

  Point3 getcol(int i) const { return Point3(m[i][0], m[i][1], m[i][2]); }
  void setcol(int i, const Point3 &p) { m[i][0] = p.x, m[i][1] = p.y, m[i][2] = p.z; }

  // Transforms a point (with the offset of m[3]).
  Point3 operator*(const Point3 &p) const
  {
    return Point3(p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
      p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1], p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]);
  }
  // Transforms a direction (without the offset).
  Point3 transformVec(const Point3 &p) const
  {
    return Point3(p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0], p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1],
      p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2]);
  }
  bool operator==(const TMatrix &o) const
  {
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 3; j++)
        if (m[i][j] != o.m[i][j])
          return false;
    return true;
  }
  bool operator!=(const TMatrix &o) const { return !(*this == o); }

  static const TMatrix IDENT, ZERO;
};

inline constexpr TMatrix TMatrix::IDENT = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
inline constexpr TMatrix TMatrix::ZERO = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
