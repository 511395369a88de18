#pragma once
// Value types that recorded commands carry. Some stand for types of rooms that are not built yet (the
// shader system's render state and the driver interface's handles); each is the least those commands
// need and is replaced when its room arrives.
#include "device_resource.h"
#include "completion_state.h"
#include "shaders/program_id.h"
#include "shaders/program_recorder.h"
#include "shaders/shader_binary.h"
#include "vulkan_api.h"
#include <math/color.h>
#include <atomic>
#include <stdint.h>

// The driver interface's frame timing record, as far as the executing side fills it.
struct Drv3dTimings
{
  int64_t kickoffToReplayTicks = 0;
  // The device context's timing values of the last frame, copied as they are.
  uint64_t frameValues[4] = {};
};

namespace shaders
{
using DriverRenderStateId = uint32_t; // first id 1, never reused

// The render state fields the driver reads; the bit fields up to `unused1` fill one 64-bit word.
struct RenderState
{
  uint64_t zwrite : 1 = 0;
  uint64_t ztest : 1 = 0;
  uint64_t zFunc : 4 = 0;
  uint64_t stencilRef : 8 = 0;
  uint64_t sblend : 4 = 0;
  uint64_t dblend : 4 = 0;
  uint64_t sblenda : 4 = 0;
  uint64_t dblenda : 4 = 0;
  uint64_t unused0 : 2 = 0;
  uint64_t blendOp : 3 = 0;
  uint64_t blendOpA : 3 = 0;
  uint64_t cull : 2 = 0;
  uint64_t blendEnable : 1 = 0;
  uint64_t sepAblend : 1 = 0;
  uint64_t depthBoundsEnable : 1 = 0;
  uint64_t forcedSampleCount : 4 = 0;
  uint64_t conservativeRaster : 1 = 0;
  uint64_t zClip : 1 = 0;
  uint64_t scissorEnabled : 1 = 0;
  uint64_t unused1 : 14 = 0;
  uint32_t colorWr = 0;
  float zBias = 0.f;
  float slopeZBias = 0.f;
  uint8_t stencilFunc : 4 = 0;
  uint8_t stencilFail : 4 = 0;
  uint8_t stencilZFail : 4 = 0;
  uint8_t stencilPass : 4 = 0;
  uint8_t stencilReadMask = 0;
  uint8_t stencilWriteMask = 0;
};
} // namespace shaders

namespace drv3d_vulkan
{
class Buffer;
class Image;
struct SamplerInfo;
struct SwapchainMode;
struct ThreadedFence;
struct TimestampQueryPool;

struct InputLayoutIDTag;
using InputLayoutID = TaggedHandle<int, -1, InputLayoutIDTag>;

// One discard block of a driver buffer, frozen at recording.
struct BufferRef
{
  Buffer *buffer = nullptr;
  uint32_t discardIndex = 0;
  uint64_t size = 0;
};

// A byte range of a temporary buffer.
struct BufferSubAllocation
{
  Buffer *buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct ViewportState
{
  int32_t x = 0, y = 0;
  uint32_t w = 0, h = 0;
  float minZ = 0.f, maxZ = 1.f;
};

// Start of a text in the work's character store; the command carries the length beside it.
using StringIndexRef = uint64_t;

struct TimestampQueryRef;
} // namespace drv3d_vulkan
