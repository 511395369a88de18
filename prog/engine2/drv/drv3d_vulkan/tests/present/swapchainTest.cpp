// The swapchain: its state machine and choices as tables, then real frames on the software driver in the
// driver's own window with the validation layer, and the failure paths through shimmed entry points.
#include "presentTestEnv.h"
#include "screen_update.h"
#include <vestaTest/checkCapture.h>
#include <stdio.h>

using namespace drv3d_vulkan;
using namespace vk_present_test;
using vesta_test::CheckCapture;

namespace
{
using S = Swapchain;

// The enum values double as row and column indices, so the table only holds while the six states
// keep their order. A pair such as 0 -> 2 must be reported exactly once, while 5 -> 4 must not be
// reported at all. In both cases the state must have changed afterwards.
TEST(SwapchainStates, EveryChangeIsAllowedOrReportedExactlyAsListed)
{
  // rows: from, columns: to (INITIAL, HEADLESS, DELAYED, EARLY, PRESENT, PRE_PRESENT)
  const bool allowed[6][6] = {
    {0, 1, 0, 0, 0, 0}, // INITIAL
    {1, 1, 1, 1, 0, 0}, // HEADLESS
    {0, 1, 0, 0, 0, 1}, // DELAYED_ACQUIRE
    {0, 1, 0, 0, 0, 1}, // EARLY_ACQUIRE
    {0, 1, 1, 1, 0, 0}, // PRESENT
    {0, 1, 0, 0, 1, 0}, // PRE_PRESENT
  };
  vesta_test::CheckCaptureHooks hooks;
  hooks.install();
  for (uint32_t from = 0; from < 6; ++from)
    for (uint32_t to = 0; to < 6; ++to)
    {
      if (to == S::SWP_HEADLESS)
        continue; // entering headless makes a buffer; covered on the device below
      // A new object for each pair, with the state written directly, tests one change without
      // having to reach the starting state through legal steps.
      S sc;
      sc.currentState = (S::SwapStateId)from;
      CheckCapture::clear();
      sc.changeSwapState((S::SwapStateId)to);
      const std::string bad = "vulkan: swapchain: bad state change " + std::to_string(from) + " -> " + std::to_string(to);
      // Only the exact message for this pair is counted, so another check failing during the
      // change does not hide or fake a report, and a double report fails as well.
      int reported = 0;
      for (const CheckCapture::Assertion &a : CheckCapture::asserts)
        reported += a.msg == bad;
      EXPECT_EQ(reported, allowed[from][to] ? 0 : 1) << from << " -> " << to;
      EXPECT_EQ(sc.getState(), (S::SwapStateId)to) << "the change takes place anyway";
    }
  hooks.restore();
}

TEST(SwapchainChoices, PresentModeFallbackRows)
{
  using V = std::vector<VkPresentModeKHR>;
  const VkPresentModeKHR I = VK_PRESENT_MODE_IMMEDIATE_KHR, M = VK_PRESENT_MODE_MAILBOX_KHR, F = VK_PRESENT_MODE_FIFO_KHR,
                         R = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
  struct Row
  {
    V supported;
    VkPresentModeKHR requested, expected;
  } rows[] = {
    {{I, M}, F, F},    // FIFO is always taken as asked
    {{}, I, F},        // nothing listed
    {{F, I}, M, I},    // MAILBOX falls back to IMMEDIATE
    {{F, I}, R, I},    // FIFO_RELAXED falls back to MAILBOX, then IMMEDIATE
    {{F}, I, F},       // IMMEDIATE with only FIFO
    {{F, R, M}, I, M}, // IMMEDIATE prefers MAILBOX
    {{F, R}, I, R},
    {{F, R}, M, R},
    {{F, M}, R, M},
    {{I, R}, R, R}, // supported as asked
  };
  // Each row runs the whole fallback chain: a supported request is returned as it is, otherwise
  // the alternatives are tried in the order for that mode, with FIFO as the last resort even when
  // the list is empty.
  for (const Row &r : rows)
    EXPECT_EQ(S::selectPresentMode(r.supported, r.requested), r.expected) << r.requested;

  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  // The value of this mode is 1000111000, far beyond the four core modes numbered 0 to 3, so it
  // must be caught before it can index the fallback table. FIFO comes back although the list {I,
  // M} does not contain it.
  EXPECT_EQ(S::selectPresentMode({I, M}, VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR), F);
  hooks.restore();
  // A fatal assertion is needed here because element 0 is read right after it.
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].cond, "requested < array_size(bestPresentModeMatch)");
  EXPECT_EQ(CheckCapture::asserts[0].msg,
    "Vulkan: selectPresentMode(..., 'requested' = 1000111000) is a mode that is not fully supported!");
}

// Adaptive vsync counts only together with vsync: alone it still gives IMMEDIATE, and both
// together give FIFO_RELAXED.
TEST(SwapchainChoices, RequestedPresentModeFromSettings)
{
  struct Row
  {
    const char *text;
    VkPresentModeKHR mode;
  } rows[] = {
    {"", VK_PRESENT_MODE_IMMEDIATE_KHR},
    {"video{vsync:b=yes;}", VK_PRESENT_MODE_FIFO_KHR},
    {"video{adaptive_vsync:b=yes;}", VK_PRESENT_MODE_IMMEDIATE_KHR},
    {"video{vsync:b=yes; adaptive_vsync:b=yes;}", VK_PRESENT_MODE_FIFO_RELAXED_KHR},
  };
  VestaSettingsBlkHolder holder;
  for (const Row &r : rows)
  {
    // Clearing first keeps the rows independent. If vsync from the second row were still set when
    // the third is read, the third would look like the fourth and expect the wrong mode.
    get_settings_blk()->clearData();
    get_settings_blk()->loadText(r.text, (int)strlen(r.text));
    SwapchainMode m;
    // No row expects MAILBOX, so a call that left the field untouched would fail in every row.
    m.presentMode = VK_PRESENT_MODE_MAILBOX_KHR;
    m.setPresentModeFromConfig();
    EXPECT_EQ(m.presentMode, r.mode) << r.text;
  }
  get_settings_blk()->clearData();
}

// Builds a format from its index in the driver's format table plus the sRGB flag, the two things
// that the tests on format choice vary.
FormatStore row(uint32_t index, bool srgb = false)
{
  FormatStore f;
  f.setIndex(index);
  f.isSrgb = srgb;
  return f;
}

// Apart from plain row 0, which wins outright, the highest score is taken: bytes per pixel, less
// 16 for a float format and less 32 for an sRGB one. The third case compares 8 - 16 = -8 with 4 -
// 32 = -28. Row 0 with the sRGB flag gets no special treatment, as the second and third cases
// show.
TEST(SwapchainChoices, PresentFormatPrefersRowZeroThenTheWidestPlainFormat)
{
  struct Case
  {
    std::vector<FormatStore> list;
    uint8_t expected;
  };
  const FormatStore bgra = row(0), bgraSrgb = row(0, true), f16 = row(4), unorm16 = row(3);
  const Case cases[] = {
    {{f16, bgra, unorm16}, bgra.asByte()},      // row 0 always wins
    {{bgraSrgb, unorm16}, unorm16.asByte()},    // sRGB loses 32
    {{f16, bgraSrgb}, f16.asByte()},            // a float format still beats an sRGB one: 8 - 16 > 4 - 32
    {{row(2), row(1)}, row(2).asByte()},        // equal scores: the first wins
  };
  for (const Case &c : cases)
    EXPECT_EQ(S::selectPresentFormat(c.list).asByte(), c.expected);
}

TEST(SwapchainChoices, CopyRegionsOfColourAndDepthRows)
{
  const VkExtent3D base = {64, 32, 4};
  // The arguments after the format are mip 3, first layer 2 and 5 layers. Each side of the base is
  // shifted down by the mip: 64 >> 3 = 8, 32 >> 3 = 4, and 4 >> 3 = 0, which is raised to 1
  // because Vulkan does not accept an extent of zero.
  VkBufferImageCopy c = make_copy_info(row(0), 3, 2, 5, base, 4096);
  EXPECT_EQ(c.bufferOffset, 4096u);
  // In Vulkan a row length of zero means the buffer rows are tightly packed to the image extent.
  EXPECT_EQ(c.bufferRowLength, 0u);
  EXPECT_EQ(c.imageSubresource.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT);
  EXPECT_EQ(c.imageSubresource.mipLevel, 3u);
  EXPECT_EQ(c.imageSubresource.baseArrayLayer, 2u);
  EXPECT_EQ(c.imageSubresource.layerCount, 5u);
  EXPECT_EQ(c.imageExtent.width, 8u);
  EXPECT_EQ(c.imageExtent.height, 4u);
  EXPECT_EQ(c.imageExtent.depth, 1u); // never below one
  // The aspect follows from the format: row 37 has depth alone, while row 39 carries stencil too
  // and needs both bits.
  EXPECT_EQ(make_copy_info(row(37), 0, 0, 1, base, 0).imageSubresource.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT);
  EXPECT_EQ(make_copy_info(row(39), 0, 0, 1, base, 0).imageSubresource.aspectMask,
    (VkImageAspectFlags)(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
}

// Writes to stderr because that is the stream a GoogleTest death test matches its pattern against.
// The handler just prints and returns; the exit with code 1 comes from the code that called it.
bool print_fatal(const char *msg, const char *, const char *, int)
{
  fprintf(stderr, "%s\n", msg);
  return true;
}

TEST(SwapchainErrors, SurfaceLostIsFatal)
{
  // The statement runs in a child process, so replacing the global fatal handler there does not
  // reach the other tests.
  EXPECT_EXIT(
    {
      vgs_fatal_handler = &print_fatal;
      S sc;
      sc.checkVkSwapchainError(VK_ERROR_SURFACE_LOST_KHR, "vkAcquireNextImageKHR");
    },
    testing::ExitedWithCode(1), "vulkan: vkAcquireNextImageKHR = VK_ERROR_SURFACE_LOST_KHR, unrecoverable state");
}

// Only VK_SUCCESS lets the caller carry on. Out of date and suboptimal return false with a debug
// line, as the swapchain can be recreated; a lost device is fatal. With the hooks installed the
// fatal is recorded instead of ending the process, so the return value after it can be checked
// too.
TEST(SwapchainErrors, ResultRules)
{
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  S sc;
  EXPECT_TRUE(sc.checkVkSwapchainError(VK_SUCCESS, "vkQueuePresent"));
  EXPECT_FALSE(sc.checkVkSwapchainError(VK_ERROR_OUT_OF_DATE_KHR, "vkQueuePresent"));
  EXPECT_FALSE(sc.checkVkSwapchainError(VK_SUBOPTIMAL_KHR, "vkAcquireNextImageKHR"));
  // Checked before the device-lost call, to show that the three results above raised no fatal of
  // their own.
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_FALSE(sc.checkVkSwapchainError(VK_ERROR_DEVICE_LOST, "vkQueuePresent"));
  hooks.restore();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG,
              "vulkan: vkQueuePresent = VK_ERROR_OUT_OF_DATE_KHR, attempting to recreate swapchain"),
    1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG,
              "vulkan: vkAcquireNextImageKHR = VK_SUBOPTIMAL_KHR, attempting to recreate swapchain"),
    1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "rc returned VK_ERROR_DEVICE_LOST"), 1);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "vulkan: vkQueuePresent failed, can't continue");
}

// Shims over the driver's entry points: the real call underneath (seen by the validation layer), then an
// answer of the test's choosing.
struct Shims
{
  static inline PFN_vkAcquireNextImageKHR realAcquire = nullptr;
  static inline VkResult acquireAnswer = VK_SUCCESS;
  // When false, the driver is not called: no image is acquired, the semaphore is never signalled
  // and the image index is left unwritten. Use it only with an error answer, since the default
  // result is still VK_SUCCESS.
  static inline bool acquireCallsReal = true;
  static inline int acquireCalls = 0;
  static VKAPI_ATTR VkResult VKAPI_CALL acquire(VkDevice d, VkSwapchainKHR s, uint64_t t, VkSemaphore sem, VkFence f, uint32_t *i)
  {
    ++acquireCalls;
    VkResult r = acquireCallsReal ? realAcquire(d, s, t, sem, f, i) : VK_SUCCESS;
    // The answer replaces the result after the real call has run, so with VK_SUBOPTIMAL_KHR an
    // image really was acquired and its semaphore will signal, just as with a real suboptimal
    // result.
    if (acquireAnswer != VK_SUCCESS)
    {
      r = acquireAnswer;
      acquireAnswer = VK_SUCCESS; // once
    }
    return r;
  }

  static inline PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR realCaps = nullptr;
  static inline bool zeroExtent = false, undefinedExtent = false;
  static VKAPI_ATTR VkResult VKAPI_CALL caps(VkPhysicalDevice pd, VkSurfaceKHR s, VkSurfaceCapabilitiesKHR *out)
  {
    // The real query fills the whole structure and only currentExtent is overwritten, so the
    // minimum and maximum extents remain those of the real window.
    VkResult r = realCaps(pd, s, out);
    if (zeroExtent)
      out->currentExtent = {0, 0};
    // In Vulkan, all bits set in both sides means the surface has no size of its own and takes
    // whatever extent the swapchain is created with.
    if (undefinedExtent)
      out->currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    return r;
  }

  static inline PFN_vkGetPhysicalDeviceSurfaceFormatsKHR realFormats = nullptr;
  static inline bool anyFormat = false;
  static VKAPI_ATTR VkResult VKAPI_CALL formats(VkPhysicalDevice pd, VkSurfaceKHR s, uint32_t *count, VkSurfaceFormatKHR *out)
  {
    if (!anyFormat)
      return realFormats(pd, s, count, out);
    // Follows the usual two-call pattern: with a null array only the count is returned, then the
    // entry is written. A single VK_FORMAT_UNDEFINED entry stands for a surface without a
    // preferred format.
    if (out && *count)
      out[0] = {VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    *count = 1;
    return VK_SUCCESS;
  }

  // Needs function tables that are already loaded and not yet shimmed. A second call on the same
  // tables would save the shim as the real function, and the shim would then call itself without
  // end. The switches are static and outlive a test, so they are reset here for each one.
  static void install(Device &dev)
  {
    realAcquire = dev.device.vkAcquireNextImageKHR;
    dev.device.vkAcquireNextImageKHR = &acquire;
    realCaps = api_state.instance.vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    api_state.instance.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &caps;
    realFormats = api_state.instance.vkGetPhysicalDeviceSurfaceFormatsKHR;
    api_state.instance.vkGetPhysicalDeviceSurfaceFormatsKHR = &formats;
    acquireAnswer = VK_SUCCESS;
    acquireCallsReal = true;
    acquireCalls = 0;
    zeroExtent = undefinedExtent = anyFormat = false;
  }
};

constexpr int W = 160, H = 120;
// The components are multiples of 1/255 to make the pixel checks exact: 0.2 * 255 = 51 = 0x33 and
// 0.6 * 255 = 153 = 0x99.
const VkClearColorValue RED_ISH = {{1.f, 0.2f, 0.6f, 1.f}}; // 0xFF3399
const VkClearColorValue GREEN = {{0.f, 1.f, 0.f, 1.f}};

// Gives each test a window of W by H, a device with shimmed entry points and an optional capture
// of logs and checks. Swapchain::init is left to the test, so that it can pick the mode and set
// the shims first.
struct LavapipeSwapchain : ::testing::Test
{
  PresentEnv env;
  vesta_test::CheckCaptureHooks hooks;
  // Remembers an open capture, so that TearDown can restore the hooks when an ASSERT leaves a test
  // between capture() and release().
  bool hooked = false;

  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
    ASSERT_TRUE(env.up(W, H));
    Shims::install(env.dev);
  }
  // GoogleTest runs this after a skip or a failed SetUp too, so env.down() must cope with an
  // environment that never came up. The validation result is read last in order to include
  // messages raised while the device is taken down.
  void TearDown() override
  {
    if (hooked)
      hooks.restore();
    env.down();
    env.oracle.expectClean();
  }
  // Captures logs and failed checks; validation messages then arrive as captured checks too.
  void capture()
  {
    // Cleared at the start, not at the end, so the counts cover this capture alone and stay
    // readable after release().
    CheckCapture::clear();
    hooks.install();
    hooked = true;
  }
  // Turns each captured check into a test failure, because while the hooks are in place a failed
  // check or validation message would otherwise pass unnoticed. Recorded fatals are not reported
  // here; a test that expects or excludes them must look at CheckCapture::fatals itself.
  void release()
  {
    hooks.restore();
    hooked = false;
    for (const CheckCapture::Assertion &a : CheckCapture::asserts)
      ADD_FAILURE() << "failed check: " << a.cond << " " << a.msg;
  }
  Swapchain &sc() { return env.dev.swapchain; }
};

// init() alone leaves the swapchain headless with an offscreen buffer as target. The running
// frames then create the real swapchain and settle in the early-acquire state.
TEST_F(LavapipeSwapchain, FramesRenderStraightIntoTheSwapImageAndReachTheWindow)
{
  ASSERT_TRUE(sc().init(env.windowMode()));
  EXPECT_EQ(sc().getState(), S::SWP_HEADLESS);
  ASSERT_NE(sc().offscreenBuffer, nullptr);
  EXPECT_EQ(sc().offscreenBuffer->desc.createInfo.usage, 0x17u);
  EXPECT_STREQ(sc().offscreenBuffer->getDebugName(), "swapchain-offscreen-buffer");
  int presented = 0;
  for (int i = 0; i < 8; ++i)
    presented += env.runFrame(RED_ISH);
  EXPECT_EQ(presented, 8);
  // Same extent, no sRGB: the offscreen buffer was dropped and frames go straight to the swap image.
  EXPECT_EQ(sc().getState(), S::SWP_EARLY_ACQUIRE);
  EXPECT_EQ(sc().offscreenBuffer, nullptr);
  ASSERT_GE(sc().swapImages.size(), 2u);
  EXPECT_STREQ(sc().swapImages[1]->getDebugName(), "swapchainImage1");
  // Swap images belong to the VkSwapchainKHR and are destroyed with it, so the driver's wrapper
  // must not free them.
  EXPECT_FALSE(sc().swapImages[0]->isManaged());
  // Presents are queued, so the device has to finish them before the window's content can be
  // compared.
  env.waitIdle();
  EXPECT_EQ(window_pixel(W / 2, H / 2, 0xFF3399), 0xFF3399u);
}

TEST_F(LavapipeSwapchain, SrgbModeKeepsTheOffscreenBufferAndBlitsIt)
{
  SwapchainMode m = env.windowMode();
  m.enableSrgb = 1;
  ASSERT_TRUE(sc().init(m));
  // The mutable flag is what allows views of another format, such as the sRGB twin, on the same
  // image.
  EXPECT_EQ(sc().offscreenBuffer->desc.createInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT,
    (VkImageCreateFlags)VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(env.runFrame(GREEN));
  // Frames are drawn to the offscreen buffer and the swap image is needed only for the final blit,
  // hence the delayed acquire in place of the early one.
  EXPECT_EQ(sc().getState(), S::SWP_DELAYED_ACQUIRE);
  EXPECT_NE(sc().offscreenBuffer, nullptr);
  EXPECT_EQ(sc().getColorTarget(), sc().offscreenBuffer);
  env.waitIdle();
  EXPECT_EQ(window_pixel(3, 3, 0x00FF00), 0x00FF00u);
}

TEST_F(LavapipeSwapchain, AnotherRequestedExtentPresentsThroughAScalingBlit)
{
  SwapchainMode m = env.windowMode();
  m.extent = {W / 2, H / 2};
  ASSERT_TRUE(sc().init(m));
  capture();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(env.runFrame(RED_ISH));
  release();
  // Three frames were presented but the warning is expected once, so it must not be repeated per
  // frame.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "vulkan: swapchain: presenting with scaling blit from [80,60] to [160,120]"), 1);
  EXPECT_EQ(sc().getState(), S::SWP_DELAYED_ACQUIRE);
  env.waitIdle();
  // The last pixel of the window lies outside the 80 by 60 area that an unscaled copy would fill.
  EXPECT_EQ(window_pixel(W - 1, H - 1, 0xFF3399), 0xFF3399u);
}

// A suboptimal result still hands over an image, which has to be presented to give it back. Only
// after that does the swapchain go headless, and a later frame builds a new one.
TEST_F(LavapipeSwapchain, SuboptimalAcquireStillPresentsThatImageThenRecreates)
{
  ASSERT_TRUE(sc().init(env.windowMode()));
  EXPECT_TRUE(env.runFrame(GREEN));
  VkSwapchainKHR first = sc().handle;
  // Armed after the first frame, so that it hits a swapchain already in use and the saved handle
  // is there to compare with.
  Shims::acquireAnswer = VK_SUBOPTIMAL_KHR;
  capture();
  EXPECT_TRUE(env.runFrame(GREEN)) << "the suboptimal image is presented";
  release();
  EXPECT_EQ(sc().getState(), S::SWP_HEADLESS);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vkAcquireNextImageKHR = VK_SUBOPTIMAL_KHR, attempting to recreate swapchain"), 1);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(env.runFrame(RED_ISH));
  EXPECT_NE(sc().handle, first);
  EXPECT_EQ(sc().getState(), S::SWP_EARLY_ACQUIRE);
  env.waitIdle();
  EXPECT_EQ(window_pixel(1, 1, 0xFF3399), 0xFF3399u);
}

TEST_F(LavapipeSwapchain, OutOfDateAcquireRunsHeadlessForAFrameAndRecovers)
{
  ASSERT_TRUE(sc().init(env.windowMode()));
  EXPECT_TRUE(env.runFrame(GREEN));
  Shims::acquireAnswer = VK_ERROR_OUT_OF_DATE_KHR;
  Shims::acquireCallsReal = false; // nothing was acquired, nothing signals
  capture();
  EXPECT_FALSE(env.runFrame(GREEN));
  release();
  // The answer resets itself after one acquire but this switch does not. Left off, the next
  // acquire would report success without an image.
  Shims::acquireCallsReal = true;
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: vkAcquireNextImageKHR = VK_ERROR_OUT_OF_DATE_KHR"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: swapchain: running headlessly"), 1);
  EXPECT_TRUE(env.runFrame(RED_ISH));
  EXPECT_TRUE(env.runFrame(RED_ISH));
  env.waitIdle();
  EXPECT_EQ(window_pixel(5, 5, 0xFF3399), 0xFF3399u);
}

TEST_F(LavapipeSwapchain, ZeroSizedSurfaceStaysHeadlessUntilRestored)
{
  ASSERT_TRUE(sc().init(env.windowMode()));
  // Set after init() because the swapchain itself is only created when a frame runs; each of the
  // three frames meets the zero size. Vulkan forbids a swapchain of zero extent, so the handle
  // must stay null without this counting as a fatal error.
  Shims::zeroExtent = true;
  capture();
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(env.runFrame(GREEN));
  release();
  EXPECT_EQ(sc().getState(), S::SWP_HEADLESS);
  EXPECT_EQ(sc().handle, VK_NULL_HANDLE);
  EXPECT_TRUE(CheckCapture::fatals.empty());
  Shims::zeroExtent = false;
  EXPECT_TRUE(env.runFrame(GREEN));
  EXPECT_NE(sc().handle, VK_NULL_HANDLE);
}

TEST_F(LavapipeSwapchain, UndefinedCurrentExtentTakesTheRequestClampedToTheLimits)
{
  // The real limits are the window's size; a far larger request is clamped down to it.
  SwapchainMode m = env.windowMode();
  m.extent = {10000, 10000};
  ASSERT_TRUE(sc().init(m));
  // The surface now dictates no size, so the 10000 by 10000 request is used and limited to the
  // maximum extent, giving 160 by 120.
  Shims::undefinedExtent = true;
  env.runFrame(GREEN);
  ASSERT_FALSE(sc().swapImages.empty());
  EXPECT_EQ(sc().swapImages[0]->desc.createInfo.extent.width, (uint32_t)W);
  EXPECT_EQ(sc().swapImages[0]->desc.createInfo.extent.height, (uint32_t)H);
}

TEST_F(LavapipeSwapchain, SurfaceOfferingAnyFormatGetsRowZero)
{
  Shims::anyFormat = true;
  // Set by hand in place of init(), as this test needs only the format query and no frames. The
  // default mode is put back at the end, before the environment is taken down.
  sc().activeMode = env.windowMode();
  std::vector<FormatStore> list = sc().queryPresentFormats();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].asByte(), 0u);
  EXPECT_EQ(S::selectPresentFormat(list).asVkFormat(), VK_FORMAT_B8G8R8A8_UNORM);
  sc().activeMode = SwapchainMode();
}

TEST_F(LavapipeSwapchain, ResizedWindowIsFollowedByANewSwapchain)
{
  ASSERT_TRUE(sc().init(env.windowMode()));
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(env.runFrame(GREEN));
  XResizeWindow(x11.rootDisplay, x11.window, 200, 150);
  // XResizeWindow only queues a request. XSync sends it and waits for the server to process it, so
  // the frames below meet the new size.
  XSync(x11.rootDisplay, False);
  capture();
  // The results are not checked, since a frame may go unpresented while the swapchain is being
  // replaced, depending on the driver's answer.
  for (int i = 0; i < 6; ++i)
    env.runFrame(RED_ISH);
  release();
  // Mesa's X11 surface answers the acquire with VK_SUBOPTIMAL_KHR; another driver may say out of date.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "= VK_SUBOPTIMAL_KHR, attempting to recreate swapchain") +
              CheckCapture::logsWith(LOGLEVEL_DEBUG, "= VK_ERROR_OUT_OF_DATE_KHR, attempting to recreate swapchain"),
    1);
  // Whatever the driver answered (out of date or suboptimal), the swapchain now has the window's new size
  // and the frame of the requested size is scaled into it.
  ASSERT_FALSE(sc().swapImages.empty());
  EXPECT_EQ(sc().swapImages[0]->desc.createInfo.extent.width, 200u);
  EXPECT_EQ(sc().swapImages[0]->desc.createInfo.extent.height, 150u);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "presenting with scaling blit from [160,120] to [200,150]"), 1);
  EXPECT_EQ(sc().getState(), S::SWP_DELAYED_ACQUIRE);
  env.waitIdle();
  // This point lies outside the old 160 by 120 area, so it has the right colour only if the frame
  // was scaled to the new size.
  EXPECT_EQ(window_pixel(190, 140, 0xFF3399), 0xFF3399u);
}

// Stands in for the device context: it records the calls that setMode() makes and hands destroyed
// objects to the delete lists of the current frame instead of freeing them on the spot.
struct ModeContext final : DeviceContextServices
{
  void copyImageToHostCopyBuffer(Image *, Buffer *, uint32_t, const VkBufferImageCopy *) override {}
  void copyHostCopyToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *) override {}
  PresentEnv &env;
  std::vector<std::string> calls;
  explicit ModeContext(PresentEnv &e) : env(e) {}
  void destroyBuffer(Buffer *b) override { env.frame().buffersToDelete.push_back(b); }
  void destroyImage(Image *i) override { env.frame().imagesToDelete.push_back(i); }
  void copyBufferToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *, bool) override {}
  void uploadBuffer(Buffer *, Buffer *, VkDeviceSize, VkDeviceSize, VkDeviceSize) override {}
  uint32_t currentFrameIndex() const override { return env.frameNo; }
  // Immediate execution: the change is applied on the spot.
  void changeSwapchainMode(const SwapchainMode &m) override
  {
    // Recorded before it is applied, so the list keeps the order in which setMode() made its
    // requests.
    calls.push_back("changeSwapchainMode");
    env.dev.swapchain.changeSwapchainMode(env.frame(), m);
  }
  void wait() override { calls.push_back("wait"); }
};

TEST_F(LavapipeSwapchain, ModeRequestsApplyAndWait)
{
  ModeContext ctx(env);
  env.dev.context = &ctx;
  SwapchainMode m = env.windowMode();
  ASSERT_TRUE(sc().init(m));
  EXPECT_TRUE(env.runFrame(GREEN));
  capture();
  // Asking for the active mode must stop at the warning: no change is sent and, just as important,
  // there is no wait.
  sc().setMode(m);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "vulkan: no changes in swapchain mode set"), 1);
  EXPECT_TRUE(ctx.calls.empty());

  SwapchainMode srgb = m;
  srgb.enableSrgb = 1;
  sc().setMode(srgb);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: swapchain mode change request: enable srgb"), 1);
  EXPECT_EQ(ctx.calls, (std::vector<std::string>{"changeSwapchainMode", "wait"}));
  EXPECT_EQ(sc().getState(), S::SWP_HEADLESS);
  EXPECT_TRUE(sc().activeMode.enableSrgb);

  // Turning sRGB off alone is ignored.
  CheckCapture::logs.clear();
  sc().setMode(m);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: swapchain mode change request: ignored srgb turnoff"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "vulkan: no changes in swapchain mode set"), 1);
  EXPECT_EQ(ctx.calls.size(), 2u);

  // Derived from the sRGB mode, which is still active because the request to turn it off was
  // ignored. This leaves extent and present mode as the only differences.
  SwapchainMode bigger = srgb;
  bigger.extent = {W + 10, H + 10};
  bigger.presentMode = VK_PRESENT_MODE_IMMEDIATE_KHR;
  sc().setMode(bigger);
  release();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: swapchain mode change request: extent [160, 120] -> [170, 130]"), 1);
  // The numbers are Vulkan's own values: FIFO is 2 and IMMEDIATE is 0.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: swapchain mode change request: mode 2 -> 0"), 1);
  EXPECT_EQ(sc().offscreenBuffer->desc.createInfo.extent.width, (uint32_t)(W + 10));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(env.runFrame(GREEN));
  EXPECT_EQ(sc().getState(), S::SWP_DELAYED_ACQUIRE);
  // The context is a local object, so the device must let go of it before the test returns and
  // teardown uses the device.
  env.dev.context = nullptr;
}

// An existing image is reused when it covers the request on both sides, so 32 by 64 gets the 64 by
// 64 one. A request for 128 by 16 takes the larger value per side, max(64, 128) by max(64, 16) =
// 128 by 64, and so never shrinks a side.
TEST_F(LavapipeSwapchain, DepthStencilImageGrowsToTheLargerOfBothSizes)
{
  FrameInfo &f = env.frame();
  Image *a = sc().getDepthStencilImageForExtent({64, 64}, f);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getFormat().index, 36u);
  EXPECT_EQ(a->desc.createInfo.usage, (VkImageUsageFlags)VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  EXPECT_EQ(sc().getDepthStencilImageForExtent({32, 64}, f), a);
  capture();
  Image *b = sc().getDepthStencilImageForExtent({128, 16}, f);
  release();
  EXPECT_NE(b, a);
  EXPECT_EQ(b->desc.createInfo.extent.width, 128u);
  EXPECT_EQ(b->desc.createInfo.extent.height, 64u);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: swapchain depth image resize to [128, 64]"), 1);
  // The old image goes to the frame's delete list exactly once instead of being destroyed at once,
  // as earlier work may still use it.
  ASSERT_EQ(f.imagesToDelete.size(), 1u);
  EXPECT_EQ(f.imagesToDelete[0], a);
  SwapchainMode headless;
  headless.extent = {8, 8};
  sc().init(headless);
  sc().shutdown(f);
  EXPECT_EQ(sc().getState(), S::SWP_INITIAL);
  EXPECT_EQ(sc().depthStencilImage, nullptr);
}
} // namespace

namespace
{
// The frame's end as the device context sees it, in call order.
struct FrameEndContext final : DeviceContextServices
{
  void copyImageToHostCopyBuffer(Image *, Buffer *, uint32_t, const VkBufferImageCopy *) override {}
  void copyHostCopyToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *) override {}
  // Static so that the capture-free lambdas in the test can add to the same list as the methods.
  // It therefore outlives the object and has to be cleared by hand.
  static inline std::vector<std::string> calls;
  void destroyBuffer(Buffer *) override {}
  void destroyImage(Image *) override {}
  void copyBufferToImage(Buffer *, Image *, uint32_t, const VkBufferImageCopy *, bool) override {}
  void uploadBuffer(Buffer *, Buffer *, VkDeviceSize, VkDeviceSize, VkDeviceSize) override {}
  uint32_t currentFrameIndex() const override { return 0; }
  void endPass() override { calls.push_back("endPass"); }
  void resolveFramebufferImage(uint32_t slot, Image *) override { calls.push_back("resolve " + std::to_string(slot)); }
  float getFramerateLimitingFactor() const override { return 0.5f; }
  void present() override { calls.push_back("present"); }
};

// Runs d3d::update_screen on a device that is never brought up; only its context is reached, which
// makes the call order visible without a GPU.
TEST(ScreenUpdate, PresentsInOrderAndSkipsOnePresentAfterAnInactivePhase)
{
  Device dev;
  FrameEndContext ctx;
  dev.context = &ctx;
  set_device(&dev);
  FrameEndContext::calls.clear();
  screen_update_front_end.resolveBoundColorTargets = [](DeviceContextServices &c) { c.resolveFramebufferImage(0, nullptr); };
  screen_update_front_end.resetRenderTargets = [] { FrameEndContext::calls.push_back("resetRenderTargets"); };
  screen_update_front_end.onFrameFinished = [] { FrameEndContext::calls.push_back("onFrameFinished"); };
  vgs_on_swap_callback = [] { FrameEndContext::calls.push_back("swapCallback"); };

  EXPECT_TRUE(d3d::update_screen(true));
  const std::vector<std::string> frame = {"endPass", "resolve 0", "resetRenderTargets", "present", "swapCallback",
    "onFrameFinished"};
  EXPECT_EQ(FrameEndContext::calls, frame);
  EXPECT_FLOAT_EQ(api_state.framerateLimitingFactor, 0.5f);

  // Inactive: still presented; the first active call after it is skipped, the next one presents.
  FrameEndContext::calls.clear();
  EXPECT_FALSE(d3d::update_screen(false));
  EXPECT_EQ(FrameEndContext::calls, frame);
  FrameEndContext::calls.clear();
  // The skipped call still returns true, yet the empty list shows that it does none of the steps,
  // not even ending the pass or calling the swap callback.
  EXPECT_TRUE(d3d::update_screen(true));
  EXPECT_TRUE(FrameEndContext::calls.empty());
  EXPECT_TRUE(d3d::update_screen(true));
  EXPECT_EQ(FrameEndContext::calls, frame);

  // These globals outlive the test, while dev and ctx are locals. Leaving them set would give
  // later tests dangling pointers and foreign callbacks.
  screen_update_front_end = ScreenUpdateFrontEnd();
  vgs_on_swap_callback = nullptr;
  dev.context = nullptr;
  set_device(nullptr);
}
} // namespace

namespace
{
struct CreateShim
{
  static inline VkResult answer = VK_SUCCESS;
  // Never writes the handle, so whatever the driver stored there beforehand is what the test sees
  // afterwards.
  static VKAPI_ATTR VkResult VKAPI_CALL create(VkDevice, const VkSwapchainCreateInfoKHR *, const VkAllocationCallbacks *,
    VkSwapchainKHR *)
  {
    return answer;
  }
  static VKAPI_ATTR VkResult VKAPI_CALL noFormats(VkPhysicalDevice, VkSurfaceKHR, uint32_t *count, VkSurfaceFormatKHR *)
  {
    *count = 0;
    return VK_SUCCESS;
  }
};

TEST_F(LavapipeSwapchain, FailedSwapchainCreationIsFatalAfterTheResultIsLogged)
{
  ASSERT_TRUE(sc().init(env.windowMode()));
  PFN_vkCreateSwapchainKHR real = env.dev.device.vkCreateSwapchainKHR;
  env.dev.device.vkCreateSwapchainKHR = &CreateShim::create;
  CreateShim::answer = VK_ERROR_INITIALIZATION_FAILED;
  capture();
  // Beginning a frame is enough to reach swapchain creation; nothing is rendered or presented.
  env.beginFrame();
  hooks.restore();
  hooked = false;
  env.dev.device.vkCreateSwapchainKHR = real;
  // The expected text contains the driver's source expression word for word, so rewording that
  // call in the driver changes this message too.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG,
              "vkDev.vkCreateSwapchainKHR(vkDev.get(), &sci, nullptr, ptr(handle)) returned VK_ERROR_INITIALIZATION_FAILED"),
    1);
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "vkDev.vkCreateSwapchainKHR(vkDev.get(), &sci, nullptr, ptr(handle)) failed");
  EXPECT_EQ(sc().getState(), S::SWP_HEADLESS);
  EXPECT_EQ(sc().handle, VK_NULL_HANDLE);
}

TEST_F(LavapipeSwapchain, EmptyFormatListKeepsTryingHeadlessly)
{
  ASSERT_TRUE(sc().init(env.windowMode()));
  PFN_vkGetPhysicalDeviceSurfaceFormatsKHR real = api_state.instance.vkGetPhysicalDeviceSurfaceFormatsKHR;
  api_state.instance.vkGetPhysicalDeviceSurfaceFormatsKHR = &CreateShim::noFormats;
  capture();
  EXPECT_FALSE(env.runFrame(GREEN));
  EXPECT_FALSE(env.runFrame(GREEN));
  release();
  api_state.instance.vkGetPhysicalDeviceSurfaceFormatsKHR = real;
  // Two frames give two messages: the formats are queried again on each frame, which is also why
  // the last frame presents as soon as the real query is back.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "Vulkan: Output format list was empty, aborting..."), 2);
  EXPECT_EQ(sc().getState(), S::SWP_HEADLESS);
  EXPECT_TRUE(env.runFrame(GREEN));
}
} // namespace

namespace
{
// Covers the headless column that the state table test leaves out, on a real device because
// entering that state creates an image.
TEST_F(LavapipeSwapchain, EveryStateMayFallBackToHeadless)
{
  SwapchainMode m;
  m.extent = {16, 16};
  ASSERT_TRUE(sc().init(m));
  for (uint32_t from = 0; from < 6; ++from)
  {
    // Dropping the buffer first makes the later non-null check prove that this change created a
    // new one, rather than finding the one from init() or the previous round.
    sc().destroyOffscreenBuffer(env.frame());
    sc().currentState = (S::SwapStateId)from;
    capture();
    sc().changeSwapState(S::SWP_HEADLESS);
    hooks.restore();
    hooked = false;
    EXPECT_TRUE(CheckCapture::asserts.empty()) << from << ": " << (CheckCapture::asserts.empty() ? "" : CheckCapture::asserts[0].msg);
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "vulkan: swapchain: running headlessly"), 1);
    ASSERT_NE(sc().offscreenBuffer, nullptr);
    EXPECT_EQ(sc().getColorTarget(), sc().offscreenBuffer);
  }
}
} // namespace

namespace
{
struct ImagesShim
{
  static inline PFN_vkGetSwapchainImagesKHR real = nullptr;
  static VKAPI_ATTR VkResult VKAPI_CALL failing(VkDevice d, VkSwapchainKHR s, uint32_t *count, VkImage *out)
  {
    // The count query, made with a null array, still reaches the driver; only the call that
    // fetches the images fails. The swapchain therefore exists by the time the error appears.
    return out ? VK_ERROR_OUT_OF_HOST_MEMORY : real(d, s, count, out);
  }
};

// A failure this late must leave the frame with a valid target, so the state goes back to headless
// with an offscreen buffer and no failed check. Once the real function is back, the very next
// frame presents again.
TEST_F(LavapipeSwapchain, UnlistedSwapImagesLeaveTheFrameAHeadlessTarget)
{
  ASSERT_TRUE(sc().init(env.windowMode()));
  ImagesShim::real = env.dev.device.vkGetSwapchainImagesKHR;
  env.dev.device.vkGetSwapchainImagesKHR = &ImagesShim::failing;
  capture();
  EXPECT_FALSE(env.runFrame(GREEN));
  hooks.restore();
  hooked = false;
  env.dev.device.vkGetSwapchainImagesKHR = ImagesShim::real;
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_EQ(sc().getState(), S::SWP_HEADLESS);
  ASSERT_NE(sc().offscreenBuffer, nullptr);
  EXPECT_EQ(sc().getColorTarget(), sc().offscreenBuffer);
  EXPECT_TRUE(env.runFrame(GREEN));
  EXPECT_TRUE(env.runFrame(GREEN));
}
} // namespace
