#pragma once
// A CPU rasteriser for pixel oracles of GUI tests: triangles and quads at any orientation and winding,
// covered by the top-left rule at pixel centres (positions snapped to 1/256 pixel, as the GPU does),
// with flat, per-vertex or texture-modulated colour (nearest or bilinear, clamped or wrapped) and the
// blend modes the GUI uses. Colours are 0xAARRGGBB; arithmetic is in float, rounded to 8 bits at the end
// of each pixel like a unorm target.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <algorithm>
#include <string>
#include <vector>

namespace vesta_test
{
struct CpuRaster
{
  enum Blend
  {
    OPAQUE,        // the source replaces the target
    ALPHA,         // colour: src * a + dst * (1 - a); alpha: the source's
    ALPHA_ALPHA,   // colour and alpha: src * a + dst * (1 - a)
    PREMULTIPLIED, // colour and alpha: src + dst * (1 - a)
    ADDITIVE,      // colour and alpha: src + dst, saturated
  };
  struct Colour
  {
    float r = 1, g = 1, b = 1, a = 1;
  };
  struct Vertex
  {
    float x, y; // target pixels, y down
    Colour c;   // modulates the texture colour
    float u = 0, v = 0;
  };
  struct Texture
  {
    int w = 0, h = 0;
    std::vector<uint32_t> texels; // 0xAARRGGBB rows, top first
    bool bilinear = false;
    bool wrap = false; // else clamp to the edge
    // A w x h checker of cells x cells texels, colours a (at the top-left cell) and b.
    static Texture checker(int w, int h, int cells, uint32_t a, uint32_t b)
    {
      Texture t;
      t.w = w, t.h = h;
      t.texels.resize(size_t(w) * h);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) t.texels[size_t(y) * w + x] = ((x / cells + y / cells) & 1) ? b : a;
      return t;
    }
  };

  int w, h;
  std::vector<uint32_t> px;
  int clipX0 = 0, clipY0 = 0, clipX1, clipY1; // pixels inside [x0, x1) x [y0, y1) may be written

  CpuRaster(int width, int height, uint32_t clear_colour = 0)
      : w(width), h(height), px(size_t(width) * height, clear_colour), clipX1(width), clipY1(height)
  {
  }

  void clear(uint32_t c) { std::fill(px.begin(), px.end(), c); }
  void setClip(int x0, int y0, int x1, int y1)
  {
    clipX0 = std::max(0, x0), clipY0 = std::max(0, y0), clipX1 = std::min(w, x1), clipY1 = std::min(h, y1);
  }
  void resetClip() { setClip(0, 0, w, h); }
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }

  static Colour unpack(uint32_t c)
  {
    return Colour{((c >> 16) & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, (c & 0xFF) / 255.f, (c >> 24) / 255.f};
  }
  static uint32_t pack(Colour c)
  {
    auto q = [](float v) { return (uint32_t)lrintf(std::min(1.f, std::max(0.f, v)) * 255.f); };
    return q(c.a) << 24 | q(c.r) << 16 | q(c.g) << 8 | q(c.b);
  }

  Colour sample(const Texture &t, float u, float v) const
  {
    auto fetch = [&](int x, int y)
    {
      if (t.wrap)
        x = ((x % t.w) + t.w) % t.w, y = ((y % t.h) + t.h) % t.h;
      else
        x = std::min(t.w - 1, std::max(0, x)), y = std::min(t.h - 1, std::max(0, y));
      return unpack(t.texels[size_t(y) * t.w + x]);
    };
    if (!t.bilinear) return fetch((int)floorf(u * t.w), (int)floorf(v * t.h));
    const float fx = u * t.w - 0.5f, fy = v * t.h - 0.5f;
    const int x0 = (int)floorf(fx), y0 = (int)floorf(fy);
    const float ax = fx - x0, ay = fy - y0;
    const Colour c00 = fetch(x0, y0), c10 = fetch(x0 + 1, y0), c01 = fetch(x0, y0 + 1), c11 = fetch(x0 + 1, y0 + 1);
    auto mix = [&](float a, float b, float c, float d)
    { return (a * (1 - ax) + b * ax) * (1 - ay) + (c * (1 - ax) + d * ax) * ay; };
    return Colour{mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
                  mix(c00.a, c10.a, c01.a, c11.a)};
  }

  void blend(int x, int y, Colour s, Blend mode)
  {
    uint32_t &p = px[size_t(y) * w + x];
    const Colour d = unpack(p);
    Colour o = s;
    switch (mode)
    {
    case OPAQUE:
      break;
    case ALPHA:
    case ALPHA_ALPHA:
      o.r = s.r * s.a + d.r * (1 - s.a), o.g = s.g * s.a + d.g * (1 - s.a), o.b = s.b * s.a + d.b * (1 - s.a);
      o.a = mode == ALPHA ? s.a : s.a * s.a + d.a * (1 - s.a);
      break;
    case PREMULTIPLIED:
      o.r = s.r + d.r * (1 - s.a), o.g = s.g + d.g * (1 - s.a), o.b = s.b + d.b * (1 - s.a), o.a = s.a + d.a * (1 - s.a);
      break;
    case ADDITIVE:
      o.r = s.r + d.r, o.g = s.g + d.g, o.b = s.b + d.b, o.a = s.a + d.a;
      break;
    }
    p = pack(o);
  }

  // Covers the pixels whose centres lie inside, or on a top or left edge.
  void triangle(Vertex a, Vertex b, Vertex c, const Texture *tex = nullptr, Blend mode = OPAQUE)
  {
    constexpr int64_t SUB = 256;
    auto snap = [](float v) { return (int64_t)llrintf(v * (float)SUB); };
    int64_t X[3] = {snap(a.x), snap(b.x), snap(c.x)}, Y[3] = {snap(a.y), snap(b.y), snap(c.y)};
    const Vertex *V[3] = {&a, &b, &c};
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0) return;
    if (area < 0)
    {
      std::swap(X[1], X[2]), std::swap(Y[1], Y[2]), std::swap(V[1], V[2]);
      area = -area;
    }
    // Edge i runs from vertex i to i + 1; E(p) = A x + B y + C grows towards the inside.
    int64_t A[3], B[3], C[3];
    bool topLeft[3];
    for (int i = 0; i < 3; i++)
    {
      const int j = (i + 1) % 3;
      A[i] = -(Y[j] - Y[i]);
      B[i] = X[j] - X[i];
      C[i] = -(A[i] * X[i] + B[i] * Y[i]);
      topLeft[i] = A[i] > 0 || (A[i] == 0 && B[i] > 0);
    }
    const int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    const int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    const int x0 = std::max<int64_t>(clipX0, minX / SUB - 1), x1 = std::min<int64_t>(clipX1, maxX / SUB + 2);
    const int y0 = std::max<int64_t>(clipY0, minY / SUB - 1), y1 = std::min<int64_t>(clipY1, maxY / SUB + 2);
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
      {
        const int64_t cx = x * SUB + SUB / 2, cy = y * SUB + SUB / 2;
        int64_t e[3];
        bool in = true;
        for (int i = 0; i < 3 && in; i++)
        {
          e[i] = A[i] * cx + B[i] * cy + C[i];
          in = e[i] > 0 || (e[i] == 0 && topLeft[i]);
        }
        if (!in) continue;
        // Barycentric weight of a vertex: the edge opposite it.
        const float w0 = (float)((double)e[1] / area), w1 = (float)((double)e[2] / area), w2 = 1.f - w0 - w1;
        auto lerp = [&](float Vertex::*m) { return V[0]->*m * w0 + V[1]->*m * w1 + V[2]->*m * w2; };
        Colour col{V[0]->c.r * w0 + V[1]->c.r * w1 + V[2]->c.r * w2, V[0]->c.g * w0 + V[1]->c.g * w1 + V[2]->c.g * w2,
                   V[0]->c.b * w0 + V[1]->c.b * w1 + V[2]->c.b * w2, V[0]->c.a * w0 + V[1]->c.a * w1 + V[2]->c.a * w2};
        if (tex)
        {
          const Colour t = sample(*tex, lerp(&Vertex::u), lerp(&Vertex::v));
          col.r *= t.r, col.g *= t.g, col.b *= t.b, col.a *= t.a;
        }
        blend(x, y, col, mode);
      }
  }
  // Triangles a-b-c and a-c-d, as the GUI's quads are drawn.
  void quad(const Vertex &a, const Vertex &b, const Vertex &c, const Vertex &d, const Texture *tex = nullptr, Blend mode = OPAQUE)
  {
    triangle(a, b, c, tex, mode);
    triangle(a, c, d, tex, mode);
  }
  // An axis-aligned rectangle of one colour, texture coordinates 0..1 across it.
  void rect(float x0, float y0, float x1, float y1, Colour c, const Texture *tex = nullptr, Blend mode = OPAQUE)
  {
    quad(Vertex{x0, y0, c, 0, 0}, Vertex{x1, y0, c, 1, 0}, Vertex{x1, y1, c, 1, 1}, Vertex{x0, y1, c, 0, 1}, tex, mode);
  }

  // Pixels of got (w x h, 0xAARRGGBB) that differ from this image by more than tol in a channel: a
  // description of the first few and the count; empty when they match.
  std::string compare(const std::vector<uint32_t> &got, int tol = 0, int max_listed = 8) const
  {
    std::string out;
    int bad = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
      {
        const uint32_t g = got[size_t(y) * w + x], r = at(x, y);
        bool off = false;
        for (int s = 0; s < 32; s += 8) off |= abs(int((g >> s) & 0xFF) - int((r >> s) & 0xFF)) > tol;
        if (!off) continue;
        if (bad++ < max_listed)
        {
          char buf[96];
          snprintf(buf, sizeof(buf), "(%d,%d) got %08X want %08X\n", x, y, g, r);
          out += buf;
        }
      }
    if (bad) out += std::to_string(bad) + " pixels differ";
    return out;
  }
};
} // namespace vesta_test
