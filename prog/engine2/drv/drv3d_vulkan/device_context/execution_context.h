#pragma once
// The executing side of the device context: replayed commands become Vulkan calls on the frame's command
// buffer, which is begun lazily, submitted with the swapchain semaphores and a fence, and presented.
// The execution context is a light view over state records that the device context owns; only the
// executing thread touches them (the sync lists of the frame slots excepted, see ContextSharedState).
#include "device_context.h"
#include "frame_info.h"
#include "front_state.h"
#include "pass_execution.h"
#include "pipeline_state.h"
#include "shaders/render_state_system.h"
#include "stateful_command_buffer.h"
#include <atomic>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <vector>

namespace drv3d_vulkan
{
enum ExecutionState : uint32_t
{
  EXECUTION_STATE_NONE = 0,
  EXECUTION_STATE_GRAPHICS = 1,
  EXECUTION_STATE_COMPUTE = 2,
  EXECUTION_STATE_RAYTRACE = 3,
};

// The front state (ContextState) is in front_state.h; the pass bookkeeping and the framebuffer state
// live in the pass execution (ContextExecutionState::passes).

struct ContextSharedState
{
  FrameInfo frames[2];
  // The current slot is frames[frameIndex & 1]; only the executing side's present moves it.
  uint32_t frameIndex = 0;
  // Guards the sync lists of both slots: the executing side fills and completes them, and the recording
  // side's full wait completes them once its fence has signalled.
  std::mutex syncListGuard;
  // Grows with every queue submission of the executing side; waits for a submission measure their
  // patience from its last change.
  std::atomic<uint64_t> submitCounter{0};
  uint32_t lastStatAllocationCount = 0;
  uint32_t lastStatFreeCount = 0;
  // Registered render states split into static and dynamic parts (replaying side only).
  RenderStateSystem::Backend renderStateSystemBackend;
  // The shader modules replayed registrations created (execution_programs.cpp).
  ShaderModuleList shaderModules;

  FrameInfo &getFrame() { return frames[frameIndex & 1]; }
  FrameInfo &getPreviousFrame() { return frames[(frameIndex + 1) & 1]; }
};

// Moves the first module with the id from the shared list into the slot's deletion list, the last entry
// taking its place; false when no module has the id (execution_programs.cpp). Run at the end of the work
// that removed the module.
bool move_shader_module_to_frame(ContextSharedState &shared, uint32_t id, FrameInfo &slot);

struct ContextExecutionState
{
  uint32_t executionState = EXECUTION_STATE_NONE;
  StatefulCommandBuffer cmdBuffer;
  // Surveys ended in the command buffers not yet submitted; their results can be waited for once they are.
  std::vector<uint32_t> endedSurveys;
  // Image states, barriers, the framebuffer state and the render passes.
  std::unique_ptr<PassExecution> passes;
  // What each descriptor set slot's bindings read (RegisterTableIndex), with the set last built for it.
  RegisterReferenceTable registerTables[REGISTER_TABLE_COUNT];

  // Whether that subresource is in the registered image list of the command buffer being recorded.
  bool isReferenced(Image *img, uint8_t mip, uint8_t layer) const { return passes && passes->isReferenced(img, mip, layer); }
};

class DeviceContext::BaseContext : public ReplayTarget
{
public:
  BaseContext(DeviceContext *owner, ContextState *state, Swapchain *swapchain, ContextSharedState *shared) :
    device(owner->getDevice()), owner(owner), swapchain(swapchain), state(state), shared(shared)
  {}

  Image *getSwapchainColorImage() override;

  void beginWork(RenderWork &work) override
  {
    currentWork = &work;
    cmdIndex = 0;
  }
  void beginCmd(const void *cmd) override { currentCmd = cmd; }
  void endCmd() override { ++cmdIndex; }

  // Front state setters (front_state.cpp): they only write the front state; draws flush it.
  GraphicsPipelineState &getGraphicsPipelineState() { return state->graphicsPipelineState; }
  void setPolygonLine(bool enable) override { state->graphicsPipelineState.polygonLine = enable ? 1 : 0; }
  void setInputLayout(InputLayoutID layout) override { state->graphicsPipelineState.inputLayout = layout.get(); }
  uint32_t getVertexStride(uint32_t stream) override;
  void setVertexStride(uint32_t stream, uint32_t stride) override;
  void setUniformBuffer(uint32_t stage, uint32_t unit, const BufferRef &buffer) override;
  void setConstRegisterBuffer(uint32_t stage, VkBuffer buffer, uint32_t offset, uint32_t size) override;
  void setSampledTexture(uint32_t stage, uint32_t unit, Image *image, ImageViewState view_state, SamplerInfo *sampler, bool as_const_ds,
    VkImageView view) override;
  void setStorageTexture(uint32_t stage, uint32_t unit, Image *image, ImageViewState view_state, VkImageView view) override;
  void setStorageReadOnlyBuffer(uint32_t stage, uint32_t unit, const BufferRef &buffer) override;
  void setStorageReadWriteBuffer(uint32_t stage, uint32_t unit, const BufferRef &buffer) override;
  void setRaytraceAccelerationStructure(uint32_t stage, uint32_t unit, RaytraceAccelerationStructure *as) override;
  uint32_t beginVertexUserData(uint32_t stride) override;
  void endVertexUserData(uint32_t stride) override;
  void invalidateActiveGraphicsPipeline() override { state->activeVariant = nullptr; }
  void setBlendConstantFactor(E3DCOLOR constant) override;
  void setDepthBias(float bias);
  void setDepthBiasSloped(float bias);
  void setDepthBoundsRange(float from, float to) override;
  void setStencilRef(uint8_t ref);
  void setStencilRefOverride(uint32_t value) override;
  void disableStencilRefOverride() { setStencilRefOverride(ContextState::NO_STENCIL_REF_OVERRIDE); }
  void setStencilMask(uint8_t mask);
  void setScissorEnable(bool enable);
  void setScissorRect(const VkRect2D &rect) override;
  void setRenderState(shaders::DriverRenderStateId id) override;
  void setIndexBuffer(const BufferRef &buffer, VkIndexType type) override;
  void setVertexBuffer(uint32_t stream, const BufferRef &buffer, uint32_t offset) override;
  void disableActiveIndexBuffer() override { state->indexDirty = 0; }
  void enableActiveIndexBuffer() override { state->indexDirty = state->indexBuffer.buffer ? 1 : 0; }
  void applyDynamicRenderState(int32_t dynamic_index);
  Image *getSwapchainPrimaryDepthStencilImage() override;
  Image *getSwapchainDepthStencilImage(VkExtent2D extent) override;

  Device &device;
  DeviceContext *owner;
  Swapchain *swapchain;
  RenderWork *currentWork = nullptr;
  const void *currentCmd = nullptr;
  uint32_t cmdIndex = 0;
  ContextState *state;
  ContextSharedState *shared;
};

class DeviceContext::ExecutionContext final : public DeviceContext::BaseContext
{
public:
  ExecutionContext(DeviceContext *owner, ContextState *state, Swapchain *swapchain, ContextSharedState *shared,
    ContextExecutionState *exec, ContextDebugState *debug) :
    BaseContext(owner, state, swapchain, shared), data(*exec), debugState(*debug)
  {
    if (data.passes)
      data.passes->setHost(&passHost);
  }

  VulkanDevice &vk() { return device.device; }
  FrameInfo &frame() { return shared->getFrame(); }
  VkCommandBuffer cmd() const { return data.cmdBuffer.cmd; }

  void prepare();
  VkCommandBuffer allocAndBeginCommandBuffer();
  void setExecutionState(uint32_t state) override;
  void endPassAndPrepare(const char *step) override;
  void flush(ThreadedFence *fence) override;
  void present() override;
  void captureScreen(Buffer *buffer) override;
  void changeSwapchainMode(SwapchainMode *mode) override;
  void shutdownSwapchain() override;
  // Returns once the fence has been submitted and has signalled.
  void wait(ThreadedFence *fence);
  void checkAndSetAsyncCompletionState(AsyncCompletionState *sync) override;
  void addSyncEvent(AsyncCompletionState *sync) override;
  void addPipelineCache(VkPipelineCache cache) override;
  void addRenderState(shaders::DriverRenderStateId id, const shaders::RenderState &data) override
  {
    shared->renderStateSystemBackend.setRenderStateData(id, data, device);
  }
  void printMemoryStatistics();
  void recordFrameTimings(Drv3dTimings *timings, int64_t kickoff_stamp) override;
  void executeDebugFlush();
  VkImageView getImageView(Image *img, ImageViewState state) override;

  // Copies, clears, blits and mip chains (execution_copies.cpp). Buffer offsets include the discard block.
  void copyBuffer(VkBuffer src, VkBuffer dst, uint32_t src_offset, uint32_t dst_offset, uint32_t size) override;
  void fillBuffer(VkBuffer buffer, uint32_t offset, uint64_t size, uint32_t value) override;
  void updateBuffer(VkBuffer buffer, uint32_t offset, uint32_t size, const void *data);
  void clearColorImage(Image *img, const VkImageSubresourceRange &area, const VkClearColorValue &value) override;
  void clearDepthStencilImage(Image *img, const VkImageSubresourceRange &area, const VkClearDepthStencilValue &value) override;
  // A null image is the swapchain's colour image.
  void blitImage(Image *src, Image *dst, const VkImageBlit &region) override;
  // The regions are entries [region_index, + region_count) of the work's image copy list.
  void copyImage(Image *src, Image *dst, uint32_t src_mip, uint32_t dst_mip, uint32_t mip_count, uint32_t region_count,
    uint32_t region_index) override;
  // No tracking: the caller has the image in the layout it names.
  void copyImageToBuffer(VkImage image, VkImageLayout layout, VkBuffer buffer, uint32_t region_count, const VkBufferImageCopy *regions);
  void generateMipmaps(Image *img) override;

  // Passes and the framebuffer state.
  PassExecution &passes() { return *data.passes; }
  // The draw path opens the pass itself.
  void ensureActivePass() override {}
  void beginPass(const ViewportState &viewport, uint32_t clear_mask) override { passes().beginPass(viewport, clear_mask); }
  void endPass() override { passes().endPass(); }
  void setFramebufferClearValues(float depth, uint32_t stencil, const VkClearColorValue *colors8) override
  {
    passes().setFramebufferClearValues(depth, stencil, colors8);
  }
  void setFramebufferColorTarget(uint32_t index, Image *img, ImageViewState view) override
  {
    passes().setFramebufferColorTarget(index, img, view);
  }
  void clearFramebufferColorTarget(uint32_t index) override { passes().clearFramebufferColorTarget(index); }
  void setFramebufferDepthTarget(Image *img, ImageViewState view, uint32_t usage) override
  {
    passes().setFramebufferDepthTarget(img, view, usage);
  }
  void clearFramebufferDepthTarget() override { passes().clearFramebufferDepthTarget(); }
  void resolveFrambufferImage(uint32_t index, Image *dst) override { passes().resolveFrambufferImage(index, dst); }

  // Transfers batched beside the commands: each takes the command buffer to record into (null: none yet)
  // and returns the one to go on with.
  VkCommandBuffer flushTimestampQueryResets(VkCommandBuffer cmd);
  VkCommandBuffer flushBufferUploads(VkCommandBuffer cmd);
  VkCommandBuffer flushImageUploads(VkCommandBuffer cmd);
  VkCommandBuffer flushBufferDownloads(VkCommandBuffer cmd);
  VkCommandBuffer flushImageDownloads(VkCommandBuffer cmd);
  VkCommandBuffer flushBufferToHostFlushes(VkCommandBuffer cmd);

  // Queries, markers and checkpoints.
  void writeTimestamp(VkPipelineStageFlagBits stage, VkQueryPool pool, uint32_t index) override;
  void resetQuery(VkQueryPool pool, uint32_t index, uint32_t count) override;
  void beginQuery(VkQueryPool pool, uint32_t index, VkQueryControlFlags flags) override;
  void endQuery(VkQueryPool pool, uint32_t index) override;
  void copyQueryResult(VkQueryPool pool, uint32_t index, uint32_t count, VkBuffer dst, uint32_t offset, uint32_t stride,
    VkQueryResultFlags flags) override;
  void beginConditionalRender(VkBuffer buffer, uint32_t offset) override;
  void endConditionalRender() override;
  void writeToDebug(StringIndexRef index) override;
  void writeDebugMessage(StringIndexRef index, int32_t severity) override;
  void pushEvent(StringIndexRef index, uint32_t) override;
  void popEvent() override;
  void writeExectionChekpoint(VkCommandBuffer cmd, VkPipelineStageFlagBits stage);

  // Registrations of shader modules and programs (execution_programs.cpp).
  void addShaderMoudle(ShaderModuleBlob *owned, uint32_t id) override;
  void addComputePipeline(ProgramID program, ShaderModuleBlob *owned, const ShaderModuleHeader &header,
    const ComputePipelineSpecializationInfo &spec) override;
  void attachComputePipelineDebugInfo(ProgramID program, ShaderDebugInfo *owned) override;
  void addGraphicsPipeline(ProgramID program, uint32_t vs, uint32_t fs, uint32_t gs) override;
  void addRaytracePipeline(ProgramID program, uint32_t max_recursion, uint32_t shader_count, ShaderModuleUse *owned_shaders,
    uint32_t group_count, RaytraceShaderGroup *owned_groups) override;
  void removeProgram(ProgramID program) override;

  // Graphics programs, the graphics state flush and draws (execution_graphics.cpp).
  bool updateViewport(const ViewportState &viewport) override;
  void setGraphicsPipeline(ProgramID program) override;
  void flushGrahpicsStateRessourceBindings() override;
  void ensureBoundImageStates(VkPipelineStageFlags stage, const spirv::ShaderHeader &header, PipelineStageStateBase &stage_state);
  void flushGrahpicsState(VkPrimitiveTopology topology) override;
  void bindVertexUserData(const BufferSubAllocation &range) override;
  void bindIndexUser(const BufferSubAllocation &range) override;
  void draw(uint32_t count, uint32_t instance_count, uint32_t start, uint32_t first_instance) override;
  void drawIndexed(uint32_t count, uint32_t instance_count, uint32_t index_start, int32_t vertex_base, uint32_t first_instance) override;
  void drawIndirect(const BufferRef &buffer, uint32_t offset, uint32_t count, uint32_t stride) override;
  void drawIndexedIndirect(const BufferRef &buffer, uint32_t offset, uint32_t count, uint32_t stride) override;
  // Whether the image is one of the current targets (any view, or one starting inside the ranges).
  bool isPartOfFramebuffer(Image *img) const;
  bool isPartOfFramebuffer(Image *img, MipRange mips, LayerRange layers) const;

private:
  // Opens a pass over the current targets when none is; false when the draw cannot have one.
  bool openPassForDraw();
  void endDraw();
  // Waits for a fence the executing side itself submitted (or is about to).
  void waitFence(ThreadedFence &fence);
  const char *charStoreText(StringIndexRef index) const;

  // What the pass execution asks of this context.
  struct PassHost final : PassExecutionHost
  {
    ExecutionContext &ctx;
    explicit PassHost(ExecutionContext &c) : ctx(c) {}
    VkCommandBuffer prepare() override
    {
      ctx.prepare();
      return ctx.cmd();
    }
    FrameInfo &currentFrame() override { return ctx.frame(); }
    VkImageView getImageView(Image *img, ImageViewState state) override { return ctx.getImageView(img, state); }
    void generateMipmaps(Image *img) override { ctx.generateMipmaps(img); }
    void invalidateActiveGraphicsPipeline() override { ctx.invalidateActiveGraphicsPipeline(); }
  };

  ContextExecutionState &data;
  ContextDebugState &debugState;
  PassHost passHost{*this};
  // The last graphics state flush left a pipeline bound for the draw that follows it.
  bool drawReady = false;
};

// Moves what a replayed work released into the frame slot current on the executing side
// (device_context/deferred_destruction.cpp).
class FrameSlotReleaser final : public RenderWorkReleaser
{
public:
  FrameSlotReleaser(ContextSharedState &shared, ContextState &state) : shared(shared), state(state) {}
  void destroyResourcesOf(RenderWork &work) override;
  // The newest work whose releases went to the slot: once the slot's fence has signalled, the GPU is done
  // with every work up to it.
  uint32_t lastWorkOf(uint32_t slot) const { return lastWork[slot & 1]; }

private:
  ContextSharedState &shared;
  ContextState &state;
  uint32_t lastWork[2] = {};
};

// The state records of the executing side, owned by the device context once its frame slots exist.
struct ExecutionRecords
{
  ContextState state;
  ContextExecutionState execution;
  ContextSharedState shared;
  FrameSlotReleaser releaser{shared, state};
  std::unique_ptr<DeviceContext::ExecutionContext> context;
};

// How long a wait lets a fence stay unsubmitted while nothing at all is submitted.
inline int64_t fence_never_submitted_timeout_us = 19999999;

// The fence wait shared by both sides: while the fence is not submitted, yields; gives up (fatal) once
// 20 s have passed without any queue submission of the executing side. Then waits for a submitted fence.
void wait_for_submitted_fence(VulkanDevice &vk, ThreadedFence &fence, const std::atomic<uint64_t> &submit_counter);
} // namespace drv3d_vulkan
