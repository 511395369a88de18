/*
 * Checks how the driver reports trouble: results of Vulkan calls, messages from the two debug
 * extensions, and the settings that suppress or select such messages. The tests need no device;
 * they call the checking functions and callbacks directly with made-up input. Where output
 * matters, the fixture's hooks collect log lines, failed asserts and fatals in CheckCapture, and
 * the test compares level and text. The suppressed ids, the assert switch and the last error live
 * in the global api_state, so the fixture resets the first two around each test.
 */
#include "api_state.h"
#include "vulkan_check.h"
#include <ioSys/dataBlock.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>
#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// Parses the text as a settings block and copies the resulting ids into a std::vector, which the
// tests can compare with a plain list.
std::vector<int32_t> ids_of(const char *text)
{
  DataBlock b;
  b.loadText(text, (int)strlen(text));
  Tab<int32_t> t = compile_supressed_message_set(&b);
  return std::vector<int32_t>(t.begin(), t.end());
}

struct Sinks : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    // The capture is static and may hold entries from an earlier test, which would upset the exact
    // counts below.
    CheckCapture::clear();
    hooks.install();
    api_state.suppressedMessageIds.clear();
    api_state.allowAssertOnValidationFail = false;
  }
  void TearDown() override
  {
    hooks.restore();
    api_state.suppressedMessageIds.clear();
    api_state.allowAssertOnValidationFail = false;
  }
  // Only the pointers are stored, so name and msg must outlive the returned struct; string
  // literals do. Fields not set here are zero or null.
  static VkDebugUtilsMessengerCallbackDataEXT data(int32_t id, const char *name = "VUID-x", const char *msg = "bad")
  {
    VkDebugUtilsMessengerCallbackDataEXT d = {};
    d.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    d.messageIdNumber = id;
    d.pMessageIdName = name;
    d.pMessage = msg;
    return d;
  }
};
} // namespace

TEST(SuppressedIds, FromTextAndRepeatedParameters)
{
  // Ids from the text list come before the single ones, and a repeated id is kept: 12 appears
  // twice.
  EXPECT_EQ(ids_of("ignoreMessageCodes:t=\"12,34\"; ignoreMessageCode:i=56; ignoreMessageCode:i=12"),
    (std::vector<int32_t>{12, 34, 56, 12}));
  // The empty piece after the last comma counts as id 0.
  EXPECT_EQ(ids_of("ignoreMessageCodes:t=\"12,\""), (std::vector<int32_t>{12, 0}));
  // Leading blanks are skipped and a number ends at the first other character, so " 7x" gives 7
  // and the empty middle piece gives 0.
  EXPECT_EQ(ids_of("ignoreMessageCodes:t=\" 7x,,-3\""), (std::vector<int32_t>{7, 0, -3}));
  // Wholly empty text gives no ids, not a single 0.
  EXPECT_EQ(ids_of("ignoreMessageCodes:t=\"\""), (std::vector<int32_t>{}));
  EXPECT_EQ(ids_of("ignoreMessageCode:i=-1"), (std::vector<int32_t>{-1}));
  EXPECT_TRUE(compile_supressed_message_set(nullptr).empty());
}

TEST_F(Sinks, CheckResultLogsByKind)
{
  // VK_INCOMPLETE is a normal answer of count-then-fill calls: it is remembered as the last error
  // but not logged.
  EXPECT_EQ(vulkan_check_result(VK_INCOMPLETE, "vkFoo()", "f.cpp", 7), VK_INCOMPLETE);
  EXPECT_TRUE(CheckCapture::logs.empty());
  EXPECT_EQ(api_state.lastError, VK_INCOMPLETE);
  EXPECT_EQ(vulkan_check_result(VK_SUBOPTIMAL_KHR, "vkQueuePresentKHR(q, &pi)", "f.cpp", 8), VK_SUBOPTIMAL_KHR);
  EXPECT_EQ(vulkan_check_result(VK_ERROR_DEVICE_LOST, "vkQueueSubmit(...)", "f.cpp", 9), VK_ERROR_DEVICE_LOST);
  // A code without a known name is printed as unsigned 32-bit: 4294967296 - 13 = 4294967283.
  EXPECT_EQ(vulkan_check_result((VkResult)-13, "vkBar()", "f.cpp", 10), (VkResult)-13);
  EXPECT_EQ(vulkan_check_result(VK_ERROR_OUT_OF_POOL_MEMORY, "vkAllocateDescriptorSets()", "g.cpp", 11),
    VK_ERROR_OUT_OF_POOL_MEMORY);
  ASSERT_EQ(CheckCapture::logs.size(), 4u);
  EXPECT_EQ(CheckCapture::logs[0], (std::pair<int, std::string>{3, "vkQueuePresentKHR(q, &pi) returned unknown return code "
                                                                    "1000001003, f.cpp 8"}));
  EXPECT_EQ(CheckCapture::logs[1].second, "vkQueueSubmit(...) returned VK_ERROR_DEVICE_LOST, f.cpp 9");
  EXPECT_EQ(CheckCapture::logs[2].second, "vkBar() returned unknown return code 4294967283, f.cpp 10");
  // The KHR name is an alias with the same value, so the printed name differs from the one passed
  // in.
  EXPECT_EQ(CheckCapture::logs[3].second, "vkAllocateDescriptorSets() returned VK_ERROR_OUT_OF_POOL_MEMORY_KHR, g.cpp 11");
  EXPECT_EQ(api_state.lastError, VK_ERROR_OUT_OF_POOL_MEMORY);
  // Success overwrites the stored value too: it is the last result, not the last failure.
  vulkan_check_result(VK_SUCCESS, "x", "f", 1);
  EXPECT_EQ(api_state.lastError, VK_SUCCESS);
}

TEST_F(Sinks, ExitOnFailDumpsTheWorkThenStops)
{
  // Static so that the lambdas below can reach it without a capture; cleared because it would
  // survive a repeated run.
  static std::vector<std::string> order;
  order.clear();
  recorded_work_dump_hooks.reportAliveObjects = [] { order.push_back("alive"); };
  recorded_work_dump_hooks.keptWorkCount = [] { return 2u; };
  recorded_work_dump_hooks.dumpKeptWork = [](uint32_t i) { order.push_back("kept" + std::to_string(i)); };
  recorded_work_dump_hooks.dumpCurrentWork = [] { order.push_back("current"); };
  // Named, because the fatal text is made from the expression as written: "failing() failed".
  auto failing = [] { return VK_ERROR_INITIALIZATION_FAILED; };
  EXPECT_TRUE(VULKAN_EXIT_ON_FAIL(failing()));
  // The hooks are global and are put back to their defaults before the checks.
  recorded_work_dump_hooks = RecordedWorkDumpHooks();
  // With two kept works the dump goes from index 1 down to 0 and ends with the current one, all
  // after the list of live objects.
  EXPECT_EQ(order, (std::vector<std::string>{"alive", "kept1", "kept0", "current"}));
  EXPECT_EQ(CheckCapture::logsWith(3, "RenderWork commands for batch -2"), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "RenderWork commands for batch -1"), 1);
  EXPECT_EQ(CheckCapture::logsWith(3, "RenderWork commands for current batch"), 1);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "failing() failed");
  auto fine = [] { return VK_SUCCESS; };
  EXPECT_FALSE(VULKAN_EXIT_ON_FAIL(fine()));
  EXPECT_EQ(CheckCapture::fatals.size(), 1u);
}

TEST_F(Sinks, ReportCallbackLevelsAndFilter)
{
  api_state.suppressedMessageIds.push_back(99);
  // The first two rows set two flags each and pin which wins: error over warning, and performance
  // warning over plain warning. Only errors are logged at level 1.
  struct
  {
    VkDebugReportFlagsEXT flags;
    int level;
    const char *prefix;
  } cases[] = {{VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT, 1, "Vulkan: Error: "},
    {VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT, 3, "Vulkan: Perf Warning: "},
    {VK_DEBUG_REPORT_WARNING_BIT_EXT, 3, "Vulkan: Warning: "}, {VK_DEBUG_REPORT_DEBUG_BIT_EXT, 3, "Vulkan: Debug: "},
    {VK_DEBUG_REPORT_INFORMATION_BIT_EXT, 3, "Vulkan: Info: "}};
  for (auto &c : cases)
  {
    CheckCapture::clear();
    // VK_FALSE tells Vulkan to go on with the call that caused the message.
    EXPECT_EQ(ApiState::msgCallback(c.flags, VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_EXT, 0xAB, 3, 42, "Validation", "text", nullptr),
      VK_FALSE);
    ASSERT_EQ(CheckCapture::logs.size(), 1u);
    EXPECT_EQ(CheckCapture::logs[0].first, c.level);
    EXPECT_EQ(CheckCapture::logs[0].second,
      std::string(c.prefix) + "(objectType=10, object=0xAB, location=3, errorCode=42) Validation: text");
    CheckCapture::clear();
    // The same message under the suppressed id 99 must leave no trace, whatever its severity.
    ApiState::msgCallback(c.flags, VK_DEBUG_REPORT_OBJECT_TYPE_IMAGE_EXT, 0xAB, 3, 99, "Validation", "text", nullptr);
    EXPECT_TRUE(CheckCapture::logs.empty());
  }
}

TEST_F(Sinks, ReportErrorsAssertOnlyForObjectsAboveThePhysicalDevice)
{
  api_state.allowAssertOnValidationFail = true;
  // An instance has object type 1 and a device type 3. The first is only logged, even with asserts
  // switched on.
  ApiState::msgCallback(VK_DEBUG_REPORT_ERROR_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_INSTANCE_EXT, 1, 0, 5, "L", "m", nullptr);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_EQ(CheckCapture::logsWith(1, "Vulkan: Error: (objectType=1"), 1);
  ApiState::msgCallback(VK_DEBUG_REPORT_ERROR_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_DEVICE_EXT, 1, 0, 5, "L", "m", nullptr);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "0");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "Vulkan: Error: (objectType=3, object=0x1, location=0, errorCode=5) L: m");
}

TEST_F(Sinks, MessengerCallbackCases)
{
  EXPECT_EQ(ApiState::msgCallback2(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 2, nullptr, nullptr), VK_FALSE);
  EXPECT_EQ(CheckCapture::logsWith(1, "VK_EXT_debug_utils error: pCallbackData was nullptr!"), 1);

  // Pins the less obvious rows: a general error drops to level 3, type 6 (validation and
  // performance together) is named validation, and unknown severity and type bits read as a
  // validation error but at level 3.
  struct
  {
    VkDebugUtilsMessageSeverityFlagBitsEXT sev;
    VkDebugUtilsMessageTypeFlagsEXT type;
    int level;
    const char *text;
  } cases[] = {
    {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 2, 1, "Vulkan: Validation: Error: VUID-x (7): bad"},
    {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 4, 1, "Vulkan: Performance: Error: VUID-x (7): bad"},
    {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 1, 3, "Vulkan: General: Error: VUID-x (7): bad"},
    {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, 2, 3, "Vulkan: Validation: Warning: VUID-x (7): bad"},
    {VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, 6, 3, "Vulkan: Validation: Info: VUID-x (7): bad"},
    {VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, 4, 3, "Vulkan: Performance: Verbose: VUID-x (7): bad"},
    {(VkDebugUtilsMessageSeverityFlagBitsEXT)0x2, 8, 3, "Vulkan: Validation: Error: VUID-x (7): bad"},
  };
  for (auto &c : cases)
  {
    CheckCapture::clear();
    auto d = data(7);
    ApiState::msgCallback2(c.sev, c.type, &d, nullptr);
    ASSERT_EQ(CheckCapture::logs.size(), 1u) << c.text;
    EXPECT_EQ(CheckCapture::logs[0], (std::pair<int, std::string>{c.level, c.text}));
  }
  // Validation errors become failed checks when asked for; other kinds stay log lines.
  api_state.allowAssertOnValidationFail = true;
  CheckCapture::clear();
  // The id is printed as unsigned, so -5 appears as 4294967291.
  auto d = data(-5, "VUID-y", "oops");
  ApiState::msgCallback2(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 2, &d, nullptr);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "!\"VULKAN VALIDATION FAILED\"");
  EXPECT_EQ(CheckCapture::asserts[0].msg, "Vulkan: Validation: Error: VUID-y (4294967291): oops");
  // The failed check replaces the log line; the message is not reported twice.
  EXPECT_TRUE(CheckCapture::logs.empty());
  // Suppression compares the signed id and comes before the assert, so the count stays at 1.
  api_state.suppressedMessageIds.push_back(-5);
  ApiState::msgCallback2(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 2, &d, nullptr);
  EXPECT_EQ(CheckCapture::asserts.size(), 1u);
}

TEST(SinkMasks, ByDebugLevel)
{
  // Levels add up. In the report flags level 1 has errors (0x8), 2 adds warnings (0x2), 3
  // performance (0x4), 4 information (0x1) and 5 debug (0x10). Level 9 gives the same as 5.
  struct
  {
    int level;
    uint32_t report, severity, types;
  } cases[] = {{1, 0x8, 0x1000, 0x2}, {2, 0xA, 0x1100, 0x2}, {3, 0xE, 0x1100, 0x6}, {4, 0xF, 0x1110, 0x6},
    {5, 0x1F, 0x1111, 0x7}, {9, 0x1F, 0x1111, 0x7}};
  for (auto &c : cases)
  {
    VkDebugUtilsMessageSeverityFlagsEXT sev = 0;
    VkDebugUtilsMessageTypeFlagsEXT types = 0;
    debug_utils_masks(c.level, sev, types);
    EXPECT_EQ(debug_report_flags(c.level), c.report) << c.level;
    EXPECT_EQ(sev, c.severity) << c.level;
    EXPECT_EQ(types, c.types) << c.level;
    EXPECT_EQ(types & ~7u, 0u) << "only defined message type bits";
  }
}
