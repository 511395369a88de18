// Object trees drawn through the GUI renderer on the software driver (one driver start for the table),
// read back from a 256 x 256 target and compared with the CPU rasteriser drawing the same rectangles:
// nested, rotated about each reference point, deferred popups and faded objects, the render elements' picture
// drawing modes over a checker texture, and the mouse pointer's
// cursor at each size multiplier. The test elements fill
// their box with render_box in their "background-color".
#include "../support/testRegistry.h"
#include "../support/scenePixels.h"
#include <vestaTest/cpuRaster.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/renderElem.h>
#include <veGUI/rendElemUtils.h>
#include <veGUI/mousePointer.h>
#include <veGUI/pictureLoad.h>
#include <3d/texMgr.h>
#include <veGUI/tooltip.h>
#include <veGUI/behaviour.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <functional>
#include <string>
#include <vector>

using vesta_test::CpuRaster;

namespace
{
// The target, the CPU raster and the readback loops share this size, and the expected positions in
// the case tables are worked out from it. The tooltip limits, for example, are 256 - 40 = 216 and
// 256 - 20 = 236, so a new size means new tables.
constexpr int W = 256, H = 256;
constexpr uint32_t CLEAR = 0xFF000000u;
// Radians per degree: the "rotation" property is written in degrees, while rotation() passes
// radians on to the view transform.
constexpr float DEG = 0.017453294f;

// Fills its box in the object's "background-color" (#RRGGBB or #AARRGGBB) at the pass opacity.
struct BoxElem : vegui::IRenderElem
{
  // Stays fully transparent until update() finds a value starting with '#'; a missing or
  // differently written value leaves the last colour in place.
  E3DCOLOR color = E3DCOLOR(0, 0, 0, 0);
  bool update(vegui::Object *o) override
  {
    const char *c = o->finalProps.getProp(vegui::PROPID_BG_COLOR);
    if (c && *c == '#')
    {
      // Six digits or fewer get full alpha and longer strings bring their own: "#FA1414" becomes
      // 0xFFFA1414, while "#8014E628" keeps alpha 0x80.
      unsigned v = (unsigned)strtoul(c + 1, nullptr, 16);
      color = E3DCOLOR(strlen(c + 1) > 6 ? v : (v | 0xFF000000u));
    }
    return true;
  }
  void renderBg(int opacity) override
  {
    // Works on a copy, so the pass opacity does not pile up in the stored colour from one draw to
    // the next. The integer division truncates: alpha 255 at opacity 50 gives 127, and the
    // expected colours of the fading case repeat the same arithmetic.
    E3DCOLOR c = color;
    c.setA(c.a() * opacity / 100);
    StdGuiRender::set_color(c);
    StdGuiRender::render_box((float)x, (float)y, (float)(x + width), (float)(y + height));
  }
};
vegui::IRenderElem *make_box() { return new BoxElem; }

// One object of a case tree.
struct Node
{
  // The parent must stand earlier in the list, because frame() looks it up among the objects it
  // has already built. Siblings are drawn in list order, so a later one covers an earlier one.
  int parent; // index of the parent, -1 for the root
  int x, y, w, h;
  const char *color;
  // Extra properties as id and text, set before the first applyCss() like the type and the colour.
  std::vector<std::pair<int, const char *>> props;
};

// What the CPU side draws: one box through a view transform.
struct Oracle
{
  // Starts from the same clear colour as the GPU target, so pixels that no box touches have to
  // match as well.
  CpuRaster cpu{W, H, CLEAR};
  // Takes the corners through GuiVertex::setPos(), the GUI's own vertex conversion, so both sides
  // round positions alike. A translucent colour is blended over what is already there, which makes
  // the order of box() calls part of the expectation.
  void box(const StdGuiRender::GuiVertexTransform &tm, float l, float t, float r, float b, E3DCOLOR c)
  {
    const Point2 p[4] = {Point2(l, t), Point2(r, t), Point2(r, b), Point2(l, b)};
    CpuRaster::Vertex v[4];
    for (int i = 0; i < 4; i++)
    {
      StdGuiRender::GuiVertex gv{};
      gv.setPos(tm, p[i]);
      // Vertex positions are stored in quarter pixels, while the rasteriser takes whole pixels: a
      // px of 400 is x = 100.
      v[i] = CpuRaster::Vertex{gv.px / 4.f, gv.py / 4.f, CpuRaster::unpack(c.u), 0, 0};
    }
    cpu.quad(v[0], v[1], v[2], v[3], nullptr, c.a() < 255 ? CpuRaster::ALPHA_ALPHA : CpuRaster::OPAQUE);
  }
};
StdGuiRender::GuiVertexTransform rotation(const StdGuiRender::GuiVertexTransform &outer, float cx, float cy, float angle)
{
  // Copies the outer transform and adds the turn to it, so the caller's transform stays usable for
  // the boxes outside the subtree. The centre is given in unrotated coordinates, as the nodes are.
  // The Color4 is just an output the call asks for and is not used.
  StdGuiRender::GuiVertexTransform t = outer;
  Color4 inv;
  t.setRotViewTm(inv, cx, cy, angle, 0, true);
  return t;
}

struct ObjPixels : vegui_test::ScenePixels<ObjPixels>
{

  static void SetUpTestSuite()
  {
    // When the suite cannot start, neither the element type nor the renderer is set up.
    if (!startSuite("veGUI pixel test", W, H))
      return;
    vegui_test::register_test_rendelem_type("testbox", &make_box);
    // The renderer is a global setting that later tests rely on; a test that replaces it has to
    // put this one back before it ends.
    vegui::set_gui_renderer(vegui::std_gui_renderer());
  }
  static void TearDownTestSuite()
  {
    finishSuite();
  }
  // Builds the tree, styles it, creates the elements, places them and draws one frame as the scene does:
  // the tree, then the popups it deferred.
  static std::vector<uint32_t> frame(const std::vector<Node> &nodes,
    const std::function<void(std::vector<vegui::Object *> &)> &after = nullptr)
  {
    // The scene is local, so the object pointers are good only until frame() returns. Checks that
    // need live objects go into the after callback.
    vegui::ObjScene scene(nullptr, 1 << 16);
    std::vector<vegui::Object *> objs;
    for (const Node &n : nodes)
    {
      vegui::Object *p = n.parent >= 0 ? objs[n.parent] : nullptr;
      vegui::Object *o = new vegui::Object(scene, p, -1, -1);
      if (p)
        p->children.push_back(o);
      else
        scene.root = o;
      o->props.setProp(vegui::PROPID_RE_TYPE, "testbox");
      o->props.setProp(vegui::PROPID_BG_COLOR, n.color);
      for (auto &kv : n.props)
        o->props.setProp(kv.first, kv.second);
      objs.push_back(o);
    }
    // The first pass resolves the properties, so that renderCreate() can find the element type.
    // The colours need the second pass below, because the elements do not exist yet here.
    scene.root->applyCss(true, false);
    for (size_t i = 0; i < nodes.size(); i++)
    {
      objs[i]->renderCreate();
      EXPECT_NE(objs[i]->rendElem, nullptr);
      // Boxes are written straight into the elements, with no layout step in between, so the
      // numbers in the node table are the ones drawn.
      objs[i]->rendElem->x = nodes[i].x, objs[i]->rendElem->y = nodes[i].y;
      objs[i]->rendElem->width = nodes[i].w, objs[i]->rendElem->height = nodes[i].h;
    }
    scene.root->applyCss(true, false); // the elements take the colours

    // Each call is a frame of its own, so the dynamic buffer goes back to its start before
    // anything is drawn.
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    // Clears any view transform left by earlier drawing; the expected boxes start from an
    // untransformed view.
    StdGuiRender::GuiVertex::resetViewTm();
    vegui::setViewportSimple(true);
    Tab<vegui::Object *> popups(uimem), later(uimem);
    // This pass draws the tree and collects popups instead of drawing them. The loop after it
    // draws them on top, inside the same start_render() and end_render() pair. The second list
    // takes whatever the popup pass itself defers.
    scene.root->render(popups, vegui::RENDER_STAGE_NORMAL);
    for (vegui::Object *p : popups)
      p->render(later, vegui::RENDER_STAGE_POPUP);
    // A rotated subtree must put the view transform back when it is done. An index other than -1,
    // or a viewport no longer simple, means that some object left its state behind for the next
    // one.
    EXPECT_EQ(scene.curViewTmIdx, -1);
    EXPECT_TRUE(vegui::isViewportSimple());
    StdGuiRender::end_render();
    // Runs after drawing, while the scene and the transforms used for the objects still exist.
    if (after)
      after(objs);
    // The target is unbound before its pixels are read.
    d3d::set_render_target();
    return readTarget();
  }
};

using vegui::PROPID_ORDER_POPUP;
using vegui::PROPID_ROTATION;
using vegui::PROPID_ROTATION_CS;
using vegui::PROPID_TRANSP;
// The same colours as the "#RRGGBB" strings in the node tables, with full alpha added; change both
// together.
const E3DCOLOR GREY(0xFF787878u), RED(0xFFFA1414u), GREEN(0xFF14E628u), BLUE(0xFF1E3CF0u), WHITE(0xFFFFFFFFu);
} // namespace

TEST_F(ObjPixels, TreesMatchTheCpuRasteriser)
{
  // The untransformed view. The lambdas below hold it by reference, so it has to outlive the loop
  // that calls them.
  const StdGuiRender::GuiVertexTransform id;
  struct Case
  {
    const char *name;
    std::vector<Node> nodes;
    std::function<void(Oracle &)> expect;
    // Zero for upright opaque boxes, where both sides must agree exactly; 1 where rotated edges or
    // blending bring in rounding.
    int tol;
  } cases[] = {
    {"nested boxes, children over their parent in order",
      {{-1, 0, 0, 256, 256, "#787878", {}}, {0, 20, 20, 100, 80, "#FA1414", {}}, {1, 40, 30, 20, 20, "#14E628", {}},
        {0, 100, 60, 60, 60, "#1E3CF0", {}}},
      [&](Oracle &o) {
        o.box(id, 0, 0, 256, 256, GREY);
        o.box(id, 20, 20, 120, 100, RED);
        o.box(id, 40, 30, 60, 50, GREEN);
        o.box(id, 100, 60, 160, 120, BLUE);
      },
      0},
    {"30 degrees about the own position, with the subtree",
      {{-1, 0, 0, 256, 256, "#787878", {}}, {0, 100, 60, 80, 40, "#1E3CF0", {{PROPID_ROTATION, "30"}}},
        {1, 110, 70, 20, 20, "#FFFFFF", {}}},
      [&](Oracle &o) {
        o.box(id, 0, 0, 256, 256, GREY);
        // The pivot (100, 60) is the object's own top left corner. The child is drawn with the
        // same transform and its own absolute box, so it turns with its parent instead of about
        // its own corner.
        auto r = rotation(id, 100, 60, 30 * DEG);
        o.box(r, 100, 60, 180, 100, BLUE);
        o.box(r, 110, 70, 130, 90, WHITE);
      },
      1},
    {"90 degrees about the parent (rotation-cs 1)",
      {{-1, 0, 0, 256, 256, "#787878", {}}, {0, 50, 50, 100, 100, "#FA1414", {}},
        {1, 80, 60, 40, 20, "#14E628", {{PROPID_ROTATION, "90"}, {PROPID_ROTATION_CS, "1"}}}},
      [&](Oracle &o) {
        o.box(id, 0, 0, 256, 256, GREY);
        o.box(id, 50, 50, 150, 150, RED);
        // The pivot is the parent's corner (50, 50). The box corner (80, 60) therefore lies 30
        // right and 10 down of it before the turn, and the parent itself stays upright.
        o.box(rotation(id, 50, 50, 90 * DEG), 80, 60, 120, 80, GREEN);
      },
      1},
    {"30 degrees about the grandparent (rotation-cs 2)",
      {{-1, 128, 128, 128, 128, "#787878", {}}, {0, 140, 140, 60, 60, "#FA1414", {}},
        {1, 150, 150, 40, 20, "#FFFFFF", {{PROPID_ROTATION, "-30"}, {PROPID_ROTATION_CS, "2"}}}},
      [&](Oracle &o) {
        o.box(id, 128, 128, 256, 256, GREY);
        o.box(id, 140, 140, 200, 200, RED);
        // Two levels up is the root, whose corner is at (128, 128). With a root at (0, 0) this
        // pivot could not be told from the screen origin.
        o.box(rotation(id, 128, 128, -30 * DEG), 150, 150, 190, 170, WHITE);
      },
      1},
    {"a rotation inside a rotation",
      {{-1, 0, 0, 256, 256, "#787878", {}}, {0, 60, 60, 120, 120, "#1E3CF0", {{PROPID_ROTATION, "30"}}},
        {1, 100, 90, 40, 30, "#FA1414", {{PROPID_ROTATION, "90"}}}, {0, 200, 10, 40, 40, "#14E628", {}}},
      [&](Oracle &o) {
        o.box(id, 0, 0, 256, 256, GREY);
        auto outer = rotation(id, 60, 60, 30 * DEG);
        o.box(outer, 60, 60, 180, 180, BLUE);
        // The inner centre (100, 90) is the child's unrotated corner. Because the turn is added to
        // the outer one, the child spins by 90 degrees around the place where the outer rotation
        // has put that corner.
        o.box(rotation(outer, 100, 90, 90 * DEG), 100, 90, 140, 120, RED);
        o.box(id, 200, 10, 240, 50, GREEN); // after the rotated subtree: the transform is back
      },
      1},
    {"a popup is drawn after the whole tree",
      {{-1, 0, 0, 256, 256, "#787878", {}}, {0, 20, 20, 120, 120, "#FA1414", {{PROPID_ORDER_POPUP, "yes"}}},
        {1, 30, 30, 30, 30, "#FFFFFF", {}}, {0, 60, 60, 120, 120, "#1E3CF0", {}}},
      [&](Oracle &o) {
        o.box(id, 0, 0, 256, 256, GREY);
        // Blue is the later sibling and in plain order would cover red where they overlap, from 60
        // to 140. As a popup, red comes after blue and takes its white child along.
        o.box(id, 60, 60, 180, 180, BLUE);
        o.box(id, 20, 20, 140, 140, RED);
        o.box(id, 30, 30, 60, 60, WHITE);
      },
      0},
    {"faded objects blend at their opacity",
      {{-1, 0, 0, 256, 256, "#1E3CF0", {}}, {0, 40, 40, 100, 100, "#FA1414", {{PROPID_TRANSP, "50"}}},
        {0, 120, 120, 100, 100, "#8014E628", {{PROPID_TRANSP, "80"}}}},
      [&](Oracle &o) {
        o.box(id, 0, 0, 256, 256, BLUE);
        // Alpha is 255 * 50 / 100 = 127 here and 128 * 80 / 100 = 102 for the next box, truncated
        // as in BoxElem::renderBg(). The two boxes overlap from 120 to 140, so they must be
        // blended in this order.
        o.box(id, 40, 40, 140, 140, E3DCOLOR(0xFA, 0x14, 0x14, 255 * 50 / 100));
        o.box(id, 120, 120, 220, 220, E3DCOLOR(0x14, 0xE6, 0x28, 0x80 * 80 / 100));
      },
      1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> got = frame(c.nodes);
    // A fresh raster for each case, as frame() builds a fresh scene, so nothing carries over
    // between cases.
    Oracle o;
    c.expect(o);
    EXPECT_EQ(o.cpu.compare(got, c.tol), "");
  }
}

// Hit tests map screen points back through the transform the object was drawn with.
TEST_F(ObjPixels, RotatedObjectsAreHitWhereTheyAreDrawn)
{
  const std::vector<Node> nodes = {{-1, 0, 0, 256, 256, "#787878", {}}, {0, 50, 50, 100, 100, "#FA1414", {}},
    {1, 80, 60, 40, 20, "#14E628", {{PROPID_ROTATION, "90"}, {PROPID_ROTATION_CS, "1"}}}};
  frame(nodes, [](std::vector<vegui::Object *> &objs) {
    const StdGuiRender::GuiVertexTransform r = rotation(StdGuiRender::GuiVertexTransform(), 50, 50, 90 * DEG);
    // Takes a point of the unrotated box to the pixel where it is drawn. floorf() rounds down for
    // negative positions too, where a plain cast would round towards zero and pick the
    // neighbouring pixel.
    auto screen = [&](float x, float y) {
      StdGuiRender::GuiVertex gv{};
      gv.setPos(r, x, y);
      return IPoint2((int)floorf(gv.px / 4.f), (int)floorf(gv.py / 4.f));
    };
    struct Case
    {
      // Points in unrotated coordinates; the green box covers x 80 to 120 and y 60 to 80. The hits
      // are its centre and two points 2 or 3 pixels in from opposite corners, so rounding to a
      // pixel cannot push them out. The misses lie 10 pixels left of the box and 10 below it.
      float lx, ly;
      bool hit;
    } cases[] = {{100, 70, true}, {82, 62, true}, {117, 77, true}, {70, 70, false}, {100, 90, false}};
    for (const Case &c : cases)
    {
      IPoint2 p = screen(c.lx, c.ly);
      SCOPED_TRACE(std::to_string(c.lx) + "," + std::to_string(c.ly) + " drawn at " + std::to_string(p.x) + "," +
                   std::to_string(p.y));
      EXPECT_EQ(objs[2]->hitTest(p.x, p.y), c.hit);
    }
    // The unrotated parent is hit in place.
    EXPECT_TRUE(objs[1]->hitTest(60, 60));
    // The red box ends at x = 150, so 160 is past its right edge.
    EXPECT_FALSE(objs[1]->hitTest(160, 60));
  });
}

namespace
{
// Every name loads as the test's cursor texture.
struct OnePicture : vegui::IPictureLoader
{
  // Borrowed: the test creates, registers and destroys the texture, and free() just resets the
  // caller's ids.
  int tex = -1;
  bool load(const char *, vegui::PictureDescLight &pic) override
  {
    pic.texId = tex;
    pic.picId = -1;
    // Matches the 32 x 32 image the test builds, from which the expected cursor rectangles are
    // worked out.
    pic.size = Point2(32, 32);
    return true;
  }
  void free(int &t, int &p) override { t = p = -1; }
  bool pictureTc(int, Point2 &, Point2 &) override { return false; }
};
} // namespace

// The mouse pointer's cursor, a 32 x 32 picture of four coloured quadrants with its hot spot at (4, 6), drawn
// at (100, 100) for each size multiplier: the quadrants' insides exact, everything outside the cursor's
// rectangle untouched. Pixels next to a quadrant border or the rectangle's edge are filtered and not compared.
TEST_F(ObjPixels, TheCursorIsDrawnScaledByEachSizeMultiplier)
{
  const uint32_t quad[4] = {0xFFFA1414u, 0xFF14E628u, 0xFF1E3CF0u, 0xFFFFFFFFu}; // TL, TR, BL, BR
  // The extra word in front is for the image header with w and h; the texels follow it.
  std::vector<uint32_t> img(1 + 32 * 32);
  TexImage32 *ti = reinterpret_cast<TexImage32 *>(img.data());
  ti->w = ti->h = 32;
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++)
      ti->pixels()[y * 32 + x] = quad[(y >= 16) * 2 + (x >= 16)];
  BaseTexture *tex = d3d::create_tex(ti, 32, 32, TEXFMT_A8R8G8B8, 1, "vegui cursor");
  ASSERT_NE(tex, nullptr);
  OnePicture pics;
  pics.tex = register_managed_tex("vegui_cursor_test", tex);
  ASSERT_GE(pics.tex, 0);
  // The loader is a global pointer to a local object here, so the previous one is kept and put
  // back before pics goes out of scope.
  vegui::IPictureLoader *prev = vegui::set_picture_loader(&pics);

  struct Case
  {
    float mul;
    // The corner is the pointer less the scaled hot spot, and the side is 32 times the multiplier.
    // For 1.5: x0 = 100 - 4 * 1.5 = 94, y0 = 100 - 6 * 1.5 = 91, and a side of 48 ends at 142 and
    // 139.
    int x0, y0, x1, y1;
  } cases[] = {{1, 96, 94, 128, 126}, {2, 92, 88, 156, 152}, {1.5f, 94, 91, 142, 139}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.mul);
    vegui::MousePointer mp;
    ASSERT_TRUE(mp.addCursor("cursor", IPoint2(0, 0), IPoint2(4, 6)));
    ASSERT_TRUE(mp.setCursor(0, false));
    mp.setSizeMul(c.mul);

    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    ASSERT_TRUE(d3d::set_render_target(0, target, 0, false));
    ASSERT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    ASSERT_FALSE(StdGuiRender::is_render_started());
    mp.render(IPoint2(100, 100)); // starts and ends rendering itself
    EXPECT_FALSE(StdGuiRender::is_render_started());
    d3d::set_render_target();
    void *ptr = nullptr;
    int stride = 0;
    ASSERT_TRUE(target->lockimg(&ptr, stride, 0, TEXLOCK_READ) && ptr);
    int bad = 0, checked = 0;
    const float size = 32 * c.mul, mid = size / 2;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
      {
        uint32_t got = ((const uint32_t *)((const char *)ptr + size_t(y) * stride))[x];
        bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        uint32_t want = CLEAR;
        if (inside)
        {
          // Measured from the pixel's centre, hence the half, in screen pixels from the cursor's
          // corner.
          float u = x + 0.5f - c.x0, v = y + 0.5f - c.y0;
          // A texel is mul pixels wide on screen, so filtering can mix colours about that far from
          // a border; one more pixel is left as margin. At multiplier 2 pixels closer than 3 to a
          // middle line or an outer edge are skipped.
          if (fabsf(u - mid) < c.mul + 1 || fabsf(v - mid) < c.mul + 1 || u < c.mul + 1 || v < c.mul + 1 ||
              size - u < c.mul + 1 || size - v < c.mul + 1)
            continue;
          want = quad[(v > mid) * 2 + (u > mid)];
        }
        checked++;
        // Counts each mismatch but prints just the first five, which keeps a wholly wrong picture
        // readable in the log.
        if (got != want && bad++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " against " << want;
      }
    target->unlockimg();
    EXPECT_EQ(bad, 0);
    // The largest cursor is 64 x 64, so 65536 - 4096 = 61440 pixels lie outside it. At that size
    // the strict comparison also demands that some pixels inside were compared, not merely
    // skipped.
    EXPECT_GT(checked, W * H - 32 * 32 * 4);
  }
  vegui::set_picture_loader(prev);
  // The id is released before the texture it stands for is destroyed.
  unregister_managed_res(pics.tex);
  tex->destroy();
}

namespace
{
// The tooltip's text box in the test: its element takes its size from "width" and "height", as a text box
// takes it from its text, and fills its box in its "background-color".
struct TextBoxElem : BoxElem
{
  // A property that does not evaluate leaves the current size alone. Colour and drawing come from
  // BoxElem.
  bool updateData(vegui::Object *o) override
  {
    int v;
    if (o->evalProp(vegui::PROPID_WIDTH, v))
      width = v;
    if (o->evalProp(vegui::PROPID_HEIGHT, v))
      height = v;
    return true;
  }
};
vegui::IRenderElem *make_text_box() { return new TextBoxElem; }
struct TextBoxBhv : vegui_test::TestBehaviour
{
};
// Registered by address, so it lives at namespace scope and outlasts the test that registers it.
TextBoxBhv textBoxBhv;
} // namespace

// Tooltip boxes near every edge and corner, with and without float directions, read back exactly. The text
// box is 40 x 20 and white (the tooltip's own background); the hovered object is not drawn.
TEST_F(ObjPixels, TooltipBoxesArePlacedInsideTheScreen)
{
  // Both registrations come before the scenes are created, so that the name is known when the
  // tooltip's element is made.
  vegui_test::register_test_rendelem_type("textarea", &make_text_box);
  vegui_test::register_test_behaviour("textarea", &textBoxBhv);
  const StdGuiRender::GuiVertexTransform id;
  struct Case
  {
    const char *name;
    // Added after the base rule that sets 40 x 20, so a case states just what it changes.
    const char *sheet;
    const char *floatText;
    IPoint2 pointer;
    int ox, oy, ow, oh; // the hovered object
    // Top left corner of the 40 x 20 box. With "horizontal" and an object from x = 200 to 240, the
    // right side would end at 280, past 256, so the box goes left to 200 - 40 = 160. "right" alone
    // has no other side to try and is pinned at 256 - 40 = 216. At the bottom right corner, with
    // no direction, the box moves left of the pointer: 240 - 40 = 200.
    IPoint2 expect;
  } cases[] = {
    {"middle", "", "none", {100, 100}, 90, 90, 20, 20, {100, 100}},
    {"top left corner", "", "none", {0, 0}, 0, 0, 10, 10, {0, 0}},
    {"right edge", "", "none", {240, 100}, 230, 90, 20, 20, {216, 100}},
    {"bottom edge", "", "none", {100, 250}, 90, 240, 20, 10, {100, 236}},
    {"bottom right corner: left of the pointer", "", "none", {240, 250}, 230, 240, 20, 10, {200, 236}},
    {"top right corner", "", "none", {250, 0}, 240, 0, 10, 10, {216, 0}},
    {"bottom left corner", "", "none", {0, 250}, 0, 240, 10, 10, {0, 236}},
    {"right of the object", "", "right", {100, 100}, 90, 90, 20, 20, {110, 100}},
    {"right only, no room: pinned", "", "right", {230, 100}, 200, 90, 40, 20, {216, 100}},
    {"horizontal, no room right: left side", "", "horizontal", {230, 100}, 200, 90, 40, 20, {160, 100}},
    {"left only, no room: left limit", "", "left", {20, 100}, 10, 90, 20, 20, {0, 100}},
    {"below only, no room: pinned", "", "bottom", {100, 240}, 90, 200, 20, 50, {100, 236}},
    {"top only, no room: top limit", "", "top", {100, 20}, 90, 10, 20, 20, {100, 0}},
    {"vertical, no room below: above", "", "vertical", {100, 240}, 90, 200, 20, 50, {100, 180}},
    {"all, top right corner: left side", "", "all", {240, 5}, 220, 0, 30, 10, {180, 5}},
    // One value narrows the area horizontally only.
    {"screen offset, bottom right corner", "tooltip { tooltip-screen-offset: 8; }", "none", {245, 250}, 240, 240, 10, 10,
      {205, 236}},
    {"screen offset, left edge", "tooltip { tooltip-screen-offset: 8; }", "none", {2, 100}, 0, 90, 10, 20, {8, 100}},
    {"screen offset, top edge", "tooltip { tooltip-screen-offset: 8, 8; }", "none", {100, 2}, 90, 0, 20, 10, {100, 8}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    vegui::ObjScene scene(nullptr, 1 << 16);
    scene.createEmptyScene();
    vegui::IRenderElem *rre = scene.root->rendElem;
    rre->x = 0, rre->y = 0, rre->width = W, rre->height = H;
    std::string sheet = std::string("tooltip { width: 40; height: 20; } ") + c.sheet;
    scene.loadCssText(sheet.c_str(), nullptr);
    // The sheet is loaded and applied before the hover, since the tooltip takes its size and
    // offset from it.
    scene.cssLoaded();
    vegui::ToolTip *tip = scene.tooltip;
    ASSERT_NE(tip, nullptr);

    // Only hovered, never drawn: it needs its box and its tooltip properties.
    vegui::Object *o = scene.createObject(scene.root, -1, -1);
    scene.root->children.push_back(o);
    // Written to finalProps, the resolved set, because values in props would first need a style
    // pass such as the one frame() runs.
    o->finalProps.setProp(vegui::PROPID_TOOLTIP, "tip");
    o->finalProps.setProp(vegui::PROPID_TOOLTIP_FLOAT, c.floatText);
    if (!o->rendElem)
    {
      o->rendElem = new vegui::IRenderElem;
      // The pointer is stored by hand, so the reference the object holds on it is counted by hand
      // too.
      o->rendElem->addRef();
    }
    o->rendElem->x = c.ox, o->rendElem->y = c.oy, o->rendElem->width = c.ow, o->rendElem->height = c.oh;
    ASSERT_TRUE(tip->hoverOnObj(o, c.pointer.x, c.pointer.y));
    // Nothing else moves time forward in this test, so the timer is advanced by hand before the
    // tooltip is expected to show.
    tip->timer(1.f);
    ASSERT_TRUE(tip->isShown());
    ASSERT_NE(tip->obj->rendElem, nullptr);
    // The expected positions assume this size, so a wrong size stops the test here instead of
    // showing up as a wrong place.
    ASSERT_EQ(IPoint2(tip->obj->rendElem->width, tip->obj->rendElem->height), IPoint2(40, 20));

    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    tip->render(c.pointer);
    StdGuiRender::end_render();
    d3d::set_render_target();
    // Prefilled with a value that is neither the clear colour nor white, so rows that were not
    // read cannot pass as a match.
    std::vector<uint32_t> got(size_t(W) * H, 0xDEADBEEFu);
    void *ptr = nullptr;
    int stride = 0;
    if (target->lockimg(&ptr, stride, 0, TEXLOCK_READ) && ptr)
      for (int y = 0; y < H; y++)
        memcpy(&got[size_t(y) * W], (const char *)ptr + size_t(y) * stride, W * 4);
    else
      ADD_FAILURE() << "the target could not be read";
    target->unlockimg();

    // The box fits, so it stays inside the area.
    EXPECT_GE(c.expect.x, tip->left);
    EXPECT_GE(c.expect.y, tip->top);
    EXPECT_LE(c.expect.x + 40, tip->right);
    EXPECT_LE(c.expect.y + 20, tip->bottom);
    Oracle orc;
    orc.box(id, (float)c.expect.x, (float)c.expect.y, (float)c.expect.x + 40, (float)c.expect.y + 20, WHITE);
    EXPECT_EQ(orc.cpu.compare(got, 0), "");
  }
}

namespace
{
// Forwards to the GUI context and keeps the textured quads, so that the CPU side draws the very same ones.
struct QuadTap : vegui::IGuiRenderer
{
  // The texture coordinate t0 belongs to the corner (x0, y0) and t1 to (x1, y1).
  struct Q
  {
    float x0, y0, x1, y1;
    Point2 t0, t1;
  };
  std::vector<Q> quads;
  // Points at the standard renderer itself, not at whichever one is set, so forwarding cannot come
  // back to this object.
  vegui::IGuiRenderer *std = vegui::std_gui_renderer();
  float screenWidth() override { return std->screenWidth(); }
  float screenHeight() override { return std->screenHeight(); }
  // Transforms are passed on but not recorded. The kept quads are therefore in coordinates before
  // any transform, which equals the screen as long as the view transform is reset, as the test
  // does before drawing.
  void getViewTm(float m[2][3], bool px) override { std->getViewTm(m, px); }
  void setViewTm(const float m[2][3]) override { std->setViewTm(m); }
  void resetViewTm() override { std->resetViewTm(); }
  void setRotViewTm(float cx, float cy, float a, float sk, bool add) override { std->setRotViewTm(cx, cy, a, sk, add); }
  void renderRectT(float x0, float y0, float x1, float y1, const Point2 &t0, const Point2 &t1) override
  {
    // Kept in call order, so overlapping quads are layered the same way on the CPU side.
    quads.push_back({x0, y0, x1, y1, t0, t1});
    std->renderRectT(x0, y0, x1, y1, t0, t1);
  }
};
} // namespace

// A 16 x 16 checker picture in every drawing mode at three sizes, read back against the CPU rasteriser
// drawing the same quads with bilinear sampling (the quads' geometry is checked by the recorder goldens).
TEST_F(ObjPixels, DrawRectModesMatchTheCpuRasteriser)
{
  CpuRaster::Texture checker = CpuRaster::Texture::checker(16, 16, 4, 0xFFFA1414u, 0xFF1E3CF0u);
  checker.bilinear = true;
  checker.wrap = true; // the GUI sampler repeats
  std::vector<uint32_t> img(1 + 16 * 16);
  TexImage32 *ti = reinterpret_cast<TexImage32 *>(img.data());
  ti->w = ti->h = 16;
  // The GPU texture gets its texels from the CPU texture, so the two sides sample identical data.
  memcpy(ti->pixels(), checker.texels.data(), 16 * 16 * 4);
  BaseTexture *tex = d3d::create_tex(ti, 16, 16, TEXFMT_A8R8G8B8, 1, "vegui checker");
  ASSERT_NE(tex, nullptr);
  const int texId = register_managed_tex("vegui_checker_test", tex);
  ASSERT_GE(texId, 0);
  QuadTap tap;
  // The tap is a local object behind a global pointer; the standard renderer is set again at the
  // end, before it goes away.
  vegui::set_gui_renderer(&tap);

  // Against the 16 x 16 picture these are 2.5 by 1.5 times, exactly 4 times, and an uneven size
  // with no whole scale in either direction.
  const Point2 sizes[] = {Point2(40, 24), Point2(64, 64), Point2(101, 37)};
  const Point2 pic(16, 16), tc0(0, 0), tc1(1, 1);
  for (int mode = 0; mode <= 9; mode++)
    for (const Point2 &sz : sizes)
    {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << sz.x << " x " << sz.y);
      vegui::IRenderElem::Indentions ind;
      if (mode == 1 || mode == 8)
        ind.left = ind.top = ind.right = ind.bottom = 4;
      else if (mode == 7)
        ind.left = 250, ind.bottom = -250;
      else if (mode == 2)
        ind.left = ind.top = 3, ind.right = ind.bottom = 5;
      // Insets in pixels become fractions of the picture: 4 / 16 = 0.25, and in mode 2 3 / 16 =
      // 0.1875 at the left and top against 5 / 16 = 0.3125 at the right and bottom. The unequal
      // pair shows up a mix-up of sides. In mode 7 the indentions are not used as picture insets,
      // so these stay zero.
      const Point2 insLt(mode == 7 ? 0 : ind.left / pic.x, mode == 7 ? 0 : ind.top / pic.y);
      const Point2 insRb(mode == 7 ? 0 : ind.right / pic.x, mode == 7 ? 0 : ind.bottom / pic.y);
      const Point2 lt(20, 30), rb = lt + sz;
      // Drops the quads of the previous combination, which would otherwise be drawn again on the
      // CPU side.
      tap.quads.clear();

      StdGuiRender::reset_per_frame_dynamic_buffer_pos();
      ASSERT_TRUE(d3d::set_render_target(0, target, 0, false));
      ASSERT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(CLEAR), 0.f, 0));
      StdGuiRender::start_render();
      StdGuiRender::GuiVertex::resetViewTm();
      StdGuiRender::set_textures(texId, -1);
      // White leaves the texel colours unchanged, so the picture shows the sampling alone.
      StdGuiRender::set_color(E3DCOLOR(0xFFFFFFFFu));
      StdGuiRender::set_alpha_blend(0);
      // Mind the argument order: the right and bottom inset comes before the left and top one.
      vegui::draw_rect(mode, lt, rb, ind, &tc0, &tc1, insRb, insLt, sz, pic, vegui::IMG_ALIGN_CENTER);
      StdGuiRender::end_render();
      d3d::set_render_target();
      // With no quads both pictures would be plain clear colour and the comparison below would
      // pass without testing anything.
      EXPECT_FALSE(tap.quads.empty());

      CpuRaster cpu(W, H, CLEAR);
      for (const QuadTap::Q &q : tap.quads)
      {
        CpuRaster::Colour c;
        // Corners go clockwise from the top left, as in Oracle::box(), each with the matching mix
        // of t0 and t1.
        cpu.quad(CpuRaster::Vertex{q.x0, q.y0, c, q.t0.x, q.t0.y}, CpuRaster::Vertex{q.x1, q.y0, c, q.t1.x, q.t0.y},
          CpuRaster::Vertex{q.x1, q.y1, c, q.t1.x, q.t1.y}, CpuRaster::Vertex{q.x0, q.y1, c, q.t0.x, q.t1.y}, &checker);
      }
      std::vector<uint32_t> out(size_t(W) * H, 0xDEADBEEFu);
      void *ptr = nullptr;
      int stride = 0;
      ASSERT_TRUE(target->lockimg(&ptr, stride, 0, TEXLOCK_READ) && ptr);
      for (int y = 0; y < H; y++)
        memcpy(&out[size_t(y) * W], (const char *)ptr + size_t(y) * stride, W * 4);
      target->unlockimg();
      // Exact where a texel is sampled alone, within 1 per channel where texels are filtered together.
      int bad = 0;
      for (int i = 0; i < W * H; i++)
      {
        const uint32_t want = cpu.px[i], got = out[i];
        const int tol = want == 0xFFFA1414u || want == 0xFF1E3CF0u || want == CLEAR ? 0 : 1;
        // Channels are compared as signed ints, since an unsigned difference such as 0x13 - 0x14
        // would wrap to a huge value. The loop stops at the first channel that is off, so a pixel
        // counts once.
        for (int sh = 0; sh < 32; sh += 8)
          if (abs(int((got >> sh) & 0xFF) - int((want >> sh) & 0xFF)) > tol)
          {
            if (bad++ < 4)
              ADD_FAILURE() << "pixel " << i % W << "," << i / W << ": " << std::hex << got << " against " << want;
            break;
          }
      }
      EXPECT_EQ(bad, 0);
    }
  vegui::set_gui_renderer(vegui::std_gui_renderer());
  unregister_managed_res(texId);
  tex->destroy();
}
