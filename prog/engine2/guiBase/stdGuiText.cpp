// Text drawing through a GUI context: text state, glyph quads of bitmap and TrueType fonts, prebuilt text
// buffers and glyph prefetching.
#include "font.h"
#include "guiRenderCache.h"

#include <3d/texMgr.h>
#include <baseUtil/unicode.h>
#include <baseUtil/vestaSafeArg.h>
#include <drv3d/baseTexture.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <hb.h>

#include <math.h>
#include <string.h>
#include <wchar.h>
#include <algorithm>

namespace StdGuiRender
{
// Counted in bytes. It bounds the wide buffers on the stack, which take about 32 KB each where
// wchar_t has four bytes.
static constexpr int MAX_UTF8_LEN = 8000;

// Byte length of a UTF-8 argument: to the terminator, or to the first zero within len; at most 8000.
static int utf8_len_limited(const char *s, int len)
{
  int n = 0;
  if (len < 0)
    n = (int)strlen(s);
  else
  {
    // The search stays within len bytes, so a string given with its length needs no terminator. A
    // len of 0 gives 0.
    const void *z = memchr(s, 0, size_t(len));
    n = z ? int((const char *)z - s) : len;
  }
  if (n > MAX_UTF8_LEN)
  {
    // Logged before the cut, so the message shows the real length.
    logerr("len=%d str=%.512s...", n, s);
    n = MAX_UTF8_LEN;
  }
  return n;
}

// Converts into buf (n + 1 wide characters); the converted count.
static int utf8_to_wide(const char *s, int n, wchar_t *buf)
{
  // A UTF-8 sequence never yields more wide characters than it has bytes, so n + 1 places hold the
  // text and its terminator. A failed conversion counts as empty text.
  const int wn = n > 0 ? utf8_to_wcs_ex(s, n, buf, n + 1) : 0;
  buf[wn < 0 ? 0 : wn] = 0;
  return wn < 0 ? 0 : wn;
}

static int wide_len(const wchar_t *s, int len)
{
  int n = 0;
  while ((len < 0 || n < len) && s[n]) n++;
  return n;
}

// A power of two shares no bit with its predecessor: 64 & 63 is 0, while 96 & 95 is 64. Zero and
// negative sizes count as powers too.
static bool is_pow2(int v) { return v <= 0 || (v & (v - 1)) == 0; }

// ---- text state

// A chunk starts with the first registered font at its own height, or with none.
void select_start_font(GuiContext &ctx) { ctx.set_font(0, 0, 0); }

// The font word packs three values: height in bits 0 to 11, monospace width in bits 12 to 23 and
// spacing in the top byte. Spacing is signed, so -2 is stored as 0xFE, and it must fit -128 to
// 127.
void GuiContext::set_spacing(int sp) { curFont.word = (curFont.word & 0x00FFFFFFu) | (uint32_t(uint8_t(int8_t(sp))) << 24); }

// Twelve bits hold widths up to 4095, and 0 means proportional text.
void GuiContext::set_mono_width(int w) { curFont.word = (curFont.word & ~0x00FFF000u) | ((uint32_t(w) & 0xFFF) << 12); }

int GuiContext::set_font(int font_id, int spacing, int mono_w)
{
  // The former id is returned so that a caller can restore it. Spacing and width are stored before
  // the lookup and so change even when the font is missing.
  const int prev = fontId;
  set_spacing(spacing);
  set_mono_width(mono_w);
  VestaFontBinDump *f = get_font(font_id);
  if (!f)
  {
    curFont.font = nullptr;
    fontId = -1;
    return prev;
  }
  curFont.font = f;
  // A bitmap font's data is fetched when the font is first selected.
  if (!f->isFullyDynamicFont() && !f->dumpData) f->doFetch();
  // Height goes back to 0, which the TrueType path reads as the font's default. A call to
  // set_font_ht therefore has to follow set_font.
  curFont.word &= ~0xFFFu;
  fontId = font_id;
  return prev;
}

int GuiContext::set_font_ht(int ht)
{
  const int prev = curFont.fontHt();
  // The height is stored for a bitmap font as well, with only a log message.
  curFont.word = (curFont.word & ~0xFFFu) | (uint32_t(ht) & 0xFFF);
  if (curFont.font && !curFont.font->isFullyDynamicFont()) logerr("%s(%d) used for non-fulldynamic font", "set_font_ht", ht);
  return prev;
}

void GuiContext::set_draw_str_attr(FontFxType type, int ofs_x, int ofs_y, E3DCOLOR col, int factor_x32)
{
  LayerParams &p = state.params;
  // Equal attributes are left alone, so no needless state change is marked.
  if (p.fontFxType == type && p.fontFxOfsX == ofs_x && p.fontFxOfsY == ofs_y && p.fontFxColor.u == col.u &&
      p.fontFxFactor == factor_x32)
    return;
  p.fontFxType = type, p.fontFxOfsX = ofs_x, p.fontFxOfsY = ofs_y, p.fontFxColor = col, p.fontFxFactor = factor_x32;
  // Forgets the atlas the effect was last set up for, so the next glyph with an effect enters its
  // own.
  state.fontAttr.effectTexId = -1;
  changed |= GUI_STATE_CHANGED;
}

void GuiContext::set_draw_str_texture(int tex_id, int su, int sv, int bv)
{
  FontFxAttr &a = state.fontAttr;
  if (a.tex2Id == tex_id && a.tex2su == su && a.tex2sv == sv && a.tex2bv == bv) return;
  // Cached quads belong to the old attributes and must go out before these are replaced. The flush
  // is left out only when there is no second texture before or after the call.
  if (a.tex2Id != tex_id || tex_id != -1) qCacheFlush(false);
  a.tex2Id = tex_id, a.tex2su = su, a.tex2sv = sv, a.tex2bv = bv;
  if (tex_id == -1)
  {
    changed |= GUI_STATE_CHANGED;
    return;
  }
  // Both scales stay 0 when the texture cannot be acquired or has no size.
  a.tex2scaleU = a.tex2scaleV = 0.f;
  if (BaseTexture *t = acquire_managed_tex(tex_id))
  {
    TextureInfo ti;
    if (t->getinfo(ti) && ti.w && ti.h)
    {
      const float W = ti.w, H = ti.h;
      // With su 0 only the aspect ratio is stored; start_font_str completes it with the text
      // height. With W 256 and su 1 the scale is 4 / 256.
      a.tex2scaleU = su ? 4.f / (W * su) : H / W;
      a.tex2scaleV = sv ? 4.f / (H * sv) : 0.125f;
    }
    release_managed_res(tex_id);
  }
  changed |= GUI_STATE_CHANGED;
}

void GuiContext::start_font_str(float scale)
{
  const FontFxAttr &a = state.fontAttr;
  if (a.tex2Id == -1 || !curFont.font) return;
  // The offset set below holds for all quads of a state, so text queued with the previous one is
  // flushed first.
  qCacheFlush(false);
  const VestaFontBinDump &f = *curFont.font;
  const float ad = float(f.ascent + f.descent);
  // Relates the texture to the scaled line height. With ascent plus descent 20 and scale 2, r is
  // 0.125 / 40 = 0.003125. A zero height or scale gives 0 instead of a division by zero.
  const float r = ad != 0.f && scale != 0.f ? 0.125f / (scale * ad) : 0.f;
  const float su = a.tex2su ? a.tex2scaleU : a.tex2scaleU * r;
  const float sv = a.tex2sv ? a.tex2scaleV : r;
  // The texture starts at the top of the line, the ascent above the pen and shifted by tex2bv. Pen
  // and transform must be final by now, as both enter the offset.
  ext.setFontTex2Ofs(vtm, su, sv, textPos.x, textPos.y - scale * float(f.ascent + a.tex2bv));
  changed |= EXT_STATE_CHANGED;
}

// ---- glyph quads

void GuiContext::refreshTextCache(int tex_id, bool need_pow2)
{
  // Holds one texture's figures, so a run of glyphs from the same atlas asks for the size once.
  if (tex_id == textCache.texId) return;
  int w = 1, h = 1;
  if (BaseTexture *t = acquire_managed_tex(tex_id))
  {
    TextureInfo ti;
    if (t->getinfo(ti)) w = ti.w, h = ti.h;
    release_managed_res(tex_id);
  }
  textCache.texId = tex_id;
  // Half a texel in texture coordinates: a width of 512 gives 0.5 / 512. A zero size falls back to
  // 0.5.
  textCache.halfTexelX = w ? 0.5f / w : 0.5f;
  textCache.halfTexelY = h ? 0.5f / h : 0.5f;
  textCache.pow2 = is_pow2(w) && is_pow2(h);
  VES_ASSERTF(!need_pow2 || textCache.pow2, "glyph atlas %d is %dx%d", tex_id, w, h);
}

void GuiContext::emitGlyphQuad(int tex_id, float u0, float v0, float u1, float v1, bool widen, int fx_w, int fx_h, float l,
  float t, float r, float b)
{
  // The texture is selected before the quad is reserved, so that the quad belongs to it.
  set_textures(tex_id, -1, true);
  if (widen)
  {
    // Half a texel on each side matches the rectangle, which the callers enlarge by one pixel in
    // both directions. Changing only one of the two would rescale the glyph.
    u0 -= textCache.halfTexelX, v0 -= textCache.halfTexelY;
    u1 += textCache.halfTexelX, v1 += textCache.halfTexelY;
  }
  GuiVertex *v = (GuiVertex *)qCacheAlloc(1);
  if (!v) return;
  const Point2 pos[4] = {Point2(l, t), Point2(r, t), Point2(r, b), Point2(l, b)};
  const Point2 tc[4] = {Point2(u0, v0), Point2(u1, v0), Point2(u1, v1), Point2(u0, v1)};
  const bool fx = state.params.fontFxType != 0;
  // With an effect on, each corner carries the glyph's size signed by its side. A 12 by 16 glyph
  // has (-12,-16) at the top-left and (12,16) at the bottom-right.
  const int16_t sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; i++)
  {
    v[i].setPos(vtm, pos[i]);
    v[i].color = color;
    v[i].setTc0(tc[i]);
    if (fx)
      v[i].tc1u = int16_t(sx[i] * fx_w), v[i].tc1v = int16_t(sy[i] * fx_h);
    else
      v[i].tc1u = 1, v[i].tc1v = 0; // the font texture's mode, also while recording

  }
}

// The clip rectangle in pen units.
static bool clip_rejects(const GuiContext &c, float l, float t, float r, float b)
{
  // A glyph that only touches the clip edge is kept.
  return t > b || l > r || l > c.preVpMax.x || r < c.preVpMin.x || t > c.preVpMax.y || b < c.preVpMin.y;
}

void GuiContext::drawBitmapGlyph(float s, wchar_t c, wchar_t next)
{
  VestaFontBinDump &f = *curFont.font;
  const VestaFontBinDump::GlyphData &g = f.getGlyphU(uint16_t(c));
  const int M = curFont.monoW(), sp = curFont.spacing();
  // An index past the texture list means the glyph has no picture yet. The pen still advances, so
  // the rest of the text keeps its place, and a picture is requested unless the group is 0 or 127.
  if (g.texIdx >= f.tex.count())
  {
    const int w = M ? M : f.getDx(g, uint16_t(next));
    textPos.x += s * float(w + sp);
    if (g.dynGrp() != 0 && g.dynGrp() != 127 && c != 0)
    {
      f.reqCharGen(uint16_t(c), 0);
      // The count makes the recording call report its buffer as incomplete.
      if (recCb) recCb->missing++;
    }
    return;
  }
  int a;
  if (M)
  {
    // Centres the glyph in a cell of M: part of the width is stepped before it and the rest after
    // it. With M 20 and dx 10 the pen moves 5 and then 15, together 20.
    textPos.x += s * float(M - (M + g.dx) / 2);
    a = (M + g.dx) / 2;
  }
  else
    a = f.getDx(g, uint16_t(next));
  const int t = f.tex[g.texIdx].texId;
  refreshTextCache(t, false);
  // With power-of-two textures the quad grows by one pixel and the coordinates by one texel;
  // otherwise both stay exact.
  const float p = textCache.pow2 ? 1.f : 0.f;
  const float ox = float(f.originX), oy = float(f.originY);
  // Snaps left down to a quarter pixel, with 0.05 of tolerance: 10.22 becomes 10.25, not 10.0. The
  // right edge is counted from the snapped one, so the width does not change.
  const float left = floorf(4.f * (textPos.x + s * (ox + g.x0 - p / 2) + 0.05f)) / 4.f;
  const float top = textPos.y + s * (oy + g.y0 - p / 2);
  const float right = left + s * (float(g.x1) - float(g.x0) + p);
  const float bottom = top + s * (float(g.y1) - float(g.y0) + p);
  // The pen moves before the clip test, so rejected glyphs still take up their room.
  textPos.x += s * float(a + sp);
  // While recording, glyphs are clipped only if the recorder asks for it.
  if ((!recCb || recCb->cull) && clip_rejects(*this, left, top, right, bottom)) return;
  // An effect samples the glyph's atlas, so a change of atlas is a change of state. Recording
  // leaves the state untouched, and render_str_buf makes this step when the buffer is drawn.
  if (!recCb && state.params.fontFxType && t != state.fontAttr.effectTexId)
  {
    state.fontAttr.effectTexId = t;
    changed |= GUI_STATE_CHANGED;
  }
  emitGlyphQuad(t, g.u0, g.v0, g.u1, g.v1, p != 0.f, g.x1 - g.x0, g.y1 - g.y0, left, top, right, bottom);
}

void GuiContext::drawTtfStr(float scale, const wchar_t *s, int len)
{
  VestaFontBinDump &font = *curFont.font;
  const int h0 = curFont.fontHt() ? curFont.fontHt() : font.defHt;
  len = wide_len(s, len);
  // Pen positions inside this method are counted in 1/64 of a font pixel.
  const int M = curFont.monoW(), sp = curFont.spacing();
  // Monospace cells are laid out in font pixels and scaled once when placed.
  const int64_t mono = M ? int64_t(floorf(float(M) * 64.f)) : 0;
  const float atlasSz = float(std::max(1, font_internal::dynFontTexSize));
  hb_buffer_t *buf = VestaFontBinDump::dynfont_str_begin();
  int64_t penX = 0, penY = 0;
  // Kept across segments, so spacing is also added where one font hands over to the next.
  bool first = true;
  while (len > 0)
  {
    int h = h0, segLen = len;
    VestaFontBinDump *rf = &font;
    // A font with a character range may pass part of the text to another font. The call then
    // decides the font, the height and the length of this run.
    if (font.wcRangeStart < font.wcRangeEnd) rf = font.get_next_segment(s, len, h, segLen);
    int hi = -1;
    rf->dynfont_prepare_str(buf, h, s, segLen, &hi);
    unsigned n = 0;
    const hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(buf, &n);
    for (unsigned i = 0; i < n; i++)
    {
      // Spacing goes between adjacent glyphs, as measurement counts it.
      if (!first && !mono) penX += 64 * int64_t(sp);
      first = false;
      // Without a table for this height nothing can be placed, and the whole string ends here.
      if (hi < 0) break;
      const uint32_t g = gi[i].codepoint;
      const VestaFontBinDump::GlyphPlace *place = nullptr;
      const auto &list = rf->fontGlyphs[hi];
      // Glyphs are kept in pages of 256 that may be absent: index 0x1A3 is entry 0xA3 of page 1.
      if ((g >> 8) < list.size() && list[g >> 8]) place = &list[g >> 8][g & 0xFF];
      const int st = place ? place->state() : VestaFontBinDump::GlyphPlace::ST_NOT_MEASURED;
      // A glyph not yet in an atlas is requested and left out. Its advance is still added below,
      // so the others already stand where they will stay.
      if (!place || st == VestaFontBinDump::GlyphPlace::ST_MEASURED || st == VestaFontBinDump::GlyphPlace::ST_NOT_MEASURED)
      {
        rf->reqCharGen(uint16_t(g), rf->fontHt[hi]);
        if (recCb) recCb->missing++;
      }
      else if (st < (int)font_internal::dynFontTex.size())
      {
        const int t = font_internal::dynFontTex[st].texId;
        refreshTextCache(t, true);
        const int gw = place->x1 - place->x0, gh = place->y1 - place->y0;
        // Centres the glyph in its cell: a 20 pixel cell is 1280 units, a 10 pixel glyph 640,
        // which leaves 320 units or 5 pixels before it.
        const int64_t c = mono ? (mono - int64_t(gw) * 64) / 2 : 0;
        // Adding 32 rounds to the nearest whole pixel before scaling: 100 units become 132 / 64 =
        // 2.
        const int64_t gx = (penX + gp[i].x_offset + c + 32) / 64 + place->ofsX();
        const int64_t gy = (penY + gp[i].y_offset + 32) / 64 + place->ofsY();
        const float left = floorf(4.f * (textPos.x + scale * (float(gx) - 0.5f) + 0.05f)) / 4.f;
        const float top = textPos.y + scale * (float(gy) - 0.5f);
        const float right = left + scale * float(gw + 1), bottom = top + scale * float(gh + 1);
        if (!((!recCb || recCb->cull) && clip_rejects(*this, left, top, right, bottom)))
        {
          if (!recCb && state.params.fontFxType && t != state.fontAttr.effectTexId)
          {
            state.fontAttr.effectTexId = t;
            changed |= GUI_STATE_CHANGED;
          }
          // Glyph places are in atlas pixels, hence the division by the atlas size.
          emitGlyphQuad(t, place->x0 / atlasSz, place->y0 / atlasSz, place->x1 / atlasSz, place->y1 / atlasSz, true, gw, gh,
            left, top, right, bottom);
        }
      }
      if (mono)
        penX += mono;
      else
        penX += gp[i].x_advance;
      penY += gp[i].y_advance;
    }
    if (hi < 0) break;
    s += segLen;
    len -= segLen;
  }
  // Both breaks on a missing height end up here, so the shaping buffer is given back on those
  // paths too.
  VestaFontBinDump::dynfont_str_done(buf);
  // The advance is rounded to whole font pixels and then scaled: 1000 units become 16, and with
  // scale 2 the pen moves 32.
  textPos.x += scale * float((penX + 32) / 64);
  textPos.y += scale * float((penY + 32) / 64);
}

void GuiContext::draw_str_scaled_u(float scale, const wchar_t *s, int len)
{
  VES_ASSERT_RETURN(curFont.font);
  if (!s) return;
  VestaFontBinDump &f = *curFont.font;
  if (!recCb || recCb->cull)
  {
    // The ascent belongs to the default height and is converted to the chosen one. With defHt 20,
    // ascent 16 and height 30 it becomes 24.
    float asc = float(f.ascent);
    if (f.isFullyDynamicFont() && curFont.fontHt() && f.defHt)
      asc = floorf(float(curFont.fontHt()) * f.ascent / f.defHt + 0.5f);
    if (preVpMin.x > preVpMax.x || preVpMin.y > preVpMax.y) return;
    // A string wholly below or to the right of the clip area is skipped, and the pen then stays
    // where it was.
    if (textPos.y - scale * asc >= preVpMax.y || textPos.x >= preVpMax.x) return;
  }
  if (state.fontAttr.tex2Id != -1) start_font_str(scale);
  if (f.isFullyDynamicFont())
  {
    drawTtfStr(scale, s, len);
    return;
  }
  // Kerning partners are read only within the given length.
  for (int i = 0; (len < 0 || i < len) && s[i]; i++)
  {
    const wchar_t c = s[i];
    // Control characters, line breaks among them, are neither drawn nor given any width.
    if (c < 32) continue;
    const wchar_t next = (len < 0 || i + 1 < len) ? s[i + 1] : 0;
    drawBitmapGlyph(scale, c, next);
  }
}

void GuiContext::draw_str_scaled(float scale, const char *s, int len)
{
  if (!s) return;
  const int n = utf8_len_limited(s, len);
  wchar_t buf[MAX_UTF8_LEN + 1];
  const int wn = utf8_to_wide(s, n, buf);
  draw_str_scaled_u(scale, buf, wn);
}

void GuiContext::draw_char_u(wchar_t c)
{
  VES_ASSERT_RETURN(curFont.font);
  if (curFont.font->isFullyDynamicFont())
  {
    // A TrueType character takes the same shaping path as a string of length one.
    const wchar_t s[2] = {c, 0};
    draw_str_scaled_u(1.f, s, 1);
    return;
  }
  if (state.fontAttr.tex2Id != -1) start_font_str(1.f);
  // There is no following character, so 0 is passed as the kerning partner.
  drawBitmapGlyph(1.f, c, 0);
}

void GuiContext::draw_strv(float scale, const char *fmt, const VestaSafeArg *arg, int anum)
{
  char buf[2048];
  VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, arg, anum);
  draw_str_scaled(scale, buf, -1);
}

void GuiContext::draw_timestr(unsigned ms)
{
  // 3723045 ms comes out as 01:02:03.045. Hours are not wrapped and may need more than two digits.
  const VestaSafeArg a[4] = {int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000)};
  draw_strv(1.f, "%02d:%02d:%02d.%03d", a, 4);
}

// ---- prebuilt text buffers

bool GuiContext::draw_str_scaled_u_buf(TextVertexList &verts, TextTexList &tex, int flags, float scale, const wchar_t *s,
  int len)
{
  // Empty text leaves a valid buffer: no vertices and only the generation number, which
  // render_str_buf passes over.
  if (!s || !len || !s[0])
  {
    verts.clear();
    tex.assign(1, dyn_font_atlas_reset_generation);
    return true;
  }
  verts.clear();
  tex.clear();
  const Point2 pen = textPos;
  TextRecorder rec;
  // The texture list starts with the atlas generation, followed by pairs of texture and quad
  // count. The recorder gathers into the caller's two lists.
  rec.verts = &verts, rec.texQCnt = &tex, rec.cull = (flags & DSBFLAG_checkVis) != 0;
  GuiVertexTransform savedTm;
  int16_t ox = 0, oy = 0;
  const bool rel = !(flags & DSBFLAG_abs);
  if (rel)
  {
    savedTm = vtm;
    // A relative buffer is laid out without the current transform, which render_str_buf applies
    // later. The inverse and the clip rectangle depend on the transform and must be recomputed
    // with it.
    vtm.resetViewTm();
    calcInverseVertexTransform();
    calcPreTransformViewport();
    if (flags & DSBFLAG_checkVis)
    {
      // When culling, the pen keeps its real position so the clip test means something. The pen's
      // stored position is remembered and subtracted afterwards.
      GuiVertex o;
      o.setPos(vtm, pen);
      ox = o.px, oy = o.py;
    }
    else
      textPos = Point2(0, 0);
  }
  tex.push_back(dyn_font_atlas_reset_generation);
  // The former recorder is put back after drawing, and without one the context returns to drawing
  // directly.
  TextRecorder *prev = recCb;
  recCb = &rec;
  draw_str_scaled_u(scale, s, len);
  recCb = prev;
  if (rel)
  {
    if (ox || oy)
      for (GuiVertex &v : verts) v.px = int16_t(v.px - ox), v.py = int16_t(v.py - oy);
    // The saved transform comes back together with the two values derived from it, or later
    // clipping would use the wrong area.
    vtm = savedTm;
    calcInverseVertexTransform();
    calcPreTransformViewport();
    // Recording began at the origin, so textPos now holds the advance. Adding the old pen leaves
    // it where direct drawing would.
    if (!(flags & DSBFLAG_checkVis)) textPos = pen + textPos;
  }
  // False means some glyphs were not ready and are absent from the buffer.
  return rec.missing == 0;
}

static int16_t clamp16(float v)
{
  // Vertex positions have 16 bits, so 40000 becomes 32767. Clamping comes before the conversion,
  // because converting a float outside the target's range is undefined.
  const float f = floorf(v);
  return int16_t(f < -32768.f ? -32768 : f > 32767.f ? 32767 : int(f));
}

void GuiContext::render_str_buf(const GuiVertex *verts, int vert_count, const uint16_t *tex, int tex_count, int flags)
{
  // Fewer than three entries hold no pair. A buffer from another atlas generation is ignored,
  // since its texture coordinates may no longer fit.
  if (tex_count < 3 || tex[0] != dyn_font_atlas_reset_generation) return;
  const bool abs = flags & DSBFLAG_abs, cull = flags & DSBFLAG_checkVis, curCol = flags & DSBFLAG_curColor;
  int cl, ct, cr, cb;
  // Recorded positions are in quarter pixels, so the clip edges are brought to the same unit. For
  // relative buffers they are also measured from the pen.
  if (abs)
    cl = 4 * driverVp.x, ct = 4 * driverVp.y, cr = 4 * (driverVp.x + driverVp.w), cb = 4 * (driverVp.y + driverVp.h);
  else
  {
    if (preVpMin.x > preVpMax.x || preVpMin.y > preVpMax.y) return;
    cl = int((preVpMin.x - textPos.x) * 4), ct = int((preVpMin.y - textPos.y) * 4);
    cr = int((preVpMax.x - textPos.x) * 4), cb = int((preVpMax.y - textPos.y) * 4);
  }
  int used = 0;
  for (int pi = 1; pi + 1 < tex_count; pi += 2)
  {
    const int count = tex[pi + 1] & TEXQ_COUNT_MASK;
    if (count <= 0) continue;
    // A buffer whose pairs claim more quads than it holds is drawn only as far as it goes.
    if (used + count * 4 > vert_count)
    {
      logerr("render_str_buf: %d quads past the %d vertices of the buffer", count, vert_count - used);
      return;
    }
    // The managed id as recorded: record index and quality half.
    const int t = int(tex[pi]) * 2 + (tex[pi + 1] >> 15);
    if (!recCb && state.params.fontFxType && t != state.fontAttr.effectTexId)
    {
      state.fontAttr.effectTexId = t;
      changed |= GUI_STATE_CHANGED;
    }
    set_textures(t, -1, true);
    const GuiVertex *src = verts + used;
    // Moves past the whole pair, including quads that the clip test drops below.
    used += count * 4;
    for (int q = 0; q < count;)
    {
      // One request may not exceed the cache. With a capacity of 32, a pair of 100 quads goes in
      // steps of 32, 32, 32 and 4.
      const int chunk = std::min<int>(count - q, qCacheCap);
      GuiVertex *dst = (GuiVertex *)qCacheAlloc(chunk);
      if (!dst) return;
      int kept = 0;
      for (int k = 0; k < chunk; k++)
      {
        const GuiVertex *qv = src + (q + k) * 4;
        if (cull)
        {
          int l, tp, r, b;
          if (abs)
          {
            // Absolute quads were stored after the transform and may be rotated, so all four
            // corners count. Relative ones are upright, and two opposite corners are enough.
            l = std::min({qv[0].px, qv[1].px, qv[2].px, qv[3].px}), r = std::max({qv[0].px, qv[1].px, qv[2].px, qv[3].px});
            tp = std::min({qv[0].py, qv[1].py, qv[2].py, qv[3].py}), b = std::max({qv[0].py, qv[1].py, qv[2].py, qv[3].py});
          }
          else
            l = qv[0].px, tp = qv[0].py, r = qv[2].px, b = qv[2].py;
          if (l > cr || r < cl || tp > cb || b < ct) continue;
        }
        // Kept quads are packed together at the front of the reserved block, which lets the unused
        // tail be returned as one piece.
        GuiVertex *d = dst + kept * 4;
        memcpy(d, qv, 4 * sizeof(GuiVertex));
        if (!abs)
          for (int i = 0; i < 4; i++)
          {
            // Quarter pixels are turned back into pixels and moved to the pen, then transformed. A
            // relative buffer can thus be drawn elsewhere or rotated without being recorded again.
            const float x = textPos.x + qv[i].px / 4.f, y = textPos.y + qv[i].py / 4.f;
            d[i].px = clamp16(vtm.vtm[0][0] * x + vtm.vtm[0][1] * y + vtm.vtm[0][2]);
            d[i].py = clamp16(vtm.vtm[1][0] * x + vtm.vtm[1][1] * y + vtm.vtm[1][2]);
          }
        if (curCol)
          for (int i = 0; i < 4; i++) d[i].color = color;
        kept++;
      }
      // Dropped quads go back to the cache.
      qCacheUsed = uint8_t(qCacheUsed - (chunk - kept));
      q += chunk;
    }
    // The quads of this pair go out before the next pair changes the texture and the effect state.
    qCacheFlush(false);
  }
}

// ---- free functions on the global context

#define TEXT_CTX_OR(ret)                      \
  GuiContext *cp = get_stdgui_context();      \
  if (!cp) return ret;                        \
  GuiContext &c = *cp

void goto_xy(Point2 p)
{
  TEXT_CTX_OR();
  c.goto_xy(p);
}
void goto_xy(float x, float y) { goto_xy(Point2(x, y)); }
Point2 get_text_pos()
{
  TEXT_CTX_OR(Point2(0, 0));
  return c.get_text_pos();
}
void set_spacing(int s)
{
  TEXT_CTX_OR();
  c.set_spacing(s);
}
int get_spacing()
{
  TEXT_CTX_OR(0);
  return c.get_spacing();
}
void set_mono_width(int w)
{
  TEXT_CTX_OR();
  c.set_mono_width(w);
}
int set_font(int font_id, int spacing, int mono_w)
{
  // Without a context the answer is -1, the id that also stands for no font.
  TEXT_CTX_OR(-1);
  return c.set_font(font_id, spacing, mono_w);
}
int get_font_id()
{
  TEXT_CTX_OR(-1);
  return c.get_font_id();
}
int set_font_ht(int ht)
{
  TEXT_CTX_OR(0);
  return c.set_font_ht(ht);
}
void set_draw_str_attr(FontFxType type, int ofs_x, int ofs_y, E3DCOLOR col, int factor_x32)
{
  TEXT_CTX_OR();
  c.set_draw_str_attr(type, ofs_x, ofs_y, col, factor_x32);
}
void set_draw_str_texture(int tex_id, int su, int sv, int bv)
{
  TEXT_CTX_OR();
  c.set_draw_str_texture(tex_id, su, sv, bv);
}
void start_font_str(float scale)
{
  TEXT_CTX_OR();
  c.start_font_str(scale);
}
void draw_str_scaled_u(float scale, const wchar_t *s, int len)
{
  TEXT_CTX_OR();
  c.draw_str_scaled_u(scale, s, len);
}
void draw_str_scaled(float scale, const char *s, int len)
{
  TEXT_CTX_OR();
  c.draw_str_scaled(scale, s, len);
}
void draw_char_u(wchar_t ch)
{
  TEXT_CTX_OR();
  c.draw_char_u(ch);
}
void draw_strv(float scale, const char *fmt, const VestaSafeArg *arg, int anum)
{
  TEXT_CTX_OR();
  c.draw_strv(scale, fmt, arg, anum);
}
void draw_timestr(unsigned ms)
{
  TEXT_CTX_OR();
  c.draw_timestr(ms);
}
bool draw_str_scaled_u_buf(TextVertexList &verts, TextTexList &tex, int flags, float scale, const wchar_t *s, int len)
{
  TEXT_CTX_OR(false);
  return c.draw_str_scaled_u_buf(verts, tex, flags, scale, s, len);
}
bool draw_str_scaled_buf(TextVertexList &verts, TextTexList &tex, int flags, float scale, const char *s, int len)
{
  TEXT_CTX_OR(false);
  // A null string is passed on as empty, so the caller's lists are still reset.
  if (!s) return c.draw_str_scaled_u_buf(verts, tex, flags, scale, nullptr, 0);
  const int n = utf8_len_limited(s, len);
  wchar_t buf[MAX_UTF8_LEN + 1];
  const int wn = utf8_to_wide(s, n, buf);
  return c.draw_str_scaled_u_buf(verts, tex, flags, scale, buf, wn);
}
void render_str_buf(const TextVertexList &verts, const TextTexList &tex, int flags)
{
  TEXT_CTX_OR();
  c.render_str_buf(verts, tex, flags);
}
void render_str_buf(const GuiVertex *verts, int vert_count, const uint16_t *tex, int tex_count, int flags)
{
  TEXT_CTX_OR();
  c.render_str_buf(verts, vert_count, tex, tex_count, flags);
}

void prefetch_font_glyphs(const wchar_t *s, int len, const StdGuiFontContext &fctx)
{
  VES_ASSERT_RETURN(fctx.font);
  if (!s) return;
  VestaFontBinDump &f = *fctx.font;
  const int n = wide_len(s, len);
  if (!f.isFullyDynamicFont())
  {
    for (int i = 0; i < n; i++)
    {
      const VestaFontBinDump::GlyphData &g = f.getGlyphU(uint16_t(s[i]));
      // Applies the same condition as drawing, so only glyphs that can still be generated are
      // requested.
      if (g.texIdx >= f.tex.count() && g.dynGrp() != 0 && g.dynGrp() != 127) f.reqCharGen(uint16_t(s[i]), 0);
    }
    return;
  }
  const int h = fctx.fontHt();
  int hi;
  {
    // The read hold covers the look at the height and glyph tables and ends with this block.
    FontReadHold rl(font_internal::fontRwLock);
    // Height 0 takes the first height in the table, if there is one. A negative result means no
    // table fits, and the loop then requests all the characters.
    hi = h == 0 ? (f.fontHt.empty() ? -1 : 0) : f.heightIndex(h);
    for (int i = 0; i < n; i++)
    {
      const uint32_t c = uint32_t(s[i]);
      bool missing = hi < 0;
      if (!missing)
      {
        const auto &list = f.fontGlyphs[hi];
        missing = (c >> 8) >= list.size() || !list[c >> 8] ||
                  list[c >> 8][c & 0xFF].state() == VestaFontBinDump::GlyphPlace::ST_MEASURED;
      }
      // With no table the wanted height is requested, or the font's default when that is 0.
      // Otherwise the height recorded in the table is used.
      if (missing) f.reqCharGen(uint16_t(c), hi < 0 ? (h ? h : f.defHt) : f.fontHt[hi]);
    }
  }
}
} // namespace StdGuiRender
