#pragma once

struct IPoint4
{
  int x, y, z, w;

  IPoint4() = default;
  constexpr IPoint4(int ax, int ay, int az, int aw) : x(ax), y(ay), z(az), w(aw) {}

  int &operator[](int i) { return (&x)[i]; }
  const int &operator[](int i) const { return (&x)[i]; }

  constexpr bool operator==(const IPoint4 &a) const { return x == a.x && y == a.y && z == a.z && w == a.w; }
  constexpr bool operator!=(const IPoint4 &a) const { return !(*this == a); }
  void set(int ax, int ay, int az, int aw) { x = ax, y = ay, z = az, w = aw; }
};
