// The end-to-end GUI scene (a framed checker panel, three pictures, a rounded box, text at three heights, an
// inscription and nested viewports) drawn at 640 x 480 into the swapchain for 2,000 frames, against the
// driver's hand-written Vulkan quad program in the same run. A frame is the time from one present to the
// next on both sides. Prints the median frame time of the GUI scene over the hand-written one (goal: within
// 2). One driver start per process.
#include "benchDriver.h"
#include "font.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "gpu/guiGpuDump.h"
#include "scenegpu/guiScene.h"

#include <3d/texMgr.h>
#include <3d/ves_picMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <math.h>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

// Runs the GUI scene and a hand-written Vulkan program one after the other and compares their
// median frame times. BM_GuiScene calls scene_frames, which starts the driver, prepares fonts,
// pictures and the checker texture in a temporary directory, times the frames and then has
// check_frames compare a captured frame with a reference picture. BM_MinimalVulkanQuad times
// minimal_quad::run_frames. Both leave their medians in a map shared by the file, and main reads
// that map and check_result once the benchmarks have run. An empty list of times is the sign of
// failure between these layers.
void register_common_game_tex_factories();

namespace minimal_quad
{
// An empty result means the program could not run; present_mode carries a value back that the
// benchmark reports as a counter.
std::vector<double> run_frames(uint32_t frames, VkPresentModeKHR &present_mode);
}

using namespace StdGuiRender;

namespace
{
constexpr int W = 640, H = 480, FRAMES = 2000;
// Filled under the keys "scene" and "hand-written"; a side that was filtered out or failed has no
// entry, and main then prints no ratio.
std::map<std::string, double> medians;
// Stays empty when the scene did not get as far as the comparison, which makes main leave out that
// line.
std::string check_result; // the 60-frame comparison with the reference composer

// A file that cannot be opened gives an empty vector, which check_frames then catches by its size
// test.
std::vector<uint8_t> read_file(const std::string &path)
{
  std::vector<uint8_t> out;
  if (FILE *f = fopen(path.c_str(), "rb"))
  {
    uint8_t b[65536];
    for (size_t n; (n = fread(b, 1, sizeof(b), f)) > 0;) out.insert(out.end(), b, b + n);
    fclose(f);
  }
  return out;
}

// The scene at the bench's size for 60 frames, the last captured from the back buffer, against the
// composer's picture of the same table with the end-to-end test's rules; a line for the report.
std::string check_frames(const std::function<void(std::vector<uint32_t> *)> &frame, const std::string &dir)
{
  // The frame function appends pixels here only if the capture succeeds at exactly W x H, so a
  // failed capture shows up below as a wrong size.
  std::vector<uint32_t> got;
  for (int i = 0; i < 59; i++) frame(nullptr);
  frame(&got);
  FILE *f = fopen((dir + "/scene.json").c_str(), "w");
  if (!f) return "no table";
  fputs(gui_scene::scene_table(W, H, dir).c_str(), f);
  // Closing writes out the buffered text; the composer is another process and must find the whole
  // table on disk.
  fclose(f);
  const std::string cmd = SCENE_PYTHON " " REFCOMPOSE " '" + dir + "/scene.json' '" + dir + "/ref.raw' '" + dir + "/edges.raw'";
  if (system(cmd.c_str()) != 0) return "the composer failed";
  const std::vector<uint8_t> ref = read_file(dir + "/ref.raw"), edges = read_file(dir + "/edges.raw");
  // The reference holds three bytes per pixel and the edge map one: at 640 x 480 that is 307,200
  // pixels, 921,600 reference bytes and 307,200 edge bytes. compare gets no separate lengths, so
  // the sizes are settled first.
  if (got.size() != size_t(W) * H || ref.size() != got.size() * 3 || edges.size() != got.size()) return "sizes differ";
  const gui_scene::Comparison c = gui_scene::compare(got, ref, edges, W, H);
  // Three conditions must hold together: no pixel outside the rules, at most 307,200 / 200 = 1,536
  // pixels off, and a box coverage within 0.5% of the expected area.
  const bool ok = c.bad == 0 && c.off <= W * H / 200 && fabs(c.coverage - c.area) <= c.area * 0.005;
  char b[256];
  snprintf(b, sizeof(b), "%s: %d pixels off by more than 2 (%d off the rules), box coverage %.1f of %.1f, worst corner %d",
           ok ? "matches" : "DIFFERS", c.off, c.bad, c.coverage, c.area, c.worstArc);
  return b;
}

// Takes a copy because nth_element reorders it. The list must not be empty; for an even count this
// is the upper of the two middle values, index 1,000 of 2,000.
double median_of(std::vector<double> t)
{
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

// Returns no times and sets error if a step of the setup fails. Past the driver start there is no
// early return, so each path reaches the cleanup at the end.
std::vector<double> scene_frames(std::string &error)
{
  std::vector<double> times;
  VestaSettingsBlkHolder holder;
  if (!gui_bench::start_driver("640 x 480", "gui scene bench", error))
    return times;
  vd_init_local_conv();
  init_main_thread_id();
  std::vector<std::max_align_t> dump;
  // mkdtemp replaces the X characters in place, so the template has to be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/vesta_scenebench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  int checker = -1;
  gui_scene::PictureUse pics[gui_scene::PICTURE_COUNT];
  // The generator gets the directory followed by a name, width and height for each picture, so the
  // files match the table the scene is drawn from.
  std::string gen = SCENE_PYTHON " " SCENE_PICTURES " '" + dir + "'";
  for (const gui_scene::Picture &p : gui_scene::PICTURES)
    gen += std::string(" ") + p.name + " " + std::to_string(p.w) + " " + std::to_string(p.h);
  DataBlock picSettings;
  picSettings.setBool("fatalOnPicLoadFailed", false);
  register_common_game_tex_factories();
  PictureManager::init(&picSettings);
  if (system(gen.c_str()) != 0)
    error = "the picture generator failed";
  else if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dump, true))
    error = "the GUI dump did not load";
  else
  {
    // The font configuration below names this file without its .dynFont.blk ending, so the two
    // names have to change together.
    FILE *f = fopen((dir + "/text.dynFont.blk").c_str(), "w");
    fprintf(f, "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"text\"; ht:i=16; baseFontData:i=0; }\n");
    fclose(f);
    const std::string fonts = "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; }\n"
                              "inscriptionsTexSz:ip2=256,128;\nfontbins{ f:t=\"" +
                              dir + "/text\"; }\n";
    DataBlock blk;
    blk.loadText(fonts.c_str(), (int)fonts.size(), "fonts.blk");
    init_fonts(blk);
    init_dynamic_buffers(4096, 256);
    init_render();
    using namespace gui_scene;
    // The texture takes its size from the corners of PANEL, so it follows the panel if that is
    // changed.
    checker = gui_gpu::register_checker(
        vesta_test::CpuRaster::Texture::checker(PANEL[2] - PANEL[0], PANEL[3] - PANEL[1], CHECK_CELL, CHECK_A, CHECK_B),
        "scene checker", TEXFILTER_POINT);
    bool picsOk = true;
    for (int i = 0; i < gui_scene::PICTURE_COUNT; i++)
    {
      const gui_scene::Picture &p = gui_scene::PICTURES[i];
      const std::string name = p.inAtlas ? dir + "/scene::64:64:M#" + p.name + ".dezo" : dir + "/" + p.name + ".dezo";
      // The load stands before the old picsOk in the condition, so one failed picture does not
      // short-circuit the loading of the others, while the flag still stays false.
      picsOk = PictureManager::get_picture_ex(name.c_str(), pics[i].pic, pics[i].tex, &pics[i].lt, &pics[i].rb) &&
               pics[i].tex >= 0 && picsOk;
    }
    if (get_fonts_count() != 1 || !get_stdgui_context() || checker < 0 || !picsOk)
      error = "the GUI did not start";
    else
    {
      // Draws and presents one frame; the timing and the check share it, so both see the same
      // sequence of calls. The pixels are taken after end_render and before update_screen, while
      // the finished picture is still in the back buffer.
      auto frame = [&](std::vector<uint32_t> *capture)
      {
        reset_per_frame_dynamic_buffer_pos();
        d3d::set_render_target();
        d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0);
        start_render();
        gui_scene::draw(checker, pics, W, H);
        end_render();
        if (capture)
        {
          int w = 0, h = 0, stride = 0, fmt = 0;
          const char *p = (const char *)d3d::fast_capture_screen(w, h, stride, fmt);
          if (p && w == W && h == H)
            for (int y = 0; y < H; y++)
            {
              // Rows are copied one by one because stride, in bytes, may be larger than W * 4.
              const uint32_t *row = (const uint32_t *)(p + size_t(y) * stride);
              capture->insert(capture->end(), row, row + W);
            }
          d3d::end_fast_capture_screen();
        }
        d3d::update_screen();
        vesta_frame_no++;
      };
      // Glyphs and the inscription are made in the first frames; then the scene is drawn from its caches.
      for (int i = 0; i < 5; i++) frame(nullptr);
      // Reserved up front so that the vector does not reallocate inside the timed loop.
      times.reserve(FRAMES);
      auto last = std::chrono::steady_clock::now();
      for (int i = 0; i < FRAMES; i++)
      {
        frame(nullptr);
        const auto now = std::chrono::steady_clock::now();
        // Each sample runs from the end of the previous frame to the end of this one, so the
        // samples add up to the whole loop's time with no gaps between them.
        times.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
      }
      // Runs after the timing, so the capture and the composer process do not enter the samples.
      check_result = check_frames(frame, dir);
    }
    // The teardown goes backwards: textures and pictures are given up before the renderer, the
    // picture manager and finally the driver are closed.
    if (checker >= 0) release_managed_res(checker);
    for (gui_scene::PictureUse &u : pics)
      if (u.pic >= 0) PictureManager::free_picture(u.pic);
    close_render();
    close_fonts();
    gui_gpu::unload_gui_dump();
  }
  PictureManager::release();
  (void)!system(("rm -rf '" + dir + "'").c_str());
  d3d::release_driver();
  return times;
}

// The registration fixes one iteration, so the driver starts once here and the useful result is
// the median_ms counter, not the benchmark's own time, which includes the setup.
void BM_GuiScene(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string error;
    const std::vector<double> t = scene_frames(error);
    if (t.empty())
    {
      state.SkipWithError(error.c_str());
      return;
    }
    medians["scene"] = median_of(t);
    state.counters["median_ms"] = medians["scene"];
  }
}

void BM_MinimalVulkanQuad(benchmark::State &state)
{
  for (auto _ : state)
  {
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    const std::vector<double> t = minimal_quad::run_frames(FRAMES, mode);
    if (t.empty())
    {
      state.SkipWithError("the hand-written program cannot run here");
      return;
    }
    medians["hand-written"] = median_of(t);
    state.counters["median_ms"] = medians["hand-written"];
    // Shown as the number of the Vulkan enum, for example 2 for FIFO, where presents wait for the
    // display and frame times say little about drawing cost.
    state.counters["present_mode"] = double(mode);
  }
}

BENCHMARK(BM_GuiScene)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalVulkanQuad)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

// The driver choice comes before the benchmarks because they create their Vulkan instances while
// running. A missed goal or a differing picture is only printed; the exit code is 1 just when run
// fails.
int main(int argc, char **argv)
{
  gui_bench::use_software_driver();
  if (!gui_bench::run(argc, argv))
    return 1;
  // The count tests come first because operator[] would insert a zero entry for a side that did
  // not run; the last test keeps the division from a zero median.
  if (medians.count("scene") && medians.count("hand-written") && medians["hand-written"] > 0)
  {
    const double ratio = medians["scene"] / medians["hand-written"];
    printf("GUI scene / hand-written median frame time: %.3f (goal 2) %s\n", ratio, ratio <= 2 ? "met" : "MISSED");
  }
  if (!check_result.empty())
    printf("GUI scene at %d x %d after 60 frames against the reference: %s\n", W, H, check_result.c_str());
  return 0;
}
