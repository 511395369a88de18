#pragma once

// Float colours are not limited to 0..1.
struct Color3
{
  float r, g, b;

  Color3() = default;
  constexpr Color3(float ar, float ag, float ab) : r(ar), g(ag), b(ab) {}

  float &operator[](int i) { return (&r)[i]; }
  const float &operator[](int i) const { return (&r)[i]; }

  constexpr Color3 operator+(const Color3 &c) const { return Color3(r + c.r, g + c.g, b + c.b); }
  constexpr Color3 operator-(const Color3 &c) const { return Color3(r - c.r, g - c.g, b - c.b); }
  constexpr Color3 operator*(const Color3 &c) const { return Color3(r * c.r, g * c.g, b * c.b); }
  constexpr Color3 operator*(float k) const { return Color3(r * k, g * k, b * k); }
  constexpr bool operator==(const Color3 &c) const { return r == c.r && g == c.g && b == c.b; }
  constexpr bool operator!=(const Color3 &c) const { return !(*this == c); }
  void set(float ar, float ag, float ab) { r = ar, g = ag, b = ab; }
};

struct Color4
{
  float r, g, b, a;

  Color4() = default;
  constexpr Color4(float ar, float ag, float ab, float aa = 1.f) : r(ar), g(ag), b(ab), a(aa) {}

  float &operator[](int i) { return (&r)[i]; }
  const float &operator[](int i) const { return (&r)[i]; }

  constexpr Color4 operator+(const Color4 &c) const { return Color4(r + c.r, g + c.g, b + c.b, a + c.a); }
  constexpr Color4 operator-(const Color4 &c) const { return Color4(r - c.r, g - c.g, b - c.b, a - c.a); }
  constexpr Color4 operator*(const Color4 &c) const { return Color4(r * c.r, g * c.g, b * c.b, a * c.a); }
  constexpr Color4 operator*(float k) const { return Color4(r * k, g * k, b * k, a * k); }
  constexpr bool operator==(const Color4 &c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  constexpr bool operator!=(const Color4 &c) const { return !(*this == c); }
  void set(float ar, float ag, float ab, float aa) { r = ar, g = ag, b = ab, a = aa; }
};

// Packed 8-bit colour: alpha in bits 24..31, red 16..23, green 8..15, blue 0..7.
struct E3DCOLOR
{
  unsigned u;

  E3DCOLOR() = default;
  constexpr E3DCOLOR(unsigned c) : u(c) {}
  constexpr E3DCOLOR(unsigned ar, unsigned ag, unsigned ab, unsigned aa = 255) :
    u(((aa & 0xFFu) << 24) | ((ar & 0xFFu) << 16) | ((ag & 0xFFu) << 8) | (ab & 0xFFu))
  {}

  constexpr operator unsigned() const { return u; }

  constexpr unsigned char r() const { return (unsigned char)(u >> 16); }
  constexpr unsigned char g() const { return (unsigned char)(u >> 8); }
  constexpr unsigned char b() const { return (unsigned char)u; }
  constexpr unsigned char a() const { return (unsigned char)(u >> 24); }
  void setR(unsigned v) { u = (u & 0xFF00FFFFu) | ((v & 0xFFu) << 16); }
  void setG(unsigned v) { u = (u & 0xFFFF00FFu) | ((v & 0xFFu) << 8); }
  void setB(unsigned v) { u = (u & 0xFFFFFF00u) | (v & 0xFFu); }
  void setA(unsigned v) { u = (u & 0x00FFFFFFu) | ((v & 0xFFu) << 24); }

  constexpr bool operator==(const E3DCOLOR &c) const { return u == c.u; }
  constexpr bool operator!=(const E3DCOLOR &c) const { return u != c.u; }
};
