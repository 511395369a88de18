// The base element: background colour and picture, border and focus frames, the clip of the children and the
// hit tests against the viewport it was last drawn in.
#include <veGUI/stdRendElems.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/guiUtils.h>
#include <veGUI/rendElemTex.h>
#include <veGUI/calculator.h>
#include <veGUI/propNames.h>
#include <kernel/vestaAssert.h>

#include <stdlib.h>
#include <string.h>

namespace vegui
{
// Caches what the object's properties say about background and frames, and draws from that cache;
// the helpers at the top do the colour, expression and picture work. update() fills colours, flags
// and the picture, updateData() the view window and alignment, and updatePos() the screen
// position, before renderBg() uses them. testViewPort() and restoreViewPort() record the current
// viewport, which the hit tests and viewport-relative positions read later. setViewPort() and
// restoreViewPort() work as a pair, and the clip flag and view size must not change between them.
static_assert(sizeof(RendElemBase::BlendRec) == 8, "pblend reads 8-byte base records");

namespace re_internal
{
// Scales the four bytes separately, rounding down: 0x80FF4020 with 50 of 100 gives 0x407F2010.
// Keep num within 0 to den, since a byte result above 255 is cut to its low eight bits rather than
// held at 255.
uint32_t scale_color(uint32_t c, int num, int den)
{
  uint32_t r = 0;
  for (int sh = 0; sh < 32; sh += 8)
    r |= ((((c >> sh) & 0xFFu) * (uint32_t)num / (uint32_t)den) & 0xFFu) << sh;
  return r;
}

uint32_t factor_color(uint32_t c, int factor) { return factor == 255 ? c : scale_color(c, factor, 255); }

// Mixes byte by byte and drops the fraction, so going from 10 to 0 at t = 0.25 gives 7.5 and
// stores 7. At t = 0 and t = 1 the result is exactly b and e, provided t stays in that range.
uint32_t blend_color(uint32_t b, uint32_t e, float t)
{
  uint32_t r = 0;
  for (int sh = 0; sh < 32; sh += 8)
  {
    int cb = (b >> sh) & 0xFF, ce = (e >> sh) & 0xFF;
    r |= ((uint32_t)(int)(cb + t * (ce - cb)) & 0xFFu) << sh;
  }
  return r;
}

// A colour in the object's state comes back as it is, without the factor. Otherwise factor 0 gives
// 0 at once, and text that is missing or does not start with '#' falls back to def, which is then
// scaled like a parsed colour.
uint32_t read_color(Object *obj, int pid, int factor, uint32_t def)
{
  int st;
  if (obj->stProps.getPropEx(pid, st))
    return (uint32_t)st;
  if (factor == 0)
    return 0;
  const char *s = obj->finalProps.getProp(pid);
  uint32_t c = s && s[0] == '#' ? string_to_color(s + 1, nullptr) : def;
  return factor_color(c, factor);
}

float read_saturate(Object *obj, int pid)
{
  float f;
  if (obj->stProps.getPropFloatEx(pid, f))
    return f;
  const char *s = obj->finalProps.getProp(pid);
  if (!s || !*s)
    return 1.f;
  return strtof(s, nullptr);
}

// The return value only tells whether the property exists. An expression that can't be evaluated,
// or an object without a scene or calculator, still returns true with out set to 0, so a caller's
// default applies to a missing property alone.
bool eval_rounded(Object *obj, int pid, int &out)
{
  const char *s = obj->finalProps.getProp(pid);
  if (!s)
    return false;
  float v;
  out = obj->scene && obj->scene->calc && obj->scene->calc->calcComponent(s, 0, obj, v) ? Calculator::round(v) : 0;
  return true;
}

// Unlike eval_rounded(), a failed evaluation returns false here, so the caller can tell it from a
// real 0.
bool eval_float(Object *obj, int pid, float &out)
{
  const char *s = obj->finalProps.getProp(pid);
  return s && obj->scene && obj->scene->calc && obj->scene->calc->calcComponent(s, 0, obj, out);
}

bool is_yes(Object *obj, int pid)
{
  const char *s = obj->finalProps.getProp(pid);
  return s && !strcmp(s, "yes");
}

int update_elem_texture(Object *obj, int pid_img, int pid_svg, PictureDescLight &pic)
{
  int blend = 1;
  update_texture(obj, pid_img, pid_svg, pic, &blend);
  return blend;
}

// Without a picture id the stored size is taken and the call succeeds. With an id the answer may
// be false, and callers then keep their old insets.
bool picture_size(const PictureDescLight &pic, Point2 &size)
{
  if (pic.picId != -1)
    return get_picture_px_size(pic.picId, size);
  size = pic.size;
  return true;
}
} // namespace re_internal

using namespace re_internal;

RendElemBase::~RendElemBase() { free_texture(bgPic.texId, bgPic.picId); }

void RendElemBase::recordViewport()
{
  float l, t, r, b;
  gui_renderer()->getViewport(l, t, r, b);
  vpLt[0] = (int16_t)(int)l, vpLt[1] = (int16_t)(int)t;
  vpRb[0] = (int16_t)(int)r, vpRb[1] = (int16_t)(int)b;
}

// The view range is half open at its far end. Against 0 to 100, a span starting at 100 misses,
// while one ending exactly at 0 counts as overlapping. The last test catches a span that covers
// the whole view and so has neither end inside it.
static bool axis_overlaps(int a0, int a1, int v0, int v1)
{
  return (a0 >= v0 && a0 < v1) || (a1 >= v0 && a1 < v1) || (a0 <= v0 && a1 >= v1);
}

bool RendElemBase::testViewPort(int x0, int y0, int x1, int y1)
{
  recordViewport();
  return axis_overlaps(x0, x1, vpLt[0], vpRb[0]) && axis_overlaps(y0, y1, vpLt[1], vpRb[1]);
}

bool RendElemBase::testViewPort()
{
  recordViewport();
  return axis_overlaps(x, x + width, vpLt[0], vpRb[0]) && axis_overlaps(y, y + height, vpLt[1], vpRb[1]);
}

void RendElemBase::setViewPort()
{
  IPoint2 inner = getSize();
  int w, h;
  // A view size of -1 means "not set" per axis. With both unset and no clip flag nothing is
  // pushed, and restoreViewPort() repeats this condition in its opposite form so that pushes and
  // pops stay balanced.
  if (vzSize.x == -1 && vzSize.y == -1)
  {
    if (!(flags & RE_CLIP))
      return;
    w = inner.x, h = inner.y;
  }
  else
  {
    w = vzSize.x == -1 ? inner.x : vzSize.x;
    h = vzSize.y == -1 ? inner.y : vzSize.y;
  }
  float l = (float)(x + paddingL + vzLt.x), t = (float)(y + paddingT + vzLt.y);
  float r = l + w, b = t + h;
  // A negative width or height would put the edges in the wrong order, so they are swapped before
  // the viewport is set.
  if (r < l)
    std::swap(l, r);
  if (b < t)
    std::swap(t, b);
  gui_renderer()->setViewport(l, t, r, b);
}

void RendElemBase::restoreViewPort()
{
  // Recording has to come before the pop: at this point the viewport is still the one the children
  // were clipped to, and that is what the hit tests should use.
  recordViewport();
  if ((flags & RE_CLIP) || vzSize.x != -1 || vzSize.y != -1)
    gui_renderer()->restoreViewport();
}

bool RendElemBase::pointInObj(int px, int py)
{
  // A point must lie in both the recorded viewport and the box. The viewport's right and bottom
  // edges count as inside, but the box's do not: with x = 10 and width = 20, px = 29 hits and px =
  // 30 misses.
  return px >= vpLt[0] && py >= vpLt[1] && px <= vpRb[0] && py <= vpRb[1] && px >= x && py >= y && px < x + width &&
         py < y + height;
}

// The same test as pointInObj() with every edge moved outwards by r, so it treats the touch area
// as a square around the point, not a circle.
bool RendElemBase::squareCrossObj(int px, int py, int r)
{
  return px >= vpLt[0] - r && py >= vpLt[1] - r && px <= vpRb[0] + r && py <= vpRb[1] + r && px >= x - r &&
         py >= y - r && px < x + width + r && py < y + height + r;
}

void *RendElemBase::getBlendBuffer() { return new BlendRec{bgColor.u, bgSaturate}; }

void RendElemBase::delBlendBuffer(void *buf) { delete (BlendRec *)buf; }

void RendElemBase::blendBg(Object *obj, const BlendRec &b, const BlendRec &e, float t)
{
  bgColor = blend_color(b.bgColor, e.bgColor, t);
  bgSaturate = (1.f - t) * b.bgSaturate + t * e.bgSaturate;
  // The signed cast keeps the bits: 0xFF000000 is stored as -16777216, and read_color() casts it
  // back to the same colour.
  obj->stProps.setProp(PROPID_BG_COLOR, (int64_t)(int32_t)bgColor.u);
  obj->stProps.setProp(PROPID_BG_SATURATE, pack_float_prop(bgSaturate));
}

void RendElemBase::blendBuffers(Object *obj, void *begin_buf, void *end_buf, float t)
{
  VES_ASSERT(begin_buf);
  VES_ASSERT(end_buf);
  if (!begin_buf || !end_buf || !obj)
    return;
  blendBg(obj, *(const BlendRec *)begin_buf, *(const BlendRec *)end_buf, t);
}

void RendElemBase::afterCreate(Object *obj)
{
  // A replaced element hands over its recorded viewport, so that hit tests and viewport-relative
  // positions have usable bounds before the new element is first drawn.
  if (obj->prevRendElem && obj->prevRendElem != this)
  {
    IPoint2 lt = obj->prevRendElem->getViewPortLt(), rb = obj->prevRendElem->getViewPortRb();
    vpLt[0] = (int16_t)lt.x, vpLt[1] = (int16_t)lt.y, vpRb[0] = (int16_t)rb.x, vpRb[1] = (int16_t)rb.y;
  }
  update(obj);
}

// Turns pixel offsets into fractions of the picture: 8 pixels on a 64-pixel side give 0.125. An
// empty picture gets zero insets, which avoids dividing by zero.
void RendElemBase::calcMarginTex(const Point2 &pic_size, const Indentions &ind, Point2 &out_lt, Point2 &out_rb)
{
  if (pic_size.x > 0 && pic_size.y > 0)
  {
    out_lt = Point2(ind.left / pic_size.x, ind.top / pic_size.y);
    out_rb = Point2(ind.right / pic_size.x, ind.bottom / pic_size.y);
  }
  else
    out_lt = out_rb = Point2(0, 0);
}

void RendElemBase::calcBgTexData(Object *obj)
{
  read_offsets(obj, PROPID_BG_POS, PROPID_BG_POS_LEFT, PROPID_BG_POS_TOP, PROPID_BG_POS_RIGHT, PROPID_BG_POS_BOTTOM,
    bgPos.left, bgPos.top, bgPos.right, bgPos.bottom);
  // The qualified call stays with the base version. A derived override may also redo foreground
  // insets, whose offsets need not have been read yet at this point.
  RendElemBase::onTexSizeChange();
}

void RendElemBase::onTexSizeChange()
{
  Point2 sz;
  if (picture_size(bgPic, sz))
    calcMarginTex(sz, bgPos, tcInsetLt, tcInsetRb);
}

int RendElemBase::getDrawTypeByPropRepeat(const char *keyword)
{
  // The position in this list is the draw mode's value, so the order must follow the mode
  // constants. Values have to stay below 16, because update() packs the mode into four bits. A
  // null or unknown keyword means stretch.
  static const char *const names[] = {"no-repeat", "expand", "stretch", "repeat", "repeat-x", "repeat-y",
    "aspect-ratio", "part", "expand-svg", "repeat-svg"};
  if (keyword)
    for (int i = 0; i < (int)(sizeof(names) / sizeof(names[0])); i++)
      if (!strcmp(keyword, names[i]))
        return i;
  return DRAW_MODE_STRETCH;
}

bool RendElemBase::updateData(Object *obj)
{
  bool changed = IRenderElem::updateData(obj);
  const IPoint2 oldVzLt = vzLt, oldVzSize = vzSize;
  const int oldBo = borderOffset, oldFp = focusPadding, oldAlign = bgAlign;
  int a, b;
  vzSize = obj->stProps.getProp2x16(PROPID_VZ_SIZE, a, b) ? IPoint2(a, b) : IPoint2(-1, -1);
  vzLt = obj->stProps.getProp2x16(PROPID_VZ_LT, a, b) ? IPoint2(a, b) : IPoint2(0, 0);
  int v;
  borderOffset = eval_rounded(obj, PROPID_BORDER_OFFSET, v) ? v : 0;
  // The margin is 1 only when the property is missing; an expression that fails to evaluate gives
  // 0.
  focusPadding = (int8_t)(eval_rounded(obj, PROPID_FOCUS_MARGIN, v) ? v : 1);
  const char *al = obj->finalProps.getProp(PROPID_BG_ALIGN);
  bgAlign = al ? resolveImageAlign(al) : IMG_ALIGN_CENTER;
  return changed || vzLt != oldVzLt || vzSize != oldVzSize || borderOffset != oldBo || focusPadding != oldFp ||
         bgAlign != oldAlign;
}

bool RendElemBase::update(Object *obj)
{
  bool changed = IRenderElem::update(obj);
  if (flags & RE_SKIP_UPDATE)
    return changed;
  const uint32_t oldFlags = flags, oldBg = bgColor, oldBorder = borderColor, oldFocus = focusColor;
  const float oldSat = bgSaturate;
  const int oldModes = drawModes, oldBlend = bgBlend, oldTex = bgPic.texId, oldPic = bgPic.picId;
  const int oldFactor = colorFactor;

  flags = is_yes(obj, PROPID_BORDER) ? flags | RE_BORDER : flags & ~RE_BORDER;
  int f = obj->finalProps.getPropInt(PROPID_COLOR_FACTOR, 255);
  // The clamp keeps the factor within a byte, so a property of 300 acts as 255 and not as 44. It
  // has to be set before the colours below, which are scaled by it.
  colorFactor = (uint8_t)(f < 0 ? 0 : f > 255 ? 255 : f);

  int st;
  if (obj->stProps.getPropEx(PROPID_BG_COLOR, st))
    bgColor = (uint32_t)st;
  else if (colorFactor == 0)
    bgColor = 0u;
  else
  {
    const char *s = obj->finalProps.getProp(PROPID_BG_COLOR);
    bgColor = s && s[0] == '#' ? factor_color(string_to_color(s + 1, nullptr), colorFactor) : 0u;
  }
  bgSaturate = read_saturate(obj, PROPID_BG_SATURATE);
  focusColor = read_color(obj, PROPID_FOCUS_COLOR, colorFactor, 0x64FF0000u);
  const uint32_t focusBits = OBJFLAG_FOCUSED | OBJFLAG_SELECT_BORDER;
  flags = (obj->stProps.stFlags & focusBits) == focusBits ? flags | RE_FOCUS_FRAME
                                                                 : flags & ~RE_FOCUS_FRAME;
  borderColor = read_color(obj, PROPID_BORDER_COLOR, colorFactor, 0xFF000000u);
  drawModes = (uint8_t)((drawModes & 0xF0) | getDrawTypeByPropRepeat(obj->finalProps.getProp(PROPID_BG_REPEAT)));
  // This may replace the picture held in bgPic, which is why the old ids were saved above for the
  // change test.
  bgBlend = (uint8_t)update_elem_texture(obj, PROPID_BG_IMG, PROPID_BG_SVG_SIZE, bgPic);

  flags &= ~(RE_BG_BLUR | RE_BG_BLUR_BW);
  if (is_yes(obj, PROPID_BG_BLUR))
    flags |= RE_BG_BLUR;
  if (is_yes(obj, PROPID_BG_BLUR_BW))
    flags |= RE_BG_BLUR | RE_BG_BLUR_BW;
  // renderBg() skips drawing when the colour is 0, so a blurred background without a colour is
  // given opaque white to make the blur show.
  if (bgColor.u == 0u && (flags & RE_BG_BLUR))
    bgColor = 0xFFFFFFFFu;

  return changed || flags != oldFlags || bgColor.u != oldBg || borderColor.u != oldBorder ||
         focusColor.u != oldFocus || bgSaturate != oldSat || drawModes != oldModes || bgBlend != oldBlend ||
         bgPic.texId != oldTex || bgPic.picId != oldPic || colorFactor != oldFactor;
}

bool RendElemBase::updatePos(const IPoint2 &origin, Object *obj, int offset_x, int offset_y)
{
  IPoint2 p = obj->calcObjPos(false, &origin);
  const int kind = (int)obj->stProps.getProp(PROPID_POSITION, 0);
  IPoint2 np;
  if (kind >= 4 && kind <= 6)
  {
    // Kinds 4 to 6 are placed relative to a recorded viewport: both axes for 4, only x for 5, only
    // y for 6. A clipping element's own record is the clip it set around itself, which moves with
    // it, so the parent's record is used instead.
    IRenderElem *ref = (flags & RE_CLIP) ? (obj->parent ? obj->parent->rendElem : nullptr) : this;
    if (!ref)
      np = p;
    else
    {
      IPoint2 v = ref->getViewPortLt();
      np = kind == 4 ? IPoint2(p.x + v.x, p.y + v.y)
                     : kind == 5 ? IPoint2(p.x + v.x, origin.y + p.y) : IPoint2(origin.x + p.x, p.y + v.y);
    }
  }
  else
    np = IPoint2(origin.x + p.x, origin.y + p.y);
  // An offset of -1 means "use the margin". Any other value replaces the margin, with negatives
  // held at 0: 12 moves the element by 12, and 0 or -5 by nothing.
  np.x += offset_x != -1 ? (offset_x > 0 ? offset_x : 0) : marginL;
  np.y += offset_y != -1 ? (offset_y > 0 ? offset_y : 0) : marginT;
  const bool changed = np.x != x || np.y != y;
  x = np.x, y = np.y;
  // Without a parent element, its own box stands in. renderBg() passes this rectangle to the blur
  // command, and changes to it alone are not reported as a move.
  const IRenderElem *pr = obj->parent && obj->parent->rendElem ? obj->parent->rendElem : this;
  parentPos = IPoint2(pr->x, pr->y);
  parentSize = IPoint2(pr->width, pr->height);
  return changed;
}

void RendElemBase::renderBg(int alpha)
{
  if (width == 0 || height == 0 || rendElemInvisibleInViewport(this, 64))
    return;
  const Point2 lt((float)x, (float)y), rb((float)(x + width), (float)(y + height));
  if (!(flags & RE_NO_BG))
  {
    IGuiRenderer *gui = gui_renderer();
    // Alpha is applied to the field itself for the length of the draw, so the original colour must
    // be put back afterwards or it would fade further with every frame.
    const E3DCOLOR keep = bgColor;
    if (alpha != 100)
    {
      gui->setAlphaBlend(1);
      if (bgColor.u)
        bgColor = scale_color(bgColor, alpha, 100);
    }
    if (bgColor.u)
    {
      Point2 tc0(0, 0), tc1(1, 1);
      if (bgPic.picId != -1)
        get_picture_tc(bgPic.picId, tc0, tc1);
      int tex = bgPic.texId;
      // The blur command over the parent's area goes first, then the blurred texture for this box
      // is fetched and takes the place of the element's own picture.
      if (flags & RE_BG_BLUR)
      {
        gui->execCommand((flags & RE_BG_BLUR_BW) ? GUI_CMD_BLUR_BW : GUI_CMD_BLUR,
          Point2((float)parentPos.x, (float)parentPos.y), Point2((float)parentSize.x, (float)parentSize.y));
        tex = (int)gui->execCommandImmediate(GUI_CMD_BLUR_TEX, lt, Point2((float)width, (float)height));
      }
      gui->setTexture(tex);
      gui->setColor(bgColor.u);
      gui->setAlphaBlend(bgBlend);
      const bool sat = bgSaturate != 1.f;
      if (sat)
        gui->setSaturation(bgSaturate);
      draw_rect(bgDrawMode(), lt, rb, bgPos, &tc0, &tc1, tcInsetRb, tcInsetLt, Point2((float)width, (float)height),
        bgPic.size, (ImgAlignType)bgAlign);
      // Blending and saturation are shared renderer state, so they are reset here; otherwise
      // whatever is drawn next would inherit them.
      gui->setAlphaBlend(1);
      if (sat)
        gui->clearColorMatrix();
    }
    bgColor = keep;
  }
  // The frames come last so that they lie over the background, and they are drawn even when the
  // background is switched off or its colour is 0.
  renderBorders(lt, rb);
}

void RendElemBase::renderBorders(const Point2 &lt, const Point2 &rb)
{
  if ((flags & RE_BORDER) && borderColor.u)
    draw_frame(lt, rb, borderOffset, borderColor);
  if ((flags & RE_FOCUS_FRAME) && focusColor.u)
    draw_frame(lt, rb, focusPadding, focusColor);
}
} // namespace vegui
