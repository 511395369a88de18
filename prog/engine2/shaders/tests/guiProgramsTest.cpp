// The GUI dump's programs as the Vulkan driver reads them: the "@SPV" form with its header script,
// decoded with no size given (as shader creation passes none), yields the compiled SPIR-V and bindings.
#include "dumpTestUtil.h"
#include "shaders/shader_binary.h"

#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

using namespace shaderbindump;
using vesta_test::CheckCapture;

namespace
{
struct GuiPrograms : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    shBinDump.clear();
    hooks.restore();
  }
};
} // namespace

TEST_F(GuiPrograms, DriverDecodesBothStages)
{
  std::string prefix = std::string(SHDUMP_DIR) + "/full/game";
  ASSERT_TRUE(load_shaders_bindump(prefix.c_str(), 10, shBinDump));
  ASSERT_EQ(shBinDump.vprCode.size(), 1u);
  ASSERT_EQ(shBinDump.fshCode.size(), 2u);
  struct Stage
  {
    const Slice<uint32_t> &words;
    const char *spirv;
    uint32_t stage;
    int registers;
    uint32_t tRegs, bRegs;
  } stages[] = {{shBinDump.vprCode[0], "gui_default.vert.spv", 2, 1, 0, 1},
                {shBinDump.fshCode[0], "gui_default.frag.spv", 1, 4, 7, 1},  // t0 texture, t1 second font texture, t2 mask
                {shBinDump.fshCode[1], "gui_blur.frag.spv", 1, 1, 1, 0}};
  for (auto &s : stages)
  {
    SCOPED_TRACE(s.spirv);
    Tab<spirv::ChunkHeader> chunks;
    Tab<uint8_t> blob;
    decode_shader_binary(s.words.ptr, 0, chunks, blob);
    ASSERT_GT(chunks.size(), 0);
    auto header = drv3d_vulkan::spirv_extractor::getHeader(s.stage, chunks, blob, 0);
    ASSERT_TRUE(header.has_value());
    drv3d_vulkan::ShaderModuleBlob module = drv3d_vulkan::spirv_extractor::getBlob(chunks, blob, 0);
    std::vector<uint32_t> want = shdump_test::read_spirv(s.spirv);
    EXPECT_EQ(std::vector<uint32_t>(module.blob.data(), module.blob.data() + module.blob.size()), want);
    const spirv::ShaderHeader &h = header->header;
    EXPECT_EQ(h.registerCount, s.registers);
    EXPECT_EQ(h.tRegisterUseMask, s.tRegs);
    EXPECT_EQ(h.bRegisterUseMask, s.bRegs);
    if (s.stage == 2) // the driver's locations of vertex registers 0, 5, 7 and 8
    {
      EXPECT_EQ(h.inputMask, (1u << 0) | (1u << 3) | (1u << 8) | (1u << 9));
    }
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "shader binary refused"), 0);
}
