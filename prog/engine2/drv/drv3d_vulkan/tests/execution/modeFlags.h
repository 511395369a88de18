#pragma once
// The device configuration bits that select an execution mode, for the tests that run every mode.
#include "device.h"
#include "device_context.h"

#include <stdint.h>

namespace exec_test
{
inline uint64_t mode_flags(uint32_t mode)
{
  using namespace drv3d_vulkan;
  if (mode == DeviceContext::EXECUTION_MODE_THREADED)
    return 1ull << Device::Config::EXECUTE_THREADED;
  if (mode == DeviceContext::EXECUTION_MODE_DEFERRED)
    return 1ull << Device::Config::EXECUTE_DEFERRED;
  return 0;
}
} // namespace exec_test
