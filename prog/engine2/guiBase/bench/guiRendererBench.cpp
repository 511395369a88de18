// 10,000 textured quads per frame in 50 overlapping state batches: through the buffered GUI renderer, its
// shader binding and the driver, against the same quads drawn by a minimal hand-written Vulkan renderer
// (one pipeline, one persistently mapped vertex buffer, one draw per batch) in the same run. A frame is
// building the quads, drawing them into a 256 x 256 target and reading the target back, so both sides
// wait for the GPU the same way. Prints the median frame time of the renderer over the hand-written one
// (goal: within 1.5) and how far the last frames of the two differ. The driver starts once per process, so
// each execution mode is a run of its own (--benchmark_filter=threaded|Hand, immediate|Hand).
#include "benchDriver.h"
#include "guiRenderCache.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "gpu/guiGpuDump.h"
#include "handRenderer.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace StdGuiRender;

namespace
{
constexpr int W = 256, H = 256, QUADS = 10000, BATCHES = 50, PER_BATCH = QUADS / BATCHES, FRAMES = 300, TEX = 16;
std::map<std::string, double> medians;
// The last frame of each side, to check that both drew the same.
std::map<std::string, std::vector<uint32_t>> last_frames;

double median_of(std::vector<double> t)
{
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

// The frame's quads: batch b is a 16 x 16 grid of 8 x 8 quads whose area overlaps the batch before it,
// so the renderer keeps all 50 batches apart.
void build_quads(GuiVertex *out, int frame)
{
  GuiVertexTransform t;
  for (int b = 0; b < BATCHES; b++)
  {
    const float ox = float((b * 37 + frame) % 128), oy = float((b * 53) % 128);
    for (int q = 0; q < PER_BATCH; q++)
    {
      const float x = ox + float(q % 16) * 8, y = oy + float(q / 16) * 8;
      const float p[4][2] = {{x, y}, {x + 8, y}, {x + 8, y + 8}, {x, y + 8}}, uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      GuiVertex *v = out + (b * PER_BATCH + q) * 4;
      for (int i = 0; i < 4; i++)
      {
        v[i].setPos(t, p[i][0], p[i][1]);
        v[i].color = E3DCOLOR(255, 255, 255, 200);
        v[i].setTc0(uv[i][0], uv[i][1]);
        v[i].tc1u = 0, v[i].tc1v = 1;
      }
    }
  }
}

std::vector<uint32_t> checker_texels(uint32_t a, uint32_t b)
{
  std::vector<uint32_t> t(TEX * TEX);
  for (int y = 0; y < TEX; y++)
    for (int x = 0; x < TEX; x++) t[y * TEX + x] = ((x / 4 + y / 4) & 1) ? b : a;
  return t;
}

long wnd_proc(void *, unsigned, unsigned long, long)
{
  return 0;
}

// ---- through the renderer

struct RendererScene
{
  std::vector<std::max_align_t> dump;
  StdGuiShader shader;
  BufferedRenderer *r = nullptr;
  BaseTexture *target = nullptr;
  int tex[2] = {-1, -1};
  std::string error;

  bool create()
  {
    vd_init_local_conv();
    init_main_thread_id();
    if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dump)) return fail("the GUI dump did not load");
    if (!shader.init("gui_default", false) || !shader.element) return fail("no gui_default element");
    r = new BufferedRenderer;
    if (!r->createBuffer(0, stdgui_channels, STDGUI_CHANNEL_COUNT, 2 * QUADS, 0, "gui")) return fail("no GUI buffer");
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "gui bench target");
    for (int i = 0; i < 2; i++)
    {
      std::vector<uint32_t> img(1 + TEX * TEX);
      TexImage32 *ti = (TexImage32 *)img.data();
      ti->w = ti->h = TEX;
      // Two textures of the same texels: the states differ, the pixels match the hand-written side's.
      std::vector<uint32_t> t = checker_texels(0xFFE03010u, 0xFF1040C0u);
      memcpy(ti->pixels(), t.data(), t.size() * 4);
      BaseTexture *bt = d3d::create_tex(ti, TEX, TEX, TEXFMT_A8R8G8B8, 1, i ? "bench checker 1" : "bench checker 0");
      if (!bt) return fail("no texture");
      tex[i] = register_managed_tex(i ? "bench_checker_1" : "bench_checker_0", bt);
      acquire_managed_tex(tex[i]);
    }
    return target != nullptr || fail("no target");
  }
  bool fail(const char *why)
  {
    error = why;
    return false;
  }
  void frame(std::vector<GuiVertex> &quads, int n, std::vector<uint32_t> *pixels = nullptr)
  {
    build_quads(quads.data(), n);
    r->resetBuffers();
    r->setBufAndShader(0, &shader);
    r->beginChunk();
    StdGuiShader::ExtStateLocal ext;
    ext.reset();
    r->extStateLocation[0] = (const ExtState *)&ext;
    r->viewports.push_back(Point4(0, 0, W, H));
    r->guiStates.push_back(r->quadCache.current);
    r->appendExtState(0);
    for (int b = 0; b < BATCHES; b++)
    {
      LayerParams p;
      p.texId = tex[b & 1];
      p.blendMode = 1;
      r->quadCache.current.params = p;
      r->quadCache.addQuads(p, quads.data() + b * PER_BATCH * 4, PER_BATCH);
    }
    r->quadCache.flush();
    r->endChunk();
    d3d::set_render_target(0, target, 0, false);
    d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0);
    r->renderChunk(0, W, H);
    d3d::set_render_target();
    void *p = nullptr;
    int stride = 0;
    if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
    {
      benchmark::DoNotOptimize(*(volatile uint32_t *)p);
      if (pixels)
        for (int y = 0; y < H; y++)
        {
          const uint32_t *row = (const uint32_t *)((const char *)p + y * stride);
          pixels->insert(pixels->end(), row, row + W);
        }
    }
    target->unlockimg();
  }
  void destroy()
  {
    delete r;
    r = nullptr;
    shader.close();
    for (int &t : tex)
      if (t >= 0)
      {
        BaseTexture *bt = acquire_managed_tex(t);
        release_managed_res(t);
        release_managed_res(t);
        unregister_managed_res(t);
        if (bt) bt->destroy();
        t = -1;
      }
    if (target) target->destroy();
    target = nullptr;
    shaders_internal::mat_elem_hooks = {};
    shaderbindump::shBinDump.clear();
  }
};

std::vector<double> renderer_frames(const char *mode, std::string &error)
{
  std::vector<double> times;
  VestaSettingsBlkHolder holder;
  const std::string text = std::string("vulkan{executionMode:t=\"") + mode + "\";} video{resolution:t=\"64 x 64\"; vsync:b=no;}";
  DataBlock *s = get_settings_blk();
  s->clearData();
  if (!s->loadText(text.c_str(), (int)text.size()) || !d3d::init_driver()) return error = "init_driver", times;
  bool windowed = true;
  void *wnd = nullptr;
  if (!d3d::init_video(nullptr, &wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, "gui renderer bench", nullptr))
  {
    d3d::release_driver();
    return error = "init_video", times;
  }
  RendererScene scene;
  if (scene.create())
  {
    std::vector<GuiVertex> quads(QUADS * 4);
    scene.frame(quads, 0); // programs, pipelines and states are made on the first frame
    for (int i = 1; i <= FRAMES; i++)
    {
      const auto t0 = std::chrono::steady_clock::now();
      scene.frame(quads, i);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    scene.frame(quads, FRAMES + 1, &last_frames[mode]);
  }
  else
    error = scene.error;
  scene.destroy();
  d3d::release_driver();
  return times;
}

// ---- by hand

std::vector<double> hand_frames(std::string &error)
{
  const std::vector<uint32_t> texels = checker_texels(0xFFE03010u, 0xFF1040C0u);
  hand_vk::HandRenderer::Setup setup;
  setup.width = W, setup.height = H, setup.maxQuads = QUADS, setup.quadsPerDraw = PER_BATCH;
  setup.texFormat = VK_FORMAT_B8G8R8A8_UNORM, setup.texWidth = setup.texHeight = TEX;
  setup.texels = texels.data(), setup.texelBytes = texels.size() * 4;
  setup.build = [](GuiVertex *out, int frame) {
    build_quads(out, frame);
    return uint32_t(QUADS);
  };
  return hand_vk::hand_frames(std::move(setup), FRAMES, last_frames["hand-written"], error);
}

void BM_GuiRenderer(benchmark::State &state, const char *mode)
{
  // A second driver start in the same process drew wrong frames too fast to be true: one start per run.
  static bool started = false;
  for (auto _ : state)
  {
    if (started)
    {
      state.SkipWithError("one driver start per process: pick the mode with --benchmark_filter");
      return;
    }
    started = true;
    std::string error;
    std::vector<double> t = renderer_frames(mode, error);
    if (t.empty())
    {
      state.SkipWithError(("the renderer did not draw: " + error).c_str());
      return;
    }
    medians[mode] = state.counters["median_ms"] = median_of(t);
  }
}

void BM_HandWrittenVulkan(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string error;
    std::vector<double> t = hand_frames(error);
    if (t.empty())
    {
      state.SkipWithError(("the hand-written renderer did not draw: " + error).c_str());
      return;
    }
    medians["hand-written"] = state.counters["median_ms"] = median_of(t);
  }
}

BENCHMARK_CAPTURE(BM_GuiRenderer, threaded, "threaded")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GuiRenderer, immediate, "immediate")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenVulkan)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  // The software driver on both sides, as the renderer's tests use.
  gui_bench::use_software_driver();
  if (!gui_bench::run(argc, argv))
    return 1;
  const auto peer = medians.find("hand-written");
  if (peer != medians.end() && peer->second > 0)
    for (const char *mode : {"threaded", "immediate"})
      if (medians.count(mode))
      {
        const double ratio = medians[mode] / peer->second;
        printf("renderer (%s) / hand-written median frame time: %.3f (goal 1.5) %s\n", mode, ratio,
               ratio <= 1.5 ? "met" : "MISSED");
        const std::vector<uint32_t> &a = last_frames[mode], &b = last_frames["hand-written"];
        int worst = a.size() == b.size() && !a.empty() ? 0 : 256;
        for (size_t i = 0; worst < 256 && i < a.size(); i++)
          for (int sh = 0; sh < 32; sh += 8) worst = std::max(worst, abs(int((a[i] >> sh) & 0xFF) - int((b[i] >> sh) & 0xFF)));
        printf("  its last frame differs from the hand-written one's by at most %d per channel\n", worst);
      }
  return 0;
}
