// Draw-list shapes on top of the path, the stroke and the fill: lines, rectangles, circles, curves, images,
// and the shading of written vertices.
#include <gui/ves_imgui_drawlist.h>

#include <math.h>

namespace ves_imgui_drawlist
{
namespace
{
constexpr float PI = 3.14159265358979323846f;

// Negative radii count as none, so one positive corner is enough to choose the path version of a
// shape over the plain quad.
bool any_radius(const Point4 &r) { return r.x > 0.f || r.y > 0.f || r.z > 0.f || r.w > 0.f; }

uint8_t round_byte(float v)
{
  // Adding a half before the floor rounds to the nearest integer, so 127.5 becomes 128. The clamp
  // must come before the cast, because converting an out-of-range float to uint8_t is undefined.
  v = floorf(v + 0.5f);
  return (uint8_t)(v < 0.f ? 0.f : v > 255.f ? 255.f : v);
}

// A stroke thinner than one unit is drawn one unit wide with its colour faded towards the feather colour.
uint32_t thin_border_colour(uint32_t col, uint32_t aa_mask, float w)
{
  // The feather colour is col with the aa_mask bits cleared. With col 0xFF804020, mask 0xFF000000
  // and w 0.5, only the alpha differs: it goes from 255 halfway to 0, rounds to 128, and the
  // result is 0x80804020.
  const uint32_t t = col & ~aa_mask;
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8)
  {
    const float tc = (float)((t >> sh) & 0xFF), cc = (float)((col >> sh) & 0xFF);
    out |= (uint32_t)round_byte(tc + (cc - tc) * w) << sh;
  }
  return out;
}
} // namespace

void ImDrawList::AddLine(const Point2 &a, const Point2 &b, uint32_t col, float thickness, uint32_t aa_mask)
{
  // _Path is scratch storage shared by the shapes. It is cleared before use, since leftover points
  // would join this line, and again afterwards so that the next path starts empty.
  _Path.clear();
  // The half-unit shift moves integer coordinates to pixel centres: (10, 10) is stroked through
  // (10.5, 10.5).
  _Path.push_back(a + Point2(0.5f, 0.5f));
  _Path.push_back(b + Point2(0.5f, 0.5f));
  AddPolyline(_Path.begin(), (int)_Path.size(), col, 0, false, thickness, aa_mask);
  _Path.clear();
}

void ImDrawList::strokeRect(const Point2 &a, const Point2 &b, uint32_t col, uint32_t fill_col, const Point4 &radii,
  float w, uint32_t aa_mask)
{
  if (w < 1.f)
  {
    // With a zero mask there is no feather colour to fade to, so a thin border keeps its full
    // colour and is only widened to one unit.
    if (aa_mask)
      col = thin_border_colour(col, aa_mask, w);
    w = 1.f;
  }
  // Inset by half the width so that the solid part of the stroke stays inside the rectangle.
  const float h = w * 0.5f;
  _Path.clear();
  // For a rectangle from 0 to 100 and w 4 the path runs from 2 to 98, and the stroke covers 0 to 4
  // and 96 to 100. The radii are passed on unchanged and apply to this inset path.
  PathRect(a + Point2(h, h), b - Point2(h, h), radii);
  AddPolyline(_Path.begin(), (int)_Path.size(), col, fill_col, true, w, aa_mask);
  _Path.clear();
}

void ImDrawList::AddRect(const Point2 &a, const Point2 &b, uint32_t col, const Point4 &radii, float thickness, uint32_t aa_mask)
{
  strokeRect(a, b, col, 0, radii, thickness, aa_mask);
}

void ImDrawList::AddRectFilledBordered(const Point2 &a, const Point2 &b, uint32_t border_col, uint32_t fill_col,
  const Point4 &radii, float thickness, uint32_t aa_mask)
{
  // Border and fill go out in one AddPolyline call over the same inset path, so both follow the
  // same corners.
  strokeRect(a, b, border_col, fill_col, radii, thickness, aa_mask);
}

void ImDrawList::AddRectFilled(const Point2 &a, const Point2 &b, uint32_t col, const Point4 &radii, uint32_t aa_mask)
{
  // Square corners need just four vertices and six indices, so they skip the path. aa_mask has no
  // effect on this branch.
  if (!any_radius(radii))
  {
    PrimReserve(6, 4);
    if (_VtxWritePtr)
      PrimRect(a, b, col);
    return;
  }
  _Path.clear();
  PathRect(a, b, radii);
  AddConvexPolyFilled(_Path.begin(), (int)_Path.size(), col, aa_mask);
  _Path.clear();
}

void ImDrawList::AddRectFilledMultiColor(const Point2 &a, const Point2 &c, uint32_t col_lt, uint32_t col_rt, uint32_t col_rb,
  uint32_t col_lb)
{
  // The top byte is alpha. The rectangle is dropped only when all four corners are fully
  // transparent; one visible corner is enough to draw it.
  if (((col_lt | col_rt | col_rb | col_lb) & 0xFF000000u) == 0)
    return;
  PrimReserve(6, 4);
  if (!_VtxWritePtr)
    return;
  const Point2 uv = _Data.TexUvWhitePixel;
  const ImDrawIdx i = _VtxCurrentIdx;
  // The two triangles share the diagonal from a to c. The indices assume the vertex order written
  // below: left top, right top, right bottom, left bottom.
  primIdx(i, i + 1, i + 2);
  primIdx(i, i + 2, i + 3);
  primVtx(a, uv, col_lt);
  primVtx(Point2(c.x, a.y), uv, col_rt);
  primVtx(c, uv, col_rb);
  primVtx(Point2(a.x, c.y), uv, col_lb);
  // The next primitive takes its base index from here, so it must move past the four vertices just
  // written.
  _VtxCurrentIdx += 4;
}

void ImDrawList::AddQuad(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, uint32_t col, float thickness,
  uint32_t aa_mask)
{
  // The corners are used as given, without the half-unit shift that AddLine applies.
  const Point2 p[4] = {a, b, c, d};
  AddPolyline(p, 4, col, 0, true, thickness, aa_mask);
  // The points came from the local array, yet _Path is emptied too, so points a caller had
  // gathered there do not survive this call. The filled quad and both triangles do the same.
  _Path.clear();
}

void ImDrawList::AddQuadFilled(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, uint32_t col,
  uint32_t aa_mask)
{
  const Point2 p[4] = {a, b, c, d};
  AddConvexPolyFilled(p, 4, col, aa_mask);
  _Path.clear();
}

void ImDrawList::AddTriangle(const Point2 &a, const Point2 &b, const Point2 &c, uint32_t col, float thickness, uint32_t aa_mask)
{
  const Point2 p[3] = {a, b, c};
  AddPolyline(p, 3, col, 0, true, thickness, aa_mask);
  _Path.clear();
}

void ImDrawList::AddTriangleFilled(const Point2 &a, const Point2 &b, const Point2 &c, uint32_t col, uint32_t aa_mask)
{
  const Point2 p[3] = {a, b, c};
  AddConvexPolyFilled(p, 3, col, aa_mask);
  _Path.clear();
}

// n points 2pi/n apart; the closing edge spans the same step.
void ImDrawList::AddCircle(const Point2 &centre, float radius, uint32_t col, int n, float thickness, uint32_t aa_mask)
{
  // A single point would leave zero arc segments, and n of zero would divide by zero below.
  if (n < 2)
    return;
  _Path.clear();
  // With n 4 the points lie at 0, 90, 180 and 270 degrees, and the closed polyline adds the last
  // side. The radius is reduced by half a unit, so a stroke one unit wide ends exactly at radius;
  // a thicker one reaches past it.
  PathArcTo(centre, radius - 0.5f, 0.f, 2.f * PI * (float)(n - 1) / (float)n, n - 1);
  AddPolyline(_Path.begin(), (int)_Path.size(), col, 0, true, thickness, aa_mask);
  _Path.clear();
}

void ImDrawList::AddCircleFilled(const Point2 &centre, float radius, uint32_t col, int n, uint32_t aa_mask)
{
  if (n < 2)
    return;
  _Path.clear();
  // A fill has no stroke width to make room for, so the points lie on the full radius.
  PathArcTo(centre, radius, 0.f, 2.f * PI * (float)(n - 1) / (float)n, n - 1);
  AddConvexPolyFilled(_Path.begin(), (int)_Path.size(), col, aa_mask);
  _Path.clear();
}

void ImDrawList::AddBezierCurve(const Point2 &pos0, const Point2 &cp0, const Point2 &cp1, const Point2 &pos1, uint32_t col,
  float thickness, uint32_t aa_mask, int num_segments)
{
  _Path.clear();
  // PathBezierCurveTo receives only the control points and the end, so the start must already be
  // the last point of the path.
  _Path.push_back(pos0);
  PathBezierCurveTo(cp0, cp1, pos1, num_segments);
  AddPolyline(_Path.begin(), (int)_Path.size(), col, 0, false, thickness, aa_mask);
  _Path.clear();
}

// Returns true only when it pushed, and the caller must then pop. When the texture is already on
// top, the stack stays untouched and popping would remove somebody else's entry.
bool ImDrawList::pushTextureScope(int texture_id)
{
  if (!_TextureIdStack.empty() && *_TextureIdStack.back_ptr() == texture_id)
    return false;
  PushTextureID(texture_id);
  return true;
}

void ImDrawList::AddImage(int texture_id, const Point2 &a, const Point2 &b, const Point2 &uv_a, const Point2 &uv_b, uint32_t col)
{
  const bool pushed = pushTextureScope(texture_id);
  PrimReserve(6, 4);
  // Without a write pointer nothing is written, but the texture pushed above is still popped.
  if (_VtxWritePtr)
    PrimRectUV(a, b, uv_a, uv_b, col);
  if (pushed)
    PopTextureID();
}

void ImDrawList::AddImageQuad(int texture_id, const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d,
  const Point2 &uv_a, const Point2 &uv_b, const Point2 &uv_c, const Point2 &uv_d, uint32_t col)
{
  const bool pushed = pushTextureScope(texture_id);
  PrimReserve(6, 4);
  if (_VtxWritePtr)
    PrimQuadUV(a, b, c, d, uv_a, uv_b, uv_c, uv_d, col);
  if (pushed)
    PopTextureID();
}

void ImDrawList::AddImageRounded(int texture_id, const Point2 &a, const Point2 &b, const Point2 &uv_a, const Point2 &uv_b,
  uint32_t col, const Point4 &radii, uint32_t aa_mask)
{
  if (!any_radius(radii))
  {
    AddImage(texture_id, a, b, uv_a, uv_b, col);
    return;
  }
  const bool pushed = pushTextureScope(texture_id);
  // Remembers where this shape's vertices begin. The fill writes them without image coordinates,
  // and the shading below then covers exactly the range from here to the new end of the buffer.
  const int first = (int)VtxBuffer.size();
  _Path.clear();
  PathRect(a, b, radii);
  AddConvexPolyFilled(_Path.begin(), (int)_Path.size(), col, aa_mask);
  _Path.clear();
  // Clamping keeps vertices that lie outside a to b from sampling beyond the requested part of the
  // texture.
  ShadeVertsLinearUV(first, (int)VtxBuffer.size(), a, b, uv_a, uv_b, true);
  if (pushed)
    PopTextureID();
}

void ImDrawList::AddImageRounded(int texture_id, const Point2 &a, const Point2 &b, const Point2 &uv_origin,
  const Point2 &uv_across, const Point2 &uv_down, uint32_t col, const Point4 &radii, uint32_t aa_mask)
{
  if (!any_radius(radii))
  {
    // The steps along the top and left edges let the image be turned. Origin (0, 1), across (0,
    // -1) and down (1, 0) give the corners (0, 1), (0, 0), (1, 0) and (1, 1), a quarter turn.
    AddImageQuad(texture_id, a, Point2(b.x, a.y), b, Point2(a.x, b.y), uv_origin, uv_origin + uv_across,
      uv_origin + uv_across + uv_down, uv_origin + uv_down, col);
    return;
  }
  const bool pushed = pushTextureScope(texture_id);
  const int first = (int)VtxBuffer.size();
  _Path.clear();
  PathRect(a, b, radii);
  AddConvexPolyFilled(_Path.begin(), (int)_Path.size(), col, aa_mask);
  _Path.clear();
  // This overload does not clamp: a vertex outside the rectangle gets coordinates extrapolated
  // along the two steps.
  ShadeVertsLinearUV(first, (int)VtxBuffer.size(), a, b, uv_origin, uv_across, uv_down);
  if (pushed)
    PopTextureID();
}

void ImDrawList::ShadeVertsLinearUV(int vert_start, int vert_end, const Point2 &a, const Point2 &b, const Point2 &uv_a,
  const Point2 &uv_b, bool clamp)
{
  const Point2 size = b - a, uv_size = uv_b - uv_a;
  // An axis of zero size gets scale 0, so its vertices take uv_a instead of dividing by zero. For
  // x from 100 to 300 and u from 0 to 0.5, a vertex at 200 gets 0.25.
  const Point2 scale(size.x != 0.f ? uv_size.x / size.x : 0.f, size.y != 0.f ? uv_size.y / size.y : 0.f);
  // The limits are sorted because uv_b may be smaller than uv_a, which mirrors the image.
  const Point2 lo(fminf(uv_a.x, uv_b.x), fminf(uv_a.y, uv_b.y)), hi(fmaxf(uv_a.x, uv_b.x), fmaxf(uv_a.y, uv_b.y));
  // A range outside the buffer leaves every vertex as it was.
  if (vert_start < 0 || vert_end > VtxBuffer.size())
    return;
  for (ImDrawVert *v = VtxBuffer.begin() + vert_start, *e = VtxBuffer.begin() + vert_end; v < e; v++)
  {
    Point2 uv(uv_a.x + (v->pos.x - a.x) * scale.x, uv_a.y + (v->pos.y - a.y) * scale.y);
    if (clamp)
      uv = Point2(fminf(fmaxf(uv.x, lo.x), hi.x), fminf(fmaxf(uv.y, lo.y), hi.y));
    v->uv = uv;
  }
}

void ImDrawList::ShadeVertsLinearUV(int vert_start, int vert_end, const Point2 &a, const Point2 &b, const Point2 &uv_origin,
  const Point2 &uv_across, const Point2 &uv_down)
{
  const float w = b.x - a.x, h = b.y - a.y;
  if (vert_start < 0 || vert_end > VtxBuffer.size())
    return;
  for (ImDrawVert *v = VtxBuffer.begin() + vert_start, *e = VtxBuffer.begin() + vert_end; v < e; v++)
  {
    Point2 uv = uv_origin;
    if (w != 0.f)
      uv += uv_across * ((v->pos.x - a.x) / w);
    if (h != 0.f)
      uv += uv_down * ((v->pos.y - a.y) / h);
    v->uv = uv;
  }
}

void ImDrawList::ShadeVertsLinearColorGradientKeepAlpha(int vert_start, int vert_end, const Point2 &p0, const Point2 &p1,
  uint32_t col0, uint32_t col1, bool premultiply)
{
  const Point2 g = p1 - p0;
  // The squared length serves as divisor of the projection, which avoids a square root. From (0,
  // 0) to (10, 0), a vertex at x 4 gives 40 / 100, so t is 0.4.
  const float g2 = g.x * g.x + g.y * g.y;
  if (vert_start < 0 || vert_end > VtxBuffer.size())
    return;
  for (ImDrawVert *v = VtxBuffer.begin() + vert_start, *e = VtxBuffer.begin() + vert_end; v < e; v++)
  {
    // A gradient of zero length takes the start colour everywhere.
    float t = g2 > 0.f ? ((v->pos.x - p0.x) * g.x + (v->pos.y - p0.y) * g.y) / g2 : 0.f;
    // Vertices before p0 or past p1 take the nearer end colour.
    t = t < 0.f ? 0.f : t > 1.f ? 1.f : t;
    const float alpha = (float)(v->col >> 24) / 255.f;
    // Alpha comes from the vertex and the alphas of col0 and col1 are ignored, so feathered edges
    // stay faded.
    uint32_t out = v->col & 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8)
    {
      float c = (float)((col0 >> sh) & 0xFF) * (1.f - t) + (float)((col1 >> sh) & 0xFF) * t;
      // Scales the colour by the vertex's own alpha: a channel of 200 at alpha 128 becomes 100.
      if (premultiply)
        c *= alpha;
      out |= (uint32_t)round_byte(c) << sh;
    }
    v->col = out;
  }
}
} // namespace ves_imgui_drawlist
