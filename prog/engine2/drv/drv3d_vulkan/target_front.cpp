// The d3d calls for render targets, viewport, scissor, stencil and clears, the two textures that stand
// for the swapchain images, and the front end's share of the frame end.
#include "api_state.h"
#include "device_context.h"
#include "front_access.h"
#include "screen_update.h"
#include "state.h"
#include "texture.h"

#include <drv3d/d3dDraw.h>
#include <kernel/vestaAssert.h>
#include <math/color.h>
#include <algorithm>

using namespace drv3d_vulkan;

namespace
{
State &target_front_state() { return api_state.state; }

// Reports and then returns, so a caller still has to keep the bad value out of the state itself.
// The debugger break happens only when the assert handler answers true.
void target_check_failed(const char *cond)
{
  if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, cond, nullptr))
    VES_DEBUG_BREAK();
}

// The size is that of the active mode at the moment of the call. A zero extent, as before a mode
// is set, becomes 1x1, so the texture never gets a zero dimension.
BaseTex *make_wrapper(uint32_t flags, const char *name)
{
  const VkExtent2D e = drv3d_vulkan::get_device().swapchain.activeMode.extent;
  BaseTex *t = allocate_texture(RES3D_TEX, flags);
  t->setParams((int)std::max(e.width, 1u), (int)std::max(e.height, 1u), 1, 1, name);
  return t;
}

// Halves the size per level and stops at 1: a 1024x512 texture gives 128x64 at level 3 and 1x1 at
// level 10. A negative level counts as 0.
void size_at_mip(const BaseTexture *tex, int level, int &w, int &h)
{
  const BaseTex *t = static_cast<const BaseTex *>(tex);
  const int mip = std::max(level, 0);
  w = std::max<int>(t->width >> mip, 1);
  h = std::max<int>(t->height >> mip, 1);
}

void screen_size(int &w, int &h)
{
  const VkExtent2D e = drv3d_vulkan::get_device().swapchain.activeMode.extent;
  w = (int)e.width;
  h = (int)e.height;
}

// Changes only the requested targets and marks them dirty. Returns true even when the slot was
// refused, so the result tells a caller nothing about the binding.
bool set_color_target(int slot, BaseTexture *tex, int layer, int level, bool use_backbuf_depth)
{
  State &s = target_front_state();
  Driver3dRenderTarget &rt = s.requestedTargets;
  s.markDirty(DirtyState::FRAMEBUFFER);
  if (tex)
  {
    uint32_t index = (uint32_t)slot;
    // In sequential mode a texture goes to the next free slot, whatever slot the caller named:
    // with nextColorSlot at 2 it lands in slot 2 and the counter moves to 3. Once the slots run
    // out the counter stays put and the check below refuses the texture. Removal with a null
    // texture still uses the caller's slot.
    if (s.passFlags & PASS_SEQUENTIAL_TARGETS)
    {
      index = s.nextColorSlot;
      if (index < Driver3dRenderTarget::MAX_SIMRT)
      {
        s.lastColorSlot = (uint8_t)index;
        s.nextColorSlot++;
      }
    }
    if (index >= Driver3dRenderTarget::MAX_SIMRT)
      target_check_failed("index < MAX_SIMRT");
    else
      rt.setColor(index, tex, (uint8_t)level, (uint16_t)layer);
  }
  else if ((unsigned)slot >= Driver3dRenderTarget::MAX_SIMRT)
    target_check_failed("index < MAX_SIMRT");
  else
    rt.removeColor((uint32_t)slot);
  // Slot 0 decides depth and viewport too. Binding or removing it drops the current depth target,
  // so a caller with its own depth texture must set that afterwards. Other slots leave both alone.
  if (slot == 0)
  {
    rt.removeDepth();
    if (use_backbuf_depth)
      rt.setBackbufDepth();
    s.markDirty(DirtyState::VIEWPORT_FROM_TARGETS);
  }
  return true;
}
} // namespace

namespace drv3d_vulkan
{
// Created on first request and kept in api_state, so later calls return the same object.
BaseTex *get_swapchain_color_wrapper()
{
  if (!api_state.backBufferColorTex)
    api_state.backBufferColorTex = make_wrapper(TEXCF_RTARGET, "swapchain color target");
  return api_state.backBufferColorTex;
}

BaseTex *get_swapchain_depth_wrapper()
{
  if (!api_state.backBufferDepthTex)
    api_state.backBufferDepthTex = make_wrapper(TEXCF_RTARGET | TEXFMT_DEPTH24, "swapchain depth stencil target");
  return api_state.backBufferDepthTex;
}

void front_resolve_bound_color_targets(DeviceContextServices &ctx)
{
  // Reads the active targets, not the requested ones the setters here write to, so a target change
  // still pending does not affect what is resolved.
  const Driver3dRenderTarget &rt = target_front_state().activeTargets;
  for (uint32_t i = 0; i < Driver3dRenderTarget::MAX_SIMRT; ++i)
  {
    // A used slot with a null texture stands for the back buffer and has nothing to resolve here.
    if (!rt.isColorUsed(i) || !rt.color[i].tex)
      continue;
    BaseTex *t = static_cast<BaseTex *>(rt.color[i].tex);
    if ((t->resType == RES3D_VOLTEX || (t->cflg & TEXCF_MIPS_AFTER_RENDER)) && t->tex.image)
      ctx.resolveFramebufferImage(i, t->tex.image);
  }
}

void front_reset_render_targets() { target_front_state().onFrameEnd(); }
} // namespace drv3d_vulkan

bool d3d::set_render_target()
{
  State &s = target_front_state();
  Driver3dRenderTarget &rt = s.requestedTargets;
  // Colour bits go first, so that targets left in higher slots do not stay bound beside the back
  // buffer. The read-only flag goes too, making the back buffer's depth writable.
  rt.used &= ~(Driver3dRenderTarget::COLOR_MASK | Driver3dRenderTarget::DEPTH_READONLY);
  rt.setBackbufColor();
  rt.setBackbufDepth();
  s.markDirty(DirtyState::FRAMEBUFFER);
  s.markDirty(DirtyState::VIEWPORT_FROM_TARGETS);
  return true;
}

bool d3d::set_render_target(int) { return d3d::set_render_target(); }

bool d3d::set_backbuf_depth()
{
  State &s = target_front_state();
  s.requestedTargets.setBackbufDepth();
  s.markDirty(DirtyState::FRAMEBUFFER);
  s.markDirty(DirtyState::VIEWPORT_FROM_TARGETS);
  return true;
}

bool d3d::set_render_target(int slot, BaseTexture *tex, int level, bool use_backbuf_depth)
{
  return set_color_target(slot, tex, 0, level, use_backbuf_depth);
}

bool d3d::set_render_target(int slot, BaseTexture *tex, int layer, int level, bool use_backbuf_depth)
{
  return set_color_target(slot, tex, layer, level, use_backbuf_depth);
}

bool d3d::set_render_target(const Driver3dRenderTarget &rt)
{
  State &s = target_front_state();
  s.requestedTargets = rt;
  s.markDirty(DirtyState::FRAMEBUFFER);
  s.markDirty(DirtyState::VIEWPORT_FROM_TARGETS);
  return true;
}

void d3d::get_render_target(Driver3dRenderTarget &out_rt) { out_rt = target_front_state().requestedTargets; }
bool d3d_set_render_target(const Driver3dRenderTarget &rt) { return d3d::set_render_target(rt); }
void d3d_get_render_target(Driver3dRenderTarget &out_rt) { d3d::get_render_target(out_rt); }

// Works from the requested targets, so the answer is right straight after a set call, before any
// flush. Colour slot 0 wins over depth, and the screen size is the fallback.
bool d3d::get_target_size(int &w, int &h)
{
  const Driver3dRenderTarget &rt = target_front_state().requestedTargets;
  if (rt.isColorUsed(0))
  {
    if (rt.color[0].tex)
      size_at_mip(rt.color[0].tex, rt.color[0].level, w, h);
    else
      screen_size(w, h);
  }
  else if (rt.isDepthUsed() && rt.depth.tex)
    size_at_mip(rt.depth.tex, rt.depth.level, w, h);
  else
    screen_size(w, h);
  return true;
}

bool d3d::get_render_target_size(int &w, int &h, BaseTexture *tex, int level)
{
  if (tex)
    size_at_mip(tex, level, w, h);
  else
    screen_size(w, h);
  return true;
}

BaseTexture *d3d::get_backbuffer_tex() { return get_swapchain_color_wrapper(); }
BaseTexture *d3d::get_backbuffer_tex_depth() { return get_swapchain_depth_wrapper(); }

bool d3d::setview(int x, int y, int w, int h, float minz, float maxz)
{
  if (x < 0)
    target_check_failed("x >= 0");
  if (y < 0)
    target_check_failed("y >= 0");
  State &s = target_front_state();
  ViewportState &v = s.viewport;
  if (v.x != x || v.y != y || v.w != (uint32_t)w || v.h != (uint32_t)h || v.minZ != minz || v.maxZ != maxz)
    s.markDirty(DirtyState::VIEWPORT);
  // A refused origin is kept inside the target rather than passed on negative.
  v.x = std::max(x, 0);
  // Clamping moves the origin without shrinking the size: x = -5 with w = 100 is stored as 0 and
  // 100.
  v.y = std::max(y, 0);
  v.w = (uint32_t)std::max(w, 0);
  v.h = (uint32_t)std::max(h, 0);
  v.minZ = minz;
  v.maxZ = maxz;
  // An explicit viewport cancels the one pending from the targets. The order matters: binding slot
  // 0 after this call sets the flag again, so set the targets first and the view second.
  s.clearDirty(DirtyState::VIEWPORT_FROM_TARGETS);
  return true;
}

bool d3d::getview(int &x, int &y, int &w, int &h, float &minz, float &maxz)
{
  State &s = target_front_state();
  // Brings the viewport up to date first, as a target change may have left it to be derived from
  // the targets.
  s.calculateViewport(drv3d_vulkan::get_device().swapchain);
  x = s.viewport.x;
  y = s.viewport.y;
  w = (int)s.viewport.w;
  h = (int)s.viewport.h;
  minz = s.viewport.minZ;
  maxz = s.viewport.maxZ;
  return true;
}

bool d3d::setscissor(int x, int y, int w, int h)
{
  State &s = target_front_state();
  VkRect2D &r = s.scissor;
  if (r.offset.x != x || r.offset.y != y || r.extent.width != (uint32_t)w || r.extent.height != (uint32_t)h)
  {
    r = {{x, y}, {(uint32_t)w, (uint32_t)h}};
    s.markDirty(DirtyState::SCISSOR);
  }
  return true;
}

bool d3d::setstencil(uint32_t ref)
{
  State &s = target_front_state();
  // Repeating the current value marks nothing dirty.
  if (s.stencilRefOverride != ref)
  {
    s.stencilRefOverride = ref;
    s.markDirty(DirtyState::STENCIL_REF);
  }
  return true;
}

// Records clear values and pass flags in the state, then flushes the framebuffer to have them
// carried out. In sequential mode it returns before the flush, leaving the clear recorded.
bool d3d::clearview(int what, E3DCOLOR color, float z, uint32_t stencil)
{
  if (!(what & (::CLEAR_TARGET | ::CLEAR_ZBUFFER | ::CLEAR_STENCIL)))
    return true;
  State &s = target_front_state();
  s.markDirty(DirtyState::FRAMEBUFFER);
  if (s.passFlags & PASS_SEQUENTIAL_TARGETS)
  {
    // Depth and stencil are shared by the whole pass, so their clear is taken only while slot 0 is
    // the last one bound. Requests made after later slots are bound affect colour alone.
    if (s.lastColorSlot == 0)
    {
      if (what & ::CLEAR_ZBUFFER)
      {
        s.clearDepth = z;
        s.passFlags |= PASS_CLEAR_DEPTH;
      }
      if (what & ::CLEAR_STENCIL)
      {
        // Only the low 8 bits are kept: 0x1FF clears to 0xFF.
        s.clearStencil = (uint8_t)stencil;
        s.passFlags |= PASS_CLEAR_STENCIL;
      }
    }
    if (what & ::CLEAR_TARGET)
    {
      // Just the most recently bound slot gets the colour, whereas the ordinary path below fills
      // every entry. The mask keeps the index within 0 to 7.
      s.clearColors[s.lastColorSlot & 7] = color;
      s.passFlags |= PASS_CLEAR_COLOR;
    }
    return true;
  }
  if (what & ::CLEAR_TARGET)
  {
    std::fill(std::begin(s.clearColors), std::end(s.clearColors), color);
    s.passFlags |= PASS_CLEAR_COLOR;
  }
  if (what & ::CLEAR_ZBUFFER)
  {
    s.clearDepth = z;
    s.passFlags |= PASS_CLEAR_DEPTH;
  }
  if (what & ::CLEAR_STENCIL)
  {
    s.clearStencil = (uint8_t)stencil;
    s.passFlags |= PASS_CLEAR_STENCIL;
  }
  // Without a context the flags and values simply stay in the state. The wrappers are passed as
  // they are, so either is null if nothing has asked for it yet.
  if (DeviceContext *ctx = front_context())
    s.flushFramebuffer(*ctx, drv3d_vulkan::get_device().swapchain, api_state.backBufferColorTex, api_state.backBufferDepthTex);
  return true;
}

bool d3d::begin_scene() { return true; }

// Closes the pass if there is a context; begin_scene has no matching work, as it opens nothing.
bool d3d::end_scene()
{
  if (DeviceContext *ctx = front_context())
    ctx->endPass();
  return true;
}

bool d3d::switch_stereo_videomode(bool) { return false; }
BaseTexture *d3d::get_right_stereo_backbuffer() { return nullptr; }
BaseTexture *d3d::get_current_stereo_backbuffer() { return nullptr; }
