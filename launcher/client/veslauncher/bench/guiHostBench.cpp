// A 300-object scene (a backdrop and 299 coloured boxes) drawn through the launcher's GUI host for 2,000
// frames, against the hand-written Vulkan GUI renderer drawing the same 300 quads, in the same run on the
// software driver. A frame is drawing into a 256 x 256 target and reading it back. Prints the median frame
// time of the host over the hand-written one (goal: within 2).
#include "benchDriver.h"
#include "launcherGui.h"

// the shader system's internals come before the GUI dump loader that hooks them
#include "scriptSMat.h"
#include "scriptedShaderElement.h"

#include "handRenderer.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/stdRendElems.h>

#include <benchmark/benchmark.h>

#include <map>
#include <stdio.h>
#include <stdlib.h>

namespace
{
// COLS and CELL must keep the 299 boxes inside the target: the last column starts at 2 + 22 * 11 =
// 244 and ends at 253, the thirteenth row starts at 200 and ends at 209.
constexpr int W = 256, H = 256, OBJECTS = 300, FRAMES = 2000, COLS = 23, CELL = 11;
// Filled by report() only for a side that drew; main() looks the sides up under the same names,
// "host" and "hand-written".
std::map<std::string, double> medians;
std::map<std::string, std::vector<uint32_t>> last_frames; // each side's last frame, to show they drew the same

// Takes a copy because nth_element reorders it. The vector must not be empty; with an even count
// the upper of the two middle values is returned, so index 1000 of 2,000.
double median_of(std::vector<double> t)
{
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

// Box i > 0 of the grid; object 0 is the backdrop over the whole target.
void box_of(int i, int &x, int &y, int &w, int &h)
{
  // Both renderers take their geometry from here, so the quads match. The row step is multiplied
  // before it is halved: box 24 opens row 1 at x = 2, y = 2 + 33 / 2 = 18.
  if (i == 0)
    x = y = 0, w = W, h = H;
  else
    x = 2 + ((i - 1) % COLS) * CELL, y = 2 + ((i - 1) / COLS) * CELL * 3 / 2, w = h = CELL - 2;
}
uint32_t color_of(int i)
{
  // The unsigned product wraps, and the shift, which binds tighter than the OR, clears its top
  // byte, so alpha stays 0xFF. Box 1 gives 0x9E3779B1 >> 8, hence 0xFF9E3779.
  return i == 0 ? 0xFF303030u : 0xFF000000u | uint32_t(i * 2654435761u) >> 8;
}

// An empty result means failure, with the reason in error; report() relies on that.
std::vector<double> host_frames(std::string &error)
{
  std::vector<double> times;
  VestaSettingsBlkHolder holder;
  if (!gui_bench::start_driver("64 x 64", "gui host bench", error))
    return times;
  vd_init_local_conv();
  init_main_thread_id();
  // Declared at function level so that the storage is still alive when the dump is unloaded at the
  // end.
  std::vector<std::max_align_t> dump;
  BaseTexture *target = nullptr;
  if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dump))
    error = "the GUI dump did not load";
  else
  {
    StdGuiRender::init_dynamic_buffers(OBJECTS * 2, 64);
    StdGuiRender::init_render();
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "gui host bench target");
    if (!StdGuiRender::get_stdgui_context() || !target) error = "no context";
  }
  if (error.empty())
  {
    vegui::init_prop_names();
    vegui::add_std_rendelem_creator_factory();
    vegui::set_gui_renderer(vegui::std_gui_renderer());
    {
      // The inner scope destroys the scene while the GUI renderer is still set and the driver
      // still runs.
      vegui::ObjScene scene(nullptr, 1 << 18);
      std::vector<vegui::Object *> objs;
      char color[16];
      for (int i = 0; i < OBJECTS; i++)
      {
        // Object 0 becomes the scene's root and the parent of the other 299, so the tree is one
        // level deep.
        vegui::Object *o = new vegui::Object(scene, i ? objs[0] : nullptr, -1, -1);
        if (i)
          objs[0]->children.push_back(o);
        else
          scene.root = o;
        o->props.setProp(vegui::PROPID_RE_TYPE, "root");
        snprintf(color, sizeof(color), "#%08X", color_of(i));
        o->props.setProp(vegui::PROPID_BG_COLOR, color);
        objs.push_back(o);
      }
      // The boxes are set by hand, as the size pass would leave them.
      scene.root->applyCss(true, false);
      // The first object without a render element ends the loop, and the error then keeps any
      // frame from being timed.
      for (int i = 0; i < OBJECTS; i++)
      {
        objs[i]->renderCreate();
        vegui::IRenderElem *re = objs[i]->rendElem;
        if (!re)
        {
          error = "no render element";
          break;
        }
        int x, y, w, h;
        box_of(i, x, y, w, h);
        re->x = x, re->y = y, re->width = w, re->height = h;
        re->afterSizeRecalc(objs[i]);
      }
      scene.root->applyCss(true, false);
      // render() takes no scene argument; the scene is published here and must be withdrawn before
      // it is destroyed.
      gui_internal::control() = &scene;
      auto one = [&]
      {
        d3d::set_render_target(0, target, 0, false);
        d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0);
        gui_internal::render();
        d3d::set_render_target();
        void *p = nullptr;
        int stride = 0;
        // The readback belongs to the timed frame, so the cost includes finishing the drawing.
        // Rows are copied one at a time because stride is in bytes and may exceed W * 4.
        if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
        {
          benchmark::DoNotOptimize(*(volatile uint32_t *)p);
          std::vector<uint32_t> &last = last_frames["host"];
          last.clear();
          for (int y = 0; y < H; y++)
            last.insert(last.end(), (const uint32_t *)((const char *)p + size_t(y) * stride),
                        (const uint32_t *)((const char *)p + size_t(y) * stride) + W);
        }
        target->unlockimg();
        d3d::update_screen();
        vesta_frame_no++;
      };
      if (error.empty())
      {
        // Four untimed frames keep first-use costs out of the samples.
        for (int i = 0; i < 4; i++) one();
        times.reserve(FRAMES);
        for (int i = 0; i < FRAMES; i++)
        {
          const auto t0 = std::chrono::steady_clock::now();
          one();
          times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
      }
      gui_internal::control() = nullptr;
    }
    vegui::set_gui_renderer(nullptr);
  }
  // Every path after a successful driver start comes through here, failed loads included. The
  // texture and the dump go before the driver they were made on.
  StdGuiRender::close_render();
  if (target) target->destroy();
  gui_gpu::unload_gui_dump();
  d3d::release_driver();
  return times;
}

// The same 300 quads in one draw over a white texel.
std::vector<double> hand_frames(std::string &error)
{
  // Static, so the pointer stored in setup stays valid after this function's locals are gone.
  static const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  hand_vk::HandRenderer::Setup setup;
  setup.width = W, setup.height = H, setup.maxQuads = OBJECTS, setup.quadsPerDraw = 0;
  setup.texFormat = VK_FORMAT_B8G8R8A8_UNORM, setup.texWidth = setup.texHeight = 2;
  setup.texels = white, setup.texelBytes = sizeof(white);
  // Writes four vertices a quad, 1,200 in all, clockwise from the top left, and returns the number
  // of quads, which must not exceed maxQuads.
  setup.build = [](StdGuiRender::GuiVertex *out, int)
  {
    StdGuiRender::GuiVertexTransform t;
    for (int i = 0; i < OBJECTS; i++)
    {
      int x, y, w, h;
      box_of(i, x, y, w, h);
      const float p[4][2] = {
          {float(x), float(y)}, {float(x + w), float(y)}, {float(x + w), float(y + h)}, {float(x), float(y + h)}};
      for (int k = 0; k < 4; k++)
      {
        StdGuiRender::GuiVertex &v = out[i * 4 + k];
        v.setPos(t, p[k][0], p[k][1]);
        v.color = E3DCOLOR(color_of(i));
        // The middle of the 2 x 2 texture: all four texels are white, so filtering cannot tint the
        // quad.
        v.setTc0(0.5f, 0.5f);
        v.tc1u = 0, v.tc1v = 1;
      }
    }
    return uint32_t(OBJECTS);
  };
  return hand_vk::hand_frames(std::move(setup), FRAMES, last_frames["hand-written"], error);
}

void report(benchmark::State &state, const char *name, const std::vector<double> &t, const std::string &error)
{
  if (t.empty()) return state.SkipWithError((std::string(name) + " did not draw: " + error).c_str());
  medians[name] = state.counters["median_ms"] = median_of(t);
}

void BM_GuiHostScene(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string error;
    const std::vector<double> t = host_frames(error);
    report(state, "host", t, error);
  }
}

void BM_HandWrittenQuads(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string error;
    const std::vector<double> t = hand_frames(error);
    report(state, "hand-written", t, error);
  }
}

// One iteration is a whole run of 2,000 frames with setup and teardown, so the figure to compare
// is the median_ms counter, not the iteration time.
BENCHMARK(BM_GuiHostScene)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenQuads)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  gui_bench::use_software_driver();
  if (!gui_bench::run(argc, argv))
    return 1;
  // count() tells a side that failed from one that ran, without adding a zero entry as operator[]
  // would.
  if (medians.count("host") && medians.count("hand-written") && medians["hand-written"] > 0)
  {
    const double ratio = medians["host"] / medians["hand-written"];
    // A missed goal is only printed; the exit code stays 0.
    printf("GUI host / hand-written median frame time: %.3f (goal 2) %s\n", ratio, ratio <= 2 ? "met" : "MISSED");
  }
  // A side that never drew gets an empty vector here, and the size check then skips the
  // comparison.
  const std::vector<uint32_t> &a = last_frames["host"], &b = last_frames["hand-written"];
  if (a.size() == size_t(W) * H && b.size() == a.size())
  {
    int off = 0;
    // Compares the four bytes of each pixel, alpha included, and counts a pixel once however many
    // differ: 0x30 against 0x32 passes, against 0x33 counts.
    for (size_t i = 0; i < a.size(); i++)
      for (int c = 0; c < 32; c += 8)
        if (abs(int((a[i] >> c) & 0xFF) - int((b[i] >> c) & 0xFF)) > 2)
        {
          off++;
          break;
        }
    printf("Last frames: %d of %d pixels differ by more than 2\n", off, W * H);
  }
  return 0;
}
