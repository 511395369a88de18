#pragma once
// The render-target set of the 3D driver interface: eight colour slots and the depth target, each a
// texture with mip level and layer, and the mask of the used ones. Callers save and restore it whole.
#include <stdint.h>

class BaseTexture;

struct Driver3dRenderTarget
{
  static constexpr uint32_t MAX_SIMRT = 8;
  enum : uint32_t
  {
    COLOR_MASK = 0xFF,
    DEPTH = 0x100,
    DEPTH_READONLY = 0x200,
  };
  struct RTState
  {
    BaseTexture *tex = nullptr;
    uint8_t level = 0;
    uint16_t layer = 0;
    void set(BaseTexture *t, uint8_t l, uint16_t f)
    {
      tex = t;
      level = l;
      layer = f;
    }
    bool operator==(const RTState &o) const { return tex == o.tex && level == o.level && layer == o.layer; }
  };

  RTState color[MAX_SIMRT];
  RTState depth;
  // Bits 0-7 used colour slots, bit 8 a depth target, bit 9 the depth target is read-only.
  uint32_t used = 0;

  bool isColorUsed(uint32_t i) const { return used & (1u << i); }
  bool isDepthUsed() const { return used & DEPTH; }
  bool isDepthReadOnly() const { return (used & (DEPTH | DEPTH_READONLY)) == (DEPTH | DEPTH_READONLY); }
  // A used slot with a null texture is the back buffer (colour slot 0) or its depth buffer.
  bool isBackBufferColor() const { return isColorUsed(0) && !color[0].tex; }
  bool isBackBufferDepth() const { return isDepthUsed() && !depth.tex; }

  void setColor(uint32_t i, BaseTexture *t, uint8_t level, uint16_t layer)
  {
    color[i].set(t, level, layer);
    used |= 1u << i;
  }
  void removeColor(uint32_t i)
  {
    color[i].set(nullptr, 0, 0);
    used &= ~(1u << i);
  }
  void setBackbufColor() { setColor(0, nullptr, 0, 0); }
  void setDepth(BaseTexture *t, uint16_t layer, bool read_only)
  {
    depth.set(t, 0, layer);
    used = (used | DEPTH) & ~DEPTH_READONLY;
    if (read_only)
      used |= DEPTH_READONLY;
  }
  void setBackbufDepth() { setDepth(nullptr, 0, false); }
  void removeDepth()
  {
    depth.set(nullptr, 0, 0);
    used &= ~DEPTH;
  }
  // The back buffer with its depth and nothing else.
  void reset()
  {
    *this = Driver3dRenderTarget();
    used = 0x101;
  }

  bool operator==(const Driver3dRenderTarget &o) const
  {
    if (used != o.used)
      return false;
    for (uint32_t i = 0; i < MAX_SIMRT; ++i)
      if (isColorUsed(i) && !(color[i] == o.color[i]))
        return false;
    return !isDepthUsed() || depth == o.depth;
  }
  bool operator!=(const Driver3dRenderTarget &o) const { return !(*this == o); }
};
