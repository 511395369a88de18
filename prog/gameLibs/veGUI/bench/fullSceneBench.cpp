// The full test scene (every element type and behaviour on a tabbed panel, 256 x 256) on the software driver:
// 2,000 frames of the scene (act, layout, drawing) against 2,000 replays of the GUI calls its drawing made in
// one frame, sent straight into the GUI renderer, in the same run. Prints the ratios of the mean frame times,
// wall clock and the main thread's CPU time (goal: within 1.5, the cost of layout and behaviours); the drawing
// on the software driver is the same in both, so the wall clock ratio follows the machine's load.
#include "benchDriver.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/d3dDraw.h>
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_font.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <math/point2.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>
#include <veGUI/calculator.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Times whole frames of a scene against a replay of the drawing calls that one such frame made.
// Rig loads the scene with a Recorder installed as its renderer, lets it settle, records one frame
// and then serves both benchmarks. Scene frames go through the recorder to the real renderer,
// while replay frames run the stored calls on the real renderer directly. The replay uses text
// caches owned by the scene's elements, so the scene must stay alive until both benchmarks are
// done. A reporter collects the mean times and main prints their ratios.
constexpr int FRAMES = 2000;
constexpr float STEP = 0.016f;

// Forwards every call to the GUI renderer and, while recording, keeps the drawing calls with their arguments
// for a replay into the same renderer.
struct Recorder final : vegui::IGuiRenderer
{
  using Op = std::function<void(vegui::IGuiRenderer &)>;
  vegui::IGuiRenderer *real = vegui::std_gui_renderer();
  bool recording = false;
  // Calls in the order they were made. Order matters, as colour, font, texture and position set by
  // one call apply to later ones.
  std::vector<Op> ops;

  // The caller has already built the Op when this test runs, so scene frames pay for the capture
  // with recording off too.
  void keep(Op op)
  {
    if (recording) ops.push_back(std::move(op));
  }
  // Queries are passed on without being kept, since a replay has no use for their answers.
  float screenWidth() override { return real->screenWidth(); }
  float screenHeight() override { return real->screenHeight(); }
  void getViewTm(float m[2][3], bool in_pixels) override { real->getViewTm(m, in_pixels); }
  void setViewTm(const float m[2][3]) override
  {
    real->setViewTm(m);
    // m is really a pointer into the caller's memory, so capturing it would store an address. The
    // local array is captured by value, with its six floats.
    float c[2][3];
    memcpy(c, m, sizeof(c));
    keep([c](vegui::IGuiRenderer &r) { r.setViewTm(c); });
  }
  void resetViewTm() override
  {
    real->resetViewTm();
    keep([](vegui::IGuiRenderer &r) { r.resetViewTm(); });
  }
  void setRotViewTm(float cx, float cy, float a, float skew, bool add) override
  {
    real->setRotViewTm(cx, cy, a, skew, add);
    keep([=](vegui::IGuiRenderer &r) { r.setRotViewTm(cx, cy, a, skew, add); });
  }
  void setDrawStrAttr(int e, int dx, int dy, unsigned c, int f) override
  {
    real->setDrawStrAttr(e, dx, dy, c, f);
    keep([=](vegui::IGuiRenderer &r) { r.setDrawStrAttr(e, dx, dy, c, f); });
  }
  bool isRenderStarted() override { return real->isRenderStarted(); }
  // Start and end are not kept, because present puts its own pair around the replay.
  void startRender() override { real->startRender(); }
  void endRender() override { real->endRender(); }
  void renderTexturedRect(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, unsigned c, int t,
    int b) override
  {
    real->renderTexturedRect(x0, y0, x1, y1, u0, v0, u1, v1, c, t, b);
    keep([=](vegui::IGuiRenderer &r) { r.renderTexturedRect(x0, y0, x1, y1, u0, v0, u1, v1, c, t, b); });
  }
  void setColor(unsigned c) override
  {
    real->setColor(c);
    keep([=](vegui::IGuiRenderer &r) { r.setColor(c); });
  }
  void setAlphaBlend(int m) override
  {
    real->setAlphaBlend(m);
    keep([=](vegui::IGuiRenderer &r) { r.setAlphaBlend(m); });
  }
  void renderRectT(float x0, float y0, float x1, float y1, const Point2 &t0, const Point2 &t1) override
  {
    real->renderRectT(x0, y0, x1, y1, t0, t1);
    // Capturing a reference by value copies the Point2 it refers to, so the Op does not depend on
    // the caller's temporaries.
    keep([=](vegui::IGuiRenderer &r) { r.renderRectT(x0, y0, x1, y1, t0, t1); });
  }
  void renderFrame(float x0, float y0, float x1, float y1, float t) override
  {
    real->renderFrame(x0, y0, x1, y1, t);
    keep([=](vegui::IGuiRenderer &r) { r.renderFrame(x0, y0, x1, y1, t); });
  }
  void getViewport(float &l, float &t, float &r, float &b) override { real->getViewport(l, t, r, b); }
  void setFont(int f, int s, int m) override
  {
    real->setFont(f, s, m);
    keep([=](vegui::IGuiRenderer &r) { r.setFont(f, s, m); });
  }
  void setFontHt(int h) override
  {
    real->setFontHt(h);
    keep([=](vegui::IGuiRenderer &r) { r.setFontHt(h); });
  }
  int getSpacing() override { return real->getSpacing(); }
  void setSpacing(int s) override
  {
    real->setSpacing(s);
    keep([=](vegui::IGuiRenderer &r) { r.setSpacing(s); });
  }
  void setMonoWidth(int w) override
  {
    real->setMonoWidth(w);
    keep([=](vegui::IGuiRenderer &r) { r.setMonoWidth(w); });
  }
  void gotoXY(float x, float y) override
  {
    real->gotoXY(x, y);
    keep([=](vegui::IGuiRenderer &r) { r.gotoXY(x, y); });
  }
  void startFontStr(float s) override
  {
    real->startFontStr(s);
    keep([=](vegui::IGuiRenderer &r) { r.startFontStr(s); });
  }
  // The caches belong to the scene's elements, which live through both runs.
  bool buildStrBuf(vegui::GuiTextCache &cache, int flags, float scale, const wchar_t *s, int len) override
  {
    const bool kept = real->buildStrBuf(cache, flags, scale, s, len);
    // Capturing the cache by value would put a copy into the Op; through the pointer, the replay
    // builds and draws the same cache as the scene.
    vegui::GuiTextCache *c = &cache;
    // Copies the text, as the caller's buffer may be gone at replay time. A negative length means
    // up to the terminator: "Play" with -1 keeps 4 characters, with 2 it keeps "Pl".
    std::wstring str(s, len < 0 ? wcslen(s) : size_t(len));
    keep([=](vegui::IGuiRenderer &r) { r.buildStrBuf(*c, flags, scale, str.c_str(), (int)str.size()); });
    return kept;
  }
  void renderStrBuf(const vegui::GuiTextCache &cache, int flags) override
  {
    real->renderStrBuf(cache, flags);
    const vegui::GuiTextCache *c = &cache;
    keep([=](vegui::IGuiRenderer &r) { r.renderStrBuf(*c, flags); });
  }
  void setTexture(int t) override
  {
    real->setTexture(t);
    keep([=](vegui::IGuiRenderer &r) { r.setTexture(t); });
  }
  void setViewport(float l, float t, float rr, float b) override
  {
    real->setViewport(l, t, rr, b);
    keep([=](vegui::IGuiRenderer &r) { r.setViewport(l, t, rr, b); });
  }
  void restoreViewport() override
  {
    real->restoreViewport();
    keep([](vegui::IGuiRenderer &r) { r.restoreViewport(); });
  }
  void setSaturation(float s) override
  {
    real->setSaturation(s);
    keep([=](vegui::IGuiRenderer &r) { r.setSaturation(s); });
  }
  void clearColorMatrix() override
  {
    real->clearColorMatrix();
    keep([](vegui::IGuiRenderer &r) { r.clearColorMatrix(); });
  }
  void execCommand(int code, const Point2 &p, const Point2 &s) override
  {
    real->execCommand(code, p, s);
    keep([=](vegui::IGuiRenderer &r) { r.execCommand(code, p, s); });
  }
  // Returns a result to the caller at once and is not kept, so the replay leaves it out.
  long execCommandImmediate(int code, const Point2 &p, const Point2 &s) override { return real->execCommandImmediate(code, p, s); }
  void setDrawStrTexture(int t, int su, int sv, int bv) override
  {
    real->setDrawStrTexture(t, su, sv, bv);
    keep([=](vegui::IGuiRenderer &r) { r.setDrawStrTexture(t, su, sv, bv); });
  }
  void renderQuad(const Point2 &p0, const Point2 &p1, const Point2 &p2, const Point2 &p3, const Point2 &t0, const Point2 &t1,
    const Point2 &t2, const Point2 &t3) override
  {
    real->renderQuad(p0, p1, p2, p3, t0, t1, t2, t3);
    keep([=](vegui::IGuiRenderer &r) { r.renderQuad(p0, p1, p2, p3, t0, t1, t2, t3); });
  }
};

// Holds what both benchmarks share. start must succeed before a frame method is called, and stop
// must run while the members are still alive.
struct Rig
{
  std::string error, dir;
  std::vector<std::max_align_t> dump;
  // A pointer, so that stop can destroy the scene before the renderer and the driver go.
  std::unique_ptr<vegui::ObjScene> scene;
  Recorder recorder;

  // Reports failure by setting error and returning false, in one expression with the comma
  // operator. It undoes nothing itself: main calls stop after a failed start too.
  bool start()
  {
    gui_bench::use_software_driver();
    if (!gui_bench::start_driver("256 x 256", "full scene bench", error)) return false;
    char tmpl[] = "/tmp/vegui_fullbench_XXXXXX";
    if (!mkdtemp(tmpl)) return error = "no scratch folder", false;
    // Set only once the folder exists, because stop deletes whatever folder is named here.
    dir = tmpl;
    if (FILE *f = fopen((dir + "/text.dynFont.blk").c_str(), "w"))
    {
      fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"text\"; ht:i=12; baseFontData:i=0; }\n", f);
      fclose(f);
    }
    const std::string fonts = "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; }\n"
                              "fontbins{ f:t=\"" + dir + "/text\"; }\n";
    DataBlock blk;
    if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dump)) return error = "the GUI dump did not load", false;
    if (!blk.loadText(fonts.c_str(), (int)fonts.size(), "fonts.blk")) return error = "fonts.blk", false;
    StdGuiRender::init_fonts(blk);
    StdGuiRender::init_dynamic_buffers(4096, 256);
    StdGuiRender::init_render();
    if (!StdGuiRender::get_stdgui_context()) return error = "no GUI context", false;

    // Names, element factories and behaviours are registered before the scene is loaded, since
    // loading refers to them.
    vegui::init_prop_names();
    vegui::add_std_rendelem_creator_factory();
    vegui::register_all_std_behaviours();
    vegui::set_gui_renderer(&recorder);
    scene.reset(new vegui::ObjScene(nullptr, 1 << 18));
    // Matches the 256 x 256 resolution given to the driver above, as the layout takes its root
    // size from here.
    scene->calc->rootWidth = 256;
    scene->calc->rootHeight = 256;
    if (!scene->loadScene(FULL_SCENE_DIR "/scene.blk", nullptr) || !scene->loadCss(FULL_SCENE_DIR "/scene.css", nullptr))
      return error = "the scene did not load", false;
    scene->cssLoaded();
    scene->applyCss(true);
    scene->markChanged();
    // Glyphs into the atlas, slides at rest; then one frame's calls recorded.
    for (int i = 0; i < 120; i++)
      sceneFrame();
    // Recording covers a single frame, so the list stays fixed while the benchmarks run.
    recorder.recording = true;
    sceneFrame();
    recorder.recording = false;
    // An empty list counts as a failure: a replay of nothing would make the ratio meaningless.
    return !recorder.ops.empty() || (error = "nothing was drawn", false);
  }
  void stop()
  {
    // Shutdown goes from user to provider: the scene is destroyed before the GUI renderer and
    // fonts are closed, and the driver is released after them.
    vegui::set_gui_renderer(nullptr);
    scene.reset();
    StdGuiRender::close_render();
    StdGuiRender::close_fonts();
    gui_gpu::unload_gui_dump();
    d3d::release_driver();
    if (!dir.empty()) (void)!system(("rm -rf '" + dir + "'").c_str());
  }

  // Walks the tree and creates elements where they are missing or flagged as needed. The result
  // tells sceneFrame whether a second layout is necessary.
  static bool create_elems(vegui::Object *o)
  {
    bool made = false;
    if (!o->rendElem || (o->stProps.stFlags & vegui::OBJFLAG_NEED_RENDELEM))
    {
      o->renderCreate();
      made = true;
    }
    for (vegui::Object *c : o->children)
      made |= create_elems(c);
    return made;
  }
  // Both benchmarks go through this frame shell, so clearing, starting, ending and presenting cost
  // the same on either side.
  static void present(const std::function<void()> &draw)
  {
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    d3d::set_render_target();
    d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0);
    StdGuiRender::start_render();
    // Gives the scene and the replay the same starting transform.
    StdGuiRender::GuiVertex::resetViewTm();
    draw();
    StdGuiRender::end_render();
    d3d::update_screen();
    vesta_frame_no++;
  }
  void sceneFrame()
  {
    scene->act(STEP);
    scene->beforeRender();
    if (create_elems(scene->root))
    {
      scene->markChanged();
      // The first pass ran without the new elements, so the layout is repeated before drawing.
      // Frames that create nothing skip this.
      scene->beforeRender();
    }
    present([&] { scene->render(); });
  }
  void replayFrame()
  {
    present([&] {
      for (const Recorder::Op &op : recorder.ops)
        op(*recorder.real);
    });
  }
};
// The benchmark functions receive nothing but the state, so main passes the rig through this
// pointer.
Rig *rig = nullptr;

// Takes the frame method as a member pointer, so both benchmarks share the loop and the check for
// a failed start.
void run_frames(benchmark::State &state, void (Rig::*frame)())
{
  if (!rig->error.empty()) return state.SkipWithError(rig->error.c_str());
  for (auto _ : state)
    (rig->*frame)();
}

void BM_Scene(benchmark::State &state) { run_frames(state, &Rig::sceneFrame); }
void BM_Replay(benchmark::State &state) { run_frames(state, &Rig::replayFrame); }

// Both have the same fixed iteration count and time unit, so their means can be divided directly.
BENCHMARK(BM_Scene)->Iterations(FRAMES)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Replay)->Iterations(FRAMES)->Unit(benchmark::kMicrosecond);

// Keeps each run's mean frame times for the ratios printed at the end.
struct RatioReporter : benchmark::ConsoleReporter
{
  std::map<std::string, std::pair<double, double>> mean; // wall, CPU
  void ReportRuns(const std::vector<Run> &runs) override
  {
    // Adjusted times are per iteration. Calling the base method afterwards keeps the normal
    // console table.
    for (const Run &r : runs)
      mean[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
};
} // namespace

int main(int argc, char **argv)
{
  vd_init_local_conv();
  init_main_thread_id();
  VestaSettingsBlkHolder holder;
  // Declared after the settings holder and therefore destroyed before it.
  Rig r;
  rig = &r;
  // A failed start does not end the program; each benchmark then reports the error as skipped.
  if (!r.start()) fprintf(stderr, "full scene bench: %s\n", r.error.c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  std::pair<double, double> scene{0, 0}, replay{0, 0};
  for (const auto &m : rep.mean)
  {
    // Tests for a prefix, because the library appends the iteration count to the name.
    if (m.first.rfind("BM_Scene", 0) == 0) scene = m.second;
    if (m.first.rfind("BM_Replay", 0) == 0) replay = m.second;
  }
  // Guards both divisions, for instance when a filter left one benchmark out. Means of 300 and 200
  // microseconds would print 1.50.
  if (replay.first > 0 && replay.second > 0)
    printf("scene / replay: %.2f wall clock, %.2f CPU (goal: within 1.5; %zu recorded calls a frame)\n",
      scene.first / replay.first, scene.second / replay.second, r.recorder.ops.size());
  r.stop();
  rig = nullptr;
  return 0;
}
