#pragma once
// Result checks of every Vulkan call and the two debug message sinks.
#include "vulkan_api.h"
#include "vulkan_loader.h"
#include <baseUtil/tab.h>
#include <kernel/vestaFatal.h>
#include <stdint.h>

class DataBlock;

namespace drv3d_vulkan
{
// Stores the result as the last error, logs failures with the call text; returns the result unchanged.
VkResult vulkan_check_result(VkResult result, const char *call_text, const char *file, int line);
// Dumps the recorded work before a fatal Vulkan failure.
void debugCommandStream();

// The Vulkan name of a result code, or null for codes the driver does not know.
const char *vulkan_result_name(VkResult result);

Tab<int32_t> compile_supressed_message_set(const DataBlock *vulkan_blk);

VkDebugReportCallbackEXT create_debug_sink(VulkanInstance &core, int debug_level, PFN_vkDebugReportCallbackEXT cb,
  void *user_ptr);
VkDebugUtilsMessengerEXT create_debug_sink_2(VulkanInstance &core, int debug_level, PFN_vkDebugUtilsMessengerCallbackEXT cb,
  void *user_ptr);
// Severity and type masks of the messenger for a debug level (level > 0).
void debug_utils_masks(int debug_level, VkDebugUtilsMessageSeverityFlagsEXT &severity, VkDebugUtilsMessageTypeFlagsEXT &types);
VkDebugReportFlagsEXT debug_report_flags(int debug_level);

// Stand-in for the device context's diagnostics until the command execution lands: the kept work items
// and the one being recorded. Null members dump nothing.
struct RecordedWorkDumpHooks
{
  void (*reportAliveObjects)() = nullptr;
  void (*checkExecutionCheckpoints)() = nullptr;
  uint32_t (*keptWorkCount)() = nullptr;
  void (*dumpKeptWork)(uint32_t index_from_ring_start) = nullptr;
  void (*dumpCurrentWork)() = nullptr;
};
extern RecordedWorkDumpHooks recorded_work_dump_hooks;
} // namespace drv3d_vulkan

#define VULKAN_CHECK_RESULT(expr) drv3d_vulkan::vulkan_check_result((expr), #expr, __FILE__, __LINE__)
#define VULKAN_OK(expr) (VULKAN_CHECK_RESULT(expr) >= 0)
#define VULKAN_FAIL(expr) (VULKAN_CHECK_RESULT(expr) < 0)
// A failure the driver cannot recover from: dump the recorded work, then stop with "<call> failed".
// Evaluates to true when the call failed and the fatal handler let the program go on.
#define VULKAN_EXIT_ON_FAIL(expr)                                                                         \
  (VULKAN_FAIL(expr) ? (drv3d_vulkan::debugCommandStream(),                                              \
                         vesta_fatal_typed(__FILE__, __LINE__, true, "%s failed", (const char *)#expr), true) \
                     : false)
