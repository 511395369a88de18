// Text measurement for layout: advance and visible boxes, character widths, fitting to a width, and the
// two-generation cache of TrueType string boxes.
#include "font.h"
#include "guiRenderCache.h"

#include <baseUtil/unicode.h>
#include <drv3d/vestaFrameNo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <math.h>
#include <string.h>
#include <wchar.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <unordered_map>

namespace StdGuiRender
{
// The largest float below 2^126 (bits 0x7e7fffff): the decimal 8.507059e37 would round up to 2^126.
static constexpr float BIG = std::bit_cast<float>(0x7e7fffffu);
// Inverted box, so the first point added sets both corners. It is also the result when nothing was
// measured, which makes it different from ZERO_BOX: test it with isempty() before subtracting
// corners.
static const BBox2 EMPTY_BOX(Point2(BIG, BIG), Point2(-BIG, -BIG));
static const BBox2 ZERO_BOX(Point2(0, 0), Point2(0, 0));
static constexpr int MAX_UTF8_LEN = 8000;

// A negative len means up to the terminator; otherwise len is only an upper bound, so len 10 on
// "abc" gives 3.
static int wide_len(const wchar_t *s, int len)
{
  int n = 0;
  while ((len < 0 || n < len) && s[n]) n++;
  return n;
}

static void add_rect(BBox2 &b, float l, float t, float r, float bt)
{
  // Zero width or height still passes, so a glyph with no width can move the box edge; only
  // reversed edges are dropped.
  if (r < l || bt < t) return;
  b += Point2(l, t);
  b += Point2(r, bt);
}

// Scales the ascent from defHt to h and rounds to the nearest unit. The result is negative because
// y grows downwards from a baseline at 0: h 18, ascent 30, defHt 40 gives 13.5, hence -14.
static float tt_ascent_top(const VestaFontBinDump &f, int h)
{
  return -floorf(float(h) * f.ascent / (f.defHt ? f.defHt : 1) + 0.5f);
}

// ---- the string box cache

namespace strboxcache
{
// One cache generation. Both maps hold indices into the same bb, with single characters kept apart
// from longer strings.
struct StrBboxCache
{
  std::unordered_map<uint32_t, uint32_t> h2i_str, h2i_char;
  std::vector<BBox2> bb;
  size_t cap = 0;
  void clear()
  {
    h2i_str.clear();
    h2i_char.clear();
    bb.clear();
  }
};
static StrBboxCache priCache, secCache;
// Check hashes parallel to priCache.bb: entry i belongs to box i, so both must be pushed and
// cleared together. The secondary generation has none.
static std::vector<uint32_t> hcc_hash2;
static int resetCnt = 0;
// Frame of the last generation swap; the age of secCache is counted from it.
static uint32_t resetFrameNo = 0;
// Counts visible-box measurements, which bypass the cache. It is atomic because it is incremented
// without holding cc.
static std::atomic<int> strVisBoxCnt{0};

// Busy-waiting and not recursive: taking Hold twice on one thread would spin forever. Glyph
// measurement is therefore kept outside the locked blocks.
struct SpinLock
{
  std::atomic_flag f = ATOMIC_FLAG_INIT;
  void lock()
  {
    while (f.test_and_set(std::memory_order_acquire)) {}
  }
  void unlock() { f.clear(std::memory_order_release); }
};
static SpinLock cc;
struct Hold
{
  Hold() { cc.lock(); }
  ~Hold() { cc.unlock(); }
};
} // namespace strboxcache

static uint32_t default_frame_no() { return vesta_frame_no; }
// Replaceable frame source. It is called with the cache lock held, so a replacement must not call
// back into the strboxcache functions.
uint32_t (*strboxcache_frame_no)() = default_frame_no;

// Allocates the primary generation up front and returns its capacity; later calls change nothing.
// Without it cap stays 0 and lookups use the same limit of 2048.
int strboxcache_reserve()
{
  using namespace strboxcache;
  Hold g;
  const size_t want = 2048;
  if (priCache.cap < want)
  {
    debug("strboxcache: reserved %d", int(want - priCache.bb.size()));
    priCache.cap = want;
    priCache.bb.reserve(want);
    hcc_hash2.reserve(want);
  }
  return int(priCache.cap);
}

// Keys contain the font's table index, height and spacing but not its glyph metrics, so boxes
// measured before a font changed in place would still be served without a flush.
void strboxcache_flush()
{
  using namespace strboxcache;
  Hold g;
  priCache.clear();
  secCache.clear();
  hcc_hash2.clear();
}

StrBoxCacheCounts strboxcache_counts()
{
  using namespace strboxcache;
  Hold g;
  return {(int)priCache.bb.size(), (int)secCache.bb.size(), resetCnt};
}

void strboxcache_dump_stat()
{
  using namespace strboxcache;
  Hold g;
  debug("strboxcache: resetCnt=%d priCache.bb=%d secCache.bb=%d h2i_str=%d h2i_char=%d  (strVisBoxCnt=%d)", resetCnt,
    (int)priCache.bb.size(), (int)secCache.bb.size(), (int)priCache.h2i_str.size(), (int)priCache.h2i_char.size(),
    strVisBoxCnt.load());
}

// Registry fonts get their position, which stays the same if the vector moves in memory. Any other
// font is identified by its address.
static int font_table_index(const VestaFontBinDump *f)
{
  const std::vector<VestaFontBinDump> &t = font_internal::registry_fonts();
  if (!t.empty() && f >= t.data() && f < t.data() + t.size()) return int(f - t.data());
  return int(uintptr_t(f) >> 4);
}

// Looks in the primary generation, then the secondary, and measures only when both miss. Just the
// box is stored, so a hit returns its right edge as the width.
float dynfont_compute_str_width_u_cached(const StdGuiFontContext &fctx, const wchar_t *s, int len, BBox2 &out_box)
{
  using namespace strboxcache;
  VestaFontBinDump &f = *fctx.font;
  const uint32_t P = 16777619u;
  const uint32_t idx = uint32_t(font_table_index(&f));
  // Height 0 selects the default height, so both ways of asking for it share one entry.
  const uint32_t ht = uint32_t(fctx.fontHt() ? fctx.fontHt() : f.defHt);
  const uint32_t sp = uint32_t(fctx.spacing());
  // Two hashes are built in one pass: h multiplies before the xor and k after it, from different
  // seeds. Strings that collide in h will then rarely agree in k as well. Overflow wraps modulo
  // 2^32 by design of unsigned arithmetic.
  uint32_t h = (idx ^ 0x050c5d1fu) * P;
  h = (h ^ ht) * P;
  h = h ^ sp;
  uint32_t k = (idx ^ 0x811c9dc5u) * P;
  k = (k ^ ht) * P;
  k = (k ^ sp) * P;
  for (int i = 0; (len < 0 || i < len) && s[i]; i++)
  {
    h = (h * P) ^ uint32_t(s[i]);
    k = (k ^ uint32_t(s[i])) * P;
  }
  // Decided by the len passed, not by the text, so a one-character string given with a negative
  // len goes into the string map.
  const bool one = len == 1;
  {
    Hold g;
    auto &pm = one ? priCache.h2i_char : priCache.h2i_str;
    auto it = pm.find(h);
    if (it != pm.end())
    {
      // Two strings under one hash: reported, and the newer string's box is computed and takes the entry.
      if (hcc_hash2[it->second] == k)
      {
        out_box = priCache.bb[it->second];
        return out_box[1].x;
      }
      VES_ASSERTF(hcc_hash2[it->second] == k, "hash=0x%x check_hash2=0x%x != 0x%x\nchange HASH_BITS to 64", h,
        hcc_hash2[it->second], k);
    }
    else if (priCache.bb.size() >= (priCache.cap ? priCache.cap : 2048))
    {
      // The full primary becomes the secondary and the older secondary is discarded. With a limit
      // of 2048, the miss that finds 2048 boxes swaps here and then stores its own box as index 0.
      std::swap(priCache, secCache);
      // The swap exchanged cap as well, so the larger value is carried over to keep a reserved
      // capacity.
      priCache.cap = std::max<size_t>(std::max(priCache.cap, secCache.cap), 2048);
      priCache.clear();
      // The buffer swapped in may have been shrunk to nothing when the secondary was released.
      priCache.bb.reserve(priCache.cap);
      hcc_hash2.clear();
      resetCnt++;
      resetFrameNo = strboxcache_frame_no();
    }
    else
    {
      // A box found in the older generation is copied into the primary, so strings still in use
      // survive the next swap without being measured again.
      auto &sm = one ? secCache.h2i_char : secCache.h2i_str;
      auto si = sm.find(h);
      if (si != sm.end())
      {
        out_box = secCache.bb[si->second];
        priCache.bb.push_back(out_box);
        hcc_hash2.push_back(k);
        pm[h] = uint32_t(priCache.bb.size() - 1);
        return out_box[1].x;
      }
      // A secondary generation more than 16 frames old is released on a miss: after a swap at
      // frame 100, frame 116 keeps it and frame 117 frees it.
      if (!secCache.bb.empty() && resetFrameNo + 16 < strboxcache_frame_no())
      {
        secCache.clear();
        secCache.bb.shrink_to_fit();
      }
    }
  }
  BBox2 box;
  const float w = f.dynfont_compute_str_width_u(fctx.fontHt(), s, len, 1.f, fctx.spacing(), box);
  {
    // The lock was released while measuring, so another thread may have swapped generations or
    // added the same string. Taking the index from the current size stays correct in both cases; a
    // duplicate only leaves an unreferenced box behind.
    Hold g;
    auto &pm = one ? priCache.h2i_char : priCache.h2i_str;
    priCache.bb.push_back(box);
    hcc_hash2.push_back(k);
    pm[h] = uint32_t(priCache.bb.size() - 1);
  }
  out_box = box;
  return w;
}

// ---- advance boxes

// Pen and cell of a bitmap glyph; the cell's own advance when measuring boxes.
static void bitmap_step(const VestaFontBinDump &f, const VestaFontBinDump::GlyphData &g, wchar_t next, int M, float &pen,
  int &adv)
{
  // Centres the glyph in a cell of M by splitting the move into two parts that add up to M. With M
  // 10 and dx 5, the pen moves 3 before the glyph and adv is 7. A glyph wider than the cell starts
  // to the left of it: dx 14 gives -2 and 12.
  if (M)
  {
    pen += float(M - (M + g.dx) / 2);
    adv = (M + g.dx) / 2;
  }
  else
    adv = f.getDx(g, uint16_t(next));
}

BBox2 get_str_bbox_u(const wchar_t *s, int len, const StdGuiFontContext &fctx)
{
  VES_ASSERT_RETURN(fctx.font, ZERO_BOX);
  if (!s) return ZERO_BOX;
  VestaFontBinDump &f = *fctx.font;
  const int M = fctx.monoW(), sp = fctx.spacing();
  const int n = wide_len(s, len);
  if (f.isFullyDynamicFont())
  {
    if (M) return BBox2(Point2(0, tt_ascent_top(f, fctx.fontHt())), Point2(float(M * n), 0));
    BBox2 b;
    dynfont_compute_str_width_u_cached(fctx, s, n, b);
    return b;
  }
  // With a mono width the box covers all n cells from the start, even where glyphs are narrower.
  // Otherwise an empty string returns the inverted box.
  BBox2 box = M ? BBox2(Point2(0, 0), Point2(float(M * n), 0)) : EMPTY_BOX;
  float pen = 0;
  for (int i = 0; i < n; i++)
  {
    const VestaFontBinDump::GlyphData &g = f.getGlyphU(uint16_t(s[i]));
    int adv;
    bitmap_step(f, g, i + 1 < n ? s[i + 1] : 0, M, pen, adv);
    // The box ends at the glyph's dx, so trailing spacing is left out: two glyphs with dx and
    // advance 6 and spacing 1 give a right edge of 13 while the pen reaches 14.
    if (g.dx >= 0 && f.ascent >= 0) add_rect(box, pen, float(-f.ascent), pen + g.dx, 0);
    pen += float(adv + sp);
  }
  return box;
}

// UTF-8 into a wide buffer of n + 1; tabs become U+200B where asked.
static int utf8_arg(const char *s, int len, wchar_t *buf, bool tabs)
{
  int n = 0;
  if (len < 0)
    n = (int)strlen(s);
  else
  {
    // The search is bounded by len, so the input needs no terminator when a length is given.
    const void *z = memchr(s, 0, size_t(len));
    n = z ? int((const char *)z - s) : len;
  }
  // The limit is in bytes and matches the callers' stack buffers; longer text is measured only as
  // far as the limit.
  if (n > MAX_UTF8_LEN)
  {
    logerr("len=%d str=%.512s...", n, s);
    n = MAX_UTF8_LEN;
  }
  // UTF-8 never decodes to more wide units than it has bytes, so n + 1 leaves room for the
  // terminator. A failed conversion counts as an empty string.
  int wn = n > 0 ? utf8_to_wcs_ex(s, n, buf, n + 1) : 0;
  if (wn < 0) wn = 0;
  buf[wn] = 0;
  if (tabs)
    for (int i = 0; i < wn; i++)
      if (buf[i] == 9) buf[i] = 0x200B;
  return wn;
}

BBox2 get_str_bbox(const char *s, int len, const StdGuiFontContext &fctx)
{
  if (!s) return get_str_bbox_u(nullptr, 0, fctx);
  wchar_t buf[MAX_UTF8_LEN + 1];
  const int n = utf8_arg(s, len, buf, true);
  return get_str_bbox_u(buf, n, fctx);
}

// Spacing is added to mono and bitmap widths, so mono width 10 with spacing 2 returns 12, whereas
// the bitmap box from get_char_bbox_u leaves it out.
float get_char_width_u(wchar_t c, const StdGuiFontContext &fctx)
{
  VES_ASSERT_RETURN(fctx.font, 0.f);
  if (fctx.monoW()) return float(fctx.monoW() + fctx.spacing());
  if (fctx.font->isFullyDynamicFont())
  {
    const wchar_t s[2] = {c, 0};
    BBox2 b;
    return dynfont_compute_str_width_u_cached(fctx, s, 1, b);
  }
  return float(fctx.font->getGlyphU(uint16_t(c)).dx + fctx.spacing());
}

BBox2 get_char_bbox_u(wchar_t c, const StdGuiFontContext &fctx)
{
  VES_ASSERT_RETURN(fctx.font, ZERO_BOX);
  const VestaFontBinDump &f = *fctx.font;
  if (f.isFullyDynamicFont())
  {
    const wchar_t s[2] = {c, 0};
    BBox2 b;
    dynfont_compute_str_width_u_cached(fctx, s, 1, b);
    return b;
  }
  return BBox2(Point2(0, float(-f.ascent)), Point2(float(f.getGlyphU(uint16_t(c)).dx), 0));
}

// ---- visible boxes

static bool has_ink_source(const VestaFontBinDump &f, const VestaFontBinDump::GlyphData &g)
{
  // True when the glyph's own rectangle can be used. With 3 textures, texIdx 2 qualifies directly,
  // while texIdx 3 needs a dynGrp other than 0 and 127.
  return g.texIdx < f.tex.count() || (g.dynGrp() != 0 && g.dynGrp() != 127);
}

// Joins glyph rectangles offset by the font origin. Unless ink_only is set, a glyph without an ink
// source contributes its advance cell above the baseline instead, so it still takes up room.
static BBox2 bitmap_visible(const VestaFontBinDump &f, const wchar_t *s, int n, int M, int sp, bool ink_only, float *adv_out)
{
  BBox2 box = M ? BBox2(Point2(0, 0), Point2(float(M * n), 0)) : EMPTY_BOX;
  float pen = 0;
  for (int i = 0; i < n; i++)
  {
    const VestaFontBinDump::GlyphData &g = f.getGlyphU(uint16_t(s[i]));
    int adv;
    bitmap_step(f, g, i + 1 < n ? s[i + 1] : 0, M, pen, adv);
    if (ink_only || has_ink_source(f, g))
      add_rect(box, pen + f.originX + g.x0, float(f.originY + g.y0), pen + f.originX + g.x1, float(f.originY + g.y1));
    else
      add_rect(box, pen, float(-f.ascent), pen + g.dx, 0);
    pen += float(adv + sp);
  }
  // The final pen includes the spacing after the last glyph, unlike the box.
  if (adv_out) *adv_out = pen;
  return box;
}

// The width comes from the character count alone. The bottom is the scaled descent, never above
// the baseline: h 20, descent 10, defHt 40 gives 5.
static BBox2 tt_mono_visible(const VestaFontBinDump &f, int h, int M, int n)
{
  const float dh = float(f.defHt ? f.defHt : 1);
  return BBox2(Point2(0, tt_ascent_top(f, h)), Point2(float(M * n), std::max(0.f, float(h) * f.descent / dh)));
}

BBox2 get_str_visible_bbox_u(const wchar_t *s, int len, const StdGuiFontContext &fctx)
{
  VES_ASSERT_RETURN(fctx.font, ZERO_BOX);
  if (!s) return ZERO_BOX;
  VestaFontBinDump &f = *fctx.font;
  const int n = wide_len(s, len), M = fctx.monoW();
  if (f.isFullyDynamicFont())
  {
    if (M) return tt_mono_visible(f, fctx.fontHt(), M, n);
    BBox2 b;
    strboxcache::strVisBoxCnt++;
    f.dynfont_compute_str_visbox_u(fctx.fontHt(), s, n, 1.f, fctx.spacing(), b);
    return b;
  }
  return bitmap_visible(f, s, n, M, fctx.spacing(), false, nullptr);
}

BBox2 get_str_visible_bbox(const char *s, int len, const StdGuiFontContext &fctx)
{
  if (!s) return get_str_visible_bbox_u(nullptr, 0, fctx);
  wchar_t buf[MAX_UTF8_LEN + 1];
  const int n = utf8_arg(s, len, buf, true);
  return get_str_visible_bbox_u(buf, n, fctx);
}

BBox2 get_char_visible_bbox_u(wchar_t c, const StdGuiFontContext &fctx)
{
  VES_ASSERT_RETURN(fctx.font, ZERO_BOX);
  VestaFontBinDump &f = *fctx.font;
  if (f.isFullyDynamicFont())
  {
    const wchar_t s[2] = {c, 0};
    BBox2 b;
    strboxcache::strVisBoxCnt++;
    f.dynfont_compute_str_visbox_u(fctx.fontHt(), s, 1, 1.f, fctx.spacing(), b);
    return b;
  }
  const VestaFontBinDump::GlyphData &g = f.getGlyphU(uint16_t(c));
  if (has_ink_source(f, g))
    return BBox2(Point2(float(f.originX + g.x0), float(f.originY + g.y0)), Point2(float(f.originX + g.x1), float(f.originY + g.y1)));
  return BBox2(Point2(0, float(-f.ascent)), Point2(float(g.dx), 0));
}

// Differs from get_str_visible_bbox in keeping tabs, using glyph rectangles even without an ink
// source, and reporting the advance.
BBox2 get_str_real_visible_bbox(const char *s, int len, const StdGuiFontContext &fctx, float &out_advance)
{
  out_advance = 0;
  VES_ASSERT_RETURN(fctx.font, ZERO_BOX);
  if (!s) return ZERO_BOX;
  wchar_t buf[MAX_UTF8_LEN + 1];
  const int n = utf8_arg(s, len, buf, false);
  // Without this exit, an empty string in a bitmap font would give the inverted box instead of a
  // zero one.
  if (!n) return ZERO_BOX;
  VestaFontBinDump &f = *fctx.font;
  const int M = fctx.monoW();
  if (f.isFullyDynamicFont())
  {
    if (M)
    {
      out_advance = float(M * n);
      return tt_mono_visible(f, fctx.fontHt(), M, n);
    }
    BBox2 b;
    strboxcache::strVisBoxCnt++;
    out_advance = f.dynfont_compute_str_visbox_u(fctx.fontHt(), buf, n, 1.f, fctx.spacing(), b);
    return b;
  }
  return bitmap_visible(f, buf, n, M, fctx.spacing(), true, &out_advance);
}

// ---- fitting to a width

static bool is_break(wchar_t c, const wchar_t *breaks)
{
  if (!breaks || !c) return false;
  for (const wchar_t *p = breaks; *p; p++)
    if (*p == c) return true;
  return false;
}

// Returns the box of the part that is kept, and its range in out_start and out_count. keep_start
// keeps the head, otherwise the tail; with break_chars, cuts fall only next to those characters.
// In the bitmap path a non-negative len is used as given, so it must not run past the terminator.
BBox2 get_str_bbox_u_ex(const wchar_t *s, int len, const StdGuiFontContext &fctx, float max_w, bool keep_start, int &out_start,
  int &out_count, const wchar_t *break_chars, float reserve_w)
{
  out_start = out_count = 0;
  VES_ASSERT_RETURN(fctx.font, ZERO_BOX);
  if (!s || !len || !s[0]) return ZERO_BOX;
  if (len < 0) len = (int)wcslen(s);
  VestaFontBinDump &f = *fctx.font;
  const int M = fctx.monoW(), sp = fctx.spacing();
  if (f.isFullyDynamicFont())
  {
    const int h = fctx.fontHt() ? fctx.fontHt() : f.defHt;
    if (M)
      return f.dynfont_compute_str_width_u_ex1(h, s, wide_len(s, len), 1.f, sp, M, max_w, keep_start, break_chars, reserve_w,
        out_start, out_count);
    if (f.wcRangeStart >= f.wcRangeEnd)
      return f.dynfont_compute_str_width_u_ex1(h, s, len, 1.f, sp, 0, max_w, keep_start, break_chars, reserve_w, out_start,
        out_count);
    // If the first segment covers the whole string, its font measures everything at the height
    // returned for it; mixed text goes through the ex2 variant.
    int rh = h, rl = len;
    VestaFontBinDump *rf = f.get_next_segment(s, len, rh, rl);
    if (rl >= len)
      return rf->dynfont_compute_str_width_u_ex1(rh, s, len, 1.f, sp, 0, max_w, keep_start, break_chars, reserve_w, out_start,
        out_count);
    return f.dynfont_compute_str_width_u_ex2(h, s, len, 1.f, sp, keep_start, max_w, break_chars, reserve_w, out_start,
      out_count);
  }

  const BBox2 full = get_str_bbox_u(s, len, fctx);
  const float W = full.isempty() ? 0.f : full[1].x - full[0].x;
  // Text that fits whole is returned before reserve_w is considered, so width 100 fits max_w 100
  // whatever the reserve.
  if (max_w >= W)
  {
    out_count = len;
    return full;
  }
  // For the head, X is the width that may be kept; for the tail, the width to drop from the front.
  // With W 100, max_w 70 and reserve_w 10, these are 60 and 40.
  const float X = keep_start ? max_w - reserve_w : W - (max_w - reserve_w);
  auto tail = [&](int from) {
    out_start = from;
    out_count = len - from;
    // Measured afresh so that the box starts from its own origin, not from its offset in the full
    // string.
    return get_str_bbox_u(s + from, len - from, fctx);
  };
  BBox2 run = EMPTY_BOX, recBox = EMPTY_BOX;
  int recCount = 0;
  bool prevBreak = false;
  float pen = 0;
  for (int i = 0; i < len; i++)
  {
    const wchar_t c = s[i];
    const VestaFontBinDump::GlyphData &g = f.getGlyphU(uint16_t(c));
    int adv;
    bitmap_step(f, g, i + 1 < len ? s[i + 1] : 0, M, pen, adv);
    add_rect(run, pen, float(-f.ascent), pen + std::max(M, int(g.dx)), 0);
    pen += float(adv + sp);
    const int cnt = i + 1;
    const float w = run.isempty() ? 0.f : truncf(run[1].x - run[0].x);
    const bool fits = w <= X;
    const bool brk = is_break(c, break_chars);
    if (!break_chars)
    {
      if (keep_start)
      {
        // With glyphs 10 wide and X 30, the fourth glyph makes 40 and the head keeps 3. The head
        // is measured again because run already includes the glyph that failed.
        if (!fits)
        {
          out_count = i;
          return i ? get_str_bbox_u(s, i, fctx) : EMPTY_BOX;
        }
        out_count = cnt;
      }
      else if (!fits)
        return tail(cnt);
      continue;
    }
    if (keep_start)
    {
      if (!fits)
      {
        out_count = recCount;
        return recCount ? recBox : EMPTY_BOX;
      }
      // Only the first of several adjacent breaks is recorded, so the head ends with one
      // separator: "ab  cd" broken at spaces keeps 3 characters.
      if (brk && !prevBreak)
      {
        recCount = cnt;
        recBox = run;
      }
    }
    else
    {
      // While the dropped part is within X, remember where the latest word starts. Once past X,
      // the next break character ends the search and the tail begins right after it.
      if (fits)
      {
        if (!brk && prevBreak) recCount = i;
      }
      else
      {
        if (brk) return tail(cnt);
        if (prevBreak) recCount = i;
      }
    }
    prevBreak = brk;
  }
  if (keep_start)
  {
    if (!break_chars) return run;
    out_count = recCount;
    return recCount ? recBox : EMPTY_BOX;
  }
  // No break followed after X was passed, so the tail starts at the last word start seen, even if
  // that word is wider than the room. With no break in the text, recCount is 0 and the whole
  // string is returned.
  return tail(recCount);
}
} // namespace StdGuiRender
