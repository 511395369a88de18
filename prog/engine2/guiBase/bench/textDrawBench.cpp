// A 640 x 480 frame of 2,000 short strings in DejaVu Sans at 14 px, glyphs already in the atlas: through
// draw_str of the GUI module, the fonts and the driver, against a minimal hand-written Vulkan renderer in
// the same run (FreeType glyphs rasterised once into one R8 atlas, each frame's strings shaped by HarfBuzz
// into one vertex buffer and drawn with one draw). A frame is building the text, drawing it and reading
// the target back on both sides. Prints the median frame time of draw_str over the hand-written one (goal:
// within 2) and how far the last frames differ. One driver start per process.
#include "benchDriver.h"
#include "font.h"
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
#include <drv3d/vestaFrameNo.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unordered_map>
#include <vector>

using namespace StdGuiRender;

namespace
{
// QUADS is the vertex room given to both sides. The longest label, such as "Item 96 ok", has 10
// characters, so 12 quads per string leave slack: 2000 * 12 = 24000.
constexpr int W = 640, H = 480, STRINGS = 2000, FRAMES = 100, HT = 14, QUADS = STRINGS * 12;
constexpr uint32_t ATLAS = 512;
const char *const TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Filled by the two benchmarks under the keys "draw_str" and "hand-written" and read by main after
// the run. A benchmark that fails leaves no median, and main then skips the comparison.
std::map<std::string, double> medians;
std::map<std::string, std::vector<uint32_t>> last_frames;

// Takes a copy because nth_element reorders it. The list must not be empty, which both callers
// check first. For an even count this is the upper middle value: index 50 of 100 samples.
double median_of(std::vector<double> t)
{
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

// The frame's strings: short labels in a grid that moves by a pixel per frame.
std::wstring label(int i) { return L"Item " + std::to_wstring(i % 97) + L" ok"; }
// Ten columns 64 px apart and rows 2 px apart, so neighbouring rows overlap. String 1234 in frame
// 101 starts at x = 4 * 64 + 1 = 257, y = 12 + 123 * 2 = 258. The shift repeats every four frames.
Point2 pen_of(int i, int frame) { return Point2(float((i % 10) * 64 + frame % 4), float(12 + (i / 10) * 2)); }

// ---- through draw_str

struct RendererScene
{
  std::vector<std::max_align_t> dump;
  BaseTexture *target = nullptr;
  std::string error, dir;
  std::vector<std::wstring> labels;

  bool create()
  {
    vd_init_local_conv();
    init_main_thread_id();
    if (!gui_gpu::load_gui_dump(SHDUMP_DIR, dump)) return fail("the GUI dump did not load");
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vesta_textbench_XXXXXX";
    dir = mkdtemp(tmpl);
    FILE *f = fopen((dir + "/text.dynFont.blk").c_str(), "w");
    fprintf(f, "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"text\"; ht:i=%d; baseFontData:i=0; }\n", HT);
    fclose(f);
    // The fontbins entry names the description written above without its .dynFont.blk suffix.
    const std::string fonts = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=512; texCount:i=1; }\n"
                              "fontbins{ f:t=\"" + dir + "/text\"; }\n";
    DataBlock blk;
    if (!blk.loadText(fonts.c_str(), (int)fonts.size(), "fonts.blk")) return fail("fonts.blk");
    init_fonts(blk);
    if (get_fonts_count() != 1) return fail("no font");
    init_dynamic_buffers(QUADS, 64);
    init_render();
    if (!get_stdgui_context()) return fail("no context");
    target = d3d::create_tex(nullptr, W, H, TEXCF_RTARGET | TEXFMT_A8R8G8B8, 1, "text bench target");
    for (int i = 0; i < STRINGS; i++) labels.push_back(label(i));
    return target != nullptr || fail("no target");
  }
  bool fail(const char *why)
  {
    error = why;
    return false;
  }
  // Draws frame n and reads it back. The readback is part of the timed work; copying the pixels
  // out happens only when a vector is passed, which the timed calls do not do.
  void frame(int n, std::vector<uint32_t> *pixels = nullptr)
  {
    reset_per_frame_dynamic_buffer_pos();
    d3d::set_render_target(0, target, 0, false);
    d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0);
    start_render();
    set_font(0);
    set_color(E3DCOLOR(0xFFFFFFFFu));
    for (int i = 0; i < STRINGS; i++)
    {
      goto_xy(pen_of(i, n));
      draw_str_u(labels[i].c_str(), (int)labels[i].size());
    }
    end_render();
    d3d::set_render_target();
    void *p = nullptr;
    int stride = 0;
    if (target->lockimg(&p, stride, 0, TEXLOCK_READ) && p)
    {
      // The volatile read keeps the compiler from dropping the access to the mapped image.
      benchmark::DoNotOptimize(*(volatile uint32_t *)p);
      if (pixels)
        for (int y = 0; y < H; y++)
        {
          // stride is in bytes and may exceed W * 4, so rows are stepped through a char pointer
          // and only W pixels of each are kept.
          const uint32_t *row = (const uint32_t *)((const char *)p + y * stride);
          pixels->insert(pixels->end(), row, row + W);
        }
    }
    target->unlockimg();
    d3d::update_screen();
    vesta_frame_no++;
  }
  // Also runs after a create that stopped half way, hence the check on target. It must come before
  // the driver is released.
  void destroy()
  {
    close_render();
    close_fonts();
    if (target) target->destroy();
    target = nullptr;
    gui_gpu::unload_gui_dump();
  }
};

// An empty result means failure, with the reason in error. Otherwise it holds FRAMES times in
// milliseconds.
std::vector<double> renderer_frames(std::string &error)
{
  std::vector<double> times;
  VestaSettingsBlkHolder holder;
  if (!gui_bench::start_driver("64 x 64", "text bench", error))
    return times;
  RendererScene scene;
  if (scene.create())
  {
    // Glyphs are generated in the first frames; then only cached glyphs are drawn.
    for (int i = 0; i < 4; i++) scene.frame(0);
    for (int i = 1; i <= FRAMES; i++)
    {
      const auto t0 = std::chrono::steady_clock::now();
      scene.frame(i);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // One more frame outside the timing, so that storing its pixels does not count.
    scene.frame(FRAMES + 1, &last_frames["draw_str"]);
  }
  else
    error = scene.error;
  scene.destroy();
  d3d::release_driver();
  return times;
}

// ---- the hand-written side's glyphs: FreeType into one atlas, HarfBuzz per frame

struct HandGlyphs
{
  // x, y, w and h are the glyph's cell in the atlas; ox and oy lead from the pen to the cell's top
  // left corner, with y down. A width of 0 marks a glyph with nothing to draw, such as the space.
  struct Place
  {
    int x, y, w, h, ox, oy;
  };
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t *font = nullptr;
  hb_buffer_t *buf = nullptr;
  // Keyed by the font's glyph index, which is what HarfBuzz leaves in codepoint after shaping, not
  // by character.
  std::unordered_map<uint32_t, Place> places;
  std::vector<uint8_t> atlas = std::vector<uint8_t>(size_t(ATLAS) * ATLAS, 0);
  std::vector<std::wstring> labels;

  // Shapes every label once and rasterises each new glyph it meets. Since build shapes the same
  // labels, each glyph it looks up is already in places.
  bool create()
  {
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, TTF, 0, &face)) return false;
    FT_Set_Pixel_Sizes(face, 0, HT);
    // The HarfBuzz font takes its scale from the face, so the pixel size has to be set before
    // this. The load flags match those used for rasterising, so that extents and bitmaps come from
    // the same hinted outline.
    font = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(font, FT_LOAD_FORCE_AUTOHINT);
    buf = hb_buffer_create();
    int x = 0, y = 0, row = 0;
    for (int i = 0; i < STRINGS; i++) labels.push_back(label(i));
    for (const std::wstring &l : labels)
    {
      shape(l);
      unsigned n = 0;
      hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(buf, &n);
      for (unsigned k = 0; k < n; k++)
      {
        const uint32_t g = gi[k].codepoint;
        if (places.count(g)) continue;
        hb_glyph_extents_t e;
        Place p{0, 0, 0, 0, 0, 0};
        if (hb_font_get_glyph_extents(font, g, &e) && e.width && e.height)
        {
          FT_Load_Glyph(face, g, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER);
          const FT_Bitmap &bm = face->glyph->bitmap;
          // Extents are in 1/64 px and the height is negative because y points up. Both sizes are
          // rounded up with one spare texel: width 500 gives 563 / 64 + 1 = 9, height -650 gives
          // 713 / 64 + 1 = 12.
          p.w = (e.width + 63) / 64 + 1, p.h = (63 - e.height) / 64 + 1;
          // Glyphs are packed left to right in rows as high as their tallest cell, with a blank
          // texel between cells that the quads' wider texture coordinates reach into.
          if (x + p.w + 1 > (int)ATLAS) x = 0, y += row + 1, row = 0;
          p.x = x, p.y = y, p.ox = (int)lround(e.x_bearing / 64.0), p.oy = -(int)lround(e.y_bearing / 64.0);
          // The copy must finish before the next glyph is loaded, since the face has a single
          // glyph slot. It is clamped to both bitmap and cell, and rows are stepped by pitch,
          // which can differ from the width.
          for (int r = 0; r < (int)bm.rows && r < p.h; r++)
            for (int c = 0; c < (int)bm.width && c < p.w; c++) atlas[size_t(y + r) * ATLAS + x + c] = bm.buffer[r * bm.pitch + c];
          x += p.w + 1, row = std::max(row, p.h);
        }
        places[g] = p;
      }
    }
    return true;
  }
  // Leaves the result in buf, where it stays until the next call. Clearing also resets direction,
  // script and language, so they are set again each time. The cast relies on wchar_t being 32 bits
  // wide.
  void shape(const std::wstring &s)
  {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf32(buf, (const uint32_t *)s.data(), (int)s.size(), 0, (int)s.size());
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
    hb_buffer_set_language(buf, hb_language_from_string("ru", -1));
    hb_shape(font, buf, nullptr, 0);
  }
  // The frame's quads as the GUI shader wants them; their count.
  uint32_t build(GuiVertex *out, int frame)
  {
    GuiVertexTransform t;
    uint32_t q = 0;
    for (int i = 0; i < STRINGS; i++)
    {
      shape(labels[i]);
      const Point2 pen = pen_of(i, frame);
      unsigned n = 0;
      hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(buf, &n);
      hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(buf, &n);
      // The advance is summed in 1/64 px and rounded only when a glyph is placed, so rounding
      // errors do not add up along the string. An advance of 612 gives (612 + 32) / 64 = 10 px.
      int64_t px = 0;
      for (unsigned k = 0; k < n; k++)
      {
        const Place &p = places[gi[k].codepoint];
        // Blank glyphs get no quad but still move the pen below. The limit on q keeps the writes
        // within the maxQuads given to the renderer.
        if (p.w && q < QUADS)
        {
          // The quad starts half a pixel early and is one pixel larger than the cell, and the
          // texture coordinates grow by the same amount. Texels therefore map one to one: the
          // pixel centre 1 px right of l samples p.x + 0.5, the centre of the cell's first texel.
          const float l = pen.x + float((px + gp[k].x_offset + 32) / 64 + p.ox) - 0.5f;
          const float tp = pen.y + float((gp[k].y_offset + 32) / 64 + p.oy) - 0.5f;
          const float r = l + p.w + 1, b = tp + p.h + 1;
          const float u0 = (p.x - 0.5f) / ATLAS, v0 = (p.y - 0.5f) / ATLAS;
          const float u1 = (p.x + p.w + 0.5f) / ATLAS, v1 = (p.y + p.h + 0.5f) / ATLAS;
          const float xy[4][2] = {{l, tp}, {r, tp}, {r, b}, {l, b}}, uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
          GuiVertex *v = out + q * 4;
          for (int c = 0; c < 4; c++)
          {
            v[c].setPos(t, xy[c][0], xy[c][1]);
            v[c].color = E3DCOLOR(0xFFFFFFFFu);
            v[c].setTc0(uv[c][0], uv[c][1]);
            v[c].tc1u = 1, v[c].tc1v = 0;
          }
          q++;
        }
        px += gp[k].x_advance;
      }
    }
    return q;
  }
  // Releases in reverse order of creation. The null checks let it run after a failed create.
  void destroy()
  {
    if (buf) hb_buffer_destroy(buf);
    if (font) hb_font_destroy(font);
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
    buf = nullptr, font = nullptr, face = nullptr, lib = nullptr;
  }
};

// ---- by hand

std::vector<double> hand_frames(std::string &error)
{
  HandGlyphs glyphs;
  if (!glyphs.create())
  {
    glyphs.destroy();
    return error = "no glyphs", std::vector<double>();
  }
  hand_vk::HandRenderer::Setup setup;
  setup.width = W, setup.height = H, setup.maxQuads = QUADS;
  setup.texFormat = VK_FORMAT_R8_UNORM, setup.texWidth = setup.texHeight = ATLAS;
  // Setup gets a pointer into the atlas, and the build callback refers to glyphs, so glyphs has to
  // stay alive and unchanged until hand_frames returns.
  setup.texels = glyphs.atlas.data(), setup.texelBytes = glyphs.atlas.size();
  setup.build = [&glyphs](GuiVertex *out, int frame) { return glyphs.build(out, frame); };
  std::vector<double> times = hand_vk::hand_frames(std::move(setup), FRAMES, last_frames["hand-written"], error);
  glyphs.destroy();
  return times;
}

// The single iteration covers driver start, warm-up and all frames, so the time the library
// reports is not the frame time; the median_ms counter is.
void BM_DrawStr(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::string error;
    std::vector<double> t = renderer_frames(error);
    if (t.empty())
    {
      state.SkipWithError(("draw_str did not draw: " + error).c_str());
      return;
    }
    medians["draw_str"] = state.counters["median_ms"] = median_of(t);
  }
}

void BM_HandWrittenText(benchmark::State &state)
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

BENCHMARK(BM_DrawStr)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenText)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  gui_bench::use_software_driver();
  if (!gui_bench::run(argc, argv))
    return 1;
  if (medians.count("draw_str") && medians.count("hand-written") && medians["hand-written"] > 0)
  {
    const double ratio = medians["draw_str"] / medians["hand-written"];
    printf("draw_str / hand-written median frame time: %.3f (goal 2) %s\n", ratio, ratio <= 2 ? "met" : "MISSED");
    const std::vector<uint32_t> &a = last_frames["draw_str"], &b = last_frames["hand-written"];
    // 256 is above any real channel difference. It stands for frames that are empty or of unequal
    // size, and it also stops the loop below from indexing them.
    int worst = a.size() == b.size() && !a.empty() ? 0 : 256;
    size_t differ = 0;
    for (size_t i = 0; worst < 256 && i < a.size(); i++)
    {
      int d = 0;
      // Compares blue, green and red and leaves out alpha. A difference of 1 still raises worst
      // but is not counted in differ.
      for (int sh = 0; sh < 24; sh += 8) d = std::max(d, abs(int((a[i] >> sh) & 0xFF) - int((b[i] >> sh) & 0xFF)));
      worst = std::max(worst, d);
      differ += d > 1;
    }
    // The variable names an existing directory, which receives one image per side, named after its
    // key.
    if (const char *d = getenv("TEXT_BENCH_DUMP"))
      for (auto &kv : last_frames)
      {
        FILE *f = fopen((std::string(d) + "/" + kv.first + ".ppm").c_str(), "wb");
        fprintf(f, "P6 %d %d 255\n", W, H);
        for (uint32_t c : kv.second)
        {
          // PPM wants red first, while the pixel holds it in bits 16 to 23: 0xFF102030 is written
          // as 10 20 30.
          const unsigned char rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
          fwrite(rgb, 1, 3, f);
        }
        fclose(f);
      }
    printf("  its last frame differs from the hand-written one's by at most %d per channel (%zu pixels by more than 1)\n",
      worst, differ);
  }
  // A missed goal is only printed; the exit code does not reflect it.
  return 0;
}
