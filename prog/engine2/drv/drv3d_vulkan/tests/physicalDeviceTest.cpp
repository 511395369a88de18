// Description, vendor, score and ranking of physical devices: the fake loader's scripted devices and lavapipe.
#include "physical_device_set.h"
#include "vkTestInstance.h"
#include <gpuSupport/gpuTestEnv.h>
#include <startup/vestaSettings.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// The fixture scripts this library and bringUp is given the same path, so the instance under test
// sees the scripted devices.
const char *const FAKE = VESTA_FAKE_VULKAN_PATH;

// A device whose score is the number of counted features switched on (first n of the eleven).
FakeVkPhysicalDevice fake_device(const char *name, uint32_t vendor_id, int counted_features, bool independent_blend = true)
{
  FakeVkPhysicalDevice d;
  snprintf(d.properties.deviceName, sizeof(d.properties.deviceName), "%s", name);
  d.properties.vendorID = vendor_id;
  d.properties.deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  d.properties.apiVersion = VK_MAKE_VERSION(1, 1, 0);
  // Independent blending is not one of the counted features but a requirement: without it the
  // score is 0, however many of the others are on.
  d.features.independentBlend = independent_blend;
  // The order decides what a count switches on. With 9, everything up to imageCubeArray is on and
  // the two indirect draw features stay off. The count must lie between 0 and 11, the length of
  // this array.
  VkBool32 *counted[] = {&d.features.geometryShader, &d.features.textureCompressionBC, &d.features.textureCompressionASTC_LDR,
    &d.features.fragmentStoresAndAtomics, &d.features.fillModeNonSolid, &d.features.depthBounds, &d.features.samplerAnisotropy,
    &d.features.depthClamp, &d.features.imageCubeArray, &d.features.multiDrawIndirect, &d.features.drawIndirectFirstInstance};
  for (int i = 0; i < counted_features; ++i)
    *counted[i] = VK_TRUE;
  // Heap 0 is 8 GiB of device-local memory and heap 1 is 4 GiB without that flag. The memory
  // tables below point type 0 at heap 0 and type 1 at heap 1, and the memory tests rely on these
  // sizes.
  d.memory.memoryHeapCount = 2;
  d.memory.memoryHeaps[0] = {8589934592ull, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  d.memory.memoryHeaps[1] = {4294967296ull, 0};
  d.memory.memoryTypeCount = 2;
  d.memory.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
  d.memory.memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
  d.queueFamilies.push_back({VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1, 64, {1, 1, 1}});
  d.formats[VK_FORMAT_R8G8B8A8_UNORM] = {VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0};
  return d;
}

// Brings up an instance on the fake loader for tests that script its devices first. The order of
// the members matters: s refers into fake, so fake has to come before it, and inst is declared
// last so that it is destroyed while the fake library, the settings and the hooks' object still
// exist.
struct FakeDevices : ::testing::Test
{
  vesta_gpu_test::FakeVulkan fake{FAKE};
  FakeVkScript &s = fake.script();
  VestaSettingsBlkHolder holder;
  vesta_test::CheckCaptureHooks hooks;

  void SetUp() override
  {
    ASSERT_TRUE(fake.ok());
    CheckCapture::clear();
    hooks.install();
    // The last of these makes the extended queries possible; a test turns it off through the
    // settings rather than by changing this list.
    for (const char *e : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_get_physical_device_properties2"})
      s.instanceExtensions.push_back(fake_vk_extension(e));
  }
  void TearDown() override
  {
    hooks.restore();
    get_settings_blk()->clearData();
  }
  // Loads the settings, brings up a new instance and collects its devices. Each call replaces the
  // instance of the call before, so device handles from earlier sets are dead afterwards, while
  // their copied properties can still be compared. The instance stays in inst for tests that go on
  // using the handles.
  std::vector<PhysicalDeviceSet> collect(const char *settings = "")
  {
    get_settings_blk()->clearData();
    get_settings_blk()->loadText(settings, (int)strlen(settings));
    inst = std::make_unique<vk_test::TestInstance>(settings);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed start is
    // recorded here and the call goes on.
    EXPECT_TRUE(inst->bringUp(FAKE));
    return collect_physical_devices(inst->st.instance);
  }
  std::unique_ptr<vk_test::TestInstance> inst;
};
} // namespace

TEST_F(FakeDevices, RankedByScoreStableForTies)
{
  // Two devices share a score to test the tie, and "noblend" has all eleven counted features but
  // must still come last.
  s.devices = {fake_device("nine", 0x10DE, 9), fake_device("eleven", 0x1002, 11), fake_device("noblend", 0x8086, 11, false),
    fake_device("nine-b", 0x13B5, 9)};
  std::vector<PhysicalDeviceSet> sets = collect();
  ASSERT_EQ(sets.size(), 4u);
  // Before ranking, the sets are in the order in which the loader lists the devices.
  EXPECT_EQ(sets[0].score, 9u);
  EXPECT_EQ(sets[1].score, 11u);
  EXPECT_EQ(sets[2].score, 0u);
  rank_physical_devices(sets);
  std::vector<std::string> order;
  for (auto &d : sets)
    order.push_back(d.properties.deviceName);
  // Scores 11, 9, 9 and 0: "nine" stays ahead of "nine-b" because it was listed first, which an
  // unstable sort would not guarantee.
  EXPECT_EQ(order, (std::vector<std::string>{"eleven", "nine", "nine-b", "noblend"}));
  EXPECT_EQ(sets[0].queueFamilyProperties.size(), 1);
  EXPECT_EQ(sets[0].formatProperties[VK_FORMAT_R8G8B8A8_UNORM].optimalTilingFeatures, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
}

TEST(Vendors, TableOfPciIds)
{
  // Each row gives the PCI id, the driver's own vendor number, the name and the warp size. Both
  // AMD ids expect 64 and every other row expects 32, including the two unknown ids, so an unknown
  // vendor still gets a usable size.
  struct
  {
    uint32_t pci, vendor;
    const char *name;
    uint32_t warp;
  } cases[] = {{0x10DE, 4, "NVIDIA", 32}, {0x1002, 3, "AMD", 64}, {0x1022, 3, "AMD", 64}, {0x8086, 5, "INTEL", 32},
    {0x8087, 5, "INTEL", 32}, {0x163C, 5, "INTEL", 32}, {0x5143, 9, "QUALCOMM", 32}, {0x1010, 2, "IMGTEC", 32},
    {0x13B5, 8, "ARM", 32}, {0x10005, 0, "UNKNOWN", 32}, {0, 0, "UNKNOWN", 32}};
  for (auto &c : cases)
  {
    PhysicalDeviceSet set;
    set.properties.vendorID = c.pci;
    apply_vendor(set);
    EXPECT_EQ(set.vendor, c.vendor) << c.pci;
    EXPECT_STREQ(set.vendorName, c.name);
    EXPECT_EQ(set.WarpSize, c.warp);
  }
}

TEST_F(FakeDevices, ExtendedQueriesWithChains)
{
  FakeVkPhysicalDevice d = fake_device("rt", 0x10DE, 11);
  // Each of these extensions adds a structure to one of the extended queries. The two feature
  // structures share a single call, and ray tracing and the memory budget go through the property
  // and memory queries.
  for (const char *e : {"VK_EXT_conditional_rendering", "VK_KHR_imageless_framebuffer", "VK_NV_ray_tracing", "VK_EXT_memory_budget"})
    d.extensions.push_back(fake_vk_extension(e));
  d.conditionalRendering = true;
  d.imagelessFramebuffer = true;
  d.rtShaderGroupHandleSize = 16;
  d.rtMaxRecursionDepth = 31;
  d.heapBudget[0] = 4000000000ull;
  d.heapUsage[0] = 1000000000ull;
  s.devices = {d};
  std::vector<PhysicalDeviceSet> sets = collect();
  ASSERT_EQ(sets.size(), 1u);
  const PhysicalDeviceSet &p = sets[0];
  EXPECT_TRUE(p.hasProperties2);
  EXPECT_TRUE(p.conditionalRendering);
  EXPECT_FALSE(p.imagelessFramebuffer) << "never used";
  EXPECT_EQ(p.imagelessFramebufferFeatures.imagelessFramebuffer, VK_TRUE) << "the record keeps the reported value";
  // During the query this structure was linked to the imageless one. The link must be cut
  // afterwards, because the set is copied and moved and a kept pointer would still lead to the old
  // place.
  EXPECT_EQ(p.conditionalRenderingFeatures.pNext, nullptr);
  EXPECT_EQ(p.shaderHeaderSize, 16u);
  EXPECT_EQ(p.maxRecursionDepth, 31u);
  EXPECT_EQ(p.topAccelerationInstanceElementSize, 64u);
  EXPECT_TRUE(p.memoryBudget);
  // This is 2200000000 bytes in KiB, rounded down. Plain budget minus usage would be 3000000000
  // bytes, or 2929687 KiB, so the reported figure is deliberately checked to be lower than that
  // difference.
  EXPECT_EQ(p.deviceLocalMemoryKb, 2148437u);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  // Chains as the driver builds them: conditional rendering in front of imageless framebuffer.
  std::string feat = "vkGetPhysicalDeviceFeatures2KHR chain= " +
                     std::to_string((int)VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONDITIONAL_RENDERING_FEATURES_EXT) + " " +
                     std::to_string((int)VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGELESS_FRAMEBUFFER_FEATURES_KHR);
  EXPECT_EQ(s.callCount(feat), 1);
  EXPECT_EQ(s.callCount("vkGetPhysicalDeviceProperties2KHR chain= " +
                        std::to_string((int)VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PROPERTIES_NV)),
    1);
  EXPECT_EQ(s.callCount("vkGetPhysicalDeviceMemoryProperties2KHR chain= " +
                        std::to_string((int)VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT)),
    1);
  EXPECT_EQ(s.callCount("vkGetPhysicalDeviceFeatures "), 0);
}

TEST_F(FakeDevices, SoftLimitPerHeap)
{
  FakeVkPhysicalDevice d = fake_device("budget", 0x10DE, 11);
  d.extensions.push_back(fake_vk_extension("VK_EXT_memory_budget"));
  d.heapBudget[0] = 4000000000ull;
  // One byte more than 1000 MiB, which is 1048576000 bytes.
  d.heapUsage[0] = 1048576001ull;
  s.devices = {d};
  // Usage is one byte above the limit, so the result must stop at 0; an unsigned subtraction
  // without that check would wrap to a huge amount.
  EXPECT_EQ(collect("vulkan{heap0{softLimitMb:i64=1000;}}")[0].deviceLocalMemoryKb, 0u);
  // 2097152000 minus 1048576001 leaves 1048575999 bytes, which rounds down to 1023999 KiB.
  EXPECT_EQ(collect("vulkan{heap0{softLimitMb:i64=2000;}}")[0].deviceLocalMemoryKb, (2000ull * 1048576 - 1048576001ull) / 1024);
  // Without a budget: the largest device-local heap.
  s.devices[0].extensions.clear();
  // Heap 0 counts in full as 8388608 KiB. Heap 1 is left out as it is not device-local, and no
  // soft limit is set in these settings.
  EXPECT_EQ(collect()[0].deviceLocalMemoryKb, 8589934592ull / 1024);
}

TEST_F(FakeDevices, PlainQueriesWhenPropertiesTwoIsOff)
{
  FakeVkPhysicalDevice d = fake_device("plain", 0x1022, 5);
  for (const char *e : {"VK_EXT_conditional_rendering", "VK_NV_ray_tracing", "VK_EXT_memory_budget"})
    d.extensions.push_back(fake_vk_extension(e));
  d.conditionalRendering = true;
  s.devices = {d};
  // The device still offers all three extensions, but their data can be read only through the
  // extended queries, so switching off this one instance extension must leave every dependent
  // field at its default.
  std::vector<PhysicalDeviceSet> sets = collect("vulkan{extensions{VK_KHR_get_physical_device_properties2:b=no;}}");
  ASSERT_EQ(sets.size(), 1u);
  const PhysicalDeviceSet &p = sets[0];
  EXPECT_FALSE(p.hasProperties2);
  EXPECT_FALSE(p.conditionalRendering);
  EXPECT_FALSE(p.memoryBudget);
  // On this path the figure stays 0 even though heap 0 reports 8 GiB, unlike the case with
  // extended queries and no budget extension.
  EXPECT_EQ(p.deviceLocalMemoryKb, 0u);
  EXPECT_EQ(p.shaderHeaderSize, 0u);
  EXPECT_EQ(p.topAccelerationInstanceElementSize, 0u);
  EXPECT_EQ(p.score, 5u);
  // Vendor id 0x1022 is one of the two AMD ids, hence 64; vendor and score do not depend on the
  // extended queries.
  EXPECT_EQ(p.WarpSize, 64u);
  EXPECT_STREQ(p.properties.deviceName, "plain");
  EXPECT_EQ(p.memoryProperties.memoryHeaps[0].size, 8589934592ull);
  EXPECT_EQ(s.callCount("vkGetPhysicalDeviceFeatures2KHR"), 0);
  EXPECT_EQ(s.callCount("vkGetPhysicalDeviceFeatures"), 1);
}

TEST_F(FakeDevices, ZeroDevices)
{
  // No devices are scripted here, so an enumeration that succeeds with nothing to list is tested
  // first.
  EXPECT_TRUE(collect().empty());
  // From here the enumeration itself fails. The result is empty again, but this time it is logged,
  // and the count of one covers both calls.
  s.results["vkEnumeratePhysicalDevices"] = VK_ERROR_INITIALIZATION_FAILED;
  EXPECT_TRUE(collect().empty());
  EXPECT_EQ(CheckCapture::logsWith(3, "returned VK_ERROR_INITIALIZATION_FAILED"), 1);
}

namespace
{
struct Lavapipe : ::testing::Test
{
  void SetUp() override { VESTA_REQUIRE_VULKAN(); }
};
// Returns what the command prints to its standard output. The result is empty both when the
// command cannot be started and when it prints nothing, and the exit status is not looked at, so
// callers can test only for text.
std::string run(const char *cmd)
{
  std::string out;
  if (FILE *p = popen(cmd, "r"))
  {
    char buf[4096];
    // A line longer than the buffer arrives in several pieces, which appending puts together
    // again.
    while (fgets(buf, sizeof(buf), p))
      out += buf;
    pclose(p);
  }
  return out;
}
} // namespace

TEST_F(Lavapipe, DescriptionScoreAndPlainPathAgree)
{
  vesta_gpu_test::ValidationOracle oracle;
  VestaSettingsBlkHolder holder;
  // The sets outlive the instances they came from. Each block below ends its instance before the
  // next one starts, so only the copied data may be compared, not the device handles.
  std::vector<PhysicalDeviceSet> ext, plain;
  {
    vk_test::TestInstance t;
    oracle.writeSettings(t.settings);
    ASSERT_TRUE(t.bringUp());
    ext = collect_physical_devices(t.st.instance);
  }
  {
    // Same driver, but with the extended queries switched off, so that both paths describe the
    // same device.
    vk_test::TestInstance t("vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; "
                            "extensions{VK_KHR_get_physical_device_properties2:b=no;}}");
    ASSERT_TRUE(t.bringUp());
    plain = collect_physical_devices(t.st.instance);
  }
  ASSERT_GE(ext.size(), 1u);
  ASSERT_EQ(ext.size(), plain.size());
  const PhysicalDeviceSet &a = ext[0], &b = plain[0];
  EXPECT_TRUE(a.hasProperties2);
  EXPECT_FALSE(b.hasProperties2);
  EXPECT_EQ(a.score, 9u);
  EXPECT_EQ(b.score, 9u);
  // Mesa's vendor id 0x10005 is not one of the PCI ids the table knows.
  EXPECT_EQ(a.properties.vendorID, 0x10005u);
  EXPECT_EQ(a.vendor, 0u);
  EXPECT_STREQ(a.vendorName, "UNKNOWN");
  EXPECT_EQ(memcmp(&a.features, &b.features, sizeof(a.features)), 0);
  // A byte comparison includes the padding inside the structure, so it also needs both records to
  // have started out with the same bytes.
  EXPECT_EQ(memcmp(&a.properties, &b.properties, sizeof(a.properties)), 0);
  EXPECT_EQ(memcmp(&a.memoryProperties, &b.memoryProperties, sizeof(a.memoryProperties)), 0);
  EXPECT_EQ(memcmp(a.formatProperties, b.formatProperties, sizeof(a.formatProperties)), 0);
  // The sizes must agree before the comparison below, which reads as many entries from b as a has.
  ASSERT_EQ(a.queueFamilyProperties.size(), b.queueFamilyProperties.size());
  EXPECT_EQ(memcmp(a.queueFamilyProperties.data(), b.queueFamilyProperties.data(),
              sizeof(VkQueueFamilyProperties) * a.queueFamilyProperties.size()),
    0);
  EXPECT_EQ(a.extensions.size(), b.extensions.size());
  oracle.expectClean();

  // Cross-check with vulkaninfo on the same driver.
  std::string info = run("vulkaninfo 2>/dev/null");
  // The two query paths have been compared by now, so a machine without the tool misses just the
  // cross-check.
  if (info.empty())
    GTEST_SKIP() << "vulkaninfo not installed";
  EXPECT_NE(info.find(a.properties.deviceName), std::string::npos);
  char line[128];
  // The spaces are part of the match: they copy the column layout of the tool's output, and a
  // different layout would fail the search even with the right value.
  snprintf(line, sizeof(line), "maxImageDimension2D                             = %u", a.properties.limits.maxImageDimension2D);
  EXPECT_NE(info.find(line), std::string::npos) << line;
  snprintf(line, sizeof(line), "maxBoundDescriptorSets                          = %u", a.properties.limits.maxBoundDescriptorSets);
  EXPECT_NE(info.find(line), std::string::npos) << line;
  snprintf(line, sizeof(line), "memoryHeaps: count = %u", a.memoryProperties.memoryHeapCount);
  EXPECT_NE(info.find(line), std::string::npos) << line;
}

TEST_F(FakeDevices, ChainLinkWithANextPointerIsAFailedCheck)
{
  FakeVkPhysicalDevice d = fake_device("chain", 0x10DE, 11);
  d.extensions.push_back(fake_vk_extension("VK_EXT_conditional_rendering"));
  s.devices = {d};
  std::vector<PhysicalDeviceSet> sets = collect();
  ASSERT_EQ(sets.size(), 1u);
  // Nothing may have been reported by the normal query, or the assert found at the end could not
  // be put down to the stray link.
  EXPECT_TRUE(CheckCapture::asserts.empty());
  PhysicalDeviceSet again;
  // A second set for the same device gets just the handle and the extension list, which is enough
  // to run the extended queries by hand.
  again.device = sets[0].device;
  again.extensions = sets[0].extensions;
  VkPhysicalDeviceImagelessFramebufferFeaturesKHR stray = {};
  // The stray structure is a real, zeroed object, so following the link is harmless. Its lifetime
  // must span the initExt call.
  again.conditionalRenderingFeatures.pNext = &stray;
  // The check reports the link and the query still succeeds; the hooks installed in SetUp record
  // the assert so that the test can look at it.
  EXPECT_TRUE(again.initExt(inst->st.instance));
  EXPECT_TRUE(CheckCapture::hasAssert("u.pNext == nullptr"));
}
