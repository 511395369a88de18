// The front state's flushes: framebuffer and pass changes, fixed-function state, per-stage resources
// with framebuffer conflicts and stub substitution, immediate constant registers, streams.
#include "state.h"
#include "api_state.h"
#include "buffer.h"
#include "device_context.h"
#include "swapchain.h"
#include "temp_buffer.h"
#include "texture.h"

#include <drv3d/timestampDriver.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <algorithm>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// Values are indices into Stat3D::g_draw_stat.val, which count() uses directly, so they must stay
// in step with that array's layout.
enum DrawStatCounter
{
  STAT_DRAW_CALLS = 1,
  STAT_RENDER_PASSES = 4,
  STAT_PROGRAM_SWITCHES = 5,
  STAT_PROGRAM_SWITCHES_2 = 6,
  STAT_COMPUTE_SWITCHES = 7,
  STAT_VS_CONSTS = 8,
  STAT_PS_CONSTS = 9,
};
void count(int counter) { ++Stat3D::g_draw_stat.val[counter]; }

// A null Sbuffer gives a null Buffer here and size 0 from buffer_size, so an empty slot can be
// passed on without a test at the call. The static cast relies on the object behind a non-null
// Sbuffer being a GenericBufferInterface.
Buffer *device_buffer(Sbuffer *b) { return b ? static_cast<GenericBufferInterface *>(b)->getBuffer() : nullptr; }
uint32_t buffer_size(Sbuffer *b) { return b ? (uint32_t)b->ressize() : 0; }

// The stub a texture is drawn with while its own image is not there.
BaseTex *resolve_stub(BaseTex *t)
{
  if (t->tql.stubIdx < 0)
    return t;
  BaseTex *stub = static_cast<BaseTex *>(TexQualityAndUsageControl::stubAt(t->tql.stubIdx));
  if (!stub || stub == t)
    return t;
  // The stub is chosen in two cases: the texture shares the stub's image, or it has an image of
  // its own that is not resident. A negative index, a null stub or a texture that is its own stub
  // falls back to the texture itself.
  Image *img = t->tex.image;
  if (img == stub->tex.image || (img && !img->isResident()))
    return stub;
  return t;
}

// The sampler is cached in the texture and looked up again only when there is none yet or
// samplerState differs from the state it was fetched for. State::samplerLookup, when set, replaces
// the device's lookup.
SamplerInfo *sampler_of(BaseTex *t)
{
  if (!t->cachedSampler || t->lastSamplerState != t->samplerState)
  {
    t->cachedSampler = State::samplerLookup ? State::samplerLookup(t->samplerState) : api_state.device.getSampler(t->samplerState);
    t->lastSamplerState = t->samplerState;
  }
  return t->cachedSampler;
}

// Both ranges are half open: a view with mip base 2 and mip count 3 covers mips 2, 3 and 4, and
// mip 5 is outside. The mip and the layer must both be inside.
bool in_view(const ImageViewState &v, uint32_t mip, uint32_t layer)
{
  return mip >= v.getMipBase() && mip < v.getMipBase() + v.getMipCount() && layer >= v.getArrayBase() &&
         layer < v.getArrayBase() + v.getArrayCount();
}

template <class F>
void for_each_bit(uint64_t mask, uint32_t limit, F &&f)
{
  // Bits at or above limit are dropped. A limit of 64 is handled apart because shifting a 64-bit
  // value by 64 is undefined.
  mask &= limit >= 64 ? ~0ull : ((1ull << limit) - 1);
  // Bits are visited from lowest to highest. With mask 0b1010 and limit 8, the first pass gives i
  // = 1 and leaves 0b1000, the second gives i = 3 and leaves 0. The mask is a copy, so f may
  // change the field it was read from.
  while (mask)
  {
    const uint32_t i = (uint32_t)__builtin_ctzll(mask);
    mask &= mask - 1;
    f(i);
  }
}
} // namespace

void State::reset()
{
  requestedTargets.reset();
  activeTargets.reset();
  dirty = DirtyState::ALL;
  // This assignment also drops the pending clears and the wireframe and sRGB flags; onFrameEnd ORs
  // the flag in instead and so keeps them.
  passFlags = PASS_FORCE_NEW;
}

void State::onFrameEnd()
{
  requestedTargets.reset();
  activeTargets.reset();
  passFlags |= PASS_FORCE_NEW;
  dirty = DirtyState::ALL;
}

// Returns every stage's slots, the streams, programs and render state to their unbound values. It
// ends with reset(), which marks everything dirty, so the next flushes send the emptied state
// instead of relying on what was bound before.
void State::clearBindings()
{
  for (StageResources &r : stageResources)
    r = StageResources();
  for (uint32_t i = 0; i < MAX_VERTEX_INPUT_STREAMS; ++i)
  {
    vertexBuffers[i] = nullptr;
    vertexOffsets[i] = vertexStrides[i] = 0;
  }
  indexBuffer = nullptr;
  graphicsProgram = computeProgram = raytraceProgram = -1;
  inputLayout = -1;
  renderState = 0xFFFFFFFF;
  stencilRefOverride = 0;
  // Counts are in registers of 16 bytes, so uploadConstRegisters copies 1024 bytes for compute,
  // 1280 for pixel and 2560 for vertex constants with these defaults.
  constRegisterCount[STAGE_CS] = 64;
  constRegisterCount[STAGE_PS] = 80;
  constRegisterCount[STAGE_VS] = 160;
  reset();
}

void State::markDirty(uint32_t ds)
{
  // The range is checked first because ds becomes a shift count into the 64-bit dirty mask.
  VES_ASSERT_RETURN(ds < DirtyState::INVALID);
  dirty |= 1ull << ds;
}

// Flushes.

void State::calculateViewport(Swapchain &swapchain)
{
  // Derives the viewport from the requested targets: the back buffer's extent by default,
  // otherwise the first used colour slot, or depth when no colour slot is used. A chosen slot
  // without a texture keeps the back buffer's extent.
  if (!isDirty(DirtyState::VIEWPORT_FROM_TARGETS))
    return;
  const VkExtent2D ext = swapchain.activeMode.extent;
  uint32_t w = ext.width, h = ext.height;
  const Driver3dRenderTarget &rt = requestedTargets;
  if (!rt.isBackBufferColor())
  {
    const Driver3dRenderTarget::RTState *from = nullptr;
    for (uint32_t i = 0; i < Driver3dRenderTarget::MAX_SIMRT && !from; ++i)
      if (rt.isColorUsed(i))
        from = &rt.color[i];
    if (!from && rt.isDepthUsed() && rt.depth.tex)
      from = &rt.depth;
    if (from && from->tex)
    {
      const BaseTex *t = static_cast<const BaseTex *>(from->tex);
      // The size is that of the bound mip, clamped to 1: a 1024x4 texture at level 3 gives 128x1,
      // as 4 >> 3 would be 0.
      w = std::max<uint32_t>(t->width >> from->level, 1);
      h = std::max<uint32_t>(t->height >> from->level, 1);
    }
  }
  // VIEWPORT is marked only on a real change, so switching between targets of equal size sends no
  // viewport update.
  if (viewport.x != 0 || viewport.y != 0 || viewport.w != w || viewport.h != h)
  {
    viewport.x = viewport.y = 0;
    viewport.w = w;
    viewport.h = h;
    markDirty(DirtyState::VIEWPORT);
  }
  clearDirty(DirtyState::VIEWPORT_FROM_TARGETS);
}

// Works on activeTargets, the set of the pass that is ending, so it must run before
// handleRenderTargetUpdate overwrites that set with the requested one. Only volume textures and
// textures that build mips after rendering are resolved, and only if they have an image.
void State::handleRenderTargetResolve(DeviceContext &ctx)
{
  for (uint32_t i = 0; i < Driver3dRenderTarget::MAX_SIMRT; ++i)
  {
    if (!activeTargets.isColorUsed(i) || !activeTargets.color[i].tex)
      continue;
    BaseTex *t = static_cast<BaseTex *>(activeTargets.color[i].tex);
    if ((t->resType == RES3D_VOLTEX || (t->cflg & TEXCF_MIPS_AFTER_RENDER)) && t->tex.image)
      ctx.resolveFramebufferImage(i, t->tex.image);
  }
}

void State::handleRenderTargetUpdate(DeviceContext &ctx, Swapchain &swapchain, BaseTex *swapchain_color, BaseTex *swapchain_depth)
{
  // Entries below 8 are colour slots and entry 8 is depth. An image left null is either an unused
  // slot or a swapchain one; swapchainMask and swapchainDepth tell the two apart.
  Image *images[9] = {};
  ImageViewState views[9];
  uint32_t swapchainMask = 0;
  bool swapchainDepth = false;
  const Driver3dRenderTarget &rt = requestedTargets;
  for (uint32_t i = 0; i < Driver3dRenderTarget::MAX_SIMRT; ++i)
  {
    if (!rt.isColorUsed(i))
      continue;
    BaseTex *t = static_cast<BaseTex *>(rt.color[i].tex);
    if (!t)
    {
      if (i != 0)
      {
        // Only colour slot 0 may stand for the back buffer; a saved set with a hole elsewhere is refused.
        logerr("vulkan: render target slot %u is marked used but has no texture; the slot is left empty", i);
        continue;
      }
      // With no texture to ask for a view, the format comes from the active swapchain mode, and
      // the pass flag alone decides whether it is written as sRGB.
      FormatStore f = swapchain.activeMode.colorFormat;
      f.isSrgb = (passFlags & PASS_SRGB_BACKBUFFER) ? 1 : 0;
      views[0].setFormat(f);
      views[0].setRenderTarget(true);
      swapchainMask |= 1;
      continue;
    }
    views[i] = t->getViewInfoRenderTarget(rt.color[i].level, rt.color[i].layer);
    // The swapchain's colour texture may sit in any colour slot: its image stays null and its bit
    // goes into the mask, for example 1 << 2 = 4 for slot 2.
    if (t == swapchain_color)
      swapchainMask |= 1u << i;
    else
      images[i] = t->getBoundImage();
  }
  if (rt.isDepthUsed())
  {
    BaseTex *t = static_cast<BaseTex *>(rt.depth.tex);
    if (!t || t == swapchain_depth)
    {
      FormatStore f;
      f.setFromFlagTexFlags(TEXFMT_DEPTH24);
      views[8].setFormat(f);
      views[8].setRenderTarget(true);
      swapchainDepth = true;
    }
    else
    {
      views[8] = t->getViewInfoRenderTarget(rt.depth.level, rt.depth.layer);
      images[8] = t->getBoundImage();
    }
  }
  ctx.setFramebuffer(images, views, rt.isDepthReadOnly(), swapchainMask, swapchainDepth);
  // From here on flushFramebuffer compares new requests with this copy, and the next resolve reads
  // it.
  activeTargets = requestedTargets;
}

// Brings the pass in line with the requested targets. The viewport is computed first, even when
// the framebuffer is not dirty, because beginPass takes it and flushGraphics tests VIEWPORT right
// after this call.
void State::flushFramebuffer(DeviceContext &ctx, Swapchain &swapchain, BaseTex *swapchain_color, BaseTex *swapchain_depth)
{
  calculateViewport(swapchain);
  if (!isDirty(DirtyState::FRAMEBUFFER))
    return;
  // Slots withheld because they clashed with the old targets are queued again, since the new
  // targets may have freed them. flushResources, which runs later in flushGraphics, tests them
  // afresh and sets the conflict bit again where the clash remains.
  for (uint32_t stage : {STAGE_PS, STAGE_VS})
  {
    StageResources &r = stageResources[stage];
    r.tRegisterDirty |= r.tRegisterConflicts;
    r.uRegisterDirty |= r.uRegisterConflicts;
    r.tRegisterConflicts = r.uRegisterConflicts = 0;
  }
  // Bit 0 is colour, bit 1 depth and bit 2 stencil, so clearing colour and stencil gives 5.
  const uint32_t clearMask = ((passFlags & PASS_CLEAR_COLOR) ? 1 : 0) | ((passFlags & PASS_CLEAR_DEPTH) ? 2 : 0) |
                             ((passFlags & PASS_CLEAR_STENCIL) ? 4 : 0);
  // The order matters: the old pass ends, its targets are resolved, the new framebuffer is set,
  // and only then does the new pass begin.
  if (requestedTargets != activeTargets || (passFlags & PASS_FORCE_NEW))
  {
    ctx.endPass();
    handleRenderTargetResolve(ctx);
    handleRenderTargetUpdate(ctx, swapchain, swapchain_color, swapchain_depth);
    passFlags &= ~PASS_FORCE_NEW;
    count(STAT_RENDER_PASSES);
    ctx.beginPass(viewport, clearMask, clearColors, clearDepth, clearStencil);
  }
  else if (clearMask)
  {
    ctx.endPass();
    ctx.beginPass(viewport, clearMask, clearColors, clearDepth, clearStencil);
  }
  // Clears are one-shot: left set, they would wipe the targets again at the next framebuffer
  // flush.
  passFlags &= ~(PASS_CLEAR_COLOR | PASS_CLEAR_DEPTH | PASS_CLEAR_STENCIL);
  clearDirty(DirtyState::FRAMEBUFFER);
}

// Sends one stage's dirty b, t and u slots to the context. The conflict test tells whether a
// texture view is being rendered to, and const_depth whether it is the read-only depth target. The
// callers hold the context's binding lock around this.
template <class ConflictTest, class ConstDepthTest>
void State::flushResources(DeviceContext &ctx, uint32_t stage, BaseTex *swapchain_color, BaseTex *swapchain_depth,
  ConflictTest &&conflict, ConstDepthTest &&const_depth)
{
  StageResources &r = stageResources[stage];
  for_each_bit(r.bRegisterDirty, 8, [&](uint32_t i) {
    Sbuffer *b = r.bRegisterBuffers[i];
    ctx.setConstBuffer(stage, i, device_buffer(b), buffer_size(b));
  });
  r.bRegisterDirty = 0;

  // A sampler or mip range change of a bound texture counts as a dirty slot of its own, so that the new
  // sampler reaches the stage at its next flush even when no other t slot changed.
  const uint64_t stageBit = 1ull << stage;
  uint64_t tDirty = r.tRegisterDirty;
  for (uint32_t i = 0; i < 32; ++i)
    if (BaseTex *t = r.tRegisterTextures[i]; t && (t->stageRebindMask & stageBit))
      tDirty |= 1ull << i;
  if (tDirty)
  {
    for_each_bit(tDirty, 32, [&](uint32_t i) {
      const uint64_t bit = 1ull << i;
      // A slot is resolved in a fixed order: buffer, then texture, then acceleration structure,
      // and the first one found wins.
      if (Sbuffer *b = r.tRegisterBuffers[i])
      {
        ctx.setStorageReadOnlyBuffer(stage, i, device_buffer(b), buffer_size(b));
        r.tRegisterConflicts &= ~bit;
      }
      else if (BaseTex *t = r.tRegisterTextures[i])
      {
        // View, sampler and the conflict test all use the texture really drawn with, so a stub is
        // sampled with its own view and sampler state.
        BaseTex *bound = resolve_stub(t);
        const ImageViewState view = bound->getViewInfo();
        SamplerInfo *sampler = sampler_of(bound);
        if (conflict(bound, view))
        {
          // An image being rendered to is replaced by an empty binding, and the conflict bit
          // remembers the slot so that flushFramebuffer can queue it again when the framebuffer is
          // next flushed.
          ctx.setSampledTexture(stage, i, nullptr, ImageViewState(), nullptr, false);
          r.tRegisterConflicts |= bit;
        }
        else
        {
          if (bound == swapchain_color)
            ctx.setSwapchainColorAsSampledTexture(stage, i, view, sampler, false);
          else if (bound == swapchain_depth)
            ctx.setSwapchainDepthStencilAsSampledTexture(stage, i, view, sampler, const_depth(bound, view));
          else
            ctx.setSampledTexture(stage, i, bound->getBoundImage(), view, sampler, const_depth(bound, view));
          r.tRegisterConflicts &= ~bit;
        }
      }
      else if (RaytraceAccelerationStructure *as = r.tRegisterRaytraceAccelerataionStructures[i])
        ctx.setRaytraceAccelerationStructure(stage, i, as);
      else
      {
        // The slot may have held any of the three kinds before, so all three are cleared.
        ctx.setSampledTexture(stage, i, nullptr, ImageViewState(), nullptr, false);
        ctx.setStorageReadOnlyBuffer(stage, i, nullptr, 0);
        ctx.setRaytraceAccelerationStructure(stage, i, nullptr);
        r.tRegisterConflicts &= ~bit;
      }
    });
    // Done after the loop because one texture can sit in several slots, each of which had to see
    // the bit. Only this stage's bit is cleared; other stages using the texture still have to
    // rebind it.
    for (BaseTex *t : r.tRegisterTextures)
      if (t)
        t->stageRebindMask &= ~stageBit;
    r.tRegisterDirty = 0;
  }

  for_each_bit(r.uRegisterDirty, 8, [&](uint32_t i) {
    const uint64_t bit = 1ull << i;
    if (Sbuffer *b = r.uRegisterBuffers[i])
    {
      ctx.setStorageReadWriteBuffer(stage, i, device_buffer(b), buffer_size(b));
      r.uRegisterConflicts &= ~bit;
    }
    else if (BaseTex *t = r.uRegisterTextures[i])
    {
      // Storage slots carry the view given at binding time, and no stub is substituted for their
      // texture.
      const ImageViewState view = r.uRegisterViews[i];
      if (conflict(t, view))
      {
        ctx.setStorageTexture(stage, i, nullptr, ImageViewState());
        ctx.setStorageReadWriteBuffer(stage, i, nullptr, 0);
        r.uRegisterConflicts |= bit;
      }
      else
      {
        ctx.setStorageTexture(stage, i, t->getBoundImage(), view);
        r.uRegisterConflicts &= ~bit;
      }
    }
    else
    {
      ctx.setStorageTexture(stage, i, nullptr, ImageViewState());
      ctx.setStorageReadWriteBuffer(stage, i, nullptr, 0);
      r.uRegisterConflicts &= ~bit;
    }
  });
  r.uRegisterDirty = 0;
}

// Copies the stage's whole register file into temporary constant memory and binds that copy, so
// later register writes do not alter it. Any stage other than compute and pixel is treated as
// vertex. If the copy fails, nothing is bound here.
void State::uploadConstRegisters(DeviceContext &ctx, uint32_t stage)
{
  const float4 *regs = stage == STAGE_CS ? csConstRegisters : stage == STAGE_PS ? psConstRegisters : vsConstRegisters;
  const uint32_t bytes = constRegisterCount[stage] * 16;
  TempBufferHolder holder;
  if (!ctx.copyToTempBuffer(TempBufferManager::TYPE_CONST, bytes, regs, holder))
    return;
  Buffer *buf = holder.getBuffer();
  // The binding offset is measured from the start of the VkBuffer, so three parts are added: the
  // place inside the temporary buffer, that buffer's base offset and its current discard offset.
  const uint32_t offset = (uint32_t)(holder.getOffset() + buf->bufOffset + buf->getCurrentDiscardOffset());
  const VkBuffer handle = buf->getHandle();
  if (stage == STAGE_CS)
    ctx.setComputeConstRegisterBuffer(handle, offset, bytes);
  else if (stage == STAGE_PS)
    ctx.setFragmentConstRegisterBuffer(handle, offset, bytes);
  else
    ctx.setVertexConstRegisterBuffer(handle, offset, bytes);
  holder.release();
}

void State::flushGraphics(DeviceContext &ctx, Swapchain &swapchain, BaseTex *swapchain_color, BaseTex *swapchain_depth, bool indexed)
{
  // Kept for the stencil test below: a "no override" value is not sent when this same flush has
  // already set a render state.
  const bool renderStateChanged = isDirty(DirtyState::RENDER_STATE);
  if (renderStateChanged)
    ctx.setRenderState(renderState);
  if (isDirty(DirtyState::GRAPHICS_PROGRAM))
  {
    ctx.setGraphicsPipeline(ProgramID(graphicsProgram));
    count(STAT_PROGRAM_SWITCHES);
    count(STAT_PROGRAM_SWITCHES_2);
  }
  // Must come before the VIEWPORT test below, as it may mark that bit, and before the resource
  // flush, as it queues conflicting slots again.
  flushFramebuffer(ctx, swapchain, swapchain_color, swapchain_depth);
  if (isDirty(DirtyState::VIEWPORT))
    ctx.updateViewport(viewport);
  if (isDirty(DirtyState::DEPTH_BOUNDS))
    ctx.setDepthBoundsRange(depthBoundsMin, depthBoundsMax);
  if (isDirty(DirtyState::STENCIL_REF) && !(stencilRefOverride == STENCIL_REF_NO_OVERRIDE && renderStateChanged))
    ctx.setStencilRefOverride(stencilRefOverride);
  if (isDirty(DirtyState::BLEND_CONSTANT))
    ctx.setBlendConstant(blendFactor);
  if (isDirty(DirtyState::POLYGON_MODE))
    ctx.setPolygonLine((passFlags & PASS_WIREFRAME) != 0);
  if (isDirty(DirtyState::SCISSOR))
    ctx.setScissorRect(scissor);

  // The resource lock is taken before the context's binding lock; code that takes both must keep
  // this order to avoid a deadlock.
  WinAutoLock lock(resourceLock);
  // Bits that survive this flush: compute and ray-tracing state is not sent here, so clearing its
  // bits would lose changes meant for the next dispatch or trace.
  uint64_t keep = (1ull << DirtyState::RAYTRACE_PROGRAM) | (1ull << DirtyState::COMPUTE_PROGRAM) | (1ull << DirtyState::CS_CONST_REGISTERS);
  if (indexed && isDirty(DirtyState::INDEX_BUFFER))
  {
    VES_ASSERTF(indexBuffer != nullptr, "flush with index buffer, but index buffer was null!");
    if (indexBuffer)
      ctx.setIndexBuffer(device_buffer(indexBuffer),
        (indexBuffer->getFlags() & SBCF_INDEX32) ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
  }
  // A non-indexed draw does not send the index buffer, so its change stays pending for the next
  // indexed one.
  if (!indexed)
    keep |= 1ull << DirtyState::INDEX_BUFFER;

  {
    WinAutoLock bindingLock(ctx.getBindingLock());
    auto conflict = [&](BaseTex *t, const ImageViewState &v) {
      return hasResourceConflictWithFramebuffer(t, v, t == swapchain_color, t == swapchain_depth);
    };
    auto constDepth = [&](BaseTex *t, const ImageViewState &v) { return isConstDepthStencilTarget(t, v); };
    flushResources(ctx, STAGE_VS, swapchain_color, swapchain_depth, conflict, constDepth);
    flushResources(ctx, STAGE_PS, swapchain_color, swapchain_depth, conflict, constDepth);
  }
  if (isDirty(DirtyState::VS_CONST_REGISTERS))
  {
    uploadConstRegisters(ctx, STAGE_VS);
    count(STAT_VS_CONSTS);
  }
  if (isDirty(DirtyState::PS_CONST_REGISTERS))
  {
    uploadConstRegisters(ctx, STAGE_PS);
    count(STAT_PS_CONSTS);
  }
  if (isDirty(DirtyState::INPUT_LAYOUT))
    ctx.bindVertexDecl(InputLayoutID(inputLayout));
  // The per-stream dirty bits follow each other, so stream 2 is VERTEX_BUFFER_0 + 2. A null stream
  // is skipped, and its bit is still cleared at the end.
  for (uint32_t i = 0; i < MAX_VERTEX_INPUT_STREAMS; ++i)
    if (isDirty(DirtyState::VERTEX_BUFFER_0 + i) && vertexBuffers[i])
      ctx.bindVertexBuffer(i, device_buffer(vertexBuffers[i]), vertexOffsets[i]);
  for (uint32_t i = 0; i < MAX_VERTEX_INPUT_STREAMS; ++i)
    if (isDirty(DirtyState::VERTEX_STRIDE_0 + i))
      ctx.bindVertexStride(i, vertexStrides[i]);
  dirty &= keep;
}

void State::flushCompute(DeviceContext &ctx, BaseTex *swapchain_color, BaseTex *swapchain_depth)
{
  if (isDirty(DirtyState::COMPUTE_PROGRAM))
  {
    ctx.setComputePipeline(ProgramID(computeProgram));
    count(STAT_COMPUTE_SWITCHES);
  }
  {
    WinAutoLock bindingLock(ctx.getBindingLock());
    // Both tests answer false, so compute slots are not withheld because of the current render
    // targets.
    flushResources(
      ctx, STAGE_CS, swapchain_color, swapchain_depth, [](BaseTex *, const ImageViewState &) { return false; },
      [](BaseTex *, const ImageViewState &) { return false; });
  }
  if (isDirty(DirtyState::CS_CONST_REGISTERS))
    uploadConstRegisters(ctx, STAGE_CS);
  // Only compute's own bits are cleared, which leaves pending graphics changes for the next draw.
  dirty &= ~((1ull << DirtyState::COMPUTE_PROGRAM) | (1ull << DirtyState::CS_CONST_REGISTERS));
}

// Works like flushCompute, but uploads no constant registers: only the program and the stage's
// resource slots are sent.
void State::flushRaytrace(DeviceContext &ctx, BaseTex *swapchain_color, BaseTex *swapchain_depth)
{
  if (isDirty(DirtyState::RAYTRACE_PROGRAM))
    ctx.setRaytracePipeline(ProgramID(raytraceProgram));
  {
    WinAutoLock bindingLock(ctx.getBindingLock());
    flushResources(
      ctx, STAGE_RAYTRACE, swapchain_color, swapchain_depth, [](BaseTex *, const ImageViewState &) { return false; },
      [](BaseTex *, const ImageViewState &) { return false; });
  }
  clearDirty(DirtyState::RAYTRACE_PROGRAM);
}

// Tells whether binding this view would touch a subresource of the requested targets. With mip 1
// as the target, a view of mip 0 alone is no conflict, so a mip chain can be built from its own
// texture; a view of mips 0 to 1 is one. Swapchain textures are judged without looking at the
// view.
bool State::hasResourceConflictWithFramebuffer(BaseTex *tex, ImageViewState view, bool is_swapchain_color,
  bool is_swapchain_depth) const
{
  if (!(tex->cflg & TEXCF_RTARGET))
    return false;
  const Driver3dRenderTarget &rt = requestedTargets;
  if (is_swapchain_color)
    return rt.isBackBufferColor();
  if (is_swapchain_depth)
    return rt.isBackBufferDepth();
  for (uint32_t i = 0; i < Driver3dRenderTarget::MAX_SIMRT; ++i)
    if (rt.isColorUsed(i) && rt.color[i].tex == tex && in_view(view, rt.color[i].level, rt.color[i].layer))
      return true;
  // Read-only depth is no conflict, so it can be tested and sampled in the same pass;
  // isConstDepthStencilTarget reports that case to the binding call.
  return rt.isDepthUsed() && !rt.isDepthReadOnly() && rt.depth.tex == tex && in_view(view, rt.depth.level, rt.depth.layer);
}

bool State::isConstDepthStencilTarget(BaseTex *tex, ImageViewState view) const
{
  const Driver3dRenderTarget &rt = requestedTargets;
  return (tex->cflg & TEXCF_RTARGET) && rt.isDepthReadOnly() && rt.depth.tex == tex && in_view(view, rt.depth.level, rt.depth.layer);
}
} // namespace drv3d_vulkan
