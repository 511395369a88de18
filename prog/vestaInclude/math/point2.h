#pragma once

#include <math.h>

// Two floats; the default constructor leaves them unset so the type stays trivial.
struct Point2
{
  float x, y;

  Point2() = default;
  constexpr Point2(float ax, float ay) : x(ax), y(ay) {}

  float &operator[](int i) { return (&x)[i]; }
  const float &operator[](int i) const { return (&x)[i]; }

  constexpr Point2 operator-() const { return Point2(-x, -y); }
  constexpr Point2 operator+(const Point2 &a) const { return Point2(x + a.x, y + a.y); }
  constexpr Point2 operator-(const Point2 &a) const { return Point2(x - a.x, y - a.y); }
  constexpr Point2 operator*(float k) const { return Point2(x * k, y * k); }
  constexpr Point2 operator/(float k) const { return Point2(x / k, y / k); }
  // dot product
  constexpr float operator*(const Point2 &a) const { return x * a.x + y * a.y; }
  Point2 &operator+=(const Point2 &a) { x += a.x, y += a.y; return *this; }
  Point2 &operator-=(const Point2 &a) { x -= a.x, y -= a.y; return *this; }
  Point2 &operator*=(float k) { x *= k, y *= k; return *this; }
  Point2 &operator/=(float k) { x /= k, y /= k; return *this; }
  constexpr bool operator==(const Point2 &a) const { return x == a.x && y == a.y; }
  constexpr bool operator!=(const Point2 &a) const { return !(*this == a); }

  constexpr float lengthSq() const { return x * x + y * y; }
  float length() const { return sqrtf(lengthSq()); }
  void set(float ax, float ay) { x = ax, y = ay; }
  void zero() { x = y = 0; }

  static constexpr Point2 xy(float ax, float ay) { return Point2(ax, ay); }
};

inline constexpr Point2 operator*(float k, const Point2 &p) { return p * k; }
inline float length(const Point2 &p) { return p.length(); }
inline constexpr float lengthSq(const Point2 &p) { return p.lengthSq(); }
