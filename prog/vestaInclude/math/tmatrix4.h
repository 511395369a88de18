#pragma once

#include <math/point3.h>
#include <math/point4.h>

// 4x4 floats used with row vectors: (x, y, z, 1) * M, translation in m[3].
struct TMatrix4
{
  float m[4][4];

  float *operator[](int i) { return m[i]; }
  const float *operator[](int i) const { return m[i]; }

  Point4 row(int i) const { return Point4(m[i][0], m[i][1], m[i][2], m[i][3]); }
  TMatrix4 operator*(const TMatrix4 &b) const
  {
    TMatrix4 r;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j] + m[i][3] * b.m[3][j];
    return r;
  }
  TMatrix4 transpose() const
  {
    TMatrix4 r;
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        r.m[i][j] = m[j][i];
    return r;
  }
  bool operator==(const TMatrix4 &o) const
  {
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        if (m[i][j] != o.m[i][j])
          return false;
    return true;
  }
  bool operator!=(const TMatrix4 &o) const { return !(*this == o); }

  static const TMatrix4 IDENT, ZERO;
};

inline constexpr TMatrix4 TMatrix4::IDENT = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
inline constexpr TMatrix4 TMatrix4::ZERO = {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};

// Row vector (x, y, z, w) * M.
inline Point4 operator*(const Point4 &p, const TMatrix4 &m)
{
  Point4 r;
  for (int j = 0; j < 4; j++)
    r[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + p.w * m.m[3][j];
  return r;
}

// The same in double precision.
struct TMatrix4D
{
  double m[4][4];

  double *operator[](int i) { return m[i]; }
  const double *operator[](int i) const { return m[i]; }
};
