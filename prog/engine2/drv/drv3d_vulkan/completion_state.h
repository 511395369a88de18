#pragma once
// The state of an event query: written by the executing side, polled by the front end without a lock.
#include <atomic>
#include <stdint.h>

namespace drv3d_vulkan
{
enum : uint32_t
{
  ASYNC_COMPLETION_IDLE = 0,
  ASYNC_COMPLETION_PENDING = 1,
  ASYNC_COMPLETION_COMPLETED = 2,
};
struct AsyncCompletionState
{
  // Set once the frame that carried the query has finished on the GPU.
  static constexpr uint32_t COMPLETED = ASYNC_COMPLETION_COMPLETED;
  std::atomic<uint32_t> state{ASYNC_COMPLETION_IDLE};
};
} // namespace drv3d_vulkan
