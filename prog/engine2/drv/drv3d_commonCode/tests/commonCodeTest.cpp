// The drivers' common code: format codes, resolution texts, vendors, GPU memory and the frame-time blend.
#include <drv3d/d3dCommon.h>
#include <drv3d/timestampDriver.h>

#include <baseUtil/vestaString.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>
#include <string>

using vesta_test::CheckCapture;

namespace
{
// The first letter lands in the low byte: "DXT1" is 0x44, 0x58, 0x54, 0x31 and gives 0x31545844.
// The parameter takes literals of exactly four characters plus the terminator, so "BC7 " needs its
// trailing space to compile.
constexpr unsigned fourcc(const char (&s)[5]) { return (unsigned)s[0] | (unsigned)s[1] << 8 | (unsigned)s[2] << 16 | (unsigned)s[3] << 24; }

struct Asserts : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    // The captured asserts and logs are static and outlive a test, so they are emptied before this
    // one starts counting.
    CheckCapture::clear();
    hooks.install();
    vgs_assertion_handler = &CheckCapture::onAssert;
  }
  void TearDown() override { hooks.restore(); }
};

// The settings hook is a plain function pointer that carries no context, so the block it returns
// lives outside the fixture and TearDown has to empty it for the next test.
DataBlock common_settings;
DataBlock *get_common_settings() { return &common_settings; }

struct Settings : Asserts
{
  DataBlock *(*saved)() = nullptr;
  void SetUp() override
  {
    Asserts::SetUp();
    saved = vgs_get_settings;
    vgs_get_settings = &get_common_settings;
  }
  void TearDown() override
  {
    vgs_get_settings = saved;
    common_settings.clearData();
    Asserts::TearDown();
  }
  // A fatal assertion in a helper returns from the helper only: after a text that does not parse,
  // the test is marked failed but its body still runs on.
  void load(const char *text) { ASSERT_TRUE(common_settings.loadText(text, (int)strlen(text), "settings")); }
};
} // namespace

using CommonFormats = Asserts;

TEST_F(CommonFormats, CodesConvertToFormatWords)
{
  const struct
  {
    // The inputs are of three kinds: small numbers, four-letter codes, and in the last four rows
    // words that are already formats and come back unchanged.
    unsigned in, out;
  } cases[] = {{21, 0}, {22, 0}, {23, 0x15000000}, {25, 0x13000000}, {26, 0x14000000}, {30, 0x14000000}, {28, 0x11000000},
    {31, 0x02000000}, {32, 0x1C000000}, {34, 0x06000000}, {35, 0x01000000}, {36, 0x03000000}, {50, 0x12000000},
    {51, 0x16000000}, {64, 0x0F000000}, {81, 0x10000000}, {111, 0x09000000}, {112, 0x07000000}, {113, 0x04000000},
    {114, 0x0A000000}, {115, 0x08000000}, {116, 0x05000000}, {fourcc("DXT1"), 0x0B000000}, {fourcc("DXT3"), 0x0C000000},
    {fourcc("DXT5"), 0x0D000000}, {fourcc("ATI1"), 0x1A000000}, {fourcc("ATI2"), 0x1B000000}, {fourcc("BC6H"), 0x21000000},
    {fourcc("BC7 "), 0x22000000}, {fourcc("PC2X"), 0x29000000}, {fourcc("PC2A"), 0x2A000000}, {fourcc("PC4X"), 0x2B000000},
    {fourcc("PC4A"), 0x2C000000}, {fourcc("AST4"), 0x2D000000}, {fourcc("AST8"), 0x2E000000}, {fourcc("ASTC"), 0x2F000000},
    {0x0E000000, 0x0E000000}, {0x1A000000, 0x1A000000}, {0x20000000, 0x20000000}, {0x1D000000, 0x1D000000}};
  for (const auto &c : cases)
    EXPECT_EQ(d3dformat_to_texfmt(c.in), c.out) << "code " << c.in;
  EXPECT_EQ(fourcc("DXT1"), 0x31545844u);
  EXPECT_EQ((int)CheckCapture::asserts.size(), 0);
}

TEST_F(CommonFormats, AnUnknownCodeIsReportedAndGivesNoFormat)
{
  // 0x21000000 is what "BC6H" converts to, yet as an input it is refused, unlike 0x1A000000, which
  // passes through.
  for (unsigned code : {24u, 0u, 0x21000000u, fourcc("DXT2")})
  {
    // The counts below are exact, so reports of the previous code must be gone.
    CheckCapture::clear();
    EXPECT_EQ(d3dformat_to_texfmt(code), D3DFORMAT_UNKNOWN_TEXFMT) << code;
    EXPECT_EQ((int)CheckCapture::asserts.size(), 1) << code;
    EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "can't convert d3d format"), 1) << code;
  }
  // 0 is the proper result for codes 21 and 22, so it cannot double as the mark of a failed
  // conversion.
  EXPECT_NE(d3dformat_to_texfmt(24), 0u) << "an unknown file format must not load as ARGB";
}

using CommonResolution = Settings;

TEST_F(CommonResolution, SettingsTextsGiveSizes)
{
  const struct
  {
    const char *blk;
    int w, h;
    // The result is false when a parsed size had to be cut (9000 to 8192, or 1280 to the maximum
    // 1024) or has a zero side. A text without two numbers is no failure: it gives the caller's
    // 640 x 480 with defaults set.
    bool retina, defaults, result;
  } cases[] = {
    {"video{resolution:t=\"1920 x 1080:R\"}", 1920, 1080, true, false, true},
    {"video{resolution:t=\"1920 x 1080\"}", 1920, 1080, false, false, true},
    {"video{resolution:t=\"9000 x 100\"}", 8192, 100, false, false, false},
    {"video{resolution:t=\"800x600\"}", 800, 600, false, false, true},
    {"video{resolution:t=\"800 x 600\"; testResolution:t=\"320 x 200\"}", 320, 200, false, false, true},
    {"video{resolution:t=\"1280 x 720\"; max_resolution:t=\"1024 x 768\"}", 1024, 720, false, false, false},
    {"video{resolution:t=\"0 x 720\"}", 0, 720, false, false, false},
    {"video{resolution:t=\"1280\"}", 640, 480, false, true, true},
    {"", 640, 480, false, true, true},
  };
  for (const auto &c : cases)
  {
    common_settings.clearData();
    load(c.blk);
    // No row expects -1, so a size that is left unwritten shows up even in the rows that fall back
    // to the defaults.
    int w = -1, h = -1;
    bool retina = false, defaults = false;
    EXPECT_EQ(get_settings_resolution(w, h, retina, 640, 480, defaults), c.result) << c.blk;
    EXPECT_EQ(w, c.w) << c.blk;
    EXPECT_EQ(h, c.h) << c.blk;
    EXPECT_EQ(retina, c.retina) << c.blk;
    EXPECT_EQ(defaults, c.defaults) << c.blk;
  }
}

TEST_F(CommonResolution, TheMonitorNameComesFromVideoThenDirectx)
{
  // This has to run before the first load: with neither block present the answer is null, not an
  // empty text.
  EXPECT_EQ(get_monitor_name_from_settings(), nullptr);
  load("directx{displayName:t=\"DP-1\"}");
  EXPECT_STREQ(get_monitor_name_from_settings(), "DP-1");
  load("video{monitor:t=\"HDMI-2\"}");
  EXPECT_STREQ(get_monitor_name_from_settings(), "HDMI-2");
}

using CommonVendors = Asserts;

TEST_F(CommonVendors, TheTableNamesEveryVendor)
{
  const struct
  {
    int code;
    const char *name;
    int id;
  } cases[] = {{0, "Unknown", 0}, {1, "Mesa", 1}, {2, "ImgTec", 2}, {3, "ATI", 0x1002}, {4, "NVIDIA", 0x10DE},
    {5, "Intel", 0x8086}, {6, "Apple", 0x05AC}, {7, "Shim driver", 3}, {8, "ARM", 0x13B5}, {9, "Qualcomm", 0x5143}};
  for (const auto &c : cases)
  {
    EXPECT_STREQ(d3d_get_vendor_name(c.code), c.name);
    EXPECT_EQ(d3d_get_vendor_id(c.code), c.id);
  }
  EXPECT_EQ((int)CheckCapture::asserts.size(), 0);
  // 10 is one past the last row and -1 one before the first. Each call raises one assertion and
  // returns, which is why two are counted.
  d3d_get_vendor_name(10);
  d3d_get_vendor_id(-1);
  EXPECT_EQ((int)CheckCapture::asserts.size(), 2);
  EXPECT_TRUE(CheckCapture::hasAssert("vendor >= 0 && vendor < vendor_names.count()"));
}

namespace
{
// The hooks take plain functions, so the fakes keep their state here, where the test can switch
// the driver on and count the commands that reach it.
int vendor_calls = 0, memory_calls = 0;
bool fake_up = false;
bool fake_inited() { return fake_up; }
// Command 34 answers with vendor 5, Intel in the table above. Command 76 returns 4000 and writes
// different numbers through its two pointers, so a caller that mixes up the three values is
// noticed. Either pointer may be null.
int fake_command(int cmd, void *p1, void *p2, void *)
{
  if (cmd == 34)
  {
    ++vendor_calls;
    return 5;
  }
  if (cmd == 76)
  {
    ++memory_calls;
    if (p1)
      *(int *)p1 = 1000;
    if (p2)
      *(int *)p2 = 3000;
    return 4000;
  }
  return 0;
}
} // namespace

TEST_F(CommonVendors, TheVendorIsUnknownBeforeTheDriverAndCachedAfter)
{
  // The hooks are global to the process; the copy is put back at the end so that later tests do
  // not call the fakes.
  const d3d::TimestampHooks saved = d3d::timestamp_hooks;
  d3d::timestamp_hooks = {&fake_command, nullptr, nullptr, &fake_inited};
  String desc, lib;
  // While the driver is down the vendor is 0 and no command is sent. That 0 must not be cached, or
  // the same call would not give 5 further down.
  EXPECT_EQ(d3d::guess_gpu_vendor(&desc, nullptr, nullptr, &lib), 0);
  EXPECT_STREQ(desc.c_str(), "Unknown");
  EXPECT_STREQ(lib.c_str(), "Unknown");
  EXPECT_EQ(vendor_calls, 0);
  EXPECT_EQ(d3d::get_dedicated_gpu_memory_size_kb(), 0u);
  EXPECT_EQ(memory_calls, 0);

  fake_up = true;
  // Nonzero numbers beforehand prove that the version is really cleared; the OR below is 0 only if
  // all four words are.
  uint32_t ver[4] = {1, 2, 3, 4};
  EXPECT_EQ(d3d::guess_gpu_vendor(&desc, ver, nullptr, nullptr), 5);
  EXPECT_STREQ(desc.c_str(), "Unknown [None]");
  EXPECT_EQ(ver[0] | ver[1] | ver[2] | ver[3], 0u);
  EXPECT_EQ(d3d::guess_gpu_vendor(), 5);
  EXPECT_EQ(vendor_calls, 1) << "later calls answer from the cache";
  EXPECT_EQ(d3d::get_dedicated_gpu_memory_size_kb(), 4000u);
  EXPECT_EQ(d3d::get_free_dedicated_gpu_memory_size_kb(), 1000u);
  fake_up = false;
  d3d::timestamp_hooks = saved;
}

TEST(CommonFrameTime, ASlowGpuTimeLeavesTheCpuTime)
{
  float r = 0.f;
  bool used = false;
  // 0.02 s is above 1/59 s, about 0.0169 s, so it is not blended in and the first time comes back
  // unchanged, both for 0.016 below that limit and for 0.017 above it.
  select_best_dt(0.016f, 0.02f, r, used);
  EXPECT_TRUE(used);
  EXPECT_FLOAT_EQ(r, 0.016f);
  select_best_dt(0.017f, 0.02f, r, used);
  EXPECT_FLOAT_EQ(r, 0.017f);
  // Close times below 1/59 s blend: the result lies between the two.
  select_best_dt(0.0160f, 0.0150f, r, used);
  EXPECT_GE(r, 0.0150f);
  EXPECT_LE(r, 0.0160f);
}

TEST(CommonLowLatency, NothingIsAvailable)
{
  EXPECT_FALSE(nv_low_latency::is_available());
  // With no frames the range is empty: the minimum is +infinity and the maximum -infinity, so a
  // first sample would replace both, while the average is a plain 0.
  const nv_low_latency::LatencyData d = nv_low_latency::get_last_statistics();
  EXPECT_EQ(d.frameCount, 0u);
  EXPECT_EQ(d.gpuActiveMs.min, INFINITY);
  EXPECT_EQ(d.gameToRenderMs.max, -INFINITY);
  EXPECT_EQ(d.gameToRenderMs.avg, 0.f);
  EXPECT_EQ(d3d::get_display_scale(), -1.f);
}
