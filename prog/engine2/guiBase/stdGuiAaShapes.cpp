// Shapes with smooth edges: every outline gets a strip one unit wide that fades to colour 0. Most shapes go
// straight into the local quad cache; the soft rounded rectangle is one mesh and the rounded box, frame and
// image are built in the draw list.
#include "guiRenderCache.h"

#include <baseUtil/tab.h>
#include <gui/ves_imgui_drawlist.h>
#include <math/polyUtils.h>
#include <memory/vestaMem.h>

#include <math.h>
#include <algorithm>
#include <vector>

namespace StdGuiRender
{
namespace
{
constexpr float PI = 3.14159265358979323846f;
constexpr float TWO_PI = 2.f * PI;

// Half circle of the last cap radius: (cos, sin) of i * pi / n.
float cachedEndingRadius = -9999.f;
struct
{
  uint32_t count = 0;
  // Entries 0 to n are filled and n is at most 24, so the table takes up to 25 of the 28 slots.
  // Raising the limit in ending_segments needs a larger array here.
  Point2 sc[28];
} cachedEndingSinCos;
// Whole circles by segment count: (sin, cos) of i * 2pi / n.
std::vector<std::vector<Point2>> cachedEllipseSinCos;

// The untextured shapes carry the "no texture" mode pair and texture coordinates 0.
inline void put_vertex(GuiVertex &v, const GuiVertexTransform &t, Point2 p, E3DCOLOR c)
{
  // The transform is applied as the vertex is written, so a later change of the view transform
  // does not move shapes already in the cache.
  v.setPos(t, p);
  v.color = c;
  v.tc0u = v.tc0v = 0;
  v.tc1u = v.tc1v = 1;
}

// Write cursor over slots reserved in the local quad cache. Reserve first, then write exactly that
// many quads: a reserved slot counts as used whether it was filled or not, and nothing checks the
// cursor against the end. A new reservation may flush the cache and start over, so v is good only
// until the next one.
struct QuadWriter
{
  GuiContext &ctx;
  GuiVertex *v = nullptr;
  bool alloc(int n) { return (v = ctx.qCacheAllocT<GuiVertex>(n)) != nullptr; }
  void quad(Point2 a, Point2 b, Point2 c, Point2 d, E3DCOLOR ca, E3DCOLOR cb, E3DCOLOR cc, E3DCOLOR cd)
  {
    put_vertex(v[0], ctx.vtm, a, ca);
    put_vertex(v[1], ctx.vtm, b, cb);
    put_vertex(v[2], ctx.vtm, c, cc);
    put_vertex(v[3], ctx.vtm, d, cd);
    v += 4;
  }
  void quad(Point2 a, Point2 b, Point2 c, Point2 d, E3DCOLOR col) { quad(a, b, c, d, col, col, col, col); }
};

const E3DCOLOR NONE(0u);

// Grows from 4 to 24 segments over radii 2 to 40. Radius 10 gives (int)(8 * 0.5526) = 4, so 8
// segments. Clearing the low bit keeps the count even, which the cap loop needs because it takes
// two segments at a time.
int ending_segments(float r)
{
  if (r <= 2.f) return 4;
  if (r >= 40.f) return 24;
  return 4 + ((int)((r - 2.f) * 0.55263156f) & ~1);
}

// Returns a multiple of four from 12 to 108. For m = 54 the product is 45.28, cut to 45 and then
// to 44, which gives 56. The loops over the circle step by two and would miss the last segment
// with an odd count.
int ellipse_segments(float m)
{
  if (m <= 4.f) return 12;
  if (m >= 110.f) return 108;
  return 12 + ((int)((m - 4.f) * 0.9056604f) & ~3);
}

// Tables are built once per segment count and kept. The returned reference points into the outer
// vector, so a later call with a larger n may invalidate it; use it within one draw and don't
// store it.
const std::vector<Point2> &ellipse_table(int n)
{
  if ((int)cachedEllipseSinCos.size() < n + 1) cachedEllipseSinCos.resize(n + 1);
  std::vector<Point2> &e = cachedEllipseSinCos[n];
  if (e.empty())
  {
    // The extra entry repeats the start of the circle, so that the last step can read entry i + 2
    // without wrapping.
    e.resize(n + 1);
    for (int i = 0; i <= n; i++)
    {
      const double t = (double)i * 2.0 * M_PI / n;
      e[i] = Point2((float)sin(t), (float)cos(t));
    }
  }
  return e;
}

// Entries are (sin, cos), so entry 0 is (0, 1) and lies at c.y + r.y, straight below the centre; a
// quarter of the way on comes (1, 0), to the right.
inline Point2 pt(Point2 c, Point2 e, Point2 r) { return Point2(c.x + e.x * r.x, c.y + e.y * r.y); }

struct Box
{
  // The inverted start lets the first point set both corners, and a box that never got a point
  // stays inverted, which visible() tests for.
  Point2 lo = Point2(INFINITY, INFINITY), hi = Point2(-INFINITY, -INFINITY);
  void add(Point2 p)
  {
    lo = Point2(std::min(lo.x, p.x), std::min(lo.y, p.y));
    hi = Point2(std::max(hi.x, p.x), std::max(hi.y, p.y));
  }
  // Empty boxes and boxes outside the viewport are culled.
  bool visible(const GuiContext &c, float grow) const
  {
    if (lo.x > hi.x || lo.y > hi.y) return false;
    return c.vpRectIsVisible(lo.x - grow, lo.y - grow, hi.x + grow, hi.y + grow);
  }
};

Box box_of(const Tab<Point2> &p)
{
  Box b;
  for (const Point2 &q : p) b.add(q);
  return b;
}

// One step of two segments of an elliptic ring or disc; a, b, c are the three circle entries.
void ellipse_step(QuadWriter &w, Point2 C, Point2 ea, Point2 eb, Point2 ec, Point2 R, Point2 ri, E3DCOLOR c1, E3DCOLOR c2,
                  E3DCOLOR c3, bool solid)
{
  // R and ri are the outer and inner radii of full colour c1 and c3. The outer fade lies between R
  // and R + 1, the inner blend from c3 to c2 between ri and ri + 1.
  const Point2 R1 = R + Point2(1, 1), ri1 = ri + Point2(1, 1);
  if (solid)
  {
    if (!w.alloc(3)) return;
    // One quad covers both segments as a fan from the centre, which is why the circle is walked in
    // pairs.
    w.quad(C, pt(C, ec, R), pt(C, eb, R), pt(C, ea, R), c1);
    w.quad(pt(C, eb, R1), pt(C, eb, R), pt(C, ea, R), pt(C, ea, R1), NONE, c1, c1, NONE);
    w.quad(pt(C, ec, R1), pt(C, ec, R), pt(C, eb, R), pt(C, eb, R1), NONE, c1, c1, NONE);
    return;
  }
  // With c3 at 0 the middle stays open and the seventh quad, the fan from the centre, is left out.
  // The reservation here and the test on the last quad must agree.
  if (!w.alloc(c3.u ? 7 : 6)) return;
  w.quad(pt(C, eb, ri1), pt(C, eb, ri), pt(C, ea, ri), pt(C, ea, ri1), c2, c3, c3, c2);
  w.quad(pt(C, ec, ri1), pt(C, ec, ri), pt(C, eb, ri), pt(C, eb, ri1), c2, c3, c3, c2);
  w.quad(pt(C, eb, R), pt(C, eb, ri1), pt(C, ea, ri1), pt(C, ea, R), c1, c2, c2, c1);
  w.quad(pt(C, ec, R), pt(C, ec, ri1), pt(C, eb, ri1), pt(C, eb, R), c1, c2, c2, c1);
  w.quad(pt(C, eb, R1), pt(C, eb, R), pt(C, ea, R), pt(C, ea, R1), NONE, c1, c1, NONE);
  w.quad(pt(C, ec, R1), pt(C, ec, R), pt(C, eb, R), pt(C, eb, R1), NONE, c1, c1, NONE);
  if (c3.u) w.quad(C, pt(C, ec, ri), pt(C, eb, ri), pt(C, ea, ri), c3);
}
} // namespace

// Draws a half disc round C that runs from +B through A to -B, so A points out of the line and B
// across it. The table holds unit vectors, so a radius within 0.01 of the cached one can share it;
// rim() scales by the radius really asked for.
void GuiContext::render_line_ending_aa(E3DCOLOR col, Point2 C, Point2 A, Point2 B, float r)
{
  if (fabsf(r - cachedEndingRadius) >= 0.01f)
  {
    const int n = ending_segments(r);
    cachedEndingRadius = r;
    cachedEndingSinCos.count = uint32_t(n + 1);
    for (int i = 0; i <= n; i++)
    {
      const double t = (double)i * M_PI / n;
      cachedEndingSinCos.sc[i] = Point2((float)cos(t), (float)sin(t));
    }
  }
  const int n = int(cachedEndingSinCos.count) - 1;
  if (n < 1) return;
  auto rim = [&](int i, float rad)
  {
    const Point2 &e = cachedEndingSinCos.sc[i];
    return C + (B * e.x + A * e.y) * rad;
  };
  QuadWriter w{*this};
  // Each pass writes one fan quad for two segments and a fade strip for each of them, and reserves
  // its own three slots, so a cap may be spread over several cache flushes.
  for (int i = 0; i <= n - 2; i += 2)
  {
    if (!w.alloc(3)) return;
    const Point2 p0 = rim(i, r), p1 = rim(i + 1, r), p2 = rim(i + 2, r);
    const Point2 q0 = rim(i, r + 1), q1 = rim(i + 1, r + 1), q2 = rim(i + 2, r + 1);
    w.quad(C, p2, p1, p0, col);
    w.quad(q1, p1, p0, q0, NONE, col, col, NONE);
    w.quad(q2, p2, p1, q1, NONE, col, col, NONE);
  }
}

void GuiContext::render_line_aa(const Tab<Point2> &points, bool closed, float lw, Point2 indent, E3DCOLOR col)
{
  const int count = (int)points.size();
  // An empty list leaves the box inverted and is turned away here, so the code below may read
  // points[0].
  if (col.u == 0 || !box_of(points).visible(*this, lw)) return;
  // The solid half width is h and the fade ends at o. A width of 5 gives h = 2 and o = 3; a width
  // of 1 gives h = 0, so only the two fades are left, with full colour on the centre line.
  const float h = std::max((lw - 1.f) * 0.5f, 0.f), o = h + 1.f;
  const bool indented = indent.x != 0.f || indent.y != 0.f;
  const int segs = count == 1 ? 1 : count - 1 + (closed ? 1 : 0);
  Point2 lastEnd(0, 0), lastDir(1, 0), lastNorm(0, 1);
  QuadWriter w{*this};
  for (int s = 0; s < segs; s++)
  {
    Point2 p0 = count == 1 ? points[0] : points[s];
    Point2 p1 = count == 1 ? points[0] : points[(s + 1) % count];
    const Point2 delta = p1 - p0;
    const float len = sqrtf(delta.x * delta.x + delta.y * delta.y);
    // Coincident points have no direction, so the x axis stands in and the division by zero is
    // avoided.
    const Point2 d = len > 1e-9f ? delta * (1.f / len) : Point2(1, 0);
    const Point2 n(-d.y, d.x);
    if (indented)
    {
      // The indents are taken off the start and the end of every segment. With length 10 and
      // indent (2, 3) the part from 2 to 7 is drawn; a segment shorter than the sum is dropped.
      if (indent.x + indent.y > len) continue;
      p0 += d * indent.x;
      p1 -= d * indent.y;
    }
    if (!w.alloc(4)) return;
    w.quad(p1 + n * o, p1 + n * h, p0 + n * h, p0 + n * o, NONE, col, col, NONE);
    w.quad(p1 - n * h, p1, p0, p0 - n * h, col);
    w.quad(p1, p1 + n * h, p0 + n * h, p0, col);
    w.quad(p1 - n * h, p1 - n * o, p0 - n * o, p0 - n * h, col, NONE, NONE, col);
    // The cap at the start also fills the joint with the segment before it, so joined segments
    // need no cap at their far end. Caps use the same cache, so w's cursor must not be used again
    // before its next alloc.
    render_line_ending_aa(col, p0, -d, -n, h);
    if (indented) render_line_ending_aa(col, p1, d, n, h);
    lastEnd = p1, lastDir = d, lastNorm = n;
  }
  if (indented || closed) return;
  const Point2 back = lastEnd - points[0];
  // A path that ends where it began already has a cap at that point. Two coincident points are let
  // through, so that they get both halves of a dot.
  if (back.x * back.x + back.y * back.y < 1e-6f && count != 2) return;
  render_line_ending_aa(col, lastEnd, lastDir, lastNorm, h);
}

// The triangles are filled with one flat colour right up to the outline; no fade strip is written
// here.
void GuiContext::render_poly(const Tab<Point2> &points, E3DCOLOR col)
{
  const int count = (int)points.size();
  if (col.u == 0 || count < 3 || !box_of(points).visible(*this, 1.f)) return;
  Tab<int> idx(midmem, 3 * (intptr_t)count);
  triangulate_poly(GenSlice<Point2>(const_cast<Point2 *>(points.data()), count), idx);
  const int tris = (int)idx.size() / 3;
  QuadWriter w{*this};
  for (int t = 0; t < tris;)
  {
    // A reservation larger than the cache is refused, so the triangles go in portions. With room
    // for 50 quads, 120 triangles are sent as 50, 50 and 20.
    const int batch = std::min(tris - t, (int)qCacheCap);
    if (!w.alloc(batch)) return;
    for (int k = 0; k < batch; k++, t++)
    {
      const Point2 &a = points[idx[3 * t]], &b = points[idx[3 * t + 1]], &c = points[idx[3 * t + 2]];
      // The first corner is repeated as the fourth, which turns the quad into a single triangle.
      w.quad(a, c, b, a, col);
    }
  }
}

// Fills the rectangle lt to rb except for the polygon: first the pockets between the polygon and
// its convex hull, then columns from the hull to the top and bottom, then the strips at the left
// and right. The tiling presumes a polygon that lies inside the rectangle.
void GuiContext::render_inverse_poly(const Tab<Point2> &p, E3DCOLOR col, Point2 lt, Point2 rb)
{
  const int count = (int)p.size();
  if (col.u == 0 || count < 3) return;
  QuadWriter w{*this};
  auto one = [&](Point2 a, Point2 b, Point2 c, Point2 d)
  {
    if (w.alloc(1)) w.quad(a, b, c, d, col);
  };
  if (!box_of(p).visible(*this, 1.f))
  {
    one(lt, Point2(lt.x, rb.y), rb, Point2(rb.x, lt.y));
    return;
  }

  Tab<int> next(midmem, std::max(count, 16));
  next.resize(count);
  for (int i = 0; i < count; i++) next[i] = i + 1 < count ? i + 1 : 0;
  int L = 0, R = 0;
  for (int i = 1; i < count; i++)
  {
    if (p[i].x < p[L].x) L = i;
    if (p[i].x > p[R].x) R = i;
  }

  // Pockets: triangles outside the polygon are cut off until the convex hull is left.
  Tab<int> pockets(midmem);
  int remaining = count, a = L, stop = L;
  bool unlinked = false;
  while (remaining >= 3)
  {
    const int b = next[a], c = next[b];
    const float cross = (p[b].x - p[a].x) * (p[c].y - p[a].y) - (p[b].y - p[a].y) * (p[c].x - p[a].x);
    // Convex corners must give a negative cross product: (0,0), (0,10), (10,10) gives -100 and is
    // kept. Points therefore have to run counter-clockwise on screen. A corner that bends inwards
    // or lies on a straight line is cut off, and a stays put to be tried with its new neighbour.
    if (cross >= 0.f)
    {
      const int tri[3] = {a, b, c};
      pockets.append(3, tri);
      next[a] = c;
      remaining--;
      // The end mark of the lap has to stay on a linked vertex, or the walk would never meet it
      // again.
      if (b == stop) stop = c;
      unlinked = true;
      continue;
    }
    a = b;
    if (a == stop)
    {
      // One full lap without a cut means that only the hull is left.
      if (!unlinked) break;
      unlinked = false;
    }
  }
  for (intptr_t t = 0; t + 2 < pockets.size(); t += 3) one(p[pockets[t]], p[pockets[t + 2]], p[pockets[t + 1]], p[pockets[t]]);

  // The hull's lower chain up to R is joined to the bottom, the rest to the top.
  bool passedR = false;
  int v = stop;
  for (int guard = 0; guard < count; guard++)
  {
    const int nv = next[v];
    if (!passedR)
      one(p[nv], p[v], Point2(p[v].x, rb.y), Point2(p[nv].x, rb.y));
    else
      one(Point2(p[v].x, lt.y), Point2(p[nv].x, lt.y), p[nv], p[v]);
    if (nv == R) passedR = true;
    v = nv;
    if (v == stop) break;
  }
  const Point2 S = p[stop], Q = p[R];
  // Each side strip is split at the height of the outermost vertex, so its quads meet the columns
  // corner to corner.
  one(lt, Point2(lt.x, S.y), S, Point2(S.x, lt.y));
  one(Point2(lt.x, S.y), Point2(lt.x, rb.y), Point2(S.x, rb.y), S);
  one(rb, Point2(Q.x, rb.y), Q, Point2(rb.x, Q.y));
  one(Point2(rb.x, Q.y), Q, Point2(Q.x, lt.y), Point2(rb.x, lt.y));
}

void GuiContext::render_ellipse_aa(Point2 C, Point2 radii, float lw, E3DCOLOR c1, E3DCOLOR c2, E3DCOLOR c3)
{
  if (!c1.u && !c2.u && !c3.u) return;
  lw = std::max(lw, 1.f);
  if (!vpRectIsVisible(C.x - radii.x - lw, C.y - radii.y - lw, C.x + radii.x + lw, C.y + radii.y + lw)) return;
  const Point2 rp(radii.x - 0.5f, radii.y - 0.5f);
  const float hw = lw * 0.5f;
  // The stroke is centred half a unit inside the given radii. Radius 20 with width 4 gives rp =
  // 19.5, R = 21.5 and ri = 17.5, and the fade ends at 22.5. At width 1 ri + 1 equals R, so the
  // band between c2 and c1 has no width.
  const Point2 R = rp + Point2(hw, hw), ri = rp - Point2(hw, hw);
  const int n = ellipse_segments(std::max(rp.x, rp.y) + hw);
  const std::vector<Point2> &E = ellipse_table(n);
  const bool solid = c1 == c2 && c2 == c3;
  // Large rings test their steps against the viewport, sixteen at a time once one is visible.
  const bool partial = !solid && c3.u == 0 && n > 23;
  const Point2 rIn = ri - Point2(2, 2), rOut = R + Point2(2, 2);
  int untested = 0;
  QuadWriter w{*this};
  for (int i = 0; i <= n - 2; i += 2)
  {
    if (partial)
    {
      // A visible step lets the next 15 pass untested. This is done only for rings with an open
      // middle, since a filled step reaches in to the centre and may show even when its rim does
      // not.
      if (untested > 0)
        untested--;
      else if (vpBoxIsVisible(pt(C, E[i], rIn), pt(C, E[i], rOut), pt(C, E[i + 2], rIn), pt(C, E[i + 2], rOut)))
        untested = 15;
      else
        continue;
    }
    ellipse_step(w, C, E[i], E[i + 1], E[i + 2], R, ri, c1, c2, c3, solid);
  }
}

void GuiContext::render_sector_aa(Point2 C, Point2 radii, Point2 angles, float lw, E3DCOLOR c1, E3DCOLOR c2, E3DCOLOR c3)
{
  if (!c1.u && !c2.u && !c3.u) return;
  lw = std::max(lw, 1.f);
  if (!vpRectIsVisible(C.x - radii.x - lw, C.y - radii.y - lw, C.x + radii.x + lw, C.y + radii.y + lw)) return;
  // The ellipse's parameter runs the other way round, from straight below the centre.
  auto param = [](float a) { return (float)fmod(12867.964 - (double)a + M_PI / 2, 2 * M_PI); };
  // Angle 0 maps to about pi/2, the point right of the centre, and pi/2 to about 0, the point
  // below it. Rising angles give falling parameters, so T1, the end angle, is where the walk
  // starts.
  float T0 = param(angles.x);
  const float T1 = param(angles.y);
  if (T0 == T1) return;
  // Keeps the sweep positive when it passes parameter 0. Angles pi/4 to 3pi/4 give 0.785 and
  // 5.498; adding a turn makes T0 7.069 and the sweep 1.571.
  if (T0 < T1) T0 += TWO_PI;
  const Point2 rp(radii.x - 0.5f, radii.y - 0.5f);
  const float hw = lw * 0.5f;
  const Point2 R = rp + Point2(hw, hw), ri = rp - Point2(hw, hw);
  // The factor is 1 / 2pi, so the radius is scaled by the share of the turn that is drawn: an
  // outer radius of 108 over half a turn counts as 54 and gets 56 segments.
  const int n = ellipse_segments((std::max(rp.x, rp.y) + hw) * (T0 - T1) * 0.15915494f);
  const float step = (T0 - T1) / n;
  const bool solid = c1 == c2 && c2 == c3;
  auto e = [](float t) { return Point2(sinf(t), cosf(t)); };
  QuadWriter w{*this};
  for (int k = 0; k <= n - 2; k += 2)
  {
    const float t = T1 + k * step;
    // The last step ends on T0 itself, so rounding in k * step can't move the end of the arc.
    const float tc = k == n - 2 ? T0 : t + 2 * step;
    ellipse_step(w, C, e(t), e(t + step), e(tc), R, ri, c1, c2, c3, solid);
  }
}

void GuiContext::render_rectangle_aa(Point2 lt, Point2 rb, float lw, E3DCOLOR c1, E3DCOLOR c2, E3DCOLOR c3)
{
  if (!c1.u && !c2.u && !c3.u) return;
  lw = std::max(lw, 1.f);
  const float hw = lw * 0.5f;
  struct Rect
  {
    Point2 a, b;
    E3DCOLOR c;
  };
  // Four nested rectangles, outermost first, each with its own colour. For lt.x = 10 and a width
  // of 2 the left edges are at 8.5, 9.5, 10.5 and 11.5. Three bands on four sides make 12 quads,
  // and a visible c3 adds the middle.
  const Rect F{lt + Point2(0.5f - hw - 1, 0.5f - hw - 1), rb + Point2(-0.5f + hw + 1, -0.5f + hw + 1), NONE};
  const Rect O{lt + Point2(0.5f - hw, 0.5f - hw), rb + Point2(-0.5f + hw, -0.5f + hw), c1};
  const Rect J{lt + Point2(0.5f + hw - 1, 0.5f + hw - 1), rb + Point2(-0.5f - hw + 1, -0.5f - hw + 1), c2};
  const Rect I{lt + Point2(0.5f + hw, 0.5f + hw), rb + Point2(-0.5f - hw, -0.5f - hw), c3};
  QuadWriter w{*this};
  if (!w.alloc(c3.u ? 13 : 12)) return;
  const Rect *ring[4] = {&F, &O, &J, &I};
  // Each band runs from the outer rectangle X to the inner one Y: top, right, bottom, left.
  for (int s = 0; s < 3; s++)
  {
    const Rect &X = *ring[s], &Y = *ring[s + 1];
    w.quad(X.a, Y.a, Point2(Y.b.x, Y.a.y), Point2(X.b.x, X.a.y), X.c, Y.c, Y.c, X.c);
  }
  for (int s = 0; s < 3; s++)
  {
    const Rect &X = *ring[s], &Y = *ring[s + 1];
    w.quad(Point2(X.b.x, X.a.y), Point2(Y.b.x, Y.a.y), Y.b, X.b, X.c, Y.c, Y.c, X.c);
  }
  for (int s = 0; s < 3; s++)
  {
    const Rect &X = *ring[s], &Y = *ring[s + 1];
    w.quad(X.b, Y.b, Point2(Y.a.x, Y.b.y), Point2(X.a.x, X.b.y), X.c, Y.c, Y.c, X.c);
  }
  for (int s = 0; s < 3; s++)
  {
    const Rect &X = *ring[s], &Y = *ring[s + 1];
    w.quad(Point2(X.a.x, X.b.y), Point2(Y.a.x, Y.b.y), Y.a, X.a, X.c, Y.c, Y.c, X.c);
  }
  if (c3.u) w.quad(I.a, Point2(I.a.x, I.b.y), I.b, Point2(I.b.x, I.a.y), c3);
}

void GuiContext::render_smooth_round_rect(Point2 lt, Point2 rb, float A, float B, E3DCOLOR col)
{
  if (currentBuffer < 0 || !strideFits(sizeof(GuiVertex))) return; // the mesh is made of GUI vertices
  const float a = A > 0.f ? A : 0.f;
  // Keeps b at or above a, so the fade never turns inwards: A = 5 with B = 3 gives 5 for both, and
  // the edge is then hard.
  const float b = A > 0.f ? std::max(A, B) : B > 0.f ? B : 0.f;
  const int N = std::clamp((int)(b / 2.f) + 2, 4, 32);
  // Vertices: 4 for the core, 16 for the bands and 2 * (N - 1) for each corner. Triangles: 2, then
  // 16, then 3 * N for each corner. N = 12 gives 108 and 162.
  const int vcount = 8 * N + 12, tcount = 12 * N + 18;
  Tab<GuiVertex> v(midmem, vcount);
  Tab<int32_t> ind(midmem, 3 * (intptr_t)tcount);
  auto vert = [&](Point2 p, E3DCOLOR c)
  {
    GuiVertex g;
    put_vertex(g, vtm, p, c);
    v.push_back(g);
    return (int32_t)v.size() - 1;
  };
  auto tri = [&](int32_t i0, int32_t i1, int32_t i2)
  {
    ind.push_back(i0);
    ind.push_back(i1);
    ind.push_back(i2);
  };
  const Point2 rt(rb.x, lt.y), lb(lt.x, rb.y);
  const int32_t cLT = vert(lt, col), cRT = vert(rt, col), cLB = vert(lb, col), cRB = vert(rb, col);
  // Side bands: inner (at a) and outer (at b) edges; 0 and 1 are the ends along the side.
  struct Band
  {
    int32_t in0, in1, out0, out1;
  };
  auto band = [&](Point2 p0, Point2 p1, Point2 dir)
  {
    Band s;
    s.in0 = vert(p0 + dir * a, col), s.in1 = vert(p1 + dir * a, col);
    s.out0 = vert(p0 + dir * b, NONE), s.out1 = vert(p1 + dir * b, NONE);
    return s;
  };
  const Band top = band(lt, rt, Point2(0, -1)), bottom = band(lb, rb, Point2(0, 1));
  const Band right = band(rt, rb, Point2(1, 0)), left = band(lt, lb, Point2(-1, 0));
  tri(cLT, cRT, cRB);
  tri(cLT, cRB, cLB);
  auto sideTris = [&](int32_t c0, int32_t c1, const Band &s)
  {
    tri(c0, c1, s.in1);
    tri(c0, s.in1, s.in0);
    tri(s.in0, s.in1, s.out1);
    tri(s.in0, s.out1, s.out0);
  };
  sideTris(cLT, cRT, top);
  sideTris(cLB, cRB, bottom);
  sideTris(cRT, cRB, right);
  sideTris(cLT, cLB, left);
  // Corners: from the side band (t = 0) round to the top or bottom band (t = pi/2).
  auto corner = [&](int32_t core, Point2 c, Point2 sgn, int32_t in0, int32_t out0, int32_t inN, int32_t outN)
  {
    int32_t pin = in0, pout = out0;
    for (int k = 1; k <= N; k++)
    {
      // The last step takes over the end vertices of the neighbouring band instead of making new
      // ones, so the corner and the band share that edge.
      int32_t nin = inN, nout = outN;
      if (k < N)
      {
        const float t = (float)k * PI / (2.f * N);
        const Point2 d(sgn.x * cosf(t), sgn.y * sinf(t));
        nin = vert(c + d * a, col);
        nout = vert(c + d * b, NONE);
      }
      tri(core, pin, nin);
      tri(pin, pout, nout);
      tri(pin, nout, nin);
      pin = nin, pout = nout;
    }
  };
  corner(cLT, lt, Point2(-1, -1), left.in0, left.out0, top.in0, top.out0);
  corner(cRT, rt, Point2(1, -1), right.in0, right.out0, top.in1, top.out1);
  corner(cRB, rb, Point2(1, 1), right.in1, right.out1, bottom.in1, bottom.out1);
  corner(cLB, lb, Point2(-1, 1), left.in1, left.out1, bottom.in0, bottom.out0);

  // Has to come before the raw flag is set, because the flush picks its route by that flag and the
  // waiting quads were meant for the old one. draw_faces in turn refuses to work without the flag.
  qCacheFlush(true);
  const bool wasRaw = drawRawLayer;
  drawRawLayer = true;
  draw_faces(v.data(), (int)v.size(), ind.data(), (int)ind.size() / 3);
  drawRawLayer = wasRaw;
}

// Mode 0 clears the whole mask, mode 2 keeps only the top byte and other modes keep all 32 bits.
uint32_t GuiContext::featherMask() const
{
  const int mode = state.params.blendMode;
  return mode == 0 ? 0u : mode == 2 ? 0xFF000000u : 0xFFFFFFFFu;
}

void GuiContext::render_rounded_box(Point2 lt, Point2 rb, E3DCOLOR fill, E3DCOLOR border, Point4 radii, float bw)
{
  if (lt.x > rb.x || lt.y > rb.y || !vpRectIsVisible(lt.x, lt.y, rb.x, rb.y)) return;
  const uint32_t m = featherMask();
  // A border of colour 0 is skipped only when blending; in mode 0 it is still drawn, since colour
  // 0 then overwrites what is below.
  if (state.params.blendMode != 0 && border.u == 0)
    drawList->AddRectFilled(lt, rb, fill.u, radii, m);
  else if (bw > 0.f)
    drawList->AddRectFilledBordered(lt, rb, border.u, fill.u, radii, bw, m);
  else
    drawList->AddRectFilled(lt, rb, fill.u, radii, m);
  render_imgui_list();
}

void GuiContext::render_rounded_frame(Point2 lt, Point2 rb, E3DCOLOR col, Point4 radii, float lw)
{
  if (lw <= 0.f || lt.x > rb.x || lt.y > rb.y || !vpRectIsVisible(lt.x, lt.y, rb.x, rb.y)) return;
  if (state.params.blendMode != 0 && col.u == 0) return;
  drawList->AddRect(lt, rb, col.u, radii, lw, featherMask());
  render_imgui_list();
}

void GuiContext::render_rounded_image(Point2 lt, Point2 rb, Point2 tc_lt, Point2 tc_rb, E3DCOLOR col, Point4 radii)
{
  if (lt.x > rb.x || lt.y > rb.y || !vpRectIsVisible(lt.x, lt.y, rb.x, rb.y)) return;
  // The texture comes from the last set_textures call. Selecting a font texture sets texId to -1,
  // so the image has to be selected again after text.
  drawList->AddImageRounded(state.params.texId, lt, rb, tc_lt, tc_rb, col.u, radii, featherMask());
  render_imgui_list();
}

void GuiContext::render_rounded_image(Point2 lt, Point2 rb, Point2 tc_origin, Point2 tc_across, Point2 tc_down, E3DCOLOR col,
                                      Point4 radii)
{
  if (lt.x > rb.x || lt.y > rb.y || !vpRectIsVisible(lt.x, lt.y, rb.x, rb.y)) return;
  drawList->AddImageRounded(state.params.texId, lt, rb, tc_origin, tc_across, tc_down, col.u, radii, featherMask());
  render_imgui_list();
}
} // namespace StdGuiRender
