// The texture streaming control on the software driver (one driver start for the program, 64 x 64 back
// buffer, validation on): the stubs and quota of a start without settings, the "texStreaming" settings read
// again from blocks, grey and configured stubs read back and drawn, bias groups, usage tracking through the
// screen update, and the hook table's defaults.
#include <gpuSupport/gpuTestEnv.h>
#include <gpuSupport/startedDriver.h>
#include <gpuSupport/softwareDriverFixture.h>

#include "api_state.h"
#include "device_context.h"
#include "texture.h"

#include <baseUtil/delayedAction.h>
#include <drv3d/d3dCommon.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/sbuffer.h>
#include <drv3d/texMemMgr.h>
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

using namespace drv3d_vulkan;
using TQC = TexQualityAndUsageControl;

namespace
{
// Equals the width and height in the driver's start settings, so a screen capture of SIZE x SIZE
// texels covers the back buffer.
constexpr uint32_t SIZE = 64;


struct Driver : vesta_gpu_test::StartedDriver
{
  Driver() : StartedDriver("vesta tql test") {}
};

// One driver serves the whole suite: SetUpTestSuite creates it and TearDownTestSuite deletes it.
// It is not null even when the start failed; `ok` tells the two cases apart.
Driver *driver = nullptr;

// The members follow the byte order in memory, so read_back() can fill an array of these with a
// plain memcpy.
struct Bgra
{
  uint8_t b, g, r, a;
  bool operator==(const Bgra &o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};

// Prints alpha first, so the text reads like an A8R8G8B8 hex value: the bytes 60 40 20 FF come out
// as "FF204060".
std::string show(Bgra p)
{
  char s[32];
  snprintf(s, sizeof(s), "%02X%02X%02X%02X", p.a, p.r, p.g, p.b);
  return s;
}

// w x h texels of one layer of the image, in the image's byte order (B, G, R, A for A8R8G8B8).
std::vector<Bgra> read_back(Image *img, uint32_t layer, uint32_t w, uint32_t h, bool screen = false)
{
  Device &dev = api_state.device;
  DeviceContext &ctx = *dev.getContext();
  std::vector<Bgra> r;
  // Four bytes per texel, so only 32-bit formats fit: 4 bytes for a 1 x 1 stub, 16384 for the 64 x
  // 64 screen. A failed allocation gives an empty vector, which callers notice by the size or
  // through at().
  Buffer *host = dev.createBuffer(w * h * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  if (!host)
    return r;
  // The capture takes neither the image nor the layer, so callers pass null and 0. The w and h
  // given must still match the back buffer, because they alone size the host buffer.
  if (screen)
    ctx.captureScreen(host);
  else
  {
    // The zeroed row length and image height mean tightly packed rows in Vulkan, which is what
    // lets the copy out below treat the texels as one block.
    VkBufferImageCopy region = {};
    region.bufferOffset = host->getCurrentDiscardOffset();
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
    region.imageExtent = {w, h, 1};
    ctx.copyImageToBuffer(img, host, 1, &region, nullptr);
  }
  ctx.wait();
  // Vulkan wants non-coherent memory invalidated after the GPU has written and before the CPU
  // reads, hence the place between the wait and the copy.
  host->markNonCoherentRange(host->getCurrentDiscardOffset(), w * h * 4, false);
  const uint8_t *p = host->getMappedOffset(host->getCurrentDiscardOffset());
  r.resize(w * h);
  memcpy(r.data(), p, w * h * 4);
  ctx.destroyBuffer(host);
  return r;
}

// The cast is unchecked, so a texture passed here must be one of this driver's BaseTex objects;
// null gives null.
Image *image_of(BaseTexture *t) { return t ? static_cast<BaseTex *>(t)->tex.image : nullptr; }

// Uses EXPECT because an ASSERT cannot return from a function with a result. Text that does not
// parse fails the test, and the block is still handed back.
DataBlock block(const std::string &text)
{
  DataBlock b;
  EXPECT_TRUE(b.loadText(text.c_str(), (int)text.size())) << text;
  return b;
}

std::vector<std::string> errors(const LogCapture &log) { return log.texts(LOGLEVEL_ERR); }

// Each test starts with an empty validation record and ends with the default stubs rebuilt. The
// hooks in tql are not restored here, so a test that sets one must put it back itself.
struct TexStreaming : ::testing::Test
{
  static void SetUpTestSuite()
  {
    if (!driver)
      driver = new Driver;
  }
  static void TearDownTestSuite()
  {
    delete driver;
    // Lets a later SetUpTestSuite, as with --gtest_repeat, start a new driver.
    driver = nullptr;
  }
  void SetUp() override
  {
    if (!driver->ok)
      GTEST_SKIP() << driver->why;
    driver->oracle.clear();
  }
  void TearDown() override
  {
    // googletest calls TearDown even after SetUp has skipped, and without a running driver there
    // is no context to wait on.
    if (!driver->ok)
      return;
    api_state.device.getContext()->wait();
    // Back to what the driver's start made, for the next test.
    tql::lq_not_more_than_split_bq = tql::lq_not_more_than_split_bq_difftex = true;
    // The split flags are set first because reading settings that do not name them keeps their
    // current values.
    TQC::initTexStubs();
    TQC::forEachStub([](BaseTexture *t) { static_cast<BaseTex *>(t)->setUsed(); });
    // Comes last, so validation messages from the wait and the stub rebuild count against this
    // test too.
    driver->oracle.expectClean();
  }
  // Reads the block again as the driver's start would, with the GPU memory given.
  static void init(const std::string &text, unsigned gpu_kb)
  {
    // Work still queued may draw with the present stubs, so it has to finish before they are
    // replaced.
    api_state.device.getContext()->wait();
    // The memory size is passed in, so expected quotas do not depend on the machine's GPU.
    TQC::initTexStubs(block(text), gpu_kb);
    TQC::forEachStub([](BaseTexture *t) { static_cast<BaseTex *>(t)->setUsed(); });
  }
};

// Defined first, so in the default order it sees the driver's own start before any init() call has
// replaced it.
TEST_F(TexStreaming, StartWithoutSettingsMakesFourGreyStubsAndTheDefaultQuota)
{
  // What the driver's start left: no "texStreaming" block but the reserve it writes back.
  const DataBlock *ts = get_settings_blk()->getBlockByName(get_settings_blk()->getNameId("texStreaming"));
  ASSERT_NE(ts, nullptr);
  // The default of -1 makes a missing value fail.
  EXPECT_EQ(ts->getInt("driverReserveKB", -1), 262144);
  const unsigned gpu = d3d::get_dedicated_gpu_memory_size_kb();
  ASSERT_GT(gpu, 0u);
  // The larger of two reserves is taken off: 50 per mille of the memory, or 65536 + 262144 =
  // 327680 KB. With 2097152 KB the first is 104857, so the fixed part wins and 1769472 remains.
  EXPECT_EQ(tql::mem_quota_kb, (int)gpu - std::max<int>(50 * (int)gpu / 1000, 65536 + 262144)) << "GPU memory " << gpu << " KB";
  if (gpu == 2097152)
  {
    EXPECT_EQ(tql::mem_quota_kb, 1769472);
  }
  // In bytes, while the setting is in KB: 1024 KB by default.
  EXPECT_EQ(tql::lq_tex_max_size, 1048576u);
  EXPECT_TRUE(tql::lq_not_more_than_split_bq);
  EXPECT_TRUE(tql::lq_not_more_than_split_bq_difftex);
  EXPECT_EQ(tql::mip_bias_gr, (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(tql::mip_bias_gr_re.empty());

  ASSERT_EQ(TQC::texStub.size(), 4u);
  const struct
  {
    int type;
    const char *name;
    uint32_t layers;
  } want[] = {{RES3D_TEX, "texStub:tex", 1}, {RES3D_CUBETEX, "texStub:cube", 6}, {RES3D_VOLTEX, "texStub:vol", 1},
    {RES3D_ARRTEX, "texStub:arr", 1}};
  for (int i = 0; i < 4; ++i)
  {
    SCOPED_TRACE(want[i].name);
    BaseTexture *t = TQC::texStub[i];
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->restype(), want[i].type);
    EXPECT_STREQ(t->getTexName(), want[i].name);
    EXPECT_NE(static_cast<BaseTex *>(t)->cflg & TEXCF_SRGBREAD, 0u);
    ASSERT_NE(image_of(t), nullptr);
    for (uint32_t layer = 0; layer < want[i].layers; ++layer)
    {
      const std::vector<Bgra> px = read_back(image_of(t), layer, 1, 1);
      ASSERT_EQ(px.size(), 1u);
      EXPECT_EQ(show(px[0]), "00808080") << "layer " << layer;
    }
  }
}

TEST_F(TexStreaming, SettingsTableGivesQuotaAndLowQualityLimits)
{
  // The quota is the GPU memory less max(per mille share, 65536 + driver reserve), not below 0. A
  // forced 1024 MB is 1048576 KB, whose 50 per mille is 52428, so 65536 is taken off. With 32768
  // KB the reserve exceeds the memory and the quota is 0. The maximum is applied after the
  // minimum, and a forced quota ignores the maximum.
  const struct
  {
    const char *what, *text;
    unsigned gpu;
    int quota;
    uint32_t lqMax;
    bool split, splitDiff;
  } rows[] = {
    {"relative reserve wins", "", 2097152, 2097152 - 104857, 1048576, true, true},
    {"fixed reserve with the driver's", "driverReserveKB:i=262144", 2097152, 1769472, 1048576, true, true},
    {"larger per mille", "memReservePromille:i=500", 2097152, 1048576, 1048576, true, true},
    {"forced GPU size", "forceGpuMemMB:i=1024", 2097152, 1048576 - 65536, 1048576, true, true},
    // 64 GiB: 50 per mille of it does not fit 32-bit arithmetic.
    {"large GPU", "forceGpuMemMB:i=65536; maxMemQuotaKB:i=100000000", 0, 67108864 - 3355443, 1048576, true, true},
    {"no GPU memory", "", 0, 0, 1048576, true, true},
    {"no GPU memory, minimum", "minMemQuotaKB:i=4096", 0, 4096, 1048576, true, true},
    {"reserve above the memory", "", 32768, 0, 1048576, true, true},
    {"maximum over a larger minimum", "minMemQuotaKB:i=900000; maxMemQuotaKB:i=500000", 2097152, 500000, 1048576, true, true},
    {"forced quota", "forceMemQuotaKB:i=12345; maxMemQuotaKB:i=1000", 2097152, 12345, 1048576, true, true},
    {"low-quality size and split rules", "lqTexMaxSizeKB:i=256; lqIsSplitBQ:b=no; lqIsSplitBQforDiffTex:b=no", 2097152,
      2097152 - 104857, 262144, false, false},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    // A block that names no split rule leaves these as they are, so a row could inherit them from
    // the one before. The same reset after the loop is needed because the last row turns both off.
    tql::lq_not_more_than_split_bq = tql::lq_not_more_than_split_bq_difftex = true;
    LogCapture log;
    init(r.text, r.gpu);
    EXPECT_EQ(tql::mem_quota_kb, r.quota);
    EXPECT_EQ(tql::lq_tex_max_size, r.lqMax);
    EXPECT_EQ(tql::lq_not_more_than_split_bq, r.split);
    EXPECT_EQ(tql::lq_not_more_than_split_bq_difftex, r.splitDiff);
    EXPECT_EQ(TQC::texStub.size(), 4u);
    EXPECT_TRUE(errors(log).empty());
  }
  {
    tql::lq_not_more_than_split_bq = tql::lq_not_more_than_split_bq_difftex = true;
    LogCapture log;
    init("", 2097152);
    // 1992295 is 2097152 - 104857. The reserve shows 65536K alone because this block has no driver
    // reserve.
    EXPECT_EQ(log.count("initTexStubs: texStub.count=0 (+4 implicit), mem quota=1992295K, lqTexMaxSize=1024K,  GPUmem=2097152K, "
                        "reserve max(104857K, 65536K)"),
      1);
    EXPECT_EQ(log.count("lqMipBias=[0, 0, 0] (anytex: LQ <= split.BQ) (diffTex: LQ <= split.BQ)"), 1);
  }

  // The split rules keep their current values when the block names none.
  tql::lq_not_more_than_split_bq_difftex = true;
  // The two flags get different values, so resetting or swapping them would show.
  tql::lq_not_more_than_split_bq = false;
  init("", 2097152);
  EXPECT_FALSE(tql::lq_not_more_than_split_bq);
  EXPECT_TRUE(tql::lq_not_more_than_split_bq_difftex);

  // Streaming off: no stubs, no groups.
  init("enableStreaming:b=no; stubTex{idx:i=1;} biasGroup{pack_re:t=\"a\";}", 2097152);
  // Not even the four implicit stubs or the default bias group are made, although the block asks
  // for one more of each.
  EXPECT_TRUE(TQC::texStub.empty());
  EXPECT_TRUE(tql::mip_bias_gr.empty());
  EXPECT_TRUE(tql::mip_bias_gr_re.empty());
}

TEST_F(TexStreaming, StubTexBlocksFillTheirSlotsAndBadOnesAreSkipped)
{
  // Index i lands in slot i + 3 and is named with i + 1, so idx 1 is "texStub2" in slot 4. The
  // messages count differently: the missing idx 2 is reported as "texStub 1", while a second idx 1
  // is reported as "idx=2". A missing idx reads as 0 and is refused. A block with a bad type takes
  // no slot, so its idx 2 does not lengthen the table.
  const struct
  {
    const char *what, *text;
    // Per slot from 4: the name, or "" for a copy of slot 0.
    std::vector<std::string> extra;
    std::vector<std::string> errors;
  } rows[] = {
    {"idx 1 fills slot 4", "stubTex{idx:i=1;}", {"texStub2:tex"}, {}},
    {"a gap gets the 2D stub", "stubTex{idx:i=1;} stubTex{idx:i=3; type:t=\"cube\";}", {"texStub2:tex", "", "texStub4:cube"},
      {"texStub 1 is not defined, inited with default"}},
    {"idx 0", "stubTex{idx:i=0;}", {}, {"bad idx:i=0 in block #0 of texStreaming"}},
    {"idx 1025, block number counts all blocks", "biasGroup{pack_re:t=\"a\";} stubTex{idx:i=1025;} stubTex{idx:i=1; type:t=\"vol\";}",
      {"texStub2:vol"}, {"bad idx:i=1025 in block #1 of texStreaming"}},
    {"no idx", "stubTex{type:t=\"tex\";}", {}, {"bad idx:i=0 in block #0 of texStreaming"}},
    {"bad type", "stubTex{idx:i=2; type:t=\"quad\";} stubTex{idx:i=1; type:t=\"arr\";}", {"texStub2:arr"},
      {"bad type:i=quad in block #0 of texStreaming"}},
    {"used idx", "stubTex{idx:i=1; tag:t=\"a\";} stubTex{idx:i=1; tag:t=\"b\"; type:t=\"cube\";}", {"texStub2:tex"},
      {"stubTex tag=b tries to use already used idx=2, skipped"}},
    {"alias is skipped silently", "stubTex{idx:i=1;} stubTex{idx:i=1; alias:b=yes;}", {"texStub2:tex"}, {}},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.what);
    LogCapture log;
    init(r.text, 2097152);
    // Compares the whole list, so an unexpected extra error fails as well as a missing one.
    EXPECT_EQ(errors(log), r.errors);
    // Must be an ASSERT, since the loop below indexes the table by this size.
    ASSERT_EQ(TQC::texStub.size(), 4 + r.extra.size());
    for (size_t i = 0; i < r.extra.size(); ++i)
    {
      BaseTexture *t = TQC::texStub[4 + i];
      ASSERT_NE(t, nullptr);
      // A gap holds the same pointer as slot 0, not a second texture that looks like it.
      if (r.extra[i].empty())
        EXPECT_EQ(t, TQC::texStub[0]) << "slot " << 4 + i;
      else
      {
        EXPECT_NE(t, TQC::texStub[0]);
        EXPECT_EQ(t->getTexName(), r.extra[i]);
      }
    }
  }

  // A second read starts from empty tables: the same index is free again.
  LogCapture log;
  init("stubTex{idx:i=1;}", 2097152);
  // If the first read's slots were kept, this would log the "already used" error.
  init("stubTex{idx:i=1;}", 2097152);
  EXPECT_TRUE(errors(log).empty());
  EXPECT_EQ(TQC::texStub.size(), 5u);
}

TEST_F(TexStreaming, ConfiguredStubsCarryTheirColourAndGamma)
{
  // Colours are given as red, green, blue, alpha: 10,20,30,40 is 0A 14 1E with alpha 28, shown as
  // "280A141E". Only the cube default is set, so slot 0 stays grey.
  init("defStubCubeTexColor:c=10,20,30,40; stubTex{idx:i=1; color:c=32,64,96,255;} "
       "stubTex{idx:i=2; gamma1:b=yes; color:c=1,2,3,4;} stubTex{idx:i=3; type:t=\"cube\"; color:c=5,6,7,8;}",
    2097152);
  ASSERT_EQ(TQC::texStub.size(), 7u);
  EXPECT_EQ(show(read_back(image_of(TQC::texStub[0]), 0, 1, 1).at(0)), "00808080");
  for (uint32_t face = 0; face < 6; ++face)
  {
    EXPECT_EQ(show(read_back(image_of(TQC::texStub[1]), face, 1, 1).at(0)), "280A141E") << "face " << face;
    EXPECT_EQ(show(read_back(image_of(TQC::texStub[6]), face, 1, 1).at(0)), "08050607") << "face " << face;
  }
  EXPECT_EQ(show(read_back(image_of(TQC::texStub[4]), 0, 1, 1).at(0)), "FF204060");
  // The copy returns stored bytes without any sRGB conversion, so gamma1 shows in the flags and
  // not in this value.
  EXPECT_EQ(show(read_back(image_of(TQC::texStub[5]), 0, 1, 1).at(0)), "04010203");
  EXPECT_NE(static_cast<BaseTex *>(TQC::texStub[4])->cflg & TEXCF_SRGBREAD, 0u);
  EXPECT_EQ(static_cast<BaseTex *>(TQC::texStub[5])->cflg & (TEXCF_SRGBREAD | TEXCF_SRGBWRITE), 0u) << "gamma1: no sRGB";
}

TEST_F(TexStreaming, StubsDrawTheirColourOverTheWholeTarget)
{
  init("defStubTexColor:c=32,64,96,255; stubTex{idx:i=1; gamma1:b=yes; color:c=32,64,96,255;}", 2097152);
  ASSERT_EQ(TQC::texStub.size(), 5u);
  // The back buffer is not sRGB: a stub read as sRGB arrives decoded to linear, a gamma1 stub as it is.
  const struct
  {
    // Both stubs store 20 40 60. Decoding from sRGB turns 32 into about 3.7 of 255, hence 04, and
    // likewise 64 into 0D and 96 into 1E. Alpha is not decoded and stays FF.
    BaseTexture *tex;
    const char *want;
  } rows[] = {{TQC::texStub[0], "FF040D1E"}, {TQC::texStub[4], "FF204060"}};
  vesta_gpu_test::TexturedQuadPass pass;
  ASSERT_TRUE(pass.make());
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.tex->getTexName());
    pass.draw(r.tex, nullptr);
    const std::vector<Bgra> px = read_back(nullptr, 0, SIZE, SIZE, true);
    ASSERT_EQ(px.size(), SIZE * SIZE);
    // An ASSERT stops at the first wrong pixel, which keeps a bad draw from printing up to 4096
    // failures.
    for (uint32_t i = 0; i < SIZE * SIZE; ++i)
      ASSERT_EQ(show(px[i]), r.want) << "pixel " << i % SIZE << "," << i / SIZE;
  }
}

TEST_F(TexStreaming, BiasGroupsMatchPackNamesWithoutCase)
{
  LogCapture log;
  init("lqMipBiasMQ:i=3; biasGroup{pack_re:t=\"^ui/\"; lqMipBiasLQ:i=2;} "
       "biasGroup{pack_re:t=\"hud[0-9]\"; lqMipBiasHQ:i=1;} biasGroup{pack_re:t=\"(\";} biasGroup{pack_re:t=\"[x-z]+$\";}",
    2097152);
  // Three values per group in the order HQ, MQ, LQ, with the default group first. Each biasGroup
  // starts from the top-level values, so MQ is 3 throughout, the first block adds LQ 2 and the
  // second HQ 1. Four blocks and the default make 15 entries.
  EXPECT_EQ(tql::mip_bias_gr, (std::vector<int>{0, 3, 0, 0, 3, 2, 1, 3, 0, 0, 3, 0, 0, 3, 0}));
  ASSERT_EQ(tql::mip_bias_gr_re.size(), 4u);
  // An invalid expression keeps its place as null, so the groups after it keep their numbers:
  // "pack_XyZ" matches the fourth block and gets 5.
  EXPECT_EQ(tql::mip_bias_gr_re[2], nullptr);
  EXPECT_EQ(errors(log), std::vector<std::string>{"invalid regexp ( in biasGroup[3]"});
  // Group 1 is the default and block n is group n + 1. The first match wins: "ui/hud1" fits both
  // of the first two expressions and gets 2. "game/hud_pack" has no digit after "hud" and falls
  // back to 1, as do an empty and a null name.
  const struct
  {
    const char *pack;
    int group;
  } rows[] = {
    {"ui/main", 2},
    {"UI/Main", 2},
    {"ui/hud1", 2},
    {"game/HUD7_pack", 3},
    {"game/hud_pack", 1},
    {"level/terrain", 1},
    {"(", 1},
    {"pack_XyZ", 5},
    {"", 1},
    {nullptr, 1},
  };
  for (const auto &r : rows)
    EXPECT_EQ(tql::get_mip_bias_group_for_pack(r.pack), r.group) << (r.pack ? r.pack : "(null)");

  init("", 2097152);
  EXPECT_EQ(tql::get_mip_bias_group_for_pack("ui/main"), 1) << "no groups";
}

// At file scope because the hooks are lambdas without captures and can reach only such variables.
std::vector<int> loaded;
int frame_ends = 0;

TEST_F(TexStreaming, UsesInStubStateAreLoadedAfterTheFrame)
{
  loaded.clear();
  frame_ends = 0;
  tql::load_tex_on_usage = [](const int *ids, int n) { loaded.insert(loaded.end(), ids, ids + n); };
  tql::on_frame_finished = [] { ++frame_ends; };
  {
    // The id list is shared, so it is emptied under its lock; the exact comparisons below need it
    // to start empty.
    WinAutoLock lock(TQC::reqLDLock);
    TQC::reqLD.clear();
  }
  // A stub of -1 means the texture has no stub, and a quality of -1 means nothing is loaded yet.
  auto rec = [](TQC &r, int id, int stub, int cur) {
    r.setTexId(id);
    r.stubIdx = (int8_t)stub;
    r.curQL = (int8_t)cur;
  };
  TQC a, a2, b, loadedQl, notStreamed, noId, loading;
  // Only a texture with an id, a stub and nothing loaded should be queued. The records a and a2
  // share id 6 but use different stubs, which shows that duplicates are found by id; the others
  // each break one condition.
  rec(a, 6, 0, -1), rec(a2, 6, 4, -1), rec(b, 8, 0, -1), rec(loadedQl, 9, 0, 0), rec(notStreamed, 10, -1, -1);
  rec(noId, 0, 0, -1), rec(loading, 11, 0, -1);
  loading.lastFrameUsed = LFU_IS_LOADING;
  // The order matters: 6 is asked for three times before 8, and the queue must come out as {6, 8}.
  for (TQC *r : {&a, &a, &a2, &b, &loadedQl, &notStreamed, &noId, &loading})
    r->updateFrameUsed(10);
  EXPECT_EQ(a.lastFrameUsed.load(), 10u);
  // The loading mark lives in the same field as the frame number, so a use during loading must not
  // overwrite it.
  EXPECT_EQ(loading.lastFrameUsed.load(), LFU_IS_LOADING);
  EXPECT_EQ(TQC::reqLD, (std::vector<int>{6, 8}));
  a.updateFrameUsed(11);
  EXPECT_EQ(TQC::reqLD, (std::vector<int>{6, 8})) << "a waiting id is not queued again";

  // The driver's frame end hands them over; the main thread's delayed pass loads them.
  ASSERT_TRUE(d3d::update_screen());
  EXPECT_TRUE(TQC::reqLD.empty());
  perform_delayed_actions();
  EXPECT_EQ(loaded, (std::vector<int>{6, 8}));
  EXPECT_EQ(frame_ends, 1);

  // Nothing waiting: only the frame-end hook.
  ASSERT_TRUE(d3d::update_screen());
  perform_delayed_actions();
  // Still the two ids of the first frame, so an empty queue caused no further load.
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(frame_ends, 2);

  // Without a load hook nothing is queued.
  tql::load_tex_on_usage = nullptr;
  // Both hooks go back to null, which the hook table test below expects to find.
  tql::on_frame_finished = nullptr;
  TQC c;
  // The same state that got id 6 queued above, so only the missing hook can keep id 12 out.
  rec(c, 12, 0, -1);
  c.updateFrameUsed(20);
  EXPECT_TRUE(TQC::reqLD.empty());
}

std::vector<int> buf_changes;

TEST_F(TexStreaming, HookTableStartsWithItsNoOpsAndReachesTheDriver)
{
  EXPECT_EQ(tql::on_tex_created, &tql::skip_on_tex_created);
  EXPECT_EQ(tql::on_tex_released, &tql::skip_on_tex_released);
  EXPECT_EQ(tql::on_buf_changed, &tql::skip_on_buf_changed);
  EXPECT_EQ(tql::unload_tex_to_reserve, &tql::skip_unload_tex_to_reserve);
  EXPECT_EQ(tql::unload_tex_to_reserve_sys_mem, &tql::skip_unload_tex_to_reserve_sys_mem);
  EXPECT_EQ(tql::unload_on_drv_shutdown, &tql::skip_unload_on_drv_shutdown);
  // These two start as null and not as a no-op, so code that uses them has to check first.
  EXPECT_EQ(tql::load_tex_on_usage, nullptr);
  EXPECT_EQ(tql::on_frame_finished, nullptr);
  EXPECT_FALSE(tql::streaming_enabled);

  // A client's hook replaces the no-op: a buffer's memory is reported as it comes and goes.
  buf_changes.clear();
  // A release is stored 1000000 lower to tell it from a creation: 256 KB gives 256 when created
  // and -999744 when released.
  tql::on_buf_changed = [](bool created, int kb) { buf_changes.push_back(created ? kb : -1000000 + kb); };
  Sbuffer *vb = d3d::create_vb(256 * 1024, 0, "tql accounting");
  ASSERT_NE(vb, nullptr);
  vb->destroy();
  // The buffer's memory may be given back only once the GPU is done, so the recording hook stays
  // in place until then.
  api_state.device.getContext()->wait();
  // Restored before the checks, because a failed ASSERT returns at once.
  tql::on_buf_changed = &tql::skip_on_buf_changed;
  ASSERT_FALSE(buf_changes.empty());
  // The buffer is 256 KB, but its allocation may be rounded up, hence a lower bound.
  EXPECT_GE(buf_changes.front(), 256);
}
} // namespace
