#pragma once
// What the GUI benchmarks share: the software driver unless the caller named one, one windowed driver start on
// the settings they pass, and the Google Benchmark run.
#include <drv3d/d3dDriver.h>
#include <ioSys/dataBlock.h>
#include <startup/vestaSettings.h>

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string>

namespace gui_bench
{
inline void use_software_driver()
{
  const char *lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (!getenv("VK_ICD_FILENAMES") && !getenv("VK_DRIVER_FILES"))
    setenv("VK_ICD_FILENAMES", lvp, 1), setenv("VK_DRIVER_FILES", lvp, 1);
}

inline long wnd_proc(void *, unsigned, unsigned long, long) { return 0; }

// The driver in immediate mode with its window at resolution ("640 x 480"); false with error set when it did not
// start (the settings block stays as given while the driver runs).
inline bool start_driver(const char *resolution, const char *title, std::string &error)
{
  const std::string text =
    std::string("vulkan{executionMode:t=\"immediate\";} video{resolution:t=\"") + resolution + "\"; vsync:b=no;}";
  DataBlock *s = get_settings_blk();
  s->clearData();
  if (!s->loadText(text.c_str(), (int)text.size()) || !d3d::init_driver())
    return error = "init_driver", false;
  bool windowed = true;
  void *wnd = nullptr;
  if (!d3d::init_video(nullptr, &wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, title, nullptr))
  {
    d3d::release_driver();
    return error = "init_video", false;
  }
  return true;
}

// The registered benchmarks; false for arguments it does not know.
inline bool run(int &argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return false;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}
} // namespace gui_bench
