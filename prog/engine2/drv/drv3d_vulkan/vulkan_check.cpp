#include "vulkan_check.h"
#include "api_state.h"
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaString.h>
#include <stdlib.h>
#include <string.h>

namespace drv3d_vulkan
{
namespace
{
// The exit of a fatal error may run on the worker while the recording thread still waits inside the
// driver: the state then stays in place, still reachable, and nothing of it is destroyed.
union ApiStateStorage
{
  ApiState state;
  ApiStateStorage() : state() {}
  ~ApiStateStorage()
  {
    if (g_debug_is_in_fatal)
      state.abandonAtFatalExit();
    else
      state.~ApiState();
  }
};
ApiStateStorage api_state_storage;
} // namespace
ApiState &api_state = api_state_storage.state;
RecordedWorkDumpHooks recorded_work_dump_hooks;

const char *vulkan_result_name(VkResult result)
{
  switch ((int)result)
  {
    case 0: return "VK_SUCCESS";
    case 1: return "VK_NOT_READY";
    case 2: return "VK_TIMEOUT";
    case 3: return "VK_EVENT_SET";
    case 4: return "VK_EVENT_RESET";
    case 5: return "VK_INCOMPLETE";
    case -1: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case -2: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case -3: return "VK_ERROR_INITIALIZATION_FAILED";
    case -4: return "VK_ERROR_DEVICE_LOST";
    case -5: return "VK_ERROR_MEMORY_MAP_FAILED";
    case -6: return "VK_ERROR_LAYER_NOT_PRESENT";
    case -7: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case -8: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case -9: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case -10: return "VK_ERROR_TOO_MANY_OBJECTS";
    case -11: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case -12: return "VK_ERROR_FRAGMENTED_POOL";
    case -1000000000: return "VK_ERROR_SURFACE_LOST_KHR";
    case -1000000001: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case -1000001004: return "VK_ERROR_OUT_OF_DATE_KHR";
    case -1000003001: return "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR";
    case -1000011001: return "VK_ERROR_VALIDATION_FAILED_EXT";
    case -1000069000: return "VK_ERROR_OUT_OF_POOL_MEMORY_KHR";
    default: return nullptr;
  }
}

VkResult vulkan_check_result(VkResult result, const char *call_text, const char *file, int line)
{
  api_state.lastError.store(result, std::memory_order_relaxed);
  if (result >= VK_SUCCESS && result <= VK_INCOMPLETE)
    return result;
  if (result < 0)
    if (const char *name = vulkan_result_name(result))
    {
      debug("%s returned %s, %s %u", call_text, name, file, line);
      return result;
    }
  debug("%s returned unknown return code %u, %s %u", call_text, (uint32_t)result, file, line);
  return result;
}

void debugCommandStream()
{
  const RecordedWorkDumpHooks &h = recorded_work_dump_hooks;
  if (h.reportAliveObjects)
    h.reportAliveObjects();
  if (h.checkExecutionCheckpoints)
    h.checkExecutionCheckpoints();
  uint32_t kept = h.keptWorkCount ? h.keptWorkCount() : 0;
  for (uint32_t k = kept; k >= 1; --k)
  {
    debug("RenderWork commands for batch -%u", k);
    if (h.dumpKeptWork)
      h.dumpKeptWork(k - 1); // newest first
  }
  debug("RenderWork commands for current batch");
  if (h.dumpCurrentWork)
    h.dumpCurrentWork();
}

Tab<int32_t> compile_supressed_message_set(const DataBlock *vulkan_blk)
{
  Tab<int32_t> ids(midmem);
  if (!vulkan_blk)
    return ids;
  const char *codes = vulkan_blk->getStr("ignoreMessageCodes", "");
  if (codes && *codes)
    for (const char *piece = codes;;)
    {
      ids.push_back((int32_t)strtol(piece, nullptr, 10));
      const char *comma = strchr(piece, ',');
      if (!comma)
        break;
      piece = comma + 1;
    }
  int nid = vulkan_blk->getNameId("ignoreMessageCode");
  if (nid >= 0)
    for (int i = vulkan_blk->findParam(nid); i >= 0; i = vulkan_blk->findParam(nid, i))
      ids.push_back(vulkan_blk->getInt(i));
  return ids;
}

VkDebugReportFlagsEXT debug_report_flags(int debug_level)
{
  switch (debug_level)
  {
    case 1: return VK_DEBUG_REPORT_ERROR_BIT_EXT;
    case 2: return VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT;
    case 3:
      return VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT;
    case 4:
      return VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT |
             VK_DEBUG_REPORT_INFORMATION_BIT_EXT;
    default:
      return VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT |
             VK_DEBUG_REPORT_INFORMATION_BIT_EXT | VK_DEBUG_REPORT_DEBUG_BIT_EXT;
  }
}

void debug_utils_masks(int debug_level, VkDebugUtilsMessageSeverityFlagsEXT &severity, VkDebugUtilsMessageTypeFlagsEXT &types)
{
  const VkDebugUtilsMessageSeverityFlagsEXT err = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  const VkDebugUtilsMessageSeverityFlagsEXT warn = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  const VkDebugUtilsMessageTypeFlagsEXT validation = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  const VkDebugUtilsMessageTypeFlagsEXT perf = VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  if (debug_level <= 1)
  {
    severity = err;
    types = validation;
  }
  else if (debug_level == 2)
  {
    severity = err | warn;
    types = validation;
  }
  else if (debug_level == 3)
  {
    severity = err | warn;
    types = validation | perf;
  }
  // Levels 4 and 5 follow the report sink: 4 adds informational messages, 5 also verbose and general ones.
  // Only bits the messenger defines are passed.
  else if (debug_level == 4)
  {
    severity = err | warn | VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT;
    types = validation | perf;
  }
  else
  {
    severity = err | warn | VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT;
    types = validation | perf | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
  }
}

VkDebugReportCallbackEXT create_debug_sink(VulkanInstance &core, int debug_level, PFN_vkDebugReportCallbackEXT cb, void *user_ptr)
{
  if (!core.hasExtension<DebugReport>() || debug_level <= 0)
    return VK_NULL_HANDLE;
  VkDebugReportCallbackCreateInfoEXT ci = {};
  ci.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
  ci.flags = debug_report_flags(debug_level);
  ci.pfnCallback = cb;
  ci.pUserData = user_ptr;
  VkDebugReportCallbackEXT handle = VK_NULL_HANDLE;
  core.vkCreateDebugReportCallbackEXT(core.instance, &ci, nullptr, &handle);
  return handle;
}

VkDebugUtilsMessengerEXT create_debug_sink_2(VulkanInstance &core, int debug_level, PFN_vkDebugUtilsMessengerCallbackEXT cb,
  void *user_ptr)
{
  if (!core.hasExtension<DebugUtilsEXT>() || debug_level <= 0)
    return VK_NULL_HANDLE;
  VkDebugUtilsMessengerCreateInfoEXT ci = {};
  ci.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  debug_utils_masks(debug_level, ci.messageSeverity, ci.messageType);
  ci.pfnUserCallback = cb;
  ci.pUserData = user_ptr;
  VkDebugUtilsMessengerEXT handle = VK_NULL_HANDLE;
  core.vkCreateDebugUtilsMessengerEXT(core.instance, &ci, nullptr, &handle);
  return handle;
}

static bool is_suppressed(int32_t id)
{
  for (int32_t s : api_state.suppressedMessageIds)
    if (s == id)
      return true;
  return false;
}

VkBool32 VKAPI_PTR ApiState::msgCallback(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT object_type, uint64_t object,
  size_t location, int32_t message_code, const char *layer_prefix, const char *message, void *)
{
  if (is_suppressed(message_code))
    return VK_FALSE;
  const uint32_t type = (uint32_t)object_type, loc = (uint32_t)location, code = (uint32_t)message_code;
  const char *prefix = layer_prefix ? layer_prefix : "", *text = message ? message : "";
  if (flags & VK_DEBUG_REPORT_ERROR_BIT_EXT)
  {
    if (object_type > VK_DEBUG_REPORT_OBJECT_TYPE_PHYSICAL_DEVICE_EXT && api_state.allowAssertOnValidationFail)
    {
      if (vesta_assert_failed(false, __FILE__, __LINE__, "msgCallback", "0",
            "Vulkan: Error: (objectType=%u, object=0x%X, location=%u, errorCode=%u) %s: %s", type, object, loc, code, prefix,
            text))
        VES_DEBUG_BREAK();
    }
    else
      logerr("Vulkan: Error: (objectType=%u, object=0x%X, location=%u, errorCode=%u) %s: %s", type, object, loc, code, prefix,
        text);
  }
  else if (flags & VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT)
    debug("Vulkan: Perf Warning: (objectType=%u, object=0x%X, location=%u, errorCode=%u) %s: %s", type, object, loc, code,
      prefix, text);
  else if (flags & VK_DEBUG_REPORT_WARNING_BIT_EXT)
    debug("Vulkan: Warning: (objectType=%u, object=0x%X, location=%u, errorCode=%u) %s: %s", type, object, loc, code, prefix,
      text);
  else if (flags & VK_DEBUG_REPORT_DEBUG_BIT_EXT)
    debug("Vulkan: Debug: (objectType=%u, object=0x%X, location=%u, errorCode=%u) %s: %s", type, object, loc, code, prefix,
      text);
  else
    debug("Vulkan: Info: (objectType=%u, object=0x%X, location=%u, errorCode=%u) %s: %s", type, object, loc, code, prefix,
      text);
  return VK_FALSE;
}

VkBool32 VKAPI_PTR ApiState::msgCallback2(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
  VkDebugUtilsMessageTypeFlagsEXT message_types, const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
  if (!data)
  {
    logerr("VK_EXT_debug_utils error: pCallbackData was nullptr!");
    return VK_FALSE;
  }
  if (is_suppressed(data->messageIdNumber))
    return VK_FALSE;
  const char *sev = "Error";
  switch (severity)
  {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT: sev = "Warning"; break;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT: sev = "Info"; break;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT: sev = "Verbose"; break;
    default: break;
  }
  const char *type = "Validation";
  if (message_types == VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)
    type = "Performance";
  else if (message_types == VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT)
    type = "General";
  String text(0, "Vulkan: %s: %s: %s (%u): %s", type, sev, data->pMessageIdName ? data->pMessageIdName : "",
    (uint32_t)data->messageIdNumber, data->pMessage ? data->pMessage : "");
  const bool isError = severity == VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  if (isError && message_types == VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT)
  {
    if (!api_state.allowAssertOnValidationFail)
      logerr("%s", text);
    else if (vesta_assert_failed(false, __FILE__, __LINE__, "msgCallback2", "!\"VULKAN VALIDATION FAILED\"", "%s", text))
      VES_DEBUG_BREAK();
  }
  else if (isError && message_types == VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)
    logerr("%s", text);
  else
    debug("%s", text);
  return VK_FALSE;
}
} // namespace drv3d_vulkan
