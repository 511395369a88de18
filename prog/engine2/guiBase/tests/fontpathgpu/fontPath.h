#pragma once
// The whole path of one font binary file as the GUI takes it, shared by the tests and the fuzz target:
// load from memory, read and measure every glyph, ask for the group glyphs and generate them, then
// release each font and end a frame. Dynamic generation must be set up (StdGuiRender::init_fonts with
// a dynamicGen block) and the driver started.
#include <drv3d/d3dDraw.h>
#include <gui/ves_font.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/memIo.h>
#include <kernel/vestaTime.h>

#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

namespace font_path
{
// The settings of the dynamic generation: one 256 x 256 atlas over the DejaVu faces in ttf_dir.
inline std::string dyn_gen_blk(const char *ttf_dir)
{
  return std::string("dynamicGen{ prefix:t=\"") + ttf_dir + "\"; texSz:i=256; texCount:i=1; }";
}

// A sum of what was read, so that no read is optimised away. loaded (when given) sees the fonts once
// their glyphs are generated, before they are released.
inline int run(const uint8_t *data, size_t size, const std::function<void(std::vector<VestaFontBinDump> &)> &loaded = {})
{
  std::vector<VestaFontBinDump> fonts;
  InPlaceMemLoadCB crd(data, (int)size);
  VestaFontBinDump::loadFontsStream(crd, fonts, "fuzzfont", false);
  static const wchar_t text[] = L"Fuzz \u0416\u0418 font 42";
  int sum = 0;
  for (VestaFontBinDump &f : fonts)
  {
    for (int c = 0; c < 0x3000; c++)
    {
      const VestaFontBinDump::GlyphData &g = f.getGlyphU(uint16_t(c));
      int x0, y0, x1, y1;
      f.getGlyphBox(g, x0, y0, x1, y1);
      sum += x0 + y0 + x1 + y1 + f.getDx(g, uint16_t(c + 1)) + f.glyphIndex(g);
      if (c < 0x80 && g.isDynGrpValid()) f.reqCharGen(uint16_t(c), 0);
    }
    StdGuiFontContext ctx;
    ctx.font = &f;
    for (const BBox2 &b : {StdGuiRender::get_str_bbox_u(text, -1, ctx), StdGuiRender::get_str_visible_bbox_u(text, -1, ctx)})
      if (!b.isempty() && b.width().x < 1e6f) sum += int(b.width().x);
    f.updateGen(ref_time_ticks(), true, true);
  }
  if (loaded) loaded(fonts);
  for (VestaFontBinDump &f : fonts)
  {
    f.clear();
    d3d::update_screen(true);
  }
  return sum;
}
} // namespace font_path
