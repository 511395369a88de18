// Vertex declarations of compiled channels: words, registers, strides and the shared cache, with the
// Vulkan driver's own declaration store behind it.
#include <shaders/dynRender.h>

#include <baseUtil/genSlice.h>
#include <baseUtil/tab.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using vesta_test::CheckCapture;

namespace
{
// These tests turn small channel lists into declaration words, strides and cached handles and
// compare them with fixed numbers. Each test starts with an empty message capture and installed
// hooks, so fatals and log lines can be read back as data. TearDown closes the declarations while
// the hooks are still installed, which keeps cached handles from leaking into the next test.
struct Vdecl : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    close_vdecl();
    hooks.restore();
  }
};

std::vector<uint64_t> words(std::vector<CompiledShaderChannelId> ch)
{
  Tab<uint64_t> out;
  dynrender::convert_channels_to_vsd(ch.data(), (int)ch.size(), out);
  return std::vector<uint64_t>(out.data(), out.data() + out.size());
}

// Four channels of four bytes each, so the stride is 16. The order matters to the comparison of
// layouts, not only the set of channels.
const CompiledShaderChannelId stdgui[] = {{0x60000, 0, 0}, {0x40000, 2, 0}, {0x60000, 3, 0}, {0x60000, 3, 1}};
} // namespace

TEST_F(Vdecl, RegistersByUsageAndIndex)
{
  struct Case
  {
    int usage, index;
    uint64_t reg;
  } cases[] = {
    {0, 0, 0}, {0, 1, 15}, {0, 5, 15}, {1, 0, 3}, {1, 2, 16}, {2, 0, 5}, {2, 1, 6},
    {3, 0, 7}, {3, 7, 14}, {3, 8, 18}, {3, 14, 24},
  };
  // Usage 3 is split over two register runs: index 7 gives 14, the end of the first run, and index
  // 8 gives 18, the start of the second.
  for (auto &c : cases)
  {
    std::vector<uint64_t> w = words({{0x20000, c.usage, c.index}});
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], 0x20000000u);
    // The type sits above the register in one word: usage 2, index 1 gives 0x40000000 | 6 |
    // 0x20000 = 0x40020006.
    EXPECT_EQ(w[1], 0x40000000u | c.reg | 0x20000u) << c.usage << "," << c.index;
    EXPECT_EQ(w[2], 0xFFFFFFFFu);
  }
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_EQ(words({{0x40000, 0, 1}})[1], 0x4000000Fu | 0x40000u);
}

TEST_F(Vdecl, UnknownChannelsAreFatal)
{
  struct Case
  {
    CompiledShaderChannelId ch;
    const char *text;
  } cases[] = {
    {{0x20000, 4, 0}, "unknown shader channel 4,0"},
    {{0x20000, 3, 15}, "unknown shader channel 3,15"},
    {{0x20000, -1, 0}, "unknown shader channel -1,0"},
    {{0x80000, 0, 0}, "unknown shader channel type 524288"},
    {{0x110000, 0, 0}, "unknown shader channel type 1114112"},
    {{0x140000, 0, 0}, "unknown shader channel type 1310720"},
    {{0x190000, 0, 0}, "unknown shader channel type 1638400"},
    {{0x20001, 0, 0}, "unknown shader channel type 131073"},
  };
  for (auto &c : cases)
  {
    // Without this, a fatal left by the previous case could satisfy the check below.
    CheckCapture::clear();
    std::vector<uint64_t> w = words({c.ch});
    EXPECT_TRUE(CheckCapture::fatalContains(c.text)) << c.text;
    // A rejected channel still takes its place in the list, as a word with all bits set.
    EXPECT_EQ(w[1], ~uint64_t(0));
  }
  // accepted without a size
  for (int t : {0x150000, 0x180000})
  {
    CheckCapture::clear();
    EXPECT_EQ(words({{t, 0, 0}})[1], 0x40000000u | (uint32_t)t);
    EXPECT_TRUE(CheckCapture::fatals.empty());
    EXPECT_EQ(shader_channel_type_size(t), 0);
  }
}

TEST_F(Vdecl, Strides)
{
  const CompiledShaderChannelId two[] = {{0x20000, 0, 0}, {0x40000, 2, 0}};
  // 12 bytes for 0x20000 plus 4 for 0x40000.
  EXPECT_EQ(dynrender::getStride(two, 2), 16);
  EXPECT_EQ(dynrender::getStride(nullptr, 2), -1);
  EXPECT_EQ(dynrender::getStride(two, 0), 0);
  EXPECT_EQ(dynrender::getStride(two, -3), 0);
  EXPECT_EQ(dynrender::getStride(stdgui, 4), 16);
  struct Size
  {
    int t, size;
  } sizes[] = {{0, 4}, {0x10000, 8}, {0x20000, 12}, {0x30000, 16}, {0x40000, 4}, {0x50000, 4}, {0x60000, 4},
    {0x70000, 8}, {0x80000, 0}, {0x90000, 4}, {0xA0000, 8}, {0xB0000, 4}, {0xC0000, 8}, {0xD0000, 4}, {0xE0000, 4},
    {0xF0000, 4}, {0x100000, 8}, {0x110000, 0}, {-1, 0}};
  for (auto &s : sizes)
    EXPECT_EQ(shader_channel_type_size(s.t), s.size) << s.t;
}

TEST_F(Vdecl, SharedDeclarations)
{
  int a = dynrender::addShaderVdecl(stdgui, 4);
  ASSERT_GE(a, 0);
  // The differing third argument does not make a new declaration; the same layout returns the same
  // handle.
  EXPECT_EQ(dynrender::addShaderVdecl(stdgui, 4, 7), a);
  const CompiledShaderChannelId other[] = {{0x20000, 0, 0}, {0x40000, 2, 0}};
  int b = dynrender::addShaderVdecl(other, 2);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  // extra words go before the end word, so the list differs from the plain one
  const uint64_t extra[] = {0x20000001, 0x40000000u | 8 | 0x20000};
  int c = dynrender::addShaderVdecl(other, 2, -1, GenSlice<const uint64_t>(extra));
  ASSERT_GE(c, 0);
  EXPECT_NE(c, b);
  EXPECT_EQ(dynrender::addShaderVdecl(other, 2, -1, GenSlice<const uint64_t>(extra)), c);
  EXPECT_TRUE(CheckCapture::fatals.empty());

  // many callers racing for one layout all get one handle
  close_vdecl();
  // Each thread writes its own element, so the vector needs no lock, and the joins come before the
  // results are read.
  std::vector<int> got(8, -2);
  std::vector<std::thread> t;
  for (int i = 0; i < 8; i++)
    t.emplace_back([&, i] { got[i] = dynrender::addShaderVdecl(stdgui, 4); });
  for (auto &x : t)
    x.join();
  for (int h : got)
    EXPECT_EQ(h, got[0]);
}

TEST_F(Vdecl, CloseLogsTheCacheSize)
{
  // The first close empties the cache and clear() drops its log line, so the next close must be
  // the one that reports zero.
  close_vdecl();
  CheckCapture::clear();
  close_vdecl();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "close_vdecl shader_vdecl_map.size() = 0"), 1);
  dynrender::addShaderVdecl(stdgui, 4);
  const CompiledShaderChannelId one[] = {{0x30000, 1, 0}};
  dynrender::addShaderVdecl(one, 1);
  close_vdecl();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "close_vdecl shader_vdecl_map.size() = 2"), 1);
}
