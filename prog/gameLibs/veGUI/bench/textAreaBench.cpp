// Formatting a 20 KB text into 400-px lines of DejaVu Sans at 14 px, against shaping the same text with
// hb_shape alone over the same face, in the same run. Prints the formatting CPU time over the shaping time
// (goal: within 3).
#include "../bhvTextArea.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElemsExt.h>
#include <gui/ves_font.h>
#include <ioSys/dataBlock.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string>

using namespace vegui;

namespace
{
// Compares the CPU time of text area formatting with that of HarfBuzz shaping alone, on the same
// generated text and font face. main() builds one shared Setup, which both benchmarks read, and
// runs them through a Reporter that notes each time in perIter. The printed ratio is taken from
// there once both have run.
const char *const TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Time per iteration by benchmark name, written by Reporter and read in main().
std::map<std::string, double> perIter;

// The fixed seed gives the same text on each run, which stops at the first word that brings it to
// 20,480 bytes or more.
std::string make_text()
{
  static const char *words[] = {"launcher", "update", "the", "game", "files", "are", "checked", "and", "patched",
    "download", "speed", "of", "peers", "in", "a", "torrent", "swarm", "settings", "saved", "news"};
  std::string s;
  unsigned seed = 12345;
  for (int n = 0; s.size() < 20 * 1024; n++)
  {
    seed = seed * 1103515245u + 12345u;
    // Takes the higher bits because the low bits of such a generator repeat after short periods.
    const char *w = words[(seed >> 16) % 20];
    // Bold is tested first, so at n = 599, where both conditions hold, a bold word is written and
    // no break.
    if (n % 60 == 59)
      s += "<b>", s += w, s += "</b> ";
    else if (n % 200 == 199)
      s += "<br>";
    else
      s += w, s += ' ';
  }
  return s;
}

struct Setup
{
  std::string text = make_text();
  ObjScene *scene = nullptr;
  Object *obj = nullptr;
  FT_Library ft = nullptr;
  FT_Face face = nullptr;
  hb_font_t *hb = nullptr;

  Setup()
  {
    vd_init_local_conv();
    init_prop_names();
    char tmpl[] = "/tmp/vegui_tabench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // The description's height of 14 has to match FT_Set_Pixel_Sizes below, or the two sides would
    // work at different sizes. The fontbins entry names this file without its ".dynFont.blk"
    // ending.
    if (FILE *f = fopen((dir + "/dv.dynFont.blk").c_str(), "wt"))
    {
      fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"dv\"; ht:i=14; baseFontData:i=0; }\n", f);
      fclose(f);
    }
    const std::string fonts = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=256; texCount:i=1; }\n"
                              "fontbins{ font:t=\"" + dir + "/dv\"; }\n";
    DataBlock blk;
    blk.loadText(fonts.c_str(), (int)fonts.size(), "fonts.blk");
    StdGuiRender::init_fonts(blk);
    register_std_behaviour_text_area();

    scene = new ObjScene(nullptr, 1 << 20);
    scene->createEmptyScene();
    obj = scene->createObject(scene->root, -1, -1);
    scene->root->children.push_back(obj);
    RendElemTextArea *re = new RendElemTextArea;
    re->addRef();
    obj->rendElem = re;
    obj->finalProps.setProp(PROPID_FONT, "dv");
    obj->finalProps.setProp(PROPID_WIDTH, "400");

    FT_Init_FreeType(&ft);
    FT_New_Face(ft, TTF, 0, &face);
    // The size is set before the HarfBuzz font is created, because that font takes its scale from
    // the face at creation.
    FT_Set_Pixel_Sizes(face, 0, 14);
    hb = hb_ft_font_create_referenced(face);
  }
  // The HarfBuzz font holds a reference to the face, so it goes first, and the library goes after
  // the face. The scene is deleted while the fonts are still open.
  ~Setup()
  {
    hb_font_destroy(hb);
    FT_Done_Face(face);
    FT_Done_FreeType(ft);
    delete scene;
    StdGuiRender::close_fonts();
  }
};
// A pointer, so that fonts and scene are built inside main() and not during static initialization.
Setup *setup = nullptr;

void BM_TextAreaFormatting(benchmark::State &state)
{
  TextAreaBhv &bhv = text_area_bhv();
  size_t lines = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(bhv.textFormatting(setup->obj, setup->text.c_str(), false, -1));
    lines = static_cast<RendElemTextArea *>(setup->obj->rendElem)->lines.size();
  }
  state.counters["lines"] = (double)lines;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)setup->text.size());
}
BENCHMARK(BM_TextAreaFormatting)->Unit(benchmark::kMicrosecond);

void BM_HbShapeAlone(benchmark::State &state)
{
  // One buffer serves all iterations, as clearing it keeps its memory and leaves repeated
  // allocation out of the timing.
  hb_buffer_t *buf = hb_buffer_create();
  for (auto _ : state)
  {
    hb_buffer_clear_contents(buf);
    // Shaping replaces the buffer's text with glyphs, so the text and its guessed script and
    // direction are set anew each time. The tags are shaped as ordinary characters, in one run
    // with no line breaking.
    hb_buffer_add_utf8(buf, setup->text.c_str(), (int)setup->text.size(), 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(setup->hb, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buf));
  }
  hb_buffer_destroy(buf);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)setup->text.size());
}
BENCHMARK(BM_HbShapeAlone)->Unit(benchmark::kMicrosecond);

struct Reporter : benchmark::ConsoleReporter
{
  void ReportRuns(const std::vector<Run> &runs) override
  {
    // Runs without iterations have no usable time. Both benchmarks report in microseconds, so
    // their values can be divided directly.
    for (const Run &r : runs)
      if (r.iterations > 0)
        perIter[r.benchmark_name()] = r.GetAdjustedCPUTime(); // steadier than wall time on a shared machine
    ConsoleReporter::ReportRuns(runs);
  }
};
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  setup = new Setup;
  Reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // A benchmark left out, for example by a filter on the command line, reads as 0 here, and the
  // ratio is then not printed. 900 against 400 microseconds would print 2.25.
  const double f = perIter["BM_TextAreaFormatting"], s = perIter["BM_HbShapeAlone"];
  if (f > 0 && s > 0)
    printf("formatting / hb_shape alone: %.2f (goal: within 3)\n", f / s);
  delete setup;
  benchmark::Shutdown();
  return 0;
}
