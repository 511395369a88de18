// The GUI draw list: commands and their stacks, primitive writers, path builders, stroke and fill.
#include <gui/ves_imgui_drawlist.h>

#include <math.h>

namespace ves_imgui_drawlist
{
namespace
{
// A sharp corner's miter would reach far past the line; its scale 1 / |dm|^2 stops here.
constexpr float MITER_SCALE_MAX = 100.f;
// Segments per rounded corner; only radii far beyond any screen reach it.
constexpr int ARC_SEGMENTS_MAX = 16384;
constexpr float PI = 3.14159265358979323846f;

// A zero vector is returned as it is, which avoids a division by zero; two equal neighbouring
// points thus give a zero normal.
Point2 normalized_or_same(Point2 d)
{
  const float l2 = d.x * d.x + d.y * d.y;
  if (l2 > 0.f)
  {
    const float inv = 1.f / sqrtf(l2);
    d.x *= inv;
    d.y *= inv;
  }
  return d;
}

// Turns the edge direction by a quarter. The edge from (0,0) to (10,0) gives (0,-1), which points
// out of a shape whose points run clockwise on a screen with y down.
Point2 edge_normal(const Point2 &p1, const Point2 &p2)
{
  const Point2 d = normalized_or_same(p2 - p1);
  return Point2(d.y, -d.x);
}

// Average of two unit normals scaled back to the miter length, capped for near-reversals.
Point2 miter(const Point2 &n1, const Point2 &n2)
{
  // For unit normals the average gets shorter as the corner gets sharper, and dividing by its
  // squared length turns that into the miter. Normals (0,-1) and (1,0) average to (0.5,-0.5) with
  // square 0.5, so the scale 2 gives (1,-1), one unit away from both edges.
  Point2 dm = (n1 + n2) * 0.5f;
  const float d2 = dm.x * dm.x + dm.y * dm.y;
  // Nearly opposite normals cancel out; the tiny average is then returned unscaled, so nothing is
  // divided by almost zero.
  if (d2 > 0.000001f)
  {
    float scale = 1.f / d2;
    if (scale > MITER_SCALE_MAX)
      scale = MITER_SCALE_MAX;
    dm *= scale;
  }
  return dm;
}

// NaN is the only value that differs from itself.
bool is_nan(const Point4 &r) { return r.x != r.x || r.y != r.y || r.z != r.z || r.w != r.w; }
} // namespace

ImDrawList::ImDrawListSharedData::ImDrawListSharedData() :
  TexUvWhitePixel(0, 0), CurveTessellationTol(0), ClipRectFullscreen(-8192.f, -8192.f, 8192.f, 8192.f)
{
  // One point every 30 degrees: index 0 lies at +x, 3 at +y, 6 at -x and 9 at -y. PathArcToFast
  // takes its angles in these steps.
  for (int i = 0; i < 12; i++)
  {
    const float a = (float)i * 2.f * PI / 12.f;
    CircleVtx12[i] = Point2(cosf(a), sinf(a));
  }
}

// No command exists yet, and PrimReserve needs one. Clear adds the first.
ImDrawList::ImDrawList(IMemAlloc *mem) :
  CmdBuffer(mem), IdxBuffer(mem), VtxBuffer(mem), _ClipRectStack(mem), _TextureIdStack(mem), _Path(mem), _Scratch(mem)
{}

Point4 ImDrawList::currentClipRect() const
{
  return _ClipRectStack.empty() ? _Data.ClipRectFullscreen : *_ClipRectStack.back_ptr();
}

int ImDrawList::currentTextureId() const { return _TextureIdStack.empty() ? -1 : *_TextureIdStack.back_ptr(); }

// Starts a command from the tops of the two stacks, so the stacks must be changed before this is
// called.
void ImDrawList::AddDrawCmd()
{
  ImDrawCmd draw_cmd;
  draw_cmd.ClipRect = currentClipRect();
  draw_cmd.TextureId = currentTextureId();
  draw_cmd.UserCallback = nullptr;
  draw_cmd.UserCallbackData = nullptr;
  draw_cmd.ElemCount = 0;
  VES_ASSERT(draw_cmd.ClipRect.x <= draw_cmd.ClipRect.z && draw_cmd.ClipRect.y <= draw_cmd.ClipRect.w);
  CmdBuffer.push_back(draw_cmd);
}

void ImDrawList::AddCallback(ImDrawCallback callback, void *callback_data)
{
  // An unused last command is taken over for the callback. After a drawn command the list becomes
  // draw, callback, empty.
  if (CmdBuffer.empty() || CmdBuffer.back_ptr()->ElemCount != 0 || CmdBuffer.back_ptr()->UserCallback)
    AddDrawCmd();
  ImDrawCmd *cmd = CmdBuffer.back_ptr();
  cmd->UserCallback = callback;
  cmd->UserCallbackData = callback_data;
  // Later drawing must never count into the callback's command.
  AddDrawCmd();
}

// Brings the last command in line with the top of the clip stack. A command that already has
// indices under another rectangle, or holds a callback, must stay as it is, so a new one is
// started; an empty one can be changed or dropped.
void ImDrawList::UpdateClipRect()
{
  const Point4 cr = currentClipRect();
  ImDrawCmd *cmd = CmdBuffer.empty() ? nullptr : CmdBuffer.back_ptr();
  if (!cmd || (cmd->ElemCount != 0 && cmd->ClipRect != cr) || cmd->UserCallback)
  {
    AddDrawCmd();
    return;
  }
  // A push and pop with nothing drawn between them leaves an empty command whose state equals the
  // one before it. Removing it lets drawing continue in the earlier command and saves a draw call.
  const ImDrawCmd *prev = CmdBuffer.size() > 1 ? cmd - 1 : nullptr;
  if (cmd->ElemCount == 0 && prev && prev->ClipRect == cr && prev->TextureId == currentTextureId() && !prev->UserCallback)
  {
    CmdBuffer.pop_back(); // the earlier command goes on
    return;
  }
  cmd->ClipRect = cr;
}

// Works like UpdateClipRect for the texture. Both compare clip rectangle and texture before
// merging back, since a command must have one of each.
void ImDrawList::UpdateTextureID()
{
  const int tex = currentTextureId();
  ImDrawCmd *cmd = CmdBuffer.empty() ? nullptr : CmdBuffer.back_ptr();
  if (!cmd || (cmd->ElemCount != 0 && cmd->TextureId != tex) || cmd->UserCallback)
  {
    AddDrawCmd();
    return;
  }
  const ImDrawCmd *prev = CmdBuffer.size() > 1 ? cmd - 1 : nullptr;
  if (cmd->ElemCount == 0 && prev && prev->TextureId == tex && prev->ClipRect == currentClipRect() && !prev->UserCallback)
  {
    CmdBuffer.pop_back();
    return;
  }
  cmd->TextureId = tex;
}

// The rectangle is given as minimum and maximum corners. Without intersection it replaces the
// current one entirely, even where it reaches outside.
void ImDrawList::PushClipRect(Point2 cr_min, Point2 cr_max, bool intersect_with_current_clip_rect)
{
  Point4 cr(cr_min.x, cr_min.y, cr_max.x, cr_max.y);
  if (is_nan(cr)) // a rectangle that is not one shows nothing
    cr = Point4(0, 0, 0, 0);
  // For example, (50,50,200,80) inside a current (0,0,100,100) becomes (50,50,100,80).
  if (intersect_with_current_clip_rect && !_ClipRectStack.empty())
  {
    const Point4 cur = *_ClipRectStack.back_ptr();
    if (cr.x < cur.x)
      cr.x = cur.x;
    if (cr.y < cur.y)
      cr.y = cur.y;
    if (cr.z > cur.z)
      cr.z = cur.z;
    if (cr.w > cur.w)
      cr.w = cur.w;
  }
  // Never inverted: a minimum past the maximum gives zero width or height.
  cr.z = cr.z > cr.x ? cr.z : cr.x;
  // A rectangle fully outside the current one comes out of the intersection inverted, such as x
  // from 150 to 100; raising the maximum to 150 makes it empty and keeps the assertion in
  // AddDrawCmd true.
  cr.w = cr.w > cr.y ? cr.w : cr.y;
  _ClipRectStack.push_back(cr);
  UpdateClipRect();
}

void ImDrawList::PushClipRectFullScreen()
{
  // Ignores the enclosing rectangles until it is popped.
  _ClipRectStack.push_back(_Data.ClipRectFullscreen);
  UpdateClipRect();
}

void ImDrawList::PopClipRect()
{
  VES_ASSERT_RETURN(_ClipRectStack.size() > 0);
  _ClipRectStack.pop_back();
  UpdateClipRect();
}

void ImDrawList::PushTextureID(int texture_id)
{
  _TextureIdStack.push_back(texture_id);
  UpdateTextureID();
}

void ImDrawList::PopTextureID()
{
  VES_ASSERT_RETURN(_TextureIdStack.size() > 0);
  _TextureIdStack.pop_back();
  UpdateTextureID();
}

// Starts a new list but keeps the arrays' memory for reuse. The stacks are emptied before the
// command is added, so that it begins with the full-screen rectangle and texture -1.
void ImDrawList::Clear()
{
  CmdBuffer.clear();
  IdxBuffer.clear();
  VtxBuffer.clear();
  _ClipRectStack.clear();
  _TextureIdStack.clear();
  _Path.clear();
  _VtxCurrentIdx = 0;
  _VtxWritePtr = nullptr;
  _IdxWritePtr = nullptr;
  AddDrawCmd();
}

// Leaves no command behind, so primitives are dropped until one is added again, as Clear does.
void ImDrawList::ClearFreeMemory()
{
  CmdBuffer.clear_and_free();
  IdxBuffer.clear_and_free();
  VtxBuffer.clear_and_free();
  _ClipRectStack.clear_and_free();
  _TextureIdStack.clear_and_free();
  _Path.clear_and_free();
  _Scratch.clear_and_free();
  _VtxCurrentIdx = 0;
  _VtxWritePtr = nullptr;
  _IdxWritePtr = nullptr;
}

// Makes room for a primitive, adds its indices to the last command and points the writers at the
// new space. The caller must fill exactly what it reserved and advance _VtxCurrentIdx itself.
void ImDrawList::PrimReserve(int idx_count, int vtx_count)
{
  VES_ASSERT_RETURN(idx_count >= 0 && vtx_count >= 0);
  ImDrawCmd *cmd = CmdBuffer.back_ptr();
  if (!cmd) // not cleared since its memory was freed
  {
    _VtxWritePtr = nullptr;
    _IdxWritePtr = nullptr;
    return;
  }
  cmd->ElemCount += (uint32_t)idx_count;

  const int64_t vtx_old = VtxBuffer.size();
  // Growing may move the array, so the write pointer is taken only after the resize and pointers
  // from an earlier reservation are no longer usable.
  VtxBuffer.resize(vtx_old + vtx_count);
  _VtxWritePtr = VtxBuffer.begin() + vtx_old;

  const int64_t idx_old = IdxBuffer.size();
  IdxBuffer.resize(idx_old + idx_count);
  _IdxWritePtr = IdxBuffer.begin() + idx_old;
}

// a and c are opposite corners. The white pixel's coordinates at all four leave the plain colour.
// Room for 6 indices and 4 vertices must be reserved first, as for the other two quad writers.
void ImDrawList::PrimRect(const Point2 &a, const Point2 &c, uint32_t col)
{
  const Point2 uv = _Data.TexUvWhitePixel;
  PrimQuadUV(a, Point2(c.x, a.y), c, Point2(a.x, c.y), uv, uv, uv, uv, col);
}

void ImDrawList::PrimRectUV(const Point2 &a, const Point2 &c, const Point2 &uv_a, const Point2 &uv_c, uint32_t col)
{
  PrimQuadUV(a, Point2(c.x, a.y), c, Point2(a.x, c.y), uv_a, Point2(uv_c.x, uv_a.y), uv_c, Point2(uv_a.x, uv_c.y), col);
}

void ImDrawList::PrimQuadUV(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, const Point2 &uv_a,
  const Point2 &uv_b, const Point2 &uv_c, const Point2 &uv_d, uint32_t col)
{
  // The corners must run around the quad, because both triangles share the diagonal from a to c.
  const ImDrawIdx i = _VtxCurrentIdx;
  primIdx(i, i + 1, i + 2);
  primIdx(i, i + 2, i + 3);
  primVtx(a, uv_a, col);
  primVtx(b, uv_b, col);
  primVtx(c, uv_c, col);
  primVtx(d, uv_d, col);
  _VtxCurrentIdx += 4;
}

void ImDrawList::PathArcToFast(const Point2 &centre, float radius, int a_min_of_12, int a_max_of_12)
{
  // A corner without a radius collapses to a single point, as does a reversed range.
  if (radius == 0.f || a_min_of_12 > a_max_of_12)
  {
    _Path.push_back(centre);
    return;
  }
  VES_ASSERT_RETURN(a_min_of_12 >= 0);
  _Path.reserve(_Path.size() + ((int64_t)a_max_of_12 - a_min_of_12 + 1));
  // Both ends are included, so 9 to 12 gives four points, and the modulo takes 12 back to entry 0.
  // The 64-bit counter cannot overflow at the largest int.
  for (int64_t k = a_min_of_12; k <= a_max_of_12; k++)
  {
    const Point2 &c = _Data.CircleVtx12[k % 12];
    _Path.push_back(Point2(centre.x + c.x * radius, centre.y + c.y * radius));
  }
}

void ImDrawList::PathArcTo(const Point2 &centre, float radius, float a_min, float a_max, int num_segments)
{
  if (radius == 0.f)
  {
    _Path.push_back(centre);
    return;
  }
  VES_ASSERT_RETURN(num_segments >= 1);
  _Path.reserve(_Path.size() + (int64_t)num_segments + 1);
  // Both ends are included: n segments give n + 1 points.
  for (int i = 0; i <= num_segments; i++)
  {
    const float a = a_min + (float)i * (a_max - a_min) / (float)num_segments;
    _Path.push_back(Point2(centre.x + cosf(a) * radius, centre.y + sinf(a) * radius));
  }
}

// Splits the curve in halves until each piece is nearly straight, then adds the piece's end point.
// The start point is never added, as it is on the path already.
void ImDrawList::bezierSubdivide(Point2 p1, Point2 p2, Point2 p3, Point2 p4, float tol, int level)
{
  const float dx = p4.x - p1.x, dy = p4.y - p1.y;
  // This is the control point's distance from the chord times the chord's length. Comparing
  // squares avoids a root: with a chord of 10 and both control points 0.5 away, d2 + d3 is 10, and
  // the piece is flat when 100 < tol * 100.
  const float d2 = fabsf((p2.x - p4.x) * dy - (p2.y - p4.y) * dx);
  const float d3 = fabsf((p3.x - p4.x) * dy - (p3.y - p4.y) * dx);
  // The strict comparison fails when start and end coincide, so a closed loop is split instead of
  // being taken for a straight line.
  if ((d2 + d3) * (d2 + d3) < tol * (dx * dx + dy * dy))
  {
    _Path.push_back(p4);
    return;
  }
  // Ten halvings bound the work at 1024 pieces; a piece that is still not flat at this depth adds
  // no point.
  if (level >= 10)
    return;
  const Point2 p12 = (p1 + p2) * 0.5f, p23 = (p2 + p3) * 0.5f, p34 = (p3 + p4) * 0.5f;
  const Point2 p123 = (p12 + p23) * 0.5f, p234 = (p23 + p34) * 0.5f;
  const Point2 p1234 = (p123 + p234) * 0.5f;
  // The first half must go first to keep the points in order along the curve.
  bezierSubdivide(p1, p12, p123, p1234, tol, level + 1);
  bezierSubdivide(p1234, p234, p34, p4, tol, level + 1);
}

void ImDrawList::PathBezierCurveTo(const Point2 &p2, const Point2 &p3, const Point2 &p4, int num_segments)
{
  const Point2 *last = _Path.back_ptr();
  if (!last)
    return;
  // Copied because last points into _Path, whose memory may move when points are added. An empty
  // path has no start point, so nothing happens then.
  const Point2 p1 = *last;
  if (num_segments == 0)
  {
    // Zero segments choose the adaptive form, which needs a positive CurveTessellationTol; at zero
    // no piece can pass the flatness test.
    bezierSubdivide(p1, p2, p3, p4, _Data.CurveTessellationTol, 0);
    return;
  }
  if (num_segments < 0)
    return;
  const float t_step = 1.f / (float)num_segments;
  // Starts at 1 because the point for t = 0 is already on the path.
  for (int i = 1; i <= num_segments; i++)
  {
    const float t = t_step * (float)i, u = 1.f - t;
    const float w1 = u * u * u, w2 = 3 * u * u * t, w3 = 3 * u * t * t, w4 = t * t * t;
    _Path.push_back(Point2(w1 * p1.x + w2 * p2.x + w3 * p3.x + w4 * p4.x, w1 * p1.y + w2 * p2.y + w3 * p3.y + w4 * p4.y));
  }
}

void ImDrawList::PathRect(const Point2 &a, const Point2 &b, const Point4 &radii)
{
  // Half the shorter side less one, so that neighbouring arcs cannot meet. A 20 by 10 rectangle
  // limits radii to 4; with a side under 2 the limit is negative and the corners become square.
  const float lim = fminf(fabsf(b.x - a.x), fabsf(b.y - a.y)) * 0.5f - 1.f;
  float r[4];
  float max_r = 0.f;
  for (int i = 0; i < 4; i++)
  {
    // fminf keeps the radius when lim is NaN; the comparison takes a NaN radius to 0.
    const float v = fminf(radii[i], lim);
    r[i] = v > 0.f ? v : 0.f;
    max_r = r[i] > max_r ? r[i] : max_r;
  }
  if (max_r == 0.f)
  {
    _Path.push_back(a);
    _Path.push_back(Point2(b.x, a.y));
    _Path.push_back(b);
    _Path.push_back(Point2(a.x, b.y));
    return;
  }
  // Small corners take four points each from the table. The corners follow the radii: a, then
  // (b.x, a.y), b and (a.x, b.y).
  if (max_r < 3.f)
  {
    PathArcToFast(Point2(a.x + r[0], a.y + r[0]), r[0], 6, 9);
    PathArcToFast(Point2(b.x - r[1], a.y + r[1]), r[1], 9, 12);
    PathArcToFast(Point2(b.x - r[2], b.y - r[2]), r[2], 0, 3);
    PathArcToFast(Point2(a.x + r[3], b.y - r[3]), r[3], 3, 6);
    return;
  }
  // The largest radius sets the count for all four corners: 10 gives 7 + 12 = 19 segments. The
  // limit is applied while still a float, so a huge radius never reaches the conversion to int.
  const float nf = ceilf(max_r - 3.f) + 12.f;
  const int n = nf < (float)ARC_SEGMENTS_MAX ? (int)nf : ARC_SEGMENTS_MAX;
  PathArcTo(Point2(a.x + r[0], a.y + r[0]), r[0], PI, PI * 1.5f, n);
  PathArcTo(Point2(b.x - r[1], a.y + r[1]), r[1], PI * 1.5f, PI * 2.f, n);
  PathArcTo(Point2(b.x - r[2], b.y - r[2]), r[2], 0.f, PI * 0.5f, n);
  PathArcTo(Point2(a.x + r[3], b.y - r[3]), r[3], PI * 0.5f, PI, n);
}

// Strokes a line and, if it is closed and fill_col is not zero, fills it as a triangle fan, which
// suits convex shapes. aa_mask selects the colour bits cleared at the soft edges; zero draws hard
// edges with separate quads. Too few points draw nothing.
void ImDrawList::AddPolyline(const Point2 *points, const int count, uint32_t col, uint32_t fill_col, bool closed,
  float thickness, uint32_t aa_mask)
{
  if (closed ? count < 3 : count < 2)
    return;
  VES_ASSERT_RETURN(points);
  const int segments = closed ? count : count - 1;
  const Point2 uv = _Data.TexUvWhitePixel;
  const bool fill = closed && fill_col != 0;
  const ImDrawIdx base = _VtxCurrentIdx;

  if (aa_mask == 0)
  {
    const float hw = thickness * 0.5f;
    if (fill)
    {
      // Six indices per side plus three for each of count - 2 fan triangles: four points need 30
      // indices and 20 vertices. The fan comes first, so the outline is drawn over it.
      PrimReserve(9 * count - 6, 5 * count);
      for (int k = 1; k <= count - 2; k++)
        primIdx(base, base + 5 * k, base + 5 * (k + 1));
    }
    else
      PrimReserve(6 * segments, 4 * segments);
    if (!_VtxWritePtr)
      return;
    for (int i1 = 0; i1 < segments; i1++)
    {
      const Point2 &p1 = points[i1], &p2 = points[i1 + 1 == count ? 0 : i1 + 1];
      const Point2 n = edge_normal(p1, p2) * hw;
      // Each side begins with its fill vertex, followed by its four stroke vertices. The fan's
      // step of 5 above depends on this order.
      if (fill)
        primVtx(p1 - n, uv, fill_col), _VtxCurrentIdx++;
      const ImDrawIdx q = _VtxCurrentIdx;
      primIdx(q, q + 1, q + 2);
      primIdx(q, q + 2, q + 3);
      primVtx(p1 + n, uv, col);
      primVtx(p2 + n, uv, col);
      primVtx(p2 - n, uv, col);
      primVtx(p1 - n, uv, col);
      _VtxCurrentIdx += 4;
    }
    return;
  }

  // With a mask of 0xFF000000, 0x80FFFFFF becomes 0x00FFFFFF: the same colour without the masked
  // bits, so the edge fades without changing hue.
  const uint32_t col_trans = col & ~aa_mask;
  // With a fill, the inner edge fades into the fill colour instead of into nothing, and the fan
  // can use these same vertices.
  const uint32_t col_inner_edge = fill ? fill_col : col_trans;
  const bool thick = thickness > 1.f;
  const int vpp = thick ? 4 : 3; // vertices per point
  // A thin segment is two strips of two triangles, a thick one three strips. A closed thin square
  // with fill needs 48 + 6 indices and 12 vertices.
  const int idx_count = (thick ? 18 : 12) * segments + (fill ? 3 * (count - 2) : 0);
  PrimReserve(idx_count, vpp * count);
  if (!_VtxWritePtr)
    return;

  // Scratch: count normals, then the count * (vpp - 1) side offsets (thin: +, -; thick: outer +, inner +,
  // inner -, outer -).
  const int sides = thick ? 4 : 2;
  // Sized before any pointer into it is taken, as a later resize could move it. Ten points of a
  // thick line take 50 entries.
  _Scratch.resize((int64_t)count * (1 + sides));
  Point2 *normals = _Scratch.begin();
  Point2 *offs = normals + count;

  for (int i1 = 0; i1 < count; i1++)
  {
    const int i2 = i1 + 1 == count ? 0 : i1 + 1;
    normals[i1] = edge_normal(points[i1], points[i2]);
  }
  // The last point of an open line has no next edge; the loop gave it the edge back to the start,
  // which is replaced here.
  if (!closed)
    normals[count - 1] = normals[count - 2];

  // Half the width of the solid core; the soft edge adds one unit on each side. A thickness of 3
  // gives h = 1, with offsets of 1 and 2.
  const float h = (thickness - 1.f) * 0.5f;
  auto set_offsets = [&](int i, Point2 dir) {
    const Point2 &p = points[i];
    Point2 *o = offs + (int64_t)i * sides;
    if (!thick)
    {
      o[0] = p + dir;
      o[1] = p - dir;
      return;
    }
    o[0] = p + dir * (h + 1.f);
    o[1] = p + dir * h;
    o[2] = p - dir * h;
    o[3] = p - dir * (h + 1.f);
  };
  // The loop below sets the offsets of each segment's end point, so on an open line point 0 would
  // never get any.
  if (!closed)
  {
    set_offsets(0, normals[0]);
    set_offsets(count - 1, normals[count - 1]);
  }

  for (int i1 = 0; i1 < segments; i1++)
  {
    const int i2 = i1 + 1 == count ? 0 : i1 + 1;
    set_offsets(i2, miter(normals[i1], normals[i2]));
    // Vertex numbers come from base because _VtxCurrentIdx moves only at the end. The closing
    // segment wraps to point 0 and shares its vertices, so the joint has no gap.
    const ImDrawIdx a = base + (ImDrawIdx)(i1 * vpp), b = base + (ImDrawIdx)(i2 * vpp);
    if (!thick)
    {
      primIdx(b, a, a + 2);
      primIdx(a + 2, b + 2, b);
      primIdx(b + 1, a + 1, a);
      primIdx(a, b, b + 1);
    }
    else
    {
      primIdx(b + 1, a + 1, a + 2);
      primIdx(a + 2, b + 2, b + 1);
      primIdx(b + 1, a + 1, a);
      primIdx(a, b, b + 1);
      primIdx(b + 2, a + 2, a + 3);
      primIdx(a + 3, b + 3, b + 2);
    }
  }
  if (fill)
  {
    // The fan runs over the innermost vertex of each point: the fourth of four on a thick line,
    // the third of three on a thin one.
    const ImDrawIdx inner = base + (thick ? 3 : 2);
    for (int k = 1; k <= count - 2; k++)
      primIdx(inner, inner + (ImDrawIdx)(vpp * k), inner + (ImDrawIdx)(vpp * (k + 1)));
  }

  // The order within each point must match the numbers used in the indices above.
  for (int i = 0; i < count; i++)
  {
    const Point2 *o = offs + (int64_t)i * sides;
    if (!thick)
    {
      primVtx(points[i], uv, col);
      primVtx(o[0], uv, col_trans);
      primVtx(o[1], uv, col_inner_edge);
    }
    else
    {
      primVtx(o[0], uv, col_trans);
      primVtx(o[1], uv, col);
      primVtx(o[2], uv, col);
      primVtx(o[3], uv, col_inner_edge);
    }
  }
  _VtxCurrentIdx += (ImDrawIdx)(vpp * count);
}

// Fills with a fan from the first point, which covers the shape correctly only if it is convex.
void ImDrawList::AddConvexPolyFilled(const Point2 *points, const int count, uint32_t col, uint32_t aa_mask)
{
  VES_ASSERT_RETURN(count >= 3);
  VES_ASSERT_RETURN(points);
  const Point2 uv = _Data.TexUvWhitePixel;
  const ImDrawIdx base = _VtxCurrentIdx;

  if (aa_mask == 0)
  {
    PrimReserve(3 * (count - 2), count);
    if (!_VtxWritePtr)
      return;
    for (int i = 0; i < count; i++)
      primVtx(points[i], uv, col);
    for (int k = 2; k < count; k++)
      primIdx(base, base + k - 1, base + k);
    _VtxCurrentIdx += (ImDrawIdx)count;
    return;
  }

  const uint32_t col_trans = col & ~aa_mask;
  // Each point has an inner and an outer vertex, and each side gets a fringe quad. A square needs
  // 6 + 24 indices and 8 vertices.
  PrimReserve(3 * (count - 2) + 6 * count, 2 * count);
  if (!_VtxWritePtr)
    return;
  // Inner vertices sit at even offsets and outer ones at odd offsets, so the fan steps by two.
  for (int k = 2; k < count; k++)
    primIdx(base, base + 2 * (k - 1), base + 2 * k);

  _Scratch.resize(count);
  Point2 *normals = _Scratch.begin();
  for (int i0 = 0; i0 < count; i0++)
    normals[i0] = edge_normal(points[i0], points[i0 + 1 == count ? 0 : i0 + 1]);

  // Starting i0 at the last point makes the closing side the first one handled, with no special
  // case.
  for (int i0 = count - 1, i1 = 0; i1 < count; i0 = i1++)
  {
    // Half the miter on each side centres a fringe one unit wide on the true edge, so the shape
    // keeps its size. Points running clockwise on a screen with y down put the transparent vertex
    // outside.
    const Point2 dm = miter(normals[i0], normals[i1]) * 0.5f;
    primVtx(points[i1] - dm, uv, col);
    primVtx(points[i1] + dm, uv, col_trans);
    const ImDrawIdx in0 = base + 2 * i0, in1 = base + 2 * i1;
    primIdx(in1, in0, in0 + 1);
    primIdx(in0 + 1, in1 + 1, in1);
  }
  _VtxCurrentIdx += (ImDrawIdx)(2 * count);
}
} // namespace ves_imgui_drawlist
