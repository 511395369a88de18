// The text element: one caption line in the object's font, sized, shortened with "...", aligned and drawn
// from cached glyph quads.
#include <veGUI/stdRendElems.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/rendElemTex.h>
#include <gui/ves_font.h>
#include <kernel/vestaAssert.h>

#include <stdlib.h>
#include <string.h>

namespace vegui
{
// Keeps one caption and its font attributes in step with the object's properties and draws it with
// cached quads. update reads the font, colours and shade, updateData picks the text and settles
// automatic sizes, updatePos shortens and aligns it, and renderText draws the result. They depend
// on that order and share state through the object's stores: the shortened caption, the width of
// the dots and the last width outlive a single pass. For animation, getBlendBuffer takes a
// snapshot and blendBuffers mixes two of them back into the element.
static_assert(sizeof(RendElemText::TextBlendRec) == 36, "pblend reads 36-byte text records");

using namespace re_internal;

// One shortened caption at a time; the result is copied out at once.
static char pare_buf[2048];

// Decodes the first character by taking the count of continuation bytes from the lead byte and
// masking its length bits off. E2 82 AC gives n = 2, so c goes from 2 to 130 to 0x20AC. A broken
// sequence yields 0, which the caller treats as no character.
static wchar_t first_utf8_char(const char *s)
{
  const unsigned char *p = (const unsigned char *)s;
  if (p[0] < 0x80)
    return p[0];
  int n = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC0 ? 1 : 0;
  wchar_t c = p[0] & (0x3F >> n);
  for (int i = 1; i <= n; i++)
  {
    // The terminating zero fails this test too, so a cut-off sequence is not read past its end.
    if ((p[i] & 0xC0) != 0x80)
      return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  return c;
}

RendElemText::~RendElemText()
{
  // A null name makes update_font_tex give back the texture reference held in fontTex.
  update_font_tex(nullptr, fontTex);
  free(text);
  text = nullptr;
}

// Has to follow a change of the text or of its attributes, because the cached quads were built
// from the old ones.
void RendElemText::resetGlyphs()
{
  textCache.clear();
  glyphResets++;
}

// The old copy is freed before the new one is made, so s must not point into text. Null and empty
// strings are both stored as null.
void RendElemText::setText(const char *s)
{
  free(text);
  text = s && *s ? strdup(s) : nullptr;
}

bool RendElemText::update(Object *obj)
{
  bool changed = RendElemBase::update(obj);
  // Taken after the base update, which reports its own changes; the comparison at the end covers
  // what this method sets.
  const FontAttr old = attr;
  const uint32_t oldFlags = flags, oldColor = textColor, oldShadeColor = shadeColor;
  const int oldShade = shadeType, oldSx = shadeOfsX, oldSy = shadeOfsY, oldSs = shadeSize, oldTex = fontTex;

  const char *fname = obj->finalProps.getProp(PROPID_FONT);
  int font = fname ? StdGuiRender::get_font_id(fname) : 0;
  if (font < 0)
    font = 0;

  // The size is settled by the first source found: a stored scale other than -1, then a height,
  // then a scale property. A height is divided by the font's line spacing, so 30 with a spacing of
  // 20 gives 1.5; a font without a usable spacing falls back to 1.
  float scale = 1.f, v;
  int raw;
  if (obj->stProps.getPropEx(PROPID_FONT_HT, raw) && raw != -1)
    scale = obj->stProps.getPropFloat(PROPID_FONT_HT, 1.f);
  else if (eval_float(obj, PROPID_FONT_HT, v))
  {
    StdGuiFontContext ctx;
    float ls = StdGuiRender::get_font_context(ctx, font, 0) ? StdGuiRender::get_font_line_spacing(ctx) : 0.f;
    scale = ls > 0 ? v / ls : 1.f;
  }
  else if (eval_float(obj, PROPID_FONT_SCALE, v))
    scale = v;

  float angle = 0.f;
  if (!obj->stProps.getPropFloatEx(PROPID_FONT_ANGLE, angle) && !eval_float(obj, PROPID_FONT_ANGLE, angle))
    angle = 0.f;
  int ht;
  if (!eval_rounded(obj, PROPID_FONT_PIXHT, ht))
    ht = 0;

  if (font != attr.font || scale != attr.scale || ht != attr.fontHt)
  {
    attr.font = (int16_t)font;
    attr.scale = scale;
    attr.fontHt = (int16_t)ht;
  }
  if ((flags & RE_PARE_TEXT) && obj->stProps.getProp(PROPID_3POINT_SIZE, -1) == -1)
    obj->stProps.setProp(PROPID_3POINT_SIZE, get_text_size("...", attr).x);
  attr.angle = angle;

  update_font_tex(obj->finalProps.getProp(PROPID_FONT_TEX), fontTex);
  fontTexScaleU = obj->finalProps.getPropInt(PROPID_FONT_TEX_SU, 0);
  fontTexScaleV = obj->finalProps.getPropInt(PROPID_FONT_TEX_SV, 0);
  fontTexOfsV = obj->finalProps.getPropInt(PROPID_FONT_TEX_OV, 0);

  textColor = read_color(obj, PROPID_COLOR, colorFactor, 0xFF000000u);

  int fxSize = 0;
  shadeType = (uint8_t)resolveFontFx(obj->finalProps.getProp(PROPID_TEXT_SHADE), fxSize);
  shadeSize = (uint8_t)fxSize;
  int sv;
  // A value in the style store wins over the plain property. The scaled result is cut to a whole
  // number, so 1 at a multiplier of 1.5 stays 1.
  if (!obj->stProps.getPropEx(PROPID_TEXT_SHADE_X, sv))
    sv = obj->finalProps.getPropInt(PROPID_TEXT_SHADE_X, 1);
  shadeOfsX = (uint8_t)(int)(sv * patternSizeMul);
  if (!obj->stProps.getPropEx(PROPID_TEXT_SHADE_Y, sv))
    sv = obj->finalProps.getPropInt(PROPID_TEXT_SHADE_Y, 1);
  shadeOfsY = (uint8_t)(int)(sv * patternSizeMul);
  shadeColor = read_color(obj, PROPID_TEXT_SHADE_COLOR, colorFactor, 0xFF000000u);

  attr.kerning = (int16_t)getFontKerning(obj);
  attr.monoWidth = 0;
  // The width of the property's first character becomes the fixed width. Without the property, a
  // decodable character or a font context it stays 0.
  if (const char *mw = obj->finalProps.getProp(PROPID_TEXT_MONO_W))
    if (wchar_t c = first_utf8_char(mw))
    {
      StdGuiFontContext ctx;
      if (StdGuiRender::get_font_context(ctx, attr.font, 0, 0, attr.fontHt & 0xFFF))
        attr.monoWidth = (uint16_t)(int)StdGuiRender::get_char_width_u(c, ctx);
    }

  const bool wasPare = (flags & RE_PARE_TEXT) != 0;
  const bool pare = is_yes(obj, PROPID_STR_PARE);
  flags = pare ? flags | RE_PARE_TEXT : flags & ~RE_PARE_TEXT;
  // The stored caption and the dots width belong to paring alone, so they go when it is switched
  // off.
  if (wasPare && !pare)
  {
    obj->stProps.delProp(PROPID_3POINT_SIZE);
    obj->props.setProp(PROPID_PARED_TEXT, (const char *)nullptr);
  }

  // Compares the raw bytes of the whole record, so a difference in any one attribute is enough to
  // drop the cached quads.
  const bool attrChanged = memcmp(&old, &attr, sizeof(attr)) != 0;
  if (attrChanged)
    resetGlyphs();
  return changed || attrChanged || flags != oldFlags || textColor.u != oldColor || shadeColor.u != oldShadeColor ||
         shadeType != oldShade || shadeOfsX != oldSx || shadeOfsY != oldSy || shadeSize != oldSs || fontTex != oldTex;
}

bool RendElemText::updateData(Object *obj)
{
  bool changed = RendElemBase::updateData(obj);
  const char *t = nullptr;
  if (flags & RE_PARE_TEXT)
  {
    const int maxW = readMultiVal(obj, PROPID_MAX_WIDTH);
    // A caption shortened earlier is reused only while the width and the maximum width match the
    // last pass. Otherwise it is dropped and the full text is taken again, so the caption can grow
    // back when the box widens.
    if (width != (int)obj->stProps.getProp(PROPID_LAST_WIDTH, -1) ||
        (int)obj->stProps.getProp(PROPID_LAST_MAX_WIDTH, -1) != maxW)
    {
      obj->props.setProp(PROPID_PARED_TEXT, (const char *)nullptr);
      obj->stProps.setProp(PROPID_LAST_MAX_WIDTH, maxW);
    }
    else
      t = obj->props.getProp(PROPID_PARED_TEXT);
  }
  if (!t)
    t = obj->finalProps.getProp(PROPID_TEXT);

  if (!t || !*t)
  {
    obj->stProps.delProp(PROPID_TEXT_SIZE_X);
    obj->stProps.delProp(PROPID_TEXT_SIZE_Y);
    if (text && *text)
    {
      setText(nullptr);
      resetGlyphs();
      changed = true;
    }
  }
  else
  {
    const IPoint2 full = get_text_size_full(t, attr);
    obj->stProps.setProp(PROPID_TEXT_SIZE_X, full.x);
    obj->stProps.setProp(PROPID_TEXT_SIZE_Y, full.y);
    if (flags & RE_AUTO_W)
    {
      // The flag is cleared so that the content size is added once. A text 80 wide with paddings
      // of 5 and 5 adds 90. The maximum is applied after the minimum and wins a conflict: a
      // minimum of 120 and a maximum of 100 give 100. A maximum of 0 or less sets no limit.
      flags &= ~RE_AUTO_W;
      width += full.x + paddingL + paddingR;
      const int mn = readMultiVal(obj, PROPID_MIN_WIDTH), mx = readMultiVal(obj, PROPID_MAX_WIDTH);
      if (width < mn)
        width = mn;
      if (mx > 0 && width > mx)
        width = mx;
      else if (mx > 0 && (flags & RE_PARE_TEXT) && obj->props.getProp(PROPID_PARED_TEXT))
        width = mx;
    }
    if (flags & RE_AUTO_H)
    {
      flags &= ~RE_AUTO_H;
      height += full.y + paddingT + paddingB + 2;
      const int mn = readMultiVal(obj, PROPID_MIN_HEIGHT), mx = readMultiVal(obj, PROPID_MAX_HEIGHT);
      if (height < mn)
        height = mn;
      if (mx > 0 && height > mx)
        height = mx;
    }
    // An unchanged caption keeps its copy and its quads.
    if (!text || strcmp(t, text) != 0)
    {
      setText(t);
      resetGlyphs();
      changed = true;
    }
  }
  obj->stProps.setProp(PROPID_TEXT_ALIGN, resolveTextAlign(obj->finalProps.getProp(PROPID_TEXT_ALIGN)));
  obj->stProps.setProp(PROPID_LAST_WIDTH, width);
  return changed;
}

bool RendElemText::updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y)
{
  bool changed = RendElemBase::updatePos(origin, obj, offset_x, offset_y);
  IPoint2 ts = text ? get_text_size(text, attr, false) : IPoint2(0, 0);
  StdGuiFontContext ctx;
  const int descent =
    StdGuiRender::get_font_context(ctx, attr.font, 0, 0, attr.fontHt & 0xFFF) ? (int)(StdGuiRender::get_font_descent(ctx) * attr.scale) : 0;

  if (flags & RE_PARE_TEXT)
  {
    if (text && width < ts.x)
    {
      int dots = (int)obj->stProps.getProp(PROPID_3POINT_SIZE, -1);
      if (dots == -1)
      {
        dots = get_text_size("...", attr).x;
        obj->stProps.setProp(PROPID_3POINT_SIZE, dots);
      }
      // With a width of 100, paddings of 5 and 5 and dots 12 wide, 78 is left for the text itself.
      const int avail = width - paddingL - paddingR - dots;
      pareText(text, (int)strlen(text), ts.x, avail, attr, pare_buf, (int)sizeof(pare_buf));
      const char *cur = obj->props.getProp(PROPID_PARED_TEXT);
      // The quads are dropped only when the shortened result differs. Keeping the result in the
      // object lets updateData pick up the same string on the next pass.
      if (!cur || strcmp(cur, pare_buf) != 0)
      {
        obj->props.setProp(PROPID_PARED_TEXT, pare_buf);
        setText(pare_buf);
        resetGlyphs();
        ts = text ? get_text_size(text, attr, false) : IPoint2(0, 0);
      }
    }
  }
  else if (obj->props.getProp(PROPID_PARED_TEXT))
    obj->props.setProp(PROPID_PARED_TEXT, (const char *)nullptr);

  const int align = (int)obj->stProps.getProp(PROPID_TEXT_ALIGN, TEXT_ALIGN_NONE);
  const IPoint2 ofs = align_text((TextAlignType)align, Point2((float)ts.x, (float)ts.y), getSize(), this, descent);
  changed |= ofs != textOfs;
  textOfs = ofs;
  return changed;
}

void RendElemText::renderText(int alpha)
{
  if (!text || !*text)
    return;
  IGuiRenderer *gui = gui_renderer();
  uint32_t tc = textColor, sc = shadeColor;
  if (alpha != 100)
  {
    gui->setAlphaBlend(1);
    if (tc)
      tc = scale_color(tc, alpha, 100);
    if (sc)
      sc = scale_color(sc, alpha, 100);
  }
  // An invisible text colour suppresses the shade as well.
  if (!tc)
    return;
  // This is renderer state, so it is put back after drawing; otherwise strings drawn later could
  // pick up this element's texture.
  if (fontTex != -1)
    gui->setDrawStrTexture(fontTex, fontTexScaleU, fontTexScaleV, fontTexOfsV);
  draw_text(Point2((float)(x + textOfs.x), (float)(y + textOfs.y)), E3DCOLOR(tc), attr, (TextShadeType)shadeType,
    shadeOfsX, shadeOfsY, E3DCOLOR(sc), shadeSize, text, textCache);
  if (fontTex != -1)
    gui->setDrawStrTexture(-1, 32, 32, 0);
}

void RendElemText::fillTextRec(TextBlendRec &r) const
{
  r = TextBlendRec{};
  r.textColor = textColor;
  r.shadeColor = shadeColor;
  r.attr = attr;
  r.shadeOfsX = shadeOfsX;
  r.shadeOfsY = shadeOfsY;
  r.shadeSize = shadeSize;
  r.bg = BlendRec{bgColor.u, bgSaturate};
}

// The caller owns the record and has to return it through delBlendBuffer, because deleting it
// needs the real type.
void *RendElemText::getBlendBuffer()
{
  TextBlendRec *r = new TextBlendRec;
  fillTextRec(*r);
  return r;
}

void RendElemText::delBlendBuffer(void *buf) { delete (TextBlendRec *)buf; }

// Writes the mix to the element and also to the object's style store, where update looks for the
// shade offsets before it turns to the plain properties.
void RendElemText::blendText(Object *obj, const TextBlendRec &b, const TextBlendRec &e, float t)
{
  attr.blend(obj, b.attr, e.attr, t);
  textColor = blend_color(b.textColor, e.textColor, t);
  shadeColor = blend_color(b.shadeColor, e.shadeColor, t);
  // Cuts fractions off: 10 to 13 at t = 0.5 gives 11.
  auto lerp8 = [t](uint8_t x0, uint8_t x1) { return (uint8_t)(int)(x0 + t * (x1 - x0)); };
  shadeOfsX = lerp8(b.shadeOfsX, e.shadeOfsX);
  shadeOfsY = lerp8(b.shadeOfsY, e.shadeOfsY);
  shadeSize = lerp8(b.shadeSize, e.shadeSize);
  // Goes through int32_t, so 0xFF000000 is stored as -16777216.
  obj->stProps.setProp(PROPID_COLOR, (int64_t)(int32_t)textColor.u);
  obj->stProps.setProp(PROPID_TEXT_SHADE_X, shadeOfsX);
  obj->stProps.setProp(PROPID_TEXT_SHADE_Y, shadeOfsY);
  obj->stProps.setProp(PROPID_TEXT_SHADE_F, shadeSize);
  obj->stProps.setProp(PROPID_TEXT_SHADE_COLOR, (int64_t)(int32_t)shadeColor.u);
  blendBg(obj, b.bg, e.bg, t);
}

void RendElemText::blendBuffers(Object *obj, void *begin_buf, void *end_buf, float t)
{
  VES_ASSERT(begin_buf);
  VES_ASSERT(end_buf);
  if (!begin_buf || !end_buf || !obj)
    return;
  blendText(obj, *(const TextBlendRec *)begin_buf, *(const TextBlendRec *)end_buf, t);
}
} // namespace vegui
