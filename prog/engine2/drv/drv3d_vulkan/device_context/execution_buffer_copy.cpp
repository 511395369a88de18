// Buffer-to-buffer copies of the executing side: the source range is made ready for the transfer and the
// written range visible to every later command.
#include "execution_context.h"

namespace drv3d_vulkan
{
void DeviceContext::ExecutionContext::copyBuffer(VkBuffer src, VkBuffer dst, uint32_t src_offset, uint32_t dst_offset, uint32_t size)
{
  const VkBufferMemoryBarrier before =
    buffer_barrier(src, src_offset, size, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  vk().vkCmdPipelineBarrier(cmd(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 1, &before, 0,
    nullptr);
  const VkBufferCopy region = {src_offset, dst_offset, size};
  vk().vkCmdCopyBuffer(cmd(), src, dst, 1, &region);
  const VkBufferMemoryBarrier after =
    buffer_barrier(dst, dst_offset, size, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  vk().vkCmdPipelineBarrier(cmd(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 1, &after, 0,
    nullptr);
}
} // namespace drv3d_vulkan
