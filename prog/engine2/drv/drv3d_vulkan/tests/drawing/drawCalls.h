/*
 * Puts logging wrappers in front of sixteen vkCmd pointers of a VulkanDevice. install_draw_calls
 * copies the device's pointers into the shared table draw_real and then overwrites them; a
 * recorded command then reaches its wrapper, which adds a line to call_log and passes the same
 * arguments on through draw_real. remove_draw_calls writes the saved pointers back and empties the
 * table. The whole program has one such table, so one device can be wrapped at a time, and install
 * and remove have to come in pairs.
 */
#pragma once
// The draw path's command entries added to the shared call log: each writes one line with its values
// and handles (named by kind and order of first sight), then calls the real entry point. Over a real
// device the lines are the same in every execution mode.
#include "execution/callLog.h"
#include <stdio.h>
#include <string>

namespace draw_test
{
using namespace drv3d_vulkan;
using exec_test::call_log;

// This list generates the members of DrawRealTable and the save and restore steps, while the
// assignments in install_draw_calls are written out by hand. A new entry therefore also needs a
// wrapper and an assignment there; with the list alone it would be saved and restored but not
// logged.
#define DRAW_TEST_ENTRIES(X)                                                                                                     \
  X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets) X(vkCmdBindVertexBuffers) X(vkCmdBindIndexBuffer) X(vkCmdSetViewport)       \
  X(vkCmdSetScissor) X(vkCmdSetDepthBias) X(vkCmdSetDepthBounds) X(vkCmdSetBlendConstants) X(vkCmdSetStencilWriteMask)         \
  X(vkCmdSetStencilCompareMask) X(vkCmdSetStencilReference) X(vkCmdDraw) X(vkCmdDrawIndexed) X(vkCmdBeginRenderPass)          \
  X(vkCmdEndRenderPass)

struct DrawRealTable
{
// For vkCmdDraw this expands to PFN_vkCmdDraw vkCmdDraw = nullptr. A member that stays null makes
// its wrapper log the call and forward nothing.
#define DRAW_TEST_MEMBER_(f) PFN_##f f = nullptr;
  DRAW_TEST_ENTRIES(DRAW_TEST_MEMBER_)
#undef DRAW_TEST_MEMBER_
};
// The wrappers are plain functions and carry no context, so they find the real entry points
// through this global. Being inline, it is one object for all the sources that include the header.
inline DrawRealTable draw_real;

// Six significant digits without trailing zeros, so 64.f gives 64 and 4.9999999 gives 5;
// std::to_string would write 64.000000.
inline std::string num(float v)
{
  char b[32];
  snprintf(b, sizeof(b), "%g", v);
  return b;
}
// The name has to follow a space in the line: DrawFrames::drawLines finds it as a space, C and
// digits, and cuts it out.
inline std::string cb(VkCommandBuffer c) { return call_log.nameOf("C", c); }

inline VKAPI_ATTR void VKAPI_CALL logBindPipeline(VkCommandBuffer c, VkPipelineBindPoint bp, VkPipeline p)
{
  call_log.add("vkCmdBindPipeline " + cb(c) + " " + std::to_string(bp) + " " + call_log.nameOf("G", p));
  if (draw_real.vkCmdBindPipeline)
    draw_real.vkCmdBindPipeline(c, bp, p);
}
// The layout, the bind point and the set handles stay out of the line, so two binds that differ
// just in those look alike in the log.
inline VKAPI_ATTR void VKAPI_CALL logBindDescriptorSets(VkCommandBuffer c, VkPipelineBindPoint bp, VkPipelineLayout l, uint32_t first,
  uint32_t n, const VkDescriptorSet *sets, uint32_t dn, const uint32_t *offsets)
{
  std::string line = "vkCmdBindDescriptorSets " + cb(c) + " set=" + std::to_string(first) + " n=" + std::to_string(n) + " offsets=[";
  for (uint32_t i = 0; i < dn; ++i)
    line += (i ? "," : "") + std::to_string(offsets[i]);
  call_log.add(line + "]");
  if (draw_real.vkCmdBindDescriptorSets)
    draw_real.vkCmdBindDescriptorSets(c, bp, l, first, n, sets, dn, offsets);
}
inline VKAPI_ATTR void VKAPI_CALL logBindVertexBuffers(VkCommandBuffer c, uint32_t first, uint32_t n, const VkBuffer *b,
  const VkDeviceSize *o)
{
  std::string line = "vkCmdBindVertexBuffers " + cb(c) + " " + std::to_string(first) + " [";
  for (uint32_t i = 0; i < n; ++i)
    line += (i ? "," : "") + call_log.nameOf("B", b[i]) + "+" + std::to_string(o[i]);
  call_log.add(line + "]");
  if (draw_real.vkCmdBindVertexBuffers)
    draw_real.vkCmdBindVertexBuffers(c, first, n, b, o);
}
inline VKAPI_ATTR void VKAPI_CALL logBindIndexBuffer(VkCommandBuffer c, VkBuffer b, VkDeviceSize o, VkIndexType t)
{
  call_log.add("vkCmdBindIndexBuffer " + cb(c) + " " + call_log.nameOf("B", b) + "+" + std::to_string(o) + " " + std::to_string(t));
  if (draw_real.vkCmdBindIndexBuffer)
    draw_real.vkCmdBindIndexBuffer(c, b, o, t);
}
// Writes the values of the first viewport next to the count, so n must be at least 1. A flipped
// 96x64 viewport reads 0 1 0 64 96 -64 0 1: first, count, x, y, width, height, depth range.
inline VKAPI_ATTR void VKAPI_CALL logSetViewport(VkCommandBuffer c, uint32_t first, uint32_t n, const VkViewport *v)
{
  call_log.add("vkCmdSetViewport " + cb(c) + " " + std::to_string(first) + " " + std::to_string(n) + " " + num(v->x) + " " + num(v->y) +
               " " + num(v->width) + " " + num(v->height) + " " + num(v->minDepth) + " " + num(v->maxDepth));
  if (draw_real.vkCmdSetViewport)
    draw_real.vkCmdSetViewport(c, first, n, v);
}
inline VKAPI_ATTR void VKAPI_CALL logSetScissor(VkCommandBuffer c, uint32_t first, uint32_t n, const VkRect2D *r)
{
  call_log.add("vkCmdSetScissor " + cb(c) + " " + std::to_string(first) + " " + std::to_string(n) + " " + std::to_string(r->offset.x) +
               " " + std::to_string(r->offset.y) + " " + std::to_string(r->extent.width) + " " + std::to_string(r->extent.height));
  if (draw_real.vkCmdSetScissor)
    draw_real.vkCmdSetScissor(c, first, n, r);
}
inline VKAPI_ATTR void VKAPI_CALL logSetDepthBias(VkCommandBuffer c, float k, float clamp, float slope)
{
  call_log.add("vkCmdSetDepthBias " + cb(c) + " " + num(k) + " " + num(clamp) + " " + num(slope));
  if (draw_real.vkCmdSetDepthBias)
    draw_real.vkCmdSetDepthBias(c, k, clamp, slope);
}
inline VKAPI_ATTR void VKAPI_CALL logSetDepthBounds(VkCommandBuffer c, float lo, float hi)
{
  call_log.add("vkCmdSetDepthBounds " + cb(c) + " " + num(lo) + " " + num(hi));
  if (draw_real.vkCmdSetDepthBounds)
    draw_real.vkCmdSetDepthBounds(c, lo, hi);
}
inline VKAPI_ATTR void VKAPI_CALL logSetBlendConstants(VkCommandBuffer c, const float k[4])
{
  call_log.add("vkCmdSetBlendConstants " + cb(c) + " " + num(k[0]) + " " + num(k[1]) + " " + num(k[2]) + " " + num(k[3]));
  if (draw_real.vkCmdSetBlendConstants)
    draw_real.vkCmdSetBlendConstants(c, k);
}
// The three stencil setters share a signature, so one macro makes their wrappers; for
// SetStencilReference it defines logSetStencilReference and forwards through
// draw_real.vkCmdSetStencilReference. The text must be a string literal, because it is joined with
// the space at compile time.
#define DRAW_TEST_STENCIL_(fn, text)                                                                        \
  inline VKAPI_ATTR void VKAPI_CALL log##fn(VkCommandBuffer c, VkStencilFaceFlags f, uint32_t v)           \
  {                                                                                                         \
    call_log.add(std::string(text " ") + cb(c) + " " + std::to_string(f) + " " + std::to_string(v));      \
    if (draw_real.vkCmd##fn)                                                                                \
      draw_real.vkCmd##fn(c, f, v);                                                                         \
  }
DRAW_TEST_STENCIL_(SetStencilWriteMask, "vkCmdSetStencilWriteMask")
DRAW_TEST_STENCIL_(SetStencilCompareMask, "vkCmdSetStencilCompareMask")
DRAW_TEST_STENCIL_(SetStencilReference, "vkCmdSetStencilReference")
#undef DRAW_TEST_STENCIL_
inline VKAPI_ATTR void VKAPI_CALL logDraw(VkCommandBuffer c, uint32_t n, uint32_t inst, uint32_t first, uint32_t firstInst)
{
  call_log.add("vkCmdDraw " + cb(c) + " " + std::to_string(n) + " " + std::to_string(inst) + " " + std::to_string(first) + " " +
               std::to_string(firstInst));
  if (draw_real.vkCmdDraw)
    draw_real.vkCmdDraw(c, n, inst, first, firstInst);
}
inline VKAPI_ATTR void VKAPI_CALL logDrawIndexed(VkCommandBuffer c, uint32_t n, uint32_t inst, uint32_t first, int32_t base,
  uint32_t firstInst)
{
  call_log.add("vkCmdDrawIndexed " + cb(c) + " " + std::to_string(n) + " " + std::to_string(inst) + " " + std::to_string(first) + " " +
               std::to_string(base) + " " + std::to_string(firstInst));
  if (draw_real.vkCmdDrawIndexed)
    draw_real.vkCmdDrawIndexed(c, n, inst, first, base, firstInst);
}
inline VKAPI_ATTR void VKAPI_CALL logBeginRenderPass(VkCommandBuffer c, const VkRenderPassBeginInfo *bi, VkSubpassContents s)
{
  // The pass and framebuffer handles are left out of the line; of the clear values only the count
  // is written, which is 0 for a pass begun without any.
  const VkRect2D &a = bi->renderArea;
  call_log.add("vkCmdBeginRenderPass " + cb(c) + " area=" + std::to_string(a.offset.x) + "," + std::to_string(a.offset.y) + " " +
               std::to_string(a.extent.width) + "x" + std::to_string(a.extent.height) + " clears=" + std::to_string(bi->clearValueCount));
  if (draw_real.vkCmdBeginRenderPass)
    draw_real.vkCmdBeginRenderPass(c, bi, s);
}
inline VKAPI_ATTR void VKAPI_CALL logEndRenderPass(VkCommandBuffer c)
{
  call_log.add("vkCmdEndRenderPass " + cb(c));
  if (draw_real.vkCmdEndRenderPass)
    draw_real.vkCmdEndRenderPass(c);
}

inline void install_draw_calls(VulkanDevice &vk)
{
// Saving has to come before the assignments below. Running the function again without
// remove_draw_calls would save the wrappers themselves, and the first logged call would then call
// itself without end.
#define DRAW_TEST_SAVE_(f) draw_real.f = vk.f;
  DRAW_TEST_ENTRIES(DRAW_TEST_SAVE_)
#undef DRAW_TEST_SAVE_
  vk.vkCmdBindPipeline = &logBindPipeline;
  vk.vkCmdBindDescriptorSets = &logBindDescriptorSets;
  vk.vkCmdBindVertexBuffers = &logBindVertexBuffers;
  vk.vkCmdBindIndexBuffer = &logBindIndexBuffer;
  vk.vkCmdSetViewport = &logSetViewport;
  vk.vkCmdSetScissor = &logSetScissor;
  vk.vkCmdSetDepthBias = &logSetDepthBias;
  vk.vkCmdSetDepthBounds = &logSetDepthBounds;
  vk.vkCmdSetBlendConstants = &logSetBlendConstants;
  vk.vkCmdSetStencilWriteMask = &logSetStencilWriteMask;
  vk.vkCmdSetStencilCompareMask = &logSetStencilCompareMask;
  vk.vkCmdSetStencilReference = &logSetStencilReference;
  vk.vkCmdDraw = &logDraw;
  vk.vkCmdDrawIndexed = &logDrawIndexed;
  vk.vkCmdBeginRenderPass = &logBeginRenderPass;
  vk.vkCmdEndRenderPass = &logEndRenderPass;
}

// Needs a preceding install_draw_calls on the same device, since it copies whatever draw_real
// holds, and a fresh table holds null pointers.
inline void remove_draw_calls(VulkanDevice &vk)
{
#define DRAW_TEST_RESTORE_(f) vk.f = draw_real.f;
  DRAW_TEST_ENTRIES(DRAW_TEST_RESTORE_)
#undef DRAW_TEST_RESTORE_
  draw_real = DrawRealTable{};
}
} // namespace draw_test
