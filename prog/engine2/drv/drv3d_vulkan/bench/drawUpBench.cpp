// Draws from user memory against draws from one static vertex buffer: 100,000 draws of one small
// triangle per frame, 100 frames of each, on the software driver in the driver's window (threaded mode).
// Only the recording side is timed: the calls of a frame, not its present or replay. At the end the
// ratio of the two recording times per draw is printed. Needs an X display (run under xvfb-run).
#include "drawing/drawFrames.h"
#include "frontend_stand_in.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>

using namespace drv3d_vulkan;
using namespace draw_test;

namespace
{
constexpr uint32_t DRAWS_PER_FRAME = 100000;
constexpr int FRAMES = 100;

DrawFrames *frames = nullptr;
double recordedSeconds[2] = {}; // static buffer, user memory
uint64_t recordedDraws[2] = {};

// One small triangle near the centre.
const Vertex triangle[3] = {{-0.05f, -0.05f, 0.f, bgra(0xFF0000)}, {0.05f, -0.05f, 0.f, bgra(0x00FF00)}, {0.f, 0.05f, 0.f, bgra(0x0000FF)}};

void run_frames(benchmark::State &state, bool from_user_memory)
{
  DrawFrames &f = *frames;
  const shaders::DriverRenderStateId rs = f.renderState(plain_state());
  f.setVertices(std::vector<Vertex>(triangle, triangle + 3));
  for (auto _ : state)
  {
    f.targetSwapchain(0x202020, false);
    f.viewport(0, 0, W, H);
    f.bindDebugProgram(rs);
    const auto start = std::chrono::steady_clock::now();
    if (from_user_memory)
      for (uint32_t i = 0; i < DRAWS_PER_FRAME; ++i)
        drv3d_vulkan::draw_up(*f.ctx, 4, 1, triangle, sizeof(Vertex));
    else
      for (uint32_t i = 0; i < DRAWS_PER_FRAME; ++i)
        f.ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 3, 0, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    recordedSeconds[from_user_memory] += seconds;
    recordedDraws[from_user_memory] += DRAWS_PER_FRAME;
    f.ctx->present();
  }
  f.ctx->wait();
  state.SetItemsProcessed(state.iterations() * DRAWS_PER_FRAME);
}

void static_buffer_draws(benchmark::State &state) { run_frames(state, false); }
void draw_up_draws(benchmark::State &state) { run_frames(state, true); }
} // namespace

BENCHMARK(static_buffer_draws)->UseManualTime()->Iterations(FRAMES)->Unit(benchmark::kMillisecond);
BENCHMARK(draw_up_draws)->UseManualTime()->Iterations(FRAMES)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (!getenv("DISPLAY"))
  {
    fprintf(stderr, "no X display: run under xvfb-run\n");
    return 1;
  }
  DrawFrames f;
  if (!f.up(DeviceContext::EXECUTION_MODE_THREADED))
  {
    fprintf(stderr, "no software Vulkan device with a window\n");
    return 1;
  }
  // The call log would format a line for every replayed draw.
  call_log.recording = false;
  f.ctx->initTempBuffersConfiguration();
  frames = &f;
  benchmark::RunSpecifiedBenchmarks();
  frames = nullptr;
  f.down();
  if (recordedDraws[0] && recordedDraws[1])
  {
    const double perStatic = recordedSeconds[0] / recordedDraws[0], perUser = recordedSeconds[1] / recordedDraws[1];
    printf("recording per draw: static buffer %.1f ns, draw_up %.1f ns, ratio %.2f (goal: at most 1.5)\n", perStatic * 1e9,
      perUser * 1e9, perUser / perStatic);
  }
  benchmark::Shutdown();
  return 0;
}
