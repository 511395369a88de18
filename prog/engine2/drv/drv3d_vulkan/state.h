#pragma once
// The front end's state: what the d3d calls set (targets, viewport, streams, constants, per-stage
// resources), a dirty bit per part, and the flushes that turn the changed parts into device context
// records before a draw, dispatch, clear or ray trace.
#include "command_set_types.h"
#include "device_resource.h"
#include "pipeline_state.h"
#include <drv3d/renderTarget.h>
#include <math/color.h>
#include <osApiWrappers/critSec.h>
#include <stdint.h>

class Sbuffer;
class BaseTexture;

namespace drv3d_vulkan
{
class BaseTex;
class DeviceContext;
class Swapchain;
class RaytraceAccelerationStructure;
struct SamplerInfo;

// Stage numbers (STAGE_CS 0, STAGE_PS 1, STAGE_VS 2, STAGE_RAYTRACE 3) are the pipeline state's.
enum : uint32_t
{
  STAGE_MAX = 3, // stages with constant registers
  MAX_VERTEX_INPUT_STREAMS = 4,
};

struct DirtyState
{
  enum : uint32_t
  {
    RAYTRACE_PROGRAM,
    COMPUTE_PROGRAM,
    GRAPHICS_PROGRAM,
    DEPTH_BOUNDS,
    STENCIL_REF,
    BLEND_CONSTANT,
    VIEWPORT,
    VIEWPORT_FROM_TARGETS,
    POLYGON_MODE,
    SCISSOR,
    INDEX_BUFFER,
    INPUT_LAYOUT,
    RENDER_STATE,
    FRAMEBUFFER,
    VERTEX_STRIDE_0,
    VERTEX_STRIDE_1,
    VERTEX_STRIDE_2,
    VERTEX_STRIDE_3,
    VERTEX_BUFFER_0,
    VERTEX_BUFFER_1,
    VERTEX_BUFFER_2,
    VERTEX_BUFFER_3,
    CS_CONST_REGISTERS,
    PS_CONST_REGISTERS,
    VS_CONST_REGISTERS,
    INVALID,
  };
  static constexpr uint64_t ALL = (1ull << INVALID) - 1;
};

enum : uint64_t
{
  PASS_WIREFRAME = 1ull << 0,
  PASS_SEQUENTIAL_TARGETS = 1ull << 1,
  PASS_CLEAR_COLOR = 1ull << 2,
  PASS_CLEAR_DEPTH = 1ull << 3,
  PASS_CLEAR_STENCIL = 1ull << 4,
  PASS_SRGB_BACKBUFFER = 1ull << 5,
  PASS_FORCE_NEW = 1ull << 6,
};

constexpr uint32_t STENCIL_REF_NO_OVERRIDE = 0x100;

struct StageResources
{
  Sbuffer *bRegisterBuffers[8] = {};
  BaseTex *tRegisterTextures[32] = {};
  Sbuffer *tRegisterBuffers[32] = {};
  RaytraceAccelerationStructure *tRegisterRaytraceAccelerataionStructures[32] = {};
  BaseTex *uRegisterTextures[8] = {};
  ImageViewState uRegisterViews[8];
  Sbuffer *uRegisterBuffers[8] = {};
  uint64_t bRegisterDirty = 0;
  uint64_t tRegisterDirty = 0;
  uint64_t uRegisterDirty = 0;
  uint64_t tRegisterConflicts = 0;
  uint64_t uRegisterConflicts = 0;
};

struct State
{
  using float4 = float[4];

  E3DCOLOR clearColors[8] = {};
  float clearDepth = 0.f;
  uint8_t clearStencil = 0;
  uint8_t lastColorSlot = 0;
  uint8_t nextColorSlot = 0;
  uint32_t stencilRefOverride = 0;
  Driver3dRenderTarget requestedTargets;
  Driver3dRenderTarget activeTargets;
  int32_t graphicsProgram = -1;
  int32_t inputLayout = -1;
  uint32_t renderState = 0xFFFFFFFF;
  Sbuffer *vertexBuffers[MAX_VERTEX_INPUT_STREAMS] = {};
  uint32_t vertexOffsets[MAX_VERTEX_INPUT_STREAMS] = {};
  uint32_t vertexStrides[MAX_VERTEX_INPUT_STREAMS] = {};
  Sbuffer *indexBuffer = nullptr;
  ViewportState viewport;
  VkRect2D scissor = {};
  E3DCOLOR blendFactor = 0;
  float depthBoundsMin = 0.f;
  float depthBoundsMax = 1.f;
  uint64_t dirty = DirtyState::ALL;
  uint64_t passFlags = PASS_FORCE_NEW;
  int32_t computeProgram = -1;
  int32_t raytraceProgram = -1;
  uint32_t constRegisterCount[STAGE_MAX] = {64, 80, 160};
  float4 csConstRegisters[4096] = {};
  float4 vsConstRegisters[4096] = {};
  float4 psConstRegisters[80] = {};
  StageResources stageResources[4];
  WinCritSec resourceLock{"front state resources"};

  // Where flushes take a texture's sampler from; the device's cache unless a test sets it.
  static inline SamplerInfo *(*samplerLookup)(uint64_t state) = nullptr;

  State() { reset(); }
  State(const State &) = delete;
  State &operator=(const State &) = delete;
  // Everything as at start: targets on the back buffer, every dirty bit set, a new pass forced.
  void reset();
  // Driver release: no table keeps a pointer to an object of the released driver.
  void clearBindings();

  void markDirty(uint32_t ds);
  bool isDirty(uint32_t ds) const { return dirty & (1ull << ds); }
  void clearDirty(uint32_t ds) { dirty &= ~(1ull << ds); }

  // The swapchain wrappers are the texture objects that stand for the back buffer and its depth.
  void flushGraphics(DeviceContext &ctx, Swapchain &swapchain, BaseTex *swapchain_color, BaseTex *swapchain_depth, bool indexed);
  void flushCompute(DeviceContext &ctx, BaseTex *swapchain_color, BaseTex *swapchain_depth);
  void flushRaytrace(DeviceContext &ctx, BaseTex *swapchain_color, BaseTex *swapchain_depth);
  void flushFramebuffer(DeviceContext &ctx, Swapchain &swapchain, BaseTex *swapchain_color, BaseTex *swapchain_depth);
  void calculateViewport(Swapchain &swapchain);
  void handleRenderTargetUpdate(DeviceContext &ctx, Swapchain &swapchain, BaseTex *swapchain_color, BaseTex *swapchain_depth);
  void handleRenderTargetResolve(DeviceContext &ctx);
  bool hasResourceConflictWithFramebuffer(BaseTex *tex, ImageViewState view, bool is_swapchain_color, bool is_swapchain_depth) const;
  bool isConstDepthStencilTarget(BaseTex *tex, ImageViewState view) const;

  // Slot setters: store, and raise the slot's dirty bit when the value changed.
  void setVertexBuffer(uint32_t stream, Sbuffer *buffer, uint32_t offset);
  void setVetexStride(uint32_t stream, uint32_t stride);
  // Copies from the first differing word; false when the registers held the data already.
  bool setConstRegisters(uint32_t stage, uint32_t first, const float *data, uint32_t count);
  void setStageBRegisterBuffer(uint32_t stage, uint32_t index, Sbuffer *buffer);
  void setStageTRegisterImage(uint32_t stage, uint32_t index, BaseTex *tex);
  void setStageTRegisterBuffer(uint32_t stage, uint32_t index, Sbuffer *buffer);
  void setStageURegisterImage(uint32_t stage, uint32_t index, BaseTex *tex, ImageViewState view);
  void setStageURegisterBuffer(uint32_t stage, uint32_t index, Sbuffer *buffer);
  void setStageTRegisterRaytraceAccelerationStructure(uint32_t stage, uint32_t index, RaytraceAccelerationStructure *as);

  // End of frame: the targets go back to the back buffer and everything is to be bound again.
  void onFrameEnd();

private:
  template <class ConflictTest, class ConstDepthTest>
  void flushResources(DeviceContext &ctx, uint32_t stage, BaseTex *swapchain_color, BaseTex *swapchain_depth,
    ConflictTest &&conflict, ConstDepthTest &&const_depth);
  void uploadConstRegisters(DeviceContext &ctx, uint32_t stage);
};

// What generic buffers and textures tell the front state.
void notify_discard(Sbuffer *buf, bool vertex, bool constant, bool shader_res, bool unordered);
void notify_delete(Sbuffer *buf);
void remove_tex_from_states(BaseTex *tex);

// The stages' immediate constant buffers (b-slot 7): made at video start, destroyed at release.
bool init_immediate_cb();
void term_immediate_cb();
} // namespace drv3d_vulkan
