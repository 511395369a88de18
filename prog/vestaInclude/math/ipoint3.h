#pragma once

struct IPoint3
{
  int x, y, z;

  IPoint3() = default;
  constexpr IPoint3(int ax, int ay, int az) : x(ax), y(ay), z(az) {}

  int &operator[](int i) { return (&x)[i]; }
  const int &operator[](int i) const { return (&x)[i]; }

  constexpr IPoint3 operator-() const { return IPoint3(-x, -y, -z); }
  constexpr IPoint3 operator+(const IPoint3 &a) const { return IPoint3(x + a.x, y + a.y, z + a.z); }
  constexpr IPoint3 operator-(const IPoint3 &a) const { return IPoint3(x - a.x, y - a.y, z - a.z); }
  constexpr IPoint3 operator*(int k) const { return IPoint3(x * k, y * k, z * k); }
  constexpr bool operator==(const IPoint3 &a) const { return x == a.x && y == a.y && z == a.z; }
  constexpr bool operator!=(const IPoint3 &a) const { return !(*this == a); }
  void set(int ax, int ay, int az) { x = ax, y = ay, z = az; }
};
