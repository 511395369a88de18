// The sector element. Each quadrant of the box is drawn on its own: a whole quadrant as one rectangle, a part
// of one as a quad from the centre (a triangle when the quadrant's corner is not swept). Texture coordinates
// are cut the same way, so the picture stays where a full draw would put it.
#include <veGUI/reSector.h>
#include "reInternal.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>

#include <math.h>

namespace vegui
{
using namespace re_internal;

// Turns clock degrees, 0 at the top, into angles with 0 at the right, growing clockwise. 450
// becomes 360 and then 0. Exactly 270 is kept, so 0 to 360 becomes -90 to 270, the full circle.
// The 64-bit type keeps the subtraction from overflowing.
int16_t RendElemSector::internalAngle(int clock_deg)
{
  // The same as subtracting or adding 360 until the angle lies in -90 .. 270, without the loop.
  int64_t a = (int64_t)clock_deg - 90;
  if (a > 270)
    a -= ((a - 270 + 359) / 360) * 360;
  else if (a < -90)
    a += ((-90 - a + 359) / 360) * 360;
  return (int16_t)a;
}

bool RendElemSector::update(Object *obj)
{
  bool changed = RendElemBase::update(obj);
  // With neither property set both angles become 180, and no quadrant is drawn.
  const int16_t a1 = internalAngle(obj->finalProps.getPropInt(PROPID_ANGLE_1, -90));
  const int16_t a2 = internalAngle(obj->finalProps.getPropInt(PROPID_ANGLE_2, -90));
  changed |= a1 != startAngle || a2 != endAngle;
  startAngle = a1, endAngle = a2;
  return changed;
}

// Finds where the ray at angle a leaves the box, with t as its tangent. Offsets scale with the box
// sides, so 45 degrees hits the corner whatever the proportions: a 200 x 100 box at the origin
// gives (200, 100). The same formula on texture coordinates keeps picture and shape in step. Above
// 270, out is left untouched.
void RendElemSector::calcQuadPoint(short a, double t, const Point2 &c, const Point2 &lt, const Point2 &s, Point2 &out)
{
  if (a > 270)
    return;
  if (a >= -45 && a < 45)
    out = Point2(lt.x + s.x, (float)(c.y + t * s.y / 2));
  else if (a >= 45 && a < 135)
    out = Point2((float)(c.x + s.x / (2 * t)), lt.y + s.y);
  else if (a >= 135 && a < 225)
    out = Point2(lt.x, (float)(c.y - t * s.y / 2));
  else
    out = Point2((float)(c.x - s.x / (2 * t)), lt.y);
}

// At 90 degrees the rounded pi gives a huge but finite tangent, so the division in calcQuadPoint
// lands practically on the centre line.
static double tan_deg(int a) { return tan(a * M_PI / 180.0); }

void RendElemSector::drawPiece(int q, short from, short to, const Point2 &tc, const Point2 &c, const Point2 &tlt,
  const Point2 &ts)
{
  // q runs from 1 here: quadrant 1 spans -90 to 0, and diag, -45, is the direction of its corner.
  const short low = (short)(-90 + (q - 1) * 90), high = (short)(low + 90), diag = (short)(low + 45);
  if (from > high && to > high)
    return;
  const Point2 lt((float)x, (float)y), sz((float)width, (float)height);
  // The quadrant's corner: upper right, lower right, lower left, upper left.
  const bool right = q == 1 || q == 2, bottom = q == 2 || q == 3;
  const Point2 k(right ? lt.x + sz.x : lt.x, bottom ? lt.y + sz.y : lt.y);
  const Point2 tk(right ? tlt.x + ts.x : tlt.x, bottom ? tlt.y + ts.y : tlt.y);
  IGuiRenderer *gui = gui_renderer();
  if (from <= low && to >= high)
  {
    // Centre and corner swap sides from quadrant to quadrant, so they are sorted into left-top and
    // right-bottom first.
    gui->renderRectT(fminf(c.x, k.x), fminf(c.y, k.y), fmaxf(c.x, k.x), fmaxf(c.y, k.y),
      Point2(fminf(tc.x, tk.x), fminf(tc.y, tk.y)), Point2(fmaxf(tc.x, tk.x), fmaxf(tc.y, tk.y)));
    return;
  }
  const short f = from < low ? low : from, e = to > high ? high : to;
  const double tf = tan_deg(f), te = tan_deg(e);
  Point2 pf, pe, tpf, tpe;
  calcQuadPoint(f, tf, c, lt, sz, pf);
  calcQuadPoint(e, te, c, lt, sz, pe);
  calcQuadPoint(f, tf, tc, tlt, ts, tpf);
  calcQuadPoint(e, te, tc, tlt, ts, tpe);
  // Strict comparisons: when the sweep starts or ends on the diagonal, pf or pe is the corner
  // already. In quadrant 1, -60 to 0 includes the corner, while -90 to -60 repeats pe and becomes
  // a triangle.
  const bool corner = from < diag && diag < to;
  gui->renderQuad(c, pf, corner ? k : pe, pe, tc, tpf, corner ? tk : tpe, tpe);
}

void RendElemSector::drawSector1(short from, short to, const Point2 &tc, const Point2 &c, const Point2 &tlt,
  const Point2 &ts)
{
  drawPiece(1, from, to, tc, c, tlt, ts);
}
void RendElemSector::drawSector2(short from, short to, const Point2 &tc, const Point2 &c, const Point2 &tlt,
  const Point2 &ts)
{
  drawPiece(2, from, to, tc, c, tlt, ts);
}
void RendElemSector::drawSector3(short from, short to, const Point2 &tc, const Point2 &c, const Point2 &tlt,
  const Point2 &ts)
{
  drawPiece(3, from, to, tc, c, tlt, ts);
}
void RendElemSector::drawSector4(short from, short to, const Point2 &tc, const Point2 &c, const Point2 &tlt,
  const Point2 &ts)
{
  drawPiece(4, from, to, tc, c, tlt, ts);
}

// q counts from 0 here, one less than the number drawPiece gets.
void RendElemSector::quadrant(int q, short from, short to, const Point2 &tc, const Point2 &c, const Point2 &tlt,
  const Point2 &ts)
{
  switch (q)
  {
    case 0: drawSector1(from, to, tc, c, tlt, ts); break;
    case 1: drawSector2(from, to, tc, c, tlt, ts); break;
    case 2: drawSector3(from, to, tc, c, tlt, ts); break;
    default: drawSector4(from, to, tc, c, tlt, ts); break;
  }
}

void RendElemSector::renderBg(int alpha)
{
  if (width == 0 || height == 0)
    return;
  const Point2 lt((float)x, (float)y), rb((float)(x + width), (float)(y + height));
  if (flags & RE_NO_BG)
  {
    renderBorders(lt, rb);
    return;
  }
  IGuiRenderer *gui = gui_renderer();
  // bgColor holds the faded colour only during the drawing and is restored below, so the fade does
  // not add up over frames.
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
    gui->setColor(bgColor.u);
    gui->setTexture(bgPic.texId);
    gui->setAlphaBlend(bgBlend);
    const bool sat = bgSaturate != 1.f;
    if (sat)
      gui->setSaturation(bgSaturate);
    // Only -90 to 270 differs by 360.
    if (endAngle - startAngle == 360)
      gui->renderRectT(lt.x, lt.y, rb.x, rb.y, tc0, tc1);
    else
    {
      const Point2 c((float)(x + width / 2), (float)(y + height / 2));
      const Point2 ts(tc1.x - tc0.x, tc1.y - tc0.y), tc(tc0.x + ts.x / 2, tc0.y + ts.y / 2);
      const short s = startAngle, e = endAngle;
      for (int q = 0; q < 4; q++)
      {
        const short low = (short)(-90 + q * 90), high = (short)(low + 90);
        if (s <= e)
        {
          // A sweep from -30 to 100 is cut into -30 to 0, 0 to 90 and 90 to 100.
          if (s < high && e > low)
            quadrant(q, s > low ? s : low, e < high ? e : high, tc, c, tc0, ts);
        }
        else
        {
          // Through 12 o'clock: [start, 270] and [-90, end].
          if (e > low)
            quadrant(q, low, e < high ? e : high, tc, c, tc0, ts);
          // Not an else: one quadrant can hold both ends. With start -10 and end -80 the first
          // quadrant draws -90 to -80 and then -10 to 0.
          if (s < high)
            quadrant(q, s > low ? s : low, high, tc, c, tc0, ts);
        }
      }
    }
    gui->setAlphaBlend(1);
    if (sat)
      gui->clearColorMatrix();
  }
  bgColor = keep;
  // The borders come last, on top of the sector, and follow the full box whatever the angles.
  renderBorders(lt, rb);
}
} // namespace vegui
