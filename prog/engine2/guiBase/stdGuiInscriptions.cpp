// Inscriptions through the GUI context: strings rendered once into the inscription atlas (TrueType faces
// rasterised at their shaped positions through the glyph staging textures), a quarter-size blurred copy
// queued on the atlas's own context, and the items drawn as one glyph-like quad each.
#include "font.h"
#include "guiRenderCache.h"
#include "inscriptionsAtlas.h"

#include <baseUtil/unicode.h>
#include <baseUtil/vestaSafeArg.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/renderTarget.h>
#include <drv3d/vestaFrameNo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>
#include <math/bbox.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <mutex>
#include <vector>

namespace StdGuiRender
{
using namespace font_internal;

namespace
{
// Counted in UTF-8 bytes, not characters. A longer string gets no item: create_inscription returns
// 0, and draw_inscription_scaled draws it as plain text when a single word is over the limit.
constexpr int MAX_INSCRIPTION_BYTES = 256;
constexpr int MAX_UTF8_LEN = 8000;

// A negative len means the string is zero-terminated. Otherwise the count ends at len or at an
// earlier zero: "ab", zero, "c" with len 4 gives 2.
int byte_len(const char *s, int len)
{
  int n = 0;
  while ((len < 0 || n < len) && s[n]) n++;
  return n;
}

// UTF-8 to wide characters, limited like text drawing.
int to_wide(const char *s, int n, std::vector<wchar_t> &out)
{
  if (n > MAX_UTF8_LEN)
  {
    logerr("len=%d str=%.512s...", n, s);
    n = MAX_UTF8_LEN;
  }
  // The extra element and the zero fill keep the result terminated even when nothing is converted.
  // UTF-8 does not expand into more wide characters than it has bytes, so n + 1 elements are
  // enough.
  out.assign(size_t(n) + 1, 0);
  const int wn = n > 0 ? utf8_to_wcs_ex(s, n, out.data(), n + 1) : 0;
  out[wn < 0 ? 0 : wn] = 0;
  return wn < 0 ? 0 : wn;
}

int font_height(const VestaFontBinDump &f) { return f.isFullyDynamicFont() ? f.defHt : f.ht; }

void report_failed_to_add(const BBox2 &b, const VestaFontBinDump &f, const char *s, int len, float scale)
{
  const InscriptionsAtlas &a = inscr_atlas;
  logerr("failed to allocate inscription=%dx%d in atlas=%dx%d (max upd_rect=%dx%d, font=<%s> ht=%d scaledHt=%.0f), "
         "str(%d)=%.*s",
    int(ceilf(b.lim[1].x) - floorf(b.lim[0].x)), int(ceilf(b.lim[1].y) - floorf(b.lim[0].y)), a.size.x, a.size.y, a.stagingSize.x,
    a.stagingSize.y, f.name ? f.name : "", font_height(f), font_height(f) * scale, len, std::min(len, 32), s);
}

// A pre-rendered glyph's texels, from its font texture into the staging rectangle (rectangle-local).
struct GlyphCopy
{
  BaseTexture *src;
  // Source position and size are in texels of src. dx and dy still need rec.x and rec.y added,
  // which happens when the copy is issued after the unlock.
  int sx, sy, w, h, dx, dy;
};

bool is_one_byte_format(uint32_t cflg)
{
  const uint32_t f = cflg & TEXFMT_MASK;
  return f == TEXFMT_L8 || f == TEXFMT_A8;
}

// Byte of a 32-bit texel that holds the red channel, the coverage of a font texture; -1 for other formats.
int red_byte_of_32bit(uint32_t cflg)
{
  switch (cflg & TEXFMT_MASK)
  {
    case TEXFMT_A8R8G8B8: return 2; // stored B, G, R, A
    case TEXFMT_A8B8G8R8: return 0;
    default: return -1;
  }
}

// The driver copies texels only between formats of one texel size: the coverage of a 32-bit glyph is read
// back and written into the locked staging rectangle here. Unlocking a read lock writes the staging copy
// back into the texture, so each texture is locked on its first glyph of the string and unlocked once,
// after the last.
class GlyphTexReads
{
public:
  GlyphTexReads() = default;
  // A copy would unlock the same textures a second time in its destructor.
  GlyphTexReads(const GlyphTexReads &) = delete;
  GlyphTexReads &operator=(const GlyphTexReads &) = delete;
  ~GlyphTexReads()
  {
    for (const Lock &l : locks)
      if (l.locked) l.tex->unlockimg();
  }

  // Writes the coverage into the first byte of each destination texel, replacing what is there.
  // The caller must have clipped the rectangle to both surfaces, as no bounds are checked here.
  // False means the texture could not be read.
  template <class Row>
  bool convert(BaseTexture *src, int red_at, int sx, int sy, int w, int h, int dx, int dy, const Row &row, int bpp)
  {
    const Lock l = lock(src);
    if (!l.p) return false;
    for (int y = 0; y < h; y++)
    {
      // With sx 3 and red_at 2 the first byte read is 14 bytes into the row, and the next ones
      // follow at steps of 4.
      const uint8_t *s = l.p + ptrdiff_t(sy + y) * l.stride + size_t(sx) * 4 + red_at;
      uint8_t *d = row(dy + y) + size_t(dx) * bpp;
      for (int x = 0; x < w; x++) d[size_t(x) * bpp] = s[size_t(x) * 4];
    }
    return true;
  }

private:
  struct Lock
  {
    BaseTexture *tex;
    const uint8_t *p; // null when the texture cannot be read
    int stride;
    // Kept apart from p, so that a lock that succeeded without giving a pointer is still released.
    bool locked;
  };
  std::vector<Lock> locks; // a font has a handful of textures

  // Returned by value, since a later push_back may move the elements. A failed lock is remembered
  // too, so the other glyphs of that texture do not try it again.
  Lock lock(BaseTexture *src)
  {
    for (const Lock &l : locks)
      if (l.tex == src) return l;
    void *p = nullptr;
    int stride = 0;
    const bool locked = src->lockimg(&p, stride, 0, TEXLOCK_READ);
    locks.push_back(Lock{src, locked ? (const uint8_t *)p : nullptr, stride, locked});
    return locks.back();
  }
};

// A bitmap font's string: glyphs of dynamic groups rendered with their faces and ORed into the locked
// rectangle, pre-rendered glyphs queued as texel copies. Everything is clipped to the rectangle inside its
// border. The pen's final position (rectangle-local).
template <class Row>
int rasterize_bitmap_str(VestaFontBinDump &font, const wchar_t *s, int len, float scale, int origin_x, int origin_y,
  const CopyRec &rec, int rw, int rh, const Row &row, int bpp, std::vector<GlyphCopy> &copies)
{
  const int L = InscriptionsAtlas::MARGIN_LT;
  const int cx0 = L, cy0 = L, cx1 = rw - L, cy1 = rh - L; // the item's texels
  int pen = origin_x;
  GlyphTexReads reads;
  for (int i = 0; i < len && s[i]; i++)
  {
    wchar_t c = s[i];
    if (c <= 31) continue;
    // Done after the control character test, so a zero-width space is not skipped: it takes the
    // glyph and the advance of code 9.
    if (c == 0x200B) c = 9;
    wchar_t next = i + 1 < len ? s[i + 1] : 0;
    if (next == 0x200B) next = 9;
    // The const is dropped because the branch for a font that fails to load writes g.flags.
    VestaFontBinDump::GlyphData &g = const_cast<VestaFontBinDump::GlyphData &>(font.getGlyphU(uint16_t(c)));
    const int grp = g.dynGrp();
    if (g.isDynGrpValid())
    {
      // Group numbers count from 1 here, hence the grp - 1 below, while 0 stands for pre-rendered
      // glyphs. A number beyond the font's groups drops the character without moving the pen.
      if (grp > (int)font.dynGrp.size()) continue;
      const VestaFontBinDump::DynGrp &dg = font.dynGrp[grp - 1];
      VestaFreeTypeFontRec &r = ttf_rec(dg.ttfNameId);
      // Held until the glyph's bitmap and advance have been read: the glyph slot belongs to the
      // face, and the next FT_Load_Glyph on it overwrites them.
      std::lock_guard<std::recursive_mutex> fg(r.mtx);
      if (!r.face)
      {
        const std::string path = ttf_path_prefix + "/" + ttfNames.getName(dg.ttfNameId);
        if (r.curHt == -2 || !r.openTTF(path.c_str(), false))
        {
          g.flags = uint8_t((g.flags & 0x80) | 127);
          VES_ASSERT_FAIL("failed to load font '%s' (for U+%04X)", path.c_str(), (int)c);
          continue;
        }
      }
      setup_face(r, int(floorf(dg.pixHt * scale)), dg.flags & 1);
      const FT_UInt gi = FT_Get_Char_Index(r.face, c);
      if (r.curHt <= 0 || FT_Load_Glyph(r.face, gi, r.loadFlags | FT_RENDER) || !r.face->glyph) continue;
      const FT_GlyphSlot sl = r.face->glyph;
      const FT_Bitmap &bm = sl->bitmap;
      // bitmap_top is measured upwards from the baseline while rows grow downwards. With origin_y
      // 20 and a top of 14 the bitmap starts at row 6.
      const int gx = pen + sl->bitmap_left, gy = origin_y - sl->bitmap_top;
      // Starting at cy0 - gy skips the rows above the item: with cy0 1 and gy -1 the first row
      // drawn is 2, which lands on row 1.
      for (int y = std::max(0, cy0 - gy); y < (int)bm.rows && gy + y < cy1; y++)
      {
        const uint8_t *src = bm.buffer + ptrdiff_t(y) * bm.pitch;
        uint8_t *dst = row(gy + y);
        for (int x = std::max(0, cx0 - gx); x < (int)bm.width && gx + x < cx1; x++) dst[size_t(gx + x) * bpp] |= src[x];
      }
      FT_Vector k{0, 0};
      // A non-zero result is an error, and the kerning then counts as zero.
      if (next && FT_Get_Kerning(r.face, gi, FT_Get_Char_Index(r.face, next), FT_KERNING_DEFAULT, &k)) k.x = 0;
      // FreeType gives these in 1/64 pixel. An advance of 704 with kerning of -32 is 672, or 10.5
      // pixels, and the pen moves by 10.
      pen += int(floorf((sl->advance.x + k.x) / 64.f));
      continue;
    }
    const int w = int(g.x1) - int(g.x0), h = int(g.y1) - int(g.y0);
    const int adv = int(font.getDx(g, uint16_t(next)) * scale);
    // Without a usable texture the glyph is not drawn, but its advance still applies.
    BaseTexture *src = grp == 0 && g.texIdx < font.tex.count() ? font.tex[g.texIdx].tex : nullptr;
    if (src && w > 0 && h > 0)
    {
      TextureInfo ti{};
      src->getinfo(ti);
      // The scale moves the glyph's position and advance but not its texels, which are copied at
      // their stored size.
      int dx = pen + int((font.originX + g.x0) * scale), dy = origin_y + int((font.originY + g.y0) * scale);
      // Rounded to the nearest texel, so that a product just below a whole number does not pick
      // the previous column: 0.25 of a 512 texel width gives 128.
      int sx = int(floorf(g.u0 * ti.w + 0.5f)), sy = int(floorf(g.v0 * ti.h + 0.5f)), cw = w, ch = h;
      if (rec.x + dx < 0 || rec.y + dy < 0)
        logerr("rasterize_str_u: failed to copy pre-rendered glyph (u%04X) to %d,%d (cpos=%d,%d)", (int)c, rec.x + dx, rec.y + dy,
          rec.x + pen, rec.y + origin_y);
      else if (!is_one_byte_format(ti.cflg) && red_byte_of_32bit(ti.cflg) < 0)
        logerr("rasterize_str_u: pre-rendered glyph (u%04X) is in a texture of format %X, not a one-byte format", (int)c,
          ti.cflg & TEXFMT_MASK);
      else
      {
        // Clip on every side, to the item and to the source texture.
        if (dx < cx0) sx += cx0 - dx, cw -= cx0 - dx, dx = cx0;
        // The source start moves with the clipped edge. With cy0 1 and dy -2, sy grows by 3, ch
        // shrinks by 3 and dy becomes 1. The far edges are cut afterwards because they depend on
        // these shifted values.
        if (dy < cy0) sy += cy0 - dy, ch -= cy0 - dy, dy = cy0;
        cw = std::min({cw, cx1 - dx, int(ti.w) - sx});
        ch = std::min({ch, cy1 - dy, int(ti.h) - sy});
        if (cw > 0 && ch > 0 && sx >= 0 && sy >= 0)
        {
          // One-byte textures wait for the GPU copy after the unlock. 32-bit ones are converted
          // now, while the staging rectangle is still locked.
          if (is_one_byte_format(ti.cflg)) copies.push_back(GlyphCopy{src, sx, sy, cw, ch, dx, dy});
          else if (!reads.convert(src, red_byte_of_32bit(ti.cflg), sx, sy, cw, ch, dx, dy, row, bpp))
            logerr("rasterize_str_u: pre-rendered glyph (u%04X) cannot be read from its texture", (int)c);
        }
      }
    }
    // Reached even when the glyph could not be copied, so the rest of the string keeps its layout.
    pen += adv;
  }
  return pen;
}
} // namespace

// Renders the string into the item through a staging texture and copies it into the atlas; the glyph
// bitmaps are clipped to the staging rectangle on every side.

bool rasterize_inscription(VestaFontBinDump &font, InscriptionItem &d, const wchar_t *s, int len, float scale)
{
  InscriptionsAtlas &a = inscr_atlas;
  const int M = InscriptionsAtlas::MARGIN, L = InscriptionsAtlas::MARGIN_LT;
  const int rw = d.w + M, rh = d.h + M;
  CopyRec rec{};
  BaseTexture *st = gen_sys_tex.add(rw, rh, rec);
  if (!st)
  {
    // render_inscription_u sets ADV_FAILED after a failure, so repeated attempts at the same item
    // do not log again.
    if (d.adv != InscriptionItem::ADV_FAILED)
      logerr("rasterize_str_u: no temp storage for (%X)=%dx%d (max rect is %dx%d, font=<%s> ht=%d scaledHt=%.0f), f=%d", d.key,
        rw, rh, gen_sys_tex.width, gen_sys_tex.height, font.name ? font.name : "", font.ascent, font.ascent * scale,
        int(vesta_frame_no));
    return false;
  }

  void *p = nullptr;
  int stride = 0;
  if (!st->lockimg(&p, stride, 0, 3) || !p) return false;
  uint8_t *img = (uint8_t *)p;
  const int bpp = gen_sys_tex.bpp;
  auto row = [&](int y) { return img + size_t(rec.y + y) * stride + size_t(rec.x) * bpp; };
  // Glyphs are ORed into the rectangle, so texels left from an earlier string would show through.
  for (int y = 0; y < rh; y++) memset(row(y), 0, size_t(rw) * bpp);

  // Shifts the pen origin so that the item's left and top edges fall just inside the border. If L
  // were 1 and ox -2, the origin would be column 3 and a texel at -2 would land in column 1.
  const int originX = L - d.ox, originY = L - d.oy; // within the rectangle
  const int h0 = int(floorf(font.defHt * scale));
  while (len > 0 && !s[len - 1]) len--;
  // The pen is kept in 1/64 texel so that fractions add up over the string. The whole-texel result
  // of the bitmap path is multiplied by 64 to match.
  int64_t penX = 0, penY = 0;
  std::vector<GlyphCopy> copies;
  if (!font.isFullyDynamicFont())
    penX = int64_t(rasterize_bitmap_str(font, s, len, scale, originX, originY, rec, rw, rh, row, bpp, copies) - originX) * 64;
  else
  {
    FontReadHold rl(fontRwLock);
    hb_buffer_t *buf = VestaFontBinDump::dynfont_str_begin();
    const wchar_t *cur = s;
    int left = len;
    while (left > 0)
    {
      int h = h0, segLen = left;
      VestaFontBinDump *rf = &font;
      // A font with a character range may split the string into segments, each with its own font,
      // height and length. Without one, the whole rest is a single segment.
      if (font.wcRangeStart < font.wcRangeEnd) rf = font.get_next_segment(cur, left, h, segLen);
      // An empty segment would leave cur and left unchanged and the loop would not end.
      if (segLen <= 0) break;
      if (rf->ttfIdx < 0)
      {
        cur += segLen, left -= segLen;
        continue;
      }
      VestaFreeTypeFontRec &r = ttf_rec(rf->ttfIdx);
      std::lock_guard<std::recursive_mutex> fg(r.mtx);
      setup_face(r, h, rf->forceAutoHint());
      rf->dynfont_prepare_str(buf, h, cur, segLen, nullptr);
      // Set again so that the glyphs below load at height h, whatever size the shaping left on the
      // face.
      setup_face(r, h, rf->forceAutoHint());
      unsigned n = 0;
      const hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(buf, &n);
      const hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(buf, &n);
      for (unsigned i = 0; i < n; i++)
      {
        // After shaping, HarfBuzz's codepoint field holds a glyph index, so it goes to
        // FT_Load_Glyph without a character lookup.
        if (r.face && r.curHt > 0 && !FT_Load_Glyph(r.face, gi[i].codepoint, r.loadFlags | FT_RENDER) && r.face->glyph)
        {
          const FT_GlyphSlot g = r.face->glyph;
          const FT_Bitmap &bm = g->bitmap;
          // Adding 32 rounds to the nearest texel: a position of 100, about 1.56 texels, becomes
          // 132 / 64 = 2. Clipping below is to the whole rectangle, and the border is cleared
          // afterwards.
          const int gx = originX + int((penX + gp[i].x_offset + 32) / 64) + g->bitmap_left;
          const int gy = originY + int((penY + gp[i].y_offset + 32) / 64) - g->bitmap_top;
          for (int y = std::max(0, -gy); y < (int)bm.rows && gy + y < rh; y++)
          {
            const uint8_t *src = bm.buffer + ptrdiff_t(y) * bm.pitch;
            uint8_t *dst = row(gy + y);
            for (int x = std::max(0, -gx); x < (int)bm.width && gx + x < rw; x++) dst[size_t(gx + x) * bpp] |= src[x];
          }
        }
        // The pen moves even if the glyph failed to load, so later glyphs stay where shaping
        // placed them.
        penX += gp[i].x_advance;
        penY += gp[i].y_advance;
      }
      cur += segLen, left -= segLen;
    }
    VestaFontBinDump::dynfont_str_done(buf);
  }

  // The pen's travel from the item's left edge.
  const int r = int(originX + penX / 64) - L;
  // A pen that stops short of the right edge narrows the item: with w 40 and r 36, both w and adv
  // become 36 and u1 follows. This must come before the blurred quad is built, as that reads d.w.
  if (r < d.w)
  {
    d.w = uint16_t(std::max(r, 0));
    d.adv = int16_t(d.w);
    d.u1 = (d.x + d.w) * a.invW;
  }
  else if (d.adv > 32765)
    d.adv = int16_t(std::min(r, 32765));

  // The border stays clear: neighbours are sampled with filtering.
  for (int y = 0; y < rh; y++)
  {
    // Needed for the shaped path, which may draw into the border. Pre-rendered glyphs copied after
    // the unlock were already clipped inside it.
    uint8_t *q = row(y);
    if (y < L || y >= rh - L)
      memset(q, 0, size_t(rw) * bpp);
    else
    {
      memset(q, 0, size_t(L) * bpp);
      memset(q + size_t(rw - L) * bpp, 0, size_t(L) * bpp);
    }
  }
  st->unlockimg();
  // Pre-rendered glyphs are texels of the font's textures: copied on the GPU after the upload of the
  // cleared rectangle, so that the upload does not cover them.
  for (const GlyphCopy &c : copies)
    st->updateSubRegion(c.src, 0, c.sx, c.sy, 0, c.w, c.h, 1, 0, rec.x + c.dx, rec.y + c.dy, 0);
  // The rectangle goes over with its border, offset by L so that the item's own texels land at
  // d.x, d.y and clear texels surround them.
  if (a.tex) a.tex->updateSubRegion(st, 0, rec.x, rec.y, 0, rw, rh, 1, 0, d.x - L, d.y - L, 0);
  return true;
}

namespace
{
void render_inscription_u(VestaFontBinDump &font, InscriptionItem &d, const wchar_t *s, int len, float scale)
{
  InscriptionsAtlas &a = inscr_atlas;
  // One chunk collects the blurred copies of all items rendered until play_pending_inscriptions
  // closes it, so it is opened just for the first of them.
  if (a.ctx && a.blurTex && !a.blurChunkOpen)
  {
    a.ctx->beginChunkImm();
    a.ctx->set_textures(a.texId, -1, false);
    a.blurChunkOpen = a.ctx->currentChunk != -1;
  }
  if (!rasterize_inscription(font, d, s, len, scale)) d.adv = InscriptionItem::ADV_FAILED;
  d.usedFrame = vesta_frame_no;
  if (!a.blurChunkOpen || !d.isReady()) return;
  // The item with its margin, at a quarter of the size.
  GuiContext &c = *a.ctx;
  GuiVertex *v = (GuiVertex *)c.qCacheAlloc(1);
  if (!v) return;
  // An item at x 10 with width 20 spans 8 to 32 with its margin, which becomes 2 to 8 in the
  // quarter-size target. The texture coordinates keep the full-size span.
  const float x0 = d.x - 2.f, y0 = d.y - 2.f, x1 = d.x + d.w + 2.f, y1 = d.y + d.h + 2.f;
  const Point2 pos[4] = {Point2(x0, y0) / 4, Point2(x1, y0) / 4, Point2(x1, y1) / 4, Point2(x0, y1) / 4};
  const Point2 tc[4] = {Point2(x0 * a.invW, y0 * a.invH), Point2(x1 * a.invW, y0 * a.invH), Point2(x1 * a.invW, y1 * a.invH),
                        Point2(x0 * a.invW, y1 * a.invH)};
  const int16_t sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; i++)
  {
    v[i].setPos(c.vtm, pos[i]);
    v[i].color = E3DCOLOR(0xFFFFFFFFu);
    v[i].setTc0(tc[i]);
    // The signed size differs in sign at opposite corners, so it interpolates through zero at the
    // centre: width 20 gives -24 on the left and 24 on the right.
    v[i].tc1u = int16_t(sx[i] * (d.w + 4)), v[i].tc1v = int16_t(sy[i] * (d.h + 4));
  }
}

VestaFontBinDump *font_of(int font_id)
{
  VES_ASSERTF_RETURN(font_id >= 0 && font_id < 255, nullptr, "font_id>=0 && font_id < 255: fontId=%d", font_id);
  return get_font(font_id);
}

// The item of a word in the font at scale 1, made on demand; null when it cannot be cached.
InscriptionItem *get_inscription(int font_id, const char *s, int len)
{
  InscriptionsAtlas &a = inscr_atlas;
  if (!s || !*s || !len || !a.ctx) return nullptr;
  const int n = byte_len(s, len);
  if (n > MAX_INSCRIPTION_BYTES) return nullptr;
  InscriptionItem *d = nullptr;
  const uint32_t key = a.resolveKey(inscription_key(font_id, 1.f, s, n), inscription_check(font_id, 1.f, s, n), d);
  if (!key) return nullptr;
  if (d)
  {
    d->usedFrame = vesta_frame_no;
    // An item that exists but is not ready falls through and is rendered again in the place it
    // already has.
    if (d->isReady()) return d;
  }
  VestaFontBinDump *f = font_of(font_id);
  if (!f) return nullptr;
  std::vector<wchar_t> w;
  const int wn = to_wide(s, n, w);
  if (d)
  {
    render_inscription_u(*f, *d, w.data(), wn, 1.f);
    return d;
  }
  // Measuring uses the atlas context's current font, so the font selected in the caller's context
  // stays as it was.
  a.ctx->set_font(font_id, 0, 0);
  float adv = 0;
  const BBox2 box = get_str_real_visible_bbox(s, n, a.ctx->curFont, adv);
  d = a.add(box.lim[0].x, box.lim[0].y, box.lim[1].x, box.lim[1].y, key, inscription_check(font_id, 1.f, s, n), int(adv));
  if (!d)
  {
    report_failed_to_add(box, *f, s, n, 1.f);
    return nullptr;
  }
  render_inscription_u(*f, *d, w.data(), wn, 1.f);
  return d;
}
} // namespace

// Returns 0 for an empty or too long string, a bad font, a missing atlas context or a failed
// allocation. A non-zero key does not promise a drawn item, since it is returned even when
// rendering failed; is_inscription_ready tells.
uint32_t GuiContext::create_inscription(int font_id, float scale, const char *s, int len)
{
  InscriptionsAtlas &a = inscr_atlas;
  if (!s || !*s || !len) return 0;
  const int n = byte_len(s, len);
  if (n > MAX_INSCRIPTION_BYTES) return 0;
  const uint64_t check = inscription_check(font_id, scale, s, n);
  InscriptionItem *d = nullptr;
  const uint32_t key = a.resolveKey(inscription_key(font_id, scale, s, n), check, d);
  if (!key) return 0;
  VestaFontBinDump *f = font_of(font_id);
  if (!f) return 0;
  std::vector<wchar_t> w;
  if (d)
  {
    d->usedFrame = vesta_frame_no;
    if (!d->isReady())
    {
      const int wn = to_wide(s, n, w);
      render_inscription_u(*f, *d, w.data(), wn, scale);
    }
    return key;
  }
  if (!a.ctx) return 0;
  const int hf = font_height(*f);
  // Snaps the scale to a whole pixel height: height 20 at scale 1.33 is 26.6, rounded to 27,
  // giving 1.35. Measuring and rendering of a new item both use this value, while the key is built
  // from the scale as passed.
  const float snapped = hf > 0 ? floorf(hf * scale + 0.5f) / hf : scale;
  a.ctx->set_font(font_id, 0, 0);
  const int wn = to_wide(s, n, w);
  BBox2 box;
  box.setempty();
  const int adv = f->compute_str_width_u(w.data(), wn, snapped, box);
  // A string with nothing visible has an empty box and gets no item, so it ends in the same report
  // and 0 as a full atlas.
  d = box.isempty() ? nullptr : a.add(box.lim[0].x, box.lim[0].y, box.lim[1].x, box.lim[1].y, key, check, adv);
  if (!d)
  {
    report_failed_to_add(box, *f, s, n, snapped);
    return 0;
  }
  render_inscription_u(*f, *d, w.data(), wn, snapped);
  return key;
}

void GuiContext::draw_inscription(uint32_t key, float scale)
{
  InscriptionsAtlas &a = inscr_atlas;
  InscriptionItem *d = a.findItem(key, true);
  if (!d || !d->isReady()) return;
  // The left edge snaps down to a quarter pixel after a small bias: 10.22 becomes 10.27 and then
  // 10.25. The top edge is not snapped.
  const float l = floorf(4.f * (textPos.x + scale * d->ox + 0.05f)) / 4.f, t = textPos.y + scale * d->oy;
  // One texel more than the item on the right and bottom, matched by the wider texture coordinates
  // below, so the filtered edge can fade into the clear border.
  const float r = l + scale * (d->w + 1), b = t + scale * (d->h + 1);
  set_textures(a.texId, a.blurTexId, true);
  emitGlyphQuad(a.texId, d->u0, d->v0, d->u1 + a.invW, d->v1 + a.invH, false, d->w + 1, d->h + 1, l, t, r, b);
  textPos.x += scale * d->adv;
}

// Splits the text into words, each cached at scale 1 and stretched when drawn, so one item serves
// a word at every scale. The pen in textPos carries on from word to word.
void GuiContext::draw_inscription_scaled(float scale, const char *s, int len)
{
  VES_ASSERT_RETURN(curFont.font);
  if (!s) return;
  InscriptionsAtlas &a = inscr_atlas;
  if (!a.tex)
  {
    draw_str_scaled(scale, s, len);
    return;
  }
  const int n = len < 0 ? (int)strlen(s) : byte_len(s, len);
  const float spaceAdv = scale * (curFont.spacing() + get_char_width_u(L' ', curFont));
  int i = 0;
  while (i < n)
  {
    while (i < n && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r'))
    {
      // Line breaks separate words but do not move the pen; a space adds its advance without a
      // quad.
      if (s[i] == ' ') textPos.x += spaceAdv;
      i++;
    }
    if (i >= n) break;
    int j = i;
    while (j < n && s[j] != ' ' && s[j] != '\n' && s[j] != '\r') j++;
    InscriptionItem *d = get_inscription(fontId, s + i, j - i);
    if (!d || !d->isReady())
    {
      // The first word without a ready item hands the whole rest of the string to plain text
      // drawing, which continues from the current pen.
      draw_str_scaled(scale, s + i, n - i);
      return;
    }
    const float l = floorf(4.f * (textPos.x + scale * d->ox + 0.05f)) / 4.f, t = textPos.y + scale * d->oy;
    const float r = l + scale * d->w, b = t + scale * d->h;
    // A word outside the viewport bounds emits no quad, but the pen still moves past it below.
    if (!(t > b || l > r || l > preVpMax.x || r < preVpMin.x || t > preVpMax.y || b < preVpMin.y))
    {
      set_textures(a.texId, a.blurTexId, true);
      emitGlyphQuad(a.texId, d->u0, d->v0, d->u1, d->v1, false, d->w, d->h, l, t, r, b);
    }
    textPos.x += scale * d->adv;
    i = j;
  }
}

void GuiContext::draw_inscription_v(float scale, const char *fmt, const VestaSafeArg *arg, int anum)
{
  char buf[2048];
  VestaSafeArg::print_fmt(buf, sizeof(buf), fmt, arg, anum);
  draw_inscription_scaled(scale, buf, -1);
}

BBox2 GuiContext::get_inscription_size(uint32_t key)
{
  InscriptionItem *d = inscr_atlas.findItem(key, true);
  BBox2 b;
  if (!d || !d->isReady())
  {
    b.lim[0] = b.lim[1] = Point2(0, 0);
    return b;
  }
  // Covers both the visible texels and the pen's travel: ox -2, w 30 and adv 32 give -2 to 32,
  // since the visible part ends at 29.
  b.lim[0] = Point2(std::min<float>(d->ox, 0), d->oy);
  b.lim[1] = Point2(std::max<float>(d->ox + d->w + 1, d->adv), d->oy + d->h + 1);
  return b;
}

void GuiContext::touch_inscription(uint32_t key) { inscr_atlas.findItem(key, true); }

void GuiContext::purge_inscription(uint32_t key)
{
  // The item is not freed here: a usedFrame of 0 makes it look as if it was last used at frame 0.
  if (InscriptionItem *d = inscr_atlas.findItem(key, false)) d->usedFrame = 0;
}

bool GuiContext::is_inscription_ready(uint32_t key)
{
  InscriptionItem *d = inscr_atlas.findItem(key, true);
  return d && d->isReady();
}

// ---- the context's side of the atlas

void play_pending_inscriptions(const GuiContext &c)
{
  InscriptionsAtlas &a = inscr_atlas;
  if (!a.blurChunkOpen || !a.ctx || &c == a.ctx) return;
  // Cleared before anything is played, so a nested call returns at once and the next rendered item
  // opens a new chunk.
  a.blurChunkOpen = false;
  GuiContext &ic = *a.ctx;
  const int chunk = ic.currentChunk;
  ic.endChunk();
  ic.currentChunk = -1;
  Driver3dRenderTarget saved;
  // This runs on behalf of another context, whose render target must be back in place afterwards.
  // If the blur target cannot be set, the chunk is dropped and the target is restored all the
  // same.
  d3d::get_render_target(saved);
  if (d3d::set_render_target(0, a.blurTex, 0, false)) ic.renderChunk(chunk);
  d3d::set_render_target(saved);
}

void reset_inscription_frame()
{
  InscriptionsAtlas &a = inscr_atlas;
  // Resetting while the chunk is open would discard blurred quads that are queued but not yet
  // played.
  if (a.ctx && !a.blurChunkOpen && !a.ctx->isInRender) a.ctx->resetFrame();
}

// ---- module

uint32_t create_inscription(int font_id, float scale, const char *s, int len)
{
  // Without a current GUI context the result is 0, the same as for a string that could not be
  // cached.
  GuiContext *c = get_stdgui_context();
  return c ? c->create_inscription(font_id, scale, s, len) : 0;
}
void draw_inscription(uint32_t key, float scale)
{
  if (GuiContext *c = get_stdgui_context()) c->draw_inscription(key, scale);
}
void draw_inscription_scaled(float scale, const char *s, int len)
{
  if (GuiContext *c = get_stdgui_context()) c->draw_inscription_scaled(scale, s, len);
}
void draw_inscription_v(float scale, const char *fmt, const VestaSafeArg *arg, int anum)
{
  if (GuiContext *c = get_stdgui_context()) c->draw_inscription_v(scale, fmt, arg, anum);
}
BBox2 get_inscription_size(uint32_t key)
{
  GuiContext *c = get_stdgui_context();
  if (c) return c->get_inscription_size(key);
  BBox2 b;
  b.lim[0] = b.lim[1] = Point2(0, 0);
  return b;
}
// Goes straight to the atlas, like the two functions after it, so these work without a current GUI
// context.
void touch_inscription(uint32_t key) { inscr_atlas.findItem(key, true); }
void purge_inscription(uint32_t key)
{
  if (InscriptionItem *d = inscr_atlas.findItem(key, false)) d->usedFrame = 0;
}
bool is_inscription_ready(uint32_t key)
{
  InscriptionItem *d = inscr_atlas.findItem(key, true);
  return d && d->isReady();
}
} // namespace StdGuiRender
