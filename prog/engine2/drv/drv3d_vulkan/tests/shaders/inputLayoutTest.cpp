// Vertex declarations to input layouts: streams, offsets, locations, sorting and refused declarations.
#include "shaders/input_layout.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>

#include <vector>

using namespace drv3d_vulkan;
using vesta_test::CheckCapture;

namespace
{
// Token that closes a declaration. build appends it, so the token lists in the tests leave it out.
constexpr uint64_t END = 0xFFFFFFFFull;
// Bit 4 marks a stream as instanced and the stream number sits below it: stream(1, true) is
// 0x20000011.
uint64_t stream(uint32_t s, bool instanced = false) { return 0x20000000ull | s | (instanced ? 16 : 0); }
// The register is in the low bits and the type starts at bit 16, so data(5, 4) is 0x40040005.
uint64_t data(uint32_t reg, uint32_t type) { return 0x40000000ull | reg | (uint64_t(type) << 16); }
// Shares its top bits with data and is told apart by bit 28. The count is in 4-byte words, so
// skip(3) moves the offset by 12 bytes.
uint64_t skip(uint32_t words) { return 0x40000000ull | (1u << 28) | (uint64_t(words) << 16); }

struct InputLayoutTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override { hooks.restore(); }
};

// Takes the tokens by value, because END is appended to them. The layout is returned after a
// refusal as well, so a test can look at what was left in it.
InputLayout build(std::vector<uint64_t> t, bool expect_ok = true)
{
  t.push_back(END);
  InputLayout l;
  EXPECT_EQ(l.fromVdecl(t.data()), expect_ok);
  return l;
}

// Keeps the array order, so the callers also see how the attributes were sorted.
std::vector<VertexAttributeDesc> used(const InputLayout &l)
{
  std::vector<VertexAttributeDesc> r;
  for (auto &a : l.attributes)
    if (a.used())
      r.push_back(a);
  return r;
}
} // namespace

TEST_F(InputLayoutTest, EndTokenOnlyGivesAnEmptyLayout)
{
  InputLayout l = build({});
  EXPECT_EQ(l.usedStreams, 0);
  EXPECT_EQ(l.instanceStreams, 0);
  EXPECT_TRUE(used(l).empty());
  static_assert(sizeof(InputLayout) == 68);
}

TEST_F(InputLayoutTest, StreamsOffsetsAndSkips)
{
  // In stream 1, register 0 takes bytes 0 to 11, register 5 takes 12 to 15, the skip moves on to
  // 28 and register 15 lands there. Stream 2 starts again at 0. The masks are bits 1 and 2, which
  // is 6, and bit 1 alone for the instanced stream, which is 2.
  InputLayout l = build({stream(1, true), data(0, 2), data(5, 4), skip(3), data(15, 0), stream(2), data(3, 1)});
  EXPECT_EQ(l.usedStreams, 6);
  EXPECT_EQ(l.instanceStreams, 2);
  auto a = used(l);
  ASSERT_EQ(a.size(), 4u);
  struct Want
  {
    uint32_t location, binding, format, offset;
  } want[] = {{0, 1, VK_FORMAT_R32G32B32_SFLOAT, 0}, {2, 2, VK_FORMAT_R32G32_SFLOAT, 0}, {3, 1, VK_FORMAT_B8G8R8A8_UNORM, 12},
    {6, 1, VK_FORMAT_R32_SFLOAT, 28}};
  for (size_t i = 0; i < 4; i++)
  {
    EXPECT_EQ(a[i].location(), want[i].location) << i;
    EXPECT_EQ(a[i].binding(), want[i].binding) << i;
    EXPECT_EQ(a[i].format(), want[i].format) << i;
    EXPECT_EQ(a[i].offset(), want[i].offset) << i;
  }
  // Unused entries count here too: the whole array has to be in order, not just the used part.
  for (size_t i = 1; i < 16; i++)
    EXPECT_LE(l.attributes[i - 1].location(), l.attributes[i].location());
}

TEST_F(InputLayoutTest, RegisterLocations)
{
  // Pairs of register and expected location. Registers may share a location, as 1, 2 and 22 do.
  const uint32_t regs[][2] = {{1, 1}, {2, 1}, {22, 1}, {4, 5}, {17, 5}, {18, 5}, {7, 8}, {24, 7}, {20, 14}};
  for (auto &r : regs)
  {
    auto a = used(build({data(r[0], 0)}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].location(), r[1]) << r[0];
    EXPECT_EQ(a[0].binding(), 0u);
  }
  EXPECT_EQ(build({data(0, 0)}).usedStreams, 0); // no stream token: stream 0, not marked
}

TEST_F(InputLayoutTest, SameTokensAreSame)
{
  InputLayout a = build({stream(0), data(0, 2), stream(1, true), data(3, 4)});
  InputLayout b = build({stream(0), data(0, 2), stream(1, true), data(3, 4)});
  // Differs from a only in the instanced flag of stream 1, which has to be enough to make the
  // layouts unequal.
  InputLayout c = build({stream(0), data(0, 2), stream(1, false), data(3, 4)});
  EXPECT_TRUE(a.isSame(b));
  EXPECT_FALSE(a.isSame(c));
}

TEST_F(InputLayoutTest, InvalidTokensAreReported)
{
  auto a = used(build({data(0, 8), data(1, 2)}));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].format(), (uint32_t)VK_FORMAT_UNDEFINED);
  EXPECT_EQ(a[1].offset(), 0u); // an invalid type does not move the offset
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].msg, "invalid vertex declaration type");
  CheckCapture::clear();
  // An unknown opcode is reported and passed over; the data token after it is still read and the
  // call succeeds.
  EXPECT_EQ(used(build({0x80000000ull, data(0, 0)})).size(), 1u);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_EQ(CheckCapture::asserts[0].msg, "Invalid vsd opcode 0x80000000");
}

TEST_F(InputLayoutTest, DeclarationsBeyondTheLayoutAreRefused)
{
  // One attribute more than the 16 entries of a layout.
  std::vector<uint64_t> seventeen(17, data(0, 0));
  std::vector<std::vector<uint64_t>> cases = {{stream(4), data(0, 0)}, {data(25, 0)}, {data(31, 0)}, seventeen};
  for (auto &c : cases)
  {
    CheckCapture::clear();
    InputLayout l = build(c, false);
    EXPECT_TRUE(CheckCapture::hasAssert("i >= 0 && i < NumItems"));
    // Holds for the seventeen tokens as well: the sixteen that fit are dropped with the last one.
    EXPECT_TRUE(used(l).empty());
    EXPECT_EQ(l.usedStreams, 0);
  }
}

TEST_F(InputLayoutTest, FieldRangeCheck)
{
  VertexAttributeDesc d;
  // 0x20001 is 131073, two above the 17-bit maximum. Only the low 17 bits are kept, which leaves
  // 1, and the extra bit must not spill into the location.
  d.setOffset(0x20001);
  EXPECT_TRUE(CheckCapture::hasAssert("v <= Maximum"));
  EXPECT_EQ(CheckCapture::asserts[0].msg, "131073 <= 131071");
  EXPECT_EQ(d.offset(), 1u);
  EXPECT_EQ(d.location(), 0u);
}
