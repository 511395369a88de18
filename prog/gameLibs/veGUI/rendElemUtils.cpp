// Drawing and text utilities of the render elements. Drawing goes through the GUI renderer seam, measuring
// straight to the font registry.
#include <veGUI/rendElemUtils.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiUtils.h>
#include <veGUI/guiScene.h>
#include <veGUI/calculator.h>
#include <veGUI/propNames.h>
#include <gui/ves_font.h>
#include <gui/ves_fontContext.h>
#include <baseUtil/unicode.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaLog.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <vector>

namespace vegui
{
namespace
{
// The text calls of the GUI context, in this file so that programs drawing no text do not link the fonts.
class StdGuiTextCalls final : public IGuiRenderer
{
public:
  // The calls up to setAlphaBlend are passed on to std_gui_renderer(), while the text calls below
  // go directly to StdGuiRender.
  float screenWidth() override { return std_gui_renderer()->screenWidth(); }
  float screenHeight() override { return std_gui_renderer()->screenHeight(); }
  void getViewTm(float m[2][3], bool in_pixels) override { std_gui_renderer()->getViewTm(m, in_pixels); }
  void setViewTm(const float m[2][3]) override { std_gui_renderer()->setViewTm(m); }
  void resetViewTm() override { std_gui_renderer()->resetViewTm(); }
  void setRotViewTm(float cx, float cy, float angle, float skew_angle, bool add) override
  {
    std_gui_renderer()->setRotViewTm(cx, cy, angle, skew_angle, add);
  }
  void setColor(unsigned color) override { std_gui_renderer()->setColor(color); }
  void setAlphaBlend(int mode) override { std_gui_renderer()->setAlphaBlend(mode); }
  void setDrawStrAttr(int effect, int dx, int dy, unsigned color, int factor) override
  {
    // The effect crosses the interface as a plain int, so it has to hold a FontFxType value.
    StdGuiRender::set_draw_str_attr((StdGuiRender::FontFxType)effect, dx, dy, E3DCOLOR(color), factor);
  }
  void setFont(int font_id, int spacing, int mono_w) override { StdGuiRender::set_font(font_id, spacing, mono_w); }
  void setFontHt(int ht) override { StdGuiRender::set_font_ht(ht); }
  int getSpacing() override { return StdGuiRender::get_spacing(); }
  void setSpacing(int s) override { StdGuiRender::set_spacing(s); }
  void setMonoWidth(int w) override { StdGuiRender::set_mono_width(w); }
  void gotoXY(float x, float y) override { StdGuiRender::goto_xy(x, y); }
  void startFontStr(float scale) override { StdGuiRender::start_font_str(scale); }
  bool buildStrBuf(GuiTextCache &c, int flags, float scale, const wchar_t *s, int len) override
  {
    // The result tells draw_text whether the built quads may stay in the cache after they are
    // drawn.
    return StdGuiRender::draw_str_scaled_u_buf(c.quads, c.texCounts, flags, scale, s, len);
  }
  void renderStrBuf(const GuiTextCache &c, int flags) override
  {
    StdGuiRender::render_str_buf(c.quads, c.texCounts, flags);
  }
};
} // namespace

// The installed renderer, with the context's text calls when that is the GUI context.
static IGuiRenderer *text_gui()
{
  static StdGuiTextCalls std_text;
  IGuiRenderer *g = gui_renderer();
  // Compared by pointer: another installed renderer is returned as it is and has to answer the
  // text calls itself.
  return g == std_gui_renderer() ? &std_text : g;
}

// The first entry of texCounts holds the atlas generation the quads were built for. After an atlas
// reset the numbers differ, and the old quads would show the wrong glyphs. An empty cache is
// invalid too, which is how clear() forces a rebuild.
bool GuiTextCache::isValid() const
{
  return !texCounts.empty() && texCounts[0] == StdGuiRender::dyn_font_atlas_reset_generation;
}

bool make_text_context(StdGuiFontContext &ctx, const FontAttr &attr)
{
  // Without a positive kerning the renderer's current spacing is used, so a measured width can
  // depend on an earlier setSpacing.
  int spacing = attr.kerning > 0 ? attr.kerning : text_gui()->getSpacing();
  // Only the low 12 bits of mono width and height reach the context, so 4095 is the largest value
  // passed unchanged.
  return StdGuiRender::get_font_context(ctx, attr.font, spacing, attr.monoWidth & 0xFFF, attr.fontHt & 0xFFF);
}

// An empty box has no meaningful limits, so it measures as 0 instead of their difference.
static float bbox_w(const BBox2 &b) { return b.isempty() ? 0.f : b.lim[1].x - b.lim[0].x; }
static float bbox_h(const BBox2 &b) { return b.isempty() ? 0.f : b.lim[1].y - b.lim[0].y; }

IPoint2 get_text_size(const char *text, const FontAttr &attr, bool visible)
{
  if (!text || !*text || attr.font == -1)
    return IPoint2(0, 0);
  StdGuiFontContext ctx;
  if (!make_text_context(ctx, attr)) // no such font (a pack without fonts): nothing to measure
    return IPoint2(0, 0);
  BBox2 b = visible ? StdGuiRender::get_str_visible_bbox(text, -1, ctx) : StdGuiRender::get_str_bbox(text, -1, ctx);
  // The box is measured unscaled, then scaled and truncated: a width of 10.6 at scale 1.5 is 15.9
  // and returns 15.
  return IPoint2((int)(bbox_w(b) * attr.scale), (int)(bbox_h(b) * attr.scale));
}

// Only font and height: spacing and mono width do not move the baseline.
static int text_descent(const FontAttr &attr)
{
  StdGuiFontContext ctx;
  if (!StdGuiRender::get_font_context(ctx, attr.font, 0, 0, attr.fontHt & 0xFFF))
    return 0;
  return (int)(StdGuiRender::get_font_descent(ctx) * attr.scale);
}

IPoint2 get_text_size_full(const char *text, const FontAttr &attr)
{
  int descent = text_descent(attr);
  IPoint2 s = get_text_size(text, attr, false);
  return IPoint2(s.x, descent + s.y);
}

// Returns the same two parts as get_text_size_full but leaves them apart, for callers that place
// the baseline themselves, as align_text does with its descent argument.
IPoint2 get_text_size_ex(const char *text, const FontAttr &attr, int &descent)
{
  descent = text_descent(attr);
  return get_text_size(text, attr, false);
}

// len goes straight to the font measuring, where get_text_size passes -1 for the whole string.
int get_text_width(int len, const char *text, const FontAttr &attr)
{
  if (!text || !*text)
    return 0;
  StdGuiFontContext ctx;
  if (!make_text_context(ctx, attr))
    return 0;
  return (int)(bbox_w(StdGuiRender::get_str_bbox(text, len, ctx)) * attr.scale);
}

// Truncates for each character, so a sum can fall below the width of the whole string: three
// characters of 7.6 add up to 21, while 22.8 measured at once gives 22.
static int char_width(const char *s, int n, const StdGuiFontContext &ctx, float scale)
{
  return (int)(bbox_w(StdGuiRender::get_str_bbox(s, n, ctx)) * scale);
}

// len counts bytes, not characters. A character that starts before len is measured whole, so bytes
// can end above len: with two three-byte characters and a len of 4 it ends at 6.
int get_text_width_utf8(int len, const char *text, const FontAttr &attr, int &bytes)
{
  bytes = 0;
  if (len <= 0 || !text)
    return 0;
  StdGuiFontContext ctx;
  if (!make_text_context(ctx, attr))
  {
    // Without a font the whole length is reported as consumed at zero width, so a caller that
    // advances by bytes still moves on.
    bytes = len;
    return 0;
  }
  int w = 0;
  const char *p = text;
  while (bytes < len)
  {
    int n = getNextCharOfs(p);
    // A zero byte adds no width and does not end the loop, which stops on len alone, so len has to
    // lie within the text buffer.
    if (*p)
      w += char_width(p, n, ctx, attr.scale);
    bytes += n;
    p += n;
  }
  return w;
}

// Builds the glyph quads only when the cache is not valid, then draws from the cache. The cache
// knows nothing of the text or the attributes it was built from, so the caller must clear it when
// the text, font, height, scale, kerning or mono width changes.
void draw_text(const Point2 &pos, E3DCOLOR color, const FontAttr &attr, TextShadeType shade, int shade_ofs_x,
  int shade_ofs_y, E3DCOLOR shade_color, int shade_size, const char *text, GuiTextCache &cache)
{
  if (!text || !*text)
    return;
  IGuiRenderer *gui = text_gui();
  // Spacing and mono width start at 0 here; the values from attr are applied only around the build
  // below.
  gui->setFont(attr.font, 0, 0);
  if (attr.fontHt != 0)
    gui->setFontHt(attr.fontHt);
  gui->setDrawStrAttr(shade, shade_ofs_x, shade_ofs_y, shade_color.u, shade_size);

  bool built = false, keep = true;
  if (!cache.isValid())
  {
    // Spacing is renderer state that outlives this call, and make_text_context reads it for texts
    // without a kerning. It is therefore put back after the build, and the mono width is reset to
    // 0.
    int savedSpacing = gui->getSpacing();
    if (attr.kerning > 0)
      gui->setSpacing(attr.kerning);
    if (attr.monoWidth != 0)
      gui->setMonoWidth(attr.monoWidth);
    // One reused buffer: a long text must not be converted on the stack.
    static std::vector<wchar_t> wbuf;
    int textLength = (int)strlen(text);
    // The buffer only grows. UTF-8 never decodes to more wide characters than it has bytes, so the
    // byte length plus one for the terminator is enough. Being static, the buffer allows only one
    // thread in here at a time.
    if ((int)wbuf.size() < textLength + 1)
      wbuf.resize(textLength + 1);
    int used = utf8_to_wcs_ex(text, textLength, wbuf.data(), textLength + 1);
    VES_ASSERT(used <= textLength);
    // Tabs become zero-width spaces, so they take no room in the line and need no glyph of their
    // own.
    for (int i = 0; i < used; i++)
      if (wbuf[i] == L'\t')
        wbuf[i] = 0x200B;
    cache.clear();
    keep = gui->buildStrBuf(cache, 0, attr.scale, wbuf.data(), used);
    built = true;
    gui->setSpacing(savedSpacing);
    if (attr.monoWidth != 0)
      gui->setMonoWidth(0);
  }

  gui->setAlphaBlend(1);
  // Colour and position are set on every call and after the build, so both may change from frame
  // to frame while the cache stays valid.
  gui->setColor(color.u);
  gui->gotoXY(pos.x, pos.y);
  gui->startFontStr(attr.scale);
  gui->renderStrBuf(cache, 6);
  // Quads that buildStrBuf did not clear for keeping are drawn this once and dropped, so the next
  // call builds them again.
  if (built && !keep)
    cache.clear();
}

static inline void quad(IGuiRenderer *gui, float x0, float y0, float x1, float y1, Point2 t0, Point2 t1)
{
  gui->renderRectT(x0, y0, x1, y1, t0, t1);
}

// Cuts the rectangle and the texture into three columns and three rows. The corners keep the size
// given by ind times m, and the middle parts stretch. At width 100 with indentions of 10 and m of
// 1, xs is 0, 10, 90, 100; texture insets of 0.25 give us as 0, 0.25, 0.75, 1.
static void draw_nine(IGuiRenderer *gui, float m, const Point2 &lt, const IRenderElem::Indentions &ind, Point2 t0,
  Point2 t1, const Point2 &ins_rb, const Point2 &ins_lt, const Point2 &size)
{
  int L = (int)(ind.left * m), T = (int)(ind.top * m), R = (int)(ind.right * m), B = (int)(ind.bottom * m);
  float xs[4] = {lt.x, lt.x + L, lt.x + size.x - R, lt.x + size.x};
  float ys[4] = {lt.y, lt.y + T, lt.y + size.y - B, lt.y + size.y};
  float us[4] = {t0.x, t0.x + ins_lt.x, t1.x - ins_rb.x, t1.x};
  float vs[4] = {t0.y, t0.y + ins_lt.y, t1.y - ins_rb.y, t1.y};
  for (int c = 0; c < 3; c++)
    for (int r = 0; r < 3; r++)
      quad(gui, xs[c], ys[r], xs[c + 1], ys[r + 1], Point2(us[c], vs[r]), Point2(us[c + 1], vs[r + 1]));
}

// One row of tiles from x0: whole tiles while they fit, then the cut tile to x1 (drawn even when empty).
static void tile_row(IGuiRenderer *gui, float x0, float x1, float y, float yb, float tw, Point2 t0, Point2 t1,
  float vb, float ucut)
{
  float x = x0;
  for (; x <= x1 - tw; x += tw)
    quad(gui, x, y, x + tw, yb, t0, Point2(t1.x, vb));
  // draw_rect finds ucut with the same additions of tw, so it matches the x reached here, rounding
  // included.
  quad(gui, x, y, x1, yb, t0, Point2(ucut, vb));
}

// The meaning of ind depends on the mode: an inset of the rectangle by default, the corner sizes
// for the expand modes, and thousandths for the part mode. size is read only by the expand modes
// and align only by the aspect ratio mode. Null texture corners select the whole texture, 0 to 1.
void draw_rect(int mode, const Point2 &lt, const Point2 &rb, IRenderElem::Indentions ind, const Point2 *tc_lt,
  const Point2 *tc_rb, const Point2 &tc_inset_rb, const Point2 &tc_inset_lt, const Point2 &size, const Point2 &pic_size,
  ImgAlignType align)
{
  if (rb.x - lt.x == 0 || rb.y - lt.y == 0)
    return;
  IGuiRenderer *gui = gui_renderer();
  Point2 t0 = tc_lt ? *tc_lt : Point2(0, 0), t1 = tc_rb ? *tc_rb : Point2(1, 1);
  float x0 = lt.x + ind.left, y0 = lt.y + ind.top, x1 = rb.x - ind.right, y1 = rb.y - ind.bottom;

  switch (mode)
  {
    case DRAW_MODE_NO_REPEAT:
    {
      // The picture keeps its own size at the top left. Where it would pass the inner rectangle,
      // quad and texture are cut by the same share: a picture 100 wide in a space of 40 ends at
      // texture x 0.4, so it is cropped and not squeezed.
      float r = x0 + pic_size.x, b = y0 + pic_size.y;
      Point2 e = t1;
      if (r > x1)
      {
        r = x1;
        e.x = t0.x + (t1.x - t0.x) * (x1 - x0) / pic_size.x;
      }
      if (b > y1)
      {
        b = y1;
        e.y = t0.y + (t1.y - t0.y) * (y1 - y0) / pic_size.y;
      }
      quad(gui, x0, y0, r, b, t0, e);
      return;
    }
    case DRAW_MODE_EXPAND:
    case DRAW_MODE_EXPAND_SVG:
      // The plain mode scales the corners by patternSizeMul, the SVG mode takes them as they are.
      // The repeat modes treat their tile size the same way.
      draw_nine(gui, mode == DRAW_MODE_EXPAND ? patternSizeMul : 1.f, lt, ind, t0, t1, tc_inset_rb, tc_inset_lt, size);
      return;
    case DRAW_MODE_REPEAT:
    case DRAW_MODE_REPEAT_SVG:
    {
      float m = mode == DRAW_MODE_REPEAT ? patternSizeMul : 1.f;
      float tw = pic_size.x * m, th = pic_size.y * m;
      // A tile without size would never advance the loops below.
      if (tw <= 0 || th <= 0)
        return;
      // Every row stops at the same x, so the cut tile's texture edge is the same for all rows.
      float xe = x0;
      while (xe <= x1 - tw)
        xe += tw;
      // From 0 to 100 with tiles of 30, xe stops at 90, and the cut tile shows 10/30 of the
      // texture width.
      float ucut = t0.x + (t1.x - t0.x) * (x1 - xe) / tw;
      float y = y0;
      for (; y <= y1 - th; y += th)
        tile_row(gui, x0, x1, y, y + th, tw, t0, t1, t1.y, ucut);
      // The last row is cut at the bottom in the same way, and is left out when whole tiles fill
      // the height.
      if (y < y1)
        tile_row(gui, x0, x1, y, y1, tw, t0, t1, t0.y + (t1.y - t0.y) * (y1 - y) / th, ucut);
      return;
    }
    case DRAW_MODE_REPEAT_X:
    {
      if (pic_size.x <= 0 || pic_size.y <= 0)
        return;
      // The tile is as high as the rectangle and keeps the picture's proportions: 64 by 32 in a
      // height of 20 gives a width of 40. The minimum of 1 keeps the loop advancing.
      int tw = (int)((y1 - y0) * pic_size.x / pic_size.y + 0.5f);
      if (tw < 1)
        tw = 1;
      float x = x0;
      // With x from 0 to 100 and tiles of 40 the limit is 60: whole tiles start at 0 and 40, and
      // the rest from 80 shows half the texture.
      int limit = (int)(x1 - tw);
      for (; x <= limit; x += tw)
        quad(gui, x, y0, x + tw, y1, t0, t1);
      if (x < x1)
        quad(gui, x, y0, x1, y1, t0, Point2(t0.x + (t1.x - t0.x) * (x1 - x) / tw, t1.y));
      return;
    }
    case DRAW_MODE_REPEAT_Y:
    {
      if (pic_size.x <= 0 || pic_size.y <= 0)
        return;
      // The same with the axes swapped: a picture of 32 by 64 in a width of 20 gives tiles 40
      // high.
      int th = (int)((x1 - x0) * pic_size.y / pic_size.x + 0.5f);
      if (th < 1)
        th = 1;
      float y = y0;
      int limit = (int)(y1 - th);
      for (; y <= limit; y += th)
        quad(gui, x0, y, x1, y + th, t0, t1);
      if (y < y1)
        quad(gui, x0, y, x1, y1, t0, Point2(t1.x, t0.y + (t1.y - t0.y) * (y1 - y) / th));
      return;
    }
    case DRAW_MODE_ASPECT_RATIO:
    {
      if (pic_size.x <= 0 || pic_size.y <= 0)
        return;
      float w = x1 - x0, h = y1 - y0;
      // The axis with the smaller ratio is filled and the other follows the picture's proportions,
      // so nothing is cropped. A 50 by 50 picture in a 200 by 100 box has ratios 4 and 2, so the
      // height rules and the width becomes 100; centred, it runs from 50 to 150.
      if (w / pic_size.x <= h / pic_size.y)
      {
        int hh = (int)(pic_size.y * w / pic_size.x + 0.5f);
        // align is read as column * 3 + row, where 0 is the near edge, 1 the middle and 2 the far
        // edge. The values of ImgAlignType must keep this layout.
        int row = align % 3;
        if (row == 1)
          y0 = (y0 + y1 - hh) / 2;
        else if (row == 2)
          y0 = y1 - hh;
        y1 = y0 + hh;
      }
      else
      {
        int ww = (int)(pic_size.x * h / pic_size.y + 0.5f);
        int col = align / 3;
        if (col == 1)
          x0 = (x0 + x1 - ww) / 2;
        else if (col == 2)
          x0 = x1 - ww;
        x1 = x0 + ww;
      }
      // A very flat picture can round to nothing: 1000 by 1 fitted to a width of 100 gets a height
      // of 0.
      if (x1 - x0 <= 0 || y1 - y0 <= 0)
        return;
      quad(gui, x0, y0, x1, y1, t0, t1);
      return;
    }
    case DRAW_MODE_PART:
    {
      // Each side is handled on its own, in thousandths. A positive value crops the texture and
      // leaves the quad, a negative one shrinks the quad and leaves the texture. With left at 250
      // the texture starts a quarter in; with -250 the quad starts a quarter of its width further
      // right.
      float qx0 = lt.x, qy0 = lt.y, qx1 = rb.x, qy1 = rb.y;
      float w = rb.x - lt.x, h = rb.y - lt.y, tw = t1.x - t0.x, th = t1.y - t0.y;
      Point2 a = t0, b = t1;
      if (ind.left > 0)
        a.x = t0.x + ind.left * tw / 1000;
      else if (ind.left < 0)
        qx0 = lt.x - ind.left * w / 1000;
      if (ind.right > 0)
        b.x = t1.x - ind.right * tw / 1000;
      else if (ind.right < 0)
        qx1 = rb.x + ind.right * w / 1000;
      if (ind.top > 0)
        a.y = t0.y + ind.top * th / 1000;
      else if (ind.top < 0)
        qy0 = lt.y - ind.top * h / 1000;
      if (ind.bottom > 0)
        b.y = t1.y - ind.bottom * th / 1000;
      else if (ind.bottom < 0)
        qy1 = rb.y + ind.bottom * h / 1000;
      quad(gui, qx0, qy0, qx1, qy1, a, b);
      return;
    }
    default: quad(gui, x0, y0, x1, y1, t0, t1); return;
  }
}

// The frame is moved outward by the whole part of patternSizeMul less offset. With patternSizeMul
// at 2, an offset of 0 puts it 2 outside the rectangle, and an offset of 3 puts it 1 inside.
void draw_frame(const Point2 &lt, const Point2 &rb, int offset, E3DCOLOR color)
{
  IGuiRenderer *gui = gui_renderer();
  gui->setColor(color.u);
  float d = (float)((int)patternSizeMul - offset);
  gui->renderFrame(lt.x - d, lt.y - d, rb.x + d, rb.y + d, patternSizeMul);
}

// Text fitting and placing

static void write_dots(char *buf, int buf_size, const char *text, int kept)
{
  if (!buf || buf_size <= 0)
    return;
  // The dots and the terminator need four bytes, so a buffer of 16 holds at most 12 bytes of text.
  VES_ASSERT(kept + 1 + 3 <= buf_size);
  // Bounded on a character boundary also when the assertion handler returns.
  while (kept > 0 && kept + 4 > buf_size)
    kept -= getPrevCharOfs(text + kept - 1, kept);
  snprintf(buf, buf_size, "%.*s...", kept, text);
}

// Drops whole characters from the end until the width fits, then appends the dots, also when
// nothing was dropped. width must be that of the first len bytes in the same attr. The dots are
// not measured, so max_width has to leave room for them. With width 50, max_width 30 and
// characters of 8, the width goes 42, 34, 26 and three characters are lost.
void pareText(const char *text, int len, int width, int max_width, const FontAttr &attr, char *buf, int buf_size)
{
  if (len <= 0 || !text)
  {
    write_dots(buf, buf_size, "", 0);
    return;
  }
  StdGuiFontContext ctx;
  make_text_context(ctx, attr);
  int i = len;
  while (width > max_width)
  {
    // Steps back from the last kept byte to the start of its character, so no UTF-8 sequence is
    // split.
    int n = getPrevCharOfs(text + i - 1, i);
    VES_ASSERT(i - n + 1 >= 0);
    width -= char_width(text + i - n, n, ctx, attr.scale);
    i -= n;
    // The truncated character widths can add up to less than width, so the text may run out before
    // the width fits; then only the dots remain.
    if (i <= 0)
    {
      write_dots(buf, buf_size, "", 0);
      return;
    }
  }
  write_dots(buf, buf_size, text, i);
}

IPoint2 align_text(TextAlignType align, const Point2 &text_size, const IPoint2 &box_size, const IRenderElem *re,
  int descent)
{
  int padL = re ? re->paddingL : 0, padT = re ? re->paddingT : 0;
  // y is a baseline, so half the text height is added, not subtracted, and the descent lifts it. A
  // box of 40, a text of 14 and a descent of 4 give 25 without padding.
  int y = (int)floorf((box_size.y + text_size.y - descent) * 0.5f + padT + 0.5f);
  int x;
  if (align == TEXT_ALIGN_LEFT)
    x = padL;
  else
  {
    // Only the left padding is added, so box_size is expected to be the area inside the paddings.
    // TEXT_ALIGN_NONE is centred like TEXT_ALIGN_CENTER.
    if (align == TEXT_ALIGN_RIGHT)
      x = (int)(box_size.x - text_size.x + padL);
    else
      x = (int)((box_size.x - text_size.x) * 0.5f + padL);
    // Text that would start left of the element is placed as if aligned left, so its beginning
    // stays in view.
    if (x < 0)
      x = padL;
  }
  return IPoint2(x, y);
}

// Keywords

TextAlignType resolveTextAlign(const char *s)
{
  if (!s || !*s)
    return TEXT_ALIGN_NONE;
  if (!strcasecmp(s, "left"))
    return TEXT_ALIGN_LEFT;
  if (!strcasecmp(s, "center"))
    return TEXT_ALIGN_CENTER;
  if (!strcasecmp(s, "right"))
    return TEXT_ALIGN_RIGHT;
  // An unknown word counts as not set, the same as an empty one.
  return TEXT_ALIGN_NONE;
}

// Case is ignored, and a null or unknown word gives the centre, so the result is always usable by
// draw_rect.
ImgAlignType resolveImageAlign(const char *s)
{
  static const struct
  {
    const char *name;
    ImgAlignType v;
  } names[] = {{"left", IMG_ALIGN_LEFT}, {"center", IMG_ALIGN_CENTER}, {"right", IMG_ALIGN_RIGHT},
    {"top", IMG_ALIGN_TOP}, {"bottom", IMG_ALIGN_BOTTOM}, {"left-top", IMG_ALIGN_LEFT_TOP},
    {"left-bottom", IMG_ALIGN_LEFT_BOTTOM}, {"right-top", IMG_ALIGN_RIGHT_TOP},
    {"right-bottom", IMG_ALIGN_RIGHT_BOTTOM}};
  if (s)
    for (const auto &n : names)
      if (!strcasecmp(s, n.name))
        return n.v;
  return IMG_ALIGN_CENTER;
}

// Reads a name with an optional size, such as "glow:20". With patternSizeMul at 1.5 that gives 30,
// while plain "glow" takes the default of 48, which becomes 72 and is capped at 64. An unknown
// name gives smooth at the default size. Unlike the align words, case matters here.
StdGuiRender::FontFxType resolveFontFx(const char *s, int &size)
{
  size = 0;
  if (!s || !*s || !strcmp(s, "none"))
    return StdGuiRender::FFT_NONE;
  static const struct
  {
    const char *name;
    StdGuiRender::FontFxType fx;
  } names[] = {{"smooth", StdGuiRender::FFT_SMOOTH}, {"glow", StdGuiRender::FFT_GLOW}, {"blur", StdGuiRender::FFT_BLUR},
    {"outline", StdGuiRender::FFT_OUTLINE}};
  StdGuiRender::FontFxType fx = StdGuiRender::FFT_SMOOTH;
  const char *rest = nullptr;
  // Only the start is compared so that a size may follow; no name begins with another, so the
  // table order does not matter.
  for (const auto &n : names)
    if (!strncmp(s, n.name, strlen(n.name)))
    {
      fx = n.fx;
      rest = s + strlen(n.name);
      break;
    }
  int base = rest && *rest == ':' ? atoi(rest + 1) : 48;
  size = (int)(base * patternSizeMul);
  if (size > 64)
    size = 64;
  return fx;
}

// A value in stProps, where FontAttr::blend writes, wins over the styled one; a negative value
// there counts as not set.
int getFontKerning(Object *obj)
{
  int v;
  if (obj->stProps.getPropEx(PROPID_FONT_KERNING, v) && v >= 0)
    return v;
  return obj->finalProps.getPropInt(PROPID_FONT_KERNING, 0);
}

// Carries a float through an integer property bit by bit, so 1.0 is stored as 1065353216. A reader
// must copy the bits back, not convert the number. Going through uint32_t keeps the upper half
// zero for negative floats as well.
static int64_t float_bits(float f)
{
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return (int64_t)u;
}

// Sets kerning, scale and angle between from at t = 0 and to at t = 1, and writes them to stProps.
// Font and height of this object are not touched. Kerning steps are truncated: from 0 to 3 at half
// way gives 1.
void FontAttr::blend(Object *obj, const FontAttr &from, const FontAttr &to, float t)
{
  kerning = (int16_t)(from.kerning + (int)(t * (to.kerning - from.kerning)));
  obj->stProps.setProp(PROPID_FONT_KERNING, kerning);

  // The blend runs on the visible height, scale times font height, and is divided by the starting
  // height, so the result fits text drawn at that height. From height 20 to 30, both at scale 1,
  // half way gives 25 / 20 = 1.25. A height of 0 means the font's default.
  int hf = from.fontHt ? from.fontHt : StdGuiRender::get_def_font_ht(from.font);
  int ht = to.fontHt ? to.fontHt : StdGuiRender::get_def_font_ht(to.font);
  float target = ht ? to.scale * ht : to.scale;
  if (hf)
    scale = (from.scale * hf + t * (target - from.scale * hf)) / hf;
  else
    scale = from.scale + t * (target - from.scale);
  obj->stProps.setProp(PROPID_FONT_SCALE, float_bits(scale));

  angle = from.angle + (to.angle - from.angle) * t;
  obj->stProps.setProp(PROPID_FONT_ANGLE, float_bits(angle));
}

// True only when the box, widened by margin on all four sides, lies wholly outside the viewport;
// touching an edge still counts as visible. When the viewport is not simple the test is skipped
// and the element is treated as visible.
bool rendElemInvisibleInViewport(const IRenderElem *re, int margin)
{
  if (!isViewportSimple())
    return false;
  float l, t, r, b;
  gui_renderer()->getViewport(l, t, r, b);
  return re->x - margin > r || re->y - margin > b || l > re->x + re->width + margin ||
         t > re->y + re->height + margin;
}
} // namespace vegui
