#pragma once

// An immediate-mode device context over the recording function table, with the call, pipeline, compute,
// transfer and descriptor fakes in place: compute and ray-tracing work as far as its Vulkan calls.
#include "execution/fakeContext.h"
#include "compute/computeCalls.h"
#include "copies/copyCalls.h"
#include "descriptors/fakeDescriptors.h"
#include "pipelines/pipelineCalls.h"

#include <memory>

namespace compute_test
{
// extension_bits 0 keeps the device's own.
inline std::unique_ptr<DeviceContext> start_logged_device(Device &dev, uint64_t extension_bits = 0)
{
  exec_test::install_call_log(dev.device);
  descriptor_test::install_descriptor_fake(dev.device, false);
  exec_test::install_pipeline_call_log(dev.device);
  install_compute_log(dev.device);
  copy_test::install_transfer_log(dev.device);
  dev.device.device = (VkDevice)(uintptr_t)0xDE;
  if (extension_bits)
    dev.device.extensionBits = extension_bits;
  dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
  return exec_test::start_fake_context(dev, 0, true);
}

inline void stop_logged_device(Device &dev, std::unique_ptr<DeviceContext> &ctx)
{
  exec_test::stop_fake_context(dev, ctx);
  dev.pipelineManager.unloadAll(dev.device);
  copy_test::remove_transfer_log(dev.device);
  remove_compute_log(dev.device);
  exec_test::remove_pipeline_call_log(dev.device);
  exec_test::remove_call_log(dev.device);
  dev.device.device = VK_NULL_HANDLE;
}
} // namespace compute_test
