/*
 * Swaps a Vulkan device's function pointers for wrappers that write text lines to one shared log
 * and pass the call on through one shared table of saved pointers. Creation wrappers call down
 * first, because the line needs the new handle; the other wrappers that write a line log it first
 * and call down afterwards without holding the log's lock. Installing resets the log, saves the
 * old pointers and then overwrites them, and removing puts them back and empties the saved table.
 * Log and table are both global, so one device can be wrapped at a time.
 */
#pragma once
// A recording function table for the executing side. Each wrapped entry point writes one line with its
// handles named by kind and order of first sight (C0 command buffers, S0 semaphores, F0 fences, P0 command
// pools, Q0 query pools, I0 images), then calls the real entry point when the table had one, or answers
// with fresh fake handles when it had none. So the same line list comes out of a real device in every
// execution mode, and a device without any driver runs the executing side deterministically.
#include "device.h"
#include <atomic>
#include <map>
#include <mutex>
#include <stdio.h>
#include <string>
#include <vector>

namespace exec_test
{
using namespace drv3d_vulkan;

// Entries are called from the recording thread and the driver's worker alike: every member takes the
// lock itself, and a wrapper that names several handles for one line holds it across them (so it nests).
struct CallLog
{
  using Lock = std::lock_guard<std::recursive_mutex>;
  // Recursive because a wrapper holds it while name() and add() lock it again on the same thread;
  // a plain mutex would deadlock there.
  std::recursive_mutex m;
  std::vector<std::string> lines;
  // First key is the kind, second the handle value, so a fence and a semaphore with equal values
  // keep separate names. Destroy calls do not remove entries: a value the driver hands out again
  // for the same kind keeps its earlier name.
  std::map<std::string, std::map<uint64_t, std::string>> names;
  // Starts above zero so that a fake handle is not taken for the null handle. Installing the log
  // does not reset it; only the names restart from 0.
  uint64_t nextFake = 0x1000;
  // Gates add() alone. Wrappers build their line first, so handles seen while this is false still
  // use up numbers: if P0 was named while recording was off, the first pool logged afterwards is
  // P1.
  std::atomic<bool> recording = true;
  // Answers of the entry points a table without a driver gives (unlisted: success).
  std::map<std::string, VkResult> results;

  // Consulted by the wrappers for beginning and ending a command buffer, resetting fences,
  // submitting and waiting for idle, and only when no real entry point was saved. The other
  // wrappers answer VK_SUCCESS without a driver, whatever the map holds.
  VkResult result(const char *fn)
  {
    Lock g(m);
    auto it = results.find(fn);
    return it == results.end() ? VK_SUCCESS : it->second;
  }

  std::string name(const char *kind, uint64_t h)
  {
    // Null gets a fixed word and takes no number, so a submit without a fence reads "fence=null"
    // and the next real fence is still numbered in sequence.
    if (!h)
      return "null";
    Lock g(m);
    auto &table = names[kind];
    auto it = table.find(h);
    if (it != table.end())
      return it->second;
    // The number is the table's size before the insertion below: with S0 and S1 present the size
    // is 2, so the new semaphore becomes S2.
    std::string n = std::string(kind) + std::to_string(table.size());
    table[h] = n;
    return n;
  }
  // Brings the different Vulkan handle types to the one integer key that the name tables use.
  template <class H>
  std::string nameOf(const char *kind, H h)
  {
    return name(kind, (uint64_t)(uintptr_t)h);
  }
  void add(const std::string &line)
  {
    // The flag is read under the lock, so lines stand in the order in which threads obtained it.
    Lock g(m);
    if (recording)
      lines.push_back(line);
  }
  // Empties the log by swapping, so each line is handed out once. Names stay, and a handle keeps
  // its name across several takes.
  std::vector<std::string> take()
  {
    Lock g(m);
    std::vector<std::string> r;
    r.swap(lines);
    return r;
  }
  // Only the lines that start with one of the prefixes.
  std::vector<std::string> takeWith(const std::vector<std::string> &prefixes)
  {
    // Takes the whole log: lines that match no prefix are dropped, and a later take() does not
    // find them.
    std::vector<std::string> all = take(), r;
    for (const std::string &l : all)
      for (const std::string &p : prefixes)
        if (l.compare(0, p.size(), p) == 0)
        {
          r.push_back(l);
          // A line is returned once even when several prefixes fit, as "vkQueue" and
          // "vkQueueSubmit" both do for a submit.
          break;
        }
    return r;
  }
  // Gives consecutive values, 0x1000, then 0x1001 and so on, shared by all kinds. They serve as
  // identities only; there is no object behind them, so they must not reach a real driver.
  template <class H>
  H fake()
  {
    Lock g(m);
    return (H)(uintptr_t)(nextFake++);
  }
};

// An inline variable, so all sources that include this header write to the same log.
inline CallLog call_log;

// Lowercase without padding: 0 gives "0x0" and 1024 gives "0x400". The longest result, 18
// characters and the terminator, fits the buffer.
inline std::string hex(uint64_t v)
{
  char b[32];
  snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
  return b;
}

// The entry points the table had before wrapping.
struct RealTable
{
// This list drives the members, the saving and the restoring. The wrapper's assignment in
// install_call_log is written by hand, so a new entry point needs a name here, a wrapper and an
// assignment there. Present and acquire stand outside the list and are spelled out in all three
// places.
#define EXEC_TEST_WRAPPED(X)                                                                                                  \
  X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers) X(vkResetCommandBuffer) \
  X(vkResetCommandPool) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkCreateFence) X(vkDestroyFence) X(vkResetFences)    \
  X(vkWaitForFences) X(vkGetFenceStatus) X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkQueueSubmit) X(vkCmdPipelineBarrier) \
  X(vkCmdClearColorImage) X(vkCmdBlitImage) X(vkGetDeviceQueue) X(vkCreateQueryPool) X(vkDestroyQueryPool)                   \
  X(vkCmdResetQueryPool) X(vkCmdWriteTimestamp) X(vkGetQueryPoolResults) X(vkDeviceWaitIdle)
#define EXEC_TEST_MEMBER_(f) PFN_##f f = nullptr;
  EXEC_TEST_WRAPPED(EXEC_TEST_MEMBER_)
#undef EXEC_TEST_MEMBER_
  PFN_vkQueuePresentKHR vkQueuePresentKHR = nullptr;
  PFN_vkAcquireNextImageKHR vkAcquireNextImageKHR = nullptr;
};
// A null member means there is nothing to call down to. ContextFrames::stop also reads
// vkQueueSubmit here to tell whether the log is installed.
inline RealTable real_table;

// The guard lives to the end of the enclosing scope. Wrappers that log before calling down
// therefore open an inner block, which releases the lock ahead of the real call.
#define LOCKED_ CallLog::Lock lockGuard_(call_log.m)

inline VKAPI_ATTR VkResult VKAPI_CALL logCreateCommandPool(VkDevice d, const VkCommandPoolCreateInfo *ci, const VkAllocationCallbacks *a,
  VkCommandPool *out)
{
  VkResult r = real_table.vkCreateCommandPool ? real_table.vkCreateCommandPool(d, ci, a, out) : (*out = call_log.fake<VkCommandPool>(), VK_SUCCESS);
  LOCKED_;
  call_log.add("vkCreateCommandPool " + call_log.nameOf("P", *out) + " flags=" + hex(ci->flags));
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logDestroyCommandPool(VkDevice d, VkCommandPool p, const VkAllocationCallbacks *a)
{
  {
    // Logged before the real destroy: afterwards the driver may give the same value to a creation
    // on another thread, whose line could then come first.
    LOCKED_;
    call_log.add("vkDestroyCommandPool " + call_log.nameOf("P", p));
  }
  if (real_table.vkDestroyCommandPool)
    real_table.vkDestroyCommandPool(d, p, a);
}
inline VKAPI_ATTR VkResult VKAPI_CALL logAllocateCommandBuffers(VkDevice d, const VkCommandBufferAllocateInfo *ai, VkCommandBuffer *out)
{
  VkResult r = VK_SUCCESS;
  if (real_table.vkAllocateCommandBuffers)
    r = real_table.vkAllocateCommandBuffers(d, ai, out);
  else
    for (uint32_t i = 0; i < ai->commandBufferCount; ++i)
      out[i] = call_log.fake<VkCommandBuffer>();
  // The new command buffers get no names here. Each is numbered when a later line first mentions
  // it, so C numbers follow use and not allocation order.
  LOCKED_;
  call_log.add("vkAllocateCommandBuffers " + call_log.nameOf("P", ai->commandPool) + " count=" + std::to_string(ai->commandBufferCount));
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logFreeCommandBuffers(VkDevice d, VkCommandPool p, uint32_t n, const VkCommandBuffer *c)
{
  {
    LOCKED_;
    call_log.add("vkFreeCommandBuffers " + call_log.nameOf("P", p) + " count=" + std::to_string(n));
  }
  if (real_table.vkFreeCommandBuffers)
    real_table.vkFreeCommandBuffers(d, p, n, c);
}
inline VKAPI_ATTR VkResult VKAPI_CALL logResetCommandBuffer(VkCommandBuffer c, VkCommandBufferResetFlags f)
{
  {
    LOCKED_;
    call_log.add("vkResetCommandBuffer " + call_log.nameOf("C", c));
  }
  return real_table.vkResetCommandBuffer ? real_table.vkResetCommandBuffer(c, f) : VK_SUCCESS;
}
inline VKAPI_ATTR VkResult VKAPI_CALL logResetCommandPool(VkDevice d, VkCommandPool p, VkCommandPoolResetFlags f)
{
  {
    LOCKED_;
    call_log.add("vkResetCommandPool " + call_log.nameOf("P", p));
  }
  return real_table.vkResetCommandPool ? real_table.vkResetCommandPool(d, p, f) : VK_SUCCESS;
}
inline VKAPI_ATTR VkResult VKAPI_CALL logBeginCommandBuffer(VkCommandBuffer c, const VkCommandBufferBeginInfo *bi)
{
  {
    LOCKED_;
    call_log.add("vkBeginCommandBuffer " + call_log.nameOf("C", c) + " flags=" + hex(bi->flags));
  }
  return real_table.vkBeginCommandBuffer ? real_table.vkBeginCommandBuffer(c, bi) : call_log.result("vkBeginCommandBuffer");
}
inline VKAPI_ATTR VkResult VKAPI_CALL logEndCommandBuffer(VkCommandBuffer c)
{
  {
    LOCKED_;
    call_log.add("vkEndCommandBuffer " + call_log.nameOf("C", c));
  }
  return real_table.vkEndCommandBuffer ? real_table.vkEndCommandBuffer(c) : call_log.result("vkEndCommandBuffer");
}
inline VKAPI_ATTR VkResult VKAPI_CALL logCreateFence(VkDevice d, const VkFenceCreateInfo *ci, const VkAllocationCallbacks *a, VkFence *out)
{
  VkResult r = real_table.vkCreateFence ? real_table.vkCreateFence(d, ci, a, out) : (*out = call_log.fake<VkFence>(), VK_SUCCESS);
  LOCKED_;
  // The flags show how a fence starts: 0x1 is one created signalled, 0x0 one that has to be
  // submitted first.
  call_log.add("vkCreateFence " + call_log.nameOf("F", *out) + " flags=" + hex(ci->flags));
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logDestroyFence(VkDevice d, VkFence f, const VkAllocationCallbacks *a)
{
  {
    LOCKED_;
    call_log.add("vkDestroyFence " + call_log.nameOf("F", f));
  }
  if (real_table.vkDestroyFence)
    real_table.vkDestroyFence(d, f, a);
}
inline VKAPI_ATTR VkResult VKAPI_CALL logResetFences(VkDevice d, uint32_t n, const VkFence *f)
{
  {
    LOCKED_;
    // Only the first fence is named, so the array must hold at least one, as Vulkan itself
    // requires.
    call_log.add("vkResetFences " + call_log.nameOf("F", f[0]));
  }
  return real_table.vkResetFences ? real_table.vkResetFences(d, n, f) : call_log.result("vkResetFences");
}
// The lock must be released before the real wait. If it were held, a worker about to submit the
// work that signals this fence would block on the log, and the wait might not end.
inline VKAPI_ATTR VkResult VKAPI_CALL logWaitForFences(VkDevice d, uint32_t n, const VkFence *f, VkBool32 all, uint64_t t)
{
  {
    LOCKED_;
    call_log.add("vkWaitForFences " + call_log.nameOf("F", f[0]));
  }
  return real_table.vkWaitForFences ? real_table.vkWaitForFences(d, n, f, all, t) : VK_SUCCESS;
}
inline VKAPI_ATTR VkResult VKAPI_CALL logGetFenceStatus(VkDevice d, VkFence f)
{
  {
    LOCKED_;
    call_log.add("vkGetFenceStatus " + call_log.nameOf("F", f));
  }
  // Success means signalled, so without a driver a polling loop ends at its first query.
  return real_table.vkGetFenceStatus ? real_table.vkGetFenceStatus(d, f) : VK_SUCCESS;
}
inline VKAPI_ATTR VkResult VKAPI_CALL logCreateSemaphore(VkDevice d, const VkSemaphoreCreateInfo *ci, const VkAllocationCallbacks *a,
  VkSemaphore *out)
{
  VkResult r = real_table.vkCreateSemaphore ? real_table.vkCreateSemaphore(d, ci, a, out) : (*out = call_log.fake<VkSemaphore>(), VK_SUCCESS);
  LOCKED_;
  call_log.add("vkCreateSemaphore " + call_log.nameOf("S", *out));
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logDestroySemaphore(VkDevice d, VkSemaphore s, const VkAllocationCallbacks *a)
{
  {
    LOCKED_;
    call_log.add("vkDestroySemaphore " + call_log.nameOf("S", s));
  }
  if (real_table.vkDestroySemaphore)
    real_table.vkDestroySemaphore(d, s, a);
}
// Writes one group of waits, commands and signals for each submit info, then the fence. A batch
// that waits at colour output reads "vkQueueSubmit waits=[S0:0x400] cmds=[C0,C1] signals=[S1]
// fence=F0". With no batches only the fence part follows the name.
inline VKAPI_ATTR VkResult VKAPI_CALL logQueueSubmit(VkQueue q, uint32_t n, const VkSubmitInfo *si, VkFence f)
{
  {
    LOCKED_;
    std::string l = "vkQueueSubmit";
    for (uint32_t i = 0; i < n; ++i)
    {
      l += " waits=[";
      for (uint32_t k = 0; k < si[i].waitSemaphoreCount; ++k)
      {
        l += k ? "," : "";
        l += call_log.nameOf("S", si[i].pWaitSemaphores[k]) + ":" + hex(si[i].pWaitDstStageMask[k]);
      }
      l += "] cmds=[";
      for (uint32_t k = 0; k < si[i].commandBufferCount; ++k)
      {
        l += k ? "," : "";
        l += call_log.nameOf("C", si[i].pCommandBuffers[k]);
      }
      l += "] signals=[";
      for (uint32_t k = 0; k < si[i].signalSemaphoreCount; ++k)
      {
        l += k ? "," : "";
        l += call_log.nameOf("S", si[i].pSignalSemaphores[k]);
      }
      l += "]";
    }
    l += " fence=" + call_log.nameOf("F", f);
    call_log.add(l);
  }
  return real_table.vkQueueSubmit ? real_table.vkQueueSubmit(q, n, si, f) : call_log.result("vkQueueSubmit");
}
// Stages and access masks are in hex, image layouts as decimal enum values. A transfer-to-host
// memory barrier reads "C0 0x1000->0x4000 dep=0x0 mem(0x1000->0x2000)", and an image going from
// undefined to transfer destination adds "img(0->7)". Buffers and images are not named, so equal
// transitions of different images give equal text.
inline VKAPI_ATTR void VKAPI_CALL logCmdPipelineBarrier(VkCommandBuffer c, VkPipelineStageFlags src, VkPipelineStageFlags dst,
  VkDependencyFlags dep, uint32_t mn, const VkMemoryBarrier *mb, uint32_t bn, const VkBufferMemoryBarrier *bb, uint32_t in,
  const VkImageMemoryBarrier *ib)
{
  {
    LOCKED_;
    std::string l = "vkCmdPipelineBarrier " + call_log.nameOf("C", c) + " " + hex(src) + "->" + hex(dst) + " dep=" + hex(dep);
    for (uint32_t i = 0; i < mn; ++i)
      l += " mem(" + hex(mb[i].srcAccessMask) + "->" + hex(mb[i].dstAccessMask) + ")";
    for (uint32_t i = 0; i < bn; ++i)
      l += " buf(" + hex(bb[i].srcAccessMask) + "->" + hex(bb[i].dstAccessMask) + " " + std::to_string(bb[i].offset) + "+" +
           std::to_string(bb[i].size) + ")";
    for (uint32_t i = 0; i < in; ++i)
      l += " img(" + std::to_string(ib[i].oldLayout) + "->" + std::to_string(ib[i].newLayout) + ")";
    call_log.add(l);
  }
  if (real_table.vkCmdPipelineBarrier)
    real_table.vkCmdPipelineBarrier(c, src, dst, dep, mn, mb, bn, bb, in, ib);
}
inline VKAPI_ATTR void VKAPI_CALL logCmdClearColorImage(VkCommandBuffer c, VkImage img, VkImageLayout layout, const VkClearColorValue *v,
  uint32_t n, const VkImageSubresourceRange *r)
{
  {
    LOCKED_;
    char b[96];
    // %g keeps six significant digits, so 128 / 255 prints as 0.501961 and full red as (1,0,0,1).
    // Expected lines must use the same rounding.
    snprintf(b, sizeof(b), " (%g,%g,%g,%g)", v->float32[0], v->float32[1], v->float32[2], v->float32[3]);
    call_log.add("vkCmdClearColorImage " + call_log.nameOf("C", c) + " layout=" + std::to_string(layout) + b);
  }
  if (real_table.vkCmdClearColorImage)
    real_table.vkCmdClearColorImage(c, img, layout, v, n, r);
}
inline VKAPI_ATTR void VKAPI_CALL logCmdBlitImage(VkCommandBuffer c, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n,
  const VkImageBlit *r, VkFilter f)
{
  {
    LOCKED_;
    call_log.add("vkCmdBlitImage " + call_log.nameOf("C", c));
  }
  if (real_table.vkCmdBlitImage)
    real_table.vkCmdBlitImage(c, s, sl, d, dl, n, r, f);
}
// Writes no line; without a driver it only supplies a non-null queue.
inline VKAPI_ATTR void VKAPI_CALL logGetDeviceQueue(VkDevice d, uint32_t family, uint32_t index, VkQueue *out)
{
  if (real_table.vkGetDeviceQueue)
    real_table.vkGetDeviceQueue(d, family, index, out);
  else
    *out = call_log.fake<VkQueue>();
}
inline VKAPI_ATTR VkResult VKAPI_CALL logCreateQueryPool(VkDevice d, const VkQueryPoolCreateInfo *ci, const VkAllocationCallbacks *a,
  VkQueryPool *out)
{
  VkResult r = real_table.vkCreateQueryPool ? real_table.vkCreateQueryPool(d, ci, a, out) : (*out = call_log.fake<VkQueryPool>(), VK_SUCCESS);
  LOCKED_;
  call_log.add("vkCreateQueryPool " + call_log.nameOf("Q", *out) + " count=" + std::to_string(ci->queryCount));
  return r;
}
inline VKAPI_ATTR void VKAPI_CALL logDestroyQueryPool(VkDevice d, VkQueryPool p, const VkAllocationCallbacks *a)
{
  {
    LOCKED_;
    call_log.add("vkDestroyQueryPool " + call_log.nameOf("Q", p));
  }
  if (real_table.vkDestroyQueryPool)
    real_table.vkDestroyQueryPool(d, p, a);
}
inline VKAPI_ATTR void VKAPI_CALL logCmdResetQueryPool(VkCommandBuffer c, VkQueryPool p, uint32_t first, uint32_t n)
{
  {
    LOCKED_;
    // Two names are made in one expression, whose order of evaluation is not fixed. The numbers
    // still come out the same because the two kinds count separately.
    call_log.add("vkCmdResetQueryPool " + call_log.nameOf("C", c) + " " + call_log.nameOf("Q", p) + " " + std::to_string(first) + " " +
                 std::to_string(n));
  }
  if (real_table.vkCmdResetQueryPool)
    real_table.vkCmdResetQueryPool(c, p, first, n);
}
inline VKAPI_ATTR void VKAPI_CALL logCmdWriteTimestamp(VkCommandBuffer c, VkPipelineStageFlagBits s, VkQueryPool p, uint32_t i)
{
  {
    LOCKED_;
    call_log.add("vkCmdWriteTimestamp " + call_log.nameOf("C", c) + " " + hex(s) + " " + call_log.nameOf("Q", p) + " " + std::to_string(i));
  }
  if (real_table.vkCmdWriteTimestamp)
    real_table.vkCmdWriteTimestamp(c, s, p, i);
}
inline VKAPI_ATTR VkResult VKAPI_CALL logGetQueryPoolResults(VkDevice d, VkQueryPool p, uint32_t first, uint32_t n, size_t size, void *data,
  VkDeviceSize stride, VkQueryResultFlags flags)
{
  {
    LOCKED_;
    call_log.add("vkGetQueryPoolResults " + call_log.nameOf("Q", p) + " " + std::to_string(first));
  }
  // Without a driver a 64-bit value derived from the query index is written: first = 4 gives 1004,
  // so later queries yield later, repeatable timestamps.
  if (real_table.vkGetQueryPoolResults)
    return real_table.vkGetQueryPoolResults(d, p, first, n, size, data, stride, flags);
  *(uint64_t *)data = 1000 + first;
  return VK_SUCCESS;
}
inline VKAPI_ATTR VkResult VKAPI_CALL logDeviceWaitIdle(VkDevice d)
{
  {
    LOCKED_;
    call_log.add("vkDeviceWaitIdle");
  }
  // Called with the lock released, so a worker can go on logging while this thread waits.
  return real_table.vkDeviceWaitIdle ? real_table.vkDeviceWaitIdle(d) : call_log.result("vkDeviceWaitIdle");
}
inline VKAPI_ATTR VkResult VKAPI_CALL logQueuePresentKHR(VkQueue q, const VkPresentInfoKHR *pi)
{
  {
    LOCKED_;
    std::string l = "vkQueuePresentKHR waits=[";
    for (uint32_t k = 0; k < pi->waitSemaphoreCount; ++k)
    {
      l += k ? "," : "";
      l += call_log.nameOf("S", pi->pWaitSemaphores[k]);
    }
    call_log.add(l + "]");
  }
  return real_table.vkQueuePresentKHR ? real_table.vkQueuePresentKHR(q, pi) : VK_SUCCESS;
}
inline VKAPI_ATTR VkResult VKAPI_CALL logAcquireNextImageKHR(VkDevice d, VkSwapchainKHR sc, uint64_t t, VkSemaphore s, VkFence f,
  uint32_t *index)
{
  {
    LOCKED_;
    // The semaphore has the same name here as in the submit that waits on it, so a test can follow
    // S0 from acquire to the waits list.
    call_log.add("vkAcquireNextImageKHR signal=" + call_log.nameOf("S", s));
  }
  return real_table.vkAcquireNextImageKHR ? real_table.vkAcquireNextImageKHR(d, sc, t, s, f, index) : VK_SUCCESS;
}
#undef LOCKED_

// Wraps the table's entry points; the previous ones (null on a table without a driver) are kept for the wrappers.
inline void install_call_log(VulkanDevice &vk)
{
  // Must not run twice on a table without a removal in between: the second run would save the
  // wrappers as the real entry points, and each would call itself without end.
  CallLog::Lock g(call_log.m);
  call_log.lines.clear();
  call_log.names.clear();
  // Answers set before installation are lost here, so a test that wants a failure sets it
  // afterwards.
  call_log.results.clear();
  call_log.recording = true;
// Saving has to come before the assignments below, which overwrite the pointers being saved.
#define EXEC_TEST_SAVE_(f) real_table.f = vk.f;
  EXEC_TEST_WRAPPED(EXEC_TEST_SAVE_)
#undef EXEC_TEST_SAVE_
  real_table.vkQueuePresentKHR = vk.vkQueuePresentKHR;
  real_table.vkAcquireNextImageKHR = vk.vkAcquireNextImageKHR;
  vk.vkCreateCommandPool = &logCreateCommandPool;
  vk.vkDestroyCommandPool = &logDestroyCommandPool;
  vk.vkAllocateCommandBuffers = &logAllocateCommandBuffers;
  vk.vkFreeCommandBuffers = &logFreeCommandBuffers;
  vk.vkResetCommandBuffer = &logResetCommandBuffer;
  vk.vkResetCommandPool = &logResetCommandPool;
  vk.vkBeginCommandBuffer = &logBeginCommandBuffer;
  vk.vkEndCommandBuffer = &logEndCommandBuffer;
  vk.vkCreateFence = &logCreateFence;
  vk.vkDestroyFence = &logDestroyFence;
  vk.vkResetFences = &logResetFences;
  vk.vkWaitForFences = &logWaitForFences;
  vk.vkGetFenceStatus = &logGetFenceStatus;
  vk.vkCreateSemaphore = &logCreateSemaphore;
  vk.vkDestroySemaphore = &logDestroySemaphore;
  vk.vkQueueSubmit = &logQueueSubmit;
  vk.vkCmdPipelineBarrier = &logCmdPipelineBarrier;
  vk.vkCmdClearColorImage = &logCmdClearColorImage;
  vk.vkCmdBlitImage = &logCmdBlitImage;
  vk.vkGetDeviceQueue = &logGetDeviceQueue;
  vk.vkCreateQueryPool = &logCreateQueryPool;
  vk.vkDestroyQueryPool = &logDestroyQueryPool;
  vk.vkCmdResetQueryPool = &logCmdResetQueryPool;
  vk.vkCmdWriteTimestamp = &logCmdWriteTimestamp;
  vk.vkGetQueryPoolResults = &logGetQueryPoolResults;
  vk.vkDeviceWaitIdle = &logDeviceWaitIdle;
  vk.vkQueuePresentKHR = &logQueuePresentKHR;
  vk.vkAcquireNextImageKHR = &logAcquireNextImageKHR;
}

// Puts the real entry points back.
inline void remove_call_log(VulkanDevice &vk)
{
// Takes no lock, so threads that call through the table must have finished; ContextFrames::stop
// shuts the worker down first. Lines and names are left alone and can still be taken afterwards.
#define EXEC_TEST_RESTORE_(f) vk.f = real_table.f;
  EXEC_TEST_WRAPPED(EXEC_TEST_RESTORE_)
#undef EXEC_TEST_RESTORE_
  vk.vkQueuePresentKHR = real_table.vkQueuePresentKHR;
  vk.vkAcquireNextImageKHR = real_table.vkAcquireNextImageKHR;
  // Emptied last, since the restoring above reads it. A second removal would copy these nulls into
  // the device's table, which is why ContextFrames::stop checks first.
  real_table = RealTable();
}
} // namespace exec_test
