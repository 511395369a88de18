// Device configuration from the settings, the feature set, the capability description, capability queries and the report.
#include "device.h"
#include "vkTestInstance.h"
#include <gpuSupport/gpuTestEnv.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
const char *const FAKE = VESTA_FAKE_VULKAN_PATH;
using B = Device::Config;

// Parses the text as settings and derives the configuration from it. The result is returned by
// value, so it does not depend on the local block.
Device::Config config_of(const char *text)
{
  DataBlock b;
  b.loadText(text, (int)strlen(text));
  return get_device_config(&b);
}

// Catches log lines while a test runs. Clearing first lets tests expect exact counts, and TearDown
// puts the hooks back so later tests are not captured.
struct DeviceConfig : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override { hooks.restore(); }
};

// A description whose fields start so that each adjustment shows: all bits on where bits get
// cleared, and the largest signed value where a device limit should lower it.
Driver3dDesc default_desc()
{
  Driver3dDesc d;
  d.word(1) = 0xFFFFFFFFu;
  d.word(2) = 0xFFFFFFFFu;
  for (int p : {9, 10, 12, 14, 16, 17, 18, 19, 20, 21, 22, 24, 25, 30})
    d.at(p) = 0x7FFFFFFF;
  // Negative on purpose: adjustCaps must turn it into 0.
  d.at(15) = -5;
  d.at(23) = 10;
  d.at(28) = 0x380;
  d.at(29) = 3;
  d.word(33) = 0xFFFFFFFFu;
  return d;
}
} // namespace

TEST_F(DeviceConfig, ConfigDefaultsAndEveryKey)
{
  Device::Config def = get_device_config(nullptr);
  // Bits 1, 4, 6, 7, 9, 12, 14 and 16 are on. Bit 12 is the threaded execution mode, the others
  // belong to keys in the table below.
  EXPECT_EQ(def.flags, 0x152D2u);
  EXPECT_EQ(def.dedicatedImageMemoryTexelCountThreshold, 65536u);
  EXPECT_EQ(def.memoryStatisticsPeriodSeconds, 60u);
  EXPECT_EQ(config_of("").flags, 0x152D2u);
  // One line for each configuration read so far, from null and from empty settings, which both
  // give the defaults.
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: threaded execution mode selected"), 2);
  struct
  {
    const char *key;
    // Bits 11 and 12 are absent because the execution mode sets them from a text key, not a yes/no
    // key.
    int bit;
  } keys[] = {{"allowDedicatedImageMemory", 0}, {"alwaysUseDedicatedMemoryForRenderTargets", 1},
    {"resetDescriptorSetsOnFrameStart", 2}, {"reuseDescriptorSets", 3}, {"resetCommandPools", 4},
    {"resetCommandsReleasesToSystem", 5}, {"useAsyncBufferCopy", 6}, {"useAsyncImageCopy", 7}, {"disableRenderTo3DImage", 8},
    {"optimizeBufferUploads", 9}, {"flushAndWaitAfterEachDrawAndDispatch", 10}, {"commandMarkers", 13},
    {"allowCoherentMemory", 14}, {"forceGPUHighPowerStateOnWait", 15}, {"updateDescriptorSets", 16}};
  for (auto &k : keys)
  {
    // Each key is given the opposite of its default, so exactly one bit must flip.
    // reuseDescriptorSets (bit 3) is off, so "yes" gives 0x152DA; allowCoherentMemory (bit 14) is
    // on, so "no" gives 0x112D2.
    bool wasOn = (0x152D2u >> k.bit) & 1;
    std::string text = std::string(k.key) + (wasOn ? ":b=no;" : ":b=yes;");
    EXPECT_EQ(config_of(text.c_str()).flags, 0x152D2u ^ (1u << k.bit)) << k.key;
  }
  Device::Config ints = config_of("dedicatedImageMemoryTexelCountThreshold:i=7; memoryStatisticsPeriodSeconds:i=0;");
  EXPECT_EQ(ints.dedicatedImageMemoryTexelCountThreshold, 7u);
  // An explicit 0 is kept and not replaced by the default of 60.
  EXPECT_EQ(ints.memoryStatisticsPeriodSeconds, 0u);
}

TEST_F(DeviceConfig, ExecutionModeIsCaseSensitive)
{
  struct
  {
    const char *text;
    // The two mode bits exclude each other, and immediate mode is both of them clear.
    uint64_t bits;
    const char *log;
    bool warn;
  } cases[] = {{"executionMode:t=\"threaded\";", 1u << 12, "Vulkan: threaded execution mode selected", false},
    {"executionMode:t=\"deferred\";", 1u << 11, "Vulkan: deferred execution mode selected", false},
    {"executionMode:t=\"immediate\";", 0, "Vulkan: immediate execution mode selected", false},
    {"executionMode:t=\"Threaded\";", 0, "Vulkan: immediate execution mode selected", true}};
  for (auto &c : cases)
  {
    // Cleared for each case, since immediate mode is logged by two of them and each count must be
    // exact.
    CheckCapture::clear();
    // An unknown value such as "Threaded" ends in immediate mode with a warning, not in the
    // threaded default that a missing key gives.
    EXPECT_EQ(config_of(c.text).flags & (3u << 11), c.bits) << c.text;
    EXPECT_EQ(CheckCapture::logsWith(3, c.log), 1) << c.text;
    EXPECT_EQ(CheckCapture::logsWith(2, "Vulkan: config 'exectionMode' can only be immediate, deferred or threaded, but found "
                                        "Threaded"),
      c.warn ? 1 : 0);
  }
}

TEST_F(DeviceConfig, ConfigureStoresAndLogsThePeriod)
{
  Device d;
  PhysicalDeviceSet set;
  d.configure(config_of("memoryStatisticsPeriodSeconds:i=0;"), set);
  // A period of 0 turns the statistics off, so no line about them is logged either.
  EXPECT_EQ(d.memoryStatisticsPeriodUs, 0u);
  EXPECT_EQ(CheckCapture::logsWith(3, "logging memory usage"), 0);
  d.configure(config_of("memoryStatisticsPeriodSeconds:i=5000; dedicatedImageMemoryTexelCountThreshold:i=9;"), set);
  // 5000 s * 1000000 = 5000000000 us is above the 32-bit maximum of 4294967295, so the product has
  // to be computed in 64 bits.
  EXPECT_EQ(d.memoryStatisticsPeriodUs, 5000000000ull);
  EXPECT_EQ(d.dedicatedImageMemoryTexelCountThreshold, 9u);
  EXPECT_EQ(d.configFlags, 0x152D2u);
  EXPECT_EQ(CheckCapture::logsWith(3, "vulkan: logging memory usage every 5000 seconds"), 1);
}

TEST(DeviceFeatures, OnlyTheTwelveKeptAndIndependentBlendRequired)
{
  VkPhysicalDeviceFeatures all;
  memset(&all, 0, sizeof(all));
  // The structure consists only of VkBool32 members, so it can be filled and counted as an array.
  VkBool32 *p = (VkBool32 *)&all;
  for (size_t i = 0; i < sizeof(all) / sizeof(VkBool32); ++i)
    p[i] = VK_TRUE;
  // The check edits its argument, so each attempt starts from a fresh copy with everything on.
  VkPhysicalDeviceFeatures f = all;
  f.independentBlend = VK_FALSE;
  EXPECT_FALSE(check_and_update_device_features(f));
  f = all;
  ASSERT_TRUE(check_and_update_device_features(f));
  int on = 0;
  for (size_t i = 0; i < sizeof(f) / sizeof(VkBool32); ++i)
    on += ((VkBool32 *)&f)[i] == VK_TRUE;
  // Features outside the kept ones are switched off even though the device offers them.
  EXPECT_EQ(on, 12);
  EXPECT_TRUE(f.textureCompressionASTC_LDR && f.fragmentStoresAndAtomics && f.imageCubeArray && f.depthBounds);
  EXPECT_FALSE(f.robustBufferAccess || f.tessellationShader || f.shaderFloat64);
}

// Limits are unsigned 32-bit values and most fields are signed, so the smaller of the two must be
// chosen by an unsigned comparison, and a limit too big for the field must not turn negative.
TEST(DeviceCaps, AdjustWithSignedAndUnsignedEdges)
{
  Device d;
  VkPhysicalDeviceLimits &l = d.physicalDeviceInfo.properties.limits;
  l.maxImageDimension2D = 16384;
  l.maxImageDimensionCube = 8192;
  l.maxImageDimension3D = 2048;
  l.maxVertexInputAttributes = 32;
  l.maxDescriptorSetSampledImages = 0x80000000u; // above the largest field value: stays at the field's maximum
  // Read as signed this would be -1 and would win as the minimum; compared unsigned it leaves
  // 0x7FFFFFFF in place.
  l.maxPerStageDescriptorSampledImages = 4294967295u;
  l.maxClipDistances = 8;
  l.maxVertexInputBindings = 32;
  l.maxVertexInputBindingStride = 2048;
  // Ends up as 4096 in field 22: 65536 bytes divided into 16-byte registers.
  l.maxUniformBufferRange = 65536;
  l.maxDrawIndexedIndexValue = 4294967295u;
  l.maxColorAttachments = 8;
  l.framebufferNoAttachmentsSampleCounts = 1;
  d.physicalDeviceInfo.features.fragmentStoresAndAtomics = VK_TRUE;
  d.physicalDeviceInfo.features.multiDrawIndirect = VK_TRUE;
  d.physicalDeviceInfo.WarpSize = 64;
  d.physicalDeviceInfo.maxRecursionDepth = 31;
  d.physicalDeviceInfo.shaderHeaderSize = 16;
  d.physicalDeviceInfo.topAccelerationInstanceElementSize = 64;
  Driver3dDesc desc = default_desc();
  d.adjustCaps(desc);
  // Only the three listed bits go, which leaves 0x7BFFFFF7. Starting from all ones also proves
  // that the other bits are left alone.
  EXPECT_EQ(desc.word(1), 0xFFFFFFFFu & ~(1u << 26) & ~(1u << 3) & ~(1u << 31));
  EXPECT_EQ(desc.word(2), 0xFFFFFFFFu & ~1u & ~(1u << 6) & ~(1u << 16) & ~(1u << 20) & ~(1u << 25) & ~(1u << 26));
  EXPECT_EQ(desc.at(9), 16384);
  EXPECT_EQ(desc.at(10), 16384);
  EXPECT_EQ(desc.at(12), 8192);
  EXPECT_EQ(desc.at(14), 2048);
  EXPECT_EQ(desc.at(15), 0);
  EXPECT_EQ(desc.at(16), 32);
  EXPECT_EQ(desc.at(17), 0x7FFFFFFF);
  EXPECT_EQ(desc.at(18), 0x7FFFFFFF);
  EXPECT_EQ(desc.at(19), 8);
  EXPECT_EQ(desc.at(20), 32);
  EXPECT_EQ(desc.at(21), 2048);
  EXPECT_EQ(desc.at(22), 4096);
  EXPECT_EQ(desc.at(23), 10);
  EXPECT_EQ(desc.at(24), 0x7FFFFFFF) << "not -1";
  EXPECT_EQ(desc.at(25), 0x7FFFFFFF);
  // The mask depends on fragmentStoresAndAtomics. With it, 0x380 & 0x3C0 stays 0x380; without it,
  // as in the second part, 0x380 & 0x1C0 gives 0x180.
  EXPECT_EQ(desc.at(28), 0x380 & 0x3C0);
  EXPECT_EQ(desc.at(29), 3);
  EXPECT_EQ(desc.at(30), 8);
  EXPECT_EQ(desc.at(32), 64);
  // Bits 0 and 4 to 8 are cleared.
  EXPECT_EQ(desc.word(33), 0xFFFFFE0Eu) << "ray tracing is not enabled on the device";
  EXPECT_EQ(desc.at(34), 64);
  EXPECT_EQ(desc.at(35), 16);
  EXPECT_EQ(desc.at(36), 31);

  Driver3dDesc small = default_desc();
  small.at(23) = -1; // compared unsigned: above 10
  small.at(24) = 100;
  d.physicalDeviceInfo.features.fragmentStoresAndAtomics = VK_FALSE;
  d.adjustCaps(small);
  // -1 reads as 4294967295 when unsigned, so the cap of 10 applies; a signed comparison would have
  // kept -1.
  EXPECT_EQ(small.at(23), 10);
  // A value already below the device's limit is not raised to it.
  EXPECT_EQ(small.at(24), 100);
  EXPECT_EQ(small.at(28), 0x380 & 0x1C0);
}

// Traits are bits in word 39 chosen by vendor: 0x9 is bits 0 and 3, 0xF is bits 0 to 3, 0x8 is bit
// 3 alone. A desktop vendor gets none.
TEST(DeviceCaps, MobileTraits)
{
  struct
  {
    uint32_t vendor, traits;
    bool clears;
  } cases[] = {{D3D_VENDOR_ARM, 0x9, true}, {D3D_VENDOR_QCOMM, 0xF, true}, {D3D_VENDOR_IMGTEC, 0x8, true},
    {D3D_VENDOR_NVIDIA, 0, false}};
  for (auto &c : cases)
  {
    Device d;
    d.physicalDeviceInfo.vendor = c.vendor;
    Driver3dDesc desc;
    desc.word(2) = 0xFFFFFFFFu;
    d.fillMobileCaps(desc);
    EXPECT_EQ(desc.word(39), c.traits) << c.vendor;
    // Bit 16 of word 2 starts on and must go for the three mobile vendors only.
    EXPECT_EQ((desc.word(2) >> 16) & 1, c.clears ? 0u : 1u);
  }
}

TEST(DeviceCaps, PoolChoiceAlignmentAndTimestamps)
{
  Device d;
  d.configure(get_device_config(nullptr), d.physicalDeviceInfo);
  VkImageCreateInfo ici = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  ici.extent = {256, 256, 1};
  EXPECT_TRUE(d.shouldUsePool(ici)) << "dedicated image memory is not allowed by default";
  // With dedicated memory allowed, the texel count decides. 256 * 256 * 1 = 65536 equals the
  // threshold, and only a larger image leaves the pool.
  d.configFlags |= 1u << B::ALLOW_DEDICATED_IMAGE_MEMORY;
  EXPECT_TRUE(d.shouldUsePool(ici)) << "65536 texels";
  ici.extent = {256, 257, 0};
  // 256 * 257 = 65792 is above the threshold. Taking the depth of 0 literally would make the
  // product 0 and put the image in the pool.
  EXPECT_FALSE(d.shouldUsePool(ici)) << "depth 0 counts as 1";
  ici.extent = {16, 16, 1};
  // Only 256 texels, yet a colour attachment gets dedicated memory while the render target flag is
  // set; clearing that flag below sends it back to the pool.
  ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  EXPECT_FALSE(d.shouldUsePool(ici));
  d.configFlags &= ~(1u << B::ALWAYS_USE_DEDICATED_MEMORY_FOR_RENDER_TARGETS);
  EXPECT_TRUE(d.shouldUsePool(ici));

  VkPhysicalDeviceLimits &l = d.physicalDeviceInfo.properties.limits;
  // All three limits are still 0, and the result must not drop below 1 to remain usable as an
  // alignment.
  EXPECT_EQ(d.getMinimalBufferAlignment(), 1u);
  l.minUniformBufferOffsetAlignment = 64;
  l.nonCoherentAtomSize = 256;
  l.minStorageBufferOffsetAlignment = 16;
  // The largest of 64, 256 and 16 wins.
  EXPECT_EQ(d.getMinimalBufferAlignment(), 256u);
  l.timestampPeriod = 3.f;
  // The period is in nanoseconds per tick: 1000000000 / 3 = 333333333.33, cut to a whole number.
  EXPECT_EQ(d.getGpuTimestampFrequency(), 333333333u);
  EXPECT_FALSE(d.hasGpuTimestamps());
}

namespace
{
// Runs a Device on a scripted Vulkan library. The script must be filled before the instance comes
// up, and the device is opened on the single physical device found there. Tests may change the
// script afterwards to alter later answers.
struct FakeCaps : DeviceConfig
{
  vesta_gpu_test::FakeVulkan fake{FAKE};
  // Refers into fake, so it has to be declared after it; members are initialised in declaration
  // order.
  FakeVkScript &s = fake.script();
  std::unique_ptr<vk_test::TestInstance> inst;
  Device dev;
  void SetUp() override
  {
    DeviceConfig::SetUp();
    ASSERT_TRUE(fake.ok());
    for (const char *e : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_get_physical_device_properties2"})
      s.instanceExtensions.push_back(fake_vk_extension(e));
    s.devices.resize(1);
    s.devices[0].formats[VK_FORMAT_R8G8B8A8_UNORM] = {0, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT, 0};
    inst = std::make_unique<vk_test::TestInstance>();
    ASSERT_TRUE(inst->bringUp(FAKE));
    std::vector<PhysicalDeviceSet> sets = collect_physical_devices(inst->st.instance);
    ASSERT_EQ(sets.size(), 1u);
    dev.physicalDeviceInfo = std::move(sets[0]);
    VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    ASSERT_TRUE(dev.device.init(&inst->st.instance, dev.physicalDeviceInfo.device, dci));
    // Drops what the bring-up logged, so tests count only lines from their own calls.
    CheckCapture::clear();
  }
  void TearDown() override
  {
    // The device goes first: it was created from the instance, and Vulkan requires devices to be
    // destroyed before their instance.
    dev.device.shutdown();
    inst.reset();
    DeviceConfig::TearDown();
  }
};
} // namespace

TEST_F(FakeCaps, ImageCreateCheckReportsTheFirstLimit)
{
  EXPECT_TRUE(dev.isInitialized());
  FormatStore fmt = FormatStore::fromVkFormat(VK_FORMAT_R8G8B8A8_UNORM);
  VkImageCreateInfo ici = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = VK_FORMAT_R8G8B8A8_UNORM;
  ici.extent = {1024, 1024, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  EXPECT_TRUE(dev.checkImageCreate(ici, fmt));
  // A printf format for width and height; the other values are fixed because the images below
  // differ in nothing else that is printed here. Usage 4 is the sampled bit.
  const std::string head = "Vulkan: image create check failed, for image w=%u, h=%u, d=1, fmt=VK_FORMAT_R8G8B8A8_UNORM, "
                           "type=2D, tilling=optimal, usage=4, flags=0, because ";
  auto expectLine = [&](uint32_t w, uint32_t h, const std::string &tail) {
    char buf[512];
    snprintf(buf, sizeof(buf), head.c_str(), w, h);
    EXPECT_EQ(CheckCapture::logsWith(3, buf + tail), 1) << buf + tail;
  };
  // Width and height are both too large, to show that checking stops at the first limit exceeded.
  ici.extent = {20000, 20000, 1};
  EXPECT_FALSE(dev.checkImageCreate(ici, fmt));
  expectLine(20000, 20000, "image width 20000 exceeds limit of 16384");
  EXPECT_EQ(CheckCapture::logsWith(3, "image height"), 0) << "only the first failure is reported";
  ici.extent = {16, 16, 1};
  ici.mipLevels = 16;
  EXPECT_FALSE(dev.checkImageCreate(ici, fmt));
  // The limit of 15 fits the size limit of 16384 = 2^14, whose full mip chain has 15 levels.
  expectLine(16, 16, "image mip map levels 16 exceeds limit of 15");
  ici.mipLevels = 1;
  ici.arrayLayers = 4096;
  EXPECT_FALSE(dev.checkImageCreate(ici, fmt));
  expectLine(16, 16, "image array layers 4096 exceeds limit of 2048");
  ici.arrayLayers = 1;
  // The scripted error stays until results is cleared, so it also fails the format check that
  // follows.
  s.results["vkGetPhysicalDeviceImageFormatProperties"] = VK_ERROR_FORMAT_NOT_SUPPORTED;
  EXPECT_FALSE(dev.checkImageCreate(ici, fmt));
  expectLine(16, 16, "vkGetPhysicalDeviceImageFormatProperties failed");
  EXPECT_FALSE(dev.checkFormatSupport(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 4, 0));
  s.results.clear();
  EXPECT_TRUE(dev.checkFormatSupport(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 4, 0));
  // A cube needs six layers, so a limit of five must refuse the cube flag although the format
  // itself is supported.
  s.devices[0].imageLimits.maxArrayLayers = 5;
  EXPECT_FALSE(dev.checkFormatSupport(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 4,
    VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT));
  EXPECT_EQ(dev.getFormatFeatures(VK_FORMAT_R8G8B8A8_UNORM), VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT);
  EXPECT_EQ(dev.getCurrentAvailableMemoryKb(inst->st.instance), 0u) << "no memory budget";
}

// Fills a device set by hand with values that exercise the formatting, then compares whole report
// lines and counts the lines of two sections.
TEST_F(DeviceConfig, ReportLines)
{
  PhysicalDeviceSet set;
  VkPhysicalDeviceProperties &p = set.properties;
  snprintf(p.deviceName, sizeof(p.deviceName), "Fake GPU");
  p.apiVersion = VK_MAKE_VERSION(1, 3, 239);
  p.driverVersion = VK_MAKE_VERSION(22, 3, 6);
  p.vendorID = 0x10005;
  p.deviceID = 0xBEEF;
  p.deviceType = (VkPhysicalDeviceType)0;
  // Gives the bytes 0A, F1, F2 up to FF. The expected text starts "0xAF1" because the first byte
  // is printed without its leading zero.
  for (uint32_t i = 0; i < VK_UUID_SIZE; ++i)
    p.pipelineCacheUUID[i] = (uint8_t)(i == 0 ? 0x0A : 0xF0 + i % 16);
  p.limits.sparseAddressSpaceSize = 8589934592ull;
  p.limits.minTexelOffset = -8;
  p.limits.maxComputeWorkGroupCount[2] = 65535;
  p.limits.pointSizeRange[1] = 64.f;
  p.limits.strictLines = VK_TRUE;
  set.features.robustBufferAccess = VK_TRUE;
  set.memoryProperties.memoryTypeCount = 1;
  // 0x100 is a bit the report does not name. It prints "Unknown" with the whole mask: 1 | 2 |
  // 0x100 = 0x103.
  set.memoryProperties.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | 0x100, 0};
  set.memoryProperties.memoryHeapCount = 2;
  set.memoryProperties.memoryHeaps[0] = {2147483648ull, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  set.memoryProperties.memoryHeaps[1] = {8589934592ull, 0};
  // No flags at all, to cover the "None" text.
  set.queueFamilyProperties.push_back({0, 2, 64, {1, 1, 1}});
  set.queueFamilyProperties.push_back({VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT, 1, 0, {1, 2, 3}});
  set.formatProperties[VK_FORMAT_R8G8B8A8_UNORM] = {0, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT,
    VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT};
  set.memoryBudget = true;
  // 1536 << 20 is a byte count that the report shows as 1536 Mb.
  set.memoryBudgetProperties.heapBudget[0] = 1536ull << 20;
  set.memoryBudgetProperties.heapUsage[0] = 100ull << 20;
  print_device_report(set);

  const std::vector<std::pair<std::string, int>> golden = {
    {"Vulkan: considering Fake GPU", 1},
    {"Device: Fake GPU", 1},
    {"API version: 1.3.239", 1},
    {"Driver version: 22.3.6", 1},
    {"VendorID: 0x10005", 1},
    {"DeviceID: 0xBEEF", 1},
    {"Device Type: Other", 1},
    {"Device UUID: 0xAF1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", 1},
    {"sparseAddressSpaceSize: 8589934592", 1},
    {"minTexelOffset: -8", 1},
    {"maxComputeWorkGroupCount[2]: 65535", 1},
    {"pointSizeRange[1]: 64.000000", 1},
    {"strictLines: yes", 1},
    {"residencyNonResidentStrict: no", 1},
    {"Memory type 0: Device Local | Host Visible | Unknown(0x00000103), heap 0", 1},
    {"Heap 0: Device Local, 2 Gib, 2048 Mib, 2097152 Kib, 2147483648 b", 1},
    {"Heap 1: None, 8 Gib, 8192 Mib, 8388608 Kib, 8589934592 b", 1},
    {"robustBufferAccess: yes", 1},
    {"inheritedQueries: no", 1},
    {"Queue 0:", 1},
    {"Flags: None", 1},
    {"Flags: Graphics | Transfer", 1},
    {"Min Image Transfer Granularity: 1, 2, 3", 1},
    {"R8G8B8A8_UNORM:", 1},
    {"Optimal Layout: Samplerd Image | Transfer Destination", 1},
    {"Buffer Features: Vertex Buffer", 1},
    {"UNDEFINED:", 1},
    {"ASTC_12x12_SRGB_BLOCK:", 1},
    {"Linear Layout: None", 185},
    {"memoryBudget: yes", 1},
    {"Heap 0 budget: 1536 Mb Used: 100 Mb", 1},
    {"WarpSize: 32", 1},
  };
  // A line must match completely and appear exactly n times. "Linear Layout: None" comes 185
  // times, once for each core format from UNDEFINED to ASTC_12x12_SRGB_BLOCK, since no format here
  // has linear features.
  for (auto &[line, n] : golden)
  {
    int got = 0;
    for (auto &l : CheckCapture::logs)
      got += l.first == 3 && l.second == line;
    EXPECT_EQ(got, n) << line;
  }
  // Counts lines between two marker lines. The switch is set before the addition, so the opening
  // marker is counted and the closing one is not.
  int limitLines = 0, featureLines = 0;
  bool inLimits = false, inFeatures = false;
  for (auto &l : CheckCapture::logs)
  {
    if (l.second.rfind("maxImageDimension1D:", 0) == 0)
      inLimits = true;
    if (l.second.rfind("residencyStandard2DBlockShape:", 0) == 0)
      inLimits = false;
    if (l.second.rfind("robustBufferAccess:", 0) == 0)
      inFeatures = true;
    if (l.second.rfind("Queue 0:", 0) == 0)
      inFeatures = false;
    limitLines += inLimits;
    featureLines += inFeatures;
  }
  // Array members print one line for each element, as maxComputeWorkGroupCount[2] above shows, so
  // this exceeds the number of structure members.
  EXPECT_EQ(limitLines, 114);
  EXPECT_EQ(featureLines, 55);
  String s;
  PhysicalDeviceSet::formatFlagsToString(s, 0);
  EXPECT_STREQ(s.str(), "None");
  // The string is replaced, not appended to, and the bit 0x10000 adds no text to it.
  PhysicalDeviceSet::formatFlagsToString(s, 0x10000 | 1);
  EXPECT_STREQ(s.str(), "Samplerd Image");
}

namespace
{
struct LavapipeCaps : ::testing::Test
{
  void SetUp() override { VESTA_REQUIRE_VULKAN(); }
};
} // namespace

// Compares the report with the output of a separate tool for the same driver, and checks that
// limits of 4294967295 do not turn negative in the description.
TEST_F(LavapipeCaps, ReportAgreesWithVulkaninfoAndCapsStayPositive)
{
  vk_test::TestInstance t("vulkan{debugLevel:i=0;}");
  ASSERT_TRUE(t.bringUp());
  std::vector<PhysicalDeviceSet> sets = collect_physical_devices(t.st.instance);
  ASSERT_FALSE(sets.empty());
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  // Installed after the instance is up, so its messages are not in the captured lines.
  hooks.install();
  print_device_report(sets[0]);
  Device d;
  // The set is moved only after the report has been printed from it.
  d.physicalDeviceInfo = std::move(sets[0]);
  Driver3dDesc desc = default_desc();
  d.adjustCaps(desc);
  hooks.restore();
  EXPECT_EQ(d.physicalDeviceInfo.properties.limits.maxDrawIndexedIndexValue, 4294967295u);
  EXPECT_EQ(desc.at(24), 0x7FFFFFFF);
  EXPECT_EQ(desc.at(25), 0x7FFFFFFF);

  std::string info;
  if (FILE *p = popen("vulkaninfo 2>/dev/null", "r"))
  {
    char buf[4096];
    // fgets returns at most 4095 characters at a time; appending the pieces joins long lines
    // again.
    while (fgets(buf, sizeof(buf), p))
      info += buf;
    pclose(p);
  }
  // The checks on the description have already run by now; only the comparison with the tool is
  // skipped.
  if (info.empty())
    GTEST_SKIP() << "vulkaninfo not installed";
  // Every limit line of the report has the value vulkaninfo prints for the same member.
  int checked = 0;
  for (auto &l : CheckCapture::logs)
  {
    size_t colon = l.second.find(": ");
    // Array elements carry an index in their name and are left out, as are lines that are not name
    // and value.
    if (colon == std::string::npos || l.second.find('[') != std::string::npos)
      continue;
    std::string name = l.second.substr(0, colon), value = l.second.substr(colon + 2);
    // Keeps whole-number limits whose names start with "max"; fractions and yes/no values may be
    // written differently by the tool.
    if (name.rfind("max", 0) != 0 || value.find('.') != std::string::npos || value == "yes" || value == "no")
      continue;
    // The tab before and the space after make the whole name match, not part of a longer one. The
    // search starts at the limits section to pass over earlier text.
    size_t at = info.find("\t" + name + " ", info.find("VkPhysicalDeviceLimits:"));
    if (at == std::string::npos)
      continue;
    size_t eq = info.find("= ", at);
    // Takes what lies between "= " and the end of the line: the start moves by 2, so the length is
    // reduced by 2 as well.
    std::string theirs = info.substr(eq + 2, info.find('\n', eq) - eq - 2);
    // The report prints decimal, so a hexadecimal value is converted first: 0x10 becomes 16.
    if (theirs.rfind("0x", 0) == 0)
      theirs = std::to_string(std::stoull(theirs, nullptr, 16));
    EXPECT_EQ(value, theirs) << name;
    ++checked;
  }
  // Names that are not found are skipped silently, so without a minimum the test would pass even
  // if nothing had been compared.
  EXPECT_GT(checked, 40);
}
