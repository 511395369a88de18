/*
 * Drives the driver's global state rather than an instance of its own, so whatever code under test
 * reads from that state is what a test's settings produced. Control runs one way: the constructor
 * parses the settings, bringUp works through its stages and stops at the first failure, and
 * release undoes them, from the destructor at the latest. The three flags tell a test which stage
 * was reached. Because the state is shared, two of these objects must not be up at the same time.
 */
#pragma once
// Brings the driver's loader, instance and message sinks up the way driver start-up does, from a
// settings block, and takes them down again.
#include "api_state.h"
#include "vulkan_check.h"
#include "vulkan_loader.h"
#include <drv3d/driver3dInitCallback.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <string.h>

namespace vk_test
{
struct TestInstance
{
  drv3d_vulkan::ApiState &st = drv3d_vulkan::api_state;
  DataBlock settings;
  Tab<const char *> extensions{midmem};
  Tab<VkLayerProperties> layers{midmem};
  bool loaded = false, created = false, requiredOk = false;

  explicit TestInstance(const char *settings_text = "")
  {
    if (settings_text && *settings_text)
      settings.loadText(settings_text, (int)strlen(settings_text));
  }
  ~TestInstance() { release(); }
  const DataBlock *vulkanBlk() const
  {
    // Falls back to the shared empty block, so callers can chain lookups without a null check and
    // get their defaults.
    const DataBlock *b = settings.getBlockByName(settings.getNameId("vulkan"));
    return b ? b : &DataBlock::emptyBlock;
  }
  const DataBlock *child(const char *name) const { return vulkanBlk()->getBlockByName(vulkanBlk()->getNameId(name)); }
  int debugLevel() const { return vulkanBlk()->getInt("debugLevel", 0); }

  // Loader, settings of the sinks, extension and layer lists, instance, sinks. False at the first failure.
  bool bringUp(const char *driver_name = nullptr, Driver3dInitCallback *cb = nullptr)
  {
    using namespace drv3d_vulkan;
    const DataBlock *vk = vulkanBlk();
    // The message filters are filled in before the sinks exist, since the sink callbacks are
    // handed this same state and can fire as soon as they are created.
    st.suppressedMessageIds = compile_supressed_message_set(vk);
    st.allowAssertOnValidationFail = vk->getBool("allowAssertOnValidationFail", false);
    loaded = st.vkLoader.load(driver_name ? driver_name : vk->getStr("driverName", "libvulkan.so.1"),
      vk->getBool("validateLoaderLibrary", true));
    if (!loaded)
      return false;
    extensions = build_instance_extension_list(st.vkLoader, child("extensions"), debugLevel(), cb);
    if (!has_all_required_instance_extension(extensions, &reportMissing))
      return false;
    layers = build_instance_layer_list(st.vkLoader, child("layers"), debugLevel(), vk->getBool("enableRenderDocLayer", false));
    VkApplicationInfo ai = create_app_info(vk);
    created = create_instance(st.instance, st.vkLoader, ai, layers, extensions);
    if (!created)
      return false;
    // The first check looked at the list of names to request; this one asks the instance that was
    // really created.
    requiredOk = instance_has_all_required_extensions(st.instance, &reportMissing);
    if (!requiredOk)
      return false;
    st.debugUtilsMessenger = create_debug_sink_2(st.instance, debugLevel(), &ApiState::msgCallback2, &st);
    // The older debug report sink is created only when the debug utils one was not, so at most one
    // of the two is live.
    if (!st.debugUtilsMessenger)
      st.debugReportCallback = create_debug_sink(st.instance, debugLevel(), &ApiState::msgCallback, &st);
    return true;
  }

  void release()
  {
    using namespace drv3d_vulkan;
    // Sinks are children of the instance and must go before it, and the instance must go before
    // the library holding its functions is unloaded.
    if (st.debugUtilsMessenger && st.instance.hasExtension<DebugUtilsEXT>())
      st.instance.vkDestroyDebugUtilsMessengerEXT(st.instance.instance, st.debugUtilsMessenger, nullptr);
    if (st.debugReportCallback && st.instance.hasExtension<DebugReport>())
      st.instance.vkDestroyDebugReportCallbackEXT(st.instance.instance, st.debugReportCallback, nullptr);
    st.debugUtilsMessenger = VK_NULL_HANDLE;
    st.debugReportCallback = VK_NULL_HANDLE;
    st.instance.shutdown();
    st.vkLoader.unload();
    st.suppressedMessageIds.clear();
    st.allowAssertOnValidationFail = false;
    loaded = created = false;
  }

  static void reportMissing(const char *name) { debug("Vulkan: Missing required instance extension %s", name); }
};
} // namespace vk_test
