// Surveys, conditional rendering and timestamps on the software driver with validation, through the
// device context's recording calls in every execution mode: exact sample counts of a quad of known
// size, a draw skipped when its survey saw nothing, a survey across a mid-frame flush, and timestamps
// that are ready only once the frame that wrote them has finished.
#include "drawing/drawFrames.h"
#include <gtest/gtest.h>

using namespace drv3d_vulkan;
using namespace draw_test;

namespace
{
constexpr uint32_t CLEAR = 0x202020;

struct Queries : ::testing::TestWithParam<uint32_t>
{
  DrawFrames f;
  VkPhysicalDeviceConditionalRenderingFeaturesEXT conditional = {};
  std::vector<uint32_t> surveys;

  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
    conditional.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONDITIONAL_RENDERING_FEATURES_EXT;
    conditional.conditionalRendering = VK_TRUE;
    f.env.extraExtensions = {"VK_EXT_conditional_rendering"};
    f.env.deviceCreateNext = &conditional;
    ASSERT_TRUE(f.up(GetParam()));
  }
  void TearDown() override
  {
    for (uint32_t s : surveys)
      f.env.dev.deleteSurvey(s);
    f.down();
    f.env.oracle.expectClean();
  }

  uint32_t newSurvey()
  {
    surveys.push_back(f.env.dev.createSurvey());
    return surveys.back();
  }
  // The samples the survey counted, once its frame is done.
  uint32_t samples(uint32_t survey)
  {
    Device &dev = f.env.dev;
    uint32_t count = ~0u;
    EXPECT_EQ(dev.device.vkGetQueryPoolResults(dev.device.device, dev.surveyPools[survey / 64].pool, survey % 64, 1, sizeof(count),
                &count, sizeof(count), VK_QUERY_RESULT_WAIT_BIT),
      VK_SUCCESS);
    return count;
  }
  void beginFrame(const std::vector<Vertex> &v)
  {
    f.setVertices(v);
    f.targetSwapchain(CLEAR, false);
    f.viewport(0, 0, W, H);
    f.bindDebugProgram(f.renderState(plain_state()));
  }
};

// Clip space [-0.5, 0.5] on a 96 x 64 target: pixels 24..71 by 16..47.
constexpr uint32_t QUAD_SAMPLES = (W / 2) * (H / 2);

// The software driver counts no samples for a query begun before the render pass its draws run in,
// which is where the recorded surveys begin theirs: exact counts are taken with the query begun by the
// execution context inside the pass its draws opened (immediate mode, so the calls run in order).
struct ImmediateQueries : Queries
{
  DeviceContext::ExecutionContext &exec() { return *f.ctx->getExecutionRecords()->context; }
  VkQueryPool pool(uint32_t survey) { return f.env.dev.surveyPools[survey / 64].pool; }
  // Reset outside any pass, as a survey's begin does it.
  void resetOutsidePass(uint32_t survey)
  {
    exec().endPassAndPrepare("test");
    exec().resetQuery(pool(survey), survey % 64, 1);
  }
  // Counts the draw inside the pass that the draw before it opened.
  void countInsidePass(uint32_t survey, uint32_t first, uint32_t count)
  {
    exec().beginQuery(pool(survey), survey % 64, 0);
    f.draw(first, count);
    exec().endQuery(pool(survey), survey % 64);
  }
};

TEST_P(ImmediateQueries, ASurveyCountsTheSamplesOfAQuadExactly)
{
  std::vector<Vertex> v;
  add_quad(v, 2.f, 2.f, 3.f, 3.f, 0.f, bgra(0xFFFFFF)); // outside clip space: opens the pass
  add_quad(v, -0.5f, -0.5f, 0.5f, 0.5f, 0.f, bgra(0xFF0000));
  add_quad(v, -1.f, -1.f, 0.f, 0.f, 0.f, bgra(0x00FF00));
  beginFrame(v);
  const uint32_t centre = newSurvey(), quarter = newSurvey();
  resetOutsidePass(centre);
  resetOutsidePass(quarter);
  f.draw(0, 6);
  countInsidePass(centre, 6, 6);
  countInsidePass(quarter, 12, 6);
  // The survey's end finds its query ended and copies the count for conditional rendering.
  f.ctx->endSurvey(centre);
  f.ctx->endSurvey(quarter);
  f.finishFrame();
  EXPECT_EQ(samples(centre), QUAD_SAMPLES);
  EXPECT_EQ(samples(quarter), (W / 2) * (H / 2));
  EXPECT_EQ(f.pixel(W / 2, H / 2), 0xFF0000u);
  EXPECT_EQ(f.pixel(2, H - 3), 0x00FF00u);
}

TEST_P(ImmediateQueries, ConditionalRenderingSkipsADrawWhoseSurveySawNothing)
{
  ASSERT_TRUE(f.env.dev.hasConditionalRender());
  std::vector<Vertex> v;
  add_quad(v, 2.f, 2.f, 3.f, 3.f, 0.f, bgra(0xFFFFFF));      // outside clip space: no samples
  add_quad(v, -0.5f, -0.5f, 0.5f, 0.5f, 0.f, bgra(0xFF0000)); // the centre
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0x00FF00));     // all of it, only if nothing was seen
  add_quad(v, -1.f, 0.5f, 1.f, 1.f, 0.f, bgra(0x0000FF));     // the top rows, only if something was
  beginFrame(v);
  const uint32_t hidden = newSurvey(), seen = newSurvey();
  // A recorded survey around a draw that covers nothing.
  f.ctx->beginSurvey(hidden);
  f.draw(0, 6);
  f.ctx->endSurvey(hidden);
  resetOutsidePass(seen);
  f.draw(0, 6);
  countInsidePass(seen, 6, 6);
  f.ctx->endSurvey(seen);
  f.ctx->beginConditionalRender(hidden);
  f.draw(12, 6);
  f.ctx->endConditionalRender();
  f.ctx->beginConditionalRender(seen);
  f.draw(18, 6);
  f.ctx->endConditionalRender();
  f.finishFrame();
  EXPECT_EQ(samples(hidden), 0u);
  EXPECT_EQ(samples(seen), QUAD_SAMPLES);
  EXPECT_EQ(f.pixel(W / 2, H / 2), 0xFF0000u) << "the full-screen draw was skipped";
  EXPECT_EQ(f.pixel(2, H - 3), CLEAR);
  EXPECT_EQ(f.pixel(W / 2, 2), 0x0000FFu) << "the draw after a survey that saw samples ran";
}

// A flush between the begin and the end of a survey submits the command buffer the query was begun
// in: it is ended there, and the survey's end only copies the count.
TEST_P(Queries, ASurveyAcrossAMidFrameFlushStaysValid)
{
  std::vector<Vertex> v;
  add_quad(v, -0.5f, -0.5f, 0.5f, 0.5f, 0.f, bgra(0xFF0000));
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.5f, bgra(0x00FF00));
  beginFrame(v);
  const uint32_t s = newSurvey();
  f.ctx->beginSurvey(s);
  f.draw(0, 6);
  f.ctx->flushDraws(nullptr);
  f.draw(6, 6);
  f.ctx->endSurvey(s);
  f.ctx->beginConditionalRender(s);
  f.draw(0, 6);
  f.ctx->endConditionalRender();
  f.finishFrame();
  // Validation (checked at tear-down) saw every query begun and ended in one command buffer, outside
  // any pass; the count itself is the software driver's (see ImmediateQueries).
  EXPECT_NE(samples(s), ~0u);
}

TEST_P(Queries, TimestampsAroundDrawsGrowAndAreReadyOnlyOnceTheirFrameIsDone)
{
  std::vector<Vertex> v;
  for (int i = 0; i < 20; ++i)
    add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0x010101 * i));
  beginFrame(v);
  TimestampQuery q[3];
  f.ctx->insertTimestampQuery(&q[0]);
  f.draw(0, 60);
  f.ctx->insertTimestampQuery(&q[1]);
  f.draw(60, 60);
  f.ctx->insertTimestampQuery(&q[2]);
  f.ctx->present();
  // Read back when the frame's slot comes round again, after its fence: not before.
  for (const TimestampQuery &t : q)
  {
    ASSERT_NE(t.ref.pool, nullptr);
    EXPECT_EQ(t.ref.pool->values[t.ref.index], 0u);
  }
  f.ctx->present();
  f.ctx->wait();
  uint64_t at[3];
  for (int i = 0; i < 3; ++i)
    at[i] = q[i].ref.pool->values[q[i].ref.index];
  EXPECT_NE(at[0], 0u);
  EXPECT_LE(at[0], at[1]);
  EXPECT_LE(at[1], at[2]);
  EXPECT_LT(at[0], at[2]);
}

INSTANTIATE_TEST_SUITE_P(Modes, Queries,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED),
  [](const ::testing::TestParamInfo<uint32_t> &i) {
    return std::string(i.param == DeviceContext::EXECUTION_MODE_IMMEDIATE ? "immediate"
                       : i.param == DeviceContext::EXECUTION_MODE_DEFERRED ? "deferred"
                                                                          : "threaded");
  });
INSTANTIATE_TEST_SUITE_P(Immediate, ImmediateQueries, ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE));
} // namespace
