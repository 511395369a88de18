// Device extensions, queue choice, device core and queue group: scripted devices and lavapipe.
#include "device_queue.h"
#include "physical_device_set.h"
#include "vkTestInstance.h"
#include "vulkan_device_core.h"
#include <gpuSupport/gpuTestEnv.h>
#include <gpuSupport/x11Window.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
const char *const FAKE = VESTA_FAKE_VULKAN_PATH;
// One priority for each of the three roles, which is enough even if all three queues came from one
// family: the driver reads queueCount floats from this array for a create info.
const float PRIORITIES[3] = {1.f, 1.f, 1.f};

// Sorted copies, so a comparison depends on which names are present and not on the order in which
// they were listed.
std::vector<std::string> names(const char *const *list, uint32_t n)
{
  std::vector<std::string> r(list, list + n);
  std::sort(r.begin(), r.end());
  return r;
}
// Each record gets spec version 2, the number that the "v 2" log lines checked further down
// expect.
Tab<VkExtensionProperties> offered(std::initializer_list<const char *> list)
{
  Tab<VkExtensionProperties> t(midmem);
  for (const char *n : list)
    t.push_back(fake_vk_extension(n, 2));
  return t;
}

// Fixture for tests against the scripted driver. A test edits s (device properties, forced
// results, missing functions) and the next Vulkan call sees the change; s is a reference into
// fake, so it is valid as long as fake is.
struct FakeDevice : ::testing::Test
{
  vesta_gpu_test::FakeVulkan fake{FAKE};
  FakeVkScript &s = fake.script();
  vesta_test::CheckCaptureHooks hooks;
  std::unique_ptr<vk_test::TestInstance> inst;

  void SetUp() override
  {
    ASSERT_TRUE(fake.ok());
    CheckCapture::clear();
    hooks.install();
    // The script has to list the instance extensions and hold a device before bringUp, because the
    // instance is created from what the script offers at that moment.
    for (const char *e : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_get_physical_device_properties2"})
      s.instanceExtensions.push_back(fake_vk_extension(e));
    s.devices.resize(1);
    inst = std::make_unique<vk_test::TestInstance>();
    ASSERT_TRUE(inst->bringUp(FAKE));
  }
  void TearDown() override
  {
    // The instance goes first, while the scripted library and the log hooks it may still call are
    // in place.
    inst.reset();
    hooks.restore();
  }
  VkPhysicalDevice pd()
  {
    // Room for one handle, matching the single scripted device. The result code is not looked at;
    // a failed enumeration leaves the handle null.
    uint32_t n = 1;
    VkPhysicalDevice h = VK_NULL_HANDLE;
    inst->st.instance.vkEnumeratePhysicalDevices(inst->st.instance.instance, &n, &h);
    return h;
  }
};
} // namespace

TEST(DeviceExtensions, ConfigurationRemovesNamesKeepingOrder)
{
  auto all = get_enabled_device_extensions(nullptr);
  ASSERT_EQ(all.size(), 18u);
  EXPECT_STREQ(all[0], "VK_KHR_swapchain");
  EXPECT_STREQ(all[17], "VK_EXT_memory_budget");
  DataBlock b;
  const char *text = "VK_KHR_maintenance1:b=no; VK_EXT_unknown:b=no; VK_KHR_swapchain:b=yes; VK_EXT_memory_budget:b=no;";
  b.loadText(text, (int)strlen(text));
  // Of the 18 names, the two known ones set to no drop out, which leaves 16. The unknown name has
  // no effect, and yes is the same as not naming the extension. The last name, index 17, is gone,
  // and the one before it moves from 16 to 15 because maintenance1 was removed ahead of it.
  auto some = get_enabled_device_extensions(&b);
  ASSERT_EQ(some.size(), 16u);
  EXPECT_STREQ(some[3], "VK_AMD_negative_viewport_height");
  EXPECT_STREQ(some[4], "VK_KHR_maintenance2");
  EXPECT_STREQ(some[15], "VK_EXT_conservative_rasterization");
}

TEST(DeviceExtensions, FillKeepsOfferedAndDropsExclusiveOnes)
{
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  auto wanted = get_enabled_device_extensions(nullptr);
  // Eight names are offered and five survive. VK_KHR_other is not in the table, the AMD viewport
  // extension must not be enabled together with maintenance1, and the NV dedicated allocation
  // gives way to the KHR one.
  Tab<VkExtensionProperties> dev = offered({"VK_KHR_swapchain", "VK_KHR_maintenance1", "VK_AMD_negative_viewport_height",
    "VK_KHR_dedicated_allocation", "VK_KHR_get_memory_requirements2", "VK_NV_dedicated_allocation", "VK_KHR_other",
    "VK_KHR_shader_draw_parameters"});
  Tab<const char *> out(midmem);
  uint32_t n = fill_device_extension_list(out, wanted, dev);
  hooks.restore();
  EXPECT_EQ(names(out.data(), n), (std::vector<std::string>{"VK_KHR_dedicated_allocation", "VK_KHR_get_memory_requirements2",
                                    "VK_KHR_maintenance1", "VK_KHR_shader_draw_parameters", "VK_KHR_swapchain"}));
  for (uint32_t i = 0; i < n; ++i)
  {
    // The comparison is between addresses, not text: an entry of the list has to be the very array
    // inside a record. The records must therefore outlive the list and must not be reallocated
    // while it is in use.
    bool intoDevice = false;
    for (const VkExtensionProperties &e : dev)
      intoDevice = intoDevice || out[i] == e.extensionName;
    EXPECT_TRUE(intoDevice) << "names point into the device's own records";
  }
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: Device Extensions..."), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: ...recognized VK_KHR_swapchain v 2..."), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: ...unrecognized VK_KHR_other v 2..."), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: ...missing VK_NV_ray_tracing..."), 1);
  EXPECT_TRUE(has_all_required_extension(out.data(), n));
}

// Mirror-once lives outside the extension table: it is added after the table's names when the device offers
// it, once, whatever the list already holds.
TEST(DeviceExtensions, MirrorOnceIsAddedBesideTheTableOnlyWhenOffered)
{
  const struct
  {
    const char *name;
    Tab<VkExtensionProperties> dev;
    std::vector<const char *> before;
    std::vector<std::string> after;
  } cases[] = {
    {"offered", offered({"VK_KHR_swapchain", "VK_KHR_sampler_mirror_clamp_to_edge"}), {"VK_KHR_swapchain"},
      {"VK_KHR_swapchain", "VK_KHR_sampler_mirror_clamp_to_edge"}},
    {"not offered", offered({"VK_KHR_swapchain", "VK_KHR_other"}), {"VK_KHR_swapchain"}, {"VK_KHR_swapchain"}},
    {"already asked for by the start-up callback", offered({"VK_KHR_sampler_mirror_clamp_to_edge"}),
      {"VK_KHR_sampler_mirror_clamp_to_edge"}, {"VK_KHR_sampler_mirror_clamp_to_edge"}},
  };
  // The cases are taken by reference because the pointer check below needs the same records that
  // were passed in; a copy would have other addresses.
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    Tab<const char *> list(midmem);
    for (const char *n : c.before)
      list.push_back(n);
    append_offered_device_extension(list, c.dev, SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.after);
    // This runs for the first case, where the list grew from one name to two. It compares with the
    // last record, so a case that adds a name has to offer mirror-once last.
    if ((size_t)list.size() > c.before.size())
    {
      EXPECT_EQ(list.back(), c.dev.back().extensionName) << "the name points into the device's own record";
    }
  }
  // The table must stay free of this name; otherwise the ordinary fill would already add it and
  // the separate step would have nothing to do.
  for (const char *n : get_enabled_device_extensions(nullptr))
    EXPECT_STRNE(n, SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
}

// Shader draw parameters is a must, and beside it either maintenance1 or the AMD viewport
// extension; one half alone is refused. The empty list is passed with count 0, and its data
// pointer may be null.
TEST(DeviceExtensions, RequiredRule)
{
  struct
  {
    std::vector<const char *> list;
    bool ok;
  } cases[] = {{{}, false}, {{"VK_KHR_maintenance1", "VK_KHR_shader_draw_parameters"}, true},
    {{"VK_AMD_negative_viewport_height", "VK_KHR_shader_draw_parameters"}, true}, {{"VK_KHR_maintenance1"}, false},
    {{"VK_KHR_shader_draw_parameters", "VK_KHR_swapchain"}, false}};
  for (auto &c : cases)
    EXPECT_EQ(has_all_required_extension(c.list.data(), (uint32_t)c.list.size()), c.ok) << c.list.size();
}

// Runs the choice of queues and the create infos built from it over a table of family layouts.
// Graphics takes its queue first. Compute and transfer get a queue of their own where one is left,
// and otherwise share one already chosen, which is logged. With one family of two queues, graphics
// gets index 0, compute index 1, and transfer shares index 1, so one create info asks for two
// queues.
TEST_F(FakeDevice, QueueChoiceTable)
{
  // Vulkan's flag bits: graphics 1, compute 2, transfer 4, so 7 is a family that can do all three.
  const VkQueueFlags GCT = 7, C = 2, T = 4, G = 1;
  struct Case
  {
    const char *what;
    std::vector<std::pair<VkQueueFlags, uint32_t>> families; // flags, queue count
    // One bit per family that can present to the surface: 0x2 means family 1 alone, ~0u all of
    // them, 0 none.
    uint32_t present;
    bool ok;
    // Indexed by role: graphics, compute, transfer.
    uint32_t fam[3], idx[3];
    // Families appear in the order in which the roles first use them, with the number of different
    // queues taken. Family 1 for graphics and compute and family 0 for transfer give {1, 2} and
    // then {0, 1}. Queues that are offered but not chosen are not requested.
    std::vector<std::pair<uint32_t, uint32_t>> createInfos; // family, count
    std::vector<std::string> shared;
  } cases[] = {
    {"one queue for all", {{GCT, 1}}, ~0u, true, {0, 0, 0}, {0, 0, 0}, {{0, 1}},
      {"Vulkan: sharing graphics queue as compute queue", "Vulkan: sharing graphics queue as transfer queue"}},
    {"two graphics queues", {{GCT, 2}}, ~0u, true, {0, 0, 0}, {0, 1, 1}, {{0, 2}},
      {"Vulkan: sharing compute queue as transfer queue"}},
    {"dedicated compute and transfer", {{GCT, 1}, {C, 2}, {T, 1}}, ~0u, true, {0, 1, 2}, {0, 0, 0}, {{0, 1}, {1, 1}, {2, 1}}, {}},
    {"transfer-only before graphics", {{T, 1}, {GCT, 4}}, ~0u, true, {1, 1, 0}, {0, 1, 0}, {{1, 2}, {0, 1}}, {}},
    // Graphics without the compute bit still gets transfer added, but cannot be the graphics queue (needs 7).
    {"graphics family without compute", {{G, 1}, {C | T, 1}}, ~0u, false, {}, {}, {}, {}},
    {"graphics family cannot present", {{GCT, 1}, {GCT, 1}}, 0x2u, true, {1, 0, 0}, {0, 0, 0}, {{1, 1}, {0, 1}},
      {"Vulkan: sharing compute queue as transfer queue"}},
    {"no family can present", {{GCT, 2}}, 0u, false, {}, {}, {}, {}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    CheckCapture::clear();
    Tab<VkQueueFamilyProperties> fams(midmem);
    for (auto &f : c.families)
      fams.push_back({f.first, f.second, 48, {1, 1, 1}});
    s.devices[0].presentFamilies = c.present;
    DeviceQueueGroup::Info info;
    // The surface handle is just a non-null number; the scripted driver answers the present query
    // from presentFamilies.
    ASSERT_EQ(info.init(inst->st.instance, pd(), (VkSurfaceKHR)1, fams), c.ok);
    // After a refusal nothing in info is looked at, so these rows leave their expected values
    // empty.
    if (!c.ok)
      continue;
    for (int r = 0; r < 3; ++r)
    {
      EXPECT_EQ(info.group[r].family, c.fam[r]) << r;
      EXPECT_EQ(info.group[r].index, c.idx[r]) << r;
      EXPECT_EQ(info.group[r].timestampBits, 48u);
    }
    for (const std::string &m : c.shared)
      EXPECT_EQ(CheckCapture::logsWith(3, m), 1) << m;
    // The total guards against extra sharing messages that the row does not list.
    EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: sharing"), (int)c.shared.size());
    DeviceQueueCreateInfoList cis = build_queue_create_info(info, PRIORITIES);
    ASSERT_EQ(cis.count, c.createInfos.size());
    for (uint32_t i = 0; i < cis.count; ++i)
    {
      EXPECT_EQ(cis.info[i].sType, VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
      EXPECT_EQ(cis.info[i].queueFamilyIndex, c.createInfos[i].first);
      EXPECT_EQ(cis.info[i].queueCount, c.createInfos[i].second);
      // Each create info points at the start of the caller's array, without a copy, so the array
      // must live until the device has been created.
      EXPECT_EQ(cis.info[i].pQueuePriorities, PRIORITIES);
    }
  }
}

TEST_F(FakeDevice, QueueChoiceLogsAndPresentQueryFailure)
{
  Tab<VkQueueFamilyProperties> fams(midmem);
  fams.push_back({7, 1, 64, {1, 1, 1}});
  // A compute family that does not report the transfer bit. Vulkan lets compute queues do
  // transfers anyway, so transfer can share this queue. The present mask 0x1 leaves this family
  // out, hence the "can display: no" line.
  fams.push_back({2, 1, 64, {1, 1, 1}});
  s.devices[0].presentFamilies = 0x1;
  DeviceQueueGroup::Info info;
  ASSERT_TRUE(info.init(inst->st.instance, pd(), (VkSurfaceKHR)1, fams));
  EXPECT_FALSE(info.computeCanPresent);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: selecting graphics queue..."), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: using family 1 index 0 as compute queue..."), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: sharing compute queue as transfer queue"), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: compute queue can display: no"), 1);
  // The forced error makes the same, previously successful setup fail: an error from the present
  // query ends init instead of counting as "cannot present".
  s.results["vkGetPhysicalDeviceSurfaceSupportKHR"] = VK_ERROR_SURFACE_LOST_KHR;
  EXPECT_FALSE(info.init(inst->st.instance, pd(), (VkSurfaceKHR)1, fams));
  EXPECT_EQ(CheckCapture::logsWith(3, "returned VK_ERROR_SURFACE_LOST_KHR"), 1);
}

TEST_F(FakeDevice, CoreLoadsEveryFunctionAndEnabledGroups)
{
  const char *exts[] = {"VK_KHR_swapchain", "VK_KHR_maintenance1", "VK_KHR_shader_draw_parameters", "VK_NV_ray_tracing"};
  VkDeviceQueueCreateInfo q = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  q.queueCount = 1;
  q.pQueuePriorities = PRIORITIES;
  VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &q;
  dci.enabledExtensionCount = 4;
  dci.ppEnabledExtensionNames = exts;
  // This function belongs to an optional group. Its absence switches off ray tracing, although the
  // extension was enabled on the device, and init still succeeds.
  s.missingFunctions.insert("vkCompileDeferredNV");

  VulkanDevice core;
  ASSERT_TRUE(core.init(&inst->st.instance, pd(), dci));
  EXPECT_EQ(s.callCount("vkCreateDevice device=0 ext=VK_KHR_swapchain,VK_KHR_maintenance1,VK_KHR_shader_draw_parameters,"
                        "VK_NV_ray_tracing queues=0x1"),
    1);
  int loaded = 0;
  // Counts the non-null pointers. A core function added to or removed from the visited list
  // changes the 110.
  core.forEachCoreFunction([&](auto &fn, const char *) { loaded += fn != nullptr; });
  EXPECT_EQ(loaded, 110);
  EXPECT_TRUE(core.hasExtension<SwapchainKHR>());
  EXPECT_TRUE(core.hasExtension<Maintenance1KHR>());
  EXPECT_TRUE(core.hasExtension<ShaderDrawParametersKHR>());
  EXPECT_FALSE(core.hasExtension<RaytracingNV>()) << "one of its functions is missing";
  // Bits 0, 4 and 15, one for each of the three complete groups; the ray tracing bit stays clear.
  EXPECT_EQ(core.extensionBits, 0x8011u);
  EXPECT_TRUE(device_has_all_required_extensions(core, nullptr));
  // Shutdown returns the core to its empty state, pointers and extension bits included, which is
  // what allows the second init on the same object below.
  core.shutdown();
  EXPECT_EQ(s.liveDevices, 0);
  EXPECT_EQ(core.device, VK_NULL_HANDLE);
  EXPECT_EQ(core.vkQueueSubmit, nullptr);
  EXPECT_EQ(core.vkCreateSwapchainKHR, nullptr);
  EXPECT_EQ(core.extensionBits, 0u);

  // Without the required extensions the created core is refused by name.
  static std::vector<std::string> missing;
  // Static, so the callback can reach it without a capture. It outlives the test body, so it is
  // emptied in case the test is repeated.
  missing.clear();
  // Cuts the list down to its first name, the swapchain. Creation itself still succeeds; the
  // requirement is a separate check that the caller has to make. Both alternatives, maintenance1
  // and the AMD extension, are reported since neither is there.
  dci.enabledExtensionCount = 1;
  ASSERT_TRUE(core.init(&inst->st.instance, pd(), dci));
  EXPECT_FALSE(device_has_all_required_extensions(core, [](const char *n) { missing.push_back(n); }));
  EXPECT_EQ(missing, (std::vector<std::string>{"VK_KHR_maintenance1", "VK_AMD_negative_viewport_height",
                       "VK_KHR_shader_draw_parameters"}));
  core.shutdown();
}

TEST_F(FakeDevice, MissingCoreFunctionOrFailedCreateLeavesTheCoreEmpty)
{
  VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  // A core function this time, so init has to fail after the device was already created, and must
  // destroy that device before it clears its pointers.
  s.missingFunctions.insert("vkCmdCopyQueryPoolResults");
  VulkanDevice core;
  EXPECT_FALSE(core.init(&inst->st.instance, pd(), dci));
  EXPECT_EQ(core.device, VK_NULL_HANDLE);
  EXPECT_EQ(s.liveDevices, 0) << "the half-made device is destroyed";
  EXPECT_EQ(core.vkDestroyDevice, nullptr);
  s.missingFunctions.clear();
  s.results["vkCreateDevice"] = VK_ERROR_FEATURE_NOT_PRESENT;
  EXPECT_FALSE(core.init(&inst->st.instance, pd(), dci));
  // The logged text holds the call as it is written in init, so rewording that call changes this
  // string too.
  EXPECT_EQ(CheckCapture::logsWith(3, "vk_instance->vkCreateDevice(pd, &dci, nullptr, ptr(device)) returned "
                                      "VK_ERROR_FEATURE_NOT_PRESENT"),
    1);
}

TEST_F(FakeDevice, QueueGroupSharesObjectsAndMoves)
{
  VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  VulkanDevice core;
  ASSERT_TRUE(core.init(&inst->st.instance, pd(), dci));
  // Roles with the same family and index must share one queue object and fetch the handle once, so
  // gets is the number of different pairs. In the third row graphics and transfer are both (0, 0)
  // and compute is (1, 0), which makes two.
  struct
  {
    uint32_t fam[3], idx[3];
    bool cg, tc, tg;
    int gets;
  } cases[] = {{{0, 0, 0}, {0, 0, 0}, true, true, true, 1}, {{0, 0, 0}, {0, 1, 1}, false, true, false, 2},
    {{0, 1, 0}, {0, 0, 0}, false, false, true, 2}, {{0, 1, 2}, {0, 0, 0}, false, false, false, 3}};
  for (auto &c : cases)
  {
    // Emptied per row, so that the count covers this group's fetches alone.
    s.calls.clear();
    DeviceQueueGroup::Info info;
    for (int r = 0; r < 3; ++r)
      info.group[r] = {c.fam[r], c.idx[r], 64};
    DeviceQueueGroup g(core, info);
    EXPECT_EQ(s.callCount("vkGetDeviceQueue"), c.gets);
    EXPECT_EQ(g.get(QUEUE_COMPUTE) == g.get(QUEUE_GRAPHICS), c.cg);
    EXPECT_EQ(g.get(QUEUE_TRANSFER) == g.get(QUEUE_COMPUTE), c.tc);
    EXPECT_EQ(g.get(QUEUE_TRANSFER) == g.get(QUEUE_GRAPHICS), c.tg);
    EXPECT_EQ(g[QUEUE_TRANSFER].family, c.fam[2]);
    DeviceQueueGroup moved(std::move(g));
    // A move leaves null pointers behind, so the source no longer refers to the queues the new
    // group owns. The same is checked for move assignment into an empty group.
    EXPECT_EQ(g.get(QUEUE_GRAPHICS), nullptr);
    DeviceQueueGroup assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.get(QUEUE_TRANSFER), nullptr);
    EXPECT_EQ(assigned[QUEUE_COMPUTE].index, c.idx[1]);
  }
  core.shutdown();
}

namespace
{
struct LavapipeDevice : ::testing::Test
{
  // Done in SetUp because gtest does not run a test's body once SetUp has skipped or failed
  // fatally.
  void SetUp() override { VESTA_REQUIRE_VULKAN(); }
};
} // namespace

// Walks the real start-up order: instance, surface, physical device, queues, extension list,
// device, queue group. The teardown runs backwards.
TEST_F(LavapipeDevice, QueuesExtensionsAndCoreOnTheSoftwareDriver)
{
  vesta_gpu_test::ValidationOracle oracle;
  vesta_gpu_test::X11TestWindow window;
  ASSERT_TRUE(window.ok()) << "no X display (run under xvfb-run)";
  vesta_test::CheckCaptureHooks hooks;
  vk_test::TestInstance t;
  // The validation settings have to be filled in before bringUp creates the instance with them.
  oracle.writeSettings(t.settings);
  ASSERT_TRUE(t.bringUp());
  VkXlibSurfaceCreateInfoKHR sci = vk_struct<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
  sci.dpy = (Display *)window.display;
  sci.window = window.window;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  ASSERT_EQ(t.st.instance.vkCreateXlibSurfaceKHR(t.st.instance.instance, &sci, nullptr, &surface), VK_SUCCESS);

  std::vector<PhysicalDeviceSet> sets = collect_physical_devices(t.st.instance);
  ASSERT_FALSE(sets.empty());
  // A reference into sets: the extension names collected below point into this entry's records, so
  // sets has to stay unchanged until the device is created.
  const PhysicalDeviceSet &p = sets[0];
  CheckCapture::clear();
  hooks.install();
  DeviceQueueGroup::Info info;
  bool queuesOk = info.init(t.st.instance, p.device, surface, p.queueFamilyProperties);
  Tab<const char *> exts(midmem);
  uint32_t n = fill_device_extension_list(exts, get_enabled_device_extensions(nullptr), p.extensions);
  hooks.restore();
  // Checked only after the hooks are restored, because a failing ASSERT leaves the function at
  // once and would skip that call.
  ASSERT_TRUE(queuesOk);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: sharing graphics queue as compute queue"), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "Vulkan: sharing graphics queue as transfer queue"), 1);
  DeviceQueueCreateInfoList cis = build_queue_create_info(info, PRIORITIES);
  // Both other roles share the graphics queue here, so one family with one queue is requested.
  ASSERT_EQ(cis.count, 1u);
  EXPECT_EQ(cis.info[0].queueCount, 1u);
  ASSERT_TRUE(has_all_required_extension(exts.data(), n));

  VkDeviceCreateInfo dci = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  dci.queueCreateInfoCount = cis.count;
  dci.pQueueCreateInfos = cis.info;
  dci.enabledExtensionCount = n;
  dci.ppEnabledExtensionNames = exts.data();
  VulkanDevice core;
  ASSERT_TRUE(core.init(&t.st.instance, p.device, dci));
  EXPECT_TRUE(core.hasExtension<SwapchainKHR>());
  EXPECT_TRUE(device_has_all_required_extensions(core, nullptr));
  {
    // The inner block ends the group's life before the device it was made from is shut down.
    DeviceQueueGroup group(core, info);
    EXPECT_NE(group[QUEUE_GRAPHICS].handle, VK_NULL_HANDLE);
    EXPECT_EQ(group.get(QUEUE_TRANSFER), group.get(QUEUE_GRAPHICS));
  }
  core.shutdown();
  // The surface was created by hand from the instance, so it is destroyed by hand before the
  // instance goes.
  t.st.instance.vkDestroySurfaceKHR(t.st.instance.instance, surface, nullptr);
  t.release();
  // Asked last, so that messages raised while the device and the instance were being destroyed
  // count as well.
  oracle.expectClean();
}
