// A shader block's recorded state applied through the started driver: the render state its static
// code describes reaches the graphics pipeline of the next draw.
#include <gpuSupport/startedDriver.h>
#include "startup/startupEnv.h"
#include "api_state.h"
#include "device_context/execution_context.h"
#include "shStateBlock.h"
#include "shadersBinaryData.h"
#include "shdumpWriter.h"
#include "stateBlockStCode.h"
#include <drv3d/baseTexture.h>
#include <drv3d/d3dBinding.h>
#include <drv3d/d3dCommon.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/sbuffer.h>
#include <shaders/renderStates.h>
#include <shaders/shaderBlock.h>

#include <cstddef>
#include <mutex>

using namespace shaders;
using namespace shaderopcode;
using namespace drv3d_vulkan;

namespace
{
constexpr int W = 64, H = 64;

// Holds values and not pointers, because the create info and what it points to need only live for
// the length of the Vulkan call.
struct CreatedPipeline
{
  VkCullModeFlags cull = 0;
  VkPipelineDepthStencilStateCreateInfo depthStencil = {};
  std::vector<VkPipelineColorBlendAttachmentState> blend;
};
// Guards `created`, which the hook appends to and drawWith measures and copies.
std::mutex created_guard;
std::vector<CreatedPipeline> created;
PFN_vkCreateGraphicsPipelines real_create = nullptr;

// Replaces the driver's vkCreateGraphicsPipelines entry: copies the state of each pipeline in the
// batch, then passes the call on unchanged. The lock is dropped before the real call, so pipeline
// creation does not run under it.
VKAPI_ATTR VkResult VKAPI_CALL capture_create(VkDevice d, VkPipelineCache c, uint32_t n, const VkGraphicsPipelineCreateInfo *ci,
  const VkAllocationCallbacks *a, VkPipeline *out)
{
  {
    std::lock_guard<std::mutex> lock(created_guard);
    for (uint32_t i = 0; i < n; ++i)
    {
      CreatedPipeline p;
      p.cull = ci[i].pRasterizationState->cullMode;
      // The depth-stencil and blend pointers are read without a null check, so the pipelines
      // captured here must carry both states.
      p.depthStencil = *ci[i].pDepthStencilState;
      // The copied chain pointer would refer to the caller's memory after the call, so it is cut.
      p.depthStencil.pNext = nullptr;
      const VkPipelineColorBlendStateCreateInfo &b = *ci[i].pColorBlendState;
      p.blend.assign(b.pAttachments, b.pAttachments + b.attachmentCount);
      created.push_back(p);
    }
  }
  return real_create(d, c, n, ci, a, out);
}

// 16 bytes, three floats and a packed colour, tightly laid out; sizeof(Vertex) is the stride given
// to draw_up.
struct Vertex
{
  float x, y, z;
  uint32_t colour;
};

struct BlockStatesOnDriver : vk_startup_test::DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  // GTEST_SKIP leaves SetUp, but TearDown still runs; this flag keeps it from tearing down a
  // driver that was never started.
  bool skip = false;
  DeviceContext *ctx = nullptr;
  Sbuffer *matrix = nullptr;
  BaseTexture *depth = nullptr;
  // Storage for the dump, in units that give the strictest fundamental alignment. It is a member
  // so that the bytes outlive the test body and last until TearDown has cleared shBinDump.
  std::vector<std::max_align_t> dump;

  void SetUp() override
  {
    if (const char *missing = vesta_gpu_test::software_driver_unavailable())
    {
      skip = true;
      GTEST_SKIP() << missing;
    }
    settings(vesta_gpu_test::IMMEDIATE_64_SETTINGS);
    ASSERT_TRUE(start()) << d3d::get_last_error();
    ctx = api_state.device.getContext();
    ASSERT_NE(ctx, nullptr);
    // The real entry must be saved before the hook is put in; the other way round capture_create
    // would call itself without end.
    real_create = api_state.device.device.vkCreateGraphicsPipelines;
    api_state.device.device.vkCreateGraphicsPipelines = &capture_create;
    // 16 elements of 4 bytes hold one 4x4 float matrix. Elements 0, 5, 10 and 15 are its diagonal,
    // so it is the identity and leaves the vertex positions as given.
    matrix = d3d::create_vertex_sbuffer(16, 4, SBCF_BIND_CONSTANT, 0, "identity");
    float m[16] = {};
    m[0] = m[5] = m[10] = m[15] = 1.f;
    ASSERT_TRUE(matrix && matrix->updateData(0, sizeof(m), m, 0));
    depth = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_DEPTH24, 1, "depth");
    ASSERT_NE(depth, nullptr);
  }
  void TearDown() override
  {
    if (skip)
      return;
    // The block is deselected first, while the dump's blocks still exist; then the state blocks
    // and their tables go, and the dump last.
    if (shaderbindump::shBinDump.blocks)
      ShaderGlobal::setBlock(-1, 0, false);
    shaders_internal::close_shader_block_stateblocks(true);
    shaders_internal::reset_stateblock_tables();
    shaderbindump::shBinDump.clear();
    // Queued work must finish before the hook is taken out and the buffer and depth texture it may
    // use are destroyed.
    if (ctx)
      ctx->wait();
    if (real_create)
      api_state.device.device.vkCreateGraphicsPipelines = real_create;
    if (matrix)
      matrix->destroy();
    if (depth)
      depth->destroy();
    // Resources go before the driver. The validation check comes after the release, so messages
    // raised by the shutdown count too.
    d3d::release_driver();
    oracle.expectClean();
  }

  // One triangle drawn with the block selected on the frame layer; the pipelines it made.
  std::vector<CreatedPipeline> drawWith(int block)
  {
    // Marks where this draw's pipelines begin in `created`. Whatever lies past it afterwards is
    // the result, which is empty when an existing pipeline was reused.
    size_t before;
    {
      std::lock_guard<std::mutex> lock(created_guard);
      before = created.size();
    }
    EXPECT_TRUE(d3d::set_render_target());
    EXPECT_TRUE(d3d::set_depth(depth, false));
    EXPECT_TRUE(d3d::clearview(::CLEAR_TARGET | ::CLEAR_ZBUFFER | ::CLEAR_STENCIL, E3DCOLOR(0xFF000000u), 0.f, 0));
    ShaderGlobal::setBlock(block, 0, true);
    EXPECT_TRUE(d3d::set_program(d3d::get_debug_program()));
    d3d::set_const_buffer(STAGE_VS, 0, matrix);
    const Vertex v[3] = {{-0.8f, 0.7f, 0.5f, 0xFFFF2010u}, {-0.6f, -0.5f, 0.5f, 0xFFFF2010u}, {0.1f, 0.8f, 0.5f, 0xFFFF2010u}};
    EXPECT_TRUE(d3d::draw_up(PRIM_TRILIST, 1, v, sizeof(Vertex)));
    // The frame is submitted and waited for before `created` is read, so a pipeline made late for
    // this draw is not missed.
    d3d::update_screen(true);
    ctx->wait();
    std::lock_guard<std::mutex> lock(created_guard);
    return std::vector<CreatedPipeline>(created.begin() + before, created.end());
  }
};
} // namespace

TEST_F(BlockStatesOnDriver, RecordedRenderStateReachesThePipeline)
{
  mkshdump::DumpDesc desc;
  desc.maxRegCount = 8;
  // Both blocks share layer mask 3; `blended` takes value 1 within it. Its code index 0 picks the
  // single entry of desc.stcode.
  mkshdump::BlockDesc nullFrame, blended;
  nullFrame.name = "!frame";
  nullFrame.layerMask = 3;
  blended.name = "blended";
  blended.layerMask = 3;
  blended.layerValue = 1;
  blended.codeIndex = 0;
  // blending 5/6, clockwise culling, red and green written, no depth write, stencil always/replace
  std::vector<uint32_t> body = {makeOp2(SHCOD_BLEND, 5, 6), makeOp2_8_16(SHCOD_CULL, 0, 2), makeOp2_8_16(SHCOD_COLORWRITE, 0, 3),
    makeOp2_8_16(SHCOD_ZWRITE, 0, 0), makeOp3(SHCOD_STENCIL_ON, 8, 1, 1), 1u | 3u << 16};
  // The length counts the words after the length opcode itself: the static block opcode, its 0
  // word and the body. With 6 body words it is 8, and the whole code has 9. Change the body and
  // the sum follows.
  std::vector<uint32_t> code = {makeOp2_8_16(SHCOD_BLK_ICODE_LEN, 0, uint32_t(body.size() + 2)), makeOp3(SHCOD_STATIC_BLOCK, 0, 0, 0), 0};
  code.insert(code.end(), body.begin(), body.end());
  desc.stcode = {code};
  desc.blocks = {nullFrame, blended};
  std::vector<uint8_t> bytes = mkshdump::write_dump(desc);
  // Rounds up to whole elements: with 32-byte elements, 100 bytes give 100 / 32 + 1 = 4, or 128
  // bytes. An exact multiple gets one spare element.
  dump.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
  memcpy(dump.data(), bytes.data(), bytes.size());
  ASSERT_TRUE(shaderbindump::shBinDump.loadData(dump.data(), (int)bytes.size(), true));

  std::vector<CreatedPipeline> made = drawWith(ShaderGlobal::getBlockId("blended", 0));
  ASSERT_EQ(made.size(), 1u);
  const CreatedPipeline &p = made[0];
  // Mode 2 of the static code, clockwise, arrives as Vulkan's front-face culling.
  EXPECT_EQ(p.cull, (VkCullModeFlags)VK_CULL_MODE_FRONT_BIT);
  ASSERT_EQ(p.blend.size(), 1u);
  EXPECT_TRUE(p.blend[0].blendEnable);
  EXPECT_EQ(p.blend[0].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
  EXPECT_EQ(p.blend[0].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
  // Write mask 3 is bits 0 and 1, red and green; blue and alpha stay unwritten.
  EXPECT_EQ(p.blend[0].colorWriteMask, (VkColorComponentFlags)(VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT));
  // The static code turns off depth writes alone, so depth testing keeps its default, on.
  EXPECT_TRUE(p.depthStencil.depthTestEnable);
  EXPECT_FALSE(p.depthStencil.depthWriteEnable);
  EXPECT_TRUE(p.depthStencil.stencilTestEnable);
  EXPECT_EQ(p.depthStencil.front.compareOp, VK_COMPARE_OP_ALWAYS);
  EXPECT_EQ(p.depthStencil.front.passOp, VK_STENCIL_OP_REPLACE);
  EXPECT_EQ(p.depthStencil.front.failOp, VK_STENCIL_OP_KEEP);

  // selected again, the recorded state is applied and the pipeline reused
  EXPECT_TRUE(drawWith(ShaderGlobal::getBlockId("blended", 0)).empty());
  // Two selections leave one recorded state block with one reference: the second neither recorded
  // a new one nor took another reference.
  ASSERT_EQ(ShaderStateBlock::blocks.size(), 1u);
  EXPECT_EQ(ShaderStateBlock::blocks[0].refCount, 1);
}
