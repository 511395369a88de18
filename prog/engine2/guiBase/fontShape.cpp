// Strings in a font: runs by face, HarfBuzz shaping, glyph places, widths and width fitting.
#include "font.h"

#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <math.h>
#include <string.h>
#include <wchar.h>
#include <algorithm>
#include <string>

using namespace font_internal;

namespace
{
// The range word of a character in the font's window, -1 for the base face.
int range_of(const VestaFontBinDump &f, uint32_t c, int *out_k = nullptr)
{
  // An empty window means that all characters belong to the base face.
  if (f.wcRangeStart >= f.wcRangeEnd) return -1;
  if (c <= 0xFFFF)
  {
    // Each mask bit stands for 1024 characters, so 64 bits span the 16-bit range exactly; U+0416
    // tests bit 1. A clear bit avoids the scan, while a set bit still needs it.
    if (!(f.addFontMask & (uint64_t(1) << ((c / 1024) & 63)))) return -1;
  }
  // Characters past U+FFFF have no mask bit: the ranges (16-bit) never cover them.
  else
    return -1;
  const auto &P = VestaFontBinDump::FontData::wcRangePair;
  for (int i = f.wcRangeStart; i < f.wcRangeEnd; i += 2)
  {
    // Stopping early relies on the ranges being sorted by their first character. Both ends of a
    // pair are inclusive.
    if (P[i] > c) break;
    if (P[i + 1] >= c)
    {
      // i steps over flat pair words, so i / 2 is the index shared by the font index and scale
      // tables.
      if (out_k) *out_k = i / 2;
      return VestaFontBinDump::FontData::wcRangeFontIdx[i / 2];
    }
  }
  return -1;
}

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
int round_half_away(double v) { return int(v < 0 ? -floor(-v + 0.5) : floor(v + 0.5)); }

// Keeps the shaping buffer and the read lock on fontRwLock for one scope, so early returns release
// both. It must not be copied, or both would be released twice.
struct BufHold
{
  hb_buffer_t *b;
  BufHold() : b(VestaFontBinDump::dynfont_str_begin()) {}
  ~BufHold() { VestaFontBinDump::dynfont_str_done(b); }
};

// A negative length means the string is zero-terminated.
int wlen(const wchar_t *s, int len) { return len < 0 ? (int)wcslen(s) : len; }

// Shapes a run with its font at h: the face is set up and used under its own mutex.
void shape_run(VestaFontBinDump &f, hb_buffer_t *buf, int h, const wchar_t *s, int len)
{
  // Clearing also resets direction, script and language, so they are set again for every run.
  hb_buffer_clear_contents(buf);
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
  hb_buffer_set_language(buf, VestaFreeTypeFontRec::hb_lang);
  static_assert(sizeof(wchar_t) == 4, "UTF-32 strings");
  hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t *>(s), len, 0, len);
  if (f.ttfIdx < 0 || f.ttfIdx >= (int)ttfRec.size()) return;
  VestaFreeTypeFontRec &r = *ttfRec[f.ttfIdx];
  // A face holds one height at a time, so the lock must span setup_face and hb_shape; otherwise
  // another thread could change the height between them.
  std::lock_guard<std::recursive_mutex> g(r.mtx);
  setup_face(r, h, f.forceAutoHint());
  if (r.hbFont) hb_shape(r.hbFont, buf, nullptr, 0);
}
} // namespace

// Takes the longest prefix whose characters share the range word of s[0], so n must be at least 1.
// For the base face it returns this font and leaves inout_ht alone; otherwise the height is scaled
// by the factor of the first character's range, as 21 at 0.9 becomes 19.
VestaFontBinDump *VestaFontBinDump::get_next_segment(const wchar_t *s, int n, int &inout_ht, int &out_len) const
{
  int k = -1;
  const int w0 = range_of(*this, uint32_t(s[0]), &k);
  out_len = 1;
  if (n >= 2)
    while (out_len < n && range_of(*this, uint32_t(s[out_len])) == w0) out_len++;
  if (w0 < 0) return const_cast<VestaFontBinDump *>(this);
  inout_ht = int(floorf(inout_ht * FontData::wcRangeFontScl[k] + 0.5f));
  return &add_font[w0 & WCRFI_FONT_MASK];
}

hb_buffer_t *VestaFontBinDump::dynfont_str_begin()
{
  // The read lock stays held until dynfont_str_done, so each begin needs its matching done on the
  // same thread.
  fontRwLock.lockRead();
  // The main thread reuses one buffer, so a nested begin there would share it and overwrite the
  // outer string's glyphs.
  if (std::this_thread::get_id() == main_thread && VestaFreeTypeFontRec::main_hb_buf) return VestaFreeTypeFontRec::main_hb_buf;
  hb_buffer_t *b = hb_buffer_create();
  hb_buffer_set_direction(b, HB_DIRECTION_LTR);
  hb_buffer_set_script(b, HB_SCRIPT_LATIN);
  hb_buffer_set_language(b, VestaFreeTypeFontRec::hb_lang);
  return b;
}

void VestaFontBinDump::dynfont_str_done(hb_buffer_t *buf)
{
  if (buf != VestaFreeTypeFontRec::main_hb_buf) hb_buffer_destroy(buf);
  fontRwLock.unlockRead();
}

// Shapes the string and, if out_ht_idx is given, makes sure that each of its glyphs has a measured
// place at height h. The caller gets buf from dynfont_str_begin and so already holds the read
// lock.
void VestaFontBinDump::dynfont_prepare_str(hb_buffer_t *buf, int h, const wchar_t *s, int len, int *out_ht_idx)
{
  shape_run(*this, buf, h, s, len);
  if (!out_ht_idx) return;
  int hi = heightIndex(h);
  // heightIndex may return an entry of another height, hence the equality test.
  if (hi < 0 || fontHt[hi] != h)
  {
    FontWriteHold wl(fontRwLock);
    // Looked up again under the write lock, because another thread may have added the height in
    // the meantime.
    hi = heightIndex(h);
    if (hi < 0 || fontHt[hi] != h) hi = appendFontHt(h, ttfIdx >= 0 ? &ttf_rec(ttfIdx) : nullptr);
  }
  *out_ht_idx = hi;
  if (hi < 0) return;
  unsigned n = 0;
  // After shaping, codepoint holds a glyph index of the face, no longer a character.
  hb_glyph_info_t *gi = hb_buffer_get_glyph_infos(buf, &n);
  auto missing = [&](uint32_t id) {
    const auto &list = fontGlyphs[hi];
    // Places are stored in pages of 256 allocated on demand: glyph 0x1234 is entry 0x34 of page
    // 0x12.
    return (id >> 8) >= list.size() || !list[id >> 8] || list[id >> 8][id & 0xFF].state() == GlyphPlace::ST_NOT_MEASURED;
  };
  uint32_t maxId = 0;
  int nMissing = 0;
  for (unsigned i = 0; i < n; i++)
    if (missing(gi[i].codepoint))
    {
      nMissing++;
      maxId = std::max(maxId, gi[i].codepoint);
    }
  // The usual case of a string already measured ends here without taking the write lock.
  if (!nMissing) return;
  FontWriteHold wl(fontRwLock);
  auto &list = fontGlyphs[hi];
  if (list.size() <= (maxId >> 8)) list.resize((maxId >> 8) + 1, nullptr);
  VestaFreeTypeFontRec &r = ttf_rec(ttfIdx);
  // Locks are taken in the order fontRwLock, then face mutex, as in shape_run; reversing it could
  // deadlock.
  std::lock_guard<std::recursive_mutex> g(r.mtx);
  setup_face(r, h, forceAutoHint());
  for (unsigned i = 0; i < n; i++)
  {
    const uint32_t id = gi[i].codepoint;
    GlyphPlace *&blk = list[id >> 8];
    if (!blk)
    {
      blk = new GlyphPlace[256];
      for (int k = 0; k < 256; k++) blk[k] = GlyphPlace{0, 0, 0, 0};
    }
    GlyphPlace &p = blk[id & 0xFF];
    // Skips glyphs that occur twice in the string or were measured by another thread before the
    // write lock was obtained.
    if (p.state() != GlyphPlace::ST_NOT_MEASURED) continue;
    hb_glyph_extents_t e;
    if (r.hbFont && hb_font_get_glyph_extents(r.hbFont, id, &e))
    {
      p.x0 = p.y0 = 0;
      // Extents are in 1/64 pixel, rounded up with one pixel to spare: 640 gives 11. HarfBuzz
      // reports height as negative, so it is subtracted, and the vertical bearing changes sign
      // because it counts upwards.
      p.x1 = uint16_t((e.width + 63) / 64 + 1);
      p.y1 = uint16_t((63 - e.height) / 64 + 1);
      p.setOfs(round_half_away(e.x_bearing / 64.0), -round_half_away(e.y_bearing / 64.0));
      // Glyphs without area, such as a space, are marked empty so that they are not measured
      // again.
      p.setState(e.width && e.height ? GlyphPlace::ST_MEASURED : GlyphPlace::ST_EMPTY);
    }
    else
      p.setState(GlyphPlace::ST_EMPTY);
  }
}

// Sum of advances over the runs, one spacing between each pair of adjacent glyphs of the whole string.
static void sum_runs(VestaFontBinDump &f, hb_buffer_t *buf, int h, const wchar_t *s, int len, int spacing, int64_t &sx,
  int64_t &sy)
{
  sx = sy = 0;
  int64_t glyphs = 0;
  int pos = 0;
  while (pos < len)
  {
    // Reset for every run, because get_next_segment scales rh in place; runs must each start from
    // the full height.
    int rh = h, rl = len - pos;
    VestaFontBinDump *rf = &f;
    if (f.wcRangeStart < f.wcRangeEnd) rf = f.get_next_segment(s + pos, len - pos, rh, rl);
    shape_run(*rf, buf, rh, s + pos, rl);
    unsigned n = 0;
    hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(buf, &n);
    for (unsigned i = 0; i < n; i++) sx += gp[i].x_advance, sy += gp[i].y_advance;
    glyphs += n;
    pos += rl;
  }
  // Counts glyphs, not characters, so a ligature counts once. Three glyphs with spacing 2 add 256
  // units, which is 4 pixels.
  if (glyphs >= 2) sx += (glyphs - 1) * int64_t(spacing) * 64;
}

float VestaFontBinDump::dynfont_compute_str_width_u(int h, const wchar_t *s, int len, float scale, int spacing, BBox2 &box)
{
  if (!h) h = defHt;
  len = wlen(s, len);
  BufHold b;
  int64_t sx, sy;
  sum_runs(*this, b.b, h, s, len, spacing, sx, sy);
  const float dh = defHt ? float(defHt) : 1.f;
  box[0].x = 0;
  // Ascent is stored for defHt and scaled to h: 15 at defHt 20 gives -30 for h = 40. The box is
  // relative to the baseline, with y pointing down.
  box[0].y = -floorf(ascent * scale * h / dh + 0.5f);
  box[1].x = floorf(sx * scale / 64.f + 0.5f);
  box[1].y = floorf(sy * scale / 64.f + 0.5f);
  return box[1].x;
}

float VestaFontBinDump::dynfont_compute_str_visbox_u(int h, const wchar_t *s, int len, float scale, int spacing, BBox2 &box)
{
  if (!h) h = defHt;
  len = wlen(s, len);
  BufHold b;
  int64_t sx, sy;
  sum_runs(*this, b.b, h, s, len, spacing, sx, sy);
  const float dh = defHt ? float(defHt) : 1.f;
  box[0].x = 0;
  box[0].y = -floorf(ascent * scale * h / dh + 0.5f);
  box[1].x = floorf(sx * scale / 64.f + 0.5f);
  // Unlike the plain width box, this one reaches at least down to the descent, so tails below the
  // baseline fit inside.
  box[1].y = std::max(descent * scale * h / dh, floorf(sy * scale / 64.f + 0.5f));
  return box[1].x;
}

int VestaFontBinDump::compute_str_width_u(const wchar_t *s, int len, float scale, BBox2 &box)
{
  if (isFullyDynamicFont())
    return int(dynfont_compute_str_visbox_u(int(scale * defHt), s, len, 1.0f, 0, box));
  box.setempty();
  int width = 0;
  if (!s || !len || !s[0]) return 0;
  int lastGrp = -1;
  VestaFreeTypeFontRec *face = nullptr;
  bool faceOk = false;
  for (int i = 0; (len < 0 || i < len) && s[i]; i++)
  {
    const wchar_t c = s[i];
    if (c < 32) continue;
    // The next character is needed for kerning; it is 0 at the end of a counted string, so nothing
    // past len is read.
    const wchar_t next = (len < 0 || i + 1 < len) ? s[i + 1] : 0;
    GlyphData &g = const_cast<GlyphData &>(getGlyphU(uint16_t(c)));
    auto plain = [&] { width = int(width + getDx(g, uint16_t(next)) * scale); };
    const int grp = g.dynGrp();
    // Groups 1 to dynGrp.size() are rendered from a face. Group 0 and the failure mark 127 use the
    // stored glyph box, and any higher number contributes its advance alone.
    if (grp == 0 || grp == 127 || grp > (int)dynGrp.size())
    {
      if (grp == 0 || grp == 127)
      {
        int x0, y0, x1, y1;
        getGlyphBox(g, x0, y0, x1, y1);
        box += Point2(width + scale * x0, scale * y0);
        box += Point2(width + scale * x1, scale * y1);
      }
      plain();
      continue;
    }
    const DynGrp &dg = dynGrp[grp - 1];
    // The face and its state are carried over between neighbouring characters of the same group,
    // so the lookup and opening happen on a change of group.
    if (grp != lastGrp)
    {
      lastGrp = grp;
      face = &ttf_rec(dg.ttfNameId);
      std::lock_guard<std::recursive_mutex> fl(face->mtx);
      faceOk = face->curHt != -2;
      if (faceOk && !face->face)
      {
        const std::string path = ttf_path_prefix + "/" + ttfNames.getName(dg.ttfNameId);
        if (!face->openTTF(path.c_str(), false))
        {
          // Keeps the top flag bit and sets the group to 127, so this glyph takes the stored-box
          // path from now on instead of trying to open the file again.
          g.flags = uint8_t((g.flags & 0x80) | 127);
          VES_ASSERT_FAIL("failed to load font '%s' (for U+%04X)", path.c_str(), (int)c);
          faceOk = false;
        }
      }
    }
    if (!faceOk)
    {
      plain();
      continue;
    }
    std::lock_guard<std::recursive_mutex> fl(face->mtx);
    setup_face(*face, int(floorf(dg.pixHt * scale)), dg.flags & 1);
    const FT_UInt gi = face->face ? FT_Get_Char_Index(face->face, c) : 0;
    const FT_UInt ni = face->face && next ? FT_Get_Char_Index(face->face, next) : 0;
    FT_Vector k{0, 0};
    int adv = 0;
    // A non-zero result means failure, so the kerning is dropped.
    if (face->face && next && FT_Get_Kerning(face->face, gi, ni, FT_KERNING_DEFAULT, &k)) k.x = 0;
    if (face->curHt > 0 && FT_Load_Glyph(face->face, gi, face->loadFlags | FT_RENDER) == 0)
    {
      const FT_GlyphSlot sl = face->face->glyph;
      // bitmap_top counts upwards from the baseline while the box grows downwards, hence the sign.
      const float top = -float(sl->bitmap_top), left = float(width + sl->bitmap_left);
      box += Point2(left, top);
      box += Point2(left + sl->bitmap.width, top + sl->bitmap.rows);
      // Kerning and advance are added in 1/64 pixel before the shift: 640 and -32 give 608, which
      // is 9 pixels.
      adv = int((k.x + sl->advance.x) >> 6);
    }
    else
      adv = int(k.x >> 6);
    width = width + adv;
  }
  return width;
}

// Shapes the string once and trims it by running sums of glyph advances, from the end with
// keep_head or from the start without it. It returns the box of the kept part and its position in
// out_start and out_count.
BBox2 VestaFontBinDump::dynfont_compute_str_width_u_ex1(int h, const wchar_t *s, int len, float scale, int spacing, int mono_w,
  float max_w, bool keep_head, const wchar_t *break_chars, float ellipsis_w, int &out_start, int &out_count)
{
  if (!h) h = defHt;
  len = wlen(s, len);
  BufHold b;
  shape_run(*this, b.b, h, s, len);
  out_start = out_count = 0;
  unsigned n = 0;
  hb_glyph_position_t *gp = hb_buffer_get_glyph_positions(b.b, &n);
  // Trimming treats glyph i as character i, so the loops stop at the shorter of the two counts.
  const int N = std::min<int>(int(n), len);
  std::vector<int64_t> acc(N > 0 ? N : 1);
  int64_t W = 0, sy = 0;
  float bottom = 0;
  if (mono_w)
  {
    const int64_t adv = int64_t(floor(scale * 64.0 * mono_w));
    for (int i = 0; i < N; i++) acc[i] = adv * (i + 1);
    W = adv * N;
  }
  else
  {
    int64_t a = 0;
    // acc[i] is the drawn width of glyphs 0..i: spacing only between adjacent glyphs.
    for (int i = 0; i < N; i++)
    {
      // With two advances of 640 and spacing 2, acc becomes 640 and 1408: the trailing gap is
      // taken off each entry but stays in the sum.
      a += gp[i].x_advance + int64_t(spacing) * 64;
      acc[i] = a - int64_t(spacing) * 64;
      sy += gp[i].y_advance;
    }
    W = N ? acc[N - 1] : 0;
    bottom = floorf(sy * scale / 64.f + 0.5f);
  }
  int64_t kept = 0;
  // wcschr also matches the terminating zero of break_chars, so a zero character has to be
  // excluded separately.
  auto isBreak = [&](int i) { return break_chars && i < len && wcschr(break_chars, s[i]) && s[i]; };
  if (int64_t(max_w * 64 / scale) >= W)
  {
    out_count = len;
    kept = W;
  }
  else
  {
    const int64_t T = int64_t(64 * (max_w - ellipsis_w / scale));
    if (keep_head)
    {
      if (!break_chars)
      {
        int i = 0;
        while (i < N && acc[i] <= T) i++;
        out_count = i;
        kept = i ? acc[i - 1] : 0;
      }
      else
      {
        // The head ends with the last break character that still fits, which is itself kept.
        // Without one, nothing is kept.
        int last = -1;
        for (int i = 0; i < N && acc[i] <= T; i++)
          if (isBreak(i)) last = i;
        out_count = last >= 0 ? last + 1 : 0;
        kept = last >= 0 ? acc[last] : 0;
      }
    }
    else
    {
      // R is the width to remove from the front. With W = 2176 and T = 1500 it is 676, so the
      // first sum above it, 1408, makes the tail start at glyph 2.
      const int64_t R = W - T;
      int start = len;
      kept = 0;
      if (!break_chars)
      {
        for (int i = 0; i < N; i++)
          if (acc[i] > R)
          {
            start = i + 1, kept = W - acc[i];
            break;
          }
      }
      else
      {
        bool found = false;
        for (int i = 0; i < N && !found; i++)
          if (acc[i] > R && isBreak(i)) start = i + 1, kept = W - acc[i], found = true;
        // With no break beyond R, the last one before it is used, so the tail may be wider than T.
        // With no break at all, start remains len and the tail is empty.
        if (!found)
          for (int i = N - 1; i >= 0; i--)
            if (acc[i] <= R && isBreak(i))
            {
              start = i + 1, kept = W - acc[i];
              break;
            }
      }
      out_start = start;
      out_count = len - start;
    }
  }
  BBox2 box;
  const float dh = defHt ? float(defHt) : 1.f;
  box[0].x = 0;
  box[0].y = -floorf(ascent * h * scale / dh + 0.5f);
  box[1].x = floorf(kept * scale / 64.f + 0.5f);
  box[1].y = bottom;
  return box;
}

// Finds the cut by bisection, measuring each candidate substring anew, so that runs in other faces
// and their scaled heights are counted.
BBox2 VestaFontBinDump::dynfont_compute_str_width_u_ex2(int h, const wchar_t *s, int len, float scale, int spacing,
  bool keep_head, float max_w, const wchar_t *break_chars, float ellipsis_w, int &out_start, int &out_count)
{
  len = wlen(s, len);
  BBox2 whole;
  dynfont_compute_str_width_u(h, s, len, scale, spacing, whole);
  if (max_w >= whole[1].x - whole[0].x)
  {
    out_start = 0, out_count = len;
    return whole;
  }
  const float Wp = max_w - ellipsis_w;
  int lo = 0, hi = len, m = len / 2;
  // Both defaults mean that nothing fits and lead to out_count 0; bestBox starts as an empty box
  // to match.
  int best = keep_head ? 0 : len;
  BBox2 bestBox(whole[0], whole[0]);
  // Does not check break_chars for null, so it may be called only where break_chars is known to be
  // set.
  auto isBreak = [&](int i) { return i >= 0 && i < len && s[i] && wcschr(break_chars, s[i]); };
  if (len >= 2)
    while (lo < m)
    {
      if (keep_head)
      {
        if (break_chars)
        {
          // The head ends just after a break character at or below m: m counts it.
          int p = m;
          while (p >= lo && !isBreak(p)) p--;
          if (p < lo) break;
          m = p + 1;
        }
        // Moving m to a break can land it on a bound already decided; stopping here prevents an
        // endless loop.
        if (m == lo || m == hi) break;
        BBox2 bx;
        dynfont_compute_str_width_u(h, s, m, scale, spacing, bx);
        // lo is the longest head known to fit and hi one that does not. For eight characters of 10
        // pixels and Wp = 35, m tries 4, 2 and 3, and best ends at 3.
        if (Wp >= bx[1].x - bx[0].x) best = m, bestBox = bx, lo = m;
        else hi = m;
      }
      else
      {
        if (break_chars)
        {
          while (m < hi && !isBreak(m)) m++;
          if (m >= hi) break;
        }
        if (m == lo || m == hi) break;
        BBox2 bx;
        dynfont_compute_str_width_u(h, s + m, len - m, scale, spacing, bx);
        // For a tail the bounds swap roles: a start that fits becomes hi, and the search goes on
        // towards smaller starts, which keep more text.
        if (Wp >= bx[1].x - bx[0].x) best = m, bestBox = bx, hi = m;
        else lo = m;
      }
      m = (lo + hi) / 2;
    }
  if (keep_head) out_start = 0, out_count = best;
  else out_start = best, out_count = len - best;
  return bestBox;
}
