#pragma once
// Value types that recorded commands carry. Some stand for types of rooms that are not built yet (the
// driver interface's handles); each is the least those commands need and is replaced when its room
// arrives. The render state record is the shader system's.
#include "device_resource.h"
#include "completion_state.h"
#include "shaders/program_id.h"
#include "shaders/program_recorder.h"
#include "shaders/shader_binary.h"
#include "vulkan_api.h"
#include <math/color.h>
#include <shaders/renderState.h>
#include <atomic>
#include <stdint.h>

// The driver interface's frame timing record, as far as the executing side fills it.
struct Drv3dTimings
{
  int64_t kickoffToReplayTicks = 0;
  // The device context's timing values of the last frame, copied as they are.
  uint64_t frameValues[4] = {};
};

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
