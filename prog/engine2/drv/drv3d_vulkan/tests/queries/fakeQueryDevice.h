/*
 * Each Vulkan call becomes one line of text in a shared log, so tests can compare the order and
 * arguments of recorded commands as strings. FakeQueryDevice fills the function table, builds the
 * queues and starts a context on top; tests then run commands through exec() and read the log
 * back. Answers flow the other way through scripted_checkpoints, which a test fills and the queue
 * hands out. Log and script are process-wide, so devices must live one after another.
 */
#pragma once
// A device without any driver for the query, checkpoint and dump paths: the shared call log wraps the
// core entry points, and the query, checkpoint and marker calls that it does not wrap are logged here.
#include "execution/fakeContext.h"
#include "execution/callLog.h"
#include "device_context/execution_context.h"

#include <memory>
#include <string>

namespace query_test
{
using namespace drv3d_vulkan;
using exec_test::call_log;

// What the scripted diagnostic checkpoints of the queue answer.
inline std::vector<VkCheckpointDataNV> scripted_checkpoints;

inline VKAPI_ATTR void VKAPI_CALL logBeginQuery(VkCommandBuffer c, VkQueryPool p, uint32_t i, VkQueryControlFlags f)
{
  call_log.add("vkCmdBeginQuery " + call_log.nameOf("C", c) + " " + call_log.nameOf("Q", p) + " " + std::to_string(i) + " flags=" +
               exec_test::hex(f));
}
inline VKAPI_ATTR void VKAPI_CALL logEndQuery(VkCommandBuffer c, VkQueryPool p, uint32_t i)
{
  call_log.add("vkCmdEndQuery " + call_log.nameOf("C", c) + " " + call_log.nameOf("Q", p) + " " + std::to_string(i));
}
inline VKAPI_ATTR void VKAPI_CALL logCopyQueryPoolResults(VkCommandBuffer c, VkQueryPool p, uint32_t first, uint32_t n, VkBuffer b,
  VkDeviceSize off, VkDeviceSize stride, VkQueryResultFlags f)
{
  call_log.add("vkCmdCopyQueryPoolResults " + call_log.nameOf("C", c) + " " + call_log.nameOf("Q", p) + " " + std::to_string(first) +
               "+" + std::to_string(n) + " to " + call_log.nameOf("B", b) + "@" + std::to_string(off) + " stride=" +
               std::to_string(stride) + " flags=" + exec_test::hex(f));
}
// The marker pointer is logged as a number because the checkpoint id travels in the pointer
// itself; id 1 gives "vkCmdSetCheckpointNV C0 1".
inline VKAPI_ATTR void VKAPI_CALL logSetCheckpoint(VkCommandBuffer c, const void *marker)
{
  call_log.add("vkCmdSetCheckpointNV " + call_log.nameOf("C", c) + " " + std::to_string((uintptr_t)marker));
}
inline VKAPI_ATTR void VKAPI_CALL logWriteBufferMarker(VkCommandBuffer c, VkPipelineStageFlagBits s, VkBuffer b, VkDeviceSize off,
  uint32_t v)
{
  call_log.add("vkCmdWriteBufferMarkerAMD " + call_log.nameOf("C", c) + " stage=" + exec_test::hex(s) + " " + call_log.nameOf("B", b) +
               "@" + std::to_string(off) + " = " + std::to_string(v));
}
inline VKAPI_ATTR void VKAPI_CALL answerCheckpointData(VkQueue, uint32_t *count, VkCheckpointDataNV *out)
{
  // Follows Vulkan's two-call pattern: a null array asks for the count, a second call copies at
  // most *count records and writes back how many it filled. With 3 scripted records and room for
  // 2, it returns 2.
  if (!out)
  {
    *count = (uint32_t)scripted_checkpoints.size();
    return;
  }
  const uint32_t n = std::min<uint32_t>(*count, (uint32_t)scripted_checkpoints.size());
  for (uint32_t i = 0; i < n; ++i)
  {
    out[i].stage = scripted_checkpoints[i].stage;
    out[i].pCheckpointMarker = scripted_checkpoints[i].pCheckpointMarker;
  }
  *count = n;
}

struct FakeQueryDevice
{
  Device dev;
  std::unique_ptr<DeviceContext> ctx;

  explicit FakeQueryDevice(uint64_t flags = 0)
  {
    exec_test::install_call_log(dev.device);
    dev.device.vkCmdBeginQuery = &logBeginQuery;
    dev.device.vkCmdEndQuery = &logEndQuery;
    dev.device.vkCmdCopyQueryPoolResults = &logCopyQueryPoolResults;
    dev.device.vkCmdSetCheckpointNV = &logSetCheckpoint;
    dev.device.vkGetQueueCheckpointDataNV = &answerCheckpointData;
    dev.device.vkCmdWriteBufferMarkerAMD = &logWriteBufferMarker;
    dev.device.device = (VkDevice)(uintptr_t)0xDE;
    dev.queues = DeviceQueueGroup(dev.device, DeviceQueueGroup::Info());
    dev.configFlags = flags;
    ctx = exec_test::start_fake_context(dev, dev.configFlags);
    // Drops the lines logged while the context started, so a test sees just its own calls.
    call_log.take();
  }
  ~FakeQueryDevice()
  {
    // Tests point this at a local Buffer declared after the device, which is already destroyed
    // when this destructor runs. Clearing it first keeps the context shutdown from following a
    // dangling pointer.
    dev.markerBuffer = nullptr;
    exec_test::stop_fake_context(dev, ctx);
    exec_test::remove_call_log(dev.device);
    dev.device.device = VK_NULL_HANDLE;
    scripted_checkpoints.clear();
  }
  DeviceContext::ExecutionContext &exec() { return *ctx->getExecutionRecords()->context; }
  std::vector<std::string> executed() { return call_log.takeWith({"vkCmd", "vkQueueSubmit"}); }
};
} // namespace query_test
