// Basic GUI primitives: one quad each (frames four boxes), written straight into the local quad cache.
#include "guiRenderCache.h"

#include <math.h>
#include <algorithm>
#include <utility>

namespace StdGuiRender
{
// Thicknesses, widths and coordinate differences smaller than this count as zero. The bound is
// absolute: near 1000 neighbouring floats are already about 6e-5 apart, so there the test holds
// only for equal values.
static constexpr float EPS = 1.1920929e-7f; // 2^-23

// Corners in stored order: top-left, top-right, bottom-right, bottom-left.
void GuiContext::putQuad(const Point2 p[4], const Point2 tc[4], const E3DCOLOR *colors)
{
  // The request is for one quad, which is four vertices, so the loop fills v[0] to v[3]. When no
  // space is handed out, the quad is dropped without a message.
  GuiVertex *v = qCacheAllocT<GuiVertex>(1);
  if (!v) return;
  for (int i = 0; i < 4; i++)
  {
    v[i].setPos(vtm, p[i]);
    v[i].color = colors ? colors[i] : color;
    v[i].setTc0(tc[i]);
    // The texture mode is copied into the vertices as they are written. A later change of mode
    // does not reach quads already in the cache.
    v[i].tc1u = texMode[0];
    v[i].tc1v = texMode[1];
  }
}

void GuiContext::render_quad(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1, Point2 t2, Point2 t3)
{
  if (!vpBoxIsVisible(p0, p1, p2, p3)) return;
  // Callers pass the corners as top-left, bottom-left, bottom-right, top-right, while putQuad
  // stores them the other way round, so entries 1 and 3 trade places. Positions and texture
  // coordinates must be swapped alike, or the texture would be flipped across the diagonal.
  const Point2 p[4] = {p0, p3, p2, p1}, t[4] = {t0, t3, t2, t1};
  putQuad(p, t, nullptr);
}

void GuiContext::render_quad_color(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1, Point2 t2, Point2 t3,
                                   E3DCOLOR c0, E3DCOLOR c1, E3DCOLOR c2, E3DCOLOR c3)
{
  if (!vpBoxIsVisible(p0, p1, p2, p3)) return;
  const Point2 p[4] = {p0, p3, p2, p1}, t[4] = {t0, t3, t2, t1};
  // The colours follow the same swap, so c1 stays with p1.
  const E3DCOLOR c[4] = {c0, c3, c2, c1};
  putQuad(p, t, c);
}

void GuiContext::render_quad_t(Point2 p0, Point2 p1, Point2 p2, Point2 p3, Point2 t0, Point2 t1)
{
  if (!vpBoxIsVisible(p0, p1, p2, p3)) return;
  const Point2 p[4] = {p0, p3, p2, p1};
  // t0 belongs to p0 and t1 to the opposite corner p2; the other two are mixed from them. With t0
  // (0,0) and t1 (1,1), p3 gets (1,0) and p1 gets (0,1).
  const Point2 t[4] = {Point2(t0.x, t0.y), Point2(t1.x, t0.y), Point2(t1.x, t1.y), Point2(t0.x, t1.y)};
  putQuad(p, t, nullptr);
}

void GuiContext::render_box(float x0, float y0, float x1, float y1)
{
  const float l = std::min(x0, x1), r = std::max(x0, x1), t = std::min(y0, y1), b = std::max(y0, y1);
  if (!vpRectIsVisible(l, t, r, b)) return;
  // Reached only by a visible box, so a box out of view leaves the texture selection alone. A
  // drawn box does not put the former selection back.
  set_textures(-1, -1, false);
  const Point2 p[4] = {Point2(l, t), Point2(r, t), Point2(r, b), Point2(l, b)};
  const Point2 tc[4] = {Point2(0, 0), Point2(0, 0), Point2(0, 0), Point2(0, 0)};
  putQuad(p, tc, nullptr);
}

void GuiContext::render_frame(float x0, float y0, float x1, float y1, float t)
{
  // A negative thickness passes. As render_box sorts its corners, the strips then lie outside the
  // rectangle.
  if (fabsf(t) < EPS) return;
  // Top and bottom take the full width and the sides only the height between them, so a
  // translucent colour is not laid twice on the corners. For 0,0 to 100,50 with t 2, the sides run
  // from y 2 to 48.
  render_box(x0, y0, x1, y0 + t);
  render_box(x0, y1 - t, x1, y1);
  render_box(x0, y0 + t, x0 + t, y1 - t);
  render_box(x1 - t, y0 + t, x1, y1 - t);
}

void GuiContext::solid_frame(float x0, float y0, float x1, float y1, float t, E3DCOLOR background, E3DCOLOR frame)
{
  // The background covers only what the frame leaves free across the width. From x 0 to 10 with t
  // 5 the test is 5 > 5, and no background is drawn.
  if (x1 - t > x0 + t)
  {
    set_color(background);
    render_box(x0 + t, y0 + t, x1 - t, y1 - t);
  }
  if (t > 0)
  {
    // The colour set here remains the current one after the call.
    set_color(frame);
    render_frame(x0, y0, x1, y1, t);
  }
}

void GuiContext::draw_line(float x0, float y0, float x1, float y1, float w)
{
  if (fabsf(w) < EPS) return;
  const float h = w / 2;
  // Upright and level lines become plain boxes, widened by half the thickness to either side.
  if (fabsf(x0 - x1) < EPS) return render_box(x0 - h, y0, x0 + h, y1);
  if (fabsf(y0 - y1) < EPS) return render_box(x0, y0 - h, x1, y0 + h);
  // render_quad keeps whatever texture is selected, unlike render_box, so it is dropped here.
  set_textures(-1, -1, false);
  const float d = (x1 - x0) * (x1 - x0) + (y0 - y1) * (y0 - y1);
  float ox = 0, oy = 0;
  if (d > 1.5999999e-37f)
  {
    const float k = h / sqrtf(d);
    // The offset is the line's direction turned by a right angle and scaled to half the width. For
    // (0,0) to (30,40) with w 10, h is 5, k is 0.1 and the offset is (-4,3), of length 5.
    ox = (y0 - y1) * k, oy = (x1 - x0) * k;
  }
  render_quad(Point2(x0 - ox, y0 - oy), Point2(x1 - ox, y1 - oy), Point2(x1 + ox, y1 + oy), Point2(x0 + ox, y0 + oy), Point2(0, 0),
              Point2(0, 1), Point2(1, 1), Point2(1, 0));
}

void GuiContext::render_rect(float x0, float y0, float x1, float y1, Point2 o, Point2 du, Point2 dv)
{
  if (state.params.texId == -1) return render_box(x0, y0, x1, y1);
  // Factors follow the rectangle as given, so one given right-to-left shows the texture mirrored.
  float s0 = 0, s1 = 1, t0 = 0, t1 = 1;
  // The factors move with the edges. Given x0 10 and x1 0, the left edge becomes 0 with factor 1
  // and so shows the far end of du.
  if (x0 > x1) std::swap(x0, x1), std::swap(s0, s1);
  if (y0 > y1) std::swap(y0, y1), std::swap(t0, t1);
  if (!vpRectIsVisible(x0, y0, x1, y1)) return;
  const Point2 p[4] = {Point2(x0, y0), Point2(x1, y0), Point2(x1, y1), Point2(x0, y1)};
  const float s[4] = {s0, s1, s1, s0}, t[4] = {t0, t0, t1, t1};
  Point2 tc[4];
  // du and dv are the texture steps across the whole width and height, so they may also turn the
  // picture. With o (0,0), du (0,1) and dv (1,0), the top-right corner gets (0,1).
  for (int i = 0; i < 4; i++) tc[i] = Point2(o.x + s[i] * du.x + t[i] * dv.x, o.y + s[i] * du.y + t[i] * dv.y);
  putQuad(p, tc, nullptr);
}

void GuiContext::render_rect_t(float x0, float y0, float x1, float y1, Point2 t0, Point2 t1)
{
  if (state.params.texId == -1) return render_box(x0, y0, x1, y1);
  // The texture corners are passed by value, so this swap mirrors the picture without touching the
  // caller's points.
  if (x0 > x1) std::swap(x0, x1), std::swap(t0.x, t1.x);
  if (y0 > y1) std::swap(y0, y1), std::swap(t0.y, t1.y);
  if (!vpRectIsVisible(x0, y0, x1, y1)) return;
  const Point2 p[4] = {Point2(x0, y0), Point2(x1, y0), Point2(x1, y1), Point2(x0, y1)};
  const Point2 tc[4] = {Point2(t0.x, t0.y), Point2(t1.x, t0.y), Point2(t1.x, t1.y), Point2(t0.x, t1.y)};
  putQuad(p, tc, nullptr);
}
} // namespace StdGuiRender
