/*
 * Swaps four Vulkan entry points in a device's function table for recorders. Each recorder builds
 * one line of text from its arguments, adds it to the shared call_log, then passes the same
 * arguments on to the pointer kept in transfer_table. Handles are printed as the names call_log
 * gives them, so tests can compare whole lines with fixed strings. The saved pointers are global,
 * so only one device table can be wrapped at a time, and install and remove must come in pairs.
 */
#pragma once
// The call log of the executing side, widened for transfers: copy commands with their regions, and
// barriers with each image barrier's image, subresource, layouts and accesses. Installed over the
// call log, so the real entry points (when there are any) still run.
#include "execution/callLog.h"

namespace upload_test
{
using namespace drv3d_vulkan;
using exec_test::call_log;
using exec_test::hex;

// A null entry means there is nothing to forward to: the call is logged and returns.
struct TransferTable
{
  PFN_vkCmdPipelineBarrier vkCmdPipelineBarrier = nullptr;
  PFN_vkCmdCopyBuffer vkCmdCopyBuffer = nullptr;
  PFN_vkCmdCopyBufferToImage vkCmdCopyBufferToImage = nullptr;
  PFN_vkCmdCopyImageToBuffer vkCmdCopyImageToBuffer = nullptr;
};
inline TransferTable transfer_table;

// Holds the log's mutex to the end of the enclosing braces. The recorders open an inner block for
// it, so the lock is released before the real entry point runs.
#define LOCKED_ exec_test::CallLog::Lock lockGuard_(call_log.m)

inline std::string region_text(const VkBufferImageCopy &r)
{
  // Large enough for the longest values: about 104 characters with every number at full width. Mip
  // 0, layer 0, one layer, offset 8,8, extent 16x16 and buffer offset 0 give "[m0 l0+1 8,8 16x16
  // @0]". Depth, z offset and row pitch are not printed, so regions differing only in those read
  // the same.
  char b[128];
  snprintf(b, sizeof(b), "[m%u l%u+%u %d,%d %ux%u @%llu]", r.imageSubresource.mipLevel, r.imageSubresource.baseArrayLayer,
    r.imageSubresource.layerCount, r.imageOffset.x, r.imageOffset.y, r.imageExtent.width, r.imageExtent.height,
    (unsigned long long)r.bufferOffset);
  return b;
}

inline VKAPI_ATTR void VKAPI_CALL transferBarrier(VkCommandBuffer c, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags dep,
  uint32_t mn, const VkMemoryBarrier *mb, uint32_t bn, const VkBufferMemoryBarrier *bb, uint32_t in, const VkImageMemoryBarrier *ib)
{
  {
    LOCKED_;
    std::string l = "vkCmdPipelineBarrier " + call_log.nameOf("C", c);
    // The dependency flags are forwarded but not printed, nor are queue families below.
    l += " " + hex(src) + "->" + hex(dst);
    for (uint32_t i = 0; i < mn; ++i)
      l += " mem(" + hex(mb[i].srcAccessMask) + "->" + hex(mb[i].dstAccessMask) + ")";
    for (uint32_t i = 0; i < bn; ++i)
    {
      l += " buf(" + call_log.nameOf("B", bb[i].buffer);
      l += " " + hex(bb[i].srcAccessMask) + "->" + hex(bb[i].dstAccessMask) + " " + std::to_string(bb[i].offset) + "+" +
           std::to_string(bb[i].size) + ")";
    }
    for (uint32_t i = 0; i < in; ++i)
    {
      const VkImageSubresourceRange &r = ib[i].subresourceRange;
      char b[160];
      // Layouts appear as their enum numbers: 5->7 is shader read to transfer destination.
      snprintf(b, sizeof(b), " img(%s m%u+%u l%u+%u %u->%u %s->%s)", call_log.nameOf("I", ib[i].image).c_str(), r.baseMipLevel,
        r.levelCount, r.baseArrayLayer, r.layerCount, (unsigned)ib[i].oldLayout, (unsigned)ib[i].newLayout,
        hex(ib[i].srcAccessMask).c_str(), hex(ib[i].dstAccessMask).c_str());
      l += b;
    }
    call_log.add(l);
  }
  if (transfer_table.vkCmdPipelineBarrier)
    transfer_table.vkCmdPipelineBarrier(c, src, dst, dep, mn, mb, bn, bb, in, ib);
}
inline VKAPI_ATTR void VKAPI_CALL transferCopyBuffer(VkCommandBuffer c, VkBuffer s, VkBuffer d, uint32_t n, const VkBufferCopy *r)
{
  {
    LOCKED_;
    // Named in argument order, which one expression would not fix.
    const std::string cn = call_log.nameOf("C", c), sn = call_log.nameOf("B", s);
    std::string l = "vkCmdCopyBuffer " + cn + " " + sn + "->" + call_log.nameOf("B", d);
    // All regions of one call stay on its line in the given order, so a merged copy (one line, two
    // brackets) can be told from two separate calls.
    for (uint32_t i = 0; i < n; ++i)
      l += " [" + std::to_string(r[i].srcOffset) + "->" + std::to_string(r[i].dstOffset) + " " + std::to_string(r[i].size) + "]";
    call_log.add(l);
  }
  if (transfer_table.vkCmdCopyBuffer)
    transfer_table.vkCmdCopyBuffer(c, s, d, n, r);
}
inline VKAPI_ATTR void VKAPI_CALL transferCopyBufferToImage(VkCommandBuffer c, VkBuffer s, VkImage d, VkImageLayout layout, uint32_t n,
  const VkBufferImageCopy *r)
{
  {
    LOCKED_;
    const std::string cn = call_log.nameOf("C", c), sn = call_log.nameOf("B", s);
    std::string l = "vkCmdCopyBufferToImage " + cn + " " + sn + "->" + call_log.nameOf("I", d) + " layout=" + std::to_string(layout);
    for (uint32_t i = 0; i < n; ++i)
      l += " " + region_text(r[i]);
    call_log.add(l);
  }
  if (transfer_table.vkCmdCopyBufferToImage)
    transfer_table.vkCmdCopyBufferToImage(c, s, d, layout, n, r);
}
inline VKAPI_ATTR void VKAPI_CALL transferCopyImageToBuffer(VkCommandBuffer c, VkImage s, VkImageLayout layout, VkBuffer d, uint32_t n,
  const VkBufferImageCopy *r)
{
  {
    LOCKED_;
    const std::string cn = call_log.nameOf("C", c), sn = call_log.nameOf("I", s);
    std::string l = "vkCmdCopyImageToBuffer " + cn + " " + sn + "->" + call_log.nameOf("B", d) + " layout=" + std::to_string(layout);
    for (uint32_t i = 0; i < n; ++i)
      l += " " + region_text(r[i]);
    call_log.add(l);
  }
  if (transfer_table.vkCmdCopyImageToBuffer)
    transfer_table.vkCmdCopyImageToBuffer(c, s, layout, d, n, r);
}
#undef LOCKED_

// After exec_test::install_call_log; the barrier entry it set is wrapped, not replaced.
inline void install_transfer_log(VulkanDevice &vk)
{
  // The slot in vk already holds exec_test's logger, so the real pointer is taken from real_table;
  // forwarding to the slot's content would go through that logger too.
  transfer_table.vkCmdPipelineBarrier = exec_test::real_table.vkCmdPipelineBarrier;
  // Must be read before the slots are overwritten below. A second install without a remove would
  // save the recorders themselves, and each copy would then call itself without end.
  transfer_table.vkCmdCopyBuffer = vk.vkCmdCopyBuffer;
  transfer_table.vkCmdCopyBufferToImage = vk.vkCmdCopyBufferToImage;
  transfer_table.vkCmdCopyImageToBuffer = vk.vkCmdCopyImageToBuffer;
  vk.vkCmdPipelineBarrier = &transferBarrier;
  vk.vkCmdCopyBuffer = &transferCopyBuffer;
  vk.vkCmdCopyBufferToImage = &transferCopyBufferToImage;
  vk.vkCmdCopyImageToBuffer = &transferCopyImageToBuffer;
}

// Before exec_test::remove_call_log.
inline void remove_transfer_log(VulkanDevice &vk)
{
  // Goes back to the call log's own function, not the real one, leaving the table as
  // install_transfer_log found it.
  vk.vkCmdPipelineBarrier = &exec_test::logCmdPipelineBarrier;
  vk.vkCmdCopyBuffer = transfer_table.vkCmdCopyBuffer;
  vk.vkCmdCopyBufferToImage = transfer_table.vkCmdCopyBufferToImage;
  vk.vkCmdCopyImageToBuffer = transfer_table.vkCmdCopyImageToBuffer;
  // Cleared last, since the lines above still read the saved pointers.
  transfer_table = TransferTable();
}
} // namespace upload_test
