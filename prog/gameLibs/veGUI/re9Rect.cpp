// The nine-box frame: a caption with one foreground picture over the whole box, always centred, and the
// drop-down selector's header built on it.
#include <veGUI/stdRendElemsExt.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/rendElemTex.h>
#include <kernel/vestaAssert.h>

namespace vegui
{
using namespace re_internal;

// Foreground state passes through three stages: update() reads colour, saturation, draw mode and
// picture from the object, afterSizeRecalc() reads the offsets and turns them into texture insets,
// and renderFg() draws from these cached fields. For state transitions, getBlendBuffer() saves the
// blendable fields in a record, and blendBuffers() writes the mix of two records to the element
// and also to the object's state. The combo element keeps a second picture and colour beside the
// caption's data. Each destructor here releases the picture its own class holds.
RendElem9BlockRect::~RendElem9BlockRect() { free_texture(fgPic.texId, fgPic.picId); }

bool RendElem9BlockRect::update(Object *obj)
{
  bool changed = RendElemText::update(obj);
  const uint32_t oldColor = fgColor;
  const float oldSat = fgSaturate;
  const int oldModes = drawModes, oldBlend = fgBlend, oldTex = fgPic.texId, oldPic = fgPic.picId;

  fgColor = read_color(obj, PROPID_FG_COLOR, colorFactor, 0u);
  fgSaturate = read_saturate(obj, PROPID_FG_SATURATE);
  // One byte holds both modes, the background's in the low four bits and the foreground's in the
  // high four, so each side must mask out only its own half. The keyword "repeat" is mode 3 and is
  // stored here as 0x30.
  drawModes = (uint8_t)((drawModes & 0x0F) | (getDrawTypeByPropRepeat(obj->finalProps.getProp(PROPID_FG_REPEAT)) << 4));
  fgBlend = update_elem_texture(obj, PROPID_FG_IMG, PROPID_FG_SVG_SIZE, fgPic);
  return changed || fgColor.u != oldColor || fgSaturate != oldSat || drawModes != oldModes || fgBlend != oldBlend ||
         fgPic.texId != oldTex || fgPic.picId != oldPic;
}

void RendElem9BlockRect::afterSizeRecalc(Object *obj)
{
  calcBgTexData(obj);
  calcFgTexData(obj);
}

// While the picture manager does not know the size yet, the insets stay as they were.
void RendElem9BlockRect::calcFgInsets()
{
  Point2 sz;
  if (picture_size(fgPic, sz))
    calcMarginTex(sz, fgPos, fgTcInsetLt, fgTcInsetRb);
}

void RendElem9BlockRect::calcFgTexData(Object *obj)
{
  read_offsets(obj, PROPID_FG_POS, PROPID_FG_POS_LEFT, PROPID_FG_POS_TOP, PROPID_FG_POS_RIGHT, PROPID_FG_POS_BOTTOM,
    fgPos.left, fgPos.top, fgPos.right, fgPos.bottom);
  calcFgInsets();
}

// Insets are offsets divided by the picture size, so a new size makes both sets stale. The offsets
// themselves still hold and are not read again.
void RendElem9BlockRect::onTexSizeChange()
{
  RendElemBase::onTexSizeChange();
  calcFgInsets();
}

void RendElem9BlockRect::renderFg(int alpha)
{
  if (width == 0 || height == 0 || rendElemInvisibleInViewport(this, 64))
    return;
  const E3DCOLOR keep = fgColor;
  if (alpha != 100 && fgColor.u)
    fgColor = scale_color(fgColor, alpha, 100);
  if (!fgColor.u)
  {
    // The scaled colour must not outlive the draw. A faint 0x01010101 at alpha 50 scales to 0, and
    // without this restore the element would stay invisible at later draws with full alpha.
    fgColor = keep;
    return;
  }
  Point2 tc0(0, 0), tc1(1, 1);
  if (fgPic.picId != -1)
    get_picture_tc(fgPic.picId, tc0, tc1);
  IGuiRenderer *gui = gui_renderer();
  gui->setTexture(fgPic.texId);
  gui->setColor(fgColor.u);
  gui->setAlphaBlend(fgBlend);
  const bool sat = fgSaturate != 1.f;
  if (sat)
    gui->setSaturation(fgSaturate);
  draw_rect(fgDrawMode(), Point2((float)x, (float)y), Point2((float)(x + width), (float)(y + height)), fgPos, &tc0,
    &tc1, fgTcInsetRb, fgTcInsetLt, Point2((float)width, (float)height), fgPic.size, IMG_ALIGN_CENTER);
  gui->setAlphaBlend(1);
  if (sat)
    gui->clearColorMatrix();
  fgColor = keep;
}

void *RendElem9BlockRect::getBlendBuffer()
{
  // The record travels as a void pointer, so delBlendBuffer() and blendBuffers() have to cast it
  // back to exactly this type.
  RendElemBaseFg::FgBlendRec *r = new RendElemBaseFg::FgBlendRec;
  fillTextRec(r->text);
  r->fgColor = fgColor.u;
  r->fgSaturate = fgSaturate;
  return r;
}

void RendElem9BlockRect::delBlendBuffer(void *buf) { delete (RendElemBaseFg::FgBlendRec *)buf; }

void RendElem9BlockRect::blendBuffers(Object *obj, void *begin_buf, void *end_buf, float t)
{
  VES_ASSERT(begin_buf);
  VES_ASSERT(end_buf);
  if (!begin_buf || !end_buf || !obj)
    return;
  const RendElemBaseFg::FgBlendRec &b = *(const RendElemBaseFg::FgBlendRec *)begin_buf,
                                   &e = *(const RendElemBaseFg::FgBlendRec *)end_buf;
  blendText(obj, b.text, e.text, t);
  fgColor = blend_color(b.fgColor, e.fgColor, t);
  fgSaturate = (1.f - t) * b.fgSaturate + t * e.fgSaturate;
  // Storing the mix in the object's state makes it win over the property text at the next
  // update(), because read_color() looks at the state first.
  obj->stProps.setProp(PROPID_FG_COLOR, (int64_t)(int32_t)fgColor.u);
  obj->stProps.setProp(PROPID_FG_SATURATE, pack_float_prop(fgSaturate));
}

RendElemCombo::~RendElemCombo() { free_texture(fgPic2.texId, fgPic2.picId); }

bool RendElemCombo::updateData(Object *obj)
{
  bool changed = RendElemText::updateData(obj);
  const uint32_t c = read_color(obj, PROPID_FG_COLOR, colorFactor, 0u);
  if (c != fgColor2.u)
  {
    fgColor2 = c;
    changed = true;
  }
  int blend = 1;
  changed |= update_texture(obj, PROPID_FG_IMG, PROPID_FG_SVG_SIZE, fgPic2, &blend);
  return changed;
}
} // namespace vegui
