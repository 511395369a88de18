// The rotation element: background and caption drawn under a rotation about the box centre, and a hit test
// that turns the point back before testing it against the unturned box.
#include <veGUI/reRotation.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <kernel/vestaAssert.h>

#include <math.h>
#include <stdlib.h>

namespace vegui
{
static_assert(sizeof(RendElemRotation::RotBlendRec) == 40, "pblend reads 40-byte rotation records");

using namespace re_internal;

// Returns radians. A float in stProps, such as the one blendRotation stores, wins and is taken as
// radians already; the final property is text in degrees, so "450" becomes 90 degrees, about
// 1.571.
float RendElemRotation::readAngle(Object *obj, int pid)
{
  int raw;
  float v;
  if (obj->stProps.getPropEx(pid, raw) && (uint32_t)raw != 0xFFFFFFFFu && obj->stProps.getPropFloatEx(pid, v))
    return v;
  const char *s = obj->finalProps.getProp(pid);
  if (!s)
    return 0.f;
  return (float)(fmod(strtod(s, nullptr), 360.0) * M_PI / 180.0);
}

// Saves the view matrix before turning it about the box centre. Each call needs its endRotation,
// or whatever is drawn next would be turned too.
void RendElemRotation::beginRotation(float a, float saved[2][3])
{
  IGuiRenderer *gui = gui_renderer();
  gui->getViewTm(saved, false);
  gui->setRotViewTm((float)(x + width / 2), (float)(y + height / 2), a, 0.f, true);
}

void RendElemRotation::endRotation(const float saved[2][3]) { gui_renderer()->setViewTm(saved); }

bool RendElemRotation::update(Object *obj)
{
  bool changed = RendElemText::update(obj);
  const float a = readAngle(obj, PROPID_BG_ROTATION);
  changed |= a != angle;
  angle = a;
  return changed;
}

void RendElemRotation::renderBg(int alpha)
{
  if (width == 0 || height == 0)
    return;
  float saved[2][3];
  beginRotation(angle, saved);
  RendElemText::renderBg(alpha);
  endRotation(saved);
}

void RendElemRotation::renderText(int alpha)
{
  uint32_t tc = textColor;
  if (alpha != 100 && tc)
    tc = scale_color(tc, alpha, 100);
  if (!tc)
    return;
  float saved[2][3];
  beginRotation(angle, saved);
  RendElemText::renderText(alpha);
  endRotation(saved);
}

// The viewport test is a quick rejection in screen space. Then the offset from the centre is
// turned by -angle: for a 100 x 20 box at the origin turned by 90 degrees, the point (50, 50) has
// the offset (0, 40), which turns back to (40, 0) and lands at (90, 10), inside.
bool RendElemRotation::pointInObj(int px, int py)
{
  if (px < vpLt[0] || py < vpLt[1] || px > vpRb[0] || py > vpRb[1])
    return false;
  const float dx = (float)(px - (x + width / 2)), dy = (float)(py - (y + height / 2));
  const float s = sinf(-angle), c = cosf(-angle);
  const float rx = dx * c - dy * s, ry = dx * s + dy * c;
  const int u = width / 2 + (int)truncf(rx), v = height / 2 + (int)truncf(ry);
  return u >= 0 && u < width && v >= 0 && v < height;
}

// The caller owns the record and must return it to delBlendBuffer of the same class, which casts
// it back to this type.
void *RendElemRotation::getBlendBuffer()
{
  RotBlendRec *r = new RotBlendRec;
  fillTextRec(r->text);
  r->angle = angle;
  return r;
}

void RendElemRotation::delBlendBuffer(void *buf) { delete (RotBlendRec *)buf; }

void RendElemRotation::blendRotation(Object *obj, const RotBlendRec &b, const RotBlendRec &e, float t)
{
  blendText(obj, b.text, e.text, t);
  // Plain interpolation, not the shorter way round: from 350 to 10 degrees the middle is 180.
  angle = b.angle + (e.angle - b.angle) * t;
  // Stored so that readAngle finds the blended angle at the next update.
  obj->stProps.setProp(PROPID_BG_ROTATION, pack_float_prop(angle));
}

void RendElemRotation::blendBuffers(Object *obj, void *begin_buf, void *end_buf, float t)
{
  VES_ASSERT(begin_buf);
  VES_ASSERT(end_buf);
  if (!begin_buf || !end_buf || !obj)
    return;
  blendRotation(obj, *(const RotBlendRec *)begin_buf, *(const RotBlendRec *)end_buf, t);
}
} // namespace vegui
