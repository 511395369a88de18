// The font registry: fonts from the fonts settings block by screen height, names and aliases, font
// contexts and their metrics.
#include "font.h"
#include "inscriptionsAtlas.h"

#include <drv3d/d3dDriverInfo.h>
#include <gui/ves_stdGuiRender.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/vestaFiles.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <string>

using namespace font_internal;

namespace
{
// A font id is an index into this vector. font_at hands out raw pointers to its elements, so a
// load that grows the vector, or close_fonts, leaves earlier pointers and font contexts dangling.
std::vector<VestaFontBinDump> rfont;
// Holds real font names and aliases side by side, each mapped to an id; a negative result means
// the name is unknown.
FastStrMapT<int64_t, -1> font_names(tmpmem);

VestaFontBinDump *font_at(int id)
{
  // The cast turns a negative id into a huge value, so one comparison rejects both -1 and ids past
  // the end.
  if (unsigned(id) >= rfont.size()) return nullptr;
  VestaFontBinDump &f = rfont[id];
  // Data is fetched on first access: an element with neither dump data nor a face index has not
  // been filled yet.
  if (!f.dumpData && f.ttfIdx < 0) f.doFetch();
  return &f;
}

// Rounds up to a multiple of 32: 33 gives 64, while 64 stays 64.
int round_up32(int v) { return (v + 31) & ~31; }
} // namespace

std::vector<VestaFontBinDump> &font_internal::registry_fonts() { return rfont; }
// When set, it replaces the driver's screen size for the font setup below.
void (*font_internal::screen_size_hook)(int &w, int &h) = nullptr;

static void font_screen_size(int &w, int &h)
{
  if (screen_size_hook) screen_size_hook(w, h);
  else d3d::get_screen_size(w, h);
}

namespace StdGuiRender
{
void init_fonts(DataBlock &blk)
{
  strboxcache_flush();
  int W = 0, H = 0;
  font_screen_size(W, H);
  if (const DataBlock *dg = blk.getBlockByName(blk.getNameId("dynamicGen")))
    VestaFontBinDump::initDynFonts(dg->getInt("texCount", 1), dg->getInt("texSz", 256), dg->getStr("prefix", "."));

  // Must come before the staging size is chosen, because the default size depends on whether the
  // atlas has a texture and how wide it is.
  inscr_atlas.init(blk, W, H);

  const int refHRes = blk.getInt("refHRes", 0);
  // Inscriptions are rendered through the staging textures: by default they are as wide as the atlas.
  const IPoint2 defSz = inscr_atlas.tex ? IPoint2(inscr_atlas.size.x, 128) : IPoint2(256, 256);
  IPoint2 sz = blk.getIPoint2("genSysTexSz", defSz);
  // A zero in either dimension or in refHRes turns scaling off and the size is used as configured.
  if (sz.x && sz.y && refHRes)
  {
    int w = 0, h = 0;
    font_screen_size(w, h);
    // The size only grows: with refHRes 1080 and a screen height of 2160, 256x128 becomes 512x256,
    // and the height stops at 256. The 64-bit product keeps the multiplication from overflowing.
    if (refHRes < h)
    {
      sz.x = round_up32(int(int64_t(sz.x) * h / refHRes));
      sz.y = std::min(round_up32(int(int64_t(sz.y) * h / refHRes)), 256);
    }
    debug("gen_sys_tex: uses dynamic sz=%d,%d due to refHRes:i=%d and screen size %dx%d", sz.x, sz.y, refHRes, w, h);
  }
  gen_sys_tex.width = sz.x;
  gen_sys_tex.height = sz.y;
  gen_sys_tex.fmt = 0x12000000;
  gen_sys_tex.bpp = 1;
  inscr_atlas.stagingSize = sz;

  int hres = H;
  // Narrow screens pick fonts by width instead of height: at 1080x1920 with a cap of 1.0, c is
  // 1080 and replaces 1920. A screen at least three times as wide as high counts as a third of its
  // width, so 5760x1080 gives c = 1920 and hres stays 1080. A result under minFontSizeByWidthCap
  // is ignored, not clamped.
  if (blk.findParam(blk.getNameId("fontSizeByWidthCap")) >= 0)
  {
    int w = W;
    if (w >= 3 * H) w = w / 3;
    const float cap = blk.getReal("fontSizeByWidthCap", 1.0f);
    const int c = int(float(w) * cap);
    if (c < H && c >= blk.getInt("minFontSizeByWidthCap", 0)) hres = c;
  }

  const DataBlock *bins = blk.getBlockByName(blk.getNameId("fontbins"));
  if (!bins)
  {
    VestaFontBinDump::loadFonts(rfont, "gui/system", hres);
    return;
  }
  // Aliases of skipped fonts wait here until all real names are registered, since their targets
  // may be loaded later in the loop.
  std::vector<const DataBlock *> aliasBlocks;
  bool loaded = false;
  for (int i = 0; i < bins->paramCount(); i++)
  {
    if (bins->getParamType(i) != 1 /*text*/) continue;
    const char *v = bins->getStr(i);
    // A child block named like the font itself carries its options.
    if (const DataBlock *opt = bins->getBlockByName(bins->getNameId(v)))
    {
      // Both ends of the range are inclusive. With a range of 0 to 1080 and hres 1440, the font is
      // skipped and aliasForHigherRes supplies its names.
      const IPoint2 r = opt->getIPoint2("hResRange", IPoint2(0, 16384));
      const DataBlock *al = nullptr;
      if (hres < r.x) al = opt->getBlockByName(opt->getNameId("aliasForLowerRes"));
      else if (hres > r.y) al = opt->getBlockByName(opt->getNameId("aliasForHigherRes"));
      if (hres < r.x || hres > r.y)
      {
        debug("skip loading %s due to hRes=%d is out of range [%d,%d], will use %d aliases instead", v, hres, r.x, r.y,
          al ? al->paramCount() : 0);
        if (al && al->paramCount()) aliasBlocks.push_back(al);
        continue;
      }
    }
    const std::string desc = std::string(v) + ".dynFont.blk";
    VfStat st;
    if (vf_stat(desc.c_str(), &st) == 0)
    {
      DataBlock d;
      // A description that exists but cannot be read is logged; there is no fallback to the binary
      // font of that name.
      if (d.load(desc.c_str())) VestaFontBinDump::loadDynFonts(rfont, d, hres);
      else logerr("cannot read font description %s", desc.c_str());
    }
    else
      VestaFontBinDump::loadFonts(rfont, v, hres);
    loaded = true;
  }

  // On a duplicate name the first font keeps it and the later one is reachable by id alone. An
  // equal id means the same font was registered before, which is no error.
  for (int id = 0; id < (int)rfont.size(); id++)
  {
    const char *nm = rfont[id].name;
    if (!nm) continue;
    const int64_t prev = font_names.getStrId(nm);
    if (prev < 0) font_names.addStrId(nm, id);
    else if (prev != id) logerr("duplicate font name \"%s\": id=%d and id=%d(used)", nm, id, (int)prev);
  }

  const DataBlock *rootAlias = blk.getBlockByName(blk.getNameId("alias"));
  // Order is priority: blocks of skipped fonts come before the root aliases, and the first
  // definition of a name wins. The root block may be null, which the inner loop condition handles.
  std::vector<const DataBlock *> all = aliasBlocks;
  all.push_back(rootAlias);
  for (size_t bi = 0; bi < all.size(); bi++)
  {
    const DataBlock *a = all[bi];
    for (int i = 0; a && i < a->paramCount(); i++)
    {
      if (a->getParamType(i) != 1) continue;
      const char *virt = a->getParamName(i), *target = a->getStr(i);
      // A real font or an earlier alias with this name is kept.
      if (font_names.getStrId(virt) >= 0) continue;
      // Targets are looked up in the growing map, so an alias may point to an alias defined before
      // it, but not to one defined after it.
      const int64_t id = font_names.getStrId(target);
      if (id < 0)
      {
        logerr("cannot alias virtual name <%s> to non-existing font <%s>", virt, target);
        continue;
      }
      font_names.addStrId(virt, id);
      debug("alias <%s> to font_id=%d (%s)", virt, (int)id, target);
    }
    if (bi + 1 < all.size()) debug("---");
  }
  // Fatal only if a load was attempted; when every entry was skipped by its range, loaded stays
  // false.
  if (loaded && rfont.empty()) VES_FATAL("No fonts found.");
}

void close_fonts()
{
  acquire();
  inscr_atlas.term();
  for (VestaFontBinDump &f : rfont) f.clear();
  rfont.clear();
  // clear() keeps the capacity, so the memory is given back by a separate request.
  rfont.shrink_to_fit();
  font_names.clear();
  VestaFontBinDump::termDynFonts();
  gen_sys_tex.releaseAll();
  release();
}

int get_font_id(const char *name) { return name ? int(font_names.getStrId(name)) : -1; }

// Reads the element directly, so asking for a name does not trigger a fetch. The result can also
// be null for a font without a name.
const char *get_font_name(int id) { return unsigned(id) < rfont.size() ? rfont[id].name : nullptr; }

VestaFontBinDump *get_font(int id) { return font_at(id); }

bool is_font_dynamic(int id)
{
  VestaFontBinDump *f = font_at(id);
  return f && f->hresDynamic;
}

int get_fonts_count() { return (int)rfont.size(); }

// Returns a view into the map's own storage, not a copy, so it must not be kept across init_fonts
// or close_fonts. Aliases are listed too, so the count can exceed get_fonts_count.
const FontListEntry *get_fonts_list(int &count)
{
  using E = FastStrMapT<int64_t, -1>::Entry;
  static_assert(sizeof(E) == sizeof(FontListEntry) && offsetof(E, id) == offsetof(FontListEntry, id), "list view");
  count = font_names.size();
  return count ? reinterpret_cast<const FontListEntry *>(&font_names[0]) : nullptr;
}

bool get_font_context(StdGuiFontContext &ctx, int id, int spacing, int mono_w, int ht)
{
  // Packs spacing as a signed byte in bits 24-31, mono_w in bits 12-23 and the height in bits
  // 0-11: -1, 10 and 20 give 0xFF00A014. Values above 4095 lose their high bits.
  ctx.word = (uint32_t(uint8_t(int8_t(spacing))) << 24) | ((uint32_t(mono_w) & 0xFFF) << 12);
  VestaFontBinDump *f = font_at(id);
  ctx.font = f;
  if (!f) return false;
  // Other fonts keep a zero height here, as they do not take their size from the context.
  if (f->isFullyDynamicFont()) ctx.word |= uint32_t(ht) & 0xFFF;
  return true;
}

int get_initial_font_ht(int id)
{
  VestaFontBinDump *f = font_at(id);
  return !f ? 0 : f->isFullyDynamicFont() ? f->initHt() : f->ht;
}

int get_def_font_ht(int id)
{
  VestaFontBinDump *f = font_at(id);
  return !f ? 0 : f->isFullyDynamicFont() ? f->defHt : f->ht;
}

bool set_def_font_ht(int id, int ht)
{
  VestaFontBinDump *f = font_at(id);
  return f && f->setFontHt(ht);
}

Point2 get_font_cell_size(const StdGuiFontContext &ctx)
{
  VestaFontBinDump *f = ctx.font;
  if (!f) return Point2(1, 1);
  // Metrics for the exact height in the context come first; without them the font-wide values
  // apply. The other metric getters below follow the same pattern.
  if (const VestaFontBinDump::FontMx *m = f->getFontMx(ctx.fontHt())) return Point2(m->spaceWd, m->ascent);
  return Point2(f->getGlyphU(' ').dx, f->ascent);
}

int get_font_caps_ht(const StdGuiFontContext &ctx)
{
  if (!ctx.font) return 0;
  const VestaFontBinDump::FontMx *m = ctx.font->getFontMx(ctx.fontHt());
  return m ? m->capsHt : ctx.font->capsHt;
}

float get_font_line_spacing(const StdGuiFontContext &ctx)
{
  if (!ctx.font) return 0;
  const VestaFontBinDump::FontMx *m = ctx.font->getFontMx(ctx.fontHt());
  return m ? m->lineSpacing : ctx.font->lineSpacing;
}

int get_font_ascent(const StdGuiFontContext &ctx)
{
  if (!ctx.font) return 0;
  const VestaFontBinDump::FontMx *m = ctx.font->getFontMx(ctx.fontHt());
  return m ? m->ascent : ctx.font->ascent;
}

int get_font_descent(const StdGuiFontContext &ctx)
{
  if (!ctx.font) return 0;
  const VestaFontBinDump::FontMx *m = ctx.font->getFontMx(ctx.fontHt());
  return m ? m->descent : ctx.font->descent;
}
} // namespace StdGuiRender
