// Option drop boxes drawn through the GUI renderer on the software driver (one driver start): the closed box
// with its copy of the selected option, and the open popup with the options clipped between the list's arrows
// and the popup's copy standing where the box's copy stood, against the CPU rasteriser.
#include "../support/sceneHarness.h"
#include "../support/scenePixels.h"
#include <vestaTest/cpuRaster.h>

#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "guiGpuDump.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/d3dTextures.h>
#include <gui/ves_stdGuiRender.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiUtils.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

#include <algorithm>
#include <functional>
#include <string.h>
#include <string>
#include <vector>

using vesta_test::CpuRaster;

namespace
{
using namespace vegui;
// The same size as the root box and the popup's plane in the scene below, so these numbers have to
// change together.
constexpr int W = 256, H = 256;
constexpr uint32_t CLEAR = 0xFF000000u;
// The same values as the hex colours in the style text. The oracle paints with these and the
// renderer with those, so a change to one alone fails the comparison.
const E3DCOLOR GREY(0xFF787878u), DARK(0xFF303030u), LIGHT(0xFFC8C8C8u), RED(0xFFFA1414u), BLUE(0xFF1E3CF0u),
  GREEN(0xFF14E628u);

struct DropOracle
{
  CpuRaster cpu{W, H, CLEAR};
  void box(int l, int t, int r, int b, E3DCOLOR c)
  {
    // Cut to the target first, so a rectangle from x = 110 to 300 is painted up to 256. If nothing
    // is left, as for an option wholly behind an arrow, nothing is painted.
    l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, W), b = std::min(b, H);
    if (l >= r || t >= b) return;
    cpu.rect(float(l), float(t), float(r), float(b), CpuRaster::unpack(c.u));
  }
  void box(const IRenderElem *re, E3DCOLOR c) { box(re->x, re->y, re->x + re->width, re->y + re->height, c); }
};

struct DropPixels : vegui_test::ScenePixels<DropPixels>
{
  static void SetUpTestSuite()
  {
    if (!startSuite("veGUI option drop box pixel test", W, H))
      return;
    // Factories, behaviours and the renderer are set once for the whole suite, before any scene is
    // loaded, and not at all if the suite could not start.
    add_std_rendelem_creator_factory();
    register_all_std_behaviours();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite() { finishSuite(); }
};

// The box of 100 x 20 at (10, 10) holds three 80 x 20 options, the middle one selected. The popup's plane fills
// the target from the box's corner; its area runs from the box's right edge; the list's arrows are 80 x 20.
const char *const drop_scene = R"(
box{ id:t="root" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="d" behaviour:t="dropright-select" position:t="absolute" pos:t="10, 10" size:t="100, 20"
    box{ class:t="r" size:t="80, 20" } box{ class:t="g" size:t="80, 20" selected:t="yes" }
    box{ class:t="u" size:t="80, 20" } } }
)";
// The plane has no background, so the scene stays visible around the popup's area. The button text
// has zero alpha because the oracle paints rectangles only and could not match glyphs.
const char *const css = "#root { background-color: #FF787878; }\n"
                        "#d { background-color: #FF303030; }\n"
                        ".r { background-color: #FFFA1414; }\n"
                        ".g { background-color: #FF14E628; }\n"
                        ".u { background-color: #FF1E3CF0; }\n"
                        "fadePlane { position: absolute; pos: 0, 0; size: 256, 256; }\n"
                        "area { background-color: #FFC8C8C8; }\n"
                        "SlideListBox { width: 80; }\n"
                        "SlideListBoxButton { size: 80, 20; }\n"
                        "button { color: #00000000; }\n";

Object *aux_of(Object *o, const char *name) { return (Object *)(intptr_t)o->stProps.getProp(get_prop_name_id(name), 0); }
} // namespace

TEST_F(DropPixels, Rows)
{
  // One scene serves all the rows, and each row starts from the state the one before it left.
  // Their order matters: closed, open, closed again.
  std::unique_ptr<ObjScene> s = loadScene(drop_scene, css);
  hostFrame(*s); // attach and the first layout
  Object *d = s->findObject("d", nullptr, PROPID_ID);
  ASSERT_NE(d, nullptr);
  IBehaviour *b = get_gui_behaviour(get_gui_behaviour_id("dropright-select"));
  const E3DCOLOR colours[3] = {RED, GREEN, BLUE};
  struct Row
  {
    const char *name;
    // The rows capture the scene, the box and the behaviour by reference, so they must run while
    // these locals live. A failed ASSERT leaves only its own row, and the later rows still run.
    std::function<void()> run;
  } rows[] = {
    {"closed: the box and its copy of the selected option, no option in place",
      [&] {
        std::vector<uint32_t> got = hostFrame(*s);
        Object *copy = aux_of(d, "option_drop_box_elemnt_selected");
        ASSERT_TRUE(copy && copy->rendElem && d->rendElem);
        EXPECT_EQ(copy->rendElem->x, 10);
        EXPECT_EQ(copy->rendElem->y, 10);
        DropOracle o;
        // Painted from back to front, as the scene is drawn: the root, the box, then the copy on
        // top. compare gives an empty string when the pixels match.
        o.box(0, 0, W, H, GREY);
        o.box(d->rendElem, DARK);
        o.box(copy->rendElem, GREEN);
        EXPECT_EQ(o.cpu.compare(got), "");
      }},
    {"open: the popup over the scene, the options clipped between the arrows, the copy at its place",
      [&] {
        Object *copy = aux_of(d, "option_drop_box_elemnt_selected");
        ASSERT_TRUE(copy && copy->rendElem);
        // The position is saved as plain numbers before opening, so it does not depend on what
        // happens to the box's copy while the popup is up.
        const IPoint2 place(copy->rendElem->x, copy->rendElem->y);
        bool on = true;
        ASSERT_EQ(b->onCmd(d, 0, VALUE_TYPE_BOOL, &on), 1);
        Object *root = aux_of(d, ":option_drop_box_elemnt_billet");
        ASSERT_NE(root, nullptr);
        for (int i = 0; i < 4; i++) hostFrame(*s); // the list's first placement jumps
        std::vector<uint32_t> got = hostFrame(*s);
        Object *area = root->children[0], *l = area->children[3], *popupCopy = root->children[2];
        Object *up = aux_of(l, "slide_list_box_elemnt_button_up"), *down = aux_of(l, "slide_list_box_elemnt_button_down");
        ASSERT_TRUE(area->rendElem && l->rendElem && popupCopy->rendElem && up && up->rendElem && down && down->rendElem);
        EXPECT_EQ(popupCopy->rendElem->x, place.x);
        EXPECT_EQ(popupCopy->rendElem->y, place.y);
        DropOracle o;
        o.box(0, 0, W, H, GREY);
        o.box(d->rendElem, DARK);
        o.box(area->rendElem, LIGHT);
        // The options show only between the arrows. With the upper arrow at y = 40 and 20 high,
        // top is 60, and an option at y = 55 loses its first 5 rows.
        const int top = up->rendElem->y + up->rendElem->height, bottom = down->rendElem->y;
        for (int i = 0; i < 3; i++)
        {
          IRenderElem *re = d->children[i]->rendElem;
          ASSERT_NE(re, nullptr);
          // Each option is cut to the list's width as well as to the band between the arrows. One
          // that lies wholly outside ends up with right <= left or bottom <= top, and box() skips
          // it.
          o.box(std::max(re->x, l->rendElem->x), std::max(re->y, top), std::min(re->x + re->width, l->rendElem->x + l->rendElem->width),
            std::min(re->y + re->height, bottom), colours[i]);
        }
        o.box(popupCopy->rendElem, GREEN);
        EXPECT_EQ(o.cpu.compare(got), "");
      }},
    {"closed again: the box's copy is back and the popup is gone",
      [&] {
        bool off = false;
        ASSERT_EQ(b->onCmd(d, 0, VALUE_TYPE_BOOL, &off), 1);
        std::vector<uint32_t> got = hostFrame(*s);
        Object *copy = aux_of(d, "option_drop_box_elemnt_selected");
        ASSERT_TRUE(copy && copy->rendElem);
        DropOracle o;
        // The same picture as in the first row, so any pixel left over from the popup, or an
        // option still showing, makes the comparison fail.
        o.box(0, 0, W, H, GREY);
        o.box(d->rendElem, DARK);
        o.box(copy->rendElem, GREEN);
        EXPECT_EQ(o.cpu.compare(got), "");
      }},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.name);
    r.run();
  }
}
