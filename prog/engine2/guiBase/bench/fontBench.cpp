// Fonts against their libraries alone, in the same run: rasterising DejaVu Sans's 1,000 most common glyphs
// at 16 px into the glyph atlases (on the software driver) against FreeType rendering them into memory
// (goal 1.5x), and shaping and measuring a 10,000-string corpus against HarfBuzz alone (goal 1.3x).
#include "benchDriver.h"
#include "font.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <gpuSupport/startedDriver.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <drv3d/vestaFrameNo.h>

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace font_internal;

namespace
{
const char *const TTF_DIR = "/usr/share/fonts/truetype/dejavu";
// Median seconds per pass by key, written by keep_median and read by main. A benchmark that was
// filtered out or skipped leaves no key here.
std::map<std::string, double> medians;

// Sorts the caller's samples in place and takes the middle one, times[3] of 7, so a single slow
// pass does not shift the result. The map keeps seconds; the counter shows milliseconds.
void keep_median(benchmark::State &st, const char *key, std::vector<double> &times)
{
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  medians[key] = times[times.size() / 2];
  st.counters["median_ms"] = times[times.size() / 2] * 1e3;
}

// The characters of the most used scripts in order (Latin, its supplements, Greek, Cyrillic, punctuation)
// until 1,000 of them have a glyph with an image.
std::vector<uint32_t> common_chars(FT_Face face)
{
  std::vector<uint32_t> out;
  const uint32_t ranges[][2] = {{0x21, 0x7E}, {0xA1, 0x17F}, {0x391, 0x3CE}, {0x400, 0x52F}, {0x2010, 0x2044},
                                {0x180, 0x24F}, {0x1E00, 0x1EFF}, {0x250, 0x2AF}, {0x20A0, 0x20BF}, {0x2190, 0x22FF}};
  // The size test sits in the inner loop, so after 1,000 characters the remaining ranges end at
  // once too. The order of the ranges therefore decides which characters are left out. Glyph index
  // 0 means the face lacks the character.
  for (auto &r : ranges)
    for (uint32_t c = r[0]; c <= r[1] && out.size() < 1000; c++)
      if (FT_Get_Char_Index(face, c)) out.push_back(c);
  return out;
}

// The seed is fixed, so both shaping benchmarks get the same strings and their times can be
// compared.
std::vector<std::wstring> corpus()
{
  static const wchar_t *words[] = {L"launcher", L"update", L"download", L"game", L"settings", L"Обновление",
                                   L"загрузка", L"игра", L"настройки", L"Play", L"Cancel", L"Готово", L"ошибка",
                                   L"server", L"торрент", L"speed", L"MB/s", L"100%", L"сеть", L"Version 1.2.3"};
  std::vector<std::wstring> out;
  uint32_t x = 78;
  for (int i = 0; i < 10000; i++)
  {
    std::wstring s;
    // One to six words. The first string has x = 78, and 78 >> 7 is 0, so it gets one word.
    const int n = 1 + int((x >> 7) % 6);
    for (int k = 0; k < n; k++)
    {
      // Unsigned arithmetic wraps at 32 bits by definition. From 78 this gives 1143737173; shifted
      // right by 11 that is 558465, and modulo 20 it picks words[5]. The shift skips the low bits,
      // which repeat quickly in such a generator.
      x = x * 1664525 + 1013904223;
      if (k) s += L' ';
      s += words[(x >> 11) % 20];
    }
    out.push_back(s);
  }
  return out;
}

void BM_ShapeMeasureFont(benchmark::State &st)
{
  VestaFontBinDump::initDynFonts(1, 256, TTF_DIR);
  std::vector<VestaFontBinDump> fonts;
  DataBlock blk;
  const std::string text = "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; } font{ name:t=\"f\"; ht:i=16; baseFontData:i=0; }";
  blk.loadText(text.c_str(), (int)text.size(), "bench.dynFont.blk");
  VestaFontBinDump::loadDynFonts(fonts, blk, 1080);
  const std::vector<std::wstring> c = corpus();
  std::vector<double> times;
  double total = 0;
  for (auto _ : st)
  {
    // Each pass is timed by hand because the median needs single samples, while the library
    // reports a figure over all iterations.
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto &s : c)
    {
      BBox2 b;
      total += fonts[0].dynfont_compute_str_width_u(16, s.c_str(), (int)s.size(), 1.f, 0, b);
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  benchmark::DoNotOptimize(total);
  keep_median(st, "shape-font", times);
  for (auto &f : fonts) f.clear();
  VestaFontBinDump::termDynFonts();
}
// The fixed count is odd, so the middle sample is a true median.
BENCHMARK(BM_ShapeMeasureFont)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_ShapeMeasureHarfBuzz(benchmark::State &st)
{
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Face(lib, (std::string(TTF_DIR) + "/DejaVuSans.ttf").c_str(), 0, &face);
  FT_Set_Pixel_Sizes(face, 0, 16);
  hb_font_t *font = hb_ft_font_create_referenced(face);
  // The same auto-hinting flag as in BM_RasteriseFreeType, so the advances come from auto-hinted
  // glyphs.
  hb_ft_font_set_load_flags(font, FT_LOAD_FORCE_AUTOHINT);
  hb_buffer_t *buf = hb_buffer_create();
  const hb_language_t ru = hb_language_from_string("ru", -1);
  const std::vector<std::wstring> c = corpus();
  std::vector<double> times;
  double total = 0;
  for (auto _ : st)
  {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto &s : c)
    {
      // Clearing keeps the buffer's memory but resets its direction, script and language, so all
      // three are set again for each string before hb_shape.
      hb_buffer_clear_contents(buf);
      hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
      hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
      hb_buffer_set_language(buf, ru);
      // The cast relies on wchar_t being 32 bits wide, as on Linux; with 16-bit characters it
      // would read wrong data.
      hb_buffer_add_utf32(buf, (const uint32_t *)s.c_str(), (int)s.size(), 0, (int)s.size());
      hb_shape(font, buf, nullptr, 0);
      unsigned n;
      hb_glyph_position_t *p = hb_buffer_get_glyph_positions(buf, &n);
      int64_t x = 0;
      for (unsigned i = 0; i < n; i++) x += p[i].x_advance;
      // Advances are in 1/64 pixel. The sum is rounded once per string, not per glyph: 100 units
      // are 1.56 pixels and become 2.
      total += floor(x / 64.0 + 0.5);
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  benchmark::DoNotOptimize(total);
  keep_median(st, "shape-hb", times);
  // Released from user to owner: the font holds a reference to the face, and the face belongs to
  // the library.
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_ShapeMeasureHarfBuzz)->Iterations(7)->Unit(benchmark::kMillisecond);

// The atlas packer alone: 1,000 glyph boxes of 16 px text into a 1024 atlas.
void BM_AtlasPlacement(benchmark::State &st)
{
  VestaFontBinDump::initDynFonts(1, 1024, TTF_DIR);
  for (auto _ : st)
  {
    // Each iteration starts with an empty atlas; otherwise later ones would measure a filling or
    // full one.
    VestaFontBinDump::resetDynFontsCache();
    for (int i = 0; i < 1000; i++)
    {
      VestaFontBinDump::GlyphPlace p{};
      // Sizes run from 6 to 12 by 10 to 14. The periods 7 and 5 share no factor, so all 35
      // combinations occur.
      benchmark::DoNotOptimize(VestaFontBinDump::placeGlyphD(p, 6 + i % 7, 10 + i % 5));
    }
  }
  VestaFontBinDump::termDynFonts();
}
BENCHMARK(BM_AtlasPlacement)->Unit(benchmark::kMillisecond);

struct Driver : vesta_gpu_test::StartedDriver
{
  Driver() : StartedDriver("font bench") {}
};

// Made on the first run of BM_RasteriseIntoAtlases and reused after that, so a run filtered to
// other benchmarks starts no driver. main deletes it.
Driver *drv = nullptr;

void BM_RasteriseIntoAtlases(benchmark::State &st)
{
  init_main_thread_id();
  if (!drv) drv = new Driver;
  if (!drv->ok)
  {
    // The early return leaves no median, so main prints no rasterising ratio.
    st.SkipWithError(drv->why.c_str());
    return;
  }
  // One 1024 atlas holds them all, and the three staging textures of 512 x 256 do too.
  const std::string s = std::string("dynamicGen{ prefix:t=\"") + TTF_DIR +
                        "\"; texSz:i=1024; texCount:i=1; } genSysTexSz:ip2=512,256;";
  DataBlock blk;
  blk.loadText(s.c_str(), (int)s.size(), "fonts.blk");
  StdGuiRender::init_fonts(blk);
  std::vector<VestaFontBinDump> &fonts = registry_fonts();
  DataBlock d;
  const std::string text = "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; } font{ name:t=\"f\"; ht:i=16; baseFontData:i=0; }";
  d.loadText(text.c_str(), (int)text.size(), "bench.dynFont.blk");
  VestaFontBinDump::loadDynFonts(fonts, d, 1080);
  VestaFontBinDump &f = fonts[0];
  // Taken from the loaded font's own face with the function the FreeType benchmark uses, so both
  // sides draw the same characters.
  std::vector<uint32_t> chars = common_chars(ttf_rec(f.ttfIdx).face);
  std::wstring str(chars.begin(), chars.end());
  std::vector<double> times;
  for (auto _ : st)
  {
    // The pause affects only the library's own figure. The median's sample starts at t0 below,
    // after the reset and the shaping.
    st.PauseTiming();
    // Without both resets the glyphs would still be there from the round before, and later rounds
    // would have nothing to rasterise.
    for (auto &x : fonts) x.resetGen();
    VestaFontBinDump::resetDynFontsCache();
    for (int k = 0; k < 3; k++) // frames pass between the rounds: the staging textures may be reused
    {
      d3d::update_screen();
      vesta_frame_no++;
    }
    hb_buffer_t *b = VestaFontBinDump::dynfont_str_begin();
    int hi = -1;
    f.dynfont_prepare_str(b, 16, str.c_str(), (int)str.size(), &hi);
    unsigned n;
    hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(b, &n);
    std::vector<uint32_t> ids;
    // After shaping, codepoint holds a glyph index, not a character. The indices are copied
    // because the array belongs to the buffer, which is given back before the timed part.
    for (unsigned i = 0; i < n; i++) ids.push_back(gi[i].codepoint);
    VestaFontBinDump::dynfont_str_done(b);
    st.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    // Glyphs are stored in pages of 256: index 300 is page 1, entry 44. The sample covers both the
    // requests and the update that follows them.
    for (uint32_t id : ids)
      if (f.fontGlyphs[hi][id >> 8][id & 0xFF].state() == VestaFontBinDump::GlyphPlace::ST_MEASURED) f.reqCharGen(uint16_t(id), 16);
    StdGuiRender::update_dyn_fonts();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // Counted after the sample is taken, so it does not enter the median. The counters are
    // overwritten each round and show the last one.
    int placed = 0, measured = 0;
    for (uint32_t id : ids)
    {
      const int s = f.fontGlyphs[hi][id >> 8][id & 0xFF].state();
      placed += s < 253, measured += s != VestaFontBinDump::GlyphPlace::ST_EMPTY;
    }
    st.counters["generated"] = placed;
    st.counters["with_image"] = measured;
  }
  keep_median(st, "raster-atlas", times);
  StdGuiRender::close_fonts();
}
BENCHMARK(BM_RasteriseIntoAtlases)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_RasteriseFreeType(benchmark::State &st)
{
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Face(lib, (std::string(TTF_DIR) + "/DejaVuSans.ttf").c_str(), 0, &face);
  FT_Set_Pixel_Sizes(face, 0, 16);
  std::vector<uint32_t> chars = common_chars(face);
  std::vector<uint8_t> mem(1024 * 1024);
  std::vector<double> times;
  for (auto _ : st)
  {
    const auto t0 = std::chrono::steady_clock::now();
    size_t at = 0;
    for (uint32_t c : chars)
    {
      if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_FORCE_AUTOHINT | FT_LOAD_RENDER)) continue;
      // The bitmap lives in the face's single glyph slot and is replaced by the next load, so its
      // rows are copied out now.
      const FT_Bitmap &bm = face->glyph->bitmap;
      // Rows are packed without padding, at advancing by the width while the source steps by
      // pitch. Rows that would pass the end of mem are not copied.
      for (unsigned y = 0; y < bm.rows; y++, at += bm.width)
        if (at + bm.width <= mem.size()) memcpy(&mem[at], bm.buffer + y * bm.pitch, bm.width);
    }
    benchmark::DoNotOptimize(mem.data());
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  keep_median(st, "raster-ft", times);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_RasteriseFreeType)->Iterations(7)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  // Speed without the validation layer the driver's tests start with.
  if (!getenv("VK_LOADER_LAYERS_DISABLE")) setenv("VK_LOADER_LAYERS_DISABLE", "VK_LAYER_KHRONOS_validation", 1);
  // Has to come before the run, since the driver starts inside a benchmark and the environment
  // must be set by then. A driver named by the caller is kept.
  gui_bench::use_software_driver();
  if (!gui_bench::run(argc, argv))
    return 1;
  delete drv; // before the driver's statics go
  auto ratio = [](const char *a, const char *b, const char *what, double goal) {
    // count is asked first because operator[] would insert a missing key as 0. With medians of
    // 0.030 and 0.025 s the ratio is 1.200, which meets either goal.
    if (medians.count(a) && medians.count(b) && medians[b] > 0)
    {
      const double r = medians[a] / medians[b];
      printf("%s: %.3f (goal %.1f) %s\n", what, r, goal, r <= goal ? "met" : "MISSED");
    }
  };
  ratio("raster-atlas", "raster-ft", "rasterising into atlases / FreeType alone, median", 1.5);
  ratio("shape-font", "shape-hb", "shaping and measuring / HarfBuzz alone, median", 1.3);
  // A missed goal is only printed; the exit code stays 0.
  return 0;
}
