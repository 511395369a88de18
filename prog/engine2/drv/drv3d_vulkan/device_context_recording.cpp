// The recording interface for passes, fixed-function state, programs and resource bindings. The
// recording side keeps no binding state: every call freezes what may change before replay and records
// one command through recordCommand (capture, take the front guard, append or execute at once).
#include "device_context.h"
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// Index, vertex and indirect buffers: one whole discard block, as current at the time of the call.
BufferRef block_ref(Buffer *buffer)
{
  BufferRef ref;
  ref.buffer = buffer;
  if (buffer)
  {
    ref.discardIndex = buffer->currentDiscardIndex;
    ref.size = buffer->desc.blockSize;
  }
  return ref;
}

// Stage bindings: the given size, or one discard block when the size is 0.
BufferRef range_ref(Buffer *buffer, uint32_t size)
{
  BufferRef ref;
  ref.buffer = buffer;
  ref.size = size;
  if (buffer)
  {
    ref.discardIndex = buffer->currentDiscardIndex;
    if (!size)
      ref.size = buffer->desc.blockSize;
  }
  return ref;
}
} // namespace

void DeviceContext::beginPass(const ViewportState &viewport, uint32_t clear_mask, const E3DCOLOR *clear_colors8, float clear_depth,
  uint8_t clear_stencil)
{
  CmdBeginPass cmd = {};
  cmd.viewport = viewport;
  cmd.clearMask = clear_mask;
  cmd.clearDepth = clear_depth;
  cmd.clearStencil = clear_stencil;
  // All eight colours, whatever the mask says.
  if (clear_colors8)
    memcpy((void *)cmd.clearColor, clear_colors8, sizeof(cmd.clearColor));
  recordCommand(cmd);
}

void DeviceContext::endPass() { recordCommand(CmdEndPass{}); }

void DeviceContext::setFramebuffer(Image *const *images9, const ImageViewState *views9, bool read_only_depth,
  uint32_t swapchain_color_mask, bool use_swapchain_depth)
{
  CmdSetFramebuffer cmd = {};
  for (uint32_t i = 0; i < 9; ++i)
  {
    cmd.imageList[i] = images9[i];
    cmd.viewList[i] = views9[i];
  }
  cmd.readOnlyDepth = read_only_depth;
  cmd.useSwapchainUseMask = swapchain_color_mask;
  cmd.useSwapchainDepth = use_swapchain_depth;
  recordCommand(cmd);
}

void DeviceContext::updateViewport(const ViewportState &viewport) { recordCommand(CmdSetViewport{viewport}); }
void DeviceContext::setScissorRect(const VkRect2D &rect) { recordCommand(CmdSetScissorRect{rect}); }
void DeviceContext::setBlendConstant(E3DCOLOR color) { recordCommand(CmdSetBlendConstantFactor{color}); }
void DeviceContext::setDepthBoundsRange(float from, float to) { recordCommand(CmdSetDepthBoundsRange{from, to}); }
void DeviceContext::setPolygonLine(bool enable) { recordCommand(CmdSetPolygonLineEnable{enable}); }
void DeviceContext::setStencilRefOverride(uint32_t ref) { recordCommand(CmdSetStencilRefOverride{ref}); }
void DeviceContext::setRenderState(shaders::DriverRenderStateId id) { recordCommand(CmdSetRenderState{id}); }
void DeviceContext::setGraphicsPipeline(ProgramID program) { recordCommand(CmdSetGraphicsProgram{program}); }
void DeviceContext::setComputePipeline(ProgramID program) { recordCommand(CmdSetComputeProgram{program}); }
void DeviceContext::setRaytracePipeline(ProgramID program) { recordCommand(CmdSetRaytraceProgram{program}); }
void DeviceContext::bindVertexDecl(InputLayoutID layout) { recordCommand(CmdSetInputLayout{layout}); }

void DeviceContext::setIndexBuffer(Buffer *buffer, VkIndexType type) { recordCommand(CmdSetIndexBuffer{block_ref(buffer), type}); }

void DeviceContext::bindVertexBuffer(uint32_t stream, Buffer *buffer, uint32_t offset)
{
  recordCommand(CmdSetVertexBuffer{stream, block_ref(buffer), offset});
}

void DeviceContext::bindVertexStride(uint32_t stream, uint32_t stride) { recordCommand(CmdSetVertexStride{stream, stride}); }

void DeviceContext::setSampledTexture(uint32_t stage, uint32_t unit, Image *image, ImageViewState view, SamplerInfo *sampler,
  bool as_const_ds)
{
  recordCommand(CmdSetSampledTexture{stage, unit, image, view, sampler, as_const_ds});
}

void DeviceContext::setSwapchainColorAsSampledTexture(uint32_t stage, uint32_t unit, ImageViewState view, SamplerInfo *sampler,
  bool as_const_ds)
{
  recordCommand(CmdSetSwapchainColorAsSampledTexture{stage, unit, view, sampler, as_const_ds});
}

void DeviceContext::setSwapchainDepthStencilAsSampledTexture(uint32_t stage, uint32_t unit, ImageViewState view, SamplerInfo *sampler,
  bool as_const_ds)
{
  recordCommand(CmdSetSwapchainDepthStencilAsSampledTexture{stage, unit, view, sampler, as_const_ds});
}

void DeviceContext::setStorageTexture(uint32_t stage, uint32_t unit, Image *image, ImageViewState view)
{
  recordCommand(CmdSetStorageTexture{stage, unit, image, view});
}

void DeviceContext::setConstBuffer(uint32_t stage, uint32_t unit, Buffer *buffer, uint32_t size)
{
  recordCommand(CmdSetUniformBuffer{stage, unit, range_ref(buffer, size)});
}

void DeviceContext::setStorageReadOnlyBuffer(uint32_t stage, uint32_t unit, Buffer *buffer, uint32_t size)
{
  recordCommand(CmdSetStorageReadOnlyBuffer{stage, unit, range_ref(buffer, size)});
}

void DeviceContext::setStorageReadWriteBuffer(uint32_t stage, uint32_t unit, Buffer *buffer, uint32_t size)
{
  recordCommand(CmdSetStorageReadWriteBuffer{stage, unit, range_ref(buffer, size)});
}

void DeviceContext::setComputeConstRegisterBuffer(VkBuffer buffer, uint32_t offset, uint32_t size)
{
  recordCommand(CmdSetConstRegisterBuffer{buffer, offset, size, 0});
}

void DeviceContext::setFragmentConstRegisterBuffer(VkBuffer buffer, uint32_t offset, uint32_t size)
{
  recordCommand(CmdSetConstRegisterBuffer{buffer, offset, size, 1});
}

void DeviceContext::setVertexConstRegisterBuffer(VkBuffer buffer, uint32_t offset, uint32_t size)
{
  recordCommand(CmdSetConstRegisterBuffer{buffer, offset, size, 2});
}

void DeviceContext::setRaytraceAccelerationStructure(uint32_t stage, uint32_t unit, RaytraceAccelerationStructure *as)
{
  // Only ray tracing binds acceleration structures; the command does not carry the stage.
  if (stage != 3)
    return;
  recordCommand(CmdSetRaytraceAccelerationStructure{unit, as});
}
} // namespace drv3d_vulkan
