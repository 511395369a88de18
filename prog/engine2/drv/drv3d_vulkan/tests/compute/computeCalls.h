/*
 * Swaps six command entry points of a VulkanDevice for functions that turn their arguments into
 * text, so tests can compare what was recorded. install_compute_log saves the current pointers in
 * next_table and puts the log functions in their place; remove_compute_log writes the saved ones
 * back. Each log function adds its line before it forwards the unchanged arguments, and skips
 * forwarding when the saved pointer is null. The saved table is shared by the whole program, so
 * one device can be hooked at a time, and each install needs its remove before the next.
 */
#pragma once
// The compute and ray-tracing recording entry points on the call log: each writes one line with its
// handles by kind (K pipelines, L layouts, B buffers, A acceleration structures, X descriptor sets), then
// calls whatever the table had before.
#include "execution/callLog.h"

namespace compute_test
{
using namespace drv3d_vulkan;
using exec_test::call_log;
using exec_test::hex;

// Holds the entry points that were replaced. The members stand in the order in which
// install_compute_log lists its values; null means there is nothing to forward to.
struct NextTable
{
  PFN_vkCmdBindPipeline bindPipeline = nullptr;
  PFN_vkCmdBindDescriptorSets bindSets = nullptr;
  PFN_vkCmdDispatch dispatch = nullptr;
  PFN_vkCmdDispatchIndirect dispatchIndirect = nullptr;
  PFN_vkCmdTraceRaysNV traceRays = nullptr;
  PFN_vkCmdBuildAccelerationStructureNV build = nullptr;
};
// An inline variable, so all sources that include this header share one table.
inline NextTable next_table;

// Takes the log's lock itself. Callers finish the line first, so lines from several threads do not
// mix.
inline void add(const std::string &l)
{
  exec_test::CallLog::Lock g(call_log.m);
  call_log.add(l);
}
// Looks the handle up under the log's lock and releases it before the line is added. Names depend
// on the order in which handles are first seen, so the order of calls matters.
template <class H>
std::string name(const char *kind, H h)
{
  exec_test::CallLog::Lock g(call_log.m);
  return call_log.nameOf(kind, h);
}

// The bind point is printed as its Vulkan number, for example point=0 for graphics and point=1 for
// compute.
inline VKAPI_ATTR void VKAPI_CALL logBindPipeline(VkCommandBuffer c, VkPipelineBindPoint p, VkPipeline pipe)
{
  add("vkCmdBindPipeline point=" + std::to_string(p) + " " + name("K", pipe));
  if (next_table.bindPipeline)
    next_table.bindPipeline(c, p, pipe);
}
inline VKAPI_ATTR void VKAPI_CALL logBindSets(VkCommandBuffer c, VkPipelineBindPoint p, VkPipelineLayout l, uint32_t first,
  uint32_t n, const VkDescriptorSet *sets, uint32_t offsets, const uint32_t *o)
{
  std::string line = "vkCmdBindDescriptorSets point=" + std::to_string(p) + " " + name("L", l) + " first=" + std::to_string(first) +
                     " sets=[";
  // With a count of 0 the brackets stay empty and the array is not read, so a null pointer is fine
  // there; the same holds for the dynamic offsets.
  for (uint32_t i = 0; i < n; ++i)
    line += (i ? "," : "") + name("X", sets[i]);
  line += "] offsets=[";
  for (uint32_t i = 0; i < offsets; ++i)
    line += (i ? "," : "") + std::to_string(o[i]);
  add(line + "]");
  if (next_table.bindSets)
    next_table.bindSets(c, p, l, first, n, sets, offsets, o);
}
inline VKAPI_ATTR void VKAPI_CALL logDispatch(VkCommandBuffer c, uint32_t x, uint32_t y, uint32_t z)
{
  add("vkCmdDispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
  if (next_table.dispatch)
    next_table.dispatch(c, x, y, z);
}
inline VKAPI_ATTR void VKAPI_CALL logDispatchIndirect(VkCommandBuffer c, VkBuffer b, VkDeviceSize o)
{
  // Buffers are printed as the raw handle value in hex and not through name(), followed by the
  // decimal offset.
  add("vkCmdDispatchIndirect " + hex((uint64_t)(uintptr_t)b) + "+" + std::to_string(o));
  if (next_table.dispatchIndirect)
    next_table.dispatchIndirect(c, b, o);
}
inline VKAPI_ATTR void VKAPI_CALL logTraceRays(VkCommandBuffer c, VkBuffer rg, VkDeviceSize rgo, VkBuffer m, VkDeviceSize mo,
  VkDeviceSize ms, VkBuffer h, VkDeviceSize ho, VkDeviceSize hs, VkBuffer cb, VkDeviceSize co, VkDeviceSize cs, uint32_t w, uint32_t hh,
  uint32_t d)
{
  // Writes a buffer and its offset as handle+offset. The stride follows after a slash for miss,
  // hit and callable; the raygen entry has none because the command takes none.
  auto at = [](VkBuffer b, VkDeviceSize o) { return hex((uint64_t)(uintptr_t)b) + "+" + std::to_string(o); };
  add("vkCmdTraceRaysNV raygen=" + at(rg, rgo) + " miss=" + at(m, mo) + "/" + std::to_string(ms) + " hit=" + at(h, ho) + "/" +
      std::to_string(hs) + " callable=" + at(cb, co) + "/" + std::to_string(cs) + " " + std::to_string(w) + "x" + std::to_string(hh) +
      "x" + std::to_string(d));
  if (next_table.traceRays)
    next_table.traceRays(c, rg, rgo, m, mo, ms, h, ho, hs, cb, co, cs, w, hh, d);
}
inline VKAPI_ATTR void VKAPI_CALL logBuild(VkCommandBuffer c, const VkAccelerationStructureInfoNV *info, VkBuffer inst,
  VkDeviceSize inst_offset, VkBool32 update, VkAccelerationStructureNV dst, VkAccelerationStructureNV src, VkBuffer scratch,
  VkDeviceSize scratch_offset)
{
  std::string line = "vkCmdBuildAccelerationStructureNV type=" + std::to_string(info->type) + " flags=" + hex(info->flags) +
                     " instances=" + std::to_string(info->instanceCount) + "@" + hex((uint64_t)(uintptr_t)inst) + "+" +
                     std::to_string(inst_offset) + " geometries=[";
  // Prints the vertex count of each geometry's triangle data. With no geometries, as for a
  // top-level structure, the list is empty.
  for (uint32_t i = 0; i < info->geometryCount; ++i)
    line += (i ? "," : "") + std::to_string(info->pGeometries[i].geometry.triangles.vertexCount);
  // Named in this order: the destination is seen first.
  const std::string dstName = name("A", dst), srcName = name("A", src);
  // The names were fetched in separate declarations because operands inside one chain of + have no
  // fixed evaluation order.
  line += "] update=" + std::to_string(update) + " dst=" + dstName + " src=" + srcName + " scratch=" +
          hex((uint64_t)(uintptr_t)scratch) + "+" + std::to_string(scratch_offset);
  add(line);
  if (next_table.build)
    next_table.build(c, info, inst, inst_offset, update, dst, src, scratch, scratch_offset);
}

inline void install_compute_log(VulkanDevice &vk)
{
  // Saved before anything is overwritten. A second install without a remove would save the log
  // functions themselves, and each would then forward to itself without end.
  next_table = {vk.vkCmdBindPipeline, vk.vkCmdBindDescriptorSets, vk.vkCmdDispatch, vk.vkCmdDispatchIndirect, vk.vkCmdTraceRaysNV,
    vk.vkCmdBuildAccelerationStructureNV};
  vk.vkCmdBindPipeline = &logBindPipeline;
  vk.vkCmdBindDescriptorSets = &logBindSets;
  vk.vkCmdDispatch = &logDispatch;
  vk.vkCmdDispatchIndirect = &logDispatchIndirect;
  vk.vkCmdTraceRaysNV = &logTraceRays;
  vk.vkCmdBuildAccelerationStructureNV = &logBuild;
}

// Call it only after an install: with an empty table it would write null into all six entry
// points.
inline void remove_compute_log(VulkanDevice &vk)
{
  vk.vkCmdBindPipeline = next_table.bindPipeline;
  vk.vkCmdBindDescriptorSets = next_table.bindSets;
  vk.vkCmdDispatch = next_table.dispatch;
  vk.vkCmdDispatchIndirect = next_table.dispatchIndirect;
  vk.vkCmdTraceRaysNV = next_table.traceRays;
  vk.vkCmdBuildAccelerationStructureNV = next_table.build;
  next_table = NextTable();
}
} // namespace compute_test
