#pragma once

#include <math.h>

// Three floats; `*` between points is the dot product and `%` the cross product.
struct Point3
{
  float x, y, z;

  Point3() = default;
  constexpr Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  float &operator[](int i) { return (&x)[i]; }
  const float &operator[](int i) const { return (&x)[i]; }

  constexpr Point3 operator-() const { return Point3(-x, -y, -z); }
  constexpr Point3 operator+(const Point3 &a) const { return Point3(x + a.x, y + a.y, z + a.z); }
  constexpr Point3 operator-(const Point3 &a) const { return Point3(x - a.x, y - a.y, z - a.z); }
  constexpr Point3 operator*(float k) const { return Point3(x * k, y * k, z * k); }
  constexpr Point3 operator/(float k) const { return Point3(x / k, y / k, z / k); }
  constexpr float operator*(const Point3 &a) const { return x * a.x + y * a.y + z * a.z; }
  constexpr Point3 operator%(const Point3 &a) const
  {
    return Point3(y * a.z - z * a.y, z * a.x - x * a.z, x * a.y - y * a.x);
  }
  Point3 &operator+=(const Point3 &a) { x += a.x, y += a.y, z += a.z; return *this; }
  Point3 &operator-=(const Point3 &a) { x -= a.x, y -= a.y, z -= a.z; return *this; }
  Point3 &operator*=(float k) { x *= k, y *= k, z *= k; return *this; }
  Point3 &operator/=(float k) { x /= k, y /= k, z /= k; return *this; }
  constexpr bool operator==(const Point3 &a) const { return x == a.x && y == a.y && z == a.z; }
  constexpr bool operator!=(const Point3 &a) const { return !(*this == a); }

  constexpr float lengthSq() const { return x * x + y * y + z * z; }
  float length() const { return sqrtf(lengthSq()); }
  void set(float ax, float ay, float az) { x = ax, y = ay, z = az; }
  void zero() { x = y = z = 0; }
  // Divides by the length; a zero vector stays zero.
  void normalize()
  {
    float l = length();
    if (l > 0)
      *this /= l;
  }

  static constexpr Point3 xyz(float ax, float ay, float az) { return Point3(ax, ay, az); }
};

inline constexpr Point3 operator*(float k, const Point3 &p) { return p * k; }
inline float length(const Point3 &p) { return p.length(); }
inline constexpr float lengthSq(const Point3 &p) { return p.lengthSq(); }
inline Point3 normalize(const Point3 &p)
{
  Point3 r = p;
  r.normalize();
  return r;
}
