// The graphics half of the command buffer wrapper: what changed since the last draw is recorded in one
// fixed order.
#include "stateful_command_buffer.h"
#include "device_resource.h"

namespace drv3d_vulkan
{
// The states to record are read from a copy of the mask taken at the start, and the mask is
// written back once at the end. Code that changes a state has to set its bit, or the command
// buffer keeps the old value.
void StatefulCommandBuffer::flushGraphics(VulkanDevice &device)
{
  // Cleared before the test below, so a mask with nothing but this bit records nothing.
  graphicsDirty &= ~(1ull << DIRTY_RENDER_PASS);
  if (!graphicsDirty)
    return;
  const uint64_t dirty = graphicsDirty;
  auto has = [dirty](uint32_t bit) { return (dirty >> bit) & 1; };
  uint64_t kept = 0;

  if (has(DIRTY_PIPELINE))
    device.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, graphicsPipeline);
  for (uint32_t i = 0; i < 3; ++i)
  {
    const uint32_t bit = DIRTY_DESCRIPTOR_SET_0 + i;
    if (!has(bit))
      continue;
    // Set 2 can't be bound against a layout without it, so its bit is kept: a mask of only bit 13
    // (0x2000) records nothing and is 0x2000 again afterwards, until a flush finds the geometry
    // set in use.
    if (i == 2 && !graphicsGeometrySetInUse)
    {
      kept |= 1ull << bit;
      continue;
    }
    const DescriptorSetSlot &s = graphicsSets[i];
    device.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, graphicsPipelineLayout, i, 1, &s.set, s.offsetCount,
      s.dynamicOffsets);
  }
  if (has(DIRTY_INDEX_BUFFER))
  {
    const IndexBufferState &ib = graphicsState.indexBufferState;
    VK_CHECK_COND(ib.buffer != VK_NULL_HANDLE, "!is_null(graphicsState.indexBufferState.buffer)");
    // Without a buffer nothing is bound, yet the bit is still cleared at the end.
    if (ib.buffer != VK_NULL_HANDLE)
      device.vkCmdBindIndexBuffer(cmd, ib.buffer, ib.offset, ib.type);
  }
  if (has(DIRTY_VERTEX_BUFFERS) && vertexBufferCount)
    device.vkCmdBindVertexBuffers(cmd, 0, vertexBufferCount, vertexBuffers, vertexBufferOffsets);
  if (has(DIRTY_DEPTH_BIAS))
    device.vkCmdSetDepthBias(cmd, depthBias[0], depthBias[1], depthBias[2]);
  if (has(DIRTY_DEPTH_BOUNDS))
    device.vkCmdSetDepthBounds(cmd, depthBounds[0], depthBounds[1]);
  if (has(DIRTY_BLEND_CONSTANTS))
    device.vkCmdSetBlendConstants(cmd, blendConstants);
  if (has(DIRTY_SCISSOR))
    device.vkCmdSetScissor(cmd, 0, 1, &scissor);
  if (has(DIRTY_VIEWPORT))
    device.vkCmdSetViewport(cmd, 0, 1, &viewport);
  if (has(DIRTY_STENCIL_WRITE_MASK))
    device.vkCmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, stencilWriteMask);
  if (has(DIRTY_STENCIL_COMPARE_MASK))
    device.vkCmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, stencilCompareMask);
  if (has(DIRTY_STENCIL_REFERENCE))
    device.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, stencilReference);
  graphicsDirty = kept;
}
} // namespace drv3d_vulkan
