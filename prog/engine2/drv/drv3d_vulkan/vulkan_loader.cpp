/*
 * Opens the Vulkan library, picks the instance extensions and layers, and creates the instance
 * with its function pointers. The calls build on each other: load must succeed before anything can
 * be enumerated, the two build functions turn what is offered into lists, and create_instance
 * passes those lists to VulkanInstanceCore::init. Names travel as bare pointers, so the texts
 * behind them have to outlive the lists. Missing surface extensions can be checked twice, on the
 * list before creation and on the resolved instance afterwards.
 */
#include "vulkan_loader.h"
#include "vulkan_check.h"
#include <drv3d/driver3dInitCallback.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/dynLib.h>
#include <algorithm>
#include <tuple>
#include <utility>
#include <string.h>

namespace drv3d_vulkan
{
// The validation layer asked for by default when debugging is on, and the name that configuration
// may use to turn it off.
static const char *const STANDARD_VALIDATION_LAYER = "VK_LAYER_LUNARG_standard_validation";
// What the old meta layer became; used when configuration names the old one and it is not installed.
static const char *const KHRONOS_VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation";
static const char *const RENDERDOC_LAYER = "VK_LAYER_RENDERDOC_Capture";

// Any library opened earlier is closed first, so a failed load leaves the loader empty even if it
// was loaded before. Success means that all five entry points were found.
bool VulkanLoader::load(const char *name, bool /*validate*/)
{
  unload();
  library = os_dll_load(name);
  if (!library)
    return false;
  vkCreateInstance = (PFN_vkCreateInstance)os_dll_get_symbol(library, "vkCreateInstance");
  vkGetInstanceProcAddr = (PFN_vkGetInstanceProcAddr)os_dll_get_symbol(library, "vkGetInstanceProcAddr");
  vkEnumerateInstanceExtensionProperties =
    (PFN_vkEnumerateInstanceExtensionProperties)os_dll_get_symbol(library, "vkEnumerateInstanceExtensionProperties");
  vkEnumerateInstanceLayerProperties =
    (PFN_vkEnumerateInstanceLayerProperties)os_dll_get_symbol(library, "vkEnumerateInstanceLayerProperties");
  vkGetDeviceProcAddr = (PFN_vkGetDeviceProcAddr)os_dll_get_symbol(library, "vkGetDeviceProcAddr");
  if (!vkCreateInstance || !vkGetInstanceProcAddr || !vkEnumerateInstanceExtensionProperties ||
      !vkEnumerateInstanceLayerProperties || !vkGetDeviceProcAddr)
  {
    // A library lacking one symbol is dropped entirely, so isLoaded is true only when every
    // pointer below is usable.
    unload();
    return false;
  }
  return true;
}

// The pointers lead into the library, so they are cleared along with it. An instance created
// through this loader has to be shut down first, because its destroy call still needs that code.
// Calling this with nothing loaded only rewrites nulls.
void VulkanLoader::unload()
{
  if (library)
    os_dll_close(library);
  library = nullptr;
  vkCreateInstance = nullptr;
  vkGetInstanceProcAddr = nullptr;
  vkEnumerateInstanceExtensionProperties = nullptr;
  vkEnumerateInstanceLayerProperties = nullptr;
  vkGetDeviceProcAddr = nullptr;
}

// Uses the usual two-call pattern: ask for the count, then fetch that many. Returns an empty list
// when no library is loaded.
Tab<VkLayerProperties> VulkanLoader::getLayers()
{
  Tab<VkLayerProperties> result(midmem);
  if (!vkEnumerateInstanceLayerProperties)
    return result;
  VkResult errorCode;
  do
  {
    uint32_t count = 0;
    if (VULKAN_EXIT_ON_FAIL(vkEnumerateInstanceLayerProperties(&count, nullptr)))
      break;
    result.resize(count);
    errorCode = VULKAN_CHECK_RESULT(vkEnumerateInstanceLayerProperties(&count, result.data()));
    if (VULKAN_EXIT_ON_FAIL(errorCode))
    {
      result.clear();
      break;
    }
    // The second call may write fewer entries than were counted, so the list is cut to what was
    // written. If the set grew in between, the call gives VK_INCOMPLETE, which is not a failure
    // but differs from VK_SUCCESS, and the loop starts again with a new count.
    result.resize(count);
  } while (errorCode != VK_SUCCESS);
  return result;
}

// The null first argument asks for what the implementation and implicitly enabled layers provide,
// not for the extensions of one named layer.
Tab<VkExtensionProperties> VulkanLoader::getExtensions()
{
  Tab<VkExtensionProperties> result(midmem);
  if (!vkEnumerateInstanceExtensionProperties)
    return result;
  VkResult errorCode;
  do
  {
    uint32_t count = 0;
    if (VULKAN_EXIT_ON_FAIL(vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr)))
      break;
    result.resize(count);
    errorCode = VULKAN_CHECK_RESULT(vkEnumerateInstanceExtensionProperties(nullptr, &count, result.data()));
    if (VULKAN_EXIT_ON_FAIL(errorCode))
    {
      result.clear();
      break;
    }
    result.resize(count);
  } while (errorCode != VK_SUCCESS);
  // std::unique removes only neighbouring duplicates, so the sort has to come first. The resize
  // then drops the leftover tail.
  std::sort(result.begin(), result.end(),
    [](const VkExtensionProperties &a, const VkExtensionProperties &b) { return strcmp(a.extensionName, b.extensionName) < 0; });
  auto last = std::unique(result.begin(), result.end(), [](const VkExtensionProperties &a, const VkExtensionProperties &b) {
    return strcmp(a.extensionName, b.extensionName) == 0;
  });
  result.resize(last - result.begin());
  return result;
}

// Moves the last entry into the gap instead of shifting, so order is not kept: removing the first
// of a, b, c leaves c, b and returns 2. An absent name or an empty list returns count unchanged.
static uint32_t remove_first(const char **list, uint32_t count, const char *name)
{
  for (uint32_t i = 0; i < count; ++i)
    if (strcmp(list[i], name) == 0)
    {
      list[i] = list[count - 1];
      return count - 1;
    }
  return count;
}

uint32_t remove_debug_instance_extensions(const char **list, uint32_t count)
{
  count = remove_first(list, count, DebugUtilsEXT::ExtensionName);
  return remove_first(list, count, DebugReport::ExtensionName);
}

uint32_t filter_instance_extension(const char **list, uint32_t count, const char *name) { return remove_first(list, count, name); }

uint32_t remove_mutual_exclusive_instance_extensions(const char **list, uint32_t count)
{
  // Sorts and compares by pointer, not by text. This finds duplicates only because
  // build_instance_extension_list takes its entries from ExtensionNames, where one name is one
  // pointer.
  std::sort(list, list + count);
  count = uint32_t(std::unique(list, list + count) - list);
  // Both extensions deliver debug messages, so the older report extension gives way when both are
  // listed. With only one of them present nothing is removed.
  if (extension_list_has(list, count, DebugUtilsEXT::ExtensionName))
    count = remove_first(list, count, DebugReport::ExtensionName);
  return count;
}

// text may be null or empty, and runs of blanks produce empty names that are skipped. For "A B A"
// the list gains A and B, both pointing into text, so that buffer must outlive the list.
void append_callback_extensions(Tab<const char *> &list, char *text)
{
  while (text && *text)
  {
    char *name = text;
    char *blank = strchr(text, ' ');
    if (blank)
    {
      *blank = '\0';
      text = blank + 1;
    }
    else
      text = nullptr;
    if (*name && !extension_list_has(list.data(), (uint32_t)list.size(), name))
      list.push_back(name);
  }
}

// Narrows the offered extensions to the known ones, then applies debug level, configuration and
// mutual exclusion in that order. Names wanted by the callback are added last and pass through
// none of these filters.
Tab<const char *> build_instance_extension_list(VulkanLoader &loader, const DataBlock *extensions_blk, int debug_level,
  Driver3dInitCallback *cb)
{
  debug("Vulkan: Querying Instance Extensions...");
  Tab<VkExtensionProperties> offered = loader.getExtensions();
  for (const VkExtensionProperties &e : offered)
    debug("Vulkan: ...%s v %u...", e.extensionName, e.specVersion);
  debug("Vulkan: ...%u instance extensions found...", (uint32_t)offered.size());

  const char *list[VulkanInstance::ExtensionCount];
  uint32_t count = 0;
  for (const VkExtensionProperties &e : offered)
    for (const char *known : VulkanInstance::ExtensionNames)
      if (count < VulkanInstance::ExtensionCount && strcmp(e.extensionName, known) == 0)
        list[count++] = known;

  if (debug_level <= 0)
  {
    count = remove_debug_instance_extensions(list, count);
    debug("Vulkan: Debug turned off, ignoring related extensions");
  }
  // Configuration can only take away: a parameter set to false removes that name, while true adds
  // nothing.
  if (extensions_blk)
    for (int i = 0; i < extensions_blk->paramCount(); ++i)
      if (!extensions_blk->getBool(i))
      {
        const char *name = extensions_blk->getParamName(i);
        debug("Vulkan: Extension %s disabled via configuration", name);
        count = filter_instance_extension(list, count, name);
      }
  // Runs after the configuration step so that switching off VK_EXT_debug_utils there still leaves
  // VK_EXT_debug_report. The other way round, the report extension would already be gone and both
  // would be lost.
  count = remove_mutual_exclusive_instance_extensions(list, count);

  Tab<const char *> result(midmem);
  result.append(count, list);

  if (cb)
  {
    append_callback_extensions(result, cb->desired_renderer_instance_extensions());
  }
  return result;
}

// Checks the name list before an instance exists. There is no early return, so one call reports
// every missing name; report may be null.
bool has_all_required_instance_extension(const Tab<const char *> &list, ReportMissingExtension report)
{
  bool ok = true;
  for (const char *name : {SurfaceKHR::ExtensionName, SurfaceXlibKHR::ExtensionName})
    if (!extension_list_has(list.data(), (uint32_t)list.size(), name))
    {
      if (report)
        report(name);
      ok = false;
    }
  return ok;
}

// The check for after init. It is stricter than the one on the list, because a bit is set only if
// the extension's entry points were resolved as well.
bool instance_has_all_required_extensions(const VulkanInstance &core, ReportMissingExtension report)
{
  bool ok = true;
  if (!core.hasExtension<SurfaceKHR>())
  {
    if (report)
      report(SurfaceKHR::ExtensionName);
    ok = false;
  }
  if (!core.hasExtension<SurfaceXlibKHR>())
  {
    if (report)
      report(SurfaceXlibKHR::ExtensionName);
    ok = false;
  }
  return ok;
}

// Collects wanted names, then returns the offered layers that match. The result follows the order
// of offered and holds a layer once even if it was wanted twice; a wanted layer that is not
// installed is simply absent.
Tab<VkLayerProperties> build_instance_layer_list(VulkanLoader &loader, const DataBlock *layers_blk, int debug_level,
  bool enable_render_doc_layer)
{
  debug("Vulkan: Query Instance Layers...");
  Tab<VkLayerProperties> offered = loader.getLayers();
  auto isOffered = [&](const char *name) {
    for (const VkLayerProperties &l : offered)
      if (strcmp(l.layerName, name) == 0)
        return true;
    return false;
  };

  Tab<const char *> wanted(midmem);
  if (debug_level > 0)
  {
    wanted.push_back(STANDARD_VALIDATION_LAYER);
    // Parameters apply in order. A false entry removes the names gathered so far, including the
    // default validation layer, and a later true entry can bring a name back.
    if (layers_blk)
      for (int i = 0; i < layers_blk->paramCount(); ++i)
      {
        const char *name = layers_blk->getParamName(i);
        if (layers_blk->getBool(i))
          wanted.push_back(name);
        else
          for (int j = (int)wanted.size() - 1; j >= 0; --j)
            if (strcmp(wanted[j], name) == 0)
              wanted.erase(j);
      }
    // Validation asked for by the old meta layer's name: without it installed, validation would silently
    // be off, so its successor stands in.
    for (const char *&name : wanted)
      if (strcmp(name, STANDARD_VALIDATION_LAYER) == 0 && !isOffered(name) && isOffered(KHRONOS_VALIDATION_LAYER))
      {
        debug("Vulkan: %s is not installed, validating with %s", STANDARD_VALIDATION_LAYER, KHRONOS_VALIDATION_LAYER);
        name = KHRONOS_VALIDATION_LAYER;
      }
  }
  // Independent of the debug level, so a capture is possible with validation off.
  if (enable_render_doc_layer)
    wanted.push_back(RENDERDOC_LAYER);

  Tab<VkLayerProperties> result(midmem);
  for (const VkLayerProperties &l : offered)
  {
    bool use = false;
    for (const char *name : wanted)
      use = use || strcmp(name, l.layerName) == 0;
    if (use)
    {
      debug("Vulkan: ...using %s v%u: %s...", l.layerName, l.implementationVersion, l.description);
      result.push_back(l);
    }
    else
      debug("Vulkan: ...ignoring %s v%u: %s...", l.layerName, l.implementationVersion, l.description);
  }
  return result;
}

VkApplicationInfo create_app_info(const DataBlock *vulkan_blk)
{
  // A null block reads as an empty one, so each lookup below falls back to its default.
  const DataBlock &blk = vulkan_blk ? *vulkan_blk : DataBlock::emptyBlock;
  VkApplicationInfo ai = {};
  ai.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  ai.apiVersion = 0x400003;
  // Leaves the application and engine names null and keeps only the structure type and API
  // version.
  if (blk.getBool("noAppInfo", false))
    return ai;
  if (blk.getBool("useAppInfoOverride", false))
  {
    // The structure stores only pointers to these texts, so the block has to stay alive and
    // unchanged until the instance has been created.
    ai.pApplicationName = blk.getStr("applicationName", "Vesta");
    ai.applicationVersion = (uint32_t)blk.getInt("applicationVersion", 0);
    ai.pEngineName = blk.getStr("engineName", "Vesta");
    ai.engineVersion = (uint32_t)blk.getInt("engineVersion", 0);
    ai.apiVersion = (uint32_t)blk.getInt("apiVersion", 0x400003);
  }
  else
  {
    ai.pApplicationName = "Vesta";
    ai.pEngineName = "Vesta";
  }
  return ai;
}

// Returns true once the instance exists and all core entry points are resolved. An extension group
// that could not be resolved does not fail the call; instance_has_all_required_extensions is there
// to judge that.
template <class... Exts>
bool VulkanInstanceCore<Exts...>::init(VulkanLoader &vk_loader, const VkInstanceCreateInfo &ici)
{
  loader = &vk_loader;
  // Only negative results are errors in Vulkan; positive ones are status codes, hence the
  // comparison with zero.
  if (vulkan_check_result(vk_loader.vkCreateInstance(&ici, nullptr, &instance),
        "vk_loader.vkCreateInstance(&ici, nullptr, ptr(instance))", __FILE__, __LINE__) < 0)
  {
    instance = VK_NULL_HANDLE;
    loader = nullptr;
    return false;
  }
  bool coreOk = true;
  // After the first missing entry point the remaining names are skipped, so pointers later in the
  // list are not filled by this call.
  forEachCoreFunction([&](auto &fn, const char *name) {
    if (!coreOk)
      return;
    fn = (std::remove_reference_t<decltype(fn)>)vk_loader.vkGetInstanceProcAddr(instance, name);
    coreOk = fn != nullptr;
  });
  if (!coreOk)
  {
    // Without this the half-made instance would leak when its destroy entry point comes after the missing one.
    if (!vkDestroyInstance)
      vkDestroyInstance = (PFN_vkDestroyInstance)vk_loader.vkGetInstanceProcAddr(instance, "vkDestroyInstance");
    shutdown();
    return false;
  }
  extensionBits = 0;
  // The comma fold visits Exts from left to right and bit advances for skipped groups too, which
  // keeps it equal to the TypeIndex value that hasExtension uses. SurfaceXlibKHR, third in the
  // list, gets bit 2.
  int bit = 0;
  (
    [&] {
      Exts &group = *this;
      // Looks only at what was requested at creation. Commands of an extension that was not
      // enabled must not be used, so its pointers are not fetched.
      if (extension_list_has(ici.ppEnabledExtensionNames, ici.enabledExtensionCount, Exts::ExtensionName))
      {
        bool all = true;
        group.forEachFunction([&](auto &fn, const char *name) {
          fn = (std::remove_reference_t<decltype(fn)>)vk_loader.vkGetInstanceProcAddr(instance, name);
          all = all && fn != nullptr;
        });
        if (all)
          extensionBits |= uint64_t(1) << bit;
      }
      ++bit;
    }(),
    ...);
  return true;
}

template <class... Exts>
void VulkanInstanceCore<Exts...>::shutdown()
{
  // Groups are cleared in the reverse of their order.
  [this]<size_t... I>(std::index_sequence<I...>) { (clearGroup<ExtensionCount - 1 - int(I)>(), ...); }(
    std::make_index_sequence<ExtensionCount>{});
  // The core pointers are cleared further down because vkDestroyInstance is one of them. On a
  // second call both tests fail and nothing is destroyed again.
  if (vkDestroyInstance && instance)
    vkDestroyInstance(instance, nullptr);
  instance = VK_NULL_HANDLE;
  loader = nullptr;
  forEachCoreFunction([](auto &fn, const char *) { fn = nullptr; });
}

// The member templates are defined in this source file, so other users link against this
// instantiation. Its type list must stay identical to the one in the VulkanInstance alias.
template class VulkanInstanceCore<SurfaceKHR, DebugReport, SurfaceXlibKHR, GetPhysicalDeviceProperties2KHR, DebugUtilsEXT>;

bool create_instance(VulkanInstance &core, VulkanLoader &loader, const VkApplicationInfo &app_info,
  const Tab<VkLayerProperties> &layers, const Tab<const char *> &extensions)
{
  // These point into the layerName arrays of layers, which therefore must not change before init
  // returns.
  Tab<const char *> layerNames(midmem);
  for (const VkLayerProperties &l : layers)
    layerNames.push_back(l.layerName);
  VkInstanceCreateInfo ici = {};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.pApplicationInfo = &app_info;
  ici.enabledLayerCount = (uint32_t)layerNames.size();
  ici.ppEnabledLayerNames = layerNames.data();
  ici.enabledExtensionCount = (uint32_t)extensions.size();
  ici.ppEnabledExtensionNames = extensions.data();
  if (!core.init(loader, ici))
  {
    debug("Vulkan: Failed to create Vulkan instance");
    return false;
  }
  return true;
}
} // namespace drv3d_vulkan
