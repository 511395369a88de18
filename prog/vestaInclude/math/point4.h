#pragma once

#include <math.h>

struct Point4
{
  float x, y, z, w;

  Point4() = default;
  constexpr Point4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

  float &operator[](int i) { return (&x)[i]; }
  const float &operator[](int i) const { return (&x)[i]; }

  constexpr Point4 operator-() const { return Point4(-x, -y, -z, -w); }
  constexpr Point4 operator+(const Point4 &a) const { return Point4(x + a.x, y + a.y, z + a.z, w + a.w); }
  constexpr Point4 operator-(const Point4 &a) const { return Point4(x - a.x, y - a.y, z - a.z, w - a.w); }
  constexpr Point4 operator*(float k) const { return Point4(x * k, y * k, z * k, w * k); }
  constexpr Point4 operator/(float k) const { return Point4(x / k, y / k, z / k, w / k); }
  constexpr float operator*(const Point4 &a) const { return x * a.x + y * a.y + z * a.z + w * a.w; }
  constexpr bool operator==(const Point4 &a) const { return x == a.x && y == a.y && z == a.z && w == a.w; }
  constexpr bool operator!=(const Point4 &a) const { return !(*this == a); }

  constexpr float lengthSq() const { return x * x + y * y + z * z + w * w; }
  float length() const { return sqrtf(lengthSq()); }
  void set(float ax, float ay, float az, float aw) { x = ax, y = ay, z = az, w = aw; }
  void zero() { x = y = z = w = 0; }
};
