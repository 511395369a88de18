// The GUI draw list: commands and stacks, primitive writers, path builders, stroke and fill geometry.
#include <gui/ves_imgui_drawlist.h>

#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>

#include <math.h>
#include <vector>

using namespace ves_imgui_drawlist;
using vesta_test::CheckCapture;

namespace
{
// Colours are packed with alpha in the top byte, then red, green and blue, which is why alpha()
// shifts by 24.
constexpr uint32_t WHITE = 0xFFFFFFFFu, RED = 0xFFFF0000u, BLUE = 0xFF0000FFu;
// A feather vertex takes the colour with the mask's bits removed: MASK_ALPHA keeps red, green and
// blue and drops the alpha, MASK_ALL leaves 0. A mask of 0 means no feather at all, which selects
// a different mesh layout.
constexpr uint32_t MASK_ALPHA = 0xFF000000u, MASK_ALL = 0xFFFFFFFFu;

// Gives each test its own list and records failed checks, so a test can look for a refusal by its
// expression text or require that there was none.
struct DrawList : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  ImDrawList dl{midmem};
  void SetUp() override
  {
    // The captured checks are static and outlive a test, so they are emptied before the hooks go
    // in. Otherwise hasAssert could find a message left by an earlier test.
    CheckCapture::clear();
    hooks.install();
    // Drawing needs a last command to count its elements in, and Clear is what creates it.
    dl.Clear();
  }
  void TearDown() override { hooks.restore(); }

  // What every drawing operation must leave behind.
  void expectConsistent()
  {
    // Each index has to belong to exactly one command, so the element counts must add up to the
    // size of the index buffer.
    int64_t elems = 0;
    for (const ImDrawCmd &c : dl.CmdBuffer)
      elems += c.ElemCount;
    EXPECT_EQ(elems, dl.IdxBuffer.size());
    EXPECT_EQ((int64_t)dl._VtxCurrentIdx, dl.VtxBuffer.size());
    // The ASSERT stops at the first bad index instead of reporting thousands, but it leaves just
    // this helper; the calling test goes on.
    for (ImDrawIdx i : dl.IdxBuffer)
      ASSERT_LT((int64_t)i, dl.VtxBuffer.size());
    // The write pointer is compared only when there are vertices: Clear sets it to null while the
    // buffer keeps its memory, so end() of an emptied buffer need not be null.
    if (dl.VtxBuffer.size())
    {
      EXPECT_EQ(dl._VtxWritePtr, dl.VtxBuffer.end());
    }
    if (dl.IdxBuffer.size())
    {
      EXPECT_EQ(dl._IdxWritePtr, dl.IdxBuffer.end());
    }
  }

  // Returns a copy, so a test can clear or extend the list's path and still compare the earlier
  // points.
  std::vector<Point2> path() const { return std::vector<Point2>(dl._Path.begin(), dl._Path.end()); }
};

// Works in double to limit cancellation between nearby float coordinates, and drops the sign, so
// winding does not matter.
double tri_area(const Point2 &a, const Point2 &b, const Point2 &c)
{
  return 0.5 * fabs(((double)b.x - a.x) * ((double)c.y - a.y) - ((double)c.x - a.x) * ((double)b.y - a.y));
}

double alpha(uint32_t c) { return (c >> 24) / 255.0; }

// Colour alpha integrated over the mesh: alpha is linear over each triangle, so each one adds its area times
// the mean of its corner alphas.
double coverage(const ImDrawList &dl)
{
  // A triangle of area 50 with corner alphas 1, 1 and 0 adds 50 * 2 / 3, about 33.3. Overlapping
  // triangles are counted once each, so a mesh that covers itself gives more than its outline's
  // area.
  double sum = 0;
  for (int64_t i = 0; i + 2 < dl.IdxBuffer.size(); i += 3)
  {
    const ImDrawVert &a = dl.VtxBuffer[dl.IdxBuffer[i]], &b = dl.VtxBuffer[dl.IdxBuffer[i + 1]],
                     &c = dl.VtxBuffer[dl.IdxBuffer[i + 2]];
    sum += tri_area(a.pos, b.pos, c.pos) * (alpha(a.col) + alpha(b.col) + alpha(c.col)) / 3;
  }
  return sum;
}

// Interpolated alpha at p in the first triangle that holds it; -1 where no triangle does.
double alpha_at(const ImDrawList &dl, Point2 p)
{
  for (int64_t i = 0; i + 2 < dl.IdxBuffer.size(); i += 3)
  {
    const ImDrawVert &a = dl.VtxBuffer[dl.IdxBuffer[i]], &b = dl.VtxBuffer[dl.IdxBuffer[i + 1]],
                     &c = dl.VtxBuffer[dl.IdxBuffer[i + 2]];
    // Twice the signed area of the triangle. Degenerate triangles, such as those from repeated
    // points, are skipped because the weights below divide by it.
    const double det = ((double)b.pos.x - a.pos.x) * ((double)c.pos.y - a.pos.y) -
                       ((double)c.pos.x - a.pos.x) * ((double)b.pos.y - a.pos.y);
    if (fabs(det) < 1e-12)
      continue;
    // l1 and l2 are the barycentric weights of b and c, and a gets the rest. Dividing by the
    // signed det makes them positive inside for both windings.
    const double l1 = (((double)p.x - a.pos.x) * ((double)c.pos.y - a.pos.y) - ((double)c.pos.x - a.pos.x) * ((double)p.y - a.pos.y)) / det;
    const double l2 = (((double)b.pos.x - a.pos.x) * ((double)p.y - a.pos.y) - ((double)p.x - a.pos.x) * ((double)b.pos.y - a.pos.y)) / det;
    // The small tolerance lets points that lie exactly on an edge count as inside despite
    // rounding. So a sample on the outer rim of a feather gives 0, while one just beyond it gives
    // -1.
    const double l0 = 1 - l1 - l2, eps = 1e-9;
    if (l0 >= -eps && l1 >= -eps && l2 >= -eps)
      return l0 * alpha(a.col) + l1 * alpha(b.col) + l2 * alpha(c.col);
  }
  return -1;
}

std::vector<ImDrawIdx> indices(const ImDrawList &dl) { return std::vector<ImDrawIdx>(dl.IdxBuffer.begin(), dl.IdxBuffer.end()); }

void expect_point(Point2 got, double x, double y, double eps = 1e-5)
{
  EXPECT_NEAR(got.x, x, eps);
  EXPECT_NEAR(got.y, y, eps);
}

// Serves as a recognisable address for the AddCallback test, which compares the pointer and does
// not call it.
void noop_callback(const ImDrawList *, const ImDrawCmd *) {}
} // namespace

TEST_F(DrawList, ClearLeavesOneFullScreenCommand)
{
  // Every kind of state is made dirty first, namely both stacks, the buffers, the path and the
  // write pointers, so that Clear has something to reset in each.
  dl.PushClipRect(Point2(1, 2), Point2(3, 4));
  dl.PushTextureID(7);
  dl.PrimReserve(6, 4);
  dl.PrimRect(Point2(0, 0), Point2(1, 1), WHITE);
  dl._Path.push_back(Point2(1, 1));
  const int64_t vtx_cap = dl.VtxBuffer.capacity();

  dl.Clear();
  ASSERT_EQ(dl.CmdBuffer.size(), 1);
  EXPECT_EQ(dl.CmdBuffer[0].ClipRect, Point4(-8192, -8192, 8192, 8192));
  EXPECT_EQ(dl.CmdBuffer[0].TextureId, -1);
  EXPECT_EQ(dl.CmdBuffer[0].ElemCount, 0u);
  EXPECT_EQ(dl.CmdBuffer[0].UserCallback, nullptr);
  EXPECT_EQ(dl.VtxBuffer.size(), 0);
  EXPECT_EQ(dl.IdxBuffer.size(), 0);
  EXPECT_TRUE(dl._ClipRectStack.empty());
  EXPECT_TRUE(dl._TextureIdStack.empty());
  EXPECT_TRUE(dl._Path.empty());
  EXPECT_EQ(dl._VtxCurrentIdx, 0u);
  // The pointer must not keep pointing into the old contents; it is set again by the next
  // reservation.
  EXPECT_EQ(dl._VtxWritePtr, nullptr);
  EXPECT_EQ(dl.VtxBuffer.capacity(), vtx_cap); // memory kept
}

TEST_F(DrawList, SharedData)
{
  EXPECT_EQ(dl._Data.TexUvWhitePixel, Point2(0, 0));
  // With a tolerance of 0 the adaptive form of PathBezierCurveTo adds no points, so a caller has
  // to set this before using it. The BezierCurve test does both.
  EXPECT_EQ(dl._Data.CurveTessellationTol, 0.f);
  // Entry i lies at i * 30 degrees. With y growing downwards, entry 3 is (0, 1), the lowest point
  // on screen, and entry 9 the highest; PathArcToFast indexes the same table.
  for (int i = 0; i < 12; i++)
    expect_point(dl._Data.CircleVtx12[i], cos(i * 2 * M_PI / 12), sin(i * 2 * M_PI / 12), 1e-6);
}

TEST_F(DrawList, ClearFreeMemoryReturnsEverything)
{
  dl.PrimReserve(6, 4);
  dl.PrimRect(Point2(0, 0), Point2(1, 1), WHITE);
  dl.PushClipRect(Point2(0, 0), Point2(1, 1));
  dl.ClearFreeMemory();
  // Clear keeps one command and the memory, whereas here even the command buffer goes. That is why
  // the list can't take drawing until Clear is called again.
  EXPECT_EQ(dl.CmdBuffer.capacity(), 0);
  EXPECT_EQ(dl.VtxBuffer.begin(), nullptr);
  EXPECT_EQ(dl.IdxBuffer.begin(), nullptr);
  EXPECT_EQ(dl._ClipRectStack.capacity(), 0);
  EXPECT_EQ(dl._VtxCurrentIdx, 0u);

  // Drawing before the next Clear is refused with a check, not written anywhere.
  dl.PrimReserve(6, 4);
  // The text is the condition checked by the vector when its last element is asked for while it is
  // empty, here the missing last command. Rewording that condition in the container means changing
  // the string in these tests too.
  EXPECT_TRUE(CheckCapture::hasAssert("base_type::num > 0"));
  EXPECT_EQ(dl._VtxWritePtr, nullptr);
  Point2 tri[] = {{0, 0}, {1, 0}, {0, 1}};
  // The shape functions compute vertices after reserving room, so they must notice the refused
  // reservation and stop before writing through the null pointer.
  dl.AddConvexPolyFilled(tri, 3, WHITE, MASK_ALPHA);
  dl.AddPolyline(tri, 3, WHITE, RED, true, 2, MASK_ALPHA);
  EXPECT_EQ(dl.VtxBuffer.size(), 0);
  dl.Clear();
  EXPECT_EQ(dl.CmdBuffer.size(), 1);
}

TEST(DrawListVector, GrowsLikeTheEngineArray)
{
  struct Case
  {
    const char *name;
    int64_t first;
  };
  // Pushes one element and reports the room from the first allocation. The element stays in the
  // vector, and the index checks further down count on it.
  auto first_capacity = [](auto &v) {
    v.push_back({});
    return v.capacity();
  };
  ImVector<ImDrawCmd> cmds(midmem);
  ImVector<ImDrawVert> vtx(midmem);
  ImVector<ImDrawIdx> idx(midmem);
  ImVector<Point4> clips(midmem);
  ImVector<int> tex(midmem);
  ImVector<Point2> path(midmem);
  const Case cases[] = {{"commands", first_capacity(cmds)}, {"vertices", first_capacity(vtx)}, {"indices", first_capacity(idx)},
    {"clips", first_capacity(clips)}, {"textures", first_capacity(tex)}, {"path", first_capacity(path)}};
  // The numbers fit a first block of 64 bytes, with at least one element: 8 points of 8 bytes, 4
  // clip rectangles of 16 or 16 texture ids of 4.
  const int64_t want[] = {1, 3, 16, 4, 16, 8};
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(cases[i].first, want[i]) << cases[i].name;

  // Half of a capacity of 1 is 0 in whole numbers, yet the vector must still gain a place, so it
  // goes to 2.
  cmds.push_back({});
  EXPECT_EQ(cmds.capacity(), 2);
  // One index is already there from first_capacity, so these 16 make 17 and overflow the first 16
  // places.
  for (int i = 0; i < 16; i++)
    idx.push_back(i);
  EXPECT_EQ(idx.capacity(), 24); // 16 + 8
  idx.resize(100);                // more than half again: the needed count
  EXPECT_EQ(idx.capacity(), 100);
  // Shows that growing kept the contents: the first element is the default one, so the value at
  // position 15 is the 14 pushed by the loop.
  EXPECT_EQ(idx[15], 14u);
  idx.clear();
  EXPECT_EQ(idx.capacity(), 100);
  path.reserve(11); // exact
  EXPECT_EQ(path.capacity(), 11);
  // A smaller request must leave the capacity alone, since reserve does not shrink.
  path.reserve(5);
  EXPECT_EQ(path.capacity(), 11);

  // This test has no fixture, so it installs the hooks itself, and just around the calls that are
  // meant to fail a check.
  vesta_test::CheckCaptureHooks hooks;
  CheckCapture::clear();
  hooks.install();
  ImVector<int> empty(midmem);
  EXPECT_EQ(empty.back_ptr(), nullptr);
  // The size has to stay 0 here; a count below zero would break every later push and loop.
  empty.pop_back();
  hooks.restore();
  EXPECT_TRUE(CheckCapture::hasAssert("base_type::num > 0"));
  EXPECT_EQ(empty.size(), 0);
}

TEST_F(DrawList, PushClipRectNeverInverts)
{
  // The rules are applied in order: a rectangle with a NaN becomes all zeros, then it is cut to
  // the top of the stack if asked, then the maximum is raised to the minimum. For {NAN, 0} with
  // intersection, (0, 0, 0, 0) is cut to a minimum of 20 and a maximum of 0, and the maximum is
  // raised to 20, which gives (20, 20, 20, 20).
  struct Case
  {
    Point2 mn, mx;
    bool intersect;
    Point4 want;
  } cases[] = {
    {{10, 10}, {100, 50}, false, {10, 10, 100, 50}},
    {{100, 10}, {20, 50}, false, {100, 10, 100, 50}},   // minimum right of the maximum: zero width
    {{10, 60}, {100, 50}, false, {10, 60, 100, 60}},
    {{0, 0}, {40, 40}, true, {20, 20, 40, 40}},         // raised to the top (20, 20, 60, 60)
    {{30, 30}, {100, 100}, true, {30, 30, 60, 60}},
    {{70, 70}, {100, 100}, true, {70, 70, 70, 70}},     // outside the top: empty, not inverted
    {{NAN, 0}, {10, 10}, false, {0, 0, 0, 0}},
    {{NAN, 0}, {10, 10}, true, {20, 20, 20, 20}},
    {{-1e30f, -INFINITY}, {1e30f, INFINITY}, true, {20, 20, 60, 60}},
  };
  for (const Case &c : cases)
  {
    dl.Clear();
    // The outer rectangle matters only to the rows with intersect set; the others replace it
    // outright, even where they reach outside it.
    dl.PushClipRect(Point2(20, 20), Point2(60, 60));
    dl.PushClipRect(c.mn, c.mx, c.intersect);
    EXPECT_EQ(*dl._ClipRectStack.back_ptr(), c.want) << c.mn.x << "," << c.mn.y << " " << c.mx.x << "," << c.mx.y;
    // Nothing has been drawn, so both pushes rewrite the single empty command, and its rectangle
    // must agree with the top of the stack.
    EXPECT_EQ(dl.CmdBuffer.back_ptr()->ClipRect, c.want);
  }
  // Odd and inverted rectangles are accepted input, to be repaired silently and not reported as a
  // failed check.
  EXPECT_TRUE(CheckCapture::asserts.empty());

  // The top is still (20, 20, 60, 60) from the last row, so this also shows that the full-screen
  // push does not intersect with it.
  dl.PushClipRectFullScreen();
  EXPECT_EQ(dl.CmdBuffer.back_ptr()->ClipRect, Point4(-8192, -8192, 8192, 8192));
}

TEST_F(DrawList, PushAndPopWithoutDrawingLeaveTheCommands)
{
  // Takes the rectangle and element count of each command but not the texture id, so the texture
  // part below needs a separate check.
  auto snapshot = [&] {
    std::vector<std::pair<Point4, int>> s;
    for (const ImDrawCmd &c : dl.CmdBuffer)
      s.push_back({c.ClipRect, (int)c.ElemCount});
    return s;
  };
  // An empty last command takes the new rectangle and then the old one back.
  auto before = snapshot();
  dl.PushClipRect(Point2(1, 1), Point2(5, 5));
  EXPECT_EQ(dl.CmdBuffer.size(), 1);
  EXPECT_EQ(dl.CmdBuffer[0].ClipRect, Point4(1, 1, 5, 5));
  dl.PopClipRect();
  EXPECT_EQ(snapshot(), before);

  // With elements, the push adds a command and the pop drops it again.
  dl.PrimReserve(6, 4);
  dl.PrimRect(Point2(0, 0), Point2(1, 1), WHITE);
  before = snapshot();
  dl.PushClipRect(Point2(1, 1), Point2(5, 5));
  EXPECT_EQ(dl.CmdBuffer.size(), 2);
  // After the pop the empty second command has the same state as the first, so it is removed, and
  // further drawing would go on in the first one without an extra draw call.
  dl.PopClipRect();
  EXPECT_EQ(snapshot(), before);

  // Texture ids the same way.
  dl.PushTextureID(3);
  ASSERT_EQ(dl.CmdBuffer.size(), 2);
  EXPECT_EQ(dl.CmdBuffer[1].TextureId, 3);
  dl.PopTextureID();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(dl.CmdBuffer.back_ptr()->TextureId, -1);
  expectConsistent();
}

TEST_F(DrawList, DrawingUnderAPushStaysInItsCommand)
{
  // Both pushes meet an empty command and rewrite it, so the first quad lands in command 0 with
  // texture 5 and the small rectangle already set.
  dl.PushTextureID(5);
  dl.PushClipRect(Point2(0, 0), Point2(10, 10));
  dl.PrimReserve(6, 4);
  dl.PrimRect(Point2(0, 0), Point2(1, 1), WHITE);
  dl.PopClipRect();
  dl.PrimReserve(6, 4);
  dl.PrimRect(Point2(0, 0), Point2(1, 1), WHITE);
  // Command 1 has elements, so going back to texture -1 needs a third command. It stays empty, as
  // its texture differs from the one before it.
  dl.PopTextureID();
  ASSERT_EQ(dl.CmdBuffer.size(), 3);
  EXPECT_EQ(dl.CmdBuffer[0].ClipRect, Point4(0, 0, 10, 10));
  EXPECT_EQ(dl.CmdBuffer[0].TextureId, 5);
  EXPECT_EQ(dl.CmdBuffer[0].ElemCount, 6u);
  EXPECT_EQ(dl.CmdBuffer[1].ClipRect, Point4(-8192, -8192, 8192, 8192));
  EXPECT_EQ(dl.CmdBuffer[1].TextureId, 5);
  EXPECT_EQ(dl.CmdBuffer[1].ElemCount, 6u);
  EXPECT_EQ(dl.CmdBuffer[2].TextureId, -1);
  EXPECT_EQ(dl.CmdBuffer[2].ElemCount, 0u);
  expectConsistent();
}

TEST_F(DrawList, PopOfAnEmptyStackIsACheck)
{
  dl.PopClipRect();
  dl.PopTextureID();
  EXPECT_TRUE(CheckCapture::hasAssert("_ClipRectStack.size() > 0"));
  EXPECT_TRUE(CheckCapture::hasAssert("_TextureIdStack.size() > 0"));
  // A refused pop must not touch the commands either.
  EXPECT_EQ(dl.CmdBuffer.size(), 1);
}

TEST_F(DrawList, AddCallback)
{
  int data = 0;
  // An empty last command is turned into the callback's and a fresh one follows, so one is added.
  // If the last command has elements, the callback needs its own as well, so two are added.
  struct Case
  {
    bool draw_first;
    int64_t added;
  } cases[] = {{false, 1}, {true, 2}};
  for (const Case &c : cases)
  {
    dl.Clear();
    if (c.draw_first)
    {
      dl.PrimReserve(6, 4);
      dl.PrimRect(Point2(0, 0), Point2(1, 1), WHITE);
    }
    dl.AddCallback(noop_callback, &data);
    ASSERT_EQ(dl.CmdBuffer.size(), 1 + c.added) << c.draw_first;
    const ImDrawCmd &cb = dl.CmdBuffer[dl.CmdBuffer.size() - 2];
    EXPECT_EQ(cb.UserCallback, &noop_callback);
    EXPECT_EQ(cb.UserCallbackData, &data);
    EXPECT_EQ(cb.ElemCount, 0u);
    EXPECT_EQ(dl.CmdBuffer.back_ptr()->UserCallback, nullptr);

    // Later drawing and state changes never land in the callback's command.
    dl.PushClipRect(Point2(0, 0), Point2(5, 5));
    // After this pop the empty last command may match the callback's rectangle and texture. It
    // must still not be merged into it, or the next quad would be counted in the callback's
    // command.
    dl.PopClipRect();
    dl.PrimReserve(6, 4);
    dl.PrimRect(Point2(0, 0), Point2(1, 1), WHITE);
    EXPECT_EQ(dl.CmdBuffer[dl.CmdBuffer.size() - 2].UserCallback, &noop_callback);
    EXPECT_EQ(dl.CmdBuffer[dl.CmdBuffer.size() - 2].ElemCount, 0u);
    EXPECT_EQ(dl.CmdBuffer.back_ptr()->ElemCount, 6u);
    expectConsistent();
  }
}

TEST_F(DrawList, PrimitiveWriters)
{
  // One reservation serves three quads, 3 * 6 indices and 3 * 4 vertices. The writers must use it
  // up exactly, since expectConsistent wants both write pointers at the buffer ends.
  dl.PrimReserve(18, 12);
  dl.PrimRect(Point2(1, 2), Point2(3, 4), RED);
  dl.PrimRectUV(Point2(0, 0), Point2(8, 8), Point2(0.25f, 0.5f), Point2(0.75f, 1), BLUE);
  dl.PrimQuadUV(Point2(0, 0), Point2(1, 0), Point2(1, 1), Point2(0, 1), Point2(1, 1), Point2(2, 2), Point2(3, 3), Point2(4, 4),
    WHITE);
  // Each quad is split along the diagonal from its first to its third corner, with its indices
  // offset by the vertices written before it: 0, 4 and 8.
  const std::vector<ImDrawIdx> want_idx = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11};
  EXPECT_EQ(indices(dl), want_idx);
  const Point2 want_pos[] = {{1, 2}, {3, 2}, {3, 4}, {1, 4}, {0, 0}, {8, 0}, {8, 8}, {0, 8}};
  // PrimRect takes no texture coordinates and writes the shared white-pixel coordinate, which is
  // (0, 0) here.
  const Point2 want_uv[] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 1}, {0.25f, 1}};
  for (int i = 0; i < 8; i++)
  {
    EXPECT_EQ(dl.VtxBuffer[i].pos, want_pos[i]) << i;
    EXPECT_EQ(dl.VtxBuffer[i].uv, want_uv[i]) << i;
    EXPECT_EQ(dl.VtxBuffer[i].col, i < 4 ? RED : BLUE) << i;
  }
  // Vertex 10 is the third corner of the last quad, 8 + 2, and so has the third coordinate passed.
  EXPECT_EQ(dl.VtxBuffer[10].uv, Point2(3, 3));
  expectConsistent();
}

TEST_F(DrawList, PolylineTooShortDrawsNothing)
{
  // The array holds just two points, so a count of -5 has to be turned away before anything is
  // read. A closed line needs three points and an open one two.
  const Point2 pts[] = {{0, 0}, {10, 0}};
  struct Case
  {
    int count;
    bool closed;
  } cases[] = {{2, true}, {1, true}, {0, true}, {1, false}, {0, false}, {-5, false}};
  for (const Case &c : cases)
    for (uint32_t mask : {0u, MASK_ALPHA})
    {
      dl.AddPolyline(pts, c.count, WHITE, RED, c.closed, 2, mask);
      EXPECT_EQ(dl.VtxBuffer.size(), 0) << c.count << " " << c.closed;
      EXPECT_EQ(dl.CmdBuffer[0].ElemCount, 0u);
    }
  // Unlike a convex fill with too few points, a short polyline is ordinary input and raises no
  // check.
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(DrawList, PolylineRoom)
{
  const Point2 square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  struct Case
  {
    bool closed;
    uint32_t fill, mask;
    float thickness;
    // An open line has n - 1 segments and a closed one n, while a fill fan adds 3 * (n - 2)
    // indices. For the last row that is 4 * 18 + 6 = 78, and for a filled line without feather 4 *
    // 6 + 6 = 30, the same as 9n - 6.
    int vtx, idx; // for four points
  } cases[] = {
    {false, 0, 0, 2, 12, 18},            // 3 quads
    {true, 0, 0, 2, 16, 24},             // 4 quads
    {true, RED, 0, 2, 20, 30},           // five per point, 9n - 6 indices
    {false, RED, 0, 2, 12, 18},          // no fill on an open line
    {false, 0, MASK_ALPHA, 1, 12, 36},   // thin: 3 per point, 12 per segment
    {true, 0, MASK_ALPHA, 0.5f, 12, 48},
    {true, RED, MASK_ALPHA, 1, 12, 54},  // + fan of 2 triangles
    {false, 0, MASK_ALPHA, 3, 16, 54},   // thick: 4 per point, 18 per segment
    {true, RED, MASK_ALPHA, 3, 16, 78},
  };
  for (const Case &c : cases)
  {
    dl.Clear();
    dl.AddPolyline(square, 4, WHITE, c.fill, c.closed, c.thickness, c.mask);
    EXPECT_EQ(dl.VtxBuffer.size(), c.vtx) << c.closed << " " << c.fill << " " << c.mask << " " << c.thickness;
    EXPECT_EQ(dl.IdxBuffer.size(), c.idx) << c.closed << " " << c.fill << " " << c.mask << " " << c.thickness;
    expectConsistent();
  }
}

TEST_F(DrawList, PlainPolylineGeometry)
{
  // An open two-point line without feather is one quad of the full width.
  const Point2 line[] = {{0, 0}, {10, 0}};
  dl.AddPolyline(line, 2, RED, 0, false, 4, 0);
  // N is the edge normal at half the width, (0, -2) for a line to the right. The order is p1 + N,
  // p2 + N, p2 - N, p1 - N.
  const Point2 want[] = {{0, -2}, {10, -2}, {10, 2}, {0, 2}};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(dl.VtxBuffer[i].pos, want[i]) << i;
  EXPECT_EQ(indices(dl), (std::vector<ImDrawIdx>{0, 1, 2, 0, 2, 3}));
  EXPECT_NEAR(coverage(dl), 40, 1e-9);

  // A closed triangle with a fill: per segment the fill vertex, then its quad; the fan comes first.
  dl.Clear();
  const Point2 tri[] = {{0, 0}, {10, 0}, {0, 10}};
  dl.AddPolyline(tri, 3, RED, BLUE, true, 1, 0);
  // Each segment has five vertices, so segment s starts at 5s: fill vertices are 0, 5 and 10, and
  // the quad of segment 1 uses 6 to 9.
  EXPECT_EQ(indices(dl), (std::vector<ImDrawIdx>{0, 5, 10, 1, 2, 3, 1, 3, 4, 6, 7, 8, 6, 8, 9, 11, 12, 13, 11, 13, 14}));
  for (int v : {0, 5, 10})
    EXPECT_EQ(dl.VtxBuffer[v].col, BLUE) << v;
  EXPECT_EQ(dl.VtxBuffer[0].pos, Point2(0, 0.5f)); // p1 - N of the first edge: the inside
  expectConsistent();
}

TEST_F(DrawList, ThinFeatheredLinePeaksOnTheCentre)
{
  const Point2 line[] = {{0, 0}, {20, 0}};
  dl.AddPolyline(line, 2, 0xFF20A040u, 0, false, 1, MASK_ALPHA);
  // Feather vertices keep the colour without its alpha.
  EXPECT_EQ(dl.VtxBuffer[0].col, 0xFF20A040u);
  EXPECT_EQ(dl.VtxBuffer[1].col, 0x0020A040u);
  EXPECT_EQ(dl.VtxBuffer[2].col, 0x0020A040u);
  struct Sample
  {
    float y;
    double alpha;
  } samples[] = {{0, 1}, {0.25f, 0.75}, {-0.5f, 0.5}, {0.5f, 0.5}, {-0.9f, 0.1}, {1, 0}, {-1, 0}, {1.01f, -1}, {-1.5f, -1}};
  // The ends are sampled as well: the feather runs along the sides only, so at x = 0 and x = 20
  // the centre still has alpha 1.
  for (float x : {0.f, 7.3f, 20.f})
    for (const Sample &s : samples)
      EXPECT_NEAR(alpha_at(dl, Point2(x, s.y)), s.alpha, 1e-6) << x << "," << s.y;
  // Two unit-wide ramps: the same coverage as a solid line of width 1.
  EXPECT_NEAR(coverage(dl), 20, 20 * 0.01);

  dl.Clear();
  dl.AddPolyline(line, 2, 0xFF20A040u, 0, false, 1, MASK_ALL);
  EXPECT_EQ(dl.VtxBuffer[1].col, 0u);
}

TEST_F(DrawList, ThickFeatheredLineHasASolidCore)
{
  const Point2 line[] = {{0, 0}, {30, 0}};
  dl.AddPolyline(line, 2, WHITE, 0, false, 4, MASK_ALPHA);
  // The feather is one unit wide and centred on the edge at 2, so alpha is 1 up to 1.5, 0.5 at 2
  // and 0 at 2.5.
  struct Sample
  {
    float y;
    double alpha;
  } samples[] = {{0, 1}, {1.5f, 1}, {-1.5f, 1}, {2, 0.5}, {-2, 0.5}, {2.5f, 0}, {-2.5f, 0}, {2.6f, -1}};
  for (const Sample &s : samples)
    EXPECT_NEAR(alpha_at(dl, Point2(12, s.y)), s.alpha, 1e-6) << s.y;
  // The core gives 3 * 30 = 90 and the two ramps 30 * 0.5 = 15 each, in total the 120 of a solid
  // line.
  EXPECT_NEAR(coverage(dl), 4 * 30, 4 * 30 * 0.01);
  expectConsistent();
}

TEST_F(DrawList, FilledPolylineUsesTheFillOnTheInnerRow)
{
  dl.PathRect(Point2(10, 10), Point2(50, 40), Point4(0, 0, 0, 0));
  ASSERT_EQ(dl._Path.size(), 4);
  dl.AddPolyline(dl._Path.begin(), 4, RED, BLUE, true, 1, MASK_ALPHA);
  // Each point has a centre, an outer and an inner vertex, in that order. With a fill the inner
  // one is opaque in the fill colour, so the stroke blends into the fill and not into
  // transparency.
  for (int p = 0; p < 4; p++)
  {
    EXPECT_EQ(dl.VtxBuffer[p * 3].col, RED) << p;
    EXPECT_EQ(dl.VtxBuffer[p * 3 + 1].col, RED & ~MASK_ALPHA) << p;
    EXPECT_EQ(dl.VtxBuffer[p * 3 + 2].col, BLUE) << p;
    // The inner row lies inside the clockwise rectangle.
    const Point2 in = dl.VtxBuffer[p * 3 + 2].pos;
    EXPECT_TRUE(in.x > 10 && in.x < 50 && in.y > 10 && in.y < 40) << p;
  }
  // The middle of the rectangle is covered by the fill fan.
  EXPECT_NEAR(alpha_at(dl, Point2(30, 25)), 1, 1e-6);
  expectConsistent();
}

TEST_F(DrawList, MiterScaleIsCapped)
{
  // Segment 1 turns back by pi - eps: the miter 1/|dm|^2 would be 1 / sin^2(eps/2), about 40000.
  const float eps = 0.01f;
  const Point2 pts[] = {{0, 0}, {10, 0}, {10 - 10 * cosf(eps), 10 * sinf(eps)}};
  dl.AddPolyline(pts, 3, WHITE, 0, false, 1, MASK_ALPHA);
  const Point2 off = dl.VtxBuffer[3 + 1].pos - pts[1];
  const double dm = sin(eps / 2); // |dm| of two unit normals pi - eps apart
  // The offset is dm times its scale, which stops at 100: 100 * 0.005 = 0.5 units. Uncapped it
  // would be 1 / 0.005, about 200 units, a long spike out of the corner.
  EXPECT_NEAR(off.length(), 100 * dm, 1e-3);
  EXPECT_LT(off.length(), 1.0);

  // The same cap in a filled polygon: a thin spike.
  dl.Clear();
  const Point2 spike[] = {{0, 0}, {100, 1}, {0, 2}};
  dl.AddConvexPolyFilled(spike, 3, WHITE, MASK_ALPHA);
  for (int64_t i = 0; i < dl.VtxBuffer.size(); i++)
    EXPECT_LT((dl.VtxBuffer[i].pos - spike[i / 2]).length(), 50.5f) << i;
  // A right angle is not capped: the corner offset is the miter of half a unit each way.
  dl.Clear();
  const Point2 sq[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  dl.AddConvexPolyFilled(sq, 4, WHITE, MASK_ALPHA);
  // Vertex 0 is the inner and vertex 1 the outer one. The mean of normals (-1, 0) and (0, -1) is
  // (-0.5, -0.5) with squared length 0.5, so the scale is 2, and half of the result is half a unit
  // on each axis.
  expect_point(dl.VtxBuffer[0].pos, 0.5, 0.5);
  expect_point(dl.VtxBuffer[1].pos, -0.5, -0.5);
}

TEST_F(DrawList, ConvexFillCoverage)
{
  // Plain fill: exact area of the polygon.
  const Point2 sq[] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  dl.AddConvexPolyFilled(sq, 4, WHITE, 0);
  EXPECT_EQ(dl.VtxBuffer.size(), 4);
  EXPECT_EQ(indices(dl), (std::vector<ImDrawIdx>{0, 1, 2, 0, 2, 3}));
  EXPECT_NEAR(coverage(dl), 400, 1e-9);

  // Feathered: the unit feather is centred on the outline, so the coverage is the polygon's area.
  dl.Clear();
  dl.AddConvexPolyFilled(sq, 4, WHITE, MASK_ALPHA);
  EXPECT_EQ(dl.VtxBuffer.size(), 8);
  // The fan takes 3 * (4 - 2) = 6 indices and the feather one quad of 6 for each of the four
  // edges.
  EXPECT_EQ(dl.IdxBuffer.size(), 6 + 24);
  // The corners make it slightly more than 400: the inner square is 19 * 19 = 361 and each feather
  // strip adds about 9.83, in total about 400.33.
  EXPECT_NEAR(coverage(dl), 400, 4);
  EXPECT_NEAR(alpha_at(dl, Point2(10, 10)), 1, 1e-6);
  EXPECT_NEAR(alpha_at(dl, Point2(10, 0)), 0.5, 1e-6);
  EXPECT_NEAR(alpha_at(dl, Point2(10, -0.5f)), 0, 1e-6);

  // A disc from a full arc, against pi r^2.
  for (uint32_t mask : {0u, MASK_ALPHA})
  {
    dl.Clear();
    dl._Path.clear();
    // Stops one step short of the full turn: 63 segments give 64 distinct points, and the fill
    // closes the outline itself. A full turn would repeat the first point as a zero-length edge.
    dl.PathArcTo(Point2(50, 50), 30, 0, 2 * (float)M_PI * 63 / 64, 63);
    dl.AddConvexPolyFilled(dl._Path.begin(), (int)dl._Path.size(), WHITE, mask);
    EXPECT_NEAR(coverage(dl), M_PI * 30 * 30, M_PI * 30 * 30 * 0.01) << mask;
    expectConsistent();
  }
}

TEST_F(DrawList, ConvexFillNeedsThreePoints)
{
  const Point2 pts[] = {{0, 0}, {1, 1}};
  dl.AddConvexPolyFilled(pts, 2, WHITE, 0);
  dl.AddConvexPolyFilled(pts, -1, WHITE, MASK_ALPHA);
  // A fill with fewer than three points is a caller's mistake, and a negative count must be caught
  // by the same check before it sizes a reservation.
  EXPECT_TRUE(CheckCapture::hasAssert("count >= 3"));
  EXPECT_EQ(dl.VtxBuffer.size(), 0);
  EXPECT_EQ(dl.CmdBuffer[0].ElemCount, 0u);
}

TEST_F(DrawList, PathRectSegments)
{
  const Point2 a(0, 0), b(100, 60);
  struct Case
  {
    Point4 radii;
    int64_t points;
  } cases[] = {
    {{0, 0, 0, 0}, 4},
    {{-5, -1, 0, -INFINITY}, 4},   // negative radii count as 0
    {{2.5f, 2.5f, 2.5f, 2.5f}, 16}, // fast table: 4 points per corner
    {{2.5f, 0, 1, 0}, 4 + 1 + 4 + 1},
    {{3, 3, 3, 3}, 4 * 13},        // 12 segments
    {{10, 10, 10, 10}, 4 * 20},    // 19 segments
    {{10, 0, 3, 0}, 20 + 1 + 20 + 1}, // one shared count, radius-0 corners add their point
    {{100, 100, 100, 100}, 4 * (29 - 3 + 12 + 1)}, // clamped to 60 / 2 - 1 = 29
  };
  for (const Case &c : cases)
  {
    dl._Path.clear();
    dl.PathRect(a, b, c.radii);
    EXPECT_EQ(dl._Path.size(), c.points) << c.radii.x << " " << c.radii.y << " " << c.radii.z << " " << c.radii.w;
  }

  // Corners without radius are the rectangle's own, clockwise from the top-left.
  dl._Path.clear();
  dl.PathRect(a, b, Point4(0, 0, 0, 0));
  const std::vector<Point2> want = {{0, 0}, {100, 0}, {100, 60}, {0, 60}};
  EXPECT_EQ(path(), want);
}

TEST_F(DrawList, PathRectCornerArcs)
{
  // Fast table: the top-left corner runs from step 6 (left) to 9 (up) about (a + r).
  dl.PathRect(Point2(0, 0), Point2(100, 60), Point4(2.5f, 2.5f, 2.5f, 2.5f));
  // Points come four to a corner, clockwise from the top-left, so p[4] starts the top-right corner
  // and p[12] the bottom-left one.
  auto p = path();
  expect_point(p[0], 0, 2.5);
  expect_point(p[3], 2.5, 0);
  expect_point(p[4], 97.5, 0);
  expect_point(p[7], 100, 2.5);
  expect_point(p[8], 100, 57.5);
  expect_point(p[12], 2.5, 60);
  expect_point(p[15], 0, 57.5);

  // Clamped radius on a small box: every point stays within the box and on its circle.
  dl._Path.clear();
  dl.PathRect(Point2(0, 0), Point2(20, 10), Point4(50, 50, 50, 50));
  // The shorter side is 10, so the radius of 50 is cut to 4. That gives 4 - 3 + 12 = 13 segments
  // and 14 points per corner, hence the division by 14 below.
  const float r = 10 * 0.5f - 1;
  p = path();
  ASSERT_EQ((int64_t)p.size(), 4 * (13 + 1));
  const Point2 centres[] = {{r, r}, {20 - r, r}, {20 - r, 10 - r}, {r, 10 - r}};
  for (size_t i = 0; i < p.size(); i++)
  {
    EXPECT_NEAR((p[i] - centres[i / 14]).length(), r, 1e-4) << i;
    EXPECT_TRUE(p[i].x >= -1e-4f && p[i].x <= 20.0001f && p[i].y >= -1e-4f && p[i].y <= 10.0001f) << i;
  }
  expect_point(p[0], 0, r);     // angle pi
  expect_point(p[13], r, 0);    // angle 3pi/2
  expect_point(p[14], 20 - r, 0);
}

TEST_F(DrawList, PathRectOddInputs)
{
  struct Case
  {
    Point2 a, b;
    Point4 radii;
  } cases[] = {
    {{0, 0}, {NAN, 10}, {5, 5, 5, 5}},
    {{0, 0}, {10, 10}, {NAN, NAN, NAN, NAN}},
    {{-1e30f, -1e30f}, {1e30f, 1e30f}, {1e30f, 1e30f, 1e30f, 1e30f}},
    {{0, 0}, {INFINITY, INFINITY}, {INFINITY, 1, 1, 1}},
    {{50, 50}, {0, 0}, {10, 10, 10, 10}}, // inverted
  };
  for (const Case &c : cases)
  {
    dl._Path.clear();
    dl.PathRect(c.a, c.b, c.radii);
    // Even with NaN or infinite input each corner adds at least one point, so the result can be
    // filled. The upper bound shows that a huge radius can't ask for unlimited points.
    EXPECT_GE(dl._Path.size(), 4);
    EXPECT_LE(dl._Path.size(), 4 * (16384 + 1));
    // The odd path is also filled and stroked, because its coordinates must not upset the counts
    // there either. The list is not cleared between cases, so the indices have to stay right as it
    // grows.
    dl.AddConvexPolyFilled(dl._Path.begin(), (int)dl._Path.size(), WHITE, MASK_ALPHA);
    dl.AddPolyline(dl._Path.begin(), (int)dl._Path.size(), WHITE, RED, true, 2, MASK_ALPHA);
    expectConsistent();
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(DrawList, BezierCurve)
{
  const Point2 p1(0, 0), p2(10, 30), p3(40, -20), p4(50.3f, 7.7f);
  // The curve starts at the last point of the path, so the path must have one; it is not repeated,
  // and 4 segments add 4 points.
  dl._Path.push_back(p1);
  dl.PathBezierCurveTo(p2, p3, p4, 4);
  auto p = path();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[4], p4); // exactly
  for (int i = 1; i <= 4; i++)
  {
    // The expected points come from the cubic's Bernstein form in double at evenly spaced t.
    const double t = i / 4.0, u = 1 - t;
    expect_point(p[i], u * u * u * p1.x + 3 * u * u * t * p2.x + 3 * u * t * t * p3.x + t * t * t * p4.x,
      u * u * u * p1.y + 3 * u * u * t * p2.y + 3 * u * t * t * p3.y + t * t * t * p4.y, 1e-4);
  }

  // Adaptive with the shared tolerance 0 appends nothing; a negative count neither.
  dl.PathBezierCurveTo(p2, p3, p1, 0);
  dl.PathBezierCurveTo(p2, p3, p1, -3);
  EXPECT_EQ(dl._Path.size(), 5);

  // With a tolerance the adaptive form ends on the end point and stays near the curve.
  dl._Data.CurveTessellationTol = 1.25f;
  dl._Path.clear();
  dl._Path.push_back(p1);
  dl.PathBezierCurveTo(p2, p3, p4, 0);
  p = path();
  ASSERT_GT(p.size(), 3u);
  EXPECT_EQ(p.back(), p4);
  // The start point plus at most 1024 added ones, the limit on how far the adaptive form may
  // subdivide.
  EXPECT_LE(p.size(), 1u + 1024u);

  // An empty path has no start point.
  dl._Path.clear();
  dl.PathBezierCurveTo(p2, p3, p4, 4);
  EXPECT_TRUE(CheckCapture::hasAssert("base_type::num > 0"));
  EXPECT_TRUE(dl._Path.empty());
}

TEST_F(DrawList, ArcToFast)
{
  const Point2 c(10, 20);
  dl.PathArcToFast(c, 5, 9, 12);
  auto p = path();
  ASSERT_EQ(p.size(), 4u);
  // Both ends are included and step 12 wraps to entry 0, so 9 to 12 gives four points.
  const int entries[] = {9, 10, 11, 0};
  for (int i = 0; i < 4; i++)
    expect_point(p[i], 10 + 5 * cos(entries[i] * M_PI / 6), 20 + 5 * sin(entries[i] * M_PI / 6), 1e-5);
  expect_point(p[0], 10, 15); // step 9 points up the screen

  // A zero radius or a last step before the first gives just the centre. The row {0, -2, 5} shows
  // that this is decided before the check on a negative first step.
  struct Case
  {
    float r;
    int first, last;
  } centre_only[] = {{0, 0, 3}, {5, 4, 3}, {0, -2, 5}};
  for (const Case &k : centre_only)
  {
    dl._Path.clear();
    dl.PathArcToFast(c, k.r, k.first, k.last);
    EXPECT_EQ(path(), std::vector<Point2>{c}) << k.r << " " << k.first << " " << k.last;
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());

  dl._Path.clear();
  dl.PathArcToFast(c, 5, -1, 3);
  EXPECT_TRUE(CheckCapture::hasAssert("a_min_of_12 >= 0"));
  EXPECT_TRUE(dl._Path.empty());

  dl.PathArcToFast(c, 1, 0, 25); // wraps round the table
  EXPECT_EQ(dl._Path.size(), 26);
  // Step 24 is two full turns, so it lands on entry 0 again: (10 + 1, 20).
  expect_point(dl._Path[24], 11, 20);
}

TEST_F(DrawList, ArcTo)
{
  dl.PathArcTo(Point2(0, 0), 2, 0, (float)M_PI, 4);
  auto p = path();
  ASSERT_EQ(p.size(), 5u);
  for (int i = 0; i <= 4; i++)
    expect_point(p[i], 2 * cos(i * M_PI / 4), 2 * sin(i * M_PI / 4), 1e-5);
  // Ordinary growth would have given the 8 places seen in DrawListVector, so 5 shows that the room
  // was reserved for the 4 segments plus one.
  EXPECT_EQ(dl._Path.capacity(), 5); // reserved exactly

  dl._Path.clear();
  dl.PathArcTo(Point2(3, 4), 0, 0, 1, 8);
  // A zero radius collapses to a single centre point, not nine equal ones, which would make
  // zero-length edges.
  EXPECT_EQ(path(), std::vector<Point2>{Point2(3, 4)});
  dl._Path.clear();
  dl.PathArcTo(Point2(3, 4), 1, 0, 1, 0);
  EXPECT_TRUE(CheckCapture::hasAssert("num_segments >= 1"));
  EXPECT_TRUE(dl._Path.empty());
}

TEST_F(DrawList, LongShapesTakeTheirScratchFromTheHeap)
{
  // Far more points than a thread's stack could hold as per-point scratch.
  const int n = 300000;
  std::vector<Point2> pts(n);
  for (int i = 0; i < n; i++)
    pts[i] = Point2(1000 * cosf(i * 2 * (float)M_PI / n), 1000 * sinf(i * 2 * (float)M_PI / n));
  dl.AddPolyline(pts.data(), n, WHITE, RED, true, 3, MASK_ALPHA);
  dl.AddConvexPolyFilled(pts.data(), n, WHITE, MASK_ALPHA);
  // The thick feathered stroke has 4 vertices per point and the feathered fill 2. Together that is
  // 1.8 million, so the indices also have to go far beyond 16 bits.
  EXPECT_EQ(dl.VtxBuffer.size(), 4 * (int64_t)n + 2 * (int64_t)n);
  expectConsistent();
}

TEST_F(DrawList, OddPointsNeverBreakTheList)
{
  const Point2 odd[] = {{NAN, 0}, {INFINITY, 5}, {5, 5}, {5, 5}, {-INFINITY, NAN}, {1e38f, -1e38f}};
  // The list is deliberately not cleared between combinations. Positions may come out non-finite;
  // what must hold is that counts, indices and write pointers still agree at the end.
  for (uint32_t mask : {0u, MASK_ALPHA})
    for (float w : {0.f, 1.f, 3.f, NAN, -2.f})
      for (bool closed : {false, true})
      {
        dl.AddPolyline(odd, 6, WHITE, RED, closed, w, mask);
        dl.AddConvexPolyFilled(odd, 6, WHITE, mask);
      }
  // Repeated points: zero-length segments keep an unnormalised (zero) normal.
  const Point2 same[] = {{5, 5}, {5, 5}, {5, 5}};
  dl.AddPolyline(same, 3, WHITE, RED, true, 2, MASK_ALPHA);
  EXPECT_TRUE(CheckCapture::asserts.empty());
  expectConsistent();
}

TEST_F(DrawList, FeatheredIndexGoldens)
{
  // Pins the exact index order, so a change that draws the same picture with triangles reordered
  // fails here too. In the thin layout point p owns vertices 3p to 3p + 2, and each segment writes
  // its inner strip, then its outer one.
  struct Case
  {
    const char *name;
    std::vector<Point2> pts;
    bool closed, convex;
    // The convex row passes neither fill nor w on; its vertices come in inner and outer pairs, so
    // the fan uses 0, 2, 4 and the feather starts with the closing edge.
    uint32_t fill;
    float w;
    std::vector<ImDrawIdx> want;
  } cases[] = {
    {"thin open line", {{0, 0}, {10, 0}}, false, false, 0, 1, {3, 0, 2, 2, 5, 3, 4, 1, 0, 0, 3, 4}},
    {"thick open line", {{0, 0}, {10, 0}}, false, false, 0, 3, {5, 1, 2, 2, 6, 5, 5, 1, 0, 0, 4, 5, 6, 2, 3, 3, 7, 6}},
    {"thin filled triangle", {{0, 0}, {10, 0}, {0, 10}}, true, false, BLUE, 1,
      {3, 0, 2, 2, 5, 3, 4, 1, 0, 0, 3, 4, 6, 3, 5, 5, 8, 6, 7, 4, 3, 3, 6, 7, 0, 6, 8, 8, 2, 0, 1, 7, 6, 6, 0, 1, 2, 5, 8}},
    {"feathered convex triangle", {{0, 0}, {10, 0}, {0, 10}}, true, true, 0, 0,
      {0, 2, 4, 0, 4, 5, 5, 1, 0, 2, 0, 1, 1, 3, 2, 4, 2, 3, 3, 5, 4}},
  };
  for (const Case &c : cases)
  {
    dl.Clear();
    if (c.convex)
      dl.AddConvexPolyFilled(c.pts.data(), (int)c.pts.size(), WHITE, MASK_ALPHA);
    else
      dl.AddPolyline(c.pts.data(), (int)c.pts.size(), WHITE, c.fill, c.closed, c.w, MASK_ALPHA);
    EXPECT_EQ(indices(dl), c.want) << c.name;
  }
}
