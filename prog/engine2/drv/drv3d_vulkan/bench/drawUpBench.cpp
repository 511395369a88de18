// Draws from user memory against draws from one static vertex buffer: 100,000 draws of one small
// triangle per frame, 100 frames of each (VESTA_DRAW_UP_FRAMES sets another count), on the software driver
// in the driver's window, in the deferred mode (VESTA_DRAW_UP_THREADED set: threaded). Only the recording
// side is timed: the calls of a frame, not its replay, which runs at the present and finishes before the
// next frame. At the end the ratio of the two recording times per draw is printed. Needs an X display
// (run under xvfb-run).
#include "drawing/drawFrames.h"
#include <drv3d/d3dDraw.h>

#include <benchmark/benchmark.h>
#include <chrono>
#include <utility>
#include <stdio.h>
#include <stdlib.h>

using namespace drv3d_vulkan;
using namespace draw_test;

namespace
{
constexpr uint32_t DRAWS_PER_FRAME = 100000;
// VESTA_DRAW_UP_FRAMES overrides the frame count of each benchmark.
int frame_count()
{
  const char *v = getenv("VESTA_DRAW_UP_FRAMES");
  const int n = v ? atoi(v) : 0;
  return n > 0 ? n : 100;
}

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
    DrawFrames::settleFrontState();
    const auto start = std::chrono::steady_clock::now();
    if (from_user_memory)
      for (uint32_t i = 0; i < DRAWS_PER_FRAME; ++i)
        d3d::draw_up(4, 1, triangle, sizeof(Vertex));
    else
      for (uint32_t i = 0; i < DRAWS_PER_FRAME; ++i)
        f.ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 3, 0, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    recordedSeconds[from_user_memory] += seconds;
    recordedDraws[from_user_memory] += DRAWS_PER_FRAME;
    // The replay and the software driver's rasterizer threads finish before the next frame is timed.
    f.ctx->present();
    f.ctx->wait();
  }
  state.SetItemsProcessed(state.iterations() * DRAWS_PER_FRAME);
}

void static_buffer_draws(benchmark::State &state) { run_frames(state, false); }
void draw_up_draws(benchmark::State &state) { run_frames(state, true); }
} // namespace


int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  const int frameCount = frame_count();
  for (auto [name, fn] : {std::pair{"static_buffer_draws", &static_buffer_draws}, std::pair{"draw_up_draws", &draw_up_draws}})
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(frameCount)->Unit(benchmark::kMillisecond);
  if (!getenv("DISPLAY"))
  {
    fprintf(stderr, "no X display: run under xvfb-run\n");
    return 1;
  }
  DrawFrames f;
  if (!f.up(getenv("VESTA_DRAW_UP_THREADED") ? DeviceContext::EXECUTION_MODE_THREADED : DeviceContext::EXECUTION_MODE_DEFERRED))
  {
    fprintf(stderr, "no software Vulkan device with a window\n");
    return 1;
  }
  // Coherent memory is used as the driver's default settings allow: the temporary buffers made from here
  // on need no flush per write.
  f.env.dev.configFlags |= 1ull << Device::Config::ALLOW_COHERENT_MEMORY;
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
    fflush(stdout);
  }
  benchmark::Shutdown();
  return 0;
}
