/*
 * Swaps seven transfer functions in a VulkanDevice table for wrappers that log their arguments and
 * then forward the call. install_transfer_log saves the previous pointers in next_table, the
 * wrappers read them from there on each call, and remove_transfer_log writes them back. That saved
 * set is one global, so one table can be wrapped at a time, and a second install without a removal
 * between them would make the wrappers call themselves. The lines go into the shared call_log, in
 * order with whatever else is logged there.
 */
#pragma once
// The transfer entry points on top of the call log: each writes one line (prefixed "xfer ") with what
// the checks need (filters, mips, layers, regions), then calls whatever the table had before.
#include "execution/callLog.h"
#include <stdarg.h>

namespace copy_test
{
using namespace drv3d_vulkan;
using exec_test::call_log;

// A null field means there is nothing to forward to: the wrapper still logs its line and then
// returns.
struct NextTable
{
  PFN_vkCmdBlitImage blit = nullptr;
  PFN_vkCmdCopyImage copyImage = nullptr;
  PFN_vkCmdCopyBuffer copyBuffer = nullptr;
  PFN_vkCmdFillBuffer fillBuffer = nullptr;
  PFN_vkCmdUpdateBuffer updateBuffer = nullptr;
  PFN_vkCmdClearDepthStencilImage clearDepthStencil = nullptr;
  PFN_vkCmdCopyImageToBuffer copyImageToBuffer = nullptr;
};
inline NextTable next_table;

// Declared apart from the definition because GCC takes the attribute on a declaration only. It
// lets the compiler check the arguments against the format string, hence the casts at the call
// sites.
inline void add_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void add_line(const char *fmt, ...)
{
  // A longer line is cut at 255 characters, still terminated.
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  // Held only for the append; the text has already been formatted into the local buffer.
  exec_test::CallLog::Lock g(call_log.m);
  call_log.add(std::string("xfer ") + buf);
}

// Logs a line per region but forwards once with all of them. The sizes are the far corners,
// offsets[1], so they equal the extent only when offsets[0] is zero. The layers shown are the
// source's, as base+count.
inline VKAPI_ATTR void VKAPI_CALL xferBlit(VkCommandBuffer c, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n,
  const VkImageBlit *r, VkFilter f)
{
  for (uint32_t i = 0; i < n; ++i)
    add_line("blit filter=%u same=%d mip %u->%u layers %u+%u aspect %x src %dx%dx%d dst %dx%dx%d layouts %u->%u", (unsigned)f, s == d,
      r[i].srcSubresource.mipLevel, r[i].dstSubresource.mipLevel, r[i].srcSubresource.baseArrayLayer, r[i].srcSubresource.layerCount,
      r[i].srcSubresource.aspectMask, r[i].srcOffsets[1].x, r[i].srcOffsets[1].y, r[i].srcOffsets[1].z, r[i].dstOffsets[1].x,
      r[i].dstOffsets[1].y, r[i].dstOffsets[1].z, (unsigned)sl, (unsigned)dl);
  if (next_table.blit)
    next_table.blit(c, s, sl, d, dl, n, r, f);
}
inline VKAPI_ATTR void VKAPI_CALL xferCopyImage(VkCommandBuffer c, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n,
  const VkImageCopy *r)
{
  // Only the first region's mips are shown. With no regions r is not read and both mips print as
  // 0.
  add_line("copyImage regions=%u first mip %u->%u layouts %u->%u", n, n ? r[0].srcSubresource.mipLevel : 0,
    n ? r[0].dstSubresource.mipLevel : 0, (unsigned)sl, (unsigned)dl);
  if (next_table.copyImage)
    next_table.copyImage(c, s, sl, d, dl, n, r);
}
inline VKAPI_ATTR void VKAPI_CALL xferCopyBuffer(VkCommandBuffer c, VkBuffer s, VkBuffer d, uint32_t n, const VkBufferCopy *r)
{
  // Reads r[0] without looking at n, so callers must pass at least one region.
  add_line("copyBuffer %llu->%llu size %llu", (unsigned long long)r[0].srcOffset, (unsigned long long)r[0].dstOffset,
    (unsigned long long)r[0].size);
  if (next_table.copyBuffer)
    next_table.copyBuffer(c, s, d, n, r);
}
inline VKAPI_ATTR void VKAPI_CALL xferFillBuffer(VkCommandBuffer c, VkBuffer b, VkDeviceSize o, VkDeviceSize s, uint32_t v)
{
  add_line("fillBuffer %llu+%llu value %x", (unsigned long long)o, (unsigned long long)s, v);
  if (next_table.fillBuffer)
    next_table.fillBuffer(c, b, o, s, v);
}
inline VKAPI_ATTR void VKAPI_CALL xferUpdateBuffer(VkCommandBuffer c, VkBuffer b, VkDeviceSize o, VkDeviceSize s, const void *data)
{
  add_line("updateBuffer %llu+%llu", (unsigned long long)o, (unsigned long long)s);
  if (next_table.updateBuffer)
    next_table.updateBuffer(c, b, o, s, data);
}
inline VKAPI_ATTR void VKAPI_CALL xferClearDepthStencil(VkCommandBuffer c, VkImage img, VkImageLayout l, const VkClearDepthStencilValue *v,
  uint32_t n, const VkImageSubresourceRange *r)
{
  // The aspect prints in hex: depth (2) and stencil (4) together give 6. Only the first range is
  // shown.
  add_line("clearDepthStencil layout=%u depth %g stencil %u aspect %x", (unsigned)l, v->depth, v->stencil, r[0].aspectMask);
  if (next_table.clearDepthStencil)
    next_table.clearDepthStencil(c, img, l, v, n, r);
}
inline VKAPI_ATTR void VKAPI_CALL xferCopyImageToBuffer(VkCommandBuffer c, VkImage img, VkImageLayout l, VkBuffer b, uint32_t n,
  const VkBufferImageCopy *r)
{
  add_line("copyImageToBuffer layout=%u regions=%u offset %llu extent %ux%u", (unsigned)l, n, (unsigned long long)r[0].bufferOffset,
    r[0].imageExtent.width, r[0].imageExtent.height);
  if (next_table.copyImageToBuffer)
    next_table.copyImageToBuffer(c, img, l, b, n, r);
}

// Wraps the transfer entry points of a table (after the call log, when it is used); what was there is called on.
inline void install_transfer_log(VulkanDevice &vk)
{
  // Has to run before the assignments below, or the wrappers would be saved as their own
  // successors. The values follow the field order of NextTable.
  next_table = {vk.vkCmdBlitImage, vk.vkCmdCopyImage, vk.vkCmdCopyBuffer, vk.vkCmdFillBuffer, vk.vkCmdUpdateBuffer,
    vk.vkCmdClearDepthStencilImage, vk.vkCmdCopyImageToBuffer};
  vk.vkCmdBlitImage = &xferBlit;
  vk.vkCmdCopyImage = &xferCopyImage;
  vk.vkCmdCopyBuffer = &xferCopyBuffer;
  vk.vkCmdFillBuffer = &xferFillBuffer;
  vk.vkCmdUpdateBuffer = &xferUpdateBuffer;
  vk.vkCmdClearDepthStencilImage = &xferClearDepthStencil;
  vk.vkCmdCopyImageToBuffer = &xferCopyImageToBuffer;
}

// Undo in the reverse order of installing: this writes back what was in the table at install time,
// including any call log entries found there.
inline void remove_transfer_log(VulkanDevice &vk)
{
  vk.vkCmdBlitImage = next_table.blit;
  vk.vkCmdCopyImage = next_table.copyImage;
  vk.vkCmdCopyBuffer = next_table.copyBuffer;
  vk.vkCmdFillBuffer = next_table.fillBuffer;
  vk.vkCmdUpdateBuffer = next_table.updateBuffer;
  vk.vkCmdClearDepthStencilImage = next_table.clearDepthStencil;
  vk.vkCmdCopyImageToBuffer = next_table.copyImageToBuffer;
  next_table = {};
}
} // namespace copy_test
