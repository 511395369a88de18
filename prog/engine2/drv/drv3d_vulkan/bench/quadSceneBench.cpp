// The end-to-end scene (a 640x480 clear and one textured quad, presented without waiting for vertical
// blank) for 2,000 frames through the driver in its threaded and immediate execution modes, against
// the same scene written by hand against Vulkan in the same run; vkcube's frame time as context.
// Prints each mode's median frame time over the hand-written program's.
#include "endToEnd/quadScene.h"
#include <drv3d/d3dDriver.h>
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace minimal_quad
{
std::vector<double> run_frames(uint32_t frames, VkPresentModeKHR &present_mode);
}

namespace
{
constexpr uint32_t FRAMES = 2000;
std::map<std::string, double> medians;

long wnd_proc(void *, unsigned, unsigned long, long)
{
  return 0;
}

double median_of(std::vector<double> t)
{
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

// Frame times (ms, present to present) of the scene through the driver; empty when it cannot start.
std::vector<double> driver_frames(const char *mode, VkPresentModeKHR &present_mode)
{
  std::vector<double> times;
  VestaSettingsBlkHolder holder;
  const std::string text =
      std::string("vulkan{executionMode:t=\"") + mode + "\";} video{resolution:t=\"640 x 480\"; vsync:b=no;}";
  DataBlock *s = get_settings_blk();
  s->clearData();
  if (!s->loadText(text.c_str(), (int)text.size()) || !d3d::init_driver()) return times;
  bool windowed = true;
  void *mainWnd = nullptr;
  if (!d3d::init_video(nullptr, &wnd_proc, windowed, "vesta", 0, mainWnd, nullptr, nullptr, "quad scene bench", nullptr))
  {
    d3d::release_driver();
    return times;
  }
  drv3d_vulkan::DeviceContext &ctx = *drv3d_vulkan::api_state.device.getContext();
  // After the release's inactive presents the first active screen update presents nothing.
  d3d::update_screen(true);
  d3d::update_screen(true);
  ctx.wait();
  present_mode = drv3d_vulkan::api_state.device.swapchain.activeMode.presentMode;
  quad_scene::Scene scene;
  if (scene.create())
  {
    times.reserve(FRAMES);
    auto last = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < FRAMES; ++i)
    {
      scene.frame();
      const auto now = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
  }
  else
    fprintf(stderr, "quad scene: %s\n", scene.error.c_str());
  scene.destroy();
  d3d::release_driver();
  return times;
}

void BM_DriverQuad(benchmark::State &state, const char *mode)
{
  for (auto _ : state)
  {
    VkPresentModeKHR pm = VK_PRESENT_MODE_FIFO_KHR;
    std::vector<double> t = driver_frames(mode, pm);
    if (t.empty())
    {
      state.SkipWithError("the driver did not start (no X display or Vulkan driver?)");
      return;
    }
    medians[mode] = state.counters["median_ms"] = median_of(t);
    state.SetLabel(drv3d_vulkan::present_mode_name(pm));
  }
}

void BM_MinimalVulkanQuad(benchmark::State &state)
{
  for (auto _ : state)
  {
    VkPresentModeKHR pm = VK_PRESENT_MODE_FIFO_KHR;
    std::vector<double> t = minimal_quad::run_frames(FRAMES, pm);
    if (t.empty())
    {
      state.SkipWithError("the hand-written program did not start");
      return;
    }
    medians["hand-written"] = state.counters["median_ms"] = median_of(t);
    state.SetLabel(drv3d_vulkan::present_mode_name(pm));
  }
}

// vkcube's whole run over its frame count: start-up included, so context only.
void BM_Vkcube(benchmark::State &state)
{
  for (auto _ : state)
  {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = system("vkcube --c 2000 --present_mode 0 --width 640 --height 480 >/dev/null 2>&1");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0)
    {
      state.SkipWithError("vkcube did not run");
      return;
    }
    medians["vkcube"] = state.counters["mean_ms"] = ms / FRAMES;
  }
}

BENCHMARK_CAPTURE(BM_DriverQuad, threaded, "threaded")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DriverQuad, immediate, "immediate")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalVulkanQuad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vkcube)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Goals: threaded within 1.5x of the hand-written program, immediate within 2x.
  const auto peer = medians.find("hand-written");
  if (peer != medians.end() && peer->second > 0)
    for (const auto &[mode, goal] : {std::pair<const char *, double>{"threaded", 1.5}, {"immediate", 2.0}})
      if (medians.count(mode))
      {
        const double ratio = medians[mode] / peer->second;
        printf("%s / hand-written median frame time: %.3f (goal %.1f) %s\n", mode, ratio, goal, ratio <= goal ? "met" : "MISSED");
      }
  if (medians.count("vkcube")) printf("vkcube mean frame time (start-up included): %.3f ms\n", medians["vkcube"]);
  return 0;
}
