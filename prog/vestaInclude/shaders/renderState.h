#pragma once
// The render state record: the fixed-function part of a draw in 24 little-endian bytes. The compiled
// shader dump stores these records and the 3D driver reads them, so the layout is a file format:
// records are compared and hashed as raw bytes, reserved bits included.
#include <stdint.h>

namespace shaders
{
// Made by the driver from a record; 0 while no driver runs.
using DriverRenderStateId = uint32_t;

// Compare functions (depthFunc, stencilFunc): 1 never, 2 less, 3 equal, 4 less or equal, 5 greater,
// 6 not equal, 7 greater or equal, 8 always; stencilFunc 0 turns the stencil test off.
// Blend factors: 1 zero, 2 one, 3/4 (one minus) source colour, 5/6 (one minus) source alpha, 7/8 (one
// minus) destination alpha, 9/10 (one minus) destination colour, 11 source alpha saturated, 14/15 (one
// minus) constant; 0, 12 and 13 act as zero. Blend operations: 1 add, 2 subtract, 3 reverse subtract,
// 4 minimum, 5 maximum. Stencil operations from 0: keep, zero, replace, increment and clamp, decrement
// and clamp, invert, increment and wrap, decrement and wrap.
struct RenderState
{
  uint64_t depthWrite : 1 = 0;
  uint64_t depthTest : 1 = 0;
  uint64_t depthFunc : 4 = 0;
  uint64_t stencilRef : 8 = 0;
  uint64_t srcBlend : 4 = 0;
  uint64_t dstBlend : 4 = 0;
  uint64_t srcAlphaBlend : 4 = 0;
  uint64_t dstAlphaBlend : 4 = 0;
  uint64_t reserved0 : 2 = 0;
  uint64_t blendOp : 3 = 0;
  uint64_t alphaBlendOp : 3 = 0;
  uint64_t cullMode : 2 = 0; // 1 none, 2 clockwise triangles, 3 counter-clockwise triangles
  uint64_t blendEnable : 1 = 0;
  uint64_t separateAlphaBlend : 1 = 0; // else alpha blends with the colour factors and op
  uint64_t depthBoundsEnable : 1 = 0;
  uint64_t forcedSampleCount : 4 = 0; // for rendering without attachments; 0 none
  uint64_t conservativeRaster : 1 = 0;
  uint64_t depthClip : 1 = 0;
  uint64_t scissorEnable : 1 = 0;
  uint64_t reserved1 : 14 = 0;
  uint32_t colorWriteMask = 0; // a nibble per target, target 0 lowest; 1 red, 2 green, 4 blue, 8 alpha
  float depthBias = 0.f;
  float slopeDepthBias = 0.f;
  uint8_t stencilFunc : 4 = 0;
  uint8_t stencilFailOp : 4 = 0;
  uint8_t stencilDepthFailOp : 4 = 0;
  uint8_t stencilPassOp : 4 = 0;
  uint8_t stencilMask0 = 0; // the driver uses both masks or-ed as compare and write mask
  uint8_t stencilMask1 = 0;
};
static_assert(sizeof(RenderState) == 24, "the record is a file format");

// What state builders start from and what an unknown id reads as: depth test and write with greater or
// equal, blending one/zero with add, no culling, depth clipping, every colour channel written.
constexpr RenderState default_render_state()
{
  RenderState s;
  s.depthWrite = 1;
  s.depthTest = 1;
  s.depthFunc = 7;
  s.srcBlend = 2;
  s.dstBlend = 1;
  s.srcAlphaBlend = 2;
  s.dstAlphaBlend = 1;
  s.blendOp = 1;
  s.alphaBlendOp = 1;
  s.cullMode = 1;
  s.depthClip = 1;
  s.colorWriteMask = 0xFFFFFFFFu;
  return s;
}
} // namespace shaders
