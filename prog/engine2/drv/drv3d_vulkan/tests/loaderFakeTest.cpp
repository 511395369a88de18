// The loader, the instance and the sinks against the fake loader's scripted answers.
#include "vkTestInstance.h"
#include <gpuSupport/gpuTestEnv.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <algorithm>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
const char *const FAKE = VESTA_FAKE_VULKAN_PATH;

// Swaps the file name and keeps the directory: "/a/b/x.so" gives
// "/a/b/libvesta_fake_vulkan_broken.so". FAKE must contain a slash, or the whole name would be
// kept as the directory.
std::string broken_fake()
{
  std::string p = FAKE;
  return p.substr(0, p.rfind('/')) + "/libvesta_fake_vulkan_broken.so";
}

// Each test edits the script through s before bringUp, and afterwards reads from it what the
// driver asked for. The script reference is initialised from fake, so fake must stay declared
// before it.
struct FakeLoader : ::testing::Test
{
  vesta_gpu_test::FakeVulkan fake{FAKE};
  vesta_test::CheckCaptureHooks hooks;
  FakeVkScript &s = fake.script();

  void SetUp() override
  {
    ASSERT_TRUE(fake.ok());
    // The captured lines are static and outlive a test, so they are emptied before the hooks start
    // to fill them.
    CheckCapture::clear();
    hooks.install();
    // A typical desktop loader: offered twice over (two drivers), unsorted.
    for (const char *e : {"VK_KHR_xlib_surface", "VK_EXT_debug_report", "VK_KHR_surface", "VK_KHR_display",
           "VK_EXT_debug_utils", "VK_KHR_get_physical_device_properties2", "VK_KHR_surface"})
      s.instanceExtensions.push_back(fake_vk_extension(e));
    // The second argument is the version that shows up in the log as v1, v2 or v3. The order of
    // these three entries is also the order in which LayersByLevelAndConfiguration expects the
    // enabled layers.
    s.instanceLayers.push_back(fake_vk_layer("VK_LAYER_MESA_overlay", 1, "overlay"));
    s.instanceLayers.push_back(fake_vk_layer("VK_LAYER_KHRONOS_validation", 2, "validation"));
    s.instanceLayers.push_back(fake_vk_layer("VK_LAYER_EXTRA_one", 3, "extra"));
  }
  void TearDown() override { hooks.restore(); }
  // Returns a copy, so a test can sort the names without disturbing the script.
  std::vector<std::string> asked() const { return s.instanceExtensionsAsked; }
};

// Hands the driver a writable list of names separated by spaces. The text is mutable because the
// const method gives out a pointer through which the driver writes, and the object must outlive
// the use of the names, which point into it.
struct TextCallback : Driver3dInitCallback
{
  mutable std::string text;
  explicit TextCallback(const char *t) : text(t) {}
  char *desired_renderer_instance_extensions() const override { return text.data(); }
};
} // namespace

TEST_F(FakeLoader, LibraryNotFoundOrIncomplete)
{
  VulkanLoader l;
  EXPECT_FALSE(l.load("libvesta_no_such_vulkan.so.1", true));
  EXPECT_FALSE(l.isLoaded());
  EXPECT_FALSE(l.load(broken_fake().c_str(), true)) << "vkGetDeviceProcAddr is not exported there";
  // The broken library exists but lacks an export. After that failure the handle and the entry
  // points are null again, so the same object can go on to load the good library below.
  EXPECT_EQ(l.library, nullptr);
  EXPECT_EQ(l.vkCreateInstance, nullptr);
  EXPECT_EQ(l.vkGetInstanceProcAddr, nullptr);
  ASSERT_TRUE(l.load(FAKE, false));
  EXPECT_NE(l.vkGetDeviceProcAddr, nullptr);
  l.unload();
  EXPECT_EQ(l.vkEnumerateInstanceLayerProperties, nullptr);

  vk_test::TestInstance t("vulkan{driverName:t=\"libvesta_no_such_vulkan.so.1\"}");
  EXPECT_FALSE(t.bringUp());
  EXPECT_FALSE(t.loaded);
}

TEST_F(FakeLoader, ExtensionListSortedUniqueDebugUtilsWins)
{
  vk_test::TestInstance t("vulkan{debugLevel:i=1;}");
  ASSERT_TRUE(t.bringUp(FAKE));
  // Sorted by pointer into the known names, so compare as a set of texts, then check order of the table.
  std::vector<std::string> got = asked();
  std::sort(got.begin(), got.end());
  // VK_KHR_display is offered but not requested, and VK_EXT_debug_report gives way to debug utils.
  EXPECT_EQ(got, (std::vector<std::string>{"VK_EXT_debug_utils", "VK_KHR_get_physical_device_properties2", "VK_KHR_surface",
                   "VK_KHR_xlib_surface"}));
  for (const char *p : t.extensions)
    EXPECT_TRUE(std::find(std::begin(VulkanInstance::ExtensionNames), std::end(VulkanInstance::ExtensionNames), p) !=
                std::end(VulkanInstance::ExtensionNames))
      << "names are the table's own pointers";
  // 0x1D is binary 11101: four bits set for the four extensions requested, with bit 1 clear.
  EXPECT_EQ(t.st.instance.extensionBits, 0x1Du);
  EXPECT_EQ(s.liveInstances, 1);
  // The loader's list itself: sorted, each name once.
  Tab<VkExtensionProperties> offered = t.st.vkLoader.getExtensions();
  // Seven names were offered with VK_KHR_surface among them twice, which leaves six.
  ASSERT_EQ(offered.size(), 6);
  // A strict less-than between neighbours proves both the order and the absence of duplicates.
  for (int i = 1; i < offered.size(); ++i)
    EXPECT_LT(strcmp(offered[i - 1].extensionName, offered[i].extensionName), 0);
  // Debug utils chosen, its messenger installed with the level-1 masks.
  EXPECT_NE(t.st.debugUtilsMessenger, VK_NULL_HANDLE);
  EXPECT_EQ(t.st.debugReportCallback, VK_NULL_HANDLE);
  EXPECT_EQ(s.messengerSeverities, 0x1000u);
  EXPECT_EQ(s.messengerTypes, 0x2u);
  t.release();
  EXPECT_EQ(s.liveInstances, 0);
  EXPECT_EQ(s.callCount("vkDestroyDebugUtilsMessengerEXT"), 1);
  // Release also clears the extension bits and the entry points, so hasExtension cannot report
  // something from an instance that is gone.
  EXPECT_EQ(t.st.instance.extensionBits, 0u);
  EXPECT_EQ(t.st.instance.vkCreateDevice, nullptr);
}

TEST_F(FakeLoader, DebugOffDropsDebugExtensionsAndLayers)
{
  // The layer is enabled by name here, yet debug level 0 takes precedence and no layer is
  // requested.
  vk_test::TestInstance t("vulkan{debugLevel:i=0; layers{VK_LAYER_EXTRA_one:b=yes;}}");
  ASSERT_TRUE(t.bringUp(FAKE));
  std::vector<std::string> got = asked();
  EXPECT_EQ(std::count(got.begin(), got.end(), "VK_EXT_debug_utils"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "VK_EXT_debug_report"), 0);
  EXPECT_TRUE(s.instanceLayersAsked.empty());
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: Debug turned off, ignoring related extensions"), 1);
  EXPECT_EQ(t.st.debugUtilsMessenger, VK_NULL_HANDLE);
  EXPECT_EQ(t.st.debugReportCallback, VK_NULL_HANDLE);
  // The shortened name is the common beginning of vkCreateDebugUtilsMessengerEXT and
  // vkCreateDebugReportCallbackEXT, so neither sink may have been created.
  EXPECT_EQ(s.callCount("vkCreateDebug"), 0);
}

TEST_F(FakeLoader, ReportSinkWhenOnlyDebugReportIsOffered)
{
  // Index 4 is VK_EXT_debug_utils in the list that SetUp fills; a change to the order there must
  // be followed here.
  s.instanceExtensions.erase(s.instanceExtensions.begin() + 4);
  vk_test::TestInstance t("vulkan{debugLevel:i=3; ignoreMessageCode:i=77;}");
  ASSERT_TRUE(t.bringUp(FAKE));
  EXPECT_NE(t.st.debugReportCallback, VK_NULL_HANDLE);
  EXPECT_EQ(s.reportFlags, 0xEu);
  ASSERT_NE(s.reportCallback, nullptr);
  // Two messages that differ in code and text go through the instance's own entry point. Code 77
  // is on the ignore list and leaves no line, while 78 is logged.
  t.st.instance.vkDebugReportMessageEXT(t.st.instance.instance, VK_DEBUG_REPORT_WARNING_BIT_EXT,
    VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT, 5, 0, 77, "L", "dropped");
  t.st.instance.vkDebugReportMessageEXT(t.st.instance.instance, VK_DEBUG_REPORT_WARNING_BIT_EXT,
    VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT, 5, 0, 78, "L", "kept");
  // The numbers come from the call above: the buffer object type is 9 and object 5 is printed as
  // 0x5.
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: Warning: (objectType=9, object=0x5, location=0, errorCode=78) L: kept"), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "dropped"), 0);
}

TEST_F(FakeLoader, ConfigurationDisablesExtensionsAndCallbackAddsNames)
{
  // Three cases in one text: a name the driver does not request by itself, one it already has, and
  // one the fake loader does not offer.
  TextCallback cb("VK_KHR_display VK_KHR_surface VK_EXT_custom");
  vk_test::TestInstance t("vulkan{debugLevel:i=2; extensions{VK_KHR_get_physical_device_properties2:b=no; "
                          "VK_KHR_surface:b=yes; VK_EXT_not_offered:b=no;}}");
  ASSERT_TRUE(t.bringUp(FAKE, &cb));
  std::vector<std::string> got = asked();
  EXPECT_EQ(std::count(got.begin(), got.end(), "VK_KHR_get_physical_device_properties2"), 0);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: Extension VK_KHR_get_physical_device_properties2 disabled via configuration"),
    1);
  // The line is logged even though the loader never offered this extension.
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: Extension VK_EXT_not_offered disabled via configuration"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "VK_KHR_surface"), 1) << "a name already listed is not repeated";
  EXPECT_EQ(std::count(got.begin(), got.end(), "VK_KHR_display"), 1);
  // Names from the callback are appended after the driver's own and are not checked against the
  // offered list, as VK_EXT_custom shows.
  EXPECT_EQ(got.back(), "VK_EXT_custom");
  EXPECT_FALSE(t.st.instance.hasExtension<GetPhysicalDeviceProperties2KHR>());
  // The callback's text was split in place and the names point into it.
  EXPECT_EQ(cb.text.c_str()[14], '\0');
  // The first two names take 14 characters and a separator each, so the third starts at 15 + 15 =
  // 30.
  EXPECT_EQ(t.extensions[t.extensions.size() - 1], cb.text.data() + 30);
}

TEST_F(FakeLoader, MissingRequiredExtensions)
{
  // One way to lose a required extension: switched off in the settings, not offered by the loader,
  // or offered with an entry point missing. listOk says whether the extension list passes, in
  // which case the instance is created before the failure shows.
  struct Case
  {
    const char *settings;
    const char *removeOffered;
    const char *missingFn;
    bool listOk;
  } cases[] = {{"vulkan{extensions{VK_KHR_surface:b=no;}}", nullptr, nullptr, false},
    {"", "VK_KHR_xlib_surface", nullptr, false}, {"", nullptr, "vkCreateXlibSurfaceKHR", true},
    {"", nullptr, "vkGetPhysicalDeviceSurfaceFormatsKHR", true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.settings + std::string(c.removeOffered ? c.removeOffered : "") + (c.missingFn ? c.missingFn : ""));
    // A case changes the script, so a copy is kept and put back at the end of the round.
    FakeVkScript keep = s;
    if (c.removeOffered)
      std::erase_if(s.instanceExtensions, [&](auto &e) { return strcmp(e.extensionName, c.removeOffered) == 0; });
    if (c.missingFn)
      s.missingFunctions.insert(c.missingFn);
    CheckCapture::clear();
    vk_test::TestInstance t(c.settings);
    EXPECT_FALSE(t.bringUp(FAKE));
    // A missing entry point can be noticed only once an instance exists to look it up, so created
    // is true in those two cases.
    EXPECT_EQ(t.created, c.listOk);
    // The log names the extension and not the function: vkCreateXlibSurfaceKHR maps to
    // VK_KHR_xlib_surface, and vkGetPhysicalDeviceSurfaceFormatsKHR to VK_KHR_surface. The first
    // case sets neither field and also ends at VK_KHR_surface.
    const char *which = c.removeOffered ? c.removeOffered : (c.missingFn && strstr(c.missingFn, "Xlib") ? "VK_KHR_xlib_surface"
                                                                                                          : "VK_KHR_surface");
    EXPECT_EQ(CheckCapture::logsWith(3, std::string("Vulkan: Missing required instance extension ") + which), 1);
    // Released before the script is put back, so that its calls are counted in the script about to
    // be replaced and not in the restored one.
    t.release();
    s = keep;
  }
}

TEST_F(FakeLoader, MissingOptionalEntryPointClearsOnlyItsGroup)
{
  // Debug utils is optional, so one missing function costs the extension and its sink while
  // bringUp still succeeds.
  s.missingFunctions.insert("vkSubmitDebugUtilsMessageEXT");
  vk_test::TestInstance t("vulkan{debugLevel:i=1;}");
  ASSERT_TRUE(t.bringUp(FAKE));
  EXPECT_FALSE(t.st.instance.hasExtension<DebugUtilsEXT>());
  EXPECT_TRUE(t.st.instance.hasExtension<GetPhysicalDeviceProperties2KHR>());
  EXPECT_EQ(t.st.debugUtilsMessenger, VK_NULL_HANDLE);
  // A pointer that is not null therefore does not mean the extension is usable; hasExtension is
  // the test to rely on.
  EXPECT_NE(t.st.instance.vkCreateDebugUtilsMessengerEXT, nullptr) << "all of a group's entry points are looked up";
}

TEST_F(FakeLoader, MissingCoreEntryPointDestroysTheInstance)
{
  s.missingFunctions.insert("vkEnumerateDeviceLayerProperties");
  vk_test::TestInstance t;
  EXPECT_FALSE(t.bringUp(FAKE));
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: Failed to create Vulkan instance"), 1);
  // The instance had already been created when the lookup failed, so the failure path has to
  // destroy it and clear the pointers already filled.
  EXPECT_EQ(s.liveInstances, 0);
  EXPECT_EQ(t.st.instance.instance, VK_NULL_HANDLE);
  EXPECT_EQ(t.st.instance.vkEnumeratePhysicalDevices, nullptr);
}

TEST_F(FakeLoader, CreateInstanceFailureIsRecorded)
{
  s.results["vkCreateInstance"] = VK_ERROR_INCOMPATIBLE_DRIVER;
  vk_test::TestInstance t;
  EXPECT_FALSE(t.bringUp(FAKE));
  EXPECT_EQ(t.st.lastError, VK_ERROR_INCOMPATIBLE_DRIVER);
  // The log holds the source text of the failing call, so rewording that expression in the driver
  // changes this line.
  EXPECT_EQ(CheckCapture::logsWith(3, "vk_loader.vkCreateInstance(&ici, nullptr, ptr(instance)) returned "
                                      "VK_ERROR_INCOMPATIBLE_DRIVER"),
    1);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: Failed to create Vulkan instance"), 1);
}

TEST_F(FakeLoader, ZeroDevices)
{
  vk_test::TestInstance t;
  ASSERT_TRUE(t.bringUp(FAKE));
  // Starts at a value other than zero, so the 0 below must have been written by the call. Having
  // no devices does not make bringUp fail.
  uint32_t count = 7;
  EXPECT_EQ(t.st.instance.vkEnumeratePhysicalDevices(t.st.instance.instance, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(FakeLoader, LayersByLevelAndConfiguration)
{
  // The expected layers are in the loader's order, not that of the settings: EXTRA_one is
  // configured before MESA_overlay but comes out last. Switching off the old meta layer also keeps
  // its successor off, and a later "no" for a layer cancels an earlier "yes".
  struct
  {
    const char *settings;
    std::vector<std::string> layers;
  } cases[] = {
    {"vulkan{debugLevel:i=0; enableRenderDocLayer:b=yes;}", {}},
    // The old meta layer is not installed: its successor validates in its place.
    {"vulkan{debugLevel:i=2;}", {"VK_LAYER_KHRONOS_validation"}},
    {"vulkan{debugLevel:i=2; layers{VK_LAYER_LUNARG_standard_validation:b=no;}}", {}},
    {"vulkan{debugLevel:i=1; layers{VK_LAYER_EXTRA_one:b=yes; VK_LAYER_MESA_overlay:b=yes;}}",
      {"VK_LAYER_MESA_overlay", "VK_LAYER_KHRONOS_validation", "VK_LAYER_EXTRA_one"}},
    {"vulkan{debugLevel:i=1; layers{VK_LAYER_EXTRA_one:b=yes; VK_LAYER_EXTRA_one:b=no;}}", {"VK_LAYER_KHRONOS_validation"}},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.settings);
    CheckCapture::clear();
    vk_test::TestInstance t(c.settings);
    ASSERT_TRUE(t.bringUp(FAKE));
    EXPECT_EQ(s.instanceLayersAsked, c.layers);
  }
  // The capture is cleared in each round, so these two lines see the last case alone, where
  // VK_LAYER_EXTRA_one ends up switched off.
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: ...using VK_LAYER_EXTRA_one v3: extra..."), 0);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: ...ignoring VK_LAYER_EXTRA_one v3: extra..."), 1);

  // With the old layer installed it is used by its own name.
  s.instanceLayers.push_back(fake_vk_layer("VK_LAYER_LUNARG_standard_validation", 1, "meta"));
  vk_test::TestInstance t("vulkan{debugLevel:i=1;}");
  ASSERT_TRUE(t.bringUp(FAKE));
  // The successor is offered as well but is not requested next to the old layer.
  EXPECT_EQ(s.instanceLayersAsked, (std::vector<std::string>{"VK_LAYER_LUNARG_standard_validation"}));
}

TEST_F(FakeLoader, ApplicationInfo)
{
  // The rows cover the defaults, noAppInfo winning over the overrides, overrides in effect, and a
  // name that is ignored because useAppInfoOverride is not set. The third row leaves out the
  // engine name, which keeps its default. Its apiVersion 4198400 is (1 << 22) + (1 << 12), which
  // is 1.1.0 in Vulkan's packing.
  struct
  {
    const char *settings;
    bool nullNames;
    const char *app, *engine;
    uint32_t appVer, engVer, api;
  } cases[] = {{"", false, "Vesta", "Vesta", 0, 0, 0x400003},
    {"vulkan{noAppInfo:b=yes; useAppInfoOverride:b=yes; applicationName:t=\"X\"}", true, "", "", 0, 0, 0x400003},
    {"vulkan{useAppInfoOverride:b=yes; applicationName:t=\"Game\"; applicationVersion:i=3; engineVersion:i=4; "
     "apiVersion:i=4198400;}",
      false, "Game", "Vesta", 3, 4, 4198400},
    {"vulkan{applicationName:t=\"Ignored\"}", false, "Vesta", "Vesta", 0, 0, 0x400003}};
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.settings);
    vk_test::TestInstance t(c.settings);
    ASSERT_TRUE(t.bringUp(FAKE));
    EXPECT_EQ(s.appNameNull, c.nullNames);
    EXPECT_EQ(s.engineNameNull, c.nullNames);
    EXPECT_EQ(s.appName, c.app);
    EXPECT_EQ(s.engineName, c.engine);
    EXPECT_EQ(s.appVersion, c.appVer);
    EXPECT_EQ(s.engineVersion, c.engVer);
    EXPECT_EQ(s.apiVersion, c.api);
  }
}

TEST_F(FakeLoader, EnumerationRepeatsOnIncompleteAndStopsOnFailure)
{
  VulkanLoader l;
  ASSERT_TRUE(l.load(FAKE, false));
  EXPECT_EQ(l.getLayers().size(), 3);
  // One call asks for the count and the second fetches the three entries.
  EXPECT_EQ(s.callCount("vkEnumerateInstanceLayerProperties"), 2);

  // The scripted error already hits the counting call, so the result is an empty list together
  // with a fatal error that quotes the call.
  s.results["vkEnumerateInstanceExtensionProperties"] = VK_ERROR_OUT_OF_HOST_MEMORY;
  EXPECT_EQ(l.getExtensions().size(), 0);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) failed");
  EXPECT_EQ(CheckCapture::logsWith(3, "RenderWork commands for current batch"), 1);
  l.unload();
}

TEST(LoaderLinkage, DriverAndTestsDoNotLinkTheLoader)
{
  // The loader library is only ever opened by name at run time: no NEEDED entry names it.
  FILE *p = popen("readelf -d /proc/self/exe 2>/dev/null", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof(buf), p))
    out += buf;
  pclose(p);
  if (out.empty())
    GTEST_SKIP() << "readelf not available";
  // Makes sure a real dynamic section was read; otherwise the absence of libvulkan below would
  // prove nothing.
  EXPECT_NE(out.find("NEEDED"), std::string::npos);
  EXPECT_EQ(out.find("libvulkan"), std::string::npos) << out;
}
