// GUI vertices, the 2D view transform and viewports.
#include <gui/ves_stdGuiRender.h>

#include <kernel/vestaLog.h>

#include <math.h>
#include <string.h>

namespace StdGuiRender
{
// Each entry takes 4 bytes, so the four add up to a 16-byte vertex. The order is the memory
// layout, and taking just the first three gives a 12-byte vertex without the mode pair.
const CompiledShaderChannelId stdgui_channels[STDGUI_CHANNEL_COUNT] = {
  {0x60000, 0, 0}, // x, y: two int16
  {0x40000, 2, 0}, // colour
  {0x60000, 3, 0}, // u, v
  {0x60000, 3, 1}, // texture mode pair
};

// Smallest determinant that still has a usable inverse (the float 3.99999987e-19).
static constexpr float MIN_DET = 4e-19f;

// Rounds down rather than toward zero, so -0.25 becomes -1, then saturates: 40000 is stored as
// 32767 instead of wrapping to the other side of the screen.
static int16_t clamp_pos(float v)
{
  // fmaxf/fminf take NaN to the lower bound instead of passing it to the integer conversion.
  return (int16_t)fminf(fmaxf(floorf(v), -32768.f), 32767.f);
}

static int16_t wrap_tc(float v)
{
  // 4096 steps make one texture unit and the added half rounds to the nearest step, so 1.0 is
  // stored as 4096.
  float f = floorf(v * 4096.f + 0.5f);
  // Wrap into 16 bits like a plain integer store; values no integer can hold store 0.
  int64_t i = (f > -9.2e18f && f < 9.2e18f) ? (int64_t)f : 0;
  // Going through the unsigned types keeps the low 16 bits: 8.0 gives 32768, which is stored as
  // -32768.
  return (int16_t)(uint16_t)(uint64_t)i;
}

void GuiVertex::setPos(const GuiVertexTransform &t, float x, float y)
{
  // The matrix yields quarter pixels. With unit axes and an offset of 0.5, x = 10 gives 40.5,
  // which is floored to 40.
  const float sx = t.vtm[0][0] * x + t.vtm[0][1] * y + t.vtm[0][2];
  const float sy = t.vtm[1][0] * x + t.vtm[1][1] * y + t.vtm[1][2];
  px = clamp_pos(sx);
  py = clamp_pos(sy);
}

void GuiVertex::setTc0(float u, float v)
{
  tc0u = wrap_tc(u);
  tc0v = wrap_tc(v);
}

void GuiVertexTransform::resetViewTm() { memcpy(vtm, init_vtm, sizeof(vtm)); }

// The matrix must already be in quarter-pixel units, as nothing is scaled here. The size is taken
// from vtm because the parameter m is only a pointer to its first row.
void GuiVertexTransform::setViewTm(const float m[2][3]) { memcpy(vtm, m, sizeof(vtm)); }

void GuiVertexTransform::setViewTm(Point2 ax, Point2 ay, Point2 origin)
{
  vtm[0][0] = 4.f * ax.x;
  vtm[0][1] = 4.f * ay.x;
  vtm[0][2] = origin.x + 0.5f;
  vtm[1][0] = 4.f * ax.y;
  vtm[1][1] = 4.f * ay.y;
  vtm[1][2] = origin.y + 0.5f;
}

// vtm = vtm * [[ax.x, ay.x, o.x], [ax.y, ay.y, o.y], [0, 0, 1]]
static void post_multiply(float vtm[2][3], const float r[2][3])
{
  for (int row = 0; row < 2; row++)
  {
    // The row is overwritten in place, so its old values are read first.
    const float a = vtm[row][0], b = vtm[row][1], c = vtm[row][2];
    vtm[row][0] = a * r[0][0] + b * r[1][0];
    vtm[row][1] = a * r[0][1] + b * r[1][1];
    vtm[row][2] = a * r[0][2] + b * r[1][2] + c;
  }
}

// The new transform acts on a point before the one already stored. It is given in pixels, since
// vtm already holds the factor 4.
void GuiVertexTransform::addViewTm(Point2 ax, Point2 ay, Point2 origin)
{
  const float r[2][3] = {{ax.x, ay.x, origin.x}, {ax.y, ay.y, origin.y}};
  post_multiply(vtm, r);
}

void GuiVertexTransform::getViewTm(float out[2][3], bool in_pixels) const
{
  memcpy(out, vtm, sizeof(vtm));
  if (!in_pixels)
    return;
  for (int row = 0; row < 2; row++)
  {
    // Undoes the factor 4 and the half-unit bias: an offset of 40.5 comes back as 10 pixels.
    out[row][0] *= 0.25f;
    out[row][1] *= 0.25f;
    out[row][2] = (out[row][2] - 0.5f) * 0.25f;
  }
}

void GuiVertexTransform::setRotViewTm(Color4 &inv_rot, float cx, float cy, float angle, float skew_angle, bool add)
{
  const float c1 = cosf(angle), s1 = sinf(angle);
  const float c2 = cosf(angle + skew_angle), s2 = sinf(angle + skew_angle);
  // This is the determinant of [[c1, -s2], [s1, c2]] and equals cos(skew_angle). inv_rot receives
  // the inverse in the order m00, m11, m01, m10, or zeros when there is none.
  const float det = c1 * c2 + s1 * s2;
  if (fabsf(det) > MIN_DET)
    inv_rot = Color4(c2 / det, c1 / det, s2 / det, -s1 / det);
  else
    inv_rot = Color4(0, 0, 0, 0);

  if (!add)
  {
    vtm[0][0] = 4.f * c1;
    vtm[0][1] = -4.f * s2;
    vtm[0][2] = 4.f * cx + 4.f * s2 * cy + 0.5f - 4.f * c1 * cx;
    vtm[1][0] = 4.f * s1;
    vtm[1][1] = 4.f * c2;
    vtm[1][2] = 4.f * cy + 0.5f - 4.f * s1 * cx - 4.f * c2 * cy;
    return;
  }
  // The offset keeps (cx, cy) fixed under the rotation. Scale and bias are left out here because
  // vtm supplies them.
  const float r[2][3] = {{c1, -s2, cx + s2 * cy - c1 * cx}, {s1, c2, cy - c2 * cy - s1 * cx}};
  post_multiply(vtm, r);
}

// A singular matrix gives all zeros. The arrays must be distinct: in[0][0] is still read after
// out[0][0] has been written.
void GuiVertexTransform::inverseViewTm(float out[2][3], const float in[2][3])
{
  const long double det = (long double)in[1][1] * in[0][0] - (long double)in[0][1] * in[1][0];
  const long double c = fabsl(det) > (long double)MIN_DET ? 1.0L / det : 0.0L;
  out[0][0] = (float)(in[1][1] * c);
  out[0][1] = (float)(-in[0][1] * c);
  out[0][2] = (float)(c * ((long double)in[0][1] * in[1][2] - (long double)in[1][1] * in[0][2]));
  out[1][0] = (float)(-in[1][0] * c);
  out[1][1] = (float)(in[0][0] * c);
  out[1][2] = (float)(c * ((long double)in[1][0] * in[0][2] - (long double)in[0][0] * in[1][2]));
  if (c == 0.0L) // no -0 or NaN from infinite inputs times zero
    memset(out, 0, sizeof(float) * 6);
}

void GuiViewPort::normalize()
{
  if (leftTop.x > rightBottom.x)
  {
    const float t = leftTop.x;
    leftTop.x = rightBottom.x;
    rightBottom.x = t;
  }
  if (leftTop.y > rightBottom.y)
  {
    const float t = leftTop.y;
    leftTop.y = rightBottom.y;
    rightBottom.y = t;
  }
}

// Tests the bounding box of the four points, so a rotated quad can pass when only its box reaches
// the viewport. Touching edges count as visible.
bool GuiViewPort::isVisible(Point2 p0, Point2 p1, Point2 p2, Point2 p3) const
{
  const float minx = fminf(fminf(p0.x, p1.x), fminf(p2.x, p3.x));
  const float maxx = fmaxf(fmaxf(p0.x, p1.x), fmaxf(p2.x, p3.x));
  const float miny = fminf(fminf(p0.y, p1.y), fminf(p2.y, p3.y));
  const float maxy = fmaxf(fmaxf(p0.y, p1.y), fmaxf(p2.y, p3.y));
  return maxx >= leftTop.x && maxy >= leftTop.y && minx <= rightBottom.x && miny <= rightBottom.y;
}

void GuiViewPort::clipView(GuiViewPort &b) const
{
  b.normalize();
  // Touching edges pass this test but leave no area: 0..10 against 10..20 gives 10..10, fails the
  // strict test below and ends as a null view.
  if (!isNull && leftTop.x <= b.rightBottom.x && b.rightBottom.y >= leftTop.y && b.leftTop.x <= rightBottom.x &&
      b.leftTop.y <= rightBottom.y)
  {
    b.leftTop = Point2(fmaxf(leftTop.x, b.leftTop.x), fmaxf(leftTop.y, b.leftTop.y));
    b.rightBottom = Point2(fminf(rightBottom.x, b.rightBottom.x), fminf(rightBottom.y, b.rightBottom.y));
    if (b.leftTop.x < b.rightBottom.x && b.leftTop.y < b.rightBottom.y)
    {
      b.isNull = false;
      return;
    }
  }
  b.leftTop = Point2(0, 0);
  b.rightBottom = Point2(0, 0);
  b.isNull = true;
}

void GuiViewPort::dump(const char *name) const
{
  if (name)
    debug("%s: (%.4f %.4f)-(%.4f %.4f)", name, leftTop.x, leftTop.y, rightBottom.x, rightBottom.y);
  else
    debug("view(%.4f %.4f)-(%.4f %.4f)", leftTop.x, leftTop.y, rightBottom.x, rightBottom.y);
}
} // namespace StdGuiRender
