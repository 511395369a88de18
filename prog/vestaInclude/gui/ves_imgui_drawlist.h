#pragma once
// Immediate-mode draw list of the GUI: indexed triangles with per-command clip rectangle, texture id and
// optional callback, built from paths that are stroked as anti-aliased polylines or filled as convex polygons.
#include <kernel/vestaAssert.h>
#include <math/point2.h>
#include <math/point4.h>
#include <memory/vestaMem.h>

#include <stdint.h>
#include <string.h>

namespace ves_imgui_drawlist
{
template <class T>
struct ImVectorStorage
{
  T *data = nullptr;
  int64_t num = 0;
  IMemAlloc *allocator = nullptr;
  int64_t total = 0;
};

// Growable array of plain elements over an allocator; grows like the engine's dynamic array (64 bytes' worth
// first, then by half again or to the needed count), and clear() keeps the memory.
template <class T>
class ImVector : public ImVectorStorage<T>
{
  using base_type = ImVectorStorage<T>;

public:
  explicit ImVector(IMemAlloc *m) { base_type::allocator = m; }
  ImVector(const ImVector &) = delete;
  ImVector &operator=(const ImVector &) = delete;
  ~ImVector() { clear_and_free(); }

  int64_t size() const { return base_type::num; }
  int64_t capacity() const { return base_type::total; }
  bool empty() const { return base_type::num == 0; }
  T *begin() { return base_type::data; }
  T *end() { return base_type::data + base_type::num; }
  const T *begin() const { return base_type::data; }
  const T *end() const { return base_type::data + base_type::num; }
  T &operator[](int64_t i) { return base_type::data[i]; }
  const T &operator[](int64_t i) const { return base_type::data[i]; }

  // The last element, or null after a failed check on an empty vector.
  T *back_ptr()
  {
    VES_ASSERT_RETURN(base_type::num > 0, nullptr);
    return base_type::data + base_type::num - 1;
  }
  const T *back_ptr() const { return const_cast<ImVector *>(this)->back_ptr(); }

  void clear() { base_type::num = 0; }
  void clear_and_free()
  {
    if (base_type::data)
      base_type::allocator->free(base_type::data);
    base_type::data = nullptr;
    base_type::num = base_type::total = 0;
  }
  // New elements are left uninitialised.
  void resize(int64_t n)
  {
    if (n > base_type::total)
      grow(n);
    base_type::num = n < 0 ? 0 : n;
  }
  // Room for exactly n elements when there is less.
  void reserve(int64_t n)
  {
    if (n > base_type::total)
      reallocTo(n);
  }
  void push_back(const T &v)
  {
    if (base_type::num == base_type::total)
    {
      T tmp = v; // v may live in this vector
      grow(base_type::num + 1);
      base_type::data[base_type::num++] = tmp;
      return;
    }
    base_type::data[base_type::num++] = v;
  }
  void pop_back()
  {
    VES_ASSERT_RETURN(base_type::num > 0);
    base_type::num--;
  }

private:
  void grow(int64_t needed)
  {
    int64_t cap = base_type::total;
    if (cap > 0)
      cap += cap > 1 ? cap / 2 : 1;
    else
      cap = 64 / (int64_t)sizeof(T) > 0 ? 64 / (int64_t)sizeof(T) : 1;
    reallocTo(cap > needed ? cap : needed);
  }
  void reallocTo(int64_t n)
  {
    base_type::data = (T *)base_type::allocator->realloc(base_type::data, (size_t)n * sizeof(T));
    base_type::total = n;
  }
};

typedef uint32_t ImDrawIdx;

struct ImDrawVert
{
  Point2 pos;
  Point2 uv;
  uint32_t col;
};

struct ImDrawList;
struct ImDrawCmd;
typedef void (*ImDrawCallback)(const ImDrawList *parent_list, const ImDrawCmd *cmd);

struct ImDrawCmd
{
  Point4 ClipRect; // left, top, right, bottom
  int TextureId;   // -1 for none
  ImDrawCallback UserCallback;
  void *UserCallbackData;
  uint32_t ElemCount; // indices of this command
};

struct ImDrawList
{
  struct ImDrawListSharedData
  {
    Point2 TexUvWhitePixel;
    float CurveTessellationTol;
    Point4 ClipRectFullscreen;
    Point2 CircleVtx12[12]; // (cos, sin) of i * 2pi / 12; step 3 points down the screen

    ImDrawListSharedData();
  };

  ImVector<ImDrawCmd> CmdBuffer;
  ImVector<ImDrawIdx> IdxBuffer;
  ImVector<ImDrawVert> VtxBuffer;
  ImDrawListSharedData _Data;
  uint32_t _VtxCurrentIdx = 0; // index of the next vertex written
  ImDrawVert *_VtxWritePtr = nullptr;
  ImDrawIdx *_IdxWritePtr = nullptr;
  ImVector<Point4> _ClipRectStack;
  ImVector<int> _TextureIdStack;
  ImVector<Point2> _Path;
  // Per-point normals and offsets of the stroke and fill, reused from shape to shape.
  ImVector<Point2> _Scratch;

  explicit ImDrawList(IMemAlloc *mem);
  ~ImDrawList() { ClearFreeMemory(); }
  ImDrawList(const ImDrawList &) = delete;
  ImDrawList &operator=(const ImDrawList &) = delete;

  Point4 currentClipRect() const;
  int currentTextureId() const;

  void AddDrawCmd();
  void AddCallback(ImDrawCallback callback, void *callback_data);
  void UpdateClipRect();
  void UpdateTextureID();
  void PushClipRect(Point2 clip_rect_min, Point2 clip_rect_max, bool intersect_with_current_clip_rect = false);
  void PushClipRectFullScreen();
  void PopClipRect();
  void PushTextureID(int texture_id);
  void PopTextureID();
  // Empties the list for reuse, keeping its memory, and adds the one command drawing counts into.
  void Clear();
  // Returns all memory; Clear must run before the list is drawn into again.
  void ClearFreeMemory();

  // The writers below fill room made by PrimReserve.
  void PrimReserve(int idx_count, int vtx_count);
  void PrimRect(const Point2 &a, const Point2 &c, uint32_t col);
  void PrimRectUV(const Point2 &a, const Point2 &c, const Point2 &uv_a, const Point2 &uv_c, uint32_t col);
  void PrimQuadUV(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, const Point2 &uv_a, const Point2 &uv_b,
    const Point2 &uv_c, const Point2 &uv_d, uint32_t col);

  void PathArcToFast(const Point2 &centre, float radius, int a_min_of_12, int a_max_of_12);
  void PathArcTo(const Point2 &centre, float radius, float a_min, float a_max, int num_segments);
  // With 0 segments the curve is subdivided to the shared tessellation tolerance.
  void PathBezierCurveTo(const Point2 &p2, const Point2 &p3, const Point2 &p4, int num_segments);
  // Radii per corner: top-left, top-right, bottom-right, bottom-left. Runs clockwise from the top-left.
  void PathRect(const Point2 &rect_min, const Point2 &rect_max, const Point4 &radii);

  // mask 0 draws no feather; otherwise the feather vertices take col & ~mask.
  void AddPolyline(const Point2 *points, int points_count, uint32_t col, uint32_t fill_col, bool closed, float thickness,
    uint32_t aa_mask);
  void AddConvexPolyFilled(const Point2 *points, int points_count, uint32_t col, uint32_t aa_mask);

  // Shapes built on the path; each consumes the path. Radii per corner as for PathRect.
  void AddLine(const Point2 &a, const Point2 &b, uint32_t col, float thickness, uint32_t aa_mask);
  void AddRect(const Point2 &a, const Point2 &b, uint32_t col, const Point4 &radii, float thickness, uint32_t aa_mask);
  // The border's inside is filled in the same pass.
  void AddRectFilledBordered(const Point2 &a, const Point2 &b, uint32_t border_col, uint32_t fill_col, const Point4 &radii,
    float thickness, uint32_t aa_mask);
  // Radii all 0 give a plain quad without a feather.
  void AddRectFilled(const Point2 &a, const Point2 &b, uint32_t col, const Point4 &radii, uint32_t aa_mask);
  void AddRectFilledMultiColor(const Point2 &a, const Point2 &b, uint32_t col_lt, uint32_t col_rt, uint32_t col_rb,
    uint32_t col_lb);
  void AddQuad(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, uint32_t col, float thickness,
    uint32_t aa_mask);
  void AddQuadFilled(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, uint32_t col, uint32_t aa_mask);
  void AddTriangle(const Point2 &a, const Point2 &b, const Point2 &c, uint32_t col, float thickness, uint32_t aa_mask);
  void AddTriangleFilled(const Point2 &a, const Point2 &b, const Point2 &c, uint32_t col, uint32_t aa_mask);
  void AddCircle(const Point2 &centre, float radius, uint32_t col, int num_segments, float thickness, uint32_t aa_mask);
  void AddCircleFilled(const Point2 &centre, float radius, uint32_t col, int num_segments, uint32_t aa_mask);
  void AddBezierCurve(const Point2 &pos0, const Point2 &cp0, const Point2 &cp1, const Point2 &pos1, uint32_t col,
    float thickness, uint32_t aa_mask, int num_segments);

  // Images: a texture id other than the one on top of the stack gets a command of its own.
  void AddImage(int texture_id, const Point2 &a, const Point2 &b, const Point2 &uv_a, const Point2 &uv_b, uint32_t col);
  void AddImageQuad(int texture_id, const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d, const Point2 &uv_a,
    const Point2 &uv_b, const Point2 &uv_c, const Point2 &uv_d, uint32_t col);
  void AddImageRounded(int texture_id, const Point2 &a, const Point2 &b, const Point2 &uv_a, const Point2 &uv_b, uint32_t col,
    const Point4 &radii, uint32_t aa_mask);
  // Texture coordinate of p: origin + across * (p.x - a.x) / width + down * (p.y - a.y) / height.
  void AddImageRounded(int texture_id, const Point2 &a, const Point2 &b, const Point2 &uv_origin, const Point2 &uv_across,
    const Point2 &uv_down, uint32_t col, const Point4 &radii, uint32_t aa_mask);

  // Vertex ranges are [vert_start, vert_end) of the vertex list.
  void ShadeVertsLinearUV(int vert_start, int vert_end, const Point2 &a, const Point2 &b, const Point2 &uv_a,
    const Point2 &uv_b, bool clamp);
  void ShadeVertsLinearUV(int vert_start, int vert_end, const Point2 &a, const Point2 &b, const Point2 &uv_origin,
    const Point2 &uv_across, const Point2 &uv_down);
  // Colour bytes from a linear gradient between two points; alpha is kept.
  void ShadeVertsLinearColorGradientKeepAlpha(int vert_start, int vert_end, const Point2 &gradient_p0,
    const Point2 &gradient_p1, uint32_t col0, uint32_t col1, bool premultiply);

private:
  void primVtx(const Point2 &pos, const Point2 &uv, uint32_t col)
  {
    _VtxWritePtr->pos = pos;
    _VtxWritePtr->uv = uv;
    _VtxWritePtr->col = col;
    _VtxWritePtr++;
  }
  void primIdx(ImDrawIdx a, ImDrawIdx b, ImDrawIdx c)
  {
    _IdxWritePtr[0] = a;
    _IdxWritePtr[1] = b;
    _IdxWritePtr[2] = c;
    _IdxWritePtr += 3;
  }
  void strokeRect(const Point2 &a, const Point2 &b, uint32_t col, uint32_t fill_col, const Point4 &radii, float thickness,
    uint32_t aa_mask);
  bool pushTextureScope(int texture_id);
  void bezierSubdivide(Point2 p1, Point2 p2, Point2 p3, Point2 p4, float tol, int level);
};
} // namespace ves_imgui_drawlist
