#pragma once
// What replayed commands call on the executing side: the execution context and its front state. The
// device context replays every command into one; until the execution context exists, the default
// target does nothing except free what owned commands hand it.
#include "command_set_types.h"
#include "swapchain.h"
#include <stdint.h>

namespace drv3d_vulkan
{
struct RenderWork;

class ReplayTarget
{
public:
  virtual ~ReplayTarget() = default;

  // Replay frame: the work whose side lists the commands refer to, then each command by its address.
  virtual void beginWork(RenderWork &) {}
  virtual void beginCmd(const void *) {}
  virtual void endCmd() {}

  virtual void endPassAndPrepare(const char *) {}
  virtual void setExecutionState(uint32_t) {}
  virtual void ensureActivePass() {}
  virtual void flushGrahpicsStateRessourceBindings() {}
  virtual void flushGrahpicsState(VkPrimitiveTopology) {}

  // Passes and framebuffer state.
  virtual void setFramebufferClearValues(float /*depth*/, uint32_t /*stencil*/, const VkClearColorValue * /*colors8*/) {}
  virtual void beginPass(const ViewportState &, uint32_t /*clear_mask*/) {}
  virtual void endPass() {}
  virtual void setFramebufferColorTarget(uint32_t /*index*/, Image *, ImageViewState) {}
  virtual void clearFramebufferColorTarget(uint32_t /*index*/) {}
  // usage 1 read-write depth, 2 read-only depth
  virtual void setFramebufferDepthTarget(Image *, ImageViewState, uint32_t /*usage*/) {}
  virtual void clearFramebufferDepthTarget() {}
  virtual Image *getSwapchainColorImage() { return nullptr; }
  virtual Image *getSwapchainPrimaryDepthStencilImage() { return nullptr; }
  virtual Image *getSwapchainDepthStencilImage(VkExtent2D) { return nullptr; }
  virtual VkImageView getImageView(Image *, ImageViewState) { return VK_NULL_HANDLE; }
  virtual void resolveFrambufferImage(uint32_t, Image *) {}

  // Bindings.
  virtual void setConstRegisterBuffer(uint32_t /*stage*/, VkBuffer, uint32_t /*offset*/, uint32_t /*size*/) {}
  virtual void setSampledTexture(uint32_t, uint32_t, Image *, ImageViewState, SamplerInfo *, bool /*as_const_ds*/, VkImageView) {}
  virtual void setStorageTexture(uint32_t, uint32_t, Image *, ImageViewState, VkImageView) {}
  virtual void setStorageReadOnlyBuffer(uint32_t, uint32_t, const BufferRef &) {}
  virtual void setStorageReadWriteBuffer(uint32_t, uint32_t, const BufferRef &) {}
  virtual void setUniformBuffer(uint32_t, uint32_t, const BufferRef &) {}
  virtual void setRaytraceAccelerationStructure(uint32_t, uint32_t, RaytraceAccelerationStructure *) {}

  // Fixed-function and graphics pipeline state.
  virtual void setBlendConstantFactor(E3DCOLOR) {}
  virtual void setDepthBoundsRange(float, float) {}
  virtual void setStencilRefOverride(uint32_t) {}
  virtual void setScissorRect(const VkRect2D &) {}
  virtual bool updateViewport(const ViewportState &) { return true; }
  virtual void setPolygonLine(bool) {}
  virtual void setInputLayout(InputLayoutID) {}
  virtual uint32_t getVertexStride(uint32_t /*stream*/) { return 0; }
  virtual void setVertexStride(uint32_t /*stream*/, uint32_t /*stride*/) {}
  virtual void invalidateActiveGraphicsPipeline() {}
  virtual void setIndexBuffer(const BufferRef &, VkIndexType) {}
  virtual void setVertexBuffer(uint32_t, const BufferRef &, uint32_t) {}
  virtual void setRenderState(shaders::DriverRenderStateId) {}
  virtual void setComputePipeline(ProgramID) {}
  virtual void setGraphicsPipeline(ProgramID) {}
  virtual void setRaytracePipeline(ProgramID) {}

  // Draws and dispatches.
  virtual void dispatch(uint32_t, uint32_t, uint32_t) {}
  virtual void dispatchIndirect(const BufferRef &, uint32_t) {}
  virtual void drawIndirect(const BufferRef &, uint32_t /*offset*/, uint32_t /*count*/, uint32_t /*stride*/) {}
  virtual void drawIndexedIndirect(const BufferRef &, uint32_t, uint32_t, uint32_t) {}
  virtual void draw(uint32_t /*count*/, uint32_t /*instance_count*/, uint32_t /*start*/, uint32_t /*first_instance*/) {}
  virtual void drawIndexed(uint32_t /*count*/, uint32_t /*instance_count*/, uint32_t /*index_start*/, int32_t /*vertex_base*/,
    uint32_t /*first_instance*/)
  {}
  virtual uint32_t beginVertexUserData(uint32_t /*stride*/) { return 0; }
  virtual void bindVertexUserData(const BufferSubAllocation &) {}
  virtual void endVertexUserData(uint32_t /*token*/) {}
  virtual void disableActiveIndexBuffer() {}
  virtual void bindIndexUser(const BufferSubAllocation &) {}
  virtual void enableActiveIndexBuffer() {}
  virtual void traceRays(const BufferRef & /*ray_gen*/, const BufferRef & /*miss*/, const BufferRef & /*hit*/,
    const BufferRef & /*callable*/, uint32_t /*ray_gen_offset*/, uint32_t /*miss_offset*/, uint32_t /*miss_stride*/,
    uint32_t /*hit_offset*/, uint32_t /*hit_stride*/, uint32_t /*callable_offset*/, uint32_t /*callable_stride*/, uint32_t /*width*/,
    uint32_t /*height*/, uint32_t /*depth*/)
  {}
  virtual void buildAccelerationStructure(VkAccelerationStructureTypeNV, uint32_t /*instance_count*/, VkBuffer /*instances*/,
    uint32_t /*instance_offset*/, uint32_t /*geometry_count*/, uint32_t /*first_geometry*/, uint32_t /*flags*/, bool /*update*/,
    VkAccelerationStructureNV /*dst*/, VkAccelerationStructureNV /*src*/, VkBuffer /*scratch*/)
  {}

  // Copies, clears and image operations.
  virtual void copyBuffer(VkBuffer, VkBuffer, uint32_t /*src_offset*/, uint32_t /*dst_offset*/, uint32_t /*size*/) {}
  virtual void fillBuffer(VkBuffer, uint32_t /*offset*/, uint64_t /*size*/, uint32_t /*value*/) {}
  virtual void clearDepthStencilImage(Image *, const VkImageSubresourceRange &, const VkClearDepthStencilValue &) {}
  virtual void clearColorImage(Image *, const VkImageSubresourceRange &, const VkClearColorValue &) {}
  virtual void copyImage(Image *, Image *, uint32_t, uint32_t, uint32_t, uint32_t /*region_count*/, uint32_t /*region_index*/) {}
  virtual void blitImage(Image *, Image *, const VkImageBlit &) {}
  virtual void generateMipmaps(Image *) {}
  virtual void captureScreen(Buffer *) {}

  // Synchronisation, queries, markers and present.
  virtual void flush(ThreadedFence *) {}
  virtual void present() {}
  virtual void resetQuery(VkQueryPool, uint32_t, uint32_t) {}
  virtual void beginQuery(VkQueryPool, uint32_t, VkQueryControlFlags) {}
  virtual void endQuery(VkQueryPool, uint32_t) {}
  virtual void copyQueryResult(VkQueryPool, uint32_t, uint32_t, VkBuffer, uint32_t /*offset*/, uint32_t /*stride*/,
    VkQueryResultFlags)
  {}
  virtual void writeTimestamp(VkPipelineStageFlagBits, VkQueryPool, uint32_t) {}
  virtual void recordFrameTimings(Drv3dTimings *, int64_t) {}
  virtual void checkAndSetAsyncCompletionState(AsyncCompletionState *) {}
  virtual void addSyncEvent(AsyncCompletionState *) {}
  virtual void beginConditionalRender(VkBuffer, uint32_t) {}
  virtual void endConditionalRender() {}
  virtual void pushEvent(StringIndexRef, uint32_t) {}
  virtual void popEvent() {}
  virtual void writeToDebug(StringIndexRef) {}
  virtual void writeDebugMessage(StringIndexRef, int32_t) {}

  // Registrations. The pointers marked owned pass to the target, which frees them once registered.
  virtual void addShaderMoudle(ShaderModuleBlob *owned, uint32_t) { delete owned; }
  virtual void addComputePipeline(ProgramID, ShaderModuleBlob *owned, const ShaderModuleHeader &,
    const ComputePipelineSpecializationInfo &)
  {
    delete owned;
  }
  virtual void addGraphicsPipeline(ProgramID, uint32_t /*vs*/, uint32_t /*fs*/, uint32_t /*gs*/) {}
  virtual void attachComputePipelineDebugInfo(ProgramID, ShaderDebugInfo *owned) { delete owned; }
  virtual void addRaytracePipeline(ProgramID, uint32_t /*max_recursion*/, uint32_t, ShaderModuleUse *owned_shaders, uint32_t,
    RaytraceShaderGroup *owned_groups)
  {
    delete[] owned_shaders;
    delete[] owned_groups;
  }
  virtual void copyRaytraceShaderGroupHandlesToMemory(ProgramID, uint32_t, uint32_t, uint32_t, void *) {}
  virtual void removeProgram(ProgramID) {}
  virtual void addRenderState(shaders::DriverRenderStateId, const shaders::RenderState &) {}
  virtual void addPipelineCache(VkPipelineCache) {}
  virtual void changeSwapchainMode(SwapchainMode *owned) { delete owned; }
  virtual void shutdownSwapchain() {}
};
} // namespace drv3d_vulkan
