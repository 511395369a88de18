// Render and override states applied through the started driver on the software device with the
// validation layer: the driver state each set selects, its split into static and dynamic parts, and
// the graphics pipeline a draw with it creates.
#include <gpuSupport/startedDriver.h>
#include "startup/startupEnv.h"
#include "api_state.h"
#include "device_context/execution_context.h"
#include "shaders/render_state_system.h"
#include <drv3d/baseTexture.h>
#include <drv3d/d3dBinding.h>
#include <drv3d/d3dCommon.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/driverDesc.h>
#include <drv3d/sbuffer.h>
#include <shaders/renderStates.h>

#include <functional>
#include <mutex>

using namespace shaders;
using namespace drv3d_vulkan;

namespace
{
// Size of the depth texture, which draw binds together with the window's colour target.
constexpr int W = 64, H = 64;

// What one graphics pipeline creation asked for.
struct CreatedPipeline
{
  VkCullModeFlags cull = 0;
  // True for any structure chained to the rasterisation state, not just one for conservative
  // rasterisation.
  bool conservativeChained = false;
  VkPipelineDepthStencilStateCreateInfo depthStencil = {};
  std::vector<VkPipelineColorBlendAttachmentState> blend;
};
// capture_create runs on whichever thread the driver creates pipelines on, while the test reads
// the list from its own. Every access to created takes this lock.
std::mutex created_guard;
std::vector<CreatedPipeline> created;
// The driver's own entry point, set only while capture_create stands in for it. Null tells
// releaseDriver that there is nothing to put back.
PFN_vkCreateGraphicsPipelines real_create = nullptr;

// Stands in for the device's entry point: it copies what the tests look at, then passes the call
// on unchanged. Recording comes first, so a creation that fails is listed too.
VKAPI_ATTR VkResult VKAPI_CALL capture_create(VkDevice d, VkPipelineCache c, uint32_t n, const VkGraphicsPipelineCreateInfo *ci,
  const VkAllocationCallbacks *a, VkPipeline *out)
{
  {
    // The inner scope releases the lock before the real creation, which can be slow and needs
    // nothing from the list.
    std::lock_guard<std::mutex> lock(created_guard);
    for (uint32_t i = 0; i < n; ++i)
    {
      CreatedPipeline p;
      p.cull = ci[i].pRasterizationState->cullMode;
      p.conservativeChained = ci[i].pRasterizationState->pNext != nullptr;
      // Needs pipelines that come with depth-stencil and colour blend states. draw provides for
      // that by binding both a colour and a depth target.
      p.depthStencil = *ci[i].pDepthStencilState;
      // The chained structures belong to the caller and need not outlive the call, so the stored
      // copy must not keep the pointer.
      p.depthStencil.pNext = nullptr;
      const VkPipelineColorBlendStateCreateInfo &b = *ci[i].pColorBlendState;
      // The attachment array is the caller's as well, so its elements are copied, one per colour
      // attachment.
      p.blend.assign(b.pAttachments, b.pAttachments + b.attachmentCount);
      created.push_back(p);
    }
  }
  return real_create(d, c, n, ci, a, out);
}

// Sixteen bytes without padding: three floats and a packed colour. draw passes the size on as the
// vertex stride.
struct Vertex
{
  float x, y, z;
  uint32_t colour;
};

// Records no other test makes: each test has its own slope bias, so driver ids cached under an earlier
// driver start are never selected under a later one.
RenderState tagged(float tag)
{
  RenderState s = default_render_state();
  // The slope bias belongs to the dynamic part of a driver state, so the tag makes the record
  // unique without giving it a static part of its own.
  s.slopeDepthBias = tag;
  return s;
}

struct RenderStatesOnDriver : vk_startup_test::DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  // Set when no driver could be started. TearDown runs even after a skipped SetUp and must then
  // leave the driver alone.
  bool skip = false;
  // Not owned. It belongs to the running device and is valid from startDriver to releaseDriver, so
  // it has to be fetched again after a restart.
  DeviceContext *ctx = nullptr;
  Sbuffer *matrix = nullptr;
  BaseTexture *depth = nullptr;

  void SetUp() override
  {
    if (const char *missing = vesta_gpu_test::software_driver_unavailable())
    {
      // Must come before GTEST_SKIP, which returns from SetUp at once.
      skip = true;
      GTEST_SKIP() << missing;
    }
    settings(vesta_gpu_test::IMMEDIATE_64_SETTINGS);
    startDriver();
  }
  // Returns nothing because the ASSERT macros need a void function. They leave only this function,
  // so a test calling it in its body has to look at HasFatalFailure afterwards.
  void startDriver()
  {
    ASSERT_TRUE(start()) << d3d::get_last_error();
    ctx = api_state.device.getContext();
    ASSERT_NE(ctx, nullptr);
    {
      std::lock_guard<std::mutex> lock(created_guard);
      // Pipelines of an earlier driver are dropped, so the list holds only those made by the one
      // just started.
      created.clear();
    }
    // The entry point is replaced in the device's function table before the first draw. The
    // original must be saved first, since capture_create forwards to it.
    real_create = api_state.device.device.vkCreateGraphicsPipelines;
    api_state.device.device.vkCreateGraphicsPipelines = &capture_create;

    // Four elements of 16 bytes make 64 bytes, exactly the size of the sixteen floats uploaded
    // below.
    matrix = d3d::create_vertex_sbuffer(16, 4, SBCF_BIND_CONSTANT, 0, "identity");
    float m[16] = {};
    // Elements 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix.
    m[0] = m[5] = m[10] = m[15] = 1.f;
    ASSERT_TRUE(matrix && matrix->updateData(0, sizeof(m), m, 0));
    depth = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_DEPTH24, 1, "depth");
    ASSERT_NE(depth, nullptr);
  }
  void TearDown() override
  {
    if (skip)
      return;
    // The current override outlives the driver, so a test that failed halfway must not pass its
    // override on to the next one.
    overrides::set(OverrideStateId());
    releaseDriver();
    // Asked after the release, so messages raised while the driver shuts down count as well.
    oracle.expectClean();
  }
  // Works after a start that failed halfway and when a test has already released the driver
  // itself: the guarded steps run only for what exists, and the pointers are cleared.
  void releaseDriver()
  {
    // Submitted work may still use the buffer and the texture or create pipelines, so it has to
    // finish before they go and before the entry point is put back.
    if (ctx)
      ctx->wait();
    if (real_create)
      api_state.device.device.vkCreateGraphicsPipelines = real_create;
    real_create = nullptr;
    // The resources belong to the driver, so they are destroyed before it is released.
    if (matrix)
      matrix->destroy();
    if (depth)
      depth->destroy();
    matrix = nullptr;
    depth = nullptr;
    ctx = nullptr;
    d3d::release_driver();
  }
  // As the launcher does on a device reset or a video mode change.
  void restartDriver()
  {
    // Only the driver and the fixture's own objects are made anew. Render state records and
    // override states are kept, so ids created earlier can be used with the new driver.
    releaseDriver();
    startDriver();
  }

  // One triangle with the state (under the current override) into the window and the depth target;
  // the pipelines it made, in order.
  std::vector<CreatedPipeline> draw(RenderStateId id)
  {
    // Where this draw's pipelines will begin in the list, so the result leaves out those of
    // earlier draws.
    size_t before;
    {
      std::lock_guard<std::mutex> lock(created_guard);
      before = created.size();
    }
    EXPECT_TRUE(d3d::set_render_target());
    EXPECT_TRUE(d3d::set_depth(depth, false));
    // As a frame starts.
    EXPECT_TRUE(d3d::clearview(::CLEAR_TARGET | ::CLEAR_ZBUFFER | ::CLEAR_STENCIL, E3DCOLOR(0xFF000000u), 0.f, 0));
    EXPECT_TRUE(d3d::set_program(d3d::get_debug_program()));
    // The state is selected here, so an override has to be set before draw is called to have an
    // effect.
    render_states::set(id);
    d3d::set_const_buffer(STAGE_VS, 0, matrix);
    // The depth of 0.5 passes the default comparison, greater or equal, against the 0 that the
    // clear wrote.
    const Vertex v[3] = {{-0.8f, 0.7f, 0.5f, 0xFFFF2010u}, {-0.6f, -0.5f, 0.5f, 0xFFFF2010u}, {0.1f, 0.8f, 0.5f, 0xFFFF2010u}};
    EXPECT_TRUE(d3d::draw_up(PRIM_TRILIST, 1, v, sizeof(Vertex)));
    d3d::update_screen(true);
    // Pipelines are created when the recorded commands are executed. Without the wait the list
    // could be read before this draw's pipeline is in it.
    ctx->wait();
    std::lock_guard<std::mutex> lock(created_guard);
    // Empty when the draw found its pipeline already made, which is how the tests recognise reuse.
    return std::vector<CreatedPipeline>(created.begin() + before, created.end());
  }

  // The tests read this after draw, which has waited for the context, so the states just set are
  // already registered.
  const RenderStateSystem::Backend &backend() { return ctx->getExecutionRecords()->shared.renderStateSystemBackend; }
  // The driver state the last set selected.
  DriverRenderStateId current() const { return api_state.state.renderState; }
  int errorCount(const std::string &text) const
  {
    int n = 0;
    for (const std::string &l : log.texts(LOGLEVEL_ERR))
      n += l == text;
    return n;
  }
};
} // namespace

TEST_F(RenderStatesOnDriver, RecordsReachThePipelineAsTheirFieldsSay)
{
  struct Case
  {
    const char *name;
    std::function<void(RenderState &)> change;
    std::function<void(const CreatedPipeline &)> check;
  };
  // Each entry pairs a change to the default record with the Vulkan values it must lead to. The
  // records use the engine's own numbering, so the table also fixes how those numbers are
  // translated.
  const Case cases[] = {
    {"the default record", [](RenderState &) {},
      [](const CreatedPipeline &p) {
        EXPECT_TRUE(p.depthStencil.depthTestEnable);
        EXPECT_TRUE(p.depthStencil.depthWriteEnable);
        EXPECT_EQ(p.depthStencil.depthCompareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
        EXPECT_FALSE(p.depthStencil.stencilTestEnable);
        EXPECT_EQ(p.cull, (VkCullModeFlags)VK_CULL_MODE_NONE);
        // Asserted before the first element is read. The assertion leaves only the lambda, and the
        // loop goes on with the next case.
        ASSERT_EQ(p.blend.size(), 1u);
        EXPECT_FALSE(p.blend[0].blendEnable);
        EXPECT_EQ(p.blend[0].colorWriteMask, 0xFu);
      }},
    {"alpha blending", [](RenderState &s) { s.blendEnable = 1, s.srcBlend = 5, s.dstBlend = 6; },
      [](const CreatedPipeline &p) {
        ASSERT_EQ(p.blend.size(), 1u);
        EXPECT_TRUE(p.blend[0].blendEnable);
        EXPECT_EQ(p.blend[0].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
        EXPECT_EQ(p.blend[0].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
        EXPECT_EQ(p.blend[0].colorBlendOp, VK_BLEND_OP_ADD);
        // separateAlphaBlend is clear, so the alpha factors come from the colour ones: srcBlend 5
        // gives source alpha for both.
        EXPECT_EQ(p.blend[0].srcAlphaBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA) << "alpha follows colour";
      }},
    {"separate alpha and other operations",
      [](RenderState &s) {
        // As checked below, factor 9 becomes destination colour, factor 2 one, and operation 3
        // reverse subtract.
        s.blendEnable = s.separateAlphaBlend = 1, s.srcBlend = 9, s.dstBlend = 2, s.blendOp = 3;
        // Factor 3 is a colour factor and is turned into its alpha counterpart; factor 1 becomes
        // zero and operation 5 the maximum.
        s.srcAlphaBlend = 3, s.dstAlphaBlend = 1, s.alphaBlendOp = 5;
      },
      [](const CreatedPipeline &p) {
        ASSERT_EQ(p.blend.size(), 1u);
        EXPECT_EQ(p.blend[0].srcColorBlendFactor, VK_BLEND_FACTOR_DST_COLOR);
        EXPECT_EQ(p.blend[0].dstColorBlendFactor, VK_BLEND_FACTOR_ONE);
        EXPECT_EQ(p.blend[0].colorBlendOp, VK_BLEND_OP_REVERSE_SUBTRACT);
        EXPECT_EQ(p.blend[0].srcAlphaBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA) << "a colour factor acts as its alpha one";
        EXPECT_EQ(p.blend[0].dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
        EXPECT_EQ(p.blend[0].alphaBlendOp, VK_BLEND_OP_MAX);
      }},
    {"depth less without write", [](RenderState &s) { s.depthWrite = 0, s.depthFunc = 2; },
      [](const CreatedPipeline &p) {
        EXPECT_TRUE(p.depthStencil.depthTestEnable);
        EXPECT_FALSE(p.depthStencil.depthWriteEnable);
        EXPECT_EQ(p.depthStencil.depthCompareOp, VK_COMPARE_OP_LESS);
      }},
    {"depth off", [](RenderState &s) { s.depthTest = s.depthWrite = 0; },
      [](const CreatedPipeline &p) {
        EXPECT_FALSE(p.depthStencil.depthTestEnable);
        EXPECT_FALSE(p.depthStencil.depthWriteEnable);
      }},
    {"stencil", [](RenderState &s) { s.stencilFunc = 3, s.stencilFailOp = 1, s.stencilDepthFailOp = 2, s.stencilPassOp = 3; },
      [](const CreatedPipeline &p) {
        // Nothing but a function other than 0 is needed to switch the stencil test on; the default
        // record has 0 and leaves it off.
        EXPECT_TRUE(p.depthStencil.stencilTestEnable);
        EXPECT_EQ(p.depthStencil.front.compareOp, VK_COMPARE_OP_EQUAL);
        // Stencil operations are stored counting from 0, so 1, 2 and 3 give zero, replace and
        // clamped increment.
        EXPECT_EQ(p.depthStencil.front.failOp, VK_STENCIL_OP_ZERO);
        EXPECT_EQ(p.depthStencil.front.depthFailOp, VK_STENCIL_OP_REPLACE);
        EXPECT_EQ(p.depthStencil.front.passOp, VK_STENCIL_OP_INCREMENT_AND_CLAMP);
      }},
    {"cull clockwise", [](RenderState &s) { s.cullMode = 2; },
      [](const CreatedPipeline &p) { EXPECT_EQ(p.cull, (VkCullModeFlags)VK_CULL_MODE_FRONT_BIT); }},
    {"cull counter-clockwise", [](RenderState &s) { s.cullMode = 3; },
      [](const CreatedPipeline &p) { EXPECT_EQ(p.cull, (VkCullModeFlags)VK_CULL_MODE_BACK_BIT); }},
    {"red and blue only", [](RenderState &s) { s.colorWriteMask = 0xFFFFFFF5u; },
      [](const CreatedPipeline &p) {
        // The lowest four bits of the mask belong to the first target. In 0xFFFFFFF5 they are
        // 0101, which is red and blue.
        ASSERT_EQ(p.blend.size(), 1u);
        EXPECT_EQ(p.blend[0].colorWriteMask, (VkColorComponentFlags)(VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_B_BIT));
      }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // All cases can use the same tag, because each change already makes the record different from
    // the others.
    RenderState rec = tagged(1001.f);
    c.change(rec);
    const RenderStateId id = render_states::create(rec);
    std::vector<CreatedPipeline> made = draw(id);
    // Asking the driver again for an equal record returns the id it already has, so this compares
    // ids without adding a state.
    EXPECT_EQ(current(), d3d::create_render_state(rec)) << "the driver state made by create";
    // The driver is new for this test, so a case that shared its static part with an earlier one
    // would find that pipeline and make none.
    ASSERT_EQ(made.size(), 1u) << "each record has a static part of its own";
    c.check(made[0]);
  }
}

TEST_F(RenderStatesOnDriver, DynamicPartsTakeTheBiasAndBothStencilMasks)
{
  RenderState rec = tagged(2001.f);
  rec.depthBias = 0.125f;
  // The dynamic state holds a single stencil mask, made by joining both: 0x0C | 0x30 = 0x3C.
  rec.stencilFunc = 8, rec.stencilMask0 = 0x0C, rec.stencilMask1 = 0x30, rec.stencilRef = 7;
  draw(render_states::create(rec));
  // The current id leads to an entry with two indices, one into the static and one into the
  // dynamic states; the bias, the mask and the reference are in the latter.
  const RenderStateSystem::DynamicState &d = backend().getDynamic(backend().get(current()).dynamicIdx);
  EXPECT_EQ(d.depthBias, 0.125f);
  EXPECT_EQ(d.slopedDepthBias, 2001.f);
  EXPECT_EQ(d.stencilMask, 0x3C);
  EXPECT_EQ(d.stencilRef, 7);
}

TEST_F(RenderStatesOnDriver, OverriddenDriverStatesAreMadeOncePerStateAndOverride)
{
  // The two records differ in the slope bias only, which the override below replaces.
  RenderState a = tagged(3001.f), b = tagged(3002.f);
  a.cullMode = 2;
  b.cullMode = 2;
  const RenderStateId ia = render_states::create(a), ib = render_states::create(b);
  OverrideState o;
  o.flags = OverrideState::CULL_FLIP | OverrideState::DEPTH_BIAS; // the bias pair makes a and b equal
  o.depthBias = 0.5f;
  o.slopeDepthBias = 1.f;
  OverrideStateId ov = overrides::create(o);
  ASSERT_TRUE(overrides::set(ov));

  // Read after both records were created, so the states made for the records themselves are not
  // counted.
  const DriverRenderStateId last = api_state.renderStateSystem.lastId();
  std::vector<CreatedPipeline> made = draw(ia);
  EXPECT_EQ(api_state.renderStateSystem.lastId(), last + 1) << "the first set makes the overridden state";
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].cull, (VkCullModeFlags)VK_CULL_MODE_BACK_BIT) << "cull 2 flipped to 3";
  const DriverRenderStateId overriddenA = current();

  // Same record and same override: neither a driver state nor a pipeline is made.
  EXPECT_TRUE(draw(ia).empty());
  EXPECT_EQ(current(), overriddenA);
  EXPECT_EQ(api_state.renderStateSystem.lastId(), last + 1) << "later ones reuse it";
  // This record has not been drawn under the override before, yet after the override is applied it
  // equals the first one, so the driver returns the existing id.
  draw(ib);
  EXPECT_EQ(current(), overriddenA) << "equal overridden records share one driver state";
  EXPECT_EQ(api_state.renderStateSystem.lastId(), last + 1);
  const RenderStateSystem::DynamicState &d = backend().getDynamic(backend().get(current()).dynamicIdx);
  // The override's value has taken the place of the tag 3001.
  EXPECT_EQ(d.slopedDepthBias, 1.f);

  ASSERT_TRUE(overrides::set(OverrideStateId()));
  // So far only back culling has been drawn, so the record's own front culling needs a pipeline of
  // its own.
  made = draw(ia);
  EXPECT_EQ(current(), d3d::create_render_state(a)) << "without an override, the state as created";
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].cull, (VkCullModeFlags)VK_CULL_MODE_FRONT_BIT);
  // The override is applied to a copy; the stored record keeps its cull mode.
  EXPECT_TRUE(render_states::get(ia).cullMode == 2);
  // Destroyed only after the reset above, as an override must not be destroyed while it is
  // current.
  overrides::destroy(ov);
}

TEST_F(RenderStatesOnDriver, ConservativeRasterOnADeviceWithoutItSelectsAStateWithoutTheBit)
{
  if ((uint32_t)d3d::get_driver_desc().at(2) & (1u << 26))
    GTEST_SKIP() << "this device has conservative rasterisation";
  const char *msg = "Attempt to set state with conservative rasterization. This GPU doesn't support it!";
  RenderState rec = tagged(4001.f);
  rec.conservativeRaster = 1;
  const RenderStateId id = render_states::create(rec);
  // The driver registers the record with the bit as well, so there is a state that the set must
  // not select.
  const DriverRenderStateId withBit = d3d::create_render_state(rec);
  std::vector<CreatedPipeline> made = draw(id);
  EXPECT_EQ(errorCount(msg), 1);
  RenderState cleared = rec;
  cleared.conservativeRaster = 0;
  EXPECT_NE(current(), withBit);
  // The selected state is exactly the one of the same record with the bit cleared; nothing else
  // about it changes.
  EXPECT_EQ(current(), d3d::create_render_state(cleared));
  EXPECT_FALSE(backend().getStatic(backend().get(current()).staticIdx).conservativeRaster());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0].conservativeChained);

  // The variant found on the first set is cached, so the second selects it without repeating the
  // message.
  draw(id);
  EXPECT_EQ(errorCount(msg), 1) << "once per cached variant";
  EXPECT_EQ(render_states::get(id).conservativeRaster, 1u) << "the record as created";

  // An override that adds the bit is a variant of its own, told once as well.
  OverrideState o;
  // Scissor is switched on along with the unsupported bit, to show that dropping the bit leaves
  // the rest of the override in force.
  o.flags = OverrideState::CONSERVATIVE_RASTER | OverrideState::SCISSOR_ON;
  OverrideStateId ov = overrides::create(o);
  ASSERT_TRUE(overrides::set(ov));
  const RenderStateId plain = render_states::create(tagged(4002.f));
  draw(plain);
  // Drawn twice on purpose: a message for every set would bring the count to 3 instead of 2.
  draw(plain);
  EXPECT_EQ(errorCount(msg), 2);
  EXPECT_FALSE(backend().getStatic(backend().get(current()).staticIdx).conservativeRaster());
  EXPECT_TRUE(backend().getDynamic(backend().get(current()).dynamicIdx).enableScissor);
  overrides::set(OverrideStateId());
  overrides::destroy(ov);
}

TEST_F(RenderStatesOnDriver, KeptRecordsSelectStatesOfTheRestartedDriverWithAndWithoutAnOverride)
{
  RenderState rec = tagged(5001.f);
  rec.stencilFunc = 8, rec.stencilMask0 = 0x0C, rec.stencilRef = 7;
  rec.cullMode = 2;
  // Created once, before any restart, and used with every driver started in the loop.
  const RenderStateId id = render_states::create(rec);
  OverrideState o;
  o.flags = OverrideState::CULL_FLIP;
  OverrideStateId ov = overrides::create(o);
  struct Case
  {
    const char *name;
    OverrideStateId override_id;
    VkCullModeFlags cull;
  };
  const Case cases[] = {
    {"as created", OverrideStateId(), VK_CULL_MODE_FRONT_BIT},
    {"under an override", ov, VK_CULL_MODE_BACK_BIT},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(overrides::set(c.override_id));
    draw(id);
    const DriverRenderStateId before = current();
    restartDriver();
    // A failed assertion inside restartDriver returns only from there. Without this check the loop
    // would go on with a null context.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(overrides::set(c.override_id));
    const std::vector<CreatedPipeline> made = draw(id);
    // The ids differ across the restart, so a cached id of the old driver would be noticed here.
    EXPECT_NE(current(), before) << "an id of the released driver";
    // Checked with ASSERT because the id is used to index the table right after.
    ASSERT_LT(current(), backend().idTableSize()) << "registered with the running driver";
    const RenderStateSystem::DynamicState &d = backend().getDynamic(backend().get(current()).dynamicIdx);
    // The override flips culling only, so the record's own slope bias is expected in both cases.
    EXPECT_EQ(d.slopedDepthBias, 5001.f);
    EXPECT_EQ(d.stencilRef, 7);
    // The new driver starts without pipelines, so the first draw has to make one even though the
    // same state was drawn before the restart.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].cull, c.cull);
    EXPECT_TRUE(made[0].depthStencil.stencilTestEnable);
  }
  overrides::set(OverrideStateId());
  overrides::destroy(ov);
}

TEST_F(RenderStatesOnDriver, AnOverriddenStateAskedForWhileNoDriverRunsIsMadeOnceOneRuns)
{
  // The driver started by SetUp is released here, so the next call finds none.
  releaseDriver();
  const RenderState rec = tagged(6001.f);
  EXPECT_EQ(render_states::create_overriden_state(rec), 0u) << "no driver to make it";
  startDriver();
  ASSERT_FALSE(HasFatalFailure());
  // The same record is asked for again. The 0 from the first call must not have been remembered as
  // its state, or this would return 0 too.
  const DriverRenderStateId id = render_states::create_overriden_state(rec);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(id, d3d::create_render_state(rec)) << "the running driver's state of the record";
}
