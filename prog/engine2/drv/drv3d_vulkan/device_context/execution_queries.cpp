// The executing side of queries, debug labels and execution checkpoints: timestamp resets batched into
// the pre-frame command buffer, occlusion surveys with their results copied for conditional rendering,
// and the checkpoints that let a crash dump tell how far the GPU got.
#include "execution_context.h"
#include "vulkan_check.h"
#include <kernel/vestaLog.h>
#include <algorithm>
#include <string.h>
#include <string>

namespace drv3d_vulkan
{
// Resets the work's timestamp queries with as few commands as possible and notes each one as
// pending in the current frame. The command buffer is opened only if there is something to reset,
// and is returned so that the next flush step can go on using it.
VkCommandBuffer DeviceContext::ExecutionContext::flushTimestampQueryResets(VkCommandBuffer cmd)
{
  std::vector<TimestampQueryRef> &list = currentWork->timestampResets;
  if (list.empty())
    return cmd;
  // Runs can be found only when queries of one pool stand together in index order. The pools are
  // compared as integers because only their grouping matters, not which comes first.
  std::sort(list.begin(), list.end(), [](const TimestampQueryRef &a, const TimestampQueryRef &b) {
    if (a.pool != b.pool)
      return (uintptr_t)a.pool < (uintptr_t)b.pool;
    return a.index < b.index;
  });
  if (!cmd)
    cmd = allocAndBeginCommandBuffer();
  FrameInfo &f = frame();
  size_t runStart = 0;
  for (size_t i = 0; i < list.size(); ++i)
  {
    f.pendingTimestamps.push_back(FrameTimestamp{list[i].pool, list[i].index});
    const bool last = i + 1 == list.size();
    // A run ends at the last entry, at a change of pool or at a gap. Indices 3, 4, 5 and 9 of one
    // pool give two resets: three queries from 3, then one from 9. A repeated index also ends the
    // run.
    if (last || list[i + 1].pool != list[i].pool || list[i + 1].index != list[i].index + 1)
    {
      vk().vkCmdResetQueryPool(cmd, list[runStart].pool->pool, list[runStart].index, (uint32_t)(i + 1 - runStart));
      runStart = i + 1;
    }
  }
  return cmd;
}

void DeviceContext::ExecutionContext::writeTimestamp(VkPipelineStageFlagBits stage, VkQueryPool pool, uint32_t index)
{
  prepare();
  vk().vkCmdWriteTimestamp(cmd(), stage, pool, index);
}

void DeviceContext::ExecutionContext::resetQuery(VkQueryPool pool, uint32_t index, uint32_t count)
{
  // Vulkan accepts a pool reset only outside a render pass, so this has to be replayed while none
  // is open.
  vk().vkCmdResetQueryPool(cmd(), pool, index, count);
}

void DeviceContext::ExecutionContext::beginQuery(VkQueryPool pool, uint32_t index, VkQueryControlFlags flags)
{
  vk().vkCmdBeginQuery(cmd(), pool, index, flags);
  // Remembered so that a submission can end the query early, and so that endQuery can tell whether
  // it is still open.
  data.activeQueries.push_back(ActiveQuery{pool, index});
}

void DeviceContext::ExecutionContext::endQuery(VkQueryPool pool, uint32_t index)
{
  // A query lives within one command buffer: one that a flush submitted was ended there already.
  auto it = std::find_if(data.activeQueries.begin(), data.activeQueries.end(),
    [&](const ActiveQuery &q) { return q.pool == pool && q.index == index; });
  if (it == data.activeQueries.end())
    return;
  // Taken off the list before the end command is recorded, so a flush that comes later will not
  // end the same query again.
  data.activeQueries.erase(it);
  vk().vkCmdEndQuery(cmd(), pool, index);
}

void DeviceContext::ExecutionContext::endActiveQueriesBeforeSubmit()
{
  // Their counts cover the work up to the submission; the end commands that follow only copy them.
  if (data.cmdBuffer.cmd)
    for (const ActiveQuery &q : data.activeQueries)
      vk().vkCmdEndQuery(data.cmdBuffer.cmd, q.pool, q.index);
  // With the list empty, the endQuery calls replayed later find no match and return, which keeps a
  // query from being ended twice.
  data.activeQueries.clear();
}

void DeviceContext::ExecutionContext::copyQueryResult(VkQueryPool pool, uint32_t index, uint32_t count, VkBuffer dst, uint32_t offset,
  uint32_t stride, VkQueryResultFlags flags)
{
  // The copy is a transfer write; the barrier after it covers exactly count * stride bytes from
  // the offset, so stride has to be the real distance between results.
  vk().vkCmdCopyQueryPoolResults(cmd(), pool, index, count, dst, offset, stride, flags);
  // Without conditional rendering nothing reads the copy at that stage (nor may a barrier name it).
  const bool conditional = device.hasConditionalRender();
  VkBufferMemoryBarrier b = buffer_barrier(dst, offset, (VkDeviceSize)count * stride, VK_ACCESS_TRANSFER_WRITE_BIT,
    conditional ? VK_ACCESS_CONDITIONAL_RENDERING_READ_BIT_EXT : VK_ACCESS_MEMORY_READ_BIT);
  vk().vkCmdPipelineBarrier(cmd(), VK_PIPELINE_STAGE_TRANSFER_BIT,
    conditional ? VK_PIPELINE_STAGE_CONDITIONAL_RENDERING_BIT_EXT : VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 1, &b, 0, nullptr);
  // Each copied query that belongs to a survey pool is recorded under one flat number: query 5 of
  // pool 2 becomes 2 * 64 + 5 = 133. Indices must stay below 64 for the numbers to be unique. A
  // pool that is not in surveyPools records nothing. The lock covers the walk over the pool list.
  WinAutoLock lock(device.surveyLock);
  for (uint32_t p = 0; p < device.surveyPools.size(); ++p)
    if (device.surveyPools[p].pool == pool)
      for (uint32_t i = 0; i < count; ++i)
        data.endedSurveys.push_back(p * 64 + index + i);
}

void DeviceContext::ExecutionContext::beginConditionalRender(VkBuffer buffer, uint32_t offset)
{
  if (!vk().vkCmdBeginConditionalRenderingEXT)
    return;
  VkConditionalRenderingBeginInfoEXT info =
    vk_struct<VkConditionalRenderingBeginInfoEXT>(VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT);
  info.buffer = buffer;
  info.offset = offset;
  // Without the inverted flag, a zero at the offset makes the GPU skip the draws that follow and
  // any other value lets them run.
  info.flags = 0;
  vk().vkCmdBeginConditionalRenderingEXT(cmd(), &info);
}

void DeviceContext::ExecutionContext::endConditionalRender()
{
  // Tests its own entry point, as the begin does, so without the extension both calls do nothing
  // and stay paired.
  if (vk().vkCmdEndConditionalRenderingEXT)
    vk().vkCmdEndConditionalRenderingEXT(cmd());
}

const char *DeviceContext::ExecutionContext::charStoreText(StringIndexRef index) const
{
  const std::vector<char> &cs = currentWork->charStore;
  // The pointer leads into the work's character store, so it is good only until the store changes.
  // The text there must end in a zero, because the label calls take no length.
  return index < cs.size() ? cs.data() + index : "";
}

void DeviceContext::ExecutionContext::writeToDebug(StringIndexRef index)
{
  VulkanInstance *inst = device.device.instance;
  if (!inst || !inst->vkCmdInsertDebugUtilsLabelEXT)
    return;
  prepare();
  VkDebugUtilsLabelEXT label = vk_struct<VkDebugUtilsLabelEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
  label.pLabelName = charStoreText(index);
  label.color[0] = label.color[1] = label.color[2] = label.color[3] = 1.f;
  inst->vkCmdInsertDebugUtilsLabelEXT(cmd(), &label);
}

void DeviceContext::ExecutionContext::writeDebugMessage(StringIndexRef index, int32_t severity)
{
  // The text is stored without its terminating zero; its length is in the record being replayed.
  CmdWriteDebugMessage rec = {};
  // The record is copied out instead of being read through a cast pointer, so its alignment in the
  // command stream does not matter. Without a current command the length stays 0 and the text is
  // empty.
  if (currentCmd)
    memcpy(&rec, currentCmd, sizeof(rec));
  const std::vector<char> &cs = currentWork->charStore;
  const uint64_t begin = std::min<uint64_t>(index, cs.size());
  // Both ends are clamped in 64 bits, so a large length cannot wrap around: in a store of 100
  // characters, index 90 with length 20 yields the characters 90 to 99.
  const uint64_t end = std::min<uint64_t>(cs.size(), begin + rec.message_length);
  const std::string text(cs.begin() + begin, cs.begin() + end);
  if (severity < 1)
    debug("%s", text.c_str());
  else if (severity == 1)
    logwarn("%s", text.c_str());
  else
    logerr("%s", text.c_str());
}

void DeviceContext::ExecutionContext::pushEvent(StringIndexRef index, uint32_t)
{
  if (!vk().hasExtension<DebugMarkerEXT>())
    return;
  prepare();
  VkDebugMarkerMarkerInfoEXT info = vk_struct<VkDebugMarkerMarkerInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_MARKER_MARKER_INFO_EXT);
  info.pMarkerName = charStoreText(index);
  info.color[0] = info.color[1] = info.color[2] = info.color[3] = 1.f;
  vk().vkCmdDebugMarkerBeginEXT(cmd(), &info);
}

void DeviceContext::ExecutionContext::popEvent()
{
  // The same test as in pushEvent, so begins and ends are either both recorded or both left out.
  if (!vk().hasExtension<DebugMarkerEXT>())
    return;
  prepare();
  vk().vkCmdDebugMarkerEndEXT(cmd());
}

void DeviceContext::ExecutionContext::writeExectionChekpoint(VkCommandBuffer cb, VkPipelineStageFlagBits stage)
{
  if (!device.hasConfig(Device::Config::COMMAND_MARKERS))
    return;
  Buffer *markers = device.markerBuffer;
  const bool nvCheckpoints = vk().hasExtension<DiagnosticCheckpointsNV>();
  if (!markers && !nvCheckpoints)
    return;
  // The counter value is what the GPU reports back. The CPU keeps the matching work id and command
  // in a ring, where a new checkpoint overwrites the one COMMAND_DEBUG_ENTRIES earlier.
  const uint32_t n = debugState.checkpointCounter++;
  if (debugState.commandDebugList.empty())
    debugState.commandDebugList.resize(COMMAND_DEBUG_ENTRIES);
  debugState.commandDebugList[n % COMMAND_DEBUG_ENTRIES] = CommandDebugInfo{n, currentWork ? currentWork->id : 0, currentCmd, false};
  // The marker buffer wins if both ways exist. Its slot is found with a mask but the list entry
  // with a remainder, and the two agree only while COMMAND_DEBUG_ENTRIES is a power of two. The
  // other extension stores no memory: the number itself travels as the marker pointer.
  if (markers)
    vk().vkCmdWriteBufferMarkerAMD(cb, stage, markers->getHandle(),
      markers->bufOffset + markers->getCurrentDiscardOffset() + (n & (COMMAND_DEBUG_ENTRIES - 1)) * sizeof(uint32_t), n);
  else
    vk().vkCmdSetCheckpointNV(cb, (const void *)(uintptr_t)n);
}
} // namespace drv3d_vulkan
