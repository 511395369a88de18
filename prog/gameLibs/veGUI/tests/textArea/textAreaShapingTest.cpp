// Line breaks of a paragraph in DejaVu Sans at 14 px against a greedy line breaker of the test's own. The GUI
// font measures a run by its box, which differs from HarfBuzz's advance sum by the side bearings, so the
// breaker takes the GUI's widths, and each of them is checked against HarfBuzz's shaping of the run.
#include "textAreaFixture.h"
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <functional>

namespace
{
using namespace textarea_test;

const char *const PARAGRAPH =
  "The launcher keeps the game up to date. It checks the files that are already on the disk, fetches what "
  "is missing or damaged from the swarm and from the mirrors, and starts the game once everything matches "
  "the version the servers announce. Downloads can be paused and resumed at any time.";

struct Shaper
{
  FT_Library ft = nullptr;
  FT_Face face = nullptr;
  hb_font_t *font = nullptr;
  hb_buffer_t *buf = hb_buffer_create();
  Shaper()
  {
    FT_Init_FreeType(&ft);
    FT_New_Face(ft, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 14);
    font = hb_ft_font_create_referenced(face);
  }
  ~Shaper()
  {
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
    FT_Done_Face(face);
    FT_Done_FreeType(ft);
  }
  int width(const std::string &s)
  {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, s.c_str(), (int)s.size(), 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
    int w = 0;
    // The GUI font places glyphs on whole pixels.
    for (unsigned i = 0; i < n; i++)
      w += (pos[i].x_advance + 32) >> 6;
    return w;
  }
};

// Words and single spaces in order; a word goes to the next line when the line and the word pass the fit
// limit, and a space at the start of a wrapped line is left out.
std::vector<std::string> greedy(const std::function<int(const std::string &)> &width_of, const char *text, int fit)
{
  std::vector<std::string> pieces;
  for (const char *p = text; *p;)
  {
    const char *e = p;
    const bool sp = *p == ' ';
    while (*e && (*e == ' ') == sp)
      e++;
    pieces.emplace_back(p, e);
    p = e;
  }
  std::vector<std::string> lines;
  int w = 0;
  for (size_t i = 0; i < pieces.size(); i++)
  {
    const int pw = width_of(pieces[i]);
    if (lines.empty() || w + pw > fit)
    {
      lines.emplace_back();
      w = 0;
      if (lines.size() > 1 && pieces[i][0] == ' ' && i + 1 < pieces.size())
        continue;
    }
    lines.back() += pieces[i];
    w += pw;
  }
  return lines;
}

TEST_F(TextAreaFixture, ParagraphBreaksMatchAGreedyBreakerOverHarfBuzz)
{
  Shaper sh;
  for (int width : {120, 180, 250})
  {
    SCOPED_TRACE(width);
    Object *o = area("font:t=\"dv14\" width:t=\"" + std::to_string(width) + "\"");
    ASSERT_NE(o, nullptr);
    set_value_str(o, PARAGRAPH);
    std::vector<std::string> got;
    for (const RendElemTextArea::TextLines *l : elem(o)->lines)
    {
      std::string s;
      for (const RendElemTextArea::TextChunk *c : l->chunks)
        s += c->text ? c->text : "";
      got.push_back(s);
    }
    FontAttr attr;
    attr.font = (int16_t)StdGuiRender::get_font_id("dv14");
    auto gui_width = [&](const std::string &s) {
      const int w = get_text_size(s.c_str(), attr).x;
      EXPECT_NEAR(w, sh.width(s), 3) << s;
      return w;
    };
    EXPECT_EQ(got, greedy(gui_width, PARAGRAPH, width - 4));
    EXPECT_GT(got.size(), 2u);
  }
}
} // namespace
