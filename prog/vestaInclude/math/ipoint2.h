#pragma once

struct IPoint2
{
  int x, y;

  IPoint2() = default;
  constexpr IPoint2(int ax, int ay) : x(ax), y(ay) {}

  int &operator[](int i) { return (&x)[i]; }
  const int &operator[](int i) const { return (&x)[i]; }

  constexpr IPoint2 operator-() const { return IPoint2(-x, -y); }
  constexpr IPoint2 operator+(const IPoint2 &a) const { return IPoint2(x + a.x, y + a.y); }
  constexpr IPoint2 operator-(const IPoint2 &a) const { return IPoint2(x - a.x, y - a.y); }
  constexpr IPoint2 operator*(int k) const { return IPoint2(x * k, y * k); }
  constexpr bool operator==(const IPoint2 &a) const { return x == a.x && y == a.y; }
  constexpr bool operator!=(const IPoint2 &a) const { return !(*this == a); }
  void set(int ax, int ay) { x = ax, y = ay; }
};
