// The rotation element with a foreground picture over the content box, turned by an angle of its own.
#include <veGUI/reRotation.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <kernel/vestaAssert.h>

#include <math.h>

namespace vegui
{
static_assert(sizeof(RendElemRotationFg::RotFgBlendRec) == 52, "pblend reads 52-byte rotated foreground records");

using namespace re_internal;

RendElemRotationFg::~RendElemRotationFg() { free_texture(fgPic.texId, fgPic.picId); }

bool RendElemRotationFg::update(Object *obj)
{
  bool changed = RendElemRotation::update(obj);
  const uint32_t oldColor = fgColor;
  // The old values are copied first because update_elem_texture changes fgPic in place, and the
  // result is found by comparing old with new.
  const float oldSat = fgSaturate, oldAngle = fgAngle;
  const int oldModes = drawModes, oldBlend = fgBlend, oldTex = fgPic.texId, oldPic = fgPic.picId;

  fgColor = read_color(obj, PROPID_FG_COLOR, colorFactor, 0u);
  fgSaturate = read_saturate(obj, PROPID_FG_SATURATE);
  fgAngle = readAngle(obj, PROPID_FG_ROTATION);
  // The foreground mode sits in the high four bits; the low four are kept. With drawModes 0x31 and
  // a new mode of 2 the result is 0x21.
  drawModes = (uint8_t)((drawModes & 0x0F) | (getDrawTypeByPropRepeat(obj->finalProps.getProp(PROPID_FG_REPEAT)) << 4));
  fgBlend = 1;
  fgBlend = (uint8_t)update_elem_texture(obj, PROPID_FG_IMG, PROPID_FG_SVG_SIZE, fgPic);
  return changed || fgColor.u != oldColor || fgSaturate != oldSat || fgAngle != oldAngle || drawModes != oldModes ||
         fgBlend != oldBlend || fgPic.texId != oldTex || fgPic.picId != oldPic;
}

// Does nothing while the picture's size is unknown; onTexSizeChange repeats the calculation.
void RendElemRotationFg::calcFgInsets()
{
  Point2 sz;
  if (picture_size(fgPic, sz))
    calcMarginTex(sz, fgPos, fgTcInsetLt, fgTcInsetRb);
}

void RendElemRotationFg::calcFgTexData(Object *obj)
{
  // The offsets must be read before the insets, which are computed from fgPos.
  read_offsets(obj, PROPID_FG_POS, PROPID_FG_POS_LEFT, PROPID_FG_POS_TOP, PROPID_FG_POS_RIGHT, PROPID_FG_POS_BOTTOM,
    fgPos.left, fgPos.top, fgPos.right, fgPos.bottom);
  calcFgInsets();
}

void RendElemRotationFg::afterSizeRecalc(Object *obj)
{
  calcBgTexData(obj);
  calcFgTexData(obj);
}

void RendElemRotationFg::onTexSizeChange()
{
  RendElemBase::onTexSizeChange();
  calcFgInsets();
}

void RendElemRotationFg::renderFg(int alpha)
{
  if (width == 0 || height == 0)
    return;
  // The fade is written into fgColor itself and undone at the end. Without that it would build up
  // from frame to frame, 50% turning into 25%, and update would see a changed colour.
  const E3DCOLOR keep = fgColor;
  if (alpha != 100 && fgColor.u)
    fgColor = scale_color(fgColor, alpha, 100);
  if (fgColor.u)
  {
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
    float saved[2][3];
    // The pivot is the centre of the whole box, not of the content box the picture fills. With a
    // left padding of 20 and no other, the picture's centre lies 10 pixels right of the pivot and
    // circles it.
    beginRotation(fgAngle, saved);
    draw_rect(fgDrawMode(), Point2((float)(x + paddingL), (float)(y + paddingT)),
      Point2((float)(x + width - paddingR), (float)(y + height - paddingB)), fgPos, &tc0, &tc1, fgTcInsetRb,
      fgTcInsetLt, Point2((float)width, (float)height), fgPic.size, IMG_ALIGN_CENTER);
    endRotation(saved);
    // Blend mode and colour matrix are put back so that they do not leak into what is drawn next.
    gui->setAlphaBlend(1);
    if (sat)
      gui->clearColorMatrix();
  }
  fgColor = keep;
}

// Builds the larger record itself instead of calling the base, which would allocate only a
// RotBlendRec. delBlendBuffer and blendBuffers cast to this same type, so the three must change
// together.
void *RendElemRotationFg::getBlendBuffer()
{
  RotFgBlendRec *r = new RotFgBlendRec;
  fillTextRec(r->rot.text);
  r->rot.angle = angle;
  r->fgColor = fgColor.u;
  r->fgSaturate = fgSaturate;
  r->fgAngle = fgAngle;
  return r;
}

void RendElemRotationFg::delBlendBuffer(void *buf) { delete (RotFgBlendRec *)buf; }

void RendElemRotationFg::blendBuffers(Object *obj, void *begin_buf, void *end_buf, float t)
{
  VES_ASSERT(begin_buf);
  VES_ASSERT(end_buf);
  if (!begin_buf || !end_buf || !obj)
    return;
  const RotFgBlendRec &b = *(const RotFgBlendRec *)begin_buf, &e = *(const RotFgBlendRec *)end_buf;
  blendRotation(obj, b.rot, e.rot, t);
  uint32_t c = 0;
  // Each byte is blended apart, so no carry reaches its neighbour. From 200 to 101 at t = 0.5 the
  // step of -49.5 is cut to -49, giving 151.
  for (int sh = 0; sh < 32; sh += 8)
  {
    const int cb = (b.fgColor >> sh) & 0xFF, ce = (e.fgColor >> sh) & 0xFF;
    c |= ((uint32_t)(cb + (int)truncf(t * (float)(ce - cb))) & 0xFFu) << sh;
  }
  fgColor = c;
  fgSaturate = (1.f - t) * b.fgSaturate + t * e.fgSaturate;
  fgAngle = b.fgAngle + (e.fgAngle - b.fgAngle) * t;
  // The blended values go into stProps, where the reads in update look first; otherwise the next
  // update would return to the final properties.
  obj->stProps.setProp(PROPID_FG_COLOR, (int64_t)(int32_t)fgColor.u);
  obj->stProps.setProp(PROPID_FG_SATURATE, pack_float_prop(fgSaturate));
  obj->stProps.setProp(PROPID_FG_ROTATION, pack_float_prop(fgAngle));
}
} // namespace vegui
