// The loader, instance and sinks on the system loader with Mesa's software driver and the validation layer.
#include "vkTestInstance.h"
#include <gpuSupport/gpuTestEnv.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <algorithm>

using namespace drv3d_vulkan;

namespace
{
// Opens and closes a loader of its own, apart from the one a test brings up later. The match is on
// the exact layer name, and a library that cannot be opened counts as the layer being absent.
bool has_layer(const char *name)
{
  VulkanLoader l;
  if (!l.load("libvulkan.so.1", false))
    return false;
  bool found = false;
  for (const VkLayerProperties &p : l.getLayers())
    found = found || strcmp(p.layerName, name) == 0;
  l.unload();
  return found;
}

// The two zeros are the usage mask and the create flags; the rest is an ordinary query for a 2D
// RGBA8 image. The result is ignored, because callers look at the messages the query causes.
void invalid_query(VulkanInstance &vk, VkPhysicalDevice pd)
{
  VkImageFormatProperties props = {};
  vk.vkGetPhysicalDeviceImageFormatProperties(pd, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, 0, &props);
}

struct GpuInstance : ::testing::Test
{
  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    // A missing layer fails the test instead of skipping it, and a fatal failure here keeps the
    // test body from running.
    if (!has_layer("VK_LAYER_KHRONOS_validation"))
      GTEST_FAIL() << "VK_LAYER_KHRONOS_validation is not installed (package vulkan-validationlayers)";
  }
};
} // namespace

TEST_F(GpuInstance, CleanStartWithDebugUtilsAndValidation)
{
  vesta_gpu_test::ValidationOracle oracle;
  LogCapture log;
  vk_test::TestInstance t;
  // The settings must be filled before bringUp, which reads them to choose layers and sinks.
  oracle.writeSettings(t.settings);
  ASSERT_TRUE(t.bringUp());
  EXPECT_TRUE(t.st.instance.hasExtension<DebugUtilsEXT>());
  // Debug utils and debug report are alternatives, so with the first in use the second must stay
  // off.
  EXPECT_FALSE(t.st.instance.hasExtension<DebugReport>());
  EXPECT_TRUE(t.st.instance.hasExtension<SurfaceKHR>());
  EXPECT_TRUE(t.st.instance.hasExtension<SurfaceXlibKHR>());
  EXPECT_NE(t.st.debugUtilsMessenger, VK_NULL_HANDLE);
  ASSERT_EQ(t.layers.size(), 1);
  EXPECT_STREQ(t.layers[0].layerName, "VK_LAYER_KHRONOS_validation");
  EXPECT_EQ(log.countPrefix("Vulkan: ...using VK_LAYER_KHRONOS_validation v"), 1);

  uint32_t count = 0;
  ASSERT_EQ(t.st.instance.vkEnumeratePhysicalDevices(t.st.instance.instance, &count, nullptr), VK_SUCCESS);
  EXPECT_GE(count, 1u);
  // The instance is released before the oracle is asked, so messages raised while it is destroyed
  // count too.
  t.release();
  oracle.expectClean();
  EXPECT_EQ(log.countPrefix("Vulkan: Validation: Error"), 0);
}

TEST_F(GpuInstance, InvalidCallReachesTheSinkAndIgnoredCodesAreDropped)
{
  // Carries the message code from the first block, which learns it, to the second, which ignores
  // it.
  int32_t id = 0;
  {
    vesta_gpu_test::ValidationOracle oracle;
    vk_test::TestInstance t;
    oracle.writeSettings(t.settings);
    ASSERT_TRUE(t.bringUp());
    // An empty usage mask breaks a rule the layer checks; the driver itself copes with it.
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    // With room for one device, a system with more answers VK_INCOMPLETE, which is positive; hence
    // the check for >= 0 rather than VK_SUCCESS.
    ASSERT_GE(t.st.instance.vkEnumeratePhysicalDevices(t.st.instance.instance, &n, &pd), 0);
    ASSERT_NE(pd, VK_NULL_HANDLE);
    invalid_query(t.st.instance, pd);
    std::vector<std::string> msgs = oracle.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].find("msgCallback2 [!\"VULKAN VALIDATION FAILED\"] Vulkan: Validation: Error: VUID-"), std::string::npos)
      << msgs[0];
    // The code stands between " (" and "): ", so from "VUID-x (1234): text" the substring is
    // "1234".
    size_t open = msgs[0].find(" ("), close = msgs[0].find("): ");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && close > open);
    // Parsed as unsigned and then cast, since the setting is a signed int: a printed 4294967295
    // becomes -1.
    id = (int32_t)std::stoul(msgs[0].substr(open + 2, close - open - 2));
  }
  {
    vesta_gpu_test::ValidationOracle oracle;
    vk_test::TestInstance t;
    oracle.writeSettings(t.settings);
    t.settings.getBlockByName(t.settings.getNameId("vulkan"))->addInt("ignoreMessageCode", id);
    ASSERT_TRUE(t.bringUp());
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    ASSERT_GE(t.st.instance.vkEnumeratePhysicalDevices(t.st.instance.instance, &n, &pd), 0);
    invalid_query(t.st.instance, pd);
    // The same query as in the first block is silent now, which shows that the code was matched.
    oracle.expectClean();
  }
}

TEST_F(GpuInstance, DebugOffCreatesNoSinkAndNoLayer)
{
  vk_test::TestInstance t("vulkan{debugLevel:i=0;}");
  ASSERT_TRUE(t.bringUp());
  EXPECT_EQ(t.st.debugUtilsMessenger, VK_NULL_HANDLE);
  EXPECT_EQ(t.st.debugReportCallback, VK_NULL_HANDLE);
  EXPECT_EQ(t.layers.size(), 0);
  EXPECT_FALSE(t.st.instance.hasExtension<DebugUtilsEXT>());
}
