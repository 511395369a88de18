// 200 captions of text elements drawn from their glyph caches against draw_str of the same 200 strings, in
// the same run on the software driver: a frame is building the text, drawing it and reading the 256 x 256
// target back. Prints the median frame time of the captions over draw_str (goal: within 1.1).
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <gui/ves_font.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/stdRendElems.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Draws the same captions in two ways, through text elements and through draw_str, and compares
// the median frame times. Both benchmarks hand a drawing callback to frames, which brings the
// whole driver up, warms it up, times the frames and shuts everything down again, so neither run
// inherits state from the other. report stores the medians in a shared map, from which main
// computes the ratio after both have run.
constexpr int W = 256, H = 256, CAPTIONS = 200, FRAMES = 100;
std::map<std::string, double> medians;

// Takes a copy because nth_element reorders it. The input must not be empty; for 100 times the
// result is the element at index 50 in sorted order, the upper of the two middle ones.
double median_of(std::vector<double> t)
{
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}
// The number wraps at 97, so captions 0 and 97 are both "Caption 0 ok".
std::string caption(int i) { return "Caption " + std::to_string(i % 97) + " ok"; }
// Four columns of 64 pixels with rows 5 pixels apart: caption 5 is in column 1, row 1, at (64,
// 17).
Point2 pen_of(int i) { return Point2(float((i % 4) * 64), float(12 + (i / 4) * 5)); }
long wnd_proc(void *, unsigned, unsigned long, long) { return 0; }

// Starts the driver, the fonts and the GUI renderer; runs draw(frame) per frame; the frame times.
std::vector<double> frames(const std::function<void()> &draw, std::string &error)
{
  std::vector<double> times;
  VestaSettingsBlkHolder holder;
  const std::string text = "vulkan{executionMode:t=\"immediate\";} video{resolution:t=\"64 x 64\"; vsync:b=no;}";
  DataBlock *s = get_settings_blk();
  s->clearData();
  if (!s->loadText(text.c_str(), (int)text.size()) || !d3d::init_driver())
    return error = "init_driver", times;
  bool windowed = true;
  void *wnd = nullptr;
  if (!d3d::init_video(nullptr, &wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, "caption bench", nullptr))
  {
    d3d::release_driver();
    return error = "init_video", times;
  }
  // Declared at function level so that the buffer outlives unload_gui_dump at the end.
  std::vector<std::max_align_t> dump;
  BaseTexture *target = nullptr;
  char tmpl[] = "/tmp/vegui_captionbench_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  FILE *f = fopen((dir + "/text.dynFont.blk").c_str(), "w");
  fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"text\"; ht:i=14; baseFontData:i=0; }\n", f);
  fclose(f);
  const std::string fonts = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=512; texCount:i=1; }\n"
                            "fontbins{ f:t=\"" + dir + "/text\"; }\n";
  DataBlock blk;
  // A failure from here on sets the error and falls through, so the shared shutdown below still
  // runs.
  if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dump))
    error = "the GUI dump did not load";
  else if (!blk.loadText(fonts.c_str(), (int)fonts.size(), "fonts.blk"))
    error = "fonts.blk";
  else
  {
    StdGuiRender::init_fonts(blk);
    StdGuiRender::init_dynamic_buffers(CAPTIONS * 40, 64);
    StdGuiRender::init_render();
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "caption bench target");
    if (!StdGuiRender::get_stdgui_context() || !target)
      error = "no context";
  }
  if (error.empty())
  {
    vegui::set_gui_renderer(vegui::std_gui_renderer());
    // One complete frame, used for warm-up and for timing alike, so the timed frames do nothing
    // the warm-up has not done.
    auto one = [&] {
      StdGuiRender::reset_per_frame_dynamic_buffer_pos();
      d3d::set_render_target(0, target, 0, false);
      d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0);
      StdGuiRender::start_render();
      draw();
      StdGuiRender::end_render();
      // Switches away from the texture before it is locked for reading.
      d3d::set_render_target();
      void *p = nullptr;
      int stride = 0;
      if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
        benchmark::DoNotOptimize(*(volatile uint32_t *)p);
      target->unlockimg();
      d3d::update_screen();
      vesta_frame_no++;
    };
    // The glyphs are generated (and the captions' caches built) in the first frames.
    for (int i = 0; i < 4; i++)
      one();
    for (int i = 0; i < FRAMES; i++)
    {
      const auto t0 = std::chrono::steady_clock::now();
      one();
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // The renderer is uninstalled before the GUI renderer behind it is closed.
    vegui::set_gui_renderer(nullptr);
  }
  StdGuiRender::close_render();
  StdGuiRender::close_fonts();
  // The texture has to go before the driver that made it is released.
  if (target)
    target->destroy();
  gui_gpu::unload_gui_dump();
  d3d::release_driver();
  return times;
}

void report(benchmark::State &state, const char *name, const std::vector<double> &t, const std::string &error)
{
  if (t.empty())
    return state.SkipWithError((std::string(name) + " did not draw: " + error).c_str());
  // One value goes to two places: the benchmark's counter and the map that main reads.
  medians[name] = state.counters["median_ms"] = median_of(t);
}

void BM_CachedCaptions(benchmark::State &state)
{
  for (auto _ : state)
  {
    // The elements are made once and kept through the warm-up and the timed frames, so their glyph
    // caches carry over from frame to frame.
    std::vector<vegui::RendElemText *> elems;
    for (int i = 0; i < CAPTIONS; i++)
    {
      vegui::RendElemText *e = new vegui::RendElemText;
      e->addRef();
      e->text = strdup(caption(i).c_str());
      e->textColor = 0xFFFFFFFFu;
      e->x = (int)pen_of(i).x, e->y = (int)pen_of(i).y;
      e->width = 64, e->height = 16;
      elems.push_back(e);
    }
    std::string error;
    std::vector<double> t = frames(
      [&] {
        for (vegui::RendElemText *e : elems)
          e->renderText(100);
      },
      error);
    // Drops the reference taken above, after frames has returned and no callback can use the
    // elements.
    for (vegui::RendElemText *e : elems)
      e->delRef();
    report(state, "captions", t, error);
  }
}

void BM_DrawStr(benchmark::State &state)
{
  for (auto _ : state)
  {
    // The strings are built ahead of the frames, so formatting them is not part of the measured
    // time.
    std::vector<std::string> strs;
    for (int i = 0; i < CAPTIONS; i++)
      strs.push_back(caption(i));
    std::string error;
    std::vector<double> t = frames(
      [&] {
        // Set again in every frame, since each frame has its own start_render and end_render.
        StdGuiRender::set_font(0);
        StdGuiRender::set_color(E3DCOLOR(0xFFFFFFFFu));
        for (int i = 0; i < CAPTIONS; i++)
        {
          StdGuiRender::goto_xy(pen_of(i));
          StdGuiRender::draw_str(strs[i].c_str(), (int)strs[i].size());
        }
      },
      error);
    report(state, "draw_str", t, error);
  }
}

BENCHMARK(BM_CachedCaptions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawStr)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  const char *lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  // Picks the software driver only if neither variable is set, so a caller can choose another one
  // through the environment.
  if (!getenv("VK_ICD_FILENAMES") && !getenv("VK_DRIVER_FILES"))
    setenv("VK_ICD_FILENAMES", lvp, 1), setenv("VK_DRIVER_FILES", lvp, 1);
  vd_init_local_conv();
  init_main_thread_id();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter on the command line or a failed run can leave a median out; then no ratio is printed.
  // The test above zero guards the division.
  if (medians.count("captions") && medians.count("draw_str") && medians["draw_str"] > 0)
  {
    const double ratio = medians["captions"] / medians["draw_str"];
    // A missed goal is only printed; the exit code stays 0.
    printf("cached captions / draw_str median frame time: %.3f (goal 1.1) %s\n", ratio, ratio <= 1.1 ? "met" : "MISSED");
  }
  return 0;
}
